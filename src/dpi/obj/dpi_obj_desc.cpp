// Object descriptors: set-up and release, descriptors made from a column's
// or parameter's type, describing a type by name on the server, the
// attribute reads and the free call.
#include "dpi/obj/dpi_obj_desc.h"

#include <cstdio>
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/conv/conv_ctx.h"
#include "dpi/stmt/dpi_stmt_alloc.h"
#include "dpi/core/dpi_init.h"
#include "dpi/result/dpi_getdata_col.h"
#include "dpi/result/dpi_fetch_cursor.h"
#include "dpi/stmt/dpi_stmt_api.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/stmt/dpi_bind.h"
#include "dpi/stmt/dpi_stmt_exec.h"
#include "dpi/stmt/dpi_stmt_prepare.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_types.h"
#include "qz/mem.h"
#include "qz/util.h"

namespace {

// Type code that a connection-level descriptor holds in own_type until a real type is borrowed,
// copied or unpacked over it.
constexpr i32 TYPE_UNKNOWN = 54;
constexpr u32 SQL_MAX = 1024;
constexpr u32 INLINE_DATA = 512;

// Children hang in one flat list under the top descriptor, so a single step through owner reaches
// the top even for a child that was requested through another child.
dpi_obj_desc* top_of(dpi_obj_desc* d) {
  return d->origin == DPI_OBJ_DESC_CHILD ? static_cast<dpi_obj_desc*>(d->owner) : d;
}

void free_mutex(os_mutex2* m) { di_free_mutex_with_desc(&dpi_mem_mgmt, m, nullptr); }

// The caller holds desc's mutex. A missing neighbour on either side means obj was an end of the
// list, so bound_first or bound_last moves instead; for a sole object both become null and
// bound_count drops to 0.
void unlink_locked(dpi_obj_desc* desc, dpi_obj* obj) {
  if (obj->desc_prev != nullptr) obj->desc_prev->desc_next = obj->desc_next;
  else desc->bound_first = obj->desc_next;
  if (obj->desc_next != nullptr) obj->desc_next->desc_prev = obj->desc_prev;
  else desc->bound_last = obj->desc_prev;
  obj->desc_prev = obj->desc_next = nullptr;
  --desc->bound_count;
}

// Objects still bound lose their type (their values go with it).
void unbind_all(dpi_obj_desc* d) {
  dpi_mutex_enter(&d->mutex);
  // Unlinking moves bound_first on, so the loop reads the head afresh on each pass and ends when
  // the list is empty.
  while (d->bound_first != nullptr) {
    dpi_obj* o = d->bound_first;
    unlink_locked(d, o);
    dpi_free_obj_val(o);
    o->state = DPI_OBJ_EMPTY;
    o->desc = nullptr;
    // The type belongs to the descriptor's tree, which may be freed right after this, so the
    // object must not keep a pointer into it.
    o->type = nullptr;
    o->svr_sel = -1;
  }
  dpi_mutex_exit(&d->mutex);
}

// Works on a child already detached from its top's list, as dpi_deinit_obj_desc does. There is no
// type tree to free here, because a child's type points into the tree of its top descriptor.
void free_child(dpi_obj_desc* c) {
  unbind_all(c);
  hhead_bzero(c);
  free_mutex(&c->mutex);
  dpi_deinit_diag(&c->diag);
  hhead_release(c, DPI_HNDL_OBJDESC);
}

void add_err(dpi_diag* diag, const dpi_con* con, i32 code) {
  dpi_diag_add_rec(diag, code, -1, -1, nullptr, con->cnvt.lang, con->cnvt.local_code);
}

// A class stored as BLOB becomes a CLASS root.
void as_class_root(dpi_dtype* t) {
  if (t->type == DPI_DT_BLOB && t->scale == 5 && t->obj_type != nullptr) {
    t->type = 119;
    t->prec = t->scale = t->char_len = 0;
  }
}

i32 new_con_desc(dpi_diag* diag, dpi_con* con, dpi_obj_desc** out) {
  auto* d = static_cast<dpi_obj_desc*>(dpi_obj_alloc(sizeof(dpi_obj_desc)));
  if (d == nullptr) return add_err(diag, con, DPI_ERR_OUT_OF_MEMORY), -1;
  if (dpi_init_obj_desc(con, nullptr, d, diag, con->cnvt.lang, con->cnvt.local_code) == 0) {
    // A failed set-up leaves the record without a tag or a mutex, so plain memory release is
    // enough here; drop_desc is for records that were fully set up.
    dpi_obj_free(d);
    return -1;
  }
  *out = d;
  return 0;
}

void append_to_con(dpi_con* con, dpi_obj_desc* d) { dpi_list_append(&con->obj_descs, d); }

// Frees a descriptor that never reached the connection's list.
void drop_desc(dpi_obj_desc* d) {
  dpi_deinit_obj_desc(d);
  hhead_release(d, DPI_HNDL_OBJDESC);
}

// Both ways of making a descriptor from a type meet here. The descriptor joins the connection's
// list only once its type is complete, so a failed copy can be dropped without unlinking anything.
i32 from_type(dpi_diag* diag, dpi_con* con, const dpi_dtype* type, dpi_obj_desc** out, bool borrow) {
  dpi_obj_desc* d = nullptr;
  if (new_con_desc(diag, con, &d) != 0) return -1;
  if (borrow) {
    // This copies the top record only, so the obj_type tree is shared with the caller and must
    // outlive the descriptor. The type_borrowed flag keeps dpi_deinit_obj_desc from freeing that
    // tree.
    d->own_type = *type;
    d->type_borrowed = 1;
  } else if (dpi_copy_dtype_with_new_desc(&d->own_type, type) != DPI_SUCCESS) {
    drop_desc(d);
    return add_err(diag, con, DPI_ERR_OUT_OF_MEMORY), -1;
  }
  as_class_root(&d->own_type);
  append_to_con(con, d);
  *out = d;
  return 0;
}

bool too_long(const char* s) { return s != nullptr && std::strlen(s) > DPI_OBJ_NAME_MAX; }
bool given(const char* s) { return s != nullptr && s[0] != 0; }

// Every double quote doubled, then every single quote: the name goes in a
// quoted identifier inside a string literal.
void escape(const char* name, char* out) {
  char once[2 * DPI_OBJ_NAME_MAX + 1];
  dup_chr(name, once, '"');
  dup_chr(once, out, '\'');
}

// The value of column 1 of the fetched row, whole: into small (512 bytes)
// or a buffer allocated for it (*big, freed by the caller).  0 or 1; -1
// with the reason on the statement.
i32 read_value(dpi_stmt* st, u8* small, u8** big, const u8** data, i64* len) {
  i64 ind = 0;
  DPIRETURN rc = dpi_get_data_inner(st, 1, DSQL_C_BINARY, small, INLINE_DATA, &ind, nullptr, false);
  if (rc < 0) return -1;
  // A missing row value and a NULL one are both reported as an error, since neither holds a type
  // to unpack.
  if (rc == DSQL_NO_DATA || ind < 0) return dpi_stmt_diag(st, DPI_ERR_INVALID_COMM_MSG, -1, -1), -1;  // no type
  *data = small;
  *len = ind;
  // ind is the full length of the value, not the part copied. A value of 512 bytes or less is
  // already complete in small; a 1300-byte one needs a buffer of 1300, with 512 bytes taken from
  // small and 788 fetched next.
  if (ind <= static_cast<i64>(INLINE_DATA)) return rc == DSQL_SUCCESS_WITH_INFO ? 1 : 0;
  *big = static_cast<u8*>(dpi_obj_alloc(static_cast<u64>(ind)));
  if (*big == nullptr) return dpi_stmt_diag(st, DPI_ERR_OUT_OF_MEMORY, -1, -1), -1;
  std::memcpy(*big, small, INLINE_DATA);
  i64 more = 0;
  // The second read of the same column continues where the first stopped, so it writes behind the
  // 512 bytes already copied.
  rc = dpi_get_data_inner(st, 1, DSQL_C_BINARY, *big + INLINE_DATA, ind - INLINE_DATA, &more, nullptr, false);
  if (rc < 0) return -1;
  *data = *big;
  return 0;
}

// Only the type name is required; a null or empty schema or package is accepted. The length limits
// matter because dpi_desc_obj_sql escapes the names into fixed-size stack buffers.
i32 bad_name(const char* schema, const char* package, const char* name) {
  return name == nullptr || name[0] == 0 || too_long(name) || too_long(schema) || too_long(package);
}

// Shared checks of both describe entry points. The handle is checked first because the later
// failures are recorded in the connection's own diagnostic area, which is cleared before any of
// them can be added.
DPIRETURN describe(dpi_con* con, const char* schema, const char* package, const char* name, dpi_obj_desc** out) {
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&con->diag);
  if (con->async_pending != 0) return dpi_con_add_diag(con, DPI_ERR_FUNC_SEQUENCE, nullptr), DSQL_ERROR;
  if (bad_name(schema, package, name) != 0)
    return dpi_con_add_diag(con, DPI_ERR_INVALID_PARAM_VALUE, nullptr), DSQL_ERROR;
  if (out == nullptr) return dpi_con_add_diag(con, DPI_ERR_NULL_POINTER, nullptr), DSQL_ERROR;
  if (con->connected == 0) return dpi_con_add_diag(con, DPI_ERR_CON_NOT_OPENED, nullptr), DSQL_ERROR;
  return static_cast<DPIRETURN>(dpi_desc_obj_low(con, schema, package, name, out));
}

