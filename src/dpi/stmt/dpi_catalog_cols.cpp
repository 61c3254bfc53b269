// Catalog calls over columns: the columns of tables (dpi_columns and its
// "2" twin, which reports the client's own type codes) and the columns
// that identify a row (dpi_specialcolumns: the primary key, else the
// unique constraints, read on a dynamic cursor).
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/result/dpi_rows_affect.h"
#include "dpi/result/dpi_rs_rows.h"
#include "dpi/stmt/dpi_catalog.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/stmt/dpi_stmt_attr.h"
#include "dpi/trc/dpi_trc_call.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/stmt/dpi_close_cursor.h"
#include "dpi/result/dpi_stmt_req.h"

namespace {

// Callers pass the SYS table first and the view second. Swapping the two compiles without
// complaint but reads the wrong catalog in both modes.
const char* src(const dcata_ctx* c, const char* sys, const char* view) { return c->view_mode != 0 ? view : sys; }

// Objects named with these suffixes show the columns of a fixed object.
struct aux_branch {
  // A number kept as text because it is pasted into the SELECT list as the ID, in place of the
  // object's own. The join on COLS.ID then finds the columns of that fixed object.
  const char* id;
  // Pasted after '%' in a LIKE pattern. No two entries can match the same name: T$DAUX does not
  // end in $AUX, since a D stands between the dollar sign and AUX.
  const char* suffix;
};
// $RAUX is left out because it has no fixed ID. Both table builders add a separate branch for it
// that looks the ID up by name.
constexpr aux_branch AUX[3] = {{"96", "$AUX"}, {"97", "$DAUX"}, {"98", "$UAUX"}};

// Rows 4 to 18 of the column list.
void col_list(dcata_sql* s, u8 two) {
  // Needs a source with the alias COLS that offers NAME, TYPE$, LENGTH$, SCALE, NULLABLE$, DEFVAL
  // and COLID. Both halves of a UNION ALL call this function, which keeps their columns equal in
  // number and order, as the union requires.
  dcata_add(s, "COLS.NAME AS COLUMN_NAME, ");
  // The twin changes the server function but not the alias or the cast, so the result has the same
  // shape either way.
  dcata_add(s, two != 0 ? "CAST(SF_GET_DPI_DATA_TYPE(COLS.TYPE$, COLS.SCALE) AS SMALLINT) AS DATA_TYPE, "
                        : "CAST(SF_GET_DATA_TYPE(COLS.TYPE$, COLS.SCALE, 3) AS SMALLINT) AS DATA_TYPE, ");
  // The size, buffer length, digits and radix functions answer -2 where a value does not apply.
  // Each is therefore called twice, once to test for -2 and once for the value, so that the
  // application sees NULL and not -2.
  dcata_add(s,
            "CASE INSTR(COLS.TYPE$,'CLASS',1,1) WHEN 0 THEN COLS.TYPE$ ELSE SF_GET_CLASS_NAME(COLS.TYPE$) END AS "
            "TYPE_NAME, "
            "CAST(CASE SF_GET_COLUMN_SIZE(COLS.TYPE$, CAST (COLS.LENGTH$ AS INT), CAST (COLS.SCALE AS INT)) WHEN -2 "
            "THEN NULL ELSE SF_GET_COLUMN_SIZE(COLS.TYPE$, CAST (COLS.LENGTH$ AS INT), CAST (COLS.SCALE AS INT)) END "
            "AS INT) AS COLUMN_SIZE, "
            "CAST(CASE SF_GET_BUFFER_LEN(COLS.TYPE$, CAST (COLS.LENGTH$ AS INT), CAST (COLS.SCALE AS INT)) WHEN -2 "
            "THEN NULL ELSE SF_GET_BUFFER_LEN(COLS.TYPE$, CAST (COLS.LENGTH$ AS INT), CAST (COLS.SCALE AS INT)) END "
            "AS INT) AS BUFFER_LENGTH, "
            "CAST(CASE SF_GET_DECIMAL_DIGITS(COLS.TYPE$, CAST (COLS.SCALE AS INT)) WHEN -2 THEN NULL ELSE "
            "SF_GET_DECIMAL_DIGITS(COLS.TYPE$, CAST (COLS.SCALE AS INT)) END AS SMALLINT) AS DECIMAL_DIGITS, "
            "CAST(CASE SF_GET_RADIX(COLS.TYPE$) WHEN -2 THEN NULL ELSE SF_GET_RADIX(COLS.TYPE$) END AS SMALLINT) AS "
            "NUM_PREC_RADIX, "
            "CAST(CASE COLS.NULLABLE$ WHEN 'Y' THEN 1 ELSE 0 END AS SMALLINT) AS NULLABLE, "
            "'' AS REMARKS, "
            "COLS.DEFVAL AS COLUMN_DEF, ");
  dcata_add(s, two != 0 ? "CAST(SF_GET_DPI_SQL_DATA_TYPE(COLS.TYPE$) AS SMALLINT) AS SQL_DATA_TYPE, "
                        : "CAST(SF_GET_SQL_DATA_TYPE(COLS.TYPE$) AS SMALLINT) AS SQL_DATA_TYPE, ");
  // COLID counts from 0 and ORDINAL_POSITION from 1, so COLID 0 is reported as position 1. The
  // piece ends with a blank and no comma, because the callers append FROM straight after it.
  dcata_add(s,
            "CAST(CASE SF_GET_DATE_TIME_SUB(COLS.TYPE$, CAST (COLS.SCALE AS INT)) WHEN -2 THEN NULL ELSE "
            "SF_GET_DATE_TIME_SUB(COLS.TYPE$, CAST (COLS.SCALE AS INT)) END AS SMALLINT) AS SQL_DATETIME_SUB, "
            "CAST(CASE SF_GET_OCT_LENGTH(COLS.TYPE$, CAST (COLS.LENGTH$ AS INT), CAST (COLS.SCALE AS INT)) WHEN -2 "
            "THEN NULL ELSE SF_GET_OCT_LENGTH(COLS.TYPE$, CAST (COLS.LENGTH$ AS INT), CAST (COLS.SCALE AS INT)) END "
            "AS INT)AS CHAR_OCTET_LENGTH, "
            "CAST(COLS.COLID + 1 AS INT) AS ORDINAL_POSITION, "
            "CASE COLS.NULLABLE$ WHEN 'Y' THEN 'YES' ELSE 'NO' END AS IS_NULLABLE ");
}

// The table branches of the pattern form, each name condition added to
// its branch: m DCATA_ALL none.
void pattern_tables(dcata_sql* s, const dcata_ctx* c, dcata_match m, const char* v) {
  // Each branch yields ID, SCHID and NAME in that order, and the caller wraps the whole union in
  // parentheses as TBLS. ID says whose columns to show, which is not always the object that NAME
  // names.
  const bool vm = c->view_mode != 0;
  // View mode needs two branches where the system table needs one. The first gets its condition
  // here, and the shared call after the if completes whichever branch is still open. A condition
  // left out of one branch would let unrelated names through.
  if (vm) {
    dcata_add(s, "(SELECT ID, SCHID, NAME FROM SYS.VSYSOBJTABLES WHERE SUBTYPE$ = 'STAB'");
    dcata_add_cond(s, c, " AND ", "NAME", m, v);
    dcata_add(s, ") UNION ALL (SELECT ID, SCHID, NAME FROM SYS.VSYSOBJVIEWS WHERE SUBTYPE$ = 'VIEW'");
  } else {
    dcata_add(s, "(SELECT ID, SCHID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ IN ('STAB','VIEW')");
  }
  dcata_add_cond(s, c, " AND ", "NAME", m, v);
  // A table with a parent shows the columns of its topmost ancestor under its own name and schema.
  // The inner query climbs from A.ID through PID and takes the row with the smallest PID. For
  // table 20 with PID 10, and table 10 with PID -1, the climb gives rows 20 and 10, and the order
  // by PID picks 10.
  dcata_add(s, ") UNION ALL (SELECT CASE WHEN A.PID IS NULL OR A.PID=0 OR A.PID=-1 THEN A.ID ELSE (SELECT TOP 1 B.ID ");
  dcata_add(s, vm ? "FROM SYS.VSYSOBJTABLES B WHERE B.SUBTYPE$ = 'UTAB'"
                  : "FROM SYS.SYSOBJECTS B WHERE B.TYPE$ = 'SCHOBJ' AND B.SUBTYPE$='UTAB'");
  dcata_add(s, " START WITH ID=A.ID CONNECT BY PRIOR B.PID=B.ID ORDER BY B.PID ASC) END AS ID, A.SCHID, A.NAME ");
  dcata_add(s, vm ? "FROM SYS.VSYSOBJTABLES A WHERE A.SUBTYPE$='UTAB'"
                  : "FROM SYS.SYSOBJECTS A WHERE A.TYPE$ = 'SCHOBJ' AND A.SUBTYPE$='UTAB'");
  dcata_add_cond(s, c, " AND ", "A.NAME", m, v);
  dcata_add(s, ")");
  const char* objs = src(c, "SYS.SYSOBJECTS", "SYS.VSYSOBJTABLES");
  // The name condition is added to the suffix test, so a search for T1 yields nothing here, while
  // T1$AUX is listed with the columns of object 96.
  for (const auto& x : AUX) {
    dcata_add(s, " UNION ALL (SELECT ");
    dcata_add(s, x.id);
    dcata_add(s, " AS ID, SCHID,NAME FROM ");
    dcata_add(s, objs);
    dcata_add(s, " WHERE NAME LIKE '%");
    dcata_add(s, x.suffix);
    dcata_add(s, "'");
    dcata_add_cond(s, c, " AND ", "NAME", m, v);
    dcata_add(s, ")");
  }
  // The ID is that of the object whose name with $RAUX appended gives this one, so T1$RAUX is
  // listed with the columns of T1.
  dcata_add(s, " UNION ALL (SELECT (SELECT C.ID FROM ");
  dcata_add(s, objs);
  dcata_add(s, " C WHERE C.NAME||'$RAUX' = D.NAME) AS ID, D.SCHID, D.NAME FROM ");
  dcata_add(s, objs);
  dcata_add(s, " D WHERE D.NAME LIKE '%$RAUX'");
  dcata_add_cond(s, c, " AND ", "D.NAME", m, v);
  dcata_add(s, ")");
}

// The table branches of the identifier form: ID and SCHID of the object
// named t exactly.
void exact_tables(dcata_sql* s, const dcata_ctx* c, const char* t) {
  // Unlike the pattern form, these branches carry no NAME, because the caller writes the table
  // name into the result as a literal.
  const bool vm = c->view_mode != 0;
  // Each lead must end with an opening quote. The helper adds the escaped name and the closing
  // quote, so the name cannot end its literal early.
  auto name = [&](const char* lead) {
    dcata_add(s, lead);
    dcata_add_lit(s, c, t);
    dcata_add(s, "'");
  };
  if (vm) {
    name("(SELECT ID, SCHID FROM SYS.VSYSOBJTABLES WHERE SUBTYPE$ = 'STAB' AND NAME = '");
    // The lead first closes the STAB branch and then opens the next one. The parenthesis of this
    // last branch is closed by the UNION ALL text after the if.
    name(") UNION ALL (SELECT ID, SCHID FROM SYS.VSYSOBJVIEWS WHERE SUBTYPE$ = 'VIEW' AND NAME = '");
  } else {
    name("(SELECT ID, SCHID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ IN('STAB','VIEW') AND NAME = '");
  }
  // The same climb to the topmost ancestor as in pattern_tables. A change to one belongs in the
  // other too, or the two forms would report different columns for the same table.
  dcata_add(s, ") UNION ALL (SELECT CASE WHEN A.PID IS NULL OR A.PID=0 OR A.PID=-1 THEN A.ID ELSE (SELECT TOP 1 B.ID ");
  dcata_add(s, vm ? "FROM SYS.VSYSOBJTABLES B WHERE B.SUBTYPE$ = 'UTAB'"
                  : "FROM SYS.SYSOBJECTS B WHERE B.TYPE$ = 'SCHOBJ' AND B.SUBTYPE$='UTAB'");
  dcata_add(s, " START WITH ID=A.ID CONNECT BY PRIOR B.PID=B.ID ORDER BY B.PID ASC) END AS ID, ");
  name(vm ? "A.SCHID FROM SYS.VSYSOBJTABLES A WHERE A.SUBTYPE$='UTAB' AND A.NAME = '"
          : "A.SCHID FROM SYS.SYSOBJECTS A WHERE A.TYPE$ = 'SCHOBJ' AND A.SUBTYPE$='UTAB' AND A.NAME = '");
  dcata_add(s, ")");
  // This text already holds a WHERE, so what follows it must begin with AND. The variable of the
  // same name in pattern_tables is a bare table name.
  const char* objs = vm ? "SYS.VSYSOBJTABLES WHERE SUBTYPE$ = 'UTAB'"
                        : "SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB'";
  for (const auto& x : AUX) {
    dcata_add(s, " UNION ALL (SELECT ");
    dcata_add(s, x.id);
    dcata_add(s, " AS ID, SCHID FROM ");
    dcata_add(s, objs);
    name(" AND NAME = '");
    // Tests the requested name itself against the suffix. For ORDERS the condition reads 'ORDERS'
    // LIKE '%$AUX', which is false, so the whole branch is empty.
    name(" AND '");
    dcata_add(s, " LIKE '%");
    dcata_add(s, x.suffix);
    dcata_add(s, "')");
  }
  dcata_add(s, " UNION ALL (SELECT (SELECT C.ID FROM ");
  dcata_add(s, src(c, "SYS.SYSOBJECTS", "SYS.VSYSOBJTABLES"));
  dcata_add(s, " C WHERE C.NAME||'$RAUX' = D.NAME) AS ID, D.SCHID FROM ");
  dcata_add(s, vm ? "SYS.VSYSOBJTABLES D WHERE D.SUBTYPE$ = 'UTAB'"
                  : "SYS.SYSOBJECTS D WHERE D.TYPE$ = 'SCHOBJ' AND D.SUBTYPE$ = 'UTAB'");
  // Equality picks the object and the LIKE on the literal requires the suffix, as in the loop
  // above. The ID still comes from the base object C.
  name(" AND D.NAME = '");
  name(" AND '");
  dcata_add(s, " LIKE '%$RAUX')");
}

// Gives the dynamic tables the aliases TBLS and COLS and the column names col_list reads. COLS
// keeps TABNAME because the two are joined by table name and not by ID. No WHERE is included, so
// callers can add another source first.
constexpr const char* DYN_COLS =
    "FROM SYS.V$DYNAMIC_TABLES AS TBLS, (SELECT TABNAME, COLNAME AS NAME, COLID, TYPE$, LENGTH$, SCALE, NULLABLE$, "
    "DEFVAL FROM SYS.V$DYNAMIC_TABLE_COLUMNS) AS COLS";
// Sorts by the result's own column names, which is what lets one clause at the end order both
// halves of a UNION ALL.
constexpr const char* COLS_ORDER = " ORDER BY TABLE_CAT, TABLE_SCHEM, TABLE_NAME, ORDINAL_POSITION ";

}  // namespace

