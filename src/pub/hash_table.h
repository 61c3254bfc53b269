// Chained hash tables.  The table owns only its cells; callers own the
// entries, link them through a field of their own records and push new
// entries at the head of a cell's chain.  Every table of the system maps a
// key to a cell by one rule: (fold XOR 0x62946a4f) modulo the cell count.
// The exported calls and the table records are declared in
// qz/container.h; this header adds the cell helpers and the grouped form's
// set-up.
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"
#include "qz/container.h"

static_assert(sizeof(hash_table) == 80, "hash_table header is 80 bytes");

// Cell index of a 32-bit key fold.
inline u32 hash_cell_no(u32 fold, u32 n_cells) {
  u32 v = fold ^ HASH_CELL_XOR;
  return n_cells ? v % n_cells : v;
}

inline hash_cell* hash_cell_of(hash_table* t, u32 fold) { return &t->cells[hash_cell_no(fold, t->n_cells)]; }

// Puts a table into the grouped form: groups sized from g (g >= 2: the
// largest power of two not above g; g = 1: one cell a group) over the given
// flag array of hash_group_flag_count(n_cells, g) bytes, which is not
// cleared here.  Used by the constructors that take memory from a memory
// object.
u32 hash_group_flag_count(u32 n_cells, u32 g);
void hash_table_set_groups(hash_table* table, u32 g, u8* flags);
