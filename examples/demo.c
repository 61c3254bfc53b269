/*
 * qzdpi-demo: creates a table, inserts three rows in one execution,
 * selects them into bound columns, prints them and drops the table.
 *
 *   qzdpi-demo HOST:PORT USER PASSWORD
 *
 * The rows go in with column-wise array binding (three parameter sets
 * in one execute); they come back with a rowset of three into bound
 * columns, the notes as LOB locators whose length and first 20 characters
 * are read through the locator.  Each row prints as
 *   id | name | amount | created | note length | first 20 characters
 * On failure the diagnostic records are printed and the exit status is 1.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qzdpi.h"

/* One count sizes the parameter arrays, the rowset and the locator array, so a change here also
   needs new initial data in insert_rows and main. */
#define ROWS 3
/* Holds 100000 characters and the terminator; it is also the stride from one note to the next when
   the array is bound. */
#define NOTE_MAX 100001

/* Static storage keeps these 300003 bytes off the stack. */
static char notes[ROWS][NOTE_MAX];

/* Prints every diagnostic record of a handle to standard error. */
static void print_diag(sdint2 kind, dhandle handle) {
  sdint4 code = 0;
  sdbyte text[1024];
  sdint2 len = 0;
  sdint2 n;
  /* Records are numbered from 1, and the first return other than DSQL_SUCCESS ends the loop. */
  for (n = 1; dpi_get_diag_rec(kind, handle, n, &code, text, (sdint2)sizeof text, &len) == DSQL_SUCCESS; n++)
    fprintf(stderr, "[%d] %s\n", (int)code, (const char*)text);
}

/* Reports a failed call on a handle; returns 1 when rc is a failure. */
static int failed(DPIRETURN rc, sdint2 kind, dhandle handle, const char* what) {
  /* Returning 0 on success lets callers chain calls with ||, so the first failure stops the rest.
     The handle must be the one that holds the diagnostics of the call. */
  if (DSQL_SUCCEEDED(rc)) return 0;
  fprintf(stderr, "%s failed (%d)\n", what, (int)rc);
  print_diag(kind, handle);
  return 1;
}

static int run_sql(dhstmt stmt, const char* sql) {
  /* The statement text doubles as the label in the error message. */
  return failed(dpi_exec_direct(stmt, (sdbyte*)sql), DSQL_HANDLE_STMT, stmt, sql);
}

