// Bulk-loader and single commands: every request row as golden bytes, name
// conversion for a UTF-8 client and a GB18030 server, the LOB put's codes,
// reply walks and capacities, XA, links, log subscription, column keys,
// rio and table timestamps, and the status block after their replies.
#include <zlib.h>

#include <functional>

#include "dpi/result/dpi_fenc.h"
#include "dpi/stmt/dpi_fldr.h"
#include "dpi/stmt/dpi_single.h"
#include "dpi/stmt/dpi_stmt_misc.h"
#include "dpi/stmt_test_util.h"
#include "qz/os.h"
#include "qz/util.h"

namespace {

// Three bytes in and two bytes out, so a test that looks only at a name's length can tell whether
// it was converted.
const char ZH[] = "\xE4\xB8\xAD";  // one character: three bytes of UTF-8, two of GB18030

}  // namespace

struct Fldr : stmt_fixture {
  // The payload is what follows the 64-byte header, so the buffer must already hold a built
  // request; with fewer than 64 bytes the iterator range would be invalid.
  bytes body() {
    bytes r = request_bytes(buf);
    return bytes(r.begin() + 64, r.end());
  }
  qzp::header head() { return qzp::decode_header(request_bytes(buf).data()); }
  // The mode update has to come after both codes are set, because the conversion modes are derived
  // from the pair. A test that wants another receive mode overrides it after this call.
  void utf8_client() {
    con->cnvt.local_code = PG_UTF8;
    con->cnvt.svr_code = PG_GB18030;
    dpi_cnvt_update_modes(&con->cnvt);
  }
};

// Each row builds one request into the shared buffer and is compared at once, before the next row
// overwrites it. Arguments within a row mostly differ, so a swapped pair shows up as a wrong byte.
TEST_F(Fldr, RequestRows) {
  struct row {
    std::function<i32(Fldr*)> build;
    u16 cmd;
    // The list is flat: {20, 2, 21, 1} means byte 20 holds 2 and byte 21 holds 1. That is how
    // 0x0102 looks with its low byte first. An empty list checks no extra header bytes.
    bytes hdr_check;  // {offset, value} pairs of single bytes
    bytes body;
  };
  // Names travel as a two-byte length followed by the bytes without a terminator, so "S" becomes
  // 1, 0, 'S'.
  auto name = [](const std::string& s) {
    qzp::writer w;
    w.u16(static_cast<uint16_t>(s.size())).raw(s);
    return w.b;
  };
  auto cat = [](std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const bytes st = cat({name("S"), name("T")});
  const u8 data[3] = {1, 2, 3};
  const row rows[] = {
      {[](Fldr* t) { return dpi_req_fldr_get_tab_info(t->con, t->buf, 1, "S", "T", 0x0102, 2); }, 53, {20, 2, 21, 1},
       cat({st, bytes{1, 2}})},
      {[](Fldr* t) { return dpi_req_fldr_get_index_info(t->con, t->buf, "S", "T", 1, 2, 9); }, 122, {},
       cat({st, bytes{1, 2, 9, 0, 0, 0}})},
      {[](Fldr* t) { return dpi_req_fldr_get_col_info(t->con, t->buf, "S", "T"); }, 120, {}, st},
      {[](Fldr* t) {
         // The function number leads the body as two bytes, ahead of both names, whereas the other
         // name-carrying rows put their numbers after the names or in the header.
         dpi_fldr_col_fun cf{5, "S", "T"};
         return dpi_req_fldr_col_fun_info(t->con, t->buf, &cf);
       },
       121, {}, cat({bytes{5, 0}, st})},
      {[](Fldr* t) { return dpi_req_fldr_get_mpp_info(t->con, t->buf, 7, "S", "T", 3, 4); }, 112, {20, 3, 21, 4},
       cat({st, bytes{7}})},
      {[&](Fldr* t) { return dpi_req_fldr_insert(t->con, t->buf, 0x11, data, 3); }, 55, {20, 0x11}, bytes{1, 2, 3}},
      {[](Fldr* t) { return dpi_req_fldr_clear(t->con, t->buf, 0x22); }, 56, {20, 0x22}, {}},
      {[](Fldr* t) { return dpi_req_fldr_fresh_identity(t->con, t->buf, "S", "T", 5); }, 113, {},
       cat({st, bytes{5, 0, 0, 0, 0, 0, 0, 0}})},
      {[&](Fldr* t) { return dpi_req_interval(t->con, t->buf, 1, 2, 3, data, 3); }, 64, {},
       bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 1, 2, 3}},
      {[&](Fldr* t) { return dpi_req_fldr_nset(t->con, t->buf, 6, data, 3); }, 124, {20, 6}, bytes{1, 2, 3}},
      {[&](Fldr* t) { return dpi_req_fldr_nset_huge_sub(t->con, t->buf, 6, data, 3); }, 125, {20, 6}, bytes{1, 2, 3}},
  };
  for (const auto& r : rows) {
    // Stops at the first build that fails, since the buffer would then not hold the request that
    // the following checks decode.
    ASSERT_EQ(r.build(this), 0) << r.cmd;
    qzp::header h = head();
    EXPECT_EQ(h.cmd, r.cmd);
    // These commands act on the connection, so the header's statement id is -1 and not the id of
    // the fixture's statement.
    EXPECT_EQ(h.stmt_id, -1);
    // Stepping by two with the bound i + 1 < size reads whole pairs only, and an empty list gives
    // no iteration.
    for (size_t i = 0; i + 1 < r.hdr_check.size(); i += 2) EXPECT_EQ(h.at(r.hdr_check[i]), r.hdr_check[i + 1]) << r.cmd;
    EXPECT_EQ(body(), r.body) << r.cmd;
  }
}

