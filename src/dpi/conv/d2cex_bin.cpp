// Batch columns into application binary, DATE and NUMERIC arrays: the
// bytes of a text or binary value (cut to the element with 70004), a
// ROWID's twelve bytes, a number's own bytes, DATE structures from dates
// and from text, and NUMERIC structures.  Fixed-width targets refuse
// elements narrower than their width for the whole call.
#include "dpi/conv/d2cex.h"
#include "dpi/conv/conv_itoa.h"
#include "dpi/conv/d2c.h"

namespace {

// The NUMERIC targets need elements at least this wide. dpi_fixed_rows forms each row in a 32-byte
// buffer first, so the structure may not grow beyond that.
constexpr i64 NUMERIC_LEN = sizeof(dpi_numeric_t);

// A variable value into the element: cut to the stride with 70004, or,
// without an element, only its full length and 70004.
void put_var(const dpi_fill_info* fill, dpi_row_err_info* err, u32 i, i64 full, i64 w) {
  // The lengths are stored for a cut value too, so the application can compare the full length
  // with the bytes written. The 70004 counts as a warning and leaves the row flag unset. With w =
  // 0 for want of an element, a non-empty value warns and an empty one does not.
  dpi_fill_lens(fill, i, full, w);
  if (w < full) (void)dpi_set_err_info_code(err, DPI_WARN_STR_TRUNCATE, i);
}

// Precision, scale and sign go in before the parse because the parser receives them in the
// structure. The structure is built in a local and copied bytewise, since out is a plain byte
// buffer, and out stays untouched when the parse fails.
i32 numeric_of(const char* t, u32 n, u8 p, i8 s, u8 sign, u8* out) {
  dpi_numeric_t num;
  std::memset(&num, 0, sizeof num);
  num.precision = p;
  num.scale = s;
  num.sign = sign;
  if (dpi_string_to_numeric(t, static_cast<i16>(n), &num) != DPI_SUCCESS) return DPI_ERR_CONVERT;
  std::memcpy(out, &num, sizeof num);
  return 0;
}

}  // namespace

// Text into binary: the text and its blanks, or under the compatibility
// switch 1 its hexadecimal reading (a row with trailing blanks is not hex).
QZ_API i32 dpi_dchr2cbin_ex(DPI_D2C_EX_ARGS) {
  (void)dtype;
  for (u32 i = 0; i < n_rows; ++i) {
    const u32 r = first_row + i;
    if (!dpi_check_data_valid(col, r, err, fill->ind, i)) continue;
    const bdta3_str_cell* c = dpi_str_cell(col, r);
    u8* e = dpi_elem(fill, i);
    // A stride of 0 stands for a missing element, so that w below comes out as 0 and nothing is
    // copied through the null pointer.
    const i64 stride = e == nullptr ? 0 : fill->stride;
    if (ctx->compat_switch == 1) {
      if (c->n_blank > 0) {
        (void)dpi_set_err_info_code(err, DPI_ERR_INVALID_HEX, i);
        continue;
      }
      i64 k = 0, full = 0;
      const i32 rc = dpi_hex_text_to_bin(reinterpret_cast<const char*>(c->data), c->len, e, stride, &k, &full);
      // A text that cannot be read as hexadecimal fails its own row only; its lengths are not
      // filled and the walk goes on.
      if (rc != 0) {
        (void)dpi_set_err_info_code(err, rc, i);
        continue;
      }
      put_var(fill, err, i, full, k);
      if (e != nullptr) dpi_fill_extra(src_lens, copied, i, k, k < full ? full : k);
      continue;
    }
    const i64 l = c->len, t = l + c->n_blank;
    // With 5 text bytes and 3 blanks, t is 8. An element of 6 gets w = 6, five text bytes and one
    // blank; an element of 4 gets four text bytes and no blank.
    const i64 w = t <= stride ? t : stride;
    if (w > 0) {
      const i64 from_text = l < w ? l : w;
      std::memcpy(e, c->data, static_cast<size_t>(from_text));
      std::memset(e + from_text, ' ', static_cast<size_t>(w - from_text));
    }
    put_var(fill, err, i, t, w);
    // src_lens takes the bytes written, and copied depends on where the cut fell. With l = 5 and t
    // = 8, a stride of 10 gives 8 and 5, a stride of 6 gives 6 and 5, and a stride of 4 gives 4
    // and 8.
    if (e != nullptr) dpi_fill_extra(src_lens, copied, i, w, t <= stride ? l : (l >= stride ? t : l));
  }
  return DPI_SUCCESS;
}

