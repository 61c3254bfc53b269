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
 *    -1 error (an error record was added to the handle's diagnostics, or
 *    where a call says so to another handle it takes: dpi_copy_desc's
 *    target, the connection of a statement's subscription calls; a failure
 *    that found no cause of its own is recorded as DPI_ERR_NETWORK when a
 *    dpi_kill_con ended the call, else as DPI_ERR_INTERNAL), -2
 *    invalid handle (NULL, a wrong kind or a freed handle; nothing is
 *    recorded).  A statement of a connection whose link was lost (a
 *    network failure, dpi_kill_con, a switch that found no server) is no
 *    longer usable: its calls answer -2 with no record until a switch to
 *    another server rebuilds it (AUTO_RECONNECT: the call that lost the
 *    link answers -1 with DPI_ERR_SWITCHED, and the next call on a
 *    statement of the connection first rebuilds every such statement on
 *    the new session, prepared ones prepared again with their bindings
 *    kept) or the logout frees it.
 *  - Memory: a call that lacks memory answers -1 with DPI_ERR_OUT_OF_MEMORY
 *    (-70017), whether it ran short building its request or receiving and
 *    reading the reply (a result's rows and column descriptions included),
 *    over every transport.  The server may have run the request; the
 *    reply is dropped whole and the session stays usable.  A statement
 *    keeps what it had: an execution opens no result, and a fetch keeps
 *    its cursor where it was (the next fetch asks for the same rows)
 *    unless it placed rows before memory ran out: those it reports as
 *    fetched (see dpi_fetch).  Only where the rest of a reply
 *    could not be read after memory ran out (the link failed meanwhile) is
 *    the session dropped as for a lost link: the record's text is then
 *    "Out of memory, the session was dropped" and the connection's next
 *    call answers DPI_ERR_CON_NOT_OPENED (-70025).
 *  - Every call first empties the diagnostics of the handle it is given;
 *    the application reads the records of the last call with
 *    dpi_get_diag_rec and dpi_get_diag_field.
 *  - Texts are NUL-terminated unless a length travels with them; a length
 *    of DSQL_NTS (-3) means NUL-terminated.
 *  - The library starts itself when it is loaded and stops when it is
 *    unloaded or the process exits; dpi_init and dpi_deinit only add and
 *    remove a reference.  Unloading it (the dlclose that drops its last
 *    load) stops it whatever references dpi_init added, and gives back
 *    everything it made while loaded: its buffers, tables and settings,
 *    the blocks each thread kept for reuse, its descriptors, its threads
 *    and the libraries it loaded.  So a program may load and unload it
 *    any number of times (a driver manager that loads it per connection)
 *    and stays the size of one load; what the system keeps for good (a
 *    library that cannot be unloaded, which a library it loads may pull
 *    in) is kept once, not once per load.  The application logs out and
 *    frees its handles first: a handle still allocated at the unload
 *    keeps its memory, and a connection still logged in its link, for as
 *    long as the process runs.  No call may run on any thread while the
 *    library is unloaded or while the process exits, and no handle of a
 *    load is used after its unload.
 *  - Threads: any call may be made from any thread, beside any other.
 *    Calls on distinct connections run at once; on one connection they run
 *    one at a time.  Every call on a connection or on a handle that belongs
 *    to it (its statements and their descriptors, user descriptors, LOB
 *    locators, BFILEs, object values and object descriptors, and the
 *    diagnostics of any of them) holds the connection from its start to
 *    its return; a call from another thread waits for its turn, and the
 *    calls that wait are let in in the order they came.  Two calls run
 *    beside the call that holds the connection: dpi_cancel, which has the
 *    server end that call's work, and the first step of dpi_kill_con,
 *    which shuts the link down (see each).  So a call that waits for its
 *    server holds the connection, a logout or free of it included, until
 *    its reply comes, DETECT_TIMEOUT passes (see dpi_exec), a dpi_cancel
 *    ends it or a dpi_kill_con drops the link.  A call on two handles of
 *    two connections (dpi_copy_desc, dpi_lob_assign, dpi_lob_is_equal,
 *    dpi_bind_obj_desc) holds both connections until it ends, so a logout
 *    or free of either connection waits for it.  A call over a whole
 *    environment (dpi_end_tran on an environment) takes its connections
 *    one at a time, each as a call on it.  An environment is held the
 *    same way by every call on it (its attributes and diagnostics, the
 *    allocation and free of its connections, dpi_end_tran over it,
 *    dpi_alloc_handle and dpi_free_handle of kinds 1 and 2), but those
 *    calls do not wait for one another.  A handle that a call frees (or a
 *    logout or free of its connection, or dpi_free_env) gives -2 to every
 *    call that starts after the free began, those that waited for their
 *    turn meanwhile included, without its memory being read; the free
 *    returns once the calls that held the handle have ended; a free that
 *    is refused frees nothing.
 *  - fork: a process may fork at any moment, also while other threads of
 *    it are inside calls of the library; the library's own locks and its
 *    calls into the crypto library are quiesced around the fork, so the
 *    child never finds one of them held.  (Not so the calls of a TLS link
 *    into the TLS library, which may wait for the network: a child forked
 *    while another thread's TLS handshake or transfer runs may find that
 *    library's locks held; nor a crypto call the host program makes
 *    itself.)  What the child (without exec) inherited, every environment,
 *    connection and handle made before the fork, is a copy of the
 *    parent's, and a logged-in connection's server session is the one the
 *    parent has.  The child may, with each:
 *     - make its own instead: dpi_alloc_env, then handles of its own, as
 *       any process (sound in every case);
 *     - free it: the free of an inherited handle (dpi_free_env,
 *       dpi_free_con, dpi_free_stmt, dpi_free_desc, dpi_free_lob_locator,
 *       dpi_free_bfile, dpi_free_obj, dpi_free_obj_desc, dpi_free_handle)
 *       returns 0 at once, in any order and whether or not the connection
 *       is logged in, with no word to the server (no logout: the parent's
 *       session goes on) and no wait for calls the parent's threads were
 *       making; the handle then answers -2 in the child as a freed one.
 *       Its memory and descriptors stay as the fork copied them until the
 *       child ends;
 *     - use it alone: from one thread, while the parent leaves it alone
 *       (the server sees one session).  This holds only for a handle on
 *       which no call ran in the parent at the fork: a call on a
 *       connection, or a handle of one, whose call lock a parent's thread
 *       held or waited for at the fork answers -2 and waits for nothing;
 *       an environment another thread was calling on at the fork may
 *       stay locked for ever in the child.  A process that forks from its
 *       only thread may thus go on with what it inherited in the child.
 *    The same holds for the child's children.
 *  - Freed handle values: a handle's value is the address of its record.
 *    A freed handle answers -2 to every call of its kind for as long as
 *    no new handle of that kind has its value.  The library holds the
 *    records of the last 8 handles of each kind it released (freed by the
 *    application, or with their connection, statement or object value)
 *    and lets the oldest go only when one more is released; so a new
 *    handle of a kind is never given the value of one of the last 8
 *    handles of that kind released before it.  After that the value may
 *    come back, and a copy of the old value then reaches the new handle.
 *    The one exception is the statement pool: a freed statement's value,
 *    with the values of its own descriptors, may be given out again by
 *    the next dpi_alloc_stmt on the same connection, a copy of the old
 *    value then reaching the new statement; a statement released outright
 *    is held back like any other, its own descriptors with it (they
 *    count as statements).  A freed
 *    value may meanwhile be given to a handle of another kind; a call of
 *    the old handle's kind still answers -2 for it.
 *  - Passwords, SSL pass phrases and UKEY PINs are never written to a
 *    diagnostic or a log and are wiped from the library's memory at logout
 *    and release.
 *  - Descriptors: every descriptor the library opens (the sockets of
 *    sessions over TCP, Unix sockets and reliable UDP, their wake-up
 *    counters, trace and log files, pipes) is close-on-exec from the moment
 *    it is made.  A System V IPC session holds no descriptor.  An
 *    application that forks and executes another program hands that
 *    program none of them, so a spawned child never keeps a session's
 *    server link open after the application ends.  Libraries the client
 *    loads at run time (TLS, LDAP, Kerberos) keep their own descriptors.
 *
 * For a programmer who knows ODBC: the calls follow its model (handles,
 * attributes, bind/execute/fetch, data at execution, descriptors) with
 * these differences.
 *  - Text C types: DSQL_C_NCHAR is narrow text in the connection's local
 *    code page, NUL-terminated (ODBC's SQL_C_CHAR); DSQL_C_CHAR is narrow
 *    text written with no terminator (the length comes back through the
 *    indicator); DSQL_C_WCHAR is UTF-16 text.
 *  - No SQLSTATEs: a diagnostic record carries a numeric code and a text
 *    only.  Codes -70000.. and 70000.. are the library's own (named in
 *    qz/dpicodes.h, DPI_ERR_* and DPI_WARN_*); other codes are the
 *    server's (qz/errcodes.h).
 *  - dpi_get_diag_rec copies at most len - 1 bytes and a NUL and writes
 *    the number of bytes copied (not the full length) into *text_len; it
 *    returns 0 also when the text was cut.  dpi_get_diag_field with
 *    DSQL_DIAG_MESSAGE_TEXT reports the full length and returns 1 when it
 *    cuts.
 *  - Time-outs: DSQL_ATTR_LOGIN_TIMEOUT is in milliseconds (ODBC:
 *    seconds); the query time-out (DSQL_ATTR_QUERY_TIMEOUT) and the
 *    connection time-out are handed to the server unchanged.  The library
 *    itself times out the login and, after it, the wait for each reply
 *    when the client service file's DETECT_TIMEOUT (seconds, 0 by
 *    default: no limit) is set and DPI_TCP_DETECT is on (the default): see
 *    dpi_exec.  Every key of the client service file qz_svc.conf is
 *    described in client-settings.md, installed with the library under
 *    share/doc/qzdpi/.
 *  - SQL texts and names are sdbyte* (signed bytes): in C++ a string
 *    literal needs a cast, e.g. dpi_exec_direct(stmt, (sdbyte*)"select 1").
 *  - Attribute values that are numbers have named constants below
 *    (DSQL_AUTOCOMMIT_ON, DSQL_TXN_READ_COMMITTED, DSQL_CURSOR_STATIC...);
 *    integers travel in the value pointer itself, as in ODBC.
 */
#ifndef QZDPI_H
#define QZDPI_H

#include "qz/base.h"
#include "qz/dpicodes.h"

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
#define DSQL_ATTR_LOCAL_CODE         12345 /* a connection's, logout: the environment's */
#define DSQL_ATTR_LANG_ID            12346 /* a connection's, logout: the environment's */
#define DSQL_ATTR_CONNECTION_POOLING 12347
#define DSQL_ATTR_TIME_ZONE          12348
#define DSQL_ATTR_CON_CACHE_SZ       12349
#define DSQL_ATTR_DEC2DOUB_CNVT      12350
/* DSQL_ATTR_CHAR_CHECK (CHAR_CHK of the service file) sets the text rule,
 * one for all character data an application sends: SQL text and cursor
 * names, parameter values (bound, or given at execution once the last
 * piece is in) and LOB writes, narrow or UTF-16.  Text that is not valid
 * in its code page, that its conversion to the server's code page would
 * alter, or whose last character the end of the text cuts off (in UTF-16
 * a half unit or a high surrogate without its pair) is refused with 1
 * (the default), before anything of it is sent; with 0 it goes as the
 * code pages convert it (replacement characters; copied as it is where
 * nothing is converted), the cut last character left out, and the call
 * answers 1 with DPI_WARN_CHAR_NOT_INTEGRATED.  A LOB write is text of its
 * own at a position that the application's next write continues: a last
 * character its end cuts off is left out with DPI_WARN_CHAR_NOT_INTEGRATED
 * under either setting (the units written tell where the next write
 * starts), and the rest follows the rule.  Each call names its refusal
 * code. */
#define DSQL_ATTR_CHAR_CHECK         12351
#define DSQL_ATTR_CHAR_TRUNC         12352
#define DSQL_ATTR_FNUM2CHAR_MODE     12353

/* Connection attributes. */
#define DSQL_ATTR_QUERY_TIMEOUT            0
#define DSQL_ATTR_MAX_ROWS                 1
#define DSQL_ATTR_ASYNC_ENABLE             4
#define DSQL_ATTR_ACCESS_MODE              101 /* logout: read-write */
#define DSQL_ATTR_AUTOCOMMIT               102
#define DSQL_ATTR_LOGIN_TIMEOUT            103 /* milliseconds (ODBC: seconds); kept at logout */
/* DSQL_ATTR_TRACE and DSQL_ATTR_TRACEFILE are not implemented (set and get
 * answer -1 with DPI_ERR_NOT_IMPLEMENTED): the API call trace is switched on
 * for the process by the DPI_TRACE key of the client service file. */
#define DSQL_ATTR_TRACE                    104
#define DSQL_ATTR_TRACEFILE                105
#define DSQL_ATTR_TXN_ISOLATION            108 /* logout: read committed */
#define DSQL_ATTR_CURRENT_CATALOG          109
#define DSQL_ATTR_PACKET_SIZE              112
#define DSQL_ATTR_CONNECTION_TIMEOUT       113
#define DSQL_ATTR_CONNECTION_DEAD          1209
#define DSQL_ATTR_AUTO_IPD                 10001
#define DSQL_ASYNC_MODE                    12001
#define DSQL_ATTR_SERVER_CODE              12349
#define DSQL_ATTR_LOGIN_PORT               12350 /* logout: 5236 */
#define DSQL_ATTR_STR_CASE_SENSITIVE       12351
#define DSQL_ATTR_LOGIN_USER               12352
#define DSQL_ATTR_MAX_ROW_SIZE             12353
#define DSQL_ATTR_CURRENT_SCHEMA           12354
#define DSQL_ATTR_INSTANCE_NAME            12355
#define DSQL_ATTR_LOGIN_SERVER             12356
#define DSQL_ATTR_APP_NAME                 12357
#define DSQL_ATTR_COMPRESS_MSG             12358 /* logout: COMPRESS_MSG of the library */
#define DSQL_ATTR_USE_STMT_POOL            12359
#define DSQL_ATTR_SERVER_MODE              12360
#define DSQL_ATTR_SERVER_VERSION           12400
#define DSQL_ATTR_SSL_PATH                 12401 /* logout: empty */
#define DSQL_ATTR_SSL_PWD                  12402 /* logout: empty */
#define DSQL_ATTR_MPP_LOGIN                12403 /* logout: 0 */
#define DSQL_ATTR_TRX_STATE                12404
#define DSQL_ATTR_UKEY_NAME                12405 /* logout: empty */
#define DSQL_ATTR_UKEY_PIN                 12406 /* logout: empty */
#define DSQL_ATTR_CLIENT_VERSION           12407
#define DSQL_ATTR_RWSEPARATE               12408 /* logout: RW_SEPARATE of the library */
#define DSQL_ATTR_RWSEPARATE_PERCENT       12409 /* logout: RW_PERCENT of the library */
#define DSQL_ATTR_CURSOR_ROLLBACK_BEHAVIOR 12410
#define DSQL_ATTR_UDP_FLAG                 12411 /* logout: UDP_MODE of the library */
#define DSQL_ATTR_OSAUTH_TYPE              12412
#define DSQL_ATTR_INET_TYPE                12413 /* logout: PROTOCOL_TYPE of the library */
#define DSQL_ATTR_DDL_AUTOCOMMIT           12414
#define DSQL_ATTR_LOGIN_CERTIFICATE        12415 /* logout: LOGIN_CERTIFICATE of the library */
#define DSQL_ATTR_LAST_LOGIN_IP            12416
#define DSQL_ATTR_LAST_LOGIN_DT            12417
#define DSQL_ATTR_FAILED_LOGIN_ATTEMPT     12418
#define DSQL_ATTR_PASSWORD_GRACE_TIME      12419
#define DSQL_ATTR_PASSWORD_LIFE_REMAINING  12420
#define DSQL_ATTR_SPACE_TRUNC              12422
#define DSQL_ATTR_ORA_DATE_FMT             12423
#define DSQL_ATTR_COMPATIBLE_MODE          12424
#define DSQL_ATTR_TCNAME_LOWER             12425
#define DSQL_ATTR_SHAKE_CRYPTO             12426 /* logout: SHAKE_CRYPTO of the library */
#define DSQL_ATTR_QUOTE_REPLACE            12427
/* DSQL_ATTR_FE_MODE 1: the values of encrypted columns are encrypted and
 * decrypted on the client, with column keys the server hands out wrapped
 * for the key owner (whose private key the client reads from ./femks).  A
 * column key serves only the session it was fetched on: another
 * connection, or this one once it logged on again or switched to any
 * server, fetches its own, and the library wipes it when that session
 * ends (logout, a lost link, a new login, the connection's free).  An
 * execution whose values were encrypted is never moved to another server
 * by a redirect: it answers DPI_ERR_SWITCHED, and the next one encrypts
 * for the new session. */
