// The character-key bucket sort: its result against a stable sort under
// the order its buckets define (case folding of A-Z only, trailing blanks
// between an ended text and a real blank), the thresholds that choose the
// comparator kernel, the partition and the next byte, and the heap buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/sort.h"
#include "qz/types.h"
#include "support/counting_mem.h"
#include "support/qzenv.h"

namespace {

bool g_fold = false;
bool g_blank = false;
long g_calls = 0;

u32 bucket(const bdta3_str_cell* c, u32 p) {
  if (p < c->len) {
    u32 b = c->data[p];
    if (g_fold && b >= 'A' && b <= 'Z') b += 32;
    return b + 1;
  }
  if (g_blank && p - c->len < c->n_blank) return 32;
  return 0;
}

// The order the buckets define, as a comparator for the kernels.
i32 ref_cmp(qzenv*, const void* a, const void* b, u32) {
  ++g_calls;
  const auto* x = static_cast<const bdta3_str_cell*>(a);
  const auto* y = static_cast<const bdta3_str_cell*>(b);
  for (u32 p = 0;; ++p) {
    const u32 bx = bucket(x, p), by = bucket(y, p);
    if (bx != by) return bx < by ? -1 : 1;
    if (bx == 0) {
      if (!g_blank || x->n_blank == y->n_blank) return 0;
      return x->n_blank < y->n_blank ? -1 : 1;
    }
  }
}

struct Text {
  std::string bytes;
  u32 blanks = 0;
};

class StringBucketSort : public ::testing::Test {
 protected:
  void SetUp() override {
    sort_init_global_sort_buf(1024);
    g_fold = g_blank = false;
  }
  void TearDown() override { sort_deinit_global_sort_buf(); }

  // Sorts the texts and returns the row order (rows numbered 100 + index).
  std::vector<u32> sort(const std::vector<Text>& t, i8 order, u16 flags, sort2_cmp_fn cmp = ref_cmp) {
    const u32 n = static_cast<u32>(t.size());
    cells.resize(n);
    for (u32 i = 0; i < n; ++i) {
      cells[i] = bdta3_str_cell{static_cast<u32>(t[i].bytes.size()), t[i].blanks,
                                reinterpret_cast<u8*>(const_cast<char*>(t[i].bytes.data()))};
    }
    std::vector<bdta3_sort_item> items(n);
    for (u32 i = 0; i < n; ++i) items[i] = bdta3_sort_item{&cells[i], 100 + i, 1, {0, 0, 0}};
    u16 types[1] = {2};
    bdta3_col col{};
    bdta3 batch{0, 1, n, types, &col};
    const u16 keys[1] = {0};
    bdta3_sort_args args{};
    bdta3_sort_args_init(&args, &batch, keys, nullptr, cmp, &order, flags, 1);
    std::vector<u32> out(n, 0xDEAD);
    rc = bdta3_bucket_sort_col(&env, mem.m(), &args, n, items.data(), 0, out.data(), 0);
    EXPECT_EQ(mem.blocks(), 0u);
    for (u32& r : out) r -= 100;
    return out;
  }