void dcata_add_col_table(dcata_sql* s, const dcata_ctx* c, const char* alias) {
  // Bits 2 and 3 of B.INFO1 replace the stored type. With neither set, A's type, length and scale
  // stand. Otherwise a zero low byte of INFO2 gives NUMBER, else bit 3 gives DATE, else FLOAT.
  // Length and scale change on bit 2 alone: INFO1 4 with INFO2 10 gives FLOAT, length 10, scale
  // 129, while INFO1 8 with INFO2 10 gives DATE with the stored length and scale.
  dcata_add(s,
            "(SELECT A.NAME AS NAME, A.ID AS ID, A.COLID AS COLID, CASE WHEN B.INFO1 IS NULL OR (((B.INFO1>>2) & "
            "0x01)=0 AND ((B.INFO1>>3) & 0x01)=0) THEN A.TYPE$ WHEN (B.INFO2 & 0xFF) = 0 THEN 'NUMBER' WHEN "
            "((B.INFO1>>3) & 0x01)=1 THEN 'DATE' ELSE 'FLOAT' END AS TYPE$, CASE WHEN B.INFO1 IS NULL OR ((B.INFO1>>2) "
            "& 0x01)=0 THEN A.LENGTH$ ELSE (B.INFO2 & 0xFF) END AS LENGTH$, CASE WHEN B.INFO1 IS NULL OR "
            "((B.INFO1>>2) & 0x01)=0 THEN A.SCALE WHEN (B.INFO2 & 0xFF) = 0 THEN 0 ELSE 129 END AS SCALE, "
            "A.NULLABLE$ AS NULLABLE$, A.DEFVAL AS DEFVAL, A.INFO1 AS INFO1, A.INFO2 AS INFO2 FROM ");
  dcata_add(s, src(c, "SYS.SYSCOLUMNS", "SYS.VSYSCOLUMNS"));
  // The left join keeps columns that have no row in the info table. Their B.INFO1 is NULL, which
  // each CASE above tests first. An inner join would drop those columns from the result.
  dcata_add(s, " A LEFT JOIN ");
  dcata_add(s, src(c, "SYS.SYSCOLINFOS", "SYS.VSYSCOLINFOS"));
  dcata_add(s, " B ON A.ID=B.ID AND A.COLID=B.COLID ORDER BY A.ID,A.COLID) AS ");
  // The text stops right after the alias, so callers begin their next piece with a comma or a
  // blank.
  dcata_add(s, alias);
}

