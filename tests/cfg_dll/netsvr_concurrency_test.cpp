// Network-server and archive look-ups on several threads while the main
// thread empties and reads the files again: every answer is one the file
// can give (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "ini_guard.h"
#include "qz/arch.h"
#include "qz/netsvr.h"
#include "support/temp_dir.h"

namespace {

// The readers may catch the model between a destroy and the end of the next read, so a miss is a
// fair answer here and only a wrong hit counts. They add to an atomic counter instead of
// asserting, and the main thread checks it after the joins.
TEST(NetsvrConcurrency, LookupsBesideReReads) {
  IniGuard guard;
  TempDir dir("qzntsc");
  // Server s, its user and its port all carry the same number (server 7 is S7 with user U7 on port
  // 7007), so an answer mixed from two records shows up as unequal numbers.
  std::string text = "[NETCFG]\nNETSVR_ID = 0\nNETSVR_NAME = CFG\nNETSVR_ADDR = 127.0.0.1:6000\n";
  for (int s = 1; s <= 20; s++) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "[NETSVR]\nNETSVR_ID = %d\nNETSVR_NAME = S%d\nNETSVR_ADDR = 127.0.0.1:%d\n"
                  "[NETUSR]\nNETSVR_ID = %d\nNETUSR_ID = %d\nNETUSR_NAME = U%d\n",
                  s, s, 7000 + s, s, s, s);
    text += buf;
  }
  const std::string path = dir.put("qznetsvr.ini", text);
  ASSERT_EQ(netsvr_cfg_sys_init(nullptr, "U1", path.c_str()), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; t++) {
    readers.emplace_back([&, t] {
      while (!stop.load()) {
        const u16 id = static_cast<u16>(1 + t);
        char name[16];
        std::snprintf(name, sizeof name, "S%d", id);
        const u16 found = netsvr_cfg_find_id_by_name(name);
        // Thread t looks for one fixed server: t = 2 asks for S3 and accepts 3 or NETSVR_ID_NONE,
        // nothing else.
        if (found != id && found != NETSVR_ID_NONE) bad++;
        u32 n = 0;
        u16 ids[NETSVR_MAX_SVR];
        netsvr_cfg_get_site_id_arr(&n, ids);
        // Only an upper bound can be checked, since a count taken while the file is being read may
        // be anything up to the full 20.
        if (n > 20) bad++;
        u16 uid = 0, sid = 0;
        const i32 rc = netsvr_cfg_find_usr_id_by_name("U2", &uid, &sid);
        // A non-zero rc means the user was not there at that moment. On success both ids must come
        // from the one record of U2, which sits under server 2.
        if (rc == 0 && (uid != 2 || sid != 2)) bad++;
      }
    });
  }
  for (int round = 0; round < 30; round++) {
    // Every round drops the whole model and reads the same file again, so the right answers never
    // change while the memory behind them does.
    netsvr_cfg_sys_destroy_ex(nullptr);
    ASSERT_EQ(netsvr_cfg_sys_init(nullptr, "U1", path.c_str()), 0);
  }
  // The flag must be set before the joins, as the readers loop until they see it.
  stop = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
  netsvr_cfg_sys_destroy(nullptr);
}

