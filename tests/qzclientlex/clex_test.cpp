// The client SQL lexer: texts against the word lists they must give (text
// and type of every word) under each option, each state's end-of-text
// error with its message and line, full-width characters of GB18030 and
// UTF-8, long literals, every getter and the scanner's entry points.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qz/charset.h"
#include "qz/clex.h"
#include "qz/errcodes.h"
#include "qzclientlex/clex_internal.h"

namespace {

using words = std::vector<std::pair<std::string, int>>;

// The heap is created before each test and freed only in TearDown, so a list built on it stays
// readable after the scanner that filled it is closed. A derived test that swaps the heap member
// must put it back, because TearDown frees whatever the member then holds.
struct heap_fixture : ::testing::Test {
  qzenv env{};
  mem_heap* heap = nullptr;
  void SetUp() override {
    env.sess_id = -1;
    heap = clex_mem_heap_create(&env);
    ASSERT_NE(heap, nullptr);
  }
  void TearDown() override { clex_mem_heap_free(&env, heap); }

  // Copies each word by its stored length and not as a C string: a decoded literal may hold a NUL,
  // as in the "escapes decoded" row, whose five bytes have one in the middle. The list must not be
  // null.
  static words of(const clex_word_lst* l) {
    words out;
    for (const clex_word* w = l->first; w != nullptr; w = w->next) out.emplace_back(std::string(w->text, w->length), w->type);
    return out;
  }

  // Holds copies, since the context that owns the message and the list head is destroyed when a
  // scan returns.
  struct scan_result {
    int code = 0;
    std::string msg;
    int line = 0;
    words list;
    int n_const = 0;
  };

