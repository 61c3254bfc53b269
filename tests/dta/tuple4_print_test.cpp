// Row printing and the unload tool's reader and line writer: the value
// texts, the unload line with its newline and LOB references, the reader's
// byte count and refusals, and the file dump.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../support/counting_mem.h"
#include "../support/nrec_host.h"
#include "../support/qzenv.h"
#include "../support/row_desc.h"
#include "../support/temp_dir.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/nstr.h"
#include "qz/os.h"
#include "qz/row.h"
#include "qz/time.h"

using qz_test::ColSpec;
using qz_test::RowDesc;

namespace {

// env.session holds the address of this object's own ctx, so a copied fixture would still point
// into the one it was copied from. The error stack is attached after the session is set, so errors
// pushed during a test can be counted in stk.
struct Fixture {
  qzenv env = qz_test::make_env();
  int ctx = 0;
  qzerr_stk stk{};
  TestMem mem;
  Fixture() {
    EXPECT_EQ(qzerr_sys_init(0, 0), 0);
    env.session = &ctx;
    qzerr_stk_init_ex(&env, &stk, 1);
    // The type table is a process-wide pointer, so it is built here just when no earlier test has
    // done it.
    if (global_ntype_objtab_tp == nullptr) {
      EXPECT_EQ(ntype_oid_rowinfo_type_init(nullptr), 0);
    }
  }
  // ASSERT_EQ returns from this helper alone. After a failed assignment the calling test carries
  // on with the cell as it stands.
  void text(dop_data* cell, const std::string& v) {
    ASSERT_EQ(nstr_assign_const_ex_fl(&env, mem.m(), reinterpret_cast<nstr*>(cell),
                                      reinterpret_cast<const u8*>(v.data()), static_cast<u32>(v.size()), "t", 1),
              0);
  }
};

void set_int(dop_data* cell, i32 v) {
  reinterpret_cast<dop_int*>(cell)->state = 1;
  reinterpret_cast<dop_int*>(cell)->value = v;
}

// An in-row LOB locator of n bytes (kind 1) or an out-of-row one.
std::string locator(u8 kind, u32 n) {
  // The header is 21 bytes: the kind in byte 0 and the byte count at offset 9 in host byte order,
  // copied with memcpy because that offset is not aligned for a u32. An out-of-row locator stays
  // at 21 bytes whatever n says.
  std::string s(21, '\0');
  s[0] = static_cast<char>(kind);
  std::memcpy(&s[9], &n, 4);
  if (kind == 1) s.append(n, 'd');  // the in-row bytes follow the header
  return s;
}

void* lob_open(qzenv*, rt_memobj*, const u8*, const cyt_col_info*, i32* status) {
  *status = 0;
  // Any non-null handle will do, since lob_bytes ignores its last argument. The value 1 must not
  // be dereferenced.
  return reinterpret_cast<void*>(1);
}
// Delivers the smaller of len and cap, and starts again at 'a' on each call. A 10-byte LOB
// followed by a 4-byte one therefore reads "abcdefghij" and then "abcd", which shows where the
// second begins.
i32 lob_bytes(qzenv*, const nstr*, u8* buf, i32 cap, i32, i32 len, u32* got, void*) {
  const i32 n = len < cap ? len : cap;
  for (i32 i = 0; i < n; ++i) buf[i] = static_cast<u8>('a' + i % 26);
  *got = static_cast<u32>(n);
  return 0;
}

// Runs f with stdout captured and returns its text. The flush pushes out what stdio still buffers
// before the capture is read back.
std::string printed(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(Tuple4Print, ValueTextsOnTheConsole) {
  Fixture fx;
  // State 0 with a leftover value of 5: the NULL text has to come from the state, and the same 5
  // appears once the state becomes 1.
  dop_int null_int{0, 5};
  auto* v = reinterpret_cast<dop_data*>(&null_int);
  // The console switch is shared by the whole process, so the silent case can be checked just
  // while nothing has enabled it yet.
  if (aq_print_is_enable() == 0) {
    EXPECT_EQ(printed([&] { tuple4_dop_data_print(v, NTYPE_INT); }), "");  // console off: nothing
  }
  aq_enable_print();
  EXPECT_EQ(printed([&] { tuple4_dop_data_print(v, NTYPE_INT); }), "NULL ");
  null_int.state = 1;
  EXPECT_EQ(printed([&] { tuple4_dop_data_print(v, NTYPE_INT); }), "5  ");
  // The value stays 5 throughout, so these texts show the state taking precedence over the value.
  // State 8 prints the same text as state 0.
  const struct {
    u32 state;
    const char* want;
  } states[] = {{3, "NULL2 "}, {5, "SQL_MIN "}, {6, "SQL_MAX "}, {8, "NULL "}};
  for (const auto& s : states) {
    null_int.state = s.state;
    EXPECT_EQ(printed([&] { tuple4_dop_data_print(v, NTYPE_INT); }), s.want);
  }
  dop_data* str = dop_null_data_create(&fx.env, fx.mem.m(), NTYPE_VARCHAR);
  // A non-NULL empty string has its own mark, "- ", which keeps it apart from NULL in the output.
  fx.text(str, "");
  EXPECT_EQ(printed([&] { tuple4_dop_data_print(str, NTYPE_VARCHAR); }), "- ");
  fx.text(str, "ab");
  EXPECT_EQ(printed([&] { tuple4_dop_data_print(str, NTYPE_VARCHAR); }), "ab  ");
  // Minus 2 to the 40th needs more than 32 bits. Its low 32 bits are zero, so a truncated print
  // would show 0.
  dop_int64 big{1, 0, -(i64{1} << 40)};
  EXPECT_EQ(printed([&] { tuple4_dop_data_print(reinterpret_cast<dop_data*>(&big), NTYPE_BIGINT); }),
            "-1099511627776  ");
  // The cell holds a proper value, but type code 29 still gives the dashes.
  EXPECT_EQ(printed([&] { tuple4_dop_data_print(reinterpret_cast<dop_data*>(&big), 29); }), "--  ");
  dop_data_free(&fx.env, fx.mem.m(), str, NTYPE_VARCHAR);
}

TEST(Tuple4Print, UnloadLines) {
  Fixture fx;
  RowDesc d(std::vector<ColSpec>{{7}, {7}, {7}});
  tuple4* t = tuple4_space_create(&fx.env, fx.mem.m(), d.get());
  set_int(t->home[0], 1);
  set_int(t->home[2], 3);
  // The buffer is filled with 'x' so that the comparison below, which reads up to the first NUL,
  // also checks that the writer terminates its line.
  std::vector<char> line(256, 'x');
  u32 len = 0, lob_len = 0;
  i64 off = 0;
  u8 lob[64];
  ASSERT_EQ(tuple4_print_qzdul_file(&fx.env, fx.mem.m(), t, d.get(), line.data(), &len, "F", lob, &lob_len, &off), 0);
  EXPECT_EQ(std::string(line.data()), "1|null|3\n");
  // Eight characters, "1|null|3", plus the newline. The terminating NUL is not counted.
  EXPECT_EQ(len, 9u);
  tuple4_free(&fx.env, fx.mem.m(), t, d.get());
  // LOBs: out of row, in row (file:offset:count, bytes moved), empty in row.
  RowDesc l(std::vector<ColSpec>{{19}, {19}, {12}, {19}, {2, 20}});
  t = tuple4_space_create(&fx.env, fx.mem.m(), l.get());
  auto lob_value = [&](u16 c, const std::string& loc) {
    ASSERT_EQ(nstr_lob_assign_const_ex_fl(&fx.env, fx.mem.m(), reinterpret_cast<nstr*>(t->home[c]),
                                          reinterpret_cast<const u8*>(loc.data()), static_cast<u32>(loc.size()), "t",
                                          1),
              0);
  };
  lob_value(0, locator(2, 100));
  lob_value(1, locator(1, 10));
  lob_value(2, locator(1, 4));
  lob_value(3, locator(1, 0));
  fx.text(t->home[4], "end");
  // off and lob_len run on from field to field, so both start at zero for the offsets expected
  // below.
  len = 0;
  off = 0;
  lob_len = 0;
  // Without the host's LOB readers an in-row LOB cannot be written.
  fx.stk.n = 0;
  EXPECT_EQ(tuple4_print_qzdul_file(&fx.env, fx.mem.m(), t, l.get(), line.data(), &len, "F", lob, &lob_len, &off),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_EQ(fx.stk.n, 1);
  // The hook table is global, so both slots are set back to null after use. Otherwise later tests
  // in the process would run with these readers.
  global_dta_hook.slot[TUPLE4_HOOK_LOB_OPEN] = reinterpret_cast<dta_hook_fn>(&lob_open);
  global_dta_hook.slot[TUPLE4_HOOK_LOB_BYTES] = reinterpret_cast<dta_hook_fn>(&lob_bytes);
  len = 0;
  ASSERT_EQ(tuple4_print_qzdul_file(&fx.env, fx.mem.m(), t, l.get(), line.data(), &len, "F", lob, &lob_len, &off), 0);
  // The offset in a reference is the number of LOB bytes already moved: the 10-byte LOB starts at
  // 0 and the 4-byte one at 10. The out-of-row value gets a fixed word and moves no bytes.
  EXPECT_EQ(std::string(line.data()), "OUT_BLOB|F:0:10|F:10:4|null|end\n");
  EXPECT_EQ(lob_len, 14u);
  EXPECT_EQ(off, 14);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lob), 14), "abcdefghijabcd");
  global_dta_hook.slot[TUPLE4_HOOK_LOB_OPEN] = nullptr;
  global_dta_hook.slot[TUPLE4_HOOK_LOB_BYTES] = nullptr;
  tuple4_free(&fx.env, fx.mem.m(), t, l.get());
  // An INTERVAL DAY TO SECOND holding a year-month kind ends the line.
  RowDesc iv(std::vector<ColSpec>{{7}, {21}});
  t = tuple4_space_create(&fx.env, fx.mem.m(), iv.get());
  set_int(t->home[0], 4);
  auto* dt = reinterpret_cast<dop_ivdt*>(t->home[1]);
  dt->state = 1;
  interval_dt v{};
  v.type = QZ_IV_TYPE(QZ_IV_YEAR_TO_MONTH, 2, 0);
  std::memcpy(dt->value, &v, sizeof v);
  len = 0;
  // The INT and its separator are already in the line when the second field is refused, so a
  // caller that gets -1 is left with a partial line.
  EXPECT_EQ(tuple4_print_qzdul_file(&fx.env, fx.mem.m(), t, iv.get(), line.data(), &len, "F", lob, &lob_len, &off), -1);
  // Built from len instead of reading up to a NUL, so the check covers exactly what the writer
  // reported.
  EXPECT_EQ(std::string(line.data(), len), "4|");
  tuple4_free(&fx.env, fx.mem.m(), t, iv.get());
  EXPECT_EQ(fx.mem.blocks(), 0u);
}

