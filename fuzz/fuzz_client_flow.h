// The client conversations the whole-client fuzz targets drive, shared
// with the seed writer that records the test peer's replies to them: login
// over a Unix socket, one query, logout.  The query of fuzz_client_conv
// fetches into bound columns and gets data on an unbound one; that of
// fuzz_client_walk fetches with nothing bound and scrolls back.  Every call's result is ignored: the conversation only has
// to end, without a crash, a leak or a wait past its time-outs.
#pragma once

#include <cstdint>

#include "dpi/core/dpi_mdl.h"
#include "dpi/stmt/dpi_reply_checks.h"
#include "qzdpi.h"

// Settings that make a recorded conversation replayable and fast: no key
// exchange (the client's half would differ on every login), and no pause
// after a failed login.
inline void fuzz_client_settings() {
  dpi_register_reply_checks();
  dpi_mdl_get()->login_encrypt = 0;
  dpi_mdl_get()->login_fail_sleep_ms = 0;
}

// The login of a connection handle over the socket (again after a
// logout): true when it succeeded.
inline bool fuzz_client_relogin(dhcon con, const char* socket_path) {
  dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<dpointer>(static_cast<intptr_t>(4)), 0);
  dpi_set_con_attr(con, DSQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<dpointer>(static_cast<intptr_t>(2000)), 0);
  const DPIRETURN rc = dpi_login(con, (sdbyte*)socket_path, (sdbyte*)"SYSDBA", (sdbyte*)"Sysdba_pw_1");
  return DSQL_SUCCEEDED(rc);
}

// The login: a new connection logged in over the socket, or NULL (nothing
// left allocated) when the login failed.
inline dhcon fuzz_client_login(dhenv env, const char* socket_path) {
  dhcon con = nullptr;
  if (dpi_alloc_con(env, &con) != DSQL_SUCCESS) return nullptr;
  if (fuzz_client_relogin(con, socket_path)) return con;
  dpi_free_con(con);
  return nullptr;
}

// The query on a logged-in connection: one statement, its rows fetched
// into bound columns, get data on an unbound one, the statement freed.
inline void fuzz_client_query(dhcon con) {
  dhstmt st = nullptr;
  if (dpi_alloc_stmt(con, &st) != DSQL_SUCCESS) return;
  if (DSQL_SUCCEEDED(dpi_exec_direct(st, (sdbyte*)"SELECT C1, C2, C3 FROM T"))) {
    int32_t c1 = 0;
    char c2[24];
    slength ind1 = 0, ind2 = 0, ind3 = 0;
    dpi_bind_col(st, 1, DSQL_C_SLONG, &c1, sizeof c1, &ind1);
    dpi_bind_col(st, 2, DSQL_C_NCHAR, c2, sizeof c2, &ind2);
    for (int i = 0; i < 12; ++i) {
      ulength n = 0;
      if (!DSQL_SUCCEEDED(dpi_fetch(st, &n))) break;
      char c3[16];
      // Twice: the second call reads on where the first stopped.
      dpi_get_data(st, 3, DSQL_C_NCHAR, c3, sizeof c3, &ind3);
      dpi_get_data(st, 3, DSQL_C_NCHAR, c3, sizeof c3, &ind3);
    }
  }
  dpi_free_stmt(st);
}

// The query of the walk: one statement on a static cursor, its rows
// fetched in rowsets of 3 with nothing bound (the fetch only walks the
// rows, asking for those it does not hold) forward to the end, then back
// over rows no longer held, the row count, the statement freed.
inline void fuzz_client_walk_query(dhcon con) {
  dhstmt st = nullptr;
  if (dpi_alloc_stmt(con, &st) != DSQL_SUCCESS) return;
  dpi_set_stmt_attr(st, DSQL_ATTR_CURSOR_TYPE, reinterpret_cast<dpointer>(static_cast<intptr_t>(DSQL_CURSOR_STATIC)), 0);
  dpi_set_stmt_attr(st, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(static_cast<intptr_t>(3)), 0);
  if (DSQL_SUCCEEDED(dpi_exec_direct(st, (sdbyte*)"SELECT C1, C2 FROM T"))) {
    ulength n = 0;
    for (int i = 0; i < 3; ++i)
      if (!DSQL_SUCCEEDED(dpi_fetch(st, &n))) break;
    const struct {
      sdint2 orientation;
      slength offset;
    } back[] = {{DSQL_FETCH_FIRST, 0}, {DSQL_FETCH_ABSOLUTE, -2}, {DSQL_FETCH_PRIOR, 0}};
    for (const auto& b : back) dpi_fetch_scroll(st, b.orientation, b.offset, &n);
    slength rows = 0;
    dpi_row_count(st, &rows);
  }
  dpi_free_stmt(st);
}

// A whole conversation: login, the query, logout.
inline void fuzz_client_flow(dhenv env, const char* socket_path, void (*query)(dhcon) = fuzz_client_query) {
  dhcon con = fuzz_client_login(env, socket_path);
  if (con == nullptr) return;
  query(con);
  dpi_logout(con);
  dpi_free_con(con);
}
