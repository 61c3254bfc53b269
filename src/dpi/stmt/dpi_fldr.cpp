// Bulk-loader requests and replies.
#include "dpi/stmt/dpi_fldr.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/wire/dpi_cmd.h"

#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "qz/charset.h"

namespace {

// Reply heads (offsets from the reply's first byte):
//   table information  20 u16 columns, 22 i16 indexes, 24 u16 constraints
//                      (not both), 26 i8, 27 i8, 29 u16 (above 10: one
//                      more byte per column record)
//   column information 20 u16 columns; body u8, two names, then per
//                      column a name and 8 bytes
//   handles            20 i32 (clear, index information, set)
//   MPP information    20 two bytes appended to the body
//   LOB put            body: the locator, 21 bytes or 29 when its i32 at 9
//                      is -1
constexpr u32 TAB_COLS_AT = 20;
constexpr u32 TAB_INDEXES_AT = 22;
constexpr u32 TAB_CONS_AT = 24;
constexpr u32 TAB_B26_AT = 26;
constexpr u32 TAB_B27_AT = 27;
constexpr u32 TAB_VERSION_AT = 29;
constexpr u32 COL_COUNT_AT = 20;
constexpr u32 HANDLE_AT = 20;
constexpr u32 MPP_AT = 20;
constexpr u32 LOC_LEN_FIELD = 9;
constexpr u32 LOC_SHORT = 21;
constexpr u32 LOC_LONG = 29;
// Load set-up request blocks: map entries, the block's u32 count and its
// entries.
constexpr u32 FLDR_MAP_ENTRY = 6;
constexpr u32 FLDR_BLOCK_HEAD = 4;
constexpr u32 FLDR_BLOCK_ENTRY = 9;
// Longest name accepted in a reply, in bytes as received and before any conversion. Names sent in
// requests have their own limit, DPI_FLDR_NAME_MAX.
constexpr u16 FLDR_TEXT_MAX = 128;

// Reads a byte as two's complement whatever the signedness of char: 0x7F stays 127, 0x80 gives 128
// - 256 = -128 and 0xFF gives -1.
i16 sign_byte(u8 b) { return static_cast<i16>(b < 0x80 ? b : b - 0x100); }

}  // namespace

bool dpi_fldr_put_name(dpi_con* con, msgbuf* buf, const char* name) {
  // A null name counts as an empty one and goes out as a zero length.
  const u32 n = name != nullptr ? static_cast<u32>(std::strlen(name)) : 0;
  u8 out[DPI_FLDR_NAME_MAX];
  u32 used = 0, made = 0;
  // The code pages are passed in the opposite order to the parameter names, because sending runs
  // from the client to the server: UTF-8 is turned into the server's page, and text in the
  // client's page is turned into UTF-8. The GB18030 to GBK mode is replaced by no conversion here,
  // and its names go out unconverted below.
  dpi_charset_convert(con->cnvt.send_mode == DPI_CNVT_GB18030_TO_GBK ? DPI_CNVT_NONE : con->cnvt.send_mode,
                      con->cnvt.local_code, con->cnvt.svr_code, reinterpret_cast<const u8*>(name), n, out, sizeof out,
                      &used, &made);
  // Modes outside this range send the bytes as they stand. The test must come before the check of
  // used, since a mode that converts nothing reports 0 bytes consumed and would fail every name
  // that is not empty.
  if (con->cnvt.send_mode < DPI_CNVT_UTF8_TO_LOCAL || con->cnvt.send_mode > DPI_CNVT_GBK_TO_GB18030) {
    if (n > sizeof out) return false;
    msgbuf_put_2(buf, static_cast<u16>(n));
    msgbuf_put(buf, name, n);
    return true;
  }
  // A partly consumed name is refused before anything is appended, so a name cut short, for
  // instance because out is full, never reaches the server.
  if (used != n) return false;
  msgbuf_put_2(buf, static_cast<u16>(made));
  msgbuf_put(buf, out, made);
  return true;
}