// Blocks of a 20-server and a 10-server model merged in turn (servers
// 11..20 dropped and added again) while readers look servers and users up.
TEST(NetsvrConcurrency, MergesBesideLookups) {
  IniGuard guard;
  TempDir dir("qzntsm");
  auto file = [](int servers) {
    std::string text = "[NETCFG]\nNETSVR_ID = 0\nNETSVR_NAME = CFG\nNETSVR_ADDR = 127.0.0.1:6000\n";
    for (int s = 1; s <= servers; s++) {
      char buf[256];
      std::snprintf(buf, sizeof buf,
                    "[NETSVR]\nNETSVR_ID = %d\nNETSVR_NAME = S%d\nNETSVR_ADDR = 127.0.0.1:%d\n"
                    "[NETUSR]\nNETSVR_ID = %d\nNETUSR_ID = %d\nNETUSR_NAME = U%d\n",
                    s, s, 7000 + s, s, s, s);
      text += buf;
    }
    return text;
  };
  // Makes a packed block by loading a generated file and packing the resulting model. The length
  // is taken and the block packed inside one enter/exit pair, so the buffer fits what is written.
  // The model is destroyed at the end, which leaves the next call a fresh start.
  auto block_of = [&](int servers) {
    char name[32];
    std::snprintf(name, sizeof name, "m%d.ini", servers);
    const std::string path = dir.put(name, file(servers));
    EXPECT_EQ(netsvr_cfg_sys_init(nullptr, "U1", path.c_str()), 0);
    netsvr_cfg_sys_enter();
    std::string out(netsvr_cfg_sys_len_calc_low(), '\0');
    u32 pos = 0;
    EXPECT_EQ(netsvr_cfg_sys_pack(reinterpret_cast<u8*>(out.data()), &pos), 0);
    netsvr_cfg_sys_exit();
    netsvr_cfg_sys_destroy(nullptr);
    return out;
  };
  // Both blocks are made before the model under test is loaded, because block_of destroys whatever
  // model is there.
  const std::string small = block_of(10), large = block_of(20);
  ASSERT_EQ(netsvr_cfg_sys_init(nullptr, "U1", dir.put("qznetsvr.ini", file(20)).c_str()), 0);
  // The full count is measured, not written as 20, so the check below holds whichever entries the
  // function counts; the small model must then give exactly 10 less.
  u32 n_large = 0;
  u16 all[NETSVR_MAX_SVR];
  netsvr_cfg_get_site_id_arr(&n_large, all);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; t++) {
    readers.emplace_back([&, t] {
      while (!stop.load()) {
        const u16 id = static_cast<u16>(1 + t * 7);  // 1, 8 always there; 15 comes and goes
        char name[16];
        std::snprintf(name, sizeof name, "S%d", id);
        const u16 found = netsvr_cfg_find_id_by_name(name);
        // Servers 1 and 8 are in both blocks, so for them even NETSVR_ID_NONE is an error; only 15
        // may be missing.
        if (found != id && !(id > 10 && found == NETSVR_ID_NONE)) bad++;
        u32 n = 0;
        u16 ids[NETSVR_MAX_SVR];
        netsvr_cfg_get_site_id_arr(&n, ids);
        // A merge must be seen as a whole: a count between the two sizes would mean a reader
        // looked in while servers 11..20 were partly dropped or added.
        if (n != n_large && n != n_large - 10) bad++;
        u16 uid = 0, sid = 0;
        // U2 is in both blocks, so unlike in the test above a failed look-up is an error too.
        if (netsvr_cfg_find_usr_id_by_name("U2", &uid, &sid) != 0 || uid != 2 || sid != 2) bad++;
      }
    });
  }
  // The model starts with 20 servers, so the small block goes first. Each block then differs from
  // the model it meets, which is why every merge must report changed = 1.
  for (int round = 0; round < 40; round++) {
    const std::string& b = round % 2 == 0 ? small : large;
    i32 changed = 0;
    ASSERT_EQ(netsvr_cfg_sys_unpack(nullptr, nullptr, reinterpret_cast<const u8*>(b.data()), &changed), 0);
    EXPECT_EQ(changed, 1);
  }
  stop = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
  netsvr_cfg_sys_destroy(nullptr);
}

TEST(ArchConcurrency, LockingLookupsBesideReads) {
  IniGuard guard;
  TempDir dir("qzarchc");
  // Both settings are written before the first read and before any reader starts, so no thread
  // sees them change.
  std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_CONFIG_PATH)), dir.path.c_str());
  ini_slot_set_int(ini_rec_slot(&global_ini_info, INI_ARCH_INI), 1);
  const std::string path = dir.put("qzarch.ini",
                                   "[ARCHIVE_LOCAL1]\nARCH_TYPE = LOCAL\nARCH_DEST = /a\n"
                                   "[F]\nARCH_TYPE = RAFT\nARCH_DEST = I5\nARCH_DEST_ID = 3\n");
  ASSERT_EQ(arch_cfg_sys_init_with_check(nullptr, path.c_str(), 0, 0, 0, 1), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; t++) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        (void)arch_cfg_has_local_or_sync();
        (void)arch_cfg_find_by_dest_low("/a");
        // Only the low 16 bits are compared. The file holds one RAFT section, so they may be 0
        // while it is being read, or 1.
        if ((arch_cfg_get_raft_cnt() & 0xFFFFu) > 1) bad++;
        char arr[8][ARCH_ARR_ENTRY_SIZE];
        u32 n = 0;
        arch_cfg_get_arch_arr_by_type(ARCH_TYPE_LOCAL, &arr[0][0], &n);
        // A destination is seen as its lines are read: empty, then "/a".
        if (n > 1 || (n == 1 && arr[0][0] != '\0' && std::strcmp(arr[0], "/a") != 0)) bad++;
        (void)arch_cfg_check_self_is_learner();
      }
    });
  }
  // The file is read again over the loaded configuration, with no destroy in between.
  for (int round = 0; round < 30; round++)
    ASSERT_EQ(arch_cfg_sys_init_with_check(nullptr, path.c_str(), 0, 0, 0, 1), 0);
  stop = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
  arch_cfg_sys_destroy();
}

}  // namespace
