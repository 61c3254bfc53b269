// Parameter binding: the checks in their order, the fields a binding
// writes, the SQL type check, the parameter's type for the server (table
// and as the peer decodes it), the check of the bindings before an
// execution, the description of parameters and parameter arrays with
// ignored, failed, NULL and long values.
#include <chrono>
#include <cstring>
#include <thread>

#include "dpi/stmt/dpi_bind.h"
#include "dpi/stmt_fixture.h"
#include "peer_demo.h"

namespace {

using Param = StmtFixture;

// The early rows carry several faults at once but expect a single code, so they fix which check
// runs first. The first row has number 0, direction 3, SQL type 4 and no buffers, yet only the
// number is reported.
TEST_F(Param, BindingChecksComeInTheirOrder) {
  open();
  i32 v = 0;
  slength ind = 0;
  char text[16] = {};
  // A row holds one call's arguments, and code is the only diagnostic it may leave, with 0 for a
  // binding that must be accepted.
  struct row {
    udint2 n;
    sdint2 dir, ctype, sqltype;
    ulength prec;
    sdint2 scale;
    void* data;
    slength buf_len;
    slength* ind;
    int code;
  } rows[] = {
      {0, 3, DSQL_C_SLONG, 4, 10, 0, nullptr, -1, nullptr, -70045},  // the number first
      {1, 3, DSQL_C_SLONG, 4, 10, 0, nullptr, -1, nullptr, -70038},  // then the direction
      {1, DSQL_PARAM_INPUT, DSQL_C_SLONG, 4, 10, 0, nullptr, -1, nullptr, -70084},
      {1, DSQL_PARAM_OUTPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 10, 0, nullptr, 10, &ind, -70084},
      {1, DSQL_PARAM_INPUT, DSQL_C_SLONG, 4, 10, 0, &v, -1, &ind, -70003},
      {1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_DEC, 40, 2, &v, -1, &ind, -70049},
      {1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, -1, &ind, -70047},
      {1, DSQL_PARAM_INPUT, DSQL_C_LOB_HANDLE, DSQL_INT, 10, 0, &v, 8, &ind, -70003},
      {1, DSQL_PARAM_OUTPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, nullptr, 4, &ind, 0},
      {1, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 10, 0, text, 16, &ind, 0},
  };
  // The rows share one statement, and the comparison is with a list of exactly one code, so
  // nothing reported for an earlier row may still be there. A missing data buffer passes for the
  // DSQL_C_SLONG output in the ninth row but gives -70084 for the DSQL_C_NCHAR output in the
  // fourth.
  for (const row& r : rows) {
    const DPIRETURN rc =
        dpi_bind_param(stmt, r.n, r.dir, r.ctype, r.sqltype, r.prec, r.scale, r.data, r.buf_len, r.ind);
    if (r.code == 0) {
      EXPECT_EQ(rc, DSQL_SUCCESS) << r.dir << " " << r.sqltype;
    } else {
      EXPECT_EQ(rc, DSQL_ERROR);
      EXPECT_EQ(stmt_codes(), std::vector<int>{r.code}) << r.dir << " " << r.sqltype;
    }
  }
  // Without a handle there is no statement to hold a diagnostic, so the return code is all that
  // can be checked.
  EXPECT_EQ(dpi_bind_param(nullptr, 1, 1, 3, 7, 0, 0, &v, 4, &ind), DSQL_INVALID_HANDLE);
}

// Parameters are bound in the order 2, 1, 3, so the test also covers descriptors that grow past a
// gap and a gap that is filled later.
TEST_F(Param, ABindingWritesBothDescriptors) {
  open();
  char text[32] = "abc";
  slength ind = 3, ind2 = 0;
  ASSERT_EQ(dpi_bind_param2(stmt, 2, DSQL_PARAM_INPUT_OUTPUT, DSQL_C_CHAR, DSQL_VARCHAR, 10, 0, text, 32, &ind, &ind2),
            DSQL_SUCCESS);
  ASSERT_EQ(s()->apd.count, 2u);
  ASSERT_EQ(s()->ipd.count, 2u);
  // Binding number 2 first makes the count 2 and creates record 1 along with it. That record must
  // read as unbound, because the check before an execution tells a gap from a real binding by this
  // field.
  EXPECT_EQ(dpi_apd(&s()->apd, 1)->bound, 0);
  const dpi_apd_rec* a = dpi_apd(&s()->apd, 2);
  EXPECT_EQ(a->bound, 1);
  EXPECT_EQ(a->desc_type, 0);
  EXPECT_EQ(a->concise_type, 0);
  EXPECT_EQ(a->char_flag, 0);
  // The character set is not an argument of the call; it comes from the connection's local code.
  EXPECT_EQ(a->char_set, c()->cnvt.local_code);
  EXPECT_EQ(a->data, text);
  // The first pointer serves both as indicator and as length, and the extra pointer that
  // dpi_bind_param2 takes goes to len2.
  EXPECT_EQ(a->ind, &ind);
  EXPECT_EQ(a->len, &ind);
  EXPECT_EQ(a->len2, &ind2);
  EXPECT_EQ(a->buf_len, 32);
  const dpi_ipd_rec* p = dpi_ipd(&s()->ipd, 2);
  EXPECT_EQ(p->param_kind, DSQL_PARAM_INPUT_OUTPUT);
  EXPECT_EQ(p->c.param_mode, 2);  // not prepared: the server direction follows the binding
  EXPECT_EQ(p->tb.type, DSQL_VARCHAR);
  EXPECT_EQ(p->tb.prec, 8188);  // VARCHAR(10) is described as 8,188
  EXPECT_EQ(p->tb.octet_len, 32);
  u8 ts[16] = {};
  // This fills the gap left at record 1. The scale of 6 is what the precision field must show
  // below, not the 26 passed as precision.
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_TIMESTAMP, DSQL_TIMESTAMP, 26, 6, ts, 16, &ind),
            DSQL_SUCCESS);
  a = dpi_apd(&s()->apd, 1);
  EXPECT_EQ(a->desc_type, 50);
  EXPECT_EQ(a->concise_type, DSQL_C_TIMESTAMP);
  EXPECT_EQ(a->dt_code, 3);
  EXPECT_EQ(dpi_ipd(&s()->ipd, 1)->tb.prec, 6);  // a fraction type keeps its scale in PRECISION
  u8 iv[28] = {};
  // The precision of 12 is not kept as the interval's leading precision: the parameter side must
  // show 9 and the application side 2.
  ASSERT_EQ(dpi_bind_param(stmt, 3, DSQL_PARAM_OUTPUT, DSQL_C_INTERVAL_YEAR, DSQL_INTERVAL_YEAR, 12, 0, iv, 28, &ind),
            DSQL_SUCCESS);
  EXPECT_EQ(dpi_apd(&s()->apd, 3)->desc_type, 51);
  EXPECT_EQ(dpi_apd(&s()->apd, 3)->dt_prec, 2);
  EXPECT_EQ(dpi_ipd(&s()->ipd, 3)->tb.dt_prec, 9);
  // An output binding gives server mode 1, where the input-output binding of parameter 2 gave 2.
  EXPECT_EQ(dpi_ipd(&s()->ipd, 3)->c.param_mode, 1);
}

