// Catalog calls: the pattern test, name copies, the statement texts of
// the table and index calls written out here from their templates
// (blanks normalised), the checks that refuse a call before anything is
// sent, and the text that reaches the peer.
#include <cstring>
#include <string>

#include "dpi/stmt/dpi_catalog.h"
#include "dpi/wire/dpi_codes.h"
#include "qz/charset.h"
#include "dpi/stmt_fixture.h"

namespace {

// Runs of blanks become one; none next to ',', '(' and ')'.
std::string norm(const std::string& in) {
  // One pass over the text. Leading blanks never enter out, and the loop at the end drops a
  // trailing one. A blank before "(" or after "," shrinks to one but stays: "A ( B , C )" becomes
  // "A (B, C)". So "CAST (" and "CAST(" remain different, and an expected text has to match its
  // template there. Letter case is left alone as well.
  std::string out;
  for (char ch : in) {
    const bool blank = ch == ' ' || ch == '\n' || ch == '\t';
    if (blank) {
      // The character already written decides: after a blank the run is skipped, after "(" the
      // whole run goes, and at the very start nothing is written.
      if (!out.empty() && out.back() != ' ' && out.back() != '(') out += ' ';
      continue;
    }
    // One pop_back is enough, because out can never end in two blanks. A blank before "(" has no
    // such test, which is why it survives.
    if ((ch == ',' || ch == ')') && !out.empty() && out.back() == ' ') out.pop_back();
    out += ch;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Runs the real builder into a fresh buffer of the full capacity, starting at length 0 with the
// flag true. The vector is zero-filled and read back as a C string. A builder that returns false
// is reported but does not stop the test, so the comparison that follows still shows how far the
// text got.
std::string build_tables(const dcata_ctx& c, const char* s, const char* t, const char* ty) {
  std::vector<char> buf(DCATA_SQL_CAP);
  dcata_sql q{buf.data(), 0, DCATA_SQL_CAP, true};
  EXPECT_TRUE(dcata_build_tables(&c, s, t, ty, &q));
  return norm(buf.data());
}

// Same steps as build_tables, with the caller's unique value handed through unchanged so that
// values beyond 0 and 1 can be tried too.
std::string build_stats(const dcata_ctx& c, const char* s, const char* t, udint2 unique) {
  std::vector<char> buf(DCATA_SQL_CAP);
  dcata_sql q{buf.data(), 0, DCATA_SQL_CAP, true};
  EXPECT_TRUE(dcata_build_statistics(&c, s, t, unique, &q));
  return norm(buf.data());
}

// Select list shared by the expected table statements, in both the system table and the catalog
// view form. It stops after FROM so that a row can append its own sources.
const std::string TSEL =
    "SELECT '' AS TABLE_CAT, SF_GET_SCHEMA_NAME_BY_ID(SCHID) AS TABLE_SCHEM, NAME AS TABLE_NAME, "
    "SF_GET_TABLES_TYPE(SUBTYPE$) AS TABLE_TYPE, '' AS REMARKS FROM ";
// Second half of the union, which lists the dynamic tables. It ends in WHERE, so a row must always
// add a condition; "TRUE" stands there when neither name restricts anything.
const std::string DYN =
    " UNION ALL SELECT '' AS TABLE_CAT, SCHNAME AS TABLE_SCHEM, NAME AS TABLE_NAME, 'SYSTEM TABLE' AS TABLE_TYPE, "
    "'' AS REMARKS FROM SYS.V$DYNAMIC_TABLES WHERE ";
// The type condition when all three types are wanted. Naming the three types and giving "%" both
// lead to it.
const std::string ALL3 = " WHERE TYPE$ = 'SCHOBJ' AND (SUBTYPE$ = 'STAB' OR SUBTYPE$ = 'UTAB' OR SUBTYPE$ = 'VIEW')";

}  // namespace

// The result decides between "=" and LIKE in the built texts, so a wrong answer here would change
// which rows a name selects. An escaped "_" or "%" does not count as a pattern character, but one
// bare one anywhere is enough: "A\_B" gives false and "A\_B%" gives true.
TEST(Catalog, PatternTest) {
  const struct {
    const char* text;
    // The expected answer: true when the text has to be compared with LIKE.
    bool pv;
  } rows[] = {
      {"", false}, {"ABC", false}, {"%", true}, {"_", true}, {"A_B", true}, {"A\\_B", false}, {"A\\%", false},
      {"A\\_B%", true}, {"\\\\_", false},  // a doubled backslash is not one escaped backslash
      {"_A\\_", true},
  };
  for (const auto& r : rows) EXPECT_EQ(dcata_is_func_pv(r.text), r.pv) << r.text;
  // 11 characters: the leading blank, the 6 of ESCAPE, another blank, and a single backslash
  // between two quotes. The leading blank lets the clause follow a literal directly.
  EXPECT_EQ(std::strlen(g_escape_clause), 11u);
  EXPECT_STREQ(g_escape_clause, " ESCAPE '\\'");
}

// A name holds at most 128 bytes, and a character that would straddle that limit is dropped whole.
// The same dcata_name is used for all the calls, so each one must replace what the previous call
// left in it.
TEST(Catalog, NamesAreCutAtAWholeCharacter) {
  dcata_name n;
  // 200 single-byte characters with length -3, which means the text runs to its terminator:
  // exactly 128 remain.
  const std::string a200(200, 'a');
  dcata_take_name(reinterpret_cast<const udbyte*>(a200.c_str()), -3, PG_UTF8, &n);
  EXPECT_EQ(std::string(n.text), std::string(128, 'a'));
  std::string zh;
  // 128 bytes hold 42 whole characters of 3 bytes, 126 in all; the 2 bytes left over belong to the
  // 43rd and must go.
  for (int i = 0; i < 50; ++i) zh += "\xE4\xB8\xAD";  // 150 bytes of UTF-8
  dcata_take_name(reinterpret_cast<const udbyte*>(zh.c_str()), static_cast<sdint2>(zh.size()), PG_UTF8, &n);
  EXPECT_EQ(std::strlen(n.text), 126u);
  std::string gb;
  for (int i = 0; i < 70; ++i) gb += "\xD6\xD0";  // 140 bytes of GB18030
  // With the single "x" in front, 1 + 63 * 2 = 127 bytes are whole characters. Without it the
  // limit would fall exactly between the 64th and 65th pair, and a plain cut at 128 would pass
  // unnoticed.
  gb = "x" + gb;                                   // the 128th byte opens a character
  dcata_take_name(reinterpret_cast<const udbyte*>(gb.c_str()), -3, PG_GB18030, &n);
  EXPECT_EQ(std::strlen(n.text), 127u);
  // Every multi-byte code page: a lead byte left at the end would take the
  // closing quote of the literal.
  for (const i32 code : {PG_GBK, PG_BIG5, PG_EUC_KR, PG_EUC_JP}) {
    // The odd first byte shifts the pairs as in the GB18030 case, so 127 is expected again. Both
    // bytes of the pair lie in the lead byte range of these code pages, so looking at the last
    // byte alone cannot tell whether it opens or closes a character.
    std::string t = "x";
    for (int i = 0; i < 70; ++i) t += "\xB0\xA1";
    dcata_take_name(reinterpret_cast<const udbyte*>(t.c_str()), static_cast<sdint2>(t.size()), code, &n);
    EXPECT_EQ(std::strlen(n.text), 127u) << code;
  }
  // Length 0 with a pointer is an empty name, not a missing one. The two must stay apart, because
  // a missing schema can stand for the current one.
  dcata_take_name(reinterpret_cast<const udbyte*>("abc"), 0, PG_UTF8, &n);
  EXPECT_FALSE(n.null);
  EXPECT_STREQ(n.text, "");
  // A null pointer means a missing name whatever the length says; the 5 must not lead to a read.
  dcata_take_name(nullptr, 5, PG_UTF8, &n);
  EXPECT_TRUE(n.null);
}

// Pins the full text for each form of the table call. A type list with no known type turns the
// condition into "1 = 0", so the first half selects nothing while the dynamic half still answers.
// With identifiers on, the dynamic half tests the table name only; with patterns it tests the
// schema too.
TEST(Catalog, TableStatements) {
  // The four switches in order: read the catalog views, treat names as identifiers, append the
  // dynamic tables, double backslashes in literals. The last one also doubles the backslash in the
  // ESCAPE clause.
  const dcata_ctx plain{0, 0, 0, 0}, view{1, 0, 0, 0}, v8{0, 0, 1, 0}, id8{0, 1, 1, 0}, esc{0, 0, 0, 1};
  // Left without its closing parenthesis so that a row can put a schema condition in before
  // closing it.
  const std::string sch = "(SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH'";
  const struct {
    const char* what;
    dcata_ctx c;
    // Schema, table and type list as the builder takes them. "%" here means no restriction and
    // adds no condition to the text.
    const char *s, *t, *ty;
    // An escaped name without a bare pattern character loses its backslash and is compared with
    // "=", so "A\_B" becomes 'A_B'. As soon as a bare one is present, the text keeps its escapes
    // and goes to LIKE with the ESCAPE clause.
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
  // Both sides go through norm, so line breaks and extra blanks in a template cannot fail a row,
  // but a changed word or a changed order of conditions does.
  for (const auto& r : rows) EXPECT_EQ(build_tables(r.c, r.s, r.t, r.ty), norm(r.want)) << r.what;
}

// The statement is a union of two halves with the same column list: one row for the table itself,
// then one row for each key column of its indexes.
TEST(Catalog, IndexStatement) {
  // The names go into the select list as literals, so both halves report the caller's schema and
  // table without reading them from a source.
  const auto head = [](const std::string& s, const std::string& t) {
    return "SELECT '' AS TABLE_CAT, '" + s + "' AS TABLE_SCHEM, '" + t + "' AS TABLE_NAME, ";
  };
  // The row for the table itself: type 0, and NULL in the index columns. This half selects
  // constants only, so UNION (not UNION ALL) leaves at most one such row.
  const std::string row1 =
      "CAST (NULL AS SMALLINT) AS NON_UNIQUE, NULL AS INDEX_QUALIFIER, CAST (NULL AS VARCHAR(128)) AS INDEX_NAME, "
      "CAST (0 AS SMALLINT) AS \"TYPE\", CAST (NULL AS SMALLINT) AS ORDINAL_POSITION, CAST (NULL AS VARCHAR(128)) AS "
      "COLUMN_NAME, CAST (NULL AS CHAR(1)) AS ASC_OR_DESC, NULL AS CARDINALITY, NULL AS PAGES, NULL AS "
      "FILTER_CONDITION FROM ";
  // The flag is turned round here: ISUNIQUE 'Y' gives NON_UNIQUE 0, and any other value gives 1.
  // The index type 'BT' is reported as 1, the others as 0.
  const std::string row2 =
      "CAST (CASE INDS.ISUNIQUE WHEN 'Y' THEN 0 ELSE 1 END AS SMALLINT) AS NON_UNIQUE, NULL AS INDEX_QUALIFIER, "
      "OBJ_INDS.NAME AS INDEX_NAME, CAST(CASE INDS.TYPE$ WHEN 'BT' THEN 1 ELSE 0 END AS SMALLINT) AS \"TYPE\", "
      "SF_GET_INDEX_KEY_SEQ(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) AS ORDINAL_POSITION, COLS.NAME AS COLUMN_NAME, "
      "SF_GET_INDEX_KEY_ORDER(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) AS ASC_OR_DESC, NULL AS CARDINALITY, NULL AS "
      "PAGES, NULL AS FILTER_CONDITION FROM ";
  // Joins the table to its indexes by PID and keeps only the columns that are part of an index
  // key. It comes last, so the uniqueness condition can simply be appended.
  const std::string where =
      " WHERE OBJ_INDS.VALID = 'Y' AND TBLS.ID = COLS.ID AND TBLS.ID = OBJ_INDS.PID AND INDS.ID = OBJ_INDS.ID AND "
      "SF_COL_IS_IDX_KEY(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) = 1";
  const std::string sys = head("S", "T") + row1 + "SYS.SYSOBJECTS AS TBLS WHERE TBLS.NAME = 'T' UNION " +
                          head("S", "T") + row2 +
                          "(SELECT ID FROM SYS.SYSOBJECTS WHERE NAME = 'T' AND TYPE$ = 'SCHOBJ' AND SUBTYPE$ "
                          "IN('STAB','UTAB') AND SCHID = (SELECT ID FROM SYS.SYSOBJECTS WHERE NAME = 'S' AND TYPE$ = "
                          "'SCH')) AS TBLS, (SELECT ID, PID, NAME, VALID FROM SYS.SYSOBJECTS WHERE SUBTYPE$ = "
                          "'INDEX') AS OBJ_INDS, SYS.SYSCOLUMNS AS COLS, SYS.SYSINDEXES AS INDS" + where;
  // Only the value 0 restricts the result to unique indexes; 1 adds nothing.
  EXPECT_EQ(build_stats(dcata_ctx{0, 0, 0, 0}, "S", "T", 1), norm(sys));
  EXPECT_EQ(build_stats(dcata_ctx{0, 0, 0, 0}, "S", "T", 0), norm(sys + " AND INDS.ISUNIQUE = 'Y'"));
  // The table and schema views are read without the TYPE$ conditions that the shared
  // SYS.SYSOBJECTS needs to tell its kinds of object apart.
  const std::string views = head("S", "T") + row1 + "SYS.VSYSOBJTABLES AS TBLS WHERE TBLS.NAME = 'T' UNION " +
                            head("S", "T") + row2 +
                            "(SELECT ID FROM SYS.VSYSOBJTABLES WHERE NAME = 'T' AND SUBTYPE$ IN('STAB','UTAB') AND "
                            "SCHID = (SELECT ID FROM SYS.VSYSOBJSCHEMAS WHERE NAME = 'S')) AS TBLS, (SELECT ID, PID, "
                            "NAME, VALID FROM SYS.VSYSOBJINDEXES WHERE SUBTYPE$ = 'INDEX') AS OBJ_INDS, "
                            "SYS.VSYSCOLUMNS AS COLS, SYS.VSYSINDEXES AS INDS" + where;
  // A unique value of 7 behaves like 1: anything but 0 means all indexes.
  EXPECT_EQ(build_stats(dcata_ctx{1, 0, 0, 0}, "S", "T", 7), norm(views));
  // Exact names in both modes: a pattern character stays in "=".
  EXPECT_NE(build_stats(dcata_ctx{0, 0, 0, 0}, "S_%", "T", 1).find("NAME = 'S_%'"), std::string::npos);
}

// Statement tests on a peer without a catalog behind it. They look at return codes, at recorded
// commands and at prepared texts, not at rows.
struct CatalogCalls : StmtFixture {
  void SetUp() override {
    CoreFixture::SetUp();
    open();
  }
  // The calls take non-const pointers, but these are string literals: a callee that wrote through
  // one would be undefined behaviour. A null pointer passes through as null.
  udbyte* u(const char* s) { return reinterpret_cast<udbyte*>(const_cast<char*>(s)); }
};

TEST_F(CatalogCalls, RefusalsSendNothing) {
  // Taken before the first call, so the check near the end covers all the refusals between the
  // two.
  const size_t from = mark();
  const struct {
    const char* what;
    // Stored as a function so that the loop makes the call and reads its code straight after,
    // before the next call can replace the diagnostics.
    std::function<DPIRETURN()> call;
    // The code also fixes the order of the checks: with both a catalog text and the bad length -9,
    // the catalog is reported, not the length.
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
    EXPECT_EQ(stmt_codes(), std::vector<int>{r.code}) << r.what;
  }
  // Identifiers: a NULL schema or table is refused by the table call.
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_METADATA_ID, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  // The attribute changes the meaning of a missing name: without it a NULL schema is accepted,
  // with it the schema must be given.
  EXPECT_EQ(dpi_tables(stmt, nullptr, 0, nullptr, 0, u("T"), -3, nullptr, 0), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_NULL_POINTER});
  // The index call would otherwise fall back to the current schema. As an identifier, the missing
  // schema is an error instead.
  EXPECT_EQ(dpi_statistics(stmt, nullptr, 0, nullptr, 0, u("T"), -3, 0, 0), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_NULL_POINTER});
  // Another call pending on the statement.
  s()->async_fid = DCATA_FID_COLUMNS;
  // The pending call is only simulated by its id in async_fid; nothing is running. A call with a
  // different id has to be turned away rather than take over the other one's work.
  EXPECT_EQ(dpi_tables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_FUNC_SEQUENCE});
  // Cleared by hand, because no real call will finish and do it; later calls on this statement
  // would otherwise be refused as well.
  s()->async_fid = 0;
  EXPECT_TRUE(cmds_since(from).empty());
  // Without a statement there is nowhere to keep a diagnostic, so the return value is all there is
  // to check.
  EXPECT_EQ(dpi_tables(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), DSQL_INVALID_HANDLE);
}