  // Scans with explicit options through the context and the scanner.
  scan_result scan(const std::string& sql, int escape = 0, int charset = 0, int nested = 1, int bquote = 0,
                   int nem = 0) {
    auto ctx = std::make_unique<clex_ctx>();
    scan_result r;
    EXPECT_EQ(clex_init(&env, ctx.get(), heap, escape, charset, nested, bquote, nem), 0);
    dcl_scanner* sc = nullptr;
    EXPECT_EQ(clex_scanner_init_len(sql.data(), sql.size(), ctx.get(), &sc), 0);
    int rc;
    // A positive return means there is more to scan. Zero is the normal end of the text and a
    // negative value an error code, so the value that ends the loop is the result of the whole
    // scan.
    do rc = dcllex(nullptr, sc);
    while (rc > 0);
    // Closing the scanner leaves the context usable: the message, line, list and constant count
    // are read from it afterwards.
    clex_scanner_deinit(ctx.get(), sc);
    r.code = rc;
    r.msg = ctx->error.msg;
    r.line = ctx->error.line;
    r.list = of(ctx->list);
    r.n_const = ctx->n_const;
    return r;
  }
};

using Lexer = heap_fixture;

// Whitespace carries the comment type as well, which is why the tables below expect a blank as {"
// ", C}. Quotes and brackets around a literal or identifier are words of their own with type Q.
const int O = CLEX_WT_OTHER, I = CLEX_WT_INTEGER, H = CLEX_WT_HEX, R = CLEX_WT_REAL, D = CLEX_WT_DECIMAL,
          S = CLEX_WT_STRING, Q = CLEX_WT_DELIM, C = CLEX_WT_COMMENT;

// The five numbers stand in the order of the option parameters of scan: 0, 1, 1, 0, 0 means
// escapes off, charset 1, nested comments on, back-quotes off and nem off.
struct case_row {
  const char* name;
  std::string sql;
  int escape, charset, nested, bquote, nem;
  words expect;
};

TEST_F(Lexer, TextsGiveTheirWordLists) {
  // One digit more than the longest number that is still a decimal: 40 digits give D, 41 give O,
  // and then the leading zero is kept as written.
  const std::string digits41(41, '7');
  const case_row rows[] = {
      {"quote pair decoded with a code page", "SELECT 'it''s', 007 FROM t -- c", 0, 1, 1, 0, 0,
       {{"SELECT", O}, {" ", C}, {"'", Q}, {"it's", S}, {"'", Q}, {",", O}, {" ", C}, {"7", I}, {" ", C},
        {"FROM", O}, {" ", C}, {"t", O}, {" ", C}, {"-- c", C}}},
      {"quote pair kept without one", "'it''s'", 0, 0, 1, 0, 0, {{"'", Q}, {"it''s", S}, {"'", Q}}},
      {"largest integer", "9223372036854775807", 0, 0, 1, 0, 0, {{"9223372036854775807", I}}},
      {"one above", "9223372036854775808", 0, 0, 1, 0, 0, {{"9223372036854775808", D}}},
      {"leading zeros dropped", "0009223372036854775808", 0, 0, 1, 0, 0, {{"9223372036854775808", D}}},
      {"zeros keep one", "000", 0, 0, 1, 0, 0, {{"0", I}}},
      {"40 digits", std::string(40, '1'), 0, 0, 1, 0, 0, {{std::string(40, '1'), D}}},
      {"41 digits as written", "0" + digits41, 0, 0, 1, 0, 0, {{"0" + digits41, O}}},
      {"range", "1..10", 0, 0, 1, 0, 0, {{"1", I}, {"..", O}, {"10", I}}},
      {"reals", "1.5e3 10D 2f 1e+5 1.e2", 0, 0, 1, 0, 0,
       {{"1.5e3", R}, {" ", C}, {"10D", R}, {" ", C}, {"2f", R}, {" ", C}, {"1e+5", R}, {" ", C}, {"1.e2", R}}},
      {"exponent without digits", "1e", 0, 0, 1, 0, 0, {{"1", I}, {"e", O}}},
      {"hex and decimals", "0x1F .5 1. 0xg", 0, 0, 1, 0, 0,
       {{"0x1F", H}, {" ", C}, {".5", D}, {" ", C}, {"1.", D}, {" ", C}, {"0", I}, {"xg", O}}},
      {"decimal over 100 characters", "1." + std::string(100, '2'), 0, 0, 1, 0, 0,
       {{"1." + std::string(100, '2'), O}}},
      {"operators", "a<=b<<=c=-d>>e!==", 0, 0, 1, 0, 0,
       {{"a", O}, {"<=", O}, {"b", O}, {"<<=", O}, {"c", O}, {"=", O}, {"-", O}, {"d", O}, {">>", O}, {"e", O},
        {"!=", O}, {"=", O}}},
      {"operator then comment", "=/* c */-/*-+x*/", 0, 0, 1, 0, 0,
       {{"=", O}, {"/* c */", C}, {"-", O}, {"/*-+x*/", C}}},
      {"punctuation", ":= :: .* .. ( ) ; ~ \\", 0, 0, 1, 0, 0,
       {{":=", O}, {" ", C}, {"::", O}, {" ", C}, {".*", O}, {" ", C}, {"..", O}, {" ", C}, {"(", O}, {" ", C},
        {")", O}, {" ", C}, {";", O}, {" ", C}, {"~", O}, {" ", C}, {"\\", O}}},
      {"nested comment", "/* a /* b */ c */x", 0, 0, 1, 0, 0, {{"/* a /* b */ c */", C}, {"x", O}}},
      {"comment not nested", "/* a /* b */ c */", 0, 0, 0, 0, 0,
       {{"/* a /* b */", C}, {" ", C}, {"c", O}, {" ", C}, {"*", O}, {"/", O}}},
      {"stars before the close collapse", "/** x **/", 0, 0, 1, 0, 0, {{"/** x */", C}}},
      {"line comments", "a//b\r--c\nd", 0, 0, 1, 0, 0,
       {{"a", O}, {"//b", C}, {"\r", C}, {"--c", C}, {"\n", C}, {"d", O}}},
      {"hint", "/*+ INDEX(t i) a*b */x", 0, 0, 1, 0, 0, {{"/*+ INDEX(t i) a*b */", O}, {"x", O}}},
      {"q-quoted braces", "q'{x'y}'", 0, 0, 1, 0, 0, {{"q'[", Q}, {"x'y", S}, {"]'", Q}}},
      {"q-quoted bracket inside", "q'[a] b]'", 0, 0, 1, 0, 0, {{"q'[", Q}, {"a] b", S}, {"]'", Q}}},
      {"q-quoted doubled closer", "Q'!a!!'", 0, 0, 1, 0, 0, {{"q'[", Q}, {"a!", S}, {"]'", Q}}},
      {"q-quoted body with ]' keeps its delimiters", "q'(a]'b)'", 0, 0, 1, 0, 0,
       {{"q'(", Q}, {"a]'b", S}, {")'", Q}}},
      {"q followed by a letter is a name", "q'a'", 0, 0, 1, 0, 0, {{"q", O}, {"'", Q}, {"a", S}, {"'", Q}}},
      {"continued string", "'a'\n'b'", 0, 1, 1, 0, 0, {{"'", O}, {"a'\n'b", O}, {"'", O}}},
      {"escape on", "'a\\nb\\'c'", 1, 1, 1, 0, 0, {{"'", Q}, {"a\nb'c", S}, {"'", Q}}},
      {"escape off", "'a\\nb'", 0, 1, 1, 0, 0, {{"'", Q}, {"a\\nb", S}, {"'", Q}}},
      {"escapes decoded", "'\\t\\r\\0\\b\\q'", 1, 1, 1, 0, 0, {{"'", Q}, {std::string("\t\r\0\bq", 5), S}, {"'", Q}}},
      {"bracket identifiers", "[] [a b]", 0, 0, 1, 0, 0,
       {{"[", Q}, {"", O}, {"]", Q}, {" ", C}, {"[", Q}, {"a b", O}, {"]", Q}}},
      {"double-quoted identifier", "\"a\"\"b\"", 0, 0, 1, 0, 0, {{"\"", Q}, {"a\"\"b", O}, {"\"", Q}}},
      {"no escape mark", "\"a\"\"b\"", 0, 0, 1, 0, 1, {{"'", Q}, {"a\"b", O}, {"'", Q}}},
      {"back-quoted identifier", "`a\"b``c`", 0, 0, 1, 1, 0, {{"\"", Q}, {"a\"\"b`c", O}, {"\"", Q}}},
      {"back-quote without the option", "`a", 0, 0, 1, 0, 0, {{"`", O}, {"a", O}}},
      {"bit and hex strings", "b'10' X'0A'\n'0B'", 0, 0, 1, 0, 0,
       {{"B'10'", O}, {" ", C}, {"X'0A'\n'0B'", O}}},
      {"TOP", "TOP 10 x", 0, 0, 1, 0, 0, {{"TOP 10 ", O}, {"x", O}}},
      {"TOP with two numbers", "top 1 , 2 x", 0, 0, 1, 0, 0, {{"top 1 , 2", O}, {" ", C}, {"x", O}}},
      {"FETCH FIRST", "FETCH FIRST 5 ROWS", 0, 0, 1, 0, 0, {{"FETCH FIRST 5", O}, {" ", C}, {"ROWS", O}}},
      {"multi-word keywords need no boundary", "START WITHOUT package\nbody type body", 0, 0, 1, 0, 0,
       {{"START WITH", O}, {"OUT", O}, {" ", C}, {"package\nbody", O}, {" ", C}, {"type body", O}}},
      {"cursor attributes", "c%FOUND c% rowtype", 0, 0, 1, 0, 0,
       {{"c", O}, {"%FOUND", O}, {" ", C}, {"c", O}, {"% rowtype", O}}},
      {"new and old references", ":NEW.a :old . \"b\" :new.1", 0, 0, 1, 0, 0,
       {{":NEW.a", O}, {" ", C}, {":old . \"b\"", O}, {" ", C}, {":", O}, {"new", O}, {".1", D}}},
      {"system variables", "@@rowcount @1", 0, 0, 1, 0, 0, {{"@@rowcount", O}, {" ", C}, {"@", O}, {"1", I}}},
      {"names", "_a#$b1 x\x01y\x7f", 0, 0, 1, 0, 0,
       {{"_a#$b1", O}, {" ", C}, {"x", O}, {"\x01", O}, {"y", O}, {"\x7f", O}}},
      {"vertical tab is no whitespace", "a\vb", 0, 0, 1, 0, 0, {{"a", O}, {"\v", O}, {"b", O}}},
      {"UTF-8 full-width parentheses", "SELECT\xEF\xBC\x88" "1\xEF\xBC\x89", 0, 1, 1, 0, 0,
       {{"SELECT", O}, {"(", O}, {"1", I}, {")", O}}},
      {"UTF-8 ideographic spaces vanish", "a\xE3\x80\x80\xE3\x80\x80" "1", 0, 1, 1, 0, 0, {{"a", O}, {"1", I}}},
      {"UTF-8 full-width quote opens a string", "\xEF\xBC\x87x'", 0, 1, 1, 0, 0, {{"'", Q}, {"x", S}, {"'", Q}}},
      {"UTF-8 other characters stay in names", "\xE4\xB8\xAD\xE6\x96\x87", 0, 1, 1, 0, 0,
       {{"\xE4\xB8\xAD\xE6\x96\x87", O}}},
      {"GB18030 full-width comma and space", "a\xA3\xAC" "b\xA1\xA1" "c", 0, 10, 1, 0, 0,
       {{"a", O}, {",", O}, {"b", O}, {"c", O}}},
      {"GB18030 full-width bracket opens an identifier", "\xA3\xDB" "ab]", 0, 10, 1, 0, 0,
       {{"[", Q}, {"ab", O}, {"]", Q}}},
      {"no code page: full-width bytes are a name", "a\xA3\xAC" "b", 0, 0, 1, 0, 0, {{"a\xA3\xAC" "b", O}}},
  };
  // Rows are checked with EXPECT, so a failing row is reported by name and the remaining rows
  // still run.
  for (const case_row& r : rows) {
    scan_result got = scan(r.sql, r.escape, r.charset, r.nested, r.bquote, r.nem);
    EXPECT_EQ(got.code, 0) << r.name << ": " << got.msg;
    EXPECT_EQ(got.list, r.expect) << r.name;
  }
}

TEST_F(Lexer, ConstantsAreCounted) {
  // The six are 1, 2.5, 0x1, 1e2, 'a' and q'[b]'. The name x does not count, and neither do the
  // delimiters and blanks.
  scan_result r = scan("select 1, 2.5, 0x1, 1e2, 'a', q'[b]', x from t");
  EXPECT_EQ(r.n_const, 6);
}

TEST_F(Lexer, EndOfTextInEachStateIsItsError) {
  struct row {
    std::string sql;
    int code;
    const char* msg;
    int line;
  } rows[] = {
      {"'abc", CLEX_ERR_STRING, "String  not terminated properly", 1},
      {"'abc\\", CLEX_ERR_STRING, "String  not terminated properly", 1},
      {"x\n\nq'(abc)", CLEX_ERR_STRING, "String  not terminated properly", 3},
      {"q'(abc", CLEX_ERR_STRING, "String  not terminated properly", 1},
      {"/* a\n", CLEX_ERR_COMMENT, "Comment not terminated properly", 2},
      {"/* /* */", CLEX_ERR_COMMENT, "Comment not terminated properly", 1},
      {"/*+ a", CLEX_ERR_COMMENT, "Comment not terminated properly", 1},
      {"\"ab", CLEX_ERR_IDENT, "Identifier not terminated properly", 1},
      {"[ab", CLEX_ERR_IDENT, "Identifier not terminated properly", 1},
      {"b'01", CLEX_ERR_BIT_STRING, "Bit string not terminated properly", 1},
      {"x'0F", CLEX_ERR_HEX_STRING, "Hexadecimal integer not terminated properly", 1},
      {"\"\"", CLEX_ERR_IDENT_LENGTH, "Invalid length for identifier", 1},
      {"\"" + std::string(129, 'a') + "\"", CLEX_ERR_IDENT_LENGTH, "Invalid length for identifier", 1},
      {"@@" + std::string(127, 'a'), CLEX_ERR_IDENT_LENGTH, "Invalid length for identifier", 1},
  };
  for (const row& r : rows) {
    scan_result got = scan(r.sql);
    EXPECT_EQ(got.code, r.code) << r.sql;
    EXPECT_EQ(got.msg, r.msg) << r.sql;
    EXPECT_EQ(got.line, r.line) << r.sql;
  }
  // The longest quoted name that passes; the table above has the refused one with 129 characters.
  // The quotes are not counted.
  EXPECT_EQ(scan("\"" + std::string(128, 'a') + "\"").code, 0);
  // Here the two @ signs do count: 2 + 126 = 128 passes, while 2 + 127 = 129 is refused in the
  // table.
  EXPECT_EQ(scan("@@" + std::string(126, 'a')).code, 0);
  EXPECT_EQ(scan("`ab", 0, 0, 1, 1).code, CLEX_ERR_IDENT);
  // The first back-quote opens the identifier and the next two are a doubled pair standing for one
  // character of the name, so nothing closes it.
  EXPECT_EQ(scan("```", 0, 0, 1, 1).code, CLEX_ERR_IDENT);
  EXPECT_EQ(scan("``", 0, 0, 1, 1).code, CLEX_ERR_IDENT_LENGTH);
  EXPECT_EQ(scan("``x", 0, 0, 1, 1).code, CLEX_ERR_IDENT_LENGTH);
  // Open, doubled pair, close: a valid name made of a single back-quote.
  EXPECT_EQ(scan("````", 0, 0, 1, 1).code, 0);
}

TEST_F(Lexer, CutMultiByteCharacterEndsTheScan) {
  // In the first row the lead byte E4 announces three bytes but two are there; in the second the
  // lead byte B0 stands alone at the end.
  for (auto [sql, cs] : {std::pair<std::string, int>{"ab\xE4\xB8", 1}, {"ab\xB0", 10}, {"a\x81@", 10}}) {
    scan_result r = scan(sql, 0, cs);
    EXPECT_EQ(r.code, EC_STRING_NOT_INTEGRATED) << sql;
    // This error is reported by its code alone; no message is put into the context.
    EXPECT_EQ(r.msg, "");
  }
  // Without a code page the bytes are not grouped into characters, so the same cut text scans to
  // its end.
  EXPECT_EQ(scan("ab\xE4\xB8", 0, 0).code, 0);
}

// A quote after a lead byte it cannot follow is a quote, as the code-page
// converters read it: a quote pair there is decoded to one quote.
TEST_F(Lexer, QuoteAfterAnInvalidLeadByteIsAQuote) {
  for (int cs : {PG_UTF8, PG_GB18030}) {
    // The quote byte 0x27 is neither a UTF-8 continuation byte nor a GB18030 trail byte. Were 81
    // and the quote taken as one character, the second quote would end the string after it and b
    // would become a name.
    scan_result r = scan("'a\x81''b' x", 0, cs);
    EXPECT_EQ(r.code, 0) << cs;
    EXPECT_EQ(r.list, (words{{"'", Q}, {"a\x81'b", S}, {"'", Q}, {" ", C}, {"x", O}})) << cs;
  }
}

TEST_F(Lexer, LiteralsLongerThanTheInlineAreaGrowOnTheHeap) {
  // One size stays just below the inline area and two larger ones go far up, so both ways of
  // storing a literal are taken.
  for (size_t n : {size_t{CLEX_LIT_INLINE - 1}, size_t{32767}, size_t{100000}}) {
    std::string body(n, 'x');
    // A line break halfway makes the body span two lines and must be stored like any other
    // character.
    body[n / 2] = '\n';
    // The same body is scanned as a string and as a comment, so both kinds of long literal are
    // covered: quote, body, quote and comment make four words.
    scan_result r = scan("'" + body + "'/*" + body + "*/");
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.list.size(), 4u);
    EXPECT_EQ(r.list[1].first, body);
    EXPECT_EQ(r.list[3].first, "/*" + body + "*/");
  }
}

