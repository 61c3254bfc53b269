// Handle attributes: the environment, connection and statement tables as
// table tests, their edge cases, and the attributes that act on the peer
// (autocommit, isolation, connection dead).
#include <cstring>

#include "dpi/core_restart.h"
#include "dpi/core_test_util.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_hndl.h"

namespace {

// Checks which handle attributes can be set and read, at which moment, and with which diagnostic
// record. The environment, connection and statement tests each run a table of rows through the
// setter and compare the return code and the handle's whole diagnostic list, then read values back
// through the getter or straight from the library's own structs. Row order matters, since the
// reads after a loop see what the last accepted row left. Tests that need a server log in to a
// scripted peer and inspect the requests it received. The first test works on process-wide
// defaults instead, so it has to restart the library before and after.
void* iv(intptr_t v) { return reinterpret_cast<void*>(v); }

// One setter call and its expected outcome. The value travels as a pointer through iv(), because
// the setters take integers and buffers in the same argument; a negative value such as -5 is
// therefore passed sign-extended.
struct set_row {
  sdint4 attr;
  intptr_t value;
  DPIRETURN rc;
  int code;  // the one record added, 0 none
};

}  // namespace

// A null environment handle addresses the process-wide defaults. They can be changed only until an
// environment exists, so the order here is fixed: restart, change, allocate, then see the same
// kind of call refused.
TEST(EnvAttr, ProcessWideDefaultsOnlyBeforeTheFirstEnvironment) {
  start_library(false);  // a new start allows changes again
  EXPECT_EQ(dpi_set_env_attr(nullptr, DSQL_ATTR_TIME_ZONE, iv(841), 0), DSQL_ERROR);
  // Follows a refused value, so the -779 read next can only come from this accepted call.
  EXPECT_EQ(dpi_set_env_attr(nullptr, DSQL_ATTR_TIME_ZONE, iv(-779), 0), DSQL_SUCCESS);
  EXPECT_EQ(dpi_mdl_get_tz(), -779);
  EXPECT_EQ(dpi_set_env_attr(nullptr, DSQL_ATTR_CONNECTION_POOLING, iv(1), 0), DSQL_SUCCESS);
  // No cache size is set in this test, so the 20 is the library's own number and not the 1 passed
  // in.
  EXPECT_EQ(dpi_mdl_get_sess_cache_num(), 20);
  EXPECT_EQ(dpi_set_env_attr(nullptr, DSQL_ATTR_LANG_ID, iv(3), 0), DSQL_ERROR);
  EXPECT_EQ(dpi_set_env_attr(nullptr, 777, iv(1), 0), DSQL_ERROR);
  // Set as a default here and read back below from the environment allocated afterwards, which
  // shows that a new environment takes it over.
  EXPECT_EQ(dpi_set_env_attr(nullptr, DSQL_ATTR_LOCAL_CODE, iv(1), 0), DSQL_SUCCESS);
  // The switches of the list, each 0 or 1.
  const struct {
    sdint4 attr;
    u8 (*get)();
  } switches[] = {{DSQL_ATTR_DEC2DOUB_CNVT, dpi_mdl_get_dec2doub},
                  {DSQL_ATTR_CHAR_CHECK, dpi_mdl_get_chr_chk},
                  {DSQL_ATTR_CHAR_TRUNC, dpi_mdl_get_chr_trunc},
                  {DSQL_ATTR_FNUM2CHAR_MODE, dpi_mdl_get_fnum2char_mode}};
  // Each switch is flipped, offered the invalid value 2, and put back. With a switch that was 0: 1
  // is stored and read, 2 is refused, 0 is stored again. Working from the current value keeps the
  // test independent of each switch's default.
  for (const auto& w : switches) {
    SCOPED_TRACE(w.attr);
    const u8 was = w.get();
    EXPECT_EQ(dpi_set_env_attr(nullptr, w.attr, iv(1 - was), 0), DSQL_SUCCESS);
    EXPECT_EQ(w.get(), 1 - was);
    EXPECT_EQ(dpi_set_env_attr(nullptr, w.attr, iv(2), 0), DSQL_ERROR);
    EXPECT_EQ(dpi_set_env_attr(nullptr, w.attr, iv(was), 0), DSQL_SUCCESS);
  }
  dhenv env = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  sdint4 v = 0, n = 0;
  EXPECT_EQ(dpi_get_env_attr(env, DSQL_ATTR_LOCAL_CODE, &v, 4, &n), DSQL_SUCCESS);
  EXPECT_EQ(v, 1);
  // 60 is refused because an environment now exists, not for its range; the next check shows that
  // the default is still -779.
  EXPECT_EQ(dpi_set_env_attr(nullptr, DSQL_ATTR_TIME_ZONE, iv(60), 0), DSQL_ERROR);
  EXPECT_EQ(dpi_mdl_get_tz(), -779);
  // Unlike the setter, the getter has no meaning for a null handle and reports an invalid handle.
  EXPECT_EQ(dpi_get_env_attr(nullptr, DSQL_ATTR_LOCAL_CODE, &v, 4, &n), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_free_env(env), DSQL_SUCCESS);
  start_library();
}

