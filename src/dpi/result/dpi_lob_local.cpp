// The local copy of an in-row LOB value (the whole text the locator holds,
// in the server's code page for a CLOB): position look-up, copies from a
// position into the application's buffer, overwrites and cuts.  The copy
// never passes 32,768 bytes nor covers bytes it does not hold.
#include "dpi/result/dpi_lob_local.h"

#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/conv/conv.h"
#include "dpi/core/dpi_cnvt.h"
#include "dpi/result/dpi_fetch_fill.h"
#include "dpi/result/dpi_val_cnvt.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_types.h"
#include "qz/charset.h"

namespace {

constexpr u32 SCRATCH = 32768;

i32 loc_fail(dpi_lob_locator* loc, i32 code) {
  dpi_lob_diag_put(loc, code, -1, -1, nullptr);
  return -1;
}

i32 svr_code(const dpi_lob_locator* loc) { return loc->con->cnvt.svr_code; }

// Records the copy's cut (70004) as 1, a failed copy as -1.
i32 copy_status(dpi_lob_locator* loc, i32 status) {
  if (status < 0) return loc_fail(loc, status);
  if (status == DPI_WARN_STR_TRUNCATE) {
    dpi_lob_diag_put(loc, DPI_WARN_STR_TRUNCATE, -1, -1, nullptr);
    return 1;
  }
  return 0;
}

// A copy that would not fit the fixed area drops the value: the locator
// cannot stand for the server's value any longer.
i32 too_long(dpi_lob_locator* loc) {
  dpi_lob_clear(loc);
  return loc_fail(loc, DPI_ERR_INVALID_COMM_MSG);
}

// Width of the character at text[p] (p < len) as the server counts its
// characters: its lead byte's width in the code page.  A GB18030 lead as
// the last byte is taken as two bytes (cut) without reading past the text.
u32 char_width(const u8* text, u32 len, u32 p, i32 code_page) {
  if (code_page == PG_GB18030 && p + 1 >= len && text[p] >= 0x81 && text[p] <= 0xFE) return 2;
  const i32 w = encoding_mblen(code_page, text, p);
  return w > 0 ? static_cast<u32>(w) : 1u;
}

// Bytes of the whole characters that begin text[0..len), at most max of
// them (0: no limit); *n their count.  A character cut by len ends them.
u32 whole_chars(const u8* text, u32 len, i32 code_page, u64 max, u64* n) {
  u32 p = 0;
  u64 k = 0;
  while (p < len && (max == 0 || k < max)) {
    const u32 w = char_width(text, len, p, code_page);
    if (w > len - p) break;
    p += w;
    ++k;
  }
  *n = k;
  return p;
}

}  // namespace

i32 dpi_lob_utf16_text(const u8* text, u32 len, i32 code_page, u64 count, u8* dst, i64 cap, bool term, i64* chars,
                       i64* bytes) {
  *chars = 0;
  *bytes = 0;
  // The characters the count allows; a character cut by the end of the
  // text goes to the converter, which refuses it.
  u64 n = 0;
  u32 lim = len;
  if (count != 0) {
    lim = whole_chars(text, len, code_page, count, &n);
    if (n < count) lim = len;
    n = 0;
  }
  const i64 room = (term ? cap - 2 : cap) & ~static_cast<i64>(1);  // whole units before the terminator
  u64 used = 0, out = 0;
  i32 rc = EC_WARN_STRING_TRUNCATED;
  if (room > 0) {
    u64 converted = 0;
    rc = qz_LocalToUtf16(text, lim, code_page, dst, static_cast<u64>(room), &converted, &used, &out);
    if (rc < 0) return dpi_text_cnvt_code(rc);
    // The converter reads an invalid sequence in steps of its own: one
    // that stopped inside a character of the server is taken back to its
    // start, so that the next read begins at a whole character.
    const u32 whole = whole_chars(text, static_cast<u32>(used), code_page, 0, &n);
    if (whole < used) {
      rc = qz_LocalToUtf16(text, whole, code_page, dst, static_cast<u64>(room), &converted, &used, &out);
      if (rc < 0) return dpi_text_cnvt_code(rc);
      rc = EC_WARN_STRING_TRUNCATED;
    }
  }
  if (term && cap >= static_cast<i64>(out) + 2) std::memset(dst + out, 0, 2);
  *chars = static_cast<i64>(n);
  *bytes = static_cast<i64>(out);
  return rc == EC_WARN_STRING_TRUNCATED && lim > 0 ? DPI_WARN_STR_TRUNCATE : DPI_SUCCESS;
}