TEST_F(Lexer, GettersApplyTheirOptions) {
  clex_word_lst* l = nullptr;
  // The getters return 1 on success and 0 on failure, the reverse of the scanner calls, where 0 is
  // success.
  ASSERT_EQ(clex_get_word_lst(&env, heap, "'a''b' /* /* */ */", &l), 1);
  EXPECT_EQ(of(l), (words{{"'", Q}, {"a''b", S}, {"'", Q}, {" ", C}, {"/* /* */ */", C}}));
  // The literal is split because b is a hex digit: written together it would be read as part of
  // the escape \xAC.
  ASSERT_EQ(clex_get_word_lst_with_charset(&env, heap, "a\xA3\xAC" "b", PG_GBK, &l), 1);
  EXPECT_EQ(of(l), (words{{"a", O}, {",", O}, {"b", O}}));
  EXPECT_EQ(clex_get_word_lst(&env, heap, "'open", &l), 0);
  int n = -1;
  ASSERT_EQ(clex_get_word_lst_without_escape_mark(&env, heap, "select \"a'b\", 'c\\'d', 1", 1, 1, PG_UTF8, &l, &n),
            1);
  // The double quotes around the identifier come out as single quotes, and \' in the string is
  // decoded to a plain quote because escapes are on.
  EXPECT_EQ(of(l), (words{{"select", O}, {" ", C}, {"'", Q}, {"a'b", O}, {"'", Q}, {",", O}, {" ", C}, {"'", Q},
                          {"c'd", S}, {"'", Q}, {",", O}, {" ", C}, {"1", I}}));
  // The string and the number 1 are counted; the quoted identifier is not, although its delimiters
  // now look like those of a string.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(clex_get_word_lst(nullptr, nullptr, "a", &l), 0);
}

