// Memory facade: the allocator the whole common code calls, given the
// caller's environment record and source position.  Without share pools
// (always so in the client library) blocks come from the OS allocator.
// The exported calls are declared in qz/mem.h; this header adds the block
// layout's constants and helpers.
//
// Every block has one layout whichever source it came from:
//   header (56 bytes, mem2_blk) | payload (requested bytes) | trailing magic (u32) | slack
// Facade blocks ask for 16 bytes more than their caller and start the
// payload with a guard: a copy of the header's requested-bytes word, then
// the payload address.  The caller's pointer p lies right behind the guard,
// so the header starts 72 bytes before p.
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"
#include "qz/mem.h"

static_assert(sizeof(mem2_blk) == 56, "mem2_blk header is 56 bytes");

#define MEM2_BLK_HEAD 56u   // header bytes before the payload
#define MEM2_GUARD 16u      // guard bytes before a facade caller's pointer
#define MEM2_TAIL_MAGIC 4u  // trailing magic after the payload
#define MEM2_MAGIC_BASE 0x786723u

// Magic value of the block whose header lies at the given address.
inline u32 mem2_magic_of(const void* header) {
  return static_cast<u32>((reinterpret_cast<u64>(header) >> 8) & 0xFFFF) + MEM2_MAGIC_BASE;
}

// Header of the block whose payload (the address mem2_malloc_ex2 returns)
// is given.
inline mem2_blk* mem2_blk_of_payload(void* payload) {
  return reinterpret_cast<mem2_blk*>(static_cast<u8*>(payload) - MEM2_BLK_HEAD);
}

#define MEM_MALLOC(env, n) mem_malloc_ex((env), (n), __FILE__, __LINE__)

// At the library's unload: the blocks every thread keeps for reuse go back
// to the system heap (mem_tcache.cpp).  No call may run meanwhile.
void mem_thread_caches_release(void);
