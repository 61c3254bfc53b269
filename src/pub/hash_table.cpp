// Chained hash tables: prime cell counts, key folds, constructors over the
// OS allocator, the session context and caller buffers, and the iterator of
// grouped tables.
#include "pub/hash_table.h"

#include <atomic>
#include <cstring>

#include "os/os_mem.h"
#include "qz/mem.h"

namespace {

// Builds, clears and walks tables whose header and cells share one block, the cells following
// directly after the header. Constructors turn an entry count into a prime cell count or take the
// cell count as given, and differ mainly in where the block comes from. A table starts ungrouped;
// hash_table_set_groups attaches a flag array, after which hash_reset_v2 clears the flags alone
// and the iterator skips unflagged groups. The iterator keeps its position in the table itself, so
// a table supports one walk at a time.
constexpr u64 HEADER_BYTES = sizeof(hash_table);

std::atomic<i32> g_cell_length_check{100};

// The start of mem2_hash_find_prime's search (a lower bound of the prime
// it finds): a little above n + 100 and away from powers of two.
u64 prime_search_start(u32 n) {
  // n = 900 gives a = 1000, within 5 % of 1024: it is scaled to 1113, moved to 1143 and finally
  // scaled to 1158, clear of the power of two. n = 1000 gives 1100, needs none of the three
  // adjustments and ends at 1114.
  u64 a = static_cast<u64>(n) + 100;
  u64 hi = 1;
  while (hi < a) hi <<= 1;
  u64 lo = hi / 2;
  if (static_cast<double>(a) < static_cast<double>(lo) * 1.05) a = static_cast<u64>(static_cast<double>(a) * 1.0412321);
  if (static_cast<double>(hi) * 0.95 < static_cast<double>(a)) a = static_cast<u64>(static_cast<double>(a) * 1.1131347);
  if (a > hi - 20) a += 30;
  return static_cast<u64>(static_cast<double>(a) * 1.0132677);
}

void init_header(hash_table* t, u32 n_cells, hash_cell* cells) {
  std::memset(t, 0, sizeof(*t));
  t->n_cells = n_cells;
  t->cells = cells;
}

hash_table* build_in(void* buffer, u32 n_cells, bool reset) {
  auto* t = static_cast<hash_table*>(buffer);
  auto* cells = reinterpret_cast<hash_cell*>(static_cast<u8*>(buffer) + HEADER_BYTES);
  init_header(t, n_cells, cells);
  if (reset) std::memset(cells, 0, static_cast<size_t>(n_cells) * sizeof(hash_cell));
  return t;
}

u32 group_first_cell(const hash_table* t, u32 group) { return group << t->group_shift; }

// First non-empty cell at or after `from`, looking only at flagged groups
// (every cell when the table has no groups).  Stores it in the iterator.
void* scan_from(hash_table* t, u64 from) {
  if (t->group_cells == 0) {
    for (u64 i = from; i < t->n_cells; i++) {
      if (t->cells[i].head) {
        t->iter_cell = static_cast<u32>(i);
        return t->iter_entry = t->cells[i].head;
      }
    }
  } else {
    for (u64 g = from >> t->group_shift; g < t->n_flags; g++) {
      // Cells of an unflagged group may hold stale or uninitialised heads, so the flag is tested
      // before any of them is read.
      if (!t->flags[g]) continue;
      u64 start = group_first_cell(t, static_cast<u32>(g));
      // With a shift of 3 and from = 21, group 2 starts at cell 16; raising start to 21 keeps
      // cells already visited from being returned again.
      if (start < from) start = from;
      u64 end = (g + 1) << t->group_shift;
      if (end > t->n_cells) end = t->n_cells;
      for (u64 i = start; i < end; i++) {
        if (t->cells[i].head) {
          t->iter_cell = static_cast<u32>(i);
          return t->iter_entry = t->cells[i].head;
        }
      }
    }
  }
  // Parked at n_cells, the iterator keeps returning null on further hash_get_next_cell_v2 calls.
  t->iter_cell = t->n_cells;
  t->iter_entry = nullptr;
  return nullptr;
}

}  // namespace

// The prime search lives with the memory family, whose tables size
// themselves the same way.
u32 qz_hash_find_prime(u32 n) { return mem2_hash_find_prime(n); }

u64 hash_space_calc(u64 n_cells) { return HEADER_BYTES + 16 * n_cells; }

