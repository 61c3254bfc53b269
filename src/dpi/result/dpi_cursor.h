// The cursor of a statement's result set: where the application stands
// (the current rowset), the total row count once known, and the rows the
// client holds: a row buffer (result form 0: the reply's row records as
// received with a per-row index of field offsets and lengths), raw batch
// packages (form 1) or a decoded column batch (form 2); the LOB value
// cache of a row-buffer result; the per-row result record of array fills.
//
// Reply row record (little-endian; records follow each other):
//   0        u16 record length with this field, 0 when not given
//   2        ROWID: 12 bytes (qzrd_bin), 8 (old form) below protocol level 9
//   14 (10)  u16 offset of each of the n fields from the record start
//            (meaningful only when the length is given)
//   then     the fields: u16 length word, 0xFFFE NULL, 0xFFFF an i32
//            length follows, else the data length; then the data.
//
// Invariant: every offset and length in the index lies inside the record
// it belongs to, and every record inside the stored bytes; a reply that
// breaks this is refused whole (-70101) and the cursor holds no rows.
#pragma once

#include "qz/base.h"

struct bdta3;
struct rt_memobj;
struct dpi_con;
struct dpi_stmt;
struct dpi_diag;
struct dpi_desc;
struct msgbuf;

// The result form of an opening reply (u8 at DPI_RS_FORM_AT of the
// reply header); any other value is a broken reply.
#define DPI_RS_FORM_AT 43u
// Batch form: the i16 column position of the row ids.
#define DPI_RS_ROWID_COL_AT 44u
#define DPI_FORM_ROWS 0
#define DPI_FORM_RAW_PKG 1
#define DPI_FORM_BATCH 2

// Positions: before the first row, after the last; the total while unknown.
enum dpi_cursor_park : i64 { DPI_POS_BEFORE = -1, DPI_POS_AFTER = -2 };
constexpr i64 DPI_TOTAL_UNKNOWN = INT64_MAX;
#define DPI_FLD_NULL 0xFFFFFFFEu

struct dpi_rowbuf {
  u32 cap;           // bytes allocated for row bytes (0 while they lie in a taken reply)
  u32 len;           // bytes of row records held
  u8* bytes;         // the rows: an allocation of cap bytes, or inside reply
  u8* reply;         // a heap reply taken from the exchange that holds the rows, or NULL
  const u8** recs;   // start of each held row's record
  i64 idx_cap;       // rows the three index arrays are allocated for
  u32 idx_cols;      // column count of the index arrays
  i32** offs;        // per row: field data offsets from the record start
  u32** lens;        // per row: field lengths, DPI_FLD_NULL for NULL
};

struct dpi_bdta_rs {
  rt_memobj* mem;    // paged pool of the decoded batch, created at the first batch reply
  bdta3* batch;      // decoded batch of the last reply (form 2)
  i16 rowid_col;     // column carrying each row's ROWID, -1 none
  i64 svr_total;     // total announced by the server, INT64_MAX while unknown
  i64 rows_recv;     // rows received before the current batch plus the current batch
  i64 rows_last;     // rows carried by the last reply
  u8* raw;           // form 1: the undecoded packages of the last reply
  u32 raw_cap;
  u32 raw_len;
};

struct dpi_lob_rs_elmt {
  i64 row;   // 0-based row, -1 empty
  i16 col;   // column number, -1 empty
  u32 len;
  u8* data;  // owned by the element
};

struct dpi_lob_rs {
  u16* cols;             // 1-based numbers of the LOB columns, ascending
  u16 n_cols;
  i64 first_row;         // first row covered, -1 none
  i64 first_col_idx;     // index into cols of the first covered column of the first row
  i64 last_row;          // last row covered
  i64 stop_col_idx;      // index into cols of the first column of the last row not covered
  dpi_lob_rs_elmt* elmts;
  u16 n_elmts;
};

struct dpi_cursor {
  u8 valid;
  u8 form;
  i64 total_rows;    // INT64_MAX while unknown
  i64 pos;           // 1-based first row of the current rowset; -1 before the first, -2 after the last
  i64 rowset_sz;     // rows filled by the last fetch
  i64 rowset_off;    // row inside the rowset positioned operations address
  i64 first_row;     // 0-based first row held
  i64 rows_held;
  // The row after the furthest row a reply of this result delivered (held
  // now or before): the result has at least these rows, so no later total
  // below it is believed.
  i64 rows_delivered;
  // FETCH exchanges of this result that failed, none of their rows placed
  // (a count a fetch compares before and after its fill: dpi_fill_window).
  u32 fetch_failed;
  dpi_rowbuf rb;
  dpi_bdta_rs bd;
  dpi_lob_rs* lob_rs;
  u8 lob_rs_checked; // the result's columns were looked at for LOB columns
};

// The per-row result record of an array fill (one chunk of rows).
struct dpi_row_err_info;

