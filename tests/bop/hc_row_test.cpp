// Row hashes of batches and plan-node keys: the combinations written again
// from their definitions, the stack/allocation boundary, NULL spreading and
// marking, not-null row lists, the bloom filter call sequence, key batches
// and the hash buffer sizing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/fold.h"
#include "qz/mem.h"
#include "support/counting_mem.h"
#include "support/qzenv.h"

namespace {

constexpr u16 INT = 7;
// The 32-bit FNV prime. Both the multiply-and-XOR combination and the FNV-1a one use it, always
// modulo 2^32.
constexpr u32 P = 16777619u;

// A batch of INT columns; cells[c][r] with NULL as INT32_MIN.
bdta3* make_int_batch(qzenv* env, TestMem& mem, const std::vector<std::vector<i64>>& cells, u32 cap = 0) {
  const u16 nc = static_cast<u16>(cells.size());
  // The row count comes from the first column, so every column must have at least that many cells.
  const u32 n = nc == 0 ? 0 : static_cast<u32>(cells[0].size());
  std::vector<u16> types(nc, INT);
  // A batch without rows still gets a capacity of 1. An explicit cap must not be below n, because
  // the loop below writes n rows without checking.
  bdta3* b = bdta3_create_with_col_data_ex(env, mem.m(), nc, types.data(), cap != 0 ? cap : (n > 0 ? n : 1), "t", 1);
  if (b == nullptr) return nullptr;
  for (u16 c = 0; c < nc; ++c) {
    bool all = true;
    auto* v = static_cast<i32*>(b->cols[c].data->values);
    for (u32 r = 0; r < n; ++r) {
      const bool null = cells[c][r] == INT32_MIN;
      // A null flag of 1 means present and 0 means NULL. The value under a NULL is set to 0, so
      // only the flag tells it from a real 0.
      b->cols[c].data->null_flags[r] = null ? 0 : 1;
      v[r] = null ? 0 : static_cast<i32>(cells[c][r]);
      all = all && !null;
    }
    // Set only when no row is NULL. Code that trusts this mark may skip the null flags, so it has
    // to agree with them.
    b->cols[c].all_present = all ? 1 : 0;
  }
  b->n_rows = n;
  return b;
}

// A plan node of one kind over two children, keys on the side batches.
struct Node {
  // The plan node points at members of this same object, so a Node must stay where it was built
  // and must not be copied.
  qzenv env = qz_test::make_env();
  TestMem mem;
  hc_exec_ctx ctx{};
  hc_node_priv priv{};
  hc_plan_node node{};
  hc_plan_node left{};
  hc_plan_node right{};
  // These vectors own the arrays behind priv. Tests change their elements in place and the code
  // under test sees it, but growing one after construction would leave priv with a stale pointer.
  std::vector<hc_key_desc> lk, rk;
  std::vector<u16> lt, rt;
  std::vector<bfd_fold_fn> folds;
  std::vector<u16> null_equ;