TEST(EnvAttr, TheEnvironmentTable) {
  dhenv env = nullptr;
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  // The unknown attribute 88888 is accepted without a record when set on an environment, although
  // reading it fails further down. With a null handle, the unknown 777 was refused in the test
  // above.
  const set_row rows[] = {
      {DSQL_ATTR_LOCAL_CODE, 12, 0, 0},   {DSQL_ATTR_LOCAL_CODE, 13, -1, -70023}, {DSQL_ATTR_LANG_ID, 2, 0, 0},
      {DSQL_ATTR_LANG_ID, -1, -1, -70023}, {DSQL_ATTR_TIME_ZONE, 60, -1, -70041}, {88888, 7, 0, 0},
      // The other attributes of the list are process-wide only.
      {DSQL_ATTR_CONNECTION_POOLING, 1, -1, -70041}, {DSQL_ATTR_CON_CACHE_SZ, 5, -1, -70041},
      {DSQL_ATTR_DEC2DOUB_CNVT, 1, -1, -70041}, {DSQL_ATTR_CHAR_CHECK, 0, -1, -70041},
      {DSQL_ATTR_CHAR_TRUNC, 0, -1, -70041}, {DSQL_ATTR_FNUM2CHAR_MODE, 0, -1, -70041},
      {DSQL_ATTR_TRACE, 1, -1, -70041},
  };
  for (const set_row& r : rows) {
    EXPECT_EQ(dpi_set_env_attr(env, r.attr, iv(r.value), 0), r.rc) << r.attr << " " << r.value;
    // Comparing the whole list also proves that each call clears the records of the one before:
    // value 13 leaves -70023, and the next row, which succeeds, must find the list empty.
    EXPECT_EQ(api_diag_codes(DSQL_HANDLE_ENV, env), r.code == 0 ? std::vector<int>{} : std::vector<int>{r.code});
  }
  sdint4 v = 0, n = 0;
  // The time zone is returned as a two-byte value, so it needs a 16-bit variable and reports
  // length 2, where the code attribute reports 4.
  i16 tz = 0;
  EXPECT_EQ(dpi_get_env_attr(env, DSQL_ATTR_LOCAL_CODE, &v, 4, &n), 0);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(dpi_get_env_attr(env, DSQL_ATTR_TIME_ZONE, &tz, 2, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(dpi_get_env_attr(env, 88888, &v, 4, &n), DSQL_ERROR);
  // A process-wide attribute can't be read through an environment either, and gives the same code
  // as setting it there.
  EXPECT_EQ(dpi_get_env_attr(env, DSQL_ATTR_DEC2DOUB_CNVT, &v, 4, &n), DSQL_ERROR);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_ENV, env), std::vector<int>{-70041});
  EXPECT_EQ(dpi_get_env_attr(env, DSQL_ATTR_LANG_ID, nullptr, 4, &n), DSQL_ERROR);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_ENV, env), std::vector<int>{-70001});
  EXPECT_EQ(dpi_get_env_attr(env, DSQL_ATTR_LANG_ID, &v, -1, &n), DSQL_ERROR);
  EXPECT_EQ(dpi_free_env(env), DSQL_SUCCESS);
}

