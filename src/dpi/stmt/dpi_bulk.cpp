// Bulk and positioned changes through an auxiliary statement.  For each
// row the text is generated from the bound columns that take part (a
// column whose length for the row is DSQL_COLUMN_IGNORE, or an
// auto-increment one, stays out), prepared when it differs from the last
// row's, its parameters bound to the application's row buffers (the ARD
// records, the bookmark for WHERE ROWID=?) and executed for that one row.
//
// Names from the server go into the text quoted, an embedded quote
// doubled, so no name can change what the statement does; the cursor name
// goes in bare only when it is a regular identifier.  The text grows as
// needed.
#include <cstring>

#include "dpi/stmt/dpi_bulk.h"

#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_dtfmt.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/stmt/dpi_stmt_alloc.h"
#include "dpi/result/dpi_col.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/stmt/dpi_bind.h"
#include "dpi/stmt/dpi_cursor_name.h"
#include "dpi/stmt/dpi_dyn.h"
#include "dpi/stmt/dpi_stmt_api.h"
#include "dpi/stmt/dpi_stmt_exec.h"
#include "dpi/stmt/dpi_stmt_prepare.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_codes.h"
#include "qz/mem.h"
#include "qzdpi.h"

namespace {

constexpr u32 TEXT_FIRST = 1024;

// A growing NUL-terminated text; a failed growth sets oom and keeps it.
struct sql_text {
  char* p = nullptr;
  u32 len = 0;
  u32 cap = 0;
  bool oom = false;

  void clear() {
    len = 0;
    oom = false;
    if (p != nullptr) p[0] = '\0';
  }
  void free_all() {
    di_free(&dpi_mem_mgmt, p);
    p = nullptr;
    len = cap = 0;
  }
  bool room(u32 n) {
    if (oom) return false;
    if (cap != 0 && n < cap - len) return true;
    u64 want = cap == 0 ? TEXT_FIRST : cap;
    while (want - len <= n) want *= 2;
    if (want > 0xFFFFFFFFu) return oom = true, false;
    auto* q = static_cast<char*>(di_malloc(&dpi_mem_mgmt, want, __FILE__, __LINE__));
    if (q == nullptr) return oom = true, false;
    if (len != 0) std::memcpy(q, p, len);
    q[len] = '\0';
    di_free(&dpi_mem_mgmt, p);
    p = q;
    cap = static_cast<u32>(want);
    return true;
  }
  void put(const char* s, u32 n) {
    if (!room(n)) return;
    std::memcpy(p + len, s, n);
    len += n;
    p[len] = '\0';
  }
  void put(const char* s) { put(s, static_cast<u32>(std::strlen(s))); }
};

// "name", an embedded quote doubled.
void put_quoted(sql_text& t, const char* name) {
  t.put("\"", 1);
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '"') t.put("\"", 1);
    t.put(c, 1);
  }
  t.put("\"", 1);
}

// A regular identifier: a letter or '_' first, then letters, digits, '_',
// '$' and '#'.
bool regular_identifier(const char* s) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(s[0])) return false;
  for (const char* c = s + 1; *c != '\0'; ++c)
    if (!letter(*c) && !(*c >= '0' && *c <= '9') && *c != '$' && *c != '#') return false;
  return true;
}

enum bulk_op : u8 { OP_ADD = 1, OP_UPDATE = 2, OP_DELETE = 3 };

struct bulk_run {
  dpi_stmt* stmt;
  dpi_stmt* aux;
  u8 kind;
  u8 op;
  char sch[DPI_DESC_NAME_MAX + 1];
  char tab[DPI_DESC_NAME_MAX + 1];
  u64 next;           // the row being changed
  u64 end;
  i64 saved_off;      // the cursor's rowset offset before the change
  i64 done;
  i64 expected;
  bool error;
  i32 last;
  sql_text text;
  sql_text prepared;   // the text the auxiliary statement holds
  u32 cols[DPI_DESC_COUNT_MAX];
  u32 n_cols;
};

