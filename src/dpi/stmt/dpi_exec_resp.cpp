// The execute-family reply.  Map of this file:
//   reads          the reply reader (head fields at the DPI_EXEC_* offsets)
//   parts          one reader per function code
//   warnings       the per-row warning block of code 121
//   parse          dpi_resp_exec_low and the read-write follow-up
//   positioned     re-execution of a statement on another's cursor, replay
//   validation     dpi_validate_exec
#include "dpi/stmt/dpi_exec_resp.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/wire/dpi_cmd.h"

#include <atomic>
#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/stmt/dpi_exec_req.h"
#include "dpi/result/dpi_fetch.h"
#include "dpi/con/dpi_dtfmt.h"
#include "dpi/stmt/dpi_outparam.h"
#include "dpi/con/dpi_trx.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/con/dpi_link.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_fcode.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/xdec.h"

namespace {

// The read-write room's queue of tasks to replay; NULL until it is installed.
std::atomic<dpi_sync_queue_fn> g_sync_queue{nullptr};

}  // namespace

// The release store pairs with the acquire load in dpi_syn_rw_sql, so a thread that sees the hook
// also sees what its installer wrote before this call.
void dpi_exec_resp_set_sync_queue(dpi_sync_queue_fn fn) { g_sync_queue.store(fn, std::memory_order_release); }

namespace {

// A reply being read: its first byte (the head; body offsets count from
// it), the bytes that may be read [p, p + len), and the position.
struct rd {
  const u8* p;
  u32 len;
  qz_rd r;
  // Counts from the head's first byte, not from the body, so the result can be handed to the row
  // buffer reader and given back to seek.
  u32 off() const { return dpi_rd_off(&r, p); }
  u32 left() const { return static_cast<u32>(qz_rd_left(&r)); }
  bool has(u64 n) const { return qz_rd_left(&r) >= n; }
};

// A start past the end leaves the reader at its end, so later reads fail instead of starting from
// a wrong place.
rd rd_make(const u8* reply, u32 len, u32 at) {
  rd r{reply, len, qz_rd_make(reply, len)};
  if (!qz_rd_skip(&r.r, at)) r.r.pos = r.r.end;
  return r;
}

// Moves to offset `at` of the reply; false (at the end) when it lies past
// the bytes that may be read.
bool seek(rd* r, u64 at) {
  // The offset is compared in 64 bits before the pointer is formed, so a large offset cannot wrap
  // into the reply.
  if (at > r->len) {
    r->r.pos = r->r.end;
    return false;
  }
  r->r.pos = r->p + at;
  return true;
}

// A received text converted by the receive mode into a new buffer of
// 4 n + 1 bytes, terminated; NULL when memory is short.
char* convert_text(const dpi_con* con, const u8* text, u32 n) {
  // Worked out in 64 bits: n = 10 gives 41, while n = 0x40000000 gives 2^32 + 1, which no longer
  // fits a u32 size and is refused below.
  const u64 size = 4ull * n + 1;
  if (size > UINT32_MAX) return nullptr;
  auto* out = static_cast<char*>(di_malloc(&dpi_mem_mgmt, size, __FILE__, __LINE__));
  if (out == nullptr) return nullptr;
  // GB18030 extends GBK, so text in this receive mode is passed on with no conversion. The same
  // mapping is made wherever this file converts received text.
  const i32 mode = con->cnvt.recv_mode == DPI_CNVT_GBK_TO_GB18030 ? DPI_CNVT_NONE : con->cnvt.recv_mode;
  u32 w = 0;
  // The limit of size - 1 keeps the last byte free for the terminator.
  dpi_cnvt_text(mode, con->cnvt.svr_code, con->cnvt.local_code, text, n, out, static_cast<u32>(size - 1), &w);
  out[w] = '\0';
  return out;
}

// Gives the bytes of one entry in the ROWID list. Below protocol level 9 it is 8 whatever the
// flags say. From level 9 the flags decide, with the 12-byte form winning when both are set. 0
// means that neither form is named, and the callers then pass over no list.
u32 rowid_entry(const dpi_con* con, u8 flags) {
  if (con->proto_level < 9) return 8;
  if ((flags & DPI_EXEC_FLAG_ROWID12) != 0) return 12;
  return (flags & DPI_EXEC_FLAG_ROWID8) != 0 ? 8 : 0;
}

// The i32 n and n entries of a list (8-byte affected counts or ROWIDs);
// false when it leaves the reply.
bool skip_list(rd* r, u32 entry) {
  // Works on a copy, so a refused list leaves the caller's reader where it was. A negative count
  // is refused before it is widened. With n = 3 and 8-byte entries the reader moves 4 + 24 = 28
  // bytes.
  qz_rd t = r->r;
  i32 n;
  if (!qz_rd_i32(&t, &n) || n < 0 || !qz_rd_skip(&t, static_cast<u64>(n) * entry)) return false;
  r->r = t;
  return true;
}

// ---- parts ------------------------------------------------------------

i32 part_rowid(dpi_stmt* stmt, rd* r) {
  // From protocol level 9 the ROWID is the next DPI_ROWID_LEN bytes of the body and the reader
  // moves past it. At older levels it is a 64-bit value in the head, converted here, and the
  // reader stays put. v_part must skip by the same rule.
  const dpi_con* con = stmt->con;
  if (con->proto_level >= 9) {
    if (!qz_rd_bytes(&r->r, stmt->rowid, DPI_ROWID_LEN))
      return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
    return 0;
  }
  qzrd_bin_from_old_rowid(con->rowid_bits_epno, con->rowid_bits_real, con->rowid_max_hpno, con->rowid_max_epno,
                          dpi_head_i64(r->p, DPI_EXEC_OLD_ROWID), stmt->rowid);
  return 0;
}

// The output block (with the per-row counts of the array form); keeps a
// raw copy for streamed parameters.  *overrun is set when the block's
// parser claims more bytes than the reply holds.
i32 part_out_block(dpi_stmt* stmt, rd* r, bool array_form, bool* counts_done, bool* overrun) {
  const u8* block = r->r.pos;
  const u32 avail = r->left();
  u32 used = 0;
  i32 rc;
  *counts_done = false;
  *overrun = false;
  if (array_form) {
    // The count list starts where the block ends, so the block is measured by its validator before
    // any parameter is filled.
    u32 block_len = 0;
    if (dpi_validate_out_block(stmt, block, avail, &block_len) != DPI_SUCCESS)
      return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
    // The block is followed by an i32 n and n 8-byte counts. Requiring n to equal the rows of this
    // message keeps the row_map lookups below within the message.
    qz_rd c = qz_rd_make(block, avail);
    i32 n;
    if (!qz_rd_skip(&c, block_len) || !qz_rd_i32(&c, &n) || n != stmt->batch.rows ||
        qz_rd_left(&c) < 8ull * static_cast<u32>(n))
      return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
    // The spare 8 bytes keep the request from being for zero bytes when the message has no rows.
    auto* counts = static_cast<i64*>(di_malloc(&dpi_mem_mgmt, 8ull * static_cast<u32>(n) + 8, __FILE__, __LINE__));
    if (counts == nullptr) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_OUT_OF_MEMORY);
    const dpi_desc* apd = stmt->cur_apd;
    for (i32 i = 0; i < n; ++i) {
      qz_rd_i64(&c, &counts[i]);
      // row_map turns a row of this message into its parameter set in the application's arrays.
      // The two differ when the message does not carry every set from the first, so the array is
      // indexed by set and bounded by array_size.
      const u64 set = static_cast<u64>(stmt->batch.row_map[i]);
      if (apd->affect_rows_ptr != nullptr && set < apd->array_size) apd->affect_rows_ptr[set] = counts[i];
    }
    rc = dpi_fill_out_param_rows(stmt, block, avail, &used, counts);
    di_free(&dpi_mem_mgmt, counts);
    // The reader c now stands after the counts, so used covers the block and its list. A block of
    // 20 bytes with 3 rows gives 20 + 4 + 24 = 48, and the skip at the end passes both.
    used = dpi_rd_off(&c, block);
    *counts_done = true;
  } else if (stmt->con->proto_level >= 12) {
    rc = dpi_fill_out_param2(stmt, block, avail, &used);
  } else {
    rc = dpi_fill_out_param(stmt, block, avail, &used);
  }
  if (used > avail) {
    *overrun = true;
    // Nobody can tell where the next part starts once the block has claimed too much, so the
    // reader goes to its end. An error the parser already reported is kept in preference to the
    // general one.
    r->r.pos = r->r.end;
    return rc < 0 ? rc : dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  }
  if (stmt->out_streamed != 0) {
    // The new copy is made before the old one is freed, so short memory leaves the earlier out_raw
    // in place. The extra byte avoids a request for zero bytes when used is 0.
    auto* raw = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, used + 1, __FILE__, __LINE__));
    if (raw == nullptr) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_OUT_OF_MEMORY);
    std::memcpy(raw, block, used);
    di_free(&dpi_mem_mgmt, stmt->out_raw);
    stmt->out_raw = raw;
    stmt->out_raw_len = used;
    // Reading of streamed values starts over with the new copy: no row is chosen and each
    // parameter's offset goes back to 0. Parameter numbers start at 1, hence the loop bounds.
    stmt->out_row = -1;
    for (u32 k = 1; k <= stmt->ipd.count; ++k) dpi_ipd(&stmt->ipd, k)->getdata_offset = 0;
  }
  qz_rd_skip(&r->r, used);
  return rc;
}

