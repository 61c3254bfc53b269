// The creation control record: the control file through the tool's hooks
// (nodes, options, limits), the defaults validation completes in a real
// directory, and its refusals as one table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "qz/dbcfg.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/os.h"
#include "support/temp_dir.h"

namespace {

// The hook that returns the record takes no arguments, so the record has to be global. The fixture
// sets it up again before each test.
init_ctl_rec g_rec;
std::vector<std::string> g_options;

init_ctl_rec* tool_rec() { return &g_rec; }

// A small option handler like the tool's: record-level and node-level keys
// (the node is the last one created); "BAD" is refused.
i32 tool_option(qzenv*, const char* option) {
  // The option is logged before it is judged, so a refused one is in the list too.
  g_options.emplace_back(option);
  const std::string o(option);
  // The split is at the first equals sign: "DB_NAME=D" gives the key "DB_NAME" and the value "D",
  // and a later equals sign stays in the value.
  const size_t eq = o.find('=');
  const std::string k = o.substr(0, eq), v = o.substr(eq + 1);
  // An index of -1 means that no node exists yet; node-level keys are then passed over without an
  // error.
  init_ctl_node* n = g_rec.last_node >= 0 ? &g_rec.nodes[g_rec.last_node] : nullptr;
  if (k == "BAD") return -803;
  if (k == "DB_NAME") std::snprintf(g_rec.db_name, sizeof g_rec.db_name, "%s", v.c_str());
  if (k == "DCR_SEQNO") g_rec.dcr_seqno = static_cast<u16>(std::stoi(v));
  if (n != nullptr && k == "MAL_HOST") std::snprintf(n->mal_host, sizeof n->mal_host, "%s", v.c_str());
  if (n != nullptr && k == "PORT") n->port = static_cast<u32>(std::stoi(v));
  // Unknown keys are accepted, so the value-length cases can use a key "K" and get 0 when the
  // length is allowed.
  return 0;
}

// The bound is INIT_PATH_MAX + 1 whatever the target is, so dst must be a path field of at least
// that size. A longer text is cut.
void put(char* dst, const std::string& v) { std::snprintf(dst, INIT_PATH_MAX + 1, "%s", v.c_str()); }

class InitCtl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    // The whole hook table is saved before two entries are replaced, and TearDown puts it back, so
    // a test may also clear hooks itself.
    saved_ = global_cfg_hook;
    // The table keeps its entries under one function type; a caller has to cast back to the real
    // signature before the call.
    global_cfg_hook.dbinit_option = reinterpret_cast<cfg_hook_fn>(tool_option);
    global_cfg_hook.dbinit_ctl_rec = reinterpret_cast<cfg_hook_fn>(tool_rec);
    init_ctl_cfg_init(&g_rec);
    g_options.clear();
    page_ = ini_get_global_page_size();
    ini_set_global_page_size(8192);  // smallest data file: 32
    std::memcpy(postfix_, global_ini_info.log_file_postfix_name, sizeof postfix_);
    // The redo log names end in this postfix, so the expected "D01.log" depends on it. The size of
    // the saved copy fits, as that array is declared with the size of the field.
    std::snprintf(global_ini_info.log_file_postfix_name, sizeof postfix_, "log");
    // The array has no initialiser, and a successful call is expected to leave the text empty, so
    // it is emptied here.
    err_[0] = '\0';
    aq_enable_print();
  }
  void TearDown() override {
    global_cfg_hook = saved_;
    ini_set_global_page_size(page_);
    std::memcpy(global_ini_info.log_file_postfix_name, postfix_, sizeof postfix_);
  }
  // Writes the text to a control file in the scratch directory and reads it. The capture is ended
  // even when the caller does not ask for the output, because googletest allows one capture of a
  // stream at a time.
  i32 parse(const std::string& text, std::string* out = nullptr) {
    ::testing::internal::CaptureStdout();
    const i32 rc = init_ctl_cfg_parse(nullptr, &g_rec, dir_.put("init.ctl", text).c_str(), err_);
    const std::string o = ::testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = o;
    return rc;
  }
  // The counterpart of parse for standard error, where validation reports a wrong registry
  // setting.
  i32 validate(std::string* stderr_text = nullptr) {
    ::testing::internal::CaptureStderr();
    const i32 rc = init_ctl_cfg_validate(nullptr, &g_rec, err_);
    const std::string e = ::testing::internal::GetCapturedStderr();
    if (stderr_text != nullptr) *stderr_text = e;
    return rc;
  }
  TempDir dir_{"initctl"};
  cfg_hook saved_{};
  u32 page_ = 0;
  char postfix_[sizeof global_ini_info.log_file_postfix_name]{};
  char err_[INIT_ERR_TEXT_SIZE];
};

