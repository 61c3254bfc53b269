// ASM information forwards: each reaches its own registered entry with its
// arguments unchanged, and the disk-information call is adapted to the
// server's interface version.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qz/os.h"

namespace {

// Arguments of the latest fake8 call. The fakes in these tests stand in for registered entries,
// which are global function pointers, so each test saves the pointer it replaces and puts it back
// at the end.
i64 g_args[8];

// Returns 42 so that a result passed back from the entry cannot be confused with the -1 a forward
// gives when nothing is registered.
i32 fake8(i64 a1, i64 a2, i64 a3, i64 a4, i64 a5, i64 a6, i64 a7, i64 a8) {
  i64 v[8] = {a1, a2, a3, a4, a5, a6, a7, a8};
  std::memcpy(g_args, v, sizeof v);
  return 42;
}

using fwd_fn = i32 (*)(i64, i64, i64, i64, i64, i64, i64, i64);

TEST(AsmInfo, ForwardsReachTheirOwnEntry) {
  struct Row {
    fwd_fn forward;
    os_be_fn* entry;
  } rows[] = {
      {os_qzasm_get_asmmal_ini, &os_asm_get_asmmal_ini},
      {os_qzasm_get_asmmal_sys, &os_asm_get_asmmal_sys},
      {os_qzasm_get_n_group, &os_asm_get_n_group},
      {os_qzasm_get_group_id_arr, &os_asm_get_group_id_arr},
      {os_qzasm_get_group_info_by_id, &os_asm_get_group_info_by_id},
      {os_qzasm_get_file_num_by_group, &os_asm_get_file_num_by_group},
      {os_qzasm_get_disk_id_arr_by_group, &os_asm_get_disk_id_arr_by_group},
      {os_qzasm_get_unused_disk_info, &os_asm_get_unused_disk_info},
      {os_qzasm_get_unused_disk_cnt, &os_asm_get_unused_disk_cnt},
      {os_qzasm_get_file_id_arr_by_group, &os_asm_get_file_id_arr_by_group},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
    os_be_fn saved = *rows[i].entry;
    *rows[i].entry = nullptr;
    EXPECT_EQ(rows[i].forward(1, 2, 3, 4, 5, 6, 7, 8), -1) << i;
    *rows[i].entry = reinterpret_cast<os_be_fn>(fake8);
    // Cleared for each row, so a forward that reached some other entry cannot pass on values left
    // by the row before.
    std::memset(g_args, 0, sizeof g_args);
    // The last value needs more than 32 bits and the second is negative, so narrowing or a lost
    // sign on the way would show.
    EXPECT_EQ(rows[i].forward(11, -2, 3, 4, 5, 6, 7, 0x7FFFFFFFFFFFLL), 42) << i;
    EXPECT_EQ(g_args[0], 11);
    EXPECT_EQ(g_args[1], -2);
    EXPECT_EQ(g_args[7], 0x7FFFFFFFFFFFLL);
    // Only this row's entry is set.
    for (size_t j = 0; j < sizeof rows / sizeof rows[0]; j++)
      if (j != i && *rows[j].entry == nullptr) {
        // Rows with a registered entry are skipped, since calling them would run that entry with
        // zero arguments.
        EXPECT_EQ(rows[j].forward(0, 0, 0, 0, 0, 0, 0, 0), -1);
      }
    *rows[i].entry = saved;
  }
}

// Holds just the arguments that the two interface versions may treat differently or that could be
// damaged in passing. The 16-bit ones are unsigned, so 0xFFFF and 0x8001 must arrive without sign
// extension.
struct DiskCall {
  u16 a2, a5, a7;
  char* a8;
  char* a10;
  i64 a11;
  i32* a12;
  i32* a13;
  i64 a22;
};
DiskCall g_disk;

// Plays the server: it writes 5 through its 12th argument and 9 through its 13th, so the test can
// tell which caller variable each pointer led to. The 17th and 18th may be null.
i32 fake_disk(i64, u16 a2, i64, i64, u16 a5, i64, u16 a7, char* a8, i64, char* a10, i64 a11, i32* a12, i32* a13,
              i64, i64, i64* a17, i64* a18, i64, i64, i64, i64 a22) {
  g_disk = {a2, a5, a7, a8, a10, a11, a12, a13, a22};
  *a12 = 5;
  *a13 = 9;
  if (a17 != nullptr) *a17 = 77;
  if (a18 != nullptr) *a18 = 78;
  return 0;
}

TEST(AsmInfo, DiskInfoEitherSideOfVersion3000) {
  u32 saved_version = os_asm_sys_version;
  os_be_fn saved = os_asm_get_disk_info;
  os_asm_get_disk_info = reinterpret_cast<os_be_fn>(fake_disk);
  char a8[16] = "path", a10[16] = "state";
  i32 a12 = 0, a13 = 0, a14 = 0;
  i64 a17 = -1, a18 = -1;

  // Above 0x3000 the arguments go through in place, and the caller's 14th output is filled from
  // the 12th afterwards.
  os_asm_sys_version = 0x3001;
  EXPECT_EQ(os_qzasm_get_disk_info(1, 0xFFFF, 3, 4, 0x8001, 6, 7, a8, 9, a10, 11, &a12, &a13, &a14, 15, 16, &a17,
                                   &a18, 19, 20, 21, 22),
            0);
  EXPECT_EQ(g_disk.a2, 0xFFFF);
  EXPECT_EQ(g_disk.a5, 0x8001);
  EXPECT_EQ(g_disk.a7, 7);
  EXPECT_EQ(g_disk.a10, a10);
  EXPECT_EQ(g_disk.a11, 11);
  EXPECT_EQ(g_disk.a13, &a13);
  EXPECT_EQ(g_disk.a22, 22);
  EXPECT_EQ(a14, 5);  // the 12th copied to the 14th
  EXPECT_EQ(a13, 9);
  // Starts at -1 and the fake would write 77, so zero shows that the forward sets this output
  // itself.
  EXPECT_EQ(a17, 0);
  EXPECT_EQ(a18, 0);
  EXPECT_STREQ(a8, "path");

  // Reset so that the values checked next can only come from the second call.
  a12 = a13 = a14 = 0;
  os_asm_sys_version = 0x3000;
  EXPECT_EQ(os_qzasm_get_disk_info(1, 2, 3, 4, 5, 6, 7, a8, 9, a10, 11, &a12, &a13, &a14, 15, 16, &a17, &a18, 19,
                                   20, 21, 22),
            0);
  // At 0x3000 and below the server gets no state buffer. The forward fills in "NORMAL" itself,
  // empties the path and reports -1 in the 13th output, while the server's 9 lands in the 14th.
  EXPECT_EQ(g_disk.a10, nullptr);
  EXPECT_EQ(g_disk.a11, 0);
  EXPECT_EQ(g_disk.a13, &a14);  // the 14th in the 13th place
  EXPECT_EQ(a14, 9);
  EXPECT_EQ(a13, -1);
  EXPECT_STREQ(a10, "NORMAL");
  EXPECT_STREQ(a8, "");

  os_asm_get_disk_info = nullptr;
  // Every output pointer is null here, so the missing entry has to be noticed before any output is
  // written.
  EXPECT_EQ(os_qzasm_get_disk_info(0, 0, 0, 0, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0,
                                   nullptr, nullptr, 0, 0, 0, 0),
            -1);
  os_asm_get_disk_info = saved;
  os_asm_sys_version = saved_version;
}

TEST(AsmInfo, SysInfoForward) {
  os_get_asmapi_sys_info_fn saved = os_get_asmapi_sys_info;
  os_get_asmapi_sys_info = nullptr;
  EXPECT_EQ(os_qzasm_get_asmapi_sys_info(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr,
                                         nullptr),
            -1);
  // A lambda without captures converts to a plain function pointer. It writes only the two outputs
  // the call below supplies, as the others are null.
  os_get_asmapi_sys_info = [](i32, u32* v1, u32*, u32*, u32*, u32*, u32*, i32, i32, char*, i32* len) -> i32 {
    *v1 = 0x3001;
    *len = 3;
    // Differs from the -1 of the unregistered case, showing that the entry's own result is
    // returned.
    return 1;
  };
  u32 v1 = 0;
  i32 len = 0;
  EXPECT_EQ(os_qzasm_get_asmapi_sys_info(0, &v1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, &len),
            1);
  EXPECT_EQ(v1, 0x3001u);
  EXPECT_EQ(len, 3);
  os_get_asmapi_sys_info = saved;
}

}  // namespace
