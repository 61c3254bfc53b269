/*
 * qzdpi.h - call-level interface of the qzdpi client library.
 *
 * An application allocates handles, logs in to a server, prepares and
 * executes SQL, binds parameters and columns, fetches rows and reads
 * diagnostics through the dpi_* functions declared here.
 *
 * Conventions of the API functions:
 *  - Results are the DSQL_* return codes below: 0 success, 1 success with
 *    information (a warning record was added), 99 need data, 100 no data,
 *    -1 error (an error record was added to the handle's diagnostics), -2
 *    invalid handle (NULL, a wrong kind or a freed handle; nothing is
 *    recorded).
 *  - Every call first empties the diagnostics of the handle it is given;
 *    the application reads the records of the last call with
 *    dpi_get_diag_rec and dpi_get_diag_field.
 *  - Texts are NUL-terminated unless a length travels with them; a length
 *    of DSQL_NTS (-3) means NUL-terminated.
 *  - The library starts itself when it is loaded and stops when it is
 *    unloaded or the process exits; dpi_init and dpi_deinit only add and
 *    remove a reference.
 *  - Calls on distinct connections may run on any threads at once; requests
 *    on one connection are serialised by the library.  One handle's
 *    attributes must not be changed from two threads at once.
 *  - Passwords, SSL pass phrases and UKEY PINs are never written to a
 *    diagnostic or a log and are wiped from the library's memory at logout
 *    and release.
 */
#ifndef QZDPI_H
#define QZDPI_H

#include "qz/base.h"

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

#define DSQL_NTS (-3)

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

typedef void *dpointer;
typedef int8_t sdbyte;
typedef uint8_t udbyte;
typedef int16_t sdint2;
typedef uint16_t udint2;
typedef int32_t sdint4;
typedef uint32_t udint4;
typedef int64_t sdint8;
typedef uint64_t udint8;
typedef int64_t slength;
typedef uint64_t ulength;

/* ==========================================================================
 * Client core: handles, diagnostics, login, transactions and attributes
 * ========================================================================== */

/* Completion types of dpi_end_tran. */
#define DSQL_COMMIT   0
#define DSQL_ROLLBACK 1

/* Diagnostic fields of dpi_get_diag_field: header fields 1..8, record
 * fields 101..104. */
#define DSQL_DIAG_NUMBER                1
#define DSQL_DIAG_DYNAMIC_FUNCTION_CODE 2
#define DSQL_DIAG_ROW_COUNT             3
#define DSQL_DIAG_PRINT_INFO            4
#define DSQL_DIAG_EXPLAIN               5
#define DSQL_DIAG_ROWID                 6
#define DSQL_DIAG_EXECID                7
#define DSQL_DIAG_SERVER_STAT           8
#define DSQL_DIAG_COLUMN_NUMBER         101
#define DSQL_DIAG_MESSAGE_TEXT          102
#define DSQL_DIAG_ERROR_CODE            103
#define DSQL_DIAG_ROW_NUMBER            104

/* Environment attributes. */
#define DSQL_ATTR_LOCAL_CODE         12345
#define DSQL_ATTR_LANG_ID            12346
#define DSQL_ATTR_CONNECTION_POOLING 12347
#define DSQL_ATTR_TIME_ZONE          12348
#define DSQL_ATTR_CON_CACHE_SZ       12349
#define DSQL_ATTR_DEC2DOUB_CNVT      12350
#define DSQL_ATTR_CHAR_CHECK         12351
#define DSQL_ATTR_CHAR_TRUNC         12352
#define DSQL_ATTR_FNUM2CHAR_MODE     12353

/* Connection attributes. */
#define DSQL_ATTR_QUERY_TIMEOUT            0
#define DSQL_ATTR_MAX_ROWS                 1
#define DSQL_ATTR_ASYNC_ENABLE             4
#define DSQL_ATTR_ACCESS_MODE              101
#define DSQL_ATTR_AUTOCOMMIT               102
#define DSQL_ATTR_LOGIN_TIMEOUT            103
#define DSQL_ATTR_TRACE                    104
#define DSQL_ATTR_TRACEFILE                105
#define DSQL_ATTR_TXN_ISOLATION            108
#define DSQL_ATTR_CURRENT_CATALOG          109
#define DSQL_ATTR_PACKET_SIZE              112
#define DSQL_ATTR_CONNECTION_TIMEOUT       113
#define DSQL_ATTR_CONNECTION_DEAD          1209
#define DSQL_ATTR_AUTO_IPD                 10001
#define DSQL_ASYNC_MODE                    12001
#define DSQL_ATTR_SERVER_CODE              12349
#define DSQL_ATTR_LOGIN_PORT               12350
#define DSQL_ATTR_STR_CASE_SENSITIVE       12351
#define DSQL_ATTR_LOGIN_USER               12352
#define DSQL_ATTR_MAX_ROW_SIZE             12353
#define DSQL_ATTR_CURRENT_SCHEMA           12354
#define DSQL_ATTR_INSTANCE_NAME            12355
#define DSQL_ATTR_LOGIN_SERVER             12356
#define DSQL_ATTR_APP_NAME                 12357
#define DSQL_ATTR_COMPRESS_MSG             12358
#define DSQL_ATTR_USE_STMT_POOL            12359
#define DSQL_ATTR_SERVER_MODE              12360
#define DSQL_ATTR_SERVER_VERSION           12400
#define DSQL_ATTR_SSL_PATH                 12401
#define DSQL_ATTR_SSL_PWD                  12402
#define DSQL_ATTR_MPP_LOGIN                12403
#define DSQL_ATTR_TRX_STATE                12404
#define DSQL_ATTR_UKEY_NAME                12405
#define DSQL_ATTR_UKEY_PIN                 12406
#define DSQL_ATTR_CLIENT_VERSION           12407
#define DSQL_ATTR_RWSEPARATE               12408
#define DSQL_ATTR_RWSEPARATE_PERCENT       12409
#define DSQL_ATTR_CURSOR_ROLLBACK_BEHAVIOR 12410
#define DSQL_ATTR_UDP_FLAG                 12411
#define DSQL_ATTR_OSAUTH_TYPE              12412
#define DSQL_ATTR_INET_TYPE                12413
#define DSQL_ATTR_DDL_AUTOCOMMIT           12414
#define DSQL_ATTR_LOGIN_CERTIFICATE        12415
#define DSQL_ATTR_LAST_LOGIN_IP            12416
#define DSQL_ATTR_LAST_LOGIN_DT            12417
#define DSQL_ATTR_FAILED_LOGIN_ATTEMPT     12418
#define DSQL_ATTR_PASSWORD_GRACE_TIME      12419
#define DSQL_ATTR_PASSWORD_LIFE_REMAINING  12420
#define DSQL_ATTR_SPACE_TRUNC              12422
#define DSQL_ATTR_ORA_DATE_FMT             12423
#define DSQL_ATTR_COMPATIBLE_MODE          12424
#define DSQL_ATTR_TCNAME_LOWER             12425
#define DSQL_ATTR_SHAKE_CRYPTO             12426
#define DSQL_ATTR_QUOTE_REPLACE            12427
#define DSQL_ATTR_FE_MODE                  12428
#define DSQL_ATTR_PROXY_CLIENT             12429
#define DSQL_ATTR_NLS_NUMERIC_CHARACTERS   12430
#define DSQL_ATTR_SVC_CONF_DIR             12431
#define DSQL_ATTR_COMPATIBLE_MODE_INI      12432
#define DSQL_ATTR_DEC_WITH_ZERO            12433
#define DSQL_ATTR_PROTOCOL_LEVEL_20        13001
#define DSQL_ATTR_PROTOCOL_LEVEL           13456
#define DSQL_ATTR_CATALOG_PRIV_MODE        13457

/* Statement attributes. */
#define DSQL_ATTR_CURSOR_SENSITIVITY     (-2)
#define DSQL_ATTR_CURSOR_SCROLLABLE      (-1)
#define DSQL_ATTR_NOSCAN                 2
#define DSQL_ATTR_MAX_LENGTH             3
#define DSQL_ATTR_ROW_BIND_TYPE          5
#define DSQL_ATTR_CURSOR_TYPE            6
#define DSQL_ATTR_CONCURRENCY            7
#define DSQL_ATTR_KEYSET_SIZE            8
#define DSQL_ATTR_ROWSET_SIZE            9
#define DSQL_ATTR_SIMULATE_CURSOR        10
#define DSQL_ATTR_RETRIEVE_DATA          11
#define DSQL_ATTR_USE_BOOKMARKS          12
#define DSQL_ATTR_ROW_NUMBER             14
#define DSQL_ATTR_ENABLE_AUTO_IPD        15
#define DSQL_ATTR_FETCH_BOOKMARK_PTR     16
#define DSQL_ATTR_PARAM_BIND_OFFSET_PTR  17
#define DSQL_ATTR_PARAM_BIND_TYPE        18
#define DSQL_ATTR_PARAM_OPERATION_PTR    19
#define DSQL_ATTR_PARAM_STATUS_PTR       20
#define DSQL_ATTR_PARAMS_PROCESSED_PTR   21
#define DSQL_ATTR_PARAMSET_SIZE          22
#define DSQL_ATTR_ROW_BIND_OFFSET_PTR    23
#define DSQL_ATTR_ROW_OPERATION_PTR      24
#define DSQL_ATTR_ROW_STATUS_PTR         25
#define DSQL_ATTR_ROWS_FETCHED_PTR       26
#define DSQL_ATTR_ROW_ARRAY_SIZE         27
#define DSQL_ATTR_APP_ROW_DESC           10010
#define DSQL_ATTR_APP_PARAM_DESC         10011
#define DSQL_ATTR_IMP_ROW_DESC           10012
#define DSQL_ATTR_IMP_PARAM_DESC         10013
#define DSQL_ATTR_METADATA_ID            10014
#define DSQL_ATTR_SQL_CHARSET            20000
#define DSQL_ATTR_IGN_BP_ERR             20001
#define DSQL_ATTR_BP_MAX_ERRS            20002
#define DSQL_ATTR_ROW_IND_BIND_TYPE      20003
#define DSQL_ATTR_PARAM_IND_BIND_TYPE    20004
#define DSQL_ATTR_FETCH_PACKAGE_SIZE     20005
#define DSQL_ATTR_PARAM_AFFECT_ROWS_PTR  20006
#define DSQL_ATTR_ADJUST_OBJ_DATA        87654

/* The options of dpi_login2; an empty text leaves the connection's value
 * as it is unless its field says otherwise. */
