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

// Group numbers are checked against the count and refused with -14008; endpoint numbers and counts
// stop at 16 and are refused with -14009. The count itself must be 1 to 3.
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
  // With the cached count overwritten, the 3 that comes back must have been read from the copies.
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
  // The flush stores type 9 without complaint; it is the read that answers -14009.
  ASSERT_EQ(vtd3_group_binfo_flush(1, 9, 1), 0);
  EXPECT_EQ(vtd3_group_binfo_read(1, &type, nullptr, 0), -14009);

  // A new voting file gets every block through the initialisation writers.
  vtd_blk_info blank{};
  ASSERT_EQ(vtd3_blk_info_flush(2, 15, &blank), 0);
  ASSERT_EQ(vtd3_blk_info_flush(0, 1, &blank), 0);
  // Endpoint 15 of group 2 is unit 51, just below the failure versions.
  u64 v1 = 0, v2 = 0, ts = 0;
  ASSERT_EQ(vtd3_blk_timestamp_flush(2, 15, 999, 4, 169, "all well", &v1), 0);
  // A null text is allowed, and each flush must still return a higher version than the one before.
  ASSERT_EQ(vtd3_blk_timestamp_flush(2, 15, 999, 4, 169, nullptr, &v2), 0);
  EXPECT_GT(v2, v1);
  ASSERT_EQ(vtd3_blk_timestamp_read(2, 15, &ts, 0), 0);
  EXPECT_EQ(ts, v2);
  // An ordinary write succeeds on a majority, so the raw bytes of a single copy are looked at only
  // after draining.
  e.drain();
  // Endpoint k of group g is unit 17 * g + 2 + k, here 34 + 2 + 15 = 51. Its status block is the
  // second 512 bytes of the 4096-byte unit and starts with the version, whose low half is compared
  // below.
  auto raw = e.get(0, 51 * 4096 + 512, 512);
  EXPECT_EQ(get32(raw.data(), 504), 16u);
  EXPECT_EQ(get32(raw.data(), 0), uint32_t(v2));
  ASSERT_EQ(vtd3_blk_timestamp_flush(2, 15, 0, 4, 169, "all well", nullptr), 0);
  vtd_blk_info info;
  ASSERT_EQ(vtd3_blk_info_get(2, 15, &info), 0);
  EXPECT_STREQ(info.status_text, "all well");
  EXPECT_EQ(info.sys_status, 4u);
  EXPECT_EQ(info.vtd_status, 169u);
  // Endpoints run from 0 to 15.
  EXPECT_EQ(vtd3_blk_timestamp_read(0, 16, &ts, 0), -14009);

  const u8 sixteen[16] = {9, 8, 7};
  ASSERT_EQ(vtd3_blk_req_cmd_flush(0, 5, 1, 34, 77, 1, 2, sixteen, "move copy"), 0);
  u64 seq = 0, arg = 0;
  u16 code = 0;
  char text[257];
  u8 b16[16];
  // Outputs the caller does not want may be null.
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
  // 0xFF names no single link: it clears the mark set for endpoint 3, while the value is still
  // replaced by 2.
  ASSERT_EQ(vtd3_blk_mal_link_lost_flush(0, 1, 0xFF, 2), 0);
  ASSERT_EQ(vtd3_blk_info_get(0, 1, &info), 0);
  EXPECT_EQ(info.link_lost[3], 0);
  EXPECT_EQ(info.link_lost_value, 2);
}

// The sets go to groups 1, 2 and 0 in turn, and the later reads show that setting one group's
// version keeps the others.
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
  // Unit 52, right after the last endpoint unit (52 * 4096 = 0x34000). Versions are 32-bit values
  // after 8 bytes of header, so group 1 is at 8 + 4. The previous versions use the same layout 512
  // bytes further on, with group 2 at 512 + 8 + 8.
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
  // With copy 2 out of use two of three copies remain: a majority, but not all. That separates the
  // two kinds of write below, and the read still succeeds.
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

