// The parameters' process-wide mutexes across a fork (cfg_fork.h).  Each
// is held only for a file's read or write or a record's change, never
// across a wait for another thread; a mutex the host freed and has not
// made again is skipped (os_fork_hold).
#include "cfg_dll/cfg_fork.h"

#include "os/os_fork.h"
#include "qz/mpp.h"
#include "qz/sqllog.h"

namespace {

constexpr u32 LOCKS = 5;
os_fork_held g_held[LOCKS];

void prepare() {
  g_held[0].mutex = &slog_sqllog_ini_mutex.mutex;
  g_held[1].mutex = &mpp_cfg_sys_spin.mutex;
  g_held[2].mutex = mal_cfg_fork_mutex(0);
  g_held[3].mutex = mal_cfg_fork_mutex(1);
  g_held[4].mutex = ini_fork_mutex();
  os_fork_hold(g_held, LOCKS);
}

void after() { os_fork_unhold(g_held, LOCKS); }

}  // namespace

i32 cfg_fork_enrol(void) { return os_fork_enrol(OS_FORK_CFG, prepare, after, after); }
