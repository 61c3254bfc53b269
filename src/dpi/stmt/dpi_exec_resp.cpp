// The execute-family reply.  Map of this file:
//   reads          bounded readers over the reply (offsets from its start)
//   parts          one reader per function code
//   warnings       the per-row warning block of code 121
//   parse          dpi_resp_exec_low and the read-write follow-up
//   positioned     re-execution of a statement on another's cursor, replay
//   validation     dpi_validate_exec
#include "dpi/wire/dpi_cmd.h"
#include "dpi/stmt/dpi_exec_resp.h"

#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/stmt/dpi_exec_req.h"
#include "dpi/result/dpi_fetch.h"
#include "dpi/con/dpi_dtfmt.h"
#include "dpi/stmt/dpi_outparam.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/stmt/dpi_stmt_req.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/con/dpi_con_rec.h"
#include "dpi/con/dpi_link.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_fcode.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/xdec.h"

namespace {

constexpr i32 BAD = DPI_ERR_INVALID_COMM_MSG;

// A reply being read: bytes [0, len) and the position.
struct rd {
  const u8* p;
  u32 len;
  u32 off;
  bool has(u64 n) const { return off <= len && len - off >= n; }
};

i64 get_i64(const u8* p) { return static_cast<i64>(msg_get_u32(p) | (static_cast<u64>(msg_get_u32(p + 4)) << 32)); }

i32 fail(dpi_stmt* stmt, i32 code) {
  dpi_stmt_diag(stmt, code, -1, -1);
  return -1;
}

// A received text converted by the receive mode into a new buffer of
// 4 n + 1 bytes, terminated; NULL when memory is short.
char* convert_text(const dpi_con* con, const u8* text, u32 n) {
  const u64 size = 4ull * n + 1;
  if (size > UINT32_MAX) return nullptr;
  auto* out = static_cast<char*>(di_malloc(&dpi_mem_mgmt, size, __FILE__, __LINE__));
  if (out == nullptr) return nullptr;
  const i32 mode = con->cnvt.recv_mode == DPI_CNVT_GBK_TO_GB18030 ? DPI_CNVT_NONE : con->cnvt.recv_mode;
  u32 w = 0;
  dpi_cnvt_text(mode, con->cnvt.svr_code, con->cnvt.local_code, text, n, out, static_cast<u32>(size - 1), &w);
  out[w] = '\0';
  return out;
}

u32 rowid_entry(const dpi_con* con, u8 flags) {
  if (con->proto_level < 9) return 8;
  if ((flags & 0x80) != 0) return 12;
  return (flags & 0x40) != 0 ? 8 : 0;
}

// The i32 n and n entries of a list (8-byte affected counts or ROWIDs);
// false when it leaves the reply.
bool skip_list(rd* r, u32 entry) {
  if (!r->has(4)) return false;
  const i32 n = msg_get_i32(r->p + r->off);
  if (n < 0 || !r->has(4 + static_cast<u64>(n) * entry)) return false;
  r->off += 4 + static_cast<u32>(n) * entry;
  return true;
}

// ---- parts ------------------------------------------------------------

i32 part_rowid(dpi_stmt* stmt, rd* r) {
  const dpi_con* con = stmt->con;
  if (con->proto_level >= 9) {
    if (!r->has(DPI_ROWID_LEN)) return fail(stmt, BAD);
    std::memcpy(stmt->rowid, r->p + r->off, DPI_ROWID_LEN);
    r->off += DPI_ROWID_LEN;
    return 0;
  }
  qzrd_bin_from_old_rowid(con->rowid_bits_epno, con->rowid_bits_real, con->rowid_max_hpno, con->rowid_max_epno,
                          get_i64(r->p + 43), stmt->rowid);
  return 0;
}

// The output block (with the per-row counts of the array form); keeps a
// raw copy for streamed parameters.
i32 part_out_block(dpi_stmt* stmt, rd* r, bool array_form, bool* counts_done) {
  const u8* block = r->p + r->off;
  const u32 avail = r->len - r->off;
  u32 used = 0;
  i32 rc;
  *counts_done = false;
  if (array_form) {
    u32 block_len = 0;
    if (dpi_validate_out_block(stmt, block, avail, &block_len) != DPI_SUCCESS || avail - block_len < 4)
      return fail(stmt, BAD);
    const i32 n = msg_get_i32(block + block_len);
    if (n != stmt->batch.rows || static_cast<u64>(avail - block_len - 4) < 8ull * static_cast<u32>(n))
      return fail(stmt, BAD);
    auto* counts = static_cast<i64*>(di_malloc(&dpi_mem_mgmt, 8ull * static_cast<u32>(n) + 8, __FILE__, __LINE__));
    if (counts == nullptr) return fail(stmt, DPI_ERR_OUT_OF_MEMORY);
    const dpi_desc* apd = stmt->cur_apd;
    for (i32 i = 0; i < n; ++i) {
      counts[i] = get_i64(block + block_len + 4 + 8 * i);
      const u64 set = static_cast<u64>(stmt->batch.row_map[i]);
      if (apd->affect_rows_ptr != nullptr && set < apd->array_size) apd->affect_rows_ptr[set] = counts[i];
    }
    rc = dpi_fill_out_param_rows(stmt, block, avail, &used, counts);
    di_free(&dpi_mem_mgmt, counts);
    used = block_len + 4 + 8u * static_cast<u32>(n);
    *counts_done = true;
  } else if (stmt->con->proto_level >= 12) {
    rc = dpi_fill_out_param2(stmt, block, avail, &used);
  } else {
    rc = dpi_fill_out_param(stmt, block, avail, &used);
  }
  if (stmt->out_streamed != 0) {
    auto* raw = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, used + 1, __FILE__, __LINE__));
    if (raw == nullptr) return fail(stmt, DPI_ERR_OUT_OF_MEMORY);
    std::memcpy(raw, block, used);
    di_free(&dpi_mem_mgmt, stmt->out_raw);
    stmt->out_raw = raw;
    stmt->out_raw_len = used;
    stmt->out_row = -1;
    for (u32 k = 1; k <= stmt->ipd.count; ++k) dpi_ipd(&stmt->ipd, k)->getdata_offset = 0;
  }
  r->off += used;
  return rc;
}