u64 dpi_lob_char_count(const u8* text, u32 len, i32 code_page) {
  u64 n = 0;
  (void)whole_chars(text, len, code_page, 0, &n);
  return n;
}

i32 dpi_locate_pos(const u8* text, u32 len, u64 n, i32 code_page, u32* at, i32* code) {
  u32 p = 0;
  for (u64 k = 1; k < n; ++k) {
    if (p >= len) return 100;
    const u32 w = char_width(text, len, p, code_page);
    if (w > len - p) {
      if (code != nullptr) *code = DPI_ERR_ILLEGAL_CHAR;
      return -1;
    }
    p += w;
  }
  *at = p;
  return 0;
}

i32 dpi_copy_chars_from_pos(dpi_lob_locator* loc, u64 pos, i16 ctype, u64 count, u8* scratch, u8* dst, i64 cap,
                            i64* chars_out, i64* bytes) {
  dpi_con* con = loc->con;
  const dpi_lob_info& i = loc->info;
  const u32 len = static_cast<u32>(i.data_len);
  u32 at = 0;
  i32 code = 0;
  const i32 found = dpi_locate_pos(i.data, len, pos, svr_code(loc), &at, &code);
  if (found < 0) return loc_fail(loc, code);
  // Nothing at pos, also just after the last character: a reader that
  // reads on until 100 stops there, as it does on an out-of-row value.
  if (found == 100 || at == len) return 100;
  // UTF-16 text counts the CLOB's characters (a surrogate pair is one).
  if (ctype == DSQL_C_WCHAR || con->cnvt.local_code == PG_UTF16) {
    return copy_status(loc, dpi_lob_utf16_text(i.data + at, len - at, svr_code(loc), count, dst, cap,
                                               ctype != DSQL_C_CHAR, chars_out, bytes));
  }
  // Text of the client's code page: converted first, then whole
  // characters of it copied, at most count of them.  The units read are
  // the server's characters that the copy stands for, so that they give
  // the next read's position: a Big5 code of a letter and its mark stands
  // for two characters of a UTF-8 server, the letter and the mark of a
  // Big5 server's code for one.
  i64 copied = 0, full = 0;
  const i32 rc = dpi_val_d2c(con, nullptr, loc->svr_sel, &loc->dtype, i.data + at, len - at, DSQL_C_CHAR, scratch,
                             SCRATCH, &copied, &full);
  if (rc < 0) return loc_fail(loc, rc);
  const char* end = nullptr;
  i64 chars = 0;
  i32 status = 0;
  const i32 nul = ctype == DSQL_C_CHAR ? 0 : 1;
  if (cap <= 0) {
    *bytes = 0;
    status = copied > 0 ? DPI_WARN_STR_TRUNCATE : 0;
    end = reinterpret_cast<const char*>(scratch);
  } else {
    *bytes = dpi_strcpy_n_chars(reinterpret_cast<char*>(dst), cap, reinterpret_cast<const char*>(scratch), copied,
                                static_cast<i64>(count), con->cnvt.local_code, nul, &status, &end, &chars);
  }
  *chars_out = chars + dpi_cnvt_src_extra(svr_code(loc), con->cnvt.local_code, scratch, static_cast<u64>(*bytes));
  if (status == DPI_WARN_STR_TRUNCATE && count != 0 && static_cast<u64>(chars) == count &&
      static_cast<i64>(end - reinterpret_cast<const char*>(scratch)) < copied && cap > *bytes + nul)
    status = 0;  // the count, not the buffer, ended the copy
  // A copy whose conversion did not fit the scratch is cut even when the
  // buffer took all of the scratch.
  if (status == 0 && rc == DPI_WARN_STR_TRUNCATE && !(count != 0 && static_cast<u64>(chars) == count))
    status = DPI_WARN_STR_TRUNCATE;
  return copy_status(loc, status);
}

