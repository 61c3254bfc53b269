// Result rows and FETCH.  An opening reply's rows run from the end of the
// column records to the cache end offset (from the message start) when a
// result-set cache extension follows, else to the end of the message's
// own bytes (before a status block, which callers leave out of the
// length they give).
// Fields are read through the bounded reader of replies
// (wire/dpi_reply_rd.h), so a reply that was not validated never makes
// them read past the bytes received.
#include "dpi/result/dpi_fetch.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/wire/dpi_cmd.h"

#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/result/dpi_desc_resp.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "dpi/result/dpi_bdta_rs.h"
#include "dpi/result/dpi_cursor.h"
#include "dpi/result/dpi_rs_cache.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "qz/batch.h"
#include "qz/mem.h"

namespace {

// The next package of data[at..len): its length, 0 when the length field
// or the package leaves the data (or is shorter than its own head).
u32 pkg_len_at(const u8* data, u32 len, u32 at) {
  u32 n = 0;
  if (at > len || len - at < DPI_PKG_HEAD_MIN || !dpi_rd_at(data, len, at + DPI_PKG_LEN_OFF, &n)) return 0;
  return n >= DPI_PKG_HEAD_MIN && n <= len - at ? n : 0;
}

template <typename T>
T* alloc_n(u64 n) {
  return static_cast<T*>(di_malloc(&dpi_mem_mgmt, n * sizeof(T) + (n == 0 ? 1 : 0), __FILE__, __LINE__));
}

// Hands the cache extension at cache_end and the rows to the result-set
// cache.  Returns the offset past the table list.
u32 store_cache(i32 svr, dpi_stmt* stmt, const u8* reply, u32 recv_len, const u8* rows, u32 rows_len, i64 n_rows,
                u32 cache_end) {
  u16 t = 0;
  if (!dpi_rd_at(reply, recv_len, cache_end, &t)) return cache_end;
  const u64 list = DPI_RSC_COUNT_LEN + static_cast<u64>(DPI_RSC_ENTRY) * t;
  if (static_cast<u64>(recv_len - cache_end) < list) return cache_end;
  dpi_rs_cache_store(stmt, svr, reply + cache_end, static_cast<u32>(list), rows, rows_len, n_rows);
  return cache_end + static_cast<u32>(list);
}

}  // namespace

i32 dpi_resp_init_cursor(dpi_stmt* stmt, const u8* reply) {
  if (stmt->cursor == nullptr) {
    stmt->cursor = alloc_n<dpi_cursor>(1);
    if (stmt->cursor == nullptr) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_OUT_OF_MEMORY);
    std::memset(stmt->cursor, 0, sizeof(dpi_cursor));
  }
  // The result form decides how every later fetch reads the rows: a form
  // this client does not know is a broken reply, refused before the cursor
  // takes it (whatever MSG_VALIDATE says).
  const u8 form = reply[DPI_RS_FORM_AT];
  if (form > DPI_FORM_BATCH) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  dpi_init_cursor(stmt->cursor, form);
  stmt->values_seen = __atomic_load_n(&stmt->con->data_epoch, __ATOMIC_RELAXED);
  if (form == DPI_FORM_BATCH) stmt->cursor->bd.rowid_col = dpi_head_i16(reply, DPI_RS_ROWID_COL_AT);
  stmt->result_form = form;
  stmt->cursor_open = 1;
  stmt->cursor->valid = 1;
  return 0;
}