TEST(Tuple4Print, UnloadReaderCountsAndRefuses) {
  Fixture fx;
  qz_test::NrecHost host;
  RowDesc::Flags f;
  f.max_rec_len = 200;
  RowDesc d(std::vector<ColSpec>{{7}, {2, 20}, {8}, {2, 300}}, f);
  tuple4* t = tuple4_space_create(&fx.env, fx.mem.m(), d.get());
  set_int(t->home[0], 9);
  fx.text(t->home[1], "");  // empty, not NULL
  // At 130 bytes the value is past the 127 that a one-byte length prefix can hold.
  fx.text(t->home[3], std::string(130, 'q'));
  std::vector<u8> rec(4096);
  i32 rc = 0;
  ASSERT_NE(tuple4_convert_to_nrec(&fx.env, fx.mem.m(), t, d.get(), rec.data(), &rc), nullptr) << rc;
  // The record length is the first two bytes, high byte first, with the top bit of the first byte
  // masked off. That leaves 15 bits.
  const u32 rec_len = (u32{rec[0] & 0x7Fu} << 8) | rec[1];
  // Starts at 5 so that the count below shows the reader adding to the caller's number instead of
  // replacing it.
  u16 used = 5;
  tuple4* back = tuple4_from_nrec_for_qzdul(&fx.env, fx.mem.m(), rec.data(), d.get(), &used, &rc);
  ASSERT_NE(back, nullptr) << rc;
  EXPECT_EQ(rc, 0);
  // INT 4, empty VARCHAR 1 (its prefix), NULL BIGINT its width 8, 130 bytes with a 2-byte prefix.
  EXPECT_EQ(used, 5 + 4 + 1 + 8 + 2 + 130);
  EXPECT_EQ(reinterpret_cast<dop_int*>(back->home[0])->value, 9);
  EXPECT_TRUE(DOP_IS_NULL(back->home[1]->state));  // not decoded
  EXPECT_EQ(reinterpret_cast<nstr*>(back->home[3])->len, 130u);
  tuple4_free(&fx.env, fx.mem.m(), back, d.get());
  // One byte over the descriptor's maximum: refused before any field.
  d->max_rec_len = static_cast<u16>(rec_len - 1);
  {
    // The counter is static, so it is compared with its value before the call. An unchanged count
    // means the refusal came before the host was asked for a start.
    const long before = qz_test::NrecHost::calls_from_start;
    used = 0;
    EXPECT_EQ(tuple4_from_nrec_for_qzdul(&fx.env, fx.mem.m(), rec.data(), d.get(), &used, &rc), nullptr);
    EXPECT_EQ(rc, EC_DATA_TYPE_MISMATCH);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(qz_test::NrecHost::calls_from_start, before);
  }
  tuple4_free(&fx.env, fx.mem.m(), t, d.get());
  EXPECT_EQ(fx.mem.blocks(), 0u);
}

