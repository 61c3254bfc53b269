// LOB values and their handles: the information record that names one
// BLOB or CLOB value on the server (embedded in every locator, a heap
// block of the IRD record of a LOB column and of the IPD record of a LOB
// parameter), the LOB locator handle, the decoders of the row form a LOB
// value travels in, and the BFILE handle.
//
// Row form of a LOB value (little-endian; the extension flag is the
// row-reference flag of the server that produced the value):
//   0      u8 kind: 2 and 4 out-row, any other value in-row
//   1..8   i64 LOB id
//   9..12  u32 length (in-row: the data bytes that follow)
//   13..20 i16 start_w1, i16 start_w2, i32 start_w3 (kinds 2 and 4; kind 1
//          has these bytes only with the extension and they are skipped)
//   21..24 i32 table id, 25..26 i16 column id, 27..38 ROWID (27..34 in the
//          old 8-byte form below protocol level 9), then 8 bytes: the i64
//          length of kind 4, skipped otherwise   (with the extension, and
//          always for kind 4)
//   then   the in-row data: at 13 without the extension, 47 with it, 43
//          with it and an old-form ROWID.
#pragma once

#include "dpi/wire/dpi_reply_rd.h"

#include "dpi/core/dpi_diag.h"
#include "dpi/conv/dpi_dtype.h"
#include "dpi/core/dpi_hhead.h"
#include "dpi/conv/dpi_bfile_rec.h"
#include "qz/base.h"
#include "qzdpi.h"

struct dpi_con;
struct dpi_stmt;
struct msgbuf;

#define DPI_LOB_DATA_MAX 32768u
#define DPI_ROWID_LEN 12u

#define DPI_LOB_KIND_INROW 1
#define DPI_LOB_KIND_OUTROW 2
#define DPI_LOB_KIND_OUTROW64 4

// Offsets of the row form.
#define DPI_LOB_RF_KIND 0u  // u8: DPI_LOB_KIND_*
#define DPI_LOB_RF_ID 1u    // i64: LOB id
#define DPI_LOB_RF_LEN 9u
#define DPI_LOB_RF_WORDS 13u
#define DPI_LOB_RF_TAB 21u
#define DPI_LOB_RF_COL 25u
#define DPI_LOB_RF_ROWID 27u
#define DPI_LOB_RF_DATA_PLAIN 13u

// A field at `at` of a row form of len bytes; 0 when it does not lie
// inside (callers check the form's length first).
template <typename T>
inline T dpi_lob_rf_get(const u8* rf, u32 len, u32 at) {
  T v = 0;
  dpi_rd_at(rf, len, at, &v);
  return v;
}

// The information record of one LOB value.
struct dpi_lob_info {
  u8 is_null;     // 1 NULL
  u8 kind;        // 1 in-row, 2 out-row (32-bit length), 4 out-row (64-bit length)
  u8 data[DPI_LOB_DATA_MAX];  // in-row copy, or the staging piece of a read
  i32 data_len;
  i32 tab_id;
  i16 col_id;
  i64 lob_id;
  u8 rowid[DPI_ROWID_LEN];
  i64 total_len;  // units of the LOB (out-row), bytes of the copy (in-row); -1 unknown
  i16 start_w1;   // -1: no out-row storage
  i16 start_w2;
  i32 start_w3;
  i16 resume_w2;
  i32 resume_w3;
  u16 resume_w4;
  u8 valid;       // identity fields filled from a row, an assign or a reply
  u8 last_piece;  // end flag of the last data reply
};

// The fresh state: NULL, in-row, no identity, not valid.
void dpi_init_lob_info(dpi_lob_info* info);
// The fresh state with resume_w3 65,535: descriptor resets before a new
// rowset and after a cursor move.
void dpi_reset_lob_info(dpi_lob_info* info);

// The end of a LOB value: its length in LOB units and, for a CLOB whose
// text reaches a server of another code page as it is (dpi_send_as_is),
// the bytes of a last character that the end cuts (the server stores and
// counts such a character as one; a write right after it continues it).
struct dpi_lob_end {
  u64 units;
  u8 cut[4];
  u8 cut_len;  // 0: the last character is whole
};

// A LOB locator handle (handle kind 5).
struct dpi_lob_locator {
  u64 tag;
  u8 assigned;        // names a LOB value (a fetch or an assign filled it)
  // 1: the value of an encrypted column (field-encryption mode), which the
  // server keeps as one ciphertext of the whole value.  The locator holds
  // the plain value to read; a write or truncation through it is refused
  // (-70109), since its bytes would reach the server in the clear or cut
  // the ciphertext.
  u8 encrypted;
  dpi_con* con;
  dpi_dtype dtype;    // type of the column or parameter: 12 BLOB, 19 CLOB
  i64 resume_pos;     // LOB offset that goes with the resume words
  u8 len_known;       // info.total_len holds the server's length
  i32 svr_sel;        // server that produced the value, -1 unset
  dpi_lob_info info;
  // What the locator knows of its value beyond the request in hand (the
  // in-row copy; `end` of an out-of-row value when end_known) holds for
  // the connection's data_epoch `seen`: taken from the rows or output
  // parameters it was filled from, kept by its own writes and
  // truncations, learnt from the server.  It holds only while that count
  // stands (dpi_lob_sees_value); a fill or an assignment replaces it
  // (dpi_lob_take_picture).
  u64 seen;
  u8 end_known;
  dpi_lob_end end;
  dpi_diag diag;
  dpi_lob_locator* prev;  // the connection's LOB-locator list
  dpi_lob_locator* next;
};

