// The client result-set cache: the first result of a query with its
// column description, kept per (server address, user, schema, SQL text,
// parameter values) and answered from memory on a later execution, while
// the server's modification stamps of the tables it read are unchanged.
//
// A cache is library-wide, per service name or per connection (see
// dpi_mdl_set_enable_rs_cache and dpi_logon).  One mutex guards its two
// tables, the use-order list and the counters; a node in use by a
// statement is held by its reference count, so eviction and replacement
// never free it under the user.
#pragma once

#include "os/os_mutex.h"
#include "qz/base.h"
#include "qz/os.h"

struct dpi_con;
struct dpi_desc;
struct dpi_stmt;

#define DPI_RS_BUCKETS 512u
#define DPI_RS_MAX_TABLES 100u
#define DPI_RS_MB 1048576ull

// One parameter value of a cached statement (row 1 of the application
// parameter descriptor): C type, SQL type, length (-1 NULL) and a copy of
// the bytes.
struct dpi_rs_param {
  i16 ctype;
  i16 sql_type;
  i64 len;
  u8* val;
};

struct dpi_cr_node;

// The statement a result belongs to.
struct dpi_sql_info_node {
  char addr[160];   // host:port of the connection's first server
  char schema[129];
  char user[129];
  char* sql;
  u32 sql_len;
  u32 hash;         // folds of the address, schema, user and SQL text
  u16 n_params;
  dpi_rs_param* params;
  dpi_desc* ipd;    // with parameters only
  dpi_desc* ird;
  dpi_cr_node* result;
  dpi_sql_info_node* chain;
};

// One cached result.
struct dpi_cr_node {
  dpi_sql_info_node* stmt;
  u32 hash;         // statement hash + per parameter C type + SQL type + value fold
  u16 n_tables;
  i32 table_ids[DPI_RS_MAX_TABLES];
  i64 table_ts[DPI_RS_MAX_TABLES];
  u32 last_check;   // tick (ms) of the last validation or refresh
  u64 gen;          // the cache's generation at the last validation or refresh
  u8* data;         // the reply's row bytes
  u32 data_len;
  i64 rows;
  u8 form;          // 0 row buffer, 2 batch packages
  i32 col_pos;      // form 2: the cursor's batch value, else -1
  i32 refs;
  u8 invalid;
  i32 svr;
  dpi_cr_node* chain;
  dpi_cr_node* newer;
  dpi_cr_node* older;
};

struct dpi_rs_cache {
  u32 size_mb;
  i32 refresh;      // ms after which a node is validated before use; 0 never
  u64 limit;        // size_mb x 1,048,576
  dpi_sql_info_node* stmts[DPI_RS_BUCKETS];
  dpi_cr_node* results[DPI_RS_BUCKETS];
  os_mutex2 mutex;
  i32 count;
  dpi_cr_node* newest;
  dpi_cr_node* oldest;
  i64 bytes;
  // Grows when a session whose own changes were committed looks up next:
  // results validated at an older generation are validated again before
  // that session uses them.
  u64 gen;
};

// Holds a cache's mutex for a scope.
struct dpi_rs_cache_lock {
  os_mutex2* m;
  explicit dpi_rs_cache_lock(os_mutex2* mx) : m(mx) { os_mutex2_enter(m); }
  ~dpi_rs_cache_lock() { os_mutex2_exit(m); }
  dpi_rs_cache_lock(const dpi_rs_cache_lock&) = delete;
  dpi_rs_cache_lock& operator=(const dpi_rs_cache_lock&) = delete;
};

// ---- the cache --------------------------------------------------------------
// Makes an empty cache (size in MB and refresh in ms; -1 the defaults 20
// and 10): the cache, or NULL when memory or the mutex is short.
dpi_rs_cache* dpi_rs_cache_create(i32 size_mb, i32 refresh);
// Sets up an allocated record: 1, or 0 when the mutex cannot be made.
i32 dpi_init_rs_cache_info(dpi_rs_cache* cache, i32 size_mb, i32 refresh);
// Frees every node, the tables and the mutex (not the record).
void dpi_free_cached_rs_low(dpi_rs_cache* cache);
// dpi_free_cached_rs_low and the record; NULL is accepted.
void dpi_rs_cache_destroy(dpi_rs_cache* cache);

