// Streamed output parameters: the execute reply's output block is kept raw
// (dpi_exec_resp.cpp); get data reads one parameter's value of the current
// output row from it, in pieces, and more results steps through the rows.
//
// Parameters are walked in marker order (dpi_marker_ipd): in
// column-encryption mode over both runs of descriptions, the constants
// made parameters counted; the application names its own markers.
//
// Block layout: below protocol level 12 one value per output parameter in
// parameter order; from level 12 per output parameter a u32 value count
// (from level 18 only its low 31 bits) and that many values.  A value is a
// u16 length word and its bytes (0xFFFE NULL, 0xFFFF an i32 length, -2
// NULL); from level 18 0xFFFD is an entry without a value.  Every read is
// bounded by the kept block: a value that leaves it is -70101.
#include "dpi/wire/dpi_codes.h"
#include "dpi/stmt/dpi_getdata_out.h"
#include "dpi/result/dpi_getdata_col.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/result/dpi_param_len.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/stmt/dpi_bind.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/msgbuf.h"

namespace {

struct out_value {
  const u8* data;
  u32 len;
  bool is_null;
  bool no_value;
};

struct cursor_rd {
  const u8* p;
  u32 len;
  u32 pos;
};

// The value at the reader's position (no_value for 0xFFFD when allowed):
// false when it leaves the block.
bool read_value(cursor_rd* r, bool allow_no_value, out_value* v) {
  *v = out_value{nullptr, 0, false, false};
  u16 word;
  if (!dpi_rd_at(r->p, r->len, r->pos, &word)) return false;
  r->pos += 2;
  if (word == DPI_LEN_NULL) return v->is_null = true, true;
  if (word == DPI_LEN_NO_VALUE && allow_no_value) return v->no_value = true, true;
  u32 n = word;
  if (word == DPI_LEN_LONG) {
    i32 l;
    if (!dpi_rd_at(r->p, r->len, r->pos, &l)) return false;
    r->pos += 4;
    if (l == -2) return v->is_null = true, true;
    if (l < 0) return false;
    n = static_cast<u32>(l);
  }
  if (r->len - r->pos < n) return false;
  v->data = r->p + r->pos;
  v->len = n;
  r->pos += n;
  return true;
}

bool has_output(const dpi_ipd_rec* p) { return p->c.param_mode != 0; }

// Finds the value at place p (1-based) of output row `row` (1-based): 0
// found, 100 none in that row, -70101 a block that leaves its bytes.
i32 find_value(dpi_stmt* stmt, u32 p, i64 row, out_value* v) {
  cursor_rd r{stmt->out_raw, stmt->out_raw_len, 0};
  const u16 level = stmt->con->proto_level;
  if (stmt->out_raw == nullptr) return 100;
  const u32 places = dpi_marker_count(stmt);
  if (level < 12) {
    if (row != 1) return 100;
    for (u32 k = 1; k <= places; ++k) {
      const dpi_ipd_rec* rec = dpi_marker_ipd(stmt, k);
      if (rec == nullptr || !has_output(rec)) continue;
      if (!read_value(&r, false, v)) return DPI_ERR_INVALID_COMM_MSG;
      if (k == p) return 0;
    }
    return 100;
  }
  const bool flagged = level >= 18;
  const bool skip_no_value = flagged && stmt->fcode >= 2 && stmt->fcode <= 4;
  for (u32 k = 1; k <= places; ++k) {
    const dpi_ipd_rec* rec = dpi_marker_ipd(stmt, k);
    if (rec == nullptr || !has_output(rec)) continue;
    u32 word;
    if (!dpi_rd_at(r.p, r.len, r.pos, &word)) return DPI_ERR_INVALID_COMM_MSG;
    r.pos += 4;
    const u32 count = flagged ? (word & 0x7FFFFFFFu) : word;
    i64 seen = 0;
    for (u32 j = 0; j < count; ++j) {
      if (!read_value(&r, flagged, v)) return DPI_ERR_INVALID_COMM_MSG;
      if (k != p) continue;
      if (v->no_value) {
        if (skip_no_value) continue;  // an entry, not a row
        v->no_value = false, v->is_null = true;
      }
      if (++seen == row) return 0;
    }
    if (k == p) return 100;
  }
  return 100;
}

// The place in the text of the application's parameter n (0 for none):
// n itself unless constants were made parameters.
u32 out_place(dpi_stmt* stmt, u16 n) {
  if (n == 0 || stmt->helper_apd.count == 0) return n;
  if (n > stmt->cur_apd->count) return 0;
  const dpi_apd_rec* want = dpi_apd(stmt->cur_apd, n);
  for (u32 k = 1; k <= dpi_marker_count(stmt); ++k) {
    const dpi_desc* owner = nullptr;
    if (dpi_param_apd(stmt, k, &owner) == want && owner == stmt->cur_apd) return k;
  }
  return 0;
}

// The in-row copy of a LOB output value, or the whole row form of an
// out-of-row one (read from the server by the LOB chunk reader).
DPIRETURN lob_piece(dpi_stmt* stmt, dpi_getdata_req* q, const dpi_ipd_rec* rec, const out_value& v) {
  const i16 c = q->ctype;
  if (c > 30 && c != DSQL_C_WCHAR && c != DSQL_C_CHAR) {
    dpi_stmt_diag(stmt, DPI_ERR_INVALID_CTYPE, q->index, q->row + 1);
    return DSQL_ERROR;
  }
  return dpi_get_data_piece(stmt, q, &rec->c.dtype, v.data, v.len, false);
}

}  // namespace