// For callers that act on the return code alone and read nothing more after a failure.
i32 part_out_block(dpi_stmt* stmt, rd* r, bool array_form, bool* counts_done) {
  bool overrun;
  return part_out_block(stmt, r, array_form, counts_done, &overrun);
}

// Returns 1 rather than 0, so that the statement ends with information; the details are in the
// diagnostic records added by the block reader.
i32 part_warnings(dpi_stmt* stmt, rd* r) {
  u32 used = 0;
  if (dpi_resp_exec_build_idu_warn_diag(stmt, r->r.pos, r->left(), &used) != 0) return -1;
  qz_rd_skip(&r->r, used);
  return 1;
}

// Function codes 2, 3 and 4 (and 44 outside code 107).
i32 part_affected(dpi_stmt* stmt, rd* r, i32 sel) {
  // The body holds, in this order and each only when the head announces it, the output block, the
  // affected counts, the ROWID list and the per-row warnings. Each must be passed exactly, or the
  // next is read from the wrong place. v_affected walks the same order.
  const u8* h = r->p;
  const u8 flags = dpi_head_u8(h, DPI_EXEC_FLAGS);
  // The counts come from the peer: a sum past the 64-bit range is a broken
  // reply, not a count to wrap.
  if (__builtin_add_overflow(stmt->diag.row_count, stmt->batch.affected, &stmt->diag.row_count)) {
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  }
  stmt->batch.affected = stmt->diag.row_count;
  i32 rc = 0;
  bool counts_done = false;
  if (dpi_head_u16(h, DPI_EXEC_OUT_PARAMS) != 0) {
    stmt->cursor_svr = sel;
    bool overrun = false;
    rc = part_out_block(stmt, r, (flags & DPI_EXEC_FLAG_COUNTS) != 0, &counts_done, &overrun);
    // A failure to fill a parameter does not stop the walk when the block's length is still known:
    // the lists and warnings after it are read too, and rc is returned at the end.
    if (rc < 0 && overrun) return rc;
  }
  // The array form has already consumed this list. Otherwise the counts are not delivered, but
  // they must be passed to reach the ROWIDs and warnings.
  if ((flags & DPI_EXEC_FLAG_COUNTS) != 0 && !counts_done && !skip_list(r, 8))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  const u32 entry = rowid_entry(stmt->con, flags);
  if ((flags & DPI_EXEC_FLAG_ROWIDS) != 0 && entry != 0 && !skip_list(r, entry))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  if (dpi_head_i32(h, MSG_HDR_RET) == DPI_RET_PER_ROW_WARN) {
    const i32 w = part_warnings(stmt, r);
    // A failed warning block comes first, then an earlier negative rc, and only then the 1 that
    // stands for recorded warnings.
    return w < 0 ? -1 : (rc < 0 ? rc : w);
  }
  return rc;
}

