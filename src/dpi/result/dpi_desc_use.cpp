// The lists of the statements that use a user descriptor, kept by role so
// that no release of a statement or of a descriptor leaves the other
// pointing at freed memory.
//
// A statement's two slots (cur_ard, cur_apd) are read and written only by
// a thread that holds the statement: a call on it (dpi_stmt_use.h), the
// release that claimed it, or the release of a user descriptor that
// claimed it.  So the descriptor a slot names stays alive while the holder
// reads the slot and then takes that descriptor's mutex: its release must
// first claim the statement, which waits until the holder is done.  The
// descriptors' mutexes stand after the statement in the lock order of
// con/dpi_con.h, one at a time, never two; the release of a user
// descriptor, which holds the descriptor's mutex first, only tries the
// claim (dpi_stmt_try_claim never waits): a statement that is held is let
// go of, with the mutex, and tried again a moment later.
#include "dpi/result/dpi_desc_use.h"

#include "dpi/core/dpi_init.h"
#include "dpi/core/dpi_rooms.h"
#include "qz/os.h"

namespace {

dpi_desc** slot(dpi_stmt* s, dpi_app_role r) { return r == DPI_ROLE_ROW ? &s->cur_ard : &s->cur_apd; }
dpi_desc* own(dpi_stmt* s, dpi_app_role r) { return r == DPI_ROLE_ROW ? &s->ard : &s->apd; }
dpi_udesc_link* place(dpi_stmt* s, dpi_app_role r) { return r == DPI_ROLE_ROW ? &s->ard_use : &s->apd_use; }
dpi_app_role other(dpi_app_role r) { return r == DPI_ROLE_ROW ? DPI_ROLE_PARAM : DPI_ROLE_ROW; }

bool is_user(const dpi_desc* d) { return d != nullptr && d->kind == DPI_DESC_USER; }

// The role's place joins the tail of the list; the statement counts once
// unless its other role holds the descriptor too.  Under d's mutex.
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
// other role still holds the descriptor.  Under d's mutex.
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
  if (is_user(old)) {
    dpi_mutex_enter(&old->mutex);
    leave(old, stmt, role);
    dpi_mutex_exit(&old->mutex);
  }
  *cur = desc;
  if (is_user(desc)) {
    dpi_mutex_enter(&desc->mutex);
    join(desc, stmt, role);
    dpi_mutex_exit(&desc->mutex);
  }
}

void dpi_stmt_leave_app_descs(dpi_stmt* stmt) {
  dpi_stmt_use_app_desc(stmt, DPI_ROLE_PARAM, nullptr);
  dpi_stmt_use_app_desc(stmt, DPI_ROLE_ROW, nullptr);
}

void dpi_desc_release_stmts(dpi_desc* desc) {
  for (;;) {
    // A statement on the list is alive: its own release leaves the list,
    // under this mutex, before it is freed.
    dpi_mutex_enter(&desc->mutex);
    bool held = false;
    while (desc->use_first != nullptr) {
      dpi_stmt* s = desc->use_first->stmt;
      if (dpi_room_stmt_try_claim(s) == 0) {
        held = true;
        break;
      }
      const dpi_app_role r = desc->use_first == &s->ard_use ? DPI_ROLE_ROW : DPI_ROLE_PARAM;
      leave(desc, s, r);
      *slot(s, r) = own(s, r);
      dpi_room_stmt_unclaim(s);
    }
    dpi_mutex_exit(&desc->mutex);
    if (!held) return;
    // A call on the statement (or its release) goes on; it may leave this
    // descriptor itself, which needs the mutex.
    os_thread_sleep(1);
  }
}