// The check takes precision and scale by pointer and may adjust them while accepting the type, so
// each row tests the verdict and both values afterwards.
TEST_F(Param, TheSqlTypeCheck) {
  open();
  // A code of 70000 means accepted, a negative one refused. The two last fields are the values
  // expected after the call; in the refused rows they equal the input, so a refusal must not alter
  // the caller's values.
  struct row {
    u16 level;
    i32 attr88888;
    i16 type;
    u64 prec;
    i16 scale;
    int code;
    u64 prec_after;
    i16 scale_after;
  } rows[] = {
      {22, 1, DSQL_TIMESTAMP, 29, 9, 70000, 29, 9},  {8, 1, DSQL_TIMESTAMP, 29, 9, 70000, 29, 9},
      {7, 1, DSQL_TIMESTAMP, 29, 9, -70049, 29, 9},  {7, 1, DSQL_TIMESTAMP, 26, 6, 70000, 26, 6},
      {7, 7, DSQL_TIMESTAMP, 29, 9, 70000, 29, 6},   {7, 8, DSQL_TIMESTAMP_TZ, 29, -3, 70000, 29, 6},
      {8, 7, DSQL_TIMESTAMP, 29, -1, -70049, 29, -1}, {22, 1, DSQL_TIMESTAMP, 29, 10, -70049, 29, 10},
      {22, 1, DSQL_TIME, 8, 6, 70000, 8, 6},         {22, 1, DSQL_TIME, 8, 7, -70049, 8, 7},
      {22, 1, DSQL_VARCHAR, 40000, 0, 70000, 32767, 0}, {22, 1, DSQL_VARCHAR, 0, 0, 70000, 1, 0},
      {22, 1, DSQL_CHAR, 0, 0, 70000, 0, 0},         {19, 1, DSQL_CHAR, 0, 0, 70000, 1, 0},
      {22, 1, DSQL_DEC, 126, 129, 70000, 126, 129},  {22, 1, DSQL_DEC, 127, 129, -70049, 127, 129},
      {22, 1, DSQL_DEC, 10, 11, -70049, 10, 11},     {22, 1, DSQL_DEC, 38, 38, 70000, 38, 38},
      {22, 1, DSQL_INTERVAL_SECOND, 2, 7, -70049, 2, 7}, {22, 1, 20, 0, 0, -70003, 0, 0},
      {22, 1, 113, 0, 0, -70003, 0, 0},              {22, 1, DSQL_BFILE, 0, 0, 70000, 0, 0},
  };
  dpi_con* k = c();
  const u16 level = k->proto_level;
  // Protocol level and attribute decide together. TIMESTAMP with scale 9 is refused at level 7
  // with attribute 1, accepted but cut to scale 6 with attribute 7, and kept at 9 from level 8.
  // VARCHAR precision 40000 becomes 32767 and 0 becomes 1, while CHAR 0 becomes 1 at level 19 but
  // stays 0 at level 22. DEC refuses scale 11 over precision 10, yet takes scale 129 with
  // precision 126.
  for (const row& r : rows) {
    k->proto_level = r.level;
    k->env_attr_88888 = r.attr88888;
    // The call writes through these pointers, so it works on copies and the row keeps its input.
    u64 prec = r.prec;
    i16 scale = r.scale;
    EXPECT_EQ(dpi_is_valid_d_type(k, r.type, &prec, &scale), r.code) << r.type << " " << r.level;
    EXPECT_EQ(prec, r.prec_after) << r.type;
    EXPECT_EQ(scale, r.scale_after) << r.type;
  }
  // The rows changed the live connection of the fixture, so the level it had after opening is put
  // back before anything else uses it.
  k->proto_level = level;
  k->env_attr_88888 = 1;
}

