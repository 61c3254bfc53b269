// Trace-log settings: the packed TRC_LOG value, the module lists, the
// record's layout and defaults, and the load from the parameters.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/ini.h"
#include "qz/os.h"
#include "qz/tlog_cfg.h"
#include "qz/util.h"
#include "support/qzenv.h"

namespace {

// Pins the byte offsets of chosen fields as well as the total size, so a field added, resized or
// moved in the record fails here even if the values still come out right.
TEST(TlogCfg, RecordLayoutAndDefaults) {
  EXPECT_EQ(sizeof(tlog_cfg), 360u);
  EXPECT_EQ(offsetof(tlog_cfg, switch_mode), 260u);
  EXPECT_EQ(offsetof(tlog_cfg, all_modules), 288u);
  EXPECT_EQ(offsetof(tlog_cfg, mask_any), 296u);
  EXPECT_EQ(offsetof(tlog_cfg, print_class1), 336u);
  EXPECT_EQ(offsetof(tlog_cfg, buffer_count), 352u);

  tlog_cfg c;
  // The 0x5A fill comes before the defaults, so a checked field that tlog_cfg_set_default leaves
  // alone shows up as garbage and not as a lucky zero.
  std::memset(&c, 0x5A, sizeof c);
  tlog_cfg_set_default(&c);
  EXPECT_EQ(c.switch_mode, 0);
  EXPECT_EQ(c.switch_limit, 0);
  EXPECT_EQ(c.max_files, -1);
  EXPECT_EQ(c.enabled, 0);
  EXPECT_EQ(c.async, 1);
  EXPECT_EQ(c.tag_always, 0);
  EXPECT_EQ(c.file_and_line, 1);
  EXPECT_EQ(c.all_modules, 1);
  EXPECT_EQ(c.mask_any, ~0ull);
  EXPECT_EQ(c.mask_class0, ~0ull);
  EXPECT_EQ(c.mask_class1, ~0ull);
  // The OR of the three print masks is zero only if all three are zero.
  EXPECT_EQ(c.print_any | c.print_class0 | c.print_class1, 0u);
  EXPECT_EQ(c.total_kb, 10240);
  EXPECT_EQ(c.buffer_kb, 1024);
  EXPECT_EQ(c.buffer_count, 6);

  // The default path: the program's directory without its last two
  // components, then "/log/" (the test program runs from its build tree).
  char exe[257];
  ASSERT_EQ(os_prcs_get_real_path(exe), 1);
  // Worked example: "/a/b/bin/prog" loses "prog", then "bin", and the default path becomes
  // "/a/b/log/".
  std::string e = exe;
  std::string parent = e.substr(0, e.rfind('/'));
  parent = parent.substr(0, parent.rfind('/'));
  EXPECT_EQ(std::string(c.path), parent + "/log/");
}

TEST(TlogCfg, PackedValue) {
  // Bit 0 is enabled, bit 1 is async and the two bits above hold the mode. So 9 (binary 1001)
  // gives enabled 1, async 0 and mode 2, and 15 (binary 1111) gives 1, 1 and 3.
  struct Row {
    u32 value;
    i32 enabled, async, mode, limit, max_files;
  } rows[] = {
      {1, 1, 0, 0, 77, -1},   {3, 1, 1, 0, 77, -1},  {7, 1, 1, 1, 10000, -1},
      {9, 1, 0, 2, 128, 64},  {15, 1, 1, 3, 60, 72},
  };
  for (const Row& r : rows) {
    tlog_cfg c;
    tlog_cfg_set_default(&c);
    c.switch_limit = 77;  // mode 0 leaves the limit as it was
    // The odd 5 shows that decoding writes max_files in modes 0 and 1 too: those rows expect -1,
    // not 5.
    c.max_files = 5;
    tlog_cfg_decode_val(r.value, &c);
    SCOPED_TRACE(r.value);
    EXPECT_EQ(c.enabled, r.enabled);
    EXPECT_EQ(c.async, r.async);
    EXPECT_EQ(c.switch_mode, r.mode);
    EXPECT_EQ(c.switch_limit, r.limit);
    EXPECT_EQ(c.max_files, r.max_files);
  }
  // Bit 0 clear: off, nothing else changes.
  tlog_cfg c;
  tlog_cfg_set_default(&c);
  // The value 15 sets mode 3 first. The 2 that follows has zero mode bits, so a decoder that read
  // past the clear bit 0 would drop the mode to 0.
  tlog_cfg_decode_val(15, &c);
  tlog_cfg_decode_val(2, &c);
  EXPECT_EQ(c.enabled, 0);
  EXPECT_EQ(c.async, 1);
  EXPECT_EQ(c.switch_mode, 3);
  EXPECT_EQ(c.switch_limit, 60);
}

TEST(TlogCfg, ModuleLists) {
  // A comma separates the list for c0 from the list for c1, a list without a comma goes to both,
  // and colons separate numbers. Number n sets bit n % 64, so 65 sets bit 1 (0x2). The flag in the
  // last column is 1 only where both lists came out as ALL.
  struct Row {
    const char* text;
    u64 c0, c1;
    i32 all;
  } rows[] = {
      {"ALL", 0xFFFF, 0xFFFF, 1},
      {" 1 : 2 , 3", 0x6, 0x8, 0},
      {"0:14:15,1:2:3", (1u << 0) | (1u << 14) | (1u << 15), 0xE, 0},
      {"11", 1u << 11, 1u << 11, 0},
      {"", 0, 0, 0},
      {"1:ALL", 0xFFFF, 0xFFFF, 1},
      {"  all  ", 0xFFFF, 0xFFFF, 1},
      {"1234567890:3", 1u << 3, 1u << 3, 0},  // 10 characters: ignored
      {"123456789", 1ull << (123456789 % 64), 1ull << (123456789 % 64), 0},
      {"65", 0x2, 0x2, 0},
      {"ALL,ALL", 0xFFFF, 0xFFFF, 1},
      {"ALL,1", 0xFFFF, 0x2, 0},
      {"x:-1:2a::4", 0x10, 0x10, 0},
      {",", 0, 0, 0},
      {"1,2,3", 0x2, 0, 0},  // the first comma splits; "2,3" is one odd item
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    tlog_cfg c;
    tlog_cfg_set_default(&c);
    EXPECT_EQ(tlog_cfg_decode_module(&c, r.text), 0);
    EXPECT_EQ(c.mask_class0, r.c0);
    EXPECT_EQ(c.mask_class1, r.c1);
    EXPECT_EQ(c.mask_any, r.c0 | r.c1);
    EXPECT_EQ(c.all_modules, r.all);
  }
  EXPECT_EQ(tlog_cfg_decode_sub_module(" 7 :8"), 0x180u);
  EXPECT_EQ(tlog_cfg_decode_sub_module(nullptr), 0u);
  // A text past 256 characters is read up to there.
  std::string longer(256, ' ');
  longer += "5";
  tlog_cfg c;
  tlog_cfg_set_default(&c);
  tlog_cfg_decode_module(&c, longer.c_str());
  EXPECT_EQ(c.mask_any, 0u);
}

TEST(TlogCfg, LoadFromTheParameters) {
  qzenv env = qz_test::make_env();
  EXPECT_EQ(tlog_get_cfg(), nullptr);
  // As in the packed rows above, 9 means enabled, not async and mode 2, hence the limit of 128
  // below.
  ini_set_value(INI_TRC_LOG, 9);
  ini_set_str_value(INI_TRC_LOG_MODULE, "0:14:15,1:2:3");
  ASSERT_EQ(tlog_cfg_init(&env), 0);
  tlog_cfg* c = tlog_get_cfg();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->enabled, 1);
  EXPECT_EQ(c->async, 0);
  EXPECT_EQ(c->switch_limit, 128);
  EXPECT_EQ(c->mask_class1, 0xEu);
  EXPECT_EQ(c->all_modules, 0);

