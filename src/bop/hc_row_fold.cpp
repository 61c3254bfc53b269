// Row hashes of batches for hash joins and hash aggregation: the key
// columns of a batch (or of one side of a plan node) are folded a column
// at a time and combined row by row into one 32-bit hash, with the NULL
// handling, bloom filter feeding and not-null row lists the plan nodes
// ask for.
#include <cstring>

#include "bop/hc_row_fold.h"
#include "qz/elog.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/os.h"
#include "qz/types.h"

namespace {

// Turns key columns into one u32 per row in the caller's hash array. The first key's fold function
// writes straight into that array; later keys are folded into a temp_folds array and mixed in by a
// combine step. The batch entry points take columns directly, while the hc_batch_calc_child_
// routines resolve a plan node's side with node_side and fetch columns through key_col. NULL
// marking, NULL spreading and filter feeding look at a column's own folds, before they are mixed.
// The combine steps give different hashes for the same keys, so rows that must match have to be
// hashed with the same one.
constexpr u32 PRIME = BFD_FNV1A_PRIME;
constexpr i32 ERR_LEVEL = 5;
constexpr u32 NULL_FNV = BFD_FNV1A_NULL_FOLD;

// The running hash is multiplied before the new fold is mixed in, so the order of the keys affects
// the result: keys (a, b) and (b, a) generally hash differently.
inline void mul_combine(u32* h, const u32* f, u32 n) {
  for (u32 j = 0; j < n; ++j) h[j] = (h[j] * PRIME) ^ f[j];
}

// The key's index i is mixed in along with its fold and is the same for all rows of the batch.
// With h = 5, f = 3 and i = 1 the result is 5 ^ 3 ^ 1 = 7.
inline void xor_combine(u32* h, const u32* f, u32 n, u32 i) {
  for (u32 j = 0; j < n; ++j) h[j] = h[j] ^ f[j] ^ i;
}

// Continues an FNV-1a hash whose state is the hash so far, feeding the four bytes of the fold from
// lowest to highest. A fold of 0x01020304 goes in as 04, 03, 02, 01, whatever the byte order of
// the machine.
inline void fnv_combine(u32* h, const u32* f, u32 n) {
  for (u32 j = 0; j < n; ++j) {
    u32 x = h[j];
    const u32 v = f[j];
    x = (x ^ (v & 0xFFu)) * PRIME;
    x = (x ^ ((v >> 8) & 0xFFu)) * PRIME;
    x = (x ^ ((v >> 16) & 0xFFu)) * PRIME;
    x = (x ^ (v >> 24)) * PRIME;
    h[j] = x;
  }
}

// The null flag byte of row j of a column: 0 is NULL.
inline u8 null_byte(const bdta3_col* col, u32 j) {
  // A selector maps a batch row to its place in the column data. The NULL flags are stored by data
  // row, so indexing them with j directly would read another row's flag.
  const u32 r = col->selector != nullptr ? col->selector[j] : j;
  return col->data->null_flags[r];
}

inline void push(qzenv* env, i32 code, const char* name) { qzerr_stk_push(env, code, name, ERR_LEVEL); }

// The slot is cast without a check, so Fn must match the signature the host stored there. An empty
// slot comes back as a null pointer, which the caller has to test before calling.
template <typename Fn>
Fn hook(u32 slot) {
  return reinterpret_cast<Fn>(global_dta_hook.slot[slot]);
}

}  // namespace

