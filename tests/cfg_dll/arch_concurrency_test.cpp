// Archive membership changes beside readers: learners added (with the
// file text built) and removed, addresses changed, while other threads
// look destinations up under the mutex, read the Raft count without it,
// build the whole text and the center array.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "ini_guard.h"
#include "qz/arch.h"
#include "qz/ini.h"
#include "support/temp_dir.h"

namespace {

// Loads an archive configuration with one local and one RAFT destination, then works on it from
// four threads at once. Two readers loop over lookups, the Raft count, the full text and the
// center array, while a third thread keeps rewriting the RAFT destination's address. The main
// thread adds and deletes learner L1 for 150 rounds, then sets the stop flag, joins the others and
// checks the mismatch count they share.
TEST(ArchConcurrency, MembershipChangesBesideLookupsAndText) {
  IniGuard guard;
  TempDir dir("qzarchm");
  std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_CONFIG_PATH)), dir.path.c_str());
  std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_INSTANCE_NAME)), "SELF");
  ini_slot_set_int(ini_rec_slot(&global_ini_info, INI_ARCH_INI), 1);
  const std::string path = dir.put("qzarch.ini",
                                   "[ARCHIVE_LOCAL1]\nARCH_TYPE = LOCAL\nARCH_DEST = /a\n"
                                   "[F]\nARCH_TYPE = RAFT\nARCH_DEST = I5\nARCH_DEST_ID = 3\n"
                                   "ARCH_DEST_IP = 5.5.5.5\nARCH_DEST_PORT = 9\n");
  ASSERT_EQ(arch_cfg_sys_init_with_check(nullptr, path.c_str(), 0, 0, 0, 1), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; t++) {
    readers.emplace_back([&] {
      std::string text(ARCH_TEXT_MAX, '\0');
      u16 centers[ARCH_RAFT_ID_COUNT];
      while (!stop.load()) {
        // I5 stays configured throughout, so a miss here can only come from a concurrent change.
        if (arch_cfg_find_by_dest_low("I5") == nullptr) bad++;
        // Only the low 16 bits are compared; learners coming and going must leave them at 1.
        if ((arch_cfg_get_raft_cnt() & 0xFFFFu) != 1) bad++;
        arch_cfg_sys_enter();
        if (arch_cfg_sys_write_to_rec(&text[0]) != 0 || text.find("[F]") == std::string::npos) bad++;
        arch_cfg_sys_exit();
        arch_cfg_get_raft_center_arr(centers);
      }
    });
  }
  std::thread addresses([&] {
    for (int i = 0; !stop.load(); i++) arch_cfg_update_raft_info("I5", (i & 1) != 0 ? "5.5.5.5" : "6.6.6.6", 9);
  });
  std::string text(ARCH_TEXT_MAX, '\0');
  for (int round = 0; round < 150; round++) {
    arch_dest_cfg* out = nullptr;
    ASSERT_EQ(arch_cfg_add_learner_or_raft(nullptr, "L1", "7.7.7.7", 9, 4, 0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                           0xFFFFFFFFu, ARCH_TYPE_LEARNER, &out, &text[0]),
              0);
    ASSERT_NE(text.find("[ARCHIVE_L1]"), std::string::npos);
    // Each round takes L1 out again, so the next add starts without it.
    ASSERT_EQ(arch_cfg_delete_learner("L1", &text[0]), 0);
    ASSERT_EQ(text.find("[ARCHIVE_L1]"), std::string::npos);
  }
  stop = true;
  addresses.join();
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(arch_cfg_get_cnt_by_type(ARCH_TYPE_LEARNER), 0u);
  // Runs after the joins, since the loops use the configuration until they end.
  arch_cfg_sys_destroy();
}

}  // namespace