  ini_set_value(INI_TRC_LOG, 0);
  ini_set_str_value(INI_TRC_LOG_MODULE, "ALL");
  // Start values differ from the expected ones where the check would otherwise pass on an
  // untouched variable; async starts at -1, for example, and must become 0.
  i32 enabled = -1, bkb = 0, tkb = 0, async = -1, mode = -1, limit = -1, maxf = 0;
  i16 count = 0;
  char path[TLOG_CFG_PATH_SIZE];
  EXPECT_EQ(tlog_cfg_load(&env, &enabled, path, &bkb, &tkb, &count, &async, &mode, &limit, &maxf), 0);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(bkb, 1024);
  EXPECT_EQ(tkb, 10240);
  EXPECT_EQ(count, 6);
  // The default for async is 1, so a 0 here shows that the load decodes onto the live record and
  // does not reset it first.
  EXPECT_EQ(async, 0);  // 0 only clears enabled
  EXPECT_EQ(mode, 2);
  EXPECT_STREQ(path, c->path);
  EXPECT_EQ(c->all_modules, 1);
  // Every output may be missing.
  EXPECT_EQ(tlog_cfg_load(&env, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  tlog_cfg_deinit(&env);
  EXPECT_EQ(tlog_get_cfg(), nullptr);
  tlog_cfg_deinit(&env);  // nothing the second time
  // The parameters outlive the record, so they are put to 0 and empty to keep this test's values
  // from later ones.
  ini_set_value(INI_TRC_LOG, 0);
  ini_set_str_value(INI_TRC_LOG_MODULE, "");
}

}  // namespace
