// Value hash folds: the engine byte fold and its sampled and
// case-insensitive forms, the FNV-1a string folds, and the decimal and
// ROWID folds.  Every routine is pure and bit-exact.
#include "bop/bfd_fold.h"

#include <cstring>

#include "qz/mbs.h"
#include "qz/os.h"

namespace {

// The library keeps every frame under 16 KB, so the stack area is smaller
// than the 32 KB the folds were first written with; longer values take a
// block, and the fold is the same either way.
constexpr u32 STACK_COPY = 15 * 1024;

// The value upper-cased in a copy: on the stack up to STACK_COPY - 1
// bytes, else in an os_malloc block (NULL when it cannot be had).
struct upper_copy {
  char area[STACK_COPY];
  char* heap = nullptr;
  char* p = nullptr;
  upper_copy(qzenv* env, const u8* bytes, u32 n) {
    if (n < STACK_COPY) {
      p = area;
    } else {
      heap = static_cast<char*>(os_malloc(static_cast<u64>(n) + 1));
      p = heap;
    }
    if (p == nullptr) return;
    std::memcpy(p, bytes, n);
    p[n] = 0;
    qz_mbsupper_ex(env, p, n);
  }
  ~upper_copy() {
    if (heap != nullptr) os_free(heap);
  }
  upper_copy(const upper_copy&) = delete;
  upper_copy& operator=(const upper_copy&) = delete;
  const u8* bytes() const { return reinterpret_cast<const u8*>(p); }
};

}  // namespace

QZ_API u32 hc_get_varlen_fold_cs_low(const u8* bytes, u32 len) { return bfd::engine_cs(bytes, len); }

QZ_API u32 bfd_varlen_low_cs_max(const u8* bytes, u32 len) { return bfd::sampled<true>(bytes, len); }

QZ_API u32 bfd_varlen_low_ncs_max(const u8* bytes, u32 len) { return bfd::sampled<false>(bytes, len); }

QZ_API u32 hc_get_varlen_fold_ncs_low(qzenv* env, const u8* bytes, u32 len) {
  if (len == 0) return 1;
  upper_copy up(env, bytes, len);
  if (up.p == nullptr) return 1;
  const u8* b = up.bytes();
  if (len == 1) return b[0];
  if (len == 2) return bfd::u16_of(b);
  if (len > 64) return bfd::sampled<false>(b, len);
  return bfd::chain<false>(b, len);
}

QZ_API u32 hc_get_varlen_cs_fold_fnv1a_low(const u8* bytes, u32 len) { return bfd::fnv1a_str(bytes, len); }

QZ_API u32 bfd_varlen_low_cs_for_qzhash2(const u8* bytes, u32 len) { return bfd::fnv1a_str(bytes, len); }

QZ_API u32 hc_get_varlen_fold_ncs_low_fnv1a(qzenv* env, const u8* bytes, u32 len) {
  if (len == 0) return 0;
  upper_copy up(env, bytes, len);
  if (up.p == nullptr) return 0;
  const u8* b = up.bytes();
  if (len == 1) return b[0];
  if (len == 2) return bfd::u16_of(b);
  return bfd::fnv1a(b, len);
}

QZ_API u32 bfd_calc_dec_fold_single(const xdec* value) { return bfd::dec_fold(value); }

QZ_API u32 bfd_calc_rowid_fold_single(const qzrd* value) { return static_cast<u32>(value->row); }