static int insert_rows(dhstmt stmt) {
  /* Fractions are in nanoseconds, while the column keeps six digits, so each value is a multiple
     of 1000: 5000 is 5 microseconds. */
  static const dpi_timestamp_t created[ROWS] = {
      {2024, 2, 29, 10, 20, 30, 5000}, {1999, 12, 31, 23, 59, 59, 999999000}, {2000, 1, 1, 0, 0, 0, 0}};
  sdint4 ids[ROWS] = {1, 2, 3};
  char names[ROWS][21] = {"alpha", "beta", "gamma"};
  /* The last amount has 14 digits before the point and 4 after, which fills DEC(18,4) exactly. */
  char amounts[ROWS][24] = {"12.5", "1234.25", "99999999999999.9999"};
  slength name_len[ROWS], amount_len[ROWS], note_len[ROWS], ts_ind[ROWS] = {0, 0, 0};
  int i;
  strcpy(notes[0], "first note");
  strcpy(notes[1], "second note");
  /* The letters a to j repeat, so the first 20 characters should read back as
     abcdefghijabcdefghij. */
  for (i = 0; i < 100000; i++) notes[2][i] = (char)('a' + i % 10);
  notes[2][100000] = '\0';
  for (i = 0; i < ROWS; i++) {
    /* Lengths leave out the terminator: the notes give 10, 11 and 100000. */
    name_len[i] = (slength)strlen(names[i]);
    amount_len[i] = (slength)strlen(amounts[i]);
    note_len[i] = (slength)strlen(notes[i]);
  }
  if (run_sql(stmt, "CREATE TABLE demo_items (id INT, name VARCHAR(20), amount DEC(18,4), created TIMESTAMP(6), "
                    "note CLOB)"))
    return 1;
  if (failed(dpi_prepare(stmt, (sdbyte*)"INSERT INTO demo_items VALUES (?, ?, ?, ?, ?)"), DSQL_HANDLE_STMT, stmt,
             "prepare"))
    return 1;
  /* The count travels as an integer in the pointer argument. Each bind then gives the address of
     the first element and the element size, so set i of the names starts 21 * i bytes in. */
  if (failed(dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, (dpointer)(size_t)ROWS, 0), DSQL_HANDLE_STMT, stmt,
             "parameter set size") ||
      failed(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ids, sizeof ids[0], NULL),
             DSQL_HANDLE_STMT, stmt, "bind id") ||
      failed(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, names, 21, name_len),
             DSQL_HANDLE_STMT, stmt, "bind name") ||
      failed(dpi_bind_param(stmt, 3, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_DEC, 18, 4, amounts, 24, amount_len),
             DSQL_HANDLE_STMT, stmt, "bind amount") ||
      failed(dpi_bind_param(stmt, 4, DSQL_PARAM_INPUT, DSQL_C_TIMESTAMP, DSQL_TIMESTAMP, 26, 6, (dpointer)created,
                            sizeof created[0], ts_ind),
             DSQL_HANDLE_STMT, stmt, "bind created") ||
      failed(dpi_bind_param(stmt, 5, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0, notes, NOTE_MAX, note_len),
             DSQL_HANDLE_STMT, stmt, "bind note"))
    return 1;
  /* The bound arrays must still hold their values here, because binding passed only their
     addresses. */
  if (failed(dpi_exec(stmt), DSQL_HANDLE_STMT, stmt, "insert")) return 1;
  /* The same statement later runs the SELECT and the DROP, and the bound local arrays end with
     this function, so bindings and set count are reset. */
  if (failed(dpi_unbind_params(stmt), DSQL_HANDLE_STMT, stmt, "unbind") ||
      failed(dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, (dpointer)(size_t)1, 0), DSQL_HANDLE_STMT, stmt,
             "parameter set size"))
    return 1;
  return 0;
}

/* The caller allocates and frees the locators. The other column buffers are local and still bound
   on return, so main unbinds them before reusing the statement. */
static int select_rows(dhstmt stmt, dhloblctr* lobs) {
  sdint4 ids[ROWS];
  char names[ROWS][21];
  char amounts[ROWS][24];
  dpi_timestamp_t created[ROWS];
  /* ind[c][r] belongs to column c + 1 of row r. */
  slength ind[5][ROWS];
  ulength fetched = 0;
  int i;
  if (failed(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, (dpointer)(size_t)ROWS, 0), DSQL_HANDLE_STMT, stmt,
             "rowset size"))
    return 1;
  /* Without ORDER BY the server may return the rows in any order. */
  if (run_sql(stmt, "SELECT id, name, amount, created, note FROM demo_items")) return 1;
  if (failed(dpi_bind_col(stmt, 1, DSQL_C_SLONG, ids, sizeof ids[0], ind[0]), DSQL_HANDLE_STMT, stmt, "bind") ||
      failed(dpi_bind_col(stmt, 2, DSQL_C_NCHAR, names, sizeof names[0], ind[1]), DSQL_HANDLE_STMT, stmt, "bind") ||
      failed(dpi_bind_col(stmt, 3, DSQL_C_NCHAR, amounts, sizeof amounts[0], ind[2]), DSQL_HANDLE_STMT, stmt,
             "bind") ||
      failed(dpi_bind_col(stmt, 4, DSQL_C_TIMESTAMP, created, sizeof created[0], ind[3]), DSQL_HANDLE_STMT, stmt,
             "bind") ||
      failed(dpi_bind_col(stmt, 5, DSQL_C_LOB_HANDLE, lobs, sizeof lobs[0], ind[4]), DSQL_HANDLE_STMT, stmt, "bind"))
    return 1;
  if (failed(dpi_fetch(stmt, &fetched), DSQL_HANDLE_STMT, stmt, "fetch")) return 1;
  /* Only the rows actually fetched have filled buffers and locators. */
  for (i = 0; i < (int)fetched; i++) {
    slength len = 0, got = 0;
    char head[21];
    const dpi_timestamp_t* t = &created[i];
    if (failed(dpi_lob_get_length(lobs[i], &len), DSQL_HANDLE_LOB_LOCATOR, lobs[i], "note length")) return 1;
    /* Gives printf an empty string if the read stores nothing. */
    head[0] = '\0';
    /* Reading starts at position 1, and the 21 bytes leave room for 20 single-byte characters and
       the terminator. */
    if (failed(dpi_lob_read(lobs[i], 1, DSQL_C_NCHAR, 20, head, sizeof head, &got), DSQL_HANDLE_LOB_LOCATOR, lobs[i],
               "note read"))
      return 1;
    /* Dividing by 1000 turns nanoseconds into microseconds: 999999000 prints as .999999. */
    printf("%d | %s | %s | %04d-%02d-%02d %02d:%02d:%02d.%06u | %lld | %s\n", (int)ids[i], names[i], amounts[i],
           (int)t->year, (int)t->month, (int)t->day, (int)t->hour, (int)t->minute, (int)t->second,
           (unsigned)(t->fraction / 1000), (long long)len, head);
  }
  return 0;
}

