// Catalog calls over keys, grants and procedures: primary and foreign
// keys, table and column privileges, procedures and their parameters.
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/stmt/dpi_catalog.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/wire/dpi_codes.h"

namespace {

// Builds the SELECT statements behind six catalog calls and passes them on to be run on the
// caller's statement. An entry point checks its arguments, takes the names into local buffers,
// packs them into args and hands dcata_run an adapter that calls the matching builder. The
// builders append text piece by piece to one dcata_sql and report s->ok at the end. Two settings
// in dcata_ctx shape the text: view_mode chooses between the SYS.V views and the plain SYS tables,
// and metadata_id, in the privilege and procedure builders, chooses exact names over patterns.
const char* src(const dcata_ctx* c, const char* sys, const char* view) { return c->view_mode != 0 ? view : sys; }

// lead, the name as a literal's inside, then tail.
void lit(dcata_sql* s, const dcata_ctx* c, const char* lead, const char* name, const char* tail) {
  // Only the name passes through dcata_add_lit; lead and tail go in as they stand. The quote that
  // opens the literal must therefore end lead, or end the piece before it when lead is empty, and
  // tail must begin with the closing quote.
  dcata_add(s, lead);
  dcata_add_lit(s, c, name);
  dcata_add(s, tail);
}

// "(SELECT ID FROM ... NAME = table ... SCHID = (... NAME = schema ...)) AS
// TBLS, " for the key calls: user tables by exact names.
void key_table(dcata_sql* s, const dcata_ctx* c, const char* schema, const char* table) {
  // One lit call holds one name, so the text is split after the table name. For schema S and table
  // T in view mode the result is (SELECT ID FROM SYS.VSYSOBJTABLES WHERE NAME = 'T' AND SUBTYPE$ =
  // 'UTAB' AND SCHID = (SELECT ID FROM SYS.VSYSOBJSCHEMAS WHERE NAME = 'S')) AS TBLS, and a comma.
  const bool vm = c->view_mode != 0;
  lit(s, c, vm ? "(SELECT ID FROM SYS.VSYSOBJTABLES WHERE NAME = '" : "(SELECT ID FROM SYS.SYSOBJECTS WHERE NAME = '",
      table,
      vm ? "' AND SUBTYPE$ = 'UTAB' AND SCHID = (SELECT ID FROM SYS.VSYSOBJSCHEMAS WHERE NAME = '"
         : "' AND TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB' AND SCHID = (SELECT ID FROM SYS.SYSOBJECTS WHERE NAME = '");
  // Without the views, schemas and tables share SYS.SYSOBJECTS, so the inner select also needs
  // TYPE$ = 'SCH' to keep out an object of another kind with the same name. The trailing comma
  // obliges the caller to add another source.
  lit(s, c, "", schema, vm ? "')) AS TBLS, " : "' AND TYPE$ = 'SCH')) AS TBLS, ");
}

// Select-list tail that relies on the aliases GRANTORS, GRANTEES and TVGRANTS, which the statement
// using it must define. It ends in FROM, so the first source has to follow directly. A GRANTABLE
// value other than 'Y' or 'N' comes out as NULL, the CASE having no ELSE.
constexpr const char* GRANT_COLS =
    "GRANTORS.NAME AS GRANTOR, GRANTEES.NAME AS GRANTEE, SF_GET_SYS_PRIV(TVGRANTS.PRIVID) AS PRIVILEGE, CASE "
    "TVGRANTS.GRANTABLE WHEN 'Y' THEN 'YES' WHEN 'N' THEN 'NO' END AS IS_GRANTABLE FROM ";

// The referencing or referenced side's tables: user tables with their
// schema names, an empty name putting no condition.
void key_side(dcata_sql* s, const dcata_ctx* c, const char* schema, const char* table, const char* alias) {
  // Each optional condition carries its own trailing AND, and the unconditional join TAB.SCHID =
  // SCH.ID comes last, so the text is well formed whichever names are empty. With both empty in
  // view mode, the WHERE is just TAB.SUBTYPE$ = 'UTAB' AND TAB.SCHID = SCH.ID.
  const bool vm = c->view_mode != 0;
  dcata_add(s, "(SELECT TAB.ID AS ID, TAB.NAME AS TAB_NAME, SCH.NAME AS SCH_NAME FROM ");
  dcata_add(s, vm ? "SYS.VSYSOBJTABLES TAB, SYS.VSYSOBJSCHEMAS SCH WHERE TAB.SUBTYPE$ = 'UTAB' AND "
                  : "SYS.SYSOBJECTS TAB, SYS.SYSOBJECTS SCH WHERE TAB.TYPE$ = 'SCHOBJ' AND TAB.SUBTYPE$ = 'UTAB' AND ");
  if (table[0] != '\0') lit(s, c, "TAB.NAME = '", table, "' AND ");
  if (!vm) dcata_add(s, "SCH.TYPE$ = 'SCH' AND ");
  if (schema[0] != '\0') lit(s, c, "SCH.NAME = '", schema, "' AND ");
  dcata_add(s, "TAB.SCHID = SCH.ID) AS ");
  // No comma follows the alias, unlike key_table, so the piece a caller adds next has to start
  // with one.
  dcata_add(s, alias);
}

// The parameter list of the procedure-column statement from COLUMN_TYPE.
void param_list(dcata_sql* s, u8 two) {
  // Maps INFO1 to COLUMN_TYPE: 0 gives 1, 1 gives 4, 2 gives 2 and 3 gives 5. Another value gives
  // NULL. The whole list reads its columns through the alias ARG, which the caller must give to
  // its column source.
  dcata_add(s, "CAST(CASE ARG.INFO1 WHEN 0 THEN 1 WHEN 1 THEN 4 WHEN 2 THEN 2 WHEN 3 THEN 5 END AS SMALLINT) AS "
               "COLUMN_TYPE, ");
  // The flag changes two columns of the result, DATA_TYPE here and SQL_DATA_TYPE further down, by
  // choosing other server functions. Names and order of the columns stay the same in both forms.
  dcata_add(s, two != 0 ? "CAST(SF_GET_DPI_DATA_TYPE(ARG.TYPE$, CAST (ARG.SCALE AS INT)) AS SMALLINT) AS DATA_TYPE, "
                        : "CAST(SF_GET_DATA_TYPE(ARG.TYPE$, CAST (ARG.SCALE AS INT), 3) AS SMALLINT) AS DATA_TYPE, ");
  // The server functions for size, buffer length, digits and radix are called twice each: once to
  // test for -2, which is turned into NULL, and once for the value itself.
  dcata_add(s,
            "CASE INSTR(ARG.TYPE$,'CLASS',1,1) WHEN 0 THEN ARG.TYPE$ ELSE SF_GET_CLASS_NAME(ARG.TYPE$) END AS "
            "TYPE_NAME, "
            "CASE SF_GET_COLUMN_SIZE(ARG.TYPE$, CAST (ARG.LENGTH$ AS INT), CAST (ARG.SCALE AS INT)) WHEN -2 THEN NULL "
            "ELSE SF_GET_COLUMN_SIZE(ARG.TYPE$, CAST (ARG.LENGTH$ AS INT), CAST (ARG.SCALE AS INT)) END AS "
            "COLUMN_SIZE, "
            "CASE SF_GET_BUFFER_LEN(ARG.TYPE$, CAST (ARG.LENGTH$ AS INT), CAST (ARG.SCALE AS INT)) WHEN -2 THEN NULL "
            "ELSE SF_GET_BUFFER_LEN(ARG.TYPE$, CAST (ARG.LENGTH$ AS INT), CAST (ARG.SCALE AS INT)) END AS "
            "BUFFER_LENGTH, "
            "CAST(CASE SF_GET_DECIMAL_DIGITS(ARG.TYPE$, CAST (ARG.SCALE AS INT)) WHEN -2 THEN NULL ELSE "
            "SF_GET_DECIMAL_DIGITS(ARG.TYPE$, CAST (ARG.SCALE AS INT)) END AS SMALLINT) AS DECIMAL_DIGITS, "
            "CAST (CASE SF_GET_RADIX(ARG.TYPE$) WHEN -2 THEN NULL ELSE SF_GET_RADIX(ARG.TYPE$) END AS SMALLINT) AS "
            "NUM_PREC_RADIX, "
            "CAST (CASE ARG.NULLABLE$ WHEN 'N' THEN 0 ELSE 1 END AS SMALLINT) AS NULLABLE, "
            "NULL AS REMARKS, "
            "ARG.DEFVAL AS COLUMN_DEF, ");
  dcata_add(s, two != 0 ? "CAST (SF_GET_DPI_SQL_DATA_TYPE(ARG.TYPE$) AS SMALLINT) AS SQL_DATA_TYPE, "
                        : "CAST (SF_GET_SQL_DATA_TYPE(ARG.TYPE$) AS SMALLINT) AS SQL_DATA_TYPE, ");
  // ORDINAL_POSITION is COLID + 1, so a parameter with COLID 0 is reported as number 1. The list
  // ends in a space without a comma, ready for FROM.
  dcata_add(s,
            "CAST (CASE SF_GET_DATE_TIME_SUB(ARG.TYPE$, ARG.SCALE) WHEN -2 THEN NULL ELSE "
            "SF_GET_DATE_TIME_SUB(ARG.TYPE$, ARG.SCALE) END AS SMALLINT) AS SQL_DATETIME_SUB, "
            "CASE SF_GET_OCT_LENGTH(ARG.TYPE$, ARG.LENGTH$, CAST (ARG.SCALE AS INT)) WHEN -2 THEN NULL ELSE "
            "SF_GET_OCT_LENGTH(ARG.TYPE$, ARG.LENGTH$, CAST (ARG.SCALE AS INT)) END AS CHAR_OCTET_LENGTH, "
            "ARG.COLID + 1 AS ORDINAL_POSITION, "
            "CASE ARG.NULLABLE$ WHEN 'N' THEN 'NO' ELSE 'YES' END AS IS_NULLABLE ");
}

// Sorts by result column aliases, so it fits both forms of the procedure-column statement as long
// as each keeps these four names.
constexpr const char* PROC_ORDER =
    " ORDER BY PROCEDURE_CAT ASC, PROCEDURE_SCHEM ASC, PROCEDURE_NAME ASC, ORDINAL_POSITION ASC";

}  // namespace

