// Cardinality statistics: while a statement gathers statistics, each key
// column a sort splits feeds the 256 HyperLogLog registers of the worker.
#include "qz/elog.h"
#include "qz/err.h"
#include "qz/sort.h"
#include "qz/types.h"

namespace {

constexpr u32 SEED = 5381;
constexpr u32 REGISTERS = 256;

bool string_kind(u16 t) { return t <= 2 || t == 12 || t == 17 || t == 18 || t == 19; }
bool fixed_kind(u16 t) { return t == 3 || (t >= 5 && t <= 11) || (t >= 13 && t <= 16) || (t >= 20 && t <= 28); }

// The low 8 bits of the hash pick the register, so the rank comes from the other 56: trailing
// zeros plus one. For h = 0x1400, w is 0x14 and the rank 3. A zero w is answered apart because
// __builtin_ctzll is undefined for 0; 57 is one above the highest rank otherwise possible.
inline u32 rank_of(u64 h) {
  const u64 w = h >> 8;
  return w == 0 ? 57u : 1u + static_cast<u32>(__builtin_ctzll(w));
}

}  // namespace

QZ_API i32 bdta3_calc_stat_hll_register_low(void* /*unused*/, void* /*unused2*/, u8* registers, const bdta3_col* col,
                                            u16 type, u32 n) {
  const bool str = string_kind(type);
  // A type in neither set, such as 4, leaves the registers untouched and still counts as success.
  if (!str && !fixed_kind(type)) return 0;
  const bdta3_coldata* d = col->data;
  if (d == nullptr || d->cls == nullptr || d->values == nullptr) return 0;
  const u8* values = static_cast<const u8*>(d->values);
  const u32 elem = d->cls->elem_size;
  for (u32 i = 0; i < n; ++i) {
    if (d->null_flags[i] == 0) continue;
    const u8* cell = values + static_cast<size_t>(i) * elem;
    u64 h;
    // The cell holds only a pointer to the bytes, so those are hashed; n_blank stays out of the
    // hash.
    if (str) {
      const auto* s = reinterpret_cast<const bdta3_str_cell*>(cell);
      h = utl_murmurhash64a(s->data, static_cast<i32>(s->len), SEED);
    } else {
      h = utl_murmurhash64a(cell, static_cast<i32>(elem), SEED);
    }
    const u32 idx = static_cast<u32>(h & (REGISTERS - 1));
    const u32 rank = rank_of(h);
    // Keeping the maximum makes duplicates and batch order irrelevant.
    if (registers[idx] < rank) registers[idx] = static_cast<u8>(rank);
  }
  return 0;
}

QZ_API i32 bdta3_calc_stat_hll_register_if_necessary(bdta3_sess_para* para, bdta3_col* col, bdta3* batch, u16 type) {
  if (para == nullptr || para->node == nullptr || para->node->kind != BDTA3_NODE_STAT) return 0;
  bdta3_stat_collector* st = para->node->stat;
  if (st == nullptr || st->state != BDTA3_STAT_GATHERING || st->registers == nullptr) return 0;
  // Each worker slot has its own 256 bytes: slot 2 starts at byte 512.
  u8* regs = st->registers + static_cast<size_t>(para->worker_slot) * REGISTERS;
  const i32 rc = bdta3_calc_stat_hll_register_low(nullptr, nullptr, regs, col, type, batch->n_rows);
  if (rc < 0) {
    qzerr_stk_push(para->env, rc, "bdta3_calc_stat_hll_register_if_necessary", 5);
    return rc;
  }
  // Counts all rows of the batch, NULLs and unhashed types included.
  if (st->row_counts != nullptr) st->row_counts[para->worker_slot] += batch->n_rows;
  st->updated = 1;
  return 0;
}
