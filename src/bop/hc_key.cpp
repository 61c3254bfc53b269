// Hash join keys and buffers: key batches attached to (or copied from) a
// side's batch, the re-attach of key and output batches to a child's next
// batch, buffering of the stored side's rows, and the sizing of the hash
// buffer.
#include <cstring>

#include "bop/hc_row_fold.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/types.h"

namespace {

constexpr u16 INT_TYPE = 7;
// Bytes added to the estimated size of each row. It also keeps the divisor in
// hc_hash_buf_info_init above zero.
constexpr u32 ROW_OVERHEAD = 48;
// Bytes per row credited for a string column whose values are released, in place of a length taken
// from its type.
constexpr u32 STR_WIDTH = 48;
constexpr u32 CAP_ROWS = 0xFFFE;
// Leaves room for the two extra INT columns, so a widened batch has at most 4096 columns.
constexpr u16 MAX_CHILD_COLS = 4094;
constexpr double MIB = 1048576.0;

inline bdta3* child_out(const hc_plan_node* n) { return n != nullptr ? n->out : nullptr; }

// The key list of the stored side (stored 1) or the probing side (0), by
// node code; false for codes without one.
bool key_list(const hc_plan_node* node, bool stored, u16* n, hc_key_desc** keys, u16** types) {
  // The two lists belong to fixed sides of the node, and the code decides which of them is the
  // stored one. For 199 the stored side uses list 0 and the probing side list 1; for 230 it is the
  // reverse.
  const hc_node_priv* p = node->priv;
  int which;
  switch (node->code) {
    case 199: case 221: case 227: case 228: case 229: case 268: which = stored ? 0 : 1; break;
    // 223 keeps its lists the other way round; 230 and 252 store the right side.
    case 223: case 230: case 252: which = stored ? 1 : 0; break;
    // Only the count is written here; keys and types keep what the caller had in them, so they may
    // be used only when the count is above zero.
    default: *n = 0; return false;
  }
  *n = p->n_keys;
  *keys = p->lists[which];
  *types = p->types[which];
  return true;
}

// A column append that refuses to pass the destination's capacity.
i32 append(qzenv* env, rt_memobj* mem, bdta3_col* dst, bdta3_col* src, u32 n, u32 d) {
  // The sum is taken in 64 bits so it cannot wrap. With capacity 1000 and d 990, 10 rows fit and
  // 11 are refused.
  if (dst->data == nullptr || static_cast<u64>(d) + n > dst->data->capacity) return EC_OUT_OF_MEMORY;
  // Values may be gone after hc_free_null_coldata_if_necessary, and there is then nowhere to write
  // rows. Appending zero rows is still accepted.
  if (dst->data->cls != nullptr && dst->data->values == nullptr && n > 0) return EC_OUT_OF_MEMORY;
  return bdta3_col_append(env, mem, dst, src, n, d);
}

// Attaches key i: own key columns from the node's key batch (no selector
// when `own_selector` is false), others from `side`.
void attach_key(bdta3* kb, u16 i, const hc_key_desc& k, const hc_plan_node* node, bdta3* side, bool own_selector) {
  if (k.source != 0) {
    bdta3_col* c = &node->own_keys->cols[k.col];
    bdta3_col_attach(kb, i, c, own_selector ? c->selector : nullptr);
  } else {
    bdta3_col* c = &side->cols[k.col];
    bdta3_col_attach(kb, i, c, c->selector);
  }
}

// The columns of a dynamic hybrid hash join key batch: computed keys
// follow the child's columns in `batch`.
void attach_dhhj(const hc_plan_node* node, char side, bdta3* kb, bdta3* batch) {
  const hc_node_priv* p = node->priv;
  // Any letter other than 'R' is treated as the left side.
  const bool right = side == 'R';
  const hc_key_desc* keys = p->lists[right ? 1 : 0];
  const bdta3* child = child_out(right ? node->right : node->left);
  const u16 c = child != nullptr ? child->n_cols : 0;
  u16 k = 0;
  for (u16 i = 0; i < p->n_keys; ++i) {
    // k counts computed keys only, and their col field is not used. With three child columns and
    // key sources 0, 1, 1, the first key takes the batch column its descriptor names, and the
    // other two take batch columns 3 and 4. The computed columns must therefore stand in key
    // order.
    bdta3_col* src = keys[i].source == 0 ? &batch->cols[keys[i].col] : &batch->cols[c + k++];
    bdta3_col_attach(kb, i, src, src->selector);
  }
}

// Attaches the output columns of one side to src and gives each its own stretch of sel. With
// bdta_size 1000 and sides L, R, R, a call for 'R' gives output 1 the entries from 0 and output 2
// those from 1000. sel must hold bdta_size entries for each matching column.
void reattach_out(hc_plan_node* node, u16* sel, bdta3* src, char which) {
  const hc_node_priv* p = node->priv;
  if (src == nullptr || node->out == nullptr) return;
  u32 k = 0;
  for (u16 i = 0; i < p->n_out; ++i) {
    if (p->out_sides[i] != which) continue;
    bdta3_col_attach(node->out, i, &src->cols[p->out_cols[i]], sel + static_cast<size_t>(k) * node->ctx->bdta_size);
    ++k;
  }
}

void free_new(qzenv* env, rt_memobj* mem, bdta3* b) { bdta3_free2(env, mem, b); }

}  // namespace