// Finds the key columns by joining the table's constraints of type 'P' to their index and keeping
// the columns for which SF_COL_IS_IDX_KEY gives 1. Schema and table are echoed as literals in the
// select list and used again by key_table as exact conditions, so neither is treated as a pattern.
bool dcata_build_primarykeys(const dcata_ctx* c, const char* schema, const char* table, dcata_sql* s) {
  dcata_reset(s);
  const bool vm = c->view_mode != 0;
  lit(s, c, "SELECT '' AS TABLE_CAT, '", schema, "' AS TABLE_SCHEM, '");
  lit(s, c, "", table,
      "' AS TABLE_NAME, COLS.NAME AS COLUMN_NAME, SF_GET_INDEX_KEY_SEQ(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) AS "
      "KEY_SEQ, CONS_OBJ.NAME AS PK_NAME FROM ");
  key_table(s, c, schema, table);
  // In the plain tables constraints are rows of SYS.SYSOBJECTS, told apart by TYPE$ and SUBTYPE$;
  // the view needs no such filter. PID leads back to the table, and ID to the row in CONS that
  // names the index.
  dcata_add(s, vm ? "(SELECT ID, PID, NAME FROM SYS.VSYSOBJCONS) AS CONS_OBJ, "
                  : "(SELECT ID, PID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'TABOBJ' AND SUBTYPE$ = 'CONS') AS "
                    "CONS_OBJ, ");
  dcata_add(s, vm ? "SYS.VSYSINDEXES AS INDS, SYS.VSYSCOLUMNS AS COLS, SYS.VSYSCONS AS CONS"
                  : "SYS.SYSINDEXES AS INDS, SYS.SYSCOLUMNS AS COLS, SYS.SYSCONS AS CONS");
  dcata_add(s, " WHERE TBLS.ID = COLS.ID AND TBLS.ID = CONS_OBJ.PID AND INDS.ID = CONS.INDEXID AND CONS.ID = "
               "CONS_OBJ.ID AND SF_COL_IS_IDX_KEY(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) = 1 AND CONS.TYPE$ = 'P' "
               "ORDER BY TABLE_CAT ASC, TABLE_SCHEM ASC, TABLE_NAME ASC, KEY_SEQ ASC");
  // The appends above are not checked one by one; s->ok is the one result the caller gets for the
  // whole text.
  return s->ok;
}