#define DSQL_ATTR_FE_MODE                  12428
#define DSQL_ATTR_PROXY_CLIENT             12429
#define DSQL_ATTR_NLS_NUMERIC_CHARACTERS   12430
#define DSQL_ATTR_SVC_CONF_DIR             12431 /* logout: empty */
#define DSQL_ATTR_COMPATIBLE_MODE_INI      12432
#define DSQL_ATTR_DEC_WITH_ZERO            12433
#define DSQL_ATTR_PROTOCOL_LEVEL_20        13001
#define DSQL_ATTR_PROTOCOL_LEVEL           13456
#define DSQL_ATTR_CATALOG_PRIV_MODE        13457

/* What a logout gives back.  dpi_logout returns the attributes marked
 * "logout:" above, and the connection's code page and language, to the
 * environment's or the library's values, whatever the program set before
 * its login; a program that wants its own values again sets them again
 * before its next login:
 *  - DSQL_ATTR_LOCAL_CODE and DSQL_ATTR_LANG_ID: the environment's code
 *    page and language;
 *  - DSQL_ATTR_COMPRESS_MSG, DSQL_ATTR_UDP_FLAG, DSQL_ATTR_INET_TYPE,
 *    DSQL_ATTR_RWSEPARATE, DSQL_ATTR_RWSEPARATE_PERCENT,
 *    DSQL_ATTR_LOGIN_CERTIFICATE and DSQL_ATTR_SHAKE_CRYPTO: the library's
 *    values, which are the client service file's COMPRESS_MSG, UDP_MODE,
 *    PROTOCOL_TYPE, RW_SEPARATE, RW_PERCENT, LOGIN_CERTIFICATE and
 *    SHAKE_CRYPTO at the top of the file, else their defaults (compression
 *    1 where zlib is installed, UDP mode 2, TCP, no read-write separation,
 *    25 percent, no certificate, no cipher name);
 *  - DSQL_ATTR_LOGIN_PORT (the port of a server named without one): 5236;
 *    DSQL_ATTR_TXN_ISOLATION: read committed; DSQL_ATTR_ACCESS_MODE:
 *    read-write; DSQL_ATTR_MPP_LOGIN: 0; DSQL_ATTR_SVC_CONF_DIR (the
 *    connection's own service file), DSQL_ATTR_SSL_PATH,
 *    DSQL_ATTR_SSL_PWD, DSQL_ATTR_UKEY_NAME and DSQL_ATTR_UKEY_PIN: empty;
 *  - dpi_login2's new password is emptied.
 * The other settings of the service file's connection keys (TIME_ZONE,
 * CONNECT_TIMEOUT, ...) go back to the library's values too.  Every other
 * attribute keeps what the program set: the login time-out, autocommit,
 * the application name, the server-option items of
 * DSQL_ATTR_CURRENT_SCHEMA and DSQL_ATTR_PROXY_CLIENT and the switches.
 * A login that fails leaves every attribute as it was before it.
 *
 * Who wins at login.  The section of the service a login names is laid
 * over the connection's values when the login begins: its CHAR_CODE,
 * LANGUAGE, COMPRESS_MSG, UDP_MODE, PROTOCOL_TYPE, RW_SEPARATE,
 * RW_PERCENT, LOGIN_CERTIFICATE and SHAKE_CRYPTO win over
 * DSQL_ATTR_LOCAL_CODE, DSQL_ATTR_LANG_ID, DSQL_ATTR_COMPRESS_MSG,
 * DSQL_ATTR_UDP_FLAG, DSQL_ATTR_INET_TYPE, DSQL_ATTR_RWSEPARATE,
 * DSQL_ATTR_RWSEPARATE_PERCENT, DSQL_ATTR_LOGIN_CERTIFICATE and
 * DSQL_ATTR_SHAKE_CRYPTO (and over dpi_login2's protocol and cipher
 * names) for that login's session.  DSQL_ATTR_LOGIN_TIMEOUT, once set,
 * wins over the section's CONNECT_TIMEOUT. */

/* Values of the connection attributes. */
/* DSQL_ATTR_AUTOCOMMIT (default on).  Switching it on commits the open
 * transaction first.  An asynchronous execution still pending (whose
 * reply the switch's commit cannot pass: it answers 1 with
 * DPI_ERR_TRX_STATE_UNKNOWN) runs in the mode it was sent in; when that
 * was autocommit off, its transaction stays open until the next commit or
 * rollback (dpi_commit sends the COMMIT then, although autocommit is on). */
#define DSQL_AUTOCOMMIT_OFF 0
#define DSQL_AUTOCOMMIT_ON  1
/* DSQL_ATTR_ACCESS_MODE (default read-write). */
#define DSQL_MODE_READ_WRITE 0
#define DSQL_MODE_READ_ONLY  1
/* DSQL_ATTR_TXN_ISOLATION: the session's isolation level (default read
 * committed); other values are refused with DPI_ERR_INVALID_ATTR_VALUE. */
#define DSQL_TXN_READ_UNCOMMITTED 0
#define DSQL_TXN_READ_COMMITTED   1
#define DSQL_TXN_SERIALIZABLE     3
/* DSQL_ATTR_CURSOR_ROLLBACK_BEHAVIOR: a rollback closes the cursors of
 * the connection's statements, or leaves them (the default). */
#define DSQL_CB_CLOSE    1
#define DSQL_CB_PRESERVE 2
/* DSQL_ATTR_LANG_ID (also an environment attribute): the language of the
 * library's message texts. */
#define DSQL_LANG_CN    0 /* simplified Chinese */
#define DSQL_LANG_EN    1 /* English */
#define DSQL_LANG_CNT_HK 2 /* traditional Chinese */
/* DSQL_ATTR_RWSEPARATE: read-write separation off, or one of its two
 * modes. */
#define DSQL_RWSEPARATE_OFF 0
#define DSQL_RWSEPARATE_ON  1
#define DSQL_RWSEPARATE_ON2 4
/* Switch attributes that take 0 or 1 (DSQL_ATTR_MPP_LOGIN,
 * DSQL_ATTR_SPACE_TRUNC, DSQL_ATTR_COMPATIBLE_MODE, DSQL_ATTR_TCNAME_LOWER,
 * DSQL_ATTR_QUOTE_REPLACE, DSQL_ATTR_FE_MODE, DSQL_ATTR_DEC_WITH_ZERO,
 * DSQL_ATTR_COMPRESS_MSG, DSQL_ATTR_USE_STMT_POOL and the statement
 * switches below). */
#define DSQL_FALSE 0
#define DSQL_TRUE  1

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
/* An array of DSQL_ATTR_PARAMSET_SIZE u16 (unsigned short) entries, one
 * DSQL_PARAM_* status per parameter set. */
#define DSQL_ATTR_PARAM_STATUS_PTR       20
/* One u64 (unsigned 64-bit): the parameter sets processed. */
#define DSQL_ATTR_PARAMS_PROCESSED_PTR   21
#define DSQL_ATTR_PARAMSET_SIZE          22
#define DSQL_ATTR_ROW_BIND_OFFSET_PTR    23
#define DSQL_ATTR_ROW_OPERATION_PTR      24
/* An array of DSQL_ATTR_ROW_ARRAY_SIZE u16 (unsigned short) entries, one
 * row status per row of the rowset. */
#define DSQL_ATTR_ROW_STATUS_PTR         25
/* One u64 (unsigned 64-bit): the rows the last fetch returned. */
#define DSQL_ATTR_ROWS_FETCHED_PTR       26
#define DSQL_ATTR_ROW_ARRAY_SIZE         27
#define DSQL_ATTR_APP_ROW_DESC           10010
#define DSQL_ATTR_APP_PARAM_DESC         10011
#define DSQL_ATTR_IMP_ROW_DESC           10012
#define DSQL_ATTR_IMP_PARAM_DESC         10013
#define DSQL_ATTR_METADATA_ID            10014
#define DSQL_ATTR_SQL_CHARSET            20000
/* Batch errors of an execution with several parameter sets
 * (DSQL_ATTR_PARAMSET_SIZE above 1).  DSQL_ATTR_IGN_BP_ERR, 0 (default) or
 * 1 (other values: DPI_ERR_INVALID_ATTR_VALUE), read back as 4 bytes:
 *  - 0: the first parameter set that fails ends the execution; the call
 *    returns DSQL_ERROR and that set has DSQL_PARAM_ERROR in the parameter
 *    status array (DSQL_ATTR_PARAM_STATUS_PTR).
 *  - 1: a set that fails is skipped (DSQL_PARAM_ERROR, 0 in the affected
 *    rows array DSQL_ATTR_PARAM_AFFECT_ROWS_PTR) and the other sets are
 *    executed; the call returns DSQL_SUCCESS_WITH_INFO when some sets
 *    failed and the others succeeded, DSQL_ERROR when every set failed.
 * The flag is also sent to the server with each execution.
 * DSQL_ATTR_BP_MAX_ERRS: the server's limit on batch errors in one
 * execution, sent with each execution (low 32 bits; default 0); the
 * library itself does not count against it.  It can be set but not read
 * (get: DPI_ERR_INVALID_ATTR). */
#define DSQL_ATTR_IGN_BP_ERR             20001
#define DSQL_ATTR_BP_MAX_ERRS            20002
#define DSQL_ATTR_ROW_IND_BIND_TYPE      20003
#define DSQL_ATTR_PARAM_IND_BIND_TYPE    20004
#define DSQL_ATTR_FETCH_PACKAGE_SIZE     20005
#define DSQL_ATTR_PARAM_AFFECT_ROWS_PTR  20006
#define DSQL_ATTR_ADJUST_OBJ_DATA        87654

/* Values of the statement attributes. */
/* DSQL_ATTR_CURSOR_TYPE (default forward only); setting it also sets the
 * scrollable and sensitivity attributes. */
#define DSQL_CURSOR_FORWARD_ONLY  0
#define DSQL_CURSOR_KEYSET_DRIVEN 1
#define DSQL_CURSOR_DYNAMIC       2
#define DSQL_CURSOR_STATIC        3
/* DSQL_ATTR_CONCURRENCY. */
#define DSQL_CONCUR_READ_ONLY 1
#define DSQL_CONCUR_LOCK      2
#define DSQL_CONCUR_ROWVER    3
#define DSQL_CONCUR_VALUES    4
/* DSQL_ATTR_CURSOR_SCROLLABLE. */
#define DSQL_NONSCROLLABLE 0
#define DSQL_SCROLLABLE    1
/* DSQL_ATTR_CURSOR_SENSITIVITY. */
#define DSQL_UNSPECIFIED 0
#define DSQL_INSENSITIVE 1
#define DSQL_SENSITIVE   2
/* DSQL_ATTR_ASYNC_ENABLE (statement attribute). */
#define DSQL_ASYNC_ENABLE_OFF 0
#define DSQL_ASYNC_ENABLE_ON  1
/* DSQL_ATTR_RETRIEVE_DATA (stays on; off is answered with a warning). */
#define DSQL_RD_OFF 0
#define DSQL_RD_ON  1
/* DSQL_ATTR_USE_BOOKMARKS.  DSQL_UB_ON and DSQL_UB_VARIABLE both give the
 * 12-byte ROWID bookmarks, bound (column 0), read by dpi_get_data and used
 * by the bookmark fetch and bulk operations alike. */
#define DSQL_UB_OFF      0
#define DSQL_UB_ON       1
#define DSQL_UB_VARIABLE 2
/* DSQL_ATTR_ROW_BIND_TYPE, DSQL_ATTR_PARAM_BIND_TYPE: column-wise binding,
 * else the size of one row's structure. */
#define DSQL_BIND_BY_COLUMN 0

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

/* Allocates a handle of a kind (DSQL_HANDLE_*) as the call of that kind
 * does, *out getting it: 1 an environment (input must be NULL;
 * dpi_alloc_env), 2 a connection of an environment (dpi_alloc_con), 3 a
 * statement of a logged-in connection (dpi_alloc_stmt), 4 a user
 * descriptor of a logged-in connection (dpi_alloc_desc), 5 a LOB locator
 * of a statement (dpi_alloc_lob_locator), 6 an object value of a
 * connection (dpi_alloc_obj), 8 a BFILE of a logged-in connection
 * (dpi_alloc_bfile).  Returns that call's result: 0, or -1 with the
 * failure recorded on the input handle; -2 for a bad input handle, for
 * kind 7 (object descriptors come from dpi_desc_obj only) and for any
 * other kind. */
QZ_API DPIRETURN dpi_alloc_handle(sdint2 kind, dhandle input, dhandle* out);
/* Frees a handle of kinds 1 to 6 and 8 as the call of that kind does
 * (dpi_free_env, dpi_free_con, dpi_free_stmt, dpi_free_desc,
 * dpi_free_lob_locator, dpi_free_obj, dpi_free_bfile): 0, -1 or -2; -2
 * for kind 7 (dpi_free_obj_desc frees those) and any other kind. */
QZ_API DPIRETURN dpi_free_handle(sdint2 kind, dhandle handle);
/* A new environment with the library's language and code page; starts the
 * library when it is not running.  0, or -1 (no record: there is no
 * handle) when the library cannot start, out is NULL or memory is short. */
QZ_API DPIRETURN dpi_alloc_env(dhenv* out);
/* Frees an environment that has no connection left: 0; -1 with DPI_ERR_FUNC_SEQUENCE
 * while it has connections; -2 for a bad handle.  The calls on the
 * environment that start after the free began answer -2 (an allocation
 * of a connection that began before it, too, rather than adding one);
 * the free waits for the calls on it in progress (a dpi_end_tran over it
 * that waits for a call on one of its connections included), then frees
 * it. */
QZ_API DPIRETURN dpi_free_env(dhenv env);
/* A new connection of the environment, not logged in: 0; -1 with DPI_ERR_INVALID_PARAM_VALUE
 * (NULL out) or DPI_ERR_OUT_OF_MEMORY on the environment; -2 for a bad handle. */