// Builds n sections with a port each; for 2 the text is "[N0]", "PORT = 5000", "[N1]", "PORT =
// 5001", one per line.
std::string sections(int n) {
  std::string t;
  for (int i = 0; i < n; ++i) t += "[N" + std::to_string(i) + "]\nPORT = " + std::to_string(5000 + i) + "\n";
  return t;
}

}  // namespace

TEST_F(InitCtl, ControlFileNodesAndOptions) {
  // DB_NAME stands before the first section and so belongs to the record. The other keys come
  // after "[node_a]" and reach that node because it is the last one created at that moment.
  ASSERT_EQ(parse("DB_NAME = D\n[node_a]\nPORT = 7000\nMAL_HOST = h1\n[Node_B]\n"), 0);
  EXPECT_EQ(g_rec.last_node, 1);
  EXPECT_STREQ(g_rec.db_name, "D");
  EXPECT_STREQ(g_rec.nodes[0].name, "NODE_A");
  EXPECT_EQ(g_rec.nodes[0].port, 7000u);
  EXPECT_STREQ(g_rec.nodes[0].mal_host, "h1");
  // The second section is empty, so these are the values a node has before any option reaches it.
  EXPECT_EQ(g_rec.nodes[1].port_marker, 255u);
  EXPECT_EQ(g_rec.nodes[1].port, 0u);
  // The handler gets the options in file order, with the blanks around the equals sign removed;
  // section lines do not pass through it.
  EXPECT_EQ(g_options, (std::vector<std::string>{"DB_NAME=D", "PORT=7000", "MAL_HOST=h1"}));
  // Names are stored in upper case and the search ignores case. The result points into the record
  // itself, not to a copy.
  EXPECT_EQ(init_ctl_node_find_by_name(&g_rec, "node_b"), &g_rec.nodes[1]);
  EXPECT_EQ(init_ctl_node_find_by_name(&g_rec, "NODE_C"), nullptr);
}

