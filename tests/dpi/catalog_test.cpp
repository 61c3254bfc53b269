// Catalog calls: the pattern test, name copies, the statement texts of
// the table and index calls written out here from their templates
// (blanks normalised), the checks that refuse a call before anything is
// sent, and the text that reaches the peer.
#include <cstring>
#include <string>

#include "dpi/stmt/dpi_catalog.h"
#include "dpi/wire/dpi_codes.h"
#include "qz/charset.h"
#include "stmt_fixture.h"

namespace {

// Runs of blanks become one; none next to ',', '(' and ')'.
std::string norm(const std::string& in) {
  // The text "( A ,  B )" becomes "(A, B)": a blank after "(" is dropped at once, one before ","
  // or ")" is taken back when that character arrives. One blank after a comma or before "("
  // survives, so "a,b" and "a, b" still differ and an expected text must follow its template
  // there. Blanks inside quoted literals are squeezed as well.
  std::string out;
  for (char ch : in) {
    const bool blank = ch == ' ' || ch == '\n' || ch == '\t';
    if (blank) {
      if (!out.empty() && out.back() != ' ' && out.back() != '(') out += ' ';
      continue;
    }
    // The blank was appended before this character was known, so it is removed now. One pop is
    // enough, because two blanks never stand together in out.
    if ((ch == ',' || ch == ')') && !out.empty() && out.back() == ' ') out.pop_back();
    out += ch;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Runs the table statement builder on a fresh buffer and returns the normalised text. The vector
// starts zero-filled, so a builder that fails before writing leaves an empty string; EXPECT_TRUE
// records the failure but does not stop the caller from comparing.
std::string build_tables(const dcata_ctx& c, const char* s, const char* t, const char* ty) {
  std::vector<char> buf(DCATA_SQL_CAP);
  dcata_sql q{buf.data(), 0, DCATA_SQL_CAP, true};
  EXPECT_TRUE(dcata_build_tables(&c, s, t, ty, &q));
  return norm(buf.data());
}

// Takes the same path for the index statement. The unique argument goes through unchanged: in the
// tests below 0 adds a condition on ISUNIQUE, while 1 and 7 add none.
std::string build_stats(const dcata_ctx& c, const char* s, const char* t, udint2 unique) {
  std::vector<char> buf(DCATA_SQL_CAP);
  dcata_sql q{buf.data(), 0, DCATA_SQL_CAP, true};
  EXPECT_TRUE(dcata_build_statistics(&c, s, t, unique, &q));
  return norm(buf.data());
}

// Ends after FROM, so that a row continues with either the system table or the catalog view it
// expects.
const std::string TSEL =
    "SELECT '' AS TABLE_CAT, SF_GET_SCHEMA_NAME_BY_ID(SCHID) AS TABLE_SCHEM, NAME AS TABLE_NAME, "
    "SF_GET_TABLES_TYPE(SUBTYPE$) AS TABLE_TYPE, '' AS REMARKS FROM ";
// Ends at WHERE, so a row has to append a condition: the name comparisons, or a bare TRUE when
// neither name restricts the result.
const std::string DYN =
    " UNION ALL SELECT '' AS TABLE_CAT, SCHNAME AS TABLE_SCHEM, NAME AS TABLE_NAME, 'SYSTEM TABLE' AS TABLE_TYPE, "
    "'' AS REMARKS FROM SYS.V$DYNAMIC_TABLES WHERE ";
// Type filter expected for "%" as well as for a list naming all three types. The rows with shorter
// lists show the mapping: SYSTEM TABLE gives STAB, TABLE gives UTAB and VIEW gives VIEW.
const std::string ALL3 = " WHERE TYPE$ = 'SCHOBJ' AND (SUBTYPE$ = 'STAB' OR SUBTYPE$ = 'UTAB' OR SUBTYPE$ = 'VIEW')";

}  // namespace

// A text counts as a pattern when a % or _ has no backslash directly before it. In A\_B% the
// underscore is escaped but the closing % is not, so the result is true; A\_B alone gives false
// and is compared as a plain name.
TEST(Catalog, PatternTest) {
  const struct {
    const char* text;
    bool pv;
  } rows[] = {
      {"", false}, {"ABC", false}, {"%", true}, {"_", true}, {"A_B", true}, {"A\\_B", false}, {"A\\%", false},
      {"A\\_B%", true}, {"\\\\_", false},  // a doubled backslash is not one escaped backslash
      {"_A\\_", true},
  };
  for (const auto& r : rows) EXPECT_EQ(dcata_is_func_pv(r.text), r.pv) << r.text;
  // The 11 characters include the leading blank, which lets the clause follow the closing quote of
  // a pattern directly.
  EXPECT_EQ(std::strlen(g_escape_clause), 11u);
  EXPECT_STREQ(g_escape_clause, " ESCAPE '\\'");
}

// Names are limited to 128 bytes, not characters, and the cut must not split a multi-byte
// character. The same n is reused throughout, so each call has to set both the text and the null
// flag anew.
TEST(Catalog, NamesAreCutAtAWholeCharacter) {
  dcata_name n;
  const std::string a200(200, 'a');
  // Length -3 means that the text runs to its terminating zero.
  dcata_take_name(reinterpret_cast<const udbyte*>(a200.c_str()), -3, PG_UTF8, &n);
  EXPECT_EQ(std::string(n.text), std::string(128, 'a'));
  std::string zh;
  for (int i = 0; i < 50; ++i) zh += "\xE4\xB8\xAD";  // 150 bytes of UTF-8
  // 42 characters of 3 bytes make 126 bytes; a 43rd would end at byte 129, past the limit, so 126
  // bytes remain.
  dcata_take_name(reinterpret_cast<const udbyte*>(zh.c_str()), static_cast<sdint2>(zh.size()), PG_UTF8, &n);
  EXPECT_EQ(std::strlen(n.text), 126u);
  std::string gb;
  for (int i = 0; i < 70; ++i) gb += "\xD6\xD0";  // 140 bytes of GB18030
  gb = "x" + gb;                                   // the 128th byte opens a character
  // One byte for "x" and 63 characters of 2 bytes make 127. Byte 128 would be the first half of
  // the next character and is dropped with it.
  dcata_take_name(reinterpret_cast<const udbyte*>(gb.c_str()), -3, PG_GB18030, &n);
  EXPECT_EQ(std::strlen(n.text), 127u);
  // A length of 0 with a valid pointer is an empty name, which differs from an absent one.
  dcata_take_name(reinterpret_cast<const udbyte*>("abc"), 0, PG_UTF8, &n);
  EXPECT_FALSE(n.null);
  EXPECT_STREQ(n.text, "");
  // The null pointer decides here; the length of 5 beside it has no effect.
  dcata_take_name(nullptr, 5, PG_UTF8, &n);
  EXPECT_TRUE(n.null);
}

TEST(Catalog, TableStatements) {
  // The four flags in order, as the rows show them: read the catalog views instead of the system
  // tables, treat names as exact identifiers, append the dynamic tables, and double backslashes in
  // literals. A new row has to keep this order, since the values are set by position.
  const dcata_ctx plain{0, 0, 0, 0}, view{1, 0, 0, 0}, v8{0, 0, 1, 0}, id8{0, 1, 1, 0}, esc{0, 0, 0, 1};
  // Left without its closing bracket, so that a row can add a schema name condition before closing
  // the subquery.
  const std::string sch = "(SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH'";
  // The cases follow the arguments. "%" as schema with an empty table name lists schemas, and "%"
  // as type with both names empty lists types. Otherwise a lone "%" name adds no condition, a
  // plain name gives "=" with its escapes removed, and a pattern gives LIKE with its escapes kept.
  // Under the identifier flag both names use "=" and stay as typed. An unknown type gives 1 = 0,
  // so that the first SELECT returns no rows while the dynamic part can still return some.
  const struct {
    const char* what;
    dcata_ctx c;
    const char *s, *t, *ty;
    std::string want;
  } rows[] = {
      {"schema list", plain, "%", "", "SYSTEM TABLE,TABLE,VIEW",
       "SELECT DISTINCT CAST (NULL AS VARCHAR(128)) AS TABLE_CAT, NAME AS TABLE_SCHEM, CAST (NULL AS VARCHAR(128)) AS "
       "TABLE_NAME, CAST (NULL AS VARCHAR(128)) AS TABLE_TYPE, CAST (NULL AS VARCHAR(128)) AS REMARKS FROM "
       "SYS.SYSOBJECTS WHERE TYPE$='SCH'"},
      {"schema list, views", view, "%", "", "%",
       "SELECT DISTINCT CAST (NULL AS VARCHAR(128)) AS TABLE_CAT, NAME AS TABLE_SCHEM, CAST (NULL AS VARCHAR(128)) AS "
       "TABLE_NAME, CAST (NULL AS VARCHAR(128)) AS TABLE_TYPE, CAST (NULL AS VARCHAR(128)) AS REMARKS FROM "
       "SYS.VSYSOBJSCHEMAS"},
      {"type list", plain, "", "", "%",
       "SELECT CAST (NULL AS VARCHAR(128)) AS TABLE_CAT, CAST (NULL AS VARCHAR(128)) AS TABLE_SCHEM, CAST (NULL AS "
       "VARCHAR(128)) AS TABLE_NAME, CAST ('SYSTEM TABLE' AS VARCHAR(128)) AS TABLE_TYPE, CAST (NULL AS VARCHAR(128)) "
       "AS REMARKS FROM SYS.SYSDUAL UNION SELECT CAST (NULL AS VARCHAR(128)) AS TABLE_CAT, CAST (NULL AS "
       "VARCHAR(128)) AS TABLE_SCHEM, CAST (NULL AS VARCHAR(128)) AS TABLE_NAME, CAST ('TABLE' AS VARCHAR(128)) AS "
       "TABLE_TYPE, CAST (NULL AS VARCHAR(128)) AS REMARKS FROM SYS.SYSDUAL UNION SELECT CAST (NULL AS VARCHAR(128)) "
       "AS TABLE_CAT, CAST (NULL AS VARCHAR(128)) AS TABLE_SCHEM, CAST (NULL AS VARCHAR(128)) AS TABLE_NAME, CAST "
       "('VIEW' AS VARCHAR(128)) AS TABLE_TYPE, CAST (NULL AS VARCHAR(128)) AS REMARKS FROM SYS.SYSDUAL"},
      {"everything", plain, "%", "%", "SYSTEM TABLE,TABLE,VIEW",
       TSEL + "SYS.SYSOBJECTS , " + sch + ") AS SCHEMAS" + ALL3 + " AND SCHID = SCHEMAS.ID"},
      {"type % with a schema", plain, "S", "%", "%",
       TSEL + "SYS.SYSOBJECTS , " + sch + " AND NAME = 'S') AS SCHEMAS" + ALL3 + " AND SCHID = SCHEMAS.ID"},
      {"escaped underscore is a name", plain, "A\\_B", "T", "view",
       TSEL + "SYS.SYSOBJECTS , " + sch + " AND NAME = 'A_B') AS SCHEMAS WHERE TYPE$ = 'SCHOBJ' AND (SUBTYPE$ = "
       "'VIEW') AND SCHID = SCHEMAS.ID AND NAME = 'T'"},
      {"pattern kept whole", plain, "A\\_B%", "T_", "SYSTEM",
       TSEL + "SYS.SYSOBJECTS , " + sch + " AND NAME LIKE 'A\\_B%' ESCAPE '\\') AS SCHEMAS WHERE TYPE$ = 'SCHOBJ' "
       "AND (SUBTYPE$ = 'STAB') AND SCHID = SCHEMAS.ID AND NAME LIKE 'T_' ESCAPE '\\'"},
      {"system table and table", plain, "S", "T", "'SYSTEM TABLE','TABLE'",
       TSEL + "SYS.SYSOBJECTS , " + sch + " AND NAME = 'S') AS SCHEMAS WHERE TYPE$ = 'SCHOBJ' AND (SUBTYPE$ = "
       "'STAB' OR SUBTYPE$ = 'UTAB') AND SCHID = SCHEMAS.ID AND NAME = 'T'"},
      {"no known type, dynamic tables", v8, "%", "%", "OTHER",
       TSEL + "SYS.SYSOBJECTS , " + sch + ") AS SCHEMAS WHERE 1 = 0 AND SCHID = SCHEMAS.ID" + DYN + "TRUE"},
      {"dynamic part with names", v8, "S%", "T", "TABLE",
       TSEL + "SYS.SYSOBJECTS , " + sch + " AND NAME LIKE 'S%' ESCAPE '\\') AS SCHEMAS WHERE TYPE$ = 'SCHOBJ' AND "
       "(SUBTYPE$ = 'UTAB') AND SCHID = SCHEMAS.ID AND NAME = 'T'" + DYN +
       "SYS.V$DYNAMIC_TABLES.SCHNAME LIKE 'S%' ESCAPE '\\' AND NAME = 'T'"},
      {"identifiers keep % and escapes", id8, "S%", "T\\_", "TABLE",
       TSEL + "SYS.SYSOBJECTS , " + sch + " AND NAME = 'S%') AS SCHEMAS WHERE TYPE$ = 'SCHOBJ' AND (SUBTYPE$ = "
       "'UTAB') AND SCHID = SCHEMAS.ID AND NAME = 'T\\_'" + DYN + "NAME = 'T\\_'"},
      {"catalog views", view, "S", "%", "TABLE,VIEW",
       TSEL + "SYS.VSYSOBJECTS , (SELECT ID FROM SYS.VSYSOBJSCHEMAS WHERE NAME = 'S') AS SCHEMAS WHERE TYPE$ = "
       "'SCHOBJ' AND (SUBTYPE$ = 'UTAB' OR SUBTYPE$ = 'VIEW') AND SCHID = SCHEMAS.ID"},
      {"quotes doubled", plain, "O'B", "%", "TABLE",
       TSEL + "SYS.SYSOBJECTS , " + sch + " AND NAME = 'O''B') AS SCHEMAS WHERE TYPE$ = 'SCHOBJ' AND (SUBTYPE$ = "
       "'UTAB') AND SCHID = SCHEMAS.ID"},
      {"backslashes under the escape switch", esc, "a\\b", "T%", "TABLE",
       TSEL + "SYS.SYSOBJECTS , " + sch + " AND NAME = 'a\\\\b') AS SCHEMAS WHERE TYPE$ = 'SCHOBJ' AND (SUBTYPE$ = "
       "'UTAB') AND SCHID = SCHEMAS.ID AND NAME LIKE 'T%' ESCAPE '\\\\'"},
  };
  // The expected text is normalised too, because the pieces joined above contain blanks before
  // commas that the built text has already lost.
  for (const auto& r : rows) EXPECT_EQ(build_tables(r.c, r.s, r.t, r.ty), norm(r.want)) << r.what;
}

TEST(Catalog, IndexStatement) {
  // The schema and table names come back as literals, so both halves of the UNION must be given
  // the same pair.
  const auto head = [](const std::string& s, const std::string& t) {
    return "SELECT '' AS TABLE_CAT, '" + s + "' AS TABLE_SCHEM, '" + t + "' AS TABLE_NAME, ";
  };
  // First half of the UNION: a row for the table itself, with type 0 and the index and column
  // fields null.
  const std::string row1 =
      "CAST (NULL AS SMALLINT) AS NON_UNIQUE, NULL AS INDEX_QUALIFIER, CAST (NULL AS VARCHAR(128)) AS INDEX_NAME, "
      "CAST (0 AS SMALLINT) AS \"TYPE\", CAST (NULL AS SMALLINT) AS ORDINAL_POSITION, CAST (NULL AS VARCHAR(128)) AS "
      "COLUMN_NAME, CAST (NULL AS CHAR(1)) AS ASC_OR_DESC, NULL AS CARDINALITY, NULL AS PAGES, NULL AS "
      "FILTER_CONDITION FROM ";
  // Second half: a row for each key column of an index. NON_UNIQUE is the inverse of ISUNIQUE, so
  // 'Y' becomes 0.
  const std::string row2 =
      "CAST (CASE INDS.ISUNIQUE WHEN 'Y' THEN 0 ELSE 1 END AS SMALLINT) AS NON_UNIQUE, NULL AS INDEX_QUALIFIER, "
      "OBJ_INDS.NAME AS INDEX_NAME, CAST(CASE INDS.TYPE$ WHEN 'BT' THEN 1 ELSE 0 END AS SMALLINT) AS \"TYPE\", "
      "SF_GET_INDEX_KEY_SEQ(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) AS ORDINAL_POSITION, COLS.NAME AS COLUMN_NAME, "
      "SF_GET_INDEX_KEY_ORDER(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) AS ASC_OR_DESC, NULL AS CARDINALITY, NULL AS "
      "PAGES, NULL AS FILTER_CONDITION FROM ";
  // Ties columns and indexes to the table by id. The last condition keeps just the columns that
  // belong to the index key; without it each index would be paired with every column of the table.
  const std::string where =
      " WHERE OBJ_INDS.VALID = 'Y' AND TBLS.ID = COLS.ID AND TBLS.ID = OBJ_INDS.PID AND INDS.ID = OBJ_INDS.ID AND "
      "SF_COL_IS_IDX_KEY(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) = 1";
  const std::string sys = head("S", "T") + row1 + "SYS.SYSOBJECTS AS TBLS WHERE TBLS.NAME = 'T' UNION " +
                          head("S", "T") + row2 +
                          "(SELECT ID FROM SYS.SYSOBJECTS WHERE NAME = 'T' AND TYPE$ = 'SCHOBJ' AND SUBTYPE$ "
                          "IN('STAB','UTAB') AND SCHID = (SELECT ID FROM SYS.SYSOBJECTS WHERE NAME = 'S' AND TYPE$ = "
                          "'SCH')) AS TBLS, (SELECT ID, PID, NAME, VALID FROM SYS.SYSOBJECTS WHERE SUBTYPE$ = "
                          "'INDEX') AS OBJ_INDS, SYS.SYSCOLUMNS AS COLS, SYS.SYSINDEXES AS INDS" + where;
  EXPECT_EQ(build_stats(dcata_ctx{0, 0, 0, 0}, "S", "T", 1), norm(sys));
  // The condition goes at the very end and so restricts the second half alone; the row for the
  // table itself is still returned.
  EXPECT_EQ(build_stats(dcata_ctx{0, 0, 0, 0}, "S", "T", 0), norm(sys + " AND INDS.ISUNIQUE = 'Y'"));
  const std::string views = head("S", "T") + row1 + "SYS.VSYSOBJTABLES AS TBLS WHERE TBLS.NAME = 'T' UNION " +
                            head("S", "T") + row2 +
                            "(SELECT ID FROM SYS.VSYSOBJTABLES WHERE NAME = 'T' AND SUBTYPE$ IN('STAB','UTAB') AND "
                            "SCHID = (SELECT ID FROM SYS.VSYSOBJSCHEMAS WHERE NAME = 'S')) AS TBLS, (SELECT ID, PID, "
                            "NAME, VALID FROM SYS.VSYSOBJINDEXES WHERE SUBTYPE$ = 'INDEX') AS OBJ_INDS, "
                            "SYS.VSYSCOLUMNS AS COLS, SYS.VSYSINDEXES AS INDS" + where;
  // A unique value of 7 gives the same text as 1, with no uniqueness condition.
  EXPECT_EQ(build_stats(dcata_ctx{1, 0, 0, 0}, "S", "T", 7), norm(views));
  // Exact names in both modes: a pattern character stays in "=".
  EXPECT_NE(build_stats(dcata_ctx{0, 0, 0, 0}, "S_%", "T", 1).find("NAME = 'S_%'"), std::string::npos);
}

struct CatalogCalls : StmtFixture {
  // GoogleTest calls just this override, so the CoreFixture set-up has to be called by name, and
  // it comes before open().
  void SetUp() override {
    CoreFixture::SetUp();
    open();
  }
  // The calls take writable pointers although the tests pass string literals. Nothing may write
  // through the result.
  udbyte* u(const char* s) { return reinterpret_cast<udbyte*>(const_cast<char*>(s)); }
};

TEST_F(CatalogCalls, RefusalsSendNothing) {
  // Taken after SetUp, so the traffic of opening the connection is not counted.
  const size_t from = mark();
  // The calls are wrapped in lambdas so that each runs inside the loop and its codes are read
  // before the next one. The third row fixes the order of the checks: the catalog text is reported
  // although the schema length is bad as well.
  const struct {
    const char* what;
    std::function<DPIRETURN()> call;
    int code;
  } rows[] = {
      {"catalog text", [&] { return dpi_tables(stmt, u("C"), -3, nullptr, 0, nullptr, 0, nullptr, 0); },
       DPI_ERR_NOT_IMPLEMENTED},
      {"catalog with a length", [&] { return dpi_tables(stmt, u(""), 2, nullptr, 0, nullptr, 0, nullptr, 0); },
       DPI_ERR_NOT_IMPLEMENTED},
      {"catalog before a bad length", [&] { return dpi_tables(stmt, u("C"), -3, u("S"), -9, nullptr, 0, nullptr, 0); },
       DPI_ERR_NOT_IMPLEMENTED},
      {"length -9", [&] { return dpi_tables(stmt, nullptr, 0, u("S"), -9, nullptr, 0, nullptr, 0); },
       DPI_ERR_INVALID_STR_LEN},
      {"index call without a table", [&] { return dpi_statistics(stmt, nullptr, 0, u("S"), -3, nullptr, 0, 0, 0); },
       DPI_ERR_NULL_POINTER},
      {"index call length", [&] { return dpi_statistics(stmt, nullptr, 0, u("S"), -2, u("T"), -3, 0, 0); },
       DPI_ERR_INVALID_STR_LEN},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.call(), DSQL_ERROR) << r.what;
    // Comparing with a one-element list also proves that no code of the previous call is left
    // over.
    EXPECT_EQ(stmt_codes(), std::vector<int>{r.code}) << r.what;
  }
  // Identifiers: a NULL schema or table is refused by the table call.
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_METADATA_ID, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  EXPECT_EQ(dpi_tables(stmt, nullptr, 0, nullptr, 0, u("T"), -3, nullptr, 0), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_NULL_POINTER});
  // With the identifier attribute on, the index call refuses a NULL schema too; without it the
  // current schema is used, as the next test shows.
  EXPECT_EQ(dpi_statistics(stmt, nullptr, 0, nullptr, 0, u("T"), -3, 0, 0), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_NULL_POINTER});
  // Another call pending on the statement.
  s()->async_fid = DCATA_FID_COLUMNS;
  // The attribute is still on and the schema is NULL, yet the sequence error is the one reported,
  // so the pending-call check comes before the argument checks.
  EXPECT_EQ(dpi_tables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_FUNC_SEQUENCE});
  s()->async_fid = 0;
  EXPECT_TRUE(cmds_since(from).empty());
  // There is no statement to hold a code, so the return value is all that can be checked.
  EXPECT_EQ(dpi_tables(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), DSQL_INVALID_HANDLE);
}