TEST(Tuple4Print, DumpToAFile) {
  Fixture fx;
  TempDir dir;
  const std::string path = dir.path + "/dump.txt";
  RowDesc d(std::vector<ColSpec>{{8}, {2, 20}, {7}});
  tuple4* t = tuple4_space_create(&fx.env, fx.mem.m(), d.get());
  reinterpret_cast<dop_int64*>(t->home[0])->state = 1;
  reinterpret_cast<dop_int64*>(t->home[0])->value = 1234567890123LL;
  fx.text(t->home[1], "word");
  tuple4_print(&fx.env, t, d.get(), 1, path.c_str());
  tuple4_print(&fx.env, t, d.get(), 1, path.c_str());  // appended
  const std::string got = read_file(path);
  EXPECT_NE(got.find("value:  1234567890123-------"), std::string::npos) << got;
  EXPECT_NE(got.find("value:  word-------"), std::string::npos);
  EXPECT_NE(got.find("value:  null-------"), std::string::npos);
  // The two searches differ only when the line occurs at least twice, which proves the second dump
  // was appended; with no match both would be npos. The 5 fields are the three columns and two
  // system cells.
  EXPECT_NE(got.find("----tuple has 5 fields-----\n"), got.rfind("----tuple has 5 fields-----\n"));
  // A path that cannot be opened prints nothing.
  tuple4_print(&fx.env, t, d.get(), 1, (dir.path + "/no/such/dir/x").c_str());
  tuple4_free(&fx.env, fx.mem.m(), t, d.get());
  EXPECT_EQ(fx.mem.blocks(), 0u);
}
