// Single-value fold getters against the batch members and the value folds,
// with the differences the single-value path keeps, and their selectors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qz/errcodes.h"
#include "qz/fold.h"
#include "support/qzenv.h"

namespace {

// Starts from basis 0 and applies neither trimming nor the short-length rules, so it matches the
// getters just where those rules do not apply.
u32 fnv(const u8* p, size_t n) {
  u32 h = 0;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// Builds a value held in its own 52-byte buffer. Longer texts need data set by hand, as the
// 100-byte case in Strings does.
nstr sv(const std::string& s) {
  nstr v{};
  v.state = DOP_STATE_VALUE;
  v.len = static_cast<u32>(s.size());
  std::memcpy(v.buf, s.data(), s.size() < 52 ? s.size() : 52);
  v.data = v.buf;
  return v;
}

TEST(HcFold, FixedWidthAndStates) {
  qzenv env = qz_test::make_env();
  // Starts nonzero to show that a getter resets the error code to 0, even when there is no value
  // to fold.
  i32 err = 7;
  // None of these states carries a value: the 42 must not reach the result.
  for (u32 st : {0u, 8u, 5u, 6u}) {
    dop_int v{st, 42};
    EXPECT_EQ(hc_get_int_fold(&env, &v, &err), 0u);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(hc_get_int_fnv1_fold(&env, &v, &err), BFD_FNV1A_NULL_FOLD);
  }
  dop_int v{1, 0x20200041};
  EXPECT_EQ(hc_get_int_fold(&env, &v, &err), 0x20200041u);
  // The stored bytes 41 00 20 20 lose their two blanks and fold as the pair 0x0041, as in the
  // batch member.
  EXPECT_EQ(hc_get_int_fnv1_fold(&env, &v, &err), 0x41u);
  EXPECT_EQ(hc_get_int_fnv1_fold_low(1), 0x502C3F11u);
  // The two numbers differ only above bit 31, which the plain fold drops, so both fold to 5.
  dop_int64 a{1, 0, (1ll << 32) + 5}, b{1, 0, 5};
  EXPECT_EQ(hc_get_int64_fold(&env, &a, &err), hc_get_int64_fold(&env, &b, &err));
  EXPECT_EQ(hc_get_int64_fnv1_fold(&env, &b, &err), hc_get_int64_fnv1_fold_low(5));
  dop_double pz{1, 0, 0.0}, nz{1, 0, -0.0};
  EXPECT_EQ(hc_get_double_fold(&env, &nz, &err), 0u);
  EXPECT_EQ(hc_get_double_fnv1_fold(&env, &nz, &err), hc_get_double_fnv1_fold(&env, &pz, &err));
  dop_datetime t{};
  t.state = DOP_STATE_MAX;  // TIME in a marker state folds as a value
  t.value[4] = 13;
  t.value[5] = 45;
  EXPECT_EQ(hc_get_time_fold(&env, &t, &err), 13u | (45u << 8));
  // The datetime getter treats the same marker state as no value, unlike the time getter above.
  EXPECT_EQ(hc_get_datetime_fold(&env, &t, &err), 0u);
  t.state = DOP_STATE_VALUE;
  EXPECT_EQ(hc_get_datetime_fnv1_fold(&env, &t, &err), hc_get_varlen_cs_fold_fnv1a_low(t.value, 10));
  dop_ivym ym{1, {}};
  const i32 y = 3, m = 7;
  const u32 tw = 0x101;
  std::memcpy(ym.value, &y, 4);
  std::memcpy(ym.value + 4, &m, 4);
  std::memcpy(ym.value + 8, &tw, 4);
  EXPECT_EQ(hc_get_ivym_fold(&env, &ym, &err), 7u | (3u << 4));
  // The single-value getter hashes month, third word, year, while the batch member hashes the cell
  // in its stored order. FNV-1a folds of the same interval from the two paths are therefore not
  // interchangeable.
  u8 order[12];
  std::memcpy(order, &m, 4);
  std::memcpy(order + 4, &tw, 4);
  std::memcpy(order + 8, &y, 4);
  EXPECT_EQ(hc_get_ivym_fnv1_fold(&env, &ym, &err), fnv(order, 12));
  dop_rowid rd{1, 0, {}};
  const qzrd q{1, 2, 0x20};  // a row number whose low byte is a blank
  std::memcpy(rd.value, &q, sizeof q);
  // Big-endian image of 2 + 4 + 6 bytes. Its last byte is 0x20, so a fold that trimmed blanks
  // would hash eleven bytes and miss the expected value.
  const u8 img[12] = {0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0x20};
  EXPECT_EQ(hc_get_rowid_fnv1_fold(&env, &rd, &err), fnv(img, 12));  // nothing trimmed
  EXPECT_EQ(hc_get_rowid_fold(&env, &rd, &err), 0x20u);
}

TEST(HcFold, Strings) {
  qzenv env = qz_test::make_env();
  i32 err = 0;
  // The same short cases as in the batch member: empty gives 0, one blank 32, and two blanks,
  // trimmed to nothing, 1.
  for (auto [s, want] : {std::pair<std::string, u32>{"", 0}, {" ", 32}, {"  ", 1}, {"ab  ", 0x6261}}) {
    nstr v = sv(s);
    EXPECT_EQ(hc_get_varlen_cs_fold(&env, &v, &err), want) << s;
  }
  // Trailing zeros vanish in the binary getter but count in the ordinary one.
  nstr x = sv(std::string("AB\0\0", 4)), y = sv("AB");
  EXPECT_EQ(hc_get_binary_fold_in_sqlserver_mode(&env, &x, &err), hc_get_binary_fold_in_sqlserver_mode(&env, &y, &err));
  EXPECT_NE(hc_get_varlen_cs_fold(&env, &x, &err), hc_get_varlen_cs_fold(&env, &y, &err));
  nstr l = sv("abc "), u = sv("ABC");
  EXPECT_EQ(hc_get_varlen_ncs_fold(&env, &l, &err), hc_get_varlen_ncs_fold(&env, &u, &err));
  EXPECT_EQ(hc_get_varlen_ncs_fold_fnv1a(&env, &l, &err), hc_get_varlen_ncs_fold_fnv1a(&env, &u, &err));
  // A zeroed value folds to 0 in this string getter, although it belongs to the FNV-1a family,
  // where the integer getter returns BFD_FNV1A_NULL_FOLD.
  nstr n{};
  EXPECT_EQ(hc_get_varlen_cs_fold_fnv1a(&env, &n, &err), 0u);
  // A long value behind its data pointer.
  std::string big(100, 'z');
  nstr bg{};
  bg.state = 1;
  bg.len = 100;
  bg.data = reinterpret_cast<u8*>(big.data());
  EXPECT_EQ(hc_get_varlen_cs_fold(&env, &bg, &err), hc_get_varlen_fold_cs_low(bg.data, 100));
}

struct LobHost {
  // Static, because the hooks are plain function pointers without an object. The contents and
  // counters therefore persist between calls, and a test must reset them itself.
  static inline std::string contents;
  static inline int calls = 0;
  static inline i32 asked = 0;
  static void* open(qzenv*, rt_memobj*, const u8*, void*, i32* st) {
    ++calls;
    *st = 0;
    return nullptr;
  }
  static i32 read(qzenv*, const nstr*, u8* buf, i32 cap, i32, i32 len, u32* got, void*) {
    ++calls;
    // Kept so a test can see which length the getter derived from the descriptor.
    asked = len;
    EXPECT_EQ(cap, len);
    // May deliver less than was asked for and reports the real count, which is what the getter
    // must fold.
    const size_t n = std::min<size_t>(contents.size(), static_cast<size_t>(len));
    std::memcpy(buf, contents.data(), n);
    *got = static_cast<u32>(n);
    return 0;
  }
};

// Builds a 47-byte descriptor with the kind in byte 0 and the LOB length as a 32-bit number from
// byte 9. The tests use kind 2 for out-of-row values and kind 1 for in-row ones.
nstr lob(u8 kind, i32 len) {
  nstr v{};
  v.state = 1;
  v.len = 47;
  v.buf[0] = kind;
  std::memcpy(v.buf + 9, &len, 4);
  v.data = v.buf;
  return v;
}

TEST(HcFold, LobGettersAndDescriptors) {
  dta_hook saved = global_dta_hook;
  qzenv env = qz_test::make_env();
  i32 err = 0;
  LobHost::calls = 0;
  nstr zero = lob(2, 0);
  EXPECT_EQ(hc_get_clob_cs_fold(&env, &zero, &err), 0u);  // length 0: no hook, empty slots or not
  EXPECT_EQ(LobHost::calls, 0);
  nstr some = lob(2, 5);
  EXPECT_EQ(hc_get_clob_cs_fold(&env, &some, &err), 0u);
  // With the hook slots empty a LOB of nonzero length cannot be read: the fold is 0 and the error
  // code tells it apart from a real 0.
  EXPECT_EQ(err, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  // The slots hold one generic function type, so the casts hide any mismatch from the compiler;
  // the signatures in LobHost must match what the getters call.
  global_dta_hook.slot[BFD_HOOK_LOB_OPEN] = reinterpret_cast<dta_hook_fn>(LobHost::open);
  global_dta_hook.slot[BFD_HOOK_CLOB_READ] = reinterpret_cast<dta_hook_fn>(LobHost::read);
  global_dta_hook.slot[BFD_HOOK_BLOB_READ] = reinterpret_cast<dta_hook_fn>(LobHost::read);
  LobHost::contents = "abc  ";
  // LOB contents are not trimmed: the two trailing blanks are part of the five bytes folded.
  EXPECT_EQ(hc_get_clob_cs_fold(&env, &some, &err), hc_get_varlen_fold_cs_low(reinterpret_cast<const u8*>("abc  "), 5));
  EXPECT_EQ(err, 0);
  EXPECT_EQ(LobHost::asked, 5);
  EXPECT_EQ(hc_get_blob_cs_fold_fnv1a(&env, &some, &err), fnv(reinterpret_cast<const u8*>("abc  "), 5));
  nstr unknown = lob(2, -1), neg = lob(2, -77);
  hc_get_blob_ncs_fold(&env, &unknown, &err);
  // A length of -1 means unknown, and the getter then asks for 32767 bytes.
  EXPECT_EQ(LobHost::asked, 32767);
  hc_get_blob_ncs_fold(&env, &neg, &err);  // below -1: unknown, never a bad allocation
  EXPECT_EQ(LobHost::asked, 32767);
  LobHost::contents = "";
  EXPECT_EQ(hc_get_blob_cs_fold(&env, &some, &err), 1u);  // 0 bytes read: the engine's empty fold
  // Descriptor folding: an out-of-row value by its descriptor bytes.
  LobHost::calls = 0;
  EXPECT_EQ(hc_get_ninv_clob_cs_fold_fnv1a(&env, &some, &err), fnv(some.buf, 47));
  EXPECT_EQ(LobHost::calls, 0);
  nstr inrow = lob(1, 3);
  LobHost::contents = "xyz";
  EXPECT_EQ(hc_get_ninv_clob_cs_fold_fnv1a(&env, &inrow, &err), fnv(reinterpret_cast<const u8*>("xyz"), 3));
  // An in-row value is read through the hooks even by this getter: one open and one read.
  EXPECT_EQ(LobHost::calls, 2);
  global_dta_hook = saved;
}

TEST(HcFold, Selectors) {
  dta_var saved = global_dta_var;
  qzenv env = qz_test::make_env();
  global_dta_var.fnv1a_hash = 0;
  global_dta_var.case_sensitive = 1;
  global_dta_var.compatible_mode = 0;
  EXPECT_EQ(hc_get_fold_fun(&env, 2), hc_get_varlen_cs_fold);
  EXPECT_EQ(hc_get_fold_fun(&env, 14), hc_get_datetime_fold);
  // The type code sits in the low 16 bits: 0x10007 selects like 7.
  EXPECT_EQ(hc_get_fold_fun(&env, 0x10007), hc_get_int_fold);
  EXPECT_EQ(hc_get_fold_fun(&env, 12), hc_get_blob_cs_fold);
  // The descriptor selector differs for LOB types; an integer gets the same getter as from the
  // ordinary selector.
  EXPECT_EQ(hc_get_ninv_fold_fun(&env, 19), hc_get_ninv_clob_cs_fold);
  EXPECT_EQ(hc_get_ninv_fold_fun(&env, 7), hc_get_int_fold);
  // This selector returns FNV-1a getters although the switch is 0 here.
  EXPECT_EQ(hc_get_fold_fnv1_fun(&env, 7), hc_get_int_fnv1_fold);
  EXPECT_EQ(hc_get_fold_fnv1_fun(&env, 18), hc_get_varlen_cs_fold_fnv1a);
  global_dta_var.case_sensitive = 0;
  global_dta_var.fnv1a_hash = 1;
  EXPECT_EQ(hc_get_fold_fun(&env, 0), hc_get_varlen_ncs_fold_fnv1a);
  // Type 17 keeps the case-sensitive getter with the setting at 0, while type 0 above follows it.
  EXPECT_EQ(hc_get_fold_fun(&env, 17), hc_get_varlen_cs_fold_fnv1a);
  EXPECT_EQ(hc_get_ninv_fold_fun(&env, 12), hc_get_ninv_blob_ncs_fold_fnv1a);
  global_dta_var.compatible_mode = 3;
  // The compatibility mode takes precedence over the FNV-1a family for this type.
  EXPECT_EQ(hc_get_fold_fnv1_fun(&env, 17), hc_get_binary_fold_in_sqlserver_mode);
  // Unsupported codes give nullptr in the three selectors, so a caller has to test the result
  // before using it.
  for (u32 t : {4u, 30u, 54u, 117u}) {
    EXPECT_EQ(hc_get_fold_fun(&env, t), nullptr);
    EXPECT_EQ(hc_get_ninv_fold_fun(&env, t), nullptr);
    EXPECT_EQ(hc_get_fold_fnv1_fun(&env, t), nullptr);
  }
  global_dta_var = saved;
}

}  // namespace
