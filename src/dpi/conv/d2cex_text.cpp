// Number, date-time, interval, binary and ROWID columns into application
// text arrays.  Most members first form the value's text in a work area
// and then copy it into the row's element (or convert it into UTF-16);
// binary values become hex text and ROWIDs their 18-character text.
#include "qz/charset.h"
#include "qz/util.h"

#include "dpi/conv/d2cex.h"
#include "dpi/conv/conv_itoa.h"
#include "dpi/conv/d2c.h"

namespace {

// Delivers text t (n bytes, server code page) into row i's element.
void deliver(const char* t, u32 n, const dpi_cnvt_ctx* ctx, const dpi_fill_info* fill, i32* src_lens, i64* copied,
             dpi_row_err_info* err, u32 i, i64 src_size) {
  // The element may be missing (no data array); both branches test for that before writing and
  // then report only the length the text would need.
  u8* e = dpi_elem(fill, i);
  const i64 stride = fill->stride;
  const bool cut_ok = dpi_is_oracle_client(ctx->client_compat) != 0;
  if (dpi_ctx_utf16(ctx)) {
    u64 need = 0;
    // The UTF-16 size is worked out before anything is written, because the missing-element case
    // and the fit test below both need it. A text that cannot be measured fails its row with the
    // element untouched.
    if (qz_get_local_to_utf16_byte_num(t, n, ctx->code->svr_code, &need) != 0)
      return (void)dpi_set_err_info_code(err, DPI_ERR_CONVERT, i);
    if (e == nullptr) {
      dpi_fill_lens(fill, i, static_cast<i64>(need), 0);
      return (void)dpi_set_err_info_code(err, DPI_WARN_STR_TRUNCATE, i);
    }
    // Two bytes are kept for the 16-bit terminator, whatever nul_term says. A text of 5 ASCII
    // characters needs 10 bytes, so a stride of 12 passes and 11 fails, unless the client mode
    // allows a cut.
    if (stride - 2 < static_cast<i64>(need) && !cut_ok)
      return (void)dpi_set_err_info_code(err, DPI_ERR_BUF_NOT_ENOUGH, i);
    u64 chars = 0, used = 0, out = 0;
    // Below a stride of 2, stride - 2 would be negative and turn into a huge capacity in the cast
    // to u64. Such an element gets nothing and out stays 0.
    if (stride >= 2) {
      (void)qz_LocalToUtf16(t, n, ctx->code->svr_code, e, static_cast<u64>(stride - 2), &chars, &used, &out);
      qz_mb_set_end(e, static_cast<u32>(out), 1);
    }
    dpi_fill_lens(fill, i, static_cast<i64>(out), static_cast<i64>(out));
    return dpi_fill_extra(src_lens, copied, i, src_size, static_cast<i64>(out));
  }
  if (e == nullptr) {
    dpi_fill_lens(fill, i, n, 0);
    return (void)dpi_set_err_info_code(err, DPI_WARN_STR_TRUNCATE, i);
  }
  // Only terminated text is refused here: 10 characters in a stride of 10 leave no room for the
  // terminator. Without a terminator, the outcome of the copy comes back through status.
  if (ctx->nul_term == 1 && static_cast<i64>(n) > stride - 1 && !cut_ok)
    return (void)dpi_set_err_info_code(err, DPI_ERR_BUF_NOT_ENOUGH, i);
  i32 status = DPI_SUCCESS;
  const i64 w = dpi_strcpy_n(reinterpret_cast<char*>(e), stride, t, n, 0, ctx->nul_term, &status);
  // The full length n is passed beside the written length w, so that a cut text can still report
  // how long it was.
  dpi_fill_lens(fill, i, n, w);
  (void)dpi_set_err_info_code(err, status, i);
  dpi_fill_extra(src_lens, copied, i, src_size, w);
}

// Copies n bytes (n at most 64) with a few overlapping moves.
inline void copy_short(u8* d, const char* s, u32 n) {
  if (n >= 16) {
    // Whole blocks are moved while more than 16 bytes remain, then one last block ends exactly at
    // n. For n = 40 the blocks start at 0, 16 and 24; the overlap rewrites the same bytes and
    // nothing past n is touched.
    for (u32 k = 0; k + 16 < n; k += 16) std::memcpy(d + k, s + k, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    // Two moves cover 8 to 15 bytes: for n = 11 they write bytes 0 to 7 and 3 to 10. The 4-byte
    // case below works the same way.
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else {
    for (u32 k = 0; k < n; ++k) d[k] = static_cast<u8>(s[k]);
  }
}

// The row walk of the members that format first: form(r, buf, &n, &size)
// gives 0, a row's error (negative, recorded), or 1 to end the call with
// *stop.  A text that fits its element whole (not UTF-16) is copied there
// directly, as deliver would; everything else goes through deliver.
template <typename Form>
i32 format_rows(DPI_D2C_EX_ARGS, Form form) {
  (void)dtype;
  const bool direct = !dpi_ctx_utf16(ctx) && fill->data != nullptr;
  const u32 nul = ctx->nul_term == 1 ? 1 : 0;
  for (u32 i = 0; i < n_rows; ++i) {
    // r counts rows of the column, i counts elements of the application's arrays and error slots.
    // With first_row 100, the third pass reads cell 102 and fills element 2.
    const u32 r = first_row + i;
    if (!dpi_check_data_valid(col, r, err, fill->ind, i)) continue;
    char buf[DPI_FMT_BUF];
    u32 n = 0;
    i64 size = 0;
    i32 stop = 0;
    const i32 rc = form(r, buf, &n, &size, &stop);
    // Ending the call here leaves the rows already delivered in place; the later rows are not
    // visited.
    if (rc == 1) return stop;
    if (rc < 0) {
      (void)dpi_set_err_info_code(err, rc, i);
      continue;
    }
    // The terminator counts towards the fit: "12.5" with a terminator needs a stride of 5. At a
    // stride of 4 the row goes to deliver, which decides between a cut and an error.
    if (direct && n <= 64 && static_cast<i64>(n) + nul <= fill->stride) {
      u8* e = dpi_elem(fill, i);
      copy_short(e, buf, n);
      if (nul != 0) e[n] = 0;
      dpi_fill_lens(fill, i, n, n);
      dpi_fill_extra(src_lens, copied, i, size, n);
      continue;
    }
    deliver(buf, n, ctx, fill, src_lens, copied, err, i, size);
  }
  // Failed rows do not change the result of the call; they show only in err.
  return DPI_SUCCESS;
}

// Integer rows: when every text fits the elements (not UTF-16), the digits
// are written straight into them; otherwise the rows go through
// format_rows.  The results are the same either way.
template <typename T>
i32 int_rows(DPI_D2C_EX_ARGS, i64 size) {
  constexpr i64 LONGEST = sizeof(T) == 4 ? 11 : 20;  // "-2147483648", "-9223372036854775808"
  const i64 nul = ctx->nul_term == 1 ? 1 : 0;
  // The stride is tested once against the longest text of the type, so the loop below needs no
  // check per row. With a terminator that means at least 12 bytes for a 4-byte integer and 21 for
  // an 8-byte one.
  if (dpi_ctx_utf16(ctx) || fill->data == nullptr || fill->stride < LONGEST + nul) {
    return format_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err,
                       [&](u32 r, char* buf, u32* n, i64* sz, i32*) {
                         *n = dpi_i64_to_text(dpi_cell<T>(col, r), buf);
                         *sz = size;
                         return 0;
                       });
  }
  // Everything the loop reads is taken first: the text is written through
  // a char pointer, which could otherwise alias any of it.
  const u8* failed = err->row_flags;
  // A zero or negative capacity becomes 0, so no flag is read; cast directly, a negative one would
  // become a huge bound.
  const u64 failed_cap = err->row_flags_cap > 0 ? static_cast<u64>(err->row_flags_cap) : 0;
  const u8* present = col->all_present != 0 ? nullptr : col->data->null_flags;
  const u8* values = static_cast<const u8*>(col->data->values);
  char* data = static_cast<char*>(fill->data);
  const i64 stride = fill->stride;
  i64* const ind = fill->ind;
  i64* const len = fill->len;
  i64* const copied_len = fill->copied;
  // One pointer may serve as both indicator and length array. Then it takes the length alone;
  // writing the 0 of a separate indicator as well would compete for the same word.
  const bool split = ind != len;
  for (u32 i = 0; i < n_rows; ++i) {
    const u32 r = first_row + i;
    // Failure flags go by array position i, the null flags below by column row r. A row that has
    // already failed keeps its element and lengths as they are.
    if (failed != nullptr && i < failed_cap && failed[i] != 0) continue;
    if (present != nullptr && present[r] == 0) {
      dpi_mark_null_row(err, ind, i);
      continue;
    }
    char* e = data + static_cast<i64>(i) * stride;
    // The digits go straight into the application's element, which is sound only because of the
    // stride test at the top.
    const i64 n = dpi_i64_to_text(dpi_load<T>(values + static_cast<u64>(r) * sizeof(T)), e);
    if (nul != 0) e[n] = '\0';
    if (split) {
      if (ind != nullptr) ind[i] = 0;
      if (len != nullptr) len[i] = n;
    } else if (ind != nullptr) {
      ind[i] = n;
    }
    if (copied_len != nullptr) copied_len[i] = n;
    dpi_fill_extra(src_lens, copied, i, size, n);
  }
  return DPI_SUCCESS;
}

}  // namespace

QZ_API i32 dpi_dint2cnchr_ex(DPI_D2C_EX_ARGS) {
  // Cells are read as 4-byte integers, but the source size reported is the one the column type
  // declares.
  return int_rows<i32>(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, dtype->prec);
}

QZ_API i32 dpi_dbint2cnchr_ex(DPI_D2C_EX_ARGS) {
  return int_rows<i64>(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err, 8);
}

QZ_API i32 dpi_ddec2cnchr_ex(DPI_D2C_EX_ARGS) {
  return format_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err,
                     [&](u32 r, char* buf, u32* n, i64* size, i32*) {
                       const xdec* d = dpi_dec_cell(col, r);
                       *size = d->len;
                       const i32 rc = dpi_dec_text(d, dtype, ctx, buf, n);
                       // Every failure is mapped to one row error, so that no raw code reaches
                       // format_rows, where a 1 would end the whole call.
                       return rc != 0 ? DPI_ERR_CONVERT : 0;
                     });
}

