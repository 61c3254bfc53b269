// LOB and BFILE requests and replies.  The requests name the LOB by the
// ids and server words of its locator; replies give back lengths, a piece
// of data or new server words.  Parsers check every length against the
// bytes received, so a reply that was not validated is never overread.
#include "dpi/result/dpi_lob_cmd.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/wire/dpi_cmd.h"

#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/result/dpi_lob_local.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "qz/xdec.h"

namespace {

const dpi_con_svr& svr_of(const dpi_con* con, i32 sel) { return con->svr[sel == 1 ? 1 : 0]; }

// Reply bodies (after the 64-byte head; a LOB length is 8 bytes on a
// server with 64-bit LOB lengths, else 4 with 0xFFFFFFFF as -1):
//   length     the LOB length
//   read       u8 last piece, i32 n, i16 and i32 resume words, the resume
//              position (a LOB length), n bytes, an optional i32 count of
//              characters; a BFILE read: u8 end, i32 n, n bytes
//   write      i32 amount, i64 LOB id, i16, i16 and i32 start words, i16
//              and i32 resume words, the resume position
//   truncate   the new length, i64 LOB id
// A read request with byte 20 of its head set reads a BFILE.
constexpr u32 READ_BFILE_AT = 20;
constexpr u32 READ_HEAD = 1 + 4 + 2 + 4;  // before the resume position
constexpr u32 WRITE_HEAD = 4 + 8 + 2 + 2 + 4 + 2 + 4;
constexpr u32 lob_len_size(bool lob64) { return lob64 ? 8 : 4; }

bool read_lob_len(qz_rd* r, bool lob64, i64* v) {
  if (lob64) return qz_rd_i64(r, v);
  u32 x;
  if (!qz_rd_u32(r, &x)) return false;
  *v = x == 0xFFFFFFFFu ? -1 : static_cast<i64>(x);
  return true;
}

i32 put_rowid(msgbuf* buf, const dpi_con* con, const u8* rowid) {
  if (con->proto_level >= 9) {
    msgbuf_put(buf, rowid, DPI_ROWID_LEN);
    return DPI_SUCCESS;
  }
  i64 old = 0;
  if (qzrd_bin_to_old_rowid(con->rowid_bits_epno, con->rowid_bits_real, con->rowid_max_hpno, con->rowid_max_epno,
                            rowid, &old) < 0)
    return DPI_ERR_ROWID_VERSION;
  msgbuf_put_8(buf, static_cast<u64>(old));
  return DPI_SUCCESS;
}

void put_filler(msgbuf* buf, bool lob64) {
  if (lob64) return;
  msgbuf_put_2(buf, 0xFFFF);
  msgbuf_put_2(buf, 0xFFFF);
  msgbuf_put_4(buf, 0xFFFFFFFFu);
}

void put_ids(msgbuf* buf, const dpi_lob_info* i) {
  msgbuf_put_8(buf, static_cast<u64>(i->lob_id));
  msgbuf_put_2(buf, static_cast<u16>(i->start_w1));
  msgbuf_put_2(buf, static_cast<u16>(i->start_w2));
  msgbuf_put_4(buf, static_cast<u32>(i->start_w3));
}

i32 finish(msgbuf* buf, i32 rc) {
  if (rc == DPI_SUCCESS) msgbuf_set_nlen(buf);
  return rc;
}

i32 loc_error(dpi_lob_locator* loc, const msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE) {
    return dpi_fail(&loc->diag, &loc->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  }
  return dpi_reply_error(&loc->diag, loc->con, buf);
}

// Whether the reply's own bytes (before a status block) are fewer than
// `need`; then -70101 goes to the locator's diagnostics.
bool short_reply(dpi_lob_locator* loc, const msgbuf* buf, u32 need) {
  u32 end;
  (void)dpi_reply_end(buf, &end);
  if (end >= need) return false;
  dpi_fail(&loc->diag, &loc->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  return true;
}

}  // namespace

i32 dpi_req_get_lob_len(dpi_lob_locator* loc, msgbuf* buf, u8 char_flag) {
  const dpi_con* con = loc->con;
  const dpi_con_svr& s = svr_of(con, loc->svr_sel);
  dpi_req_begin(buf, DPI_CMD_GET_LOB_LEN, nullptr);
  msgbuf_put_1(buf, char_flag);
  put_ids(buf, &loc->info);
  i32 rc = DPI_SUCCESS;
  if (s.lob_ids_flag != 0) {
    msgbuf_put_4(buf, static_cast<u32>(loc->info.tab_id));
    msgbuf_put_2(buf, static_cast<u16>(loc->info.col_id));
    rc = put_rowid(buf, con, loc->info.rowid);
    put_filler(buf, s.lob64 != 0);
  }
  return finish(buf, rc);
}

i32 dpi_req_read_lob(dpi_lob_locator* loc, msgbuf* buf, i64 offset, u8 char_flag) {
  const dpi_con* con = loc->con;
  const dpi_con_svr& s = svr_of(con, loc->svr_sel);
  const dpi_lob_info& i = loc->info;
  dpi_req_begin(buf, DPI_CMD_GET_LOB_DATA, nullptr);
  msgbuf_put_1(buf, char_flag);
  msgbuf_put_4(buf, static_cast<u32>(i.tab_id));
  msgbuf_put_2(buf, static_cast<u16>(i.col_id));
  put_ids(buf, &i);
  msgbuf_put_2(buf, static_cast<u16>(i.resume_w2));
  msgbuf_put_4(buf, static_cast<u32>(i.resume_w3));
  msgbuf_write_lob_len(buf, static_cast<u64>(loc->resume_pos), s.lob64);
  msgbuf_write_lob_len(buf, static_cast<u64>(offset), s.lob64);
  msgbuf_put_4(buf, char_flag != 0 ? DPI_LOB_READ_CHARS : DPI_LOB_READ_BYTES);
  i32 rc = DPI_SUCCESS;
  if (s.lob_ids_flag != 0) {
    rc = put_rowid(buf, con, i.rowid);
    put_filler(buf, s.lob64 != 0);
  }
  return finish(buf, rc);
}

i32 dpi_req_lob_write(dpi_lob_locator* loc, msgbuf* buf, i32 first, i32 last, i64 pos, const u8* data, u32 n,
                      u8 char_flag) {
  const dpi_con* con = loc->con;
  const bool lob64 = con->svr[0].lob64 != 0;
  const dpi_lob_info& i = loc->info;
  dpi_req_begin(buf, DPI_CMD_SET_LOB_DATA, nullptr);
  msgbuf_put_1(buf, char_flag);
  msgbuf_put_1(buf, static_cast<u8>((first != 0 ? 1 : 0) | (last != 0 ? 2 : 0)));
  put_ids(buf, &i);
  msgbuf_put_2(buf, static_cast<u16>(i.resume_w2));
  msgbuf_put_4(buf, static_cast<u32>(i.resume_w3));
  msgbuf_write_lob_len(buf, static_cast<u64>(loc->resume_pos), lob64);
  msgbuf_put_4(buf, static_cast<u32>(i.tab_id));
  msgbuf_put_2(buf, static_cast<u16>(i.col_id));
  const i32 rc = put_rowid(buf, con, i.rowid);
  msgbuf_write_lob_len(buf, static_cast<u64>(pos), lob64);
  msgbuf_put_lv(buf, data, n);
  put_filler(buf, lob64);
  return finish(buf, rc);
}

i32 dpi_req_lob_trunc(dpi_lob_locator* loc, msgbuf* buf, i64 new_len, u8 char_flag) {
  const dpi_con* con = loc->con;
  const bool lob64 = con->svr[0].lob64 != 0;
  dpi_req_begin(buf, DPI_CMD_LOB_TRUNCATE, nullptr);
  msgbuf_put_1(buf, char_flag);
  put_ids(buf, &loc->info);
  msgbuf_put_4(buf, static_cast<u32>(loc->info.tab_id));
  msgbuf_put_2(buf, static_cast<u16>(loc->info.col_id));
  const i32 rc = put_rowid(buf, con, loc->info.rowid);
  msgbuf_write_lob_len(buf, static_cast<u64>(new_len), lob64);
  put_filler(buf, lob64);
  return finish(buf, rc);
}

i32 dpi_req_read_bfile(dpi_bfile* bf, msgbuf* buf, i64 offset, i32 n, u8 flag) {
  (void)flag;
  dpi_req_begin(buf, DPI_CMD_GET_LOB_DATA, nullptr);
  msgbuf_hdr(buf)[READ_BFILE_AT] = 1;
  msgbuf_put_1(buf, 0);
  msgbuf_put_8(buf, static_cast<u64>(offset));
  msgbuf_put_4(buf, static_cast<u32>(n));
  const u16 dn = static_cast<u16>(std::strlen(bf->dir)), fn = static_cast<u16>(std::strlen(bf->file));
  msgbuf_put_2(buf, dn);
  msgbuf_put(buf, bf->dir, dn);
  msgbuf_put_2(buf, fn);
  msgbuf_put(buf, bf->file, fn);
  msgbuf_put_4(buf, static_cast<u32>(bf->file_id));
  msgbuf_set_nlen(buf);
  return 0;
}

i32 dpi_resp_get_lob_len(dpi_lob_locator* loc, msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE || dpi_reply_ret(buf) < 0) return loc_error(loc, buf);
  const bool lob64 = svr_of(loc->con, buf->svr_sel).lob64 != 0;
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  if (short_reply(loc, buf, MSG_HDR_SIZE + lob_len_size(lob64))) return -1;
  read_lob_len(&r, lob64, &loc->info.total_len);
  loc->len_known = 1;
  return 0;
}

