// Batch package reading: one extended package of 10,000 rows of INTEGER,
// DEC(18,4), VARCHAR(20) (1-20 bytes with trailing blanks, 5 % NULL) and
// DATE, read into a new batch freed each iteration.
//   unpack/qz/10000       bdta3_unpack_low (extended) + bdta3_free2, pool memory
//   unpack/pgcopy/10000   the same rows in PostgreSQL's binary COPY layout,
//                         decoded in one pass into the same column forms
//                         (base-10000 digits into the decimal stored form,
//                         days into dates, strings into cells with their
//                         blank counts), columns allocated per iteration
//   unpack/memcpy/10000   a copy of the package's bytes
//   unpack/structs/10000  packed fixed-width records copied into the columns
//   unpack_z/qz/10000     the zlib-compressed package through the reader
//   unpack_z/zlib/10000   zlib's uncompress of the same compressed body alone
// Package writing, from the batch those rows decode into (decoded once):
//   pack/qz/10000         bdta3_package_with_space_low (extended) into a buffer
//                         sized by bdta3_get_byte_len_low_ex each run
//   pack/pgcopy/10000     the same columns written in PostgreSQL's binary COPY
//                         layout (base-10000 decimals, day numbers, blanks
//                         written out, byte swaps) into a preallocated buffer
//   pack/memcpy/10000     a copy of the package's bytes
//   pack_z/qz/10000       the same writer, compressed
//   pack_z/zlib/10000     zlib's compress2 of the same body at the writer's level
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calc/qztime.h"
#include "calc/xdec.h"
#include "dta/bdta3.h"
#include "knl/rt_memobj.h"
#include "support/qzenv.h"
#include "util/utl_cpr.h"