i32 part_warnings(dpi_stmt* stmt, rd* r) {
  u32 used = 0;
  if (dpi_resp_exec_build_idu_warn_diag(stmt, r->p + r->off, r->len - r->off, &used) != 0) return -1;
  r->off += used;
  return 1;
}

// Function codes 2, 3 and 4 (and 44 outside code 107).
i32 part_affected(dpi_stmt* stmt, rd* r, i32 sel) {
  const u8* h = r->p;
  const u8 flags = h[59];
  // The counts come from the peer: a sum past the 64-bit range is a broken
  // reply, not a count to wrap.
  if (__builtin_add_overflow(stmt->diag.row_count, stmt->batch.affected, &stmt->diag.row_count)) {
    return fail(stmt, BAD);
  }
  stmt->batch.affected = stmt->diag.row_count;
  i32 rc = 0;
  bool counts_done = false;
  if (msg_get_u16(h + 32) != 0) {
    stmt->cursor_svr = sel;
    rc = part_out_block(stmt, r, (flags & 1) != 0, &counts_done);
    if (rc < 0 && r->off > r->len) return rc;
  }
  if ((flags & 1) != 0 && !counts_done && !skip_list(r, 8)) return fail(stmt, BAD);
  const u32 entry = rowid_entry(stmt->con, flags);
  if ((flags & 2) != 0 && entry != 0 && !skip_list(r, entry)) return fail(stmt, BAD);
  if (msg_get_i32(h + MSG_HDR_RET) == DPI_RET_PER_ROW_WARN) {
    const i32 w = part_warnings(stmt, r);
    return w < 0 ? -1 : (rc < 0 ? rc : w);
  }
  return rc;
}

i32 part_result_set(dpi_stmt* stmt, msgbuf* buf, rd* r, i32 sel) {
  const u8* h = r->p;
  stmt->cursor_svr = sel;
  if (dpi_resp_init_cursor(stmt, h) != 0) return -1;
  dpi_cursor* cur = stmt->cursor;
  const i64 total = get_i64(h + 24);
  const u32 rows = msg_get_u32(h + 35);
  if (h[DPI_RS_FORM_AT] == DPI_FORM_RAW_PKG) {
    const u32 body = r->len - MSG_HDR_SIZE;
    if (cur->bd.raw_cap < body + DPI_PKG_BUF_SLACK) {
      const i32 rc = dpi_realloc_bdta_rs_buf(&cur->bd.raw, &cur->bd.raw_cap, body);
      if (rc != DPI_SUCCESS) return fail(stmt, rc);
    }
    std::memcpy(cur->bd.raw, h + MSG_HDR_SIZE, body);
    cur->bd.raw_len = body;
    cur->total_rows = total;
    cur->bd.svr_total = total;
    cur->bd.rows_last = rows;
    r->off = r->len;
    return 0;
  }
  return dpi_resp_rs_rowbuf(sel, stmt, h, r->len, msg_get_u16(h + 22), total, rows, msg_get_u32(h + 55), &r->off,
                            buf);
}

