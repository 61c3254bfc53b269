// Output parameters of execute-family replies: the output block below
// protocol level 12 (rows x output parameters, one value each) and from
// level 12 (per output parameter a u32 value count, from level 18 with a
// flag in its top bit, then the values), the array form that per-row
// affected counts follow, and their validation.
//
// Value: u16 length word and the bytes; 0xFFFF an i32 length (-2 NULL)
// then the bytes; 0xFFFE NULL; 0xFFFD (level 18, level-12 form) no value
// for this row.
#pragma once

#include "qz/base.h"

struct dpi_stmt;
struct dpi_desc;
struct dpi_ad_rec;
using dpi_apd_rec = dpi_ad_rec;
struct dpi_ipd_rec;
struct dpi_row_ad;

// Parsers: 0, 1 (a warning was recorded) or -1 (an error was recorded).
// block[0..avail) runs to the end of the body; *consumed gets the block's
// length.  counts: the per-row affected counts of the array form (one per
// row sent), or NULL.
i32 dpi_fill_out_param(dpi_stmt* stmt, const u8* block, u32 avail, u32* consumed);
i32 dpi_fill_out_param2(dpi_stmt* stmt, const u8* block, u32 avail, u32* consumed);
i32 dpi_fill_out_param_rows(dpi_stmt* stmt, const u8* block, u32 avail, u32* consumed, const i64* counts);
// One value (len bytes at value, or NULL) into the application buffer of
// parameter k, parameter set `set`: 0, 1 or -1.
i32 dpi_fill_single_out_param(dpi_stmt* stmt, u32 k, u64 set, const u8* value, u32 len, bool is_null,
                              dpi_apd_rec* a, dpi_ipd_rec* p, const dpi_row_ad* ad);
// A value that is not a LOB row form (len bytes at value, not NULL),
// converted into the application buffer of parameter k, parameter set
// `set`: 0, 1 or -1 (a failure or warning recorded).
i32 dpi_convert_out_param(dpi_stmt* stmt, u32 k, u64 set, const u8* value, u32 len, const dpi_apd_rec* a,
                          const dpi_ipd_rec* p, const dpi_row_ad* ad);
// Validators: 70000 with *consumed, or -70101.
i32 dpi_validate_fill_out_param(dpi_stmt* stmt, const u8* block, u32 avail, u32* consumed);
i32 dpi_validate_fill_out_param2(dpi_stmt* stmt, const u8* block, u32 avail, u32* consumed);
i32 dpi_validate_fill_single_out_param(dpi_stmt* stmt, const u8* value, u32 len, bool is_null, const dpi_ipd_rec* p,
                                       const dpi_apd_rec* a);
// The output block of either form by the connection's protocol level.
i32 dpi_validate_out_block(dpi_stmt* stmt, const u8* block, u32 avail, u32* consumed);