i32 part_result_set(dpi_stmt* stmt, msgbuf* buf, rd* r, i32 sel) {
  const u8* h = r->p;
  stmt->cursor_svr = sel;
  // The cursor is set up from the head before stmt->cursor is read, since the row data below goes
  // into it.
  if (dpi_resp_init_cursor(stmt, h) != 0) return -1;
  dpi_cursor* cur = stmt->cursor;
  const i64 total = dpi_head_i64(h, DPI_EXEC_ROWS);
  const u32 rows = dpi_head_u32(h, DPI_EXEC_ROWS_IN_REPLY);
  if (dpi_head_u8(h, DPI_RS_FORM_AT) == DPI_FORM_RAW_PKG) {
    // Kept undecoded: the cursor holds the rows the head counts.
    if (dpi_rows_total_check(total, 0, rows) != DPI_SUCCESS)
      return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
    // The copy starts right after the head, wherever the main reader stands, and runs to the end
    // of the parts.
    qz_rd all = rd_make(h, r->len, MSG_HDR_SIZE).r;
    const u32 body = static_cast<u32>(qz_rd_left(&all));
    const u8* bytes = nullptr;
    qz_rd_view(&all, body, &bytes);
    // The buffer is replaced only when the body and its slack do not fit, so a cursor used again
    // keeps its larger buffer.
    if (cur->bd.raw_cap < body + DPI_PKG_BUF_SLACK) {
      const i32 rc = dpi_realloc_bdta_rs_buf(&cur->bd.raw, &cur->bd.raw_cap, body);
      if (rc != DPI_SUCCESS) return dpi_fail(&stmt->diag, &stmt->con->cnvt, rc);
    }
    if (body != 0) std::memcpy(cur->bd.raw, bytes, body);
    cur->bd.raw_len = body;
    cur->total_rows = total;
    cur->bd.svr_total = total;
    cur->bd.rows_last = rows;
    dpi_cursor_note_delivered(cur, 0, rows);
    // The package takes up all the rest of the reply, so nothing is left for another part.
    r->r.pos = r->r.end;
    return 0;
  }
  // The row buffer reader works with an offset from the head and moves it. The seek afterwards
  // brings this reader level with it.
  u32 off = r->off();
  const i32 rc = dpi_resp_rs_rowbuf(sel, stmt, h, r->len, dpi_head_u16(h, DPI_EXEC_COLS), total, rows,
                                    dpi_head_u32(h, DPI_EXEC_CACHE_END), &off, buf);
  seek(r, off);
  return rc;
}

i32 part_session(dpi_stmt* stmt, rd* r, i16 fcode, i32 sel) {
  dpi_con* con = stmt->con;
  qz_rd* b = &r->r;
  switch (fcode) {
    case DPI_FC_TRX_SET: {
      u16 a = 0;
      u8 m = 0;
      // One test covers the u16 and the u8, so the two reads after it need no check of their own.
      if (!r->has(3)) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
      qz_rd_u16(b, &a);
      qz_rd_u8(b, &m);
      if (dpi_head_u16(r->p, DPI_EXEC_SQL_TYPE) == DPI_SQL_TYPE_SET_TRX) {
        // The fourth byte is optional: without it, or with a value other than 1, trx_open stays as
        // it was. v_part accepts 3 or 4 bytes for this statement type.
        u8 open;
        if (qz_rd_u8(b, &open) && open == 1) con->trx_open = 1;
      } else {
        // Isolation and access mode are kept per server, so only the entry of the server that
        // answered changes.
        con->svr[sel].isolation = a;
        con->svr[sel].access_mode = m;
      }
      return 0;
    }
    case DPI_FC_NAME: {
      u32 n;
      const u8* name;
      if (!qz_rd_u32(b, &n) || n > DPI_NAME_MAX || !qz_rd_view(b, n, &name))
        return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
      const i32 mode = con->cnvt.recv_mode == DPI_CNVT_GBK_TO_GB18030 ? DPI_CNVT_NONE : con->cnvt.recv_mode;
      u32 w = 0;
      dpi_cnvt_text(mode, con->cnvt.svr_code, con->cnvt.local_code, name, n, con->svr[sel].name_text, DPI_NAME_MAX, &w);
      con->svr[sel].name_text[w] = '\0';
      return 0;
    }
    case DPI_FC_TIME_ZONE:
      if (!qz_rd_i16(b, &con->time_zone)) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
      return 0;
    case DPI_FC_LANG: {
      u8 lang, second;
      if (!qz_rd_u8(b, &lang)) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
      // When a second byte is present it replaces the first.
      if (qz_rd_u8(b, &second)) lang = second;
      con->lang2 = lang;
      return 0;
    }
    case DPI_FC_NUM_CHARS: {
      const u8* c;
      if (!qz_rd_view(b, 2, &c)) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
      con->num_chars[0] = static_cast<char>(c[0]);
      con->num_chars[1] = static_cast<char>(c[1]);
      con->num_chars[2] = '\0';
      if (con->num_chars[0] != '.') dpi_set_dtfmt(con);
      return 0;
    }
    default: {  // DPI_FC_DTFMT_FIRST..DPI_FC_DTFMT_LAST: a date format
      // Indexed by the distance from DPI_FC_DTFMT_FIRST: the first code gives 2, the second 3, the
      // third 1. It has five entries, so a session code added to this switch without its own case
      // would read past it.
      static const i32 KIND[] = {2, 3, 1, 0, 4};
      u8 n;
      const u8* fmt;
      if (!qz_rd_u8(b, &n) || !qz_rd_view(b, n, &fmt))
        return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
      char text[DPI_DTFMT_MAX + 1];
      u32 out = 0;
      const i32 rc = dpi_cvt_dtfmt_str(&stmt->diag, con, fmt, n, text, &out);
      // A format that cannot be converted leaves the connection's format unchanged and ends the
      // statement with 1, not with a failure.
      if (rc != 0) return 1;
      dpi_set_dtfmt_str(KIND[fcode - DPI_FC_DTFMT_FIRST], con, text, out, con->dec_char);
      return 0;
    }
  }
}