// The result of key_list is dropped, so a node code without keys shows only as a count of 0, with
// the other two outputs untouched.
QZ_API void hc_get_key_info(const hc_plan_node* node, u16* n, hc_key_desc** keys, u16** types) {
  key_list(node, true, n, keys, types);
}

QZ_API void hc_get_r_key_info(const hc_plan_node* node, u16* n, hc_key_desc** keys, u16** types) {
  key_list(node, false, n, keys, types);
}

// The caller supplies both arrays, each with room for two entries. With a equal to 5 the
// descriptors carry 5 and 6.
QZ_API void hc_get_key_info_for_opt(u16 a, u16* n, hc_key_desc* keys, u16* types) {
  *n = 2;
  types[0] = INT_TYPE;
  types[1] = INT_TYPE;
  keys[0] = hc_key_desc{0, a, 0};
  keys[1] = hc_key_desc{0, static_cast<u16>(a + 1), 0};
}

// Builds a key batch whose columns are attached, not copied. Null can mean an unsupported node
// code, a side without a batch or a failed creation, and the caller cannot tell these apart.
QZ_API bdta3* hc_create_key(hc_plan_node* node, char side) {
  if (node->code != 199 && node->code != 252) return nullptr;
  const hc_node_priv* p = node->priv;
  int which = 0;
  bdta3* b;
  if (side == 'R') {
    which = 1;
    b = child_out(node->right);
  } else if (side == 'L') {
    // Code 252 keeps its left batch in left_side, so the left child's output is not consulted for
    // it.
    b = node->code == 252 ? node->left_side : child_out(node->left);
  } else {
    // Any letter other than 'R' and 'L' pairs list 0 with the right child's output.
    b = child_out(node->right);
  }
  if (b == nullptr) return nullptr;
  bdta3* kb = bdta3_create_ex(node->ctx->env, node->ctx->mem, p->n_keys, p->types[which], "pub/hc", __LINE__);
  if (kb == nullptr) return nullptr;
  // Passing false leaves the node's own key columns without a selector, while columns from the
  // child's batch keep theirs.
  for (u16 i = 0; i < p->n_keys; ++i) attach_key(kb, i, p->lists[which][i], node, b, false);
  return kb;
}

// Unlike hc_create_key, this checks no node code and takes every key from the batch passed in.
// That batch must hold the child's columns followed by the computed keys.
QZ_API bdta3* hc_create_key_with_dhhj(hc_plan_node* node, char side, bdta3* batch) {
  const hc_node_priv* p = node->priv;
  bdta3* kb = bdta3_create_ex(node->ctx->env, node->ctx->mem, p->n_keys, p->types[side == 'R' ? 1 : 0], "pub/hc",
                              __LINE__);
  if (kb == nullptr) return nullptr;
  attach_dhhj(node, side, kb, batch);
  return kb;
}