TEST_F(Fldr, LoadSetUp) {
  dpi_fldr_set_rec s{};
  // Each slot gets its own value, its index plus one, so a number found in the request names the
  // slot it came from: 10 can only be nums[9].
  for (int i = 0; i < 15; ++i) s.nums[i] = i + 1;
  s.third = "X";
  ASSERT_EQ(dpi_req_fldr_set2(con, buf, "S", "T", &s), 0);
  qzp::header h = head();
  EXPECT_EQ(h.cmd, 111);
  EXPECT_EQ(h.get_i32(20), 1);
  // Two slots share this field: nums[5] = 6 is in the low byte and nums[13] = 14 in the next one,
  // giving 6 + 3584 = 3590.
  EXPECT_EQ(h.get_i32(40), 6 + (14 << 8));
  EXPECT_EQ(h.get_i32(56), 10);
  EXPECT_EQ(h.get_u16(60), 11);
  EXPECT_EQ(h.get_u16(62), 12);
  EXPECT_EQ(body(), (bytes{1, 0, 'S', 1, 0, 'T', 1, 0, 'X', 13, 15}));  // no map: ends after the flags
  const u8 map[6] = {1, 2, 3, 4, 5, 6};
  // The block starts with a four-byte count, here 1, and one entry takes 9 bytes, so 4 + 9 = 13
  // bytes are needed.
  u8 block[4 + 9] = {1, 0, 0, 0};
  // The leading 5 equals the size of the whole options block, its own four bytes included.
  const u8 opts[5] = {5, 0, 0, 0, 9};
  s.map_k = 1, s.map = map, s.block = block, s.options = opts;
  s.block_len = sizeof block, s.options_len = sizeof opts;
  ASSERT_EQ(dpi_req_fldr_set2(con, buf, "S", "T", &s), 0);
  // The 11 bytes of the request without a map are followed by a two-byte count, 6 map bytes, the
  // 13-byte block and the 5-byte options, 37 in all.
  EXPECT_EQ(body().size(), 11u + 2 + 6 + 13 + 5);
  // Blocks whose counts claim more than the caller holds are refused.
  for (const auto& [bl, ol] : {std::pair<u32, u32>{12, 5}, {13, 4}, {3, 5}}) {
    // The three pairs are a block one byte short of 13, options one byte short of 5, and a block
    // of 3 bytes that cannot even hold its own count.
    s.block_len = bl, s.options_len = ol;
    EXPECT_EQ(dpi_req_fldr_set2(con, buf, "S", "T", &s), -1) << bl << " " << ol;
  }
  // The true lengths go back first, so the next request is built from a valid record. It sends
  // just the two names: the third name, the flags, the map and both blocks stay out, and nums[13]
  // is not added at offset 40.
  s.block_len = sizeof block, s.options_len = sizeof opts;
  ASSERT_EQ(dpi_req_fldr_set_huge_sub(con, buf, "S", "T", &s), 0);
  EXPECT_EQ(head().cmd, 118);
  EXPECT_EQ(head().get_i32(40), 6);
  EXPECT_EQ(body(), (bytes{1, 0, 'S', 1, 0, 'T'}));
}

TEST_F(Fldr, NamesConvertedButNotInTheLobPut) {
  utf8_client();
  ASSERT_EQ(dpi_req_fldr_get_col_info(con, buf, ZH, ZH), 0);
  // Each name is a two-byte length plus two bytes of GB18030, so 8 bytes in all; unconverted names
  // would make 10.
  EXPECT_EQ(body().size(), 2u * (2 + 2));
  u8 locator[29] = {};
  ASSERT_EQ(dpi_req_fldr_lob_put(con, buf, ZH, ZH, 1, locator, sizeof locator, 0, nullptr, 0), 0);
  // The LOB put starts with a four-byte name length, and 3 is the UTF-8 length, so the name went
  // out as the client gave it.
  EXPECT_EQ(msg_get_u32(body().data()), 3u);
  // A name that does not convert whole.
  EXPECT_EQ(dpi_req_fldr_get_col_info(con, buf, "\xE4\xB8", "T"), -1);
  // The same cut character in second place yields the table's code instead of the schema's. The
  // list below is in call order, so it also shows that each failed call left exactly one code.
  EXPECT_EQ(dpi_req_fldr_get_col_info(con, buf, "S", "\xE4\xB8"), -1);
  EXPECT_EQ(diag_codes(), (std::vector<i32>{DPI_ERR_SCHEMA_NAME, DPI_ERR_TABLE_NAME}));
}

