// Padding to a display width, trimming, values with separate blanks and the
// NLS checks.
#include <string>

#include "mbs_test_util.h"
#include "pub/qzstr.h"

using namespace mbs_test;

namespace {

class MbsPad : public MbsTest {};

// Joins the builder's chunks into one string. Chunks before the current one are taken at full
// capacity, the current one up to fill, and the walk ends there, so anything linked behind it is
// left out. An empty builder gives an empty string.
std::string built(const qzstr_builder& sb) {
  std::string out;
  for (qzstr_chunk* c = sb.first; c; c = c->next) {
    if (c == sb.current) {
      out.append(c->text, sb.fill);
      break;
    }
    out.append(c->text, c->capacity);
  }
  return out;
}

struct Padded {
  i32 rc;
  std::string out;
};

// Runs one padding call and returns its code with the text built so far. The text and the padding
// sit in exact blocks, so a read past either is caught. The output is copied into a string before
// the builder and its heap go out of scope.
Padded pad(bool left, const std::string& text, u32 width, const std::string& padding, u32 max = 1000, i32 mode = 0,
           i32 trunc = 0, i32 lob = 0) {
  CountingObj heap;
  heap.expect_file = nullptr;
  qzstr_builder sb{};
  Exact t(text), p(padding);
  // Both functions have the same signature, so one call serves both sides.
  auto fn = left ? qz_get_lpad_str : qz_get_rpad_str;
  i32 rc = fn(nullptr, heap.get(), t.p(), t.n, width, mode, trunc, p.p(), p.n, lob, max, &sb);
  return {rc, built(sb)};
}

TEST_F(MbsPad, PaddingFillsTheDisplayWidth) {
  struct Row {
    i32 cs;
    bool left;
    const char* text;
    // The width counts display columns, and a double-byte character takes two. D6 D0 with width 5
    // leaves 5 - 2 = 3 columns and gets three stars; a text wider than the width is shortened to
    // it.
    u32 width;
    // The padding is repeated and may stop inside its text: five columns of 61 62 are 61 62 61 62
    // 61. A single column too narrow for the next character becomes a space, on the outer side of
    // the padding. An empty padding returns the text unchanged.
    const char* pad;
    i32 mode;
    const char* expect;
  } rows[] = {
      {GB, false, "D6 D0", 5, "2A", 0, "D6 D0 2A 2A 2A"},
      {GB, true, "D6 D0", 3, "D6 D0", 0, "20 D6 D0"},  // the pad does not fit the missing column
      {GB, false, "41 D6 D0", 2, "2A", 0, "41 20"},    // the text's last character does not fit
      {GB, true, "41 D6 D0", 2, "2A", 0, "20 41"},
      {GB, true, "78", 7, "61 62", 0, "61 62 61 62 61 62 78"},
      {GB, true, "78", 6, "61 62", 0, "61 62 61 62 61 78"},
      {GB, false, "", 3, "D6 D0", 0, "D6 D0 20"},
      {GB, false, "D6 D0", 3, "D6 D0", 1, "D6 D0 D6 D0 D6 D0"},  // every character one column
      {GB, false, "41 42 43", 2, "2A", 0, "41 42"},
      {GB, false, "41", 4, "", 0, "41"},
      {GB, true, "41", 3, "81 30 81 30", 0, "81 30 81 30 41"},
      {UTF8, true, "E4 B8 AD", 4, "2D", 0, "2D 2D E4 B8 AD"},
      {UTF8, false, "61", 4, "E4 B8 AD 2E", 0, "61 E4 B8 AD 2E"},
      {KR, false, "B0 A1", 3, "2E", 0, "B0 A1 2E"},
      {KR, true, "B0 A1", 5, "B0 A1", 0, "20 B0 A1 B0 A1"},
  };
  for (const Row& r : rows) {
    use(r.cs);
    Padded got = pad(r.left, hx(r.text), r.width, hx(r.pad), 1000, r.mode);
    EXPECT_EQ(got.rc, 0) << r.text << " / " << r.width;
    EXPECT_EQ(got.out, hx(r.expect)) << cs_name(r.cs) << " " << r.text << " / " << r.width;
  }
}

TEST_F(MbsPad, PaddingBeyondTheMaximum) {
  use(GB);
  EXPECT_EQ(pad(false, "A", 5, "*", 3).rc, EC_STRING_TRUNCATED);
  // The large-object flag selects its own error code. The next line shows that it also outranks
  // the request to truncate, which otherwise turns the error into a shorter result.
  EXPECT_EQ(pad(false, "A", 5, "*", 3, 0, 0, 1).rc, EC_OUT_OF_THE_MAX_LENGTH_OF_CLOB_IN);
  EXPECT_EQ(pad(false, "A", 5, "*", 3, 0, 1, 1).rc, EC_OUT_OF_THE_MAX_LENGTH_OF_CLOB_IN);
  Padded cut = pad(false, "A", 5, "*", 3, 0, 1);
  EXPECT_EQ(cut.rc, 0);
  EXPECT_EQ(cut.out, "A**");
  // The truncated pad keeps whole characters; a cut one becomes a space.
  Padded half = pad(false, "A", 5, hx("D6 D0"), 4, 0, 1);
  EXPECT_EQ(half.rc, 0);
  // The maximum counts bytes. Width 5 asks for two padding characters, 1 + 4 = 5 bytes; within 4
  // bytes one fits, and the byte left over becomes a space.
  EXPECT_EQ(half.out, hx("41 D6 D0 20"));
  Padded lhalf = pad(true, "A", 5, hx("D6 D0"), 4, 0, 1);
  EXPECT_EQ(lhalf.out, hx("20 D6 D0 41"));
  // A result exactly as long as the maximum is accepted whole.
  EXPECT_EQ(pad(false, "A", 5, "*", 5).out, "A****");
  // Long results are built in batches.
  Padded big = pad(true, "x", 20000, "ab", 100000);
  EXPECT_EQ(big.rc, 0);
  std::string want;
  for (int i = 0; i < 9999; i++) want += "ab";
  // The padding has to fill 19999 columns: 9999 pairs make 19998, then one more a, then the text.
  EXPECT_EQ(big.out, want + "ax");
}

TEST_F(MbsPad, DisplayLengthOfACutText) {
  use(UTF8);
  Exact e(hx("E4 B8 AD 61 E4 B8"));
  u32 cols, bytes;
  i32 half;
  // The fifth argument limits the columns. The first character uses both of them, so the letter
  // after it is left out and three bytes are reported.
  EXPECT_EQ(qz_lpad_calc_str_display_len(nullptr, e.p(), 4, 0, 2, &cols, &bytes, &half), 0);
  EXPECT_EQ(cols, 2u);
  EXPECT_EQ(bytes, 3u);
  EXPECT_EQ(half, 0);
  // One column can't hold a character of two. Nothing is taken, and half tells the caller that a
  // column stays open.
  EXPECT_EQ(qz_lpad_calc_str_display_len(nullptr, e.p(), 4, 0, 1, &cols, &bytes, &half), 0);
  EXPECT_EQ(cols, 0u);
  EXPECT_EQ(half, 1);
  // With this mode each character counts as one column, so the same character now fits.
  EXPECT_EQ(qz_lpad_calc_str_display_len(nullptr, e.p(), 4, 1, 1, &cols, &bytes, &half), 0);
  EXPECT_EQ(cols, 1u);
  EXPECT_EQ(bytes, 3u);
  // The text ends inside a character, which is an error here even though the width would have been
  // large enough. The padding functions pass the same code on.
  EXPECT_EQ(qz_lpad_calc_str_display_len(nullptr, e.p(), 6, 0, 9, &cols, &bytes, &half), EC_STRING_NOT_INTEGRATED);
  EXPECT_EQ(pad(false, hx("61 E4 B8"), 4, "*").rc, EC_STRING_NOT_INTEGRATED);
  global_calc_var.compatible_mode = 2;  // the cut character ends the text
  EXPECT_EQ(qz_lpad_calc_str_display_len(nullptr, e.p(), 6, 0, 9, &cols, &bytes, &half), 0);
  EXPECT_EQ(cols, 3u);
  EXPECT_EQ(bytes, 4u);
  Padded p = pad(false, hx("61 E4 B8"), 4, "*");
  EXPECT_EQ(p.rc, 0);
  // Two of the three bytes are dropped as a cut character, and the padding then fills three
  // columns instead of failing.
  EXPECT_EQ(p.out, "a***");
}

TEST_F(MbsPad, Trimming) {
  std::string s = "  ab  ";
  const char* t = s.data();
  u32 len = 6;
  trim_left_space(&t, &len);
  EXPECT_EQ(std::string(t, len), "ab  ");
  // Trimming on the left moves the pointer and lowers the length. On the right the length alone
  // changes, and the pointer comes back as it was given.
  EXPECT_EQ(trim_right_space(t, &len), t);
  EXPECT_EQ(std::string(t, len), "ab");

  struct Row {
    // The environment's value decides before the global one: 1 keeps case apart, 2 folds it, and 0
    // falls back to the global setting.
    i32 cs, global_case, env_case;
    // This is a set of characters and not a prefix: 20 78 removes spaces and x in any order until
    // another character comes. Matching goes by whole characters, so the lone byte B8 does not
    // match inside E4 B8 AD.
    const char* set;
    const char* text;
    const char* rest;
  } rows[] = {
      {UTF8, 0, 0, "20 78", "78 78 20 61", "61"},
      {UTF8, 0, 0, "20 78", "58 58 20 61", "61"},
      {UTF8, 1, 0, "20 78", "58 58 20 61", "58 58 20 61"},
      {UTF8, 0, 1, "20 78", "58 58 20 61", "58 58 20 61"},
      {UTF8, 1, 2, "20 78", "58 58 20 61", "61"},
      {UTF8, 0, 0, "78", "78 78", ""},
      {UTF8, 0, 0, "E4 B8 AD 61", "E4 B8 AD 41 E4 B8 AD 62", "62"},
      {UTF8, 0, 0, "E4 B8 AD", "E4 B8 AD E4", "E4"},  // a cut character is not a member
      {UTF8, 0, 0, "B8", "E4 B8 AD", "E4 B8 AD"},
      {GB, 0, 0, "B0", "B0 A1", "B0 A1"},
      {GB, 0, 0, "A3 C1", "A3 E1 A3 C1 42", "42"},  // full-width a and A fold together
      {KR, 0, 0, "B0 61", "B0 41 42", "B0 41 42"},  // a second byte does not fold
      {KR, 0, 0, "61", "41 B0 A1", "B0 A1"},
  };
  for (const Row& r : rows) {
    use(r.cs, r.global_case, 1);
    qzenv env{};
    env.case_sensitive = r.env_case;
    std::string set = hx(r.set);
    Exact text(hx(r.text));
    const char* p = text.p();
    u32 n = text.n;
    EXPECT_EQ(trim_left(&env, set.data(), static_cast<u32>(set.size()), &p, &n), 0);
    EXPECT_EQ(std::string(p, n), hx(r.rest)) << cs_name(r.cs) << " " << r.set << " / " << r.text;
    // Just the start moves; the end of the text must stay where it was, also when everything is
    // trimmed.
    EXPECT_EQ(p + n, text.p() + text.n);
  }
  use(UTF8);
  std::string big(600, 'y');
  // The letter x is the last of 601 members, so a search that covered just the first part of a
  // long set would leave it in the text.
  big += "x";
  const char* p = "xxyz";
  u32 n = 4;
  trim_left(nullptr, big.data(), static_cast<u32>(big.size()), &p, &n);
  EXPECT_EQ(std::string(p, n), "z");
}

TEST_F(MbsPad, ValuesWithSeparateBlanks) {
  struct Row {
    i32 cs;
    const char* text;
    // Stands for blanks that follow the text without being stored in it. A cut last character
    // takes the bytes it needs from them: 61 E4 B8 with 3 blanks uses one, giving 2 characters, 4
    // bytes and 2 blanks left. If they do not suffice, the character is dropped and the blanks
    // with it.
    i32 blanks;
    u32 chars, bytes;
    i32 left;
  } rows[] = {
      {UTF8, "61 E4 B8", 3, 2, 4, 2}, {UTF8, "61 E4 B8", 1, 2, 4, 0}, {UTF8, "61 E4 B8", 0, 1, 1, 0},
      {UTF8, "61 E4", 1, 1, 1, 0},    {UTF8, "61 E4", 2, 2, 4, 0},    {UTF8, "61 62", 5, 2, 2, 5},
      {GB, "41 81", 3, 2, 5, 0},      {GB, "41 81", 2, 1, 1, 0},      {KR, "41 B0", 1, 2, 3, 0},
  };
  for (const Row& r : rows) {
    use(r.cs);
    Exact e(hx(r.text));
    // The counted bytes fall below the text's own length exactly when the last character was
    // dropped; a completed one raises them above it.
    bool dropped = r.bytes < e.n;
    u32 chars = 0, bytes = 0;
    i32 left = -1;
    // The mode changes the return code alone: 2 reports a dropped character as an error, 0 accepts
    // it. The counts are the same in both.
    for (i32 strict : {0, 2}) {
      i32 rc = qz_mbstr_get_valid_chars_with_blank(e.p(), e.n, r.blanks, &bytes, &left, &chars, strict);
      EXPECT_EQ(rc, dropped && strict == 2 ? EC_STRING_NOT_INTEGRATED : 0) << r.text << " " << r.blanks;
      EXPECT_EQ(chars, r.chars) << r.text << " " << r.blanks;
      EXPECT_EQ(bytes, r.bytes) << r.text << " " << r.blanks;
      EXPECT_EQ(left, r.left) << r.text << " " << r.blanks;
    }
    i32 bl = -1;
    EXPECT_EQ(qz_mbstr_get_valid_bytes_with_blank(e.p(), e.n, r.blanks, &bytes, &bl, 0), 0);
    // This variant does not add the borrowed blanks: a text that can be completed keeps its own
    // length and its full number of blanks.
    EXPECT_EQ(bytes, dropped ? r.bytes : e.n) << r.text;
    EXPECT_EQ(bl, dropped ? 0 : r.blanks) << r.text;

    // The completed value is materialised in a buffer of exactly its size.
    Exact buf(std::string(r.bytes > e.n ? r.bytes : 1, '?'));
    i32 err = 1;
    const char* v = qz_mbstr_get_valid_chars_with_blank_copy(e.p(), e.n, r.blanks, &bytes, &left, &chars, buf.p(), 0,
                                                             2, &err);
    EXPECT_EQ(err, dropped ? EC_STRING_NOT_INTEGRATED : 0);
    if (r.bytes > e.n) {
      EXPECT_EQ(v, buf.p());
      EXPECT_EQ(std::string(v, bytes), hx(r.text) + std::string(r.bytes - e.n, ' '));
    } else {
      // If no character needs completing, the result points into the source and the buffer is not
      // used, so one byte is enough for it.
      EXPECT_EQ(v, e.p());
    }
  }
  use(UTF8);
  // The answer is the number of bytes the lead byte still asks for: 3 - 1 = 2 here.
  EXPECT_EQ(qz_mbstr_get_pad_blank(hx("E4").data(), 1), 2);
  EXPECT_EQ(qz_mbstr_get_pad_blank(hx("E4 B8").data(), 2), 1);
  EXPECT_EQ(qz_mbstr_get_pad_blank(hx("F0").data(), 1), 3);
  u32 starts[3] = {9, 9, 9}, bytes, chars;
  i32 left;
  Exact e(hx("61 E4 B8"));
  qz_mbstr_get_valid_chars_with_blank_ex(e.p(), 3, 3, &bytes, &left, &chars, starts, 0);
  // Starts count from zero in this function, unlike the position lists that count from one. The
  // third slot keeps its 9, so nothing is written beyond the two characters.
  EXPECT_EQ(std::vector<u32>(starts, starts + 3), (std::vector<u32>{0, 1, 9}));
}

TEST_F(MbsPad, MaterialisingEveryBlank) {
  use(UTF8);
  struct Row {
    const char* text;
    i32 blanks;
    bool copied;
    // Here every blank is written out, not just those a character needs. 61 E4 B8 with 3 blanks
    // becomes 6 bytes: 61, then E4 B8 20, then two single spaces, which makes 4 characters.
    u32 bytes, chars;
    i32 err;
  } rows[] = {
      {"61 E4 B8", 3, true, 6, 4, 0}, {"61 E4", 2, true, 4, 2, 0},   {"61 62", 2, true, 4, 4, 0},
      {"61 62", 0, false, 2, 2, 0},   {"61 E4", 1, false, 1, 1, EC_STRING_NOT_INTEGRATED},
  };
  for (const Row& r : rows) {
    Exact e(hx(r.text));
    // The buffer holds the text and all blanks and not a byte more, which is the size a caller
    // must provide.
    Exact buf(std::string(e.n + (r.blanks > 0 ? r.blanks : 0), '?'));
    u32 bytes = 0, chars = 0;
    i32 err = 1;
    const char* v =
        qz_mbstr_get_valid_chars_with_blank_copy_all(e.p(), e.n, r.blanks, &bytes, &chars, buf.p(), 0, 2, &err);
    // The source itself is returned when there are no blanks, and also when they are too few to
    // complete the last character; in that case the length shrinks to the whole characters.
    EXPECT_EQ(v, r.copied ? buf.p() : e.p()) << r.text;
    EXPECT_EQ(bytes, r.bytes) << r.text;
    EXPECT_EQ(chars, r.chars) << r.text;
    EXPECT_EQ(err, r.err) << r.text;
    if (r.copied) {
      EXPECT_EQ(std::string(v, bytes), hx(r.text) + std::string(r.blanks, ' '));
    }
  }
}

TEST_F(MbsPad, CaseMappingOfValuesWithBlanks) {
  use(UTF8);
  Exact e(hx("61 E4 B8"));
  u32 len = 0, walked = 0;
  i32 blanks = -1;
  // The mapping changes the letter and leaves the cut character's bytes alone. The length stays
  // that of the stored bytes, and the blank that completes the character is not taken off the
  // count.
  EXPECT_EQ(qz_mbsupper_with_blank(nullptr, 0, e.p(), 3, 1, &len, &blanks), 0);
  EXPECT_EQ(e.str(), hx("41 E4 B8"));
  EXPECT_EQ(len, 3u);  // the blank completes the character
  EXPECT_EQ(blanks, 1);
  EXPECT_EQ(qz_mbslower_with_blank_ex(nullptr, 0, e.p(), 3, 0, &len, &blanks, &walked), 0);
  EXPECT_EQ(e.str(), hx("61 E4 B8"));
  EXPECT_EQ(len, 1u);  // dropped with every blank
  EXPECT_EQ(blanks, 0);
  // Reports how many bytes the mapping passed, here the one letter before the cut character.
  EXPECT_EQ(walked, 1u);
  // The second argument is the strict mode: with 2 the dropped character becomes an error, where 0
  // returned success for the same text.
  EXPECT_EQ(qz_mbslower_with_blank(nullptr, 2, e.p(), 3, 0, &len, &blanks), EC_STRING_NOT_INTEGRATED);
  EXPECT_EQ(qz_mbsupper_with_blank(nullptr, 2, e.p(), 3, 0, &len, &blanks), EC_STRING_NOT_INTEGRATED);
  Exact whole(hx("41 42"));
  EXPECT_EQ(qz_mbslower_with_blank_low(nullptr, 2, whole.p(), 2, 4, &len, &blanks, &walked), 0);
  EXPECT_EQ(whole.str(), "ab");
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(blanks, 4);
}

TEST_F(MbsPad, NlsCharacterChecks) {
  for (i32 cs : {GB, UTF8, KR}) {
    use(cs);
    SCOPED_TRACE(cs_name(cs));
    EXPECT_EQ(nls_numeric_character_is_valid(".,", 2, 0), 1);
    EXPECT_EQ(nls_numeric_character_is_valid("..", 2, 0), 0);
    // The last argument relaxes the choice of characters: with 1 the plus sign is accepted. It
    // does not lift the rule against a lead byte, as C3 2C shows below.
    EXPECT_EQ(nls_numeric_character_is_valid("+,", 2, 0), 0);
    EXPECT_EQ(nls_numeric_character_is_valid("+,", 2, 1), 1);
    EXPECT_EQ(nls_numeric_character_is_valid(",e", 2, 0), 0);
    EXPECT_EQ(nls_numeric_character_is_valid(".", 1, 0), 0);
    // The text must hold exactly two characters; one is too short, and a long run is refused too.
    EXPECT_EQ(nls_numeric_character_is_valid(std::string(76, ',').c_str(), 76, 0), 0);
    EXPECT_EQ(nls_numeric_character_is_valid(hx("C3 2C").c_str(), 2, 1), 0);  // a lead byte everywhere
    EXPECT_EQ(nls_numeric_character_is_valid_low(0x80, 1), 1);
    // The length is read and written: it goes in as the size offered and comes back as the size
    // used, at most 10 in this test. A length of 0 is refused.
    i32 len = 1;
    EXPECT_EQ(nls_get_l_currency_with_check("E", &len, 0), 0);
    EXPECT_EQ(nls_get_l_currency_with_check("E", &len, 1), 1);
    len = 2;
    EXPECT_EQ(nls_get_l_currency_with_check("$1", &len, 0), 0);
    EXPECT_EQ(nls_get_l_currency_with_check("$1", &len, 1), 1);
    EXPECT_EQ(len, 2);
    len = 12;
    EXPECT_EQ(nls_get_l_currency_with_check("abcdefghijkl", &len, 0), 1);
    EXPECT_EQ(len, 10);
    len = 0;
    EXPECT_EQ(nls_get_l_currency_with_check("a", &len, 0), 0);
  }
  use(UTF8);
  std::string euro = hx("E2 82 AC");
  i32 len = 3;
  EXPECT_EQ(nls_get_l_currency_with_check(euro.data(), &len, 0), 1);
  EXPECT_EQ(len, 3);
  len = 2;  // the only character is cut
  EXPECT_EQ(nls_get_l_currency_with_check(euro.data(), &len, 0), 0);
  std::string dollar_cut = std::string("$") + hx("E2 82");
  len = 3;  // a cut character later ends the symbol
  EXPECT_EQ(nls_get_l_currency_with_check(dollar_cut.data(), &len, 0), 1);
  // The dollar sign stands before the cut character, so the symbol is valid with its first byte. A
  // cut character at the very front leaves nothing and is refused.
  EXPECT_EQ(len, 1);

  // Before the dispatch is filled the checks go by the charset setting.
  qz_mb_char_len_f = nullptr;
  qz_mb_char_len_f_ex = nullptr;
  len = 3;
  // The length functions are gone, yet the three bytes are still seen as one UTF-8 character and
  // not as three single bytes.
  EXPECT_EQ(nls_get_l_currency_with_check(euro.data(), &len, 0), 1);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(nls_numeric_character_is_valid(hx("2C C3").c_str(), 2, 1), 0);
  EXPECT_EQ(nls_numeric_character_is_valid(".,", 2, 0), 1);
}

TEST_F(MbsPad, ComposeNameSeparators) {
  use(KR);
  // The result is 0 when a comma or a colon stands as a character of its own, wherever it is, and
  // 1 otherwise. A null name passes as well.
  EXPECT_EQ(label_check_compose_name_valid("a,b"), 0);
  EXPECT_EQ(label_check_compose_name_valid("ab:"), 0);
  EXPECT_EQ(label_check_compose_name_valid("ab"), 1);
  EXPECT_EQ(label_check_compose_name_valid(nullptr), 1);
  EXPECT_EQ(label_check_compose_name_valid(hx("B0 2C B0 3A").c_str()), 1);  // inside characters
  // B0 takes the first 2C as its second byte; the next 2C starts a new character and is therefore
  // a real separator.
  EXPECT_EQ(label_check_compose_name_valid(hx("B0 2C 2C").c_str()), 0);
}

}  // namespace
