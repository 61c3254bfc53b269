// The row-buffer form of the fetch fill: rows taken in runs from the
// cursor's row buffer, each bound column converted straight from the reply
// bytes (one conversion per column and row), LOB columns through their
// row form (in-row values converted from the LOB's own bytes, locator
// handles filled from the reference).  A failing column ends its row; the
// row's status tells, and the result code sums the rows up.
#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/con/dpi_con.h"
#include "dpi/result/dpi_fetch_fill.h"
#include "dpi/result/dpi_fill_outlen.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/result/dpi_lob_prefetch.h"
#include "dpi/result/dpi_lob_fill.h"
#include "dpi/result/dpi_lob_read.h"
#include "dpi/wire/msgbuf.h"
#include "dpi/result/dpi_fenc.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/result/dpi_rs_rows.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/result/dpi_val_cnvt.h"
#include "qz/mem.h"

namespace {

constexpr u32 LOCAL_COLS = 32;

using fill_col = dpi_fill_col;

struct fill_ctx {
  dpi_stmt* stmt;
  dpi_desc* ard;
  fill_col* cols;
  u32 n_cols;
  i32 svr;
  u8 lob_ext;
  const dpi_rec_run* run;  // the run the row being filled belongs to (LOB prefetch), or NULL
  i64 run_row;             // that row, 0-based in the result
  u8* plain;               // decrypted values of encrypted columns (made at first use), or NULL
};

// A column whose value failed alone (its decryption): the row fails, the
// other columns are still filled.
constexpr i32 COL_FAILED_ALONE = DPI_FILL_FAILED_ALONE;

// Result of one column or row: 0, 1 with information, -1 failed.
i32 col_diag(fill_ctx& f, i32 code, u32 col, i64 row) {
  dpi_stmt_diag(f.stmt, code, static_cast<i32>(col), row + 1);
  return code < 0 ? -1 : 1;
}

i32 fill_null(fill_ctx& f, const fill_col& c, const dpi_row_ad& ad, i64 row) {
  if (ad.ind == nullptr) return col_diag(f, DPI_ERR_INVALID_IND_PTR, c.n, row);
  if (c.a->ctype == DSQL_C_LOB_HANDLE) {
    if (!dpi_dtype_is_lob(c.r->c.dtype.type)) return col_diag(f, DPI_ERR_INVALID_CTYPE, c.n, row);
    if (ad.data != nullptr) {
      void* h = nullptr;
      std::memcpy(&h, ad.data, sizeof h);
      if (!dpi_lob_is_valid(h)) return col_diag(f, DPI_ERR_INVALID_DATA_BUF, c.n, row);
      dpi_lob_clear(static_cast<dpi_lob_locator*>(h));
    }
  }
  dpi_set_ind_oct_len(-1, 0, ad.ind, ad.len, ad.len2);
  return 0;
}

i32 convert(fill_ctx& f, const fill_col& c, const dpi_dtype* type, const u8* v, u32 len, const dpi_row_ad& ad,
            i64 row) {
  if (ad.data == nullptr) {
    if (c.a->buf_len != 0) return col_diag(f, DPI_ERR_INVALID_DATA_BUF, c.n, row);
    const i64 need = dpi_get_d2c_val_len(c.a->ctype, type->type, len);
    dpi_set_ind_oct_len(need != -1 ? need : static_cast<i64>(len), 0, ad.ind, ad.len, ad.len2);
    return 0;
  }
  i64 copied = 0, full = 0;
  const i32 rc = dpi_val_d2c(f.stmt->con, c.a, f.svr, type, v, len, c.a->ctype, ad.data, c.a->buf_len, &copied, &full);
  if (rc < 0) return col_diag(f, rc, c.n, row);
  dpi_set_ind_oct_len(full, copied, ad.ind, ad.len, ad.len2);
  return rc > DPI_SUCCESS ? col_diag(f, rc, c.n, row) : 0;
}

// An out-of-row value into the buffer from its first unit, taken from the
// cursor's LOB value cache or read from the server; the indicator gets the
// value's length in units.
i32 fill_outrow(fill_ctx& f, const fill_col& c, const u8* rf, u32 len, const dpi_row_ad& ad, i64 row) {
  if (ad.data == nullptr) {
    if (c.a->buf_len != 0) return col_diag(f, DPI_ERR_INVALID_DATA_BUF, c.n, row);
    // A length the form cannot carry is refused, never reported as -1 (NULL).
    const i32 rc = dpi_fill_outlen_from_dlob(f.stmt->con, rf, len, ad.ind, ad.len, ad.len2);
    return rc < 0 ? col_diag(f, rc, c.n, row) : 0;
  }
  const dpi_lob_rs_elmt* e = nullptr;
  if (f.run != nullptr && dpi_get_lob_rs_elmt(f.stmt, f.run_row, c.n, f.run, &e) < 0) return -1;
  dpi_lob_info* info = c.r->c.lob_info;
  if (info == nullptr) {
    info = static_cast<dpi_lob_info*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_lob_info), __FILE__, __LINE__));
    if (info == nullptr) return col_diag(f, DPI_ERR_OUT_OF_MEMORY, c.n, row);
    c.r->c.lob_info = info;
  }
  // Each value from its start: what a get-data call left pending belongs
  // to another row.
  dpi_init_lob_info(info);
  i64 consumed = 0;
  i32 rc;
  if (e != nullptr)
    rc = dpi_fill_lob_data_with_local_rs(f.stmt, f.lob_ext, info, e, row, static_cast<i32>(c.n), c.a->ctype,
                                         &c.r->c.dtype, c.a, rf, len, ad.data, c.a->buf_len, ad.ind, ad.len, ad.len2);
  else
    rc = dpi_fill_lob_data(f.stmt, f.lob_ext, info, row, static_cast<i32>(c.n), c.a->ctype, &c.r->c.dtype, c.a, rf,
                           len, ad.data, c.a->buf_len, ad.ind, ad.len, &consumed, ad.len2);
  // A freshly decoded value never answers 100: 0, 1 or -1.
  dpi_reset_lob_info(info);
  return rc;
}

