// The client as an application uses it, through the public headers only:
// text parameters bound without a length pointer, the parameter status
// array of a call that sent no rows, freed and foreign handles, and a
// conversion context a host program fills from a connection.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qz/conv.h"
#include "qz/d2c.h"
#include "qzdpi.h"
#include "dpi/store_peer.h"

namespace {

sdint4 first_code(sdint2 kind, dhandle h) {
  sdint4 code = 0;
  sdbyte text[512];
  sdint2 len = 0;
  dpi_get_diag_rec(kind, h, 1, &code, text, sizeof text, &len);
  return code;
}

TEST(AppUse, TextWithoutALengthPointerEndsAtItsTerminatorWithinTheBuffer) {
  Session s;
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.run_ok("CREATE TABLE nolen (t VARCHAR(64))"), "");
  ASSERT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO nolen VALUES (?)")), DSQL_SUCCESS);
  struct text_case {
    const char* what;
    std::vector<char> buf;  // the bound buffer, all of it
    slength buf_len;
    sdint2 ctype;
    std::string stored;
  };
  std::vector<char> zz(64, 'Z');
  std::memcpy(zz.data(), "xy", 3);
  std::vector<char> full = {'a', 'b', 'c', 'd'};
  std::vector<char> unbounded(16, '\0');
  std::memcpy(unbounded.data(), "hello", 5);
  // UTF-16 "wide" then a zero unit, then more units in the buffer.
  std::vector<char> wide;
  for (char16_t c : std::u16string(u"wide\0junk", 9)) {
    wide.push_back(static_cast<char>(c & 0xFF));
    wide.push_back(static_cast<char>(c >> 8));
  }
  const std::vector<text_case> cases = {
      {"NUL inside the buffer", zz, 64, DSQL_C_NCHAR, "xy"},
      {"no NUL: the whole buffer", full, 4, DSQL_C_NCHAR, "abcd"},
      {"buffer length 0: NUL-terminated", unbounded, 0, DSQL_C_NCHAR, "hello"},
      {"UTF-16 up to its zero unit", wide, static_cast<slength>(wide.size()), DSQL_C_WCHAR, "wide"},
  };
  for (const auto& c : cases) {
    std::vector<char> buf = c.buf;
    ASSERT_EQ(dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, c.ctype, DSQL_VARCHAR, 64, 0, buf.data(), c.buf_len, nullptr),
              DSQL_SUCCESS)
        << c.what;
    ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << c.what << diag(DSQL_HANDLE_STMT, s.stmt);
  }
  dpi_unbind_params(s.stmt);
  // Read back by length: a stored terminator and the bytes after it count.
  ASSERT_EQ(s.run("SELECT t FROM nolen"), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  char out[128];
  slength ind = 0;
  ASSERT_EQ(dpi_bind_col(s.stmt, 1, DSQL_C_NCHAR, out, sizeof out, &ind), DSQL_SUCCESS);
  std::vector<std::string> got;
  ulength n = 0;
  while (dpi_fetch(s.stmt, &n) == DSQL_SUCCESS) got.emplace_back(out, ind > 0 ? static_cast<size_t>(ind) : 0);
  dpi_unbind_columns(s.stmt);
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].stored) << cases[i].what;
  EXPECT_EQ(s.run_ok("DROP TABLE nolen"), "");
}

TEST(AppUse, BinaryWithoutALengthPointerTakesTheBufferLength) {
  Session s;
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.run_ok("CREATE TABLE nolen_b (b BLOB)"), "");
  ASSERT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO nolen_b VALUES (?)")), DSQL_SUCCESS);
  unsigned char bytes[6] = {1, 0, 2, 0, 0, 3};
  ASSERT_EQ(dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_BINARY, DSQL_BLOB, 6, 0, bytes, 6, nullptr),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(s.stmt), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  dpi_unbind_params(s.stmt);
  ASSERT_EQ(s.run("SELECT b FROM nolen_b"), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  unsigned char out[16] = {};
  slength ind = 0;
  ASSERT_EQ(dpi_bind_col(s.stmt, 1, DSQL_C_BINARY, out, sizeof out, &ind), DSQL_SUCCESS);
  ulength n = 0;
  ASSERT_EQ(dpi_fetch(s.stmt, &n), DSQL_SUCCESS) << diag(DSQL_HANDLE_STMT, s.stmt);
  EXPECT_EQ(ind, 6);
  EXPECT_EQ(std::memcmp(out, bytes, 6), 0);
  dpi_unbind_columns(s.stmt);
  EXPECT_EQ(s.run_ok("DROP TABLE nolen_b"), "");
}