TEST_F(CoreFixture, TheConnectionTableBeforeLogin) {
  // Return code 1 with 70007 means that the call succeeded but another value was stored. The
  // refused rows must leave earlier values alone: local code 12 is refused here, though an
  // environment takes it, and 11 is what the read below finds.
  const set_row rows[] = {
      {DSQL_ATTR_QUERY_TIMEOUT, 0x80000000ll, 1, 70007},
      {DSQL_ATTR_MAX_ROWS, 0, 0, 0},
      {DSQL_ATTR_ASYNC_ENABLE, 1, -1, -70054},
      {DSQL_ATTR_ACCESS_MODE, 2, -1, -70053},
      {DSQL_ATTR_ACCESS_MODE, 1, 0, 0},
      {DSQL_ATTR_AUTOCOMMIT, 3, -1, -70053},
      {DSQL_ATTR_TRACE, 1, -1, -70054},
      {DSQL_ATTR_TRACEFILE, 0, -1, -70054},
      {DSQL_ATTR_TXN_ISOLATION, 2, -1, -70053},
      {DSQL_ATTR_TXN_ISOLATION, 3, 0, 0},
      {DSQL_ATTR_CURRENT_CATALOG, 0, -1, -70042},
      {DSQL_ATTR_PACKET_SIZE, 1, -1, -70054},
      {DSQL_ATTR_CONNECTION_DEAD, 0, -1, -70042},
      {DSQL_ATTR_LOCAL_CODE, 12, -1, -70023},
      {DSQL_ATTR_LOCAL_CODE, 11, 0, 0},
      {DSQL_ATTR_LANG_ID, 3, -1, -70023},
      {DSQL_ATTR_TIME_ZONE, 0, -1, -70041},
      {DSQL_ATTR_SERVER_CODE, 1, -1, -70042},
      {DSQL_ATTR_LOGIN_PORT, 0x15237, 0, 0},
      {DSQL_ATTR_USE_STMT_POOL, 0, 0, 0},
      {DSQL_ATTR_SERVER_MODE, 1, -1, -70041},
      {DSQL_ATTR_SERVER_VERSION, 1, -1, -70041},
      {DSQL_ATTR_MPP_LOGIN, 2, -1, -70023},
      {DSQL_ATTR_TRX_STATE, 1, -1, -70042},
      {DSQL_ATTR_CLIENT_VERSION, 1, -1, -70041},
      {DSQL_ATTR_RWSEPARATE, 2, -1, -70053},
      {DSQL_ATTR_RWSEPARATE_PERCENT, 50, 1, 70007},  // the requested mode is 0
      {DSQL_ATTR_CURSOR_ROLLBACK_BEHAVIOR, 3, -1, -70023},
      {DSQL_ATTR_UDP_FLAG, 3, -1, -70053},
      {DSQL_ATTR_OSAUTH_TYPE, 6, -1, -70023},
      {DSQL_ATTR_INET_TYPE, 5, -1, -70053},
      {DSQL_ATTR_SPACE_TRUNC, 2, -1, -70023},
      {DSQL_ATTR_QUOTE_REPLACE, 2, -1, -70023},
      {DSQL_ATTR_NLS_NUMERIC_CHARACTERS, 0, -1, -70042},
      {DSQL_ATTR_PROTOCOL_LEVEL, 1, -1, -70041},
      {DSQL_ATTR_CATALOG_PRIV_MODE, 1, -1, -70041},
      {12347, 1, -1, -70041},
      {2, 1, -1, -70041},
  };
  for (const set_row& r : rows) {
    EXPECT_EQ(dpi_set_con_attr(con, r.attr, iv(r.value), 0), r.rc) << r.attr << " " << r.value;
    EXPECT_EQ(codes(), r.code == 0 ? std::vector<int>{} : std::vector<int>{r.code}) << r.attr;
  }
  i64 v64 = -1;
  sdint4 v = -1, n = 0;
  i16 v16 = 0;
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_QUERY_TIMEOUT, &v64, 8, &n), 0);
  // The requested 0x80000000 is one above the largest signed 32-bit number, so it was cut to
  // 0x7FFFFFFF. The attribute is still read as eight bytes.
  EXPECT_EQ(v64, 0x7FFFFFFF);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_MAX_ROWS, &v64, 8, &n), 0);
  EXPECT_EQ(v64, 0);
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_LOGIN_PORT, &v16, 2, &n), 0);
  // Only the low 16 bits of the port are kept: 0x15237 becomes 0x5237, without a warning.
  EXPECT_EQ(v16, 0x5237);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_LOCAL_CODE, &v, 4, &n), 0);
  EXPECT_EQ(v, 11);
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_AUTO_IPD, &v, 4, &n), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ASYNC_MODE, &v, 4, &n), 0);
  EXPECT_EQ(v, 2);
  // A connection that has not logged in counts as dead.
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_CONNECTION_DEAD, &v, 4, &n), 0);
  EXPECT_EQ(v, 1);
  // These have no value to give before login, which has its own code, -70025, distinct from the
  // -70041 of the attributes below that refuse to be read.
  for (sdint4 logged_in_only : {DSQL_ATTR_LOGIN_USER, DSQL_ATTR_SERVER_VERSION, DSQL_ATTR_TRX_STATE, DSQL_ATTR_RWSEPARATE}) {
    char buf[64];
    EXPECT_EQ(dpi_get_con_attr(con, logged_in_only, buf, sizeof buf, &n), DSQL_ERROR);
    EXPECT_EQ(codes(), std::vector<int>{-70025}) << logged_in_only;
  }
  for (sdint4 never : {DSQL_ATTR_SSL_PWD, DSQL_ATTR_UKEY_PIN, DSQL_ATTR_PROXY_CLIENT}) {
    char buf[64];
    EXPECT_EQ(dpi_get_con_attr(con, never, buf, sizeof buf, &n), DSQL_ERROR);
    EXPECT_EQ(codes(), std::vector<int>{-70041});
  }
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_APP_NAME, nullptr, 10, &n), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70001});
}

