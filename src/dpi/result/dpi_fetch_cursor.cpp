// Fetch: positioning the cursor of a result by orientation (NEXT, FIRST,
// LAST, PRIOR, ABSOLUTE, RELATIVE, BOOKMARK) over the rows the cursor
// holds or asks for, and the rowset window the fill then covers.
//
// Positions are 1-based first rows of the current rowset; -1 parks
// before the first row, -2 after the last.  A fetch that answers 100 from
// a parked state leaves it as it is; one whose FETCH failed (an error
// reply, a refused reply) before any row came leaves the cursor where it
// was; one that failed after it placed rows reports them and stands on
// them.
#include "dpi/wire/dpi_codes.h"
#include "dpi/result/dpi_fetch_cursor.h"
#include "dpi/con/dpi_con.h"
#include "dpi/result/dpi_fetch_fill.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/result/dpi_rs_rows.h"

namespace {

constexpr i64 UNKNOWN = DPI_TOTAL_UNKNOWN;

struct fetch_state {
  dpi_stmt* stmt;
  dpi_cursor* cur;
  u64 s;      // rowset size
  bool warned;
};

i32 park(dpi_cursor* cur, i64 pos) {
  cur->pos = pos;
  cur->rowset_sz = 0;
  return 100;
}

// The total row count, learnt from the server while unknown: 0 or -1.
i32 total_of(fetch_state& f, i64* t) {
  if (f.cur->total_rows == UNKNOWN) {
    const i32 rc = dpi_get_resultset_row_num(f.stmt, nullptr);
    if (rc != 0 && rc != 1) return -1;
  }
  *t = f.cur->total_rows;
  return 0;
}

i64 min_rows(u64 s, i64 left) {
  if (left <= 0) return 0;
  return static_cast<u64>(left) < s ? left : static_cast<i64>(s);
}

// The row status of the application rows [from, to), which the fill left
// without a row.
void mark_no_rows(dpi_stmt* stmt, i64 from, i64 to) {
  u16* status = stmt->ird.status_ptr;
  if (status == nullptr) return;
  for (i64 r = from; r < to; ++r) status[r] = DSQL_ROW_NOROW;
}

// Absolute positioning to row a (negative: from the end): 0 with the
// window, 100 parked, -1.
i32 locate_abs(fetch_state& f, i64 a, dpi_fetch_range* rg) {
  rg->wanted = 0;
  i64 t = 0;
  if (total_of(f, &t) < 0) return -1;
  if (a == 0) return park(f.cur, DPI_POS_BEFORE);
  if (a > 0) {
    if (a > t) return park(f.cur, DPI_POS_AFTER);
    rg->start = a - 1;
    rg->wanted = min_rows(f.s, t - rg->start);
    return 0;
  }
  const u64 back = static_cast<u64>(-(a + 1)) + 1;  // |a| without overflow
  if (back <= static_cast<u64>(t)) {
    rg->start = t - static_cast<i64>(back);
    rg->wanted = static_cast<i64>(back < f.s ? back : f.s);
    return 0;
  }
  if (f.s >= back) {
    rg->start = 0;
    rg->wanted = min_rows(f.s, t);
    return 0;
  }
  return park(f.cur, DPI_POS_BEFORE);
}

i32 window_next(fetch_state& f, dpi_fetch_range* rg) {
  const i64 p = f.cur->pos;
  if (p == DPI_POS_BEFORE) {
    rg->start = 0;
    return 0;
  }
  if (p == DPI_POS_AFTER) return 100;
  if (f.cur->total_rows != UNKNOWN && p + f.cur->rowset_sz > f.cur->total_rows) return park(f.cur, DPI_POS_AFTER);
  rg->start = p + f.cur->rowset_sz - 1;
  return 0;
}

i32 window_prior(fetch_state& f, dpi_fetch_range* rg) {
  const i64 p = f.cur->pos;
  if (p == DPI_POS_BEFORE) return 100;
  if (p == 1) return park(f.cur, DPI_POS_BEFORE);
  if (p == DPI_POS_AFTER) {
    i64 t = 0;
    if (total_of(f, &t) < 0) return -1;
    f.warned = f.s > static_cast<u64>(t);
    rg->start = f.warned ? 0 : t - static_cast<i64>(f.s);
    return 0;
  }
  if (static_cast<u64>(p) <= f.s) {
    f.warned = true;
    rg->start = 0;
    return 0;
  }
  rg->start = p - 1 - static_cast<i64>(f.s);
  return 0;
}

i32 window_relative(fetch_state& f, i64 n, dpi_fetch_range* rg, bool* absolute, i64* abs_row) {
  const i64 p = f.cur->pos;
  if (p == DPI_POS_BEFORE) {
    if (n <= 0) return 100;
    *absolute = true;
    *abs_row = n;
    return 0;
  }
  if (p == DPI_POS_AFTER) {
    // N >= 0 after the last row stays there, as NEXT does.
    if (n >= 0) return 100;
    *absolute = true;
    *abs_row = n;
    return 0;
  }
  if (p == 1 && n < 0) return park(f.cur, DPI_POS_BEFORE);
  if (n < 0 && p + n < 1) {
    const u64 back = static_cast<u64>(-(n + 1)) + 1;
    if (back > f.s) return park(f.cur, DPI_POS_BEFORE);
    rg->start = 0;
    return 0;
  }
  i64 t = 0;
  if (n > 0 && p > INT64_MAX - n) return park(f.cur, DPI_POS_AFTER);
  const i64 first = p + n;
  if (f.cur->total_rows == UNKNOWN && total_of(f, &t) < 0) return -1;
  if (first > f.cur->total_rows) return park(f.cur, DPI_POS_AFTER);
  rg->start = first - 1;
  return 0;
}

i32 window_bookmark(fetch_state& f, i64 n, bool* absolute, i64* abs_row) {
  dpi_stmt* stmt = f.stmt;
  if (stmt->use_bookmarks == DSQL_UB_OFF) return DPI_ERR_INVALID_FETCH_TYPE;
  if (stmt->fetch_bookmark_ptr == 0) return DPI_ERR_INVALID_BOOKMARK;
  const u8* bm = reinterpret_cast<const u8*>(static_cast<uintptr_t>(stmt->fetch_bookmark_ptr));
  i64 r = 0;
  const i32 rc = f.cur->form == DPI_FORM_BATCH ? dpi_pos_bookmark_from_bdta(stmt, bm, &r)
                                                : dpi_pos_bookmark_from_rowbuf(stmt, bm, &r);
  if (rc == 100) return DPI_ERR_INVALID_BOOKMARK;
  if (rc != 0 && rc != 1) return -1;
  i64 t = 0;
  if (total_of(f, &t) < 0) return -1;
  const i64 target = r + 1 + n;
  if (target < 1) return park(f.cur, DPI_POS_BEFORE);
  if (target > t) return park(f.cur, DPI_POS_AFTER);
  *absolute = true;
  *abs_row = target;
  return 0;
}

// The window by orientation: 0 with start set (wanted from S), 100 when
// the cursor does not move into rows, -1 or a client code to report.
i32 window(fetch_state& f, i16 orientation, i64 n, dpi_fetch_range* rg) {
  bool absolute = false;
  i64 abs_row = 0;
  i32 rc = 0;
  switch (orientation) {
    case DSQL_FETCH_NEXT: rc = window_next(f, rg); break;
    case DSQL_FETCH_FIRST: rg->start = 0; break;
    case DSQL_FETCH_LAST: {
      i64 t = 0;
      if (total_of(f, &t) < 0) return -1;
      rg->start = static_cast<u64>(t) >= f.s ? t - static_cast<i64>(f.s) : 0;
      break;
    }
    case DSQL_FETCH_PRIOR: rc = window_prior(f, rg); break;
    case DSQL_FETCH_ABSOLUTE: absolute = true; abs_row = n; break;
    case DSQL_FETCH_RELATIVE: rc = window_relative(f, n, rg, &absolute, &abs_row); break;
    default: rc = window_bookmark(f, n, &absolute, &abs_row); break;
  }
  if (rc != 0) return rc;
  if (absolute) return locate_abs(f, abs_row, rg);
  const i64 t = f.cur->total_rows;
  rg->wanted = min_rows(f.s, t - rg->start);
  return 0;
}

}  // namespace