// i16, i32 and handle results with their lengths.
template <typename T>
DPIRETURN put(void* buf, i64* len, T v) {
  std::memcpy(buf, &v, sizeof v);
  if (len != nullptr) *len = sizeof v;
  return DSQL_SUCCESS;
}

// len receives the full text length even when the text is cut, so the caller can size a second
// attempt. With "ORDERS" and cap 4, buf gets "ORD" and a terminator, len gets 6 and a truncation
// warning is recorded. A cap of 6 also truncates, as the terminator needs a seventh byte.
DPIRETURN put_text(dpi_obj_desc* d, const dpi_con* con, const char* s, void* buf, u32 cap, i64* len) {
  const u64 n = std::strlen(s);
  if (len != nullptr) *len = static_cast<i64>(n);
  if (n < cap) {
    std::memcpy(buf, s, n + 1);
    return DSQL_SUCCESS;
  }
  if (cap > 0) {
    std::memcpy(buf, s, cap - 1);
    static_cast<char*>(buf)[cap - 1] = 0;
  }
  add_err(&d->diag, con, DPI_WARN_STR_TRUNCATE);
  return DSQL_SUCCESS_WITH_INFO;
}

// The schema name of a class, asked of the server once and kept in the
// tree node.
DPIRETURN schema_of(dpi_obj_desc* d, dpi_con* con, dpi_obj_type* node) {
  if (node->schema_name[0] != 0) return DSQL_SUCCESS;
  dpi_stmt* st = nullptr;
  if (dpi_alloc_stmt_inner(con, &st) != 0) {
    dpi_copy_diag_info(&con->diag, &d->diag);
    return DSQL_ERROR;
  }
  // The fixed text takes 44 characters and a 32-bit id at most 11, so 96 bytes hold the query with
  // its terminator.
  char sql[96];
  (void)std::snprintf(sql, sizeof sql, "SELECT NAME INTO ? FROM SYSOBJECTS WHERE ID=%d", node->schema_id);
  char name[DPI_OBJ_NAME_MAX + 1] = {};
  i64 ind = 0;
  DPIRETURN rc = dpi_prepare_inner(st, sql, 0);
  if (DSQL_SUCCEEDED(rc))
    rc = dpi_bind_param_inner(st, 1, DSQL_PARAM_OUTPUT, DSQL_C_NCHAR, DSQL_VARCHAR, DPI_OBJ_NAME_MAX, 0, name,
                              sizeof name, &ind, nullptr, 0);
  if (DSQL_SUCCEEDED(rc)) rc = dpi_exec_inner(st);
  if (DSQL_SUCCEEDED(rc)) {
    name[DPI_OBJ_NAME_MAX] = 0;
    // Without a returned name the node stays empty and the call still succeeds, so the caller
    // reads an empty schema name and a later read asks the server again.
    if (ind > 0) std::memcpy(node->schema_name, name, sizeof name);
  } else {
    // The reason has to be copied before the statement is freed below, because it lives in the
    // statement's diagnostic area.
    dpi_copy_diag_info(&st->diag, &d->diag);
  }
  dpi_free_stmt_inner(st, 0);
  return DSQL_SUCCEEDED(rc) ? DSQL_SUCCESS : rc;
}

