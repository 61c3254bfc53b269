// Get data: one column of the cursor's current row converted into an
// application buffer, in pieces when the buffer is short.  Each column
// keeps an offset into its value (source bytes consumed; -2 once the value
// was returned whole, after which a call answers 100); a fetch resets the
// offsets.  Row-buffer results convert from the record's field, batch
// results from the batch cell (text and binary cells from their bytes,
// fixed-size cells by the array converter over the one row).
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/conv/conv.h"
#include "dpi/conv/conv_ctx.h"
#include "dpi/conv/conv_rowaddr.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/result/dpi_fetch_fill.h"
#include "dpi/result/dpi_fill_outlen.h"
#include "dpi/result/dpi_getdata_col.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/result/dpi_lob_fill.h"
#include "dpi/result/dpi_lob_prefetch.h"
#include "dpi/result/dpi_lob_read.h"
#include "dpi/result/dpi_row_err.h"
#include "dpi/result/dpi_rs_rows.h"
#include "dpi/result/dpi_fenc.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/result/dpi_val_cnvt.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/msgbuf.h"
#include "qz/batch.h"
#include "qz/d2cex.h"
#include "qz/mem.h"

namespace {

// The get-data offset of a value returned whole.
inline void set_done(i64* offset) { *offset = -2; }
inline bool is_done(i64 offset) { return offset == -2; }

struct get_req {
  dpi_stmt* stmt;
  u16 col;
  i16 ctype;
  void* buf;
  i64 buf_len;
  i64* ind;
  i64* copied;
  i64 row;       // current row, 0-based
  i64* offset;   // the column's get-data offset
  const dpi_ad_rec* fmt = nullptr;  // date formats of a parameter's record
  const dpi_rec_run* run = nullptr;  // the row-buffer run holding the row (LOB value cache), or NULL
  dpi_lob_info** lob = nullptr;      // the record's LOB information (made on first use)
  const dpi_desc_common* rec = nullptr;  // the record (a LOB locator takes its table and column)
};

void lengths(const get_req& g, i64 full, i64 copied) {
  if (g.ind != nullptr) *g.ind = full;
  if (g.copied != nullptr) *g.copied = copied;
}

DPIRETURN bookmark(get_req& g, const u8* rowid12) {
  if (g.ctype != DSQL_C_BINARY)
    return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_INVALID_CTYPE, g.col, g.row + 1);
  if (g.buf == nullptr || g.buf_len < 12)
    return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_INVALID_DATA_BUF, g.col, g.row + 1);
  std::memcpy(g.buf, rowid12, 12);
  set_done(g.offset);
  lengths(g, 12, 12);
  return DSQL_SUCCESS;
}

DPIRETURN null_value(get_req& g) {
  if (g.ind == nullptr)
    return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_INVALID_IND_PTR, g.col, g.row + 1);
  lengths(g, -1, 0);
  set_done(g.offset);
  return DSQL_SUCCESS;
}

// A value's bytes from the offset on.
DPIRETURN from_bytes(get_req& g, const dpi_dtype* type, const u8* v, u32 len) {
  dpi_stmt* stmt = g.stmt;
  if (g.buf == nullptr) {
    const i64 size = dpi_get_d2c_val_len(g.ctype, type->type, len);
    if (size != -1) {
      lengths(g, size, 0);
      return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_WARN_STR_TRUNCATE, g.col, g.row + 1);
    }
  }
  const u32 off = static_cast<u32>(*g.offset);
  if (off > len) return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG, g.col, g.row + 1);
  i64 copied = 0, full = 0;
  i32 used = 0;
  const i32 rc = dpi_val_d2c(stmt->con, g.fmt, stmt->cursor_svr, type, v + off, len - off, g.ctype, g.buf,
                             g.buf_len, &copied, &full, &used);
  if (rc < 0) return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, rc, g.col, g.row + 1);
  lengths(g, full, copied);
  if (g.buf != nullptr) {
    const bool fixed = dpi_ctype_is_fix_len(static_cast<dpi_ctype>(g.ctype == DSQL_C_WCHAR || g.ctype == DSQL_C_CHAR
                                                                        ? DSQL_C_NCHAR
                                                                        : g.ctype)) != 0;
    const i64 next = static_cast<i64>(off) + (used > 0 ? used : 0);
    if (fixed || rc == DPI_SUCCESS || next >= static_cast<i64>(len))
      set_done(g.offset);
    else
      *g.offset = next;
  }
  return rc > DPI_SUCCESS ? dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, rc, g.col, g.row + 1) : DSQL_SUCCESS;
}

