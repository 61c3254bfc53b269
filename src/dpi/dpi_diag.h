// Diagnostic areas: every handle keeps one; each failure, warning or server
// message of a call is appended as a record.  A record added without text
// takes the message of its code from the client's tables (client codes
// -70000..-70118 and 70000..70017, server warnings 100..128).
#pragma once

#include "qz/base.h"

#define DPI_DIAG_TEXT_INLINE 256u

struct dpi_diag_rec {
  i32 code;
  char text_inline[DPI_DIAG_TEXT_INLINE + 1];
  char* text;  // text_inline or a heap copy
  i32 col;
  i64 row;
};

struct dpi_diag_blk {
  dpi_diag_rec recs[3];
  dpi_diag_blk* next;
};

struct dpi_diag {
  void* owner;
  u16 kind;
  u32 capacity;  // 1 + 3 per block
  u32 count;
  i64 row_count;
  u16 fcode;
  u16 fcode2;
  i32 exec_id;
  dpi_diag_rec first;
  dpi_diag_blk* blocks;
};

void dpi_init_diag(dpi_diag* diag, u16 kind, void* owner);
// Frees every block and heap text; capacity 1, count 0.
void dpi_deinit_diag(dpi_diag* diag);
void dpi_diag_clear(dpi_diag* diag);
// Appends a record; text NULL takes the code's message in the language
// (0 simplified Chinese, 1 English, 2 traditional Chinese).  A record that
// cannot be allocated is dropped.
void dpi_diag_add_rec(dpi_diag* diag, i32 code, i32 col, i64 row, const char* text, i32 lang, i32 local_code);
// Record n (1-based) or NULL.
dpi_diag_rec* dpi_get_diag_nth_rec(dpi_diag* diag, u32 n);
// The table text of a code in the language, or NULL for a code of no table.
const char* dpi_diag_msg_of(i32 code, i32 lang);