i32 dpi_resp_lob_piece(dpi_lob_locator* loc, const msgbuf* buf, dpi_lob_piece* piece) {
  if (buf->recv_len < MSG_HDR_SIZE || dpi_reply_ret(buf) < 0) return loc_error(loc, buf);
  if (dpi_reply_ret(buf) == 100) return 100;
  const bool lob64 = svr_of(loc->con, buf->svr_sel).lob64 != 0;
  if (short_reply(loc, buf, MSG_HDR_SIZE + READ_HEAD + lob_len_size(lob64))) return -1;
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  dpi_lob_piece& p = *piece;
  i32 n;
  if (!qz_rd_u8(&r, &p.last) || !qz_rd_i32(&r, &n) || !qz_rd_i16(&r, &p.w2) || !qz_rd_i32(&r, &p.w3) ||
      !read_lob_len(&r, lob64, &p.pos) || n < 0 || static_cast<u32>(n) > DPI_LOB_DATA_MAX ||
      !qz_rd_view(&r, static_cast<u32>(n), &p.data)) {
    short_reply(loc, buf, UINT32_MAX);
    return -1;
  }
  p.n = static_cast<u32>(n);
  // A chunk holds no more than the request asked for: 8,192 characters of
  // a CLOB, counted as the copy counts them (32,768 bytes of a BLOB is the
  // bound above).
  if (loc->dtype.type == DPI_DT_CLOB && dpi_lob_char_count(p.data, p.n, loc->con->cnvt.svr_code) > DPI_LOB_READ_CHARS) {
    short_reply(loc, buf, UINT32_MAX);
    return -1;
  }
  if (!qz_rd_i32(&r, &p.chars)) p.chars = -1;
  return 0;
}

