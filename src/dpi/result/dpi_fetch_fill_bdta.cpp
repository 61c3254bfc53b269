// The batch form of the fetch fill: the rows of the decoded batch that
// holds the window, each bound column converted by the array converter
// in one call per run of rows when the application binds column-wise
// (indicator and length arrays of 8-byte elements), else one call per row.
// A row a column failed is skipped by the columns after it.
#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/result/dpi_fetch_fill.h"
#include "dpi/result/dpi_fill_outlen.h"
#include "dpi/result/dpi_row_err.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/result/dpi_rs_rows.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/result/dpi_val_cnvt.h"
#include "dpi/conv/d2cex.h"
#include "dpi/conv/conv_ctx.h"
#include "qz/batch.h"
#include "qz/mem.h"

namespace {

// The value of row i of the run in a column of string cells: *v and *len
// (DPI_FLD_NULL for NULL; a cell's trailing blanks, kept as a count, are
// joined to its bytes in *joined, freed by the caller).  70000, -70017 or
// -70101.
i32 cell_of(const dpi_bdta_run& r, const bdta3_col* col, u32 i, const u8** v, u32* len, u8** joined) {
  *joined = nullptr;
  *v = nullptr;
  *len = DPI_FLD_NULL;
  const u32 at = col->selector != nullptr ? col->selector[r.first + i] : r.first + i;
  if (at >= col->data->capacity) return DPI_ERR_INVALID_COMM_MSG;
  if (col->all_present == 0 && col->data->null_flags != nullptr && col->data->null_flags[at] == 0) return DPI_SUCCESS;
  const bdta3_str_cell* cell = static_cast<const bdta3_str_cell*>(col->data->values) + at;
  *v = cell->data;
  *len = cell->len;
  if (cell->n_blank != 0) {  // the trailing blanks are the value's own bytes
    u8* all = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, static_cast<u64>(cell->len) + cell->n_blank, __FILE__, __LINE__));
    if (all == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    if (cell->len != 0) std::memcpy(all, cell->data, cell->len);
    std::memset(all + cell->len, ' ', cell->n_blank);
    *joined = all;
    *v = all;
    *len = cell->len + cell->n_blank;
  }
  return DPI_SUCCESS;
}

// Such cells are strings whatever the column's type; a column of another
// storage class cannot hold them.
bool string_cells(const dpi_bdta_run& r, const bdta3_col* col) {
  return col->data->cls == &g_coldata_funs[2] && static_cast<u64>(r.first) + r.n <= col->data->capacity;
}

// Records the result of row i: failed rows are skipped by the columns
// after this one.
void row_result(dpi_bdta_run& r, u32 i, i32 rc) {
  if (rc == DPI_FILL_FAILED_ALONE) {
    r.alone[i] = 1;  // the row failed; the columns after this one still fill it
    return;
  }
  if (rc < 0) r.flags[i] = 1;
  if (r.status != nullptr) r.status[i] = rc < 0 ? DSQL_ROW_ERROR : (rc > 0 ? DSQL_ROW_SUCCESS_WITH_INFO : r.status[i]);
}

// Walks the rows of the run not yet failed, each value through fill(i, v,
// len): 70000, or -70017 / -70101 for the whole call.
template <typename F>
i32 each_value(dpi_bdta_run& r, const bdta3_col* col, F fill) {
  if (!string_cells(r, col)) return DPI_ERR_INVALID_COMM_MSG;
  for (u32 i = 0; i < r.n; ++i) {
    if (r.flags[i] != 0) continue;
    const u8* v;
    u32 len;
    u8* joined;
    const i32 rc = cell_of(r, col, i, &v, &len, &joined);
    if (rc != DPI_SUCCESS) return rc;
    row_result(r, i, fill(i, v, len));
    di_free(&dpi_mem_mgmt, joined);
  }
  return DPI_SUCCESS;
}

// Value by value as the row-buffer fill does: a LOB column (its cells hold
// the LOB row forms, or locators for a LOB handle binding), a LOB handle
// binding on a column that is not a LOB (refused), or an encrypted column
// (its cells hold the ciphertexts, decrypted first).
i32 one_by_one(dpi_bdta_run& r, const dpi_fill_col& c, const bdta3_col* col, u8** plain) {
  return each_value(r, col, [&](u32 i, const u8* v, u32 len) {
    return dpi_fill_one_value(r.stmt, c, v, len, r.app_row + i, r.done + i, plain);
  });
}

i32 value_column(dpi_bdta_run& r, const dpi_fill_col& c, const bdta3_col* col) {
  return one_by_one(r, c, col, &r.plain);
}

}  // namespace

i32 dpi_fill_ard_for_dlob(dpi_bdta_run& r, const dpi_fill_col& c, const bdta3_col* col) {
  return one_by_one(r, c, col, nullptr);
}

i32 dpi_dtype2cyte_clob_from_dlob(dpi_bdta_run& r, const dpi_fill_col& c, const bdta3_col* col) {
  return one_by_one(r, c, col, nullptr);
}

