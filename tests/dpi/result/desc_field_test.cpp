// Descriptor fields, whole records and copies against the test peer's demo
// store: the order of the reading checks over kinds and fields, setting
// fields with their couplings and refusals, whole-record access, the copy
// table over pairs of kinds, an application record's type information
// by C type, and the connection's cap on a VARCHAR's described length.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dpi/core_test_util.h"
#include "dpi/result/dpi_desc_field.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/demo_cells.h"
#include "peer_demo.h"
#include "support/temp_dir.h"

namespace {

dpointer iv(slength v) { return reinterpret_cast<dpointer>(v); }

}  // namespace

struct DescFields : CoreFixture {
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;
  dhdesc ird = nullptr, ipd = nullptr, ard = nullptr, apd = nullptr;

  // Table T: ABCDE INT, NAME VARCHAR(20), IV INTERVAL DAY TO SECOND; two rows.
  void open() {
    qzp::peer_server& p = start_peer();
    demo = std::make_unique<qzp::peer_demo>(p, qzp::demo_options{});
    demo->load("T", {{"ABCDE", 7, 4, 0}, {"NAME", 2, 20, 0}, {"IV", 21, 24, (6u << 8) | 6u}},
               {{int_cell(1), text_cell("one"), {}}, {int_cell(2), text_cell("two"), {}}});
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    ird = handle(DSQL_ATTR_IMP_ROW_DESC);
    ipd = handle(DSQL_ATTR_IMP_PARAM_DESC);
    ard = handle(DSQL_ATTR_APP_ROW_DESC);
    apd = handle(DSQL_ATTR_APP_PARAM_DESC);
  }
  dhdesc handle(sdint4 attr) {
    slength h = 0;
    EXPECT_EQ(dpi_get_stmt_attr(stmt, attr, &h, 0, nullptr), DSQL_SUCCESS);
    return reinterpret_cast<dhdesc>(h);
  }
  void TearDown() override {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
  static std::vector<int> desc_codes(dhdesc d) { return api_diag_codes(DSQL_HANDLE_DESC, d); }
  // A field read as a number of the width it reports.
  static slength num(dhdesc d, udint2 rec, sdint2 id, sdint4* width = nullptr) {
    slength v = 0;
    sdint4 w = -1;
    EXPECT_EQ(dpi_get_desc_field(d, rec, id, &v, 0, &w), DSQL_SUCCESS) << "field " << id;
    if (width != nullptr) *width = w;
    if (w == 2) return static_cast<int16_t>(v);
    if (w == 4) return static_cast<int32_t>(v);
    return v;
  }
};

// The reading checks in their order, over kinds, record numbers and
// fields: preparation of an IRD's statement, record numbers above the
// count, the bookmark record, fields a kind does not offer.
TEST_F(DescFields, ReadingChecksInOrder) {
  open();
  slength v = 0;
  sdint4 len = -1;
  EXPECT_EQ(dpi_get_desc_field(ird, 1, DSQL_DESC_COUNT, &v, 0, &len), DSQL_ERROR);
  EXPECT_EQ(desc_codes(ird), std::vector<int>{DPI_ERR_ASSOCIATED_STATEMENT_IS_NOT});
  EXPECT_EQ(len, -1);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT ABCDE, NAME, IV FROM T")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_desc_field(ard, 2, DSQL_DESC_CONCISE_TYPE, iv(DSQL_C_NCHAR), 0), DSQL_SUCCESS);
  const struct {
    dhdesc* d;
    udint2 rec;
    sdint2 id;
    DPIRETURN rc;
    slength value;  // numbers
    sdint4 width;   // bytes written
    int code;       // diagnostic of a failure
  } cases[] = {
      {&ird, 0, DSQL_DESC_COUNT, DSQL_SUCCESS, 3, 2, 0},
      {&ird, 4, DSQL_DESC_COUNT, DSQL_NO_DATA, 0, 0, 0},
      {&ard, 3, DSQL_DESC_COUNT, DSQL_NO_DATA, 0, 0, 0},
      {&ard, 2, DSQL_DESC_COUNT, DSQL_SUCCESS, 2, 2, 0},
      {&ipd, 0, DSQL_DESC_TYPE, DSQL_ERROR, 0, 0, DPI_ERR_DESC_INDEX},
      {&ipd, 1, DSQL_DESC_TYPE, DSQL_NO_DATA, 0, 0, 0},  // no parameters: above the count
      {&ird, 0, DSQL_DESC_TYPE, DSQL_ERROR, 0, 0, DPI_ERR_DESC_INDEX},  // bookmarks off
      {&ard, 0, DSQL_DESC_TYPE, DSQL_SUCCESS, 17, 2, 0},
      {&ard, 0, DSQL_DESC_PRECISION, DSQL_SUCCESS, 12, 2, 0},
      {&ard, 0, DSQL_DESC_OCTET_LENGTH, DSQL_SUCCESS, 12, 8, 0},
      {&ard, 0, DSQL_DESC_DATA_PTR, DSQL_ERROR, 0, 0, DPI_ERR_INVALID_DESCRIPTOR_FIELD},
      {&ard, 0, DSQL_DESC_ARRAY_SIZE, DSQL_SUCCESS, 1, 8, 0},
      {&ird, 1, DSQL_DESC_ARRAY_SIZE, DSQL_ERROR, 0, 0, DPI_ERR_INVALID_DESCRIPTOR_FIELD},
      {&ard, 1, DSQL_DESC_ROWS_PROCESSED_PTR, DSQL_ERROR, 0, 0, DPI_ERR_INVALID_DESCRIPTOR_FIELD},
      {&ard, 1, DSQL_DESC_ALLOC_TYPE, DSQL_SUCCESS, 1, 2, 0},
      {&ird, 1, DSQL_DESC_PARAM_AFFECT_ROWS_PTR, DSQL_ERROR, 0, 0, DPI_ERR_INVALID_DESCRIPTOR_FIELD},
      {&ird, 1, DSQL_DESC_CONCISE_TYPE, DSQL_SUCCESS, DSQL_INT, 2, 0},
      {&ird, 1, DSQL_DESC_UNSIGNED, DSQL_SUCCESS, 0, 2, 0},  // INT is signed
      {&ird, 2, DSQL_DESC_UNSIGNED, DSQL_SUCCESS, 1, 2, 0},
      {&ird, 1, DSQL_DESC_NUM_PREC_RADIX, DSQL_SUCCESS, 10, 4, 0},
      {&ird, 2, DSQL_DESC_OCTET_LENGTH, DSQL_SUCCESS, 20, 8, 0},
      {&ird, 2, DSQL_DESC_CASE_SENSITIVE, DSQL_SUCCESS, 1, 4, 0},
      {&ird, 3, DSQL_DESC_DTYPE_CODE, DSQL_SUCCESS, 21, 4, 0},
      {&ird, 3, DSQL_DESC_OBJ_DESCRIPTOR, DSQL_ERROR, 0, 0, DPI_ERR_INVALID_DESCRIPTOR_FIELD},
      {&ird, 1, DSQL_DESC_DATA_PTR, DSQL_ERROR, 0, 0, DPI_ERR_INVALID_DESCRIPTOR_FIELD},
      {&ard, 2, DSQL_DESC_TYPE, DSQL_SUCCESS, DSQL_C_NCHAR, 2, 0},
      {&ard, 2, DSQL_DESC_LENGTH, DSQL_SUCCESS, 1, 8, 0},
      {&ard, 2, DSQL_DESC_NAME, DSQL_ERROR, 0, 0, DPI_ERR_INVALID_DESCRIPTOR_FIELD},
      {&ard, 2, DSQL_DESC_DTYPE_CODE, DSQL_SUCCESS, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "record " << c.rec << " field " << c.id);
    slength out = 0;
    sdint4 w = -1;
    EXPECT_EQ(dpi_get_desc_field(*c.d, c.rec, c.id, &out, 0, &w), c.rc);
    if (c.rc == DSQL_SUCCESS) {
      EXPECT_EQ(w, c.width);
      if (c.width == 2) out = static_cast<int16_t>(out);
      if (c.width == 4) out = static_cast<int32_t>(out);
      if (c.width != 0) {
        EXPECT_EQ(out, c.value);
      }
    } else {
      EXPECT_EQ(out, 0);  // the buffer untouched
      EXPECT_EQ(w, -1);   // and no length after a failure
    }
    if (c.code != 0) {
      EXPECT_EQ(desc_codes(*c.d), std::vector<int>{c.code});
    }
  }
  // A user descriptor's allocation type.
  dhdesc user = nullptr;
  ASSERT_EQ(dpi_alloc_desc(con, &user), DSQL_SUCCESS);
  EXPECT_EQ(num(user, 0, DSQL_DESC_ALLOC_TYPE), 2);
  EXPECT_EQ(dpi_free_desc(user), DSQL_SUCCESS);
  EXPECT_EQ(dpi_get_desc_field(nullptr, 0, DSQL_DESC_COUNT, &v, 0, &len), DSQL_INVALID_HANDLE);
}

TEST_F(DescFields, ReadingTexts) {
  open();
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT ABCDE, NAME, IV FROM T")), DSQL_SUCCESS);
  char four[4] = "???";
  sdint4 len = -1;
  EXPECT_EQ(dpi_get_desc_field(ird, 1, DSQL_DESC_NAME, four, 4, &len), DSQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(four, "ABC");
  EXPECT_EQ(len, 3);
  EXPECT_EQ(desc_codes(ird), std::vector<int>{DPI_WARN_STR_TRUNCATE});
  static_cast<dpi_con*>(con)->tcname_lower = 1;  // DSQL_ATTR_TCNAME_LOWER, set before login
  EXPECT_EQ(dpi_get_desc_field(ird, 1, DSQL_DESC_LABEL, four, 4, &len), DSQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(four, "abc");
  char text[32];
  EXPECT_EQ(dpi_get_desc_field(ird, 3, DSQL_DESC_LITERAL_SUFFIX, text, sizeof text, &len), DSQL_SUCCESS);
  EXPECT_STREQ(text, "' day to second");
  EXPECT_EQ(len, 15);
  // A cut literal keeps its whole length as the length.
  EXPECT_EQ(dpi_get_desc_field(ird, 3, DSQL_DESC_LITERAL_PREFIX, text, 4, &len), DSQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(text, "int");
  EXPECT_EQ(len, 10);
  EXPECT_EQ(dpi_get_desc_field(ird, 2, DSQL_DESC_CATALOG_NAME, text, sizeof text, &len), DSQL_SUCCESS);
  EXPECT_STREQ(text, "");
  // An IPD's type name: from its concise type, stored; outside the table
  // the stored name stays and the record reads unnamed.
  ASSERT_EQ(dpi_set_desc_field(ipd, 1, DSQL_DESC_CONCISE_TYPE, iv(DSQL_VARCHAR), 0), DSQL_SUCCESS);
  EXPECT_EQ(dpi_get_desc_field(ipd, 1, DSQL_DESC_TYPE_NAME, text, sizeof text, &len), DSQL_SUCCESS);
  EXPECT_STREQ(text, "VARCHAR");
  EXPECT_EQ(num(ipd, 1, DSQL_DESC_UNNAMED), 0);
  ASSERT_EQ(dpi_set_desc_field(ipd, 1, DSQL_DESC_CONCISE_TYPE, iv(4), 0), DSQL_SUCCESS);
  EXPECT_EQ(dpi_get_desc_field(ipd, 1, DSQL_DESC_TYPE_NAME, text, sizeof text, &len), DSQL_SUCCESS);
  EXPECT_STREQ(text, "VARCHAR");
  EXPECT_EQ(num(ipd, 1, DSQL_DESC_UNNAMED), 1);
  // Formats: cut to the buffer, the length what the buffer holds.
  ASSERT_EQ(dpi_set_desc_field(ard, 1, DSQL_DESC_DATETIME_FORMAT, sb("YYYY-MM-DD"), DSQL_NTS), DSQL_SUCCESS);
  EXPECT_EQ(dpi_get_desc_field(ard, 1, DSQL_DESC_DATETIME_FORMAT, text, 5, &len), DSQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(text, "YYYY");
  EXPECT_EQ(len, 4);
  EXPECT_EQ(dpi_get_desc_field(ard, 1, DSQL_DESC_DATETIME_FORMAT, nullptr, 5, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 10);
}

// Setting fields: growth of the count, the type couplings, the refusals
// with their codes.
TEST_F(DescFields, SettingFields) {
  open();
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT ABCDE, NAME, IV FROM T")), DSQL_SUCCESS);
  int data = 0;
  ASSERT_EQ(dpi_set_desc_field(ard, 2, DSQL_DESC_CONCISE_TYPE, iv(DSQL_C_SLONG), 0), DSQL_SUCCESS);
  EXPECT_EQ(dpi_set_desc_field(ard, 5, DSQL_DESC_DATA_PTR, &data, 0), DSQL_SUCCESS);
  EXPECT_EQ(num(ard, 0, DSQL_DESC_COUNT), 5);
  EXPECT_EQ(num(ard, 5, DSQL_DESC_DATA_PTR), reinterpret_cast<slength>(&data));
  EXPECT_EQ(dpi_set_desc_field(ard, 9, DSQL_DESC_ARRAY_SIZE, iv(4), 0), DSQL_SUCCESS);
  EXPECT_EQ(num(ard, 0, DSQL_DESC_COUNT), 9);
  EXPECT_EQ(num(ard, 0, DSQL_DESC_ARRAY_SIZE), 4);
  EXPECT_EQ(dpi_set_desc_field(ard, 1, DSQL_DESC_ARRAY_SIZE, iv(0), 0), DSQL_ERROR);
  EXPECT_EQ(num(ard, 0, DSQL_DESC_ARRAY_SIZE), 4);
  // DATA_PTR NULL unbinds an ARD record, not an APD's.
  EXPECT_EQ(dpi_set_desc_field(ard, 5, DSQL_DESC_DATA_PTR, nullptr, 0), DSQL_SUCCESS);
  EXPECT_EQ(num(ard, 5, DSQL_DESC_CONCISE_TYPE), DSQL_C_DEFAULT);
  EXPECT_EQ(static_cast<dpi_stmt*>(stmt)->cur_ard->count, 9u);
  EXPECT_EQ(dpi_apd(static_cast<dpi_desc*>(ard), 5)->bound, 0);
  EXPECT_EQ(dpi_set_desc_field(apd, 1, DSQL_DESC_DATA_PTR, nullptr, 0), DSQL_SUCCESS);
  EXPECT_EQ(dpi_apd(static_cast<dpi_desc*>(apd), 1)->bound, 1);

  // Type couplings: {descriptor, field, value} steps, then the view.
  struct step {
    sdint2 id;
    slength value;
  };
  const struct {
    dhdesc* d;
    std::vector<step> steps;
    slength type, concise, code, prec, scale, iv_prec;  // -1: not checked
  } couplings[] = {
      {&apd, {{DSQL_DESC_CONCISE_TYPE, 15}}, 50, 15, 3, 6, 6, 0},
      {&apd, {{DSQL_DESC_CONCISE_TYPE, DSQL_C_SLONG}, {DSQL_DESC_TYPE, 50}, {DSQL_DESC_DATETIME_INTERVAL_CODE, 3}},
       50, 15, 3, 6, -1, -1},
      {&ipd, {{DSQL_DESC_CONCISE_TYPE, 109}}, 51, 109, 10, 6, -1, 2},
      {&ipd, {{DSQL_DESC_CONCISE_TYPE, 16}}, 50, 16, 3, 6, -1, -1},
      {&ipd, {{DSQL_DESC_TYPE, 51}, {DSQL_DESC_DATETIME_INTERVAL_CODE, 7}}, 51, 106, 7, 0, -1, 2},
      {&ipd, {{DSQL_DESC_CONCISE_TYPE, 10}}, 10, 10, 0, 24, 0, -1},
  };
  for (const auto& c : couplings) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - couplings));
    for (const auto& s : c.steps) ASSERT_EQ(dpi_set_desc_field(*c.d, 3, s.id, iv(s.value), 0), DSQL_SUCCESS);
    EXPECT_EQ(num(*c.d, 3, DSQL_DESC_TYPE), c.type);
    EXPECT_EQ(num(*c.d, 3, DSQL_DESC_CONCISE_TYPE), c.concise);
    EXPECT_EQ(num(*c.d, 3, DSQL_DESC_DATETIME_INTERVAL_CODE), c.code);
    EXPECT_EQ(num(*c.d, 3, DSQL_DESC_PRECISION), c.prec);
    if (c.scale >= 0) {
      EXPECT_EQ(num(*c.d, 3, DSQL_DESC_SCALE), c.scale);
    }
    if (c.iv_prec >= 0) {
      EXPECT_EQ(num(*c.d, 3, DSQL_DESC_DATETIME_INTERVAL_PRECISION), c.iv_prec);
    }
  }

  // Refusals, each with its code; the value stays as it was.
  char name200[201];
  std::memset(name200, 'N', 200);
  name200[200] = '\0';
  char fmt76[77];
  std::memset(fmt76, 'Y', 76);
  fmt76[76] = '\0';
  const struct {
    dhdesc* d;
    udint2 rec;
    sdint2 id;
    dpointer value;
    sdint4 len;
    DPIRETURN rc;
    int code;
  } refusals[] = {
      {&ipd, 1, DSQL_DESC_NAME, name200, 200, DSQL_SUCCESS_WITH_INFO, DPI_WARN_STR_TRUNCATE},
      {&ipd, 1, DSQL_DESC_NAME, nullptr, 5, DSQL_ERROR, DPI_ERR_INVALID_DATA_LEN},
      {&ard, 1, DSQL_DESC_DATETIME_FORMAT, fmt76, DSQL_NTS, DSQL_ERROR, DPI_ERR_INVALID_DATA_LEN},
      {&ard, 1, DSQL_DESC_DATETIME_FORMAT, sb("QQQ"), DSQL_NTS, DSQL_ERROR, DPI_ERR_INVALID_DATE_STR},
      {&ipd, 1, DSQL_DESC_UNNAMED, iv(0), 0, DSQL_ERROR, DPI_ERR_INVALID_DESCRIPTOR_FIELD},
      {&ipd, 1, DSQL_DESC_UNNAMED, iv(2), 0, DSQL_SUCCESS, 0},
      {&ipd, 1, DSQL_DESC_BIND_PARAMETER_TYPE, iv(8), 0, DSQL_ERROR, DPI_ERR_PARAM_BIND_TYPE},
      {&ipd, 1, DSQL_DESC_BIND_PARAMETER_TYPE, iv(DSQL_PARAM_OUTPUT), 0, DSQL_SUCCESS, 0},
      {&ipd, 1, DSQL_DESC_PARAMETER_TYPE, iv(1), 0, DSQL_ERROR, DPI_ERR_ATTR_READONLY},
      {&ipd, 0, DSQL_DESC_TYPE, iv(4), 0, DSQL_ERROR, DPI_ERR_DESC_INDEX},
      {&ipd, 1, DSQL_DESC_DATA_PTR, iv(8), 0, DSQL_SUCCESS, 0},
      {&ipd, 1, DSQL_DESC_DATETIME_FORMAT, sb("YYYY"), DSQL_NTS, DSQL_ERROR, DPI_ERR_INVALID_DESCRIPTOR_FIELD},
      {&ard, 1, DSQL_DESC_CHARSET, iv(13), 0, DSQL_ERROR, DPI_ERR_INVALID_PARAM_VALUE},
      {&ard, 1, DSQL_DESC_CHARSET, iv(1), 0, DSQL_SUCCESS, 0},
      {&ard, 1, DSQL_DESC_FENC, iv(1), 0, DSQL_ERROR, DPI_ERR_INVALID_ATTR},
      {&ard, 1, 9999, iv(1), 0, DSQL_ERROR, DPI_ERR_INVALID_ATTR},
      {&ard, 1, DSQL_DESC_NAME, sb("x"), DSQL_NTS, DSQL_ERROR, DPI_ERR_INVALID_DESCRIPTOR_FIELD},
      {&ard, 0, DSQL_DESC_DATA_PTR, &data, 0, DSQL_ERROR, DPI_ERR_INVALID_DESCRIPTOR_FIELD},
      {&apd, 1, DSQL_DESC_ROWS_PROCESSED_PTR, &data, 0, DSQL_ERROR, DPI_ERR_INVALID_DESCRIPTOR_FIELD},
      {&ird, 1, DSQL_DESC_COUNT, iv(1), 0, DSQL_ERROR, DPI_ERR_INVALID_DESCRIPTOR_FIELD},
      {&ird, 1, DSQL_DESC_TYPE, iv(4), 0, DSQL_ERROR, DPI_ERR_INVALID_DESCRIPTOR_FIELD},
      {&ird, 1, DSQL_DESC_ARRAY_STATUS_PTR, &data, 0, DSQL_SUCCESS, 0},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(testing::Message() << "case " << (&r - refusals));
    EXPECT_EQ(dpi_set_desc_field(*r.d, r.rec, r.id, r.value, r.len), r.rc);
    EXPECT_EQ(desc_codes(*r.d), r.code == 0 ? std::vector<int>{} : std::vector<int>{r.code});
  }
  char name[200];
  sdint4 len = 0;
  EXPECT_EQ(dpi_get_desc_field(ipd, 1, DSQL_DESC_NAME, name, sizeof name, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 128);
  EXPECT_EQ(num(ipd, 1, DSQL_DESC_UNNAMED), 2);
  EXPECT_EQ(num(ipd, 1, DSQL_DESC_BIND_PARAMETER_TYPE), DSQL_PARAM_OUTPUT);
  // The format that did not parse left the text empty.
  EXPECT_EQ(dpi_get_desc_field(ard, 1, DSQL_DESC_DATETIME_FORMAT, name, sizeof name, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 0);
  // A count raised before a failing field stays raised.
  EXPECT_EQ(dpi_set_desc_field(apd, 12, DSQL_DESC_NAME, sb("x"), DSQL_NTS), DSQL_ERROR);
  EXPECT_EQ(num(apd, 0, DSQL_DESC_COUNT), 12);
  // An IPD's own view survives a reset; the fields set read back.
  EXPECT_EQ(num(ipd, 3, DSQL_DESC_CONCISE_TYPE), 10);
  dpi_reset_desc(static_cast<dpi_desc*>(ipd));
  ASSERT_EQ(dpi_set_desc_count(static_cast<dpi_desc*>(ipd), 3), DPI_SUCCESS);
  EXPECT_EQ(num(ipd, 3, DSQL_DESC_CONCISE_TYPE), 10);
}

// Whole records: consistency checks on every kind that takes them, the
// bookmark record, the length's landing place, the name rule.
TEST_F(DescFields, WholeRecords) {
  open();
  dhdesc user = nullptr;
  ASSERT_EQ(dpi_alloc_desc(con, &user), DSQL_SUCCESS);
  int buf[4] = {};
  slength olen = 0, ind = 0;
  const struct {
    sdint2 type, sub, prec, scale;
    DPIRETURN rc;
  } checks[] = {
      {50, 3, 6, 0, DSQL_SUCCESS}, {50, 3, 7, 0, DSQL_ERROR}, {50, 4, 0, 0, DSQL_ERROR},
      {51, 13, 6, 0, DSQL_SUCCESS}, {16, 0, 10, 11, DSQL_ERROR}, {16, 0, 10, 129, DSQL_ERROR},
      {9, 0, 39, 0, DSQL_ERROR},    {16, 0, 38, 2, DSQL_SUCCESS},
  };
  for (dhdesc* d : {&apd, &ard, &ipd, &user}) {
    for (const auto& c : checks) {
      SCOPED_TRACE(testing::Message() << "type " << c.type << " precision " << c.prec << " scale " << c.scale);
      EXPECT_EQ(dpi_set_desc_rec(*d, 1, c.type, c.sub, 16, c.prec, c.scale, buf, &olen, &ind), c.rc);
      if (c.rc == DSQL_ERROR) {
        EXPECT_EQ(desc_codes(*d), std::vector<int>{DPI_ERR_INCONSISTENT_DESCRIPTOR});
      }
    }
  }
  EXPECT_EQ(dpi_set_desc_rec(apd, 1, 50, 3, 16, 6, 6, buf, &olen, &ind), DSQL_SUCCESS);
  EXPECT_EQ(num(apd, 1, DSQL_DESC_CONCISE_TYPE), DSQL_C_TIMESTAMP);
  // The length: both lengths of an IPD, only the octet length of an
  // application record.
  EXPECT_EQ(dpi_set_desc_rec(ipd, 2, DSQL_VARCHAR, 0, 33, 0, 0, nullptr, nullptr, nullptr), DSQL_SUCCESS);
  EXPECT_EQ(num(ipd, 2, DSQL_DESC_LENGTH), 33);
  EXPECT_EQ(num(ipd, 2, DSQL_DESC_OCTET_LENGTH), 33);
  EXPECT_EQ(dpi_set_desc_rec(apd, 2, DSQL_C_NCHAR, 0, 33, 0, 0, buf, &olen, &ind), DSQL_SUCCESS);
  EXPECT_EQ(num(apd, 2, DSQL_DESC_LENGTH), 1);
  EXPECT_EQ(num(apd, 2, DSQL_DESC_OCTET_LENGTH), 33);
  EXPECT_EQ(num(apd, 2, DSQL_DESC_INDICATOR_PTR), reinterpret_cast<slength>(&ind));
  // Record 0: the bookmark buffer, binary only; IPD and IRD refuse.
  EXPECT_EQ(dpi_set_desc_rec(ard, 0, DSQL_C_BINARY, 0, 12, 0, 0, buf, &olen, &ind), DSQL_SUCCESS);
  EXPECT_EQ(static_cast<dpi_desc*>(ard)->bookmark.bound, 1);
  EXPECT_EQ(dpi_set_desc_rec(ard, 0, DSQL_C_BINARY, 0, 12, 0, 0, nullptr, nullptr, nullptr), DSQL_SUCCESS);
  EXPECT_EQ(static_cast<dpi_desc*>(ard)->bookmark.bound, 0);
  EXPECT_EQ(dpi_set_desc_rec(ard, 0, DSQL_C_NCHAR, 0, 12, 0, 0, buf, &olen, &ind), DSQL_ERROR);
  EXPECT_EQ(desc_codes(ard), std::vector<int>{DPI_ERR_INCONSISTENT_DESCRIPTOR});
  EXPECT_EQ(dpi_set_desc_rec(ipd, 0, DSQL_C_BINARY, 0, 12, 0, 0, buf, &olen, &ind), DSQL_ERROR);
  EXPECT_EQ(desc_codes(ipd), std::vector<int>{DPI_ERR_DESC_INDEX});
  EXPECT_EQ(dpi_set_desc_rec(ird, 1, DSQL_INT, 0, 4, 0, 0, buf, &olen, &ind), DSQL_ERROR);
  EXPECT_EQ(desc_codes(ird), std::vector<int>{DPI_ERR_CANNOT_MODIFY_DESCRIPTOR});
  // Reading: record 0 of an ARD here and through the fields.
  sdint2 type = 0, sub = -1, prec = 0, scale = -1, nullable = -1, name_len = -1;
  slength length = 0;
  char name[16] = "untouched";
  EXPECT_EQ(dpi_get_desc_rec(ard, 0, nullptr, 0, nullptr, &type, &sub, &length, &prec, &scale, &nullable), DSQL_SUCCESS);
  EXPECT_EQ(type, 12);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(prec, 8);
  EXPECT_EQ(num(ard, 0, DSQL_DESC_TYPE), 17);
  EXPECT_EQ(num(ard, 0, DSQL_DESC_PRECISION), 12);
  EXPECT_EQ(dpi_get_desc_rec(apd, 9, nullptr, 0, nullptr, &type, &sub, &length, &prec, &scale, &nullable), DSQL_NO_DATA);
  // IRD: readable before the statement is prepared; names cut, or left
  // alone without a length pointer.
  EXPECT_EQ(dpi_get_desc_rec(ird, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr, nullptr, nullptr),
            DSQL_NO_DATA);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT ABCDE, NAME, IV FROM T")), DSQL_SUCCESS);
  EXPECT_EQ(dpi_get_desc_rec(ird, 1, reinterpret_cast<sdbyte*>(name), sizeof name, nullptr, &type, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            DSQL_SUCCESS);
  EXPECT_STREQ(name, "untouched");
  EXPECT_EQ(type, DSQL_INT);
  EXPECT_EQ(dpi_get_desc_rec(ird, 1, reinterpret_cast<sdbyte*>(name), 4, &name_len, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &nullable),
            DSQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(name, "ABC");
  EXPECT_EQ(name_len, 3);
  EXPECT_EQ(dpi_get_desc_rec(ird, 3, nullptr, 0, &name_len, &type, &sub, nullptr, nullptr, nullptr, nullptr),
            DSQL_SUCCESS);
  EXPECT_EQ(name_len, 2);
  EXPECT_EQ(type, 51);
  EXPECT_EQ(sub, 10);
  EXPECT_EQ(dpi_free_desc(user), DSQL_SUCCESS);
}

// Copies over the pairs of kinds, then resets and frees of both sides
// (formats and blocks owned once each: clean under the sanitizers).
TEST_F(DescFields, CopiesByPairOfKinds) {
  open();
  dhdesc user = nullptr, user2 = nullptr;
  ASSERT_EQ(dpi_alloc_desc(con, &user), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_desc(con, &user2), DSQL_SUCCESS);
  EXPECT_EQ(dpi_copy_desc(ird, ard), DSQL_ERROR);
  EXPECT_EQ(desc_codes(ard), std::vector<int>{DPI_ERR_ASSOCIATED_STATEMENT_IS_NOT});
  EXPECT_EQ(desc_codes(ird), std::vector<int>{});  // a failed copy reports on its target only
  ASSERT_EQ(dpi_prepare(stmt, sb("SELECT ABCDE, NAME, IV FROM T")), DSQL_SUCCESS);
  u16 status[4];
  ASSERT_EQ(dpi_set_desc_field(ird, 0, DSQL_DESC_ARRAY_STATUS_PTR, status, 0), DSQL_SUCCESS);
  // IRD into ARD: count and header, records as reset.
  EXPECT_EQ(dpi_copy_desc(ird, ard), DSQL_SUCCESS);
  EXPECT_EQ(num(ard, 0, DSQL_DESC_COUNT), 3);
  EXPECT_EQ(num(ard, 0, DSQL_DESC_ARRAY_STATUS_PTR), reinterpret_cast<slength>(status));
  EXPECT_EQ(num(ard, 2, DSQL_DESC_CONCISE_TYPE), DSQL_C_DEFAULT);
  EXPECT_EQ(num(ard, 2, DSQL_DESC_DATA_PTR), 0);
  // Into an IRD, from anything.
  EXPECT_EQ(dpi_copy_desc(user, ird), DSQL_ERROR);
  EXPECT_EQ(desc_codes(ird), std::vector<int>{DPI_ERR_CANNOT_MODIFY_DESCRIPTOR});
  EXPECT_EQ(desc_codes(user), std::vector<int>{});
  // An APD onto itself.
  ASSERT_EQ(dpi_set_desc_field(apd, 1, DSQL_DESC_CONCISE_TYPE, iv(DSQL_C_SLONG), 0), DSQL_SUCCESS);
  EXPECT_EQ(dpi_copy_desc(apd, apd), DSQL_SUCCESS);
  EXPECT_EQ(num(apd, 1, DSQL_DESC_CONCISE_TYPE), DSQL_C_SLONG);
  // IRD into IPD: views derived, kept across a reset.
  EXPECT_EQ(dpi_copy_desc(ird, ipd), DSQL_SUCCESS);
  EXPECT_EQ(num(ipd, 3, DSQL_DESC_CONCISE_TYPE), 109);
  char text[16];
  sdint4 len = 0;
  EXPECT_EQ(dpi_get_desc_field(ipd, 2, DSQL_DESC_NAME, text, sizeof text, &len), DSQL_SUCCESS);
  EXPECT_STREQ(text, "NAME");
  dpi_reset_desc(static_cast<dpi_desc*>(ipd));
  ASSERT_EQ(dpi_set_desc_count(static_cast<dpi_desc*>(ipd), 3), DPI_SUCCESS);
  EXPECT_EQ(num(ipd, 3, DSQL_DESC_CONCISE_TYPE), 109);
  // IPD into an application descriptor: the default C types.
  EXPECT_EQ(dpi_copy_desc(ipd, user), DSQL_SUCCESS);
  EXPECT_EQ(num(user, 1, DSQL_DESC_CONCISE_TYPE), DSQL_C_SLONG);
  EXPECT_EQ(num(user, 3, DSQL_DESC_CONCISE_TYPE), 26);  // DSQL_C_INTERVAL_DAY_TO_SECOND
  EXPECT_EQ(num(user, 3, DSQL_DESC_TYPE), 51);
  // Application into IPD: the default SQL types.
  EXPECT_EQ(dpi_copy_desc(apd, ipd), DSQL_SUCCESS);
  EXPECT_EQ(num(ipd, 1, DSQL_DESC_CONCISE_TYPE), DSQL_INT);
  // Application into application, whole, with its own format.
  ASSERT_EQ(dpi_set_desc_field(user, 2, DSQL_DESC_DATETIME_FORMAT, sb("YYYY-MM-DD HH24:MI"), DSQL_NTS),
            DSQL_SUCCESS);
  int data = 0;
  ASSERT_EQ(dpi_set_desc_field(user, 2, DSQL_DESC_DATA_PTR, &data, 0), DSQL_SUCCESS);
  EXPECT_EQ(dpi_copy_desc(user, user2), DSQL_SUCCESS);
  EXPECT_EQ(num(user2, 2, DSQL_DESC_DATA_PTR), reinterpret_cast<slength>(&data));
  EXPECT_EQ(dpi_get_desc_field(user2, 2, DSQL_DESC_DATETIME_FORMAT, text, sizeof text, &len), DSQL_SUCCESS_WITH_INFO);
  auto* copy = dpi_apd(static_cast<dpi_desc*>(user2), 2);
  auto* orig = dpi_apd(static_cast<dpi_desc*>(user), 2);
  EXPECT_NE(copy->dt_fmt.model, nullptr);
  EXPECT_NE(copy->dt_fmt.heap, orig->dt_fmt.heap);
  // Each side resets and frees on its own.
  dpi_reset_desc(static_cast<dpi_desc*>(user));
  EXPECT_NE(copy->dt_fmt.model, nullptr);
  EXPECT_EQ(dpi_copy_desc(user2, ard), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_desc(user2), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_desc(user), DSQL_SUCCESS);
  EXPECT_EQ(dpi_copy_desc(nullptr, ard), DSQL_INVALID_HANDLE);
}

// The whole-record copy of an IRD: the target owns its own LOB and
// encryption blocks.
TEST(DescCopyIrd, BlocksAreOwnedPerRecord) {
  dpi_desc a, b;
  dpi_desc_init(&a, DPI_DESC_IRD);
  dpi_desc_init(&b, DPI_DESC_IRD);
  ASSERT_EQ(dpi_set_desc_count(&a, 2), DPI_SUCCESS);
  dpi_ird_rec* r = dpi_ird(&a, 2);
  ASSERT_NE(r, nullptr);
  std::snprintf(r->c.name, sizeof r->c.name, "%s", "C2");
  r->c.lob_flag = 1;
  r->c.lob_info = static_cast<dpi_lob_info*>(std::calloc(1, sizeof(dpi_lob_info)));
  r->c.lob_info->lob_id = 77;
  r->c.fenc_flag = 1;
  r->c.fenc_info = static_cast<dpi_fenc_info*>(std::calloc(1, sizeof(dpi_fenc_info)));
  r->c.fenc_info->key_id = 5;
  ASSERT_EQ(dpi_copy_ird(&a, &b), DPI_SUCCESS);
  ASSERT_EQ(b.count, 2u);
  const dpi_ird_rec* t = dpi_ird(&b, 2);
  EXPECT_STREQ(t->c.name, "C2");
  ASSERT_NE(t->c.lob_info, nullptr);
  EXPECT_NE(t->c.lob_info, r->c.lob_info);
  EXPECT_EQ(t->c.lob_info->lob_id, 77);
  EXPECT_EQ(t->c.fenc_info->key_id, 5u);
  dpi_reset_desc(&a);
  EXPECT_EQ(t->c.fenc_info->key_id, 5u);
  dpi_desc_deinit(&a);
  dpi_desc_deinit(&b);
}

// A copy whose record growth or block copies fail: -70017 and the target
// reset, nothing kept, on every failing allocation in turn.
TEST(DescCopyIrd, FailingAllocationsLeaveTheTargetReset) {
  dpi_desc a, b;
  dpi_desc_init(&a, DPI_DESC_IRD);
  dpi_desc_init(&b, DPI_DESC_IRD);
  ASSERT_EQ(dpi_set_desc_count(&a, 2), DPI_SUCCESS);
  for (u32 i = 1; i <= 2; ++i) {
    dpi_ird_rec* r = dpi_ird(&a, i);
    r->c.lob_flag = 1;
    r->c.lob_info = static_cast<dpi_lob_info*>(std::calloc(1, sizeof(dpi_lob_info)));
  }
  for (i32 n = 1;; ++n) {
    dpi_desc_alloc_fail_in(n);
    const i32 rc = dpi_copy_ird(&a, &b);
    dpi_desc_alloc_fail_in(0);
    if (rc == DPI_SUCCESS) {
      EXPECT_EQ(b.count, 2u);
      EXPECT_GE(n, 3);  // the growth and two LOB blocks
      break;
    }
    ASSERT_EQ(rc, DPI_ERR_OUT_OF_MEMORY) << n;
    EXPECT_EQ(b.count, 0u) << n;
  }
  dpi_desc_deinit(&a);
  dpi_desc_deinit(&b);
}

// The type information of an application record by C type.
TEST(DescAdRec, TypeInfoByCType) {
  const struct {
    i32 ctype;
    i16 type, prec, scale, code;
    i64 length;
    i32 iv_prec;
  } cases[] = {
      {DSQL_C_DEFAULT, 30, 0, 0, 0, 1, 0}, {DSQL_C_BINARY, 12, 0, 0, 0, 1, 0}, {DSQL_C_SLONG, DSQL_C_SLONG, 0, 0, 0, 4, 0},
      {DSQL_C_DATE, 50, 0, 0, 1, 6, 0},    {15, 50, 6, 6, 3, 16, 0},           {16, 16, 38, 0, 0, 38, 0},
      {17, 51, 0, 0, 1, 28, 2},            {22, 51, 6, 6, 6, 28, 2},           {-1000, -1000, 0, 0, 0, 0, 0},
      {999, 999, 0, 0, 0, 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "C type " << c.ctype);
    dpi_ad_rec rec{};
    rec.view.octet_len = 99;
    dpi_set_ad_rec_type_info(&rec, c.ctype);
    EXPECT_EQ(rec.view.type, c.type);
    EXPECT_EQ(rec.view.concise_type, c.ctype);
    EXPECT_EQ(rec.view.prec, c.prec);
    EXPECT_EQ(rec.view.scale, c.scale);
    EXPECT_EQ(rec.view.dt_code, c.code);
    EXPECT_EQ(rec.view.length, c.length);
    EXPECT_EQ(rec.view.iv_lead_prec, c.iv_prec);
    EXPECT_EQ(rec.view.octet_len, c.ctype == -1000 ? 0 : 99);
  }
}

// A record's own DATETIME_FORMAT shapes the text its column's timestamps
// are fetched as; a record without one keeps the connection's format.
TEST_F(DescFields, RecordFormatShapesFetchedText) {
  open();
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE D (A TIMESTAMP(0), B TIMESTAMP(0))")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO D VALUES (?, ?)")), DSQL_SUCCESS);
  dpi_timestamp_t ts{2024, 3, 5, 7, 8, 9, 0};
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_TIMESTAMP, DSQL_TIMESTAMP, 19, 0, &ts, sizeof ts, nullptr),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_TIMESTAMP, DSQL_TIMESTAMP, 19, 0, &ts, sizeof ts, nullptr),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT A, B FROM D")), DSQL_SUCCESS);
  char a[64] = {}, b[64] = {};
  slength la = 0, lb = 0;
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_CHAR, a, sizeof a, &la), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_CHAR, b, sizeof b, &lb), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_desc_field(ard, 1, DSQL_DESC_DATETIME_FORMAT, sb("DD.MM.YYYY HH24:MI"), DSQL_NTS), DSQL_SUCCESS);
  ASSERT_EQ(dpi_fetch(stmt, nullptr), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt);
  EXPECT_STREQ(a, "05.03.2024 07:08");
  EXPECT_EQ(la, 16);
  EXPECT_STREQ(b, "2024-03-05 07:08:09");
}