i32 dpi_realloc_bdta_rs_buf(u8** buf, u32* cap, u32 len) {
  const u64 want = static_cast<u64>(len) + DPI_PKG_BUF_SLACK;
  if (want > UINT32_MAX) return DPI_ERR_OUT_OF_MEMORY;
  auto* p = alloc_n<u8>(want);
  if (p == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  di_free(&dpi_mem_mgmt, *buf);
  *buf = p;
  *cap = static_cast<u32>(want);
  return DPI_SUCCESS;
}

i32 dpi_resp_rs_bdta_data(dpi_stmt* stmt, i64 start, i64 total, i64 rows, const u8* data, u32 len) {
  dpi_cursor* cur = stmt->cursor;
  u32 n = pkg_len_at(data, len, 0);
  if (n == 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  if (cur->bd.mem == nullptr && (cur->bd.mem = static_cast<rt_memobj*>(dpi_bdta_mem_create())) == nullptr)
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_OUT_OF_MEMORY);
  u32 cap = rows < 0 ? 0 : (rows > INT32_MAX ? INT32_MAX : static_cast<u32>(rows));
  // The batch is sized for the rows the packages hold (each package opens
  // with its row count), never for a larger count the reply header claims.
  const u64 present = dpi_pkgs_rows(data, len);
  if (present == UINT64_MAX) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  if (present < cap) cap = static_cast<u32>(present);
  // The new batch is decoded beside the held one, which it replaces only
  // whole: packages that fail to decode leave the cursor as it was.
  i32 err = 0;
  auto* b = static_cast<bdta3*>(dpi_bdta_unpack(cur->bd.mem, data, n, cap, &err));
  if (b == nullptr)
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, err == DPI_ERR_OUT_OF_MEMORY ? err : DPI_ERR_INVALID_DATA_BUF);
  for (u32 at = n; at < len; at += n) {
    n = pkg_len_at(data, len, at);
    const i32 rc = n == 0 ? DPI_ERR_INVALID_COMM_MSG : dpi_bdta_append(cur->bd.mem, b, data + at, n, cap);
    if (rc != DPI_SUCCESS) {
      dpi_bdta_free(cur->bd.mem, b);
      return dpi_fail(&stmt->diag, &stmt->con->cnvt, rc);
    }
  }
  // The rows the reply carries are those decoded, whatever its head says.
  const bool placed = start != DPI_TOTAL_UNKNOWN;
  if (dpi_rows_total_check(total, placed ? start : 0, placed ? b->n_rows : 0) != DPI_SUCCESS) {
    dpi_bdta_free(cur->bd.mem, b);
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  }
  if (cur->bd.batch != nullptr) dpi_bdta_free(cur->bd.mem, cur->bd.batch);
  cur->bd.batch = b;
  cur->total_rows = total;
  cur->bd.svr_total = total;
  cur->bd.rows_last = b->n_rows;
  dpi_cursor_note_delivered(cur, start, b->n_rows);
  return 0;
}

i32 dpi_resp_rs_rowbuf(i32 svr, dpi_stmt* stmt, const u8* reply, u32 recv_len, u32 cols, i64 total, i64 rows,
                       u32 cache_end, u32* off, msgbuf* reply_buf) {
  if (*off > recv_len) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  // The row form holds exactly the rows its head counts; a batch's rows
  // are counted once decoded (dpi_resp_rs_bdta_data).
  const bool batch = stmt->result_form != DPI_FORM_ROWS;
  if (dpi_rows_total_check(total, 0, batch ? 0 : rows) != DPI_SUCCESS)
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  if (cols > 0) {
    u32 used = 0;
    if (dpi_fill_ird_info(stmt, reply + *off, recv_len - *off, cols, &used) != 0) return -1;
    *off += used;
  }
  dpi_cursor* cur = stmt->cursor;
  const u32 end = cache_end != 0 ? cache_end : recv_len;
  if (end < *off || end > recv_len) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  const u8* data = reply + *off;
  const u32 len = end - *off;
  if (rows > 0) {
    if (!batch) {
      const i32 rc = dpi_fill_cursor(stmt, 0, rows, data, len, reply_buf);
      if (rc < 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, rc);
    } else {
      if (dpi_resp_rs_bdta_data(stmt, 0, total, rows, data, len) != 0) return -1;
      cur->first_row = 0;
      cur->rows_held = cur->bd.rows_last;
      cur->bd.rows_recv += cur->bd.rows_last;
    }
  }
  cur->total_rows = total;
  if (cache_end == 0) {
    *off = end;
    return 0;
  }
  *off = cache_end;
  if (dpi_rs_cache_enabled(stmt->con) != 0 && stmt->con->col_enc_mode == 0)
    *off = store_cache(svr, stmt, reply, recv_len, data, len, cur->rows_held, cache_end);
  return 0;
}