// An encrypted column's value, *v and *len, replaced by its plain form
// (in f.plain): 0, or COL_FAILED_ALONE when it does not decrypt (its code
// recorded: the row fails, the other columns still fill) or the code of
// the whole call.  Other columns' values stay as they are.
i32 decrypted(fill_ctx& f, const fill_col& c, const u8** v, u32* len, i64 row) {
  if (!dpi_fenc_col_on(f.stmt->con, &c.r->c)) return 0;
  if (f.plain == nullptr) f.plain = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, DPI_FENC_VALUE_MAX, __FILE__, __LINE__));
  if (f.plain == nullptr) return col_diag(f, DPI_ERR_OUT_OF_MEMORY, c.n, row);
  i32 n = 0;
  const i32 rc = dpi_fenc_decrypt(f.stmt, *v, *len, c.r->c.fenc_info, f.plain, &n);
  if (rc != DPI_SUCCESS) {
    col_diag(f, rc, c.n, row);
    return COL_FAILED_ALONE;
  }
  *v = f.plain;
  *len = static_cast<u32>(n);
  return 0;
}

// An encrypted column's out-of-row value: its ciphertext read whole,
// decrypted and converted as an in-row value is.
i32 fill_encrypted_outrow(fill_ctx& f, const fill_col& c, const u8* rf, u32 len, const dpi_row_ad& ad, i64 row) {
  auto* cipher = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, DPI_FENC_VALUE_MAX, __FILE__, __LINE__));
  if (cipher == nullptr) return col_diag(f, DPI_ERR_OUT_OF_MEMORY, c.n, row);
  u32 n = 0;
  i32 rc = dpi_lob_read_whole(f.stmt, f.lob_ext, rf, len, row, static_cast<i32>(c.n), cipher, DPI_FENC_VALUE_MAX, &n);
  if (rc == 0) {
    const u8* v = cipher;
    rc = decrypted(f, c, &v, &n, row);
    if (rc == 0) rc = convert(f, c, &c.r->c.dtype, v, n, ad, row);
  }
  di_free(&dpi_mem_mgmt, cipher);
  return rc;
}

