// Atomic counters, try-locks and the spin-lock enter.
#include "os/os_interlock.h"

#include <cerrno>

#include "os/os_sysfn.h"
#include "os/os_thread.h"
#include "os/os_var.h"

namespace {

// Wraps the compiler's atomic builtins as functions on plain words and builds try-locks from them.
// A lock's whole state is one counter word, and zero means free, so the word must start at zero. A
// failed try takes back what it added and returns 0 at once; only spinp_enter waits, on a system
// spin lock.
constexpr int SC = __ATOMIC_SEQ_CST;
constexpr int RLX = __ATOMIC_RELAXED;

#if defined(__SANITIZE_THREAD__)
// GCC announces ThreadSanitizer with a macro, Clang through __has_feature. That test is nested
// because a preprocessor without __has_feature cannot parse the call.
#define QZ_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QZ_TSAN_BUILD 1
#endif
#endif

#ifdef QZ_TSAN_BUILD
// ThreadSanitizer does not model fences; the sequentially consistent
// read-modify-write before each one already orders what it checks.
inline void full_fence() {}
#else
// Keeps later plain accesses from moving ahead of the store half of the preceding
// read-modify-write, which processors such as AArch64 otherwise allow.
inline void full_fence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
#endif

template <typename T>
inline T add_full(T* w, T n) {
  T v = __atomic_add_fetch(w, n, SC);
  full_fence();
  return v;
}

template <typename T>
inline T cas_full(T* w, T expected, T new_value) {
  // The strong form (false) has no spurious failures. On a mismatch the builtin puts the value
  // found into expected, so the result equals the caller's expected value exactly when the swap
  // happened; the bool variants rely on this.
  __atomic_compare_exchange_n(w, &expected, new_value, false, SC, SC);
  full_fence();
  return expected;  // the value found
}

// The sign bit marks an exclusive holder and the lower bits count shared ones: three sharers plus
// the bit give 0x80000003, which is negative.
constexpr i32 X_BIT = static_cast<i32>(0x80000000u);

}  // namespace

i32 os_interlock_inc(i32* word) { return add_full<i32>(word, 1); }
i32 os_interlock_dec(i32* word) { return add_full<i32>(word, -1); }
i32 os_interlock_add(i32* word, i32 n) { return add_full<i32>(word, n); }

i32 os_interlock_or(i32* word, i32 mask) {
  i32 v = __atomic_or_fetch(word, mask, SC);
  full_fence();
  return v;
}

// Returns the word before the change: for 5 and mask 2 this gives 5, while os_interlock_or gives
// 7.
i32 os_interlock_or_org(i32* word, i32 mask) {
  i32 v = __atomic_fetch_or(word, mask, SC);
  full_fence();
  return v;
}

i32 os_interlock_and(i32* word, i32 mask) {
  i32 v = __atomic_and_fetch(word, mask, SC);
  full_fence();
  return v;
}

i32 os_interlock_and_org(i32* word, i32 mask) {
  i32 v = __atomic_fetch_and(word, mask, SC);
  full_fence();
  return v;
}

i32 os_interlock_compare_and_swap(i32* word, i32 expected, i32 new_value) {
  return cas_full<i32>(word, expected, new_value);
}

i32 os_interlock_bool_compare_and_swap(i32* word, i32 expected, i32 new_value) {
  return cas_full<i32>(word, expected, new_value) == expected;
}

i64 os_interlock_inc64(i64* word) { return add_full<i64>(word, 1); }
i64 os_interlock_dec64(i64* word) { return add_full<i64>(word, -1); }
i64 os_interlock_add64(i64* word, i64 n) { return add_full<i64>(word, n); }

i64 os_interlock_compare_and_swap64(i64* word, i64 expected, i64 new_value) {
  return cas_full<i64>(word, expected, new_value);
}

i32 os_interlock_bool_compare_and_swap64(i64* word, i64 expected, i64 new_value) {
  return cas_full<i64>(word, expected, new_value) == expected;
}

