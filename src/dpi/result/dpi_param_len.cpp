// Lengths of bound parameter values as the application gives them (see
// dpi_param_len.h).
#include "dpi/result/dpi_param_len.h"

#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/wire/dpi_types.h"
#include "qz/util.h"

// Default application type of a database type.
i16 dpi_dtype_ctype(u16 t) {
  switch (t) {
    case 3: return 7;
    case 5: return 8;
    case 6: return 1;
    case 7: case 13: return 3;
    case 8: return 10;
    case 9: return 16;
    case 10: return 5;
    case 11: return 6;
    case 12: case 17: case 18: return 12;
    case 14: return 13;
    case 15: return 14;
    case 16: return 15;
    default: return 0;
  }
}

u32 dpi_ctype_fixed_size(i16 c) {
  static const u8 SIZES[] = {0, 2, 2, 4, 4, 4, 8, 1, 1, 1, 8, 8, 0, 6, 6, 16, 19};
  if (c >= 0 && c < static_cast<i16>(sizeof SIZES)) return SIZES[c];
  if (c >= 17 && c <= 29) return 28;
  return c == DPI_C_LOB_HANDLE || c == DPI_C_RSET || (c >= 31 && c <= 34) ? 8 : 0;
}

// Reads the length of row k of the binding: *ind the indicator, *len the
// octet length.
void dpi_row_lengths(const dpi_apd_rec* a, const dpi_row_ad& ad, i64* ind, i64* len) {
  *ind = ad.ind != nullptr ? *ad.ind : (ad.len != nullptr ? *ad.len : 0);
  if (ad.len != nullptr)
    *len = *ad.len;
  else if (ad.ind != nullptr && (*ad.ind < 0 || dpi_ctype_fixed_size(a->ctype) == 0))
    *len = *ad.ind;
  else
    *len = dpi_ctype_fixed_size(a->ctype) != 0 ? dpi_ctype_fixed_size(a->ctype) : a->buf_len;
}

// The length of text bound with neither a length nor an indicator: the
// text ends at its terminator (a zero byte, or a zero unit in UTF-16),
// looked for within the buffer length; with no terminator there it is the
// whole buffer.  A buffer length of 0 or less leaves it NUL-terminated with
// no bound (DPI_NTS), as for an explicit DSQL_NTS.
i64 dpi_unmeasured_text_len(const void* data, i64 buf_len, bool utf16) {
  if (buf_len <= 0) return DPI_NTS;
  const auto* b = static_cast<const u8*>(data);
  if (!utf16) {
    const void* z = std::memchr(b, 0, static_cast<size_t>(buf_len));
    return z != nullptr ? static_cast<const u8*>(z) - b : buf_len;
  }
  const i64 units = buf_len / 2;
  for (i64 k = 0; k < units; ++k)
    if (b[2 * k] == 0 && b[2 * k + 1] == 0) return 2 * k;
  return 2 * units;
}

i64 dpi_param_value_len(const dpi_con* con, const dpi_apd_rec* a, const dpi_ipd_rec* p, const dpi_row_ad& ad) {
  const i16 ctype = a->ctype == DPI_C_DEFAULT ? dpi_dtype_ctype(static_cast<u16>(p->c.dtype.type)) : a->ctype;
  const bool utf16 = ctype == DPI_C_NCHAR && (a->char_set == DPI_PG_UTF16 || con->cnvt.local_code == DPI_PG_UTF16);
  i64 ind = 0, len = 0;
  dpi_row_lengths(a, ad, &ind, &len);
  if (ind == DPI_NULL_DATA) return DPI_NULL_DATA;
  if (ad.ind == nullptr && ad.len == nullptr && ctype == DPI_C_NCHAR && ad.data != nullptr)
    len = dpi_unmeasured_text_len(ad.data, a->buf_len, utf16);
  if (len == DPI_NTS && dpi_ctype_fixed_size(ctype) == 0 && ad.data != nullptr) {
    len = utf16 ? static_cast<i64>(qz_mb_len(static_cast<const char*>(ad.data), 1))
                : static_cast<i64>(std::strlen(static_cast<const char*>(ad.data)));
  }
  return len;
}
