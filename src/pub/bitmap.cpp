// Bit-run search over byte bitmaps.
#include "pub/bitmap.h"

#include <cstring>

namespace {

inline bool bit_at(const u8* bitmap, u64 rel) { return (bitmap[rel >> 3] >> (rel & 7)) & 1u; }

// Relative bit index of the first bit at or after `from` (and before `to`)
// that equals `want`, or `to`.  Whole bytes of the other value are skipped
// eight bits at a time.
u64 find_bit(const u8* bitmap, u64 from, u64 to, bool want) {
  u64 i = from;
  const u8 skip = want ? 0x00 : 0xFF;
  while (i < to) {
    if ((i & 7) == 0 && i + 8 <= to && bitmap[i >> 3] == skip) {
      i += 8;
      continue;
    }
    if (bit_at(bitmap, i) == want) return i;
    i++;
  }
  return to;
}

// Length of the run of `want` bits starting at `from`, counted up to `limit`
// bits at most.
u64 run_length(const u8* bitmap, u64 from, u64 limit, bool want) {
  return find_bit(bitmap, from, from + limit, !want) - from;
}

}  // namespace

void bitmap_set_val(u8* bitmap, i32 value, u32 byte_no, u32 bit_no, u32 count) {
  u64 i = static_cast<u64>(byte_no) * 8 + bit_no;
  u64 end = i + count;
  // Leading bits up to a byte boundary, whole bytes, trailing bits.
  while (i < end && (i & 7) != 0) {
    if (value)
      bitmap[i >> 3] |= static_cast<u8>(1u << (i & 7));
    else
      bitmap[i >> 3] &= static_cast<u8>(~(1u << (i & 7)));
    i++;
  }
  if (end - i >= 8) {
    u64 bytes = (end - i) >> 3;
    std::memset(bitmap + (i >> 3), value ? 0xFF : 0x00, bytes);
    i += bytes * 8;
  }
  while (i < end) {
    if (value)
      bitmap[i >> 3] |= static_cast<u8>(1u << (i & 7));
    else
      bitmap[i >> 3] &= static_cast<u8>(~(1u << (i & 7)));
    i++;
  }
}

u32 bitmap_get_next_val_forward(u8* bitmap, u32 start, u32 n, u32 end, i32 value, i32 claim, u32 base) {
  // A run of no bits, a range that cannot hold the run, or a start before
  // the bitmap's first position is refused.
  if (n == 0 || start >= end || static_cast<u64>(start) + n > end || start < base) return BITMAP_NOT_FOUND;
  const bool want = value != 0;
  u64 rel = start - base;
  const u64 rel_end = static_cast<u64>(end) - base;
  while (rel + n <= rel_end) {
    rel = find_bit(bitmap, rel, rel_end, want);
    if (rel + n > rel_end) break;
    u64 got = run_length(bitmap, rel, n, want);
    if (got == n) {
      if (claim) bitmap_set_val(bitmap, want ? 0 : 1, static_cast<u32>(rel >> 3), static_cast<u32>(rel & 7), n);
      return static_cast<u32>(rel + base);
    }
    rel += got + 1;  // the bit after the run differs
  }
  return BITMAP_NOT_FOUND;
}

u32 bitmap_get_next_val_cycle(u8* bitmap, u32 start, u32 end, u32 hint, u32 n, i32 value, i32 claim, u32 base) {
  if (n == 0 || static_cast<u64>(start) + n > end) return BITMAP_NOT_FOUND;
  if (hint < start) hint = start;
  if (hint >= end) hint = end - 1;
  if (static_cast<u64>(hint) + n <= end) {
    u32 p = bitmap_get_next_val_forward(bitmap, hint, n, end, value, claim, base);
    if (p != BITMAP_NOT_FOUND) return p;
  }
  if (static_cast<u64>(hint) >= static_cast<u64>(start) + n)
    return bitmap_get_next_val_forward(bitmap, start, n, hint, value, claim, base);
  return BITMAP_NOT_FOUND;
}
