// Writing a LOB value through its locator: text (whole characters of the
// client's code page, pieces of at most 7,680 bytes) or bytes (pieces of
// at most 15,360), each converted to the column's stored form and sent as
// SET_LOB_DATA with the first and last flags; and truncation.  A piece the
// server refuses ends the write; the pieces before it stay stored, and the
// units written and the locator say so.  The server stores what a request
// sends whole: a reply whose amount differs from the units sent is
// refused (-70101) and ends the write the same way, its amount not
// counted.  A value the server keeps in the row has its local copy
// brought into line; the copy never passes 32,768 bytes nor covers bytes
// it does not hold (such a write leaves the locator unassigned with
// -70101).  The value of an encrypted column is one ciphertext of the
// whole value: a write or cut through its locator would send plain bytes
// or cut the ciphertext, and is refused before anything goes out.
//
// Each write is text of its own at a character position, which the
// application continues with its next write: a last character that the
// end of the text cuts off (in UTF-16 a half unit or a high surrogate
// without its pair) is left out with warning 70012 under either setting,
// and the units written tell where the next write starts, with that
// character's bytes at its head.  The whole characters before it are
// judged before the first piece goes out, by the rule the text of a
// parameter and SQL text follow (dpi_text_verdict): a sequence the
// client's code page does not have (or, for UTF-16 text, an unpaired
// surrogate or a character that code page lacks) is refused with -70023
// and nothing is written, or under lenient conversion (CHAR_CHECK 0) goes
// as the conversion allows with warning 70012.
//
// Text that travels as it is to a server of another code page
// (dpi_send_as_is) is the server's text already: it goes as it is, in
// pieces of whole characters of the server's code page (dpi_svr_text_piece,
// the rule every CLOB write path follows), each placed and counted by the
// characters it holds, and a reply whose amount is not that count is
// refused.  A server character that the end of the text cuts is stored as
// the value's last and counted as one.  A write right after such a
// character (at 1 + the value's length) continues it: its bytes go again
// in front of the text, at that character's position, and the character
// is counted once.  Those bytes go out only when the server's value ends
// with them at that moment: what the locator knows of its value's end
// (dpi_lob_known_end, which trusts nothing that a request of its
// connection may have changed since, dpi_lob_sees_value) says where such a
// write may be, and the value's end is then read from the primary first
// (another session's write moves no count of the connection): for a value
// out of the row from the character before the position, for one in the
// row the whole value, in as many requests as its characters take, which
// renews the copy.  The bytes sent again are those the server showed.  A
// write past unit 1 of a value whose end the locator cannot tell (another
// locator or a statement of the connection may have changed it since) is
// read the same way.  A read that fails (a lost link, the server's
// refusal) fails the write with the read's record, and nothing is sent.
#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/result/dpi_lob_cmd.h"
#include "dpi/result/dpi_lob_local.h"
#include "dpi/result/dpi_lob_read.h"
#include "dpi/result/dpi_lob_write.h"
#include "dpi/con/dpi_link.h"
#include "dpi/con/dpi_trx.h"
#include "dpi/core/dpi_cnvt.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/result/dpi_val_cnvt.h"
#include "qz/charset.h"
#include "qz/mem.h"

