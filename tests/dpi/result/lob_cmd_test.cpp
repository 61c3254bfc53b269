// LOB and BFILE commands, data at execution and GET_DATA: golden requests
// by the server's flags and protocol level, reply lengths of 4 and 8
// bytes, the read window, the truncation server check, short locators,
// and the GET_DATA pulls.
#include <functional>

#include "dpi/result/dpi_getdata.h"
#include "dpi/result/dpi_lob_cmd.h"
#include "dpi/stmt_test_util.h"

// Drives the LOB, BFILE, put-data and GET_DATA calls without a live server. A request call fills
// buf, and its bytes are compared by size and offset; then reply() puts a hand-built message
// through the length check, and the matching dpi_resp_ call parses what was accepted into the
// locator, reference or output arguments. Requests and replies share that one buffer, so a request
// must be inspected before the next reply() replaces it. The flags in con->svr[0], the protocol
// level and msg_validate change the layouts or the checks, and hold until a test sets them again.
struct LobCmd : stmt_fixture {
  dpi_lob_locator* loc = nullptr;
  void SetUp() override {
    stmt_fixture::SetUp();
    // Zeroed memory leaves the fields not set below at 0, among them the ROWID and the resume
    // position. The magic marks the block as a LOB handle, which dpi_lob_diag_add_rec needs to
    // accept it.
    loc = static_cast<dpi_lob_locator*>(std::calloc(1, sizeof(dpi_lob_locator)));
    hhead_set_magic(loc, DPI_HNDL_LOB);
    loc->con = con;
    dpi_init_diag(&loc->diag, 5, loc);
    loc->info.lob_id = 0x0102030405060708;
    loc->info.start_w1 = 1;
    loc->info.start_w2 = 2;
    loc->info.start_w3 = 3;
    loc->info.tab_id = 1001;
    loc->info.col_id = 4;
  }
  // The locator goes before the base fixture is torn down, because it points to that fixture's
  // connection. Its diagnostics are released first, while the block that holds them still exists.
  void TearDown() override {
    dpi_deinit_diag(&loc->diag);
    hhead_bzero(loc);
    std::free(loc);
    stmt_fixture::TearDown();
  }
  // Drops the 64-byte message header, so offsets in the tests count from the first body byte. Each
  // call returns a new copy: a pointer into it lasts only for that expression, so keep the copy in
  // a variable to use it longer.
  bytes body() {
    bytes r = request_bytes(buf);
    return bytes(r.begin() + 64, r.end());
  }
};

TEST_F(LobCmd, LengthRequestByFlagsAndReplies) {
  ASSERT_EQ(dpi_req_get_lob_len(loc, buf, 1), DPI_SUCCESS);
  EXPECT_EQ(body().size(), 17u);
  EXPECT_EQ(body()[0], 1);
  con->svr[0].lob_ids_flag = 1;
  ASSERT_EQ(dpi_req_get_lob_len(loc, buf, 0), DPI_SUCCESS);
  // 43 bytes in all; the 64-bit length flag set next takes off the 8 of filler and leaves 35.
  EXPECT_EQ(body().size(), 17u + 6 + 12 + 8);  // ids, ROWID, filler
  con->svr[0].lob64 = 1;
  ASSERT_EQ(dpi_req_get_lob_len(loc, buf, 0), DPI_SUCCESS);
  EXPECT_EQ(body().size(), 17u + 6 + 12);  // no filler with 64-bit lengths
  buf->svr_sel = 0;
  qzp::header h;
  qzp::writer w;
  // With lob64 set, the reply's length is 8 bytes wide. The value is above 32 bits, so a parser
  // that read only four bytes would give another number.
  w.u64(123456789012);
  ASSERT_EQ(reply(29, qzp::message(h, w.b)), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_get_lob_len(loc, buf), 0);
  EXPECT_EQ(loc->info.total_len, 123456789012);
  con->svr[0].lob64 = 0;
  w = {};
  // A 4-byte length is signed: 0xFFFFFFFF must widen to -1 in the 64-bit total_len, not to
  // 4294967295.
  w.u32(0xFFFFFFFFu);
  ASSERT_EQ(reply(29, qzp::message(h, w.b)), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_get_lob_len(loc, buf), 0);
  EXPECT_EQ(loc->info.total_len, -1);
  w = {};
  // Two bytes cannot hold even the 4-byte form of the length, so the message is refused before any
  // parsing.
  w.u16(1);
  EXPECT_EQ(reply(29, qzp::message(h, w.b)), DPI_ERR_INVALID_COMM_MSG);
}