  Node(u16 code, bdta3* l, bdta3* r, u16 n_keys, bfd_fold_fn fold = bfd_l4) {
    ctx.env = &env;
    ctx.mem = mem.m();
    ctx.bdta_size = 1000;
    ctx.hj_buf_size = 100;
    ctx.hj_blk_size = 1;
    for (u16 i = 0; i < n_keys; ++i) {
      // Key i reads column i of the child: source 0 is the child batch, and source 1 would be the
      // node's own key batch.
      lk.push_back(hc_key_desc{0, i, 0});
      rk.push_back(hc_key_desc{0, i, 0});
      lt.push_back(INT);
      rt.push_back(INT);
      folds.push_back(fold);
      null_equ.push_back(0);
    }
    priv.n_keys = n_keys;
    // The pointers are taken only after the loop, since push_back may move the arrays.
    priv.lists[0] = lk.data();
    priv.lists[1] = rk.data();
    priv.types[0] = lt.data();
    priv.types[1] = rt.data();
    priv.folds = folds.data();
    priv.null_equ = null_equ.data();
    left.out = l;
    right.out = r;
    node.code = code;
    node.ctx = &ctx;
    node.priv = &priv;
    node.left = &left;
    node.right = &right;
  }
};

// The expected bfd_l4 fold: the value's 32 bits as they are, and 0 for a NULL. A NULL and a
// present 0 thus fold alike, and -7 gives 0xFFFFFFF9.
u32 fold_int(i64 v) { return v == INT32_MIN ? 0 : static_cast<u32>(static_cast<i32>(v)); }

// Feeds the four bytes of f into h, lowest byte first, each by XOR and then multiply. The caller's
// h is the seed, so no offset basis is added.
u32 fnv4(u32 h, u32 f) {
  for (int k = 0; k < 4; ++k) h = (h ^ ((f >> (8 * k)) & 0xFF)) * P;
  return h;
}

TEST(RowHash, CombinationsMatchTheirDefinitions) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  // Row 0 is all zeros and row 4 has a NULL in the first column, which covers the two ways to a
  // zero fold.
  const std::vector<std::vector<i64>> cells = {{0, 1, -7, 123456, INT32_MIN}, {0, 2, 99, -1, 5}, {0, 3, 4, 8, 9}};
  bdta3* b = make_int_batch(&env, mem, cells);
  ASSERT_NE(b, nullptr);
  const bfd_fold_fn f[3] = {bfd_l4, bfd_l4, bfd_l4};
  // Counted after the batch exists, so a later difference could only come from the hashing calls.
  const size_t batch_blocks = mem.blocks();
  u32 h[5];
  i32 err = 1;
  // One key: the row hash is the key's fold itself (no seed).
  const u16 one = 1;
  // The list picks column 1 of the batch, not the first column, so the expected values come from
  // cells[1].
  hc_batch_calc_fold(&env, mem.m(), b, 1, &one, f, h, &err);
  EXPECT_EQ(err, 0);
  for (u32 r = 0; r < 5; ++r) EXPECT_EQ(h[r], fold_int(cells[1][r]));
  // All columns (no list): multiply and XOR.
  hc_batch_calc_fold(&env, mem.m(), b, 0, nullptr, f, h, &err);
  EXPECT_EQ(err, 0);
  for (u32 r = 0; r < 5; ++r) {
    u32 want = fold_int(cells[0][r]);
    // Row 1 folds to 1, 2 and 3, which gives ((1 * P) ^ 2) * P ^ 3. The order of the columns
    // matters here.
    for (int c = 1; c < 3; ++c) want = (want * P) ^ fold_int(cells[c][r]);
    EXPECT_EQ(h[r], want) << r;
  }
  EXPECT_EQ(h[0], 0u);  // two (three) zero folds multiply to 0
  hc_batch_calc_fold_xor(&env, mem.m(), b, 0, nullptr, f, h, &err);
  for (u32 r = 0; r < 5; ++r) {
    u32 want = fold_int(cells[0][r]);
    // The column position is mixed in, so equal folds in two columns do not cancel to 0. Row 1: 1
    // ^ 2 ^ 1 = 2, then 2 ^ 3 ^ 2 = 3.
    for (u32 c = 1; c < 3; ++c) want = want ^ fold_int(cells[c][r]) ^ c;
    EXPECT_EQ(h[r], want) << r;
  }
  const u16 two[2] = {0, 1};
  hc_batch_calc_fold_xor(&env, mem.m(), b, 2, two, f, h, &err);
  EXPECT_EQ(h[0], 1u);  // zero folds XOR to the key position
  EXPECT_EQ(mem.blocks(), batch_blocks);  // 5 rows use the stack array
}

TEST(RowHash, ThousandRowsOnTheStackMoreAllocate) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  const bfd_fold_fn f[2] = {bfd_l4, bfd_l4};
  // The two sizes lie on either side of the limit: 1000 rows must work without memory, and 1001
  // need a temporary array.
  for (u32 n : {1000u, 1001u}) {
    SCOPED_TRACE(n);
    std::vector<std::vector<i64>> cells(2, std::vector<i64>(n, 3));
    bdta3* b = make_int_batch(&env, mem, cells);
    ASSERT_NE(b, nullptr);
    std::vector<u32> h(n, 77);
    i32 err = 0;
    // With 0 the next allocation fails, and -1 lifts that again. The batch must be built before,
    // as it allocates too.
    mem.fail_after = 0;
    hc_batch_calc_fold(&env, mem.m(), b, 0, nullptr, f, h.data(), &err);
    mem.fail_after = -1;
    if (n == 1000) {
      EXPECT_EQ(err, 0);
      EXPECT_EQ(h[999], (3u * P) ^ 3u);
    } else {
      EXPECT_EQ(err, EC_OUT_OF_MEMORY);
      EXPECT_EQ(h[0], 77u);  // nothing written
      const size_t before = mem.blocks();
      hc_batch_calc_fold(&env, mem.m(), b, 0, nullptr, f, h.data(), &err);
      EXPECT_EQ(err, 0);
      EXPECT_EQ(h[1000], (3u * P) ^ 3u);
      EXPECT_EQ(mem.blocks(), before);  // the temporary array went back
    }
  }
}

// Reads the value behind the 4-byte state and does not look at the state, so a marker has to be
// caught by the caller. The memcpy avoids any demand on the alignment of v.
u32 fixed_getter(qzenv*, const void* v, i32* err) {
  *err = 0;
  i32 x;
  std::memcpy(&x, static_cast<const u8*>(v) + 4, 4);
  return static_cast<u32>(x);
}

