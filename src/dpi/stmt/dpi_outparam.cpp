// Output parameters.  One walker reads either form of the output block;
// the validator runs it without storing (marking streamed parameters) and
// the parser runs it storing each value that a binding of kind 2 or 4
// asks for.  Every read is bounded by the body: a value that leaves it
// ends the walk with -70101.
#include "dpi/stmt/dpi_outparam.h"

#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/stmt/dpi_bind.h"
#include "dpi/stmt/dpi_exec_req.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/result/dpi_fenc.h"
#include "dpi/result/dpi_fetch_fill.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/result/dpi_lob_fill.h"
#include "dpi/stmt/dpi_stmt_misc.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/result/dpi_val_cnvt.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/msgbuf.h"
#include "qz/mem.h"

namespace {

// An out-of-row LOB output value delivered as its bytes as they came, cut
// to the buffer with 70004.
i32 deliver_lob_value(const u8* value, u32 len, void* dst, i64 cap, i64* copied, i64* full) {
  // A negative cap counts as no room. With len 10 and cap 4, k is 4: four bytes are copied,
  // *copied is 4, *full is 10 and the answer is the truncation warning.
  const u64 k = cap < 0 ? 0 : (len <= static_cast<u64>(cap) ? len : static_cast<u64>(cap));
  if (k != 0 && dst != nullptr) std::memcpy(dst, value, k);
  *copied = static_cast<i64>(k);
  *full = len;
  return k == len ? DPI_SUCCESS : DPI_WARN_STR_TRUNCATE;
}

// State of one pass over the block. pos must not pass avail, because the length checks compute
// avail - pos unsigned. Once stop is set the loops end, and fault tells a broken layout from an
// error that was already recorded.
struct walk {
  dpi_stmt* stmt;
  const u8* block;
  u32 avail;
  u32 pos;
  bool store;
  i32 result;  // 0, 1 or -1 so far
  bool stop;   // -70038, -70017 or a layout fault ended the walk
  i32 fault;   // -70101 for a layout fault
};

// Streamed kinds fail this test, so their values are not placed in the application's buffers
// during the walk.
bool wants_value(const dpi_apd_rec* a, const dpi_ipd_rec* p) {
  return a != nullptr && a->bound != 0 && (p->param_kind == DPI_PARAM_INPUT_OUTPUT || p->param_kind == DPI_PARAM_OUTPUT);
}

bool streamed(const dpi_ipd_rec* p) {
  return p->param_kind == DPI_PARAM_INPUT_OUTPUT_STREAM || p->param_kind == DPI_PARAM_OUTPUT_STREAM;
}

// A LOB value must be longer than this to be accepted: both validators refuse a length equal to
// it.
u32 lob_min(const dpi_con* con) { return con->proto_level < 9 ? 42 : 46; }

// The binding of the parameter at place k of the text and, in *apd, its
// descriptor: in field-encryption mode the constants made parameters are
// bound beside the application's markers (dpi_param_apd).
dpi_apd_rec* out_apd(dpi_stmt* stmt, u32 k, const dpi_desc** apd) { return dpi_param_apd(stmt, k, apd); }

// Diagnostic records are numbered from 1. The source keeps its own records, so the caller clears
// it afterwards.
void copy_diag(dpi_diag* from, dpi_diag* to, const dpi_con* con) {
  for (u32 i = 1; i <= from->count; ++i) {
    const dpi_diag_rec* r = dpi_get_diag_nth_rec(from, i);
    if (r != nullptr) dpi_diag_add_rec(to, r->code, r->col, r->row, r->text, con->cnvt.lang, con->cnvt.local_code);
  }
}

// Silent in the validating pass. set is 0-based here and recorded 1-based, so set 0 is reported as
// row 1.
void record(walk* w, i32 code, u32 k, u64 set) {
  if (w->store) dpi_stmt_diag(w->stmt, code, static_cast<i32>(k), static_cast<i64>(set) + 1);
}

// Adds no diagnostic itself: run() records the fault once when storing, or hands the code back
// when validating.
void bad(walk* w) {
  w->stop = true;
  w->fault = DPI_ERR_INVALID_COMM_MSG;
  w->result = -1;
}

// Reads the length word at the walker's position: false at a fault.
// *no_value for 0xFFFD when allowed.
bool read_len(walk* w, bool allow_no_value, u32* len, bool* is_null, bool* no_value) {
  *is_null = *no_value = false;
  *len = 0;
  // A word of 5 gives length 5 and moves pos by 2; 0xFFFF followed by the i32 300 gives length 300
  // and moves pos by 6. Where no-value is not allowed, 0xFFFD is taken as an ordinary length of
  // 65533.
  u16 word;
  if (!dpi_rd_at(w->block, w->avail, w->pos, &word)) return bad(w), false;
  w->pos += 2;
  if (word == DPI_LEN_NULL) return *is_null = true, true;
  if (word == DPI_LEN_NO_VALUE && allow_no_value) return *no_value = true, true;
  if (word == DPI_LEN_LONG) {
    i32 n;
    if (!dpi_rd_at(w->block, w->avail, w->pos, &n)) return bad(w), false;
    w->pos += 4;
    if (n == -2) return *is_null = true, true;
    if (n < 0) return bad(w), false;
    *len = static_cast<u32>(n);
  } else {
    *len = word;
  }
  // Compared by subtraction because pos + len could wrap in 32 bits. On success pos stands at the
  // value's first byte, and the caller steps over it.
  if (w->avail - w->pos < *len) return bad(w), false;
  return true;
}

// The plain value of an encrypted column's output value into plain
// (DPI_FENC_VALUE_MAX bytes): a LOB's ciphertext is the one its row form
// carries in the row, or the value it names read whole.  70000 with *n,
// the code to record, or -1 when the read recorded its failure.
i32 plain_value(dpi_stmt* stmt, const dpi_ipd_rec* p, u64 set, u32 k, const u8* value, u32 len, u8* plain, i32* n) {
  // Outside LOB types the value bytes are the ciphertext itself.
  if (!dpi_dtype_is_lob(p->c.dtype.type)) return dpi_fenc_decrypt(stmt, value, len, p->c.fenc_info, plain, n);
  // Server entry 1 is used just when cursor_svr is 1; any other value falls back to entry 0.
  const u8 ext = stmt->con->svr[stmt->cursor_svr == 1 ? 1 : 0].lob_ids_flag;
  if (dpi_lob_rf_kind(value) != DPI_LOB_KIND_INROW) {
    auto* cipher = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, DPI_FENC_VALUE_MAX, __FILE__, __LINE__));
    if (cipher == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    u32 got = 0;
    // -1 means the read has already recorded its failure, so the caller must not record a second
    // one. The ciphertext buffer is freed on either outcome.
    const i32 rc = dpi_lob_read_whole(stmt, ext, value, len, static_cast<i64>(set), static_cast<i32>(k), cipher,
                                      DPI_FENC_VALUE_MAX, &got) != 0
                       ? -1
                       : dpi_fenc_decrypt(stmt, cipher, got, p->c.fenc_info, plain, n);
    di_free(&dpi_mem_mgmt, cipher);
    return rc;
  }
  const u32 off = dpi_lob_inrow_data_off(stmt->con, ext);
  u32 m = 0;
  // The order matters: len < off is tested first so that len - off cannot wrap when the stored
  // length m is checked against the bytes that remain.
  if (len < off || !dpi_rd_at(value, len, DPI_LOB_RF_LEN, &m) || m > len - off) return DPI_ERR_INVALID_COMM_MSG;
  return dpi_fenc_decrypt(stmt, value + off, m, p->c.fenc_info, plain, n);
}

