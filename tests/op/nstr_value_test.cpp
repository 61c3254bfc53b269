// String values: inline and buffered storage, the blank split, the copy
// routines as one table, reading back, cutting and padding, and in-row LOB
// locators with their record form and end-point sequence.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cfg_dll/ini_catalogue_gen.h"
#include "op/nstr.h"
#include "qz/dop.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/nstr.h"
#include "support/counting_mem.h"
#include "support/qzenv.h"

namespace {

// One environment serves all the tests of this file, but each test that needs memory makes its own
// TestMem, so block counts start from zero.
qzenv g_env = qz_test::make_env();

const u8* B(const char* s) { return reinterpret_cast<const u8*>(s); }

// Reads a value as its bytes followed by its counted blanks, so len 2 with n_blank 3 gives five
// characters. The result is cut to what the copy reports as written, so a short copy shows up as a
// shorter string.
std::string text(const nstr& s) {
  std::string out(nstr_text_len(&s), '?');
  out.resize(nstr_copy_out(&s, reinterpret_cast<u8*>(out.data()), static_cast<u32>(out.size())));
  return out;
}

// Gives a zeroed string whose data is aimed at its own inline buffer, the shape the assign
// routines are started from here.
nstr fresh() {
  nstr s{};
  s.data = s.buf;
  return s;
}

// Copies the whole of global_dta_var when made and puts it back when the scope ends, also when a
// failed ASSERT leaves the test early. Declare it before the first change to the globals.
struct ModeGuard {
  dta_var saved = global_dta_var;
  ~ModeGuard() { global_dta_var = saved; }
};

}  // namespace