i32 dpi_locate_abs(dpi_stmt* stmt, i64 a, dpi_fetch_range* rg) {
  const u64 s = stmt->cur_ard->array_size == 0 ? 1 : stmt->cur_ard->array_size;
  fetch_state f{stmt, stmt->cursor, s, false};
  return locate_abs(f, a, rg);
}

i32 dpi_fetch_cursor(dpi_stmt* stmt, i16 orientation, i64 offset, u64* row_num) {
  dpi_cursor* cur = stmt->cursor;
  *row_num = 0;
  if (stmt->ird.processed_ptr != nullptr) *stmt->ird.processed_ptr = 0;
  if (cur->total_rows <= 0) return park(cur, DPI_POS_AFTER);
  if (orientation < DSQL_FETCH_NEXT || orientation > DSQL_FETCH_BOOKMARK || orientation == 7) {
    dpi_stmt_diag(stmt, DPI_ERR_INVALID_OPERATION, -1, -1);
    return -1;
  }
  const u64 s = stmt->cur_ard->array_size == 0 ? 1 : stmt->cur_ard->array_size;
  fetch_state f{stmt, cur, s, false};
  dpi_fetch_range rg{0, 0, 0};
  const i32 rc = window(f, orientation, offset, &rg);
  if (rc < -1) {
    dpi_stmt_diag(stmt, rc, -1, -1);
    return -1;
  }
  if (rc != 0) return rc;
  if (f.warned) dpi_stmt_diag(stmt, DPI_WARN_CURSOR_CONFLICT, -1, -1);
  i32 fill = dpi_fill_window(stmt, &rg, 0);
  *row_num = static_cast<u64>(rg.done);
  if (stmt->ird.processed_ptr != nullptr) *stmt->ird.processed_ptr = static_cast<u64>(rg.done);
  if (f.warned && fill == 0) fill = 1;
  return fill;
}

