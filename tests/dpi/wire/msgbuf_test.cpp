// The message buffer: header layout, block chaining, reuse across resets,
// the heap receive buffer, and the command table.
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_cmd.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/wire_test_util.h"

TEST(Msgbuf, NewBufferHasAZeroedHeaderAndNoBody) {
  test_buf buf;
  // Dirties the header area first, so that the zeros found below can only come from msgbuf_init.
  std::memset(buf->inline_area, 0xCC, 64);
  msgbuf_init(buf, MSGBUF_KIND_CON);
  // The total counts the header, so an empty message has 64. The capacity is that of the first
  // block alone, and selector -1 means no server is chosen yet.
  EXPECT_EQ(buf->total_len, 64u);
  EXPECT_EQ(buf->capacity, 32768u);
  EXPECT_EQ(buf->svr_sel, -1);
  EXPECT_EQ(request_bytes(buf), bytes(64, 0));
}

TEST(Msgbuf, GoldenHeaderAndLittleEndianValues) {
  test_buf buf;
  dpi_stmt stmt{};
  stmt.svr_stmt_id[0] = 0x11223344;
  stmt.svr_stmt_id[1] = 7;
  msgbuf_reset(buf);
  msgbuf_set_stmt(buf, &stmt);
  msgbuf_set_stmt_id(buf, stmt.svr_stmt_id[0], stmt.svr_stmt_id[1]);
  msgbuf_set_ncmd(buf, 0x0102);
  msgbuf_write_1byte(buf, 0xAA);
  msgbuf_write_2bytes(buf, 0xBBCC);
  msgbuf_write_4bytes(buf, 0x01020304);
  msgbuf_write_8bytes(buf, 0x1122334455667788ull);
  // The same length, 2^32 + 5, in both forms: flag 0 writes four bytes and keeps only the low
  // half, 5; flag 1 writes all eight, 5 and then 1.
  msgbuf_write_lob_len(buf, 0x1'0000'0005ull, 0);
  msgbuf_write_lob_len(buf, 0x1'0000'0005ull, 1);
  msgbuf_write(buf, "xy", 2);
  // A write of length 0 must add nothing, whatever the pointer.
  msgbuf_write(buf, "zz", 0);
  // Stores the body length, so it comes after the last write: 1 + 2 + 4 + 8 + 4 + 8 + 2 = 29.
  msgbuf_set_nlen(buf);
  msgbuf_switch_comm_svr(buf);  // selector -1 -> 0: the primary id
  const bytes b = request_bytes(buf);
  const bytes want_hdr = {0x44, 0x33, 0x22, 0x11, 0x02, 0x01, 29, 0, 0, 0};
  ASSERT_EQ(b.size(), 64u + 29);
  EXPECT_EQ(bytes(b.begin(), b.begin() + 10), want_hdr);
  EXPECT_EQ(bytes(b.begin() + 10, b.begin() + 64), bytes(54, 0));
  const bytes want_body = {0xAA, 0xCC, 0xBB, 4, 3, 2, 1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                           5,    0,    0,    0, 5, 0, 0, 0,    1,    0,    0,    0,    'x',  'y'};
  EXPECT_EQ(bytes(b.begin() + 64, b.end()), want_body);
}

TEST(Msgbuf, SwitchingTwiceReturnsToThePrimary) {
  test_buf buf;
  dpi_stmt stmt{};
  stmt.svr_stmt_id[0] = 100;
  stmt.svr_stmt_id[1] = 200;
  msgbuf_reset(buf);
  msgbuf_set_stmt(buf, &stmt);
  msgbuf_set_stmt_id(buf, stmt.svr_stmt_id[0], stmt.svr_stmt_id[1]);
  // Stands for a request already addressed to the primary. With the -1 left by the reset, the
  // first switch would only select the primary.
  buf->svr_sel = 0;
  msgbuf_switch_comm_svr(buf);
  EXPECT_EQ(buf->svr_sel, 1);
  EXPECT_EQ(msg_get_i32(buf->inline_area), 200);
  msgbuf_switch_comm_svr(buf);
  EXPECT_EQ(buf->svr_sel, 0);
  EXPECT_EQ(msg_get_i32(buf->inline_area), 100);
}

// The buffer holds the ids the statement had when the request was built:
// a later change of the statement's ids does not reach the header.
TEST(Msgbuf, StatementIdsAreTheOnesOfBuildTime) {
  test_buf buf;
  dpi_stmt stmt{};
  stmt.svr_stmt_id[0] = 5;
  stmt.svr_stmt_id[1] = 6;
  dpi_req_nsimple(buf, DPI_CMD_PROBE, &stmt);
  // Comes after the request is built. The switches below must write 6 and 5 from the buffer's own
  // copy, not 60 and 50.
  stmt.svr_stmt_id[0] = 50;
  stmt.svr_stmt_id[1] = 60;
  EXPECT_EQ(buf->stmt_id[0], 5);
  EXPECT_EQ(buf->stmt_id[1], 6);
  buf->svr_sel = 0;
  msgbuf_switch_comm_svr(buf);
  EXPECT_EQ(msg_get_i32(buf->inline_area), 6);
  msgbuf_switch_comm_svr(buf);
  EXPECT_EQ(msg_get_i32(buf->inline_area), 5);
  msgbuf_reset(buf);
  // The reset clears the copied ids, so that a later request without a statement does not carry
  // those of the last one.
  EXPECT_EQ(buf->stmt_id[0], -1);
  EXPECT_EQ(buf->stmt_id[1], -1);
}