// Schema and proxy client are collected in one option text of NAME=value items joined by commas.
// The test looks at that text directly, since its length is kept in a separate field.
TEST_F(CoreFixture, ConnectionTextsAndTheServerOptionText) {
  auto set = [&](sdint4 attr, const char* text, sdint4 len = DSQL_NTS) {
    return dpi_set_con_attr(con, attr, const_cast<char*>(text), len);
  };
  EXPECT_EQ(set(DSQL_ATTR_CURRENT_SCHEMA, "S1"), 0);
  EXPECT_EQ(set(DSQL_ATTR_PROXY_CLIENT, "P"), 0);
  auto* c = static_cast<dpi_con*>(con);
  EXPECT_EQ(std::string(c->ext_prop, c->ext_prop_len), "SCHEMA=S1,PROXY_CLIENT=P");
  for (sdint4 attr : {DSQL_ATTR_CURRENT_SCHEMA, DSQL_ATTR_PROXY_CLIENT}) {
    // A comma in the value would end the item and start a second one. The refusal must come before
    // anything is appended, which the unchanged text after the loop confirms.
    EXPECT_EQ(set(attr, "A,SCHEMA=B"), DSQL_ERROR) << attr;  // would add an item of its own
    EXPECT_EQ(codes(), std::vector<int>{-70023}) << attr;
  }
  EXPECT_EQ(std::string(c->ext_prop, c->ext_prop_len), "SCHEMA=S1,PROXY_CLIENT=P");
  EXPECT_EQ(set(DSQL_ATTR_CURRENT_SCHEMA, ""), DSQL_ERROR);
  EXPECT_EQ(set(DSQL_ATTR_CURRENT_SCHEMA, std::string(129, 's').c_str()), DSQL_ERROR);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(set(DSQL_ATTR_PROXY_CLIENT, "0123456789"), 0);  // grows past 128 bytes
  // Setting the attribute again appends instead of replacing. The text starts at 24 bytes, and
  // each call adds a comma, the 12-letter name, an equals sign and 10 digits, again 24, so 20
  // calls end at 504.
  EXPECT_EQ(c->ext_prop_len, 24u + 20u * 24u);
  // A negative length other than DSQL_NTS is refused, while the 3 in the next call takes just the
  // first three characters.
  EXPECT_EQ(set(DSQL_ATTR_APP_NAME, "app", -5), DSQL_ERROR);
  EXPECT_EQ(set(DSQL_ATTR_APP_NAME, "app-name", 3), 0);
  char buf[64];
  sdint4 n = 0;
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_APP_NAME, buf, sizeof buf, &n), 0);
  EXPECT_STREQ(buf, "app");
  EXPECT_EQ(set(DSQL_ATTR_LOGIN_CERTIFICATE, ""), DSQL_ERROR);
  EXPECT_EQ(set(DSQL_ATTR_SSL_PWD, "secret"), 0);
  // A short buffer gets a cut text and a warning: 10 bytes hold 9 characters and the terminator,
  // while the length reports the full 38. A buffer of size 0 is an error instead.
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_CLIENT_VERSION, buf, 10, &n), 1);
  EXPECT_EQ(std::strlen(buf), 9u);
  EXPECT_EQ(n, 38);
  EXPECT_EQ(codes(), std::vector<int>{70004});
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_CLIENT_VERSION, buf, 0, &n), DSQL_ERROR);
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_CLIENT_VERSION, buf, sizeof buf, &n), 0);
  EXPECT_EQ(std::strlen(buf), 38u);
  // This text is not cut: its two characters need three bytes with the terminator, so two bytes
  // give an error. The reported length leaves the terminator out.
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_NLS_NUMERIC_CHARACTERS, buf, 2, &n), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70018});
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_NLS_NUMERIC_CHARACTERS, buf, 3, &n), 0);
  EXPECT_STREQ(buf, ".,");
  EXPECT_EQ(n, 2);
}

