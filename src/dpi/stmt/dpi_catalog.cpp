// Catalog calls: argument checks, name copies and patterns, and the
// SELECT texts over the system tables (or, in catalog view mode, the
// system views) that dcata_exec_async runs.
#include "dpi/stmt/dpi_catalog.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/core/dpi_text_zero.h"

#include <cstring>

#include "dpi/con/dpi_attr.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/stmt/dpi_stmt_exec.h"
#include "dpi/trc/dpi_trc_call.h"
#include "dpi/trc/dpi_trc_rows_stmt.h"
#include "dpi/wire/dpi_codes.h"
#include "qz/charset.h"
#include "qz/os.h"

// Eleven characters and the NUL fill the array exactly, so a longer clause needs a larger size
// here. The text holds one backslash between the quotes, which suits a server that takes a
// backslash in a literal as it stands.
const char g_escape_clause[12] = " ESCAPE '\\'";

namespace {

constexpr sdint2 NTS = -3;

bool ends_name(u32 used) { return used <= DCATA_NAME_MAX; }

}  // namespace

// Appends whole pieces or nothing. The test keeps one byte for the NUL: with cap 10 and len 4,
// five more characters fit and six do not. The first piece that does not fit clears ok, and later
// appends are then ignored, so builders can append without checks and return ok once at the end.
void dcata_add(dcata_sql* s, const char* text) {
  const u64 n = std::strlen(text);
  if (!s->ok || s->len + n >= s->cap) {
    s->ok = false;
    return;
  }
  std::memcpy(s->p + s->len, text, n);
  s->len += static_cast<u32>(n);
  s->p[s->len] = '\0';
}

void dcata_add_ch(dcata_sql* s, char c) {
  const char t[2] = {c, '\0'};
  dcata_add(s, t);
}

// A text as the inside of a literal: each quote doubled so no name can
// end the literal, each backslash doubled when the server reads escapes.
void dcata_add_lit(dcata_sql* s, const dcata_ctx* c, const char* text) {
  for (const char* q = text; *q != '\0'; ++q) {
    dcata_add_ch(s, *q);
    if (*q == '\'' || (*q == '\\' && c->str_escape != 0)) dcata_add_ch(s, *q);
  }
}

// A server that reads escapes in literals needs the backslash written twice in the clause to see
// one, just as dcata_add_lit doubles those in the pattern. Both follow str_escape and must change
// together, or the pattern and its escape character no longer agree.
void dcata_add_escape(dcata_sql* s, const dcata_ctx* c) { dcata_add(s, c->str_escape != 0 ? " ESCAPE '\\\\'" : g_escape_clause); }

// "<col> = '<v>'" or "<col> LIKE '<v>' ESCAPE '\'"; nothing for DCATA_ALL.
void dcata_add_cond(dcata_sql* s, const dcata_ctx* c, const char* lead, const char* col, dcata_match m, const char* v) {
  // The lead word is dropped along with the condition, so a caller whose text already ends in
  // WHERE must supply a condition of its own for DCATA_ALL.
  if (m == DCATA_ALL) return;
  dcata_add(s, lead);
  dcata_add(s, col);
  dcata_add(s, m == DCATA_EQ ? " = '" : " LIKE '");
  dcata_add_lit(s, c, v);
  dcata_add(s, "'");
  if (m == DCATA_LIKE) dcata_add_escape(s, c);
}


// Also sets ok again after an overflow. Each builder starts here, so the buffer must hold at least
// one byte.
void dcata_reset(dcata_sql* s) {
  s->len = 0;
  s->ok = true;
  s->p[0] = '\0';
}

// Writes a derived table named SCHEMAS, which the outer query joins by that name. The system table
// mixes object types and so already has a WHERE, to which the name condition is added with AND;
// the view needs no type filter, so there the condition opens the WHERE itself.
void dcata_add_schema_source(dcata_sql* s, const dcata_ctx* c, const char* cols, dcata_match m, const char* v) {
  dcata_add(s, "(SELECT ");
  dcata_add(s, cols);
  if (c->view_mode != 0) {
    dcata_add(s, " FROM SYS.VSYSOBJSCHEMAS");
    dcata_add_cond(s, c, " WHERE ", "NAME", m, v);
  } else {
    dcata_add(s, " FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH'");
    dcata_add_cond(s, c, " AND ", "NAME", m, v);
  }
  dcata_add(s, ") AS SCHEMAS");
}