  // The result holds every row once and its keys are the sorted keys.
  void expect_sorted(const std::vector<Text>& t, const std::vector<u32>& got, i8 order) {
    ASSERT_EQ(rc, 0);
    std::vector<u32> want(t.size());
    for (u32 i = 0; i < want.size(); ++i) want[i] = i;
    std::stable_sort(want.begin(), want.end(), [&](u32 a, u32 b) {
      return order == 'D' ? ref_cmp(nullptr, &cells[b], &cells[a], 0) < 0 : ref_cmp(nullptr, &cells[a], &cells[b], 0) < 0;
    });
    std::vector<u32> seen(got);
    std::sort(seen.begin(), seen.end());
    for (u32 i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
    for (u32 i = 0; i < got.size(); ++i) ASSERT_EQ(ref_cmp(nullptr, &cells[got[i]], &cells[want[i]], 0), 0) << i;
  }

  qzenv env = qz_test::make_env();
  TestMem mem;
  std::vector<bdta3_str_cell> cells;
  i32 rc = 1;
};

std::vector<Text> random_texts(std::mt19937& rng, u32 n, const std::string& prefix, u32 max_len, u32 alphabet,
                               bool bytes_high) {
  std::vector<Text> t(n);
  for (auto& x : t) {
    x.bytes = prefix;
    const u32 len = rng() % (max_len + 1);
    for (u32 i = 0; i < len; ++i) {
      const u32 r = rng() % alphabet;
      x.bytes.push_back(bytes_high && r % 5 == 0 ? static_cast<char>(0xC0 + r % 32) : static_cast<char>('a' + r));
    }
    if (rng() % 4 == 0) x.blanks = rng() % 3;
  }
  return t;
}

TEST_F(StringBucketSort, MatchesTheBucketOrderOnManyShapes) {
  std::mt19937 rng(7);
  struct Shape {
    const char* what;
    u32 n;
    std::string prefix;
    u32 max_len;
    u32 alphabet;
  };
  const Shape shapes[] = {
      {"letters 0-20", 20000, "", 20, 26},
      {"few distinct", 6000, "", 2, 3},
      {"long shared prefix (partitions, then the kernel from depth 20)", 4000, std::string(30, 'q'), 3, 4},
      {"skewed", 5000, "", 1, 1},
  };
  for (const Shape& s : shapes) {
    for (bool blank : {false, true}) {
      for (i8 order : {'A', 'D'}) {
        // Significant trailing blanks through the setting; the kernels
        // compare by the reference order.
        g_blank = blank;
        global_dta_var.blank_significant = blank ? 1 : 0;
        const auto t = random_texts(rng, s.n, s.prefix, s.max_len, s.alphabet, true);
        SCOPED_TRACE(s.what);
        expect_sorted(t, sort(t, order, 0x100), order);
      }
    }
  }
  global_dta_var.blank_significant = 0;
}

TEST_F(StringBucketSort, EmptyAndPrefixTextsComeFirstAscendingLastDescending) {
  std::vector<Text> t;
  for (int i = 0; i < 700; ++i) t.push_back({i % 3 == 0 ? "" : (i % 3 == 1 ? "b" : "ba")});
  for (i8 order : {'A', 'D'}) {
    const auto got = sort(t, order, 0x100);
    ASSERT_EQ(rc, 0);
    const std::string first = order == 'A' ? "" : "ba";
    const std::string last = order == 'A' ? "ba" : "";
    EXPECT_EQ(t[got.front()].bytes, first);
    EXPECT_EQ(t[got.back()].bytes, last);
    // Rows separated only by buckets keep their input order.
    for (u32 i = 1; i < got.size(); ++i) {
      if (t[got[i]].bytes.empty() && t[got[i - 1]].bytes.empty()) {
        EXPECT_LT(got[i - 1], got[i]);
      }
    }
  }
}

TEST_F(StringBucketSort, CaseFoldingTouchesOnlyAsciiLetters) {
  g_fold = true;
  std::mt19937 rng(3);
  std::vector<Text> t(3000);
  const char pool[] = {'a', 'A', 'b', 'B', '\xC1', '\xE1', '[', '_'};
  for (auto& x : t) {
    const u32 len = 1 + rng() % 4;
    for (u32 i = 0; i < len; ++i) x.bytes.push_back(pool[rng() % sizeof pool]);
  }
  for (i8 order : {'A', 'D'}) expect_sorted(t, sort(t, order, 0x200), order);
  // 'B' folds to 'b', after '[' (0x5B) and '_' (0x5F) though 'B' itself is below both.
  g_fold = true;
  std::vector<Text> u;
  for (int i = 0; i < 600; ++i) u.push_back({i % 2 == 0 ? "B" : "_"});
  const auto got = sort(u, 'A', 0x200);
  EXPECT_EQ(u[got.front()].bytes, "_");
  EXPECT_EQ(u[got.back()].bytes, "B");
}

TEST_F(StringBucketSort, TrailingBlanksSitBetweenEndedTextsAndRealBlanks) {
  g_blank = true;
  // Enough rows that byte buckets, not the comparator, separate the kinds
  // at position 2: 'ab' ended, 'ab' with a trailing blank, 'ab ' stored.
  std::vector<Text> t;
  for (int i = 0; i < 200; ++i) {
    t.push_back({"ab", 0});
    t.push_back({"ab", 1});
    t.push_back({"ab ", 0});
    t.push_back({"ac", 0});
  }
  for (int i = 0; i < 300; ++i) t.push_back({"b", 0});
  const auto got = sort(t, 'A', 0x100, sort2_cmp_simple_str_with_blank);
  ASSERT_EQ(rc, 0);
  auto kind = [&](u32 r) { return t[r].bytes == "ab" ? (t[r].blanks == 0 ? 0 : 1) : (t[r].bytes == "ab " ? 2 : 3); };
  for (u32 i = 0; i < 600; ++i) EXPECT_EQ(kind(got[i]), static_cast<int>(i / 200)) << i;
}

TEST_F(StringBucketSort, ThresholdsChooseKernelPartitionOrNextByte) {
  // 501 equal rows: one bucket holding the level, split once around the
  // first row (500 comparisons), every row with the pivot in input order.
  std::vector<Text> eq(501, Text{"same"});
  g_calls = 0;
  auto got = sort(eq, 'A', 0x100);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(g_calls, 500);
  for (u32 i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i);
  // 500 equal rows go to the comparator kernel (a heap sort: more calls).
  eq.resize(500);
  g_calls = 0;
  got = sort(eq, 'A', 0x100);
  EXPECT_GT(g_calls, 500);
  // Rows spread over byte buckets of at most 500 rows each, one row
  // alone: a bucket of one row costs no comparison.
  std::vector<Text> spread;
  for (int i = 0; i < 1000; ++i) spread.push_back({std::string(1, static_cast<char>('a' + i % 2)) + "x"});
  spread.push_back({"z"});
  g_calls = 0;
  got = sort(spread, 'A', 0x100);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(got.back(), 1000u);
  // Two buckets of 500 equal rows each: the kernel sorts each.
  EXPECT_GT(g_calls, 0);
}

TEST_F(StringBucketSort, HeapBufferGrowsAndRefusalsReachTheCaller) {
  bdta3_sort_args args{};
  EXPECT_EQ(bucket_extend_heap_size(&env, mem.m(), &args, 10), 0);
  EXPECT_EQ(args.heap_cap, 2000u);
  void* first = args.heap;
  EXPECT_EQ(bucket_extend_heap_size(&env, mem.m(), &args, 2000), 0);
  EXPECT_EQ(args.heap, first);
  EXPECT_EQ(bucket_extend_heap_size(&env, mem.m(), &args, 2001), 0);
  EXPECT_EQ(args.heap_cap, 4000u);
  EXPECT_EQ(bucket_extend_heap_size(&env, mem.m(), &args, 9000), 0);
  EXPECT_EQ(args.heap_cap, 9000u);
  mem.m()->free(&env, mem.m()->ctx, args.heap);
  // The memory object refusing the lanes or the heap buffer: -503 and
  // nothing left behind.
  std::vector<Text> t;
  for (int i = 0; i < 800; ++i) t.push_back({i % 2 == 0 ? "ka" : "kb"});
  for (long fail : {0L, 1L}) {
    mem.fail_after = fail;
    sort(t, 'A', 0x100);
    EXPECT_EQ(rc, EC_OUT_OF_MEMORY) << fail;
  }
  mem.fail_after = -1;
}

}  // namespace
