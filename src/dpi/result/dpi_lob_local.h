// The local copy of an in-row LOB value: finding a character position in
// text of the server's code page, copying from a position into the
// application's buffer, overwriting at a position and cutting.
#pragma once

#include "dpi/result/dpi_lob.h"
#include "qzdpi.h"

// Byte offset of character n (1-based) of text (len bytes, code page
// code_page, the whole value), each character as wide as encoding_mblen
// says, a last one that the end of the text cuts as wide as the bytes left
// (the server counts it as one): 0 with *at (the end of the text when it
// holds exactly n - 1 characters), 100 when it holds fewer than n - 1
// characters.  Nothing is written to *at on 100.  *code (code may be
// NULL) gets 0: no position fails, since a character that the end cuts
// counts as one, as the server counts it, where it once failed with
// DPI_ERR_ILLEGAL_CHAR.
i32 dpi_locate_pos(const u8* text, u32 len, u64 n, i32 code_page, u32* at, i32* code);
// The characters of text (len bytes of code page code_page) in the steps
// of dpi_locate_pos: the CLOB length of an in-row copy, so that the
// length, the positions and the units read count alike.  A character cut
// off by the end is counted, as the server counts it.
u64 dpi_lob_char_count(const u8* text, u32 len, i32 code_page);
// The end of a CLOB value whose text from unit first + 1 on is text (len
// bytes of code page code_page, up to the value's end): its units (first
// and the characters of text) and the bytes of a last character that the
// end cuts (dpi_lob_end).
void dpi_lob_text_end(const u8* text, u32 len, i32 code_page, u64 first, dpi_lob_end* end);

// The UTF-16 form of a CLOB's text, the one rule of every UTF-16 read
// (the wide calls, DSQL_C_WCHAR, a UTF-16 client code page; in-row copy and
// server pieces alike): text (len bytes of code page code_page, from a
// character's first byte) converted into dst (cap bytes) as whole
// characters counted as the server counts them (one step of
// dpi_locate_pos each, whatever its units in UTF-16: a surrogate pair is
// one character), at most count of them (0: no limit), and a 16-bit
// terminator after them when term is set and cap holds it.  A character
// whose units do not fit before the terminator is left for the next read,
// also when none fits.  DPI_SUCCESS when the count or the end of the text
// ended the copy, DPI_WARN_STR_TRUNCATE when the room did, or the
// conversion's negative code; *chars the characters and *bytes the bytes
// placed (without the terminator).
i32 dpi_lob_utf16_text(const u8* text, u32 len, i32 code_page, u64 count, u8* dst, i64 cap, bool term, i64* chars,
                       i64* bytes);

// Text of the locator's data from character pos (1-based) converted into
// ctype (DSQL_C_NCHAR, DSQL_C_CHAR or DSQL_C_WCHAR) in scratch (32,768
// bytes) and copied into dst (cap bytes) as whole characters of the
// application's code page, at most count characters (0: no limit), with its
// terminator: 0, 1 (cut, 70004 recorded), 100 (no character at pos: the
// text holds fewer than pos characters), -1 (the conversion's code;
// recorded on the locator).  *bytes the bytes placed without the
// terminator, *chars the server's characters copied (a Big5 code of a
// letter and its mark stands for two characters of a UTF-8 server's text,
// and the two characters of such a code of a Big5 server's for one).
// Where the client's code page takes the server's text without conversion
// (dpi_recv_converts), the bytes are copied as they are in whole
// characters of the server's code page, count and *chars counting those:
// a last character cut by the end of the data is copied when the data
// ends the value (an in-row copy, the last piece) and else left for the
// next piece.  UTF-16 text (DSQL_C_WCHAR, or a client code page of
// UTF-16) is placed by dpi_lob_utf16_text straight into dst (a 16-bit
// terminator except for DSQL_C_CHAR), its characters those of the CLOB.
i32 dpi_copy_chars_from_pos(dpi_lob_locator* loc, u64 pos, i16 ctype, u64 count, u8* scratch, u8* dst, i64 cap,
                            i64* chars, i64* bytes);
// Bytes of the locator's data from byte pos (1-based), converted into ctype
// in scratch, copied into dst without a terminator, at most min(count, cap)
// bytes (cap when count is 0): 0, 1 (more bytes remained, 70004 recorded),
// 100 (no byte at pos: pos past the end), -1.  *units and *bytes the bytes copied.
i32 dpi_copy_bytes_from_pos(dpi_lob_locator* loc, u64 pos, i16 ctype, u64 count, u8* scratch, u8* dst, i64 cap,
                            i64* units, i64* bytes);

// Overwrites the copy from character pos with the n bytes of stored text v
// (server code page): as many old characters as v holds are replaced, the
// rest of the copy is kept.  0; 100 (the copy holds fewer than pos - 1
// characters; unchanged); -1 with DPI_ERR_INVALID_COMM_MSG when the result would pass 32,768 bytes (the
// locator is then left unassigned).  data_len and total_len follow.
i32 dpi_set_chars_from_pos(dpi_lob_locator* loc, u64 pos, const u8* v, u32 n);
// Overwrites the copy from byte pos with n bytes; the copy grows when they
// reach past its end.  0; -1 with DPI_ERR_DESC_INDEX for pos past the end
// + 1 (unchanged) or DPI_ERR_INVALID_COMM_MSG past 32,768 bytes (unassigned).
i32 dpi_set_bytes_from_pos(dpi_lob_locator* loc, u64 pos, const u8* v, u32 n);

// Cuts the copy to new_len units (characters of a CLOB, bytes of a BLOB);
// a length at or past the end changes nothing.  data_len and total_len
// become the copy's bytes.  0.
i32 dpi_trunc_lob_to_pos(dpi_lob_locator* loc, u64 new_len);