i32 part_plan(dpi_stmt* stmt, rd* r) {
  u32 n;
  const u8* text;
  if (!qz_rd_u32(&r->r, &n) || !qz_rd_view(&r->r, n, &text))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  char* conv = convert_text(stmt->con, text, n);
  // When memory is short the earlier plan text stays and the statement still succeeds.
  if (conv != nullptr) dpi_stmt_set_text(&stmt->plan_text, conv);
  return 0;
}

// Finds the statement whose cursor the server named by id. A pos_stmt already set is kept. Each
// statement has one id per server, so the compare uses the server that answered. Without a match
// pos_stmt stays NULL.
void find_pos_stmt(dpi_stmt* stmt, const u8* h, i32 sel) {
  if (stmt->pos_stmt != nullptr) return;
  const i32 id = dpi_head_i32(h, MSG_HDR_STMT_ID);
  for (dpi_stmt* s = stmt->con->stmts; s != nullptr; s = s->next)
    if (s != stmt && s->svr_stmt_id[sel] == id) {
      stmt->pos_stmt = s;
      return;
    }
}

// Reads the part that belongs to the function code. A negative result is a failure, 1 means
// information was recorded and 0 is plain success. v_part holds the matching shapes, so a change
// to what is read here needs the same change there.
i32 part_of(dpi_stmt* stmt, msgbuf* buf, rd* r, i16 fcode, i32 sel) {
  const u8* h = r->p;
  const i32 ret = dpi_reply_ret(buf);
  const bool has_out = dpi_head_u16(h, DPI_EXEC_OUT_PARAMS) != 0;
  bool counts_done;
  dpi_con* con = stmt->con;
  switch (fcode) {
    case DPI_FC_QUERY:
      return part_result_set(stmt, buf, r, sel);
    case DPI_FC_ROWID:
    case DPI_FC_ROWID2:
      // The ROWID stands before the output block and lists, so it must be read first.
      if (part_rowid(stmt, r) != 0) return -1;
      return part_affected(stmt, r, sel);
    case DPI_FC_AFFECTED:
      return part_affected(stmt, r, sel);
    case DPI_FC_COMMIT:
    case DPI_FC_ROLLBACK:
      // The connection's transaction state is changed before the cursors are handled; the last
      // argument is 1 for a rollback and 0 for a commit.
      con->trx_open = 0;
      con->trx_ended = 1;
      dpi_cursors_after_trx_end(con, fcode == DPI_FC_ROLLBACK ? 1 : 0);
      return 0;
    case DPI_FC_PLAN:
      return part_plan(stmt, r);
    case DPI_FC_CALL: {
      // Undoes the 1 that dpi_resp_exec_low set just before, since a call may have further results
      // to fetch.
      stmt->no_more_results = 0;
      stmt->cursor_svr = sel;
      i32 rc = 0;
      if (has_out) rc = part_out_block(stmt, r, false, &counts_done);
      // The result set follows the output block, so it is not read when the block failed. If both
      // are present, a result set failure wins and otherwise the block's code is returned.
      if (rc >= 0 && dpi_head_u16(h, DPI_EXEC_COLS) != 0) {
        const i32 rs = part_result_set(stmt, buf, r, sel);
        return rs < 0 ? rs : rc;
      }
      return rc;
    }
    case DPI_FC_CALL_OUT:
      // Such a reply carries no output block, whatever the head's parameter count says.
      if (ret == DPI_RET_NO_DATA) {
        dpi_stmt_diag(stmt, DPI_RET_NO_DATA, -1, -1);
        return 1;
      }
      return has_out ? part_out_block(stmt, r, false, &counts_done) : 0;
    case DPI_FC_CURSOR_OF:
    case DPI_FC_CURSOR_OF_ROWID:
      // With DPI_RET_MULTI_STMT_CURSOR the statement has not run on a row yet, so the reply has no
      // ROWID to read.
      if (fcode == DPI_FC_CURSOR_OF_ROWID && ret != DPI_RET_MULTI_STMT_CURSOR && part_rowid(stmt, r) != 0) return -1;
      stmt->cursor_svr = sel;
      if (has_out) return part_out_block(stmt, r, false, &counts_done);
      if (ret != DPI_RET_MULTI_STMT_CURSOR) return 0;
      // The other cursor must be known before the statement is sent again, because the new request
      // carries that cursor's position. It goes to the same server under the same login
      // generation.
      find_pos_stmt(stmt, h, sel);
      return dpi_exec_cursor_stmt(stmt, sel, buf->login_gen);
    case DPI_FC_ROW_COUNTS:
      if ((dpi_head_u8(h, DPI_EXEC_FLAGS) & DPI_EXEC_FLAG_COUNTS) != 0 && !skip_list(r, 8))
        return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
      return ret == DPI_RET_PER_ROW_WARN ? part_warnings(stmt, r) : 0;
    default:
      return dpi_fcode_is_session_setting(fcode) != 0 ? part_session(stmt, r, fcode, sel) : 0;
  }
}

}  // namespace

// ---- warnings -------------------------------------------------------------

