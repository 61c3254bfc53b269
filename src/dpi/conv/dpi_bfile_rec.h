// The record of a BFILE handle: a server file named by its directory and
// file name.  The result room makes, fills and frees it
// (result/dpi_lob.h, result/dpi_bfile.h); the BFILE conversions read and
// fill it through the application's pointer slot.
#pragma once

#include "dpi/core/dpi_diag.h"
#include "qz/base.h"

struct dpi_con;

struct dpi_bfile {
  u64 tag;
  char dir[129];
  char file[257];
  i32 file_id;  // the server's id of a fetched value, 0 for a fresh or constructed one
  i32 svr_sel;  // server the fetched value came from, -1 unset
  dpi_diag diag;
  dpi_con* con;
  dpi_bfile* prev;  // the connection's BFILE list
  dpi_bfile* next;
};
