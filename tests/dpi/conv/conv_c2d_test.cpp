// One application value towards the database: the dispatch steps in their
// order, and per family the cases that decide its rules (declared lengths
// and blanks, parsing, ranges, decimals, dates, intervals, binary values
// and ROWIDs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <random>

#include "dpi/conv_fixture.h"
#include "qz/calc.h"

namespace {

// Spells an application value as the source bytes that c2d takes. It only forwards to bytes_of,
// but with an explicit type a structure can be built inside the call, as in le<dpi_date_t>({2024,
// 1, 2}).
template <typename T>
bytes le(T v) {
  return bytes_of(v);
}

// One context serves all the steps, so a step that changes compat_mode sets it back to 0 before
// the next one. Each input is chosen so that the step under test is the one that decides the
// result.
TEST(ConvC2dDispatch, StepsInTheirOrder) {
  conv_ctx c;
  const dpi_dtype int_ = dtype_of(7), vchar = dtype_of(2, 10);
  u8 dst[16];
  // The counters start at 9, so a 0 after the failed call shows that they were cleared and not
  // merely left alone.
  u64 len = 9, used = 9, used2 = 9;
  // 1-2. Outputs cleared; a positive length without a source.
  EXPECT_EQ(dpi_ctype2dtype(nullptr, 4, DSQL_C_SLONG, dst, 16, &int_, c, &len, &used, &used2), DPI_ERR_INVALID_STR_LEN);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(used2, 0u);
  // 3. The types the callers convert themselves.
  EXPECT_EQ(c2d_text(c, vchar, "a").rc, DPI_SUCCESS);
  // The column and the one-byte text are those of the call above, which succeeds, so the C type
  // alone causes the refusal.
  EXPECT_EQ(c2d(c, vchar, bytes_of("a"), DSQL_C_WCHAR).rc, DPI_ERR_DTYPE_CNVT);
  EXPECT_EQ(c2d(c, vchar, bytes_of("a"), DSQL_C_CHAR).rc, DPI_ERR_DTYPE_CNVT);
  // 4-5. BFILE columns first; DSQL_C_BFILE nowhere else.
  EXPECT_EQ(c2d(c, dtype_of(2, 512, 6), le<i32>(1), DSQL_C_SLONG).rc, DPI_ERR_DTYPE_CNVT);
  EXPECT_EQ(c2d(c, vchar, le<i64>(0), DSQL_C_BFILE).rc, DPI_ERR_DTYPE_CNVT);
  // 6. -3 measures to the NUL; other negative lengths are refused; a
  // fixed-size type ignores its length.
  const char* txt = "abc\0def";
  // The literal goes on behind its NUL, so a length of 3 shows that measuring stopped at the first
  // NUL.
  auto r = c2d(c, vchar, txt, -3, DSQL_C_NCHAR);
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_EQ(r.len, 3u);
  EXPECT_EQ(c2d(c, vchar, txt, -2, DSQL_C_NCHAR).rc, DPI_ERR_INVALID_STR_LEN);
  const i32 five = 5;
  EXPECT_EQ(c2d(c, int_, &five, -3, DSQL_C_SLONG).rc, DPI_SUCCESS);
  // 7. Empty values.
  EXPECT_EQ(c2d(c, int_, nullptr, 0, DSQL_C_NCHAR).rc, DPI_WARN_EMPTY_AS_NULL);
  r = c2d(c, vchar, "", 0, DSQL_C_NCHAR);
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_EQ(r.len, 0u);
  // Under mode 2 the empty text that a VARCHAR just stored with length 0 turns into a NULL
  // warning. An INT gave that warning in mode 0 already, because it has no empty value to store.
  c->compat_mode = 2;
  EXPECT_EQ(c2d(c, vchar, "", 0, DSQL_C_NCHAR).rc, DPI_WARN_EMPTY_AS_NULL);
  EXPECT_EQ(c2d(c, dtype_of(12), "", 0, DSQL_C_BINARY).rc, DPI_WARN_EMPTY_AS_NULL);
  // This pins only that the value is not taken as NULL; which other code comes back is left open.
  EXPECT_NE(c2d(c, dtype_of(119), "", 0, DSQL_C_BINARY).rc, DPI_WARN_EMPTY_AS_NULL);  // composite columns keep it
  c->compat_mode = 0;
  // 8. Cells.
  EXPECT_EQ(c2d(c, dtype_of(15), le<dpi_date_t>({2024, 1, 2}), DSQL_C_DATE).rc, DPI_ERR_DTYPE_CNVT);
  EXPECT_EQ(c2d(c, dtype_of(4), le<i32>(1), DSQL_C_SLONG).rc, DPI_ERR_DTYPE_CNVT);
  EXPECT_EQ(c2d(c, dtype_of(21, 24, iv_word(3)), le<i32>(1), DSQL_C_DEFAULT).rc, DPI_ERR_DTYPE_CNVT);
  EXPECT_EQ(c2d(c, dtype_of(28), bytes(18, 'A'), DSQL_C_DEFAULT).rc, DPI_ERR_DTYPE_CNVT);
  r = c2d(c, dtype_of(13), le<i32>(2), DSQL_C_DEFAULT);  // BOOLEAN reads a 4-byte integer
  // The source is 2 and the stored byte is 1, so a BOOLEAN keeps whether the integer is nonzero,
  // not its value.
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_EQ(r.out[0], 1);
  // A fixed-size value without its bytes, and a destination too small for
  // a fixed-size stored form.
  EXPECT_EQ(c2d(c, int_, nullptr, 0, DSQL_C_SLONG).rc, DPI_ERR_INVALID_STR_LEN);
  // The last argument limits the destination to 8 bytes. The value 5 fits DEC(10,2) easily, so the
  // refusal is about room for the stored form and not about the number.
  EXPECT_EQ(c2d(c, dtype_of(9, 10, 2), le<i32>(5), DSQL_C_SLONG, 8).rc, DPI_ERR_BUF_NOT_ENOUGH);
}

// CHAR is padded to its declared length and VARCHAR is not. Both accept input that is too long
// only when everything beyond the declared length is blank and space_trunc is on.
TEST(ConvC2dChars, DeclaredLengthsBlanksAndPadding) {
  conv_ctx c;
  const dpi_dtype ch10 = dtype_of(0, 10), vc4 = dtype_of(2, 4);
  auto r = c2d_text(c, ch10, "abc");
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_EQ(stored_text(r), "abc       ");
  r = c2d_text(c, ch10, "0123456789  ");
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_EQ(r.len, 10u);
  // Twelve bytes, as in the case above, but the two beyond the declared ten are a blank and an x.
  // One nonblank byte in the excess is enough to refuse the text.
  EXPECT_EQ(c2d_text(c, ch10, "0123456789 x").rc, DPI_ERR_STR_TRUNC);
  c->space_trunc = 0;
  EXPECT_EQ(c2d_text(c, ch10, "0123456789  ").rc, DPI_ERR_STR_TRUNC);
  c->space_trunc = 1;
  // Trailing blanks within the declared length are data for a VARCHAR: "ab  " keeps its length of
  // 4. In "abcd   " the three blanks lie beyond the 4 and are dropped.
  r = c2d_text(c, vc4, "ab  ");
  EXPECT_EQ(r.len, 4u);
  r = c2d_text(c, vc4, "abcd   ");
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_EQ(r.len, 4u);
  EXPECT_EQ(c2d_text(c, vc4, "abcde").rc, DPI_ERR_STR_TRUNC);
  // No declared length: CHAR up to 32,767 bytes; VARCHAR only blanks.
  const dpi_dtype ch0 = dtype_of(0, 0), vc0 = dtype_of(2, 0);
  std::string hundred(100, 'x');
  hundred[0] = 'y';
  r = c2d_text(c, ch0, hundred, 200);
  EXPECT_EQ(r.len, 100u);
  // The text has 32,777 bytes and the destination 40,000, so room is not the limit. The ten blanks
  // beyond 32,767 are dropped by the same excess rule that a declared length follows.
  std::string big(32767, 'z');
  big += std::string(10, ' ');
  r = c2d_text(c, ch0, big, 40000);
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_EQ(r.len, 32767u);
  EXPECT_EQ(c2d_text(c, vc0, "abc").rc, DPI_ERR_STR_TRUNC);
  EXPECT_EQ(c2d_text(c, vc0, "   ").len, 0u);
  // dst must hold what is written.
  EXPECT_EQ(c2d_text(c, ch10, "abc", 8).rc, DPI_ERR_STR_TRUNC);
  // GBK client, UTF-8 server: two Chinese characters take 6 bytes.
  c.codes(PG_GBK, PG_UTF8);
  // The source is 4 bytes long and would fit VARCHAR(4) as it stands. The declared length is
  // compared with the 6 converted bytes, which is why VARCHAR(6) takes the same text.
  EXPECT_EQ(c2d_text(c, vc4, "\xD6\xD0\xCE\xC4").rc, DPI_ERR_STR_TRUNC);
  r = c2d_text(c, dtype_of(2, 6), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(stored_text(r), "\xE4\xB8\xAD\xE6\x96\x87");
  // CHAR_TRUNC, same code page: a cut last character is dropped.
  c.codes(PG_GBK, PG_GBK);
  c->char_trunc = 1;
  r = c2d_text(c, ch10, "ab\xD6");
  EXPECT_EQ(stored_text(r), "ab        ");
  // The dropped lead byte counts as consumed: two characters are stored and eight blanks added,
  // yet used covers all three source bytes.
  EXPECT_EQ(r.used, 3u);
}

TEST(ConvC2dChars, ClobAndUtf16AndBytes) {
  conv_ctx c;
  // A CLOB may be filled in pieces, so a full destination is a warning and not an error. The first
  // 4 of the 6 bytes are stored, and used2 tells how much of the source they took.
  auto r = c2d_text(c, dtype_of(19), "abcdef", 4);
  EXPECT_EQ(r.rc, DPI_WARN_BUF_NOT_ENOUGH);
  EXPECT_EQ(r.len, 4u);
  EXPECT_EQ(r.used2, 4u);
  EXPECT_EQ(c2d_text(c, dtype_of(19), "abcdef", 6).rc, DPI_SUCCESS);
  // UTF-16 application text.
  c->app_code = 12;
  const u16 w[3] = {'a', 'b', 'c'};
  r = c2d(c, dtype_of(0, 5), w, 6, DSQL_C_NCHAR);
  EXPECT_EQ(stored_text(r), "abc  ");
  // The two counters differ for UTF-16 text: used is 3, here one for each character, while used2
  // is 6, the source length in bytes.
  EXPECT_EQ(r.used, 3u);
  EXPECT_EQ(r.used2, 6u);
  // An odd last byte cuts the last unit off: refused by the text rule, or
  // leniently left out.
  c->char_check = 1;
  // Five bytes are two whole units and half of a third. char_check decides between refusing the
  // value and storing the two whole characters with a warning.
  EXPECT_EQ(c2d(c, dtype_of(0, 5), w, 5, DSQL_C_NCHAR).rc, DPI_ERR_INVALID_PARAM_VALUE);
  c->char_check = 0;
  r = c2d(c, dtype_of(0, 5), w, 5, DSQL_C_NCHAR);
  EXPECT_EQ(r.rc, DPI_WARN_CHAR_NOT_INTEGRATED);
  EXPECT_EQ(stored_text(r), "ab   ");
  EXPECT_EQ(c2d(c, dtype_of(2, 2), w, 6, DSQL_C_NCHAR).rc, DPI_ERR_STR_TRUNC);
  c->app_code = PG_UTF8;
  // Bytes into character columns.
  const bytes b = {0x01, 0xAB};
  // With compat_switch 1 every byte becomes two hex digits, so two bytes need a length of 4.
  // VARCHAR(3) refuses them and CHAR(6) pads the four digits with two blanks.
  c->compat_switch = 1;
  r = c2d(c, dtype_of(2, 4), b, DSQL_C_BINARY);
  EXPECT_EQ(stored_text(r), "01AB");
  EXPECT_EQ(c2d(c, dtype_of(2, 3), b, DSQL_C_BINARY).rc, DPI_ERR_STR_TRUNC);
  r = c2d(c, dtype_of(0, 6), b, DSQL_C_BINARY);
  EXPECT_EQ(stored_text(r), "01AB  ");
  c->compat_switch = 0;
  // With compat_switch 0 the bytes are taken as text already. The last byte starts a character
  // that never ends, and it is left out.
  r = c2d(c, dtype_of(2, 4), bytes_of("ab\xC3"), DSQL_C_BINARY);
  EXPECT_EQ(stored_text(r), "ab");
  // Text into a CLOB that is too small gave a warning and a piece above; bytes into a CLOB that is
  // too small are refused as a whole.
  EXPECT_EQ(c2d(c, dtype_of(19), bytes_of("abc"), DSQL_C_BINARY, 2).rc, DPI_ERR_STR_TRUNC);
}

// Text its conversion would alter: refused with -70023 under CHAR_CHECK 1;
// under CHAR_CHECK 0 converted as the code pages allow, with 70012.
TEST(ConvC2dChars, TextThatDoesNotConvertUnaltered) {
  // The input is in the client's code page. Where converts is true, lenient is the expected stored
  // text under both settings of char_check; where it is false, it applies to the lenient setting
  // only and the strict one must refuse.
  struct text_case {
    const char* what;
    i32 client, server;
    std::string in;
    bool converts;
    std::string lenient;  // stored under CHAR_CHECK 0
  };
  // The replacement depends on the pair. UTF-8 into GB18030 or GBK gives the two bytes a3 bf, GBK
  // or GB18030 into UTF-8 gives the three bytes ef bc 9f, and Latin-1 targets and the EUC sources
  // get a single question mark. A length in these rows is therefore a length after replacement.
  const std::vector<text_case> cases = {
      {"UTF-8 to GB18030", PG_UTF8, PG_GB18030, "a\xe4\xb8\xad\xf0\x9f\x98\x80", true, "a\xd6\xd0\x94\x39\xfc\x36"},
      {"stray bytes", PG_UTF8, PG_GB18030, "ab\xff\xfe", false, "ab\xa3\xbf\xa3\xbf"},
      {"a cut character", PG_UTF8, PG_GB18030, "ab\xe4\xb8", false, "ab"},
      {"a surrogate", PG_UTF8, PG_GB18030, "\xed\xa0\x80x", false, "\xa3\xbf\xa3\xbf\xa3\xbfx"},
      {"an over-long form", PG_UTF8, PG_GB18030, "\xc0\xafx", false, "\xa3\xbf\xa3\xbfx"},
      {"beyond U+10FFFF", PG_UTF8, PG_GB18030, "\xf4\x90\x80\x80", false, "\xa3\xbf\xa3\xbf\xa3\xbf\xa3\xbf"},
      {"not in GBK", PG_UTF8, PG_GBK, "a\xf0\x9f\x98\x80", false, "a\xa3\xbf"},
      {"in Latin-1", PG_UTF8, PG_ISO_8859_1, "caf\xc3\xa9", true, "caf\xe9"},
      {"not in Latin-1", PG_UTF8, PG_ISO_8859_1, "\xe2\x82\xac", false, "?"},
      {"GBK to UTF-8", PG_GBK, PG_UTF8, "\xd6\xd0\x80", true, "\xe4\xb8\xad\xe2\x82\xac"},
      {"GBK 0xFF", PG_GBK, PG_UTF8, "a\xff", false, "a\xef\xbc\x9f"},
      {"GB18030 0x80", PG_GB18030, PG_UTF8, "a\x80", false, "a\xef\xbc\x9f"},
      // An invalid sequence is one replacement; the byte that cannot
      // continue it (a quote, a space) is read on its own.
      {"GBK lead, quote", PG_GBK, PG_UTF8, "x\xd6'y", false, "x\xef\xbc\x9f'y"},
      {"GB18030 lead, quote", PG_GB18030, PG_UTF8, "\x81' O", false, "\xef\xbc\x9f' O"},
      {"GB18030 lone 0x80", PG_GB18030, PG_UTF8, "A\x80" "B", false, "A\xef\xbc\x9f" "B"},
      {"GB18030 below U+10000", PG_GB18030, PG_UTF8, "\x8a\x38\x83\x33", false, "\xef\xbc\x9f"},
      {"EUC-JP lone 0x80", PG_EUC_JP, PG_UTF8, "A\x80" "B", false, "A?B"},
      {"EUC-KR lead, parenthesis", PG_EUC_KR, PG_UTF8, "\xb0)", false, "?)"},
      {"UTF-8 lead, quote", PG_UTF8, PG_GBK, "x\xe4'y", false, "x\xa3\xbf'y"},
      {"UTF-8 lead, quote, Latin-1", PG_UTF8, PG_ISO_8859_1, "x\xc3'y", false, "x?'y"},
      {"GB18030 beyond the BMP", PG_GB18030, PG_UTF8, "\x90\x30\x81\x30", true, "\xf0\x90\x80\x80"},
      {"GB18030 unassigned", PG_GB18030, PG_UTF8, "\x84\x31\xa5\x30", false, "\xef\xbc\x9f"},
      {"same code page, cut", PG_GBK, PG_GBK, "ab\xd6", false, "ab"},
      {"same code page, whole", PG_GBK, PG_GBK, "ab\xd6\xd0", true, "ab\xd6\xd0"},
      // Text that is not converted, or converted between GBK and GB18030,
      // is judged in its own code page all the same; leniently the copies'
      // bytes go as they are, and the pair's converter replaces an invalid
      // sequence.
      {"GBK to GB18030", PG_GBK, PG_GB18030, "a\xd6\xd0\x80\xfe\x50", true, "a\xd6\xd0\xa2\xe3\x83\x36\xc9\x34"},
      {"GBK, no such pair", PG_GBK, PG_GB18030, "a\x81 b", false, "a\xa3\xbf b"},
      {"GBK lead, quote, to GB18030", PG_GBK, PG_GB18030, "x\xd6'y", false, "x\xa3\xbf'y"},
      {"GBK 0xFF", PG_GBK, PG_GB18030, "a\xff", false, "a\xa3\xbf"},
      {"GBK, a lone lead byte", PG_GBK, PG_GB18030, "ab\x81", false, "ab"},
      {"GB18030, no such pair", PG_GB18030, PG_GB18030, "a\x81 b", false, "a\x81 b"},
      {"GB18030 lead, quote, copied", PG_GB18030, PG_GB18030, "a\x81'b", false, "a\x81'b"},
      {"GB18030, unassigned", PG_GB18030, PG_GB18030, "\x84\x31\xa5\x30", false, "\x84\x31\xa5\x30"},
      {"GB18030, whole", PG_GB18030, PG_GB18030, "\xd6\xd0\x90\x30\x81\x30", true, "\xd6\xd0\x90\x30\x81\x30"},
      {"BIG5, whole", PG_BIG5, PG_GB18030, "a\xa4\xa4", true, "a\xa4\xa4"},
      {"BIG5, no such pair", PG_BIG5, PG_GB18030, "a\x81 b", false, "a\x81 b"},
      {"EUC-KR, whole", PG_EUC_KR, PG_GB18030, "a\xb0\xa1", true, "a\xb0\xa1"},
      {"EUC-KR, no such pair", PG_EUC_KR, PG_GB18030, "a\x81 b", false, "a\x81 b"},
      {"EUC-KR 0x80", PG_EUC_KR, PG_EUC_KR, "a\x80", false, "a\x80"},
      {"ISO 8859-11, unassigned", PG_ISO_8859_11, PG_ISO_8859_11, "a\xdb", false, "a\xdb"},
      {"ISO 8859-11, assigned", PG_ISO_8859_11, PG_ISO_8859_11, "a\xa1\x80", true, "a\xa1\x80"},
      {"Latin-1, every byte", PG_ISO_8859_1, PG_ISO_8859_1, "a\x80\xff", true, "a\x80\xff"},
      {"UTF-8 to UTF-8, stray bytes", PG_UTF8, PG_UTF8, "ab\xff\xfe", false, "ab\xff\xfe"},
      {"UTF-8 to UTF-8, whole", PG_UTF8, PG_UTF8, "a\xe4\xb8\xad", true, "a\xe4\xb8\xad"},
  };
  for (const text_case& t : cases) {
    conv_ctx c;
    c.codes(t.client, t.server);
    // char_trunc is on for the whole table, and the rows with a cut last character must still be
    // refused while char_check is 1. The check comes before any trimming.
    c->char_trunc = 1;
    for (const i32 type : {0, 2, 19}) {  // CHAR, VARCHAR, CLOB
      // The CHAR column is declared exactly as long as the expected text, so no padding blanks
      // enter the comparison. The 40 given for the other types is more than any row needs.
      const dpi_dtype d = dtype_of(type, type == 0 ? static_cast<i32>(t.lenient.size()) : 40);
      c->char_check = 1;
      auto r = c2d_text(c, d, t.in);
      if (t.converts) {
        EXPECT_EQ(r.rc, DPI_SUCCESS) << t.what << " " << type;
        EXPECT_EQ(stored_text(r), t.lenient) << t.what << " " << type;
      } else {
        EXPECT_EQ(r.rc, DPI_ERR_INVALID_PARAM_VALUE) << t.what << " " << type;
      }
      // The same context and column are used again with only the check switched off, so a
      // difference between the two results comes from that setting.
      c->char_check = 0;
      r = c2d_text(c, d, t.in);
      EXPECT_EQ(r.rc, t.converts ? DPI_SUCCESS : DPI_WARN_CHAR_NOT_INTEGRATED) << t.what << " " << type;
      EXPECT_EQ(stored_text(r), t.lenient) << t.what << " " << type;
    }
  }
  // Where nothing is converted a cut last character is left out as well,
  // not copied, whatever CHAR_TRUNC says.
  for (const auto& [code, in] : {std::pair{PG_GBK, "ab\xd6"}, std::pair{PG_GB18030, "ab\x81\x30"}}) {
    conv_ctx c;
    c.codes(code, code);
    c->char_check = 0;
    for (const i32 type : {0, 2}) {
      // The length is 2 while the inputs have 3 and 4 bytes. The result is the warning and not a
      // truncation error, so the cut tail does not count against the declared length.
      const auto r = c2d_text(c, dtype_of(type, 2), in);
      EXPECT_EQ(r.rc, DPI_WARN_CHAR_NOT_INTEGRATED) << code << " " << type;
      EXPECT_EQ(stored_text(r), "ab") << code << " " << type;
    }
  }
  // UTF-16 text: an unpaired surrogate, or a character the server's code
  // page lacks.
  const struct {
    const char* what;
    i32 server;
    // Held as UTF-16 units, so that half of a surrogate pair can be written down, which text in
    // UTF-8 could not carry.
    std::u16string in;
    bool converts;
  } wide[] = {
      {"a pair into GB18030", PG_GB18030, u"a\xD83D\xDE00", true},
      {"a pair into UTF-8", PG_UTF8, u"a\xD83D\xDE00", true},
      {"a pair into GBK", PG_GBK, u"a\xD83D\xDE00", false},
      {"a high surrogate alone", PG_UTF8, u"a\xD800" "b", false},
      {"a high surrogate at the end", PG_GBK, u"a\xD800", false},
      {"a high surrogate at the end, into UTF-8", PG_UTF8, u"a\xD800", false},
      {"a low surrogate alone", PG_UTF8, u"\xDC00", false},
      {"Chinese into GBK", PG_GBK, u"\x4E2D", true},
  };
  for (const auto& w : wide) {
    conv_ctx c;
    c.codes(PG_UTF8, w.server);
    // Set after codes, because 12 makes the application text UTF-16 in place of the UTF-8 passed
    // there as the client's code page.
    c->app_code = 12;
    c->char_check = 1;
    // Lengths are passed in bytes, so the unit count is doubled.
    const i64 n = static_cast<i64>(w.in.size() * 2);
    EXPECT_EQ(c2d(c, dtype_of(2, 40), w.in.data(), n, DSQL_C_NCHAR).rc,
              w.converts ? DPI_SUCCESS : DPI_ERR_INVALID_PARAM_VALUE)
        << w.what;
    c->char_check = 0;
    // The strict call goes into a VARCHAR and this one into a CHAR. Only the result codes are
    // compared, not the stored bytes.
    EXPECT_EQ(c2d(c, dtype_of(0, 40), w.in.data(), n, DSQL_C_NCHAR).rc,
              w.converts ? DPI_SUCCESS : DPI_WARN_CHAR_NOT_INTEGRATED)
        << w.what;
  }
  // A CLOB converted piece by piece: each piece is checked as far as it
  // went, so a fault after it is found with the rest.
  conv_ctx c;
  c.codes(PG_UTF8, PG_GB18030);
  c->char_check = 1;
  // Room for 2 bytes ends the piece after "ab", before the invalid byte is reached. Even the
  // strict check then gives only the warning about room.
  auto r = c2d_text(c, dtype_of(19), "abc\xff", 2);
  EXPECT_EQ(r.rc, DPI_WARN_BUF_NOT_ENOUGH);
  EXPECT_EQ(r.used2, 2u);
  // This is the rest of the same text from byte 2 on, with enough room. The invalid byte now lies
  // within the converted part and is refused.
  EXPECT_EQ(c2d_text(c, dtype_of(19), "c\xff", 8).rc, DPI_ERR_INVALID_PARAM_VALUE);
}

// Copies the first sizeof(T) bytes of the output, whatever their alignment. It looks at neither
// the result code nor the length, so T must be the stored type of the column.
template <typename T>
T stored(const c2d_result& r) {
  T v;
  std::memcpy(&v, r.out.data(), sizeof v);
  return v;
}

TEST(ConvC2dNumbers, TextIntoNumericColumns) {
  conv_ctx c;
  const dpi_dtype int_ = dtype_of(7), tint = dtype_of(5), bint = dtype_of(8), dbl = dtype_of(11), real = dtype_of(10);
  EXPECT_EQ(stored<i32>(c2d_text(c, int_, " 42\t")), 42);
  // Halves in text are rounded away from zero, so 12.5 gives 13 and -12.5 gives -13. Floating
  // values bound to integer columns are cut towards zero instead, as the number table further down
  // shows.
  EXPECT_EQ(stored<i32>(c2d_text(c, int_, "12.5")), 13);
  EXPECT_EQ(stored<i32>(c2d_text(c, int_, "-12.5")), -13);
  EXPECT_EQ(stored<i32>(c2d_text(c, int_, "12.4")), 12);
  EXPECT_EQ(stored<i32>(c2d_text(c, int_, "1e3")), 1000);
  // Two kinds of too large: 128 can be read as an integer and is merely past the 127 of the
  // column, while twenty nines are beyond 64 bits and count as text that does not convert.
  EXPECT_EQ(c2d_text(c, tint, "128").rc, DPI_ERR_OUT_OF_RANGE);
  EXPECT_EQ(c2d_text(c, bint, std::string(20, '9')).rc, DPI_ERR_INVALID_CVT_STR);
  EXPECT_EQ(c2d_text(c, int_, "   ").rc, DPI_ERR_INVALID_CVT_STR);
  EXPECT_EQ(c2d_text(c, dbl, "abc").rc, DPI_ERR_INVALID_CVT_STR);
  EXPECT_TRUE(std::isnan(stored<double>(c2d_text(c, dbl, "nan"))));
  EXPECT_EQ(stored<double>(c2d_text(c, dbl, "-INF")), -INFINITY);
  // A blank before a number is skipped, as in " 42" above, but a blank before the word nan makes
  // it unreadable.
  EXPECT_EQ(c2d_text(c, dbl, " nan").rc, DPI_ERR_INVALID_CVT_STR);
  // Beyond what rounds to the largest float is out of range; just below it
  // is the largest float.
  EXPECT_EQ(c2d_text(c, real, "1e39").rc, DPI_ERR_OUT_OF_RANGE);
  // The two texts differ in the last digit and lie on either side of the point where rounding to a
  // float would leave its range. The upper one must be refused and the lower one must give FLT_MAX
  // exactly.
  EXPECT_EQ(c2d_text(c, real, "3.4028235677973366e38").rc, DPI_ERR_OUT_OF_RANGE);
  EXPECT_EQ(stored<float>(c2d_text(c, real, "3.4028235677973362e38")), FLT_MAX);
  for (double x : {3.4028235677973366e38, 3.5e38, 1e39, DBL_MAX, -3.5e38, -DBL_MAX})
    EXPECT_EQ(c2d(c, real, le<double>(x), DSQL_C_DOUBLE).rc, DPI_ERR_OUT_OF_RANGE) << x;
  EXPECT_EQ(stored<float>(c2d(c, real, le<double>(-3.4028235677973362e38), DSQL_C_DOUBLE)), -FLT_MAX);
  // A value that is already infinite passes as infinity. The range rule refuses only finite values
  // that rounding would turn into one.
  EXPECT_EQ(stored<float>(c2d(c, real, le<double>(HUGE_VAL), DSQL_C_DOUBLE)), INFINITY);
  // DEC(5,2) leaves three digits before the point and 1234.5 has four. Coming from text this is a
  // conversion error of the string, not the DPI_ERR_CONVERT that numbers get.
  EXPECT_EQ(c2d_text(c, dtype_of(9, 5, 2), "1234.5").rc, DPI_ERR_INVALID_CVT_STR);
  EXPECT_EQ(stored<u8>(c2d_text(c, dtype_of(13), "YES")), 1);
  EXPECT_EQ(c2d_text(c, dtype_of(13), "maybe").rc, DPI_ERR_INVALID_CVT_STR);
  // Mode 4 judges a BOOLEAN by number: "001" gives 1, while the word true gives 0, although YES
  // gave 1 under the mode before.
  c->compat_mode = 4;
  EXPECT_EQ(stored<u8>(c2d_text(c, dtype_of(13), "001")), 1);
  EXPECT_EQ(stored<u8>(c2d_text(c, dtype_of(13), "true")), 0);
  c->compat_mode = 0;
  // 1,024 bytes of text parse; 1,025 do not.
  std::string t1024 = std::string(1021, ' ') + "123";
  EXPECT_EQ(stored<i64>(c2d_text(c, bint, t1024)), 123);
  EXPECT_EQ(c2d_text(c, bint, t1024 + " ").rc, DPI_ERR_INVALID_CVT_STR);
  EXPECT_EQ(c2d_text(c, bint, std::string(1025, '1')).rc, DPI_ERR_INVALID_CVT_STR);
  // The first of num_chars is the decimal sign, so "3,5" reads as three and a half and rounds to
  // 4. It is set back before the decimal case, whose text uses a point.
  c->num_chars[0] = ',';
  EXPECT_EQ(stored<i32>(c2d_text(c, int_, "3,5")), 4);
  // A decimal stored form.
  c->num_chars[0] = '.';
  const auto r = c2d_text(c, dtype_of(9, 10, 2), "-12.345");
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  // -12.345 has one digit more than scale 2 allows and is rounded to -12.35. The comparison is on
  // stored bytes, so a right number in another encoding would fail too.
  const bytes want = dec_bytes("-12.35");
  EXPECT_EQ(bytes(r.out.begin(), r.out.begin() + r.len), want);
}

// One number conversion: the column, the source bytes with their C type, the expected code and the
// expected stored value. The value is read only when the expected code is positive, so the rows
// that expect an error carry a 0 that is not compared.
struct num_case {
  dpi_dtype t;
  bytes src;
  dpi_ctype ctype;
  i32 rc;
  i64 value;
};

// Reads the stored form at the width of the column type. One-byte types are read as signed, so the
// byte 0x80 comes back as -128. Floating columns are cut to an integer, so the 12.50 stored in a
// DOUBLE compares as 12.
i64 read_stored(const c2d_result& r, i32 type) {
  switch (type) {
    case 3:
    case 5:
    case 13:
      return static_cast<i8>(r.out[0]);
    case 6:
      return stored<i16>(r);
    case 7:
      return stored<i32>(r);
    case 10:
      return static_cast<i64>(stored<float>(r));
    case 11:
      return static_cast<i64>(stored<double>(r));
    default:
      return stored<i64>(r);
  }
}

// Builds an interval with one magnitude in its leading field and zeros elsewhere. The magnitude is
// unsigned and sign 1 makes it negative: type 1, sign 1, m 128 means -128, which fits a TINYINT,
// while the same m with sign 0 does not.
dpi_interval_t single_iv(i32 type, i16 sign, u32 m) {
  dpi_interval_t v{};
  v.interval_type = type;
  v.interval_sign = sign;
  if (type <= 2)
    v.intval.year_month.year = m;
  else
    v.intval.day_second.day = m;
  return v;
}

TEST(ConvC2dNumbers, NumbersIntoIntegerFloatBitBoolean) {
  conv_ctx c;
  const dpi_dtype bit = dtype_of(3), tint = dtype_of(5), sint = dtype_of(6), int_ = dtype_of(7), bint = dtype_of(8);
  const dpi_dtype dbl = dtype_of(11), boo = dtype_of(13);
  // The digits are a little-endian integer: E2 04 is 0x04E2, or 1250, and scale 2 makes it 12.50.
  // Sign 1 means positive here, the opposite of the interval structures.
  dpi_numeric_t n1250{5, 2, 1, {0xE2, 0x04}};  // 12.50
  dpi_numeric_t n12{5, 0, 1, {12}};
  // The four low bytes are zero and only the fifth is set, so a conversion that read just 32 bits
  // would see 0 and store a false BOOLEAN.
  dpi_numeric_t big{12, 0, 1, {0, 0, 0, 0, 1}};  // 4294967296
  // Floating sources are cut towards zero with a warning, but their range is judged before the
  // cut: -2147483648.5 is refused although its integer part fits. A BIT uses the cut value, so 0.5
  // gives 0, while a BOOLEAN tests the value itself and gives 1. Binary sources must have exactly
  // the width of the column. The NUMERIC 12.50 warns into BIGINT and not into INT.
  const num_case cases[] = {
      {sint, le<u16>(40000), DSQL_C_USHORT, DPI_ERR_OUT_OF_RANGE, 0},
      {tint, le<u8>(200), DSQL_C_UTINYINT, DPI_ERR_OUT_OF_RANGE, 0},
      {sint, le<u8>(200), DSQL_C_UTINYINT, DPI_SUCCESS, 200},
      {tint, le<i64>(-129), DSQL_C_SBIGINT, DPI_ERR_OUT_OF_RANGE, 0},
      {tint, le<i64>(-128), DSQL_C_SBIGINT, DPI_SUCCESS, -128},
      {bint, le<u64>(9223372036854775808ull), DSQL_C_UBIGINT, DPI_ERR_OUT_OF_RANGE, 0},
      {int_, le<float>(2147483648.0f), DSQL_C_FLOAT, DPI_ERR_OUT_OF_RANGE, 0},
      {int_, le<double>(2147483647.0), DSQL_C_DOUBLE, DPI_SUCCESS, 2147483647},
      {int_, le<double>(-2147483648.5), DSQL_C_DOUBLE, DPI_ERR_OUT_OF_RANGE, 0},
      {int_, le<double>(-2147483647.5), DSQL_C_DOUBLE, DPI_WARN_SCALE_LOST, -2147483647},
      {bint, le<double>(9223372036854775808.0), DSQL_C_DOUBLE, DPI_ERR_OUT_OF_RANGE, 0},
      {tint, le<double>(3.7), DSQL_C_DOUBLE, DPI_WARN_SCALE_LOST, 3},
      {tint, le<double>(-3.7), DSQL_C_DOUBLE, DPI_WARN_SCALE_LOST, -3},
      {int_, le<double>(NAN), DSQL_C_DOUBLE, DPI_ERR_OUT_OF_RANGE, 0},
      {bit, le<float>(0.5f), DSQL_C_FLOAT, DPI_SUCCESS, 0},
      {bit, le<double>(-1.5), DSQL_C_DOUBLE, DPI_SUCCESS, 1},
      {boo, le<float>(0.5f), DSQL_C_FLOAT, DPI_SUCCESS, 1},
      {boo, le<u8>(2), DSQL_C_BIT, DPI_ERR_OUT_OF_RANGE, 0},
      {int_, le<u8>(2), DSQL_C_BIT, DPI_SUCCESS, 1},
      {boo, le<u8>(1), DSQL_C_BIT, DPI_SUCCESS, 1},
      {int_, bytes{1, 2, 3}, DSQL_C_BINARY, DPI_ERR_OUT_OF_RANGE, 0},
      {int_, bytes{1, 2, 0, 0}, DSQL_C_BINARY, DPI_SUCCESS, 513},
      {bint, le(n1250), DSQL_C_NUMERIC, DPI_WARN_SCALE_LOST, 12},
      {bint, le(n12), DSQL_C_NUMERIC, DPI_SUCCESS, 12},
      {int_, le(n1250), DSQL_C_NUMERIC, DPI_SUCCESS, 12},
      {boo, le(big), DSQL_C_NUMERIC, DPI_SUCCESS, 1},
      {tint, le(big), DSQL_C_NUMERIC, DPI_ERR_OUT_OF_RANGE, 0},
      {dbl, le(n1250), DSQL_C_NUMERIC, DPI_SUCCESS, 12},
      {tint, le(single_iv(1, 1, 128)), DSQL_C_INTERVAL_YEAR, DPI_SUCCESS, -128},
      {tint, le(single_iv(1, 1, 129)), DSQL_C_INTERVAL_YEAR, DPI_ERR_OUT_OF_RANGE, 0},
      {tint, le(single_iv(1, 0, 128)), DSQL_C_INTERVAL_YEAR, DPI_ERR_OUT_OF_RANGE, 0},
      {bit, le(single_iv(3, 1, 5)), DSQL_C_INTERVAL_DAY, DPI_SUCCESS, 1},
  };
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const auto& tc = cases[k];
    const auto r = c2d(c, tc.t, tc.src, tc.ctype);
    EXPECT_EQ(r.rc, tc.rc) << "case " << k;
    if (tc.rc > 0) {
      EXPECT_EQ(read_stored(r, tc.t.type), tc.value) << "case " << k;
      // The byte just behind the reported length must still hold the 0xEE fill, which shows that
      // no more was written than was reported.
      EXPECT_EQ(r.out[r.len], 0xEE) << "case " << k;
    }
  }
  // UBIGINT 2^64 - 1 into DOUBLE stays positive.
  EXPECT_EQ(stored<double>(c2d(c, dbl, le<u64>(UINT64_MAX), DSQL_C_UBIGINT)), 18446744073709551616.0);
  // A BIT value with length 0 counts as 0.
  const u8 one = 1;
  // The source byte is 1, so the 0 in the column can come only from the length.
  EXPECT_EQ(stored<i32>(c2d(c, int_, &one, 0, DSQL_C_BIT)), 0);
}

TEST(ConvC2dDecimals, FittedToPrecisionAndScale) {
  conv_ctx c;
  // Decodes the stored decimal with its reported length and prints it, so the cases below compare
  // digits and not bytes.
  auto dec_text = [](const c2d_result& r) {
    xdec d;
    xdec_move_from_nrec(nullptr, &d, r.out.data(), static_cast<i32>(r.len));
    char buf[64];
    i32 n = 0;
    xdec_to_char2(&d, buf, 63, &n);
    return std::string(buf, static_cast<size_t>(n));
  };
  // The digits before the point may not exceed precision minus scale: 12345 needs five and
  // DEC(4,0) has four; 123 needs three and DEC(5,3) has two.
  EXPECT_EQ(c2d(c, dtype_of(9, 4, 0), le<i32>(12345), DSQL_C_SLONG).rc, DPI_ERR_CONVERT);
  EXPECT_EQ(dec_text(c2d(c, dtype_of(9, 5, 0), le<i32>(12345), DSQL_C_SLONG)), "12345");
  EXPECT_EQ(c2d(c, dtype_of(9, 5, 3), le<i32>(123), DSQL_C_SLONG).rc, DPI_ERR_CONVERT);
  // Precision 0 with scale 0 stands for a column without limits, so all twenty digits stay.
  EXPECT_EQ(dec_text(c2d(c, dtype_of(9, 0, 0), le<u64>(UINT64_MAX), DSQL_C_UBIGINT)), "18446744073709551615");
  // Losing a fraction to the scale of a decimal column is plain success, unlike the warning an
  // integer column gives for the same kind of source.
  EXPECT_EQ(c2d(c, dtype_of(9, 10, 0), le<double>(1.5), DSQL_C_DOUBLE).rc, DPI_SUCCESS);
  EXPECT_EQ(c2d(c, dtype_of(9, 10, 0), le<double>(NAN), DSQL_C_DOUBLE).rc, DPI_ERR_CONVERT);
  const u8 one = 1;
  EXPECT_EQ(dec_text(c2d(c, dtype_of(9, 0, 0), &one, 0, DSQL_C_BIT)), "0");
  // 39 30 is 0x3039, or 12345; scale 2 and sign 0 make it -123.45. Passed as binary, the same
  // bytes are read as the NUMERIC structure.
  dpi_numeric_t n{5, 2, 0, {0x39, 0x30}};  // -123.45
  EXPECT_EQ(dec_text(c2d(c, dtype_of(9, 10, 2), le(n), DSQL_C_BINARY)), "-123.45");
  // Binary input must have the exact size of the NUMERIC structure, 19 bytes; 18 are refused
  // before their content matters.
  EXPECT_EQ(c2d(c, dtype_of(9, 10, 2), bytes(18, 0), DSQL_C_BINARY).rc, DPI_ERR_OUT_OF_RANGE);
  n.precision = 40;
  EXPECT_EQ(c2d(c, dtype_of(9, 10, 2), le(n), DSQL_C_NUMERIC).rc, DPI_ERR_INVALID_PREC);
  EXPECT_EQ(dec_text(c2d(c, dtype_of(9, 0, 0), le(single_iv(3, 1, 5)), DSQL_C_INTERVAL_DAY)), "-5");
  // FLOAT(10): the decimal routines' float decimal of that precision.
  xdec want;
  // The expected digits come from the decimal module itself, with scale 129 marking a FLOAT
  // column. The check after it stores the same third without a precision and must differ, which
  // shows that the 10 has an effect.
  ASSERT_EQ(xdec_from_double_with_len_prec(nullptr, 10, 129, &want, 1.0 / 3), 0);
  char wt[64];
  i32 wn = 0;
  xdec_to_char2(&want, wt, 63, &wn);
  EXPECT_EQ(dec_text(c2d(c, dtype_of(9, 10, 129), le<double>(1.0 / 3), DSQL_C_DOUBLE)), std::string(wt, wn));
  EXPECT_NE(dec_text(c2d(c, dtype_of(9, 0, 0), le<double>(1.0 / 3), DSQL_C_DOUBLE)), std::string(wt, wn));
}

TEST(ConvC2dText, NumbersDatesAndIntervalsIntoCharacterColumns) {
  conv_ctx c;
  EXPECT_EQ(stored_text(c2d(c, dtype_of(0, 6), le<i32>(-42), DSQL_C_SLONG)), "-42   ");
  // This number takes 11 characters with its sign. A CHAR without a declared length takes it and
  // VARCHAR(10) refuses it; a number is never cut to fit.
  EXPECT_EQ(stored_text(c2d(c, dtype_of(0, 0), le<i32>(INT32_MIN), DSQL_C_SLONG)), "-2147483648");
  EXPECT_EQ(c2d(c, dtype_of(2, 10), le<i32>(INT32_MIN), DSQL_C_SLONG).rc, DPI_ERR_STR_TRUNC);
  EXPECT_EQ(stored_text(c2d(c, dtype_of(19), le<i16>(-5), DSQL_C_SSHORT)), "-5");
  EXPECT_EQ(stored_text(c2d(c, dtype_of(19), le<u64>(UINT64_MAX), DSQL_C_UBIGINT)), "18446744073709551615");
  EXPECT_EQ(c2d(c, dtype_of(2, 9), le<u32>(4000000000u), DSQL_C_ULONG).rc, DPI_ERR_STR_TRUNC);
  EXPECT_EQ(stored_text(c2d(c, dtype_of(2, 10), le<u32>(4000000000u), DSQL_C_ULONG)), "4000000000");
  // A VARCHAR without a declared length takes the number 0 as "0", yet refuses 5. The BIT value 0
  // below follows the same exception.
  EXPECT_EQ(stored_text(c2d(c, dtype_of(2, 0), le<i32>(0), DSQL_C_SLONG)), "0");
  EXPECT_EQ(c2d(c, dtype_of(2, 0), le<i32>(5), DSQL_C_SLONG).rc, DPI_ERR_STR_TRUNC);
  // A BIT source is reduced to 0 or 1 first, so 7 is written as 1 and then padded to the CHAR
  // length.
  EXPECT_EQ(stored_text(c2d(c, dtype_of(0, 3), le<u8>(7), DSQL_C_BIT)), "1  ");
  EXPECT_EQ(stored_text(c2d(c, dtype_of(2, 0), le<u8>(0), DSQL_C_BIT)), "0");
  // The structure is checked as a date even though only text is wanted: 30 February is refused and
  // 29 February 2024 is written.
  EXPECT_EQ(c2d(c, dtype_of(2, 20), le<dpi_date_t>({2024, 2, 30}), DSQL_C_DATE).rc, DPI_ERR_DATE_OVERFLOW);
  EXPECT_EQ(stored_text(c2d(c, dtype_of(2, 20), le<dpi_date_t>({2024, 2, 29}), DSQL_C_DATE)), "2024-02-29");
  // The fraction field counts nanoseconds: 5000 is 5 microseconds and appears as .000005.
  EXPECT_EQ(stored_text(c2d(c, dtype_of(19), le<dpi_timestamp_t>({2024, 2, 29, 10, 20, 30, 5000}), DSQL_C_TIMESTAMP)),
            "2024-02-29 10:20:30.000005");
  dpi_interval_t ym{};
  ym.interval_type = 7;
  ym.interval_sign = 1;
  ym.intval.year_month = {1, 2};
  EXPECT_EQ(stored_text(c2d(c, dtype_of(19), le(ym), DSQL_C_INTERVAL_YEAR_TO_MONTH)), "interval -'1-2' year to month");
  EXPECT_EQ(stored_text(c2d(c, dtype_of(2, 20), le<double>(2.5), DSQL_C_DOUBLE)), "2.5");
  EXPECT_EQ(stored_text(c2d(c, dtype_of(2, 20), le<u16>(65535), DSQL_C_USHORT)), "65535");
}

TEST(ConvC2dDates, TextAndStructures) {
  conv_ctx c;
  const dpi_dtype date = dtype_of(14), time = dtype_of(15, 0, 0), dt3 = dtype_of(16, 8, 3);
  // The escape letter may be of either case, but a blank must follow it: {d'...'} is refused.
  EXPECT_EQ(c2d_text(c, date, "{d '2024-02-29'}").rc, DPI_SUCCESS);
  EXPECT_EQ(c2d_text(c, date, "{D '2024-02-29'}").rc, DPI_SUCCESS);
  EXPECT_EQ(c2d_text(c, date, "{d'2024-02-29'}").rc, DPI_ERR_INVALID_DATE_STR);
  EXPECT_EQ(c2d_text(c, date, "2024-13-01").rc, DPI_ERR_INVALID_DATE_STR);
  // The same impossible month gives another code here than for a DATE column, so callers cannot
  // expect one code for all datetime types.
  EXPECT_EQ(c2d_text(c, dtype_of(23, 10, 6), "2024-13-01").rc, DPI_ERR_INVALID_CVT_STR);
  // Seven fraction digits go into a column of scale 3: .1234567 is rounded to .123, which the
  // getter reports in nanoseconds as 123000000.
  auto r = c2d_text(c, dt3, "{ts '2024-01-02 03:04:05.1234567'}");
  EXPECT_EQ(r.rc, DPI_SUCCESS);
  EXPECT_EQ(r.len, 8u);
  i32 code = 0;
  qztime v = qztime_from_rec4(nullptr, r.out.data(), 16, 0, 0, &code);
  EXPECT_EQ(qztime_get_msec(&v), 123000000u);
  // Ten characters of date and 1,014 blanks make 1,024 bytes, the longest text that is read. One
  // more blank is refused with a string error and not a date error.
  std::string t1024 = "2024-02-29" + std::string(1014, ' ');
  EXPECT_EQ(c2d_text(c, date, t1024).rc, DPI_SUCCESS);
  EXPECT_EQ(c2d_text(c, date, t1024 + " ").rc, DPI_ERR_INVALID_CVT_STR);
  // Structures.
  EXPECT_EQ(c2d(c, date, le<dpi_date_t>({2023, 2, 29}), DSQL_C_DATE).rc, DPI_ERR_DATE_OVERFLOW);
  EXPECT_EQ(c2d(c, date, le<dpi_date_t>({10000, 1, 1}), DSQL_C_DATE).rc, DPI_ERR_DATE_OVERFLOW);
  EXPECT_EQ(c2d(c, time, le<dpi_time_t>({24, 0, 0}), DSQL_C_TIME).rc, DPI_ERR_DATE_OVERFLOW);
  EXPECT_EQ(c2d(c, dt3, le<dpi_timestamp_t>({2024, 1, 1, 0, 0, 0, 1000000000}), DSQL_C_TIMESTAMP).rc,
            DPI_ERR_DATE_OVERFLOW);
  // A TIME has no date, and a TIMESTAMP column needs one: the year is filled in as 1900 and the
  // time is kept.
  r = c2d(c, dtype_of(16, 8, 6), le<dpi_time_t>({13, 45, 0}), DSQL_C_TIME);
  v = qztime_from_rec4(nullptr, r.out.data(), 16, 0, 0, &code);
  EXPECT_EQ(qztime_get_year(&v), 1900);
  EXPECT_EQ(qztime_get_hour(&v), 13);
  // The structure carries no zone, so the column takes the 480 minutes of the session.
  c->session_tz = 480;
  r = c2d(c, dtype_of(22, 7, 0), le<dpi_timestamp_t>({0, 0, 0, 9, 30, 0, 0}), DSQL_C_TIMESTAMP);
  EXPECT_EQ(r.rc, DPI_SUCCESS);  // the date fields are not checked
  v = qztime_from_rec4(nullptr, r.out.data(), 22, 0, 0, &code);
  EXPECT_EQ(qztime_get_tz(&v), 480);
  // One byte short of the 16 of a TIMESTAMP structure. Binary input is matched to a structure by
  // its size, so this fits none.
  EXPECT_EQ(c2d(c, dt3, bytes(15, 0), DSQL_C_BINARY).rc, DPI_ERR_OUT_OF_RANGE);
  // .9996 rounded to three digits is a whole second: the 5 becomes 6 and no fraction is left.
  r = c2d(c, dt3, le<dpi_timestamp_t>({2024, 1, 2, 3, 4, 5, 999600000}), DSQL_C_BINARY);
  v = qztime_from_rec4(nullptr, r.out.data(), 16, 0, 0, &code);
  EXPECT_EQ(qztime_get_sec(&v), 6);  // rounded to three digits with a carry
  EXPECT_EQ(qztime_get_msec(&v), 0u);
  EXPECT_EQ(dpi_str_copy_escape("{t '10:20:30'}", 14, reinterpret_cast<char*>(r.out.data())), 15u);
}

// One value in the bind forms of an application: text, UTF-16 text, the
// DATE and TIMESTAMP structures, each structure also as bytes and as the
// default type.
struct bind_form {
  const char* name;
  dpi_ctype ctype;
  // True when src holds UTF-16, which c2d_form must announce through app_code before converting.
  bool wide;
  bytes src;
};

// The text and the structure are given separately, so the caller must make them name the same
// moment. Widening copies character by character, which suits the plain ASCII of these texts.
// with_date adds forms that drop the time of day, so it fits only callers whose time is midnight.
std::vector<bind_form> bind_forms(const std::string& text, const dpi_timestamp_t& ts, bool with_date) {
  std::u16string wide(text.begin(), text.end());
  bytes w(wide.size() * 2);
  std::memcpy(w.data(), wide.data(), w.size());
  std::vector<bind_form> out = {{"text", DSQL_C_NCHAR, false, bytes_of(text)},
                                {"UTF-16 text", DSQL_C_NCHAR, true, w},
                                {"TIMESTAMP", DSQL_C_TIMESTAMP, false, bytes_of(ts)},
                                {"TIMESTAMP as bytes", DSQL_C_BINARY, false, bytes_of(ts)},
                                {"TIMESTAMP as default", DSQL_C_DEFAULT, false, bytes_of(ts)}};
  if (with_date) {
    const dpi_date_t d{ts.year, ts.month, ts.day};
    out.push_back({"DATE", DSQL_C_DATE, false, bytes_of(d)});
    out.push_back({"DATE as bytes", DSQL_C_BINARY, false, bytes_of(d)});
    out.push_back({"DATE as default", DSQL_C_DEFAULT, false, bytes_of(d)});
  }
  return out;
}

// false where the form does not go into a column of the type: no cell
// (DPI_ERR_DTYPE_CNVT), bytes of another structure's size, or a default
// type that is another structure there (or text, for the zone columns).
bool c2d_form(conv_ctx& c, const dpi_dtype& t, const bind_form& f, c2d_result* r) {
  // Tells the two structures apart by their size, which is enough because only default-typed forms
  // use the answer.
  const bool ts = f.src.size() == sizeof(dpi_timestamp_t);
  // For the default type a TIMESTAMP structure is tried only on types 16 and 26 and a DATE only on
  // type 14. Other pairs return here, before anything is converted and with r untouched.
  if (f.ctype == DSQL_C_DEFAULT && !(ts ? t.type == 16 || t.type == 26 : t.type == 14)) return false;
  // Set on every call, because an earlier form may have left the context at UTF-16.
  c->app_code = f.wide ? 12 : c.c.con.cnvt.local_code;
  *r = c2d(c, t, f.src, f.ctype);
  // Bytes of the wrong structure size come back as out of range and are skipped like a missing
  // cell. Other errors still return true, so the caller sees and reports them.
  return r->rc != DPI_ERR_DTYPE_CNVT && r->rc != DPI_ERR_OUT_OF_RANGE;
}

// The days 1582-10-05..14 do not exist in the calendar of the switch
// modes: bound in any form into DATE, TIMESTAMP (both stored forms) or
// TIMESTAMP WITH TIME ZONE, such a day is stored as 1582-10-15, as the
// text parser takes it.  The Gregorian modes keep it; the days either side
// of the gap stay.
TEST(ConvC2dDates, TheOctober1582GapIsOneRuleOnEveryBindForm) {
  conv_ctx c;
  c->session_tz = 480;
  const struct {
    i32 type, scale;
  } cols[] = {{14, 0}, {16, 6}, {26, 9}, {23, 6}, {27, 9}};
  for (const i32 mode : {0, 2, 3, 4, 7}) {
    const bool gregorian = mode == 3 || mode == 4 || mode == 7;
    c->compat_mode = mode;
    // 4 and 15 lie just outside the gap, 5 and 14 are its first and last days, and 10 is inside.
    for (const int day : {4, 5, 10, 14, 15}) {
      // Day 10 in mode 0 is expected as 15, and in mode 3 it stays 10; day 4 stays 4 in every
      // mode.
      const int want_day = gregorian || day < 5 || day > 14 ? day : 15;
      char text[16];
      std::snprintf(text, sizeof text, "1582-10-%02d", day);
      const dpi_timestamp_t ts{1582, 10, static_cast<u16>(day), 0, 0, 0, 0};
      for (const auto& col : cols) {
        // Only the two zone types store an offset, and since no bind form names one, it is the
        // session's 480.
        const i16 tz = col.type == 23 || col.type == 27 ? 480 : QZ_TZ_NONE;
        const bytes want = time_bytes(col.type, 1582, 10, want_day, 0, 0, 0, 0, tz);
        int converted = 0;
        for (const bind_form& f : bind_forms(text, ts, true)) {
          c2d_result r;
          if (!c2d_form(c, dtype_of(col.type, 0, col.scale), f, &r)) continue;
          const std::string where = std::string(f.name) + " " + text + " into type " + std::to_string(col.type) +
                                    " in mode " + std::to_string(mode);
          ASSERT_EQ(r.rc, DPI_SUCCESS) << where;
          EXPECT_EQ(bytes(r.out.begin(), r.out.begin() + static_cast<long>(r.len)), want) << where;
          ++converted;
        }
        // Skipped forms do not fail by themselves, so this minimum keeps the loop from passing
        // with hardly anything converted.
        EXPECT_GE(converted, 3) << col.type;
      }
    }
  }
}

// A column keeps every fraction digit its stored form holds: nine in the
// nanosecond forms, six in the others (TIME, TIMESTAMP and their zone
// forms), whose further digits are rounded away as for a precision of six,
// here carrying into the seconds, never cut; from text, UTF-16 text and
// TIMESTAMP structures.
TEST(ConvC2dDates, DigitsBeyondWhatAColumnHoldsAreRoundedNotCut) {
  conv_ctx c;
  c->session_tz = 480;
  const dpi_timestamp_t ts{2024, 6, 15, 12, 34, 56, 999999999};
  const struct {
    // Marks the columns without a date: their text has only the time, and the expected bytes use
    // the date 1900-01-01.
    i32 type, scale;
    bool time;
    // The expected second and nanoseconds. With .999999999 everything below nine held digits
    // carries 56 to 57 with fraction 0, even scale 8 in the nanosecond type 26. Type 16 with scale
    // 9 holds only six digits, so it carries too.
    i32 sec, ns;
  } cols[] = {
      {16, 9, false, 57, 0},        {16, 7, false, 57, 0},         {23, 9, false, 57, 0},
      {15, 9, true, 57, 0},         {22, 9, true, 57, 0},          {26, 9, false, 56, 999999999},
      {27, 9, false, 56, 999999999}, {26, 8, false, 57, 0},        {16, 6, false, 57, 0},
  };
  for (const auto& col : cols) {
    const i16 tz = col.type == 22 || col.type == 23 || col.type == 27 ? 480 : QZ_TZ_NONE;
    const bytes want = col.time ? time_bytes(col.type, 1900, 1, 1, 12, 34, col.sec, col.ns, tz)
                                : time_bytes(col.type, 2024, 6, 15, 12, 34, col.sec, col.ns, tz);
    const std::string text = col.time ? "12:34:56.999999999" : "2024-06-15 12:34:56.999999999";
    int converted = 0;
    // The DATE forms are left out, because they have no fraction to round.
    for (const bind_form& f : bind_forms(text, ts, false)) {
      c2d_result r;
      if (!c2d_form(c, dtype_of(col.type, 0, col.scale), f, &r)) continue;
      const std::string where = std::string(f.name) + " into type " + std::to_string(col.type) + " scale " +
                                std::to_string(col.scale);
      ASSERT_EQ(r.rc, DPI_SUCCESS) << where;
      EXPECT_EQ(bytes(r.out.begin(), r.out.begin() + static_cast<long>(r.len)), want) << where;
      ++converted;
    }
    EXPECT_GE(converted, 3) << col.type;
  }
}

interval_dt read_dt(const c2d_result& r) {
  return qz_interval_dt_read_from_rec(r.out.data());
}

// Fields are unsigned magnitudes in the order day, hour, minute, second, nanoseconds, and one sign
// applies to all of them. No field is checked, so values such as 1500 minutes can be passed on
// purpose.
dpi_interval_t dt_struct(i32 type, i16 sign, u32 d, u32 h, u32 mi, u32 s, u32 f) {
  dpi_interval_t v{};
  v.interval_type = type;
  v.interval_sign = sign;
  v.intval.day_second = {d, h, mi, s, f};
  return v;
}

// The fraction digits a column of a type and precision holds: its
// precision, at most six in the microsecond stored forms.
i32 held_digits(i32 type, i32 scale) { return type == 26 || type == 27 ? scale : std::min(scale, 6); }

// Datetime text is stored as the date module reads it without a format
// and rounds it to the digits the column holds: whatever the fraction's digits,
// the day (29..31 included), blanks around it, the year (before and after
// the calendar change), the compatible mode and the fraction mode.
TEST(ConvC2dDates, TextAsTheDateModuleReadsAndRoundsIt) {
  conv_ctx c;
  // The fixed seed repeats the same 8,000 cases on every run. Adding or moving a call to rng
  // changes all the cases after it.
  std::mt19937 rng(5);
  // This mode is a global that outlives the test, so its value is kept here and put back after the
  // loop.
  const i32 saved_ifun = global_calc_var.ifun_datetime_mode;
  for (int k = 0; k < 8000; ++k) {
    const bool time = k % 4 == 0;
    const i32 type = time ? 15 : (k % 7 == 0 ? 26 : 16);
    // Gives 0 to 6, or 9 in about one case of eight. For type 16 the 9 goes through held_digits
    // and becomes 6.
    const i32 scale = static_cast<i32>(rng() % 8) == 7 ? 9 : static_cast<i32>(rng() % 7);
    c->compat_mode = static_cast<i32>(rng() % 8);
    global_calc_var.ifun_datetime_mode = static_cast<i32>(rng() % 2);
    const int digits = static_cast<int>(rng() % 10);
    char frac[12] = "";
    if (digits > 0) {
      std::snprintf(frac, sizeof frac, ".%09u", static_cast<unsigned>(rng() % 1000000000));
      // The buffer holds a point and nine digits, and the NUL keeps the first of them: with digits
      // 3, ".123456789" becomes ".123". With digits 0 the fraction stays an empty string and no
      // point is printed.
      frac[1 + digits] = '\0';
      if (k % 3 == 0) std::memset(frac + 1, '9', static_cast<size_t>(digits));  // carries into the seconds
    }
    char text[64];
    // Every eleventh case takes a year from 1500 to 1699, around the calendar change. The day is
    // drawn up to 31 whatever the month, so impossible dates such as 31 April occur and must be
    // refused by both sides.
    const int y = k % 11 == 0 ? 1500 + static_cast<int>(rng() % 200) : 1 + static_cast<int>(rng() % 9999);
    const int mo = 1 + static_cast<int>(rng() % 12), d = 1 + static_cast<int>(rng() % 31);
    const int h = static_cast<int>(rng() % 24), mi = static_cast<int>(rng() % 60);
    const int sec = k % 5 == 0 ? 59 : static_cast<int>(rng() % 60);
    const char* pad = k % 9 == 0 ? "  " : "";
    if (time)
      std::snprintf(text, sizeof text, "%s%02d:%02d:%02d%s%s", pad, h, mi, sec, frac, pad);
    else
      std::snprintf(text, sizeof text, "%s%04d-%02d-%02d %02d:%02d:%02d%s%s", pad, y, mo, d, h, mi, sec, frac, pad);
    // The expected value comes from the date module in the order the conversion must match: set
    // the type, apply the compatible mode, parse, round to the held digits, write the stored form.
    // A failure in parsing or rounding makes the whole case an expected error.
    qztime_info info;
    qztime_info_set(nullptr, &info, static_cast<u16>(type));
    qztime_info_adjust_comp_mode(&info, c->compat_mode);
    qztime v;
    u32 prec = 0;
    const u32 len = static_cast<u32>(std::strlen(text));
    bool ok = qztime_from_char_ex2_with_info(nullptr, text, len, &info, &v, &prec) == 0;
    ok = ok && qztime_round_by_prec(nullptr, &v, held_digits(type, scale), &v) == 0;
    // Sized for the longest stored form, then shrunk to the length the writer returns, or to
    // nothing when the text was refused.
    bytes want(QZ_DT_REC_MAX);
    want.resize(ok ? static_cast<size_t>(qztime_write_to_rec4(nullptr, &v, static_cast<i16>(type), want.data(), 0, 0))
                   : 0);
    const auto r = c2d_text(c, dtype_of(type, 0, scale), text);
    char where[128];
    std::snprintf(where, sizeof where, "'%s' scale %d mode %d ifun %d", text, scale, c->compat_mode,
                  global_calc_var.ifun_datetime_mode);
    if (!ok) {
      // Rounding that fails gives the same code as text that cannot be read.
      EXPECT_EQ(r.rc, DPI_ERR_INVALID_DATE_STR) << where;
      continue;
    }
    ASSERT_EQ(r.rc, DPI_SUCCESS) << where;
    EXPECT_EQ(bytes(r.out.begin(), r.out.begin() + static_cast<long>(r.len)), want) << where;
  }
  global_calc_var.ifun_datetime_mode = saved_ifun;
}

// Texts one byte away from the common datetime form: every position of a
// well-formed text replaced by characters next to the digits and
// separators in the code table, and the fraction cut or lengthened.  The
// result (value or error) must be the date module's own, in both stored
// forms and at fraction precisions below, at and above the text's.
TEST(ConvC2dDates, TextsNearTheCommonFormAsTheDateModuleReadsThem) {
  conv_ctx c;
  const std::string base = "2024-02-29 23:59:58.123456789";
  // The slash and the colon border the digits in the code table. The last three bytes are the
  // codes of 0 or 9 with one bit changed, which a digit test that masks bits would accept.
  const char subst[] = {'/', '0', '9', ':', ';', ' ', '-', '.', 'a', '\x10', '\xB0', '\xB9'};
  std::vector<std::string> texts;
  // 19 ends after the seconds, 21 and 22 leave one and two fraction digits, and 26 to 29 leave six
  // to nine, on both sides of the six a microsecond column holds.
  for (size_t cut : {19u, 21u, 22u, 26u, 27u, 28u, 29u}) {
    const std::string t = base.substr(0, cut);
    for (size_t i = 0; i < t.size(); ++i)
      for (char ch : subst) {
        // One position changes at a time, starting from a fresh copy. When the character is the
        // one already there, the text stays well formed, so valid texts are among the cases as
        // well.
        std::string m = t;
        m[i] = ch;
        texts.push_back(m);
      }
  }
  // Cases that one changed byte does not reach: a point without digits, a day missing from a
  // common year, fields one past their limit, and a last moment of 9999 whose rounding to six
  // digits would carry into the year 10000.
  for (const char* t : {"2024-02-29 23:59:58.", "2023-02-29 00:00:00", "1582-10-15 00:00:00", "1583-01-01 00:00:00",
                        "2024-04-31 12:00:00", "2024-12-31 24:00:00", "2024-12-31 23:60:00", "2024-12-31 23:59:60",
                        "2024-00-10 10:00:00", "2024-01-00 10:00:00", "9999-12-31 23:59:59.999999",
                        "9999-12-31 23:59:59.999999999", " 2024-01-01 00:00:00.5 "})
    texts.push_back(t);
  const struct {
    i32 type, scale;
  } columns[] = {{16, 6}, {16, 0}, {16, 9}, {26, 9}, {26, 3}};
  for (const auto& col : columns)
    for (const std::string& text : texts) {
      qztime_info info;
      qztime_info_set(nullptr, &info, static_cast<u16>(col.type));
      qztime_info_adjust_comp_mode(&info, c->compat_mode);
      qztime v;
      u32 prec = 0;
      bool ok =
          qztime_from_char_ex2_with_info(nullptr, text.data(), static_cast<u32>(text.size()), &info, &v, &prec) == 0;
      ok = ok && qztime_round_by_prec(nullptr, &v, held_digits(col.type, col.scale), &v) == 0;
      bytes want(QZ_DT_REC_MAX);
      want.resize(ok ? static_cast<size_t>(qztime_write_to_rec4(nullptr, &v, static_cast<i16>(col.type), want.data(),
                                                                0, 0))
                     : 0);
      const auto r = c2d_text(c, dtype_of(col.type, 0, col.scale), text);
      const std::string where = "'" + text + "' type " + std::to_string(col.type) + " scale " +
                                std::to_string(col.scale);
      if (!ok) {
        EXPECT_EQ(r.rc, DPI_ERR_INVALID_DATE_STR) << where;
        continue;
      }
      ASSERT_EQ(r.rc, DPI_SUCCESS) << where;
      EXPECT_EQ(bytes(r.out.begin(), r.out.begin() + static_cast<long>(r.len)), want) << where;
    }
}

TEST(ConvC2dIntervals, IntegersStructuresAndText) {
  conv_ctx c;
  // The first argument of iv_word selects the fields of the column and the second the digits of
  // the leading field. The range cases below depend on the second: two digits allow -99 to 99.
  const dpi_dtype year2 = dtype_of(20, 12, iv_word(0, 2)), ym = dtype_of(20, 12, iv_word(1, 2));
  const dpi_dtype month = dtype_of(20, 12, iv_word(2, 9)), day2 = dtype_of(21, 24, iv_word(3, 2, 0));
  auto r = c2d(c, year2, le<i32>(5), DSQL_C_SLONG);
  interval_ym y = qz_interval_ym_read_from_rec(r.out.data());
  EXPECT_EQ(y.year, 5);
  EXPECT_EQ(y.type, 0u);
  EXPECT_EQ(r.len, 12u);
  // A plain integer has only one number to give, so it goes into a column with a single field and
  // not into YEAR TO MONTH.
  EXPECT_EQ(c2d(c, ym, le<i32>(5), DSQL_C_SLONG).rc, DPI_ERR_DTYPE_CNVT);
  // Ten digits are too many for the nine of the column, and the value is also beyond a signed
  // 32-bit field. It must be refused and not wrap to a negative month count.
  EXPECT_EQ(c2d(c, month, le<u32>(3000000000u), DSQL_C_ULONG).rc, DPI_ERR_OUT_OF_RANGE);
  EXPECT_EQ(c2d(c, month, le<i64>(3000000000ll), DSQL_C_SBIGINT).rc, DPI_ERR_OUT_OF_RANGE);
  EXPECT_EQ(c2d(c, day2, le<i32>(100), DSQL_C_SLONG).rc, DPI_ERR_OUT_OF_RANGE);
  EXPECT_EQ(read_dt(c2d(c, day2, le<i32>(-99), DSQL_C_SLONG)).day, -99);
  EXPECT_EQ(c2d(c, day2, le<i32>(-100), DSQL_C_SLONG).rc, DPI_ERR_OUT_OF_RANGE);
  EXPECT_EQ(c2d(c, dtype_of(21, 24, iv_word(6, 2, 6)), le<i32>(5), DSQL_C_SLONG).rc, DPI_ERR_DTYPE_CNVT);
  // Day-time structures re-expressed in the column's fields.
  const dpi_interval_t d3 = dt_struct(3, 1, 3, 0, 0, 0, 0);
  // Three days, negative, are 72 hours in an hour column. Three leading digits hold that; with one
  // digit, in the next case, the converted 72 is too large although the 3 of the source is not.
  EXPECT_EQ(read_dt(c2d(c, dtype_of(21, 24, iv_word(7, 3, 0)), le(d3), DSQL_C_INTERVAL_DAY)).hour, -72);
  EXPECT_EQ(c2d(c, dtype_of(21, 24, iv_word(7, 1, 0)), le(d3), DSQL_C_INTERVAL_DAY).rc, DPI_ERR_OUT_OF_RANGE);
  // 1500 minutes are 1 day, 1 hour and 0 minutes: the excess moves up into the larger fields even
  // though the source gave minutes only.
  interval_dt o = read_dt(
      c2d(c, dtype_of(21, 24, iv_word(5, 2, 0)), le(dt_struct(5, 0, 0, 0, 1500, 0, 0)), DSQL_C_INTERVAL_MINUTE));
  EXPECT_EQ(o.day, 1);
  EXPECT_EQ(o.hour, 1);
  EXPECT_EQ(o.minute, 0);
  // 59.999999999 seconds rounded to six digits are 60, which becomes one minute and no seconds.
  o = read_dt(
      c2d(c, dtype_of(21, 24, iv_word(11, 2, 6)), le(dt_struct(6, 0, 0, 0, 0, 59, 999999999)), DSQL_C_INTERVAL_SECOND));
  EXPECT_EQ(o.minute, 1);
  EXPECT_EQ(o.second, 0);
  EXPECT_EQ(o.fraction, 0);
  o = read_dt(c2d(c, dtype_of(21, 24, iv_word(6, 1, 6)), le(dt_struct(10, 0, 1, 23, 59, 59, 999999600)),
                  DSQL_C_INTERVAL_DAY_TO_SECOND));
  EXPECT_EQ(o.day, 2);
  EXPECT_EQ(o.hour, 0);
  // The fraction again carries up to the day, and 9 becomes 10. Precision is judged after
  // rounding, so one leading digit is no longer enough.
  EXPECT_EQ(c2d(c, dtype_of(21, 24, iv_word(6, 1, 6)), le(dt_struct(10, 0, 9, 23, 59, 59, 999999600)),
                DSQL_C_INTERVAL_DAY_TO_SECOND)
                .rc,
            DPI_ERR_OUT_OF_RANGE);
  o = read_dt(
      c2d(c, dtype_of(21, 24, iv_word(3, 2, 0)), le(dt_struct(8, 0, 1, 30, 0, 0, 0)), DSQL_C_INTERVAL_DAY_TO_HOUR));
  EXPECT_EQ(o.hour, 30);  // not normalised
  o = read_dt(
      c2d(c, dtype_of(21, 24, iv_word(10, 4, 0)), le(dt_struct(8, 1, 1, 2, 0, 0, 0)), DSQL_C_INTERVAL_DAY_TO_HOUR));
  // 1 day and 2 hours are 26 hours, or 1560 minutes, and the sign goes with them. The stored type
  // word is the column's, not that of the source structure.
  EXPECT_EQ(o.minute, -1560);
  EXPECT_EQ(o.type, static_cast<u32>(iv_word(10, 4, 0)));
  // Year-month structures: their own fields, the column's word.
  dpi_interval_t ys{};
  ys.interval_type = 1;
  ys.intval.year_month.year = 3;
  // Three years in a MONTH column stay 3 years and 0 months and are not turned into 36 months,
  // unlike the day-time structures above.
  y = qz_interval_ym_read_from_rec(c2d(c, month, le(ys), DSQL_C_INTERVAL_YEAR).out.data());
  EXPECT_EQ(y.year, 3);
  EXPECT_EQ(y.month, 0);
  // Text.
  y = qz_interval_ym_read_from_rec(c2d_text(c, ym, "INTERVAL '1-2' YEAR TO MONTH").out.data());
  EXPECT_EQ(y.year, 1);
  EXPECT_EQ(y.month, 2);
  // In YEAR TO MONTH text the month part ends at 11; 12 is not carried into another year.
  EXPECT_EQ(c2d_text(c, ym, "1-12").rc, DPI_ERR_INVALID_CVT_STR);
  EXPECT_EQ(c2d_text(c, ym, std::string(1025, ' ')).rc, DPI_ERR_INVALID_CVT_STR);
}

TEST(ConvC2dBinary, BytesHexTextAndRowids) {
  conv_ctx c;
  // BINARY(5) fills the missing bytes with zeros at the end. The excess of a longer value is never
  // cut.
  auto r = c2d(c, dtype_of(17, 5), bytes{1, 2, 3}, DSQL_C_BINARY);
  EXPECT_EQ(r.len, 5u);
  EXPECT_EQ(bytes(r.out.begin(), r.out.begin() + 5), (bytes{1, 2, 3, 0, 0}));
  EXPECT_EQ(c2d(c, dtype_of(17, 5), bytes(6, 1), DSQL_C_BINARY).rc, DPI_ERR_STR_TRUNC);
  // The 0x prefix is skipped, and an odd number of digits gets a leading zero: 1A2 becomes 01 A2.
  // A prefix without digits is refused.
  r = c2d_text(c, dtype_of(18, 10), "0x1A2");
  EXPECT_EQ(bytes(r.out.begin(), r.out.begin() + r.len), (bytes{0x01, 0xA2}));
  EXPECT_EQ(c2d_text(c, dtype_of(18, 10), "0x").rc, DPI_ERR_CONVERT);
  EXPECT_EQ(c2d_text(c, dtype_of(18, 10), "1G").rc, DPI_ERR_CONVERT);
  EXPECT_EQ(c2d_text(c, dtype_of(18, 40000), std::string(65535, 'A')).rc, DPI_ERR_STR_TRUNC);
  r = c2d_text(c, dtype_of(12), "ABC");
  EXPECT_EQ(bytes(r.out.begin(), r.out.begin() + r.len), (bytes{0x0A, 0xBC}));
  // Three bytes into room for two: hex text reports a conversion error, while plain bytes that do
  // not fit report truncation in the case below.
  EXPECT_EQ(c2d_text(c, dtype_of(12), "ABCDEF", 2).rc, DPI_ERR_CONVERT);
  EXPECT_EQ(c2d(c, dtype_of(12), bytes(10, 1), DSQL_C_BINARY, 4).rc, DPI_ERR_STR_TRUNC);
  // UTF-16 hex text.
  c->app_code = 12;
  const u16 w[3] = {'0', 'A', 'b'};
  r = c2d(c, dtype_of(18, 4), w, 6, DSQL_C_NCHAR);
  EXPECT_EQ(bytes(r.out.begin(), r.out.begin() + r.len), (bytes{0x00, 0xAB}));
  r = c2d(c, dtype_of(12), w, 6, DSQL_C_NCHAR);
  EXPECT_EQ(bytes(r.out.begin(), r.out.begin() + r.len), (bytes{0x00, 0xAB}));
  EXPECT_EQ(r.used, 3u);
  const u16 bad[2] = {'A', 0x4E2D};
  EXPECT_EQ(c2d(c, dtype_of(18, 4), bad, 4, DSQL_C_NCHAR).rc, DPI_ERR_CONVERT);
  c->app_code = PG_UTF8;
  // ROWIDs by protocol level.
  c->rowid_part_shift = 48;
  c->rowid_max_part = 0xFFFF;
  // The middle four bytes hold the part number, here 1, and the last six the row, here 7, with the
  // high byte first.
  const bytes rid = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 7};
  char text[19];
  // The text form has 18 characters. It is passed below by its length, and one character less is
  // refused.
  ASSERT_EQ(qzrd_base64_from_qzrd_bin(rid.data(), 12, text, 18), 18);
  r = c2d(c, dtype_of(28), text, 18, DSQL_C_NCHAR);
  EXPECT_EQ(r.len, 12u);
  EXPECT_EQ(bytes(r.out.begin(), r.out.begin() + 12), rid);
  EXPECT_EQ(c2d(c, dtype_of(28), text, 17, DSQL_C_NCHAR).rc, DPI_ERR_INVALID_CVT_STR);
  // Level 8 packs a ROWID into one 8-byte integer: the part number 1 is shifted left by
  // rowid_part_shift, 48, and the row 7 is added. The level before it, and level 9 below, use the
  // 12-byte form.
  c->proto_level = 8;
  r = c2d(c, dtype_of(28), text, 18, DSQL_C_NCHAR);
  EXPECT_EQ(r.len, 8u);
  EXPECT_EQ(stored<i64>(r), (1ll << 48) | 7);
  r = c2d(c, dtype_of(28), le<i64>(5), DSQL_C_SBIGINT);
  EXPECT_EQ(r.len, 8u);
  EXPECT_EQ(stored<i64>(r), 5);
  c->proto_level = 9;
  r = c2d(c, dtype_of(28), le<i64>(5), DSQL_C_SBIGINT);
  EXPECT_EQ(r.len, 12u);
  // An integer bound to a 12-byte ROWID ends up in its row field, whose lowest byte is the last
  // one.
  EXPECT_EQ(r.out[11], 5);
  EXPECT_EQ(c2d(c, dtype_of(28), bytes(11, 0), DSQL_C_BINARY).rc, DPI_ERR_INVALID_CVT_STR);
  c->proto_level = 8;
  // With no part numbers allowed, the part 1 in rid cannot be packed into the 8-byte form of level
  // 8, so the value is refused and not stored without it.
  c->rowid_max_part = 0;
  EXPECT_EQ(c2d(c, dtype_of(28), rid, DSQL_C_BINARY).rc, DPI_ERR_ROWID_VERSION);
}

}  // namespace
