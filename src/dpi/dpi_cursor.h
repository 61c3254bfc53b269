// The cursor of a statement's result set as the wire protocol fills it:
// totals and positions, the row buffer of the row form, the column batch
// and its memory of the decoded batch form, and the package buffer of the
// raw batch form.  The result-access issue completes it (rowsets, bound
// columns, scrolling).
#pragma once

#include "qz/base.h"

#define DPI_FORM_ROWS 0
#define DPI_FORM_RAW_PKG 1
#define DPI_FORM_BATCH 2

struct dpi_lob_rs_elmt {
  i64 row;
  i32 col;
  i64 len;
  u8* data;  // heap copy of the value, or NULL
};

struct dpi_cursor {
  u8 valid;
  u8 form;
  i64 total_rows;
  i64 first_row;   // first held row
  i64 rows_held;
  i64 pos;         // current position (1-based), 0 before the first row
  i64 rows_last;   // rows in the last reply
  // Row form: the rows of the last reply as received.
  u8* rows;
  u64 rows_len;
  u64 rows_cap;
  // Batch forms.
  void* memobj;    // memory of the column batches, created once
  void* batch;     // decoded column batch of the last reply
  u16 col_pos;
  i64 batch_total;
  i64 running_rows;
  u8* pkg_buf;
  u32 pkg_cap;
  u32 pkg_len;
  // LOB values pulled for the rows (GET_DATA_ARR).
  dpi_lob_rs_elmt* lob_elmts;
  u32 lob_elmts_n;
};

// Empties the cursor for a new result set of the form (the row buffer
// and the package buffer stay allocated).
void dpi_init_cursor(dpi_cursor* cur, u8 form);
// Releases the rows or batches of the current result set.
void dpi_deinit_cursor(dpi_cursor* cur, u8 form);
// Frees everything the cursor owns.
void dpi_free_cursor(dpi_cursor* cur);
// Makes k LOB value elements {row -1, column -1, length 0, no data},
// freeing earlier ones; 70000 or -70017.
i32 dpi_create_lob_rs_elmts(dpi_cursor* cur, u32 k);