// An out-of-row value from the offset (bytes consumed) on, read from the
// server in pieces: the indicator gets what remains of the value while it
// is not finished.
DPIRETURN lob_outrow(get_req& g, const dpi_dtype* type, const u8* rf, u32 len) {
  dpi_stmt* stmt = g.stmt;
  if (g.buf == nullptr)
    return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_INVALID_DATA_BUF, g.col, g.row + 1);
  // A value the cursor's LOB value cache holds (or prefetches now with the
  // small values after it) is read in pieces from the cached bytes.
  const dpi_lob_rs_elmt* e = nullptr;
  if (g.run != nullptr && dpi_get_lob_rs_elmt(stmt, g.run->first, g.col, g.run, &e) < 0) return DSQL_ERROR;
  if (g.lob == nullptr) return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_GENERAL, g.col, g.row + 1);
  dpi_lob_info* info = *g.lob;
  if (info == nullptr) {
    info = static_cast<dpi_lob_info*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_lob_info), __FILE__, __LINE__));
    if (info == nullptr)
      return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_OUT_OF_MEMORY, g.col, g.row + 1);
    dpi_init_lob_info(info);
    *g.lob = info;
  }
  // A value read from its start decodes its row form afresh (a cached one
  // keeps in data_len only what it has left).
  if (*g.offset == 0 && (info->data_len == 0 || e != nullptr)) dpi_init_lob_info(info);
  const u8 ext = stmt->con->svr[stmt->cursor_svr == 1 ? 1 : 0].lob_ids_flag;
  i64 consumed = 0, full = 0, copied = 0;
  if (e != nullptr) {
    const i32 rc = dpi_fill_lob_data_with_local_rs(stmt, ext, info, e, g.row, g.col, g.ctype, type, g.fmt, rf, len,
                                                   g.buf, g.buf_len, &full, &full, &copied);
    if (rc == 100) {
      set_done(g.offset);
      return DSQL_NO_DATA;
    }
    if (rc < 0) return DSQL_ERROR;
    lengths(g, full, copied);
    if (info->data_len == 0)
      set_done(g.offset);
    else
      *g.offset = static_cast<i64>(e->len) - info->data_len;
    return rc == 1 ? DSQL_SUCCESS_WITH_INFO : DSQL_SUCCESS;
  }
  const i32 rc = dpi_fill_lob_data(stmt, ext, info, g.row, g.col, g.ctype, type, g.fmt, rf, len, g.buf, g.buf_len,
                                   &full, &full, &consumed, &copied);
  if (rc == 100) {
    set_done(g.offset);
    return DSQL_NO_DATA;
  }
  if (rc < 0) return DSQL_ERROR;
  const bool finished = info->last_piece == 1 && info->data_len == 0;
  if (finished) {
    lengths(g, full, copied);
    set_done(g.offset);
  } else {
    const i64 left = info->total_len - *g.offset;
    lengths(g, type->type == DPI_DT_CLOB && g.ctype == DSQL_C_WCHAR ? left * 2 : left, copied);
    *g.offset += consumed;
  }
  return rc == 1 ? DSQL_SUCCESS_WITH_INFO : DSQL_SUCCESS;
}

// A value of an encrypted column in its plain form (dpi_fenc_decrypt, on
// every call: a value read in pieces is decrypted again for each), handed
// to read(plain, n).
template <typename F>
DPIRETURN with_plain(get_req& g, const dpi_desc_common* rec, const u8* v, u32 len, F read) {
  auto* plain = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, DPI_FENC_VALUE_MAX, __FILE__, __LINE__));
  if (plain == nullptr)
    return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_OUT_OF_MEMORY, g.col, g.row + 1);
  i32 n = 0;
  const i32 rc = dpi_fenc_decrypt(g.stmt, v, len, rec->fenc_info, plain, &n);
  const DPIRETURN out = rc == DPI_SUCCESS ? read(plain, static_cast<u32>(n))
                                          : dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, rc, g.col, g.row + 1);
  di_free(&dpi_mem_mgmt, plain);
  return out;
}