dpi_ipd_rec* dpi_out_param_ipd(dpi_stmt* stmt, u16 n) {
  const u32 place = out_place(stmt, n);
  return place == 0 ? nullptr : dpi_marker_ipd(stmt, place);
}

DPIRETURN dpi_get_output_data_low(dpi_stmt* stmt, u16 p, i16 ctype, void* buf, i64 buf_len, i64* ind, i64* copied) {
  const u32 place = out_place(stmt, p);
  dpi_ipd_rec* rec = place == 0 ? nullptr : dpi_marker_ipd(stmt, place);
  if (rec == nullptr || !has_output(rec) || stmt->out_streamed == 0) {
    dpi_stmt_diag(stmt, DPI_ERR_DESC_INDEX, -1, -1);
    return DSQL_ERROR;
  }
  const i64 row = stmt->out_row < 1 ? 1 : stmt->out_row;
  if (rec->n_values < row || rec->getdata_offset == -2) return DSQL_NO_DATA;
  out_value v;
  const i32 found = find_value(stmt, place, row, &v);
  if (found == 100) return DSQL_NO_DATA;
  if (found != 0) {
    dpi_stmt_diag(stmt, found, p, row);
    return DSQL_ERROR;
  }
  // Only the date formats come from the binding; the text rules are this
  // call's C type's, as for a column.  An encrypted column's value is
  // decrypted by the get-data conversion (the record says so).
  dpi_ad_rec fmt{};
  const dpi_ad_rec* a = nullptr;
  const dpi_desc* owner = nullptr;
  if (const dpi_apd_rec* b = dpi_param_apd(stmt, place, &owner); b != nullptr) {
    fmt.dt_fmt = b->dt_fmt;
    fmt.tz_fmt = b->tz_fmt;
    fmt.char_flag = 1;
    a = &fmt;
  }
  dpi_getdata_req q{p, ctype, buf, buf == nullptr ? 0 : buf_len, ind, copied, row - 1, &rec->getdata_offset, a, &rec->c.lob_info,
                    &rec->c};
  if (!v.is_null && dpi_dtype_is_lob(rec->c.dtype.type)) return lob_piece(stmt, &q, rec, v);
  return dpi_get_data_piece(stmt, &q, &rec->c.dtype, v.data, v.len, v.is_null);
}

DPIRETURN dpi_get_output_data_inner(dpi_stmt* stmt, u16 p, i16 ctype, void* buf, i64 buf_len, i64* ind, i64* copied) {
  if (!dpi_stmt_usable(stmt)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_NONE) != 0) return DSQL_ERROR;
  return dpi_get_output_data_low(stmt, p, ctype, buf, buf_len, ind, copied);
}

DPIRETURN dpi_get_data_or_output(dpi_stmt* stmt, u16 n, i16 ctype, void* buf, i64 buf_len, i64* ind, i64* copied,
                                 bool utf16) {
  if (!dpi_stmt_usable(stmt) || !dpi_stmt_in_output_mode(stmt))
    return dpi_get_data_inner(stmt, n, ctype, buf, buf_len, ind, copied, utf16);
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_NONE) != 0) return DSQL_ERROR;
  if (utf16 && ctype == DSQL_C_NCHAR) ctype = DSQL_C_WCHAR;
  if (n != stmt->last_out_stream) {
    dpi_stmt_diag(stmt, DPI_ERR_DESC_INDEX, -1, -1);
    return DSQL_ERROR;
  }
  return dpi_get_output_data_low(stmt, n, ctype, buf, buf_len, ind, copied);
}

void dpi_reset_out_offsets(dpi_stmt* stmt) {
  for (u32 k = 1; k <= dpi_marker_count(stmt); ++k)
    if (dpi_ipd_rec* rec = dpi_marker_ipd(stmt, k); rec != nullptr) rec->getdata_offset = 0;
}

DPIRETURN dpi_next_out_row(dpi_stmt* stmt) {
  stmt->out_row = stmt->out_row < 1 ? 1 : stmt->out_row + 1;
  dpi_reset_out_offsets(stmt);
  if (stmt->out_row > stmt->max_out_values) {
    stmt->out_data_avail = 0;
    stmt->last_out_stream = -1;
    return DSQL_NO_DATA;
  }
  stmt->has_out_params = 1;
  stmt->out_data_avail = 1;
  stmt->last_out_stream = -1;
  return DSQL_PARAM_DATA_AVAILABLE;
}