// Places one value, or NULL, in the buffer of parameter set `set`. Unbound parameters and sets
// beyond the array size are passed over without an error. A failure here marks the result but does
// not stop the walk, so later values are still delivered.
void deliver_null_or(walk* w, u32 k, u64 set, const u8* value, u32 len, bool is_null) {
  dpi_stmt* stmt = w->stmt;
  dpi_ipd_rec* p = dpi_marker_ipd(stmt, k);
  const dpi_desc* owner = nullptr;
  dpi_apd_rec* a = out_apd(stmt, k, &owner);
  if (!w->store || !wants_value(a, p) || set >= stmt->cur_apd->array_size) return;
  dpi_row_ad ad;
  dpi_row_ad_of(a, owner, set, &ad);
  i32 rc;
  // A cursor parameter ignores the value bytes and the NULL flag: its result is opened through a
  // statement handle that the application's buffer holds.
  if (p->c.dtype.type == DPI_DT_CURSOR) {
    rc = 0;
    if (p->view_type != DPI_VIEW_CLASS) {
      record(w, DPI_ERR_PARAM_TYPE_MISMATCH, k, set);
      rc = -1;
    } else if (p->param_kind == DPI_PARAM_INPUT_OUTPUT) {
      dpi_stmt* target = ad.data != nullptr ? *static_cast<dpi_stmt**>(ad.data) : nullptr;
      if (!dpi_stmt_is_valid(target)) {
        record(w, DPI_ERR_INVALID_DATA_BUF, k, set);
        rc = -1;
      } else {
        // The target may have been used before, so its end-of-results mark is cleared and it is
        // pointed at this statement's server before its next result is opened.
        target->no_more_results = 0;
        target->fcode = 0;
        target->cursor_svr = stmt->cursor_svr;
        const i32 r = dpi_more_results_low(target, 1);
        // 100, no result, is accepted like 0. Any other answer moves the target's diagnostics to
        // this statement, where the application will look, and counts as an error.
        if (r == 0 || r == 100) {
          if (ad.ind != nullptr) *ad.ind = 8;
          if (ad.len != nullptr) *ad.len = 8;
        } else {
          copy_diag(&target->diag, &stmt->diag, stmt->con);
          dpi_diag_clear(&target->diag);
          rc = -1;
        }
      }
    }
  } else if (a->ctype == DPI_C_LOB_HANDLE) {
    rc = 0;
    // The checks run from buffer to type to NULL. A NULL leaves the locator untouched and, unlike
    // the plain path, is no error when there is no indicator.
    if (ad.data == nullptr) {
      record(w, DPI_ERR_INVALID_DATA_BUF, k, set), rc = -1;
    } else if (!dpi_dtype_is_lob(p->c.dtype.type)) {
      record(w, DPI_ERR_INVALID_CTYPE, k, set), rc = -1;
    } else if (is_null) {
      if (ad.ind != nullptr) *ad.ind = -1;
      if (ad.len != nullptr) *ad.len = 0;
    } else {
      // The same locator fill as a LOB column of a result.
      const i32 svr = stmt->cursor_svr == 1 ? 1 : 0;
      // The locator has to be filled first, since the decryption step that follows works on the
      // filled locator.
      if (dpi_fill_loblctr_info(stmt->con, ad.data, &p->c, value, len, stmt->cursor_svr, stmt->values_seen) != 0) {
        record(w, DPI_ERR_INVALID_DATA_BUF, k, set), rc = -1;
      } else if (const i32 dec = dpi_fenc_locator_plain(stmt, ad.data, &p->c, stmt->con->svr[svr].lob_ids_flag, value,
                                                        len, static_cast<i64>(set), static_cast<i32>(k));
                 dec != DPI_SUCCESS) {
        record(w, dec, k, set), rc = -1;
      } else {
        auto* loc = *static_cast<dpi_lob_locator**>(ad.data);
        if (p->c.authority == 2) loc->dtype.type = static_cast<u16>(p->view_type);
        if (ad.ind != nullptr) *ad.ind = 8;
        if (ad.len != nullptr) *ad.len = 8;
      }
    }
  } else if (!is_null && dpi_fenc_col_on(stmt->con, &p->c)) {
    // An encrypted column's value arrives as its ciphertext: decrypted as
    // on every read path before it is placed, a LOB's converted as the
    // plain value it is.
    rc = -1;
    // Scratch space for the decrypted value; each path below reaches the wipe and free.
    auto* plain = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, DPI_FENC_VALUE_MAX, __FILE__, __LINE__));
    i32 n = 0;
    const i32 dec =
        plain == nullptr ? DPI_ERR_OUT_OF_MEMORY : plain_value(stmt, p, set, k, value, len, plain, &n);
    // -1 was recorded by the read itself. A decrypted LOB goes straight to dpi_convert_out_param,
    // because dpi_fill_single_out_param would copy it unconverted on account of its LOB type.
    if (dec != DPI_SUCCESS && dec != -1)
      record(w, dec, k, set);
    else if (dec == DPI_SUCCESS && dpi_dtype_is_lob(p->c.dtype.type))
      rc = dpi_convert_out_param(stmt, k, set, plain, static_cast<u32>(n), a, p, &ad);
    else if (dec == DPI_SUCCESS)
      rc = dpi_fill_single_out_param(stmt, k, set, plain, static_cast<u32>(n), false, a, p, &ad);
    if (plain != nullptr) {
      // The buffer held plaintext; explicit_bzero is used because a plain memset before a free may
      // be optimized away.
      explicit_bzero(plain, DPI_FENC_VALUE_MAX);
      di_free(&dpi_mem_mgmt, plain);
    }
  } else {
    rc = dpi_fill_single_out_param(stmt, k, set, value, len, is_null, a, p, &ad);
  }
  // An error sticks: a warning raises the result from 0 to 1 but does not replace -1.
  if (rc < 0) w->result = -1;
  if (rc == 1 && w->result == 0) w->result = 1;
}