// An encrypted column's out-of-row value: its ciphertext read whole (on
// every call, as an encrypted value is decrypted on every call),
// decrypted and read as an in-row value is.
DPIRETURN encrypted_outrow(get_req& g, const dpi_dtype* type, const u8* rf, u32 len, const dpi_desc_common* enc) {
  if (g.buf == nullptr)
    return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_INVALID_DATA_BUF, g.col, g.row + 1);
  auto* cipher = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, DPI_FENC_VALUE_MAX, __FILE__, __LINE__));
  if (cipher == nullptr)
    return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_OUT_OF_MEMORY, g.col, g.row + 1);
  const i32 svr = g.stmt->cursor_svr == 1 ? 1 : 0;
  u32 n = 0;
  const DPIRETURN out =
      dpi_lob_read_whole(g.stmt, g.stmt->con->svr[svr].lob_ids_flag, rf, len, g.row, g.col, cipher,
                         DPI_FENC_VALUE_MAX, &n) != 0
          ? DSQL_ERROR
          : with_plain(g, enc, cipher, n, [&](const u8* p, u32 pn) { return from_bytes(g, type, p, pn); });
  di_free(&dpi_mem_mgmt, cipher);
  return out;
}

// A LOB column's row form: a locator handle, or the in-row bytes (of an
// encrypted column, `enc`, decrypted).
DPIRETURN lob_value(get_req& g, const dpi_dtype* type, const u8* rf, u32 len, const dpi_desc_common* enc = nullptr) {
  dpi_stmt* stmt = g.stmt;
  if (g.ctype == DSQL_C_LOB_HANDLE) {
    if (g.buf == nullptr) {
      lengths(g, 8, 0);
      return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_WARN_STR_TRUNCATE, g.col, g.row + 1);
    }
    const i32 rc = dpi_fill_loblctr_info(stmt->con, g.buf, g.rec, rf, len, stmt->cursor_svr, stmt->values_seen);
    if (rc < 0) return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_INVALID_DATA_BUF, g.col, g.row + 1);
    if (enc != nullptr) {
      const i32 svr = stmt->cursor_svr == 1 ? 1 : 0;
      const i32 dec = dpi_fenc_locator_plain(stmt, g.buf, enc, stmt->con->svr[svr].lob_ids_flag, rf, len, g.row, g.col);
      if (dec < 0) return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, dec, g.col, g.row + 1);
    }
    lengths(g, 8, 8);
    set_done(g.offset);
    return DSQL_SUCCESS;
  }
  if (len == 0) return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG, g.col, g.row + 1);
  if (dpi_lob_rf_kind(rf) != DPI_LOB_KIND_INROW) return enc != nullptr ? encrypted_outrow(g, type, rf, len, enc)
                                                                         : lob_outrow(g, type, rf, len);
  const i32 svr = stmt->cursor_svr == 1 ? 1 : 0;
  const u32 off = dpi_lob_inrow_data_off(stmt->con, stmt->con->svr[svr].lob_ids_flag);
  if (len < off) return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG, g.col, g.row + 1);
  u32 n = 0;
  if (!dpi_rd_at(rf, len, DPI_LOB_RF_LEN, &n) || n > len - off || n > DPI_LOB_DATA_MAX)
    return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG, g.col, g.row + 1);
  if (enc != nullptr)
    return with_plain(g, enc, rf + off, n, [&](const u8* p, u32 pn) { return from_bytes(g, type, p, pn); });
  return from_bytes(g, type, rf + off, n);
}

DPIRETURN value(get_req& g, const dpi_dtype* type, const u8* v, u32 len) {
  if (len == DPI_FLD_NULL) return null_value(g);
  if (dpi_dtype_is_lob(type->type)) return lob_value(g, type, v, len);
  if (g.ctype == DSQL_C_LOB_HANDLE)
    return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_INVALID_CTYPE, g.col, g.row + 1);
  return from_bytes(g, type, v, len);
}

// A column's or output parameter's value; an encrypted column's value is
// decrypted first.
DPIRETURN value(get_req& g, const dpi_desc_common* c, const u8* v, u32 len) {
  if (!dpi_fenc_col_on(g.stmt->con, c) || len == DPI_FLD_NULL) return value(g, &c->dtype, v, len);
  if (dpi_dtype_is_lob(c->dtype.type)) return lob_value(g, &c->dtype, v, len, c);
  return with_plain(g, c, v, len, [&](const u8* p, u32 n) { return value(g, &c->dtype, p, n); });
}