TEST(RowHash, ValueRowFoldAndMarkers) {
  qzenv env = qz_test::make_env();
  struct V {
    u32 state;
    i32 value;
  };
  V a{1, 11}, b{1, 5}, mx{DOP_STATE_MAX, 0};
  void* vals[2] = {&a, &b};
  const hc_fold_fn g[2] = {fixed_getter, fixed_getter};
  // Starts as a nonzero value to show that a successful call clears it.
  i32 err = 9;
  EXPECT_EQ(hc_calc_fold_value(&env, 0, vals, g, &err), 0u);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(hc_calc_fold_value(&env, 1, vals, g, &err), 11u);
  // The running hash is multiplied by 4 before the next fold is added: 4 * 11 + 5 = 49.
  EXPECT_EQ(hc_calc_fold_value(&env, 2, vals, g, &err), 4u * 11u + 5u);
  void* marked[2] = {&a, &mx};
  // A marker in any place spoils the whole row: the result is 0, not the 11 gathered so far. Since
  // 0 is also the hash of no values, callers have to look at err.
  EXPECT_EQ(hc_calc_fold_value(&env, 2, marked, g, &err), 0u);
  EXPECT_EQ(err, EC_NOT_FIND_PARTITION_TO_OPERATE);
}

TEST(RowHash, NullSpreadingTakesTheFirstColumnThatMayHoldNulls) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  const i64 N = INT32_MIN;
  // Column 0 is marked all present, so spreading has to pass over it and work on column 1.
  bdta3* l = make_int_batch(&env, mem, {{1, 2, 3, 4}, {N, N, N, 0}});
  ASSERT_NE(l, nullptr);
  Node t(251, l, l, 2);
  t.priv.options = HC_OPT_NULL_SPREAD;
  u32 h[4];
  ASSERT_EQ(hc_batch_calc_child_fold(&t.node, h, 'L'), 0);
  // Key 0 is all present; key 1's NULL rows (and row 3, a present 0 that
  // is not NULL) : rows 0..2 fold to 0, 1, 2, row 3 keeps 0.
  const u32 k1[4] = {0, 1, 2, 0};
  // Row 1 becomes (2 * P) ^ 1. The row number stands in for the NULL's fold, so rows with equal
  // first keys and a NULL second key get different hashes.
  for (u32 r = 0; r < 4; ++r) EXPECT_EQ(h[r], (static_cast<u32>(r + 1) * P) ^ k1[r]) << r;
  t.priv.options = 0;
  ASSERT_EQ(hc_batch_calc_child_fold(&t.node, h, 'L'), 0);
  // Without the option the NULL of row 1 folds to 0 and the XOR leaves 2 * P.
  EXPECT_EQ(h[1], 2u * P);
}

TEST(RowHash, KeyNullFlagsMarkOnlyNullRows) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  const i64 N = INT32_MIN;
  // Row 0: NULL in the second key only; row 1: a present 0; row 2: no NULL.
  bdta3* l = make_int_batch(&env, mem, {{5, 0, 7}, {N, 4, 8}});
  ASSERT_NE(l, nullptr);
  Node t(221, l, l, 2);
  // Filled with 9 so that an entry the call leaves alone can be told from a cleared one.
  std::vector<u8> flags(HC_KEY_NULL_FLAGS, 9);
  u32 h[3];
  i32 any = 7;
  ASSERT_EQ(hc_batch_calc_child_fold_and_mark_key_null_flag(&t.node, h, 'L', &any, flags.data()), 0);
  EXPECT_EQ(any, 1);
  EXPECT_EQ(flags[0], 1);
  // The first key of row 1 folds to 0 as a NULL would, so the mark has to come from the null flags
  // and not from the fold.
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(flags[2], 0);
  EXPECT_EQ(flags[HC_KEY_NULL_FLAGS - 1], 0);  // all cleared first
  // A null-equal key is never marked.
  t.null_equ[1] = 1;
  ASSERT_EQ(hc_batch_calc_child_fold_and_mark_key_null_flag(&t.node, h, 'L', &any, flags.data()), 0);
  EXPECT_EQ(any, 0);
  EXPECT_EQ(flags[0], 0);
  // More rows than the flag array holds: refused before anything is written.
  bdta3* big = make_int_batch(&env, mem, {std::vector<i64>(HC_KEY_NULL_FLAGS + 1, 1)});
  Node t2(221, big, big, 1);
  std::vector<u32> hb(HC_KEY_NULL_FLAGS + 1);
  // The call before cleared this entry. It is set again so that the refused call can be seen to
  // leave it alone.
  flags[0] = 9;
  EXPECT_EQ(hc_batch_calc_child_fold_and_mark_key_null_flag(&t2.node, hb.data(), 'L', &any, flags.data()),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_EQ(flags[0], 9);
  // Without flags it is the plain child fold.
  u32 h2[3];
  // A null flag array is allowed, and the hashes must then match the plain call's in all three
  // rows.
  ASSERT_EQ(hc_batch_calc_child_fold_and_mark_key_null_flag(&t.node, h2, 'L', &any, nullptr), 0);
  ASSERT_EQ(hc_batch_calc_child_fold(&t.node, h, 'L'), 0);
  EXPECT_EQ(std::memcmp(h, h2, sizeof h), 0);
}