// The check compares the version and both status values on disk with those the caller last wrote.
// Any difference means the block is not the caller's own write, so it returns 0 and logs the
// mismatch.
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
  // g_vtd_sys outlives this test, so the multi-copy version is set again before leaving.
  g_vtd_sys.disk_version = 0x3001;
}

}  // namespace

namespace {

// A whole group on three copies: set-up defaults and stored type and count,
// the group unit and its endpoints read at once, disagreement and refresh.
struct Group {
  // Declared before the engine so that it is built first and destroyed last.
  Faults f;
  Engine e{3};
  Group() {
    // The count comes first because group numbers are checked against it.
    EXPECT_EQ(vtd3_n_group_set(3), 0);
    vtd_group_info hdr{};
    for (u16 g = 0; g < 3; ++g) {
      hdr.group_no = g;
      // Groups 0, 1 and 2 get types 2, 3 and 4, so a read from the wrong group shows.
      hdr.type = u16(2 + g);
      hdr.n_ep = 2;
      EXPECT_EQ(vtd3_group_hdr_flush(&hdr), 0);
    }
    // Only group 1 gets endpoints. A test that reads endpoints of another group must write them
    // first.
    vtd_blk_info ep{};
    for (u8 k = 0; k < 2; ++k) {
      ep.ep_seqno = ep.dcr_seqno = k;
      std::snprintf(ep.inst_name, sizeof ep.inst_name, "DB%d", k);
      EXPECT_EQ(vtd3_blk_info_flush(1, k, &ep), 0);
    }
  }
};

TEST(Vtd3Group, SetUpThenWholeGroupRead) {
  Group grp;
  vtd_group_info gi;
  // The fill shows that the set-up writes the fields itself. Type 3 and count 2 come from what the
  // fixture stored for group 1; the endpoint slots get their defaults.
  std::memset(&gi, 0x5A, sizeof gi);
  ASSERT_EQ(vtd3_group_init(1, &gi, 1), 0);
  EXPECT_EQ(gi.group_no, 1);
  EXPECT_EQ(gi.type, 3);
  EXPECT_EQ(gi.n_ep, 2);
  EXPECT_EQ(gi.status0, 1);  // only the cluster services' group starts at 0
  EXPECT_EQ(gi.eps_byte0, 0xFF);
  EXPECT_EQ(gi.eps[15].ep_seqno, 0xFF);
  EXPECT_EQ(gi.eps[15].sys_status, u32(VTD_EP_SHUTDOWN));

  const u8 sixteen[16] = {1, 2, 3};
  // The endpoint summary, the group status and each endpoint's status are flushed separately; the
  // single read below has to bring them together.
  ASSERT_EQ(vtd3_group_eps_flush(1, 5, 6, sixteen, 7, 99), 0);
  ASSERT_EQ(vtd3_group_stas_flush(1, 2, 3), 0);
  u64 ts = 0;
  ASSERT_EQ(vtd3_blk_timestamp_flush(1, 1, 0, 4, 169, "beating", &ts), 0);
  // Reads only as many endpoints as the record's n_ep says, so that field must be set before the
  // call.
  ASSERT_EQ(vtd3_group_info_get(1, &gi), 0);
  EXPECT_EQ(gi.eps_byte0, 5);
  EXPECT_EQ(gi.eps_byte1, 6);
  EXPECT_EQ(gi.eps_byte2, 7);
  EXPECT_EQ(gi.eps_u64, 99u);
  EXPECT_EQ(gi.eps_bytes[2], 3);
  EXPECT_EQ(gi.status0, 2);
  EXPECT_EQ(gi.status1, 3);
  EXPECT_STREQ(gi.eps[0].inst_name, "DB0");
  EXPECT_STREQ(gi.eps[1].inst_name, "DB1");
  EXPECT_EQ(gi.eps[1].timestamp, ts);
  EXPECT_STREQ(gi.eps[1].status_text, "beating");
  EXPECT_EQ(gi.eps[2].ep_seqno, 0xFF);  // past the count: untouched

  // Bad arguments are refused before any read.
  EXPECT_EQ(vtd3_group_info_get(3, &gi), -14008);
  vtd_group_info big = gi;
  // One more than the 16 slots of eps.
  big.n_ep = 17;
  EXPECT_EQ(vtd3_group_info_get(1, &big), -14009);
}

TEST(Vtd3Group, DisagreementAndRefresh) {
  Group grp;
  vtd_group_info gi;
  ASSERT_EQ(vtd3_group_init(1, &gi, 1), 0);
  ASSERT_EQ(vtd3_group_stas_flush(1, 2, 3), 0);
  // Copies 0 and 1 hold newer, valid status blocks of their own: no two
  // copies agree.
  grp.e.drain();
  // Each planted block gets its own version, far above any the engine has written, and its own
  // content. Copy 2 keeps the real block, so the three copies hold three different versions and
  // none has a majority.
  for (int c = 0; c < 2; ++c) {
    std::vector<uint8_t> b(512, 0);
    put64(b.data(), 0, (~0ull >> 8) - c);
    b[8] = uint8_t(9 + c);
    // The checksum has to be right, or the block would count as damaged instead of as a differing
    // copy.
    seal(b.data(), 508);
    // The group unit is 17 * g + 1, here 18, and its status block starts 512 bytes in, at 18 *
    // 4096 + 512 = 74240.
    grp.e.put(c, (17 * 1 + 1) * 4096 + 512, b);
  }
  vtd_group_info before;
  // Copied with memcpy because plain assignment need not copy padding, which the memcmp below also
  // compares.
  std::memcpy(&before, &gi, sizeof gi);
  i32 refresh = 0;
  EXPECT_EQ(vtd3_group_info_get_ex(1, &gi, &refresh), 100);
  EXPECT_EQ(std::memcmp(&before, &gi, sizeof gi), 0);  // left as it was
  EXPECT_EQ(vtd3_group_info_get(1, &gi), 100);         // filled all the same
  EXPECT_EQ(gi.group_no, 1);
  EXPECT_STREQ(gi.eps[1].inst_name, "DB1");

  // Refresh: the stored count comes in first and the flag clears.
  ASSERT_EQ(vtd3_group_binfo_flush(2, 4, 1), 0);
  vtd_group_info g2;
  ASSERT_EQ(vtd3_group_init(2, &g2, 0), 0);
  ASSERT_EQ(vtd3_blk_info_flush(2, 0, &gi.eps[1]), 0);
  // A count of 0 in the record is no error while the refresh flag is set, because the stored count
  // replaces it before the endpoints are read.
  g2.n_ep = 0;
  refresh = 1;
  ASSERT_EQ(vtd3_group_info_get_ex(2, &g2, &refresh), 0);
  EXPECT_EQ(refresh, 0);
  EXPECT_EQ(g2.n_ep, 1);
  EXPECT_EQ(g2.type, 4);
  EXPECT_STREQ(g2.eps[0].inst_name, "DB1");
  // A stored count of 0: -14009, the flag stays set, the record keeps its count.
  ASSERT_EQ(vtd3_group_binfo_flush(2, 4, 0), 0);
  refresh = 1;
  EXPECT_EQ(vtd3_group_info_get_ex(2, &g2, &refresh), -14009);
  EXPECT_EQ(refresh, 1);
  EXPECT_EQ(g2.n_ep, 1);
  EXPECT_TRUE(grp.e.lines.has("vtd3_group_info_get_ex grp_seq:2 n_ep:0 code:-14009"));
}

// Stands in for the halt hook. It must not return, and it uses _exit so that no exit handlers or
// static destructors run in the dying child. The message goes to stderr, where EXPECT_EXIT matches
// it.
[[noreturn]] void group_halt(const char* msg, i32 code) {
  fprintf(stderr, "halt(%d): %s\n", code, msg);
  fflush(stderr);
  _exit(3);
}

TEST(Vtd3GroupDeath, GroupBeyondTheCountHalts) {
  // In this style the child runs the test program again from its start instead of continuing in a
  // forked copy, which matters when a process has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto beyond = [] {
    Faults f;
    Engine e(3);
    g_os_sysfn.halt = group_halt;
    // Two groups make 0 and 1 valid, so group 2 is the first beyond the count.
    vtd3_n_group_set(2);
    vtd_group_info gi;
    vtd3_group_init(2, &gi, 0);
  };
  EXPECT_EXIT(beyond(), testing::ExitedWithCode(3),
              "halt\\(-14009\\): vtd3_group_init check group seq failed, please check and retry");
}

}  // namespace