bool dcata_build_columns(const dcata_ctx* c, const char* schema, const char* table, const char* column, u8 two,
                         dcata_sql* s) {
  // From here on pieces are added without checking each one. A piece that does not fit turns ok
  // false, and the single test at the return reports it.
  dcata_reset(s);
  const bool vm = c->view_mode != 0;
  // The identifier form compares names exactly and returns the schema and table as the literals
  // given. The other form treats names as patterns and has to read them back from the catalog.
  if (c->metadata_id != 0) {
    dcata_add(s, "SELECT '' AS TABLE_CAT, '");
    dcata_add_lit(s, c, schema);
    dcata_add(s, "' AS TABLE_SCHEM, '");
    dcata_add_lit(s, c, table);
    dcata_add(s, "' AS TABLE_NAME, ");
    col_list(s, two);
    dcata_add(s, "FROM (");
    exact_tables(s, c, table);
    dcata_add(s, ") AS TBLS, ");
    dcata_add_col_table(s, c, "COLS");
    dcata_add(s, vm ? ", (SELECT ID FROM SYS.VSYSOBJSCHEMAS WHERE NAME = '"
                    : ", (SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = '");
    dcata_add_lit(s, c, schema);
    dcata_add(s, "') AS SCHEMAS WHERE TBLS.ID = COLS.ID AND TBLS.SCHID = SCHEMAS.ID AND COLS.NAME = '");
    dcata_add_lit(s, c, column);
    dcata_add(s, "'");
    // These servers also list their dynamic tables, which are read from separate views and so need
    // a second SELECT with the same eighteen columns.
    if (c->ver89 != 0) {
      dcata_add(s, " UNION ALL SELECT '' AS TABLE_CAT, TBLS.SCHNAME AS TABLE_SCHEM, TBLS.NAME AS TABLE_NAME, ");
      col_list(s, two);
      dcata_add(s, DYN_COLS);
      dcata_add(s, " WHERE TBLS.NAME = COLS.TABNAME AND TBLS.NAME = '");
      dcata_add_lit(s, c, table);
      dcata_add(s, "' AND COLS.NAME = '");
      dcata_add_lit(s, c, column);
      dcata_add(s, "'");
    }
    dcata_add(s, COLS_ORDER);
    return s->ok;
  }
  // A name holds at most 128 bytes and removing escapes only shortens it, so these buffers have
  // room for the value and its NUL.
  char sv[DCATA_NAME_MAX + 1], tv[DCATA_NAME_MAX + 1], cv[DCATA_NAME_MAX + 1];
  // Each name is classified once and the outcome serves both halves of the union, so they filter
  // alike. For example, A\_B has no free wildcard and is compared as plain A_B, while A_B is a
  // pattern.
  const dcata_match sm = dcata_classify(c, schema, sv);
  const dcata_match tm = dcata_classify(c, table, tv);
  const dcata_match cm = dcata_classify(c, column, cv);
  dcata_add(s, "SELECT '' AS TABLE_CAT, SCHEMAS.NAME AS TABLE_SCHEM, TBLS.NAME AS TABLE_NAME, ");
  col_list(s, two);
  dcata_add(s, "FROM ");
  // The schema condition goes inside the derived table here. The dynamic half has no such source
  // and adds the condition to its WHERE instead.
  dcata_add_schema_source(s, c, "ID, NAME", sm, sv);
  dcata_add(s, ", (");
  pattern_tables(s, c, tm, tv);
  dcata_add(s, ") AS TBLS, ");
  dcata_add_col_table(s, c, "COLS");
  dcata_add(s, " WHERE TBLS.ID = COLS.ID AND TBLS.SCHID = SCHEMAS.ID");
  dcata_add_cond(s, c, " AND ", "COLS.NAME", cm, cv);
  if (c->ver89 != 0) {
    dcata_add(s, " UNION ALL SELECT '' AS TABLE_CAT, SCHEMAS.NAME AS TABLE_SCHEM, TBLS.NAME AS TABLE_NAME, ");
    col_list(s, two);
    dcata_add(s, DYN_COLS);
    // DISTINCT matters because the view has a row for each table. In a schema with three dynamic
    // tables, each column would otherwise be returned three times.
    dcata_add(s, ", (SELECT DISTINCT SCHNAME AS NAME FROM SYS.V$DYNAMIC_TABLES) SCHEMAS WHERE TBLS.NAME = "
                 "COLS.TABNAME AND TBLS.SCHNAME = SCHEMAS.NAME");
    dcata_add_cond(s, c, " AND ", "SCHEMAS.NAME", sm, sv);
    dcata_add_cond(s, c, " AND ", "TBLS.NAME", tm, tv);
    dcata_add_cond(s, c, " AND ", "COLS.NAME", cm, cv);
  }
  dcata_add(s, COLS_ORDER);
  return s->ok;
}