// A LOB column's row form: a locator handle, or the in-row bytes as a
// value of the LOB's own type (out-of-row values are read by get-data).
i32 fill_lob(fill_ctx& f, const fill_col& c, const u8* rf, u32 len, const dpi_row_ad& ad, i64 row) {
  if (c.a->ctype == DSQL_C_LOB_HANDLE) {
    if (ad.data != nullptr) {
      i32 rc = dpi_fill_loblctr_info(f.stmt->con, ad.data, &c.r->c, rf, len, f.svr, f.stmt->values_seen);
      if (rc == 0) rc = dpi_fenc_locator_plain(f.stmt, ad.data, &c.r->c, f.lob_ext, rf, len, row, static_cast<i32>(c.n));
      if (rc < 0) return col_diag(f, rc, c.n, row);
    }
    dpi_set_ind_oct_len(8, ad.data != nullptr ? 8 : 0, ad.ind, ad.len, ad.len2);
    return 0;
  }
  if (len == 0) return col_diag(f, DPI_ERR_INVALID_COMM_MSG, c.n, row);
  if (dpi_lob_rf_kind(rf) != DPI_LOB_KIND_INROW) {
    if (!dpi_fenc_col_on(f.stmt->con, &c.r->c)) return fill_outrow(f, c, rf, len, ad, row);
    return fill_encrypted_outrow(f, c, rf, len, ad, row);
  }
  const u32 off = dpi_lob_inrow_data_off(f.stmt->con, f.lob_ext);
  if (len < off) return col_diag(f, DPI_ERR_INVALID_COMM_MSG, c.n, row);
  u32 n = 0;
  if (!dpi_rd_at(rf, len, DPI_LOB_RF_LEN, &n) || n > len - off || n > DPI_LOB_DATA_MAX) return col_diag(f, DPI_ERR_INVALID_COMM_MSG, c.n, row);
  const u8* v = rf + off;
  if (const i32 rc = decrypted(f, c, &v, &n, row); rc != 0) return rc;
  return convert(f, c, &c.r->c.dtype, v, n, ad, row);
}

i32 fill_value(fill_ctx& f, const fill_col& c, const u8* rec, i32 off, u32 len, i64 app_row, i64 row) {
  dpi_row_ad ad;
  dpi_row_ad_of(c.a, f.ard, static_cast<u64>(app_row), &ad);
  if (len == DPI_FLD_NULL) return fill_null(f, c, ad, row);
  const u8* v = rec + off;
  if (c.a->ctype == DSQL_C_LOB_HANDLE && !dpi_dtype_is_lob(c.r->c.dtype.type))
    return col_diag(f, DPI_ERR_INVALID_CTYPE, c.n, row);
  if (dpi_dtype_is_lob(c.r->c.dtype.type)) return fill_lob(f, c, v, len, ad, row);
  if (const i32 rc = decrypted(f, c, &v, &len, row); rc != 0) return rc;
  return convert(f, c, &c.r->c.dtype, v, len, ad, row);
}

// The bookmark column: the record's ROWID.
i32 fill_bookmark(fill_ctx& f, const u8* rec, i64 app_row, i64 row) {
  dpi_row_ad ad;
  const i32 rc = dpi_get_bookmark_ad_info(f.stmt, app_row, &ad);
  if (rc == DPI_ERR_DESC_INDEX) return col_diag(f, rc, 0, row);
  if (rc != DPI_SUCCESS) {
    dpi_stmt_diag(f.stmt, rc, 0, app_row + 1);
    return -1;
  }
  if (ad.data != nullptr) dpi_fill_bookmark_with_qzrd_bin(f.stmt->con, rec, static_cast<u8*>(ad.data));
  dpi_set_ind_oct_len(12, ad.data != nullptr ? 12 : 0, ad.ind, ad.len, ad.len2);
  return 0;
}

