// Run-time loading of libcrypto and libssl for the TLS transport: the
// search, the entry-point table and its check, library initialisation,
// the error-queue report, and the locks that older libraries ask for.
//
// Invariant: both handles are set and every required entry resolved, or
// both handles are empty (a failed load leaves nothing loaded).
#include <unistd.h>

#include "comm/vio_ssl.h"
#include "elog/qz_dl.h"
#include "os/os_mem.h"
#include "os/os_thread.h"

ssl_func_lib g_ssl = {};
os_mutex2* lock_cs = nullptr;
i32 lock_cs_count = 0;

namespace {

enum lib_kind { C, S };
enum need_kind { R, O, I };

struct slot_row {
  int slot;
  const char* symbol;
  lib_kind lib;
  need_kind need;
  void** field;
};

#define X(slot, field, symbol, lib, need, ret, params) \
  {slot, symbol, lib, need, reinterpret_cast<void**>(&g_ssl.field)},
const slot_row ROWS[] = {
#include "comm/vio_ssl_names.inc"
};
#undef X

// Names tried without a directory: the product's search of qz_dlopen2,
// the version-3 names first, then the run-time names of 3 and 1.1.
const char* const CRYPTO_NAMES[] = {"./lib/libcrypto.so", "libcrypto-3.so", "libcrypto.so", "libcrypto.so.3",
                                    "libcrypto.so.1.1"};
const char* const SSL_NAMES[] = {"./lib/libssl.so", "libssl-3.so", "libssl.so", "libssl.so.3", "libssl.so.1.1"};
// The same in one directory.
const char* const CRYPTO_DIR_NAMES[] = {"libcrypto-3.so", "libcrypto.so", "libcrypto.so.3", "libcrypto.so.1.1"};
const char* const SSL_DIR_NAMES[] = {"libssl-3.so", "libssl.so", "libssl.so.3", "libssl.so.1.1"};

template <size_t N>
void* open_first(const char* const (&names)[N]) {
  for (const char* n : names)
    if (void* h = qz_dlopen2(n)) return h;
  return nullptr;
}

// The first of names that loads from dir (which ends in '/'); a name whose
// whole path does not fit 256 characters counts as not loadable.
template <size_t N>
void* open_first_in(const char* dir, const char* const (&names)[N]) {
  size_t dlen = std::strlen(dir);
  for (const char* n : names) {
    if (dlen + std::strlen(n) > 256) continue;
    char path[257];
    std::snprintf(path, sizeof path, "%s%s", dir, n);
    if (void* h = qz_dlopen_without_path(path)) return h;
  }
  return nullptr;
}

void unload_both() {
  if (g_ssl.ssl != nullptr) qz_dlclose(g_ssl.ssl);
  if (g_ssl.crypto != nullptr) qz_dlclose(g_ssl.crypto);
  g_ssl.ssl = nullptr;
  g_ssl.crypto = nullptr;
}

// Looks every entry up; false (both libraries unloaded) when a required one
// or the initialisation pair is missing.
bool resolve_table() {
  bool ok = true;
  for (const slot_row& r : ROWS) {
    *r.field = qz_dlsym(r.lib == C ? g_ssl.crypto : g_ssl.ssl, r.symbol);
    if (r.need == R && *r.field == nullptr) ok = false;
  }
  bool init_pair = g_ssl.ssl_library_init != nullptr && g_ssl.ssl_load_error_strings != nullptr;
  if (g_ssl.openssl_init_ssl == nullptr && !init_pair) ok = false;
  if (!ok) unload_both();
  return ok;
}

}  // namespace

i32 vio_load_ssl_lib_with_path(const char* dir) {
  char base[257];
  size_t n = std::strlen(dir);
  if (n == 0 || n > 255) return 0;
  std::memcpy(base, dir, n + 1);
  if (base[n - 1] != '/') {
    base[n] = '/';
    base[n + 1] = '\0';
  }
  if (g_ssl.crypto == nullptr) {
    g_ssl.crypto = open_first_in(base, CRYPTO_DIR_NAMES);
    if (g_ssl.crypto == nullptr) {
      elog_report_dlerror("libcrypto.so");
      return 0;
    }
  }
  if (g_ssl.ssl != nullptr) return 1;
  g_ssl.ssl = open_first_in(base, SSL_DIR_NAMES);
  if (g_ssl.ssl == nullptr) {
    elog_report_dlerror("libssl.so");
    qz_dlclose(g_ssl.crypto);
    g_ssl.crypto = nullptr;
    return 0;
  }
  return 1;
}

