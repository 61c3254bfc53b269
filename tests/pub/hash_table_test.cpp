// Chained hash tables: the prime cell-count rule, the cell rule and key
// folds, the constructors over each memory source, and grouped tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "knl/mem2.h"
#include "pub/hash_table.h"
#include "support/qzenv.h"

namespace {

using qz_test::make_env;

// Checks the chained hash table from the cell count up: prime sizing, key folds, the mapping from
// fold to cell, the constructors and grouped iteration. Helpers insert and find names by folding
// the name, picking a cell and walking a chain whose links live in the caller's entries, so those
// entries must outlive their use in the table. Grouped tables add one flag per run of cells, and
// iteration skips runs whose flag is clear. The position of a walk is kept in the table itself, so
// one table supports one walk at a time.
bool is_prime(u64 v) {
  if (v < 2) return false;
  for (u64 d = 2; d * d <= v; d++)
    if (v % d == 0) return false;
  return true;
}

bool all_cells_zero(const hash_table* t) {
  for (u32 i = 0; i < t->n_cells; i++)
    if (t->cells[i].head || t->cells[i].data) return false;
  return true;
}

// A caller's entry: its own key and its own chain link.
struct name_entry {
  const char* name;
  name_entry* next;
};

name_entry* find_name(hash_table* t, const char* name) {
  // The table holds untyped heads only, so the cast here must match what insert_name stored.
  for (auto* e = static_cast<name_entry*>(hash_cell_of(t, qz_hash_get_fold(name))->head); e; e = e->next)
    if (strcasecmp(e->name, name) == 0) return e;
  return nullptr;
}

void insert_name(hash_table* t, name_entry* e) {
  hash_cell* c = hash_cell_of(t, qz_hash_get_fold(e->name));
  // New entries go to the front with no check for duplicates, so a second entry of the same name
  // would hide the first.
  e->next = static_cast<name_entry*>(c->head);
  c->head = e;
}

}  // namespace

TEST(HashPrime, KnownCounts) {
  struct {
    // The result is not simply the next prime: 10 gives 149 although 113 is already a prime above
    // 110. Memory for a table must therefore be sized from the returned count.
    u32 n, cells;
  } cases[] = {{0, 101}, {1, 103}, {10, 149}, {100, 211}, {500, 607}, {1000, 1117}, {100000, 101429}};
  for (auto& c : cases) EXPECT_EQ(qz_hash_find_prime(c.n), c.cells) << "n=" << c.n;
}

TEST(HashPrime, EveryResultIsAPrimeAboveNPlus100) {
  // After the range 0 to 4999, the added values put n + 100 between 2^k - 140 and 2^k + 40 in
  // steps of 3, for k from 8 to 27. The smallest is 256 - 140 - 100 = 16, so no n falls below
  // zero.
  std::vector<u32> ns;
  for (u32 n = 0; n < 5000; n++) ns.push_back(n);
  // Around powers of two, where the rule nudges the count.
  for (u32 k = 8; k < 28; k++)
    for (i32 d = -140; d <= 40; d += 3) ns.push_back((1u << k) + d - 100);
  for (u32 n : ns) {
    u32 p = qz_hash_find_prime(n);
    ASSERT_TRUE(is_prime(p)) << "n=" << n << " gave " << p;
    ASSERT_GT(p, static_cast<u64>(n) + 100) << "n=" << n;
  }
}

TEST(HashFold, CaseInsensitiveSignedByteSum) {
  EXPECT_EQ(qz_hash_get_fold("abc"), qz_hash_get_fold("ABC"));
  // Letters are folded to upper case before summing: 65 + 66 + 67 = 198. A plain sum ignores
  // order, so anagrams collide.
  EXPECT_EQ(qz_hash_get_fold("abc"), static_cast<u32>('A' + 'B' + 'C'));
  EXPECT_EQ(qz_hash_get_fold(""), 0u);
  // Bytes count as signed: 0xFF adds -1; only a..z fold.
  EXPECT_EQ(qz_hash_get_fold("\xff"), 0xFFFFFFFFu);
  // 0xe1 counts as -31 and gets no case folding, giving 0xFFFFFFE1.
  EXPECT_EQ(qz_hash_get_fold("\xe1"), static_cast<u32>(static_cast<i32>(static_cast<i8>(0xe1))));
  // These two differ by 0x20, just like a letter and its other case, so a fold that cleared that
  // bit for any byte would wrongly make them equal.
  EXPECT_NE(qz_hash_get_fold("{"), qz_hash_get_fold("["));

  const char data[] = "Mixed\0Case\xfe";
  EXPECT_EQ(hash_get_fold_ex("abc", 3), qz_hash_get_fold("ABC"));
  EXPECT_EQ(hash_get_fold_ex(data, 0), 0u);
  // The length form reads 11 bytes and does not stop at the embedded zero, which adds nothing to
  // the sum; the last byte, 0xfe, adds -2.
  EXPECT_EQ(hash_get_fold_ex(data, sizeof data - 1),
            qz_hash_get_fold("MIXED") + qz_hash_get_fold("CASE") + static_cast<u32>(-2));
}

