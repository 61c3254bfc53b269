// Finding rows of a result: one FETCH exchange in either form, the rows of
// the row buffer from a row on (asking the server when they are not
// held), the batch that holds a row, the total row count, locating a
// bookmark, and closing the cursor.
//
// FETCH counts rows from 1 on the wire; the cursor counts from 0.  The
// request for the total alone uses start INT64_MAX and one row.  A FETCH
// asks for no more rows than one reply of the link can carry (the rest
// come with later requests).
#include "dpi/result/dpi_rs_rows.h"
#include "dpi/core/dpi_fail.h"

#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_diag.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/result/dpi_fetch.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/con/dpi_link.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "qz/batch.h"
#include "qz/xdec.h"

namespace {

// Bounds of a row in a reply: its record length, ROWID and one field
// offset a column; a field's length word (the long form) and the value.
constexpr u64 ROW_HEAD = 2 + 12;
constexpr u64 FIELD_HEAD = 2 + 6;
// A value of a type of a few bytes (numbers, dates, times, intervals).
constexpr u64 SHORT_VALUE = 64;
// The longest LOB row form the client takes from a row (its in-row data
// at most DPI_LOB_DATA_MAX bytes after the longest head), also the bound
// of a value whose description gives none (composite types).
constexpr u64 LONG_VALUE = 64 + DPI_LOB_DATA_MAX;

// The most bytes one value of a column of type t takes in a reply.
u64 value_bound(const dpi_dtype& t) {
  const u32 type = static_cast<u32>(t.type) & 0xFFFF;
  const u64 prec = t.prec > 0 ? static_cast<u64>(t.prec) : 0;
  if (dpi_dtype_is_char(type)) {
    const u64 chars = t.char_len > 0 ? static_cast<u64>(t.char_len) * DPI_CHAR_BYTES_MAX : 0;
    const u64 n = prec > chars ? prec : chars;
    return n != 0 ? n : LONG_VALUE;
  }
  if (type == DPI_DT_VARBINARY || type == DPI_DT_BINARY) return prec != 0 ? prec : LONG_VALUE;
  if (dpi_dtype_is_lob(type) || dpi_dtype_is_obj_low(type) || prec == 0 || prec > SHORT_VALUE) return LONG_VALUE;
  return SHORT_VALUE;
}

// wanted, lowered to the rows of the statement's result that one reply of
// its link carries at most (1 at least), by the longest row its column
// descriptions allow.
i64 rows_that_fit(dpi_stmt* stmt, i64 wanted) {
  const u32 n = dpi_get_desc_count(&stmt->ird);
  u64 row = ROW_HEAD;
  for (u32 i = 1; i <= n; ++i) row += FIELD_HEAD + value_bound(dpi_ird(&stmt->ird, i)->c.dtype);
  const u64 fit = dpi_con_reply_room(stmt->con) / row;
  const i64 most = fit == 0 ? 1 : fit > static_cast<u64>(INT64_MAX) ? INT64_MAX : static_cast<i64>(fit);
  return wanted > most ? most : wanted;
}

// A FETCH for rows [start, start + wanted) (0-based; INT64_MAX asks only
// for the total) on a lent buffer; the reply is parsed by parse.
template <typename Parse>
i32 fetch_exchange_low(dpi_stmt* stmt, i64 start, i64 wanted, Parse parse) {
  dpi_con* con = stmt->con;
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_OUT_OF_MEMORY);
  if (start != DPI_TOTAL_UNKNOWN) wanted = rows_that_fit(stmt, wanted);
  dpi_req_fetch(stmt, start == DPI_TOTAL_UNKNOWN ? start : start + 1, wanted, buf);
  if (stmt->cursor_svr >= 0) buf->svr_sel = stmt->cursor_svr;
  i32 rc = dpi_msg(con, buf);
  if (rc != DPI_SUCCESS) {
    dpi_release_con_msgbuf(con, buf);
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, rc);
  }
  rc = parse(buf);
  dpi_release_con_msgbuf(con, buf);
  return rc;
}

// The exchange, counted on the cursor when it failed: a FETCH that failed
// (an error reply, a reply refused by the reply check or the parser,
// memory short for the request, the reply or its rows) placed none of its
// rows, so the cursor stays where it was (dpi_fill_window) and the next
// fetch asks for them again.
template <typename Parse>
i32 fetch_exchange(dpi_stmt* stmt, i64 start, i64 wanted, Parse parse) {
  const i32 rc = fetch_exchange_low(stmt, start, wanted, parse);
  if (rc < 0 && stmt->cursor != nullptr) stmt->cursor->fetch_failed++;
  return rc;
}