bool composite(const dpi_dtype* t) { return t != nullptr && t->obj_type != nullptr && dpi_dtype_is_obj(t) != 0; }

// Hands out the descriptor of a composite field. Children are matched by the address of the
// field's type record, so an existing child for that field is returned again rather than
// duplicated. New ones are attached to the top descriptor, which owns them and frees them with
// itself.
DPIRETURN child_for(dpi_obj_desc* d, const dpi_con* con, dpi_dtype* field, void* buf, i64* len) {
  dpi_obj_desc* top = top_of(d);
  dpi_mutex_enter(&top->mutex);
  for (dpi_obj_desc* c = top->child_first; c != nullptr; c = c->next)
    if (c->type == field) {
      dpi_mutex_exit(&top->mutex);
      return put<void*>(buf, len, c);
    }
  // The mutex is released before the allocation and set-up, which also write to d's diagnostic
  // area on failure, and is taken again only to append the finished child.
  dpi_mutex_exit(&top->mutex);
  auto* c = static_cast<dpi_obj_desc*>(dpi_obj_alloc(sizeof(dpi_obj_desc)));
  if (c == nullptr) return add_err(&d->diag, con, DPI_ERR_OUT_OF_MEMORY), DSQL_ERROR;
  if (dpi_init_obj_desc(nullptr, top, c, &d->diag, con->cnvt.lang, con->cnvt.local_code) == 0) {
    dpi_obj_free(c);
    return DSQL_ERROR;
  }
  // The child points straight at the field's record inside the top's tree, so it stays usable only
  // as long as that tree does.
  c->type = field;
  c->type_borrowed = 1;
  dpi_mutex_enter(&top->mutex);
  c->prev = top->child_last;
  if (top->child_last != nullptr) top->child_last->next = c;
  else top->child_first = c;
  top->child_last = c;
  ++top->child_count;
  dpi_mutex_exit(&top->mutex);
  return put<void*>(buf, len, c);
}