TEST_F(Lexer, ExtendedGettersReportTheError) {
  // Starting from -1 shows that the getter writes the flags in both directions. The failing texts
  // below tell them apart: failed is set for each of them, open for an unclosed comment, str for
  // an unclosed string and bad for an empty identifier.
  int open = -1, failed = -1, str = -1, bad = -1;
  clex_word_lst* l = clex_get_word_lst_ex2(&env, heap, "a /* b", &open, &failed, 1, &str, &bad);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(of(l), (words{{"a", O}, {" ", C}}));
  EXPECT_EQ((std::vector<int>{open, failed, str, bad}), (std::vector<int>{1, 1, 0, 0}));
  l = clex_get_word_lst_ex2(&env, heap, "x 'b", &open, &failed, 1, &str, &bad);
  EXPECT_EQ((std::vector<int>{open, failed, str, bad}), (std::vector<int>{0, 1, 1, 0}));
  l = clex_get_word_lst_ex2(&env, heap, "\"\"", &open, &failed, 1, &str, &bad);
  EXPECT_EQ((std::vector<int>{open, failed, str, bad}), (std::vector<int>{0, 1, 0, 1}));
  // With 0 in the place where the calls above pass 1, comments and blanks are taken out of the
  // finished list. The count and the prev links must follow, so a and b end up as direct
  // neighbours.
  l = clex_get_word_lst_ex(&env, heap, "a /* c */ b -- d", &open, &failed, 0, &str, &bad);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(of(l), (words{{"a", O}, {"b", O}}));
  EXPECT_EQ(l->count, 2);
  EXPECT_EQ(l->last->prev, l->first);
  // The scan fails, so the removal of comments does not take place: a and the blank after it are
  // both still there.
  l = clex_get_word_lst_ex(&env, heap, "a /* c", &open, &failed, 0, &str, &bad);
  EXPECT_EQ(of(l).size(), 2u);  // kept as built on failure
}