QZ_API void hc_right_key_reattach_right_child_with_bdta(hc_plan_node* node, char side, bdta3* keys, bdta3* batch) {
  attach_dhhj(node, side, keys, batch);
}

QZ_API void hc_right_key_reattach_right_child(hc_plan_node* node, bdta3* keys) {
  bdta3* b = child_out(node->right);
  if (b == nullptr) return;
  u16 n = 0;
  hc_key_desc* list = nullptr;
  u16* types = nullptr;
  // Code 199 uses list 1 directly, the same one key_list would pick. For other codes key_list
  // decides, and a code without a list leaves the key batch as it was.
  if (node->code == 199) {
    n = node->priv->n_keys;
    list = node->priv->lists[1];
  } else if (!key_list(node, false, &n, &list, &types)) {
    return;
  }
  for (u16 i = 0; i < n; ++i) {
    // Computed keys live in the node's own key batch and not in the child's, so their attachment
    // is left alone.
    if (list[i].source != 0) continue;
    bdta3_col* c = &b->cols[list[i].col];
    bdta3_col_attach(keys, i, c, c->selector);
  }
}

QZ_API void hc_bdta_reattach_right_child(hc_plan_node* node, u16* sel) {
  reattach_out(node, sel, child_out(node->right), 'R');
}

// Works on a batch chosen by the caller instead of the right child's current output.
QZ_API void hc_bdta_reattach_right_child_with_rbdta(hc_plan_node* node, u16* sel, bdta3* batch) {
  reattach_out(node, sel, batch, 'R');
}

QZ_API void hc_bdta_reattach_left_child(hc_plan_node* node, u16* sel, bdta3* batch) {
  reattach_out(node, sel, batch, 'L');
}

// Keeps the key batch of a block of stored rows. The first call, with *keys null, creates it:
// computed keys get storage of their own, the others are attached to batch. Later calls append
// only the computed keys, because nothing is copied for the attached ones. *keys must therefore be
// null or the result of an earlier call for the same block.
QZ_API i32 hc_create_blk_key(rt_memobj* mem, hc_plan_node* node, u32 capacity, bdta3* batch, bdta3** keys) {
  static const char NAME[] = "hc_create_blk_key";
  qzenv* env = node->ctx->env;
  u16 n = 0;
  hc_key_desc* list = nullptr;
  u16* types = nullptr;
  hc_get_key_info(node, &n, &list, &types);
  // The row count comes from the input that has just arrived and not from batch, which may already
  // hold earlier rows.
  const bdta3* src = child_out(node->left);
  if (node->code == 252) src = node->priv->alt_right != 0 ? node->alt_right : child_out(node->right);
  const u32 rows = src != nullptr ? src->n_rows : 0;
  i32 rc = 0;
  if (*keys != nullptr) {
    bdta3* kb = *keys;
    for (u16 i = 0; i < n && rc >= 0; ++i) {
      // Every column is appended at the old row count, which moves on only after the loop. A
      // failure midway leaves the count as it was, so rows written to some columns are not
      // counted.
      if (list[i].source != 0) rc = append(env, mem, &kb->cols[i], &node->own_keys->cols[list[i].col], rows, kb->n_rows);
    }
    if (rc < 0) {
      qzerr_stk_push(env, rc, NAME, 5);
      return rc;
    }
    kb->n_rows += rows;
    return 0;
  }
  bdta3* kb = bdta3_create_ex(env, mem, n, types, "pub/hc", __LINE__);
  if (kb == nullptr) return EC_OUT_OF_MEMORY;
  for (u16 i = 0; i < n && rc >= 0; ++i) {
    if (list[i].source != 0) {
      // Storage is made for the full block at once, because append refuses to go past the capacity
      // and does not enlarge it.
      rc = bdta3_col_data_create_low_ex(env, mem, &kb->cols[i], types[i], capacity, "pub/hc", __LINE__);
      if (rc >= 0) rc = append(env, mem, &kb->cols[i], &node->own_keys->cols[list[i].col], rows, 0);
    } else {
      bdta3_col* c = &batch->cols[list[i].col];
      bdta3_col_attach(kb, i, c, c->selector);
    }
  }
  if (rc < 0) {
    // Only the new batch is freed, and *keys is still null at this point, so the caller has
    // nothing to release.
    free_new(env, mem, kb);
    qzerr_stk_push(env, rc, NAME, 5);
    return rc;
  }
  kb->n_rows = rows;
  *keys = kb;
  return 0;
}

