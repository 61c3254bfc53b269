// Pack forms of a typed value carried outside a row: the general form
// (code, state, value), the simple form (length and field bytes), the
// redo-log form (one header byte) and the bind-parameter form, with their
// size functions and the bounded readers of the general and simple forms.
// Integers are little-endian; the ROWID is 12 bytes big-endian.
#include <cstring>

#include "calc/qzrd.h"
#include "dta/dop_data.h"
#include "op/nstr.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/nstr.h"
#include "qz/time.h"
#include "qz/xdec.h"

namespace {

// Each form has a size function and a writer that must agree byte for byte, because the caller
// sizes its buffer from the first and the second does not check room. The general form names its
// own type, so dop_data_unpack_low can allocate the node; the simple form does not, so its reader
// needs the code and an existing node. The readers return the bytes consumed, with 0 meaning
// failure and the reason in code_out. The redo-log and bind-parameter forms are only written here.
constexpr u32 HDR = 6;
constexpr u32 DEC_PACK = 28;      // sign, digits, scale, exponent, length, 22 stored bytes
constexpr u32 CLASS_NODE = 88;
constexpr i32 BAD = EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;

const nstr* S(const dop_data* n) { return reinterpret_cast<const nstr*>(n); }
const u8* V(const dop_data* n, u32 off) { return reinterpret_cast<const u8*>(n) + off; }
u8* V(dop_data* n, u32 off) { return reinterpret_cast<u8*>(n) + off; }
void put16(u8* p, u32 v) { p[0] = static_cast<u8>(v); p[1] = static_cast<u8>(v >> 8); }
// put32 and get32 copy the machine's own byte order, while put16 and get16 place the low byte
// first by hand. The two agree on a little-endian machine.
void put32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
u32 get16(const u8* p) { return p[0] | static_cast<u32>(p[1]) << 8; }
u32 get32(const u8* p) { u32 v; std::memcpy(&v, p, 4); return v; }

// Every state except NULL, MIN and MAX has a value part in the packed forms. State 3 is among
// them, although it carries no real value.
bool has_value(u32 s) { return !DOP_IS_NULL(s) && s != DOP_STATE_MIN && s != DOP_STATE_MAX; }
bool is_str(u16 c) { return c <= 2 || c == 12 || c == 17 || c == 18 || c == 19; }
// The decimal kinds share one code in packed form, so a reader gets NTYPE_DEC back and not the
// integer kind that was written.
u16 packed_code(u16 c) { return c == NTYPE_DEC_INT || c == NTYPE_DEC_INT64 ? NTYPE_DEC : c; }

// Value bytes of the general form (after the header); 0 for none.
u32 general_value_len(const dop_data* n, u16 c) {
  // The 8 bytes are the length and the blank count, 4 each.
  if (is_str(c)) return 8 + S(n)->len;
  switch (c) {
    case 3: case 5: case 6: case 7: case 10: case 13: return 4;
    case 8: case 11: return 8;
    case 9: case 24: case 25: return DEC_PACK;
    // These date-times are converted to a 12-byte form; the next two kinds keep their 13 node
    // bytes as they are.
    case 14: case 15: case 16: case 22: case 23: return 12;
    case 26: case 27: return 13;
    case 20: case 28: return 12;
    case 21: return 24;
    // 12 is the header word at offset 4 of the node, then the length and blank count of the string
    // at offset 8.
    case NTYPE_CLASS: return 12 + S(reinterpret_cast<const dop_data*>(V(n, 8)))->len;
    default: return 0;
  }
}

void write_dec(u8* out, const xdec* x) {
  // Sign, digits and scale are at offsets 0 to 2, the weight at 3 and 4, the length at 5 and the
  // value bytes at 6 to 27, which makes the 28 of DEC_PACK.
  out[0] = x->sign;
  out[1] = x->ndigits;
  out[2] = x->rscale;
  std::memcpy(out + 3, &x->weight, 2);
  out[5] = x->len;
  std::memcpy(out + 6, x->value, 22);
}

// The decimal a general form carries.  A node in a state without a value
// (3) may hold no decimal at all, which the reader would refuse: it
// carries zero instead.
const xdec* packed_dec(const dop_data* n) {
  const xdec* x = dop_xdec(reinterpret_cast<const dop_dec*>(n));
  if (n->state == DOP_STATE_VALUE || xdec_validate(x->value, x->len) == 0) return x;
  return &xdec_zero;
}

void write_rowid(u8* out, const dop_data* n) { qzrd_to_bin(*reinterpret_cast<const qzrd*>(V(n, 8)), out); }

u32 node_size(u16 c) {
  if (is_str(c)) return sizeof(nstr);
  if (c == NTYPE_CLASS) return CLASS_NODE;
  const u32 s = c < 30 ? dop_node_size_array[c] : 0;
  // Kept to at least 8 bytes so that the state word fits for every code.
  return s < 8 ? 8 : s;
}

}  // namespace