// True when the text holds a '%' or '_' without a backslash before it: "A_B" is a pattern, "A\_B"
// a plain name. The start of the text is tested first so that p[-1] is not read before it.
bool dcata_is_func_pv(const char* text) {
  for (const char* p = text; *p != '\0'; ++p)
    if ((*p == '%' || *p == '_') && (p == text || p[-1] != '\\')) return true;
  return false;
}

// Copies a caller's name into a NUL-terminated buffer of at most DCATA_NAME_MAX bytes. A null
// pointer gives an empty text with null set, which callers tell apart from an empty name. The
// callers run dcata_len_ok first, since a negative length other than NTS would end here as an
// empty name.
void dcata_take_name(const udbyte* p, sdint2 len, i32 code, dcata_name* out) {
  out->text[0] = '\0';
  out->null = p == nullptr;
  if (p == nullptr) return;
  const char* t = reinterpret_cast<const char*>(p);
  u32 n = 0;
  // The scan stops one byte past the limit, so an overlong text is noticed without being read to
  // its end.
  if (len == NTS) {
    while (n <= DCATA_NAME_MAX && t[n] != '\0') ++n;
  } else if (len > 0) {
    n = static_cast<u32>(len);
  }
  if (n > DCATA_NAME_MAX) {
    // Cut after the last whole character within 128 bytes, in every code
    // page: a lead byte left at the end would take the closing quote.
    u32 chars = 0, whole = 0;
    (void)qz_get_valid_chars(reinterpret_cast<const u8*>(t), DCATA_NAME_MAX, code, &chars, &whole);
    n = whole;
  }
  if (!ends_name(n)) n = DCATA_NAME_MAX;
  std::memcpy(out->text, t, n);
  out->text[n] = '\0';
}

// Decides how a name is compared and writes the text to compare with to value, which needs room
// for the whole name and its NUL. With metadata_id set, wildcards are ordinary characters and the
// match is exact. Otherwise "%" gives DCATA_ALL, "T%" gives DCATA_LIKE with its backslashes kept
// for the ESCAPE clause, and "A\_B" gives DCATA_EQ with the value "A_B".
dcata_match dcata_classify(const dcata_ctx* ctx, const char* name, char* value) {
  if (ctx->metadata_id != 0) {
    std::strcpy(value, name);
    return DCATA_EQ;
  }
  if (dcata_is_func_pv(name)) {
    std::strcpy(value, name);
    return std::strcmp(name, "%") == 0 ? DCATA_ALL : DCATA_LIKE;
  }
  // A plain name loses the backslash of each escaped '%' or '_'.
  u32 o = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    // Skips only the backslash; the wildcard after it is copied on the next turn.
    if (*p == '\\' && (p[1] == '%' || p[1] == '_')) continue;
    value[o++] = *p;
  }
  value[o] = '\0';
  return DCATA_EQ;
}