TEST_F(CatalogCalls, TheBuiltTextIsWhatTheServerGets) {
  // An empty catalog text and a 0-length one are accepted; the peer's
  // answer to the system tables does not matter here, the text does.
  const size_t before = prepared_texts().size();
  // Length 2 cuts "T1xyz" to "T1", which is the name expected in the text below.
  dpi_tables(stmt, u(""), -3, u("SYSDBA"), -3, u("T1xyz"), 2, u("TABLE"), -3);
  auto texts = prepared_texts();
  // Exactly one statement text may have been added; the assertion also guards the call to back().
  ASSERT_EQ(texts.size(), before + 1) << text();
  // The peer's version text begins with 8: the dynamic tables follow.
  const dcata_ctx ctx{0, 0, 1, 0};
  EXPECT_EQ(norm(texts.back()), build_tables(ctx, "SYSDBA", "T1", "TABLE"));
  dpi_close_cursor(stmt);
  // The index call without a schema uses the current one.
  const std::string schema = c()->svr[0].cur_schema;
  // Length 0 makes the catalog "X" count as empty. The unique argument 0 asks for unique indexes,
  // and the final 99 leaves no trace in the text.
  dpi_statistics(stmt, u("X"), 0, nullptr, 0, u("T1"), -3, 0, 99);
  texts = prepared_texts();
  ASSERT_EQ(texts.size(), before + 2) << text();
  EXPECT_EQ(norm(texts.back()), build_stats(ctx, schema.c_str(), "T1", 0));
}
