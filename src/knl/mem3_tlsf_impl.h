// Inline core of the segregated-fit allocator, shared by its exported entry
// points and the pool layer's hot paths.  Block words are read and written
// through memcpy: the same bytes are seen as free-list links here and as
// block headers by the pool layer.
#pragma once

#include <cstring>

#include "knl/mem3_tlsf.h"

namespace tlsf {

constexpr u64 FREE_BIT = 1;
constexpr u64 PREV_FREE_BIT = 2;
constexpr u64 FLAG_MASK = 3;

constexpr u64 OFF_PREV = 0;
constexpr u64 OFF_REGION = 8;
constexpr u64 OFF_MARKS = 16;
constexpr u64 OFF_FILE = 24;
constexpr u64 OFF_LINE = 32;
constexpr u64 OFF_SIZE = 40;
constexpr u64 OFF_NEXT_FREE = 48;
constexpr u64 OFF_PREV_FREE = 56;

inline u64 ld(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void st(u8* p, u64 v) { std::memcpy(p, &v, 8); }
inline u8* ldp(const u8* p) {
  u8* v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void stp(u8* p, const void* v) { std::memcpy(p, &v, 8); }

inline u64 size_word(const u8* b) { return ld(b + OFF_SIZE); }
inline u64 block_size(const u8* b) { return size_word(b) & ~FLAG_MASK; }
inline u8* data_of(u8* b) { return b + MEM3_TLSF_BLK_HEAD; }
inline u8* block_of(void* data) { return static_cast<u8*>(data) - MEM3_TLSF_BLK_HEAD; }

inline u32 log2_floor(u64 x) { return 63u - static_cast<u32>(__builtin_clzll(x)); }

// Without a branch: sizes below 256 and above mix at random in a pool's
// traffic, and a mispredicted branch costs more than the few extra
// operations.  Below 256, x | 255 gives level 7 - 7 = 0 and a shift of 3.
inline void mapping(u64 x, u32& fl, u32& sl) {
  u32 big = x >= 256;
  u32 l = log2_floor(x | 255);
  fl = l - 7;
  sl = static_cast<u32>(x >> (l - 5 + (big ^ 1))) - (big << 5);
}

// Class to search for a request: rounded up so that every block filed in
// the class found or above holds at least r bytes.
inline void mapping_search(u64 r, u32& fl, u32& sl) {
  u64 up = (1ull << (log2_floor(r | 255) - 5)) - 1;
  r += up & (0 - static_cast<u64>(r >= 256));
  mapping(r, fl, sl);
}

// A list head's previous-free link is not kept (only blocks behind the
// head have a valid one), which spares popping the head a write into its
// successor.
//
// Whether a block is its list's head, and whether it has a successor, are
// coin tosses in a pool's mixed traffic: both are selections instead of
// branches.  A link store that has no block to go to lands in a scratch
// word; the successor of a removed head receives a stale previous link,
// which a head never reads.
// Clears class (fl, sl) in the bitmaps when its list just emptied (and the
// level's bit when that was its last class), without a branch on it.
inline void clear_if_emptied(mem3_tlsf_ctl* ctl, u32 fl, u32 sl, bool emptied) {
  u32 slm = ctl->sl_bitmap[fl] & ~(static_cast<u32>(emptied) << sl);
  ctl->sl_bitmap[fl] = slm;
  ctl->fl_bitmap &= ~(static_cast<u32>(slm == 0) << fl);
}

inline void remove_block(mem3_tlsf_ctl* ctl, u8* b, u32 fl, u32 sl) {
  u8* next = ldp(b + OFF_NEXT_FREE);
  u8* prev = ldp(b + OFF_PREV_FREE);
  u8** head = &ctl->heads[fl][sl];
  u32 is_head = *head == b;
  u8 scratch[8];
  // A head's own previous link may hold anything: only the operand the
  // condition selects is evaluated, so it never takes part in arithmetic.
  stp(is_head ? reinterpret_cast<u8*>(head) : prev + OFF_NEXT_FREE, next);
  stp(next ? next + OFF_PREV_FREE : scratch, prev);
  clear_if_emptied(ctl, fl, sl, (is_head & static_cast<u32>(next == nullptr)) != 0);
}

inline void remove_block(mem3_tlsf_ctl* ctl, u8* b) {
  u32 fl, sl;
  mapping(block_size(b), fl, sl);
  remove_block(ctl, b, fl, sl);
}

// size: the block's data size, as its size word holds it (passed so that
// the word just written is not read back).
inline void insert_block(mem3_tlsf_ctl* ctl, u8* b, u64 size) {
  u32 fl, sl;
  mapping(size, fl, sl);
  u8* head = ctl->heads[fl][sl];
  u8 scratch[8];
  stp(b + OFF_NEXT_FREE, head);
  stp(head ? head + OFF_PREV_FREE : scratch, b);
  ctl->heads[fl][sl] = b;
  ctl->fl_bitmap |= 1u << fl;
  ctl->sl_bitmap[fl] |= 1u << sl;
}

inline void insert_block(mem3_tlsf_ctl* ctl, u8* b) { insert_block(ctl, b, block_size(b)); }

__attribute__((always_inline)) inline u8* malloc(mem3_tlsf_ctl* ctl, u64 r, u32 fl, u32 sl) {
  if (QZ_UNLIKELY(fl >= MEM3_TLSF_FL_COUNT)) return nullptr;
  // Both candidates, level fl from class sl up and the first non-empty
  // level above fl, are read side by side and one is selected: whether
  // level fl has a class at or above sl is a coin toss in a pool's mixed
  // traffic, and neither read waits for the other.  Bit 31 stands for
  // "no level above" (levels end at 24).
  u32 sl_map = ctl->sl_bitmap[fl] & (~0u << sl);
  u32 up = static_cast<u32>(__builtin_ctz((ctl->fl_bitmap & (~1u << fl)) | 0x80000000u));
  u32 up_map = ctl->sl_bitmap[up < MEM3_TLSF_FL_COUNT ? up : 0];
  if (QZ_UNLIKELY(!sl_map && up >= MEM3_TLSF_FL_COUNT)) return nullptr;
  fl = sl_map ? fl : up;
  sl = static_cast<u32>(__builtin_ctz(sl_map ? sl_map : up_map));
  u8* b = ctl->heads[fl][sl];
  if (QZ_UNLIKELY(!b)) return nullptr;
  u64 word = size_word(b);
  u64 c = word & ~FLAG_MASK;
  // Only a caller that searched in too low a class can meet a smaller block.
  if (QZ_UNLIKELY(c < r)) return nullptr;
  // The head leaves its list; the bits are cleared without a branch on
  // whether the list became empty.
  u8* after = ldp(b + OFF_NEXT_FREE);
  ctl->heads[fl][sl] = after;
  clear_if_emptied(ctl, fl, sl, after == nullptr);
  if (c < r + MEM3_TLSF_SPLIT_MIN) {
    st(b + OFF_SIZE, word & ~FREE_BIT);
    u8* next = b + OFF_SIZE + c;
    st(next + OFF_SIZE, size_word(next) & ~PREV_FREE_BIT);
  } else {
    u8* rest = b + OFF_SIZE + r;
    u64 rest_size = c - r - MEM3_TLSF_BLK_COST;
    st(rest + OFF_REGION, ld(b + OFF_REGION));
    st(rest + OFF_MARKS, ld(b + OFF_MARKS));
    stp(rest + OFF_PREV, b);
    st(rest + OFF_SIZE, rest_size | FREE_BIT);
    // The block after the rest already knows its predecessor is free.
    stp(rest + OFF_SIZE + rest_size, rest);
    st(b + OFF_SIZE, r | (word & PREV_FREE_BIT));
    insert_block(ctl, rest, rest_size);
  }
  return data_of(b);
}

__attribute__((always_inline)) inline u8* free(mem3_tlsf_ctl* ctl, u8* b) {
  u64 word = size_word(b);
  u64 size = word & ~FLAG_MASK;
  u64 flags = word & PREV_FREE_BIT;
  // Both neighbours' size words are asked for before either test: the
  // successor does not move when the block merges backwards, and the two
  // likely cache misses then overlap instead of following each other.
  u8* next = b + OFF_SIZE + size;
  u64 next_word = size_word(next);
  // The predecessor's word too, without waiting for the test of the bit
  // (the link is only valid while the bit is set: else the hint is B).
  u8* prev_link = ldp(b + OFF_PREV);
  __builtin_prefetch((word & PREV_FREE_BIT) ? prev_link + OFF_SIZE : b, 1);
  if (word & PREV_FREE_BIT) {
    // The released block's own word keeps its free bit even inside the
    // merged block: a second release of it is recognisable.
    st(b + OFF_SIZE, word | FREE_BIT);
    u8* prev = prev_link;
    u64 prev_word = size_word(prev);
    u32 pfl, psl;
    mapping(prev_word & ~FLAG_MASK, pfl, psl);
    remove_block(ctl, prev, pfl, psl);
    size += (prev_word & ~FLAG_MASK) + MEM3_TLSF_BLK_COST;
    flags = prev_word & PREV_FREE_BIT;
    b = prev;
  }
  if (next_word & FREE_BIT) {
    u32 nfl, nsl;
    mapping(next_word & ~FLAG_MASK, nfl, nsl);
    remove_block(ctl, next, nfl, nsl);
    size += (next_word & ~FLAG_MASK) + MEM3_TLSF_BLK_COST;
    next = b + OFF_SIZE + size;
    next_word = size_word(next);
  }
  st(b + OFF_SIZE, size | flags | FREE_BIT);
  // The block behind the merged one records it as its free predecessor,
  // whichever way the merge went.
  stp(next + OFF_PREV, b);
  st(next + OFF_SIZE, next_word | PREV_FREE_BIT);
  insert_block(ctl, b, size);
  return data_of(b);
}

// Files one chunk: memory at position K (its first block's B + 8) of length L.
inline void add_chunk(mem3_tlsf_ctl* ctl, u8* k, u64 len, bool extra, void* region) {
  u8* b = k - 8;
  u64 c = (len - MEM3_TLSF_CHUNK_COST) & ~7ull;
  st(b + OFF_REGION, reinterpret_cast<u64>(region));
  st(b + OFF_MARKS, extra ? (c | FLAG_MASK) : c);
  st(b + OFF_FILE, 0);
  st(b + OFF_LINE, 0);
  st(b + OFF_SIZE, c | FREE_BIT);
  u8* sentinel = b + OFF_SIZE + c;
  stp(sentinel + OFF_PREV, b);
  st(sentinel + OFF_REGION, reinterpret_cast<u64>(region));
  st(sentinel + OFF_MARKS, ld(b + OFF_MARKS));
  st(sentinel + OFF_SIZE, PREV_FREE_BIT);
  insert_block(ctl, b);
}

// The block spans its whole chunk and is free.
inline bool spans_chunk_free(const u8* b) {
  u64 word = size_word(b);
  return (word & FREE_BIT) && (word & ~FLAG_MASK) == (ld(b + OFF_MARKS) & ~FLAG_MASK);
}

inline bool chunk_is_extra(const u8* b) { return (ld(b + OFF_MARKS) & FLAG_MASK) == FLAG_MASK; }

}  // namespace tlsf