namespace {

constexpr const char* NULL_COLS5 =
    "CAST (NULL AS VARCHAR(128)) AS TABLE_CAT, CAST (NULL AS VARCHAR(128)) AS TABLE_SCHEM, "
    "CAST (NULL AS VARCHAR(128)) AS TABLE_NAME, ";

// Makes one row per table type with the other columns null. The column order must match that of
// the other table queries, as the caller reads the same result layout.
void type_list(dcata_sql* s) {
  static constexpr const char* KINDS[3] = {"SYSTEM TABLE", "TABLE", "VIEW"};
  for (int i = 0; i < 3; ++i) {
    if (i != 0) dcata_add(s, " UNION ");
    dcata_add(s, "SELECT ");
    dcata_add(s, NULL_COLS5);
    dcata_add(s, "CAST ('");
    dcata_add(s, KINDS[i]);
    dcata_add(s, "' AS VARCHAR(128)) AS TABLE_TYPE, CAST (NULL AS VARCHAR(128)) AS REMARKS FROM SYS.SYSDUAL");
  }
}

// Overwrites the first occurrence of word in t with '1's: true when found.
bool take_word(char* t, const char* word) {
  char* at = std::strstr(t, word);
  if (at == nullptr) return false;
  std::memset(at, '1', std::strlen(word));
  return true;
}

// Turns the type list into the WHERE clause by searching for words, so quotes, commas and blanks
// around them do not matter. The result opens the WHERE of the query, and the caller appends
// further conditions with AND.
void type_cond(dcata_sql* s, const char* type) {
  char t[DCATA_NAME_MAX + 1];
  std::strcpy(t, type);
  for (char* p = t; *p != '\0'; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  bool stab = false;
  // SYSTEM TABLE has to be taken out before TABLE is looked for, or it would select user tables
  // too. "SYSTEM TABLE,VIEW" thus gives STAB and VIEW, while "SYSTEM TABLE,TABLE" gives STAB and
  // UTAB.
  if (take_word(t, "SYSTEM TABLE")) {
    take_word(t, "SYSTEM");
    stab = true;
  } else if (take_word(t, "SYSTEM")) {
    stab = true;
  }
  const bool utab = take_word(t, "TABLE");
  const bool view = take_word(t, "VIEW");
  const char* picked[3];
  int n = 0;
  if (stab) picked[n++] = "STAB";
  if (utab) picked[n++] = "UTAB";
  if (view) picked[n++] = "VIEW";
  if (n == 0) {
    // With no known type the query still runs and returns an empty result with the right columns,
    // and the AND conditions that follow stay valid.
    dcata_add(s, " WHERE 1 = 0");
    return;
  }
  for (int i = 0; i < n; ++i) {
    // The bracket holds the OR terms together, so later AND conditions apply to each of them.
    // "TABLE,VIEW" becomes TYPE$ = 'SCHOBJ' AND (SUBTYPE$ = 'UTAB' OR SUBTYPE$ = 'VIEW').
    dcata_add(s, i == 0 ? " WHERE TYPE$ = 'SCHOBJ' AND (SUBTYPE$ = '" : " OR SUBTYPE$ = '");
    dcata_add(s, picked[i]);
    dcata_add(s, "'");
  }
  dcata_add(s, ")");
}

constexpr const char* TABLE_SELECT =
    "SELECT '' AS TABLE_CAT, SF_GET_SCHEMA_NAME_BY_ID(SCHID) AS TABLE_SCHEM, NAME AS TABLE_NAME, "
    "SF_GET_TABLES_TYPE(SUBTYPE$) AS TABLE_TYPE, '' AS REMARKS FROM ";
// Ends in WHERE, so a condition must follow. Its columns match those of TABLE_SELECT in number and
// order, as UNION ALL requires.
constexpr const char* DYN_SELECT =
    " UNION ALL SELECT '' AS TABLE_CAT, SCHNAME AS TABLE_SCHEM, NAME AS TABLE_NAME, 'SYSTEM TABLE' AS TABLE_TYPE, "
    "'' AS REMARKS FROM SYS.V$DYNAMIC_TABLES WHERE ";

}  // namespace

// Picks one of three queries: the schemas, the table types, or the tables themselves. The special
// cases are tested on the names as given, before dcata_classify, because they depend on an empty
// name being different from "%". Returns false when the text did not fit.
bool dcata_build_tables(const dcata_ctx* c, const char* schema, const char* table, const char* type, dcata_sql* s) {
  dcata_reset(s);
  // The schemas alone.
  if (std::strcmp(schema, "%") == 0 && table[0] == '\0') {
    dcata_add(s, "SELECT DISTINCT CAST (NULL AS VARCHAR(128)) AS TABLE_CAT, NAME AS TABLE_SCHEM, "
           "CAST (NULL AS VARCHAR(128)) AS TABLE_NAME, CAST (NULL AS VARCHAR(128)) AS TABLE_TYPE, "
           "CAST (NULL AS VARCHAR(128)) AS REMARKS FROM ");
    dcata_add(s, c->view_mode != 0 ? "SYS.VSYSOBJSCHEMAS" : "SYS.SYSOBJECTS WHERE TYPE$='SCH'");
    return s->ok;
  }
  if (std::strcmp(type, "%") == 0) {
    if (schema[0] == '\0' && table[0] == '\0') {
      type_list(s);
      return s->ok;
    }
    // type_cond looks for words and would find none in "%", so the wildcard is spelled out as the
    // full list.
    type = "SYSTEM TABLE,TABLE,VIEW";
  }
  char sv[DCATA_NAME_MAX + 1], tv[DCATA_NAME_MAX + 1];
  const dcata_match sm = dcata_classify(c, schema, sv);
  const dcata_match tm = dcata_classify(c, table, tv);
  dcata_add(s, TABLE_SELECT);
  dcata_add(s, c->view_mode != 0 ? "SYS.VSYSOBJECTS, " : "SYS.SYSOBJECTS, ");
  // Only ID is asked of the schema source. A NAME column there would make the unqualified NAME in
  // TABLE_SELECT and in the table condition ambiguous.
  dcata_add_schema_source(s, c, "ID", sm, sv);
  type_cond(s, type);
  dcata_add(s, " AND SCHID = SCHEMAS.ID");
  dcata_add_cond(s, c, " AND ", "NAME", tm, tv);
  if (c->ver89 != 0) {
    dcata_add(s, DYN_SELECT);
    if (c->metadata_id != 0) {
      // The identifier form names the table alone.
      dcata_add_cond(s, c, "", "NAME", DCATA_EQ, tv);
    } else {
      if (sm == DCATA_ALL) {
        // dcata_add_cond writes nothing for DCATA_ALL, so TRUE gives the open WHERE a condition
        // and the AND after it something to join.
        dcata_add(s, "TRUE");
      } else {
        dcata_add_cond(s, c, "", "SYS.V$DYNAMIC_TABLES.SCHNAME", sm, sv);
      }
      dcata_add_cond(s, c, " AND ", "NAME", tm, tv);
    }
  }
  return s->ok;
}

// Joins two queries with UNION: one row for the table itself, with TYPE 0 and null index columns,
// and one row for each key column of each valid index. Both names are compared exactly as
// literals, without dcata_classify, so '%' and '_' have no special meaning here.
bool dcata_build_statistics(const dcata_ctx* c, const char* schema, const char* table, udint2 unique,
                            dcata_sql* s) {
  dcata_reset(s);
  const bool vm = c->view_mode != 0;
  // Both halves of the UNION begin with the same three columns, the names being returned as the
  // caller gave them and not read from the system tables.
  auto head = [&] {
    dcata_add(s, "SELECT '' AS TABLE_CAT, '");
    dcata_add_lit(s, c, schema);
    dcata_add(s, "' AS TABLE_SCHEM, '");
    dcata_add_lit(s, c, table);
    dcata_add(s, "' AS TABLE_NAME, ");
  };
  head();
  dcata_add(s, "CAST (NULL AS SMALLINT) AS NON_UNIQUE, NULL AS INDEX_QUALIFIER, CAST (NULL AS VARCHAR(128)) AS INDEX_NAME, "
         "CAST (0 AS SMALLINT) AS \"TYPE\", CAST (NULL AS SMALLINT) AS ORDINAL_POSITION, "
         "CAST (NULL AS VARCHAR(128)) AS COLUMN_NAME, CAST (NULL AS CHAR(1)) AS ASC_OR_DESC, NULL AS CARDINALITY, "
         "NULL AS PAGES, NULL AS FILTER_CONDITION FROM ");
  dcata_add(s, vm ? "SYS.VSYSOBJTABLES" : "SYS.SYSOBJECTS");
  dcata_add(s, " AS TBLS WHERE TBLS.NAME = '");
  dcata_add_lit(s, c, table);
  dcata_add(s, "' UNION ");
  head();
  dcata_add(s, "CAST (CASE INDS.ISUNIQUE WHEN 'Y' THEN 0 ELSE 1 END AS SMALLINT) AS NON_UNIQUE, NULL AS INDEX_QUALIFIER, "
         "OBJ_INDS.NAME AS INDEX_NAME, CAST(CASE INDS.TYPE$ WHEN 'BT' THEN 1 ELSE 0 END AS SMALLINT) AS \"TYPE\", "
         "SF_GET_INDEX_KEY_SEQ(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) AS ORDINAL_POSITION, COLS.NAME AS COLUMN_NAME, "
         "SF_GET_INDEX_KEY_ORDER(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) AS ASC_OR_DESC, NULL AS CARDINALITY, "
         "NULL AS PAGES, NULL AS FILTER_CONDITION FROM ");
  // From here to the TBLS alias the query is built in pieces around the two names. Each piece
  // closes the quote the one before it opened, and the view and table variants must each balance
  // their own brackets.
  dcata_add(s, vm ? "(SELECT ID FROM SYS.VSYSOBJTABLES WHERE NAME = '"
            : "(SELECT ID FROM SYS.SYSOBJECTS WHERE NAME = '");
  dcata_add_lit(s, c, table);
  dcata_add(s, vm ? "' AND SUBTYPE$ IN('STAB','UTAB') AND SCHID = (SELECT ID FROM SYS.VSYSOBJSCHEMAS WHERE NAME = '"
            : "' AND TYPE$ = 'SCHOBJ' AND SUBTYPE$ IN('STAB','UTAB') AND SCHID = (SELECT ID FROM SYS.SYSOBJECTS "
              "WHERE NAME = '");
  dcata_add_lit(s, c, schema);
  dcata_add(s, vm ? "')) AS TBLS, (SELECT ID, PID, NAME, VALID FROM SYS.VSYSOBJINDEXES WHERE SUBTYPE$ = 'INDEX') AS OBJ_INDS, "
            : "' AND TYPE$ = 'SCH')) AS TBLS, (SELECT ID, PID, NAME, VALID FROM SYS.SYSOBJECTS WHERE SUBTYPE$ = "
              "'INDEX') AS OBJ_INDS, ");
  dcata_add(s, vm ? "SYS.VSYSCOLUMNS AS COLS, SYS.VSYSINDEXES AS INDS" : "SYS.SYSCOLUMNS AS COLS, SYS.SYSINDEXES AS INDS");
  // COLS is joined to every column of the table, and the SF_COL_IS_IDX_KEY test keeps only those
  // in the index key; without it each index would list all the columns.
  dcata_add(s, " WHERE OBJ_INDS.VALID = 'Y' AND TBLS.ID = COLS.ID AND TBLS.ID = OBJ_INDS.PID AND INDS.ID = OBJ_INDS.ID "
         "AND SF_COL_IS_IDX_KEY(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) = 1");
  // A zero value asks for unique indexes only; other values list them all. The row for the table
  // itself comes from the first half and is not affected.
  if (unique == 0) dcata_add(s, " AND INDS.ISUNIQUE = 'Y' ");
  return s->ok;
}

// ---- the calls ------------------------------------------------------------

bool dcata_catalog_ok(const udbyte* p, sdint2 len) {
  if (p == nullptr || len == 0) return true;
  return len == NTS && p[0] == '\0';
}

// A counted name with a zero byte inside is refused because the builders treat names as
// NUL-terminated and would use only the part before it.
bool dcata_len_ok(const udbyte* p, sdint2 len) {
  if (len == NTS) return true;
  return len >= 0 && dpi_text_has_zero(p, static_cast<u64>(len), 1) == 0;
}

// ver89 stays 0 here, because finding it takes an attribute read that can fail; a caller that
// needs it calls dcata_read_version afterwards.
dcata_ctx dcata_ctx_of(const dpi_stmt* stmt) {
  const dpi_con* con = stmt->con;
  dcata_ctx c{};
  c.view_mode = con->proto_level > 21 && con->catalog_priv_mode == 1 ? 1 : 0;
  c.metadata_id = stmt->metadata_id != 0 ? 1 : 0;
  c.str_escape = con->svr[0].hdr34 != 0 ? 1 : 0;
  return c;
}

DPIRETURN dcata_read_version(dpi_stmt* stmt, dcata_ctx* c) {
  // One byte more than the length passed on, and zeroed, so the text stays terminated.
  char ver[129] = {};
  sdint4 n = 0;
  // Traced as the attribute entry would be, so the trace keeps the line.
  const dhcon h = stmt->con;
  const sdint4 attr = DSQL_ATTR_SERVER_VERSION;
  const dpointer out = ver;
  const sdint4 len = 128;
  sdint4* const out_len = &n;
  const DPIRETURN rc = dpi_trc_call(
      DPI_TRC_GET_CON_ATTR,
      [&]() -> DPIRETURN { return static_cast<DPIRETURN>(dpi_get_con_attr_inner(stmt->con, attr, out, len, out_len)); },
      h, attr, out, len, out_len);
  if (rc < 0) return rc;
  // Only the first character counts: a version starting "8." sets the flag, one starting "10" does
  // not.
  c->ver89 = ver[0] == '8' || ver[0] == '9' ? 1 : 0;
  return DSQL_SUCCESS;
}

// For a usable statement this is the opposite of view_mode in dcata_ctx_of: 0 when the query reads
// the system views, 1 when it reads the system tables. The two tests must stay in step. The
// connection is read only after the statement proves usable.
u8 dcata_inner_flag(dpi_stmt* stmt) {
  if (dpi_stmt_usable(stmt) != 0 && stmt->con->proto_level > 21) return stmt->con->catalog_priv_mode != 1 ? 1 : 0;
  return 1;
}

DPIRETURN dcata_exec_async(dhstmt stmt, sdbyte* sql, udint2 fid) {
  return dpi_trc_call(
      DPI_TRC_EXEC_DIRECT_ASYNC,
      [&]() -> DPIRETURN {
        auto* s = static_cast<dpi_stmt*>(stmt);
        return dpi_exec_direct_inner(s, reinterpret_cast<const char*>(sql), dcata_inner_flag(s), 0, fid);
      },
      stmt, sql, fid);
}

// Builds the text in a heap buffer and executes it. A builder that returns false sends nothing and
// fails with DPI_ERR_INVALID_PARAM_VALUE. args is passed untyped, so each builder must be paired
// with its own argument struct; it is used only during this call and may point to the caller's
// locals.
DPIRETURN dcata_run(dpi_stmt* stmt, u16 fid, bool (*build)(const void* args, dcata_sql* sql), const void* args) {
  auto* text = static_cast<char*>(os_malloc(DCATA_SQL_CAP));
  if (text == nullptr) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_OUT_OF_MEMORY);
  dcata_sql s{text, 0, DCATA_SQL_CAP, true};
  text[0] = '\0';
  DPIRETURN rc;
  if (!build(args, &s)) {
    rc = dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_PARAM_VALUE);
  } else {
    rc = dcata_exec_async(stmt, reinterpret_cast<sdbyte*>(text), fid);
  }
  // Freed on both paths, even if the execution is still pending; a later call continues through
  // dcata_resume, which does not need this text.
  os_free(text);
  return rc;
}