// Follows the names from the public calls to the peer. The expected text comes from the same
// builder, so this test covers what lies between the call and the builder: lengths, defaults and
// the context switches. The builder's own wording is pinned by the table and index statement
// tests.
TEST_F(CatalogCalls, TheBuiltTextIsWhatTheServerGets) {
  // An empty catalog text and a 0-length one are accepted; the peer's
  // answer to the system tables does not matter here, the text does.
  const size_t before = prepared_texts().size();
  // Length 2 cuts "T1xyz" to "T1", so the given length must win over the terminator. The return
  // value is left unchecked on purpose.
  dpi_tables(stmt, u(""), -3, u("SYSDBA"), -3, u("T1xyz"), 2, u("TABLE"), -3);
  auto texts = prepared_texts();
  ASSERT_EQ(texts.size(), before + 1) << text();
  // The peer's version text begins with 8: the dynamic tables follow.
  const dcata_ctx ctx{0, 0, 1, 0};
  // The count above must hold first, or back() could be the text of some earlier statement.
  EXPECT_EQ(norm(texts.back()), build_tables(ctx, "SYSDBA", "T1", "TABLE"));
  dpi_close_cursor(stmt);
  // The index call without a schema uses the current one.
  const std::string schema = c()->svr[0].cur_schema;
  // The catalog "X" has length 0 and therefore counts as empty, so it is not refused. The last
  // argument, 99, leaves no trace in the text.
  dpi_statistics(stmt, u("X"), 0, nullptr, 0, u("T1"), -3, 0, 99);
  texts = prepared_texts();
  ASSERT_EQ(texts.size(), before + 2) << text();
  EXPECT_EQ(norm(texts.back()), build_stats(ctx, schema.c_str(), "T1", 0));
}

