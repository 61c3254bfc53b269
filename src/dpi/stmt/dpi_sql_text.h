// Whether an application's SQL text reaches the server's code page as it
// was written.  The code-page converters replace what they cannot carry
// (an invalid sequence, a character the server's code page lacks), and
// text that needs no conversion goes as its bytes are, so invalid text
// would run as another statement than the application gave, or be stored
// as bytes no reader can take: it is refused before anything is sent,
// unless the connection asked for lenient conversion (CHAR_CHECK 0); so
// is text whose last character its end cuts off.
#pragma once

#include "dpi/stmt/dpi_stmt.h"
#include "qz/base.h"

// Checks sql (NUL-terminated, in the statement's SQL code page) against
// its own code page and the server's by the text rule (dpi_text_verdict):
// 0 when it is valid and converts unaltered; 1 after warning 70012 was
// recorded on the statement (CHAR_CHECK 0: the replacements, or the
// invalid bytes of a text that is not converted, go, and a last character
// the end of the text cuts is left out); -1 after -70009 (UTF-8 text) or
// -70037 (text of another code page) was recorded, for text that must not
// be sent (CHAR_CHECK 1).  *send_len gets the bytes of sql to send.
i32 dpi_stmt_check_sql_text(dpi_stmt* stmt, const char* sql, u64* send_len);
// dpi_stmt_check_sql_text of the statement's own text (sql_buf), which
// then ends where the text to send does.
i32 dpi_stmt_check_sql_buf(dpi_stmt* stmt);
// The same judgement of len bytes of text in the statement's SQL code page
// that go to the server as SQL text does (a cursor name), recording
// nothing: 0, 70012, -70009 or -70037, with *send_len the bytes to send.
i32 dpi_sql_text_verdict(const dpi_stmt* stmt, const char* text, u64 len, u64* send_len);