DPIRETURN from_rowbuf(get_req& g) {
  dpi_rec_run run;
  const i32 rc = dpi_get_rec_arr_from_rowbuf(g.stmt, g.row, &run);
  if (rc != 0 && rc != 1)
    return rc == 100 ? dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_CURSOR_STATUS, g.col, g.row + 1)
                     : DSQL_ERROR;
  if (g.col == 0) {
    u8 rid[12];
    dpi_get_rowid(g.stmt->con, run.recs[0], rid);
    return bookmark(g, rid);
  }
  dpi_ird_rec* r = dpi_ird(&g.stmt->ird, g.col);
  g.run = &run;
  g.lob = &r->c.lob_info;
  g.rec = &r->c;
  const DPIRETURN ret = value(g, &r->c, run.recs[0] + run.offs[0][g.col - 1], run.lens[0][g.col - 1]);
  g.run = nullptr;
  return ret;
}

// Fixed-size batch cells: the array converter over the one row.
DPIRETURN batch_fixed(get_req& g, const dpi_ird_rec* r, bdta3_col* col, u32 at) {
  dpi_stmt* stmt = g.stmt;
  dpi_con* con = stmt->con;
  if (g.buf == nullptr) {
    const i64 size = dpi_get_d2c_val_len(g.ctype, r->c.dtype.type, 0);
    if (size != -1) {
      lengths(g, size, 0);
      return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_WARN_STR_TRUNCATE, g.col, g.row + 1);
    }
  }
  // As the conversion of one value answers it on the row-buffer form.
  if (g.buf_len < 0)
    return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_INVALID_STR_LEN, g.col, g.row + 1);
  u8 flag = 0;
  dpi_row_err_info err;
  dpi_init_err_info_simple(&err, &stmt->diag, &flag, 1, con->cnvt.lang, con->cnvt.local_code);
  err.row_base = g.row;
  dpi_init_err_info_phase3(&err, g.col);
  const i16 ctype = g.ctype == DSQL_C_WCHAR || g.ctype == DSQL_C_CHAR ? static_cast<i16>(DSQL_C_NCHAR) : g.ctype;
  i64 ind = 0, copied = 0;
  i64* both = g.ind != nullptr ? &ind : nullptr;  // one pointer serves indicator and length
  // The buffer is one element: a fixed-size type's own size whatever
  // length came with it.
  dpi_fill_info fill;
  dpi_set_fill_info(&fill, g.buf, dpi_ctype_elem_len(ctype, g.buf_len), both, both, &copied);
  dpi_cnvt_ctx ctx;
  dpi_val_ctx_init(&ctx, con, nullptr, stmt->cursor_svr, g.ctype == DSQL_C_WCHAR);
  dpi_set_dynamic_zone_info(&ctx, con, nullptr);
  const i32 rc = dpi_dtype2ctype_ex(&r->c.dtype, col, at, 1, static_cast<dpi_ctype>(ctype), &ctx, nullptr, nullptr,
                                    &fill, &err);
  dpi_release_dynamic_zone_info(&ctx, con);
  if (rc < 0) return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, rc, g.col, g.row + 1);
  if (flag != 0) return DSQL_ERROR;
  lengths(g, ind, copied);
  set_done(g.offset);
  return err.n_warn > 0 ? DSQL_SUCCESS_WITH_INFO : DSQL_SUCCESS;
}

// The most trailing blanks a value of a character column can have: its
// declared length (in bytes or in characters, each blank being one of
// either); the longest character column there is when no length was
// declared or a larger one.
constexpr i32 CHAR_LEN_MAX = 32767;
u32 blank_limit(const dpi_dtype& type) {
  const i32 n = type.prec > type.char_len ? type.prec : type.char_len;
  return static_cast<u32>(n <= 0 || n > CHAR_LEN_MAX ? CHAR_LEN_MAX : n);
}