bool dcata_build_special(const dcata_ctx* c, const char* schema, const char* table, udint2 scope, udint2 nullable,
                         u8 two, bool unique_key, dcata_sql* s) {
  // Names are not classified here: table and schema are compared with "=" whatever the metadata-id
  // setting, so a '%' in them is an ordinary character.
  dcata_reset(s);
  const bool vm = c->view_mode != 0;
  dcata_add(s, "SELECT CAST (0 AS SMALLINT) AS \"SCOPE\", COLS.NAME AS COLUMN_NAME, ");
  dcata_add(s, two != 0 ? "CAST(SF_GET_DPI_DATA_TYPE(COLS.TYPE$, COLS.SCALE) AS SMALLINT) AS DATA_TYPE, "
                        : "CAST(SF_GET_DATA_TYPE(COLS.TYPE$, COLS.SCALE, 3) AS SMALLINT) AS DATA_TYPE, ");
  dcata_add(s,
            "CASE INSTR(COLS.TYPE$,'CLASS',1,1) WHEN 0 THEN COLS.TYPE$ ELSE SF_GET_CLASS_NAME(COLS.TYPE$) END AS "
            "TYPE_NAME, SF_GET_COLUMN_SIZE(COLS.TYPE$, COLS.LENGTH$, COLS.SCALE) AS COLUMN_SIZE, "
            "SF_GET_BUFFER_LEN(COLS.TYPE$, COLS.LENGTH$, COLS.SCALE) AS BUFFER_LENGTH, "
            "CAST (SF_GET_DECIMAL_DIGITS(COLS.TYPE$, COLS.SCALE) AS SMALLINT) AS DECIMAL_DIGITS, "
            "CAST (1 AS SMALLINT) AS PSEUDO_COLUMN FROM ");
  dcata_add(s, vm ? "(SELECT ID FROM SYS.VSYSOBJTABLES WHERE NAME = '" : "(SELECT ID FROM SYS.SYSOBJECTS WHERE NAME = '");
  dcata_add_lit(s, c, table);
  dcata_add(s, vm ? "' AND SUBTYPE$ = 'UTAB' AND SCHID = (SELECT ID FROM SYS.VSYSOBJSCHEMAS WHERE NAME = '"
                  : "' AND TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB' AND SCHID = (SELECT ID FROM SYS.SYSOBJECTS WHERE NAME = '");
  dcata_add_lit(s, c, schema);
  // CONS_OBJ links a constraint to its table: its PID is matched with the table's ID and its ID
  // with the row in CONS, which in turn names the index.
  dcata_add(s, vm ? "')) AS TBLS, (SELECT ID, PID FROM SYS.VSYSOBJCONS) AS CONS_OBJ, "
                  : "' AND TYPE$ = 'SCH')) AS TBLS, (SELECT ID, PID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'TABOBJ' AND "
                    "SUBTYPE$ = 'CONS') AS CONS_OBJ, ");
  dcata_add_col_table(s, c, "COLS");
  dcata_add(s, vm ? ", SYS.VSYSINDEXES AS INDS, SYS.VSYSCONS AS CONS" : ", SYS.SYSINDEXES AS INDS, SYS.SYSCONS AS CONS");
  // Both forms walk from table to constraint to index, and keep a column when SF_COL_IS_IDX_KEY
  // finds its COLID among the index keys. They differ in the constraint type, 'P' or 'U'.
  if (!unique_key) {
    dcata_add(s, " WHERE TBLS.ID = CONS_OBJ.PID AND TBLS.ID = COLS.ID AND CONS_OBJ.ID = CONS.ID AND INDS.ID = "
                 "CONS.INDEXID AND SF_COL_IS_IDX_KEY(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) = 1 AND CONS.TYPE$ = 'P'");
    // A nullable of 0 asks for columns that cannot be NULL, so nullable ones are left out. Any
    // other value adds no condition.
    if (nullable == 0) dcata_add(s, " AND COLS.NULLABLE$ = 'N'");
    // The rows report scope 0, so any other requested scope gets a false condition. The query
    // still runs and returns an empty result with the usual columns, not an error.
    if (scope != 0) dcata_add(s, " AND 1 > 2 ");
    dcata_add(s, " ORDER BY COLS.COLID ");
  } else {
    dcata_add(s, " WHERE TBLS.ID = COLS.ID AND TBLS.ID = CONS_OBJ.PID AND INDS.ID = CONS.INDEXID AND CONS.ID = "
                 "CONS_OBJ.ID AND SF_COL_IS_IDX_KEY(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) = 1 AND CONS.TYPE$ = 'U'");
    if (nullable == 0) dcata_add(s, " AND COLS.NULLABLE$ = 'N'");
    if (scope != 0) dcata_add(s, " AND 1 > 2");
    dcata_add(s, " ORDER BY COLS.COLID");
  }
  return s->ok;
}