i32 fill_row(fill_ctx& f, const dpi_rec_run& run, i64 i, i64 app_row, i64 row) {
  i32 worst = 0;
  for (u32 k = 0; k < f.n_cols; ++k) {
    const fill_col& c = f.cols[k];
    const u32 j = c.n - 1;
    const i32 rc = fill_value(f, c, run.recs[i], run.offs[i][j], run.lens[i][j], app_row, row);
    if (rc == COL_FAILED_ALONE) {
      worst = -1;
      continue;
    }
    if (rc < 0) return -1;
    if (rc > worst && worst >= 0) worst = rc;
  }
  if (f.ard->bookmark.bound != 0 && fill_bookmark(f, run.recs[i], app_row, row) < 0) return -1;
  return worst;
}

// Walks the window without bound columns: 0, or 100 when no row is there.
// The rows are looked up by the cursor's form, as the bound fill of that
// form looks them up.
i32 walk_rows(dpi_stmt* stmt, dpi_fetch_range* rg) {
  while (rg->done < rg->wanted) {
    i64 held = 0;
    const i32 rc = dpi_get_rows_held_at(stmt, rg->start + rg->done, rg->wanted - rg->done, &held);
    if (rc == 100) break;
    if (rc != 0 && rc != 1) return -1;
    if (held <= 0) break;
    rg->done += held;
  }
  return rg->done != 0 ? 0 : 100;
}

i32 fill_rows(fill_ctx& f, dpi_fetch_range* rg, i64 app_row) {
  dpi_stmt* stmt = f.stmt;
  const u16* status = stmt->ird.status_ptr;
  const bool stop_first = stmt->con->env_attr_88888 == 7 || stmt->con->env_attr_88888 == 8;
  i64 errors = 0, infos = 0;
  bool last_failed = false;
  while (rg->done < rg->wanted) {
    dpi_rec_run run;
    const i32 rc = dpi_get_rec_arr_from_rowbuf(stmt, rg->start + rg->done, &run);
    if (rc == 100) break;
    if (rc != 0 && rc != 1) return -1;
    for (i64 i = 0; i < run.rows && rg->done < rg->wanted; ++i) {
      const i64 r = app_row + rg->done;
      f.run = &run;
      f.run_row = run.first + i;
      const i32 row_rc = fill_row(f, run, i, r, rg->done);
      f.run = nullptr;
      last_failed = row_rc < 0;
      if (status != nullptr)
        const_cast<u16*>(status)[r] = row_rc < 0 ? DSQL_ROW_ERROR : (row_rc > 0 ? DSQL_ROW_SUCCESS_WITH_INFO : 0);
      if (row_rc < 0 && stop_first) return rg->done == 0 ? -1 : 1;
      errors += row_rc < 0;
      infos += row_rc > 0;
      ++rg->done;
    }
  }
  if (rg->done == 0) return last_failed ? -1 : 100;
  if (errors > 0 && stmt->cur_ard->array_size <= 1) return -1;
  return errors + infos > 0 ? 1 : 0;
}

}  // namespace

i32 dpi_get_bookmark_ad_info(dpi_stmt* stmt, i64 app_row, dpi_row_ad* out) {
  const dpi_desc* ard = stmt->cur_ard;
  const dpi_bookmark_rec& bm = ard->bookmark;
  // Bookmarks on (fixed or variable: both are the 12-byte ROWID here).
  if (stmt->use_bookmarks == DSQL_UB_OFF) return DPI_ERR_DESC_INDEX;
  if (bm.buf_len < 12) return DPI_ERR_INVALID_DATA_BUF;
  const i64 off = ard->bind_offset != nullptr ? *ard->bind_offset : 0;
  const i64 step = ard->bind_type != 0 ? ard->bind_type : bm.buf_len;
  const i64 lstep = ard->ind_bind_type != 0 ? ard->ind_bind_type : (ard->bind_type != 0 ? ard->bind_type : 8);
  auto at = [&](void* p, i64 s) { return p == nullptr ? nullptr : static_cast<u8*>(p) + off + app_row * s; };
  out->data = at(bm.data, step);
  out->ind = reinterpret_cast<i64*>(at(bm.ind, lstep));
  out->len = reinterpret_cast<i64*>(at(bm.len, lstep));
  out->len2 = reinterpret_cast<i64*>(at(bm.copied, lstep));
  return DPI_SUCCESS;
}

