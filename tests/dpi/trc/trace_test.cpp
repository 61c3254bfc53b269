// The API call trace: DPI_TRACE values, the name tables, the ENTER and
// EXIT entries of traced calls against a formatter written here from the
// entry rule, and the message dumps.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "dpi/core_test_util.h"
#include "dpi/stmt_fixture.h"
#include "dpi/trc/dpi_trc.h"
#include "dpi/trc/dpi_trc_names.h"
#include "support/temp_dir.h"

namespace {

// The test's own formatter of one entry (without the time-and-ids prefix).
struct arg {
  // The two columns of one argument line. The value is the whole text after the type, so a suffix
  // in parentheses belongs to it: a C type is given as "3(DSQL_C_SLONG)" and an output after the
  // call as the address followed by "(4)".
  std::string type, value;
};
// Builds the expected text from the top down: the headline, the argument lines in the order given,
// then the extra lines. The return code appears just in the EXIT headline, so callers building an
// ENTER entry pass 0 for it and the value is ignored. The result ends with one newline, as do the
// pieces that entries() cuts from the file, so the two can be compared whole.
std::string entry(const std::string& name, bool exit, int rc, const std::vector<arg>& args,
                  const std::vector<std::string>& extra = {}) {
  std::string s = exit ? "EXIT " + name + " with return code (" + std::to_string(rc) + ")\n" : "ENTER " + name + "\n";
  // This lead of 19 blanks and three tabs is the common one. with_blanks() searches for exactly
  // this text to derive the 18-blank form, so a change here has to be made there too.
  for (const auto& a : args) s += std::string(19, ' ') + "\t\t\t" + a.type + "\t" + a.value + "\n";
  // Extra lines are copied as they stand, because their lead is not uniform: the exec_id line has
  // 19 blanks and no tab, the parameter counts have 19 blanks and three tabs. The caller writes
  // the lead itself.
  for (const auto& e : extra) s += e + "\n";
  return s;
}
// What "%p" prints is left to the C library, for a null pointer above all. Expected texts
// therefore go through the same conversion and do not spell out a null address. 32 bytes are ample
// for a 64-bit address, which needs 19 in the usual form: "0x", 16 digits and the NUL.
std::string ptr(const void* p) {
  char b[32];
  std::snprintf(b, sizeof b, "%p", p);
  return b;
}

// Traces into a file of a scratch directory while alive.
struct tracing {
  // Has to stay declared before path, since members are initialised in the order of declaration
  // and path is built from dir.path.
  TempDir dir{"qztrace"};
  std::string path = dir.path + "/trace.log";
  // The trace setting is global to the process, so two of these objects alive at once would not
  // trace into two files: the later one would take over, and the first destructor would switch
  // tracing off for both.
  tracing() { dpi_trace_init(path.c_str()); }
  // The destructor body runs before the members are destroyed, so tracing is off by the time dir
  // ends. It also keeps the clean-up calls that tests make after the scope, such as dpi_free_stmt,
  // out of the file, and stops the setting from reaching the next test.
  ~tracing() { dpi_trace_init("0"); }
  // The entries in order, each checked for its prefix and with it removed.
  std::vector<std::string> entries() const {
    // Reads the whole file anew, so a second call would return the earlier entries again along
    // with the later ones. The tests fetch the entries inside the scope of the object, while the
    // file is still there.
    const std::string all = read_file(path);
    // Date, time with three digits of milliseconds, two bracketed numbers and a tab. These change
    // from run to run, so they are checked for their shape and then dropped. The pattern is static
    // because building a regex is costly and this runs once per traced scope, in some tests once
    // per row.
    static const std::regex prefix(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\[\d+\]\[\d+\]\t)");
    std::vector<std::string> out;
    size_t at = 0;
    while (at < all.size()) {
      // A blank line ends an entry. With "AB\n\nCD\n\n" the first search gives 2, end becomes 3
      // and the piece is "AB\n", with its own newline kept; at then moves to 4, past the second
      // newline. The next piece is "CD\n", and at becomes 8, the size, which ends the loop.
      size_t end = all.find("\n\n", at);
      // A last entry without a blank line after it runs to the end of the file. Then at becomes
      // one more than the size, which still ends the loop.
      if (end == std::string::npos) end = all.size();
      else end += 1;
      std::string e = all.substr(at, end - at);
      std::smatch m;
      // EXPECT and not ASSERT: the fatal form returns without a value, which does not compile in a
      // function returning a vector. After a failure the piece is kept whole by the next
      // statement, so the number and order of the entries stay right for the caller.
      EXPECT_TRUE(std::regex_search(e, m, prefix)) << e;
      out.push_back(m.empty() ? e : e.substr(static_cast<size_t>(m.length(0))));
      at = end + 1;
    }
    return out;
  }
};

}  // namespace

// DPI_TRACE: "0" off, "1" the working directory's dpi_trace.log (either
// in any case), another text the path; empty or absent changes nothing;
// a path over 256 characters leaves tracing off.
TEST(Trace, TheSettingChoosesTheFile) {
  // The longest path that is accepted; long_path below is one character longer. The table keeps a
  // bare pointer to this text, so the string has to outlive the rows.
  static const std::string a256(256, 'a');
  const struct {
    // The setting in force before the value under test is applied; an empty text means that
    // tracing is off at that point. Rows with "/x" here tell "changes nothing" apart from
    // "switches off": after "" or NULL the path "/x" must still be there, after "0" it must be
    // gone.
    const char* before;
    const char* value;
    std::string want;
  } rows[] = {
      {"", "0", ""},
      {"/x", "0", ""},
      {"", "1", "./dpi_trace.log"},
      {"", "/tmp/t.log", "/tmp/t.log"},
      {"/x", "", "/x"},
      {"/x", nullptr, "/x"},
      {"", a256.c_str(), a256},
  };
  for (const auto& r : rows) {
    // Switches tracing off first, so that a row does not inherit the path left by the row before
    // it. Without this, the rows that expect no change would depend on their place in the table.
    dpi_trace_init("0");
    if (r.before[0] != '\0') dpi_trace_init(r.before);
    dpi_trace_init(r.value);
    // The guard is for the row with a null value, because streaming a null char pointer into the
    // failure message is undefined.
    EXPECT_EQ(std::string(dpi_trc_dir), r.want) << (r.value != nullptr ? r.value : "(null)");
  }
  // The last row left the 256-character path in force, so the empty setting expected below shows
  // that a path too long clears the old one. That differs from an empty or absent value, which
  // keeps it.
  const std::string long_path(257, 'b');
  dpi_trace_init(long_path.c_str());
  EXPECT_EQ(dpi_trc_dir[0], '\0');
  dpi_trace_init("0");
}

// One lookup function per table, tried with codes that have a name and, for many tables, one that
// has none. The fallback text depends on the table: UNKNOWN for handle types, commands and
// parameter types, UKNOWN for bulk, fetch and lock codes, NOT IMP for attributes, fields and data
// types. Texts are compared letter by letter, so the spellings in the rows are part of what
// callers of the tables see.
TEST(Trace, NameTables) {
  using fn = const char* (*)(i32);
  const struct {
    // Used just to label a failure, since a function pointer says nothing in a message.
    const char* table;
    fn f;
    // Passed at full width, which matters for two rows. 13457 has a name in the connection table
    // but 13457 + 65536 must give NOT IMP, so that table may not cut the code to 16 bits. The C
    // type table must give a name for 65536 + 1, which in 16 bits is 1.
    i32 code;
    const char* want;
  } rows[] = {
      {"hndl", dpi_trc_get_hndl_type, 3, "DSQL_HANDLE_STMT"},
      {"hndl", dpi_trc_get_hndl_type, 6, "UNKNOWN"},
      {"type", dpi_trc_get_type, 1, "DSQL_ROLLBACK"},
      {"identifier", dpi_trc_get_identifiertype_type, 2, "DSQL_ROWVER"},
      {"cmd", dpi_trc_get_cmd, 200, "CMD_STARTUP"},
      {"cmd", dpi_trc_get_cmd, 11, "CMD_CANCLE"},
      {"cmd", dpi_trc_get_cmd, 10, "UNKNOWN"},
      {"env", dpi_trc_get_env_attr, 12353, "DSQL_ATTR_FNUM2CHAR_MODE"},
      {"env", dpi_trc_get_env_attr, 12354, "NOT IMP"},
      {"con", dpi_trc_get_con_attr, 102, "DSQL_ATTR_AUTOCOMMIT"},
      {"con", dpi_trc_get_con_attr, 12431, "NOT IMP"},
      {"con", dpi_trc_get_con_attr, 12348, "NOT IMP"},
      {"con", dpi_trc_get_con_attr, 0, "NOT IMP"},
      {"con", dpi_trc_get_con_attr, 12433, "DSQL_ATTR_DEC_WITH_ZERO"},
      {"con", dpi_trc_get_con_attr, 13457, "DSQL_ATTR_CATALOG_PRIV_MODE"},
      {"con", dpi_trc_get_con_attr, 13457 + 65536, "NOT IMP"},
      {"stmt", dpi_trc_get_stmt_attr, 0, "DSQL_ATTR_QUERY_TIMEOUT"},
      {"stmt", dpi_trc_get_stmt_attr, 87654, "NOT IMP"},
      {"objdesc", dpi_trc_get_obj_desc_attr_id, 7, "DSQL_ATTR_OBJ_SCHAME"},
      {"obj", dpi_trc_get_obj_attr_id, 2, "NOT IMP"},
      {"diag", dpi_trc_get_diag_id, 104, "DSQL_DIAG_ROW_NUMBER"},
      {"desc", dpi_trc_get_desc_field_id, 30001, "DSQL_DESC_OBJ_DESCRIPTOR2"},
      {"desc", dpi_trc_get_desc_field_id, 3, "NOT IMP"},
      {"param", dpi_trc_get_param_type, 16, "DSQL_PARAM_OUTPUT_STREAM"},
      {"param", dpi_trc_get_param_type, 3, "UNKNOWN"},
      {"ctype", dpi_trc_get_c_type, 1003, "DSQL_C_CHAR"},
      {"ctype", dpi_trc_get_c_type, 65536 + 1, "DSQL_C_SSHORT"},
      {"ctype", dpi_trc_get_c_type, 35, "NOT IMP"},
      {"dtype", dpi_trc_get_d_type, 119, "DSQL_RSET"},
      {"dtype", dpi_trc_get_d_type, 4, "NOT IMP"},
      {"colattr", dpi_trc_get_col_attr_id, 3, "DSQL_COLUMN_LENGTH"},
      {"colattr", dpi_trc_get_col_attr_id, 1011, "DSQL_DESC_NAME"},
      {"colattr", dpi_trc_get_col_attr_id, 30001, "DSQL_DESC_OBJ_DESCRIPTOR2"},
      {"colattr", dpi_trc_get_col_attr_id, 7, "NOT IMP"},
      {"bulk", dpi_trc_get_bulk_op, 3, "UKNOWN"},
      {"fetch", dpi_trc_get_fetch_type, 7, "DSQL_FETCH_BY_BOOKMARK"},
      {"fetch", dpi_trc_get_fetch_type, 9, "UKNOWN"},
      {"setpos", dpi_trc_get_setpos_op, 4, "DSQL_ADD"},
      {"lock", dpi_trc_get_setpos_locktype, 3, "UKNOWN"},
  };
  for (const auto& r : rows) EXPECT_STREQ(r.f(r.code), r.want) << r.table << " " << r.code;
}