namespace {

// Carries the builder's arguments through the single untyped pointer of dcata_run. It borrows its
// pointers, so the names must outlive that call.
struct cols_args {
  const dcata_ctx* c;
  const char *s, *t, *col;
  u8 two;
};
bool build_cols(const void* a, dcata_sql* q) {
  // The cast is unchecked: dcata_run must be given this function together with a cols_args, and
  // build_special together with a special_args.
  const auto* x = static_cast<const cols_args*>(a);
  return dcata_build_columns(x->c, x->s, x->t, x->col, x->two, q);
}

// The names come from the statement's cata_keep and not from the caller's arguments, because the
// unique-key query may be built in a later call than the one that supplied them.
struct special_args {
  const dcata_ctx* c;
  const dpi_cata_keep* k;
  bool unique_key;
};
bool build_special(const void* a, dcata_sql* q) {
  const auto* x = static_cast<const special_args*>(a);
  return dcata_build_special(x->c, x->k->schema, x->k->table, x->k->scope, x->k->nullable, x->k->two, x->unique_key,
                             q);
}

// The cursor type the call found, set back on every way out.
void restore_cursor(dpi_stmt* stmt) {
  // The values must have been saved by dpi_specialcolumns_inner first. They are assigned directly,
  // without going through the attribute call that set the dynamic type.
  stmt->cursor_type = stmt->cata_keep.cursor_type;
  stmt->scrollable = stmt->cata_keep.scrollable;
  stmt->sensitivity = stmt->cata_keep.sensitivity;
}

// After the first query answered rc (not 2): the result when the table
// has a primary key, else the unique-key query.
DPIRETURN after_primary(dpi_stmt* stmt, DPIRETURN rc) {
  // The dynamic cursor type stays in force while the query is pending. The application's next call
  // resumes it and comes back here with the new code.
  if (rc == DSQL_STILL_EXECUTING) return rc;
  if (rc != DSQL_SUCCESS && rc != DSQL_SUCCESS_WITH_INFO) {
    restore_cursor(stmt);
    return rc;
  }
  i64 count = 0;
  // A count that cannot be read is taken as 0, which leads on to the unique-key query and not to
  // an error.
  if (dpi_get_rows_affect(stmt, &count) < 0) count = 0;
  // Rows mean a primary key was found. Its result stays open for fetching, and only the
  // statement's cursor settings go back.
  if (count != 0) {
    restore_cursor(stmt);
    return rc;
  }
  // The empty result must be closed before the same statement can run its second query.
  dpi_close_cursor_inner(stmt);  // inside the catalog call: no trace entry of its own
  // Built anew because this may be a resumed call, which has no context left from the first one.
  // ver89 is not read from the server, and dcata_build_special does not use it.
  const dcata_ctx c = dcata_ctx_of(stmt);
  const special_args a{&c, &stmt->cata_keep, true};
  // A call id of its own lets a later call tell which of the two queries is pending, so that it
  // does not treat the unique-key result as the primary-key one and query again.
  rc = dcata_run(stmt, DCATA_FID_SPECIAL_UNIQUE, build_special, &a);
  // While the query is pending the restore is left to the call that collects it, in
  // dpi_specialcolumns_inner.
  if (rc != DSQL_STILL_EXECUTING) restore_cursor(stmt);
  return rc;
}

}  // namespace

