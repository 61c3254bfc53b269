// The local copy of an in-row LOB value: character positions in server
// text, copies from a position, overwrites and cuts, with their refusals
// (a character running past the copy, a byte write past the end + 1).
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dpi/core/dpi_cnvt.h"
#include "dpi/result/dpi_lob_local.h"
#include "dpi/result/dpi_lob_read.h"
#include "dpi/wire/dpi_types.h"
#include "qz/charset.h"
#include "dpi/stmt_test_util.h"

namespace {

const std::string UTF = "a\xE4\xB8\xAD"
                        "b";  // a, one 3-byte character, b

struct LobLocal : stmt_fixture {
  dpi_lob_locator* loc = nullptr;
  u8 scratch[32768];
  void SetUp() override {
    stmt_fixture::SetUp();
    con->cnvt.svr_code = PG_UTF8;
    con->cnvt.local_code = PG_UTF8;
    loc = static_cast<dpi_lob_locator*>(std::calloc(1, sizeof(dpi_lob_locator)));
    hhead_set_magic(loc, DPI_HNDL_LOB);
    loc->con = con;
    dpi_init_diag(&loc->diag, 5, loc);
  }
  void TearDown() override {
    dpi_deinit_diag(&loc->diag);
    hhead_bzero(loc);
    std::free(loc);
    stmt_fixture::TearDown();
  }
  void copy(i32 type, const std::string& v) {
    loc->assigned = 1;
    loc->dtype = dpi_dtype{static_cast<u8>(type), 0x7FFFFFFF, 0, nullptr, 0};
    loc->info.kind = DPI_LOB_KIND_INROW;
    std::memcpy(loc->info.data, v.data(), v.size());
    loc->info.data_len = static_cast<i32>(v.size());
    loc->info.total_len = loc->info.data_len;
  }
  std::string text() const {
    return std::string(reinterpret_cast<const char*>(loc->info.data), static_cast<size_t>(loc->info.data_len));
  }
  i32 last_code() {
    const dpi_diag_rec* r = dpi_get_diag_nth_rec(&loc->diag, loc->diag.count);
    return r == nullptr ? 0 : r->code;
  }
};

}  // namespace

TEST(LobLocatePos, CharactersOfServerText) {
  const std::string broken = "a\xE4\xB8";  // the 3-byte character is cut
  struct Case {
    const std::string* text;
    u64 n;
    i32 rc;
    u32 at;
  } cases[] = {
      {&UTF, 1, 0, 0}, {&UTF, 2, 0, 1}, {&UTF, 3, 0, 4}, {&UTF, 4, 0, 5},  // 4: the end, exactly 3 characters
      {&UTF, 5, 100, 99},
      // The cut last character is one, as the server counts it.
      {&broken, 2, 0, 1}, {&broken, 3, 0, 3}, {&broken, 4, 100, 99},
  };
  for (const Case& c : cases) {
    u32 at = 99;
    EXPECT_EQ(dpi_locate_pos(reinterpret_cast<const u8*>(c.text->data()), static_cast<u32>(c.text->size()), c.n,
                             PG_UTF8, &at, nullptr),
              c.rc)
        << c.n;
    EXPECT_EQ(at, c.at) << c.n;
  }
}