TEST(HashFold, ControlIdKeyAndCompare) {
  struct ctl {
    u16 x, y;
    u32 z;
  };
  ctl a{1, 2, 3}, b{1, 2, 3}, c{1, 2, 4};
  // y is shifted by 24, x by 28, and both are joined with z before the XOR: 1, 2, 3 give
  // 0x12000003 ahead of it.
  EXPECT_EQ(hash_ctl_key(&a), ((2u << 24) | (1u << 28) | 3u) ^ 0x62946a4fu);
  ctl big{0xF, 0xFF, 0x12345678};
  // The fields overlap here: 0xFF000000, 0xF0000000 and 0x12345678 combine to 0xFF345678. Bits are
  // lost, so different ids can share a key and the compare function has to settle the match.
  EXPECT_EQ(hash_ctl_key(&big), ((0xFFu << 24) | (0xFu << 28) | 0x12345678u) ^ 0x62946a4fu);
  // The compare returns 1 for equal ids, the reverse of the memcmp convention.
  EXPECT_EQ(hash_ctl_compare(&a, &b), 1);
  EXPECT_EQ(hash_ctl_compare(&a, &c), 0);
}

TEST(HashTable, FromOsMakesZeroedPrimeTableAndNamesShareCellsAcrossCase) {
  hash_table* t = hash_create_from_os(500);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->n_cells, 607u);
  EXPECT_EQ(reinterpret_cast<u8*>(t->cells), reinterpret_cast<u8*>(t) + 80);
  EXPECT_TRUE(all_cells_zero(t));
  EXPECT_EQ(t->n_entries, 0u);
  EXPECT_EQ(t->flags, nullptr);

  EXPECT_EQ(hash_cell_of(t, qz_hash_get_fold("abc")), hash_cell_of(t, qz_hash_get_fold("ABC")));
  // A fold of 0 leaves only the constant, and 0x62946a4f % 607 puts it in cell 204 rather than
  // cell 0.
  EXPECT_EQ(hash_cell_of(t, qz_hash_get_fold("")), &t->cells[0x62946a4fu % 607]);

  const char* names[] = {"alpha", "Beta", "GAMMA", "delta", "ab", "ba"};  // ab and ba collide
  name_entry entries[6];
  for (int i = 0; i < 6; i++) {
    entries[i] = {names[i], nullptr};
    insert_name(t, &entries[i]);
  }
  EXPECT_EQ(find_name(t, "ALPHA"), &entries[0]);
  EXPECT_EQ(find_name(t, "beta"), &entries[1]);
  // ab and ba both fold to 65 + 66 = 131 and share a chain, so these two lookups work only if the
  // walk compares names.
  EXPECT_EQ(find_name(t, "Ab"), &entries[4]);
  EXPECT_EQ(find_name(t, "BA"), &entries[5]);
  EXPECT_EQ(find_name(t, "epsilon"), nullptr);
  hash_table_free_from_os(t);
  hash_table_free_from_os(nullptr);
}

TEST(HashTable, SessionFormsComeFromTheFacade) {
  qzenv env = make_env();
  hash_table* t = qz_hash_create(&env, 10, __FILE__, __LINE__);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->n_cells, 149u);
  // The size read back from the allocator, 80 + 16 * 149 = 2464, shows that header and cells share
  // one block.
  EXPECT_EQ(mem2_get_alloc_size(t), 80u + 16 * 149);
  EXPECT_TRUE(all_cells_zero(t));
  // Any non-null pointer will do here; it is stored to be cleared and is not followed.
  t->cells[3].head = t;
  qz_hash_reset(t);
  EXPECT_TRUE(all_cells_zero(t));
  qz_hash_table_free(&env, t);

  hash_table2* t2 = qz_hash_create2(&env, 0);
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(t2->n_cells, 101u);
  EXPECT_EQ(mem2_get_alloc_size(t2), sizeof(hash_table2) + 48u * 101);
  // Cells of this form take 48 bytes, and comparing raw bytes checks them without naming their
  // fields.
  std::vector<u8> zero(48 * 101, 0);
  EXPECT_EQ(memcmp(t2->cells, zero.data(), zero.size()), 0);
  memset(t2->cells, 0x5A, zero.size());
  qz_hash_reset2(t2);
  EXPECT_EQ(memcmp(t2->cells, zero.data(), zero.size()), 0);
  qz_hash_table_free2(&env, t2);
  qz_hash_table_free(&env, nullptr);
}

