// Shared pieces of the value-conversion tests: a connection record with
// the fields the conversions read, a conversion context filled from it,
// one-call wrappers of the two single-value dispatchers, and a batch
// column built row by row for the array conversions.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dpi/conv/conv.h"
#include "dpi/conv/c2d.h"
#include "dpi/conv/d2c.h"
#include "dpi/conv/d2cex.h"
#include "dpi/conv/conv_ctx.h"
#include "dpi/con/dpi_con.h"
#include "qz/batch.h"
#include "qz/charset.h"
#include "qz/mem.h"
#include "qz/xdec.h"

using bytes = std::vector<u8>;

// A connection as login leaves it: code pages, modes and settings.
struct conv_con {
  dpi_con con;
  conv_con() {
    dpi_con_init_defaults(&con);
    set_codes(PG_UTF8, PG_UTF8);
    con.proto_level = 9;
  }
  ~conv_con() { dpi_con_deinit(&con); }
  void set_codes(i32 client, i32 server) {
    con.cnvt.local_code = client;
    con.cnvt.svr_code = server;
    dpi_cnvt_update_modes(&con.cnvt);
  }
};

// A context filled from a fixture connection; the tests change its fields.
struct conv_ctx {
  conv_con c;
  dpi_cnvt_ctx ctx;
  conv_ctx() { dpi_init_zone_info_low(&ctx, &c.con); }
  void codes(i32 client, i32 server) {
    c.set_codes(client, server);
    dpi_init_zone_info_low(&ctx, &c.con);
  }
  dpi_cnvt_ctx* operator->() { return &ctx; }
  operator dpi_cnvt_ctx*() { return &ctx; }
};

inline dpi_dtype dtype_of(i32 type, i32 prec = 0, i32 scale = 0) {
  dpi_dtype t{};
  t.type = type;
  t.prec = prec;
  t.scale = scale;
  return t;
}

// Interval type word.
inline i32 iv_word(i32 kind, i32 lead = 9, i32 frac = 6) { return kind * 256 + lead * 16 + frac; }

template <typename T>
bytes bytes_of(const T& v) {
  bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}
inline bytes bytes_of(const char* s) { return bytes(s, s + std::strlen(s)); }
inline bytes bytes_of(const std::string& s) { return bytes(s.begin(), s.end()); }

// The stored form of a decimal text.
inline bytes dec_bytes(const char* text) {
  xdec d;
  EXPECT_EQ(xdec_from_char(&d, text, static_cast<i32>(std::strlen(text))), 0) << text;
  bytes b(XDEC_MAX_STORED_LEN);
  i32 n = 0;
  xdec_write_to_rec(nullptr, &d, b.data(), &n);
  b.resize(static_cast<size_t>(n));
  return b;
}

// The stored form of a datetime value of a type code.
inline bytes time_bytes(i32 type, i32 y, i32 mo, i32 d, i32 h = 0, i32 mi = 0, i32 s = 0, i32 ns = 0,
                        i16 tz = QZ_TZ_NONE) {
  qztime v;
  qztime_encode_without_check(&v, y, mo, d, h, mi, s, ns, tz);
  bytes b(QZ_DT_REC_MAX);
  b.resize(static_cast<size_t>(qztime_write_to_rec4(nullptr, &v, static_cast<i16>(type), b.data(), 0, 0)));
  return b;
}

// One database value into an application type.
struct d2c_result {
  i32 rc = 0;
  i32 used = -1;
  i64 written = -1;
  i64 full = -1;
  bytes out;
};

inline d2c_result d2c(dpi_cnvt_ctx* ctx, const dpi_dtype& t, const bytes& src, dpi_ctype ctype, i64 dst_len,
                      bool with_dst = true) {
  d2c_result r;
  r.out.assign(static_cast<size_t>(dst_len > 0 ? dst_len : 0) + 8, 0xEE);
  r.rc = dpi_dtype2ctype(&t, src.data(), static_cast<u32>(src.size()), ctype, with_dst ? r.out.data() : nullptr,
                         dst_len, ctx, nullptr, &r.used, &r.written, &r.full);
  return r;
}

template <typename T>
T as(const d2c_result& r) {
  T v;
  std::memcpy(&v, r.out.data(), sizeof v);
  return v;
}

inline std::string text_of(const d2c_result& r, i64 n) { return std::string(r.out.begin(), r.out.begin() + n); }

// One application value towards the database.
struct c2d_result {
  i32 rc = 0;
  u64 len = 0, used = 0, used2 = 0;
  bytes out;
};

