// Bounded copies of text into application buffers, character counts in a
// code page, blank handling and the small checks the converters share.
#include "qz/charset.h"

#include "charset/cs_seq.h"
#include "dpi/conv/conv.h"

namespace {

bool is_ws(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == 7 || c == ' ';
}

// Length of the character at text[pos] in the code page, or 0 when the
// text (len bytes) ends inside it.  The multi-byte code pages are read by
// the converters' sequences: an invalid one is as long as the converters
// take it, so that a byte that cannot continue it (a quote, a space) stays
// a character of its own.  In UTF-16 (machine order) a surrogate pair is
// one character, as the converters read it: a high surrogate that is the
// text's last unit is cut, one followed by anything but a low surrogate
// is a unit of its own.
u32 char_len_within(i32 code, const u8* text, u64 pos, u64 len) {
  if (cs::seq_multi_byte(code)) {
    const cs::seq q = cs::seq_of(code, text, pos, len);
    return q.kind == cs::SEQ_CUT ? 0 : q.len;
  }
  if (code == PG_UTF16) {
    const cs::u16_seq q = cs::utf16_seq(text, pos, len);
    if (q.kind == cs::SEQ_CUT) return 0;
    // A high surrogate without room for its low half after it is cut.
    if (q.kind == cs::SEQ_BAD && q.cp < 0xDC00 && len - pos < 4) return 0;
    return q.len;
  }
  const u32 w = static_cast<u32>(encoding_mblen(code, text, static_cast<u32>(pos)));
  return w == 0 || pos + w > len ? 0 : w;
}

}  // namespace

QZ_API i64 dpi_strcpy_n(char* dst, i64 cap, const char* src, i64 src_len, i64 limit, i32 nul, i32* status) {
  *status = DPI_SUCCESS;
  if (src == nullptr) return 0;
  i64 n = src_len == -3 ? static_cast<i64>(std::strlen(src)) : src_len;
  if (n < 0) n = 0;
  if (n > 0 && cap < 1) {
    *status = DPI_WARN_STR_TRUNCATE;
    return 0;
  }
  const i64 usable = limit > 0 && limit <= cap ? limit : cap;
  const i64 room = nul == 1 ? usable - 1 : usable;
  if (room < 0) return 0;
  const i64 k = n < room ? n : room;
  std::memcpy(dst, src, static_cast<size_t>(k));
  if (nul == 1) dst[k] = '\0';
  if (k < n) *status = DPI_WARN_STR_TRUNCATE;
  return k;
}

QZ_API i64 dpi_strcpy_n_bytes(char* dst, i64 cap, const char* src, i64 len, i32 nul, i32* status) {
  const i64 room = nul == 1 ? cap - 1 : cap;
  const i64 k = len < room ? len : (room > 0 ? room : 0);
  std::memcpy(dst, src, static_cast<size_t>(k));
  if (nul == 1 && cap >= 1) dst[k] = '\0';
  *status = (nul == 1 ? len >= cap : len > cap) ? DPI_WARN_STR_TRUNCATE : DPI_SUCCESS;
  return k;
}

QZ_API i64 dpi_strcpy_n_chars(char* dst, i64 cap, const char* src, i64 src_len, i64 limit, i32 code, i32 nul,
                              i32* status, const char** src_end, i64* chars) {
  const u8* s = reinterpret_cast<const u8*>(src);
  const u64 len = src_len > 0 ? static_cast<u64>(src_len) : 0;
  const i64 room = nul == 1 ? cap - 1 : cap;
  u64 pos = 0;
  i64 count = 0;
  *status = DPI_SUCCESS;
  while (pos < len && (limit == 0 || count < limit)) {
    const u32 w = char_len_within(code, s, pos, len);
    if (w == 0) {
      *status = DPI_ERR_STR_NOT_INTEGRATED;
      break;
    }
    if (static_cast<i64>(pos + w) > room) {
      *status = DPI_WARN_STR_TRUNCATE;
      break;
    }
    std::memcpy(dst + pos, s + pos, w);
    pos += w;
    ++count;
  }
  if (nul == 1 && cap >= 1) dst[pos] = '\0';
  if (src_end != nullptr) *src_end = src + pos;
  if (chars != nullptr) *chars = count;
  return static_cast<i64>(pos);
}

