// Internal: the process-wide table of libssl and libcrypto entry points of
// the TLS transport, and the library's constants it relies on.  The table
// is written only by the loader (at start and stop); while both handles
// are set every required entry is present.
#pragma once

#include "comm/comm_internal.h"
#include "os/os_mutex.h"

struct ssl_func_lib {
  void* crypto;  // slot 0: the libcrypto handle
  void* ssl;     // slot 1: the libssl handle
#define X(slot, field, symbol, lib, need, ret, params) ret(*field) params;
#include "comm/vio_ssl_names.inc"
#undef X
};

extern ssl_func_lib g_ssl;

// Set once the client side is initialised in this process.
extern i32 ssl_client_init_flag;

// The lock array the older libraries ask for, NULL when none.
extern os_mutex2* lock_cs;
extern i32 lock_cs_count;

// Creates the lock array and installs the two callbacks when the library
// offers the older locking interface and none exists yet; releases them.
void vio_ssl_locks_create(void);
void vio_ssl_locks_release(void);

// Library constants (stable across 1.0 to 3.x).
namespace ossl {
constexpr int VERIFY_NONE = 0;
constexpr int VERIFY_PEER = 1;
constexpr int FILETYPE_PEM = 1;
constexpr int NID_COMMON_NAME = 13;
constexpr int ERROR_SSL = 1;
constexpr int ERROR_WANT_READ = 2;
constexpr int ERROR_WANT_WRITE = 3;
constexpr int ERROR_SYSCALL = 5;
constexpr int SHUTDOWN_BOTH = 3;  // sent | received
constexpr int DATA_IS_TEXT = 2;  // error data flag: a text
constexpr u64 INIT_LOAD_STRINGS = 0x200002;  // SSL strings | crypto strings
constexpr int LOCK_MODE_ENTER = 1;  // locking callback mode bit
// Verification errors on dates.
constexpr long V_ERR_CERT_NOT_YET_VALID = 9;
constexpr long V_ERR_CERT_HAS_EXPIRED = 10;
constexpr long V_ERR_NOT_BEFORE_FIELD = 13;
constexpr long V_ERR_NOT_AFTER_FIELD = 14;
}  // namespace ossl

// 1 for the date errors that the login check reports itself.
inline bool vio_ssl_is_date_error(long e) {
  return e == ossl::V_ERR_CERT_NOT_YET_VALID || e == ossl::V_ERR_CERT_HAS_EXPIRED ||
         e == ossl::V_ERR_NOT_BEFORE_FIELD || e == ossl::V_ERR_NOT_AFTER_FIELD;
}

// 1 when the client consents to kind (the kinds that authenticate the
// server, or any kind with SSL_VERIFY=0); otherwise writes the refusal
// line, sets *code VIO_SSL_ERR_KIND_REFUSED and gives 0.
i32 vio_ssl_kind_allowed(i32 kind, i32* code);

// The decrypted bytes the connection holds that no recv has taken yet
// (they are not in the socket any more); 0 without a connection handle,
// without a loaded library or when the library cannot tell.  Reads
// nothing, never waits.
u32 vio_ssl_pending(vio_obj* vio);