// The 12-byte big-endian form of a batch ROWID cell.
void rowid_cell_bin(const bdta3_col* col, u32 r, u8* out) {
  const u32 row = col->selector != nullptr ? col->selector[r] : r;
  qzrd v;
  static_assert(sizeof(qzrd) == 16, "a ROWID cell is 16 bytes");
  std::memcpy(&v, static_cast<const u8*>(col->data->values) + static_cast<u64>(row) * sizeof(qzrd), sizeof v);
  dpi_fill_bookmark_with_qzrd(v, out);
}

// Whether row r lies at or past a known total: no row there to ask for.
// Both forms ask the server for every other row they do not hold: a
// scrollable cursor reads any row of its result again, and a
// forward-only one only ever asks for the rows after those it holds, so
// past the end of its result it answers 100 here without an exchange.
bool past_known_end(const dpi_cursor* cur, i64 r) {
  return cur->total_rows != DPI_TOTAL_UNKNOWN && r >= cur->total_rows;
}

bool cell_present(const bdta3_col* col, u32 r) {
  if (col->all_present != 0 || col->data->null_flags == nullptr) return true;
  const u32 row = col->selector != nullptr ? col->selector[r] : r;
  return col->data->null_flags[row] != 0;
}

}  // namespace

void dpi_fill_bookmark_with_qzrd(qzrd v, u8* out) {
  out[0] = static_cast<u8>(v.node >> 8);
  out[1] = static_cast<u8>(v.node);
  for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<u8>(v.partition >> (24 - 8 * i));
  for (int i = 0; i < 6; ++i) out[6 + i] = static_cast<u8>(static_cast<u64>(v.row) >> (40 - 8 * i));
}

i32 dpi_fetch_data(dpi_stmt* stmt, i64 start, i64 wanted, i64* rows) {
  *rows = 0;
  return fetch_exchange(stmt, start, wanted, [&](msgbuf* buf) { return dpi_resp_fetch(stmt, start, buf, rows); });
}

i32 dpi_fetch_bdta_data(dpi_stmt* stmt, i64 start, i64 wanted) {
  return fetch_exchange(stmt, start, wanted, [&](msgbuf* buf) { return dpi_resp_fetch_bdta(stmt, buf); });
}

i32 dpi_get_rec_arr_from_rowbuf(dpi_stmt* stmt, i64 r, dpi_rec_run* run) {
  dpi_cursor* cur = stmt->cursor;
  run->rows = 0;
  if (past_known_end(cur, r)) return 100;
  i64 at = dpi_row_in_rowbuf(cur, r);
  if (at < 0) {
    i64 got = 0;
    const i32 rc = dpi_fetch_data(stmt, r, cur->total_rows - r, &got);
    if (rc != 0 && rc != 1) return rc;
    if (cur->rows_held == 0 || cur->first_row != r) return 100;
    at = 0;
    run->rc = rc;
  } else {
    run->rc = 0;
  }
  run->first = cur->first_row + at;
  run->recs = cur->rb.recs + at;
  run->offs = cur->rb.offs + at;
  run->lens = cur->rb.lens + at;
  run->rows = cur->rows_held - at;
  return run->rc;
}

i32 dpi_get_rs_bdta_by_row_pos(dpi_stmt* stmt, i64 r, i64 wanted, i64* avail, i64* index) {
  dpi_cursor* cur = stmt->cursor;
  dpi_bdta_rs* bd = &cur->bd;
  i32 rc = 0;
  if (r == DPI_TOTAL_UNKNOWN || dpi_row_in_rowbuf(cur, r) < 0) {
    // A row not held is asked for as the row form asks for it, even when
    // every row of the result was received once (the rows before the
    // current batch are not kept): a server that cannot give it again
    // answers with its error.
    if (r != DPI_TOTAL_UNKNOWN && past_known_end(cur, r)) return 100;
    rc = r == DPI_TOTAL_UNKNOWN ? dpi_fetch_bdta_data(stmt, r, 1) : dpi_fetch_bdta_data(stmt, r, cur->total_rows - r);
    if (rc != 0 && rc != 1) {
      if (rc == 100) cur->total_rows = bd->svr_total;
      return rc;
    }
    cur->total_rows = bd->svr_total;
    cur->rows_held = bd->batch != nullptr ? static_cast<i64>(bd->batch->n_rows) : bd->rows_last;
    bd->rows_recv += bd->rows_last;
    // The request for the total places no row: a batch it brought holds
    // none the cursor can address.
    if (r == DPI_TOTAL_UNKNOWN) {
      cur->first_row = 0;
      cur->rows_held = 0;
      return rc;
    }
    cur->first_row = r;
    // A reply without the row asked for: no row there, as in the row form.
    if (cur->rows_held == 0) return 100;
  }
  const u64 left = static_cast<u64>(cur->first_row + cur->rows_held - r);
  if (avail != nullptr) *avail = static_cast<i64>(left < static_cast<u64>(wanted) ? left : static_cast<u64>(wanted));
  if (index != nullptr) *index = r - cur->first_row;
  return rc;
}