void dpi_req_fetch(dpi_stmt* stmt, i64 first, i64 count, msgbuf* buf) {
  dpi_req_begin(buf, DPI_CMD_FETCH, stmt);
  u8* h = msgbuf_hdr(buf);
  msg_put_u64(h + DPI_FETCH_RQ_FIRST, static_cast<u64>(first));
  msg_put_u64(h + DPI_FETCH_RQ_COUNT, static_cast<u64>(count));
  msg_put_u32(h + DPI_FETCH_RQ_PKG, static_cast<u32>(stmt->fetch_pkg_size));
  stmt->fetch_asked = count;
  msgbuf_set_nlen(buf);
}

namespace {

i64 total_of(const msgbuf* buf) {
  return dpi_buf_head<i64>(buf, DPI_FETCH_TOTAL);
}

// The 0-based row a FETCH request starts at; INT64_MAX for the request
// for the total alone.
i64 start_of(const msgbuf* buf) {
  const i64 first = dpi_head_i64(msgbuf_hdr(buf), DPI_FETCH_RQ_FIRST);
  if (first == DPI_TOTAL_UNKNOWN) return DPI_TOTAL_UNKNOWN;
  return first > 0 ? first - 1 : 0;
}

// The body of a FETCH reply that holds rows or packages: up to a status
// block that follows them.
u32 rows_body(const msgbuf* buf) {
  u32 end;
  (void)dpi_reply_end(buf, &end);
  return end - MSG_HDR_SIZE;
}

// The opening checks of both FETCH parsers: 1 to go on, else the result.
// The total is checked here too, whatever MSG_VALIDATE says, before the
// reply changes anything.
i32 fetch_head(dpi_stmt* stmt, const msgbuf* buf, i32* result, i32* warn) {
  if (buf->recv_len < MSG_HDR_SIZE || stmt->cursor == nullptr ||
      dpi_fetch_total_check(buf, stmt->cursor) != DPI_SUCCESS)
    return *result = dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG), 0;
  const i32 ret = dpi_reply_ret(buf);
  if (ret == DPI_RET_END_OF_ROWS) {
    stmt->cursor->total_rows = total_of(buf);
    stmt->cursor->bd.svr_total = stmt->cursor->total_rows;
    *result = 100;
    return 0;
  }
  if (ret < 0) return *result = dpi_reply_error(&stmt->diag, stmt->con, buf), 0;
  *warn = 0;
  if (ret != 0 && ret != 121 && dpi_is_recorded_warning(ret)) {
    dpi_stmt_diag(stmt, ret, -1, -1);
    *warn = 1;
  }
  return 1;
}

}  // namespace

i32 dpi_resp_fetch(dpi_stmt* stmt, i64 first, msgbuf* buf, i64* rows) {
  i32 result = 0, warn = 0;
  *rows = 0;
  if (fetch_head(stmt, buf, &result, &warn) == 0) return result;
  const u32 body = rows_body(buf);
  const u32 o = dpi_buf_head<u32>(buf, DPI_FETCH_DATA_AT);
  if (o > body) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  const u32 n = dpi_buf_head<u32>(buf, DPI_FETCH_ROWS);
  const i32 rc = dpi_fill_cursor(stmt, first, n, buf->recv_buf + MSG_HDR_SIZE + o, body - o, buf);
  if (rc < 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, rc);
  stmt->cursor->total_rows = total_of(buf);
  stmt->cursor->bd.rows_last = n;
  *rows = n;
  return warn != 0 ? 1 : rc;
}