// Classes count their declared attributes and records their declared fields. Everything else,
// scalars and other composites alike, counts as 1.
i32 field_count(const dpi_dtype* t) {
  if (!composite(t)) return 1;
  if (dpi_type_is_cls(t)) return dpi_obj_of(t)->attr_decl;
  if (t->type == DPI_DT_RECORD) return dpi_obj_of(t)->field_decl;
  return 1;
}

// Looks at the descriptor and its children, since an object bound to a child also depends on the
// top's tree. The top's mutex is taken before a child's; code that needs both must keep this
// order.
bool has_bound(dpi_obj_desc* d) {
  dpi_mutex_enter(&d->mutex);
  bool any = d->bound_count != 0;
  for (dpi_obj_desc* c = d->child_first; !any && c != nullptr; c = c->next) {
    dpi_mutex_enter(&c->mutex);
    any = c->bound_count != 0;
    dpi_mutex_exit(&c->mutex);
  }
  dpi_mutex_exit(&d->mutex);
  return any;
}

}  // namespace

dpi_con* dpi_obj_desc_con(const dpi_obj_desc* desc) {
  const dpi_obj_desc* top = desc->origin == DPI_OBJ_DESC_CHILD ? static_cast<const dpi_obj_desc*>(desc->owner) : desc;
  return static_cast<dpi_con*>(top->owner);
}

// A child starts with a null type, which child_for fills in afterwards. The tag is set last, so a
// record whose mutex could not be made never looks like a valid handle.
i32 dpi_init_obj_desc(dpi_con* con, dpi_obj_desc* parent, dpi_obj_desc* desc, dpi_diag* diag, i32 lang,
                      i32 code_page) {
  std::memset(static_cast<void*>(desc), 0, sizeof(*desc));
  if (con != nullptr) {
    desc->origin = DPI_OBJ_DESC_CON;
    desc->owner = con;
    desc->own_type.type = TYPE_UNKNOWN;
    desc->type = &desc->own_type;
  } else {
    desc->origin = DPI_OBJ_DESC_CHILD;
    desc->owner = parent;
    desc->type_borrowed = 1;
  }
  if (dpi_create_mutex_low(&desc->mutex, diag, lang, code_page) == 0) return 0;
  dpi_init_diag(&desc->diag, DPI_HNDL_OBJDESC, desc);
  hhead_set_magic(desc, DPI_HNDL_OBJDESC);
  return 1;
}