TEST_F(Lexer, BackQuotedTextIsJoinedWithDoubleQuotes) {
  const char* sql = "select `a\"b`, `c``d` from `t` -- `x`";
  // Room for the worst case: every character doubled, plus the terminator.
  std::vector<char> out(2 * std::strlen(sql) + 1);
  ASSERT_EQ(clex_get_word_lst_with_bquote(sql, out.data()), 1);
  EXPECT_STREQ(out.data(), "select \"a\"\"b\", \"c`d\" from \"t\" -- `x`");
  // Every character a double quote: the text almost doubles.
  std::string worst = "`" + std::string(64, '"') + "`";
  // The filler is not NUL, so the length measured below is right only if the call wrote its own
  // terminator.
  out.assign(2 * worst.size() + 1, 'z');
  ASSERT_EQ(clex_get_word_lst_with_bquote(worst.c_str(), out.data()), 1);
  // The 64 inner quotes double to 128 and the two back-quotes become delimiters: 128 + 2 = 130.
  EXPECT_EQ(std::strlen(out.data()), 130u);
  EXPECT_EQ(clex_get_word_lst_with_bquote("`open", out.data()), 0);
  EXPECT_EQ(clex_get_word_lst_with_bquote(nullptr, out.data()), 0);
  EXPECT_EQ(clex_get_word_lst_with_bquote("a", nullptr), 0);
}

TEST_F(Lexer, WordListHelpers) {
  clex_word_lst* l = nullptr;
  ASSERT_EQ(clex_get_word_lst(&env, heap, " -- x\nselect /*c*/ 1 ", &l), 1);
  // The list begins with a blank, a line comment and a line break. Blanks have the comment type,
  // so the helpers step over them too.
  clex_word* first = clex_get_first_noncomment_node(l);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->text, "select");
  clex_word* next = clex_get_next_noncomment_node(first);
  EXPECT_STREQ(next->text, "1");
  EXPECT_EQ(clex_node_is_const(next), 1);
  EXPECT_EQ(clex_node_is_const(first), 0);
  // Only a blank follows the 1, so there is no further word to return although the list has not
  // ended.
  EXPECT_EQ(clex_get_next_noncomment_node(next), nullptr);
  EXPECT_EQ(clex_get_prev_noncomment_node(next), first);
  EXPECT_EQ(clex_get_prev_noncomment_node(first), nullptr);
  EXPECT_EQ(clex_node_is_comment(l->first), 1);
  EXPECT_EQ(clex_get_first_noncomment_node(nullptr), nullptr);
  char buf[64];
  ASSERT_EQ(clex_get_sql_by_word_lst(l, buf), 1);
  EXPECT_STREQ(buf, " -- x\nselect /*c*/ 1 ");
  EXPECT_EQ(clex_get_sql_by_word_lst(l, nullptr), 0);
  // Joining into a stated room of 5 bytes cannot hold the text; that is a failure of its own, -1,
  // and not a shortened copy.
  EXPECT_EQ(clex_join_words(l, buf, 5), -1);
}

TEST(LexerFw, FullWidthCharacterTables) {
  uint8_t ch = 0;
  // The rows sit on both sides of each range edge. The second byte less 0x80 is the ASCII
  // character: A3 AF gives 2F, a slash. A3 B0 and A3 C1 would be the digit 0 and the letter A,
  // which are not converted.
  struct gb {
    uint8_t b0, b1;
    int ok;
    char c;
  } gbs[] = {{0xA1, 0xA1, 1, ' '}, {0xA3, 0xA1, 1, '!'}, {0xA3, 0xAF, 1, '/'}, {0xA3, 0xB0, 0, 0},
             {0xA3, 0xBA, 1, ':'}, {0xA3, 0xC0, 1, '@'}, {0xA3, 0xC1, 0, 0},  {0xA3, 0xDB, 1, '['},
             {0xA3, 0xDE, 1, '^'}, {0xA3, 0xDF, 0, 0},   {0xA2, 0xA1, 0, 0}};
  for (const gb& g : gbs) {
    const uint8_t t[2] = {g.b0, g.b1};
    ch = 0;
    EXPECT_EQ(clex_is_gb_fw_char(t, &ch), g.ok) << std::hex << int(g.b0) << int(g.b1);
    if (g.ok) {
      EXPECT_EQ(ch, static_cast<uint8_t>(g.c));
    }
  }
  // Every code point of the three ranges against its ASCII character.
  for (uint32_t cp = 0xFF00; cp <= 0xFF5F; cp++) {
    // Encodes the code point as three UTF-8 bytes: FF0C becomes EF BC 8C.
    const uint8_t t[3] = {static_cast<uint8_t>(0xE0 | (cp >> 12)), static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)),
                          static_cast<uint8_t>(0x80 | (cp & 0x3F))};
    bool want = (cp >= 0xFF01 && cp <= 0xFF0F) || (cp >= 0xFF1A && cp <= 0xFF20) || (cp >= 0xFF3B && cp <= 0xFF3E);
    ch = 0;
    ASSERT_EQ(clex_is_utf_fw_char(t, &ch), want ? 1 : 0) << cp;
    if (want) {
      // The full-width block mirrors ASCII from 0x20 on: FF0C - FF00 + 20 = 2C, the comma.
      EXPECT_EQ(ch, cp - 0xFF00 + 0x20);
    }
  }
  // The ideographic space lies outside that block and has no place in the formula, so it is
  // checked separately.
  const uint8_t sp[3] = {0xE3, 0x80, 0x80};
  EXPECT_EQ(clex_is_utf_fw_char(sp, &ch), 1);
  EXPECT_EQ(ch, ' ');
}

