// Date formats of a connection: the five holders with their compiled
// models, set from the texts the LOGIN and EXECUTE replies carry.
#pragma once

#include "qz/wire.h"

struct dpi_con;
struct dpi_diag;
struct dpi_dtfmt;

// Date formats (kind 0 date, 1 time, 2 timestamp, 3 timestamp with time
// zone, 4 time with time zone), compiled into the connection's holders
// under its date-format lock taken exclusively.
// Recompiles every non-empty format with the connection's decimal
// character; the first failure's code, or 0.
i32 dpi_set_dtfmt(dpi_con* con);
// Stores one format text in its slot and compiles it: 70000, 0 for an
// empty text (no model), -70015 when the compiler refuses it (the holder
// is then empty) or the text is longer than 75 bytes (nothing changes).
i32 dpi_set_dtfmt_str(i32 kind, dpi_con* con, const char* text, u32 len, char dec_char);
// Format holders: empty; emptied (its heap kept for the next format);
// destroyed with its heap.
void dpi_init_dtfmt(dpi_dtfmt* fmt);
void dpi_clear_dtfmt(dpi_dtfmt* fmt);
void dpi_deinit_dtfmt(dpi_dtfmt* fmt);
// Compiles text into the holder as format kind 0..4: 70000; 0 for an
// empty text (holder unchanged); -70015 when refused (holder emptied).
i32 dpi_parse_dtfmt(const char* text, dpi_dtfmt* fmt, char dec_char, i32 kind);
// Converts a server date-format text by the receive mode into dst (at most
// 75 bytes and a NUL).  0, or 1 after adding warning 70017 to diag.
i32 dpi_cvt_dtfmt_str(dpi_diag* diag, dpi_con* con, const u8* text, u32 n, char* dst, u32* out_n);