u32 qz_hash_get_fold(const char* text) {
  u32 fold = 0;
  for (const u8* p = reinterpret_cast<const u8*>(text); *p; p++) {
    // Bytes are added as signed values, so 0xE9 contributes -23 modulo 2^32; an unsigned sum would
    // send such keys to other cells. Order and ASCII case do not matter: "ab" and "BA" both fold
    // to 131.
    i32 c = static_cast<i8>(*p);
    if (c >= 'a' && c <= 'z') c -= 32;
    fold += static_cast<u32>(c);
  }
  return fold;
}

// Agrees with qz_hash_get_fold on the same text, but a zero byte does not end the scan; it merely
// adds nothing.
u32 hash_get_fold_ex(const void* data, u32 len) {
  u32 fold = 0;
  const u8* p = static_cast<const u8*>(data);
  for (u32 i = 0; i < len; i++) {
    i32 c = static_cast<i8>(p[i]);
    if (c >= 'a' && c <= 'z') c -= 32;
    fold += static_cast<u32>(c);
  }
  return fold;
}

u32 hash_ctl_key(const void* entry) {
  u16 x, y;
  u32 z;
  const u8* p = static_cast<const u8*>(entry);
  std::memcpy(&x, p, 2);
  std::memcpy(&y, p + 2, 2);
  std::memcpy(&z, p + 4, 4);
  // x = 1, y = 2, z = 5 combine to 0x12000005 before the XOR. The shifts drop high bits of x and
  // y, so different entries can share a key. The XOR of the cell rule is already applied, and
  // hash_cell_no would cancel it.
  return ((static_cast<u32>(y) << 24) | (static_cast<u32>(x) << 28) | z) ^ HASH_CELL_XOR;
}

// Equality is reported as 1, the opposite sense to memcmp.
i32 hash_ctl_compare(const void* entry1, const void* entry2) { return std::memcmp(entry1, entry2, 8) == 0 ? 1 : 0; }

void qz_hash_set_cell_length_check(i32 value) { g_cell_length_check.store(value, std::memory_order_relaxed); }

i32 qz_hash_get_cell_length_check(void) {
  i32 v = g_cell_length_check.load(std::memory_order_relaxed);
  // A stored 0 is reported as -2, so callers do not receive 0.
  return v == 0 ? -2 : v;
}

// The same use_sess value has to be given to hash_table_free_low, since the table does not record
// which allocator it came from.
hash_table* hash_create_low(qzenv* env, u32 n, i32 use_sess, const char* file, i32 line) {
  u32 cells = qz_hash_find_prime(n);
  u64 size = hash_space_calc(cells);
  void* mem;
  if (use_sess == 1) {
    if (size > 0xFFFFFFFFu) return nullptr;
    mem = mem_malloc_ex(env, static_cast<u32>(size), file, line);
  } else {
    mem = os_malloc(size);
  }
  if (!mem) return nullptr;
  return build_in(mem, cells, true);
}

hash_table* qz_hash_create(qzenv* env, u32 n, const char* file, i32 line) {
  return hash_create_low(env, n, 1, file, line);
}

hash_table* hash_create_from_os(u32 n) { return hash_create_low(nullptr, n, 0, __FILE__, __LINE__); }

// The buffer must hold hash_space_calc(qz_hash_find_prime(n)) bytes; its size is not passed in.
hash_table* hash_create_ex(u32 n, void* buffer) { return build_in(buffer, qz_hash_find_prime(n), true); }

hash_table* hash_create_with_space(void* buffer, u32 n_cells) { return build_in(buffer, n_cells, true); }

hash_table* hash_create_with_space_without_reset(void* buffer, u32 n_cells) {
  return build_in(buffer, n_cells, false);
}

hash_table* hash_create_with_space2(void* buffer, u32 n, u64 bytes) {
  if (bytes < HEADER_BYTES) return nullptr;
  // A table for m entries has more than m + 100 cells, so larger m cannot
  // fit; below that bound the search start (a lower bound of the prime)
  // rules most sizes out without a prime search.
  u64 max_cells = (bytes - HEADER_BYTES) / 16;
  u64 m = n;
  // Keeps max_cells - 101 from wrapping below zero in unsigned arithmetic.
  if (max_cells < 101) return nullptr;
  if (m > max_cells - 101 && m > 1) m = max_cells - 101 > 1 ? max_cells - 101 : 1;
  // Counts down to the largest m whose table fits. With bytes = 17680 and a large n, max_cells is
  // 1100 and m starts at 999; the search start stays above 1100 until m = 986, where the first
  // prime search runs.
  for (;; m--) {
    if (prime_search_start(static_cast<u32>(m)) <= max_cells) {
      u32 cells = qz_hash_find_prime(static_cast<u32>(m));
      if (hash_space_calc(cells) <= bytes) return build_in(buffer, cells, true);
    }
    if (m <= 1) return nullptr;
  }
}

