// Look-ups beside run-time changes: MAL look-ups while sites are added,
// changed and dropped; MPP look-ups while sites fail and come back.  Run
// under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ini_guard.h"
#include "qz/mal.h"
#include "qz/mpp.h"
#include "support/temp_dir.h"

namespace {

// Writes the slot inside global_ini_info directly, so the tests set parameters without going
// through a parameter file.
void set_int(u32 index, i32 v) { ini_slot_set_int(ini_rec_slot(&global_ini_info, index), v); }
// The copy is not bounded: the value and its terminator must fit the parameter's slot.
void set_text(u32 index, const char* v) {
  std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, index)), v);
}

// Set-up shared by both tests. On teardown the destructor body destroys the MAL configuration
// first; then the members go in reverse order, the folder before the guard.
struct Env {
  IniGuard guard;
  TempDir dir{"qzclc"};
  Env() {
    set_text(INI_INSTANCE_NAME, "I1");
    set_int(INI_PORT_NUM, 5236);
    set_text(INI_CONFIG_PATH, dir.path.c_str());
    set_text(INI_SYSTEM_PATH, dir.path.c_str());
    set_text(INI_LISTEN_IP, "");
    set_int(INI_MAL_INI, 1);
    set_int(INI_DW_PORT, 0);
    set_int(INI_MAX_EP_SITES, 1024);
    // The parameter file's buffer sizes, which the MAL file's values take
    // (and the MAL reader refuses at 0 when the writer reads its file back).
    set_int(INI_MAIL_BUF_SIZE, 100);
    set_int(INI_MAIL_VPOOL_SIZE, 200);
    global_cfg_hook.special_addr = nullptr;
    mal_cfg_sys_pre_init();
  }
  ~Env() { mal_cfg_sys_destroy(); }
};

TEST(ClusterConcurrency, MalLookUpsBesideAddModifyDelete) {
  Env env;
  env.dir.put("qzmal.ini",
              "[S]\nMAL_INST_NAME = I1\nMAL_HOST = h0\nMAL_PORT = 7000\n"
              "[A]\nMAL_INST_NAME = I2\nMAL_HOST = h1\nMAL_PORT = 7101\nMAL_INST_HOST = h1\nMAL_INST_PORT = 7102\n");
  char buf[MAL_ERR_BUF_SIZE];
  // The null path leaves the reader to find qzmal.ini through the folder set in Env.
  ASSERT_EQ(mal_cfg_sys_init(nullptr, nullptr, 1, buf), 0) << buf;
  ASSERT_EQ(mal_cfg_try_config(1), 0);
  std::atomic<bool> stop{false};
  std::atomic<long> found{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    // Site A is stable throughout, so number 1 must keep giving port 7101; asking for "i2" where
    // the file says I2 also shows that case is ignored. The look-ups of i3 and of port 7103 aim at
    // the site that comes and goes, so their answers are not checked.
    readers.emplace_back([&] {
      while (!stop.load()) {
        u16 port = 0, lm = 0, rm = 0;
        char host[65], ih[65];
        mal_cfg_get_info_by_seqno(1, &port, host, ih, &lm, &rm);
        if (mal_cfg_get_seqno_by_inst_name("i2") == 1 && port == 7101) found.fetch_add(1);
        mal_cfg_get_seqno_by_inst_name("i3");
        mal_cfg_get_seqno_by_inst_info("h1", 7102);
        mal_cfg_get_seqno_by_mal_info("h2", 7103);
      }
    });
  }
  while (found.load() == 0) std::this_thread::yield();
  // Each round drops the site it added, so the next can add B again and the count ends at the two
  // sites of the file.
  for (int i = 0; i < 10; ++i) {
    char n[] = "B", inst[] = "i3", h[] = "h2", ih[] = "";
    ASSERT_EQ(mal_cfg_sys_add(nullptr, n, inst, h, 7103, ih, 0, nullptr, 0, 0, 0, buf), 0) << buf;
    ASSERT_EQ(mal_cfg_modify_int(nullptr, "i3", 18, 7301), 0);
    ASSERT_EQ(mal_cfg_sys_del("B", "i3", nullptr), 0);
  }
  stop.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_GT(found.load(), 0);
  EXPECT_EQ(mal_cfg_get_n_site(), 2);
  EXPECT_EQ(mal_cfg_reset_config(1), 0);
}