void dpi_lob_keep_piece(dpi_lob_locator* loc, const dpi_lob_piece* p) {
  loc->info.last_piece = p->last;
  loc->info.resume_w2 = p->w2;
  loc->info.resume_w3 = p->w3;
  loc->resume_pos = p->pos;
  if (p->n != 0) std::memcpy(loc->info.data, p->data, p->n);
  loc->info.data_len = static_cast<i32>(p->n);
}

i32 dpi_resp_read_lob(dpi_lob_locator* loc, msgbuf* buf, i32* chars) {
  dpi_lob_piece p{};
  const i32 rc = dpi_resp_lob_piece(loc, buf, &p);
  if (rc != 0) return rc;
  dpi_lob_keep_piece(loc, &p);
  *chars = p.chars;
  return 0;
}

i32 dpi_resp_read_bfile(dpi_bfile* bf, msgbuf* buf, u8* dst, u32 cap, i32* len, i32* len_copy, u8* end) {
  auto invalid = [&] {
    dpi_diag_add_rec(&bf->diag, DPI_ERR_INVALID_COMM_MSG, -1, -1, nullptr, DPI_LANG_EN, 0);
    return -1;
  };
  if (buf->recv_len < MSG_HDR_SIZE) return invalid();
  const i32 ret = dpi_reply_ret(buf);
  if (ret < 0) {
    char text[DPI_MSG_TEXT_BUF];
    dpi_cnvt_info plain{0, 0, DPI_LANG_EN, 0, 0};
    if (dpi_reply_err_msg(buf, &plain, text) < 0) return invalid();
    dpi_diag_add_rec(&bf->diag, ret, -1, -1, text, DPI_LANG_EN, 0);
    return -1;
  }
  if (ret == 100) {
    *end = 1;
    *len = *len_copy = 0;
    return 100;
  }
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  u8 last;
  i32 n;
  const u8* data;
  if (!qz_rd_u8(&r, &last) || !qz_rd_i32(&r, &n) || n < 0 || static_cast<u32>(n) > cap ||
      !qz_rd_view(&r, static_cast<u32>(n), &data))
    return invalid();
  *end = last;
  if (n != 0) std::memcpy(dst, data, static_cast<u32>(n));
  *len = *len_copy = n;
  return 0;
}

