// Two-level segregated-fit allocator: the free-space manager inside every
// pool.  A control record holds a first-level bitmap, one second-level
// bitmap per first level and a free list per (first, second) class over one
// or more chunks of memory.  Allocation and release are constant-time.
// The exported calls are declared in qz/mem.h.
//
// Block at position B (its caller data starts at U = B + 48):
//   B      previous-physical link (valid while the predecessor is free; it
//          lies in the last 8 bytes of the predecessor's data area)
//   B + 8  chunk region handle
//   B + 16 chunk marks: size of the chunk's first free block, low two bits
//          set for an extra chunk
//   B + 24 file, B + 32 u32 line (allocation site of a used block)
//   B + 40 size word: data size (multiple of 8), bit 0 block free, bit 1
//          physical predecessor free
//   U, U + 8 next and previous free block while the block is free
// The next physical block begins at U + size - 8; a chunk ends with a
// sentinel block of size 0.  A chunk "position" K is its first block's B + 8.
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"
#include "qz/mem.h"

#define MEM3_TLSF_FL_COUNT 25u
#define MEM3_TLSF_SL_COUNT 32u
#define MEM3_TLSF_BLK_HEAD 48u     // B to U
#define MEM3_TLSF_BLK_COST 40u     // header bytes a block costs beyond its data
#define MEM3_TLSF_CHUNK_COST 80u   // chunk length minus its free block's data size
#define MEM3_TLSF_MIN_CHUNK 224u   // an area remainder this small files no chunk
#define MEM3_TLSF_SPLIT_MIN 128u   // a block splits when data >= request + this
#define MEM3_TLSF_MIN_BLOCK 24u    // smallest data size of a block

struct mem3_tlsf_ctl {
  u32 fl_bitmap;
  u32 sl_bitmap[MEM3_TLSF_FL_COUNT];
  u8* heads[MEM3_TLSF_FL_COUNT][MEM3_TLSF_SL_COUNT];  // block positions B
};
static_assert(sizeof(mem3_tlsf_ctl) == MEM3_TLSF_CTL_SIZE, "control record is 6,504 bytes");
