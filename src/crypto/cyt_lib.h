// The table of run-time loaded libcrypto entry points and typed calls
// through it.
//
// Invariant: the table is written only by the loader (layer start) and by
// cyt_ssl_lib_destroy (layer stop); between them every thread reads it
// without a lock.  A call wrapper below may be used only while its slot is
// non-null: required slots are whenever the status is 0 and the handle set
// (cyt_lib_loaded), the others are tested with cyt_lib_has.
//
// The typed calls through the table are in crypto/cyt_ossl.h.
#pragma once

#include <cstring>

#include "os/os_types.h"
#include "qz/crypto.h"

extern cyt_lib_slot cyt_lib[CYT_LIB_SLOT_COUNT];
extern i32 cyt_enc_type;

// Roles of the slots in the load check.
enum cyt_slot_role : u8 {
  CYT_SLOT_NONE,  // handle, status, never-filled slots
  CYT_SLOT_REQ,   // the load fails without it
  CYT_SLOT_GRP,   // checked by its group's key
  CYT_SLOT_EVP,   // decides the EVP switch
  CYT_SLOT_OPT,   // used when present
};
struct cyt_slot_info {
  const char* name;
  cyt_slot_role role;
};
extern const cyt_slot_info cyt_slot_infos[CYT_LIB_SLOT_COUNT];

inline bool cyt_lib_has(int slot) { return cyt_lib[slot].fn != nullptr; }
inline bool cyt_lib_loaded() { return cyt_lib[CYT_LIB_HANDLE].fn != nullptr; }
// The EVP path serves an id exactly when the switch is on and the id is
// neither single DES nor RC4.
inline bool cyt_id_is_evp(u32 id) { return (id & CYT_ALG_MASK) != CYT_ALG_DES && id != CYT_RC4; }
inline bool cyt_use_evp(u32 id) { return cyt_enc_type == 1 && cyt_id_is_evp(id); }

// Empties the calling thread's error queue of the loaded library (nothing
// when none is loaded).  A direct call through the table that failed
// leaves its entries there, with text the library allocated, until the
// thread's next clear: the host would see them as its own errors.
void cyt_ssl_clear_errors(void);

// Test seam: replaces the opener of libcrypto (null: the product loader).
namespace qz_cyt {
using open_fn = void* (*)(const char* name);
void set_opener(open_fn fn);
}  // namespace qz_cyt

// Wipes key material in a way the compiler keeps.
inline void cyt_wipe(void* p, size_t n) { explicit_bzero(p, n); }