namespace qz::hc {

// Up to 1000 rows use the array inside the object; 1001 rows take 4004 bytes from mem. The row
// count is widened to 64 bits before the multiplication so that the size cannot wrap.
i32 temp_folds::get(qzenv* env, rt_memobj* mem, u32 n) {
  if (n <= STACK_ROWS) {
    ptr = stack;
    return 0;
  }
  if (mem == nullptr || mem->alloc == nullptr) return EC_OUT_OF_MEMORY;
  ptr = static_cast<u32*>(mem->alloc(env, mem->ctx, static_cast<u64>(n) * 4u, "pub/hc", __LINE__));
  if (ptr == nullptr) return EC_OUT_OF_MEMORY;
  // The owner is recorded only once the allocation has succeeded. The destructor uses owner_mem to
  // tell an allocated block from the built-in array, so it must stay null in the other cases.
  owner_env = env;
  owner_mem = mem;
  return 0;
}

temp_folds::~temp_folds() {
  if (owner_mem != nullptr && owner_mem->ctx != nullptr && owner_mem->free != nullptr) {
    owner_mem->free(owner_env, owner_mem->ctx, ptr);
  }
}

// Chooses key list, batch and NULL-equality flags separately, because node kinds pair them
// differently. The result may be used only when true is returned; the default case leaves keys and
// batch as they were.
bool node_side(const hc_plan_node* node, char side, bool alt_right, side_keys* out) {
  const hc_node_priv* p = node->priv;
  const bool left = side == 'L' || side == 'l';
  const bdta3* lb = node->left != nullptr ? node->left->out : nullptr;
  const bdta3* rb = node->right != nullptr ? node->right->out : nullptr;
  out->null_equ = nullptr;
  switch (node->code) {
    case 199: case 221: case 268: case 227: case 228: case 229:
      out->keys = p->lists[left ? 0 : 1];
      out->batch = const_cast<bdta3*>(left ? lb : rb);
      // Of the codes sharing this case, 199, 221 and 268 carry NULL-equality flags, while 227, 228
      // and 229 keep the null pointer set above.
      if (node->code < 227 || node->code == 268) out->null_equ = p->null_equ;
      break;
    // Here the key lists are crossed and the batches are not: the left side pairs lists[1] with
    // the left child's output.
    case 223:
      out->keys = p->lists[left ? 1 : 0];
      out->batch = const_cast<bdta3*>(left ? lb : rb);
      out->null_equ = p->null_equ;
      break;
    // The reverse of 223: the lists are straight and the batches crossed, so the left side pairs
    // lists[0] with the right child's output.
    case 230:
      out->keys = p->lists[left ? 0 : 1];
      out->batch = const_cast<bdta3*>(left ? rb : lb);
      out->null_equ = p->null_equ;
      break;
    // Both sides share lists[0]; only the batch depends on the side.
    case 251: case 266: case 271: case 299: case 701:
      out->keys = p->lists[0];
      out->batch = const_cast<bdta3*>(left ? lb : rb);
      break;
    case 252:
      out->keys = p->lists[left ? 0 : 1];
      if (left) {
        out->batch = node->left_side;
      } else {
        // The alternative batch is used only if the caller allows it and the node's private data
        // asks for it; otherwise the right child's output is taken.
        out->batch = alt_right && p->alt_right != 0 ? node->alt_right : const_cast<bdta3*>(rb);
      }
      break;
    default:
      return false;
  }
  return out->keys != nullptr && out->batch != nullptr;
}

// The result points into the batch itself, so it is valid only as long as that batch's column
// array. The index i must be below the node's key count, as it is not checked here.
bdta3_col* key_col(const hc_plan_node* node, const side_keys& s, u16 i) {
  const hc_key_desc& k = s.keys[i];
  const bdta3* b = k.source != 0 ? node->own_keys : s.batch;
  return &b->cols[k.col];
}

}  // namespace qz::hc

using qz::hc::side_keys;
using qz::hc::temp_folds;

