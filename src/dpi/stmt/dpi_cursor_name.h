// Cursor names: the default name from the server statement id, reading
// and setting the name (on both servers of a read-write pair), and the
// same simple request sent to the other server of the pair.
#pragma once

#include "dpi/stmt/dpi_stmt.h"
#include "qz/wire.h"
#include "qzdpi.h"

struct dpi_con;
struct dpi_diag;

#define DPI_CUR_NAME_MAX 128

// 1 when the statement carries its default cursor name "QZ7CUR%ld".
i32 dpi_stmt_has_default_cur_name(const dpi_stmt* stmt);
void dpi_create_default_cursorname(dpi_stmt* stmt);

DPIRETURN dpi_get_cursor_name_inner(dpi_stmt* stmt, char* buf, i16 buf_len, i16* name_len);
DPIRETURN dpi_set_cursor_name_inner(dpi_stmt* stmt, const char* name, i16 len);
// The primary name field.
char* dpi_get_cur_name_ptr(dpi_stmt* stmt);
// Sends buf again to the other server of a read-write pair: 0 (*accepted
// 0 when that server refused it), or -1 when the exchange failed.
i32 dpi_rw_syn_simple_op(dpi_con* con, dpi_diag* diag, msgbuf* buf, i32* accepted);