TEST_F(LobCmd, ReadAmountsRowidFormsAndReplyWindow) {
  con->svr[0].lob_ids_flag = 1;
  ASSERT_EQ(dpi_req_read_lob(loc, buf, 100, 1), DPI_SUCCESS);
  bytes b = body();
  // The fields before the amount add up to 37 bytes. The amount found there follows the last
  // argument, 8,192 for 1 and 32,768 for 0, and not the 100 passed before it.
  const size_t amount_at = 1 + 4 + 2 + 8 + 2 + 2 + 4 + 2 + 4 + 4 + 4;
  EXPECT_EQ(msg_get_u32(b.data() + amount_at), 8192u);
  EXPECT_EQ(b.size(), amount_at + 4 + 12 + 8);
  ASSERT_EQ(dpi_req_read_lob(loc, buf, 100, 0), DPI_SUCCESS);
  EXPECT_EQ(msg_get_u32(body().data() + amount_at), 32768u);
  // At this protocol level the ROWID field takes 8 bytes instead of 12, so the request shrinks
  // from 61 body bytes to 57.
  con->proto_level = 8;
  ASSERT_EQ(dpi_req_read_lob(loc, buf, 100, 0), DPI_SUCCESS);
  EXPECT_EQ(body().size(), amount_at + 4 + 8 + 8);
  // A ROWID with all 12 bytes in use has no 8-byte form, so the request fails rather than sending
  // a cut one.
  std::memset(loc->info.rowid, 0xFF, 12);
  EXPECT_EQ(dpi_req_read_lob(loc, buf, 100, 0), DPI_ERR_ROWID_VERSION);
  // The reply ends at the data or exactly 4 bytes later.
  dpi_req_read_lob(loc, buf, 0, 0);
  const bytes data(1000, 'd');
  bytes r4 = qzp::encode_lob_read_reply(1, data, 5, 6, 1000, false, 333);
  ASSERT_EQ(reply(32, r4), DPI_SUCCESS);
  i32 chars = 0;
  EXPECT_EQ(dpi_resp_read_lob(loc, buf, &chars), 0);
  EXPECT_EQ(chars, 333);
  EXPECT_EQ(loc->info.data_len, 1000);
  EXPECT_EQ(loc->info.resume_w2, 5);
  EXPECT_EQ(loc->info.last_piece, 1);
  bytes r2 = qzp::encode_lob_read_reply(1, data, 5, 6, 1000, false, std::nullopt);
  r2.push_back(0);
  r2.push_back(0);
  // The body length at header offset 6 is rewritten to count the two added bytes. The message is
  // then well framed, and only its tail, neither 0 nor 4 bytes after the data, is left to be
  // refused.
  msg_put_u32(r2.data() + 6, static_cast<u32>(r2.size() - 64));
  EXPECT_EQ(reply(32, r2), DPI_ERR_INVALID_COMM_MSG);
  // One byte over the 32,768 asked for. The message check refuses it, and with that check switched
  // off below the parser must still refuse it by itself.
  bytes big = qzp::encode_lob_read_reply(0, bytes(32769, 'x'), 0, 0, 0, false, std::nullopt);
  EXPECT_EQ(reply(32, big), DPI_ERR_INVALID_COMM_MSG);
  con->msg_validate = 0;
  put_reply(buf, big);
  EXPECT_EQ(dpi_resp_read_lob(loc, buf, &chars), -1);
}

