// Bounded priority queue: random sequences with duplicates against a
// std::priority_queue model of the same top-N rule, the in-place sort, and
// cells of 1, 8, 10,240 and 20,000 bytes whose whole content must travel
// with their key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "util/utl_pq.h"

namespace {

// A cell: its first byte is the key; every other byte repeats key + offset.
int g_size;
i32 cmp_first_byte(const void* a, const void* b) {
  return static_cast<i32>(*static_cast<const u8*>(a)) - static_cast<i32>(*static_cast<const u8*>(b));
}
std::vector<u8> make_cell(u8 key) {
  std::vector<u8> c(static_cast<size_t>(g_size));
  for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<u8>(key + i);
  return c;
}

i32 cmp_int(const void* a, const void* b) {
  int x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x > y ? 1 : (x < y ? -1 : 0);
}

}  // namespace

TEST(PriorityQueue, RandomAgainstModel) {
  std::mt19937 rng(46);
  for (int size : {1, 8, 10240, 20000}) {
    g_size = size;
    for (int capacity : {1, 5, 40}) {
      std::vector<u8> cells(static_cast<size_t>(size) * static_cast<size_t>(capacity + 1));
      utl_pq pq;
      utl_pq_init(&pq, capacity, size, cmp_first_byte, cells.data());
      std::priority_queue<int, std::vector<int>, std::greater<int>> model;
      int steps = size > 1000 ? 150 : 1500;
      for (int i = 0; i < steps; ++i) {
        if (rng() % 5 == 0) {
          utl_pq_dequeue_min(&pq);
          if (!model.empty()) model.pop();
        } else {
          u8 key = static_cast<u8>(rng() % 50);  // many duplicates
          auto c = make_cell(key);
          i32 n = utl_pq_enqueue(&pq, c.data());
          if (static_cast<int>(model.size()) < capacity) {
            model.push(key);
          } else if (key > model.top()) {
            model.pop();
            model.push(key);
          }
          ASSERT_EQ(n, static_cast<i32>(model.size()));
        }
        ASSERT_EQ(pq.count, static_cast<i32>(model.size()));
        if (pq.count > 0) {
          ASSERT_EQ(*static_cast<u8*>(utl_pq_nth_cell(&pq, 1)), model.top()) << size;
        }
      }
      std::vector<int> want;
      for (; !model.empty(); model.pop()) want.push_back(model.top());
      std::reverse(want.begin(), want.end());
      int n = pq.count;
      utl_pq_sort(&pq);
      EXPECT_EQ(pq.count, 0);
      for (int k = 1; k <= n; ++k) {
        auto* c = static_cast<u8*>(utl_pq_nth_cell(&pq, k));
        ASSERT_EQ(c[0], want[static_cast<size_t>(k - 1)]);
        auto whole = make_cell(c[0]);
        ASSERT_EQ(std::memcmp(c, whole.data(), whole.size()), 0) << "cell " << k << " of size " << size;
      }
    }
  }
}

TEST(PriorityQueue, TopThreeAndTies) {
  int cells[4] = {};
  utl_pq pq;
  utl_pq_init(&pq, 3, sizeof(int), cmp_int, cells);
  for (int v : {5, 1, 4, 2, 8}) utl_pq_enqueue(&pq, &v);
  EXPECT_EQ(pq.count, 3);
  EXPECT_EQ(cells[0], 4);
  // An element equal to the minimum is dropped; the cells stay as they are.
  int before[3];
  std::memcpy(before, cells, sizeof before);
  int four = 4;
  EXPECT_EQ(utl_pq_enqueue(&pq, &four), 3);
  EXPECT_EQ(std::memcmp(before, cells, sizeof before), 0);
  utl_pq_sort(&pq);
  EXPECT_EQ(pq.count, 0);
  EXPECT_EQ(std::vector<int>(cells, cells + 3), (std::vector<int>{8, 5, 4}));
  // Dequeue on an empty queue changes nothing.
  utl_pq_dequeue_min(&pq);
  EXPECT_EQ(pq.count, 0);
  EXPECT_EQ(std::vector<int>(cells, cells + 3), (std::vector<int>{8, 5, 4}));
}

namespace {

// The queue's rules written out plainly, swap by swap, as the reference for
// the cell layout.
struct ref_pq {
  std::vector<u64> c;  // 1-based
  int count = 0, capacity;
  explicit ref_pq(int cap) : c(static_cast<size_t>(cap) + 2), capacity(cap) {}
  static bool gt(u64 a, u64 b) { return (a >> 32) > (b >> 32); }
  void up(int n) {
    for (; n > 1 && gt(c[n / 2], c[n]); n /= 2) std::swap(c[n / 2], c[n]);
  }
  void down(int n) {
    for (int k = 2 * n; k <= count; k = 2 * n) {
      if (k < count && gt(c[k], c[k + 1])) ++k;
      if (!gt(c[n], c[k])) return;
      std::swap(c[n], c[k]);
      n = k;
    }
  }
  void pop() {
    if (count == 0) return;
    if (count == 1) {
      count = 0;
      return;
    }
    std::swap(c[1], c[count]);
    --count;
    down(1);
  }
  void push(u64 v) {
    if (count >= capacity) {
      if (!gt(v, c[1])) return;
      pop();
    }
    c[++count] = v;
    up(count);
  }
};

i32 cmp_high_half(const void* a, const void* b) {
  u64 x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return (x >> 32) > (y >> 32) ? 1 : ((x >> 32) < (y >> 32) ? -1 : 0);
}

}  // namespace

// Cells that compare equal but differ (a key and a sequence number) must
// land exactly where the plain swap-by-swap rules put them.
TEST(PriorityQueue, LayoutMatchesSwapRules) {
  std::mt19937 rng(7);
  for (int capacity : {7, 64}) {
    std::vector<u64> cells(static_cast<size_t>(capacity) + 1);
    utl_pq pq;
    utl_pq_init(&pq, capacity, sizeof(u64), cmp_high_half, cells.data());
    ref_pq ref(capacity);
    for (u32 seq = 0; seq < 5000; ++seq) {
      if (rng() % 4 == 0) {
        utl_pq_dequeue_min(&pq);
        ref.pop();
      } else {
        u64 v = (u64{rng() % 20} << 32) | seq;
        utl_pq_enqueue(&pq, &v);
        ref.push(v);
      }
      ASSERT_EQ(pq.count, ref.count);
      for (int k = 1; k <= pq.count; ++k) ASSERT_EQ(cells[static_cast<size_t>(k - 1)], ref.c[static_cast<size_t>(k)]);
    }
    int n = pq.count;
    utl_pq_sort(&pq);
    while (ref.count > 0) ref.pop();
    for (int k = 1; k <= n; ++k) ASSERT_EQ(cells[static_cast<size_t>(k - 1)], ref.c[static_cast<size_t>(k)]);
  }
}