TEST(NstrValue, InlineLimitAndBlankSplit) {
  TestMem mem;
  nstr s = fresh();
  const std::string s48(48, 'x'), s49(49, 'y');
  // 48 bytes is the most that stays inline; the 49-byte string that follows needs one block.
  ASSERT_EQ(nstr_assign_const_ex_fl(&g_env, mem.m(), &s, B(s48.data()), 48, __FILE__, __LINE__), 0);
  EXPECT_EQ(s.data, s.buf);
  EXPECT_EQ(mem.blocks(), 0u);
  ASSERT_EQ(nstr_assign_const_ex_fl(&g_env, mem.m(), &s, B(s49.data()), 49, __FILE__, __LINE__), 0);
  EXPECT_NE(s.data, s.buf);
  EXPECT_EQ(mem.blocks(), 1u);
  EXPECT_EQ(text(s), s49);
  struct Case {
    const char* in;
    // len stops before the run of spaces at the end and n_blank counts that run. A tab is not a
    // blank, and a leading space is ordinary text, so " a " splits into 2 and 1.
    u32 len, blanks;
  } cases[] = {{"ab   ", 2, 3}, {"    ", 0, 4}, {"a\t", 2, 0}, {" a ", 2, 1}, {"", 0, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(nstr_assign_const_ex_fl(&g_env, mem.m(), &s, B(c.in), static_cast<u32>(strlen(c.in)), __FILE__, __LINE__), 0);
    EXPECT_EQ(s.len, c.len) << c.in;
    EXPECT_EQ(s.n_blank, c.blanks) << c.in;
    EXPECT_EQ(text(s), c.in);
  }
  EXPECT_EQ(mem.blocks(), 0u);  // the buffer went back when the value was replaced
  // A null source gives an empty value, not a NULL: the state says value and the length is 0.
  ASSERT_EQ(nstr_assign_const_fl(&g_env, mem.m(), &s, nullptr, __FILE__, __LINE__), 0);
  EXPECT_EQ(s.state, DOP_STATE_VALUE);
  EXPECT_EQ(s.len, 0u);
  // In binary data a space is content, so all three bytes count in len and no blanks are split
  // off.
  ASSERT_EQ(binary_assign_const_ex_fl(&g_env, mem.m(), &s, B("a  "), 3, __FILE__, __LINE__), 0);
  EXPECT_EQ(s.len, 3u);
  EXPECT_EQ(s.n_blank, 0u);
  // Here the two extra blanks are written out as bytes behind the three given, so len becomes 5.
  ASSERT_EQ(nstr_assign_const_with_blank_no_clear_fl(&g_env, mem.m(), &s, B("ab "), 3, 2, __FILE__, __LINE__), 0);
  EXPECT_EQ(s.len, 5u);
  EXPECT_EQ(text(s), "ab   ");
  ASSERT_EQ(nstr_assign_const_ex_no_blank_fl(&g_env, mem.m(), &s, B("a  "), 3, 0xFFFF, __FILE__, __LINE__), 0);
  EXPECT_EQ(s.n_blank, 1u);  // 0xFFFF + 2 kept to 16 bits
  nstr_clear(&g_env, mem.m(), &s);
}

TEST(NstrValue, FastFormsBorrowWithoutAllocating) {
  nstr s = fresh();
  const std::string long_text = std::string(60, 'q') + "  ";
  // The value points into long_text instead of copying it, so the text must outlive the value and
  // no memory object is passed. The blanks are still split off: 62 bytes become 60 and 2.
  nstr_assign_fast_fill_blank(&s, B(long_text.data()), static_cast<u32>(long_text.size()));
  EXPECT_EQ(s.data, B(long_text.data()));
  EXPECT_EQ(s.len, 60u);
  EXPECT_EQ(s.n_blank, 2u);
  // A short text is copied into the inline buffer. The previous value can simply be overwritten,
  // since it owned nothing.
  nstr_assign_fast_with_blank(&s, B("abc"), 3, 4);
  EXPECT_EQ(s.data, s.buf);
  EXPECT_EQ(text(s), "abc    ");
}

// Every copy routine against every source state, short and long sources.
TEST(NstrValue, CopyTable) {
  // COUNT means the copy keeps the source's blanks as a number in n_blank; WRITTEN means it stores
  // them as bytes, so len grows and n_blank is 0.
  enum Blank { COUNT, WRITTEN };
  using copy_fn = i32 (*)(qzenv*, rt_memobj*, nstr*, const nstr*);
  // The lambdas bring the routines to one signature. The by_self forms take no memory object and
  // must allocate from the one held in the destination, which by_self records.
  struct Routine {
    const char* name;
    copy_fn fn;
    Blank blank;
    bool by_self;
    u32 state_only_mask;  // bit per source state copied as the state alone
  };
  // Bit n stands for source state n. ALL covers states 0, 3, 5, 6 and 8, leaving state 1 as the
  // one whose bytes are copied; BLANK_FORM leaves out 3 and 8 too, so those copies carry the bytes
  // along with the state.
  const u32 ALL = 1u << 0 | 1u << 3 | 1u << 5 | 1u << 6 | 1u << 8, BLANK_FORM = 1u << 0 | 1u << 5 | 1u << 6;
  const Routine routines[] = {
      {"assign", [](qzenv* e, rt_memobj* m, nstr* d, const nstr* s) { return nstr_assign_fl(e, m, d, s, "t", 1); },
       COUNT, false, ALL},
      {"no_clear",
       [](qzenv* e, rt_memobj* m, nstr* d, const nstr* s) { return nstr_assign_no_clear_fl(e, m, d, s, "t", 1); },
       COUNT, false, ALL},
      {"by_self", [](qzenv* e, rt_memobj*, nstr* d, const nstr* s) { return nstr_assign_by_self_fl(e, d, s, "t", 1); },
       COUNT, true, ALL},
      {"with_blank",
       [](qzenv* e, rt_memobj* m, nstr* d, const nstr* s) { return nstr_assign_with_blank_fl(e, m, d, s, "t", 1); },
       WRITTEN, false, BLANK_FORM},
      {"with_blank_no_clear",
       [](qzenv* e, rt_memobj* m, nstr* d, const nstr* s) {
         return nstr_assign_with_blank_no_clear_fl(e, m, d, s, "t", 1);
       },
       WRITTEN, false, BLANK_FORM},
      {"with_blank_by_self",
       [](qzenv* e, rt_memobj*, nstr* d, const nstr* s) { return nstr_assign_with_blank_by_self_fl(e, d, s, "t", 1); },
       WRITTEN, true, ALL},
  };
  // The first body stays inline even with its three blanks written out (5 bytes); the second needs
  // a buffer with or without them (53 or 50).
  const std::string bodies[] = {"xy", std::string(50, 'z')};
  for (const Routine& r : routines) {
    for (u32 state : {0u, 1u, 3u, 5u, 6u, 8u}) {
      for (const std::string& body : bodies) {
        // Three separate memory objects show where a copy allocated: the source has its own, mem
        // is the one passed in, and own is the one held by the destination.
        TestMem src_mem, mem, own;
        nstr src = fresh(), dst = fresh();
        ASSERT_EQ(nstr_assign_const_ex2_no_clear_fl(&g_env, src_mem.m(), &src, B(body.data()),
                                                    static_cast<u32>(body.size()), 3, __FILE__, __LINE__), 0);
        // The state is changed only after the bytes are in place, so a source marked NULL still
        // has text that a routine could wrongly copy.
        src.state = state;
        dst.memobj = own.m();
        SCOPED_TRACE(std::string(r.name) + " state " + std::to_string(state) + " len " + std::to_string(body.size()));
        ASSERT_EQ(r.fn(&g_env, mem.m(), &dst, &src), 0);
        EXPECT_EQ(dst.state, state);
        EXPECT_EQ(src.len, body.size());  // source unchanged
        if (r.by_self) {
          EXPECT_EQ(dst.memobj, own.m());
        }
        TestMem& used = r.by_self ? own : mem;
        // For these states the copy takes the state and nothing else: data ends up null and no
        // block is taken, whatever the source's length.
        if (r.state_only_mask >> state & 1u) {
          EXPECT_EQ(dst.data, nullptr);
          EXPECT_EQ(used.blocks(), 0u);
          continue;
        }
        dst.state = DOP_STATE_VALUE;  // a NULL-8 copy carries the bytes too
        EXPECT_EQ(text(dst), body + "   ");
        EXPECT_EQ(dst.n_blank, r.blank == COUNT ? 3u : 0u);
        // The number of stored bytes decides, not the counted blanks, so the limit is compared
        // with len alone.
        const bool buffered = dst.len > NSTR_INLINE_MAX;
        EXPECT_EQ(used.blocks(), buffered ? 1u : 0u);
        if (buffered) {
          EXPECT_NE(dst.data, src.data);
        }
        nstr_clear(&g_env, used.m(), &dst);
        src.state = DOP_STATE_VALUE;
        nstr_clear(&g_env, src_mem.m(), &src);
      }
    }
  }
}

TEST(NstrValue, SharingAndBlobObjects) {
  TestMem mem;
  nstr a = fresh(), b = fresh();
  const std::string body(70, 'k');
  ASSERT_EQ(nstr_assign_const_ex_fl(&g_env, mem.m(), &a, B(body.data()), 70, __FILE__, __LINE__), 0);
  // Both values now use one buffer, and the block count stays at 1. Only a is cleared at the end
  // of the test; releasing through b as well would free the same block twice.
  nstr_assign_without_alloc(&b, &a);
  EXPECT_EQ(b.data, a.data);
  EXPECT_EQ(nstr_assign_fl(&g_env, mem.m(), &b, &a, __FILE__, __LINE__), 0);  // shared and not NULL: left
  EXPECT_EQ(b.data, a.data);
  EXPECT_EQ(mem.blocks(), 1u);
  // Assigning a value to itself must succeed without releasing the bytes it is about to read.
  EXPECT_EQ(nstr_assign_fl(&g_env, mem.m(), &a, &a, __FILE__, __LINE__), 0);
  nstr c = fresh();
  ASSERT_EQ(nstr_assign_const_ex_fl(&g_env, mem.m(), &c, B("hi "), 3, __FILE__, __LINE__), 0);
  nstr d = fresh();
  // An inline value cannot be shared by pointer, since d would then depend on c staying alive.
  nstr_assign_without_alloc(&d, &c);
  EXPECT_EQ(d.data, d.buf);  // re-aimed at its own inline buffer
  nblob_obj o1{}, o2{};
  o1.hdr[0] = 7;
  o1.hdr[1] = 9;
  // The plain struct copy also copies the data pointer, which still aims at the buffer inside c;
  // the next line turns it to the copy's own buffer.
  o1.value = c;
  o1.value.data = o1.value.buf;
  o2.value = fresh();
  ASSERT_EQ(nblob_obj_assign(&g_env, mem.m(), &o2, &o1), 0);
  EXPECT_EQ(o2.hdr[0], 7u);
  EXPECT_EQ(o2.hdr[1], 9u);
  EXPECT_EQ(text(o2.value), "hi ");
  nstr_clear(&g_env, mem.m(), &a);
}

TEST(NstrValue, OutOfMemoryLeavesStateZero) {
  TestMem mem;
  const std::string body(100, 'm');
  nstr src = fresh();
  ASSERT_EQ(nstr_assign_const_ex_fl(&g_env, mem.m(), &src, B(body.data()), 100, __FILE__, __LINE__), 0);
  // From here on the next allocation fails, until fail_after is set back to -1. The source was
  // built first because its 100 bytes need a block themselves.
  mem.fail_after = 0;
  nstr dst = fresh();
  EXPECT_EQ(nstr_assign_fl(&g_env, mem.m(), &dst, &src, __FILE__, __LINE__), EC_OUT_OF_MEMORY);
  EXPECT_EQ(dst.state, 0u);
  // The state is set to 1 before each further call, so finding 0 afterwards proves that the
  // failing routine wrote it.
  dst.state = 1;
  EXPECT_EQ(nstr_assign_const_ex_fl(&g_env, mem.m(), &dst, B(body.data()), 100, __FILE__, __LINE__), EC_OUT_OF_MEMORY);
  EXPECT_EQ(dst.state, 0u);
  dst.state = 1;
  // 49 is the smallest length that needs a block, one more than fits inline.
  EXPECT_EQ(nstr_skeleton_create(&g_env, mem.m(), &dst, 49), EC_OUT_OF_MEMORY);
  EXPECT_EQ(dst.state, 0u);
  dst.state = 1;
  // Two bytes are enough to need memory here, because the locator puts 47 bytes in front of the
  // data and 47 + 2 = 49.
  EXPECT_EQ(nblob_assign_const(&g_env, mem.m(), &dst, B("ab"), 2), EC_OUT_OF_MEMORY);
  EXPECT_EQ(dst.state, 0u);
  mem.fail_after = -1;
  nstr_clear(&g_env, mem.m(), &src);
}

TEST(NstrValue, ReadingBack) {
  TestMem mem;
  nstr s = fresh();
  ASSERT_EQ(nstr_assign_const_ex_fl(&g_env, mem.m(), &s, B("abc  "), 5, __FILE__, __LINE__), 0);
  char small[4];
  u32 n = 0;
  // When the caller's room is too small, the routine returns a buffer of its own, which the caller
  // must give back with nstr_data_free. When the room is large enough, it returns the room itself,
  // as the second call shows.
  char* p = nstr_set_str_value_ex_with_retlen(&g_env, mem.m(), &s, small, sizeof small, &n);
  ASSERT_NE(p, small);  // 5 bytes do not fit 4 with the NUL: a buffer of 6
  EXPECT_STREQ(p, "abc  ");
  EXPECT_EQ(n, 5u);
  nstr_data_free(&g_env, mem.m(), p);
  char big[16] = "x";
  EXPECT_EQ(nstr_set_str_value_ex_with_retlen(&g_env, mem.m(), &s, big, sizeof big, &n), big);
  nstr_append_to_str(&s, big);
  EXPECT_STREQ(big, "abc  abc  ");
  // The limit of 3 includes the closing NUL, so two characters are copied and 2 is returned.
  EXPECT_EQ(nstr_set_str_value_low(&s, big, 3), 2u);
  EXPECT_STREQ(big, "ab");
  // A NULL value reads back as an empty string of length 0, although its bytes are still there.
  s.state = DOP_STATE_NULL2;
  EXPECT_EQ(nstr_set_str_value(&s, big), 0u);
  EXPECT_STREQ(big, "");
}

TEST(NstrValue, TruncateMovesInline) {
  TestMem mem;
  nstr s = fresh();
  std::string body = "12345678  " + std::string(50, 'w');
  ASSERT_EQ(nstr_assign_const_ex_fl(&g_env, mem.m(), &s, B(body.data()), 60, __FILE__, __LINE__), 0);
  ASSERT_EQ(mem.blocks(), 1u);
  // The first ten bytes end in two spaces, so the cut text is split again into 8 and 2. It now
  // fits inline, and the block is released.
  nstr_trunc_value(&g_env, mem.m(), &s, 10);
  EXPECT_EQ(s.len, 8u);
  EXPECT_EQ(s.n_blank, 2u);
  EXPECT_EQ(s.data, s.buf);
  EXPECT_EQ(mem.blocks(), 0u);
  EXPECT_EQ(text(s), "12345678  ");
  nstr_trunc_value(&g_env, mem.m(), &s, 0);
  EXPECT_EQ(s.len + s.n_blank, 0u);
  ASSERT_EQ(binary_assign_const_ex_fl(&g_env, mem.m(), &s, B(body.data()), 60, __FILE__, __LINE__), 0);
  // The same cut on binary data keeps all ten bytes in len, the two spaces included.
  nstr_trunc_value_for_binary(&g_env, mem.m(), &s, 10);
  EXPECT_EQ(s.len, 10u);
  EXPECT_EQ(s.n_blank, 0u);
  EXPECT_EQ(mem.blocks(), 0u);
}

TEST(NstrValue, PadToDeclaredLength) {
  ModeGuard guard;
  TestMem mem;
  ntype char10{};
  char10.code = NTYPE_CHAR;
  char10.len = 10;
  struct Case {
    // count is the number of blanks the value already carries. "abc" with 9 comes to 12 against a
    // declared 10: mode 0 lowers the blanks to 7, while mode 2 reports truncation and leaves the
    // 9. Text that is too long by itself is refused unchanged, unless the tolerance is on.
    const char* in;
    u32 count, mode, tolerant;
    i32 rc;
    u32 len, blanks;
  } cases[] = {
      {"abc", 0, 0, 0, 0, 3, 7},   {"abc", 9, 0, 0, 0, 3, 7},
      {"abc", 9, 2, 0, EC_STRING_TRUNCATED, 3, 9}, {"abc", 7, 2, 0, 0, 3, 7},
      {"abcdefghijkl", 0, 0, 0, EC_STRING_TRUNCATED, 12, 0},
      {"abcdefghi jk", 0, 0, 1, 0, 9, 1},  // cut to 10 under the tolerance, then padded
  };
  for (const Case& c : cases) {
    // The modes are process-wide, so they are set anew for each case and the guard restores them
    // at the end.
    global_dta_var.compatible_mode = static_cast<i32>(c.mode);
    global_dta_var.my_fault_tolerant = static_cast<i32>(c.tolerant);
    nstr s = fresh();
    ASSERT_EQ(nstr_assign_const_ex2_no_clear_fl(&g_env, mem.m(), &s, B(c.in), static_cast<u32>(strlen(c.in)), c.count,
                                                __FILE__, __LINE__), 0);
    EXPECT_EQ(nstr_adjust_n_blanks(&g_env, mem.m(), &s, &char10), c.rc) << c.in << " " << c.count;
    EXPECT_EQ(s.len, c.len) << c.in;
    EXPECT_EQ(s.n_blank, c.blanks) << c.in;
  }
  // The same length with the VARCHAR code: 12 characters against a declared 10 return 0 here. Mode
  // 0 and the tolerance from the last case are still in force.
  ntype vc = char10;
  vc.code = NTYPE_VARCHAR;
  nstr s = fresh();
  ASSERT_EQ(nstr_assign_const_ex_fl(&g_env, mem.m(), &s, B("abcdefghijkl"), 12, __FILE__, __LINE__), 0);
  EXPECT_EQ(nstr_adjust_n_blanks(&g_env, mem.m(), &s, &vc), 0);
}

TEST(NstrLob, InRowLocators) {
  TestMem mem;
  nstr s = fresh();
  // A locator is 47 bytes followed by the data, so one byte of data makes 48 and stays inline,
  // while two make 49 and take a block.
  ASSERT_EQ(nblob_assign_const(&g_env, mem.m(), &s, B("A"), 1), 0);
  EXPECT_EQ(s.len, 48u);
  EXPECT_EQ(s.data, s.buf);
  ASSERT_EQ(nblob_assign_const(&g_env, mem.m(), &s, B("AB"), 2), 0);
  EXPECT_EQ(s.len, 49u);
  EXPECT_EQ(mem.blocks(), 1u);
  const u8* loc = nstr_bytes(&s);
  // The layout checked here is the kind in byte 0, eight id bytes of 0xFF, the data length from
  // byte 9 and the data from byte 47.
  EXPECT_EQ(loc[0], 1);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(loc[i], 0xFF);
  EXPECT_EQ(loc[9], 2);
  EXPECT_EQ(loc[47], 'A');
  // The record form has a head of 13 bytes (kind, id, length), so two bytes of data make 15.
  EXPECT_EQ(nstr_lob_calc_rec_len(loc), 15u);
  u8 rec[64];
  // Starts at 1 so that the 0 expected after the call must have been written by it.
  i32 code = 1;
  ASSERT_EQ(nstr_lob_to_rec_fld(&g_env, &s, rec, &code), 15u);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(rec[7], 0);
  EXPECT_EQ(rec[8], 0);  // the end-point bits are not stored
  EXPECT_EQ(rec[6], 0xFF);
  EXPECT_EQ(std::memcmp(rec + 13, "AB", 2), 0);
  nstr back = fresh();
  ASSERT_EQ(nstr_lob_assign_const_ex_fl(&g_env, mem.m(), &back, rec, 15, __FILE__, __LINE__), 0);
  EXPECT_EQ(back.len, 49u);
  EXPECT_EQ(std::memcmp(nstr_bytes(&back) + 47, "AB", 2), 0);
  // The head still says two bytes of data, which needs 15, so a record of 14 is refused instead of
  // being read past its end.
  EXPECT_EQ(nstr_lob_assign_const_ex_fl(&g_env, mem.m(), &back, rec, 14, __FILE__, __LINE__), -1);  // N beyond the bytes
  nstr_clear(&g_env, mem.m(), &back);
  nstr_clear(&g_env, mem.m(), &s);
  EXPECT_EQ(mem.blocks(), 0u);
}

TEST(NstrLob, RecordTooLongAndHook) {
  TestMem mem;
  // The record would be 13 + 65522 = 65535 bytes long. That number and 65534 are used as failure
  // returns, with the reason in code.
  std::string data(65535 - 13, 'd');
  nstr s = fresh();
  ASSERT_EQ(nblob_assign_const(&g_env, mem.m(), &s, B(data.data()), static_cast<u32>(data.size())), 0);
  std::string rec(70000, '\0');
  i32 code = 0;
  EXPECT_EQ(nstr_lob_to_rec_fld(&g_env, &s, reinterpret_cast<u8*>(rec.data()), &code), 65534u);
  EXPECT_EQ(code, EC_TOO_LONG_STRING);
  // Static, because a lambda that captures nothing is needed for the conversion to a function
  // pointer, and such a lambda can still reach a static variable.
  static i32 seen_flag = -1;
  global_dta_hook.slot[DTA_HOOK_LOB_CHECK] = reinterpret_cast<dta_hook_fn>(
      +[](qzenv*, const u8*, u32, i32 flag) -> i32 {
        seen_flag = flag;
        return -5100;
      });
  // The hook's refusal gives 65535 and its own error code. The data is the same as before, so the
  // hook's answer comes ahead of the one for the length.
  EXPECT_EQ(nstr_lob_to_rec_fld(&g_env, &s, reinterpret_cast<u8*>(rec.data()), &code), 65535u);
  EXPECT_EQ(code, -5100);
  EXPECT_EQ(seen_flag, 0);
  nstr t = fresh();
  // Reading calls the hook with flag 1 where writing passed 0, and its error comes back unchanged.
  EXPECT_EQ(nstr_lob_assign_const_ex_fl(&g_env, mem.m(), &t, B("\x02"), 1, __FILE__, __LINE__), -5100);
  EXPECT_EQ(seen_flag, 1);
  // The slot is process-wide, so a hook left here would also be called by later tests.
  global_dta_hook.slot[DTA_HOOK_LOB_CHECK] = nullptr;
  nstr_clear(&g_env, mem.m(), &s);
}

TEST(NstrLob, EndPointSequence) {
  u8 loc[47] = {1};
  // The top 16 bits of the id are zero, which is where the sequence number goes. The id starts at
  // odd offset 1, so it is moved with memcpy rather than through a u64 pointer.
  const u64 id = 0x0000123456789ABCull;
  std::memcpy(loc + 1, &id, 8);
  nblob_blobid_append_ep_seq(loc);  // not a multi-processing system: unchanged
  u64 got;
  std::memcpy(&got, loc + 1, 8);
  EXPECT_EQ(got, id);
  ini_set_value(INI_DPC_MODE, 1);
  global_dta_hook.slot[DTA_HOOK_EP_SEQ] = reinterpret_cast<dta_hook_fn>(+[]() -> i32 { return 0x2A; });
  nblob_blobid_append_ep_seq(loc);
  std::memcpy(&got, loc + 1, 8);
  // The sequence goes in from bit 48 up: with 0x2A the id reads 0x002A123456789ABC, and removing
  // it clears those bits again.
  EXPECT_EQ(got, id | 0x2Aull << 48);
  nblob_blobid_remove_ep_seq(loc);
  std::memcpy(&got, loc + 1, 8);
  EXPECT_EQ(got, id);
  // A negative answer means there is no sequence number, and the id must stay as it is; without
  // that check its sign bits would spill into the id.
  global_dta_hook.slot[DTA_HOOK_EP_SEQ] = reinterpret_cast<dta_hook_fn>(+[]() -> i32 { return -1; });
  nblob_blobid_append_ep_seq(loc);
  std::memcpy(&got, loc + 1, 8);
  EXPECT_EQ(got, id);
  global_dta_hook.slot[DTA_HOOK_EP_SEQ] = nullptr;
  ini_set_value(INI_DPC_MODE, 0);
}

TEST(NstrLob, RecordForms) {
  // kind 1 of 13 + 10 bytes -> 57; the strict check wants N + 13 exactly.
  u8 rec[29] = {1};
  const u32 n = 10;
  std::memcpy(rec + 9, &n, 4);
  // The record is 13 + 10 = 23 bytes, and the locator is 47 + 10 = 57.
  EXPECT_EQ(dop_lob_size_calc_from_rec(rec, 23), 57u);
  EXPECT_EQ(dop_lob_size_calc_from_rec_for_qzdul(rec, 22), 0u);
  EXPECT_EQ(dop_lob_size_calc_from_rec(rec, 22), 0u);  // N beyond the record
  u8 rec4[29];
  // Each byte holds its own index, so a byte copied to the wrong place shows up in the comparison.
  for (int i = 0; i < 29; ++i) rec4[i] = static_cast<u8>(i);
  rec4[0] = 4;
  u8 loc[47];
  // Kind 4 has a fixed size in both forms: the last 8 of its 29 record bytes, from 21, land at 39
  // in the 47-byte locator. Writing it back must give the same 29 bytes.
  ASSERT_EQ(dop_lob_data_from_rec(loc, rec4, 29), 47u);
  EXPECT_EQ(std::memcmp(loc + 39, rec4 + 21, 8), 0);
  u8 out[29];
  EXPECT_EQ(dop_lob_data_to_rec(out, loc, 0), 29u);
  EXPECT_EQ(std::memcmp(out, rec4, 29), 0);
  rec4[0] = 2;
  EXPECT_EQ(dop_lob_size_calc_from_rec_for_qzdul(rec4, 29), 0u);
  EXPECT_EQ(dop_lob_size_calc_from_rec(rec4, 20), 0u);
}