// The length an application row gives a bound column (its octet-length
// element, else its indicator): 0 when it has neither.
i64 row_len(const dpi_desc* ard, const dpi_ad_rec* a, u64 row) {
  dpi_row_ad ad;
  dpi_row_ad_of(a, ard, row, &ad);
  if (ad.len != nullptr) return *ad.len;
  if (ad.ind != nullptr) return *ad.ind;
  return 0;
}

// The columns of row t that go into the text.
void pick_cols(bulk_run& b, u64 t) {
  dpi_stmt* stmt = b.stmt;
  const dpi_desc* ard = stmt->cur_ard;
  const u32 n = stmt->ird.count < ard->count ? stmt->ird.count : ard->count;
  b.n_cols = 0;
  if (b.op == OP_DELETE) return;
  for (u32 i = 1; i <= n; ++i) {
    const dpi_ad_rec* a = dpi_apd(const_cast<dpi_desc*>(ard), i);
    if (a->bound == 0 || a->data == nullptr) continue;
    if (dpi_ird(&stmt->ird, i)->auto_inc != 0) continue;
    if (row_len(ard, a, t) == DSQL_COLUMN_IGNORE) continue;
    b.cols[b.n_cols++] = i;
  }
}

void put_where(bulk_run& b) {
  if (b.kind == DPI_BULK_BY_BOOKMARK) {
    b.text.put(" WHERE ROWID=?");
    return;
  }
  const char* cur = dpi_get_cur_name_ptr(b.stmt);
  b.text.put(" WHERE CURRENT OF ");
  if (regular_identifier(cur))
    b.text.put(cur);
  else
    put_quoted(b.text, cur);
}

// The verb and the quoted schema.table the text acts on.
void put_target(bulk_run& b, const char* verb) {
  b.text.put(verb);
  put_quoted(b.text, b.sch);
  b.text.put(".");
  put_quoted(b.text, b.tab);
}

void build_text(bulk_run& b) {
  sql_text& t = b.text;
  dpi_desc* ird = &b.stmt->ird;
  t.clear();
  switch (b.op) {
    case OP_ADD:
      put_target(b, "INSERT INTO ");
      t.put(" (");
      for (u32 k = 0; k < b.n_cols; ++k) {
        if (k != 0) t.put(" ,");
        put_quoted(t, dpi_ird(ird, b.cols[k])->c.name);
      }
      t.put(") VALUES(");
      for (u32 k = 0; k < b.n_cols; ++k) t.put(k == 0 ? "?" : ", ?");
      t.put(")");
      return;
    case OP_UPDATE:
      put_target(b, "UPDATE ");
      t.put(" SET ");
      for (u32 k = 0; k < b.n_cols; ++k) {
        if (k != 0) t.put(", ");
        put_quoted(t, dpi_ird(ird, b.cols[k])->c.name);
        t.put(" = ?");
      }
      put_where(b);
      return;
    default:
      put_target(b, "DELETE FROM ");
      put_where(b);
      return;
  }
}

// The formats an application record compiled, compiled again for the
// copy so each record owns its own.
i32 copy_formats(dpi_ad_rec* dst, const dpi_ad_rec& src) {
  std::memcpy(dst->dt_fmt_text, src.dt_fmt_text, sizeof dst->dt_fmt_text);
  std::memcpy(dst->tz_fmt_text, src.tz_fmt_text, sizeof dst->tz_fmt_text);
  dpi_deinit_dtfmt(&dst->dt_fmt);
  dpi_deinit_dtfmt(&dst->tz_fmt);
  dpi_init_dtfmt(&dst->dt_fmt);
  dpi_init_dtfmt(&dst->tz_fmt);
  if (src.dt_fmt.model != nullptr && dpi_parse_dtfmt(dst->dt_fmt_text, &dst->dt_fmt, '.', 2) < 0)
    return DPI_ERR_OUT_OF_MEMORY;
  if (src.tz_fmt.model != nullptr && dpi_parse_dtfmt(dst->tz_fmt_text, &dst->tz_fmt, '.', 3) < 0)
    return DPI_ERR_OUT_OF_MEMORY;
  return DPI_SUCCESS;
}

