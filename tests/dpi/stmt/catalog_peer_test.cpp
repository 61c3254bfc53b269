// Catalog calls against the test peer's catalog: the peer reads each
// statement's sources and name predicates on its own and answers with
// the rows they select, so these tests read back what the calls find.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "dpi/stmt/dpi_catalog.h"
#include "dpi/wire/dpi_codes.h"
#include "peer_catalog.h"
#include "dpi/stmt_fixture.h"

namespace {

using rows_t = std::vector<std::vector<std::string>>;

udbyte* u(const char* s) { return reinterpret_cast<udbyte*>(const_cast<char*>(s)); }

struct CatalogPeer : StmtFixture {
  qzp::peer_catalog cat;
  // When set, asked before the catalog (a failing or slow server).
  std::function<std::optional<qzp::exec_reply>(const std::string&)> before;

  void SetUp() override {
    CoreFixture::SetUp();
    qzp::engine_options eng;
    eng.answer = [this](const std::string& sql) -> std::optional<qzp::exec_reply> {
      if (before)
        if (auto r = before(sql)) return r;
      return cat.answer(sql);
    };
    open({}, std::move(eng));
  }
  void TearDown() override {
    const auto e = cat.take_errors();
    EXPECT_TRUE(e.empty()) << e.front();
    StmtFixture::TearDown();
  }
  // The whole result as text ("NULL" for NULL), the cursor closed.
  rows_t rows() {
    rows_t out;
    sdint2 n = 0;
    EXPECT_EQ(dpi_number_columns(stmt, &n), DSQL_SUCCESS);
    ulength got = 0;
    while (dpi_fetch(stmt, &got) == DSQL_SUCCESS) {
      std::vector<std::string> r;
      for (udint2 i = 1; i <= static_cast<udint2>(n); ++i) {
        char buf[256];
        slength ind = 0;
        EXPECT_GE(dpi_get_data(stmt, i, DSQL_C_NCHAR, buf, sizeof buf, &ind), 0) << text();
        r.emplace_back(ind == DSQL_NULL_DATA ? "NULL" : std::string(buf));
      }
      out.push_back(r);
    }
    dpi_close_cursor(stmt);
    return out;
  }
  // Column k of every row.
  std::vector<std::string> column(const rows_t& r, size_t k) {
    std::vector<std::string> out;
    for (const auto& x : r) out.push_back(x.at(k));
    return out;
  }
  sdint2 ncols() {
    sdint2 n = 0;
    dpi_number_columns(stmt, &n);
    return n;
  }
  i64 cursor_type() {
    i64 v = -1;
    dpi_get_stmt_attr(stmt, DSQL_ATTR_CURSOR_TYPE, &v, 8, nullptr);
    return v;
  }
  void metadata_id(int v) {
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_METADATA_ID, reinterpret_cast<dpointer>(static_cast<intptr_t>(v)), 0),
              DSQL_SUCCESS);
  }
};

using V = std::vector<std::string>;

}  // namespace

TEST_F(CatalogPeer, TablesSchemasAndTypes) {
  ASSERT_EQ(std::string(c()->svr[0].cur_schema), "SYSDBA");
  // Schema "%" with an empty table: the schema list.
  ASSERT_GE(dpi_tables(stmt, nullptr, 0, u("%"), -3, u(""), 0, nullptr, 0), 0) << text();
  rows_t r = rows();
  EXPECT_EQ(column(r, 1), (V{"SYSDBA", "SYS", "A_B", "AXB", "OTHER"}));
  EXPECT_EQ(r.at(0).at(2), "NULL");
  // Type "%" with empty schema and table: the three types.
  ASSERT_GE(dpi_tables(stmt, nullptr, 0, u(""), -3, u(""), -3, u("%"), -3), 0) << text();
  EXPECT_EQ(column(rows(), 3), (V{"SYSTEM TABLE", "TABLE", "VIEW"}));
  // Everything: user and system tables and views of every schema, then
  // the dynamic tables (the peer's version begins with 8).
  ASSERT_GE(dpi_tables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), 0) << text();
  r = rows();
  EXPECT_EQ(r.size(), 11u);
  EXPECT_EQ(r.back(), (V{"", "SYS", "V$SESSIONS", "SYSTEM TABLE", ""}));
  // Lower-case types find what upper-case ones find; a list naming no
  // known type nothing from the system tables, but the dynamic tables.
  const struct {
    const char *schema, *type;
    V names;
  } types[] = {
      {"SYSDBA", "'table','view'", {"T1", "T2", "T3", "ORDERS", "V1"}},
      {"SYSDBA", "TABLE,VIEW", {"T1", "T2", "T3", "ORDERS", "V1"}},
      {"S%", "system", {"SYSOBJECTS", "V$SESSIONS"}},
      {"%", "SYNONYM", {"V$SESSIONS"}},
  };
  for (const auto& t : types) {
    ASSERT_GE(dpi_tables(stmt, nullptr, 0, u(t.schema), -3, nullptr, 0, u(t.type), -3), 0) << text();
    EXPECT_EQ(column(rows(), 2), t.names) << t.type;
  }
}

