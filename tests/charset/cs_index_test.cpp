// The lookup indexes are built at first use, from the OS allocator.  When
// memory is short no index is kept and every conversion gives the same
// result by binary search of the tables; once memory is back the indexes
// are built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset/cs_internal.h"
#include "charset/cs_map.h"
#include "cs_test_util.h"
#include "support/os_mem_refused.h"

namespace {

using mem_test::OsMemRefused;

std::string packed_bytes(u32 v) {
  std::string s;
  for (int sh = 24; sh >= 0; sh -= 8)
    if (v >> sh & 0xFF || !s.empty()) s.push_back((char)(v >> sh));
  return s;
}

// The text of every key of a table, with ASCII, a code no table holds and
// the GB18030 supplementary forms between them.
std::string keys_text(const qz_map_row* rows, u32 n) {
  std::string s = "ab";
  for (u32 i = 0; i < n; i++) {
    s += packed_bytes(rows[i].key);
    if (i % 64 == 0) s += "x\xFE\xFE\x95\x32\x82\x36";
  }
  return s;
}

std::string utf16_of(const std::string& utf8) {
  std::string out(utf8.size() * 2 + 8, '\0');
  u64 c, u, w;
  EXPECT_EQ(qz_LocalToUtf16(utf8.data(), utf8.size(), PG_UTF8, out.data(), out.size(), &c, &u, &w), 0);
  out.resize(w);
  return out;
}

// The outputs of every table path for every id, as one text.
std::string all_outputs() {
  std::string all;
  auto add = [&all](const cstest::Out& o) {
    all += std::to_string(o.ret) + "/" + std::to_string(o.chars) + "/" + std::to_string(o.used) + ":" + o.bytes;
  };
  for (i32 id : {PG_GBK, PG_BIG5, PG_ISO_8859_9, PG_EUC_JP, PG_EUC_KR, PG_KOI8R, PG_GB18030, PG_ISO_8859_11}) {
    SCOPED_TRACE(id);
    u32 n = 0, m = 0;
    const qz_map_row* lu = choose_map(id, PG_UTF8, &n);
    const qz_map_row* ul = choose_map(PG_UTF8, id, &m);
    std::string local = keys_text(lu, n), utf8;
    for (u32 i = 0; i < m; i++) utf8 += packed_bytes(ul[i].key) + (i % 64 ? "" : "\xEF\xBF\xBE");
    add(cstest::run(qz_LocalToUtf, local, id, local.size() * 4));
    add(cstest::run(qz_UtfToLocal, utf8, id, utf8.size() * 2));
    if (choose_map2(id, &n) == nullptr && id != PG_BIG5) continue;
    std::string units = utf16_of(utf8);
    add(cstest::run(qz_LocalToUtf16, local, id, local.size() * 4));
    add(cstest::run(qz_Utf16ToLocal, units, id, units.size() * 2));
    std::vector<i32> vals(local.size());
    u64 count = 0;
    all += std::to_string(qz_get_char_unicode_vals(local.data(), local.size(), id, vals.data(), &count));
    all.append((const char*)vals.data(), count * sizeof(i32));
  }
  std::string units;
  for (u32 u = 1; u < 0x10000; u++) units.append((const char*)&u, 2);
  add(cstest::run(qz_Utf16ToLocal, units, PG_UTF8, units.size() * 2));
  return all;
}

TEST(CsIndex, ShortMemoryKeepsNoIndexAndTheSameResults) {
  const std::string indexed = all_outputs();
  ASSERT_GT(cs::index_count(), 0u);
  cs::index_release_all();
  ASSERT_EQ(cs::index_count(), 0u);
  {
    OsMemRefused refused;
    EXPECT_EQ(all_outputs(), indexed);
    EXPECT_EQ(cs::index_count(), 0u);
  }
  EXPECT_EQ(all_outputs(), indexed);
  // One index per table direction of the eight code pages, the five
  // code-point tables each way, and the UTF-16 unit table.
  EXPECT_EQ(cs::index_count(), 8u * 2 + 5u * 2 + 1);
}

}  // namespace
