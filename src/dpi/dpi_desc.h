// Descriptors as the wire protocol fills and reads them: the type record
// of a column or parameter, the common block that one descriptor record
// of a reply fills, the row records (IRD), parameter records (IPD) and
// application parameter records (APD), and a descriptor holding a
// counted array of one record kind.  The result-access issue completes
// them (ARD, user descriptors, every header field).
#pragma once

#include "dpi/dpi_diag.h"
#include "dpi/dpi_hhead.h"
#include "dpi/dpi_lob.h"
#include "qz/base.h"
#include "qz/os.h"

struct dpi_type_node;

#define DPI_DESC_NAME_MAX 128u
#define DPI_DESC_COUNT_MAX 0xFFFFu

// A column's or parameter's type.
struct dpi_dtype {
  u16 type;
  i32 prec;
  u32 scale;          // scale word
  dpi_type_node* obj; // object type tree, or NULL
  i32 char_len;       // length in characters (types 0..2), else 0
};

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
  u8 fenc_flag;
  dpi_fenc_info* fenc_info;
};

struct dpi_ird_rec {
  dpi_desc_common c;
  u8 auto_inc;
  u16 updatable;  // 2 unknown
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
  u16 param_kind;  // DPI_PARAM_* of the binding
  dpi_desc_common c;
  u8 rederive;     // rebuild the view from the type after a prepare
  i16 view_type;
  i32 n_values;    // output values received
  u8* no_value;    // one byte per parameter row: 1 no value returned
  u32 no_value_cap;
  dpi_ipd_type_block tb;  // written by the binding
};

struct dpi_apd_rec {
  u8 bound;
  i16 ctype;
  void* data;
  i64 buf_len;   // element size of column-wise arrays
  i64* ind;
  i64* len;
  i64* oct_len;
  i64 growth;    // growth step of an object value's buffer
  // What the binding keeps besides the pointers: direction, SQL type,
  // precision and scale as bound, TYPE and CONCISE_TYPE, the datetime or
  // interval code and precision, the data's code page and character flag,
  // the second length pointer, the object descriptor of an object
  // parameter, and the conversion settings of the connection.
  i16 param_type;
  i16 sql_type;
  u64 prec;
  i16 scale;
  i16 desc_type;
  i16 concise_type;
  i16 dt_code;
  i32 dt_prec;
  i32 char_set;
  u8 char_flag;
  i64* len2;
  void* obj_desc;
  u8 compat_mode;
};

// Kinds: the statement's implementation parameter and row descriptors, its
// application parameter and row descriptors, and the user descriptor an
// application allocates on a connection (a row or parameter descriptor
// the statement attributes install).
enum dpi_desc_kind : u16 { DPI_DESC_IPD = 1, DPI_DESC_IRD = 2, DPI_DESC_APD = 3, DPI_DESC_ARD = 4, DPI_DESC_USER = 5 };

struct dpi_stmt;

struct dpi_desc {
  dpi_hhead tag;  // the descriptor handle kind's tag once initialised
  u16 kind;
  u32 count;
  u32 cap;
  void* recs;  // cap records of the kind, index 0 is record 1
  // Header fields of an APD (the statement's parameter-array attributes).
  u64 array_size;     // parameter-set size, at least 1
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
  // A user descriptor: its mutex guards the list of the statements that
  // use it; links in the connection's user-descriptor list.
  os_mutex2 mutex;
  i32 use_count;
  dpi_stmt* stmt_first;
  dpi_stmt* stmt_last;
  dpi_desc* prev;
  dpi_desc* next;
};

void dpi_desc_init(dpi_desc* desc, dpi_desc_kind kind);
// The handle around the records: dpi_desc_init, the owner, the diagnostic
// area and the tag.
void dpi_init_desc(dpi_desc* desc, void* owner, dpi_desc_kind kind);
// A user descriptor of a connection with its own mutex: 1, or 0 with -70106
// added to diag.
i32 dpi_init_desc_u(dpi_desc* desc, struct dpi_con* con, dpi_diag* diag, i32 lang, i32 code);
// Frees the records, the diagnostic area and the tag (and the mutex of a
// user descriptor).
void dpi_deinit_desc(dpi_desc* desc);
void dpi_deinit_desc_u(dpi_desc* desc);
// Frees the records and what they own (trees, LOB and encryption infos).
void dpi_desc_deinit(dpi_desc* desc);
// Sets the record count, growing the array with cleared records:
// 70000, -70095 above 0xFFFF, -70017 when memory is short.
i32 dpi_set_desc_count(dpi_desc* desc, u32 n);
// Count 0; the records and what they own stay for reuse.
void dpi_reset_desc(dpi_desc* desc);

inline dpi_ipd_rec* dpi_ipd(dpi_desc* d, u32 i) { return static_cast<dpi_ipd_rec*>(d->recs) + (i - 1); }
inline dpi_ird_rec* dpi_ird(dpi_desc* d, u32 i) { return static_cast<dpi_ird_rec*>(d->recs) + (i - 1); }
inline dpi_apd_rec* dpi_apd(dpi_desc* d, u32 i) {
  return i <= d->count ? static_cast<dpi_apd_rec*>(d->recs) + (i - 1) : nullptr;
}

// Character length of a wire type (type, precision, wire scale word).
i32 dpi_desc_char_len(u32 type, i32 prec, u32 wire_scale);

// One row of an application binding: data pointer and the length,
// indicator and octet-length pointers of parameter row `row` (0-based).
struct dpi_row_ad {
  void* data;
  i64* ind;
  i64* len;
  i64* oct_len;
};
inline void dpi_get_nth_row_ad_data_ptr(const dpi_apd_rec* rec, const dpi_desc* apd, u64 row, dpi_row_ad* out) {
  const i64 off = apd->bind_offset != nullptr ? *apd->bind_offset : 0;
  const bool row_wise = apd->bind_type != 0;
  auto at = [&](void* base, i64 elem) -> u8* {
    if (base == nullptr) return nullptr;
    return static_cast<u8*>(base) + off + static_cast<i64>(row) * (row_wise ? apd->bind_type : elem);
  };
  out->data = at(rec->data, rec->buf_len);
  out->ind = reinterpret_cast<i64*>(at(rec->ind, sizeof(i64)));
  out->len = reinterpret_cast<i64*>(at(rec->len, sizeof(i64)));
  out->oct_len = reinterpret_cast<i64*>(at(rec->oct_len, sizeof(i64)));
}