TEST_F(CoreFixture, LoggedInAttributesActOnThePeer) {
  auto& p = start_peer();
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
  EXPECT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOGIN_PORT, iv(1), 0), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70024});
  EXPECT_EQ(dpi_set_con_attr(con, DSQL_ATTR_TXN_ISOLATION, iv(1), 0), DSQL_SUCCESS);  // already 1: nothing sent
  EXPECT_EQ(dpi_set_con_attr(con, DSQL_ATTR_TXN_ISOLATION, iv(3), 0), DSQL_SUCCESS);
  // Picks the isolation requests out of all that the peer received: bytes 4 and 5 hold the command
  // number, low byte first, and byte 20 the requested level.
  auto isolation_requests = [&] {
    std::vector<int> levels;
    for (const auto& r : p.requests())
      if ((r[4] | (r[5] << 8)) == 52) levels.push_back(r[20]);
    return levels;
  };
  // A single entry proves that setting the level already in force sent nothing.
  EXPECT_EQ(isolation_requests(), std::vector<int>{3});
  // The peer is told to refuse the next isolation request, so the local value must not change
  // until the server has agreed.
  p.script_reply(52, qzp::encode_error_reply(52, -6001, "refused"));
  EXPECT_EQ(dpi_set_con_attr(con, DSQL_ATTR_TXN_ISOLATION, iv(0), 0), DSQL_ERROR);
  sdint4 v = 0, n = 0;
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_TXN_ISOLATION, &v, 4, &n), 0);
  EXPECT_EQ(v, 3);  // the stored value stays
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_CONNECTION_DEAD, &v, 4, &n), 0);
  EXPECT_EQ(v, 0);
  int probes = 0;
  for (int cmd : commands(p)) probes += cmd == 70;
  // Exactly one request with command 70 in the whole session: the dead check on a live link asks
  // the server, it does not just read a flag.
  EXPECT_EQ(probes, 1);
  char buf[64];
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_SERVER_VERSION, buf, sizeof buf, &n), 0);
  EXPECT_STREQ(buf, "8.1.0.0");
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_LOGIN_USER, buf, sizeof buf, &n), 0);
  EXPECT_STREQ(buf, "SYSDBA");
  EXPECT_EQ(dpi_kill_con(con), DSQL_SUCCESS);
  EXPECT_EQ(dpi_get_con_attr(con, DSQL_ATTR_CONNECTION_DEAD, &v, 4, &n), 0);
  EXPECT_EQ(v, 1);
}

