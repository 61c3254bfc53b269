// Reading a LOB value through its locator: the length (from the in-row
// copy, or one GET_LOB_LEN exchange), and the value from a start position
// (characters of a CLOB, bytes of a BLOB, from 1) into a text or binary
// buffer: an in-row value from the locator's copy, an out-of-row value in
// GET_LOB_DATA pieces (8,192 characters or 32,768 bytes each).  Pieces are
// converted whole and copied without splitting a character, and none but
// the last is converted up to its end when that falls between two
// characters that convert as one (a Big5 pair of a UTF-8 server's text).
// The units read, the next request's position and the server's length all
// count the CLOB's characters: UTF-16 text, from the copy and from pieces
// alike, is placed by dpi_lob_utf16_text (a surrogate pair is one), and
// narrow text counts the server's characters it stands for.
#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/result/dpi_lob_cmd.h"
#include "dpi/result/dpi_lob_local.h"
#include "dpi/result/dpi_fetch_fill.h"
#include "dpi/core/dpi_hhead.h"
#include "dpi/result/dpi_lob_read.h"
#include "dpi/con/dpi_link.h"
#include "dpi/core/dpi_cnvt.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/result/dpi_val_cnvt.h"
#include "dpi/wire/msgbuf.h"
#include "qz/charset.h"
#include "qz/mem.h"

namespace {

constexpr u32 SCRATCH = 32768;

i32 loc_fail(dpi_lob_locator* loc, i32 code) {
  dpi_lob_diag_put(loc, code, -1, -1, nullptr);
  return -1;
}

bool is_clob(const dpi_lob_locator* loc) { return loc->dtype.type == DPI_DT_CLOB; }

// One piece (the locator's data) from unit pos (1-based) into the buffer:
// characters of a CLOB, bytes of a BLOB.
i32 copy_from_pos(dpi_lob_locator* loc, u64 pos, i16 ctype, u64 count, u8* scratch, u8* dst, i64 cap, i64* units,
                  i64* bytes) {
  if (is_clob(loc)) return dpi_copy_chars_from_pos(loc, pos, ctype, count, scratch, dst, cap, units, bytes);
  return dpi_copy_bytes_from_pos(loc, pos, ctype, count, scratch, dst, cap, units, bytes);
}

// One exchange of the locator's request on a lent buffer: 0 or -1.
template <typename Req>
i32 exchange(dpi_lob_locator* loc, msgbuf* buf, Req req) {
  i32 rc = req(buf);
  if (rc >= 0) {
    if (loc->svr_sel >= 0) buf->svr_sel = loc->svr_sel;
    rc = dpi_msg(loc->con, buf);
  }
  return rc < 0 ? loc_fail(loc, rc) : 0;
}

// An empty text placed in dst (cap bytes): its terminator of term bytes,
// so that a read that returns 0 leaves a terminated text also when it
// placed none.  0, or 1 (70004) when the room cannot hold the terminator.
i32 empty_text(dpi_lob_locator* loc, u8* dst, i64 cap, i64 term) {
  if (term == 0) return 0;
  if (cap < term) {
    dpi_lob_diag_put(loc, DPI_WARN_STR_TRUNCATE, -1, -1, nullptr);
    return 1;
  }
  std::memset(dst, 0, static_cast<size_t>(term));
  return 0;
}

// Reads the value from unit start in GET_LOB_DATA chunks.  A reply after
// the first that has nothing at its position (100: the value shrank since
// the chunk before it, or a server did not mark its last chunk) ends the
// value, and so does an empty chunk: the read returns what it placed, as a
// read that reached the value's end, and never asks again for a chunk
// that did not come (a server that answers empty chunks cannot hold the
// call).  Each chunk's copy terminates the text it placed; an empty chunk
// that is the read's first places an empty, terminated text.
i32 read_outrow(dpi_lob_locator* loc, u64 start, i16 ctype, u64 count, u8* scratch, u8* dst, i64 cap, i64* units,
                i64* bytes) {
  msgbuf* buf = dpi_alloc_con_msgbuf(loc->con);
  if (buf == nullptr) return loc_fail(loc, DPI_ERR_OUT_OF_MEMORY);
  const bool clob = is_clob(loc);
  // The terminator the buffer keeps room for.
  const bool utf16 = ctype == DSQL_C_WCHAR || loc->con->cnvt.local_code == PG_UTF16;
  const i64 term = !clob || ctype == DSQL_C_CHAR ? 0 : (utf16 ? 2 : 1);
  // The count counts characters as the application has them: those of its
  // code page for narrow text, which may stand for more or fewer of the
  // server's (a Big5 code of a letter and its mark, see
  // dpi_cnvt_src_extra); the server's own where its text is placed as it
  // is (dpi_copy_chars_from_pos).
  const dpi_cnvt_info& cv = loc->con->cnvt;
  const bool narrow = clob && !utf16;
  u64 counted = 0;
  i32 rc = 0;
  for (bool first = true;; first = false) {
    const i64 offset = static_cast<i64>(start - 1) + *units;
    if (exchange(loc, buf, [&](msgbuf* b) { return dpi_req_read_lob(loc, b, offset, clob ? 1 : 0); }) < 0) {
      rc = -1;
      break;
    }
    i32 chars = 0;
    rc = dpi_resp_read_lob(loc, buf, &chars);
    if (rc == 100 && !first) {
      rc = 0;  // the text placed ends the value
      break;
    }
    if (rc != 0) break;
    if (loc->info.data_len == 0) {
      if (first) rc = empty_text(loc, dst, cap, term);
      break;
    }
    // A chunk that the value goes on after is converted without a last
    // character that its conversion takes together with what follows (a
    // Big5 pair's letter): the next chunk is asked for from there.
    if (narrow && loc->info.last_piece == 0) {
      const u64 keep = dpi_cnvt_chunk_end(cv.svr_code, cv.local_code, loc->info.data, loc->info.data_len);
      if (keep != 0) loc->info.data_len = static_cast<i32>(keep);
    }
    const u64 want = count == 0 ? 0 : count - counted;
    i64 u = 0, b = 0;
    rc = copy_from_pos(loc, 1, ctype, want, scratch, dst + *bytes, cap - *bytes, &u, &b);
    if (rc == 100) rc = 0;
    if (rc != 0 && rc != 1) break;
    const i64 extra = narrow ? dpi_cnvt_src_extra(cv.svr_code, cv.local_code, dst + *bytes, static_cast<u64>(b)) : 0;
    counted += static_cast<u64>(u - extra);
    *units += u;
    *bytes += b;
    if (rc == 1 || b == 0 || loc->info.last_piece != 0 || (count != 0 && counted >= count)) break;
    if (cap - *bytes <= term) {
      // The buffer is full at the end of this reply's text and the value
      // goes on: answered as a read of an in-row value whose buffer ends
      // before its text, so the caller reads on from the units read.
      dpi_lob_diag_put(loc, DPI_WARN_STR_TRUNCATE, -1, -1, nullptr);
      rc = 1;
      break;
    }
  }
  dpi_release_con_msgbuf(loc->con, buf);
  return rc;
}

}  // namespace