i32 part_session(dpi_stmt* stmt, rd* r, i16 fcode, i32 sel) {
  dpi_con* con = stmt->con;
  const u8* h = r->p;
  switch (fcode) {
    case 19: {
      if (!r->has(3)) return fail(stmt, BAD);
      const u16 a = msg_get_u16(h + r->off);
      const u8 b = h[r->off + 2];
      r->off += 3;
      if (msg_get_u16(h + 20) == 150) {
        if (r->has(1) && h[r->off] == 1) con->trx_open = 1;
        if (r->has(1)) r->off += 1;
      } else {
        con->svr[sel].isolation = a;
        con->svr[sel].access_mode = b;
      }
      return 0;
    }
    case 68: {
      if (!r->has(4)) return fail(stmt, BAD);
      const u32 n = msg_get_u32(h + r->off);
      if (n > DPI_NAME_MAX || !r->has(4ull + n)) return fail(stmt, BAD);
      const i32 mode = con->cnvt.recv_mode == DPI_CNVT_GBK_TO_GB18030 ? DPI_CNVT_NONE : con->cnvt.recv_mode;
      u32 w = 0;
      dpi_cnvt_text(mode, con->cnvt.svr_code, con->cnvt.local_code, h + r->off + 4, n, con->svr[sel].name_text,
                    DPI_NAME_MAX, &w);
      con->svr[sel].name_text[w] = '\0';
      r->off += 4 + n;
      return 0;
    }
    case 70:
      if (!r->has(2)) return fail(stmt, BAD);
      con->time_zone = msg_get_i16(h + r->off);
      r->off += 2;
      return 0;
    case 87:
      if (!r->has(1)) return fail(stmt, BAD);
      con->lang2 = r->has(2) ? h[r->off + 1] : h[r->off];
      r->off += r->has(2) ? 2 : 1;
      return 0;
    case 97:
      if (!r->has(2)) return fail(stmt, BAD);
      con->num_chars[0] = static_cast<char>(h[r->off]);
      con->num_chars[1] = static_cast<char>(h[r->off + 1]);
      con->num_chars[2] = '\0';
      r->off += 2;
      if (con->num_chars[0] != '.') dpi_set_dtfmt(con);
      return 0;
    default: {  // 82..86: a date format
      static const i32 KIND[] = {2, 3, 1, 0, 4};
      if (!r->has(1) || !r->has(1ull + h[r->off])) return fail(stmt, BAD);
      const u8 n = h[r->off];
      char text[DPI_DTFMT_MAX + 1];
      u32 out = 0;
      const i32 rc = dpi_cvt_dtfmt_str(&stmt->diag, con, h + r->off + 1, n, text, &out);
      r->off += 1u + n;
      if (rc != 0) return 1;
      dpi_set_dtfmt_str(KIND[fcode - 82], con, text, out, con->dec_char);
      return 0;
    }
  }
}

i32 part_plan(dpi_stmt* stmt, rd* r) {
  if (!r->has(4)) return fail(stmt, BAD);
  const u32 n = msg_get_u32(r->p + r->off);
  if (!r->has(4ull + n)) return fail(stmt, BAD);
  char* text = convert_text(stmt->con, r->p + r->off + 4, n);
  if (text != nullptr) dpi_stmt_set_text(&stmt->plan_text, text);
  r->off += 4 + n;
  return 0;
}

void find_pos_stmt(dpi_stmt* stmt, const u8* h, i32 sel) {
  if (stmt->pos_stmt != nullptr) return;
  const i32 id = msg_get_i32(h);
  for (dpi_stmt* s = stmt->con->stmts; s != nullptr; s = s->next)
    if (s != stmt && s->svr_stmt_id[sel] == id) {
      stmt->pos_stmt = s;
      return;
    }
}