TEST_F(CoreFixture, TheStatementTable) {
  auto& p = start_peer();
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
  dhstmt stmt = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  auto* s = static_cast<dpi_stmt*>(stmt);
  // Fixed by hand so that the package size rows don't depend on the peer: 16 and 70000 are
  // adjusted with a warning, 4096 is taken as it is.
  s->con->fetch_pkg_size = 8192;  // the size the server announced
  const set_row rows[] = {
      {DSQL_ATTR_QUERY_TIMEOUT, 0x80000000ll, 1, 70007},
      {DSQL_ATTR_MAX_ROWS, 0, 0, 0},
      {DSQL_ATTR_NOSCAN, 1, 1, 70007},
      {DSQL_ATTR_RETRIEVE_DATA, 0, 1, 70007},
      {DSQL_ATTR_RETRIEVE_DATA, 2, -1, -70053},
      {DSQL_ATTR_ASYNC_ENABLE, 2, -1, -70053},
      {DSQL_ATTR_CURSOR_TYPE, 4, -1, -70053},
      {DSQL_ATTR_CONCURRENCY, 5, -1, -70053},
      {DSQL_ATTR_KEYSET_SIZE, 1, -1, -70054},
      {DSQL_ATTR_USE_BOOKMARKS, 3, -1, -70023},
      {DSQL_ATTR_ROW_NUMBER, 1, -1, -70042},
      {DSQL_ATTR_IMP_ROW_DESC, 1, -1, -70042},
      {DSQL_ATTR_PARAMSET_SIZE, 0, -1, -70053},
      {DSQL_ATTR_ROW_ARRAY_SIZE, 0, -1, -70053},
      {DSQL_ATTR_ROW_ARRAY_SIZE, -5, 1, 70007},
      {DSQL_ATTR_FETCH_PACKAGE_SIZE, 16, 1, 70007},
      {DSQL_ATTR_FETCH_PACKAGE_SIZE, 70000, 1, 70007},
      {DSQL_ATTR_FETCH_PACKAGE_SIZE, 4096, 0, 0},
      {DSQL_ATTR_SQL_CHARSET, 13, -1, -70023},
      {DSQL_ATTR_ADJUST_OBJ_DATA, 2, -1, -70023},
      {5555, 1, -1, -70041},
  };
  for (const set_row& r : rows) {
    EXPECT_EQ(dpi_set_stmt_attr(stmt, r.attr, iv(r.value), 0), r.rc) << r.attr << " " << r.value;
    EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt), r.code == 0 ? std::vector<int>{} : std::vector<int>{r.code})
        << r.attr;
  }
  EXPECT_EQ(s->query_timeout, 0x7FFFFFFF);
  // Some warnings mean that the request was not followed: no-scan stays 0 and data retrieval stays
  // 1, although both calls returned success with information.
  EXPECT_EQ(s->noscan, 0);
  EXPECT_EQ(s->retrieve_data, 1);
  // The array size -5 was not refused like 0 but replaced by the largest signed 64-bit number.
  EXPECT_EQ(s->ard.array_size, 0x7FFFFFFFFFFFFFFFll);
  EXPECT_EQ(s->fetch_pkg_size, 4096);
  i64 v = -1;
  EXPECT_EQ(dpi_get_stmt_attr(stmt, DSQL_ATTR_MAX_ROWS, &v, 8, nullptr), 0);
  EXPECT_EQ(v, 0);
  // Scrollability, sensitivity, cursor type and concurrency are coupled: setting one rewrites
  // others. Scrollable gives cursor type 3, sensitivity 2 also moves concurrency to 3, and setting
  // type 3 directly puts sensitivity back to 0.
  EXPECT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_CURSOR_SCROLLABLE, iv(1), 0), 0);
  EXPECT_EQ(s->cursor_type, 3);
  EXPECT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_CURSOR_SENSITIVITY, iv(2), 0), 0);
  EXPECT_EQ(s->cursor_type, 3);
  EXPECT_EQ(s->concurrency, 3);
  EXPECT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_CURSOR_TYPE, iv(3), 0), 0);
  EXPECT_EQ(s->sensitivity, 0);
  // Simulates an open cursor without running a query; concurrency can't change then. The flag is
  // cleared again so that the later calls are not refused for it.
  s->cursor_open = 1;
  EXPECT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_CONCURRENCY, iv(1), 0), DSQL_ERROR);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt), std::vector<int>{-70027});
  s->cursor_open = 0;
  // With no size from the server, a requested package size is not kept: the call warns and the
  // statement's field becomes 0.
  s->con->fetch_pkg_size = 0;
  EXPECT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_FETCH_PACKAGE_SIZE, iv(4096), 0), 1);
  EXPECT_EQ(s->fetch_pkg_size, 0);
  EXPECT_EQ(dpi_get_stmt_attr(stmt, DSQL_ATTR_QUERY_TIMEOUT, nullptr, 8, nullptr), DSQL_ERROR);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt), std::vector<int>{-70001});
  // A nonzero value stands for a pending asynchronous call, during which another call on the
  // statement gets the function-sequence code. It is reset because no such call exists that could
  // finish before the handle is released.
  s->async_fid = 2;
  EXPECT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_MAX_ROWS, iv(1), 0), DSQL_ERROR);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt), std::vector<int>{-70026});
  s->async_fid = 0;
}