// Builds two derived tables, T_REF with one row for each column of a foreign key and T_REFED with
// one for each column of a primary key, then joins them. An empty schema or table name leaves its
// side open, so giving just the primary side lists the keys that refer to it, and giving just the
// foreign side lists what that table refers to.
bool dcata_build_foreignkeys(const dcata_ctx* c, const char* pk_schema, const char* pk_table, const char* fk_schema,
                             const char* fk_table, dcata_sql* s) {
  dcata_reset(s);
  const bool vm = c->view_mode != 0;
  dcata_add(s,
            "SELECT T_REFED.REFED_CATA_NAME AS PKTABLE_CAT, T_REFED.REFED_SCH_NAME AS PKTABLE_SCHEM, "
            "T_REFED.REFED_TAB_NAME AS PKTABLE_NAME, T_REFED.REFED_COL_NAME AS PKCOLUMN_NAME, T_REF.REF_CATA_NAME AS "
            "FKTABLE_CAT, T_REF.REF_SCH_NAME AS FKTABLE_SCHEM, T_REF.REF_TAB_NAME AS FKTABLE_NAME, "
            "T_REF.REF_COL_NAME AS FKCOLUMN_NAME, T_REF.REF_KEYNO AS KEY_SEQ, SF_GET_UPD_RULE(FACTION) AS "
            "UPDATE_RULE, SF_GET_DEL_RULE(FACTION) AS DELETE_RULE, T_REF.REF_CONS_NAME AS FK_NAME, "
            "T_REFED.REFED_CONS_NAME AS PK_NAME, 0 AS DEFERRABILITY FROM ");
  // FINDEXID, the index the foreign key points at, is exposed as REFED_IND_ID and is what the
  // final join compares. FACTION is carried out as well, because the outer select derives both
  // UPDATE_RULE and DELETE_RULE from it.
  dcata_add(s,
            "(SELECT '' AS REF_CATA_NAME, T_REF_TAB.SCH_NAME AS REF_SCH_NAME, T_REF_TAB.TAB_NAME AS REF_TAB_NAME, "
            "T_REF_CONS.FINDEXID AS REFED_IND_ID, T_REF_CONS_OBJ.NAME AS REF_CONS_NAME, "
            "SF_GET_INDEX_KEY_SEQ(T_REF_INDS.KEYNUM, T_REF_INDS.KEYINFO, T_REF_COL.COLID) AS REF_KEYNO, "
            "T_REF_COL.NAME AS REF_COL_NAME, T_REF_CONS.FACTION AS FACTION FROM ");
  dcata_add(s, vm ? "SYS.VSYSCONS AS T_REF_CONS, " : "SYS.SYSCONS AS T_REF_CONS, ");
  key_side(s, c, fk_schema, fk_table, "T_REF_TAB");
  // Starts with a comma because key_side stops right after its alias. The same holds for the
  // matching piece of the referenced side.
  dcata_add(s, vm ? ", SYS.VSYSINDEXES AS T_REF_INDS, (SELECT ID, PID, NAME FROM SYS.VSYSOBJCONS) AS T_REF_CONS_OBJ, "
                    "SYS.VSYSCOLUMNS AS T_REF_COL"
                  : ", SYS.SYSINDEXES AS T_REF_INDS, (SELECT ID, PID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'TABOBJ' "
                    "AND SUBTYPE$='CONS') AS T_REF_CONS_OBJ, SYS.SYSCOLUMNS AS T_REF_COL");
  // T_REF_CONS.INDEXID is the foreign key's own index, not the referenced one, so REF_KEYNO gives
  // the column's place within the foreign key.
  dcata_add(s,
            " WHERE T_REF_CONS.TYPE$='F' AND T_REF_TAB.ID = T_REF_CONS_OBJ.PID AND T_REF_TAB.ID = T_REF_COL.ID AND "
            "T_REF_CONS.ID = T_REF_CONS_OBJ.ID AND T_REF_INDS.ID = T_REF_CONS.INDEXID AND "
            "SF_COL_IS_IDX_KEY(T_REF_INDS.KEYNUM, T_REF_INDS.KEYINFO, T_REF_COL.COLID)=1) AS T_REF, ");
  dcata_add(s,
            "(SELECT '' AS REFED_CATA_NAME, T_REFED_TAB.SCH_NAME AS REFED_SCH_NAME, T_REFED_TAB.TAB_NAME AS "
            "REFED_TAB_NAME, T_REFED_INDS.ID AS REFED_IND_ID, T_REFED_CONS_OBJ.NAME AS REFED_CONS_NAME, "
            "SF_GET_INDEX_KEY_SEQ(T_REFED_INDS.KEYNUM, T_REFED_INDS.KEYINFO, T_REFED_COL.COLID) AS REFED_KEYNO, "
            "T_REFED_COL.NAME AS REFED_COL_NAME FROM ");
  dcata_add(s, vm ? "SYS.VSYSCONS AS T_REFED_CONS, " : "SYS.SYSCONS AS T_REFED_CONS, ");
  key_side(s, c, pk_schema, pk_table, "T_REFED_TAB");
  dcata_add(s, vm ? ", SYS.VSYSINDEXES AS T_REFED_INDS, (SELECT ID, PID, NAME FROM SYS.VSYSOBJCONS) AS "
                    "T_REFED_CONS_OBJ, SYS.VSYSCOLUMNS AS T_REFED_COL"
                  : ", SYS.SYSINDEXES AS T_REFED_INDS, (SELECT ID, PID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = "
                    "'TABOBJ' AND SUBTYPE$ = 'CONS') AS T_REFED_CONS_OBJ, SYS.SYSCOLUMNS AS T_REFED_COL");
  dcata_add(s,
            " WHERE T_REFED_CONS.TYPE$='P' AND T_REFED_TAB.ID = T_REFED_CONS_OBJ.PID AND T_REFED_TAB.ID = "
            "T_REFED_COL.ID AND T_REFED_CONS.ID = T_REFED_CONS_OBJ.ID AND T_REFED_INDS.ID = T_REFED_CONS.INDEXID AND "
            "SF_COL_IS_IDX_KEY(T_REFED_INDS.KEYNUM, T_REFED_INDS.KEYINFO, T_REFED_COL.COLID)=1) AS T_REFED");
  // Both conditions are needed. Matching the index alone would pair every column of one side with
  // every column of the other: a key (A, B) referring to (X, Y) would give four rows. Matching the
  // key number too leaves A with X and B with Y.
  dcata_add(s,
            " WHERE T_REF.REFED_IND_ID = T_REFED.REFED_IND_ID AND T_REF.REF_KEYNO = T_REFED.REFED_KEYNO ORDER BY "
            "FKTABLE_CAT ASC, FKTABLE_SCHEM ASC, FKTABLE_NAME ASC, KEY_SEQ ASC");
  return s->ok;
}