i32 part_of(dpi_stmt* stmt, msgbuf* buf, rd* r, i16 fcode, i32 sel) {
  const u8* h = r->p;
  const i32 ret = dpi_reply_ret(buf);
  bool counts_done;
  dpi_con* con = stmt->con;
  switch (fcode) {
    case 1:
      return part_result_set(stmt, buf, r, sel);
    case 2:
    case 4:
      if (part_rowid(stmt, r) != 0) return -1;
      return part_affected(stmt, r, sel);
    case 3:
      return part_affected(stmt, r, sel);
    case 16:
    case 17:
      con->trx_open = 0;
      con->trx_ended = 1;
      dpi_cursors_after_trx_end(con, fcode == 17 ? 1 : 0);
      return 0;
    case 18:
      return part_plan(stmt, r);
    case 28: {
      stmt->no_more_results = 0;
      stmt->cursor_svr = sel;
      i32 rc = 0;
      if (msg_get_u16(h + 32) != 0) rc = part_out_block(stmt, r, false, &counts_done);
      if (rc >= 0 && msg_get_u16(h + 22) != 0) {
        const i32 rs = part_result_set(stmt, buf, r, sel);
        return rs < 0 ? rs : rc;
      }
      return rc;
    }
    case 33:
      if (ret == DPI_RET_NO_DATA) {
        dpi_stmt_diag(stmt, DPI_RET_NO_DATA, -1, -1);
        return 1;
      }
      return msg_get_u16(h + 32) != 0 ? part_out_block(stmt, r, false, &counts_done) : 0;
    case 43:
    case 44:
      if (fcode == 44 && ret != DPI_RET_MULTI_STMT_CURSOR && part_rowid(stmt, r) != 0) return -1;
      stmt->cursor_svr = sel;
      if (msg_get_u16(h + 32) != 0) return part_out_block(stmt, r, false, &counts_done);
      if (ret != DPI_RET_MULTI_STMT_CURSOR) return 0;
      find_pos_stmt(stmt, h, sel);
      return dpi_exec_cursor_stmt(stmt, sel, buf->login_gen);
    case 69:
      if ((h[59] & 1) != 0 && !skip_list(r, 8)) return fail(stmt, BAD);
      return ret == DPI_RET_PER_ROW_WARN ? part_warnings(stmt, r) : 0;
    case 19:
    case 68:
    case 70:
    case 82:
    case 83:
    case 84:
    case 85:
    case 86:
    case 87:
    case 97:
      return part_session(stmt, r, fcode, sel);
    default:
      return 0;
  }
}

}  // namespace

// ---- warnings -------------------------------------------------------------

i32 dpi_resp_exec_build_idu_warn_diag(dpi_stmt* stmt, const u8* block, u32 avail, u32* len) {
  const dpi_con* con = stmt->con;
  auto invalid = [&] {
    dpi_diag_clear(&stmt->diag);
    dpi_stmt_diag(stmt, BAD, -1, -1);
    return -1;
  };
  if (avail < 8) return invalid();
  const u32 n = msg_get_u32(block + 4);
  u64 at = 8;
  for (u32 i = 0; i < n; ++i) {
    if (avail - at < 10) return invalid();
    const u32 row = msg_get_u32(block + at);
    const i32 code = msg_get_i32(block + at + 4);
    const u16 tlen = msg_get_u16(block + at + 8);
    if (tlen < 1 || tlen > DPI_WARN_TEXT_MAX || row >= static_cast<u64>(stmt->batch.rows) || avail - at - 10 < tlen)
      return invalid();
    char text[1024], conv[2048];
    std::memcpy(text, block + at + 10, tlen);
    const i32 mode = con->cnvt.recv_mode == DPI_CNVT_GBK_TO_GB18030 ? DPI_CNVT_NONE : con->cnvt.recv_mode;
    u32 w = 0;
    dpi_cnvt_text(mode, con->cnvt.svr_code, con->cnvt.local_code, text, tlen, conv, sizeof conv - 1, &w);
    conv[w] = '\0';
    dpi_diag_add_rec(&stmt->diag, code, -1, stmt->batch.row_map[row] + 1, conv, con->cnvt.lang, con->cnvt.local_code);
    at += 10u + tlen;
  }
  *len = static_cast<u32>(at);
  return 0;
}

// ---- parse ------------------------------------------------------------------