TEST_F(LobCmd, WriteAndTruncate) {
  const u8 piece[3] = {7, 8, 9};
  ASSERT_EQ(dpi_req_lob_write(loc, buf, 1, 1, 10, piece, 3, 0), DPI_SUCCESS);
  bytes b = body();
  EXPECT_EQ(b[1], 3);
  EXPECT_EQ(b.size(), 2u + 8 + 2 + 2 + 4 + 2 + 4 + 4 + 4 + 2 + 12 + 4 + 4 + 3 + 8);
  qzp::header h;
  qzp::writer w;
  // The reply is 30 bytes: the amount 3, the new LOB id 99, the position fields, and last the 13
  // that ends up in resume_pos.
  w.i32(3).u64(99).u16(0xFFFF).u16(2).i32(3).u16(4).i32(5).u32(13);
  // The layout fixes the length: a byte more or less is another reply.
  bytes shorter(w.b.begin(), w.b.end() - 1), longer = w.b;
  longer.push_back(0);
  EXPECT_EQ(reply(30, qzp::message(h, shorter)), DPI_ERR_INVALID_COMM_MSG);
  EXPECT_EQ(reply(30, qzp::message(h, longer)), DPI_ERR_INVALID_COMM_MSG);
  ASSERT_EQ(reply(30, qzp::message(h, w.b)), DPI_SUCCESS);
  i32 amount = 0;
  // An amount other than the units sent: refused, the locator as it was.
  const i64 id_before = loc->info.lob_id;
  // One below and one above the 3 in the reply. The unchanged id shows that the amount is compared
  // before anything is stored in the locator, and the same reply can then be parsed again with the
  // right count.
  for (const i64 sent : {2, 4}) {
    EXPECT_EQ(dpi_resp_lob_write(loc, buf, sent, sent, &amount), -1);
    EXPECT_EQ(loc->info.lob_id, id_before);
  }
  EXPECT_EQ(dpi_resp_lob_write(loc, buf, 3, 3, &amount), 0);
  EXPECT_EQ(amount, 3);
  EXPECT_EQ(loc->info.lob_id, 99);
  EXPECT_EQ(loc->info.kind, DPI_LOB_KIND_INROW);
  EXPECT_EQ(loc->resume_pos, 13);
  // Truncation: only the primary server's reply is valid.
  ASSERT_EQ(dpi_req_lob_trunc(loc, buf, 5, 0), DPI_SUCCESS);
  w = {};
  w.u32(5).u64(100);
  // The same bytes are checked for server 1 and then for server 0, so the buffer's svr_sel alone
  // makes the difference.
  const bytes tr = qzp::message(h, w.b);
  buf->svr_sel = 1;
  EXPECT_EQ(reply(31, tr), DPI_ERR_INVALID_COMM_MSG);
  buf->svr_sel = 0;
  ASSERT_EQ(reply(31, tr), DPI_SUCCESS);
  i64 len = 0;
  EXPECT_EQ(dpi_resp_lob_trunc(loc, buf, &len), 0);
  EXPECT_EQ(len, 5);
  // After a truncation the resume word equals the start word again, and the length counts as known
  // without a length request.
  EXPECT_EQ(loc->info.resume_w2, loc->info.start_w2);
  EXPECT_EQ(loc->len_known, 1);
}