namespace {

constexpr u32 TEXT_PIECE = 7680;
constexpr u32 BIN_PIECE = 15360;
constexpr u32 AREA = 32768;

i32 loc_fail(dpi_lob_locator* loc, i32 code) {
  dpi_lob_diag_put(loc, code, -1, -1, nullptr);
  return -1;
}

// The local copy of an in-row value after n stored bytes were written at
// unit pos (1-based): 0, or -1 with the locator left unassigned.
i32 update_copy(dpi_lob_locator* loc, u64 pos, const u8* v, u32 n) {
  const i32 rc = loc->dtype.type == DPI_DT_CLOB ? dpi_set_chars_from_pos(loc, pos, v, n)
                                                : dpi_set_bytes_from_pos(loc, pos, v, n);
  if (rc == 0) return 0;
  // The server took the write but the copy cannot follow it: the locator
  // no longer stands for the value.
  if (loc->assigned != 0) dpi_lob_clear(loc);
  return rc == 100 ? loc_fail(loc, DPI_ERR_INVALID_COMM_MSG) : -1;
}

// The locator after the server stored some of a write: the value is not
// NULL, and one kept out of the row has its length asked for again (a
// locator that its copy could not follow stays unassigned).
void after_stored(dpi_lob_locator* loc) {
  if (loc->assigned == 0) return;
  loc->info.is_null = 0;
  if (loc->info.kind == DPI_LOB_KIND_INROW) return;
  loc->len_known = 0;
  loc->info.data_len = 0;
}

// The units n stored bytes sent in one request hold as the server counts
// them, which its reply must report: the bytes of a BLOB; the characters
// of a CLOB's text in the server's code page, as the local copy counts
// them; those of text that travels as it is (as_is_chars, >= 0), as its
// pieces were cut, whatever the bytes are.  Converted bytes that are not
// text of the server's code page (sequences it lacks, written under
// lenient conversion, or bytes written into a CLOB) have no count the
// client can know: the server's lies between one character for every four
// bytes (the widest character) and one for every byte.
void units_sent(const dpi_lob_locator* loc, const u8* v, u32 n, i64 as_is_chars, i64* least, i64* most) {
  *least = *most = n;
  if (loc->dtype.type != DPI_DT_CLOB) return;
  if (as_is_chars >= 0) {
    *least = *most = as_is_chars;
    return;
  }
  const i32 cp = loc->con->cnvt.svr_code;
  if (qz_text_is_valid(v, n, cp, nullptr) == 1) {
    *least = *most = static_cast<i64>(dpi_lob_char_count(v, n, cp));
    return;
  }
  *least = (static_cast<i64>(n) + 3) / 4;
}

i32 exchange(dpi_lob_locator* loc, msgbuf* buf) {
  buf->svr_sel = 0;  // writes and truncations go to the primary
  const i32 rc = dpi_msg(loc->con, buf);
  return rc < 0 ? loc_fail(loc, rc) : 0;
}

// Warning 70012, recorded once per call.
void warn_altered(dpi_lob_locator* loc) {
  if (loc->diag.count == 0) dpi_lob_diag_put(loc, DPI_WARN_CHAR_NOT_INTEGRATED, -1, -1, nullptr);
}

// The text of a write of code page `from` judged into code page `to`:
// a last character its end cuts off is taken off (70012), the whole
// characters before it follow the text rule (dpi_text_verdict).  -1
// after -70023 for text refused, else 0 with *send_len the bytes to send.
i32 judge_write(dpi_lob_locator* loc, i32 mode, i32 from, i32 to, const u8* src, u64 len, u64* send_len) {
  const u64 whole = dpi_text_whole_len(from, src, len);
  const i32 v = dpi_text_verdict(loc->con->cnvt_cfg.char_check, mode, from, to, src, whole, send_len);
  if (v < 0) return loc_fail(loc, DPI_ERR_INVALID_PARAM_VALUE);
  if (v > 0 || whole < len) warn_altered(loc);
  return 0;
}

// UTF-16 text to write, in the client's code page: into `local` (4,096
// bytes) or an allocated buffer (*owned); a client whose code page is
// UTF-16 has it as it is (the text rule then judges it once, as the
// client's text).  0 with *out/*out_len; 1 when no whole character
// converts (70012 recorded); -1 (-70017, or -70023 for text refused, see
// above).
i32 utf16_to_client(dpi_lob_locator* loc, const u8* src, u64 len, u8* local, u64 room, u8** owned, const u8** out,
                    u64* out_len) {
  const i32 code = loc->con->cnvt.local_code;
  if (code == PG_UTF16) {
    *out = src;
    *out_len = len;
    return 0;
  }
  // Judged before it is converted: the converter stops at a unit it cannot
  // carry, and the text after it would be lost.
  u64 send = 0;
  if (judge_write(loc, DPI_CNVT_NONE, PG_UTF16, code, src, len, &send) < 0) return -1;
  u64 need = 0;
  (void)qz_get_utf16_to_local_byte_num(src, send, code, &need);
  if (need == 0) {
    warn_altered(loc);
    return 1;
  }
  u8* dst = local;
  if (need > room) {
    *owned = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, need, __FILE__, __LINE__));
    if (*owned == nullptr) return loc_fail(loc, DPI_ERR_OUT_OF_MEMORY);
    dst = *owned;
    room = need;
  }
  u64 chars = 0, used = 0, written = 0;
  qz_Utf16ToLocal(src, send, code, dst, room, &chars, &used, &written);
  if (written == 0) {
    warn_altered(loc);
    return 1;
  }
  *out = dst;
  *out_len = written;
  return 0;
}

