// Number and text formatting.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "qz/errcodes.h"
#include "util/utl_fmt.h"

namespace {

// Checks the formatters against exact texts, returned lengths and buffer limits. Many buffers are
// first filled with '#', so a byte that changes outside the permitted range, or a call that should
// write nothing but does, shows up. Tables hold the cases where one routine has many edge values.
// This helper forwards its arguments as a va_list and then reads the first one again, which works
// only if qz_vsnprintf formats from its own copy; callers must therefore pass the int 5 first.
i32 call_v(char* buf, u32 size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  i32 n = qz_vsnprintf(buf, size, fmt, ap);
  // The caller's list is untouched: it still starts at the first argument.
  int again = va_arg(ap, int);
  va_end(ap);
  EXPECT_EQ(again, 5);
  return n;
}

}  // namespace

TEST(BoundedFormat, CutAndCount) {
  char b[16];
  std::memset(b, '#', sizeof b);
  // Size 4 leaves room for three characters and the NUL. The result is the count stored, 3, where
  // the standard snprintf would report the full 10.
  EXPECT_EQ(qz_snprintf(b, 4, "%s", "0123456789"), 3);
  EXPECT_STREQ(b, "012");
  EXPECT_EQ(b[4], '#');
  EXPECT_EQ(qz_snprintf(b, 16, "%d-%s", 12, "ab"), 5);
  EXPECT_STREQ(b, "12-ab");
  b[0] = '#';
  // Size 0 leaves no room even for a NUL, so the buffer must stay as it was; size 1 stores the NUL
  // alone. Both return 0.
  EXPECT_EQ(qz_snprintf(b, 0, "%s", "x"), 0);
  EXPECT_EQ(b[0], '#');
  EXPECT_EQ(qz_snprintf(b, 1, "%s", "x"), 0);
  EXPECT_STREQ(b, "");
  EXPECT_EQ(call_v(b, 16, "%d", 5, 7), 1);
  EXPECT_STREQ(b, "5");
}

TEST(IntegerText, WidthLimited) {
  // The width counts the sign: -1234 needs 5 and fails with 4, and INT32_MIN needs 11. Zero still
  // needs one place, so width 0 fails.
  struct {
    i32 v;
    u32 width;
    i32 rc;
    const char* text;
  } cases[] = {
      {12345, 5, 0, "12345"},        {12345, 4, EC_DATA_LOSE, nullptr}, {-1234, 5, 0, "-1234"},
      {-1234, 4, EC_DATA_LOSE, nullptr}, {INT32_MIN, 10, EC_DATA_LOSE, nullptr}, {INT32_MIN, 11, 0, "-2147483648"},
      {INT32_MIN, 40, 0, "-2147483648"}, {0, 1, 0, "0"},                  {0, 0, EC_DATA_LOSE, nullptr},
      {INT32_MAX, 99, 0, "2147483647"},
  };
  for (const auto& c : cases) {
    char dst[12];
    std::memset(dst, '#', sizeof dst);
    u32 n = 0;
    EXPECT_EQ(str_from_int(c.v, c.width, dst, &n), c.rc) << c.v << " w" << c.width;
    // Rows without a text expect an error, so the buffer and the length are not examined for them.
    if (c.text) {
      EXPECT_EQ(std::string(dst, n), c.text);
      EXPECT_EQ(dst[n < 12 ? n : 11], n < 11 ? '#' : dst[11]);  // no terminator written
    }
  }
}

TEST(IntegerText, ZeroPaddedAndDigitCounts) {
  char b[8];
  std::memset(b, '#', sizeof b);
  qz_itoa_with_len(b, 7, 3);
  EXPECT_STREQ(b, "007");
  std::memset(b, '#', sizeof b);
  // Widths 6 and 0 are refused and leave the buffer untouched. Width 5 is accepted, and 123456
  // then keeps its low five digits.
  qz_itoa_with_len(b, 7, 6);
  EXPECT_EQ(b[0], '#');
  qz_itoa_with_len(b, 0, 0);
  EXPECT_EQ(b[0], '#');
  qz_itoa_with_len(b, 123456, 5);
  EXPECT_STREQ(b, "23456");

  EXPECT_EQ(utl_get_lint64_len(0), 1u);
  // The sign is not counted, so -10 has 2 digits. INT64_MIN is the hard case, because its
  // magnitude doesn't fit in a signed 64-bit value.
  EXPECT_EQ(utl_get_lint64_len(-10), 2u);
  EXPECT_EQ(utl_get_lint64_len(INT64_MAX), 19u);
  EXPECT_EQ(utl_get_lint64_len(INT64_MIN), 19u);
  EXPECT_EQ(utl_get_ulint64_len(0), 1u);
  EXPECT_EQ(utl_get_ulint64_len(9), 1u);
  EXPECT_EQ(utl_get_ulint64_len(10), 2u);
  EXPECT_EQ(utl_get_ulint64_len(UINT64_MAX), 20u);
}

