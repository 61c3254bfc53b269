// A host program that forks while another of its threads changes the
// settings: a child whose one call needs the parameter mutex, the SQL-log
// file lock or the MPP or MAL record's mutex, forked while that thread
// held it, would wait for ever.  The fork handler takes each before the
// fork, so the child finds it free.  Also built for ThreadSanitizer,
// whose stage runs it under the sanitizer's default options.
#include <gtest/gtest.h>

#include "cfg_dll/cfg_fork.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "ini_guard.h"
#include "qz/ini.h"
#include "qz/mal.h"
#include "qz/mpp.h"
#include "qz/sqllog.h"
#include "support/fork_holder.h"

namespace {

struct settings_case {
  fork_holder::lock held;
  int (*child)();
};

const settings_case SETTINGS_CASES[] = {
    {{"the parameter mutex", ini_enter, ini_leave, ini_fork_mutex}, [] {
       ini_set_value(INI_SORT_BUF_SIZE, 51);
       return ini_cur_int(INI_SORT_BUF_SIZE) == 51 ? 0 : 1;
     }},
    {{"the SQL-log file lock", sqllog_ini_enter, sqllog_ini_exit, [] { return &slog_sqllog_ini_mutex.mutex; }}, [] {
       sqllog_ini_enter();
       sqllog_ini_exit();
       return 0;
     }},
    {{"the MPP record's mutex", mpp_cfg_sys_enter, mpp_cfg_sys_exit, [] { return &mpp_cfg_sys_spin.mutex; }}, [] {
       mpp_cfg_sys_enter();
       mpp_cfg_sys_exit();
       return 0;
     }},
    {{"the MAL record's mutex", mal_cfg_sys_enter, mal_cfg_sys_exit, [] { return mal_cfg_fork_mutex(0); }}, [] {
       mal_cfg_sys_enter();
       mal_cfg_sys_exit();
       return 0;
     }},
};

}  // namespace

TEST(ForkBesideSettings, ChildFindsEachSettingsLockFree) {
  IniGuard guard;
  // Made afresh: an earlier test of this program may have freed them.
  ini_mutex_create();
  sqllog_ini_mutex_create();
  mpp_cfg_sys_mutex_create();
  mal_cfg_sys_pre_init();
  for (const settings_case& c : SETTINGS_CASES) {
    const int st = fork_holder::fork_beside(c.held, c.child);
    EXPECT_EQ(st, 0) << (st == -1 ? "a child hung on " : "a child failed on ") << c.held.what;
  }
  mal_cfg_sys_destroy();
}
