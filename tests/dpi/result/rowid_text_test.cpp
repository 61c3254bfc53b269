// ROWIDs an application builds and turns into text and back: byte layout,
// range checks, the empty text of the zero and undefined ROWIDs, buffer
// and length refusals, and random ROWIDs against the text layout written
// out here (4 + 2 + 12 characters of the RFC 4648 alphabet).
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "dpi/core_test_util.h"
#include "dpi/con/dpi_con.h"
#include "dpi/wire/dpi_codes.h"

namespace {

// The text of a 12-byte ROWID: bytes 0..1 in four characters (24 bits,
// the first 8 zero), byte 2 in two (12 bits, the first 4 zero), bytes
// 3..11 in twelve by plain base64.
std::string oracle_text(const uint8_t* b) {
  // The oracle spells the alphabet out itself, so an expected text owes nothing to the library's
  // own encoder. Index 0 is 'A', which is why zero bits show up as runs of 'A'.
  static const char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string t;
  // Bytes 0 and 1 form a big-endian 16-bit number, so the first of its four characters comes from
  // zero bits and is 'A'. Node 1 gives "AAAB".
  const uint32_t g0 = (uint32_t{b[0]} << 8) | b[1];
  for (int s = 18; s >= 0; s -= 6) t += A[(g0 >> s) & 63];
  // A single byte leaves only two bits for this character, so it lies between 'A' and 'D'.
  t += A[(b[2] >> 6) & 63];
  t += A[b[2] & 63];
  // Nine bytes make three full groups of 24 bits, so no padding arises. For node 1, part 2, row 3
  // the groups are 000002, 000000 and 000003, and the whole text is "AAABAAAAACAAAAAAAD".
  for (int i = 3; i < 12; i += 3) {
    const uint32_t g = (uint32_t{b[i]} << 16) | (uint32_t{b[i + 1]} << 8) | b[i + 2];
    for (int s = 18; s >= 0; s -= 6) t += A[(g >> s) & 63];
  }
  return t;
}

}  // namespace

struct RowidText : ::testing::Test {
  dpi_con* con = nullptr;
  dhenv env = nullptr;
  dhcon h = nullptr;
  void SetUp() override {
    ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_con(env, &h), DSQL_SUCCESS);
    con = static_cast<dpi_con*>(h);
  }
  // The connection goes before the environment it was allocated from.
  void TearDown() override {
    EXPECT_EQ(dpi_free_con(h), DSQL_SUCCESS);
    EXPECT_EQ(dpi_free_env(env), DSQL_SUCCESS);
  }
  std::vector<int> codes() { return api_diag_codes(DSQL_HANDLE_DBC, h); }
};

TEST_F(RowidText, BuildingChecksEachPart) {
  // The bytes are big-endian: two for the node, four for the part, six for the row. Node -1 and
  // part -1 are both stored as zero, while -2 is refused for either. The highest values accepted
  // are 65535, 65534 and 2^48 - 1, and a row starts at 1.
  const struct {
    sdint4 node;
    sdint8 part;
    udint8 row;
    udint4 cap;
    const char* bytes;  // hex; nullptr: refused with DPI_ERR_INVALID_ARG
  } cases[] = {
      {1, 2, 3, 12, "000100000002000000000003"},
      {-1, 5, 3, 12, "000000000005000000000003"},
      {7, -1, 3, 12, "000700000000000000000003"},
      {65535, 65534, (1ull << 48) - 1, 16, "ffff0000fffeffffffffffff"},
      {1, 2, 0, 12, nullptr},
      {1, 2, 1ull << 48, 12, nullptr},
      {1, 65535, 3, 12, nullptr},
      {65536, 2, 3, 12, nullptr},
      {-2, 2, 3, 12, nullptr},
      {1, -2, 3, 12, nullptr},
      {1, 2, 3, 11, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.node << "/" << c.part << "/" << c.row << " into " << c.cap);
    uint8_t buf[16] = {};
    udint4 len = 0;
    const DPIRETURN rc = dpi_build_rowid(h, c.node, c.part, c.row, buf, c.cap, &len);
    if (c.bytes == nullptr) {
      EXPECT_EQ(rc, DSQL_ERROR);
      // The whole list is compared, so exactly one entry must be present, with nothing left from
      // the refused case before it.
      EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_INVALID_ARG});
      continue;
    }
    ASSERT_EQ(rc, DSQL_SUCCESS);
    EXPECT_EQ(len, 12u);
    // Room for 24 digits and the terminator; each snprintf writes two digits and a NUL that the
    // next one overwrites.
    char hex[25];
    for (int i = 0; i < 12; ++i) std::snprintf(hex + 2 * i, 3, "%02x", buf[i]);
    EXPECT_STREQ(hex, c.bytes);
  }
  uint8_t buf[12];
  EXPECT_EQ(dpi_build_rowid(h, 1, 2, 3, nullptr, 12, nullptr), DSQL_ERROR);
  // The buffer is good here, so the missing length pointer alone causes the refusal.
  EXPECT_EQ(dpi_build_rowid(h, 1, 2, 3, buf, 12, nullptr), DSQL_ERROR);
  EXPECT_EQ(dpi_build_rowid(nullptr, 1, 2, 3, buf, 12, nullptr), DSQL_INVALID_HANDLE);
}