i32 dpi_resp_exec_low(dpi_stmt* stmt, msgbuf* buf, i32* trx_word, i32* replay) {
  dpi_con* con = stmt->con;
  *replay = 0;
  *trx_word = 0;
  stmt->executed = 1;
  if (buf->recv_len < MSG_HDR_SIZE) return fail(stmt, BAD);
  const i32 sel = buf->svr_sel == 1 ? 1 : 0;
  rd r{buf->recv_buf, buf->recv_len, MSG_HDR_SIZE};
  const u8* h = r.p;
  const i16 fcode = dpi_sqlret2fcode(msg_get_u16(h + 20));
  stmt->fcode = fcode;
  *replay = con->rw_active != 0 && (fcode == 16 || fcode == 17 || fcode == 68 || fcode == 70 || (fcode >= 82 && fcode <= 87));
  *trx_word = msg_get_i32(h + 60);
  const i32 ret = dpi_reply_ret(buf);
  const u32 print_len = msg_get_u32(h + 39);
  if (ret < 0) {
    char text[DPI_MSG_TEXT_BUF];
    const i64 end = dpi_resp_get_err_msg(buf->recv_buf, buf->recv_len, &con->cnvt, text);
    if (end < 0) return fail(stmt, BAD);
    dpi_diag_add_rec(&stmt->diag, ret, -1, -1, text, con->cnvt.lang, con->cnvt.local_code);
    r.off = static_cast<u32>(end);
    if (print_len != 0 && r.has(print_len)) dpi_stmt_set_text(&stmt->print_text, convert_text(con, h + r.off, print_len));
    return -1;
  }
  if (print_len != 0) {
    if (!r.has(print_len)) return fail(stmt, BAD);
    dpi_stmt_set_text(&stmt->print_text, convert_text(con, h + r.off, print_len));
    r.off += print_len;
  }
  i32 warn = 0;
  if (ret != 0 && ret != DPI_RET_PER_ROW_WARN && dpi_is_recorded_warning(ret)) {
    dpi_stmt_diag(stmt, ret, -1, -1);
    warn = 1;
  }
  stmt->updatable = h[34];
  stmt->diag.row_count = get_i64(h + 24);
  stmt->diag.exec_id = msg_get_i32(h + 51);
  stmt->no_more_results = 1;
  const i32 rc = part_of(stmt, buf, &r, fcode, sel);
  return warn != 0 && rc >= 0 ? 1 : rc;
}

i32 dpi_resp_exec(dpi_stmt* stmt, msgbuf* buf) {
  i32 word = 0, replay = 0;
  const i32 sel = buf->svr_sel == 1 ? 1 : 0;
  const u64 gen = buf->login_gen;
  i32 rc = dpi_resp_exec_low(stmt, buf, &word, &replay);
  if (replay != 0 && (rc == 0 || rc == 1 || (stmt->diag.count != 0 && stmt->diag.first.code == EC_TRY_TO_MODIFY_USER_DATABASE_AT_STANDBY)))
    rc = dpi_syn_rw_sql(stmt, sel, gen, 0);
  const i16 f = stmt->fcode;
  if (f != 19 && f != 68 && f != 70) dpi_resp_switch_con_svr(stmt->con, sel, word);
  return rc;
}

// ---- positioned statements and replay -----------------------------------

namespace {

msgbuf* heap_buf() {
  auto* buf = static_cast<msgbuf*>(di_malloc(&dpi_mem_mgmt, sizeof(msgbuf), __FILE__, __LINE__));
  if (buf != nullptr) msgbuf_init(buf, MSGBUF_KIND_POOL);
  return buf;
}

void drop_buf(msgbuf* buf) {
  msgbuf_free_tail(buf);
  di_free(&dpi_mem_mgmt, buf);
}

}  // namespace

i32 dpi_exec_cursor_stmt(dpi_stmt* stmt, i32 svr, u64 login_gen) {
  dpi_con* con = stmt->con;
  msgbuf* buf = heap_buf();
  if (buf == nullptr) return fail(stmt, DPI_ERR_OUT_OF_MEMORY);
  dpi_req_begin(buf, con->svr[0].svr_ver_num >= DPI_SVR_VER_EXEC2 + 1 ? DPI_CMD_EXECUTE2 : DPI_CMD_EXECUTE, stmt);
  u8* h = msgbuf_hdr(buf);
  h[20] = con->autocommit;
  h[23] = stmt->cursor_type == 0 ? 1 : 0;
  const dpi_stmt* ps = stmt->pos_stmt;
  msg_put_u64(h + 32, static_cast<u64>(ps != nullptr && ps->cursor != nullptr ? ps->cursor->pos : 0));
  msgbuf_set_nlen(buf);
  buf->svr_sel = svr;
  buf->login_gen = login_gen;
  const u16 cmd = msg_get_u16(h + MSG_HDR_CMD);
  i32 rc = dpi_msg(con, buf);
  if (rc == DPI_SUCCESS) rc = dpi_msg_validate(cmd, buf, con);
  if (rc != DPI_SUCCESS) {
    drop_buf(buf);
    return fail(stmt, rc);
  }
  rc = dpi_resp_exec(stmt, buf);
  drop_buf(buf);
  return rc;
}