typedef struct dpi_login_opt {
  uint16_t mpp_login;        /* 1..0xFFFE MPP login on; 0 and 0xFFFF off */
  uint16_t protocol;         /* 1..4 the transport; 0 and 0xFFFF TCP */
  uint16_t osauth_type;      /* 1..5 OS authentication; 0xFFFF none */
  char ssl_path[257];
  char ssl_pwd[513];
  char ukey_name[129];
  char ukey_pin[513];
  char shake_crypto[129];    /* handshake cipher names */
  char new_pwd[129];         /* password to set right after login */
  uint8_t fe_mode;           /* field-encryption mode (always written) */
  char app_name[129];
  char addr_suffix[129];     /* an empty text empties the suffix */
  char svr_opt[32769];       /* server-option bytes (svr_opt_len of them) */
  uint32_t svr_opt_len;      /* 0 empties the server-option text */
} dpi_login_opt;

/* Start and stop by hand: one reference more or less.  The library runs
 * from load to unload without them; only the first start and the last stop
 * do work, and a start that failed is tried again by the next start or
 * environment allocation.  Never fail; thread-safe. */
QZ_API void dpi_init(void);
QZ_API void dpi_deinit(void);

/* Allocates a handle of a kind: 1 an environment (input must be NULL),
 * 2 a connection of an environment, 3 a statement of a logged-in
 * connection, 4 a user descriptor of a logged-in connection, 5 a LOB
 * locator of a statement, 8 a BFILE of a logged-in connection; *out gets
 * it.  Returns 0, -1 (the failure recorded on the input handle), or -2 for
 * a bad input handle or another kind (6 and 7 are not available). */
QZ_API DPIRETURN dpi_alloc_handle(sdint2 kind, dhandle input, dhandle* out);
/* Frees a handle of a kind (see the per-kind calls): 0, -1 or -2. */
QZ_API DPIRETURN dpi_free_handle(sdint2 kind, dhandle handle);
/* A new environment with the library's language and code page; starts the
 * library when it is not running.  0, or -1 (no record: there is no
 * handle) when the library cannot start, out is NULL or memory is short. */
QZ_API DPIRETURN dpi_alloc_env(dhenv* out);
/* Frees an environment that has no connection left: 0; -1 with -70026
 * while it has connections; -2 for a bad handle. */
QZ_API DPIRETURN dpi_free_env(dhenv env);
/* A new connection of the environment, not logged in: 0; -1 with -70023
 * (NULL out) or -70017 on the environment; -2 for a bad handle. */
QZ_API DPIRETURN dpi_alloc_con(dhenv env, dhcon* out);
/* Frees a connection that is logged out: 0; -1 with -70024 while it is
 * logged in or -70026 while a request is pending; -2. */
QZ_API DPIRETURN dpi_free_con(dhcon con);
/* A statement of a logged-in connection (from its statement pool when it
 * holds one, else allocated on the server): 0; -1 with -70025 (not logged
 * in), -70023, -70026, -70017 or the server's error; -2. */
QZ_API DPIRETURN dpi_alloc_stmt(dhcon con, dhstmt* out);
/* Frees a statement: back to the connection's pool (at most 15) when it
 * may be reused, else freed on the server and released; 0, or -2.  A
 * pending asynchronous call on it gives -1 with -70026. */
QZ_API DPIRETURN dpi_free_stmt(dhstmt stmt);
/* A user descriptor of a logged-in connection: 0; -1 with -70023, -70025,
 * -70017 or -70106; -2. */
QZ_API DPIRETURN dpi_alloc_desc(dhcon con, dhdesc* out);
/* Frees a user descriptor (statements using it fall back to their own):
 * 0; -1 with -70043 for a statement's own descriptor; -2. */
QZ_API DPIRETURN dpi_free_desc(dhdesc desc);
/* A LOB locator of a statement's connection: 0; -1 with -70023 or
 * -70017 (recorded on the connection and copied to the statement); -2. */
QZ_API DPIRETURN dpi_alloc_lob_locator(dhstmt stmt, dhloblctr* out);
/* The same from a connection, logged in or not. */
QZ_API DPIRETURN dpi_alloc_lob_locator2(dhcon con, dhloblctr* out);
/* Frees a LOB locator: 0 or -2. */
QZ_API DPIRETURN dpi_free_lob_locator(dhloblctr lob);
/* A BFILE of a logged-in connection: 0; -1 with -70025, -70023 or
 * -70017; -2. */
QZ_API DPIRETURN dpi_alloc_bfile(dhcon con, dhbfile* out);
/* Frees a BFILE: 0 or -2. */
QZ_API DPIRETURN dpi_free_bfile(dhbfile bfile);
/* Ends the transaction of a connection (kind 2) or of every connection of
 * an environment (kind 1) with type 0 commit or 1 rollback.  Connection:
 * the commit's or rollback's result.  Environment: -1 with -70022 when it
 * has no connection or all of them failed, 1 with -70022 when some failed,
 * else the last connection's result; the environment's earlier records
 * stay.  Another type: -1 with -70021.  -2 for a bad handle or kind. */
QZ_API DPIRETURN dpi_end_tran(sdint2 kind, dhandle handle, sdint2 type);
/* Asks the server for the plan of the statement's SQL; the text becomes
 * the statement's DSQL_DIAG_EXPLAIN field.  0, -1 or -2. */
QZ_API DPIRETURN dpi_get_explain(dhstmt stmt);

/* Reads diagnostic record n (1-based) of a handle of a kind: its code
 * into *code and its text into buf (at most len - 1 bytes and a NUL; the
 * count copied into *text_len).  0 (also when the text was cut), 100 past
 * the last record, -1 for n < 1, -2 for a bad handle or kind.  Adds no
 * record.  code, buf and text_len may be NULL. */
QZ_API DPIRETURN dpi_get_diag_rec(sdint2 kind, dhandle handle, sdint2 n, sdint4* code, sdbyte* buf, sdint2 len,
                                  sdint2* text_len);
/* Reads a field of the diagnostic area (DSQL_DIAG_* header fields with any
 * n) or of record n (the record fields).  Numbers are written at value
 * (4 bytes, 8 for row counts and row numbers; nothing when value is NULL);
 * texts are copied into value within len bytes with *out_len their full
 * length: 0 when whole, 1 when cut.  Returns 0, 1, 100 (no text, or n past
 * the last record), -1 (a field the handle kind does not have, n < 1 for
 * a record field, a negative length), -2.  Adds no record. */
QZ_API DPIRETURN dpi_get_diag_field(sdint2 kind, dhandle handle, sdint2 n, sdint2 field, dpointer value,
                                    slength len, slength* out_len);

/* Logs a connection on to a server: server is a service name of the
 * client service file, host[:port] or [ipv6][:port] with an optional
 * "/suffix"; user and pwd are the credentials (at most 128 bytes each).
 * 0 success; 1 success with warnings (the server's mode and state, a
 * failed standby login); 99 the server sent a challenge (its text is
 * record 70016; call again with the answer as pwd); -1 error (-70019 "No
 * matching server to login" when no server of several was acceptable, the
 * single server's own error otherwise, -70024 when already logged in,
 * -70023 for a missing or too long text, -70064 for a bad address);
 * -2 bad handle.  A failed login leaves the connection logged out. */
QZ_API DPIRETURN dpi_login(dhcon con, sdbyte* server, sdbyte* user, sdbyte* pwd);
/* dpi_login with the options of opt copied into the connection first
 * (opt may be NULL); -70024 when already logged in. */
QZ_API DPIRETURN dpi_login2(dhcon con, sdbyte* server, sdbyte* user, sdbyte* pwd, dpi_login_opt* opt);
/* 1 when a server of that name (resolved as dpi_login does, port the
 * default) accepts a TCP connection within 2 s, else 0. */
QZ_API sdint4 dpi_server_is_alive(sdbyte* server, udint2 port);
/* Ends the session: the connection's statements, descriptors, LOB locators
 * and BFILEs are freed and the link closed.  0; -1 with -70025 when not
 * logged in or -70026 while a request is pending; -2. */
QZ_API DPIRETURN dpi_logout(dhcon con);
/* Commit and rollback: nothing is sent when no transaction is open.  0, 1,
 * -1 (-70025 when not logged in or the link is down, -70026, or the
 * server's error), -2. */
QZ_API DPIRETURN dpi_commit(dhcon con);
QZ_API DPIRETURN dpi_rollback(dhcon con);
/* Drops the session of a logged-in connection without telling the server;
 * later requests give -70025 until dpi_logout.  0; -1 with -70025; -2. */
QZ_API DPIRETURN dpi_kill_con(dhcon con);

/* Environment attributes.  With a NULL environment the setter changes the
 * process-wide defaults, only before the first environment exists (0, or
 * -1 without a record).  Integer values travel in the value pointer
 * itself.  Set: 0, -1 (-70023 value, -70041 attribute), -2.  Get: writes
 * the value (4 bytes, 2 for the time zone) and its size; -70001 for a NULL
 * out or a negative length. */
QZ_API DPIRETURN dpi_set_env_attr(dhenv env, sdint4 attr, dpointer value, sdint4 len);
QZ_API DPIRETURN dpi_get_env_attr(dhenv env, sdint4 attr, dpointer out, sdint4 len, sdint4* out_len);
/* Connection attributes (DSQL_ATTR_*).  Integers travel in the value
 * pointer itself; texts as pointer and length (DSQL_NTS).  Set: 0, 1 (a
 * value replaced by a limit, 70007), -1 (-70024 when the attribute may
 * only change before login, -70023, -70041, -70042, -70053, -70054, or
 * the server's error for autocommit, isolation and access mode), -2.
 * Get: integers as 4 bytes (2 for 16-bit values, 8 for attributes 0 and
 * 1); texts within len bytes with their full length in *out_len, 1 and
 * 70004 when cut; -70025 for values that need a login, -70001 for a NULL
 * out. */
QZ_API DPIRETURN dpi_set_con_attr(dhcon con, sdint4 attr, dpointer value, sdint4 len);
QZ_API DPIRETURN dpi_get_con_attr(dhcon con, sdint4 attr, dpointer out, sdint4 len, sdint4* out_len);
/* Statement attributes: the value is the 64-bit value argument itself.
 * Set: 0, 1 (70007), -1 (-70023, -70027, -70041, -70042, -70053, -70054,
 * -70026 while an asynchronous call is pending), -2.  Get: 8 bytes (4 for
 * the 32-bit attributes, 1 for DSQL_ATTR_ASYNC_ENABLE); -70001 for a NULL
 * out. */
QZ_API DPIRETURN dpi_set_stmt_attr(dhstmt stmt, sdint4 attr, dpointer value, sdint4 len);
QZ_API DPIRETURN dpi_get_stmt_attr(dhstmt stmt, sdint4 attr, dpointer out, sdint4 len, sdint4* out_len);

/* ==========================================================================
 * Statements: prepare and execute, parameters, data at execution, cursor
 * names, cancel
 *
 * A statement is prepared (dpi_prepare) and executed (dpi_exec), or run in
 * one request (dpi_exec_direct).  With the connection's PREPARE_OPTIMIZE
 * setting 1, dpi_prepare counts the parameters on the client and sends
 * nothing; each dpi_exec then sends the combined prepare-and-execute
 * request until something makes the statement prepare on the server.
 * With DSQL_ATTR_ASYNC_ENABLE on, dpi_exec and dpi_exec_direct answer
 * DSQL_STILL_EXECUTING while the reply is pending; the same call repeated
 * completes it, and other calls on the statement answer -1 with -70026.
 * ========================================================================== */