namespace {

// The decoders and encode_pgcopy loop to this constant instead of reading a row count from their
// input, so each input must hold exactly this many rows.
constexpr u32 ROWS = 10000;
constexpr u16 COLS = 4;

// One generated row, the common source for package, pgcopy and packed. str is filled even when
// null_str is set; package and pgcopy then leave it out, while packed still stores it.
struct Row {
  i32 i;
  std::string dec;  // text with 4 decimals
  bool null_str;
  std::string str;  // 1-20 bytes, trailing blanks included
  i32 y, m, d;
};

// The inputs of the runs, all derived from the same rows and built once by data().
struct Data {
  std::vector<Row> rows;
  std::vector<u8> pkg, zpkg, zbody;  // extended package, compressed form, its compressed body
  // Length of the body before compression, without the 15-byte header. It goes into the header of
  // zpkg and sizes the output buffer of unpack_z_zlib.
  u32 body_len = 0;
  std::vector<u8> pgcopy;
  std::vector<u8> structs;
};

// ---- byte writers -------------------------------------------------------------------

void le(std::vector<u8>& b, u64 v, int n) {
  // Low byte first: le(b, 1000, 2) appends 0xE8, 0x03.
  for (int k = 0; k < n; ++k) b.push_back(static_cast<u8>(v >> (8 * k)));
}
void be(std::vector<u8>& b, u64 v, int n) {
  // High byte first: be(b, 1000, 2) appends 0x03, 0xE8.
  for (int k = n - 1; k >= 0; --k) b.push_back(static_cast<u8>(v >> (8 * k)));
}

// Counts in years that begin in March, so a leap day falls at the end of its year and needs no
// special case. 2000-01-01 becomes year 1999, era 4, yoe 399, doy 306, doe 146037, and the result
// is 4 * 146097 + 146037 - 719468 = 10957.
i32 days_from_civil(i32 y, i32 m, i32 d) {  // days since 1970-01-01
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to round down.
  const i32 era = (y >= 0 ? y : y - 399) / 400;
  const i32 yoe = y - era * 400;
  const i32 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const i32 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years; 719468 is the distance from 0000-03-01 to
  // 1970-01-01.
  return era * 146097 + doe - 719468;
}

// Builds the package body without its header: type codes, one zero word per column, then the
// columns one after another. A column that starts with the word 1 goes straight on to its values;
// the string column starts with 0 and has one flag byte per row before its values.
std::vector<u8> package(const std::vector<Row>& rows) {
  std::vector<u8> body;
  // One 2-byte code per column in column order; their number has to match COLS, which with_header
  // writes.
  for (u16 t : {7, 9, 2, 14}) le(body, t, 2);
  for (int c = 0; c < COLS; ++c) le(body, 0, 4);
  le(body, 1, 4);
  for (const Row& r : rows) le(body, static_cast<u32>(r.i), 4);
  le(body, 1, 4);
  for (const Row& r : rows) {
    xdec x;
    xdec_from_char(&x, r.dec.data(), static_cast<i32>(r.dec.size()));
    // The length takes four bytes here although packed stores it in one, and only the used bytes
    // of the value follow.
    le(body, x.len, 4);
    body.insert(body.end(), x.value, x.value + x.len);
  }
  le(body, 0, 4);
  // The flags of all rows come first. A NULL row then adds nothing to the strings, so a reader
  // needs the flags to tell which row a string belongs to.
  for (const Row& r : rows) body.push_back(r.null_str ? 0 : 1);
  for (const Row& r : rows)
    if (!r.null_str) {
      le(body, 0, 4);
      // The length includes the trailing blanks, which are written out as data. check_peers still
      // expects the batch read from this to hold them as a blank count, as decode_pgcopy does.
      le(body, r.str.size(), 4);
      body.insert(body.end(), r.str.begin(), r.str.end());
    }
  le(body, 1, 4);
  for (const Row& r : rows) {
    le(body, static_cast<u16>(r.y), 2);
    body.push_back(static_cast<u8>(r.m));
    body.push_back(static_cast<u8>(r.d));
    body.insert(body.end(), 6, 0);  // hour, minute, second, microseconds
    // The same value that days_to_date stores in tz; check_peers compares whole dates, so the two
    // must agree.
    le(body, 1000, 2);
  }
  return body;
}

// Prepends the 15 header bytes: 4 for rows, 2 for columns, 4 and 4 for two sizes, 1 for flags.
// orig is used only when flags is not 0.
std::vector<u8> with_header(const std::vector<u8>& payload, u32 orig, u8 flags) {
  std::vector<u8> p;
  le(p, ROWS, 4);
  le(p, COLS, 2);
  le(p, 15 + payload.size(), 4);
  // Without compression this repeats the total size, header included. With it, the field holds the
  // uncompressed length of the body alone.
  le(p, flags ? orig : 15 + payload.size(), 4);
  p.push_back(flags);
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// PostgreSQL NUMERIC: ndigits, weight, sign, dscale, then base-10000 digits.
void pg_numeric(std::vector<u8>& b, const std::string& text) {
  // Cuts the text into groups of four digits on both sides of the point. "-123.4500" gives the
  // groups 123 and 4500 with weight 0 and sign 0x4000, in a field of 8 + 2 * 2 = 12 bytes.
  const bool neg = text[0] == '-';
  std::string t = neg ? text.substr(1) : text;
  // The text must contain a point, as the format in data() ensures. Without one, dot + 1 would
  // wrap to 0 and the integer digits would be taken again as the fraction.
  const size_t dot = t.find('.');
  std::string ip = t.substr(0, dot), fp = t.substr(dot + 1);
  while (ip.size() % 4) ip = "0" + ip;
  while (fp.size() % 4) fp += "0";
  std::vector<u16> dg;
  for (size_t k = 0; k < ip.size(); k += 4) dg.push_back(static_cast<u16>(std::stoi(ip.substr(k, 4))));
  // The weight is the power of 10000 of the first group. Each leading zero group dropped below
  // lowers it by one: "0.0005" gives the groups 0 and 5, then only 5 with weight -1.
  i32 weight = static_cast<i32>(ip.size() / 4) - 1;
  for (size_t k = 0; k < fp.size(); k += 4) dg.push_back(static_cast<u16>(std::stoi(fp.substr(k, 4))));
  while (!dg.empty() && dg.front() == 0) dg.erase(dg.begin()), --weight;
  while (!dg.empty() && dg.back() == 0) dg.pop_back();
  // For a zero value the loop has dropped every group and moved the weight down; the canonical
  // form, also written by xdec_to_numeric, has weight 0.
  if (dg.empty()) weight = 0;
  be(b, 8 + 2 * dg.size(), 4);
  be(b, dg.size(), 2);
  be(b, static_cast<u16>(weight), 2);
  // A text such as "-0.0000" is written as plain zero, without the sign.
  be(b, neg && !dg.empty() ? 0x4000 : 0, 2);
  be(b, 4, 2);
  for (u16 d : dg) be(b, d, 2);
}

std::vector<u8> pgcopy(const std::vector<Row>& rows) {
  // The 11-byte signature and the two 4-byte zero words after it make the 19 bytes that
  // decode_pgcopy skips.
  std::vector<u8> b = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', 0xFF, '\r', '\n', 0};
  be(b, 0, 4);
  be(b, 0, 4);
  const i32 pg_epoch = days_from_civil(2000, 1, 1);
  for (const Row& r : rows) {
    be(b, COLS, 2);
    be(b, 4, 4);
    be(b, static_cast<u32>(r.i), 4);
    pg_numeric(b, r.dec);
    if (r.null_str) {
      // A length of -1 marks NULL and no data bytes follow it.
      be(b, 0xFFFFFFFFu, 4);
    } else {
      be(b, r.str.size(), 4);
      b.insert(b.end(), r.str.begin(), r.str.end());
    }
    be(b, 4, 4);
    be(b, static_cast<u32>(days_from_civil(r.y, r.m, r.d) - pg_epoch), 4);
  }
  // A field count of -1 ends the stream.
  be(b, 0xFFFF, 2);
  return b;
}

// Packed records: i32, u8 null, u8 dec length, 21 dec bytes, u8 string
// length, 20 string bytes, 13 date bytes.
constexpr size_t REC = 4 + 1 + 1 + 21 + 1 + 20 + 13;

// Field offsets in a record: integer 0, flag 4, decimal length 5, decimal 6, string length 27,
// string 28, date 48, for 61 bytes in all. decode_structs reads by these numbers, so a changed
// width has to be changed there too.
std::vector<u8> packed(const std::vector<Row>& rows) {
  std::vector<u8> b;
  for (const Row& r : rows) {
    le(b, static_cast<u32>(r.i), 4);
    b.push_back(r.null_str ? 0 : 1);
    xdec x;
    xdec_from_char(&x, r.dec.data(), static_cast<i32>(r.dec.size()));
    b.push_back(x.len);
    b.insert(b.end(), x.value, x.value + 21);
    // The real length is taken before the padding to 20 bytes, which is there only to keep the
    // record width fixed.
    b.push_back(static_cast<u8>(r.str.size()));
    std::string s = r.str;
    s.resize(20, ' ');
    b.insert(b.end(), s.begin(), s.end());
    le(b, static_cast<u16>(r.y), 2);
    b.push_back(static_cast<u8>(r.m));
    b.push_back(static_cast<u8>(r.d));
    // Seven zeros here against six in package: the record holds the 13 bytes that decode_structs
    // copies straight into a qztime, while the package form of a date has 12.
    b.insert(b.end(), 7, 0);
    le(b, 1000, 2);
  }
  return b;
}

// Builds the inputs on the first call, which check_peers makes before main, so no run times this
// work. The fixed seed gives the same rows in every process, and adding or reordering rng() calls
// changes all the data that follows.
const Data& data() {
  static Data d = [] {
    Data x;
    std::mt19937_64 rng(7);
    for (u32 k = 0; k < ROWS; ++k) {
      Row r;
      r.i = static_cast<i32>(rng());
      // Up to 14 digits, of which the last four become the decimals: 12345 is printed as 1.2345
      // and 10005 as 1.0005, where %04lld keeps the inner zeros.
      const i64 v = static_cast<i64>(rng() % 100000000000000ull);
      char buf[40];
      std::snprintf(buf, sizeof buf, "%s%lld.%04lld", (rng() & 1) ? "-" : "", static_cast<long long>(v / 10000),
                    static_cast<long long>(v % 10000));
      r.dec = buf;
      r.null_str = rng() % 20 == 0;
      // At most half of the bytes are blanks, so a string has at least one letter: length 1 gives
      // 0 blanks, length 20 at most 10.
      const u32 len = 1 + static_cast<u32>(rng() % 20), blanks = static_cast<u32>(rng() % (len + 1)) / 2;
      for (u32 c = 0; c < len; ++c) r.str += c < len - blanks ? static_cast<char>('a' + rng() % 26) : ' ';
      r.y = 1900 + static_cast<i32>(rng() % 200);
      r.m = 1 + static_cast<i32>(rng() % 12);
      // Days stop at 28 so that every month has them.
      r.d = 1 + static_cast<i32>(rng() % 28);
      x.rows.push_back(r);
    }
    const std::vector<u8> body = package(x.rows);
    x.body_len = static_cast<u32>(body.size());
    x.pkg = with_header(body, 0, 0);
    uLongf zn = compressBound(body.size());
    x.zbody.resize(zn);
    // On entry zn is the capacity, on return the compressed length, to which the buffer is then
    // cut. with_header takes its size from that.
    compress(x.zbody.data(), &zn, body.data(), body.size());
    x.zbody.resize(zn);
    x.zpkg = with_header(x.zbody, x.body_len, 1);
    x.pgcopy = pgcopy(x.rows);
    x.structs = packed(x.rows);
    return x;
  }();
  return d;
}

// ---- the pgcopy peer: one pass, byte swaps, columns allocated per run ---------

struct Columns {
  // One byte per row and column: 1 for a value, 0 for NULL.
  u8* flags[COLS];
  i32* ints;
  xdec* decs;
  bdta3_str_cell* cells;
  // One byte area shared by all strings. The cells point into it, and used is the offset of the
  // next free byte.
  u8* space;
  qztime* dates;
  u32 used = 0;

  // malloc leaves the memory unset, so a decoder has to write whatever is read later. The unpack
  // runs build a Columns per iteration, which puts these allocations inside the measured time.
  Columns() {
    for (auto& f : flags) f = static_cast<u8*>(std::malloc(ROWS));
    ints = static_cast<i32*>(std::malloc(ROWS * sizeof(i32)));
    decs = static_cast<xdec*>(std::malloc(ROWS * sizeof(xdec)));
    cells = static_cast<bdta3_str_cell*>(std::malloc(ROWS * sizeof(bdta3_str_cell)));
    space = static_cast<u8*>(std::malloc(ROWS * 48));
    dates = static_cast<qztime*>(std::malloc(ROWS * sizeof(qztime)));
  }
  // The cells own no bytes of their own; their text goes with space. A copied Columns would free
  // the same buffers twice, so the decoders take it by reference.
  ~Columns() {
    for (auto& f : flags) std::free(f);
    std::free(ints);
    std::free(decs);
    std::free(cells);
    std::free(space);
    std::free(dates);
  }
};

inline u16 rd16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
inline u32 rd32(const u8* p) { return __builtin_bswap32(*reinterpret_cast<const u32*>(p)); }

// Base-10000 digits into the order-preserving stored form (base 100).
inline void numeric_to_xdec(const u8* p, xdec* x) {
  // p points just past the field length: digit count at 0, weight at 2, sign at 4, digits from 8.
  // The scale at 6 is not needed.
  const u16 n = rd16(p), neg = rd16(p + 4) == 0x4000;
  const i16 weight = static_cast<i16>(rd16(p + 2));
  if (n == 0) {
    x->sign = XDEC_SIGN_ZERO;
    // This byte lies between the first bytes of negative values (0x3E - w) and of positive ones
    // (0xC1 + w) in this data, so zero sorts between them.
    x->value[0] = 0x80;
    x->len = 1;
    x->value[1] = 0;
    return;
  }
  // Room for 32 groups of two base-100 digits. The rows here need at most four groups: ten integer
  // digits take three and the decimals one.
  u8 d100[2 * 32];
  u32 k = 0;
  for (u16 j = 0; j < n; ++j) {
    const u16 g = rd16(p + 8 + 2 * j);
    d100[k++] = static_cast<u8>(g / 100);
    d100[k++] = static_cast<u8>(g % 100);
  }
  u32 first = 0;
  // Exponent in base 100 of the upper half of the first group. For 1.2345 the groups 1 and 2345
  // split into 0, 1, 23, 45 with w = 1; the leading 0 is skipped, w becomes 0, and the bytes are
  // 0xC1, 2, 24, 46.
  i32 w = 2 * weight + 1;
  // One check is enough, because the first group is never 0 and so at most its upper half is.
  if (d100[0] == 0) first = 1, --w;
  while (k > first && d100[k - 1] == 0) --k;
  u8* v = x->value;
  u32 len = 1;
  if (neg) {
    // Exponent and digits are both inverted so that a larger magnitude gives smaller bytes and
    // sorts lower.
    v[0] = static_cast<u8>(0x3E - w);
    for (u32 j = first; j < k; ++j) v[len++] = static_cast<u8>(101 - d100[j]);
    // The end mark is greater than any digit byte, whose maximum is 101. It makes -1.23 (100, 78,
    // 102) sort above -1.2345 (100, 78, 56, ...), which shares its prefix. It is left out when the
    // 21 bytes are full.
    if (len < 21) v[len++] = 102;
  } else {
    v[0] = static_cast<u8>(0xC1 + w);
    for (u32 j = first; j < k; ++j) v[len++] = static_cast<u8>(d100[j] + 1);
  }
  // The closing zero lies behind the value and is not counted in len.
  v[len] = 0;
  x->len = static_cast<u8>(len);
  x->weight = static_cast<i16>(w);
  x->sign = neg ? XDEC_SIGN_NEG : XDEC_SIGN_POS;
}

inline void days_to_date(i32 z, qztime* t) {  // days since 2000-01-01
  // Moves the origin from 2000-01-01 to 1970-01-01 (10957 days) and on to 0000-03-01, undoing
  // days_from_civil. Day 0 becomes 730425: era 4, doe 146037, yoe 399, doy 306, mp 10, which is 1
  // January 2000.
  z += 10957 + 719468;
  const i32 era = (z >= 0 ? z : z - 146096) / 146097;
  const i32 doe = z - era * 146097;
  // The small quotients take out the leap days before dividing by 365, so the last day of a leap
  // year does not spill into the next year.
  const i32 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const i32 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const i32 mp = (5 * doy + 2) / 153;
  const i32 d = doy - (153 * mp + 2) / 5 + 1;
  const i32 m = mp < 10 ? mp + 3 : mp - 9;
  // Clears the time fields and any padding as well, since check_peers compares dates with memcmp
  // over the whole struct.
  std::memset(t, 0, sizeof *t);
  t->year = static_cast<i16>(yoe + era * 400 + (m <= 2));
  t->month = static_cast<u8>(m);
  t->day = static_cast<u8>(d);
  t->tz = 1000;
}

void decode_pgcopy(const std::vector<u8>& in, Columns& c) {
  // Skips the signature and the two words after it. From here p moves field by field, so a wrong
  // step in one row shifts everything behind it.
  const u8* p = in.data() + 19;
  for (u32 r = 0; r < ROWS; ++r) {
    p += 2;
    c.flags[0][r] = 1;
    c.ints[r] = static_cast<i32>(rd32(p + 4));
    p += 8;
    const u32 nlen = rd32(p);
    c.flags[1][r] = 1;
    numeric_to_xdec(p + 4, &c.decs[r]);
    p += 4 + nlen;
    const u32 slen = rd32(p);
    p += 4;
    // Only the flag is written for a NULL. Its cell stays unset, so a reader has to look at the
    // flag first.
    if (slen == 0xFFFFFFFFu) {
      c.flags[2][r] = 0;
    } else {
      // Trailing blanks become a count and are not copied: "ab" followed by two blanks gives len 2
      // and n_blank 2. p still moves by the full slen.
      u32 n = slen;
      while (n > 0 && p[n - 1] == ' ') --n;
      bdta3_str_cell& cell = c.cells[r];
      cell.len = n;
      cell.n_blank = slen - n;
      cell.data = c.space + c.used;
      std::memcpy(cell.data, p, n);
      c.used += n;
      c.flags[2][r] = 1;
      p += slen;
    }
    c.flags[3][r] = 1;
    days_to_date(static_cast<i32>(rd32(p + 4)), &c.dates[r]);
    p += 8;
  }
}

void decode_structs(const std::vector<u8>& in, Columns& c) {
  const u8* p = in.data();
  for (u32 r = 0; r < ROWS; ++r, p += REC) {
    // Records are 61 bytes long, so their fields are mostly unaligned and are copied with memcpy.
    std::memcpy(&c.ints[r], p, 4);
    c.flags[0][r] = 1;
    c.flags[2][r] = p[4];
    c.decs[r].len = p[5];
    std::memcpy(c.decs[r].value, p + 6, 21);
    c.flags[1][r] = 1;
    bdta3_str_cell& cell = c.cells[r];
    cell.len = p[27];
    // Blanks stay part of len here, unlike in decode_pgcopy; check_peers does not compare these
    // cells.
    cell.n_blank = 0;
    cell.data = c.space + c.used;
    // Copies a fixed 20 bytes but advances used by the real length, so the next string overwrites
    // the padding. The 48 bytes per row in space leave room for the overhang of the last one.
    std::memcpy(cell.data, p + 28, 20);
    c.used += cell.len;
    std::memcpy(&c.dates[r], p + 48, 13);
    c.flags[3][r] = 1;
  }
}

// ---- the runs ------------------------------------------------------------------

struct Pool {
  qzenv env = qz_test::make_env();
  // Initialised with the address of env, so env has to be declared before it.
  rt_memobj* mem = rt_memobj_vpool_create_ex(&env, "bench_batch", nullptr, 1 << 20, __FILE__, __LINE__, 0);
  Pool() { cpr_dll_init(CPR_LOAD_ZLIB); }
  ~Pool() {
    rt_memobj_destroy(&env, mem);
    cpr_dll_deinit();
  }
};

void unpack_qz(benchmark::State& st) {
  Pool pool;
  const std::vector<u8>& pkg = data().pkg;
  for (auto _ : st) {
    i32 err;
    bdta3* b = bdta3_unpack_low(&pool.env, pool.mem, pkg.data(), 0, 1, &err);
    benchmark::DoNotOptimize(b);
    // Freed within the iteration, so that batches do not pile up in the pool; the release is part
    // of the measured time.
    bdta3_free2(&pool.env, pool.mem, b);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * pkg.size()));
}

void unpack_z_qz(benchmark::State& st) {
  Pool pool;
  const std::vector<u8>& pkg = data().zpkg;
  for (auto _ : st) {
    i32 err;
    bdta3* b = bdta3_unpack_low(&pool.env, pool.mem, pkg.data(), 0, 1, &err);
    benchmark::DoNotOptimize(b);
    bdta3_free2(&pool.env, pool.mem, b);
  }
}

void unpack_z_zlib(benchmark::State& st) {
  const Data& d = data();
  std::vector<u8> out(d.body_len);
  for (auto _ : st) {
    // uncompress replaces n with the length it produced, so the capacity is set again for each
    // call.
    uLongf n = out.size();
    uncompress(out.data(), &n, d.zbody.data(), d.zbody.size());
    benchmark::DoNotOptimize(out.data());
  }
}

void unpack_pgcopy(benchmark::State& st) {
  const std::vector<u8>& in = data().pgcopy;
  for (auto _ : st) {
    // Declared inside the loop so that allocation and release count, as they do for the batch in
    // unpack_qz.
    Columns c;
    decode_pgcopy(in, c);
    benchmark::DoNotOptimize(c.decs);
  }
}

void unpack_memcpy(benchmark::State& st) {
  const std::vector<u8>& pkg = data().pkg;
  std::vector<u8> out(pkg.size());
  for (auto _ : st) {
    std::memcpy(out.data(), pkg.data(), pkg.size());
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler assume the copied bytes are read; otherwise it could drop the copy.
    benchmark::ClobberMemory();
  }
}

void unpack_structs(benchmark::State& st) {
  const std::vector<u8>& in = data().structs;
  for (auto _ : st) {
    Columns c;
    decode_structs(in, c);
    benchmark::DoNotOptimize(c.decs);
  }
}

// ---- writing ---------------------------------------------------------------

inline void wr16(u8*& p, u32 v) {
  // Swapping suits a little-endian host. The memcpy is needed because variable-length fields leave
  // p at odd addresses.
  const u16 x = __builtin_bswap16(static_cast<u16>(v));
  std::memcpy(p, &x, 2);
  p += 2;
}
inline void wr32(u8*& p, u32 v) {
  const u32 x = __builtin_bswap32(v);
  std::memcpy(p, &x, 4);
  p += 4;
}

// The stored form (base 100) into NUMERIC base-10000 groups, dscale 4.
inline void xdec_to_numeric(const xdec* x, u8*& p) {
  // Writes the same 12 bytes as pg_numeric does for zero: length 8, no digits, weight 0, no sign,
  // scale 4.
  if (x->sign == XDEC_SIGN_ZERO || x->len <= 1) {
    wr32(p, 8);
    wr16(p, 0);
    wr16(p, 0);
    wr16(p, 0);
    wr16(p, 4);
    return;
  }
  const bool neg = x->sign == XDEC_SIGN_NEG;
  const u8* v = x->value;
  const i32 w = neg ? 0x3E - v[0] : v[0] - 0xC1;
  u32 n = x->len - 1;
  // The end mark 102 is not a digit. It is tested for because a value that fills all 21 bytes does
  // not have it.
  if (neg && v[n] == 102) --n;
  // Starts as zeros because each group is the sum of up to two base-100 digits.
  u16 groups[24] = {};
  // Plain division would round -1 / 2 to 0; this form gives -1, and -2 / 2 stays -1.
  const i32 top = w >= 0 ? w / 2 : -((1 - w) / 2);  // floor(w / 2)
  i32 last = top;
  for (u32 j = 0; j < n; ++j) {
    const u8 d = neg ? static_cast<u8>(101 - v[1 + j]) : static_cast<u8>(v[1 + j] - 1);
    const i32 e = w - static_cast<i32>(j);
    const i32 g = e >= 0 ? e / 2 : -((1 - e) / 2);
    // A digit with an odd exponent is the upper half of its group. For 1.2345, w is 0: digit 1
    // goes to group 0, then 23 at exponent -1 adds 2300 and 45 at -2 adds 45 to group -1, giving 1
    // and 2345.
    groups[top - g] = static_cast<u16>(groups[top - g] + ((e & 1) != 0 ? d * 100 : d));
    last = g;
  }
  const u32 ng = static_cast<u32>(top - last + 1);
  wr32(p, 8 + 2 * ng);
  wr16(p, ng);
  wr16(p, static_cast<u16>(top));
  wr16(p, neg ? 0x4000 : 0);
  wr16(p, 4);
  for (u32 k = 0; k < ng; ++k) wr16(p, groups[k]);
}

// One pass over the columns of the batch, row by row.
size_t encode_pgcopy(const bdta3* b, u8* out) {
  // The signature and eight zero bytes, as pgcopy writes them. The caller must give out room for
  // the whole stream, since no capacity is passed.
  static const u8 head[] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', 0xFF, '\r', '\n', 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(out, head, sizeof head);
  u8* p = out + sizeof head;
  // Columns are taken by position and cast to fixed types, so the batch must be one read from the
  // packages built here.
  const i32* ints = static_cast<const i32*>(b->cols[0].data->values);
  const xdec* decs = static_cast<const xdec*>(b->cols[1].data->values);
  const bdta3_str_cell* cells = bdta3_str_cells(b->cols[2].data);
  const u8* sflags = b->cols[2].data->null_flags;
  const qztime* dates = static_cast<const qztime*>(b->cols[3].data->values);
  static const i32 pg_epoch = days_from_civil(2000, 1, 1);
  for (u32 r = 0; r < ROWS; ++r) {
    wr16(p, COLS);
    wr32(p, 4);
    wr32(p, static_cast<u32>(ints[r]));
    xdec_to_numeric(&decs[r], p);
    if (sflags[r] == 0) {
      wr32(p, 0xFFFFFFFFu);
    } else {
      const bdta3_str_cell& c = cells[r];
      // The length counts the blanks that the batch keeps only as a number; they are written out
      // again below.
      wr32(p, c.len + c.n_blank);
      std::memcpy(p, c.data, c.len);
      std::memset(p + c.len, ' ', c.n_blank);
      p += c.len + c.n_blank;
    }
    wr32(p, 4);
    wr32(p, static_cast<u32>(days_from_civil(dates[r].year, dates[r].month, dates[r].day) - pg_epoch));
  }
  wr16(p, 0xFFFF);
  return static_cast<size_t>(p - out);
}

struct Written {
  // Declared before b because b lives in this pool. The destructor body frees b first, and the
  // pool goes afterwards as a member.
  Pool pool;
  bdta3* b = nullptr;
  std::vector<u8> out;
  Written() {
    i32 err;
    b = bdta3_unpack_low(&pool.env, pool.mem, data().pkg.data(), 0, 1, &err);
    // The same buffer takes either the package or the COPY stream, hence the generous size.
    out.resize(2 * data().pkg.size() + 4096);
  }
  ~Written() { bdta3_free2(&pool.env, pool.mem, b); }
};

void pack_run(benchmark::State& st, u32 flags) {
  Written w;
  for (auto _ : st) {
    // Computed inside the loop, so sizing is timed along with writing, and cap is fresh for each
    // call that gets its address.
    u32 cap = bdta3_get_byte_len_low_ex(w.b, 0, ROWS, nullptr, 1, 1);
    i32 err;
    bdta3_package_with_space_low(&w.pool.env, w.pool.mem, w.b, 0, ROWS, w.out.data(), &cap, flags, nullptr, 1, &err);
    benchmark::DoNotOptimize(w.out.data());
    benchmark::ClobberMemory();
  }
}
void pack_qz(benchmark::State& st) { pack_run(st, 0); }
void pack_z_qz(benchmark::State& st) { pack_run(st, 1); }

void pack_pgcopy(benchmark::State& st) {
  Written w;
  for (auto _ : st) {
    benchmark::DoNotOptimize(encode_pgcopy(w.b, w.out.data()));
    benchmark::ClobberMemory();
  }
}

void pack_memcpy(benchmark::State& st) {
  const std::vector<u8>& pkg = data().pkg;
  std::vector<u8> out(pkg.size());
  for (auto _ : st) {
    std::memcpy(out.data(), pkg.data(), pkg.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void pack_z_zlib(benchmark::State& st) {
  const std::vector<u8>& pkg = data().pkg;
  std::vector<u8> out(compressBound(pkg.size()));
  for (auto _ : st) {
    uLongf n = out.size();
    // Skips the 15 header bytes, so that only the body is compressed.
    compress2(out.data(), &n, pkg.data() + 15, pkg.size() - 15, Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(out.data());
  }
}

// The peers decode the same values, or the comparison means nothing.
int check_peers() {
  // Compares the package reader with decode_pgcopy, then writes the batch in both forms and checks
  // the results. A mismatch aborts the process before any benchmark runs.
  Pool pool;
  i32 err;
  bdta3* b = bdta3_unpack_low(&pool.env, pool.mem, data().pkg.data(), 0, 1, &err);
  bdta3* z = bdta3_unpack_low(&pool.env, pool.mem, data().zpkg.data(), 0, 1, &err);
  if (b == nullptr || z == nullptr) {
    std::fprintf(stderr, "bench_batch: the package does not read: %d\n", err);
    std::abort();
  }
  Columns c;
  decode_pgcopy(data().pgcopy, c);
  const xdec* decs = static_cast<const xdec*>(b->cols[1].data->values);
  const qztime* dates = static_cast<const qztime*>(b->cols[3].data->values);
  for (u32 r = 0; r < ROWS; ++r) {
    const bdta3_str_cell& s = bdta3_str_cells(b->cols[2].data)[r];
    // Decimals are compared only up to their length, and string cells only where the flag says
    // there is a value, because the rest may be unset.
    const bool same = static_cast<const i32*>(b->cols[0].data->values)[r] == c.ints[r] &&
                      decs[r].len == c.decs[r].len && std::memcmp(decs[r].value, c.decs[r].value, c.decs[r].len) == 0 &&
                      std::memcmp(&dates[r], &c.dates[r], sizeof(qztime)) == 0 &&
                      b->cols[2].data->null_flags[r] == c.flags[2][r] &&
                      (c.flags[2][r] == 0 ||
                       (s.len == c.cells[r].len && s.n_blank == c.cells[r].n_blank &&
                        std::memcmp(s.data, c.cells[r].data, s.len) == 0));
    if (!same) {
      std::fprintf(stderr, "bench_batch: peers differ at row %u\n", r);
      std::abort();
    }
  }
  // The written package reads back to the same columns, and the pgcopy
  // writer gives the layout its reader decodes.
  std::vector<u8> out(data().pkg.size() + 4096);
  u32 cap = bdta3_get_byte_len_low_ex(b, 0, ROWS, nullptr, 1, 1);
  bdta3_package_with_space_low(&pool.env, pool.mem, b, 0, ROWS, out.data(), &cap, 0, nullptr, 1, &err);
  bdta3* again = err == 0 ? bdta3_unpack_low(&pool.env, pool.mem, out.data(), 0, 1, &err) : nullptr;
  bool same = again != nullptr;
  for (u16 c = 0; same && c < COLS; ++c) {
    const bdta3_coldata* x = b->cols[c].data;
    const bdta3_coldata* y = again->cols[c].data;
    for (u32 r = 0; same && r < ROWS; ++r) {
      if (x->null_flags[r] != y->null_flags[r]) same = false;
      // Slots of NULL rows need not hold anything comparable, so equal flags are enough.
      if (!same || x->null_flags[r] == 0) continue;
      if (c == 2) {
        const bdta3_str_cell& p = bdta3_str_cells(x)[r];
        const bdta3_str_cell& q = bdta3_str_cells(y)[r];
        // Compares the text behind the cells, since their data pointers differ between the two
        // batches.
        same = p.len == q.len && p.n_blank == q.n_blank && std::memcmp(p.data, q.data, p.len) == 0;
      } else if (c == 1) {
        same = xdec_cmp(&static_cast<const xdec*>(x->values)[r], &static_cast<const xdec*>(y->values)[r]) == 0;
      } else {
        const u32 size = x->cls->elem_size;
        same = std::memcmp(static_cast<const u8*>(x->values) + r * size, static_cast<const u8*>(y->values) + r * size,
                           size) == 0;
      }
    }
  }
  if (!same) {
    std::fprintf(stderr, "bench_batch: the written package reads back differently\n");
    std::abort();
  }
  bdta3_free2(&pool.env, pool.mem, again);
  std::vector<u8> pg(2 * data().pgcopy.size());
  // Cuts the buffer to the bytes written, so that the comparison covers the length too. It is byte
  // for byte: weights, zeros, signs and blanks must come out just as pgcopy wrote them.
  pg.resize(encode_pgcopy(b, pg.data()));
  if (pg != data().pgcopy) {
    std::fprintf(stderr, "bench_batch: the pgcopy writer differs\n");
    std::abort();
  }
  bdta3_free2(&pool.env, pool.mem, b);
  bdta3_free2(&pool.env, pool.mem, z);
  return 0;
}
// Its initialisation runs the check before main, whichever benchmarks are selected.
const int CHECKED = check_peers();

}  // namespace

BENCHMARK(unpack_qz)->Name("unpack/qz/10000");
BENCHMARK(unpack_pgcopy)->Name("unpack/pgcopy/10000");
BENCHMARK(unpack_memcpy)->Name("unpack/memcpy/10000");
BENCHMARK(unpack_structs)->Name("unpack/structs/10000");
BENCHMARK(unpack_z_qz)->Name("unpack_z/qz/10000");
BENCHMARK(unpack_z_zlib)->Name("unpack_z/zlib/10000");
BENCHMARK(pack_qz)->Name("pack/qz/10000");
BENCHMARK(pack_pgcopy)->Name("pack/pgcopy/10000");
BENCHMARK(pack_memcpy)->Name("pack/memcpy/10000");
BENCHMARK(pack_z_qz)->Name("pack_z/qz/10000");
BENCHMARK(pack_z_zlib)->Name("pack_z/zlib/10000");
