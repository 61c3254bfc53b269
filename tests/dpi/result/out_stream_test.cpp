// Streamed output parameters against the peer: the execute reply's output
// block is read through get data in pieces, one output row at a time, and
// more results steps through the rows (101 per row, then 100); the block
// by protocol level (one value per parameter below 12, counted values
// from 12, 0xFFFD entries from 18), and the refusals.
#include <cstring>

#include "dpi/stmt_fixture.h"

namespace {

qzp::bytes i32le(int32_t v) {
  qzp::bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

qzp::bytes txt(const char* s) { return qzp::bytes(s, s + std::strlen(s)); }

using values = std::vector<std::optional<qzp::bytes>>;

// An output block: below level 12 the first value of each parameter,
// from level 12 a count and the values.
qzp::bytes block(uint16_t level, const std::vector<values>& per_param) {
  qzp::writer w;
  for (const auto& vals : per_param) {
    if (level >= 12) w.u32(static_cast<uint32_t>(vals.size()));
    for (const auto& v : vals) {
      qzp::put_value(w, v);
      if (level < 12) break;
    }
  }
  return w.b;
}

}  // namespace

struct OutStream : StmtFixture {
  char a[64] = {};
  int32_t b = 0;
  slength la = 0, lb = 0;

  // CALL (statement type 162) or INSERT (158) with two streamed output
  // parameters, VARCHAR and INT; every execution answers with `out`.
  void start(uint16_t level, uint16_t stmt_type, qzp::bytes out, bool clob = false) {
    if (stmt != nullptr) {  // a fresh connection to a fresh peer
      dpi_free_stmt(stmt);
      stmt = nullptr;
      dpi_logout(con);
      ASSERT_EQ(dpi_free_con(con), DSQL_SUCCESS);
      ASSERT_EQ(dpi_alloc_con(env, &con), DSQL_SUCCESS);
    }
    qzp::peer_options opt;
    opt.level = level;
    qzp::engine_options eng;
    eng.params = {described(clob ? 19 : 2, clob ? 0x7FFFFFFF : 20, 1), described(7, 4, 1)};
    open(opt, eng);
    for (uint16_t cmd : {6, 13, 91, 93})
      peer->script(cmd, [stmt_type, out](qzp::peer_conn&, const qzp::bytes&) {
        qzp::exec_reply r;
        r.stmt_type = stmt_type;
        r.n_out = 2;
        r.part = out;
        return qzp::encode_exec_reply(r);
      });
    ASSERT_EQ(dpi_prepare(stmt, sb("CALL p(?, ?)")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_OUTPUT_STREAM, DSQL_C_NCHAR, clob ? DSQL_CLOB : DSQL_VARCHAR,
                             clob ? 0 : 20, 0, a, 64, &la),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_OUTPUT_STREAM, DSQL_C_SLONG, DSQL_INT, 10, 0, &b, 4, &lb),
              DSQL_SUCCESS);
  }
  DPIRETURN param_data(dpointer* out = nullptr) {
    dpointer p = nullptr;
    const DPIRETURN rc = dpi_param_data(stmt, &p);
    if (out != nullptr) *out = p;
    return rc;
  }
  // Parameter 1 of the current row read whole through a buffer of
  // `piece` bytes (NUL included): the text, "NULL", or "error <rc>".
  std::string read_text(size_t piece) {
    std::string all;
    char buf[64];
    for (int guard = 0; guard < 20; ++guard) {
      slength ind = 0;
      const DPIRETURN rc = dpi_get_data(stmt, 1, DSQL_C_NCHAR, buf, static_cast<slength>(piece), &ind);
      if (rc == DSQL_NO_DATA) return all;
      if (rc < 0) return "error " + std::to_string(rc);
      if (ind == DSQL_NULL_DATA) return "NULL";
      all += buf;
    }
    return "<loop>";
  }
};

