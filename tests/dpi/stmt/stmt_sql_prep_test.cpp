// SQL text preparation: reserved words of the KEYWORDS list quoted in the
// cached text, the cached text's buffer size, quote replacement, the
// local parameter count (names, function code, procedural blocks, errors
// and the 65,536th parameter) and dpi_get_param_nums_opt_ex.
#include <string>

#include "dpi/core/dpi_mdl.h"
#include "dpi/stmt/dpi_sql.h"
#include "dpi/stmt_fixture.h"

namespace {

// Runs the SQL text preparation steps on a live statement and compares the buffers, codes and
// parameter records they leave. Each test calls open() first, because s() and c() are null until
// it has logged in to the peer and allocated a statement. Some checks call the internal steps
// directly and read the statement's fields; others go through dpi_prepare and look at what the
// peer received or what the public count returns. TearDown frees the keyword list before the
// fixture frees the statement, also after tests that set no list.
struct SqlPrep : StmtFixture {
  void TearDown() override {
    dpi_mdl_free_key_words_hash(nullptr, 1);
    StmtFixture::TearDown();
  }
  std::vector<std::string> ipd_names() {
    std::vector<std::string> out;
    for (u32 i = 1; i <= s()->ipd.count; i++) out.emplace_back(dpi_ipd(&s()->ipd, i)->c.name);
    return out;
  }
};

TEST_F(SqlPrep, KeywordsAreQuotedOutsideStrings) {
  open();
  // Matching ignores case and takes whole words, and the output has the list's spelling: Level
  // becomes "LEVEL", while commentx and the already quoted "level" stay. Text after -- is not
  // exempt, unlike text in single quotes, even unclosed ones.
  dpi_mdl_set_key_words(nullptr, "COMMENT,LEVEL", 1);
  struct row {
    const char* in;
    const char* out;
  } rows[] = {
      {"select comment from t where x = 'comment'", "select \"COMMENT\" from t where x = 'comment'"},
      {"select Level,\"level\" from t", "select \"LEVEL\",\"level\" from t"},
      {"select 'it''s level' || level", "select 'it''s level' || \"LEVEL\""},
      {"select commentx, comment_ from t -- comment", "select commentx, comment_ from t -- \"COMMENT\""},
      {"select 'open level", "select 'open level"},
  };
  for (const row& r : rows) {
    ASSERT_EQ(dpi_stmt_cache_sql(s(), r.in), 70000);
    EXPECT_STREQ(s()->sql_buf, r.out);
  }
  // A word of 33 bytes is never looked up.
  dpi_mdl_set_key_words(nullptr, std::string(32, 'K').c_str(), 1);
  ASSERT_EQ(dpi_stmt_cache_sql(s(), ("a " + std::string(32, 'k') + " " + std::string(33, 'k')).c_str()), 70000);
  EXPECT_EQ(std::string(s()->sql_buf), "a \"" + std::string(32, 'K') + "\" " + std::string(33, 'k'));
}

TEST_F(SqlPrep, TheCachedTextIsSizedAtOnePointThreeTimesItsLength) {
  open();
  const std::string text(300, 'x');
  ASSERT_EQ(dpi_stmt_cache_sql(s(), text.c_str()), 70000);
  // 300 * 13 / 10 = 390; the shorter text that follows keeps this buffer.
  EXPECT_EQ(s()->sql_cap, 390u);
  EXPECT_EQ(std::string(s()->sql_buf), text);
  ASSERT_EQ(dpi_stmt_cache_sql(s(), "short"), 70000);
  EXPECT_EQ(s()->sql_cap, 390u);
  // Keyword quoting grows the buffer by 256-byte steps when it must.
  dpi_mdl_set_key_words(nullptr, "A", 1);
  std::string many;
  // Each "a " becomes "A" in quotes plus a space, 4 bytes for 2, so 400 bytes turn into 800, more
  // than the 520 that 1.3 times the length gives.
  for (int i = 0; i < 200; i++) many += "a ";
  ASSERT_EQ(dpi_stmt_cache_sql(s(), many.c_str()), 70000);
  EXPECT_EQ(std::string(s()->sql_buf).size(), 800u);
  EXPECT_GE(s()->sql_cap, 800u);
}

TEST_F(SqlPrep, QuoteReplacementTurnsQuotedNamesIntoStrings) {
  open();
  struct row {
    const char* in;
    const char* out;
  } rows[] = {
      {"select \"abc\" from t", "select 'abc' from t"},
      {"select \"a'b\" from t", "select 'a''b' from t"},
      {"select \"a\"\"b\", 'x''y' from t", "select 'a\"b', 'x''y' from t"},
      {"", ""},
  };
  // Inside a converted name a single quote is doubled and a doubled double quote becomes one;
  // strings already in single quotes are copied as they are. Success is 0 here, not 70000.
  for (const row& r : rows) {
    ASSERT_EQ(dpi_sql_quote_replace(s(), r.in), 0);
    EXPECT_STREQ(s()->c2p.text_buf, r.out);
  }
  EXPECT_EQ(dpi_sql_quote_replace(s(), "select 'open"), -1);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70104});
  // Through the attribute, prepare sends the rewritten text.
  c()->quote_replace = 1;
  s()->quote_replace = 1;
  ASSERT_EQ(dpi_prepare(stmt, sb("DELETE FROM t WHERE c = \"v\"")), DSQL_SUCCESS);
  EXPECT_EQ(prepared_texts().back(), "DELETE FROM t WHERE c = 'v'");
}

