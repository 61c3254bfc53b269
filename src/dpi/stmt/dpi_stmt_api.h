// What every statement call of the API shares: the handle test
// (dpi_stmt_usable: a NULL handle, a wrong tag or a statement no longer
// valid on the server is an invalid handle), the function ids of the calls that may run
// asynchronously, and the workers of the statement calls.
#pragma once

#include "dpi/core/dpi_hhead.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/stmt/dpi_stmt.h"
#include "qzdpi.h"

// Function ids of asynchronous calls (0: never asynchronous).
enum dpi_fid : u16 {
  DPI_FID_NONE = 0,
  DPI_FID_EXEC = 1,
  DPI_FID_EXEC_DIRECT = 2,
  DPI_FID_MORE_RESULTS = 3,
  DPI_FID_TABLES = 4,
  DPI_FID_COLUMNS = 5,
  DPI_FID_STATISTICS = 6,
  DPI_FID_SPECIAL_COLUMNS = 7,
  DPI_FID_PRIMARY_KEYS = 8,
  DPI_FID_FOREIGN_KEYS = 9,
  DPI_FID_COLUMN_PRIVILEGES = 10,
  DPI_FID_PROCEDURES = 11,
  DPI_FID_PROCEDURE_COLUMNS = 12,
  DPI_FID_TABLE_PRIVILEGES = 13,
};
