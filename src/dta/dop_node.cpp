// Typed value nodes: creation, copy, assignment, clearing and release by
// type code, and the byte lengths a value takes in a record.
//
// Invariant: a node is handled with the code it was created for; string
// kinds (ntype_represent_nstr_flag_arr) are nstr values, every other kind
// a state word and a fixed value that moves as plain bytes.
#include <cstring>

#include "dta/dop_data.h"
#include "op/nstr.h"
#include "qz/mem.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/nstr.h"

namespace {

// Splits every operation by kind: a string goes through the nstr calls, so each node owns its own
// bytes, while a fixed kind is moved with plain memory copies. dop_null_data_create and
// dop_data_copy allocate a node from the caller's memory object, and dop_data_free gives it back
// to the same one. The duplicate and assign functions fill a node that already exists, so a string
// target must have been initialised before. The length functions at the end only read.
constexpr u32 MVCC_NODE = 32;
constexpr u32 CELL = 8;
constexpr u32 CLASS_NODE = 88;  // state, header word, nstr
// The largest count left by the mask, 0x1FFFFFFF, times 8 is 0xFFFFFFF8, so the byte size of a
// cell array still fits in a u32.
constexpr u32 CELL_COUNT_MASK = 0x1FFFFFFFu;

bool is_nstr(u16 code) { return code < 123 && ntype_represent_nstr_flag_arr[code] != 0; }

nstr* as_nstr(dop_data* n) { return reinterpret_cast<nstr*>(n); }
const nstr* as_nstr(const dop_data* n) { return reinterpret_cast<const nstr*>(n); }

// Bytes a node of the code occupies (room for the state word at least).
u32 alloc_size(u16 code) {
  // The MVCC and CLASS nodes are not in the size table. Codes 4 and 29 have size 0 there and are
  // raised to 8, so the state word can be written for them too.
  if (code == NTYPE_MVCC) return MVCC_NODE;
  if (code == NTYPE_CLASS) return CLASS_NODE;
  const u32 n = code < 30 ? dop_node_size_array[code] : 0;
  return n < CELL ? CELL : n;
}

// Whole-node bytes of the fixed kinds (0 for codes copied otherwise).
u32 flat_size(u16 code) {
  // These are sizes with the state word and any padding included, so one copy takes state and
  // value together. Code 29 gives 8 although its table entry is 0, which matches what alloc_size
  // reserves.
  switch (code) {
    case 3: case 5: case 6: case 7: case 10: case 13: case 29: return 8;
    case 8: case 11: case 20: return 16;
    case 9: case 24: case 25: return 36;
    case 14: case 15: case 16: case 22: case 23: case 26: case 27: return 20;
    case 21: return 28;
    case 28: return 24;
    case NTYPE_MVCC: return MVCC_NODE;
    default: return 0;
  }
}

void init_nstr(nstr* s) {
  std::memset(s, 0, sizeof *s);
  // An empty string points at its own buffer. A plain byte copy of an nstr would leave data
  // pointing into the source, which is why strings are assigned and not copied as memory.
  s->data = s->buf;
}

bool carries_no_value(u32 state) {
  return DOP_IS_NULL(state) || state == DOP_STATE_SPECIAL || state == DOP_STATE_MIN || state == DOP_STATE_MAX;
}

}  // namespace

QZ_API u32 dop_calc_node_size(const ntype* type) { return type->code < 30 ? dop_node_size_array[type->code] : 0; }

QZ_API u32 dop_estimate_row_max_size(const ntype* types, u32 n) {
  u32 sum = 0;
  for (u32 i = 0; i < n; ++i) {
    sum += dop_calc_node_size(&types[i]);
    // The node size does not cover the text of a string, so the declared length is added: a code 7
    // and a code 2 of length 100 give 8 + 80 + 100 = 188.
    if (is_nstr(types[i].code)) sum += types[i].len;
  }
  return sum;
}

QZ_API dop_data* dop_null_data_create(qzenv* env, rt_memobj* mo, u16 code) {
  const u32 size = alloc_size(code);
  dop_data* node = static_cast<dop_data*>(mo->alloc(env, mo->ctx, size, __FILE__, __LINE__));
  if (node == nullptr) return nullptr;
  std::memset(node, 0, size);
  if (is_nstr(code)) init_nstr(as_nstr(node));
  // Comes last because init_nstr zeroes the whole string, state included.
  node->state = DOP_STATE_NULL;
  return node;
}

