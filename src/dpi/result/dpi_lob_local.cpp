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
// characters, the same steps as a write's pieces take.
u32 char_width(const u8* text, u32 len, u32 p, i32 code_page) { return dpi_svr_char_width(text, len, p, code_page); }

// Bytes of the server's character at text[p] (p < len): its width, or the
// bytes left when the end of the text cuts it and that end is the value's
// (the server counts such a last character as one: its length and its
// positions do); 0 when the end of a piece of the value cuts it, so that
// the next piece starts with it whole.
u32 svr_char(const u8* text, u32 len, u32 p, i32 code_page, bool value_end) {
  const u32 w = char_width(text, len, p, code_page);
  if (w <= len - p) return w;
  return value_end ? len - p : 0;
}

// Bytes of the characters that begin text[0..len), at most max of them
// (0: no limit); *n their count.  A character cut by len ends them, or is
// the last of them when len is the value's end.
u32 whole_chars(const u8* text, u32 len, i32 code_page, u64 max, u64* n, bool value_end) {
  u32 p = 0;
  u64 k = 0;
  while (p < len && (max == 0 || k < max)) {
    const u32 w = svr_char(text, len, p, code_page, value_end);
    if (w == 0) break;
    p += w;
    ++k;
  }
  *n = k;
  return p;
}

// The server's text as it is (the client's code page takes it without
// conversion) copied into dst (cap bytes) as the server's characters, at
// most count of them (0: no limit), each whole, and a terminator when nul
// is 1: the copy's bytes, with *chars the characters and *status
// DPI_WARN_STR_TRUNCATE when the room ended the copy before the text's end.
i64 copy_svr_chars(const u8* text, u32 len, i32 code_page, bool value_end, u64 count, u8* dst, i64 cap, i32 nul,
                   i32* status, i64* chars) {
  const i64 room = nul == 1 ? cap - 1 : cap;
  u32 p = 0;
  i64 k = 0;
  *status = DPI_SUCCESS;
  while (p < len && (count == 0 || static_cast<u64>(k) < count)) {
    const u32 w = svr_char(text, len, p, code_page, value_end);
    if (w == 0) break;  // the next piece holds this character
    if (static_cast<i64>(p) + w > room) {
      *status = DPI_WARN_STR_TRUNCATE;
      break;
    }
    p += w;
    ++k;
  }
  if (p != 0) std::memcpy(dst, text, p);
  if (nul == 1 && cap >= 1) dst[p] = 0;
  *chars = k;
  return static_cast<i64>(p);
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
    lim = whole_chars(text, len, code_page, count, &n, false);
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
    const u32 whole = whole_chars(text, static_cast<u32>(used), code_page, 0, &n, false);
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
  (void)whole_chars(text, len, code_page, 0, &n, true);
  return n;
}

void dpi_lob_text_end(const u8* text, u32 len, i32 code_page, u64 first, dpi_lob_end* end) {
  *end = dpi_lob_end{};
  const u64 chars = dpi_lob_char_count(text, len, code_page);
  end->units = first + chars;
  u32 last = 0;
  if (chars == 0 || dpi_locate_pos(text, len, chars, code_page, &last, nullptr) != 0) return;
  if (char_width(text, len, last, code_page) > len - last) {
    end->cut_len = static_cast<u8>(len - last);
    std::memcpy(end->cut, text + last, end->cut_len);
  }
}

i32 dpi_locate_pos(const u8* text, u32 len, u64 n, i32 code_page, u32* at, i32* code) {
  if (code != nullptr) *code = 0;
  u32 p = 0;
  for (u64 k = 1; k < n; ++k) {
    if (p >= len) return 100;
    p += svr_char(text, len, p, code_page, true);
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
  const i32 found = dpi_locate_pos(i.data, len, pos, svr_code(loc), &at, nullptr);
  // Nothing at pos, also just after the last character: a reader that
  // reads on until 100 stops there, as it does on an out-of-row value.
  if (found == 100 || at == len) return 100;
  // UTF-16 text counts the CLOB's characters (a surrogate pair is one).
  if (ctype == DSQL_C_WCHAR || con->cnvt.local_code == PG_UTF16) {
    return copy_status(loc, dpi_lob_utf16_text(i.data + at, len - at, svr_code(loc), count, dst, cap,
                                               ctype != DSQL_C_CHAR, chars_out, bytes));
  }
  const i32 nul = ctype == DSQL_C_CHAR ? 0 : 1;
  // Text that the client's code page takes as it is: the server's bytes,
  // copied as the server's characters (each whole, a last one that the
  // value's end cuts included), at most count of them, and counted as the
  // server counts them, whatever the client's code page would make of the
  // bytes: the units read give the next read's position.  The end of a
  // piece that the value goes on after leaves a character it cuts to the
  // next piece.
  if (!dpi_recv_converts(con->cnvt.recv_mode)) {
    const bool value_end = i.kind == DPI_LOB_KIND_INROW || i.last_piece != 0;
    i32 status = 0;
    if (cap <= 0) {
      *bytes = 0;
      *chars_out = 0;
      return copy_status(loc, DPI_WARN_STR_TRUNCATE);
    }
    *bytes = copy_svr_chars(i.data + at, len - at, svr_code(loc), value_end, count, dst, cap, nul, &status, chars_out);
    return copy_status(loc, status);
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
  if (dpi_locate_pos(i.data, len, pos, cp, &at, nullptr) == 100) return 100;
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
    cut = dpi_locate_pos(i.data, len, new_len + 1, svr_code(loc), &at, nullptr) == 0 ? at : len;
  }
  if (cut < len) i.data_len = static_cast<i32>(cut);
  i.total_len = i.data_len;
  return 0;
}
