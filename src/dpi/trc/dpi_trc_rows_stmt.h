// Trace rows of the statement and connection calls outside the handle,
// attribute, prepare/execute, bind, column and fetch groups: cursor close,
// bulk operations and set-pos, the catalog calls, the ROWID calls, the
// address probe, the catalog executions, the parameter counts and the
// variants with one more parameter that print their base name.
#pragma once

#include "dpi/trc/dpi_trc_call.h"

extern const dpi_trc_fn DPI_TRC_SERVER_IS_ALIVE, DPI_TRC_LOGIN2, DPI_TRC_CLOSE_CURSOR, DPI_TRC_BULK_OPERATION,
    DPI_TRC_SET_POS, DPI_TRC_BUILD_ROWID, DPI_TRC_ROWID_TO_CHAR, DPI_TRC_CHAR_TO_ROWID, DPI_TRC_EXEC_DIRECT2,
    DPI_TRC_EXEC_DIRECT_ASYNC, DPI_TRC_GET_PARAM_NUMS_OPT_EX, DPI_TRC_BIND_PARAM2, DPI_TRC_BIND_COL2, DPI_TRC_GET_DATA2,
    DPI_TRC_TABLES, DPI_TRC_COLUMNS, DPI_TRC_COLUMNS2, DPI_TRC_STATISTICS, DPI_TRC_SPECIALCOLUMNS,
    DPI_TRC_SPECIALCOLUMNS2, DPI_TRC_PRIMARYKEYS, DPI_TRC_FOREIGNKEYS, DPI_TRC_TABLEPRIVILEGES,
    DPI_TRC_COLUMNPRIVILEGES, DPI_TRC_PROCEDURES, DPI_TRC_PROCEDURECOLUMNS, DPI_TRC_PROCEDURECOLUMNS2;
