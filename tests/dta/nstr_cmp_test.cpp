// String and binary order and concatenation.  The order is checked against
// a model written from the rules (byte order or ASCII folding on the
// stored parts, blank counts, the blank walk of unequal stored lengths as
// a comparison of the shorter value's blanks with the longer value's rest)
// over random texts and blank counts, with the blank switch on and off.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>

#include "op/nstr.h"
#include "os/qzenv.h"
#include "qz/dta_cmp.h"
#include "qz/errcodes.h"
#include "qz/mbs.h"
#include "qz/nstr.h"
#include "support/counting_mem.h"
#include "support/qzenv.h"

namespace {

// Shared by the tests that do not look at the environment afterwards. EdgeCases makes its own
// because it checks the state bits a comparison leaves behind.
qzenv g_env = qz_test::make_env();

// Restores all data-layer settings at the end of a test, as the comparisons read them from the
// global structure.
struct SettingsGuard {
  dta_var saved = global_dta_var;
  ~SettingsGuard() { global_dta_var = saved; }
};

// Builds a value from its stored bytes and a separate count of trailing blanks. A long text is
// lent and not copied, so s must then outlive the value.
nstr fast(const std::string& s, u32 blanks) {
  nstr v{};
  nstr_assign_fast_with_blank(&v, reinterpret_cast<const u8*>(s.data()), static_cast<u32>(s.size()), blanks);
  return v;
}

int sgn(int v) { return (v > 0) - (v < 0); }

// Gives -1, 0 or 1 for two texts with ab and bb trailing blanks. with_blank lets the counts decide
// between equal texts; count lets the shorter text's blanks take part when the stored lengths
// differ.
int model(const std::string& a, u32 ab, const std::string& b, u32 bb, bool fold, bool with_blank, bool count) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = static_cast<u8>(a[i]), y = static_cast<u8>(b[i]);
    if (fold) {
      x = std::tolower(x);
      y = std::tolower(y);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return with_blank ? (ab < bb ? -1 : ab > bb ? 1 : 0) : 0;
  const bool a_short = a.size() < b.size();
  const int first = a_short ? -1 : 1;
  // When blanks do not count, the shorter stored text comes first, however many blanks it has.
  if (!count) return first;
  const std::string& longer = a_short ? b : a;
  const std::string rest = longer.substr(n);
  // No more blanks are compared than the longer text has bytes left. For "ab" with one blank
  // against "ab" and a tab, 0x20 is above 0x09, so the shorter text is the greater.
  const size_t w = std::min<size_t>(a_short ? ab : bb, rest.size());
  const int c = sgn(std::memcmp(std::string(w, ' ').data(), rest.data(), w));  // shorter's blanks vs rest
  if (c == 0) return first;
  // c is seen from the shorter text, so its sign is turned when that is b.
  return a_short ? c : -c;
}

// Gives up to five characters. For folding it keeps to an ASCII pool, which the model's tolower
// can follow; otherwise any byte may occur. Each blank at the end is dropped with a chance of one
// half, so some texts still end in stored blanks.
std::string random_text(std::mt19937& rng, bool ascii) {
  static const char pool[] = "aAbB \t\x01~zZ";
  std::string s(rng() % 6, ' ');
  for (char& c : s) c = ascii ? pool[rng() % (sizeof pool - 1)] : static_cast<char>(rng() % 256);
  while (!s.empty() && s.back() == ' ' && rng() % 2 == 0) s.pop_back();
  return s;
}

}  // namespace

// Runs 20000 pairs for each setting of the blank switch, alternating byte order and folding. The
// fixed seed makes a failure repeatable, and the trace prints both operands.
TEST(NstrCmp, AgainstModel) {
  SettingsGuard guard;
  std::mt19937 rng(143);
  for (int count = 0; count < 2; ++count) {
    global_dta_var.blank_significant = count;
    // Kept at 0 because this mode alone would also make blanks count, as EdgeCases shows.
    global_dta_var.space_compare_mode = 0;
    for (int i = 0; i < 20000; ++i) {
      const bool fold = i % 2 == 1;
      const std::string a = random_text(rng, fold), b = random_text(rng, fold);
      const u32 ab = rng() % 4, bb = rng() % 4;
      const nstr x = fast(a, ab), y = fast(b, bb);
      const u32 flags = fold ? QZ_MBS_CMP_NCS : QZ_MBS_CMP_BINARY;
      SCOPED_TRACE(testing::PrintToString(a) + "+" + std::to_string(ab) + " vs " + testing::PrintToString(b) + "+" +
                   std::to_string(bb) + (fold ? " fold" : " bytes") + (count ? " blanks count" : ""));
      ASSERT_EQ(nstr_cmp_no_nullflag(&g_env, &x, &y, flags), model(a, ab, b, bb, fold, false, count));
      ASSERT_EQ(nstr_cmp_with_blank(&g_env, &x, &y, flags), model(a, ab, b, bb, fold, true, count));
      // The cell points into b and carries its blank count, so a value against a cell must order
      // like two values.
      bdta3_str_cell cell{static_cast<u32>(b.size()), bb, reinterpret_cast<u8*>(const_cast<char*>(b.data()))};
      ASSERT_EQ(dta_cmp_str_ex_with_blank(&g_env, &x, &cell, flags), model(a, ab, b, bb, fold, true, count));
    }
  }
}