i32 dpi_resp_fetch_bdta(dpi_stmt* stmt, msgbuf* buf) {
  i32 result = 0, warn = 0;
  if (fetch_head(stmt, buf, &result, &warn) == 0) return result;
  dpi_cursor* cur = stmt->cursor;
  const u32 body = rows_body(buf);
  if (cur->bd.raw_cap < body) {
    const i32 rc = dpi_realloc_bdta_rs_buf(&cur->bd.raw, &cur->bd.raw_cap, body);
    if (rc != DPI_SUCCESS) return dpi_fail(&stmt->diag, &stmt->con->cnvt, rc);
  }
  const i64 total = total_of(buf);
  const u32 n = dpi_buf_head<u32>(buf, DPI_FETCH_ROWS);
  // A server sends at most the rows the FETCH asked for.
  if (stmt->fetch_asked > 0 && n > stmt->fetch_asked)
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_COMM_MSG);
  if (cur->form == DPI_FORM_RAW_PKG) {
    if (body != 0) std::memcpy(cur->bd.raw, buf->recv_buf + MSG_HDR_SIZE, body);
    cur->bd.raw_len = body;
    cur->total_rows = total;
    cur->bd.svr_total = total;
    cur->bd.rows_last = n;
    dpi_cursor_note_delivered(cur, start_of(buf), n);
    return 0;
  }
  if (dpi_resp_rs_bdta_data(stmt, start_of(buf), total, n, buf->recv_buf + MSG_HDR_SIZE, body) != 0) return -1;
  return dpi_reply_ret(buf) == 100 ? 100 : 0;
}

i32 dpi_pkgs_fill(const u8* data, u32 len) {
  if (len == 0) return 0;
  for (u32 at = 0; at < len;) {
    const u32 n = pkg_len_at(data, len, at);
    if (n == 0) return 0;
    at += n;
  }
  return 1;
}

u64 dpi_pkgs_rows(const u8* data, u32 len) {
  u64 rows = 0;
  for (u32 at = 0, n = 0; at < len; at += n) {
    if ((n = pkg_len_at(data, len, at)) == 0) return UINT64_MAX;
    u32 pkg_rows = 0;
    (void)dpi_rd_at(data, len, at, &pkg_rows);  // inside: the package holds its head
    rows += pkg_rows;
  }
  return rows;
}

i32 dpi_rows_total_check(i64 total, i64 start, i64 rows) {
  i64 end = 0;
  if (total < 0 || start < 0 || rows < 0 || __builtin_add_overflow(start, rows, &end)) return DPI_ERR_INVALID_COMM_MSG;
  return total >= end ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG;
}

i32 dpi_validate_resp_rs_bdta_data(dpi_stmt* stmt, const u8* data, u32 len, u32 off, u32 body_len) {
  (void)stmt;
  if (off > MSG_HDR_SIZE + static_cast<u64>(body_len)) return DPI_ERR_INVALID_COMM_MSG;
  return dpi_pkgs_fill(data, len) != 0 ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG;
}

i32 dpi_validate_resp_rs_rowbuf(dpi_stmt* stmt, const u8* reply, u32 recv_len, u32 cols, i64 row_total, i64 rows,
                                u32 cache_end, u32* off, u32 body_len) {
  const u64 total = MSG_HDR_SIZE + static_cast<u64>(body_len);
  if (*off > recv_len || total > recv_len || reply[DPI_RS_FORM_AT] > DPI_FORM_BATCH) return DPI_ERR_INVALID_COMM_MSG;
  if (cols > 0) {
    u32 used = 0;
    if (dpi_validate_ird_info(stmt, reply + *off, cols, &used, static_cast<u32>(total) - *off) != DPI_SUCCESS)
      return DPI_ERR_INVALID_COMM_MSG;
    *off += used;
  }
  const u32 end = cache_end != 0 ? cache_end : static_cast<u32>(total);
  if (end < *off || end > total) return DPI_ERR_INVALID_COMM_MSG;
  if (reply[DPI_RS_FORM_AT] == DPI_FORM_ROWS) {
    // The rows the reply counts fill the row data: nothing before the
    // cache extension or the end of the body is left over.
    const i64 want = end - *off;
    if (rows > 0 ? stmt == nullptr || dpi_rows_extent(stmt->con, reply + *off, end - *off, rows, cols) != want
                 : want != 0)
      return DPI_ERR_INVALID_COMM_MSG;
  } else if (rows > 0 &&
             dpi_validate_resp_rs_bdta_data(stmt, reply + *off, end - *off, *off, body_len) != DPI_SUCCESS) {
    return DPI_ERR_INVALID_COMM_MSG;
  }
  // The total against the rows as the cursor will hold them: those the
  // head counts in the row form, those the packages hold in a batch.
  i64 held = rows > 0 ? rows : 0;
  if (reply[DPI_RS_FORM_AT] != DPI_FORM_ROWS && rows > 0)
    held = static_cast<i64>(dpi_pkgs_rows(reply + *off, end - *off));
  if (dpi_rows_total_check(row_total, 0, held) != DPI_SUCCESS) return DPI_ERR_INVALID_COMM_MSG;
  *off = end;
  // The result-set cache extension is walked whether or not this client
  // keeps it, so that the reply is known to end with it.
  if (cache_end != 0) {
    u16 t = 0;
    if (!dpi_rd_at(reply, static_cast<size_t>(total), cache_end, &t) ||
        total - cache_end - DPI_RSC_COUNT_LEN < static_cast<u64>(DPI_RSC_ENTRY) * t)
      return DPI_ERR_INVALID_COMM_MSG;
    *off = cache_end + DPI_RSC_COUNT_LEN + DPI_RSC_ENTRY * t;
  }
  return DPI_SUCCESS;
}