/* Parameter directions. */
#define DSQL_PARAM_INPUT               1
#define DSQL_PARAM_INPUT_OUTPUT        2
#define DSQL_PARAM_OUTPUT              4
#define DSQL_PARAM_INPUT_OUTPUT_STREAM 8
#define DSQL_PARAM_OUTPUT_STREAM       16

/* Application (C) types. */
#define DSQL_C_NCHAR       0
#define DSQL_C_SSHORT      1
#define DSQL_C_USHORT      2
#define DSQL_C_SLONG       3
#define DSQL_C_ULONG       4
#define DSQL_C_FLOAT       5
#define DSQL_C_DOUBLE      6
#define DSQL_C_BIT         7
#define DSQL_C_STINYINT    8
#define DSQL_C_UTINYINT    9
#define DSQL_C_SBIGINT     10
#define DSQL_C_UBIGINT     11
#define DSQL_C_BINARY      12
#define DSQL_C_DATE        13
#define DSQL_C_TIME        14
#define DSQL_C_TIMESTAMP   15
#define DSQL_C_NUMERIC     16
#define DSQL_C_INTERVAL_YEAR             17
#define DSQL_C_INTERVAL_MONTH            18
#define DSQL_C_INTERVAL_DAY              19
#define DSQL_C_INTERVAL_HOUR             20
#define DSQL_C_INTERVAL_MINUTE           21
#define DSQL_C_INTERVAL_SECOND           22
#define DSQL_C_INTERVAL_YEAR_TO_MONTH    23
#define DSQL_C_INTERVAL_DAY_TO_HOUR      24
#define DSQL_C_INTERVAL_DAY_TO_MINUTE    25
#define DSQL_C_INTERVAL_DAY_TO_SECOND    26
#define DSQL_C_INTERVAL_HOUR_TO_MINUTE   27
#define DSQL_C_INTERVAL_HOUR_TO_SECOND   28
#define DSQL_C_INTERVAL_MINUTE_TO_SECOND 29
#define DSQL_C_DEFAULT     30
#define DSQL_C_CLASS       31
#define DSQL_C_RECORD      32
#define DSQL_C_ARRAY       33
#define DSQL_C_SARRAY      34
#define DSQL_C_LOB_HANDLE  999
#define DSQL_C_RSET        1000
#define DSQL_C_WCHAR       1001
#define DSQL_C_BFILE       1002
#define DSQL_C_CHAR        1003

/* SQL types. */
#define DSQL_CHAR          1
#define DSQL_VARCHAR       2
#define DSQL_BIT           3
#define DSQL_TINYINT       5
#define DSQL_SMALLINT      6
#define DSQL_INT           7
#define DSQL_BIGINT        8
#define DSQL_DEC           9
#define DSQL_FLOAT         10
#define DSQL_DOUBLE        11
#define DSQL_BLOB          12
#define DSQL_BOOLEAN       13
#define DSQL_DATE          14
#define DSQL_TIME          15
#define DSQL_TIMESTAMP     16
#define DSQL_BINARY        17
#define DSQL_VARBINARY     18
#define DSQL_CLOB          19
#define DSQL_TIME_TZ       22
#define DSQL_TIMESTAMP_TZ  23
#define DSQL_CLASS         24
#define DSQL_RECORD        25
#define DSQL_ARRAY         26
#define DSQL_SARRAY        27
#define DSQL_ROWID         28
#define DSQL_INTERVAL_YEAR             100
#define DSQL_INTERVAL_MONTH            101
#define DSQL_INTERVAL_DAY              102
#define DSQL_INTERVAL_HOUR             103
#define DSQL_INTERVAL_MINUTE           104
#define DSQL_INTERVAL_SECOND           105
#define DSQL_INTERVAL_YEAR_TO_MONTH    106
#define DSQL_INTERVAL_DAY_TO_HOUR      107
#define DSQL_INTERVAL_DAY_TO_MINUTE    108
#define DSQL_INTERVAL_DAY_TO_SECOND    109
#define DSQL_INTERVAL_HOUR_TO_MINUTE   110
#define DSQL_INTERVAL_HOUR_TO_SECOND   111
#define DSQL_INTERVAL_MINUTE_TO_SECOND 112
#define DSQL_RSET          119
#define DSQL_BFILE         1000

/* Length/indicator values: NULL, data at execution (also -100 and
 * below: DSQL_LEN_DATA_AT_EXEC(n)). */
#define DSQL_NULL_DATA     (-1)
#define DSQL_DATA_AT_EXEC  (-2)
#define DSQL_LEN_DATA_AT_EXEC(n) (-100 - (n))

/* Parameter-row status values (DSQL_ATTR_PARAM_STATUS_PTR). */
#define DSQL_PARAM_SUCCESS 0
#define DSQL_PARAM_ERROR   5
#define DSQL_PARAM_UNUSED  7

/* Prepares sql (NUL-terminated) on the statement.  Returns 0, 1 (a warning
 * record), -1 (-70023 NULL sql, -70027 a cursor is open, the exchange's or
 * the server's code) or -2.  dpi_prepare may defer the server's part
 * (PREPARE_OPTIMIZE 1); dpi_prepare2 never does. */
QZ_API DPIRETURN dpi_prepare(dhstmt stmt, sdbyte* sql);
QZ_API DPIRETURN dpi_prepare2(dhstmt stmt, sdbyte* sql);

/* Executes the prepared statement with its bound parameters.  Returns 0,
 * 1, 2 (still executing), 99 (a parameter needs data: dpi_param_data),
 * 100 (no data), 101 (output-stream parameters: dpi_param_data), -1
 * (-70026 not prepared, -70027 cursor open, -70038/-70039 bindings that do
 * not match the parameters, the server's code after up to six sends of a
 * retryable error) or -2. */
QZ_API DPIRETURN dpi_exec(dhstmt stmt);

/* Prepares and executes sql in one request; the statement is left
 * unprepared.  Results as dpi_exec. */
QZ_API DPIRETURN dpi_exec_direct(dhstmt stmt, sdbyte* sql);

/* dpi_exec_direct as the library's own statement on the primary server
 * (catalog queries): always inner (dpi_exec_direct_catalog), or inner
 * unless the catalog privilege mode applies (dpi_exec_direct_catalog2,
 * and dpi_exec_direct_catalog_async with the catalog call's function id
 * so that it may run asynchronously). */
QZ_API DPIRETURN dpi_exec_direct_catalog(dhstmt stmt, sdbyte* sql);
QZ_API DPIRETURN dpi_exec_direct_catalog2(dhstmt stmt, sdbyte* sql);
QZ_API DPIRETURN dpi_exec_direct_catalog_async(dhstmt stmt, sdbyte* sql, udint2 fid);

/* Cancels the statement's work: with no request of its connection
 * running, closes the statement's cursor state and returns 0; while one
 * runs (or an asynchronous call is pending), logs in on a new connection
 * to the same server and asks the server to end the session's current
 * operation.  Returns 0, -1 or -2.  Meant to be called from another
 * thread; never waits for the running request. */
QZ_API DPIRETURN dpi_cancel(dhstmt stmt);

/* Binds parameter n (1-based) to the application's buffer: direction,
 * C type, SQL type, precision (or length), scale, data, buffer length and
 * the length/indicator pointer (dpi_bind_param2: and a second length
 * pointer the output-parameter filler writes).  Returns 0 (the
 * precision of CHAR/VARCHAR/BINARY/VARBINARY above 32,767 becomes 32,767,
 * VARCHAR and VARBINARY below 8,188 are described as 8,188), -1 (-70045
 * n 0, -70038 direction, -70084 no data and no length, -70003 type,
 * -70049 precision and scale, -70047 negative buffer length) or -2. */
QZ_API DPIRETURN dpi_bind_param(dhstmt stmt, udint2 n, sdint2 direction, sdint2 ctype, sdint2 sqltype,
                                ulength prec, sdint2 scale, dpointer data, slength buf_len, slength* ind);
QZ_API DPIRETURN dpi_bind_param2(dhstmt stmt, udint2 n, sdint2 direction, sdint2 ctype, sdint2 sqltype,
                                 ulength prec, sdint2 scale, dpointer data, slength buf_len, slength* ind,
                                 slength* ind2);

/* Drops every parameter binding; described parameters go back to input
 * of the type the server described.  Returns 0, -1 or -2. */
QZ_API DPIRETURN dpi_unbind_params(dhstmt stmt);

/* Writes the number of parameters (when count is not NULL).  Returns 0,
 * -1 or -2. */
QZ_API DPIRETURN dpi_number_params(dhstmt stmt, udint2* count);

/* Describes parameter n (prepares a deferred statement on the server
 * first): SQL type, size, decimal digits and nullability, each written
 * when its pointer is not NULL.  Returns 0, -1 (-70045 n out of range) or
 * -2. */
QZ_API DPIRETURN dpi_desc_param(dhstmt stmt, udint2 n, sdint2* sqltype, ulength* size, sdint2* digits,
                                sdint2* nullable);

/* After an execution that answered 99: hands out in *data the bound data
 * pointer of the parameter that needs data and returns 99; called after
 * its data was put, places the value and continues the execution,
 * returning the execution's result.  After an execution that answered
 * 101: returns 101 with each output-stream parameter's data pointer in
 * turn, then 0.  Returns -1 (-70026 out of sequence) or -2 otherwise. */
QZ_API DPIRETURN dpi_param_data(dhstmt stmt, dpointer* data);

/* Puts a piece of the current parameter's value: len bytes (DSQL_NTS:
 * NUL-terminated, DSQL_NULL_DATA: NULL).  Character and binary values
 * collect up to 10,485,760 bytes; LOB values beyond that stream to the
 * server.  Returns 0, 1, -1 (-70026, -70047, -70085 NULL and data mixed,
 * -70034 a second piece of a fixed-size value, -70005 a non-LOB value
 * over 10,485,760 bytes; the data phase then fails) or -2. */
QZ_API DPIRETURN dpi_put_data(dhstmt stmt, dpointer data, slength len);

/* Copies the statement's cursor name into buf (buf_len bytes with the
 * NUL) and its full length into *name_len (when not NULL).  Returns 0; 1
 * with warning 70004 when it was cut; -1 (-70023 NULL buf or negative
 * length) or -2. */
QZ_API DPIRETURN dpi_get_cursor_name(dhstmt stmt, sdbyte* buf, sdint2 buf_len, sdint2* name_len);

/* Renames the statement's cursor (len bytes, DSQL_NTS: NUL-terminated; at
 * most 128) on the server.  Returns 0, 1, -1 (-70023 NULL, too long or
 * bad length; -70072 empty, or a name the current one starts with,
 * ignoring case; the exchange's or server's code) or -2.  A renamed
 * statement is not kept in the statement pool. */