QZ_API u32 dop_data_pack_get_len(const dop_data* node, u16 code) {
  // A NULL integer takes 6 bytes and one with a value 10. The VARCHAR abc takes 6 + 8 + 3 = 17.
  if (!has_value(node->state) || code > NTYPE_CLASS) return HDR;
  return HDR + general_value_len(node, code);
}

QZ_API u32 dop_data_size_calc(const dop_data* node, u16 code) {
  return code < NTYPE_NULL ? dop_data_pack_get_len(node, code) : HDR;
}

QZ_API u32 dop_data_pack(u8* out, void*, const dop_data* node, u16 code) {
  // The code and the state are written for every node, so NULL, MIN and MAX survive the trip with
  // no value bytes.
  put16(out, packed_code(code));
  put32(out + 2, node->state);
  if (!has_value(node->state) || code > NTYPE_CLASS) return HDR;
  u8* v = out + HDR;
  if (is_str(code)) {
    const nstr* s = S(node);
    put32(v, s->len);
    put32(v + 4, s->n_blank);
    // Blanks travel as a count only; they are not written out as bytes in this form.
    if (s->len != 0) std::memcpy(v + 8, nstr_bytes(s), s->len);
    return HDR + 8 + s->len;
  }
  switch (code) {
    case 3: case 5: case 6: case 7: case 10: case 13: std::memcpy(v, V(node, 4), 4); return HDR + 4;
    case 8: case 11: std::memcpy(v, V(node, 8), 8); return HDR + 8;
    case 9: case 24: case 25: write_dec(v, packed_dec(node)); return HDR + DEC_PACK;
    case 14: case 15: case 16: case 22: case 23:
      qztime_to_org_fmt(reinterpret_cast<const qztime*>(V(node, 4)), v);
      return HDR + 12;
    case 26: case 27: std::memcpy(v, V(node, 4), 13); return HDR + 13;
    case 20: std::memcpy(v, V(node, 4), 12); return HDR + 12;
    case 21: std::memcpy(v, V(node, 4), 24); return HDR + 24;
    case 28: write_rowid(v, node); return HDR + 12;
    case NTYPE_CLASS: {
      const nstr* s = reinterpret_cast<const nstr*>(V(node, 8));
      // The header word goes first so that the reader finds the string's length at offset 4 and
      // its bytes at offset 12.
      std::memcpy(v, V(node, 4), 4);
      put32(v + 4, s->len);
      put32(v + 8, s->n_blank);
      if (s->len != 0) std::memcpy(v + 12, nstr_bytes(s), s->len);
      return HDR + 12 + s->len;
    }
    default: return HDR;
  }
}