TEST_F(Fldr, LobPutCodes) {
  u8 locator[29] = {};
  // The number at offset 9 of the locator decides the command: 2147483000 plus the 1000 bytes to
  // write passes 2147483647, which selects command 63. Starting from 0, the same write stays with
  // command 62.
  msg_put_u32(locator + 9, 2147483000u);
  const bytes data(1000, 1);
  ASSERT_EQ(dpi_req_fldr_lob_put(con, buf, "S", "T", 2, locator, sizeof locator, 1, data.data(), 1000), 0);
  EXPECT_EQ(head().cmd, 63);
  // In order: a four-byte length and "S", the same for "T", the two-byte column, 21 bytes of
  // locator, one flag byte, a four-byte data length and the data. Command 63 alone does not
  // lengthen the locator.
  EXPECT_EQ(body().size(), 4u + 1 + 4 + 1 + 2 + 21 + 1 + 4 + 1000);
  msg_put_u32(locator + 9, 0);
  ASSERT_EQ(dpi_req_fldr_lob_put(con, buf, "S", "T", 2, locator, sizeof locator, 1, data.data(), 1000), 0);
  EXPECT_EQ(head().cmd, 62);
  // All ones at offset 9 marks the long locator: all 29 bytes are sent instead of 21, and the
  // command is 63 even for 10 bytes of data.
  msg_put_u32(locator + 9, 0xFFFFFFFFu);
  ASSERT_EQ(dpi_req_fldr_lob_put(con, buf, "S", "T", 2, locator, sizeof locator, 1, data.data(), 10), 0);
  EXPECT_EQ(head().cmd, 63);
  EXPECT_EQ(body().size(), 4u + 1 + 4 + 1 + 2 + 29 + 1 + 4 + 10);
  // A locator shorter than the form it names is refused, not overread.
  EXPECT_EQ(dpi_req_fldr_lob_put(con, buf, "S", "T", 2, locator, 21, 1, data.data(), 10), -1);
  // With 12 bytes even the number at offset 9 is incomplete, since it occupies offsets 9 to 12, so
  // the form of the locator cannot be determined.
  EXPECT_EQ(dpi_req_fldr_lob_put(con, buf, "S", "T", 2, locator, 12, 1, data.data(), 10), -1);
  qzp::header h;
  // The reply uses the same mark as the request: all ones at offset 9 makes it 29 bytes long.
  // Checking out[28] shows that the tail past the 21-byte form was copied too.
  bytes loc(29, 7);
  msg_put_u32(loc.data() + 9, 0xFFFFFFFFu);
  ASSERT_EQ(reply(63, qzp::message(h, loc)), DPI_SUCCESS);
  u8 out[29] = {};
  EXPECT_EQ(dpi_resp_fldr_lob_put(con, buf, &con->diag, out), 0);
  EXPECT_EQ(out[28], 7);
  // With 28 bytes the mark still announces 29, so the reply is refused on receipt, before a parser
  // runs.
  loc.pop_back();
  EXPECT_EQ(reply(63, qzp::message(h, loc)), DPI_ERR_INVALID_COMM_MSG);
}

