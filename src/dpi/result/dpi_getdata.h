// Data at execution (PUT_DATA 14, PUT_DATA2 26) and the pulls of LOB
// values of fetched rows (GET_DATA 15, GET_DATA_ARR 24).
//
// Short locator: 21 bytes, or 29 when its first byte is 4; the client
// reads nothing in it but that byte.
#pragma once

#include "dpi/wire/dpi_cmd.h"
#include "qz/wire.h"

struct dpi_stmt;
struct dpi_diag;
struct dpi_cursor;
struct dpi_cnvt_info;

#define DPI_SHORT_LOCATOR_MAX 29u

// Length of a short locator by its first byte.
inline u32 dpi_short_locator_len(const u8* loc) { return loc[0] == 4 ? 29u : 21u; }

// The LOB reference of a fetched value.
struct dpi_lob_ref {
  u8 kind;
  i32 table_id;
  i16 col_id;
  i64 lob_id;
  i16 w1, w2;
  i32 w3;
  i16 w4;
  i32 w5;
  i16 w6;
  i64 row;     // row and column the value belongs to
  i32 col;
  u8 end;      // end flag of the last piece
};

i32 dpi_req_put_data(msgbuf* buf, dpi_stmt* stmt, const u8* data, u32 n, u32 chars, i16 param);
i32 dpi_req_put_data2(msgbuf* buf, dpi_stmt* stmt, const u8* data, u32 n, u32 chars, i16 param, const u8* locator);
// Copies the updated locator out (room 29 bytes): 0, or -1 after a
// diagnostic.
i32 dpi_resp_put_data2(dpi_diag* diag, msgbuf* buf, const dpi_cnvt_info* cnvt, u8* locator);
void dpi_req_get_data(msgbuf* buf, const dpi_lob_ref* ref, dpi_stmt* stmt, u8 kind, i32 n);
// Copies n bytes into dst when they fit cap: 0 with *n, or -1.
i32 dpi_resp_get_data(dpi_diag* diag, dpi_lob_ref* ref, msgbuf* buf, u8* dst, u32 cap, i32* n,
                      const dpi_cnvt_info* cnvt);
void dpi_req_get_data_arr(msgbuf* buf, u16 k, const dpi_lob_ref* refs, dpi_stmt* stmt, i32 size);
// Element i of the cursor's LOB value cache gets reference i's row and
// column and a copy of the i-th value: 0, or -1 after a diagnostic.
i32 dpi_resp_get_data_arr(msgbuf* buf, dpi_stmt* stmt, const dpi_lob_ref* refs);

i32 dpi_validate_put_data2(const msgbuf* buf);
i32 dpi_validate_get_data(const msgbuf* buf);
i32 dpi_validate_get_data_arr(const msgbuf* buf);

// Registers this file's reply validators in the command table.
void dpi_getdata_register_checks(void);
