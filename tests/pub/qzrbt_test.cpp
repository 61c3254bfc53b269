// Red-black tree: a random model check against std::map with the tree's
// invariants after every step, the logical and range deletes, keys held by
// pointer, value release through the host hooks, and refused allocations.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mbs_test_util.h"
#include "pub/qzrbt.h"
#include "qz/errcodes.h"

using mbs_test::CountingObj;

namespace {

// Byte-wise order of a NUL-terminated node key against len key bytes.
i32 cmp_bytes(const void* node_key, const void* key, i32 len) {
  const char* a = static_cast<const char*>(node_key);
  const char* b = static_cast<const char*>(key);
  // A negative length means that the key is a NUL-terminated string.
  size_t n = len < 0 ? std::strlen(b) : static_cast<size_t>(len);
  size_t alen = std::strlen(a);
  int c = std::memcmp(a, b, std::min(alen, n));
  if (c != 0) return c;
  // When one key is a prefix of the other the shorter sorts first: \"12\" against \"123\" agrees
  // over two bytes and gives -1.
  return alen < n ? -1 : (alen > n ? 1 : 0);
}

// Checks every invariant; returns the black height.
int check_subtree(const qzrbt_node* n, const qzrbt_node* parent, int* nodes, int* live) {
  // A missing child counts as one black node, so a leaf with no children has equal heights on both
  // sides.
  if (n == nullptr) return 1;
  EXPECT_EQ(n->parent, parent);
  if (n->color == QZRBT_RED) {
    EXPECT_FALSE(n->left && n->left->color == QZRBT_RED);
    EXPECT_FALSE(n->right && n->right->color == QZRBT_RED);
  }
  if (n->left) {
    EXPECT_LT(cmp_bytes(n->left->key, n->key, -1), 0);
  }
  if (n->right) {
    EXPECT_GT(cmp_bytes(n->right->key, n->key, -1), 0);
  }
  ++*nodes;
  // Logically deleted nodes stay linked and must obey colour and order, but they do not count as
  // live.
  if (!n->deleted) ++*live;
  int l = check_subtree(n->left, n, nodes, live);
  int r = check_subtree(n->right, n, nodes, live);
  EXPECT_EQ(l, r);
  // Both sides are equal at this point, so the left height stands for both; a red node adds
  // nothing.
  return l + (n->color == QZRBT_BLACK ? 1 : 0);
}

void check_tree(qzrbt_tree* t) {
  if (t->root) {
    EXPECT_EQ(t->root->color, QZRBT_BLACK);
  }
  int nodes = 0, live = 0;
  check_subtree(t->root, nullptr, &nodes, &live);
  // The tree's own count covers live nodes and leaves out the marked ones.
  EXPECT_EQ(static_cast<u32>(live), t->count);
}

std::vector<std::string> walk(qzrbt_tree* t, bool backward = false) {
  std::vector<std::string> out;
  for (qzrbt_node* n = backward ? qzrbt_get_last_node(t) : qzrbt_get_first_node(t); n;
       n = backward ? qzrbt_get_prev_node(t, n) : qzrbt_get_next_node(t, n)) {
    out.push_back(static_cast<const char*>(n->key));
  }
  return out;
}

i32 len_of(const std::string& s) {
  return static_cast<i32>(s.size());
}

struct Rbt : ::testing::Test {
  CountingObj mem;
  qzrbt_tree* t = nullptr;
  void SetUp() override {
    // The path given here is the one that test blocks allocated by hand also pass.
    mem.expect_file = "pub/qzrbt";
    t = qzrbt_create(nullptr, mem.get(), nullptr, cmp_bytes, nullptr);
    ASSERT_NE(t, nullptr);
  }
  // Turns a small number into a pointer that is stored and compared but never followed, so such
  // values must not be released by a delete.
  void* val(int v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }
  i32 ins(const std::string& k, int v, void** old = nullptr) {
    return qzrbt_insert(nullptr, t, k.data(), len_of(k), val(v), old);
  }
};

}  // namespace

