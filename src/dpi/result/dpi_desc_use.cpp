// The lists of the statements that use a user descriptor, kept by role so
// that no release of a statement or of a descriptor leaves the other
// pointing at freed memory.  A statement uses only user descriptors of its
// own connection, so the call that holds the connection's call lock
// (con/dpi_con.h) has the lists and every statement's slots to itself.
#include "dpi/result/dpi_desc_use.h"

namespace {

dpi_desc** slot(dpi_stmt* s, dpi_app_role r) { return r == DPI_ROLE_ROW ? &s->cur_ard : &s->cur_apd; }
dpi_desc* own(dpi_stmt* s, dpi_app_role r) { return r == DPI_ROLE_ROW ? &s->ard : &s->apd; }
dpi_udesc_link* place(dpi_stmt* s, dpi_app_role r) { return r == DPI_ROLE_ROW ? &s->ard_use : &s->apd_use; }
dpi_app_role other(dpi_app_role r) { return r == DPI_ROLE_ROW ? DPI_ROLE_PARAM : DPI_ROLE_ROW; }

bool is_user(const dpi_desc* d) { return d != nullptr && d->kind == DPI_DESC_USER; }

// The role's place joins the tail of the list; the statement counts once
// unless its other role holds the descriptor too.
void join(dpi_desc* d, dpi_stmt* s, dpi_app_role r) {
  dpi_udesc_link* l = place(s, r);
  l->stmt = s;
  l->prev = d->use_last;
  l->next = nullptr;
  if (d->use_last != nullptr) d->use_last->next = l;
  else d->use_first = l;
  d->use_last = l;
  if (*slot(s, other(r)) != d) ++d->use_count;
}

// The role's place leaves the list; the statement stops counting unless its
// other role still holds the descriptor.
void leave(dpi_desc* d, dpi_stmt* s, dpi_app_role r) {
  dpi_udesc_link* l = place(s, r);
  if (l->prev != nullptr) l->prev->next = l->next;
  else d->use_first = l->next;
  if (l->next != nullptr) l->next->prev = l->prev;
  else d->use_last = l->prev;
  l->prev = l->next = nullptr;
  if (*slot(s, other(r)) != d) --d->use_count;
}

}  // namespace

void dpi_stmt_use_app_desc(dpi_stmt* stmt, dpi_app_role role, dpi_desc* desc) {
  dpi_desc** cur = slot(stmt, role);
  if (desc == nullptr) desc = own(stmt, role);
  dpi_desc* old = *cur;
  if (old == desc) return;
  if (is_user(old)) leave(old, stmt, role);
  *cur = desc;
  if (is_user(desc)) join(desc, stmt, role);
}

void dpi_stmt_leave_app_descs(dpi_stmt* stmt) {
  dpi_stmt_use_app_desc(stmt, DPI_ROLE_PARAM, nullptr);
  dpi_stmt_use_app_desc(stmt, DPI_ROLE_ROW, nullptr);
}

void dpi_desc_release_stmts(dpi_desc* desc) {
  while (desc->use_first != nullptr) {
    dpi_stmt* s = desc->use_first->stmt;
    const dpi_app_role r = desc->use_first == &s->ard_use ? DPI_ROLE_ROW : DPI_ROLE_PARAM;
    leave(desc, s, r);
    *slot(s, r) = own(s, r);
  }
}