// With metadata_id set, both names are exact and the schema is echoed as a literal. Otherwise
// dcata_classify sorts each name into a kind of match, and the schema name in the result is read
// from SCHEMAS, since a pattern may fit several schemas.
bool dcata_build_tableprivileges(const dcata_ctx* c, const char* schema, const char* table, dcata_sql* s) {
  dcata_reset(s);
  const bool vm = c->view_mode != 0;
  // The same object source serves for grantors and grantees, and with exact names for the table
  // and its schema too. Each use therefore has to filter on TYPE$ itself, and on SUBTYPE$ where
  // the kind needs it.
  const char* objs = src(c, "SYS.SYSOBJECTS", "SYS.VSYSOBJECTS");
  const char* grants = src(c, "SYS.SYSGRANTS", "SYS.VSYSGRANTS");
  if (c->metadata_id != 0) {
    lit(s, c, "SELECT '' AS TABLE_CAT, '", schema, "' AS TABLE_SCHEM, TBLS.NAME AS TABLE_NAME, ");
    dcata_add(s, GRANT_COLS);
    dcata_add(s, "(SELECT ID, NAME FROM ");
    dcata_add(s, objs);
    lit(s, c, " WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB' AND NAME = '", table, "' AND SCHID = (SELECT ID FROM ");
    dcata_add(s, objs);
    lit(s, c, " WHERE TYPE$ = 'SCH' AND NAME = '", schema, "')) AS TBLS, ");
  } else {
    char sv[DCATA_NAME_MAX + 1], tv[DCATA_NAME_MAX + 1];
    const dcata_match sm = dcata_classify(c, schema, sv);
    const dcata_match tm = dcata_classify(c, table, tv);
    dcata_add(s, "SELECT '' AS TABLE_CAT, SCHEMAS.NAME AS TABLE_SCHEM, TBLS.NAME AS TABLE_NAME, ");
    dcata_add(s, GRANT_COLS);
    // Supplies the SCHEMAS source that the select list and the later join refer to. The text after
    // it opens with a comma, so the order of these two appends matters.
    dcata_add_schema_source(s, c, "ID, NAME", sm, sv);
    dcata_add(s, vm ? ", (SELECT ID, SCHID, NAME FROM SYS.VSYSOBJTABLES WHERE SUBTYPE$ = 'UTAB'"
                    : ", (SELECT ID, SCHID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB'");
    dcata_add_cond(s, c, " AND ", "NAME", tm, tv);
    dcata_add(s, ") AS TBLS, ");
  }
  dcata_add(s, grants);
  dcata_add(s, " AS TVGRANTS, ");
  dcata_add(s, objs);
  dcata_add(s, " AS GRANTORS, ");
  dcata_add(s, objs);
  dcata_add(s, " AS GRANTEES WHERE GRANTORS.TYPE$ = 'UR' AND GRANTORS.SUBTYPE$ = 'USER' AND GRANTEES.TYPE$ = 'UR' "
               "AND GRANTEES.SUBTYPE$ = 'USER' AND ");
  // SCHEMAS and TBLS.SCHID exist only in the pattern form. With exact names the schema was already
  // settled inside the TBLS subselect, and this join would name columns the statement lacks.
  if (c->metadata_id == 0) dcata_add(s, "TBLS.SCHID = SCHEMAS.ID AND ");
  // Grants whose PRIVID is -1 are left out. URID identifies who received the privilege and GRANTOR
  // who gave it, so the two user sources must not be swapped.
  dcata_add(s, "TVGRANTS.OBJID = TBLS.ID AND TVGRANTS.URID = GRANTEES.ID AND TVGRANTS.GRANTOR = GRANTORS.ID AND "
               "TVGRANTS.PRIVID <> -1");
  return s->ok;
}

