// Segregated-fit allocator: class mapping, area set-up, the split and
// whole-block rules, merging, chunk queries, and a randomized model test
// that checks every structural invariant after each step, and a reference
// model of the rules run in step with the allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "knl/mem3_tlsf.h"

namespace {

u64 word(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}
u8* ptr(const u8* p) { return reinterpret_cast<u8*>(word(p)); }

// Block fields by the documented layout.
u64 blk_word(const u8* b) { return word(b + 40); }
u64 blk_size(const u8* b) { return blk_word(b) & ~3ull; }
bool blk_free(const u8* b) { return blk_word(b) & 1; }
bool blk_prev_free(const u8* b) { return blk_word(b) & 2; }
u8* blk_next(u8* b) { return b + 40 + blk_size(b); }

// An 8-aligned area for a control record and its chunks.
struct Area {
  std::vector<u64> mem;
  explicit Area(u64 bytes) : mem((bytes + 7) / 8 + 1, 0) {}
  u8* at() { return reinterpret_cast<u8*>(mem.data()); }
};

struct Search {
  u32 fl, sl;
};
// The caller's search rounding: requests of 256 bytes or more look one
// class-width up so that any block of the class found is large enough.
Search search(u64 r) {
  u64 x = r;
  if (r >= 256) x += (1ull << (63 - __builtin_clzll(r) - 5)) - 1;
  Search s;
  mem3_mapping_insert(x, &s.fl, &s.sl);
  return s;
}

void* tlsf_alloc(mem3_tlsf_ctl* ctl, u64 r) {
  Search s = search(r);
  return mem3_tlsf_malloc(nullptr, ctl, r, s.fl, s.sl);
}

TEST(Tlsf, ClassMapping) {
  struct Case {
    u64 x;
    u32 fl, sl;
  } cases[] = {{0, 0, 0},       {8, 0, 1},         {255, 0, 31},  {256, 1, 0},
               {511, 1, 31},    {512, 2, 0},       {520, 2, 0},   {527, 2, 0}, {528, 2, 1},
               {65536, 9, 0},   {(1ull << 32) - 1, 24, 31}};
  for (const Case& c : cases) {
    u32 fl = 99, sl = 99;
    mem3_mapping_insert(c.x, &fl, &sl);
    EXPECT_EQ(fl, c.fl) << c.x;
    EXPECT_EQ(sl, c.sl) << c.x;
  }
}

TEST(Tlsf, AreaSetUp) {
  Area a(65536);
  u64 used = 0;
  auto* ctl = mem3_tlsf_create(nullptr, a.at(), 65536, &used, reinterpret_cast<void*>(0x1234), 0);
  ASSERT_EQ(ctl, reinterpret_cast<mem3_tlsf_ctl*>(a.at()));
  EXPECT_EQ(used, 6504u);
  u8* k = static_cast<u8*>(mem3_tlsf_init_eblk_get(ctl));
  EXPECT_EQ(k, a.at() + 6504);
  EXPECT_EQ(mem3_tlsf_is_eblk_free(k, 'k'), 1);
  EXPECT_EQ(mem3_tlsf_is_eblk_extra_share(k, 'k'), 0);
  void* region = nullptr;
  EXPECT_EQ(mem3_tlsf_block_size(k + 40, &region), 58952u);  // (59,032 - 80)
  EXPECT_EQ(region, reinterpret_cast<void*>(0x1234));
  // The sentinel closes the chunk exactly at the area's end.
  u8* sentinel = blk_next(k - 8);
  EXPECT_EQ(blk_size(sentinel), 0u);
  EXPECT_TRUE(blk_prev_free(sentinel));
  EXPECT_EQ(sentinel + 48, a.at() + 65536);

  // Misaligned control address, or an area too small for the control record.
  EXPECT_EQ(mem3_tlsf_create(nullptr, a.at() + 4, 65536, &used, nullptr, 0), nullptr);
  EXPECT_EQ(mem3_tlsf_create(nullptr, a.at(), 6000, &used, nullptr, 0), nullptr);
}

TEST(Tlsf, SmallRemainderFilesNoChunk) {
  for (u64 extra : {0u, 224u, 225u}) {
    Area a(6504 + extra);
    u64 used = 0;
    auto* ctl = mem3_tlsf_create(nullptr, a.at(), 6504 + extra, &used, nullptr, 0);
    ASSERT_NE(ctl, nullptr);
    if (extra <= 224) {
      EXPECT_EQ(used, 6504 + extra);
      EXPECT_EQ(ctl->fl_bitmap, 0u);
      EXPECT_EQ(tlsf_alloc(ctl, 8), nullptr);
    } else {
      EXPECT_EQ(used, 6504u);
      EXPECT_NE(tlsf_alloc(ctl, 8), nullptr);
    }
  }
}

// A control record whose only free block has the given data size.
struct OneBlock {
  Area a;
  mem3_tlsf_ctl* ctl;
  explicit OneBlock(u64 data) : a(6504 + data + 80) {
    u64 used;
    ctl = mem3_tlsf_create(nullptr, a.at(), 6504 + data + 80, &used, nullptr, 0);
  }
};

TEST(Tlsf, SplitAndWholeBlockRules) {
  {
    OneBlock ob(320);  // 320 < 200 + 128: handed out whole
    void* p = tlsf_alloc(ob.ctl, 200);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mem3_tlsf_block_size(p, nullptr), 320u);
    EXPECT_EQ(ob.ctl->fl_bitmap, 0u);
    EXPECT_FALSE(blk_prev_free(blk_next(static_cast<u8*>(p) - 48)));
  }
  {
    OneBlock ob(400);  // splits: 200 handed out, 400 - 200 - 40 left free
    void* p = tlsf_alloc(ob.ctl, 200);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mem3_tlsf_block_size(p, nullptr), 200u);
    u8* rest = blk_next(static_cast<u8*>(p) - 48);
    EXPECT_TRUE(blk_free(rest));
    EXPECT_EQ(blk_size(rest), 160u);
    EXPECT_EQ(ptr(rest), static_cast<u8*>(p) - 48);  // rest knows its predecessor
    EXPECT_EQ(ptr(blk_next(rest)), rest);             // and its successor knows it
    EXPECT_TRUE(blk_prev_free(blk_next(rest)));
    void* q = tlsf_alloc(ob.ctl, 160);
    EXPECT_EQ(q, rest + 48);
    EXPECT_EQ(tlsf_alloc(ob.ctl, 8), nullptr);
  }
}

