// Cursors and their storage: the row buffer with its record index (built
// once per reply, bounds-checked so that later reads stay inside each
// record), the batch result set, the LOB value cache, and record helpers
// (ROWID, record length, field lookup).
#include "dpi/result/dpi_cursor.h"

#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/msgbuf.h"
#include "qz/batch.h"
#include "qz/mem.h"
#include "qz/xdec.h"

namespace {

constexpr u16 W_NULL = 0xFFFE;
constexpr u16 W_LONG = 0xFFFF;

// A row record: a u16 length (0: the record carries no offset table), the
// row id at DPI_REC_ROWID (8 bytes below protocol level 9, else 12), and,
// when the length is given, a u16 offset per field ending the head; then
// the fields, each a u16 word (W_NULL, W_LONG and an i32 length, or the
// length itself) and its bytes.
constexpr u32 DPI_REC_LEN = 0;
constexpr u32 DPI_REC_ROWID = 2;
constexpr u32 FLD_WORD = 2;
constexpr u32 FLD_LONG = 6;  // the word and an i32 length

u32 head_len(const dpi_con* con, u32 n) { return (con->proto_level < 9 ? 10u : 14u) + 2u * n; }

// The offset of field j, from the offset table that ends a head of hdr
// bytes for n fields; lim bounds the record.  false when outside.
bool field_off(const u8* rec, u32 lim, u32 hdr, u32 n, u32 j, u16* at) {
  return hdr >= 2 * n && dpi_rd_at(rec, lim, hdr - 2 * n + 2 * j, at);
}

// One field at rec + at within lim bytes: its data offset and length, and
// the offset after it.  false when it leaves the record.
bool read_field(const u8* rec, u32 lim, u32 at, i32* data_off, u32* flen, u32* next) {
  qz_rd r = qz_rd_make(rec, lim);
  u16 w = 0;
  if (!qz_rd_skip(&r, at) || !dpi_rd(&r, &w)) return false;
  if (w == W_NULL) {
    *data_off = static_cast<i32>(at + FLD_WORD);
    *flen = DPI_FLD_NULL;
    *next = at + FLD_WORD;
    return true;
  }
  if (w == W_LONG) {
    i32 n = 0;
    if (!dpi_rd(&r, &n) || n < 0 || static_cast<u32>(n) > lim - at - FLD_LONG) return false;
    *data_off = static_cast<i32>(at + FLD_LONG);
    *flen = static_cast<u32>(n);
    *next = at + FLD_LONG + static_cast<u32>(n);
    return true;
  }
  if (w > lim - at - FLD_WORD) return false;
  *data_off = static_cast<i32>(at + FLD_WORD);
  *flen = w;
  *next = at + FLD_WORD + w;
  return true;
}

void free_index(dpi_rowbuf* rb) {
  di_free(&dpi_mem_mgmt, rb->recs);
  di_free(&dpi_mem_mgmt, rb->offs);
  di_free(&dpi_mem_mgmt, rb->lens);
  rb->recs = nullptr;
  rb->offs = nullptr;
  rb->lens = nullptr;
  rb->idx_cap = 0;
  rb->idx_cols = 0;
}

// Index arrays for exactly rows rows of n fields (reused when they hold
// enough rows of the same width).
i32 grow_index(dpi_rowbuf* rb, i64 rows, u32 n) {
  if (rb->idx_cap >= rows && rb->idx_cols == n && rb->recs != nullptr) return DPI_SUCCESS;
  free_index(rb);
  const u64 r = static_cast<u64>(rows);
  const u64 blk = r * 8 + r * n * 4;
  rb->recs = static_cast<const u8**>(di_malloc(&dpi_mem_mgmt, r * 8 + 8, __FILE__, __LINE__));
  rb->offs = static_cast<i32**>(di_malloc(&dpi_mem_mgmt, blk + 8, __FILE__, __LINE__));
  rb->lens = static_cast<u32**>(di_malloc(&dpi_mem_mgmt, blk + 8, __FILE__, __LINE__));
  if (rb->recs == nullptr || rb->offs == nullptr || rb->lens == nullptr) {
    free_index(rb);
    return DPI_ERR_OUT_OF_MEMORY;
  }
  auto* ob = reinterpret_cast<u8*>(rb->offs);
  auto* lb = reinterpret_cast<u8*>(rb->lens);
  for (u64 i = 0; i < r; ++i) {
    rb->offs[i] = reinterpret_cast<i32*>(ob + r * 8 + i * n * 4);
    rb->lens[i] = reinterpret_cast<u32*>(lb + r * 8 + i * n * 4);
  }
  rb->idx_cap = rows;
  rb->idx_cols = n;
  return DPI_SUCCESS;
}

// Indexes one record at rec with rem bytes left: its length, or 0 when
// it breaks the layout.
u32 index_record(const u8* rec, u32 rem, u32 hdr, u32 n, i32* offs, u32* lens) {
  u16 given = 0;
  if (!dpi_rd_at(rec, rem, DPI_REC_LEN, &given)) return 0;
  if (given != 0) {
    if (given < hdr || given > rem) return 0;
    for (u32 j = 0; j < n; ++j) {
      u32 next;
      u16 fo = 0;
      if (!field_off(rec, given, hdr, n, j, &fo) || !read_field(rec, given, fo, &offs[j], &lens[j], &next)) return 0;
    }
    return given;
  }
  u32 at = hdr;
  if (at > rem) return 0;
  for (u32 j = 0; j < n; ++j)
    if (!read_field(rec, rem, at, &offs[j], &lens[j], &at)) return 0;
  return at;
}

// Releases the row bytes: the taken reply they lie in, or their own
// allocation.
void drop_rows(dpi_rowbuf* rb) {
  if (rb->reply != nullptr)
    mem_free(dpi_mdl_get_env(), rb->reply);
  else
    di_free(&dpi_mem_mgmt, rb->bytes);
  rb->reply = nullptr;
  rb->bytes = nullptr;
  rb->cap = 0;
}

void free_elmts(dpi_lob_rs* rs) {
  for (u32 i = 0; i < rs->n_elmts; ++i) di_free(&dpi_mem_mgmt, rs->elmts[i].data);
  di_free(&dpi_mem_mgmt, rs->elmts);
  rs->elmts = nullptr;
  rs->n_elmts = 0;
}

}  // namespace

