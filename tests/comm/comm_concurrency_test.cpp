// The process-wide records of the transport under threads: a zone-id
// record searched and added to while its settings change, and the local
// address list read while a refresh publishes a new array.
#include <atomic>

#include "comm/comm_zid.h"
#include "comm_test_util.h"

namespace {

TEST(CommConcurrency, ZoneIdRecordUnderSearchesAddsAndChanges) {
  qzenv env = qz_test::make_env();
  comm_zid_adapt* r = comm_zid_adapt_create(&env, 0, "eth0,eth1,eth2");
  ASSERT_NE(r, nullptr);
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; t++)
    workers.emplace_back([&, t] {
      for (int i = 0; !stop.load() && i < 20000; i++) {
        char addr[COMM_NAME_SIZE];
        std::snprintf(addr, sizeof addr, "fe80::%x", (t * 7 + i) % 64);
        comm_add_ipv6_zid_lst(&env, addr, i % 2 ? "eth1" : "eth2", r);
        char text[COMM_NAME_SIZE];
        std::strcpy(text, addr);
        comm_search_zid_from_lst(r, text, addr);
        char name[COMM_NAME_SIZE];
        comm_zid_adapt_get_names(r, i % 3, name);
      }
    });
  for (int i = 0; i < 200; i++) comm_zid_adapt_para_change(&env, 0, i % 2 ? "eth1,eth2" : "eth2", r);
  stop = true;
  for (auto& w : workers) w.join();
  comm_zid_adapt_free(&env, r);
}

TEST(CommConcurrency, LocalAddressListReadDuringARefresh) {
  ASSERT_EQ(comm_localhost_init(), 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; t++)
    readers.emplace_back([&] {
      u8 a[16];
      ip_str2addr("10.77.0.0", a, nullptr);
      while (!stop.load()) {
        comm_is_local_ip("10.77.1.1");
        local_ip_is_in_comm(a, 2, 16);
      }
    });
  // One refresher, as at start-up: the building array is its own.
  for (int i = 0; i < 300; i++) {
    char text[32];
    std::snprintf(text, sizeof text, "10.77.%d.%d", i % 200, 1 + i % 250);
    comm_localhost_add_ip(1, text);
    comm_set_localhost();
  }
  stop = true;
  for (auto& r : readers) r.join();
  comm_localhost_destroy();
}

}  // namespace