QZ_API dop_data* dop_data_copy(qzenv* env, rt_memobj* mo, u16 code, const dop_data* src) {
  const u32 size = alloc_size(code);
  dop_data* node = static_cast<dop_data*>(mo->alloc(env, mo->ctx, size, __FILE__, __LINE__));
  if (node == nullptr) return nullptr;
  if (is_nstr(code)) {
    init_nstr(as_nstr(node));
    if (nstr_assign_fl(env, mo, as_nstr(node), as_nstr(src), __FILE__, __LINE__) != 0) {
      // The node goes back with the failed copy.
      dop_data_free(env, mo, node, code);
      return nullptr;
    }
    return node;
  }
  // Reads as many bytes from src as were allocated, so src must be a full node of this code, at
  // least 8 bytes even for a code without a value.
  std::memcpy(node, src, size);
  return node;
}

QZ_API i32 dop_data_duplicate_low(qzenv* env, rt_memobj* mo, dop_data* dst, const dop_data* src, u16 code,
                                  u32 ncells) {
  if (is_nstr(code)) {
    const i32 rc = nstr_assign_fl(env, mo, as_nstr(dst), as_nstr(src), __FILE__, __LINE__);
    if (rc < 0) qzerr_stk_push(env, rc, "dop_data_duplicate_low", 5);
    return rc;
  }
  u32 n = flat_size(code);
  // What is left are the kinds stored as 8-byte cells: one for ARR and CLASS, ncells for RECORD
  // and SARR, so 3 cells are 24 bytes. Other codes leave dst alone and succeed.
  if (n == 0) {
    if (code == NTYPE_ARR || code == NTYPE_CLASS)
      n = CELL;
    else if (code == NTYPE_RECORD || code == NTYPE_SARR)
      n = (ncells & CELL_COUNT_MASK) * CELL;
    else
      return 0;
    // Only the cell kinds accept a missing source, which clears the cells; for strings and fixed
    // kinds src must be given.
    if (src == nullptr) {
      std::memset(dst, 0, n);
      return 0;
    }
  }
  // memmove allows the two areas to overlap.
  if (src != dst) std::memmove(dst, src, n);
  return 0;
}

QZ_API i32 dop_data_duplicate(qzenv* env, rt_memobj* mo, dop_data* dst, const dop_data* src, u16 code) {
  return dop_data_duplicate_low(env, mo, dst, src, code, 0xFFFFFFFFu);
}

// ncells matters only for RECORD and SARR; its top three bits are masked off.
QZ_API i32 dop_data_duplicate_ex(qzenv* env, rt_memobj* mo, dop_data* dst, const dop_data* src, u16 code,
                                 u32 ncells) {
  return dop_data_duplicate_low(env, mo, dst, src, code, ncells);
}

QZ_API i32 dop_assign(qzenv* env, rt_memobj* mo, const dop_data* src, dop_data* dst, const ntype* type) {
  const u16 code = type->code;
  if (is_nstr(code)) {
    const i32 rc = nstr_assign_fl(env, mo, as_nstr(dst), as_nstr(src), __FILE__, __LINE__);
    if (rc < 0) qzerr_stk_push(env, rc, "dop_assign", 5);
    return rc;
  }
  if (src == dst) return 0;
  dst->state = src->state;
  // The old value bytes stay in dst. The state just copied is what tells readers not to use them.
  if (carries_no_value(src->state)) return 0;
  switch (code) {
    case NTYPE_INT:
    case NTYPE_REAL:
      std::memcpy(reinterpret_cast<u8*>(dst) + 4, reinterpret_cast<const u8*>(src) + 4, 4);
      return 0;
    case NTYPE_BIGINT:
      std::memcpy(reinterpret_cast<u8*>(dst) + 8, reinterpret_cast<const u8*>(src) + 8, 8);
      return 0;
    case NTYPE_DEC: case NTYPE_DEC_INT: case NTYPE_DEC_INT64:
      std::memcpy(reinterpret_cast<u8*>(dst) + 4, reinterpret_cast<const u8*>(src) + 4, sizeof(xdec));
      return 0;
    case NTYPE_DATE: case NTYPE_TIME: case NTYPE_DATETIME: case NTYPE_DATETIME2:
      // Copies the 13 value bytes; the 3 bytes that pad the 20-byte node are left as they were.
      std::memcpy(reinterpret_cast<u8*>(dst) + 4, reinterpret_cast<const u8*>(src) + 4, DOP_DATETIME_LEN);
      return 0;
    default: {
      const i32 n = ntype_get_dop_length_by_plsql_type(code);
      // This copy starts at the state word, unlike the cases above; a length of 0 or less leaves
      // just the state assigned.
      if (n > 0) std::memcpy(dst, src, static_cast<u32>(n));
      return 0;
    }
  }
}