TEST(RowHash, Fnv1aRowListsKeepNullEqualRows) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  const i64 N = INT32_MIN;
  // Row 1 has a NULL in key 0 and row 2 one in key 1, so only rows 0 and 3 are complete.
  bdta3* l = make_int_batch(&env, mem, {{1, N, 3, 4}, {9, 8, N, 6}});
  ASSERT_NE(l, nullptr);
  Node t(199, l, l, 2, bfd_l4_fnv1a);
  u32 h[4];
  u32 rows[4];
  u32 n = 99;
  // The row list is filled in rising row order and n is set, not added to: the 99 is overwritten.
  ASSERT_EQ(hc_batch_calc_child_fnv1a_fold(&t.node, h, 'L', rows, &n), 0);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(rows[0], 0u);
  EXPECT_EQ(rows[1], 3u);
  // The FNV-1a combination of the members' folds.
  u32 f0[4], f1[4];
  bfd_l4_fnv1a(&env, &l->cols[0], 4, f0);
  bfd_l4_fnv1a(&env, &l->cols[1], 4, f1);
  // The first key's fold is the seed for the second key's bytes. Rows 1 and 2 are hashed as well,
  // although the list leaves them out.
  for (u32 r = 0; r < 4; ++r) EXPECT_EQ(h[r], fnv4(f0[r], f1[r])) << r;
  t.null_equ[0] = 1;  // key 0's NULL (row 1) now counts as a value
  ASSERT_EQ(hc_batch_calc_child_fnv1a_fold(&t.node, h, 'L', rows, &n), 0);
  // Rows 0, 1 and 3 are listed. Row 2 stays out, because its NULL is in key 1, which is not
  // null-equal.
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(rows[1], 1u);
  // One key: the column's own null flags, or every row when null-equal.
  t.priv.n_keys = 1;
  // Key 0 is still null-equal here, so all four rows count. Once the mark is cleared below, row 1
  // drops out and three remain.
  ASSERT_EQ(hc_batch_calc_child_fnv1a_fold(&t.node, h, 'L', rows, &n), 0);
  EXPECT_EQ(n, 4u);
  t.null_equ[0] = 0;
  ASSERT_EQ(hc_batch_calc_child_fnv1a_fold(&t.node, h, 'L', rows, &n), 0);
  EXPECT_EQ(n, 3u);
  // Two zero folds combine to 0 under FNV-1a.
  EXPECT_EQ(fnv4(0, 0), 0u);
}

TEST(RowHash, SidesFollowTheNodeKind) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  // A single INT key hashes to its own value, so h[0] tells which batch was read: 1 for l and 10
  // for r.
  bdta3* l = make_int_batch(&env, mem, {{1, 2}});
  bdta3* r = make_int_batch(&env, mem, {{10, 20, 30}});
  // Sized for the larger batch, since a call writes one hash for each row of the side it picks.
  u32 h[3];
  struct C {
    u16 code;
    char side;
    u32 first;
  };
  // 230 swaps the children; 'l' is the left side too.
  for (const C& c : {C{221, 'L', 1}, C{221, 'l', 1}, C{221, 'R', 10}, C{230, 'L', 10}, C{230, 'R', 1},
                     C{266, 'x', 10}}) {
    SCOPED_TRACE(testing::Message() << c.code << c.side);
    Node t(c.code, l, r, 1);
    // Cleared so that a hash left from the case before cannot satisfy the check.
    h[0] = 0;
    ASSERT_EQ(hc_batch_calc_child_fold(&t.node, h, c.side), 0);
    EXPECT_EQ(h[0], c.first);
  }
  // Node 252: the node's own left-side batch, the alternative right batch.
  Node t(252, r, r, 1);
  // Both children are r and would give 10, so a 1 can come only from the two batches set here.
  t.node.left_side = l;
  t.node.alt_right = l;
  ASSERT_EQ(hc_batch_calc_child_fold(&t.node, h, 'L'), 0);
  EXPECT_EQ(h[0], 1u);
  // This switch in the node's private part goes with the pointer set above: with it on, the right
  // side reads the alternative batch.
  t.priv.alt_right = 1;
  ASSERT_EQ(hc_batch_calc_child_fold(&t.node, h, 'R'), 0);
  EXPECT_EQ(h[0], 1u);
}

// Returns an error without writing a fold, whatever column it is given.
i32 failing_fold(qzenv*, bdta3_col*, u32, u32*) { return -6001; }