void dpi_deinit_obj_desc(dpi_obj_desc* desc) {
  // With the tag cleared first, later validity checks on this handle fail while its contents are
  // being taken apart.
  hhead_bzero(desc);
  unbind_all(desc);
  dpi_mutex_enter(&desc->mutex);
  dpi_obj_desc* c = desc->child_first;
  desc->child_first = desc->child_last = nullptr;
  desc->child_count = 0;
  dpi_mutex_exit(&desc->mutex);
  // The children go once the mutex is let go: a release waits for the
  // handle's pins and gives its record to the records held back, neither
  // of which happens under a leaf mutex.
  while (c != nullptr) {
    dpi_obj_desc* next = c->next;
    free_child(c);
    c = next;
  }
  // The tree goes only after the children, whose type pointers lead into it. A borrowed tree is
  // left to its owner.
  if (desc->origin == DPI_OBJ_DESC_CON && desc->type_borrowed == 0) dpi_free_type_desc(&desc->own_type);
  free_mutex(&desc->mutex);
  dpi_deinit_diag(&desc->diag);
}

// The descriptor gets a tree of its own, so type may be released once this returns.
i32 dpi_get_obj_desc_with_new_desc(dpi_diag* diag, dpi_con* con, const dpi_dtype* type, dpi_obj_desc** out) {
  return from_type(diag, con, type, out, false);
}

i32 dpi_get_obj_desc(dpi_diag* diag, dhcon con, const dpi_dtype* type, dhobjdesc* out) {
  const dpi_use use(con, DPI_HNDL_CON);
  if (hhead_magic_valid(con, DPI_HNDL_CON) == 0) return use.done(DSQL_INVALID_HANDLE);
  auto* c = static_cast<dpi_con*>(con);
  // Without a diagnostic area from the caller, failures go to the connection's.
  if (diag == nullptr) diag = &c->diag;
  if (type == nullptr || out == nullptr) return use.done((add_err(diag, c, DPI_ERR_NULL_POINTER), -1));
  dpi_obj_desc* d = nullptr;
  const i32 rc = from_type(diag, c, type, &d, true);
  if (rc == 0) *out = d;
  return use.done(rc);
}

void dpi_obj_desc_link(dpi_obj_desc* desc, dpi_obj* obj) {
  dpi_mutex_enter(&desc->mutex);
  obj->desc_prev = desc->bound_last;
  obj->desc_next = nullptr;
  if (desc->bound_last != nullptr) desc->bound_last->desc_next = obj;
  else desc->bound_first = obj;
  desc->bound_last = obj;
  ++desc->bound_count;
  dpi_mutex_exit(&desc->mutex);
}

void dpi_obj_desc_unlink(dpi_obj_desc* desc, dpi_obj* obj) {
  dpi_mutex_enter(&desc->mutex);
  unlink_locked(desc, obj);
  dpi_mutex_exit(&desc->mutex);
}

// Builds a one-, two- or three-part quoted name. Schema S and name T'1 give SELECT
// SF_DESCRIBE_TYPE('"S"."T''1"'). A package without a schema takes the first place of a two-part
// name. The buffers s and p are filled only when their names are given, and each branch reads only
// filled ones.
i32 dpi_desc_obj_sql(const char* schema, const char* package, const char* name, char* sql, u32 cap) {
  char s[4 * DPI_OBJ_NAME_MAX + 1], p[4 * DPI_OBJ_NAME_MAX + 1], n[4 * DPI_OBJ_NAME_MAX + 1];
  escape(name, n);
  if (given(schema)) escape(schema, s);
  if (given(package)) escape(package, p);
  i32 k;
  if (given(schema) && given(package))
    k = std::snprintf(sql, cap, "SELECT SF_DESCRIBE_TYPE('\"%s\".\"%s\".\"%s\"')", s, p, n);
  else if (given(schema) || given(package))
    k = std::snprintf(sql, cap, "SELECT SF_DESCRIBE_TYPE('\"%s\".\"%s\"')", given(schema) ? s : p, n);
  else
    k = std::snprintf(sql, cap, "SELECT SF_DESCRIBE_TYPE('\"%s\"')", n);
  // snprintf returns the length the whole text would need, so a result equal to cap already means
  // the last character was lost to the terminator.
  return k < 0 || static_cast<u32>(k) >= cap ? -1 : k;
}