TEST(LexerFw, FindStopsAtNulLimitAndCutCharacters) {
  // The context is used without clex_init; the test sets just the charset before searching.
  clex_ctx* ctx = new clex_ctx();
  ctx->charset = PG_UTF8;
  uint32_t w = 0;
  uint8_t ch = 0;
  int32_t err = 0;
  // Two ASCII letters, a three-byte character at 2 to 4 and the full-width comma at 5 to 7, eight
  // bytes without the final NUL.
  const uint8_t text[] = "ab\xE4\xB8\xAD\xEF\xBC\x8C";
  EXPECT_EQ(clex_find_fw_char(ctx, text, 8, -1, &w, &ch, &err), 5);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(ch, ',');
  EXPECT_EQ(clex_find_fw_char(ctx, text, 8, 5, &w, &ch, &err), -1);  // limit reached first
  // Seven bytes cut the comma after its second byte, which is an error and not merely a character
  // that was not found.
  EXPECT_EQ(clex_find_fw_char(ctx, text, 7, -1, &w, &ch, &err), -1);
  EXPECT_EQ(err, EC_STRING_NOT_INTEGRATED);
  // Cleared by hand, so that the 0 checked after the next search cannot be confused with the error
  // left by the previous one.
  err = 0;
  const uint8_t nul[] = "a\0\xEF\xBC\x8C";
  EXPECT_EQ(clex_find_fw_char(ctx, nul, 5, -1, &w, &ch, &err), -1);
  EXPECT_EQ(err, 0);
  ctx->charset = 0;
  EXPECT_EQ(clex_find_fw_char(ctx, text, 8, -1, &w, &ch, &err), -1);
  ctx->charset = PG_GB18030;
  // B0 A1 is an ordinary character and must be passed as a pair; stepping byte by byte would look
  // at A1 A3 next and lose the position of A3 BB.
  const uint8_t gb[] = {'a', 0xB0, 0xA1, 0xA3, 0xBB};
  EXPECT_EQ(clex_find_fw_char(ctx, gb, 5, -1, &w, &ch, &err), 3);
  EXPECT_EQ(ch, ';');
  EXPECT_EQ(clex_find_fw_char(ctx, gb, 4, -1, &w, &ch, &err), -1);
  EXPECT_EQ(err, EC_STRING_NOT_INTEGRATED);
  delete ctx;
}

TEST_F(Lexer, TooLongTextIsRefusedBeforeScanning) {
  auto ctx = std::make_unique<clex_ctx>();
  ASSERT_EQ(clex_init(&env, ctx.get(), heap, 0, 0, 1, 0, 0), 0);
  dcl_scanner* sc = nullptr;
  // The stated length is far larger than the one-character text, so the refusal has to come before
  // any byte is copied or scanned.
  EXPECT_EQ(clex_scanner_init_len("x", 0x7FFFFF93ull, ctx.get(), &sc), EC_STRING_FOR_LEXICAL_ANALYSIS_IS_TOO_LONG);
  EXPECT_EQ(sc, nullptr);
  // A refused text does not spoil the context: the same one takes a valid text next.
  EXPECT_EQ(clex_scanner_init_len("x", 1, ctx.get(), &sc), 0);
  clex_scanner_deinit(ctx.get(), sc);
}

TEST_F(Lexer, ScannerEntryPoints) {
  EXPECT_EQ(dcllex_init(nullptr), 1);
  EXPECT_EQ(errno, EINVAL);
  auto ctx = std::make_unique<clex_ctx>();
  ASSERT_EQ(clex_init(&env, ctx.get(), heap, 0, 0, 1, 0, 0), 0);
  dcl_scanner* sc = nullptr;
  ASSERT_EQ(dcllex_init(&sc), 0);
  EXPECT_EQ(dcllex(nullptr, sc), DPI_ERR_SQL_LEX);  // no context
  dcllex_destroy(sc);

  ASSERT_EQ(dcllex_init_extra(ctx.get(), &sc), 0);
  EXPECT_EQ(dclget_extra(sc), ctx.get());
  EXPECT_EQ(dclget_lineno(sc), 0);
  // An area scanned in place has to end in two NUL bytes that belong to its size. With size 4 the
  // last two are b and NUL, so it is refused; with 5 it fits.
  char area[] = {'a', ' ', 'b', '\0', '\0'};
  EXPECT_EQ(dcl_scan_buffer(area, 4, sc), nullptr);  // last two bytes must be NUL
  dcl_buffer* outer = dcl_scan_buffer(area, 5, sc);
  ASSERT_NE(outer, nullptr);
  int v = 0;
  EXPECT_EQ(dcllex(&v, sc), 1);
  EXPECT_EQ(dclget_lval(sc), &v);
  EXPECT_STREQ(dclget_text(sc), "a");
  EXPECT_EQ(dclget_leng(sc), 1);
  // The new buffer takes the place of outer without deleting it, so outer can be pushed again
  // below.
  dcl_buffer* inner = dcl_scan_string("x\ny", sc);  // replaces the top
  // The line number belongs to the buffer on top. It stays with inner while outer is pushed, and
  // the one line break in "x\ny" later brings it from 7 to 8.
  dclset_lineno(7, sc);
  dclpush_buffer_state(outer, sc);
  EXPECT_EQ(dcllex(nullptr, sc), 1);  // outer goes on at its position
  EXPECT_STREQ(dclget_text(sc), " ");
  dclpop_buffer_state(sc);  // deletes outer (the caller's area stays)
  dcl_switch_to_buffer(inner, sc);
  while (dcllex(nullptr, sc) > 0) {
  }
  EXPECT_EQ(dclget_lineno(sc), 8);
  // The b of outer is missing because outer was popped after its blank. Words from both buffers go
  // into the one list of the shared context.
  EXPECT_EQ(of(ctx->list), (words{{"a", O}, {" ", C}, {"x", O}, {"\n", C}, {"y", O}}));
  // Flushing drops what the buffer holds, so the next call finds the end of the text.
  dcl_flush_buffer(inner, sc);
  EXPECT_EQ(dcllex(nullptr, sc), 0);
  dclset_debug(3, sc);
  EXPECT_EQ(dclget_debug(sc), 3);
  dclset_column(4, sc);
  EXPECT_EQ(dclget_column(sc), 4);
  dcl_delete_buffer(inner, sc);
  dclset_lineno(1, sc);  // no buffer: kept as a fatal message, nothing ends
  EXPECT_EQ(dcllex(nullptr, sc), DPI_ERR_SQL_LEX);
  dcllex_destroy(sc);
}