TEST_F(CatalogPeer, PatternsAndEscapes) {
  // (schema, table) -> schemas found for the table T1.
  const struct {
    const char *schema, *table;
    V want;
  } rows_[] = {
      {"A\\_B", "T1", {"A_B"}},             // escaped: a name, compared with "="
      {"A_B", "T1", {"A_B", "AXB"}},        // a pattern
      {"A\\_B%", "T1", {"A_B"}},            // a pattern keeping its escape
      {"_", "T1", {}},                      // one character: no schema
      {"%", "T\\_", {}},                    // T_ as a name: no such table
      {"", "T1", {}},                       // an empty schema matches none
      {"SYSDBA", "T1' OR NAME LIKE '%", {}},  // a quote cannot end the literal
  };
  for (const auto& x : rows_) {
    ASSERT_GE(dpi_tables(stmt, nullptr, 0, u(x.schema), -3, u(x.table), -3, u("TABLE"), -3), 0) << text();
    V got = column(rows(), 1);
    got.erase(std::remove(got.begin(), got.end(), "SYS"), got.end());  // the dynamic tables' schema
    EXPECT_EQ(got, x.want) << x.schema << " / " << x.table;
  }
  // The same quote through an identifier and a column pattern.
  ASSERT_GE(dpi_columns(stmt, nullptr, 0, u("SYSDBA"), -3, u("T1"), -3, u("ID' OR '1'='1"), -3), 0) << text();
  EXPECT_TRUE(rows().empty());
  metadata_id(1);
  ASSERT_GE(dpi_columns(stmt, nullptr, 0, u("SYSDBA"), -3, u("T1"), -3, u("x') OR ('1'='1"), -3), 0) << text();
  EXPECT_TRUE(rows().empty());
}

TEST_F(CatalogPeer, Columns) {
  // A NULL schema is the current one; NULL table and column every one.
  ASSERT_GE(dpi_columns(stmt, u(""), -3, nullptr, 0, u("T1"), -3, nullptr, 0), 0) << text();
  EXPECT_EQ(ncols(), 18);
  rows_t r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], (V{"", "SYSDBA", "T1", "ID", "4", "INT", "10", "4", "0", "10", "0", "", "NULL", "4", "NULL",
                     "NULL", "1", "NO"}));
  EXPECT_EQ(column(r, 3), (V{"ID", "NAME", "CODE"}));
  EXPECT_EQ(r[2][12], "'X'");
  EXPECT_EQ(column(r, 16), (V{"1", "2", "3"}));
  // A column pattern; a view's columns.
  ASSERT_GE(dpi_columns(stmt, nullptr, 0, u("SYSDBA"), -3, u("%"), -3, u("K_"), -3), 0) << text();
  EXPECT_EQ(column(rows(), 3), (V{"K1", "K2"}));
  ASSERT_GE(dpi_columns2(stmt, nullptr, 0, u("SYSDBA"), -3, u("V1"), -3, nullptr, 0), 0) << text();
  EXPECT_EQ(column(rows(), 3), (V{"A"}));
  // Identifiers: "%" is a name; a NULL column is refused.
  metadata_id(1);
  ASSERT_GE(dpi_columns(stmt, nullptr, 0, u("SYSDBA"), -3, u("T1"), -3, u("ID"), -3), 0) << text();
  EXPECT_EQ(rows(), (rows_t{{"", "SYSDBA", "T1", "ID", "4", "INT", "10", "4", "0", "10", "0", "", "NULL", "4", "NULL",
                             "NULL", "1", "NO"}}));
  ASSERT_GE(dpi_columns(stmt, nullptr, 0, u("SYSDBA"), -3, u("T1"), -3, u("I%"), -3), 0) << text();
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(dpi_columns(stmt, nullptr, 0, u("SYSDBA"), -3, u("T1"), -3, nullptr, 0), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_NULL_POINTER});
}

