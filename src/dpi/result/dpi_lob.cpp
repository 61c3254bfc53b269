// LOB information records and locators: the fresh and reset states, the
// decoders of a LOB value's row form (bounded by the bytes the value
// occupies: a form that does not fit leaves the record unchanged and
// gives -70101), and the one-piece GET_DATA exchange the fetch code pulls
// LOB column data with.
#include "dpi/result/dpi_lob.h"

#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/result/dpi_getdata.h"
#include "dpi/result/dpi_lob_local.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/con/dpi_link.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "qz/mem.h"
#include "qz/xdec.h"

namespace {

u32 rowid_size(const dpi_con* con) { return con->proto_level < 9 ? 8u : DPI_ROWID_LEN; }

// Bytes of the row reference block from 21: table, column, ROWID and the
// 8 bytes after it.
u32 ref_block(const dpi_con* con) { return 4 + 2 + rowid_size(con) + 8; }

// Both decoders check that the form covers the reference block before they call this. Below
// protocol level 9 the 8-byte ROWID is converted with the connection's ROWID parameters, so
// info->rowid holds the 12-byte form at either level.
void read_ref(const dpi_con* con, dpi_lob_info* info, const u8* rf, u32 len) {
  info->tab_id = dpi_lob_rf_get<i32>(rf, len, DPI_LOB_RF_TAB);
  info->col_id = dpi_lob_rf_get<i16>(rf, len, DPI_LOB_RF_COL);
  if (con->proto_level >= 9) {
    qz_rd r = qz_rd_make(rf, len);
    if (!qz_rd_skip(&r, DPI_LOB_RF_ROWID) || !qz_rd_bytes(&r, info->rowid, DPI_ROWID_LEN))
      std::memset(info->rowid, 0, DPI_ROWID_LEN);
  } else {
    qzrd_bin_from_old_rowid(con->rowid_bits_epno, con->rowid_bits_real, con->rowid_max_hpno, con->rowid_max_epno,
                            dpi_lob_rf_get<i64>(rf, len, DPI_LOB_RF_ROWID), info->rowid);
  }
}

// Sets every field but resume_w3, the one value in which the two callers differ, so each must
// store it right after.
void fresh(dpi_lob_info* info) {
  info->is_null = 1;
  info->kind = DPI_LOB_KIND_INROW;
  // Only the first byte of the 32,768-byte buffer is cleared; data_len says how many bytes count,
  // and what lies past it may be left from an earlier value.
  info->data[0] = 0;
  info->data_len = 0;
  info->tab_id = -1;
  info->col_id = -1;
  info->lob_id = -1;
  std::memset(info->rowid, 0xFF, DPI_ROWID_LEN);  // the undefined ROWID
  info->total_len = 0;
  info->start_w1 = info->start_w2 = -1;
  info->start_w3 = -1;
  info->resume_w2 = -1;
  info->resume_w4 = 0;
  info->valid = 0;
  info->last_piece = 0;
}

}  // namespace

void dpi_init_lob_info(dpi_lob_info* info) {
  fresh(info);
  info->resume_w3 = -1;
}

void dpi_reset_lob_info(dpi_lob_info* info) {
  fresh(info);
  // In this i32 field 0xFFFF is 65,535, not the -1 of dpi_init_lob_info, and lob_get_data sends it
  // as it stands unless a decoder has replaced it.
  info->resume_w3 = 0xFFFF;
}

i32 dpi_lob_is_valid(const void* handle) { return hhead_magic_valid(handle, DPI_HNDL_LOB); }

void dpi_init_lob(dpi_con* con, dpi_lob_locator* loc) {
  // Must come first: it also zeroes the list links, seen and end_known, and would wipe anything
  // set earlier.
  std::memset(static_cast<void*>(loc), 0, sizeof(*loc));
  loc->con = con;
  loc->svr_sel = -1;
  dpi_init_lob_info(&loc->info);
  dpi_init_diag(&loc->diag, DPI_HNDL_LOB, loc);
  // The tag goes on last, since dpi_lob_is_valid accepts the handle from here on.
  hhead_set_magic(loc, DPI_HNDL_LOB);
}

void dpi_free_lob_locator_low(dpi_lob_locator* lob) {
  // The diagnostics are embedded in the locator, so they are released while its memory still
  // exists.
  dpi_deinit_diag(&lob->diag);
  hhead_bzero(lob);
  hhead_release(lob, DPI_HNDL_LOB);
}

