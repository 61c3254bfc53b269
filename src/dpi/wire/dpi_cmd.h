// The command codes of the protocol: the name the API trace prints for each
// and what reply validation does with its reply.
#pragma once

#include "qz/base.h"

#define DPI_CMD_LOGIN 1
#define DPI_CMD_LOGOUT 2
#define DPI_CMD_PREPARE 5
#define DPI_CMD_PASSWD_CHG 25
#define DPI_CMD_PROBE 70
#define DPI_CMD_STARTUP 200
#define DPI_CMD_MAX 463

enum dpi_cmd_check : u8 {
  DPI_CHECK_REFUSED = 0,  // the reply is invalid
  DPI_CHECK_NONE = 1,     // accepted unchecked
  DPI_CHECK_SIMPLE = 2,   // error record checked when the return code is negative
  DPI_CHECK_OWN = 3,      // the command's own validator
};

// The trace name of a code, "UNKNOWN" for a code without one.
const char* dpi_cmd_trace_name(u32 code);
// The check of a request code; refused outside 1..463 and for codes the
// table does not list.
dpi_cmd_check dpi_cmd_get_check(u32 code);
