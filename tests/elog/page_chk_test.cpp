// Page checksums: the covered range, the field and trailer rules, the
// type codes, the DFS form, and the byte sum and CRC-16 block checksums.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "elog/crc.h"
#include "elog/page_chk.h"

namespace {

// Seeded pseudo-random pages go through the page checksum functions, and the results are checked
// in two ways: against the same page after a one-byte change, or against the plain CRC routines
// run over a copy prepared by hand. The first way shows which bytes count, the second which CRC a
// type code selects. Short lengths and the block checksums have tests of their own. A fixed seed
// gives the same bytes on each run, so a failure can be repeated.
std::vector<u8> random_page(u32 n, u32 seed) {
  std::mt19937 g(seed);
  std::vector<u8> v(n);
  for (auto& b : v) b = static_cast<u8>(g());
  return v;
}

using PageFn = u32 (*)(const void*, u32, u32);

TEST(PageChecksum, FieldAndTrailerNeverCountOtherBytesDo) {
  const u32 len = 8192;
  const auto base = random_page(len, 1);
  struct Form {
    const char* name;
    PageFn f;
    u32 type;
    std::vector<u32> ignored;  // bytes whose value does not count (besides the trailer)
  };
  const Form forms[] = {
      {"crc32", os_file_gen_page_checksum, 1, {24, 25, 26, 27}},
      {"crc32c skip", os_file_gen_page_checksum, 255, {24, 25, 26, 27}},
      {"crc32c zero", os_file_gen_page_checksum, 2, {24, 25, 26, 27}},
      {"crc32 be", os_file_gen_page_checksum_bEndian, 1, {24, 25, 26, 27}},
      {"crc32c be skip", os_file_gen_page_checksum_bEndian, 255, {24, 25, 26, 27}},
      {"crc32c be zero", os_file_gen_page_checksum_bEndian, 0, {24, 25, 26, 27}},
      {"dfs", os_file_gen_page_checksum_for_dfs, 2, {21, 24, 25, 26, 27}},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    const u32 ref = form.f(base.data(), form.type, len);
    std::vector<u32> probe = form.ignored;
    // The last 8 bytes are the trailer, here 8184 to 8191, and must be ignored in each form.
    for (u32 i = len - 8; i < len; ++i) probe.push_back(i);
    for (u32 i : probe) {
      auto p = base;
      p[i] ^= 0xA5;
      EXPECT_EQ(form.f(p.data(), form.type, len), ref) << "byte " << i;
    }
    // These offsets sit at the edges of the ignored ranges: 23 and 28 enclose the field at 24 to
    // 27, and len - 9 (8183) is the last byte before the trailer. Byte 21 counts except in the dfs
    // form, whose ignored list makes the loop skip it.
    for (u32 i : {0u, 20u, 21u, 23u, 28u, 35u, 36u, 4000u, len - 9}) {
      if (std::find(form.ignored.begin(), form.ignored.end(), i) != form.ignored.end()) continue;
      auto p = base;
      // A CRC changes on any single flipped bit, so the inequality below cannot fail through a
      // chance collision.
      p[i] ^= 0x01;
      EXPECT_NE(form.f(p.data(), form.type, len), ref) << "byte " << i;
    }
  }
}

TEST(PageChecksum, TypeCodesPickTheForm) {
  const u32 len = 4096;
  auto page = random_page(len, 2);
  // With the field already zero, a plain CRC over the first len - 8 bytes equals the form that
  // counts the field as four zeros.
  page[24] = page[25] = page[26] = page[27] = 0;
  // The skipping form leaves the field out altogether, so its expected input is 4096 - 8 - 4 =
  // 4084 bytes.
  std::vector<u8> removed(page.begin(), page.end() - 8);
  removed.erase(removed.begin() + 24, removed.begin() + 28);
  const u32 body = len - 8;

  EXPECT_EQ(os_file_gen_page_checksum(page.data(), 1, len), utl_calc_crc32(page.data(), body));
  // 0x10001 is 1 with bit 16 added and must still select CRC-32; 0x100FF does the same for 255.
  EXPECT_EQ(os_file_gen_page_checksum(page.data(), 0x10001, len), utl_calc_crc32(page.data(), body));
  EXPECT_EQ(os_file_gen_page_checksum(page.data(), 255, len),
            utl_calc_crc32c_fast(removed.data(), static_cast<u32>(removed.size())));
  EXPECT_EQ(os_file_gen_page_checksum(page.data(), 0x100FF, len), os_file_gen_page_checksum(page.data(), 255, len));
  // Codes other than 1 and 255 fall back to CRC-32C with a zeroed field; 254 and 256 are the
  // neighbours of 255.
  for (u32 t : {0u, 2u, 254u, 256u, 0x20000u})
    EXPECT_EQ(os_file_gen_page_checksum(page.data(), t, len), utl_calc_crc32c_fast(page.data(), body)) << t;
  EXPECT_NE(os_file_gen_page_checksum(page.data(), 255, len), os_file_gen_page_checksum(page.data(), 2, len));

  EXPECT_EQ(os_file_gen_page_checksum_bEndian(page.data(), 0x10001, len), utl_calc_crc32_bEndian(page.data(), body));
  EXPECT_EQ(os_file_gen_page_checksum_bEndian(page.data(), 7, len), utl_calc_crc32c_fast_bEndian(page.data(), body));

  // The new form runs over all len bytes, trailer included, and type 255 does not cut the field
  // out here.
  EXPECT_EQ(os_file_gen_page_checksum_new(page.data(), 0x10001, len), utl_calc_crc32(page.data(), len));
  EXPECT_EQ(os_file_gen_page_checksum_new(page.data(), 255, len), utl_calc_crc32c_fast(page.data(), len));

  // The dfs form also takes byte 21 as zero, and gives CRC-32 even for type 255.
  auto dfs = page;
  dfs[21] = 0;
  EXPECT_EQ(os_file_gen_page_checksum_for_dfs(page.data(), 255, len), utl_calc_crc32(dfs.data(), body));
}

// Pages shorter than a head or than the trailer are read only within their
// length (the sanitizer build checks the reads).
TEST(PageChecksum, ShortPagesStayInside) {
  // Less the trailer, these lengths cover 0, 0, 0, 1, 22, 28, 32 and 36 bytes: 30 ends just after
  // byte 21, and 36 just after the field.
  for (u32 len : {0u, 1u, 8u, 9u, 30u, 36u, 40u, 44u}) {
    std::vector<u8> p(len, 0x33);
    // Without the test, a length of 1 would wrap the unsigned subtraction to 4294967289.
    const u32 n = len > 8 ? len - 8 : 0;
    std::vector<u8> plain(p.begin(), p.begin() + n);
    for (u32 i : {24u, 25u, 26u, 27u})
      if (i < n) plain[i] = 0;
    std::vector<u8> dfs = plain;
    if (21 < n) dfs[21] = 0;
    EXPECT_EQ(os_file_gen_page_checksum(p.data(), 1, len), utl_calc_crc32(plain.data(), n)) << len;
    EXPECT_EQ(os_file_gen_page_checksum(p.data(), 2, len), utl_calc_crc32c_fast(plain.data(), n)) << len;
    EXPECT_EQ(os_file_gen_page_checksum_bEndian(p.data(), 1, len), utl_calc_crc32_bEndian(plain.data(), n)) << len;
    EXPECT_EQ(os_file_gen_page_checksum_for_dfs(p.data(), 0, len), utl_calc_crc32(dfs.data(), n)) << len;
  }
}

TEST(BlockChecksum, ByteSumAndCrc16) {
  // The CRC-16 sits in the low half with bit 31 set, so even an empty buffer gives 0x80000000.
  EXPECT_EQ(os_file_calc_checksum_strict("abc", 3), 0x80009618u);
  EXPECT_EQ(os_file_calc_checksum_strict("", 0), 0x80000000u);
  EXPECT_EQ(os_file_calc_checksum_strict("123456789", 9), 0x800039D9u);  // CRC-16/ARC of "987654321"
  // When the third argument equals the length the byte sum is used, here just 'a' = 97; the other
  // values, 4 and 0, give the CRC-16 form.
  EXPECT_EQ(os_file_gen_checksum("abc", 3, 3), 97u);
  EXPECT_EQ(os_file_gen_checksum("abc", 3, 4), 0x80009618u);
  EXPECT_EQ(os_file_gen_checksum("abc", 3, 0), 0x80009618u);

  // Bytes 0, 8, 16, ... from the seed, kept to 31 bits.
  std::vector<u8> v(17, 1);
  // Only these three offsets are summed: 17 bytes give 200 + 100 + 50 = 350, while 16 bytes stop
  // before the last and give 300.
  v[0] = 200;
  v[8] = 100;
  v[16] = 50;
  EXPECT_EQ(os_file_calc_checksum_simple(v.data(), 17, 0), 350u);
  EXPECT_EQ(os_file_calc_checksum_simple(v.data(), 16, 0), 300u);
  EXPECT_EQ(os_file_calc_checksum_simple(v.data(), 8, 5), 205u);
  // The sum wraps at 32 bits: 0xFFFFFFFF + 200 leaves 199.
  EXPECT_EQ(os_file_calc_checksum_simple(v.data(), 1, 0xFFFFFFFFu), 199u);
  // An empty buffer is not read.
  EXPECT_EQ(os_file_calc_checksum_simple(nullptr, 0, 0x80000007u), 7u);
}

}  // namespace
