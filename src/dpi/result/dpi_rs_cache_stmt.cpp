// The statement's side of the result-set cache: the key of a statement
// and its bound values, storing an opening reply's result, looking up at
// execution and prepare, validating a node against the server's table
// stamps (request 71) and filling a cursor from a node.
#include <cstdio>
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_link.h"
#include "dpi/con/dpi_trx.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/result/dpi_cursor.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/result/dpi_desc_field.h"
#include "dpi/result/dpi_fetch.h"
#include "dpi/result/dpi_rs_cache.h"
#include "dpi/result/dpi_param_len.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_cmd.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "qz/container.h"
#include "qz/conv.h"
#include "qz/elog.h"
#include "qz/mem.h"

namespace {

template <typename T>
T* alloc_n(u64 n) {
  // A request for zero elements still asks for one byte, so callers can read a null result as out
  // of memory even for an empty result or a zero-length value. No constructor runs, so a caller
  // that needs cleared fields clears them itself.
  return static_cast<T*>(di_malloc(&dpi_mem_mgmt, n * sizeof(T) + (n == 0 ? 1 : 0), __FILE__, __LINE__));
}

// The key of a statement on the connection: its first server's address,
// login user and current schema.
struct key {
  // The address is formatted into the key's own buffer, while the user and schema below only point
  // into the connection's server entry. A key must therefore not outlive the call that built it.
  char addr[160];
  const char* user;
  const char* schema;
};

void key_of(const dpi_con* con, key* k) {
  // Server 0 is used whichever server answered the statement. That one is kept apart, in the
  // node's svr, so storing and looking up form the same key.
  const dpi_con_svr& s = con->svr[0];
  (void)std::snprintf(k->addr, sizeof k->addr, "%s:%u", s.host, static_cast<unsigned>(s.host_port));
  k->user = s.user;
  k->schema = s.cur_schema;
}

// The folds are simply added, so swapping the user and schema strings gives the same hash. A hash
// match only narrows the search, and each look-up still compares the strings. Stored nodes and
// look-ups must both take their hash from here.
u32 stmt_hash(const key& k, const char* sql, u32 sql_len) {
  return qz_hash_get_fold(k.addr) + qz_hash_get_fold(k.schema) + qz_hash_get_fold(k.user) +
         hash_get_fold_ex(sql, sql_len);
}

u32 sql_len_of(const dpi_stmt* stmt) { return static_cast<u32>(std::strlen(stmt->sql_buf)); }

// One bound parameter of row 1: 1 with its C type, SQL type, length (-1
// NULL) and bytes; 0 when it cannot take part (unbound, output, a LOB
// handle, data at execution, the default C type).
i32 bound_value(dpi_stmt* stmt, u32 i, dpi_rs_param* out, const void** val) {
  dpi_desc* apd = stmt->cur_apd;
  // Parameters count from 1, and both descriptors must describe number i before its records are
  // read.
  if (i > apd->count || i > stmt->ipd.count) return 0;
  const dpi_apd_rec* a = dpi_apd(apd, i);
  if (a->bound == 0 || a->param_type == DSQL_PARAM_OUTPUT) return 0;
  if (a->ctype == DSQL_C_LOB_HANDLE || a->ctype == DPI_C_DEFAULT) return 0;
  dpi_row_ad ad;
  // Row index 0 is row 1: only the first row of a parameter array takes part in the key.
  dpi_row_ad_of(a, apd, 0, &ad);
  i64 len = dpi_param_value_len(stmt->con, a, dpi_ipd(&stmt->ipd, i), ad);
  if (len != DPI_NULL_DATA && dpi_is_need_data_len(len) != 0) return 0;
  out->ctype = a->ctype;
  out->sql_type = a->sql_type;
  *val = nullptr;
  // A null data pointer counts as NULL whatever its length says. The length -1 marks it, and *val
  // stays null.
  if (len == DPI_NULL_DATA || ad.data == nullptr) {
    out->len = -1;
    return 1;
  }
  // A C type of fixed size overrides the length the application gave. With a fixed size of 4, a
  // given length of 100 still compares exactly 4 bytes.
  const i32 fixed = dpi_get_fix_ctype_len(static_cast<dpi_ctype>(a->ctype));
  if (fixed > 0) len = fixed;
  // A UTF-16 text of odd length compares its whole code units.
  if (a->ctype == DSQL_C_NCHAR && a->char_set == DPI_PG_UTF16 && (len & 1) != 0) --len;
  // NULL was dealt with above, so a length still negative here has no bytes to compare and the
  // parameter is refused.
  if (len < 0) return 0;
  out->len = len;
  *val = ad.data;
  return 1;
}

dpi_desc* copy_desc_of(dpi_desc* src, dpi_desc_kind kind) {
  auto* d = alloc_n<dpi_desc>(1);
  if (d == nullptr) return nullptr;
  dpi_desc_init(d, kind);
  // When the copy fails, the half-filled descriptor is deinitialised before its memory is freed,
  // so the caller gets either a whole copy that it owns or null.
  const i32 rc = kind == DPI_DESC_IRD ? dpi_copy_ird(src, d) : dpi_copy_desc_low(src, d);
  if (rc != DPI_SUCCESS) {
    dpi_desc_deinit(d);
    di_free(&dpi_mem_mgmt, d);
    return nullptr;
  }
  // The header's pointers are the statement's application buffers: the
  // copy keeps the records only.
  d->bind_offset = nullptr;
  d->status_ptr = nullptr;
  d->processed_ptr = nullptr;
  d->operation_ptr = nullptr;
  d->affect_rows_ptr = nullptr;
  d->array_size = 1;
  return d;
}

// The records of a cached IPD into the statement's, which keeps its own
// header (array size and application pointers).
i32 copy_ipd_records(dpi_desc* src, dpi_desc* dst) {
  const u64 array_size = dst->array_size;
  const i64 bind_type = dst->bind_type;
  const i64 ind_bind_type = dst->ind_bind_type;
  i64* bind_offset = dst->bind_offset;
  u16* status = dst->status_ptr;
  u64* processed = dst->processed_ptr;
  u16* operation = dst->operation_ptr;
  i64* affect = dst->affect_rows_ptr;
  const dpi_bookmark_rec bookmark = dst->bookmark;
  const i32 rc = dpi_copy_desc_low(src, dst);
  // The header is put back whatever rc says, so a failed copy also leaves the application's
  // pointers and array size in place.
  dst->array_size = array_size;
  dst->bind_type = bind_type;
  dst->ind_bind_type = ind_bind_type;
  dst->bind_offset = bind_offset;
  dst->status_ptr = status;
  dst->processed_ptr = processed;
  dst->operation_ptr = operation;
  dst->affect_rows_ptr = affect;
  dst->bookmark = bookmark;
  return rc;
}

// The generation below which the session validates a result before it
// uses one (cache mutex held): a session whose own changes were committed
// since its last look-up starts a new generation, so that every result
// validated before them is validated again.  A floor above the cache's
// generation came from a cache the connection had before: none.
u64 session_floor(dpi_con* con, dpi_rs_cache* cache) {
  // The exchange reads and clears the mark in one step, so a mark set by another thread meanwhile
  // is not lost. With the cache at generation 7, a set mark moves the cache and this session's
  // floor to 8. A node stamped 7 is then below the floor and is checked once more, after which the
  // look-up stamps it 8.
  if (__atomic_exchange_n(&con->rs_recheck, 0, __ATOMIC_ACQ_REL) != 0) con->rs_floor = ++cache->gen;
  if (con->rs_floor > cache->gen) con->rs_floor = 0;
  return con->rs_floor;
}

}  // namespace