i32 dpi_syn_rw_sql(dpi_stmt* stmt, i32 svr, u64 login_gen, i32 no_queue) {
  dpi_con* con = stmt->con;
  const i32 other = svr == 0 ? 1 : 0;
  dpi_diag_clear(&stmt->diag);
  msgbuf* buf = heap_buf();
  bool done = false;
  if (buf != nullptr && stmt->sql != nullptr && dpi_req_prepare(stmt, buf, stmt->sql, 1) == 0) {
    buf->svr_sel = other;
    buf->login_gen = login_gen;
    msg_put_u32(msgbuf_hdr(buf) + MSG_HDR_STMT_ID, static_cast<u32>(stmt->svr_stmt_id[other]));
    const i32 rc = dpi_msg_without_rw_switch(con, buf);
    if (rc != DPI_SUCCESS) {
      dpi_stmt_diag(stmt, rc, -1, -1);
      drop_buf(buf);
      return -1;
    }
    if (buf->recv_len >= MSG_HDR_SIZE && dpi_reply_ret(buf) >= 0) {
      const i16 f = dpi_sqlret2fcode(msg_get_u16(buf->recv_buf + 20));
      const u32 body = buf->recv_len - MSG_HDR_SIZE;
      const u32 n = body >= 4 ? msg_get_u32(buf->recv_buf + MSG_HDR_SIZE) : UINT32_MAX;
      if (f != 68) {
        done = true;
      } else if (n <= DPI_NAME_MAX && 4ull + n <= body) {
        u32 w = 0;
        const i32 mode = con->cnvt.recv_mode == DPI_CNVT_GBK_TO_GB18030 ? DPI_CNVT_NONE : con->cnvt.recv_mode;
        dpi_cnvt_text(mode, con->cnvt.svr_code, con->cnvt.local_code, buf->recv_buf + 68, n, con->svr[other].name_text,
                      DPI_NAME_MAX, &w);
        con->svr[other].name_text[w] = '\0';
        done = true;
      }
    }
  }
  if (buf != nullptr) drop_buf(buf);
  if (!done && no_queue == 0 && stmt->sql != nullptr)
    dpi_add_one_sync_tsk(con, 1, other, login_gen, stmt->sql);
  return 0;
}

// ---- validation --------------------------------------------------------------

i32 dpi_validate_resp_exec_build_idu_warn_diag(dpi_stmt* stmt, const u8* block, u32 avail, u32* len) {
  (void)stmt;
  if (avail < 8) return BAD;
  const u32 n = msg_get_u32(block + 4);
  u64 at = 8;
  for (u32 i = 0; i < n; ++i) {
    if (avail - at < 10) return BAD;
    const u16 tlen = msg_get_u16(block + at + 8);
    if (avail - at - 10 < tlen) return BAD;
    at += 10u + tlen;
  }
  *len = static_cast<u32>(at);
  return DPI_SUCCESS;
}

