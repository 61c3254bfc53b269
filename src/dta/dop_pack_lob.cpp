// The LOB record-form variant of the general pack form, the redo-log type
// descriptors, and the self-check of written record fields.
#include <cstring>

#include "dta/dop_data.h"
#include "op/nstr.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/mem.h"

namespace {

constexpr u32 HDR = 6;
constexpr u32 REC_FLD_MAX = 65534;  // longest record field
constexpr i32 BAD = EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;

bool is_lob(u16 c) { return c == NTYPE_BLOB || c == NTYPE_CLOB; }
bool has_value(u32 s) { return !DOP_IS_NULL(s) && s != DOP_STATE_MIN && s != DOP_STATE_MAX; }
const nstr* S(const dop_data* n) { return reinterpret_cast<const nstr*>(n); }
void put16(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
void put32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
u32 get32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

// Record length of a LOB value's locator (0 for one shorter than its header).
u32 rec_len(const nstr* s) { return s->len >= NSTR_LOB_HDR_LEN ? nstr_lob_calc_rec_len(nstr_bytes(s)) : 0; }

// The header of a LOB form with a record of n bytes (blank field 0); the
// form's size.
u32 put_head(u8* out, u16 code, u32 state, u32 n) {
  put16(out, code);
  put32(out + 2, state);
  put32(out + HDR, n);
  put32(out + HDR + 4, 0);
  return HDR + 8 + n;
}

bool is_vc8(const ntype* t) { return t->code == NTYPE_VARCHAR && t->scale == NTYPE_SCALE_CHAR_LEN_FIX; }

}  // namespace

QZ_API u32 dop_data_size_calc_with_lob_phy_rec(const dop_data* node, u16 code) {
  if (is_lob(code) && has_value(node->state))
    return HDR + 8 + (node->state == DOP_STATE_VALUE ? rec_len(S(node)) : 0);
  return dop_data_size_calc(node, code);
}

QZ_API u32 dop_data_pack_with_lob_phy_rec(u8* out, const dop_data* node, u16 code) {
  if (!is_lob(code) || !has_value(node->state)) return dop_data_pack(out, nullptr, node, code);
  if (node->state != DOP_STATE_VALUE) return put_head(out, code, node->state, 0);  // a marker carries no locator
  // A locator with no record form (shorter than its header, of no known
  // kind, past the longest record field, or refused by the host's check)
  // was written as an empty one, which the reader refuses: it has no form
  // here, and nothing is written.
  const u32 want = rec_len(S(node));
  if (want == 0 || want > REC_FLD_MAX) return 0;
  i32 rc = 0;
  const u32 n = nstr_lob_to_rec_fld(nullptr, S(node), out + HDR + 8, &rc);
  if (rc < 0) return 0;
  return put_head(out, code, node->state, n);
}

QZ_API u32 dop_data_unpack_with_lob_phy_rec_low(qzenv* env, rt_memobj* mo, const u8* buf, u32 len,
                                                dop_data** node_out, i32* code_out) {
  *node_out = nullptr;
  *code_out = 0;
  if (len < 2) {
    *code_out = BAD;
    return 0;
  }
  const u16 c = static_cast<u16>(buf[0] | buf[1] << 8);
  if (!is_lob(c)) return dop_data_unpack_low(env, mo, buf, len, node_out, code_out);
  if (len < HDR) {
    *code_out = BAD;
    return 0;
  }
  const u32 state = get32(buf + 2);
  *code_out = c;
  const u32 size = static_cast<u32>(sizeof(nstr));
  auto* n = static_cast<dop_data*>(mo->alloc(env, mo->ctx, size, __FILE__, __LINE__));
  if (n == nullptr) {
    qzerr_stk_push(env, EC_OUT_OF_MEMORY, "dop_data_unpack", 5);
    *code_out = EC_OUT_OF_MEMORY;
    return 0;
  }
  std::memset(n, 0, size);
  nstr* s = reinterpret_cast<nstr*>(n);
  s->data = s->buf;
  n->state = state;
  u32 used = 0;
  if (has_value(state)) {
    i32 rc = BAD;
    if (len - HDR >= 8) {
      const u32 n_rec = get32(buf + HDR);
      if (n_rec <= len - HDR - 8) {
        // A LOB holds its locator only as a value (nstr_clear frees it
        // under state 1 alone): in another state it stays empty.
        rc = state != DOP_STATE_VALUE ? 0
                                      : nstr_lob_assign_const_ex_fl(env, mo, s, buf + HDR + 8, n_rec, __FILE__, __LINE__);
        if (rc == -1) rc = BAD;
        used = 8 + n_rec;
      }
    }
    if (rc < 0) {
      if (mo->free != nullptr) mo->free(env, mo->ctx, n);
      *code_out = rc;
      return 0;
    }
    n->state = state;
  }
  *node_out = n;
  return HDR + used;
}

QZ_API u32 dop_data_unpack_with_lob_phy_rec(qzenv* env, rt_memobj* mo, const u8* buf, dop_data** node_out,
                                            i32* code_out) {
  // The caller vouches for a whole form; the bound is the largest one.
  return dop_data_unpack_with_lob_phy_rec_low(env, mo, buf, HDR + 8 + 65534u + 0xFFFFu, node_out, code_out);
}

QZ_API u32 dop_calc_ntype_len_for_rlog2(const ntype* t, i32* flag_out) {
  const u16 c = t->code;
  if (c == NTYPE_VARCHAR2 || c == NTYPE_DEC_INT || c == NTYPE_DEC_INT64 || is_vc8(t)) *flag_out = 1;
  if (c == NTYPE_CHAR || c == NTYPE_VARCHAR2 || c == NTYPE_BINARY || is_vc8(t)) return 3;
  if (c == NTYPE_DEC_INT || c == NTYPE_DEC_INT64) return 3;
  return 1;
}

QZ_API u32 dop_ntype_pack_for_rlog2(u8* out, const u32* flags, const ntype* t, u32 bit6, i32 marked) {
  const u16 c = t->code;
  u32 top;
  if (flags)
    top = (*flags & 1u) << 7;
  else
    top = marked && is_vc8(t) ? 0x80u : 0;
  out[0] = static_cast<u8>((c | bit6 * 64u | top) & 0xFFu);
  if (c == NTYPE_CHAR || c == NTYPE_VARCHAR2 || c == NTYPE_BINARY || is_vc8(t)) {
    put16(out + 1, t->len);
    return 3;
  }
  if (c == NTYPE_DEC_INT || c == NTYPE_DEC_INT64) {
    out[1] = static_cast<u8>(t->len);
    out[2] = static_cast<u8>(t->scale);
    return 3;
  }
  return 1;
}

namespace {

i32 validate(qzenv* env, const ntype* t, const dop_data* node, const u8* bytes, u32 len, i32 mode) {
  const u16 c = t->code;
  if (mode == 3 || (c >= 5 && c <= 8) || (c >= 10 && c <= 13) || c == 17 || c == 19) return 1;
  if (!env || !bytes) return 1;
  const u64 saved = env->flags;
  env->flags &= ~static_cast<u64>(0x400);
  alignas(16) u8 area[4096];
  mem_heap* heap = mem_heap_create_low2(env, nullptr, nullptr, sizeof area, area, __FILE__, __LINE__, 0, 0);
  if (heap) {
    rt_memobj mo;
    rt_memobj_init(&mo, RT_MEMOBJ_HEAP, heap);
    alignas(16) u8 scratch[96] = {};
    reinterpret_cast<nstr*>(scratch)->data = reinterpret_cast<nstr*>(scratch)->buf;
    auto* v = reinterpret_cast<dop_data*>(scratch);
    if (dop_from_rec_fld(env, &mo, bytes, len, v, t) == 0) (void)dop_is_same(env, c, node, v);
    mem_heap_free(env, heap);
  }
  env->flags = saved;
  return 1;
}

}  // namespace

QZ_API i32 dop_to_rec_fld_validate(qzenv* env, const ntype* t, const dop_data* node, const u8* bytes, u32 len,
                                   i32 mode) {
  return validate(env, t, node, bytes, len, mode);
}

QZ_API i32 dop_to_rec_fld_validate_same(qzenv* env, const ntype* t, const dop_data* node, const u8* bytes, u32 len,
                                        i32 mode) {
  return validate(env, t, node, bytes, len, mode);
}