TEST_F(Rbt, RandomAgainstMap) {
  // The fixed seed makes each run take the same steps, so a failure can be repeated.
  std::mt19937 rng(46);
  std::map<std::string, uintptr_t> live;
  std::set<std::string> gone;  // logically deleted keys still in the tree
  // 300 keys for 6,000 steps make repeats, revivals and deletes of present keys common.
  auto key = [&] { return std::to_string(rng() % 300); };
  for (int step = 0; step < 6000; ++step) {
    int op = static_cast<int>(rng() % 10);
    std::string k = key();
    if (op < 4) {
      // Setting the low bit keeps the value from being null, which walks take for a reserved key
      // without a value.
      uintptr_t v = rng() | 1;
      // Starts as a non-null value, so the insert must write null itself when the key is new or
      // was logically deleted.
      void* old = val(7);
      ASSERT_EQ(qzrbt_insert(nullptr, t, k.data(), len_of(k), reinterpret_cast<void*>(v), &old), 0);
      auto it = live.find(k);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(old), it == live.end() ? 0u : it->second);
      live[k] = v;
      gone.erase(k);
    } else if (op < 6) {
      void** slot = nullptr;
      i32 rc = qzrbt_search(nullptr, t, k.data(), len_of(k), &slot);
      auto it = live.find(k);
      if (it == live.end()) {
        // A logically deleted key is reported just like one that was never there.
        EXPECT_EQ(rc, EC_NO_DATA_FOUND);
      } else {
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(*slot), it->second);
      }
    } else if (op == 6) {
      // Unlike the range delete, this takes the node out of the tree, so the key leaves both
      // models; an absent key also gives 0.
      ASSERT_EQ(qzrbt_delete1(nullptr, t, nullptr, k.data(), len_of(k), 0, 0, 0), 0);
      live.erase(k);
      gone.erase(k);
    } else if (op == 7) {
      // Range delete, low and high of equal and of different lengths.
      std::string hi = key();
      // The extra digit gives the bounds different lengths, such as \"12\" and \"1209\".
      if (rng() % 2) hi += "9";
      ASSERT_EQ(qzrbt_delete2(nullptr, t, nullptr, k.data(), len_of(k), hi.data(), len_of(hi), 0, 0, 0), 0);
      // std::string orders bytes as cmp_bytes does, so \"10\" comes before \"9\". With the bounds
      // reversed the models stay as they are, and so must the tree.
      if (k <= hi) {
        for (auto it = live.lower_bound(k); it != live.end() && it->first <= hi;) {
          // The range delete only marks its nodes, so the keys move to the set of those still in
          // the tree.
          gone.insert(it->first);
          it = live.erase(it);
        }
      }
    } else if (op == 8) {
      void** slot = nullptr;
      // Adds the key if it is absent or revives it if marked, leaving a null value that is filled
      // in at once below.
      ASSERT_EQ(qzrbt_search_anyway(nullptr, t, k.data(), len_of(k), &slot), 0);
      if (!live.count(k)) {
        uintptr_t v = rng() | 1;
        *slot = reinterpret_cast<void*>(v);
        live[k] = v;
        gone.erase(k);
      }
    } else {
      // Finds marked nodes too, in contrast to qzrbt_search.
      qzrbt_node* n = qzrbt_get_node_by_key(nullptr, t, k.data(), len_of(k));
      EXPECT_EQ(n != nullptr, live.count(k) + gone.count(k) > 0) << k;
      if (n) {
        EXPECT_EQ(n->deleted != 0, gone.count(k) > 0);
      }
    }
    check_tree(t);
    ASSERT_EQ(qzrbt_get_count(t), live.size());
    if (step % 50 == 0) {
      std::vector<std::string> want;
      for (auto& [kk, v] : live) want.push_back(kk);
      ASSERT_EQ(walk(t), want);
      std::reverse(want.begin(), want.end());
      ASSERT_EQ(walk(t, true), want);
    }
  }
  // The fourth argument is 1 in trees whose keys were copied and 0 in the test with keys held by
  // pointer.
  qzrbt_delete(nullptr, t, 0, 1, 0, 0, nullptr, 1);
  EXPECT_TRUE(mem.live.empty());
}

