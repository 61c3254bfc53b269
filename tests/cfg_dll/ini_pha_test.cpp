// The optimizer parameter block: fields from the record and from the
// current values, the derived words, the cluster corrections and the
// parallel-policy predicate.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "cfg_dll/ini_catalogue.h"
#include "ini_guard.h"
#include "support/qzenv.h"

namespace {

// Values come from two places: set() changes only rec, the copied record, while ini_set_value_low
// changes the current values. Giving the two different values shows which one a field follows.
struct Pha : ::testing::Test {
  IniGuard guard;
  qzenv env = qz_test::make_env();
  std::unique_ptr<ini_info> rec;
  ini_pha_para b{};
  // The two mode rows are cleared before the record is copied, so each test starts as a single
  // node in both the current values and rec.
  void SetUp() override {
    ini_set_default_value_low(&global_ini_info, 0, 0);
    ini_set_value_low(INI_DPC_MODE, 0, 0);
    ini_set_value_low(INI_MPP_INI, 0, 0);
    rec.reset(new ini_info(global_ini_info));
    set(INI_PARALLEL_POLICY, 0);
    set(INI_NEW_MOTION, 0);
  }
  void set(u32 index, i32 v) { ini_slot_set_int(ini_rec_slot(rec.get(), index), v); }
  // The 0xA5 fill exposes a field that the call leaves alone: its bytes still read 0xA5, where a
  // zeroed block could pass for a written 0.
  void fill() {
    std::memset(&b, 0xA5, sizeof b);
    ini_init_pha_para_value(&env, rec.get(), &b);
  }
};

TEST_F(Pha, RecordAndCurrentValues) {
  set(INI_ISO_IGNORE, 1);
  set(INI_PWD_POLICY, 31);  // the current value counts
  ini_set_value_low(INI_PWD_POLICY, 2, 0);
  set(INI_BASE_SCAN_CPU, -1);
  ini_slot_set_double(ini_rec_slot(rec.get(), INI_SEL_RATE_EQU), 0.125);
  set(INI_USE_SQL_PLAN_BASELINES, 1);
  ini_set_value_low(INI_MY_STRICT_TABLES, 1, 0);
  fill();
  EXPECT_EQ(b.iso_ignore, 1);
  EXPECT_EQ(b.pwd_policy, 2);
  // The -1 is read as 32 unsigned bits, 2^32 - 1, and then widened to double.
  EXPECT_EQ(b.base_scan_cpu, 4294967295.0) << "unsigned, as a double";
  EXPECT_EQ(b.sel_rate_equ, 0.125);
  EXPECT_EQ(b.use_sql_plan_baselines, 1) << "the last field";
  EXPECT_EQ(b.my_strict_tables, 1);
  EXPECT_EQ(b.zero1 | b.zero2 | b.zero3 | b.zero4 | b.zero5, 0);
  EXPECT_EQ(b.zero6 + b.zero7, 0.0);
  EXPECT_EQ(offsetof(ini_pha_para, iso_ignore), 0u);
}

TEST_F(Pha, JoinWordParallelDegreeAndSubqueryWord) {
  struct Case {
    i32 enforce, hash, index, merge, want;
  } cases[] = {{0, 0, 0, 0, 1}, {0, 1, 0, 0, 5}, {0, 1, 1, 1, 15}, {14, 0, 0, 0, 0}, {7, 0, 1, 0, 3}};
  // With enforce 0 the word starts at 1; hash adds 4, giving 5, and index and merge together add
  // 10 more, giving 15. Enforce 14 with the switches off leaves not even the 1.
  for (const Case& c : cases) {
    set(INI_PHC_MODE_ENFORCE, c.enforce);
    set(INI_ENABLE_HASH_JOIN, c.hash);
    set(INI_ENABLE_INDEX_JOIN, c.index);
    set(INI_ENABLE_MERGE_JOIN, c.merge);
    fill();
    EXPECT_EQ(b.join_method, c.want) << c.enforce << c.hash << c.index << c.merge;
  }
  set(INI_MAX_PARALLEL_DEGREE, 12);
  set(INI_PARALLEL_POLICY, 2);
  fill();
  EXPECT_EQ(b.parallel_degree, 1) << "single node";
  set(INI_PARALLEL_POLICY, 1);
  fill();
  EXPECT_EQ(b.parallel_degree, 12);
  set(INI_PARALLEL_POLICY, 2);
  // Only the current value changes and rec still holds DPC_MODE 0, so a degree of 12 shows that
  // the mode is not taken from the record.
  ini_set_value_low(INI_DPC_MODE, 1, 0);
  fill();
  EXPECT_EQ(b.parallel_degree, 12) << "DPC system";
  ini_set_value_low(INI_DPC_MODE, 0, 0);

  set(INI_SUBQ_CVT_SPL_FLAG, 0x1F | 0x100);
  set(INI_ENABLE_RQ_TO_SPL, 0);
  set(INI_MULTI_IN_CVT_EXISTS, 1);
  set(INI_ENABLE_RQ_TO_INV, 0);
  set(INI_ENABLE_DBLINK_TO_INV, 1);
  fill();
  // The flag 0x11F loses bits 1 and 16 and ends with 2, 4, 8 and 0x100, which is 0x10E.
  EXPECT_EQ(b.subq_cvt_word, 0x100 | 4 | 8 | 2);
}

TEST_F(Pha, ModeQueryBitsMergeAndVmFlag) {
  set(INI_OPTIMIZER_MODE, 0);
  set(INI_QUERY_INFO_BITS, 0x1FF);
  set(INI_MERGE_OPT_FLAG, 1);
  fill();
  EXPECT_EQ(b.optimizer_mode, 0);
  EXPECT_EQ(b.query_info_bits, 0) << "single node";
  EXPECT_EQ(b.merge_opt_flag, 1);
  EXPECT_EQ(b.vm_flag, 0xA5) << "no host step: left";
  set(INI_NEW_MOTION, 1);
  // The value is wider than a byte on purpose of the check below: 0x1234 must arrive as its low
  // byte, 0x34.
  global_cfg_hook.pha_vm_flag = [] { return 0x1234; };
  fill();
  EXPECT_EQ(b.optimizer_mode, 1) << "NEW_MOTION";
  EXPECT_EQ(b.vm_flag, 0x34);
  set(INI_NEW_MOTION, 0);
  ini_set_value_low(INI_MPP_INI, 1, 0);
  fill();
  EXPECT_EQ(b.optimizer_mode, 1) << "MPP without query-info bit 64";
  EXPECT_EQ(static_cast<u32>(b.merge_opt_flag), 0xA5A5A5A5u) << "not written with MPP_INI";
  ini_set_value_low(INI_MPP_INI, 0, 0);

  ini_set_value_low(INI_DPC_MODE, 1, 0);
  fill();
  EXPECT_EQ(b.query_info_bits, 0xFF);
  EXPECT_EQ(b.merge_opt_flag, 1 | 8) << "DPC correction";
  EXPECT_EQ(b.optimizer_mode, 1);
  EXPECT_EQ(b.cnntb_opt_flag & 128, 128);
}

TEST_F(Pha, ClusterCorrections) {
  ini_pha_para p{};
  p.dpc_opt_flag = 3;
  p.new_motion = 1;
  p.hash_pll_opt_flag = 64 | 1;
  p.hash_cmp_opt_flag = 1;
  p.use_md_stat = 1;
  p.merge_opt_flag = 1;
  // The reset edits p in place, so the second case needs these starting values again.
  const ini_pha_para before = p;
  ini_reset_pha_ini_for_dpc(&p);
  EXPECT_EQ(p.dpc_opt_flag, 0);
  EXPECT_EQ(p.new_motion, 1) << "only DPC_OPT_FLAG outside a cluster";
  p = before;
  // Policy 4 alone brings on the cluster corrections while the current DPC_MODE stays 0. The hash
  // flag 64 | 1 = 65 then drops to 1.
  p.parallel_policy = 4;
  ini_reset_pha_ini_for_dpc(&p);
  EXPECT_EQ(p.dpc_opt_flag, 3);
  EXPECT_EQ(p.new_motion, 0);
  EXPECT_EQ(p.optimizer_mode, 1);
  EXPECT_EQ(p.hash_pll_opt_flag, 1);
  EXPECT_EQ(p.hash_cmp_opt_flag + p.use_md_stat, 0);
  EXPECT_EQ(p.merge_opt_flag, 1) << "bit 8 only in a DPC system";
  EXPECT_EQ(p.cnntb_opt_flag, 128);
}

TEST_F(Pha, ParallelPolicyNeedsAdjusting) {
  EXPECT_EQ(ini_parallel_policy_need_adjust(), 0);
  for (u32 row : {INI_ENABLE_ECS, INI_MPP_INI, INI_MPP_FILE_INI, INI_DFS_INI, INI_DPC_MODE}) {
    // Each row is set alone and cleared again, so a result of 1 can come only from the row under
    // test.
    ini_set_value_low(row, 1, 0);
    EXPECT_EQ(ini_parallel_policy_need_adjust(), 1) << qzini_alter_array_1[row].name;
    ini_set_value_low(row, 0, 0);
  }
}

}  // namespace
