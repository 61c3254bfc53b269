// The date-format compiler: the element recogniser over every element text
// and its fallbacks, rewriting (MS, HH under the QZ6 setting, FF by the
// precision, JSP by kind), the duplicate and conflict checks, the final
// element check by kind, fast shapes, the literal records of the splitter,
// node flags, and the error-stack pushes of a failed compilation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dfm_test_util.h"
#include "err/qzerr.h"
#include "err/qzerr_stk.h"

namespace {

using ids = std::vector<u16>;

compile_opts kind_mode(u16 kind, i32 mode = 0) {
  compile_opts o;
  o.kind = kind;
  o.mode = mode;
  return o;
}

// A refused text comes back as the single id 0xFFFF, which no element in the recogniser's table
// has, so a comparison with expected ids fails instead of following a null model. The heap is
// local, so the ids leave by value and no node pointer does.
ids compile_ids(const std::string& fmt, const compile_opts& o) {
  test_heap h;
  const dfm* m = compile(h, fmt, o);
  return m == nullptr ? ids{0xFFFF} : ids_of(m);
}

}  // namespace

// Id 0 with one byte consumed is the answer for text that starts no element, the empty text
// included. Letter case counts for some rows: JSP has three ids by its case pattern, and HHK is 68
// while hhk is HH with two bytes consumed. FF1 to FF9 run from 12 to 20, so FFn is 11 + n, and MS
// shares id 14 with FF3.
TEST(DfmCompile, RecogniserTakesTheLongestElementText) {
  const struct {
    const char* text;
    u16 id;
    i32 consumed;
  } rows[] = {
      {"AD", 1, 2},     {"A.D.", 2, 4},   {"BC", 3, 2},       {"B.C.", 4, 4},     {"CC", 5, 2},     {"SCC", 6, 3},
      {"D", 7, 1},      {"DAY", 8, 3},    {"DD", 9, 2},       {"DDD", 10, 3},     {"DY", 11, 2},    {"FF1", 12, 3},
      {"ff5", 16, 3},   {"FF9", 20, 3},   {"HH", 21, 2},      {"HH24", 22, 4},    {"hh12", 23, 4},  {"IW", 24, 2},
      {"I", 25, 1},     {"IY", 26, 2},    {"IYY", 27, 3},     {"IYYY", 28, 4},    {"MI", 29, 2},    {"MM", 30, 2},
      {"MONTH", 31, 5}, {"MON", 32, 3},   {"AM", 33, 2},      {"a.m.", 34, 4},    {"PM", 35, 2},    {"P.M.", 36, 4},
      {"Q", 37, 1},     {"RR", 38, 2},    {"RRRR", 39, 4},    {"SS", 40, 2},      {"SSSSS", 41, 5}, {"WW", 42, 2},
      {"W", 43, 1},     {"Y,YYY", 44, 5}, {"YEAR", 45, 4},    {"syear", 46, 5},   {"YYYY", 47, 4},  {"SYYYY", 48, 5},
      {"YYY", 49, 3},   {"YY", 50, 2},    {"Y", 51, 1},       {"DS", 52, 2},      {"DL", 53, 2},    {"*", 54, 1},
      {"TZH", 55, 3},   {"TZM", 56, 3},   {"FF", 58, 2},      {"DDTH", 59, 4},    {"FM", 60, 2},    {"J", 61, 1},
      {"FX", 62, 2},    {"W1", 63, 2},    {"W2", 64, 2},      {"D2", 65, 2},      {"MM2", 66, 3},   {"DD3", 67, 3},
      {"HHK", 68, 3},   {"HHL", 69, 3},   {"DD4", 70, 3},     {"Y2", 71, 2},      {"Y3", 72, 2},    {"W3", 73, 2},
      {"W4", 74, 2},    {"jsp", 75, 3},   {"JsP", 76, 3},     {"JSp", 77, 3},     {"MON2", 78, 4},  {"MONTH2", 79, 6},
      {"DY2", 80, 3},   {"DAY2", 81, 4},  {"MS", 14, 2},
      // Fallbacks of texts that start like a longer element.
      {"SYEA", 0, 1},   {"Y,YY", 51, 1},  {"DA", 7, 1},       {"MO", 0, 1},       {"hhk", 21, 2},   {"RRR", 38, 2},
      {"TZ", 0, 1},     {"A.X.", 0, 1},   {"FFX", 58, 2},     {"X", 0, 1},        {"", 0, 1},       {"DDT", 9, 2},
  };
  for (const auto& r : rows) {
    // Starts at -1, a count no row expects, so a matcher that returned without writing it would
    // fail the row.
    i32 consumed = -1;
    const std::string t = r.text;
    EXPECT_EQ(r.id, dfm_elem_match_low(t.data(), static_cast<i32>(t.size()), &consumed)) << t;
    EXPECT_EQ(r.consumed, consumed) << t;
  }
  // A longer form needs its bytes: 'DAY2' cut to three bytes is DAY.
  i32 consumed = 0;
  // The bytes after the given length are real and would complete a longer element, so the result
  // shows that the length stops the match.
  EXPECT_EQ(8, dfm_elem_match_low("DAY2", 3, &consumed));
  EXPECT_EQ(50, dfm_elem_match_low("YYYY", 2, &consumed));
}