// No connection is needed here: the descriptor records are built by hand and the mapping is called
// directly.
TEST(ParamTypes, TheServerTypeOfEverySqlType) {
  // The first five fields are the input taken from the parameter record; code, len and word are
  // the type, precision and scale expected in the server's form.
  struct row {
    i16 type;
    i64 prec, length, dt_prec;
    i16 scale;
    u16 code;
    i32 len;
    u32 word;
  } rows[] = {
      {DSQL_CHAR, 5, 5, 0, 0, 0, 5, 0},          {DSQL_VARCHAR, 8188, 8188, 0, 0, 2, 8188, 0},
      {DSQL_BINARY, 4, 4, 0, 0, 17, 4, 0},       {DSQL_VARBINARY, 8188, 8188, 0, 0, 18, 8188, 0},
      {DSQL_BIT, 1, 1, 0, 0, 3, 1, 0},           {DSQL_BOOLEAN, 1, 1, 0, 0, 13, 1, 0},
      {DSQL_TINYINT, 3, 3, 0, 0, 5, 0, 0},       {DSQL_SMALLINT, 5, 5, 0, 0, 6, 2, 0},
      {DSQL_INT, 10, 10, 0, 0, 7, 4, 0},         {DSQL_BIGINT, 19, 19, 0, 0, 8, 0, 0},
      {DSQL_DEC, 12, 0, 0, 3, 9, 12, 3},         {DSQL_FLOAT, 7, 0, 0, 0, 10, 4, 0},
      {DSQL_DOUBLE, 15, 0, 0, 0, 11, 8, 0},      {DSQL_BLOB, 0, 0, 0, 0, 12, 0x7FFFFFFF, 0},
      {DSQL_DATE, 10, 10, 0, 0, 14, 3, 0},       {DSQL_TIME, 3, 8, 0, 3, 15, 5, 3},
      {DSQL_TIMESTAMP, 6, 26, 0, 6, 16, 8, 6},   {DSQL_TIMESTAMP, 7, 27, 0, 7, 26, 9, 7},
      {DSQL_CLOB, 0, 0, 0, 0, 19, 0x7FFFFFFF, 0}, {DSQL_TIME_TZ, 2, 14, 0, 2, 22, 7, 2},
      {DSQL_TIMESTAMP_TZ, 6, 32, 0, 6, 23, 10, 6}, {DSQL_TIMESTAMP_TZ, 9, 35, 0, 9, 27, 11, 9},
      {DSQL_ROWID, 18, 18, 0, 0, 28, 12, 0},     {54, 0, 0, 0, 0, 54, 0x7FFF, 0},
      {DSQL_RSET, 0, 8, 0, 0, 120, 8, 0},        {DSQL_BFILE, 512, 512, 0, 6, 2, 512, 6},
      {DSQL_INTERVAL_YEAR, 3, 3, 3, 0, 20, 12, 3 * 16},
      {DSQL_INTERVAL_MONTH, 3, 3, 3, 0, 20, 12, 3 * 16 + 0x200},
      {DSQL_INTERVAL_YEAR_TO_MONTH, 9, 9, 9, 0, 20, 12, 9 * 16 + 0x100},
      {DSQL_INTERVAL_DAY, 2, 2, 2, 0, 21, 24, 2 * 16 + 0x300},
      {DSQL_INTERVAL_HOUR, 2, 2, 2, 0, 21, 24, 2 * 16 + 0x700},
      {DSQL_INTERVAL_MINUTE, 2, 2, 2, 0, 21, 24, 2 * 16 + 0xA00},
      {DSQL_INTERVAL_DAY_TO_HOUR, 2, 2, 2, 0, 21, 24, 2 * 16 + 0x400},
      {DSQL_INTERVAL_DAY_TO_MINUTE, 2, 2, 2, 0, 21, 24, 2 * 16 + 0x500},
      {DSQL_INTERVAL_HOUR_TO_MINUTE, 2, 2, 2, 0, 21, 24, 2 * 16 + 0x800},
      {DSQL_INTERVAL_SECOND, 6, 2, 2, 6, 21, 24, 2 * 16 + 6 + 0xC00},
      {DSQL_INTERVAL_DAY_TO_SECOND, 3, 2, 2, 3, 21, 24, 2 * 16 + 3 + 0x600},
      {DSQL_INTERVAL_HOUR_TO_SECOND, 0, 2, 2, 0, 21, 24, 2 * 16 + 0x900},
      {DSQL_INTERVAL_MINUTE_TO_SECOND, 6, 9, 9, 6, 21, 24, 9 * 16 + 6 + 0xB00},
  };
  // For intervals the scale word packs three parts: leading precision times 16, plus the fraction
  // digits, plus a value for the kind of interval. DAY TO SECOND with leading precision 2 and
  // scale 3 gives 32 + 3 + 0x600 = 1571. Timestamps change their type code with the scale: 6
  // digits give type 16 with length 8, 7 digits give type 26 with length 9.
  for (const row& r : rows) {
    dpi_ipd_rec ipd{};
    // The initializer is positional, so it depends on the field order of dpi_ipd_type_block; scale
    // stands between precision and length.
    ipd.tb = dpi_ipd_type_block{r.type, r.type, 0, r.prec, r.scale, r.length, 0, r.dt_prec};
    dpi_apd_rec apd{};
    dpi_dtype t{};
    ASSERT_EQ(dpi_set_dtype_info(&t, &apd, &ipd), 70000) << r.type;
    EXPECT_EQ(t.type, r.code) << r.type;
    EXPECT_EQ(t.prec, r.len) << r.type;
    EXPECT_EQ(t.scale, r.word) << r.type;
  }
  dpi_ipd_rec ipd{};
  dpi_apd_rec apd{};
  // This type is refused with its own code instead of being mapped.
  ipd.tb.type = DSQL_CLASS;
  dpi_dtype t{};
  EXPECT_EQ(dpi_set_dtype_info(&t, &apd, &ipd), -70086);
  ipd.tb.type = 4;  // no row: the type fields stay
  // The structure starts with values in it so that kept and reset fields can be told apart: the
  // type must still be 7 afterwards, while char_len must be 0.
  t = dpi_dtype{7, 4, 1, nullptr, 9};
  EXPECT_EQ(dpi_set_dtype_info(&t, &apd, &ipd), 70000);
  EXPECT_EQ(t.type, 7);
  EXPECT_EQ(t.char_len, 0);
}