TEST(RowHash, FoldFailurePushesAndStops) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  bdta3* l = make_int_batch(&env, mem, {{1, 2}, {3, 4}});
  Node t(221, l, l, 2);
  // Only the second key fails, so the first has already written its folds when the error comes.
  t.folds[1] = failing_fold;
  u32 h[2];
  EXPECT_EQ(hc_batch_calc_child_fold(&t.node, h, 'L'), -6001);
  // The row list and its count may both be null when the caller wants only the hashes.
  EXPECT_EQ(hc_batch_calc_child_fnv1a_fold(&t.node, h, 'L', nullptr, nullptr), -6001);
  i32 err = 0;
  hc_batch_calc_fold(&env, mem.m(), l, 0, nullptr, t.folds.data(), h, &err);
  EXPECT_EQ(err, -6001);
  // After an error the output holds the folds of the keys before it, here 2 for row 1, and not a
  // finished row hash. It must not be used as one.
  EXPECT_EQ(h[1], 2u);  // the first key's folds stay
}

// Bloom filter hooks record their calls.
struct BfLog {
  // The calls are kept as short strings of the hook number, with ":bad" added when an argument is
  // not the expected one.
  std::vector<std::string> calls;
  std::vector<u32> added;
  hc_bloom_filter filter{};
};
// A lambda that becomes a plain function pointer cannot capture, so the hooks reach the test's log
// through this pointer. It must be set before any hook runs.
BfLog* g_bf = nullptr;

TEST(RowHash, BloomFiltersGetEachColumnsOwnFoldsInOrder) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  bdta3* l = make_int_batch(&env, mem, {{1, 2, 3}, {7, 8, 9}});
  Node t(227, l, l, 2);
  BfLog log;
  g_bf = &log;
  // The filter's mutex must exist before a hook hands the filter out, and it is freed at the end
  // of the test.
  os_mutex2_create(&log.filter.mutex);
  // A recognisable handle, so that the add hook can tell whether it was passed through unchanged.
  log.filter.handle = 0xABCDEF;
  log.filter.active = 1;
  hc_bf_entry bfs[2] = {{1, 4, 5}, {3, 6, 7}};  // column 1 has a filter, column 3 is no key
  t.priv.bfs = bfs;
  t.priv.n_bfs = 2;
  const dta_hook saved = global_dta_hook;
  // The slots hold a generic function type, so the compiler cannot check these signatures. Each
  // lambda must match the way its slot is called. The unary plus turns it into a function pointer.
  global_dta_hook.slot[HC_HOOK_BF_FIND] = reinterpret_cast<dta_hook_fn>(+[](hc_exec_ctx*, u32 a, u32 b) {
    g_bf->calls.push_back("32:" + std::to_string(a) + "," + std::to_string(b));
    return &g_bf->filter;
  });
  global_dta_hook.slot[HC_HOOK_BF_FOLD_TIME] = reinterpret_cast<dta_hook_fn>(+[](hc_bloom_filter*, i64 e) {
    g_bf->calls.push_back(e >= 1 ? "34" : "34:bad");
  });
  global_dta_hook.slot[HC_HOOK_BF_ADD] = reinterpret_cast<dta_hook_fn>(+[](u64 handle, u32 fold) {
    g_bf->calls.push_back(handle == 0xABCDEF ? "31" : "31:bad");
    g_bf->added.push_back(fold);
  });
  global_dta_hook.slot[HC_HOOK_BF_ADDED] =
      reinterpret_cast<dta_hook_fn>(+[](hc_bloom_filter*, i64) { g_bf->calls.push_back("33"); });
  u32 h[3];
  ASSERT_EQ(hc_batch_calc_child_fold_and_bf(&t.node, h, 'R'), 0);
  // One look-up with the filter's two ids, a time report for each of the two key columns, one add
  // for each of the three rows, then one closing call.
  const std::vector<std::string> want = {"32:4,5", "34", "34", "31", "31", "31", "33"};
  EXPECT_EQ(log.calls, want);
  EXPECT_EQ(log.added, (std::vector<u32>{7, 8, 9}));  // the column's folds, not the row hash
  // Feeding the filter does not change the row hash: row 0 is still (1 * P) ^ 7.
  for (u32 r = 0; r < 3; ++r) EXPECT_EQ(h[r], ((r + 1) * P) ^ (7 + r));
  // An inactive filter is skipped after the look-up.
  log.calls.clear();
  log.filter.active = 0;
  ASSERT_EQ(hc_batch_calc_child_fold_and_bf(&t.node, h, 'L'), 0);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"32:4,5"}));
  // A filter to feed while a slot is empty: refused, no call made.
  log.calls.clear();
  global_dta_hook.slot[HC_HOOK_BF_ADDED] = nullptr;
  // The slots are checked before the look-up: the filter is still inactive here, yet the call
  // fails and nothing is logged.
  EXPECT_EQ(hc_batch_calc_child_fold_and_bf(&t.node, h, 'L'), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_TRUE(log.calls.empty());
  // The hooks are put back before g_bf is cleared, because the test's lambdas read it.
  global_dta_hook = saved;
  os_mutex2_free(&log.filter.mutex);
  g_bf = nullptr;
}