// Adds nothing to its base. TEST_F takes the suite name from a class, so this gives the trace
// tests a suite of their own while they keep the server peer and the connection that the base sets
// up.
struct TraceCalls : CoreFixture {};

// Traced calls: ENTER before and EXIT after, arguments by the rule; the
// login shows the server text but never the user or password; a NULL
// statement handle gives -2 and execution id -1; a NULL text is "NULL".
TEST_F(TraceCalls, EntriesFollowTheRule) {
  // The peer is started before tracing begins, and the scope below holds five traced calls. With
  // an ENTER and an EXIT for each, call i (from 0) owns got[2 * i] and got[2 * i + 1], which is
  // how the indexes 0 to 9 further down are chosen.
  auto& p = start_peer();
  const std::string server = addr(p);
  dhstmt stmt = nullptr;
  std::vector<std::string> got;
  {
    tracing t;
    ASSERT_EQ(login(server), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    // This attribute takes a number carried in the pointer argument, not the address of a number.
    // The trace has no way to tell, so it prints the value as an address, and the expected text
    // below casts 5 to a pointer in the same way.
    dpointer v = reinterpret_cast<dpointer>(static_cast<intptr_t>(5));
    dpi_set_stmt_attr(stmt, DSQL_ATTR_QUERY_TIMEOUT, v, 0);
    EXPECT_EQ(dpi_exec(nullptr), DSQL_INVALID_HANDLE);
    // A null text on a valid statement fails with -1, in contrast to the null handle above, which
    // gives -2. The two calls together show that the EXIT headline carries the code of its own
    // call.
    dpi_prepare(stmt, nullptr);
    got = t.entries();
  }
  dpi_free_stmt(stmt);
  // Built after the statement was freed. That is fine for the comparison, because the handle's
  // value is printed and the handle is not used.
  const std::string s = ptr(con), st = ptr(stmt);
  // Fatal, because the checks below index up to got[9] and would read past the end of a shorter
  // list.
  ASSERT_GE(got.size(), 10u);
  // The server text's pointer is the caller's; compare around it.
  EXPECT_EQ(got[0].substr(0, 16), "ENTER dpi_login\n");
  // Address first, then the text in parentheses, checked in two steps. The address is that of a
  // buffer inside the login helper, which this test cannot know, so just its "0x" start is looked
  // for.
  EXPECT_NE(got[0].find("\tsdbyte*\t0x"), std::string::npos);
  EXPECT_NE(got[0].find("(" + server + ")\n"), std::string::npos);
  EXPECT_EQ(got[0].find("SYSDBA"), std::string::npos);
  EXPECT_EQ(got[0].find("Sysdba_pw_1"), std::string::npos);
  // Two masked lines directly after one another, the user and then the password. Neither shows an
  // address or a length, and because the search text spans both lines, anything printed between
  // them would make it fail.
  EXPECT_NE(got[0].find(std::string(19, ' ') + "\t\t\tsdbyte*\t****\n" + std::string(19, ' ') + "\t\t\tsdbyte*\t****\n"),
            std::string::npos);
  // A position of 0 means that the entry starts with this headline. The argument lines are left
  // out of the comparison because they hold the helper's own address again.
  EXPECT_EQ(got[1].find("EXIT dpi_login with return code (0)\n"), 0u);
  EXPECT_EQ(got[1].find("Sysdba_pw_1"), std::string::npos);
  EXPECT_EQ(got[2], entry("dpi_alloc_stmt", false, 0, {{"dhcon", s}, {"dhstmt*", ptr(&stmt)}}));
  // The rule for outputs: on ENTER the pointer stands alone, since there is nothing to show yet;
  // on EXIT the value found there follows in parentheses. Here that value is the new statement
  // handle, the same text that later calls print as their first argument.
  EXPECT_EQ(got[3], entry("dpi_alloc_stmt", true, 0, {{"dhcon", s}, {"dhstmt*", ptr(&stmt) + "(" + st + ")"}}));
  // One list serves both entries, because the call has no output and its EXIT repeats the
  // arguments unchanged. The attribute code is printed as number and name,
  // "0(DSQL_ATTR_QUERY_TIMEOUT)".
  const std::vector<arg> attr = {{"dhstmt", st}, {"sdint4", "0(DSQL_ATTR_QUERY_TIMEOUT)"}, {"dpointer", ptr(reinterpret_cast<void*>(5))},
                                 {"sdint4", "0"}};
  EXPECT_EQ(got[4], entry("dpi_set_stmt_attr", false, 0, attr));
  EXPECT_EQ(got[5], entry("dpi_set_stmt_attr", true, 0, attr));
  EXPECT_EQ(got[6], entry("dpi_exec", false, 0, {{"dhstmt", ptr(nullptr)}}));
  // After the arguments comes a line with the execution id, which the ENTER entry does not have.
  // With no statement to ask, the id is -1, and the call's own code of -2 is in the headline.
  EXPECT_EQ(got[7], entry("dpi_exec", true, -2, {{"dhstmt", ptr(nullptr)}}, {std::string(19, ' ') + "exec_id\t-1"}));
  // A text argument prints its address and then its content. For a null text the content is the
  // word NULL, so the line holds both the null address and "(NULL)".
  EXPECT_EQ(got[8], entry("dpi_prepare", false, 0, {{"dhstmt", st}, {"sdbyte*", ptr(nullptr) + "(NULL)"}}));
  EXPECT_EQ(got[9].find("EXIT dpi_prepare with return code (-1)\n"), 0u) << got[9];
}

// Later rows of the table: application and SQL type names in a bind,
// output values after the call, the u16 count of parameters.
TEST_F(TraceCalls, BindAndCountEntries) {
  auto& p = start_peer();
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  dhstmt stmt = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  std::vector<std::string> got;
  sdint4 v = 7;
  slength ind = 4;
  // All 16 bits set, to show the signedness: as udint2 the value prints as 65535, as a signed type
  // it would be -1. The call is made on a NULL handle, and the expected EXIT entry relies on the
  // variable keeping this value.
  udint2 count = 0xFFFF;
  {
    // Opened after the login and the allocation, so that the file holds the two calls under test
    // and nothing else. The size check below asks for exactly four entries.
    tracing t;
    dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 4, &ind);
    dpi_number_params(nullptr, &count);
    got = t.entries();
  }
  dpi_free_stmt(stmt);
  const std::string st = ptr(stmt);
  // Both entries of the bind from one list. They differ in the headline and in the last line,
  // where EXIT adds the current value of ind, 4, behind its address. The data pointer stays a bare
  // address in both, as its content is not shown.
  auto bind = [&](bool exit) {
    return entry("dpi_bind_param", exit, 0,
                 {{"dhstmt", st},
                  {"udint2", "1"},
                  {"sdint2", "1(DSQL_PARAM_INPUT)"},
                  {"sdint2", "3(DSQL_C_SLONG)"},
                  {"sdint2", "7(DSQL_INT)"},
                  {"ulength", "10"},
                  {"sdint2", "0"},
                  {"dpointer", ptr(&v)},
                  {"slength", "4"},
                  {"slength*", ptr(&ind) + (exit ? "(4)" : "")}});
  };
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], bind(false));
  EXPECT_EQ(got[1], bind(true));
  EXPECT_EQ(got[3], entry("dpi_number_params", true, -2, {{"dhstmt", ptr(nullptr)}, {"udint2*", ptr(&count) + "(65535)"}}));
}

