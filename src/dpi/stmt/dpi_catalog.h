// Catalog calls: the rules they share (catalog names refused, name copies
// of at most 128 bytes cut at a whole character, search patterns and
// their escape character, literals that cannot end early) and the
// statement texts, built apart from their execution so that each text
// can be checked on its own.
#pragma once

#include "qz/base.h"
#include "qzdpi.h"

struct dpi_stmt;

#define DCATA_NAME_MAX 128u
#define DCATA_SQL_CAP 32769u

// The catalog call ids the asynchronous check and the execution use.
#define DCATA_FID_TABLES 4
#define DCATA_FID_COLUMNS 5
#define DCATA_FID_STATISTICS 6
#define DCATA_FID_SPECIAL 7
#define DCATA_FID_PRIMARYKEYS 8
#define DCATA_FID_FOREIGNKEYS 9
#define DCATA_FID_COLPRIVS 10
#define DCATA_FID_PROCEDURES 11
#define DCATA_FID_PROCCOLS 12
#define DCATA_FID_TABPRIVS 13
#define DCATA_FID_SPECIAL_UNIQUE 15

// One name argument after copying: absent (NULL), or its text.
struct dcata_name {
  bool null;
  char text[DCATA_NAME_MAX + 1];
};

// How a name is compared: no condition, "=" or LIKE.
enum dcata_match { DCATA_ALL, DCATA_EQ, DCATA_LIKE };

// What a statement text depends on besides its names.
struct dcata_ctx {
  u8 view_mode;    // protocol level above 21 and catalog privilege mode 1
  u8 metadata_id;  // names are identifiers
  u8 ver89;        // server version text begins with 8 or 9
  u8 str_escape;   // the server reads backslash escapes in literals
};

// A bounded text under construction; ok false once a piece did not fit.
struct dcata_sql {
  char* p;
  u32 len;
  u32 cap;
  bool ok;
};

// True when text holds a '%' or '_' not preceded by a backslash.
bool dcata_is_func_pv(const char* text);

// Copies a name argument (len -3: up to its NUL) into out: at most 128
// bytes, cut after the last whole character of the code page.
void dcata_take_name(const udbyte* p, sdint2 len, i32 code, dcata_name* out);

// The comparison a name gets, and its value (escapes removed from a
// plain name): metadata-id names are always "=" as given.
dcata_match dcata_classify(const dcata_ctx* ctx, const char* name, char* value);

// Statement texts (NUL-terminated in sql): true when they fit.
bool dcata_build_tables(const dcata_ctx* ctx, const char* schema, const char* table, const char* type,
                        dcata_sql* sql);
bool dcata_build_statistics(const dcata_ctx* ctx, const char* schema, const char* table, udint2 unique,
                            dcata_sql* sql);
bool dcata_build_columns(const dcata_ctx* ctx, const char* schema, const char* table, const char* column, u8 two,
                         dcata_sql* sql);
// The special-columns queries: the primary key's columns, or (unique_key)
// the columns of the unique constraints.
bool dcata_build_special(const dcata_ctx* ctx, const char* schema, const char* table, udint2 scope, udint2 nullable,
                         u8 two, bool unique_key, dcata_sql* sql);
bool dcata_build_primarykeys(const dcata_ctx* ctx, const char* schema, const char* table, dcata_sql* sql);
// Empty names put no condition on their side.
bool dcata_build_foreignkeys(const dcata_ctx* ctx, const char* pk_schema, const char* pk_table, const char* fk_schema,
                             const char* fk_table, dcata_sql* sql);
bool dcata_build_tableprivileges(const dcata_ctx* ctx, const char* schema, const char* table, dcata_sql* sql);
bool dcata_build_columnprivileges(const dcata_ctx* ctx, const char* schema, const char* table, const char* column,
                                  dcata_sql* sql);
bool dcata_build_procedures(const dcata_ctx* ctx, const char* schema, const char* proc, dcata_sql* sql);
bool dcata_build_procedurecolumns(const dcata_ctx* ctx, const char* schema, const char* proc, const char* column,
                                  u8 two, dcata_sql* sql);

// ---- pieces the builders share --------------------------------------------

// Appends text (nothing once the text did not fit: ok goes false).
void dcata_add(dcata_sql* sql, const char* text);
// Appends text as the inside of a literal: quotes doubled, and
// backslashes too when the server reads escapes.
void dcata_add_lit(dcata_sql* sql, const dcata_ctx* ctx, const char* text);
// The LIKE escape clause as the server will read it.
void dcata_add_escape(dcata_sql* sql, const dcata_ctx* ctx);
// lead, then "<col> = '<v>'" or "<col> LIKE '<v>' ESCAPE '\'"; nothing
// for DCATA_ALL.
void dcata_add_cond(dcata_sql* sql, const dcata_ctx* ctx, const char* lead, const char* col, dcata_match m,
                    const char* v);