TEST_F(SqlPrep, LocalParameterCounting) {
  open();
  // Kept in a local because the table stores only its c_str() pointer.
  const std::string long_name = "select :" + std::string(129, 'n');
  struct row {
    const char* sql;
    i32 code;
    std::vector<std::string> names;
    i16 fcode;
  } rows[] = {
      {"insert into t values(?, :a, :b, [?])", 70000, {"", "a", "b", ""}, 2},
      {"begin :x := :x + 1; end;", 70000, {"x"}, 0},
      {"update t set a = :x, b = :x", 70000, {"x", "x"}, 4},
      {"select 1 from t where c = '?' and d = \":x\"", 70000, {}, 1},
      {"select :1, :\"Q\" from t", 70000, {"1", "Q"}, 1},
      {"CALL p(?)", 70000, {""}, 28},
      {"select [c] from t where d = ?", -70104, {}, 1},
      {"select ? from t where a = :?", -70104, {""}, 1},
      {"select :: from t", 70000, {}, 1},
      {"select : :a from t", -70104, {}, 1},
      {"select :0x1F from t", -70104, {}, 1},
      {"select :\"\" from t", -70104, {}, 1},
      {long_name.c_str(), -70023, {}, 1},
  };
  // A repeated name counts once in a begin block (:x twice gives one record) but each time in the
  // update. Names found before an error stay, and fcode is set even then.
  for (const row& r : rows) {
    ASSERT_EQ(dpi_c2p_prepare(s()), 70000);
    // Empties the ipd so that the names read below come from this row's text alone.
    dpi_reset_desc(&s()->ipd);
    EXPECT_EQ(dpi_get_param_nums_opt(s(), r.sql), r.code) << r.sql;
    EXPECT_EQ(ipd_names(), r.names) << r.sql;
    EXPECT_EQ(s()->fcode, r.fcode) << r.sql;
    for (u32 i = 1; i <= s()->ipd.count; i++) EXPECT_EQ(dpi_ipd(&s()->ipd, i)->described, 1);
  }
  // A text with no marker character counts nothing and makes no record.
  dpi_c2p_destroy(s());
  EXPECT_EQ(dpi_get_param_nums_by_parse(s(), "select 1 from dual"), 0);
  EXPECT_EQ(s()->c2p.made, 0);
  EXPECT_EQ(dpi_get_param_nums_by_parse(s(), "select ? from dual"), 70000);
  EXPECT_EQ(s()->c2p.made, 1);
  EXPECT_EQ(s()->c2p.n_params, 1u);
}

TEST_F(SqlPrep, The65536thParameterIsRefused) {
  open();
  std::string sql = "insert into t values(?";
  // Starts at 1 because the text already holds one marker, giving 65,535 in total.
  for (int i = 1; i < 65535; i++) sql += ",?";
  ASSERT_EQ(dpi_c2p_prepare(s()), 70000);
  EXPECT_EQ(dpi_get_param_nums_opt(s(), (sql + ")").c_str()), 70000);
  EXPECT_EQ(s()->ipd.count, 65535u);
  EXPECT_EQ(dpi_get_param_nums_opt(s(), (sql + ",?)").c_str()), -70045);
  EXPECT_EQ(s()->ipd.count, 65535u);  // those found before the error are kept
}

TEST_F(SqlPrep, TheApplicationsCountSplitsAtReturning) {
  open();
  udint4 total = 0, in = 0, out = 0;
  EXPECT_EQ(dpi_get_param_nums_opt_ex(stmt, &total, &in, &out), DSQL_SUCCESS);  // no text yet
  EXPECT_EQ(total, 0u);
  ASSERT_EQ(dpi_prepare(stmt, sb("update t set a = :1 returning b into :2")), DSQL_SUCCESS);
  EXPECT_EQ(dpi_get_param_nums_opt_ex(stmt, &total, &in, &out), DSQL_SUCCESS);
  EXPECT_EQ((std::vector<udint4>{total, in, out}), (std::vector<udint4>{2, 1, 1}));
  ASSERT_EQ(dpi_prepare(stmt, sb("begin :a := :A + ?; end;")), DSQL_SUCCESS);
  total = in = out = 0;
  EXPECT_EQ(dpi_get_param_nums_opt_ex(stmt, &total, &in, &out), DSQL_SUCCESS);
  // :a and :A are one parameter in a block, so with the ? the total is 2.
  EXPECT_EQ((std::vector<udint4>{total, in, out}), (std::vector<udint4>{2, 2, 0}));
  ASSERT_EQ(dpi_prepare(stmt, sb("select [x] from t")), DSQL_SUCCESS);
  // The prepare accepted this text; the bracket error appears only when the parameters are
  // counted.
  EXPECT_EQ(dpi_get_param_nums_opt_ex(stmt, &total, &in, &out), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70104});
  // With no total pointer the call succeeds, although the same text just failed.
  EXPECT_EQ(dpi_get_param_nums_opt_ex(stmt, nullptr, &in, &out), DSQL_SUCCESS);
  EXPECT_EQ(dpi_get_param_nums_opt_ex(nullptr, &total, &in, &out), DSQL_INVALID_HANDLE);
}

}  // namespace