// The LOB, BFILE, object, descriptor, diagnostic and ROWID calls, the
// cursor close and the server probe: one row per function, run on live
// handles where the call writes outputs and on NULL
// handles elsewhere.  Expected entries come from the rule: outputs show
// their value after the call, udint8 and udint4 unsigned, the few
// functions with two tabs and 18 blanks, the BFILE names as bare texts.
TEST_F(TraceCalls, LobObjectDescriptorDiagnosticAndRowidEntries) {
  auto& p = start_peer();
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  dhstmt stmt = nullptr;
  dhdesc desc = nullptr;
  dhloblctr lob = nullptr, lob2 = nullptr;
  dhbfile bf = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_desc(con, &desc), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_lob_locator(stmt, &lob), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_lob_locator(stmt, &lob2), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_bfile(con, &bf), DSQL_SUCCESS);
  ASSERT_EQ(dpi_prepare(stmt, nullptr), DSQL_ERROR);  // one diagnostic record to read
  // Taken before the table runs, through a separate helper, to have something to compare the
  // traced dpi_get_diag_rec call with. The check for an empty list guards the use of element 0
  // further down.
  const std::vector<int> stmt_codes = api_diag_codes(DSQL_HANDLE_STMT, stmt);
  ASSERT_FALSE(stmt_codes.empty());

  // Lead of argument line i: blanks then tabs.
  enum lead { L19_3, L19_2, L18_2, L19_2_THEN_18_2 };
  // Gives the lead by layout and argument position. For L19_2_THEN_18_2, argument 0 gets 19 blanks
  // and two tabs, and arguments 1 and up get 18 blanks and two tabs. The other three layouts
  // ignore the position.
  auto lead_of = [](lead l, size_t i) {
    if (l == L19_3) return std::string(19, ' ') + "\t\t\t";
    if (l == L19_2 || (l == L19_2_THEN_18_2 && i == 0)) return std::string(19, ' ') + "\t\t";
    return std::string(18, ' ') + "\t\t";
  };
  // The counterpart of entry() for this table: same headline and columns, but the lead is asked
  // for line by line, because in one layout it changes after the first argument. There are no
  // extra lines in this table.
  auto format = [&](const std::string& name, bool x, int rc, const std::vector<arg>& args, lead l) {
    std::string e = x ? "EXIT " + name + " with return code (" + std::to_string(rc) + ")\n" : "ENTER " + name + "\n";
    for (size_t i = 0; i < args.size(); ++i) e += lead_of(l, i) + args[i].type + "\t" + args[i].value + "\n";
    return e;
  };
  // An output pointer: its address, and after the call the value there.
  auto out = [](bool x, const void* q, long long v) { return ptr(q) + (x ? "(" + std::to_string(v) + ")" : ""); };
  // The same for outputs that are handles, whose value is printed as an address and not as a
  // number.
  auto outp = [](bool x, const void* q, const void* v) { return ptr(q) + (x ? "(" + ptr(v) + ")" : ""); };
  const std::string NIL = ptr(nullptr);
  // The API takes writable unsigned bytes, so literals need both casts. A literal may go just to
  // an argument that the call reads; for the buffers it writes, the rows pass real arrays.
  auto ub = [](const char* t) { return reinterpret_cast<udbyte*>(const_cast<char*>(t)); };
  // The largest 64-bit value prints as 18446744073709551615; treated as signed it would print as
  // -1. BIG4 does the same job for 32 bits: 4000000000 would come out as -294967296 if it were
  // signed.
  const unsigned long long U64MAX = ~0ULL;
  const udint4 BIG4 = 4000000000u;

  // The expected EXIT entries are built after the whole table has run, and they read these
  // variables at that moment. An output variable must therefore belong to a single row: if two
  // rows shared one, the earlier row would be compared with the later row's value. The odd
  // starting values differ from one another, so when a call on a NULL handle leaves its output
  // alone, the trace still shows whose variable it read.
  slength l_len = -7, l_rd = -8, l_rd3 = -9, l_bf = -10, od_len = -11, oa_len = -12, ov_len = -13, dg_len = -14;
  sdint8 l_len2 = -15;
  ulength l_wr = 99, l_tr = 98;
  udint8 l_tr2 = 97;
  sdint4 eq = 7, dcode = 0, dnum = -1;
  sdint2 cnt = -1;  // the count is a 16-bit field
  sdint4 f_len = -5;
  udint4 dir_len = 1, file_len = 2;
  char buf[64] = {}, dir[32] = {}, file[32] = {}, name[32] = {}, msg[128] = {};
  const char data[] = "abc";
  char schema[] = "SYSDBA";
  // An invented handle value that serves as a recognisable starting content. Its address goes to
  // dpi_desc_obj and its value is printed, but it is not handed to a call as a handle.
  dhobjdesc od = reinterpret_cast<dhobjdesc>(static_cast<intptr_t>(0x10));
  dhobj obj = nullptr;
  sdint4 v = 42, key = 3;
  slength octet = 4, ind = 0, r_len = -1;
  sdint2 n_len = -1, r_type = -1, r_sub = -1, r_prec = -1, r_scale = -1, r_null = -1, t_len = -1;

  // One call and what its two entries should say. The rows hold functions and not finished lists,
  // because the handles and outputs in the arguments get their values while the table runs.
  struct row {
    const char* name;
    std::function<DPIRETURN()> call;
    // Builds the argument list, with true for EXIT and false for ENTER. Rows whose functions have
    // no output leave the parameter unnamed and give the same list twice.
    std::function<std::vector<arg>(bool)> args;
    lead l = L19_3;
    // Filled in when the call is made and used for the EXIT headline. The code itself is not
    // judged here: a row on a NULL handle may fail, and the trace has to report that same code.
    DPIRETURN rc = 0;
  };
  const std::string C_BIN = "12(DSQL_C_BINARY)", C_SLONG = "3(DSQL_C_SLONG)";
  // The rows run from top to bottom, and several depend on earlier ones: the BFILE is constructed
  // before its name is read, the object is allocated before it is bound and freed after its last
  // use, and the descriptor count is set before it is read back. Keep the order when adding rows.
  std::vector<row> rows = {
      {"dpi_lob_get_length", [&] { return dpi_lob_get_length(lob, &l_len); },
       [&](bool x) {
         return std::vector<arg>{{"dhloblctr", ptr(lob)}, {"slength*", out(x, &l_len, l_len)}};
       }},
      {"dpi_lob_get_length2", [&] { return dpi_lob_get_length2(nullptr, &l_len2); },
       [&](bool x) {
         return std::vector<arg>{{"dhloblctr", NIL}, {"sdint8*", out(x, &l_len2, l_len2)}};
       }},
      {"dpi_lob_read", [&] { return dpi_lob_read(lob, 1, DSQL_C_BINARY, 10, buf, 16, &l_rd); },
       [&](bool x) {
         return std::vector<arg>{{"dhloblctr", ptr(lob)},
                                 {"ulength", "1"},
                                 {"sdint2", C_BIN},
                                 {"slength", "10"},
                                 {"dpointer", ptr(buf)},
                                 {"slength", "16"},
                                 {"slength*", out(x, &l_rd, l_rd)}};
       }},
      {"dpi_lob_read2", [&] { return dpi_lob_read2(nullptr, U64MAX, DSQL_C_NCHAR, -1, buf, 0, nullptr); },
       [&](bool x) {
         // A null output pointer still gets a value on EXIT: out() is told 0, so the line reads as
         // the null address followed by "(0)". The offset is unsigned and the length signed, hence
         // the large number beside -1.
         return std::vector<arg>{{"dhloblctr", NIL},
                                 {"udint8", "18446744073709551615"},
                                 {"sdint2", "0(DSQL_C_NCHAR)"},
                                 {"slength", "-1"},
                                 {"dpointer", ptr(buf)},
                                 {"slength", "0"},
                                 {"slength*", out(x, nullptr, 0)}};
       }},
      {"dpi_lob_read3", [&] { return dpi_lob_read3(nullptr, 3, 35, 0, nullptr, 0, &l_rd3, nullptr); },
       [&](bool x) {
         // Code 35 has no name as a C type, so the number is followed by "(NOT IMP)". The row also
         // puts a real output next to a null one, to show that the trace handles the two
         // separately.
         return std::vector<arg>{{"dhloblctr", NIL},
                                 {"udint8", "3"},
                                 {"sdint2", "35(NOT IMP)"},
                                 {"slength", "0"},
                                 {"dpointer", NIL},
                                 {"slength", "0"},
                                 {"slength*", out(x, &l_rd3, l_rd3)},
                                 {"slength*", out(x, nullptr, 0)}};
       }},
      {"dpi_lob_write", [&] { return dpi_lob_write(lob, 1, DSQL_C_BINARY, const_cast<char*>(data), 3, &l_wr); },
       [&](bool x) {
         // out() takes a signed value, so the unsigned outputs need a cast. That does no harm to
         // the text, as the values expected here are small.
         return std::vector<arg>{{"dhloblctr", ptr(lob)}, {"ulength", "1"},
                                 {"sdint2", C_BIN},       {"dpointer", ptr(data)},
                                 {"ulength", "3"},        {"ulength*", out(x, &l_wr, static_cast<long long>(l_wr))}};
       }},
      {"dpi_lob_write2", [&] { return dpi_lob_write2(nullptr, U64MAX, DSQL_C_BINARY, nullptr, 0, nullptr); },
       [&](bool x) {
         return std::vector<arg>{{"dhloblctr", NIL}, {"udint8", "18446744073709551615"},
                                 {"sdint2", C_BIN},  {"dpointer", NIL},
                                 {"ulength", "0"},   {"ulength*", out(x, nullptr, 0)}};
       }},
      {"dpi_lob_truncate", [&] { return dpi_lob_truncate(lob, 0, &l_tr); },
       [&](bool x) {
         return std::vector<arg>{
             {"dhloblctr", ptr(lob)}, {"ulength", "0"}, {"ulength*", out(x, &l_tr, static_cast<long long>(l_tr))}};
       }},
      {"dpi_lob_truncate2", [&] { return dpi_lob_truncate2(nullptr, 5, &l_tr2); },
       [&](bool x) {
         return std::vector<arg>{
             {"dhloblctr", NIL}, {"udint8", "5"}, {"udint8*", out(x, &l_tr2, static_cast<long long>(l_tr2))}};
       }},
      {"dpi_lob_assign", [&] { return dpi_lob_assign(lob, lob2); },
       [&](bool) {
         // Two arguments with two tabs and not three, which is why this row names a layout. Both
         // handles are inputs, so EXIT looks like ENTER apart from the headline.
         return std::vector<arg>{{"dhloblctr", ptr(lob)}, {"dhloblctr", ptr(lob2)}};
       },
       L19_2},
      {"dpi_lob_is_equal", [&] { return dpi_lob_is_equal(lob, lob2, &eq); },
       [&](bool x) {
         return std::vector<arg>{{"dhloblctr", ptr(lob)}, {"dhloblctr", ptr(lob2)}, {"sdint4*", out(x, &eq, eq)}};
       },
       L19_2_THEN_18_2},
      {"dpi_bfile_construct", [&] { return dpi_bfile_construct(bf, ub("DIR1"), ub("a.txt")); },
       [&](bool) {
         // The names are printed as the bare text, with no address before it and no parentheses.
         // This is unlike the text arguments of other calls, which read as address and then
         // "(text)".
         return std::vector<arg>{{"dhbfile", ptr(bf)}, {"udbyte*", "DIR1"}, {"udbyte*", "a.txt"}};
       },
       L19_2_THEN_18_2},
      {"dpi_bfile_construct", [&] { return dpi_bfile_construct(nullptr, nullptr, ub("b")); },
       [&](bool) {
         // The null case of the bare form: the value is the word NULL alone. The other name is
         // still printed in full, so one null argument does not affect the next.
         return std::vector<arg>{{"dhbfile", NIL}, {"udbyte*", "NULL"}, {"udbyte*", "b"}};
       },
       L19_2_THEN_18_2},
      {"dpi_bfile_get_name",
       [&] { return dpi_bfile_get_name(bf, ub(dir), sizeof dir, &dir_len, ub(file), sizeof file, &file_len); },
       [&](bool x) {
         // Here the names are outputs, and a name buffer shows its address even on EXIT; just the
         // two lengths get their values. The 32s are the sizes of the two arrays.
         return std::vector<arg>{{"dhbfile", ptr(bf)},
                                 {"udbyte*", ptr(dir)},
                                 {"udint4", "32"},
                                 {"udint4*", out(x, &dir_len, dir_len)},
                                 {"udbyte*", ptr(file)},
                                 {"udint4", "32"},
                                 {"udint4*", out(x, &file_len, file_len)}};
       },
       L18_2},
      {"dpi_bfile_get_name", [&] { return dpi_bfile_get_name(nullptr, nullptr, BIG4, nullptr, nullptr, 0, nullptr); },
       [&](bool x) {
         return std::vector<arg>{
             {"dhbfile", NIL}, {"udbyte*", NIL}, {"udint4", "4000000000"},       {"udint4*", out(x, nullptr, 0)},
             {"udbyte*", NIL}, {"udint4", "0"},  {"udint4*", out(x, nullptr, 0)}};
       },
       L18_2},
      {"dpi_bfile_read", [&] { return dpi_bfile_read(nullptr, U64MAX, DSQL_C_BINARY, 0, buf, 16, &l_bf); },
       [&](bool x) {
         return std::vector<arg>{{"dhbfile", NIL},
                                 {"udint8", "18446744073709551615"},
                                 {"sdint2", C_BIN},
                                 {"slength", "0"},
                                 {"dpointer", ptr(buf)},
                                 {"slength", "16"},
                                 {"slength*", out(x, &l_bf, l_bf)}};
       }},
      {"dpi_desc_obj", [&] { return dpi_desc_obj(nullptr, sb(schema), nullptr, &od); },
       [&](bool x) {
         // The two texts follow the usual form, address and content, with "(NULL)" for the missing
         // one. The last line prints whatever od holds after the call, as an address.
         return std::vector<arg>{{"dhcon", NIL},
                                 {"sdbyte*", ptr(schema) + "(SYSDBA)"},
                                 {"sdbyte*", NIL + "(NULL)"},
                                 {"dhobjdesc*", outp(x, &od, od)}};
       }},
      {"dpi_free_obj_desc", [&] { return dpi_free_obj_desc(nullptr); },
       [&](bool) {
         return std::vector<arg>{{"dhobjdesc", NIL}};
       }},
      {"dpi_alloc_obj", [&] { return dpi_alloc_obj(con, &obj); },
       [&](bool x) {
         // This row sets obj. The later rows capture it by reference and read it when they run, so
         // they see the handle allocated here and not the null it starts with.
         return std::vector<arg>{{"dhcon", ptr(con)}, {"dhobj*", outp(x, &obj, obj)}};
       }},
      {"dpi_bind_obj_desc", [&] { return dpi_bind_obj_desc(obj, nullptr); },
       [&](bool) {
         return std::vector<arg>{{"dhobj", ptr(obj)}, {"dhobjdesc", NIL}};
       }},
      {"dpi_unbind_obj_desc", [&] { return dpi_unbind_obj_desc(obj); },
       [&](bool) {
         return std::vector<arg>{{"dhobj", ptr(obj)}};
       }},
      {"dpi_get_obj_desc_attr",
       [&] { return dpi_get_obj_desc_attr(nullptr, BIG4, DSQL_ATTR_OBJ_SCHAME, buf, 16, &od_len); },
       [&](bool x) {
         // The type column belongs to the function's own signature. A length is udint4 here but
         // slength in the LOB calls, so rows should not be copied from one family to another
         // without checking the types.
         return std::vector<arg>{
             {"dhobjdesc", NIL},     {"udint4", "4000000000"}, {"udint2", "7(DSQL_ATTR_OBJ_SCHAME)"},
             {"dpointer", ptr(buf)}, {"udint4", "16"},         {"slength*", out(x, &od_len, od_len)}};
       }},
      {"dpi_get_obj_attr", [&] { return dpi_get_obj_attr(obj, 0, 2, buf, 4, &oa_len); },
       [&](bool x) {
         return std::vector<arg>{{"dhobj", ptr(obj)},    {"udint4", "0"}, {"udint2", "2(NOT IMP)"},
                                 {"dpointer", ptr(buf)}, {"udint4", "4"}, {"slength*", out(x, &oa_len, oa_len)}};
       }},
      {"dpi_set_indtab_node", [&] { return dpi_set_indtab_node(obj, DSQL_C_SLONG, &key, 4, 35, &v, -1); },
       [&](bool) {
         // C types are printed as udint2 by the object calls and as sdint2 by the LOB calls, but
         // the names behind the numbers come out alike. The key and value pointers are inputs and
         // show no content.
         return std::vector<arg>{{"dhobj", ptr(obj)}, {"udint2", C_SLONG},       {"dpointer", ptr(&key)},
                                 {"slength", "4"},    {"udint2", "35(NOT IMP)"}, {"dpointer", ptr(&v)},
                                 {"slength", "-1"}};
       }},
      {"dpi_set_obj_val", [&] { return dpi_set_obj_val(obj, 1, DSQL_C_SLONG, &v, 4); },
       [&](bool) {
         return std::vector<arg>{
             {"dhobj", ptr(obj)}, {"udint4", "1"}, {"udint2", C_SLONG}, {"dpointer", ptr(&v)}, {"slength", "4"}};
       }},
      {"dpi_get_obj_val", [&] { return dpi_get_obj_val(obj, 1, DSQL_C_SLONG, buf, 4, &ov_len); },
       [&](bool x) {
         return std::vector<arg>{{"dhobj", ptr(obj)},    {"udint4", "1"}, {"udint2", C_SLONG},
                                 {"dpointer", ptr(buf)}, {"udint4", "4"}, {"slength*", out(x, &ov_len, ov_len)}};
       }},
      {"dpi_free_obj", [&] { return dpi_free_obj(obj); },
       [&](bool) {
         return std::vector<arg>{{"dhobj", ptr(obj)}};
       }},
      {"dpi_set_desc_rec", [&] { return dpi_set_desc_rec(desc, 1, DSQL_C_SLONG, 0, 4, 10, 0, &v, &octet, &ind); },
       [&](bool) {
         // Kept for later calls, not written by this one: pointers only.
         return std::vector<arg>{{"dhdesc", ptr(desc)},  {"udint2", "1"},       {"sdint2", "3"},
                                 {"sdint2", "0"},        {"slength", "4"},      {"sdint2", "10"},
                                 {"sdint2", "0"},        {"dpointer", ptr(&v)}, {"slength*", ptr(&octet)},
                                 {"slength*", ptr(&ind)}};
       }},
      {"dpi_get_desc_rec",
       [&] {
         return dpi_get_desc_rec(desc, 1, sb(name), sizeof name, &n_len, &r_type, &r_sub, &r_len, &r_prec, &r_scale,
                                 &r_null);
       },
       [&](bool x) {
         // Seven outputs in one call, each with a variable of its own. The name buffer is not
         // among them: it shows its address in both entries, while the length of the name is
         // reported through n_len.
         return std::vector<arg>{{"dhdesc", ptr(desc)},
                                 {"udint2", "1"},
                                 {"sdbyte*", ptr(name)},
                                 {"sdint2", "32"},
                                 {"sdint2*", out(x, &n_len, n_len)},
                                 {"sdint2*", out(x, &r_type, r_type)},
                                 {"sdint2*", out(x, &r_sub, r_sub)},
                                 {"slength*", out(x, &r_len, r_len)},
                                 {"sdint2*", out(x, &r_prec, r_prec)},
                                 {"sdint2*", out(x, &r_scale, r_scale)},
                                 {"sdint2*", out(x, &r_null, r_null)}};
       }},
      {"dpi_set_desc_field",
       [&] {
         // The count is passed as a number in the pointer argument, so the trace prints it as the
         // address 0x2. The next row reads the field back into cnt, and the check after the run
         // expects 2 there.
         return dpi_set_desc_field(desc, 0, DSQL_DESC_COUNT, reinterpret_cast<dpointer>(static_cast<intptr_t>(2)), 0);
       },
       [&](bool) {
         return std::vector<arg>{{"dhdesc", ptr(desc)},
                                 {"udint2", "0"},
                                 {"sdint2", "1001(DSQL_DESC_COUNT)"},
                                 {"dpointer", ptr(reinterpret_cast<void*>(2))},
                                 {"sdint4", "0"}};
       }},
      {"dpi_get_desc_field", [&] { return dpi_get_desc_field(desc, 0, DSQL_DESC_COUNT, &cnt, 2, &f_len); },
       [&](bool x) {
         return std::vector<arg>{{"dhdesc", ptr(desc)},   {"udint2", "0"}, {"sdint2", "1001(DSQL_DESC_COUNT)"},
                                 {"dpointer", ptr(&cnt)}, {"sdint4", "2"}, {"sdint4*", out(x, &f_len, f_len)}};
       }},
      {"dpi_get_desc_field", [&] { return dpi_get_desc_field(nullptr, 1, 3, nullptr, 0, nullptr); },
       [&](bool x) {
         return std::vector<arg>{{"dhdesc", NIL},   {"udint2", "1"}, {"sdint2", "3(NOT IMP)"},
                                 {"dpointer", NIL}, {"sdint4", "0"}, {"sdint4*", out(x, nullptr, 0)}};
       }},
      {"dpi_copy_desc", [&] { return dpi_copy_desc(desc, nullptr); },
       [&](bool) {
         return std::vector<arg>{{"dhdesc", ptr(desc)}, {"dhdesc", NIL}};
       }},
      {"dpi_get_diag_rec",
       [&] { return dpi_get_diag_rec(DSQL_HANDLE_STMT, stmt, 1, &dcode, sb(msg), sizeof msg, &t_len); },
       [&](bool x) {
         // Reads the record left by the failed dpi_prepare before tracing began. It works because
         // the rows before this one do not pass stmt to a call; a new row that does should go
         // further down, as the cursor and server rows do.
         return std::vector<arg>{{"sdint2", "3(DSQL_HANDLE_STMT)"},  {"dhandle", ptr(stmt)}, {"sdint2", "1"},
                                 {"sdint4*", out(x, &dcode, dcode)}, {"sdbyte*", ptr(msg)},  {"sdint2", "128"},
                                 {"sdint2*", out(x, &t_len, t_len)}};
       }},
      {"dpi_get_diag_field",
       [&] { return dpi_get_diag_field(DSQL_HANDLE_STMT, stmt, 0, DSQL_DIAG_NUMBER, &dnum, 4, &dg_len); },
       [&](bool x) {
         return std::vector<arg>{{"sdint2", "3(DSQL_HANDLE_STMT)"},    {"dhandle", ptr(stmt)},   {"sdint2", "0"},
                                 {"sdint2", "1(DSQL_DIAG_NUMBER)"},    {"dpointer", ptr(&dnum)}, {"slength", "4"},
                                 {"slength*", out(x, &dg_len, dg_len)}};
       }},
      {"dpi_get_diag_field", [&] { return dpi_get_diag_field(9, nullptr, 0, 200, nullptr, 0, nullptr); },
       [&](bool x) {
         // Two unknown codes in one call, with two fallback texts: a handle type of 9 gives
         // UNKNOWN, a diagnostic field of 200 gives NOT IMP.
         return std::vector<arg>{{"sdint2", "9(UNKNOWN)"},        {"dhandle", NIL},  {"sdint2", "0"},
                                 {"sdint2", "200(NOT IMP)"},      {"dpointer", NIL}, {"slength", "0"},
                                 {"slength*", out(x, nullptr, 0)}};
       }},
  };
  // The cursor, the ROWID texts (the connection prints as "dhcont"; a
  // ROWID text has a length and no terminator) and the server probe.
  char rowid[12] = {}, rtext[32] = {};
  // Filled to the last byte with no NUL, and longer than the length passed with it. The call gives
  // a length of 18, so the entry must show 18 letters; a trace that printed up to a terminator
  // would show 24 or run on past the array.
  char unterminated[24];
  std::memset(unterminated, 'A', sizeof unterminated);
  udint4 b_len = 0, t_out = 0, c_out = 0;
  char host[] = "127.0.0.1";
  const udint2 port = static_cast<udint2>(p.port());
  // Added behind the first batch, so these calls come last. That matters for dpi_close_cursor, the
  // one row here that takes stmt, since the diagnostic rows above need the statement as the failed
  // dpi_prepare left it.
  rows.insert(
      rows.end(),
      {
          {"dpi_close_cursor", [&] { return dpi_close_cursor(stmt); },
           [&](bool) {
             return std::vector<arg>{{"dhstmt", ptr(stmt)}};
           }},
          {"dpi_server_is_alive", [&] { return static_cast<DPIRETURN>(dpi_server_is_alive(sb(host), port)); },
           [&](bool) {
             return std::vector<arg>{{"sdbyte*", ptr(host) + "(127.0.0.1)"}, {"udint2", std::to_string(port)}};
           }},
          {"dpi_build_rowid", [&] { return dpi_build_rowid(con, 1, -1, U64MAX >> 40, rowid, sizeof rowid, &b_len); },
           [&](bool x) {
             // Shifting the 64-bit maximum right by 40 leaves 24 set bits, which is 16777215. The
             // row identifier is binary, so its buffer shows an address and no content; the length
             // written through b_len is shown on EXIT.
             return std::vector<arg>{{"dhcont", ptr(con)},
                                     {"sdint4", "1"},
                                     {"sdint8", "-1"},
                                     {"udint8", "16777215"},
                                     {"dpointer", ptr(rowid)},
                                     {"udint4", "12"},
                                     {"udint4*", out(x, &b_len, b_len)}};
           }},
          {"dpi_rowid_to_char", [&] { return dpi_rowid_to_char(con, rowid, 12, sb(rtext), BIG4, &t_out); },
           [&](bool x) {
             // The text buffer is an output and shows its address alone, in line with the missing
             // terminator. Its size is passed as 4000000000 to show that the udint4 is printed
             // unsigned.
             return std::vector<arg>{{"dhcont", ptr(con)},     {"dpointer", ptr(rowid)},
                                     {"udint4", "12"},         {"sdbyte*", ptr(rtext)},
                                     {"udint4", "4000000000"}, {"udint4*", out(x, &t_out, t_out)}};
           }},
          {"dpi_char_to_rowid", [&] { return dpi_char_to_rowid(con, sb(unterminated), 18, nullptr, 0, &c_out); },
           [&](bool x) {
             // With a null target and a size of 0 the call still reports the length of the binary
             // form: c_out starts at 0 and is expected to be 12 after the run.
             return std::vector<arg>{
                 {"dhcont", ptr(con)}, {"sdbyte*", ptr(unterminated) + "(" + std::string(18, 'A') + ")"},
                 {"udint4", "18"},     {"dpointer", NIL},
                 {"udint4", "0"},      {"udint4*", out(x, &c_out, c_out)}};
           }},
          {"dpi_char_to_rowid", [&] { return dpi_char_to_rowid(nullptr, nullptr, 18, nullptr, 0, nullptr); },
           [&](bool x) {
             return std::vector<arg>{{"dhcont", NIL},  {"sdbyte*", NIL + "(NULL)"},
                                     {"udint4", "18"}, {"dpointer", NIL},
                                     {"udint4", "0"},  {"udint4*", out(x, nullptr, 0)}};
           }},
      });
  std::vector<std::string> got;
  {
    tracing t;
    // The loop variable is not const because the code is stored back into the row. Nothing is
    // checked between the calls, so the file holds the rows' entries in table order with no other
    // traced call among them.
    for (auto& r : rows) r.rc = r.call();
    got = t.entries();
  }
  // The live calls did their work (so the outputs shown are real ones).
  EXPECT_EQ(cnt, 2);
  // dcode started at 0 and dnum, eq and the others at values of their own, so these checks show
  // that the calls wrote through the pointers. Without them, an EXIT entry that merely repeated
  // the starting value would pass unnoticed.
  EXPECT_EQ(dcode, stmt_codes[0]);
  EXPECT_EQ(std::string(dir), "DIR1");
  EXPECT_EQ(eq, 0);
  EXPECT_EQ(b_len, 12u);
  EXPECT_EQ(t_out, 18u);
  EXPECT_EQ(c_out, 12u);
  // Released in the reverse order of allocation and before the comparisons, so a fatal failure
  // below cannot skip it. The handles' values are still printed afterwards, which needs no live
  // object.
  dpi_free_bfile(bf);
  dpi_free_lob_locator(lob2);
  dpi_free_lob_locator(lob);
  dpi_free_desc(desc);
  dpi_free_stmt(stmt);
  // Fatal, since the loop indexes by row. It also catches a traced call made from inside another,
  // which would add entries and shift the pairs after it.
  ASSERT_EQ(got.size(), 2 * rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    // The row number is part of the message because some functions appear twice and the name alone
    // would not tell which row failed.
    EXPECT_EQ(got[2 * i], format(r.name, false, 0, r.args(false), r.l)) << r.name << " row " << i;
    EXPECT_EQ(got[2 * i + 1], format(r.name, true, r.rc, r.args(true), r.l)) << r.name << " row " << i;
  }
}

