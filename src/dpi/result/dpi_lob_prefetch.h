// The cursor's LOB value cache for row-buffer results: small out-of-row
// values of the held rows fetched together (GET_DATA_ARR), as many as the
// statement's fetch package holds, so a rowset of small LOBs costs one
// exchange instead of one GET_DATA per value.
#pragma once

#include "dpi/result/dpi_cursor.h"
#include "dpi/result/dpi_getdata.h"
#include "dpi/result/dpi_rs_rows.h"

struct dpi_con;
struct dpi_stmt;

// 1 when the cache covers the value of row (0-based in the result) and
// the LOB column at index col_idx of the cache's column list.
bool dpi_lob_in_cache(const dpi_lob_rs* rs, i64 row, i64 col_idx);

// Index of LOB column col (1-based) in the cache's column list, or -1.
i64 dpi_colidx_in_lob_rs(const dpi_lob_rs* rs, u32 col);
// The request entry of an out-of-row row form rf (len bytes, ext: the
// server's ids flag) of row `row` and column col (clob 1 for a CLOB): table
// and column ids (-1 without them), LOB id, start words.  1, or 0 when the
// form is too short or its length cannot be read.
i32 dpi_get_simple_outrow_lob_info(const dpi_con* con, u8 ext, const u8* rf, u32 len, i64 row, u32 col, u8 clob,
                                   dpi_lob_ref* r);
// The prefetch of a miss: the cache emptied, then every non-NULL
// out-of-row value of the run from (row, col_idx) on taken as an entry
// while their lengths add up to the fetch package (a first one too long is
// skipped), the range covered recorded, the entries fetched.  0 or -1
// after a diagnostic.
i32 dpi_fetch_lob_data(dpi_stmt* stmt, dpi_lob_rs* rs, i64 row, i64 col_idx, const dpi_rec_run* run);
// The exchange of n entries (bytes: their summed lengths): one
// GET_DATA_ARR on a buffer of the connection, its values into the cache.
// 0, or -1 after a diagnostic with the cache's values cleared.
i32 dpi_fetch_lob_data_low(dpi_stmt* stmt, dpi_lob_rs* rs, const dpi_lob_ref* refs, u32 n, u64 bytes);

// The cached value of row `row` (0-based in the result) and column `col`
// (1-based; a LOB column), prefetching from that value to the end of the
// run when the cache does not cover it.  0 with *out (NULL when the
// connection has no prefetch or the value was not prefetched: too long
// for the package, NULL or in-row), or -1 after a diagnostic.
i32 dpi_get_lob_rs_elmt(dpi_stmt* stmt, i64 row, u32 col, const dpi_rec_run* run, const dpi_lob_rs_elmt** out);