TEST_F(CoreFixture, AUserDescriptorAsApplicationRowAndParameterDescriptor) {
  auto& p = start_peer();
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS);
  dhstmt stmt = nullptr;
  dhdesc d = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_desc(con, &d), DSQL_SUCCESS);
  auto* desc = static_cast<dpi_desc*>(d);
  auto* s = static_cast<dpi_stmt*>(stmt);
  EXPECT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_APP_ROW_DESC, d, 0), 0);
  EXPECT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_APP_PARAM_DESC, d, 0), 0);
  // The use count goes by statement, not by role: the same descriptor serves rows and parameters
  // here but counts once. Dropping one role must therefore keep the count while the other still
  // uses it.
  EXPECT_EQ(desc->use_count, 1);  // listed once
  // A null descriptor returns the role to the statement's built-in one.
  EXPECT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_APP_PARAM_DESC, nullptr, 0), 0);
  EXPECT_EQ(desc->use_count, 1);  // still the row descriptor
  EXPECT_EQ(s->cur_apd, &s->apd);
  dhdesc got = nullptr;
  EXPECT_EQ(dpi_get_stmt_attr(stmt, DSQL_ATTR_APP_ROW_DESC, &got, 8, nullptr), 0);
  EXPECT_EQ(got, d);
  dhdesc ird = nullptr;
  EXPECT_EQ(dpi_get_stmt_attr(stmt, DSQL_ATTR_IMP_ROW_DESC, &ird, 8, nullptr), 0);
  EXPECT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_APP_ROW_DESC, ird, 0), DSQL_ERROR);  // not a user descriptor
  // The handle's kind is checked as well, so a connection handle passed as a descriptor is refused
  // with -70053.
  EXPECT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_APP_ROW_DESC, con, 0), DSQL_ERROR);  // not a descriptor
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt), std::vector<int>{-70053});
  // Freed while still the row descriptor; without the switch back, the statement would keep a
  // pointer to released memory.
  EXPECT_EQ(dpi_free_desc(d), DSQL_SUCCESS);  // the statement falls back to its own
  EXPECT_EQ(s->cur_ard, &s->ard);
}