namespace {

// One column over the run: 70000 or a negative code for the whole call.
i32 fill_column(dpi_bdta_run& r, const dpi_fill_col& c, dpi_cnvt_ctx* ctx) {
  dpi_con* con = r.stmt->con;
  dpi_row_err_info err;
  dpi_init_err_info_simple(&err, &r.stmt->diag, r.flags, r.n, con->cnvt.lang, con->cnvt.local_code);
  dpi_init_err_info_phase3(&err, c.n);
  bdta3_col* col = &r.batch->cols[c.n - 1];
  const bool encrypted = c.r->c.fenc_flag != 0 && con->col_enc_mode != 0;
  if (dpi_dtype_is_lob(c.r->c.dtype.type))
    return c.a->ctype == DSQL_C_LOB_HANDLE ? dpi_dtype2cyte_clob_from_dlob(r, c, col) : dpi_fill_ard_for_dlob(r, c, col);
  if (c.a->ctype == DSQL_C_LOB_HANDLE || encrypted) return value_column(r, c, col);
  const bool col_wise = r.ard->bind_type == 0 && r.ard->ind_bind_type == 0;
  const u32 step = col_wise ? r.n : 1;
  for (u32 i = 0; i < r.n; i += step) {
    dpi_row_ad ad;
    dpi_row_ad_of(c.a, r.ard, static_cast<u64>(r.app_row + i), &ad);
    dpi_fill_info fill;
    dpi_set_fill_info(&fill, ad.data, r.ard->bind_type != 0 ? r.ard->bind_type : dpi_ad_rec_elem_len(c.a), ad.ind, ad.len,
                      ad.len2);
    err.row_base = r.done + i;
    err.row_flags = r.flags + i;
    err.row_flags_cap = step;
    err.status = r.status != nullptr ? r.status + i : nullptr;
    if (ad.data == nullptr) {
      // No data buffer: lengths only, by the column's type code.
      if (ad.ind == nullptr && ad.len == nullptr && ad.len2 == nullptr) continue;
      const i32 rc = dpi_fill_outlen_from_col_ex(static_cast<i32>(c.r->c.dtype.type), col, r.first + i, step, &fill,
                                                 &err);
      if (rc < 0) return rc;
      continue;
    }
    const i32 rc = dpi_dtype2ctype_ex(&c.r->c.dtype, col, r.first + i, step, static_cast<dpi_ctype>(c.a->ctype), ctx,
                                      nullptr, nullptr, &fill, &err);
    if (rc < 0) return rc;
  }
  return DPI_SUCCESS;
}

}  // namespace

i32 dpi_fill_ard_from_bdta(dpi_stmt* stmt, dpi_fetch_range* rg, i64 app_row, const dpi_fill_col* cols, u32 n) {
  dpi_con* con = stmt->con;
  i64 errors = 0, infos = 0;
  dpi_row_err_info chunk;
  dpi_init_err_info_phase1(&chunk, &stmt->diag, con->cnvt.lang, con->cnvt.local_code);
  i32 result = 0;
  u8* alone = nullptr;
  u32 alone_cap = 0;
  u8* plain = nullptr;
  while (rg->done < rg->wanted) {
    i64 avail = 0, index = 0;
    const i32 rc = dpi_get_rs_bdta_by_row_pos(stmt, rg->start + rg->done, rg->wanted - rg->done, &avail, &index);
    if (rc == 100) break;
    if (rc != 0 && rc != 1) {
      result = -1;
      break;
    }
    const i64 left = rg->wanted - rg->done;
    const u32 k = static_cast<u32>(avail < left ? avail : left);
    if (k == 0) break;
    if (dpi_init_err_info_phase2(&chunk, &stmt->ird, rg->done, app_row + rg->done, k) < 0) {
      result = -1;
      break;
    }
    u8* flags = chunk.row_flags;
    i16* st = chunk.status;
    if (k > alone_cap) {
      di_free(&dpi_mem_mgmt, alone);
      alone = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, k, __FILE__, __LINE__));
      alone_cap = alone != nullptr ? k : 0;
      if (alone == nullptr) {
        dpi_stmt_diag(stmt, DPI_ERR_OUT_OF_MEMORY, -1, -1);
        result = -1;
        break;
      }
    }
    std::memset(alone, 0, k);
    dpi_bdta_run r{stmt, stmt->cur_ard, stmt->cursor->bd.batch, static_cast<u32>(index), k, rg->done,
              app_row + rg->done, flags, st, alone, plain};
    const u32 warns_before = stmt->diag.count;
    i32 crc = DPI_SUCCESS;
    for (u32 c = 0; c < n && crc >= 0; ++c) {
      if (std::memchr(flags, 0, k) == nullptr) break;  // every row of the run failed
      dpi_cnvt_ctx ctx;
      dpi_val_ctx_init(&ctx, con, cols[c].a, stmt->cursor_svr, false);
      dpi_set_dynamic_zone_info(&ctx, con, cols[c].a);
      crc = fill_column(r, cols[c], &ctx);
      dpi_release_dynamic_zone_info(&ctx, con);
    }
    plain = r.plain;
    if (crc < 0) {
      dpi_stmt_diag(stmt, crc, -1, -1);
      result = -1;
      break;
    }
    if (stmt->cur_ard->bookmark.bound != 0) {
      const i64 off = stmt->cur_ard->bind_offset != nullptr ? *stmt->cur_ard->bind_offset : 0;
      dpi_fill_bookmark_by_col(stmt, static_cast<u32>(index), k, app_row + rg->done, off, rg->done, flags);
    }
    for (u32 i = 0; i < k; ++i) {
      if (alone[i] != 0 && st != nullptr) st[i] = DSQL_ROW_ERROR;
      errors += (flags[i] | alone[i]) != 0 ? 1 : 0;
    }
    if (stmt->diag.count > warns_before) infos += 1;
    rg->done += k;
  }
  dpi_err_info_free(&chunk);
  di_free(&dpi_mem_mgmt, alone);
  if (plain != nullptr) di_free(&dpi_mem_mgmt, plain);
  if (result < 0) return -1;
  if (rg->done == 0) return 100;
  if (errors > 0 && stmt->cur_ard->array_size <= 1) return -1;
  return errors + infos > 0 ? 1 : 0;
}