void dpi_fill_bookmark_with_qzrd_bin(const dpi_con* con, const u8* rec, u8* out) { dpi_get_rowid(con, rec, out); }

i32 dpi_fill_loblctr_info(dpi_con* con, void* slot, const dpi_desc_common* rec, const u8* rf, u32 len, i32 svr,
                          u64 seen) {
  void* h = nullptr;
  std::memcpy(&h, slot, sizeof h);
  if (!dpi_lob_is_valid(h)) return DPI_ERR_INVALID_DATA_BUF;
  auto* loc = static_cast<dpi_lob_locator*>(h);
  dpi_lob_clear(loc);
  if (len == 0) return DPI_ERR_INVALID_COMM_MSG;
  const u8 ext = con->svr[svr == 1 ? 1 : 0].lob_ids_flag;
  dpi_lob_info* info = &loc->info;
  // Writes through the locator name the value's table and column: without
  // them the server cannot find a value kept in its row.
  if (rec->lob_flag != 0) {
    info->tab_id = rec->lob_tab_id;
    info->col_id = rec->lob_col_id;
  }
  if (dpi_lob_rf_kind(rf) == DPI_LOB_KIND_INROW) {
    const i32 off = dpi_read_inrow_lob_info(con, info, rf, len, ext);
    if (off < 0) return off;
    if (info->total_len > DPI_LOB_DATA_MAX) {
      dpi_lob_clear(loc);
      return DPI_ERR_INVALID_COMM_MSG;
    }
    info->data_len = static_cast<i32>(info->total_len);
    if (info->data_len != 0) std::memcpy(info->data, rf + off, static_cast<size_t>(info->data_len));
  } else {
    const i32 rc = dpi_read_outrow_lob_info(con, info, rf, len, ext);
    if (rc < 0) return rc;
  }
  info->is_null = 0;
  loc->dtype = rec->dtype;
  loc->svr_sel = svr;
  loc->encrypted = dpi_fenc_col_on(con, rec) ? 1 : 0;
  loc->assigned = 1;
  dpi_lob_take_picture(loc, con, seen, nullptr);
  return 0;
}

i32 dpi_fenc_locator_plain(dpi_stmt* stmt, void* slot, const dpi_desc_common* rec, u8 lob_ext, const u8* rf, u32 len,
                           i64 row, i32 col) {
  if (!dpi_fenc_col_on(stmt->con, rec)) return DPI_SUCCESS;
  void* h = nullptr;
  std::memcpy(&h, slot, sizeof h);
  dpi_lob_info* info = &static_cast<dpi_lob_locator*>(h)->info;
  auto* plain = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, DPI_FENC_VALUE_MAX, __FILE__, __LINE__));
  if (plain == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  i32 rc = DPI_SUCCESS;
  // An out-of-row value's ciphertext is read whole into the in-row copy
  // (it is never longer than that room).
  if (info->kind != DPI_LOB_KIND_INROW) {
    u32 got = 0;
    rc = dpi_lob_read_whole(stmt, lob_ext, rf, len, row, col, info->data, sizeof info->data, &got) == 0
             ? DPI_SUCCESS
             : DPI_ERR_FAILED_TO_DO_FE_DECRYPTION;
    info->data_len = static_cast<i32>(got);
  }
  i32 n = 0;
  if (rc == DPI_SUCCESS)
    rc = dpi_fenc_decrypt(stmt, info->data, static_cast<u32>(info->data_len), rec->fenc_info, plain, &n);
  if (rc == DPI_SUCCESS && static_cast<u32>(n) > sizeof info->data) rc = DPI_ERR_FAILED_TO_DO_FE_DECRYPTION;
  if (rc == DPI_SUCCESS) {
    // The locator holds the plain value as a value kept in its row.
    std::memcpy(info->data, plain, static_cast<size_t>(n));
    info->kind = DPI_LOB_KIND_INROW;
    info->data_len = n;
    info->total_len = n;
    info->last_piece = 1;
  } else {
    dpi_lob_clear(static_cast<dpi_lob_locator*>(h));
  }
  explicit_bzero(plain, DPI_FENC_VALUE_MAX);
  di_free(&dpi_mem_mgmt, plain);
  return rc;
}