// One value of parameter k for the row sent at index row.
void one_value(walk* w, u32 k, u64 row, bool allow_no_value, bool deliver) {
  dpi_stmt* stmt = w->stmt;
  dpi_ipd_rec* p = dpi_marker_ipd(stmt, k);
  const dpi_desc* owner = nullptr;
  const dpi_apd_rec* a = out_apd(stmt, k, &owner);
  u32 len;
  bool is_null, no_value;
  // The value is measured and stepped over before anything is decided about it, so pos reaches the
  // next value even when this one is skipped.
  if (!read_len(w, allow_no_value, &len, &is_null, &no_value)) return;
  const u8* value = w->block + w->pos;
  w->pos += len;
  // row counts the rows sent, set the application's parameter sets. With row_map {0, 2}, row 1
  // belongs to set 2. Outside the map the two are taken as equal.
  const u64 set = row < static_cast<u64>(stmt->batch.rows) && row < stmt->batch.row_map_cap
                      ? static_cast<u64>(stmt->batch.row_map[row])
                      : row;
  // The row is marked in no_value and the application sees NULL.
  if (no_value) {
    if (p->no_value != nullptr && row < p->no_value_cap) p->no_value[row] = 1;
    if (deliver) deliver_null_or(w, k, set, nullptr, 0, true);
    return;
  }
  // Both passes set this mark; the value is left for get data to read later.
  if (streamed(p)) {
    w->stmt->out_streamed = 1;
    return;
  }
  // The validating pass refuses a bound LOB that is too short: at protocol level 9, 46 bytes are a
  // fault and 47 pass.
  if (!w->store) {
    if (wants_value(a, p) && !is_null && dpi_dtype_is_lob(p->c.dtype.type) && len <= lob_min(stmt->con))
      bad(w);
    return;
  }
  if (deliver) deliver_null_or(w, k, set, value, len, is_null);
}

