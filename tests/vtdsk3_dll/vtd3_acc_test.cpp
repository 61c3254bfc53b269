// Accessors of the multi-copy voting file: units and offsets, versions as
// timestamps, texts, failure versions, and the hand-over to the
// single-copy twin.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vtdsk3_dll/vtd_engine.h"

using namespace dcrfx;
using namespace vtdfx;

namespace {

TEST(Vtd3Acc, HeaderGroupsAndEndpoints) {
  Faults f;
  Engine e(3);
  EXPECT_EQ(vtd3_n_group_set(0), -14008);
  EXPECT_EQ(vtd3_n_group_set(4), -14008);
  ASSERT_EQ(vtd3_n_group_set(3), 0);
  e.drain();
  for (int c = 0; c < 3; ++c) {
    auto h = e.get(c, 0, 512);
    EXPECT_EQ(std::memcmp(h.data() + 8, "VTDSK", 5), 0);
    EXPECT_EQ(get32(h.data(), 13), 258u);
    EXPECT_EQ(get16(h.data(), 25), 3);
    EXPECT_EQ(get32(h.data(), 0), 0u);  // initialisation writes carry version 0
  }
  g_vtd_sys.n_group_cache = 0xFFFF;
  u16 n = 0;
  ASSERT_EQ(vtd3_n_group_get(&n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(vtd3_hdr_check_checksum(), 0);

  ASSERT_EQ(vtd3_group_binfo_flush(2, 4, 16), 0);
  u16 type = 0;
  u8 cnt = 0;
  EXPECT_EQ(vtd3_group_binfo_read(2, &type, &cnt, 0), 0);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(cnt, 16);
  EXPECT_EQ(vtd3_group_binfo_read(3, &type, &cnt, 0), -14008);
  ASSERT_EQ(vtd3_group_binfo_flush(1, 9, 1), 0);
  EXPECT_EQ(vtd3_group_binfo_read(1, &type, nullptr, 0), -14009);

  // A new voting file gets every block through the initialisation writers.
  vtd_blk_info blank{};
  ASSERT_EQ(vtd3_blk_info_flush(2, 15, &blank), 0);
  ASSERT_EQ(vtd3_blk_info_flush(0, 1, &blank), 0);
  // Endpoint 15 of group 2 is unit 51, just below the failure versions.
  u64 v1 = 0, v2 = 0, ts = 0;
  ASSERT_EQ(vtd3_blk_timestamp_flush(2, 15, 999, 4, 169, "all well", &v1), 0);
  ASSERT_EQ(vtd3_blk_timestamp_flush(2, 15, 999, 4, 169, nullptr, &v2), 0);
  EXPECT_GT(v2, v1);
  ASSERT_EQ(vtd3_blk_timestamp_read(2, 15, &ts, 0), 0);
  EXPECT_EQ(ts, v2);
  e.drain();
  auto raw = e.get(0, 51 * 4096 + 512, 512);
  EXPECT_EQ(get32(raw.data(), 504), 16u);
  EXPECT_EQ(get32(raw.data(), 0), uint32_t(v2));
  ASSERT_EQ(vtd3_blk_timestamp_flush(2, 15, 0, 4, 169, "all well", nullptr), 0);
  vtd_blk_info info;
  ASSERT_EQ(vtd3_blk_info_get(2, 15, &info), 0);
  EXPECT_STREQ(info.status_text, "all well");
  EXPECT_EQ(info.sys_status, 4u);
  EXPECT_EQ(info.vtd_status, 169u);
  EXPECT_EQ(vtd3_blk_timestamp_read(0, 16, &ts, 0), -14009);

  const u8 sixteen[16] = {9, 8, 7};
  ASSERT_EQ(vtd3_blk_req_cmd_flush(0, 5, 1, 34, 77, 1, 2, sixteen, "move copy"), 0);
  u64 seq = 0, arg = 0;
  u16 code = 0;
  char text[257];
  u8 b16[16];
  ASSERT_EQ(vtd3_blk_req_cmd_read(0, 1, &seq, &code, &arg, nullptr, nullptr, b16, text), 0);
  EXPECT_EQ(seq, 5u);
  EXPECT_EQ(code, 34);
  EXPECT_EQ(arg, 77u);
  EXPECT_STREQ(text, "move copy");
  EXPECT_EQ(b16[2], 7);

  ASSERT_EQ(vtd3_blk_mal_link_lost_flush(0, 1, 3, 6), 0);
  ASSERT_EQ(vtd3_blk_info_get(0, 1, &info), 0);
  EXPECT_EQ(info.link_lost[3], 1);
  EXPECT_EQ(info.link_lost_value, 6);
  ASSERT_EQ(vtd3_blk_mal_link_lost_flush(0, 1, 0xFF, 2), 0);
  ASSERT_EQ(vtd3_blk_info_get(0, 1, &info), 0);
  EXPECT_EQ(info.link_lost[3], 0);
  EXPECT_EQ(info.link_lost_value, 2);
}

TEST(Vtd3Acc, FailureVersions) {
  Faults f;
  Engine e(3);
  ASSERT_EQ(vtd3_other_info_init(), 0);
  ASSERT_EQ(vtd3_grp_fail_ver_set(1, 7), 0);
  ASSERT_EQ(vtd3_grp_pre_fail_ver_set(2, -3), 0);
  ASSERT_EQ(vtd3_grp_fail_ver_set(0, 11), 0);
  EXPECT_EQ(vtd3_grp_fail_ver_get(1), 7);
  EXPECT_EQ(vtd3_grp_fail_ver_get(0), 11);
  EXPECT_EQ(vtd3_grp_pre_fail_ver_get(2), -3);
  EXPECT_EQ(vtd3_grp_fail_ver_set(3, 1), -14008);
  e.drain();
  auto raw = e.get(1, 0x34000, 1024);
  EXPECT_EQ(get32(raw.data(), 8 + 4), 7u);
  EXPECT_EQ(get32(raw.data(), 512 + 8 + 8), uint32_t(-3));
}

TEST(Vtd3Acc, NamesAndWholeUnits) {
  char out[25];
  vtd3_cmd_str_get(18, out);
  EXPECT_STREQ(out, "PRE SUSPEND");
  vtd3_cmd_str_get(36, out);
  EXPECT_STREQ(out, "SELF_LINK_CHECK");
  vtd3_cmd_str_get(34, out);
  EXPECT_STREQ(out, "MOD_DCRV");
  Faults f;
  Engine e(3, {2});
  vtd_blk_info r{};
  ASSERT_EQ(vtd3_blk_info_flush(1, 3, &r), -14003);
  r.ep_seqno = 4;
  std::strcpy(r.inst_name, "DB4");
  r.master_ep = 0xFF;
  r.sys_status = 6;
  EXPECT_EQ(vtd3_blk_info_flush(1, 4, &r), -14003);  // an initialisation write needs every copy
  EXPECT_EQ(vtd3_blk_info_flush_low(1, 4, &r, 0), 0);  // an ordinary one a majority
  vtd_blk_info back;
  ASSERT_EQ(vtd3_blk_info_get(1, 4, &back), 0);
  EXPECT_STREQ(back.inst_name, "DB4");
  EXPECT_EQ(back.ep_seqno, 4);
}

}  // namespace

namespace {

TEST(Vtd3Live, OwnWriteConfirmation) {
  Faults f;
  Engine e(3);
  vtd_blk_info blank{};
  ASSERT_EQ(vtd3_blk_info_flush(0, 2, &blank), 0);
  u64 v = 0;
  ASSERT_EQ(vtd3_blk_timestamp_flush(0, 2, 0, 4, 169, nullptr, &v), 0);
  EXPECT_EQ(vtd3_blk_timestamp_check(0, 2, v, 4, 169), 1);
  EXPECT_EQ(vtd3_blk_timestamp_check(0, 2, v + 1, 4, 169), 0);
  EXPECT_TRUE(e.lines.has("vtd3_blk_timestamp_check ts("));
  g_vtd_sys.disk_version = 0x1004;  // the single-copy disk: confirmed without reading
  EXPECT_EQ(vtd3_blk_timestamp_check(0, 2, 12345, 0, 0), 1);
  g_vtd_sys.disk_version = 0x3001;
}

}  // namespace