TEST_F(CatalogPeer, LevelTwelveRefusesTheTwoVariants) {
  const u16 level = c()->proto_level;
  c()->proto_level = 12;
  const size_t from = mark();
  EXPECT_EQ(dpi_columns2(stmt, nullptr, 0, nullptr, 0, u("T1"), -3, nullptr, 0), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_SVR_VERSION});
  EXPECT_EQ(dpi_specialcolumns2(stmt, DSQL_BEST_ROWID, nullptr, 0, nullptr, 0, u("T1"), -3, 0, 1), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_SVR_VERSION});
  EXPECT_EQ(dpi_procedurecolumns2(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_SVR_VERSION});
  EXPECT_TRUE(cmds_since(from).empty());
  // The plain twins work there.
  EXPECT_GE(dpi_columns(stmt, nullptr, 0, nullptr, 0, u("T1"), -3, nullptr, 0), 0) << text();
  EXPECT_EQ(rows().size(), 3u);
  EXPECT_GE(dpi_procedurecolumns(stmt, nullptr, 0, nullptr, 0, u("P1"), -3, nullptr, 0), 0) << text();
  EXPECT_EQ(rows().size(), 2u);
  c()->proto_level = level;
}

TEST_F(CatalogPeer, Statistics) {
  ASSERT_GE(dpi_statistics(stmt, nullptr, 0, nullptr, 0, u("T1"), -3, 0, 0), 0) << text();
  EXPECT_EQ(ncols(), 13);
  rows_t r = rows();
  EXPECT_EQ(column(r, 5), (V{"NULL", "PK_T1_IDX", "UK_T1_IDX"}));
  EXPECT_EQ(r[0], (V{"", "SYSDBA", "T1", "NULL", "NULL", "NULL", "0", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"}));
  EXPECT_EQ(r[1], (V{"", "SYSDBA", "T1", "0", "NULL", "PK_T1_IDX", "1", "1", "ID", "A", "NULL", "NULL", "NULL"}));
  ASSERT_GE(dpi_statistics(stmt, nullptr, 0, nullptr, 0, u("T1"), -3, 1, 77), 0) << text();
  r = rows();
  EXPECT_EQ(column(r, 5), (V{"NULL", "PK_T1_IDX", "UK_T1_IDX", "IDX_T1_NAME"}));
  EXPECT_EQ(r[3][3], "1");
}

TEST_F(CatalogPeer, SpecialColumns) {
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_CURSOR_TYPE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  const struct {
    const char* table;
    udint2 scope, nullable;
    V want;
    const char* last_kind;
  } cases[] = {
      {"T1", 0, 1, {"ID"}, "special_pk"},            // the primary key
      {"T2", 0, 1, {"K1", "K2"}, "special_uk"},      // no primary key: the unique constraints
      {"T3", 0, 1, {}, "special_uk"},                // neither
      {"T1", 1, 1, {}, "special_uk"},                // a scope other than 0: empty, then the second query
      {"ORDERS", 0, 0, {"OID"}, "special_pk"},       // only columns that cannot be NULL
      {"NOPE", 0, 1, {}, "special_uk"},
  };
  for (const auto& x : cases) {
    ASSERT_GE(dpi_specialcolumns(stmt, DSQL_ROWVER, nullptr, 0, nullptr, 0, u(x.table), -3, x.scope, x.nullable), 0)
        << text();
    EXPECT_EQ(ncols(), 8);
    const rows_t r = rows();
    EXPECT_EQ(column(r, 1), x.want) << x.table;
    EXPECT_EQ(cat.last_kind(), x.last_kind) << x.table;
    if (!r.empty()) {
      EXPECT_EQ(r[0][0] + r[0][7], "01");
    }
    EXPECT_EQ(cursor_type(), 1) << x.table;
  }
  // The second query runs under its own id and the same names.
  const auto texts = prepared_texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_NE(texts.back().find("CONS.TYPE$ = 'U'"), std::string::npos);
  EXPECT_NE(texts.back().find("NAME = 'NOPE'"), std::string::npos);
  // A failure of the first query sets the cursor type back too.
  before = [](const std::string& sql) -> std::optional<qzp::exec_reply> {
    if (sql.find("PSEUDO_COLUMN") == std::string::npos) return std::nullopt;
    qzp::exec_reply e;
    e.ret = -2106;
    e.err = "no such view";
    return e;
  };
  EXPECT_EQ(dpi_specialcolumns(stmt, DSQL_BEST_ROWID, nullptr, 0, nullptr, 0, u("T1"), -3, 0, 1), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-2106});
  EXPECT_EQ(cursor_type(), 1);
  before = nullptr;
  // Identifier type 3 and a missing table: refused, nothing sent.
  const size_t from = mark();
  EXPECT_EQ(dpi_specialcolumns(stmt, 3, nullptr, 0, nullptr, 0, u("T1"), -3, 0, 1), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_NOT_IMPLEMENTED});
  EXPECT_EQ(dpi_specialcolumns(stmt, 1, nullptr, 0, u("SYSDBA"), -3, nullptr, 0, 0, 1), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_NULL_POINTER});
  EXPECT_TRUE(cmds_since(from).empty());
  EXPECT_EQ(cursor_type(), 1);
}

