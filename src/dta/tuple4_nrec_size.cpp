// Size routines of the stored row record: the header, the bytes of the
// fields a tuple or fill-info writes, and the whole record with its
// trailer.  They predict what the record writers produce, never less.
#include <cstring>

#include "dta/tuple4.h"
#include "qz/crypto.h"
#include "qz/dop.h"
#include "qz/errcodes.h"
#include "qz/row.h"
#include "qz/xdec.h"

using namespace tuple4_detail;

namespace {

// Floor for the row info in tuple4_get_data_size_for_nrec; a longer locator counts at its real
// size.
constexpr u32 ROWINFO_LOCATOR_MIN = 21;  // an out-of-row locator in record form
constexpr u32 OID_BYTES = 16;
// The two-byte length prefix holds 15 bits of length, so this is the largest size a record can
// declare.
constexpr u32 MAX_REC = 0x7FFF;

const nstr* as_nstr(const dop_data* n) { return reinterpret_cast<const nstr*>(n); }

// Record bytes of a locator held in a LOB node.
u32 lob_rec_size(const nstr* s) {
  // A node shorter than the LOB header holds no complete locator to convert, so its own length is
  // taken and the data is not parsed.
  if (s->len < NSTR_LOB_HDR_LEN) return s->len;
  return dop_lob_size_calc_to_rec(s->data);
}

// Plain stored length of a non-NULL variable-length value.
u32 plain_len(const ntype& t, const dop_data* node) {
  switch (t.code) {
    case NTYPE_DEC: return reinterpret_cast<const xdec*>(reinterpret_cast<const dop_dec*>(node)->value)->len;
    case NTYPE_BLOB: case NTYPE_CLOB: return lob_rec_size(as_nstr(node));
    case NTYPE_VARCHAR: {
      // The sum is taken in 64 bits so that a large n_blank cannot wrap it. With len 8, n_blank 5
      // and a declared length of 10, the sum 13 is cut to 10.
      const u64 n = u64{as_nstr(node)->len} + as_nstr(node)->n_blank;
      // Declared length 0 means unbounded.
      return t.len != 0 && n > t.len ? t.len : static_cast<u32>(n);
    }
    default: return as_nstr(node)->len;
  }
}

struct field_value {
  const dop_data* node;
  bool cipher;  // a manual cipher cell
};

field_value pick(dop_data* const* home, dop_data* const* working, dop_data* const* cipher, u32 i) {
  // A cipher cell counts only when it is a different node from the home one; the same pointer in
  // both arrays means an ordinary value. The cipher cell wins over the working one, and home is
  // the last resort.
  if (cipher != nullptr && cipher[i] != nullptr && cipher[i] != home[i]) return {cipher[i], true};
  if (working != nullptr) return {working[i], false};
  return {home[i], false};
}

// Stored bytes of a variable-length value before its prefix or header.
u32 var_bytes(const tuple4_col& col, field_value v) {
  // A manual cipher cell is measured as it stands. Adding the column's own encryption here would
  // count it twice, since the writer copies such a cell unencrypted.
  if (v.cipher) return tuple4_get_cyt_manual_len(v.node);
  const u32 plain = plain_len(col.type, v.node);
  if (col.encrypted != 0 && col.cyt != nullptr) return tuple4_get_fld_cipher_hash_size(col.cyt, &col.type, plain, v.node);
  return plain;
}

// Needs no value: the size follows from the type and the column's encryption alone, so it holds
// for NULL too.
u32 fixed_bytes(const tuple4_col& col) {
  const u32 w = fixed_width(col.type);
  if (col.encrypted != 0 && col.cyt != nullptr)
    return cyt_get_cipher_hash_col_size(col.cyt->cipher_id, col.cyt->digest_id, w, col.cyt->kind);
  return w;
}

bool has_obj_fields(const tuple4_row_desc* d) { return d->obj_table == 1 && d->rollptr_trailer == 1; }

}  // namespace

// Two length bytes plus two flag bits per normal field, rounded up to whole bytes. Five fields
// give 2 + (5 + 3) / 4 = 4 bytes; no fields give 2.
QZ_API u16 tuple4_get_header_size_for_nrec(u16 m) { return static_cast<u16>(2 + (u32{m} + 3) / 4); }

QZ_API u32 tuple4_get_fld_cipher_hash_size(const cyt_col_info* info, const ntype* type, u32 plain_len,
                                           const dop_data* node) {
  if (type->code == NTYPE_BLOB || type->code == NTYPE_CLOB) {
    const nstr* s = as_nstr(node);
    // An empty LOB has no locator to pass on, so the plain length is returned without touching its
    // data.
    if (s->len == 0) return plain_len;
    return cyt_get_lob_size(info->cipher_id, info->digest_id, plain_len, s->data, info->kind);
  }
  return cyt_get_cipher_hash_col_size(info->cipher_id, info->digest_id, plain_len, info->kind);
}

QZ_API u32 tuple4_get_napp_unfixed_data_size_for_nrec_ex(void* reserved, const tuple4_col* col, const dop_data* node,
                                                        i32 cipher_cell) {
  (void)reserved;
  // A NULL variable-length value takes neither data nor prefix; the flag area alone records it.
  if (node == nullptr || is_null_state(node->state)) return 0;
  const u32 n = var_bytes(*col, {node, cipher_cell == 1});
  // Lengths up to 127 fit a one-byte prefix: 127 bytes take 128 in the record, 128 bytes take 130.
  return n + (n <= 127 ? 1 : 2);
}