namespace {

// The rows of a message that error entries of its per-row block name: the
// server did not store them.  A row with several entries is refused once.
struct refused_rows {
  u8* seen = nullptr;  // one byte a row of the message, made at the first error
  ~refused_rows() { di_free(&dpi_mem_mgmt, seen); }
  bool mark(dpi_stmt* stmt, u32 row) {
    // The caller has checked that row is below this count, which keeps seen[row] inside the array.
    // Messages without error entries never allocate it.
    const u64 rows = static_cast<u64>(stmt->batch.rows);
    if (seen == nullptr) {
      seen = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, rows, __FILE__, __LINE__));
      if (seen == nullptr) return false;
      std::memset(seen, 0, rows);
    }
    // With two error entries for row 2, the first calls dpi_batch_row_refused and the second finds
    // the mark set, so the batch counts the row once.
    if (seen[row] == 0) dpi_batch_row_refused(stmt, row);
    seen[row] = 1;
    return true;
  }
};

}  // namespace

i32 dpi_resp_exec_build_idu_warn_diag(dpi_stmt* stmt, const u8* block, u32 avail, u32* len) {
  const dpi_con* con = stmt->con;
  // Drops the records already added from this block, so a broken reply leaves one error and not
  // half a list of warnings.
  auto invalid = [&] {
    dpi_diag_clear(&stmt->diag);
    dpi_stmt_diag(stmt, DPI_ERR_INVALID_COMM_MSG, -1, -1);
    return -1;
  };
  qz_rd w = qz_rd_make(block, avail);
  u32 n;
  if (!qz_rd_skip(&w, DPI_WARN_BLOCK_SKIP) || !qz_rd_u32(&w, &n)) return invalid();
  refused_rows refused{};
  for (u32 i = 0; i < n; ++i) {
    u32 row;
    i32 code;
    u16 tlen;
    const u8* t;
    if (!qz_rd_u32(&w, &row) || !qz_rd_i32(&w, &code) || !qz_rd_u16(&w, &tlen)) return invalid();
    // The row is checked here because it indexes row_map and the refused marks below. The text
    // limit also has to stay within the 1024-byte buffer that receives the copy.
    if (tlen < 1 || tlen > DPI_WARN_TEXT_MAX || row >= static_cast<u64>(stmt->batch.rows) || !qz_rd_view(&w, tlen, &t))
      return invalid();
    char text[1024], conv[2048];
    std::memcpy(text, t, tlen);
    const i32 mode = con->cnvt.recv_mode == DPI_CNVT_GBK_TO_GB18030 ? DPI_CNVT_NONE : con->cnvt.recv_mode;
    u32 out = 0;
    dpi_cnvt_text(mode, con->cnvt.svr_code, con->cnvt.local_code, text, tlen, conv, sizeof conv - 1, &out);
    conv[out] = '\0';
    // Records number parameter sets from 1: a row whose row_map entry is 6 is reported as row 7.
    dpi_diag_add_rec(&stmt->diag, code, -1, stmt->batch.row_map[row] + 1, conv, con->cnvt.lang, con->cnvt.local_code);
    // A negative code is an error that kept the row from being stored; other codes are warnings
    // and the row counts as done.
    if (code < 0 && !refused.mark(stmt, row)) return dpi_fail(&stmt->diag, &con->cnvt, DPI_ERR_OUT_OF_MEMORY);
  }
  *len = dpi_rd_off(&w, block);
  return 0;
}

// ---- parse ------------------------------------------------------------------