namespace {

// Reads the value of a general form of the given state into a fresh
// node; 0 or a code.
i32 read_general(qzenv* env, rt_memobj* mo, u16 c, u32 state, const u8* v, u32 room, dop_data* n, u32* used) {
  *used = 0;
  if (is_str(c) || c == NTYPE_CLASS) {
    const u32 skip = c == NTYPE_CLASS ? 4 : 0;
    // The two counts may be read only once this holds. The same check makes the subtraction in the
    // next test unable to wrap: with room 20 a plain string may have up to 12 bytes.
    if (room < skip + 8) return BAD;
    const u32 len = get32(v + skip), blanks = get32(v + skip + 4);
    if (len > room - skip - 8) return BAD;
    nstr* s = reinterpret_cast<nstr*>(V(n, c == NTYPE_CLASS ? 8 : 0));
    std::memset(s, 0, sizeof *s);
    s->data = s->buf;
    *used = skip + 8 + len;
    // A string holds bytes only as a value (nstr_clear frees them under
    // state 1 alone): in another state (3, which carries none) it stays
    // empty.
    if (c != NTYPE_CLASS && state != DOP_STATE_VALUE) return 0;
    // The word before the string of a CLASS node is restored as it was written.
    if (c == NTYPE_CLASS) std::memcpy(V(n, 4), v, 4);
    const i32 rc = binary_assign_const_ex_fl(env, mo, s, v + skip + 8, len, __FILE__, __LINE__);
    if (rc < 0) return rc;
    // Codes 12, 17 and 18 have no counted blanks, so the count in the form is ignored for them.
    s->n_blank = c == 17 || c == 18 || c == 12 ? 0 : blanks;
    return 0;
  }
  // Strings and CLASS have returned by now, so the length depends on the code alone and the still
  // empty node is not read.
  const u32 need = general_value_len(n, c);
  if (room < need) return BAD;
  switch (c) {
    case 3: case 5: case 6: case 7: case 10: case 13: std::memcpy(V(n, 4), v, 4); break;
    case 8: case 11: std::memcpy(V(n, 8), v, 8); break;
    case 9: case 24: case 25: {
      xdec* x = dop_xdec(reinterpret_cast<dop_dec*>(n));
      // Only 22 value bytes come from the form; the rest of the decimal has to be zero and not
      // left over.
      std::memset(x, 0, sizeof *x);
      x->sign = v[0];
      x->ndigits = v[1];
      x->rscale = v[2];
      std::memcpy(&x->weight, v + 3, 2);
      x->len = v[5];
      std::memcpy(x->value, v + 6, 22);
      // The length byte came from the input, so the decimal is checked before anyone computes with
      // it.
      if (xdec_validate(x->value, x->len) != 0) return BAD;
      break;
    }
    case 14: case 15: case 16: case 22: case 23: {
      qztime t;
      // The conversion refuses fields it cannot take, and the node is filled only from a converted
      // value.
      if (qztime_from_org_fmt(v, &t) < 0) return BAD;
      std::memcpy(V(n, 4), &t, 13);
      break;
    }
    case 26: case 27: std::memcpy(V(n, 4), v, 13); break;
    case 20: std::memcpy(V(n, 4), v, 12); break;
    case 21: std::memcpy(V(n, 4), v, 24); break;
    case 28: {
      const qzrd rd = qzrd_from_bin(v);
      std::memcpy(V(n, 8), &rd, sizeof rd);
      break;
    }
    default: break;
  }
  *used = need;
  return 0;
}

}  // namespace

