// Values of the plug-in cipher 5100 compare through the plug-in's decrypt
// entry (called without a handle): the crypto tests' plug-in in its "fe"
// variant orders the bytes XOR 0x5A, then the shorter first, so its order
// differs from the plain byte order.  Checked on typed values and on batch
// cells, against that rule written again here, and without the plug-in
// (2, "cannot compare").
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "bdta3_fixture.h"
#include "crypto/cyt_internal.h"
#include "qz/crypto.h"
#include "qz/dta_cmp.h"
#include "qz/nstr.h"

namespace {

qzenv g_env = qz_test::make_env();

int sgn(int v) { return (v > 0) - (v < 0); }

int model(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int x = static_cast<u8>(a[i]) ^ 0x5A, y = static_cast<u8>(b[i]) ^ 0x5A;
    if (x != y) return sgn(x - y);
  }
  return sgn(static_cast<int>(a.size()) - static_cast<int>(b.size()));
}

nstr value(const std::string& s) {
  nstr v{};
  nstr_assign_fast_with_blank(&v, reinterpret_cast<const u8*>(s.data()), static_cast<u32>(s.size()), 0);
  return v;
}

bdta3_str_cell cell(const std::string& s) {
  return bdta3_str_cell{static_cast<u32>(s.size()), 0, reinterpret_cast<u8*>(const_cast<char*>(s.data()))};
}

class FeCipher : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cyt_sys_init(nullptr), 0); }
  void TearDown() override {
    while (g_cyt_inited != 0) cyt_sys_destroy(nullptr);
  }
  void load() {
    cyt_load_one_external_lib(QZT_FE_PLUGIN_DIR, "libtplug_fe.so");
    qz_external_ciphers.loaded = qz_external_ciphers.n_plugins != 0 ? 1 : 0;  // as the directory scan ends
    ASSERT_NE(cyt_find_cipher_by_id(DTA_FE_CIPHER_ID), nullptr);
  }
};

}  // namespace

TEST_F(FeCipher, WithoutThePluginNothingCompares) {
  const std::string a = "A", b = "B";
  const nstr x = value(a), y = value(b);
  EXPECT_EQ(nbin_cmp_fe(&g_env, &x, &y), 2);
  const bdta3_str_cell p = cell(a), q = cell(b);
  EXPECT_EQ(bdta3_col_bin_cmp_fe(&g_env, &p, &q), 2);
}

TEST_F(FeCipher, ThePluginOrdersValuesAndCells) {
  load();
  // 0x41 ^ 0x5A = 0x1B is above 0x42 ^ 0x5A = 0x18: the reverse of byte order.
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {{"A", "B", 1}, {"B", "A", -1}, {"AB", "AB", 0}, {"A", "AB", -1}, {std::string(1, '\0'), "Z", 1}};
  for (const Case& c : cases) {
    const nstr x = value(c.a), y = value(c.b);
    EXPECT_EQ(nbin_cmp_fe(&g_env, &x, &y), c.want) << c.a << "/" << c.b;
    const bdta3_str_cell p = cell(c.a), q = cell(c.b);
    EXPECT_EQ(bdta3_col_bin_cmp_fe(&g_env, &p, &q), c.want) << c.a << "/" << c.b;
  }
  // Empty cells are decided before the plug-in; NULL values give 2.
  const bdta3_str_cell empty = cell(""), one = cell("A");
  EXPECT_EQ(bdta3_col_bin_cmp_fe(&g_env, &empty, &one), -1);
  EXPECT_EQ(bdta3_col_bin_cmp_fe(&g_env, &one, &empty), 1);
  EXPECT_EQ(bdta3_col_bin_cmp_fe(&g_env, &empty, &empty), 0);
  nstr null{};
  null.state = DOP_STATE_NULL;
  const nstr a = value("A");
  EXPECT_EQ(nbin_cmp_fe(&g_env, &null, &a), 2);
  // Random values against the rule.
  std::mt19937 rng(38);
  for (int i = 0; i < 2000; ++i) {
    std::string s[2];
    for (std::string& t : s) {
      t.resize(1 + rng() % 6);
      for (char& ch : t) ch = static_cast<char>(rng() % 4 == 0 ? 0x5A : rng() % 256);
    }
    const nstr x = value(s[0]), y = value(s[1]);
    const bdta3_str_cell p = cell(s[0]), q = cell(s[1]);
    ASSERT_EQ(nbin_cmp_fe(&g_env, &x, &y), model(s[0], s[1]));
    ASSERT_EQ(bdta3_col_bin_cmp_fe(&g_env, &p, &q), model(s[0], s[1]));
  }
}