QZ_API i32 hc_create_blk_key_for_opt(rt_memobj* mem, hc_plan_node* node, u32 /*capacity*/, bdta3* batch,
                                     bdta3** keys) {
  // Nothing is copied in this variant, so an existing key batch only needs the new total. The
  // caller must keep passing the batch the keys were first attached to.
  if (*keys != nullptr) {
    (*keys)->n_rows = batch->n_rows;
    return 0;
  }
  bdta3* kb = bdta3_create_ex(node->ctx->env, mem, 2, node->sht_types, "pub/hc", __LINE__);
  if (kb == nullptr) return EC_OUT_OF_MEMORY;
  for (u16 i = 0; i < 2; ++i) {
    if (node->sht_keys[i].source != 0) continue;
    bdta3_col* c = &batch->cols[node->sht_keys[i].col];
    bdta3_col_attach(kb, i, c, c->selector);
  }
  kb->n_rows = batch->n_rows;
  *keys = kb;
  return 0;
}

namespace {

// A new buffer batch of `types`, every column owning data of `capacity`
// rows, nothing attached or selected.
bdta3* new_buffer(qzenv* env, rt_memobj* mem, u16 n, const u16* types, u32 capacity) {
  bdta3* b = bdta3_create_ex(env, mem, n, types, "pub/hc", __LINE__);
  if (b == nullptr) return nullptr;
  for (u16 i = 0; i < n; ++i) {
    b->cols[i].attached = 0;
    b->cols[i].selector = nullptr;
    // Columns already created are released together with the batch, so the caller gets a complete
    // buffer or null.
    if (bdta3_col_data_create_low_ex(env, mem, &b->cols[i], types[i], capacity, "pub/hc", __LINE__) < 0) {
      free_new(env, mem, b);
      return nullptr;
    }
  }
  return b;
}

// The two extra INT columns of rows d .. d + n - 1: present, values picked
// through `rows` unless every source row is taken in order.
bool put_extra(bdta3* buf, u16 at, u32 d, const i32* v1, const i32* v2, const u32* rows, u32 n, bool all) {
  for (u16 c = 0; c < 2; ++c) {
    bdta3_coldata* data = buf->cols[at + c].data;
    // Checked before each column is written, so a false result can leave the first column filled.
    // The callers' row count has not moved by then.
    if (data == nullptr || data->values == nullptr || static_cast<u64>(d) + n > data->capacity) return false;
    const i32* v = c == 0 ? v1 : v2;
    i32* out = static_cast<i32*>(data->values) + d;
    std::memset(data->null_flags + d, 1, n);
    if (all) {
      std::memcpy(out, v, static_cast<size_t>(n) * 4u);
    } else {
      // v is indexed by source row and out by position in the buffer: with rows {4, 7} and d 10,
      // buffer rows 10 and 11 receive v[4] and v[7].
      for (u32 k = 0; k < n; ++k) out[k] = v[rows[k]];
    }
  }
  return true;
}

}  // namespace

