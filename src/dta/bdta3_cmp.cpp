// Comparison of batch cells without typed values: string and binary cells
// three-way, the choice of the string comparator for a pair of column
// types, equality of string cells, binary cells of the fully encrypting
// plug-in cipher, and the equality of two rows of two batches.
//
// A string cell's trailing blanks are a count; the equality tests never
// look at them, the three-way comparators only as their rules say.
#include <cstring>

#include "dta/bdta3.h"
#include "op/nstr.h"
#include "os/qzenv.h"
#include "qz/crypto.h"
#include "qz/dta_cmp.h"
#include "qz/mbs.h"
#include "qz/time.h"
#include "qz/xdec.h"

namespace {

inline i32 sign(i32 c) { return c > 0 ? 1 : (c < 0 ? -1 : 0); }

inline const bdta3_str_cell* cell(const void* p) { return static_cast<const bdta3_str_cell*>(p); }

constexpr u32 SHORT_CMP = 32;

// memcmp's sign for n bytes: eight at a time as big-endian words (their
// order is the byte order), then one at a time.
inline i32 short_bytes_cmp(const u8* a, const u8* b, u32 n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    u64 x;
    u64 y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  for (; n > 0; ++a, ++b, --n)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

i32 str_prefix(qzenv* env, const bdta3_str_cell* a, const bdta3_str_cell* b, u32 flags) {
  const u32 n = a->len < b->len ? a->len : b->len;
  if (n == 0) return 0;
  // The byte flag makes the multi-byte compare a byte compare; short
  // values are compared here without a call.
  if ((flags & QZ_MBS_CMP_BINARY) != 0) return n <= SHORT_CMP ? short_bytes_cmp(a->data, b->data, n)
                                                               : sign(std::memcmp(a->data, b->data, n));
  return sign(qz_mbsncmp_with_flag_f(env, reinterpret_cast<const char*>(a->data),
                                     reinterpret_cast<const char*>(b->data), n, flags));
}

// Unequal stored lengths with a common prefix: without blanks after the
// shorter value the shorter comes first whatever the blank rules say.
inline i32 phase2(qzenv* env, const bdta3_str_cell* x, const bdta3_str_cell* y) {
  const bool x_short = x->len < y->len;
  if ((x_short ? x->n_blank : y->n_blank) == 0) return x_short ? -1 : 1;
  return dta_str_cmp_phase2(env, x->data, x->len, x->n_blank, y->data, y->len, y->n_blank);
}

// Length of a binary value without its trailing zero bytes.
u32 strip_zeros(const u8* p, u32 len) {
  while (len > 0 && p[len - 1] == 0) --len;
  return len;
}

// The binary rule after the empty tests; `cmp_len` bounds the byte compare.
i32 bin_rest(qzenv* env, const u8* a, u32 a_len, const u8* b, u32 b_len, bool short_cmp) {
  if (dta_var_get_compatible_mode(env) == 3) {
    a_len = strip_zeros(a, a_len);
    b_len = strip_zeros(b, b_len);
    if (a_len == 0) return b_len == 0 ? 0 : -1;
    if (b_len == 0) return 1;
  }
  u32 n = a_len < b_len ? a_len : b_len;
  if (short_cmp) n &= 0xFFFFu;
  if (n != 0) {
    const i32 c = std::memcmp(a, b, n);
    if (c != 0) return sign(c);
  }
  if (a_len == b_len) return 0;
  return a_len < b_len ? -1 : 1;
}

// The LOB rows of bdat3_row_is_equ go to the host's LOB comparison (the
// row layer's seam); without a host or a session they are not equal.
bool lob_cells_equal(qzenv* env, const bdta3_str_cell* a, const bdta3_str_cell* b, i32 kind) {
  auto fn = reinterpret_cast<dta_lob_cmp_fn>(global_dta_hook.slot[DTA_HOOK_LOB_CMP]);
  if (fn == nullptr || env == nullptr || env->session == nullptr) return false;
  nstr x{};
  nstr y{};
  x.state = y.state = DOP_STATE_VALUE;
  x.len = a->len;
  x.n_blank = a->n_blank;
  x.data = a->data;
  y.len = b->len;
  y.n_blank = b->n_blank;
  y.data = b->data;
  i32 out = 1;
  if (fn(env, env->session, &x, &y, kind, &out) < 0) return false;
  return out == 0;
}

}  // namespace

QZ_API i32 bdta3_colstr_cmp(qzenv* env, const void* a, const void* b, u32 flags) {
  const bdta3_str_cell* x = cell(a);
  const bdta3_str_cell* y = cell(b);
  const i32 c = str_prefix(env, x, y, flags);
  if (c != 0) return c;
  if (x->len == y->len) return 0;
  return phase2(env, x, y);
}

QZ_API i32 bdta3_colstr_cmp_with_blank(qzenv* env, const void* a, const void* b, u32 flags) {
  const bdta3_str_cell* x = cell(a);
  const bdta3_str_cell* y = cell(b);
  const i32 c = str_prefix(env, x, y, flags);
  if (c != 0) return c;
  if (x->len == y->len) return x->n_blank == y->n_blank ? 0 : (x->n_blank < y->n_blank ? -1 : 1);
  return phase2(env, x, y);
}

// Lengths taken as 16 bits after the empty tests.
QZ_API i32 bdta3_colbin_cmp(qzenv* env, const void* a, const void* b, u32) {
  const bdta3_str_cell* x = cell(a);
  const bdta3_str_cell* y = cell(b);
  if (x->len == 0) return y->len == 0 ? 0 : -1;
  if (y->len == 0) return 1;
  return bin_rest(env, x->data, x->len & 0xFFFFu, y->data, y->len & 0xFFFFu, false);
}

QZ_API i32 bdta3_col_bin_cmp(qzenv* env, const void* a, const void* b) {
  const bdta3_str_cell* x = cell(a);
  const bdta3_str_cell* y = cell(b);
  if (x->len == 0) return y->len == 0 ? 0 : -1;
  if (y->len == 0) return 1;
  return bin_rest(env, x->data, x->len, y->data, y->len, true);
}

QZ_API i32 bdta3_col_bin_cmp_fe(qzenv*, const void* a, const void* b) {
  const bdta3_str_cell* x = cell(a);
  const bdta3_str_cell* y = cell(b);
  if (x->len == 0) return y->len == 0 ? 0 : -1;
  if (y->len == 0) return 1;
  const cyt_cipher* c = cyt_find_cipher_by_id(DTA_FE_CIPHER_ID);
  if (c == nullptr || c->plugin == nullptr || c->plugin->ops.cipher_decrypt == nullptr) return 2;
  // The plug-in's comparison rides on its decrypt entry: (id, no handle,
  // a, a's length, b, b's length).
  return sign(c->plugin->ops.cipher_decrypt(DTA_FE_CIPHER_ID, nullptr, x->data, x->len, y->data, y->len));
}

QZ_API bdta3_cmp_fn bdta3_get_cmp_str_fun(qzenv* env, u16 type_a, u16 type_b) {
  const bool varchar = type_a == NTYPE_VARCHAR || type_b == NTYPE_VARCHAR;
  if (global_dta_var.blank_significant == 1) {
    if (varchar) return bdta3_colstr_cmp_with_blank;
  } else if (dta_var_get_space_compare_mode(env) == 1 && varchar) {
    return bdta3_colstr_cmp_with_blank;
  }
  if (type_a == NTYPE_BINARY || type_a == NTYPE_VARBINARY) return bdta3_colbin_cmp;
  return bdta3_colstr_cmp;
}

QZ_API i32 bdta3_colstr_is_equ_cs(qzenv*, const void* a, const void* b) {
  const bdta3_str_cell* x = cell(a);
  const bdta3_str_cell* y = cell(b);
  return x->len == y->len && (x->len == 0 || std::memcmp(x->data, y->data, x->len) == 0) ? 1 : 0;
}

QZ_API i32 bdta3_colstr_is_equ(qzenv* env, const void* a, const void* b, u32 flags) {
  const bdta3_str_cell* x = cell(a);
  const bdta3_str_cell* y = cell(b);
  if (x->len != y->len) return 0;
  return str_prefix(env, x, y, flags) == 0 ? 1 : 0;
}

QZ_API i32 bdat3_row_is_equ(qzenv* env, bdta3* batch_a, u32 row_a, bdta3* batch_b, u32 row_b, const u16* flags) {
  for (u16 i = 0; i < batch_a->n_cols; ++i) {
    const bdta3_col* ca = &batch_a->cols[i];
    const bdta3_col* cb = &batch_b->cols[i];
    const u32 ra = bdta3_src_row(ca, row_a);
    const u32 rb = bdta3_src_row(cb, row_b);
    if (ca->data->null_flags[ra] != DOP_STATE_VALUE || cb->data->null_flags[rb] != DOP_STATE_VALUE) return 0;
    const u32 size = ca->data->cls->elem_size;
    const u8* va = static_cast<const u8*>(ca->data->values) + static_cast<size_t>(ra) * size;
    const u8* vb = static_cast<const u8*>(cb->data->values) + static_cast<size_t>(rb) * size;
    const u16 ta = batch_a->types[i];
    const u16 tb = batch_b->types[i];
    const bdta3_coldata_funs* cls = cb->data->cls;
    const u32 f = flags != nullptr ? flags[i] : 0;
    if (cls == &g_coldata_funs[BDTA3_CLS_STR]) {
      if (ta == NTYPE_CLOB || tb == NTYPE_CLOB) {
        if (!lob_cells_equal(env, cell(va), cell(vb), 1)) return 0;
      } else if (ta == NTYPE_BLOB || tb == NTYPE_BLOB) {
        if (!lob_cells_equal(env, cell(va), cell(vb), 0)) return 0;
      } else if (bdta3_get_cmp_str_fun(env, ta, tb)(env, va, vb, f) != 0) {
        return 0;
      }
    } else if (cls == &g_coldata_funs[BDTA3_CLS_DEC]) {
      if (xdec_cmp(reinterpret_cast<const xdec*>(va), reinterpret_cast<const xdec*>(vb)) != 0) return 0;
    } else if (cls == &g_coldata_funs[BDTA3_CLS_DATETIME]) {
      if (qztime_is_equ_low(reinterpret_cast<const qztime*>(va), reinterpret_cast<const qztime*>(vb),
                            static_cast<i16>(tb)) == 0)
        return 0;
    } else if (cls == &g_coldata_funs[BDTA3_CLS_ROWID]) {
      qzrd x;
      qzrd y;
      std::memcpy(&x, va, sizeof x);
      std::memcpy(&y, vb, sizeof y);
      if (qzrd_is_equal(x, y) == 0) return 0;
    } else if (std::memcmp(va, vb, size) != 0) {
      return 0;
    }
  }
  return 1;
}