TEST(RowHash, RowListsOfFlags) {
  // The 2 shows that any nonzero flag counts as present, not only 1.
  const u8 flags[5] = {1, 0, 2, 0, 1};
  const u16 sel[3] = {4, 1, 2};
  u32 rows[5];
  u32 n = 0;
  hc_set_all_not_null_selector(5, flags, nullptr, rows, &n);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(rows[2], 4u);
  // The selector leads to flags[4], flags[1] and flags[2], which are 1, 0 and 2. The first and
  // third positions stay.
  hc_set_all_not_null_selector(3, flags, sel, rows, &n);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(rows[0], 0u);  // positions in the batch, not selector values
  EXPECT_EQ(rows[1], 2u);
  hc_set_all_selector(4, rows, &n);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(rows[3], 3u);
}

// ---- Key batches and sizing --------------------------------------------------------

// A batch of INT columns whose single-row size plus 48 is `bytes`.
bdta3* sized_batch(qzenv* env, TestMem& mem, u32 bytes) {
  // The width of the row is reached by adding columns, each of which takes the same number of
  // bytes.
  const u32 per = static_cast<u32>(ntype_get_bdta_len_low(INT));
  const u32 n = (bytes - 48) / per;
  std::vector<std::vector<i64>> cells(n, std::vector<i64>(1, 1));
  bdta3* b = make_int_batch(env, mem, cells);
  // The division drops a remainder, so a size that whole columns cannot reach gives nullptr and
  // not a batch of another size.
  if (b != nullptr && bdta3_calc_single_row_size(b) + 48 != bytes) return nullptr;
  return b;
}

TEST(HashBuffer, SizingEdges) {
  Node t(221, nullptr, nullptr, 1);
  t.rk[0].source = 0;
  struct S {
    u32 row;
    u16 code;
    u32 cap;
    u32 rows;
    double mb_min, mb_max;
  };
  // A block is 1 MB, so 100-byte rows give 1048576 / 100 = 10485. For 400 bytes the 2621 rows are
  // raised to 3000, about 1.14 MB. For 5000 bytes 209 are raised to 1000, about 4.77 MB.
  for (const S& s : {S{100, 221, 0, 10485, 1.0, 1.0}, S{100, 221, 1, 10485, 1.0, 1.0},
                     S{400, 221, 0, 3000, 1.0, 1.2}, S{5000, 221, 0, 1000, 4.76, 4.78}}) {
    SCOPED_TRACE(s.row);
    bdta3* b = sized_batch(&t.env, t.mem, s.row);
    ASSERT_NE(b, nullptr);
    t.node.code = s.code;
    hc_hash_buf_info info{};
    // Set so that the check below shows the init clearing it.
    info.in_use = 5;
    hc_hash_buf_info_init(&t.node, b, &info, s.cap);
    EXPECT_EQ(info.rows_per_blk, s.rows);
    EXPECT_EQ(info.row_size, s.row);
    EXPECT_EQ(info.in_use, 0u);
    EXPECT_GE(info.blk_mb, s.mb_min);
    EXPECT_LE(info.blk_mb, s.mb_max);
    // The budget is 100 MB over the row size, but never less than one block: 5000-byte rows give
    // 20971.
    EXPECT_EQ(info.max_rows, std::max<u64>((100ull << 20) / s.row, s.rows));
  }
  // Node 252 with 70000 rows a block: capped at 65534, the size not raised.
  bdta3* b = sized_batch(&t.env, t.mem, 100);
  t.node.code = 252;
  t.ctx.hj_blk_size = 7;  // 7 MB / 100 bytes: 73400 rows
  hc_hash_buf_info info{};
  hc_hash_buf_info_init(&t.node, b, &info, 0);
  EXPECT_EQ(info.rows_per_blk, 65534u);
  // The block shrinks with the row count: 65534 * 100 bytes are about 6.25 MB.
  EXPECT_LT(info.blk_mb, 7.0);
}

TEST(HashBuffer, FullnessTests) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  bdta3* b = make_int_batch(&env, mem, {std::vector<i64>(1000, 1)});
  hc_hash_buf_info info{};
  info.max_rows = 5000;
  // The batch brings 1000 rows: 4000 + 1000 reaches the limit of 5000 exactly and still fits,
  // while one more row in use makes it full.
  info.in_use = 4000;
  EXPECT_EQ(hc_left_buf_is_full(&info, b), 0);
  info.in_use = 4001;
  EXPECT_EQ(hc_left_buf_is_full(&info, b), 1);
  info.in_use = 6000;  // more in use than the buffer holds: full, never a wrap
  EXPECT_EQ(hc_left_buf_is_full(&info, b), 1);
  bdta3* blk = make_int_batch(&env, mem, {std::vector<i64>(500, 1)});
  // 500 rows in the block and 1000 to come need exactly 1500. At 100 the block already holds more
  // than its capacity, which has to read as no room.
  EXPECT_EQ(hc_blk_is_not_full(1500, blk, b), 1);
  EXPECT_EQ(hc_blk_is_not_full(1499, blk, b), 0);
  EXPECT_EQ(hc_blk_is_not_full(100, blk, b), 0);
}