// The VARCHAR_MAXSZ_DESC of a login's service section caps the length of
// a VARCHAR in every description the connection gives: of a column (narrow
// and wide calls), of its IRD record and fields, of a parameter, of an IPD
// copied from the IRD and of an object type's member.  Unset, the declared
// length stands.  One connection goes through the cases: its logout takes
// the section's setting back.
TEST_F(DescFields, AVarcharIsDescribedWithinTheConnectionsMaximum) {
  qzp::peer_server& p = start_peer();
  demo = std::make_unique<qzp::peer_demo>(p, qzp::demo_options{});
  demo->load("V", {{"S", 2, 8000, 0}}, {});
  TempDir dir("qzvmax");
  const struct {
    const char* setting;  // nullptr: not in the section
    slength column;       // VARCHAR(8000)
    slength member;       // B VARCHAR(20) of SYSDBA.QZ_REC2
  } cases[] = {{"4000", 4000, 20}, {"10", 10, 10}, {nullptr, 8000, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "unset");
    const std::string key = c.setting != nullptr ? std::string("VARCHAR_MAXSZ_DESC=(") + c.setting + ")\n" : "";
    dir.put("qz_svc.conf", "V=(" + addr(p) + ")\n[V]\n" + key);
    // (A logout empties the service directory.)
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SVC_CONF_DIR, const_cast<char*>(dir.path.c_str()), DSQL_NTS), 0);
    ASSERT_EQ(login("V"), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    ird = handle(DSQL_ATTR_IMP_ROW_DESC);
    ipd = handle(DSQL_ATTR_IMP_PARAM_DESC);
    std::vector<std::pair<const char*, slength>> seen;
    sdint2 type = 0, i16v = 0;
    ulength size = 0;
    slength n = 0;
    ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO V VALUES (?)")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_desc_param(stmt, 1, &type, &size, nullptr, nullptr), DSQL_SUCCESS);
    seen.emplace_back("dpi_desc_param", static_cast<slength>(size));
    ASSERT_EQ(dpi_prepare(stmt, sb("SELECT S FROM V")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_desc_column(stmt, 1, nullptr, 0, nullptr, &type, &size, nullptr, nullptr), DSQL_SUCCESS);
    seen.emplace_back("dpi_desc_column", static_cast<slength>(size));
    sdbyte name[16];
    ASSERT_EQ(dpi_desc_columnW(stmt, 1, name, sizeof name, nullptr, &type, &size, nullptr, nullptr), DSQL_SUCCESS);
    seen.emplace_back("dpi_desc_columnW", static_cast<slength>(size));
    ASSERT_EQ(dpi_col_attr(stmt, 1, DSQL_DESC_LENGTH, nullptr, 0, nullptr, &n), DSQL_SUCCESS);
    seen.emplace_back("dpi_col_attr", n);
    ASSERT_EQ(dpi_col_attrW(stmt, 1, DSQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &n), DSQL_SUCCESS);
    seen.emplace_back("dpi_col_attrW", n);
    seen.emplace_back("IRD field", num(ird, 1, DSQL_DESC_LENGTH));
    n = 0;
    ASSERT_EQ(dpi_get_desc_fieldW(ird, 1, DSQL_DESC_OCTET_LENGTH, &n, 0, nullptr), DSQL_SUCCESS);
    seen.emplace_back("IRD field, wide", n);
    ASSERT_EQ(dpi_get_desc_rec(ird, 1, nullptr, 0, nullptr, &type, nullptr, &n, &i16v, nullptr, nullptr),
              DSQL_SUCCESS);
    seen.emplace_back("IRD record", n);
    ASSERT_EQ(dpi_get_desc_recW(ird, 1, nullptr, 0, nullptr, &type, nullptr, &n, &i16v, nullptr, nullptr),
              DSQL_SUCCESS);
    seen.emplace_back("IRD record, wide", n);
    ASSERT_EQ(dpi_copy_desc(ird, ipd), DSQL_SUCCESS);
    seen.emplace_back("IPD copied from the IRD", num(ipd, 1, DSQL_DESC_LENGTH));
    for (const auto& [path, length] : seen) EXPECT_EQ(length, c.column) << path;
    EXPECT_EQ(dpi_free_stmt(stmt), DSQL_SUCCESS);
    stmt = nullptr;
    dhobjdesc d = nullptr;
    ASSERT_EQ(dpi_desc_obj(con, sb("SYSDBA"), sb("QZ_REC2"), &d), DSQL_SUCCESS) << text();
    i16v = 0;
    EXPECT_EQ(dpi_get_obj_desc_attr(d, 2, DSQL_ATTR_OBJ_PREC, &i16v, sizeof i16v, nullptr), DSQL_SUCCESS);
    EXPECT_EQ(i16v, c.member) << "object member";
    EXPECT_EQ(dpi_free_obj_desc(d), DSQL_SUCCESS);
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  }
}