// ---- nodes ------------------------------------------------------------------
// Frees a statement node / a result node (which frees its statement node).
void dpi_free_sql_info_node(dpi_sql_info_node* node);
void dpi_free_cr_node(dpi_cr_node* node);
// Inserts node or drops it (never fails for the caller; the cache owns
// it afterwards).
void dpi_add_cr_node(dpi_rs_cache* cache, dpi_cr_node* node);
// Unlinks both nodes from the tables and the use list (mutex held).
void dpi_rm_cr_node_from_hash(dpi_rs_cache* cache, dpi_cr_node* node);
// Releases one reference; the last one frees an invalid node, and the
// invalidate flag marks it invalid (freeing it when unreferenced).
void dpi_dec_cr_ref(dpi_rs_cache* cache, dpi_cr_node* node, i32 invalidate);
// Same parameter count and, per parameter, NULL only with NULL, else the
// same C type, SQL type, length and bytes.
i32 dpi_cr_params_is_same(const dpi_sql_info_node* a, const dpi_sql_info_node* b);
// The same for the values bound to the statement now (row 1): 1 or 0.  A
// parameter that cannot be cached (unbound, output, a LOB handle, data at
// execution) never matches.
i32 dpi_cr_bind_params_is_same(const dpi_sql_info_node* node, dpi_stmt* stmt);
// The 32-bit fold of one value by its C type (a NULL value folds to 0).
u32 dpi_get_param_val_fold(i16 ctype, const void* val, i64 len);

// ---- the statement's side ---------------------------------------------------
// The cache the connection's results go to and its queries are answered
// from: NULL none, in field-encryption mode, and while the session's
// transaction holds changes of its own (the cache shows committed rows).
dpi_rs_cache* dpi_rs_cache_of(const dpi_con* con);
// 1 when the connection's results go to a cache.
i32 dpi_rs_cache_enabled(const dpi_con* con);
// A node of the statement's text and bound values (row 1), or NULL when
// memory is short or a parameter is a LOB handle or sent at execution.
dpi_sql_info_node* dpi_gen_sql_info_node(dpi_stmt* stmt, u16 n_params, i32 svr);
dpi_cr_node* dpi_gen_cr_node(dpi_sql_info_node* sn, i32 svr);
// Stores an opening reply's result: the table list (count u16, then per
// table an i32 id and an i64 stamp, tables_len bytes) and the rows.
// Memory shortage or more than 100 tables leaves it uncached.
void dpi_rs_cache_store(dpi_stmt* stmt, i32 svr, const u8* tables, u32 tables_len, const u8* rows, u32 rows_len,
                        i64 n_rows);
// The valid statement node of (first server, user, schema, SQL) with its
// result's reference taken, or NULL.
dpi_sql_info_node* dpi_chk_sql_exists(dpi_rs_cache* cache, const dpi_con* con, const char* sql, u32 sql_len);
// The valid result node of the statement and its bound values with a
// reference taken (needs_check 1 when it is due for validation: older
// than the refresh interval, or older than changes the session has
// committed since), or NULL.
dpi_cr_node* dpi_chk_cr_node_exists_with_param(dpi_stmt* stmt, u16 n_params, dpi_rs_cache* cache, i32* needs_check);
// Request 71 with the node's tables: 1 when unchanged, else 0 after
// releasing the node with invalidation.
i32 dpi_chk_cached_rs_is_valid(dpi_stmt* stmt, dpi_rs_cache* cache, dpi_cr_node* node);
// Fills the statement's cursor from the node: 0, or -1 after a diagnostic.
i32 dpi_fill_cursor_by_cached_rs(dpi_stmt* stmt, dpi_cr_node* node);
// Answers an execution from the cache: 1 with *rc the result, 0 to go to
// the server.
i32 dpi_rs_cache_exec(dpi_stmt* stmt, u16 n_params, i32* rc);
// A prepare from the cache: 1 when the statement took a cached node's
// description (nothing sent), else 0.
i32 dpi_rs_cache_prepare(dpi_stmt* stmt);