TEST(HashKeys, KeyInfoByNodeCode) {
  Node t(221, nullptr, nullptr, 2);
  // Different columns on the two sides let the checks tell which key list was returned.
  t.lk[0].col = 11;
  t.rk[0].col = 22;
  struct K {
    u16 code;
    u16 stored, probing;
  };
  // Node 199 stores its left keys and probes with the right ones. The other three codes have it
  // the other way round.
  for (const K& k : {K{199, 11, 22}, K{223, 22, 11}, K{230, 22, 11}, K{252, 22, 11}}) {
    t.node.code = k.code;
    u16 n = 0;
    hc_key_desc* keys = nullptr;
    u16* types = nullptr;
    hc_get_key_info(&t.node, &n, &keys, &types);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(keys[0].col, k.stored) << k.code;
    hc_get_r_key_info(&t.node, &n, &keys, &types);
    EXPECT_EQ(keys[0].col, k.probing) << k.code;
  }
  t.node.code = 251;
  u16 n = 9;
  hc_key_desc* keys = nullptr;
  u16* types = nullptr;
  hc_get_key_info(&t.node, &n, &keys, &types);
  // This kind has no stored keys, and n is reset from the 9 left in it, so a caller can loop over
  // n without asking for the kind first.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(keys, nullptr);
  hc_key_desc pair[2];
  u16 tp[2];
  // This form fills arrays that the caller owns, so they need room for two keys.
  hc_get_key_info_for_opt(4, &n, pair, tp);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(pair[1].col, 5);
  EXPECT_EQ(tp[0], INT);
}

TEST(HashKeys, KeyBatchesAttachAndCopy) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  bdta3* l = make_int_batch(&env, mem, {{1, 2, 3}, {4, 5, 6}});
  bdta3* own = make_int_batch(&env, mem, {{70, 80, 90}});
  Node t(199, l, l, 2);
  t.node.own_keys = own;
  // The first key is column 1 of the child, and the second is column 0 of the node's own key
  // batch.
  t.lk[0] = hc_key_desc{0, 1, 0};
  t.lk[1] = hc_key_desc{1, 0, 0};
  bdta3* kb = hc_create_key(&t.node, 'L');
  ASSERT_NE(kb, nullptr);
  // The key batch shares the column data and does not copy it, so it is valid only as long as both
  // source batches are.
  EXPECT_EQ(kb->cols[0].data, l->cols[1].data);
  EXPECT_EQ(kb->cols[1].data, own->cols[0].data);
  t.node.code = 221;
  EXPECT_EQ(hc_create_key(&t.node, 'L'), nullptr);
  // The buffer's key batch copies own key columns and grows with the rows.
  t.node.code = 199;
  // A null pointer makes the first call create the batch. Later calls must pass the same pointer
  // to append to it.
  bdta3* blk = nullptr;
  ASSERT_EQ(hc_create_blk_key(mem.m(), &t.node, 6, l, &blk), 0);
  ASSERT_NE(blk, nullptr);
  EXPECT_EQ(blk->n_rows, 3u);
  EXPECT_EQ(blk->cols[0].data, l->cols[1].data);
  EXPECT_NE(blk->cols[1].data, own->cols[0].data);
  ASSERT_EQ(hc_create_blk_key(mem.m(), &t.node, 6, l, &blk), 0);
  EXPECT_EQ(blk->n_rows, 6u);
  // The second round goes behind the first three rows, so index 5 holds the third own key, 90.
  EXPECT_EQ(static_cast<i32*>(blk->cols[1].data->values)[5], 90);
  // Rows past the capacity is refused, not written.
  EXPECT_EQ(hc_create_blk_key(mem.m(), &t.node, 6, l, &blk), EC_OUT_OF_MEMORY);
  // The refused call leaves the row count at 6, so the batch stays as it was.
  EXPECT_EQ(blk->n_rows, 6u);
}

