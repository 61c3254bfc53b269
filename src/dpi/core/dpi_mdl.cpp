// The settings record: defaults, text setters, owned lists, the
// session-pool group, the module and service mutexes, program and host
// names, the record's release at the last stop, and the record's locks
// across a fork.
#include "dpi/core/dpi_mdl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dpi/core/dpi_init.h"
#include "os/os_fork.h"
#include "os/os_open.h"
#include "qz/elog.h"
#include "qz/mem.h"

namespace {

// The single settings record of the process. Its mutexes_made bits say which locks exist: 1
// svc_mutex, 2 sess_mutex, 4 module_mutex, 8 refresh_lock. The fork steps and the last stop test a
// bit before they touch its lock.
dpi_module g_mdl;

// Across a fork: the start interlock (which also keeps the mutexes below
// from being made or freed meanwhile), then the module mutex, the service
// file's refresh lock (shared: its writers are short, while a login may
// read under it through a name look-up), the service mutex and the
// session-pool mutex, as a thread would take them.
void fork_prepare() {
  dpi_init_enter();
  // A fork may come before the first start or after the last stop, when these locks do not exist.
  // Start and stop change the bits under the interlock taken above, so fork_release finds the same
  // bits and gives back just what was taken.
  if ((g_mdl.mutexes_made & 4) != 0) dpi_mutex_enter(&g_mdl.module_mutex);
  if ((g_mdl.mutexes_made & 8) != 0) dpi_rw_lock_r(&g_mdl.refresh_lock);
  if ((g_mdl.mutexes_made & 1) != 0) dpi_mutex_enter(&g_mdl.svc_mutex);
  if ((g_mdl.mutexes_made & 2) != 0) dpi_mutex_enter(&g_mdl.sess_mutex);
}

void fork_release(bool in_child) {
  // Reverse order of fork_prepare; the interlock goes last because it keeps the locks from being
  // freed in between.
  if ((g_mdl.mutexes_made & 2) != 0) dpi_mutex_exit(&g_mdl.sess_mutex);
  if ((g_mdl.mutexes_made & 1) != 0) dpi_mutex_exit(&g_mdl.svc_mutex);
  if ((g_mdl.mutexes_made & 8) != 0) {
    // The parent's readers hold it in the child's copy too: the child's
    // lock starts afresh (no writer was inside, so the list is whole).
    if (in_child) dpi_init_rw_lock(&g_mdl.refresh_lock);
    else dpi_rw_unlock_r(&g_mdl.refresh_lock);
  }
  if ((g_mdl.mutexes_made & 4) != 0) dpi_mutex_exit(&g_mdl.module_mutex);
  // A parent's thread may have been between its count and its give-back
  // of the interlock: the child's count is its own.
  if (in_child) g_mdl.init_lock = 0;
  else dpi_init_leave();
}

void fork_parent() { fork_release(false); }
void fork_child() { fork_release(true); }

// The initialiser runs at load and enrols the three steps; nothing reads the constant.
[[maybe_unused]] const i32 FORK_STEPS_ENROLLED = os_fork_enrol(OS_FORK_DPI_START, fork_prepare, fork_parent, fork_child);

// Cuts to cap - 1 bytes and always terminates: a 10-byte text with cap 8 keeps 7 bytes and the
// NUL. NULL counts as an empty text. cap must be at least 1.
void copy_text(char* dst, size_t cap, const char* src) {
  if (src == nullptr) src = "";
  size_t n = std::strlen(src);
  if (n >= cap) n = cap - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

void free_remap(conf_remap_list* lst) {
  if (lst == nullptr) return;
  for (conf_remap_obj* o = lst->first; o != nullptr;) {
    conf_remap_obj* next = o->next;
    std::free(o);
    o = next;
  }
  std::free(lst);
}

// Compares without regard to case; of duplicate names the first in the list wins. The node stays
// the list's, so it is valid only until a setter replaces that list.
conf_remap_obj* find_remap(conf_remap_list* lst, const char* name) {
  if (lst == nullptr || name == nullptr) return nullptr;
  for (conf_remap_obj* o = lst->first; o != nullptr; o = o->next)
    if (strcasecmp(o->from, name) == 0) return o;
  return nullptr;
}

// Classes the 256 byte values: 1 for letters, digits, underscore and every byte from 128 up, 2 for
// a single quote, 3 for a double quote, 0 for the rest. So 'a' gives 1, a space 0 and 0xC3 1.
void init_key_mark_array(u8* mark) {
  for (u32 c = 0; c < 256; ++c) {
    u8 v = 0;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c >= 128) v = 1;
    if (c == '\'') v = 2;
    if (c == '"') v = 3;
    mark[c] = v;
  }
}

// Runs on the freshly zeroed record, before dpi_init_low applies the service file; run later, it
// would overwrite the file's settings.
void set_scalar_defaults(dpi_module* m) {
  dpi_mdl_set_can_modify(1);
  m->langid = 1;
  m->local_coding = 10;
  m->tz = 0;
  m->compress_msg = 1;
  m->switch_time = 1;
  m->switch_intv = 200;
  m->ep_selection = 0;
  m->auto_reconnect = 0;
  m->dec2doub = 0;
  m->chr_chk = 1;
  m->chr_trunc = 1;
  m->login_mode = 4;
  m->login_encrypt = 1;
  m->user_encrypt = 1;
  m->rw_sep = 0;
  m->rw_sep_percent = 25;
  m->enable_udp = 2;
  m->inet_type = QZ_PROTO_TCP;
  m->udp_trace_mode = 0;
  m->connect_timeout = 5000;
  m->ipv6_zid_flag = 1;
  m->login_qzx_ctrl = 0;
  m->msg_validate = 1;
  m->prepare_opt = 0;
  m->tcp_ack_timeout = 0;
  m->vchr_mxsz_desc = -1;
  m->c2p_rebuild_mode = -1;
  m->ukey_login = 0;
  m->tls = 0;
  m->use_sess_pool = 0;
  m->sess_cache_num = 0;
  m->udp_max_idle = 15;
  m->udp_btu_count = 8;
  m->tcp_detect = 1;
  m->fnum2char_mode = 1;
  m->detect_timeout = 0;
  // Stands until dpi_mdl_choose_msgcpr picks 0 or 1, and remains when zlib is absent.
  m->msgcpr_fun_id = 255;
  m->svc_ip_seed = 0xFFFFFFFFu;
  m->login_fail_sleep_ms = 1000;
}

}  // namespace

