// Client allocation and mutex tracking: the client API allocates its memory
// and creates its mutexes through the di_ calls, naming the caller's source
// file and line.  With tracking off they pass straight through to malloc,
// free and the OS mutex calls; with tracking on every live allocation and
// mutex is recorded, and those never released are written to a leak log
// when tracking stops.
#pragma once

#include "os/os_mutex.h"
#include "os/os_types.h"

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

// The library's tracking context.
extern "C" __attribute__((visibility("default"))) di_mgmt dpi_mem_mgmt;

// Bucket of an address: XOR of its four low-order bytes.
inline u32 di_bucket_of(u64 addr) {
  return static_cast<u32>((addr ^ (addr >> 8) ^ (addr >> 16) ^ (addr >> 24)) & 0xFF);
}

QZ_API void di_mem_init(i32 flag, di_mgmt* mgmt, const char* leak_file);
QZ_API void di_mem_deinit(di_mgmt* mgmt);
QZ_API void* di_malloc(di_mgmt* mgmt, u64 size, const char* file, i32 line);
QZ_API void di_free(di_mgmt* mgmt, void* ptr);
QZ_API void di_add_to_mgmt(di_mgmt* mgmt, u64 addr, i64 size, const char* file, i32 line);
QZ_API void di_remove_from_mgmt(di_mgmt* mgmt, u64 addr);

QZ_API i32 di_create_mutex_with_desc(di_mgmt* mgmt, os_mutex2* m, char* desc, const char* file, i32 line);
QZ_API i32 di_create_shared_mutex(di_mgmt* mgmt, os_shared_mutex* m, char* desc, const char* file, i32 line);
QZ_API i32 di_free_mutex_with_desc(di_mgmt* mgmt, os_mutex2* m, char* desc);
QZ_API i32 di_free_shared_mutex_with_desc(di_mgmt* mgmt, os_shared_mutex* m, char* desc);

// The start and stop interlock of the library: atomic with a full barrier.
QZ_API i32 di_interlock_inc(i32* counter);
QZ_API i32 di_interlock_dec(i32* counter);