// Keeps con, svr_sel, the diagnostics and the list links, so a caller that fills the locator again
// has to set svr_sel itself. The old bytes of end stay too, but count for nothing while end_known
// is 0.
void dpi_lob_clear(dpi_lob_locator* loc) {
  loc->assigned = 0;
  loc->encrypted = 0;
  loc->dtype = dpi_dtype{0, 0, 0, nullptr, 0};
  loc->len_known = 0;
  loc->resume_pos = 0;
  loc->seen = 0;
  loc->end_known = 0;
  dpi_init_lob_info(&loc->info);
}

// A relaxed load gives an untorn count but orders no other memory access.
u64 dpi_lob_epoch_now(const dpi_lob_locator* loc) { return __atomic_load_n(&loc->con->data_epoch, __ATOMIC_RELAXED); }

bool dpi_lob_sees_value(const dpi_lob_locator* loc) {
  // A count of 0 is no picture: a connection counts its login first.
  return loc->assigned != 0 && loc->seen != 0 && loc->seen == dpi_lob_epoch_now(loc);
}

void dpi_lob_take_picture(dpi_lob_locator* loc, const dpi_con* from, u64 seen, const dpi_lob_end* end) {
  // If a source with seen 7 were copied to a connection whose own count is also 7, the picture
  // would wrongly pass as current; storing 0 makes dpi_lob_sees_value refuse it.
  const bool own = from == loc->con;
  loc->seen = own ? seen : 0;
  loc->end_known = own && end != nullptr ? 1 : 0;
  if (loc->end_known != 0) loc->end = *end;
}

bool dpi_lob_known_end(const dpi_lob_locator* loc, dpi_lob_end* end) {
  // This applies to the in-row copy as well: once the epoch has moved on, its length is no longer
  // taken as the value's end.
  if (!dpi_lob_sees_value(loc)) return false;
  if (loc->info.kind != DPI_LOB_KIND_INROW) {
    if (loc->end_known != 0) *end = loc->end;
    return loc->end_known != 0;
  }
  // The copy is the whole value.
  const dpi_lob_info& i = loc->info;
  const u32 len = static_cast<u32>(i.data_len);
  // Outside CLOB a unit is a byte, so data_len is the length and no character can be cut. A CLOB's
  // end has to be worked out from its text in the server's code page.
  if (loc->dtype.type != DPI_DT_CLOB) {
    *end = dpi_lob_end{len, {}, 0};
    return true;
  }
  dpi_lob_text_end(i.data, len, loc->con->cnvt.svr_code, 0, end);
  return true;
}

u32 dpi_lob_inrow_data_off(const dpi_con* con, u8 ext) {
  if (ext == 0) return DPI_LOB_RF_DATA_PLAIN;
  // At protocol level 9 the block is 4 + 2 + 12 + 8 = 26 bytes, so the data starts at 21 + 26 =
  // 47; with an 8-byte ROWID it is 22, giving 43.
  return DPI_LOB_RF_TAB + ref_block(con);
}

// Fills in the header only: is_null, data and data_len are left to the caller, which finds
// total_len bytes of data at the returned offset.
i32 dpi_read_inrow_lob_info(const dpi_con* con, dpi_lob_info* info, const u8* rf, u32 len, u8 ext) {
  const u32 off = dpi_lob_inrow_data_off(con, ext);
  if (len < off) return DPI_ERR_INVALID_COMM_MSG;
  const u32 n = dpi_lob_rf_get<u32>(rf, len, DPI_LOB_RF_LEN);
  // The check before this one keeps len - off from wrapping, and subtracting avoids the overflow
  // that off + n could have. With len 50 and off 13, 37 bytes remain, so n = 40 is refused.
  if (len - off < n) return DPI_ERR_INVALID_COMM_MSG;
  info->kind = DPI_LOB_KIND_INROW;
  info->lob_id = dpi_lob_rf_get<i64>(rf, len, DPI_LOB_RF_ID);
  info->total_len = n;
  if (ext != 0) read_ref(con, info, rf, len);
  info->valid = 1;
  return static_cast<i32>(off);
}

