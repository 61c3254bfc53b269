// Defaults of the parameter record: every constant against the default
// column of the catalogue's data file (and back), the DPC, RAFT, system
// page and creation-tool rules, the computed sizes and the page tail.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_svc.h"
#include "ini_guard.h"

namespace {

// Default column of tools/ini_catalogue.txt by row name: the telling table
// (column 7, "x (y under DPC)" keeps x) and the [default] list.
std::map<std::string, std::string> file_defaults() {
  // If the file cannot be opened the loop ends at once and the map stays empty; the caller's check
  // on the number of entries catches that.
  std::ifstream in(std::string(QZ_SOURCE_DIR) + "/tools/ini_catalogue.txt");
  std::map<std::string, std::string> out;
  std::string line, section;
  auto trim = [](std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    // For a text of blanks only, the first erase empties it and npos + 1 wraps to 0, so the second
    // erase is harmless.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  };
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A heading only switches the section. Lines under any other heading, or before the first one,
    // match neither branch and are dropped.
    if (line[0] == '[') {
      section = line;
      continue;
    }
    if (section == "[telling]") {
      std::stringstream ss(line);
      std::string col[8];
      // Pieces missing at the end of a short line stay empty. Index 6 is the seventh piece, index
      // 1 the name.
      for (auto& c : col) std::getline(ss, c, '|');
      std::string d = trim(col[6]);
      // A cell such as "0 (1 under DPC)" is cut at the blank before the bracket and leaves "0".
      if (d.find(" (") != std::string::npos) d = d.substr(0, d.find(" ("));
      out[trim(col[1])] = d;
    } else if (section == "[default]") {
      // Only the first blank separates, so a default may itself contain blanks.
      const size_t sp = line.find(' ');
      out[line.substr(0, sp)] = trim(line.substr(sp + 1));
    }
  }
  return out;
}

std::unique_ptr<ini_info> fresh() { return std::make_unique<ini_info>(); }

i32 int_at(ini_info* r, u32 i) {
  i32 v;
  // Copying the bytes avoids reading the slot through a pointer of another type, with its
  // alignment and aliasing rules. The caller must choose the reader that fits the row's type.
  std::memcpy(&v, ini_rec_slot(r, i), 4);
  return v;
}
double dbl_at(ini_info* r, u32 i) {
  double v;
  std::memcpy(&v, ini_rec_slot(r, i), 8);
  return v;
}
std::string text_at(ini_info* r, u32 i) { return reinterpret_cast<const char*>(ini_rec_slot(r, i)); }

// Rows set by a rule rather than by the constant column.
bool by_rule(u32 i) {
  switch (i) {
    case INI_REDOS_BUF_SIZE: case INI_TEMP_SIZE: case INI_PAGE_TAIL_SIZE: case INI_SMALL_TABLE_THRESHOLD:
    case INI_LARGE_OBJECT_THRESHOLD: case INI_INHERIT_PRIV_MODE: case INI_QUERY_INFO_BITS:
      return true;
    default:
      // Long texts are left out too, so neither loop of the comparison reads them with text_at.
      return ini_is_long_text(i);
  }
}

}  // namespace

TEST(IniDefaults, RecordEqualsTheCatalogueFileBothWays) {
  IniGuard guard;
  const auto defs = file_defaults();
  // Guards against a file that was missing or only partly parsed, which would let the loop below
  // pass with little to compare.
  ASSERT_GT(defs.size(), 700u);
  auto rec = fresh();
  ini_set_default_value_low(rec.get(), 0, 0);
  u32 compared = 0;
  for (const auto& [name, text] : defs) {
    const i32 idx = ini_get_qzini_array_index(name.c_str());
    ASSERT_GE(idx, 0) << name;
    const u32 i = static_cast<u32>(idx);
    if (text == "derived" || by_rule(i)) continue;
    SCOPED_TRACE(name);
    compared++;
    // Texts lose their surrounding quotes. Integers are parsed as 64 bits and then narrowed, so an
    // unsigned default above the signed range, such as 4294967294, compares as -2 instead of
    // failing to parse.
    if (ini_para_is_string(i))
      EXPECT_EQ(text_at(rec.get(), i), text.substr(1, text.size() - 2));
    else if (ini_para_is_double(i))
      EXPECT_DOUBLE_EQ(dbl_at(rec.get(), i), std::stod(text));
    else
      EXPECT_EQ(int_at(rec.get(), i), static_cast<i32>(std::stoll(text)));
  }
  // Counts the rows really compared, so that a skip rule grown too wide does not go unnoticed.
  EXPECT_GT(compared, 700u);
  // Back: a row the file gives no default is zero or empty in the record.
  for (u32 i = 0; i < INI_N_PARAS; i++) {
    // What remains has neither a default in the file nor a rule, so nothing may have written to
    // it.
    if (defs.count(qzini_alter_array_1[i].name) != 0 || by_rule(i)) continue;
    SCOPED_TRACE(qzini_alter_array_1[i].name);
    if (ini_para_is_string(i))
      EXPECT_EQ(text_at(rec.get(), i), "");
    else if (ini_para_is_double(i))
      EXPECT_EQ(dbl_at(rec.get(), i), 0.0);
    else
      EXPECT_EQ(int_at(rec.get(), i), 0);
  }
}

