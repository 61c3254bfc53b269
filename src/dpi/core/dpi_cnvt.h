// Conversion modes between the client's and the server's code pages:
// 0 none, 1 UTF-8 to a code page, 2 a code page to UTF-8, 3 GBK to
// GB18030, 4 GB18030 to GBK; and the text conversion each mode selects.
#pragma once

#include "qz/base.h"
#include "qz/charset.h"

#define DPI_CNVT_NONE 0
#define DPI_CNVT_UTF8_TO_LOCAL 1
#define DPI_CNVT_LOCAL_TO_UTF8 2
#define DPI_CNVT_GBK_TO_GB18030 3
#define DPI_CNVT_GB18030_TO_GBK 4

#define DPI_LANG_CN 0
#define DPI_LANG_EN 1
#define DPI_LANG_CNT_HK 2

// A connection's conversion information.
struct dpi_cnvt_info {
  i32 local_code;  // client code page (PG_* id)
  i32 svr_code;    // server code page
  i32 lang;        // message language
  i32 send_mode;   // client to server
  i32 recv_mode;   // server to client
};

// The mode that carries text from code page a to code page b.
i32 dpi_get_cnvt_mode(i32 a, i32 b);
// 1 when text received from the server by mode (a connection's recv_mode)
// is converted into the client's code page; else it reaches the
// application as the server's bytes, as they are, and its characters are
// the server's.
inline bool dpi_recv_converts(i32 mode) {
  return mode == DPI_CNVT_UTF8_TO_LOCAL || mode == DPI_CNVT_LOCAL_TO_UTF8 || mode == DPI_CNVT_GB18030_TO_GBK;
}
// True when text of the client's code page reaches a server of another
// code page as it is, with no conversion (an ISO-8859-1, KOI8-R or EUC-JP
// client of a GB18030 server, a GB18030 client of a GBK server): its bytes
// are the server's text, and its characters the server's, whatever the
// client's code page makes of them.  UTF-16 text is always converted.
inline bool dpi_send_as_is(const dpi_cnvt_info* info) {
  return info->send_mode == DPI_CNVT_NONE && info->local_code != info->svr_code && info->local_code != PG_UTF16;
}
// Bytes of the character at text[p] (p < len) as the server counts the
// characters of its code page: its lead byte's width (encoding_mblen); a
// GB18030 lead byte as the last byte is taken as two bytes, without
// reading past the text.  A character may run past len: the end cuts it.
// These are the steps of a CLOB's positions, its length and the units its
// reads and writes report.
u32 dpi_svr_char_width(const u8* text, u64 len, u64 p, i32 code_page);
// The one rule by which CLOB text of the server's code page (len bytes at
// text, what is left of a write or a value) is cut into pieces where it
// travels as it is (dpi_send_as_is), so that the server places and counts
// each piece by the characters it really holds: the bytes of the whole
// characters at the start of the text (dpi_svr_char_width), as many as
// max bytes hold.  A character that the end of the text cuts goes with
// them, as one character of the bytes left (the server counts such a last
// character as one), when `last` (nothing of the text follows: the end of
// a write call or of a value) and the text fits max; else it waits for the
// next piece.  *chars gets the characters of the piece, *cut (optional)
// the bytes of a cut character it ends with (0 none).  0 only when the
// text starts with a character that max does not hold or that waits.
u64 dpi_svr_text_piece(i32 code_page, const u8* text, u64 len, u64 max, bool last, u64* chars, u32* cut);
// The mode of a connection's pair for direction 1 (client to server) or 2
// (server to client).
i32 dpi_need_cnvt(const dpi_cnvt_info* info, i32 direction);
// Recomputes both modes from the two code pages.
void dpi_cnvt_update_modes(dpi_cnvt_info* info);
// 1 when text of code page `from` reaches code page `to` by mode unaltered:
// every character whole and valid in `from` (UTF-8 well-formed; a local
// code page's characters its table or rule holds), and with mode 1 every
// one a character of `to`, with mode 4 every four-byte GB18030 code one
// GBK has; else 0 (the conversion would replace, drop, or copy an invalid
// character).
i32 dpi_text_converts(i32 mode, i32 from, i32 to, const void* src, u64 len);
// 1 when UTF-16 text (len bytes, its whole units) converts into code page
// `to` unaltered: no unpaired surrogate, every character in the code page.
// Both read characters as the converter into `to` does: a Big5 letter
// followed by its combining mark is one character, which Big5 has.
i32 dpi_utf16_converts(const void* src, u64 len, i32 to);
// The bytes of the whole characters at the start of UTF-16 text of len
// bytes: its whole units, less a high surrogate at the end whose pair the
// text does not hold.
u64 dpi_utf16_whole_len(const void* src, u64 len);
// The bytes of the whole characters at the start of text of code page
// `from` (PG_UTF16: as dpi_utf16_whole_len): len less a last character
// the end of the text cuts off.
u64 dpi_text_whole_len(i32 from, const void* src, u64 len);
// The verdict of the text rule on text its conversion would alter: with
// char_check 1 -1, with 0 1 and *send_len the byte length before a last
// character the end of the text cuts off (see dpi_text_verdict).
i32 dpi_text_altered(i32 char_check, i32 from, const void* src, u64 len, u64* send_len);
// The one rule for application text on its way to the server: SQL text
// (and cursor names), parameter values (bound, or given at execution)
// and LOB writes, narrow or UTF-16 (`from` PG_UTF16, judged into code
// page `to`), whatever the mode.  Text that reaches `to` unaltered: 0, and
// *send_len = len.  Text its conversion would alter (an invalid sequence,
// a character `to` lacks, or a last character the end of the text cuts
// off, in UTF-16 an odd last byte or a high surrogate without its pair):
// with char_check 1 (CHAR_CHECK) -1, refused (the caller gives its code);
// with char_check 0 1, sent as the code pages convert it with warning
// 70012, the cut character left out: *send_len is the byte length before
// it.  A LOB write, which the application continues at the next
// position, takes a cut last character off before it is judged
// (dpi_text_whole_len) and leaves it out with 70012 under either setting.
// Inline, so that text that converts costs its judgement alone.
inline i32 dpi_text_verdict(i32 char_check, i32 mode, i32 from, i32 to, const void* src, u64 len, u64* send_len) {
  *send_len = len;
  const bool unaltered = from == PG_UTF16 ? (len & 1) == 0 && dpi_utf16_converts(src, len, to) != 0
                                          : dpi_text_converts(mode, from, to, src, len) != 0;
  return unaltered ? 0 : dpi_text_altered(char_check, from, src, len, send_len);
}
// Text converted in chunks, each on its own, gives what the whole text
// gives when no chunk but the last ends with a character that the
// conversion takes together with what follows it: a Big5 letter with a
// combining mark (U+00CA or U+00EA, then U+0304 or U+030C) is one Big5
// code, but the letter at the end of a chunk is its own code and the mark
// at the start of the next "?".  dpi_cnvt_chunk_end gives the bytes of a
// chunk of code page `from` (len bytes; UTF-16 in whole units) that more
// of the same text follows, for its conversion into code page `to`: len,
// less such a last character, which the caller passes again at the head
// of the next chunk (0 when the chunk is that character alone).
u64 dpi_cnvt_chunk_end(i32 from, i32 to, const void* src, u64 len);
// How many more characters of code page `from` text converted from it into
// code page `to` (len bytes) stands for than it has: a Big5 code of a
// letter and its mark counts one more when converted from UTF-8 or UTF-16,
// where they are two characters, and such a letter and mark converted from
// Big5 into UTF-8 one less (negative).  0 for other code pages.
i64 dpi_cnvt_src_extra(i32 from, i32 to, const void* text, u64 len);
// Converts len bytes of src by mode into dst (room cap, no terminator):
// mode 1 with to_code as the local side, mode 2 with from_code as the
// local side, 3 and 4 GBK/GB18030, any other mode a copy.  *out_len gets
// the bytes written.  Returns 0, or the converter's code (101 no room,
// -6819 a cut character); a copy that does not fit writes cap bytes and
// returns 101.
i32 dpi_cnvt_text(i32 mode, i32 from_code, i32 to_code, const void* src, u32 len, void* dst, u32 cap,
                  u32* out_len);