QZ_API DPIRETURN dpi_set_cursor_name(dhstmt stmt, sdbyte* name, sdint2 len);

/* Counts the parameters of the statement's prepared text on the client,
 * adding to the caller's counters: every parameter to *total (a name
 * repeated inside a BEGIN/DECLARE block once), named parameters to *input
 * or, after RETURNING or RETURN, to *output.  Returns 0 (also, counting
 * nothing, without a prepared text, with a NULL counter or for a text the
 * lexer refuses), -1 (-70104 a malformed marker, -70045 the 65,536th
 * parameter, -70023 a name over 128 bytes) or -2. */
QZ_API DPIRETURN dpi_get_param_nums_opt_ex(dhstmt stmt, udint4* total, udint4* input, udint4* output);

/* ---- Result columns and fetch ------------------------------------------------ */

/* Fetch orientations of dpi_fetch_scroll. */
#define DSQL_FETCH_NEXT     1
#define DSQL_FETCH_FIRST    2
#define DSQL_FETCH_LAST     3
#define DSQL_FETCH_PRIOR    4
#define DSQL_FETCH_ABSOLUTE 5
#define DSQL_FETCH_RELATIVE 6
#define DSQL_FETCH_BOOKMARK 8
/* Row status values a fetch writes. */
#define DSQL_ROW_SUCCESS            0
#define DSQL_ROW_ERROR              5
#define DSQL_ROW_SUCCESS_WITH_INFO  6

/* Binds an application buffer to result column n (0: the bookmark column,
 * C type DSQL_C_BINARY only) in the current application row descriptor:
 * raises its record count to n; a NULL buffer unbinds the column.
 * DSQL_C_WCHAR receives UTF-16 text, DSQL_C_CHAR text without a
 * terminator.  ind serves as indicator and length.  Returns 0, -1 (-70033
 * n above 2048, -70047 negative buf_len, -70004 bookmark type) or -2. */
QZ_API DPIRETURN dpi_bind_col(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind);
/* dpi_bind_col with a copied-length pointer: the bytes written into the
 * buffer for each row. */
QZ_API DPIRETURN dpi_bind_col2(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind,
                               slength* copied);
/* Unbinds every result column.  Returns 0 or -2. */
QZ_API DPIRETURN dpi_unbind_columns(dhstmt stmt);
/* Writes the number of result columns (when count is not NULL).  Returns
 * 0, -1 or -2. */
QZ_API DPIRETURN dpi_number_columns(dhstmt stmt, sdint2* count);
/* Describes result column n: its name (cut to buf_len - 1 bytes without
 * splitting a character, then a NUL; 70004 and result 1 when cut), the
 * name's length, SQL type, column size, decimal digits and nullability,
 * each written when its pointer is not NULL.  Returns 0, 1, -1 (-70033,
 * -70045 n out of range or a bookmark column without bookmarks, -70051
 * no result columns) or -2. */
QZ_API DPIRETURN dpi_desc_column(dhstmt stmt, sdint2 n, sdbyte* name, sdint2 buf_len, sdint2* name_len,
                                 sdint2* sqltype, ulength* size, sdint2* digits, sdint2* nullable);
/* Attribute ids of dpi_col_attr. */
#define DSQL_DESC_CONCISE_TYPE       2
#define DSQL_COLUMN_LENGTH           3
#define DSQL_COLUMN_PRECISION        4
#define DSQL_COLUMN_SCALE            5
#define DSQL_DESC_DISPLAY_SIZE       6
#define DSQL_DESC_UNSIGNED           8
#define DSQL_DESC_FIXED_PREC_SCALE   9
#define DSQL_DESC_UPDATABLE          10
#define DSQL_DESC_AUTO_UNIQUE_VALUE  11
#define DSQL_DESC_CASE_SENSITIVE     12
#define DSQL_DESC_SEARCHABLE         13
#define DSQL_DESC_TYPE_NAME          14
#define DSQL_DESC_TABLE_NAME         15
#define DSQL_DESC_SCHEMA_NAME        16
#define DSQL_DESC_CATALOG_NAME       17
#define DSQL_DESC_LABEL              18
#define DSQL_DESC_BASE_COLUMN_NAME   22
#define DSQL_DESC_BASE_TABLE_NAME    23
#define DSQL_DESC_LITERAL_PREFIX     27
#define DSQL_DESC_LITERAL_SUFFIX     28
#define DSQL_DESC_LOCAL_TYPE_NAME    29
#define DSQL_DESC_NUM_PREC_RADIX     32
#define DSQL_DESC_COUNT              1001
#define DSQL_DESC_TYPE               1002
#define DSQL_DESC_LENGTH             1003
#define DSQL_DESC_PRECISION          1005
#define DSQL_DESC_SCALE              1006
#define DSQL_DESC_NULLABLE           1008
#define DSQL_DESC_NAME               1011
#define DSQL_DESC_UNNAMED            1012
#define DSQL_DESC_OCTET_LENGTH       1013

/* Reads attribute id of result column n (0: the bookmark column): a text
 * into buf (cut to buf_len - 1 bytes and a NUL with 70004, its length in
 * *text_len) or a number into *num.  DSQL_DESC_COUNT works on any
 * statement.  Returns 0, 1 (text cut), -1 (-70052 no result set, -70045 n
 * out of range or a bookmark column without bookmarks, -70071 an unknown
 * attribute of a data column, -70041 of the bookmark column) or -2. */
QZ_API DPIRETURN dpi_col_attr(dhstmt stmt, udint2 n, udint2 id, dpointer buf, sdint2 buf_len, sdint2* text_len,
                              slength* num);

/* Moves to the next rowset and fills the bound columns (one conversion
 * per column and row; indicators, lengths, the row status array and the
 * rows-fetched count).  *row_num (when not NULL) gets the rows processed.
 * Returns 0, 1 (warnings, or failed rows with a rowset above 1), 100 (no
 * more rows), -1 (-70027 no open cursor; with a rowset of 1 a failed row)
 * or -2. */
QZ_API DPIRETURN dpi_fetch(dhstmt stmt, ulength* row_num);
/* dpi_fetch in any orientation (DSQL_FETCH_*; scrolling needs a cursor
 * type and scrollable setting both non-zero, else -70055), offset the
 * row number (ABSOLUTE), the move (RELATIVE) or the move from the
 * bookmark's row (BOOKMARK).  Returns as dpi_fetch; -70021 for an
 * orientation outside 1..8 or 7, -70059 for a missing or unknown
 * bookmark. */
QZ_API DPIRETURN dpi_fetch_scroll(dhstmt stmt, sdint2 orientation, slength offset, ulength* row_num);
/* Reads column n of the current row into buf (n 0: the 12-byte bookmark),
 * continuing where the last call on the column stopped: *ind gets the
 * length of what remains (-1 for NULL).  Returns 0, 1 (cut: 70004; call
 * again for the rest), 100 (the value was returned whole), -1 (-70026 no
 * open cursor, -70027 no current row, -70033 n out of range, -70046 a
 * forward-only cursor with a rowset above 1, -70032 NULL without ind) or
 * -2. */
QZ_API DPIRETURN dpi_get_data(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind);
/* dpi_get_data with a copied-length pointer: the bytes written. */
QZ_API DPIRETURN dpi_get_data2(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind,
                               slength* copied);
/* dpi_get_data with DSQL_C_NCHAR text as UTF-16. */
QZ_API DPIRETURN dpi_get_dataW(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind);
/* Reads streamed output parameter n of the current output row into buf
 * (output rows: after dpi_more_results answered 101), continuing where
 * the last call on it stopped: *ind gets the length of what remains (-1
 * for NULL), *copied (when not NULL) the bytes written.  Returns 0, 1
 * (cut: 70004), 100 (no value in this row, or returned whole), -1 (-70045
 * n is not an output parameter, -70032 NULL without ind, -70004 a LOB
 * value into a C type above 30) or -2. */
QZ_API DPIRETURN dpi_get_output_data(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len,
                                     slength* ind, slength* copied);

/* Moves the statement to its next result (a result set or a row count);
 * when there is none the cursor is closed.  With streamed output
 * parameters, once the server has no further result, each call moves to
 * the next output row: 101 (read its parameters with dpi_param_data and
 * dpi_get_data), 100 past the last.  Returns 0, 1, 100 (no further
 * result), 101, -1 or -2. */
QZ_API DPIRETURN dpi_more_results(dhstmt stmt);
/* Closes the statement's open cursor so that it can be executed again:
 * when the server still holds rows of the result (its total is not yet
 * known) a CLOSE_STMT request releases them; the statement is then reset
 * for a closed cursor (its get-data state cleared).  Returns 0, 1, -1 with
 * -70027 when no cursor is open (or the release failed), -2 for an
 * invalid handle. */
QZ_API DPIRETURN dpi_close_cursor(dhstmt stmt);
/* Writes the rows of the current result (when count is not NULL): the
 * total row count of a query (-1 for a forward-only cursor whose rows
 * after the current rowset cannot be counted without skipping rows it
 * does not hold), the rows a change touched, else -1.  Returns 0, -1
 * (-70026 nothing executed yet) or -2. */
QZ_API DPIRETURN dpi_row_count(dhstmt stmt, slength* count);

/* ---- LOB values through locators --------------------------------------------- */

/* Writes the length of the locator's value: characters of a CLOB, bytes
 * of a BLOB, -1 for NULL (asks the server for an out-of-row value whose
 * length it does not know).  Returns 0, -1 (-70036 unassigned locator,
 * -70035 NULL len) or -2. */
QZ_API DPIRETURN dpi_lob_get_length(dhloblctr lob, slength* len);
/* Reads the locator's value from unit start (1-based; characters of a
 * CLOB into DSQL_C_NCHAR, DSQL_C_CHAR or DSQL_C_WCHAR text, bytes of a
 * BLOB into DSQL_C_BINARY), at most count units (0: as many as fit), into
 * buf of buf_len bytes; text is cut before a character that does not fit
 * with its terminator.  *units_read (may be NULL unless the value is NULL)
 * gets the units read, -1 for NULL.  Returns 0, 1 (cut: 70004), 100
 * (nothing at start), -1 (-70036, -70045 start 0, -70001 no buffer,
 * -70004 C type) or -2. */
QZ_API DPIRETURN dpi_lob_read(dhloblctr lob, ulength start, sdint2 ctype, slength count, dpointer buf,
                              slength buf_len, slength* units_read);
/* Writes data_len bytes of data at unit pos (1-based): DSQL_C_NCHAR text
 * (whole characters of the client's code page; an incomplete last
 * character is left out with 70012) or DSQL_C_BINARY bytes, sent in
 * pieces of at most 7,680 and 15,360 bytes.  *units_written (may be NULL)
 * gets the units the server wrote.  Returns 0, 1, -1 (-70036 unassigned,
 * -70045 pos 0, -70001 no data, -70004 C type) or -2. */
