// Round trip: random values written by an invertible model and read back by
// the same format text, in compatibility modes 0, 2, 4 and 7, give the same
// value (the fields the model holds, the fraction to its digits).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "dfm_test_util.h"

namespace {

struct invertible {
  const char* fmt;
  bool time;       // the model holds the time of day
  i32 frac;        // fraction digits it holds
  bool negative;   // it holds years below 1
  i32 lang;
  i32 name_charset;
};

const invertible MODELS[] = {
    {"YYYY-MM-DD HH24:MI:SS.FF9", true, 9, false, 1, 0},
    {"DD-MON-YYYY HH12:MI:SS.FF6 AM", true, 6, false, 1, 0},
    {"MONTH DD, YYYY HH24:MI:SS", true, 0, false, 1, 0},
    {"DD MONTH YYYY HH24\"h\"MI\"m\"SS", true, 0, false, 0, 1},
    {"J SSSSS", true, 0, true, 1, 0},
    {"YYYY DDD HH24:MI:SS", true, 0, false, 1, 0},
    {"SYYYY-MM-DD HH24:MI:SS", true, 0, true, 1, 0},
    {"YYYYMMDDHH24MISS", true, 0, false, 1, 0},
    {"Y,YYY-MM-DD", false, 0, false, 1, 0},
    {"FXYYYY/MM/DD HH24:MI:SS.FF3", true, 3, false, 1, 0},
    {"YYYY-MM-DD HH24:MI:SS.FF6 TZH:TZM", true, 6, false, 1, 0},
};

qztime random_value(std::mt19937& rng, i32 mode, const invertible& m) {
  for (;;) {
    const i32 y = m.negative ? static_cast<i32>(rng() % 14712) - 4712 : 1 + static_cast<i32>(rng() % 9999);
    if (y == 0) continue;
    const i32 mo = 1 + static_cast<i32>(rng() % 12);
    const i32 d = 1 + static_cast<i32>(rng() % qztime_month_len(mode, y, mo));
    if (!qztime_is_greg_mode(mode) && qztime_cmp_with_glgl(y, mo, d) == 0) continue;
    i32 ns = static_cast<i32>(rng() % 1000000000);
    if (mode == 4 || mode == 7) ns = ns / 1000 * 1000;  // these modes keep six digits
    const i16 tz = static_cast<i16>(static_cast<i32>(rng() % 1620) - 779);
    return mk(y, mo, d, static_cast<i32>(rng() % 24), static_cast<i32>(rng() % 60), static_cast<i32>(rng() % 60),
              ns, tz);
  }
}

// The value as the model can hold it.
qztime held(const qztime& v, const invertible& m, bool zone) {
  static const u32 CUT[10] = {1000000000, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};
  i32 y, mo, d, h, mi, s, ns;
  i16 tz;
  qztime_decode(&v, &y, &mo, &d, &h, &mi, &s, &ns, &tz);
  if (!m.time) h = mi = s = 0;
  ns = m.frac <= 0 ? 0 : static_cast<i32>(static_cast<u32>(ns) / CUT[m.frac] * CUT[m.frac]);
  return mk(y, mo, d, h, mi, s, ns, zone ? tz : QZ_TZ_NONE);
}

}  // namespace

TEST(DfmRoundTrip, WriteThenReadGivesTheValue) {
  std::mt19937 rng(77);
  for (i32 mode : {0, 2, 4, 7}) {
    for (const invertible& m : MODELS) {
      const bool zone = std::string(m.fmt).find("TZH") != std::string::npos;
      test_heap h;
      compile_opts o;
      o.mode = mode;
      o.lang = m.lang;
      o.name_charset = m.name_charset;
      o.kind = DFM_KIND_TO_TEXT;
      const dfm* writer = compile(h, m.fmt, o);
      o.kind = zone ? DFM_KIND_DATETIME_TZ : DFM_KIND_DATETIME;
      i32 rc = 0;
      const dfm* reader = compile(h, m.fmt, o, &rc);
      ASSERT_NE(nullptr, writer) << m.fmt;
      ASSERT_NE(nullptr, reader) << m.fmt << " " << rc;
      const u16 dtype = zone ? QZ_DT_DATETIME2_TZ : QZ_DT_DATETIME2;
      i32 failures = 0;
      for (i32 i = 0; i < 1500 && failures < 5; i++) {
        const qztime v = random_value(rng, mode, m);
        const std::string text = write(writer, v, mode);
        const read_result r = read_with(reader, text, mode, dtype);
        qztime want = held(v, m, zone);
        if (zone && mode == 7) {  // PG keeps the instant in the conversion's zone
          calc_guard g(mode);
          qztime_info info;
          qztime_info_set(nullptr, &info, dtype);
          ASSERT_EQ(0, qztime_adjust_tz_for_pg(nullptr, &info, &want));
        }
        if (r.rc != 0 || std::memcmp(&r.v, &want, sizeof want) != 0) {
          ADD_FAILURE() << "mode " << mode << " " << m.fmt << ": " << txt_tz(want) << " -> '" << text << "' -> "
                        << (r.rc != 0 ? std::to_string(r.rc) : txt_tz(r.v));
          failures++;
        }
      }
    }
  }
}