QZ_API u32 dop_data_unpack_low(qzenv* env, rt_memobj* mo, const u8* buf, u32 len, dop_data** node_out, i32* code_out) {
  *node_out = nullptr;
  *code_out = 0;
  if (len < 2) {
    *code_out = BAD;
    return 0;
  }
  const u16 c = static_cast<u16>(get16(buf));
  *code_out = c;
  // An unknown code is no error: only its 2 bytes are consumed, the node stays null and code_out
  // keeps the code.
  if (c > NTYPE_CLASS) return 2;
  if (len < HDR) {
    *code_out = BAD;
    return 0;
  }
  const u32 state = get32(buf + 2);
  if (c == 4 || (c >= NTYPE_NULL && c < NTYPE_CLASS)) return HDR;  // no form: the header alone
  dop_data* n = static_cast<dop_data*>(mo->alloc(env, mo->ctx, node_size(c), __FILE__, __LINE__));
  if (n == nullptr) {
    qzerr_stk_push(env, EC_OUT_OF_MEMORY, "dop_data_unpack", 5);
    *code_out = EC_OUT_OF_MEMORY;
    return 0;
  }
  // Zeroing gives a string no owned bytes; data must still be pointed at buf, as a null pointer is
  // not the empty string's form.
  std::memset(n, 0, node_size(c));
  if (is_str(c)) reinterpret_cast<nstr*>(n)->data = reinterpret_cast<nstr*>(n)->buf;
  n->state = state;
  u32 used = 0;
  if (has_value(state)) {
    const i32 rc = read_general(env, mo, c, state, buf + HDR, len - HDR, n, &used);
    if (rc < 0) {
      if (rc == EC_OUT_OF_MEMORY) qzerr_stk_push(env, rc, "dop_data_unpack", 5);
      // The caller never sees a half-read node: it goes back here and node_out stays null.
      if (mo->free != nullptr) mo->free(env, mo->ctx, n);
      *code_out = rc;
      return 0;
    }
    n->state = state;  // a string's assignment made it 1
  }
  *node_out = n;
  // The count lets the caller step to the next packed value in the same buffer; an integer value
  // gives 10.
  return HDR + used;
}

QZ_API u32 dop_data_unpack(qzenv* env, rt_memobj* mo, const u8* buf, dop_data** node_out, i32* code_out) {
  // No length is known, so the largest one is passed and the bounds checks cannot catch a short
  // buffer. buf must hold a complete form.
  return dop_data_unpack_low(env, mo, buf, 0xFFFFFFFFu, node_out, code_out);
}

namespace {

// The LOB codes 12 and 19 and codes without a fixed width have no simple form.
bool has_simple(u16 c) { return c <= 2 || c == 17 || c == 18 || c == 9 || c == 24 || c == 25 || dop_fixed_width(c) != 0; }

// Bytes of the value part after the u16 length (a value state's).
u64 simple_part_len(const dop_data* node, u16 code) {
  const nstr* s = S(node);
  // The 2 bytes are the blank count that goes before the text.
  if (code <= 1) return static_cast<u64>(s->len) + 2;
  if (code == 2) return static_cast<u64>(s->len) + s->n_blank;
  if (code == 17 || code == 18) return s->len;
  if (code == 9 || code == 24 || code == 25) return dop_xdec(reinterpret_cast<const dop_dec*>(node))->len;
  return dop_fixed_width(code);
}

// The simple form gives back NULL and values only, and a VARCHAR's blanks
// as bytes: a marker state, a VARCHAR with counted blanks, a CHAR blank
// count past 16 bits and a value part that the u16 length cannot tell
// (0xFFFE is NULL) would read back otherwise, so they have no simple form.
bool simple_keeps(const dop_data* node, u16 code) {
  if (!has_simple(code)) return false;
  if (DOP_IS_NULL(node->state)) return true;
  if (node->state != DOP_STATE_VALUE) return false;
  const nstr* s = S(node);
  if (code == 2 && s->n_blank != 0) return false;
  if (code <= 1 && s->n_blank > 0xFFFF) return false;
  const u64 part = simple_part_len(node, code);
  // A part of 65535 bytes can be told and one of 65534 cannot, as that length would be read as
  // NULL.
  return part <= 0xFFFF && part != DOP_REC_FLD_NULL;
}

}  // namespace

QZ_API u32 dop_data_size_calc_simple(const dop_data* node, u16 code) {
  // 0 means that the value has no simple form; a NULL still takes the 2 bytes of its marker.
  if (!simple_keeps(node, code)) return 0;
  if (DOP_IS_NULL(node->state)) return 2;
  return static_cast<u32>(simple_part_len(node, code)) + 2;
}