// Decides whether the block carries values for the parameter, bound or not. Skipping an unbound
// one would misplace every later read.
bool has_output(const dpi_ipd_rec* p) { return p->c.param_mode != 0; }

// Allocates or clears parameter k's no-value bytes (one per parameter row).
bool reset_no_value(walk* w, dpi_ipd_rec* p) {
  if (!w->store) return true;
  const u64 rows = w->stmt->cur_apd->array_size;
  // The array only grows, and the old one is released after the new one exists, so a failed
  // allocation leaves the record intact.
  if (rows > p->no_value_cap) {
    auto* b = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, rows, __FILE__, __LINE__));
    if (b == nullptr) return false;
    di_free(&dpi_mem_mgmt, p->no_value);
    p->no_value = b;
    p->no_value_cap = static_cast<u32>(rows);
  }
  // The whole capacity is cleared, so marks from an earlier, larger execution do not survive.
  if (p->no_value_cap != 0) std::memset(p->no_value, 0, p->no_value_cap);
  return true;
}

// Values lie row by row, one per output parameter. A row whose count is 0 still has its values in
// the block: they are read to keep pos right but not delivered.
void walk_old(walk* w, const i64* counts) {
  dpi_stmt* stmt = w->stmt;
  const u64 rows = static_cast<u64>(stmt->batch.rows > 0 ? stmt->batch.rows : 0);
  for (u64 r = 0; r < rows && !w->stop; ++r)
    for (u32 k = 1; k <= dpi_marker_count(stmt) && !w->stop; ++k) {
      dpi_ipd_rec* p = dpi_marker_ipd(stmt, k);
      if (p == nullptr || !has_output(p)) continue;
      p->n_values = 1;
      one_value(w, k, r, false, counts == nullptr || counts[r] != 0);
    }
}

