// Number and text formatting.
#include "util/utl_fmt.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "qz/errcodes.h"
#include "util/utl_text_internal.h"

namespace {

// The size a list writer without a size argument may use: the bound its
// caller provides by contract, kept within u32.
u32 list_room(u64 bound) {
  // A plain cast would keep only the low 32 bits: a bound of 0x100000005 would become 5 and cut
  // the list to almost nothing.
  return bound > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(bound);
}

// "[" + items joined by ", " + "]", or "(NULL)" for no items.
template <class Item>
char* list_text(char* buf, u32 size, u32 count, Item item) {
  bounded_text t(buf, size);
  // No item is read for an empty list, so the value pointer may be null when count is 0.
  if (count == 0) {
    t.add("(NULL)");
    return buf;
  }
  t.add("[");
  for (u32 i = 0; i < count; ++i) {
    if (i) t.add(", ");
    item(t, i);
  }
  t.add("]");
  return buf;
}

}  // namespace

// Returns the characters stored without the NUL, not the length the whole text would need as
// vsnprintf does. A 20-character text in a buffer of 8 returns 7, so the result alone does not
// tell a cut text from one that just fits.
i32 qz_vsnprintf(char* buf, u32 size, const char* fmt, va_list ap) {
  if (size == 0 || buf == nullptr) return 0;
  va_list cp;
  // Formatting uses up a va_list, so it runs on a copy and the caller's ap stays usable.
  va_copy(cp, ap);
  int n = std::vsnprintf(buf, size, fmt, cp);
  va_end(cp);
  if (n < 0) {
    buf[0] = '\0';
    return 0;
  }
  return static_cast<u32>(n) >= size ? static_cast<i32>(size - 1) : n;
}