// Only the node's own n_params are compared, so the caller must first make sure that the
// statement's count is the same. A parameter that cannot take part makes the answer 0.
i32 dpi_cr_bind_params_is_same(const dpi_sql_info_node* sn, dpi_stmt* stmt) {
  for (u16 i = 0; i < sn->n_params; ++i) {
    dpi_rs_param p{};
    const void* v = nullptr;
    if (bound_value(stmt, i + 1u, &p, &v) == 0) return 0;
    const dpi_rs_param& q = sn->params[i];
    if ((p.len < 0) != (q.len < 0)) return 0;
    // Two NULLs are equal here without regard to their types. In the look-up the types have
    // already gone into the hash that had to match.
    if (p.len < 0) continue;
    if (p.ctype != q.ctype || p.sql_type != q.sql_type || p.len != q.len) return 0;
    if (p.len != 0 && std::memcmp(v, q.val, static_cast<size_t>(p.len)) != 0) return 0;
  }
  return 1;
}

dpi_rs_cache* dpi_rs_cache_of(const dpi_con* con) {
  // A null answer switches off storing, execution from the cache and prepare from the cache alike,
  // because each of them starts by asking here. While the transaction holds changes, its results
  // are thus neither stored nor answered from memory.
  return con->col_enc_mode == 0 && dpi_trx_holds_changes(con) == 0 ? con->rs_cache : nullptr;
}