QZ_API DPIRETURN dpi_alloc_con(dhenv env, dhcon* out);
/* Frees a connection that is logged out: 0; -1 with DPI_ERR_CON_IN_USE while it is
 * logged in or DPI_ERR_FUNC_SEQUENCE while a request is pending (one that
 * dpi_cancel was asked for is dropped instead); -2.  Its LOB locators,
 * BFILEs and object handles go with it.  As any call on the connection,
 * it waits for the call that holds it, a call on two connections that
 * holds it included (a descriptor copy or a LOB assign between
 * connections), until that call ends. */
QZ_API DPIRETURN dpi_free_con(dhcon con);
/* A statement of a logged-in connection (from its statement pool when it
 * holds one, else allocated on the server): 0; -1 with DPI_ERR_CON_NOT_OPENED
 * (not logged in), DPI_ERR_INVALID_PARAM_VALUE, DPI_ERR_FUNC_SEQUENCE (an
 * asynchronous call pending that no dpi_cancel was asked for),
 * DPI_ERR_OUT_OF_MEMORY or the server's error; -2. */
QZ_API DPIRETURN dpi_alloc_stmt(dhcon con, dhstmt* out);
/* Frees a statement: back to the connection's pool (at most 15) when it
 * may be reused, else freed on the server and released; 0, or -2.  A
 * pending asynchronous call on it gives -1 with DPI_ERR_FUNC_SEQUENCE,
 * unless dpi_cancel was asked for it: then its reply is awaited and
 * dropped first.  A dpi_cancel of it in progress is waited for. */
QZ_API DPIRETURN dpi_free_stmt(dhstmt stmt);
/* A user descriptor of a logged-in connection: 0; -1 with
 * DPI_ERR_INVALID_PARAM_VALUE, DPI_ERR_CON_NOT_OPENED, DPI_ERR_OUT_OF_MEMORY
 * or DPI_ERR_INTERNAL; -2. */
QZ_API DPIRETURN dpi_alloc_desc(dhcon con, dhdesc* out);
/* Frees a user descriptor (statements using it fall back to their own):
 * 0; -1 with DPI_ERR_INVALID_DESC_TYPE for a statement's own descriptor; -2. */
QZ_API DPIRETURN dpi_free_desc(dhdesc desc);
/* A LOB locator of a statement's connection: 0; -1 with DPI_ERR_INVALID_PARAM_VALUE or
 * DPI_ERR_OUT_OF_MEMORY (recorded on the connection and copied to the statement); -2. */
QZ_API DPIRETURN dpi_alloc_lob_locator(dhstmt stmt, dhloblctr* out);
/* The same from a connection, logged in or not. */
QZ_API DPIRETURN dpi_alloc_lob_locator2(dhcon con, dhloblctr* out);
/* Frees a LOB locator: 0 or -2. */
QZ_API DPIRETURN dpi_free_lob_locator(dhloblctr lob);
/* A BFILE of a logged-in connection: 0; -1 with DPI_ERR_CON_NOT_OPENED,
 * DPI_ERR_INVALID_PARAM_VALUE or DPI_ERR_OUT_OF_MEMORY; -2. */
QZ_API DPIRETURN dpi_alloc_bfile(dhcon con, dhbfile* out);
/* Frees a BFILE: 0 or -2. */
QZ_API DPIRETURN dpi_free_bfile(dhbfile bfile);
/* Gives a fresh or constructed BFILE the directory alias dir (at most 128
 * bytes) and the file name file (at most 256 bytes), NUL-terminated texts
 * in the client's code page kept in the server's (NULL or empty: empty).
 * 0; -1 with DPI_ERR_HANDLE_STATUS (the handle holds a fetched value) or
 * DPI_ERR_INVALID_PARAM_VALUE (a name too long or not convertible; the
 * alias may then be set and the name empty); -2.  Never halts. */
QZ_API DPIRETURN dpi_bfile_construct(dhbfile bfile, udbyte* dir, udbyte* file);
/* Writes the alias and the file name in the client's code page into dir
 * (dir_cap bytes with the terminator) and file (file_cap bytes), their
 * full byte lengths into *dir_len and *file_len (each optional); a
 * capacity of 0 asks for the length only.  0; 1 with DPI_WARN_STR_TRUNCATE
 * when a name was cut or only measured; -1 with DPI_ERR_INVALID_PARAM_VALUE
 * (a NULL buffer with a capacity) or DPI_ERR_STR_NOT_INTEGRATED (a stored
 * name ends inside a character); -2. */
QZ_API DPIRETURN dpi_bfile_get_name(dhbfile bfile, udbyte* dir, udint4 dir_cap, udint4* dir_len, udbyte* file,
                                    udint4 file_cap, udint4* file_len);
/* Reads up to count bytes (0: as many as fit) of a fetched BFILE from
 * byte offset (from 1) into buf (buf_len bytes, ctype DSQL_C_BINARY)
 * through the server the value came from; *read_len (optional) the bytes
 * read.  0 when the file ended with the data, 100 when it was already at
 * its end, 1 with DPI_WARN_STR_TRUNCATE when the file goes on; -1 with
 * DPI_ERR_DESC_INDEX (offset 0), DPI_ERR_INVALID_DATA_BUF, DPI_ERR_INVALID_CTYPE,
 * DPI_ERR_HANDLE_STATUS (no fetched value), DPI_ERR_INVALID_PARAM_VALUE
 * (a negative count), DPI_ERR_INVALID_COMM_MSG (a reply longer than the room
 * left), the exchange's or the server's code; -2.  Requires a logged-in
 * connection. */
QZ_API DPIRETURN dpi_bfile_read(dhbfile bfile, udint8 offset, sdint2 ctype, slength count, dpointer buf,
                                slength buf_len, slength* read_len);

/* Object descriptors and object values.  Attribute ids of
 * dpi_get_obj_desc_attr (10: the type's scale word, i32; 11: the index
 * table's fourth word, i32, also answered) and of dpi_get_obj_attr. */
#define DSQL_ATTR_OBJ_TYPE          1
#define DSQL_ATTR_OBJ_PREC          2
#define DSQL_ATTR_OBJ_SCALE         3
#define DSQL_ATTR_OBJ_DESC          4
#define DSQL_ATTR_OBJ_FIELD_COUNT   5
#define DSQL_ATTR_OBJ_NAME          6
#define DSQL_ATTR_OBJ_SCHAME        7
#define DSQL_ATTR_OBJ_KEY_TYPE      8
#define DSQL_ATTR_OBJ_CLNT_TYPE     9
#define DSQL_ATTR_OBJ_VAL_COUNT     1
/* Describes the composite type name (at most 128 bytes) of schema (NULL or
 * empty: by name alone) on the server; dpi_desc_obj2 names a package too.
 * *out a new object descriptor of the connection, freed by
 * dpi_free_obj_desc or at logout.  0 (1 with a warning of the read); -1
 * with DPI_ERR_FUNC_SEQUENCE, DPI_ERR_INVALID_PARAM_VALUE (a name missing,
 * empty or over 128 bytes), DPI_ERR_NULL_POINTER, DPI_ERR_CON_NOT_OPENED,
 * DPI_ERR_OUT_OF_MEMORY, or the server's first record; -2.  Never halts. */
QZ_API DPIRETURN dpi_desc_obj(dhcon con, sdbyte* schema, sdbyte* name, dhobjdesc* out);
QZ_API DPIRETURN dpi_desc_obj2(dhcon con, sdbyte* schema, sdbyte* package, sdbyte* name, dhobjdesc* out);
/* Reads attribute id (DSQL_ATTR_OBJ_*) of the described type (n 0) or of
 * its field n into buf: i16 type, octet length and scale of the SQL view,
 * i32 field count, the child descriptor of a composite field (a dhobjdesc
 * that lives as long as the descriptor; the same handle for the same
 * field), NUL-terminated name and schema texts (cut to buf_len - 1 bytes
 * with DPI_WARN_STR_TRUNCATE, result 1; *len the full length), the key type
 * (-1000 unless a keyed index table) and key kind.  *len (optional) gets 2,
 * 4 or 8 for numbers and handles.  -1 with DPI_ERR_INVALID_DATA_BUF (buf
 * NULL), DPI_ERR_INVALID_ATTR, DPI_ERR_DESC_INDEX, DPI_ERR_OUT_OF_MEMORY or
 * the schema query's record; -2. */
QZ_API DPIRETURN dpi_get_obj_desc_attr(dhobjdesc desc, udint4 n, udint2 id, dpointer buf, udint4 buf_len,
                                       slength* len);
/* A handle's diagnostic area and a column type (qz/conv.h), opaque here. */
struct dpi_diag;
struct dpi_dtype;
/* A new object descriptor on the connection con for the composite column
 * type `type` (as qz/conv.h describes it), sharing its type tree: nothing
 * is copied, so the tree must outlive the descriptor (freed by
 * dpi_free_obj_desc or at logout); a class stored as BLOB is described as
 * a CLASS.  Returns 0 with *out the descriptor; -1 with
 * DPI_ERR_NULL_POINTER (type or out NULL) or DPI_ERR_OUT_OF_MEMORY recorded
 * in diag (NULL: the connection's diagnostics); -2 when con is not a live
 * connection handle.  Never halts. */
QZ_API sdint4 dpi_get_obj_desc(struct dpi_diag* diag, dhcon con, const struct dpi_dtype* type, dhobjdesc* out);
/* Frees a descriptor made on a connection: 0; -1 with
 * DPI_ERR_INVALID_OBJECT_DESCRIPTOR (a field's child descriptor) or
 * DPI_ERR_DESCRIPTOR_IN_USED (objects still bound to it or its children); -2. */
QZ_API DPIRETURN dpi_free_obj_desc(dhobjdesc desc);
/* An object value handle on a connection (also dpi_alloc_handle kind 6):
 * 0; -1 with DPI_ERR_FUNC_SEQUENCE, DPI_ERR_NULL_POINTER or
 * DPI_ERR_OUT_OF_MEMORY in the connection's diagnostics; -2. */
QZ_API DPIRETURN dpi_alloc_obj(dhcon con, dhobj* out);
/* Frees an object value handle, unbinding it first: 0 or -2. */
QZ_API DPIRETURN dpi_free_obj(dhobj obj);
/* Binds an unbound object to a descriptor (its slots made, empty): 0; -1
 * with DPI_ERR_INVALID_OBJECT_DESCRIPTOR, DPI_ERR_OBJECT_HANDLE_HAS_BEEN or
 * DPI_ERR_OUT_OF_MEMORY; -2.  Unbinding drops the values: 0 or -2. */
QZ_API DPIRETURN dpi_bind_obj_desc(dhobj obj, dhobjdesc desc);
QZ_API DPIRETURN dpi_unbind_obj_desc(dhobj obj);
/* Sets slot n (from 1) to the application's value: ctype, data and len are
 * kept by reference until the value is sent (len -1: NULL).  An array or
 * an index table by position takes slot count + 1 and grows.  Values that
 * came from the server are dropped first.  0; -1 with
 * DPI_ERR_UNKNOWN_OBJECT_TYPE (unbound), DPI_ERR_DESC_INDEX,
 * DPI_ERR_INVALID_OPERATION (a keyed index table) or DPI_ERR_OUT_OF_MEMORY;
 * -2 for a bad handle. */
QZ_API DPIRETURN dpi_set_obj_val(dhobj obj, udint4 n, udint2 ctype, dpointer data, slength len);
/* Sets the element of key in a keyed index table (INT and BIGINT keys
 * travel in the key pointer argument itself; text keys compare without
 * regard to case; an equal key replaces the element).  Kept by reference.
 * 0; -1 with DPI_ERR_UNKNOWN_OBJECT_TYPE, DPI_ERR_NOT_SUPPORT (not a keyed
 * index table), DPI_ERR_INVALID_DATA_LEN (a text key longer than the key
 * type) or DPI_ERR_OUT_OF_MEMORY; -2. */
QZ_API DPIRETURN dpi_set_indtab_node(dhobj obj, udint2 key_ctype, dpointer key, slength key_len, udint2 elem_ctype,
                                     dpointer elem, slength elem_len);
/* Reads slot n: a composite field's sub-object handle (ctype DSQL_C_CLASS,
 * _RECORD, _ARRAY or _SARRAY as the field's type; *len 8); an application
 * value's bytes as set (no conversion); a server value converted to ctype.
 * NULL: *len -1.  No buffer (or buf_len 0): *len the length, result 1 with
 * DPI_WARN_STR_TRUNCATE.  -1 with DPI_ERR_UNKNOWN_OBJECT_TYPE,
 * DPI_ERR_DESC_INDEX, DPI_ERR_INVALID_CTYPE, DPI_ERR_INVALID_IND_PTR (NULL
 * without len) or the conversion's code; -2 for a bad or empty handle or
 * an application value longer than buf_len or overlapping buf. */
QZ_API DPIRETURN dpi_get_obj_val(dhobj obj, udint4 n, udint2 ctype, dpointer buf, udint4 buf_len, slength* len);
/* DSQL_ATTR_OBJ_VAL_COUNT: the i32 value count into buf (*len 4).  -1 with
 * DPI_ERR_INVALID_DATA_BUF, DPI_ERR_INVALID_ATTR or
 * DPI_ERR_UNKNOWN_OBJECT_TYPE; -2. */
QZ_API DPIRETURN dpi_get_obj_attr(dhobj obj, udint4 reserved, udint2 id, dpointer buf, udint4 reserved2,
                                  slength* len);
/* Ends the transaction of a connection (kind 2) or of every connection of
 * an environment (kind 1) with type 0 commit or 1 rollback.  Connection:
 * the commit's or rollback's result.  Environment: -1 with DPI_ERR_TRX_STATE_UNKNOWN when it
 * has no connection or all of them failed, 1 with DPI_ERR_TRX_STATE_UNKNOWN when some failed,
 * else the last connection's result; the environment's earlier records
 * stay.  Another type: -1 with DPI_ERR_INVALID_OPERATION.  -2 for a bad handle or kind. */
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

/* Logs a connection on to a server: server is a service name of the client
 * service file, host[:port] or [ipv6][:port] with an optional "/suffix"; user
 * and pwd are the credentials (at most 128 bytes each). 0 success; 1 success
 * with warnings (the server's mode and state, a failed standby login); 99 the
 * server sent a challenge (its text is record DPI_WARN_RADIUS_CHALLENGE; call
 * again with the answer as pwd); -1 error (DPI_ERR_NETWORK "No matching
 * server to login" when no server of several was acceptable, the single
 * server's own error otherwise, DPI_ERR_CON_IN_USE when already logged in,
 * DPI_ERR_INVALID_PARAM_VALUE for a missing or too long text,
 * DPI_ERR_INVALID_CONFIG for a bad address); -2 bad handle.  A failed login
 * leaves the connection logged out, and by design takes at least one second
 * (the pause before the next try, which slows the guessing of passwords). */
QZ_API DPIRETURN dpi_login(dhcon con, sdbyte* server, sdbyte* user, sdbyte* pwd);
/* dpi_login with the options of opt copied into the connection first
 * (opt may be NULL); DPI_ERR_CON_IN_USE when already logged in. */
QZ_API DPIRETURN dpi_login2(dhcon con, sdbyte* server, sdbyte* user, sdbyte* pwd, dpi_login_opt* opt);
/* 1 when a server of that name (resolved as dpi_login does, port the
 * default) accepts a TCP connection within 2 s, else 0. */
