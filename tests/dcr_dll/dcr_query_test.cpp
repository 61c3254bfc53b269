// Registry queries on a single-copy disk: header, groups with their retry,
// endpoints with the netmask and IPv6 rules, look-ups by type and name,
// and the error-list edits (also from two processes at once).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "dcr_dll/dcr_sys.h"
#include "os/os_sysfn.h"
#include "support/dcr_fixture.h"
#include "support/temp_dir.h"

using namespace dcrfx;

namespace {

// Holds the number of pauses asked for since the last reset, so a test can tell how often a read
// was retried.
std::atomic<int> g_sleeps{0};
// Returns at once with success, so retries cost no real time and leave just their count behind.
int counting_sleep(const struct timespec*, struct timespec*) {
  g_sleeps++;
  return 0;
}

// An open registry over a disk with three groups: CSS (2 endpoints), DB
// "GRP_DB" (slot table {2, 0, 1}) and a second DB group.
struct Registry {
  TempDir t{"dcrq"};
  std::string path = t / "reg.asm";
  Image img;
  // Copied by the member initializer, before the constructor body replaces nanosleep; the
  // destructor needs this copy to give later tests the real table back.
  os_sysfn_table saved = g_os_sysfn;
  explicit Registry(uint16_t version = 261) {
    g_sleeps = 0;
    // Must come before dcr_sys_init, or the pause inside the open would really be slept.
    g_os_sysfn.nanosleep = counting_sleep;
    img.header(version, 3, "/shared/vtd.asm");
    img.group(0, 2, "GRP_CSS", {0, 1});
    // In the slot table the position is the sequence number and the value is the slot: {2, 0, 1}
    // puts sequence 0 in slot 2, sequence 1 in slot 0 and sequence 2 in slot 1. The last list,
    // {0}, marks slot 0 as in error.
    img.group(1, 4, "GRP_DB", {2, 0, 1}, {0});
    img.group(2, 4, "GRP_DB2", {0});
    img.endpoint(2, 0, 0, "CSS0", "10.0.0.1", 9341);
    img.endpoint(2, 1, 1, "CSS1", "[fe80::1]", 9342);
    // The numbers are type, slot and sequence, and they have to agree with the slot table above:
    // slot 0 holds sequence 1, slot 1 sequence 2, slot 2 sequence 0.
    img.endpoint(4, 0, 1, "db_b", "10.0.0.3", 5236, "192.168.0.10", "");
    img.endpoint(4, 1, 2, "DB_C", "10.0.0.4", 5237, "", "255.255.0.0");
    img.endpoint(4, 2, 0, "db_a", "[not-ipv6]", 5238, "192.168.0.11", "255.255.0.0");
    write_single(path, 4099, &img);
    char msg[512];
    rc = dcr_sys_init(nullptr, path.c_str(), nullptr, msg, nullptr);
    g_sleeps = 0;  // the open's own 10 ms pause
  }
  ~Registry() {
    dcr_sys_destroy(nullptr);
    g_os_sysfn = saved;
  }
  int rc;
  // The header fills the first 4096 bytes of the image at 8 MiB, so the block of group g starts g
  // + 1 blocks in; group 1 is at 8 MiB + 8192.
  std::vector<uint8_t> disk_grp(int g) { return pread_at(path, 8 * MIB + 4096u * (g + 1), 4096); }
};

TEST(DcrQuery, HeaderAndVotingPath) {
  Registry r;
  ASSERT_EQ(r.rc, 0);
  dcr_hdr_info h;
  std::memset(&h, 0, sizeof h);
  EXPECT_EQ(dcr_dll_get_hdr_info(&h), 0);
  EXPECT_EQ(h.signature, 0x517a4852);
  EXPECT_EQ(h.version, 261);
  EXPECT_EQ(h.n_group, 3);
  // The check word is the last four bytes of the 4096-byte header, hence offset 4092.
  EXPECT_EQ(h.checksum, get32(r.img.hdr(), 4092));
  EXPECT_STREQ(h.vtd_path, "/shared/vtd.asm");
  EXPECT_EQ(std::string(h.dcr_path), r.path);
  EXPECT_EQ(h.oguid, 0x1122334455667788ll);
  EXPECT_EQ(h.mode, 1);
  EXPECT_EQ(std::memcmp(h.pwd_blob, r.img.hdr() + 274, 48), 0);
  char vtd[257];
  // The return value is the length of the path without its NUL; the room is one byte more than the
  // 256-byte field.
  EXPECT_EQ(dcr_dll_get_vtd_path(vtd), 15);
  EXPECT_STREQ(vtd, "/shared/vtd.asm");
}

TEST(DcrQuery, GroupsAndLookUps) {
  Registry r;
  ASSERT_EQ(r.rc, 0);
  dcr_grp_info g;
  ASSERT_EQ(dcr_dll_get_grp_info(1, &g), 0);
  EXPECT_EQ(g.type, 4);
  EXPECT_STREQ(g.name, "GRP_DB");
  EXPECT_EQ(g.n_ep, 3);
  // seq_by_slot is the inverse of the slot table {2, 0, 1}: slot 2 gives 0, slot 0 gives 1, slot 1
  // gives 2, and a slot outside the group gives 0xFF.
  EXPECT_EQ(g.seq_by_slot[2], 0);
  EXPECT_EQ(g.seq_by_slot[0], 1);
  EXPECT_EQ(g.seq_by_slot[1], 2);
  EXPECT_EQ(g.seq_by_slot[3], 0xFF);
  EXPECT_EQ(dcr_dll_get_n_group(4), 2);
  EXPECT_EQ(dcr_dll_get_n_group(3), 0);
  EXPECT_EQ(dcr_dll_find_group_seqno(4, 1), 1);
  // No group has type 3, and 0xFFFF is the answer for that.
  EXPECT_EQ(dcr_dll_find_group_seqno(3, 0), 0xFFFF);
  u8 idx = 0;
  // Group names match without regard to case: the stored name is GRP_DB2.
  EXPECT_EQ(dcr_dll_get_group_seq_by_name("grp_db2", &idx), 0);
  EXPECT_EQ(idx, 2);
  EXPECT_EQ(dcr_dll_get_group_seq_by_name("none", &idx), -13211);

  // None of the expected results is 99, so a value the call failed to write would show.
  u16 slot = 99, seq = 99;
  i32 index = 99;
  EXPECT_EQ(dcr_dll_get_group_seq_by_type(4, "DB_A", &slot, &seq, &index), 0);
  EXPECT_EQ(slot, 2);
  EXPECT_EQ(seq, 0);
  EXPECT_EQ(index, 1);
  // For type 2 the name plays no part: no endpoint is called "ignored", yet group 0 is found. The
  // slot and sequence outputs may be null.
  EXPECT_EQ(dcr_dll_get_group_seq_by_type(2, "ignored", nullptr, nullptr, &index), 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(dcr_dll_get_group_seq_by_type(4, "nobody", nullptr, nullptr, &index), -13203);
  // A failed look-up overwrites the index with -1 instead of leaving the 0 from the call before.
  EXPECT_EQ(index, -1);
  EXPECT_EQ(dcr_dll_get_group_seq_by_type(3, nullptr, nullptr, nullptr, &index), -13203);
}

TEST(DcrQuery, EndpointsNetmaskAndIpv6) {
  Registry r;
  ASSERT_EQ(r.rc, 0);
  dcr_ep_info e;
  std::memset(&e, 0, sizeof e);
  ASSERT_EQ(dcr_dll_get_ep_info_by_type(2, 1, &e), 0);
  // The disk holds "[fe80::1]"; the brackets come off because the text between them is an IPv6
  // address. "[not-ipv6]" below keeps its brackets.
  EXPECT_STREQ(e.host, "fe80::1");
  EXPECT_EQ(e.port, 9342);
  ASSERT_EQ(dcr_dll_get_ep_info_by_type(4, 0, &e), 0);
  EXPECT_STREQ(e.vip_netmask, "255.255.255.0");  // virtual IP set, netmask empty
  ASSERT_EQ(dcr_dll_get_ep_info_by_type(4, 1, &e), 0);
  EXPECT_STREQ(e.vip_netmask, "");  // no virtual IP: netmask empty even when stored
  ASSERT_EQ(dcr_dll_get_ep_info_by_type(4, 2, &e), 0);
  EXPECT_STREQ(e.vip_netmask, "255.255.0.0");
  EXPECT_STREQ(e.host, "[not-ipv6]");
  EXPECT_EQ(dcr_dll_get_ep_info_by_type(5, 0, &e), -13203);
  // Slots run from 0 to 15, so 16 gets the same code as a type without a group.
  EXPECT_EQ(dcr_dll_get_ep_info_by_type(4, 16, &e), -13203);
  ASSERT_EQ(dcr_dll_get_ep_info_by_name(4, "db_c", &e), 0);
  EXPECT_EQ(e.slot, 1);
  EXPECT_EQ(e.seqno, 2);
  // CSS0 exists, but in the type 2 group; a look-up by name stays within the type it is given.
  EXPECT_EQ(dcr_dll_get_ep_info_by_name(4, "CSS0", &e), -13209);
  EXPECT_EQ(dcr_dll_get_ep_info_by_name(3, "x", &e), -13209);

  // A bad endpoint checksum fails at once; a stored 0 passes.
  uint8_t* p = r.img.ep(4, 0);
  // The check word is left as it was, so it no longer fits the block.
  p[10] ^= 1;
  ASSERT_TRUE(pwrite_at(r.path, 8 * MIB + 0x301000, p, 65536));
  // The change was made on the disk alone, so this failure also shows that the query reads the
  // disk and not an image kept from the open.
  EXPECT_EQ(dcr_dll_get_ep_info_by_type(4, 0, &e), -13217);
  EXPECT_EQ(g_sleeps.load(), 0);
  // Byte 10 is still flipped; the block passes because a check word of 0 switches the comparison
  // off.
  put32(p, 65532, 0);
  ASSERT_TRUE(pwrite_at(r.path, 8 * MIB + 0x301000, p, 65536));
  EXPECT_EQ(dcr_dll_get_ep_info_by_type(4, 0, &e), 0);
}

TEST(DcrQuery, OldVersionDefaultsNetmask) {
  Registry r(260);
  ASSERT_EQ(r.rc, 0);
  dcr_ep_info e;
  ASSERT_EQ(dcr_dll_get_ep_info_by_type(4, 2, &e), 0);
  EXPECT_STREQ(e.vip_netmask, "255.255.255.0");
}

TEST(DcrQuery, GroupReadRetriesSixTimes) {
  Registry r;
  ASSERT_EQ(r.rc, 0);
  uint8_t* p = r.img.grp(2);
  p[5] ^= 1;
  ASSERT_TRUE(pwrite_at(r.path, 8 * MIB + 3 * 4096, p, 4096));
  dcr_grp_info g;
  EXPECT_EQ(dcr_dll_get_grp_info(2, &g), -13217);
  // Six reads have five pauses between them; no pause follows the last failure.
  EXPECT_EQ(g_sleeps.load(), 5);
  put32(p, 4092, 0);  // stored 0: accepted unchecked
  ASSERT_TRUE(pwrite_at(r.path, 8 * MIB + 3 * 4096, p, 4096));
  EXPECT_EQ(dcr_dll_get_grp_info(2, &g), 0);
  // Counts above 16 are refused as a corrupt block.
  p[130] = 17;
  // Byte 130, right after the name field, is the endpoint count. The check word is still 0, so the
  // count alone makes this read fail.
  ASSERT_TRUE(pwrite_at(r.path, 8 * MIB + 3 * 4096, p, 4096));
  EXPECT_EQ(dcr_dll_get_grp_info(2, &g), -13217);
  EXPECT_EQ(dcr_dll_get_grp_info(256, &g), -13203);
}

TEST(DcrQuery, ErrorListEdits) {
  Registry r;
  ASSERT_EQ(r.rc, 0);
  u8 n = 0, slots[16], map[16];
  // Group 1 starts with slot 0 (sequence 1) in error.
  ASSERT_EQ(dcr_dll_group_get_ok_ep_arr(1, &n, slots, map), 0);
  // Walking the slot table {2, 0, 1} in sequence order and leaving out slot 0, which is in error,
  // gives 2, 1.
  ASSERT_EQ(n, 2);
  EXPECT_EQ(slots[0], 2);
  EXPECT_EQ(slots[1], 1);

  EXPECT_EQ(dcr_dll_group_append_err_ep(1, 0), 0);  // slot 2
  EXPECT_EQ(dcr_dll_group_append_err_ep(1, 0), 0);  // again: kept once
  ASSERT_EQ(dcr_dll_group_get_err_ep_arr(1, &n, slots, map), 0);
  ASSERT_EQ(n, 2);
  // The list keeps the order of marking: slot 0 was there first and slot 2 was added behind it.
  EXPECT_EQ(slots[0], 0);
  EXPECT_EQ(slots[1], 2);
  auto disk = r.disk_grp(1);
  // Byte 147 holds the number of slots in error, and the 16 bytes from 148 on hold the slots
  // themselves.
  EXPECT_EQ(disk[147], 2);
  EXPECT_EQ(get32(disk.data(), 4092), k4(disk.data(), 4092));
  EXPECT_EQ(disk[176], 0);  // single-copy updates store counter 0

  // Removing an unmarked one writes nothing.
  const auto before = r.disk_grp(1);
  auto mod = before;
  mod[164] = 9;  // another node's change since: must survive
  seal(mod.data(), 4092);
  ASSERT_TRUE(pwrite_at(r.path, 8 * MIB + 2 * 4096, mod.data(), 4096));
  EXPECT_EQ(dcr_dll_group_remove_err_ep(1, 2), 0);  // slot 1: not marked
  // The whole block is compared: writing back an older copy from memory would have undone the 9 in
  // byte 164.
  EXPECT_EQ(r.disk_grp(1), mod);
  EXPECT_EQ(dcr_dll_group_remove_err_ep(1, 1), 0);  // slot 0
  disk = r.disk_grp(1);
  // Taking slot 0 out of {0, 2} moves slot 2 up to the front. The 9 survives because the edit
  // starts from the block as it is on disk.
  EXPECT_EQ(disk[147], 1);
  EXPECT_EQ(disk[148], 2);
  EXPECT_EQ(disk[164], 9);
  EXPECT_EQ(dcr_dll_get_disk_err_cnt(1), 9u);

  EXPECT_EQ(dcr_dll_group_err_ep_clear(1), 0);
  disk = r.disk_grp(1);
  EXPECT_EQ(disk[147], 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(disk[148 + i], 0xFF);
  u8 n_ep = 0, tab[16];
  ASSERT_EQ(dcr_dll_group_get_ok_ep_arr_ex(1, &n_ep, &n, slots, tab, map, nullptr), 0);
  EXPECT_EQ(n_ep, 3);
  ASSERT_EQ(n, 3);
  // With no slot in error, the good slots are the slot table itself.
  EXPECT_EQ(std::memcmp(slots, tab, 3), 0);
  EXPECT_EQ(dcr_dll_get_dcr_seqno_by_ep_seqno(0, tab), 2);
  EXPECT_EQ(dcr_dll_get_ep_seqno_by_dcr_seqno(2, map), 0);
  // 16 lies past the end of the 16-byte map and must give 0xFF without an access to the map.
  EXPECT_EQ(dcr_dll_get_ep_seqno_by_dcr_seqno(16, map), 0xFF);
  EXPECT_EQ(dcr_dll_group_append_err_ep(1, 16), -13203);
}

// Two processes editing one error list lose nothing: each marks its own
// endpoints, then the list holds all of them.
TEST(DcrQuery, TwoProcessesEditOneList) {
  TempDir t("dcrq2");
  const std::string path = t / "reg.asm";
  Image img;
  img.header(261, 1);
  std::vector<uint8_t> slots;
  // Slot and sequence number are equal here, so the sequence s passed to the edits below is also
  // the slot found on disk.
  for (uint8_t i = 0; i < 16; ++i) slots.push_back(i);
  img.group(0, 4, "G", slots);
  ASSERT_TRUE(write_single(path, 4099, &img));
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    // The parent never opens the registry, so each child makes its own open and shares no registry
    // state with the other.
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      // The children leave through _exit, which skips destructors, so the temporary directory
      // stays the parent's to clean up. Codes 2, 3 and 4 tell a failed open, append and remove
      // apart.
      if (dcr_sys_init(nullptr, path.c_str(), nullptr, nullptr, nullptr) != 0) _exit(2);
      // Child 0 edits 0, 2, ... 14 and child 1 edits 1, 3, ... 15. The last round skips the
      // removal, so all 16 should stay marked.
      for (int round = 0; round < 20; ++round)
        for (u16 s = static_cast<u16>(k); s < 16; s += 2) {
          if (dcr_dll_group_append_err_ep(0, s) != 0) _exit(3);
          if (round + 1 < 20 && dcr_dll_group_remove_err_ep(0, s) != 0) _exit(4);
        }
      _exit(0);
    }
  }
  for (pid_t kid : kids) {
    int st = 0;
    ASSERT_EQ(waitpid(kid, &st, 0), kid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
  auto disk = pread_at(path, 8 * MIB + 4096, 4096);
  ASSERT_EQ(disk.size(), 4096u);
  EXPECT_EQ(disk[147], 16);
  std::vector<int> seen(16, 0);
  // The order depends on how the two processes interleaved, so slots are counted, not compared in
  // place. The mask keeps the index below 16 even for an unused 0xFF entry.
  for (int i = 0; i < 16; ++i) seen[disk[148 + i] & 15]++;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(seen[i], 1) << i;
}

}  // namespace