// ---- cursor object -----------------------------------------------------------

void dpi_init_bdta_rs(dpi_bdta_rs* bd) {
  std::memset(bd, 0, sizeof(*bd));
  bd->rowid_col = -1;
}

void dpi_destroy_bdta_fldr(dpi_bdta_rs* bd) {
  di_free(&dpi_mem_mgmt, bd->raw);
  bd->raw = nullptr;
  bd->raw_cap = bd->raw_len = 0;
}

void dpi_destroy_bdta_rs(dpi_bdta_rs* bd) {
  if (bd->batch != nullptr) bdta3_free2(nullptr, bd->mem, bd->batch);
  bd->batch = nullptr;
  if (bd->mem != nullptr) rt_memobj_destroy(nullptr, bd->mem);
  bd->mem = nullptr;
  dpi_destroy_bdta_fldr(bd);
}

void dpi_set_cursor_total_rows(dpi_cursor* c, i64 n) { c->total_rows = n; }
i64 dpi_get_cursor_total_rows(const dpi_cursor* c) { return c->total_rows; }
i64 dpi_get_cursor_pos(const dpi_cursor* c) { return c->pos < 0 ? c->pos : c->pos + c->rowset_off - 1; }
void dpi_set_cursor_rowset_off(dpi_cursor* c, i64 off) { c->rowset_off = off; }
i64 dpi_get_cursor_rowset_off(const dpi_cursor* c) { return c->rowset_off; }
i64 dpi_get_cursor_rowset_sz(const dpi_cursor* c) { return c->rowset_sz; }
void dpi_set_cursor_valid(dpi_cursor* c, u8 v) { c->valid = v; }
i32 dpi_get_cursor_valid(const dpi_cursor* c) { return c == nullptr ? 0 : c->valid; }

