// Text editing, case mapping and splitting.
#include "util/utl_str.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "qz/errcodes.h"
#include "util/utl_check.h"

namespace {

// Wider than the blank-only test in trunc_blanks, utl_trim_username and utl_process_space, which
// leave tabs and line ends alone.
bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// UTF-16 units are read through memcpy: application buffers need not be
// aligned.
u16 unit_at(const void* p, u32 i) {
  u16 u;
  std::memcpy(&u, static_cast<const u8*>(p) + 2 * static_cast<size_t>(i), 2);
  return u;
}

// Folds ASCII letters only; other units compare by value.
u16 fold_unit(u16 u) { return (u >= 65 && u <= 90) ? static_cast<u16>(u + 32) : u; }

// Case-insensitive UTF-16 comparison of at most max_units units.
i32 utf16_icmp(const void* a, const void* b, u32 max_units) {
  for (u32 i = 0; i < max_units; ++i) {
    u16 x = fold_unit(unit_at(a, i)), y = fold_unit(unit_at(b, i));
    if (x != y) return x < y ? -1 : 1;
    // The units are equal here, so a zero means both texts ended together. Without this test the
    // loop would read past the terminators.
    if (x == 0) return 0;
  }
  return 0;
}

// Copies text with every occurrence of ch preceded by `lead` (ch itself
// doubles it); terminated; returns the new length.
u32 copy_with_lead(const char* text, size_t len, char* out, char ch, char lead) {
  u32 n = 0;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == ch) out[n++] = lead;
    out[n++] = text[i];
  }
  return n;
}

void trunc_blanks(const char* text, size_t len, char* out, u32* out_len) {
  size_t b = 0, e = len;
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  // memmove lets out overlap text, so trimming in place works. A text of blanks only gives b equal
  // to e and an empty result.
  std::memmove(out, text + b, e - b);
  out[e - b] = '\0';
  if (out_len) *out_len = static_cast<u32>(e - b);
}

// Cuts the text at its commas in place and hands each item, with the
// number kept so far, to take(): 1 keeps it, 0 skips it, -1 ends the list.
// Stops after max_count kept items; returns their number.
template <typename Take>
u32 split_commas(char* text, u32 max_count, Take take) {
  // Returns before any comma is overwritten, so a max_count of 0 leaves the text as it was.
  if (text == nullptr || text[0] == '\0' || max_count == 0) return 0;
  u32 n = 0;
  for (char* item = text; n < max_count;) {
    char* comma = std::strchr(item, ',');
    if (comma) *comma = '\0';
    const int r = take(item, n);
    if (r < 0) break;
    // Skipped items add 0, so kept items fill consecutive slots: "A,,B" through
    // utl_str_to_name_arr gives slots 0 and 1.
    n += static_cast<u32>(r);
    if (comma == nullptr) break;
    item = comma + 1;
  }
  return n;
}

}  // namespace

char qzupper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

char qzlower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

char* qz_strupr(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p; ++p) *p = qzupper(*p);
  return text;
}

i32 qz_strncmp_ncs(const void*, const char* s1, const char* s2, u32 len) {
  if (len == 0) return 0;
  return strncasecmp(s1, s2, len);
}

u32 qz_mb_len(const void* text, i32 utf16) {
  if (text == nullptr) return 0;
  if (!utf16) return static_cast<u32>(std::strlen(static_cast<const char*>(text)));
  u32 i = 0;
  while (unit_at(text, i) != 0) ++i;
  // The length is in bytes without the terminator: three units give 6.
  return 2 * i;
}

void qz_mb_set_end(void* buf, u32 len, i32 utf16) {
  u8* p = static_cast<u8*>(buf);
  p[len] = 0;
  if (utf16) p[len + 1] = 0;
}

void* qz_mb_strcpy(void* dst, const void* src, i32 utf16) {
  // The length is taken before anything moves, since an overlapping copy may overwrite the
  // source's terminator.
  u32 len = qz_mb_len(src, utf16);
  std::memmove(dst, src, len);
  qz_mb_set_end(dst, len, utf16);
  return dst;
}