QZ_API i32 dpi_dfloat2cnchr_ex(DPI_D2C_EX_ARGS) {
  return format_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err,
                     [&](u32 r, char* buf, u32* n, i64* size, i32*) {
                       *n = static_cast<u32>(dpi_float_to_char(ctx->fnum2char_mode, buf, DPI_FMT_BUF,
                                                               dpi_ctx_dec_char(ctx), 0, 0, dpi_cell<float>(col, r)));
                       *size = 4;
                       return 0;
                     });
}

QZ_API i32 dpi_ddoub2cnchr_ex(DPI_D2C_EX_ARGS) {
  return format_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err,
                     [&](u32 r, char* buf, u32* n, i64* size, i32*) {
                       *n = static_cast<u32>(dpi_double_to_char(ctx->fnum2char_mode, buf, DPI_FMT_BUF,
                                                                dpi_ctx_dec_char(ctx), 0, 0, dpi_cell<double>(col, r)));
                       *size = 8;
                       return 0;
                     });
}

QZ_API i32 dpi_ddate2cnchr_ex(DPI_D2C_EX_ARGS) {
  return format_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err,
                     [&](u32 r, char* buf, u32* n, i64* size, i32* stop) {
                       // The length is taken with strlen afterwards, so the work area starts as an
                       // empty text.
                       buf[0] = '\0';
                       const i32 rc = dpi_ddatetime_to_char(buf, dpi_time_cell_at(col, r), ctx, dtype);
                       // Stores the code in *stop and returns 1: a date-time that cannot be
                       // formatted ends the whole call with that code, whereas a decimal failure
                       // costs only its own row.
                       if (rc != DPI_SUCCESS) return *stop = rc, 1;
                       *n = static_cast<u32>(std::strlen(buf));
                       *size = dtype->prec;
                       return 0;
                     });
}