QZ_API sdint4 dpi_server_is_alive(sdbyte* server, udint2 port);
/* Ends the session: the connection's statements, descriptors, LOB
 * locators, BFILEs, object values and object descriptors are freed and the
 * link closed.  The connection's settings go back to the environment's or
 * the library's values, the code page, language, compression, UDP flag,
 * transport, default port 5236 and service directory among them ("What a
 * logout gives back", after the connection attributes): a program sets
 * those it wants again before its next login.  0; -1 with DPI_ERR_CON_NOT_OPENED when not logged in or
 * DPI_ERR_FUNC_SEQUENCE while a request is pending (an asynchronous call
 * that dpi_cancel was asked for is awaited and dropped instead); -2.  Like
 * any call it waits for its turn: calls that came before it return their
 * own results; those after it find the connection logged out
 * (DPI_ERR_CON_NOT_OPENED) and its freed handles gone (-2). */
QZ_API DPIRETURN dpi_logout(dhcon con);
/* Commit and rollback: nothing is sent when no transaction is open.  0, 1,
 * -1 (DPI_ERR_CON_NOT_OPENED when not logged in or the link is down, DPI_ERR_FUNC_SEQUENCE
 * while an asynchronous call that no dpi_cancel was asked for is pending, or the server's
 * error), -2.  A rollback of a connection whose cursors do not outlive it
 * (DSQL_ATTR_CURSOR_ROLLBACK_BEHAVIOR) closes every statement's cursor. */
QZ_API DPIRETURN dpi_commit(dhcon con);
QZ_API DPIRETURN dpi_rollback(dhcon con);
/* Drops the session of a logged-in connection without telling the server.
 * It runs beside a call that another thread makes on the connection: it
 * first shuts the link down, so that a call waiting for the server,
 * however long the server stays silent, over every transport and in a
 * login or a reconnect's login too, returns -1 with DPI_ERR_NETWORK (over
 * IPC within 100 ms) without switching to another server, and
 * releases what it holds itself; calls that start meanwhile fail alike.
 * A login's connect (TCP, Unix socket, IPC, the reliable-UDP handshake)
 * ends at once, not at the login time-out or the system's, and so do its
 * passes over a server list: no further server is tried and the pause
 * between passes ends.  Then it waits for its turn as any call does and
 * drops the session.
 * Later requests give DPI_ERR_CON_NOT_OPENED until dpi_logout; the
 * connection's statements stay allocated but are no longer usable: their
 * calls answer -2 with no record, as after any lost link.
 * The answer says whether the kill ended a call, by what that call
 * returned:
 *  - 1 (DSQL_SUCCESS_WITH_INFO): it ended one.  A call on the connection
 *    (a login or a reconnect's login included, or one that began after
 *    the link was shut down) returned -1 with DPI_ERR_NETWORK because of
 *    it: the exchange lost its link, or the login's connect, pause or try
 *    was ended or refused (a login's DPI_ERR_NETWORK is the first record
 *    of the connection).  The kill leaves the connection's records as they
 *    are and appends the warning DPI_WARN_KILL_ENDED_CALL (70018); a
 *    logged-in connection's session is dropped as well.
 *  - 0: no call returned -1 because of it, and the session of the
 *    logged-in connection was dropped.
 *  - -1 with DPI_ERR_CON_NOT_OPENED: no call returned -1 because of it
 *    and the connection is not logged in; a login that begins after the
 *    kill returns runs as though no kill had come.
 *  - -2: a bad handle.
 * Only a call's result counts, not what one of its steps met: a call that
 * returned 0 or 1 was not ended by the kill, even when an exchange of it
 * lost its link to the kill.  So a login whose session stood answers 0 or
 * 1, also when the kill cut the standby check or the settings query it
 * runs afterwards (the settings query's failure is not among its records;
 * a failed standby check's are, as without a kill), and the kill answers
 * 0 for it (the session it dropped); a statement's free that dropped its
 * server statement as best it could returns 0, and the kill answers 0.
 * A call
 * that ended on its own before it met the kill (a call whose reply had
 * come) was not ended by it either: the kill answers 0 or -1 as for a
 * connection with no call running.
 * Several kills at once: a call ended by them is reported by one of them
 * (1); the others answer 0 or -1 and leave that call's records and the
 * warning in place, appending their own record (-1's
 * DPI_ERR_CON_NOT_OPENED) after them. */
QZ_API DPIRETURN dpi_kill_con(dhcon con);

/* Environment attributes (the DSQL_ATTR_* of "Environment attributes"
 * above).  Integer values travel in the value pointer itself; len is not
 * read by the setter.
 *
 * On an environment, dpi_set_env_attr takes two of them:
 * DSQL_ATTR_LOCAL_CODE (a code-page id of qz/charset.h, PG_UTF8 1 to
 * PG_UTF16 12: the code page of the connections allocated afterwards) and
 * DSQL_ATTR_LANG_ID (DSQL_LANG_*: the language of their messages); 0, or
 * -1 with DPI_ERR_INVALID_PARAM_VALUE for another value.  Every other
 * attribute, the other seven of that list included, is -1 with
 * DPI_ERR_INVALID_ATTR.  dpi_get_env_attr answers DSQL_ATTR_LOCAL_CODE and
 * DSQL_ATTR_LANG_ID (4 bytes) and DSQL_ATTR_TIME_ZONE (the process-wide
 * time zone in minutes, 2 bytes), writing the value and its size; -1 with
 * DPI_ERR_INVALID_ATTR for any other attribute, DPI_ERR_INVALID_DATA_BUF
 * for a NULL out or a negative length; -2 for a bad (or NULL) handle.
 *
 * With a NULL environment, and only before the first environment of the
 * process exists, dpi_set_env_attr changes the process-wide defaults that
 * environments and connections start from: DSQL_ATTR_LOCAL_CODE (1 to
 * 12), DSQL_ATTR_LANG_ID (0 to 2), DSQL_ATTR_TIME_ZONE (-779 to 840
 * minutes), DSQL_ATTR_DEC2DOUB_CNVT, DSQL_ATTR_CHAR_CHECK,
 * DSQL_ATTR_CHAR_TRUNC and DSQL_ATTR_FNUM2CHAR_MODE (0 or 1),
 * DSQL_ATTR_CONNECTION_POOLING (0 or 1, accepted; connection pooling does
 * not run) and DSQL_ATTR_CON_CACHE_SZ (1 or more, kept only while pooling
 * is 1).  0, or -1 without a record (there is no handle) for another value,
 * another attribute, or once an environment exists. */
QZ_API DPIRETURN dpi_set_env_attr(dhenv env, sdint4 attr, dpointer value, sdint4 len);
QZ_API DPIRETURN dpi_get_env_attr(dhenv env, sdint4 attr, dpointer out, sdint4 len, sdint4* out_len);
/* Connection attributes (DSQL_ATTR_*).  Integers travel in the value pointer
 * itself; texts as pointer and length (DSQL_NTS).  Set: 0, 1 (a value
 * replaced by a limit, DPI_WARN_OPTION_CHANGED), -1 (DPI_ERR_CON_IN_USE when
 * the attribute may only change before login, DPI_ERR_INVALID_PARAM_VALUE,
 * DPI_ERR_INVALID_STR_LEN for a text holding a NUL within its length,
 * DPI_ERR_INVALID_ATTR, DPI_ERR_ATTR_READONLY, DPI_ERR_INVALID_ATTR_VALUE,
 * or the server's error for autocommit, isolation and access mode), -2.
 * Get: integers as 4 bytes (2 for 16-bit values, 8 for attributes 0 and
 * 1); texts within len bytes with their full length in *out_len, 1 and
 * DPI_WARN_STR_TRUNCATE when cut; DPI_ERR_CON_NOT_OPENED for values that
 * need a login, DPI_ERR_INVALID_DATA_BUF for a NULL out.  DSQL_ATTR_TRACE,
 * DSQL_ATTR_TRACEFILE, DSQL_ATTR_ASYNC_ENABLE and DSQL_ATTR_PACKET_SIZE
 * are not implemented on a connection: set and get answer -1 with
 * DPI_ERR_NOT_IMPLEMENTED. */
QZ_API DPIRETURN dpi_set_con_attr(dhcon con, sdint4 attr, dpointer value, sdint4 len);
QZ_API DPIRETURN dpi_get_con_attr(dhcon con, sdint4 attr, dpointer out, sdint4 len, sdint4* out_len);
/* Statement attributes: the value is the 64-bit value argument itself. Set:
 * 0, 1 (DPI_WARN_OPTION_CHANGED), -1 (DPI_ERR_INVALID_PARAM_VALUE,
 * DPI_ERR_CURSOR_STATUS, DPI_ERR_INVALID_ATTR, DPI_ERR_ATTR_READONLY,
 * DPI_ERR_INVALID_ATTR_VALUE, DPI_ERR_NOT_IMPLEMENTED, DPI_ERR_FUNC_SEQUENCE
 * while an asynchronous call is pending), -2.  Get: 8 bytes (4 for the 32-bit
 * attributes, 1 for DSQL_ATTR_ASYNC_ENABLE); DPI_ERR_INVALID_DATA_BUF for a
 * NULL out. */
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
 * completes it, and other calls on the statement answer -1 with DPI_ERR_FUNC_SEQUENCE
 * (after dpi_cancel of the pending call they drop it instead, leaving the
 * parameter statuses and the processed count as its reply gives them).
 * ========================================================================== */

/* Parameter directions. */
#define DSQL_PARAM_INPUT               1
#define DSQL_PARAM_INPUT_OUTPUT        2
#define DSQL_PARAM_OUTPUT              4
#define DSQL_PARAM_INPUT_OUTPUT_STREAM 8
#define DSQL_PARAM_OUTPUT_STREAM       16

/* Application (C) types.
 * Beware of the two narrow text types, whose names are the reverse of
 * what an ODBC programmer expects: DSQL_C_NCHAR is narrow text in the
 * connection's local code page, NUL-terminated (what ODBC calls
 * SQL_C_CHAR; it is not a national/wide type), and DSQL_C_CHAR is narrow
 * text counted by its length, written with no terminator (the length comes
 * through the indicator).  UTF-16 text is DSQL_C_WCHAR. */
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
 * record), -1 (DPI_ERR_INVALID_PARAM_VALUE NULL sql, DPI_ERR_CURSOR_STATUS a
 * cursor is open, the exchange's or the server's code) or -2.  dpi_prepare
 * may defer the server's part (PREPARE_OPTIMIZE 1); dpi_prepare2 never does.
 * SQL text follows the text rule (DSQL_ATTR_CHAR_CHECK), also where the
 * two code pages are one and nothing is converted: refused with -1 and
 * DPI_ERR_UTF_NOT_INTEGRATED (UTF-8 text) or DPI_ERR_STR_NOT_INTEGRATED
 * (another code page), or with DSQL_ATTR_CHAR_CHECK 0 sent with success
 * becoming 1.  The same holds for every call that takes SQL text
 * (dpi_exec_direct and its variants, dpi_fldr_select, dpi_set_cursor_name,
 * and the UTF-16 calls, which refuse their own text with
 * DPI_ERR_INVALID_PARAM_VALUE, an unpaired surrogate inside it also with 0:
 * it has no UTF-8 form). */
QZ_API DPIRETURN dpi_prepare(dhstmt stmt, sdbyte* sql);
QZ_API DPIRETURN dpi_prepare2(dhstmt stmt, sdbyte* sql);

/* Executes the prepared statement with its bound parameters.  Returns 0, 1, 2
 * (still executing), 99 (a parameter needs data: dpi_param_data), 100 (no
 * data), 101 (output-stream parameters: dpi_param_data), -1
 * (DPI_ERR_FUNC_SEQUENCE not prepared, DPI_ERR_CURSOR_STATUS cursor open,
 * DPI_ERR_PARAM_BIND_TYPE/DPI_ERR_PARAM_COUNT bindings that do not match the
 * parameters, DPI_ERR_INVALID_PARAM_VALUE on a parameter whose text the
 * text rule (DSQL_ATTR_CHAR_CHECK) refuses, nothing sent, the
 * server's code after up to six sends of a retryable error) or -2.  With
 * DSQL_ATTR_CHAR_CHECK 0 such text goes as the rule says and the result is
 * 1 with DPI_WARN_CHAR_NOT_INTEGRATED on the parameter.  Waiting for the
 * server: with DETECT_TIMEOUT (client
 * service file, seconds) above 0 and DPI_TCP_DETECT on, each reply of the
 * call must arrive whole within DETECT_TIMEOUT seconds of the start of its
 * receive, however slowly its bytes come (over reliable UDP also each
 * request must be acknowledged whole within DETECT_TIMEOUT seconds of the
 * start of its send, whatever else the server sends); otherwise the call
 * fails with DPI_ERR_NETWORK and the link is dropped (or switched, with
 * AUTO_RECONNECT; the statements are then rebuilt, else unusable as the
 * return codes at the top say).  With DETECT_TIMEOUT 0 (the default) the call waits as
 * long as the server keeps the link open and accepts connections (over
 * reliable UDP: five retransmission waits, 39 seconds, without progress
 * of the transfer, or, while the server works on the request, as long as
 * its keep-alive probes come within UDP_MAX_IDLE seconds of each other);
 * with DPI_TCP_DETECT 0 as long as the link stays open.  The same holds for
 * every call that waits for a reply (dpi_exec_direct, dpi_fetch, the LOB
 * calls...). */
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

/* Cancels the statement's work.  Meant to be called from another thread
 * while a call runs on the statement: it runs beside the calls of the
 * connection, never waits for one and touches nothing a call uses.  It
 * marks the call running on the statement, which stops before
 * its next request to the server (-1 with DPI_ERR_GENERAL; parameter sets
 * not executed read DSQL_PARAM_UNUSED), and logs in on a new connection
 * to the same server to have the session's current operation ended (the
 * call then fails with the server's code).  Its return is that of the
 * server's part; a failure there gives -1 without a record, since the
 * statement's diagnostics belong to the running call.
 * With no call running on the statement: a pending asynchronous call of it
 * is cancelled on the server the same way and stays pending, to be
 * completed by the same call (which returns its outcome) or dropped by any
 * other call on the statement, dpi_free_stmt, dpi_commit, dpi_rollback or
 * dpi_logout (which await its reply; the parameter status array and the
 * processed count become what the completed call would show, the rest of
 * the reply is discarded); while an asynchronous call of another
 * statement of the connection is pending, the session's operation is
 * cancelled on the server; otherwise the statement's cursor state is
 * closed; failures are recorded on the statement.  While a call on another
 * handle of the connection runs, the session's operation is cancelled on
 * the server, with no record.  Returns 0, -1 or -2. */
QZ_API DPIRETURN dpi_cancel(dhstmt stmt);

/* Binds parameter n (1-based) to the application's buffer: direction, C type,
 * SQL type, precision (or length), scale, data, buffer length and the
 * length/indicator pointer (dpi_bind_param2: and a second length pointer the
 * output-parameter filler writes).  A fixed-size C type's elements are its
 * own size whatever buffer length is given (0 will do), here as in
 * dpi_bind_col, dpi_get_data and descriptor records.  A number past the
 * statement's markers is taken here; the execution judges the bindings
 * against the markers, whether they were made before or after the
 * prepare, the prepare deferred (PREPARE_OPTIMIZE 1) or not: a statement
 * that has markers refuses a number past them (DPI_ERR_PARAM_COUNT,
 * nothing executed) until dpi_unbind_params drops it; a statement without
 * markers executes with no parameter, every binding left unread (not
 * converted, not sent, no data at execution asked for) and kept for the
 * statements that follow.  Returns 0 (the
 * precision of CHAR/VARCHAR/BINARY/VARBINARY above 32,767 becomes 32,767,
 * VARCHAR and VARBINARY below 8,188 are described as 8,188), -1
 * (DPI_ERR_DESC_INDEX n 0, DPI_ERR_PARAM_BIND_TYPE direction,
 * DPI_ERR_INVALID_ARG no data and no length, DPI_ERR_INVALID_DTYPE type,
 * DPI_ERR_PREC_SCALE precision and scale, DPI_ERR_INVALID_STR_LEN negative
 * buffer length) or -2. */
