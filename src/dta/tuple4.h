// Row layer internals: allocation from a memory object under the row
// layer's tag, the string-kind test, and the empty string cell.
#pragma once

#include <cstring>

#include "qz/mem.h"
#include "qz/row.h"
#include "qz/types.h"

namespace tuple4_detail {

inline void* alloc(qzenv* env, rt_memobj* mem, u64 size, i32 line) {
  return mem->alloc(env, mem->ctx, size, "dta/tuple4", line);
}

// Memory goes back only when the object has a free entry and a context.
inline void give_back(qzenv* env, rt_memobj* mem, void* p) {
  if (p != nullptr && mem != nullptr && mem->free != nullptr && mem->ctx != nullptr) mem->free(env, mem->ctx, p);
}

inline bool is_str_kind(u16 code) { return code < 123 && ntype_represent_nstr_flag_arr[code] != 0; }
inline bool is_fixed(u16 code) { return code < 123 && ntype_represent_fixed_flag_arr[code] != 0; }

// String flag of a type: 0 not a string kind, 1 fits the inline buffer, 2 longer.
inline u8 str_flag(const ntype* t) {
  if (!is_str_kind(t->code)) return 0;
  return t->len <= NSTR_INLINE_MAX ? 1 : 2;
}

inline void set_empty_str(dop_data* node) {
  auto* s = reinterpret_cast<nstr*>(node);
  s->state = 0;
  s->len = 0;
  s->n_blank = 0;
  s->data = s->buf;
  s->memobj = nullptr;
}

inline u64 round8(u64 n) { return (n + 7) & ~u64{7}; }

inline u32 node_size(u16 code) {
  const i32 n = ntype_get_dop_length_by_plsql_type(code);
  return n < 0 ? 0u : static_cast<u32>(n);
}

inline bool is_null_state(u32 state) { return DOP_IS_NULL(state); }

constexpr u16 CYT_MANUAL_LEN = 32767;

// Record width of a fixed-width field (CHAR and BINARY their declared length).
inline u32 fixed_width(const ntype& t) {
  switch (t.code) {
    case NTYPE_CHAR: case NTYPE_BINARY: return t.len;
    case 3: case 5: case 13: return 1;
    case 6: return 2;
    case 7: case 10: case 24: case 29: return 4;
    case 8: case 11: case 16: case 25: return 8;
    case 14: return 3;
    case 15: return 5;
    case 20: return 12;
    case 21: return 24;
    case 22: return 7;
    case 23: return 10;
    case 26: return 9;
    case 27: return 11;
    case 28: return 12;
    case 52: return 6;
    default: return 0;
  }
}


}  // namespace tuple4_detail