TEST_F(InitCtl, ControlFileRefusals) {
  // 128 letters is the longest section name accepted; the tests add one "x" to pass the limit.
  const std::string n128(128, 'n');
  // The rows sit on both sides of each limit: 8 nodes pass and the ninth is refused, a value of
  // 999 characters passes and one of 1000 is refused. "[A]" and "[a]" count as the same name.
  struct {
    std::string text;
    i32 rc;
    i16 last;       // last node index after the read
    const char* out;  // standard output
  } cases[] = {
      {"[A]\n[a]\n", EC_DUPLICATE_CONFIGURATION_NAME, 0, ""},
      {sections(8), 0, 7, ""},
      {sections(9), EC_INVALID_PARAMETER_VALUE_2206, 7, "EP count of QZX can not exceed 8 with current release.\n"},
      {"[" + n128 + "]\n", 0, 0, ""},
      {"[" + n128 + "x]\n", -803, -1, ""},  // the reader refuses the section line itself
      {"[A]\nBAD = 1\n[B]\n", -803, 0, ""},  // the handler's code stops the read
      {"[A]\nK = " + std::string(999, 'v') + "\n", 0, 0, ""},
      {"[A]\nK = " + std::string(1000, 'v') + "\n", EC_INVALID_PARAMETER_VALUE_2206, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // A refused read leaves the nodes made before the error, so each row needs a fresh record.
    init_ctl_cfg_init(&g_rec);
    g_options.clear();
    err_[0] = '\0';
    std::string out;
    ::testing::internal::CaptureStderr();
    // parse captures standard output itself; standard error is captured around it and dropped, as
    // the table says nothing about it.
    EXPECT_EQ(parse(c.text, &out), c.rc);
    (void)::testing::internal::GetCapturedStderr();
    // The index shows how far the read came: after the refused "BAD" it is 0, so section B was
    // never created.
    EXPECT_EQ(g_rec.last_node, c.last);
    EXPECT_EQ(out, c.out);
    EXPECT_STREQ(err_, c.rc == 0 ? "" : "invalid control file.\n");
  }
  // Called directly, the creation gives its own code for a name of 129 letters, an empty name and
  // null. In a file, the long name fails earlier with -803.
  EXPECT_EQ(init_ctl_node_create((n128 + "x").c_str()), EC_INVALID_CONFIGURATION_SECTION_NAME);
  EXPECT_EQ(init_ctl_node_create(""), EC_INVALID_CONFIGURATION_SECTION_NAME);
  EXPECT_EQ(init_ctl_node_create(nullptr), EC_INVALID_CONFIGURATION_SECTION_NAME);
  // Without the tool's hooks nothing is stored; a path over 256 is refused.
  global_cfg_hook.dbinit_option = nullptr;
  global_cfg_hook.dbinit_ctl_rec = nullptr;
  EXPECT_EQ(init_ctl_cfg_add_value(nullptr, "K", "V"), -803);
  EXPECT_EQ(init_ctl_node_create("A"), -803);
  // The slash and 256 letters make a path of 257 characters, one over the limit.
  EXPECT_EQ(init_ctl_cfg_parse(nullptr, &g_rec, ("/" + std::string(256, 'p')).c_str(), err_), EC_INVALID_PATH);
  EXPECT_STREQ(err_, "invalid control file.\n");
}

TEST(InitCtlText, HelpAndParentPaths) {
  struct {
    const char* text;
    // The whole text must be the word, in any case: a value behind it or one more letter makes it
    // an ordinary parameter.
    i32 help;
  } help[] = {{"HELP", 1}, {"help", 1}, {"HeLp", 1}, {"HELP=1", 0}, {"HELPX", 0}, {"", 0}};
  for (const auto& c : help) EXPECT_EQ(init_para_str_is_help(c.text), c.help) << c.text;
  struct {
    const char* path;
    const char* parent;
    // A path counts as below its parent when it is equal or goes on at a slash. "/d/HMAIN2" only
    // shares the leading letters and does not count, a parent may end in a slash, and nothing lies
    // below an empty parent.
    i32 below;
  } parents[] = {{"/d/HMAIN", "/d/HMAIN", 1},   {"/d/HMAIN/x", "/d/HMAIN", 1}, {"/d/HMAIN2", "/d/HMAIN", 0},
                 {"/d", "/d/HMAIN", 0},          {"/d/h/x", "/d/h/", 1},        {"/x", "", 0}};
  for (const auto& c : parents) EXPECT_EQ(init_path_is_parent(c.path, c.parent), c.below) << c.path;
}

TEST_F(InitCtl, DefaultsInTheWorkingDirectory) {
  char old_cwd[1024];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(dir_.path.c_str()), 0);
  char cwd[1024];
  // The directory is read back because getcwd resolves symbolic links, so its text can differ from
  // the path given to chdir.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(parse("[n0]\n[n1]\nMAL_HOST = h\nPORT = 0\n"), 0);
  std::snprintf(g_rec.db_name, sizeof g_rec.db_name, "D");
  // Two nodes are accepted only with a registry path, its number and a MAL host and port for each
  // node, so all of these are filled in before the defaults are checked. The number 0 is a valid
  // setting, distinct from one not given.
  put(g_rec.dcr_path, "+DCR/dcr");
  g_rec.dcr_seqno = 0;
  for (int i = 0; i < 2; ++i) {
    std::snprintf(g_rec.nodes[i].mal_host, sizeof g_rec.nodes[i].mal_host, "h%d", i);
    g_rec.nodes[i].mal_port = 6000u + static_cast<u32>(i);
  }
  const i32 rc = validate();
  // The old directory is restored before the result is asserted: a failed ASSERT leaves the test
  // at once, and later tests would then run in the scratch directory.
  ASSERT_EQ(chdir(old_cwd), 0);
  ASSERT_EQ(rc, 0) << err_;
  // No system path was given, so the working directory serves as one, with the database name
  // appended.
  const std::string db = std::string(cwd) + "/D";
  EXPECT_EQ(g_rec.sys_path, db);
  EXPECT_STREQ(g_rec.path_sep, "/");
  EXPECT_EQ(g_rec.system_path, db + "/SYSTEM.DBF");
  EXPECT_EQ(g_rec.roll_path, db + "/ROLL.DBF");
  EXPECT_EQ(g_rec.main_path, db + "/MAIN.DBF");
  EXPECT_EQ(g_rec.huge_path, db + "/HMAIN");
  EXPECT_EQ(g_rec.system_size, 32u);
  EXPECT_EQ(g_rec.roll_size, 128u);
  EXPECT_EQ(g_rec.main_size, 128u);
  EXPECT_EQ(g_rec.n_ctl, 1u);
  EXPECT_EQ(g_rec.ctl_path[0], db + "/qz.ctl");
  // The first digit is the node and the second the file, which keeps the logs of two nodes apart
  // in one directory: node 1 gets D11 and D12.
  const char* redo[2][2] = {{"/D01.log", "/D02.log"}, {"/D11.log", "/D12.log"}};
  for (int i = 0; i < 2; ++i) {
    const init_ctl_node& n = g_rec.nodes[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(n.n_redo, 2u);
    EXPECT_EQ(n.redo[0], db + redo[i][0]);
    EXPECT_EQ(n.redo[1], db + redo[i][1]);
    // Both nodes end with the same default port, the one without a PORT line and the one with PORT
    // = 0; the marker still tells them apart.
    EXPECT_EQ(n.port, 5236u);
    EXPECT_EQ(n.port_marker, i == 0 ? 0u : 255u);
    EXPECT_EQ(n.path, db);
    EXPECT_EQ(n.ini_path, db + "/qz.ini");
    EXPECT_EQ(n.temp_path, db);
    EXPECT_EQ(n.sqllog_path, db + "/sqllog.ini");
    EXPECT_EQ(n.bak_path, db + "/bak");
  }
  // Validation has created these directories; it does more than fill in names.
  EXPECT_EQ(os_dir_is_exist(db.c_str()), 1);
  EXPECT_EQ(os_dir_is_exist((db + "/bak").c_str()), 1);

  // A record with no node gets node 0, named by default.
  init_ctl_cfg_init(&g_rec);
  put(g_rec.sys_path, dir_.path);
  ASSERT_EQ(validate(), 0) << err_;
  EXPECT_EQ(g_rec.last_node, 0);
  EXPECT_STREQ(g_rec.nodes[0].name, "QZSERVER");
  // Without a name in the record the database is called VELDOR, and that name goes into the
  // directory and the redo log names.
  EXPECT_EQ(g_rec.sys_path, dir_.path + "/VELDOR");
  EXPECT_EQ(g_rec.nodes[0].redo[0], dir_.path + "/VELDOR/VELDOR01.log");
}

TEST_F(InitCtl, Refusals) {
  const std::string d = dir_.path;
  using setup_fn = void (*)(init_ctl_rec&, const std::string&);
  struct {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so the scratch directory is
    // passed as an argument.
    setup_fn setup;
    i32 rc;
    // Only the start is compared, because several messages go on with a path; an empty prefix
    // matches every text.
    std::string err;     // prefix of err_text
    const char* stderr_; // standard error
  } cases[] = {
      {"roll size below the minimum", [](init_ctl_rec& r, const std::string&) { r.roll_size = 31; }, -1,
       "invalid roll_size.\n", ""},
      {"roll size at the minimum", [](init_ctl_rec& r, const std::string&) { r.roll_size = 32; }, 0, "", ""},
      {"system size below the minimum", [](init_ctl_rec& r, const std::string&) { r.system_size = 1; }, -1,
       "invalid system_size.\n", ""},
      {"main file in the huge-data directory",
       [](init_ctl_rec& r, const std::string& p) { put(r.main_path, p + "/VELDOR/HMAIN/M.DBF"); }, EC_INVALID_PATH,
       "Invalid MAIN_DBF_PATH, cannot set dbf in huge path\n", ""},
      {"rollback file below the huge-data directory",
       [](init_ctl_rec& r, const std::string& p) {
         // The huge-data path is moved first, so the check is against the path in the record and
         // not the default HMAIN.
         put(r.huge_path, p + "/h");
         put(r.roll_path, p + "/h/x/R.DBF");
       },
       EC_INVALID_PATH, "Invalid ROLL_DBF_PATH, cannot set dbf path in huge path\n", ""},
      {"temporary files in the huge-data directory",
       [](init_ctl_rec& r, const std::string& p) {
         put(r.huge_path, p + "/h");
         // Setting the index makes node 0 exist without a control file, so that its fields take
         // part in the validation.
         r.last_node = 0;
         put(r.nodes[0].temp_path, p + "/h");
       },
       EC_INVALID_PATH, "Invalid TEMP_DBF_PATH, cannot set dbf path in huge path\n", ""},
      {"one redo log", [](init_ctl_rec& r, const std::string&) { r.last_node = 0, r.nodes[0].n_redo = 1; }, -1,
       "the log file number must be equal to or more than 2.\n", ""},
      {"registry path without its number",
       [](init_ctl_rec& r, const std::string&) { put(r.dcr_path, "/dcr"); }, -1, "",
       "DCR_PATH or DCR_SEQNO is invalid!\n"},
      {"registry number alone", [](init_ctl_rec& r, const std::string&) { r.dcr_seqno = 1; }, -1, "",
       "DCR_PATH or DCR_SEQNO is invalid!\n"},
      {"two nodes without registry",
       [](init_ctl_rec& r, const std::string&) { r.last_node = 1; }, -1, "", "DCR_PATH or DCR_SEQNO is invalid!\n"},
      {"two nodes, second without MAL host",
       [](init_ctl_rec& r, const std::string&) {
         // The registry settings and the first node are complete here, so the empty MAL host of
         // the second node is what is left to refuse.
         r.last_node = 1;
         put(r.dcr_path, "/dcr");
         r.dcr_seqno = 0;
         std::snprintf(r.nodes[0].mal_host, 65, "h");
         r.nodes[0].mal_port = r.nodes[1].mal_port = 6000;
       },
       -1, "inst_name, qzini_path, port, mal_host or mal_port error!\n", ""},
      {"system path on DFS", [](init_ctl_rec& r, const std::string&) { put(r.sys_path, "$/db"); }, -1,
       "system_path $/db cannot be on DFS", ""},
      {"backup path on DFS",
       [](init_ctl_rec& r, const std::string&) { r.last_node = 0, put(r.nodes[0].bak_path, "$/bak"); },
       EC_INVALID_PATH, "bak_path $/bak cannot be on DFS", ""},
      {"database directory past 256",
       [](init_ctl_rec& r, const std::string& p) { put(r.sys_path, p + "/" + std::string(250 - p.size(), 's')); },
       -1, "init database path ", ""},
      {"system path past 238",
       [](init_ctl_rec& r, const std::string& p) {
         // With the database name not appended, the length is exact: directory, slash and filler
         // make 239 characters, one over 238.
         r.append_db_name = 0;
         put(r.sys_path, p + "/" + std::string(238 - p.size(), 's'));
       },
       -1, d + "/", ""},
      {"a node ini path that would pass 256",
       [](init_ctl_rec& r, const std::string& p) {
         r.last_node = 0;
         // The node path has 253 characters, which fits by itself; "/qz.ini" adds 7 and makes 260,
         // past 256.
         put(r.nodes[0].path, p + "/" + std::string(252 - p.size(), 'n'));
       },
       -1, d + "/", ""},
      {"redo log names past 256",
       [](init_ctl_rec& r, const std::string&) { std::memset(r.db_name, 'D', INIT_NAME_MAX); }, -1, d + "/", ""},
      {"parent of a control file is a file",
       [](init_ctl_rec& r, const std::string& p) {
         // A plain file stands where a directory is needed, so the control file's parent cannot be
         // created.
         write_file(p + "/plain", "x");
         r.n_ctl = 1;
         put(r.ctl_path[0], p + "/plain/qz.ctl");
       },
       -1, "create dir '", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    init_ctl_cfg_init(&g_rec);
    // The system path is set before the row's setup, which may replace it; without it validation
    // would work in the current directory.
    put(g_rec.sys_path, d);
    c.setup(g_rec, d);
    err_[0] = '\0';
    std::string e;
    EXPECT_EQ(validate(&e), c.rc) << err_;
    // rfind from position 0 can match only at the start of the text, so this is a prefix test.
    EXPECT_EQ(std::string(err_).rfind(c.err, 0), 0u) << err_;
    EXPECT_EQ(e, c.stderr_);
  }
}

TEST(InitCtlDirs, ParentDirectory) {
  TempDir dir("initdir");
  char err[INIT_ERR_TEXT_SIZE] = "";
  EXPECT_EQ(init_cfg_create_parent_dir("+DATA/x/f.dbf", err), 0);  // ASM: nothing to do
  EXPECT_EQ(init_cfg_create_parent_dir("$/dfs/x/f.dbf", err), 0);
  // Neither "a" nor "a/b" exists yet, so one call has to create both levels.
  EXPECT_EQ(init_cfg_create_parent_dir((dir / "a/b/f.dbf").c_str(), err), 0);
  EXPECT_EQ(os_dir_is_exist((dir / "a/b").c_str()), 1);
  // The last part of the path is taken as a file name and left for the caller to create.
  EXPECT_EQ(path_exists(dir / "a/b/f.dbf"), false);
  write_file(dir / "file", "x");
  EXPECT_EQ(init_cfg_create_parent_dir((dir / "file/f.dbf").c_str(), err), -1);
  // The message names the parent directory that could not be made, not the file that was passed
  // in.
  EXPECT_EQ(std::string(err), "create dir '" + (dir / "file") + "' failed\n");
}
