// Result codes of the client layers (wire protocol, client core, value
// conversions): 70000 success, 70001..70017 warnings, -70000..-70118
// errors.  They are the client's own codes, not codes of the error-message
// catalogue; their texts are the client's message tables (dpi_diag_msg.cpp).
// Every code has exactly one name, in the generated public list
// qz/dpicodes.h (tools/gen_errcodes.py).
#pragma once

#include "qz/dpicodes.h"