extern "C" {

DPIRETURN dpi_columns_inner(dhstmt hstmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                            udbyte* table, sdint2 table_len, udbyte* column, sdint2 column_len, u8 two) {
  DPIRETURN rc = DSQL_SUCCESS;
  dpi_stmt* stmt = dcata_begin(hstmt, DCATA_FID_COLUMNS, &rc);
  // NULL does not always mean failure: rc may be the code of a pending execution that was just
  // collected, in which case the arguments of this call are not looked at.
  if (stmt == nullptr) return rc;
  dcata_ctx c = dcata_ctx_of(stmt);
  // Must come before the text is built, since ver89 decides whether the dynamic tables are
  // included.
  const DPIRETURN vr = dcata_read_version(stmt, &c);
  if (vr < 0) return vr;
  // Protocol level 13 is the first that the twin accepts.
  if (two != 0 && stmt->con->proto_level <= 12) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_SVR_VERSION);
  if (!dcata_catalog_ok(cat, cat_len)) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NOT_IMPLEMENTED);
  // In the identifier form '%' would be an ordinary character, so there is no default that could
  // stand for every name. A NULL is refused before the defaults below are applied.
  if (c.metadata_id != 0 && (schema == nullptr || table == nullptr || column == nullptr))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NULL_POINTER);
  // Checked before copying, because the copy ends at a NUL and would otherwise cut a name short
  // without notice.
  if (!dcata_len_ok(schema, schema_len) || !dcata_len_ok(table, table_len) || !dcata_len_ok(column, column_len))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_STR_LEN);
  const i32 code = stmt->con->cnvt.local_code;
  dcata_name s, t, col;
  // An absent schema means the current one, while an absent table or column becomes '%' and
  // matches all names.
  dcata_take_default(schema, schema_len, code, stmt->con->svr[0].cur_schema, &s);
  dcata_take_default(table, table_len, code, "%", &t);
  dcata_take_default(column, column_len, code, "%", &col);
  const cols_args a{&c, s.text, t.text, col.text, two};
  return dcata_run(stmt, DCATA_FID_COLUMNS, build_cols, &a);
}

