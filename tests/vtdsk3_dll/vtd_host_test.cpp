// The voting disk of qz/vtd.h driven as a host program drives it, through
// the public header alone (the disks are laid out by the test's own
// fixture): endpoint records written on the single-copy disk and on a
// multi-copy set come back field by field (texts at the longest their
// fields hold), and the functions that fill a caller's room keep to it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qz/vtd.h"
#include "support/dcr_fixture.h"
#include "support/host_check.h"
#include "support/temp_dir.h"

using namespace dcrfx;

namespace {

// The fields of an endpoint record that a whole-block write stores: not
// the link-lost value (written as 1), nor, on a multi-copy set, the
// status text (written empty) and the timestamp (the block's version).
std::string record(const vtd_blk_info& r, bool multi) {
  std::ostringstream o;
  o << "ep=" << +r.ep_seqno << " dcr=" << +r.dcr_seqno << " inst=<" << r.inst_name << "> work=" << +r.work_sta
    << " guid=" << r.guid << " pid=" << r.pid << " sys=" << r.sys_status << " vtd=" << r.vtd_status
    << " master=" << +r.master_ep << " crash=" << +r.crash_over << " lost=";
  for (int i = 0; i < VTD_MAX_EPS; ++i) o << +r.link_lost[i];
  o << " start=" << r.start_value;
  if (multi) {
    o << " time=";
    for (size_t i = 0; i < sizeof r.write_time; ++i) o << +reinterpret_cast<const u8*>(&r.write_time)[i] << ".";
  } else {
    o << " ts=" << r.timestamp;
  }
  return o.str();
}

vtd_blk_info random_record(std::mt19937& rng, u8 e) {
  auto num = [&](u64 lo, u64 hi) { return std::uniform_int_distribution<u64>(lo, hi)(rng); };
  vtd_blk_info r;
  std::memset(&r, 0, sizeof r);
  r.ep_seqno = e;
  r.dcr_seqno = static_cast<u8>(num(0, 255));
  const std::string inst(num(0, 128), static_cast<char>(num(1, 255)));
  std::memcpy(r.inst_name, inst.c_str(), inst.size() + 1);
  r.work_sta = static_cast<u8>(num(0, 255));
  r.guid = num(0, ~0ull);
  r.pid = static_cast<u32>(num(0, 0xFFFFFFFFu));
  r.timestamp = num(0, ~0ull);
  r.sys_status = static_cast<u32>(num(0, 0xFFFFFFFFu));
  r.vtd_status = static_cast<u32>(num(0, 0xFFFFFFFFu));
  const std::string text(num(0, 256), static_cast<char>(num(1, 255)));
  std::memcpy(r.status_text, text.c_str(), text.size() + 1);
  r.master_ep = static_cast<u8>(num(0, 255));
  r.crash_over = static_cast<u8>(num(0, 1));
  for (u8& l : r.link_lost) l = static_cast<u8>(num(0, 1));
  r.link_lost_value = static_cast<u8>(num(0, 255));
  r.start_value = static_cast<u16>(num(0, 0xFFFF));
  r.write_time.year = static_cast<i16>(num(1, 9999));
  r.write_time.month = static_cast<u8>(num(1, 12));
  r.write_time.day = static_cast<u8>(num(1, 28));
  r.write_time.second = static_cast<u8>(num(0, 59));
  return r;
}

struct Closer {
  ~Closer() {
    vtd_sys_close();
    vtd3_sys_close();
  }
};

// Random endpoint records written and read back on both forms: every
// field the form holds.
TEST(VtdHost, EndpointRecordsComeBackFieldByField) {
  Closer closer;
  TempDir t("vtdhost");
  std::mt19937 rng(9090u);
  for (const bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi-copy set" : "single-copy disk");
    if (multi) {
      SetSpec s;
      mkdir((t / "set").c_str(), 0755);
      std::vector<std::string> paths;
      for (int i = 0; i < 3; ++i) paths.push_back(t / ("set/c" + std::to_string(i) + ".asm"));
      for (u16 i = 0; i < 3; ++i) ASSERT_TRUE(write_multi(paths[i], s, i, paths));
      ASSERT_EQ(vtd3_sys_open((t / "set").c_str(), 0, 0xFFFF, 0, 0, 0), 0);
      ASSERT_EQ(vtd3_n_group_set(3), 0);
    } else {
      const std::string p = t / "v.asm";
      write_single(p, 4099, nullptr, 125);
      ASSERT_EQ(vtd_sys_open(p.c_str(), 0), 0);
      ASSERT_EQ(vtd_n_group_set(2), 0);
    }
    for (int round = 0; round < 24; ++round) {
      const u16 g = static_cast<u16>(round % 2);
      const u8 e = static_cast<u8>(round % VTD_MAX_EPS);
      const vtd_blk_info in = random_record(rng, e);
      vtd_blk_info out;
      std::memset(&out, 0, sizeof out);
      if (multi) {
        ASSERT_EQ(vtd3_blk_info_flush_low(g, e, &in, 0), 0);
        ASSERT_EQ(vtd3_blk_info_get(g, e, &out), 0);
      } else {
        ASSERT_EQ(vtd_blk_info_flush(g, e, &in), 0);
        ASSERT_EQ(vtd_blk_info_get(g, e, &out), 0);
      }
      EXPECT_EQ(record(out, multi), record(in, multi)) << round;
    }
    if (multi) vtd3_sys_close();
    else vtd_sys_close();
  }
}

// The functions that fill a caller's room, given exactly the room their
// header states.
TEST(VtdHost, RoomWritersKeepToTheirRooms) {
  for (u16 code = 0; code < 64; ++code) {
    host_check::Room a(25), b(25);
    vtd_cmd_str_get(code, a.get());
    vtd3_cmd_str_get(code, b.get());
  }
  const std::string path = "/" + std::string(300, 'd') + "/f";
  host_check::Room parent(path.size() + 1);
  EXPECT_EQ(vtd_get_parent_dir(path.c_str(), parent.get()), 1);

  Closer closer;
  TempDir t("vtdroom");
  SetSpec s;
  const std::string dir = t / std::string(100, 'p');
  mkdir(dir.c_str(), 0755);
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) paths.push_back(dir + "/" + std::string(40, 'c') + std::to_string(i) + ".asm");
  for (u16 i = 0; i < 3; ++i) ASSERT_TRUE(write_multi(paths[i], s, i, paths));
  ASSERT_EQ(vtd3_sys_open(dir.c_str(), 0, 0xFFFF, 0, 0, 0), 0);
  ASSERT_EQ(vtd3_n_group_set(3), 0);
  host_check::Room names(VTD3_N_COPY * 257);
  EXPECT_EQ(vtd3_get_dcrv_path(reinterpret_cast<char(*)[257]>(names.get())), 3);
  host_check::Room states(VTD3_N_COPY);
  (void)vtd3_get_dcrv_stat(states.bytes(), 0xFFFF);

  // A command request's text of 256 characters into its 257-byte room.
  const std::string text(256, 't');
  const u8 sixteen[16] = {};
  ASSERT_EQ(vtd3_blk_req_cmd_flush(1, 9, 2, 34, 1, 0, 0, sixteen, text.c_str()), 0);
  host_check::Room back(257);
  u64 seq = 0, arg = 0;
  u16 code = 0;
  u8 b0 = 0, b1 = 0, b16[16];
  EXPECT_EQ(vtd3_blk_req_cmd_read(1, 2, &seq, &code, &arg, &b0, &b1, b16, back.get()), 0);
  EXPECT_EQ(std::string(back.get()), text);
}

}  // namespace