// Schema and table are exact names in both modes; only the column can be a pattern, and only while
// metadata_id is 0. That is why the first two can be echoed as literals while COLUMN_NAME is read
// from COLS.
bool dcata_build_columnprivileges(const dcata_ctx* c, const char* schema, const char* table, const char* column,
                                  dcata_sql* s) {
  dcata_reset(s);
  const char* objs = src(c, "SYS.SYSOBJECTS", "SYS.VSYSOBJECTS");
  lit(s, c, "SELECT '' AS TABLE_CAT, '", schema, "' AS TABLE_SCHEM, '");
  lit(s, c, "", table,
      "' AS TABLE_NAME, COLS.NAME AS COLUMN_NAME, GRANTORS.NAME AS GRANTOR, GRANTEES.NAME AS GRANTEE, "
      "SF_GET_SYS_PRIV(COLGRANTS.PRIVID) AS PRIVILEGE, CASE COLGRANTS.GRANTABLE WHEN 'Y' THEN 'YES' WHEN 'N' THEN "
      "'NO' END AS IS_GRANTABLE FROM ");
  dcata_add(s, src(c, "SYS.SYSGRANTS", "SYS.VSYSGRANTS"));
  // This subselect is left open here. The column condition goes in next, and the first entry of
  // USERS supplies the closing bracket and the alias COLS.
  dcata_add(s, " AS COLGRANTS, (SELECT ID, COLID, NAME FROM ");
  dcata_add(s, src(c, "SYS.SYSCOLUMNS", "SYS.VSYSCOLUMNS"));
  if (c->metadata_id != 0) {
    lit(s, c, " WHERE NAME = '", column, "'");
  } else {
    char cv[DCATA_NAME_MAX + 1];
    const dcata_match cm = dcata_classify(c, column, cv);
    dcata_add_cond(s, c, " WHERE ", "NAME", cm, cv);
  }
  // Each lead closes what came before and opens the next user subselect. The first round ends COLS
  // and starts the grantors, the second names that one GRANTORS and starts the grantees, and the
  // append after the loop names the last one GRANTEES. Reordering the entries would break the
  // brackets and aliases.
  static constexpr const char* USERS[2] = {") AS COLS, (SELECT ID, NAME FROM ", " AS GRANTORS, (SELECT ID, NAME FROM "};
  for (const char* lead : USERS) {
    dcata_add(s, lead);
    dcata_add(s, objs);
    dcata_add(s, " WHERE TYPE$ = 'UR' AND SUBTYPE$ = 'USER')");
  }
  dcata_add(s, " AS GRANTEES, ");
  // All three branches yield the ID of one user table under the alias TBLS. They differ in the
  // source: with metadata_id set, the general object source filtered on TYPE$; otherwise the table
  // and schema views, or SYS.SYSOBJECTS when view_mode is 0.
  if (c->metadata_id != 0) {
    dcata_add(s, "(SELECT ID FROM ");
    dcata_add(s, objs);
    lit(s, c, " WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB' AND NAME = '", table, "' AND SCHID = (SELECT ID FROM ");
    dcata_add(s, objs);
    lit(s, c, " WHERE TYPE$ = 'SCH' AND NAME = '", schema, "')) AS TBLS");
  } else if (c->view_mode != 0) {
    lit(s, c, "(SELECT ID FROM SYS.VSYSOBJTABLES WHERE SUBTYPE$ = 'UTAB' AND NAME = '", table,
        "' AND SCHID = (SELECT ID FROM SYS.VSYSOBJSCHEMAS WHERE NAME = '");
    lit(s, c, "", schema, "')) AS TBLS");
  } else {
    lit(s, c, "(SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB' AND NAME = '", table,
        "' AND SCHID = (SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = '");
    lit(s, c, "", schema, "')) AS TBLS");
  }
  // COLS covers columns of all tables that fit the name, and COLID only tells columns apart within
  // one table. TBLS.ID = COLS.ID is thus needed beside the COLID match, or a grant would also show
  // same-numbered columns of other tables.
  dcata_add(s, " WHERE COLGRANTS.OBJID = TBLS.ID AND COLGRANTS.COLID = COLS.COLID AND TBLS.ID = COLS.ID AND "
               "COLGRANTS.URID = GRANTEES.ID AND COLGRANTS.GRANTOR = GRANTORS.ID");
  return s->ok;
}