TEST(DfmCompile, RewritingByTextSettingsAndKind) {
  EXPECT_EQ(compile_ids("yyyy-mm-dd", kind_mode(4)), compile_ids("YYYY-MM-DD", kind_mode(4)));
  EXPECT_EQ((ids{75, 76, 77}), compile_ids("jsp Jsp JSP", kind_mode(DFM_KIND_TO_TEXT)));
  for (u16 kind : {1, 4, 5}) EXPECT_EQ((ids{61}), compile_ids("Jsp", kind_mode(kind))) << kind;
  EXPECT_EQ((ids{40, 14, 35}), compile_ids("SS.MS PM", kind_mode(DFM_KIND_TO_TEXT)));
  {
    test_heap h;
    const dfm* m = compile(h, "SS.MS PM", kind_mode(DFM_KIND_TO_TEXT));
    EXPECT_STREQ(" ", m->first->next->lit.text);
  }
  EXPECT_EQ((ids{21}), compile_ids("HH", kind_mode(4)));
  {
    // The settings are global and later tests read them too, so the whole struct is saved and put
    // back. Only non-fatal EXPECT checks stand in between, because a failing ASSERT would return
    // from the test body before the restore.
    calc_var saved = global_calc_var;
    global_calc_var.qz6_todate_fmt = 1;
    EXPECT_EQ((ids{22}), compile_ids("HH", kind_mode(4)));
    // HH is now HH24, so the meridian element meets a 24-hour element and gives the same code as
    // HH24:MI AM written out.
    for (u16 kind : {1, 4, 5, 6, 7}) EXPECT_EQ(-6182, compile_rc("HH:MI:SS AM", kind_mode(kind))) << kind;
    global_calc_var = saved;
  }
  // FF by the precision word; the raw id stays FF.
  compile_opts o = kind_mode(DFM_KIND_TO_TEXT);
  EXPECT_EQ((ids{58}), compile_ids("FF", o));
  o.prec = 0;
  EXPECT_EQ((ids{57}), compile_ids("FF", o));
  o.prec = 9;
  EXPECT_EQ((ids{20}), compile_ids("FF", o));
  o.prec = 0x1006;  // a scale word: the high bits are ignored
  // The low bits of 0x1006 hold 6, so FF becomes FF6 with id 11 + 6 = 17, just as precision 9 gave
  // 20. Precision 0 has the separate id 57.
  EXPECT_EQ((ids{17}), compile_ids("ff", o));
  {
    test_heap h;
    EXPECT_EQ(58, compile(h, "FF", o)->first->raw_id);
  }
  compile_opts k4 = kind_mode(4);
  k4.prec = 9;
  // Precision 9 turns FF into a second FF9. The next check drops the precision, FF keeps id 58,
  // and the pair is still refused, so the conflict does not depend on the rewriting.
  EXPECT_EQ(-6127, compile_rc("FF FF9", k4));
  EXPECT_EQ(-6127, compile_rc("FF FF9", kind_mode(4)));
}