namespace {

// Returns hash in every case, so success can be read only from *err. After a failure the array may
// hold a partial result: the folds of the keys that were combined before the failing one.
u32* batch_fold(qzenv* env, rt_memobj* mem, bdta3* batch, u16 n_keys, const u16* cols, const bfd_fold_fn* folds,
                u32* hash, i32* err, bool xor_form) {
  *err = 0;
  // Without a column list the passed key count is ignored and all columns of the batch are folded
  // in order, so folds must have an entry for each of them.
  if (cols == nullptr) n_keys = batch->n_cols;
  const u32 n = batch->n_rows;
  if (n_keys == 0) return hash;
  temp_folds tmp;
  // A single key is folded straight into hash and needs no second array.
  if (n_keys > 1) {
    const i32 rc = tmp.get(env, mem, n);
    if (rc < 0) {
      *err = rc;
      return hash;
    }
  }
  *err = folds[0](env, &batch->cols[cols != nullptr ? cols[0] : 0], n, hash);
  if (*err < 0) return hash;
  for (u16 i = 1; i < n_keys; ++i) {
    *err = folds[i](env, &batch->cols[cols != nullptr ? cols[i] : i], n, tmp.ptr);
    if (*err < 0) break;
    if (xor_form) {
      xor_combine(hash, tmp.ptr, n, i);
    } else {
      mul_combine(hash, tmp.ptr, n);
    }
  }
  return hash;
}

}  // namespace

QZ_API u32* hc_batch_calc_fold(qzenv* env, rt_memobj* mem, bdta3* batch, u16 n_keys, const u16* cols,
                               const bfd_fold_fn* folds, u32* hash, i32* err) {
  return batch_fold(env, mem, batch, n_keys, cols, folds, hash, err, false);
}

QZ_API u32* hc_batch_calc_fold_xor(qzenv* env, rt_memobj* mem, bdta3* batch, u16 n_keys, const u16* cols,
                                   const bfd_fold_fn* folds, u32* hash, i32* err) {
  return batch_fold(env, mem, batch, n_keys, cols, folds, hash, err, true);
}

// Hashes one row of single values as h = 4 * h + fold, wrapping at 32 bits. Folds 1, 2, 3 give 1,
// then 6, then 27. Both an error and a row of no values return 0, so *err has to be checked.
QZ_API u32 hc_calc_fold_value(qzenv* env, u16 n, void* const* values, const hc_fold_fn* getters, i32* err) {
  *err = 0;
  u32 h = 0;
  for (u16 i = 0; i < n; ++i) {
    u32 state;
    // The first four bytes of each value are read as its state, so a value must have at least that
    // many. The minimum and maximum markers are rejected before the getter runs, as they have no
    // fold to contribute.
    std::memcpy(&state, values[i], 4);
    if (state == DOP_STATE_MIN || state == DOP_STATE_MAX) {
      *err = EC_NOT_FIND_PARTITION_TO_OPERATE;
      return 0;
    }
    const u32 f = getters[i](env, values[i], err);
    if (*err < 0) return 0;
    h = 4u * h + f;
  }
  return h;
}

// Gives NULL rows their row number as fold, so that they spread over many hash values instead of
// sharing one: NULLs in rows 3 and 8 get 3 and 8. A row that is not NULL but folds to 0 keeps its
// 0.
QZ_API void hc_batch_calc_child_fold_for_null_random_opt(const u16* selector, const bdta3_coldata* data, u32* folds,
                                                         u32 n) {
  for (u32 j = 0; j < n; ++j) {
    if (folds[j] == 0 && data->null_flags[selector != nullptr ? selector[j] : j] == 0) folds[j] = j;
  }
}

