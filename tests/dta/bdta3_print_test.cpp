// Batch printing: the table on a file stream and the line form, with
// snprintf as the oracle of the number formats.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "bdta3_fixture.h"

namespace {

// Each expected text is built by snprintf with the same format the printer is held to, so the
// tests compare digits and padding without spelling them out by hand. Table output goes through a
// temporary stream and is read back as a string, while the line form writes straight into a
// caller's buffer.
qzenv g_env = qz_test::make_env();

std::string stream_text(const std::function<void(FILE*)>& write) {
  // The flush and rewind must come between writing and reading: a stream cannot switch from output
  // to input without them, and the read has to start at byte 0.
  FILE* f = std::tmpfile();
  write(f);
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

std::string fmt(const char* f, double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

}  // namespace

TEST(Bdta3Print, TableAndLine) {
  CountingMem mem;
  const u16 types[] = {NTYPE_INT, NTYPE_VARCHAR, NTYPE_DOUBLE, NTYPE_BLOB, 29, NTYPE_BIGINT};
  bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 6, types, 4, __FILE__, __LINE__);
  // 49 characters separate the two forms: the table prints them in full, the line form puts "too
  // long to show" in their place.
  const std::string long49(49, 'w');
  for (u32 r = 0; r < 2; ++r) {
    const dop_int v = int_node(1, r == 0 ? -7 : 12);
    bdta3_set_int(&g_env, mem.m(), &b->cols[0], r, &v);
    bdta3_set_str_from_str(&g_env, mem.m(), &b->cols[1], r, r == 0 ? "ab  " : long49.c_str());
    const dop_double d{r == 0 ? 1u : 0u, 0, 0.5};
    bdta3_set_double(&g_env, mem.m(), &b->cols[2], r, &d);
    bdta3_set_str_from_binary(&g_env, mem.m(), &b->cols[3], r, reinterpret_cast<const u8*>("lob"), 3);
    const dop_int n = int_node(1, 5);
    bdta3_set_int(&g_env, mem.m(), &b->cols[4], r, &n);
    const dop_int64 w{1, 0, -1234567890123LL};
    bdta3_set_int64(&g_env, mem.m(), &b->cols[5], r, &w);
  }
  // No rows: the header line only.
  EXPECT_EQ(stream_text([&](FILE* f) { bdta3_print(f, b); }), "rows: 0, cols: 6\n");
  // The setters leave the row count alone, which is why the filled batch above still printed
  // "rows: 0"; it has to be set by hand.
  b->n_rows = 2;
  // The last argument of the call, 5, numbers the first row, so the two rows are labelled 5 and 6.
  // Trailing blanks of "ab  " are dropped, and the BLOB and type 29 columns print "-" although
  // they hold values.
  const std::string want = "rows: 2, cols: 6\n" "  5  -7\tab\t" + fmt("%63.52lf", 0.5) +
                           "\t-\t-\t-1234567890123\t\n" "  6  12\t" + long49 + "\tNULL\t-\t-\t-1234567890123\t\n";
  EXPECT_EQ(stream_text([&](FILE* f) { bdta3_print_ex(f, b, 5); }), want);
  char line[6 * 331 + 2];
  const i32 len = bdta3_print_single_row(&g_env, line, b, 0);
  // The returned length leaves out the closing newline, hence one less than strlen.
  EXPECT_EQ(len, static_cast<i32>(std::strlen(line)) - 1);
  EXPECT_EQ(std::string(line), "-7|ab|" + fmt("%f", 0.5) + "|-|-|-1234567890123\n");
  bdta3_print_single_row(&g_env, line, b, 1);
  EXPECT_EQ(std::string(line), "12|too long to show|NULL|-|-|-1234567890123\n");
  // A typed value and a blank.
  const dop_double d{1, 0, 2.25};
  EXPECT_EQ(stream_text([&](FILE* f) { dop_data_print(f, NTYPE_DOUBLE, &d); }), fmt("%63.52lf", 2.25) + " ");
  const dop_float fl{1, 1.5f};
  EXPECT_EQ(stream_text([&](FILE* f) { dop_data_print(f, NTYPE_REAL, &fl); }), fmt("%f", 1.5) + " ");
  EXPECT_EQ(stream_text([&](FILE* f) { dop_data_print(f, NTYPE_BLOB, &d); }), "- ");
  bdta3_free2(&g_env, mem.m(), b);
}