TEST_F(LobLocal, CopyCharactersAndBytesFromAPosition) {
  copy(DPI_DT_CLOB, UTF);
  char out[16] = {};
  i64 chars = 0, bytes = 0;
  ASSERT_EQ(dpi_copy_chars_from_pos(loc, 2, DSQL_C_NCHAR, 0, scratch, reinterpret_cast<u8*>(out), sizeof out, &chars,
                                    &bytes),
            0);
  EXPECT_EQ(std::string(out), "\xE4\xB8\xAD"
                              "b");
  EXPECT_EQ(chars, 2);
  EXPECT_EQ(bytes, 4);
  // Room for "a" and the terminator only: whole characters, 70004.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(dpi_copy_chars_from_pos(loc, 1, DSQL_C_NCHAR, 0, scratch, reinterpret_cast<u8*>(out), 3, &chars, &bytes),
            1);
  EXPECT_EQ(std::string(out), "a");
  EXPECT_EQ(last_code(), DPI_WARN_STR_TRUNCATE);
  // Nothing just after the last character either.
  for (u64 past : {4, 5})
    EXPECT_EQ(dpi_copy_chars_from_pos(loc, past, DSQL_C_NCHAR, 0, scratch, reinterpret_cast<u8*>(out), sizeof out,
                                      &chars, &bytes),
              100)
        << past;
  // A last character that the value's end cuts is the value's last one,
  // placed as it is.
  copy(DPI_DT_CLOB, "a\xE4\xB8");
  EXPECT_EQ(dpi_copy_chars_from_pos(loc, 2, DSQL_C_NCHAR, 0, scratch, reinterpret_cast<u8*>(out), sizeof out, &chars,
                                    &bytes),
            0);
  EXPECT_EQ(std::string(out), "\xE4\xB8");
  EXPECT_EQ(chars, 1);
  EXPECT_EQ(dpi_copy_chars_from_pos(loc, 3, DSQL_C_NCHAR, 0, scratch, reinterpret_cast<u8*>(out), sizeof out, &chars,
                                    &bytes),
            100);

  copy(DPI_DT_BLOB, std::string("\x01\x02\x03", 3));
  u8 b[4] = {};
  i64 units = 0;
  // Bytes left over after the count also count as cut.
  EXPECT_EQ(dpi_copy_bytes_from_pos(loc, 2, DSQL_C_BINARY, 1, scratch, b, sizeof b, &units, &bytes), 1);
  EXPECT_EQ(bytes, 1);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(dpi_copy_bytes_from_pos(loc, 1, DSQL_C_BINARY, 0, scratch, b, 2, &units, &bytes), 1);
  EXPECT_EQ(units, 2);
  for (u64 past : {4, 5})
    EXPECT_EQ(dpi_copy_bytes_from_pos(loc, past, DSQL_C_BINARY, 0, scratch, b, sizeof b, &units, &bytes), 100) << past;
}

// The length of an in-row CLOB counts as its positions and its UTF-16
// reads do, also where the converter reads the text in other steps:
// GB18030 81 20 41 42 is one character by its lead bytes, four converted.
TEST_F(LobLocal, LengthPositionsAndUtf16UnitsCountAlike) {
  con->cnvt.svr_code = PG_GB18030;
  copy(DPI_DT_CLOB, "x\x94\x39\xFC\x36\x81\x20\x41\x42" "C");
  i64 len = 0;
  ASSERT_EQ(dpi_lob_get_length_inner(loc, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 4);
  char16_t out[16];
  i64 chars = 0, bytes = 0;
  ASSERT_EQ(dpi_copy_chars_from_pos(loc, 1, DSQL_C_WCHAR, 0, scratch, reinterpret_cast<u8*>(out), sizeof out, &chars,
                                    &bytes),
            0);
  EXPECT_EQ(std::u16string(out), u"x\U0001F600\uFF1F ABC");
  EXPECT_EQ(chars, len);
  ASSERT_EQ(dpi_copy_chars_from_pos(loc, 4, DSQL_C_WCHAR, 0, scratch, reinterpret_cast<u8*>(out), sizeof out, &chars,
                                    &bytes),
            0);
  EXPECT_EQ(std::u16string(out), u"C");
  EXPECT_EQ(dpi_copy_chars_from_pos(loc, 5, DSQL_C_WCHAR, 0, scratch, reinterpret_cast<u8*>(out), sizeof out, &chars,
                                    &bytes),
            100);
}

// Where the client's code page takes the server's text as it is (an
// EUC-JP client of a GB18030 server), a GET_LOB_DATA chunk that the value
// goes on after may end inside a character: that character is neither
// placed nor counted, so that the next chunk, asked for from start + the
// units read, brings it whole.  The last chunk's cut character is the
// value's last one, placed as it is.
TEST_F(LobLocal, AChunkThatTheValueGoesOnAfterLeavesItsCutCharacterToTheNext) {
  con->cnvt.svr_code = PG_GB18030;
  con->cnvt.local_code = PG_EUC_JP;
  dpi_cnvt_update_modes(&con->cnvt);
  const std::string chunk = "a\xA4\xA2\x81\x30";  // a, a two-byte code, half a four-byte one
  struct Case {
    u8 last_piece;
    u64 count;
    std::string placed;
    i64 chars;
  } cases[] = {
      {0, 0, "a\xA4\xA2", 2}, {0, 3, "a\xA4\xA2", 2}, {0, 1, "a", 1},
      {1, 0, chunk, 3},        {1, 3, chunk, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "last piece " << int{c.last_piece} << ", count " << c.count);
    copy(DPI_DT_CLOB, chunk);
    loc->info.kind = DPI_LOB_KIND_OUTROW;
    loc->info.last_piece = c.last_piece;
    char out[16];
    i64 chars = -1, bytes = -1;
    EXPECT_EQ(dpi_copy_chars_from_pos(loc, 1, DSQL_C_NCHAR, c.count, scratch, reinterpret_cast<u8*>(out), sizeof out,
                                      &chars, &bytes),
              0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(bytes)), c.placed);
    EXPECT_EQ(chars, c.chars);
  }
}