TEST(DfmCompile, DuplicatesAndConflictsFirstOffendingPairDecides) {
  const struct {
    const char* fmt;
    i32 rc;
  } rows[] = {{"YYYY-MM-DD YYYY", -6127}, {"HH24:MI AM", -6182},  {"AM HH24:MI", -6182}, {"MM MON", -6127},
              {"CC", -6127},              {"YYYY RR", -6127},     {"HH12 HH24", -6127},  {"HH24 HH12 AM", -6127},
              {"D DAY", -6127},           {"SYYYY BC", -6127},    {"DS DD", -6127},      {"FF3.*", -6127},
              {"YYYY-MM-DD HH24:MI:SS.FF3 TZH:TZM", 0}};
  // The text kind accepts every row, so the pair checks are not applied to output models. CC is
  // refused without a partner, hence by the element check for the kind. HH24 HH12 AM holds two bad
  // pairs, and the hour pair comes first, giving -6127 instead of the -6182 of HH24 with AM.
  for (const auto& r : rows) {
    EXPECT_EQ(r.rc, compile_rc(r.fmt, kind_mode(DFM_KIND_DATETIME_TZ))) << r.fmt;
    EXPECT_EQ(0, compile_rc(r.fmt, kind_mode(DFM_KIND_TO_TEXT))) << r.fmt;
  }
  EXPECT_EQ(-6182, dfm_semantic_conflict(35, 22));
  EXPECT_EQ(-6127, dfm_semantic_conflict(22, 21));
  EXPECT_EQ(-6127, dfm_semantic_conflict(37, 37));
}

TEST(DfmCompile, PercentOnlyElementsAndFinalCheckByKind) {
  for (u16 kind : {0, 1, 4, 5, 6, 7}) EXPECT_EQ(-6127, compile_rc("W1", kind_mode(kind))) << kind;
  for (u16 kind : {2, 3}) {
    EXPECT_EQ(0, compile_rc("W1", kind_mode(kind))) << kind;
    EXPECT_EQ((ids{68}), compile_ids("HHK", kind_mode(kind)));
    // Lower-case hhk is recognised as HH plus a stray k, which starts no element.
    EXPECT_EQ(-6127, compile_rc("hhk", kind_mode(kind)));
  }
  EXPECT_EQ(0, compile_rc("HH24:MI:SS.FF3", kind_mode(DFM_KIND_TIME)));
  EXPECT_EQ(-6127, compile_rc("YYYY HH24", kind_mode(DFM_KIND_TIME)));
  EXPECT_EQ(0, compile_rc("HH24:MI TZH:TZM", kind_mode(DFM_KIND_TIME_TZ)));
  EXPECT_EQ(-6127, compile_rc("HH24:MI TZH", kind_mode(DFM_KIND_TIME)));
  EXPECT_EQ(-6127, compile_rc("YYYY TZH", kind_mode(DFM_KIND_DATETIME)));
  EXPECT_EQ(-6127, compile_rc("HH12:MI AM FM", kind_mode(DFM_KIND_TIME)));
  // Outside mode 2 a model of format type 1 skips the final check.
  compile_opts o = kind_mode(DFM_KIND_TIME);
  o.fmt_type = 1;
  // The same text was refused above for this kind, so format type 1 alone accounts for the 0. Mode
  // 2 then brings the check back with the other options unchanged.
  EXPECT_EQ(0, compile_rc("YYYY HH24", o));
  o.mode = 2;
  EXPECT_EQ(-6127, compile_rc("YYYY HH24", o));
  // The Oracle DATE setting refuses fractions in DATE models of mode 2.
  calc_var saved = global_calc_var;
  global_calc_var.oracle_date_fmt = 1;
  // The three checks change one condition at a time: the setting with mode 2 refuses, mode 0
  // accepts with the setting still on, and mode 2 accepts once the setting is 0.
  EXPECT_EQ(-6127, compile_rc("YYYY-MM-DD HH24:MI:SS.FF", kind_mode(DFM_KIND_DATE, 2)));
  EXPECT_EQ(0, compile_rc("YYYY-MM-DD HH24:MI:SS.FF", kind_mode(DFM_KIND_DATE, 0)));
  global_calc_var.oracle_date_fmt = 0;
  EXPECT_EQ(0, compile_rc("YYYY-MM-DD HH24:MI:SS.FF", kind_mode(DFM_KIND_DATE, 2)));
  global_calc_var = saved;
  EXPECT_EQ(1, dfm_to_date_support(47));
  EXPECT_EQ(0, dfm_to_date_support(24));
  EXPECT_EQ(6, qztime_get_fun_type_by_idx(1));
  EXPECT_EQ(1, qztime_get_fun_type_by_idx(9));
  const qztime_sql_fmt_desc d2{2}, d3{3};
  EXPECT_EQ(1, qztime_dt_fmt_is_for_xdec_and_date(&d2));
  EXPECT_EQ(0, qztime_dt_fmt_is_for_xdec_and_date(&d3));
}