i32 dpi_read_outrow_lob_info(const dpi_con* con, dpi_lob_info* info, const u8* rf, u32 len, u8 ext) {
  // An empty form reads as kind 0 here and is then refused by the length check, before the record
  // is touched.
  const u8 kind = dpi_lob_rf_get<u8>(rf, len, DPI_LOB_RF_KIND);
  // Kind 4 keeps its 64-bit length behind the ROWID, so the block must be present even without the
  // extension. Its table, column and ROWID are still taken only when ext is set; otherwise the
  // record keeps what it had.
  const bool has_ref = ext != 0 || kind == DPI_LOB_KIND_OUTROW64;
  const u32 need = has_ref ? DPI_LOB_RF_TAB + ref_block(con) : DPI_LOB_RF_TAB;
  if (len < need) return DPI_ERR_INVALID_COMM_MSG;
  info->kind = kind;
  info->lob_id = dpi_lob_rf_get<i64>(rf, len, DPI_LOB_RF_ID);
  // The length sits at 27 + 12 = 39, or at 27 + 8 = 35 with an old-form ROWID.
  if (kind == DPI_LOB_KIND_OUTROW64)
    info->total_len = dpi_lob_rf_get<i64>(rf, len, DPI_LOB_RF_ROWID + rowid_size(con));
  else
    info->total_len = static_cast<i64>(dpi_lob_rf_get<u32>(rf, len, DPI_LOB_RF_LEN));
  info->start_w1 = dpi_lob_rf_get<i16>(rf, len, DPI_LOB_RF_WORDS);
  info->start_w2 = dpi_lob_rf_get<i16>(rf, len, DPI_LOB_RF_WORDS + 2);
  info->start_w3 = dpi_lob_rf_get<i32>(rf, len, DPI_LOB_RF_WORDS + 4);
  if (ext != 0) read_ref(con, info, rf, len);
  // With the resume words equal to the start words, the first lob_get_data begins at the start of
  // the value.
  info->resume_w2 = info->start_w2;
  info->resume_w3 = info->start_w3;
  info->resume_w4 = 0;
  info->valid = 1;
  return 0;
}

i64 dpi_lob_rf_length(const dpi_con* con, const u8* rf, u32 len) {
  if (len < DPI_LOB_RF_WORDS) return -1;
  if (dpi_lob_rf_get<u8>(rf, len, DPI_LOB_RF_KIND) != DPI_LOB_KIND_OUTROW64)
    return static_cast<i64>(dpi_lob_rf_get<u32>(rf, len, DPI_LOB_RF_LEN));
  i64 v;
  // A kind 4 form can pass the 13-byte check above and still end before its 64-bit length, hence
  // the second way to -1.
  return dpi_rd_at(rf, len, DPI_LOB_RF_ROWID + rowid_size(con), &v) ? v : -1;
}

// Each call fetches one piece and stores where the next begins, so repeated calls walk through the
// value until last_piece is set. On failure *n is 0 and the record keeps its resume words.
i32 lob_get_data(dpi_lob_info* info, dpi_stmt* stmt, dpi_con* con, dpi_diag* diag, i64 row, i32 col, u8 kind,
                 u32 want, u8* dst, u32 cap, u32* n) {
  *n = 0;
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) {
    dpi_diag_add_rec(diag, DPI_ERR_OUT_OF_MEMORY, col, row, nullptr, con->cnvt.lang, con->cnvt.local_code);
    return -1;
  }
  dpi_lob_ref ref{};
  ref.kind = kind;
  ref.table_id = info->tab_id;
  ref.col_id = info->col_id;
  ref.lob_id = info->lob_id;
  ref.w1 = info->start_w1;
  ref.w2 = info->start_w2;
  ref.w3 = info->start_w3;
  ref.w4 = info->resume_w2;
  ref.w5 = info->resume_w3;
  ref.w6 = static_cast<i16>(info->resume_w4);
  dpi_req_get_data(buf, &ref, stmt, kind, static_cast<i32>(want));
  // The request goes to the server that holds the statement's cursor; without a statement or a
  // known server, the buffer's own selection stands.
  if (stmt != nullptr && stmt->cursor_svr >= 0) buf->svr_sel = stmt->cursor_svr;
  i32 rc = dpi_msg(con, buf);
  if (rc != DPI_SUCCESS) {
    dpi_release_con_msgbuf(con, buf);
    dpi_diag_add_rec(diag, rc, col, row, nullptr, con->cnvt.lang, con->cnvt.local_code);
    return -1;
  }
  i32 got = 0;
  rc = dpi_resp_get_data(diag, &ref, buf, dst, cap, &got, &con->cnvt);
  // The buffer goes back to the connection on success and failure alike, and is not used after
  // this.
  dpi_release_con_msgbuf(con, buf);
  // No record is added here, because dpi_resp_get_data was handed diag itself.
  if (rc != 0) return -1;
  info->last_piece = ref.end;
  info->resume_w2 = ref.w4;
  info->resume_w3 = ref.w5;
  // w6 is signed and resume_w4 unsigned; the casts here and in the request keep the same 16 bits,
  // so 65,535 goes out as -1 and comes back as 65,535.
  info->resume_w4 = static_cast<u16>(ref.w6);
  *n = static_cast<u32>(got);
  return 0;
}

void dpi_lob_diag_put(dpi_lob_locator* loc, i32 code, i32 col, i64 row, const char* text) {
  dpi_diag_clear(&loc->diag);
  dpi_diag_add_rec(&loc->diag, code, col, row, text, loc->con->cnvt.lang, loc->con->cnvt.local_code);
}
