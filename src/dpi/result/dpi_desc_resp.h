// Column and parameter descriptor records in replies: the record's wire
// layout, the filling of a descriptor record's common block from it, the
// row descriptor of a result set, and the validators of records and of
// the object type trees that follow them.
//
// Record (little-endian, offsets from its start): u32 type, i32
// precision, u32 scale word, i32 nullability, u16 flags, i32 server
// value, u16 parameter mode, four u16 name lengths (at most 128 each),
// the four names; then the base column name (u16 + bytes, column records
// when the statement's base-name flag is set), the LOB ids (flags
// 0x0002: i32 table, i16 column) and the column-encryption block (flags
// 0x0200: i32 key id, u16 length and the key name, one more byte with
// 0x1000).
#pragma once

#include "dpi/result/dpi_desc.h"
#include "qz/base.h"

struct dpi_con;
struct dpi_stmt;

#define DPI_DESC_REC_HEAD 32u
// Offsets in the record head (the nullability and server value are read
// as the low u16 of their i32).
#define DPI_DESC_TYPE_AT 0u        // u32: type word, the type code in its low 16 bits
#define DPI_DESC_PREC_AT 4u        // i32: precision
#define DPI_DESC_SCALE_AT 8u       // u32: scale word
#define DPI_DESC_NULLABLE_AT 12u   // u16
#define DPI_DESC_FLAGS_AT 16u      // u16: DPI_DESC_FLAG_*
#define DPI_DESC_SVR_VALUE_AT 18u  // u16
#define DPI_DESC_PARAM_MODE_AT 22u // u16
#define DPI_DESC_NAME_LENS_AT 24u  // four u16 name lengths
#define DPI_DESC_FLAG_AUTO_INC 0x0001u
#define DPI_DESC_FLAG_LOB 0x0002u
#define DPI_DESC_FLAG_BIND_TYPE 0x0008u
#define DPI_DESC_FLAG_ENCRYPTED 0x0010u
#define DPI_DESC_FLAG_FENC 0x0200u
#define DPI_DESC_FLAG_SEARCH 0x1000u

// Trees nested deeper than this are refused: validation and unpacking
// recurse.
#define DPI_TYPE_TREE_DEPTH_MAX 64

// Fills a common block from the record at rec (avail bytes to the end of
// the body).  Returns the record's wire length; -1 for a name longer than
// 128 bytes or a record that does not fit avail; -70017 when the LOB or
// encryption info cannot be allocated.  *flags gets the record's flags.
i32 dpi_fill_desc_id_common(dpi_con* con, const u8* rec, u32 avail, dpi_desc_common* c, u8 base_flag, u16* flags);
// Fills the column-encryption info from the block at blk; returns the
// block length (6 + Lk, or 7 + Lk with the search flag), -1 when it does
// not fit avail or its name is longer than 128.
i32 dpi_fill_desc_fenc(const u8* blk, u32 avail, dpi_fenc_info* info, u8 has_search_flag);
// Fills the statement's row descriptor from count records at rec and the
// trees after them; 0 with *consumed, or -1 after a diagnostic.
i32 dpi_fill_ird_info(dpi_stmt* stmt, const u8* rec, u32 avail, u32 count, u32* consumed);
// Marks records first..count of an IPD as not described.
void dpi_set_ipd_rec_unused(dpi_desc* ipd, u32 first);

// Validators: 70000, or -70101.  remain: bytes from the record to the end
// of the body.
i32 dpi_validate_desc_id_common(const u8* rec, u32 remain, u8 base_flag, u32* out_len);
i32 dpi_validate_ipd_info(dpi_stmt* stmt, const u8* rec, u32 count, u32* consumed, u32 remain);
i32 dpi_validate_ird_info(dpi_stmt* stmt, const u8* rec, u32 count, u32* consumed, u32 remain);