namespace {

// Starting an endpoint first compares the stored numbers and name with the arguments, and only on
// a match writes a new guid, the pid and the start values. If the copies give no agreed identity
// there is nothing to compare, and the arguments are taken as they are.
TEST(Vtd3Group, EndpointStart) {
  Group grp;  // group 1: endpoints 0 "DB0" and 1 "DB1"
  u64 guid = 0;
  ASSERT_EQ(vtd3_blk_info_init(nullptr, 1, 1, &guid, 6, 1, 77, "DB1"), 0);
  EXPECT_NE(guid, ~0ull);
  vtd_blk_info r;
  ASSERT_EQ(vtd3_blk_info_get(1, 1, &r), 0);
  EXPECT_EQ(r.guid, guid);
  EXPECT_EQ(r.sys_status, 6u);
  EXPECT_EQ(r.start_value, 77);
  EXPECT_EQ(r.pid, u32(getpid()));
  EXPECT_EQ(r.crash_over, 1);
  EXPECT_EQ(r.master_ep, 0xFF);
  EXPECT_STREQ(r.inst_name, "DB1");
  u64 again = 0;
  ASSERT_EQ(vtd3_blk_info_init(nullptr, 1, 1, &again, 6, 4, 78, "DB1"), 0);
  // Each start gets its own guid, even for the same instance.
  EXPECT_NE(again, guid);
  ASSERT_EQ(vtd3_blk_info_get(1, 1, &r), 0);
  EXPECT_EQ(r.crash_over, 0);  // start mode 4

  // Another instance's name: event 677, nothing written, guid all ones.
  EXPECT_EQ(vtd3_blk_info_init(nullptr, 1, 1, &guid, 6, 1, 0, "DB2"), -14009);
  EXPECT_EQ(guid, ~0ull);
  EXPECT_TRUE(grp.e.lines.has("VTD check failed, blk_info(ep_seqno:1, dcr_seqno:1, inst_name:DB1) and "
                              "inst_info(ep_seqno:1, dcr_seqno:1, inst_name:DB2) is not match. Please check ini files."));
  EXPECT_EQ(vtd3_blk_info_init(nullptr, 1, 0, &guid, 6, 1, 0, "DB1"), -14009);  // endpoint 0 is DB0

  // Copies that disagree about the identity: the unit is rebuilt from the arguments.
  grp.e.drain();
  // Copies 1 and 2 get valid identity blocks with different versions and different numbers, 7 and
  // 8, while copy 0 keeps the real one, so no two agree.
  for (int c = 1; c < 3; ++c) {
    std::vector<uint8_t> b(512, 0);
    put64(b.data(), 0, (~0ull >> 8) - c);
    b[8] = b[9] = uint8_t(6 + c);
    seal(b.data(), 508);
    // Endpoint 0 of group 1 is unit 17 + 2 + 0 = 19. The identity block is at the start of the
    // unit, ahead of the status block.
    grp.e.put(c, (17 * 1 + 2 + 0) * 4096, b);
  }
  // DB9 is accepted here only because the stored name cannot be established; against a readable
  // DB0 it would be refused like DB1 above.
  ASSERT_EQ(vtd3_blk_info_init(nullptr, 1, 0, &guid, 5, 1, 0, "DB9"), 0);
  ASSERT_EQ(vtd3_blk_info_get(1, 0, &r), 0);
  EXPECT_STREQ(r.inst_name, "DB9");
  EXPECT_EQ(r.ep_seqno, 0);
  EXPECT_EQ(r.guid, guid);
}

}  // namespace