TEST_F(CatalogPeer, SpecialColumnsAsynchronous) {
  // The first query answers 2 until the server lets it go; meanwhile the
  // statement runs on a dynamic cursor and other calls are refused.
  std::atomic<bool> release{false};
  before = [&](const std::string& sql) -> std::optional<qzp::exec_reply> {
    if (sql.find("CONS.TYPE$ = 'P'") != std::string::npos)
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::nullopt;
  };
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  EXPECT_EQ(dpi_specialcolumns(stmt, 1, nullptr, 0, nullptr, 0, u("T2"), -3, 0, 1), DSQL_STILL_EXECUTING);
  EXPECT_EQ(s()->cursor_type, 2u);
  EXPECT_EQ(dpi_tables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_FUNC_SEQUENCE});
  EXPECT_EQ(dpi_primarykeys(stmt, nullptr, 0, nullptr, 0, u("T1"), -3), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_FUNC_SEQUENCE});
  release = true;
  // Later calls (whatever their names) finish the first call's work: the
  // unique-key query of T2.
  DPIRETURN rc = DSQL_STILL_EXECUTING;
  for (int i = 0; i < 5000 && rc == DSQL_STILL_EXECUTING; ++i) {
    rc = dpi_specialcolumns(stmt, 1, nullptr, 0, nullptr, 0, u("OTHER"), -3, 0, 1);
    if (rc == DSQL_STILL_EXECUTING) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(rc, 0) << text();
  EXPECT_EQ(s()->async_fid, 0);
  EXPECT_EQ(column(rows(), 1), (V{"K1", "K2"}));
  EXPECT_EQ(s()->cursor_type, 0u);
}

