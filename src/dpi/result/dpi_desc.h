// Descriptors: the common block one descriptor record of a reply fills,
// the row records (IRD), parameter records (IPD) and application records
// (ARD, APD and user descriptors), the descriptor handle, and the routines
// that create, grow, reset and free them.
//
// Records live in chunks that are only appended: growth never moves a
// record, so a record's address stays valid until the descriptor is freed.
// Record n (1-based) is found by walking the chain.
#pragma once

#include "dpi/conv/dpi_ad_rec.h"
#include "dpi/conv/conv_rowaddr.h"
#include "dpi/core/dpi_diag.h"
#include "dpi/conv/dpi_dtype.h"
#include "dpi/core/dpi_hhead.h"
#include "dpi/result/dpi_lob.h"
#include "qz/base.h"
#include "qz/os.h"

struct dpi_obj_type;

#define DPI_DESC_NAME_MAX 128u
#define DPI_DESC_COUNT_MAX 0xFFFFu
#define DPI_DESC_GROWTH_SPARE 3u

struct dpi_fenc_info {
  u32 key_id;
  char key_name[DPI_DESC_NAME_MAX + 1];
  u8 search_flag;
};

struct dpi_desc_common {
  u16 svr_value;
  u16 param_mode;   // 0 input, 1 output, 2 input and output
  u16 nullable;
  dpi_dtype dtype;
  u8 authority;     // 2 binding decides, 0 unknown type, 1 the server's
  char name[DPI_DESC_NAME_MAX + 1];
  char base_name[DPI_DESC_NAME_MAX + 1];
  char type_name[DPI_DESC_NAME_MAX + 1];
  char tab_name[DPI_DESC_NAME_MAX + 1];
  char sch_name[DPI_DESC_NAME_MAX + 1];
  u8 lob_flag;
  dpi_lob_info* lob_info;
  // The table and column a LOB column's description names (-1 unknown).
  // Kept apart from lob_info, whose state is reset for every value, so
  // that every locator filled from the column carries them.
  i32 lob_tab_id;
  i16 lob_col_id;
  u8 fenc_flag;
  dpi_fenc_info* fenc_info;
};

struct dpi_ird_rec {
  dpi_desc_common c;
  u8 auto_inc;
  u16 updatable;       // 2 unknown
  u8 unnamed;          // 1 the column has no name
  i64 getdata_offset;  // source units of the current row's value consumed; -2 done
};

// The type block a binding writes into an IPD record: the SQL type (TYPE
// and CONCISE_TYPE), octet length, precision, scale, length and the
// datetime/interval code and precision.
struct dpi_ipd_type_block {
  i16 type;
  i16 concise_type;
  i64 octet_len;
  i64 prec;
  i16 scale;
  i64 length;
  i16 dt_code;
  i64 dt_prec;
};

struct dpi_ipd_rec {
  u8 described;
  u8 encrypted;
  u16 param_kind;  // DPI_PARAM_* of the binding; 0 not bound
  dpi_desc_common c;
  u8 rederive;     // 1 while the view follows the described type (server-derived)
  i16 view_type;
  i32 n_values;    // output values received
  u8* no_value;    // one byte per parameter row: 1 no value returned
  u32 no_value_cap;
  dpi_ipd_type_block tb;  // written by the binding
  i64 getdata_offset;     // read position in the output value; -2 done
  // Set through the descriptor fields: 1 while the parameter has no name
  // (or no type name), and the direction given before a binding (0: the
  // default, input).
  u8 unnamed;
  i16 bind_ptype;
};

// An application record (ARD, APD and user descriptors): conv/dpi_ad_rec.h.
using dpi_apd_rec = dpi_ad_rec;

// The bookmark record (record 0) of a descriptor; for an IRD only its
// get-data offset is used.
struct dpi_bookmark_rec {
  u8 bound;
  void* data;
  i64 buf_len;
  i64* ind;
  i64* len;
  i64* copied;
  i64 getdata_offset;
};

// Kinds: the statement's implementation row and parameter descriptors,
// its application row and parameter descriptors, and the user descriptor
// an application allocates on a connection.
enum dpi_desc_kind : u16 { DPI_DESC_IRD = 1, DPI_DESC_IPD = 2, DPI_DESC_ARD = 3, DPI_DESC_APD = 4, DPI_DESC_USER = 5 };

struct dpi_stmt;

// A statement's place in the list of the statements that use a user
// descriptor: one for each application role of the statement
// (result/dpi_desc_use.h).
struct dpi_udesc_link {
  dpi_stmt* stmt;
  dpi_udesc_link* prev;
  dpi_udesc_link* next;
};

// A chunk of records: the header, then n records.
struct dpi_desc_chunk {
  u16 n;
  u8* first;
  dpi_desc_chunk* next;
};

struct dpi_desc {
  dpi_hhead tag;  // the descriptor handle kind's tag once initialised
  u16 kind;
  u32 count;      // records in use (the highest record number)
  u32 cap;        // records allocated over all chunks
  dpi_desc_chunk* chunks;
  dpi_desc_chunk* last_chunk;
  u32 rec_size;
  // Header fields (the statement's array attributes).
  u64 array_size;     // rows per bind or fetch call, at least 1
  i64 bind_type;      // 0 column-wise, else the row size of row-wise binding
  i64* bind_offset;
  u16* status_ptr;
  u64* processed_ptr;
  u16* operation_ptr;
  i64* affect_rows_ptr;
  // The handle: owner (the statement, or the connection of a user
  // descriptor), diagnostics, the indicator bind type.
  void* owner;
  dpi_diag diag;
  i64 ind_bind_type;
  dpi_bookmark_rec bookmark;
  // A user descriptor: the list of the statements that use it (their
  // roles' places, result/dpi_desc_use.h) and their count; links in the
  // connection's user-descriptor list.
  i32 use_count;
  dpi_udesc_link* use_first;
  dpi_udesc_link* use_last;
  dpi_desc* prev;
  dpi_desc* next;
};

