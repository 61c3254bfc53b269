// The failure answer of the client's steps and calls: a diagnostic record
// of a client code on the handle's area, its table text in the message
// language and code page of the handle's connection, and the return that
// tells the caller.  Every room answers its failures through these two.
#pragma once

#include "qz/base.h"
#include "qzdpi.h"

struct dpi_diag;
struct dpi_cnvt_info;

// Records code on diag (column and row -1) and returns DSQL_ERROR (-1), the
// failure of an internal step or of an API call.  cnvt NULL (a handle with
// no connection) takes English messages in the default code page.
DPIRETURN dpi_fail(dpi_diag* diag, const dpi_cnvt_info* cnvt, i32 code);
// Records code on diag at column col and row row (-1: none) and returns the
// API answer of the code: DSQL_ERROR for an error, DSQL_SUCCESS_WITH_INFO
// for a warning.
DPIRETURN dpi_fail_or_warn(dpi_diag* diag, const dpi_cnvt_info* cnvt, i32 code, i32 col = -1, i64 row = -1);
