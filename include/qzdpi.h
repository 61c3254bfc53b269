/*
 * qzdpi.h - call-level interface of the qzdpi client library.
 *
 * An application allocates handles, logs in to a server, prepares and
 * executes SQL, binds parameters and columns, fetches rows and reads
 * diagnostics through the dpi_* functions declared here.
 */
#ifndef QZDPI_H
#define QZDPI_H

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes of the API functions (16-bit). */
typedef short DPIRETURN;

#define DSQL_SUCCESS              0
#define DSQL_SUCCESS_WITH_INFO    1
#define DSQL_STILL_EXECUTING      2
#define DSQL_NEED_DATA            99
#define DSQL_NO_DATA              100
#define DSQL_PARAM_DATA_AVAILABLE 101
#define DSQL_ERROR                (-1)
#define DSQL_INVALID_HANDLE       (-2)

#define DSQL_SUCCEEDED(rc) (((rc) & (~1)) == 0)

/* Handle kinds: the fixed tag that begins every handle of that kind. */
#define DSQL_HANDLE_ENV          1
#define DSQL_HANDLE_DBC          2
#define DSQL_HANDLE_STMT         3
#define DSQL_HANDLE_DESC         4
#define DSQL_HANDLE_LOB_LOCATOR  5
#define DSQL_HANDLE_OBJECT       6
#define DSQL_HANDLE_OBJDESC      7
#define DSQL_HANDLE_BFILE        8

typedef void *dhandle;
typedef dhandle dhenv;
typedef dhandle dhcon;
typedef dhandle dhstmt;
typedef dhandle dhdesc;
typedef dhandle dhloblctr;
typedef dhandle dhobj;
typedef dhandle dhobjdesc;
typedef dhandle dhbfile;

#ifdef __cplusplus
}
#endif

#endif /* QZDPI_H */