i32 dpi_resp_exec_low(dpi_stmt* stmt, msgbuf* buf, i32* trx_word, i32* replay) {
  dpi_con* con = stmt->con;
  *replay = 0;
  *trx_word = 0;
  stmt->executed = 1;
  stmt->values_seen = __atomic_load_n(&con->data_epoch, __ATOMIC_RELAXED);
  // Nothing of the head may be read before this test. On this path both output words are 0, so the
  // caller starts no replay.
  if (buf->recv_len < MSG_HDR_SIZE) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  // Maps every value but 1 to 0, which keeps sel a valid index into the per-server pairs.
  const i32 sel = buf->svr_sel == 1 ? 1 : 0;
  u32 end;
  (void)dpi_reply_end(buf, &end);  // the parts stop at a status block
  rd r = rd_make(buf->recv_buf, end, MSG_HDR_SIZE);
  const u8* h = r.p;
  const i16 fcode = dpi_sqlret2fcode(dpi_head_u16(h, DPI_EXEC_SQL_TYPE));
  stmt->fcode = fcode;
  *replay = con->rw_active != 0 && dpi_fcode_is_replayed(fcode) != 0;
  *trx_word = dpi_head_i32(h, DPI_EXEC_TRX);
  const i32 ret = dpi_reply_ret(buf);
  // Before the parse, which may hand the reply's rows to the result-set
  // cache: a statement that changed data keeps them out of it.
  dpi_trx_note_exec(con, fcode, *trx_word, ret);
  const u32 print_len = dpi_head_u32(h, DPI_EXEC_PRINT_LEN);
  const u8* print = nullptr;
  if (ret < 0) {
    char text[DPI_MSG_TEXT_BUF];
    const i64 end = dpi_reply_err_msg(buf, &con->cnvt, text);
    if (end < 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
    dpi_diag_add_rec(&stmt->diag, ret, -1, -1, text, con->cnvt.lang, con->cnvt.local_code);
    // In an error reply the printed text follows the message. It is optional here: if it does not
    // fit, the server's error is still what the caller gets.
    seek(&r, static_cast<u64>(end));
    if (print_len != 0 && qz_rd_view(&r.r, print_len, &print))
      dpi_stmt_set_text(&stmt->print_text, convert_text(con, print, print_len));
    return -1;
  }
  if (print_len != 0) {
    // On success the printed text comes first in the body, so it must be passed before the
    // function code's part. Here a length that does not fit is a broken reply.
    if (!qz_rd_view(&r.r, print_len, &print)) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
    dpi_stmt_set_text(&stmt->print_text, convert_text(con, print, print_len));
  }
  i32 warn = 0;
  // Per-row warnings are left out because the part reader records them row by row and returns its
  // own 1.
  if (ret != 0 && ret != DPI_RET_PER_ROW_WARN && dpi_is_recorded_warning(ret)) {
    dpi_stmt_diag(stmt, ret, -1, -1);
    warn = 1;
  }
  stmt->updatable = dpi_head_u8(h, DPI_EXEC_UPDATABLE);
  // Must be set before part_of, since part_affected adds the batch's earlier count to it.
  stmt->diag.row_count = dpi_head_i64(h, DPI_EXEC_ROWS);
  stmt->diag.exec_id = dpi_head_i32(h, DPI_EXEC_ID);
  stmt->no_more_results = 1;
  const i32 rc = part_of(stmt, buf, &r, fcode, sel);
  // A recorded warning raises a result of 0 to 1 but does not hide a failure.
  return warn != 0 && rc >= 0 ? 1 : rc;
}

// Tests the head alone for the replies on which part_of may send the statement again, so a caller
// can ask before parsing.
i32 dpi_resp_exec_waits_for_row(const msgbuf* buf) {
  const i16 fcode = dpi_sqlret2fcode(dpi_buf_head<u16>(buf, DPI_EXEC_SQL_TYPE));
  const bool positioned = fcode == DPI_FC_CURSOR_OF || fcode == DPI_FC_CURSOR_OF_ROWID;
  return positioned && dpi_buf_head<i32>(buf, MSG_HDR_RET) == DPI_RET_MULTI_STMT_CURSOR ? 1 : 0;
}

i32 dpi_resp_exec(dpi_stmt* stmt, msgbuf* buf) {
  i32 word = 0, replay = 0;
  const i32 sel = buf->svr_sel == 1 ? 1 : 0;
  const u64 gen = buf->login_gen;
  i32 rc = dpi_resp_exec_low(stmt, buf, &word, &replay);
  // The statement is repeated on the other server after success, or when the first error says a
  // standby refused to modify data. In that second case the replay's result replaces the failure.
  if (replay != 0 && (rc == 0 || rc == 1 || (stmt->diag.count != 0 && stmt->diag.first.code == EC_TRY_TO_MODIFY_USER_DATABASE_AT_STANDBY)))
    rc = dpi_syn_rw_sql(stmt, sel, gen, 0);
  // The route changes after the replay, which chose its server from sel. Function codes that keep
  // the route skip this.
  if (dpi_fcode_keeps_route(stmt->fcode) == 0) dpi_resp_switch_con_svr(stmt->con, sel, word);
  return rc;
}

// ---- positioned statements and replay -----------------------------------

namespace {

msgbuf* heap_buf() {
  auto* buf = static_cast<msgbuf*>(di_malloc(&dpi_mem_mgmt, sizeof(msgbuf), __FILE__, __LINE__));
  if (buf != nullptr) msgbuf_init(buf, MSGBUF_KIND_POOL);
  return buf;
}

}  // namespace

// Sends the statement again with the position of the cursor found by find_pos_stmt. It uses a
// buffer of its own because the caller is still parsing the reply in the first one. The answer
// goes through dpi_resp_exec like any other, so its result becomes the statement's.
i32 dpi_exec_cursor_stmt(dpi_stmt* stmt, i32 svr, u64 login_gen) {
  dpi_con* con = stmt->con;
  msgbuf* buf = heap_buf();
  if (buf == nullptr) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_OUT_OF_MEMORY);
  dpi_req_begin(buf, con->svr[0].svr_ver_num >= DPI_SVR_VER_EXEC2 + 1 ? DPI_CMD_EXECUTE2 : DPI_CMD_EXECUTE, stmt);
  u8* h = msgbuf_hdr(buf);
  h[20] = dpi_con_autocommit(con);
  h[23] = stmt->cursor_type == 0 ? 1 : 0;
  // The fields are written after dpi_req_begin has started the request, and the length is set once
  // the head is complete.
  msg_put_u64(h + 32, dpi_stmt_pos_exec_pos(stmt));
  msgbuf_set_nlen(buf);
  buf->svr_sel = svr;
  buf->login_gen = login_gen;
  // Read before the exchange, while the buffer still holds the request; the reply is validated by
  // the command that asked for it.
  const u16 cmd = dpi_head_u16(h, MSG_HDR_CMD);
  i32 rc = dpi_msg(con, buf);
  if (rc == DPI_SUCCESS) rc = dpi_msg_validate(cmd, buf, con);
  if (rc != DPI_SUCCESS) {
    rc = dpi_fail(&stmt->diag, &stmt->con->cnvt, rc);
    dpi_free_own_msgbuf(con, buf);
    return rc;
  }
  rc = dpi_resp_exec(stmt, buf);
  dpi_free_own_msgbuf(con, buf);
  return rc;
}