// The bytes of a cut server character (head, n bytes) and the len bytes
// of text that continue it, into *joined (allocated): 0, or -1 (-70017).
i32 join_cut(dpi_lob_locator* loc, const u8* head, u32 n, const u8* src, u64 len, u8** joined) {
  *joined = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, len + n, __FILE__, __LINE__));
  if (*joined == nullptr) return loc_fail(loc, DPI_ERR_OUT_OF_MEMORY);
  std::memcpy(*joined, head, n);
  std::memcpy(*joined + n, src, len);
  return 0;
}

// The n bytes of a text piece of the client's code page, less a last
// character that its conversion takes together with the first character
// of the next request (a Big5 pair's letter) when more text follows.
u64 piece_end(const dpi_lob_locator* loc, const u8* piece, u64 n, bool more) {
  if (!more || loc->dtype.type != DPI_DT_CLOB) return n;
  const u64 keep = dpi_cnvt_chunk_end(loc->con->cnvt.local_code, loc->con->cnvt.svr_code, piece, n);
  return keep != 0 ? keep : n;
}

// The end of the value as the primary (which a write goes to) holds it
// now, for a write at unit pos (> 1) where text travels as it is: an
// out-of-row value read from unit pos - 1 (one request); an in-row value
// read whole from unit 0, in as many requests as its characters take,
// into scratch (AREA bytes), which then becomes the locator's copy.  A
// value longer than a copy holds (the server moved it out of the row) is
// read from unit pos - 1 as one out of the row is, its copy left as it
// was.  When what was read reaches the value's end, the end is known
// (*end, and the locator's picture from now on).  0, with *known false
// when nothing stands at unit pos - 1 of such a value or it goes on past
// the chunk; -1 for a failed read (recorded; a piece before the end that
// holds nothing is refused with -70101).
i32 learn_end(dpi_lob_locator* loc, u64 pos, msgbuf* buf, u8* scratch, dpi_lob_end* end, bool* known) {
  *known = false;
  dpi_lob_info& i = loc->info;
  const i32 cp = loc->con->cnvt.svr_code;
  bool whole = i.kind == DPI_LOB_KIND_INROW;
  u64 from = whole ? 0 : pos - 2;
  u32 held = 0;
  dpi_lob_piece p{};
  for (;;) {
    i32 rc = dpi_req_read_lob(loc, buf, static_cast<i64>(from), 1);
    if (rc < 0) return loc_fail(loc, rc);
    if (exchange(loc, buf) < 0) return -1;
    rc = dpi_resp_lob_piece(loc, buf, &p);
    if (rc == 100 && whole) {  // the value ends at `from`
      p = dpi_lob_piece{};
      break;
    }
    if (rc == 100) return 0;
    if (rc != 0) return -1;
    if (whole && p.n > AREA - held) {
      whole = false;
      from = pos - 2;
      continue;
    }
    if (!whole || p.last != 0) break;
    const u64 chars = dpi_lob_char_count(p.data, p.n, cp);
    if (chars == 0) return loc_fail(loc, DPI_ERR_INVALID_COMM_MSG);
    std::memcpy(scratch + held, p.data, p.n);
    held += p.n;
    from += chars;
  }
  if (whole) {
    if (p.n != 0) std::memcpy(scratch + held, p.data, p.n);
    held += p.n;
    std::memcpy(i.data, scratch, held);
    i.data_len = static_cast<i32>(held);
    i.total_len = held;
    dpi_lob_text_end(i.data, held, cp, 0, end);
  } else {
    if (i.kind != DPI_LOB_KIND_INROW) dpi_lob_keep_piece(loc, &p);
    if (p.last == 0 || p.n == 0) return 0;
    dpi_lob_text_end(p.data, p.n, cp, from, end);
  }
  *known = true;
  loc->end = *end;
  loc->end_known = 1;
  loc->seen = dpi_lob_epoch_now(loc);
  return 0;
}

// What a write ends in: the units [start, stop) it stored from the first
// piece on (0-based), the bytes of a server character its end cuts, and
// whether the value may hold more than that tells (a piece whose outcome
// is unknown: a link lost, a reply refused, a copy that could not follow).
struct write_outcome {
  u64 start;
  u64 stop;
  const u8* cut;
  u32 cut_len;
  bool unsure;
};

