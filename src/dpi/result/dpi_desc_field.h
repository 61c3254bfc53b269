// Descriptor fields and whole records: the checks every descriptor call
// makes (handle, diagnostics, asynchronous state, preparation of an IRD's
// statement), the descriptor view of an IPD record, the application
// record's type information by C type, and the inner forms of the
// descriptor calls.
#pragma once

#include "dpi/result/dpi_desc.h"
#include "qzdpi.h"

struct dpi_stmt;
struct dpi_con;

// What a descriptor call works on: the descriptor, its statement (NULL for
// a user descriptor) and the connection its messages follow.
struct dpi_desc_call {
  dpi_desc* d;
  dpi_stmt* stmt;
  dpi_con* con;
};

// Checks the handle (-2), clears the diagnostics and refuses a call while
// an asynchronous request is in flight (-1 with -70026 recorded); 0 with
// *call filled.
i32 dpi_desc_enter(dhdesc handle, dpi_desc_call* call);
// Records code on the descriptor (column and row -1) in the connection's
// language; returns DSQL_ERROR for an error code, DSQL_SUCCESS_WITH_INFO for a warning.
DPIRETURN dpi_desc_diag(const dpi_desc_call& call, i32 code);
// 1 when the statement of an IRD is prepared (or marked for deferred
// preparation) or holds a result set.
i32 dpi_desc_stmt_ready(const dpi_stmt* stmt);

// The descriptor view of an IPD record: what the application set, else
// the view derived from the described type (54, 54, 0, 0, 0, 0, 0, 9 for
// an unknown type).
void dpi_ipd_view(const dpi_con* con, const dpi_ipd_rec* p, dpi_desc_view* v);
// Stores a view into an IPD record as set by the application (it survives
// resets until the next unbind).
void dpi_ipd_set_view(dpi_ipd_rec* p, const dpi_desc_view& v);
// The direction an application gives a parameter (1, 2 or 4): the
// binding's, else the one set through the descriptor (1 by default).
i16 dpi_ipd_bind_param_type(const dpi_ipd_rec* p);

// Type fields of an application record from a C type: type, concise
// type, precision, scale, length, interval precision and code (the octet
// length only for -1000), the bound C type kept equal.
void dpi_set_ad_rec_type_info(dpi_ad_rec* rec, i32 ctype);
// Resets n records from record first (1-based): IPD records through
// dpi_reset_ipd_rec, the other kinds to their initial state.
void dpi_reset_desc_recs(dpi_desc* desc, u32 first, u32 n);
// Bound records of the field-encryption IPD (the same count as
// dpi_get_param_count).
u32 dpi_get_fe_param_count(const dpi_desc* ipd);

// Whole-record copies.  dpi_copy_desc_low resets the target, gives it the
// source's count, header and bookmark record and copies the records by the
// pair of kinds: 70000, or -70017 with the target left reset.
// dpi_copy_ird copies the records of an IRD whole (no header): 70000 or
// -70017.  Copied records own copies of the source's blocks.
i32 dpi_copy_desc_low(dpi_desc* src, dpi_desc* dst);
i32 dpi_copy_ird(dpi_desc* src, dpi_desc* dst);

i16 dpi_get_desc_field_inner(dhdesc desc, u16 rec, i16 id, void* value, i32 buf_len, i32* str_len);
i16 dpi_set_desc_field_inner(dhdesc desc, u16 rec, i16 id, void* value, i32 buf_len);
i16 dpi_get_desc_rec_inner(dhdesc desc, u16 rec, char* name, i16 buf_len, i16* name_len, i16* type, i16* sub_type,
                           i64* length, i16* prec, i16* scale, i16* nullable);
i16 dpi_set_desc_rec_inner(dhdesc desc, u16 rec, i16 type, i16 sub_type, i64 length, i16 prec, i16 scale, void* data,
                           i64* octet_len, i64* ind);
i16 dpi_copy_desc_inner(dhdesc src, dhdesc dst);