// Prepares the row's text unless the auxiliary statement holds it
// already, and binds its parameters: 0, or the failure's API code.
i32 ready(bulk_run& b) {
  if (b.text.oom) {
    dpi_stmt_diag(b.aux, DPI_ERR_OUT_OF_MEMORY, -1, -1);
    return DSQL_ERROR;
  }
  if (b.prepared.p != nullptr && b.prepared.len == b.text.len && std::memcmp(b.prepared.p, b.text.p, b.text.len) == 0)
    return 0;
  b.prepared.clear();
  const i32 rc = dpi_prepare_inner(b.aux, b.text.p, 0);
  if (rc != DSQL_SUCCESS && rc != DSQL_SUCCESS_WITH_INFO) return rc;
  if (dpi_copy_desc_for_bulk_op(b.stmt, b.aux, b.cols, b.n_cols, b.kind == DPI_BULK_BY_BOOKMARK && b.op != OP_ADD ? 1 : 0) !=
      0)
    return DSQL_ERROR;
  b.prepared.put(b.text.p, b.text.len);
  if (b.prepared.oom) b.prepared.free_all();  // prepared again next row
  return 0;
}

void put_status(dpi_stmt* stmt, u64 t, u16 v) {
  if (stmt->ird.status_ptr != nullptr) stmt->ird.status_ptr[t] = v;
}

bool ignored(const dpi_stmt* stmt, u64 t) {
  const u16* ops = stmt->cur_ard->operation_ptr;
  return ops != nullptr && ops[t] == DSQL_ROW_IGNORE;
}

u16 done_status(u8 op) { return op == OP_ADD ? DSQL_ROW_ADDED : op == OP_UPDATE ? DSQL_ROW_UPDATED : DSQL_ROW_DELETED; }

u16 fcode_of(const bulk_run& b) {
  if (b.op == OP_ADD) return 2;
  if (b.op == OP_UPDATE) return b.kind == DPI_BULK_BY_CURSOR ? 44 : 4;
  return b.kind == DPI_BULK_BY_CURSOR ? 43 : 3;
}

// The row's result: its status, rows done or expected, and the auxiliary
// statement's diagnostics on the statement.
void row_done(bulk_run& b, u64 t, i32 rc) {
  b.last = rc;
  if (rc == DSQL_SUCCESS || rc == DSQL_SUCCESS_WITH_INFO) {
    put_status(b.stmt, t, done_status(b.op));
    b.done++;
  } else {
    put_status(b.stmt, t, DSQL_ROW_ERROR);
    b.expected--;
    b.error = true;
  }
  dpi_copy_diag_info(&b.aux->diag, &b.stmt->diag);
}

void free_run(bulk_run* b) {
  b->text.free_all();
  b->prepared.free_all();
  di_free(&dpi_mem_mgmt, b);
}

// The end of the change: rows done, -70080 after a failing row, the row
// count and function code, the cursor's rowset offset as it was.
i32 finish(bulk_run* b) {
  dpi_stmt* stmt = b->stmt;
  if (b->op != OP_ADD && stmt->cursor != nullptr) stmt->cursor->rowset_off = b->saved_off;
  if (stmt->ird.processed_ptr != nullptr) *stmt->ird.processed_ptr = static_cast<u64>(b->done);
  i32 result = b->last;
  if (b->error) {
    dpi_stmt_diag(stmt, DPI_ERR_ERROR_IN_ROW, -1, -1);
    result = b->expected != 0 ? DSQL_SUCCESS_WITH_INFO : DSQL_ERROR;
  }
  stmt->diag.row_count = b->expected;
  stmt->diag.fcode = fcode_of(*b);
  stmt->bulk.run = nullptr;
  stmt->bulk.stmt = nullptr;
  stmt->bulk.active = 0;
  dpi_free_stmt_inner(b->aux, 0);
  free_run(b);
  return result;
}