TEST(NstrCmp, EdgeCases) {
  SettingsGuard guard;
  qzenv env = qz_test::make_env();
  const nstr a2 = fast("abc", 2), a5 = fast("abc", 5);
  // Equal texts with 2 and 5 blanks compare as equal, and the difference is only noted as a bit in
  // the environment's cmp_state.
  EXPECT_EQ(nstr_cmp(&env, &a2, &a5, 0), 0);
  EXPECT_EQ(env.cmp_state & DTA_CMP_STATE_BLANK_DIFF, DTA_CMP_STATE_BLANK_DIFF);
  EXPECT_EQ(env.flags & QZ_ENV_FLAG_BINARY_CMP, 0u);  // the flag word is left alone
  EXPECT_EQ(nstr_cmp_with_blank(&env, &a2, &a5, 0), -1);
  global_dta_var.blank_significant = 0;
  global_dta_var.space_compare_mode = 1;  // the mode alone makes blanks count
  const nstr ab1 = fast("ab", 1), abtab = fast("ab\t", 0), abc = fast("abc", 0), ab0 = fast("ab", 0);
  // The one blank, 0x20, is above the tab and below 'c', which gives 1 here and -1 on the next
  // line. With no blanks at all the shorter text is simply first.
  EXPECT_EQ(nstr_cmp_no_nullflag(&env, &ab1, &abtab, 0), 1);
  EXPECT_EQ(nstr_cmp_no_nullflag(&env, &ab1, &abc, 0), -1);
  EXPECT_EQ(nstr_cmp_no_nullflag(&env, &ab0, &abc, 0), -1);
  nstr nul = fast("", 0);
  // A null operand on either side gives 2, which is none of the three order results.
  nul.state = DOP_STATE_NULL2;
  EXPECT_EQ(nstr_cmp(&env, &nul, &abc, 0), 2);
  EXPECT_EQ(nbin_cmp(&env, &abc, &nul), 2);
}

// In mode 3 the bytes 41 00 equal 41, while in mode 0 the longer value is greater. The rule does
// not reach the empty value, which sorts before a single zero byte in both modes.
TEST(NbinCmp, TrailingZerosInMode3) {
  SettingsGuard guard;
  const nstr x4100 = fast(std::string("A\0", 2), 0), x41 = fast("A", 0), empty = fast("", 0),
             zero = fast(std::string(1, '\0'), 0), hi = fast("\xFF", 0);
  for (int mode : {0, 3}) {
    global_dta_var.compatible_mode = mode;
    EXPECT_EQ(nbin_cmp(&g_env, &x4100, &x41), mode == 3 ? 0 : 1) << mode;
    EXPECT_EQ(nbin_cmp(&g_env, &empty, &zero), -1) << mode;
    EXPECT_EQ(nbin_cmp(&g_env, &hi, &x41), 1) << mode;  // unsigned bytes
  }
  EXPECT_EQ(nbin_cmp_fe(&g_env, &x41, &x41), 2);  // no cipher 5100 without its plug-in
}

TEST(NstrAdd, NullRulesAndLimits) {
  SettingsGuard guard;
  TestMem mem;
  nstr r{};
  // The result has to start with its data pointer on its own buffer.
  r.data = r.buf;
  nstr a = fast("x ", 0), nul = fast("", 0);
  nul.state = DOP_STATE_NULL;
  // With a last argument of 0 a null operand acts as an empty text. The blank at the end of "x "
  // moves from the stored bytes to the blank count, which gives length 1 and one blank.
  ASSERT_EQ(nstr_add(&g_env, mem.m(), &r, &nul, &a, 0), 0);
  EXPECT_EQ(r.state, 1u);
  EXPECT_EQ(r.len, 1u);
  EXPECT_EQ(r.n_blank, 1u);
  // Set again so that the second call starts from a null operand whatever the first left there.
  nul.state = DOP_STATE_NULL;
  ASSERT_EQ(nstr_add(&g_env, mem.m(), &r, &nul, &a, 1), 0);
  EXPECT_EQ(r.state, 0u);
  // In mode 2 joining two empty texts yields state 0 and not an empty value.
  global_dta_var.compatible_mode = 2;
  nstr e1 = fast("", 0), e2 = fast("", 0);
  ASSERT_EQ(nstr_add(&g_env, mem.m(), &r, &e1, &e2, 0), 0);
  EXPECT_EQ(r.state, 0u);
  global_dta_var.compatible_mode = 0;
  const std::string big(20000, 'g');
  nstr b1 = fast(big, 0), b2 = fast(big, 0);
  // The sum of 40000 bytes is refused and the result is left with length 0.
  EXPECT_EQ(nstr_add(&g_env, mem.m(), &r, &b1, &b2, 0), EC_STRING_TRUNCATED);
  EXPECT_EQ(r.len, 0u);
  const std::string hs(3000, 'h');  // lent to h1: it must outlive it
  nstr h1 = fast(hs, 2), h2 = fast("k", 3);
  // The left side's two blanks become real bytes once text follows them: 3000 + 2 + 1 = 3003. The
  // three blanks of the right side stay a count.
  ASSERT_EQ(nstr_add(&g_env, mem.m(), &r, &h1, &h2, 0), 0);
  EXPECT_EQ(r.len, 3003u);
  EXPECT_EQ(r.n_blank, 3u);
  EXPECT_EQ(nstr_bytes(&r)[3000], ' ');
  EXPECT_EQ(mem.blocks(), 1u);  // the scratch block went back
  // The remaining block belongs to the result, so it is released before r is used again.
  nstr_clear(&g_env, mem.m(), &r);
  // The binary form does not write out the operand's blank count: 20000 + 1 bytes, with the three
  // blanks of h2 left out of the length.
  ASSERT_EQ(nbin_add(&g_env, mem.m(), &r, &b1, &h2, 0), 0);
  EXPECT_EQ(r.len, 20001u);
  nstr_clear(&g_env, mem.m(), &r);
  EXPECT_EQ(nbin_add(&g_env, mem.m(), &r, &b1, &b2, 0), EC_STRING_TRUNCATED);
}
