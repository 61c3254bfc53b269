// The conversion context and the connection's date formats: holders,
// lending around conversions, the record's own formats, and date and time
// values as text with and without a model.
#include <gtest/gtest.h>

#include "dpi/conv_fixture.h"
#include "dpi/con/dpi_dtfmt.h"

namespace {

// The value comes in by copy so a braced literal can be passed. The buffer starts as an empty
// string, so a conversion that fails before writing anything still returns readable text.
std::string ts_text(dpi_timestamp_t v, dpi_cnvt_ctx* ctx, i32* rc = nullptr) {
  char buf[DPI_FMT_BUF];
  buf[0] = '\0';
  const i32 r = dpi_ctimestamp_to_char(&v, ctx, buf);
  if (rc != nullptr) *rc = r;
  return buf;
}

TEST(ConvDateText, StructuresWithoutAModel) {
  conv_ctx c;
  // The last member counts nanoseconds while the text carries six digits: 5000 becomes .000005,
  // and 999 is cut to .000000 instead of being rounded up to .000001.
  EXPECT_EQ(ts_text({2024, 2, 29, 10, 20, 30, 5000}, c), "2024-02-29 10:20:30.000005");
  EXPECT_EQ(ts_text({2024, 2, 29, 10, 20, 30, 999}, c), "2024-02-29 10:20:30.000000");
  i32 rc = 0;
  // Each value breaks one limit: 29 February in a common year, month 0, hour 24, a fraction of a
  // whole second, year -4713 and minute 60.
  for (dpi_timestamp_t bad : {dpi_timestamp_t{2023, 2, 29, 0, 0, 0, 0}, dpi_timestamp_t{2024, 0, 1, 0, 0, 0, 0},
                              dpi_timestamp_t{2024, 1, 1, 24, 0, 0, 0}, dpi_timestamp_t{2024, 1, 1, 0, 0, 0, 1000000000},
                              dpi_timestamp_t{-4713, 1, 1, 0, 0, 0, 0}, dpi_timestamp_t{2024, 1, 1, 0, 60, 0, 0}}) {
    ts_text(bad, c, &rc);
    EXPECT_EQ(rc, DPI_ERR_DATE_OVERFLOW) << bad.year << "-" << bad.month;
  }
  char buf[DPI_FMT_BUF];
  // -4712 is the lowest year accepted, one above the -4713 refused in the loop, and its sign is
  // kept in the text.
  const dpi_date_t d{-4712, 1, 1};
  EXPECT_EQ(dpi_cdate_to_char(&d, c, buf), DPI_SUCCESS);
  EXPECT_STREQ(buf, "-4712-01-01");
  const dpi_time_t t{23, 59, 59};
  EXPECT_EQ(dpi_ctime_to_char(&t, c, buf), DPI_SUCCESS);
  EXPECT_STREQ(buf, "23:59:59");
}

// Scope guard for a conversion: the constructor lends the connection's formats, and the record's
// if one is given, to the context, and the destructor takes them back even when a failed ASSERT
// leaves the block early. It holds a reference, so the conv_ctx must outlive it.
struct lent {
  conv_ctx& c;
  explicit lent(conv_ctx& cc, const dpi_ad_rec* rec = nullptr) : c(cc) {
    dpi_set_dynamic_zone_info(&c.ctx, &c.c.con, rec);
  }
  ~lent() { dpi_release_dynamic_zone_info(&c.ctx, &c.c.con); }
};

TEST(ConvDateFormats, HoldersCompileAndRefuse) {
  conv_ctx c;
  dpi_con& con = c.c.con;
  EXPECT_EQ(dpi_set_dtfmt_str(0, &con, "DD-MON-YY", 9, '.'), DPI_SUCCESS);
  EXPECT_NE(con.dtfmt[0].model, nullptr);
  EXPECT_STREQ(con.dtfmt_text[0], "DD-MON-YY");
  // A refused format leaves its holder empty (heap kept).
  EXPECT_EQ(dpi_set_dtfmt_str(0, &con, "QQQ-XX", 6, '.'), DPI_ERR_INVALID_DATE_STR);
  EXPECT_EQ(con.dtfmt[0].model, nullptr);
  EXPECT_NE(con.dtfmt[0].heap, nullptr);
  // A text over 75 bytes is refused and the previous format stays.
  EXPECT_EQ(dpi_set_dtfmt_str(0, &con, "YYYY-MM-DD", 10, '.'), DPI_SUCCESS);
  const std::string longer(76, 'Y');
  EXPECT_EQ(dpi_set_dtfmt_str(0, &con, longer.c_str(), 76, '.'), DPI_ERR_INVALID_DATE_STR);
  // Too long a text differs from one that does not compile: here text and model both survive,
  // while "QQQ-XX" emptied the holder.
  EXPECT_STREQ(con.dtfmt_text[0], "YYYY-MM-DD");
  EXPECT_NE(con.dtfmt[0].model, nullptr);
  // An empty text: no model, the default forms apply.
  EXPECT_EQ(dpi_set_dtfmt_str(1, &con, "", 0, '.'), 0);
  EXPECT_EQ(con.dtfmt[1].model, nullptr);
  EXPECT_EQ(dpi_set_dtfmt_str(7, &con, "YYYY", 4, '.'), 0);  // another kind changes nothing
  // Holders: cleared keeps the heap, deinit frees it.
  dpi_dtfmt h;
  dpi_init_dtfmt(&h);
  // An empty text takes no memory: the heap stays null until a real format is parsed.
  EXPECT_EQ(dpi_parse_dtfmt("", &h, '.', 2), 0);
  EXPECT_EQ(h.heap, nullptr);
  EXPECT_EQ(dpi_parse_dtfmt("YYYY-MM-DD HH24:MI:SS.FF", &h, '.', 2), DPI_SUCCESS);
  dpi_clear_dtfmt(&h);
  EXPECT_EQ(h.model, nullptr);
  EXPECT_NE(h.heap, nullptr);
  // A cleared holder can be parsed into again without a new init. Clearing alone would leak the
  // heap, so dpi_deinit_dtfmt has to come last.
  EXPECT_EQ(dpi_parse_dtfmt("YYYY", &h, '.', 2), DPI_SUCCESS);
  dpi_deinit_dtfmt(&h);
  EXPECT_EQ(h.heap, nullptr);
}

TEST(ConvDateFormats, LentModelsShapeTextBothWays) {
  conv_ctx c;
  dpi_con& con = c.c.con;
  ASSERT_EQ(dpi_set_dtfmt_str(0, &con, "DD-MON-YYYY", 11, '.'), DPI_SUCCESS);
  ASSERT_EQ(dpi_set_dtfmt_str(2, &con, "YYYY/MM/DD HH24.MI.SS.FF3", 25, '.'), DPI_SUCCESS);
  const dpi_dtype date = dtype_of(14, 3);
  {
    // The inner block bounds the lending, so the checks after it see the context as the destructor
    // leaves it.
    lent l(c);
    EXPECT_EQ(c->fmt[DPI_FMT_DATE].present, 1);
    // No time format was set on the connection, so that slot stays absent while the date slot is
    // filled.
    EXPECT_EQ(c->fmt[DPI_FMT_TIME].present, 0);
    auto r = d2c(c, date, time_bytes(14, 2024, 2, 29), DSQL_C_NCHAR, 32);
    EXPECT_EQ(r.rc, DPI_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.out.data()), "29-FEB-2024");
    // A TIMESTAMP shown as a DATE takes the date model.
    r = d2c(c, dtype_of(16, 8, 0x2006), time_bytes(16, 2024, 2, 29, 1, 2, 3), DSQL_C_NCHAR, 32);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.out.data()), "29-FEB-2024");
    // The same value with a plain scale of 6 takes the timestamp model, whose FF3 cuts 456789000
    // ns to 456 and does not round to 457.
    r = d2c(c, dtype_of(16, 8, 6), time_bytes(16, 2024, 2, 29, 1, 2, 3, 456789000), DSQL_C_NCHAR, 32);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.out.data()), "2024/02/29 01.02.03.456");
    // Text in the model's layout parses; other layouts do not.
    EXPECT_EQ(c2d_text(c, date, "29-FEB-2024").rc, DPI_SUCCESS);
    EXPECT_EQ(c2d_text(c, date, "2024-02-29").rc, DPI_ERR_INVALID_DATE_STR);
    // Text from a character column is read through the same date model on its way into a
    // structure.
    EXPECT_EQ(d2c(c, dtype_of(2, 20), bytes_of("01-MAR-2024"), DSQL_C_DATE, 6).rc, DPI_SUCCESS);
    // Structures towards the server by the model.
    EXPECT_EQ(stored_text(c2d(c, dtype_of(2, 20), bytes_of(dpi_date_t{2024, 3, 1}), DSQL_C_DATE)), "01-MAR-2024");
  }
  // With the guard gone the slots are empty again, and the value that gave 29-FEB-2024 above falls
  // back to the default form.
  EXPECT_EQ(c->fmt[DPI_FMT_DATE].present, 0);
  EXPECT_EQ(c->session_tz, 0);
  const auto r = d2c(c, date, time_bytes(14, 2024, 2, 29), DSQL_C_NCHAR, 32);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.out.data()), "2024-02-29");
  // The record's own timestamp format comes before the connection's.
  dpi_ad_rec rec{};
  // Both holders are initialised before the record is lent, though dt_fmt alone gets a format.
  dpi_init_dtfmt(&rec.dt_fmt);
  dpi_init_dtfmt(&rec.tz_fmt);
  ASSERT_EQ(dpi_parse_dtfmt("HH24:MI YYYY", &rec.dt_fmt, '.', 2), DPI_SUCCESS);
  {
    lent l(c, &rec);
    const auto o = d2c(c, dtype_of(16, 8, 6), time_bytes(16, 2024, 2, 29, 1, 2, 3), DSQL_C_NCHAR, 32);
    // The connection's own timestamp format is still set and would have begun with 2024/02/29, so
    // this text proves which of the two won.
    EXPECT_STREQ(reinterpret_cast<const char*>(o.out.data()), "01:02 2024");
  }
  // The record's heap is freed after the inner scope has released the context, so the lent model
  // does not outlive its holder.
  dpi_deinit_dtfmt(&rec.dt_fmt);
}