// ---- cursor object -------------------------------------------------------
// Initial state for a result of the form (valid 0, position -1, counters
// 0, no cache); the buffers of an earlier result are released.
void dpi_init_cursor(dpi_cursor* cur, u8 form);
// Releases the rows (form 0: bytes and index; form 1: the raw buffer; form
// 2: batch, memory object and raw buffer) and the LOB cache; valid 0.
// Nothing when the cursor is not valid.
void dpi_deinit_cursor(dpi_cursor* cur, u8 form);
// Deinitialises, frees and clears *cur (NULL: nothing).
void dpi_destroy_cursor(dpi_cursor** cur, u8 form);
// Frees everything the cursor owns, valid or not.
void dpi_free_cursor(dpi_cursor* cur);
void dpi_init_bdta_rs(dpi_bdta_rs* bd);
void dpi_destroy_bdta_rs(dpi_bdta_rs* bd);
void dpi_destroy_bdta_fldr(dpi_bdta_rs* bd);

// Total row count (INT64_MAX: not known yet).
void dpi_set_cursor_total_rows(dpi_cursor* c, i64 n);
i64 dpi_get_cursor_total_rows(const dpi_cursor* c);
// The current row (0-based: position + rowset offset - 1), or -1 / -2.
i64 dpi_get_cursor_pos(const dpi_cursor* c);
// The current row an EXECUTE of a positioned statement (WHERE CURRENT OF)
// names to the server: 1-based (the rowset's first row plus the rowset
// offset positioned operations set), 0 when the cursor is not on a row.
inline i64 dpi_cursor_exec_pos(const dpi_cursor* c) { return c == nullptr || c->pos < 1 ? 0 : c->pos + c->rowset_off; }
// Rowset offset and size, and the valid flag (0 for no cursor).
void dpi_set_cursor_rowset_off(dpi_cursor* c, i64 off);
i64 dpi_get_cursor_rowset_off(const dpi_cursor* c);
i64 dpi_get_cursor_rowset_sz(const dpi_cursor* c);
void dpi_set_cursor_valid(dpi_cursor* c, u8 v);
i32 dpi_get_cursor_valid(const dpi_cursor* c);
// A reply delivered rows from row start (0-based) on: rows_delivered
// moves past them.  The request for the total alone (start INT64_MAX)
// delivers none at a row.
void dpi_cursor_note_delivered(dpi_cursor* c, i64 start, i64 rows);

// ---- row buffer ----------------------------------------------------------
// Stores a reply's rows (first row 0-based, row count, row area): 0, or a
// negative code (-70017, -70101) with no rows held and the LOB cache
// cleared; the caller records the code.
// With the reply's buffer given, rows that lie in a heap reply stay there:
// the cursor takes that buffer (msgbuf_take_recv) instead of copying the
// rows, so a large result is held once; it frees it when its rows are
// replaced or released.
i32 dpi_fill_cursor(dpi_stmt* stmt, i64 first, i64 rows, const u8* data, u64 len, msgbuf* reply = nullptr);
// Rebuilds the record index of rb for rows records of n fields:
// 70000, -70017 or -70101 (a record or field outside the bytes).
i32 dpi_get_rowbuf_rec_arr(const dpi_con* con, dpi_rowbuf* rb, i64 rows, u32 n);
// The field arrays of one record of n fields at rec (rem bytes left in the
// row bytes), at the connection's protocol level (the ROWID's size in the
// record head): each field's value offset in the record (after its length
// word) and length (DPI_FLD_NULL for NULL) into offs[0..n) and lens[0..n).
// The record's length, or 0 when the record or a field lies outside the
// bytes (the arrays then partly written).  Records follow each other, so
// the next record's place is known only once this one is walked.
u32 dpi_get_fld_offsetarr(const dpi_con* con, const u8* rec, u32 rem, u32 n, i32* offs, u32* lens);
// The bytes that rows records of n fields take from the start of
// data[0..len) (each record's length as it gives it, or walked), or -1
// when one leaves the bytes or is shorter than its head.
i64 dpi_rows_extent(const dpi_con* con, const u8* data, u32 len, i64 rows, u32 n);
// Index of a row among the held rows, or -1.
i64 dpi_row_in_rowbuf(const dpi_cursor* cur, i64 row);
// The 12-byte ROWID of a record (widened below protocol level 9).
void dpi_get_rowid(const dpi_con* con, const u8* rec, u8* out);
// Byte length of a record's header and first n fields (walked when the
// record gives no length); -1 when the record leaves len bytes.
i64 dpi_get_nth_rec_len(const dpi_con* con, const u8* rec, u32 len, u32 n);
// Data of field i of a record of n fields (len bytes), *out_len its length
// or -2 for NULL; NULL when the field lies outside the record.
const u8* dpi_get_nth_fld(const dpi_con* con, const u8* rec, u32 len, u32 i, u32 n, i64* out_len);

// ---- LOB value cache -------------------------------------------------------
void dpi_init_lob_rs(dpi_lob_rs* rs);
// Creates the cache when the result has LOB columns: 0, or -1 after -70017.
i32 dpi_create_lob_rs_if_necessary(dpi_stmt* stmt);
// k empty elements (earlier ones freed): 70000 or -70017.
i32 dpi_create_lob_rs_elmts(dpi_lob_rs* rs, u32 k);
void dpi_free_lob_rs_elmts(dpi_lob_rs* rs);
void dpi_clear_lob_rs_data(dpi_lob_rs* rs);
void dpi_free_lob_rs(dpi_lob_rs* rs);
