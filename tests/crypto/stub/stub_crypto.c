/* A stand-in libcrypto for the loader tests: every entry point the crypto
 * layer looks up, doing nothing.  Each build exports a subset through its
 * own version script (extra.cmake), as the library generations and the
 * broken builds of the tests would, and names itself by STUB_VARIANT. */
#include <stddef.h>

#define STUB(name) \
  int name(void) { return 0; }
#include "stub_names.inc"
#undef STUB

/* The draws of the layer's start. */
int RAND_bytes(unsigned char* buf, int n) {
  for (int i = 0; i < n; ++i) buf[i] = 0;
  return 1;
}

/* Thread support of the 1.0 generation: the callbacks are kept so that the
 * tests can see them installed and removed. */
typedef void (*lock_cb)(int mode, int n, const char* file, int line);
typedef unsigned long (*id_cb)(void);
typedef void (*threadid_cb)(void* tid);
static lock_cb g_lock;
static id_cb g_id;
static threadid_cb g_threadid;
static unsigned long g_numeric;

int CRYPTO_num_locks(void) { return 4; }
void CRYPTO_set_locking_callback(lock_cb cb) { g_lock = cb; }
void CRYPTO_set_id_callback(id_cb cb) { g_id = cb; }
int CRYPTO_THREADID_set_callback(threadid_cb cb) {
  g_threadid = cb;
  return 1;
}
void CRYPTO_THREADID_set_numeric(void* tid, unsigned long v) {
  (void)tid;
  g_numeric = v;
}

void* stub_locking_callback(void) { return (void*)g_lock; }
void* stub_threadid_callback(void) { return g_threadid != NULL ? (void*)g_threadid : (void*)g_id; }
unsigned long stub_threadid_value(void* tid) {
  if (g_threadid != NULL) g_threadid(tid);
  return g_numeric;
}
const char* stub_variant(void) { return STUB_VARIANT; }
