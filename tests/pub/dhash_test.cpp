// Growable hash tables: segment sizes and bounds, refused and failed
// extensions, a chained map over the directory against std::unordered_map
// across growth, and the two-holder rebuild of dhash2.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "pub/dhash.h"
#include "qz/errcodes.h"

namespace {

// A memory object that records the sizes asked for and can refuse.
struct SizedObj {
  rt_memobj obj{};
  std::map<void*, u64> live;
  std::vector<u64> sizes;
  int fail_after = -1;  // refuse once this many allocations were made
  SizedObj() {
    // Only successful allocations enter `sizes`, so its length is the count that `fail_after` is
    // compared with; clearing `sizes` restarts that count.
    obj.alloc = [](qzenv*, void* ctx, u64 size, const char*, i32) -> void* {
      auto* self = static_cast<SizedObj*>(ctx);
      if (self->fail_after >= 0 && static_cast<int>(self->sizes.size()) >= self->fail_after) return nullptr;
      void* p = std::malloc(size);
      self->live[p] = size;
      self->sizes.push_back(size);
      return p;
    };
    // `erase` returns 1 only for a block that is still live, so a block freed twice or not made
    // here fails the test.
    obj.free = [](qzenv*, void* ctx, void* p) -> i32 {
      auto* self = static_cast<SizedObj*>(ctx);
      EXPECT_EQ(self->live.erase(p), 1u);
      std::free(p);
      return 0;
    };
    // The context is this object's own address, so a SizedObj must stay where it was built.
    obj.ctx = this;
    obj.kind = RT_MEMOBJ_POOL;
  }
  ~SizedObj() {
    for (auto& [p, n] : live) std::free(p);
  }
};

// Bounds are running totals: segment s covers indices from `bounds[s]` up to, but not including,
// `bounds[s + 1]`.
u32 seg_size(const dhash* t, u32 s) {
  return static_cast<u32>(t->bounds[s + 1] - t->bounds[s]);
}

}  // namespace

TEST(Dhash, CreationSizes) {
  struct {
    u32 n, cells;
    u16 level;
  } cases[] = {{10, 65536, 16}, {100000, 65536, 16}, {131072, 131072, 17}, {300000, 262144, 18}};
  // The cell count is the largest power of two not above n, but at least 65536, and level is its
  // exponent: 300000 gives 262144, which is 2^18.
  for (const auto& c : cases) {
    dhash* t = dhash_create(nullptr, c.n, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->n_cells, c.cells) << c.n;
    EXPECT_EQ(t->level, c.level) << c.n;
    EXPECT_EQ(t->bounds[1], static_cast<i32>(c.cells));
    EXPECT_EQ(t->ptrs[0][c.cells - 1], &t->cells[0][c.cells - 1]);
    dhash_table_free(nullptr, t);
  }
  EXPECT_EQ(dhash_create(nullptr, 0x80000000u, 0), nullptr);
  EXPECT_EQ(dhash_create(nullptr, 0xFFFFFFFFu, 0), nullptr);
}

TEST(Dhash, ExtensionsDoubleBySegments) {
  SizedObj mem;
  dhash* t = dhash_create_in_memobj(nullptr, &mem.obj, 10, 0);
  ASSERT_NE(t, nullptr);
  // Each new segment is as large as all earlier ones together, so the total doubles: 65536 grows
  // to 524288 in three steps, and level goes from 16 to 19.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(dhash_extend_low(nullptr, t), 0);
  EXPECT_EQ(t->last_seg, 3);
  EXPECT_EQ(t->level, 19);
  EXPECT_EQ((std::vector<i32>(t->bounds, t->bounds + 5)), (std::vector<i32>{0, 65536, 131072, 262144, 524288}));
  EXPECT_EQ((std::vector<u32>{seg_size(t, 0), seg_size(t, 1), seg_size(t, 2), seg_size(t, 3)}),
            (std::vector<u32>{65536, 65536, 131072, 262144}));
  EXPECT_EQ(t->ptrs[3][0], nullptr);  // the caller fills new directory pointers
  dhash_reset(t);
  EXPECT_EQ(t->ptrs[3][5], &t->cells[3][5]);

  // A refused allocation: -503 and the table as it was, nothing kept.
  std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(t), reinterpret_cast<unsigned char*>(t + 1));
  // With `extra` 0 the extension's first allocation is refused. With 1 the first succeeds and the
  // second is refused, so the first block has to be given back for the live count to match.
  for (int extra : {0, 1}) {
    size_t blocks = mem.live.size();
    mem.fail_after = static_cast<int>(mem.sizes.size()) + extra;
    EXPECT_EQ(dhash_extend_low(nullptr, t), EC_OUT_OF_MEMORY);
    EXPECT_EQ(std::memcmp(before.data(), t, sizeof *t), 0);
    EXPECT_EQ(mem.live.size(), blocks);
  }
  mem.fail_after = -1;

  // 64 segments in use: refused.
  u16 last = t->last_seg;
  // The full table is imitated by changing the field alone. It is restored before the free, so
  // that the table again describes the segments it really has.
  t->last_seg = 63;
  EXPECT_EQ(dhash_extend_low(nullptr, t), -1);
  t->last_seg = last;
  dhash_table_free_by_memobj(nullptr, t, &mem.obj);
  EXPECT_TRUE(mem.live.empty());
}