QZ_API u32 tuple4_fillinfo_get_unfixed_size_for_nrec(const tuple4_fillinfo* fillinfo, const tuple4_fill_sort* list,
                                                     const tuple4_row_desc* desc) {
  u32 total = 0;
  // The list holds its fixed-width entries first, so starting at n_fixed leaves just the
  // variable-length ones.
  for (u32 e = list->n_fixed; e < list->n; ++e) {
    // Two index spaces meet here: idx selects the cell in the fill-info arrays, while no is the
    // column number in the descriptor.
    const u16 idx = list->ents[e].index;
    const u16 no = fillinfo->fld_nos[idx];
    const field_value v = pick(fillinfo->home, fillinfo->working, fillinfo->cipher, idx);
    if (v.node == nullptr || is_null_state(v.node->state)) continue;
    u32 n = 0;
    // Ordinary columns are tested first. Row info and OID are not described in desc->cols, so
    // their sizes come from the node itself.
    if (no < desc->n_cols)
      n = var_bytes(desc->cols[no], v);
    else if (no == TUPLE4_FLD_ROWINFO)
      n = lob_rec_size(as_nstr(v.node));
    else if (no == TUPLE4_FLD_OID)
      n = as_nstr(v.node)->len;
    total += n + (n <= 127 ? 1 : 2);
  }
  return total;
}

QZ_API u32 tuple4_get_data_size_for_nrec(const tuple4* tuple, const tuple4_row_desc* desc, i32* code) {
  *code = 0;
  u32 total = 0;
  const u16 m = desc->n_normal < desc->n_cols ? desc->n_normal : desc->n_cols;
  for (u16 i = 0; i < m; ++i) {
    const tuple4_col& col = desc->cols[i];
    // Fixed fields are counted before looking for NULL because write_normal reserves their full
    // width even then.
    if (is_fixed(col.type.code)) {
      total += fixed_bytes(col);
      continue;
    }
    const field_value v = pick(tuple->home, tuple->working, tuple->cipher, i);
    if (is_null_state(v.node->state)) continue;
    const u32 n = var_bytes(col, v);
    total += n + (n < 128 ? 1 : 2);
  }
  // k is the exclusive end of the appended fields to count. The writer may lower it further by
  // dropping trailing defaults, which are still counted here, so the result can exceed the written
  // size.
  const u16 k = tuple4_get_last_nnull_app_data_pos(tuple->home, desc->n_cols, m, desc->cols);
  for (u16 i = m; i < k; ++i) {
    const tuple4_col& col = desc->cols[i];
    const field_value v = pick(tuple->home, tuple->working, tuple->cipher, i);
    // Between stored appended fields a NULL still needs its one-byte header to keep the later ones
    // in place, whatever its type.
    if (is_null_state(v.node->state)) {
      total += 1;
      continue;
    }
    const u32 n = is_fixed(col.type.code) ? fixed_bytes(col) : var_bytes(col, v);
    // An appended header has five length bits in its short form, so the step comes at 31 rather
    // than 127: 31 bytes take 32, 32 bytes take 34. Fixed-width fields carry this header too.
    total += n + (n <= 31 ? 1 : 2);
  }
  if (has_obj_fields(desc)) {
    // The row info is counted at the size its locator really takes.
    const u16 at = static_cast<u16>(desc->n_cols + (desc->oid_absent == 0 ? 1 : 0));
    const u32 info = lob_rec_size(as_nstr(tuple->home[at]));
    total += info > ROWINFO_LOCATOR_MIN ? info : ROWINFO_LOCATOR_MIN;
    if (desc->oid_absent == 0) total += OID_BYTES;
  }
  return total;
}

QZ_API u16 tuple4_get_size_for_nrec(const tuple4* tuple, const tuple4_row_desc* desc, i32* code) {
  const u32 data = tuple4_get_data_size_for_nrec(tuple, desc, code);
  if (*code < 0) return 0xFFFF;
  u32 trailer = 0;
  // In the rollptr layout 13 is roll1, roll2 and roll3 (1 + 4 + 2 bytes) plus six for trx2, and a
  // row number makes it 19. In the other layout 12 is row number plus trx1, and the placeholder
  // adds seven.
  if (desc->no_row_no != 0)
    trailer = 13;
  else if (desc->rollptr_trailer != 0)
    trailer = 19;
  else
    trailer = (desc->placeholder_rollptr != 0 ? 19 : 12) + (desc->bigint_sys != 0 ? 8 : 0);
  if (desc->extra_trx != 0) trailer += 6;
  // Only normal fields have bits in the header; appended fields carry their state in their own
  // headers, already part of data.
  const u32 total = data + tuple4_get_header_size_for_nrec(desc->n_normal) + trailer;
  // The check is made on the 32-bit sum, before narrowing. As valid sizes end at 0x7FFF, the
  // 0xFFFF returned on failure cannot be taken for one.
  if (total > MAX_REC) {
    *code = EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE;
    return 0xFFFF;
  }
  return static_cast<u16>(total);
}