TEST_F(Fldr, ReplyWalksAndCapacities) {
  utf8_client();
  // Set after utf8_client(), which recomputes the modes; the other way round this choice could be
  // overwritten.
  con->cnvt.recv_mode = DPI_CNVT_LOCAL_TO_UTF8;
  qzp::header h;
  h.put_u16(20, 1);  // one column entry
  qzp::writer w;
  // One byte, schema, table, then one column made of a name and 8 fixed bytes. The schema is the
  // GB18030 form of the character in ZH.
  w.u8(9).u16(2).raw("\xD6\xD0").u16(1).raw("T").u16(1).raw("C").raw(bytes(8, 3));
  ASSERT_EQ(reply(120, qzp::message(h, w.b)), DPI_SUCCESS);
  u8 out[64];
  u32 len = 0;
  ASSERT_EQ(dpi_resp_fldr_get_col_info(con, buf, &con->diag, out, sizeof out, &len), 0);
  // The converted schema takes 3 bytes instead of 2, so the 19-byte body becomes 20 bytes.
  // Capacity must therefore be judged against the converted size, not the received one.
  EXPECT_EQ(len, 1u + 2 + 3 + 2 + 1 + 2 + 1 + 8);
  // Offset 3 is the first byte of the schema, after the leading byte and the two-byte length.
  EXPECT_EQ(out[3], 0xE4);
  // Ten bytes hold the leading byte and the schema, 6 in all, and the table, 9 in all, but not the
  // column after them. The walk must fail there and not write past the end.
  EXPECT_EQ(dpi_resp_fldr_get_col_info(con, buf, &con->diag, out, 10, &len), -1);
  h.put_u16(20, 0);  // c = 0 ends after name 2
  w = {};
  w.u8(9).u16(1).raw("S").u16(1).raw("T");
  EXPECT_EQ(reply(120, qzp::message(h, w.b)), DPI_SUCCESS);
  // The column list is the whole body, converted or not: a byte after it,
  // or an entry its count announces but the body lacks, is another reply.
  for (const u8 mode : {DPI_CNVT_LOCAL_TO_UTF8, DPI_CNVT_NONE}) {
    // Both modes are run because a body that needs no conversion must still have its length
    // checked.
    con->cnvt.recv_mode = mode;
    EXPECT_EQ(reply(120, qzp::message(h, w.b)), DPI_SUCCESS) << int{mode};
    bytes more = w.b;
    more.push_back(0);
    EXPECT_EQ(reply(120, qzp::message(h, more)), DPI_ERR_INVALID_COMM_MSG) << int{mode};
    // A fresh header that announces one column, while the body stops after the table name.
    qzp::header one;
    one.put_u16(20, 1);
    EXPECT_EQ(reply(120, qzp::message(one, w.b)), DPI_ERR_INVALID_COMM_MSG) << int{mode};
  }
  con->cnvt.recv_mode = DPI_CNVT_LOCAL_TO_UTF8;
  // Index entries and b entries both announced.
  qzp::header t;
  t.put_u16(22, 1);
  t.put_u16(24, 1);
  EXPECT_EQ(reply(53, qzp::message(t, {})), DPI_ERR_INVALID_COMM_MSG);
  t.put_u16(22, 0);
  w = {};
  // With no index entries and one b entry, these 9 bytes are the whole body; taking one away below
  // leaves the last two-byte value incomplete.
  w.u16(1).raw("N").u16(2).u16(1).u16(2);
  EXPECT_EQ(reply(53, qzp::message(t, w.b)), DPI_SUCCESS);
  w.b.pop_back();
  EXPECT_EQ(reply(53, qzp::message(t, w.b)), DPI_ERR_INVALID_COMM_MSG);
  // Bodies handed back whole only fit the caller's capacity.
  qzp::header m;
  // The number from the header is appended to the 5 body bytes, low byte first, so the caller
  // needs 5 + 2 = 7 bytes: 7 is accepted exactly and 6 is refused.
  m.put_u16(20, 0x0A0B);
  ASSERT_EQ(reply(112, qzp::message(m, bytes(5, 1))), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_fldr_get_tab_mpp_info(con, buf, &con->diag, out, 7, &len), 0);
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(out[5], 0x0B);
  EXPECT_EQ(dpi_resp_fldr_get_tab_mpp_info(con, buf, &con->diag, out, 6, &len), -1);
}

// Adds nothing to Fldr; it reuses body(), head() and utf8_client() under a test suite name of its
// own.
struct Single : Fldr {};