QZ_API u32 dop_data_pack_simple(qzenv* env, u8* out, const dop_data* node, u16 code) {
  if (!simple_keeps(node, code)) return 0;
  if (DOP_IS_NULL(node->state)) {
    put16(out, DOP_REC_FLD_NULL);
    return 2;
  }
  const nstr* s = S(node);
  if (code <= 1) {
    // The length covers the blank count as well: abc with 2 blanks is written as 5, 2 and the 3
    // bytes, 7 in all.
    put16(out, s->len + 2);
    put16(out + 2, s->n_blank);
    if (s->len != 0) std::memcpy(out + 4, nstr_bytes(s), s->len);
    return s->len + 4;
  }
  if (code == 2 || code == 17 || code == 18) {
    // The length is written after the bytes because the copy returns how many there were.
    const u32 n = nstr_copy_out(s, out + 2, s->len);
    put16(out, n);
    return n + 2;
  }
  if (code == 9 || code == 24 || code == 25) {
    const xdec* x = dop_xdec(reinterpret_cast<const dop_dec*>(node));
    i32 l = 0;
    // The stored length of a decimal is known only after writing, so its two bytes are left free
    // and filled next.
    xdec_write_to_rec(env, x, out + 2, &l);
    put16(out, static_cast<u32>(l));
    return static_cast<u32>(l) + 2;
  }
  const u32 w = dop_fixed_width(code);
  ntype t{};
  // The field writer takes a type, of which only the code is set here; the ROWID goes its own way
  // to get the 12-byte big-endian form.
  t.code = code;
  if (code == NTYPE_ROWID) write_rowid(out + 2, node);
  else dop_to_urec_fld(env, out + 2, node, &t);
  put16(out, w);
  return w + 2;
}

QZ_API u32 dop_data_unpack_simple_low(qzenv* env, rt_memobj* mo, const u8* buf, u32 len, u16 code, dop_data* node,
                                      i32* code_out) {
  *code_out = 0;
  if (len < 2) {
    *code_out = BAD;
    return 0;
  }
  const u32 n = get16(buf);
  // A code with no simple form consumes just the length bytes and leaves the node alone, with no
  // error set.
  if (!has_simple(code)) return 2;
  if (n == DOP_REC_FLD_NULL) {
    // The node may own bytes from before, so a string node passed in must be an initialised one.
    if (is_str(code)) nstr_clear(env, mo, reinterpret_cast<nstr*>(node));
    node->state = DOP_STATE_NULL;
    return 2;
  }
  // len is at least 2 by now, so the subtraction cannot wrap. Codes 0 and 1 also need 2 bytes for
  // their blank count before the text.
  if (n > len - 2 || (code <= 1 && n < 2)) {
    *code_out = BAD;
    return 0;
  }
  const u8* v = buf + 2;
  i32 rc = 0;
  if (code <= 2 || code == 17 || code == 18) {
    nstr* s = reinterpret_cast<nstr*>(node);
    const u32 skip = code <= 1 ? 2 : 0;
    // For codes 0 and 1 a length of 5 means 2 bytes of blank count and 3 of text.
    rc = binary_assign_const_ex_fl(env, mo, s, v + skip, n - skip, __FILE__, __LINE__);
    if (rc == 0) s->n_blank = code <= 1 ? get16(v) : 0;
    if (rc == EC_OUT_OF_MEMORY) qzerr_stk_push(env, rc, "dop_data_unpack_simple", 5);
  } else {
    ntype t{};
    t.code = packed_code(code);  // decimals of every kind travel in the stored form
    // The exact width is required before the record decoder reads the field.
    if ((dop_fixed_width(code) != 0 && n != dop_fixed_width(code))) rc = BAD;
    else rc = dop_from_rec_fld(env, mo, v, n, node, &t);
  }
  if (rc < 0) {
    *code_out = rc;
    return 0;
  }
  // Set once both branches have succeeded; on an error the function has returned above.
  node->state = DOP_STATE_VALUE;
  return n + 2;
}

QZ_API u32 dop_data_unpack_simple(qzenv* env, rt_memobj* mo, const u8* buf, u16 code, dop_data* node, i32* code_out) {
  return dop_data_unpack_simple_low(env, mo, buf, 0xFFFFFFFFu, code, node, code_out);
}