// Runs the describe query on a temporary statement and unpacks the returned bytes into a new
// descriptor. Each step runs only if those before it succeeded, and failures collect on the
// statement, so one clean-up path at the end serves them all.
i32 dpi_desc_obj_low(dpi_con* con, const char* schema, const char* package, const char* name, dpi_obj_desc** out) {
  dpi_stmt* st = nullptr;
  if (dpi_alloc_stmt_inner(con, &st) != 0) return -1;
  dpi_obj_desc* d = nullptr;
  u8* big = nullptr;
  DPIRETURN rc = static_cast<DPIRETURN>(new_con_desc(&con->diag, con, &d));
  char sql[SQL_MAX + 1];
  if (rc == 0 && dpi_desc_obj_sql(schema, package, name, sql, sizeof sql) < 0) {
    dpi_stmt_diag(st, DPI_ERR_INVALID_PARAM_VALUE, -1, -1);
    rc = DSQL_ERROR;
  }
  if (rc == 0) rc = dpi_exec_direct_inner(st, sql, 1, -1, DPI_FID_NONE);
  if (DSQL_SUCCEEDED(rc)) rc = dpi_fetch_scroll_inner(st, DSQL_FETCH_NEXT, 0, nullptr, false);
  // No row is turned into an error with a record of its own, so that the clean-up below has a
  // reason to pass on.
  if (rc == DSQL_NO_DATA) {
    dpi_stmt_diag(st, DPI_ERR_INVALID_COMM_MSG, -1, -1);
    rc = DSQL_ERROR;
  }
  u8 small[INLINE_DATA];
  const u8* data = nullptr;
  i64 len = 0;
  if (DSQL_SUCCEEDED(rc)) rc = static_cast<DPIRETURN>(read_value(st, small, &big, &data, &len));
  if (DSQL_SUCCEEDED(rc)) {
    u32 off = 0;
    const i32 u = dpi_type_unpack(data, static_cast<u32>(len), &off, &d->own_type);
    if (u != DPI_SUCCESS) {
      dpi_stmt_diag(st, u, -1, -1);
      rc = DSQL_ERROR;
    } else {
      as_class_root(&d->own_type);
    }
  }
  dpi_obj_free(big);
  if (!DSQL_SUCCEEDED(rc) || rc == DSQL_NO_DATA) {
    // Only the statement's first record is carried over to the connection, and this must come
    // before the statement is freed. If the descriptor itself could not be made, the statement has
    // no record and the reason is already on the connection.
    dpi_diag_rec* first = st->diag.count > 0 ? dpi_get_diag_nth_rec(&st->diag, 1) : nullptr;
    if (first != nullptr) dpi_diag_add_rec(&con->diag, first->code, -1, -1, first->text, con->cnvt.lang, con->cnvt.local_code);
    if (d != nullptr) drop_desc(d);
    dpi_free_stmt_inner(st, 0);
    return -1;
  }
  dpi_free_stmt_inner(st, 0);
  append_to_con(con, d);
  *out = d;
  // rc is 0 or 1 here; 1 passes a warning from the query or the read on to the caller.
  return rc;
}

DPIRETURN dpi_desc_obj_inner(dpi_con* con, const char* schema, const char* name, dpi_obj_desc** out) {
  return describe(con, schema, nullptr, name, out);
}

DPIRETURN dpi_desc_obj2_inner(dpi_con* con, const char* schema, const char* package, const char* name,
                              dpi_obj_desc** out) {
  return describe(con, schema, package, name, out);
}