TEST_F(LobLocal, OverwriteCharactersKeepsTheTail) {
  struct Case {
    std::string before;
    u64 pos;
    std::string data;
    i32 rc;
    std::string after;
  } cases[] = {
      {"abcdef", 2, "XY", 0, "aXYdef"},
      {"abcdef", 5, "XYZ", 0, "abcdXYZ"},
      {"abcdef", 7, "Z", 0, "abcdefZ"},
      {"abcdef", 8, "Z", 100, "abcdef"},
      {UTF, 2, "c", 0, "acb"},  // one 3-byte character replaced by one byte
      {"ab", 1, "\xE4\xB8\xAD\xE4\xB8\xAD", 0, "\xE4\xB8\xAD\xE4\xB8\xAD"},
  };
  for (const Case& c : cases) {
    copy(DPI_DT_CLOB, c.before);
    EXPECT_EQ(dpi_set_chars_from_pos(loc, c.pos, reinterpret_cast<const u8*>(c.data.data()),
                                     static_cast<u32>(c.data.size())),
              c.rc)
        << c.before << " @" << c.pos;
    EXPECT_EQ(text(), c.after) << c.before << " @" << c.pos;
    EXPECT_EQ(loc->info.total_len, static_cast<i64>(c.after.size()));
  }
  // The cut last character is one: "x" replaces it, and goes after it
  // from the position after it.
  copy(DPI_DT_CLOB, "a\xE4\xB8");
  EXPECT_EQ(dpi_set_chars_from_pos(loc, 3, reinterpret_cast<const u8*>("x"), 1), 0);
  EXPECT_EQ(text(), "a\xE4\xB8x");
  copy(DPI_DT_CLOB, "a\xE4\xB8");
  EXPECT_EQ(dpi_set_chars_from_pos(loc, 2, reinterpret_cast<const u8*>("x"), 1), 0);
  EXPECT_EQ(text(), "ax");
}

TEST_F(LobLocal, OverwriteBytesUpToTheEndPlusOne) {
  const u8 v[2] = {9, 8};
  copy(DPI_DT_BLOB, std::string("\x01\x02\x03", 3));
  EXPECT_EQ(dpi_set_bytes_from_pos(loc, 2, v, 1), 0);
  EXPECT_EQ(text(), std::string("\x01\x09\x03", 3));
  EXPECT_EQ(dpi_set_bytes_from_pos(loc, 3, v, 2), 0);  // grows past the old end
  EXPECT_EQ(text(), std::string("\x01\x09\x09\x08", 4));
  EXPECT_EQ(dpi_set_bytes_from_pos(loc, 5, v, 1), 0);  // the end + 1 appends
  EXPECT_EQ(loc->info.total_len, 5);
  EXPECT_EQ(dpi_set_bytes_from_pos(loc, 7, v, 1), -1);  // the end + 2: a gap the copy does not hold
  EXPECT_EQ(last_code(), DPI_ERR_DESC_INDEX);
  EXPECT_EQ(loc->info.data_len, 5);
  EXPECT_EQ(loc->assigned, 1);
  // Past the copy's 32,768 bytes the locator stops standing for the value.
  const std::string big(DPI_LOB_DATA_MAX - 4, 'z');
  EXPECT_EQ(dpi_set_bytes_from_pos(loc, 6, reinterpret_cast<const u8*>(big.data()), static_cast<u32>(big.size())), -1);
  EXPECT_EQ(last_code(), DPI_ERR_INVALID_COMM_MSG);
  EXPECT_EQ(loc->assigned, 0);
}

