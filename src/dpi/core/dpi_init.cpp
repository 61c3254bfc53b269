// Library start at load and stop at unload or exit.  The api room fills
// the room table (core/dpi_rooms.h) in a load-time step that runs before
// this start.  Start order: SIGPIPE,
// allocation tracking, OS mutex layer, settings record, communication
// environment, locale, client service file; then compression, TLS, crypto
// layer, column-encryption cache, calendar names and reliable-UDP state.
// The second part loads the run-time libraries (libcrypto, libssl, zlib,
// snappy), which cost several megabytes of resident memory: it runs when
// the application first allocates an environment (or sets a process-wide
// attribute), so a process that loads the library and never calls it pays
// for the first part only.  Stop takes down in reverse what ran.  Only the
// first start and the last stop do work; the interlock admits one caller at
// a time.  An unload (dlclose) stops whatever references remain and then
// gives back what outlives a stop, so that loads and unloads do not grow
// the process.
#include "dpi/core/dpi_init.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "charset/cs_internal.h"
#include "dpi/core/dpi_diag.h"
#include "dpi/core/dpi_hhead.h"
#include "dpi/core/dpi_hreg.h"
#include "dpi/core/dpi_mdl.h"
#include "qz/auth.h"
#include "dpi/core/dpi_rooms.h"
#include "knl/mem2.h"
#include "os/os_own_data.h"
#include "qz/comm.h"
#include "qz/crypto.h"
#include "qz/elog.h"
#include "qz/gmssl.h"
#include "qz/mem.h"
#include "qz/time.h"
#include "qz/util.h"
#include "qzdpi.h"

// The C++ runtime's hook that frees its emergency exception pool.
namespace __gnu_cxx {
void __freeres() noexcept;  // NOLINT(readability-identifier-naming): the runtime names it
}

namespace {

// The test seam's replacements of the encryption caches' start and stop
// (NULL: the statement room's, from the room table).
dpi_fenc_init_fn g_fenc_init = nullptr;
dpi_fenc_deinit_fn g_fenc_deinit = nullptr;

i32 fenc_init(void) {
  if (g_fenc_init != nullptr) return g_fenc_init();
  return dpi_room_steps_get()->fenc_init();
}

void fenc_deinit(void) {
  if (g_fenc_deinit != nullptr) g_fenc_deinit();
  else dpi_room_steps_get()->fenc_deinit();
}

bool block_sigpipe(void) {
  sigset_t set;
  if (sigemptyset(&set) < 0 || sigaddset(&set, SIGPIPE) < 0) return false;
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;  // returns the error number
  struct sigaction act;
  std::memset(&act, 0, sizeof act);
  act.sa_handler = SIG_IGN;
  if (sigfillset(&act.sa_mask) < 0) return false;
  act.sa_flags = SA_RESTART;
  return sigaction(SIGPIPE, &act, nullptr) >= 0;
}

// Applies the client service file: global keys, per-service lists, the
// service list, and DPI_TRACE (a present, non-empty value) to the API
// call trace.
void read_service_file(void) {
  auto* conf = static_cast<conf_global*>(di_malloc(&dpi_mem_mgmt, sizeof(conf_global), __FILE__, __LINE__));
  if (conf == nullptr) return;
  char path[CONF_SVC_PATH_SIZE];
  i64 mtime = 0;
  conf_get_global_conf_value2(CONF_FLAG_DPI, conf, path, &mtime);
  dpi_mdl_set_qzsvc_infos(path, mtime);
  dpi_mdl_apply_conf(conf);
  if (conf->dpi_trace != nullptr) dpi_room_steps_get()->trace_init(conf->dpi_trace);
  conf_destroy_global_conf(conf);
  di_free(&dpi_mem_mgmt, conf);
}

void choose_compression(void) {
  cpr_dll_init(3);
  dpi_mdl_choose_msgcpr(cpr_zlib_loaded(), cpr_snap_loaded());
}

void give_back(void) { dpi_init_n_fix_dec(); }

// Undoes a start whose second part failed: the library is unstarted and
// holds no reference.
void undo_start(void) {
  dpi_mdl_get()->n_fix = 0;
  dpi_deinit_module_ele();
  cpr_dll_deinit();
  cyt_sys_destroy(nullptr);
  vio_ssl_client_destroy();
  vio_gmssl_client_destroy();
  qz_auth_destroy();
  comm_destroy(dpi_mdl_get_env());
  hhead_release_held();
  di_mem_deinit(&dpi_mem_mgmt);
  os_mutex2_deinit();
}

// The second part of the start (the interlock held): 1, or 0 after undoing
// the whole start.
i32 load_libraries(void) {
  dpi_module* m = dpi_mdl_get();
  if (m->libs_loaded != 0) return 1;
  choose_compression();
  vio_ssl_client_init(dpi_mdl_get_libssl_path());
  // Without the Kerberos library the start goes on; "///" logins then fail.
  qz_auth_init();
  // Without libgmssl only logins that the server secures with GM-TLS fail.
  vio_gmssl_client_init();
  cyt_sys_init(nullptr);
  if (fenc_init() == 0) {
    undo_start();
    return 0;
  }
  qztime_init_date_str();
  dpi_mdl_init_udp_info();
  __atomic_store_n(&m->libs_loaded, 1, __ATOMIC_RELEASE);
  return 1;
}

// Set when the process exits.  The C library runs the handlers a library
// registers with atexit before any library's destructors at exit, but after
// them when the library alone is unloaded: so the unload below knows which
// of the two it is.
bool g_exiting = false;
void note_exit(void) { g_exiting = true; }

// The C++ runtime linked privately into the shared library makes an
// emergency pool for exceptions when it is loaded; the runtime's own hook
// gives it back.  A runtime shared with the host (the static archive in a
// program, a sanitizer build) is the host's, and stays.
void release_private_runtime(void) {
  Dl_info runtime{}, library{};
  if (dladdr(reinterpret_cast<void*>(&__gnu_cxx::__freeres), &runtime) == 0 ||
      dladdr(reinterpret_cast<void*>(&release_private_runtime), &library) == 0)
    return;
  if (runtime.dli_fbase == library.dli_fbase) __gnu_cxx::__freeres();
}

__attribute__((constructor)) void dpi_load(void) {
  (void)atexit(note_exit);
  dpi_init();
}

// At exit the process gives everything back; only the start's reference
// goes.  At an unload (dlclose) the library stops whatever references the
// application still holds, then gives back what outlives a stop: the
// handle registry's tables, the code-page indexes, every thread's cached
// blocks and the runtime's pool, so that loading and unloading again and
// again does not grow the process.
__attribute__((destructor)) void dpi_unload(void) {
  if (g_exiting) {
    dpi_deinit();
    return;
  }
  dpi_init_enter();
  if (dpi_mdl_get()->n_fix > 0) {
    dpi_mdl_get()->n_fix = 1;
    dpi_deinit_low();
  }
  dpi_init_leave();
  dpi_hreg_release_all();
  cs::index_release_all();
  mem_thread_caches_release();
  release_private_runtime();
}

}  // namespace