i32 qz_snprintf(char* buf, u32 size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  i32 n = qz_vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

// Writes no NUL; the text is the *out_len bytes at dst. When the number needs more than width
// characters, EC_DATA_LOSE is returned and dst and *out_len stay untouched.
i32 str_from_int(i32 v, u32 width, char* dst, u32* out_len) {
  if (width > 11) width = 11;
  char work[11];
  u32 n = 0;
  // INT32_MIN has no positive i32 counterpart, so the negation below would overflow; its fixed
  // text needs all 11 characters.
  if (v == INT32_MIN) {
    static const char INT32_MIN_TEXT[] = "-2147483648";
    if (width < 11) return EC_DATA_LOSE;
    std::memcpy(dst, INT32_MIN_TEXT, 11);
    if (out_len) *out_len = 11;
    return 0;
  }
  bool neg = v < 0;
  u32 m = neg ? static_cast<u32>(-v) : static_cast<u32>(v);
  do {
    // Digits come out lowest first and fill work from its end. For -42, '2' goes to work[10], '4'
    // to work[9] and '-' to work[8]; n is then 3 and the copy starts at work + 8.
    work[10 - n++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m);
  if (neg) work[10 - n++] = '-';
  if (n > width) return EC_DATA_LOSE;
  std::memcpy(dst, work + 11 - n, n);
  if (out_len) *out_len = n;
  return 0;
}

// Pads with zeros and keeps only the lowest width digits: with width 3, 7 gives "007" and 1234
// gives "234". dst needs width + 1 bytes and is not written for a width outside 1 to 5.
void qz_itoa_with_len(char* dst, u32 value, u32 width) {
  if (width < 1 || width > 5) return;
  for (u32 i = width; i-- > 0;) {
    dst[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  dst[width] = '\0';
}

u32 utl_get_ulint64_len(u64 v) {
  u32 n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

u32 utl_get_lint64_len(i64 v) {
  // Negating as unsigned is defined even for INT64_MIN, which becomes 2^63 with 19 digits. The
  // sign is not counted: -42 gives 2.
  u64 m = v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v);
  return utl_get_ulint64_len(m);
}

i32 utl_bin_to_char(const u8* bytes, u32 len, char* out) {
  static const char HEX_DIGITS[] = "0123456789ABCDEF";
  for (u32 i = 0; i < len; ++i) {
    out[2 * i] = HEX_DIGITS[bytes[i] >> 4];
    out[2 * i + 1] = HEX_DIGITS[bytes[i] & 0x0F];
  }
  out[2 * static_cast<size_t>(len)] = '\0';
  return 0;
}

u32 utl_format_seconds(u32 seconds, char* buf) {
  // Hours are not wrapped into days: 90061 seconds give "25:01:01".
  int n = std::snprintf(buf, UTL_SECONDS_TEXT_SIZE, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                        seconds % 60);
  return n < 0 ? 0 : static_cast<u32>(n);
}

char* qz_local_time_str(char* buf) {
  time_t now = std::time(nullptr);
  // std::time reports failure as -1; the largest 32-bit time stands in for any negative value.
  if (now < 0) now = 2147483647;
  tm lt{};
  localtime_r(&now, &lt);
  // Every field is kept to its width so the text always fits the buffer.
  auto u = [](int v, unsigned mod) { return static_cast<unsigned>(v < 0 ? 0 : v) % mod; };
  std::snprintf(buf, UTL_LOCAL_TIME_TEXT_SIZE, "%04u-%02u-%02u %02u:%02u:%02u", u(lt.tm_year + 1900, 10000),
                u(lt.tm_mon + 1, 100), u(lt.tm_mday, 100), u(lt.tm_hour, 100), u(lt.tm_min, 100), u(lt.tm_sec, 100));
  return buf;
}

char* utl_get_int_arr_str_low(char* buf, u32 size, u32 count, const i32* vals) {
  return list_text(buf, size, count, [vals](bounded_text& t, u32 i) { t.add("%d", vals[i]); });
}

char* utl_get_int64_arr_str_low(char* buf, u32 size, u32 count, const i64* vals) {
  return list_text(buf, size, count, [vals](bounded_text& t, u32 i) { t.add("%" PRId64, vals[i]); });
}

char* utl_get_byte_arr_str_low(char* buf, u32 size, u32 count, const u8* vals) {
  return list_text(buf, size, count, [vals](bounded_text& t, u32 i) { t.add("%u", static_cast<unsigned>(vals[i])); });
}

char* utl_get_num_arr_str_low(char* buf, u32 size, u32 count, const void* vals, u32 elem_width) {
  // Width 2 selects unsigned 16-bit elements; any other width reads vals as an i32 array.
  if (elem_width == 2) {
    const u16* v = static_cast<const u16*>(vals);
    return list_text(buf, size, count, [v](bounded_text& t, u32 i) { t.add("%u", static_cast<unsigned>(v[i])); });
  }
  const i32* v = static_cast<const i32*>(vals);
  return list_text(buf, size, count, [v](bounded_text& t, u32 i) { t.add("%d", v[i]); });
}

char* utl_get_name_arr_str_low(char* buf, u32 size, u32 count, const char (*names)[UTL_NAME_SLOT_SIZE]) {
  return list_text(buf, size, count, [names](bounded_text& t, u32 i) {
    t.add("%.*s", 128, names[i]);  // a slot holds at most 128 characters
  });
}

// No size is passed, so buf must hold at least UTL_INT_ARR_STR_SIZE(count) bytes; the other
// writers without a size rely on their own macros likewise.
char* utl_get_int_arr_str(char* buf, u32 count, const i32* vals) {
  return utl_get_int_arr_str_low(buf, list_room(UTL_INT_ARR_STR_SIZE(count)), count, vals);
}

char* utl_get_int64_arr_str(char* buf, u32 count, const i64* vals) {
  return utl_get_int64_arr_str_low(buf, list_room(UTL_INT64_ARR_STR_SIZE(count)), count, vals);
}

char* utl_get_byte_arr_str(char* buf, u32 count, const u8* vals) {
  return utl_get_byte_arr_str_low(buf, list_room(UTL_BYTE_ARR_STR_SIZE(count)), count, vals);
}

char* utl_get_num_arr_str(char* buf, u32 count, const void* vals, u32 elem_width) {
  return utl_get_num_arr_str_low(buf, list_room(UTL_NUM_ARR_STR_SIZE(count)), count, vals, elem_width);
}

char* utl_get_name_arr_str(char* buf, u32, u32 count, const char (*names)[UTL_NAME_SLOT_SIZE]) {
  return utl_get_name_arr_str_low(buf, list_room(UTL_NAME_ARR_STR_SIZE(count)), count, names);
}

// Gives 1 for true, 0 for false and 2 for text that is neither. Mode 4 never gives 2: there,
// anything but a 1 with optional leading zeros is false.
i32 utl_string_to_bool(i32 compat_mode, const char* text, u32 len) {
  if (text == nullptr) len = 0;
  u32 b = 0, e = len;
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  const char* t = text + b;
  u32 n = e - b;
  if (compat_mode == 4) {
    if (n == 0) return 0;
    // The last character is kept, so "000" ends as "0" and "001" as "1".
    while (n > 1 && *t == '0') {
      ++t;
      --n;
    }
    return n == 1 && *t == '1' ? 1 : 0;
  }
  // The length is compared first because text is bounded by len and need not end in a NUL.
  auto is = [t, n](const char* word) { return std::strlen(word) == n && strncasecmp(t, word, n) == 0; };
  switch (n) {
    case 1:
      if (is("1") || is("y") || is("t")) return 1;
      if (is("0") || is("n") || is("f")) return 0;
      return 2;
    case 2:
      return is("on") ? 1 : is("no") ? 0 : 2;
    case 3:
      return is("yes") ? 1 : is("off") ? 0 : 2;
    case 4:
      return is("true") ? 1 : 2;
    case 5:
      return is("false") ? 0 : 2;
    default:
      return 2;
  }
}

// Only value 1 counts as true, so the 2 of utl_string_to_bool prints as false. The result is a
// constant string that must not be freed or changed.
const char* utl_bool_to_string(i32 compat_mode, i32 value, u32* out_len) {
  const char* s = compat_mode == 4 ? (value == 1 ? "1" : "0") : (value == 1 ? "TRUE" : "FALSE");
  if (out_len) *out_len = static_cast<u32>(std::strlen(s));
  return s;
}
