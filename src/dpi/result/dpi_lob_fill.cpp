// Out-of-row LOB values into application buffers: GET_DATA pieces of
// 31,616 bytes converted one after the other into the buffer; the bytes of
// the last piece that did not fit stay in the column's LOB information
// (its data area) and are converted first on the next call.  A piece that
// the value goes on after leaves a last character that converts together
// with what follows (a Big5 pair's letter) to the next piece.
#include "dpi/result/dpi_lob_fill.h"

#include <cstdint>
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/conv/dpi_ad_rec.h"
#include "dpi/core/dpi_cnvt.h"
#include "dpi/result/dpi_cursor.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/result/dpi_val_cnvt.h"
#include "dpi/wire/dpi_types.h"
#include "qz/conv.h"
#include "qz/dpicodes.h"
#include "qz/mem.h"

namespace {

constexpr u32 PIECE_WANT = 31616;

}  // namespace

i32 dpi_fill_lob_data_to_obj(dpi_stmt* stmt, dpi_lob_info* info, i64 row, i32 col, i16 ctype, const dpi_dtype* type,
                             const dpi_ad_rec* rec, void* buf, i64 buf_len) {
  dpi_con* con = stmt->con;
  const i64 drow = row < 0 ? -1 : row + 1;
  auto diag = [&](i32 code) {
    dpi_stmt_diag(stmt, code, col, drow);
    return code < 0 ? -1 : 1;
  };
  // The whole value at once: the staging area holds a value up to its
  // size, a longer one takes a heap area of the announced length.
  const u64 cap = info->total_len > static_cast<i64>(DPI_LOB_DATA_MAX) ? static_cast<u64>(info->total_len)
                                                                       : DPI_LOB_DATA_MAX;
  if (cap > UINT32_MAX) return diag(DPI_ERR_OUT_OF_MEMORY);  // beyond what one conversion takes
  u8* area = info->data;
  if (cap > DPI_LOB_DATA_MAX) {
    area = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, cap, __FILE__, __LINE__));
    if (area == nullptr) return diag(DPI_ERR_OUT_OF_MEMORY);
  }
  info->data_len = 0;
  u64 pos = 0;
  i32 out = 0;
  while (out == 0 && info->last_piece == 0) {
    const u64 room = cap - pos;
    // A value longer than announced, or a server that sends nothing
    // without ending the value, is a broken reply.
    if (room == 0) {
      out = diag(DPI_ERR_INVALID_COMM_MSG);
      break;
    }
    const u32 ask = room < PIECE_WANT ? static_cast<u32>(room) : PIECE_WANT;
    const u32 take = room < DPI_LOB_DATA_MAX ? static_cast<u32>(room) : DPI_LOB_DATA_MAX;
    u32 n = 0;
    if (lob_get_data(info, stmt, con, &stmt->diag, drow, col, 0, ask, area + pos, take, &n) != 0) out = -1;
    else if (n == 0 && info->last_piece == 0) out = diag(DPI_ERR_INVALID_COMM_MSG);
    pos += n;
  }
  if (out == 0) {
    i64 cp = 0, whole = 0;
    const i32 conv = dpi_val_d2c(con, rec, stmt->cursor_svr, type, area, static_cast<u32>(pos), ctype, buf, buf_len,
                                 &cp, &whole);
    if (conv != DPI_SUCCESS) out = diag(conv);
  }
  if (area != info->data) di_free(&dpi_mem_mgmt, area);
  return out;
}

i32 dpi_lob_read_whole(dpi_stmt* stmt, u8 lob_ext, const u8* rf, u32 rf_len, i64 row, i32 col, u8* dst, u32 cap,
                       u32* n) {
  dpi_con* con = stmt->con;
  const i64 drow = row < 0 ? -1 : row + 1;
  auto diag = [&](i32 code) {
    dpi_stmt_diag(stmt, code, col, drow);
    return -1;
  };
  auto* info = static_cast<dpi_lob_info*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_lob_info), __FILE__, __LINE__));
  if (info == nullptr) return diag(DPI_ERR_OUT_OF_MEMORY);
  dpi_init_lob_info(info);
  i32 out = dpi_read_outrow_lob_info(con, info, rf, rf_len, lob_ext);
  if (out < 0) out = diag(out);
  u32 pos = 0;
  while (out == 0 && info->last_piece == 0) {
    if (pos == cap) {
      out = diag(DPI_ERR_FAILED_TO_DO_FE_DECRYPTION);
      break;
    }
    const u32 room = cap - pos;
    u32 got = 0;
    if (lob_get_data(info, stmt, con, &stmt->diag, drow, col, 0, room < PIECE_WANT ? room : PIECE_WANT, dst + pos,
                     room, &got) != 0)
      out = -1;
    else if (got == 0 && info->last_piece == 0)
      out = diag(DPI_ERR_INVALID_COMM_MSG);
    pos += got;
  }
  di_free(&dpi_mem_mgmt, info);
  if (out == 0) *n = pos;
  return out;
}