// Appends all rows of src to buf, creating the buffer when buf is null; capacity matters only
// then. On failure a new buffer is freed, but one passed in stays with the caller and keeps its
// old row count, so null does not mean that it is gone.
QZ_API bdta3* hc_left_bdta_get(qzenv* env, rt_memobj* mem, u32 capacity, bdta3* src, bdta3* buf) {
  const bool fresh = buf == nullptr;
  if (fresh) {
    buf = new_buffer(env, mem, src->n_cols, src->types, capacity);
    if (buf == nullptr) return nullptr;
  }
  const u32 d = buf->n_rows;
  for (u16 i = 0; i < src->n_cols; ++i) {
    if (append(env, mem, &buf->cols[i], &src->cols[i], src->n_rows, d) < 0) {
      if (fresh) free_new(env, mem, buf);
      return nullptr;
    }
  }
  buf->n_rows = d + src->n_rows;
  return buf;
}

// Like hc_left_bdta_get, but takes only the n source rows listed in rows and adds two INT columns
// after the child's. An existing buffer must already have those nc + 2 columns.
QZ_API bdta3* hc_left_bdta_get_for_opt(qzenv* env, rt_memobj* mem, u32 capacity, bdta3* src, bdta3* buf,
                                       const i32* v1, const i32* v2, const u32* rows, u32 n) {
  const bool fresh = buf == nullptr;
  const u16 nc = src->n_cols;
  if (nc > MAX_CHILD_COLS) return nullptr;
  if (fresh) {
    if (mem == nullptr || mem->alloc == nullptr) return nullptr;
    auto* types = static_cast<u16*>(mem->alloc(env, mem->ctx, (static_cast<u64>(nc) + 2u) * 2u, "pub/hc", __LINE__));
    if (types == nullptr) return nullptr;
    std::memcpy(types, src->types, static_cast<size_t>(nc) * 2u);
    types[nc] = INT_TYPE;
    types[nc + 1] = INT_TYPE;
    buf = new_buffer(env, mem, static_cast<u16>(nc + 2), types, capacity);
    // The type list serves only to create the buffer. It is released before the result is tested,
    // so the failure path gives it back too.
    if (mem->ctx != nullptr && mem->free != nullptr) mem->free(env, mem->ctx, types);
    if (buf == nullptr) return nullptr;
  }
  const u32 d = buf->n_rows;
  // When n equals the row count, rows is not read and the source is taken in its own order. The
  // list must therefore hold distinct rows in ascending order, or the result would differ between
  // the two paths.
  const bool all = n == src->n_rows;
  bool ok = true;
  for (u16 i = 0; i < nc && ok; ++i) {
    bdta3_col* dst = &buf->cols[i];
    if (all) {
      ok = append(env, mem, dst, &src->cols[i], n, d) >= 0;
    } else {
      // The scattered copy does not go through append, so the capacity test is repeated here.
      ok = dst->data != nullptr && static_cast<u64>(d) + n <= dst->data->capacity &&
           bdta3_col_scatter_append(env, mem, dst, d, &src->cols[i], rows, n, src->types[i]) >= 0;
    }
  }
  if (ok) ok = put_extra(buf, nc, d, v1, v2, rows, n, all);
  if (!ok) {
    if (fresh) free_new(env, mem, buf);
    return nullptr;
  }
  buf->n_rows = d + n;
  return buf;
}