TEST_F(Lexer, StreamBuffersReadTheirWholeStream) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::string text = "select '" + std::string(40000, 'q') + "' from t";
  std::fwrite(text.data(), 1, text.size(), f);
  // The stream is read from its current position, so without the rewind the scanner would start at
  // the end of what was just written.
  std::rewind(f);
  auto ctx = std::make_unique<clex_ctx>();
  ASSERT_EQ(clex_init(&env, ctx.get(), heap, 0, 0, 1, 0, 0), 0);
  dcl_scanner* sc = nullptr;
  ASSERT_EQ(dcllex_init_extra(ctx.get(), &sc), 0);
  dclset_in(f, sc);
  EXPECT_EQ(dclget_in(sc), f);
  int rc;
  do rc = dcllex(nullptr, sc);
  while (rc > 0);
  EXPECT_EQ(rc, 0);
  // Needs 8 + 40000 + 8 characters and a terminator, 40017 bytes.
  char joined[40100];
  ASSERT_EQ(clex_get_sql_by_word_lst(ctx->list, joined), 1);
  EXPECT_EQ(joined, text);
  std::string long_tok = dclget_text(sc);  // last match: "t"
  EXPECT_EQ(long_tok, "t");
  dcllex_destroy(sc);
  std::fclose(f);
}

TEST_F(Lexer, LongMatchesAreHandedOutWhole) {
  auto ctx = std::make_unique<clex_ctx>();
  ASSERT_EQ(clex_init(&env, ctx.get(), heap, 0, 0, 1, 0, 0), 0);
  std::string name(5000, 'n');
  dcl_scanner* sc = nullptr;
  ASSERT_EQ(clex_scanner_init(name.c_str(), ctx.get(), &sc), 0);
  EXPECT_EQ(dcllex(nullptr, sc), 1);
  EXPECT_EQ(std::string(dclget_text(sc)), name);
  EXPECT_EQ(dcllex(nullptr, sc), 0);
  clex_scanner_deinit(ctx.get(), sc);
}

// The getters' loop takes plain words in a fast loop of its own; the
// scanner's step-by-step path (dcllex) runs only the rules.  Both must give
// the same list, counts, code, message and line on texts that mix plain
// words with every rule's first bytes, also when the heap runs out.
struct both_paths : heap_fixture {
  // Counterpart of scan for the getters' path: the same options, but a local scanner and
  // clex_scan_all in place of repeated dcllex calls. It takes the heap as a parameter so that a
  // test can hand it a small one.
  scan_result scan_getter(mem_heap* h, const std::string& sql, int escape, int charset, int nem) {
    auto ctx = std::make_unique<clex_ctx>();
    scan_result r;
    EXPECT_EQ(clex_init(&env, ctx.get(), h, escape, charset, 1, 0, nem), 0);
    clex_local_scanner ls;
    EXPECT_EQ(clex_local_open(&ls, sql.c_str(), sql.size(), ctx.get()), 0);
    r.code = clex_scan_all(&ls.sc);
    r.msg = ctx->error.msg;
    r.line = ctx->error.line;
    r.list = of(ctx->list);
    r.n_const = ctx->n_const;
    int n = 0;
    for (const clex_word* w = ctx->list->first; w != nullptr; w = w->next) {
      // Checks the links backwards: the last word must be the one the list calls last, and any
      // other must be the prev of its successor.
      EXPECT_EQ(w->next == nullptr ? ctx->list->last : w->next->prev, w);
      EXPECT_EQ(w->text[w->length], '\0');
      n++;
    }
    EXPECT_EQ(n, ctx->list->count);
    return r;
  }
};

