// Error-message catalogue: nothing before loading; lookups, descriptions in
// three languages and their cut, the shown encodings, the map to the other
// database's numbers, the default-exception list and the text conversions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "charset/utf8_cnvt.h"
#include "err/qzerr.h"
#include "qz/errcodes.h"
#include "support/env_guard.h"

namespace {

const char kCnUtf8[] = "服务器内存不足";
const char kTwUtf8[] = "服務器內存不足";

// Gives the expected result for the conversion tests. The buffer has four bytes for each input
// byte plus four, so empty text gets one too; w is the number of bytes written and cuts the string
// to the result. A failed call is reported, but the test goes on, since EXPECT_EQ does not return.
std::string convert(bool to_utf8, const std::string& text, i32 code) {
  std::string out(text.size() * 4 + 4, '\0');
  u64 c = 0, u = 0, w = 0;
  const i32 rc = to_utf8 ? qz_LocalToUtf(text.data(), text.size(), code, out.data(), out.size(), &c, &u, &w)
                         : qz_UtfToLocal(text.data(), text.size(), code, out.data(), out.size(), &c, &u, &w);
  EXPECT_EQ(rc, 0);
  out.resize(w);
  return out;
}

class Qzerr : public ::testing::Test {
 protected:
  void TearDown() override {
    // The error tables and the converter pointer are global. Unloading here lets the next test
    // start unloaded, and g_ucvt has to be put back because TextConversions sets it to null.
    qzerr_sys_deinit();
    g_ucvt = &g_ucvt_space;
  }
  // Fills the buffer with '#' and the length with 999 first, so a missing terminator or an
  // unwritten length shows up as a mismatch with strlen. The call must return the code it was
  // given, even where the text is that of an undefined code.
  static std::string desc(i32 code, i32 lang, const char* arg = nullptr) {
    char buf[QZERR_DESC_SIZE + 8];
    std::memset(buf, '#', sizeof buf);
    u32 len = 999;
    EXPECT_EQ(qzerr_get_err_desc_with_langage(code, lang, &len, buf, arg ? 1 : 0, arg), code);
    EXPECT_EQ(len, std::strlen(buf));
    return buf;
  }
  // Set before each test body runs, so a load finds an English UTF-8 locale unless the test
  // changes LANG first.
  EnvGuard lang_{"LANG", "en_US.UTF-8"};
};

}  // namespace

TEST_F(Qzerr, NothingBeforeLoading) {
  EXPECT_EQ(qzerr_sys_is_inited(), 0);
  EXPECT_EQ(qzerr_lookup(-503), nullptr);
  EXPECT_EQ(desc(-503, 1), "");
  EXPECT_EQ(qzerr_get_err_desc(-503, nullptr, nullptr, 0), -503);  // no buffer: nothing at all
  // Without the map a code comes back unchanged; once loaded, -7065 becomes -1403.
  EXPECT_EQ(qzerr_cvt_lookup(-7065), -7065);
  qzerr_sys_deinit();  // unloading what was never loaded is harmless
}