i32 os_interlock_read(const i32* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
i64 os_interlock_read64(const i64* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
i32 os_interlock_write(i32* word, i32 value) { return __atomic_exchange_n(word, value, SC); }
i64 os_interlock_write64(i64* word, i64 value) { return __atomic_exchange_n(word, value, SC); }
void* os_interlock_pointer_write(void** word, void* value) { return __atomic_exchange_n(word, value, SC); }

void os_interlock_set(i32* word, i32 value) {
  __atomic_exchange_n(word, value, SC);
  full_fence();
}

i32 os_interlock_inc_atomic(i32* word) { return __atomic_add_fetch(word, 1, SC); }
i32 os_interlock_atomic_inc_seq_cst(i32* word) { return __atomic_add_fetch(word, 1, SC); }
i32 os_interlock_add_atomic(i32* word, i32 n) { return __atomic_add_fetch(word, n, SC); }
i64 os_interlock_atomic_inc64_seq_cst(i64* word) { return __atomic_add_fetch(word, 1, SC); }

i32 os_interlock_atomic_inc_relaxed(i32* word, i32) { return __atomic_add_fetch(word, 1, RLX); }
i32 os_interlock_atomic_dec_relaxed(i32* word, i32) { return __atomic_sub_fetch(word, 1, RLX); }
i64 os_interlock_atomic_inc64_relaxed(i64* word, i64) { return __atomic_add_fetch(word, 1, RLX); }
// Adding 0 makes the read a read-modify-write, so the word must be writable even though its value
// stays the same.
i32 os_interlock_atomic_read_relaxed(i32* word, i32) { return __atomic_fetch_add(word, 0, RLX); }

i32 os_interlock_lock(i32* word, i32* n_fail) {
  if (os_interlock_inc(word) == 1) return 1;
  // Takes back this caller's count. Until then the word is above zero even if the holder has
  // released, so another try in that window also fails although nobody holds the lock.
  os_interlock_dec(word);
  if (n_fail) ++*n_fail;
  return 0;
}

i32 os_interlock_lock_no_wait(i32* word) { return os_interlock_lock(word, nullptr); }

// Tries back to back without a pause; with n_attempts of zero or less it returns 0 and leaves the
// word alone.
i32 os_interlock_lock_times(i32* word, i32 n_attempts) {
  for (i32 i = 0; i < n_attempts; ++i)
    if (os_interlock_lock_no_wait(word)) return 1;
  return 0;
}

void os_interlock_release(i32* word) { os_interlock_dec(word); }

i32 os_interlock_atomic_lock(i32* word, i32* n_fail, i64, i64) {
  if (__atomic_add_fetch(word, 1, RLX) == 1) return 1;
  __atomic_sub_fetch(word, 1, RLX);
  if (n_fail) ++*n_fail;
  return 0;
}

void os_interlock_atomic_release(i32* word, i64, i64) { __atomic_sub_fetch(word, 1, RLX); }

i32 os_interlock_s_lock(i32* word, i32* n_fail) {
  // While the exclusive bit is set the sum stays negative, so the sharer backs out; otherwise the
  // count is 1 or more.
  if (os_interlock_inc(word) >= 0) return 1;
  os_interlock_dec(word);
  if (n_fail) ++*n_fail;
  return 0;
}

void os_interlock_s_unlock(i32* word) { os_interlock_dec(word); }

i32 os_interlock_x_lock_no_wait(i32* word) {
  i32 prev = os_interlock_or_org(word, X_BIT);
  if (prev == 0) return 1;
  // Sharers were present, so the bit is this caller's own and must come off again. A negative prev
  // means another caller set it, and clearing it would break that caller's lock.
  if (prev > 0) os_interlock_and(word, 0x7FFFFFFF);
  return 0;
}

// Clears only the sign bit: sharers that are between their failed increment and its decrement
// still have counts in the word.
void os_interlock_x_unlock(i32* word) { os_interlock_and(word, 0x7FFFFFFF); }

void spinp_enter(pthread_spinlock_t* lock) {
  // The pass counter is 16 bits wide: a larger setting would never end a pass.
  u32 limit = global_os_var.spin_count;
  if (limit > 0xFFFF) limit = 0xFFFF;
  u16 tries = 0;
  for (;;) {
    int rc = g_os_sysfn.spin_trylock(lock);
    if (QZ_LIKELY(rc == 0)) return;
    if (rc != EBUSY) os_halt("spin2_enter ERROR", -1);
    // A spin_count of 0 yields after each failed try, since 1 >= 0 already holds.
    if (++tries >= limit) {
      os_thread_sleep(0);  // yields the processor
      tries = 0;
    }
  }
}
