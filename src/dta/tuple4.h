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

}  // namespace tuple4_detail
