// The library's own statements on a connection.
#pragma once

#include "qz/base.h"

struct dpi_con;

// Runs sql on a temporary inner statement of con: the execution's API
// code (-1 when no statement could be had); keep_diag 1 copies an
// execution's failure records to the connection.
i32 dpi_exec_own_sql(dpi_con* con, const char* sql, i32 keep_diag);
// The settings query after login (protocol level 15 or below): 0.
i32 dpi_query_ini_settings(dpi_con* con);
