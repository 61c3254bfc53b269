// Default models and percent-formats: the defaults installed, chosen by
// language, replaced and released; the conversion table exactly with its
// length bound; converted formats written by the model writer against the
// C library's strftime, and read back where they are invertible.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "dfm_test_util.h"

namespace {

// The models live in process-wide tables, so the test releases them before it ends; a leftover set
// would be seen by later tests in the same binary.
TEST(QztimeFmts, DefaultModels) {
  const char dec = '.';
  ASSERT_EQ(qztime_fmts_init(nullptr, "", "", "", "", "", &dec), 0);
  for (i32 slot = 0; slot < 5; slot++) {
    ASSERT_NE(qztime_fmt_get(slot, 0), nullptr) << slot;
    ASSERT_NE(qztime_fmt_get(slot, 1), nullptr) << slot;
    // The second argument falls into two groups, 0 with 2 and 1 with 3. Members of a group share
    // one model pointer, while the groups have separate ones.
    EXPECT_NE(qztime_fmt_get(slot, 0), qztime_fmt_get(slot, 1));
    EXPECT_EQ(qztime_fmt_get(slot, 1), qztime_fmt_get(slot, 3));
    EXPECT_EQ(qztime_fmt_get(slot, 0), qztime_fmt_get(slot, 2));
  }
  const dfm* en = qztime_fmt_get(0, 1);
  EXPECT_EQ(en->first->id, DFM_DD);
  EXPECT_EQ(ids_of(qztime_fmt_get(0, 0)), ids_of(en));
  // The defaults write like the same texts compiled here.
  test_heap h;
  compile_opts o;
  o.kind = DFM_KIND_DATETIME_TZ;
  o.fmt_type = 5;
  const dfm* ref = compile(h, "DD-MON-YY HH12.MI.SS.FF AM TZH:TZM", o);
  ASSERT_NE(ref, nullptr);
  const qztime v = mk(2024, 3, 5, 14, 20, 5, 120000000, 480);
  EXPECT_EQ(write(qztime_fmt_get(3, 1), v), write(ref, v));
  EXPECT_EQ(qztime_fmt_get(5, 0), nullptr);
  EXPECT_EQ(qztime_fmt_get(-1, 1), nullptr);
  // One slot replaced; a text that does not compile leaves it empty.
  ASSERT_EQ(qztime_fmt_init(nullptr, "YYYY/MM/DD", 0, '.'), 0);
  EXPECT_EQ(write(qztime_fmt_get(0, 1), v, 0, QZ_DT_DATE), "2024/03/05");
  ASSERT_EQ(qztime_fmt_init(nullptr, "YYYY-QQQQ-Z9", 0, '.'), 0);
  EXPECT_EQ(qztime_fmt_get(0, 1), nullptr);
  EXPECT_NE(qztime_fmt_get(1, 1), nullptr);
  qztime_fmts_deinit(nullptr);
  for (i32 slot = 0; slot < 5; slot++) EXPECT_EQ(qztime_fmt_get(slot, 1), nullptr);
  // Releasing also resets the global pointers, which lets the tables be filled again below without
  // touching freed models.
  EXPECT_EQ(global_ora_dfms[0], nullptr);
  // Configured texts win over the defaults.
  ASSERT_EQ(qztime_fmts_init(nullptr, "YYYY-MM-DD", "", "", "", "", &dec), 0);
  EXPECT_EQ(write(qztime_fmt_get(0, 1), v, 0, QZ_DT_DATE), "2024-03-05");
  qztime_fmts_deinit(nullptr);
}

TEST(QztimeFmts, ConversionTable) {
  const struct {
    const char* src;
    const char* out;
  } cases[] = {
      {"%Y-%m-%d", "YYYY\"-\"MM\"-\"DD"},
      {"%d/%m/%Y %H:%i:%s", "DD\"/\"MM\"/\"YYYY\" \"HH24\":\"MI\":\"SS"},
      {"%Y%m%d", "YYYYMMDD"},
      {"%T", "hh24:mi:ss"},
      {"%r", "hh12:mi:ss AM"},
      {"100%", "\"100\"\"%\""},
      {"%", "\"%\""},
      {"%%", "%"},
      {"%Z", "Z"},
      {"", ""},
      {"ab\"c", "\"ab\"c\""},
      {"%D%H%I%M%S%U%V%W%X%y%s%u%w%a%b%c%e%f%h%j%k%l%p%v%x",
       "DD4HH24HH12MONTH2SSW1W3DAY2Y2YYSSW2D2DY2MON2MM2DD3FF6HH12DDDHHKHHLAMW4Y3"},
  };
  // Literal runs come out in double quotes and elements without them. A lone percent sign at the
  // end is quoted apart from the text before it, "%%" gives a bare percent sign, and an unknown
  // letter such as Z is copied without its percent sign. The returned length leaves out the
  // terminator.
  for (const auto& c : cases) {
    char dst[76];
    EXPECT_EQ(qztime_convert_fmt(c.src, dst), static_cast<i32>(std::strlen(c.out))) << c.src;
    EXPECT_STREQ(dst, c.out) << c.src;
  }
  char dst[76];
  EXPECT_EQ(qztime_convert_fmt(nullptr, dst), 0);
  EXPECT_STREQ(dst, "");
  // 75 bytes fit a guarded 76-byte destination; 76 do not, and nothing is
  // written past it.
  struct guarded {
    // Both members are char arrays, so the guard follows the destination without padding and a
    // write one byte too far changes its 0x55 pattern.
    char dst[76];
    char guard[16];
  } g;
  const std::string fits = std::string(73, 'a');  // "aaa...": 73 + 2 quotes
  std::memset(&g, 0x55, sizeof g);
  EXPECT_EQ(qztime_convert_fmt(fits.c_str(), g.dst), 75);
  EXPECT_EQ(g.dst[75], '\0');
  // 74 letters and 2 quotes make 76 bytes, which leaves no room for the terminator. The case below
  // reaches the same 76 bytes through nineteen four-letter elements, so both ways of writing meet
  // the bound.
  const std::string too_long = std::string(74, 'a');
  std::memset(&g, 0x55, sizeof g);
  EXPECT_EQ(qztime_convert_fmt(too_long.c_str(), g.dst), -1);
  for (char c : g.guard) EXPECT_EQ(c, 0x55);
  std::string many;
  for (int i = 0; i < 19; i++) many += "%Y";  // 76 bytes of elements
  std::memset(&g, 0x55, sizeof g);
  EXPECT_EQ(qztime_convert_fmt(many.c_str(), g.dst), -1);
  for (char c : g.guard) EXPECT_EQ(c, 0x55);
  char buf[32];
  // The length is both input and output: it starts behind the "DD" already in the buffer and ends
  // behind the quoted piece, at 5. The positions 1 and 2 are a half-open range, so just the dash
  // is copied. The caller adds the terminator.
  i32 len = 2;
  std::memcpy(buf, "DD", 2);
  EXPECT_EQ(qztime_copy_split("x-y", buf, &len, 1, 2), 0);
  buf[len] = '\0';
  EXPECT_STREQ(buf, "DD\"-\"");
}

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, so the character goes through
  // unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Percent directive and its strftime counterpart; fold: compare regardless
// of case.
struct directive {
  const char* ours;
  const char* theirs;
  bool fold;
};

const directive DIRECTIVES[] = {
    {"%Y", "%Y", false}, {"%y", "%y", false},  {"%m", "%m", false},  {"%d", "%d", false},  {"%H", "%H", false},
    {"%I", "%I", false}, {"%p", "%p", false},  {"%S", "%S", false},  {"%j", "%j", false},  {"%U", "%U", false},
    {"%w", "%w", false}, {"%T", "%T", false},  {"%r", "%r", false},  {"%%", "%%", false},  {"%a", "%a", true},
    {"%b", "%b", true},  {"%i", "%M", false},  {"%M", "%B", true},  {"%W", "%A", true},  {"%v", "%V", false},
    {"%x", "%G", false}, {"%e", "%-d", false}, {"%c", "%-m", false}, {"%k", "%-H", false}, {"%l", "%-I", false},
};

TEST(QztimeFmts, ConvertedFormatsWriteLikeStrftime) {
  std::mt19937 rng(21);
  auto pick = [&](i32 lo, i32 hi) { return std::uniform_int_distribution<i32>(lo, hi)(rng); };
  test_heap h;
  compile_opts o;
  o.kind = DFM_KIND_PCT_TO_TEXT;
  o.mode = 4;
  for (const directive& d : DIRECTIVES) {
    // The angle brackets put literal text on both sides of the directive, so quoting and element
    // are checked together.
    const std::string src = std::string("<") + d.ours + ">";
    char conv[76];
    ASSERT_GT(qztime_convert_fmt(src.c_str(), conv), 0) << src;
    i32 rc = 0;
    const dfm* m = compile(h, conv, o, &rc);
    ASSERT_NE(m, nullptr) << d.ours << " " << conv << " " << rc;
    for (int i = 0; i < 400; i++) {
      // Days stop at 28, which every month has, so no draw needs to be rejected.
      const i32 y = pick(1584, 9999), mo = pick(1, 12), dd = pick(1, qztime_get_february_days_by_year(4, y) * 0 + 28),
                hh = pick(0, 23), mi = pick(0, 59), ss = pick(0, 59);
      const qztime v = mk(y, mo, dd, hh, mi, ss);
      struct tm tm {};
      // struct tm counts years from 1900 and months from 0; the remaining members start at zero
      // through the empty braces.
      tm.tm_year = y - 1900;
      tm.tm_mon = mo - 1;
      tm.tm_mday = dd;
      tm.tm_hour = hh;
      tm.tm_min = mi;
      tm.tm_sec = ss;
      timegm(&tm);  // fills weekday and day of year (proleptic Gregorian)
      char ref[128];
      const std::string want_fmt = std::string("<") + d.theirs + ">";
      strftime(ref, sizeof ref, want_fmt.c_str(), &tm);
      std::string got = write(m, v, 4, QZ_DT_DATETIME2);
      std::string want = ref;
      if (d.fold) {
        got = lower(got);
        want = lower(want);
      }
      ASSERT_EQ(got, want) << d.ours << " (" << conv << ") for " << txt(v);
    }
  }
}

TEST(QztimeFmts, InvertibleFormatsReadBack) {
  std::mt19937 rng(8);
  auto pick = [&](i32 lo, i32 hi) { return std::uniform_int_distribution<i32>(lo, hi)(rng); };
  // Each format determines all six fields, which reading back needs: the 12-hour ones carry an
  // AM/PM marker, through %p or %r, and the one without separators has a fixed width for each
  // element.
  const char* formats[] = {"%Y-%m-%d %H:%i:%s", "%d/%m/%Y %T", "%Y%m%d%H%i%S", "%M %d, %Y %h:%i:%s %p",
                           "%b %d %Y %r"};
  for (const char* f : formats) {
    char conv[76];
    ASSERT_GT(qztime_convert_fmt(f, conv), 0);
    // Writing and reading need models of different kinds, so the same converted text is compiled
    // twice, each time into its own heap.
    test_heap hw, hr;
    compile_opts ow, orr;
    ow.kind = DFM_KIND_PCT_TO_TEXT;
    orr.kind = DFM_KIND_PCT_FROM_TEXT;
    ow.mode = orr.mode = 4;
    const dfm* mw = compile(hw, conv, ow);
    const dfm* mr = compile(hr, conv, orr);
    ASSERT_NE(mw, nullptr) << f;
    ASSERT_NE(mr, nullptr) << f;
    for (int i = 0; i < 300; i++) {
      const qztime v = mk(pick(1584, 9999), pick(1, 12), pick(1, 28), pick(0, 23), pick(0, 59), pick(0, 59));
      const std::string text = write(mw, v, 4, QZ_DT_DATETIME2);
      const read_result r = read_with(mr, text, 4, QZ_DT_DATETIME2);
      ASSERT_EQ(r.rc, 0) << f << " " << text;
      ASSERT_EQ(txt(r.v), txt(v)) << f << " " << text;
    }
  }
}

}  // namespace