TEST_F(Qzerr, LookupsAndDescriptions) {
  ASSERT_EQ(qzerr_sys_init(0, 0), 0);
  ASSERT_EQ(qzerr_sys_is_inited(), 1);
  EXPECT_EQ(qzerr_get_unicode_flag(), 1);  // UTF-8 locale
  ASSERT_NE(qzerr_lookup(-503), nullptr);
  EXPECT_STREQ(qzerr_lookup(-503)->en, "Server is out of memory");
  // After loading, an unknown code gets the row of -2 instead of the null seen before loading.
  EXPECT_EQ(qzerr_lookup(12345)->code, -2);
  EXPECT_STREQ(qzerr_lookup(12345)->en, "Undefined exception");
  // These are the bounds TableLayout checks for every row. Both codes have rows of their own, so
  // the lookup must not fall back to -2, although the description of -14903 still reads as
  // undefined.
  EXPECT_EQ(qzerr_lookup(-14903)->code, -14903);  // reserved codes at both ends
  EXPECT_EQ(qzerr_lookup(703)->code, 703);

  EXPECT_EQ(desc(-503, 1), "Server is out of memory");
  EXPECT_EQ(desc(-503, 1).size(), 23u);
  EXPECT_EQ(desc(-503, 7), "Server is out of memory");  // other values mean English
  EXPECT_EQ(desc(-503, 0), kCnUtf8);
  EXPECT_EQ(desc(-503, 2), kTwUtf8);
  EXPECT_EQ(desc(99999, 1), "Undefined exception");
  EXPECT_EQ(desc(-14903, 1), "Undefined exception");  // a reserved code without its texts yet
  EXPECT_EQ(desc(-2191, 1, "/tmp/x"), "Invalid file path[/tmp/x]");
  const std::string big(1000, 'p');
  // The text is cut at 511 bytes: the 18 of "Invalid file path[" leave room for 493 of the 1000
  // letters, and the closing bracket is lost.
  EXPECT_EQ(desc(-2191, 1, big.c_str()), ("Invalid file path[" + big).substr(0, 511));

  char buf[QZERR_DESC_SIZE];
  u32 len = 0;
  EXPECT_EQ(qzerr_get_err_desc(-6108, &len, buf, 0), -6108);  // the process language: English
  EXPECT_STREQ(buf, "String truncated");
  EXPECT_EQ(len, 16u);
}

TEST_F(Qzerr, ChineseProcessLanguage) {
  setenv("LANG", "zh_CN.UTF-8", 1);
  qzerr_sys_init(0, 0);
  char buf[QZERR_DESC_SIZE];
  u32 len = 0;
  qzerr_get_err_desc(-503, &len, buf, 0);
  EXPECT_STREQ(buf, kCnUtf8);
}

TEST_F(Qzerr, ShownEncodingsAndUnloading) {
  // Found by scanning the first table, since qzerr_lookup gives null until a load; the tables
  // themselves can be read before it.
  qzerr_inf* row = nullptr;
  {
    qzerr_inf* a0;
    qzerr_inf* a1;
    u32 n0, n1;
    qzerr_get_code_array_info(&a0, &n0, &a1, &n1);
    for (u32 i = 0; i < n0; ++i) {
      if (a0[i].code == -503) row = &a0[i];
    }
  }
  ASSERT_NE(row, nullptr);
  // EXPECT_EQ on two char pointers compares addresses, not text. The kept addresses therefore show
  // whether the row points at its stored text again, while EXPECT_STREQ compares contents.
  const char* stored_cn = row->cn;
  const char* stored_tw = row->tw;
  EXPECT_EQ(convert(true, stored_cn, 10), kCnUtf8);  // stored as GB18030

  // Without the unicode flag: simplified as stored, traditional in BIG5.
  qzerr_sys_init(1, 0);
  EXPECT_EQ(qzerr_get_unicode_flag(), 0);
  EXPECT_EQ(row->cn, stored_cn);
  EXPECT_EQ(row->cn_stored, stored_cn);
  EXPECT_EQ(row->tw_stored, stored_tw);
  EXPECT_STREQ(row->tw_utf8, kTwUtf8);
  EXPECT_EQ(std::string(row->tw), convert(false, kTwUtf8, 3));
  EXPECT_EQ(qzerr_sys_init(1, 1), 0);  // already loaded: unchanged
  EXPECT_EQ(qzerr_get_unicode_flag(), 0);

  qzerr_sys_deinit();
  // Unloading must put both pointers back, so that the next load starts from the same row as the
  // first.
  EXPECT_EQ(row->cn, stored_cn);
  EXPECT_EQ(row->tw, stored_tw);
  EXPECT_EQ(qzerr_lookup(-503), nullptr);

  qzerr_sys_init(1, 1);  // loads again, now in UTF-8
  EXPECT_STREQ(row->cn, kCnUtf8);
  EXPECT_STREQ(row->tw, kTwUtf8);
  EXPECT_EQ(qzerr_lookup(-503), row);
}