// Shapes 1 to 6 are the six orders of year, month and day, 7 and 8 the time from hours down and
// from seconds up, 9 and 10 a date with time without and with a fraction, 11 and 12 the forms
// whose date has no separators. A doubled or partly missing separator, or a literal before or
// after the elements, gives -1. FF needs a precision: with 6 it becomes FF6 and gets shape 10.
TEST(DfmCompile, FastShapesOnlyInMode2) {
  const struct {
    const char* fmt;
    u16 prec;
    i16 shape;
  } rows[] = {{"YYYY-MM-DD", DFM_NO_PREC, 1},
              {"YYYYMMDD", DFM_NO_PREC, 11},
              {"DD/MM/YYYY", DFM_NO_PREC, 5},
              {"YYYY.DD.MM", DFM_NO_PREC, 2},
              {"MM-DD-SYYYY", DFM_NO_PREC, 3},
              {"MM-YYYY-DD", DFM_NO_PREC, 4},
              {"DD-YYYY-MM", DFM_NO_PREC, 6},
              {"HH12:MI:SS", DFM_NO_PREC, 7},
              {"SS:MI:HH24", DFM_NO_PREC, 8},
              {"YYYY-MM-DD HH24:MI:SS", DFM_NO_PREC, 9},
              {"YYYY-MM-DD HH24:MI:SS.FF6", DFM_NO_PREC, 10},
              {"YYYY-MM-DD HH24:MI:SS.FF", 6, 10},
              {"YYYY-MM-DD HH24:MI:SS.FF", DFM_NO_PREC, -1},
              {"YYYY-MM-DD HH24:MI:SS.*", DFM_NO_PREC, 10},
              {"YYYYMMDD HH24:MI:SS", DFM_NO_PREC, 12},
              {"YYYY-MM-DD\tHH24:MI:SS", DFM_NO_PREC, 9},
              {"YYYY--MM-DD", DFM_NO_PREC, -1},
              {"YYYY-MM", DFM_NO_PREC, -1},
              {"YYYY-MMDD", DFM_NO_PREC, -1},
              {" YYYY-MM-DD", DFM_NO_PREC, -1},  // the lead keeps its blank
              {"\"x\"YYYY-MM-DD", DFM_NO_PREC, -1},
              {"YYYY-MM-DD.", DFM_NO_PREC, -1},
              {"YYYY-DD-DD", DFM_NO_PREC, -1}};
  for (const auto& r : rows) {
    test_heap h;
    compile_opts o = kind_mode(DFM_KIND_DATETIME, 2);
    o.prec = r.prec;
    i32 rc = 0;
    const dfm* m = compile(h, r.fmt, o, &rc);
    if (r.shape == -1 && m == nullptr) continue;  // a duplicate: no model at all
    ASSERT_NE(nullptr, m) << r.fmt << " " << rc;
    EXPECT_EQ(r.shape, m->fast_shape) << r.fmt;
    // The shape depends on the compile mode as well as the text, so the same format carries -1 in
    // these modes. Mode goes back to 2 after the loop, which leaves the text kind alone to explain
    // the -1 of the last check.
    for (i32 mode : {0, 3, 4, 7}) {
      o.mode = mode;
      const dfm* other = compile(h, r.fmt, o);
      EXPECT_EQ(-1, other->fast_shape) << r.fmt << " mode " << mode;
    }
    o.mode = 2;
    o.kind = DFM_KIND_TO_TEXT;
    EXPECT_EQ(-1, compile(h, r.fmt, o)->fast_shape) << r.fmt;
  }
}