// This follows the bound types over the wire: what the peer decodes from the execute request must
// agree with the mapping tested above.
TEST_F(Param, ThePeerReadsTheBoundDescriptions) {
  open();
  // The value 1 defers the prepare, so the bindings are in place before the server is asked about
  // the statement.
  c()->prepare_opt = 1;
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO t VALUES(?, ?, ?)")), DSQL_SUCCESS);
  char text[10] = "abcdefghi";
  // The length is 9 in a buffer of 10, so the peer must receive the nine letters without the
  // terminating zero.
  slength text_len = 9, ind = 0;
  i32 v = 5;
  u8 iv[28] = {};
  // A NULL value still needs its type description, so the third parameter is checked both in descs
  // and in rows.
  slength iv_len = DSQL_NULL_DATA;
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 10, 0, text, 10, &text_len),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 4, &ind), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 3, DSQL_PARAM_INPUT, DSQL_C_INTERVAL_DAY_TO_SECOND, DSQL_INTERVAL_DAY_TO_SECOND, 4,
                           3, iv, 28, &iv_len),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << stmt_codes().size();
  const auto ex = engine->executes();
  ASSERT_EQ(ex.size(), 1u);
  ASSERT_EQ(ex[0].descs.size(), 3u);
  EXPECT_EQ(ex[0].descs[0].type, 2);
  // VARCHAR(10) travels with the enlarged precision of 8188 that the binding stored, not with 10.
  EXPECT_EQ(ex[0].descs[0].prec, 8188);
  EXPECT_EQ(ex[0].descs[1].type, 7);
  EXPECT_EQ(ex[0].descs[1].prec, 4);
  EXPECT_EQ(ex[0].descs[2].type, 21);
  EXPECT_EQ(ex[0].descs[2].prec, 24);
  // Leading precision 4 and scale 3 come from the binding: 64 + 3 + 0x600 = 1603.
  EXPECT_EQ(ex[0].descs[2].scale, 4 * 16 + 3 + 0x600);
  ASSERT_EQ(ex[0].rows.size(), 1u);
  EXPECT_EQ(ex[0].rows[0][0].v, (qzp::bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}));
  EXPECT_EQ(ex[0].rows[0][2].kind, qzp::param_value::NUL);
}

// The server describes three input parameters, and the test leaves them first unbound and then
// bound in the wrong direction to get the two different codes.
TEST_F(Param, UnboundParametersTheServerReadsFailTheCheck) {
  qzp::engine_options eng;
  eng.params = {described(7, 4), described(7, 4), described(7, 4)};
  open({}, eng);
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO t VALUES(?, ?, ?)")), DSQL_SUCCESS);
  ASSERT_EQ(s()->ipd.count, 3u);
  i32 v = 1;
  slength ind = 4;
  // Starting from no bindings, binding only number 3 raises the count to 3 and leaves records 1
  // and 2 as gaps, so a check of the count alone would not notice them.
  dpi_unbind_params(stmt);
  ASSERT_EQ(dpi_bind_param(stmt, 3, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 4, &ind), DSQL_SUCCESS);
  EXPECT_EQ(s()->cur_apd->count, 3u);
  EXPECT_EQ(dpi_apd(s()->cur_apd, 1)->bound, 0);
  EXPECT_EQ(dpi_exec(stmt), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70039});
  // All three are bound now, so the failure that remains is the direction of the first two.
  for (udint2 n : {1, 2})
    ASSERT_EQ(dpi_bind_param(stmt, n, DSQL_PARAM_OUTPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 4, &ind), DSQL_SUCCESS);
  EXPECT_EQ(dpi_exec(stmt), DSQL_ERROR);  // an input the server reads, bound as output
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70038});
  udint2 count = 0;
  EXPECT_EQ(dpi_number_params(stmt, &count), DSQL_SUCCESS);
  EXPECT_EQ(count, 3);
  // The output pointer may be null; the call still succeeds.
  EXPECT_EQ(dpi_number_params(stmt, nullptr), DSQL_SUCCESS);
}

// The check of one description run against an APD for its first count
// records: only those records are checked, against the APD given.
TEST_F(Param, TheInnerCheckTakesTheRunTheApdAndTheCount) {
  qzp::engine_options eng;
  eng.params = {described(7, 4), described(7, 4), described(7, 4)};
  open({}, eng);
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO t VALUES(?, ?, ?)")), DSQL_SUCCESS);
  i32 v = 1;
  slength ind = 4;
  // Parameter 3 stays unbound on purpose: a run over two records must pass and a run over three
  // must fail.
  for (udint2 n : {1, 2})
    ASSERT_EQ(dpi_bind_param(stmt, n, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 4, &ind), DSQL_SUCCESS);
  dpi_stmt* st = s();
  EXPECT_EQ(dpi_check_bind_params_inner(st, &st->ipd, st->cur_apd, 2), 0);
  // With a count of 0 no record is looked at, so the check passes whatever is bound.
  EXPECT_EQ(dpi_check_bind_params_inner(st, &st->ipd, st->cur_apd, 0), 0);
  EXPECT_EQ(dpi_check_bind_params_inner(st, &st->ipd, st->cur_apd, 3), -1);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70039});
  // The inner check is called directly here, so the test empties the diagnostics itself; the next
  // comparison expects a list with one code only.
  dpi_diag_clear(&st->diag);
  EXPECT_EQ(dpi_check_bind_params_inner(st, &st->ipd, &st->helper_apd, 1), -1);  // nothing bound there
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70039});
  dpi_diag_clear(&st->diag);
  // With number 2 turned into an output, a count of 1 stops before it and passes, while a count of
  // 2 reaches it and reports the direction.
  ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_OUTPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 4, &ind), DSQL_SUCCESS);
  EXPECT_EQ(dpi_check_bind_params_inner(st, &st->ipd, st->cur_apd, 1), 0);
  EXPECT_EQ(dpi_check_bind_params_inner(st, &st->ipd, st->cur_apd, 2), -1);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70038});
}