// With exact names the statement echoes schema and procedure as literals and returns early; with
// patterns both names come from the joined rows. Only objects of subtype 'PROC' are taken from the
// plain tables, whereas the procedure-column statement accepts 'FUNC' too.
bool dcata_build_procedures(const dcata_ctx* c, const char* schema, const char* proc, dcata_sql* s) {
  dcata_reset(s);
  const bool vm = c->view_mode != 0;
  // Shared columns for the pattern form; the exact form spells out its own copy, so a change to
  // the result columns has to be made in both. PROCEDURE_TYPE depends on the lowest bit of INFO1:
  // 5 & 1 is 1 and gives 1, while 4 & 1 is 0 and gives 2.
  constexpr const char* MID =
      "-1 AS NUM_INPUT_PARAMS, -1 AS NUM_OUTPUT_PARAMS, -1 AS NUM_RESULT_SETS, NULL AS REMARKS, CAST (CASE "
      "(PROCS.INFO1 & 0x000001) WHEN 1 THEN 1 WHEN 0 THEN 2 END AS SMALLINT) AS PROCEDURE_TYPE FROM ";
  if (c->metadata_id != 0) {
    lit(s, c, "SELECT '' AS PROCEDURE_CAT, '", schema, "' AS PROCEDURE_SCHEM, '");
    lit(s, c, "", proc, "' AS PROCEDURE_NAME, ");
    dcata_add(s, "-1 AS NUM_INPUT_PARAMS, -1 AS NUM_OUTPUT_PARAMS, -1 AS NUM_RESULT_SETS, NULL as REMARKS, CAST (CASE "
                 "(PROCS.INFO1 & 0x000001) WHEN 1 THEN 1 WHEN 0 THEN 2 END AS SMALLINT) AS PROCEDURE_TYPE FROM ");
    if (vm) {
      lit(s, c, "SYS.VSYSOBJPROCS AS PROCS, (SELECT ID FROM SYS.VSYSOBJSCHEMAS WHERE NAME = '", schema,
          "') AS SCHEMAS WHERE PROCS.SCHID = SCHEMAS.ID AND PROCS.NAME = '");
    } else {
      lit(s, c, "SYS.SYSOBJECTS AS PROCS, (SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = '", schema,
          "') AS SCHEMAS WHERE PROCS.SCHID = SCHEMAS.ID AND PROCS.TYPE$ = 'SCHOBJ' AND PROCS.SUBTYPE$ ='PROC' AND "
          "PROCS.NAME = '");
    }
    // Completes the literal that either branch above left open after PROCS.NAME = '.
    lit(s, c, "", proc, "'");
    return s->ok;
  }
  char sv[DCATA_NAME_MAX + 1], pv[DCATA_NAME_MAX + 1];
  const dcata_match sm = dcata_classify(c, schema, sv);
  const dcata_match pm = dcata_classify(c, proc, pv);
  dcata_add(s, "SELECT '' AS PROCEDURE_CAT, SCHEMAS.NAME AS PROCEDURE_SCHEM, PROCS.NAME AS PROCEDURE_NAME, ");
  dcata_add(s, MID);
  dcata_add(s, vm ? "SYS.VSYSOBJPROCS AS PROCS, " : "SYS.SYSOBJECTS AS PROCS, ");
  dcata_add_schema_source(s, c, "ID, NAME", sm, sv);
  dcata_add(s, vm ? " WHERE PROCS.SCHID = SCHEMAS.ID"
                  : " WHERE PROCS.SCHID = SCHEMAS.ID AND PROCS.TYPE$ = 'SCHOBJ' AND PROCS.SUBTYPE$ ='PROC'");
  // The column is qualified because PROCS and SCHEMAS both have a NAME at this level of the
  // statement.
  dcata_add_cond(s, c, " AND ", "PROCS.NAME", pm, pv);
  return s->ok;
}

// Joins schema to procedure to parameter by ID and lets param_list write the columns after
// COLUMN_NAME. The exact form repeats the three names as literals, the pattern form reads them
// from the rows; both finish with PROC_ORDER, so parameters come out in position order within a
// procedure.
bool dcata_build_procedurecolumns(const dcata_ctx* c, const char* schema, const char* proc, const char* column,
                                  u8 two, dcata_sql* s) {
  dcata_reset(s);
  const bool vm = c->view_mode != 0;
  if (c->metadata_id != 0) {
    lit(s, c, "SELECT '' AS PROCEDURE_CAT, '", schema, "' AS PROCEDURE_SCHEM, '");
    lit(s, c, "", proc, "' AS PROCEDURE_NAME, '");
    lit(s, c, "", column, "' AS COLUMN_NAME, ");
    param_list(s, two);
    lit(s, c,
        vm ? "FROM (SELECT ID FROM SYS.VSYSOBJSCHEMAS WHERE NAME = '"
           : "FROM (SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = '",
        schema,
        vm ? "') AS SCHEMAS, (SELECT ID, SCHID FROM SYS.VSYSOBJPROCS WHERE NAME = '"
           : "') AS SCHEMAS, (SELECT ID, SCHID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ "
             "IN('PROC','FUNC') AND NAME = '");
    lit(s, c, "", proc, "') AS PROCS, ");
    // The alias must be ARG, since param_list and the conditions that follow use it.
    dcata_add_col_table(s, c, "ARG");
    lit(s, c, " WHERE SCHEMAS.ID = PROCS.SCHID AND PROCS.ID = ARG.ID AND ARG.NAME = '", column, "'");
    dcata_add(s, PROC_ORDER);
    return s->ok;
  }
  char sv[DCATA_NAME_MAX + 1], pv[DCATA_NAME_MAX + 1], cv[DCATA_NAME_MAX + 1];
  const dcata_match sm = dcata_classify(c, schema, sv);
  const dcata_match pm = dcata_classify(c, proc, pv);
  const dcata_match cm = dcata_classify(c, column, cv);
  dcata_add(s, "SELECT '' AS PROCEDURE_CAT, SCHEMAS.NAME AS PROCEDURE_SCHEM, PROCS.NAME AS PROCEDURE_NAME, ARG.NAME "
               "AS COLUMN_NAME, ");
  param_list(s, two);
  dcata_add(s, "FROM ");
  dcata_add_schema_source(s, c, "ID, NAME", sm, sv);
  dcata_add(s, vm ? ", (SELECT ID, SCHID, NAME FROM SYS.VSYSOBJPROCS"
                  : ", (SELECT ID, SCHID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ IN('PROC','FUNC')");
  // The joining word depends on the text before it: the view subselect has no WHERE yet, while the
  // plain one already filters on TYPE$ and SUBTYPE$ and has to go on with AND.
  dcata_add_cond(s, c, vm ? " WHERE " : " AND ", "NAME", pm, pv);
  dcata_add(s, ") AS PROCS, ");
  dcata_add_col_table(s, c, "ARG");
  dcata_add(s, " WHERE SCHEMAS.ID = PROCS.SCHID AND PROCS.ID = ARG.ID");
  dcata_add_cond(s, c, " AND ", "ARG.NAME", cm, cv);
  dcata_add(s, PROC_ORDER);
  return s->ok;
}