TEST(DfmCompile, LiteralRecords) {
  test_heap h;
  // A plain '-' in a DATE model of mode 2.
  const dfm* m = compile(h, "YYYY-MM", kind_mode(DFM_KIND_DATE, 2));
  // A node's literal record holds the text between that element and the next, so the '-' belongs
  // to YYYY.
  const dfm_literal* l = &m->first->lit;
  EXPECT_STREQ("-", l->text);
  EXPECT_STREQ("-", l->sep);
  ASSERT_EQ(1, l->seg_count);
  EXPECT_EQ((std::vector<int>{0, 1, 1, DFM_SEG_PLAIN}),
            (std::vector<int>{l->segs[0].start, l->segs[0].len, l->segs[0].chars, l->segs[0].kind}));
  // X before FF in a DATETIME model of mode 2: the radix character as an
  // exact one-byte segment.
  compile_opts o = kind_mode(DFM_KIND_DATETIME, 2);
  o.dec = ',';
  m = compile(h, "HH24:MI:SS XFF3", o);
  // The third node is SS. X is replaced by the dec character, so the text is a blank and a comma,
  // and radix_pos 1 is the comma's index in it. The separator drops the blank and keeps the comma.
  l = &m->first->next->next->lit;
  EXPECT_STREQ(" ,", l->text);
  EXPECT_STREQ(",", l->sep);
  EXPECT_EQ(1, l->seg_count);
  EXPECT_EQ(DFM_SEG_EXACT, l->segs[0].kind);
  EXPECT_TRUE(l->quoted && l->radix_ff);
  EXPECT_EQ(1, l->radix_pos);
  EXPECT_EQ(1, m->radix_seen);
  EXPECT_EQ(-6127, compile_rc("HH24:MI:SSXFF3", kind_mode(DFM_KIND_DATE, 2)));
  EXPECT_EQ(-6127, compile_rc("HH24XMIXSS", kind_mode(DFM_KIND_DATETIME, 2)));
  EXPECT_EQ(0, compile_rc("HH24XMIXSS", kind_mode(DFM_KIND_TO_TEXT, 2)));
  // Unclosed quotes; FX consumed between elements and in force afterwards.
  EXPECT_EQ(-6127, compile_rc("YYYY\"-MM", kind_mode(DFM_KIND_DATETIME)));
  m = compile(h, "YYYY-fxMM/DD", kind_mode(DFM_KIND_DATETIME));
  EXPECT_STREQ("-", m->first->lit.text);
  // FX makes no node of its own, so MM is the second node. YYYY has FX off before it and on after
  // it.
  EXPECT_EQ(0, m->first->fx_before);
  EXPECT_EQ(1, m->first->fx_after);
  EXPECT_EQ(1, m->first->next->fx_before);
  EXPECT_EQ(1, m->last->fx_before);
  // '*' right after '.' is the fraction element; elsewhere it is text.
  EXPECT_EQ((ids{40, 54}), compile_ids("SS.*", kind_mode(DFM_KIND_DATETIME)));
  EXPECT_EQ((ids{40, 29}), compile_ids("SS*MI", kind_mode(DFM_KIND_TO_TEXT)));
  // Quoted text: exact segments, quotes removed from the text.
  m = compile(h, "DD\"de\"MM", kind_mode(DFM_KIND_DATETIME));
  l = &m->first->lit;
  EXPECT_STREQ("de", l->text);
  EXPECT_EQ(DFM_SEG_EXACT, l->segs[0].kind);
  EXPECT_EQ(1, l->quoted);
  // Blank accounting: in mode 0 the blank between DD and HH24 is compared
  // as one SPACE; in mode 7 it is not kept.
  m = compile(h, "DD HH24", kind_mode(DFM_KIND_DATETIME, 0));
  EXPECT_STREQ(" ", m->first->lit.sep);
  m = compile(h, "DD HH24", kind_mode(DFM_KIND_DATETIME, 7));
  EXPECT_STREQ(" ", m->first->lit.sep);  // mode 7 is not Oracle-blank: kept as written
  m = compile(h, "SS.FF3", kind_mode(DFM_KIND_DATETIME, 2));
  EXPECT_EQ(1, m->first->lit.dot_ff);
  // Multi-byte characters only inside quotes (format type 1).
  compile_opts mb = kind_mode(DFM_KIND_TO_TEXT);
  mb.fmt_type = 1;
  calc_var saved = global_calc_var;
  global_calc_var.char_code = 1;
  // The init call must follow the write of char_code, and runs again after the restore, so that
  // later tests do not work with the character functions of this setting.
  qz_init_mb_char_fun_ex();
  EXPECT_EQ(0, compile_rc("YYYY\"年\"MM", mb));
  EXPECT_EQ(-6127, compile_rc("YYYY年MM", mb));
  global_calc_var = saved;
  qz_init_mb_char_fun_ex();
}