TEST(Msgbuf, ABodyOf32704BytesFillsTheFirstBlockAndIsSentAlone) {
  test_buf buf;
  msgbuf_reset(buf);
  // 32704 is the first block's 32768 bytes less the 64 of the header.
  bytes body(32704, 0x5A);
  msgbuf_write(buf, body.data(), static_cast<u32>(body.size()));
  msgbuf_set_nlen(buf);
  EXPECT_EQ(buf->first_blk.used, 32768u);
  // The next block is chained as soon as the first is full, though no byte has gone into it. It
  // adds 65536 to the capacity.
  ASSERT_NE(buf->first_blk.next, nullptr);
  EXPECT_EQ(buf->cur_blk, buf->first_blk.next);
  EXPECT_EQ(buf->cur_blk->used, 0u);
  EXPECT_EQ(buf->capacity, 32768u + 65536u);
  u32 len = 0;
  // Set to 1 beforehand so that the 0 expected below must come from msgbuf_gather.
  i32 owned = 1;
  u8* p = msgbuf_gather(buf, &len, &owned);
  // With data in the first block only, the gather returns that block itself and makes no copy, so
  // the caller has nothing to free.
  EXPECT_EQ(p, buf->inline_area);
  EXPECT_EQ(owned, 0);
  EXPECT_EQ(len, 32768u);
}

TEST(Msgbuf, AValueThatDoesNotFitStartsTheNextBlockAndTheTailIsNotSent) {
  test_buf buf;
  msgbuf_reset(buf);
  // Leaves two bytes free in the first block. A four-byte value is not split over blocks, so it
  // goes whole into the next one and the two bytes stay unused.
  bytes body(32702, 1);
  msgbuf_write(buf, body.data(), static_cast<u32>(body.size()));
  msgbuf_write_4bytes(buf, 0xA1B2C3D4);
  msgbuf_set_nlen(buf);
  EXPECT_EQ(buf->first_blk.used, 32766u);
  // The total counts bytes written, not the unused tail, and so does the length in the header:
  // 32702 + 4 = 32706.
  EXPECT_EQ(buf->total_len, 64u + 32702 + 4);
  const bytes b = request_bytes(buf);
  ASSERT_EQ(b.size(), 64u + 32706);
  EXPECT_EQ(msg_get_u32(&b[6]), 32706u);
  EXPECT_EQ(msg_get_u32(&b[b.size() - 4]), 0xA1B2C3D4u);
}

TEST(Msgbuf, AResetReusesTheChainWithoutAllocating) {
  test_buf buf;
  // 197,608 bytes: 32,704 go into the first block and the other 164,904 need three blocks of
  // 65536. A plain run of bytes, unlike an integer, is split where a block ends.
  bytes body(3 * 65536 + 1000, 7);
  msgbuf_reset(buf);
  msgbuf_write(buf, body.data(), static_cast<u32>(body.size()));
  const u32 cap = buf->capacity;
  std::vector<msgbuf_blk*> chain;
  for (msgbuf_blk* b = buf->first_blk.next; b != nullptr; b = b->next) chain.push_back(b);
  ASSERT_EQ(chain.size(), 3u);
  msgbuf_reset(buf);
  EXPECT_EQ(buf->capacity, cap);
  for (int round = 0; round < 2; ++round) {
    // Four divides the room of these blocks, so the 49,402 values leave no unused tails and fit
    // the same chain.
    for (u32 i = 0; i < body.size() / 4; ++i) msgbuf_write_4bytes(buf, i);
    std::vector<msgbuf_blk*> again;
    for (msgbuf_blk* b = buf->first_blk.next; b != nullptr; b = b->next) again.push_back(b);
    EXPECT_EQ(again, chain);
    EXPECT_EQ(buf->capacity, cap);
    const bytes b = request_bytes(buf);
    ASSERT_EQ(b.size(), 64 + body.size() / 4 * 4);
    for (u32 i = 0; i < body.size() / 4; i += 4099) ASSERT_EQ(msg_get_u32(&b[64 + 4 * i]), i);
    // Gives the second round a chain that was filled by small writes, not by the one large write
    // above.
    msgbuf_reset(buf);
  }
}

TEST(Msgbuf, AHeapReplyIsFreedByTheNextReset) {
  test_buf buf;
  bytes reply(40000, 3);
  put_reply(buf, reply);
  // Makes sure the reply really is outside the built-in receive area; otherwise the checks after
  // the reset would prove nothing.
  EXPECT_NE(buf->recv_buf, msgbuf_recv_area(buf));
  msgbuf_reset(buf);
  EXPECT_EQ(buf->recv_buf, msgbuf_recv_area(buf));
  EXPECT_EQ(buf->recv_len, 0u);
}