// ---- the calls ------------------------------------------------------------

namespace {

// The arguments of one statement text: up to four names and a flag.
struct args {
  const dcata_ctx* c;
  // Names in the order the builder takes them, with nullptr in the places a call doesn't use. For
  // foreign keys that is primary schema, primary table, foreign schema, foreign table.
  const char* n[4];
  // Read only by b_proccols; the other calls set it to 0.
  u8 two;
};

// Adapter with the signature dcata_run is given for all six calls. It casts the pointer back to
// args, so whatever is passed beside an adapter of this group must be an args object.
bool b_pk(const void* a, dcata_sql* q) {
  const auto* x = static_cast<const args*>(a);
  return dcata_build_primarykeys(x->c, x->n[0], x->n[1], q);
}
bool b_fk(const void* a, dcata_sql* q) {
  const auto* x = static_cast<const args*>(a);
  return dcata_build_foreignkeys(x->c, x->n[0], x->n[1], x->n[2], x->n[3], q);
}
bool b_tabpriv(const void* a, dcata_sql* q) {
  const auto* x = static_cast<const args*>(a);
  return dcata_build_tableprivileges(x->c, x->n[0], x->n[1], q);
}
bool b_colpriv(const void* a, dcata_sql* q) {
  const auto* x = static_cast<const args*>(a);
  return dcata_build_columnprivileges(x->c, x->n[0], x->n[1], x->n[2], q);
}
bool b_procs(const void* a, dcata_sql* q) {
  const auto* x = static_cast<const args*>(a);
  return dcata_build_procedures(x->c, x->n[0], x->n[1], q);
}
bool b_proccols(const void* a, dcata_sql* q) {
  const auto* x = static_cast<const args*>(a);
  return dcata_build_procedurecolumns(x->c, x->n[0], x->n[1], x->n[2], x->two, q);
}

// Returns a pointer into the connection's first server entry, not a copy. It serves as the default
// schema for primary keys and both privilege calls.
const char* cur_schema(const dpi_stmt* stmt) { return stmt->con->svr[0].cur_schema; }

}  // namespace

extern "C" {

// The table is required and the schema falls back to the current one, except that with metadata_id
// set a null schema is an error. As in the other calls, the checks run in a fixed order, catalog,
// null pointers, then lengths, which decides the error reported when several arguments are wrong.
DPIRETURN dpi_primarykeys_inner(dhstmt hstmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                                udbyte* table, sdint2 table_len) {
  DPIRETURN rc = DSQL_SUCCESS;
  dpi_stmt* stmt = dcata_begin(hstmt, DCATA_FID_PRIMARYKEYS, &rc);
  // A null statement means the call ends here with the code dcata_begin left in rc; there is no
  // statement whose diagnostics could be used.
  if (stmt == nullptr) return rc;
  const dcata_ctx c = dcata_ctx_of(stmt);
  if (!dcata_catalog_ok(cat, cat_len)) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NOT_IMPLEMENTED);
  if (table == nullptr || (c.metadata_id != 0 && schema == nullptr))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NULL_POINTER);
  if (!dcata_len_ok(schema, schema_len) || !dcata_len_ok(table, table_len))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_STR_LEN);
  const i32 code = stmt->con->cnvt.local_code;
  dcata_name s, t;
  dcata_take_default(schema, schema_len, code, cur_schema(stmt), &s);
  dcata_take_name(table, table_len, code, &t);
  // The struct points at c, s and t in this frame, so all of them must stay alive until dcata_run
  // returns.
  const args a{&c, {s.text, t.text, nullptr, nullptr}, 0};
  return dcata_run(stmt, DCATA_FID_PRIMARYKEYS, b_pk, &a);
}

DPIRETURN dpi_foreignkeys_inner(dhstmt hstmt, udbyte* pk_cat, sdint2 pk_cat_len, udbyte* pk_schema,
                                sdint2 pk_schema_len, udbyte* pk_table, sdint2 pk_table_len, udbyte* fk_cat,
                                sdint2 fk_cat_len, udbyte* fk_schema, sdint2 fk_schema_len, udbyte* fk_table,
                                sdint2 fk_table_len) {
  DPIRETURN rc = DSQL_SUCCESS;
  dpi_stmt* stmt = dcata_begin(hstmt, DCATA_FID_FOREIGNKEYS, &rc);
  if (stmt == nullptr) return rc;
  const dcata_ctx c = dcata_ctx_of(stmt);
  if (!dcata_catalog_ok(pk_cat, pk_cat_len) || !dcata_catalog_ok(fk_cat, fk_cat_len))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NOT_IMPLEMENTED);
  // One side is enough: a null pk_table with a given fk_table passes, and the reverse too. Only
  // with metadata_id set are both tables and both schemas required, which the next check enforces.
  if (pk_table == nullptr && fk_table == nullptr) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NULL_POINTER);
  if (c.metadata_id != 0 && (pk_schema == nullptr || pk_table == nullptr || fk_schema == nullptr || fk_table == nullptr))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NULL_POINTER);
  if (!dcata_len_ok(pk_schema, pk_schema_len) || !dcata_len_ok(pk_table, pk_table_len) ||
      !dcata_len_ok(fk_schema, fk_schema_len) || !dcata_len_ok(fk_table, fk_table_len))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_STR_LEN);
  const i32 code = stmt->con->cnvt.local_code;
  dcata_name ps, pt, fs, ft;
  // The default is an empty name rather than the current schema or "%", because key_side takes an
  // empty name as no condition.
  dcata_take_default(pk_schema, pk_schema_len, code, "", &ps);
  dcata_take_default(pk_table, pk_table_len, code, "", &pt);
  dcata_take_default(fk_schema, fk_schema_len, code, "", &fs);
  dcata_take_default(fk_table, fk_table_len, code, "", &ft);
  const args a{&c, {ps.text, pt.text, fs.text, ft.text}, 0};
  return dcata_run(stmt, DCATA_FID_FOREIGNKEYS, b_fk, &a);
}