// The message dumps append to dpi_msg_trc.log in the working directory.
TEST(Trace, MessageDumps) {
  TempDir dir("qzmsgtrc");
  char cwd[4096];
  // The dump is written under a relative name, so the test has to move into the scratch directory.
  // The old directory is saved first to be able to return, as the working directory is shared by
  // the whole process.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  // The zero in the middle shows that the dump goes by the length given and does not stop at a
  // NUL.
  const udbyte msg[] = {'a', 0, 'b'};
  dpi_trc_smsg(7, msg, 3);
  // The receive side logs an outcome and no bytes: -1 is reported as Failed, 0 as Succeeded. The
  // different connection numbers keep the lines apart in the expected text.
  dpi_trc_rmsg(7, -1);
  dpi_trc_rmsg(8, 0);
  // A null buffer with length 0 still leaves a line, with nothing between the colon's blank and
  // the line end.
  dpi_trc_smsg(9, nullptr, 0);
  const std::string got = read_file(dir.path + "/dpi_msg_trc.log");
  // Goes back before the comparison and before dir ends, so that the process is not left standing
  // in a directory whose life is over.
  ASSERT_EQ(chdir(cwd), 0);
  // The length is given because the literal holds a NUL, at which the plain constructor would
  // stop. It is 30 characters up to and including the blank after "bytes:", 3 message bytes and 2
  // for the line end, 35 in total. Sent messages end with "\r\n", received ones with "\n" alone.
  EXPECT_EQ(got, std::string("Connection 7 sending 3 bytes: a\0b\r\n", 35) +
                     "Connection 7 recving : Failed.\nConnection 8 recving : Succeeded.\n"
                     "Connection 9 sending 0 bytes: \r\n");
}