TEST_F(RowidText, TextAndBackWithRefusals) {
  uint8_t zero[12] = {}, undef[12], one[12];
  std::memset(undef, 0xFF, 12);
  udint4 len = 99;
  char text[32];
  ASSERT_EQ(dpi_build_rowid(h, 1, 2, 3, one, 12, &len), DSQL_SUCCESS);
  for (uint8_t* empty : {zero, undef}) {
    // The old content makes a call that leaves the buffer untouched fail the comparison with the
    // empty text.
    std::strcpy(text, "x");
    EXPECT_EQ(dpi_rowid_to_char(h, empty, 12, reinterpret_cast<sdbyte*>(text), sizeof text, &len), DSQL_SUCCESS);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(len, 0u);
  }
  // A null text buffer asks for the length alone, which is 18 because the terminator is not
  // counted.
  EXPECT_EQ(dpi_rowid_to_char(h, one, 12, nullptr, 0, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 18u);
  EXPECT_EQ(dpi_rowid_to_char(h, zero, 12, nullptr, 0, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 0u);
  // 19 bytes, 18 characters and the NUL, are the least that will do, and with a text buffer the
  // length pointer may be null.
  EXPECT_EQ(dpi_rowid_to_char(h, one, 12, reinterpret_cast<sdbyte*>(text), 19, nullptr), DSQL_SUCCESS);
  EXPECT_EQ(std::string(text), oracle_text(one));
  EXPECT_EQ(text[0], 'A');

  // Refusals, each with its code.
  uint8_t bin[12];
  const std::string good = oracle_text(one);
  std::string bad_lead = good, bad_char = good, bad_fifth = good;
  bad_lead[0] = 'B';   // the node's leading 8 bits must be zero
  // Position 9 lies in the twelve-character tail, where the good text has 'C'.
  bad_char[9] = '*';
  bad_fifth[4] = 'E';  // the partition's top byte would need 10 bits
  // The pointer returned points into the string passed in, so the refusals use named strings that
  // outlive the loop below.
  auto s18 = [](const std::string& t) { return sb(t.c_str()); };
  sdbyte* tb = reinterpret_cast<sdbyte*>(text);
  // The calls are stored and run later, capturing by reference, so all of them share bin, text and
  // len.
  const struct {
    std::function<DPIRETURN()> call;
    int code;
  } refusals[] = {
      {[&] { return dpi_rowid_to_char(h, one, 12, tb, 18, &len); }, DPI_ERR_INVALID_STR_LEN},
      {[&] { return dpi_rowid_to_char(h, one, 12, nullptr, 0, nullptr); }, DPI_ERR_INVALID_IND_PTR},
      {[&] { return dpi_rowid_to_char(h, one, 11, tb, 19, &len); }, DPI_ERR_INVALID_ARG},
      {[&] { return dpi_rowid_to_char(h, nullptr, 12, tb, 19, &len); }, DPI_ERR_INVALID_ARG},
      {[&] { return dpi_char_to_rowid(h, s18(good), 17, bin, 12, &len); }, DPI_ERR_INVALID_ARG},
      {[&] { return dpi_char_to_rowid(h, s18(good), 18, bin, 11, &len); }, DPI_ERR_INVALID_ARG},
      {[&] { return dpi_char_to_rowid(h, s18(good), 18, nullptr, 0, nullptr); }, DPI_ERR_INVALID_IND_PTR},
      {[&] { return dpi_char_to_rowid(h, s18(bad_lead), 18, bin, 12, &len); }, DPI_ERR_INVALID_CVT_STR},
      {[&] { return dpi_char_to_rowid(h, s18(bad_char), 18, bin, 12, &len); }, DPI_ERR_INVALID_CVT_STR},
      {[&] { return dpi_char_to_rowid(h, s18(bad_fifth), 18, bin, 12, &len); }, DPI_ERR_INVALID_CVT_STR},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(testing::Message() << "case " << (&r - refusals));
    EXPECT_EQ(r.call(), DSQL_ERROR);
    EXPECT_EQ(codes(), std::vector<int>{r.code});
  }
  // The temporary string lives until the end of the full expression, so its pointer holds for the
  // call.
  EXPECT_EQ(dpi_char_to_rowid(h, sb(oracle_text(one).c_str()), 18, nullptr, 0, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 12u);
}

// Random ROWIDs: the text is the layout written above, and it reads back
// to the same bytes.
TEST_F(RowidText, RandomRowidsAgainstTheLayout) {
  // A fixed seed gives the same ROWIDs on every run, so a failure can be repeated.
  std::mt19937_64 rng(20261213);
  for (int i = 0; i < 2000; ++i) {
    const sdint4 node = static_cast<sdint4>(rng() % 65536);
    const sdint8 part = static_cast<sdint8>(rng() % 65535);
    // The remainder runs from 0 to 2^48 - 2, so the row runs from 1 to 2^48 - 1. A row of at least
    // 1 also keeps out the zero ROWID, whose text is empty.
    const udint8 row = 1 + rng() % ((1ull << 48) - 1);
    uint8_t bin[12], back[12];
    udint4 len = 0;
    ASSERT_EQ(dpi_build_rowid(h, node, part, row, bin, 12, &len), DSQL_SUCCESS);
    char text[19];
    ASSERT_EQ(dpi_rowid_to_char(h, bin, 12, reinterpret_cast<sdbyte*>(text), sizeof text, &len), DSQL_SUCCESS);
    ASSERT_EQ(len, 18u);
    // The round trip alone would miss an encoder and decoder that are wrong in the same way.
    ASSERT_EQ(std::string(text), oracle_text(bin));
    ASSERT_EQ(dpi_char_to_rowid(h, reinterpret_cast<sdbyte*>(text), 18, back, 12, &len), DSQL_SUCCESS);
    ASSERT_EQ(std::memcmp(bin, back, 12), 0);
  }
}
