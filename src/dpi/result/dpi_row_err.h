// The row error record of an array conversion: where row errors are
// recorded, which rows of a run failed, and the row status entries of the
// run.
#pragma once

#include "dpi/conv/conv.h"

struct dpi_desc;

// A record without a row flags buffer: column -1, row base 0, no status.
void dpi_init_err_info_phase1(dpi_row_err_info* err, dpi_diag* diag, i32 lang, i32 local_code);
// The same over the caller's flags buffer of cap bytes (never freed here).
void dpi_init_err_info_simple(dpi_row_err_info* err, dpi_diag* diag, u8* flags, i64 cap, i32 lang, i32 local_code);
// Readies the record for a chunk of rows: column -1, row numbers in
// diagnostics counted from row_base, counts 0, status at the IRD's row
// status array + app_row (its rows entries set to 0; NULL without an
// array), a cleared row flags buffer of at least rows bytes (reused when
// large enough).  0, or -1 with -70017 recorded on the record's diagnostics.
i32 dpi_init_err_info_phase2(dpi_row_err_info* err, const dpi_desc* ird, i64 row_base, i64 app_row, u32 rows);
// Sets the column the record reports.
void dpi_init_err_info_phase3(dpi_row_err_info* err, i64 col);
// Makes the row flags buffer hold rows bytes, all clear: the record's own
// buffer is reused when it is large enough, else freed and allocated with
// exactly rows bytes (a caller's buffer is never freed; it is replaced when
// too small).  0, or -1 (no buffer left on the record).
i32 dpi_err_info_alloc(dpi_row_err_info* err, u32 rows);
// Frees the row flags buffer the record allocated (a caller's stays).
void dpi_err_info_free(dpi_row_err_info* err);