QZ_API i32 dpi_divYM2cnchr_ex(DPI_D2C_EX_ARGS) {
  return format_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err,
                     [&](u32 r, char* buf, u32* n, i64* size, i32*) {
                       const interval_ym v = dpi_cell<interval_ym>(col, r);
                       qz_interval_ym_to_char(&v, buf, 0);
                       *n = static_cast<u32>(std::strlen(buf));
                       *size = sizeof v;
                       return 0;
                     });
}

QZ_API i32 dpi_divDT2cnchr_ex(DPI_D2C_EX_ARGS) {
  return format_rows(col, first_row, n_rows, dtype, ctx, src_lens, copied, fill, err,
                     [&](u32 r, char* buf, u32* n, i64* size, i32*) {
                       const interval_dt v = dpi_cell<interval_dt>(col, r);
                       qz_interval_dt_to_char(&v, buf, 0);
                       *n = static_cast<u32>(std::strlen(buf));
                       *size = sizeof v;
                       return 0;
                     });
}

// Binary values as hex text, cut at a whole byte.  In UTF-16 each hex
// digit is one 16-bit unit; an element that cannot take the whole text
// gets the whole bytes that fit and 70004.
QZ_API i32 dpi_dbin2cnchr_ex(DPI_D2C_EX_ARGS) {
  (void)dtype;
  const bool utf16 = dpi_ctx_utf16(ctx);
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (u32 i = 0; i < n_rows; ++i) {
    const u32 r = first_row + i;
    if (!dpi_check_data_valid(col, r, err, fill->ind, i)) continue;
    const bdta3_str_cell* c = dpi_str_cell(col, r);
    const i64 len = c->len;
    u8* e = dpi_elem(fill, i);
    if (e == nullptr) {
      // Each byte becomes two hex digits, and each digit takes two bytes in UTF-16: a 3-byte value
      // needs 6 or 12 bytes.
      dpi_fill_lens(fill, i, (utf16 ? 4 : 2) * len, 0);
      (void)dpi_set_err_info_code(err, DPI_WARN_STR_TRUNCATE, i);
      continue;
    }
    if (!utf16) {
      i64 chars = 0;
      const i32 rc = dpi_binary_to_char(c->data, static_cast<i32>(len), reinterpret_cast<char*>(e), fill->stride,
                                        ctx->nul_term, &chars);
      dpi_fill_lens(fill, i, 2 * len, chars);
      (void)dpi_set_err_info_code(err, rc, i);
      // The source size here is the number of bytes actually turned into text, two digits each,
      // not the length of the value.
      dpi_fill_extra(src_lens, copied, i, chars / 2, chars);
      continue;
    }
    const i64 units = fill->stride >= 2 ? (fill->stride - 2) / 2 : 0;
    // With a stride of 16, 14 bytes remain beside the terminator, which is 7 units. A 4-byte value
    // needs 8, so 7 / 2 = 3 whole bytes are written, the terminator lands at offset 12 and the row
    // gets the truncation warning.
    const i64 bytes = 2 * len <= units ? len : units / 2;
    for (i64 b = 0; b < bytes; ++b) {
      // The high half of the byte comes first: 0xA5 gives "A" at offset 4 * b and "5" two bytes
      // later.
      dpi_store<u16>(e + 4 * b, static_cast<u16>(HEX[c->data[b] >> 4]));
      dpi_store<u16>(e + 4 * b + 2, static_cast<u16>(HEX[c->data[b] & 0xF]));
    }
    // A stride of 0 or 1 gives no units and so no digits, and has no room for the terminator
    // either.
    if (fill->stride >= 2) dpi_store<u16>(e + 4 * bytes, 0);
    dpi_fill_lens(fill, i, 4 * len, 4 * bytes);
    (void)dpi_set_err_info_code(err, bytes < len ? DPI_WARN_STR_TRUNCATE : DPI_SUCCESS, i);
    dpi_fill_extra(src_lens, copied, i, 2 * bytes, 4 * bytes);
  }
  return DPI_SUCCESS;
}

