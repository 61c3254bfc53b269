// Reply validation: every length and offset a parser will follow must lie
// inside the bytes received.  The common checks (body length, status
// block, request code) live here and dispatch to each command's own
// validator, which its file registers in the command table.  Every i32 length must lie in 0..its bound; sums are 64-bit.
//
// The error record at offset 64 of a reply with a negative return code
// (always present in STARTUP and LOGIN replies): three i32-prefixed texts
// of at most 128 bytes and an i32-prefixed message of at most 2,048; it
// occupies 80 + a + b + c + m bytes.
#pragma once

#include "dpi/core/dpi_cnvt.h"
#include "qz/wire.h"

struct dpi_con;
struct dpi_diag;

#define DPI_RECORD_TEXT_MAX 128
#define DPI_RECORD_MSG_MAX 2048
#define DPI_MSG_TEXT_BUF 4096u

// 70000 when the reply in buf (recv_buf, recv_len) may be parsed, -70101
// when not.  cmd is the code of the request that was sent.
i32 dpi_msg_validate(u16 cmd, const msgbuf* buf, const dpi_con* con);
// The offset just past the error record of reply[0..len), or -1 when it
// does not fit len or breaks a bound.
i64 dpi_validate_err_msg(const u8* reply, u32 len);
// 1 when a reply with reply code `code` may answer the request `cmd`:
// STARTUP takes 228 or 187, LOGIN 163, 167 or 187; the code of any other
// reply is not read (1).  0 is a broken reply, even with the check off.
i32 dpi_reply_answers(u16 cmd, u16 code);
// 1 when the reply code makes the reply to `cmd` an accepted STARTUP or
// LOGIN, which skips the status block and the server-change handling:
// 228 to STARTUP, 163 to LOGIN or to a request that runs a statement
// (PREPARE and the execute family, where 163 is a statement type's
// code); 0 for every other pair, whose status block is read as usual.
i32 dpi_reply_skips_server_change(u16 cmd, u16 code);
// The shape of the replies whose body the command's layout fixes: one
// with a negative return code is decided by its error record; any other
// must end where its layout does, `total` bytes from its first, or go on
// only with its status block from there to its end (see
// dpi_validate_ends_at).  The header-only replies are those of total 64.
// 70000 or -70101.
i32 dpi_validate_exact(const msgbuf* buf, u64 total);
// Where the own bytes of the reply in buf (recv_buf, recv_len) end: any
// reply but an accepted STARTUP or LOGIN may carry a status block after
// its layout, which is no part of its data.  *end is the block's offset
// (the u16 at 16) when it lies past the header and inside the reply and is
// read (see dpi_reply_skips_server_change, with the request code of the
// buffer's header), else recv_len.  1 when there is no block or it lies
// where dpi_status_block allows; 0 when the reply is shorter than a
// header or the block does not.  Parsers read [0, *end) whatever the
// result.
i32 dpi_reply_end(const msgbuf* buf, u32* end);
// The same for a reply of len bytes to the request `cmd` that no buffer
// holds (the direct exchange's).
i32 dpi_reply_end_of(u16 cmd, const u8* reply, u32 len, u32* end);
// 1 when the reply in buf, whose layout ends at `end`, holds nothing
// more: without a status block it is `end` bytes long; with one, the
// block starts at `end` (the offset at 16) and ends the reply (see
// dpi_reply_end).  0 otherwise.
i32 dpi_validate_ends_at(const msgbuf* buf, u64 end);
// The simple check: 70000 for a non-negative return code or a valid error
// record before the status block (if any), else -70101.
i32 dpi_validate_nsimple(const msgbuf* buf);
// A reply's status block as read: its offset (0: none), its text and,
// after a "SWITCH" text (any case), the target the connection is to move
// to.  The views point into the reply.
struct dpi_status_view {
  u32 at;
  const u8* text;
  u32 text_len;
  i32 is_switch;
  const u8* target;
  u32 target_len;
};
// The one rule of where a status block lies, for every reply whose block
// is read, checked or unchecked: its offset (the u16 at 16) is 0, or it
// starts past the header (a layout's end is never before it) and its text
// (an i32 length and the bytes) and, after "SWITCH", the target (the
// same) end exactly where the reply does.  1 when there is none or it
// lies so (*v filled), 0 otherwise (also for a reply shorter than a
// header); nothing of a block refused here may be acted on.
i32 dpi_status_block(const u8* reply, u32 len, dpi_status_view* v);
// The same as a check: 1 valid (or none), 0 not; *is_switch is set for a
// "SWITCH" text, whose target name is then at *target (length
// *target_len).
i32 dpi_validate_status(const u8* reply, u32 len, i32* is_switch, const u8** target, u32* target_len);

// The reply's return code (header offset 10) and reply code (offset 4);
// the caller guarantees 64 bytes.
i32 dpi_reply_ret(const msgbuf* buf);
u16 dpi_reply_code(const msgbuf* buf);