i32 qz_mb_strcmp(const void* s1, const void* s2, i32 utf16) {
  if (!utf16) return std::strcmp(static_cast<const char*>(s1), static_cast<const char*>(s2));
  u32 l1 = qz_mb_len(s1, 1), l2 = qz_mb_len(s2, 1);
  // Equality needs the same bytes and the same length. When one text is a prefix of the other, the
  // shorter one sorts first.
  int c = std::memcmp(s1, s2, l1 < l2 ? l1 : l2);
  if (c != 0) return c;
  return l1 == l2 ? 0 : (l1 < l2 ? -1 : 1);
}

i32 qz_mb_stricmp(const void* s1, const void* s2, i32 utf16) {
  if (!utf16) return strcasecmp(static_cast<const char*>(s1), static_cast<const char*>(s2));
  // The maximum count serves as no limit; the terminators end the comparison.
  return utf16_icmp(s1, s2, UINT32_MAX);
}

i32 qz_mb_strnicmp(const void* s1, const void* s2, u32 byte_len, i32 utf16) {
  if (!utf16) {
    if (byte_len == 0) return 0;
    return strncasecmp(static_cast<const char*>(s1), static_cast<const char*>(s2), byte_len);
  }
  // The limit arrives in bytes, so an odd last byte is ignored: 5 compares two units.
  return utf16_icmp(s1, s2, byte_len / 2);
}

void utl_trunc_str(const char* text, char* out, u32* out_len) {
  trunc_blanks(text, text ? std::strlen(text) : 0, out, out_len);
}

void utl_trunc_str_ex(const char* text, char* out, u32 len, u32* out_len) {
  trunc_blanks(text, text ? len : 0, out, out_len);
}

// last points at the final character, not past it. For "ab  " it is start + 3; p stops at 'b' and
// the terminator goes to index 2.
void utl_trim_space_right(char* start, char* last) {
  char* p = last;
  while (p >= start && is_white(*p)) {
    // Ends an all-white text here, so p never moves in front of the buffer.
    if (p == start) {
      *start = '\0';
      return;
    }
    --p;
  }
  p[1] = '\0';
}

// Returns a pointer into text and changes nothing; with only white space in the first len
// characters it returns text + len.
char* utl_trim_space_left(char* text, u32 len) {
  u32 i = 0;
  while (i < len && is_white(text[i])) ++i;
  return text + i;
}

char* utl_trim_space_left_2(char* text) {
  while (is_white(*text)) ++text;
  return text;
}

// Cuts the right end in place but handles the left end by advancing the caller's pointer. A caller
// that must free the buffer has to keep the original address.
void utl_trim_lr_space(char** text) {
  char* p = utl_trim_space_left_2(*text);
  size_t len = std::strlen(p);
  while (len > 0 && is_white(p[len - 1])) --len;
  p[len] = '\0';
  *text = p;
}

// Removes trailing blanks in place and returns 1 if any text remains, 0 for a null or blank-only
// name.
i32 utl_trim_username(char* text) {
  if (text == nullptr) return 0;
  size_t len = std::strlen(text);
  while (len > 0 && text[len - 1] == ' ') text[--len] = '\0';
  return len > 0 ? 1 : 0;
}

// Reduces each run of blanks to one and drops those at both ends: "  a  b " becomes "a b".
void utl_process_space(char* text) {
  if (text == nullptr) return;
  char* w = text;
  bool pending = false;
  for (const char* r = text; *r; ++r) {
    if (*r == ' ') {
      pending = w != text;  // blanks before the first word are dropped
      continue;
    }
    // A blank is written only after at least one was read, so w cannot overtake r. A run at the
    // end stays pending and is never written.
    if (pending) *w++ = ' ';
    pending = false;
    *w++ = *r;
  }
  *w = '\0';
}

