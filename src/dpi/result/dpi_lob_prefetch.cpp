// The LOB value cache of a row-buffer result.  A miss scans the held run
// from the value asked for (its row from its column on, later rows from
// the first LOB column), takes every non-NULL out-of-row value as an entry
// while the running sum of their lengths stays within the fetch package
// (a first value too long for it is skipped: it is read with GET_DATA),
// records the range it covered and fetches the entries in one exchange.
// A value of unknown length is never taken: its size cannot be bounded.
// The entries of one exchange also keep within what one reply of the link
// carries (a CLOB's length, in characters, counted at the most bytes they
// may take).
#include "dpi/result/dpi_lob_prefetch.h"

#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/result/dpi_getdata.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/con/dpi_link.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/msgbuf.h"
#include "qz/mem.h"

namespace {

constexpr u32 GROW = 100;
constexpr u32 MAX_ENTRIES = 65535;
constexpr u64 ENTRY_HEAD = 4;  // a value's length word in the reply

struct entries {
  dpi_lob_ref* refs = nullptr;
  u32 n = 0;
  u32 cap = 0;
  ~entries() { di_free(&dpi_mem_mgmt, refs); }
  bool push(const dpi_lob_ref& r) {
    if (n == cap) {
      auto* more = static_cast<dpi_lob_ref*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_lob_ref) * (cap + GROW), __FILE__,
                                                       __LINE__));
      if (more == nullptr) return false;
      if (n != 0) std::memcpy(more, refs, sizeof(dpi_lob_ref) * n);
      di_free(&dpi_mem_mgmt, refs);
      refs = more;
      cap += GROW;
    }
    refs[n++] = r;
    return true;
  }
};

}  // namespace

i64 dpi_colidx_in_lob_rs(const dpi_lob_rs* rs, u32 col) {
  for (u16 i = 0; i < rs->n_cols; ++i)
    if (rs->cols[i] == col) return i;
  return -1;
}

i32 dpi_get_simple_outrow_lob_info(const dpi_con* con, u8 ext, const u8* rf, u32 len, i64 row, u32 col, u8 clob,
                                   dpi_lob_ref* r) {
  const bool ref = ext != 0 || dpi_lob_rf_get<u8>(rf, len, DPI_LOB_RF_KIND) == DPI_LOB_KIND_OUTROW64;
  if (len < (ref ? DPI_LOB_RF_COL + 2 : DPI_LOB_RF_TAB) || dpi_lob_rf_length(con, rf, len) < 0) return 0;
  *r = dpi_lob_ref{};
  r->kind = clob;
  r->table_id = ref ? dpi_lob_rf_get<i32>(rf, len, DPI_LOB_RF_TAB) : -1;
  r->col_id = ref ? dpi_lob_rf_get<i16>(rf, len, DPI_LOB_RF_COL) : -1;
  r->lob_id = dpi_lob_rf_get<i64>(rf, len, DPI_LOB_RF_ID);
  r->w1 = dpi_lob_rf_get<i16>(rf, len, DPI_LOB_RF_WORDS);
  r->w2 = dpi_lob_rf_get<i16>(rf, len, DPI_LOB_RF_WORDS + 2);
  r->w3 = dpi_lob_rf_get<i32>(rf, len, DPI_LOB_RF_WORDS + 4);
  r->row = row;
  r->col = static_cast<i32>(col);
  return 1;
}