dpi_stmt* dcata_usable(dhstmt h) {
  auto* stmt = static_cast<dpi_stmt*>(h);
  return dpi_stmt_usable(stmt) ? stmt : nullptr;
}

// Continues the pending call under the same fid. The query was handed over by the first call, so
// no text is built again.
DPIRETURN dcata_resume(dpi_stmt* stmt, u16 fid) {
  char empty[1] = {'\0'};
  return dcata_exec_async(stmt, reinterpret_cast<sdbyte*>(empty), fid);
}

// Common start of a catalog call. A null return means the call is already answered and *rc holds
// its result, whether an error or the outcome of a resumed call; otherwise *rc is left untouched
// and the caller goes on with its arguments.
dpi_stmt* dcata_begin(dhstmt h, u16 fid, DPIRETURN* rc) {
  dpi_stmt* stmt = dcata_usable(h);
  if (stmt == nullptr) {
    *rc = DSQL_INVALID_HANDLE;
    return nullptr;
  }
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, fid) != 0) {
    *rc = DSQL_ERROR;
    return nullptr;
  }
  if (stmt->async_fid != 0) {
    *rc = dcata_resume(stmt, fid);
    return nullptr;
  }
  return stmt;
}

// The default replaces a null pointer only; an empty name stays empty. It goes through the same
// length cut as a caller's name.
void dcata_take_default(const udbyte* p, sdint2 len, i32 code, const char* dflt, dcata_name* out) {
  dcata_take_name(p, len, code, out);
  if (out->null) dcata_take_name(reinterpret_cast<const udbyte*>(dflt), NTS, code, out);
}