namespace {

bool put_name(dpi_con* con, msgbuf* buf, const char* name) { return dpi_fldr_put_name(con, buf, name); }

// Schema then table: -70062 or -70063 for the name that fails.
i32 put_two(dpi_con* con, msgbuf* buf, const char* schema, const char* table) {
  // The order matters for the error code: when both names are bad, only the schema is reported,
  // because the table is not tried.
  if (!put_name(con, buf, schema)) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_SCHEMA_NAME);
  if (!put_name(con, buf, table)) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_TABLE_NAME);
  return 0;
}

// Common end of the builders. The message length is set only for a request built without error;
// after a failure the buffer holds a partial body with no length set, and the caller must not send
// it.
i32 done(msgbuf* buf, i32 rc) {
  if (rc == 0) msgbuf_set_nlen(buf);
  return rc;
}

void put_set_head(msgbuf* buf, const dpi_fldr_set_rec* s, bool with_14) {
  u8* h = msgbuf_hdr(buf);
  // The first ten values fill head bytes 20 to 59 as four-byte words, so nums[5] lands at byte 40.
  for (size_t i = 0; i < 10; ++i) msg_put_u32(h + 20 + 4 * i, static_cast<u32>(s->nums[i]));
  // Writes byte 40 a second time, so this must follow the loop: nums[5] keeps the low byte and
  // nums[13] is added from bit 8 up. With nums[5] = 3 and nums[13] = 2 the word is 3 + 512 = 515.
  if (with_14) msg_put_u32(h + 40, static_cast<u32>(s->nums[5] + (s->nums[13] << 8)));
  msg_put_u16(h + 60, static_cast<u16>(s->nums[10]));
  msg_put_u16(h + 62, static_cast<u16>(s->nums[11]));
}

// Error path of the parsers that report through a diagnostic, taken once ok_reply has said no. A
// reply shorter than its head has no return code to read, so it becomes a message error; otherwise
// the server's own error is taken from the reply.
i32 parse_err(dpi_con* con, const msgbuf* buf, dpi_diag* diag) {
  if (buf->recv_len < MSG_HDR_SIZE) {
    return dpi_fail(diag, &con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  }
  return dpi_reply_error(diag, con, buf);
}

// Copies the body into dst when it fits: 0, or -1 after -70101.
i32 hand_body(dpi_con* con, const msgbuf* buf, dpi_diag* diag, u8* dst, u32 cap, u32* len, u32 extra) {
  // extra is room the caller fills itself after the copied body; it counts against cap and is
  // included in *len. A 10-byte body with extra 2 needs a cap of 12 and gives *len 12.
  qz_rd r;
  const bool whole = dpi_reply_body(buf, &r);
  const u32 body = static_cast<u32>(qz_rd_left(&r));
  // The sum is made in 64 bits so that a large body length cannot wrap round and pass the test.
  // Nothing is copied and *len is untouched on refusal.
  if (!whole || static_cast<u64>(body) + extra > cap) {
    return dpi_fail(diag, &con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  }
  qz_rd_bytes(&r, dst, body);
  *len = body + extra;
  return 0;
}

// Error path of the parsers that have no diagnostic: the text goes into msg and the reply's
// negative code itself is returned, not -1. A reply too short, or whose message cannot be read,
// gives the message error code.
i32 msg_err(dpi_con* con, const msgbuf* buf, char* msg) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_reply_err_msg(buf, &con->cnvt, msg) < 0) return DPI_ERR_INVALID_COMM_MSG;
  return dpi_reply_ret(buf);
}

// The length is tested first because the return code lies in the head, which a shorter reply does
// not fully hold.
bool ok_reply(const msgbuf* buf) { return buf->recv_len >= MSG_HDR_SIZE && dpi_reply_ret(buf) >= 0; }

}  // namespace