// Repeats the statement on the server that did not run it, so that both have the same session
// state. Returns 0 when the replay is done or left to the queue, and -1 when the exchange fails
// or, with no_queue set, when the replay fails.
i32 dpi_syn_rw_sql(dpi_stmt* stmt, i32 svr, u64 login_gen, i32 no_queue) {
  dpi_con* con = stmt->con;
  const i32 other = svr == 0 ? 1 : 0;
  dpi_diag_clear(&stmt->diag);
  msgbuf* buf = heap_buf();
  bool done = false;
  if (buf != nullptr && stmt->sql != nullptr &&
      dpi_req_prepare_in(stmt, buf, stmt->sql, stmt->sql_text_code, 1) == 0) {
    buf->svr_sel = other;
    buf->login_gen = login_gen;
    // Each server gave the statement its own id, so the request must carry the one of the server
    // it goes to.
    msg_put_u32(msgbuf_hdr(buf) + MSG_HDR_STMT_ID, static_cast<u32>(stmt->svr_stmt_id[other]));
    // The message must reach the chosen server, so it is sent without the read-write switch. A
    // failed exchange is reported at once and not queued; a refused or malformed reply goes on to
    // the queue.
    const i32 rc = dpi_msg_without_rw_switch(con, buf);
    if (rc != DPI_SUCCESS) {
      dpi_stmt_diag(stmt, rc, -1, -1);
      dpi_free_own_msgbuf(con, buf);
      return -1;
    }
    if (buf->recv_len >= MSG_HDR_SIZE && dpi_reply_ret(buf) >= 0) {
      const i16 f = dpi_sqlret2fcode(dpi_head_u16(buf->recv_buf, DPI_EXEC_SQL_TYPE));
      qz_rd b = dpi_reply_rd(buf, MSG_HDR_SIZE);
      u32 n = 0;
      const u8* name = nullptr;
      // For most codes a reply that is not an error is enough. A name reply also has to be read,
      // since name_text is kept per server, and a malformed one counts as not done.
      if (f != DPI_FC_NAME) {
        done = true;
      } else if (qz_rd_u32(&b, &n) && n <= DPI_NAME_MAX && qz_rd_view(&b, n, &name)) {
        u32 w = 0;
        const i32 mode = con->cnvt.recv_mode == DPI_CNVT_GBK_TO_GB18030 ? DPI_CNVT_NONE : con->cnvt.recv_mode;
        dpi_cnvt_text(mode, con->cnvt.svr_code, con->cnvt.local_code, name, n, con->svr[other].name_text, DPI_NAME_MAX,
                      &w);
        con->svr[other].name_text[w] = '\0';
        done = true;
      }
    }
  }
  if (buf != nullptr) dpi_free_own_msgbuf(con, buf);
  if (done) return 0;
  // A replay of a queued task is not queued again: its failure is the
  // caller's to report.
  if (no_queue != 0) return -1;
  // Acquire makes what the installer prepared visible before the hook is called. The task names
  // the other server and the login generation it belongs to.
  const dpi_sync_queue_fn queue = g_sync_queue.load(std::memory_order_acquire);
  if (stmt->sql != nullptr && queue != nullptr) queue(con, 1, other, login_gen, stmt->sql, stmt->sql_text_code);
  return 0;
}

// ---- validation --------------------------------------------------------------

i32 dpi_validate_resp_exec_build_idu_warn_diag(dpi_stmt* stmt, const u8* block, u32 avail, u32* len) {
  (void)stmt;
  // Checks only that the entries fit. Row numbers and text limits are left to the builder, which
  // knows the batch. Each turn consumes at least 10 bytes, so a huge count ends at the first entry
  // that does not fit.
  qz_rd w = qz_rd_make(block, avail);
  u32 n;
  if (!qz_rd_skip(&w, DPI_WARN_BLOCK_SKIP) || !qz_rd_u32(&w, &n)) return DPI_ERR_INVALID_COMM_MSG;
  for (u32 i = 0; i < n; ++i) {
    u16 tlen;
    if (!qz_rd_skip(&w, 8) || !qz_rd_u16(&w, &tlen) || !qz_rd_skip(&w, tlen)) return DPI_ERR_INVALID_COMM_MSG;
  }
  *len = dpi_rd_off(&w, block);
  return DPI_SUCCESS;
}

