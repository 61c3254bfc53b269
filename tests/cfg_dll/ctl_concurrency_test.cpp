// Control file and timers under several threads: ids handed out through
// the registry lock are distinct and all reach the file; timer changes and
// readers holding the timer mutex interleave safely.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "ctl_fixture.h"
#include "qz/dbcfg.h"

using namespace ctl_test;

TEST(CtlConcurrency, TablespaceIdsAreDistinctAndAllCounted) {
  CtlEnv env;
  img_def d = small(5);
  d.next_ts_id = 100;
  const std::string path = env.dir.put("qz.ctl", as_str(encode(d)));
  ctl_sys_add_file(path.c_str(), 0);
  ini_set_value(INI_TS_MAX_ID, 60000);
  constexpr int kThreads = 4;
  constexpr int kEach = 12;
  std::vector<std::vector<u16>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        u16 id = 0;
        if (ctl_get_next_tsid(nullptr, &id) == 0) got[t].push_back(id);
      }
    });
  for (std::thread& t : threads) t.join();
  std::set<u16> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  ctl_info* info = nullptr;
  ASSERT_EQ(ctl_read_from_file(nullptr, path.c_str(), &info, 0), 0);
  EXPECT_EQ(info->next_ts_id, 100 + kThreads * kEach);
  ctl_info_destory_low(info);
}

namespace {

i32 conc_from_char(qzenv*, const char* text, u32, qztime* dt) {
  int y = 2000, mo = 1, d = 1, h = 0, mi = 0, s = 0;
  if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6 &&
      std::sscanf(text, " %d:%d:%d", &h, &mi, &s) != 3)
    return 0;
  std::memset(dt, 0, sizeof *dt);
  dt->year = static_cast<i16>(y);
  dt->month = static_cast<u8>(mo);
  dt->day = static_cast<u8>(d);
  dt->hour = static_cast<u8>(h);
  return 1;
}
i32 conc_unpack(const qztime* dt, void* conv) {
  std::memcpy(conv, dt, sizeof *dt);
  return 0;
}
i32 conc_to_char(qzenv*, const void* conv, char* text, i32) {
  qztime t;
  std::memcpy(&t, conv, sizeof t);
  std::sprintf(text, "%04d-%02d-%02d %02d:00:00", t.year, t.month, t.day, t.hour);
  return 0;
}
i32 conc_validate(qzenv*, const qztime*) { return 0; }

}  // namespace

TEST(CtlConcurrency, TimerChangesWhileReadersHoldTheMutex) {
  CtlEnv env;
  ntimer_cfg_sys_destroy();
  global_cfg_hook.dt_from_char = reinterpret_cast<cfg_hook_fn>(conc_from_char);
  global_cfg_hook.dt_unpack = reinterpret_cast<cfg_hook_fn>(conc_unpack);
  global_cfg_hook.dt_to_char = reinterpret_cast<cfg_hook_fn>(conc_to_char);
  global_cfg_hook.dt_validate = reinterpret_cast<cfg_hook_fn>(conc_validate);
  ini_set_str_value(INI_CONFIG_PATH, env.dir.path.c_str());
  ASSERT_EQ(ntimer_cfg_sys_init(nullptr, 1), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < 2; ++r)
    threads.emplace_back([&] {
      while (!stop) {
        ntimer_cfg_sys* sys = ntimer_cfg_sys_open();
        int n = 0;
        for (ntimer_cfg* t = sys->first; t != nullptr; t = t->next) ++n;
        if (static_cast<u32>(n) != sys->n_timer) seen = -1000000;
        timer_cfg_sys_close();
        ++seen;
      }
    });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 3; ++w)
    writers.emplace_back([&, w] {
      const qztime s = {}, e = {};
      for (int i = 0; i < 10; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "T%d_%d", w, i);
        ntimer_cfg* out = nullptr;
        qztime d0{}, d1{};
        conc_from_char(nullptr, "2024-01-01 00:00:00", 0, &d0);
        conc_from_char(nullptr, "2024-02-01 00:00:00", 0, &d1);
        if (ntimer_cfg_add_timer(nullptr, &out, name, 2, 1, 0, 0, "", &s, &e, &d0, &d1, 0, "", 0) != 0) ++failures;
        if (ntimer_cfg_open_timer_cfg(nullptr, name) != 0) ++failures;
        if (ntimer_cfg_close_timer_cfg(nullptr, name) != 0) ++failures;
        if (i % 2 == 0 && ntimer_cfg_drop(nullptr, name) != 0) ++failures;
      }
    });
  for (std::thread& t : writers) t.join();
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(seen.load(), 0);
  EXPECT_EQ(ntimer_cfg_sys_get(nullptr)->n_timer, 15u);
  ntimer_cfg_sys_destroy();
  ASSERT_EQ(ntimer_cfg_sys_init(nullptr, 1), 0);
  EXPECT_EQ(ntimer_cfg_sys_get(nullptr)->n_timer, 15u) << "the file holds what the list holds";
  ntimer_cfg_sys_destroy();
}