TEST_F(LobLocal, CutByCharactersOrBytes) {
  struct Case {
    i32 type;
    std::string before;
    u64 len;
    std::string after;
  } cases[] = {
      {DPI_DT_CLOB, UTF, 2, "a\xE4\xB8\xAD"}, {DPI_DT_CLOB, UTF, 0, ""},  {DPI_DT_CLOB, UTF, 9, UTF},
      {DPI_DT_BLOB, "abc", 1, "a"},           {DPI_DT_BLOB, "abc", 3, "abc"},
  };
  for (const Case& c : cases) {
    copy(c.type, c.before);
    EXPECT_EQ(dpi_trunc_lob_to_pos(loc, c.len), 0);
    EXPECT_EQ(text(), c.after) << c.len;
    EXPECT_EQ(loc->info.total_len, static_cast<i64>(c.after.size()));
  }
  // The cut last character is one: a cut to two characters keeps it.
  copy(DPI_DT_CLOB, "a\xE4\xB8");
  EXPECT_EQ(dpi_trunc_lob_to_pos(loc, 2), 0);
  EXPECT_EQ(text(), "a\xE4\xB8");
  EXPECT_EQ(dpi_trunc_lob_to_pos(loc, 1), 0);
  EXPECT_EQ(text(), "a");
}