TEST(IniDefaults, DpcModeToolSwitchAndKeptRows) {
  IniGuard guard;
  struct Case {
    u32 dpc;
    i32 policy, merge, bexp, query_bits;
    // Each line gives the DPC mode followed by the values expected under it. Mode 0 keeps the 77
    // stored beforehand, while mode 2 replaces it with 1.
    double lpq;
  } cases[] = {{0, 0, 1, 3, 77, 58.0}, {2, 1, 0, 7, 1, 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpc);
    auto rec = fresh();
    std::memcpy(ini_rec_slot(rec.get(), INI_QUERY_INFO_BITS), "\x4d\0\0\0", 4);  // 77 stays outside DPC
    // The name is stored before the defaults are applied, to show that this row is left alone.
    std::strcpy(reinterpret_cast<char*>(ini_rec_slot(rec.get(), INI_INSTANCE_NAME)), "KEEPME");
    // The last argument is the switch for the creation tool, the second the DPC mode.
    ini_set_default_value_low(rec.get(), c.dpc, 1);
    EXPECT_EQ(int_at(rec.get(), INI_PARALLEL_POLICY), c.policy);
    EXPECT_EQ(int_at(rec.get(), INI_MERGE_OPT_FLAG), c.merge);
    EXPECT_EQ(int_at(rec.get(), INI_ENHANCED_BEXP_TRANS_GEN), c.bexp);
    EXPECT_EQ(int_at(rec.get(), INI_QUERY_INFO_BITS), c.query_bits);
    EXPECT_DOUBLE_EQ(dbl_at(rec.get(), INI_LPQ_MOTION_FACTOR), c.lpq);
    EXPECT_EQ(int_at(rec.get(), INI_INHERIT_PRIV_MODE), 0);  // creation tool
    EXPECT_EQ(text_at(rec.get(), INI_INSTANCE_NAME), "KEEPME");
    EXPECT_EQ(int_at(rec.get(), INI_SMALL_TABLE_THRESHOLD), 20480);
    EXPECT_EQ(int_at(rec.get(), INI_LARGE_OBJECT_THRESHOLD), 102400);
    EXPECT_EQ(rec->temp_dbs, 1u);
  }
}

namespace {
// The hook takes no argument, so the count it should report travels through this variable.
u32 g_raft = 0;
u32 raft_cnt() { return g_raft; }
}  // namespace

TEST(IniDefaults, RaftSystemPageAndCurrentPageSize) {
  IniGuard guard;
  const auto saved_raft_cnt = g_ini_svc.arch_raft_cnt;
  g_ini_svc.arch_raft_cnt = raft_cnt;
  struct {
    u32 raft;
    // Any count of replicas brings the buffer from 1024 down to 128, but only the low 16 bits are
    // looked at: 0x10000 has none of them set and counts as 0.
    i32 want;
  } rafts[] = {{0, 1024}, {1, 128}, {0x10000, 1024}};
  for (auto r : rafts) {
    g_raft = r.raft;
    auto rec = fresh();
    ini_set_default_value_low(rec.get(), 0, 0);
    EXPECT_EQ(int_at(rec.get(), INI_REDOS_BUF_SIZE), r.want) << r.raft;
  }
  // The service table is shared by the whole program, so the hook goes back before the next part
  // runs.
  g_ini_svc.arch_raft_cnt = saved_raft_cnt;

  // TEMP_SIZE and PAGE_TAIL_SIZE come from the current record's page.
  std::memset(&global_ini_info, 0, sizeof global_ini_info);
  auto cleared = fresh();
  ini_set_default_value_low(cleared.get(), 0, 0);
  EXPECT_EQ(int_at(cleared.get(), INI_TEMP_SIZE), 0);
  EXPECT_EQ(int_at(cleared.get(), INI_PAGE_TAIL_SIZE), 8);
  // These go into the current record, not the new one. With 8192 and policy 1 the new record gets
  // 32 and a tail of 16, against 0 and 8 from the cleared record.
  ini_set_value_low(INI_GLOBAL_PAGE_SIZE, 8192, 0);
  ini_set_value_low(INI_PAGE_CHKSUM_POLICY, 1, 0);
  auto rec = fresh();
  ini_set_default_value_low(rec.get(), 0, 0);
  EXPECT_EQ(int_at(rec.get(), INI_TEMP_SIZE), 32);
  EXPECT_EQ(int_at(rec.get(), INI_PAGE_TAIL_SIZE), 16);

  // Once the system page is loaded its security values survive a reset.
  std::memcpy(ini_rec_slot(rec.get(), INI_PWD_MIN_LEN), "\x0c\0\0\0", 4);
  // The flag is raised for one call only. The 12 survives that call, and the next one, with the
  // flag down, brings back the default of 8.
  global_sysinfo_load = 1;
  ini_set_default_value_low(rec.get(), 0, 0);
  global_sysinfo_load = 0;
  EXPECT_EQ(int_at(rec.get(), INI_PWD_MIN_LEN), 12);
  ini_set_default_value_low(rec.get(), 0, 0);
  EXPECT_EQ(int_at(rec.get(), INI_PWD_MIN_LEN), 8);
}

TEST(IniDefaults, PageTailSize) {
  struct {
    i32 page, policy, hash;
    u32 want;
  } cases[] = {{16384, 1, 0, 24}, {16384, 1, 4, 24}, {8192, 0, 4, 12}, {4096, 1, 0, 8}, {32768, 1, 2, 24}};
  for (auto c : cases) EXPECT_EQ(ini_get_def_page_tail_size(c.page, c.policy, c.hash, 0), c.want) << c.page;
}

TEST(IniDefaultsDeathTest, MissingExternalCipherHalts) {
  // The call runs in a child process, so the halt does not end the test program.
  EXPECT_DEATH(ini_get_def_page_tail_size(8192, 1, 0, 5999), "");
}
