// Value conversions against the C and C++ libraries, one million values a
// run:
//   int_to_text, double_to_text (FNUM2CHAR_MODE 2), dec_to_text (DEC(18,4)),
//   date_to_text (TIMESTAMP(6), the connection's default model): a batch
//   column into a column-wise DSQL_C_NCHAR array through
//   dpi_dtype2ctype_ex (qz), and the same values written into the same
//   array by snprintf ("%d", "%.17g", "%.4f" of the values as doubles, the
//   timestamp's fields) and std::to_chars.
//   text_to_int, text_to_double, text_to_dec, text_to_date: application
//   text into the stored form of an INT, DOUBLE, DEC(18,4) and
//   TIMESTAMP(6) column through dpi_ctype2dtype (qz), and the same texts
//   read by strtol, strtod, std::from_chars and strptime plus strtol for
//   the fraction.
//   text_to_varchar: short application texts (ASCII words with Chinese
//   between them, as UTF-8 and as GB18030, the server of the same code
//   page) into the stored form of a VARCHAR(40) through dpi_ctype2dtype
//   (qz, the text checked against its code page first), and the same
//   texts copied by memcpy.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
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

namespace {

// Times conversions in both directions over N values a pass. Towards text, run_ex converts a whole
// batch column in one call, while run_peer writes element by element into an equal array; towards
// stored form, run_c2d and run_parse walk the same cached texts with one call per value. Sessions,
// columns, values and texts are all made before the timed loops. The random values come from one
// shared generator, so they depend on the order in which they are drawn.
constexpr u32 N = 1000000;
constexpr i64 STRIDE = 40;  // bytes of one application text element

// A connection as login leaves it and a context lending its date models,
// as a fetch or an execute holds them.
struct session {
  dpi_con con;
  dpi_cnvt_ctx ctx;
  // The code pages are set after the defaults, which could overwrite them, and before
  // dpi_cnvt_update_modes, which works on the block they sit in. Both get the same code, so text
  // has one encoding on either side. The context is set up last, since it takes its zone
  // information from the finished connection.
  explicit session(i32 code = PG_UTF8) {
    dpi_con_init_defaults(&con);
    con.cnvt.local_code = code;
    con.cnvt.svr_code = code;
    dpi_cnvt_update_modes(&con.cnvt);
    con.proto_level = 9;
    dpi_init_zone_info_low(&ctx, &con);
    dpi_set_dynamic_zone_info(&ctx, &con, nullptr);
    ctx.fnum2char_mode = 2;
  }
  // Undone in reverse order: the context gives back its zone information while the connection
  // still exists.
  ~session() {
    dpi_release_dynamic_zone_info(&ctx, &con);
    dpi_con_deinit(&con);
  }
};

// A batch column of N rows of one type code.
struct column {
  // mem supplies the memory for batch, and col points into batch, so col is valid just as long as
  // the batch is. type is a member because the batch is created from its address, as an array of
  // one column type.
  rt_memobj* mem;
  bdta3* batch;
  bdta3_col* col;
  u16 type;
  explicit column(u16 t) : type(t) {
    mem = rt_memobj_heap_create_ex(nullptr, nullptr, 1 << 20, __FILE__, __LINE__);
    batch = bdta3_create_ex(nullptr, mem, 1, &type, __FILE__, __LINE__);
    col = &batch->cols[0];
    if (bdta3_col_data_create_low_ex(nullptr, mem, col, type, N, __FILE__, __LINE__) != 0) std::abort();
    // Sets the flag of all N rows to 1 up front, so that set has to write nothing but the value.
    std::memset(col->data->null_flags, 1, N);
  }
  // The batch is freed first, because its memory belongs to mem.
  ~column() {
    bdta3_free2(nullptr, mem, batch);
    rt_memobj_destroy(nullptr, mem);
  }
  // A copy would free the same batch and destroy the same memory object twice.
  column(const column&) = delete;
  column& operator=(const column&) = delete;
  template <typename T>
  void set(u32 row, const T& v) {
    // The slot starts at row times the element size: with 8-byte elements, row 3 starts at byte
    // 24. T must be the column's stored form and no larger than one element, or the copy runs into
    // the next row. The u64 cast keeps the product from wrapping at 32 bits.
    std::memcpy(static_cast<u8*>(col->data->values) + static_cast<u64>(row) * col->data->cls->elem_size, &v, sizeof v);
  }
};

// The application's column-wise text array with its length and indicator
// arrays, and the per-row result record.
struct text_array {
  std::vector<char> data = std::vector<char>(static_cast<size_t>(N) * STRIDE);
  std::vector<i64> ind = std::vector<i64>(N), len = std::vector<i64>(N);
  std::vector<u8> flags = std::vector<u8>(N);
  dpi_diag diag;
  dpi_fill_info fill{};
  dpi_row_err_info err{};
  // fill and err keep raw pointers into the vectors and to diag, so the vectors must not be
  // resized, nor the object copied or moved, while a conversion uses them.
  text_array() {
    dpi_init_diag(&diag, 3, nullptr);
    fill = {data.data(), STRIDE, ind.data(), len.data(), nullptr};
    err = {&diag, 0, 1, flags.data(), N, nullptr, 0, 0, 1, PG_UTF8, 0};
  }
  ~text_array() { dpi_deinit_diag(&diag); }
  char* elem(u32 i) { return data.data() + static_cast<size_t>(i) * STRIDE; }
};

// The fixed seed makes a program run repeatable, but each caller advances the same state, so a
// second call of int_values returns other numbers than the first.
std::mt19937_64& rng() {
  static std::mt19937_64 r(42);
  return r;
}

std::vector<i32> int_values() {
  std::vector<i32> v(N);
  // Keeps the low 32 bits of each draw, so the values span the whole i32 range, negative ones
  // included.
  for (auto& x : v) x = static_cast<i32>(rng()());
  return v;
}

std::vector<double> double_values() {
  std::uniform_real_distribution<double> u(-1e6, 1e6);
  std::vector<double> v(N);
  for (auto& x : v) x = u(rng());
  return v;
}

// DEC(18,4) values: up to 14 integer digits and 4 fraction digits.
std::vector<i64> dec_units() {
  std::vector<i64> v(N);
  // The remainder is below 10^18, so there are at most 18 digits; the sign comes from a draw of
  // its own.
  for (auto& x : v) x = static_cast<i64>(rng()() % 1000000000000000000ull) * ((rng()() & 1) ? 1 : -1);
  return v;
}

std::string dec_text(i64 units) {
  char b[32];
  // The magnitude is taken in unsigned arithmetic, where even the smallest i64 can be negated. The
  // sign is printed separately because the integer part may be 0: -5 gives 0 and 0005, thus
  // -0.0005, and 12345 gives 1.2345.
  const u64 m = units < 0 ? 0 - static_cast<u64>(units) : static_cast<u64>(units);
  std::snprintf(b, sizeof b, "%s%llu.%04llu", units < 0 ? "-" : "", static_cast<unsigned long long>(m / 10000),
                static_cast<unsigned long long>(m % 10000));
  return b;
}

struct ts_fields {
  int y, mo, d, h, mi, s, us;
};

std::vector<ts_fields> ts_values() {
  std::vector<ts_fields> v(N);
  for (auto& t : v) {
    const u64 r = rng()();
    // All fields come from one 64-bit draw, each from the bits above its shift. A shift of 44
    // leaves 20 bits, 0 to 1048575, just enough to reach each of the 1000000 microsecond values.
    auto field = [r](int shift, u64 n) { return static_cast<int>((r >> shift) % n); };
    // Years run from 1900 to 2099, and days stop at 28 so that the date exists in each month,
    // February included.
    t = {1900 + field(0, 200), 1 + field(8, 12), 1 + field(12, 28), field(20, 24),
         field(28, 60),        field(36, 60),    field(44, 1000000)};
  }
  return v;
}

// ---- Database values into application text ----------------------------------

void run_ex(benchmark::State& st, column& c, const dpi_dtype& t) {
  session s;
  text_array a;
  for (auto _ : st) {
    const i32 rc = dpi_dtype2ctype_ex(&t, c.col, 0, N, DSQL_C_NCHAR, &s.ctx, nullptr, nullptr, &a.fill, &a.err);
    // Errors of single rows are counted in err, so the count is tested besides the return code; a
    // pass with failed rows would give a meaningless time.
    if (rc != DPI_SUCCESS || a.err.n_err != 0) std::abort();
    benchmark::DoNotOptimize(a.data.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * N);
}

// A peer writing value i into element i and its length.
template <typename V, typename F>
void run_peer(benchmark::State& st, const std::vector<V>& values, F write) {
  text_array a;
  for (auto _ : st) {
    for (u32 i = 0; i < N; ++i) {
      a.len[i] = write(a.elem(i), values[i]);
      a.ind[i] = a.len[i];
    }
    benchmark::DoNotOptimize(a.data.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * N);
}

template <typename V>
i64 to_chars_nul(char* e, V v) {
  // to_chars adds no terminator, so it is given 39 of the 40 bytes, and the NUL still fits when it
  // uses them all. The result excludes the NUL, as with snprintf.
  const auto r = std::to_chars(e, e + STRIDE - 1, v);
  *r.ptr = '\0';
  return r.ptr - e;
}

void int_to_text_qz(benchmark::State& st) {
  const auto v = int_values();
  column c(7);
  for (u32 i = 0; i < N; ++i) c.set(i, v[i]);
  dpi_dtype t{};
  t.type = 7;
  t.prec = 10;
  run_ex(st, c, t);
}
void int_to_text_snprintf(benchmark::State& st) {
  run_peer(st, int_values(), [](char* e, i32 x) -> i64 { return std::snprintf(e, STRIDE, "%d", x); });
}
void int_to_text_to_chars(benchmark::State& st) {
  run_peer(st, int_values(), [](char* e, i32 x) { return to_chars_nul(e, x); });
}

void double_to_text_qz(benchmark::State& st) {
  const auto v = double_values();
  column c(11);
  for (u32 i = 0; i < N; ++i) c.set(i, v[i]);
  dpi_dtype t{};
  t.type = 11;
  t.prec = 53;
  run_ex(st, c, t);
}
void double_to_text_snprintf(benchmark::State& st) {
  // Seventeen significant digits are enough to read a double back unchanged: 0.1 becomes
  // 0.10000000000000001. The to_chars variant writes the shortest text with that property, here
  // 0.1, and so has fewer characters to store.
  run_peer(st, double_values(), [](char* e, double x) -> i64 { return std::snprintf(e, STRIDE, "%.17g", x); });
}
void double_to_text_to_chars(benchmark::State& st) {
  run_peer(st, double_values(), [](char* e, double x) { return to_chars_nul(e, x); });
}

void dec_to_text_qz(benchmark::State& st) {
  const auto v = dec_units();
  column c(9);
  for (u32 i = 0; i < N; ++i) {
    // The decimal is built from text and not from a double, so all 18 digits arrive exactly.
    const std::string t = dec_text(v[i]);
    xdec d;
    if (xdec_from_char(&d, t.c_str(), static_cast<i32>(t.size())) != 0) std::abort();
    c.set(i, d);
  }
  dpi_dtype t{};
  t.type = 9;
  t.prec = 18;
  t.scale = 4;
  run_ex(st, c, t);
}
void dec_to_text_snprintf(benchmark::State& st) {
  const auto u = dec_units();
  std::vector<double> v(N);
  // A double holds integers exactly up to 2^53, about 9.007 * 10^15, so longer values are rounded
  // here and their last digits can differ from the DEC text.
  for (u32 i = 0; i < N; ++i) v[i] = static_cast<double>(u[i]) / 10000.0;
  run_peer(st, v, [](char* e, double x) -> i64 { return std::snprintf(e, STRIDE, "%.4f", x); });
}

void date_to_text_qz(benchmark::State& st) {
  const auto v = ts_values();
  column c(16);
  for (u32 i = 0; i < N; ++i) {
    qztime q;
    // The encoder makes no check, so the fields must already be valid, as ts_values ensures.
    // Microseconds times 1000 are nanoseconds, at most 999999000, which fits an int.
    qztime_encode_without_check(&q, v[i].y, v[i].mo, v[i].d, v[i].h, v[i].mi, v[i].s, v[i].us * 1000, QZ_TZ_NONE);
    c.set(i, q);
  }
  dpi_dtype t{};
  t.type = 16;
  t.prec = 26;
  t.scale = 6;
  run_ex(st, c, t);
}
void date_to_text_snprintf(benchmark::State& st) {
  run_peer(st, ts_values(), [](char* e, const ts_fields& f) -> i64 {
    return std::snprintf(e, STRIDE, "%04d-%02d-%02d %02d:%02d:%02d.%06d", f.y, f.mo, f.d, f.h, f.mi, f.s, f.us);
  });
}

// ---- Application text into stored values ------------------------------------

// The texts, each NUL-terminated, at their offsets.
struct texts {
  // All texts lie back to back in one buffer and are found by offset, since pointers would dangle
  // when buf grows. The texts 12 and 345 get offsets 0 and 3 and lengths 2 and 3: the NUL takes a
  // byte but is not counted. The total must stay below 4 GiB for the u32 offsets.
  std::vector<char> buf;
  std::vector<u32> off, len;
  template <typename F>
  explicit texts(F text_of) {
    off.reserve(N);
    len.reserve(N);
    for (u32 i = 0; i < N; ++i) {
      const std::string t = text_of(i);
      off.push_back(static_cast<u32>(buf.size()));
      len.push_back(static_cast<u32>(t.size()));
      buf.insert(buf.end(), t.begin(), t.end());
      buf.push_back('\0');
    }
  }
  const char* at(u32 i) const { return buf.data() + off[i]; }
};

// cap is both the distance between output slots and the capacity given to each conversion, so it
// must hold the longest stored form of the type. code must be the code page the texts were made
// in.
void run_c2d(benchmark::State& st, const texts& tx, const dpi_dtype& t, u64 cap, i32 code = PG_UTF8) {
  session s(code);
  std::vector<u8> out(static_cast<size_t>(N) * cap);
  for (auto _ : st) {
    for (u32 i = 0; i < N; ++i) {
      u64 n = 0, used = 0, used2 = 0;
      const i32 rc = dpi_ctype2dtype(tx.at(i), tx.len[i], DSQL_C_NCHAR, out.data() + static_cast<size_t>(i) * cap, cap,
                                     &t, &s.ctx, &n, &used, &used2);
      // One refused value stops the program and prints its text, since an early return would make
      // the conversion look faster than it is.
      if (rc != DPI_SUCCESS) {
        std::fprintf(stderr, "%d for \"%s\"\n", rc, tx.at(i));
        std::abort();
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * N);
}

template <typename V, typename F>
void run_parse(benchmark::State& st, const texts& tx, F parse) {
  std::vector<V> out(N);
  for (auto _ : st) {
    for (u32 i = 0; i < N; ++i) out[i] = parse(tx.at(i), tx.len[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * N);
}

const texts& int_texts() {
  // Built on the first call and kept until exit, so the variants of a topic read the same texts.
  // The calls stand in the argument lists of the runners, hence outside their timed loops.
  static const texts t([v = int_values()](u32 i) { return std::to_string(v[i]); });
  return t;
}
const texts& double_texts() {
  static const texts t([v = double_values()](u32 i) {
    char b[32];
    *std::to_chars(b, b + 31, v[i]).ptr = '\0';
    return std::string(b);
  });
  return t;
}
const texts& dec_texts() {
  static const texts t([v = dec_units()](u32 i) { return dec_text(v[i]); });
  return t;
}
const texts& date_texts() {
  static const texts t([v = ts_values()](u32 i) {
    char b[40];
    const ts_fields& f = v[i];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%06d", f.y, f.mo, f.d, f.h, f.mi, f.s, f.us);
    return std::string(b);
  });
  return t;
}

void text_to_int_qz(benchmark::State& st) {
  dpi_dtype t{};
  t.type = 7;
  t.prec = 10;
  run_c2d(st, int_texts(), t, 4);
}
void text_to_int_strtol(benchmark::State& st) {
  // The narrowing cast loses nothing, because each text was printed from an i32.
  run_parse<i32>(st, int_texts(), [](const char* p, u32) { return static_cast<i32>(std::strtol(p, nullptr, 10)); });
}
void text_to_int_from_chars(benchmark::State& st) {
  run_parse<i32>(st, int_texts(), [](const char* p, u32 n) {
    i32 v = 0;
    std::from_chars(p, p + n, v);
    return v;
  });
}

void text_to_double_qz(benchmark::State& st) {
  dpi_dtype t{};
  t.type = 11;
  t.prec = 53;
  run_c2d(st, double_texts(), t, 8);
}
void text_to_double_strtod(benchmark::State& st) {
  run_parse<double>(st, double_texts(), [](const char* p, u32) { return std::strtod(p, nullptr); });
}
void text_to_double_from_chars(benchmark::State& st) {
  run_parse<double>(st, double_texts(), [](const char* p, u32 n) {
    double v = 0;
    std::from_chars(p, p + n, v);
    return v;
  });
}

void text_to_dec_qz(benchmark::State& st) {
  dpi_dtype t{};
  t.type = 9;
  t.prec = 18;
  t.scale = 4;
  run_c2d(st, dec_texts(), t, XDEC_MAX_STORED_LEN);
}
void text_to_dec_strtod(benchmark::State& st) {
  run_parse<double>(st, dec_texts(), [](const char* p, u32) { return std::strtod(p, nullptr); });
}

void text_to_date_qz(benchmark::State& st) {
  dpi_dtype t{};
  t.type = 16;
  t.prec = 26;
  t.scale = 6;
  run_c2d(st, date_texts(), t, 8);
}
struct tm_us {
  std::tm tm;
  long us;
};
void text_to_date_strptime(benchmark::State& st) {
  run_parse<tm_us>(st, date_texts(), [](const char* p, u32) {
    tm_us r{};
    // %S reads whole seconds only, so parsing stops at the point and strtol reads the rest. Its
    // result is in microseconds because the texts carry exactly six digits: .001234 gives 1234,
    // with base 10 ignoring the leading zeros.
    const char* e = strptime(p, "%Y-%m-%d %H:%M:%S", &r.tm);
    if (e != nullptr && *e == '.') r.us = std::strtol(e + 1, nullptr, 10);
    return r;
  });
}

// Text of 8 to 32 bytes: ASCII words with one to three Chinese characters
// between them, in code page id.
const texts& mixed_texts(i32 id) {
  auto make = [](i32 code) {
    return texts([code](u32) {
      std::string t;
      std::uniform_int_distribution<int> word(1, 6), han(0x4E00, 0x9FA5), letter('a', 'z'), chars(1, 3);
      // A round starts below 24 bytes and adds at most 6 letters, a space and three characters of
      // 3 bytes, 16 in all. The longest UTF-8 text is thus 23 + 16 = 39 bytes, which fits the
      // 40-byte slots of the VARCHAR benchmarks.
      while (t.size() < 24) {
        for (int i = word(rng()); i > 0; --i) t.push_back(static_cast<char>(letter(rng())));
        t.push_back(' ');
        for (int i = chars(rng()); i > 0; --i) {
          // The range drawn from lies wholly in the three-byte part of UTF-8. The bytes come
          // packed into one number with the lead byte highest: U+4E00 is 0xE4B880 and is split
          // into E4, B8, 80.
          const u32 v = qz_unicode2utf8(static_cast<u32>(han(rng())));
          const char u8[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
          char out[4];
          u64 c = 0, used = 0, w = 0;
          if (code == PG_UTF8) {
            // UTF-8 needs no recoding. For another code page the character is converted and its w
            // bytes are appended; one that cannot be converted is left out.
            t.append(u8, 3);
          } else if (qz_UtfToLocal(u8, 3, code, out, sizeof out, &c, &used, &w) == 0) {
            t.append(out, w);
          }
        }
      }
      return t;
    });
  };
  // Both sets are built on the first call, whichever id is asked for, and from different draws, so
  // their texts differ in content as well as in encoding.
  static const texts utf8 = make(PG_UTF8);
  static const texts gb = make(PG_GB18030);
  return id == PG_UTF8 ? utf8 : gb;
}

dpi_dtype varchar40() {
  dpi_dtype t{};
  t.type = 2;
  t.prec = 40;
  return t;
}
void text_to_varchar_qz(benchmark::State& st) {
  run_c2d(st, mixed_texts(PG_UTF8), varchar40(), 40);
}
void text_to_varchar_gb18030_qz(benchmark::State& st) {
  run_c2d(st, mixed_texts(PG_GB18030), varchar40(), 40, PG_GB18030);
}
// The bare cost of moving the bytes, with the lengths known beforehand and no look at the code
// page.
void text_to_varchar_memcpy(benchmark::State& st) {
  const texts& tx = mixed_texts(PG_UTF8);
  std::vector<u8> out(static_cast<size_t>(N) * 40);
  for (auto _ : st) {
    for (u32 i = 0; i < N; ++i) std::memcpy(out.data() + static_cast<size_t>(i) * 40, tx.at(i), tx.len[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * N);
}

}  // namespace

// Joins the two words into the function name and the displayed name: int_to_text and qz register
// int_to_text_qz as int_to_text/qz. Arg(N) merely shows the count in the name, as the functions
// use N directly.
#define CONV_BENCH(topic, impl) \
  BENCHMARK(topic##_##impl)->Name(#topic "/" #impl)->Arg(N)->Unit(benchmark::kMillisecond)->UseRealTime()

CONV_BENCH(int_to_text, qz);
CONV_BENCH(int_to_text, snprintf);
CONV_BENCH(int_to_text, to_chars);
CONV_BENCH(double_to_text, qz);
CONV_BENCH(double_to_text, snprintf);
CONV_BENCH(double_to_text, to_chars);
CONV_BENCH(dec_to_text, qz);
CONV_BENCH(dec_to_text, snprintf);
CONV_BENCH(date_to_text, qz);
CONV_BENCH(date_to_text, snprintf);
CONV_BENCH(text_to_int, qz);
CONV_BENCH(text_to_int, strtol);
CONV_BENCH(text_to_int, from_chars);
CONV_BENCH(text_to_double, qz);
CONV_BENCH(text_to_double, strtod);
CONV_BENCH(text_to_double, from_chars);
CONV_BENCH(text_to_dec, qz);
CONV_BENCH(text_to_dec, strtod);
CONV_BENCH(text_to_date, qz);
CONV_BENCH(text_to_date, strptime);
CONV_BENCH(text_to_varchar, qz);
CONV_BENCH(text_to_varchar_gb18030, qz);
CONV_BENCH(text_to_varchar, memcpy);