// The UTF-16 form of server text counts the server's characters: each is
// placed whole (one unit, a surrogate pair, or a Big5 letter with its
// combining mark) or not at all, in every code page the server may keep.
TEST(LobUtf16Text, WholeCharactersOfEveryServerCodePage) {
  const struct {
    const char* what;
    i32 page;
    std::string text;
    std::u16string units;  // the characters' UTF-16, in order
    std::vector<int> widths;  // units per character
  } cases[] = {
      {"UTF-8", PG_UTF8, "x\xE4\xB8\xAD\xF0\x9F\x98\x80y", u"x\u4E2D\U0001F600y", {1, 1, 2, 1}},
      {"GB18030", PG_GB18030, "x\xD6\xD0\x94\x39\xFC\x36\x81\x30\x81\x30y", u"x\u4E2D\U0001F600\u0080y",
       {1, 1, 2, 1, 1}},
      {"GBK", PG_GBK, "\xD6\xD0x", u"\u4E2Dx", {1, 1}},
      {"BIG5", PG_BIG5, "a\x88\x62" "b", u"a\u00CA\u0304b", {1, 2, 1}},
      {"EUC-JP", PG_EUC_JP, "\x8F\xB0\xA1\xC3\xE6", u"\u4E02\u4E2D", {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto* t = reinterpret_cast<const u8*>(c.text.data());
    const u32 len = static_cast<u32>(c.text.size());
    char16_t out[32];
    i64 chars = -1, bytes = -1;
    ASSERT_EQ(dpi_lob_utf16_text(t, len, c.page, 0, reinterpret_cast<u8*>(out), sizeof out, true, &chars, &bytes),
              DPI_SUCCESS);
    EXPECT_EQ(std::u16string(out), c.units);
    EXPECT_EQ(chars, static_cast<i64>(c.widths.size()));
    EXPECT_EQ(bytes, static_cast<i64>(2 * c.units.size()));
    // One character at a time, from each character's first byte: the
    // count of 1 takes it whole; a room one unit short of it (and the
    // terminator) takes nothing, 70004.
    u32 at = 0;
    size_t unit = 0;
    for (const int w : c.widths) {
      u32 next = 0;
      ASSERT_EQ(dpi_locate_pos(t + at, len - at, 2, c.page, &next, nullptr), 0);
      const auto* from = reinterpret_cast<const u8*>(c.text.data()) + at;
      EXPECT_EQ(dpi_lob_utf16_text(from, len - at, c.page, 1, reinterpret_cast<u8*>(out), sizeof out, true, &chars,
                                   &bytes),
                DPI_SUCCESS);
      EXPECT_EQ(std::u16string(out), c.units.substr(unit, static_cast<size_t>(w)));
      EXPECT_EQ(chars, 1);
      EXPECT_EQ(bytes, 2 * w);
      std::memset(out, 0x55, sizeof out);
      EXPECT_EQ(dpi_lob_utf16_text(from, len - at, c.page, 0, reinterpret_cast<u8*>(out), 2 * w, true, &chars, &bytes),
                DPI_WARN_STR_TRUNCATE);
      EXPECT_EQ(chars, 0);
      EXPECT_EQ(bytes, 0);
      EXPECT_EQ(out[0], 0);
      // Without a terminator the same room takes it.
      EXPECT_EQ(dpi_lob_utf16_text(from, len - at, c.page, 1, reinterpret_cast<u8*>(out), 2 * w, false, &chars,
                                   &bytes),
                DPI_SUCCESS);
      EXPECT_EQ(bytes, 2 * w);
      at += next;
      unit += static_cast<size_t>(w);
    }
  }
  // A sequence the converter reads in other steps than the server's
  // characters (GB18030 81 20 41 42: one four-byte character by its lead
  // bytes, four by the converter's) is placed whole or not at all.
  const std::string odd = "\x81\x20\x41\x42" "C";
  const auto* t = reinterpret_cast<const u8*>(odd.data());
  char16_t out[16];
  i64 chars = -1, bytes = -1;
  EXPECT_EQ(dpi_lob_utf16_text(t, 5, PG_GB18030, 0, reinterpret_cast<u8*>(out), 4, false, &chars, &bytes),
            DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(chars, 0);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(dpi_lob_utf16_text(t, 5, PG_GB18030, 0, reinterpret_cast<u8*>(out), sizeof out, true, &chars, &bytes),
            DPI_SUCCESS);
  EXPECT_EQ(chars, 2);
  EXPECT_EQ(bytes, 10);
  // Text cut inside its last character is refused when the read reaches it.
  EXPECT_EQ(dpi_lob_utf16_text(reinterpret_cast<const u8*>("a\xE4\xB8"), 3, PG_UTF8, 0, reinterpret_cast<u8*>(out),
                               sizeof out, true, &chars, &bytes),
            DPI_ERR_STR_NOT_INTEGRATED);
}

// GB18030 text whose last byte is a lead byte (a character the end of the
// text cuts off), placed at the end of a page whose next page cannot be
// read: positions and character counts take the cut character as the
// last one, of the bytes left, without reading the byte after the text,
// which a lead byte's width in GB18030 would otherwise be read from.
TEST(LobLocalText, AGb18030LeadThatEndsTheTextIsNeverReadPast) {
  const long page = sysconf(_SC_PAGESIZE);
  void* area = mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<u8*>(area) + page, static_cast<size_t>(page), PROT_NONE), 0);
  const struct {
    std::string text;
    u64 whole;  // characters before the cut one
    u32 cut_at; // its byte offset
  } cases[] = {
      {"\x81", 0, 0},
      {"a\xFE", 1, 1},
      {"\xD6\xD0" "b\xA3", 2, 3},           // a two-byte character, b, a lead
      {"\x81\x30\x81\x30" "\x82", 1, 4},   // a four-byte character, a lead
  };
  for (const auto& c : cases) {
    const u32 len = static_cast<u32>(c.text.size());
    u8* t = static_cast<u8*>(area) + page - len;
    std::memcpy(t, c.text.data(), len);
    EXPECT_EQ(dpi_lob_char_count(t, len, PG_GB18030), c.whole + 1);
    u32 at = 99;
    EXPECT_EQ(dpi_locate_pos(t, len, c.whole + 1, PG_GB18030, &at, nullptr), 0);
    EXPECT_EQ(at, c.cut_at);
    EXPECT_EQ(dpi_locate_pos(t, len, c.whole + 2, PG_GB18030, &at, nullptr), 0);
    EXPECT_EQ(at, len);
    EXPECT_EQ(dpi_locate_pos(t, len, c.whole + 3, PG_GB18030, &at, nullptr), 100);
  }
  munmap(area, static_cast<size_t>(2 * page));
}