// With n 0 the attribute is read from the descriptor's own type, otherwise from field n, counted
// from 1. The key type, key kind and the last case look at the descriptor's own type whatever n
// is.
DPIRETURN dpi_get_obj_desc_attr_inner(dpi_obj_desc* d, u32 n, u16 id, void* buf, u32 buf_len, i64* len) {
  if (dpi_obj_desc_is_valid(d) == 0) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&d->diag);
  dpi_con* con = dpi_obj_desc_con(d);
  auto fail = [&](i32 code) { return add_err(&d->diag, con, code), DSQL_ERROR; };
  if (buf == nullptr) return fail(DPI_ERR_INVALID_DATA_BUF);
  if (id < DSQL_ATTR_OBJ_TYPE || id > 11) return fail(DPI_ERR_INVALID_ATTR);
  dpi_dtype* self = d->type;
  if (self == nullptr) return fail(DPI_ERR_INVALID_OBJECT_DESCRIPTOR);
  dpi_dtype* t = self;
  if (n != 0) {
    // Keeps the cast to i32 below from turning negative; n 1 becomes index 0.
    if (n > 0x7FFFFFFFu) return fail(DPI_ERR_DESC_INDEX);
    t = const_cast<dpi_dtype*>(dpi_get_obj_nth_fld_type(self, static_cast<i32>(n - 1)));
    if (t == nullptr) return fail(DPI_ERR_DESC_INDEX);
  }
  const bool indtab = dpi_type_is_cls(self) && dpi_type_is_indtab(self);
  dpi_desc_view v{};
  switch (id) {
    case DSQL_ATTR_OBJ_TYPE:
    case DSQL_ATTR_OBJ_PREC:
    case DSQL_ATTR_OBJ_SCALE:
      dpi_con_desc_view(con, t, &v);
      return put<i16>(buf, len, id == DSQL_ATTR_OBJ_TYPE   ? v.concise_type
                                : id == DSQL_ATTR_OBJ_PREC ? static_cast<i16>(v.octet_len)
                                                           : v.scale);
    case DSQL_ATTR_OBJ_DESC:
      if (!composite(self)) return fail(DPI_ERR_INVALID_ATTR);
      // A field number is required: the descriptor's own type already has a handle, and a scalar
      // field has no shape to describe.
      if (n == 0 || !composite(t)) return fail(DPI_ERR_DESC_INDEX);
      return child_for(d, con, t, buf, len);
    case DSQL_ATTR_OBJ_FIELD_COUNT: return put<i32>(buf, len, field_count(t));
    case DSQL_ATTR_OBJ_NAME:
      if (!composite(t)) return fail(DPI_ERR_INVALID_ATTR);
      return put_text(d, con, dpi_obj_of(t)->name, buf, buf_len, len);
    case DSQL_ATTR_OBJ_SCHAME: {
      if (!composite(t)) return fail(DPI_ERR_INVALID_ATTR);
      if (!dpi_type_is_cls(t)) return put_text(d, con, "", buf, buf_len, len);
      const DPIRETURN rc = schema_of(d, con, dpi_obj_of(t));
      if (rc != DSQL_SUCCESS) return rc;
      return put_text(d, con, dpi_obj_of(t)->schema_name, buf, buf_len, len);
    }
    case DSQL_ATTR_OBJ_KEY_TYPE:
      if (indtab && dpi_obj_of(self)->indtab->key_kind == DPI_OBJ_KEY_KEYED) {
        dpi_con_desc_view(con, &dpi_obj_of(self)->indtab->key_type, &v);
        return put<i16>(buf, len, v.concise_type);
      }
      // -1000 stands for "no key type": the type is not an index table, or its table is not keyed.
      return put<i16>(buf, len, -1000);
    case DSQL_ATTR_OBJ_CLNT_TYPE:
      return put<i16>(buf, len, indtab ? static_cast<i16>(dpi_obj_of(self)->indtab->key_kind) : 0);
    case 10: return put<i32>(buf, len, t->scale);
    default: return put<i32>(buf, len, indtab ? dpi_obj_of(self)->indtab->it_w4 : 0);
  }
}

DPIRETURN dpi_free_obj_desc_inner(dpi_obj_desc* d) {
  if (dpi_obj_desc_is_valid(d) == 0) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&d->diag);
  dpi_con* con = dpi_obj_desc_con(d);
  // A child cannot be freed by itself; it is released together with its top descriptor.
  if (d->origin == DPI_OBJ_DESC_CHILD) return add_err(&d->diag, con, DPI_ERR_INVALID_OBJECT_DESCRIPTOR), DSQL_ERROR;
  if (has_bound(d)) return add_err(&d->diag, con, DPI_ERR_DESCRIPTOR_IN_USED), DSQL_ERROR;
  dpi_deinit_obj_desc(d);
  // The record must leave the connection's list before it is released, or the list would keep a
  // pointer to it.
  dpi_list_unlink(&con->obj_descs, d);
  hhead_release(d, DPI_HNDL_OBJDESC);
  return DSQL_SUCCESS;
}
