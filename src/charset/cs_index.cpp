// Lookup indexes of the mapping tables, built when a table is first used.
//
// An index is one block from the OS allocator that holds its record and the
// direct arrays its table needs (about 256 KB for a two-byte code page,
// 410 KB for GB18030's local side, 256 KB for a Unicode side), zero-filled
// and then filled from the table's rows.  Nothing is held in static storage
// but one pointer per slot, so loading the library costs no memory for the
// code pages a process never converts.
//
// Invariant: a slot holds null or a complete index that never changes
// afterwards.  An index is published with one compare-and-swap; two threads
// that build the same index at once both build it, one wins and the other
// frees its copy.  When the block cannot be had nothing is published: the
// caller gets the table alone, answered by binary search (the same results,
// only slower), and the next call tries again.
#include <atomic>
#include <cstring>

#include "charset/cs_internal.h"
#include "os/os_mem.h"

namespace cs {
namespace {

enum index_kind : u32 { LU8, UL8, LU16, U16L, UNIT_U8, INDEX_KINDS };
constexpr i32 SLOT_IDS = PG_ISO_8859_11 + 1;  // ids 0-11; UNIT_U8 uses slot 0

std::atomic<void*> g_slots[INDEX_KINDS][SLOT_IDS];

// The slot's index, built by build() when the slot is empty; null when the
// block could not be had.
template <class Build>
const void* slot_get(index_kind kind, i32 id, Build build) {
  std::atomic<void*>& slot = g_slots[kind][id];
  void* p = slot.load(std::memory_order_acquire);
  if (p != nullptr) return p;
  p = build();
  if (p == nullptr) return nullptr;
  void* seen = nullptr;
  if (slot.compare_exchange_strong(seen, p, std::memory_order_acq_rel, std::memory_order_acquire)) return p;
  os_free(p);
  return seen;
}

// A zero-filled block of a record of type T followed by words u32s (T's
// size is a multiple of 8, so the words are aligned); *arrays = the first.
template <class T>
T* zeroed_block(u64 words, u32** arrays) {
  static_assert(sizeof(T) % 8 == 0, "the arrays follow the record aligned");
  u64 size = sizeof(T) + words * sizeof(u32);
  void* mem = os_malloc(size);
  if (mem == nullptr) return nullptr;
  std::memset(mem, 0, size);
  *arrays = reinterpret_cast<u32*>(static_cast<u8*>(mem) + sizeof(T));
  return static_cast<T*>(mem);
}

// Hands out the next n words of a block's array space, or null when the
// table has no codes of that form.
u32* take(u32** next, bool wanted, u64 n) {
  if (!wanted) return nullptr;
  u32* a = *next;
  *next += n;
  return a;
}

// Which forms of local code a table holds.
struct local_forms {
  bool one = false, two = false, three = false, four = false;
};

local_forms forms_of(const qz_map_row* rows, u32 n) {
  local_forms f;
  for (u32 i = 0; i < n; i++) {
    u32 k = rows[i].key;
    if (k < 0x100)
      f.one |= k >= 0x80;
    else if (k < 0x10000)
      f.two |= k >= 0x8000;
    else if (k < 0x1000000)
      f.three |= (k >> 16) == 0x8F;
    else
      f.four |= gb4_linear(k) < local_index::GB4_BMP_CODES;
  }
  return f;
}

// Three-byte UTF-8 value v (E5 95 8A as 0xE5958A) as the hot loops store
// it: first byte lowest, the length 3 in the top byte; 0 for other values.
u32 u8_store_form(u32 v) {
  if (v < 0x10000 || v >= 0x1000000) return 0;
  return (v >> 16) | (v & 0xFF00) | (v & 0xFF) << 16 | 3u << 24;
}

void* build_local(const qz_map_row* rows, u32 n, bool utf8_values) {
  local_forms f = forms_of(rows, n);
  bool hot = f.two && utf8_values;
  u64 words = (f.one ? 0x80 : 0) + (f.two ? 0x8000 : 0) + (f.three ? 0x10000 : 0) +
              (f.four ? local_index::GB4_BMP_CODES : 0) + (hot ? 0x8000 : 0);
  u32* next = nullptr;
  local_index* ix = zeroed_block<local_index>(words, &next);
  if (ix == nullptr) return nullptr;
  u32* one = take(&next, f.one, 0x80);
  u32* two = take(&next, f.two, 0x8000);
  u32* three = take(&next, f.three, 0x10000);
  u32* four = take(&next, f.four, local_index::GB4_BMP_CODES);
  u32* two_u8 = take(&next, hot, 0x8000);
  for (u32 i = 0; i < n; i++) {
    u32 k = rows[i].key, v = rows[i].val;
    if (k < 0x100) {
      if (k >= 0x80) one[k - 0x80] = v;
    } else if (k < 0x10000) {
      if (k < 0x8000) continue;
      two[k - 0x8000] = v;
      if (hot) two_u8[k - 0x8000] = u8_store_form(v);
    } else if (k < 0x1000000) {
      if ((k >> 16) == 0x8F) three[k & 0xFFFF] = v;
    } else {
      u32 li = gb4_linear(k);
      if (li < local_index::GB4_BMP_CODES) four[li] = v;
    }
  }
  *ix = local_index{rows, n, one, two, three, four, two_u8};
  return ix;
}

// two: the table is the UTF-8 side of GBK, Big5 or GB18030, whose hot loops
// also want the two-byte codes alone (0x10000 u16s after the u32s).
void* build_unicode(const qz_map_row* rows, u32 n, bool utf8_keys, bool two) {
  u32* bmp = nullptr;
  unicode_index* ix = zeroed_block<unicode_index>(two ? 0x10000 + 0x8000 : 0x10000, &bmp);
  if (ix == nullptr) return nullptr;
  u16* bmp_two = two ? reinterpret_cast<u16*>(bmp + 0x10000) : nullptr;
  for (u32 i = 0; i < n; i++) {
    u32 k = rows[i].key, cp = k, v = rows[i].val;
    if (utf8_keys) {
      u8 b[4];
      u32 w = packed_len(k);
      put_packed(b, k, w);
      cp = w == 1 ? k : utf8_canonical_cp(b, w);
    }
    if (cp >= 0x10000) continue;
    bmp[cp] = v;
    if (two && v >= 0x100 && v <= 0xFFFF) bmp_two[cp] = (u16)v;
  }
  *ix = unicode_index{rows, n, bmp, bmp_two};
  return ix;
}

// The UTF-8 form of every unit: one byte below 0x80, two below 0x800, else
// three (surrogate units too; the converter takes pairs before this).
void* build_unit_u8() {
  u32* t = static_cast<u32*>(os_malloc(0x10000 * sizeof(u32)));
  if (t == nullptr) return nullptr;
  for (u32 u = 0; u < 0x10000; u++) {
    if (u < 0x80)
      t[u] = u | 1u << 24;
    else if (u < 0x800)
      t[u] = (0xC0 | (u >> 6)) | (0x80 | (u & 0x3F)) << 8 | 2u << 24;
    else
      t[u] = (0xE0 | (u >> 12)) | (0x80 | ((u >> 6) & 0x3F)) << 8 | (0x80 | (u & 0x3F)) << 16 | 3u << 24;
  }
  return t;
}

local_index local_of(index_kind kind, i32 id, const qz_map_row* rows, u32 n, bool utf8) {
  if (rows == nullptr || id < 0 || id >= SLOT_IDS) return local_index{};
  const void* p = slot_get(kind, id, [&] { return build_local(rows, n, utf8); });
  if (p != nullptr) return *static_cast<const local_index*>(p);
  return local_index{rows, n, nullptr, nullptr, nullptr, nullptr, nullptr};
}

unicode_index unicode_of(index_kind kind, i32 id, const qz_map_row* rows, u32 n, bool utf8) {
  if (rows == nullptr || id < 0 || id >= SLOT_IDS) return unicode_index{};
  bool two = utf8 && (id == PG_GBK || id == PG_BIG5 || id == PG_GB18030);
  const void* p = slot_get(kind, id, [&] { return build_unicode(rows, n, utf8, two); });
  if (p != nullptr) return *static_cast<const unicode_index*>(p);
  return unicode_index{rows, n, nullptr, nullptr};
}

}  // namespace

local_index lu_index(i32 id) {
  table_pair t = utf8_tables(id);
  return local_of(LU8, id, t.lu, t.lu_n, true);
}

unicode_index ul_index(i32 id) {
  table_pair t = utf8_tables(id);
  return unicode_of(UL8, id, t.ul, t.ul_n, true);
}

local_index lu16_index(i32 id) {
  table_pair t = utf16_tables(id);
  return local_of(LU16, id, t.lu, t.lu_n, false);
}

unicode_index u16l_index(i32 id) {
  table_pair t = utf16_tables(id);
  return unicode_of(U16L, id, t.ul, t.ul_n, false);
}

const u32* utf8_of_unit() {
  return static_cast<const u32*>(slot_get(UNIT_U8, 0, build_unit_u8));
}

u32 index_count() {
  u32 n = 0;
  for (auto& kind : g_slots)
    for (auto& slot : kind) n += slot.load(std::memory_order_acquire) != nullptr;
  return n;
}

void index_release_all() {
  for (auto& kind : g_slots)
    for (auto& slot : kind) os_free(slot.exchange(nullptr, std::memory_order_acq_rel));
}

}  // namespace cs