u32 dup_chr(const char* text, char* out, char ch) {
  // The returned length is the index where the terminator belongs.
  u32 n = copy_with_lead(text, std::strlen(text), out, ch, ch);
  out[n] = '\0';
  return n;
}

u32 dup_chr2(const char* text, char* out, u32, char ch) { return dup_chr(text, out, ch); }

u32 dup_chr_ex(const char* text, char* out, u32, char ch, char esc) {
  u32 n = copy_with_lead(text, std::strlen(text), out, ch, esc);
  out[n] = '\0';
  return n;
}

// Goes by length, so zero bytes inside buf are copied like other characters.
u32 dup_chr_with_length(const char* buf, u32 len, char* out, u32, char ch) {
  return copy_with_lead(buf, len, out, ch, ch);
}

void utl_process_string_using_quote(char* text, char quote) {
  if (text == nullptr) return;
  size_t len = std::strlen(text);
  size_t extra = 0;
  for (size_t i = 0; i < len; ++i)
    if (text[i] == quote) ++extra;
  if (extra == 0) return;
  // Doubling from the right end works in place without a temporary copy.
  size_t w = len + extra;
  text[w] = '\0';
  // For a'b, len is 3 and w starts at 4: b goes to index 3, the quote to 2 and 1, and a stays at
  // 0. Since w is not below r, no unread character is overwritten.
  for (size_t r = len; r-- > 0;) {
    text[--w] = text[r];
    if (text[r] == quote) text[--w] = quote;
  }
}

void utl_process_string_with_single_quotes(char* text) { utl_process_string_using_quote(text, '\''); }

void utl_process_string_with_double_quotes(char* text) { utl_process_string_using_quote(text, '"'); }

u32 utl_str_to_num_arr(char* text, u32 max_count, i32* arr) {
  return split_commas(text, max_count, [arr](char* item, u32 n) {
    if (!utl_is_integer(item)) return -1;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(item, &end, 10);
    // A negative, too large or malformed item ends the list, and the numbers before it stay:
    // "1,2,x,4" returns 2.
    if (*end != '\0' || errno == ERANGE || v < 0 || v > INT32_MAX) return -1;
    arr[n] = static_cast<i32>(v);
    return 1;
  });
}

u32 utl_str_to_name_arr(char* text, u32 max_count, char (*names)[UTL_NAME_SLOT_SIZE]) {
  return split_commas(text, max_count, [names](char* item, u32 n) {
    const size_t len = std::strlen(item);
    if (len >= UTL_NAME_SLOT_SIZE) return -1;  // a name that does not fit its slot ends the list
    if (len == 0) return 0;
    // len + 1 copies the terminator as well; a name of 128 characters fills the slot exactly.
    std::memcpy(names[n], item, len + 1);
    return 1;
  });
}

// Records offsets into text, not pointers. Runs of separators produce no empty items: "ab;;cd"
// split at ';' gives offsets 0 and 4.
i32 utl_str_split_with_pos_arr(char* text, char sep, u32 max_len, u32 max_count, u32* pos, u32* out_count) {
  u32 n = 0;
  i32 rc = 0;
  size_t i = 0;
  if (text != nullptr) {
    while (text[i] != '\0') {
      if (text[i] == sep) {
        text[i++] = '\0';
        continue;
      }
      size_t start = i;
      while (text[i] != '\0' && text[i] != sep) ++i;
      if (i - start > max_len) {
        rc = EC_INVALID_LENGTH_OF_OBJECT_S_NAME;
        break;
      }
      // Tested only once another item is found, so exactly max_count items followed by separators
      // still succeed.
      if (n == max_count) {
        rc = EC_TOO_MANY_OBJECTS;
        break;
      }
      pos[n++] = static_cast<u32>(start);
    }
  }
  // The count is stored on errors too, and the offsets recorded before the failure remain usable.
  if (out_count) *out_count = n;
  return rc;
}