QZ_API DPIRETURN dpi_bind_param(dhstmt stmt, udint2 n, sdint2 direction, sdint2 ctype, sdint2 sqltype,
                                ulength prec, sdint2 scale, dpointer data, slength buf_len, slength* ind);
QZ_API DPIRETURN dpi_bind_param2(dhstmt stmt, udint2 n, sdint2 direction, sdint2 ctype, sdint2 sqltype,
                                 ulength prec, sdint2 scale, dpointer data, slength buf_len, slength* ind,
                                 slength* ind2);

/* Drops every parameter binding, those past the statement's markers
 * included; described parameters go back to input of the type the server
 * described.  Returns 0, -1 or -2. */
QZ_API DPIRETURN dpi_unbind_params(dhstmt stmt);

/* Writes the number of parameters (when count is not NULL): the markers the
 * prepared statement was described with, not numbers bound past them (0
 * before a prepare).  Returns 0, -1 or -2. */
QZ_API DPIRETURN dpi_number_params(dhstmt stmt, udint2* count);

/* Describes parameter n (prepares a deferred statement on the server
 * first): SQL type, size, decimal digits and nullability, each written
 * when its pointer is not NULL.  Returns 0, -1 (DPI_ERR_DESC_INDEX n out of range) or
 * -2. */
QZ_API DPIRETURN dpi_desc_param(dhstmt stmt, udint2 n, sdint2* sqltype, ulength* size, sdint2* digits,
                                sdint2* nullable);

/* After an execution that answered 99: hands out in *data the bound data
 * pointer of the parameter that needs data and returns 99; called after
 * its data was put, places the value and continues the execution,
 * returning the execution's result.  After an execution that answered
 * 101: returns 101 with each output-stream parameter's data pointer in
 * turn, then 0.  Returns -1 (DPI_ERR_FUNC_SEQUENCE out of sequence) or -2 otherwise. */
QZ_API DPIRETURN dpi_param_data(dhstmt stmt, dpointer* data);

/* Puts a piece of the current parameter's value: len bytes (DSQL_NTS:
 * NUL-terminated, DSQL_NULL_DATA: NULL).  Character and binary values collect
 * up to 10,485,760 bytes; LOB values beyond that stream to the server, in
 * pieces of any size: text that ends inside a character goes on with the
 * next piece (where the client's code page takes the server's text
 * without conversion and is another page, a character of the server's
 * code page, as at dpi_lob_write), and a character that the value's end
 * cuts is judged by the text rule or, where only the server's code page
 * sees it cut, stored as the value's last character.
 * Returns 0, 1, -1 (DPI_ERR_FUNC_SEQUENCE, DPI_ERR_INVALID_STR_LEN,
 * DPI_ERR_CONCAT_NULL NULL and data mixed, DPI_ERR_PUT_DATA_ALREADY a second
 * piece of a fixed-size value, DPI_ERR_STR_TRUNC a non-LOB value over
 * 10,485,760 bytes; the data phase then fails) or -2. */
QZ_API DPIRETURN dpi_put_data(dhstmt stmt, dpointer data, slength len);

/* Copies the statement's cursor name into buf (buf_len bytes with the NUL)
 * and its full length into *name_len (when not NULL).  Returns 0; 1 with
 * warning DPI_WARN_STR_TRUNCATE when it was cut; -1
 * (DPI_ERR_INVALID_PARAM_VALUE NULL buf or negative length) or -2. */
QZ_API DPIRETURN dpi_get_cursor_name(dhstmt stmt, sdbyte* buf, sdint2 buf_len, sdint2* name_len);

/* Renames the statement's cursor (len bytes, DSQL_NTS: NUL-terminated; at
 * most 128) on the server.  Returns 0, 1, -1 (DPI_ERR_INVALID_PARAM_VALUE NULL, too long or
 * bad length; DPI_ERR_INVALID_STR_LEN a NUL within len; nothing sent on
 * these; DPI_ERR_CUR_NAME_EXISTS empty, or a name the current one starts with,
 * ignoring case; the exchange's or server's code) or -2.  A renamed
 * statement is not kept in the statement pool. */
QZ_API DPIRETURN dpi_set_cursor_name(dhstmt stmt, sdbyte* name, sdint2 len);

/* Counts the parameters of the statement's prepared text on the client,
 * adding to the caller's counters: every parameter to *total (a name
 * repeated inside a BEGIN/DECLARE block once), named parameters to *input
 * or, after RETURNING or RETURN, to *output.  Returns 0 (also, counting
 * nothing, without a prepared text, with a NULL counter or for a text the
 * lexer refuses), -1 (DPI_ERR_SQL_LEX a malformed marker, DPI_ERR_DESC_INDEX the 65,536th
 * parameter, DPI_ERR_INVALID_PARAM_VALUE a name over 128 bytes) or -2. */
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
/* Row status values a fetch writes; DSQL_ROW_NOROW marks an element of the
 * rowset that got no row (past the rows fetched). */
#define DSQL_ROW_SUCCESS            0
#define DSQL_ROW_NOROW              3
#define DSQL_ROW_ERROR              5
#define DSQL_ROW_SUCCESS_WITH_INFO  6

