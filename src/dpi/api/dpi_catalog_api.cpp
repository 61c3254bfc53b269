// The public catalog functions: tables, statistics, columns, special
// columns, keys, privileges and procedures.  Each calls its worker between
// the ENTER and EXIT lines of the API call trace.
#include "dpi/stmt/dpi_catalog.h"
#include "dpi/trc/dpi_trc_call.h"
#include "dpi/trc/dpi_trc_rows_stmt.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qzdpi.h"

// The handle goes to the worker as a plain dhstmt, without the cast used by the binding entries.
// Each name is followed by its own length, and these pairs must stay together in both argument
// lists.
DPIRETURN dpi_tables(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len, udbyte* table,
                     sdint2 table_len, udbyte* type, sdint2 type_len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_TABLES,
      [&]() -> DPIRETURN {
        return dpi_tables_inner(stmt, cat, cat_len, schema, schema_len, table, table_len, type, type_len);
      },
      stmt, cat, cat_len, schema, schema_len, table, table_len, type, type_len));
}

// The unique and reserved words are handed on without a test of their values, so any rule about
// them belongs to the worker.
DPIRETURN dpi_statistics(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len, udbyte* table,
                         sdint2 table_len, udint2 unique, udint2 reserved) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_STATISTICS,
      [&]() -> DPIRETURN {
        return dpi_statistics_inner(stmt, cat, cat_len, schema, schema_len, table, table_len, unique, reserved);
      },
      stmt, cat, cat_len, schema, schema_len, table, table_len, unique, reserved));
}

// Shares dpi_columns_inner with dpi_columns2, and the last argument tells the worker which of the
// two was called.
DPIRETURN dpi_columns(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len, udbyte* table,
                      sdint2 table_len, udbyte* column, sdint2 column_len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_COLUMNS,
      [&]() -> DPIRETURN {
        // The 0 selects the first form. It is not a parameter of the public call, so the trace
        // arguments below leave it out.
        return dpi_columns_inner(stmt, cat, cat_len, schema, schema_len, table, table_len, column, column_len, 0);
      },
      stmt, cat, cat_len, schema, schema_len, table, table_len, column, column_len));
}

// Has the same parameters as dpi_columns, but passes 1 as the last worker argument and traces
// under its own id. A change to the parameters of one form has to be made in the other as well.
DPIRETURN dpi_columns2(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len, udbyte* table,
                       sdint2 table_len, udbyte* column, sdint2 column_len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_COLUMNS2,
      [&]() -> DPIRETURN {
        return dpi_columns_inner(stmt, cat, cat_len, schema, schema_len, table, table_len, column, column_len, 1);
      },
      stmt, cat, cat_len, schema, schema_len, table, table_len, column, column_len));
}

// Here id_type comes before the names, while scope and nullable come after them. All three are
// udint2, so a mix-up among them would compile without complaint.
DPIRETURN dpi_specialcolumns(dhstmt stmt, udint2 id_type, udbyte* cat, sdint2 cat_len, udbyte* schema,
                             sdint2 schema_len, udbyte* table, sdint2 table_len, udint2 scope, udint2 nullable) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_SPECIALCOLUMNS,
      [&]() -> DPIRETURN {
        // The closing 0 marks the first form for the shared worker; dpi_specialcolumns2 passes 1
        // in the same place.
        return dpi_specialcolumns_inner(stmt, id_type, cat, cat_len, schema, schema_len, table, table_len, scope,
                                        nullable, 0);
      },
      stmt, id_type, cat, cat_len, schema, schema_len, table, table_len, scope, nullable));
}

// Differs from dpi_specialcolumns only in its trace id and in the flag 1 given to the worker. The
// caller sees the same parameters in the same order.
DPIRETURN dpi_specialcolumns2(dhstmt stmt, udint2 id_type, udbyte* cat, sdint2 cat_len, udbyte* schema,
                              sdint2 schema_len, udbyte* table, sdint2 table_len, udint2 scope, udint2 nullable) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_SPECIALCOLUMNS2,
      [&]() -> DPIRETURN {
        return dpi_specialcolumns_inner(stmt, id_type, cat, cat_len, schema, schema_len, table, table_len, scope,
                                        nullable, 1);
      },
      stmt, id_type, cat, cat_len, schema, schema_len, table, table_len, scope, nullable));
}

