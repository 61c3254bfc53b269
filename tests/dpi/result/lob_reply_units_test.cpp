// The units a LOB reply reports against its request, through a peer whose
// replies get one field rewritten, on a UTF-8 server and client (a CLOB's
// characters are not its bytes):
//   - SET_LOB_DATA: the server stores what each request sends whole, so a
//     reply whose amount differs from the units sent (one short, half, 0,
//     more than sent, negative) is refused (-70101): the write ends there,
//     the units written count only the requests accepted before it, and
//     no request after it goes out.  CLOB and BLOB, in the row and out of it.
//   - GET_LOB_DATA: a CLOB chunk of more characters than the 8,192 asked
//     for is refused, never placed; a chunk of 8,192 characters of more
//     bytes than that is read whole.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dpi/core_test_util.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/wire/dpi_codes.h"
#include "peer_demo.h"
#include "qz/charset.h"

namespace {

constexpr uint16_t LRU_SET_LOB_DATA = 30, LRU_GET_LOB_DATA = 32;
constexpr size_t LRU_INROW_MAX = 32000;
constexpr size_t LRU_OUTROW_LEN = 33000;  // bytes (and characters) of a value kept out of the row
// Writes of three pieces that keep an in-row value in the row.
constexpr size_t LRU_CLOB_CHARS = 10000;  // "a" and a three-byte character in turn: 20,000 bytes
constexpr size_t LRU_BLOB_BYTES = 31000;
// Pieces of a write: 7,680 bytes of text (here 3,840 characters), 15,360
// bytes of binary data.
constexpr size_t LRU_TEXT_PIECE_CHARS = 3840, LRU_TEXT_PIECE_BYTES = 7680, LRU_BIN_PIECE = 15360;

// The CLOB text: characters "a" and U+4E2D in turn.
std::string lru_clob_text(size_t chars) {
  std::string s;
  for (size_t i = 0; i < chars; ++i) s += i % 2 == 0 ? "a" : "\xE4\xB8\xAD";
  return s;
}

std::string lru_blob_bytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(i * 7 % 251);
  return s;
}

struct LobReplyUnits : CoreFixture {
  std::unique_ptr<qzp::peer_demo> demo;
  qzp::peer_server* peer = nullptr;
  dhstmt stmt = nullptr;
  int tables = 0;