TEST_F(LobCmd, BfileRead) {
  dpi_bfile bf{};
  dpi_init_diag(&bf.diag, 8, &bf);
  std::strcpy(bf.dir, "DIR");
  std::strcpy(bf.file, "a.txt");
  bf.file_id = 2;
  dpi_req_read_bfile(&bf, buf, 0, 10, 0);
  bytes req = request_bytes(buf);
  EXPECT_EQ(req[20], 1);
  // The directory and file names (3 and 5 bytes) each follow a 2-byte length; the whole request is
  // 93 bytes.
  EXPECT_EQ(req.size(), 64u + 1 + 8 + 4 + 2 + 3 + 2 + 5 + 4);
  qzp::header h;
  qzp::writer w;
  w.u8(1).i32(4).raw("abcd");
  bytes longer = w.b;
  longer.push_back('e');
  EXPECT_EQ(reply(32, qzp::message(h, longer)), DPI_ERR_INVALID_COMM_MSG);  // a byte past the data
  ASSERT_EQ(reply(32, qzp::message(h, w.b)), DPI_SUCCESS);
  u8 dst[4];
  i32 n = 0, n2 = 0;
  u8 end = 0;
  EXPECT_EQ(dpi_resp_read_bfile(&bf, buf, dst, 4, &n, &n2, &end), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(end, 1);
  // The message itself is valid, but its 4 data bytes do not fit a destination of 3. The message
  // check knows nothing of the destination, so the parser has to compare the sizes.
  EXPECT_EQ(dpi_resp_read_bfile(&bf, buf, dst, 3, &n, &n2, &end), -1);
  dpi_deinit_diag(&bf.diag);
}

TEST_F(LobCmd, PutDataAndShortLocators) {
  const u8 piece[2] = {1, 2};
  dpi_req_put_data(buf, stmt, piece, 2, 1, 3);
  bytes req = request_bytes(buf);
  EXPECT_EQ(qzp::decode_header(req.data()).get_u16(20), 3);
  EXPECT_EQ(req.size(), 64u + 4 + 4 + 2);
  // The locator's first byte decides its length, 29 bytes for 4 and 21 for 1, in the request and
  // in the reply alike. A reply one byte longer or shorter than its own first byte calls for is
  // refused.
  for (u8 first : {4, 1}) {
    u8 locator[29] = {first};
    dpi_req_put_data2(buf, stmt, piece, 2, 2, 1, locator);
    EXPECT_EQ(request_bytes(buf).size(), 64u + (first == 4 ? 29 : 21) + 4 + 4 + 2) << int(first);
    qzp::header h;
    // This loc is the reply's bytes and hides the fixture's locator inside the loop.
    bytes loc(first == 4 ? 29 : 21, 0x33);
    loc[0] = first;
    ASSERT_EQ(reply(26, qzp::message(h, loc)), DPI_SUCCESS);
    u8 out[29] = {};
    EXPECT_EQ(dpi_resp_put_data2(&stmt->diag, buf, &con->cnvt, out), 0);
    // out starts as zeros, so 0x33 at the last position shows that the locator was copied to its
    // end.
    EXPECT_EQ(out[loc.size() - 1], 0x33);
    bytes longer = loc;
    longer.push_back(0);
    EXPECT_EQ(reply(26, qzp::message(h, longer)), DPI_ERR_INVALID_COMM_MSG);
    loc.pop_back();
    EXPECT_EQ(reply(26, qzp::message(h, loc)), DPI_ERR_INVALID_COMM_MSG);
  }
}

TEST_F(LobCmd, GetDataAndArrays) {
  dpi_lob_ref ref{};
  ref.lob_id = 5;
  dpi_req_get_data(buf, &ref, stmt, 2, 4096);
  EXPECT_EQ(request_bytes(buf).size(), 64u + 1 + 4 + 2 + 8 + 2 + 2 + 4 + 2 + 4 + 2 + 4);
  const bytes empty = qzp::encode_get_data_reply(1, {}, 1, 2, 3);
  ASSERT_EQ(empty.size(), 77u);
  bytes longer = empty;
  longer.push_back(0);
  // An empty value's reply has 77 - 64 = 13 body bytes; the header must say 14 for the added byte
  // to be part of the message.
  msg_put_u32(longer.data() + 6, 14);
  EXPECT_EQ(reply(15, longer), DPI_ERR_INVALID_COMM_MSG);  // a byte past the value
  ASSERT_EQ(reply(15, empty), DPI_SUCCESS);
  u8 dst[8];
  // Starts at -1 so that the 0 expected for an empty value can only come from the parser.
  i32 n = -1;
  EXPECT_EQ(dpi_resp_get_data(&stmt->diag, &ref, buf, dst, sizeof dst, &n, &con->cnvt), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ref.w6, 3);
  // Nine bytes for a destination of eight: the message passes the check, and the parser fails
  // instead of writing past dst.
  ASSERT_EQ(reply(15, qzp::encode_get_data_reply(0, bytes(9, 1), 0, 0, 0)), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_get_data(&stmt->diag, &ref, buf, dst, sizeof dst, &n, &con->cnvt), -1);
  // Arrays: k = 0 creates nothing; value i goes to reference i; k above the request's is invalid.
  stmt->cursor = static_cast<dpi_cursor*>(std::calloc(1, sizeof(dpi_cursor)));
  dpi_lob_rs rs;
  dpi_init_lob_rs(&rs);
  stmt->cursor->lob_rs = &rs;
  dpi_lob_ref refs[2] = {};
  refs[0].row = 10, refs[0].col = 1, refs[1].row = 11, refs[1].col = 2;
  dpi_req_get_data_arr(buf, 2, refs, stmt, 100);
  EXPECT_EQ(request_bytes(buf).size(), 64u + 2 * 23);
  qzp::header h;
  ASSERT_EQ(reply(24, qzp::message(h, {})), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_get_data_arr(buf, stmt, refs), 0);
  EXPECT_EQ(rs.n_elmts, 0u);
  // The number of values travels in the header at offset 20; the reply before this one left it at
  // 0.
  h.put_u16(20, 2);
  qzp::writer w;
  // The values take 4 + 5 and 4 + 6 bytes, 19 together, and the 0xAA after them is a twentieth
  // that belongs to neither. The reply is accepted with it.
  w.lv32(std::string("first")).lv32(std::string("second")).u8(0xAA);
  ASSERT_EQ(reply(24, qzp::message(h, w.b)), DPI_SUCCESS);
  ASSERT_EQ(dpi_resp_get_data_arr(buf, stmt, refs), 0);
  ASSERT_EQ(rs.n_elmts, 2u);
  EXPECT_EQ(rs.elmts[1].row, 11);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rs.elmts[1].data), 6), "second");
  // Taking off one byte would remove just the 0xAA. Two leave 18 bytes, so the second value's
  // length runs past the end of the message.
  bytes cut = qzp::message(h, bytes(w.b.begin(), w.b.end() - 2));
  EXPECT_EQ(reply(24, cut), DPI_ERR_INVALID_COMM_MSG);
  h.put_u16(20, 3);
  EXPECT_EQ(reply(24, qzp::message(h, w.b)), DPI_ERR_INVALID_COMM_MSG);
  dpi_free_lob_rs_elmts(&rs);
  // rs is on the stack, so the cursor must let go of it before it is freed. The statement's
  // pointer is cleared last, so that the fixture's teardown does not meet a freed cursor.
  stmt->cursor->lob_rs = nullptr;
  dpi_free_cursor(stmt->cursor);
  std::free(stmt->cursor);
  stmt->cursor = nullptr;
}

