// The cursor's LOB value cache for row-buffer results: small out-of-row
// values of the held rows fetched together (GET_DATA_ARR), as many as the
// statement's fetch package holds, so a rowset of small LOBs costs one
// exchange instead of one GET_DATA per value.
#pragma once

#include "dpi/result/dpi_cursor.h"
#include "dpi/result/dpi_rs_rows.h"

struct dpi_stmt;

// 1 when the cache covers the value of row (0-based in the result) and
// the LOB column at index col_idx of the cache's column list.
bool dpi_lob_in_cache(const dpi_lob_rs* rs, i64 row, i64 col_idx);

// The cached value of row `row` (0-based in the result) and column `col`
// (1-based; a LOB column), prefetching from that value to the end of the
// run when the cache does not cover it.  0 with *out (NULL when the
// connection has no prefetch or the value was not prefetched: too long
// for the package, NULL or in-row), or -1 after a diagnostic.
i32 dpi_get_lob_rs_elmt(dpi_stmt* stmt, i64 row, u32 col, const dpi_rec_run* run, const dpi_lob_rs_elmt** out);
