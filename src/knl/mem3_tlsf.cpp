// Two-level segregated-fit allocator: control record set-up, chunks, and
// the exported allocation, release and block queries.
#include <cstring>

#include "knl/mem3_tlsf.h"
#include "knl/mem3_tlsf_impl.h"

void mem3_mapping_insert(u64 x, u32* fl, u32* sl) { tlsf::mapping(x, *fl, *sl); }

mem3_tlsf_ctl* mem3_tlsf_create(qzenv*, void* area, u64 n, u64* used, void* region, i32 reuse) {
  if (!area || (reinterpret_cast<u64>(area) & 7) != 0 || n < MEM3_TLSF_CTL_SIZE) return nullptr;
  auto* ctl = static_cast<mem3_tlsf_ctl*>(area);
  if (reuse) {
    // Only the first levels that were ever in use hold list heads.
    u32 top = ctl->fl_bitmap ? tlsf::log2_floor(ctl->fl_bitmap) + 1 : 0;
    for (u32 f = 0; f < top; f++) std::memset(ctl->heads[f], 0, sizeof(ctl->heads[f]));
    ctl->fl_bitmap = 0;
    std::memset(ctl->sl_bitmap, 0, sizeof(ctl->sl_bitmap));
  } else {
    std::memset(ctl, 0, sizeof(*ctl));
  }
  u8* k = static_cast<u8*>(area) + MEM3_TLSF_CTL_SIZE;
  u64 left = n - MEM3_TLSF_CTL_SIZE;
  while (left > MEM3_TLSF_MIN_CHUNK) {
    u64 len = left > (1ull << 32) ? (1ull << 32) : left;
    tlsf::add_chunk(ctl, k, len, false, region);
    k += len;
    left -= len;
  }
  if (used) *used = MEM3_TLSF_CTL_SIZE + left;
  return ctl;
}

void mem3_tlsf_add_eblk(qzenv*, mem3_tlsf_ctl* ctl, void* chunk, u64 len, i32 extra, void* region) {
  if (!ctl || !chunk || len <= MEM3_TLSF_MIN_CHUNK) return;
  tlsf::add_chunk(ctl, static_cast<u8*>(chunk), len, extra != 0, region);
}

void mem3_tlsf_remove_eblk(qzenv*, mem3_tlsf_ctl* ctl, void* chunk) {
  tlsf::remove_block(ctl, static_cast<u8*>(chunk) - 8);
}

void* mem3_tlsf_malloc(qzenv*, mem3_tlsf_ctl* ctl, u64 r, u32 fl, u32 sl) {
  if (!ctl || sl >= MEM3_TLSF_SL_COUNT || r > (1ull << 32)) return nullptr;
  // A block holds whole 8-byte words, and a free one its two list links
  // plus its successor's predecessor link.
  r = r < MEM3_TLSF_MIN_BLOCK ? MEM3_TLSF_MIN_BLOCK : (r + 7) & ~7ull;
  return tlsf::malloc(ctl, r, fl, sl);
}

void* mem3_tlsf_free(qzenv*, mem3_tlsf_ctl* ctl, void* data) {
  if (!data) return nullptr;
  return tlsf::free(ctl, tlsf::block_of(data));
}

void mem3_remove_free_block(mem3_tlsf_ctl* ctl, void* block, u32 fl, u32 sl) {
  tlsf::remove_block(ctl, static_cast<u8*>(block), fl, sl);
}

u64 mem3_tlsf_block_size(void* data, void** region) {
  if (!data) return 0;
  u8* b = tlsf::block_of(data);
  if (region) *region = tlsf::ldp(b + tlsf::OFF_REGION);
  return tlsf::block_size(b);
}

namespace {
// Kind 'p' names a data address U, any other letter a chunk position K.
inline u8* block_by_kind(void* addr, char kind) {
  return kind == 'p' ? tlsf::block_of(addr) : static_cast<u8*>(addr) - 8;
}
}  // namespace

i32 mem3_tlsf_is_eblk_free(void* addr, char kind) { return tlsf::spans_chunk_free(block_by_kind(addr, kind)) ? 1 : 0; }

i32 mem3_tlsf_is_eblk_extra_share(void* addr, char kind) {
  return tlsf::chunk_is_extra(block_by_kind(addr, kind)) ? 1 : 0;
}

i32 mem3_tlsf_is_eblk(void* data) {
  u8* b = tlsf::block_of(data);
  return tlsf::block_size(b) == (tlsf::ld(b + tlsf::OFF_MARKS) & ~tlsf::FLAG_MASK) ? 1 : 0;
}

void* mem3_tlsf_extra_eblk_get(void* data) { return mem3_tlsf_is_eblk(data) ? static_cast<u8*>(data) - 40 : nullptr; }

void* mem3_tlsf_init_eblk_get(mem3_tlsf_ctl* ctl) { return reinterpret_cast<u8*>(ctl) + MEM3_TLSF_CTL_SIZE; }

void mem3_tlsf_destory(mem3_tlsf_ctl*) {}