i32 dpi_get_rows_held_at(dpi_stmt* stmt, i64 r, i64 wanted, i64* held) {
  *held = 0;
  if (stmt->cursor->form == DPI_FORM_BATCH) return dpi_get_rs_bdta_by_row_pos(stmt, r, wanted, held, nullptr);
  dpi_rec_run run;
  const i32 rc = dpi_get_rec_arr_from_rowbuf(stmt, r, &run);
  *held = run.rows < wanted ? run.rows : wanted;
  return rc;
}

i32 dpi_get_resultset_row_num_from_rowbuf(dpi_stmt* stmt) {
  i64 got = 0;
  return dpi_fetch_data(stmt, DPI_TOTAL_UNKNOWN, 1, &got);
}

i32 dpi_get_resultset_row_num(dpi_stmt* stmt, i64* total) {
  dpi_cursor* cur = stmt->cursor;
  i32 rc;
  if (cur->form == DPI_FORM_ROWS) {
    rc = dpi_get_resultset_row_num_from_rowbuf(stmt);
  } else {
    rc = dpi_get_rs_bdta_by_row_pos(stmt, DPI_TOTAL_UNKNOWN, 1, nullptr, nullptr);
  }
  if (rc == 100) rc = 0;
  if (total != nullptr) *total = cur->total_rows;
  return rc;
}

i32 dpi_pos_bookmark_from_rowbuf(dpi_stmt* stmt, const u8* bookmark, i64* row) {
  const dpi_con* con = stmt->con;
  for (i64 r = 0;;) {
    dpi_rec_run run;
    const i32 rc = dpi_get_rec_arr_from_rowbuf(stmt, r, &run);
    if (rc != 0 && rc != 1) return rc;
    if (run.rows == 0) return 100;
    for (i64 i = 0; i < run.rows; ++i) {
      u8 rid[12];
      dpi_get_rowid(con, run.recs[i], rid);
      if (std::memcmp(rid, bookmark, 12) == 0) {
        *row = run.first + i;
        return rc;
      }
    }
    r = run.first + run.rows;
  }
}

i32 dpi_pos_bookmark_from_bdta(dpi_stmt* stmt, const u8* bookmark, i64* row) {
  dpi_cursor* cur = stmt->cursor;
  // Without a ROWID column no row carries a bookmark: not found.
  if (cur->bd.rowid_col < 0) return 100;
  for (i64 r = 0; r < cur->total_rows;) {
    i64 avail = 0, index = 0;
    const i32 rc = dpi_get_rs_bdta_by_row_pos(stmt, r, INT64_MAX, &avail, &index);
    if (rc != 0 && rc != 1) return rc;
    const bdta3* b = cur->bd.batch;
    if (b == nullptr || avail <= 0 || static_cast<u16>(cur->bd.rowid_col) >= b->n_cols) return 100;
    const bdta3_col* col = &b->cols[cur->bd.rowid_col];
    for (i64 i = 0; i < avail; ++i) {
      const u32 br = static_cast<u32>(index + i);
      if (!cell_present(col, br)) continue;
      u8 rid[12];
      rowid_cell_bin(col, br, rid);
      if (std::memcmp(rid, bookmark, 12) == 0) {
        *row = r + i;
        return rc;
      }
    }
    r += avail;
  }
  return 100;
}

void dpi_bdta_rowid_bin(const dpi_cursor* cur, u32 batch_row, u8* out) {
  const bdta3* b = cur->bd.batch;
  if (b == nullptr || cur->bd.rowid_col < 0 || static_cast<u16>(cur->bd.rowid_col) >= b->n_cols ||
      !cell_present(&b->cols[cur->bd.rowid_col], batch_row)) {
    std::memset(out, 0, 12);
    return;
  }
  rowid_cell_bin(&b->cols[cur->bd.rowid_col], batch_row, out);
}
