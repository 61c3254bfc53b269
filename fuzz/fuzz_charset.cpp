// Conversions of arbitrary bytes: every converter with every id and a room
// taken from the input; the pre-passes must give the converters' counts (a
// room of that size gives the whole result), and a converter must stay
// inside its buffers and report whole characters; the UTF-16 forms convert
// as the UTF-8 forms do; the validity walk agrees with itself and with the
// strict converter.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "charset/charset.h"

namespace {

using Conv = i32 (*)(const void*, u64, i32, void*, u64, u64*, u64*, u64*);

void check(bool ok) {
  if (!ok) abort();
}

void one(Conv f, const u8* s, u64 n, i32 id, u64 room, i32 count_ret, u64 count, bool exact_count) {
  std::vector<u8> dst(room + 1, 0xA5);
  u64 c = 0, u = 0, w = 0;
  i32 r = f(s, n, id, dst.data(), room, &c, &u, &w);
  if (r == -2011) return;
  check(w <= room && u <= n + 1 && c <= u + 1);
  check(dst[room] == 0xA5);
  if (exact_count && room >= count) {
    check(r == count_ret);
    check(w == count);
  }
}

struct result {
  i32 ret;
  u64 chars, used;
  std::vector<u8> out;
};

result conv(Conv f, const u8* s, u64 n, i32 id) {
  result x{0, 0, 0, std::vector<u8>(4 * n + 8)};
  u64 w = 0;
  x.ret = f(s, n, id, x.out.data(), x.out.size(), &x.chars, &x.used, &w);
  x.out.resize(w);
  return x;
}

// UTF-16 text (n bytes) that ends with the unit U+00CA or U+00EA and a
// lone byte that may be the first of U+0304 or U+030C.
bool big5_letter_cut(const u8* s, u64 n) {
  if (n < 3 || n % 2 == 0) return false;
  u16 u, marks[2] = {0x0304, 0x030C};
  memcpy(&u, s + n - 3, 2);
  u8 first[4];
  memcpy(first, marks, 4);
  return (u == 0xCA || u == 0xEA) && (s[n - 1] == first[0] || s[n - 1] == first[2]);
}

// The UTF-16 forms of a code page against its UTF-8 forms: local text to
// UTF-16 as its strict UTF-8 conversion and then UTF-8 to UTF-16; UTF-16
// to local text as UTF-16 to UTF-8 and then UTF-8 to the code page (but
// for GB18030, which refuses or replaces a lone surrogate of its own).
void same_as_utf8_path(const u8* s, u64 n, i32 id) {
  if (id < 2 || id > 11 || id == PG_SQL_ASCII) return;
  const result w = conv(qz_LocalToUtf16, s, n, id), u = conv(qz_LocalToUtf, s, n, id);
  const result v = conv(qz_LocalToUtf16, u.out.data(), u.out.size(), PG_UTF8);
  check(w.ret == u.ret && w.chars == u.chars && w.used == u.used && v.ret == 0 && w.out == v.out);
  if (id == PG_GB18030) return;
  // Big5 cuts a letter unit followed by a lone byte that may begin its
  // combining mark with that byte, where UTF-8 takes the letter whole: the
  // UTF-8 path is taken up to the letter.
  const u64 m = id == PG_BIG5 && big5_letter_cut(s, n) ? n - 3 : n;
  const result b = conv(qz_Utf16ToLocal, s, n, id), b8 = conv(qz_Utf16ToLocal, s, m, PG_UTF8);
  const result bl = conv(qz_UtfToLocal, b8.out.data(), b8.out.size(), id);
  // Characters are counted as the code page has them (a Big5 letter and
  // its combining mark are one), so against the second step.
  check((m == n ? b.ret == b8.ret : b.ret == EC_STRING_NOT_INTEGRATED) && b.chars == bl.chars &&
        b.used == (m == n ? b8.used : m) && bl.ret == 0 && b.out == bl.out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 2) return 0;
  i32 id = data[0] % 13;
  u64 room = data[1] % 2 ? 4 * (size - 2) + 8 : data[1] / 2;
  const u8* s = data + 2;
  u64 n = size - 2;
  u64 cnt = 0;
  i32 r = qz_get_local_to_utf8_byte_num(s, n, id, &cnt);
  one(qz_LocalToUtf, s, n, id, room, r, cnt, id >= 1 && id <= 11);
  r = qz_get_local_to_utf8_byte_num_ex2(s, n, id, &cnt);
  one(qz_LocalToUtf_ex, s, n, id, room, r, cnt, id >= 1 && id <= 11);
  r = qz_get_utf8_to_local_byte_num(s, n, id, &cnt);
  one(qz_UtfToLocal, s, n, id, room, r, cnt, id >= 2 && id <= 11);
  r = qz_get_utf8_to_local_byte_num_ex2(s, n, id, &cnt);
  one(qz_UtfToLocal_ex, s, n, id, room, r, cnt, id >= 2 && id <= 11);
  r = qz_get_local_to_utf16_byte_num(s, n, id, &cnt);
  one(qz_LocalToUtf16, s, n, id, room, r, cnt, true);
  r = qz_get_utf16_to_local_byte_num(s, n, id, &cnt);
  one(qz_Utf16ToLocal, s, n, id, room, r, cnt, true);
  same_as_utf8_path(s, n, id);
  std::vector<u8> d(room + 1);
  u64 c, u, w;
  r = qz_GbkToGb18030(s, n, d.data(), room, &c, &u, &w);
  check(w <= room);
  r = qz_Gb18030ToGbk_ex(s, n, d.data(), room, &c, &u, &w);
  check(w <= room);
  std::vector<i32> vals(n + 1);
  qz_get_char_unicode_vals(s, n, id, vals.data(), &c);
  check(c <= n);
  u32 chars, bytes;
  qz_get_valid_chars(s, (u32)n, id, &chars, &bytes);
  check(bytes <= n);
  // The validity walk on a copy of exactly n bytes: its valid prefix is
  // valid, and a valid text converts whole.
  std::vector<u8> exact(s, s + n);
  u64 v = n + 1;
  r = qz_text_is_valid(exact.data(), n, id, &v);
  check(r == -2011 ? id < 1 || id > 11 : (r == 1) == (v == n) && v <= n);
  if (r >= 0) check(qz_text_is_valid(exact.data(), v, id, nullptr) == 1);
  if (r == 1 && id >= 2) {
    std::vector<u8> u8out(4 * n + 8);
    check(qz_LocalToUtf(exact.data(), n, id, u8out.data(), u8out.size(), &c, &u, &w) == 0 && u == n);
  }
  return 0;
}