// The LOB, BFILE and GET_DATA replies may be followed by a status block
// that starts where their layout ends and ends the reply; nothing the
// parsers hand back comes from it.
TEST_F(LobCmd, AStatusBlockMayFollowEachReply) {
  dpi_bfile bf{};
  dpi_init_diag(&bf.diag, 8, &bf);
  const u8 piece[1] = {7};
  qzp::header h;
  const struct {
    const char* what;
    u16 cmd;
    std::function<void()> request;
    bytes reply;
  } rows[] = {
      {"length", 29, [&] { dpi_req_get_lob_len(loc, buf, 0); }, qzp::message(h, bytes(4, 1))},
      {"write", 30, [&] { dpi_req_lob_write(loc, buf, 1, 1, 0, piece, 1, 0); },
       qzp::message(h, written_by([](qzp::writer& w) { w.i32(1).u64(9).u16(1).u16(2).i32(3).u16(4).i32(5).u32(1); }))},
      {"truncation", 31, [&] { dpi_req_lob_trunc(loc, buf, 5, 0); },
       qzp::message(h, written_by([](qzp::writer& w) { w.u32(5).u64(9); }))},
      {"read", 32, [&] { dpi_req_read_lob(loc, buf, 0, 0); },
       qzp::encode_lob_read_reply(1, bytes(10, 'd'), 5, 6, 10, false, std::nullopt)},
      {"read with characters", 32, [&] { dpi_req_read_lob(loc, buf, 0, 0); },
       qzp::encode_lob_read_reply(1, bytes(10, 'd'), 5, 6, 10, false, 333)},
      {"BFILE read", 32, [&] { dpi_req_read_bfile(&bf, buf, 0, 10, 0); },
       qzp::message(h, written_by([](qzp::writer& w) { w.u8(1).i32(4).raw("abcd"); }))},
      {"get data", 15, [] {}, qzp::encode_get_data_reply(1, bytes(3, 'g'), 1, 2, 3)},
      {"short locator", 26, [] {}, qzp::message(h, bytes(21, 0x33))},
  };
  for (const auto& r : rows) {
    // LOB and BFILE reads share command 32 although their replies are laid out differently, so
    // each such row builds its own request before its replies are checked.
    r.request();
    EXPECT_EQ(reply(r.cmd, r.reply), DPI_SUCCESS) << r.what;
    EXPECT_EQ(reply(r.cmd, switch_after(r.reply)), DPI_SUCCESS) << r.what;
    // A byte between the layout's end and the block means the block no longer starts where it
    // must; in the next case a byte after the block means it no longer ends the reply.
    EXPECT_EQ(reply(r.cmd, switch_after(one_byte_more(r.reply))), DPI_ERR_INVALID_COMM_MSG) << r.what;
    EXPECT_EQ(reply(r.cmd, one_byte_more(switch_after(r.reply))), DPI_ERR_INVALID_COMM_MSG) << r.what;
  }
  // A LOB piece without its count of characters, followed by a block of 4
  // bytes (an empty status text): the count is unknown, not the block's.
  dpi_req_read_lob(loc, buf, 0, 0);
  const bytes piece_only = qzp::encode_lob_read_reply(1, bytes(10, 'd'), 5, 6, 10, false, std::nullopt);
  // Four bytes after the data are also the size of a character count, so length alone cannot tell
  // the two apart. With the message check off, the parser has to make the distinction alone.
  for (const i32 check : {1, 0}) {
    con->msg_validate = static_cast<u8>(check);
    ASSERT_EQ(reply(32, qzp::with_status(piece_only, "", std::nullopt)), DPI_SUCCESS);
    i32 chars = 0;
    EXPECT_EQ(dpi_resp_read_lob(loc, buf, &chars), 0);
    // chars was set to 0 before the call, so -1 is the parser's own mark for an unknown count.
    EXPECT_EQ(chars, -1) << check;
    EXPECT_EQ(loc->info.data_len, 10);
    ASSERT_EQ(reply(32, switch_after(qzp::encode_lob_read_reply(1, bytes(10, 'd'), 5, 6, 10, false, 333))),
              DPI_SUCCESS);
    EXPECT_EQ(dpi_resp_read_lob(loc, buf, &chars), 0);
    EXPECT_EQ(chars, 333) << check;
  }
  con->msg_validate = 1;
  dpi_deinit_diag(&bf.diag);
}

