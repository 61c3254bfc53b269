// The VM parameter block: field order and widths against the field table,
// the start parts, changes and hints (with a restore list) and the
// consistency rules.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "cfg_dll/ini_catalogue.h"
#include "ini_guard.h"
#include "qz/mem.h"
#include "support/qzenv.h"

namespace {

// The guard is a member, so it is constructed before SetUp overwrites the two global parameter
// records with their defaults. The value-initialised block starts at zero, so a nonzero field in a
// test was put there by a call under test.
struct Vm : ::testing::Test {
  IniGuard guard;
  qzenv env = qz_test::make_env();
  ini_vm vm{};
  void SetUp() override {
    ini_set_default_value_low(&default_ini_info, 0, 0);
    ini_set_default_value_low(&global_ini_info, 0, 0);
  }
};

// The block's layout follows the committed field table: every field in
// order, at increasing offsets, of its width.
TEST(VmLayout, FieldsFollowTheTable) {
  std::ifstream in(std::string(QZ_SOURCE_DIR) + "/tools/ini_vm_fields.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  size_t n = 0, bytes = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream w(line);
    std::string name, width;
    w >> name >> width;
    // Each row adds its bare width: 1 for u8, 8 for f64 and 4 for every other word, so rows of u8,
    // f64 and a 4-byte type add 13.
    bytes += width == "u8" ? 1 : width == "f64" ? 8 : 4;
    n++;
  }
  EXPECT_EQ(n, INI_VM_N_FIELDS);
  // Only a lower bound can hold here, because the struct may carry alignment padding that the sum
  // leaves out.
  EXPECT_GE(sizeof(ini_vm_ini), bytes);
  EXPECT_LT(offsetof(ini_vm_ini, str_like_ignore_match_end_space), offsetof(ini_vm_ini, bdta_size));
  // The operand of sizeof is not evaluated, so the null pointer is never followed.
  EXPECT_EQ(sizeof(static_cast<ini_vm_ini*>(nullptr)->undo_retention), 8u);
  EXPECT_EQ(sizeof(static_cast<ini_vm_ini*>(nullptr)->mal_ini), 1u);
  EXPECT_EQ(ini_is_vm_ini(INI_REGEXP_COMPILE_CACHE), 0);
  EXPECT_EQ(ini_is_vm_ini(INI_IDLE_MEM_THRESHOLD), 1);
  EXPECT_EQ(ini_is_vm_ini(INI_SORT_BUF_SIZE), 1);
  EXPECT_EQ(ini_is_vm_ini(INI_PORT_NUM), 0);
  EXPECT_EQ(ini_is_vm_hint(INI_PARALLEL_DML), 1);
  EXPECT_EQ(ini_is_vm_hint(INI_HJ_BLK_SIZE), 0);
}

TEST_F(Vm, StartChangeAndDhashFlag) {
  ini_set_value(INI_USE_DHASH_FLAG, 1);
  ini_set_value(INI_DETERMIN_CACHE_SIZE, 5);
  // The catalogue values must be set before this call, which copies them into the block. On the
  // way the flag 1 becomes 2, and the cache size goes from megabytes to bytes: 5 becomes 5242880.
  ini_init_vm_para_value(&env, nullptr, &vm, 0);
  EXPECT_EQ(vm.ini.use_dhash_flag, 2);
  EXPECT_EQ(vm.ini.determin_cache_size, 5 * 1048576);
  EXPECT_EQ(vm.ini.enable_strict_check, 1);
  // A direct change has to convert just as the start does, or the block would hold 1 here and 2
  // after a start.
  ini_set_vm_ini_value(&vm.ini, INI_USE_DHASH_FLAG, 1, 0);
  EXPECT_EQ(vm.ini.use_dhash_flag, 2);
  ini_set_vm_ini_value(&vm.ini, INI_DETERMIN_CACHE_SIZE, 6, 0);
  EXPECT_EQ(vm.ini.determin_cache_size, 6 * 1048576);  // bytes in both places
  // The -1 is a marker: if it is still there after the call, no old value was reported.
  i32 old = -1;
  ini_set_vm_ini_hint_value(&vm.ini, INI_USE_DHASH_FLAG, 1, &old);  // not a hint field
  EXPECT_EQ(old, -1);
  ini_set_vm_ini_value(nullptr, INI_SORT_BUF_SIZE, 1, 0);  // no block: nothing
  // A floating-point parameter takes its value from the last argument; the integer argument is
  // just a filler 0.
  ini_set_vm_ini_value(&vm.ini, INI_UNDO_RETENTION, 0, 12.5);
  EXPECT_EQ(vm.ini.undo_retention, 12.5);
  // The system part is reloaded only after the version moves.
  ini_set_value(INI_DETERMIN_CACHE_SIZE, 7);
  // The catalogue now says 7 and the block still says 6 from the direct change, so the field shows
  // whether a reload took place.
  ini_init_vm_sys_ini(&env, &vm);
  EXPECT_EQ(vm.ini.determin_cache_size, 6 * 1048576);
  ini_inc_global_vm_sysini_ver();
  ini_init_vm_sys_ini(&env, &vm);
  EXPECT_EQ(vm.ini.determin_cache_size, 7 * 1048576);
}

TEST_F(Vm, ConsistencyRules) {
  struct Case {
    // The wanted sizes fit the smaller of half the global size and 100000: half of 500000 is
    // 250000, so 100000 wins; half of 150000 is 75000, which wins; 1000 is below both and stays.
    i32 hj_buf, hj_global, want;
  } hj[] = {{600000, 500000, 100000}, {600000, 150000, 75000}, {1000, 500000, 1000}};
  for (const Case& c : hj) {
    // The adjustment works in place, so every round sets its inputs again.
    vm.ini.hj_buf_size = c.hj_buf;
    vm.ini.hj_buf_global_size = c.hj_global;
    vm.ini.hj_blk_size = 1;
    ini_adjust_vm_para_value(&vm.ini);
    EXPECT_EQ(vm.ini.hj_buf_size, c.want) << c.hj_buf << "/" << c.hj_global;
  }
  // With flag 8 the call sets the lowest bit, giving 9, and ties the sizes to half the global size
  // of 1000: the buffer drops from 1500 to 500, the block from 900 to 500, and the single size
  // rises from 10 to 500.
  vm.ini.sort_flag = 8;
  vm.ini.sort_buf_global_size = 1000;
  vm.ini.sort_buf_size = 1500;
  vm.ini.sort_blk_size = 900;
  vm.ini.sort_buf_single_size = 10;
  ini_adjust_vm_para_value(&vm.ini);
  EXPECT_EQ(vm.ini.sort_flag, 9);
  EXPECT_EQ(vm.ini.sort_buf_size, 500);
  EXPECT_EQ(vm.ini.sort_blk_size, 500);
  EXPECT_EQ(vm.ini.sort_buf_single_size, 500);
  // With flag 0 the same 1500 stays, although it is still above the global size.
  vm.ini.sort_flag = 0;
  vm.ini.sort_buf_size = 1500;
  ini_adjust_vm_para_value(&vm.ini);
  EXPECT_EQ(vm.ini.sort_buf_size, 1500);
}

TEST_F(Vm, HintsThenRestoreLeaveEveryField) {
  ini_init_vm_para_value(&env, nullptr, &vm, 0);
  ini_vm before;
  // A byte copy takes the padding along, which the memcmp at the end needs.
  std::memcpy(&before, &vm, sizeof vm);
  rt_memobj* obj = rt_memobj_vpool_create_ex(&env, "vmhint", RT_MEMOBJ_NO_PARENT, 1 << 16, __FILE__, __LINE__, 0);
  ASSERT_NE(obj, nullptr);
  ini_vm_hint h[4] = {{INI_BDTA_SIZE, 300, nullptr, nullptr},
                      {INI_USE_DHASH_FLAG, 1, nullptr, nullptr},  // not a hint field
                      {INI_PARALLEL_DML, 1, nullptr, nullptr},    // accepted, no field
                      {INI_ONE_GROUP_SIZE, 7, nullptr, nullptr}};
  ini_vm_hint_lst hints{4, &h[0], &h[3]};
  // The list is linked by hand in both directions, with null at both ends.
  for (int i = 0; i < 4; i++) {
    h[i].prev = i > 0 ? &h[i - 1] : nullptr;
    h[i].next = i < 3 ? &h[i + 1] : nullptr;
  }
  ini_vm_hint_lst restore{0, nullptr, nullptr};
  ini_set_vm_ini_value_from_hint_lst_with_set_org(&env, &vm, obj, &hints, &restore, 0);
  EXPECT_EQ(vm.ini.bdta_size, 300);
  EXPECT_EQ(vm.ini.one_group_size, 7);
  // Of four hints only the block size and the group size changed a field, so only those two have
  // an old value to restore.
  EXPECT_EQ(restore.count, 2);
  // The restore list has the form of a hint list, so the same call undoes the change; null says
  // that no further old values are wanted.
  ini_set_vm_ini_value_from_hint_lst_with_set_org(&env, &vm, obj, &restore, nullptr, 0);
  EXPECT_EQ(0, std::memcmp(&vm, &before, sizeof vm));
  // A value outside the row's range leaves the field.
  i32 old = -1;
  ini_set_vm_ini_hint_value(&vm.ini, INI_BDTA_SIZE, -5, &old);
  EXPECT_EQ(vm.ini.bdta_size, before.ini.bdta_size);
  EXPECT_EQ(old, -1);
  rt_memobj_destroy(&env, obj);
}

}  // namespace
