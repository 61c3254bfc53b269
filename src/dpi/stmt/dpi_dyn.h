// Data at execution: the parameters whose length asks for data at
// execution get their values through dpi_param_data / dpi_put_data after
// the execution answered 99; LOB values stream to the server in pieces
// (PUT_DATA, PUT_DATA2); output-stream parameters are handed out after
// an execution that answered 101.
#pragma once

#include "dpi/result/dpi_desc.h"
#include "dpi/stmt/dpi_stmt.h"
#include "qz/base.h"
#include "qz/wire.h"
#include "qzdpi.h"

// Largest value collected in the data buffer (10 MiB).
#define DPI_DYN_COLLECT_MAX 0xA00000u
// Largest piece of PUT_DATA (2 MiB) and PUT_DATA2 (10 MiB).
#define DPI_PUT_DATA_PIECE 0x200000u
#define DPI_PUT_DATA2_PIECE 0xA00000u
// Row item marker of a LOB sent out of the row, followed by its blob head.
#define DPI_LEN_BLOB_HEAD 0xFFF9u

DPIRETURN dpi_param_data_inner(dpi_stmt* stmt, void** data);
DPIRETURN dpi_put_data_inner(dpi_stmt* stmt, void* data, i64 len);

// Where the row builder stops for data at execution: records the row,
// parameter and counters and keeps the request's buffer.  99, or -70017.
i32 dpi_dyn_enter(dpi_stmt* stmt, u64 set, u32 param, u32 plain_idx, u32 enc_idx, i64 row_off, msgbuf* buf);
// Back to the initial values, releasing a held message buffer.
void dpi_reset_dyn_info(dpi_stmt* stmt);

// Sends converted LOB bytes in pieces (PUT_DATA of 2 MiB below protocol
// level 10, else PUT_DATA2 of 10 MiB with the blob head at head; smaller
// where one message of the transport carries less, dpi_con_msg_max) for
// parameter index (0-based), following req's server and session; a text
// piece is cut at its last whole character in the server's code page.
// 70000, -70037 for a last piece that ends inside a character (text that
// travels as it is to a server of another code page stores such a last
// character: dpi_svr_text_piece), -70002 above 0x7FFFFFFF bytes, another
// negative code.
i32 dpi_put_lob_data(dpi_stmt* stmt, msgbuf* req, i16 index, u8* head, const u8* data, u64 n, bool binary);
// The same in PUT_DATA2 pieces of at most 10 MiB whatever the level.
i32 dpi_put_lob_data2(dpi_stmt* stmt, msgbuf* req, i16 index, u8* head, const u8* data, u64 n, bool binary);
// Converts len bytes of a LOB value for the server into a heap buffer
// (*out, freed by the caller; none for len 0): CLOB from binary takes
// (len + 5) x 2 bytes, CLOB from text 4 x len across code pages.  70000,
// the conversion's warning (70012 for text that lenient conversion let
// through), or a negative code.
i32 dpi_cnvt_lob_data(dpi_stmt* stmt, const dpi_apd_rec* rec, const dpi_dtype& type, i16 ctype, const void* data,
                      u64 len, u8** out, u32* out_len);
// Streams the bytes buffered for the current parameter joined with a new
// piece (text up to its last whole local character, the tail kept for the
// next piece; what goes is judged as the conversion judges any text).  0,
// 1 after the conversion's warning was recorded with the parameter and
// row, or -1 with the parameter's diagnostic.
i32 dpi_put_lob_data_to_svr(dpi_stmt* stmt, const dpi_apd_rec* apd, const dpi_dtype& param_type, i16 ctype,
                             const u8* data, u64 len);

// A LOB value of more than 16,384 bytes sent out of the row (the service
// table's entry): the row item written at dst (room cap) and its length,
// or a negative code.  A warning of the value's conversion is recorded on
// the statement with param and row (the diagnostic's row number).
i32 dpi_bind_lob_inrow_to_out(dpi_stmt* stmt, msgbuf* buf, const dpi_apd_rec* apd, const dpi_dtype* type, u32 param,
                              i64 row, const void* data, i64 len, u8* dst, u32 cap);