namespace {

struct tables_args {
  const dcata_ctx* c;
  const char *s, *t, *ty;
};
bool build_tables(const void* a, dcata_sql* q) {
  const auto* x = static_cast<const tables_args*>(a);
  return dcata_build_tables(x->c, x->s, x->t, x->ty, q);
}

struct stats_args {
  const dcata_ctx* c;
  const char *s, *t;
  udint2 unique;
};
bool build_stats(const void* a, dcata_sql* q) {
  const auto* x = static_cast<const stats_args*>(a);
  return dcata_build_statistics(x->c, x->s, x->t, x->unique, q);
}

}  // namespace

extern "C" {

DPIRETURN dpi_tables_inner(dhstmt hstmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                           udbyte* table, sdint2 table_len, udbyte* type, sdint2 type_len) {
  dpi_stmt* stmt = dcata_usable(hstmt);
  if (stmt == nullptr) return DSQL_INVALID_HANDLE;
  dcata_ctx c = dcata_ctx_of(stmt);
  // The version is read before the diagnostics are cleared, so a successful read leaves no record
  // behind while a failed one keeps its own. This order is why the call does not use dcata_begin.
  const DPIRETURN vr = dcata_read_version(stmt, &c);
  if (vr < 0) return vr;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DCATA_FID_TABLES) != 0) return DSQL_ERROR;
  // A repeated call returns here, so its arguments are neither checked nor copied again.
  if (stmt->async_fid != 0) return dcata_resume(stmt, DCATA_FID_TABLES);
  if (!dcata_catalog_ok(cat, cat_len)) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NOT_IMPLEMENTED);
  if (c.metadata_id != 0 && (schema == nullptr || table == nullptr))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NULL_POINTER);
  if (!dcata_len_ok(schema, schema_len) || !dcata_len_ok(table, table_len) || !dcata_len_ok(type, type_len))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_STR_LEN);
  const i32 code = stmt->con->cnvt.local_code;
  dcata_name s, t, ty;
  dcata_take_name(schema, schema_len, code, &s);
  dcata_take_name(table, table_len, code, &t);
  dcata_take_name(type, type_len, code, &ty);
  // A null name means no restriction and becomes "%", while an empty one is kept, since
  // dcata_build_tables uses it to recognise the schema and type lists. With metadata_id set, null
  // schemas and tables were refused above.
  if (s.null) std::strcpy(s.text, "%");
  if (t.null) std::strcpy(t.text, "%");
  if (ty.null) std::strcpy(ty.text, "SYSTEM TABLE,TABLE,VIEW");
  const tables_args a{&c, s.text, t.text, ty.text};
  return dcata_run(stmt, DCATA_FID_TABLES, build_tables, &a);
}

