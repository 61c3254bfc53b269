// Descriptors: the handle (kind 4) that describes result columns (IRD),
// parameters (IPD) or application buffers (ARD, APD, user descriptors),
// one record per column or parameter, kept in a chain of chunks that is
// only ever appended to, so a record's address stays valid while the
// descriptor grows.  This file holds the records' lifecycle: create, grow,
// reset and free.  Field-level access belongs to the result-access layer.
#pragma once

#include "dpi/dpi_diag.h"
#include "dpi/dpi_hhead.h"
#include "qz/base.h"
#include "qz/os.h"

struct dpi_con;
struct dpi_stmt;

#define DPI_DESC_IRD 1
#define DPI_DESC_IPD 2
#define DPI_DESC_ARD 3
#define DPI_DESC_APD 4
#define DPI_DESC_USER 5
#define DPI_DESC_MAX_COUNT 0xFFFFu
#define DPI_DESC_NAME_SIZE 129u

// Column or parameter type (the conversion layer's type record takes its
// place when it lands): type code, precision or length, scale word, object
// type tree, length in characters.
struct dpi_rec_dtype {
  u16 type;
  i32 prec;
  u32 scale;
  void* obj;
  i32 char_len;
};

// The descriptor view of a record.
struct dpi_rec_view {
  i16 type;
  i16 concise_type;
  i16 prec;
  i16 scale;
  i16 dt_code;
  i64 length;
  i64 octet_len;
  i32 int_prec;
};

struct dpi_ird_rec {
  i16 unnamed;
  i16 param_kind;
  i16 nullable;
  dpi_rec_dtype dtype;
  char name[DPI_DESC_NAME_SIZE];
  char base_column_name[DPI_DESC_NAME_SIZE];
  char type_name[DPI_DESC_NAME_SIZE];
  char table_name[DPI_DESC_NAME_SIZE];
  char schema_name[DPI_DESC_NAME_SIZE];
  u8 is_lob;
  void* lob_info;
  u8 is_encrypted;
  void* fenc_info;
  u8 auto_unique;
  i16 updatable;
  i64 getdata_offset;
};

struct dpi_ipd_rec {
  u8 bound;
  i16 bind_param_type;
  i16 unnamed;
  i16 param_kind;
  i16 nullable;
  dpi_rec_dtype dtype;
  char name[DPI_DESC_NAME_SIZE];
  char base_column_name[DPI_DESC_NAME_SIZE];
  char type_name[DPI_DESC_NAME_SIZE];
  char table_name[DPI_DESC_NAME_SIZE];
  char schema_name[DPI_DESC_NAME_SIZE];
  u8 is_lob;
  void* lob_info;
  u8 is_encrypted;
  void* fenc_info;
  u8 view_derived;
  dpi_rec_view view;
  i64 getdata_offset;
  i32 out_count;
  u8* row_null_flags;
};

struct dpi_ad_rec {
  u8 bound;
  char dt_fmt_text[79];
  char tz_fmt_text[80];
  void* data_ptr;
  i64* ind_ptr;
  i64* octet_len_ptr;
  i64* copied_len_ptr;
  dpi_rec_view view;
  i32 ctx_code;   // the conversion context's code page
  void* ctx_obj;  // the conversion context's object descriptor
};

struct dpi_bookmark {
  u8 bound;
  void* data_ptr;
  i64 buffer_len;
  i64* ind_ptr;
  i64* octet_len_ptr;
  i64* copied_len_ptr;
  i64 getdata_offset;
};

// A chunk: its record count, the first record, the next chunk; the
// records follow the header in the same block.
struct dpi_desc_chunk {
  u16 n;
  void* recs;
  dpi_desc_chunk* next;
};

struct dpi_desc {
  dpi_hhead tag;
  i32 kind;
  void* owner;  // the statement, or the connection of a user descriptor
  i64 array_size;
  i16* array_status_ptr;
  i64* bind_offset_ptr;
  i64 bind_type;
  i64 ind_bind_type;
  u16 count;
  i64* rows_processed_ptr;
  i64* param_affect_rows_ptr;
  dpi_diag diag;
  u16 capacity;
  dpi_desc_chunk* chunks;
  dpi_bookmark bookmark;
  // User descriptors only.
  os_mutex2 mutex;
  i32 use_count;
  dpi_stmt* stmt_first;
  dpi_stmt* stmt_last;
  // Links in the connection's user-descriptor list.
  dpi_desc* prev;
  dpi_desc* next;
};

void dpi_init_desc(dpi_desc* desc, void* owner, i32 kind);
// A user descriptor with its own mutex: 1, or 0 with -70106 in diag.
i32 dpi_init_desc_u(dpi_desc* desc, dpi_con* con, dpi_diag* diag, i32 lang, i32 code);
void dpi_deinit_desc(dpi_desc* desc);
void dpi_deinit_desc_u(dpi_desc* desc);
void dpi_init_bookmark(dpi_bookmark* bm);
// Makes n the record count, growing by n + 3 records when short: 70000,
// -70095 above 65,535, -70017.
i32 dpi_set_desc_count(dpi_desc* desc, u32 n);
i32 dpi_realloc_desc_recs(dpi_desc* desc, u32 capacity);
// Resets the records in use (an IPD record whose view the application set
// keeps it) and the bookmark; count 0, capacity stays.
void dpi_reset_desc(dpi_desc* desc);
void dpi_free_desc_recs_ary(dpi_desc* desc);
inline u16 dpi_get_desc_count(const dpi_desc* desc) { return desc->count; }
// Record n (1-based), or NULL beyond the capacity.
void* dpi_get_desc_rec(dpi_desc* desc, u32 n);
void dpi_reset_ipd_rec(dpi_ipd_rec* rec);
void dpi_init_ad_rec(dpi_desc* desc, dpi_ad_rec* rec);
void dpi_set_ad_rec_type_info(dpi_ad_rec* rec, i16 ctype);
// Bound records of an IPD.
u32 dpi_get_param_count(dpi_desc* ipd);