// Values lie parameter by parameter, each group led by its count word.
void walk_new(walk* w, const i64* counts) {
  dpi_stmt* stmt = w->stmt;
  const bool flagged = stmt->con->proto_level >= 18;
  const u64 rows = static_cast<u64>(stmt->batch.rows > 0 ? stmt->batch.rows : 0);
  // The per-row counts come from the server: summed in 64 bits (a negative
  // count adds nothing), and a sum no block of this size could carry is a
  // broken reply.
  u64 sum = 0;
  i64 most = 0;
  for (u64 r = 0; counts != nullptr && r < rows; ++r) {
    if (counts[r] > 0) sum += static_cast<u64>(counts[r]);
    // Tested after each addition, so sum stays small enough that the next count cannot overflow
    // it.
    if (sum > w->avail) return bad(w);
    most = counts[r] > most ? counts[r] : most;
  }
  for (u32 k = 1; k <= dpi_marker_count(stmt) && !w->stop; ++k) {
    dpi_ipd_rec* p = dpi_marker_ipd(stmt, k);
    if (p == nullptr || !has_output(p)) continue;
    u32 word;
    if (!dpi_rd_at(w->block, w->avail, w->pos, &word)) return bad(w);
    w->pos += 4;
    // At level 18 the word 0x80000003 means flag set and 3 values; below it the whole word is the
    // count.
    const bool flag = flagged && (word >> 31) != 0;
    const u64 c = flagged ? (word & 0x7FFFFFFFu) : word;
    const dpi_desc* owner = nullptr;
    const bool bound = wants_value(out_apd(stmt, k, &owner), p);
    // Each parameter set has one buffer, so a bound parameter cannot take more values than sets,
    // nor two values from one row. Counts {1, 2} make most 2 and end the walk with an error.
    if (w->store && bound && (c > stmt->cur_apd->array_size || (counts != nullptr && most >= 2))) {
      record(w, DPI_ERR_PARAM_BIND_TYPE, k, 0);
      w->stop = true, w->result = -1;
      return;
    }
    // A nonzero count needs at least one length word, so a block too short for it is refused
    // early.
    if (!w->store && c > 0 && w->avail - w->pos < 2) return bad(w);
    if (w->store) {
      p->n_values = static_cast<i32>(counts != nullptr ? sum : c);
      if (p->n_values > w->stmt->max_out_values) w->stmt->max_out_values = p->n_values;
    }
    if (!reset_no_value(w, p)) {
      record(w, DPI_ERR_OUT_OF_MEMORY, k, 0);
      w->stop = true, w->result = -1;
      return;
    }
    // Covers rows without a value as well: with c 1 and 3 rows, row 0 reads the value and rows 1
    // and 2 get NULL.
    const u64 span = c > rows ? c : rows;
    u64 read = 0;
    for (u64 j = 0; j < span && !w->stop; ++j) {
      // With the flag set, a row whose count is 0 has no entry in the block. For counts {1, 0, 1}
      // and c 2, rows 0 and 2 read values and row 1 gets NULL. Without the flag such a row still
      // consumes one.
      const bool skip = counts != nullptr && flag && j < rows && counts[j] == 0;
      if (read >= c || skip) {
        if (w->store && p->no_value != nullptr && j < p->no_value_cap) p->no_value[j] = 1;
        if (bound && w->store && j < rows) deliver_null_or(w, k, stmt->batch.row_map[j], nullptr, 0, true);
        if (read >= c && j >= rows) break;
        continue;
      }
      ++read;
      one_value(w, k, j, flagged, true);
    }
  }
}