TEST_F(CatalogPeer, PrimaryAndForeignKeys) {
  ASSERT_GE(dpi_primarykeys(stmt, nullptr, 0, nullptr, 0, u("T1"), -3), 0) << text();
  EXPECT_EQ(rows(), (rows_t{{"", "SYSDBA", "T1", "ID", "1", "PK_T1"}}));
  ASSERT_GE(dpi_primarykeys(stmt, nullptr, 0, u("SYSDBA"), -3, u("T3"), -3), 0) << text();
  EXPECT_EQ(ncols(), 6);
  EXPECT_TRUE(rows().empty());
  // (pk schema, pk table, fk schema, fk table) -> foreign key names.
  const struct {
    const char *ps, *pt, *fs, *ft;
    V want;
  } fks[] = {
      {nullptr, "T1", nullptr, nullptr, {"FK_ORD_T1"}},       // who references T1
      {nullptr, nullptr, "OTHER", "ITEMS", {"FK_ITEMS_ORD"}},  // what ITEMS references
      {"SYSDBA", "ORDERS", "", "ITEMS", {"FK_ITEMS_ORD"}},     // both sides; an empty schema: any
      {"SYSDBA", "T1", "OTHER", "ITEMS", {}},
      {"", "", "", "", {"FK_ITEMS_ORD", "FK_ORD_T1"}},        // two empty tables: every foreign key
  };
  for (const auto& x : fks) {
    ASSERT_GE(dpi_foreignkeys(stmt, nullptr, 0, u(x.ps), -3, u(x.pt), -3, nullptr, 0, u(x.fs), -3, u(x.ft), -3), 0)
        << text();
    EXPECT_EQ(ncols(), 14);
    EXPECT_EQ(column(rows(), 11), x.want) << (x.pt ? x.pt : "-") << " " << (x.ft ? x.ft : "-");
  }
  ASSERT_GE(dpi_foreignkeys(stmt, nullptr, 0, nullptr, 0, u("T1"), -3, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(rows(), (rows_t{{"", "SYSDBA", "T1", "ID", "", "SYSDBA", "ORDERS", "T1_ID", "1", "1", "1", "FK_ORD_T1",
                             "PK_T1", "0"}}));
  const size_t from = mark();
  EXPECT_EQ(dpi_foreignkeys(stmt, nullptr, 0, u("S"), -3, nullptr, 0, nullptr, 0, u("S"), -3, nullptr, 0), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_NULL_POINTER});
  EXPECT_EQ(dpi_foreignkeys(stmt, nullptr, 0, nullptr, 0, u("T1"), -3, u("C"), -3, nullptr, 0, nullptr, 0),
            DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_NOT_IMPLEMENTED});
  metadata_id(1);
  EXPECT_EQ(dpi_foreignkeys(stmt, nullptr, 0, u("S"), -3, u("T1"), -3, nullptr, 0, u("S"), -3, nullptr, 0),
            DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_NULL_POINTER});
  EXPECT_TRUE(cmds_since(from).empty());
}

TEST_F(CatalogPeer, Privileges) {
  // Every user table of every schema; the grant of privilege -1 never.
  ASSERT_GE(dpi_tableprivileges(stmt, nullptr, 0, u("%"), -3, nullptr, 0), 0) << text();
  rows_t r = rows();
  EXPECT_EQ(column(r, 4), (V{"USER1", "USER2", "USER1"}));
  EXPECT_EQ(r[0], (V{"", "SYSDBA", "T1", "SYSDBA", "USER1", "SELECT", "YES"}));
  ASSERT_GE(dpi_tableprivileges(stmt, nullptr, 0, nullptr, 0, u("ORD%"), -3), 0) << text();
  EXPECT_EQ(column(rows(), 5), (V{"DELETE"}));
  ASSERT_GE(dpi_columnprivileges(stmt, nullptr, 0, nullptr, 0, u("T1"), -3, nullptr, 0), 0) << text();
  r = rows();
  EXPECT_EQ(r, (rows_t{{"", "SYSDBA", "T1", "NAME", "SYSDBA", "USER1", "UPDATE", "NO"},
                       {"", "SYSDBA", "T1", "CODE", "SYSDBA", "USER2", "REFERENCES", "YES"}}));
  ASSERT_GE(dpi_columnprivileges(stmt, nullptr, 0, nullptr, 0, u("T1"), -3, u("C%"), -3), 0) << text();
  EXPECT_EQ(column(rows(), 3), (V{"CODE"}));
  EXPECT_EQ(dpi_columnprivileges(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_NULL_POINTER});
  // Identifiers: a NULL column is the name "%".
  metadata_id(1);
  ASSERT_GE(dpi_columnprivileges(stmt, nullptr, 0, u("SYSDBA"), -3, u("T1"), -3, nullptr, 0), 0) << text();
  EXPECT_TRUE(rows().empty());
  ASSERT_GE(dpi_tableprivileges(stmt, nullptr, 0, u("SYSDBA"), -3, u("T1"), -3), 0) << text();
  EXPECT_EQ(column(rows(), 5), (V{"SELECT", "INSERT"}));
}

