// Start and stop of the crypto layer, reference counted: the first start
// loads libcrypto, starts the random generator, prepares the plug-in
// registry and scans the plug-in directory; the last stop undoes all of it
// in reverse.  Callers serialise start and stop (the client runs them under
// its initialisation interlock) while no other thread uses the layer.
#include <cstdio>
#include <cstring>

#include "crypto/cyt_internal.h"
#include "os/os_dir.h"
#include "os/os_mem.h"
#include "os/os_path_env.h"
#include "util/conf_svc.h"

i32 g_cyt_inited = 0;
i32 cyt_check_flag = 0;

namespace {

constexpr size_t DIR_MAX = 256;
constexpr const char* LOCAL_DIR = "external_crypto_libs";

void scan_dir(const char* dir) {
  char name[DIR_MAX + 1];
  const size_t dir_len = std::strlen(dir);
  void* h = os_dir_get_first_file(dir, ".so", name);
  for (bool more = h != nullptr; more; more = os_dir_get_next_file(h, dir, ".so", name) == 1)
    if (dir_len + 1 + std::strlen(name) <= DIR_MAX) cyt_load_one_external_lib(dir, name);
  os_dir_close(h);
}

// CIPHER_PATH of the client service file, without one trailing separator;
// false when the key is not set.
bool configured_dir(char* dir) {
  conf_global conf;
  conf_get_global_conf_value(CONF_FLAG_CIPHER, &conf);
  const bool set = conf.cipher_path != nullptr;
  if (set) {
    std::snprintf(dir, DIR_MAX + 1, "%s", conf.cipher_path);
    cut_path_end_dir(dir);
  }
  conf_destroy_global_conf(&conf);
  return set;
}

bool home_dir(char* dir) {
  char home[DIR_MAX + 1];
  if (get_env_qzhome(home) == 0) return false;
  const size_t n = std::strlen(home);
  const bool slash = n != 0 && home[n - 1] == '/';
  const int w = std::snprintf(dir, DIR_MAX + 1, "%s%sbin/%s", home, slash ? "" : "/", LOCAL_DIR);
  return w > 0 && static_cast<size_t>(w) <= DIR_MAX;
}

void cipher_free_all(cyt_cipher_list* list) {
  for (cyt_cipher_node* n = list->first; n != nullptr;) {
    cyt_cipher_node* next = n->next;
    os_free(n->cipher);
    os_free(n);
    n = next;
  }
  *list = cyt_cipher_list{};
}

}  // namespace

void cyt_ext_scan(void) {
  char dir[DIR_MAX + 1];
  if (configured_dir(dir)) {
    if (os_dir_is_exist(dir) == 1) {
      scan_dir(dir);
      return;
    }
  } else if (os_dir_is_exist(LOCAL_DIR) == 1) {
    scan_dir(LOCAL_DIR);
    return;
  }
  if (home_dir(dir) && os_dir_is_exist(dir) == 1) scan_dir(dir);
}

void cyt_ext_unload_all(void) {
  cyt_ext_registry& r = qz_external_ciphers;
  cipher_free_all(&r.accepted);
  cipher_free_all(&r.rejected);
  for (cyt_ext_node* n = r.first; n != nullptr;) {
    cyt_ext_node* next = n->next;
    crypto_engine_unload(n->plugin);
    os_free(n->plugin);
    os_free(n);
    n = next;
  }
  r.first = r.last = nullptr;
  r.n_plugins = 0;
  r.loaded = 0;
}

i32 cyt_load_external_libs(void) {
  if (g_cyt_inited > 0) {
    ++g_cyt_inited;
    return 0;
  }
  if (cyt_load_ssl_lib() == 0) return cyt_lib[CYT_LIB_STATUS].status;
  cyt_rand_init();
  cyt_update_init(&qz_external_ciphers.ctl);
  cyt_ext_unload_all();
  cyt_ext_scan();
  qz_external_ciphers.loaded = qz_external_ciphers.n_plugins != 0 ? 1 : 0;
  ++g_cyt_inited;
  return 0;
}

i32 cyt_sys_init(qzenv* ctx) {
  if (g_cyt_inited == 0) cyt_cache_init(ctx);
  return cyt_load_external_libs();
}

void cyt_unload_external_libs(void) {
  if (g_cyt_inited == 0) return;
  if (g_cyt_inited > 1) {
    --g_cyt_inited;
    return;
  }
  cyt_rand_destroy();
  cyt_ssl_lib_destroy();
  cyt_update_deinit(&qz_external_ciphers.ctl);
  cyt_ext_unload_all();
  g_cyt_inited = 0;
}

void cyt_sys_destroy(qzenv* ctx) {
  cyt_unload_external_libs();
  if (g_cyt_inited == 0) cyt_cache_deinit(ctx);
}

i32 cyt_set_check_flag(i32 flag) {
  cyt_check_flag = flag;
  return flag;
}