i32 dpi_rs_cache_enabled(const dpi_con* con) { return dpi_rs_cache_of(con) != nullptr ? 1 : 0; }

dpi_sql_info_node* dpi_gen_sql_info_node(dpi_stmt* stmt, u16 n_params, i32 svr) {
  (void)svr;
  auto* sn = alloc_n<dpi_sql_info_node>(1);
  if (sn == nullptr) return nullptr;
  // Cleared before anything can fail, so that dpi_free_sql_info_node finds null pointers for the
  // parts not yet made.
  std::memset(static_cast<void*>(sn), 0, sizeof(*sn));
  key k;
  key_of(stmt->con, &k);
  // The whole array is copied, terminator included, so the node's addr must not be larger than the
  // key's 160 bytes, nor too small for the text and its terminator.
  std::memcpy(sn->addr, k.addr, sizeof sn->addr);
  (void)std::snprintf(sn->schema, sizeof sn->schema, "%s", k.schema);
  (void)std::snprintf(sn->user, sizeof sn->user, "%s", k.user);
  sn->sql_len = sql_len_of(stmt);
  sn->sql = alloc_n<char>(sn->sql_len + 1u);
  if (sn->sql == nullptr) {
    dpi_free_sql_info_node(sn);
    return nullptr;
  }
  std::memcpy(sn->sql, stmt->sql_buf, sn->sql_len + 1u);
  sn->hash = stmt_hash(k, sn->sql, sn->sql_len);
  sn->ird = copy_desc_of(&stmt->ird, DPI_DESC_IRD);
  if (sn->ird == nullptr) {
    dpi_free_sql_info_node(sn);
    return nullptr;
  }
  // Without parameters ipd and params stay null, which is why dpi_rs_cache_prepare looks at
  // n_params before it uses ipd.
  if (n_params == 0) return sn;
  sn->ipd = copy_desc_of(&stmt->ipd, DPI_DESC_IPD);
  sn->params = alloc_n<dpi_rs_param>(n_params);
  if (sn->ipd == nullptr || sn->params == nullptr) {
    dpi_free_sql_info_node(sn);
    return nullptr;
  }
  // The array is cleared before n_params is set: if a later value fails, freeing the node meets
  // null val pointers for the parameters not reached.
  std::memset(static_cast<void*>(sn->params), 0, sizeof(dpi_rs_param) * n_params);
  sn->n_params = n_params;
  for (u16 i = 0; i < n_params; ++i) {
    dpi_rs_param* p = &sn->params[i];
    const void* v = nullptr;
    if (bound_value(stmt, i + 1u, p, &v) == 0) {
      dpi_free_sql_info_node(sn);
      return nullptr;
    }
    // A NULL keeps a null val, while an empty value gets a non-null one. The length, -1 or 0,
    // tells the two apart.
    if (p->len < 0) continue;
    p->val = alloc_n<u8>(static_cast<u64>(p->len));
    if (p->val == nullptr) {
      dpi_free_sql_info_node(sn);
      return nullptr;
    }
    if (p->len != 0) std::memcpy(p->val, v, static_cast<size_t>(p->len));
  }
  return sn;
}

// The new node takes sn over on success. When null is returned, sn still belongs to the caller,
// which must free it.
dpi_cr_node* dpi_gen_cr_node(dpi_sql_info_node* sn, i32 svr) {
  auto* n = alloc_n<dpi_cr_node>(1);
  if (n == nullptr) return nullptr;
  std::memset(static_cast<void*>(n), 0, sizeof(*n));
  n->stmt = sn;
  n->svr = svr;
  n->col_pos = -1;
  u32 h = sn->hash;
  for (u16 i = 0; i < sn->n_params; ++i) {
    const dpi_rs_param& p = sn->params[i];
    // This sum must stay the same as the one in dpi_chk_cr_node_exists_with_param, otherwise
    // stored results would no longer be found. It wraps in 32 bits, which does no harm to a hash.
    h += static_cast<u32>(static_cast<i32>(p.ctype)) + static_cast<u32>(static_cast<i32>(p.sql_type)) +
         dpi_get_param_val_fold(p.ctype, p.val, p.len);
  }
  n->hash = h;
  return n;
}