i32 dpi_resp_lob_write(dpi_lob_locator* loc, msgbuf* buf, i64 least, i64 most, i32* amount) {
  if (buf->recv_len < MSG_HDR_SIZE || dpi_reply_ret(buf) < 0) return loc_error(loc, buf);
  const bool lob64 = loc->con->svr[0].lob64 != 0;
  if (short_reply(loc, buf, MSG_HDR_SIZE + WRITE_HEAD + lob_len_size(lob64))) return -1;
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  dpi_lob_info& i = loc->info;
  // The length check above holds every field.
  qz_rd_i32(&r, amount);
  // The server stores what a request sends whole: an amount other than the
  // units sent contradicts the request, and nothing of the reply is taken.
  if (*amount < least || *amount > most) {
    short_reply(loc, buf, UINT32_MAX);
    return -1;
  }
  qz_rd_i64(&r, &i.lob_id);
  qz_rd_i16(&r, &i.start_w1);
  qz_rd_i16(&r, &i.start_w2);
  qz_rd_i32(&r, &i.start_w3);
  qz_rd_i16(&r, &i.resume_w2);
  qz_rd_i32(&r, &i.resume_w3);
  read_lob_len(&r, lob64, &loc->resume_pos);
  i.kind = i.start_w1 == -1 ? DPI_LOB_KIND_INROW : DPI_LOB_KIND_OUTROW;
  loc->info.resume_w4 = 0;
  return 0;
}

i32 dpi_resp_lob_trunc(dpi_lob_locator* loc, msgbuf* buf, i64* new_len) {
  if (buf->recv_len < MSG_HDR_SIZE || dpi_reply_ret(buf) < 0) return loc_error(loc, buf);
  const bool lob64 = loc->con->svr[0].lob64 != 0;
  if (short_reply(loc, buf, MSG_HDR_SIZE + lob_len_size(lob64) + 8)) return -1;
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  dpi_lob_info& i = loc->info;
  read_lob_len(&r, lob64, new_len);
  qz_rd_i64(&r, &i.lob_id);
  i.resume_w2 = i.start_w2;
  i.resume_w3 = i.start_w3;
  loc->info.resume_w4 = 0;
  loc->len_known = 1;
  loc->resume_pos = 0;
  return 0;
}

i32 dpi_validate_get_lob_len(const msgbuf* buf, const dpi_con* con) {
  return dpi_validate_exact(buf, MSG_HDR_SIZE + lob_len_size(svr_of(con, buf->svr_sel).lob64 != 0));
}

i32 dpi_validate_lob_write(const msgbuf* buf, const dpi_con* con) {
  return dpi_validate_exact(buf, MSG_HDR_SIZE + WRITE_HEAD + lob_len_size(svr_of(con, buf->svr_sel).lob64 != 0));
}

i32 dpi_validate_lob_trunc(const msgbuf* buf, const dpi_con* con) {
  if (buf->recv_len >= MSG_HDR_SIZE && dpi_reply_ret(buf) >= 0 && buf->svr_sel != 0) return DPI_ERR_INVALID_COMM_MSG;
  return dpi_validate_exact(buf, MSG_HDR_SIZE + lob_len_size(con->svr[0].lob64 != 0) + 8);
}

i32 dpi_validate_lob_read(const msgbuf* buf, const dpi_con* con) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  const i32 ret = dpi_reply_ret(buf);
  if (ret < 0) return dpi_validate_nsimple(buf);
  if (ret == 100) return DPI_SUCCESS;
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  i32 n;
  if (dpi_head_u8(msgbuf_hdr(buf), READ_BFILE_AT) == 1) {
    return qz_rd_skip(&r, 1) && qz_rd_i32(&r, &n) && n >= 0 && qz_rd_skip(&r, static_cast<u32>(n)) &&
                   dpi_validate_ends_at(buf, dpi_rd_off(&r, buf->recv_buf)) != 0
               ? DPI_SUCCESS
               : DPI_ERR_INVALID_COMM_MSG;
  }
  const u32 before = READ_HEAD + lob_len_size(svr_of(con, buf->svr_sel).lob64 != 0);
  qz_rd at_n = r;
  if (!qz_rd_skip(&at_n, 1) || !qz_rd_i32(&at_n, &n) || !qz_rd_skip(&r, before)) return DPI_ERR_INVALID_COMM_MSG;
  if (n < 0 || static_cast<u32>(n) > DPI_LOB_DATA_MAX || !qz_rd_skip(&r, static_cast<u32>(n)))
    return DPI_ERR_INVALID_COMM_MSG;
  // The data ends the layout, or one i32 (the count of characters) does;
  // a status block may follow either.
  const u64 data_end = dpi_rd_off(&r, buf->recv_buf);
  return dpi_validate_ends_at(buf, data_end) != 0 || dpi_validate_ends_at(buf, data_end + 4) != 0
             ? DPI_SUCCESS
             : DPI_ERR_INVALID_COMM_MSG;
}

void dpi_lob_cmd_register_checks(void) {
  dpi_cmd_set_reply_check(DPI_CMD_GET_LOB_LEN, dpi_validate_get_lob_len);
  dpi_cmd_set_reply_check(DPI_CMD_SET_LOB_DATA, dpi_validate_lob_write);
  dpi_cmd_set_reply_check(DPI_CMD_LOB_TRUNCATE, dpi_validate_lob_trunc);
  dpi_cmd_set_reply_check(DPI_CMD_GET_LOB_DATA, dpi_validate_lob_read);
}