// Takes one catalog, schema and table, with no column name and no option words. What counts as a
// missing or empty name is left to the worker.
DPIRETURN dpi_primarykeys(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                          udbyte* table, sdint2 table_len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_PRIMARYKEYS,
      [&]() -> DPIRETURN { return dpi_primarykeys_inner(stmt, cat, cat_len, schema, schema_len, table, table_len); },
      stmt, cat, cat_len, schema, schema_len, table, table_len));
}

// Takes two sets of names, the primary key table first and the foreign key table second. The sets
// have identical types, so only the order of the arguments keeps them apart; swapping them would
// turn the question round without a compile error.
DPIRETURN dpi_foreignkeys(dhstmt stmt, udbyte* pk_cat, sdint2 pk_cat_len, udbyte* pk_schema, sdint2 pk_schema_len,
                          udbyte* pk_table, sdint2 pk_table_len, udbyte* fk_cat, sdint2 fk_cat_len, udbyte* fk_schema,
                          sdint2 fk_schema_len, udbyte* fk_table, sdint2 fk_table_len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_FOREIGNKEYS,
      [&]() -> DPIRETURN {
        return dpi_foreignkeys_inner(stmt, pk_cat, pk_cat_len, pk_schema, pk_schema_len, pk_table, pk_table_len, fk_cat,
                                     fk_cat_len, fk_schema, fk_schema_len, fk_table, fk_table_len);
      },
      stmt, pk_cat, pk_cat_len, pk_schema, pk_schema_len, pk_table, pk_table_len, fk_cat, fk_cat_len, fk_schema,
      fk_schema_len, fk_table, fk_table_len));
}

// Asks at table level, so it has no column argument; dpi_columnprivileges is the entry that adds
// one. The two have separate workers, so a change in one does not carry over to the other.
DPIRETURN dpi_tableprivileges(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                              udbyte* table, sdint2 table_len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_TABLEPRIVILEGES,
      [&]() -> DPIRETURN {
        return dpi_tableprivileges_inner(stmt, cat, cat_len, schema, schema_len, table, table_len);
      },
      stmt, cat, cat_len, schema, schema_len, table, table_len));
}

// The column name and its length follow the table pair, in the same order as in dpi_columns.
// Unlike that call there is only one form, so the worker gets no flag.
DPIRETURN dpi_columnprivileges(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                               udbyte* table, sdint2 table_len, udbyte* column, sdint2 column_len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_COLUMNPRIVILEGES,
      [&]() -> DPIRETURN {
        return dpi_columnprivileges_inner(stmt, cat, cat_len, schema, schema_len, table, table_len, column, column_len);
      },
      stmt, cat, cat_len, schema, schema_len, table, table_len, column, column_len));
}

// The procedure name takes the place that the table name has in the table calls. The worker's
// result passes through the trace call and then use.done before it reaches the application.
DPIRETURN dpi_procedures(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len, udbyte* proc,
                         sdint2 proc_len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_PROCEDURES,
      [&]() -> DPIRETURN { return dpi_procedures_inner(stmt, cat, cat_len, schema, schema_len, proc, proc_len); }, stmt,
      cat, cat_len, schema, schema_len, proc, proc_len));
}

// Like dpi_columns, this is one of two forms over a single worker, here with a procedure name in
// place of the table name.
DPIRETURN dpi_procedurecolumns(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                               udbyte* proc, sdint2 proc_len, udbyte* column, sdint2 column_len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_PROCEDURECOLUMNS,
      [&]() -> DPIRETURN {
        // The 0 on the next line tells the worker that the first form was called; it is a constant
        // of this entry and not something the application can set.
        return dpi_procedurecolumns_inner(stmt, cat, cat_len, schema, schema_len, proc, proc_len, column, column_len,
                                          0);
      },
      stmt, cat, cat_len, schema, schema_len, proc, proc_len, column, column_len));
}

// Repeats dpi_procedurecolumns with the flag 1 and its own trace id. Since the worker is shared,
// behaviour meant for this form alone has to depend on that flag.
DPIRETURN dpi_procedurecolumns2(dhstmt stmt, udbyte* cat, sdint2 cat_len, udbyte* schema, sdint2 schema_len,
                                udbyte* proc, sdint2 proc_len, udbyte* column, sdint2 column_len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(dpi_trc_call(
      DPI_TRC_PROCEDURECOLUMNS2,
      [&]() -> DPIRETURN {
        return dpi_procedurecolumns_inner(stmt, cat, cat_len, schema, schema_len, proc, proc_len, column, column_len,
                                          1);
      },
      stmt, cat, cat_len, schema, schema_len, proc, proc_len, column, column_len));
}
