// Fast parsers: the date, time and datetime members with their edge cases,
// the time tail of a YYYY-MM-DD model, and a differential test of every
// fast shape (the model compiled in mode 2) against the general interpreter
// (the same model compiled in mode 0), read in mode 2, equal apart from the
// divergences the fast path documents.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>

#include "dfm_test_util.h"

namespace {

// The {} entries in the tables below stand for these defaults. The mode here is used for reading
// alone, since fast() compiles in mode 2 whatever it says.
struct fast_opts {
  i32 mode = 2;  // the conversion's mode
  u16 kind = DFM_KIND_DATETIME;
  u16 dtype = QZ_DT_DATETIME2;
  i32 strict = 0;
  i32 fast_restrict = 0;
  i16 frac_prec = -1;
  u16 prec = DFM_NO_PREC;
};

// Compiles fmt in mode 2 (it must get a fast shape) and reads text.
std::string fast(const char* fmt, const char* text, const fast_opts& f = fast_opts{}) {
  // A refused format is returned as text, for example "compile -6127", so it shows up in a table
  // row as an ordinary mismatch. The model is not const because the fraction precision is written
  // to it after compiling.
  test_heap h;
  compile_opts o;
  o.kind = f.kind;
  o.mode = 2;
  o.prec = f.prec;
  i32 rc = 0;
  dfm* m = compile(h, fmt, o, &rc);
  if (m == nullptr) return "compile " + std::to_string(rc);
  // Without a shape the text would go to the interpreter, and a row could pass without touching
  // the fast parsers.
  EXPECT_NE(-1, m->fast_shape) << fmt;
  dfm_set_msec(m, f.frac_prec);
  return show(read_with(m, text, f.mode, f.dtype, 1, -1, f.strict, f.fast_restrict));
}

fast_opts in_mode(i32 mode) {
  fast_opts f;
  f.mode = mode;
  return f;
}

}  // namespace