// The rows from b->next on: 99 with the change parked in the statement
// when a row waits for data at execution, else the end's result.
i32 go_on(bulk_run* b) {
  dpi_stmt* stmt = b->stmt;
  for (; b->next < b->end; ++b->next) {
    const u64 t = b->next;
    if (ignored(stmt, t)) {
      put_status(stmt, t, DSQL_ROW_IGNORE);
      b->expected--;
      continue;
    }
    pick_cols(*b, t);
    build_text(*b);
    dpi_diag_clear(&b->aux->diag);
    i32 rc = ready(*b);
    if (rc == 0) {
      if (b->op != OP_ADD && stmt->cursor != nullptr) stmt->cursor->rowset_off = static_cast<i64>(t);
      rc = dpi_exec_low(b->aux, static_cast<i64>(t), DPI_FID_NONE);
      if (rc == DSQL_NEED_DATA) {
        stmt->bulk.active = 1;
        stmt->bulk.stmt = b->aux;
        stmt->bulk.run = b;
        return DSQL_NEED_DATA;
      }
    }
    row_done(*b, t, rc);
  }
  return finish(b);
}

// The change of rows [first, first + count) by op on the auxiliary
// statement aux, which the run owns from here and frees at its end.
i32 run_on(dpi_stmt* stmt, dpi_stmt* aux, u8 kind, u8 op, u64 first, u64 count) {
  auto* b = static_cast<bulk_run*>(di_malloc(&dpi_mem_mgmt, sizeof(bulk_run), __FILE__, __LINE__));
  if (b == nullptr) {
    dpi_free_stmt_inner(aux, 0);
    dpi_stmt_diag(stmt, DPI_ERR_OUT_OF_MEMORY, -1, -1);
    return DSQL_ERROR;
  }
  std::memset(static_cast<void*>(b), 0, sizeof *b);
  b->stmt = stmt;
  b->kind = kind;
  b->op = op;
  b->expected = static_cast<i64>(count);
  b->next = first;
  b->end = first + count;
  b->saved_off = stmt->cursor != nullptr ? stmt->cursor->rowset_off : 0;
  if (dpi_get_table_info(stmt, b->sch, b->tab) != DPI_SUCCESS) {
    dpi_free_stmt_inner(aux, 0);
    free_run(b);
    dpi_stmt_diag(stmt, DPI_ERR_GENERAL, -1, -1);
    return DSQL_ERROR;
  }
  b->aux = aux;
  aux->inner = 1;
  return go_on(b);
}

// A change waiting for data at execution is dropped, then the auxiliary
// statement is allocated on the statement's connection: 0, or -1 with the
// connection's diagnostics copied to the statement.
i32 new_aux(dpi_stmt* stmt, dpi_stmt** aux) {
  if (stmt->bulk.run != nullptr) stmt_destory_bulk_op_info(&stmt->bulk);
  dpi_con* con = stmt->con;
  if (dpi_alloc_stmt_inner(con, aux) == 0) return 0;
  dpi_copy_diag_info(&con->diag, &stmt->diag);
  return DSQL_ERROR;
}

}  // namespace

i32 dpi_get_table_info(dpi_stmt* stmt, char* sch, char* tab) {
  if (stmt->ird.count == 0) return DPI_ERR_GENERAL;
  const dpi_ird_rec* r = dpi_ird(&stmt->ird, 1);
  std::memcpy(sch, r->c.sch_name, sizeof r->c.sch_name);
  std::memcpy(tab, r->c.tab_name, sizeof r->c.tab_name);
  sch[DPI_DESC_NAME_MAX] = tab[DPI_DESC_NAME_MAX] = '\0';
  return DPI_SUCCESS;
}

