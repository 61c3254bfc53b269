// Diagnostic areas: every handle keeps one; each failure, warning or server
// message of a call is appended as a record.  A record added without text
// takes the message of its code from the client's tables (client codes
// -70000..-70118 and 70000..70018, server warnings 100..128) in the
// handle's language, converted to its code page.  The area of a handle of
// a connection is read and changed by the call that holds the
// connection's call lock (con/dpi_con.h); an environment's under its
// mutex.
#pragma once

#include "qz/base.h"

#define DPI_DIAG_TEXT_INLINE 256u
#define DPI_DIAG_STATE_TEXT_MAX 1023u

struct dpi_diag_rec {
  i32 code;
  char text_inline[DPI_DIAG_TEXT_INLINE + 1];
  char* text;  // text_inline or a heap copy
  i32 col;
  i64 row;
};

struct dpi_diag_blk {
  dpi_diag_rec recs[3];
  dpi_diag_blk* next;
};

// The row count of a statement's area before its first execution.
#define DPI_ROWS_NEVER (-99)

struct dpi_diag {
  void* owner;
  u16 kind;
  // The mutex a change of the area holds (a connection's object-list
  // mutex, set by the connection once it is made), NULL none.
  u32 capacity;  // 1 + 3 per block
  u32 count;
  u32 added;     // records added since the area was made (a clear keeps it)
  i64 row_count;  // of the current result; DPI_ROWS_NEVER before any execution
  u16 fcode;
  u16 fcode2;
  char* print_text;
  char* explain_text;
  u8 rowid[12];
  i32 exec_id;
  dpi_diag_rec first;
  dpi_diag_blk* blocks;
};

void dpi_init_diag(dpi_diag* diag, u16 kind, void* owner);
// Frees every block and heap text; capacity 1.
void dpi_deinit_diag(dpi_diag* diag);
// Start of every API call: execution id -1, both texts freed, records
// freed; row count and function code stay.
void dpi_diag_clear(dpi_diag* diag);
// Appends a record; text NULL takes the code's message in the language
// (0 simplified Chinese, 1 English, 2 traditional Chinese) converted for
// the code page.  A record that cannot be allocated is dropped.
void dpi_diag_add_rec(dpi_diag* diag, i32 code, i32 col, i64 row, const char* text, i32 lang, i32 local_code);
// How many records of -70101 (a reply refused as broken) the calling
// thread has added so far, a record that could not be allocated included:
// the exchange holds a server change a reply asks for until the reply is
// done with, and drops it when the thread that read the reply refused one
// meanwhile (wire/dpi_msg.h).
u32 dpi_diag_refusals(void);
// Removes the newest record (nothing when there is none).
void dpi_diag_drop_last(dpi_diag* diag);
// Record n (1-based) or NULL.
dpi_diag_rec* dpi_get_diag_nth_rec(dpi_diag* diag, u32 n);
// Appends the records of src to dst (nothing when they are the same area).
void dpi_copy_diag_info(dpi_diag* src, dpi_diag* dst);
// The English table text of a code, or NULL for a code of no table.
const char* dpi_diag_msg_of(i32 code, i32 lang);
// The table text of a code in the language, converted for the code page
// into out (cap bytes, cut at a character boundary, NUL-terminated).
// Returns 1, or 0 for a code of no table.
i32 dpi_diag_msg_text(i32 code, i32 lang, i32 local_code, char* out, u32 cap);
// A text of the three columns (GB18030 Chinese) in the language, converted
// for the code page as table texts are.
void dpi_diag_lang_text(const char* zh, const char* tw, const char* en, i32 lang, i32 local_code, char* out,
                        u32 cap);
// Row n (0..9) of the server-state table in the language (raw columns).
void dpi_svr_md_stat_cols(u32 n, const char** zh, const char** tw, const char** en);
// Login texts: 0 "No matching server to login", 1 "Only login control
// nodes are allowed".
void dpi_login_msg_cols(u32 n, const char** zh, const char** tw, const char** en);
// Notes: 0 "Out of memory, the session was dropped" (the text of a -70017
// record whose call also lost its session).
void dpi_note_msg_cols(u32 n, const char** zh, const char** tw, const char** en);
// The calling thread's next record of -70017 without a text of its own
// says that its call also lost the session (the exchange marks it where
// memory ran out while a reply could not be read whole, so that the link
// was dropped); on 0 clears the mark (the exchange, at the end of a call).
void dpi_diag_mark_session_lost(i32 on);
// Adds -70106 with a system error text converted to the client code page.
void dpi_add_os_errmsg_cnvt_diag(dpi_diag* diag, const char* text, i32 lang, i32 local_code);