QZ_API void dop_data_clear(qzenv* env, rt_memobj* mo, dop_data* node, const ntype* type) {
  // A node in the special state keeps it here, while dop_data_clear_ex turns a fixed node in that
  // state into NULL.
  if (DOP_IS_NULL(node->state) || node->state == DOP_STATE_SPECIAL) return;
  const u16 code = type->code;
  if (is_nstr(code)) {
    nstr_clear(env, mo, as_nstr(node));
    return;
  }
  if (code == 4 || code >= NTYPE_NULL) return;
  node->state = DOP_STATE_NULL;
}

QZ_API void dop_data_clear_ex(qzenv* env, rt_memobj* mo, dop_data* node, u16 code) {
  if (is_nstr(code)) {
    nstr_clear(env, mo, as_nstr(node));
    return;
  }
  if (code == NTYPE_CLASS) {
    node->state = DOP_STATE_NULL;
    // The string inside a CLASS node starts at offset 8, after the state and the header word, and
    // is cleared separately.
    nstr_clear(env, mo, reinterpret_cast<nstr*>(reinterpret_cast<u8*>(node) + 8));
    return;
  }
  const bool fixed = code == 3 || (code >= 5 && code <= 11) || (code >= 13 && code <= 16) ||
                     (code >= 20 && code <= 28);
  if (fixed) node->state = DOP_STATE_NULL;
}

QZ_API void dop_data_free(qzenv* env, rt_memobj* mo, dop_data* node, u16 code) {
  if (node == nullptr) return;
  // The string's own bytes go first, since the pointer to them lies inside the node. With no free
  // function the node stays with its memory object.
  if (is_nstr(code)) nstr_clear(env, mo, as_nstr(node));
  if (mo != nullptr && mo->ctx != nullptr && mo->free != nullptr) mo->free(env, mo->ctx, node);
}

QZ_API i32 dop_data_get_len(const dop_data* node, const ntype* type) {
  if (DOP_IS_NULL(node->state)) return -1;
  const nstr* s = as_nstr(node);
  switch (type->code) {
    case 0: case 17: return type->len;
    case 1: case 2: {
      // Added in 64 bits so the sum cannot wrap. With 3 bytes and 5 blanks the result is 8 for a
      // declared length of 10, and 6 for a declared length of 6.
      const u64 n = static_cast<u64>(s->len) + s->n_blank;
      return static_cast<i32>(n < type->len ? n : type->len);
    }
    // Codes 24 and 25 report a fixed 4 and 8, whatever the length of the decimal in the node; code
    // 9 reports the stored length.
    case 24: return 4;
    case 25: return 8;
    case 9: return dop_xdec(reinterpret_cast<const dop_dec*>(node))->len;
    case 12: case 18: case 19: return static_cast<i32>(s->len);
    case NTYPE_MVCC: return 14;
    default: return static_cast<i32>(dop_fixed_width(type->code));
  }
}

QZ_API u32 dop_data_get_blob_len(const dop_data* node, const ntype* type) {
  const u16 c = type->code;
  // NULL and an empty value both give 0, so a caller who must tell them apart has to look at the
  // state.
  if ((c == NTYPE_BLOB || c == NTYPE_VARBINARY || c == NTYPE_CLOB) && !DOP_IS_NULL(node->state))
    return as_nstr(node)->len;
  return 0;
}

QZ_API i32 dop_data_without_alen(u16 code, const dop_data* node) {
  const nstr* s = as_nstr(node);
  // A string made only of counted blanks has len 0 but is not empty, so both counts are tested.
  // The state is not looked at.
  if (code <= NTYPE_VARCHAR) return s->len == 0 && s->n_blank == 0;
  if (code == NTYPE_BINARY || code == NTYPE_VARBINARY) return s->len == 0;
  return 0;
}

QZ_API i32 dop_lob_is_in_row(const dop_data* node) {
  const nstr* s = as_nstr(node);
  if (DOP_IS_NULL(s->state)) return 1;
  // Guards the read of the first byte below, which is 1 for a LOB held in the row.
  if (s->len == 0) return 0;
  return nstr_bytes(s)[0] == 1;
}

QZ_API i32 dop_is_supstore(u16 code) { return code == 419 || code == 420; }
QZ_API i32 dop_lea_need_rt_cls(u16 code) { return code >= 441 && code <= 444; }