inline c2d_result c2d(dpi_cnvt_ctx* ctx, const dpi_dtype& t, const void* src, i64 src_len, dpi_ctype ctype,
                      u64 cap = 256) {
  c2d_result r;
  r.out.assign(cap + 8, 0xEE);
  r.rc = dpi_ctype2dtype(src, src_len, ctype, r.out.data(), cap, &t, ctx, &r.len, &r.used, &r.used2);
  return r;
}
inline c2d_result c2d(dpi_cnvt_ctx* ctx, const dpi_dtype& t, const bytes& src, dpi_ctype ctype, u64 cap = 256) {
  return c2d(ctx, t, src.data(), static_cast<i64>(src.size()), ctype, cap);
}
inline c2d_result c2d_text(dpi_cnvt_ctx* ctx, const dpi_dtype& t, const std::string& s, u64 cap = 256) {
  return c2d(ctx, t, s.data(), static_cast<i64>(s.size()), DSQL_C_NCHAR, cap);
}
inline std::string stored_text(const c2d_result& r) { return std::string(r.out.begin(), r.out.begin() + r.len); }

// A batch column of one type code, built row by row through the batch
// library (a NULL row is std::nullopt-like: pass nullptr text / null=true).
struct test_col {
  rt_memobj* mem = nullptr;
  bdta3* batch = nullptr;
  bdta3_col* col = nullptr;
  u16 type;
  explicit test_col(u16 t, u32 capacity = 64) : type(t) {
    mem = rt_memobj_heap_create_ex(nullptr, nullptr, 4096, __FILE__, __LINE__);
    batch = bdta3_create_ex(nullptr, mem, 1, &type, __FILE__, __LINE__);
    col = &batch->cols[0];
    EXPECT_EQ(bdta3_col_data_create_low_ex(nullptr, mem, col, type, capacity, __FILE__, __LINE__), 0);
  }
  ~test_col() {
    bdta3_free2(nullptr, mem, batch);
    rt_memobj_destroy(nullptr, mem);
  }
  template <typename T>
  void set(u32 row, const T& v) {
    std::memcpy(static_cast<u8*>(col->data->values) + static_cast<u64>(row) * col->data->cls->elem_size, &v, sizeof v);
    col->data->null_flags[row] = 1;
  }
  // Text whose trailing blanks go into the cell's blank count.
  void set_text(u32 row, const std::string& s) {
    col->data->null_flags[row] = 1;
    ASSERT_EQ(bdta3_col_assign_str_for_unpack(nullptr, mem, col, row, reinterpret_cast<const u8*>(s.data()),
                                              static_cast<u32>(s.size()), 0),
              0);
  }
  void set_bin(u32 row, const bytes& b) {
    col->data->null_flags[row] = 1;
    ASSERT_EQ(bdta3_col_assign_bin_for_unpack(nullptr, mem, col, row, b.data(), static_cast<u32>(b.size())), 0);
  }
  void set_null(u32 row) { col->data->null_flags[row] = 0; }
};

// The application arrays and the per-row result record of one run.
struct test_run {
  i64 stride;
  std::vector<u8> data;
  std::vector<i64> ind, len, copied_len;
  std::vector<u8> flags;
  std::vector<i16> status;
  dpi_diag diag;
  dpi_fill_info fill{};
  dpi_row_err_info err{};
  test_run(u32 n, i64 stride_bytes, bool with_data = true) : stride(stride_bytes) {
    data.assign(static_cast<size_t>(n * stride_bytes + 16), 0xEE);
    ind.assign(n, -77);
    len.assign(n, -77);
    copied_len.assign(n, -77);
    flags.assign(n, 0);
    status.assign(n, 0);
    dpi_init_diag(&diag, 3, nullptr);
    fill.data = with_data ? data.data() : nullptr;
    fill.stride = with_data ? stride_bytes : 0;
    fill.ind = ind.data();
    fill.len = len.data();
    fill.copied = copied_len.data();
    err.diag = &diag;
    err.row_base = 0;
    err.col = 1;
    err.row_flags = flags.data();
    err.row_flags_cap = n;
    err.status = status.data();
    err.lang = 1;
    err.local_code = PG_UTF8;
  }
  ~test_run() { dpi_deinit_diag(&diag); }
  u8* elem(u32 i) { return data.data() + static_cast<size_t>(i) * static_cast<size_t>(stride); }
  template <typename T>
  T at(u32 i) {
    T v;
    std::memcpy(&v, elem(i), sizeof v);
    return v;
  }
  std::string text(u32 i, size_t n) { return std::string(reinterpret_cast<char*>(elem(i)), n); }
  // Diagnostic record codes and rows, in order.
  std::vector<std::pair<i32, i64>> records() {
    std::vector<std::pair<i32, i64>> v;
    for (u32 k = 1; k <= diag.count; ++k) {
      const dpi_diag_rec* r = dpi_get_diag_nth_rec(&diag, k);
      v.emplace_back(r->code, r->row);
    }
    return v;
  }
};

inline i32 run_ex(dpi_cnvt_ctx* ctx, const dpi_dtype& t, test_col& col, u32 first, u32 n, dpi_ctype ctype,
                  test_run& run, i32* src_lens = nullptr, i64* copied = nullptr) {
  return dpi_dtype2ctype_ex(&t, col.col, first, n, ctype, ctx, src_lens, copied, &run.fill, &run.err);
}
