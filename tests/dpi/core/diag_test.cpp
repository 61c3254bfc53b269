// Diagnostics: where records lie, the truncation rules of the readers, the
// message tables in three languages (iconv as the oracle of the Chinese
// conversions), the server-state field and the function-code map.
#include <iconv.h>

#include <cstring>

#include "dpi/core_test_util.h"
#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_diag.h"
#include "dpi/wire/dpi_fcode.h"
#include "qz/charset.h"

namespace {

// Converts UTF-8 text with the system's iconv, so the expected bytes come from a converter
// independent of the one under test. The buffer allows four output bytes for each input byte.
// iconv counts o_left down as it writes, and the size less that rest is the length of the result:
// the 12 bytes of four Chinese characters get a buffer of 52, GB18030 fills 8, and 52 - 44 leaves
// 8.
std::string iconv_to(const char* to, const std::string& utf8) {
  iconv_t cd = iconv_open(to, "UTF-8");
  std::string out(utf8.size() * 4 + 4, '\0');
  // iconv takes a non-const input pointer but does not write through it.
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* o = out.data();
  size_t o_left = out.size();
  iconv(cd, &in, &in_left, &o, &o_left);
  iconv_close(cd);
  out.resize(out.size() - o_left);
  return out;
}

struct Diag : ::testing::Test {
  dpi_diag d;
  // The 3 is the number of records in each block added after the inline one.
  void SetUp() override { dpi_init_diag(&d, 3, nullptr); }
  void TearDown() override { dpi_deinit_diag(&d); }
  // Gives the table's message for a code: a null text makes the library look it up by language and
  // code page. Clearing first makes the new record number 1, and returning a std::string copies
  // the text before the next clear can drop it.
  std::string add(i32 code, i32 lang, i32 page) {
    dpi_diag_clear(&d);
    dpi_diag_add_rec(&d, code, -1, -1, nullptr, lang, page);
    return dpi_get_diag_nth_rec(&d, 1)->text;
  }
};

}  // namespace

// Record 1 lies in the diag itself, 2 to 4 in the first block, 5 to 7 in the second and 8 in the
// third, so capacity is 1 + 3 * 3 = 10. Each code carries its own number (-70001 to -70008), which
// lets the last loop prove the order.
TEST_F(Diag, RecordsLieInlineThenInBlocksOfThree) {
  for (i32 i = 1; i <= 8; ++i) dpi_diag_add_rec(&d, -70000 - i, i, i, "x", 1, 10);
  EXPECT_EQ(d.count, 8u);
  EXPECT_EQ(d.capacity, 10u);
  EXPECT_EQ(dpi_get_diag_nth_rec(&d, 1), &d.first);
  EXPECT_EQ(dpi_get_diag_nth_rec(&d, 2), &d.blocks->recs[0]);
  EXPECT_EQ(dpi_get_diag_nth_rec(&d, 4), &d.blocks->recs[2]);
  EXPECT_EQ(dpi_get_diag_nth_rec(&d, 5), &d.blocks->next->recs[0]);
  EXPECT_EQ(dpi_get_diag_nth_rec(&d, 8), &d.blocks->next->next->recs[0]);
  // 11 is past the capacity as well as the count.
  EXPECT_EQ(dpi_get_diag_nth_rec(&d, 11), nullptr);
  for (u32 n = 1; n <= 8; ++n) EXPECT_EQ(dpi_get_diag_nth_rec(&d, n)->code, -70000 - static_cast<i32>(n));
}

// A text of 256 characters still fits the record's inline buffer; one more moves it to the heap.
TEST_F(Diag, LongTextsGoToTheHeapAndCopiesKeepThem) {
  const std::string t256(256, 'a'), t257(257, 'b');
  dpi_diag_add_rec(&d, -70000, -1, -1, t256.c_str(), 1, 10);
  dpi_diag_add_rec(&d, -70000, -1, -1, t257.c_str(), 1, 10);
  EXPECT_EQ(dpi_get_diag_nth_rec(&d, 1)->text, dpi_get_diag_nth_rec(&d, 1)->text_inline);
  EXPECT_NE(dpi_get_diag_nth_rec(&d, 2)->text, dpi_get_diag_nth_rec(&d, 2)->text_inline);
  EXPECT_EQ(std::string(dpi_get_diag_nth_rec(&d, 2)->text), t257);
  dpi_diag other;
  dpi_init_diag(&other, 3, nullptr);
  dpi_copy_diag_info(&d, &other);
  // Copying a diag onto itself must leave its records and heap texts intact, as the checks after
  // it show.
  dpi_copy_diag_info(&other, &other);
  ASSERT_EQ(other.count, 2u);
  EXPECT_EQ(std::string(dpi_get_diag_nth_rec(&other, 2)->text), t257);
  dpi_deinit_diag(&other);
}

