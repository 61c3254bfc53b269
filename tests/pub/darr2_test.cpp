// Segmented dynamic array: a std::vector model under random appends, sets,
// trims and walks (addresses never move), segment reuse after a trim with
// zero fill, the filtered iterator and forward, refused memory, and the
// hash table paired with an array.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "mbs_test_util.h"
#include "pub/darr2.h"

using mbs_test::CountingObj;

namespace {

// Copies the eight bytes out with memcpy, so a raw element slot can be read without relying on its
// type or alignment.
u64 read_u64(const void* p) {
  u64 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct Darr : ::testing::Test {
  CountingObj mem;
  void SetUp() override { mem.expect_file = nullptr; }
  darr2* make(u32 per, i32 zero_fill = 0) {
    return darr2_create_ex(nullptr, mem.get(), per, sizeof(u64), zero_fill, __FILE__, __LINE__);
  }
  // Passes the address of its own parameter, which is gone on return, so later reads of the
  // element depend on the array holding its own copy.
  void* push(darr2* a, u64 v) { return darr2_put_ex(nullptr, a, &v, __FILE__, __LINE__); }
};

}  // namespace

TEST_F(Darr, RandomAgainstVector) {
  std::mt19937_64 rng(46);
  darr2* a = make(4);
  ASSERT_NE(a, nullptr);
  std::vector<u64> model;
  std::vector<void*> addr;  // the address each index had when appended
  for (int step = 0; step < 4000; ++step) {
    // Ops 0-4 append, 5-6 set, 7 trims and 8-9 walk. With an empty model, 5 and 6 fall through to
    // the walk, which keeps `rng() % model.size()` from dividing by zero.
    int op = static_cast<int>(rng() % 10);
    if (op < 5) {
      u64 v = rng();
      void* p = push(a, v);
      ASSERT_NE(p, nullptr);
      // `addr` is not shortened by a trim, so it remembers the longest length reached. After ten
      // appends and a trim to 6, the next append must return `addr[6]`.
      if (addr.size() > model.size()) {
        EXPECT_EQ(p, addr[model.size()]);  // a spare slot is the same memory
      } else {
        addr.push_back(p);
      }
      model.push_back(v);
    } else if (op < 7 && !model.empty()) {
      u32 i = static_cast<u32>(rng() % model.size());
      u64 v = rng();
      ASSERT_EQ(darr2_set(nullptr, a, i, &v), addr[i]);
      model[i] = v;
    } else if (op == 7) {
      // The modulus is size + 2, so a trim may also ask for the current size or one more. With
      // five elements n runs from 0 to 6, and 5 and 6 must change nothing.
      u32 n = model.empty() ? 0 : static_cast<u32>(rng() % (model.size() + 2));
      darr2_trim(nullptr, a, n);
      if (n < model.size()) model.resize(n);
    } else {
      darr2_itr it;
      darr2_itr_init(nullptr, &it, a);
      std::vector<u64> seen;
      for (void* p; (p = darr2_itr_next(&it)) != nullptr;) seen.push_back(read_u64(p));
      ASSERT_EQ(seen, model);
    }
    ASSERT_EQ(a->count, model.size());
    for (u32 i = 0; i < model.size(); i += 3) ASSERT_EQ(read_u64(darr2_get(a, i)), model[i]);
    ASSERT_EQ(darr2_get(a, static_cast<u32>(model.size())), nullptr);
  }
  darr2_free(nullptr, a);
  EXPECT_TRUE(mem.live.empty());
}

TEST_F(Darr, SegmentsTrimAndReuse) {
  darr2* a = make(4, 1);
  for (u64 v = 0; v < 9; ++v) push(a, v + 100);
  // Nine elements at four per segment fill 4 + 4 + 1 slots.
  EXPECT_EQ(a->n_segs, 3u);
  EXPECT_EQ(darr2_get(a, 8), reinterpret_cast<u8*>(a->last + 1));  // slot 0 of the third segment
  EXPECT_EQ(darr2_get(a, 9), nullptr);
  int allocs = mem.allocs;
  // Slots 5 to 8 still carry 105 to 108 from the first fill. The four extensions below must return
  // them zeroed, and without a new allocation, because the trim keeps the emptied segment.
  darr2_trim(nullptr, a, 5);
  for (int i = 0; i < 4; ++i) {
    void* p = darr2_extend_ex(nullptr, a, __FILE__, __LINE__);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(read_u64(p), 0u) << "slot " << 5 + i;
  }
  EXPECT_EQ(mem.allocs, allocs);
  EXPECT_EQ(a->count, 9u);
  EXPECT_EQ(read_u64(darr2_get(a, 4)), 104u);
  // Unlike a trim, clearing gives the segments back, yet the array stays usable and the next push
  // makes a new one.
  darr2_clear(nullptr, a);
  EXPECT_EQ(a->count, 0u);
  EXPECT_EQ(a->n_segs, 0u);
  EXPECT_EQ(mem.live.size(), 1u);  // the header
  push(a, 1);
  EXPECT_EQ(a->n_segs, 1u);
  darr2_free(nullptr, a);
  EXPECT_TRUE(mem.live.empty());
}

TEST_F(Darr, FilterAndForward) {
  darr2* a = make(4);
  for (u64 v = 0; v < 10; ++v) push(a, v);
  darr2_itr it;
  darr2_itr_init(nullptr, &it, a);
  // A nonzero result means skip: even values return 1 and are left out. Setting up the iterator
  // again below drops the filter, as 6 is then returned.
  darr2_itr_init_fun(&it, [](void* e) -> i32 { return read_u64(e) % 2 == 0; });
  std::vector<u64> odd;
  for (void* p; (p = darr2_itr_next(&it)) != nullptr;) odd.push_back(read_u64(p));
  EXPECT_EQ(odd, (std::vector<u64>{1, 3, 5, 7, 9}));
  darr2_itr_init(nullptr, &it, a);
  // Six steps cross the first segment of four and stop at slot 2 of the second.
  darr2_itr_forward(&it, 6);
  EXPECT_EQ(read_u64(darr2_itr_next(&it)), 6u);
  EXPECT_EQ(read_u64(darr2_itr_next(&it)), 7u);
  // The iterator hands out only what the array held at set-up.
  darr2_itr_init(nullptr, &it, a);
  // The new element lands in the third segment, which still has room, so the walk must stop by the
  // count taken at set-up and not at the segment's end.
  push(a, 10);
  int n = 0;
  while (darr2_itr_next(&it)) ++n;
  EXPECT_EQ(n, 10);
  darr2_free(nullptr, a);
}

TEST_F(Darr, InitialiserAndRefusedMemory) {
  darr2* a = make(2);
  // A static can be used by a lambda without captures, which is what converts to a plain function
  // pointer. It is reset by hand because it outlives one run of the test.
  static int calls;
  calls = 0;
  darr2_init_fun(
      a,
      [](void* e) {
        ++calls;
        std::memset(e, 0xAB, sizeof(u64));
      },
      nullptr);
  push(a, 1);
  push(a, 2);
  EXPECT_EQ(calls, 2);
  // Both slots of the only segment are taken, so the next extension has to allocate and is
  // refused. Count, segments and initialiser calls must then stay as they were.
  mem.fail_after = mem.allocs;
  EXPECT_EQ(darr2_extend_ex(nullptr, a, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(a->count, 2u);
  EXPECT_EQ(a->n_segs, 1u);
  EXPECT_EQ(calls, 2);
  mem.fail_after = -1;
  void* p = darr2_extend_ex(nullptr, a, __FILE__, __LINE__);
  EXPECT_EQ(read_u64(p), 0xABABABABABABABABull);
  EXPECT_EQ(a->count, 3u);
  darr2_free(nullptr, a);
  EXPECT_EQ(darr2_create_ex(nullptr, mem.get(), 0, 8, 0, __FILE__, __LINE__), nullptr);
}

TEST(Darr3, HashWithArray) {
  hash_table3* rec = hash_create3_ex(nullptr, nullptr, 100, 16, 24, __FILE__, __LINE__);
  ASSERT_NE(rec, nullptr);
  ASSERT_NE(rec->table, nullptr);
  EXPECT_EQ(rec->arr->zero_fill, 1);
  EXPECT_EQ(rec->arr->elem_size, 24u);
  // Taking an element makes the array hold data before `hash_free3`, which is given only the
  // record.
  void* e = darr2_extend_ex(nullptr, rec->arr, __FILE__, __LINE__);
  ASSERT_NE(e, nullptr);
  hash_free3(nullptr, rec);
  EXPECT_EQ(darr_validate(), 1);
}