// Outside metadata_id mode both names may be null: the schema then defaults to the current one and
// the table to "%", so the call covers the current schema's tables.
DPIRETURN dpi_tableprivileges_inner(dhstmt hstmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                                    udbyte* table, sdint2 table_len) {
  DPIRETURN rc = DSQL_SUCCESS;
  dpi_stmt* stmt = dcata_begin(hstmt, DCATA_FID_TABPRIVS, &rc);
  if (stmt == nullptr) return rc;
  const dcata_ctx c = dcata_ctx_of(stmt);
  if (!dcata_catalog_ok(cat, cat_len)) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NOT_IMPLEMENTED);
  if (c.metadata_id != 0 && (schema == nullptr || table == nullptr))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NULL_POINTER);
  if (!dcata_len_ok(schema, schema_len) || !dcata_len_ok(table, table_len))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_STR_LEN);
  const i32 code = stmt->con->cnvt.local_code;
  dcata_name s, t;
  dcata_take_default(schema, schema_len, code, cur_schema(stmt), &s);
  dcata_take_default(table, table_len, code, "%", &t);
  const args a{&c, {s.text, t.text, nullptr, nullptr}, 0};
  return dcata_run(stmt, DCATA_FID_TABPRIVS, b_tabpriv, &a);
}

DPIRETURN dpi_columnprivileges_inner(dhstmt hstmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                                     udbyte* table, sdint2 table_len, udbyte* column, sdint2 column_len) {
  DPIRETURN rc = DSQL_SUCCESS;
  dpi_stmt* stmt = dcata_begin(hstmt, DCATA_FID_COLPRIVS, &rc);
  if (stmt == nullptr) return rc;
  const dcata_ctx c = dcata_ctx_of(stmt);
  if (!dcata_catalog_ok(cat, cat_len)) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NOT_IMPLEMENTED);
  // The table must be given in both modes because the builder matches it exactly. The column may
  // be null even with metadata_id set.
  if (table == nullptr || (c.metadata_id != 0 && schema == nullptr))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NULL_POINTER);
  if (!dcata_len_ok(schema, schema_len) || !dcata_len_ok(table, table_len) || !dcata_len_ok(column, column_len))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_STR_LEN);
  const i32 code = stmt->con->cnvt.local_code;
  dcata_name s, t, col;
  dcata_take_default(schema, schema_len, code, cur_schema(stmt), &s);
  dcata_take_name(table, table_len, code, &t);
  dcata_take_default(column, column_len, code, "%", &col);
  const args a{&c, {s.text, t.text, col.text, nullptr}, 0};
  return dcata_run(stmt, DCATA_FID_COLPRIVS, b_colpriv, &a);
}

DPIRETURN dpi_procedures_inner(dhstmt hstmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                               udbyte* proc, sdint2 proc_len) {
  DPIRETURN rc = DSQL_SUCCESS;
  dpi_stmt* stmt = dcata_begin(hstmt, DCATA_FID_PROCEDURES, &rc);
  if (stmt == nullptr) return rc;
  const dcata_ctx c = dcata_ctx_of(stmt);
  if (!dcata_catalog_ok(cat, cat_len)) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NOT_IMPLEMENTED);
  if (c.metadata_id != 0 && (schema == nullptr || proc == nullptr))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NULL_POINTER);
  if (!dcata_len_ok(schema, schema_len) || !dcata_len_ok(proc, proc_len))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_STR_LEN);
  const i32 code = stmt->con->cnvt.local_code;
  dcata_name s, p;
  // Here the schema defaults to "%" and not to the current schema, so leaving it out searches all
  // schemas. The procedure-column call does the same.
  dcata_take_default(schema, schema_len, code, "%", &s);
  dcata_take_default(proc, proc_len, code, "%", &p);
  const args a{&c, {s.text, p.text, nullptr, nullptr}, 0};
  return dcata_run(stmt, DCATA_FID_PROCEDURES, b_procs, &a);
}

DPIRETURN dpi_procedurecolumns_inner(dhstmt hstmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                                     udbyte* proc, sdint2 proc_len, udbyte* column, sdint2 column_len, u8 two) {
  DPIRETURN rc = DSQL_SUCCESS;
  dpi_stmt* stmt = dcata_begin(hstmt, DCATA_FID_PROCCOLS, &rc);
  if (stmt == nullptr) return rc;
  // The second form needs a protocol level above 12: level 12 is refused, 13 goes through. The
  // test comes before the argument checks, so this error takes precedence over theirs.
  if (two != 0 && stmt->con->proto_level <= 12) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_SVR_VERSION);
  const dcata_ctx c = dcata_ctx_of(stmt);
  if (!dcata_catalog_ok(cat, cat_len)) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NOT_IMPLEMENTED);
  if (c.metadata_id != 0 && (schema == nullptr || proc == nullptr || column == nullptr))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_NULL_POINTER);
  if (!dcata_len_ok(schema, schema_len) || !dcata_len_ok(proc, proc_len) || !dcata_len_ok(column, column_len))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_STR_LEN);
  const i32 code = stmt->con->cnvt.local_code;
  dcata_name s, p, col;
  dcata_take_default(schema, schema_len, code, "%", &s);
  dcata_take_default(proc, proc_len, code, "%", &p);
  dcata_take_default(column, column_len, code, "%", &col);
  // The only call that passes the flag on; through b_proccols it reaches param_list and selects
  // the type functions there.
  const args a{&c, {s.text, p.text, col.text, nullptr}, two};
  return dcata_run(stmt, DCATA_FID_PROCCOLS, b_proccols, &a);
}

}  // extern "C"