// 1 for a live locator handle.
i32 dpi_lob_is_valid(const void* handle);
// Initialises a zero-filled locator of the connection (unassigned, NULL,
// kind 1, no server) with its diagnostic area and tag.
void dpi_init_lob(dpi_con* con, dpi_lob_locator* loc);
// Releases a locator of the client allocator that is off its connection's
// list: its diagnostics, its tag and registry entry, its memory.
void dpi_free_lob_locator_low(dpi_lob_locator* lob);
// Back to the unassigned state a fetch or an assign starts from: it knows
// nothing of a value.
void dpi_lob_clear(dpi_lob_locator* loc);
// The one rule by which a locator trusts what it knows of its value beyond
// the request in hand (dpi_lob_locator::seen): true while no request that
// may change a stored value has gone out on its connection since that
// held (dpi_con::data_epoch; another locator's write, a statement, a
// rollback, a copy or erase of any kind all count).  Another session's
// change moves no count of this connection: what the locator knows
// guides it (where a read of its value starts, whether a write needs to
// ask the server first), but bytes it kept go out again only after the
// server has shown that its value still ends with them
// (dpi_lob_write_inner).
bool dpi_lob_sees_value(const dpi_lob_locator* loc);
// The picture a locator takes from where its value came: `seen`, the
// data_epoch of connection `from` that it holds for, and the value's end
// when that is known (NULL: not known).  A picture never crosses to a
// locator of another connection, whose own count may equal it by chance:
// such a locator knows nothing of its value beyond its identity and
// in-row copy.
void dpi_lob_take_picture(dpi_lob_locator* loc, const dpi_con* from, u64 seen, const dpi_lob_end* end);
// The end of the locator's value as it knows it (dpi_lob_sees_value): an
// in-row value's from its copy, an out-of-row value's when end_known.
// false when it cannot tell.
bool dpi_lob_known_end(const dpi_lob_locator* loc, dpi_lob_end* end);
// The connection's data_epoch now: what a picture taken now holds for.
u64 dpi_lob_epoch_now(const dpi_lob_locator* loc);

// The data offset of the in-row form (13, 43 or 47) for the connection's
// protocol level and the extension flag.
u32 dpi_lob_inrow_data_off(const dpi_con* con, u8 ext);
// Decoders of the row form, bounded by len: the in-row header (kind 1,
// LOB id, total_len the u32 in-row length, the row reference with the
// extension; valid set) returns the offset of the data; the out-row form
// (kind, id, length, start words, row reference; resume words from the
// start words; valid set) returns 0.  -70101 when the form does not fit
// len or (in-row) its data runs past len; the record is then unchanged.
i32 dpi_read_inrow_lob_info(const dpi_con* con, dpi_lob_info* info, const u8* rf, u32 len, u8 ext);
i32 dpi_read_outrow_lob_info(const dpi_con* con, dpi_lob_info* info, const u8* rf, u32 len, u8 ext);
// Kind byte of a non-NULL row form: 1 in-row, 2 or 4 out-row.
inline u8 dpi_lob_rf_kind(const u8* rf) { return rf[0] == 2 || rf[0] == 4 ? rf[0] : 1; }
// The length a row form announces: kind 4 the 64-bit length after the
// row reference, else the u32 at 9 (zero-extended).  -1 when the form is
// too short to say.
i64 dpi_lob_rf_length(const dpi_con* con, const u8* rf, u32 len);

// One GET_DATA exchange for the value of info (a fetched LOB column or
// output parameter): at most want bytes into dst (cap bytes); last_piece
// and the resume words updated.  0 with *n, or -1 after adding the code to
// diag with the column and row given.
i32 lob_get_data(dpi_lob_info* info, dpi_stmt* stmt, dpi_con* con, dpi_diag* diag, i64 row, i32 col, u8 kind,
                 u32 want, u8* dst, u32 cap, u32* n);
// Replaces a locator's diagnostics with one record: code, column and row
// (-1: none) and text (NULL: the code's message), in the language and code
// page of its connection.  The library's own LOB calls report through it,
// and so does dpi_lob_diag_add_rec (qzdpi.h), the entry that holds the
// locator first.
void dpi_lob_diag_put(dpi_lob_locator* loc, i32 code, i32 col, i64 row, const char* text);