i32 dpi_fetch_lob_data(dpi_stmt* stmt, dpi_lob_rs* rs, i64 row, i64 col_idx, const dpi_rec_run* run) {
  dpi_con* con = stmt->con;
  const i32 svr = stmt->cursor_svr == 1 ? 1 : 0;
  const u8 ext = con->svr[svr].lob_ids_flag;
  const u64 limit = static_cast<u64>(stmt->fetch_pkg_size) * 1024u;
  dpi_free_lob_rs_elmts(rs);
  rs->first_row = row;
  rs->first_col_idx = col_idx;
  rs->last_row = run->first + run->rows;
  rs->stop_col_idx = 0;
  const u64 room = dpi_con_reply_room(con);
  entries e;
  u64 sum = 0;
  u64 reply = 0;  // bytes of the reply for the entries taken
  bool stopped = false;
  for (i64 i = row - run->first; i < run->rows && !stopped; ++i) {
    for (i64 c = i == row - run->first ? col_idx : 0; c < rs->n_cols; ++c) {
      const u32 col = rs->cols[c];
      const u32 len = run->lens[i][col - 1];
      if (len == DPI_FLD_NULL || len == 0) continue;
      const u8* rf = run->recs[i] + run->offs[i][col - 1];
      if (dpi_lob_rf_kind(rf) == DPI_LOB_KIND_INROW) continue;
      const u8 clob = dpi_ird(&stmt->ird, col)->c.dtype.type == DPI_DT_CLOB ? 1 : 0;
      dpi_lob_ref r;
      const bool known = dpi_get_simple_outrow_lob_info(con, ext, rf, len, run->first + i, col, clob, &r) != 0;
      const u64 n = known ? static_cast<u64>(dpi_lob_rf_length(con, rf, len)) : 0;
      const u64 in_reply = n > room ? room + 1 : ENTRY_HEAD + (clob != 0 ? n * DPI_CHAR_BYTES_MAX : n);
      if (!known || (dpi_lob_rf_kind(rf) == DPI_LOB_KIND_OUTROW && n == 0xFFFFFFFFu) || sum + n > limit ||
          reply + in_reply > room || e.n == MAX_ENTRIES) {
        if (e.n == 0) continue;  // read with GET_DATA when asked for
        rs->last_row = run->first + i;
        rs->stop_col_idx = c;
        stopped = true;
        break;
      }
      if (!e.push(r)) {
        dpi_stmt_diag(stmt, DPI_ERR_OUT_OF_MEMORY, -1, -1);
        return -1;
      }
      sum += n;
      reply += in_reply;
    }
  }
  if (e.n == 0) return 0;
  return dpi_fetch_lob_data_low(stmt, rs, e.refs, e.n, sum);
}

i32 dpi_fetch_lob_data_low(dpi_stmt* stmt, dpi_lob_rs* rs, const dpi_lob_ref* refs, u32 n, u64 bytes) {
  dpi_con* con = stmt->con;
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) {
    dpi_stmt_diag(stmt, DPI_ERR_OUT_OF_MEMORY, -1, -1);
    return -1;
  }
  dpi_req_get_data_arr(buf, static_cast<u16>(n), refs, stmt, static_cast<i32>((bytes >> 10) + 1));
  if (stmt->cursor_svr >= 0) buf->svr_sel = stmt->cursor_svr;
  i32 rc = dpi_msg(con, buf);
  if (rc != DPI_SUCCESS) {
    dpi_stmt_diag(stmt, rc, -1, -1);
    rc = -1;
  } else {
    rc = dpi_resp_get_data_arr(buf, stmt, refs);
  }
  dpi_release_con_msgbuf(con, buf);
  if (rc != 0) dpi_clear_lob_rs_data(rs);  // nothing half-filled is looked up
  return rc;
}

bool dpi_lob_in_cache(const dpi_lob_rs* rs, i64 row, i64 col_idx) {
  if (rs->first_row < 0 || row < rs->first_row || row > rs->last_row) return false;
  if (row == rs->first_row && col_idx < rs->first_col_idx) return false;
  if (row == rs->last_row && col_idx >= rs->stop_col_idx) return false;
  return true;
}

i32 dpi_get_lob_rs_elmt(dpi_stmt* stmt, i64 row, u32 col, const dpi_rec_run* run, const dpi_lob_rs_elmt** out) {
  *out = nullptr;
  if (stmt->con->fetch_pkg_size == 0 || stmt->fetch_pkg_size <= 0 || run == nullptr) return 0;
  if (row < run->first || row >= run->first + run->rows) return 0;
  if (dpi_create_lob_rs_if_necessary(stmt) < 0) return -1;
  dpi_lob_rs* rs = stmt->cursor->lob_rs;
  if (rs == nullptr) return 0;
  const i64 idx = dpi_colidx_in_lob_rs(rs, col);
  if (idx < 0) return 0;
  if (!dpi_lob_in_cache(rs, row, idx) && dpi_fetch_lob_data(stmt, rs, row, idx, run) < 0) return -1;
  for (u16 i = 0; i < rs->n_elmts; ++i)
    if (rs->elmts[i].row == row && rs->elmts[i].col == static_cast<i16>(col)) {
      *out = &rs->elmts[i];
      break;
    }
  return 0;
}