TEST(DfmCompile, NodeFlagsAndSettings) {
  test_heap h;
  const dfm* m = compile(h, "DD FM MM RRYY RR-", kind_mode(DFM_KIND_TO_TEXT));  // DD FM MM RR YY RR
  // Unlike FX, FM is kept as a node, which makes six. The pointers lead into the heap of h and are
  // valid while it lives.
  const std::vector<const dfm_node*> n = [&] {
    std::vector<const dfm_node*> v;
    for (const dfm_node* p = m->first; p != nullptr; p = p->next) v.push_back(p);
    return v;
  }();
  ASSERT_EQ(6u, n.size());
  EXPECT_EQ((std::vector<i32>{0, 1, 1, 1, 1, 1}),
            (std::vector<i32>{n[0]->fm, n[1]->fm, n[2]->fm, n[3]->fm, n[4]->fm, n[5]->fm}));
  // This RR is directly followed by YY, so both flags are set. The last RR has a '-' after it but
  // no further element, and both stay 0.
  EXPECT_EQ(1, n[3]->rr_followed);
  EXPECT_EQ(1, n[3]->rr_no_sep);
  EXPECT_EQ(0, n[5]->rr_followed);
  EXPECT_EQ(0, n[5]->rr_no_sep);
  // The copy is shallow: it shares the nodes, but settings written to it do not reach m, whose
  // frac_prec is still -1 below.
  dfm copy = *m;
  dfm_set_lang(&copy, 2, 1);
  EXPECT_EQ(0, copy.lang);
  EXPECT_EQ(1, copy.name_charset);
  dfm_set_msec(&copy, 3);
  EXPECT_EQ(3, copy.frac_prec);
  EXPECT_EQ(-1, m->frac_prec);
  // An empty or null text: no nodes, no shape, an empty lead.
  dfm* e = nullptr;
  EXPECT_EQ(0, parse_date_fmt(nullptr, nullptr, h.h, QZ_DT_DATE, DFM_NO_PREC, 6, &e));
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(nullptr, e->first);
  EXPECT_EQ(-1, e->fast_shape);
  EXPECT_EQ(0, e->lead.sep_len);
  EXPECT_EQ(DFM_KIND_DATE, e->kind);
  EXPECT_EQ(0, parse_date_fmt(nullptr, "HH24", h.h, QZ_DT_TIME_TZ, DFM_NO_PREC, 6, &e));
  EXPECT_EQ(DFM_KIND_TIME_TZ, e->kind);
  EXPECT_EQ(0, parse_date_fmt(nullptr, "HH24", h.h, QZ_DT_DATETIME, 0x2006, 6, &e));
  EXPECT_EQ(DFM_KIND_DATE, e->kind);
}

