// The cluster registry of qz/dcr.h driven as a host program drives it,
// through the public header alone (the disk is laid out by the test's own
// fixture): group blocks written through the registry come back field by
// field, a name their field cannot hold is refused with the block as it
// was, the block accessors keep to their fields and their getters to the
// room they state, and the other functions that fill a caller's room keep
// to it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qz/dcr.h"
#include "support/dcr_fixture.h"
#include "support/host_check.h"
#include "support/temp_dir.h"

using namespace dcrfx;

namespace {

struct Registry {
  TempDir t{"dcrhost"};
  std::string path = t / "reg.asm";
  Image img;
  i32 rc = 0;
  Registry() {
    img.header(261, 3, std::string(255, 'v').c_str());
    img.group(0, 2, "GRP_CSS", {0, 1});
    img.group(1, 4, "GRP_DB", {0});
    img.group(2, 3, "GRP_ASM", {0});
    img.endpoint(2, 0, 0, std::string(127, 'n').c_str(), std::string(127, 'h').c_str(), 9341);
    write_single(path, 4099, &img);
    rc = dcr_sys_init(nullptr, path.c_str(), nullptr, nullptr, nullptr);
  }
  ~Registry() { dcr_sys_destroy(nullptr); }
  std::vector<uint8_t> disk_grp(int g) { return pread_at(path, 8 * MIB + 4096u * (g + 1), 4096); }
};

std::string fields(const dcr_grp_info& g) {
  std::ostringstream o;
  o << "type=" << g.type << " name=<" << g.name << "> n_ep=" << +g.n_ep << " slots=";
  for (int i = 0; i < 16; ++i) o << +g.slot_tab[i] << ",";
  o << " n_err=" << +g.n_err << " errs=";
  for (int i = 0; i < 16; ++i) o << +g.err_slots[i] << ",";
  o << " dskchk=" << g.dskchk_cnt;
  return o.str();
}

// Random group records written and read back through the open registry:
// every field the block holds comes back; a name of 128 characters, which
// the block's field cannot hold with its NUL, is refused and the block on
// the disk stays as it was.
TEST(DcrHost, GroupBlocksComeBackOrAreRefused) {
  Registry r;
  ASSERT_EQ(r.rc, 0);
  std::mt19937 rng(616u);
  auto num = [&](u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); };
  for (int round = 0; round < 16; ++round) {
    dcr_grp_info in;
    std::memset(&in, 0x5A, sizeof in);  // what the caller's record holds past the texts
    in.type = static_cast<u16>(num(2, 4));
    const std::string name(num(1, 127), static_cast<char>(num(1, 255)));
    std::memcpy(in.name, name.c_str(), name.size() + 1);
    in.n_ep = static_cast<u8>(num(0, 16));
    in.n_err = static_cast<u8>(num(0, 16));
    for (int i = 0; i < 16; ++i) {
      in.slot_tab[i] = static_cast<u8>(num(0, 15));
      in.err_slots[i] = static_cast<u8>(num(0, 15));
    }
    in.dskchk_cnt = num(0, 0xFFFFFFFFu);
    const u16 g = static_cast<u16>(num(0, 2));
    ASSERT_EQ(dcr_dll_set_grp_info(g, &in), 0);
    dcr_grp_info out;
    std::memset(&out, 0, sizeof out);
    ASSERT_EQ(dcr_dll_get_grp_info(g, &out), 0);
    EXPECT_EQ(fields(out), fields(in));
    EXPECT_EQ(out.index, g);
  }
  const std::vector<uint8_t> before = r.disk_grp(1);
  dcr_grp_info in;
  std::memset(&in, 0, sizeof in);
  in.type = 4;
  std::memset(in.name, 'L', 128);
  EXPECT_EQ(dcr_dll_set_grp_info(1, &in), -803);
  EXPECT_EQ(r.disk_grp(1), before);
}

