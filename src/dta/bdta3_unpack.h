// The package reader, internal side: the bounded twins of the exported
// readers (for callers that hold the package's byte count: the reply
// parser and the fuzz targets).  The per-column decoders of the plain and
// stream bodies are exported (qz/batch.h) and bounded by the body length
// they are given.
//
// Every decoder reads only through `qz_rd`; a read past the body, a value
// that fails its check or bytes left over are a malformed package,
// EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION.
#pragma once

#include "dta/bdta3.h"
#include "os/qz_rd.h"

#define BDTA3_MALFORMED EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION

// Readers over a package of pkg_len bytes (the header's total length must
// not exceed it).
bdta3* bdta3_unpack_low_sized(qzenv* env, rt_memobj* mem, const u8* pkg, u64 pkg_len, u32 capacity, i32 extended,
                              i32* err);
bdta3* bdta3_unpack_sized(qzenv* env, rt_memobj* mem, const u8* pkg, u64 pkg_len, u32 capacity, i32* err,
                          bdta3_stream_ctx* ctx);
i32 bdta3_unpack_with_bdta_low_sized(qzenv* env, rt_memobj* mem, bdta3* batch, const u8* pkg, u64 pkg_len,
                                     u32 start, u32 capacity, i32 extended);
i32 bdta3_unpack_with_bdta_sized(qzenv* env, rt_memobj* mem, bdta3* batch, const u8* pkg, u64 pkg_len, u32 start,
                                 u32 capacity, bdta3_stream_ctx* ctx);

// Gives back the blocks of the string cells of rows start .. start + rows - 1
// (those inside the capacity), whatever their flags, and makes the rows
// NULL, the column then not all present (bdta3_col_rows_null): the rows a
// failed read wrote (a failed append leaves them behind the batch's rows,
// where releasing the batch does not look).  Other classes: the flags and
// the mark only.  Every column reader runs it when it fails.
void bdta3_unpack_release_rows(qzenv* env, rt_memobj* mem, bdta3_col* col, u32 start, u32 rows);
