// LOB and BFILE commands: GET_LOB_LEN (29), GET_LOB_DATA (32, also the
// BFILE read), SET_LOB_DATA (30) and LOB_TRUNCATE (31).  LOB lengths and
// offsets are 8 bytes when the server entry's 64-bit LOB flag is set,
// else 4 (0xFFFFFFFF reads as -1); ROWIDs are 12 bytes from protocol
// level 9, the old 8-byte form below; the filler (i16 -1, i16 -1, i32 -1)
// is sent only without 64-bit LOB lengths.
#pragma once

#include "dpi/wire/dpi_cmd.h"
#include "qz/wire.h"

struct dpi_con;
struct dpi_lob_locator;
struct dpi_bfile;

#define DPI_LOB_READ_CHARS 8192u
#define DPI_LOB_READ_BYTES 32768u

// Builders: 70000, or -70100 when a ROWID does not fit the old form.
i32 dpi_req_get_lob_len(dpi_lob_locator* loc, msgbuf* buf, u8 char_flag);
i32 dpi_req_read_lob(dpi_lob_locator* loc, msgbuf* buf, i64 offset, u8 char_flag);
i32 dpi_req_lob_write(dpi_lob_locator* loc, msgbuf* buf, i32 first, i32 last, i64 pos, const u8* data, u32 n,
                      u8 char_flag);
i32 dpi_req_lob_trunc(dpi_lob_locator* loc, msgbuf* buf, i64 new_len, u8 char_flag);
i32 dpi_req_read_bfile(dpi_bfile* bf, msgbuf* buf, i64 offset, i32 n, u8 flag);

i32 dpi_resp_get_lob_len(dpi_lob_locator* loc, msgbuf* buf);
// One piece of a read reply, as the reply holds it.
struct dpi_lob_piece {
  u8 last;  // the value ends with this piece
  i16 w2;   // resume words and position
  i32 w3;
  i64 pos;
  const u8* data;  // n bytes inside the reply
  u32 n;
  i32 chars;  // the piece's character count, -1 when the reply has none
};
// The piece of a read reply, the locator left as it was (its in-row copy
// and resume words): 100 at the end, 0, or -1 after a diagnostic in the
// locator's records (-70101 for a piece of more than 32,768 bytes or a
// CLOB chunk of more characters than a request asks for).
i32 dpi_resp_lob_piece(dpi_lob_locator* loc, const msgbuf* buf, dpi_lob_piece* piece);
// Stores a piece in the locator as a read of an out-of-row value does: its
// data (the staging piece), end flag and resume words.
void dpi_lob_keep_piece(dpi_lob_locator* loc, const dpi_lob_piece* piece);
// dpi_resp_lob_piece that keeps the piece (dpi_lob_keep_piece), with
// *chars its character count or -1.
i32 dpi_resp_read_lob(dpi_lob_locator* loc, msgbuf* buf, i32* chars);
i32 dpi_resp_read_bfile(dpi_bfile* bf, msgbuf* buf, u8* dst, u32 cap, i32* len, i32* len_copy, u8* end);
// A write's reply: 0 with *amount the units written and the locator's ids,
// server words and kind as the reply gives them; -1 after a diagnostic
// with the locator unchanged, -70101 when the amount lies outside
// [least, most], the units the request sent.
i32 dpi_resp_lob_write(dpi_lob_locator* loc, msgbuf* buf, i64 least, i64 most, i32* amount);
i32 dpi_resp_lob_trunc(dpi_lob_locator* loc, msgbuf* buf, i64* new_len);

i32 dpi_validate_get_lob_len(const msgbuf* buf, const dpi_con* con);
i32 dpi_validate_lob_read(const msgbuf* buf, const dpi_con* con);
i32 dpi_validate_lob_write(const msgbuf* buf, const dpi_con* con);
i32 dpi_validate_lob_trunc(const msgbuf* buf, const dpi_con* con);

// Registers this file's reply validators in the command table.
void dpi_lob_cmd_register_checks(void);