TEST_F(Rbt, OrderAndReplace) {
  for (int k : {5, 3, 8, 1, 4}) ASSERT_EQ(ins(std::to_string(k), k), 0);
  EXPECT_EQ(walk(t), (std::vector<std::string>{"1", "3", "4", "5", "8"}));
  void* old = nullptr;
  ASSERT_EQ(ins("4", 40, &old), 0);
  EXPECT_EQ(old, val(4));
  EXPECT_EQ(qzrbt_get_count(t), 5u);
}

TEST_F(Rbt, RangeDeleteAndRevive) {
  for (int k : {1, 3, 5, 8}) ins(std::to_string(k), k);
  // Both bounds belong to the range and need not exist: \"2\" is absent, \"5\" is present, and 3
  // and 5 go.
  ASSERT_EQ(qzrbt_delete2(nullptr, t, nullptr, "2", 1, "5", 1, 0, 0, 0), 0);
  EXPECT_EQ(qzrbt_get_count(t), 2u);
  void** slot = nullptr;
  EXPECT_EQ(qzrbt_search(nullptr, t, "3", 1, &slot), EC_NO_DATA_FOUND);
  EXPECT_EQ(walk(t), (std::vector<std::string>{"1", "8"}));
  size_t blocks = mem.live.size();
  ins("3", 33);
  EXPECT_EQ(mem.live.size(), blocks);  // the node was revived, not added
  EXPECT_EQ(qzrbt_get_count(t), 3u);
  // An empty range (low above high) changes nothing.
  ASSERT_EQ(qzrbt_delete2(nullptr, t, nullptr, "9", 1, "0", 1, 0, 0, 0), 0);
  EXPECT_EQ(qzrbt_get_count(t), 3u);
}