dpi_module* dpi_mdl_get(void) { return &g_mdl; }
struct qzenv* dpi_mdl_get_env(void) { return g_mdl.env; }

// Switching the pool on resets the cache number to 20, so the order matters: pool on, then 50
// gives 50, while 50 first is ignored if the pool is off.
void dpi_mdl_set_use_sess_pool(u8 v) {
  g_mdl.use_sess_pool = v;
  if (v == 1) g_mdl.sess_cache_num = 20;
}

void dpi_mdl_set_sess_cache_num(i32 v) {
  if (g_mdl.use_sess_pool == 1) g_mdl.sess_cache_num = v;
}

void dpi_mdl_set_login_cert(const char* text) { copy_text(g_mdl.login_cert, sizeof g_mdl.login_cert, text); }
void dpi_mdl_set_shake_crypto(const char* text) { copy_text(g_mdl.shake_crypto, sizeof g_mdl.shake_crypto, text); }
void dpi_mdl_set_wallet_dir(const char* text) { copy_text(g_mdl.wallet_dir, sizeof g_mdl.wallet_dir, text); }
void dpi_mdl_set_libssl_path(const char* text) { copy_text(g_mdl.libssl_path, sizeof g_mdl.libssl_path, text); }
// Copies the whole field, not just its text, so buf must be as large as wallet_dir.
void dpi_mdl_get_wallet_dir(char* buf) { std::memcpy(buf, g_mdl.wallet_dir, sizeof g_mdl.wallet_dir); }

// Takes over codes, which must come from the C allocator and must not be the array already held,
// since that is freed first. NULL clears the list whatever n says.
void dpi_mdl_set_reconnect_errors(i32* codes, u32 n) {
  std::free(g_mdl.reconnect_errors);
  g_mdl.reconnect_errors = codes;
  g_mdl.n_reconnect_errors = codes != nullptr ? n : 0;
}

// Lends the held array; it is gone after the next dpi_mdl_set_reconnect_errors.
void dpi_mdl_get_reconnect_errors(i32** codes, u32* n) {
  *codes = g_mdl.reconnect_errors;
  *n = g_mdl.n_reconnect_errors;
}

void dpi_mdl_set_server_option(char* text) {
  std::free(g_mdl.server_option);
  g_mdl.server_option = text;
}

void dpi_mdl_set_qzsvc_infos(const char* path, i64 mtime) {
  copy_text(g_mdl.qzsvc_path, sizeof g_mdl.qzsvc_path, path);
  g_mdl.qzsvc_mtime = mtime;
}

