// Helpers of the date-format tests: a heap per test, models compiled under
// a chosen compatibility mode, writing and reading through them, and a
// fixed clock (the seam of the dates) with a chosen current year.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "calc/dfm.h"
#include "knl/mem_heap.h"
#include "qztime_test_util.h"

// A heap that goes with the test.
struct test_heap {
  mem_heap* h;
  test_heap() : h(mem_heap_create_low2(nullptr, nullptr, nullptr, 4096, nullptr, __FILE__, __LINE__, 1, 0)) {}
  ~test_heap() { mem_heap_free(nullptr, h); }
  test_heap(const test_heap&) = delete;
  test_heap& operator=(const test_heap&) = delete;
};

struct compile_opts {
  u16 kind = DFM_KIND_DATETIME;
  i32 mode = 0;  // the compatibility mode at compile time
  u16 prec = DFM_NO_PREC;
  u8 fmt_type = 6;
  i32 lang = DFM_LANG_ENGLISH;
  i32 name_charset = 0;
  char dec = '.';
};

// Compiles fmt into heap; the code in *rc.
inline dfm* compile(test_heap& heap, const std::string& fmt, const compile_opts& o, i32* rc = nullptr) {
  calc_guard g(o.mode);
  dfm* m = nullptr;
  const i32 r = parse_date_fmt_lang_with_len(nullptr, fmt.data(), static_cast<u32>(fmt.size()), heap.h, o.lang,
                                             o.name_charset, o.prec, o.dec, o.kind, o.fmt_type, &m);
  if (rc != nullptr) *rc = r;
  return r == 0 ? m : nullptr;
}

inline i32 compile_rc(const std::string& fmt, const compile_opts& o) {
  test_heap h;
  i32 rc = 0;
  compile(h, fmt, o, &rc);
  return rc;
}

// Element ids of a compiled model, in order.
inline std::vector<u16> ids_of(const dfm* m) {
  std::vector<u16> v;
  for (const dfm_node* n = m->first; n != nullptr; n = n->next) v.push_back(n->id);
  return v;
}

// Writes v by model under the session mode `mode` (dtype for the element
// check); the code in *rc.
inline std::string write(const dfm* m, const qztime& v, i32 mode = 0, u16 dtype = QZ_DT_DATETIME2_TZ,
                         i32* rc = nullptr, i32 adjust = 1) {
  calc_guard g(mode);
  qztime_info info;
  qztime_info_set(nullptr, &info, dtype);
  char buf[78 * DFM_TEXT_MAX + 1];
  const i32 r = dfm_char_get_low(nullptr, &info, &v, m, adjust, buf);
  if (rc != nullptr) *rc = r;
  if (r != 0) std::snprintf(buf, sizeof buf, "<%d>", r);
  return buf;
}

// Reads text by model in conversion mode `mode` into dtype.
struct read_result {
  i32 rc;
  qztime v;
};

inline read_result read_with(const dfm* m, const std::string& text, i32 mode, u16 dtype = QZ_DT_DATETIME2,
                             u8 op = 1, i16 inv = -1, i32 strict = 0, i32 fast_restrict = 0) {
  calc_guard g(mode);
  global_calc_var.datetime_strict_flag = strict;
  global_calc_var.datetime_fast_restrict = fast_restrict;
  qztime_info info;
  qztime_info_set(nullptr, &info, dtype);
  qztime_info_set_op_inv(&info, op, inv);
  read_result r{0, mk(1, 1, 1)};
  const bool zone = dtype == QZ_DT_TIME_TZ || dtype == QZ_DT_DATETIME_TZ || dtype == QZ_DT_DATETIME2_TZ;
  r.rc = zone ? char_to_datetime_tz_simple_with_alen(nullptr, text.data(), static_cast<u32>(text.size()), m, &info, &r.v)
              : char_to_date_simple_with_alen(nullptr, text.data(), static_cast<u32>(text.size()), m, &info, &r.v);
  return r;
}

// Compiles fmt for kind in `mode` and reads text with it in the same mode.
inline read_result parse(const std::string& text, const std::string& fmt, i32 mode, u16 kind = DFM_KIND_DATETIME,
                         u16 dtype = QZ_DT_DATETIME2) {
  test_heap h;
  compile_opts o;
  o.kind = kind;
  o.mode = mode;
  i32 rc = 0;
  const dfm* m = compile(h, fmt, o, &rc);
  if (m == nullptr) return {rc, mk(1, 1, 1)};
  return read_with(m, text, mode, dtype);
}

// "rc" or the value's default text.
inline std::string show(const read_result& r, u16 type = QZ_DT_DATETIME2) {
  return r.rc != 0 ? std::to_string(r.rc) : txt(r.v, type);
}

// The clock fixed at noon of a date (UTC), read without a zone.
class fixed_clock {
 public:
  explicit fixed_clock(i32 year, i32 month = 6, i32 day = 15) : saved_(qztime_clock) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    now_ = timegm(&tm);
    qztime_clock.timeofday = timeofday;
    qztime_clock.time_now = time_now;
    qztime_clock.localtime = gmtime_r;
  }
  ~fixed_clock() { qztime_clock = saved_; }
  fixed_clock(const fixed_clock&) = delete;
  fixed_clock& operator=(const fixed_clock&) = delete;

 private:
  static inline time_t now_ = 0;
  static i32 timeofday(struct timeval* tv, void*) {
    tv->tv_sec = now_;
    tv->tv_usec = 0;
    return 0;
  }
  static time_t time_now(time_t* t) {
    if (t != nullptr) *t = now_;
    return now_;
  }
  qztime_clock_seam saved_;
};