TEST_F(Qzerr, TableLayout) {
  // The tables can be counted without a load: 1349 + 2695 = 4044 rows.
  EXPECT_EQ(qzerr_get_code_count(), 4044u);
  qzerr_inf* a0;
  qzerr_inf* a1;
  u32 n0, n1;
  qzerr_get_code_array_info(&a0, &n0, &a1, &n1);
  ASSERT_EQ(n0, 1349u);
  ASSERT_EQ(n1, 2695u);
  EXPECT_EQ(a0[0].code, 100);
  EXPECT_EQ(a0[n0 - 1].code, -3046);
  EXPECT_EQ(a1[0].code, -3101);
  EXPECT_EQ(a1[n1 - 1].code, -14103);
  std::map<i32, int> seen;
  for (qzerr_inf* a : {a0, a1}) {
    for (u32 i = 0, n = a == a0 ? n0 : n1; i < n; ++i) {
      const qzerr_inf& r = a[i];
      ++seen[r.code];
      ASSERT_GE(r.code, -14903);
      ASSERT_LE(r.code, 703);
      ASSERT_TRUE(r.n_args == 0 || r.n_args == 1 || r.n_args == 2 || r.n_args == 3 || r.n_args == 5) << r.code;
      EXPECT_EQ(r.reserved, 0);
      // Every placeholder of every text is a "%s", as many as the row says.
      for (const char* t : {r.cn, r.tw, r.en}) {
        int n = 0;
        // The check of p[1] has to come before the step of two. For a '%' at the very end p[1] is
        // the terminator, the ASSERT leaves the test, and strchr never starts past the string.
        for (const char* p = std::strchr(t, '%'); p; p = std::strchr(p + 2, '%')) {
          ASSERT_EQ(p[1], 's') << r.code << ": " << t;
          ++n;
        }
        EXPECT_EQ(n, r.n_args) << r.code;
      }
    }
  }
  for (const auto& [code, n] : seen) {
    EXPECT_EQ(n, (code == -14101 || code == -14102 || code == -14103) ? 2 : 1) << code;
  }
  // Of a code with two rows, the later one is found.
  qzerr_sys_init(0, 0);
  // With n1 = 2695 these are rows 2694 and 2692, so an index that kept the first row of a code
  // would fail here.
  EXPECT_EQ(qzerr_lookup(-14103), &a1[n1 - 1]);
  EXPECT_EQ(qzerr_lookup(-14101), &a1[n1 - 3]);
}

TEST_F(Qzerr, MapAndCodeLists) {
  qzerr_sys_init(0, 0);
  struct {
    i32 code, mapped;
  } map[] = {{-7065, -1403}, {-503, -6500}, {100, 100}, {-6801, -6502}, {-5311, -1930}, {-1, -1}, {-6612, -1}};
  // 100 and -1 come back unchanged while -6612 also gives -1, so a result of -1 does not tell
  // which code went in.
  for (auto m : map) EXPECT_EQ(qzerr_cvt_lookup(m.code), m.mapped) << m.code;
  EXPECT_EQ(qzerr_adjsut_retry_errcode(-3887), -3969);
  EXPECT_EQ(qzerr_adjsut_retry_errcode(-3969), -3969);
  EXPECT_EQ(qzerr_adjsut_retry_errcode(-503), -503);

  const std::set<i32> dft = {-7199, -7198, -7197, -7160, -7141, -7087, -7065, -7046, -6801, -6602, -6407, -6128,
                             -6103, -4806, -4582, -4581, -4580, -4579, -4577, -4576, -4535, -4533, -503};
  // Asks for every code from -8000 to 0, so an extra member of the list fails as surely as a
  // missing one.
  for (i32 c = -8000; c <= 0; ++c) EXPECT_EQ(qzerr_is_dft_ecpt(c), dft.count(c) ? 1 : 0) << c;

  char slot[QZERR_INT_SLOT];
  // The smallest i32 is written as a subtraction because the literal 2147483648 does not fit an
  // int.
  EXPECT_STREQ(qzerr_set_int(slot, -2147483647 - 1), "-2147483648");
  EXPECT_STREQ(qzerr_set_ulint(slot, 4294967295u), "4294967295");
  EXPECT_STREQ(qzerr_set_ulint64(slot, 18446744073709551615ull), "18446744073709551615");
  EXPECT_STREQ(qzerr_set_x(slot, 0xBEEF), "beef");
}