// The locator's picture after its own write: one that saw its value before
// (dpi_lob_sees_value) still does once the write is known whole or the
// server refused its rest (an in-row copy follows every piece), unless it
// is unsure.  The end of the value follows where it was known: a write
// that reaches it ends the value with its own last character; one inside
// the value leaves it, unless its last character is cut (the server then
// reads it with the bytes after it).
void after_write(dpi_lob_locator* loc, bool saw, const dpi_lob_end* before, const write_outcome& w) {
  if (!saw || w.unsure || loc->assigned == 0) return;
  loc->seen = dpi_lob_epoch_now(loc);
  if (before == nullptr) {
    loc->end_known = 0;
    return;
  }
  dpi_lob_end e = *before;
  if (w.stop > w.start && w.stop >= e.units) {
    e.units = w.stop;
    e.cut_len = static_cast<u8>(w.cut_len);
    if (w.cut_len != 0) std::memcpy(e.cut, w.cut, w.cut_len);
  } else if (w.cut_len != 0) {
    loc->end_known = 0;
    return;
  }
  loc->end = e;
  loc->end_known = 1;
}

// One write's pieces, from unit out.start (0-based) on: the pieces sent,
// the server's amounts summed in units, taken once one is stored, and in
// out where the write ended.
struct piece_run {
  dpi_lob_locator* loc;
  msgbuf* buf;
  u8* area;  // AREA bytes: a piece in its stored form
  i16 ctype;
  bool text;
  bool as_is;  // text that travels as it is (dpi_send_as_is)
  u64 units;
  bool taken;
  write_outcome out;
};

// The next piece of src (len bytes, off of them sent) in its stored form
// in r->area: its bytes of src (0: nothing left to send), with *stored
// its stored bytes and *chars the characters of text that travels as it
// is (-1 for other data).  A server character that the end of such text
// cuts goes as its last character (out.cut).  -1 for a conversion that
// failed (recorded).
i64 next_piece(piece_run* r, const u8* src, u64 len, u64 off, u32* stored, i64* chars) {
  dpi_lob_locator* loc = r->loc;
  dpi_con* con = loc->con;
  u64 n = len - off;
  *chars = -1;
  if (r->as_is) {
    u64 k = 0;
    u32 cut = 0;
    n = dpi_svr_text_piece(con->cnvt.svr_code, src + off, len - off, TEXT_PIECE, true, &k, &cut);
    if (n != 0) std::memcpy(r->area, src + off, n);
    *stored = static_cast<u32>(n);
    *chars = static_cast<i64>(k);
    if (n != 0 && off + n == len && cut != 0) {
      r->out.cut = src + len - cut;
      r->out.cut_len = cut;
    }
    return static_cast<i64>(n);
  }
  if (r->text) {
    i32 status = 0;
    const char* end = nullptr;
    i64 k = 0;
    n = static_cast<u64>(dpi_strcpy_n_chars(reinterpret_cast<char*>(r->area), TEXT_PIECE,
                                            reinterpret_cast<const char*>(src + off), static_cast<i64>(len - off), 0,
                                            con->cnvt.local_code, 0, &status, &end, &k));
    n = piece_end(loc, src + off, n, off + n < len);
  } else if (n > BIN_PIECE) {
    n = BIN_PIECE;
  }
  if (n == 0) return 0;
  const i32 c = dpi_val_c2d(con, nullptr, loc->svr_sel, src + off, static_cast<i64>(n), r->ctype, r->area, AREA,
                            &loc->dtype, stored);
  return c < 0 ? loc_fail(loc, c) : static_cast<i64>(n);
}

