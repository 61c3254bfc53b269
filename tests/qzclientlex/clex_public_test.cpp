// The client lexer as a host program meets it, from the public header
// alone: the words of a text joined back into a room of exactly their
// size give the text again; the back-quote form keeps to its stated room;
// the full-width search reads nothing past the length it is given.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qz/clex.h"
#include "qz/errcodes.h"
#include "support/fenced_room.h"

TEST(ClexPublic, WordsJoinBackIntoTheTextInTheirRoom) {
  const char* texts[] = {
      "select 'it''s' from t",           "select \"a\"\"b\" from t",
      "select q'[x]' from dual",         "select 1 /* c /* nested */ */ , -- x\n 2",
      "select n'abc', N'x''y' from t",   "select 'a\nb', '\\n' from t",
      "update t set c = 0x1f + 1.5e3 - 12345678901234567890123 where d <> 'é'",
      "",
  };
  for (const char* sql : texts) {
    SCOPED_TRACE(sql);
    qzenv env{};
    env.sess_id = -1;
    mem_heap* heap = clex_mem_heap_create(&env);
    ASSERT_NE(heap, nullptr);
    clex_word_lst* list = nullptr;
    ASSERT_EQ(clex_get_word_lst(&env, heap, sql, &list), 1);
    size_t n = 0;
    for (const clex_word* w = list->first; w != nullptr; w = w->next) n += w->length;
    qz_test::fenced_room out(n + 1);
    ASSERT_EQ(clex_get_sql_by_word_lst(list, out.chars()), 1);
    EXPECT_EQ(std::string(out.chars()), sql);
    EXPECT_TRUE(out.untouched());
    clex_mem_heap_free(&env, heap);
  }
}

TEST(ClexPublic, BackQuotedTextKeepsToTwiceItsLengthAndOne) {
  struct {
    const char* sql;
    const char* want;
  } cases[] = {
      {"`\"`", "\"\"\"\""},
      {"`\"\"\"\"`", "\"\"\"\"\"\"\"\"\"\""},
      {"select `a``b`, `c\"d` from `t`", "select \"a`b\", \"c\"\"d\" from \"t\""},
  };
  for (const auto& c : cases) {
    qz_test::fenced_room out(2 * std::strlen(c.sql) + 1);
    ASSERT_EQ(clex_get_word_lst_with_bquote(c.sql, out.chars()), 1) << c.sql;
    EXPECT_STREQ(out.chars(), c.want);
    EXPECT_TRUE(out.untouched());
  }
}

TEST(ClexPublic, FullWidthSearchReadsOnlyItsLength) {
  qzenv env{};
  env.sess_id = -1;
  mem_heap* heap = clex_mem_heap_create(&env);
  ASSERT_NE(heap, nullptr);
  struct {
    i32 charset;
    std::string text;
    i32 at;
    i32 err;
  } cases[] = {
      {1, "ab\xEF\xBC\x8C", 2, 0},                       // U+FF0C, a full-width comma
      {1, "ab\xEF\xBC", -1, EC_STRING_NOT_INTEGRATED},   // cut at the end
      {10, "a\xA3\xAC", 1, 0},                           // GB18030 full-width comma
      {10, "a\xA3", -1, EC_STRING_NOT_INTEGRATED},
  };
  for (const auto& c : cases) {
    clex_ctx ctx;
    ASSERT_EQ(clex_init(&env, &ctx, heap, 0, c.charset, 1, 0, 0), 0);
    qz_test::fenced_room text(c.text.size());
    std::memcpy(text.bytes(), c.text.data(), c.text.size());
    u32 width = 0;
    u8 ch = 0;
    i32 err = 0;
    EXPECT_EQ(clex_find_fw_char(&ctx, text.bytes(), static_cast<u32>(c.text.size()), -1, &width, &ch, &err), c.at)
        << c.text.size();
    EXPECT_EQ(err, c.err);
    if (c.at >= 0) {
      EXPECT_EQ(ch, ',');
    }
  }
  clex_mem_heap_free(&env, heap);
}
