// Chained hash tables.  The table owns only its cells; callers own the
// entries, link them through a field of their own records and push new
// entries at the head of a cell's chain.  Every table of the system maps a
// key to a cell by one rule: (fold XOR 0x62946a4f) modulo the cell count.
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"

#define HASH_CELL_XOR 0x62946a4fu

// One cell: the head of the caller's chain and a word that belongs to the
// caller.
struct hash_cell {
  void* head;
  u64 data;
};

struct hash_table {
  u32 n_cells;          // normally a prime from qz_hash_find_prime
  hash_cell* cells;     // single-allocation forms: right after the header
  u32 n_entries;        // maintained by callers that want it
  u64 reserved;         // the caller's
  u32 iter_cell;        // cell the grouped iterator stands on
  void* iter_entry;     // chain head the iterator returned last
  u8* flags;            // one presence byte per cell group, or null
  u32 n_flags;          // bytes in the flag array
  u32 group_cells;      // cells per group (2^shift); 0: no groups
  u16 group_shift;
  u32 group_bytes;      // group_cells x 16
  u64 pad;              // keeps the header at 80 bytes
};
static_assert(sizeof(hash_table) == 80, "hash_table header is 80 bytes");

// The table of 48-byte cells made by qz_hash_create2.
struct hash_table2 {
  u32 n_cells;
  u8* cells;
};

// Cell index of a 32-bit key fold.
inline u32 hash_cell_no(u32 fold, u32 n_cells) {
  u32 v = fold ^ HASH_CELL_XOR;
  return n_cells ? v % n_cells : v;
}

inline hash_cell* hash_cell_of(hash_table* t, u32 fold) { return &t->cells[hash_cell_no(fold, t->n_cells)]; }

QZ_API u32 qz_hash_find_prime(u32 n);
QZ_API u64 hash_space_calc(u64 n_cells);

// Key folds.
QZ_API u32 qz_hash_get_fold(const char* text);
QZ_API u32 hash_get_fold_ex(const void* data, u32 len);
QZ_API u32 hash_ctl_key(const void* entry);
QZ_API i32 hash_ctl_compare(const void* entry1, const void* entry2);

QZ_API void qz_hash_set_cell_length_check(i32 value);
QZ_API i32 qz_hash_get_cell_length_check(void);

// Constructors over the OS allocator, the session context and caller buffers.
QZ_API hash_table* hash_create_low(qzenv* env, u32 n, i32 use_sess, const char* file, i32 line);
QZ_API hash_table* qz_hash_create(qzenv* env, u32 n, const char* file, i32 line);
QZ_API hash_table* hash_create_from_os(u32 n);
QZ_API hash_table* hash_create_ex(u32 n, void* buffer);
QZ_API hash_table* hash_create_with_space(void* buffer, u32 n_cells);
QZ_API hash_table* hash_create_with_space_without_reset(void* buffer, u32 n_cells);
QZ_API hash_table* hash_create_with_space2(void* buffer, u32 n, u64 bytes);
QZ_API hash_table2* qz_hash_create2(qzenv* env, u32 n);

// Constructors over a heap (header and cells as two allocations; cells
// cleared unless the heap clears its blocks itself) and over a memory
// object (one block; cleared unless the object is a zero-filling heap).
// A table of 0 cells is never made: such requests give null.
struct mem_heap;
struct rt_memobj;
QZ_API hash_table* hash_create_in_heap(qzenv* env, mem_heap* heap, u32 n);
QZ_API hash_table* hash_create_in_heap_without_prime(qzenv* env, mem_heap* heap, u32 n_cells);
QZ_API hash_table* hash_create_in_memobj(qzenv* env, rt_memobj* obj, u32 n);
QZ_API hash_table* hash_create_in_memobj_ex(qzenv* env, rt_memobj* obj, u32 n, i32 use_prime);
QZ_API hash_table* hash_create_in_memobj_after_dhash(qzenv* env, rt_memobj* obj, u32 n_cells);
// Grouped form: the cells are not cleared; a group's cells are cleared by
// the caller before its presence flag is first set.  g = 0: ungrouped.
QZ_API hash_table* hash_create_in_memobj_v2(qzenv* env, rt_memobj* obj, u32 n, u32 g);
QZ_API hash_table* hash_create_in_memobj_v2_without_prime(qzenv* env, rt_memobj* obj, u32 n_cells, u32 g);

// Tables of 8-byte and 4-byte cells (not cleared) and the conflict flags.
struct hash_table5 {
  u32 n_cells;
  u32 zero;
  void* cells;
};
QZ_API hash_table5* hash_create_in_memobj_with_hash5(qzenv* env, rt_memobj* obj, u32 n_cells);
QZ_API hash_table5* hash_create_in_memobj_with_hash6(qzenv* env, rt_memobj* obj, u32 n_cells);
// n + 1 bytes, all 0xFF.
QZ_API u8* hash_cell_conflict_flag_create(qzenv* env, rt_memobj* obj, u32 n);

// n bytes from the source named by the low byte: 1 the OS allocator, 2 the
// session context, 3 obj taken as a heap, 5 obj taken as a memory object.
QZ_API void* hash_malloc_ex(qzenv* env, u32 source, void* obj, u64 n, const char* file, i32 line);

// Releases; the entries are the caller's and are never touched.
QZ_API void hash_table_free_low(qzenv* env, hash_table* table, i32 use_sess);
QZ_API void qz_hash_table_free(qzenv* env, hash_table* table);
QZ_API void hash_table_free_from_os(hash_table* table);
QZ_API void qz_hash_table_free2(qzenv* env, hash_table2* table);
// Through the object's free operation, when the object has one.
QZ_API void hash_table_free_by_memobj(qzenv* env, hash_table* table, rt_memobj* obj);
QZ_API void hash_free5(qzenv* env, rt_memobj* obj, hash_table5* table);
QZ_API void hash_free6(qzenv* env, rt_memobj* obj, hash_table5* table);

// Resets and the grouped form.
QZ_API void qz_hash_reset(hash_table* table);
QZ_API void qz_hash_reset2(hash_table2* table);
QZ_API void hash_reset_v2(hash_table* table);
QZ_API void hash_reset_arrary_flag(hash_table* table);
QZ_API void hash_get_flag_used_cells(hash_table* table, u32* n_groups, u32* n_set);
QZ_API u32 hash_cell_flag_get_first_nth(hash_table* table);
QZ_API u32 hash_cell_get_valid_nth_ctl(hash_table* table, u32 pos);
QZ_API void* hash_get_first_cell_v2(hash_table* table);
QZ_API void* hash_get_next_cell_v2(hash_table* table);

// Puts a table into the grouped form: groups sized from g (g >= 2: the
// largest power of two not above g; g = 1: one cell a group) over the given
// flag array of hash_group_flag_count(n_cells, g) bytes, which is not
// cleared here.  Used by the constructors that take memory from a memory
// object.
u32 hash_group_flag_count(u32 n_cells, u32 g);
void hash_table_set_groups(hash_table* table, u32 g, u8* flags);