TEST_F(Rbt, ReservedKeySkippedByWalks) {
  ins("a", 1);
  void** slot = nullptr;
  // The new key has a slot but no value yet, and walks pass over it until one is stored.
  ASSERT_EQ(qzrbt_search_anyway(nullptr, t, "b", 1, &slot), 0);
  EXPECT_EQ(*slot, nullptr);
  EXPECT_EQ(walk(t), (std::vector<std::string>{"a"}));
  *slot = val(2);
  EXPECT_EQ(walk(t), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Rbt, DeleteRootOfThree) {
  for (const char* k : {"2", "1", "3"}) ins(k, 1);
  ASSERT_STREQ(static_cast<char*>(t->root->key), "2");
  // The cursor points at the node about to go, so the delete has to move it to a node that
  // remains.
  t->cursor = t->root;
  qzrbt_delete1(nullptr, t, nullptr, "2", 1, 0, 0, 0);
  check_tree(t);
  EXPECT_EQ(t->root->color, QZRBT_BLACK);
  EXPECT_EQ(qzrbt_get_count(t), 2u);
  EXPECT_EQ(t->cursor, t->root);  // the node that took its place
  EXPECT_EQ(walk(t), (std::vector<std::string>{"1", "3"}));
}

TEST_F(Rbt, KeysByPointerAreNeverFreed) {
  static const char k1[] = "k1";
  static const char k2[] = "k2";
  ASSERT_EQ(qzrbt_insert(nullptr, t, k1, -1, val(1), nullptr), 0);
  ASSERT_EQ(qzrbt_insert(nullptr, t, k2, -1, val(2), nullptr), 0);
  // Compares addresses, not text: with a length of -1 the node keeps the caller's own pointer.
  EXPECT_EQ(qzrbt_get_node_by_key(nullptr, t, k1, -1)->key, k1);
  qzrbt_delete1(nullptr, t, nullptr, k1, -1, 0, 0, 0);  // the CountingObj fails on a foreign free
  qzrbt_delete(nullptr, t, 0, 0, 0, 0, nullptr, 1);
  EXPECT_TRUE(mem.live.empty());
}

namespace {
// The hooks below are lambdas without captures, so they leave their results in globals.
int g_kind1_calls, g_struct_calls;
void* g_extra_seen;
}  // namespace

TEST_F(Rbt, ValuesReleasedThroughHooksOnly) {
  // Values come from the same counting allocator as the tree's nodes, so mem.live tells whether a
  // value was released.
  auto block = [&] { return mem.obj.alloc(nullptr, &mem, 8, "pub/qzrbt", 0); };
  // Without hooks such values stay (the free would be unsafe).
  strt_dll_hook_init(nullptr, nullptr);
  void* v1 = block();
  void* v2 = block();
  qzrbt_insert(nullptr, t, "a", 1, v1, nullptr);
  qzrbt_insert(nullptr, t, "b", 1, v2, nullptr);
  qzrbt_delete1(nullptr, t, nullptr, "a", 1, 1, 0, QZRBT_VALUE_KIND_STRUCT);
  qzrbt_delete1(nullptr, t, nullptr, "b", 1, 1, QZRBT_TYPE_RECORD, 0);
  // The nodes are gone but their values still belong to the test, which inserts the same two
  // blocks again below.
  EXPECT_TRUE(mem.live.count(v1) && mem.live.count(v2));
  // With hooks: contents through the hook, then the block.
  strt_dll_hook_init([](qzenv*, rt_memobj*, void*) { ++g_kind1_calls; },
                     [](qzenv*, void* extra, rt_memobj*, void*) {
                       ++g_struct_calls;
                       g_extra_seen = extra;
                     });
  qzrbt_insert(nullptr, t, "a", 1, v1, nullptr);
  qzrbt_insert(nullptr, t, "b", 1, v2, nullptr);
  void* v3 = block();
  qzrbt_insert(nullptr, t, "c", 1, v3, nullptr);
  int extra = 0;
  qzrbt_delete1(nullptr, t, &extra, "a", 1, 1, 0, QZRBT_VALUE_KIND_STRUCT);
  // Equal bounds make a range of one key. Its node is only marked, but its value is released right
  // away.
  qzrbt_delete2(nullptr, t, &extra, "b", 1, "b", 1, 1, QZRBT_TYPE_SARRAY, 0);
  EXPECT_EQ(g_kind1_calls, 1);
  EXPECT_EQ(g_struct_calls, 1);
  EXPECT_EQ(g_extra_seen, &extra);
  EXPECT_FALSE(mem.live.count(v1) || mem.live.count(v2));
  qzrbt_delete(nullptr, t, 0, 1, 1, 0, nullptr, 1);  // a plain value: the block only
  EXPECT_TRUE(mem.live.empty());
  strt_dll_hook_init(nullptr, nullptr);
}

TEST_F(Rbt, RefusedAllocationLeavesTreeUnchanged) {
  ins("m", 1);
  for (int fail_after : {0, 1}) {  // the key copy, then the node
    // With 0 the next allocation fails, with 1 the one after it. In the second case the key copy
    // already exists and must be given back, which the block count below checks.
    mem.fail_after = mem.allocs + fail_after;
    size_t blocks = mem.live.size();
    EXPECT_EQ(ins("n", 2), EC_OUT_OF_MEMORY);
    void** slot = nullptr;
    EXPECT_EQ(qzrbt_search_anyway(nullptr, t, "z", 1, &slot), EC_OUT_OF_MEMORY);
    EXPECT_EQ(mem.live.size(), blocks);
    EXPECT_EQ(qzrbt_get_count(t), 1u);
    EXPECT_EQ(walk(t), (std::vector<std::string>{"m"}));
  }
  mem.fail_after = mem.allocs;
  // The range delete needs memory too, and a refusal must come before any node is marked: \"m\"
  // lies in the range and stays live.
  EXPECT_EQ(qzrbt_delete2(nullptr, t, nullptr, "a", 1, "zz", 2, 0, 0, 0), EC_OUT_OF_MEMORY);
  EXPECT_EQ(qzrbt_get_count(t), 1u);
  // Ends the refusals.
  mem.fail_after = -1;
}