/* Binds an application buffer to result column n (0: the bookmark column, C
 * type DSQL_C_BINARY only) in the current application row descriptor: raises
 * its record count to n; a NULL buffer unbinds the column. DSQL_C_WCHAR
 * receives UTF-16 text, DSQL_C_CHAR text without a terminator.  ind serves as
 * indicator and length.  Returns 0, -1 (DPI_ERR_INVALID_COL_INDEX n above
 * 2048, DPI_ERR_INVALID_STR_LEN negative buf_len, DPI_ERR_INVALID_CTYPE
 * bookmark type) or -2. */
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
 * splitting a character, then a NUL; DPI_WARN_STR_TRUNCATE and result 1 when cut), the
 * name's length, SQL type, column size, decimal digits and nullability,
 * each written when its pointer is not NULL.  Returns 0, 1, -1 (DPI_ERR_INVALID_COL_INDEX,
 * DPI_ERR_DESC_INDEX n out of range or a bookmark column without bookmarks, DPI_ERR_NOT_CURSOR_SPEC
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

/* Reads attribute id of result column n (0: the bookmark column): a text into
 * buf (cut to buf_len - 1 bytes and a NUL with DPI_WARN_STR_TRUNCATE, its
 * length in *text_len) or a number into *num.  DSQL_DESC_COUNT works on any
 * statement.  Returns 0, 1 (text cut), -1 (DPI_ERR_INVALID_CURSOR_TYPE no
 * result set, DPI_ERR_DESC_INDEX n out of range or a bookmark column without
 * bookmarks, DPI_ERR_FIELD_ID an unknown attribute of a data column,
 * DPI_ERR_INVALID_ATTR of the bookmark column) or -2. */
QZ_API DPIRETURN dpi_col_attr(dhstmt stmt, udint2 n, udint2 id, dpointer buf, sdint2 buf_len, sdint2* text_len,
                              slength* num);

/* Moves to the next rowset and fills the bound columns (one conversion
 * per column and row; indicators, lengths, the row status array and the
 * rows-fetched count).  *row_num (when not NULL) gets the rows processed;
 * the status of each element past them is DSQL_ROW_NOROW.
 * A fetch that placed rows never answers -1: when the fetch as a whole
 * fails after it placed some rows of a rowset above 1 (memory ran out, a
 * reply for the rest was refused, the server failed the request for
 * them), it answers 1 with the rows placed as the rowset (the rows
 * fetched, DSQL_ROW_NOROW for the elements it could not fill) and the
 * failure's record; the next fetch goes on from the first row not placed
 * and meets the failure again if it lasts.  A fetch that answers -1 placed
 * no row (with a rowset of 1: its row failed) and, where its request for
 * rows failed (the server answered it with an error, memory ran out, a
 * reply was refused), left the cursor where it was: the next fetch asks
 * again from the first row not delivered.
 * Returns 0, 1 (warnings, failed rows with a rowset above 1, or a rowset
 * cut short as above), 100 (no more rows), -1 (DPI_ERR_CURSOR_STATUS no
 * open cursor; with a rowset of 1 a failed row) or -2. */
QZ_API DPIRETURN dpi_fetch(dhstmt stmt, ulength* row_num);
/* dpi_fetch in any orientation (DSQL_FETCH_*; scrolling needs a cursor
 * type and scrollable setting both non-zero, else DPI_ERR_INVALID_FETCH_TYPE), offset the
 * row number (ABSOLUTE), the move (RELATIVE) or the move from the
 * bookmark's row (BOOKMARK).  Returns as dpi_fetch; DPI_ERR_INVALID_OPERATION for an
 * orientation outside 1..8 or 7, DPI_ERR_INVALID_BOOKMARK for a missing or unknown
 * bookmark. */
QZ_API DPIRETURN dpi_fetch_scroll(dhstmt stmt, sdint2 orientation, slength offset, ulength* row_num);
/* Reads column n of the current row into buf (n 0: the 12-byte bookmark),
 * continuing where the last call on the column stopped: *ind gets the length
 * of what remains (-1 for NULL).  A fixed-size C type takes its own size
 * whatever buf_len is given (0 will do).  Returns 0, 1 (cut:
 * DPI_WARN_STR_TRUNCATE; call again for the rest), 100 (the value was
 * returned whole), -1 (DPI_ERR_FUNC_SEQUENCE no open cursor,
 * DPI_ERR_CURSOR_STATUS no current row, DPI_ERR_INVALID_COL_INDEX n out of
 * range, DPI_ERR_CURSOR_POSITION a forward-only cursor with a rowset above
 * 1, DPI_ERR_INVALID_IND_PTR NULL without ind, DPI_ERR_INVALID_STR_LEN a
 * value into a negative buf_len) or -2. */
QZ_API DPIRETURN dpi_get_data(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind);
/* dpi_get_data with a copied-length pointer: the bytes written. */
QZ_API DPIRETURN dpi_get_data2(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind,
                               slength* copied);
/* dpi_get_data with DSQL_C_NCHAR text as UTF-16. */
QZ_API DPIRETURN dpi_get_dataW(dhstmt stmt, udint2 n, sdint2 ctype, dpointer buf, slength buf_len, slength* ind);
/* Reads streamed output parameter n of the current output row into buf
 * (output rows: after dpi_more_results answered 101), continuing where the
 * last call on it stopped: *ind gets the length of what remains (-1 for
 * NULL), *copied (when not NULL) the bytes written.  Returns 0, 1 (cut:
 * DPI_WARN_STR_TRUNCATE), 100 (no value in this row, or returned whole), -1
 * (DPI_ERR_DESC_INDEX n is not an output parameter, DPI_ERR_INVALID_IND_PTR
 * NULL without ind, DPI_ERR_INVALID_CTYPE a LOB value into a C type above 30)
 * or -2. */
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
 * DPI_ERR_CURSOR_STATUS when no cursor is open (or the release failed), -2
 * for an invalid handle. */
QZ_API DPIRETURN dpi_close_cursor(dhstmt stmt);
/* Writes the rows of the current result (when count is not NULL): the
 * total row count of a query (-1 for a forward-only cursor whose rows
 * after the current rowset cannot be counted without skipping rows it
 * does not hold), the rows a change touched, else -1: also after an
 * execution that the server or the client refused, which changed nothing
 * (never the count of the execution before it).  Returns 0, -1
 * (DPI_ERR_FUNC_SEQUENCE nothing executed yet) or -2. */
QZ_API DPIRETURN dpi_row_count(dhstmt stmt, slength* count);

/* ---- LOB values through locators --------------------------------------------- */

/* LOB units.  A BLOB counts bytes.  A CLOB counts characters as the server
 * counts its length: characters of the server's code page.  Start,
 * position, count, length and the units read and written of the LOB calls
 * are LOB units.  The UTF-16 reads (dpi_lob_readW, dpi_lob_readW2,
 * dpi_lob_readW3, and reads into DSQL_C_WCHAR or with a client code page
 * of UTF-16) and writes (dpi_lob_writeW, dpi_lob_writeW2) count one for
 * each such character whatever its size in UTF-16: a character above
 * U+FFFF (a surrogate pair) is one, and so is a character of two units
 * for another reason (a Big5 letter with its combining mark).  A read of
 * text in another client code page counts the characters it places, one
 * for each of the CLOB's wherever the conversion maps one character to
 * one.  Where the client's code page takes the server's text without
 * conversion (the server's own code page, or a pair the client does not
 * convert between, such as a KOI8-R client of a GB18030 server), a read
 * places the server's bytes as they are, in whole characters of the
 * server's code page, and its count and units count those, whatever the
 * client's code page makes of the bytes; a last character that the end
 * of the value cuts is one, as in the length.  Buffer lengths, data_len
 * and *bytes_written are bytes.  A read
 * places whole characters only: it stops before one whose units do not
 * fit with the terminator (1, DPI_WARN_STR_TRUNCATE), and a read from
 * start + *units_read goes on with that character; a room that holds no
 * whole next character (one unit and the 16-bit terminator before a
 * pair) reads nothing: 1 with 0 read. */

/* Writes the length of the locator's value in LOB units (characters of a
 * CLOB, bytes of a BLOB), -1 for NULL (asks the server for an out-of-row
 * value whose length it does not know).  Returns 0, -1 (DPI_ERR_HANDLE_STATUS unassigned locator,
 * DPI_ERR_NULL_POINTER NULL len) or -2. */
QZ_API DPIRETURN dpi_lob_get_length(dhloblctr lob, slength* len);
/* Reads the locator's value from unit start (1-based LOB units: characters
 * of a CLOB into DSQL_C_NCHAR, DSQL_C_CHAR or DSQL_C_WCHAR text, bytes of a
 * BLOB into DSQL_C_BINARY), at most count units (0: as many as fit), into
 * buf of buf_len bytes; text is cut before a character that does not fit
 * with its terminator (UTF-16 text, of DSQL_C_WCHAR or of a client code
 * page of UTF-16, ends in a 16-bit one).  *units_read (may be NULL unless
 * the value is NULL) gets the units read, -1 for NULL.  Returns 0, 1 (cut:
 * DPI_WARN_STR_TRUNCATE), 100 (nothing at start), -1
 * (DPI_ERR_HANDLE_STATUS, DPI_ERR_DESC_INDEX start 0,
 * DPI_ERR_INVALID_DATA_BUF no buffer, DPI_ERR_INVALID_CTYPE C type) or -2.
 * An out-of-row value is read in server chunks; the value ends where a
 * chunk after the first finds nothing (it was cut during the read, or the
 * server did not mark its last chunk) or where a chunk is empty, and the
 * read returns the text it placed with 0 and its outputs (never 100 once
 * it placed text; an empty first chunk gives an empty text and 0 units).
 * A read that returns 0 leaves its text terminated. */
QZ_API DPIRETURN dpi_lob_read(dhloblctr lob, ulength start, sdint2 ctype, slength count, dpointer buf,
                              slength buf_len, slength* units_read);
/* Writes data_len bytes of data at LOB unit pos (1-based): DSQL_C_NCHAR text
 * of the client's code page, which follows the text rule
 * (DSQL_ATTR_CHAR_CHECK: refused with DPI_ERR_INVALID_PARAM_VALUE and
 * nothing written, or with 0 written with DPI_WARN_CHAR_NOT_INTEGRATED; an
 * incomplete last character is left out with that warning under either
 * setting, and the units written do not count it: the next write starts
 * with its bytes), or DSQL_C_BINARY bytes, sent in pieces of at most 7,680 and
 * 15,360 bytes.  *units_written (may be NULL)
 * gets the units the server wrote, also when a later piece fails: the
 * pieces before it stay stored, and the locator's length and reads show
 * them.  Returns 0, 1, -1 (DPI_ERR_HANDLE_STATUS
 * unassigned, DPI_ERR_DESC_INDEX pos 0, DPI_ERR_INVALID_DATA_BUF no data,
 * DPI_ERR_INVALID_CTYPE C type, DPI_ERR_FAILED_TO_DO_FE_ENCRYPTION a value
 * of an encrypted column, which the server keeps as one ciphertext of the
 * whole value: nothing is sent) or -2.
 * Where the client's code page takes the server's text without conversion
 * and is another page (an ISO-8859-1, KOI8-R or EUC-JP client of a GB18030
 * server), the text's bytes are the server's text: it is sent as it is in
 * pieces of whole characters of the server's code page, and the units
 * written count those characters (LOB units, above), so that a program
 * that writes a text in calls, each at 1 + the units written so far,
 * stores the whole text byte for byte, and the length is the sum of the
 * units.  A call whose text ends inside a character of the server's code
 * page (an ISO-8859-1 "e" with its accent, 0xE9, is a GB18030 lead byte)
 * stores those bytes too, as the value's last character, which the server
 * counts as one and *units_written includes.  A write at 1 + the value's
 * length continues that character while the value still ends with it: its
 * bytes go again in front of the new text, at the position of the cut
 * character, which they replace, and that write's units count the
 * characters it adds (the continued character is counted once, by the
 * write that cut it), so that 1 + the units written so far stays the
 * value's end, through the same locator or one fetched again.  Bytes the
 * program did not give in the call go out only when the server's value,
 * at that moment, still ends with them: another session may have written
 * over them, so before such a write the locator reads the value's end from
 * the server (one request from the character before pos; the whole value
 * where it is kept in its row, in as many requests of 8,192 characters as
 * it takes, which then renews the locator's copy), and where the value no
 * longer ends with that character the text goes as it is at the position
 * given.  The locator guesses whether a write continues the character
 * from its in-row copy and its own writes and truncations, while no other
 * request of its connection that may change a value has gone out since
 * (another locator's write, a statement, a rollback); else a write past
 * unit 1 reads the value's end from the server first.  A read that fails
 * (the server refuses it, the link is lost) fails the write with the
 * read's record (-1), and nothing is written.  The read and the write are
 * two requests: another session that commits a write into the value
 * between them may still have its text overwritten by the bytes sent
 * again, so a chain of such writes to one value expects no other session
 * to write it between the calls (as a lock on the row that the writer's
 * transaction holds gives); the client cannot close that window.  A
 * write at any other position leaves the cut character stored as it is,
 * one character.  A reply whose amount is not the characters of the piece
 * sent is refused (DPI_ERR_INVALID_COMM_MSG): the write ends
 * there.  The same rule cuts a bound CLOB value and the pieces
 * of one put with dpi_put_data: every byte is stored, in order, a last
 * character that the value's end cuts included. */
QZ_API DPIRETURN dpi_lob_write(dhloblctr lob, ulength pos, sdint2 ctype, dpointer data, ulength data_len,
                               ulength* units_written);
/* Cuts the value to len LOB units; *out_len (may be NULL) gets the length
 * the server reports.  Returns 0, -1 (DPI_ERR_HANDLE_STATUS unassigned,
 * DPI_ERR_FAILED_TO_DO_FE_ENCRYPTION a value of an encrypted column, as
 * dpi_lob_write: nothing is sent) or -2. */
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
/* dpi_lob_read with DSQL_C_NCHAR text as UTF-16 with a 16-bit terminator;
 * start, count and *units_read in LOB units (above), buf_len in bytes. */
QZ_API DPIRETURN dpi_lob_readW(dhloblctr lob, ulength start, sdint2 ctype, slength count, dpointer buf,
                               slength buf_len, slength* units_read);
/* dpi_lob_read2 with DSQL_C_NCHAR text as UTF-16, in LOB units as
 * dpi_lob_readW. */
QZ_API DPIRETURN dpi_lob_readW2(dhloblctr lob, udint8 start, sdint2 ctype, slength count, dpointer buf,
                                slength buf_len, slength* units_read);
/* dpi_lob_read3 with DSQL_C_NCHAR text as UTF-16, in LOB units as
 * dpi_lob_readW; *bytes_written the bytes of the UTF-16 units placed. */
QZ_API DPIRETURN dpi_lob_readW3(dhloblctr lob, udint8 start, sdint2 ctype, slength count, dpointer buf,
                                slength buf_len, slength* units_read, slength* bytes_written);
/* dpi_lob_write with a 64-bit position. */
QZ_API DPIRETURN dpi_lob_write2(dhloblctr lob, udint8 pos, sdint2 ctype, dpointer data, ulength data_len,
                                ulength* units_written);
/* dpi_lob_write with DSQL_C_NCHAR data as UTF-16 (data_len in bytes),
 * judged by the text rule and converted to the client's code page first
 * (DPI_ERR_OUT_OF_MEMORY when the converted text cannot be held; a client
 * whose code page is UTF-16 writes it as dpi_lob_write does); pos and
 * *units_written in LOB units (above).  A surrogate pair that data_len
 * cuts is the incomplete last character. */
QZ_API DPIRETURN dpi_lob_writeW(dhloblctr lob, ulength pos, sdint2 ctype, dpointer data, ulength data_len,
                                ulength* units_written);
/* dpi_lob_writeW with a 64-bit position (LOB units). */
QZ_API DPIRETURN dpi_lob_writeW2(dhloblctr lob, udint8 pos, sdint2 ctype, dpointer data, ulength data_len,
                                 ulength* units_written);
/* dpi_lob_truncate with 64-bit lengths. */
QZ_API DPIRETURN dpi_lob_truncate2(dhloblctr lob, udint8 len, udint8* out_len);
/* Makes target name the value source names (its type, identity, length
 * and in-row copy; reads start afresh), or leaves target unassigned when
 * source names none.  What source knows of how the value ends (see
 * dpi_lob_write) goes with it only to a target of the same connection.
 * No request is sent.  Returns 0, or -2 when either handle is not a LOB
 * locator. */
QZ_API DPIRETURN dpi_lob_assign(dhloblctr source, dhloblctr target);
/* *result (may be NULL) = 1 when both locators are assigned, of one type
 * and name the same value (the same handle, or equal identity, length,
 * storage words and in-row copy), else 0.  Returns 0, or -2 when either
 * handle is not a LOB locator. */
QZ_API DPIRETURN dpi_lob_is_equal(dhloblctr first, dhloblctr second, sdint4* result);
/* Replaces the locator's diagnostic records with one: code (a client code,
 * DPI_ERR_* or DPI_WARN_*), column and row (-1: none) and text
 * (NUL-terminated in the client's code page; NULL: the code's own message
 * in the connection's language), read back through dpi_get_diag_rec on the
 * locator.  A handle that is not a live LOB locator is left alone.  Never
 * halts. */
QZ_API void dpi_lob_diag_add_rec(dhloblctr lob, sdint4 code, sdint4 col, sdint8 row, const sdbyte* text);


/* ==========================================================================
 * Application value structures: the buffers of the DSQL_C_DATE, _TIME,
 * _TIMESTAMP, _NUMERIC and _INTERVAL_* types
 * ========================================================================== */

/* Little-endian, fields in this order. */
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

/* ---- Descriptor fields, whole records, copies and ROWID texts ---- */

/* Field ids of dpi_get_desc_field and dpi_set_desc_field besides those of
 * dpi_col_attr.  Header fields: ARRAY_SIZE, ARRAY_STATUS_PTR,
 * BIND_OFFSET_PTR, BIND_TYPE, ROWS_PROCESSED_PTR, COUNT, ALLOC_TYPE, and
 * with a record number of at least 1 IND_BIND_TYPE and
 * PARAM_AFFECT_ROWS_PTR; every other id names a field of record n. */
#define DSQL_DESC_ARRAY_SIZE                   20
#define DSQL_DESC_ARRAY_STATUS_PTR             21
#define DSQL_DESC_BIND_OFFSET_PTR              24
#define DSQL_DESC_BIND_TYPE                    25
#define DSQL_DESC_DATETIME_INTERVAL_PRECISION  26
#define DSQL_DESC_PARAMETER_TYPE               33
#define DSQL_DESC_ROWS_PROCESSED_PTR           34
#define DSQL_DESC_ROWVER                       35
#define DSQL_DESC_DATETIME_FORMAT              1000
#define DSQL_DESC_OCTET_LENGTH_PTR             1004
#define DSQL_DESC_DATETIME_INTERVAL_CODE       1007
#define DSQL_DESC_INDICATOR_PTR                1009
#define DSQL_DESC_DATA_PTR                     1010
#define DSQL_DESC_ALLOC_TYPE                   1099
#define DSQL_DESC_OBJ_DESCRIPTOR               10001
#define DSQL_DESC_CHARSET                      10002
#define DSQL_DESC_BIND_PARAMETER_TYPE          10003
#define DSQL_DESC_IND_BIND_TYPE                10004
#define DSQL_DESC_OBJ_CLASSID                  10005
#define DSQL_DESC_FENC                         10006
#define DSQL_DESC_PARAM_AFFECT_ROWS_PTR        10007
#define DSQL_DESC_CHAR_FLAG                    10008
#define DSQL_DESC_CHAR_SIZE                    10009
#define DSQL_DESC_DATETIME_TZ_FORMAT           10010
#define DSQL_DESC_PARAM_ROWS_IS_NULL_PTR       10011
#define DSQL_DESC_DTYPE_CODE                   20000
#define DSQL_DESC_DTYPE_PRECISION              20001
#define DSQL_DESC_DTYPE_SCALE                  20002
#define DSQL_DESC_OBJ_DESCRIPTOR2              30001
/* DSQL_DESC_ALLOC_TYPE values. */
#define DSQL_DESC_ALLOC_AUTO                   1
#define DSQL_DESC_ALLOC_USER                   2

/* Reads field id of record rec (header fields: any record number up to the
 * count) into value: integers at the field's width (16, 32 or 64 bits),
 * pointers as 64-bit values, texts NUL-terminated in the local code page
 * (cut to buf_len - 1 bytes with DPI_WARN_STR_TRUNCATE).  *str_len (when
 * not NULL) gets the bytes of a number or the text's length.  Returns 0, 1
 * (text cut), 100 (rec above the count), -1 (DPI_ERR_FUNC_SEQUENCE,
 * DPI_ERR_ASSOCIATED_STATEMENT_IS_NOT an IRD of a statement neither prepared
 * nor holding rows, DPI_ERR_DESC_INDEX record 0 without a bookmark record,
 * DPI_ERR_INVALID_DESCRIPTOR_FIELD a field the kind does not offer) or -2.
 * Reading the type name of an IPD record stores it in the record. */
QZ_API DPIRETURN dpi_get_desc_field(dhdesc desc, udint2 rec, sdint2 id, dpointer value, sdint4 buf_len,
                                    sdint4* str_len);
/* Sets field id of record rec: numbers and pointers in value itself, texts
 * as a pointer with their byte length in buf_len (DSQL_NTS: NUL-terminated).
 * A record above the count raises the count first (it stays raised when
 * the field then fails).  The type fields of an application record or IPD
 * fill their dependent fields (CONCISE_TYPE; DATETIME_INTERVAL_CODE for
 * types 50 and 51).  ARRAY_SIZE takes the checks of DSQL_ATTR_ROW_ARRAY_SIZE
 * (0 or a negative size: DPI_ERR_INVALID_ATTR_VALUE).  An IRD takes only
 * ARRAY_STATUS_PTR and ROWS_PROCESSED_PTR.  Returns 0, 1 (a name cut to 128
 * bytes), -1 (DPI_ERR_INVALID_DESCRIPTOR_FIELD, DPI_ERR_INVALID_ATTR unknown
 * or read-only ids, DPI_ERR_DESC_INDEX, DPI_ERR_PARAM_BIND_TYPE,
 * DPI_ERR_ATTR_READONLY, DPI_ERR_INVALID_PARAM_VALUE code page,
 * DPI_ERR_INVALID_DATA_LEN, DPI_ERR_INVALID_STR_LEN a text holding a NUL
 * within its length, DPI_ERR_INVALID_DATE_STR a format that does not
 * parse, DPI_ERR_TOO_MANY_PARAMS, DPI_ERR_OUT_OF_MEMORY,
 * DPI_ERR_FUNC_SEQUENCE) or -2. */
QZ_API DPIRETURN dpi_set_desc_field(dhdesc desc, udint2 rec, sdint2 id, dpointer value, sdint4 buf_len);
/* Reads record rec whole: the name (IRD and IPD; cut with
 * DPI_WARN_STR_TRUNCATE; copied only when name_len is given too), type,
 * datetime-interval sub-type, octet length, precision, scale and
 * nullability, each written when its pointer is not NULL.  Record 0 answers
 * the bookmark's constants.  Returns 0, 1, 100 (rec above the count), -1
 * (DPI_ERR_FUNC_SEQUENCE, DPI_ERR_DESC_INDEX) or -2. */
QZ_API DPIRETURN dpi_get_desc_rec(dhdesc desc, udint2 rec, sdbyte* name, sdint2 buf_len, sdint2* name_len,
                                  sdint2* type, sdint2* sub_type, slength* length, sdint2* prec, sdint2* scale,
                                  sdint2* nullable);
/* Sets the type, sub-type, length, precision, scale and buffers of record
 * rec (record 0: the bookmark buffer, type DSQL_C_BINARY only; a NULL data
 * pointer unbinds an ARD record or the bookmark).  Returns 0, -1
 * (DPI_ERR_INCONSISTENT_DESCRIPTOR, DPI_ERR_DESC_INDEX record 0 of an IPD,
 * DPI_ERR_CANNOT_MODIFY_DESCRIPTOR an IRD, DPI_ERR_OUT_OF_MEMORY,
 * DPI_ERR_FUNC_SEQUENCE) or -2. */
QZ_API DPIRETURN dpi_set_desc_rec(dhdesc desc, udint2 rec, sdint2 type, sdint2 sub_type, slength length,
                                  sdint2 prec, sdint2 scale, dpointer data, slength* octet_len, slength* ind);
/* Copies descriptor src into dst (reset first): count, header, bookmark
 * record and the records by the pair of kinds.  Copied records own their
 * own formats and blocks.  Returns 0, -1 (on dst: DPI_ERR_CANNOT_MODIFY_DESCRIPTOR
 * into an IRD, DPI_ERR_ASSOCIATED_STATEMENT_IS_NOT from an IRD of a statement
 * neither prepared nor holding rows, DPI_ERR_OUT_OF_MEMORY with dst left
 * reset) or -2. */
QZ_API DPIRETURN dpi_copy_desc(dhdesc src, dhdesc dst);

/* Operations of dpi_set_pos, and its lock types (accepted, change nothing). */
#define DSQL_POSITION           0
#define DSQL_REFRESH            1
#define DSQL_UPDATE             2
#define DSQL_DELETE             3
#define DSQL_ADD                4
#define DSQL_LOCK_NO_CHANGE     0
#define DSQL_LOCK_EXCLUSIVE     1
#define DSQL_LOCK_UNLOCK        2
/* Row `row` (1-based) of the current rowset, or with row 0 every row of it
 * (DSQL_POSITION: row 0 refused).  DSQL_POSITION: later dpi_get_data calls
 * read that row.  DSQL_UPDATE, DSQL_DELETE: the table of the result's first
 * column is changed at the row through the cursor (WHERE CURRENT OF the
 * statement's cursor name) from the buffers bound to the ARD; DSQL_ADD
 * inserts the row's bound values (a row past the rowset may be added).
 * Bound columns whose length is DSQL_COLUMN_IGNORE for the row and
 * auto-increment columns stay out; rows whose DSQL_ATTR_ROW_OPERATION_PTR
 * entry is DSQL_ROW_IGNORE are skipped.  Each row's status (DSQL_ROW_UPDATED,
 * DSQL_ROW_DELETED, DSQL_ROW_ADDED, DSQL_ROW_IGNORE, DSQL_ROW_ERROR) goes to
 * DSQL_ATTR_ROW_STATUS_PTR, the rows done to DSQL_ATTR_ROWS_FETCHED_PTR, and
 * dpi_row_count then answers the rows expected to change.  Returns 0, 1 (a
 * warning, or DPI_ERR_ERROR_IN_ROW after a failing row when other rows were
 * expected to change), -1 (DPI_ERR_CURSOR_STATUS no open cursor,
 * DPI_ERR_ROW_VALUE_OUT_OF_RANGE a row past the rowset,
 * DPI_ERR_RESULTSET_READONLY a change on a result that is not updatable,
 * DPI_ERR_INVALID_CURSOR_TYPE a forward-only cursor,
 * DPI_ERR_INVALID_CONCURRENCY update or delete under read-only concurrency,
 * DPI_ERR_INVALID_OPERATION row 0 with DSQL_POSITION or an unknown
 * operation, DPI_ERR_NOT_SUPPORT DSQL_REFRESH or a bound column with data
 * at execution, DPI_ERR_ERROR_IN_ROW every row failed, the connection's
 * codes when no statement can be allocated) or -2.  Lock types change
 * nothing. */
QZ_API DPIRETURN dpi_set_pos(dhstmt stmt, ulength row, udint2 op, udint2 lock);

/* Operations of dpi_bulk_operation (and DSQL_ADD above). */
#define DSQL_UPDATE_BY_BOOKMARK 5
#define DSQL_DELETE_BY_BOOKMARK 6
#define DSQL_FETCH_BY_BOOKMARK  7
/* Row status values of bulk and positioned operations; DSQL_ROW_IGNORE is
 * also the DSQL_ATTR_ROW_OPERATION_PTR value that skips a row. */
#define DSQL_ROW_IGNORE   1
#define DSQL_ROW_DELETED  1
#define DSQL_ROW_UPDATED  2
#define DSQL_ROW_ADDED    4
/* The length of a bound column that stays out of an added or updated row. */
#define DSQL_COLUMN_IGNORE (-6)
/* Changes or fetches every row of the rowset (the ARD's array size) by
 * bookmark.  DSQL_ADD inserts each row's bound values into the table of the
 * result's first column; DSQL_UPDATE_BY_BOOKMARK and DSQL_DELETE_BY_BOOKMARK
 * change the row whose ROWID is the row's bookmark (the bound bookmark
 * column); DSQL_FETCH_BY_BOOKMARK fills each application row from the row
 * its bookmark names (status DSQL_ROW_IGNORE when fetched, DSQL_ROW_ERROR
 * with DPI_ERR_DATA_NOT_IN_BUF when the result holds no such row).  Columns,
 * skipped rows, statuses, rows done and row count as dpi_set_pos.  Returns 0,
 * 1 (a warning, or some row failed and others did not), -1
 * (DPI_ERR_INVALID_OPERATION an operation outside 4..7, DPI_ERR_CURSOR_STATUS
 * no open cursor, DPI_ERR_RESULTSET_READONLY a change on a result that is
 * not updatable, DPI_ERR_ERROR_IN_ROW every row failed, the codes of
 * dpi_set_pos) or -2. */
QZ_API DPIRETURN dpi_bulk_operation(dhstmt stmt, udint2 op);

/* ROWIDs of a connection (diagnostics on it).  dpi_build_rowid writes the
 * 12 big-endian bytes of node (-1..65535, -1 read as 0), partition (-1..65534,
 * -1 read as 0) and row (1..2^48-1) into buf (at least 12 bytes) and 12 into
 * *out_len.  dpi_rowid_to_char writes the 18-character text of a 12-byte
 * ROWID and a NUL (the empty text for the zero and the undefined ROWID)
 * into buf (at least 19 bytes; none: only the length) and its length into
 * *out_len.  dpi_char_to_rowid decodes an 18-character text into buf (at
 * least 12 bytes; none: only the length 12).  Each returns 0, -1
 * (DPI_ERR_INVALID_ARG, DPI_ERR_INVALID_STR_LEN, DPI_ERR_INVALID_IND_PTR
 * neither buffer nor length, DPI_ERR_INVALID_CVT_STR a text that is no ROWID)
 * or -2. */
QZ_API DPIRETURN dpi_build_rowid(dhcon con, sdint4 node, sdint8 partition, udint8 row, dpointer buf, udint4 buf_len,
                                 udint4* out_len);
QZ_API DPIRETURN dpi_rowid_to_char(dhcon con, dpointer rowid, udint4 rowid_len, sdbyte* buf, udint4 buf_len,
                                   udint4* out_len);
QZ_API DPIRETURN dpi_char_to_rowid(dhcon con, sdbyte* text, udint4 text_len, dpointer buf, udint4 buf_len,
                                   udint4* out_len);

/* One-request calls of the fast loader, XA, database links, log
 * subscription and rio.  Common contract: each checks its handle (-2 for
 * NULL or a wrong kind; statements must be valid on the server), clears
 * that handle's diagnostics, sends exactly one request and answers the
 * reply's code: 0 or 1, or -1 with the exchange's, the parser's or the
 * server's code (and the server's text) recorded; -1 with
 * DPI_ERR_INVALID_PARAM_VALUE for a missing output or a buffer NULL with a
 * length.  Names are NUL-terminated texts in the client's code page (-1
 * with DPI_ERR_SCHEMA_NAME / DPI_ERR_TABLE_NAME when one cannot be sent).
 * Byte outputs are (buffer, capacity, out length): a reply body longer
 * than the capacity is -1 with DPI_ERR_INVALID_COMM_MSG, nothing written
 * past the capacity; the out length is 0 before the request.  Calls on a
 * connection that must be logged on answer -1 with DPI_ERR_CON_NOT_OPENED
 * otherwise.  None halts.  Requests marked (primary) go to the primary
 * server, the others where the exchange chooses. */
/* Table facts (primary): hdr (5 values: columns, indexes, constraints and
 * the two signed bytes of the reply head), the body into buf; *io_b29 is
 * sent and becomes the reply's 16-bit field at 29, *out_b28 (optional) the
 * reply's byte 28. */
QZ_API DPIRETURN dpi_fldr_get_table_info(dhcon con, udbyte flag1, sdbyte* schema, sdbyte* table, udbyte flag2,
                                         sdint2* hdr, udbyte* buf, udint4 cap, udint4* out_len, sdint4* out_b28,
                                         sdint2* io_b29);
/* Index facts: *out_handle the reply's 32-bit head value (0 on failure),
 * the body into buf. */
QZ_API DPIRETURN dpi_fldr_get_index_info(dhcon con, sdbyte* schema, sdbyte* table, udbyte flag1, udbyte flag2,
                                         sdint4 n, sdint4* out_handle, udbyte* buf, udint4 cap, udint4* out_len);
/* Column facts (primary): the body (names in the client's code page) into
 * buf; *out_b20 and *out_b28 (optional) the reply head's fields, written
 * only when the call succeeds. */
QZ_API DPIRETURN dpi_fldr_get_col_info(dhcon con, sdbyte* schema, sdbyte* table, udbyte* buf, udint4 cap,
                                       udint4* out_len, sdint2* out_b20, sdint4* out_b28);
/* Column function facts: the body into buf. */
QZ_API DPIRETURN dpi_fldr_col_fun_info(dhcon con, udint2 value, sdbyte* name1, sdbyte* name2, udbyte* buf,
                                       udint4 cap, udint4* out_len);
/* Distribution facts: the body and the reply head's two bytes into buf. */
QZ_API DPIRETURN dpi_fldr_get_mpp_info(dhcon con, udbyte flag1, sdbyte* schema, sdbyte* table, udbyte h1, udbyte h2,
                                       udbyte* buf, udint4 cap, udint4* out_len);
/* Load settings (primary): nums holds 15 values; map map_k entries of 6
 * bytes; block (block_len bytes: a 32-bit count and 9-byte entries) and
 * options (options_len bytes, its first 32-bit word its length) may be
 * NULL; a block claiming more than its length is -1 with
 * DPI_ERR_INVALID_DATA_BUF. */
QZ_API DPIRETURN dpi_fldr_set(dhcon con, sdbyte* schema, sdbyte* table, const sdint4* nums, sdbyte* third,
                              udint2 map_k, udbyte* map, udbyte* block, udint4 block_len, udbyte* options,
                              udint4 options_len);
/* The same for a huge table's sub-table (primary): nums holds 14 values. */
QZ_API DPIRETURN dpi_fldr_set_huge_sub(dhcon con, sdbyte* schema, sdbyte* table, const sdint4* nums);
/* Settings packages (primary). */
QZ_API DPIRETURN dpi_fldr_nset(dhcon con, sdint2 value, udbyte* data, udint4 len);
QZ_API DPIRETURN dpi_fldr_nset_huge_sub(dhcon con, sdint2 value, udbyte* data, udint4 len);
/* A row package (primary); value -1 with len 0 commits the load. */
QZ_API DPIRETURN dpi_fldr_insert(dhcon con, sdint4 value, udbyte* data, udint4 len);
/* Sends the complete request msg (len bytes, its length word agreeing) as
 * it is on the primary server: 0, or -1 with the reply's code and text,
 * DPI_ERR_CON_NOT_OPENED or the exchange's code. */
QZ_API DPIRETURN dpi_fldr_insert_direct(dhcon con, udbyte* msg, udint4 len);
/* Ends a load (primary): *out_value the reply's 32-bit head value (0 on
 * failure), the body into buf; on success no transaction is open. */
QZ_API DPIRETURN dpi_fldr_clear(dhcon con, sdint4 value, sdint4* out_value, udbyte* buf, udint4 cap,
                                udint4* out_len);
/* Refreshes a table's identity value (primary). */
QZ_API DPIRETURN dpi_fldr_fresh_identity(dhcon con, sdbyte* schema, sdbyte* table, sdint8 value);
/* Stores a LOB piece of column col (primary); head is the blob head
 * (head_len bytes: 21, or 29 when its 32-bit field at 9 is -1), updated
 * from the reply (-1 with DPI_ERR_INVALID_COMM_MSG when the reply's head is
 * longer than head_len). */
QZ_API DPIRETURN dpi_fldr_put_lob(dhcon con, sdbyte* schema, sdbyte* table, udint2 col, udbyte* head,
                                  udint4 head_len, udbyte flag, udbyte* data, udint4 len);
/* The LOB flag the primary server's login reply gave; no request. */
QZ_API DPIRETURN dpi_fldr_get_lob_flag(dhcon con, sdint4* flag);
/* Interval request: the reply body into out. */
QZ_API DPIRETURN dpi_fldr_interval(dhcon con, sdint4 a, sdint4 b, udbyte f, udbyte* data, udint4 len, udbyte* out,
                                   udint4 cap, udint4* out_len);
/* Prepares and executes sql (primary) with the rows kept as undecoded
 * batch packages for dpi_fldr_get_bdta; value is the request's 16-bit
 * prepare value.  -1 with DPI_ERR_INVALID_PARAM_VALUE (NULL sql) or
 * DPI_ERR_CURSOR_STATUS (a cursor is open). */
QZ_API DPIRETURN dpi_fldr_select(dhstmt stmt, sdbyte* sql, sdint2 value);
/* Copies the next batch package of the result of dpi_fldr_select into buf
 * (size bytes), fetching it when none is held; *out_len its length.  0 or
 * 1; 100 when every row was handed out; -503 with *out_len the package's
 * length when it does not fit (the package stays for a larger buffer);
 * -1 with DPI_ERR_FUNC_SEQUENCE without such a cursor. */
QZ_API DPIRETURN dpi_fldr_get_bdta(dhstmt stmt, udbyte* buf, udint4 size, udint4* out_len);
/* Marks the statement as the loader's own (inner 1) or not; no request. */
QZ_API DPIRETURN dpi_fldr_stmt_set_inner(dhstmt stmt, udbyte inner);
/* Asks whether the statement's table takes fast inserts (primary): *flag 1
 * or 0; with 1 the two names (129 bytes each, optional) and *count values
 * into values (values_cap of them; more is DPI_ERR_INVALID_COMM_MSG). */
QZ_API DPIRETURN dpi_get_table_fast_insert_info(dhstmt stmt, sdint4* flag, sdbyte* name1, sdbyte* name2,
                                                sdint2* count, sdint2* values, udint4 values_cap);
/* XA verb op with flags on the 140-byte XID (format, two lengths and 128
 * bytes).  *result the server's result (0 first); recover (op 5) writes
 * the identifiers found into reply (whole 140-byte entries within
 * reply_cap) and their count into *result, 1 with DPI_WARN_STR_TRUNCATE
 * when more were found.  -1 with DPI_ERR_XA_AUTOCOMMIT (op 7 under
 * autocommit, nothing sent).  With *result 0 afterwards the connection is
 * in a global transaction after a successful op 7, else not. */
QZ_API DPIRETURN dpi_xa(dhcon con, sdint4 op, sdint4 flags, const udbyte* xid, sdint4* result, udbyte* reply,
                        udint4 reply_cap);
/* Database-link facts of a table or view, and of a procedure: the whole
 * reply message into buf. */
QZ_API DPIRETURN dpi_link_get_tv(dhcon con, sdbyte* first, sdbyte* object, sdint2 h, udbyte* buf, udint4 cap,
                                 udint4* out_len);
QZ_API DPIRETURN dpi_link_get_proc(dhcon con, sdbyte* n1, sdbyte* n2, sdbyte* n3, udint2 v, sdint2 h, udbyte* buf,
                                   udint4 cap, udint4* out_len);
/* Starts a log subscription; len_word's high half asks for compression:
 * without zlib -1 with -8021 "dpi_set_subscribe_log. zlib load failed."
 * (the earlier records kept). */
QZ_API DPIRETURN dpi_set_subscribe_log(dhstmt stmt, sdint4 a, udint2 b, sdint8 v1, sdint8 v2, sdint8 v3, sdint8 v4,
                                       udint4 len_word, sdint4 last);
/* Ends the subscription; the connection's diagnostics are used. */
QZ_API DPIRETURN dpi_clear_subscribe_log(dhstmt stmt);
/* Log data: *len_io the capacity of buf in, the data length out (on a
 * refusal the size the server needs); vals 7 values of the reply head;
 * *flag 1 when times follow the data, *t1 and *t2 (optional) those times
 * (-1 none).  The single form needs buf on a 512-byte boundary, else -1
 * with DPI_ERR_INVALID_ARG on the connection. */
QZ_API DPIRETURN dpi_get_subscribe_log_orderly(dhstmt stmt, udbyte* buf, sdint4 value, udint4* len_io, sdint8* vals,
                                               udbyte* flag, sdint8* t1, sdint8* t2);
QZ_API DPIRETURN dpi_get_subscribe_log_singlely(dhstmt stmt, udint2 b, udbyte* buf, sdint4 value, udint4* len_io,
                                                sdint8* vals, udbyte* flag, sdint8* t1, sdint8* t2);
/* The rio exchange of kind with data; its result bytes into reply
 * (reply_cap; kind 7 also sends reply as the request's second area).  0,
 * or -1 with the server's code and text, DPI_ERR_INVALID_ARG for a result
 * longer than reply_cap. */
QZ_API DPIRETURN dpi_rio(dhcon con, udint2 kind, udbyte* data, udint4 len, udbyte* reply, udint4 reply_cap);
/* Points a LOB locator at the out-of-row LOB whose stored form is bytes
 * (len bytes): a binary LOB of unknown length.  0; -1 with
 * DPI_ERR_INVALID_PARAM_VALUE (NULL, empty, or an in-row form: first byte
 * 1) or DPI_ERR_INVALID_COMM_MSG (a form longer than len); -2. */
QZ_API DPIRETURN dpi_fill_loblctr(dhloblctr lob, udbyte* bytes, udint4 len);

/* Catalog calls: each builds one SELECT over the server's system tables
 * (system views in catalog view mode: protocol level above 21 and
 * catalog privilege mode 1) and runs it on the statement like
 * dpi_exec_direct_catalog_async with the call's id (tables 4, statistics
 * 6, others below); the result is an ordinary result set.  Names are texts in the
 * client's code page with a length (-3: NUL-terminated), used as their
 * first 128 bytes cut at a whole character; quotes inside them are
 * doubled.  With DSQL_ATTR_METADATA_ID 0 the schema and table of
 * dpi_tables are search patterns ('%', '_', a backslash escapes either);
 * with 1 every name is compared as given.  Return: 0, 1, 2 (still
 * executing), -1 (DPI_ERR_NOT_IMPLEMENTED for a catalog that is not NULL
 * or empty, DPI_ERR_NULL_POINTER for a required name missing,
 * DPI_ERR_INVALID_STR_LEN for a length below 0 other than -3 or a name
 * holding a NUL within its length,
 * DPI_ERR_FUNC_SEQUENCE while another call is pending, or the
 * execution's records; nothing sent on the checks' failures) or -2.
 * None halts. */
QZ_API_DATA const char g_escape_clause[12];
/* Tables and views: NULL schema and table "%", NULL type
 * "SYSTEM TABLE,TABLE,VIEW"; schema "%" with an empty table lists the
 * schemas, type "%" with empty schema and table the three table types. */
QZ_API DPIRETURN dpi_tables(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                            udbyte* table, sdint2 table_len, udbyte* type, sdint2 type_len);
/* Indexes of a table (required; NULL schema: the current schema), exact
 * names; unique 0 lists unique indexes only; reserved is not used. */
QZ_API DPIRETURN dpi_statistics(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                                udbyte* table, sdint2 table_len, udint2 unique, udint2 reserved);
/* Columns of tables and views (NULL schema: the current schema; NULL
 * table and column "%"; schema, table and column are search patterns);
 * the "2" twin reports the client's own type codes and needs protocol
 * level 13 (else DPI_ERR_SVR_VERSION).  Function id 5. */
QZ_API DPIRETURN dpi_columns(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                             udbyte* table, sdint2 table_len, udbyte* column, sdint2 column_len);
QZ_API DPIRETURN dpi_columns2(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                              udbyte* table, sdint2 table_len, udbyte* column, sdint2 column_len);
/* Identifier types of dpi_specialcolumns (both give the same columns). */
#define DSQL_BEST_ROWID 1
#define DSQL_ROWVER     2
/* The columns that identify a row of a table (required; NULL schema: the
 * current schema; exact names): the primary key's, else those of the
 * unique constraints (a second query, id 15).  scope other than 0 gives
 * an empty result, nullable 0 only columns that cannot be NULL; another
 * identifier type DPI_ERR_NOT_IMPLEMENTED.  The queries run on a dynamic
 * cursor; the statement's cursor type is set back when the call ends,
 * also on failure.  Function id 7; the "2" twin as for dpi_columns2. */
QZ_API DPIRETURN dpi_specialcolumns(dhstmt stmt, udint2 id_type, udbyte* cat, sdint2 cat_len, udbyte* schema,
                                    sdint2 schema_len, udbyte* table, sdint2 table_len, udint2 scope,
                                    udint2 nullable);
QZ_API DPIRETURN dpi_specialcolumns2(dhstmt stmt, udint2 id_type, udbyte* cat, sdint2 cat_len, udbyte* schema,
                                     sdint2 schema_len, udbyte* table, sdint2 table_len, udint2 scope,
                                     udint2 nullable);
/* Primary key columns of a table (required; NULL schema: the current
 * schema; exact names), in key order.  Function id 8. */
QZ_API DPIRETURN dpi_primarykeys(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                                 udbyte* table, sdint2 table_len);
/* Foreign keys joined to the primary keys they reference: at least one
 * table given (both NULL: DPI_ERR_NULL_POINTER); a NULL or empty name
 * puts no condition on its side; exact names.  Function id 9. */
QZ_API DPIRETURN dpi_foreignkeys(dhstmt stmt, udbyte* pk_cat, sdint2 pk_cat_len, udbyte* pk_schema,
                                 sdint2 pk_schema_len, udbyte* pk_table, sdint2 pk_table_len, udbyte* fk_cat,
                                 sdint2 fk_cat_len, udbyte* fk_schema, sdint2 fk_schema_len, udbyte* fk_table,
                                 sdint2 fk_table_len);
/* Grants on user tables between users (NULL schema: the current schema,
 * NULL table "%"; both search patterns).  Function id 13. */
QZ_API DPIRETURN dpi_tableprivileges(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                                     udbyte* table, sdint2 table_len);
/* Column grants of a table (required; NULL schema: the current schema;
 * exact schema and table; the column a search pattern, NULL "%").
 * Function id 10. */
QZ_API DPIRETURN dpi_columnprivileges(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                                      udbyte* table, sdint2 table_len, udbyte* column, sdint2 column_len);
/* Procedures (NULL schema and procedure "%"; search patterns).  Function
 * id 11. */
QZ_API DPIRETURN dpi_procedures(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                                udbyte* proc, sdint2 proc_len);
/* Parameters of procedures and functions (NULL names "%"; search
 * patterns); the "2" twin as for dpi_columns2.  Function id 12. */
QZ_API DPIRETURN dpi_procedurecolumns(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                                      udbyte* proc, sdint2 proc_len, udbyte* column, sdint2 column_len);
QZ_API DPIRETURN dpi_procedurecolumns2(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                                       udbyte* proc, sdint2 proc_len, udbyte* column, sdint2 column_len);

/* UTF-16 variants.  Each W call converts its UTF-16 texts (machine byte
 * order) for the narrow call of the same name without the W, calls it and
 * converts text results back to UTF-16.  Every length taken or reported is
 * in bytes; -3 counts up to the first zero code unit, an odd length uses
 * its whole code units.  Output texts always end with one zero code unit
 * and use at most the buffer length - 2 bytes; a 2-byte buffer gets the
 * terminator only, a shorter one nothing.  The narrow call's results and
 * records stand; a failed narrow call converts nothing.  Texts convert
 * with the code page of the handle's connection, except SQL texts (to
 * UTF-8, the statement's SQL code page set to UTF-8 for the narrow call
 * and restored) and BFILE names (directly to and from the server's code
 * page).  Codes of the W layer itself: -2 bad handle (no record),
 * DPI_ERR_OUT_OF_MEMORY, DPI_ERR_INVALID_PARAM_VALUE (text that cannot be
 * converted), DPI_ERR_INVALID_STR_LEN (a text given with a length that
 * holds a zero code unit within it, which the narrow call would take as
 * the text's end; nothing is called), and as each call says.  No heap
 * buffer outlives a call; converted passwords and PINs are wiped.  None
 * halts. */

/* Clears the diagnostics of a handle of kind 1..5: 0, or -2 for a NULL or
 * wrong handle and any other kind. */
QZ_API sdint4 dpi_clear_diag_info(sdint2 kind, dhandle handle);
/* Adds a record of code to a handle of kind 1..5 in the language and code
 * page of its connection (an environment's own); nothing for others. */
QZ_API void dpi_add_diag_info(sdint2 kind, dhandle handle, sdint4 code);
/* The code page W calls convert with for a handle of kind 1..5 (the
 * environment's own, else its connection's); 0 for anything else. */
QZ_API sdint4 dpi_get_local_coding(sdint2 kind, dhandle handle);

/* value converted for CURRENT_SCHEMA, APP_NAME, SSL_PATH, SSL_PWD,
 * UKEY_NAME, UKEY_PIN, LOGIN_CERTIFICATE and PROXY_CLIENT; any other
 * attribute's value passes unchanged.  Clears the connection's records
 * first. */
QZ_API DPIRETURN dpi_set_con_attrW(dhcon con, sdint4 attr, dpointer value, sdint4 len);
/* Text attributes (CURRENT_CATALOG, LOGIN_USER, CURRENT_SCHEMA,
 * INSTANCE_NAME, LOGIN_SERVER, APP_NAME, SERVER_VERSION, SSL_PATH,
 * UKEY_NAME, LAST_LOGIN_IP, LAST_LOGIN_DT, NLS_NUMERIC_CHARACTERS) as
 * UTF-16, *out_len their full UTF-16 size; a cut text or a buffer of 2
 * bytes or less gives 1 with DPI_WARN_STR_TRUNCATE.
 * NLS_NUMERIC_CHARACTERS needs 6 bytes (DPI_ERR_BUF_NOT_ENOUGH).  Other
 * attributes, and a NULL buffer, as the narrow call. */
QZ_API DPIRETURN dpi_get_con_attrW(dhcon con, sdint4 attr, dpointer buf, sdint4 buf_len, sdint4* out_len);
/* The three NUL-terminated UTF-16 texts converted (a NULL one passes as
 * NULL) and dpi_login called. */
QZ_API DPIRETURN dpi_loginW(dhcon con, sdbyte* server, sdbyte* user, sdbyte* pwd);
/* A NULL text goes to the narrow call; a length below 1 other than -3:
 * DPI_ERR_INVALID_STR_LEN. */
QZ_API DPIRETURN dpi_exec_directW(dhstmt stmt, sdbyte* sql, sdint4 len);
QZ_API DPIRETURN dpi_prepareW(dhstmt stmt, sdbyte* sql, sdint4 len);
/* A NULL or empty name goes to the narrow call as NULL and 0. */
QZ_API DPIRETURN dpi_set_cursor_nameW(dhstmt stmt, sdbyte* name, sdint2 len);
/* Warns as dpi_get_con_attrW; a NULL buffer goes to the narrow call; a
 * buffer length below 1 returns the narrow code. */
QZ_API DPIRETURN dpi_get_cursor_nameW(dhstmt stmt, sdbyte* buf, sdint2 buf_len, sdint2* name_len);
/* Warns (1) only when the name's UTF-16 size exceeds buf_len - 2. */
QZ_API DPIRETURN dpi_desc_columnW(dhstmt stmt, sdint2 n, sdbyte* name, sdint2 buf_len, sdint2* name_len,
                                  sdint2* sqltype, ulength* size, sdint2* digits, sdint2* nullable);
/* Text fields 14..18, 22, 23, 27..29 and 1011 converted; warns. */
QZ_API DPIRETURN dpi_col_attrW(dhstmt stmt, udint2 n, udint2 id, dpointer buf, sdint2 buf_len, sdint2* text_len,
                               slength* num);
/* The message converted; the narrow call's code, no warning of its own. */
QZ_API DPIRETURN dpi_get_diag_recW(sdint2 kind, dhandle handle, sdint2 n, sdint4* code, sdbyte* buf, sdint2 len,
                                   sdint2* text_len);
/* PRINT_INFO, EXPLAIN, SERVER_STAT and MESSAGE_TEXT converted (warns);
 * other fields as the narrow call.  The records read are kept. */
QZ_API DPIRETURN dpi_get_diag_fieldW(sdint2 kind, dhandle handle, sdint2 n, sdint2 field, dpointer value,
                                     slength len, slength* out_len);
/* DATETIME_FORMAT (1000) and NAME (1011) converted; a text that cannot be
 * converted: DPI_ERR_INVALID_DESCRIPTOR_FIELD. */
QZ_API DPIRETURN dpi_set_desc_fieldW(dhdesc desc, udint2 rec, sdint2 id, dpointer value, sdint4 len);
/* The text fields of dpi_col_attrW and 1000 converted; warns. */
QZ_API DPIRETURN dpi_get_desc_fieldW(dhdesc desc, udint2 rec, sdint2 id, dpointer value, sdint4 buf_len,
                                     sdint4* str_len);
/* The name converted; no warning of its own. */
QZ_API DPIRETURN dpi_get_desc_recW(dhdesc desc, udint2 rec, sdbyte* name, sdint2 buf_len, sdint2* name_len,
                                   sdint2* type, sdint2* sub_type, slength* length, sdint2* prec, sdint2* scale,
                                   sdint2* nullable);
/* Directory (at most 128 bytes) and file name (256) in the server's code
 * page; lengths in bytes or -3, NULL is empty.  DPI_ERR_HANDLE_STATUS for
 * a fetched value (file id not 0), DPI_ERR_INVALID_PARAM_VALUE for a name
 * that cannot be converted or is too long, DPI_ERR_INVALID_STR_LEN for a
 * zero unit within a name's length; the names are empty after a failure. */
QZ_API DPIRETURN dpi_bfile_constructW(dhbfile bfile, udbyte* dir, sdint4 dir_len, udbyte* file, sdint4 file_len);
/* Both buffers required with at least 2 bytes (DPI_ERR_INVALID_PARAM_VALUE);
 * the full UTF-16 sizes written; DPI_ERR_STR_NOT_INTEGRATED for a stored
 * name that does not convert; 1 with DPI_WARN_STR_TRUNCATE when either
 * name was cut. */
QZ_API DPIRETURN dpi_bfile_get_nameW(dhbfile bfile, udbyte* dir, udint4 dir_cap, udint4* dir_len, udbyte* file,
                                     udint4 file_cap, udint4* file_len);
/* dpi_get_obj_desc_attr with the name (DSQL_ATTR_OBJ_NAME) and schema
 * (DSQL_ATTR_OBJ_SCHAME) as UTF-16 text of the connection's code page:
 * *len (optional) the full UTF-16 size in bytes; the text cut to buf_len - 2
 * bytes and ended with a zero unit; 1 without a record when cut or when
 * buf_len is 2 or less.  Other attributes, a NULL buffer or buf_len 0: the
 * narrow call's result. */
QZ_API DPIRETURN dpi_get_obj_desc_attrW(dhobjdesc desc, udint4 n, udint2 id, dpointer buf, udint4 buf_len,
                                        slength* len);

/* Message dumps, appended to "dpi_msg_trc.log" in the current directory
 * (opened in mode "ab" for each record, closed after it; nothing is
 * written when it cannot be opened).  dpi_trc_smsg writes "Connection %d
 * sending %d bytes: ", the size bytes of data (none for a NULL data or a
 * size below 1) and CR LF; dpi_trc_rmsg writes "Connection %ld recving : "
 * and "Failed.\n" for a negative result, else "Succeeded.\n".  No path of
 * the library calls them.  Neither halts. */
QZ_API void dpi_trc_smsg(sdint4 con_no, const udbyte* data, sdint4 size);
QZ_API void dpi_trc_rmsg(slength con_no, sdint4 result);

#ifdef __cplusplus
}
#endif

#endif /* QZDPI_H */