void dpi_set_fenc_hooks(dpi_fenc_init_fn init, dpi_fenc_deinit_fn deinit) {
  g_fenc_init = init;
  g_fenc_deinit = deinit;
}

void dpi_init_enter(void) {
  dpi_module* m = dpi_mdl_get();
  while (os_interlock_inc(&m->init_lock) != 1) {
    os_interlock_dec(&m->init_lock);
    os_thread_sleep_low(1);
  }
}

void dpi_init_leave(void) { os_interlock_dec(&dpi_mdl_get()->init_lock); }
i32 dpi_init_n_fix_inc(void) { return ++dpi_mdl_get()->n_fix; }
i32 dpi_init_n_fix_dec(void) { return --dpi_mdl_get()->n_fix; }

void dpi_read_cfg_ipv6_zid_flag(i32* flag, char* zid) {
  auto* conf = static_cast<conf_global*>(di_malloc(&dpi_mem_mgmt, sizeof(conf_global), __FILE__, __LINE__));
  if (conf == nullptr) return;
  conf_get_global_conf_value(0, conf);
  if (conf->svc.ipv6_zid_flag == 0 || conf->svc.ipv6_zid_flag == 1) *flag = conf->svc.ipv6_zid_flag;
  if (conf->svc.ipv6_zid[0] != '\0') (void)std::snprintf(zid, 129, "%s", conf->svc.ipv6_zid);
  conf_destroy_global_conf(conf);
  di_free(&dpi_mem_mgmt, conf);
}

void dpi_init_low(void) {
  if (static_cast<u32>(dpi_init_n_fix_inc()) > 1) return;
  if (!block_sigpipe()) {
    give_back();
    return;
  }
  di_mem_init(0, &dpi_mem_mgmt, "dpi_leak.log");
  os_mutex2_init();
  if (dpi_init_module_ele() == 0) {
    give_back();
    dpi_deinit_module_ele();
    di_mem_deinit(&dpi_mem_mgmt);
    os_mutex2_deinit();
    return;
  }
  i32 zid_flag = 1;
  char zid[129] = "";
  dpi_read_cfg_ipv6_zid_flag(&zid_flag, zid);
  comm_init(dpi_mdl_get_env(), zid_flag, zid, 1, 128, 512, 100, 0x7400, 256);
  i32 code = 0, lang = 1;
  mout_get_local_code_ex(&code, &lang);
  dpi_mdl_set_local_coding(code);
  dpi_mdl_set_langid(lang);
  dpi_mdl_set_tz(static_cast<i16>(utl_get_local_tz()));
  read_service_file();
  dpi_room_steps_get()->install_exchange();
  dpi_mdl_set_initialized(1);
}