void dpi_cursor_note_delivered(dpi_cursor* c, i64 start, i64 rows) {
  i64 end = 0;
  if (start < 0 || start == DPI_TOTAL_UNKNOWN || rows <= 0 || __builtin_add_overflow(start, rows, &end)) return;
  if (end > c->rows_delivered) c->rows_delivered = end;
}

void dpi_init_cursor(dpi_cursor* cur, u8 form) {
  dpi_deinit_cursor(cur, cur->form);
  cur->valid = 0;
  cur->form = form;
  cur->total_rows = 0;
  cur->pos = DPI_POS_BEFORE;
  cur->rowset_sz = cur->rowset_off = 0;
  cur->first_row = cur->rows_held = 0;
  cur->rows_delivered = 0;
  cur->fetch_failed = 0;
  cur->lob_rs = nullptr;
  cur->lob_rs_checked = 0;
  cur->rb.len = 0;
  dpi_init_bdta_rs(&cur->bd);
}

void dpi_deinit_cursor(dpi_cursor* cur, u8 form) {
  if (cur->valid == 0) return;
  if (form == DPI_FORM_ROWS) {
    drop_rows(&cur->rb);
    free_index(&cur->rb);
    cur->rb.cap = cur->rb.len = 0;
  } else if (form == DPI_FORM_RAW_PKG) {
    dpi_destroy_bdta_fldr(&cur->bd);
  } else {
    dpi_destroy_bdta_rs(&cur->bd);
  }
  dpi_free_lob_rs(cur->lob_rs);
  cur->lob_rs = nullptr;
  cur->lob_rs_checked = 0;
  cur->rows_held = 0;
  cur->valid = 0;
}

void dpi_free_cursor(dpi_cursor* cur) {
  cur->valid = 1;
  dpi_deinit_cursor(cur, DPI_FORM_ROWS);
  cur->valid = 1;
  dpi_deinit_cursor(cur, DPI_FORM_BATCH);
  std::memset(static_cast<void*>(cur), 0, sizeof(*cur));
}

void dpi_destroy_cursor(dpi_cursor** cur, u8 form) {
  if (cur == nullptr || *cur == nullptr) return;
  dpi_deinit_cursor(*cur, form);
  dpi_free_cursor(*cur);
  di_free(&dpi_mem_mgmt, *cur);
  *cur = nullptr;
}

// ---- row buffer -----------------------------------------------------------------

u32 dpi_get_fld_offsetarr(const dpi_con* con, const u8* rec, u32 rem, u32 n, i32* offs, u32* lens) {
  return index_record(rec, rem, head_len(con, n), n, offs, lens);
}

i32 dpi_get_rowbuf_rec_arr(const dpi_con* con, dpi_rowbuf* rb, i64 rows, u32 n) {
  const u32 hdr = head_len(con, n);
  // Every record takes at least its header: more rows than that cannot
  // be in the bytes.
  if (rows < 0 || static_cast<u64>(rows) > rb->len / hdr) return DPI_ERR_INVALID_COMM_MSG;
  const i32 rc = grow_index(rb, rows, n);
  if (rc != DPI_SUCCESS) return rc;
  u32 at = 0;
  for (i64 i = 0; i < rows; ++i) {
    const u8* rec = rb->bytes + at;
    const u32 k = dpi_get_fld_offsetarr(con, rec, rb->len - at, n, rb->offs[i], rb->lens[i]);
    if (k == 0) return DPI_ERR_INVALID_COMM_MSG;
    rb->recs[i] = rec;
    at += k;
  }
  return DPI_SUCCESS;
}