// Returns 0 with hash untouched when the side cannot be resolved, so a zero return alone does not
// prove that hashes were written.
QZ_API i32 hc_batch_calc_child_fold(hc_plan_node* node, u32* hash, char side) {
  static const char NAME[] = "hc_batch_calc_child_fold";
  side_keys s;
  if (!qz::hc::node_side(node, side, true, &s)) return 0;
  qzenv* env = node->ctx->env;
  const hc_node_priv* p = node->priv;
  const u32 n = s.batch->n_rows;
  temp_folds tmp;
  if (p->n_keys > 1) {
    const i32 rc = tmp.get(env, node->ctx->mem, n);
    if (rc < 0) return rc;
  }
  bool spread = node->code == HC_NODE_SPREAD && (p->options & HC_OPT_NULL_SPREAD) != 0;
  for (u16 i = 0; i < p->n_keys; ++i) {
    bdta3_col* col = qz::hc::key_col(node, s, i);
    u32* out = i == 0 ? hash : tmp.ptr;
    const i32 rc = p->folds[i](env, col, n, out);
    if (rc < 0) {
      push(env, rc, NAME);
      return rc;
    }
    // Only the first key column that may hold NULLs is spread. This has to come before the combine
    // step, so that the row number enters the row's final hash.
    if (spread && col->all_present == 0) {
      hc_batch_calc_child_fold_for_null_random_opt(col->selector, col->data, out, n);
      spread = false;
    }
    if (i > 0) mul_combine(hash, tmp.ptr, n);
  }
  return 0;
}

// Does its work only for node codes 199 and 227; for others it returns 0 and leaves hash
// untouched. Filters are matched to keys by column number and receive that column's own folds, not
// the combined row hash.
QZ_API i32 hc_batch_calc_child_fold_and_bf(hc_plan_node* node, u32* hash, char side) {
  static const char NAME[] = "hc_batch_calc_child_fold_and_bf";
  side_keys s;
  if (node->code != 199 && node->code != 227) return 0;
  if (!qz::hc::node_side(node, side, false, &s)) return 0;
  const hc_node_priv* p = node->priv;
  s.keys = p->lists[0];  // the filters belong to the left list whichever side is folded
  qzenv* env = node->ctx->env;
  const u32 n = s.batch->n_rows;
  temp_folds tmp;
  if (p->n_keys > 1) {
    const i32 rc = tmp.get(env, node->ctx->mem, n);
    if (rc < 0) return rc;
  }
  const auto find = hook<hc_bf_find_fn>(HC_HOOK_BF_FIND);
  const auto add = hook<hc_bf_add_fn>(HC_HOOK_BF_ADD);
  const auto added = hook<hc_bf_added_fn>(HC_HOOK_BF_ADDED);
  const auto timed = hook<hc_bf_fold_time_fn>(HC_HOOK_BF_FOLD_TIME);
  for (u16 i = 0; i < p->n_keys; ++i) {
    bdta3_col* col = qz::hc::key_col(node, s, i);
    u32* out = i == 0 ? hash : tmp.ptr;
    const i64 t0 = qz_get_usec_tick_count();
    const i32 rc = p->folds[i](env, col, n, out);
    i64 e = qz_get_usec_tick_count_interval(t0, qz_get_usec_tick_count());
    // The measured fold time is raised to at least 1, so a fold too quick for the clock is still
    // reported as nonzero.
    if (e < 1) e = 1;
    if (rc < 0) {
      push(env, rc, NAME);
      return rc;
    }
    for (u32 b = 0; b < p->n_bfs; ++b) {
      const hc_bf_entry& ent = p->bfs[b];
      if (ent.col != s.keys[i].col) continue;
      if (find == nullptr || add == nullptr || added == nullptr || timed == nullptr) {
        // A filter the host named but cannot be fed: never a call through an empty slot.
        push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, NAME);
        return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
      }
      hc_bloom_filter* f = find(node->ctx, ent.id1, ent.id2);
      // A filter that is not found or not active is skipped without an error; hashing goes on.
      if (f == nullptr || f->active == 0) continue;
      timed(f, e);
      timed(f, e);
      const i64 t1 = qz_get_usec_tick_count();
      for (u32 j = 0; j < n; ++j) {
        os_mutex2_enter(&f->mutex);
        f->mutex.owner = -1;
        // For the first key, out is the hash array itself, so the filters must be fed before the
        // next key is mixed into it.
        add(f->handle, out[j]);
        f->mutex.owner = -1;
        os_mutex2_exit(&f->mutex);
      }
      added(f, t1);
    }
    if (i > 0) mul_combine(hash, tmp.ptr, n);
  }
  return 0;
}