QZ_API DPIRETURN dpi_lob_write(dhloblctr lob, ulength pos, sdint2 ctype, dpointer data, ulength data_len,
                               ulength* units_written);
/* Cuts the value to len units; *out_len (may be NULL) gets the length the
 * server reports.  Returns 0, -1 (-70036 unassigned) or -2. */
QZ_API DPIRETURN dpi_lob_truncate(dhloblctr lob, ulength len, ulength* out_len);
/* dpi_lob_get_length with a 64-bit length output. */
QZ_API DPIRETURN dpi_lob_get_length2(dhloblctr lob, sdint8* len);
/* dpi_lob_read with a 64-bit start. */
QZ_API DPIRETURN dpi_lob_read2(dhloblctr lob, udint8 start, sdint2 ctype, slength count, dpointer buf,
                               slength buf_len, slength* units_read);
/* dpi_lob_read2 that also writes *bytes_written (may be NULL): the bytes
 * placed in buf, without the terminator (-1 for NULL). */
QZ_API DPIRETURN dpi_lob_read3(dhloblctr lob, udint8 start, sdint2 ctype, slength count, dpointer buf,
                               slength buf_len, slength* units_read, slength* bytes_written);
/* dpi_lob_read with DSQL_C_NCHAR text as UTF-16 (characters of the CLOB,
 * a 16-bit terminator). */
QZ_API DPIRETURN dpi_lob_readW(dhloblctr lob, ulength start, sdint2 ctype, slength count, dpointer buf,
                               slength buf_len, slength* units_read);
/* dpi_lob_read2 with DSQL_C_NCHAR text as UTF-16. */
QZ_API DPIRETURN dpi_lob_readW2(dhloblctr lob, udint8 start, sdint2 ctype, slength count, dpointer buf,
                                slength buf_len, slength* units_read);
/* dpi_lob_read3 with DSQL_C_NCHAR text as UTF-16. */
QZ_API DPIRETURN dpi_lob_readW3(dhloblctr lob, udint8 start, sdint2 ctype, slength count, dpointer buf,
                                slength buf_len, slength* units_read, slength* bytes_written);
/* dpi_lob_write with a 64-bit position. */
QZ_API DPIRETURN dpi_lob_write2(dhloblctr lob, udint8 pos, sdint2 ctype, dpointer data, ulength data_len,
                                ulength* units_written);
/* dpi_lob_write with DSQL_C_NCHAR data as UTF-16 (data_len in bytes),
 * converted to the client's code page first (an incomplete last
 * character is left out with 70012; -70017 when the converted text
 * cannot be held). */
QZ_API DPIRETURN dpi_lob_writeW(dhloblctr lob, ulength pos, sdint2 ctype, dpointer data, ulength data_len,
                                ulength* units_written);
/* dpi_lob_writeW with a 64-bit position. */
QZ_API DPIRETURN dpi_lob_writeW2(dhloblctr lob, udint8 pos, sdint2 ctype, dpointer data, ulength data_len,
                                 ulength* units_written);
/* dpi_lob_truncate with 64-bit lengths. */
QZ_API DPIRETURN dpi_lob_truncate2(dhloblctr lob, udint8 len, udint8* out_len);
/* Makes target name the value source names (its type, identity, length
 * and in-row copy; reads start afresh), or leaves target unassigned when
 * source names none.  No request is sent.  Returns 0, or -2 when either
 * handle is not a LOB locator. */
QZ_API DPIRETURN dpi_lob_assign(dhloblctr source, dhloblctr target);
/* *result (may be NULL) = 1 when both locators are assigned, of one type
 * and name the same value (the same handle, or equal identity, length,
 * storage words and in-row copy), else 0.  Returns 0, or -2 when either
 * handle is not a LOB locator. */
QZ_API DPIRETURN dpi_lob_is_equal(dhloblctr first, dhloblctr second, sdint4* result);


/* ==========================================================================
 * Value conversions
 *
 * Map of this section:
 *   1. type numberings, application value structures, column types
 *   2. type classification, mappings and per-type sizes
 *   3. value text helpers and application-buffer addressing
 *   4. date and time values as text
 *   5. database values to application types, one value (d2c_map)
 *   6. application values to database values (c2d_map)
 *   7. batch columns to application arrays (d2c_map_ex)
 *   8. day-time intervals to application interval structures
 *
 * Conventions of the conversion functions:
 *  - Results are client codes: DPI_CODE_SUCCESS (70000) for success,
 *    70001..70005 warnings, -70000..-70118 errors (the client message
 *    tables give their texts).  Predicates return 1 or 0.
 *  - A converter is a pure function of its arguments and the conversion
 *    context; it allocates nothing (except where its declaration says so),
 *    keeps no state and may run on any thread with a context of its own.
 *    Date models lent to a context are read under the connection's
 *    date-format lock, which the caller holds.
 *  - On a negative result a converter leaves its destination undefined;
 *    nothing is written outside the destination and the lengths given.
 *  - Stored values (the source of the database-to-application direction)
 *    come from the server: a fixed-size source of the wrong length, a
 *    decimal that fails validation or a date that does not decode gives
 *    -70013; nothing is read past the source length.
 * ========================================================================== */

/* ---- 1. Numberings and value structures ----------------------------------- */

/* Application types (dpi_ctype, the DSQL_C_* codes above).  0..34 index
 * the conversion matrices. */
typedef i16 dpi_ctype;
/* Columns of the conversion matrices and rows of c2d_map. */
#define DPI_CTYPE_COUNT 35

/* API SQL types (dpi_sqltype, the DSQL_* type codes above); 54 is an
 * unknown type, 50 and 51 the verbose datetime and interval types of
 * descriptors. */
typedef i16 dpi_sqltype;
#define DSQL_DATETIME_VERBOSE 50
#define DSQL_INTERVAL_VERBOSE 51
#define DSQL_UNKNOWN_TYPE 54
/* Rows of d2c_map and d2c_map_ex, columns of c2d_map (dpi_client_dtype). */
#define DPI_CLIENT_DTYPE_COUNT 29

/* Application value structures (little-endian, fields in this order). */
typedef struct dpi_date_t {
  i16 year;
  u16 month;
  u16 day;
} dpi_date_t;

typedef struct dpi_time_t {
  u16 hour;
  u16 minute;
  u16 second;
} dpi_time_t;

typedef struct dpi_timestamp_t {
  i16 year;
  u16 month;
  u16 day;
  u16 hour;
  u16 minute;
  u16 second;
  u32 fraction; /* nanoseconds, 0..999,999,999 */
} dpi_timestamp_t;

/* sign x val x 10^-scale; val is an unsigned little-endian integer. */
#define DPI_NUMERIC_VAL_LEN 16
typedef struct dpi_numeric_t {
  u8 precision;
  i8 scale;
  u8 sign; /* 1 positive or zero, 0 negative */
  u8 val[DPI_NUMERIC_VAL_LEN];
} dpi_numeric_t;

/* Interval types of dpi_interval_t: the dpi_ctype minus 16. */
#define DPI_IV_YEAR 1
#define DPI_IV_MONTH 2
#define DPI_IV_DAY 3
#define DPI_IV_HOUR 4
#define DPI_IV_MINUTE 5
#define DPI_IV_SECOND 6
#define DPI_IV_YEAR_TO_MONTH 7
#define DPI_IV_DAY_TO_HOUR 8
#define DPI_IV_DAY_TO_MINUTE 9
#define DPI_IV_DAY_TO_SECOND 10
#define DPI_IV_HOUR_TO_MINUTE 11
#define DPI_IV_HOUR_TO_SECOND 12
#define DPI_IV_MINUTE_TO_SECOND 13

/* Magnitudes in the fields, the sign apart (1 negative, else positive);
 * the fraction in nanoseconds. */
typedef struct dpi_interval_t {
  i32 interval_type;
  i16 interval_sign;
  u16 reserved;
  union {
    struct {
      u32 year;
      u32 month;
    } year_month;
    struct {
      u32 day;
      u32 hour;
      u32 minute;
      u32 second;
      u32 fraction;
    } day_second;
  } intval;
} dpi_interval_t;

/* Type of a column or parameter: an ntype_code with its precision (or byte
 * length) and scale word.  The scale word of an interval is its interval
 * type word; of a TIMESTAMP the fraction precision in bits 0..11 with
 * DPI_SCALE_LTZ (WITH LOCAL TIME ZONE) and DPI_SCALE_AS_DATE (shown as a
 * DATE).  BFILE is type 2, precision 512, scale 6; a class stored as BLOB
 * is type 12 with scale 5; a FLOAT-style DEC is type 9 with scale 129. */
typedef struct dpi_dtype {
  i32 type;
  i32 prec;
  i32 scale;
  void* obj_type; /* object type node of a composite type */
  i32 char_len;   /* declared length in characters (scale 7 or 8) */
} dpi_dtype;
#define DPI_SCALE_LTZ 0x1000
#define DPI_SCALE_AS_DATE 0x2000

/* Descriptor view of a column type. */
typedef struct dpi_desc_view {
  i16 type;     /* verbose type: 50 datetime, 51 interval, else the concise type */
  i16 concise_type;
  i16 prec;
  i16 scale;
  i16 dt_code;  /* datetime-interval code */
  i64 length;   /* column size */
  i64 octet_len;
  i32 iv_lead_prec;
} dpi_desc_view;

/* Conversion context (opaque here; filled from the connection), the
 * application arrays of one column, the per-row result record of array
 * conversions, a batch column (qz/batch.h). */
typedef struct dpi_cnvt_ctx dpi_cnvt_ctx;
typedef struct dpi_fill_info dpi_fill_info;
typedef struct dpi_row_err_info dpi_row_err_info;
struct bdta3_col;
struct qztime;
struct interval_dt;
struct dfm;

/* Converter signatures of the three matrices. */
#define DPI_D2C_ARGS                                                                                         \
  const u8 *src, u32 src_len, const dpi_dtype *dtype, void *dst, i64 dst_len, dpi_cnvt_ctx *ctx, i32 *src_used, \
      i64 *written, i64 *full_len
#define DPI_C2D_ARGS                                                                                     \
  const void *src, i64 src_len, u8 *dst, u64 dst_cap, const dpi_dtype *dtype, dpi_cnvt_ctx *ctx, u64 *dst_len, \
      u64 *src_used, u64 *src_used2
#define DPI_D2C_EX_ARGS                                                                                  \
  struct bdta3_col *col, u32 first_row, u32 n_rows, const dpi_dtype *dtype, dpi_cnvt_ctx *ctx, i32 *src_lens, \
      i64 *copied, dpi_fill_info *fill, dpi_row_err_info *err
typedef i32 (*dpi_d2c_fn)(DPI_D2C_ARGS);
typedef i32 (*dpi_c2d_fn)(DPI_C2D_ARGS);
typedef i32 (*dpi_d2c_ex_fn)(DPI_D2C_EX_ARGS);