QZ_API i32 dpi_dbin2cbin_ex(DPI_D2C_EX_ARGS) {
  (void)dtype, (void)ctx;
  for (u32 i = 0; i < n_rows; ++i) {
    const u32 r = first_row + i;
    if (!dpi_check_data_valid(col, r, err, fill->ind, i)) continue;
    const bdta3_str_cell* c = dpi_str_cell(col, r);
    u8* e = dpi_elem(fill, i);
    // The length is c->len alone; unlike the text converter, the blank count of the cell is not
    // added.
    const i64 l = c->len, stride = e == nullptr ? 0 : fill->stride;
    const i64 w = l <= stride ? l : stride;
    if (w > 0) std::memcpy(e, c->data, static_cast<size_t>(w));
    put_var(fill, err, i, l, w);
    if (e != nullptr) dpi_fill_extra(src_lens, copied, i, w, w);
  }
  return DPI_SUCCESS;
}

// The 12-byte big-endian form; an element below 12 bytes fails its row.
QZ_API i32 dpi_drd2cbin_ex(DPI_D2C_EX_ARGS) {
  (void)dtype, (void)ctx;
  for (u32 i = 0; i < n_rows; ++i) {
    const u32 r = first_row + i;
    if (!dpi_check_data_valid(col, r, err, fill->ind, i)) continue;
    u8* e = dpi_elem(fill, i);
    // Tested inside the walk and after the NULL test, so a NULL row still gets its indicator even
    // when the elements are too narrow. Without a data buffer the stride does not matter and the
    // row only reports its length.
    if (e != nullptr && fill->stride < QZRD_BIN_LEN) {
      (void)dpi_set_err_info_code(err, DPI_ERR_BUF_NOT_ENOUGH, i);
      continue;
    }
    const qzrd rd = dpi_cell<qzrd>(col, r);
    if (e != nullptr) {
      const u64 row = static_cast<u64>(rd.row);
      // Two bytes of node, four of partition and the low 48 bits of row, high byte first. A row of
      // 0x010203 becomes 00 00 00 01 02 03.
      e[0] = static_cast<u8>(rd.node >> 8), e[1] = static_cast<u8>(rd.node);
      for (i32 k = 0; k < 4; ++k) e[2 + k] = static_cast<u8>(rd.partition >> (24 - 8 * k));
      for (i32 k = 0; k < 6; ++k) e[6 + k] = static_cast<u8>(row >> (40 - 8 * k));
    }
    dpi_fixed_row_done(fill, src_lens, copied, i, QZRD_BIN_LEN, sizeof(qzrd));
  }
  return DPI_SUCCESS;
}

// type is how the batch stores the cell, w the width written to the element; the two can differ.
// The source size reported is w, not the size of the cell.
#define EX_NUM_BIN(name, type, w, expr)                                                                            \
  QZ_API i32 name(DPI_D2C_EX_ARGS) {                                                                               \
    (void)dtype, (void)ctx;                                                                                        \
    return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, w, [&](u32 r, u8* out, i64* size) { \
      const type v = dpi_cell<type>(col, r);                                                                       \
      *size = w;                                                                                                   \
      expr;                                                                                                        \
      return 0;                                                                                                    \
    });                                                                                                            \
  }
// Bit, tiny and small values sit in the batch as 32-bit cells and are narrowed here. Any non-zero
// bit value becomes 1, while a tiny value keeps its low byte, so -1 becomes 0xFF.
EX_NUM_BIN(dpi_dbit2cbin_ex, i32, 1, out[0] = v != 0 ? 1 : 0)
EX_NUM_BIN(dpi_dtint2cbin_ex, i32, 1, out[0] = static_cast<u8>(v))
EX_NUM_BIN(dpi_dsint2cbin_ex, i32, 2, dpi_store<i16>(out, static_cast<i16>(v)))
EX_NUM_BIN(dpi_dint2cbin_ex, i32, 4, dpi_store<i32>(out, v))
EX_NUM_BIN(dpi_dbint2cbin_ex, i64, 8, dpi_store<i64>(out, v))
EX_NUM_BIN(dpi_dfloat2cbin_ex, float, 4, dpi_store<float>(out, v))
EX_NUM_BIN(dpi_ddoub2cbin_ex, double, 8, dpi_store<double>(out, v))

QZ_API i32 dpi_ddate2cdate_ex(DPI_D2C_EX_ARGS) {
  (void)ctx;
  return dpi_fixed_rows(
      col, first_row, n_rows, src_lens, copied, fill, err, sizeof(dpi_date_t), [&](u32 r, u8* out, i64* size) {
        // Cells are 13 bytes apart and so not aligned; the value is copied into a local before
        // use.
        const qztime v = dpi_time_cell(col, r);
        dpi_put_cdate(v, out);
        *size = dtype->prec;
        return 0;
      });
}