i32 dpi_charset_convert(i32 mode, i32 svr_code, i32 local_code, const u8* src, u32 n, u8* dst, u32 cap,
                        u32* consumed, u32* produced) {
  // These stay 0 for a mode that is not listed, which then returns 0 with nothing consumed or
  // produced. Callers must therefore handle unconverted text themselves and not take the 0 as a
  // sign that dst was filled.
  u64 chars = 0, used = 0, made = 0;
  i32 rc = 0;
  switch (mode) {
    case DPI_CNVT_UTF8_TO_LOCAL:
      rc = qz_UtfToLocal(src, n, local_code, dst, cap, &chars, &used, &made);
      break;
    case DPI_CNVT_LOCAL_TO_UTF8:
      rc = qz_LocalToUtf(src, n, svr_code, dst, cap, &chars, &used, &made);
      break;
    case DPI_CNVT_GBK_TO_GB18030:
      rc = qz_GbkToGb18030(src, n, dst, cap, &chars, &used, &made);
      break;
    case DPI_CNVT_GB18030_TO_GBK:
      rc = qz_Gb18030ToGbk(src, n, dst, cap, &chars, &used, &made);
      break;
    default:
      break;
  }
  *consumed = static_cast<u32>(used);
  *produced = static_cast<u32>(made);
  return rc;
}

i32 dpi_req_fldr_get_tab_info(dpi_con* con, msgbuf* buf, u8 f1, const char* schema, const char* table, i16 h, u8 f2) {
  dpi_req_begin(buf, DPI_CMD_FLDR_TAB_INFO, nullptr);
  msg_put_u16(msgbuf_hdr(buf) + 20, static_cast<u16>(h));
  const i32 rc = put_two(con, buf, schema, table);
  // The bytes after the names are appended even when a name failed; rc keeps the failure, and done
  // then leaves the message length unset.
  msgbuf_put_1(buf, f1);
  msgbuf_put_1(buf, f2);
  return done(buf, rc);
}

i32 dpi_req_fldr_get_index_info(dpi_con* con, msgbuf* buf, const char* schema, const char* table, u8 f1, u8 f2,
                                i32 n) {
  dpi_req_begin(buf, DPI_CMD_FLDR_INDEX_INFO, nullptr);
  const i32 rc = put_two(con, buf, schema, table);
  msgbuf_put_1(buf, f1);
  msgbuf_put_1(buf, f2);
  msgbuf_put_4(buf, static_cast<u32>(n));
  return done(buf, rc);
}

i32 dpi_req_fldr_get_col_info(dpi_con* con, msgbuf* buf, const char* schema, const char* table) {
  dpi_req_begin(buf, DPI_CMD_FLDR_COL_INFO, nullptr);
  return done(buf, put_two(con, buf, schema, table));
}

i32 dpi_req_fldr_col_fun_info(dpi_con* con, msgbuf* buf, const dpi_fldr_col_fun* rec) {
  dpi_req_begin(buf, DPI_CMD_FLDR_COL_FUN_INFO, nullptr);
  msgbuf_put_2(buf, rec->x);
  return done(buf, put_two(con, buf, rec->name1, rec->name2));
}

i32 dpi_req_fldr_get_mpp_info(dpi_con* con, msgbuf* buf, u8 f1, const char* schema, const char* table, u8 h1, u8 h2) {
  dpi_req_begin(buf, DPI_CMD_FLDR_MPP_INFO, nullptr);
  // These two bytes travel in the request head, while f1 follows the names in the body.
  msgbuf_hdr(buf)[20] = h1;
  msgbuf_hdr(buf)[21] = h2;
  const i32 rc = put_two(con, buf, schema, table);
  msgbuf_put_1(buf, f1);
  return done(buf, rc);
}

