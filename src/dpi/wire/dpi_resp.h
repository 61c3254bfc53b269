// The error record's reader on the client side and the code-only reply
// parsers.
#pragma once

#include "dpi/core/dpi_cnvt.h"
#include "dpi/wire/dpi_validate.h"
#include "qz/wire.h"

struct dpi_diag;

// Reads the error record of reply[0..len) and writes its message,
// converted by the connection's receive mode, with a NUL into dst
// (DPI_MSG_TEXT_BUF bytes; longer results are cut at 4,095 bytes).
// Returns the offset past the record, or -70101 when the record does not
// fit the bytes received (dst empty).
i64 dpi_resp_get_err_msg(const u8* reply, u32 len, const dpi_cnvt_info* cnvt, char* dst);
// The same for the refusal in buf (recv_buf, recv_len): its record is
// read up to the reply's own end (dpi_reply_end), since a status block
// comes after the record and never inside it.
i64 dpi_reply_err_msg(const msgbuf* buf, const dpi_cnvt_info* cnvt, char* dst);
// The code-only reply parser: 0 for a non-negative return code; otherwise
// a diagnostic with the server's code and message is added and -1
// returned.
i32 dpi_resp_nsimple(dpi_diag* diag, const msgbuf* buf, const dpi_cnvt_info* cnvt);
i32 dpi_resp_fldr_set2(dpi_diag* diag, const msgbuf* buf, const dpi_cnvt_info* cnvt);
