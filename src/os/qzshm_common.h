// Internal: what the two shared-memory segment layouts share: the packed
// header fields, the System V calls of create/open/attach, the hash-table
// header copy, and the named lock of families 0 (System V semaphore) and 1
// (robust mutex in named shared memory) over an os_sema2 record.
#pragma once

#include <cstring>

#include "os/os_types.h"
#include "qz/shm.h"

// Header offsets (packed; both layouts share the first 52 bytes).
enum : u32 {
  SHM_HDR_SIZE = 0,
  SHM_HDR_ID = 8,
  SHM_HDR_HASH_OFF = 16,
  SHM_HDR_HASH_SIZE = 20,
  SHM_HDR_ARR_OFF = 24,
  SHM_HDR_ARR_SIZE = 28,
  SHM_HDR_KEY = 32,
  SHM_HDR_BASE = 36,
  SHM_HDR_GROUP_VERSION = 44,
  SHM_HDR_EVENT_OFF = 52,
  SHM_HDR_MUTEX_OFF = 60,
};

template <typename T>
inline T shm_load(const void* hdr, u32 off) {
  T v;
  std::memcpy(&v, static_cast<const u8*>(hdr) + off, sizeof v);
  return v;
}

template <typename T>
inline void shm_store(void* hdr, u32 off, T v) {
  std::memcpy(static_cast<u8*>(hdr) + off, &v, sizeof v);
}

// shmget of key with IPC_CREAT: 0 and *id, or the error number.
int shm_get(i32 key, u64 size, i64* id);
// shmat of id: the address, or NULL; *seg_len gets the segment's real size.
void* shm_attach_id(i64 id, u64* seg_len);
// The local copy of the shared hash-table header at `table`, its cells
// pointing at this process's mapping.
void shm_hash_copy(hash_table* dst, const u8* table);

// Named-lock families over an os_sema2 record; `who` prefixes the halt texts
// ("qzshm2" or "qzshm3").
enum shm_family : int { SHM_FAMILY_SYSV = 0, SHM_FAMILY_MUTEX = 1 };
i32 shm_lock_create(shm_family f, os_sema2* rec, u32 key, i32* err);
i32 shm_lock_open(shm_family f, os_sema2* rec, u32 key, i32* err);
i32 shm_lock_free(shm_family f, os_sema2* rec);
i32 shm_lock_enter(shm_family f, os_sema2* rec, const char* who);
i32 shm_lock_exit(shm_family f, os_sema2* rec, const char* who);

// Bounded twins of qzshm2_set / qzshm3_set: the segment mapped at shm->addr
// is seg_len bytes long; an attacher whose header does not describe a
// layout inside it gets -4546.  The fuzz target calls these.
i32 qzshm2_set_low(qzshm2_sys* shm, i32 mode, u64 seg_len);
i32 qzshm3_set_low(qzshm3_sys* shm, i32 mode, i32 layout, u64 seg_len);
