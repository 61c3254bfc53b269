// What every statement call of the API shares: the handle test
// (dpi_stmt_usable: a NULL handle, a wrong tag or a statement no longer
// valid on the server is an invalid handle), the function ids of the calls that may run
// asynchronously (result/dpi_stmt_req.h), and the workers of the statement calls.
#pragma once

#include "dpi/core/dpi_hhead.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/stmt/dpi_stmt.h"
#include "qzdpi.h"