  void SetUp() override {
    CoreFixture::SetUp();
    qzp::peer_options po;
    po.lob64 = 1;
    po.code_page = 1;
    peer = &start_peer(po);
    qzp::demo_options o;
    o.code_page = 1;
    o.inrow_max = LRU_INROW_MAX;
    demo = std::make_unique<qzp::peer_demo>(*peer, o);
    ASSERT_EQ(login(addr(*peer)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<dpointer>(PG_UTF8), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (peer != nullptr) peer->on_reply(nullptr);
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
  std::string stmt_text() { return api_diag_text(DSQL_HANDLE_STMT, stmt); }

  // A new table holding one value (CLOB or BLOB) and a locator of it: the
  // table's name in *name.
  dhloblctr new_value(bool clob, const std::string& value, std::string* name) {
    *name = "V" + std::to_string(++tables);
    const std::string create = "CREATE TABLE " + *name + " (v " + (clob ? "CLOB" : "BLOB") + ")";
    EXPECT_EQ(dpi_exec_direct(stmt, sb(create.c_str())), DSQL_SUCCESS) << stmt_text();
    const std::string insert = "INSERT INTO " + *name + " VALUES (?)";
    EXPECT_EQ(dpi_prepare(stmt, sb(insert.c_str())), DSQL_SUCCESS) << stmt_text();
    slength len = static_cast<slength>(value.size());
    EXPECT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, clob ? DSQL_C_NCHAR : DSQL_C_BINARY,
                             clob ? DSQL_CLOB : DSQL_BLOB, 0, 0, const_cast<char*>(value.data()), len, &len),
              DSQL_SUCCESS);
    EXPECT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << stmt_text();
    dpi_unbind_params(stmt);
    dhloblctr loc = nullptr;
    EXPECT_EQ(dpi_alloc_lob_locator(stmt, &loc), DSQL_SUCCESS);
    const std::string select = "SELECT v FROM " + *name;
    EXPECT_EQ(dpi_exec_direct(stmt, sb(select.c_str())), DSQL_SUCCESS) << stmt_text();
    slength ind = 0;
    EXPECT_EQ(dpi_bind_col(stmt, 1, DSQL_C_LOB_HANDLE, &loc, sizeof loc, &ind), DSQL_SUCCESS);
    ulength n = 0;
    EXPECT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS) << stmt_text();
    dpi_close_cursor(stmt);
    dpi_unbind_columns(stmt);
    return loc;
  }
  // The value the server holds, as text or bytes.
  std::string stored(const std::string& name, bool clob) {
    const std::string select = "SELECT v FROM " + name;
    EXPECT_EQ(dpi_exec_direct(stmt, sb(select.c_str())), DSQL_SUCCESS) << stmt_text();
    ulength n = 0;
    EXPECT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS) << stmt_text();
    std::vector<char> buf(4 * LRU_OUTROW_LEN + 1, 0);
    slength len = 0;
    EXPECT_EQ(
        dpi_get_data(stmt, 1, clob ? DSQL_C_NCHAR : DSQL_C_BINARY, buf.data(), static_cast<slength>(buf.size()), &len),
        DSQL_SUCCESS)
        << stmt_text();
    dpi_close_cursor(stmt);
    return std::string(buf.data(), len < 0 ? 0 : static_cast<size_t>(len));
  }
  // The next reply to requests of cmd after `skip` of them gets `edit`.
  void spoil(uint16_t cmd, int skip, std::function<void(qzp::bytes&)> edit) {
    peer->on_reply([cmd, edit, left = std::make_shared<int>(skip)](const qzp::bytes& req, qzp::bytes& reply) {
      if (req.size() < 64 || reply.size() < 64 || qzp::decode_header(req.data()).cmd != cmd) return;
      if ((*left)-- == 0) edit(reply);
    });
  }
};

}  // namespace