i32 dpi_req_fldr_set2(dpi_con* con, msgbuf* buf, const char* schema, const char* table, const dpi_fldr_set_rec* set) {
  dpi_req_begin(buf, DPI_CMD_FLDR_SET2, nullptr);
  put_set_head(buf, set, true);
  i32 rc = put_two(con, buf, schema, table);
  // The third name is tried only after the first two succeeded, and its failure is reported with
  // the schema name code.
  if (rc == 0 && !put_name(con, buf, set->third)) rc = dpi_fail(&con->diag, &con->cnvt, DPI_ERR_SCHEMA_NAME);
  msgbuf_put_1(buf, static_cast<u8>(set->nums[12]));
  msgbuf_put_1(buf, static_cast<u8>(set->nums[14]));
  // The map and the options travel only together with the block: with a null block none of the
  // three is sent, even if map_k or options is set.
  if (set->block != nullptr && rc == 0) {
    // The blocks carry their own counts: each must lie inside the bytes
    // the caller holds.
    u32 j = 0, m = 0;
    // The count is multiplied in 64 bits so that a huge one cannot wrap below block_len. A block
    // that states 3 entries needs 4 + 9 * 3 = 31 bytes. The options length m counts from the start
    // of the options, its own four bytes included.
    if (!dpi_rd_at(set->block, set->block_len, 0, &j) ||
        FLDR_BLOCK_HEAD + static_cast<u64>(FLDR_BLOCK_ENTRY) * j > set->block_len ||
        (set->options != nullptr &&
         (!dpi_rd_at(set->options, set->options_len, 0, &m) || m > set->options_len)))
      return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_DATA_BUF);
    // Only the map count is written separately, since the block and the options already begin with
    // their own. The map has no length to check against: the caller must hold 6 * map_k bytes
    // there.
    msgbuf_put_2(buf, set->map_k);
    msgbuf_put(buf, set->map, FLDR_MAP_ENTRY * set->map_k);
    msgbuf_put(buf, set->block, FLDR_BLOCK_HEAD + FLDR_BLOCK_ENTRY * j);
    if (set->options != nullptr) msgbuf_put(buf, set->options, m);
  }
  return done(buf, rc);
}

i32 dpi_req_fldr_set_huge_sub(dpi_con* con, msgbuf* buf, const char* schema, const char* table,
                              const dpi_fldr_set_rec* set) {
  dpi_req_begin(buf, DPI_CMD_FLDR_SET_HUGE_SUB, nullptr);
  // Here the word at byte 40 is nums[5] alone. The third name, nums[12] to nums[14], the map, the
  // block and the options are not sent by this command.
  put_set_head(buf, set, false);
  return done(buf, put_two(con, buf, schema, table));
}

i32 dpi_req_fldr_insert(dpi_con* con, msgbuf* buf, i32 h, const u8* data, u32 n) {
  (void)con;
  dpi_req_begin(buf, DPI_CMD_FLDR_INSERT, nullptr);
  msg_put_u32(msgbuf_hdr(buf) + 20, static_cast<u32>(h));
  // The data goes in without a length of its own, so its extent follows from the message length
  // that done sets.
  msgbuf_put(buf, data, n);
  return done(buf, 0);
}

i32 dpi_req_fldr_clear(dpi_con* con, msgbuf* buf, i32 h) {
  (void)con;
  dpi_req_begin(buf, DPI_CMD_FLDR_CLR, nullptr);
  msg_put_u32(msgbuf_hdr(buf) + 20, static_cast<u32>(h));
  return done(buf, 0);
}

i32 dpi_req_fldr_fresh_identity(dpi_con* con, msgbuf* buf, const char* schema, const char* table, i64 v) {
  dpi_req_begin(buf, DPI_CMD_FLDR_FRESH_IDENTITY, nullptr);
  const i32 rc = put_two(con, buf, schema, table);
  msgbuf_put_8(buf, static_cast<u64>(v));
  return done(buf, rc);
}