// Sends the pieces of src (len bytes) from unit r->out.start: 0, or -1 at
// the first piece that fails (recorded), the ones before it stored.  A
// reply whose amount differs from the units sent is refused (-70101) and
// counts nothing: the write ends there, as at a request the server
// refuses, and the server may hold the piece (out.unsure), as after a
// lost link; the server's own refusal changed nothing.
i32 send_pieces(piece_run* r, const u8* src, u64 len) {
  dpi_lob_locator* loc = r->loc;
  const u8 clob_flag = loc->dtype.type == DPI_DT_CLOB ? 1 : 0;
  u64 at = r->out.start;
  i32 rc = 0;
  for (u64 off = 0; off < len;) {
    u32 stored = 0;
    i64 chars = -1;
    const i64 n = next_piece(r, src, len, off, &stored, &chars);
    if (n <= 0) {
      rc = static_cast<i32>(n);
      break;
    }
    const bool last = off + static_cast<u64>(n) == len;
    i64 least = 0, most = 0;
    units_sent(loc, r->area, stored, chars, &least, &most);
    rc = dpi_req_lob_write(loc, r->buf, off == 0, last, static_cast<i64>(at), r->area, stored, clob_flag);
    if (rc < 0) {
      rc = loc_fail(loc, rc);
      break;
    }
    i32 amount = 0;
    if (exchange(loc, r->buf) < 0) {
      r->out.unsure = true;
      rc = -1;
      break;
    }
    if (dpi_resp_lob_write(loc, r->buf, least, most, &amount) < 0) {
      r->out.unsure = dpi_reply_ret(r->buf) >= 0;
      rc = -1;
      break;
    }
    dpi_trx_note_change(loc->con);
    // The server stored this piece: it counts, whatever follows.
    r->taken = true;
    r->units += static_cast<u64>(amount);
    if (loc->info.kind == DPI_LOB_KIND_INROW && update_copy(loc, at + 1, r->area, stored) < 0) {
      r->out.unsure = true;
      rc = -1;
      break;
    }
    at += static_cast<u64>(amount);
    off += static_cast<u64>(n);
  }
  r->out.stop = at;
  if (rc < 0) r->out.cut_len = 0;  // the piece that ended the text was not stored
  return rc;
}

}  // namespace

DPIRETURN dpi_lob_write_inner(dpi_lob_locator* loc, u64 pos, i16 ctype, const void* data, u64 len, u64* units_out,
                              bool utf16) {
  if (!dpi_lob_is_valid(loc)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&loc->diag);
  if (loc->con->async_pending != 0) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_FUNC_SEQUENCE));
  if (loc->assigned == 0) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_HANDLE_STATUS));
  if (loc->encrypted != 0) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_FAILED_TO_DO_FE_ENCRYPTION));
  if (pos == 0) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_DESC_INDEX));
  if (data == nullptr) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_INVALID_DATA_BUF));
  if (ctype != DSQL_C_NCHAR && ctype != DSQL_C_BINARY) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_INVALID_CTYPE));
  if (units_out != nullptr) *units_out = 0;
  if (len == 0) return DSQL_SUCCESS;
  dpi_con* con = loc->con;
  const auto* src = static_cast<const u8*>(data);
  const bool text = ctype == DSQL_C_NCHAR;
  i32 result = 0;
  u8 local[4096];
  u8* owned = nullptr;
  if (text && utf16) {
    const i32 c = utf16_to_client(loc, src, len, local, sizeof local, &owned, &src, &len);
    if (c != 0) {
      di_free(&dpi_mem_mgmt, owned);
      return static_cast<DPIRETURN>(c);
    }
    if (loc->diag.count != 0) result = 1;
  }
  if (text) {
    // Text for a CLOB goes to the server's code page; text for a BLOB
    // (hexadecimal digits) is judged in its own.
    const dpi_cnvt_info& c = con->cnvt;
    const bool clob = loc->dtype.type == DPI_DT_CLOB;
    u64 send = 0;
    if (judge_write(loc, clob ? c.send_mode : DPI_CNVT_NONE, c.local_code, clob ? c.svr_code : c.local_code, src, len,
                    &send) < 0) {
      di_free(&dpi_mem_mgmt, owned);
      return DSQL_ERROR;
    }
    if (loc->diag.count != 0) result = 1;
    len = send;
    if (len == 0) {
      di_free(&dpi_mem_mgmt, owned);
      return DSQL_SUCCESS_WITH_INFO;
    }
  }
  auto* area = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, AREA, __FILE__, __LINE__));
  msgbuf* buf = area != nullptr ? dpi_alloc_con_msgbuf(con) : nullptr;
  if (buf == nullptr) {
    di_free(&dpi_mem_mgmt, area);
    di_free(&dpi_mem_mgmt, owned);
    return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_OUT_OF_MEMORY));
  }
  // Text that travels as it is continues a server character that the
  // value's end cuts right before pos: its bytes, as the value holds them,
  // go again in front of the text (the server counted the character once
  // already).
  const bool as_is = text && loc->dtype.type == DPI_DT_CLOB && dpi_send_as_is(&con->cnvt);
  dpi_lob_end end{};
  bool known = as_is && dpi_lob_known_end(loc, &end);
  // Bytes the application did not give in this call go out only where the
  // server's value ends with them now.  What the locator knows cannot tell
  // (another session's write moves no count of its connection): a write
  // that would send them reads the value's end first, as does one past
  // unit 1 of a value whose end the locator cannot tell.  A read that
  // fails fails the write: nothing is sent.
  const bool kept = known && end.cut_len != 0 && end.units == pos - 1;
  i32 rc = 0;
  if (kept || (as_is && !known && pos > 1)) rc = learn_end(loc, pos, buf, area, &end, &known);
  const bool saw = dpi_lob_sees_value(loc);
  const bool join = rc == 0 && known && end.cut_len != 0 && end.units == pos - 1;
  u8* joined = nullptr;
  if (join && (rc = join_cut(loc, end.cut, end.cut_len, src, len, &joined)) == 0) {
    src = joined;
    len += end.cut_len;
  }
  const u64 start = join ? pos - 2 : pos - 1;
  piece_run run{loc, buf, area, ctype, text, as_is, 0, false, {start, start, nullptr, 0, false}};
  if (rc == 0) rc = send_pieces(&run, src, len);
  if (join && run.taken) --run.units;
  after_write(loc, saw, known ? &end : nullptr, run.out);
  dpi_release_con_msgbuf(con, buf);
  di_free(&dpi_mem_mgmt, area);
  di_free(&dpi_mem_mgmt, owned);
  di_free(&dpi_mem_mgmt, joined);
  // A failed piece leaves the ones before it stored: the count and the
  // locator tell what the server holds.
  if (units_out != nullptr) *units_out = run.units;
  if (rc >= 0 || run.taken) after_stored(loc);
  return rc < 0 ? DSQL_ERROR : static_cast<DPIRETURN>(result);
}

