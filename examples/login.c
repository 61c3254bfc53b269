/*
 * qzdpi-login: logs in to a server, prints its version and state, logs out.
 *
 *   qzdpi-login SERVER USER PASSWORD
 *
 * SERVER is host:port, [ipv6]:port or a service name of the client service
 * file qz_svc.conf.  On success the program prints
 *   server version: ...
 *   server state: ...
 * and exits 0; otherwise it prints the diagnostic records and exits 1.
 */
#include <stdio.h>

#include "qzdpi.h"

/* Prints every diagnostic record of a handle to standard error. */
static void print_diag(sdint2 kind, dhandle handle) {
  sdint4 code = 0;
  sdbyte text[1024];
  sdint2 len = 0;
  sdint2 n;
  for (n = 1; dpi_get_diag_rec(kind, handle, n, &code, text, (sdint2)sizeof text, &len) == DSQL_SUCCESS; n++)
    fprintf(stderr, "[%d] %s\n", (int)code, (const char*)text);
}

int main(int argc, char** argv) {
  dhenv env = NULL;
  dhcon con = NULL;
  char version[256];
  char state[1024];
  sdint4 version_len = 0;
  slength state_len = 0;
  DPIRETURN rc;
  int status = 1;

  if (argc != 4) {
    fprintf(stderr, "usage: %s SERVER USER PASSWORD\n", argv[0]);
    return 2;
  }
  if (dpi_alloc_env(&env) != DSQL_SUCCESS) {
    fprintf(stderr, "cannot allocate an environment\n");
    return 1;
  }
  if (dpi_alloc_con(env, &con) != DSQL_SUCCESS) {
    print_diag(DSQL_HANDLE_ENV, env);
    dpi_free_env(env);
    return 1;
  }
  rc = dpi_login(con, (sdbyte*)argv[1], (sdbyte*)argv[2], (sdbyte*)argv[3]);
  if (!DSQL_SUCCEEDED(rc)) {
    print_diag(DSQL_HANDLE_DBC, con);
  } else {
    if (dpi_get_con_attr(con, DSQL_ATTR_SERVER_VERSION, version, (sdint4)sizeof version, &version_len) ==
            DSQL_SUCCESS &&
        dpi_get_diag_field(DSQL_HANDLE_DBC, con, 0, DSQL_DIAG_SERVER_STAT, state, (slength)sizeof state,
                           &state_len) == DSQL_SUCCESS) {
      printf("server version: %s\n", version);
      printf("server state: %s\n", state);
      status = 0;
    } else {
      print_diag(DSQL_HANDLE_DBC, con);
    }
    dpi_logout(con);
  }
  dpi_free_con(con);
  dpi_free_env(env);
  return status;
}