i32 dpi_fill_lob_data(dpi_stmt* stmt, u8 ext, dpi_lob_info* info, i64 row, i32 col, i16 ctype, const dpi_dtype* type,
                      const dpi_ad_rec* rec, const u8* rf, u32 rf_len, void* buf, i64 buf_len, i64* ind, i64* len,
                      i64* consumed, i64* copied) {
  dpi_con* con = stmt->con;
  const i64 drow = row < 0 ? -1 : row + 1;
  auto diag = [&](i32 code) {
    dpi_stmt_diag(stmt, code, col, drow);
    return code < 0 ? -1 : 1;
  };
  *consumed = 0;
  if (info->valid == 0) {
    const i32 rc = dpi_read_outrow_lob_info(con, info, rf, rf_len, ext);
    if (rc < 0) return diag(rc);
    info->data_len = 0;
    info->last_piece = 0;
  }
  const bool clob = type->type == DPI_DT_CLOB;
  if (ctype == DSQL_C_DEFAULT) ctype = clob ? static_cast<i16>(DSQL_C_NCHAR) : static_cast<i16>(DSQL_C_BINARY);
  // The value's length as the application counts it: UTF-16 text of a
  // CLOB takes two bytes a unit.
  const i64 full = clob && ctype == DSQL_C_WCHAR ? info->total_len * 2 : info->total_len;
  if (buf == nullptr || buf_len <= 0) {
    dpi_set_ind_oct_len(full, 0, ind, len, copied);
    return diag(DPI_WARN_STR_TRUNCATE);
  }
  if (dpi_ctype_is_obj(static_cast<dpi_ctype>(ctype)) != 0) {
    const i32 rc = dpi_fill_lob_data_to_obj(stmt, info, row, col, ctype, type, rec, buf, buf_len);
    if (rc >= 0) dpi_set_ind_oct_len(8, 8, ind, len, copied);
    return rc;
  }
  if (info->total_len == 0) {
    info->data_len = 0;
    info->last_piece = 1;
    dpi_set_ind_oct_len(0, 0, ind, len, copied);
    return 0;
  }
  const i32 svr = stmt->cursor_svr;
  u8* dst = static_cast<u8*>(buf);
  i64 pos = 0, room = buf_len;
  // The terminator's room of NUL-terminated text: a buffer with only that
  // left is full.
  const i64 term = ctype == DSQL_C_NCHAR ? 1 : (ctype == DSQL_C_WCHAR ? 2 : 0);
  i32 last_conv = DPI_SUCCESS;
  // Converts the n bytes at the head of the data area into the buffer at
  // pos: the conversion's code.  The bytes it leaves stay there as the
  // pending bytes: the unconverted rest of a cut, and, while the value
  // goes on, a last character that the conversion takes together with
  // what follows (dpi_cnvt_chunk_end), ahead of which the next piece is
  // placed.
  auto convert = [&](u32 n) {
    const u8* src = info->data;
    const u32 k = clob && ctype != DSQL_C_WCHAR && info->last_piece == 0
                      ? static_cast<u32>(dpi_cnvt_chunk_end(con->cnvt.svr_code, con->cnvt.local_code, src, n))
                      : n;
    i64 cp = 0, whole = 0;
    i32 used = static_cast<i32>(k), rc = DPI_SUCCESS;
    if (k != 0) {
      rc = dpi_val_d2c(con, rec, svr, type, src, k, ctype, dst + pos, room, &cp, &whole, &used);
      if (rc < 0) return rc;
      if (rc == DPI_SUCCESS || used < 0 || static_cast<u32>(used) > k) used = static_cast<i32>(k);
    }
    *consumed += used;
    pos += cp;
    last_conv = rc;
    const u32 rest = n - static_cast<u32>(used);
    if (rest != 0 && used != 0) std::memmove(info->data, src + used, rest);
    info->data_len = static_cast<i32>(rest);
    if (rc == DPI_SUCCESS) room -= cp;
    return rc;
  };
  for (;;) {
    if (info->data_len > 0) {
      const i32 rc = convert(static_cast<u32>(info->data_len));
      if (rc < 0) return diag(rc);
      if (rc > DPI_SUCCESS) break;
      if (room <= term || info->last_piece != 0) break;
    } else if (info->last_piece == 1) {
      return 100;
    } else if (info->last_piece != 0) {
      break;
    }
    const u32 held = static_cast<u32>(info->data_len);  // kept for this piece
    u32 n = 0;
    if (lob_get_data(info, stmt, con, &stmt->diag, drow, col, clob ? 1 : 0, PIECE_WANT, info->data + held,
                     DPI_LOB_DATA_MAX - held, &n) != 0)
      return -1;
    // A server that sends nothing without ending the value would be asked
    // again for ever: a broken reply, as for the whole value at once.
    if (n == 0 && info->last_piece == 0) return diag(DPI_ERR_INVALID_COMM_MSG);
    const i32 rc = convert(held + n);
    if (rc < 0) return diag(rc);
    if (rc > DPI_SUCCESS) break;
    if (info->last_piece != 0 || room <= term) break;
  }
  if (info->last_piece == 1 && last_conv == DPI_SUCCESS && info->data_len == 0) {
    dpi_set_ind_oct_len(pos, pos, ind, len, copied);
    return 0;
  }
  dpi_set_ind_oct_len(full, pos, ind, len, copied);
  return diag(DPI_WARN_STR_TRUNCATE);
}