TEST_F(Single, TableTimestampsAndFastInsert) {
  dpi_req_table_ts(buf, stmt, 0, nullptr);
  EXPECT_EQ(body().size(), 0u);
  qzp::header h;
  ASSERT_EQ(reply(71, qzp::message(h, {})), DPI_SUCCESS);
  // Starts at 9 so that the 0 expected below proves the parser wrote the count even when there are
  // no timestamps.
  u16 k = 9;
  i64 vals[2];
  EXPECT_EQ(dpi_resp_table_ts(buf, &k, vals), DPI_SUCCESS);
  EXPECT_EQ(k, 0);
  const i32 ids[2] = {1, 2};
  // This request also sets the limit for the replies that follow: the check accepts at most the
  // two timestamps asked for here.
  dpi_req_table_ts(buf, stmt, 2, ids);
  EXPECT_EQ(head().get_u16(20), 2);
  h.put_u16(20, 2);
  qzp::writer w;
  w.u64(10).u64(20);
  ASSERT_EQ(reply(71, qzp::message(h, w.b)), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_table_ts(buf, &k, vals), DPI_SUCCESS);
  EXPECT_EQ(vals[1], 20);
  h.put_u16(20, 3);
  // The third value makes the body agree with the header's count of 3, so the refusal can come
  // only from the number of ids requested.
  w.u64(30);
  EXPECT_EQ(reply(71, qzp::message(h, w.b)), DPI_ERR_INVALID_COMM_MSG);  // more than asked
  // Fast insert: flag 0 in 4 bytes; a negative code is invalid.
  qzp::header f;
  w = {};
  w.i32(0);
  ASSERT_EQ(reply(23, qzp::message(f, w.b)), DPI_SUCCESS);
  i32 flag = 5;
  char n1[129], n2[129];
  i16 j = 0, jv[4];
  EXPECT_EQ(dpi_resp_check_tab_fast_ins(buf, &flag, n1, n2, &j, jv, 4), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(reply(23, qzp::encode_error_reply(0, -1, "x")), DPI_ERR_INVALID_COMM_MSG);
  w = {};
  // With flag 1 come two names with four-byte lengths, then a two-byte count and that many
  // two-byte values, here 7 and 8. The parser ends the names with a zero byte, as the string
  // comparison below needs.
  w.i32(1).i32(1).raw("A").i32(2).raw("BB").u16(2).u16(7).u16(8);
  ASSERT_EQ(reply(23, qzp::message(f, w.b)), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_check_tab_fast_ins(buf, &flag, n1, n2, &j, jv, 4), 0);
  EXPECT_STREQ(n2, "BB");
  EXPECT_EQ(jv[1], 8);
}

TEST_F(Single, Xa) {
  dpi_xid xid{};
  xid.format_id = 1;
  xid.gtrid_len = 2;
  dpi_req_xa(buf, 5, 0x10, &xid);
  // The operation and the flags take 4 bytes each around a full 140-byte xid. Unused xid data is
  // sent as well, so gtrid_len does not change the size.
  EXPECT_EQ(body().size(), 4u + 140 + 4);
  qzp::header h;
  qzp::writer w;
  w.i32(0).i32(1).i32(0);
  ASSERT_EQ(reply(60, qzp::message(h, w.b)), DPI_SUCCESS);
  char msg[DPI_MSG_TEXT_BUF];
  i32 result = -1, k = -1;
  // An impossible pointer, so the null check below shows that the parser really sets the output
  // when no xids are returned.
  dpi_xid* xids = reinterpret_cast<dpi_xid*>(1);
  EXPECT_EQ(dpi_resp_xa(buf, &con->cnvt, msg, &result, 5, &k, &xids), DPI_SUCCESS);
  EXPECT_EQ(k, 0);
  EXPECT_EQ(xids, nullptr);
  w = {};
  // The last number is the count, and two xids of 140 bytes make the 280 bytes that follow. Byte
  // 127 is the last data byte of an xid, so checking it in the second one reaches the very end of
  // the body.
  w.i32(0).i32(1).i32(2).raw(bytes(280, 4));
  ASSERT_EQ(reply(60, qzp::message(h, w.b)), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_xa(buf, &con->cnvt, msg, &result, 5, &k, &xids), DPI_SUCCESS);
  ASSERT_EQ(k, 2);
  EXPECT_EQ(xids[1].data[127], 4);
  // The parser allocates the array and the caller must release it with os_free; with a count of 0
  // it hands back null instead.
  os_free(xids);
  w.b.pop_back();
  EXPECT_EQ(reply(60, qzp::message(h, w.b)), DPI_ERR_INVALID_COMM_MSG);
  // -9314: "[host]:port"; unchecked for operation 2 but the parser stays bounded.
  w = {};
  w.i32(-9314).i32(4).raw("host").u16(5236);
  // The request is rebuilt because the check and the parser go by the operation; under the earlier
  // operation 5 the reply would be read as a list of xids.
  dpi_req_xa(buf, 1, 0, &xid);
  ASSERT_EQ(reply(60, qzp::message(h, w.b)), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_xa(buf, &con->cnvt, msg, &result, 1, &k, &xids), -9314);
  EXPECT_STREQ(msg, "[host]:5236");
  w = {};
  // Announces a host of 100 bytes and supplies none, so the parser must stop at the end of the
  // body and report a broken message.
  w.i32(-9314).i32(100);
  dpi_req_xa(buf, 2, 0, &xid);
  EXPECT_EQ(reply(60, qzp::message(h, w.b)), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_xa(buf, &con->cnvt, msg, &result, 2, &k, &xids), DPI_ERR_INVALID_COMM_MSG);
}

// Replies whose layout fixes their length: as laid out they pass, with one
// byte more they are another reply.  A status block may follow any reply:
// it starts where the layout ends and ends the reply; one after a stray
// byte, or one that does not end the reply, is refused.
TEST_F(Single, FixedLayoutsRefuseAByteMoreButTakeAStatusBlock) {
  dpi_xid xid{};
  const i32 ids[2] = {1, 2};
  const struct {
    const char* what;
    u16 cmd;
    i32 xa_op;  // XA: the operation of the request; 0 another command
    u16 at20;   // header u16 at 20
    bytes body;
  } rows[] = {
      {"table timestamps", 71, 0, 2, written_by([](qzp::writer& w) { w.u64(10).u64(20); })},
      {"fast insert, flag 0", 23, 0, 0, written_by([](qzp::writer& w) { w.i32(0); })},
      {"fast insert, names", 23, 0, 0,
       written_by([](qzp::writer& w) { w.i32(1).i32(1).raw("A").i32(2).raw("BB").u16(2).u16(7).u16(8); })},
      {"XA recover", 60, 5, 0, written_by([](qzp::writer& w) { w.i32(0).i32(1).i32(1).raw(bytes(140, 4)); })},
      {"XA redirect", 60, 1, 0, written_by([](qzp::writer& w) { w.i32(-9314).i32(4).raw("host").u16(5236); })},
      {"XA result", 60, 2, 0, written_by([](qzp::writer& w) { w.i32(0); })},
      {"column key", 80, 0, 0, written_by([](qzp::writer& w) { w.i32(2050).u16(3).raw("abc"); })},
      {"bulk column list", 120, 0, 1,
       written_by([](qzp::writer& w) { w.u8(9).u16(1).raw("S").u16(1).raw("T").u16(1).raw("C").raw(bytes(8, 3)); })},
      {"bulk LOB put", 62, 0, 0, bytes(21, 0)},
      {"plan text", 21, 0, 149, written_by([](qzp::writer& w) { w.u32(4).raw("SCAN"); })},
      {"next result without columns", 44, 0, 160, {}},
  };
  for (const auto& r : rows) {
    // A request comes first where the reply's check depends on it: the XA operation selects the
    // layout, and the two ids allow the two timestamps.
    if (r.xa_op != 0)
      dpi_req_xa(buf, r.xa_op, 0, &xid);
    else if (r.cmd == 71)
      dpi_req_table_ts(buf, stmt, 2, ids);
    qzp::header h;
    h.put_u16(20, r.at20);
    const bytes plain = qzp::message(h, r.body);
    // Five forms of one reply: as laid out, one byte longer, with a status block, with a stray
    // byte before the block, and with one after it. Just the first and the third are accepted.
    EXPECT_EQ(reply(r.cmd, plain), DPI_SUCCESS) << r.what;
    EXPECT_EQ(reply(r.cmd, one_byte_more(plain)), DPI_ERR_INVALID_COMM_MSG) << r.what;
    EXPECT_EQ(reply(r.cmd, switch_after(plain)), DPI_SUCCESS) << r.what;
    EXPECT_EQ(reply(r.cmd, switch_after(one_byte_more(plain))), DPI_ERR_INVALID_COMM_MSG) << r.what;
    EXPECT_EQ(reply(r.cmd, one_byte_more(switch_after(plain))), DPI_ERR_INVALID_COMM_MSG) << r.what;
  }
  // Taken with a block, they hand back the layout's values.
  dpi_req_table_ts(buf, stmt, 2, ids);
  qzp::header h;
  h.put_u16(20, 2);
  ASSERT_EQ(reply(71, switch_after(qzp::message(h, written_by([](qzp::writer& w) { w.u64(10).u64(20); })))), DPI_SUCCESS);
  u16 k = 0;
  i64 vals[2] = {};
  EXPECT_EQ(dpi_resp_table_ts(buf, &k, vals), DPI_SUCCESS);
  EXPECT_EQ(k, 2);
  EXPECT_EQ(vals[1], 20);
  h.put_u16(20, 149);
  ASSERT_EQ(reply(21, switch_after(qzp::message(h, written_by([](qzp::writer& w) { w.u32(4).raw("SCAN"); })))), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_get_explain(stmt, buf), 0);
  ASSERT_NE(stmt->plan_text, nullptr);
  // The reply carries a length and no terminator, so the comparison also shows that the stored
  // plan text ends after 4 characters, ahead of the status block.
  EXPECT_STREQ(stmt->plan_text, "SCAN");
}

// Replies whose data runs to the end of the body (rio, log data, bodies
// handed back whole): the data ends where a status block starts, and a
// block that does not end the reply leaves the data unknown.
TEST_F(Single, DataToTheEndStopsAtTheStatusBlock) {
  u8 out[64] = {};
  qzp::header r;
  r.cmd = 271;
  ASSERT_EQ(reply(65, switch_after(qzp::message(r, bytes(4, 9)))), DPI_SUCCESS);
  // The capacity equals the 4 data bytes exactly. If the status block were counted as data, the
  // call would fail for lack of room.
  EXPECT_EQ(dpi_resp_rio(con, buf, &con->cnvt, out, 4), DPI_SUCCESS);
  EXPECT_EQ(out[3], 9);
  // Log data whose last 16 bytes are the two times.
  dpi_req_subscribe_log_cmd(stmt, buf, 132, 9, 8);
  qzp::header h;
  h.put_u16(61, 1);
  qzp::writer w;
  // Three data bytes, then the two times. The times are found by counting back 16 from the end of
  // the data, so the status block has to be cut off first or they would be read from it.
  w.raw(bytes(3, 5)).u64(static_cast<u64>(-1)).u64(77);
  ASSERT_EQ(reply(132, switch_after(qzp::message(h, w.b))), DPI_SUCCESS);
  // Capacity on entry and length on return, so it has to be set again before each call.
  u32 n = sizeof out;
  i64 vals[7];
  u8 flag = 9;
  dpi_log_time t1, t2;
  EXPECT_EQ(dpi_resp_get_subscribe_log(&stmt->diag, buf, &con->cnvt, out, &n, vals, &flag, &t1, &t2), 0);
  EXPECT_EQ(n, 3u);
  // A time of -1 means there is none and sets the empty mark; 77 is handed over as it is.
  EXPECT_EQ(t1.empty, 1);
  EXPECT_EQ(t2.value, 77);
  qzp::header m;
  m.put_u16(20, 0x0A0B);
  ASSERT_EQ(reply(112, switch_after(qzp::message(m, bytes(5, 1)))), DPI_SUCCESS);
  u32 len = 0;
  EXPECT_EQ(dpi_resp_fldr_get_tab_mpp_info(con, buf, &con->diag, out, 7, &len), 0);
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(out[5], 0x0B);
  // Unchecked, a block with bytes after it is refused by the parsers.
  con->msg_validate = 0;
  // With validation off the malformed reply is let through, which leaves the parser to notice it.
  // The full 64-byte capacity below rules out lack of room as the reason for the refusal.
  ASSERT_EQ(reply(65, one_byte_more(switch_after(qzp::message(r, bytes(4, 9))))), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_rio(con, buf, &con->cnvt, out, sizeof out), DPI_ERR_INVALID_COMM_MSG);
  ASSERT_EQ(reply(132, one_byte_more(switch_after(qzp::message(h, w.b)))), DPI_SUCCESS);
  n = sizeof out;
  EXPECT_EQ(dpi_resp_get_subscribe_log(&stmt->diag, buf, &con->cnvt, out, &n, vals, &flag, &t1, &t2), -1);
  ASSERT_EQ(reply(112, one_byte_more(switch_after(qzp::message(m, bytes(5, 1))))), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_fldr_get_tab_mpp_info(con, buf, &con->diag, out, sizeof out, &len), -1);
}

TEST_F(Single, LinksKeysAndRio) {
  ASSERT_EQ(dpi_req_link_get_proc(con, buf, nullptr, nullptr, "P", 3, 1), 0);
  // Each null name is sent as a zero length with no bytes, which keeps the later fields in place:
  // "P", then 3 in two bytes and 1 in four.
  EXPECT_EQ(body(), (bytes{0, 0, 0, 0, 1, 0, 'P', 3, 0, 1, 0, 0, 0}));
  qzp::header h;
  const bytes whole = qzp::message(h, bytes(10, 1));
  ASSERT_EQ(reply(463, whole), DPI_SUCCESS);
  u8 out[128];
  u32 n = 0;
  char msg[DPI_MSG_TEXT_BUF];
  EXPECT_EQ(dpi_resp_link_get_proc(buf, out, sizeof out, &n, &con->cnvt, msg), DPI_SUCCESS);
  // The caller gets the whole message with its header, 64 + 10 = 74 bytes, so a capacity of 73 is
  // one byte short.
  EXPECT_EQ(n, 74u);
  EXPECT_EQ(dpi_resp_link_get_proc(buf, out, 73, &n, &con->cnvt, msg), DPI_ERR_INVALID_COMM_MSG);
  dpi_req_fe_get_feck(buf, 42);
  EXPECT_EQ(body(), (bytes{42, 0, 0, 0}));
  qzp::writer w;
  w.i32(2050).u16(3).raw("abc");
  ASSERT_EQ(reply(80, qzp::message(h, w.b)), DPI_SUCCESS);
  i32 cipher = 0;
  u16 kn = 0;
  u8 key[1024];
  EXPECT_EQ(dpi_resp_fe_get_feck(buf, &con->cnvt, msg, &cipher, &kn, key), DPI_SUCCESS);
  EXPECT_EQ(cipher, 2050);
  w = {};
  // The body is complete, so it is the key length that is refused: 1025 is one more than the
  // 1024-byte key buffer holds.
  w.i32(1).u16(1025).raw(bytes(1025, 1));
  EXPECT_EQ(reply(80, qzp::message(h, w.b)), DPI_ERR_INVALID_COMM_MSG);
  // rio: the extra buffer counts in the body length; 187 copies nothing.
  const u8 extra[100] = {};
  dpi_req_rio(buf, 7, extra, 3, extra, 100);
  // The length at header offset 6 is 105: two bytes for the number 7, 3 bytes of data and the 100
  // extra bytes.
  EXPECT_EQ(msg_get_u32(msgbuf_hdr(buf) + 6), 2u + 3 + 100);
  EXPECT_EQ(buf->extra_len, 100u);
  qzp::header r;
  r.cmd = 187;
  ASSERT_EQ(reply(65, qzp::message(r, bytes(4, 9))), DPI_SUCCESS);
  out[0] = 0;
  // A capacity of 1 is enough for a 4-byte body because nothing is copied; the same body under 271
  // below needs room for all 4.
  EXPECT_EQ(dpi_resp_rio(con, buf, &con->cnvt, out, 1), DPI_SUCCESS);
  EXPECT_EQ(out[0], 0);
  r.cmd = 271;
  ASSERT_EQ(reply(65, qzp::message(r, bytes(4, 9))), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_rio(con, buf, &con->cnvt, out, 3), DPI_ERR_INVALID_ARG);
  // A reply to rio must name a command it knows; 0 is refused on receipt even with an empty body.
  r.cmd = 0;
  EXPECT_EQ(reply(65, qzp::message(r, {})), DPI_ERR_INVALID_COMM_MSG);
  // A refusal's record is the server's message; one cut short is a broken
  // reply, never an empty message.
  r.cmd = 187;
  r.ret = -2106;
  qzp::writer e;
  qzp::put_err_record(e, "", "", "", "no");
  ASSERT_EQ(reply(65, qzp::message(r, e.b)), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_rio(con, buf, &con->cnvt, out, sizeof out), DPI_ERR_GENERAL);
  // The cut record still passes the check on receipt, so it is the parser that must tell a
  // complete refusal from a broken one, by its return code.
  e.b.pop_back();
  ASSERT_EQ(reply(65, qzp::message(r, e.b)), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_rio(con, buf, &con->cnvt, out, sizeof out), DPI_ERR_INVALID_COMM_MSG);
}

TEST_F(Single, LogSubscription) {
  // zlib is loaded at run time, and the compressed replies below need it; the matching deinit ends
  // the test.
  ASSERT_NE(cpr_dll_init(CPR_LOAD_ZLIB), -1);
  ASSERT_NE(cpr_zlib_loaded(), 0) << "zlib could not be loaded";
  const i64 v[4] = {1, 2, 3, 4};
  const i32 w3[3] = {5, 6, 7};
  dpi_req_set_subscribe_log(stmt, buf, 9, 8, v, w3);
  // The two numbers take 4 and 2 bytes, followed by four 8-byte values and three 4-byte ones, 50
  // bytes in all.
  EXPECT_EQ(body().size(), 4u + 2 + 32 + 12);
  dpi_req_subscribe_log_cmd(stmt, buf, 132, 9, 8);
  EXPECT_EQ(head().at(21), 1);
  qzp::header h;
  h.put_u16(61, 1);
  qzp::writer w;
  // The body is nothing but the two times, so the data length comes out as 0 and the call still
  // succeeds.
  w.u64(static_cast<u64>(-1)).u64(77);
  ASSERT_EQ(reply(132, qzp::message(h, w.b)), DPI_SUCCESS);
  u8 dst[64];
  u32 n = sizeof dst;
  i64 vals[7];
  u8 flag = 9;
  dpi_log_time t1, t2;
  EXPECT_EQ(dpi_resp_get_subscribe_log(&stmt->diag, buf, &con->cnvt, dst, &n, vals, &flag, &t1, &t2), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(t1.empty, 1);
  EXPECT_EQ(t2.value, 77);
  EXPECT_EQ(flag, 0);
  // Compressed data; a failed decompression is -70069; the trailer only from data produced.
  bytes plain(40, 5);
  uLongf clen = compressBound(plain.size());
  bytes comp(clen);
  ASSERT_EQ(compress(comp.data(), &clen, plain.data(), plain.size()), Z_OK);
  // compress() replaces the upper bound in clen with the size it really used; without the cut the
  // reply would end in unused bytes after the stream.
  comp.resize(clen);
  h.put_u16(61, 2);
  ASSERT_EQ(reply(132, qzp::message(h, comp)), DPI_SUCCESS);
  n = sizeof dst;
  EXPECT_EQ(dpi_resp_get_subscribe_log(&stmt->diag, buf, &con->cnvt, dst, &n, vals, &flag, &t1, &t2), 0);
  // All 40 decompressed bytes are handed back: with 2 at offset 61 no 16 bytes are taken off for
  // times, which would have left 24.
  EXPECT_EQ(n, 40u);
  // Ten bytes of 1 are not a zlib stream, so the failure arises in the parser; the check on
  // receipt does not look inside compressed data.
  ASSERT_EQ(reply(132, qzp::message(h, bytes(10, 1))), DPI_SUCCESS);
  n = sizeof dst;
  EXPECT_EQ(dpi_resp_get_subscribe_log(&stmt->diag, buf, &con->cnvt, dst, &n, vals, &flag, &t1, &t2), -1);
  EXPECT_EQ(stmt_codes().back(), DPI_ERR_DECOMPRESS);
  h.put_u16(61, 1);
  // Uncompressed, the same 10 bytes fail for another reason: they are fewer than the 16 that the
  // two times need.
  ASSERT_EQ(reply(132, qzp::message(h, bytes(10, 1))), DPI_SUCCESS);
  n = sizeof dst;
  EXPECT_EQ(dpi_resp_get_subscribe_log(&stmt->diag, buf, &con->cnvt, dst, &n, vals, &flag, &t1, &t2), -1);
  cpr_dll_deinit();
}