// Two output rows through each path to them: a CALL (MORE_RESULT, then the
// rows) and an INSERT (no further result on the server), at levels 12
// and 18.
TEST_F(OutStream, TwoRowsGive101Twice) {
  for (uint16_t level : {12, 18})
    for (uint16_t type : {162, 158}) {
      SCOPED_TRACE(std::to_string(level) + "/" + std::to_string(type));
      start(level, type, block(level, {{txt("abcdefghij"), std::nullopt}, {i32le(7), i32le(9)}}));
      ASSERT_EQ(dpi_exec(stmt), type == 162 ? DSQL_SUCCESS : DSQL_PARAM_DATA_AVAILABLE);
      ASSERT_EQ(dpi_more_results(stmt), DSQL_PARAM_DATA_AVAILABLE);
      // Row 1: the text in pieces of 3 bytes, indicators counting down.
      dpointer p = nullptr;
      ASSERT_EQ(param_data(&p), DSQL_PARAM_DATA_AVAILABLE);
      EXPECT_EQ(p, a);
      char buf[4];
      slength ind = 0;
      for (slength want : {10, 7, 4}) {
        EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_NCHAR, buf, 4, &ind), DSQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(ind, want);
      }
      EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_NCHAR, buf, 4, &ind), DSQL_SUCCESS);
      EXPECT_STREQ(buf, "j");
      EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_NCHAR, buf, 4, &ind), DSQL_NO_DATA);
      // Only the parameter handed out can be read.
      EXPECT_EQ(dpi_get_data(stmt, 2, DSQL_C_SLONG, &b, 4, &ind), DSQL_ERROR);
      EXPECT_EQ(stmt_codes(), std::vector<int>{-70045});
      ASSERT_EQ(param_data(&p), DSQL_PARAM_DATA_AVAILABLE);
      EXPECT_EQ(p, &b);
      // A fixed-size type takes its own size whatever the buffer length.
      EXPECT_EQ(dpi_get_data(stmt, 2, DSQL_C_SLONG, &b, 0, &ind), DSQL_SUCCESS);
      EXPECT_EQ(b, 7);
      EXPECT_EQ(dpi_get_data(stmt, 2, DSQL_C_SLONG, &b, 4, &ind), DSQL_NO_DATA);
      EXPECT_EQ(param_data(), DSQL_SUCCESS);
      // Row 2: NULL and 9; dpi_get_output_data reads any output parameter.
      ASSERT_EQ(dpi_more_results(stmt), DSQL_PARAM_DATA_AVAILABLE);
      slength copied = -5;
      EXPECT_EQ(dpi_get_output_data(stmt, 2, DSQL_C_SLONG, &b, 0, &ind, &copied), DSQL_SUCCESS);
      EXPECT_EQ(b, 9);
      EXPECT_EQ(ind, 4);
      EXPECT_EQ(copied, 4);
      ASSERT_EQ(param_data(), DSQL_PARAM_DATA_AVAILABLE);
      EXPECT_EQ(read_text(4), "NULL");
      EXPECT_EQ(dpi_get_output_data(stmt, 1, DSQL_C_NCHAR, buf, 4, nullptr, nullptr), DSQL_NO_DATA);
      EXPECT_EQ(dpi_more_results(stmt), DSQL_NO_DATA);
      EXPECT_EQ(dpi_more_results(stmt), DSQL_NO_DATA);
      // Out of output mode, get data is about the (absent) cursor again.
      EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_NCHAR, buf, 4, &ind), DSQL_ERROR);
      EXPECT_EQ(stmt_codes(), std::vector<int>{-70026});
    }
}

// Below level 12 the block holds one value per output parameter: one row.
TEST_F(OutStream, BelowLevel12OneRow) {
  start(11, 162, block(11, {{txt("hi")}, {i32le(5)}}));
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_more_results(stmt), DSQL_PARAM_DATA_AVAILABLE);
  ASSERT_EQ(param_data(), DSQL_PARAM_DATA_AVAILABLE);
  EXPECT_EQ(read_text(64), "hi");
  slength ind = 0;
  ASSERT_EQ(param_data(), DSQL_PARAM_DATA_AVAILABLE);
  EXPECT_EQ(dpi_get_data(stmt, 2, DSQL_C_SLONG, &b, 4, &ind), DSQL_SUCCESS);
  EXPECT_EQ(b, 5);
  EXPECT_EQ(dpi_more_results(stmt), DSQL_NO_DATA);
}

// From level 18 a 0xFFFD entry is no row for an INSERT, UPDATE or DELETE
// (an entry list of only such gaps gives 100) and NULL for a CALL.
TEST_F(OutStream, Level18EntriesWithoutAValue) {
  struct row {
    uint16_t type;
    std::vector<std::string> texts;  // parameter 1 per output row
  };
  const row rows[] = {
      {158, {"x", "y", ""}},
      {162, {"NULL", "x", "y"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.type);
    qzp::writer w;
    w.u32(3).u16(0xFFFD);
    qzp::put_value(w, txt("x"));
    qzp::put_value(w, txt("y"));
    w.u32(3);
    for (int32_t v : {1, 2, 3}) qzp::put_value(w, i32le(v));
    start(18, r.type, w.b);
    dpi_exec(stmt);
    for (const std::string& want : r.texts) {
      ASSERT_EQ(dpi_more_results(stmt), DSQL_PARAM_DATA_AVAILABLE);
      ASSERT_EQ(param_data(), DSQL_PARAM_DATA_AVAILABLE);
      EXPECT_EQ(read_text(64), want);
    }
    EXPECT_EQ(dpi_more_results(stmt), DSQL_NO_DATA);
  }
}

// Refusals: a parameter that returns nothing, NULL without an indicator,
// and a statement without streamed output (more results closes, 100).
TEST_F(OutStream, Refusals) {
  start(18, 162, block(18, {{std::nullopt}, {i32le(1)}}));
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_more_results(stmt), DSQL_PARAM_DATA_AVAILABLE);
  char buf[8];
  EXPECT_EQ(dpi_get_output_data(stmt, 3, DSQL_C_NCHAR, buf, 8, nullptr, nullptr), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70045});
  EXPECT_EQ(dpi_get_output_data(stmt, 1, DSQL_C_NCHAR, buf, 8, nullptr, nullptr), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70032});
  EXPECT_EQ(dpi_get_output_data(nullptr, 1, DSQL_C_NCHAR, buf, 8, nullptr, nullptr), DSQL_INVALID_HANDLE);
}

// A CLOB output value in the row (its row form: kind 1, id, length, then
// the data) reads in pieces like text; a C type above 30 is refused.
TEST_F(OutStream, InRowClobValue) {
  qzp::bytes rf{1, 77, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0};
  const qzp::bytes data = txt("hello world");
  rf.insert(rf.end(), data.begin(), data.end());
  start(18, 162, block(18, {{rf}, {i32le(1)}}), true);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_more_results(stmt), DSQL_PARAM_DATA_AVAILABLE);
  ASSERT_EQ(param_data(), DSQL_PARAM_DATA_AVAILABLE);
  dhloblctr loc = nullptr;
  slength ind = 0;
  EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_LOB_HANDLE, &loc, 8, &ind), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70004});
  EXPECT_EQ(read_text(5), "hello world");
}