namespace {

// An entry whose argument lines have n blanks before their three tabs.
std::string with_blanks(std::string e, size_t n) {
  // The leading newline ties the match to the start of a line, so the headline is left alone and
  // blanks inside a value cannot match. For n = 18 a lead of 23 characters, newline included,
  // becomes one of 22.
  const std::string from = "\n" + std::string(19, ' ') + "\t\t\t", to = "\n" + std::string(n, ' ') + "\t\t\t";
  // The search goes on behind the text just put in. For n = 19 both texts are equal, and searching
  // again from the same place would find the same match for ever.
  for (size_t at = e.find(from); at != std::string::npos; at = e.find(from, at + to.size())) e.replace(at, from.size(), to);
  return e;
}

// Bytes without a closing NUL, on the heap so that a read past them is seen.
std::vector<udbyte> unterminated(const std::string& s) { return std::vector<udbyte>(s.begin(), s.end()); }

// As with TraceCalls, an empty class that names the suite; the base brings the open connection and
// the statement handle used below.
struct TraceStmt : StmtFixture {};

}  // namespace

// The rows of cursor close, bulk and set-pos (with the lock type), the
// catalog and ROWID calls, the catalog executions, the parameter counts
// and the variants that print their base name, each against the rule.
// Counted texts print only their length's bytes (buffers without a NUL
// are not read past it); dpi_login2 indents by 18 blanks and hides the
// user and password like dpi_login.
TEST_F(TraceStmt, LaterRowsFollowTheRule) {
  open();
  const std::string server = addr(*peer);
  // One parameter is read and one is returned, so the counts traced later must be 2 in total, 1
  // input and 1 output. The statement has to be prepared before the table runs, and outside a
  // traced scope, so that its entries do not mix with those of a row.
  ASSERT_EQ(dpi_prepare(stmt, sb("update t set a = :1 returning b into :2")), DSQL_SUCCESS) << text();
  const std::string st = ptr(stmt), cn = ptr(con);
  // Each is longer than some length passed with it, to show the cut: CATXYZ with length 3 prints
  // as CAT and with 6 in full, TABLEAB with 5 as TABLE. The one with 18 letters is used at its
  // full length.
  std::vector<udbyte> cat = unterminated("CATXYZ"), type = unterminated("TABLEAB"), rid = unterminated(std::string(18, 'A'));
  udbyte schema[] = "SCH", table[] = "T1";
  // 77 is not a length the ROWID call would give, so the 12 expected at the end shows that len was
  // written.
  udint4 total = 0, in = 0, out = 0, len = 77;
  sdint4 v = 5;
  slength ind = 4, ind2 = 9;
  u8 bin[12];
  dpi_login_opt opt{};
  // Puts a recognisable secret into the options, so the check at the end of the loop has something
  // to find. The trace should print the address of the structure and none of its fields.
  std::snprintf(opt.ssl_pwd, sizeof opt.ssl_pwd, "%s", "ssl_secret_1");
  const std::string n19(19, ' ');
  const std::string sql = "select 1";
  // Unlike the table in the LOB test, the lists here are finished texts built before the calls
  // run. Values behind an output address, such as "(12)" for len, are therefore fixed expectations
  // and not read back from the variable.
  struct row {
    std::string name;
    std::function<int()> call;
    std::vector<arg> enter, exit;  // exit empty: as enter
    // Lines that follow the arguments in the EXIT entry; the ENTER entry is built without them.
    std::vector<std::string> extra;
    // The number of blanks before the three tabs. It is 19 for the rows below except dpi_login2,
    // which has 18.
    size_t blanks;
  };
  // Counted texts show their rules here: a length of -3, DSQL_NTS, prints up to the terminator,
  // another negative length such as -5 prints "()", and a null text prints "(NULL)" whatever its
  // length. Order matters for the two parameter count rows: the second runs on a NULL handle and
  // expects input_param 1, which is what the first left in the variable, while its null pointers
  // print as 0.
  const std::vector<row> rows = {
      {"dpi_close_cursor", [&] { return dpi_close_cursor(stmt); }, {{"dhstmt", st}}, {}, {}, 19},
      {"dpi_bulk_operation", [&] { return dpi_bulk_operation(stmt, 3); }, {{"dhstmt", st}, {"udint2", "3(UKNOWN)"}}, {}, {}, 19},
      {"dpi_bulk_operation",
       [&] { return dpi_bulk_operation(stmt, DSQL_UPDATE_BY_BOOKMARK); },
       {{"dhstmt", st}, {"udint2", "5(DSQL_UPDATE_BY_BOOKMARK)"}}, {}, {}, 19},
      {"dpi_set_pos",
       [&] { return dpi_set_pos(stmt, 3, DSQL_DELETE, DSQL_LOCK_EXCLUSIVE); },
       {{"dhstmt", st}, {"ulength", "3"}, {"udint2", "3(DSQL_DELETE)"}, {"udint2", "1(DSQL_LOCK_EXCLUSIVE)"}}, {}, {}, 19},
      {"dpi_set_pos",
       [&] { return dpi_set_pos(stmt, 0, 7, 3); },
       {{"dhstmt", st}, {"ulength", "0"}, {"udint2", "7(UKNOWN)"}, {"udint2", "3(UKNOWN)"}}, {}, {}, 19},
      {"dpi_tables",
       [&] { return dpi_tables(stmt, cat.data(), 3, nullptr, DSQL_NTS, table, DSQL_NTS, type.data(), 5); },
       {{"dhstmt", st}, {"udbyte*", ptr(cat.data()) + "(CAT)"}, {"sdint2", "3"}, {"udbyte*", ptr(nullptr) + "(NULL)"},
        {"sdint2", "-3"}, {"udbyte*", ptr(table) + "(T1)"}, {"sdint2", "-3"}, {"udbyte*", ptr(type.data()) + "(TABLE)"},
        {"sdint2", "5"}}, {}, {}, 19},
      {"dpi_specialcolumns",
       [&] { return dpi_specialcolumns(stmt, 2, cat.data(), -5, schema, 2, table, DSQL_NTS, 1, 0); },
       {{"dhstmt", st}, {"udint2", "2(DSQL_ROWVER)"}, {"udbyte*", ptr(cat.data()) + "()"}, {"sdint2", "-5"},
        {"udbyte*", ptr(schema) + "(SC)"}, {"sdint2", "2"}, {"udbyte*", ptr(table) + "(T1)"}, {"sdint2", "-3"},
        {"udint2", "1"}, {"udint2", "0"}}, {}, {}, 19},
      {"dpi_foreignkeys",
       [&] { return dpi_foreignkeys(nullptr, nullptr, 0, schema, 1, table, 2, cat.data(), 6, nullptr, 0, table, 1); },
       {{"dhstmt", ptr(nullptr)}, {"udbyte*", ptr(nullptr) + "(NULL)"}, {"sdint2", "0"}, {"udbyte*", ptr(schema) + "(S)"},
        {"sdint2", "1"}, {"udbyte*", ptr(table) + "(T1)"}, {"sdint2", "2"}, {"udbyte*", ptr(cat.data()) + "(CATXYZ)"},
        {"sdint2", "6"}, {"udbyte*", ptr(nullptr) + "(NULL)"}, {"sdint2", "0"}, {"udbyte*", ptr(table) + "(T)"},
        {"sdint2", "1"}}, {}, {}, 19},
      {"dpi_get_param_nums_opt_ex",
       [&] { return dpi_get_param_nums_opt_ex(stmt, &total, &in, &out); },
       {{"dhstmt", st}, {"udint4*", ptr(&total)}, {"udint4*", ptr(&in)}, {"udint4*", ptr(&out)}}, {},
       {n19 + "\t\t\ttotal_param\t2", n19 + "\t\t\tinput_param\t1", n19 + "\t\t\toutput_param\t1"}, 19},
      {"dpi_get_param_nums_opt_ex",
       [&] { return dpi_get_param_nums_opt_ex(nullptr, nullptr, &in, nullptr); },
       {{"dhstmt", ptr(nullptr)}, {"udint4*", ptr(nullptr)}, {"udint4*", ptr(&in)}, {"udint4*", ptr(nullptr)}}, {},
       {n19 + "\t\t\ttotal_param\t0", n19 + "\t\t\tinput_param\t1", n19 + "\t\t\toutput_param\t0"}, 19},
      {"dpi_login",
       [&] { return dpi_login2(con, sb(server.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1"), &opt); },
       {{"dhcon", cn}, {"sdbyte*", ptr(server.c_str()) + "(" + server + ")"}, {"sdbyte*", "****"}, {"sdbyte*", "****"},
        {"dpointer", ptr(&opt)}}, {}, {}, 18},
      {"dpi_bind_param",
       [&] { return dpi_bind_param2(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 4, &ind, &ind2); },
       {{"dhstmt", st}, {"udint2", "1"}, {"sdint2", "1(DSQL_PARAM_INPUT)"}, {"sdint2", "3(DSQL_C_SLONG)"},
        {"sdint2", "7(DSQL_INT)"}, {"ulength", "10"}, {"sdint2", "0"}, {"dpointer", ptr(&v)}, {"slength", "4"},
        {"slength*", ptr(&ind)}, {"slength*", ptr(&ind2)}},
       {{"dhstmt", st}, {"udint2", "1"}, {"sdint2", "1(DSQL_PARAM_INPUT)"}, {"sdint2", "3(DSQL_C_SLONG)"},
        {"sdint2", "7(DSQL_INT)"}, {"ulength", "10"}, {"sdint2", "0"}, {"dpointer", ptr(&v)}, {"slength", "4"},
        {"slength*", ptr(&ind) + "(4)"}, {"slength*", ptr(&ind2) + "(9)"}}, {}, 19},
      {"dpi_bind_col",
       [&] { return dpi_bind_col2(stmt, 2, DSQL_C_SLONG, &v, 4, &ind, nullptr); },
       {{"dhstmt", st}, {"udint2", "2"}, {"sdint2", "3(DSQL_C_SLONG)"}, {"dpointer", ptr(&v)}, {"slength", "4"},
        {"slength*", ptr(&ind)}, {"slength*", ptr(nullptr)}},
       {{"dhstmt", st}, {"udint2", "2"}, {"sdint2", "3(DSQL_C_SLONG)"}, {"dpointer", ptr(&v)}, {"slength", "4"},
        {"slength*", ptr(&ind) + "(4)"}, {"slength*", ptr(nullptr) + "(0)"}}, {}, 19},
      {"dpi_get_data",
       [&] { return dpi_get_data2(nullptr, 1, 1003, &v, 4, &ind, &ind2); },
       {{"dhstmt", ptr(nullptr)}, {"udint2", "1"}, {"sdint2", "1003(DSQL_C_CHAR)"}, {"dpointer", ptr(&v)}, {"slength", "4"},
        {"slength*", ptr(&ind)}, {"slength*", ptr(&ind2)}},
       {{"dhstmt", ptr(nullptr)}, {"udint2", "1"}, {"sdint2", "1003(DSQL_C_CHAR)"}, {"dpointer", ptr(&v)}, {"slength", "4"},
        {"slength*", ptr(&ind) + "(4)"}, {"slength*", ptr(&ind2) + "(9)"}}, {}, 19},
      {"dpi_build_rowid",
       [&] { return dpi_build_rowid(con, 1, -1, 281474976710655ull, bin, 12, &len); },
       {{"dhcont", cn}, {"sdint4", "1"}, {"sdint8", "-1"}, {"udint8", "281474976710655"}, {"dpointer", ptr(bin)},
        {"udint4", "12"}, {"udint4*", ptr(&len)}},
       {{"dhcont", cn}, {"sdint4", "1"}, {"sdint8", "-1"}, {"udint8", "281474976710655"}, {"dpointer", ptr(bin)},
        {"udint4", "12"}, {"udint4*", ptr(&len) + "(12)"}}, {}, 19},
      {"dpi_char_to_rowid",
       [&] { return dpi_char_to_rowid(con, reinterpret_cast<sdbyte*>(rid.data()), 18, bin, 12, nullptr); },
       {{"dhcont", cn}, {"sdbyte*", ptr(rid.data()) + "(" + std::string(18, 'A') + ")"}, {"udint4", "18"},
        {"dpointer", ptr(bin)}, {"udint4", "12"}, {"udint4*", ptr(nullptr)}},
       {{"dhcont", cn}, {"sdbyte*", ptr(rid.data()) + "(" + std::string(18, 'A') + ")"}, {"udint4", "18"},
        {"dpointer", ptr(bin)}, {"udint4", "12"}, {"udint4*", ptr(nullptr) + "(0)"}}, {}, 19},
      {"dpi_exec_direct2",
       [&] { return dpi_exec_direct_catalog(nullptr, sb(sql.c_str())); },
       {{"dhstmt", ptr(nullptr)}, {"sdbyte*", ptr(sql.c_str()) + "(select 1)"}}, {}, {}, 19},
      {"dpi_exec_direct_async",
       [&] { return dpi_exec_direct_catalog_async(nullptr, nullptr, 7); },
       {{"dhstmt", ptr(nullptr)}, {"sdbyte*", ptr(nullptr) + "(NULL)"}, {"udint2", "7"}}, {}, {}, 19},
      {"dpi_server_is_alive",
       [&] { return dpi_server_is_alive(sb(server.c_str()), 5236); },
       {{"sdbyte*", ptr(server.c_str()) + "(" + server + ")"}, {"udint2", "5236"}}, {}, {}, 19},
  };
  // A fresh trace file per row, so a failure in one row cannot shift the entries of the next. This
  // also allows the filter below to pick entries by name, without knowing how many inner calls
  // there were.
  for (const auto& r : rows) {
    std::vector<std::string> got;
    int rc = 0;
    {
      tracing t;
      rc = r.call();
      // Calls made inside (dpi_tables reads the server version through
      // dpi_get_con_attr) write entries of their own between the two.
      for (auto& e : t.entries())
        if (e.rfind("ENTER " + r.name + "\n", 0) == 0 || e.rfind("EXIT " + r.name + " ", 0) == 0) got.push_back(e);
    }
    // Exactly one ENTER and one EXIT under the traced name. The filter keeps file order, so the
    // first is the ENTER when the call behaved.
    ASSERT_EQ(got.size(), 2u) << r.name;
    EXPECT_EQ(got[0], with_blanks(entry(r.name, false, 0, r.enter), r.blanks));
    // An empty exit list stands for "same as enter". This cannot be mistaken for a call without
    // arguments, as the functions in this table each take at least one.
    EXPECT_EQ(got[1], with_blanks(entry(r.name, true, rc, r.exit.empty() ? r.enter : r.exit, r.extra), r.blanks));
    // Searches for the secrets directly and so does not depend on the expected lists being right.
    // A secret copied by mistake into a list would pass the comparison above but not this.
    EXPECT_EQ(got[1].find("Sysdba_pw_1"), std::string::npos);
    EXPECT_EQ(got[1].find("ssl_secret_1"), std::string::npos);
  }
  // Still 2 from the first count row, because the second passed a null pointer in this place.
  EXPECT_EQ(total, 2u);
  EXPECT_EQ(len, 12u);
}

// Every traced call, on NULL handles: one ENTER and one EXIT entry under
// its traced name, the EXIT with the call's own code.  The "...2"
// variants print their base name; the two catalog executions have names
// of their own.
TEST(Trace, EveryTracedCallWritesItsEntries) {
  // The headline is what matters in this test, so a row holds no argument lists. That keeps it
  // cheap to list each traced function; the forms of the arguments are covered by the tests above.
  struct row {
    const char* call_name;  // the function called
    const char* traced;     // the name its entries carry
    // Returns int, to which the codes of the different functions convert, so one type of row fits
    // them all.
    std::function<int()> call;
  };
  // Arguments are nulls, zeros or small numbers, enough to reach the trace without a server or a
  // live handle. A newly traced function needs a row here, and the total checked after the table
  // has to go up with it.
  const std::vector<row> rows = {
      {"dpi_set_stmt_attr", "dpi_set_stmt_attr", [] { return dpi_set_stmt_attr(nullptr, 0, nullptr, 0); }},
      {"dpi_set_con_attr", "dpi_set_con_attr", [] { return dpi_set_con_attr(nullptr, 0, nullptr, 0); }},
      {"dpi_set_env_attr", "dpi_set_env_attr", [] { return dpi_set_env_attr(nullptr, 0, nullptr, 0); }},
      {"dpi_get_env_attr", "dpi_get_env_attr", [] { return dpi_get_env_attr(nullptr, 0, nullptr, 0, nullptr); }},
      {"dpi_get_con_attr", "dpi_get_con_attr", [] { return dpi_get_con_attr(nullptr, 0, nullptr, 0, nullptr); }},
      {"dpi_get_stmt_attr", "dpi_get_stmt_attr", [] { return dpi_get_stmt_attr(nullptr, 0, nullptr, 0, nullptr); }},
      {"dpi_login", "dpi_login", [] { return dpi_login(nullptr, nullptr, nullptr, nullptr); }},
      {"dpi_login2", "dpi_login", [] { return dpi_login2(nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"dpi_commit", "dpi_commit", [] { return dpi_commit(nullptr); }},
      {"dpi_rollback", "dpi_rollback", [] { return dpi_rollback(nullptr); }},
      {"dpi_server_is_alive", "dpi_server_is_alive", [] { return dpi_server_is_alive(nullptr, 0); }},
      {"dpi_logout", "dpi_logout", [] { return dpi_logout(nullptr); }},
      {"dpi_copy_desc", "dpi_copy_desc", [] { return dpi_copy_desc(nullptr, nullptr); }},
      {"dpi_set_desc_rec", "dpi_set_desc_rec",
       [] { return dpi_set_desc_rec(nullptr, 1, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr); }},
      {"dpi_set_desc_field", "dpi_set_desc_field", [] { return dpi_set_desc_field(nullptr, 1, 0, nullptr, 0); }},
      {"dpi_get_desc_rec", "dpi_get_desc_rec",
       [] {
         return dpi_get_desc_rec(nullptr, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
       }},
      {"dpi_get_desc_field", "dpi_get_desc_field",
       [] { return dpi_get_desc_field(nullptr, 1, 0, nullptr, 0, nullptr); }},
      {"dpi_get_diag_rec", "dpi_get_diag_rec",
       [] { return dpi_get_diag_rec(DSQL_HANDLE_STMT, nullptr, 1, nullptr, nullptr, 0, nullptr); }},
      {"dpi_get_diag_field", "dpi_get_diag_field",
       [] { return dpi_get_diag_field(DSQL_HANDLE_STMT, nullptr, 1, 1, nullptr, 0, nullptr); }},
      {"dpi_alloc_env", "dpi_alloc_env", [] { return dpi_alloc_env(nullptr); }},
      {"dpi_alloc_con", "dpi_alloc_con", [] { return dpi_alloc_con(nullptr, nullptr); }},
      {"dpi_get_explain", "dpi_get_explain", [] { return dpi_get_explain(nullptr); }},
      {"dpi_alloc_lob_locator", "dpi_alloc_lob_locator", [] { return dpi_alloc_lob_locator(nullptr, nullptr); }},
      {"dpi_alloc_lob_locator2", "dpi_alloc_lob_locator", [] { return dpi_alloc_lob_locator2(nullptr, nullptr); }},
      {"dpi_alloc_bfile", "dpi_alloc_bfile", [] { return dpi_alloc_bfile(nullptr, nullptr); }},
      {"dpi_free_env", "dpi_free_env", [] { return dpi_free_env(nullptr); }},
      {"dpi_free_con", "dpi_free_con", [] { return dpi_free_con(nullptr); }},
      {"dpi_alloc_stmt", "dpi_alloc_stmt", [] { return dpi_alloc_stmt(nullptr, nullptr); }},
      {"dpi_free_stmt", "dpi_free_stmt", [] { return dpi_free_stmt(nullptr); }},
      {"dpi_alloc_desc", "dpi_alloc_desc", [] { return dpi_alloc_desc(nullptr, nullptr); }},
      {"dpi_alloc_handle", "dpi_alloc_handle", [] { return dpi_alloc_handle(99, nullptr, nullptr); }},
      {"dpi_free_desc", "dpi_free_desc", [] { return dpi_free_desc(nullptr); }},
      {"dpi_free_lob_locator", "dpi_free_lob_locator", [] { return dpi_free_lob_locator(nullptr); }},
      {"dpi_free_bfile", "dpi_free_bfile", [] { return dpi_free_bfile(nullptr); }},
      {"dpi_free_handle", "dpi_free_handle", [] { return dpi_free_handle(99, nullptr); }},
      {"dpi_end_tran", "dpi_end_tran", [] { return dpi_end_tran(DSQL_HANDLE_DBC, nullptr, 0); }},
      {"dpi_lob_get_length", "dpi_lob_get_length", [] { return dpi_lob_get_length(nullptr, nullptr); }},
      {"dpi_lob_get_length2", "dpi_lob_get_length2", [] { return dpi_lob_get_length2(nullptr, nullptr); }},
      {"dpi_lob_read", "dpi_lob_read", [] { return dpi_lob_read(nullptr, 1, 0, 0, nullptr, 0, nullptr); }},
      {"dpi_lob_read2", "dpi_lob_read2", [] { return dpi_lob_read2(nullptr, 1, 0, 0, nullptr, 0, nullptr); }},
      {"dpi_lob_read3", "dpi_lob_read3",
       [] { return dpi_lob_read3(nullptr, 1, 0, 0, nullptr, 0, nullptr, nullptr); }},
      {"dpi_lob_write", "dpi_lob_write", [] { return dpi_lob_write(nullptr, 1, 0, nullptr, 0, nullptr); }},
      {"dpi_lob_write2", "dpi_lob_write2", [] { return dpi_lob_write2(nullptr, 1, 0, nullptr, 0, nullptr); }},
      {"dpi_lob_truncate", "dpi_lob_truncate", [] { return dpi_lob_truncate(nullptr, 0, nullptr); }},
      {"dpi_lob_truncate2", "dpi_lob_truncate2", [] { return dpi_lob_truncate2(nullptr, 0, nullptr); }},
      {"dpi_lob_assign", "dpi_lob_assign", [] { return dpi_lob_assign(nullptr, nullptr); }},
      {"dpi_lob_is_equal", "dpi_lob_is_equal", [] { return dpi_lob_is_equal(nullptr, nullptr, nullptr); }},
      {"dpi_bfile_construct", "dpi_bfile_construct", [] { return dpi_bfile_construct(nullptr, nullptr, nullptr); }},
      {"dpi_bfile_get_name", "dpi_bfile_get_name",
       [] { return dpi_bfile_get_name(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr); }},
      {"dpi_bfile_read", "dpi_bfile_read", [] { return dpi_bfile_read(nullptr, 1, 0, 0, nullptr, 0, nullptr); }},
      {"dpi_unbind_columns", "dpi_unbind_columns", [] { return dpi_unbind_columns(nullptr); }},
      {"dpi_bind_col", "dpi_bind_col", [] { return dpi_bind_col(nullptr, 1, 0, nullptr, 0, nullptr); }},
      {"dpi_bind_col2", "dpi_bind_col", [] { return dpi_bind_col2(nullptr, 1, 0, nullptr, 0, nullptr, nullptr); }},
      {"dpi_bulk_operation", "dpi_bulk_operation", [] { return dpi_bulk_operation(nullptr, 4); }},
      {"dpi_close_cursor", "dpi_close_cursor", [] { return dpi_close_cursor(nullptr); }},
      {"dpi_col_attr", "dpi_col_attr", [] { return dpi_col_attr(nullptr, 1, 1, nullptr, 0, nullptr, nullptr); }},
      {"dpi_desc_column", "dpi_desc_column",
       [] { return dpi_desc_column(nullptr, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"dpi_fetch", "dpi_fetch", [] { return dpi_fetch(nullptr, nullptr); }},
      {"dpi_fetch_scroll", "dpi_fetch_scroll", [] { return dpi_fetch_scroll(nullptr, 1, 0, nullptr); }},
      {"dpi_get_data", "dpi_get_data", [] { return dpi_get_data(nullptr, 1, 0, nullptr, 0, nullptr); }},
      {"dpi_get_data2", "dpi_get_data", [] { return dpi_get_data2(nullptr, 1, 0, nullptr, 0, nullptr, nullptr); }},
      {"dpi_more_results", "dpi_more_results", [] { return dpi_more_results(nullptr); }},
      {"dpi_number_columns", "dpi_number_columns", [] { return dpi_number_columns(nullptr, nullptr); }},
      {"dpi_set_pos", "dpi_set_pos", [] { return dpi_set_pos(nullptr, 1, 0, 0); }},
      {"dpi_row_count", "dpi_row_count", [] { return dpi_row_count(nullptr, nullptr); }},
      {"dpi_build_rowid", "dpi_build_rowid", [] { return dpi_build_rowid(nullptr, 0, 0, 1, nullptr, 0, nullptr); }},
      {"dpi_rowid_to_char", "dpi_rowid_to_char",
       [] { return dpi_rowid_to_char(nullptr, nullptr, 0, nullptr, 0, nullptr); }},
      {"dpi_char_to_rowid", "dpi_char_to_rowid",
       [] { return dpi_char_to_rowid(nullptr, nullptr, 0, nullptr, 0, nullptr); }},
      {"dpi_unbind_params", "dpi_unbind_params", [] { return dpi_unbind_params(nullptr); }},
      {"dpi_bind_param", "dpi_bind_param",
       [] { return dpi_bind_param(nullptr, 1, 1, 0, 1, 0, 0, nullptr, 0, nullptr); }},
      {"dpi_bind_param2", "dpi_bind_param",
       [] { return dpi_bind_param2(nullptr, 1, 1, 0, 1, 0, 0, nullptr, 0, nullptr, nullptr); }},
      {"dpi_get_cursor_name", "dpi_get_cursor_name", [] { return dpi_get_cursor_name(nullptr, nullptr, 0, nullptr); }},
      {"dpi_number_params", "dpi_number_params", [] { return dpi_number_params(nullptr, nullptr); }},
      {"dpi_desc_param", "dpi_desc_param",
       [] { return dpi_desc_param(nullptr, 1, nullptr, nullptr, nullptr, nullptr); }},
      {"dpi_set_cursor_name", "dpi_set_cursor_name", [] { return dpi_set_cursor_name(nullptr, nullptr, 0); }},
      {"dpi_param_data", "dpi_param_data", [] { return dpi_param_data(nullptr, nullptr); }},
      {"dpi_put_data", "dpi_put_data", [] { return dpi_put_data(nullptr, nullptr, 0); }},
      {"dpi_prepare2", "dpi_prepare2", [] { return dpi_prepare2(nullptr, nullptr); }},
      {"dpi_prepare", "dpi_prepare", [] { return dpi_prepare(nullptr, nullptr); }},
      {"dpi_exec", "dpi_exec", [] { return dpi_exec(nullptr); }},
      {"dpi_cancel", "dpi_cancel", [] { return dpi_cancel(nullptr); }},
      {"dpi_exec_direct", "dpi_exec_direct", [] { return dpi_exec_direct(nullptr, nullptr); }},
      {"dpi_exec_direct_catalog", "dpi_exec_direct2", [] { return dpi_exec_direct_catalog(nullptr, nullptr); }},
      {"dpi_exec_direct_catalog2", "dpi_exec_direct_catalog2",
       [] { return dpi_exec_direct_catalog2(nullptr, nullptr); }},
      {"dpi_exec_direct_catalog_async", "dpi_exec_direct_async",
       [] { return dpi_exec_direct_catalog_async(nullptr, nullptr, 0); }},
      {"dpi_get_param_nums_opt_ex", "dpi_get_param_nums_opt_ex",
       [] { return dpi_get_param_nums_opt_ex(nullptr, nullptr, nullptr, nullptr); }},
      {"dpi_desc_obj", "dpi_desc_obj", [] { return dpi_desc_obj(nullptr, nullptr, nullptr, nullptr); }},
      {"dpi_desc_obj2", "dpi_desc_obj", [] { return dpi_desc_obj2(nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"dpi_free_obj_desc", "dpi_free_obj_desc", [] { return dpi_free_obj_desc(nullptr); }},
      {"dpi_alloc_obj", "dpi_alloc_obj", [] { return dpi_alloc_obj(nullptr, nullptr); }},
      {"dpi_free_obj", "dpi_free_obj", [] { return dpi_free_obj(nullptr); }},
      {"dpi_bind_obj_desc", "dpi_bind_obj_desc", [] { return dpi_bind_obj_desc(nullptr, nullptr); }},
      {"dpi_unbind_obj_desc", "dpi_unbind_obj_desc", [] { return dpi_unbind_obj_desc(nullptr); }},
      {"dpi_get_obj_desc_attr", "dpi_get_obj_desc_attr",
       [] { return dpi_get_obj_desc_attr(nullptr, 0, 1, nullptr, 0, nullptr); }},
      {"dpi_get_obj_attr", "dpi_get_obj_attr", [] { return dpi_get_obj_attr(nullptr, 0, 1, nullptr, 0, nullptr); }},
      {"dpi_set_indtab_node", "dpi_set_indtab_node",
       [] { return dpi_set_indtab_node(nullptr, 0, nullptr, 0, 0, nullptr, 0); }},
      {"dpi_set_obj_val", "dpi_set_obj_val", [] { return dpi_set_obj_val(nullptr, 1, 0, nullptr, 0); }},
      {"dpi_get_obj_val", "dpi_get_obj_val", [] { return dpi_get_obj_val(nullptr, 1, 0, nullptr, 0, nullptr); }},
      {"dpi_tables", "dpi_tables",
       [] { return dpi_tables(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"dpi_columns", "dpi_columns",
       [] { return dpi_columns(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"dpi_columns2", "dpi_columns2",
       [] { return dpi_columns2(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"dpi_statistics", "dpi_statistics",
       [] { return dpi_statistics(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0); }},
      {"dpi_specialcolumns", "dpi_specialcolumns",
       [] { return dpi_specialcolumns(nullptr, 1, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0); }},
      {"dpi_specialcolumns2", "dpi_specialcolumns2",
       [] { return dpi_specialcolumns2(nullptr, 1, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0); }},
      {"dpi_primarykeys", "dpi_primarykeys",
       [] { return dpi_primarykeys(nullptr, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"dpi_foreignkeys", "dpi_foreignkeys",
       [] {
         return dpi_foreignkeys(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"dpi_tableprivileges", "dpi_tableprivileges",
       [] { return dpi_tableprivileges(nullptr, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"dpi_columnprivileges", "dpi_columnprivileges",
       [] { return dpi_columnprivileges(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"dpi_procedures", "dpi_procedures",
       [] { return dpi_procedures(nullptr, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"dpi_procedurecolumns", "dpi_procedurecolumns",
       [] { return dpi_procedurecolumns(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"dpi_procedurecolumns2", "dpi_procedurecolumns2",
       [] { return dpi_procedurecolumns2(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
  };
  // The 105 traced functions and six variants, each called once.
  std::set<std::string> called;
  // A set drops duplicates, so a row pasted twice without changing its name would lower the total
  // and be noticed. It collects the called names and not the traced ones, because the six variants
  // share theirs with the base function: by traced name there would be 105.
  for (const auto& r : rows) called.insert(r.call_name);
  EXPECT_EQ(called.size(), 111u);
  for (const auto& r : rows) {
    std::vector<std::string> got;
    int rc = 0;
    {
      tracing t;
      rc = r.call();
      // A call that is not traced may leave no file at all. The list then stays empty, and the
      // size check below reports the function by name instead of a failure to read the file.
      if (std::ifstream(t.path).good()) got = t.entries();
    }
    ASSERT_EQ(got.size(), 2u) << r.call_name;
    // rfind with position 0 looks at the start alone, so a result of 0 means "begins with". The
    // newline right after the name keeps a longer name from passing: an entry headed dpi_login2
    // would not match dpi_login.
    EXPECT_EQ(got[0].rfind(std::string("ENTER ") + r.traced + "\n", 0), 0u) << got[0];
    // The code is the one the call just returned, so the entry must agree with what the caller
    // saw, whichever code the function gives for a NULL handle.
    EXPECT_EQ(got[1].rfind(std::string("EXIT ") + r.traced + " with return code (" + std::to_string(rc) + ")\n", 0), 0u)
        << got[1];
  }
}