i32 dpi_fill_one_value(dpi_stmt* stmt, const dpi_fill_col& c, const u8* v, u32 len, i64 app_row, i64 row,
                       u8** plain) {
  const i32 svr = stmt->cursor_svr < 0 ? 0 : stmt->cursor_svr;
  fill_ctx f{stmt, stmt->cur_ard, nullptr, 0, stmt->cursor_svr, stmt->con->svr[svr == 1 ? 1 : 0].lob_ids_flag,
             nullptr, -1, plain != nullptr ? *plain : nullptr};
  const i32 rc = fill_value(f, c, v, 0, len, app_row, row);
  if (plain != nullptr)
    *plain = f.plain;
  else if (f.plain != nullptr)
    di_free(&dpi_mem_mgmt, f.plain);
  return rc;
}

i32 dpi_fill_ard_from_rowbuf(dpi_stmt* stmt, dpi_fetch_range* rg, i64 app_row, dpi_fill_col* cols, u32 n) {
  const i32 svr = stmt->cursor_svr < 0 ? 0 : stmt->cursor_svr;
  fill_ctx f{stmt, stmt->cur_ard, cols, n, stmt->cursor_svr, stmt->con->svr[svr == 1 ? 1 : 0].lob_ids_flag, nullptr,
             -1, nullptr};
  const i32 rc = fill_rows(f, rg, app_row);
  if (f.plain != nullptr) di_free(&dpi_mem_mgmt, f.plain);
  return rc;
}

i32 dpi_fill_ard(dpi_stmt* stmt, dpi_fetch_range* rg, i64 app_row) {
  rg->done = 0;
  dpi_desc* ard = stmt->cur_ard;
  const u32 n = stmt->ird.count < ard->count ? stmt->ird.count : ard->count;
  fill_col local[LOCAL_COLS];
  fill_col* cols = local;
  u32 k = 0;
  for (u32 i = 1; i <= n; ++i) {
    dpi_ad_rec* a = dpi_apd(ard, i);
    if (a->bound == 0) continue;
    if (k == LOCAL_COLS && cols == local) {
      cols = static_cast<fill_col*>(di_malloc(&dpi_mem_mgmt, sizeof(fill_col) * n, __FILE__, __LINE__));
      if (cols == nullptr) {
        dpi_stmt_diag(stmt, DPI_ERR_OUT_OF_MEMORY, -1, -1);
        return -1;
      }
      std::memcpy(cols, local, sizeof local);
    }
    cols[k++] = fill_col{i, a, dpi_ird(&stmt->ird, i)};
  }
  i32 rc;
  if (k == 0 && ard->bookmark.bound == 0) {
    rc = walk_rows(stmt, rg);
  } else if (stmt->cursor->form == DPI_FORM_BATCH) {
    rc = dpi_fill_ard_from_bdta(stmt, rg, app_row, cols, k);
  } else {
    rc = dpi_fill_ard_from_rowbuf(stmt, rg, app_row, cols, k);
  }
  if (cols != local) di_free(&dpi_mem_mgmt, cols);
  return rc;
}