DPIRETURN dpi_lob_get_length_inner(dpi_lob_locator* loc, i64* len) {
  if (!dpi_lob_is_valid(loc)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&loc->diag);
  if (loc->con->async_pending != 0) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_FUNC_SEQUENCE));
  if (loc->assigned == 0) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_HANDLE_STATUS));
  if (len == nullptr) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_NULL_POINTER));
  const dpi_lob_info& i = loc->info;
  if (i.is_null != 0) {
    *len = -1;
    return DSQL_SUCCESS;
  }
  if (i.kind == DPI_LOB_KIND_INROW) {
    if (!is_clob(loc)) {
      *len = i.total_len;
      return DSQL_SUCCESS;
    }
    *len = static_cast<i64>(dpi_lob_char_count(i.data, static_cast<u32>(i.data_len), loc->con->cnvt.svr_code));
    return DSQL_SUCCESS;
  }
  if (loc->len_known == 0) {
    msgbuf* buf = dpi_alloc_con_msgbuf(loc->con);
    if (buf == nullptr) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_OUT_OF_MEMORY));
    i32 rc = exchange(loc, buf, [&](msgbuf* b) { return dpi_req_get_lob_len(loc, b, is_clob(loc) ? 1 : 0); });
    if (rc == 0) rc = dpi_resp_get_lob_len(loc, buf);
    dpi_release_con_msgbuf(loc->con, buf);
    if (rc != 0 && rc != 1) return DSQL_ERROR;
  }
  *len = loc->info.total_len;
  return DSQL_SUCCESS;
}

DPIRETURN dpi_lob_read_inner(dpi_lob_locator* loc, u64 start, i16 ctype, i64 count, void* buf, i64 buf_len,
                             i64* units_out, i64* bytes_out, bool utf16) {
  if (!dpi_lob_is_valid(loc)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&loc->diag);
  if (loc->con->async_pending != 0) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_FUNC_SEQUENCE));
  if (loc->assigned == 0) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_HANDLE_STATUS));
  if (utf16 && ctype == DSQL_C_NCHAR) ctype = DSQL_C_WCHAR;
  if (loc->info.is_null != 0) {
    if (units_out == nullptr) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_NULL_POINTER));
    *units_out = -1;
    if (bytes_out != nullptr) *bytes_out = -1;
    return DSQL_SUCCESS;
  }
  const bool lob64 = loc->con->svr[loc->svr_sel == 1 ? 1 : 0].lob64 != 0;
  if (start == 0 || (start > 0x7FFFFFFFu && !lob64)) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_DESC_INDEX));
  if (buf == nullptr || buf_len <= 0) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_INVALID_DATA_BUF));
  const bool text = ctype == DSQL_C_NCHAR || ctype == DSQL_C_CHAR || ctype == DSQL_C_WCHAR;
  if (!(is_clob(loc) ? text : ctype == DSQL_C_BINARY))
    return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_INVALID_CTYPE));
  auto* scratch = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, SCRATCH, __FILE__, __LINE__));
  if (scratch == nullptr) return static_cast<DPIRETURN>(loc_fail(loc, DPI_ERR_OUT_OF_MEMORY));
  i64 units = 0, bytes = 0;
  const u64 want = count > 0 ? static_cast<u64>(count) : 0;
  i32 rc;
  if (loc->info.kind == DPI_LOB_KIND_INROW)
    rc = copy_from_pos(loc, start, ctype, want, scratch, static_cast<u8*>(buf), buf_len, &units, &bytes);
  else
    rc = read_outrow(loc, start, ctype, want, scratch, static_cast<u8*>(buf), buf_len, &units, &bytes);
  di_free(&dpi_mem_mgmt, scratch);
  if (rc == 0 || rc == 1) {
    if (units_out != nullptr) *units_out = units;
    if (bytes_out != nullptr) *bytes_out = bytes;
  }
  return static_cast<DPIRETURN>(rc);
}