// Shared by parsers and validators. *consumed is set even after a fault, where it shows how far
// the walk came.
i32 run(dpi_stmt* stmt, const u8* block, u32 avail, u32* consumed, bool store, bool new_form, const i64* counts) {
  walk w{stmt, block, avail, 0, store, 0, false, 0};
  if (store) stmt->max_out_values = 1;
  if (new_form)
    walk_new(&w, counts);
  else
    walk_old(&w, counts);
  *consumed = w.pos;
  // The fault belongs to no single parameter, hence column and row -1.
  if (w.fault != 0) {
    if (store) dpi_stmt_diag(stmt, DPI_ERR_INVALID_COMM_MSG, -1, -1);
    return store ? -1 : DPI_ERR_INVALID_COMM_MSG;
  }
  return store ? w.result : DPI_SUCCESS;
}

}  // namespace

i32 dpi_fill_single_out_param(dpi_stmt* stmt, u32 k, u64 set, const u8* value, u32 len, bool is_null, dpi_apd_rec* a,
                              dpi_ipd_rec* p, const dpi_row_ad* ad) {
  // Negative codes are errors and return -1; positive ones are warnings and return 1.
  auto err = [&](i32 code) {
    dpi_stmt_diag(stmt, code, static_cast<i32>(k), static_cast<i64>(set) + 1);
    return code < 0 ? -1 : 1;
  };
  if (is_null) {
    // NULL can be reported through the indicator alone, so a missing one is an error. The length
    // field is left as it was.
    if (ad->ind == nullptr) return err(DPI_ERR_INVALID_IND_PTR);
    *ad->ind = -1;
    return 0;
  }
  if (!dpi_dtype_is_lob(p->c.dtype.type)) return dpi_convert_out_param(stmt, k, set, value, len, a, p, ad);
  // Allocated at the first LOB value and kept in the descriptor record for later ones; its
  // contents are reset for each value.
  if (p->c.lob_info == nullptr) {
    p->c.lob_info = static_cast<dpi_lob_info*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_lob_info), __FILE__, __LINE__));
    if (p->c.lob_info == nullptr) return err(DPI_ERR_OUT_OF_MEMORY);
  }
  dpi_init_lob_info(p->c.lob_info);
  i64 copied = 0, full = 0;
  const i32 rc = deliver_lob_value(value, len, ad->data, a->buf_len, &copied, &full);
  // The full length is reported, not the copied one, so after a truncation the application can
  // size its buffer.
  if (ad->ind != nullptr) *ad->ind = full;
  if (ad->len != nullptr) *ad->len = full;
  return rc > DPI_SUCCESS ? err(rc) : 0;
}

