// LOB locators, their information record and BFILE handles, as far as the
// wire protocol reads and writes them: the ids and server words a LOB
// request sends back, the lengths a reply leaves behind, the in-row data
// area of one piece.  The result-access issue completes the handles.
#pragma once

#include "dpi/dpi_diag.h"
#include "dpi/dpi_hhead.h"
#include "qz/base.h"

struct dpi_con;

#define DPI_LOB_DATA_MAX 32768u
#define DPI_ROWID_LEN 12u

#define DPI_LOB_KIND_INROW 1
#define DPI_LOB_KIND_OUTROW 2

// Tag that begins a live LOB locator handle.

// The LOB information of a locator or of a described LOB column.
struct dpi_lob_info {
  u8 char_flag;   // 1 for a character LOB (column type 19)
  i64 lob_id;
  i32 table_id;
  i16 col_id;
  u8 rowid[DPI_ROWID_LEN];
  i16 w1, w2;
  i32 w3;
  i16 w4;
  i32 w5;
  i64 cur_len;    // current LOB length, sent back by requests
  i64 total_len;
  u8 total_known;
  u8 kind;        // DPI_LOB_KIND_*
  u8 is_null;
  u16 col_type;   // column type of the locator (12 or 19)
};

struct dpi_lob_locator {
  u64 tag;
  dpi_con* con;
  i32 svr_sel;
  dpi_lob_info info;
  u8 data[DPI_LOB_DATA_MAX];  // the last piece read
  i32 data_len;
  u8 last_piece;
  i32 reset;
  dpi_diag diag;
  dpi_lob_locator* prev;  // the connection's LOB-locator list
  dpi_lob_locator* next;
};

struct dpi_bfile {
  u64 tag;
  char dir[129];
  char file[257];
  i32 state;
  dpi_diag diag;
  dpi_con* con;
  dpi_bfile* prev;  // the connection's BFILE list
  dpi_bfile* next;
};

// Clears an information record (no ids, lengths 0, kind 0).
void dpi_init_lob_info(dpi_lob_info* info);