namespace {

// Like build_tables, but for builders with different parameter lists: the arguments travel behind
// a void pointer, and a small lambda without captures unpacks them. Such lambdas convert to a
// plain function pointer, so they can stand in a table of rows.
std::string built(bool (*fn)(const void*, dcata_sql*), const void* a) {
  std::vector<char> buf(DCATA_SQL_CAP);
  dcata_sql q{buf.data(), 0, DCATA_SQL_CAP, true};
  EXPECT_TRUE(fn(a, &q));
  return norm(buf.data());
}

// One set of arguments for all the builders below; each adapter reads the members its builder
// needs. Rows fill it by position, so inserting or moving a member silently changes their meaning:
// {sys, "S", "T", nullptr, nullptr, 0, 1, 0, false} sets two to 0, scope to 1 and nullable to 0.
struct names {
  dcata_ctx c;
  const char *a = nullptr, *b = nullptr, *c3 = nullptr, *d = nullptr;
  u8 two = 0;
  udint2 scope = 0, nullable = 0;
  bool uk = false;
};

// Replaces a column's type, length and scale where bits 2 and 3 of B.INFO1 say so. INFO1 = 4 with
// a low byte of 53 in INFO2 gives 'FLOAT', length 53, scale 129; INFO1 = 8 with the same byte
// gives 'DATE' and keeps length and scale. A low byte of 0 is tested before bit 3, so 'NUMBER'
// wins. The LEFT JOIN keeps columns without a SYSCOLINFOS row, whose INFO1 is then NULL. The text
// ends in AS, so the user adds the alias.
const std::string COLTAB_SYS =
    "(SELECT A.NAME AS NAME, A.ID AS ID, A.COLID AS COLID, CASE WHEN B.INFO1 IS NULL OR (((B.INFO1>>2) & 0x01)=0 AND "
    "((B.INFO1>>3) & 0x01)=0) THEN A.TYPE$ WHEN (B.INFO2 & 0xFF) = 0 THEN 'NUMBER' WHEN ((B.INFO1>>3) & 0x01)=1 THEN "
    "'DATE' ELSE 'FLOAT' END AS TYPE$, CASE WHEN B.INFO1 IS NULL OR ((B.INFO1>>2) & 0x01)=0 THEN A.LENGTH$ ELSE "
    "(B.INFO2 & 0xFF) END AS LENGTH$, CASE WHEN B.INFO1 IS NULL OR ((B.INFO1>>2) & 0x01)=0 THEN A.SCALE WHEN "
    "(B.INFO2 & 0xFF) = 0 THEN 0 ELSE 129 END AS SCALE, A.NULLABLE$ AS NULLABLE$, A.DEFVAL AS DEFVAL, A.INFO1 AS "
    "INFO1, A.INFO2 AS INFO2 FROM SYS.SYSCOLUMNS A LEFT JOIN SYS.SYSCOLINFOS B ON A.ID=B.ID AND A.COLID=B.COLID "
    "ORDER BY A.ID,A.COLID) AS ";

}  // namespace