TEST(HashTable, CallerBufferForms) {
  // The 0xEE fill tells a byte the constructor wrote from one it left alone.
  std::vector<u8> buf(hash_space_calc(qz_hash_find_prime(20)), 0xEE);
  EXPECT_EQ(hash_space_calc(7), 80u + 16 * 7);

  hash_table* t = hash_create_ex(20, buf.data());
  EXPECT_EQ(static_cast<void*>(t), buf.data());
  // The count goes through the prime rule here, so the caller must size the buffer from the prime,
  // not from 20; the with_space form below takes 7 as it is.
  EXPECT_EQ(t->n_cells, qz_hash_find_prime(20));
  EXPECT_TRUE(all_cells_zero(t));

  memset(buf.data(), 0xEE, buf.size());
  t = hash_create_with_space(buf.data(), 7);
  EXPECT_EQ(t->n_cells, 7u);
  EXPECT_TRUE(all_cells_zero(t));
  EXPECT_EQ(buf[80 + 16 * 7], 0xEE);  // nothing written past the 7 cells

  memset(buf.data(), 0xEE, buf.size());
  t = hash_create_with_space_without_reset(buf.data(), 7);
  EXPECT_EQ(t->n_cells, 7u);
  // The first cell byte is still 0xEE: this form sets up the header only, so the cells must be
  // cleared before a chain is read.
  EXPECT_EQ(buf[80], 0xEE);
  EXPECT_EQ(t->iter_entry, nullptr);
}

TEST(HashTable, WithSpace2PicksTheLargestCountThatFits) {
  std::vector<u8> buf(1 << 20);
  // Requests step down from 500 no further than 1, which gives 103 cells and 80 + 16 * 103 = 1728
  // bytes. The 101-cell table of 1696 bytes is reached only when 0 is asked for.
  EXPECT_EQ(hash_create_with_space2(buf.data(), 500, 1727), nullptr);  // m = 1 needs 1,728
  EXPECT_EQ(hash_create_with_space2(buf.data(), 500, 79), nullptr);
  hash_table* t = hash_create_with_space2(buf.data(), 500, 1728);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->n_cells, 103u);
  EXPECT_TRUE(all_cells_zero(t));

  // Reference: the first m going down from n whose table fits.
  auto expected = [](u32 n, u64 bytes) -> u32 {
    for (u32 m = n;; m--) {
      u32 p = qz_hash_find_prime(m);
      if (80 + 16ull * p <= bytes) return p;
      // This exit also keeps the unsigned m from wrapping below 0. With n = 0, only 0 itself is
      // tried.
      if (m <= 1) return 0;
    }
  };
  // Several pairs sit on a boundary: 1000 needs 16 * 1117 + 80 bytes for its full 1117 cells, and
  // one byte less forces a smaller table.
  struct {
    u32 n;
    u64 bytes;
  } cases[] = {{0, 1696},     {0, 1695},      {10, 100000}, {5000, 20000},  {5000, 1u << 20},
               {200000, 1u << 20}, {1000, 16 * 1117 + 80}, {1000, 16 * 1117 + 79}, {40000, 16 * 40000}};
  for (auto& c : cases) {
    u32 want = expected(c.n, c.bytes);
    t = hash_create_with_space2(buf.data(), c.n, c.bytes);
    if (want == 0) {
      EXPECT_EQ(t, nullptr) << c.n << "/" << c.bytes;
    } else {
      ASSERT_NE(t, nullptr) << c.n << "/" << c.bytes;
      EXPECT_EQ(t->n_cells, want) << c.n << "/" << c.bytes;
    }
  }
}