i32 dpi_fill_lob_data_to_obj_with_local_rs(dpi_stmt* stmt, const dpi_lob_rs_elmt* e, i64 row, i32 col, i16 ctype,
                                           const dpi_dtype* type, const dpi_ad_rec* rec, void* buf, i64 buf_len) {
  i64 cp = 0, whole = 0;
  const i32 rc = dpi_val_d2c(stmt->con, rec, stmt->cursor_svr, type, e->data, e->len, ctype, buf, buf_len, &cp, &whole);
  if (rc == DPI_SUCCESS) return 0;
  dpi_stmt_diag(stmt, rc, col, row < 0 ? -1 : row + 1);
  return rc < 0 ? -1 : 1;
}

i32 dpi_fill_lob_data_with_local_rs(dpi_stmt* stmt, u8 ext, dpi_lob_info* info, const dpi_lob_rs_elmt* e, i64 row,
                                    i32 col, i16 ctype, const dpi_dtype* type, const dpi_ad_rec* rec, const u8* rf,
                                    u32 rf_len, void* buf, i64 buf_len, i64* ind, i64* len, i64* copied) {
  const i64 drow = row < 0 ? -1 : row + 1;
  auto diag = [&](i32 code) {
    dpi_stmt_diag(stmt, code, col, drow);
    return code < 0 ? -1 : 1;
  };
  if (info->valid == 0) {
    const i32 rc = dpi_read_outrow_lob_info(stmt->con, info, rf, rf_len, ext);
    if (rc < 0) return diag(rc);
    info->data_len = static_cast<i32>(e->len);
  } else if (info->data_len == 0) {
    return 100;
  }
  info->total_len = e->len;
  info->last_piece = 1;
  // What the last call left is the element's tail.
  if (info->data_len < 0 || static_cast<u32>(info->data_len) > e->len) return diag(DPI_ERR_GENERAL);
  const u32 left = static_cast<u32>(info->data_len);
  const bool clob = type->type == DPI_DT_CLOB;
  if (ctype == DSQL_C_DEFAULT) ctype = clob ? static_cast<i16>(DSQL_C_NCHAR) : static_cast<i16>(DSQL_C_BINARY);
  if (buf == nullptr || buf_len <= 0) {
    dpi_set_ind_oct_len(clob && ctype == DSQL_C_WCHAR ? static_cast<i64>(left) * 2 : left, 0, ind, len, copied);
    return diag(DPI_WARN_STR_TRUNCATE);
  }
  if (dpi_ctype_is_obj(static_cast<dpi_ctype>(ctype)) != 0) {
    const i32 rc = dpi_fill_lob_data_to_obj_with_local_rs(stmt, e, row, col, ctype, type, rec, buf, buf_len);
    if (rc >= 0) {
      info->data_len = 0;
      dpi_set_ind_oct_len(8, 8, ind, len, copied);
    }
    return rc;
  }
  if (e->len == 0) {
    dpi_set_ind_oct_len(0, 0, ind, len, copied);
    return 0;
  }
  i64 cp = 0, whole = 0;
  i32 used = 0;
  const i32 rc = dpi_val_d2c(stmt->con, rec, stmt->cursor_svr, type, e->data + (e->len - left), left, ctype, buf,
                             buf_len, &cp, &whole, &used);
  if (rc < 0) return diag(rc);
  dpi_set_ind_oct_len(whole, cp, ind, len, copied);
  // A fixed-length C type takes the value at once; text and bytes go on
  // from what this call consumed.
  const bool fixed = dpi_ctype_is_fix_len(static_cast<dpi_ctype>(
                         ctype == DSQL_C_WCHAR || ctype == DSQL_C_CHAR ? static_cast<i16>(DSQL_C_NCHAR) : ctype)) != 0;
  const u32 took = used <= 0 ? 0 : (static_cast<u32>(used) < left ? static_cast<u32>(used) : left);
  info->data_len = fixed || rc == DPI_SUCCESS ? 0 : static_cast<i32>(left - took);
  return rc > DPI_SUCCESS ? diag(rc) : 0;
}