TEST_F(Qzerr, TextConversions) {
  const std::string gb = convert(false, kCnUtf8, 10);
  char out[256];
  u32 len = 0;
  EXPECT_EQ(local_to_ucvt(gb.c_str(), out, 10), 0);
  EXPECT_STREQ(out, kCnUtf8);
  EXPECT_EQ(local_to_ucvt(nullptr, out, 10), 0);
  EXPECT_STREQ(out, "");

  // The capacity rule: the result needs fewer bytes than the capacity.
  const u32 n = static_cast<u32>(std::strlen(kCnUtf8));
  // The seven characters take 21 bytes, so a capacity of 22 is enough and 21 is refused; the
  // length then reports the 22 that would be needed.
  EXPECT_EQ(other_to_ucvt(gb.c_str(), 10, out, n + 1, &len), 0);
  EXPECT_EQ(len, n);
  EXPECT_STREQ(out, kCnUtf8);
  EXPECT_EQ(other_to_ucvt(gb.c_str(), 10, out, n, &len), EC_STRING_TRUNCATED);
  EXPECT_EQ(len, n + 1);

  EXPECT_EQ(ucvt_to_other(kTwUtf8, 3, out, sizeof out, &len), 0);
  EXPECT_EQ(std::string(out, len), convert(false, kTwUtf8, 3));
  EXPECT_EQ(ucvt_to_other(kTwUtf8, 1, out, sizeof out, &len), 0);  // UTF-8 is copied
  EXPECT_STREQ(out, kTwUtf8);
  // Plain copying keeps the same rule: "abc" needs four bytes with its terminator.
  EXPECT_EQ(ucvt_to_other("abc", 1, out, 3, &len), EC_STRING_TRUNCATED);
  EXPECT_EQ(len, 4u);

  qzenv env{};
  env.sess_id = -1;
  EXPECT_EQ(ucvt_to_local(&env, kCnUtf8, out, 10), 0);
  EXPECT_EQ(std::string(out), gb);
  // A long text takes its work space from the context's memory.
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += kCnUtf8;
  // 200 copies of 21 bytes make 4200, so the output has 8401 bytes. Going through c_str() below
  // drops the unused zeros before the comparison.
  std::string long_out(long_text.size() * 2 + 1, '\0');
  EXPECT_EQ(ucvt_to_local(&env, long_text.c_str(), long_out.data(), 10), 0);
  EXPECT_EQ(std::string(long_out.c_str()), convert(false, long_text, 10));
  // A lead byte cut short by the end of the text is not read past.
  char cut[] = {'a', '\xE6', '\0', 'Z', 'Z', '\0'};
  // Either success or a negative code is accepted; what matters is that no 'Z' gets through.
  EXPECT_LE(ucvt_to_local(&env, cut, out, 1), 0);
  EXPECT_EQ(std::strchr(out, 'Z'), nullptr);

  g_ucvt = nullptr;  // without converters
  EXPECT_EQ(local_to_ucvt(gb.c_str(), out, 10), EC_QZCVT_DLL_LIBQZCVT_SO_IS_MISSING);
  EXPECT_EQ(other_to_ucvt(gb.c_str(), 10, out, sizeof out, &len), EC_QZCVT_DLL_LIBQZCVT_SO_IS_MISSING);
  EXPECT_EQ(ucvt_to_other(kCnUtf8, 10, out, sizeof out, &len), EC_QZCVT_DLL_LIBQZCVT_SO_IS_MISSING);
  EXPECT_EQ(ucvt_to_local(&env, kCnUtf8, out, 10), EC_QZCVT_DLL_LIBQZCVT_SO_IS_MISSING);
}