DPIRETURN dpi_specialcolumns_inner(dhstmt hstmt, udint2 id_type, udbyte* cat, sdint2 cat_len, udbyte* schema,
                                   sdint2 schema_len, udbyte* table, sdint2 table_len, udint2 scope, udint2 nullable,
                                   u8 two) {
  // The steps of dcata_begin are written out here because this call has two ids that may be
  // pending, and each needs different work once its result is in.
  dpi_stmt* stmt = dcata_usable(hstmt);
  if (stmt == nullptr) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DCATA_FID_SPECIAL) != 0) return DSQL_ERROR;
  // A resumed call ignores its arguments and works from what cata_keep holds. It then takes the
  // same path as a first call, including the possible second query.
  if (stmt->async_fid == DCATA_FID_SPECIAL) return after_primary(stmt, dcata_resume(stmt, DCATA_FID_SPECIAL));
  if (stmt->async_fid == DCATA_FID_SPECIAL_UNIQUE) {
    const DPIRETURN rc = dcata_resume(stmt, DCATA_FID_SPECIAL_UNIQUE);
    // No further query follows this one, so success and failure alike put the cursor settings
    // back.
    if (rc != DSQL_STILL_EXECUTING) restore_cursor(stmt);
    return rc;
  }
  if (two != 0 && stmt->con->proto_level <= 12) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_SVR_VERSION);
  const dcata_ctx c = dcata_ctx_of(stmt);
  if (!dcata_catalog_ok(cat, cat_len)) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NOT_IMPLEMENTED);
  // The table has no default and is required in every mode. A NULL schema is allowed outside
  // metadata-id mode, where the current schema replaces it.
  if (table == nullptr || (c.metadata_id != 0 && schema == nullptr))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NULL_POINTER);
  if (!dcata_len_ok(schema, schema_len) || !dcata_len_ok(table, table_len))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_STR_LEN);
  if (id_type != DSQL_BEST_ROWID && id_type != DSQL_ROWVER)
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NOT_IMPLEMENTED);
  const i32 code = stmt->con->cnvt.local_code;
  dcata_name s, t;
  dcata_take_default(schema, schema_len, code, stmt->con->svr[0].cur_schema, &s);
  dcata_take_name(table, table_len, code, &t);
  dpi_cata_keep* k = &stmt->cata_keep;
  // Kept in the statement because these locals are gone by the time a resumed call builds the
  // unique-key query. The size is the destination's, so the kept array must not be larger than the
  // text of a dcata_name.
  std::memcpy(k->schema, s.text, sizeof k->schema);
  std::memcpy(k->table, t.text, sizeof k->table);
  k->scope = scope;
  k->nullable = nullable;
  k->two = two;
  // Saved before the type is changed below. Saved any later, the restore would put back the
  // dynamic type and not the application's.
  k->cursor_type = stmt->cursor_type;
  k->scrollable = stmt->scrollable;
  k->sensitivity = stmt->sensitivity;
  // The queries run on a dynamic cursor, so that the row count is known.
  if (stmt->cursor_open == 0) {
    // Traced as the attribute entry would be, so the trace keeps the line.
    const dhstmt h = stmt;
    const sdint4 attr = DSQL_ATTR_CURSOR_TYPE;
    // The attribute value travels as an integer inside the pointer argument and is not an address.
    const dpointer type = reinterpret_cast<dpointer>(2);
    const sdint4 len = 0;
    const DPIRETURN sr = dpi_trc_call(
        DPI_TRC_SET_STMT_ATTR,
        [&]() -> DPIRETURN { return static_cast<DPIRETURN>(dpi_set_stmt_attr_inner(stmt, attr, type, len)); }, h,
        attr, type, len);
    if (sr < 0) return sr;
  }
  const special_args a{&c, k, false};
  // An immediate answer and one collected later both pass through after_primary, so the fallback
  // to the unique key is decided in one place.
  return after_primary(stmt, dcata_run(stmt, DCATA_FID_SPECIAL, build_special, &a));
}

}  // extern "C"
