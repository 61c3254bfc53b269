// Bucket sorts of one key column without a comparator.  Every family maps
// a key to its digit sequence (one byte a pass, bucket order key order);
// the rows are then ordered by that sequence, stably in both directions,
// which is the order of a most-significant-digit bucket recursion.  The
// digits are laid out as one big-endian key a row, kept with the row's
// index in one record, and the records sorted least significant byte
// first, skipping the passes in which every row shares the byte.
#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "dta/sort_scratch.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mem.h"
#include "qz/sort.h"
#include "qz/time.h"
#include "qz/types.h"
#include "qz/xdec.h"

namespace {

constexpr u32 DEC_PASSES = 21;
constexpr u32 DATE_PASSES = 4;
constexpr u32 DATETIME_PASSES = 11;
constexpr u8 DATE_OFFSET[DATETIME_PASSES] = {1, 0, 2, 3, 4, 5, 6, 12, 9, 8, 7};
constexpr u16 DATE_RANGE[DATETIME_PASSES] = {58, 255, 12, 31, 24, 60, 60, 255, 255, 255, 255};

inline u32 load32(const void* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
inline u64 load64(const void* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}

inline bool descending(const bdta3_sort_args* a) {
  const i8 o = a->orders != nullptr ? a->orders[0] : 'A';
  return o == 'D' || o == 'd' || o == 'l';
}

// The float family's digit of a top byte c (k = 0: the exponent byte).
inline u32 float_first(u32 top, bool nan) {
  if ((top & 0x80u) == 0) return top + 128u;
  if (nan) return 255u;
  return 127u - (top & 0x7Fu);
}
inline u32 float_next(u32 c, bool sign, bool nan) { return (!sign || nan) ? c : 255u - c; }

inline bool float_nan(u32 b) { return (b & 0x7F800000u) == 0x7F800000u && (b & 0x007FFFFFu) != 0; }
inline bool double_nan(u32 hi) { return (hi & 0x7FF00000u) == 0x7FF00000u && (hi & 0x000FFFFFu) != 0; }

// Fills w bytes of the row's digit sequence.
enum class family { INT32, INT64, REAL, DBL, DEC, DATE, DATETIME };

u32 width_of(family f) {
  switch (f) {
    case family::INT32: case family::REAL: return 4;
    case family::INT64: case family::DBL: return 8;
    case family::DEC: return DEC_PASSES;
    case family::DATE: return DATE_PASSES;
    case family::DATETIME: return DATETIME_PASSES;
  }
  return 0;
}

// Writes the first w digits of a row's sequence (w at most the family's
// width).
void digits_of(family f, const void* cell, u8* out, u32 w) {
  switch (f) {
    case family::INT32: {
      const u32 v = load32(cell) ^ 0x80000000u;
      for (u32 i = 0; i < w; ++i) out[i] = static_cast<u8>(v >> (24 - 8 * i));
      return;
    }
    case family::INT64: {
      const u64 v = load64(cell) ^ 0x8000000000000000ull;
      for (u32 i = 0; i < w; ++i) out[i] = static_cast<u8>(v >> (56 - 8 * i));
      return;
    }
    case family::REAL:
      out[0] = static_cast<u8>(sort_get_bucket_seq_float_first(cell));
      for (u32 k = 1; k < w; ++k) out[k] = static_cast<u8>(sort_get_bucket_seq_float(cell, static_cast<u16>(k)));
      return;
    case family::DBL:
      out[0] = static_cast<u8>(sort_get_bucket_seq_double_first(cell));
      for (u32 k = 1; k < w; ++k) out[k] = static_cast<u8>(sort_get_bucket_seq_double(cell, static_cast<u16>(k)));
      return;
    case family::DEC:
      out[0] = static_cast<u8>(sort_get_bucket_seq_dec_first(cell));
      for (u32 k = 1; k < w; ++k) out[k] = static_cast<u8>(sort_get_bucket_seq_dec(cell, static_cast<u16>(k)));
      return;
    case family::DATE:
    case family::DATETIME:
      out[0] = static_cast<u8>(sort_get_bucket_seq_date_first(cell));
      for (u32 k = 1; k < w; ++k) out[k] = static_cast<u8>(sort_get_bucket_seq_date(cell, static_cast<u16>(k)));
      return;
  }
}

// The digits a decimal key needs: behind a row's stored digits every digit
// is its filler (1, or 101 for a negative), so one position past the
// longest row tells the fillers apart and the positions behind it are
// equal for rows equal up to there.
u32 dec_width(const bdta3_sort_item* items, u32 n) {
  u32 longest = 1;
  for (u32 i = 0; i < n; ++i) {
    const auto* x = static_cast<const xdec*>(items[i].key);
    if (x->sign == XDEC_SIGN_ZERO) continue;
    u32 len = x->len > XDEC_MAX_STORED_LEN ? XDEC_MAX_STORED_LEN : x->len;
    if (x->sign != XDEC_SIGN_POS && len > 0 && x->value[len - 1] == XDEC_NEG_END) --len;
    if (len > longest) longest = len;
  }
  return longest + 1 < DEC_PASSES ? longest + 1 : DEC_PASSES;
}

// The digits of a key of at most 8 bytes as one big-endian number (the
// direction already applied).
u64 packed_key(family f, const void* cell, u32 w, bool desc) {
  u64 k = 0;
  if (f == family::INT32) {
    k = load32(cell) ^ 0x80000000u;
  } else if (f == family::INT64) {
    k = load64(cell) ^ 0x8000000000000000ull;
  } else {
    u8 d[8];
    digits_of(f, cell, d, w);
    for (u32 i = 0; i < w; ++i) k = (k << 8) | d[i];
  }
  if (desc) k = w == 8 ? ~k : (~k & ((1ull << (8 * w)) - 1));
  return k;
}

// Work memory of one family sort: taken from the sort's shared block when
// the driver lends one, else allocated for this call and freed after it.
class work_area {
 public:
  work_area(qzenv* env, rt_memobj* mem, qz::dta::sort_block* block) : env(env), mem(mem), block(block) {}
  ~work_area() {
    if (own != nullptr && mem->free != nullptr) mem->free(env, mem->ctx, own);
  }
  work_area(const work_area&) = delete;
  work_area& operator=(const work_area&) = delete;
  u8* get(u64 bytes) {
    if (block != nullptr) return static_cast<u8*>(qz::dta::sort_block_take(env, mem, block, bytes));
    own = mem->alloc(env, mem->ctx, bytes, __FILE__, __LINE__);
    return static_cast<u8*>(own);
  }

 private:
  qzenv* env;
  rt_memobj* mem;
  qz::dta::sort_block* block;
  void* own = nullptr;
};

inline void mark_same(u8* same, u32 i) { same[i >> 3] = static_cast<u8>(same[i >> 3] | (1u << (i & 7))); }

// The least-significant-byte-first sort of {key, row} records moved
// together, so that each pass reads one array in order instead of looking
// keys up at random.  rec_of(i, r) fills row i's record and counts its
// digits into the w x 256 counters (pass 0 the least significant byte),
// digit(r, q) is the byte of pass q, same(x, y) tells equal keys apart for
// the bitmap.  Passes in which every row shares the byte are skipped.
template <typename Rec, typename Fill, typename Digit, typename Same>
void lsd_sort(bdta3_sort_args* args, u32 n, u8* work, u32* rows_out, u32 w, Fill rec_of, Digit digit, Same same) {
  auto* a = reinterpret_cast<Rec*>(work);
  Rec* b = a + n;
  auto* counts = reinterpret_cast<u32*>(b + n);
  std::memset(counts, 0, 4ull * 256u * w);
  for (u32 i = 0; i < n; ++i) rec_of(i, a[i], counts);
  for (u32 q = 0; q < w; ++q) {
    u32* c = counts + static_cast<size_t>(q) * 256u;
    if (c[digit(a[0], q)] == n) continue;
    u32 sum = 0;
    for (u32 d = 0; d < 256; ++d) {
      const u32 t = c[d];
      c[d] = sum;
      sum += t;
    }
    for (u32 i = 0; i < n; ++i) b[c[digit(a[i], q)]++] = a[i];
    Rec* t = a;
    a = b;
    b = t;
  }
  for (u32 i = 0; i < n; ++i) rows_out[i] = a[i].row;
  if (args->same != nullptr) {
    for (u32 i = 1; i < n; ++i) {
      if (same(a[i], a[i - 1])) mark_same(args->same, i);
    }
  }
  args->out_pos += n;
}

struct key_rec {
  u64 key;
  u32 row;
  u32 pad;
};

template <u32 K>
struct wide_rec {
  u8 key[K];
  u32 row;
};

// Keys of at most 8 bytes up to this many rows are sorted from the most
// significant differing byte down, each bucket on its own while it is in
// cache; more rows take the least-significant-byte passes, which read and
// write the whole array in order.
constexpr u32 MSD_MAX_ROWS = 65536;
// Buckets of at most this many rows are sorted by insertion.
constexpr u32 INSERTION_MAX = 24;

// Writes the sorted records out in order: their rows, and the bitmap bit of
// every row whose key equals its predecessor's.
struct emitter {
  u32* rows_out;
  u8* same;
  u32 pos;
  u64 prev;
  void put(const key_rec& r) {
    if (same != nullptr && pos != 0 && r.key == prev) mark_same(same, pos);
    prev = r.key;
    rows_out[pos++] = r.row;
  }
};

// Stable: a record moves only past strictly greater keys.
void insertion_sort(key_rec* a, u32 n) {
  for (u32 i = 1; i < n; ++i) {
    const key_rec x = a[i];
    u32 j = i;
    while (j > 0 && a[j - 1].key > x.key) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = x;
  }
}

// The records a[0..n-1] (b as large, for the scatter) split on the most
// significant byte in which their keys differ; the buckets, each one byte
// further down, are sorted in order and written out.  Keys that all agree
// are written as they stand.  Stable: the scatter keeps arrival order.  At
// most 8 levels deep (each a lower byte).
void msd_sort(key_rec* a, key_rec* b, u32 n, emitter& out) {
  if (n <= INSERTION_MAX) {
    insertion_sort(a, n);
    for (u32 i = 0; i < n; ++i) out.put(a[i]);
    return;
  }
  const u64 first = a[0].key;
  u64 diff = 0;
  for (u32 i = 1; i < n; ++i) diff |= a[i].key ^ first;
  if (diff == 0) {
    for (u32 i = 0; i < n; ++i) out.put(a[i]);
    return;
  }
  const u32 shift = (63u - static_cast<u32>(__builtin_clzll(diff))) & ~7u;
  // Counts, then each bucket's next free place, which the scatter leaves
  // at the bucket's end.
  u32 at[256] = {};
  for (u32 i = 0; i < n; ++i) ++at[(a[i].key >> shift) & 0xFFu];
  u32 sum = 0;
  for (u32 d = 0; d < 256; ++d) {
    const u32 t = at[d];
    at[d] = sum;
    sum += t;
  }
  for (u32 i = 0; i < n; ++i) b[at[(a[i].key >> shift) & 0xFFu]++] = a[i];
  u32 lo = 0;
  for (u32 d = 0; d < 256; ++d) {
    if (at[d] > lo) msd_sort(b + lo, a + lo, at[d] - lo, out);
    lo = at[d];
  }
}

// How far ahead of the record being built the key cell is fetched: the
// cells of a run of later-key rows lie anywhere in the column.
constexpr u32 PREFETCH_AHEAD = 8;

// Keys of at most 8 bytes as one number; longer keys as K digit bytes.
i32 run_short(qzenv* env, rt_memobj* mem, bdta3_sort_args* args, u32 n, const bdta3_sort_item* items, u32* rows_out,
              family f, u32 w, qz::dta::sort_block* block) {
  const bool desc = descending(args);
  work_area area(env, mem, block);
  if (n <= MSD_MAX_ROWS) {
    auto* a = reinterpret_cast<key_rec*>(area.get(2ull * n * sizeof(key_rec)));
    if (a == nullptr) return EC_OUT_OF_MEMORY;
    for (u32 i = 0; i < n; ++i) {
      if (i + PREFETCH_AHEAD < n) __builtin_prefetch(items[i + PREFETCH_AHEAD].key);
      a[i] = key_rec{packed_key(f, items[i].key, w, desc), items[i].row, 0};
    }
    emitter out{rows_out, args->same, 0, 0};
    msd_sort(a, a + n, n, out);
    args->out_pos += n;
    return 0;
  }
  u8* work = area.get(2ull * n * sizeof(key_rec) + 4ull * 256u * w);
  if (work == nullptr) return EC_OUT_OF_MEMORY;
  lsd_sort<key_rec>(
      args, n, work, rows_out, w,
      [&](u32 i, key_rec& r, u32* counts) {
        r = key_rec{packed_key(f, items[i].key, w, desc), items[i].row, 0};
        for (u32 q = 0; q < w; ++q) ++counts[static_cast<size_t>(q) * 256u + ((r.key >> (8 * q)) & 0xFFu)];
      },
      [](const key_rec& r, u32 q) { return static_cast<u32>((r.key >> (8 * q)) & 0xFFu); },
      [](const key_rec& x, const key_rec& y) { return x.key == y.key; });
  return 0;
}

template <u32 K>
i32 run_wide(qzenv* env, rt_memobj* mem, bdta3_sort_args* args, u32 n, const bdta3_sort_item* items, u32* rows_out,
             family f, u32 w, qz::dta::sort_block* block) {
  using rec = wide_rec<K>;
  const bool desc = descending(args);
  work_area area(env, mem, block);
  u8* work = area.get(2ull * n * sizeof(rec) + 4ull * 256u * w);
  if (work == nullptr) return EC_OUT_OF_MEMORY;
  lsd_sort<rec>(
      args, n, work, rows_out, w,
      [&](u32 i, rec& r, u32* counts) {
        std::memset(r.key, 0, K);
        digits_of(f, items[i].key, r.key, w);
        r.row = items[i].row;
        for (u32 p = 0; p < w; ++p) {
          if (desc) r.key[p] = static_cast<u8>(255u - r.key[p]);
          ++counts[static_cast<size_t>(w - 1 - p) * 256u + r.key[p]];
        }
      },
      [w](const rec& r, u32 q) { return static_cast<u32>(r.key[w - 1 - q]); },
      [w](const rec& x, const rec& y) { return std::memcmp(x.key, y.key, w) == 0; });
  return 0;
}

// The sort of one family: the digits laid out with each row's index and
// sorted least significant byte first; the bitmap marks equal neighbours.
i32 run(qzenv* env, rt_memobj* mem, bdta3_sort_args* args, u32 n, const bdta3_sort_item* items, u32* rows_out,
        family f, qz::dta::sort_block* block) {
  if (n == 0) return 0;
  if (mem == nullptr || mem->alloc == nullptr) return EC_OUT_OF_MEMORY;
  const u32 w = f == family::DEC ? dec_width(items, n) : width_of(f);
  if (w <= 8) return run_short(env, mem, args, n, items, rows_out, f, w, block);
  if (w <= 12) return run_wide<12>(env, mem, args, n, items, rows_out, f, w, block);
  return run_wide<24>(env, mem, args, n, items, rows_out, f, w, block);
}

i32 family_sort(qzenv* env, rt_memobj* mem, bdta3_sort_args* args, u32* n, bdta3_sort_item* items, u32* rows_out,
                u16 pass, family f, qz::dta::sort_block* block = nullptr) {
  if (pass != 0) return 0;
  return run(env, mem, args, *n, items, rows_out, f, block);
}

bool bitmap_type(u16 t) { return (t >= 5 && t <= 11) || t == 14 || t == 16; }

// The string sort's switches: case folding and significant trailing blanks.
void string_switches(qzenv* env, bdta3_sort_args* args) {
  if ((args->flags & 0x100u) != 0) {
    args->ncase = 0;
  } else if ((args->flags & 0x200u) != 0) {
    args->ncase = 1;
  } else {
    args->ncase = ini_get_value2(env, INI_GLOBAL_STR_CASE_SENSITIVE) == 1 ? 0 : 1;
  }
  args->blank = args->cmp == sort2_cmp_simple_str_with_blank || global_dta_var.blank_significant == 1 ||
                        dta_var_get_space_compare_mode(env) == 1
                    ? 1
                    : 0;
  args->heap_cap = 0;
  args->heap = nullptr;
}

// The character key: lanes of 10 bytes a row, the sort, and with later
// keys or duplicate processing the items rewritten in the sorted order
// (each pointing at its row's cell) for the comparator walks that follow.
i32 string_sort(qzenv* env, rt_memobj* mem, bdta3_sort_args* args, u32 n, bdta3_sort_item* items, bool need,
                u32* rows_out, i32 use_sel) {
  if (sort_alloc_global_sort_buf(static_cast<double>((16u * n) >> 20)) == 0) return EC_OUT_OF_MEMORY;
  if (mem == nullptr || mem->alloc == nullptr) return EC_OUT_OF_MEMORY;
  auto* area = static_cast<u8*>(mem->alloc(env, mem->ctx, 10ull * n, __FILE__, __LINE__));
  if (area == nullptr) return EC_OUT_OF_MEMORY;
  bdta3_sort_lane lane{reinterpret_cast<u32*>(area), reinterpret_cast<u32*>(area + 4ull * n),
                       reinterpret_cast<u16*>(area + 8ull * n)};
  string_switches(env, args);
  args->links = &lane;
  args->parent_links = nullptr;
  args->parent_head = 0;
  u32 count = n;
  const i32 rc = bdta3_bucket_sort_varchar(env, mem, args, &count, items, rows_out, 0);
  if (args->heap_cap != 0 && args->heap != nullptr && mem->free != nullptr) mem->free(env, mem->ctx, args->heap);
  args->heap = nullptr;
  args->heap_cap = 0;
  args->links = nullptr;
  if (rc >= 0 && need) {
    const bdta3_col* col = &args->batch->cols[args->key_cols[0]];
    const bdta3_coldata* d = col->data;
    const auto* values = static_cast<const u8*>(d->values);
    const u32 elem = d->cls != nullptr ? d->cls->elem_size : 0;
    const u16* sel = use_sel != 0 ? col->selector : nullptr;
    for (u32 i = 0; i < n; ++i) {
      const u32 r = rows_out[i];
      items[i].key = values + static_cast<size_t>(sel != nullptr ? sel[r] : r) * elem;
      items[i].row = r;
    }
  }
  if (mem->free != nullptr) mem->free(env, mem->ctx, area);
  return rc;
}

}  // namespace

QZ_API u32 sort_get_bucket_seq_int32_first(i32 v) {
  if (v >= 0) return (static_cast<u32>(v) >> 24) + 129u;
  const u32 mag = 0u - static_cast<u32>(v);
  return 128u - (mag >> 24);
}

QZ_API u32 sort_get_bucket_seq_int32(i32 v, u16 k) {
  if (k > 3) return 0;
  const u32 shift = 24u - 8u * k;
  if (v >= 0) return (static_cast<u32>(v) >> shift) & 0xFFu;
  const u32 mag = 0u - static_cast<u32>(v);
  return 255u - ((mag >> shift) & 0xFFu);
}

QZ_API u32 sort_get_bucket_seq_int64_first(i64 v) {
  if (v >= 0) return static_cast<u32>(static_cast<u64>(v) >> 56) + 129u;
  const u64 mag = 0ull - static_cast<u64>(v);
  return 128u - static_cast<u32>(mag >> 56);
}

QZ_API u32 sort_get_bucket_seq_int64(i64 v, u16 k) {
  if (k > 7) return 0;
  const u32 shift = 56u - 8u * k;
  if (v >= 0) return static_cast<u32>(static_cast<u64>(v) >> shift) & 0xFFu;
  const u64 mag = 0ull - static_cast<u64>(v);
  return 255u - (static_cast<u32>(mag >> shift) & 0xFFu);
}

QZ_API u32 sort_get_bucket_seq_float_first(const void* cell) {
  const u32 b = load32(cell);
  return float_first(b >> 24, float_nan(b));
}

QZ_API u32 sort_get_bucket_seq_float(const void* cell, u16 k) {
  if (k > 3) return 0;
  const u32 b = load32(cell);
  return float_next((b >> (24u - 8u * k)) & 0xFFu, (b >> 31) != 0, float_nan(b));
}

QZ_API u32 sort_get_bucket_seq_double_first(const void* cell) {
  const u64 bits = load64(cell);
  const u32 hi = static_cast<u32>(bits >> 32);
  return float_first(hi >> 24, double_nan(hi));
}

QZ_API u32 sort_get_bucket_seq_double(const void* cell, u16 k) {
  if (k > 7) return 0;
  const u64 bits = load64(cell);
  const u32 hi = static_cast<u32>(bits >> 32);
  const u32 lo = static_cast<u32>(bits);
  const u32 c = k < 4 ? (hi >> (24u - 8u * k)) & 0xFFu : (lo >> (24u - 8u * (k - 4u))) & 0xFFu;
  return float_next(c, (hi >> 31) != 0, double_nan(hi));
}

QZ_API u32 sort_get_bucket_seq_dec_first(const void* cell) {
  const auto* x = static_cast<const xdec*>(cell);
  return x->value[0];
}

QZ_API u32 sort_get_bucket_seq_dec(const void* cell, u16 k) {
  const auto* x = static_cast<const xdec*>(cell);
  const u32 len = x->len > XDEC_MAX_STORED_LEN ? XDEC_MAX_STORED_LEN : x->len;
  if (k >= XDEC_MAX_STORED_LEN) return 0;
  if (x->sign == XDEC_SIGN_ZERO) return 1;
  if (x->sign == XDEC_SIGN_POS) return k < len ? x->value[k] : 1u;
  const bool term = len > 0 && x->value[len - 1] == XDEC_NEG_END;
  const u32 end = term ? len - 1 : len;
  return k < end ? x->value[k] : 101u;
}

QZ_API u32 sort_get_bucket_seq_date_first(const void* cell) {
  const i32 d = static_cast<i32>(static_cast<const i8*>(cell)[1]) + 19;
  // Years outside -4864..10239 would fall outside the buckets: clamped.
  return d < 0 ? 0u : (d > 255 ? 255u : static_cast<u32>(d));
}

QZ_API u32 sort_get_bucket_seq_date(const void* cell, u16 k) {
  if (k >= DATETIME_PASSES) return 0;
  return static_cast<const u8*>(cell)[DATE_OFFSET[k]];
}

QZ_API u32 sort_get_bucket_seq_datetime_first(const void* cell) { return sort_get_bucket_seq_date_first(cell); }
QZ_API u32 sort_get_bucket_seq_datetime(const void* cell, u16 k) { return sort_get_bucket_seq_date(cell, k); }

QZ_API void sort_get_bucket_range_date(u16 pass, u16* range) {
  *range = pass < DATETIME_PASSES ? DATE_RANGE[pass] : 255;
}
QZ_API void sort_get_bucket_range_datetime(u16 pass, u16* range) { sort_get_bucket_range_date(pass, range); }

QZ_API i32 bdta3_sort_need_bucket(qzenv* env, const bdta3* batch, const u16* key_cols, u32 /*n*/, u16 flags) {
  const u16 t = batch->types[key_cols[0]];
  if (bitmap_type(t)) return 1;
  if (t > 2) return 0;
  if ((flags & 0x200u) != 0 && ini_get_value2(env, INI_GLOBAL_CHARSET) == 0) return 0;
  return 1;
}

QZ_API i32 bdta3_sort_args_init(bdta3_sort_args* args, const bdta3* batch, const u16* key_cols, const void* data,
                                sort2_cmp_fn cmp, const i8* orders, u16 flags, u16 n_keys) {
  args->batch = batch;
  args->key_cols = key_cols;
  args->data = data;
  args->cmp = cmp;
  args->orders = orders;
  args->flags = flags;
  args->n_keys = n_keys;
  return 0;
}

#define QZ_FAMILY_SORT(name, fam)                                                                              \
  QZ_API i32 name(qzenv* env, rt_memobj* mem, bdta3_sort_args* args, u32* n, bdta3_sort_item* items, u32* out, \
                  u16 pass) {                                                                                  \
    return family_sort(env, mem, args, n, items, out, pass, fam);                                              \
  }
QZ_FAMILY_SORT(bdta3_bucket_sort_int32, family::INT32)
QZ_FAMILY_SORT(bdta3_bucket_sort_int64, family::INT64)
QZ_FAMILY_SORT(bdta3_bucket_sort_float, family::REAL)
QZ_FAMILY_SORT(bdta3_bucket_sort_double, family::DBL)
QZ_FAMILY_SORT(bdta3_bucket_sort_dec, family::DEC)
QZ_FAMILY_SORT(bdta3_bucket_sort_date, family::DATE)
QZ_FAMILY_SORT(bdta3_bucket_sort_datetime, family::DATETIME)
#undef QZ_FAMILY_SORT

namespace qz::dta {

void* sort_block_take(qzenv* env, rt_memobj* mem, sort_block* b, u64 bytes) {
  if (b->p != nullptr && b->cap >= bytes) return b->p;
  if (mem == nullptr || mem->alloc == nullptr) return nullptr;
  if (b->p != nullptr && mem->free != nullptr) mem->free(env, mem->ctx, b->p);
  b->p = nullptr;
  b->cap = 0;
  // Half as much again as before, so that runs growing one row at a time
  // do not reallocate each time.
  const u64 want = bytes > b->cap + b->cap / 2 ? bytes : b->cap + b->cap / 2;
  b->p = mem->alloc(env, mem->ctx, want, __FILE__, __LINE__);
  if (b->p != nullptr) b->cap = want;
  return b->p;
}

void sort_scratch_release(qzenv* env, rt_memobj* mem, sort_scratch* s) {
  auto give = [&](sort_block& b) {
    if (b.p != nullptr && mem != nullptr && mem->free != nullptr) mem->free(env, mem->ctx, b.p);
    b = sort_block{nullptr, 0};
  };
  give(s->work);
  for (u16 d = 0; d < SCRATCH_DEPTHS; ++d) {
    give(s->items[d]);
    give(s->same[d]);
  }
}

i32 bucket_sort_col(qzenv* env, rt_memobj* mem, bdta3_sort_args* args, u32 n, bdta3_sort_item* items, i32 mode,
                    u32* rows_out, i32 use_sel, sort_block* work, sort_block* same) {
  args->same = nullptr;
  args->out_pos = 0;
  if (n == 0) return 0;
  if (n == 1) {
    rows_out[0] = items[0].row;
    return 0;
  }
  const u16 t = args->batch->types[args->key_cols[0]];
  if (t <= 2) return string_sort(env, mem, args, n, items, mode != 0 || args->n_keys > 1, rows_out, use_sel);
  family f;
  switch (t) {
    case 5: case 6: case 7: case 13: f = family::INT32; break;
    case 8: f = family::INT64; break;
    case 9: f = family::DEC; break;
    case 10: f = family::REAL; break;
    case 11: f = family::DBL; break;
    case 14: f = family::DATE; break;
    case 16: f = family::DATETIME; break;
    default: return EC_OUT_OF_MEMORY;  // no bucket sort here: the caller falls back
  }
  const bool need = mode != 0 || args->n_keys > 1;
  const u32 bitmap = (n + 7) / 8;
  const bool with_bitmap = need && bitmap_type(t);
  const u32 request = with_bitmap ? 16u * n + bitmap : 16u * n;  // unsigned 32-bit, as the sort buffer is told
  if (sort_alloc_global_sort_buf(static_cast<double>(request >> 20)) == 0) return EC_OUT_OF_MEMORY;
  bool own_bitmap = false;
  if (with_bitmap) {
    if (mem == nullptr || mem->alloc == nullptr) return EC_OUT_OF_MEMORY;
    if (same != nullptr) {
      args->same = static_cast<u8*>(sort_block_take(env, mem, same, bitmap));
    } else {
      args->same = static_cast<u8*>(mem->alloc(env, mem->ctx, bitmap, __FILE__, __LINE__));
      own_bitmap = true;
    }
    if (args->same == nullptr) return EC_OUT_OF_MEMORY;
    std::memset(args->same, 0, bitmap);
  }
  u32 count = n;
  args->links = nullptr;
  args->parent_links = nullptr;
  const i32 rc = family_sort(env, mem, args, &count, items, rows_out, 0, f, work);
  if (rc < 0 && args->same != nullptr) {
    if (own_bitmap && mem->free != nullptr) mem->free(env, mem->ctx, args->same);
    args->same = nullptr;
  }
  return rc;
}

}  // namespace qz::dta

QZ_API i32 bdta3_bucket_sort_col(qzenv* env, rt_memobj* mem, bdta3_sort_args* args, u32 n, bdta3_sort_item* items,
                                 i32 mode, u32* rows_out, i32 use_sel) {
  return qz::dta::bucket_sort_col(env, mem, args, n, items, mode, rows_out, use_sel, nullptr, nullptr);
}