i32 vio_load_ssl_lib_low(const char* path) {
  if (g_ssl.crypto != nullptr && g_ssl.ssl != nullptr) return 1;
  if (path != nullptr && path[0] != '\0') {
    if (vio_load_ssl_lib_with_path(path) == 0) return 0;
  } else {
    if (g_ssl.crypto == nullptr) {
      g_ssl.crypto = open_first(CRYPTO_NAMES);
      if (g_ssl.crypto == nullptr) {
        elog_report_dlerror("libcrypto.so");
        return 0;
      }
    }
    if (g_ssl.ssl == nullptr) {
      g_ssl.ssl = open_first(SSL_NAMES);
      if (g_ssl.ssl == nullptr) {
        elog_report_dlerror("libssl.so");
        qz_dlclose(g_ssl.crypto);
        g_ssl.crypto = nullptr;
        return 0;
      }
    }
  }
  return resolve_table() ? 1 : 0;
}

i32 vio_load_ssl_lib(void) { return vio_load_ssl_lib_low(nullptr); }

i32 vio_load_ssl_lib_client(const char* path) { return vio_load_ssl_lib_low(path); }

void vio_close_ssl_lib(void) { unload_both(); }

i32 vio_ssl_libray_init(void) {
  if (g_ssl.openssl_init_ssl != nullptr) return g_ssl.openssl_init_ssl(0, nullptr);
  return g_ssl.ssl_library_init();
}

i32 vio_ssl_load_error_strings(void) {
  if (g_ssl.openssl_init_ssl != nullptr) return g_ssl.openssl_init_ssl(ossl::INIT_LOAD_STRINGS, nullptr);
  g_ssl.ssl_load_error_strings();
  return 1;
}

void vio_ssl_report_errors(void) {
  if (g_ssl.crypto == nullptr || g_ssl.err_get_error_line_data == nullptr) return;
  for (;;) {
    const char* file = nullptr;
    const char* data = nullptr;
    int line = 0;
    int flags = 0;
    unsigned long e = g_ssl.err_get_error_line_data(&file, &line, &data, &flags);
    if (e == 0) break;
    char text[512];
    g_ssl.err_error_string_n(e, text, sizeof text);
    elog_st_report(233, 2, text, (flags & ossl::DATA_IS_TEXT) != 0 && data != nullptr ? data : "");
  }
}

unsigned long vio_ssl_thread_id(void) { return static_cast<unsigned long>(os_thread_self_id()); }

void vio_ssl_locking_callback(i32 mode, i32 n, const char*, i32) {
  if (lock_cs == nullptr || n < 0 || n >= lock_cs_count) return;
  if ((mode & ossl::LOCK_MODE_ENTER) != 0) os_mutex2_enter(&lock_cs[n]);
  else os_mutex2_exit(&lock_cs[n]);
}

void vio_ssl_locks_create(void) {
  if (lock_cs != nullptr || g_ssl.crypto_num_locks == nullptr || g_ssl.crypto_set_id_callback == nullptr ||
      g_ssl.crypto_set_locking_callback == nullptr)
    return;
  int n = g_ssl.crypto_num_locks();
  if (n <= 0) return;
  auto* locks = static_cast<os_mutex2*>(os_malloc(sizeof(os_mutex2) * static_cast<u64>(n)));
  if (locks == nullptr) return;
  for (int i = 0; i < n; i++) os_mutex2_create(&locks[i]);
  lock_cs = locks;
  lock_cs_count = n;
  g_ssl.crypto_set_id_callback(vio_ssl_thread_id);
  g_ssl.crypto_set_locking_callback(reinterpret_cast<void (*)(int, int, const char*, int)>(vio_ssl_locking_callback));
}

void vio_ssl_locks_release(void) {
  if (lock_cs == nullptr) return;
  if (g_ssl.crypto_set_locking_callback != nullptr) g_ssl.crypto_set_locking_callback(nullptr);
  if (g_ssl.crypto_set_id_callback != nullptr) g_ssl.crypto_set_id_callback(nullptr);
  for (i32 i = 0; i < lock_cs_count; i++) os_mutex2_free(&lock_cs[i]);
  os_free(lock_cs);
  lock_cs = nullptr;
  lock_cs_count = 0;
}