TEST(Texts, HexSecondsAndClock) {
  const u8 bytes[] = {0x00, 0x7F, 0xAB, 0xFF};
  char hex[9];
  EXPECT_EQ(utl_bin_to_char(bytes, 4, hex), 0);
  EXPECT_STREQ(hex, "007FABFF");

  char t[UTL_SECONDS_TEXT_SIZE];
  EXPECT_EQ(utl_format_seconds(3725, t), 8u);
  EXPECT_STREQ(t, "01:02:05");
  EXPECT_EQ(utl_format_seconds(360000, t), 9u);
  EXPECT_STREQ(t, "100:00:00");
  // Hours are not limited to two digits: 4294967295 is 1193046 * 3600 + 1695, and 1695 is 28 * 60
  // + 15. This is the longest text a u32 can give.
  EXPECT_EQ(utl_format_seconds(UINT32_MAX, t), 13u);
  EXPECT_STREQ(t, "1193046:28:15");

  // The year of the clock read just before or just after: a new year may
  // begin in between.
  const auto year_at = [](time_t secs) {
    tm lt{};
    localtime_r(&secs, &lt);
    char year[16];
    std::snprintf(year, sizeof year, "%04d-", lt.tm_year + 1900);
    return std::string(year);
  };
  const std::string before = year_at(time(nullptr));
  char now[UTL_LOCAL_TIME_TEXT_SIZE];
  EXPECT_EQ(qz_local_time_str(now), now);
  const std::string after = year_at(time(nullptr));
  EXPECT_EQ(std::strlen(now), 19u);
  EXPECT_THAT(std::string(now, 5), ::testing::AnyOf(before, after));
}

TEST(ListTexts, BracketedAndBoundedTwins) {
  char b[64];
  const i32 ints[] = {1, -2, 3};
  EXPECT_STREQ(utl_get_int_arr_str_low(b, sizeof b, 3, ints), "[1, -2, 3]");
  // The count decides, not the pointer: a valid array with count 0 still gives "(NULL)".
  EXPECT_STREQ(utl_get_int_arr_str_low(b, sizeof b, 0, ints), "(NULL)");
  const i64 big[] = {INT64_MIN, 5};
  EXPECT_STREQ(utl_get_int64_arr_str_low(b, sizeof b, 2, big), "[-9223372036854775808, 5]");
  const u8 bytes[] = {255, 0};
  EXPECT_STREQ(utl_get_byte_arr_str_low(b, sizeof b, 2, bytes), "[255, 0]");
  const u16 shorts[] = {65535, 1};
  // The last argument is the element size in bytes. Two-byte elements are read as unsigned,
  // four-byte ones as signed, hence 65535 here and -2 below.
  EXPECT_STREQ(utl_get_num_arr_str_low(b, sizeof b, 2, shorts, 2), "[65535, 1]");
  EXPECT_STREQ(utl_get_num_arr_str_low(b, sizeof b, 3, ints, 4), "[1, -2, 3]");
  char names[2][129] = {"alpha", "beta"};
  EXPECT_STREQ(utl_get_name_arr_str_low(b, sizeof b, 2, names), "[alpha, beta]");
  EXPECT_STREQ(utl_get_name_arr_str_low(b, sizeof b, 0, names), "(NULL)");

  // A list longer than the buffer is cut, terminated, and nothing past it changes.
  char small[9];
  small[8] = '#';
  // The full text has 10 characters; size 8 keeps the first 7 and the NUL.
  utl_get_int_arr_str_low(small, 8, 3, ints);
  EXPECT_STREQ(small, "[1, -2,");
  EXPECT_EQ(small[8], '#');
  char one[1];
  utl_get_int_arr_str_low(one, 1, 3, ints);
  EXPECT_EQ(one[0], '\0');
}