// Sets flags[j] to 1 for a row with a NULL in a key that does not treat NULLs as equal, and
// *any_null if there is such a row. Without a flag array it only hashes, and *any_null stays 0.
QZ_API i32 hc_batch_calc_child_fold_and_mark_key_null_flag(hc_plan_node* node, u32* hash, char side, i32* any_null,
                                                           u8* flags) {
  static const char NAME[] = "hc_batch_calc_child_fold_and_mark_key_null_flag";
  *any_null = 0;
  if (flags == nullptr) return hc_batch_calc_child_fold(node, hash, side);
  if (node->code == 251 || node->code == 701) return 0;
  side_keys s;
  if (!qz::hc::node_side(node, side, false, &s)) return 0;
  const hc_node_priv* p = node->priv;
  qzenv* env = node->ctx->env;
  const u32 n = s.batch->n_rows;
  if (n > HC_KEY_NULL_FLAGS) {
    // The flag array holds one byte for each row of the largest batch.
    push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, NAME);
    return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  }
  temp_folds tmp;
  if (p->n_keys > 1) {
    const i32 rc = tmp.get(env, node->ctx->mem, n);
    if (rc < 0) return rc;
  }
  for (u16 i = 0; i < p->n_keys; ++i) {
    bdta3_col* col = qz::hc::key_col(node, s, i);
    u32* out = i == 0 ? hash : tmp.ptr;
    const i32 rc = p->folds[i](env, col, n, out);
    if (rc < 0) {
      push(env, rc, NAME);
      return rc;
    }
    // The whole array is cleared, not just n bytes, so the caller must supply HC_KEY_NULL_FLAGS
    // bytes. It happens once, for the first key, because marks from earlier keys must survive the
    // later ones.
    if (i == 0) std::memset(flags, 0, HC_KEY_NULL_FLAGS);
    const bool equal_nulls = s.null_equ != nullptr && s.null_equ[i] != 0;
    if (col->all_present == 0 && !equal_nulls) {
      for (u32 j = 0; j < n; ++j) {
        // A fold of 0 only makes the row a candidate; the flag byte decides. Testing the fold
        // first spares most rows the lookup through the selector.
        if (out[j] == 0 && flags[j] == 0 && null_byte(col, j) == 0) {
          flags[j] = 1;
          *any_null = 1;
        }
      }
    }
    if (i > 0) mul_combine(hash, tmp.ptr, n);
  }
  return 0;
}

// Lists the rows whose byte is nonzero. The bytes are looked up through the selector, but the
// batch row number is stored: bytes 1, 0, 1 without a selector give rows 0 and 2. The rows array
// needs room for n entries.
QZ_API void hc_set_all_not_null_selector(u32 n, const u8* flags, const u16* selector, u32* rows, u32* count) {
  u32 k = 0;
  for (u32 j = 0; j < n; ++j) {
    if (flags[selector != nullptr ? selector[j] : j] != 0) rows[k++] = j;
  }
  *count = k;
}

QZ_API void hc_set_all_selector(u32 n, u32* rows, u32* count) {
  for (u32 j = 0; j < n; ++j) rows[j] = j;
  *count = n;
}