void dpi_mdl_get_qzsvc_infos(char* path, i64* mtime) {
  if (path != nullptr) std::memcpy(path, g_mdl.qzsvc_path, sizeof g_mdl.qzsvc_path);
  if (mtime != nullptr) *mtime = g_mdl.qzsvc_mtime;
}

// Without zlib compression is switched off even if snappy loaded. With zlib, snappy selects 1 and
// its absence 0.
void dpi_mdl_choose_msgcpr(i32 zlib_loaded, i32 snappy_loaded) {
  if (zlib_loaded == 0) {
    g_mdl.compress_msg = 0;
    return;
  }
  g_mdl.msgcpr_fun_id = snappy_loaded != 0 ? 1 : 0;
}

// A failed vioudp_init_sys (0) does not fail the start: sys_ready stays 0 and dpi_mdl_get_udp_sys
// answers NULL.
void dpi_mdl_init_udp_info(void) {
  g_mdl.udp.role = 1;
  g_mdl.udp.detect_state = 0;
  if (g_mdl.udp.sys_ready == 0 && vioudp_init_sys(&g_mdl.udp.sys, 1) != 0) g_mdl.udp.sys_ready = 1;
}

vioudp_sys* dpi_mdl_get_udp_sys(void) { return g_mdl.udp.sys_ready != 0 ? &g_mdl.udp.sys : nullptr; }

// Must run before the next dpi_init_module_ele, which zeroes sys_ready with the rest of the
// record.
void dpi_mdl_deinit_udp_info(void) {
  if (g_mdl.udp.sys_ready == 0) return;
  vioudp_deinit_sys(&g_mdl.udp.sys);
  g_mdl.udp.sys_ready = 0;
}

// Moves the list: the source is emptied so that the nodes have one owner. Nodes held before are
// not freed here; dpi_destroy_qzsvc_nodes does that.
void dpi_mdl_set_svc_name_lst(conf_svc_list* lst) {
  g_mdl.svc_list = *lst;
  lst->count = 0;
  lst->first = nullptr;
  lst->last = nullptr;
}

void dpi_destroy_qzsvc_nodes(void) {
  for (conf_svc_node* n = g_mdl.svc_list.first; n != nullptr;) {
    conf_svc_node* next = n->next;
    conf_svc_node_free(n);
    n = next;
  }
  g_mdl.svc_list = conf_svc_list{0, nullptr, nullptr};
}

// Takes over the list and frees the old one; NULL just clears.
void dpi_mdl_set_address_remap_lst(conf_remap_list* lst) {
  free_remap(g_mdl.address_remap);
  g_mdl.address_remap = lst;
}

void dpi_mdl_set_user_remap_lst(conf_remap_list* lst) {
  free_remap(g_mdl.user_remap);
  g_mdl.user_remap = lst;
}

conf_remap_obj* dpi_mdl_get_address_remap_node(const char* name) { return find_remap(g_mdl.address_remap, name); }
conf_remap_obj* dpi_mdl_get_user_remap_node(const char* name) { return find_remap(g_mdl.user_remap, name); }

void dpi_mdl_sess_pool_enter(void) { dpi_mutex_enter(&g_mdl.sess_mutex); }
void dpi_mdl_sess_pool_leave(void) { dpi_mutex_exit(&g_mdl.sess_mutex); }
// A plain increment, not atomic: concurrent callers must be serialised.
void dpi_mdl_inc_sess_cache_cnt(void) { ++g_mdl.sess_cache_cnt; }
void dpi_mdl_dec_sess_cache_cnt(void) { --g_mdl.sess_cache_cnt; }
// Takes module_mutex, not svc_mutex, which dpi_mdl_svc_enter takes. A thread that needs both takes
// this one first, as fork_prepare does.
void dpi_module_svc_mutex_enter(void) { dpi_mutex_enter(&g_mdl.module_mutex); }
void dpi_module_svc_mutex_exit(void) { dpi_mutex_exit(&g_mdl.module_mutex); }
void dpi_mdl_svc_enter(void) { dpi_mutex_enter(&g_mdl.svc_mutex); }
void dpi_mdl_svc_exit(void) { dpi_mutex_exit(&g_mdl.svc_mutex); }