DPIRETURN dpi_lob_truncate_inner(dpi_lob_locator* loc, u64 new_len, u64* out_len) {
  if (!dpi_lob_is_valid(loc)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&loc->diag);
  if (loc->con->async_pending != 0) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_FUNC_SEQUENCE));
  if (loc->assigned == 0) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_HANDLE_STATUS));
  if (loc->encrypted != 0) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_FAILED_TO_DO_FE_ENCRYPTION));
  msgbuf* buf = dpi_alloc_con_msgbuf(loc->con);
  if (buf == nullptr) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_OUT_OF_MEMORY));
  dpi_lob_end end{};
  const bool saw = dpi_lob_sees_value(loc);
  const bool known = dpi_lob_known_end(loc, &end);
  i64 got = 0;
  i32 rc = dpi_req_lob_trunc(loc, buf, static_cast<i64>(new_len), loc->dtype.type == DPI_DT_CLOB ? 1 : 0);
  if (rc < 0) rc = loc_fail(loc, rc);
  if (rc >= 0 && exchange(loc, buf) == 0) rc = dpi_resp_lob_trunc(loc, buf, &got);
  else rc = -1;
  dpi_release_con_msgbuf(loc->con, buf);
  if (rc != 0 && rc != 1) return DSQL_ERROR;
  dpi_trx_note_change(loc->con);
  dpi_lob_info& i = loc->info;
  if (i.kind == DPI_LOB_KIND_INROW) {
    // Cutting at or past the end changes nothing.
    if (dpi_trunc_lob_to_pos(loc, new_len) < 0) rc = -1;
  } else {
    i.total_len = got;
    loc->len_known = 1;
  }
  // A value cut short ends on a whole character (only the last one may be
  // cut), of the length the server gives; one cut at or past its end keeps
  // its end.
  if (known && got >= 0 && static_cast<u64>(got) < end.units) end = dpi_lob_end{static_cast<u64>(got), {}, 0};
  after_write(loc, saw, known ? &end : nullptr, write_outcome{0, 0, nullptr, 0, false});
  if (out_len != nullptr) *out_len = static_cast<u64>(got);
  return static_cast<DPIRETURN>(rc);
}