// The misspellings are the expected output, so correcting them here fails the test. The sign
// belongs to the code: -70017 and 70017 have different messages.
TEST_F(Diag, EnglishTextsAsTheTablesHaveThem) {
  const std::pair<i32, const char*> rows[] = {
      {-70017, "Out of memory"},
      {70004, "String truncate"},
      {101, "String truncated"},
      {-70043, "Ivalid descriptor type"},
      {-70046, "Invalid curosr position"},
      {-70065, "Connection exception, switch the current connection sucessful"},
      {-70102, "Encryption and decryption device failre"},
      {-70118, "The async execting can not switch stmt"},
      {112, "Not intergrated UTF8 charactor"},
      {128, "The server connection option error"},
      {70017, "Client date format is too long after transcoding"},
      {70016, ""},
      {116, ""},
  };
  for (const auto& [code, text] : rows) EXPECT_EQ(add(code, 1, PG_UTF8), text) << code;
}

// Language 0 gives simplified and 2 traditional Chinese. Simplified text follows the client code
// page; traditional text stays UTF-8 for a UTF-8 client.
TEST_F(Diag, ChineseTextsConvertedForTheClientCodePage) {
  EXPECT_EQ(add(-70017, 0, PG_UTF8), "内存不足");
  EXPECT_EQ(add(-70017, 0, PG_GB18030), iconv_to("GB18030", "内存不足"));
  EXPECT_EQ(add(-70017, 2, PG_UTF8), "內存不足");
  EXPECT_EQ(add(-70017, 2, PG_GB18030), iconv_to("BIG5", "內存不足"));  // BIG5 whatever the code page
  EXPECT_EQ(add(-70019, 2, PG_GBK), iconv_to("BIG5", "網絡通信失敗"));
}