void dpi_desc_init(dpi_desc* desc, dpi_desc_kind kind);
// The handle around the records: dpi_desc_init, the owner, the diagnostic
// area and the tag.
void dpi_init_desc(dpi_desc* desc, void* owner, dpi_desc_kind kind);
// A user descriptor of a connection: 1 (diag, lang and code are not
// read).
i32 dpi_init_desc_u(dpi_desc* desc, struct dpi_con* con, dpi_diag* diag, i32 lang, i32 code);
// Frees the records, the diagnostic area and the tag.
void dpi_deinit_desc(dpi_desc* desc);
void dpi_deinit_desc_u(dpi_desc* desc);
// Frees the records and what they own (trees, LOB and encryption infos,
// output flags); capacity 0.
void dpi_desc_deinit(dpi_desc* desc);
void dpi_free_desc_recs_ary(dpi_desc* desc);
// Makes n the record count, growing the chain by one chunk of n + 3
// records (at most 65,535) when n is above the capacity: 70000; -70095
// above 65,535 and -70017 when memory is short, count and records then
// unchanged.  Lowering the count frees nothing.
i32 dpi_set_desc_count(dpi_desc* desc, u32 n);
// Appends one chunk for cap - desc->cap records: 70000 or -70017.
i32 dpi_realloc_desc_recs(dpi_desc* desc, u32 cap);
// The blocks of descriptor records (record chunks, copied LOB and
// encryption blocks): NULL when memory is short, or on the n-th call after
// dpi_desc_alloc_fail_in(n) (tests of the failure paths; 0 turns it off).
void* dpi_desc_alloc(u64 bytes, const char* file, i32 line);
void dpi_desc_alloc_fail_in(i32 n);
// The record count.
u32 dpi_get_desc_count(const dpi_desc* desc);
// Frees what the records in use own, resets them and the bookmark record;
// count 0, the chunks and the capacity stay.
void dpi_reset_desc(dpi_desc* desc);
// Initial state of n records of one kind, and of one application record.
void dpi_init_desc_recs(dpi_desc* desc, void* first, u32 n);
void dpi_init_ad_rec(dpi_desc* desc, dpi_ad_rec* rec);
void dpi_init_bookmark(dpi_bookmark_rec* bm);
// One IPD record back to unbound; a view the application set survives.
void dpi_reset_ipd_rec(dpi_ipd_rec* rec);
// Clears the get-data state before a new rowset or after a cursor move:
// offsets 0, output counts and flags of an IPD, LOB information reset.
void dpi_reset_desc_ids_for_fetch(dpi_desc* desc);
// After parameters are unbound: bound records lose their output state;
// every record is unbound and server-derived again.
void dpi_reset_ipd_for_unbind(dpi_desc* desc);
// Bound records of an IPD (1..count).
u32 dpi_get_param_count(const dpi_desc* ipd);

// Record n (1-based, at most cap) of the chain.
inline void* dpi_desc_rec(const dpi_desc* d, u32 n) {
  const dpi_desc_chunk* c = d->chunks;
  while (c != nullptr && n > c->n) {
    n -= c->n;
    c = c->next;
  }
  return c == nullptr ? nullptr : c->first + static_cast<u64>(n - 1) * d->rec_size;
}
inline dpi_ipd_rec* dpi_ipd(dpi_desc* d, u32 i) { return static_cast<dpi_ipd_rec*>(dpi_desc_rec(d, i)); }
inline dpi_ird_rec* dpi_ird(dpi_desc* d, u32 i) { return static_cast<dpi_ird_rec*>(dpi_desc_rec(d, i)); }
inline dpi_apd_rec* dpi_apd(dpi_desc* d, u32 i) {
  return i >= 1 && i <= d->count ? static_cast<dpi_apd_rec*>(dpi_desc_rec(d, i)) : nullptr;
}

// Character length of a wire type (type, precision, wire scale word).
i32 dpi_desc_char_len(u32 type, i32 prec, u32 wire_scale);
// Descriptor view of a database type (the interface's SQL type): CLASS
// and CURSOR as DSQL_CLASS, RECORD 25, ARRAY 26, SARRAY 27, any other
// type its own code.
i16 dpi_dtype_2_view(u16 type);

// One row of an application binding (0-based), addressed by the
// application record's row addressing (conv/dpi_ad_rec.h) with the
// descriptor's bind type, indicator bind type and bind offset: the data,
// indicator, octet-length and copied-length element of the row.
struct dpi_row_ad {
  void* data;
  i64* ind;
  i64* len;
  i64* len2;
};
inline void dpi_row_ad_of(const dpi_apd_rec* rec, const dpi_desc* ad, u64 row, dpi_row_ad* out) {
  const i64 off = ad->bind_offset != nullptr ? *ad->bind_offset : 0;
  i64 buf_len = 0;
  dpi_get_nth_row_ad_data_ptr(rec, ad->bind_type, ad->ind_bind_type, static_cast<i64>(row), off, &out->data, &buf_len,
                              &out->ind, &out->len, &out->len2);
}