void dpi_rs_cache_store(dpi_stmt* stmt, i32 svr, const u8* tables, u32 tables_len, const u8* rows, u32 rows_len,
                        i64 n_rows) {
  dpi_rs_cache* cache = dpi_rs_cache_of(stmt->con);
  if (cache == nullptr || rows_len > cache->limit || stmt->sql_buf == nullptr) return;
  // The table list is a 16-bit count followed by an id and a stamp for each table, so a count of 2
  // is read as id, stamp, id, stamp. The count is checked against DPI_RS_MAX_TABLES before the
  // node's arrays are filled.
  qz_rd r = qz_rd_make(tables, tables_len);
  u16 t = 0;
  if (!dpi_rd(&r, &t) || t > DPI_RS_MAX_TABLES) return;
  // A result some of whose rows stay at the server cannot be answered
  // from memory: only whole results are kept.
  if (stmt->cursor == nullptr || stmt->cursor->total_rows != n_rows) return;
  // The count remembered by a prepare from the cache comes first; 0 there means that the IPD's own
  // count is used.
  const u16 n_params = stmt->rs_cache_params != 0 ? stmt->rs_cache_params : static_cast<u16>(stmt->ipd.count);
  dpi_sql_info_node* sn = dpi_gen_sql_info_node(stmt, n_params, svr);
  if (sn == nullptr) return;
  dpi_cr_node* n = dpi_gen_cr_node(sn, svr);
  if (n == nullptr) {
    dpi_free_sql_info_node(sn);
    return;
  }
  n->form = stmt->result_form;
  n->col_pos = stmt->result_form == DPI_FORM_BATCH ? stmt->cursor->bd.rowid_col : -1;
  n->n_tables = t;
  for (u16 i = 0; i < t; ++i) {
    // A list that ends early drops the whole node, since a result without all its stamps could not
    // be validated later. From here on only the node is freed, as it owns sn.
    if (!dpi_rd(&r, &n->table_ids[i]) || !dpi_rd(&r, &n->table_ts[i])) {
      dpi_free_cr_node(n);
      return;
    }
  }
  n->data = alloc_n<u8>(rows_len);
  if (n->data == nullptr) {
    dpi_free_cr_node(n);
    return;
  }
  // The node keeps its own copy, so the caller's row bytes need not outlive this call.
  if (rows_len != 0) std::memcpy(n->data, rows, rows_len);
  n->data_len = rows_len;
  n->rows = n_rows;
  dpi_add_cr_node(cache, n);
}

dpi_sql_info_node* dpi_chk_sql_exists(dpi_rs_cache* cache, const dpi_con* con, const char* sql, u32 sql_len) {
  key k;
  key_of(con, &k);
  const u32 h = stmt_hash(k, sql, sql_len);
  dpi_rs_cache_lock g(&cache->mutex);
  for (dpi_sql_info_node* sn = cache->stmts[h % DPI_RS_BUCKETS]; sn != nullptr; sn = sn->chain) {
    // The lengths are compared before memcmp, so the stored text is not read past its end. A
    // statement whose result is missing or marked invalid is passed over.
    if (sn->hash != h || sn->result == nullptr || sn->result->invalid != 0 || sn->sql_len != sql_len ||
        std::strcmp(sn->addr, k.addr) != 0 || std::strcmp(sn->user, k.user) != 0 ||
        std::strcmp(sn->schema, k.schema) != 0 || std::memcmp(sn->sql, sql, sql_len) != 0)
      continue;
    // The reference is taken on the result, under the mutex, and the caller must give it back with
    // dpi_dec_cr_ref.
    sn->result->refs++;
    return sn;
  }
  return nullptr;
}