TEST(HashBuffer, BufferingAndGivingBackAllNullColumns) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  const i64 N = INT32_MIN;
  // One column without NULLs, one with nothing but NULLs and one mixed, for the three outcomes
  // below.
  bdta3* src = make_int_batch(&env, mem, {{1, 2}, {N, N}, {N, 3}});
  // A null buffer asks for a new one with room for 4 rows, and the source rows are copied in by
  // the same call. The next call appends and returns the same pointer.
  bdta3* buf = hc_left_bdta_get(&env, mem.m(), 4, src, nullptr);
  ASSERT_NE(buf, nullptr);
  ASSERT_EQ(hc_left_bdta_get(&env, mem.m(), 4, src, buf), buf);
  EXPECT_EQ(buf->n_rows, 4u);
  EXPECT_EQ(static_cast<i32*>(buf->cols[0].data->values)[3], 2);
  EXPECT_EQ(buf->cols[0].all_present, 1u);
  EXPECT_EQ(buf->cols[2].all_present, 0u);
  // The old buffer is still alive after this nullptr and is used below. A caller that stores the
  // result over its only pointer would lose it.
  EXPECT_EQ(hc_left_bdta_get(&env, mem.m(), 4, src, buf), nullptr);  // past the capacity
  hc_hash_buf_info info{};
  info.row_size = 8;
  info.max_rows = 100;
  EXPECT_EQ(hc_free_null_coldata_if_necessary(&env, mem.m(), &info, buf), 0);
  EXPECT_EQ(buf->cols[1].data->values, nullptr);  // all NULL: given back
  EXPECT_NE(buf->cols[2].data->values, nullptr);  // one present row keeps it
  // The memory given back is turned into room for more rows: 4 rows times the length of an INT,
  // divided by the row size of 8.
  EXPECT_EQ(info.max_rows, 100u + 4u * static_cast<u32>(ntype_get_mem_len_low(INT)) / 8u);
  const u64 grown = info.max_rows;
  hc_free_null_coldata_if_necessary(&env, mem.m(), &info, buf);
  EXPECT_EQ(info.max_rows, grown);  // counted once
}

TEST(HashBuffer, StaticTableVariantCarriesTwoExtraColumns) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  bdta3* src = make_int_batch(&env, mem, {{10, 20, 30}});
  // Both arrays are indexed by source row, as the batch is, and not by position in the row list.
  const i32 v1[3] = {100, 200, 300}, v2[3] = {-1, -2, -3};
  // The list also sets the order: source row 2 is stored first, then row 0.
  const u32 rows[2] = {2, 0};
  bdta3* buf = hc_left_bdta_get_for_opt(&env, mem.m(), 8, src, nullptr, v1, v2, rows, 2);
  ASSERT_NE(buf, nullptr);
  // The source's one column comes first, followed by one column for v1 and one for v2.
  ASSERT_EQ(buf->n_cols, 3);
  EXPECT_EQ(buf->n_rows, 2u);
  EXPECT_EQ(static_cast<i32*>(buf->cols[0].data->values)[0], 30);
  EXPECT_EQ(static_cast<i32*>(buf->cols[1].data->values)[1], 100);
  EXPECT_EQ(static_cast<i32*>(buf->cols[2].data->values)[0], -3);
  const u32 all[3] = {0, 1, 2};
  ASSERT_EQ(hc_left_bdta_get_for_opt(&env, mem.m(), 8, src, buf, v1, v2, all, 3), buf);
  EXPECT_EQ(buf->n_rows, 5u);
  // The three rows go behind the two already there, so index 4 is source row 2 and holds -3.
  EXPECT_EQ(static_cast<i32*>(buf->cols[2].data->values)[4], -3);
  EXPECT_EQ(buf->cols[2].data->null_flags[4], 1);
  bdta3* env_b = hc_envelop_child_bdta_for_opt(&env, mem.m(), src, 8);
  ASSERT_NE(env_b, nullptr);
  EXPECT_EQ(env_b->n_cols, 3);
  // The envelope shares the source's column, so it must not outlive the source batch.
  EXPECT_EQ(env_b->cols[0].data, src->cols[0].data);
  EXPECT_EQ(env_b->cols[2].all_present, 1u);
  EXPECT_EQ(env_b->n_rows, 3u);
}

TEST(HashKeys, NullEqualFlagCopy) {
  qzenv env = qz_test::make_env();
  mem_heap* heap = mem_heap_create_low(&env, nullptr, nullptr, 4096, nullptr, __FILE__, __LINE__, 0);
  ASSERT_NE(heap, nullptr);
  // Only the last key is null-equal, so the summary flag is right only if all three entries are
  // looked at.
  const u16 flags[3] = {0, 0, 1};
  u16* copy = nullptr;
  i16 any = 0;
  ASSERT_EQ(hc_set_key_null_equ_flag(&env, heap, flags, 3, &copy, &any), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy[2], 1);
  EXPECT_EQ(any, 1);
  // Zero keys is a valid call. Both outputs are reset, although copy and any still hold the
  // results of the call before.
  ASSERT_EQ(hc_set_key_null_equ_flag(&env, heap, flags, 0, &copy, &any), 0);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(any, 0);
  // The flag copy was given this heap to live in, so it must not be used after this line.
  mem_heap_free(&env, heap);
}

}  // namespace