TEST(AppUse, ParameterStatusesOfACallThatSentNoRows) {
  Session s;
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.run_ok("CREATE TABLE st_rows (n TINYINT)"), "");
  ASSERT_EQ(dpi_prepare(s.stmt, sb("INSERT INTO st_rows VALUES (?)")), DSQL_SUCCESS);
  sdint4 vals[5] = {1, 2, 300, 4, 5};
  udint2 status[5] = {99, 99, 99, 99, 99};
  ulength processed = 0;
  dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(5), 0);
  dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAM_STATUS_PTR, status, 0);
  dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  ASSERT_EQ(dpi_bind_param(s.stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_TINYINT, 3, 0, vals, sizeof vals[0], nullptr),
            DSQL_SUCCESS);
  // Row 3 does not fit and batch errors are not ignored: nothing is sent,
  // so no row reads as executed.
  EXPECT_EQ(dpi_exec(s.stmt), DSQL_ERROR);
  EXPECT_EQ(first_code(DSQL_HANDLE_STMT, s.stmt), -70012);
  EXPECT_EQ(std::vector<udint2>(status, status + 5),
            (std::vector<udint2>{DSQL_PARAM_UNUSED, DSQL_PARAM_UNUSED, DSQL_PARAM_ERROR, DSQL_PARAM_UNUSED,
                                 DSQL_PARAM_UNUSED}));
  // Ignoring batch errors, the other rows are sent and say so.
  ASSERT_EQ(dpi_set_stmt_attr(s.stmt, DSQL_ATTR_IGN_BP_ERR, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  std::fill(status, status + 5, static_cast<udint2>(99));
  EXPECT_TRUE(DSQL_SUCCEEDED(dpi_exec(s.stmt))) << diag(DSQL_HANDLE_STMT, s.stmt);
  EXPECT_EQ(std::vector<udint2>(status, status + 5),
            (std::vector<udint2>{DSQL_PARAM_SUCCESS, DSQL_PARAM_SUCCESS, DSQL_PARAM_ERROR, DSQL_PARAM_SUCCESS,
                                 DSQL_PARAM_SUCCESS}));
  dpi_unbind_params(s.stmt);
  dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
  dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
  dpi_set_stmt_attr(s.stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(1), 0);
  EXPECT_EQ(s.column1("SELECT n FROM st_rows"), (std::vector<std::string>{"1", "2", "4", "5"}));
  EXPECT_EQ(s.run_ok("DROP TABLE st_rows"), "");
}

// Under the address sanitizer a read of a freed handle fails the test; in
// every build each call must answer -2.
TEST(AppUse, FreedAndForeignHandlesAreRefusedWithoutBeingRead) {
  dhenv env = nullptr;
  dhcon con = nullptr, con2 = nullptr;
  dhstmt stmt = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_con(env, &con), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_con(env, &con2), DSQL_SUCCESS);
  ASSERT_EQ(dpi_login(con2, sb(peer().server().c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS)
      << diag(DSQL_HANDLE_DBC, con2);
  ASSERT_EQ(dpi_alloc_stmt(con2, &stmt), DSQL_SUCCESS);

  // A foreign pointer that carries a live connection's first bytes.
  alignas(16) unsigned char copy[4096] = {};
  std::memcpy(copy, con, 64);
  EXPECT_EQ(dpi_commit(copy), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_free_con(copy), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_get_diag_rec(DSQL_HANDLE_DBC, copy, 1, nullptr, nullptr, 0, nullptr), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_commit(con), DSQL_ERROR);  // the real one is live, not logged in

  ASSERT_EQ(dpi_free_stmt(stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_free_con(con), DSQL_SUCCESS);
  EXPECT_EQ(dpi_commit(con), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_rollback(con), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_free_con(con), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_get_diag_rec(DSQL_HANDLE_DBC, con, 1, nullptr, nullptr, 0, nullptr), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_end_tran(DSQL_HANDLE_DBC, con, 0), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_exec_direct(stmt, sb("SELECT 1")), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_free_stmt(stmt), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_logout(con2), DSQL_SUCCESS);
  EXPECT_EQ(dpi_free_con(con2), DSQL_SUCCESS);
  ASSERT_EQ(dpi_free_env(env), DSQL_SUCCESS);
  EXPECT_EQ(dpi_alloc_con(env, &con), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_free_env(env), DSQL_INVALID_HANDLE);
}

TEST(AppUse, AHostFillsAConversionContextFromAConnection) {
  dhenv env = nullptr;
  dhcon con = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_con(env, &con), DSQL_SUCCESS);
  union {
    unsigned char bytes[DPI_CNVT_CTX_SIZE];
    u64 align;
  } space;
  auto* ctx = reinterpret_cast<dpi_cnvt_ctx*>(space.bytes);

  // Not a live connection: nothing is written.
  std::memset(space.bytes, 0xA5, sizeof space.bytes);
  unsigned char junk[64] = {};
  dpi_init_zone_info(ctx, junk);
  dpi_init_zone_info(ctx, nullptr);
  for (unsigned char b : space.bytes) ASSERT_EQ(b, 0xA5);

  dpi_init_zone_info(ctx, con);
  // An INT and a VARCHAR of the server to application text.
  char out[32];
  i32 used = 0;
  i64 written = 0, full = 0;
  const unsigned char int_value[4] = {0x2e, 0xfb, 0xff, 0xff};  // -1234, little-endian
  dpi_dtype int_type = {7, 10, 0, nullptr, 0};
  EXPECT_EQ(dpi_dint2cnchr(int_value, 4, &int_type, out, sizeof out, ctx, &used, &written, &full), DPI_SUCCESS);
  EXPECT_EQ(std::string(out, static_cast<size_t>(written)), "-1234");
  const char text[] = "plain text";
  dpi_dtype char_type = {2, 20, 0, nullptr, 0};
  EXPECT_EQ(dpi_dchr2cnchr(reinterpret_cast<const u8*>(text), 10, &char_type, out, sizeof out, ctx, &used, &written,
                           &full),
            DPI_SUCCESS);
  EXPECT_STREQ(out, "plain text");
  EXPECT_EQ(full, 10);
  // A cut keeps the terminator within the buffer.
  EXPECT_EQ(dpi_dchr2cnchr(reinterpret_cast<const u8*>(text), 10, &char_type, out, 6, ctx, &used, &written, &full),
            DPI_WARN_STR_TRUNCATE);
  EXPECT_STREQ(out, "plain");

  ASSERT_EQ(dpi_free_con(con), DSQL_SUCCESS);
  ASSERT_EQ(dpi_free_env(env), DSQL_SUCCESS);
}

}  // namespace