// Both readers cut the 23-character text to nine characters and a terminator in a buffer of 10,
// but report it differently: dpi_get_diag_rec returns success with the cut length 9,
// dpi_get_diag_field returns 1 with the full length 23.
TEST_F(CoreFixture, ReadersCutTextsAndReportTheirRules) {
  auto* c = static_cast<dpi_con*>(con);
  // Column 3 and row 7 are read back below through their own fields.
  dpi_diag_add_rec(&c->diag, -70023, 3, 7, "a text longer than nine", 1, 10);
  char buf[64];
  sdint2 len = -1;
  sdint4 code = 0;
  EXPECT_EQ(dpi_get_diag_rec(DSQL_HANDLE_DBC, con, 1, &code, reinterpret_cast<sdbyte*>(buf), 10, &len), DSQL_SUCCESS);
  EXPECT_EQ(std::string(buf), "a text lo");
  EXPECT_EQ(len, 9);
  EXPECT_EQ(code, -70023);
  // Record numbers start at 1: 0 is an error here, while a number past the last record means no
  // data.
  EXPECT_EQ(dpi_get_diag_rec(DSQL_HANDLE_DBC, con, 0, &code, nullptr, 0, nullptr), DSQL_ERROR);
  EXPECT_EQ(dpi_get_diag_rec(DSQL_HANDLE_DBC, con, 2, &code, nullptr, 0, nullptr), DSQL_NO_DATA);
  slength out = 0;
  // Filling the buffer first shows that the terminator after the cut text comes from the call.
  std::memset(buf, 'z', sizeof buf);
  EXPECT_EQ(dpi_get_diag_field(DSQL_HANDLE_DBC, con, 1, DSQL_DIAG_MESSAGE_TEXT, buf, 10, &out), 1);
  EXPECT_EQ(std::string(buf), "a text lo");
  EXPECT_EQ(out, 23);
  buf[0] = 'z';
  // A buffer length of 0 counts as a cut and leaves the buffer untouched; a negative length is an
  // error.
  EXPECT_EQ(dpi_get_diag_field(DSQL_HANDLE_DBC, con, 1, DSQL_DIAG_MESSAGE_TEXT, buf, 0, &out), 1);
  EXPECT_EQ(buf[0], 'z');
  EXPECT_EQ(dpi_get_diag_field(DSQL_HANDLE_DBC, con, 1, DSQL_DIAG_MESSAGE_TEXT, buf, -1, &out), DSQL_ERROR);
  EXPECT_EQ(dpi_get_diag_field(DSQL_HANDLE_DBC, con, 1, DSQL_DIAG_MESSAGE_TEXT, buf, 64, &out), 0);
  sdint4 n = 0;
  i64 row = 0;
  // Record number 0 addresses the header, which holds the count of records; the column and row
  // belong to record 1.
  EXPECT_EQ(dpi_get_diag_field(DSQL_HANDLE_DBC, con, 0, DSQL_DIAG_NUMBER, &n, 0, nullptr), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(dpi_get_diag_field(DSQL_HANDLE_DBC, con, 1, DSQL_DIAG_COLUMN_NUMBER, &n, 0, nullptr), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(dpi_get_diag_field(DSQL_HANDLE_DBC, con, 1, DSQL_DIAG_ROW_NUMBER, &row, 0, nullptr), 0);
  EXPECT_EQ(row, 7);
  EXPECT_EQ(dpi_get_diag_field(DSQL_HANDLE_DBC, con, 2, DSQL_DIAG_ERROR_CODE, &n, 0, nullptr), DSQL_NO_DATA);
  // The error code is a record field, so asking the header for it fails. The function code is
  // refused on a connection handle.
  EXPECT_EQ(dpi_get_diag_field(DSQL_HANDLE_DBC, con, 0, DSQL_DIAG_ERROR_CODE, &n, 0, nullptr), DSQL_ERROR);
  EXPECT_EQ(dpi_get_diag_field(DSQL_HANDLE_DBC, con, 0, DSQL_DIAG_DYNAMIC_FUNCTION_CODE, &n, 0, nullptr), DSQL_ERROR);
  EXPECT_EQ(dpi_get_diag_field(DSQL_HANDLE_DBC, con, 1, 999, &n, 0, nullptr), DSQL_ERROR);
  EXPECT_EQ(dpi_get_diag_field(7, con, 1, DSQL_DIAG_NUMBER, &n, 0, nullptr), DSQL_INVALID_HANDLE);
}

// States 3, 4 and 5 read mount, open and suspend; state 2 replaces the whole text, server name
// included. Modes 1 and 2 read primary and standby, and the others tried, 0 and 7, read normal.
TEST_F(CoreFixture, ServerStateFieldByStateAndMode) {
  auto* c = static_cast<dpi_con*>(con);
  std::strcpy(c->svr[0].host, "h1");
  c->svr[0].host_port = 5237;
  struct row {
    i16 status, mode;
    const char* text;
  } rows[] = {
      {4, 1, "Server[h1:5237]:mode is primary, state is open"},
      {4, 2, "Server[h1:5237]:mode is standby, state is open"},
      {4, 0, "Server[h1:5237]:mode is normal, state is open"},
      {3, 1, "Server[h1:5237]:mode is primary, state is mount"},
      {5, 7, "Server[h1:5237]:mode is normal, state is suspend"},
      {2, 1, "Unknown stat"},
  };
  char buf[256];
  slength len = 0;
  for (const row& r : rows) {
    c->svr[0].svr_status = r.status;
    c->svr[0].svr_mode = r.mode;
    ASSERT_EQ(dpi_get_diag_field(DSQL_HANDLE_DBC, con, 0, DSQL_DIAG_SERVER_STAT, buf, sizeof buf, &len), 0);
    EXPECT_STREQ(buf, r.text);
    // The length reported leaves out the terminator.
    EXPECT_EQ(len, static_cast<slength>(std::strlen(r.text)));
  }
  c->protocol = 4;  // a Unix socket has no port
  c->svr[0].svr_status = 4;
  c->svr[0].svr_mode = 1;
  ASSERT_EQ(dpi_get_diag_field(DSQL_HANDLE_DBC, con, 0, DSQL_DIAG_SERVER_STAT, buf, sizeof buf, &len), 0);
  // host_port still holds 5237 here; the protocol alone turns the printed port into 0.
  EXPECT_STREQ(buf, "Server[h1:0]:mode is primary, state is open");
  c->cnvt.lang = 0;
  c->cnvt.local_code = PG_UTF8;
  ASSERT_EQ(dpi_get_diag_field(DSQL_HANDLE_DBC, con, 0, DSQL_DIAG_SERVER_STAT, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "服务器[h1:0]:模式为主库, 状态为打开");
  // The server state belongs to a connection, so an environment handle is refused.
  EXPECT_EQ(dpi_get_diag_field(DSQL_HANDLE_ENV, env, 0, DSQL_DIAG_SERVER_STAT, buf, sizeof buf, &len), DSQL_ERROR);
}

// The rows test the edges of the map: 128 and 275 have codes, while 127 and 276 just outside give
// 0. Types inside the range can give 0 too (156, 243), and two types may share a code (150 and 166
// both give 19).
TEST(DiagFunctionCode, StatementTypesMapInRanges) {
  const std::pair<u16, i16> rows[] = {{128, 5},  {138, 15}, {139, 21}, {143, 81}, {150, 19}, {156, 0}, {157, 2},
                                      {160, 1},  {166, 19}, {197, 1},  {200, 44}, {227, 60}, {243, 0}, {250, 80},
                                      {260, 91}, {271, 97}, {275, 99}, {127, 0},  {276, 0},  {0, 0}};
  for (const auto& [type, fcode] : rows) EXPECT_EQ(dpi_sqlret2fcode(type), fcode) << type;
}