i32 dpi_req_fldr_lob_put(dpi_con* con, msgbuf* buf, const char* schema, const char* table, u16 col, const u8* locator,
                         u32 loc_avail, u8 f, const u8* data, u32 n) {
  i32 at9 = 0;
  // Reading the i32 at byte 9 needs at least 13 bytes of locator. Both locator checks come before
  // dpi_req_begin, so a refused call leaves the buffer as it was.
  if (!dpi_rd_at(locator, loc_avail, LOC_LEN_FIELD, &at9))
    return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_DATA_BUF);
  const u32 loc_len = at9 == -1 ? LOC_LONG : LOC_SHORT;
  if (loc_len > loc_avail) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_DATA_BUF);
  // The big command is used for the long locator, and also for a short one when its i32 plus the
  // new bytes would pass the signed 32-bit limit. With 2147483000 at byte 9 and n = 1000 the sum
  // 2147484000 exceeds 2147483647, so the big command carries a 21-byte locator.
  const bool big = loc_len == LOC_LONG || static_cast<i64>(at9) + n > INT32_MAX;
  dpi_req_begin(buf, big ? DPI_CMD_FLDR_LOB_PUT_BIG : DPI_CMD_FLDR_LOB_PUT, nullptr);
  // The lengths are taken directly from the strings, so schema and table must not be null here,
  // unlike in the builders that go through dpi_fldr_put_name.
  msgbuf_put_lv(buf, schema, static_cast<u32>(std::strlen(schema)));
  msgbuf_put_lv(buf, table, static_cast<u32>(std::strlen(table)));
  msgbuf_put_2(buf, col);
  msgbuf_put(buf, locator, loc_len);
  msgbuf_put_1(buf, f);
  msgbuf_put_lv(buf, data, n);
  return done(buf, 0);
}

i32 dpi_req_interval(dpi_con* con, msgbuf* buf, i32 a, i32 b, u8 f, const u8* data, u32 n) {
  (void)con;
  dpi_req_begin(buf, DPI_CMD_INTERVAL, nullptr);
  msgbuf_put_4(buf, static_cast<u32>(a));
  msgbuf_put_4(buf, static_cast<u32>(b));
  msgbuf_put_1(buf, f);
  msgbuf_put(buf, data, n);
  return done(buf, 0);
}

namespace {

// Shared body of the two nset requests, which differ only in the command code: h goes into the
// head and the data follows without a length.
i32 nset(msgbuf* buf, u16 cmd, i16 h, const u8* data, u32 n) {
  dpi_req_begin(buf, cmd, nullptr);
  msg_put_u16(msgbuf_hdr(buf) + 20, static_cast<u16>(h));
  msgbuf_put(buf, data, n);
  return done(buf, 0);
}

}  // namespace

i32 dpi_req_fldr_nset(dpi_con*, msgbuf* buf, i16 h, const u8* data, u32 n) {
  return nset(buf, DPI_CMD_FLDR_NSET, h, data, n);
}
i32 dpi_req_fldr_nset_huge_sub(dpi_con*, msgbuf* buf, i16 h, const u8* data, u32 n) {
  return nset(buf, DPI_CMD_FLDR_NSET_HUGE_SUB, h, data, n);
}

// ---- replies ------------------------------------------------------------

i32 dpi_resp_fldr_get_tab_info(dpi_con* con, msgbuf* buf, dpi_diag* diag, i16 hdr[5], u8* dst, u32 cap, u32* len) {
  if (!ok_reply(buf)) return parse_err(con, buf, diag);
  // The body is taken before any head value is stored, so hdr stays unwritten when the body does
  // not fit.
  if (hand_body(con, buf, diag, dst, cap, len, 0) != 0) return -1;
  const u8* h = buf->recv_buf;
  hdr[0] = dpi_head_i16(h, TAB_COLS_AT);
  hdr[1] = dpi_head_i16(h, TAB_INDEXES_AT);
  hdr[2] = dpi_head_i16(h, TAB_CONS_AT);
  // Bytes 26 and 27 are signed.
  hdr[3] = sign_byte(dpi_head_u8(h, TAB_B26_AT));
  hdr[4] = sign_byte(dpi_head_u8(h, TAB_B27_AT));
  return 0;
}

i32 dpi_resp_fldr_clear(dpi_con* con, msgbuf* buf, dpi_diag* diag, i32* hv, u8* dst, u32 cap, u32* len) {
  if (!ok_reply(buf)) return parse_err(con, buf, diag);
  // The head value is handed back with a body that was taken, never alone.
  if (hand_body(con, buf, diag, dst, cap, len, 0) != 0) return -1;
  *hv = dpi_head_i32(buf->recv_buf, HANDLE_AT);
  return 0;
}