TEST(DfmFast, DateMembers) {
  // Modes 3, 4 and 7 complete the year 24 to 2024, so the current year is pinned to keep these
  // rows independent of the day they run. Mode 2 leaves it as year 24.
  fixed_clock clock(2026);
  // With the restriction a time after the date is refused with -6183. The default reads the same
  // text and drops the time.
  fast_opts restrict1;
  restrict1.fast_restrict = 1;
  fast_opts date;
  date.kind = DFM_KIND_DATE;
  // Plain defaults, so the kind is DATETIME. It is paired with the DATE options above: under FX
  // the text +2024-01-01 is accepted for DATE and refused with -6130 here.
  fast_opts ts_fx;
  const struct {
    const char* fmt;
    const char* text;
    fast_opts o;
    const char* want;
  } rows[] = {
      {"YYYY-MM-DD", "2024-1-5", {}, "2024-01-05 00:00:00"},
      {"YYYY-MM-DD", "2024-01-15 10:20:30", restrict1, "-6183"},
      {"YYYY-MM-DD", "2024-01-15 10:20:30", {}, "2024-01-15 00:00:00"},
      {"YYYY-MM-DD", "2024-01-15  ", {}, "2024-01-15 00:00:00"},
      {"YYYY-MM-FXDD", "2024-01-15  ", {}, "-6183"},
      {"YYYYMMDD", "2024015", {}, "2024-01-05 00:00:00"},
      {"YYYYMMDD", "20240105 ", {}, "2024-01-05 00:00:00"},
      {"YYYYMMDD", "20240105 1", {}, "-6183"},
      {"YYYY-MM-DD", "24-01-15", {}, "24-01-15 00:00:00"},
      {"YYYY-MM-DD", "24-01-15", in_mode(4), "2024-01-15 00:00:00"},
      {"YYYY-MM-DD", "24-01-15", in_mode(7), "2024-01-15 00:00:00"},
      {"YYYY-MM-DD", "24-01-15", in_mode(3), "2024-01-15 00:00:00"},
      {"YYYY-MM-DD", "024-01-15", in_mode(3), "-6101"},
      {"YYYY-MM-DD", "2024-JAN-15", {}, "2024-01-15 00:00:00"},
      {"YYYY-MM-DD", "2024-1JAN-15", {}, "-6185"},
      {"YYYY-MM-DD", "2024-13-01", {}, "-6186"},
      {"YYYY-MM-DD", "2024-13-01", in_mode(4), "-6133"},
      {"YYYY-MM-DD", "2024", {}, "-6184"},
      {"YYYY-MM-DD", "", {}, "-6184"},
      {"YYYY-MM-DD", "   ", {}, "-6184"},
      {"YYYY-MM-DD", "2024-02-31", {}, "-6134"},
      {"YYYY-MM-DD", "2024-01-1x", {}, "-6185"},
      {"SYYYY-MM-DD", "-0044-03-15", {}, "-44-03-15 00:00:00"},
      {"FXSYYYY-MM-DD", "2024-01-01", date, "-6130"},
      {"FXSYYYY-MM-DD", "+2024-01-01", date, "2024-01-01 00:00:00"},
      {"FXSYYYY-MM-DD", "+2024-01-01", ts_fx, "-6130"},
      {"MM-DD-SYYYY", "01-15-", {}, "-6184"},
      {"DD/MM/YYYY", "15/01/2024", {}, "2024-01-15 00:00:00"},
      {"YYYY.DD.MM", "2024.15.01", {}, "2024-01-15 00:00:00"},
      {"MM-YYYY-DD", "01-2024-15", {}, "2024-01-15 00:00:00"},
      {"DD-YYYY-MM", "15-2024-01", {}, "2024-01-15 00:00:00"},
      {"MM-DD-YYYY", "1/5/2024", {}, "2024-01-05 00:00:00"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.want, fast(r.fmt, r.text, r.o)) << r.fmt << " | " << r.text;
}

TEST(DfmFast, TimeAndDatetimeMembers) {
  // A time without a date gets the first day of the current month. The clock stands on the 15th so
  // that a result of 2026-06-01 cannot be mistaken for the current day.
  fixed_clock clock(2026, 6, 15);
  // Strict reading changes two groups of rows: hour 00 under HH becomes -6168, and a fraction
  // after the seconds of a model without FF becomes -6183 instead of being dropped.
  fast_opts strict;
  strict.strict = 1;
  // A fraction precision of 0 also refuses the dropped .5, with or without strict, while the
  // default of -1 lets it pass.
  fast_opts no_frac;
  no_frac.frac_prec = 0;
  fast_opts no_frac_strict = no_frac;
  no_frac_strict.strict = 1;
  const struct {
    const char* fmt;
    const char* text;
    fast_opts o;
    const char* want;
  } rows[] = {
      {"HH24:MI:SS", "10", {}, "2026-06-01 10:00:00"},
      {"HH24:MI:SS", "24:00:00", {}, "-6135"},
      {"HH24:MI:SS", "7:5:3", {}, "2026-06-01 07:05:03"},
      {"HH24:MI:SS", "10:61:00", {}, "-6136"},
      {"FXHH24:MI:SS", "10", {}, "-6184"},
      {"HH:MI:SS", "12:30:00", {}, "2026-06-01 12:30:00"},
      {"HH:MI:SS", "00:30:00", {}, "2026-06-01 00:30:00"},
      {"HH:MI:SS", "00:30:00", strict, "-6168"},
      {"HH:MI:SS", "13:00:00", {}, "-6168"},
      {"SS:MI:HH24", "30:20:10", {}, "2026-06-01 10:20:30"},
      {"SS:MI:HH24", "30:20:25", {}, "-6135"},
      {"SS:MI:HH24", "30:20", {}, "2026-06-01 00:20:30"},
      {"YYYY-MM-DD HH24:MI:SS", "2024-01-15", {}, "2024-01-15 00:00:00"},
      {"YYYY-MM-DD HH24:MI:SS", "2024-01-15 10:20:30.5", {}, "2024-01-15 10:20:30"},
      {"YYYY-MM-DD HH24:MI:SS", "2024-01-15 10:20:30.5", strict, "-6183"},
      {"YYYY-MM-DD HH24:MI:SS", "2024-01-15 10:20:30.5", no_frac, "-6183"},
      {"YYYY-MM-DD HH24:MI:SS", "2024-01-15 10:20:30.5", no_frac_strict, "-6183"},
      {"YYYYMMDD HH24:MI:SS", "20240115 10:20:30", {}, "2024-01-15 10:20:30"},
      {"YYYY-MM-DD HH24:MI:SS.FF3", "2024-01-15 10:20:30.123", {}, "2024-01-15 10:20:30.123"},
      {"YYYY-MM-DD HH24:MI:SS.FF3", "2024-01-15 10:20:30.12345", {}, "-6183"},
      {"YYYY-MM-DD HH24:MI:SS.FF3", "2024-01-15 10:20:30", {}, "2024-01-15 10:20:30"},
      {"FXYYYY-MM-DD HH24:MI:SS.FF3", "2024-01-15 10:20:30.12", {}, "-6130"},
      {"FXYYYY-MM-DD HH24:MI:SS.FF3", "2024-01-15 10:20:30.120", {}, "2024-01-15 10:20:30.12"},
      {"YYYY-MM-DD HH24:MI:SS.*", "2024-01-15 10:20:30.999", {}, "2024-01-15 10:20:30"},
      {"YYYY-MM-DD HH24:MI:SS.FF6", "2024-01-15 10:20:30.1234567", in_mode(0), "2024-01-15 10:20:30.123456"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.want, fast(r.fmt, r.text, r.o)) << r.fmt << " | " << r.text;
}

TEST(DfmFast, TimeTailAfterADate) {
  const struct {
    const char* text;
    const char* want;
  } rows[] = {{"2024-01-15 10:20:30.123", "2024-01-15 00:00:00"},
              {"2024-01-15 10::20", "-6130"},
              {"2024-01-15 10:20:61", "-6137"},
              {"2024-01-15 10:75", "2024-01-15 00:00:00"},
              {"2024-01-15 10:20:30123", "-6130"},
              {"2024-01-15 10:20:30 PM", "-6185"},
              {"2024-01-15 10:20:30.1234567890", "-6183"},
              {"2024-01-15 25", "-6135"},
              {"2024-01-15 T10", "-6185"},
              {"2024-01-15 10:20:30.", "2024-01-15 00:00:00"},
              {"2024-01-15 +10:20", "2024-01-15 00:00:00"},
              {"2024-01-15 10\t20", "2024-01-15 00:00:00"},
              {"2024-01-15 1\t20", "-6185"}};
  // The tail's value is dropped but its text is still checked. A well-formed time leaves midnight,
  // whereas hour 25 gives -6135, second 61 gives -6137, a letter gives -6185 and a fraction of ten
  // digits gives -6183.
  for (const auto& r : rows) EXPECT_EQ(r.want, fast("YYYY-MM-DD", r.text)) << r.text;
}

// ---- Differential test ----------------------------------------------------------------------------

namespace {

// The precision is needed for the row with a bare FF, which gets a fast shape only once a
// precision has turned it into FF6.
struct shape_model {
  const char* fmt;
  u16 prec;
};

// Text for a model: each element's digits (sometimes one digit, sometimes
// a month name), its separator (sometimes another punctuation, a blank,
// none, two), sometimes cut short, sometimes with a letter or more text.
std::string random_text(std::mt19937& rng, const dfm* m, const qztime& v) {
  // The model supplies the elements and their separators, v the values. The order of the draws is
  // part of the sequence: adding one changes every later text of the run.
  std::string t;
  if (rng() % 8 == 0) t += " ";
  for (const dfm_node* n = m->first; n != nullptr; n = n->next) {
    i32 val = 0, w = 2;
    switch (n->id) {
      case E_YYYY: case E_SYYYY: val = v.year; w = 4; break;
      case E_MM: val = v.month; break;
      case E_DD: val = v.day; break;
      // The 12-hour clock has no 0: hours 0 and 12 are both written as 12, and 13 becomes 1.
      case E_HH: case E_HH12: val = v.hour % 12 == 0 ? 12 : v.hour % 12; break;
      case E_HH24: val = v.hour; break;
      case E_MI: val = v.minute; break;
      case E_SS: val = v.second; break;
      // The fraction is held in nanoseconds, so dividing by 1000000 leaves milliseconds: 123000000
      // becomes 123. The caller makes whole milliseconds, so no digits are lost.
      default: val = static_cast<i32>(qztime_frac_get(&v) / 1000000); w = 3; break;
    }
    std::string digits = std::to_string(val);
    // Two times out of three the number is padded to its width, so 5 becomes 05. Otherwise it
    // stays short, which in YYYYMMDD also shifts the digits of the fields after it.
    if (rng() % 3 != 0)
      while (static_cast<i32>(digits.size()) < w) digits.insert(digits.begin(), '0');
    if (n->id == E_MM && rng() % 10 == 0) digits = std::string(qztime_dfm_get_mon(1, 0, val));
    if (rng() % 25 == 0) digits += "x";
    t += digits;
    std::string sep(n->lit.sep, n->lit.sep_len);
    // One draw picks the separator: 0 removes it, 1 makes it a slash, 2 doubles it, 3 makes it a
    // blank, and the other six values keep the model's own.
    const u32 pick = rng() % 10;
    if (pick == 0) sep.clear();
    else if (pick == 1) sep.assign(1, '/');
    else if (pick == 2) sep.append(n->lit.sep, n->lit.sep_len);
    else if (pick == 3) sep.assign(1, ' ');
    if (n->next != nullptr) t += sep;
    // The cut comes after the separator was added, so a shortened text can end in a separator with
    // no field behind it.
    if (rng() % 30 == 0) break;
  }
  switch (rng() % 12) {
    case 0: t += "  "; break;
    case 1: t += " 10:20:30"; break;
    case 2: t += ".5"; break;
    case 3: t += "z"; break;
    default: break;
  }
  return t;
}

}  // namespace

namespace {

// Documented divergences of the fast path from the interpreter; `why`
// names the one that applies, or stays null.
const char* divergence(i16 shape, u16 dtype, const std::string& text, const read_result& fast_r,
                       const read_result& slow_r, bool other_records) {
  // The caller asks only when the two results differ. The rules run from top to bottom, and
  // because pairs that both refuse are handled before the one-digit rule, that rule sees pairs
  // where exactly one side refused.
  const i32 a = fast_r.rc, b = slow_r.rc;
  // Shape 1 reads and drops a time tail (DATETIME_FAST_RESTRICT 0), shapes
  // 9 and 12 read and drop a fraction after the seconds; the interpreter
  // refuses the trailing text.
  if ((shape == 1 || shape == 9 || shape == 12) && a == 0 && b == -6183) return "dropped tail";
  // A letter next to a number is -6185 on the fast path.
  if (a == -6185 && text.find_first_of("xzMAYJANFEBPRUGSOCTNVD") != std::string::npos) return "letter";
  // Minutes and seconds are checked by the caller, which builds no time
  // for a DATE.
  if (dtype == QZ_DT_DATE && a == 0 && (b == -6135 || b == -6136 || b == -6137 || b == -6168)) return "date time";
  // Both refuse; the fast readers' checks come in another order.
  if (a != 0 && b != 0) return "both refuse";
  // The fast one-digit rule applies to every element after a separator of
  // the model that the text lacks; the interpreter's short-number check
  // only to DD, TZH, TZM and the number elements.
  if (a == -6185 || a == -6184 || b == -6185 || b == -6184) return "one digit";
  // Only between models compiled in different modes: the '.' in front of
  // FF of a model compiled in mode 2 is a fraction separator the text must
  // show (else the fraction is not read); compiled in mode 0 it is an
  // ordinary literal.
  if (other_records && a == -6183 && b == 0) return "fraction separator";
  // Each rule above needs a refusal on at least one side, so two accepted texts with different
  // values always end here, and the caller reports them as a failure.
  return nullptr;
}

}  // namespace

TEST(DfmFast, AgreesWithTheInterpreter) {
  fixed_clock clock(2026, 6, 15);
  const shape_model models[] = {{"YYYY-MM-DD", DFM_NO_PREC},          {"YYYY/DD/MM", DFM_NO_PREC},
                                {"MM-DD-YYYY", DFM_NO_PREC},          {"MM.YYYY.DD", DFM_NO_PREC},
                                {"DD-MM-YYYY", DFM_NO_PREC},          {"DD:YYYY:MM", DFM_NO_PREC},
                                {"HH24:MI:SS", DFM_NO_PREC},          {"SS:MI:HH12", DFM_NO_PREC},
                                {"YYYY-MM-DD HH24:MI:SS", DFM_NO_PREC}, {"YYYY-MM-DD HH24:MI:SS.FF3", DFM_NO_PREC},
                                {"YYYY-MM-DD HH24:MI:SS.FF", 6},      {"YYYYMMDD", DFM_NO_PREC},
                                {"YYYYMMDD HH24:MI:SS", DFM_NO_PREC}, {"SYYYY-MM-DD", DFM_NO_PREC}};
  // A fixed seed gives the same texts on each run, so a reported failure can be repeated.
  std::mt19937 rng(424242);
  // The run makes 14 models by 2 kinds by 2000 texts by 2 interpreter models, or 112000
  // comparisons, of which more than 78400 must be equal. This keeps the excused divergences from
  // hiding a broad disagreement.
  i32 compared = 0, equal = 0;
  for (const shape_model& sm : models) {
    for (u16 kind : {DFM_KIND_DATE, DFM_KIND_DATETIME}) {
      test_heap h;
      compile_opts o;
      o.kind = kind;
      o.prec = sm.prec;
      o.mode = 2;
      const dfm* fast_m = compile(h, sm.fmt, o);
      o.mode = 0;
      const dfm* mode0_m = compile(h, sm.fmt, o);
      ASSERT_NE(nullptr, fast_m);
      ASSERT_NE(-1, fast_m->fast_shape) << sm.fmt;
      ASSERT_EQ(-1, mode0_m->fast_shape);
      // The same literal records without the shape: the interpreter.
      dfm same = *fast_m;
      // The struct was copied, so clearing the shape here leaves fast_m on the fast path while
      // both share the same nodes.
      same.fast_shape = -1;
      const i16 shape = fast_m->fast_shape;
      const u16 dtype = kind == DFM_KIND_DATE ? QZ_DT_DATE : QZ_DT_DATETIME2;
      for (i32 i = 0; i < 2000; i++) {
        // The day stays within 1 to 28, so the date is valid in any month and refusals come from
        // the way the text is written, not from the value.
        const qztime v = mk(1 + static_cast<i32>(rng() % 9999), 1 + static_cast<i32>(rng() % 12),
                            1 + static_cast<i32>(rng() % 28), static_cast<i32>(rng() % 24),
                            static_cast<i32>(rng() % 60), static_cast<i32>(rng() % 60),
                            static_cast<i32>(rng() % 1000) * 1000000);
        const std::string text = random_text(rng, fast_m, v);
        const read_result a = read_with(fast_m, text, 2, dtype);
        // The first interpreter model has the same literal records as the fast one, the second has
        // those of mode 0. Both are read in mode 2, so a difference comes from the path or from
        // the records, not from the reading mode.
        for (const dfm* slow_m : {static_cast<const dfm*>(&same), mode0_m}) {
          const read_result b = read_with(slow_m, text, 2, dtype);
          compared++;
          // Values are compared only after two successful reads. For two refusals the same code is
          // enough.
          if (a.rc == b.rc && (a.rc != 0 || qztime_cmp(&a.v, &b.v) == 0)) {
            equal++;
            continue;
          }
          if (divergence(shape, dtype, text, a, b, slow_m == mode0_m) != nullptr) continue;
          ADD_FAILURE() << sm.fmt << " kind " << kind << (slow_m == mode0_m ? " (mode-0 model)" : "") << " text '"
                        << text << "': fast " << show(a) << ", interpreter " << show(b);
        }
      }
    }
  }
  // Most texts read alike.
  EXPECT_GT(equal * 10, compared * 7) << equal << " of " << compared;
}

// ---- The straight-line lanes ------------------------------------------------------------------

namespace {

// Texts near "YYYY-MM-DD HH:MI:SS": random separators (punctuation,
// blanks, signs), field values in and out of range, sometimes a short or
// long field, blanks around, a cut or extra text.
std::string near_iso(std::mt19937& rng, i32 fields) {
  static const char SEPS[] = "-/.:, \t+-x";
  std::string t;
  if (rng() % 6 == 0) t += " ";
  for (i32 i = 0; i < fields; i++) {
    const i32 w = i == 0 ? 4 : 2;
    // The first field runs to 9999. One time in five another field may reach 99; otherwise the
    // second stops at 12 and the rest at 31, so zero months and days and hours such as 27 still
    // occur.
    const u32 limit = i == 0 ? 10000 : (rng() % 5 == 0 ? 100 : (i == 1 ? 13 : 32));
    // The chance to stop is drawn again for each missing zero, so a year 7 can come out as 7, 07,
    // 007 or 0007.
    std::string digits = std::to_string(rng() % limit);
    while (static_cast<i32>(digits.size()) < w && rng() % 12 != 0) digits.insert(digits.begin(), '0');
    if (rng() % 25 == 0) digits += "7";
    t += digits;
    if (i + 1 < fields) {
      const u32 r = rng() % 20;
      // Fourteen draws in twenty keep the ISO separator for this position. The rest take one from
      // SEPS, where sizeof less 1 leaves out the terminating null.
      if (r < 14) t += (i == 2 ? ' ' : (i < 2 ? '-' : ':'));
      else t += SEPS[rng() % (sizeof SEPS - 1)];
      if (rng() % 25 == 0) t += " ";
    }
  }
  if (rng() % 8 == 0) t += "  ";
  if (rng() % 15 == 0) t += ".5";
  // The modulus is size plus 1, so the cut can leave anything from the empty text to the whole
  // one, and there is no division by zero.
  if (rng() % 20 == 0) t.resize(rng() % (t.size() + 1));
  return t;
}

std::string read_text(const dfm* m, const std::string& text, i32 mode, u16 dtype, bool lanes) {
  // The switch is global. It is set back to true before returning, because the other tests expect
  // the lanes to be on.
  dfm_lanes_enabled = lanes;
  const read_result r = read_with(m, text, mode, dtype);
  dfm_lanes_enabled = true;
  return show(r, QZ_DT_DATETIME2_TZ);
}

}  // namespace

TEST(DfmLanes, AgreeWithTheGeneralReaders) {
  fixed_clock clock(2026, 6, 15);
  const char* const fmts[] = {"YYYY-MM-DD HH24:MI:SS", "YYYY-MM-DD",          "YYYY/MM/DD HH24:MI:SS",
                              "YYYYMMDDHH24MISS",      "DD-MM-YYYY HH24:MI",  "HH24:MI:SS",
                              "YYYY-MM",               "MM-DD HH24:MI:SS",    "YYYY-MM-DD HH:MI:SS",
                              "YYYY-MM-DD-HH24-MI-SS", "YYYY-MM-DD HH12:MI:SS"};
  std::mt19937 rng(99);
  i32 laned = 0, took_lane = 0;
  for (const char* fmt : fmts) {
    for (i32 compile_mode : {0, 2}) {
      for (u16 kind : {DFM_KIND_DATE, DFM_KIND_DATETIME, DFM_KIND_DATETIME_TZ, DFM_KIND_TIME}) {
        test_heap h;
        compile_opts o;
        o.kind = kind;
        o.mode = compile_mode;
        i32 rc = 0;
        const dfm* m = compile(h, fmt, o, &rc);
        // Not every kind takes every format: a TIME model refuses YYYY, for instance, and such
        // pairs are passed over.
        if (m == nullptr) continue;
        if (m->lanes != 0) laned++;
        const u16 dtype = kind == DFM_KIND_DATE       ? QZ_DT_DATE
                          : kind == DFM_KIND_TIME     ? QZ_DT_TIME
                          : kind == DFM_KIND_DATETIME ? QZ_DT_DATETIME2
                                                      : QZ_DT_DATETIME2_TZ;
        for (i32 i = 0; i < 400; i++) {
          // The reading mode is drawn apart from the compile mode, so a lane must also agree when
          // the two differ.
          const i32 mode = std::array<i32, 9>{0, 1, 2, 3, 4, 5, 6, 7, 8}[rng() % 9];
          // The text gets one field for each element of the model, so formats with two or three
          // elements are not fed six fields.
          const std::string text = near_iso(rng, static_cast<i32>(ids_of(m).size()));
          const std::string a = read_text(m, text, mode, dtype, true), b = read_text(m, text, mode, dtype, false);
          {
            // Equal strings would also result if no lane ever took a text. The lanes are therefore
            // called directly here to count the texts they accept, and the fast lane is tried only
            // when the interpreter lane declines.
            calc_guard g(mode);
            qztime_info info;
            qztime_info_set(nullptr, &info, dtype);
            qztime_parse_info pi;
            qztime_parse_info_init(&pi, m);
            i32 v[6];
            u32 seen = 0;
            const u32 len = static_cast<u32>(text.size());
            if (dfm_lane_interpreter(&info, m, text.data(), len, v, &seen) || dfm_lane_fast(&info, m, &pi, text.data(), len, v))
              took_lane++;
          }
          if (a != b)
            ADD_FAILURE() << fmt << " compiled in mode " << compile_mode << " kind " << kind << ", read in mode "
                          << mode << ": '" << text << "': lanes " << a << ", general " << b;
        }
      }
    }
  }
  // These two limits keep the test from passing on nothing: enough models must have a lane, and
  // enough texts must go through one.
  EXPECT_GT(laned, 10);
  EXPECT_GT(took_lane, 2000);
}

TEST(DfmLanes, LeaveTheParseStateAsTheMembersDo) {
  test_heap h;
  compile_opts o;
  o.mode = 2;
  for (const char* fmt : {"YYYY-MM-DD", "YYYY-MM-DD HH24:MI:SS"}) {
    const dfm* m = compile(h, fmt, o);
    // Without this bit both runs below would take the general readers, and the comparison would
    // prove nothing.
    ASSERT_NE(0, m->lanes & DFM_LANE_FAST);
    for (const char* text : {"2024-01-15", " 2024-01-15  ", "2024-01-15 10:20:30", "2024/01/15\t10.20.30 "}) {
      calc_guard g(2);
      qztime_parse_info pa, pb;
      i32 fa[7], fb[7];
      qztime_info info;
      qztime_info_set(nullptr, &info, QZ_DT_DATETIME2);
      // Each run starts from a freshly initialised parse state, so what is compared afterwards was
      // written by that run.
      qztime_parse_info_init(&pa, m);
      const i32 ra = char_to_date_fast(nullptr, text, static_cast<u32>(strlen(text)), &info, &pa, &fa[0], &fa[1],
                                       &fa[2], &fa[3], &fa[4], &fa[5], &fa[6]);
      dfm_lanes_enabled = false;
      qztime_parse_info_init(&pb, m);
      const i32 rb = char_to_date_fast(nullptr, text, static_cast<u32>(strlen(text)), &info, &pb, &fb[0], &fb[1],
                                       &fb[2], &fb[3], &fb[4], &fb[5], &fb[6]);
      // Switched back on before the ASSERT, which returns from the test on failure and would
      // otherwise leave the lanes off for later tests.
      dfm_lanes_enabled = true;
      ASSERT_EQ(ra, rb) << fmt << " | " << text;
      // After a refusal only the codes are compared, and the fields and the state are left out.
      if (ra != 0) continue;
      EXPECT_EQ(0, memcmp(fa, fb, sizeof fa)) << fmt << " | " << text;
      // Both runs used the same model, so the node pointers can be compared directly.
      EXPECT_EQ(pa.year_marker, pb.year_marker) << text;
      EXPECT_EQ(pa.node, pb.node) << text;
      // Fatal on purpose: the loop below indexes both states up to this one count.
      ASSERT_EQ(pa.n_split, pb.n_split) << fmt << " | " << text;
      for (u8 i = 0; i < pa.n_split; i++) {
        EXPECT_EQ(pa.split_check_type[i], pb.split_check_type[i]) << text << " " << int(i);
        EXPECT_EQ(pa.split_sign[i], pb.split_sign[i]) << text << " " << int(i);
      }
    }
  }
}