TEST(Dhash, AuxArrayAndExtensionLimit) {
  // level 16, m = 2^20: limit 4 and 2^7 + 1 words.
  SizedObj mem;
  dhash* t = dhash_create_in_memobj(nullptr, &mem.obj, 10, 1u << 20);
  ASSERT_NE(t, nullptr);
  // The limit is the number of doublings from 2^16 cells to m: 20 - 16 = 4, and for m = 2^17
  // below, 1.
  EXPECT_EQ(t->ext_limit, 4);
  ASSERT_NE(t->aux, nullptr);
  EXPECT_EQ(mem.live[t->aux], (128u + 1) * 4);
  dhash_table_free_by_memobj(nullptr, t, &mem.obj);
  // Refused creation steps give back what they made.
  for (int fail = 0; fail < 4; ++fail) {
    // Restarting the count makes `fail` the number of allocations that succeed before the refusal,
    // so each of the first four is refused in turn.
    mem.sizes.clear();
    mem.fail_after = fail;
    EXPECT_EQ(dhash_create_in_memobj(nullptr, &mem.obj, 10, 1u << 20), nullptr);
    EXPECT_TRUE(mem.live.empty());
  }

  // Kind 1: m < 2 refuses every extension; m = 2^17 allows one.
  mem_heap* heap = mem_heap_create_low2(nullptr, nullptr, nullptr, 4096, nullptr, __FILE__, __LINE__, 0, 0);
  ASSERT_NE(heap, nullptr);
  dhash* h = dhash_create_in_heap(nullptr, heap, 10, 1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->aux, nullptr);
  EXPECT_EQ(dhash_extend_low(nullptr, h), -1);
  // The earlier table is dropped without a free of its own; both live in the heap and go with it.
  h = dhash_create_in_heap(nullptr, heap, 10, 1u << 17);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->ext_limit, 1);
  EXPECT_EQ(dhash_extend_low(nullptr, h), 0);
  EXPECT_EQ(dhash_extend_low(nullptr, h), -1);
  mem_heap_free(nullptr, heap);
}

namespace {

// The link sits in the entry itself. The table holds only chain heads, while the test's model owns
// the entries.
struct entry {
  u64 key;
  u64 value;
  entry* next;
};

u32 fold(u64 key) {
  return static_cast<u32>((key * 0x9E3779B97F4A7C15ull) >> 32);
}

// The caller's side: the cell rule over the directory.
hash_cell* cell_of(dhash* t, u64 key) {
  // The modulus is the current cell count, so an entry's index can change after an extension and
  // `split` must run before the next lookup.
  u32 idx = (fold(key) ^ HASH_CELL_XOR) % t->n_cells;
  // Finds the segment holding the index. With bounds 0, 65536, 131072, index 70000 falls in
  // segment 1 at offset 4464.
  u32 s = 0;
  while (static_cast<u32>(t->bounds[s + 1]) <= idx) ++s;
  return t->ptrs[s][idx - static_cast<u32>(t->bounds[s])];
}

// After an extension: point the new directory at its cells and move the
// entries whose index now falls in the new segment.
void split(dhash* t) {
  u32 s = t->last_seg;
  u32 half = static_cast<u32>(t->bounds[s]);
  // Must come before any entry moves, because `cell_of` reaches the new cells through these
  // pointers, which are null after an extension.
  for (u32 j = 0; j < half; ++j) t->ptrs[s][j] = &t->cells[s][j];
  for (u32 i = 0; i < half; ++i) {
    u32 si = 0;
    while (static_cast<u32>(t->bounds[si + 1]) <= i) ++si;
    hash_cell* c = t->ptrs[si][i - static_cast<u32>(t->bounds[si])];
    // Treating the head as an entry pointer lets the first entry be unlinked in the same way as a
    // later one.
    entry** pp = reinterpret_cast<entry**>(&c->head);
    while (*pp) {
      entry* e = *pp;
      // As the count doubles, an entry of cell i either stays or belongs in i + half: from cell 5
      // it can only go to 65541 when half is 65536. Scanning the old half is therefore enough.
      if ((fold(e->key) ^ HASH_CELL_XOR) % t->n_cells != i) {
        *pp = e->next;
        // The entry is already unlinked, so its `next` can be overwritten. `pp` stays put, since
        // it now leads to the successor, which is still to be checked.
        hash_cell* nc = cell_of(t, e->key);
        e->next = static_cast<entry*>(nc->head);
        nc->head = e;
      } else {
        pp = &e->next;
      }
    }
  }
}

int count_in_chain(dhash* t, u64 key) {
  int n = 0;
  for (auto* e = static_cast<entry*>(cell_of(t, key)->head); e; e = e->next) n += e->key == key;
  return n;
}

}  // namespace