// Wraps the child's batch without copying it: its columns are attached, and two INT columns with
// their own storage follow. Their values are not written here, so the caller has to fill them, and
// capacity must cover the child's rows.
QZ_API bdta3* hc_envelop_child_bdta_for_opt(qzenv* env, rt_memobj* mem, bdta3* child, u32 capacity) {
  const u16 nc = child->n_cols;
  if (nc > MAX_CHILD_COLS || mem == nullptr || mem->alloc == nullptr) return nullptr;
  auto* types = static_cast<u16*>(mem->alloc(env, mem->ctx, (static_cast<u64>(nc) + 2u) * 2u, "pub/hc", __LINE__));
  if (types == nullptr) return nullptr;
  std::memcpy(types, child->types, static_cast<size_t>(nc) * 2u);
  types[nc] = INT_TYPE;
  types[nc + 1] = INT_TYPE;
  bdta3* b = bdta3_create_ex(env, mem, static_cast<u16>(nc + 2), types, "pub/hc", __LINE__);
  if (mem->ctx != nullptr && mem->free != nullptr) mem->free(env, mem->ctx, types);
  if (b == nullptr) return nullptr;
  for (u16 i = 0; i < nc; ++i) bdta3_col_attach(b, i, &child->cols[i], child->cols[i].selector);
  for (u16 c = nc; c < nc + 2; ++c) {
    if (bdta3_col_data_create_low_ex(env, mem, &b->cols[c], INT_TYPE, capacity, "pub/hc", __LINE__) < 0) {
      free_new(env, mem, b);
      return nullptr;
    }
    // Declares both columns free of nulls, so whoever fills them must supply a value for every
    // row.
    b->cols[c].all_present = 1;
  }
  b->n_rows = child->n_rows;
  return b;
}

QZ_API void hc_hash_buf_info_init(const hc_plan_node* node, const bdta3* batch, hc_hash_buf_info* info, u32 cap) {
  const hc_exec_ctx* ctx = node->ctx;
  const hc_node_priv* p = node->priv;
  // Summed in 64 bits and clamped below, so very wide rows end at the largest u32 instead of
  // wrapping to a small size.
  u64 row = static_cast<u64>(bdta3_calc_single_row_size(batch)) + ROW_OVERHEAD;
  u16 n = 0;
  hc_key_desc* keys = nullptr;
  u16* types = nullptr;
  hc_get_key_info(node, &n, &keys, &types);
  for (u16 i = 0; i < n; ++i) {
    // Computed keys are stored in addition to the batch's own columns, so their widths count
    // towards the row.
    if (keys[i].source != 0) row += static_cast<u64>(ntype_get_bdta_len_low(types[i]));
  }
  const u32 row32 = row > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(row);
  const u64 blk_bytes = static_cast<u64>(ctx->hj_blk_size) << 20;
  u32 rows = static_cast<u32>(blk_bytes / row32);
  double blk;
  if ((p->kind == 46 || p->kind == 48) && p->sub != nullptr && *p->sub == 53 && node->left != nullptr &&
      node->left->priv != nullptr) {
    // Here the left child's count fixes the size: a count of 9 gives 10 rows, and the block may
    // come out smaller than hj_blk_size.
    rows = node->left->priv->count + 1;
    blk = static_cast<double>(row32) * rows / MIB;
  } else if (rows < ctx->bdta_size) {
    // A block must hold at least one full batch. With a 1 MB block and 2000-byte rows only 524
    // fit, so a bdta_size of 1000 raises it to 1000 rows and about 1.9 MB.
    rows = ctx->bdta_size;
    blk = static_cast<double>(row32) * rows / MIB;
    if (blk < ctx->hj_blk_size) blk = ctx->hj_blk_size;
  } else {
    const u32 bs = ctx->bdta_size;
    if (bs != 0) {
      const u32 t = rows / bs;
      // Below ten batches, a remainder of more than half a batch is rounded up: with bs 1000, 2600
      // rows become 3000 while 2400 stay.
      if (t <= 9 && static_cast<double>(rows) / bs - t > 0.5) rows = (t + 1) * bs;
    }
    if ((cap != 0 || node->code == 252) && rows > CAP_ROWS) rows = CAP_ROWS;
    blk = static_cast<double>(row32) * rows / MIB;
    // Code 252 keeps the exact size of its rows; the other codes get at least the configured block
    // size.
    if (node->code != 252 && blk < ctx->hj_blk_size) blk = ctx->hj_blk_size;
  }
  info->rows_per_blk = rows;
  info->row_size = row32;
  info->blk_mb = blk;
  info->in_use = 0;
  const u64 whole = (static_cast<u64>(ctx->hj_buf_size) << 20) / row32;
  // The limit is never below one block, even if the whole buffer setting is smaller than that.
  info->max_rows = whole > rows ? whole : rows;
}

