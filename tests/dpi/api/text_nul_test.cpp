// Texts given with a length that holds a NUL.  The calls hand such texts on
// to steps that end a text at its NUL (the narrow SQL calls, the copies of
// names and attribute values), which would cut it there: a DELETE or a
// query losing its WHERE, a name other than the one given.  Every such
// call refuses the text with -70047 before anything is sent and leaves
// what it would have set as it was.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dpi/conv/dpi_bfile_rec.h"
#include "dpi/stmt_fixture.h"

namespace {

std::string u16(const std::string& ascii) {
  std::string out;
  for (char ch : ascii) {
    out += ch;
    out += '\0';
  }
  return out;
}
sdbyte* wb(const std::string& s) {
  return reinterpret_cast<sdbyte*>(const_cast<char*>(s.data()));
}
udbyte* ub(const std::string& s) {
  return reinterpret_cast<udbyte*>(const_cast<char*>(s.data()));
}
template <typename T>
T len_of(const std::string& s) {
  return static_cast<T>(s.size());
}

// One call with a NUL inside a text's length, on a handle of a kind.
struct nul_call {
  const char* what;
  sdint2 kind;
  std::function<dhandle()> handle;
  std::function<DPIRETURN()> run;
};

struct TextNul : StmtFixture {
  dhcon fresh = nullptr;  // a connection not logged in, for the login-time attributes
  void TearDown() override {
    if (fresh != nullptr) dpi_free_con(fresh);
    StmtFixture::TearDown();
  }
};

TEST_F(TextNul, EveryCallRefusesATextANulWouldCut) {
  open();
  ASSERT_EQ(dpi_alloc_con(env, &fresh), DSQL_SUCCESS);
  dhdesc ipd = nullptr, ard = nullptr;
  ASSERT_EQ(dpi_get_stmt_attr(stmt, DSQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(dpi_get_stmt_attr(stmt, DSQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), DSQL_SUCCESS);
  dhbfile bf = nullptr;
  ASSERT_EQ(dpi_alloc_bfile(con, &bf), DSQL_SUCCESS);

  const std::string del = u16("DELETE FROM T") + std::string(2, '\0') + u16(" WHERE N = 2");
  const std::string sel = u16("SELECT N FROM T") + std::string(2, '\0') + u16(" WHERE N = 2");
  const std::string wname = u16("CUR") + std::string(2, '\0') + u16("X");
  const std::string name("CUR\0X", 5), tail("T\0", 2), mid("T\0X", 3);
  auto s = [&] { return static_cast<dhandle>(stmt); };
  auto f = [&] { return static_cast<dhandle>(fresh); };
  auto attr = [&](sdint4 a, const std::string& v) {
    return [&, a, v] { return dpi_set_con_attr(fresh, a, const_cast<char*>(v.data()), len_of<sdint4>(v)); };
  };
  const std::vector<nul_call> calls = {
      {"dpi_exec_directW", DSQL_HANDLE_STMT, s, [&] { return dpi_exec_directW(stmt, wb(del), len_of<sdint4>(del)); }},
      {"dpi_prepareW", DSQL_HANDLE_STMT, s, [&] { return dpi_prepareW(stmt, wb(sel), len_of<sdint4>(sel)); }},
      {"dpi_set_cursor_name", DSQL_HANDLE_STMT, s,
       [&] { return dpi_set_cursor_name(stmt, wb(name), len_of<sdint2>(name)); }},
      {"dpi_set_cursor_nameW", DSQL_HANDLE_STMT, s,
       [&] { return dpi_set_cursor_nameW(stmt, wb(wname), len_of<sdint2>(wname)); }},
      {"dpi_tables", DSQL_HANDLE_STMT, s,
       [&] { return dpi_tables(stmt, nullptr, 0, ub("SYSDBA"), DSQL_NTS, ub(mid), 3, nullptr, 0); }},
      {"dpi_columns, a NUL at the end", DSQL_HANDLE_STMT, s,
       [&] { return dpi_columns(stmt, nullptr, 0, nullptr, 0, ub(tail), 2, nullptr, 0); }},
      {"dpi_statistics", DSQL_HANDLE_STMT, s,
       [&] { return dpi_statistics(stmt, nullptr, 0, ub(mid), 3, ub("T"), DSQL_NTS, 0, 0); }},
      {"dpi_foreignkeys", DSQL_HANDLE_STMT, s,
       [&] { return dpi_foreignkeys(stmt, nullptr, 0, nullptr, 0, ub(mid), 3, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"dpi_procedurecolumns", DSQL_HANDLE_STMT, s,
       [&] { return dpi_procedurecolumns(stmt, nullptr, 0, nullptr, 0, ub("P"), DSQL_NTS, ub(mid), 3); }},
      {"dpi_set_desc_field, a name", DSQL_HANDLE_DESC, [&] { return static_cast<dhandle>(ipd); },
       [&] { return dpi_set_desc_field(ipd, 1, DSQL_DESC_NAME, wb(name), len_of<sdint4>(name)); }},
      {"dpi_set_desc_fieldW, a name", DSQL_HANDLE_DESC, [&] { return static_cast<dhandle>(ipd); },
       [&] { return dpi_set_desc_fieldW(ipd, 1, DSQL_DESC_NAME, wb(wname), len_of<sdint4>(wname)); }},
      {"dpi_set_desc_field, a date format", DSQL_HANDLE_DESC, [&] { return static_cast<dhandle>(ard); },
       [&] { return dpi_set_desc_field(ard, 1, DSQL_DESC_DATETIME_FORMAT, sb("YYYY\0-MM"), 8); }},
      {"dpi_bfile_constructW", DSQL_HANDLE_BFILE, [&] { return static_cast<dhandle>(bf); },
       [&] { return dpi_bfile_constructW(bf, ub(wname), len_of<sdint4>(wname), ub(u16("f")), 2); }},
      {"dpi_set_con_attr, APP_NAME", DSQL_HANDLE_DBC, f, attr(DSQL_ATTR_APP_NAME, std::string("app\0x", 5))},
      {"dpi_set_con_attr, CURRENT_SCHEMA", DSQL_HANDLE_DBC, f, attr(DSQL_ATTR_CURRENT_SCHEMA, std::string("S\0X", 3))},
      {"dpi_set_con_attr, SVC_CONF_DIR", DSQL_HANDLE_DBC, f, attr(DSQL_ATTR_SVC_CONF_DIR, std::string("/tmp\0/x", 7))},
      {"dpi_set_con_attrW, APP_NAME", DSQL_HANDLE_DBC, f,
       [&] { return dpi_set_con_attrW(fresh, DSQL_ATTR_APP_NAME, wb(wname), len_of<sdint4>(wname)); }},
  };
  char cur_before[64] = {}, app_before[256] = {};
  sdint2 n = 0;
  sdint4 tl = -1;
  ASSERT_EQ(dpi_get_con_attr(fresh, DSQL_ATTR_APP_NAME, app_before, sizeof app_before, &tl), DSQL_SUCCESS);
  ASSERT_EQ(dpi_get_cursor_name(stmt, sb(cur_before), sizeof cur_before, &n), DSQL_SUCCESS);
  for (const nul_call& c : calls) {
    const size_t m = mark();
    EXPECT_EQ(c.run(), DSQL_ERROR) << c.what;
    EXPECT_EQ(api_diag_codes(c.kind, c.handle()), std::vector<int>{DPI_ERR_INVALID_STR_LEN}) << c.what;
    EXPECT_EQ(cmds_since(m), std::vector<int>{}) << c.what;  // nothing went out
  }
  // Nothing was set: the cursor keeps its name, the descriptor record and
  // the connection their texts.
  char cur[64] = {};
  ASSERT_EQ(dpi_get_cursor_name(stmt, sb(cur), sizeof cur, &n), DSQL_SUCCESS);
  EXPECT_STREQ(cur, cur_before);
  char text[256] = {};
  ASSERT_EQ(dpi_get_desc_field(ipd, 1, DSQL_DESC_NAME, text, sizeof text, &tl), DSQL_SUCCESS);
  EXPECT_STREQ(text, "");
  ASSERT_EQ(dpi_get_con_attr(fresh, DSQL_ATTR_APP_NAME, text, sizeof text, &tl), DSQL_SUCCESS);
  EXPECT_STREQ(text, app_before);
  EXPECT_STREQ(static_cast<dpi_bfile*>(bf)->dir, "");
  // Texts that end where their length ends, or at their NUL (-3), pass.
  EXPECT_EQ(dpi_set_con_attr(fresh, DSQL_ATTR_APP_NAME, sb("app\0x"), 3), DSQL_SUCCESS);
  EXPECT_EQ(dpi_set_con_attr(fresh, DSQL_ATTR_APP_NAME, sb("app\0x"), DSQL_NTS), DSQL_SUCCESS);
  EXPECT_EQ(dpi_set_desc_fieldW(ipd, 1, DSQL_DESC_NAME, wb(wname), 6), DSQL_SUCCESS);
  ASSERT_EQ(dpi_get_desc_field(ipd, 1, DSQL_DESC_NAME, text, sizeof text, &tl), DSQL_SUCCESS);
  EXPECT_STREQ(text, "CUR");
  dpi_free_bfile(bf);
}

}  // namespace