/* ---- 2. Classification, mappings and sizes --------------------------------- */

/* 0 for DSQL_C_LOB_HANDLE, DSQL_C_RSET, DSQL_C_WCHAR and DSQL_C_CHAR (the
 * callers convert them), 1 for every other value. */
QZ_API i32 dpi_is_valid_c_type(dpi_ctype ctype);
/* 1 for the fixed-length application types (1..11, 13..29, 31..34, 999,
 * 1000, 1002), else 0. */
QZ_API i32 dpi_ctype_is_fix_len(dpi_ctype ctype);
/* The fixed length in bytes of an application type; 0 for the variable
 * ones and unknown ids. */
QZ_API i32 dpi_get_fix_ctype_len(dpi_ctype ctype);
/* 1 for the fixed-length type codes 3..11, 13..16, 20..23, 26..28, 54 and
 * 120, else 0. */
QZ_API i32 dpi_dtype_is_fix_len(i32 type);
/* 1 for BLOB (12) and CLOB (19). */
QZ_API i32 dpi_dtype_is_lob(i32 type);
/* 1 for the composite codes 117, 119, 121, 122. */
QZ_API i32 dpi_dtype_is_obj_low(i32 type);
/* As dpi_dtype_is_obj_low, and 1 for a class stored as BLOB (type 12,
 * scale 5).  dtype must be valid. */
QZ_API i32 dpi_dtype_is_obj(const dpi_dtype* dtype);
/* 1 for the composite application types 31..34. */
QZ_API i32 dpi_ctype_is_obj(dpi_ctype ctype);
/* 1 for the type codes a column or parameter may have: 0..3, 5..23,
 * 26..28, 54, 117, 119..122. */
QZ_API i32 dpi_is_support_dtype(i32 type);
/* Case sensitivity: 1 for the character codes 0..2. */
QZ_API i32 dpi_is_sensitive_dtype(i32 type);
/* 0 for the numeric codes 5..11, 1 for every other code. */
QZ_API i32 dpi_is_type_unsigned(i32 type);
/* Searchability: 0 BLOB, 1 CLOB (LIKE only), 3 for 0..2, 4, 24, 25 and
 * every code outside 3..28, 2 for the rest. */
QZ_API i32 dpi_dtype_search_type(i32 type);
/* 1 for verbose type 50 with code 1..3 or verbose type 51 with code
 * 1..13, else 0. */
QZ_API i32 dpi_is_valid_datetime_interval_sub_type(i32 verbose_type, i32 code);
/* The matrix row of a type code: 26 gives 16, 27 gives 23, 119 24, 121
 * 25, 117 26, 122 27, every other code itself (callers test the row
 * against DPI_CLIENT_DTYPE_COUNT). */
QZ_API i32 dpi_get_client_dtype(i32 type);
/* The default SQL type of an application type; 54 for 30, 999, 1000,
 * 1001, 1003 and ids outside the table. */
QZ_API i32 dpi_ctype_dtype_mapping(dpi_ctype ctype);
/* The default application type of a type code or SQL type; for the
 * interval codes 20 and 21 the sub-kind in bits 8..15 of scale decides.
 * DSQL_C_NCHAR for anything unlisted. */
QZ_API i32 dpi_dtype_ctype_mapping(i32 type, i32 scale);
/* Datetime-interval codes: of an SQL type (14..16 give 1..3, 100..112 give
 * 1..13) and of an application type (13..15 give 1..3, 17..29 give 1..13);
 * 0 for everything else. */
QZ_API i32 dpi_get_interval_code_from_dtype(i32 sqltype);
QZ_API i32 dpi_get_interval_code_from_ctype(dpi_ctype ctype);
/* The concise type of a verbose type and code: an application type for
 * descriptor kinds 3, 4 and 5, an SQL type for the others; 0 when the pair
 * names no type. */
QZ_API i32 dpi_datetime_interval_2_concise_type(i32 desc_kind, i32 verbose_type, i32 code);
/* Column size and display size of a column type (dec2doub: the
 * connection's DEC2DOUB setting, read for a DEC without precision and
 * scale).  dtype must be valid. */
QZ_API i64 dpi_get_column_size_by_dtype(const dpi_dtype* dtype);
QZ_API i64 dpi_get_column_display_size_by_dtype(const dpi_dtype* dtype, i32 dec2doub);
/* Fills *view, the descriptor view of a column type, with the
 * connection's DEC2DOUB and VARCHAR_MAXSZ_DESC (-1: no cap). */
QZ_API void dpi_dtype_2_desc_type(const dpi_dtype* dtype, i32 dec2doub, i32 varchar_max, dpi_desc_view* view);

/* ---- 3. Value text helpers --------------------------------------------------- */

/* Writes the NUMERIC value as NUL-terminated text into dst, which must
 * hold 42 bytes: "-" for sign 0, at least one integer digit, exactly
 * `scale` fraction digits.  Precision 0 is written back as 38.  70000;
 * -70006 for a precision above 38; -70007 for a scale above it. */
QZ_API i32 dpi_numeric_to_string(dpi_numeric_t* num, char* dst);
/* Parses text (len bytes, -3: NUL-terminated) into num, whose precision
 * and scale the caller set (precision 0 is written back as 53): blanks,
 * a sign, digits with one '.'; fraction digits beyond the scale are cut,
 * and with scale 0 the text after the '.' is not read.  70000; -70000 for
 * any failure, also a magnitude that needs more than the 16 bytes of val
 * (nothing is written past val). */
QZ_API i32 dpi_string_to_numeric(const char* text, i16 len, dpi_numeric_t* num);
/* Float and double text by FNUM2CHAR_MODE: 0 fifteen (float eight)
 * significant digits, 1 "%.15E" ("%.7E") with the trailing zeros of the
 * mantissa and a zero exponent removed, other modes the shortest text
 * that reads back to the value; "Nan", "Inf", "-Inf" for the specials;
 * with dec_char for the point.  NUL-terminated in dst (cap bytes, at least
 * 32); returns the length.  The two reserved arguments are not read. */
QZ_API i32 dpi_double_to_char(i32 mode, char* dst, i32 cap, char dec_char, i32 reserved1, i32 reserved2,
                              double value);
QZ_API i32 dpi_float_to_char(i32 mode, char* dst, i32 cap, char dec_char, i32 reserved1, i32 reserved2, float value);
/* The mode-0 and mode-1 forms (with '.'): fifteen (eight) significant
 * digits without a trailing '.', cut to cap - 1 characters; and the
 * reformatting of a "%.15E" text in place. */
QZ_API i32 dpi_double_to_char_org(char* dst, i32 cap, double value);
QZ_API i32 dpi_float_to_char_org(char* dst, i32 cap, float value);
QZ_API i32 dpi_double_char_format(char* text);
/* Bytes (len, -3: NUL-terminated) as upper-case hex text into dst
 * (cap bytes, a NUL after the text when nul is 1): as many whole bytes as
 * fit.  *out_len gets the text length.  70000, or 70004 when not all
 * fitted (also for cap 0). */
QZ_API i32 dpi_binary_to_char(const u8* bin, i32 len, char* dst, i64 cap, i32 nul, i64* out_len);
/* Hex text (len, -3: NUL-terminated; an optional 0x; an odd count reads
 * with a leading 0) into bytes in dst (cap bytes); *out_len gets the
 * bytes written.  70000; 70004 when they do not all fit (the first cap
 * bytes are written); -70014 for a character that is not a hex digit. */
QZ_API i32 dpi_char_to_binary(const char* text, i64 len, u8* dst, i64 cap, i64* out_len);
/* The SQL interval literal of an interval structure (by its own type),
 * NUL-terminated into dst (at least 96 bytes).  70000; -70012 for a
 * fraction above 999,999,999; -70010 for an unknown type. */
QZ_API i32 dpi_cinterval_to_char(const dpi_interval_t* iv, char* dst);
/* Bounded copies.  dpi_strcpy_n: src_len -3 is NUL-terminated, limit 0 is
 * none; with nul 1 at most (limit or cap) - 1 bytes and a NUL, else at
 * most that many bytes; returns the bytes copied, *status 70000 or 70004
 * (cut).  dpi_strcpy_n_bytes: cap must be at least 1.  dpi_strcpy_n_chars:
 * whole characters of the code page only; *status 70004 before a
 * character that does not fit, -70037 for a cut last character; *src_end
 * and *chars receive where it stopped and the characters copied. */
QZ_API i64 dpi_strcpy_n(char* dst, i64 cap, const char* src, i64 src_len, i64 limit, i32 nul, i32* status);
QZ_API i64 dpi_strcpy_n_bytes(char* dst, i64 cap, const char* src, i64 len, i32 nul, i32* status);
QZ_API i64 dpi_strcpy_n_chars(char* dst, i64 cap, const char* src, i64 src_len, i64 limit, i32 code, i32 nul,
                              i32* status, const char** src_end, i64* chars);
/* Counts the whole characters of text (len bytes) in the code page and
 * their bytes.  70000; -70037 for a NULL text or a cut last character.
 * dpi_calc_chars_len returns 0 whatever the count. */
QZ_API i32 dpi_cacl_chars(const char* text, i64 len, i32 code, i64* chars, i64* bytes);
QZ_API i32 dpi_calc_chars_len(const char* text, i64 len, i32 code, i64* chars, i64* bytes);
/* Blanks at buf[from..to). */
QZ_API void dpi_fill_space(char* buf, i64 from, i64 to);
/* Moves the text after its leading whitespace (tab, newline, carriage
 * return, BEL, blank) to its start; len -3: NUL-terminated.  The text is
 * NUL-terminated after the move (len + 1 bytes must be writable). */
QZ_API void dpi_ltrim(char* text, i64 len);
/* Copies src without leading and trailing blanks, with a NUL, into dst
 * (cap bytes); *out_len gets its length.  1, or 0 (nothing written) when
 * it needs cap bytes or more. */
QZ_API i32 dpi_trim(const char* src, i64 len, char* dst, i64 cap, i64* out_len);
/* 1 when len is below 1 (-3: NUL-terminated) or every byte is a blank. */
QZ_API i32 dpi_is_str_empty(const char* text, i64 len);
/* 0 for NULL or empty text, 1 for length 0, else 1 when every byte is a
 * digit. */
QZ_API i32 dpi_is_valid_num_str(const char* text, i64 len);
/* 1 when a '.' of the text is followed by a digit other than 0. */
QZ_API i32 dpi_has_dec_fraction(const char* text, i64 len);
QZ_API i32 dpi_is_char_digit(char c);
/* 1 for the client compatibility values 7 and 8 (text cut instead of
 * refused). */
QZ_API i32 dpi_is_oracle_client(i32 value);
/* Largest and smallest leading field of an interval leading precision
 * 0..9 (10^p - 1 and its negative; 1 for precision 0); 0 outside. */