TEST_F(Param, DescribingParameters) {
  qzp::engine_options eng;
  eng.params = {described(15, 8), described(9, 12)};
  eng.params[1].scale = 3;
  open({}, eng);
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO t VALUES(?, ?)")), DSQL_SUCCESS);
  u8 tm[6] = {};
  slength ind = 6;
  // The parameter is bound as TIME(3). Its size of 12 is the eight characters of hh:mm:ss, the
  // point and three fraction digits.
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_TIME, DSQL_TIME, 12, 3, tm, 6, &ind), DSQL_SUCCESS);
  sdint2 type = 0, digits = -1, nullable = -1;
  ulength size = 0;
  ASSERT_EQ(dpi_desc_param(stmt, 1, &type, &size, &digits, &nullable), DSQL_SUCCESS);
  EXPECT_EQ(type, DSQL_TIME);
  EXPECT_EQ(digits, 3);  // TIME(3): the fraction digits from the PRECISION field
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(nullable, 1);
  // Numbers start at 1 and end at the count of described parameters, here 2, so both 0 and 3 are
  // out of range and give the same code.
  EXPECT_EQ(dpi_desc_param(stmt, 0, &type, &size, &digits, &nullable), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70045});
  EXPECT_EQ(dpi_desc_param(stmt, 3, &type, nullptr, nullptr, nullptr), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70045});
}

// A parameter that stands for a column is described as the column is:
// the same SQL type, size, digits and nullability from dpi_desc_param as
// from dpi_desc_column, for columns of the demo store's types.
struct ParamOfStore : StmtFixture {
  std::unique_ptr<qzp::peer_demo> demo;  // outlives the peer's last request
};

TEST_F(ParamOfStore, AParameterIsDescribedAsItsColumn) {
  // The session is built step by step instead of through open(), because the demo store has to be
  // attached to the peer before the login sends its first request.
  qzp::peer_server& p = start_peer();
  demo = std::make_unique<qzp::peer_demo>(p, qzp::demo_options{});
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE D (c CHAR(5) NOT NULL, v VARCHAR(20), i INT NOT NULL, "
                                     "b BIGINT, n DEC(10,2), f DOUBLE, d DATE, t TIMESTAMP(3), l CLOB)")),
            DSQL_SUCCESS)
      << stmt_codes().size();
  struct described_as {
    sdint2 type;
    ulength size;
    sdint2 digits, nullable;
    bool operator==(const described_as& o) const {
      return type == o.type && size == o.size && digits == o.digits && nullable == o.nullable;
    }
  };
  // One entry for each column of D, in the order of the CREATE TABLE. The two NOT NULL columns
  // have nullable 0. TIMESTAMP(3) has size 23: 19 characters up to the seconds, the point and
  // three digits.
  const described_as want[] = {
      {DSQL_CHAR, 5, 0, 0},       {DSQL_VARCHAR, 20, 0, 1},   {DSQL_INT, 10, 0, 0},
      {DSQL_BIGINT, 19, 0, 1},    {DSQL_DEC, 10, 2, 1},       {DSQL_DOUBLE, 53, 0, 1},
      {DSQL_DATE, 10, 0, 1},      {DSQL_TIMESTAMP, 23, 3, 1}, {DSQL_CLOB, 0x7FFFFFFF, 0, 1},
  };
  // The loops take their length from the table above, but the markers in the INSERT are written
  // out, so a new column needs a change in the CREATE TABLE, the INSERT and the table together.
  constexpr udint2 N = sizeof want / sizeof want[0];
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO D VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")), DSQL_SUCCESS);
  described_as params[N];
  // Nothing is bound, so the descriptions cannot come from a binding. The results are kept in an
  // array because the same statement is prepared again for the SELECT.
  for (udint2 k = 0; k < N; ++k)
    ASSERT_EQ(dpi_desc_param(stmt, k + 1, &params[k].type, &params[k].size, &params[k].digits, &params[k].nullable),
              DSQL_SUCCESS);
  ASSERT_EQ(dpi_prepare(stmt, sb("SELECT * FROM D")), DSQL_SUCCESS);
  for (udint2 k = 0; k < N; ++k) {
    SCOPED_TRACE(k + 1);
    described_as col{};
    ASSERT_EQ(dpi_desc_column(stmt, static_cast<sdint2>(k + 1), nullptr, 0, nullptr, &col.type, &col.size,
                              &col.digits, &col.nullable),
              DSQL_SUCCESS);
    // Both sides are compared with the expected entry and not just with each other, so an error
    // common to both calls would still be seen.
    EXPECT_TRUE(col == want[k]) << col.type << " " << col.size << " " << col.digits << " " << col.nullable;
    EXPECT_TRUE(params[k] == want[k]) << params[k].type << " " << params[k].size << " " << params[k].digits << " "
                                      << params[k].nullable;
  }
}

