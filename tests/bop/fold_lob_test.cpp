// LOB and vector column folds through a recording stand-in host: the
// descriptor of each cell names a value of the host's table, whose
// contents the read hook returns a window of.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/fold.h"
#include "support/qzenv.h"

namespace {

// Runs the LOB and vector column folds against an in-memory host and compares the results with
// folds computed here. The fixture installs the host's hooks and fills its table, LobCol builds a
// column whose cells hold table keys, and run() calls one fold over it. Each hook call that
// matters is logged in Host::calls, so the tests also check which rows were opened and read, and
// in what order.
u32 fnv(const std::string& s) {
  // Starts from 0 instead of the usual FNV offset basis, so an empty string gives 0.
  u32 h = 0;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// Everything is static because the hooks are plain function pointers and carry no object of their
// own.
struct Host {
  static inline std::map<std::string, std::string> values;
  static inline std::vector<std::string> calls;
  // Counted from 0, so 2 fails the third read and -1 fails none.
  static inline int fail_read_at = -1;  // read number that fails
  static inline int reads = 0;

  static std::string key(const nstr* v) { return std::string(reinterpret_cast<const char*>(v->data), v->len); }
  static void* open(qzenv*, rt_memobj* mem, const u8* d, void*, i32* status) {
    EXPECT_NE(mem, nullptr);
    // No length is passed to this hook, so it takes two bytes, the size of the test keys.
    calls.push_back("open:" + std::string(reinterpret_cast<const char*>(d), 2));
    *status = 0;
    return &values;
  }
  static i32 read(const char* tag, const nstr* v, u8* buf, i32 cap, i32 off, i32 len, u32* got, void* h) {
    EXPECT_EQ(h, &values);
    EXPECT_EQ(cap, 32767);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(len, 32767);
    calls.push_back(std::string(tag) + key(v));
    // The call is logged before this point, so a failed read still shows in calls.
    if (reads++ == fail_read_at) return -2501;
    // Indexing adds an empty value for an unknown key, so such a row reads as empty contents and
    // not as an error.
    const std::string& s = values[key(v)];
    const size_t n = std::min<size_t>(s.size(), static_cast<size_t>(len));
    std::memcpy(buf, s.data(), n);
    *got = static_cast<u32>(n);
    return 0;
  }
  static i32 blob_read(qzenv*, const nstr* v, u8* b, i32 c, i32 o, i32 l, u32* g, void* h) {
    return read("blob:", v, b, c, o, l, g, h);
  }
  static i32 clob_read(qzenv*, const nstr* v, u8* b, i32 c, i32 o, i32 l, u32* g, void* h) {
    return read("clob:", v, b, c, o, l, g, h);
  }
  // Vectors: the contents carry the two header words; "C" in the second
  // word's place asks for a conversion, which strips a leading 'x'.
  static inline std::string conv;
  static i32 vread(qzenv*, rt_memobj*, const nstr* v, u8** data, u16* kind, u8* buf, i32) {
    calls.push_back("vread:" + key(v));
    const std::string& s = values[key(v)];
    // The terminating zero is copied too, because vlen finds the end of the body with strlen. It
    // starts after the four header bytes, which may hold zeros themselves.
    std::memcpy(buf, s.c_str(), s.size() + 1);
    *data = buf;
    *kind = 1;
    return 0;
  }
  static i32 vconv(qzenv*, rt_memobj*, u8* data, u16, u16 form, u8** out, i32 flag) {
    EXPECT_EQ(form, 0x102);
    EXPECT_EQ(flag, 1);
    calls.push_back("vconv");
    *out = data + 1;
    return 0;
  }
  static i32 vlen(qzenv*, const u8* data, u16, u32* len) {
    *len = 4 + static_cast<u32>(std::strlen(reinterpret_cast<const char*>(data + 4)));  // header included
    return 0;
  }
  // Resets the log and the counters but not the values, which SetUp refills for each test.
  static void install() {
    calls.clear();
    reads = 0;
    fail_read_at = -1;
    global_dta_hook.slot[BFD_HOOK_LOB_OPEN] = reinterpret_cast<dta_hook_fn>(open);
    global_dta_hook.slot[BFD_HOOK_BLOB_READ] = reinterpret_cast<dta_hook_fn>(blob_read);
    global_dta_hook.slot[BFD_HOOK_CLOB_READ] = reinterpret_cast<dta_hook_fn>(clob_read);
    global_dta_hook.slot[BFD_HOOK_VECTOR_READ] = reinterpret_cast<dta_hook_fn>(vread);
    global_dta_hook.slot[BFD_HOOK_VECTOR_CONVERT] = reinterpret_cast<dta_hook_fn>(vconv);
    global_dta_hook.slot[BFD_HOOK_VECTOR_LEN] = reinterpret_cast<dta_hook_fn>(vlen);
  }
};

// The saved copy is taken before the constructor body installs the hooks. The destructor restores
// the whole table, so a test may empty a slot without affecting the next one.
struct HookGuard {
  dta_hook saved = global_dta_hook;
  HookGuard() { Host::install(); }
  ~HookGuard() { global_dta_hook = saved; }
};

// Cells point into keys, and data and col point into this same object, so a copy would still refer
// to the original's storage.
struct LobCol {
  bdta3_coldata data{};
  bdta3_col col{};
  std::vector<u8> flags;
  std::vector<bdta3_str_cell> cells;
  std::vector<std::string> keys;
  explicit LobCol(const std::vector<std::string>& k) : flags(k.size(), 1), cells(k.size()), keys(k) {
    for (size_t i = 0; i < k.size(); ++i) {
      cells[i] = {static_cast<u32>(keys[i].size()), 0, reinterpret_cast<u8*>(keys[i].data())};
    }
    data.cls = &g_coldata_funs[2];
    data.null_flags = flags.data();
    data.values = cells.data();
    col.data = &data;
    col.all_present = 1;
  }
};

class FoldLob : public ::testing::Test {
 protected:
  HookGuard g;
  qzenv env = qz_test::make_env();
  qzerr_stk stk{};
  void SetUp() override {
    ASSERT_EQ(qzerr_sys_init(0, 0), 0);
    qzerr_stk_init_ex(&env, &stk, 1);
    // L0, L1 and L2 differ only in trailing blanks and case. L5 and L6 share their first 32767
    // bytes and differ only after them.
    Host::values = {{"L0", "abc   "}, {"L1", "abc"}, {"L2", "ABC"}, {"L3", "x"}, {"L4", ""},
                    {"L5", std::string(32767, 'q') + "tail-a"}, {"L6", std::string(32767, 'q') + "tail-bb"}};
  }
  std::vector<u32> run(bfd_fold_fn f, LobCol& c, i32* rc = nullptr) {
    // The fill pattern exposes a row the fold never wrote; a zero fill would look like a valid
    // NULL or empty result.
    std::vector<u32> out(c.cells.size(), 0xABABABABu);
    const i32 r = f(&env, &c.col, static_cast<u32>(out.size()), out.data());
    if (rc != nullptr) *rc = r;
    return out;
  }
};

TEST_F(FoldLob, ContentsTrimmedCaseAndWindow) {
  LobCol c({"L0", "L1", "L2", "L3", "L4", "L5", "L6"});
  i32 rc = -1;
  auto o = run(bfd_clob_cs, c, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(o[0], o[1]);
  EXPECT_EQ(o[1], hc_get_varlen_fold_cs_low(reinterpret_cast<const u8*>("abc"), 3));
  EXPECT_EQ(o[3], static_cast<u32>('x'));
  EXPECT_EQ(o[4], 0u);
  EXPECT_EQ(o[5], o[6]);  // beyond byte 32767 nothing counts
  // One open a call, with the first present row's descriptor; CLOB reads.
  ASSERT_EQ(Host::calls.size(), 8u);
  EXPECT_EQ(Host::calls[0], "open:L0");
  EXPECT_EQ(Host::calls[1], "clob:L0");
  o = run(bfd_blob_ncs, c);
  EXPECT_EQ(o[1], o[2]);
  EXPECT_EQ(o[3], static_cast<u32>('X'));
  // The log still holds the first run's eight calls, so entry 8 is this run's open and entry 9 its
  // first read.
  EXPECT_EQ(Host::calls[9], "blob:L0");
  o = run(bfd_clob_cs_fnv1a, c);
  EXPECT_EQ(o[0], fnv("abc"));
  // A single byte folds to itself, 120 here, and not to fnv("x"), which would be 2013314280.
  EXPECT_EQ(o[3], static_cast<u32>('x'));
  EXPECT_EQ(o[4], 0u);
  o = run(bfd_clob_ncs_fnv1a, c);
  // The case-insensitive fold works on upper-case bytes, so "abc" must hash as "ABC".
  EXPECT_EQ(o[1], fnv("ABC"));
  EXPECT_EQ(o[2], o[1]);
  EXPECT_EQ(stk.n, 0);
}

TEST_F(FoldLob, NullRowsAndEmptySlots) {
  LobCol c({"L9", "L8", "L1"});
  c.col.all_present = 0;
  c.flags[0] = 0;
  // Only a flag of 1 means present; 5 must count as NULL just as 0 does. The open therefore uses
  // L1, the third row's descriptor.
  c.flags[1] = 5;
  auto o = run(bfd_blob_cs, c);
  EXPECT_EQ(o, (std::vector<u32>{0, 0, hc_get_varlen_fold_cs_low(reinterpret_cast<const u8*>("abc"), 3)}));
  EXPECT_EQ(Host::calls, (std::vector<std::string>{"open:L1", "blob:L1"}));
  // All NULL: no hook, even with the slots empty.
  c.flags[2] = 0;
  global_dta_hook.slot[BFD_HOOK_LOB_OPEN] = nullptr;
  i32 rc = -1;
  o = run(bfd_clob_ncs_fnv1a, c, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(o, std::vector<u32>(3, 0u));
  // A present row with an empty slot: -543, pushed, never a null call.
  c.flags[2] = 1;
  run(bfd_clob_cs, c, &rc);
  EXPECT_EQ(rc, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  ASSERT_EQ(stk.n, 1);
  EXPECT_STREQ(stk.entries[0].func, "bfd_lob_cs");
}

TEST_F(FoldLob, FailedReadEndsTheCall) {
  LobCol c({"L0", "L1", "L2", "L3"});
  Host::fail_read_at = 2;
  i32 rc = 0;
  run(bfd_blob_ncs_fnv1a, c, &rc);
  EXPECT_EQ(rc, -2501);
  EXPECT_EQ(Host::calls.size(), 4u);  // open and three reads; the fourth row never read
  // The host hook only returns a code, so the single entry on the stack comes from the fold
  // itself.
  ASSERT_EQ(stk.n, 1);
  EXPECT_STREQ(stk.entries[0].func, "bfd_lob_ncs_fnv1a");
  EXPECT_EQ(stk.entries[0].code, -2501);
}

TEST_F(FoldLob, SameRowShortcut) {
  LobCol c({"L0", "L1"});
  // All three output rows select cell 1. The case-sensitive fold reads it once and repeats the
  // result, giving one open and one read, while the case-insensitive one makes three reads after
  // its open.
  u16 sel[3] = {1, 1, 1};
  c.col.selector = sel;
  std::vector<u32> out(3);
  ASSERT_EQ(bfd_blob_cs(&env, &c.col, 3, out.data()), 0);
  EXPECT_EQ(out, std::vector<u32>(3, hc_get_varlen_fold_cs_low(reinterpret_cast<const u8*>("abc"), 3)));
  EXPECT_EQ(Host::calls.size(), 2u);
  Host::calls.clear();
  ASSERT_EQ(bfd_blob_ncs(&env, &c.col, 3, out.data()), 0);
  EXPECT_EQ(Host::calls.size(), 4u);  // the case-insensitive members read every row
}

TEST_F(FoldLob, Vectors) {
  // Header words: kind 1 x 256 + 4 = 0x0104 needs no conversion.
  Host::values["V0"] = std::string("\x01\x00\x04\x01", 4) + "abc  ";
  // The explicit lengths are needed because the header contains a zero byte, at which a plain C
  // string would end.
  Host::values["V1"] = std::string("x\x01\x00\x04\x01", 5) + "z";  // converted: a leading byte dropped
  Host::values["V1"][3] = 2;  // second word 0x0102: asks for the conversion
  LobCol c({"V0", "V1", "V2"});
  c.flags[2] = 0;  // all-present is set, yet the null byte is read
  std::vector<u32> out(3);
  ASSERT_EQ(bfd_vector_fnv1a(&env, &c.col, 3, out.data()), 0);
  const std::string v0 = std::string("\x01\x00\x04\x01", 4) + "abc";  // trailing blanks trimmed
  EXPECT_EQ(out[0], fnv(v0));
  // A NULL row gives a special value in the FNV form but 0 in the plain form below.
  EXPECT_EQ(out[2], BFD_FNV1A_NULL_FOLD);
  // The fold is expected to clear the flag itself after meeting the NULL row.
  EXPECT_EQ(c.col.all_present, 0u);
  EXPECT_EQ(Host::calls.front(), "open:V0");
  ASSERT_EQ(bfd_vector(&env, &c.col, 3, out.data()), 0);
  // Seven bytes are hashed: the four header bytes and the trimmed "abc".
  EXPECT_EQ(out[0], hc_get_varlen_fold_cs_low(reinterpret_cast<const u8*>(v0.data()), 7));
  EXPECT_EQ(out[2], 0u);
  EXPECT_NE(std::find(Host::calls.begin(), Host::calls.end(), "vconv"), Host::calls.end());
}

}  // namespace