// The column derived table with its alias ("COLS" or "ARG").
void dcata_add_col_table(dcata_sql* sql, const dcata_ctx* ctx, const char* alias);
// Empties the text for a new statement (ok again).
void dcata_reset(dcata_sql* sql);
// "(SELECT <cols> FROM <schemas> [condition on NAME]) AS SCHEMAS": the
// schema view in view mode, else the schema objects.
void dcata_add_schema_source(dcata_sql* sql, const dcata_ctx* ctx, const char* cols, dcata_match m, const char* v);

// ---- pieces the calls share -----------------------------------------------

// A catalog argument is accepted when NULL, of length 0 or empty text.
bool dcata_catalog_ok(const udbyte* p, sdint2 len);
// A name length is 0 or more, or -3; a name given with a length holds no
// NUL within it (the copy ends at a NUL, which would cut it there).
bool dcata_len_ok(const udbyte* p, sdint2 len);
// The view mode, metadata-id and escape switch of the statement now.
dcata_ctx dcata_ctx_of(const dpi_stmt* stmt);
// Reads the server version into ctx->ver89: 0, or the read's code.
DPIRETURN dcata_read_version(dpi_stmt* stmt, dcata_ctx* ctx);
// The inner flag the catalog's queries run with: 1, except on a server of
// protocol level above 21 whose catalog privilege mode is 1.
u8 dcata_inner_flag(dpi_stmt* stmt);
// Runs a catalog query (or collects its pending run, sql empty) as
// asynchronous call fid, traced as the direct execution of a catalog
// query: what dpi_exec_direct_catalog_async does.
DPIRETURN dcata_exec_async(dhstmt stmt, sdbyte* sql, udint2 fid);
// Builds a text on the heap with build(args) and runs it with fid.
DPIRETURN dcata_run(dpi_stmt* stmt, u16 fid, bool (*build)(const void* args, dcata_sql* sql), const void* args);
// The statement behind a handle when usable, else NULL.
dpi_stmt* dcata_usable(dhstmt h);
// Collects the pending asynchronous execution of fid.
DPIRETURN dcata_resume(dpi_stmt* stmt, u16 fid);
// Steps most calls take before their own checks: the usable statement
// with its diagnostics cleared, or NULL with *rc set (-2, -1 when the
// asynchronous check refused fid, or the pending execution's code).
dpi_stmt* dcata_begin(dhstmt h, u16 fid, DPIRETURN* rc);
// Copies a name; a NULL one becomes dflt.
void dcata_take_default(const udbyte* p, sdint2 len, i32 code, const char* dflt, dcata_name* out);

// ---- the workers of the calls ---------------------------------------------

// Each catalog call of qzdpi.h (api/dpi_catalog_api.cpp) traces itself
// and calls its worker, which does the work with the same arguments (two:
// the "2" twin's client type codes).  Library-internal: not exported (C
// names).
extern "C" {
DPIRETURN dpi_tables_inner(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                           udbyte* table, sdint2 table_len, udbyte* type, sdint2 type_len);
DPIRETURN dpi_statistics_inner(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                               udbyte* table, sdint2 table_len, udint2 unique, udint2 reserved);
DPIRETURN dpi_columns_inner(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                            udbyte* table, sdint2 table_len, udbyte* column, sdint2 column_len, uint8_t two);
DPIRETURN dpi_specialcolumns_inner(dhstmt stmt, udint2 id_type, udbyte* cat, sdint2 cat_len, udbyte* schema,
                                   sdint2 schema_len, udbyte* table, sdint2 table_len, udint2 scope,
                                   udint2 nullable, uint8_t two);
DPIRETURN dpi_primarykeys_inner(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                                udbyte* table, sdint2 table_len);
DPIRETURN dpi_foreignkeys_inner(dhstmt stmt, udbyte* pk_cat, sdint2 pk_cat_len, udbyte* pk_schema,
                                sdint2 pk_schema_len, udbyte* pk_table, sdint2 pk_table_len, udbyte* fk_cat,
                                sdint2 fk_cat_len, udbyte* fk_schema, sdint2 fk_schema_len, udbyte* fk_table,
                                sdint2 fk_table_len);
DPIRETURN dpi_tableprivileges_inner(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema,
                                    sdint2 schema_len, udbyte* table, sdint2 table_len);
DPIRETURN dpi_columnprivileges_inner(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema,
                                     sdint2 schema_len, udbyte* table, sdint2 table_len, udbyte* column,
                                     sdint2 column_len);
DPIRETURN dpi_procedures_inner(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                               udbyte* proc, sdint2 proc_len);
DPIRETURN dpi_procedurecolumns_inner(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema,
                                     sdint2 schema_len, udbyte* proc, sdint2 proc_len, udbyte* column,
                                     sdint2 column_len, uint8_t two);
}  // extern "C"