// Combines with fnv_combine and, if rows is given, lists the rows without a NULL in the keys that
// do not treat NULLs as equal. n_rows is written only together with rows.
QZ_API i32 hc_batch_calc_child_fnv1a_fold(hc_plan_node* node, u32* hash, char side, u32* rows, u32* n_rows) {
  static const char NAME[] = "hc_batch_calc_child_fnv1a_fold";
  side_keys s;
  if (!qz::hc::node_side(node, side, false, &s)) return 0;
  const hc_node_priv* p = node->priv;
  qzenv* env = node->ctx->env;
  const u32 n = s.batch->n_rows;
  if (p->n_keys == 0) {
    if (rows != nullptr) hc_set_all_selector(n, rows, n_rows);
    return 0;
  }
  temp_folds tmp;
  if (p->n_keys > 1) {
    const i32 rc = tmp.get(env, node->ctx->mem, n);
    if (rc < 0) return rc;
  }
  bdta3_col* first = qz::hc::key_col(node, s, 0);
  i32 rc = p->folds[0](env, first, n, hash);
  if (rc < 0) {
    push(env, rc, NAME);
    return rc;
  }
  auto equal_nulls = [&](u16 i) { return s.null_equ != nullptr && s.null_equ[i] != 0; };
  // With no list wanted, or with one key, no byte per row is needed: a single key's own NULL flags
  // can serve as the list's source.
  if (rows == nullptr || p->n_keys == 1) {
    for (u16 i = 1; i < p->n_keys; ++i) {
      rc = p->folds[i](env, qz::hc::key_col(node, s, i), n, tmp.ptr);
      if (rc < 0) {
        push(env, rc, NAME);
        return rc;
      }
      fnv_combine(hash, tmp.ptr, n);
    }
    if (rows != nullptr) {
      if (equal_nulls(0) || first->all_present != 0) {
        hc_set_all_selector(n, rows, n_rows);
      } else {
        hc_set_all_not_null_selector(n, first->data->null_flags, first->selector, rows, n_rows);
      }
    }
    return 0;
  }
  // Several keys with a row list: a byte per row, cleared where a key that
  // does not treat NULLs as equal holds a NULL.
  u8 stack_bytes[temp_folds::STACK_ROWS];
  u8* present = stack_bytes;
  rt_memobj* mem = node->ctx->mem;
  if (n > temp_folds::STACK_ROWS) {
    present = mem != nullptr && mem->alloc != nullptr ? static_cast<u8*>(mem->alloc(env, mem->ctx, n, "pub/hc", __LINE__))
                                                       : nullptr;
    if (present == nullptr) {
      push(env, EC_OUT_OF_MEMORY, NAME);
      return EC_OUT_OF_MEMORY;
    }
  }
  // Each row starts as present and can only be cleared, so one disqualifying NULL in one key is
  // enough to drop it.
  std::memset(present, 1, n);
  auto clear_nulls = [&](const bdta3_col* col, const u32* f) {
    for (u32 j = 0; j < n; ++j) {
      // Both NULL_FNV and 0 are accepted as the fold of a possible NULL; the flag byte then
      // confirms it.
      if ((f[j] == NULL_FNV || f[j] == 0) && null_byte(col, j) == 0) present[j] = 0;
    }
  };
  // At this point hash still holds the first key's own folds. After the first fnv_combine the
  // comparison with the NULL folds would no longer mean anything.
  if (first->all_present == 0 && !equal_nulls(0)) clear_nulls(first, hash);
  for (u16 i = 1; i < p->n_keys && rc >= 0; ++i) {
    bdta3_col* col = qz::hc::key_col(node, s, i);
    rc = p->folds[i](env, col, n, tmp.ptr);
    // Leaves the loop instead of returning, so that the byte array is freed below before the error
    // is reported.
    if (rc < 0) break;
    if (col->all_present == 0 && !equal_nulls(i)) clear_nulls(col, tmp.ptr);
    fnv_combine(hash, tmp.ptr, n);
  }
  // The bytes are already indexed by batch row, so no selector is passed.
  if (rc >= 0) hc_set_all_not_null_selector(n, present, nullptr, rows, n_rows);
  if (present != stack_bytes && mem->ctx != nullptr && mem->free != nullptr) mem->free(env, mem->ctx, present);
  if (rc < 0) {
    push(env, rc, NAME);
    return rc;
  }
  return 0;
}