i32 dpi_fetch_total_check(const msgbuf* buf, const dpi_cursor* cur) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  const i32 ret = dpi_reply_ret(buf);
  // An error record carries no total.
  if (ret < 0 && ret != DPI_RET_END_OF_ROWS) return DPI_SUCCESS;
  const i64 total = total_of(buf);
  // The end of rows delivers none, but the rows delivered before stand.
  if (ret == DPI_RET_END_OF_ROWS) return dpi_rows_total_check(total, 0, cur != nullptr ? cur->rows_delivered : 0);
  // The request for the total alone places no row.
  const i64 start = start_of(buf);
  if (start == DPI_TOTAL_UNKNOWN) return dpi_rows_total_check(total, 0, 0);
  // A batch holds the rows its packages hold (what their decoding gives),
  // whatever the head counts.
  u64 rows = dpi_buf_head<u32>(buf, DPI_FETCH_ROWS);
  if (cur != nullptr && cur->form == DPI_FORM_BATCH) {
    rows = dpi_pkgs_rows(buf->recv_buf + MSG_HDR_SIZE, rows_body(buf));
    if (rows > static_cast<u64>(INT64_MAX)) return DPI_ERR_INVALID_COMM_MSG;
  }
  return dpi_rows_total_check(total, start, static_cast<i64>(rows));
}

i32 dpi_validate_fetch(const msgbuf* buf) {
  const dpi_stmt* stmt = buf->stmt;
  const dpi_cursor* cur = stmt != nullptr ? stmt->cursor : nullptr;
  if (dpi_fetch_total_check(buf, cur) != DPI_SUCCESS) return DPI_ERR_INVALID_COMM_MSG;
  const i32 ret = dpi_reply_ret(buf);
  if (ret == DPI_RET_END_OF_ROWS) return DPI_SUCCESS;
  if (ret < 0) return dpi_validate_nsimple(buf);
  if (buf->recv_len != MSG_HDR_SIZE + static_cast<u64>(dpi_buf_head<u32>(buf, MSG_HDR_LEN)))
    return DPI_ERR_INVALID_COMM_MSG;
  // The rows or packages run to a status block, which must end the reply.
  u32 end;
  if (dpi_reply_end(buf, &end) == 0) return DPI_ERR_INVALID_COMM_MSG;
  const u32 body = end - MSG_HDR_SIZE;
  const u8 form = cur != nullptr ? cur->form : DPI_FORM_ROWS;
  if (form == DPI_FORM_BATCH)
    return dpi_pkgs_fill(buf->recv_buf + MSG_HDR_SIZE, body) != 0 ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG;
  const u32 rows = dpi_buf_head<u32>(buf, DPI_FETCH_ROWS);
  // A reply carries at most the rows its request asked for.
  const u64 asked = static_cast<u64>(dpi_head_i64(msgbuf_hdr(buf), DPI_FETCH_RQ_COUNT));
  if (rows < 1 || rows > asked) return DPI_ERR_INVALID_COMM_MSG;
  return dpi_buf_head<u32>(buf, DPI_FETCH_DATA_AT) <= body ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG;
}

void dpi_fetch_register_checks(void) {
  dpi_cmd_set_reply_check(DPI_CMD_FETCH, [](const msgbuf* buf, const dpi_con*) { return dpi_validate_fetch(buf); });
}
