// Bulk and positioned changes of an open result: the INSERT, UPDATE and
// DELETE texts generated for the result's table, the auxiliary statement
// that runs them once per row of the rowset with the application's bound
// buffers as its parameters, and the row statuses, row count and function
// code they leave.
#pragma once

#include "dpi/stmt/dpi_stmt.h"
#include "qzdpi.h"

// How the rows are named: by the cursor (WHERE CURRENT OF the statement's
// cursor, its rowset offset on the row) or by the bookmark (WHERE ROWID=?
// bound to the bookmark buffer).
#define DPI_BULK_BY_CURSOR 1
#define DPI_BULK_BY_BOOKMARK 2

// The schema and table of the result's first column into sch and tab (129
// bytes each): 70000, or -70000 when the result has no columns.
i32 dpi_get_table_info(dpi_stmt* stmt, char* sch, char* tab);

// Adds, updates or deletes application rows [first, first + count) by kind:
// 0 or 1 (the last row's result), 1 or -1 after a failing row (-70080 added;
// 1 when some row was expected to change), -1 when the auxiliary statement
// cannot be allocated (the connection's diagnostics copied).  Row statuses
// go to the IRD's status array, rows done to its rows-processed pointer,
// rows expected and the function code to the statement's diagnostic head.
i32 dpi_bulk_insert(dpi_stmt* stmt, u8 kind, u64 first, u64 count);
i32 dpi_bulk_update(dpi_stmt* stmt, u8 kind, u64 first, u64 count);
i32 dpi_bulk_delete(dpi_stmt* stmt, u8 kind, u64 first, u64 count);
// The add and the update once the auxiliary statement aux is allocated on
// the statement's connection; the change owns aux from the call on and
// frees it at its end.  Results as above.
i32 dpi_bulk_insert_low(dpi_stmt* stmt, dpi_stmt* aux, u8 kind, u64 first, u64 count);
i32 dpi_bulk_update_low(dpi_stmt* stmt, dpi_stmt* aux, u8 kind, u64 first, u64 count);
// The auxiliary statement's parameters for one row's text: the ARD's
// header (array size 1: one row a time), then for column cols[k] of the
// text a parameter bound to the ARD record's buffers as the column
// describes itself, and with bookmark 1 (WHERE ROWID=?) the bookmark buffer
// as a DSQL_C_BINARY ROWID.  0, or -1 after a diagnostic on aux.
i32 dpi_copy_desc_for_bulk_op(dpi_stmt* stmt, dpi_stmt* aux, const u32* cols, u32 n_cols, u8 bookmark);

// A row that waits for data at execution leaves the change parked in the
// statement (stmt->bulk: the auxiliary statement and the run) and the
// operation answers 99.  The data-at-execution calls on the statement then
// serve the auxiliary statement's row; when the row's execution ends the
// change goes on with the next row (dpi_resume_exec_bulk_op) and the last
// call answers the operation's result.
DPIRETURN dpi_bulk_param_data(dpi_stmt* stmt, void** data);
DPIRETURN dpi_bulk_put_data(dpi_stmt* stmt, void* data, i64 len);
// Ends the parked row with its result and goes on: 99 again, or the
// operation's result.
i32 dpi_resume_exec_bulk_op(dpi_stmt* stmt, i32 row_result);
// Frees a parked run (not its auxiliary statement, which stmt->bulk holds).
void dpi_bulk_free_run(void* run);
