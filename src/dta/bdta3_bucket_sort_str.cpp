// Bucket sort of a character key (CHAR, VARCHAR and their forms): most
// significant byte first, one byte position a level.  A bucket of one row
// is written out, a bucket of at most 500 rows (or any bucket from depth
// 20 on) goes to the comparator kernel, and a bucket of 501 rows or more
// that holds 0.8 of its level, or lies at depth 8 or deeper, is split
// around its first row by a three-way partition whose outer parts go on one
// byte deeper.  Every other bucket goes one level deeper.
//
// Layout: a level's rows are item indexes in a lane, a contiguous range of
// u32 with a spare lane of the same length at the same offsets.  Buckets
// and partitions are stable (rows keep their arrival order), so the result
// is the one of a recursion over linked lists in arrival order, without
// chasing links across the whole area.
#include <cstddef>
#include <cstring>

#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/sort.h"
#include "qz/types.h"

namespace {

constexpr u32 N_BUCKETS = 257;
constexpr u32 BLANK_BUCKET = 32;
constexpr u32 SMALL_BUCKET = 500;
constexpr u16 HEAP_DEPTH = 20;
constexpr u16 PARTITION_DEPTH = 8;
constexpr double PARTITION_SHARE = 0.8;
constexpr u32 HEAP_FIRST_CAP = 2000;
constexpr u16 INT_TYPE = 7;

inline i8 first_order(const bdta3_sort_args* a) { return a->orders != nullptr ? a->orders[0] : 'A'; }
inline bool descending(i8 o) { return o == 'D' || o == 'd' || o == 'l'; }

// The bucket of a string cell at byte position p.
inline u32 bucket_of(const bdta3_sort_args* a, const void* key, u32 p) {
  const auto* c = static_cast<const bdta3_str_cell*>(key);
  if (p < c->len) {
    u32 b = c->data[p];
    if (a->ncase != 0 && b >= 'A' && b <= 'Z') b += 32;
    return b + 1;
  }
  if (a->blank == 1 && p - c->len < c->n_blank) return BLANK_BUCKET;
  return 0;
}

struct level_ctx {
  qzenv* env;
  rt_memobj* mem;
  bdta3_sort_args* args;
  const bdta3_sort_item* items;
};

inline bdta3_sort_lane swapped(const bdta3_sort_lane& l) { return bdta3_sort_lane{l.spare, l.rows, l.marks}; }

i32 sort_level(const level_ctx& x, const bdta3_sort_lane& lane, u32 head, u32 w, u32* out, u16 depth);

// The comparator kernel over one bucket, its items copied in list order.
i32 heap_path(const level_ctx& x, const u32* rows, u32 c, u32* out) {
  const i32 rc = bucket_extend_heap_size(x.env, x.mem, x.args, c);
  if (rc < 0) return rc;
  bdta3_sort_item* h = x.args->heap;
  for (u32 i = 0; i < c; ++i) h[i] = x.items[rows[i]];
  const u16 col_no = x.args->key_cols[0];
  bdta3_sort_col(x.env, x.mem, x.args->batch->types[col_no], c, h, &x.args->batch->cols[col_no], x.args->cmp,
                 first_order(x.args), x.args->flags);
  for (u32 i = 0; i < c; ++i) out[i] = h[i].row;
  return 0;
}

// Bucket 0: rows whose text ended here, in list order, or by their
// trailing-blank counts when blanks count.
i32 ended_rows(const level_ctx& x, const u32* rows, u32 c, u32* out) {
  if (x.args->blank != 1 || c < 2) {
    for (u32 i = 0; i < c; ++i) out[i] = x.items[rows[i]].row;
    return 0;
  }
  const i32 rc = bucket_extend_heap_size(x.env, x.mem, x.args, c);
  if (rc < 0) return rc;
  bdta3_sort_item* h = x.args->heap;
  for (u32 i = 0; i < c; ++i) {
    h[i] = x.items[rows[i]];
    h[i].key = static_cast<const u8*>(h[i].key) + offsetof(bdta3_str_cell, n_blank);
  }
  bdta3_sort_col(x.env, x.mem, INT_TYPE, c, h, nullptr, sort2_cmp_simple_ulint, first_order(x.args), x.args->flags);
  for (u32 i = 0; i < c; ++i) out[i] = h[i].row;
  return 0;
}

// Stable three-way split of lane.rows[head..head+c) into lane.spare at the
// same offsets: before | the pivot's rows | after.  The marks hold each
// row's side between the two passes.
void partition(qzenv* env, const bdta3_sort_item* items, const bdta3_sort_lane& lane, u32 head, u32 c,
               sort2_cmp_fn cmp, i8 order, u16 flags, u32* nb_out, u32* na_out) {
  const u32* rows = lane.rows + head;
  u16* side = lane.marks + head;
  const bool desc = descending(order);
  const void* pivot = items[rows[0]].key;
  u32 nb = 0;
  u32 na = 0;
  side[0] = 1;
  for (u32 i = 1; i < c; ++i) {
    const i32 r = cmp(env, pivot, items[rows[i]].key, flags);
    u16 s = 1;
    if (r > 0) s = desc ? 2 : 0;
    if (r < 0) s = desc ? 0 : 2;
    nb += s == 0 ? 1u : 0u;
    na += s == 2 ? 1u : 0u;
    side[i] = s;
  }
  u32 at[3] = {0, nb, c - na};
  u32* dst = lane.spare + head;
  for (u32 i = 0; i < c; ++i) dst[at[side[i]]++] = rows[i];
  *nb_out = nb;
  *na_out = na;
}

i32 three_way(const level_ctx& x, const bdta3_sort_lane& lane, u32 head, u32 c, u32* out, u16 depth) {
  u32 nb = 0;
  u32 na = 0;
  partition(x.env, x.items, lane, head, c, x.args->cmp, first_order(x.args), x.args->flags, &nb, &na);
  const bdta3_sort_lane parts = swapped(lane);
  const u16 next = static_cast<u16>(depth + 1);
  if (nb > 0) {
    const i32 rc = sort_level(x, parts, head, nb, out, next);
    if (rc < 0) return rc;
  }
  const u32 eq = c - nb - na;
  for (u32 i = 0; i < eq; ++i) out[nb + i] = x.items[parts.rows[head + nb + i]].row;
  if (na > 0) return sort_level(x, parts, head + nb + eq, na, out + nb + eq, next);
  return 0;
}

// One bucket of a level by its count: written, kernel, partition or deeper.
i32 sort_bucket(const level_ctx& x, const bdta3_sort_lane& lane, u32 head, u32 c, u32 level_rows, u32* out,
                u16 depth) {
  if (c == 1) {
    out[0] = x.items[lane.rows[head]].row;
    return 0;
  }
  if (depth >= HEAP_DEPTH || c <= SMALL_BUCKET) return heap_path(x, lane.rows + head, c, out);
  if (static_cast<double>(c) >= PARTITION_SHARE * static_cast<double>(level_rows) || depth >= PARTITION_DEPTH) {
    return three_way(x, lane, head, c, out, depth);
  }
  return sort_level(x, lane, head, c, out, static_cast<u16>(depth + 1));
}

i32 sort_level(const level_ctx& x, const bdta3_sort_lane& lane, u32 head, u32 w, u32* out, u16 depth) {
  const bdta3_sort_args* a = x.args;
  const u32* rows = lane.rows + head;
  u16* marks = lane.marks + head;
  u32 count[N_BUCKETS] = {};
  for (u32 i = 0; i < w; ++i) {
    const u32 b = bucket_of(a, x.items[rows[i]].key, depth);
    marks[i] = static_cast<u16>(b);
    ++count[b];
  }
  // One bucket holding the whole level needs no distribution.
  const u32 only = marks[0];
  if (count[only] == w) return only == 0 ? ended_rows(x, rows, w, out) : sort_bucket(x, lane, head, w, w, out, depth);
  // Output offsets in visiting order: bucket 0 first ascending, last
  // descending.
  u32 off[N_BUCKETS];
  u32 sum = 0;
  if (!descending(first_order(a))) {
    for (u32 b = 0; b < N_BUCKETS; ++b) {
      off[b] = sum;
      sum += count[b];
    }
  } else {
    for (u32 b = N_BUCKETS - 1; b > 0; --b) {
      off[b] = sum;
      sum += count[b];
    }
    off[0] = sum;
  }
  u32 fill[N_BUCKETS];
  std::memcpy(fill, off, sizeof off);
  u32* dst = lane.spare + head;
  for (u32 i = 0; i < w; ++i) dst[fill[marks[i]]++] = rows[i];
  const bdta3_sort_lane child = swapped(lane);
  for (u32 b = 0; b < N_BUCKETS; ++b) {
    const u32 c = count[b];
    if (c == 0) continue;
    const u32 at = off[b];
    const i32 rc = b == 0 ? ended_rows(x, child.rows + head + at, c, out + at)
                          : sort_bucket(x, child, head + at, c, w, out + at, depth);
    if (rc < 0) return rc;
  }
  return 0;
}

}  // namespace