// Tells whether the batch would go over max_rows. With a limit of 1000 and 900 in use, 100 more
// rows still fit and 101 do not. An empty batch never counts as too much.
QZ_API i32 hc_left_buf_is_full(const hc_hash_buf_info* info, const bdta3* batch) {
  if (info->in_use >= info->max_rows) return batch->n_rows > 0 ? 1 : 0;
  // The unsigned subtraction is valid only because the line above has dealt with in_use at or past
  // the limit.
  return info->max_rows - info->in_use < batch->n_rows ? 1 : 0;
}

QZ_API i32 hc_blk_is_not_full(u32 capacity, const bdta3* blk, const bdta3* batch) {
  // Guards the subtraction below, which would wrap for an overfull block. An exact fit still
  // counts as not full.
  if (blk->n_rows > capacity) return 0;
  return capacity - blk->n_rows >= batch->n_rows ? 1 : 0;
}

// Gives back the value storage of columns in which no row needs it and turns the saving into a
// higher max_rows. It acts only on allocators of kind 2, and the return value is 0 in every case.
QZ_API i32 hc_free_null_coldata_if_necessary(qzenv* env, rt_memobj* mem, hc_hash_buf_info* info, bdta3* buf) {
  if (mem == nullptr || mem->kind != 2 || buf == nullptr || buf->n_rows == 0 || buf->n_cols == 0) return 0;
  u64 saved = 0;
  for (u16 i = 0; i < buf->n_cols; ++i) {
    bdta3_col* col = &buf->cols[i];
    if (col->attached != 0 || col->all_present != 0 || col->selector != nullptr || col->data == nullptr ||
        col->data->values == nullptr) {
      continue;  // not this buffer's, or given back already
    }
    const u16 type = buf->types[i];
    // Type codes past the end of the flag table are treated as non-strings instead of being looked
    // up.
    const bool str = type < sizeof ntype_represent_nstr_flag_arr && ntype_represent_nstr_flag_arr[type] != 0;
    const u8* f = col->data->null_flags;
    bool keep = false;
    // One row is enough to keep the column: flag 1 for any type, flag 2 only for strings. The scan
    // stops at the first such row.
    for (u32 r = 0; r < buf->n_rows && !keep; ++r) keep = f[r] == 1 || (f[r] == 2 && str);
    if (keep) continue;
    if (col->data->values != nullptr && mem->ctx != nullptr && mem->free != nullptr) {
      mem->free(env, mem->ctx, col->data->values);
    }
    // The null pointer marks the column as released, so a later call skips it and does not count
    // its saving twice.
    col->data->values = nullptr;
    const u64 width = str ? STR_WIDTH : static_cast<u64>(ntype_get_mem_len_low(type));
    // The credit follows the rows in use, not the capacity: 1000 rows of a string column give
    // 48000 bytes, which at a row_size of 100 raises max_rows by 480.
    saved += static_cast<u64>(buf->n_rows) * width;
  }
  if (info->row_size != 0) info->max_rows += saved / info->row_size;
  return 0;
}

// Copies the per-key flags into the heap and sets *any to 1 if at least one is non-zero, as for
// {0, 1, 0}. Without flags it succeeds with a null copy, so callers must check *copy before
// indexing it. After a failed allocation both outputs hold their reset values.
QZ_API i32 hc_set_key_null_equ_flag(qzenv* env, mem_heap* heap, const u16* flags, u16 n, u16** copy, i16* any) {
  *copy = nullptr;
  *any = 0;
  if (n == 0 || flags == nullptr) return 0;
  auto* c = static_cast<u16*>(mem_heap_alloc_low(env, heap, static_cast<u32>(n) * 2u, 0, "pub/hc", __LINE__));
  if (c == nullptr) return EC_OUT_OF_MEMORY;
  std::memcpy(c, flags, static_cast<size_t>(n) * 2u);
  for (u16 i = 0; i < n; ++i) {
    if (c[i] != 0) *any = 1;
  }
  *copy = c;
  return 0;
}
