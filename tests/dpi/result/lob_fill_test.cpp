// Out-of-row LOB values of results against the test peer: GET_DATA pieces
// of 31,616 bytes fill a fetched buffer one after the other; get data keeps
// what did not fit for its next call; a buffer too short for the value
// reports the whole length with a warning; a server that answers a
// request with nothing without ending the value is refused, not asked for
// ever.
#include <atomic>
#include <cstring>

#include "dpi/core_test_util.h"
#include "peer_demo.h"

namespace {

std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

}  // namespace

struct LobFill : CoreFixture {
  qzp::peer_server* peer = nullptr;
  std::unique_ptr<qzp::peer_demo> keep;
  dhstmt stmt = nullptr;
  const std::string text = pattern(70000);  // three GET_DATA pieces
  std::string bin = pattern(40000);         // two

  void SetUp() override {
    CoreFixture::SetUp();
    qzp::peer_server& p = start_peer({});
    peer = &p;
    qzp::demo_options o;
    o.inrow_max = 100;
    keep = std::make_unique<qzp::peer_demo>(p, o);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE F (c CLOB, b BLOB)")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO F VALUES (?, ?)")), DSQL_SUCCESS);
    slength lc = static_cast<slength>(text.size()), lb = static_cast<slength>(bin.size());
    bin[17] = '\0';  // bytes, not text
    ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0, const_cast<char*>(text.data()),
                             lc, &lc),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_BINARY, DSQL_BLOB, 0, 0, bin.data(), lb, &lb),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
    ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
  }
};

TEST_F(LobFill, FetchedBuffersTakeEveryPiece) {
  struct Case {
    slength cap;
    DPIRETURN rc;
    slength ind;
    size_t text_len;
  } cases[] = {{80000, DSQL_SUCCESS, 70000, 70000}, {100, DSQL_SUCCESS_WITH_INFO, 70000, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    std::vector<char> buf(static_cast<size_t>(c.cap));
    slength ind = 0;
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT c FROM F")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_NCHAR, buf.data(), c.cap, &ind), DSQL_SUCCESS);
    const int before = keep->count(15);
    EXPECT_EQ(dpi_fetch(stmt, nullptr), c.rc) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
    EXPECT_EQ(ind, c.ind);
    EXPECT_EQ(std::string(buf.data()), text.substr(0, c.text_len));
    EXPECT_EQ(keep->count(15) - before, c.cap > 70000 ? 3 : 1);
    ASSERT_EQ(dpi_close_cursor(stmt), DSQL_SUCCESS);
    ASSERT_EQ(dpi_unbind_columns(stmt), DSQL_SUCCESS);
  }
}

TEST_F(LobFill, GetDataKeepsWhatDidNotFit) {
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT b FROM F")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_fetch(stmt, nullptr), DSQL_SUCCESS);
  std::vector<char> piece(30000);
  std::string got;
  slength ind = 0;
  const struct {
    DPIRETURN rc;
    slength ind;
  } steps[] = {{DSQL_SUCCESS_WITH_INFO, 40000}, {DSQL_SUCCESS, 10000}, {DSQL_NO_DATA, 10000}};
  for (const auto& s : steps) {
    EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_BINARY, piece.data(), 30000, &ind), s.rc)
        << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
    EXPECT_EQ(ind, s.ind);
    if (s.rc != DSQL_NO_DATA) got.append(piece.data(), static_cast<size_t>(std::min<slength>(ind, 30000)));
  }
  EXPECT_EQ(got, bin);
}

// GET_DATA replies rewritten to carry no data and not end the value: from
// the first reply, or from the second.  A fetched buffer and get data
// alike give -1 with -70101 after one such request, never a loop.
TEST_F(LobFill, AnEmptyReplyThatDoesNotEndTheValueIsRefused) {
  constexpr uint16_t GET_DATA = 15;
  for (const int from : {1, 2}) {
    for (const bool bound : {true, false}) {
      SCOPED_TRACE(std::string(bound ? "bound" : "get data") + " from reply " + std::to_string(from));
      std::atomic<int> seen{0};
      peer->on_reply([&](const qzp::bytes& req, qzp::bytes& reply) {
        if (static_cast<uint16_t>(req[4] | (req[5] << 8)) != GET_DATA || ++seen < from) return;
        qzp::header h = qzp::decode_header(reply.data());
        const qzp::bytes fresh = qzp::encode_get_data_reply(0, {}, 0, 0, 0);
        reply = qzp::message(h, qzp::bytes(fresh.begin() + 64, fresh.end()));
      });
      std::vector<char> buf(80000);
      slength ind = 0;
      ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT c FROM F")), DSQL_SUCCESS);
      if (bound) {
        ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_NCHAR, buf.data(), 80000, &ind), DSQL_SUCCESS);
      }
      const int before = keep->count(GET_DATA);
      DPIRETURN rc = dpi_fetch(stmt, nullptr);
      if (!bound) {
        ASSERT_EQ(rc, DSQL_SUCCESS);
        rc = dpi_get_data(stmt, 1, DSQL_C_NCHAR, buf.data(), 80000, &ind);
      }
      peer->on_reply({});
      EXPECT_EQ(rc, DSQL_ERROR);
      const std::vector<int> codes = api_diag_codes(DSQL_HANDLE_STMT, stmt);
      EXPECT_FALSE(codes.empty());
      if (!codes.empty()) {
        EXPECT_EQ(codes[0], -70101);
      }
      EXPECT_EQ(keep->count(GET_DATA) - before, from);
      ASSERT_EQ(dpi_close_cursor(stmt), DSQL_SUCCESS);
      ASSERT_EQ(dpi_unbind_columns(stmt), DSQL_SUCCESS);
    }
  }
}