QZ_API i32 bucket_extend_heap_size(qzenv* env, rt_memobj* mem, bdta3_sort_args* args, u32 n) {
  if (args->heap_cap >= n) return 0;
  u32 cap = args->heap_cap == 0 ? (n > HEAP_FIRST_CAP ? n : HEAP_FIRST_CAP)
                                : (args->heap_cap > UINT32_MAX / 2 ? UINT32_MAX : 2 * args->heap_cap);
  if (cap < n) cap = n;
  // The sort buffer is told in unsigned 32-bit arithmetic, as by its other users.
  if (sort_alloc_global_sort_buf(static_cast<double>((16u * cap) >> 20)) == 0) return EC_OUT_OF_MEMORY;
  if (mem == nullptr || mem->alloc == nullptr) return EC_OUT_OF_MEMORY;
  auto* h = static_cast<bdta3_sort_item*>(
      mem->alloc(env, mem->ctx, static_cast<u64>(cap) * sizeof(bdta3_sort_item), __FILE__, __LINE__));
  if (h == nullptr) return EC_OUT_OF_MEMORY;
  if (args->heap_cap != 0 && args->heap != nullptr && mem->free != nullptr) mem->free(env, mem->ctx, args->heap);
  args->heap = h;
  args->heap_cap = cap;
  return 0;
}