QZ_API i32 dpi_cacl_chars(const char* text, i64 len, i32 code, i64* chars, i64* bytes) {
  *chars = 0;
  *bytes = 0;
  if (text == nullptr) return DPI_ERR_STR_NOT_INTEGRATED;
  const u8* s = reinterpret_cast<const u8*>(text);
  const u64 n = len > 0 ? static_cast<u64>(len) : 0;
  u64 pos = 0;
  while (pos < n) {
    const u32 w = char_len_within(code, s, pos, n);
    if (w == 0) return DPI_ERR_STR_NOT_INTEGRATED;
    pos += w;
    ++*chars;
    *bytes = static_cast<i64>(pos);
  }
  return DPI_SUCCESS;
}

QZ_API i32 dpi_calc_chars_len(const char* text, i64 len, i32 code, i64* chars, i64* bytes) {
  (void)dpi_cacl_chars(text, len, code, chars, bytes);
  return 0;
}

QZ_API void dpi_fill_space(char* buf, i64 from, i64 to) {
  if (from < to) std::memset(buf + from, ' ', static_cast<size_t>(to - from));
}

QZ_API void dpi_ltrim(char* text, i64 len) {
  const i64 n = len == -3 ? static_cast<i64>(std::strlen(text)) : len;
  i64 skip = 0;
  while (skip < n && is_ws(text[skip])) ++skip;
  if (skip > 0) std::memmove(text, text + skip, static_cast<size_t>(n - skip));
  if (n >= 0) text[n - skip] = '\0';
}

QZ_API i32 dpi_trim(const char* src, i64 len, char* dst, i64 cap, i64* out_len) {
  i64 b = 0, e = len > 0 ? len : 0;
  while (b < e && src[b] == ' ') ++b;
  while (e > b && src[e - 1] == ' ') --e;
  *out_len = 0;
  if (e - b >= cap) {
    if (e == b && cap >= 1) return dst[0] = '\0', 1;
    return 0;
  }
  std::memcpy(dst, src + b, static_cast<size_t>(e - b));
  dst[e - b] = '\0';
  *out_len = e - b;
  return 1;
}

QZ_API i32 dpi_is_str_empty(const char* text, i64 len) {
  const i64 n = len == -3 && text != nullptr ? static_cast<i64>(std::strlen(text)) : len;
  if (n < 1) return 1;
  for (i64 i = 0; i < n; ++i)
    if (text[i] != ' ') return 0;
  return 1;
}

QZ_API i32 dpi_is_valid_num_str(const char* text, i64 len) {
  if (text == nullptr || text[0] == '\0') return 0;
  for (i64 i = 0; i < len; ++i)
    if (!dpi_is_char_digit(text[i])) return 0;
  return 1;
}

QZ_API i32 dpi_has_dec_fraction(const char* text, i64 len) {
  for (i64 i = 0; i + 1 < len; ++i)
    if (text[i] == '.' && dpi_is_char_digit(text[i + 1]) && text[i + 1] != '0') return 1;
  return 0;
}

QZ_API i32 dpi_is_char_digit(char c) {
  return c >= '0' && c <= '9' ? 1 : 0;
}

QZ_API i32 dpi_is_oracle_client(i32 value) {
  return value == 7 || value == 8 ? 1 : 0;
}

namespace {
constexpr i32 MAX_LEAD[10] = {1, 9, 99, 999, 9999, 99999, 999999, 9999999, 99999999, 999999999};
}

QZ_API i32 dpi_get_intv_max_lead(i32 prec) {
  return prec >= 0 && prec <= 9 ? MAX_LEAD[prec] : 0;
}

QZ_API i32 dpi_get_intv_min_lead(i32 prec) {
  if (prec == 0) return 1;
  return prec > 0 && prec <= 9 ? -MAX_LEAD[prec] : 0;
}

QZ_API u32 dpi_trunc_msec(u32 nanosec, i32 prec) {
  static constexpr u32 POW10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  if (prec >= 9) return nanosec;
  if (prec < 0) prec = 0;
  return nanosec / POW10[9 - prec];
}