int main(int argc, char** argv) {
  dhenv env = NULL;
  dhcon con = NULL;
  dhstmt stmt = NULL;
  /* NULL marks a locator not yet allocated, so cleanup can follow a partly finished allocation
     loop. */
  dhloblctr lobs[ROWS] = {NULL, NULL, NULL};
  int status = 1;
  int i;

  if (argc != 4) {
    fprintf(stderr, "usage: %s HOST:PORT USER PASSWORD\n", argv[0]);
    return 2;
  }
  /* No handle exists yet to read diagnostics from, hence the plain message. */
  if (dpi_alloc_env(&env) != DSQL_SUCCESS) {
    fprintf(stderr, "cannot allocate an environment\n");
    return 1;
  }
  /* A failed allocation is reported on the parent handle, since the new one does not exist. */
  if (failed(dpi_alloc_con(env, &con), DSQL_HANDLE_ENV, env, "connection")) goto done;
  if (failed(dpi_login(con, (sdbyte*)argv[1], (sdbyte*)argv[2], (sdbyte*)argv[3]), DSQL_HANDLE_DBC, con, "login"))
    goto done;
  if (failed(dpi_alloc_stmt(con, &stmt), DSQL_HANDLE_DBC, con, "statement")) goto logout;
  for (i = 0; i < ROWS; i++)
    if (failed(dpi_alloc_lob_locator(stmt, &lobs[i]), DSQL_HANDLE_STMT, stmt, "locator")) goto logout;
  /* The select is skipped when the insert fails; status becomes 0 only when both succeed. */
  if (insert_rows(stmt) == 0 && select_rows(stmt, lobs) == 0) status = 0;
  /* The query's cursor is closed before the statement runs again. */
  if (failed(dpi_close_cursor(stmt), DSQL_HANDLE_STMT, stmt, "close cursor") ||
      failed(dpi_unbind_columns(stmt), DSQL_HANDLE_STMT, stmt, "unbind") || run_sql(stmt, "DROP TABLE demo_items"))
    status = 1;
/* Success also falls through to here. Handles are released children first: locators, statement,
   session, connection, environment. */
logout:
  for (i = 0; i < ROWS; i++)
    if (lobs[i] != NULL) dpi_free_lob_locator(lobs[i]);
  if (stmt != NULL) dpi_free_stmt(stmt);
  dpi_logout(con);
/* Reached directly when there is no session to log out of. */
done:
  if (con != NULL) dpi_free_con(con);
  dpi_free_env(env);
  return status;
}