i32 dpi_resp_fldr_get_index_info(dpi_con* con, msgbuf* buf, dpi_diag* diag, i32* h, u8* dst, u32 cap, u32* len) {
  // Both replies have the same shape, an i32 in the head and a body handed back whole, so one
  // parser serves both.
  return dpi_resp_fldr_clear(con, buf, diag, h, dst, cap, len);
}

i32 dpi_resp_fldr_get_col_info(dpi_con* con, msgbuf* buf, dpi_diag* diag, u8* dst, u32 cap, u32* len) {
  if (!ok_reply(buf)) return parse_err(con, buf, diag);
  const i32 mode = con->cnvt.recv_mode;
  // Without conversion the body is copied as it came. Otherwise it is rebuilt below in the same
  // layout, with converted names and new lengths, so *len can differ from the length received.
  if (mode == DPI_CNVT_NONE) return hand_body(con, buf, diag, dst, cap, len, 0);
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  u64 out = 0;
  auto bad = [&] { return dpi_fail(diag, &con->cnvt, DPI_ERR_INVALID_COMM_MSG); };
  // One name: u16 n (at most 128) and its bytes, written as u16 produced
  // length and the converted bytes.
  auto name = [&]() -> bool {
    u16 n;
    const u8* text;
    // out never exceeds cap, because each write is preceded by a check of the room left; that
    // keeps the unsigned cap - out from wrapping. Two bytes are reserved here for the length word.
    if (qz_rd_left(&r) < 2 || cap - out < 2) return false;
    if (!qz_rd_u16(&r, &n) || n > FLDR_TEXT_MAX || !qz_rd_view(&r, n, &text)) return false;
    u32 used = 0, made = 0;
    // Receiving passes the code pages in their declared order, the reverse of dpi_fldr_put_name.
    // The text is written two bytes further on, leaving a gap for the length, which is known only
    // afterwards.
    dpi_charset_convert(mode, con->cnvt.svr_code, con->cnvt.local_code, text, n, dst + out + 2,
                        static_cast<u32>(cap - out - 2), &used, &made);
    // Fills the gap with the converted length. A 6-byte name that becomes 4 bytes is stored as the
    // length 4 and its text, and out moves on by 6.
    msg_put_u16(dst + out, static_cast<u16>(made));
    out += 2u + made;
    return true;
  };
  // From here a failure can leave dst partly written; *len is set only after the last column, so
  // dst counts only when 0 is returned.
  if (cap < 1 || !qz_rd_u8(&r, &dst[out])) return bad();
  ++out;
  if (!name() || !name()) return bad();
  const u16 c = dpi_head_u16(buf->recv_buf, COL_COUNT_AT);
  for (u32 i = 0; i < c; ++i) {
    // The 8 bytes after each column name are not text and are copied unconverted.
    if (!name() || cap - out < 8 || !qz_rd_bytes(&r, dst + out, 8)) return bad();
    out += 8;
  }
  *len = static_cast<u32>(out);
  return 0;
}

i32 dpi_resp_fldr_col_fun_info(dpi_con* con, msgbuf* buf, char* msg, u8* dst, u32 cap, u32* len) {
  // Emptied first, so that msg is a valid string on every return, including success and a body too
  // large for cap, which set no message.
  msg[0] = '\0';
  if (!ok_reply(buf)) return msg_err(con, buf, msg);
  qz_rd r;
  const bool whole = dpi_reply_body(buf, &r);
  const u32 body = static_cast<u32>(qz_rd_left(&r));
  if (!whole || body > cap) return DPI_ERR_INVALID_COMM_MSG;
  qz_rd_bytes(&r, dst, body);
  *len = body;
  return 0;
}