DPIRETURN dpi_statistics_inner(dhstmt hstmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                               udbyte* table, sdint2 table_len, udint2 unique, udint2 reserved) {
  (void)reserved;
  DPIRETURN rc = DSQL_SUCCESS;
  dpi_stmt* stmt = dcata_begin(hstmt, DCATA_FID_STATISTICS, &rc);
  if (stmt == nullptr) return rc;
  const dcata_ctx c = dcata_ctx_of(stmt);
  if (!dcata_catalog_ok(cat, cat_len)) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NOT_IMPLEMENTED);
  // A table name is required in either mode. A missing schema is accepted only without
  // metadata_id, and then the session's current schema stands in below.
  if (table == nullptr || (c.metadata_id != 0 && schema == nullptr))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NULL_POINTER);
  if (!dcata_len_ok(schema, schema_len) || !dcata_len_ok(table, table_len))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_STR_LEN);
  const i32 code = stmt->con->cnvt.local_code;
  dcata_name s, t;
  dcata_take_default(schema, schema_len, code, stmt->con->svr[0].cur_schema, &s);
  dcata_take_name(table, table_len, code, &t);
  const stats_args a{&c, s.text, t.text, unique};
  return dcata_run(stmt, DCATA_FID_STATISTICS, build_stats, &a);
}

}  // extern "C"