i32 dpi_copy_desc_for_bulk_op(dpi_stmt* stmt, dpi_stmt* aux, const u32* cols, u32 n_cols, u8 bookmark) {
  dpi_desc* ard = stmt->cur_ard;
  if (dpi_unbind_params_inner(aux) != DSQL_SUCCESS) return -1;
  dpi_desc* apd = aux->cur_apd;
  apd->bind_type = ard->bind_type;
  apd->ind_bind_type = ard->ind_bind_type;
  apd->bind_offset = ard->bind_offset;
  apd->array_size = 1;
  apd->processed_ptr = nullptr;
  apd->status_ptr = nullptr;
  apd->operation_ptr = nullptr;
  u16 n = 0;
  for (u32 k = 0; k < n_cols; ++k) {
    const dpi_ad_rec* a = dpi_apd(ard, cols[k]);
    i16 sqltype = 0, digits = 0, nullable = 0;
    u64 size = 0;
    if (dpi_desc_column_inner(stmt, static_cast<i16>(cols[k]), nullptr, 0, nullptr, &sqltype, &size, &digits,
                              &nullable) < 0) {
      dpi_copy_diag_info(&stmt->diag, &aux->diag);
      return -1;
    }
    ++n;
    i64* ind = a->ind != nullptr ? a->ind : a->len;
    if (dpi_bind_param_inner(aux, n, DSQL_PARAM_INPUT, a->ctype, sqltype, size, digits, a->data, a->buf_len, ind,
                             a->len2, 0) < 0)
      return -1;
    dpi_ad_rec* p = dpi_apd(apd, n);
    p->len = p->oct_len = a->len != nullptr ? a->len : a->ind;
    p->view = a->view;
    p->ctx = a->ctx;
    if (const i32 rc = copy_formats(p, *a); rc != DPI_SUCCESS) {
      dpi_stmt_diag(aux, rc, -1, -1);
      return -1;
    }
  }
  if (bookmark != 0) {
    const dpi_bookmark_rec& bm = ard->bookmark;
    ++n;
    i64* ind = bm.ind != nullptr ? bm.ind : bm.len;
    if (dpi_bind_param_inner(aux, n, DSQL_PARAM_INPUT, DSQL_C_BINARY, DSQL_ROWID, 12, 0, bm.data, bm.buf_len, ind,
                             bm.copied, 0) < 0)
      return -1;
    dpi_ad_rec* p = dpi_apd(apd, n);
    p->len = p->oct_len = bm.len != nullptr ? bm.len : bm.ind;
  }
  return 0;
}

i32 dpi_bulk_insert_low(dpi_stmt* stmt, dpi_stmt* aux, u8 kind, u64 first, u64 count) {
  return run_on(stmt, aux, kind, OP_ADD, first, count);
}

i32 dpi_bulk_update_low(dpi_stmt* stmt, dpi_stmt* aux, u8 kind, u64 first, u64 count) {
  return run_on(stmt, aux, kind, OP_UPDATE, first, count);
}

i32 dpi_bulk_insert(dpi_stmt* stmt, u8 kind, u64 first, u64 count) {
  dpi_stmt* aux = nullptr;
  return new_aux(stmt, &aux) != 0 ? DSQL_ERROR : dpi_bulk_insert_low(stmt, aux, kind, first, count);
}

i32 dpi_bulk_update(dpi_stmt* stmt, u8 kind, u64 first, u64 count) {
  dpi_stmt* aux = nullptr;
  return new_aux(stmt, &aux) != 0 ? DSQL_ERROR : dpi_bulk_update_low(stmt, aux, kind, first, count);
}

i32 dpi_bulk_delete(dpi_stmt* stmt, u8 kind, u64 first, u64 count) {
  dpi_stmt* aux = nullptr;
  return new_aux(stmt, &aux) != 0 ? DSQL_ERROR : run_on(stmt, aux, kind, OP_DELETE, first, count);
}

i32 dpi_resume_exec_bulk_op(dpi_stmt* stmt, i32 row_result) {
  auto* b = static_cast<bulk_run*>(stmt->bulk.run);
  stmt->bulk.active = 0;
  row_done(*b, b->next, row_result);
  b->next++;
  return go_on(b);
}

DPIRETURN dpi_bulk_param_data(dpi_stmt* stmt, void** data) {
  dpi_stmt* aux = stmt->bulk.stmt;
  const DPIRETURN rc = dpi_param_data_inner(aux, data);
  if (rc == DSQL_NEED_DATA) {
    dpi_copy_diag_info(&aux->diag, &stmt->diag);
    return rc;
  }
  return static_cast<DPIRETURN>(dpi_resume_exec_bulk_op(stmt, rc));
}

DPIRETURN dpi_bulk_put_data(dpi_stmt* stmt, void* data, i64 len) {
  dpi_stmt* aux = stmt->bulk.stmt;
  const DPIRETURN rc = dpi_put_data_inner(aux, data, len);
  dpi_copy_diag_info(&aux->diag, &stmt->diag);
  return rc;
}

void dpi_bulk_free_run(void* run) { free_run(static_cast<bulk_run*>(run)); }