QZ_API i32 dpi_get_intv_max_lead(i32 prec);
QZ_API i32 dpi_get_intv_min_lead(i32 prec);
/* Nanoseconds cut to `prec` fraction digits (divided by 10^(9 - prec));
 * a precision of 9 or more returns the value. */
QZ_API u32 dpi_trunc_msec(u32 nanosec, i32 prec);
/* Writes the indicator, length and copied-length elements of one value:
 * a value other than -1 with distinct indicator and length elements gives
 * indicator 0 and length value; otherwise the indicator gets the value.
 * Absent elements (NULL) are skipped.  _ex: element `index` of i64
 * arrays. */
QZ_API void dpi_set_ind_oct_len(i64 value, i64 copied, i64* ind, i64* len, i64* copied_len);
QZ_API void dpi_set_ind_oct_len_ex(i64 value, i64 copied, i64* ind, i64* len, i64* copied_len, i64 index);
/* 1 for -2 and values of -100 or less (data at execution). */
QZ_API i32 dpi_is_need_data_len(i64 len);
/* Length reported for a value when no data buffer is bound: the fixed
 * length of a fixed application type, by column type for DSQL_C_BINARY
 * and DSQL_C_DEFAULT, -1 to go on with the conversion. */
QZ_API i64 dpi_get_d2c_val_len(dpi_ctype ctype, i32 type, i64 value_len);

/* ---- 4. Date and time values as text ------------------------------------------ */

/* A datetime value of the column type as text in dst (at least 512
 * bytes): the context's lent model of the type, else the default text.
 * 70000; -70013 when a model fails. */
QZ_API i32 dpi_ddatetime_to_char(char* dst, const struct qztime* value, dpi_cnvt_ctx* ctx, const dpi_dtype* dtype);
/* Application structures as text in dst (at least 512 bytes) by the
 * lent model, else "%04d-%02d-%02d", "%02d:%02d:%02d" and both with "."
 * and six fraction digits (cut).  70000; -70016 for a field out of range;
 * a model's failure code. */
QZ_API i32 dpi_cdate_to_char(const dpi_date_t* value, dpi_cnvt_ctx* ctx, char* dst);
QZ_API i32 dpi_ctime_to_char(const dpi_time_t* value, dpi_cnvt_ctx* ctx, char* dst);
QZ_API i32 dpi_ctimestamp_to_char(const dpi_timestamp_t* value, dpi_cnvt_ctx* ctx, char* dst);
/* Gives a compiled model (a caller's private copy; its nodes are only
 * read) the language, the name character set of the code page, the
 * fraction precision (-1 keeps the model's) and the decimal character. */
QZ_API void dpi_set_dfm_info(struct dfm* model, i32 lang, i32 code, i16 frac_prec, char dec_char);
/* The model paths of dpi_cdate_to_char, dpi_ctime_to_char and
 * dpi_ctimestamp_to_char: the structure encoded (a date at midnight, a
 * time on 1900-01-01, no zone) and written by model under the compatible
 * mode into dst (at least 512 bytes).  70000; the encoder's or the
 * writer's negative code; -70013 for a text over 511 bytes. */
QZ_API i32 dpi_dfm_date_char_get(const dpi_date_t* value, const struct dfm* model, i32 compat_mode, char* dst);
QZ_API i32 dpi_dfm_time_char_get(const dpi_time_t* value, const struct dfm* model, i32 compat_mode, char* dst);
QZ_API i32 dpi_dfm_timestamp_char_get(const dpi_timestamp_t* value, const struct dfm* model, i32 compat_mode,
                                      char* dst);
/* The character set of the date-name tables for a code page: 1 for UTF-8,
 * 1000 for BIG5, 2 for EUC-KR, 0 for the others. */
QZ_API i32 dpi_cnvt_charset_to_dbcharset(i32 code);

/* ---- 5. Database values to application types, one value ----------------------- */

/* Converts one stored value (src, src_len bytes, of column type dtype) into
 * the application type ctype at dst (dst_len bytes): -70008 for
 * DSQL_C_LOB_HANDLE, DSQL_C_RSET, DSQL_C_WCHAR, DSQL_C_CHAR, a pair
 * without a cell and a type outside 0..34; -70047 for a negative dst_len;
 * BFILE columns first (DSQL_C_NCHAR, DSQL_C_BFILE and DSQL_C_DEFAULT);
 * -70014 for empty or blank text into a type other than DSQL_C_NCHAR,
 * DSQL_C_BINARY and DSQL_C_DEFAULT; a DEC without precision and scale as
 * DSQL_C_DEFAULT follows the library's DEC2DOUB.  Then the cell of d2c_map
 * with the three outputs cleared.  The eighth argument is not read.
 *
 * Every converter below: *src_used gets the source bytes consumed,
 * *written the bytes placed at dst, *full_len the length the whole value
 * needs in the application type.  Fixed-size targets write exactly their
 * size without reading dst_len (dst must hold it); DSQL_C_BINARY targets
 * of fixed-size values need dst_len of at least that size (-70018);
 * variable binary values are cut to dst_len with 70004.  Values written
 * as text into DSQL_C_NCHAR (UTF-16 when the context's code page is 12)
 * fail with -70018 when they do not fit, unless the client compatibility
 * is 7 or 8, which cut them with 70004; text columns are always cut with
 * 70004; with no dst the full length is reported with 70004, also for
 * DSQL_C_BINARY targets (dst_len is not read then). */
QZ_API i32 dpi_dtype2ctype(const dpi_dtype* dtype, const u8* src, u32 src_len, dpi_ctype ctype, void* dst,
                           i64 dst_len, dpi_cnvt_ctx* ctx, void* reserved, i32* src_used, i64* written,
                           i64* full_len);

/* Numbers, text, ROWIDs and binary values into the eleven numeric types:
 * -70012 out of the target's range, 70005 for every REAL or DOUBLE into an
 * integer (truncated toward zero), -70011 text that is not a number, -70013
 * a decimal beyond the 64-bit range or a negative INT into UBIGINT. */
QZ_API i32 dpi_dbit2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_drd2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_drd2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_drd2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_drd2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbin2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_dbin2cubint(DPI_D2C_ARGS);
/* Values as text into DSQL_C_NCHAR (rules above); date and time values by
 * the context's lent models; intervals as INTERVAL literals; binary values
 * as hex text (cut at a whole byte with 70004); text columns converted
 * between the server's and the client's code pages (-70037 for a cut last
 * character when checked). */
QZ_API i32 dpi_dbit2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dbool2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_ddt2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dtstz2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_ddate2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dtm2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dtmtz2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_drd2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dbin2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cnchr(DPI_D2C_ARGS);
/* Into DSQL_C_NUMERIC (precision and scale set, sign and magnitude parsed
 * from the value's text; -70013 when that fails) and into DSQL_C_BINARY
 * (the value's bytes or its structure; text columns as hex text under the
 * compatibility switch 1, -70097 for a bad digit). */
QZ_API i32 dpi_dbit2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cnum(DPI_D2C_ARGS);
QZ_API i32 dpi_dbit2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_drd2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dbin2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cbin(DPI_D2C_ARGS);
/* Dates, times and timestamps into dpi_date_t, dpi_time_t and
 * dpi_timestamp_t (also in a DSQL_C_BINARY buffer); WITH LOCAL TIME ZONE
 * values shifted by the session zone; text parsed by the lent model or
 * without one (-70015 when it is not a date). */