i32 dpi_fill_cursor(dpi_stmt* stmt, i64 first, i64 rows, const u8* data, u64 len, msgbuf* reply) {
  dpi_cursor* cur = stmt->cursor;
  dpi_rowbuf* rb = &cur->rb;
  cur->first_row = first;
  cur->rows_held = 0;
  dpi_clear_lob_rs_data(cur->lob_rs);
  if (len > UINT32_MAX || rows < 0 || (rows != 0 && len == 0)) return DPI_ERR_INVALID_COMM_MSG;
  rb->len = 0;
  if (len == 0) return 0;
  // Rows in a heap reply stay where they are: the cursor takes the reply
  // (or keeps it, when it took it already) instead of a second copy.
  u8* taken = nullptr;
  if (reply != nullptr) {
    taken = rb->reply != nullptr && rb->reply == reply->recv_buf ? rb->reply : msgbuf_take_recv(reply, data, len);
  }
  if (taken != nullptr) {
    if (taken != rb->reply) {
      drop_rows(rb);
      rb->reply = taken;
    }
    rb->bytes = const_cast<u8*>(data);
  } else {
    if (rb->reply != nullptr) drop_rows(rb);  // the rows of an earlier reply
    if (rb->cap < len) {
      auto* p = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, len, __FILE__, __LINE__));
      if (p == nullptr) return DPI_ERR_OUT_OF_MEMORY;
      di_free(&dpi_mem_mgmt, rb->bytes);
      rb->bytes = p;
      rb->cap = static_cast<u32>(len);
    }
    std::memcpy(rb->bytes, data, len);
  }
  rb->len = static_cast<u32>(len);
  const i32 rc = dpi_get_rowbuf_rec_arr(stmt->con, rb, rows, stmt->ird.count);
  if (rc != DPI_SUCCESS) {
    rb->len = 0;
    if (taken != nullptr) {
      // A broken reply is not kept: the exchange frees it as before.
      msgbuf_untake_recv(reply, taken);
      rb->reply = nullptr;
      rb->bytes = nullptr;
    }
    return rc;
  }
  cur->rows_held = rows;
  dpi_cursor_note_delivered(cur, first, rows);
  return 0;
}

i64 dpi_rows_extent(const dpi_con* con, const u8* data, u32 len, i64 rows, u32 n) {
  const u32 hdr = head_len(con, n);
  u32 at = 0;
  for (i64 i = 0; i < rows; ++i) {
    const i64 k = dpi_get_nth_rec_len(con, data + at, len - at, n);
    if (k < hdr) return -1;
    at += static_cast<u32>(k);
  }
  return at;
}

i64 dpi_row_in_rowbuf(const dpi_cursor* cur, i64 row) {
  if (row < cur->first_row || row - cur->first_row >= cur->rows_held) return -1;
  return row - cur->first_row;
}

void dpi_get_rowid(const dpi_con* con, const u8* rec, u8* out) {
  if (con->proto_level >= 9) {
    std::memcpy(out, rec + DPI_REC_ROWID, 12);
    return;
  }
  // The record holds its head (the caller's contract): the old row id lies in it.
  i64 old_rowid = 0;
  (void)dpi_rd_at(rec, head_len(con, 0), DPI_REC_ROWID, &old_rowid);
  qzrd_bin_from_old_rowid(con->rowid_bits_epno, con->rowid_bits_real, con->rowid_max_hpno, con->rowid_max_epno,
                          old_rowid, out);
}

i64 dpi_get_nth_rec_len(const dpi_con* con, const u8* rec, u32 len, u32 n) {
  u16 given = 0;
  if (!dpi_rd_at(rec, len, DPI_REC_LEN, &given)) return -1;
  if (given != 0) return given <= len ? given : -1;
  u32 at = head_len(con, n);
  i32 off;
  u32 flen;
  for (u32 j = 0; j < n; ++j)
    if (!read_field(rec, len, at, &off, &flen, &at)) return -1;
  return at <= len ? static_cast<i64>(at) : -1;
}