QZ_API i32 dpi_dchr2cdate_ex(DPI_D2C_EX_ARGS) {
  (void)dtype;
  // Type 14 selects DATE elements. Rows of empty or blank text have already been marked as failed
  // when the call comes through dpi_dtype2ctype_ex.
  return dpi_text_time_rows(col, first_row, n_rows, 14, ctx, src_lens, copied, fill, err);
}

// ---- NUMERIC --------------------------------------------------------------------------------

QZ_API i32 dpi_dint2cnum_ex(DPI_D2C_EX_ARGS) {
  (void)ctx;
  // The precision follows the column type and not the row's value, so it is worked out once for
  // the call. The 10 of the last case covers the ten digits of 2147483647.
  const u8 p = dtype->type == 3 ? 1 : dtype->type == 5 ? 3 : dtype->type == 6 ? 5 : 10;
  return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, NUMERIC_LEN,
                        [&](u32 r, u8* out, i64* size) {
                          char t[24];
                          *size = dtype->prec;
                          // The integer goes through decimal text, as numeric_of parses text. The
                          // longest 64-bit value, -9223372036854775808, takes 20 characters and
                          // fits t.
                          return numeric_of(t, dpi_i64_to_text(dpi_cell<i32>(col, r), t), p, 0, 1, out);
                        });
}

QZ_API i32 dpi_dbint2cnum_ex(DPI_D2C_EX_ARGS) {
  (void)ctx, (void)dtype;
  return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, NUMERIC_LEN,
                        [&](u32 r, u8* out, i64* size) {
                          char t[24];
                          *size = 8;
                          // 19 is the digit count of 9223372036854775807, the largest 64-bit
                          // value.
                          return numeric_of(t, dpi_i64_to_text(dpi_cell<i64>(col, r), t), 19, 0, 1, out);
                        });
}

QZ_API i32 dpi_dfloat2cnum_ex(DPI_D2C_EX_ARGS) {
  (void)ctx, (void)dtype;
  return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, NUMERIC_LEN,
                        [&](u32 r, u8* out, i64* size) {
                          char t[64];
                          *size = 4;
                          // A floating value has no declared precision, so each row asks for 38
                          // digits and scale 0.
                          const i32 n = dpi_float_to_char(0, t, sizeof t, '.', 0, 0, dpi_cell<float>(col, r));
                          return numeric_of(t, static_cast<u32>(n), 38, 0, 1, out);
                        });
}

QZ_API i32 dpi_ddoub2cnum_ex(DPI_D2C_EX_ARGS) {
  (void)ctx, (void)dtype;
  return dpi_fixed_rows(col, first_row, n_rows, src_lens, copied, fill, err, NUMERIC_LEN,
                        [&](u32 r, u8* out, i64* size) {
                          char t[64];
                          *size = 8;
                          const i32 n = dpi_double_to_char(0, t, sizeof t, '.', 0, 0, dpi_cell<double>(col, r));
                          return numeric_of(t, static_cast<u32>(n), 38, 0, 1, out);
                        });
}

QZ_API i32 dpi_ddec2cnum_ex(DPI_D2C_EX_ARGS) {
  (void)ctx, (void)dtype;
  return dpi_fixed_rows(
      col, first_row, n_rows, src_lens, copied, fill, err, NUMERIC_LEN, [&](u32 r, u8* out, i64* size) {
        const xdec* d = dpi_dec_cell(col, r);
        *size = 30;
        // More than 38 digits fail the row before any text is formed. The casts give each return
        // of the lambda the same type, which its deduced return type requires.
        if (d->ndigits > 38) return static_cast<i32>(DPI_ERR_CONVERT);
        char t[DPI_FMT_BUF];
        i32 n = 0;
        if (xdec_to_char2(d, t, DPI_FMT_BUF - 1, &n) != 0) return static_cast<i32>(DPI_ERR_CONVERT);
        // When all digits lie after the point, one more is counted for the integer place: ndigits
        // 2 with rscale 2 gives 3, while ndigits 4 with rscale 2 stays 4.
        const u8 p = static_cast<u8>(d->ndigits == d->rscale ? d->rscale + 1 : d->ndigits);
        return numeric_of(t, static_cast<u32>(n), p, static_cast<i8>(d->rscale), d->sign == XDEC_SIGN_POS ? 1 : 0, out);
      });
}