QZ_API u32 dop_data_size_calc_for_rlog2(const dop_data* node, u16 code) {
  if (!has_value(node->state)) return 1;
  const nstr* s = S(node);
  switch (code) {
    // 3 is the header byte and a 2-byte length. Blanks are counted only for code 2 below, since
    // that is the one kind whose blanks are written as bytes.
    case 0: case 1: case 17: case 18: return s->len + 3;
    case 2: return s->len + s->n_blank + 3;
    case 3: case 5: case 13: return 2;
    case 6: return 3;
    case 7: case 10: return 5;
    case 8: case 11: return 9;
    // The header byte and a length of one byte come before the decimal.
    case 9: case 24: case 25: return dop_xdec(reinterpret_cast<const dop_dec*>(node))->len + 2u;
    case 12: case 19: return dop_lob_size_calc_to_rec(nstr_bytes(s)) + 1;
    case 14: case 15: case 16: case 20: case 22: case 23: case 28: return 13;
    case 21: return 25;
    case 26: case 27: return 14;
    default: return 1;
  }
}

QZ_API u32 dop_data_pack_for_rlog2(qzenv* env, u8* out, const dop_data* node, u16 code) {
  // The low 7 bits hold the code and the top bit the lowest bit of the state: code 7 with state 1
  // gives 0x87. The state cannot be rebuilt in full from this.
  out[0] = static_cast<u8>((packed_code(code) & 0x7F) | (node->state & 1) << 7);
  if (!has_value(node->state)) return 1;
  u8* v = out + 1;
  const nstr* s = S(node);
  switch (code) {
    case 0: case 1: case 17: case 18: case 2: {
      // A VARCHAR has its counted blanks written out here; codes 0 and 1 write only their len
      // bytes.
      const u32 n = nstr_copy_out(s, v + 2, code == 2 ? s->len + s->n_blank : s->len);
      put16(v, n);
      return n + 3;
    }
    // The node holds the value as a 4-byte integer with the low byte first, so one byte is the
    // whole value of these kinds.
    case 3: case 5: case 13: v[0] = *V(node, 4); return 2;
    case 6: std::memcpy(v, V(node, 4), 2); return 3;
    case 7: case 10: std::memcpy(v, V(node, 4), 4); return 5;
    case 8: case 11: std::memcpy(v, V(node, 8), 8); return 9;
    case 9: case 24: case 25: {
      i32 l = 0;
      // The decimal is written one byte further on, leaving room for its length, which is known
      // only afterwards.
      xdec_write_to_rec(env, dop_xdec(reinterpret_cast<const dop_dec*>(node)), v + 1, &l);
      v[0] = static_cast<u8>(l);
      return static_cast<u32>(l) + 2;
    }
    case 12: case 19: return dop_lob_data_to_rec(v, nstr_bytes(s), 0) + 1;
    case 14: case 15: case 16: case 22: case 23:
      qztime_to_org_fmt(reinterpret_cast<const qztime*>(V(node, 4)), v);
      return 13;
    case 20: std::memcpy(v, V(node, 4), 12); return 13;
    case 21: std::memcpy(v, V(node, 4), 24); return 25;
    case 26: case 27: std::memcpy(v, V(node, 4), 13); return 14;
    case 28: write_rowid(v, node); return 13;
    default: return 1;
  }
}

namespace {

// Gives the width of a date-time kind and 0 for the rest, so the callers also use it to ask
// whether a code is a date-time.
u32 bp_dt_len(u16 c) {
  switch (c) {
    case 14: return 3;
    case 15: return 5;
    case 16: return 8;
    case 22: return 7;
    case 23: return 10;
    case 26: return 9;
    case 27: return 11;
    default: return 0;
  }
}

}  // namespace