hash_table2* qz_hash_create2(qzenv* env, u32 n) {
  u32 cells = qz_hash_find_prime(n);
  u64 size = sizeof(hash_table2) + 48 * static_cast<u64>(cells);
  if (size > 0xFFFFFFFFu) return nullptr;
  auto* t = static_cast<hash_table2*>(mem_malloc_ex(env, static_cast<u32>(size), __FILE__, __LINE__));
  if (!t) return nullptr;
  t->n_cells = cells;
  t->cells = reinterpret_cast<u8*>(t + 1);
  std::memset(t->cells, 0, 48 * static_cast<size_t>(cells));
  return t;
}

void hash_table_free_low(qzenv* env, hash_table* table, i32 use_sess) {
  if (!table) return;
  if (use_sess == 1)
    mem_free(env, table);
  else
    os_free(table);
}

void qz_hash_table_free(qzenv* env, hash_table* table) { hash_table_free_low(env, table, 1); }

void hash_table_free_from_os(hash_table* table) { hash_table_free_low(nullptr, table, 0); }

void qz_hash_table_free2(qzenv* env, hash_table2* table) {
  if (table) mem_free(env, table);
}

void qz_hash_reset(hash_table* table) {
  std::memset(table->cells, 0, static_cast<size_t>(table->n_cells) * sizeof(hash_cell));
}

void qz_hash_reset2(hash_table2* table) { std::memset(table->cells, 0, 48 * static_cast<size_t>(table->n_cells)); }

// A grouped table is emptied through its flags while the cells keep their old heads, so whoever
// flags a group again must clear that group's cells first.
void hash_reset_v2(hash_table* table) {
  if (table->flags)
    hash_reset_arrary_flag(table);
  else
    qz_hash_reset(table);
}

void hash_reset_arrary_flag(hash_table* table) {
  if (table->flags) std::memset(table->flags, 0, table->n_flags);
}

// Counts groups, not cells; an ungrouped table reports 0 for both.
void hash_get_flag_used_cells(hash_table* table, u32* n_groups, u32* n_set) {
  u32 set = 0;
  for (u32 i = 0; i < table->n_flags; i++) set += table->flags[i] ? 1 : 0;
  if (n_groups) *n_groups = table->n_flags;
  if (n_set) *n_set = set;
}

u32 hash_cell_flag_get_first_nth(hash_table* table) { return hash_cell_get_valid_nth_ctl(table, 0); }

u32 hash_cell_get_valid_nth_ctl(hash_table* table, u32 pos) {
  if (!table->flags) return 0xFFFFFFFFu;
  // pos itself is examined, so a walk continues from the last result plus one.
  for (u32 i = pos; i < table->n_flags; i++) {
    if (table->flags[i]) return i;
  }
  return 0xFFFFFFFFu;
}

void* hash_get_first_cell_v2(hash_table* table) { return scan_from(table, 0); }

// Moves to the next occupied cell, not along the chain: the caller follows the links from the
// returned head itself.
void* hash_get_next_cell_v2(hash_table* table) { return scan_from(table, static_cast<u64>(table->iter_cell) + 1); }

u32 hash_group_flag_count(u32 n_cells, u32 g) {
  if (g <= 1) return n_cells + 1;
  u32 k = 31 - static_cast<u32>(__builtin_clz(g));
  // 1117 cells with g = 10 give k = 3 and 139 + 1 = 140 flags, the last covering cells 1112 to
  // 1116. If the cells divide evenly into groups, the last flag covers none.
  return (n_cells >> k) + 1;
}

void hash_table_set_groups(hash_table* table, u32 g, u8* flags) {
  u32 k = g <= 1 ? 0 : 31 - static_cast<u32>(__builtin_clz(g));
  table->group_shift = static_cast<u16>(k);
  table->group_cells = 1u << k;
  table->group_bytes = table->group_cells * static_cast<u32>(sizeof(hash_cell));
  table->n_flags = hash_group_flag_count(table->n_cells, g);
  table->flags = flags;
}