// A statement without markers reads no parameter, whenever the bindings
// were made (applications keep theirs from statement to statement): it
// runs with none and stores its own values, on every road, deferred by
// PREPARE_OPTIMIZE or not; a binding that would need data at execution is
// not asked for.  A statement with a marker refuses the same bindings, one
// being past its marker.
TEST_F(ParamOfStore, AStatementWithoutMarkersLeavesTheBindingsUnread) {
  qzp::peer_server& p = start_peer();
  demo = std::make_unique<qzp::peer_demo>(p, qzp::demo_options{});
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE U (c INT)")), DSQL_SUCCESS);
  // The bound value is 7 and the statement stores 9, so a binding that was read by mistake would
  // show up in the table.
  i32 v = 7;
  slength at_exec = DSQL_DATA_AT_EXEC;
  // An ASSERT leaves only the lambda and not the test, and it needs a function that returns void.
  auto bind = [&] {
    ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 4, nullptr), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 4, &at_exec), DSQL_SUCCESS);
  };
  const char* sql = "INSERT INTO U VALUES (9)";
  // The flag bound_after has no effect when direct is set, since a direct execution has no point
  // between preparing and running. The field rows is the parameter set size, not the number of
  // rows expected in the table.
  const struct {
    const char* what;
    bool deferred, direct, bound_after, async;
    intptr_t rows;
  } runs[] = {
      {"direct", false, true, false, false, 1},
      {"deferred direct", true, true, false, false, 1},
      {"bound before the prepare", false, false, false, false, 1},
      {"bound after the prepare", false, false, true, false, 1},
      {"deferred, bound before", true, false, false, false, 1},
      {"deferred, bound after", true, false, true, false, 1},
      {"asynchronous, bound after", false, false, true, true, 1},
      {"an array, bound after", false, false, true, false, 3},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.what);
    c()->prepare_opt = r.deferred ? 1 : 0;
    // Integer attributes are passed as a value inside the pointer argument. Both are set in every
    // run, so none inherits the mode of the one before.
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(r.async ? 1 : 0), 0),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(r.rows), 0), DSQL_SUCCESS);
    DPIRETURN rc;
    if (r.direct) {
      bind();
      rc = dpi_exec_direct(stmt, sb(sql));
    } else {
      if (!r.bound_after) bind();
      ASSERT_EQ(dpi_prepare(stmt, sb(sql)), DSQL_SUCCESS);
      if (r.bound_after) bind();
      rc = dpi_exec(stmt);
      // While an asynchronous execution is under way, the same call is repeated to ask for its
      // result. The limit of 5000 waits of a millisecond each keeps a stuck execution from hanging
      // the test.
      for (int i = 0; i < 5000 && rc == DSQL_STILL_EXECUTING; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rc = dpi_exec(stmt);
      }
    }
    EXPECT_EQ(rc, DSQL_SUCCESS) << testing::PrintToString(stmt_codes());
    // Starting at 99 proves that the call really writes the 0.
    udint2 count = 99;
    ASSERT_EQ(dpi_number_params(stmt, &count), DSQL_SUCCESS);
    EXPECT_EQ(count, 0);
    // The bindings must go before the next run; otherwise a run meant to bind after the prepare
    // would already have them before it.
    ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
  }
  // The last run leaves a set size of 3, so the statement is put back to plain single executions
  // for the rest of the test.
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(0), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  c()->prepare_opt = 0;
  // The same two bindings meet one marker here, so the second lies past it and the whole statement
  // is refused.
  bind();
  EXPECT_EQ(dpi_exec_direct(stmt, sb("INSERT INTO U VALUES (?)")), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70039});
  ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT c FROM U")), DSQL_SUCCESS);
  std::vector<i32> stored;
  i32 got = 0;
  slength ind = 0;
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, &got, 4, &ind), DSQL_SUCCESS);
  while (dpi_fetch(stmt, nullptr) == DSQL_SUCCESS) stored.push_back(got);
  // There are eight runs, so eight rows of 9 are expected. The run with a set size of 3 adds one
  // row and not three, because the statement reads no parameter, and the refused INSERT adds none.
  EXPECT_EQ(stored, std::vector<i32>(std::size(runs), 9));
}

TEST_F(Param, ArraysOfAThousandRows) {
  // A length of 70000 does not fit in 16 bits, which is why the last part of the test can expect
  // the long form.
  constexpr slength WIDE = 70000;
  qzp::engine_options eng;
  eng.params = {described(7, 4), described(18, WIDE)};  // wide enough for the long value below
  open({}, eng);
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO t VALUES(?, ?)")), DSQL_SUCCESS);
  constexpr int N = 1000;
  std::vector<i32> ints(N);
  std::vector<slength> int_ind(N, 4);
  // The status entries start at 99, so a row that the library failed to report would not pass for
  // any expected status.
  std::vector<u16> ops(N, 0), status(N, 99);
  std::vector<u8> bins(static_cast<size_t>(N) * 8, 0x11), wide(WIDE, 0x22);
  std::vector<slength> bin_len(N, 8);
  for (int i = 0; i < N; i++) ints[i] = i;
  // Rows 0, 10, up to 990 are skipped, 100 in all. The special rows 501 and 503 are not multiples
  // of 10, so they are really processed.
  for (int i = 0; i < N; i += 10) ops[i] = 1;  // ignored
  int_ind[501] = DSQL_NULL_DATA;
  int_ind[503] = -5;  // a default-parameter length fails the row
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(N), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAM_OPERATION_PTR, ops.data(), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAM_STATUS_PTR, status.data(), 0), DSQL_SUCCESS);
  // With this attribute set, the bad length in row 503 costs that row alone and the call ends with
  // DSQL_SUCCESS_WITH_INFO instead of an error.
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_IGN_BP_ERR, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  // Each parameter has its own array, and value i pairs with indicator i; the integers lie 4 bytes
  // apart and the binary values 8 bytes apart.
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ints.data(), 4, int_ind.data()),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_BINARY, DSQL_VARBINARY, 8188, 0, bins.data(), 8,
                           bin_len.data()),
            DSQL_SUCCESS);
  EXPECT_EQ(dpi_exec(stmt), DSQL_SUCCESS_WITH_INFO);
  for (int i = 0; i < N; i++) {
    const u16 want = i % 10 == 0 ? DSQL_PARAM_UNUSED : (i == 503 ? DSQL_PARAM_ERROR : DSQL_PARAM_SUCCESS);
    ASSERT_EQ(status[i], want) << i;
  }
  const auto ex = engine->executes();
  size_t rows = 0;
  bool saw_null = false;
  // The rows are added up over all requests, so the test does not depend on how many requests the
  // library uses for the array.
  for (const auto& e : ex) {
    rows += e.rows.size();
    for (const auto& r : e.rows) saw_null |= r[0].kind == qzp::param_value::NUL;
  }
  // 1000 rows less 100 ignored and 1 failed leaves 899; the NULL row is sent and counts.
  EXPECT_EQ(rows, static_cast<size_t>(N - N / 10 - 1));
  EXPECT_TRUE(saw_null);
  // One long value: the long length form.
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  // The operation array has to be taken away, because its first entry is 1 and would make the
  // server skip the only row.
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAM_OPERATION_PTR, nullptr, 0), DSQL_SUCCESS);
  slength wide_len = WIDE;
  ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_BINARY, DSQL_VARBINARY, 8188, 0, wide.data(), WIDE,
                           &wide_len),
            DSQL_SUCCESS);
  ints[0] = 42;
  int_ind[0] = 4;
  EXPECT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  // The element is copied, so it stays valid however long the list returned by executes() lives.
  const auto last = engine->executes().back();
  ASSERT_EQ(last.rows.size(), 1u);
  EXPECT_TRUE(last.rows[0][1].long_form);
  EXPECT_EQ(last.rows[0][1].v.size(), static_cast<size_t>(WIDE));
}