// The accessors: getters fill the room they state (width + 1) from a
// field holding no NUL; setters stay inside their field and keep its NUL.
TEST(DcrHost, BlockAccessorsKeepToTheirFieldsAndRooms) {
  std::vector<u8> hdr(4096, 'x'), grp(4096, 'x'), ep(65536, 'x');
  struct getter {
    const char* what;
    void (*get)(const void*, char*);
    const u8* blk;
    size_t width;
  };
  const getter getters[] = {
      {"voting-disk path", dcr_hdr_get_vtd_path, hdr.data(), 256},
      {"group name", dcr_grp_get_grp_name, grp.data(), 128},
      {"endpoint name", dcr_ep_get_ep_name, ep.data(), 128},
      {"host", dcr_ep_get_ep_hostname, ep.data(), 128},
      {"virtual IP", dcr_ep_get_ep_vip, ep.data(), 128},
      {"netmask", dcr_ep_get_ep_vip_netmask, ep.data(), 128},
      {"load path", dcr_ep_get_asm_load_path, ep.data(), 256},
      {"backup path", dcr_ep_get_dcr_bak_path, ep.data(), 256},
      {"voting-disk path (multi-copy)", dcr3_hdr_get_vtd_path, hdr.data(), 256},
      {"group name (multi-copy)", dcr3_grp_get_grp_name, grp.data(), 128},
      {"host (multi-copy)", dcr3_ep_get_ep_hostname, ep.data(), 128},
  };
  for (const getter& g : getters) {
    SCOPED_TRACE(g.what);
    host_check::Room out(g.width + 1);
    g.get(g.blk, out.get());
    EXPECT_EQ(std::strlen(out.get()), g.width);
  }
  for (auto set : {dcr_grp_set_grp_name, dcr3_grp_set_grp_name}) {
    std::vector<u8> b(4096, 0xEE);
    set(b.data(), std::string(300, 'n').c_str());
    EXPECT_EQ(b[1], 0xEE);  // the field starts at 2
    EXPECT_EQ(b[2 + 126], 'n');
    EXPECT_EQ(b[2 + 127], 0);  // the field keeps its NUL
    EXPECT_EQ(b[130], 0xEE);   // and ends at 130
  }
}

// The other rooms of the family, each exactly as stated.
TEST(DcrHost, RoomWritersKeepToTheirRooms) {
  Registry r;
  ASSERT_EQ(r.rc, 0);
  host_check::Room vtd(257);
  EXPECT_EQ(dcr_dll_get_vtd_path(vtd.get()), 255);
  const std::string path = "/" + std::string(300, 'd') + "/f";
  host_check::Room parent(path.size() + 1);
  EXPECT_EQ(dcr_get_parent_dir(path.c_str(), parent.get()), 1);
  EXPECT_EQ(std::string(parent.get()), "/" + std::string(300, 'd'));

  u8 n_ep = 0, n_ok = 0, n_err = 0;
  host_check::Room ok(16), tab(16), map(16), errs(16);
  EXPECT_EQ(dcr_dll_group_get_ok_ep_arr_ex(0, &n_ep, &n_ok, ok.bytes(), tab.bytes(), map.bytes(), nullptr), 0);
  EXPECT_EQ(n_ep, 2);
  EXPECT_EQ(dcr_dll_group_get_err_ep_arr(1, &n_err, errs.bytes(), map.bytes()), 0);

  dcr_ep_info ep;
  EXPECT_EQ(dcr_dll_get_ep_info_by_type(2, 0, &ep), 0);
  EXPECT_EQ(std::string(ep.name), std::string(127, 'n'));
  EXPECT_EQ(std::string(ep.host), std::string(127, 'h'));

  // The open's message room, on a failing open of another registry.
  dcr_sys_destroy(nullptr);
  host_check::Room msg(512);
  i32 len = 0;
  EXPECT_LT(dcr_sys_init(nullptr, (r.t / std::string(200, 'm')).c_str(), nullptr, msg.get(), &len), 0);
  EXPECT_EQ(static_cast<size_t>(len), std::strlen(msg.get()));
}

}  // namespace
