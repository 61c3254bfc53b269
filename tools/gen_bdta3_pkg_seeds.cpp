// Writes seeds of the batch-package fuzz target with the library's own
// package writers: a batch holding every storage class (NULLs among the
// rows) in the base and extended variants, plain and compressed, and the
// stream form compressed, plain and with its compact value forms.  Each
// seed is the target's road byte (0 extended, 1 base, 2 stream) and the
// package.  Usage: gen-bdta3-pkg-seeds <corpus directory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qz/batch.h"
#include "qz/mem.h"
#include "qz/time.h"
#include "qz/util.h"

namespace {

// The program fills two in-memory batches through the column setters, then runs each through the
// package writers and saves one file per variant. All library calls share g_mem, whose callbacks
// main installs before the first batch is built; this one returns zeroed memory and asks for at
// least one byte. Both batches are reused for several seeds, as the writers take them const. A
// writer that fails, or a file that can't be opened, ends the run with status 1.
void* seed_alloc(qzenv*, void*, u64 n, const char*, i32) { return std::calloc(1, n == 0 ? 1 : n); }
i32 seed_free(qzenv*, void*, void* p) {
  std::free(p);
  return 0;
}

rt_memobj g_mem;
// Stays null for the whole run; the allocation callbacks ignore it.
qzenv* g_env = nullptr;

// Replaces an existing file of the same name. The directory must already exist, because fopen does
// not create it.
void save(const std::string& dir, const char* name, u8 road, const u8* pkg, u32 len) {
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fwrite(&road, 1, 1, f);
  std::fwrite(pkg, 1, len, f);
  std::fclose(f);
}

// Every storage class, 4 rows, row 2 NULL in every column.
bdta3* every_class() {
  // The position here is the column index used by the setters below, so reordering this list means
  // renumbering them. Columns 3 and 16 share one decimal value, and columns 6 to 8 share one
  // datetime.
  const u16 types[] = {NTYPE_INT,  NTYPE_BIGINT, NTYPE_VARCHAR, NTYPE_DEC, NTYPE_REAL, NTYPE_DOUBLE, NTYPE_DATE,
                       NTYPE_DATETIME, 26, 20, 21, NTYPE_ROWID, 52, 53, NTYPE_VARBINARY, NTYPE_CHAR, 24};
  const u16 n = sizeof types / sizeof types[0];
  bdta3* b = bdta3_create_with_col_data_ex(g_env, &g_mem, n, types, 4, __FILE__, __LINE__);
  for (u32 r = 0; r < 4; ++r) {
    // Serves both as the state of each value and as the null flag written by hand: 0 for row 2, 1
    // for the others.
    const u32 st = r == 2 ? 0 : 1;
    // The unsigned subtraction wraps for row 0 and the cast brings it back to -7; row 3 gives
    // 2993.
    const dop_int i{st, static_cast<i32>(r * 1000 - 7)};
    bdta3_set_int(g_env, &g_mem, &b->cols[0], r, &i);
    const dop_int64 w{st, 0, static_cast<i64>(r) * 123456789012LL};
    bdta3_set_int64(g_env, &g_mem, &b->cols[1], r, &w);
    char text[32];
    std::snprintf(text, sizeof text, "v%u  ", r);
    bdta3_set_str_from_str(g_env, &g_mem, &b->cols[2], r, st != 0 ? text : nullptr);
    dop_dec d{};
    d.state = st;
    // The rows get -40, -9, 22 and 53; the 22 belongs to the NULL row, where d.state is 0.
    xdec_from_int64(reinterpret_cast<xdec*>(d.value), static_cast<i64>(r) * 31 - 40, 38);
    bdta3_set_dec(g_env, &g_mem, &b->cols[3], r, &d);
    bdta3_set_dec(g_env, &g_mem, &b->cols[16], r, &d);
    const dop_float f{st, 1.5f * static_cast<float>(r)};
    bdta3_set_float(g_env, &g_mem, &b->cols[4], r, &f);
    const dop_double g{st, 0, -2.25 * r};
    bdta3_set_double(g_env, &g_mem, &b->cols[5], r, &g);
    dop_datetime t{};
    t.state = DOP_STATE_ZERO;  // 1900-01-01, then a value state
    for (u16 c : {6, 7, 8}) {
      bdta3_set_datetime(g_env, &g_mem, &b->cols[c], r, &t);
      // Has to come after the setter: t carries the same state for every row, so this write is
      // what makes row 2 NULL.
      b->cols[c].data->null_flags[r] = static_cast<u8>(st);
    }
    dop_ivym ym{};
    ym.state = st;
    // Years and months both equal the row number, so row 3 is 3 years 3 months. The struct is then
    // copied bytewise into the value field.
    const interval_ym y{static_cast<i32>(r), static_cast<i32>(r), QZ_IV_TYPE(QZ_IV_YEAR_TO_MONTH, 2, 6)};
    std::memcpy(ym.value, &y, sizeof y);
    bdta3_set_ivym(g_env, &g_mem, &b->cols[9], r, &ym);
    dop_ivdt dt{};
    dt.state = st;
    interval_dt x{};
    x.day = static_cast<i32>(r);
    x.hour = 1;
    x.type = QZ_IV_TYPE(QZ_IV_DAY_TO_SECOND, 2, 6);
    std::memcpy(dt.value, &x, sizeof x);
    bdta3_set_ivdt(g_env, &g_mem, &b->cols[10], r, &dt);
    dop_rowid id{};
    id.state = st;
    qzrd rd{};
    rd.node = 1;
    rd.partition = 2;
    rd.row = r;
    std::memcpy(id.value, &rd, sizeof rd);
    bdta3_set_rowid(g_env, &g_mem, &b->cols[11], r, &id);
    const u8 bt[6] = {1, 2, 3, 4, 5, static_cast<u8>(r)};
    bdta3_set_bt_p(g_env, &g_mem, &b->cols[12], r, bt);
    // The setter receives only the raw bytes and no state, so the flag is set separately, as for
    // column 13 below.
    b->cols[12].data->null_flags[r] = static_cast<u8>(st);
    u8 mv[32] = {};
    mv[0] = static_cast<u8>(r);
    bdta3_set_mvcc(g_env, &g_mem, &b->cols[13], r, mv);
    b->cols[13].data->null_flags[r] = static_cast<u8>(st);
    const u8 bin[] = {0, 1, 0x20, 0xFF};
    // The row number is also the length: row 0 is an empty but non-NULL value, row 1 holds one
    // byte and row 3 holds 0, 1, 0x20.
    bdta3_set_str_from_binary(g_env, &g_mem, &b->cols[14], r, st != 0 ? bin : nullptr, r);
    bdta3_set_str_from_str(g_env, &g_mem, &b->cols[15], r, st != 0 ? "c  " : nullptr);
  }
  // The setters are given row indexes only; plain and stream take the end of the range to pack
  // from this count.
  b->n_rows = 4;
  return b;
}

// 250 rows: consecutive, constant and narrow integers and one repeated string.
bdta3* compact() {
  const u16 types[] = {NTYPE_INT, NTYPE_INT, NTYPE_BIGINT, NTYPE_VARCHAR, NTYPE_INT};
  bdta3* b = bdta3_create_with_col_data_ex(g_env, &g_mem, 5, types, 250, __FILE__, __LINE__);
  for (u32 r = 0; r < 250; ++r) {
    const dop_int seq{1, static_cast<i32>(r + 10)};
    bdta3_set_int(g_env, &g_mem, &b->cols[0], r, &seq);
    const dop_int con{1, -5};
    bdta3_set_int(g_env, &g_mem, &b->cols[1], r, &con);
    // Values stay between -3 and 59996 although the column is 64 bits wide. Row 8 gives 63352 %
    // 60000 - 3 = 3349.
    const dop_int64 nar{1, 0, static_cast<i64>(r * 7919 % 60000) - 3};
    bdta3_set_int64(g_env, &g_mem, &b->cols[2], r, &nar);
    bdta3_set_str_from_str(g_env, &g_mem, &b->cols[3], r, "same");
    // Rows 0, 9, 18 and so on up to 243 are NULL, 28 of the 250.
    const dop_int sparse{r % 9 == 0 ? 0u : 1u, static_cast<i32>(r)};
    bdta3_set_int(g_env, &g_mem, &b->cols[4], r, &sparse);
  }
  // Column 4 is left out because it has NULLs; the first four have a value in every row.
  for (u16 c = 0; c < 4; ++c) b->cols[c].all_present = 1;
  b->n_rows = 250;
  return b;
}

void plain(const std::string& dir, const bdta3* b, const char* name, i32 extended, u32 flags) {
  // Goes in as the buffer size and is passed by address to the writer; its value after the call is
  // the length saved.
  u32 cap = bdta3_get_byte_len_low_ex(b, 0, b->n_rows, nullptr, extended, 1);
  std::vector<u8> pkg(cap);
  i32 err = 0;
  if (bdta3_package_with_space_low(g_env, &g_mem, b, 0, b->n_rows, pkg.data(), &cap, flags, nullptr, extended, &err) ==
          nullptr ||
      err != 0) {
    std::fprintf(stderr, "%s: writer failed (%d)\n", name, err);
    std::exit(1);
  }
  // The road byte is the reverse of the flag: extended 1 is saved as 0, and extended 0 as 1.
  save(dir, name, extended != 0 ? 0 : 1, pkg.data(), cap);
}

void stream(const std::string& dir, const bdta3* b, const char* name, u16 calls_before) {
  // Lives across all calls of the loop, so each package is written with the state left by the ones
  // before it.
  bdta3_stream_ctx ctx{};
  std::vector<u8> pkg(bdta3_get_byte_len_low(b, 0, b->n_rows, nullptr));
  u32 cap = 0;
  // Runs calls_before + 1 times into the same buffer, and only the last package is saved. With 4,
  // that is the fifth.
  for (u32 k = 0; k <= calls_before; ++k) {
    // Reset on every pass, since the previous call got cap by address and may have changed it.
    cap = static_cast<u32>(pkg.size());
    if (bdta3_package_with_buf_auto_mode(g_env, &g_mem, b, 0, b->n_rows, pkg.data(), &cap, &ctx) != 0) {
      std::fprintf(stderr, "%s: stream writer failed\n", name);
      std::exit(1);
    }
  }
  save(dir, name, 2, pkg.data(), cap);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  g_mem.alloc = seed_alloc;
  g_mem.free = seed_free;
  g_mem.ctx = &g_mem;
  g_mem.kind = RT_MEMOBJ_POOL;
  // Comes before the writers that compress.
  cpr_dll_init(CPR_LOAD_ZLIB);
  bdta3* all = every_class();
  plain(dir, all, "w_base_plain", 0, 0);
  plain(dir, all, "w_ext_plain", 1, 0);
  plain(dir, all, "w_base_zlib", 0, 1);
  plain(dir, all, "w_ext_zlib", 1, 1);
  stream(dir, all, "w_stream_zlib", 0);
  stream(dir, all, "w_stream_plain", 4);  // past the trials, compression off
  bdta3* forms = compact();
  plain(dir, forms, "w_base_compactable", 0, 0);
  stream(dir, forms, "w_stream_forms", 0);
  stream(dir, forms, "w_stream_forms_plain", 4);
  std::printf("seeds written to %s\n", dir.c_str());
  return 0;
}