TEST(HashTable, GroupedIterationVisitsFlaggedGroupsOnly) {
  std::vector<u8> buf(hash_space_calc(101));
  hash_table* t = hash_create_with_space(buf.data(), 101);
  std::vector<u8> flags(hash_group_flag_count(101, 8), 0);
  ASSERT_EQ(flags.size(), 13u);
  // The flag array stays the caller's: the test goes on writing to it directly, so it has to live
  // as long as the table is used in groups.
  hash_table_set_groups(t, 8, flags.data());
  EXPECT_EQ(t->group_cells, 8u);
  EXPECT_EQ(t->group_shift, 3u);
  // 8 cells of 16 bytes each; the shift of 3 turns a cell number into its group, as 17 >> 3 = 2.
  EXPECT_EQ(t->group_bytes, 128u);
  EXPECT_EQ(t->n_flags, 13u);

  EXPECT_EQ(hash_get_first_cell_v2(t), nullptr);
  EXPECT_EQ(hash_cell_flag_get_first_nth(t), 0xFFFFFFFFu);

  int e[6];
  t->cells[3].head = &e[0];    // group 0, flag left clear: skipped
  t->cells[17].head = &e[1];   // group 2
  t->cells[22].head = &e[2];   // group 2
  t->cells[40].head = &e[3];   // group 5
  t->cells[100].head = &e[4];  // group 12, the short last group (cells 96..100)
  flags[2] = flags[5] = flags[12] = 1;
  flags[7] = 1;  // a flagged group with only empty cells

  std::vector<void*> seen;
  for (void* h = hash_get_first_cell_v2(t); h; h = hash_get_next_cell_v2(t)) seen.push_back(h);
  EXPECT_EQ(seen, (std::vector<void*>{&e[1], &e[2], &e[3], &e[4]}));
  EXPECT_EQ(t->iter_entry, nullptr);
  // Asking again after the end keeps returning null; only the first-cell call starts a new walk.
  EXPECT_EQ(hash_get_next_cell_v2(t), nullptr);

  EXPECT_EQ(hash_get_first_cell_v2(t), &e[1]);
  EXPECT_EQ(t->iter_cell, 17u);

  u32 groups = 0, set = 0;
  hash_get_flag_used_cells(t, &groups, &set);
  EXPECT_EQ(groups, 13u);
  // Groups 2, 5, 7 and 12 are flagged. Group 7 counts although its cells are empty, since only
  // flags are looked at.
  EXPECT_EQ(set, 4u);
  EXPECT_EQ(hash_cell_flag_get_first_nth(t), 2u);
  // The search starts at the given group and includes it: from 3 it reaches 5, from 8 it reaches
  // 12, and 13 is past the last group.
  EXPECT_EQ(hash_cell_get_valid_nth_ctl(t, 3), 5u);
  EXPECT_EQ(hash_cell_get_valid_nth_ctl(t, 8), 12u);
  EXPECT_EQ(hash_cell_get_valid_nth_ctl(t, 13), 0xFFFFFFFFu);

  hash_reset_v2(t);  // flags only; the cells stay
  EXPECT_EQ(hash_get_first_cell_v2(t), nullptr);
  EXPECT_EQ(t->cells[17].head, &e[1]);
  flags[0] = 1;
  // Cell 3 has held this entry since the start. Setting its flag is enough to make it visible, so
  // whoever fills a cell must also flag its group.
  EXPECT_EQ(hash_get_first_cell_v2(t), &e[0]);
  hash_reset_arrary_flag(t);
  EXPECT_EQ(flags[0], 0);
}

TEST(HashTable, GroupSizes) {
  struct {
    // A group size of 10 drops to the power of two 8. The flag count is cells / size + 1, not a
    // rounded-up division, so 64 cells in groups of 16 get 5 flags where four groups would hold
    // them.
    u32 cells, g, flags, group_cells;
  } cases[] = {{101, 8, 13, 8}, {101, 1, 102, 1}, {101, 10, 13, 8}, {64, 16, 5, 16}, {1117, 2, 559, 2}};
  for (auto& c : cases) {
    std::vector<u8> buf(hash_space_calc(c.cells));
    hash_table* t = hash_create_with_space(buf.data(), c.cells);
    std::vector<u8> flags(hash_group_flag_count(c.cells, c.g), 0);
    hash_table_set_groups(t, c.g, flags.data());
    EXPECT_EQ(t->n_flags, c.flags) << c.cells << "/" << c.g;
    EXPECT_EQ(t->group_cells, c.group_cells) << c.cells << "/" << c.g;
  }
}

TEST(HashTable, UngroupedIterationWalksEveryCellAndResetClearsCells) {
  hash_table* t = hash_create_from_os(0);
  ASSERT_NE(t, nullptr);
  int a, b;
  t->cells[0].head = &a;
  t->cells[100].head = &b;
  EXPECT_EQ(hash_cell_flag_get_first_nth(t), 0xFFFFFFFFu);
  EXPECT_EQ(hash_get_first_cell_v2(t), &a);
  EXPECT_EQ(hash_get_next_cell_v2(t), &b);
  EXPECT_EQ(hash_get_next_cell_v2(t), nullptr);
  // Without groups there are no flags to drop, so the same reset call clears the cells, whereas on
  // a grouped table it leaves them.
  hash_reset_v2(t);
  EXPECT_TRUE(all_cells_zero(t));
  hash_table_free_from_os(t);
}

TEST(HashTable, CellLengthCheckSetting) {
  EXPECT_EQ(qz_hash_get_cell_length_check(), 100);
  qz_hash_set_cell_length_check(0);
  // 0 is not stored as given but reads back as -2; the other values set here read back unchanged.
  EXPECT_EQ(qz_hash_get_cell_length_check(), -2);
  qz_hash_set_cell_length_check(7);
  EXPECT_EQ(qz_hash_get_cell_length_check(), 7);
  // The setting is shared by the whole process, so the starting value of 100 is put back for tests
  // that run later.
  qz_hash_set_cell_length_check(100);
}