TEST(Msgbuf, HeaderOnlyRequestsAndThePutDataHead) {
  test_buf buf;
  dpi_stmt stmt{};
  stmt.svr_stmt_id[0] = 5;
  stmt.svr_stmt_id[1] = 6;
  // Left in the buffer on purpose: the request builder has to reset it itself, or the size below
  // would be 68.
  msgbuf_write(buf, "junk", 4);
  dpi_req_nsimple(buf, 8, &stmt);
  bytes b = request_bytes(buf);
  ASSERT_EQ(b.size(), 64u);
  EXPECT_EQ(msg_get_u16(&b[4]), 8);
  EXPECT_EQ(buf->stmt, &stmt);
  dpi_put_data_set_head(buf, -3);
  // Gathered again because b is a copy taken before the head was changed.
  b = request_bytes(buf);
  EXPECT_EQ(msg_get_i16(&b[20]), -3);
}

TEST(CommandTable, TraceNamesAndChecks) {
  struct row {
    u32 code;
    const char* name;
    dpi_cmd_check check;
  } rows[] = {
      {1, "CMD_LOGIN", DPI_CHECK_OWN},       {2, "CMD_LOGOUT", DPI_CHECK_REFUSED},
      {3, "CMD_STMT_ALLOCATE", DPI_CHECK_HEADER}, {90, "UNKNOWN", DPI_CHECK_HEADER},
      {4, "CMD_STMT_FREE", DPI_CHECK_NONE},  {8, "CMD_COMMIT", DPI_CHECK_HEADER},
      {11, "CMD_CANCLE", DPI_CHECK_REFUSED}, {25, "UNKNOWN", DPI_CHECK_SIMPLE},
      {54, "UNKNOWN", DPI_CHECK_NONE},       {70, "UNKNOWN", DPI_CHECK_NONE},
      {92, "CMD_PRE_COMMIT", DPI_CHECK_REFUSED}, {133, "CMD_GET_SUBSCRIBE_SINGLELY", DPI_CHECK_SIMPLE},
      {200, "CMD_STARTUP", DPI_CHECK_OWN},   {463, "UNKNOWN", DPI_CHECK_SIMPLE},
      {0, "UNKNOWN", DPI_CHECK_REFUSED},     {10, "UNKNOWN", DPI_CHECK_REFUSED},
      {201, "UNKNOWN", DPI_CHECK_REFUSED},   {464, "UNKNOWN", DPI_CHECK_REFUSED},
      {65535, "UNKNOWN", DPI_CHECK_REFUSED},
  };
  // Name and check are independent: 25 has no name yet passes with the simple check, while 11 has
  // one and is refused. 463 is the last code accepted, and the larger ones must be refused without
  // reading past the table.
  for (const auto& r : rows) {
    EXPECT_STREQ(dpi_cmd_trace_name(r.code), r.name) << r.code;
    EXPECT_EQ(dpi_cmd_get_check(r.code), r.check) << r.code;
  }
}

TEST(Msgbuf, ACursorLaysOutBytesExactlyAsSingleWrites) {
  test_buf a, b;
  msgbuf_reset(a);
  msgbuf_reset(b);
  const u8 piece[20] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  msgbuf_cursor c = msgbuf_cursor_begin(b);
  // A round writes 15 bytes of integers and 0 to 20 of the piece, which has just 20. The changing
  // length makes values meet the block ends at different distances, and the total, 224,946 bytes,
  // spans four blocks.
  for (u32 v = 0; v < 9000; ++v) {  // crosses several block ends
    msgbuf_put_1(a, static_cast<u8>(v));
    msgbuf_put_2(a, static_cast<u16>(v));
    msgbuf_put_4(a, v);
    msgbuf_put_8(a, static_cast<u64>(v) << 7);
    msgbuf_put(a, piece, v % 21);
    // The cursor takes the width from the argument's type, so the casts decide how many bytes are
    // written.
    msgbuf_cursor_put(&c, static_cast<u8>(v));
    msgbuf_cursor_put(&c, static_cast<u16>(v));
    msgbuf_cursor_put(&c, v);
    msgbuf_cursor_put(&c, static_cast<u64>(v) << 7);
    msgbuf_cursor_write(&c, piece, v % 21);
  }
  // Hands the cursor's position back to the buffer, so it must come before anything reads b's
  // counts or blocks.
  msgbuf_cursor_commit(&c);
  EXPECT_EQ(a->total_len, b->total_len);
  // Goes on while either chain has a block, so that a longer chain fails the check inside and does
  // not end the loop unnoticed.
  for (msgbuf_blk *x = &a->first_blk, *y = &b->first_blk; x != nullptr || y != nullptr; x = x->next, y = y->next) {
    ASSERT_TRUE(x != nullptr && y != nullptr);
    ASSERT_EQ(x->used, y->used);
    EXPECT_EQ(0, std::memcmp(x->data, y->data, x->used));
  }
  EXPECT_EQ(request_bytes(a), request_bytes(b));
}