TEST_F(both_paths, GetterLoopMatchesTheRules) {
  // One character over the limit for a quoted name, to bring in the length error. It is static and
  // unchanged, so the c_str pointer kept in the table stays valid.
  static const std::string long_name = "\"" + std::string(129, 'i') + "\"";
  const char* const pieces[] = {
      "SELECT", "select", "a_b$1", "#t", " ", "  ", "\t", "\n", "\r\n", "\f", ",", ";", "(", ")", "{", "}", "~",
      "]", "[x]", "=", "<=", "<<=", ">>", "<>", "!=", "||", "+-", "*/", "?", "^", "&&", "-- note\n", "--",
      "// c\n", "/* c */", "/*+ h */", "/* open", "'s'", "'it''s'", "'open", "\"Q\"", "\"open", "`b`", "B'01'",
      "X'af'", "q'[x]'", "Q'", "b", "x1", "qq", "START WITH", "start\n with", "STARTS", "PACKAGE BODY",
      "TYPE BODY", "TOP 5, 6", "TOP", "FETCH FIRST 3", "FETCH", "1", "0x1F", "1.5e3", "1..2", ".5", ".*", "..",
      ".", ":NEW.x", ":old . \"y\"", ":=", "::", ":", "@@v", "@x", "%ROWTYPE", "% found", "%", "12345678901",
      "\xE3\x80\x80", "\xEF\xBC\x88", "na\xC3\xA9me", "\xA3\xA8", "wwwwwwwww", "\\", "\v", "\x7F", "e", "E5", "d", "F", "0",
      "''", "'a\\b'", "'x'  \n 'y'", "'\xC3\xA9'", "'\xA3\xA8'", "\"\"", "\"a\\\"", "\"a\nb\"", "'a\nb'",
      "\"\xC3\xA9\"", long_name.c_str()};
  const int n_pieces = sizeof pieces / sizeof pieces[0];
  struct option_set {
    int escape, charset, nem;
  };
  const option_set options[] = {{0, 0, 0}, {0, PG_UTF8, 0}, {1, PG_GB18030, 1}};
  u32 seed = 12345;
  // A linear congruential generator on wrapping unsigned arithmetic. The shift drops the low bits,
  // which repeat with short periods. The fixed seed gives the same texts in every run, so a
  // failure can be repeated.
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int round = 0; round < 3000; round++) {
    std::string sql;
    // From 0 to 39 pieces; 0 tests the empty text.
    int len = static_cast<int>(next() % 40);
    for (int k = 0; k < len; k++) {
      // Plain words and spaces most of the time, as in real scripts.
      u32 r = next() % 100;
      // Three draws in ten are limited to the first 24 entries, the words, blanks, punctuation and
      // simple operators; the others may take any entry. Keep plain pieces at the front of the
      // table when adding to it.
      sql += r < 30 ? pieces[next() % 24] : std::string(pieces[next() % n_pieces]);
    }
    // The rounds take the option sets in turn, 1000 texts for each.
    const option_set& o = options[round % 3];
    scan_result step = scan(sql, o.escape, o.charset, 1, 0, o.nem);
    scan_result fast = scan_getter(heap, sql, o.escape, o.charset, o.nem);
    SCOPED_TRACE(sql);
    EXPECT_EQ(fast.code, step.code);
    EXPECT_EQ(fast.msg, step.msg);
    EXPECT_EQ(fast.line, step.line);
    EXPECT_EQ(fast.list, step.list);
    EXPECT_EQ(fast.n_const, step.n_const);
    // Stops at the first text that differs; the trace above has already put it into the report.
    if (HasFailure()) break;
  }
}

TEST_F(both_paths, WordsPastAFullHeapFailAlike) {
  std::string sql;
  for (int i = 0; i < 400; i++) sql += "name_" + std::to_string(i) + " = (x);\n";
  scan_result r[2];
  for (int path = 0; path < 2; path++) {
    // Each path gets its own area of equal size, so both run out of room under the same
    // conditions. The results are copies and outlive it.
    alignas(8) char area[8192];
    mem_heap* h = clex_mem_heap_create_fast(&env, sizeof area, area);
    ASSERT_NE(h, nullptr);
    // Keeps the heap from taking more memory once the area is used up, which is what makes the
    // scan fail.
    h->no_growth = 1;
    mem_heap* saved = heap;
    heap = h;  // the step path scans in the fixture's heap
    r[path] = path == 0 ? scan(sql) : scan_getter(h, sql, 0, 0, 0);
    // Must be undone before h is freed: TearDown would otherwise free h a second time and leave
    // the fixture's own heap behind.
    heap = saved;
    clex_mem_heap_free(&env, h);
  }
  EXPECT_EQ(r[0].code, DPI_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(r[1].code, r[0].code);
  EXPECT_EQ(r[1].msg, r[0].msg);
  EXPECT_EQ(r[1].line, r[0].line);
  EXPECT_EQ(r[1].list, r[0].list);
  // Guards against an empty comparison: the failure has to come after a good number of words were
  // stored.
  EXPECT_GT(r[0].list.size(), 100u);
}

TEST(LexerHeap, MemoryWrappers) {
  qzenv env{};
  env.sess_id = -1;
  alignas(8) char area[8192];
  mem_heap* h = clex_mem_heap_create_fast(&env, sizeof area, area);
  ASSERT_NE(h, nullptr);
  char* s = clex_mem_heap_strdup(&env, h, "abc");
  EXPECT_STREQ(s, "abc");
  // A small request is served from the caller's own area and not from newly allocated memory.
  EXPECT_TRUE(s >= area && s < area + sizeof area);
  EXPECT_EQ(clex_mem_heap_strdup(&env, h, nullptr), nullptr);
  EXPECT_NE(clex_mem_heap_alloc(&env, h, 100000), nullptr);  // grows past the area
  clex_mem_heap_free(&env, h);
  rt_memobj* obj = clex_mem_rt_memobj_create(&env, 1024);
  ASSERT_NE(obj, nullptr);
  void* p = clex_rt_mem_alloc(&env, obj, 64);
  EXPECT_NE(p, nullptr);
  clex_rt_mem_free(&env, obj, p);
  // Freeing a null pointer is accepted and does nothing the test could notice.
  clex_rt_mem_free(&env, obj, nullptr);
  clex_mem_rt_memobj_free(&env, obj);
  EXPECT_EQ(clex_rt_mem_alloc(&env, nullptr, 8), nullptr);
}

}  // namespace