i32 dpi_convert_out_param(dpi_stmt* stmt, u32 k, u64 set, const u8* value, u32 len, const dpi_apd_rec* a,
                          const dpi_ipd_rec* p, const dpi_row_ad* ad) {
  auto err = [&](i32 code) {
    dpi_stmt_diag(stmt, code, static_cast<i32>(k), static_cast<i64>(set) + 1);
    return code < 0 ? -1 : 1;
  };
  // Without a data buffer the needed length is reported with a truncation warning. When it cannot
  // be told up front (-1), the conversion below runs with capacity 0 instead.
  if (ad->data == nullptr) {
    const i64 need = dpi_get_d2c_val_len(a->ctype, p->c.dtype.type, len);
    if (need != -1) {
      if (ad->ind != nullptr) *ad->ind = need;
      if (ad->len != nullptr) *ad->len = need;
      return err(DPI_WARN_STR_TRUNCATE);
    }
  }
  i64 copied = 0, full = 0;
  const i32 rc = dpi_val_d2c(stmt->con, a, stmt->cursor_svr, &p->c.dtype, value, len, a->ctype, ad->data,
                             ad->data == nullptr ? 0 : a->buf_len, &copied, &full);
  // On a conversion error the indicator and length stay untouched.
  if (rc < 0) return err(rc);
  if (ad->ind != nullptr) *ad->ind = full;
  if (ad->len != nullptr) *ad->len = full;
  return rc > DPI_SUCCESS ? err(rc) : 0;
}

i32 dpi_fill_out_param(dpi_stmt* stmt, const u8* block, u32 avail, u32* consumed) {
  return run(stmt, block, avail, consumed, true, false, nullptr);
}

i32 dpi_fill_out_param2(dpi_stmt* stmt, const u8* block, u32 avail, u32* consumed) {
  return run(stmt, block, avail, consumed, true, true, nullptr);
}

// The block's form follows the protocol level here, while the two parsers above fix it themselves.
i32 dpi_fill_out_param_rows(dpi_stmt* stmt, const u8* block, u32 avail, u32* consumed, const i64* counts) {
  return run(stmt, block, avail, consumed, true, stmt->con->proto_level >= 12, counts);
}

i32 dpi_validate_fill_out_param(dpi_stmt* stmt, const u8* block, u32 avail, u32* consumed) {
  return run(stmt, block, avail, consumed, false, false, nullptr);
}

i32 dpi_validate_fill_out_param2(dpi_stmt* stmt, const u8* block, u32 avail, u32* consumed) {
  return run(stmt, block, avail, consumed, false, true, nullptr);
}

// Must choose the form by the same level as dpi_fill_out_param_rows, or the two passes would read
// one block differently.
i32 dpi_validate_out_block(dpi_stmt* stmt, const u8* block, u32 avail, u32* consumed) {
  return stmt->con->proto_level >= 12 ? dpi_validate_fill_out_param2(stmt, block, avail, consumed)
                                      : dpi_validate_fill_out_param(stmt, block, avail, consumed);
}

// The LOB length rule of the validating walk, for a value the caller has already located; its
// bytes are not looked at.
i32 dpi_validate_fill_single_out_param(dpi_stmt* stmt, const u8* value, u32 len, bool is_null, const dpi_ipd_rec* p,
                                       const dpi_apd_rec* a) {
  (void)value;
  if (wants_value(a, p) && !is_null && dpi_dtype_is_lob(p->c.dtype.type) && len <= lob_min(stmt->con))
    return DPI_ERR_INVALID_COMM_MSG;
  return DPI_SUCCESS;
}