QZ_API u32 dop_data_pack_calc_size_for_bp(const dop_data* node, u16 code) {
  const nstr* s = S(node);
  // The state is not looked at in this form, so NULL has to be handled by the caller. The 2 bytes
  // are the blank count.
  if (code <= 2 || code == 100) return static_cast<u16>(s->len + 2);
  switch (code) {
    case 3: case 5: case 6: case 7: case 10: case 13: return 4;
    case 8: case 11: return 8;
    case 9: case 24: case 25: {
      const u32 l = dop_xdec(reinterpret_cast<const dop_dec*>(node))->len;
      // A length above the limit counts as 1, matching the single byte dop_data_pack_for_bp writes
      // for it.
      return l > XDEC_MAX_STORED_LEN ? 1 : l;
    }
    case 17: case 18: return static_cast<u16>(s->len);
    case 28: return 12;
    default:
      if (bp_dt_len(code) != 0) return bp_dt_len(code);
      if (code >= 101 && code <= 110) return 24;
      if (code >= 111 && code <= 113) return 12;
      return 0;
  }
}

QZ_API u32 dop_data_pack_for_bp(u8* out, const dop_data* node, u16 code) {
  const nstr* s = S(node);
  if (code <= 2 || code == 100) {
    // Uses the same 16-bit size as the size function. A len of 65534 makes that size 0 and n very
    // large; the test against len then skips the copy, and n + 2 comes back to 0.
    const u32 n = static_cast<u16>(s->len + 2) - 2u;
    put16(out, s->n_blank);
    if (n != 0 && n <= s->len) std::memcpy(out + 2, nstr_bytes(s), n);
    return n + 2;
  }
  switch (code) {
    case 3: case 5: case 6: case 7: case 10: case 13: std::memcpy(out, V(node, 4), 4); return 4;
    case 8: case 11: std::memcpy(out, V(node, 8), 8); return 8;
    case 9: case 24: case 25: {
      const xdec* x = dop_xdec(reinterpret_cast<const dop_dec*>(node));
      if (x->len > XDEC_MAX_STORED_LEN) {
        out[0] = XDEC_SIGN_ZERO;  // a damaged value is shown as zero
        return 1;
      }
      // Only the stored bytes are written, with no length before them, so the receiver must take
      // the length from the return value.
      std::memcpy(out, x->value, x->len);
      return x->len;
    }
    case 17: case 18: {
      const u32 n = static_cast<u16>(s->len);
      if (n != 0) std::memcpy(out, nstr_bytes(s), n);
      return n;
    }
    case 28: write_rowid(out, node); return 12;
    default: break;
  }
  // A nonzero width marks a date-time kind, and the writer's own count is returned.
  if (bp_dt_len(code) != 0)
    return static_cast<u32>(qztime_write_to_rec4(nullptr, reinterpret_cast<const qztime*>(V(node, 4)),
                                                 static_cast<i16>(code), out, 0, 0));
  if (code >= 101 && code <= 110) {
    std::memcpy(out, V(node, 4), 24);
    return 24;
  }
  if (code >= 111 && code <= 113) {
    std::memcpy(out, V(node, 4), 12);
    return 12;
  }
  return 0;
}

QZ_API u32 dop_data_pack_tail_for_bp(u8* out, const dop_data* node, u16 code, u32 size) {
  const nstr* s = S(node);
  const bool text = code <= 2;
  if (!text && code != 17 && code != 18) return 0;
  // The blank count of 2, for text only, and the 3 dots; a smaller size cannot hold even these.
  const u32 fixed = text ? 5 : 3;
  if (size < fixed) return 0;
  u8* p = out;
  if (text) {
    put16(p, s->n_blank);
    p += 2;
  }
  // The head gets the smaller half: for text and size 20, 15 bytes are left, 7 for the head and 8
  // for the tail, and 2 + 7 + 3 + 8 is 20 again.
  const u32 head = (size - fixed) / 2, tail = size - head - fixed;
  // A value shorter than both pieces together needs no shortening, and the copies would read
  // outside it, so 0 is returned.
  if (static_cast<u64>(head) + tail > s->len) return 0;
  const u8* b = nstr_bytes(s);
  std::memcpy(p, b, head);
  std::memcpy(p + head, "...", 3);
  std::memcpy(p + head + 3, b + s->len - tail, tail);
  return size;
}
