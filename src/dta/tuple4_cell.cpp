// Single value cells of tuples and fill-infos: typed nodes by type code,
// the flashback pseudo columns with their fixed sizes, the ROWID pseudo
// cell and bare tuple headers.
#include <cstring>

#include "dta/tuple4.h"
#include "qz/dop.h"
#include "qz/mem.h"
#include "qz/nstr.h"
#include "qz/row.h"

using namespace tuple4_detail;

namespace {

// Cell bytes of the flashback pseudo columns, 0xFFFC down to 0xFFF6.
constexpr u16 FBACK_LEN[7] = {20, 20, 16, 16, 16, 16, 80};

// Both bounds belong to the range, so exactly the seven ids covered by FBACK_LEN pass and HI - id
// is a valid index into it.
bool is_fback(u16 id) { return id >= TUPLE4_FLD_FBACK_LO && id <= TUPLE4_FLD_FBACK_HI; }

// Codes refused here make tuple4_fld_data_alloc_low return NULL without allocating, so its NULL
// means either an unsupported type or no memory.
bool has_node(u16 code) { return (code <= 28 && code != 4) || code == NTYPE_BTR_POINTER || code == NTYPE_MVCC; }

}  // namespace

QZ_API dop_data* tuple4_fld_data_alloc_low(qzenv* env, rt_memobj* mem, u16 code) {
  if (!has_node(code)) return nullptr;
  auto* node = static_cast<dop_data*>(alloc(env, mem, node_size(code), __LINE__));
  if (node == nullptr) return nullptr;
  // The memory arrives uninitialised. A string node needs its data pointer aimed at its own inline
  // buffer before anything assigns or clears it, and the listed decimal and interval kinds start
  // as SQL NULL. Nodes of the other codes get no state here, so the caller sets one before reading
  // it.
  if (is_str_kind(code)) {
    set_empty_str(node);
  } else if (code == NTYPE_DEC || code == NTYPE_DEC_INT || code == NTYPE_DEC_INT64 || code == NTYPE_INTERVAL_YM ||
             code == NTYPE_INTERVAL_DT) {
    node->state = DOP_STATE_NULL;
  }
  return node;
}

QZ_API dop_data* tuple4_fld_data_alloc(qzenv* env, rt_memobj* mem, const ntype* type) {
  return tuple4_fld_data_alloc_low(env, mem, type->code);
}

QZ_API const u16* fback_get_pseudo_col_len_arr(void) { return FBACK_LEN; }

QZ_API i32 tuple4_fld_fback_data_alloc(qzenv* env, rt_memobj* mem, u16 id, dop_data** cell) {
  if (!is_fback(id)) return 0;
  // The table runs downward from the highest id: 0xFFFC gives index 0 and 20 bytes, 0xFFF6 gives
  // index 6 and 80 bytes.
  auto* node = static_cast<dop_data*>(alloc(env, mem, FBACK_LEN[TUPLE4_FLD_FBACK_HI - id], __LINE__));
  *cell = node;
  if (node == nullptr) return 0;
  // The lowest id is the one string cell of the range; it starts out as the one-character string
  // N.
  if (id == TUPLE4_FLD_FBACK_LO) {
    set_empty_str(node);
    static const u8 NO[] = {'N'};
    (void)nstr_assign_const_ex_fl(env, mem, reinterpret_cast<nstr*>(node), NO, 1, "dta/tuple4", __LINE__);
  }
  return 1;
}

QZ_API i32 tuple4_fld_fback_data_free(qzenv* env, rt_memobj* mem, u16 id, dop_data* cell) {
  if (!is_fback(id)) return 0;
  // The string is cleared before its node goes back, because nstr_clear still reads the node. A
  // NULL cell is accepted and the result is still 1.
  if (cell != nullptr && id == TUPLE4_FLD_FBACK_LO) nstr_clear(env, mem, reinterpret_cast<nstr*>(cell));
  give_back(env, mem, cell);
  return 1;
}

QZ_API dop_data* tuple4_fld_rowid_data_alloc(qzenv* env, rt_memobj* mem) {
  return static_cast<dop_data*>(alloc(env, mem, node_size(NTYPE_ROWID), __LINE__));
}

QZ_API tuple4* tuple4_heap_alloc(qzenv* env, mem_heap* heap) {
  auto* t = static_cast<tuple4*>(mem_heap_alloc_low(env, heap, sizeof(tuple4), 0, "dta/tuple4", __LINE__));
  // tuple4_cyt_manual_create treats a non-NULL cipher as an existing array, so the pointer must
  // start as NULL. The other header members are left for the caller to fill.
  if (t != nullptr) t->cipher = nullptr;
  return t;
}

QZ_API tuple4* tuple4_memobj_alloc(qzenv* env, rt_memobj* mem) {
  return static_cast<tuple4*>(alloc(env, mem, sizeof(tuple4), __LINE__));
}

QZ_API void tuple4_fld_data_free(qzenv* env, rt_memobj* mem, dop_data* node, const ntype* type) {
  dop_data_free(env, mem, node, type->code);
}

QZ_API void tuple4_fld_rowid_data_free(qzenv* env, rt_memobj* mem, dop_data* node) { give_back(env, mem, node); }