i32 dpi_resp_fldr_get_tab_mpp_info(dpi_con* con, msgbuf* buf, dpi_diag* diag, u8* dst, u32 cap, u32* len) {
  if (!ok_reply(buf)) return parse_err(con, buf, diag);
  // Asks for two bytes more than the body, so that the head bytes can be added behind it.
  if (hand_body(con, buf, diag, dst, cap, len, 2) != 0) return -1;
  qz_rd h = qz_rd_make(buf->recv_buf, MSG_HDR_SIZE);
  qz_rd_skip(&h, MPP_AT);
  // *len already includes the two extra bytes, so they go to its end: a 10-byte body gives *len 12
  // and the bytes land at 10 and 11.
  qz_rd_bytes(&h, dst + *len - 2, 2);
  return 0;
}

i32 dpi_resp_fldr_lob_put(dpi_con* con, msgbuf* buf, dpi_diag* diag, u8* locator) {
  if (!ok_reply(buf)) return parse_err(con, buf, diag);
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  i32 at9;
  // The i32 is read at an offset without moving the reader, so the copy still starts at the
  // locator's first byte. The reply decides the length, so the caller's locator must have room for
  // 29 bytes whatever form it sent.
  if (!dpi_rd_at(r.pos, qz_rd_left(&r), LOC_LEN_FIELD, &at9) ||
      !qz_rd_bytes(&r, locator, at9 == -1 ? LOC_LONG : LOC_SHORT)) {
    return dpi_fail(diag, &con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  }
  return 0;
}

i32 dpi_resp_interval(dpi_con* con, msgbuf* buf, char* msg, u8* dst, u32 cap, u32* len) {
  msg[0] = '\0';
  if (!ok_reply(buf)) return msg_err(con, buf, msg);
  qz_rd r;
  const bool whole = dpi_reply_body(buf, &r);
  const u32 body = static_cast<u32>(qz_rd_left(&r));
  if (!whole || body > cap) return DPI_ERR_INVALID_COMM_MSG;
  qz_rd_bytes(&r, dst, body);
  *len = body;
  return DPI_SUCCESS;
}

i32 dpi_resp_fldr_set(dpi_con* con, msgbuf* buf, dpi_diag* diag, i32* h) {
  if (!ok_reply(buf)) return parse_err(con, buf, diag);
  *h = dpi_head_i32(buf->recv_buf, HANDLE_AT);
  return 0;
}

// ---- validation ------------------------------------------------------------

namespace {

// Steps over a reply body without copying it. Its methods return false when a read would leave the
// body, so checks chained with || stop at the first bad field.
struct walker {
  qz_rd r;
  bool skip(u64 n) { return qz_rd_skip(&r, n); }
  bool u16v(u16* v) { return qz_rd_u16(&r, v); }
  bool name() {
    u16 n;
    return u16v(&n) && n <= FLDR_TEXT_MAX && skip(n);
  }
  bool list(u32 entry) {
    u16 j;
    // The product is made in 64 bits: a u16 count times the entry size, so 3 entries of 2 bytes
    // skip 6 bytes after the count.
    return u16v(&j) && skip(static_cast<u64>(j) * entry);
  }
};

}  // namespace

i32 dpi_validate_fldr_get_tab_info(const msgbuf* buf, const dpi_con* con) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  const u8* r = buf->recv_buf;
  // An error reply has the plain error layout and none of the table fields, so it goes to the
  // general check before any of them is read.
  if (dpi_reply_ret(buf) < 0) return dpi_validate_nsimple(buf);
  const i16 a = dpi_head_i16(r, TAB_INDEXES_AT);
  const u16 b = dpi_head_u16(r, TAB_CONS_AT);
  if (a != 0 && b != 0) return DPI_ERR_INVALID_COMM_MSG;
  // The records are walked only when received text is converted; otherwise the body is accepted
  // here and the parser copies it by length alone.
  if (con->cnvt.recv_mode == DPI_CNVT_NONE) return DPI_SUCCESS;
  walker w{dpi_reply_rd(buf, MSG_HDR_SIZE)};
  // A value above 10 at byte 29 makes each column record one byte longer: 9 bytes after the name
  // instead of 8.
  const u32 extra = dpi_head_u16(r, TAB_VERSION_AT) > 10 ? 1 : 0;
  const u16 cols = dpi_head_u16(r, TAB_COLS_AT);
  for (u32 i = 0; i < cols; ++i)
    if (!w.name() || !w.skip(8 + extra)) return DPI_ERR_INVALID_COMM_MSG;
  for (i32 i = 0; i < a; ++i) {
    if (!w.name() || !w.skip(14)) return DPI_ERR_INVALID_COMM_MSG;
    u16 k;
    i32 m;
    // After the name and 14 bytes an index record has a u16 count of 4-byte entries, a u16 count
    // of 2-byte entries and an i32 length with that many bytes. Counts of 2 and 1 take 2 + 8 + 2 +
    // 2 bytes before the i32.
    if (!w.u16v(&k) || !w.skip(4ull * k) || !w.list(2) || !qz_rd_i32(&w.r, &m)) return DPI_ERR_INVALID_COMM_MSG;
    // The sign is tested before the cast, which would turn a negative length into a huge unsigned
    // one.
    if (m < 0 || !w.skip(static_cast<u64>(m))) return DPI_ERR_INVALID_COMM_MSG;
  }
  for (u32 i = 0; i < b; ++i)
    if (!w.name() || !w.list(2)) return DPI_ERR_INVALID_COMM_MSG;
  return DPI_SUCCESS;
}