TEST(Tlsf, RequestAboveLargestClassFails) {
  OneBlock ob(1024);
  EXPECT_EQ(mem3_tlsf_malloc(nullptr, ob.ctl, 1ull << 33, 25, 0), nullptr);
  EXPECT_EQ(tlsf_alloc(ob.ctl, 2048), nullptr);
}

class TlsfMerge : public ::testing::TestWithParam<bool> {};

TEST_P(TlsfMerge, NeighboursMergeInEitherOrder) {
  Area a(65536);
  u64 used;
  auto* ctl = mem3_tlsf_create(nullptr, a.at(), 65536, &used, nullptr, 0);
  void* x = tlsf_alloc(ctl, 200);
  void* y = tlsf_alloc(ctl, 304);
  void* z = tlsf_alloc(ctl, 96);  // keeps y away from the free rest
  ASSERT_TRUE(x && y && z);
  void* merged;
  if (GetParam()) {
    mem3_tlsf_free(nullptr, ctl, x);
    merged = mem3_tlsf_free(nullptr, ctl, y);
  } else {
    mem3_tlsf_free(nullptr, ctl, y);
    merged = mem3_tlsf_free(nullptr, ctl, x);
  }
  EXPECT_EQ(merged, x);
  EXPECT_EQ(mem3_tlsf_block_size(x, nullptr), 200u + 304u + 40u);
  u8* zb = static_cast<u8*>(z) - 48;
  EXPECT_TRUE(blk_prev_free(zb));
  EXPECT_EQ(ptr(zb), static_cast<u8*>(x) - 48);
  // Freeing z now joins everything back into one chunk-wide block, which
  // needs z's predecessor link to be right after the merge.
  EXPECT_EQ(mem3_tlsf_free(nullptr, ctl, z), x);
  EXPECT_EQ(mem3_tlsf_is_eblk_free(x, 'p'), 1);
  EXPECT_EQ(mem3_tlsf_free(nullptr, ctl, nullptr), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Order, TlsfMerge, ::testing::Bool());

TEST(Tlsf, ExtraChunksAndQueries) {
  Area a(65536);
  Area extra(100000);
  u64 used;
  auto* ctl = mem3_tlsf_create(nullptr, a.at(), 65536, &used, nullptr, 0);
  u8* k = extra.at() + 8;
  mem3_tlsf_add_eblk(nullptr, ctl, k, 99000, 1, reinterpret_cast<void*>(0x77));
  EXPECT_EQ(mem3_tlsf_is_eblk_free(k, 'k'), 1);
  EXPECT_EQ(mem3_tlsf_is_eblk_extra_share(k, 'k'), 1);
  // A request larger than the own area comes from the extra chunk.
  void* p = tlsf_alloc(ctl, 80000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<u8*>(p), k + 40);
  void* region = nullptr;
  mem3_tlsf_block_size(p, &region);
  EXPECT_EQ(region, reinterpret_cast<void*>(0x77));
  EXPECT_EQ(mem3_tlsf_is_eblk_extra_share(p, 'p'), 1);
  EXPECT_EQ(mem3_tlsf_is_eblk(p), 0);
  EXPECT_EQ(mem3_tlsf_extra_eblk_get(p), nullptr);
  void* back = mem3_tlsf_free(nullptr, ctl, p);
  EXPECT_EQ(mem3_tlsf_is_eblk(back), 1);
  EXPECT_EQ(mem3_tlsf_extra_eblk_get(back), k);
  // Removing the wholly free chunk leaves only the own area.
  mem3_tlsf_remove_eblk(nullptr, ctl, k);
  EXPECT_EQ(tlsf_alloc(ctl, 80000), nullptr);
  EXPECT_NE(tlsf_alloc(ctl, 50000), nullptr);
}

TEST(Tlsf, ReuseStartsOver) {
  Area a(1 << 20);
  u64 used;
  auto* ctl = mem3_tlsf_create(nullptr, a.at(), 1 << 20, &used, nullptr, 0);
  std::mt19937 rng(7);
  for (int i = 0; i < 200; i++) tlsf_alloc(ctl, 8 + rng() % 5000);
  ASSERT_EQ(mem3_tlsf_create(nullptr, a.at(), 1 << 20, &used, nullptr, 1), ctl);
  Area fresh(1 << 20);
  auto* ref = mem3_tlsf_create(nullptr, fresh.at(), 1 << 20, &used, nullptr, 0);
  EXPECT_EQ(ctl->fl_bitmap, ref->fl_bitmap);
  for (u32 f = 0; f < 25; f++) {
    EXPECT_EQ(ctl->sl_bitmap[f], ref->sl_bitmap[f]);
    for (u32 s = 0; s < 32; s++) EXPECT_EQ(ctl->heads[f][s] != nullptr, ref->heads[f][s] != nullptr);
  }
}

// ---------------------------------------------------------------------------
// Randomized model test.

struct Chunk {
  u8* k;
  u64 len;
};

// Checks every invariant of the control record over its chunks and returns
// the free blocks found by walking them.
void check_invariants(mem3_tlsf_ctl* ctl, const std::vector<Chunk>& chunks,
                      const std::map<u8*, u64>& live) {
  std::set<u8*> free_walked;
  for (const Chunk& c : chunks) {
    u8* b = c.k - 8;
    u64 marks = word(b + 16) & ~3ull;
    ASSERT_EQ(marks, (c.len - 80) & ~7ull);
    bool prev_was_free = false;
    u8* prev = nullptr;
    u64 covered = 0;
    while (blk_size(b) != 0) {
      ASSERT_EQ(blk_size(b) % 8, 0u);
      ASSERT_EQ(word(b + 16) & ~3ull, marks) << "chunk marks inherited";
      ASSERT_EQ(blk_prev_free(b), prev_was_free);
      if (prev_was_free) {
        ASSERT_EQ(ptr(b), prev) << "predecessor link of a block behind a free one";
      }
      if (blk_free(b)) {
        ASSERT_FALSE(prev_was_free) << "two neighbouring free blocks";
        free_walked.insert(b);
      } else {
        auto it = live.find(b + 48);
        ASSERT_NE(it, live.end()) << "used block not handed out";
        ASSERT_GE(blk_size(b), it->second);
      }
      covered += blk_size(b) + 40;
      prev_was_free = blk_free(b);
      prev = b;
      b = blk_next(b);
    }
    ASSERT_EQ(blk_prev_free(b), prev_was_free) << "sentinel";
    ASSERT_EQ(covered, marks + 40);
  }
  // Lists and bitmaps.
  std::set<u8*> listed;
  for (u32 f = 0; f < 25; f++) {
    ASSERT_EQ((ctl->fl_bitmap >> f) & 1, ctl->sl_bitmap[f] != 0 ? 1u : 0u);
    for (u32 s = 0; s < 32; s++) {
      u8* head = ctl->heads[f][s];
      ASSERT_EQ((ctl->sl_bitmap[f] >> s) & 1, head != nullptr ? 1u : 0u);
      u8* prev = nullptr;
      for (u8* b = head; b; b = ptr(b + 48)) {
        if (prev) {
          ASSERT_EQ(ptr(b + 56), prev);  // the head's own link is not kept
        }
        ASSERT_TRUE(blk_free(b));
        u32 bf, bs;
        mem3_mapping_insert(blk_size(b), &bf, &bs);
        ASSERT_EQ(bf, f);
        ASSERT_EQ(bs, s);
        ASSERT_TRUE(listed.insert(b).second);
        prev = b;
      }
    }
  }
  ASSERT_EQ(listed, free_walked);
}

TEST(Tlsf, RandomizedModel) {
  constexpr u64 kOwn = 256 << 10;
  Area own(kOwn);
  Area ext1(300000), ext2(70000);
  u64 used;
  auto* ctl = mem3_tlsf_create(nullptr, own.at(), kOwn, &used, nullptr, 0);
  std::vector<Chunk> chunks = {{own.at() + 6504, kOwn - 6504}, {ext1.at() + 8, 300000 - 8}, {ext2.at() + 8, 69992}};
  mem3_tlsf_add_eblk(nullptr, ctl, chunks[1].k, chunks[1].len, 0, nullptr);
  mem3_tlsf_add_eblk(nullptr, ctl, chunks[2].k, chunks[2].len, 1, nullptr);

  std::mt19937_64 rng(20240611);
  std::map<u8*, u64> live;       // data address -> request
  std::map<u8*, u8> fill;        // data address -> pattern byte
  std::vector<u8*> order;
  for (int step = 0; step < 4000; step++) {
    bool do_alloc = live.empty() || (rng() % 100) < 55;
    if (do_alloc) {
      u64 r;
      switch (rng() % 4) {
        case 0: r = 8 + 8 * (rng() % 31); break;           // small classes
        case 1: r = 256 + 8 * (rng() % 200); break;
        case 2: r = 8 * (1 + rng() % 2500); break;
        default: r = 8 * (1 + rng() % 12000); break;       // up to ~96 KiB
      }
      u8* p = static_cast<u8*>(tlsf_alloc(ctl, r));
      if (p) {
        ASSERT_GE(mem3_tlsf_block_size(p, nullptr), r);
        ASSERT_EQ(live.count(p), 0u);
        u8 pat = static_cast<u8>(rng());
        std::memset(p, pat, r);
        live[p] = r;
        fill[p] = pat;
        order.push_back(p);
      }
    } else {
      size_t i = rng() % order.size();
      u8* p = order[i];
      order[i] = order.back();
      order.pop_back();
      for (u64 j = 0; j < live[p]; j++) ASSERT_EQ(p[j], fill[p]) << "data of a live block changed";
      mem3_tlsf_free(nullptr, ctl, p);
      live.erase(p);
      fill.erase(p);
    }
    ASSERT_NO_FATAL_FAILURE(check_invariants(ctl, chunks, live)) << "step " << step;
  }
  for (u8* p : order) mem3_tlsf_free(nullptr, ctl, p);
  live.clear();
  ASSERT_NO_FATAL_FAILURE(check_invariants(ctl, chunks, live));
  for (const Chunk& c : chunks) EXPECT_EQ(mem3_tlsf_is_eblk_free(c.k, 'k'), 1);
}


// ---------------------------------------------------------------------------
// Reference test: a plain model of the allocation rules (class of a size,
// first non-empty class at or above the searched one, head of its list,
// split at U + r - 8 with the rest at the head of its class, merge with
// both free neighbours, merged block at the head of its class) run in step
// with the allocator.  Every block handed out, every merged block returned,
// the order of every free list and every block's size and free bit must
// agree: which block a request receives is part of the contract.

namespace model {

struct Blk {
  u64 size;
  bool free;
};

struct Tlsf {
  std::map<u8*, Blk> blocks;                // by position B, sentinels excluded
  std::set<u8*> ends;                       // sentinel positions
  std::vector<u8*> lists[25][32];           // front = head

  static void cls(u64 x, u32& f, u32& s) {
    if (x < 256) {
      f = 0;
      s = static_cast<u32>(x >> 3);
    } else {
      u32 l = 63 - __builtin_clzll(x);
      f = l - 7;
      s = static_cast<u32>(x >> (l - 5)) - 32;
    }
  }
  void file(u8* b) {
    u32 f, s;
    cls(blocks[b].size, f, s);
    lists[f][s].insert(lists[f][s].begin(), b);
  }
  void unfile(u8* b) {
    u32 f, s;
    cls(blocks[b].size, f, s);
    auto& l = lists[f][s];
    for (size_t i = 0; i < l.size(); i++)
      if (l[i] == b) {
        l.erase(l.begin() + static_cast<long>(i));
        return;
      }
    ADD_FAILURE() << "block not filed";
  }
  void chunk(u8* k, u64 len) {
    u8* b = k - 8;
    u64 c = (len - 80) & ~7ull;
    blocks[b] = {c, true};
    ends.insert(b + 40 + c);
    file(b);
  }
  u8* malloc(u64 raw) {
    u64 r = raw < 24 ? 24 : (raw + 7) & ~7ull;
    u64 x = raw >= 256 ? raw + (1ull << (63 - __builtin_clzll(raw) - 5)) - 1 : raw;
    u32 f0, s0;
    cls(x, f0, s0);
    for (u32 f = f0; f < 25; f++)
      for (u32 s = f == f0 ? s0 : 0; s < 32; s++) {
        if (lists[f][s].empty()) continue;
        u8* b = lists[f][s].front();
        u64 c = blocks[b].size;
        if (c < r) return nullptr;
        lists[f][s].erase(lists[f][s].begin());
        blocks[b].free = false;
        if (c >= r + 128) {
          blocks[b].size = r;
          u8* rest = b + 40 + r;
          blocks[rest] = {c - r - 40, true};
          file(rest);
        }
        return b + 48;
      }
    return nullptr;
  }
  u8* free(u8* u) {
    u8* b = u - 48;
    blocks[b].free = true;
    auto it = blocks.find(b);
    if (it != blocks.begin()) {
      auto p = std::prev(it);
      if (p->second.free && p->first + 40 + p->second.size == b) {
        unfile(p->first);
        p->second.size += blocks[b].size + 40;
        blocks.erase(b);
        b = p->first;
      }
    }
    u8* n = b + 40 + blocks[b].size;
    auto nit = blocks.find(n);
    if (!ends.count(n) && nit != blocks.end() && nit->second.free) {
      unfile(n);
      blocks[b].size += nit->second.size + 40;
      blocks.erase(nit);
    }
    file(b);
    return b + 48;
  }
};

}  // namespace model

// The allocator's blocks, lists and bitmaps against the model's.
void expect_same(mem3_tlsf_ctl* ctl, const model::Tlsf& m) {
  for (const auto& [b, blk] : m.blocks) {
    ASSERT_EQ(blk_size(b), blk.size) << "size word";
    ASSERT_EQ(blk_free(b), blk.free) << "free bit";
  }
  u32 fl_bits = 0;
  for (u32 f = 0; f < 25; f++) {
    u32 sl_bits = 0;
    for (u32 s = 0; s < 32; s++) {
      const auto& l = m.lists[f][s];
      if (!l.empty()) sl_bits |= 1u << s;
      u8* b = ctl->heads[f][s];
      for (u8* want : l) {
        ASSERT_EQ(b, want) << "list (" << f << ", " << s << ")";
        b = ptr(b + 48);
      }
      ASSERT_EQ(b, nullptr) << "list (" << f << ", " << s << ") longer";
    }
    ASSERT_EQ(ctl->sl_bitmap[f], sl_bits) << f;
    if (sl_bits) fl_bits |= 1u << f;
  }
  ASSERT_EQ(ctl->fl_bitmap, fl_bits);
}

TEST(Tlsf, SameBlocksAsTheRules) {
  constexpr u64 kOwn = 512 << 10;
  Area own(kOwn), ext(200000);
  u64 used;
  auto* ctl = mem3_tlsf_create(nullptr, own.at(), kOwn, &used, nullptr, 0);
  model::Tlsf m;
  m.chunk(own.at() + 6504, kOwn - 6504);
  mem3_tlsf_add_eblk(nullptr, ctl, ext.at() + 8, 200000 - 8, 0, nullptr);
  m.chunk(ext.at() + 8, 200000 - 8);
  ASSERT_NO_FATAL_FAILURE(expect_same(ctl, m));

  // A working set of live blocks, each step freeing one at random and
  // asking for a new one, with sizes on both sides of 256 and the class
  // boundaries; rare large requests push the search to higher levels.
  std::mt19937_64 rng(27);
  std::vector<u8*> live;
  for (int step = 0; step < 6000; step++) {
    if (!live.empty() && (live.size() > 400 || rng() % 3 == 0)) {
      size_t i = rng() % live.size();
      u8* u = live[i];
      live[i] = live.back();
      live.pop_back();
      ASSERT_EQ(mem3_tlsf_free(nullptr, ctl, u), m.free(u)) << "merged block, step " << step;
    } else {
      u64 lo = 8ull << (rng() % 10);  // 8 .. 4096
      u64 r = rng() % 50 == 0 ? 20000 + rng() % 60000 : lo + rng() % (lo + 1);
      u8* want = m.malloc(r);
      ASSERT_EQ(static_cast<u8*>(tlsf_alloc(ctl, r)), want) << "request " << r << ", step " << step;
      if (want) live.push_back(want);
    }
    ASSERT_NO_FATAL_FAILURE(expect_same(ctl, m)) << "step " << step;
  }
}

}  // namespace