QZ_API i32 bdta3_bucket_sort_varchar(qzenv* env, rt_memobj* mem, bdta3_sort_args* args, u32* n,
                                     bdta3_sort_item* items, u32* rows_out, u16 depth) {
  const auto* lane = static_cast<const bdta3_sort_lane*>(args->links);
  if (lane == nullptr || *n == 0) return 0;
  u32 head = args->parent_head;
  if (depth == 0) {
    head = 0;
    for (u32 i = 0; i < *n; ++i) lane->rows[i] = i;
  }
  const level_ctx x{env, mem, args, items};
  if (*n == 1) {
    rows_out[0] = items[lane->rows[head]].row;
    return 0;
  }
  return sort_level(x, *lane, head, *n, rows_out, depth);
}

QZ_API i32 bdta3_bucket_sort_varchar_zero(qzenv* env, rt_memobj* mem, bdta3_sort_args* args, u32 head, u32 count,
                                          const bdta3_sort_lane* lane, const bdta3_sort_item* items, u32* rows_out,
                                          u32* pos) {
  const level_ctx x{env, mem, args, items};
  const i32 rc = ended_rows(x, lane->rows + head, count, rows_out + *pos);
  if (rc == 0) *pos += count;
  return rc;
}

QZ_API void bdta3_quick_sort_col_three_low(qzenv* env, u32 count, const bdta3_sort_item* items, u32 head,
                                           const bdta3_sort_lane* lane, sort2_cmp_fn cmp, i8 order, u16 flags,
                                           u32* before_count, u32* after_count) {
  *before_count = 0;
  *after_count = 0;
  if (count > 0) partition(env, items, *lane, head, count, cmp, order, flags, before_count, after_count);
}

QZ_API i32 bdta3_quick_sort_col_three(qzenv* env, rt_memobj* mem, bdta3_sort_args* args, u32 count,
                                      const bdta3_sort_item* items, u32* rows_out, u32 head,
                                      const bdta3_sort_lane* lane, u32* pos, u16 depth) {
  if (count == 0) return 0;
  const level_ctx x{env, mem, args, items};
  const i32 rc = three_way(x, *lane, head, count, rows_out + *pos, depth);
  if (rc == 0) *pos += count;
  return rc;
}