// The exported call that hosts use to report on a locator: it replaces the
// records, takes the code's own text without one, and leaves anything that
// is not a live locator alone.
TEST_F(LobCmd, DiagnosticRecordReplacedThroughTheLocator) {
  con->cnvt.lang = 1;
  dpi_lob_diag_add_rec(loc, DPI_ERR_INVALID_DATA_BUF, 2, 7, nullptr);
  dpi_lob_diag_add_rec(loc, DPI_WARN_STR_TRUNCATE, -1, -1, reinterpret_cast<const sdbyte*>("cut"));
  // Two records were added and one remains: each call clears the earlier ones first.
  ASSERT_EQ(loc->diag.count, 1u);
  const dpi_diag_rec* r = dpi_get_diag_nth_rec(&loc->diag, 1);
  EXPECT_EQ(r->code, DPI_WARN_STR_TRUNCATE);
  EXPECT_STREQ(r->text, "cut");
  dpi_lob_diag_add_rec(loc, DPI_ERR_INVALID_DATA_BUF, 2, 7, nullptr);
  r = dpi_get_diag_nth_rec(&loc->diag, 1);
  EXPECT_EQ(r->col, 2);
  EXPECT_EQ(r->row, 7);
  EXPECT_STREQ(r->text, dpi_diag_msg_of(DPI_ERR_INVALID_DATA_BUF, 1));
  // The handle's magic tells a statement from a locator, so the call returns without treating the
  // statement's memory as one.
  dpi_lob_diag_add_rec(stmt, DPI_ERR_INVALID_DATA_BUF, -1, -1, nullptr);  // a statement: nothing written
  dpi_lob_diag_add_rec(nullptr, DPI_ERR_INVALID_DATA_BUF, -1, -1, nullptr);
  EXPECT_EQ(loc->diag.count, 1u);
}