// Values reach the server in the database form of the parameter's type, as
// the value conversions write it: text into numbers, narrower and wider
// integers, DOUBLE into FLOAT, an empty text into an integer as NULL,
// UTF-16 text of a DSQL_C_WCHAR binding, and conversion failures as the
// row's error.
TEST_F(Param, ValuesAreConvertedIntoTheParametersType) {
  open();
  c()->prepare_opt = 1;
  // The statement is prepared once and then bound and executed anew for each row, so a refused
  // value must also leave it fit for the next one.
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO t VALUES(?)")), DSQL_SUCCESS);
  const i16 minus_two = -2;
  const i32 three_hundred = 300;
  const double two_and_a_half = 2.5;
  const char wide_ab[] = {'a', 0, 'b', 0, 0, 0};
  const char wide_12[] = {'1', 0, '2', 0};
  // The field len is the value's length or DSQL_NTS. When code is not 0, sent and null are not
  // looked at.
  struct row {
    sdint2 ctype, sqltype;
    ulength prec;
    const void* data;
    slength len;
    int code;  // 0: sent; else the row's error
    qzp::bytes sent;
    bool null;
  } rows[] = {
      {DSQL_C_NCHAR, DSQL_INT, 10, "123", 3, 0, {0x7B, 0, 0, 0}, false},
      {DSQL_C_NCHAR, DSQL_TINYINT, 3, " 42 ", 4, 0, {0x2A}, false},
      {DSQL_C_SSHORT, DSQL_BIGINT, 19, &minus_two, 2, 0, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},
      {DSQL_C_DOUBLE, DSQL_FLOAT, 7, &two_and_a_half, 8, 0, {0, 0, 0x20, 0x40}, false},
      {DSQL_C_NCHAR, DSQL_INT, 10, "", 0, 0, {}, true},
      {DSQL_C_NCHAR, DSQL_INT, 10, "abc", 3, -70011, {}, false},
      {DSQL_C_WCHAR, DSQL_VARCHAR, 10, wide_ab, DSQL_NTS, 0, {'a', 'b'}, false},  // UTF-16 up to its 16-bit NUL
      {DSQL_C_WCHAR, DSQL_VARCHAR, 10, wide_ab, 5, 0, {'a', 'b'}, false},         // an odd byte left out
      {DSQL_C_WCHAR, DSQL_INT, 10, wide_12, 4, 0, {12, 0, 0, 0}, false},
      {DSQL_C_SLONG, DSQL_TINYINT, 3, &three_hundred, 4, -70012, {}, false},
  };
  // Examples of the expected bytes: the 16-bit -2 is extended with its sign to eight bytes, FE
  // followed by seven FF; the double 2.5 becomes the float 0x40200000, lowest byte first. The
  // value 300 does not fit in a TINYINT and gives -70012, while text that is no number gives
  // -70011.
  for (const row& r : rows) {
    // The binding keeps the address of this variable, so it has to live until the execution of
    // this row is over.
    slength len = r.len;
    ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, r.ctype, r.sqltype, r.prec, 0, const_cast<void*>(r.data),
                             r.len < 0 ? 16 : r.len, &len),
              DSQL_SUCCESS);
    // Comparing with the count before the call proves that exactly one request reached the peer
    // and that back() is the one for this row.
    const size_t before = engine->executes().size();
    const DPIRETURN rc = dpi_exec(stmt);
    if (r.code != 0) {
      EXPECT_EQ(rc, DSQL_ERROR) << r.ctype << " " << r.sqltype;
      EXPECT_EQ(stmt_codes(), std::vector<int>{r.code}) << r.ctype << " " << r.sqltype;
      continue;
    }
    ASSERT_EQ(rc, DSQL_SUCCESS) << r.ctype << " " << r.sqltype << " " << stmt_codes().size();
    const auto ex = engine->executes();
    ASSERT_EQ(ex.size(), before + 1);
    ASSERT_EQ(ex.back().rows.size(), 1u);
    const auto& v = ex.back().rows[0][0];
    if (r.null) {
      EXPECT_EQ(v.kind, qzp::param_value::NUL) << r.ctype << " " << r.sqltype;
    } else {
      EXPECT_EQ(v.v, r.sent) << r.ctype << " " << r.sqltype;
    }
  }
}