TEST(Catalog, KeyGrantAndProcedureStatements) {
  // Identifier mode and catalog view mode are independent switches; idv turns on both.
  const dcata_ctx sys{0, 0, 0, 0}, view{1, 0, 0, 0}, id{0, 1, 0, 0}, idv{1, 1, 0, 0};
  auto pk = [](const void* a, dcata_sql* q) {
    const auto* n = static_cast<const names*>(a);
    return dcata_build_primarykeys(&n->c, n->a, n->b, q);
  };
  // The builder takes scope and nullable before two, while names holds two first, so the order
  // here must not be copied from the struct.
  auto sp = [](const void* a, dcata_sql* q) {
    const auto* n = static_cast<const names*>(a);
    return dcata_build_special(&n->c, n->a, n->b, n->scope, n->nullable, n->two, n->uk, q);
  };
  auto procs = [](const void* a, dcata_sql* q) {
    const auto* n = static_cast<const names*>(a);
    return dcata_build_procedures(&n->c, n->a, n->b, q);
  };
  auto tp = [](const void* a, dcata_sql* q) {
    const auto* n = static_cast<const names*>(a);
    return dcata_build_tableprivileges(&n->c, n->a, n->b, q);
  };
  const std::string PROC_HEAD = "-1 AS NUM_INPUT_PARAMS, -1 AS NUM_OUTPUT_PARAMS, -1 AS NUM_RESULT_SETS, ";
  // The lowest bit of INFO1 gives the type: set means 1, clear means 2.
  const std::string PROC_TYPE =
      "CAST (CASE (PROCS.INFO1 & 0x000001) WHEN 1 THEN 1 WHEN 0 THEN 2 END AS SMALLINT) AS PROCEDURE_TYPE FROM ";
  // The CASE has no ELSE, so a GRANTABLE value other than 'Y' or 'N' comes out as NULL.
  const std::string GRANTS =
      "GRANTORS.NAME AS GRANTOR, GRANTEES.NAME AS GRANTEE, SF_GET_SYS_PRIV(TVGRANTS.PRIVID) AS PRIVILEGE, CASE "
      "TVGRANTS.GRANTABLE WHEN 'Y' THEN 'YES' WHEN 'N' THEN 'NO' END AS IS_GRANTABLE FROM ";
  // The list is split around DATA_TYPE, because that column's function depends on the member two,
  // while the rest is the same in both variants.
  const std::string SP_HEAD = "SELECT CAST (0 AS SMALLINT) AS \"SCOPE\", COLS.NAME AS COLUMN_NAME, ";
  // The names 'S' and 'T' are written into this text, so the rows that use it have to pass exactly
  // these two.
  const std::string SP_REST =
      "CASE INSTR(COLS.TYPE$,'CLASS',1,1) WHEN 0 THEN COLS.TYPE$ ELSE SF_GET_CLASS_NAME(COLS.TYPE$) END AS TYPE_NAME, "
      "SF_GET_COLUMN_SIZE(COLS.TYPE$, COLS.LENGTH$, COLS.SCALE) AS COLUMN_SIZE, SF_GET_BUFFER_LEN(COLS.TYPE$, "
      "COLS.LENGTH$, COLS.SCALE) AS BUFFER_LENGTH, CAST (SF_GET_DECIMAL_DIGITS(COLS.TYPE$, COLS.SCALE) AS SMALLINT) "
      "AS DECIMAL_DIGITS, CAST (1 AS SMALLINT) AS PSEUDO_COLUMN FROM (SELECT ID FROM SYS.SYSOBJECTS WHERE NAME = "
      "'T' AND TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB' AND SCHID = (SELECT ID FROM SYS.SYSOBJECTS WHERE NAME = 'S' AND "
      "TYPE$ = 'SCH')) AS TBLS, (SELECT ID, PID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'TABOBJ' AND SUBTYPE$ = 'CONS') AS "
      "CONS_OBJ, " + COLTAB_SYS + "COLS, SYS.SYSINDEXES AS INDS, SYS.SYSCONS AS CONS WHERE ";
  const struct {
    const char* what;
    bool (*fn)(const void*, dcata_sql*);
    names n;
    // In the special rows, scope 1 adds "1 > 2", which empties the result but keeps its columns,
    // and nullable 0 adds the test for 'N'. Identifier rows report the given names as literals
    // where pattern rows report the names found. Case counts too: "NULL as REMARKS" belongs to the
    // identifier form of the procedure call.
    std::string want;
  } rows[] = {
      {"primary key", pk, {sys, "S", "O'T"},
       "SELECT '' AS TABLE_CAT, 'S' AS TABLE_SCHEM, 'O''T' AS TABLE_NAME, COLS.NAME AS COLUMN_NAME, "
       "SF_GET_INDEX_KEY_SEQ(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) AS KEY_SEQ, CONS_OBJ.NAME AS PK_NAME FROM (SELECT "
       "ID FROM SYS.SYSOBJECTS WHERE NAME = 'O''T' AND TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB' AND SCHID = (SELECT ID "
       "FROM SYS.SYSOBJECTS WHERE NAME = 'S' AND TYPE$ = 'SCH')) AS TBLS, (SELECT ID, PID, NAME FROM SYS.SYSOBJECTS "
       "WHERE TYPE$ = 'TABOBJ' AND SUBTYPE$ = 'CONS') AS CONS_OBJ, SYS.SYSINDEXES AS INDS, SYS.SYSCOLUMNS AS COLS, "
       "SYS.SYSCONS AS CONS WHERE TBLS.ID = COLS.ID AND TBLS.ID = CONS_OBJ.PID AND INDS.ID = CONS.INDEXID AND CONS.ID "
       "= CONS_OBJ.ID AND SF_COL_IS_IDX_KEY(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) = 1 AND CONS.TYPE$ = 'P' ORDER BY "
       "TABLE_CAT ASC, TABLE_SCHEM ASC, TABLE_NAME ASC, KEY_SEQ ASC"},
      {"special, primary key, not null, scope 1", sp, {sys, "S", "T", nullptr, nullptr, 0, 1, 0, false},
       SP_HEAD + "CAST(SF_GET_DATA_TYPE(COLS.TYPE$, COLS.SCALE, 3) AS SMALLINT) AS DATA_TYPE, " + SP_REST +
           "TBLS.ID = CONS_OBJ.PID AND TBLS.ID = COLS.ID AND CONS_OBJ.ID = CONS.ID AND INDS.ID = CONS.INDEXID AND "
           "SF_COL_IS_IDX_KEY(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) = 1 AND CONS.TYPE$ = 'P' AND COLS.NULLABLE$ = "
           "'N' AND 1 > 2 ORDER BY COLS.COLID"},
      {"special, unique keys, 2", sp, {sys, "S", "T", nullptr, nullptr, 1, 0, 1, true},
       SP_HEAD + "CAST(SF_GET_DPI_DATA_TYPE(COLS.TYPE$, COLS.SCALE) AS SMALLINT) AS DATA_TYPE, " + SP_REST +
           "TBLS.ID = COLS.ID AND TBLS.ID = CONS_OBJ.PID AND INDS.ID = CONS.INDEXID AND CONS.ID = CONS_OBJ.ID AND "
           "SF_COL_IS_IDX_KEY(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) = 1 AND CONS.TYPE$ = 'U' ORDER BY COLS.COLID"},
      {"procedures, patterns", procs, {sys, "%", "P\\_1%"},
       "SELECT '' AS PROCEDURE_CAT, SCHEMAS.NAME AS PROCEDURE_SCHEM, PROCS.NAME AS PROCEDURE_NAME, " + PROC_HEAD +
           "NULL AS REMARKS, " + PROC_TYPE +
           "SYS.SYSOBJECTS AS PROCS, (SELECT ID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH') AS SCHEMAS WHERE "
           "PROCS.SCHID = SCHEMAS.ID AND PROCS.TYPE$ = 'SCHOBJ' AND PROCS.SUBTYPE$ ='PROC' AND PROCS.NAME LIKE "
           "'P\\_1%' ESCAPE '\\'"},
      {"procedures, views, plain names", procs, {view, "S\\_", "P"},
       "SELECT '' AS PROCEDURE_CAT, SCHEMAS.NAME AS PROCEDURE_SCHEM, PROCS.NAME AS PROCEDURE_NAME, " + PROC_HEAD +
           "NULL AS REMARKS, " + PROC_TYPE +
           "SYS.VSYSOBJPROCS AS PROCS, (SELECT ID, NAME FROM SYS.VSYSOBJSCHEMAS WHERE NAME = 'S_') AS SCHEMAS WHERE "
           "PROCS.SCHID = SCHEMAS.ID AND PROCS.NAME = 'P'"},
      {"procedures, identifiers, views", procs, {idv, "S%", "P"},
       "SELECT '' AS PROCEDURE_CAT, 'S%' AS PROCEDURE_SCHEM, 'P' AS PROCEDURE_NAME, " + PROC_HEAD +
           "NULL as REMARKS, " + PROC_TYPE +
           "SYS.VSYSOBJPROCS AS PROCS, (SELECT ID FROM SYS.VSYSOBJSCHEMAS WHERE NAME = 'S%') AS SCHEMAS WHERE "
           "PROCS.SCHID = SCHEMAS.ID AND PROCS.NAME = 'P'"},
      {"table grants, patterns", tp, {sys, "S%", "%"},
       "SELECT '' AS TABLE_CAT, SCHEMAS.NAME AS TABLE_SCHEM, TBLS.NAME AS TABLE_NAME, " + GRANTS +
           "(SELECT ID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME LIKE 'S%' ESCAPE '\\') AS SCHEMAS, "
           "(SELECT ID, SCHID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB') AS TBLS, "
           "SYS.SYSGRANTS AS TVGRANTS, SYS.SYSOBJECTS AS GRANTORS, SYS.SYSOBJECTS AS GRANTEES WHERE GRANTORS.TYPE$ = "
           "'UR' AND GRANTORS.SUBTYPE$ = 'USER' AND GRANTEES.TYPE$ = 'UR' AND GRANTEES.SUBTYPE$ = 'USER' AND "
           "TBLS.SCHID = SCHEMAS.ID AND TVGRANTS.OBJID = TBLS.ID AND TVGRANTS.URID = GRANTEES.ID AND TVGRANTS.GRANTOR "
           "= GRANTORS.ID AND TVGRANTS.PRIVID <> -1"},
      {"table grants, identifiers", tp, {id, "S", "T"},
       "SELECT '' AS TABLE_CAT, 'S' AS TABLE_SCHEM, TBLS.NAME AS TABLE_NAME, " + GRANTS +
           "(SELECT ID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB' AND NAME = 'T' AND SCHID "
           "= (SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = 'S')) AS TBLS, SYS.SYSGRANTS AS TVGRANTS, "
           "SYS.SYSOBJECTS AS GRANTORS, SYS.SYSOBJECTS AS GRANTEES WHERE GRANTORS.TYPE$ = 'UR' AND GRANTORS.SUBTYPE$ "
           "= 'USER' AND GRANTEES.TYPE$ = 'UR' AND GRANTEES.SUBTYPE$ = 'USER' AND TVGRANTS.OBJID = TBLS.ID AND "
           "TVGRANTS.URID = GRANTEES.ID AND TVGRANTS.GRANTOR = GRANTORS.ID AND TVGRANTS.PRIVID <> -1"},
  };
  // The builder gets a pointer into the row itself, which stays alive for the whole call.
  for (const auto& r : rows) EXPECT_EQ(built(r.fn, &r.n), norm(r.want)) << r.what;
}