namespace {

bool v_out_block(dpi_stmt* stmt, rd* r) {
  if (dpi_head_u16(r->p, DPI_EXEC_OUT_PARAMS) == 0) return true;
  u32 used = 0;
  // The block's layout depends on the statement's parameters, so without a statement a reply that
  // announces output parameters is refused.
  if (stmt == nullptr || dpi_validate_out_block(stmt, r->r.pos, r->left(), &used) != DPI_SUCCESS) return false;
  return qz_rd_skip(&r->r, used);
}

bool v_affected(dpi_stmt* stmt, rd* r, i32 ret) {
  const u8 flags = dpi_head_u8(r->p, DPI_EXEC_FLAGS);
  if (!v_out_block(stmt, r)) return false;
  if ((flags & DPI_EXEC_FLAG_COUNTS) != 0) {
    // The count is read from a copy, because skip_list reads it again from the same place.
    qz_rd t = r->r;
    i32 n;
    if (!qz_rd_i32(&t, &n) || (stmt != nullptr && n != stmt->batch.rows)) return false;
    if (!skip_list(r, 8)) return false;
  }
  // Without a statement the protocol level is unknown, and 12-byte entries are assumed.
  const u32 entry = stmt != nullptr ? rowid_entry(stmt->con, flags) : 12;
  if ((flags & DPI_EXEC_FLAG_ROWIDS) != 0 && entry != 0 && !skip_list(r, entry)) return false;
  // Stays 0 when there is no warning block, and the skip below then moves nothing.
  u32 used = 0;
  if (ret == DPI_RET_PER_ROW_WARN &&
      dpi_validate_resp_exec_build_idu_warn_diag(stmt, r->r.pos, r->left(), &used) != DPI_SUCCESS)
    return false;
  qz_rd_skip(&r->r, used);
  return true;
}

bool v_rows(dpi_stmt* stmt, rd* r, u32 body) {
  const u8* h = r->p;
  const u8 form = dpi_head_u8(h, DPI_RS_FORM_AT);
  if (form > DPI_FORM_BATCH) return false;
  const i64 total = dpi_head_i64(h, DPI_EXEC_ROWS);
  const u32 rows = dpi_head_u32(h, DPI_EXEC_ROWS_IN_REPLY);
  // The package takes the whole body, so the seek to the end leaves nothing over for the final
  // check in dpi_validate_exec.
  if (form == DPI_FORM_RAW_PKG)
    return dpi_rows_total_check(total, 0, rows) == DPI_SUCCESS && r->len == MSG_HDR_SIZE + body && seek(r, r->len);
  u32 off = r->off();
  const bool ok = dpi_validate_resp_rs_rowbuf(stmt, h, r->len, dpi_head_u16(h, DPI_EXEC_COLS), total, rows,
                                              dpi_head_u32(h, DPI_EXEC_CACHE_END), &off, body) == DPI_SUCCESS;
  seek(r, off);
  return ok;
}

// An u32 or u8 length n and n bytes, which the reader passes.
bool v_counted_u32(rd* r, u32 min, u32 max) {
  u32 n;
  return qz_rd_u32(&r->r, &n) && n >= min && n <= max && qz_rd_skip(&r->r, n);
}
bool v_counted_u8(rd* r) {
  u8 n;
  return qz_rd_u8(&r->r, &n) && qz_rd_skip(&r->r, n);
}
// One of two sizes: the reader passes all that is left when it is either.
bool v_either(rd* r, u32 a, u32 b) {
  // Passing the same size twice, as for a plain DPI_FC_TRX_SET, asks for exactly that size.
  const u32 n = r->left();
  return (n == a || n == b) && qz_rd_skip(&r->r, n);
}

// The function-code part: true when it is well formed; the reader is then
// just past it.
bool v_part(dpi_stmt* stmt, rd* r, i16 f, i32 ret, u32 body) {
  // Level 0 stands for a missing statement and takes the old form, where the ROWID is in the head
  // and the body has nothing to skip.
  const u16 level = stmt != nullptr ? stmt->con->proto_level : 0;
  switch (f) {
    case DPI_FC_QUERY:
      return v_rows(stmt, r, body);
    case DPI_FC_ROWID:
    case DPI_FC_ROWID2:
      if (level >= 9 && !qz_rd_skip(&r->r, DPI_ROWID_LEN)) return false;
      return v_affected(stmt, r, ret);
    case DPI_FC_AFFECTED:
      return v_affected(stmt, r, ret);
    case DPI_FC_PLAN:
      return v_counted_u32(r, 0, UINT32_MAX);
    case DPI_FC_TRX_SET:
      // A u16 and a u8; for statement type 150 one more byte may follow.
      return v_either(r, 3, dpi_head_u16(r->p, DPI_EXEC_SQL_TYPE) == DPI_SQL_TYPE_SET_TRX ? 4 : 3);
    case DPI_FC_CALL:
      return v_out_block(stmt, r) && (dpi_head_u16(r->p, DPI_EXEC_COLS) == 0 || v_rows(stmt, r, body));
    case DPI_FC_CALL_OUT:
      return ret == DPI_RET_NO_DATA || v_out_block(stmt, r);
    case DPI_FC_CURSOR_OF:
    case DPI_FC_CURSOR_OF_ROWID:
      // The same condition as in part_of: no ROWID is present when the server asks for the other
      // cursor's position.
      if (f == DPI_FC_CURSOR_OF_ROWID && ret != DPI_RET_MULTI_STMT_CURSOR && level >= 9 &&
          !qz_rd_skip(&r->r, DPI_ROWID_LEN))
        return false;
      return v_out_block(stmt, r);
    case DPI_FC_NAME:
      return v_counted_u32(r, 1, DPI_NAME_MAX);
    case DPI_FC_ROW_COUNTS: {
      if ((dpi_head_u8(r->p, DPI_EXEC_FLAGS) & DPI_EXEC_FLAG_COUNTS) != 0 && !skip_list(r, 8)) return false;
      u32 used = 0;
      if (ret == DPI_RET_PER_ROW_WARN &&
          dpi_validate_resp_exec_build_idu_warn_diag(stmt, r->r.pos, r->left(), &used) != DPI_SUCCESS)
        return false;
      return qz_rd_skip(&r->r, used);
    }
    case DPI_FC_TIME_ZONE:
    case DPI_FC_NUM_CHARS:
      return qz_rd_skip(&r->r, 2);
    case DPI_FC_LANG:
      return v_either(r, 1, 2);
    default:
      if (f >= DPI_FC_DTFMT_FIRST && f <= DPI_FC_DTFMT_LAST) return v_counted_u8(r);
      // Codes with no part, such as a commit, pass here, and the caller's test that nothing is
      // left then requires their body to be empty.
      return true;
  }
}

}  // namespace

i32 dpi_validate_exec(const msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  const i32 ret = dpi_reply_ret(buf);
  // An error reply has a message in place of a function code part, so it has a check of its own.
  if (ret < 0) return dpi_validate_nsimple(buf);
  // The parts end where a status block starts, which must end the reply.
  u32 end;
  // Stricter than dpi_resp_exec_low, which ignores this result and simply stops at the end it
  // gets.
  if (dpi_reply_end(buf, &end) == 0) return DPI_ERR_INVALID_COMM_MSG;
  const u32 body = end - MSG_HDR_SIZE;
  rd r = rd_make(buf->recv_buf, end, MSG_HDR_SIZE);
  // The printed text precedes the part, as in the parser. A length of 0 moves nothing.
  if (!qz_rd_skip(&r.r, dpi_head_u32(r.p, DPI_EXEC_PRINT_LEN))) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_is_sql_type(dpi_head_u16(r.p, DPI_EXEC_SQL_TYPE)) == 0) return DPI_ERR_INVALID_COMM_MSG;
  const i16 f = dpi_sqlret2fcode(dpi_head_u16(r.p, DPI_EXEC_SQL_TYPE));
  // The part its function code gives, and nothing after it.
  return v_part(buf->stmt, &r, f, ret, body) && r.left() == 0 ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG;
}

void dpi_exec_resp_register_checks(void) {
  // All five commands are answered in the same form and share one check. The check finds its
  // statement through buf->stmt, so the connection argument is not used.
  dpi_cmd_set_reply_check(DPI_CMD_EXECUTE, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_exec(buf); });
  dpi_cmd_set_reply_check(DPI_CMD_EXECUTE2, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_exec(buf); });
  dpi_cmd_set_reply_check(DPI_CMD_EXEC_RETURN_AUTO_VALUE,
                          [](const msgbuf* buf, const dpi_con*) { return dpi_validate_exec(buf); });
  dpi_cmd_set_reply_check(DPI_CMD_PREPARE_OPT_EXEC, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_exec(buf); });
  dpi_cmd_set_reply_check(DPI_CMD_EXEC_DIR2, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_exec(buf); });
}
