// Bulk-loader commands: table, index, column and MPP information, load
// set-up, rows, LOB pieces, identity refresh, intervals, nsets and the
// end of a load.  Names are u16 length + bytes, converted into the
// server's code page by the connection's send mode (at most 2,048 bytes);
// the LOB put writes them unconverted with an i32 length.  Replies that
// are handed back whole are copied only into the caller's capacity.
#pragma once

#include "dpi/wire/dpi_cmd.h"
#include "qz/wire.h"

struct dpi_con;
struct dpi_diag;

#define DPI_FLDR_NAME_MAX 2048u

// The column-function record: u16 x and two names.
struct dpi_fldr_col_fun {
  u16 x;
  const char* name1;
  const char* name2;
};

// Values of the load set-up: nums[0..9] are #1..#10, nums[10..14] #11..#15;
// map: k entries of 6 bytes; block: i32 j and j entries of 9 bytes;
// options: a block whose first i32 is its total length.  block_len and
// options_len are the bytes the caller holds at block and options: a
// block that claims more is refused (-70xxx DPI_ERR_INVALID_DATA_BUF).
struct dpi_fldr_set_rec {
  i32 nums[15];
  const char* third;
  u16 map_k;
  const u8* map;
  const u8* block;
  const u8* options;
  u32 block_len;
  u32 options_len;
};

// Builders: 0, or -1 after -70062 / -70063 on the connection.
i32 dpi_req_fldr_get_tab_info(dpi_con* con, msgbuf* buf, u8 f1, const char* schema, const char* table, i16 h, u8 f2);
i32 dpi_req_fldr_get_index_info(dpi_con* con, msgbuf* buf, const char* schema, const char* table, u8 f1, u8 f2, i32 n);
i32 dpi_req_fldr_get_col_info(dpi_con* con, msgbuf* buf, const char* schema, const char* table);
i32 dpi_req_fldr_col_fun_info(dpi_con* con, msgbuf* buf, const dpi_fldr_col_fun* rec);
i32 dpi_req_fldr_get_mpp_info(dpi_con* con, msgbuf* buf, u8 f1, const char* schema, const char* table, u8 h1, u8 h2);
i32 dpi_req_fldr_set2(dpi_con* con, msgbuf* buf, const char* schema, const char* table, const dpi_fldr_set_rec* set);
i32 dpi_req_fldr_set_huge_sub(dpi_con* con, msgbuf* buf, const char* schema, const char* table, const dpi_fldr_set_rec* set);
i32 dpi_req_fldr_insert(dpi_con* con, msgbuf* buf, i32 h, const u8* data, u32 n);
i32 dpi_req_fldr_clear(dpi_con* con, msgbuf* buf, i32 h);
i32 dpi_req_fldr_fresh_identity(dpi_con* con, msgbuf* buf, const char* schema, const char* table, i64 v);
// locator holds loc_avail bytes: the 21-byte form, or the 29-byte one when
// its i32 at byte 9 is -1; a shorter locator is DPI_ERR_INVALID_DATA_BUF.
i32 dpi_req_fldr_lob_put(dpi_con* con, msgbuf* buf, const char* schema, const char* table, u16 col, const u8* locator,
                         u32 loc_avail, u8 f, const u8* data, u32 n);
i32 dpi_req_interval(dpi_con* con, msgbuf* buf, i32 a, i32 b, u8 f, const u8* data, u32 n);
i32 dpi_req_fldr_nset(dpi_con* con, msgbuf* buf, i16 h, const u8* data, u32 n);
i32 dpi_req_fldr_nset_huge_sub(dpi_con* con, msgbuf* buf, i16 h, const u8* data, u32 n);

// Parsers.  A body is copied into dst only when it fits cap (-70101
// otherwise); *len gets its length.  0, or -1 after a diagnostic; the
// values of the reply head (h, hdr) are written only with 0.
i32 dpi_resp_fldr_get_tab_info(dpi_con* con, msgbuf* buf, dpi_diag* diag, i16 hdr[5], u8* dst, u32 cap, u32* len);
i32 dpi_resp_fldr_clear(dpi_con* con, msgbuf* buf, dpi_diag* diag, i32* h, u8* dst, u32 cap, u32* len);
i32 dpi_resp_fldr_get_index_info(dpi_con* con, msgbuf* buf, dpi_diag* diag, i32* h, u8* dst, u32 cap, u32* len);
i32 dpi_resp_fldr_get_col_info(dpi_con* con, msgbuf* buf, dpi_diag* diag, u8* dst, u32 cap, u32* len);
// Column-function and interval replies: an error's message goes into
// msg (4,096 bytes) and the negative code is returned.
i32 dpi_resp_fldr_col_fun_info(dpi_con* con, msgbuf* buf, char* msg, u8* dst, u32 cap, u32* len);
i32 dpi_resp_fldr_get_tab_mpp_info(dpi_con* con, msgbuf* buf, dpi_diag* diag, u8* dst, u32 cap, u32* len);
i32 dpi_resp_fldr_lob_put(dpi_con* con, msgbuf* buf, dpi_diag* diag, u8* locator);
i32 dpi_resp_interval(dpi_con* con, msgbuf* buf, char* msg, u8* dst, u32 cap, u32* len);
i32 dpi_resp_fldr_set(dpi_con* con, msgbuf* buf, dpi_diag* diag, i32* h);

// Appends a name (u16 length and bytes) converted by the send mode; false
// when the conversion does not take the whole name.
bool dpi_fldr_put_name(dpi_con* con, msgbuf* buf, const char* name);

// One conversion mode (1 UTF-8 into the local code page, 2 the server's
// into UTF-8, 3 GBK into GB18030, 4 GB18030 into GBK, others nothing).
i32 dpi_charset_convert(i32 mode, i32 svr_code, i32 local_code, const u8* src, u32 n, u8* dst, u32 cap,
                        u32* consumed, u32* produced);

i32 dpi_validate_fldr_get_tab_info(const msgbuf* buf, const dpi_con* con);
i32 dpi_validate_fldr_get_col_info(const msgbuf* buf, const dpi_con* con);
i32 dpi_validate_fldr_lob_put(const msgbuf* buf);

// Registers this file's reply validators in the command table.
void dpi_fldr_register_checks(void);