TEST_F(CatalogPeer, Procedures) {
  // A NULL schema is every schema; functions are not procedures.
  ASSERT_GE(dpi_procedures(stmt, nullptr, 0, nullptr, 0, nullptr, 0), 0) << text();
  rows_t r = rows();
  EXPECT_EQ(r, (rows_t{{"", "SYSDBA", "P1", "-1", "-1", "-1", "NULL", "1"},
                       {"", "OTHER", "P2", "-1", "-1", "-1", "NULL", "2"}}));
  // Parameters of procedures and functions alike.
  ASSERT_GE(dpi_procedurecolumns(stmt, nullptr, 0, u("SYSDBA"), -3, nullptr, 0, nullptr, 0), 0) << text();
  EXPECT_EQ(ncols(), 19);
  r = rows();
  EXPECT_EQ(column(r, 3), (V{"A", "B", "X"}));
  EXPECT_EQ(column(r, 4), (V{"1", "4", "1"}));
  ASSERT_GE(dpi_procedurecolumns2(stmt, nullptr, 0, u("SYSDBA"), -3, u("P_"), -3, u("B"), -3), 0) << text();
  r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][6], "VARCHAR");
  metadata_id(1);
  ASSERT_GE(dpi_procedures(stmt, nullptr, 0, u("SYSDBA"), -3, u("P1"), -3), 0) << text();
  EXPECT_EQ(column(rows(), 2), (V{"P1"}));
  EXPECT_EQ(dpi_procedures(stmt, nullptr, 0, nullptr, 0, u("P1"), -3), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_NULL_POINTER});
  ASSERT_GE(dpi_procedurecolumns(stmt, nullptr, 0, u("SYSDBA"), -3, u("F1"), -3, u("X"), -3), 0) << text();
  EXPECT_EQ(column(rows(), 3), (V{"X"}));
}

TEST_F(CatalogPeer, CatalogViewMode) {
  // Protocol level above 21 and privilege mode 1: the system views.
  c()->catalog_priv_mode = 1;
  ASSERT_GT(c()->proto_level, 21);
  ASSERT_GE(dpi_columns(stmt, nullptr, 0, u("SYSDBA"), -3, u("T_"), -3, u("K%"), -3), 0) << text();
  EXPECT_EQ(column(rows(), 3), (V{"K1", "K2"}));
  EXPECT_NE(prepared_texts().back().find("SYS.VSYSCOLUMNS"), std::string::npos);
  ASSERT_GE(dpi_procedures(stmt, nullptr, 0, nullptr, 0, nullptr, 0), 0) << text();
  EXPECT_EQ(column(rows(), 2), (V{"P1", "F1", "P2"}));  // the view holds functions too
  ASSERT_GE(dpi_foreignkeys(stmt, nullptr, 0, nullptr, 0, u("T1"), -3, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(column(rows(), 11), (V{"FK_ORD_T1"}));
  ASSERT_GE(dpi_specialcolumns(stmt, 1, nullptr, 0, nullptr, 0, u("T2"), -3, 0, 1), 0) << text();
  EXPECT_EQ(column(rows(), 1), (V{"K1", "K2"}));
  ASSERT_GE(dpi_tableprivileges(stmt, nullptr, 0, nullptr, 0, nullptr, 0), 0) << text();
  EXPECT_EQ(rows().size(), 3u);
  ASSERT_GE(dpi_columnprivileges(stmt, nullptr, 0, nullptr, 0, u("T1"), -3, nullptr, 0), 0) << text();
  EXPECT_EQ(rows().size(), 2u);
  ASSERT_GE(dpi_procedurecolumns(stmt, nullptr, 0, nullptr, 0, u("P1"), -3, nullptr, 0), 0) << text();
  EXPECT_EQ(rows().size(), 2u);
  ASSERT_GE(dpi_primarykeys(stmt, nullptr, 0, nullptr, 0, u("ORDERS"), -3), 0) << text();
  EXPECT_EQ(column(rows(), 5), (V{"PK_ORDERS"}));
  c()->catalog_priv_mode = 0;
}

TEST_F(CatalogPeer, ThePeerRefusesWhatItCannotRead) {
  // A text over the system tables that is no catalog statement, and one
  // whose literal does not end: errors, not guesses.
  EXPECT_EQ(dpi_exec_direct(stmt, reinterpret_cast<sdbyte*>(const_cast<char*>("SELECT NAME FROM SYS.SYSOBJECTS"))),
            DSQL_ERROR);
  EXPECT_EQ(dpi_exec_direct(stmt, reinterpret_cast<sdbyte*>(const_cast<char*>(
                                      "SELECT NAME AS TABLE_TYPE FROM SYS.SYSOBJECTS WHERE NAME = 'T"))),
            DSQL_ERROR);
  EXPECT_EQ(cat.take_errors().size(), 2u);
}