void dpi_get_app_name_org(char* buf, u32 len) {
  buf[0] = '\0';
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    // The command name the kernel keeps, when the executable link is gone.
    int fd = os_open_gate("/proc/self/comm", O_RDONLY, 0, nullptr);
    if (fd < 0) return;
    n = read(fd, path, sizeof path - 1);
    close(fd);
    if (n <= 0) return;
    while (n > 0 && (path[n - 1] == '\n' || path[n - 1] == '\r')) --n;
  }
  // Neither readlink nor read terminates its text; the size less one above leaves room for this
  // byte. "/usr/bin/app" then yields "app".
  path[n] = '\0';
  const char* base = std::strrchr(path, '/');
  copy_text(buf, len, base != nullptr ? base + 1 : path);
}

void dpi_get_app_name(char* buf, u32 len) { dpi_get_app_name_org(buf, len); }

void dpi_get_host_name(char* buf, u32 len) {
  std::memset(buf, 0, len);
  if (gethostname(buf, len - 1) != 0) buf[0] = '\0';
  // A name cut to fit may come back unterminated, so the last byte is forced; len must be at least
  // 1.
  buf[len - 1] = '\0';
}

// Answers 0 at the first mutex that cannot be made, leaving the cleanup to the caller through
// dpi_deinit_module_ele, which goes by the bits set so far.
i32 dpi_init_module_ele(void) {
  dpi_module* m = &g_mdl;
  // The caller holds the interlock and has counted its reference, so both must outlive the memset.
  // With n_fix lost, the last stop would count 0 down to -1 and dpi_deinit_low would return
  // without stopping anything.
  const i32 lock = m->init_lock;
  const i32 fix = m->n_fix;
  std::memset(static_cast<void*>(m), 0, sizeof *m);
  m->init_lock = lock;
  m->n_fix = fix;
  const u64 addr = reinterpret_cast<u64>(&m->env);
  // Folding the address halves into the time lets processes started in the same second differ when
  // they are loaded at different addresses.
  std::srand(static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>((addr >> 32) ^ addr));
  dpi_get_app_name(m->app_name, sizeof m->app_name);
  qz_get_os(m->os_name);
  set_scalar_defaults(m);
  init_key_mark_array(m->key_mark);
  if (dpi_create_mutex_low(&m->svc_mutex, nullptr, 1, 10) == 0) return 0;
  m->mutexes_made |= 1;
  m->svc_hash = hash_create_from_os(100);
  dpi_init_rw_lock(&m->refresh_lock);
  m->mutexes_made |= 8;
  if (dpi_create_mutex_low(&m->sess_mutex, nullptr, 1, 10) == 0) return 0;
  m->mutexes_made |= 2;
  if (dpi_create_mutex_low(&m->module_mutex, nullptr, 1, 10) == 0) return 0;
  m->mutexes_made |= 4;
  return 1;
}

// Also cleans up after a start that failed halfway, so each lock is freed only if its bit is set.
void dpi_deinit_module_ele(void) {
  dpi_module* m = &g_mdl;
  if ((m->mutexes_made & 2) != 0) di_free_mutex_with_desc(&dpi_mem_mgmt, &m->sess_mutex, nullptr);
  dpi_free_cached_rs_all();
  dpi_mdl_free_key_words_hash_all();
  dpi_free_zid_adapt_all();
  if ((m->mutexes_made & 1) != 0) di_free_mutex_with_desc(&dpi_mem_mgmt, &m->svc_mutex, nullptr);
  dpi_free_g_svc();
  // The setters free what the record owns, and NULL leaves nothing in its place.
  dpi_mdl_set_server_option(nullptr);
  dpi_mdl_set_address_remap_lst(nullptr);
  dpi_mdl_set_user_remap_lst(nullptr);
  dpi_mdl_set_reconnect_errors(nullptr, 0);
  dpi_destroy_qzsvc_nodes();
  if ((m->mutexes_made & 8) != 0) dpi_deinit_rw_lock(&m->refresh_lock);
  m->n_fix = 0;
  if ((m->mutexes_made & 4) != 0) di_free_mutex_with_desc(&dpi_mem_mgmt, &m->module_mutex, nullptr);
  // Unlike a plain memset, this clearing of the password may not be optimised away.
  explicit_bzero(m->ssl_pwd, sizeof m->ssl_pwd);
  m->ssl_count = 0;
  m->mutexes_made = 0;
  // The release stores pair with the acquire load in dpi_module_init. As libs_loaded is lost here,
  // dpi_deinit_low reads it before this call.
  __atomic_store_n(&m->libs_loaded, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&m->initialized, 0, __ATOMIC_RELEASE);
}