dpi_cr_node* dpi_chk_cr_node_exists_with_param(dpi_stmt* stmt, u16 n_params, dpi_rs_cache* cache, i32* needs_check) {
  *needs_check = 0;
  // The first 16 parameters are read once and kept for the hash below. From the 17th on, each is
  // read again there.
  dpi_rs_param vals[16];
  const void* ptrs[16];
  // Every parameter bound as input; the fold of row 1's values.
  for (u16 i = 0; i < n_params; ++i) {
    dpi_rs_param p{};
    const void* v = nullptr;
    if (bound_value(stmt, i + 1u, &p, &v) == 0) return nullptr;
    if (i < 16) {
      vals[i] = p;
      ptrs[i] = v;
    }
  }
  key k;
  key_of(stmt->con, &k);
  const u32 sql_len = sql_len_of(stmt);
  u32 h = stmt_hash(k, stmt->sql_buf, sql_len);
  for (u16 i = 0; i < n_params; ++i) {
    dpi_rs_param p{};
    const void* v = nullptr;
    if (i < 16) {
      p = vals[i];
      v = ptrs[i];
    } else {
      (void)bound_value(stmt, i + 1u, &p, &v);
    }
    h += static_cast<u32>(static_cast<i32>(p.ctype)) + static_cast<u32>(static_cast<i32>(p.sql_type)) +
         dpi_get_param_val_fold(p.ctype, v, p.len);
  }
  dpi_rs_cache_lock g(&cache->mutex);
  // This runs even when no node matches. The session's mark is then used up, but its floor stays
  // on the connection and still applies to later look-ups.
  const u64 floor = session_floor(stmt->con, cache);
  for (dpi_cr_node* n = cache->results[h % DPI_RS_BUCKETS]; n != nullptr; n = n->chain) {
    const dpi_sql_info_node* sn = n->stmt;
    if (n->invalid != 0 || n->hash != h || sn->n_params != n_params || sn->sql_len != sql_len ||
        std::strcmp(sn->addr, k.addr) != 0 || std::strcmp(sn->user, k.user) != 0 ||
        std::strcmp(sn->schema, k.schema) != 0 || std::memcmp(sn->sql, stmt->sql_buf, sql_len) != 0 ||
        dpi_cr_bind_params_is_same(sn, stmt) == 0)
      continue;
    n->refs++;
    // With A oldest, then B, then C newest, a hit on A makes B the oldest, links A after C and
    // makes A the newest. A node that is already newest is left alone, since linking it after
    // itself would break the list.
    if (cache->newest != n) {
      // Newest in the use order.
      if (n->newer != nullptr) n->newer->older = n->older;
      if (n->older != nullptr) n->older->newer = n->newer;
      else cache->oldest = n->newer;
      n->older = cache->newest;
      n->newer = nullptr;
      cache->newest->newer = n;
      cache->newest = n;
    }
    const u32 now = qz_get_tick_count();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is
    // 32 ticks. A refresh of 0 turns off the check by age, but not the one by generation.
    if ((cache->refresh != 0 && now - n->last_check > static_cast<u32>(cache->refresh)) || n->gen < floor) {
      n->last_check = now;
      n->gen = cache->gen;
      *needs_check = 1;
    }
    return n;
  }
  return nullptr;
}

// Returns 1 with the look-up's reference still held, or 0 after giving it up, so a caller must not
// release the node again after a 0.
i32 dpi_chk_cached_rs_is_valid(dpi_stmt* stmt, dpi_rs_cache* cache, dpi_cr_node* node) {
  dpi_con* con = stmt->con;
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  // Starting from false makes a missing buffer, a failed exchange, a short reply or a different
  // table count all end as not valid. No diagnostic is set here, and the statement can still be
  // executed at the server.
  bool same = false;
  if (buf != nullptr) {
    dpi_req_begin(buf, DPI_CMD_TABLE_TS, stmt);
    msg_put_u16(msgbuf_hdr(buf) + 20, node->n_tables);
    for (u16 i = 0; i < node->n_tables; ++i) msgbuf_put_4(buf, static_cast<u32>(node->table_ids[i]));
    msgbuf_set_nlen(buf);
    // The stamps are asked of the server that the node records for its result.
    buf->svr_sel = node->svr;
    if (dpi_msg(con, buf) >= 0 && buf->recv_len >= MSG_HDR_SIZE && dpi_reply_ret(buf) >= 0 &&
        dpi_head_u16(buf->recv_buf, 20) == node->n_tables) {
      qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
      same = true;
      for (u16 i = 0; same && i < node->n_tables; ++i) {
        i64 ts = 0;
        // The stamps are compared in the order in which the ids were sent, and the loop stops at
        // the first one that differs or cannot be read. A node with no tables passes once the
        // reply's head is accepted.
        same = dpi_rd(&r, &ts) && ts == node->table_ts[i];
      }
    }
    dpi_release_con_msgbuf(con, buf);
  }
  if (same) return 1;
  dpi_dec_cr_ref(cache, node, 1);
  return 0;
}