TEST(ConvDateFormats, ContextFromTheConnection) {
  conv_con cc;
  dpi_con& con = cc.con;
  con.env_attr_88888 = 7;
  con.cnvt_cfg.space_trunc = 0;
  con.cnvt_cfg.db_time_zone = -300;
  con.time_zone = 480;
  con.compat_mode_ini = 2;
  con.num_chars[0] = ',';
  dpi_cnvt_ctx ctx;
  // The pattern makes a checked field that dpi_init_zone_info_low leaves unset show up as 0x5A
  // bytes instead of passing as a lucky zero.
  std::memset(&ctx, 0x5A, sizeof ctx);
  dpi_init_zone_info_low(&ctx, &con);
  EXPECT_EQ(ctx.client_compat, 7);
  EXPECT_EQ(ctx.space_trunc, 0);
  EXPECT_EQ(ctx.db_tz, -300);
  // The connection already holds zone 480 and ',' here, yet init gives 0 and '.'. Both values
  // arrive with dpi_set_dynamic_zone_info, and the release puts the zone back to 0.
  EXPECT_EQ(ctx.session_tz, 0);
  EXPECT_EQ(ctx.svr_sel, -1);
  EXPECT_EQ(ctx.nul_term, 1);
  EXPECT_EQ(ctx.compat_mode, 2);
  EXPECT_EQ(ctx.num_chars[0], '.');
  // The context points at the connection's code data instead of copying it, so the connection must
  // outlive the context.
  EXPECT_EQ(ctx.code, &con.cnvt);
  dpi_set_dynamic_zone_info(&ctx, &con, nullptr);
  EXPECT_EQ(ctx.session_tz, 480);
  EXPECT_EQ(ctx.num_chars[0], ',');
  dpi_release_dynamic_zone_info(&ctx, &con);
  EXPECT_EQ(ctx.session_tz, 0);
  // An array, because dpi_lower_case writes in place. The two high bytes form one GBK character
  // and must come through unchanged between the lowered letters.
  char name[] = "AbC\xD6\xD0Xy";
  cc.set_codes(PG_GBK, PG_GBK);
  dpi_lower_case(&con, name);
  EXPECT_STREQ(name, "abc\xD6\xD0xy");
}

}  // namespace