// Low byte first: 258 is stored as 02 01.
void put16(std::string& s, u16 v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

TEST(ClusterConcurrency, MppLookUpsBesideFailingSites) {
  Env env;
  // The MPP sites built below use these same instance names, I0 to I3.
  for (int i = 0; i < 4; ++i) {
    mal_cfg* s = nullptr;
    char n[16], inst[16];
    std::snprintf(n, sizeof n, "M%d", i);
    std::snprintf(inst, sizeof inst, "I%d", i);
    ASSERT_EQ(mal_cfg_create(n, &s, nullptr, "t"), 0);
    ASSERT_EQ(mal_cfg_add_value(nullptr, s, "MAL_INST_NAME", inst, "t"), 0);
  }
  // Four sites, each owning every fourth slot.
  std::string body;
  // Each record is two names padded with zeros to 128 bytes and a 16-bit number, 258 bytes in all.
  for (u16 i = 0; i < 4; ++i) {
    char nb[16], ib[16];
    std::snprintf(nb, sizeof nb, "S%d", i);
    std::snprintf(ib, sizeof ib, "I%d", i);
    std::string n(nb), inst(ib);
    n.resize(128, '\0');
    inst.resize(128, '\0');
    body += n + inst;
    put16(body, i);
  }
  // Two equal maps follow the records; slot 5, for instance, belongs to site 1.
  for (int m = 0; m < 2; ++m)
    for (u32 k = 0; k < MPP_HASH_SLOTS; ++k) put16(body, static_cast<u16>(k % 4));
  std::string hdr;
  put16(hdr, static_cast<u16>(body.size()));
  put16(hdr, 0);
  hdr.push_back(0);
  put16(hdr, 4);
  put16(hdr, 0);
  // XOR of the nine header bytes so far, stored as the tenth. Only the size and the 4 are not
  // zero, so a size of 0x1234 would give 0x34 ^ 0x12 ^ 0x04 = 0x22.
  u8 x = 0;
  for (char c : hdr) x = static_cast<u8>(x ^ static_cast<u8>(c));
  hdr.push_back(static_cast<char>(x));
  hdr.resize(MPP_CTL_HEADER_SIZE, '\0');
  env.dir.put("qzmpp.ctl", hdr + body);
  mpp_cfg_sys_mutex_create();
  ASSERT_EQ(mpp_cfg_sys_init(nullptr, 1, 0), 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        u16 st = 0;
        mpp_cfg_sys_get_state(&st);
        const u16 n = mpp_cfg_get_n_site();
        // One site at most is out at a time, hence three or four.
        EXPECT_TRUE(n == 3 || n == 4) << n;
        mpp_cfg_check_can_login();
        mpp_cfg_check_can_ddl();
      }
    });
  }
  for (int i = 0; i < 10; ++i) {
    // Alternates between sites 2 and 3, so site 1, this instance (I1), never fails.
    ASSERT_EQ(mpp_cfg_del_err_site(static_cast<u16>(2 + i % 2)), 0);
    // Bringing the site back takes two calls, made as one step between enter and exit.
    mpp_cfg_sys_enter();
    mpp_cfg_remove_err_site(static_cast<u16>(2 + i % 2));
    mpp_cfg_recv_fast_hashmap_ex();
    mpp_cfg_sys_exit();
  }
  stop.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(mpp_cfg_get_n_site(), 4);
  EXPECT_EQ(mpp_cfg_hashmap_is_same(), 1);
  // Freed only after the readers are joined, as their look-ups may still use it until then.
  mpp_cfg_sys_mutex_free();
}

}  // namespace