// The exported writers take no size: their worst-case lists fit exactly
// the size the header names for the count, and nothing past it changes.
TEST(ListTexts, ExportedFormsStayWithinTheNamedSize) {
  constexpr u32 N = 5;
  const i32 ints[N] = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
  const i64 bigs[N] = {INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN};
  const u8 bytes[N] = {255, 255, 255, 255, 255};
  char names[N][UTL_NAME_SLOT_SIZE];
  for (auto& n : names) std::memset(n, 'n', sizeof n);  // 129 bytes and no NUL: 128 are shown
  struct {
    const char* what;
    u64 size;
    std::function<char*(char*)> write;
    // Length without the NUL: two brackets, N elements at their widest, and N - 1 separators of
    // two characters. For int that is 2 + 55 + 8 = 65.
    size_t want_len;
  } cases[] = {
      {"int", UTL_INT_ARR_STR_SIZE(N), [&](char* b) { return utl_get_int_arr_str(b, N, ints); },
       2 + 11 * N + 2 * (N - 1)},
      {"int64", UTL_INT64_ARR_STR_SIZE(N), [&](char* b) { return utl_get_int64_arr_str(b, N, bigs); },
       2 + 20 * N + 2 * (N - 1)},
      {"byte", UTL_BYTE_ARR_STR_SIZE(N), [&](char* b) { return utl_get_byte_arr_str(b, N, bytes); },
       2 + 3 * N + 2 * (N - 1)},
      {"num", UTL_NUM_ARR_STR_SIZE(N), [&](char* b) { return utl_get_num_arr_str(b, N, ints, 4); },
       2 + 11 * N + 2 * (N - 1)},
      {"name", UTL_NAME_ARR_STR_SIZE(N), [&](char* b) { return utl_get_name_arr_str(b, 0, N, names); },
       2 + 128 * N + 2 * (N - 1)},
      {"empty", UTL_INT_ARR_STR_SIZE(0), [&](char* b) { return utl_get_int_arr_str(b, 0, ints); }, 6},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The 16 extra bytes lie past the named size and must still be '#' afterwards.
    std::vector<char> buf(c.size + 16, '#');
    EXPECT_EQ(c.write(buf.data()), buf.data());
    EXPECT_EQ(std::strlen(buf.data()), c.want_len);
    EXPECT_LE(c.want_len + 1, c.size);
    for (size_t i = c.size; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#');
  }
}

TEST(Booleans, FromTextByMode) {
  // Mode 0 reads words and single digits and gives 2 for text it doesn't know. Mode 4 reads a
  // number, where only the value 1 is true, so "0001" gives 1 but "10" and "yes" give 0. Outer
  // spaces are ignored, a tab is not.
  struct {
    i32 mode;
    const char* text;
    i32 want;
  } cases[] = {
      {0, " yEs ", 1},  {0, "OFF", 0},   {0, "t", 1},     {0, "tru", 2},  {0, "   ", 2}, {0, "", 2},
      {0, "FALSE", 0},  {0, "True", 1},  {0, "on", 1},    {0, "No", 0},   {0, "2", 2},   {0, "truex", 2},
      {0, "\ttrue", 2}, {4, "1", 1},     {4, "0001", 1},  {4, "0", 0},    {4, "00", 0},  {4, "10", 0},
      {4, "yes", 0},    {4, "  ", 0},    {4, " 01 ", 1},  {3, "y", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utl_string_to_bool(c.mode, c.text, static_cast<u32>(std::strlen(c.text))), c.want)
        << "mode " << c.mode << " '" << c.text << "'";
  // Only the given length is read.
  EXPECT_EQ(utl_string_to_bool(0, "yesterday", 3), 1);
}

TEST(Booleans, ToText) {
  u32 n = 0;
  EXPECT_STREQ(utl_bool_to_string(4, 1, &n), "1");
  EXPECT_EQ(n, 1u);
  // Only 1 counts as true in mode 4; 7 gives "0".
  EXPECT_STREQ(utl_bool_to_string(4, 7, &n), "0");
  EXPECT_STREQ(utl_bool_to_string(0, 1, &n), "TRUE");
  EXPECT_EQ(n, 4u);
  EXPECT_STREQ(utl_bool_to_string(2, 0, &n), "FALSE");
  EXPECT_EQ(n, 5u);
}