QZ_API i32 dpi_drd2cnchr_ex(DPI_D2C_EX_ARGS) {
  (void)dtype;
  const bool utf16 = dpi_ctx_utf16(ctx);
  const bool cut_ok = dpi_is_oracle_client(ctx->client_compat) != 0;
  for (u32 i = 0; i < n_rows; ++i) {
    const u32 r = first_row + i;
    if (!dpi_check_data_valid(col, r, err, fill->ind, i)) continue;
    // The array has no room for a terminator, so the length is passed explicitly wherever t is
    // used.
    char t[QZRD_TEXT_LEN];
    (void)qzrd_base64_from_qzrd(dpi_cell<qzrd>(col, r), t, sizeof t);
    u8* e = dpi_elem(fill, i);
    const i64 stride = fill->stride;
    if (e == nullptr) {
      dpi_fill_lens(fill, i, utf16 ? 2 * QZRD_TEXT_LEN : QZRD_TEXT_LEN, 0);
      (void)dpi_set_err_info_code(err, DPI_WARN_STR_TRUNCATE, i);
      continue;
    }
    if (utf16) {
      // The text has a fixed length, so the stride alone decides: twice the text length plus two
      // bytes for the terminator is the least that passes. Falling short ends the whole call,
      // while the branch below marks only the row.
      if (stride <= 2 * QZRD_TEXT_LEN + 1 && !cut_ok) return DPI_ERR_BUF_NOT_ENOUGH;
      u64 chars = 0, used = 0, out = 0;
      if (stride >= 2) {
        (void)qz_LocalToUtf16(t, QZRD_TEXT_LEN, ctx->code->svr_code, e, static_cast<u64>(stride - 2), &chars, &used,
                              &out);
        qz_mb_set_end(e, static_cast<u32>(out), 1);
      }
      // The full length is reported even after a cut; out holds what was really written.
      dpi_fill_lens(fill, i, i64{2} * QZRD_TEXT_LEN, static_cast<i64>(out));
      dpi_fill_extra(src_lens, copied, i, sizeof(qzrd), static_cast<i64>(out));
      continue;
    }
    if (stride < (ctx->nul_term == 1 ? QZRD_TEXT_LEN + 1 : QZRD_TEXT_LEN) && !cut_ok) {
      (void)dpi_set_err_info_code(err, DPI_ERR_BUF_NOT_ENOUGH, i);
      continue;
    }
    i32 status = DPI_SUCCESS;
    const i64 w = dpi_strcpy_n(reinterpret_cast<char*>(e), stride, t, QZRD_TEXT_LEN, 0, ctx->nul_term, &status);
    dpi_fill_lens(fill, i, QZRD_TEXT_LEN, QZRD_TEXT_LEN);
    (void)dpi_set_err_info_code(err, status, i);
    dpi_fill_extra(src_lens, copied, i, sizeof(qzrd), w);
  }
  return DPI_SUCCESS;
}