i32 dpi_copy_bytes_from_pos(dpi_lob_locator* loc, u64 pos, i16 ctype, u64 count, u8* scratch, u8* dst, i64 cap,
                            i64* units, i64* bytes) {
  const dpi_lob_info& i = loc->info;
  const u32 len = static_cast<u32>(i.data_len);
  if (pos == 0 || pos > len) return 100;  // nothing at pos, also at the end + 1
  const u32 at = static_cast<u32>(pos - 1);
  i64 copied = 0, full = 0;
  const i32 rc = dpi_val_d2c(loc->con, nullptr, loc->svr_sel, &loc->dtype, i.data + at, len - at, ctype, scratch,
                             SCRATCH, &copied, &full);
  if (rc < 0) return loc_fail(loc, rc);
  i32 status = 0;
  const i64 limit = count != 0 && static_cast<i64>(count) < cap ? static_cast<i64>(count) : cap;
  *bytes = dpi_strcpy_n(reinterpret_cast<char*>(dst), cap, reinterpret_cast<const char*>(scratch), copied, limit, 0,
                        &status);
  *units = *bytes;
  if (*bytes < copied && !(count != 0 && static_cast<u64>(*bytes) == count)) status = DPI_WARN_STR_TRUNCATE;
  return copy_status(loc, status);
}

i32 dpi_set_chars_from_pos(dpi_lob_locator* loc, u64 pos, const u8* v, u32 n) {
  dpi_lob_info& i = loc->info;
  const u32 len = static_cast<u32>(i.data_len);
  const i32 cp = svr_code(loc);
  u32 at = 0;
  i32 code = 0;
  const i32 found = dpi_locate_pos(i.data, len, pos, cp, &at, &code);
  if (found == 100) return 100;
  if (found < 0) return loc_fail(loc, code);
  // As many old characters as the new text has are replaced; the old
  // characters after them stay.
  const u64 chars = dpi_lob_char_count(v, n, cp);
  u32 skip = 0;
  const i32 past = dpi_locate_pos(i.data + at, len - at, chars + 1, cp, &skip, nullptr);
  const u32 end = past == 0 ? at + skip : len;
  const u32 tail = len - end;
  if (static_cast<u64>(at) + n + tail > DPI_LOB_DATA_MAX) return too_long(loc);
  if (tail != 0) std::memmove(i.data + at + n, i.data + end, tail);
  std::memcpy(i.data + at, v, n);
  i.data_len = static_cast<i32>(at + n + tail);
  i.total_len = i.data_len;
  return 0;
}

i32 dpi_set_bytes_from_pos(dpi_lob_locator* loc, u64 pos, const u8* v, u32 n) {
  dpi_lob_info& i = loc->info;
  const u32 len = static_cast<u32>(i.data_len);
  if (pos == 0 || pos - 1 > len) return loc_fail(loc, DPI_ERR_DESC_INDEX);
  const u64 at = pos - 1;
  if (at + n > DPI_LOB_DATA_MAX) return too_long(loc);
  std::memcpy(i.data + at, v, n);
  if (at + n > len) i.data_len = static_cast<i32>(at + n);
  i.total_len = i.data_len;
  return 0;
}

i32 dpi_trunc_lob_to_pos(dpi_lob_locator* loc, u64 new_len) {
  dpi_lob_info& i = loc->info;
  const u32 len = static_cast<u32>(i.data_len);
  u64 cut = new_len;
  if (loc->dtype.type == DPI_DT_CLOB) {
    u32 at = 0;
    i32 code = 0;
    const i32 found = dpi_locate_pos(i.data, len, new_len + 1, svr_code(loc), &at, &code);
    if (found < 0) return loc_fail(loc, code);
    cut = found == 0 ? at : len;
  }
  if (cut < len) i.data_len = static_cast<i32>(cut);
  i.total_len = i.data_len;
  return 0;
}