TEST(Dhash, ChainedMapAcrossGrowth) {
  dhash* t = dhash_create(nullptr, 10, 0);
  ASSERT_NE(t, nullptr);
  std::unordered_map<u64, std::unique_ptr<entry>> model;
  std::mt19937_64 rng(46);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 60000; ++i) {
      u64 k = rng() % 200000;
      if (rng() % 4 == 0) {
        auto it = model.find(k);
        if (it == model.end()) continue;
        // The entry is unlinked before the model erases it, because erasing destroys it and the
        // chain would be left pointing at freed memory.
        entry** pp = reinterpret_cast<entry**>(&cell_of(t, k)->head);
        while (*pp != it->second.get()) pp = &(*pp)->next;
        *pp = (*pp)->next;
        model.erase(it);
      } else if (!model.count(k)) {
        auto e = std::make_unique<entry>(entry{k, k * 3, nullptr});
        hash_cell* c = cell_of(t, k);
        e->next = static_cast<entry*>(c->head);
        // The chain keeps a raw pointer while ownership moves to the model; the entry's address
        // does not change with that move.
        c->head = e.get();
        model.emplace(k, std::move(e));
      }
    }
    ASSERT_EQ(dhash_extend_low(nullptr, t), 0);
    split(t);
    for (auto& [k, e] : model) ASSERT_EQ(count_in_chain(t, k), 1) << k;
    // The per-key check looks only in the right cell. Counting every chain also catches entries
    // left behind in a wrong one.
    u64 chained = 0;
    for (u32 s = 0; s <= t->last_seg; ++s) {
      for (u32 j = 0; j < seg_size(t, s); ++j) {
        for (auto* e = static_cast<entry*>(t->ptrs[s][j]->head); e; e = e->next) ++chained;
      }
    }
    EXPECT_EQ(chained, model.size());
  }
  dhash_table_free(nullptr, t);
}

TEST(Dhash2, HoldersAndCleanUp) {
  hash_table* old = hash_create_from_os(100);
  ASSERT_NE(old, nullptr);
  // Type 3: A in use, so B is filled and which = 1; clean-up frees A.
  void* a = mem_heap_create_low(nullptr, nullptr, nullptr, 1024, nullptr, __FILE__, __LINE__, 1);
  void* b = nullptr;
  i32 which = 0;
  hash_table* t = dhash2_extend_low(nullptr, old, &a, &b, DHASH2_MEM_HEAP, &which);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(which, 1);
  EXPECT_NE(b, nullptr);
  // The new size is a prime derived from twice the old count. `old` is only read here and serves
  // as the source again further down.
  EXPECT_EQ(t->n_cells, qz_hash_find_prime(old->n_cells * 2));
  dhash2_clean_old_after_rehash(nullptr, &a, &b, which, DHASH2_MEM_HEAP);
  EXPECT_EQ(a, nullptr);
  // A empty now: the next generation goes to A, which = 2.
  hash_table* t2 = dhash2_extend_low(nullptr, t, &a, &b, DHASH2_MEM_HEAP, &which);
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(which, 2);
  EXPECT_NE(a, nullptr);
  // A `which` of 2 frees B, the holder filled by the previous extension, so `t` must not be used
  // after this.
  dhash2_clean_old_after_rehash(nullptr, &a, &b, which, DHASH2_MEM_HEAP);
  EXPECT_EQ(b, nullptr);
  dhash2_clean_old_after_rehash(nullptr, &a, &b, 1, DHASH2_MEM_HEAP);

  // Type 2: the new object takes the other holder's limit type.
  rt_memobj* first = rt_memobj_heap_create_fast_ex(nullptr, nullptr, 1024, nullptr, 1, __FILE__, __LINE__);
  ASSERT_NE(first, nullptr);
  rt_memobj_set_limit_type(first, 2);
  a = first;
  b = nullptr;
  t = dhash2_extend_low(nullptr, old, &a, &b, DHASH2_MEM_MEMOBJ, &which);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(which, 1);
  EXPECT_EQ(rt_memobj_get_limit_type(static_cast<rt_memobj*>(b)), 2u);

  // A failure leaves both holders and which as they were.
  hash_table huge = *old;
  huge.n_cells = 0x40000000u;
  void* a0 = a;
  void* b0 = b;
  EXPECT_EQ(dhash2_extend_low(nullptr, &huge, &a, &b, DHASH2_MEM_MEMOBJ, &which), nullptr);
  EXPECT_EQ(a, a0);
  EXPECT_EQ(b, b0);
  EXPECT_EQ(which, 1);
  dhash2_clean_old_after_rehash(nullptr, &a, &b, 1, DHASH2_MEM_MEMOBJ);
  dhash2_clean_old_after_rehash(nullptr, &a, &b, 2, DHASH2_MEM_MEMOBJ);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);

  // Another type: the facade, holders untouched.
  a = b = nullptr;
  t = dhash2_extend_low(nullptr, old, &a, &b, 0, &which);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  // No holder took this table, so it is freed directly, while `old` goes back through the
  // counterpart of the call that made it.
  qz_hash_table_free(nullptr, t);
  hash_table_free_from_os(old);
}