// A parameter bound past the markers is refused before anything is sent,
// by a plain, an asynchronous and an array execution, and by a deferred
// statement once the server has described its markers; unbinding drops the
// binding and the statement runs with its one parameter.  A deferred
// statement whose own count missed a marker that the server describes
// runs.
TEST_F(Param, ABindingPastTheMarkersIsRefusedBeforeAnythingIsSent) {
  qzp::engine_options eng;
  eng.params = {described(7, 4)};
  open({}, eng);
  // The array run reads one integer for each of its three sets, so a single variable would not do.
  i32 v[3] = {1, 2, 3};
  const struct {
    const char* what;
    bool deferred, async;
    intptr_t rows;
  } runs[] = {{"prepared", false, false, 1}, {"asynchronous", false, true, 1}, {"array", false, false, 3},
              {"deferred", true, false, 1}};
  // The loop is needed for the asynchronous run; in the other runs the first call already gives
  // the final result.
  auto run = [&] {
    DPIRETURN rc = dpi_exec(stmt);
    for (int i = 0; i < 5000 && rc == DSQL_STILL_EXECUTING; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      rc = dpi_exec(stmt);
    }
    return rc;
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.what);
    c()->prepare_opt = r.deferred ? 1 : 0;
    ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO t VALUES(?)")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(r.async ? 1 : 0), 0),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(r.rows), 0), DSQL_SUCCESS);
    // The second binding has no marker. Accepting it here is right, since the check comes only at
    // execution.
    for (udint2 n : {1, 2})
      ASSERT_EQ(dpi_bind_param(stmt, n, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, v, 0, nullptr), DSQL_SUCCESS);
    udint2 count = 0;
    // The count is that of the markers, so it must stay 1 although two parameters are bound.
    ASSERT_EQ(dpi_number_params(stmt, &count), DSQL_SUCCESS);
    EXPECT_EQ(count, 1);
    // The mark is set after the prepare and the count, so that only commands sent by the execution
    // are compared below.
    const size_t m = mark();
    const size_t executes = engine->executes().size();
    // This calls dpi_exec directly and not through the polling helper: in the asynchronous run
    // too, the refusal must come from the first call.
    EXPECT_EQ(dpi_exec(stmt), DSQL_ERROR);
    EXPECT_EQ(stmt_codes(), std::vector<int>{-70039});
    // The deferred statement asked the server for its markers, no more.
    EXPECT_EQ(cmds_since(m), r.deferred ? std::vector<int>{5} : std::vector<int>{});
    EXPECT_EQ(engine->executes().size(), executes);
    ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
    ASSERT_EQ(dpi_number_params(stmt, &count), DSQL_SUCCESS);
    EXPECT_EQ(count, 1);
    // There is no new prepare: the refusal must leave the statement prepared, so that a correct
    // binding is enough to run it.
    ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, v, 0, nullptr), DSQL_SUCCESS);
    EXPECT_EQ(run(), DSQL_SUCCESS);
    const auto ex = engine->executes();
    ASSERT_EQ(ex.size(), executes + 1);
    EXPECT_EQ(ex.back().descs.size(), 1u);
    // The array run must deliver its three sets in one request, the others one set.
    EXPECT_EQ(ex.back().rows.size(), static_cast<size_t>(r.rows));
    ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
  }
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(0), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  // No marker the client can see; the server describes one.
  c()->prepare_opt = 1;
  // The engine describes the parameter set in its options whatever the text says, so a statement
  // without a question mark can stand for one whose marker the client missed.
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO t VALUES(1)")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, v, 0, nullptr), DSQL_SUCCESS);
  const size_t m = mark();
  EXPECT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  // The deferred prepare, command 5, brings the server's description first; only then is the
  // binding judged, and the execute, command 13, follows.
  EXPECT_EQ(cmds_since(m), (std::vector<int>{5, 13}));
}

// Bindings made before the statement is prepared are judged against the
// markers the server describes: a prepared and executed statement and a
// direct execution both refuse the binding past them and run nothing,
// with the statement prepared at once or deferred.
TEST_F(Param, ABindingPastTheMarkersMadeBeforePreparingIsRefused) {
  qzp::engine_options eng;
  eng.params = {described(7, 4)};
  open({}, eng);
  i32 v = 1;
  // With direct set, text and execution go in one call; otherwise the prepare comes between the
  // bindings and the execution.
  const struct {
    const char* what;
    bool deferred, direct;
  } runs[] = {{"prepared", false, false}, {"deferred", true, false}, {"direct", false, true},
              {"deferred direct", true, true}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.what);
    c()->prepare_opt = r.deferred ? 1 : 0;
    // Both are bound before the statement has any text, so at this point there is no marker to
    // compare them with.
    for (udint2 n : {1, 2})
      ASSERT_EQ(dpi_bind_param(stmt, n, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 0, nullptr), DSQL_SUCCESS);
    const size_t executes = engine->executes().size();
    sdbyte* sql = sb("INSERT INTO t VALUES(?)");
    if (r.direct) {
      EXPECT_EQ(dpi_exec_direct(stmt, sql), DSQL_ERROR);
    } else {
      // The prepare itself must succeed despite the surplus binding; the refusal belongs to the
      // execution.
      ASSERT_EQ(dpi_prepare(stmt, sql), DSQL_SUCCESS);
      EXPECT_EQ(dpi_exec(stmt), DSQL_ERROR);
    }
    EXPECT_EQ(stmt_codes(), std::vector<int>{-70039});
    EXPECT_EQ(engine->executes().size(), executes);
    ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 0, nullptr), DSQL_SUCCESS);
    // A prepared statement is simply executed again after the refusal, while a direct one passes
    // its text once more.
    EXPECT_EQ(r.direct ? dpi_exec_direct(stmt, sql) : dpi_exec(stmt), DSQL_SUCCESS) << r.what;
    ASSERT_EQ(engine->executes().size(), executes + 1);
    EXPECT_EQ(engine->executes().back().descs.size(), 1u);
    // The next run has to start without bindings, as it makes its own before preparing.
    ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
  }
}

}  // namespace
