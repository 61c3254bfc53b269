// Client allocation and mutex tracking: the client API allocates its memory
// and creates its mutexes through the di_ calls, naming the caller's source
// file and line.  With tracking off they pass straight through to malloc,
// free and the OS mutex calls; with tracking on every live allocation and
// mutex is recorded, and those never released are written to a leak log
// when tracking stops.  The exported calls are declared in qz/mem.h; this
// header adds the tracking context's layout.
#pragma once

#include "os/os_mutex.h"
#include "os/os_types.h"
#include "qz/mem.h"

#define DI_MGMT_BUCKETS 256
#define DI_MGMT_STEP 256
#define DI_PATH_MAX 256

struct di_mgmt_entry {
  u64 addr;        // 0 marks a free slot
  i64 size;        // bytes requested; -1 for a mutex
  char file[260];  // caller's source file
  i32 line;        // caller's line; -1 once released
};

struct di_mgmt_bucket {
  u32 capacity;
  di_mgmt_entry* entries;
};

struct di_mgmt {
  i32 flag;                          // 1 tracking on, 0 off
  char leak_file[DI_PATH_MAX + 1];   // leak-log path
  di_mgmt_bucket buckets[DI_MGMT_BUCKETS];
  // Serialises the tables while tracking is on.
  os_mutex2 mutex;
  i32 mutex_live;
};

// Bucket of an address: XOR of its four low-order bytes.
inline u32 di_bucket_of(u64 addr) {
  return static_cast<u32>((addr ^ (addr >> 8) ^ (addr >> 16) ^ (addr >> 24)) & 0xFF);
}