TEST_F(LobReplyUnits, AWritesAmountOtherThanTheUnitsSentIsRefusedAndNotCounted) {
  const std::string text = lru_clob_text(LRU_CLOB_CHARS), bin = lru_blob_bytes(LRU_BLOB_BYTES);
  const struct {
    const char* what;
    bool clob, inrow;
  } values[] = {{"in-row CLOB", true, true},
                {"out-of-row CLOB", true, false},
                {"in-row BLOB", false, true},
                {"out-of-row BLOB", false, false}};
  const struct {
    const char* what;
    std::function<int32_t(int32_t)> amount;  // of the units sent
    bool refused;
  } amounts[] = {{"as sent", [](int32_t u) { return u; }, false},
                 {"one short", [](int32_t u) { return u - 1; }, true},
                 {"half", [](int32_t u) { return u / 2; }, true},
                 {"0", [](int32_t) { return 0; }, true},
                 {"more than sent", [](int32_t u) { return u + 100; }, true},
                 {"-1", [](int32_t) { return -1; }, true}};
  for (const auto& v : values) {
    for (const auto& a : amounts) {
      SCOPED_TRACE(testing::Message() << v.what << ", amount " << a.what);
      const std::string old = v.inrow ? std::string(v.clob ? "abc" : "\x01\x02\x03") : std::string(LRU_OUTROW_LEN, 'o');
      std::string table;
      dhloblctr loc = new_value(v.clob, old, &table);
      ASSERT_EQ(static_cast<dpi_lob_locator*>(loc)->info.kind == DPI_LOB_KIND_INROW, v.inrow);
      const std::string& data = v.clob ? text : bin;
      // The second request's reply gets the amount.
      spoil(LRU_SET_LOB_DATA, 1, [&a](qzp::bytes& reply) {
        int32_t units = 0;
        std::memcpy(&units, reply.data() + 64, 4);
        units = a.amount(units);
        std::memcpy(reply.data() + 64, &units, 4);
      });
      const int sets = demo->count(LRU_SET_LOB_DATA);
      ulength written = 99;
      const DPIRETURN rc = dpi_lob_write(loc, 1, v.clob ? DSQL_C_NCHAR : DSQL_C_BINARY, const_cast<char*>(data.data()),
                                         data.size(), &written);
      peer->on_reply(nullptr);
      if (!a.refused) {
        EXPECT_EQ(rc, DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, loc);
        EXPECT_EQ(written, v.clob ? LRU_CLOB_CHARS : LRU_BLOB_BYTES);
        const std::string want = v.inrow ? data : data + old.substr(v.clob ? LRU_CLOB_CHARS : LRU_BLOB_BYTES);
        EXPECT_TRUE(stored(table, v.clob) == want);
        // Read back through the locator: out of the row in chunks of 8,192
        // characters, each more bytes than that.
        std::vector<char> back(want.size() + 1, 0);
        slength units = 0;
        EXPECT_EQ(dpi_lob_read(loc, 1, v.clob ? DSQL_C_NCHAR : DSQL_C_BINARY, 0, back.data(),
                               static_cast<slength>(back.size()), &units),
                  DSQL_SUCCESS)
            << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, loc);
        EXPECT_TRUE(std::string(back.data(), want.size()) == want);
        dpi_free_lob_locator(loc);
        continue;
      }
      EXPECT_EQ(rc, DSQL_ERROR);
      EXPECT_EQ(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, loc), std::vector<int>{DPI_ERR_INVALID_COMM_MSG});
      // Only the first piece counts; nothing went out after the second.
      EXPECT_EQ(written, v.clob ? LRU_TEXT_PIECE_CHARS : LRU_BIN_PIECE);
      EXPECT_EQ(demo->count(LRU_SET_LOB_DATA) - sets, 2);
      // The peer stored the second piece whole (only its reply was
      // rewritten): the value holds the two pieces over the old value.
      const size_t two_units = v.clob ? 2 * LRU_TEXT_PIECE_CHARS : 2 * LRU_BIN_PIECE;
      const size_t two_bytes = v.clob ? 2 * LRU_TEXT_PIECE_BYTES : 2 * LRU_BIN_PIECE;
      const std::string want = data.substr(0, two_bytes) + (old.size() > two_units ? old.substr(two_units) : "");
      EXPECT_TRUE(stored(table, v.clob) == want) << stored(table, v.clob).size() << " " << want.size();
      dpi_free_lob_locator(loc);
    }
  }
}

TEST_F(LobReplyUnits, AReadChunkLongerThanAskedIsRefused) {
  std::string table;
  dhloblctr loc = new_value(true, std::string(LRU_OUTROW_LEN, 'o'), &table);
  ASSERT_NE(static_cast<dpi_lob_locator*>(loc)->info.kind, DPI_LOB_KIND_INROW);
  // The first chunk, 8,192 characters, gets 10 more at its end.
  spoil(LRU_GET_LOB_DATA, 0, [](qzp::bytes& reply) {
    constexpr size_t at_n = 65, at_data = 83;  // 64-bit LOB lengths
    uint32_t n = 0;
    std::memcpy(&n, reply.data() + at_n, 4);
    reply.resize(at_data + n);
    reply.insert(reply.end(), 10, 'o');
    n += 10;
    std::memcpy(reply.data() + at_n, &n, 4);
    const uint32_t body = static_cast<uint32_t>(reply.size() - 64);
    std::memcpy(reply.data() + 6, &body, 4);
  });
  std::vector<char> buf(LRU_OUTROW_LEN + 1, 0);
  slength units = -99;
  EXPECT_EQ(dpi_lob_read(loc, 1, DSQL_C_NCHAR, 0, buf.data(), static_cast<slength>(buf.size()), &units), DSQL_ERROR);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, loc), std::vector<int>{DPI_ERR_INVALID_COMM_MSG});
  EXPECT_EQ(units, -99);
  peer->on_reply(nullptr);
  EXPECT_EQ(dpi_lob_read(loc, 1, DSQL_C_NCHAR, 0, buf.data(), static_cast<slength>(buf.size()), &units), DSQL_SUCCESS);
  EXPECT_EQ(units, static_cast<slength>(LRU_OUTROW_LEN));
  dpi_free_lob_locator(loc);
}
