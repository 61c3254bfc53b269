// Client allocation and mutex tracking, the leak log and the start/stop
// interlock.
#include "knl/di_mem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/os_interlock.h"
#include "os/os_open.h"
#include "os/os_print.h"

// Records each live client allocation and mutex by address in a hash table of slot arrays, and on
// stop writes the slots still filled to the leak log. The creating and freeing calls reach the
// table through track and untrack, which test the flag once without the lock, so that untracked
// calls stay cheap, and again under it, because a stop or a failed growth may have switched
// tracking off in between. di_mem_init comes before tracked calls and di_mem_deinit after them.
// Running out of table memory ends tracking but does not fail the caller's own request.
di_mgmt dpi_mem_mgmt;

namespace {

inline i32 flag_of(const di_mgmt* mgmt) { return __atomic_load_n(&mgmt->flag, __ATOMIC_ACQUIRE); }

inline void set_flag(di_mgmt* mgmt, i32 flag) { __atomic_store_n(&mgmt->flag, flag, __ATOMIC_RELEASE); }

// Without a live mutex the guard does nothing, so it may be used before a successful start. The
// destructor reads mutex_live again, so the field must not change while a guard exists.
struct tables_lock {
  di_mgmt* mgmt;
  explicit tables_lock(di_mgmt* m) : mgmt(m) {
    if (mgmt->mutex_live) os_mutex2_enter(&mgmt->mutex);
  }
  ~tables_lock() {
    if (mgmt->mutex_live) os_mutex2_exit(&mgmt->mutex);
  }
};

// The capacity goes to 0 with the pointer, so that loops bounded by it no longer touch the freed
// array.
void release_arrays(di_mgmt* mgmt) {
  for (auto& b : mgmt->buckets) {
    std::free(b.entries);
    b.entries = nullptr;
    b.capacity = 0;
  }
}

// Tracking cannot go on: every array released, the flag off.
void switch_off(di_mgmt* mgmt) {
  release_arrays(mgmt);
  set_flag(mgmt, 0);
}

// size includes the terminator: a size of 257 keeps at most 256 characters. A longer name is cut
// and a null one becomes empty.
void copy_name(char* dst, size_t size, const char* src) {
  if (!src) src = "";
  size_t n = std::strlen(src);
  if (n > size - 1) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

// Records an object; the tables lock is held and tracking is on.
void add_locked(di_mgmt* mgmt, u64 addr, i64 size, const char* file, i32 line) {
  di_mgmt_bucket& b = mgmt->buckets[di_bucket_of(addr)];
  di_mgmt_entry* slot = nullptr;
  if (b.capacity == 0) {
    b.entries = static_cast<di_mgmt_entry*>(std::calloc(DI_MGMT_STEP, sizeof(di_mgmt_entry)));
    if (!b.entries) {
      switch_off(mgmt);
      return;
    }
    b.capacity = DI_MGMT_STEP;
    slot = &b.entries[0];
  } else {
    for (u32 i = 0; i < b.capacity; i++) {
      if (b.entries[i].addr == 0) {
        slot = &b.entries[i];
        break;
      }
    }
  }
  if (!slot) {
    // Added in 64 bits, so that a sum beyond the u32 capacity is noticed instead of wrapping. A
    // full bucket of 256 slots grows to 512.
    u64 grown = static_cast<u64>(b.capacity) + DI_MGMT_STEP;
    auto* bigger = grown > 0xFFFFFFFFull ? nullptr
                                         : static_cast<di_mgmt_entry*>(std::calloc(grown, sizeof(di_mgmt_entry)));
    if (!bigger) {
      switch_off(mgmt);
      return;
    }
    std::memcpy(bigger, b.entries, b.capacity * sizeof(di_mgmt_entry));
    std::free(b.entries);
    b.entries = bigger;
    // The old capacity is the index of the first new slot, so it is read before being raised. The
    // other new slots are free because calloc left their addr at 0.
    slot = &bigger[b.capacity];
    b.capacity = static_cast<u32>(grown);
  }
  slot->addr = addr;
  slot->size = size;
  copy_name(slot->file, DI_PATH_MAX + 1, file);
  slot->line = line;
}

// An address that is not in the table is ignored, as happens for a block allocated before tracking
// began. Clearing addr frees the slot for the next add_locked.
void remove_locked(di_mgmt* mgmt, u64 addr) {
  di_mgmt_bucket& b = mgmt->buckets[di_bucket_of(addr)];
  for (u32 i = 0; i < b.capacity; i++) {
    di_mgmt_entry& e = b.entries[i];
    if (e.addr == addr) {
      e.addr = 0;
      e.size = 0;
      e.file[0] = 0;
      e.line = -1;
      return;
    }
  }
}

// any_flag true records under any nonzero flag, false only when the flag is exactly 1.
void track(di_mgmt* mgmt, u64 addr, i64 size, const char* file, i32 line, bool any_flag) {
  i32 f = flag_of(mgmt);
  if (any_flag ? f == 0 : f != 1) return;
  tables_lock lock(mgmt);
  f = flag_of(mgmt);
  if (any_flag ? f == 0 : f != 1) return;
  add_locked(mgmt, addr, size, file, line);
}

void untrack(di_mgmt* mgmt, u64 addr) {
  if (flag_of(mgmt) != 1) return;
  tables_lock lock(mgmt);
  if (flag_of(mgmt) != 1) return;
  remove_locked(mgmt, addr);
}

}  // namespace

void di_mem_init(i32 flag, di_mgmt* mgmt, const char* leak_file) {
  set_flag(mgmt, flag);
  mgmt->mutex_live = 0;
  if (flag == 0) return;
  // The old array pointers are overwritten without being freed, so a context that still holds
  // arrays must go through di_mem_deinit first.
  for (auto& b : mgmt->buckets) {
    b.capacity = 0;
    b.entries = nullptr;
  }
  // A leak-log name that does not fit would name another file: no tracking.
  if (!leak_file || std::strlen(leak_file) > DI_PATH_MAX || os_mutex2_create_with_desc(&mgmt->mutex, nullptr) == 0) {
    set_flag(mgmt, 0);
    return;
  }
  mgmt->mutex_live = 1;
  copy_name(mgmt->leak_file, sizeof mgmt->leak_file, leak_file);
  for (auto& b : mgmt->buckets) {
    b.entries = static_cast<di_mgmt_entry*>(std::calloc(DI_MGMT_STEP, sizeof(di_mgmt_entry)));
    if (!b.entries) {
      // The mutex stays live after this failure; di_mem_deinit frees it.
      switch_off(mgmt);
      return;
    }
    b.capacity = DI_MGMT_STEP;
  }
}

void di_mem_deinit(di_mgmt* mgmt) {
  if (flag_of(mgmt) != 0) {
    // The guard's scope closes before the mutex is freed below. If the log cannot be opened, the
    // arrays are still released.
    tables_lock lock(mgmt);
    if (FILE* f = os_fopen_gate(mgmt->leak_file, "w")) {
      for (auto& b : mgmt->buckets) {
        for (u32 i = 0; i < b.capacity; i++) {
          const di_mgmt_entry& e = b.entries[i];
          if (e.addr == 0) continue;
          aq_fprintf_inner(f, "0x%p : %lld : (%s : %d)\n", reinterpret_cast<void*>(e.addr),
                           static_cast<long long>(e.size), e.file, e.line);
        }
      }
      std::fclose(f);
    }
    // Cleared, so that a second stop finds nothing to write or release.
    switch_off(mgmt);
  }
  // Tested apart from the flag, because a failed growth turns the flag off and leaves the mutex to
  // be freed here.
  if (mgmt->mutex_live) {
    mgmt->mutex_live = 0;
    os_mutex2_free_with_desc(&mgmt->mutex, nullptr);
  }
}

void* di_malloc(di_mgmt* mgmt, u64 size, const char* file, i32 line) {
  // Size 0 gives null without asking malloc, whose answer for 0 differs between systems.
  if (size == 0) return nullptr;
  void* p = std::malloc(size);
  if (p) track(mgmt, reinterpret_cast<u64>(p), static_cast<i64>(size), file, line, false);
  return p;
}

void di_free(di_mgmt* mgmt, void* ptr) {
  // The record goes before the memory does: after the free another thread could be given the same
  // address and record it, and a late removal would delete that new record.
  if (ptr) untrack(mgmt, reinterpret_cast<u64>(ptr));
  std::free(ptr);
}

void di_add_to_mgmt(di_mgmt* mgmt, u64 addr, i64 size, const char* file, i32 line) {
  tables_lock lock(mgmt);
  if (flag_of(mgmt) != 0) add_locked(mgmt, addr, size, file, line);
}

void di_remove_from_mgmt(di_mgmt* mgmt, u64 addr) {
  tables_lock lock(mgmt);
  if (flag_of(mgmt) != 0) remove_locked(mgmt, addr);
}

i32 di_create_mutex_with_desc(di_mgmt* mgmt, os_mutex2* m, char* desc, const char* file, i32 line) {
  if (!os_mutex2_create_with_desc(m, desc)) return 0;
  // Size -1 marks the entry as a mutex; its key is the address of the mutex object.
  track(mgmt, reinterpret_cast<u64>(m), -1, file, line, true);
  return 1;
}

i32 di_create_shared_mutex(di_mgmt* mgmt, os_shared_mutex* m, char* desc, const char* file, i32 line) {
  if (!os_shared_mutex_create(m, desc)) return 0;
  track(mgmt, reinterpret_cast<u64>(m), -1, file, line, false);
  return 1;
}

i32 di_free_mutex_with_desc(di_mgmt* mgmt, os_mutex2* m, char* desc) {
  // A failed free leaves the record in place, so the mutex still shows up in the leak log.
  if (!os_mutex2_free_with_desc(m, desc)) return 0;
  untrack(mgmt, reinterpret_cast<u64>(m));
  return 1;
}

i32 di_free_shared_mutex_with_desc(di_mgmt* mgmt, os_shared_mutex* m, char* desc) {
  if (!os_shared_mutex_free_with_desc(m, desc)) return 0;
  untrack(mgmt, reinterpret_cast<u64>(m));
  return 1;
}

i32 di_interlock_inc(i32* counter) { return os_interlock_inc(counter); }

i32 di_interlock_dec(i32* counter) { return os_interlock_dec(counter); }