i32 dpi_fill_window(dpi_stmt* stmt, dpi_fetch_range* rg, i64 app_row) {
  dpi_cursor* cur = stmt->cursor;
  const i64 pos = cur->pos, rowset_sz = cur->rowset_sz, rowset_off = cur->rowset_off;
  const u32 failed = cur->fetch_failed;
  cur->pos = rg->start + 1;
  cur->rowset_sz = rg->wanted;
  dpi_reset_desc_ids_for_fetch(&stmt->ird);
  i32 fill = dpi_fill_ard(stmt, rg, app_row);
  const i64 rowset = stmt->cur_ard->array_size <= 1 ? 1 : static_cast<i64>(stmt->cur_ard->array_size);
  // Rows placed before the fill failed as a whole (a FETCH for the rest
  // failed, memory short for it or for a run of rows): the fetch
  // reports them, with the failure's record, and the next fetch goes on
  // from the first row not placed.  With a rowset of one, -1 is that row's
  // own failure.
  if (fill < 0 && rg->done > 0 && rowset > 1) fill = 1;
  if (fill == 0 || fill == 1) mark_no_rows(stmt, app_row + rg->done, app_row + rowset);
  if (rg->done == 0 && fill < 0 && cur->fetch_failed != failed) {
    // No row came, for a FETCH that failed (an error reply, a refused
    // one, one memory ran out for): the cursor stays where it was, so the
    // next fetch asks for the same rows again.
    cur->pos = pos;
    cur->rowset_sz = rowset_sz;
    cur->rowset_off = rowset_off;
    return fill;
  }
  if (rg->done != 0) {
    cur->rowset_sz = rg->done;
    cur->pos = rg->start + 1;
  }
  cur->rowset_off = 0;
  return fill;
}

DPIRETURN dpi_fetch_scroll_inner(dpi_stmt* stmt, i16 orientation, i64 offset, u64* row_num, bool scroll_call) {
  if (!dpi_stmt_usable(stmt)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_NONE) != 0) return DSQL_ERROR;
  if (stmt->cursor_open == 0 || stmt->cursor == nullptr) {
    dpi_stmt_diag(stmt, DPI_ERR_CURSOR_STATUS, -1, -1);
    return DSQL_ERROR;
  }
  if (scroll_call && orientation != DSQL_FETCH_NEXT && (stmt->cursor_type == 0 || stmt->scrollable == 0)) {
    dpi_stmt_diag(stmt, DPI_ERR_INVALID_FETCH_TYPE, -1, -1);
    return DSQL_ERROR;
  }
  u64 n = 0;
  const i32 rc = dpi_fetch_cursor(stmt, orientation, offset, &n);
  if (row_num != nullptr) *row_num = n;
  return static_cast<DPIRETURN>(rc);
}
