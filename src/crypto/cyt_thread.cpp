// Thread support that libcrypto 1.0 asks its host for: one mutex per lock
// number and a thread-id callback.  Later generations lock internally and
// lack the entry points, so nothing is installed for them.
//
// Lock order: the library's own locks only; each callback holds one mutex.
#include <cstring>

#include "crypto/cyt_internal.h"
#include "crypto/cyt_ossl.h"
#include "os/os_mem.h"
#include "os/os_mutex.h"
#include "os/os_thread.h"
#include "qz/errcodes.h"

os_mutex2* cyt_rand_mutex_arr = nullptr;

namespace {

i32 g_n_locks = 0;  // mutexes in cyt_rand_mutex_arr

bool has_thread_support() {
  return cyt_lib_has(CYT_LIB_CRYPTO_NUM_LOCKS) && cyt_lib_has(CYT_LIB_CRYPTO_SET_LOCKING_CALLBACK) &&
         (cyt_lib_has(CYT_LIB_CRYPTO_THREADID_SET_CALLBACK) || cyt_lib_has(CYT_LIB_CRYPTO_SET_ID_CALLBACK));
}

void set_id_callback(bool install) {
  if (cyt_lib_has(CYT_LIB_CRYPTO_THREADID_SET_CALLBACK))
    ossl::CRYPTO_THREADID_set_callback(install ? cyt_threadid_fun_callback : nullptr);
  else
    ossl::CRYPTO_set_id_callback(install ? cyt_threadid_fun_callback_deprecated : nullptr);
}

}  // namespace

i32 cyt_multi_thread_setup(void) {
  if (!has_thread_support() || cyt_rand_mutex_arr != nullptr) return 0;
  const i32 n = ossl::CRYPTO_num_locks();
  if (n <= 0) return 0;
  auto* arr = static_cast<os_mutex2*>(os_malloc(static_cast<u64>(n) * sizeof(os_mutex2)));
  if (arr == nullptr) return EC_OUT_OF_MEMORY;
  for (i32 i = 0; i < n; ++i) {
    os_mutex2_create(&arr[i]);
    os_mutex2_set_level(&arr[i], -9);
  }
  cyt_rand_mutex_arr = arr;
  g_n_locks = n;
  set_id_callback(true);
  ossl::CRYPTO_set_locking_callback(cyt_set_locking_fun_callback);
  return 0;
}

i32 cyt_multi_thread_cleanup(void) {
  if (cyt_rand_mutex_arr == nullptr) return 0;
  if (has_thread_support()) {
    set_id_callback(false);
    ossl::CRYPTO_set_locking_callback(nullptr);
  }
  for (i32 i = 0; i < g_n_locks; ++i) os_mutex2_free(&cyt_rand_mutex_arr[i]);
  os_free(cyt_rand_mutex_arr);
  cyt_rand_mutex_arr = nullptr;
  g_n_locks = 0;
  return 0;
}

void cyt_set_locking_fun_callback(i32 mode, i32 lock_no, const char*, i32) {
  if (cyt_rand_mutex_arr == nullptr || lock_no < 0 || lock_no >= g_n_locks) return;
  if ((mode & 1) != 0) os_mutex2_enter(&cyt_rand_mutex_arr[lock_no]);
  else os_mutex2_exit(&cyt_rand_mutex_arr[lock_no]);
}

void cyt_threadid_fun_callback(void* thread_id) {
  ossl::CRYPTO_THREADID_set_numeric(thread_id, static_cast<u32>(os_thread_self_id()));
}

unsigned long cyt_threadid_fun_callback_deprecated(void) { return static_cast<u32>(os_thread_self_id()); }