void dpi_deinit_low(void) {
  if (dpi_init_n_fix_dec() != 0) return;
  const u8 libs = dpi_mdl_get()->libs_loaded;
  dpi_room_steps_get()->stop_probes();
  dpi_deinit_module_ele();
  if (libs != 0) {
    cpr_dll_deinit();
    fenc_deinit();
    cyt_sys_destroy(nullptr);
    vio_ssl_client_destroy();
    vio_gmssl_client_destroy();
    qz_auth_destroy();
    dpi_mdl_deinit_udp_info();
  }
  comm_destroy(dpi_mdl_get_env());
  // The released handle records held back go before the memory object.
  hhead_release_held();
  di_mem_deinit(&dpi_mem_mgmt);
  os_mutex2_deinit();
}

void dpi_init(void) {
  dpi_init_enter();
  dpi_init_low();
  dpi_init_leave();
}

void dpi_deinit(void) {
  if (dpi_mdl_get_initialized() == 0) return;
  dpi_init_enter();
  dpi_deinit_low();
  dpi_init_leave();
}

i32 dpi_module_init(void) {
  if (os_own_data_refused() != nullptr) return -1;  // it said why as it loaded
  dpi_module* m = dpi_mdl_get();
  if (dpi_mdl_get_initialized() == 1 && __atomic_load_n(&m->libs_loaded, __ATOMIC_ACQUIRE) == 1)
    return 0;
  dpi_init_enter();
  if (m->initialized != 1) {
    dpi_init_low();
    if (m->initialized == 1 && load_libraries() == 0) {
      dpi_init_leave();
      return -1;
    }
  } else {
    load_libraries();
  }
  const i32 rc = m->initialized == 1 ? 0 : -1;
  dpi_init_leave();
  return rc;
}

i32 dpi_module_deinit(void) {
  if (dpi_mdl_get_initialized() == 1) dpi_deinit();
  return 0;
}

i32 dpi_create_mutex_low(os_mutex2* mutex, dpi_diag* diag, i32 lang, i32 code) {
  char text[512];
  if (di_create_mutex_with_desc(&dpi_mem_mgmt, mutex, text, "dpi/src/dpi", __LINE__) != 0) return 1;
  if (diag != nullptr) dpi_add_os_errmsg_cnvt_diag(diag, text, lang, code);
  return 0;
}

i32 dpi_create_shared_mutex_low(os_shared_mutex* mutex, dpi_diag* diag, i32 lang, i32 code) {
  char text[512];
  if (di_create_shared_mutex(&dpi_mem_mgmt, mutex, text, "dpi/src/dpi", __LINE__) != 0) return 1;
  if (diag != nullptr) dpi_add_os_errmsg_cnvt_diag(diag, text, lang, code);
  return 0;
}

void dpi_shared_mutex_enter(os_shared_mutex* mutex) {
  const int rc = pthread_mutex_lock(mutex->mutex);
  if (rc == 0) return;
  if (rc == EOWNERDEAD) {
    elog_report_ex(2, "os_mutex2_enter return EOWNERDEAD");
    pthread_mutex_consistent(mutex->mutex);
    return;
  }
  char text[64];
  (void)std::snprintf(text, sizeof text, "os_mutex_enter failure, code = %d", rc);
  qz_sys_halt(text, -1);
}

void dpi_shared_mutex_exit(os_shared_mutex* mutex) { pthread_mutex_unlock(mutex->mutex); }

void dpi_init_rw_lock(os_rwlock* lock) { os_rwlock_create(lock); }
void dpi_init_rw_lock_writer_first(os_rwlock* lock) {
  static_assert(sizeof(pthread_rwlock_t) <= sizeof lock->system_lock.bytes, "the system's lock fits the record");
  auto* sys = reinterpret_cast<pthread_rwlock_t*>(lock->system_lock.bytes);
  pthread_rwlockattr_t attr;
  if (pthread_rwlockattr_init(&attr) != 0) return os_rwlock_create(lock);
  const bool made = pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP) == 0 &&
                    pthread_rwlock_init(sys, &attr) == 0;
  pthread_rwlockattr_destroy(&attr);
  if (!made) os_rwlock_create(lock);
}
void dpi_deinit_rw_lock(os_rwlock* lock) { os_rwlock_free(lock); }
// The lock layer halts on any failure, so the wrappers add nothing.
void dpi_rw_lock_r(os_rwlock* lock) { os_rwlock_s_lock(lock); }
void dpi_rw_unlock_r(os_rwlock* lock) { os_rwlock_s_unlock(lock); }
void dpi_rw_lock_w(os_rwlock* lock) { os_rwlock_x_lock(lock); }
void dpi_rw_unlock_w(os_rwlock* lock) { os_rwlock_x_unlock(lock); }