namespace {

bool v_out_block(dpi_stmt* stmt, rd* r) {
  if (msg_get_u16(r->p + 32) == 0) return true;
  u32 used = 0;
  if (stmt == nullptr || dpi_validate_out_block(stmt, r->p + r->off, r->len - r->off, &used) != DPI_SUCCESS) return false;
  r->off += used;
  return true;
}

bool v_affected(dpi_stmt* stmt, rd* r, i32 ret) {
  const u8 flags = r->p[59];
  if (!v_out_block(stmt, r)) return false;
  if ((flags & 1) != 0) {
    if (!r->has(4) || (stmt != nullptr && msg_get_i32(r->p + r->off) != stmt->batch.rows)) return false;
    if (!skip_list(r, 8)) return false;
  }
  const u32 entry = stmt != nullptr ? rowid_entry(stmt->con, flags) : 12;
  if ((flags & 2) != 0 && entry != 0 && !skip_list(r, entry)) return false;
  u32 used = 0;
  if (ret == DPI_RET_PER_ROW_WARN &&
      dpi_validate_resp_exec_build_idu_warn_diag(stmt, r->p + r->off, r->len - r->off, &used) != DPI_SUCCESS)
    return false;
  r->off += used;
  return true;
}

bool v_rows(dpi_stmt* stmt, rd* r, u32 body) {
  const u8* h = r->p;
  if (h[DPI_RS_FORM_AT] > DPI_FORM_BATCH) return false;
  if (h[DPI_RS_FORM_AT] == DPI_FORM_RAW_PKG) return r->len == MSG_HDR_SIZE + body;
  return dpi_validate_resp_rs_rowbuf(stmt, h, r->len, msg_get_u16(h + 22), msg_get_u32(h + 35), msg_get_u32(h + 55),
                                     &r->off, body) == DPI_SUCCESS;
}

bool v_part(dpi_stmt* stmt, rd* r, i16 f, i32 ret, u32 body) {
  const u16 level = stmt != nullptr ? stmt->con->proto_level : 0;
  switch (f) {
    case 1:
      return v_rows(stmt, r, body);
    case 2:
    case 4:
      if (level >= 9 && !r->has(12)) return false;
      if (level >= 9) r->off += 12;
      return v_affected(stmt, r, ret);
    case 3:
      return v_affected(stmt, r, ret);
    case 18:
      return r->has(4) && r->has(4ull + msg_get_u32(r->p + r->off));
    case 19:
      return r->has(3);
    case 28:
      return v_out_block(stmt, r) && (msg_get_u16(r->p + 22) == 0 || v_rows(stmt, r, body));
    case 33:
      return ret == DPI_RET_NO_DATA || v_out_block(stmt, r);
    case 43:
    case 44:
      if (f == 44 && ret != DPI_RET_MULTI_STMT_CURSOR && level >= 9) {
        if (!r->has(12)) return false;
        r->off += 12;
      }
      return v_out_block(stmt, r);
    case 68: {
      if (!r->has(4)) return false;
      const u32 n = msg_get_u32(r->p + r->off);
      return n >= 1 && n <= DPI_NAME_MAX && r->has(4ull + n);
    }
    case 69: {
      if ((r->p[59] & 1) != 0 && !skip_list(r, 8)) return false;
      u32 used = 0;
      return ret != DPI_RET_PER_ROW_WARN ||
             dpi_validate_resp_exec_build_idu_warn_diag(stmt, r->p + r->off, r->len - r->off, &used) == DPI_SUCCESS;
    }
    case 70:
    case 97:
      return r->has(2);
    case 82:
    case 83:
    case 84:
    case 85:
    case 86:
      return r->has(1) && r->has(1ull + r->p[r->off]);
    case 87:
      return r->has(1);
    default:
      return true;
  }
}

}  // namespace

i32 dpi_validate_exec(const msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE) return BAD;
  const i32 ret = dpi_reply_ret(buf);
  if (ret < 0) return dpi_validate_err_msg(buf->recv_buf, buf->recv_len) < 0 ? BAD : DPI_SUCCESS;
  const u32 body = msg_get_u32(buf->recv_buf + MSG_HDR_LEN);
  if (MSG_HDR_SIZE + static_cast<u64>(body) > buf->recv_len) return BAD;
  rd r{buf->recv_buf, MSG_HDR_SIZE + body, MSG_HDR_SIZE};
  const u32 print_len = msg_get_u32(r.p + 39);
  if (!r.has(print_len)) return BAD;
  r.off += print_len;
  const i16 f = dpi_sqlret2fcode(msg_get_u16(r.p + 20));
  return v_part(buf->stmt, &r, f, ret, body) ? DPI_SUCCESS : BAD;
}

void dpi_exec_resp_register_checks(void) {
  dpi_cmd_set_reply_check(DPI_CMD_EXECUTE, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_exec(buf); });
  dpi_cmd_set_reply_check(DPI_CMD_EXECUTE2, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_exec(buf); });
  dpi_cmd_set_reply_check(DPI_CMD_PREPARE_OPT_EXEC, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_exec(buf); });
  dpi_cmd_set_reply_check(DPI_CMD_EXEC_DIR2, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_exec(buf); });
}