// The column statement is too long to write out whole, so the test looks for the pieces where
// names, switches and branches have an effect.
TEST(Catalog, ColumnStatementPieces) {
  auto cols = [](const dcata_ctx& c, const char* s, const char* t, const char* col, u8 two) {
    // Filled by position like the rows of the previous test; the text is built before n goes out
    // of scope.
    const names n{c, s, t, col, nullptr, two, 0, 0, false};
    return built(
        [](const void* a, dcata_sql* q) {
          const auto* x = static_cast<const names*>(a);
          return dcata_build_columns(&x->c, x->a, x->b, x->c3, x->two, q);
        },
        &n);
  };
  // The piece is normalised like the text it is sought in, which also trims its ends, so a piece
  // can be cut off between any two words.
  auto has = [](const std::string& text, const std::string& piece) {
    return text.find(norm(piece)) != std::string::npos;
  };
  // Pattern form: the conditions of every table branch, the column's,
  // the dynamic part's, and the order.
  const std::string p = cols(dcata_ctx{0, 0, 1, 0}, "S%", "T", "C_", 0);
  // The table name has to appear inside every branch of the union, not once outside it; these
  // three checks walk through the branches in order.
  EXPECT_TRUE(has(p, "FROM (SELECT ID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME LIKE 'S%' ESCAPE '\\') "
                     "AS SCHEMAS, ((SELECT ID, SCHID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ IN "
                     "('STAB','VIEW') AND NAME = 'T') UNION ALL (SELECT CASE WHEN A.PID IS NULL"));
  EXPECT_TRUE(has(p, "A.SCHID, A.NAME FROM SYS.SYSOBJECTS A WHERE A.TYPE$ = 'SCHOBJ' AND A.SUBTYPE$='UTAB' AND "
                     "A.NAME = 'T') UNION ALL (SELECT 96 AS ID, SCHID,NAME FROM SYS.SYSOBJECTS WHERE NAME LIKE "
                     "'%$AUX' AND NAME = 'T')"));
  EXPECT_TRUE(has(p, "D WHERE D.NAME LIKE '%$RAUX' AND D.NAME = 'T')) AS TBLS, " + COLTAB_SYS +
                         "COLS WHERE TBLS.ID = COLS.ID AND TBLS.SCHID = SCHEMAS.ID AND COLS.NAME LIKE 'C_' ESCAPE "
                         "'\\' UNION ALL SELECT '' AS TABLE_CAT, SCHEMAS.NAME AS TABLE_SCHEM"));
  // The dynamic half repeats the schema, table and column conditions on its own sources. The ORDER
  // BY comes after it and so sorts the union as a whole.
  EXPECT_TRUE(has(p, "(SELECT DISTINCT SCHNAME AS NAME FROM SYS.V$DYNAMIC_TABLES) SCHEMAS WHERE TBLS.NAME = "
                     "COLS.TABNAME AND TBLS.SCHNAME = SCHEMAS.NAME AND SCHEMAS.NAME LIKE 'S%' ESCAPE '\\' AND "
                     "TBLS.NAME = 'T' AND COLS.NAME LIKE 'C_' ESCAPE '\\' ORDER BY TABLE_CAT, TABLE_SCHEM, TABLE_NAME, "
                     "ORDINAL_POSITION"));
  EXPECT_TRUE(has(p, "CAST(SF_GET_DATA_TYPE(COLS.TYPE$, COLS.SCALE, 3) AS SMALLINT) AS DATA_TYPE"));
  // "%" puts no condition anywhere; the "2" functions; no dynamic part
  // on another version.
  const std::string all = cols(dcata_ctx{0, 0, 0, 0}, "%", "%", "%", 1);
  // This works only because the dynamic half is switched off here: its joins contain "TBLS.NAME =
  // COLS.TABNAME", which the search would find.
  EXPECT_EQ(all.find("NAME ="), std::string::npos);
  EXPECT_EQ(all.find("V$DYNAMIC"), std::string::npos);
  // With two set to 1, the DPI variants of the type functions take the place of SF_GET_DATA_TYPE.
  EXPECT_TRUE(has(all, "CAST(SF_GET_DPI_DATA_TYPE(COLS.TYPE$, COLS.SCALE) AS SMALLINT) AS DATA_TYPE"));
  EXPECT_TRUE(has(all, "CAST(SF_GET_DPI_SQL_DATA_TYPE(COLS.TYPE$) AS SMALLINT) AS SQL_DATA_TYPE"));
  // Identifier form in catalog view mode: the given names as columns and
  // every branch by "=", the suffix tests on the given name.
  const std::string i = cols(dcata_ctx{1, 1, 1, 0}, "S", "T%", "C", 0);
  EXPECT_TRUE(has(i, "SELECT '' AS TABLE_CAT, 'S' AS TABLE_SCHEM, 'T%' AS TABLE_NAME, COLS.NAME AS COLUMN_NAME"));
  EXPECT_TRUE(has(i, "FROM ((SELECT ID, SCHID FROM SYS.VSYSOBJTABLES WHERE SUBTYPE$ = 'STAB' AND NAME = 'T%') UNION "
                     "ALL (SELECT ID, SCHID FROM SYS.VSYSOBJVIEWS WHERE SUBTYPE$ = 'VIEW' AND NAME = 'T%')"));
  // The suffix test compares two constants, so the given name alone switches the branch on or off.
  // 'T%' does not end in $DAUX, and the branch yields no rows.
  EXPECT_TRUE(has(i, "(SELECT 97 AS ID, SCHID FROM SYS.VSYSOBJTABLES WHERE SUBTYPE$ = 'UTAB' AND NAME = 'T%' AND "
                     "'T%' LIKE '%$DAUX')"));
  EXPECT_TRUE(has(i, "AS COLS, (SELECT ID FROM SYS.VSYSOBJSCHEMAS WHERE NAME = 'S') AS SCHEMAS WHERE TBLS.ID = "
                     "COLS.ID AND TBLS.SCHID = SCHEMAS.ID AND COLS.NAME = 'C' UNION ALL SELECT '' AS TABLE_CAT, "
                     "TBLS.SCHNAME AS TABLE_SCHEM, TBLS.NAME AS TABLE_NAME"));
  // As in the table call, the dynamic half of the identifier form carries no schema condition.
  EXPECT_TRUE(has(i, "WHERE TBLS.NAME = COLS.TABNAME AND TBLS.NAME = 'T%' AND COLS.NAME = 'C' ORDER BY"));
  // System tables are written as SYS.SYS... and the views as SYS.VSYS..., so a single branch still
  // reading a table directly would show up here.
  EXPECT_EQ(i.find("SYS.SYS"), std::string::npos);
  // The longest statement still fits with names of 128 quotes each, every
  // quote doubled.
  const std::string q128(128, '\'');
  // The worst case for the buffer: each name grows from 128 to 256 characters wherever it is used,
  // and the dynamic half is on. The check inside built fails if the builder reports that the text
  // did not fit.
  const std::string big = cols(dcata_ctx{0, 0, 1, 0}, q128.c_str(), q128.c_str(), q128.c_str(), 0);
  // The closing quote and UNION ALL after the 256 quotes show that the name was not cut and that
  // the text goes on into the dynamic half.
  EXPECT_TRUE(has(big, "COLS.NAME = '" + std::string(256, '\'') + "' UNION ALL"));
}