DPIRETURN from_batch(get_req& g) {
  i64 avail = 0, index = 0;
  const i32 rc = dpi_get_rs_bdta_by_row_pos(g.stmt, g.row, 1, &avail, &index);
  if (rc != 0 && rc != 1)
    return rc == 100 ? dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_CURSOR_STATUS, g.col, g.row + 1)
                     : DSQL_ERROR;
  if (g.col == 0) {
    u8 rid[12];
    dpi_bdta_rowid_bin(g.stmt->cursor, static_cast<u32>(index), rid);
    return bookmark(g, rid);
  }
  dpi_ird_rec* r = dpi_ird(&g.stmt->ird, g.col);
  g.lob = &r->c.lob_info;
  g.rec = &r->c;
  bdta3_col* col = &g.stmt->cursor->bd.batch->cols[g.col - 1];
  const u32 at = col->selector != nullptr ? col->selector[index] : static_cast<u32>(index);
  if (!(col->all_present != 0 || col->data->null_flags == nullptr || col->data->null_flags[at] != 0))
    return null_value(g);
  const u32 t = r->c.dtype.type;
  // An encrypted column's cells hold its ciphertexts, whatever its type.
  const bool bytes = dpi_dtype_is_lob(t) || t <= 2 || t == 17 || t == 18 || dpi_fenc_col_on(g.stmt->con, &r->c);
  if (!bytes) return batch_fixed(g, r, col, static_cast<u32>(index));
  const bdta3_str_cell* cell = static_cast<const bdta3_str_cell*>(col->data->values) + at;
  if (cell->n_blank == 0) return value(g, &r->c, cell->data, cell->len);
  // The trailing blanks belong to the value.  Their count comes from the
  // server and sizes the joined copy: only a character column has them,
  // never more than its declared length, so a count past that is a broken
  // reply rather than an allocation.
  if (!dpi_dtype_is_char(t) || cell->n_blank > blank_limit(r->c.dtype))
    return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG, g.col, g.row + 1);
  const u64 n = static_cast<u64>(cell->len) + cell->n_blank;
  auto* joined = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, n, __FILE__, __LINE__));
  if (joined == nullptr)
    return dpi_fail_or_warn(&g.stmt->diag, &g.stmt->con->cnvt, DPI_ERR_OUT_OF_MEMORY, g.col, g.row + 1);
  if (cell->len != 0) std::memcpy(joined, cell->data, cell->len);
  std::memset(joined + cell->len, ' ', cell->n_blank);
  const DPIRETURN out = value(g, &r->c, joined, static_cast<u32>(n));
  di_free(&dpi_mem_mgmt, joined);
  return out;
}

}  // namespace

DPIRETURN dpi_get_data_piece(dpi_stmt* stmt, const dpi_getdata_req* q, const dpi_dtype* type, const u8* v, u32 len,
                             bool is_null) {
  get_req g{stmt, q->index, q->ctype, q->buf, q->buf == nullptr ? 0 : q->buf_len, q->ind, q->copied, q->row,
            q->offset, q->fmt, nullptr, q->lob, q->rec};
  const u32 n = is_null ? DPI_FLD_NULL : len;
  if (q->rec != nullptr && dpi_fenc_col_on(stmt->con, q->rec)) return value(g, q->rec, v, n);
  return value(g, type, v, n);
}

DPIRETURN dpi_get_data_inner(dpi_stmt* stmt, u16 col, i16 ctype, void* buf, i64 buf_len, i64* ind, i64* copied,
                             bool utf16) {
  if (!dpi_stmt_usable(stmt)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_NONE) != 0) return DSQL_ERROR;
  if (utf16 && ctype == DSQL_C_NCHAR) ctype = DSQL_C_WCHAR;
  return dpi_deal_col_get(stmt, col, ctype, buf, buf_len, ind, copied);
}

DPIRETURN dpi_deal_col_get(dpi_stmt* stmt, u16 col, i16 ctype, void* buf, i64 buf_len, i64* ind, i64* copied) {
  dpi_cursor* cur = stmt->cursor;
  auto plain = [&](i32 code) {
    dpi_stmt_diag(stmt, code, -1, -1);
    return DSQL_ERROR;
  };
  if (cur == nullptr || stmt->cursor_open == 0) return plain(DPI_ERR_FUNC_SEQUENCE);
  const i64 row = dpi_get_cursor_pos(cur);
  if (row < 0) return plain(DPI_ERR_CURSOR_STATUS);
  if (col > stmt->ird.count || (col == 0 && stmt->use_bookmarks == 0)) return plain(DPI_ERR_INVALID_COL_INDEX);
  if (stmt->cursor_type == 0 && stmt->cur_ard->array_size > 1) return plain(DPI_ERR_CURSOR_POSITION);
  i64* offset = col == 0 ? &stmt->ird.bookmark.getdata_offset : &dpi_ird(&stmt->ird, col)->getdata_offset;
  if (is_done(*offset)) return DSQL_NO_DATA;
  get_req g{stmt, col, ctype, buf, buf == nullptr ? 0 : buf_len, ind, copied, row, offset};
  return cur->form == DPI_FORM_ROWS ? from_rowbuf(g) : from_batch(g);
}