QZ_API i32 dpi_ddate2cdate(DPI_D2C_ARGS);
QZ_API i32 dpi_dtm2ctm(DPI_D2C_ARGS);
QZ_API i32 dpi_ddt2cdate(DPI_D2C_ARGS);
QZ_API i32 dpi_ddt2ctm(DPI_D2C_ARGS);
QZ_API i32 dpi_ddt2ctmsp(DPI_D2C_ARGS);
QZ_API i32 dpi_dtstz2ctmsp(DPI_D2C_ARGS);
QZ_API i32 dpi_ddate2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dtm2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_ddt2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2cdate(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2ctm(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2ctmsp(DPI_D2C_ARGS);
/* Intervals into numbers (single-field kinds only: -70008 for the others,
 * -70000 for an unknown kind), intervals, numbers, decimals and text into
 * dpi_interval_t (28 bytes; text the parser refuses: -70008). */
QZ_API i32 dpi_divYM2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cssint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cusint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2csint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cuint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cfloat(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cdoub(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cbit(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cstint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cutint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2csbint(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cubint(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2civYM(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civDH(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civDMI(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civDS(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civHMI(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civHS(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2civMIS(DPI_D2C_ARGS);
QZ_API i32 dpi_divYM2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_divDT2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dtint2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dsint2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dint2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dbint2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dfloat2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_ddoub2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_ddec2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civY(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civM(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civD(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civH(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civS(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civYM(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civDH(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civDMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civDS(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civHMI(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civHS(DPI_D2C_ARGS);
QZ_API i32 dpi_dchr2civMIS(DPI_D2C_ARGS);
/* Object values and BFILEs into application handles: built with the
 * object and BFILE handles; until then they answer -70008. */
QZ_API i32 dpi_dcls2ccls(DPI_D2C_ARGS);
QZ_API i32 dpi_darr2carr(DPI_D2C_ARGS);
QZ_API i32 dpi_drec2crec(DPI_D2C_ARGS);
QZ_API i32 dpi_dsarr2csarr(DPI_D2C_ARGS);
QZ_API i32 dpi_dblob2ccls(DPI_D2C_ARGS);
QZ_API i32 dpi_dcls2cbin(DPI_D2C_ARGS);
QZ_API i32 dpi_dbfile2cnchr(DPI_D2C_ARGS);
QZ_API i32 dpi_dbfile2cbfile(DPI_D2C_ARGS);

/* ---- 6. Application values to database values ---------------------------------- */

/* Converts one application value (src, src_len bytes, of type ctype) into
 * the stored form of column type dtype at dst (dst_cap bytes): clears the
 * three outputs; -70047 for a positive length without a source; -70008
 * for DSQL_C_LOB_HANDLE, DSQL_C_RSET, DSQL_C_WCHAR, DSQL_C_CHAR; BFILE
 * columns first; -70008 for DSQL_C_BFILE elsewhere; for the variable
 * types a length of -3 measured to the first NUL and any other negative
 * length -70047; an empty variable value gives 70001 (send NULL) for a
 * fixed-length column, and in the server's compatible mode 2 for every
 * column but the composite ones; then the cell of c2d_map (-70008 when
 * there is none).
 *
 * Every converter below writes the stored form at dst and its length in
 * *dst_len, and the source taken in *src_used and *src_used2 (UTF-16
 * sources: characters in *src_used where the family says so).  Fixed-size
 * targets assume room for their stored form; text, LOB and object targets
 * read dst_cap.  Results: 70000; 70001 send NULL; 70002 dst full (CLOB:
 * go on with the rest); 70005 a dropped fraction; -70005 too long for the
 * column; -70008; -70011 text that does not parse or exceeds 1024 bytes;
 * -70012 out of range or a binary source of the wrong length; -70013;
 * -70015 bad date text; -70016 a structure field out of range; -70100 a
 * ROWID an older server cannot take. */
QZ_API i32 dpi_ctype2dtype(const void* src, i64 src_len, dpi_ctype ctype, u8* dst, u64 dst_cap,
                           const dpi_dtype* dtype, dpi_cnvt_ctx* ctx, u64* dst_len, u64* src_used, u64* src_used2);

/* Rules of the character columns: 1 when text of n bytes is too long for
 * a CHAR column of the declared length (0: no declared length, 32,767
 * bytes); 1 when every byte of text from the limit (the declared length,
 * or 32,767) to n - 1 is a blank (also when n is within the limit). */
QZ_API i32 dpi_should_validate_chr_val(u64 n, u64 declared);
QZ_API i32 dpi_str_excess_chr_is_space(const u8* text, u64 n, u64 declared);
/* The escapes {d '...'}, {t '...'} and {ts '...'} (keyword in any letter
 * case) rewritten as date '...', time '...' and timestamp '...'; other
 * text copied unchanged (trailing NUL bytes dropped).  out must hold len +
 * 5 bytes; returns the length written (no terminator). */
QZ_API u32 dpi_str_copy_escape(const char* text, u32 len, char* out);
/* Rounds a fraction (nanoseconds) half up to frac_prec digits; a full
 * second is carried through minutes, hours and days up to the leading
 * field of the interval kind.  *unit gets the unit of the kept digits in
 * nanoseconds (1 after a carry or for 9 digits).  Returns 0. */
QZ_API i32 dpi_fraction_round(u64* day, u64* hour, u64* minute, u64* second, u64* fraction, u64* unit, i32 frac_prec,
                              i32 kind);
/* Text and bytes into CHAR, VARCHAR and CLOB columns: converted to the
 * server's code page; longer than the declared length only when the excess
 * is blanks and SPACE_TRUNC is on (-70005 otherwise); CHAR padded with
 * blanks; CLOB returns 70002 when dst fills. */
QZ_API i32 dpi_cbin2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_utf16todchr(DPI_C2D_ARGS);
QZ_API i32 dpi_utf16todvchr(DPI_C2D_ARGS);
/* Text into BIT, TINYINT, SMALLINT, INT, BIGINT, DEC, REAL, DOUBLE and
 * BOOLEAN columns with the context's decimal character. */
QZ_API i32 dpi_cchr2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dtint(DPI_C2D_ARGS);
/* Numbers, BIT bytes, raw bytes of the target's width, NUMERIC structures
 * and single-field interval structures into integer, float, BIT and
 * BOOLEAN columns; a NaN into an integer column gives -70012. */
QZ_API i32 dpi_cbin2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dtint(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dbit(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dbool(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2ddoub(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dfloat(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dint(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dint64(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dsint(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dtint(DPI_C2D_ARGS);
/* Numbers into DEC columns fitted to the column's precision and scale
 * (-70013 when they do not fit). */
QZ_API i32 dpi_cbin2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2ddec(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2ddec(DPI_C2D_ARGS);
/* Numbers, BIT bytes, dates and intervals as text into CHAR (padded),
 * VARCHAR and CLOB columns. */
QZ_API i32 dpi_cbit2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cbit2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cdate2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cdate2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cdate2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cdoub2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cfloat2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cinterval2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cinterval2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cinterval2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cnum2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2dvchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cushott2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dchr(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dtext(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2dvchr(DPI_C2D_ARGS);
/* Text (by the lent date models, escapes {d}, {t}, {ts} accepted) and
 * date-time structures into date and time columns, fractions rounded to
 * the column's precision. */
QZ_API i32 dpi_cbin2ddate(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2ddt(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dtm(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2ddate(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2ddt(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dtm(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dtmtz(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dtstz(DPI_C2D_ARGS);
QZ_API i32 dpi_cdate2ddate(DPI_C2D_ARGS);
QZ_API i32 dpi_cdate2ddt(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2ddt(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2dtm(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2dtmtz(DPI_C2D_ARGS);
QZ_API i32 dpi_ctm2dtstz(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2ddate(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2ddt(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2dtm(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2dtmtz(DPI_C2D_ARGS);
QZ_API i32 dpi_ctmsp2dtstz(DPI_C2D_ARGS);
/* Integers, interval structures and text into interval columns. */
QZ_API i32 dpi_cchr2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_civD2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civDH2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civDMI2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civDS2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civH2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civHMI2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civHS2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civM2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_civMI2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civMIS2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civS2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_civY2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_civYM2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_csshort2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_cstint2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_cushort2divYM(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2divDT(DPI_C2D_ARGS);
QZ_API i32 dpi_cutint2divYM(DPI_C2D_ARGS);
/* Bytes and hex text into BINARY (padded with zeros), VARBINARY and BLOB
 * columns; dst_cap is checked (-70005). */
QZ_API i32 dpi_cbin2dbin(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dblob(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dvbin(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dbin(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dblob(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dvbin(DPI_C2D_ARGS);
/* ROWIDs from text, bytes and legacy integers, in the form the server's
 * protocol level takes. */
QZ_API i32 dpi_cbin2drd(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2drd(DPI_C2D_ARGS);
QZ_API i32 dpi_csbint2drd(DPI_C2D_ARGS);
QZ_API i32 dpi_cslong2drd(DPI_C2D_ARGS);
QZ_API i32 dpi_cubint2drd(DPI_C2D_ARGS);
QZ_API i32 dpi_culong2drd(DPI_C2D_ARGS);
/* Object values and BFILEs: built with the object and BFILE handles;
 * until then they answer -70008. */
QZ_API i32 dpi_carr2darr(DPI_C2D_ARGS);
QZ_API i32 dpi_cbin2dcls(DPI_C2D_ARGS);
QZ_API i32 dpi_ccls2dblob(DPI_C2D_ARGS);
QZ_API i32 dpi_ccls2dcls(DPI_C2D_ARGS);
QZ_API i32 dpi_crec2drec(DPI_C2D_ARGS);
QZ_API i32 dpi_csarr2dsarr(DPI_C2D_ARGS);
QZ_API i32 dpi_cchr2dbfile(DPI_C2D_ARGS);
QZ_API i32 dpi_cbfile2dbfile(DPI_C2D_ARGS);

/* ---- 7. Batch columns to application arrays ------------------------------------- */

/* Converts rows first_row .. first_row + n_rows - 1 of a batch column of
 * type dtype into element 0 .. n_rows - 1 of the application's
 * column-wise arrays (fill): BFILE columns first; empty or blank text
 * into a type other than DSQL_C_NCHAR, DSQL_C_BINARY and DSQL_C_DEFAULT
 * marks its row -70014; a DEC without precision and scale as
 * DSQL_C_DEFAULT follows DEC2DOUB; then the cell of d2c_map_ex (-70008
 * when there is none).  src_lens and copied may be NULL.
 *
 * Every converter below: skips NULL rows (indicator -1; -70032 for the
 * row without an indicator array) and rows already failed; records each
 * row's error or warning in err (diagnostic, row flag, status 5 or 6,
 * counts); writes the full length and the bytes written of each converted
 * row.  A negative result concerns the whole call (rows before it keep
 * what they got, rows after it are untouched): -70008 for an interval kind
 * the member does not read, -70018 for an element stride below a fixed
 * width.  Otherwise 70000, whatever the rows gave. */
QZ_API i32 dpi_dtype2ctype_ex(const dpi_dtype* dtype, struct bdta3_col* col, u32 first_row, u32 n_rows,
                              dpi_ctype ctype, dpi_cnvt_ctx* ctx, i32* src_lens, i64* copied, dpi_fill_info* fill,
                              dpi_row_err_info* err);

/* Text, numbers, dates, binary values and ROWIDs into text, numeric,
 * binary, date, time, timestamp and NUMERIC arrays.  dpi_dtint2cssint_ex
 * forwards to dpi_dsint2cssint_ex. */
QZ_API i32 dpi_dbin2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbin2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbin2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbin2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbit2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cdate_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2ctm_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2ctmsp_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddate2cdate_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddate2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddt2cdt_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cusint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_drd2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_drd2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_drd2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_drd2csint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_drd2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_drd2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dsint2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dsint2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dtint2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dtint2cssint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dtint2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dtint2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dtm2ctm_ex(DPI_D2C_EX_ARGS);
/* Numbers, intervals and interval text into interval structure arrays,
 * intervals into numbers, and BFILE columns: built with the interval array
 * families and the BFILE handles; until then they answer -70008. */
QZ_API i32 dpi_dbint2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbint2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civDH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civDMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civDS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civHMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civHS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civMIS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civYM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dchr2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddec2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_ddoub2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dfloat2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dint2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civDH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civDMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civDS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civD_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civHMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civHS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civH_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civMIS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civMI_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2civS_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divDT2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cbin_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cbit_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cdoub_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cfloat_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2civM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2civYM_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2civY_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cnum_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2csbint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cstint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cubint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cuint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_divYM2cutint_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbfile2cnchr_ex(DPI_D2C_EX_ARGS);
QZ_API i32 dpi_dbfile2cbfile_ex(DPI_D2C_EX_ARGS);
/* Writes the fields of a datetime value into *ts (the zone is not read). */
QZ_API void dpi_ddt_set_cdt_val(const struct qztime* value, dpi_timestamp_t* ts);

/* ---- 8. Day-time intervals to application interval structures ----------------------- */

/* One day-time interval value of kind `kind` (0..12, the kinds the value
 * lacks count as 0) into *out, which the caller cleared: the target's
 * leading field takes the whole interval in its unit, each following
 * field the remainder, the fraction only where both have seconds;
 * magnitudes in the fields, sign 1 when a field of the value is negative
 * and a written field is not zero. */
QZ_API void dpi_divDT2civD_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
QZ_API void dpi_divDT2civH_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
QZ_API void dpi_divDT2civMI_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
QZ_API void dpi_divDT2civS_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
QZ_API void dpi_divDT2civDH_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
QZ_API void dpi_divDT2civDMI_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
QZ_API void dpi_divDT2civDS_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
QZ_API void dpi_divDT2civHMI_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
QZ_API void dpi_divDT2civHS_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
QZ_API void dpi_divDT2civMIS_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
/* The structure of the value's own kind (not cleared first: only the type,
 * the sign and the kind's fields are written). */
QZ_API void dpi_divDT2cbin_low(const struct interval_dt* value, dpi_interval_t* out, u16 kind);
/* The interval type word of a kind with leading precision 9 and
 * fractional precision 6: kind * 256 + 150. */
QZ_API u32 dpi_ymdt_get_max_prec(u32 kind);


#ifdef __cplusplus
}
#endif

#endif /* QZDPI_H */