const u8* dpi_get_nth_fld(const dpi_con* con, const u8* rec, u32 len, u32 i, u32 n, i64* out_len) {
  const u32 hdr = head_len(con, n);
  if (i >= n || len < hdr) return nullptr;
  i32 off = 0;
  u32 flen = 0, at;
  u16 given = 0, fo = 0;
  if (!dpi_rd_at(rec, len, DPI_REC_LEN, &given)) return nullptr;
  if (given != 0) {
    if (given > len || !field_off(rec, len, hdr, n, i, &fo) || !read_field(rec, given, fo, &off, &flen, &at))
      return nullptr;
  } else {
    at = hdr;
    for (u32 j = 0; j <= i; ++j)
      if (!read_field(rec, len, at, &off, &flen, &at)) return nullptr;
  }
  *out_len = flen == DPI_FLD_NULL ? -2 : static_cast<i64>(flen);
  return rec + off;
}

// ---- LOB value cache -------------------------------------------------------------

void dpi_init_lob_rs(dpi_lob_rs* rs) {
  std::memset(rs, 0, sizeof(*rs));
  rs->first_row = rs->first_col_idx = rs->last_row = rs->stop_col_idx = -1;
}

i32 dpi_create_lob_rs_if_necessary(dpi_stmt* stmt) {
  dpi_cursor* cur = stmt->cursor;
  if (cur == nullptr || cur->lob_rs != nullptr || cur->lob_rs_checked != 0) return 0;
  const u32 n = stmt->ird.count;
  u32 k = 0;
  for (u32 i = 1; i <= n; ++i)
    if (dpi_dtype_is_lob(dpi_ird(&stmt->ird, i)->c.dtype.type)) ++k;
  if (k == 0) {
    cur->lob_rs_checked = 1;
    return 0;
  }
  auto* rs = static_cast<dpi_lob_rs*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_lob_rs), __FILE__, __LINE__));
  u16* cols = static_cast<u16*>(di_malloc(&dpi_mem_mgmt, sizeof(u16) * k, __FILE__, __LINE__));
  if (rs == nullptr || cols == nullptr) {
    di_free(&dpi_mem_mgmt, rs);
    di_free(&dpi_mem_mgmt, cols);
    dpi_stmt_diag(stmt, DPI_ERR_OUT_OF_MEMORY, -1, -1);
    return -1;
  }
  dpi_init_lob_rs(rs);
  u32 j = 0;
  for (u32 i = 1; i <= n; ++i)
    if (dpi_dtype_is_lob(dpi_ird(&stmt->ird, i)->c.dtype.type)) cols[j++] = static_cast<u16>(i);
  rs->cols = cols;
  rs->n_cols = static_cast<u16>(k);
  cur->lob_rs = rs;
  cur->lob_rs_checked = 1;
  return 0;
}

i32 dpi_create_lob_rs_elmts(dpi_lob_rs* rs, u32 k) {
  free_elmts(rs);
  if (k == 0) return DPI_SUCCESS;
  auto* e = static_cast<dpi_lob_rs_elmt*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_lob_rs_elmt) * k, __FILE__, __LINE__));
  if (e == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  for (u32 i = 0; i < k; ++i) e[i] = dpi_lob_rs_elmt{-1, -1, 0, nullptr};
  rs->elmts = e;
  rs->n_elmts = static_cast<u16>(k);
  return DPI_SUCCESS;
}

void dpi_free_lob_rs_elmts(dpi_lob_rs* rs) { free_elmts(rs); }

void dpi_clear_lob_rs_data(dpi_lob_rs* rs) {
  if (rs == nullptr) return;
  rs->first_row = rs->first_col_idx = rs->last_row = rs->stop_col_idx = -1;
  free_elmts(rs);
}

void dpi_free_lob_rs(dpi_lob_rs* rs) {
  if (rs == nullptr) return;
  free_elmts(rs);
  di_free(&dpi_mem_mgmt, rs->cols);
  di_free(&dpi_mem_mgmt, rs);
}
