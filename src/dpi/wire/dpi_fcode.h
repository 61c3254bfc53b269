// Function codes of server statement types.
#pragma once

#include "qz/base.h"

// The function codes the reply parsers act on.
#define DPI_FC_QUERY 1              // a result set
#define DPI_FC_ROWID 2              // affected rows with the last ROWID
#define DPI_FC_AFFECTED 3           // affected rows
#define DPI_FC_ROWID2 4             // affected rows with the last ROWID
#define DPI_FC_COMMIT 16            // COMMIT as SQL
#define DPI_FC_ROLLBACK 17          // ROLLBACK as SQL
#define DPI_FC_PLAN 18              // a plan text
#define DPI_FC_TRX_SET 19           // transaction isolation and access mode
#define DPI_FC_CALL 28              // a call: output block, then a result set
#define DPI_FC_CALL_OUT 33          // a call's output block
#define DPI_FC_CURSOR_OF 43         // a statement on another statement's cursor
#define DPI_FC_CURSOR_OF_ROWID 44   // ... with the last ROWID
#define DPI_FC_NAME 68              // the answering server's name text
#define DPI_FC_ROW_COUNTS 69        // per-row counts and warnings only
#define DPI_FC_TIME_ZONE 70         // the session time zone
#define DPI_FC_DTFMT_FIRST 82       // 82..86: the five date-format texts
#define DPI_FC_DTFMT_LAST 86
#define DPI_FC_LANG 87              // the message language
#define DPI_FC_NUM_CHARS 97         // the two number characters

// The server statement types (bytes 20..21 of statement replies).
#define DPI_SQL_TYPE_FIRST 128
#define DPI_SQL_TYPE_LAST 275

// Function code (0..99) of a server statement type word (128..275), 0
// outside the map.
i16 dpi_sqlret2fcode(u16 type);
// 1 when statements of the function code change a setting of the session
// that the client mirrors from the reply (isolation and access mode, the
// answering server's name, time zone, the date formats, the message
// language, the number characters), else 0.  Such statements change no
// data.
i32 dpi_fcode_is_session_setting(i16 fcode);
// 1 when a read-write pair runs statements of the function code on its
// other server too: transaction ends and the session settings both
// servers keep alike (name, time zone, date formats, language), else 0.
i32 dpi_fcode_is_replayed(i16 fcode);
// 1 when the read-write balancing step does not run after an execution of
// the function code: the session settings after which the next statement
// stays on the server the connection sent this one to (isolation and
// access mode, the answering server's name, the time zone), else 0.
i32 dpi_fcode_keeps_route(i16 fcode);
// 1 when the word is a server statement type (128..275), else 0.
inline i32 dpi_is_sql_type(u16 type) { return type >= DPI_SQL_TYPE_FIRST && type <= DPI_SQL_TYPE_LAST ? 1 : 0; }
