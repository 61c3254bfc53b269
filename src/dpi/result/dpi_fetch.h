// Result rows: the cursor a result set opens, the first rows of an
// opening reply (row form, or batch packages kept raw or decoded), the
// result-set cache extension, and FETCH (command 7) with its reply in
// both forms and its validation.
//
// A batch package carries its total length as a u32 at offset 6; the
// packages of a body follow each other and fill it exactly.
#pragma once

#include "dpi/wire/dpi_cmd.h"
#include "qz/wire.h"

struct dpi_stmt;
struct dpi_cursor;

#define DPI_RET_END_OF_ROWS (-7036)
#define DPI_PKG_LEN_OFF 6u
#define DPI_PKG_HEAD_MIN 10u
#define DPI_PKG_BUF_SLACK 1024u

// FETCH request head.
#define DPI_FETCH_RQ_FIRST 20u  // i64: first row asked for
#define DPI_FETCH_RQ_COUNT 28u  // i64: rows asked for
#define DPI_FETCH_RQ_PKG 38u    // u32: package size
// FETCH reply head.
#define DPI_FETCH_TOTAL 20u     // i64: the result set's total rows
#define DPI_FETCH_ROWS 28u      // u32: rows carried in this reply
#define DPI_FETCH_DATA_AT 39u   // u32: offset of the rows in the body
// Result-set cache extension (at the cache end offset): a u16 table
// count, then per table an i32 id and an i64 time stamp.
#define DPI_RSC_COUNT_LEN 2u
#define DPI_RSC_ENTRY 12u
#define DPI_RSC_ENTRY_TS 4u

// Allocates the cursor when there is none and opens it for the reply's
// result form: 0, or -1 after a diagnostic.
i32 dpi_resp_init_cursor(dpi_stmt* stmt, const u8* reply);
// Column records, first rows and the cache extension of an opening
// reply; *off (from the message start) moves past what was read.  0, or
// -1 after a diagnostic.  recv_len: the reply's own bytes, without a
// status block after them (dpi_reply_end).  reply_buf: the buffer the
// reply is in, whose heap reply the cursor may take for its rows
// (dpi_fill_cursor), or NULL.
i32 dpi_resp_rs_rowbuf(i32 svr, dpi_stmt* stmt, const u8* reply, u32 recv_len, u32 cols, i64 total, i64 rows,
                       u32 cache_end, u32* off, msgbuf* reply_buf = nullptr);
// Decodes packages into a new batch beside the cursor's, which it
// replaces, with the totals, only once whole and its total passes
// dpi_rows_total_check against the rows decoded from row start (0-based;
// INT64_MAX: the request for the total alone, which places none): 0, or
// -1 after a diagnostic with the cursor as it was.  rows: the head's
// count, an upper bound of the rows decoded; bd.rows_last becomes the
// rows decoded.
i32 dpi_resp_rs_bdta_data(dpi_stmt* stmt, i64 start, i64 total, i64 rows, const u8* data, u32 len);
// Replaces the package buffer by one of len + 1,024 bytes: 70000 or -70017.
i32 dpi_realloc_bdta_rs_buf(u8** buf, u32* cap, u32 len);

void dpi_req_fetch(dpi_stmt* stmt, i64 first, i64 count, msgbuf* buf);
// Row form, the rows stored from row `first` (0-based): 0, 1 (warning),
// 100 (end of rows) or -1.
i32 dpi_resp_fetch(dpi_stmt* stmt, i64 first, msgbuf* buf, i64* rows);
// Batch forms: 0, 100 or -1.
i32 dpi_resp_fetch_bdta(dpi_stmt* stmt, msgbuf* buf);

i32 dpi_validate_fetch(const msgbuf* buf);
// The one rule of a row total a reply states (EXECUTE, MORE_RESULT and
// FETCH replies in every result form, their validators and parsers alike):
// never negative and never below start + rows, the rows the reply places
// from row start (0-based) as the cursor will hold them: the head's count
// in the row and raw forms, the rows decoded (or their packages hold) in
// the batch form; for an end of rows, the rows the cursor has delivered.
// A total of INT64_MAX (not known yet) passes.  70000 or -70101.
i32 dpi_rows_total_check(i64 total, i64 start, i64 rows);
// That rule for a FETCH reply, before it changes anything (the validator
// and both parsers ask it): its request's start row plus the rows it
// carries; an end of rows against the rows cur delivered (cur NULL: none;
// its form tells how the rows are counted).  70000 or -70101.
i32 dpi_fetch_total_check(const msgbuf* buf, const dpi_cursor* cur);
// The column records, row data and cache extension of a reply that opens
// a result set, from *off (moved past them): in the row form exactly the
// rows the reply counts (none when it counts none), in the batch forms
// packages that fill the row data.  recv_len and 64 + body_len: the
// reply's own bytes, as for dpi_resp_rs_rowbuf.  70000 or -70101.
// row_total: the reply's total, checked by dpi_rows_total_check.
i32 dpi_validate_resp_rs_rowbuf(dpi_stmt* stmt, const u8* reply, u32 recv_len, u32 cols, i64 row_total, i64 rows,
                                u32 cache_end, u32* off, u32 body_len);
i32 dpi_validate_resp_rs_bdta_data(dpi_stmt* stmt, const u8* data, u32 len, u32 off, u32 body_len);
// 1 when the packages of data[0..len) fill it exactly.
i32 dpi_pkgs_fill(const u8* data, u32 len);
// The rows the packages of data[0..len) hold (each opens with its row
// count): what decoding them gives; UINT64_MAX when they do not fill it.
u64 dpi_pkgs_rows(const u8* data, u32 len);

// Registers this file's reply validators in the command table.
void dpi_fetch_register_checks(void);