i32 dpi_validate_fldr_get_col_info(const msgbuf* buf, const dpi_con*) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  const u8* r = buf->recv_buf;
  if (dpi_reply_ret(buf) < 0) return dpi_validate_nsimple(buf);
  // The body is the whole column list (a byte, two names, the entries its
  // count gives and nothing after them), whether its names are converted
  // or handed back as they came.
  if (buf->recv_len < 67) return DPI_ERR_INVALID_COMM_MSG;
  // Starts one byte into the body, past the leading byte that comes before the two names.
  walker w{dpi_reply_rd(buf, MSG_HDR_SIZE + 1)};
  if (!w.name() || !w.name()) return DPI_ERR_INVALID_COMM_MSG;
  const u16 cols = dpi_head_u16(r, COL_COUNT_AT);
  for (u32 i = 0; i < cols; ++i)
    if (!w.name() || !w.skip(8)) return DPI_ERR_INVALID_COMM_MSG;
  return dpi_validate_ends_at(buf, dpi_rd_off(&w.r, buf->recv_buf)) != 0 ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG;
}

i32 dpi_validate_fldr_lob_put(const msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_reply_ret(buf) < 0) return dpi_validate_nsimple(buf);
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  i32 at9;
  if (!dpi_rd_at(r.pos, qz_rd_left(&r), LOC_LEN_FIELD, &at9)) return DPI_ERR_INVALID_COMM_MSG;
  // The reader has not moved, so its offset is where the locator starts; the reply must end
  // exactly 21 or 29 bytes after it, as the locator's own i32 says.
  const u64 end = dpi_rd_off(&r, buf->recv_buf) + static_cast<u64>(at9 == -1 ? LOC_LONG : LOC_SHORT);
  return dpi_validate_ends_at(buf, end) != 0 ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG;
}

void dpi_fldr_register_checks(void) {
  dpi_cmd_set_reply_check(DPI_CMD_FLDR_TAB_INFO, dpi_validate_fldr_get_tab_info);
  // Both LOB commands share one check, since their replies have the same form. The lambdas only
  // drop the connection argument, which the command table passes and this check does not need.
  dpi_cmd_set_reply_check(DPI_CMD_FLDR_LOB_PUT, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_fldr_lob_put(buf); });
  dpi_cmd_set_reply_check(DPI_CMD_FLDR_LOB_PUT_BIG, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_fldr_lob_put(buf); });
  dpi_cmd_set_reply_check(DPI_CMD_FLDR_COL_INFO, dpi_validate_fldr_get_col_info);
}