namespace {

// The functions pushed on a fresh session stack while f runs.
template <typename F>
std::vector<std::string> pushed(F f) {
  // The stack and the environment end with this call, so f must not keep the pointer it gets.
  // Entries are copied out as code and function name, index 0 being the first one pushed.
  qzerr_stk stk;
  qzenv env{};
  qzerr_stk_init_ex(&env, &stk, 1);
  f(&env);
  std::vector<std::string> v;
  for (i32 i = 0; i < stk.n; i++) v.push_back(std::to_string(stk.entries[i].code) + " " + stk.entries[i].func);
  return v;
}

}  // namespace

TEST(DfmCompile, FailuresArePushedInnermostFirst) {
  ASSERT_EQ(0, qzerr_sys_init(0, 0));
  test_heap h;
  // A marker that is not a usable address. A failed call leaves the output alone, as the check
  // after the first failure shows, and the successful call at the end replaces the marker before m
  // is followed.
  dfm* m = reinterpret_cast<dfm*>(0x1);
  using names = std::vector<std::string>;
  // ZZ starts no element, so the failure begins in dfm_elem_parse and the callers add their names
  // on the way out.
  EXPECT_EQ((names{"-6127 dfm_elem_parse", "-6127 dfm_parse", "-6127 parse_date_fmt_with_len"}), pushed([&](qzenv* e) {
              EXPECT_EQ(-6127, parse_date_fmt_with_len(e, "YYYY-MM-ZZ", 10, h.h, DFM_NO_PREC, '.', 4, 6, &m));
            }));
  EXPECT_EQ(reinterpret_cast<dfm*>(0x1), m);
  // The conflict is found in dfm_parse itself, so no element function appears.
  EXPECT_EQ((names{"-6182 dfm_parse", "-6182 parse_date_fmt_lang_with_len"}), pushed([&](qzenv* e) {
              EXPECT_EQ(-6182, parse_date_fmt_lang_with_len(e, "HH24 AM", 7, h.h, 1, 0, DFM_NO_PREC, '.', 4, 6, &m));
            }));
  EXPECT_EQ((names{"-6127 dfm_elem_get", "-6127 dfm_parse", "-6127 parse_date_fmt_with_len"}), pushed([&](qzenv* e) {
              EXPECT_EQ(-6127, parse_date_fmt_with_len(e, "YYYY\"-", 6, h.h, DFM_NO_PREC, '.', 4, 6, &m));
            }));
  // Both elements parse without a conflict. The check by kind runs in the entry point, hence a
  // single entry.
  EXPECT_EQ((names{"-6127 parse_date_fmt_with_len"}), pushed([&](qzenv* e) {
              EXPECT_EQ(-6127, parse_date_fmt_with_len(e, "YYYY TZH", 8, h.h, DFM_NO_PREC, '.', 4, 6, &m));
            }));
  // Refused without stopping the process: a precision above 9, a text
  // longer than the 75-byte buffers.
  EXPECT_EQ((names{"-6127 parse_date_fmt_with_len"}), pushed([&](qzenv* e) {
              EXPECT_EQ(-6127, parse_date_fmt_with_len(e, "FF", 2, h.h, 10, '.', 0, 6, &m));
            }));
  // One byte over the limit. The last call passes the same buffer with length 75 and gets a node
  // for each Q, so that call does not refuse duplicates either.
  const std::string long_fmt(76, 'Q');
  EXPECT_EQ((names{"-6127 parse_date_fmt_with_len"}), pushed([&](qzenv* e) {
              EXPECT_EQ(-6127, parse_date_fmt_with_len(e, long_fmt.data(), 76, h.h, DFM_NO_PREC, '.', 0, 6, &m));
            }));
  EXPECT_EQ(0, parse_date_fmt_with_len(nullptr, long_fmt.data(), 75, h.h, DFM_NO_PREC, '.', 0, 6, &m));
  EXPECT_EQ(75, m->node_count);
  qzerr_sys_deinit();
}