i32 dpi_fill_cursor_by_cached_rs(dpi_stmt* stmt, dpi_cr_node* node) {
  stmt->fcode = 1;
  stmt->diag.row_count = node->rows;
  if (stmt->cursor == nullptr) {
    stmt->cursor = alloc_n<dpi_cursor>(1);
    if (stmt->cursor == nullptr) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_OUT_OF_MEMORY);
    std::memset(static_cast<void*>(stmt->cursor), 0, sizeof(dpi_cursor));
  }
  dpi_cursor* cur = stmt->cursor;
  dpi_init_cursor(cur, node->form);
  stmt->result_form = node->form;
  // Later fetches on this cursor select their server by this value.
  stmt->cursor_svr = node->svr;
  stmt->executed = 1;
  stmt->values_seen = 0;  // rows of an earlier execution: no count they hold for
  stmt->no_more_results = 1;
  if (const i32 rc = dpi_copy_ird(node->stmt->ird, &stmt->ird); rc != DPI_SUCCESS)
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, rc);
  // The node holds the whole result, so the total is known at once, and asking for a row at or
  // past it answers 100 without an exchange.
  cur->total_rows = node->rows;
  if (node->form == DPI_FORM_BATCH) {
    cur->bd.rowid_col = node->col_pos;
    if (node->rows > 0) {
      // The held rows are also the total, hence the same number twice. An empty result skips this
      // step and just opens a cursor with no rows.
      if (dpi_resp_rs_bdta_data(stmt, 0, node->rows, node->rows, node->data, node->data_len) != 0) return -1;
      cur->first_row = 0;
      cur->rows_held = cur->bd.rows_last;
      cur->bd.rows_recv += cur->bd.rows_last;
    }
  } else if (node->rows > 0) {
    const i32 rc = dpi_fill_cursor(stmt, 0, node->rows, node->data, node->data_len, nullptr);
    if (rc < 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, rc);
  }
  // Set last, so the early returns above do not mark the cursor open or valid.
  stmt->cursor_open = 1;
  cur->valid = 1;
  return 0;
}

// A return of 1 means that the cache dealt with the execution, and *rc then holds the outcome,
// which may be a failure. A return of 0 leaves *rc untouched, and the caller has to execute at the
// server.
i32 dpi_rs_cache_exec(dpi_stmt* stmt, u16 n_params, i32* rc) {
  dpi_rs_cache* cache = dpi_rs_cache_of(stmt->con);
  if (cache == nullptr || stmt->sql_buf == nullptr) return 0;
  i32 check = 0;
  dpi_cr_node* n = dpi_chk_cr_node_exists_with_param(stmt, n_params, cache, &check);
  if (n == nullptr) return 0;
  if (check != 0 && dpi_chk_cached_rs_is_valid(stmt, cache, n) == 0) return 0;
  *rc = dpi_fill_cursor_by_cached_rs(stmt, n);
  // Released only after the fill, which reads the node's descriptor and row bytes.
  dpi_dec_cr_ref(cache, n, 0);
  return 1;
}

// Only the descriptions are taken here. The table stamps are not checked, since the rows
// themselves are looked up, and validated when due, at execution.
i32 dpi_rs_cache_prepare(dpi_stmt* stmt) {
  dpi_rs_cache* cache = dpi_rs_cache_of(stmt->con);
  if (cache == nullptr || stmt->sql_buf == nullptr) return 0;
  dpi_sql_info_node* sn = dpi_chk_sql_exists(cache, stmt->con, stmt->sql_buf, sql_len_of(stmt));
  if (sn == nullptr) return 0;
  dpi_cr_node* n = sn->result;
  bool ok = dpi_copy_ird(sn->ird, &stmt->ird) == DPI_SUCCESS;
  if (ok && sn->n_params != 0) ok = copy_ipd_records(sn->ipd, &stmt->ipd) == DPI_SUCCESS;
  if (ok) {
    stmt_set_cur_svr_prepared(stmt, n->svr == 1 ? 1 : 0);
    stmt->rs_cache_hit = 1;
    stmt->rs_cache_params = sn->n_params;
    stmt->fcode = 1;
  } else {
    // Either copy may have failed after the other one succeeded, so both descriptors are emptied
    // rather than left half described.
    dpi_reset_desc(&stmt->ird);
    dpi_reset_desc(&stmt->ipd);
  }
  // The reference on the result also covers sn, so it is given back only after the last read from
  // sn and n.
  dpi_dec_cr_ref(cache, n, 0);
  return ok ? 1 : 0;
}
