// The multi-key batch sort: the row list is sorted on the first key, then
// every run of equal first keys on the remaining keys, one level per key.
// A level splits off the NULL rows, sorts the present ones by a bucket or
// comparison kernel, sorts its NULL group and its runs one key deeper and,
// on the last key, checks uniqueness or removes duplicates.
#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "dta/bdta3_sort_null.h"
#include "dta/sort_scratch.h"
#include "qz/elog.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mem.h"
#include "qz/os.h"
#include "qz/sort.h"

namespace {

constexpr i32 ERR_LEVEL = 5;
// Number of kept rows in distinct_bits between two checks whether the thread should suspend.
constexpr u32 YIELD_EVERY = 500;
// Compared with the row count of the whole batch, not of the run being sorted, and not used by the
// nullex sort.
constexpr u32 BUCKET_MIN_ROWS = 256;

// The stack of the outermost level on this thread: recursion depth is
// measured from there.
thread_local const void* t_stack_top = nullptr;

// Only the outermost level on a thread sets the address; nested levels find it set and leave it
// alone. The owner clears it when it returns, on error paths too, so that the next sort measures
// from its own frame.
struct stack_anchor {
  bool owner = false;
  explicit stack_anchor(const void* here) {
    if (t_stack_top == nullptr) {
      t_stack_top = here;
      owner = true;
    }
  }
  ~stack_anchor() {
    if (owner) t_stack_top = nullptr;
  }
  stack_anchor(const stack_anchor&) = delete;
  stack_anchor& operator=(const stack_anchor&) = delete;
};

// Bits are numbered from the lowest bit of each byte: b = 10 is bit 2 of byte 1.
inline bool bit(const u8* same, u32 b) { return ((same[b >> 3] >> (b & 7)) & 1) != 0; }

// A null mem means the memory is not the caller's to free. The level relies on this by setting the
// owner to null for memory taken from a shared block.
inline void give_back(qzenv* env, rt_memobj* mem, void* p) {
  if (p != nullptr && mem != nullptr && mem->free != nullptr) mem->free(env, mem->ctx, p);
}

// The per-key arrays of a level and what it hands down, with the sort's
// shared work memory and the level's depth in it.
struct keys_of {
  // The keys still to sort, the current one included. Element 0 of each array below belongs to the
  // current key.
  u16 n;
  const u16* cols;
  const i8* orders;
  const i8* places;  // NULL: NULLs first at every key (bdta3_sort_low)
  const u16* flags;
  const sort2_cmp_fn* cmps;
  qz::dta::sort_scratch* scratch;
  u16 depth;
  // Steps every array that is present to the following key. It must not be called with n at 0,
  // since the count would wrap to 65535.
  keys_of next() const {
    return keys_of{static_cast<u16>(n - 1),
                   cols + 1,
                   orders + 1,
                   places != nullptr ? places + 1 : nullptr,
                   flags != nullptr ? flags + 1 : nullptr,
                   cmps != nullptr ? cmps + 1 : nullptr,
                   scratch,
                   static_cast<u16>(depth + 1)};
  }
  // Each depth has its own block because a level still reads its items while deeper levels sort
  // its runs. Beyond SCRATCH_DEPTHS the result is null and the level allocates from mem instead.
  qz::dta::sort_block* items_block() const {
    return scratch != nullptr && depth < qz::dta::SCRATCH_DEPTHS ? &scratch->items[depth] : nullptr;
  }
  qz::dta::sort_block* same_block() const {
    return scratch != nullptr && depth < qz::dta::SCRATCH_DEPTHS ? &scratch->same[depth] : nullptr;
  }
  // One block serves all depths. That works because it is handed only to bucket_sort_col, which
  // returns before the level goes deeper.
  qz::dta::sort_block* work_block() const { return scratch != nullptr ? &scratch->work : nullptr; }
};

// The work memory of one sort, given back when the sort returns.
class scratch_scope {
 public:
  // The release sits in the destructor, so the entry points can return the result of the sort
  // directly. Blocks stay alive across all levels of one call.
  scratch_scope(qzenv* env, rt_memobj* mem) : env(env), mem(mem) {}
  ~scratch_scope() { qz::dta::sort_scratch_release(env, mem, &scratch); }
  scratch_scope(const scratch_scope&) = delete;
  scratch_scope& operator=(const scratch_scope&) = delete;
  qz::dta::sort_scratch* get() { return &scratch; }

 private:
  qzenv* env;
  rt_memobj* mem;
  qz::dta::sort_scratch scratch{};
};

// Declared ahead because level, deeper and the two walks call each other.
i32 level(qzenv* env, rt_memobj* mem, const bdta3* batch, u32 n, u32* rows, i32 carried, i32 all_null, i32 some_null,
          const keys_of& k, i32 mode, u32* out_n, i32 ctl, bool nullex);

// Rows of a run sorted one key deeper.
i32 deeper(qzenv* env, rt_memobj* mem, const bdta3* batch, u32 n, u32* rows, i32 carried, i32 all_null,
           i32 some_null, const keys_of& k, i32 mode, u32* out_n, i32 ctl, bool nullex) {
  return level(env, mem, batch, n, rows, carried, all_null, some_null, k.next(), mode, out_n, ctl, nullex);
}

// Comparator walk over positions start..end-1 of the level (end falls as
// runs shrink; *count with it).  Removed rows go behind the level's
// *count positions.
i32 walk_cmp(qzenv* env, rt_memobj* mem, const bdta3* batch, bdta3_sort_item* items, sort2_cmp_fn cmp, u32* count,
             u32 start, u32 end, i32 mode, const keys_of& k, u32* rows, i32 carried, i32 some_null, i32 ctl,
             bool nullex, const char* name) {
  // The comparator gets the flag of the current key; the flags of later keys are reached through
  // next().
  const u32 flag = k.flags != nullptr ? k.flags[0] : 0u;
  u32 j = start;
  while (j < end) {
    u32 i = j + 1;
    while (i < end && cmp(env, items[j].key, items[i].key, flag) == 0) ++i;
    // A run of one row is already in its final place.
    if (i - j >= 2) {
      u32 kept = 0;
      // The run is sorted in place in rows + j, and carried is lowered by the same offset.
      // all_null becomes 0 because these rows have a value in this key, while some_null is handed
      // on unchanged. The items of the run are not reordered, which does no harm here: their keys
      // are equal, and the walk uses them for comparing only.
      const i32 rc = deeper(env, mem, batch, i - j, rows + j, carried - static_cast<i32>(j), 0, some_null, k, mode,
                            &kept, ctl, nullex);
      if (rc < 0) {
        qzerr_stk_push(env, rc, name, ERR_LEVEL);
        return rc;
      }
      if (kept < i - j) {
        const u32 gone = i - j - kept;
        // Items and rows have to move together, or later comparisons would look at the keys of
        // other rows. If the run ends at *count, the surplus rows are already at the tail and
        // nothing has to move.
        if (i < *count) {
          const i32 mv = qz::dta::move_behind(env, mem, *count, items, rows, i, j + kept);
          if (mv < 0) {
            qzerr_stk_push(env, mv, name, ERR_LEVEL);
            return mv;
          }
        }
        *count -= gone;
        // The walk goes on at the first row behind the kept ones. For a run at 10 to 13 with one
        // row kept, 3 rows go: *count and end both fall by 3, and the row once at 14 is now at 11.
        end -= gone;
        i = j + kept;
      }
    }
    j = i;
  }
  return 0;
}

// Bitmap walk: position p continues a run when the bit of its original
// position (p - start + removed so far) is set.  Removed rows are dropped.
i32 walk_bits(qzenv* env, rt_memobj* mem, const bdta3* batch, const u8* same, u32* count, u32 start, u32 end,
              i32 mode, const keys_of& k, u32* rows, i32 carried, i32 some_null, i32 ctl, bool nullex,
              const char* name) {
  // The bitmap is not shifted when rows are dropped, so this count leads back to the original bit.
  // If a run of three at start 0 shrinks to one row, the next run begins at position 1, and
  // testing position 2 reads bit 2 + 2 = 4.
  u32 removed = 0;
  u32 j = start;
  while (j < end) {
    u32 i = j + 1;
    while (i < end && bit(same, i - start + removed)) ++i;
    if (i - j >= 2) {
      u32 kept = 0;
      const i32 rc = deeper(env, mem, batch, i - j, rows + j, carried - static_cast<i32>(j), 0, some_null, k, mode,
                            &kept, ctl, nullex);
      if (rc < 0) {
        qzerr_stk_push(env, rc, name, ERR_LEVEL);
        return rc;
      }
      if (kept < i - j) {
        const u32 gone = i - j - kept;
        // Only rows is closed up, as this walk reads no items. The dropped row numbers are
        // overwritten, unlike in walk_cmp, where they stay behind the count. The move reaches to
        // *count, so NULL rows behind end come along.
        std::memmove(rows + j + kept, rows + i, static_cast<size_t>(*count - i) * 4u);
        *count -= gone;
        end -= gone;
        removed += gone;
        i = j + kept;
      }
    }
    j = i;
  }
  return 0;
}

// Bitmap duplicate processing of the non-NULL positions [lo, hi) of a
// level of n rows; NULL rows at [hi, n) follow the kept ones.
i32 distinct_bits(qzenv* env, u32* rows, u32 n, u32 lo, u32 hi, i32 mode, u32* out_n, i32 some_null, const u8* same,
                  const char* name) {
  if (mode == BDTA3_DIST_NONE) return 0;
  // These two modes only look for a duplicate; the row list and *out_n stay as they are.
  if (mode == BDTA3_DIST_UNIQUE || mode == BDTA3_DIST_MODEL) {
    if (mode == BDTA3_DIST_UNIQUE && some_null == 1) {
      // In compatibility modes 4 and 7, rows with a NULL in an earlier key are exempt from the
      // uniqueness check.
      const i32 cm = qz::dta::compat_mode(env);
      if (cm == 4 || cm == 7) return 0;
    }
    // A set bit says that the row equals the one before it, so the first set bit is enough to
    // fail.
    for (u32 p = lo + 1; p < hi; ++p) {
      if (bit(same, p - lo)) {
        const i32 code = mode == BDTA3_DIST_UNIQUE ? EC_VIOLATE_UNIQUE_CONSTRAINT : EC_THE_CELL_CORRESPONDING_TO_THE_DIMENSIONS;
        qzerr_stk_push(env, code, name, ERR_LEVEL);
        return code;
      }
    }
    return 0;
  }
  // The first row of each run is kept and written to w, which never passes p, so the list can be
  // compacted in place. Bits 0 1 0 0 1 keep the rows at 0, 2 and 3.
  u32 w = lo;
  u32 runs = 0;
  for (u32 p = lo; p < hi; ++p) {
    if (p > lo && bit(same, p - lo)) continue;
    if (++runs % YIELD_EVERY == 0) os_thread_suspend_if_necessary(nullptr);
    rows[w++] = rows[p];
  }
  // With no duplicates *out_n is not written, so the caller must have set it to the full count
  // beforehand.
  if (w == hi) return 0;
  // The NULL rows behind hi slide down to follow the kept values.
  std::memmove(rows + w, rows + hi, static_cast<size_t>(n - hi) * 4u);
  *out_n = w + (n - hi);
  return 0;
}

// Sorts rows in place on the current key and everything equal on the keys after it, and sets
// *out_n to the number of rows that remain. all_null stays 1 while every earlier key of these rows
// was NULL, and some_null is 1 once one of them was; both matter only for uniqueness. A negative
// result is an error, after which the order of rows must not be relied on.
i32 level(qzenv* env, rt_memobj* mem, const bdta3* batch, u32 n, u32* rows, i32 carried, i32 all_null, i32 some_null,
          const keys_of& k, i32 mode, u32* out_n, i32 ctl, bool nullex) {
  const char* name = nullex ? "bdta3_sort_low_nullex" : "bdta3_sort_low";
  // The address of this local stands for the current stack position when the level is the
  // outermost one.
  const char here = 0;
  stack_anchor anchor(&here);
  // Tested before anything is allocated, so that returning here has nothing to release.
  if (ini_check_work_thrd_stack_overflow(t_stack_top) != 0) {
    qzerr_stk_push(env, EC_TOO_MANY_NESTED_LEVELS, name, ERR_LEVEL);
    return EC_TOO_MANY_NESTED_LEVELS;
  }
  *out_n = n;
  // With no key left, the rows keep their order and all of them count as kept. bdta3_sort uses
  // this when no leading key remains to be tested.
  if (k.n == 0) return 0;
  const u16 cno = k.cols[0];
  if (cno >= batch->n_cols) {
    elog_report_ex(4, "EC_INTERNAL_ERR_DURING_EXEC raise at %s:%d", name, __LINE__);
    if (nullex) qzerr_stk_push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, name, ERR_LEVEL);
    return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  }
  bdta3_col* col = &batch->cols[cno];
  const u16 type = batch->types[cno];
  sort2_cmp_fn cmp;
  // Comparators given by the caller win over the lookup by type. The _2 lookup is used only for
  // the distinct modes of the form that puts NULLs first.
  if (k.cmps != nullptr) {
    cmp = k.cmps[0];
  } else {
    cmp = (mode == BDTA3_DIST_NONE || nullex) ? sort2_simple_fun_search(env, type) : sort2_simple_fun_search_2(env, type);
  }
  const u16 flag = k.flags != nullptr ? k.flags[0] : 0;
  bdta3_sess_para* para = env != nullptr ? env->sort_para : nullptr;
  // Empty strings are split off from the other values only for type codes 0 to 2 under nulls flag
  // 3; otherwise the split is told to leave them among the values.
  const i32 empty_rule = para != nullptr && para->order_by_nulls_flag == 3 && type <= 2 ? 1 : 0;
  if (para != nullptr) {
    // Runs ahead of the allocation, so an error can return directly.
    const i32 rc = bdta3_calc_stat_hll_register_if_necessary(para, col, const_cast<bdta3*>(batch), type);
    if (rc < 0) return rc;
  }
  if (mem == nullptr || mem->alloc == nullptr) return EC_OUT_OF_MEMORY;
  // The items and the bitmap come from the depth's shared blocks when the
  // sort has them (and are then not freed here), else from mem.
  qz::dta::sort_block* items_block = k.items_block();
  const u64 item_bytes = static_cast<u64>(n) * sizeof(bdta3_sort_item);
  auto* items = static_cast<bdta3_sort_item*>(items_block != nullptr
                                                  ? qz::dta::sort_block_take(env, mem, items_block, item_bytes)
                                                  : mem->alloc(env, mem->ctx, item_bytes, __FILE__, __LINE__));
  if (items == nullptr) return EC_OUT_OF_MEMORY;
  // A null owner makes the later give_back calls skip items that belong to a shared block.
  rt_memobj* const item_owner = items_block != nullptr ? nullptr : mem;
  rt_memobj* same_owner = mem;
  const bool last_nulls = nullex && k.places != nullptr && k.places[0] != 0;
  // The selector is used only when the caller asked for it and the column has one.
  const i32 use_sel = (ctl & BDTA3_SORT_USE_SELECTOR) != 0 && col->selector != nullptr ? 1 : 0;
  u32 nulls = 0;
  u32 empties = 0;
  if (last_nulls) {
    bdta3_split_null_null_last(items, col, rows, n, &nulls, &empties, empty_rule, use_sel);
  } else {
    bdta3_split_null(items, col, rows, n, &nulls, &empties, empty_rule, use_sel);
  }
  u32 count = n;
  const bool last = k.n == 1;
  // NULLs count as equal in this mode, so two of them in the last key are already a duplicate and
  // the values need no sorting.
  if (last && mode == BDTA3_DIST_MODEL && nulls > 1) {
    give_back(env, item_owner, items);
    qzerr_stk_push(env, EC_THE_CELL_CORRESPONDING_TO_THE_DIMENSIONS, name, ERR_LEVEL);
    return EC_THE_CELL_CORRESPONDING_TO_THE_DIMENSIONS;
  }
  const u32 present = n - nulls;  // empty strings included
  if (last && mode == BDTA3_DIST_REMOVE && nulls > 1) {
    // One NULL stays; the others go behind the values.
    if (!last_nulls) {
      // With 3 NULLs and 5 values, the values move to positions 1 to 5 and count becomes 6; the
      // two surplus NULLs end up behind it. With NULLs last the surplus is at the tail anyway.
      const i32 mv = qz::dta::move_behind(env, mem, n, items, rows, nulls, 1);
      if (mv < 0) {
        give_back(env, item_owner, items);
        return mv;
      }
    }
    count = present + 1;
    nulls = 1;
  }
  // The sorted part: behind the NULLs and empty strings (NULLs first), or
  // before the empty strings and NULLs (NULLs last).
  const u32 lead = last_nulls ? 0 : nulls + empties;
  // The values that really need sorting. For 10 rows with 2 NULLs and 1 empty string, present is
  // 8, v is 7 and, with NULLs first, lead is 3.
  const u32 v = present - empties;
  u8* same = nullptr;
  bool bucket = false;
  // The nullex sort takes the bucket kernel on the session flag alone. The other form also accepts
  // the request in ctl, but wants a batch of at least BUCKET_MIN_ROWS rows.
  const bool allow = nullex ? (para != nullptr && (para->sort_flag & 0x4u) != 0)
                            : (((para != nullptr && (para->sort_flag & 0x4u) != 0) ||
                                (ctl & BDTA3_SORT_USE_BUCKET) != 0) &&
                               batch->n_rows >= BUCKET_MIN_ROWS);
  if (v > 0 && allow && bdta3_sort_need_bucket(env, batch, k.cols, v, flag) != 0) {
    bdta3_sort_args args{};
    bdta3_sort_args_init(&args, batch, k.cols, nullptr, cmp, k.orders, flag, k.n);
    qz::dta::sort_block* same_block = k.same_block();
    // A negative result is not reported as an error: bucket stays false and the comparison sort
    // below does the work.
    if (qz::dta::bucket_sort_col(env, mem, &args, v, items + lead, mode, rows + lead, use_sel, k.work_block(),
                                 same_block) >= 0) {
      bucket = true;
      same = args.same;
      // The bitmap then lies in the depth's shared block and must not be freed with this level.
      if (same_block != nullptr) same_owner = nullptr;
      // The bucket kernel has written the sorted part of rows itself, so only the NULLs and empty
      // strings around it are filled in from the items.
      for (u32 i = 0; i < n; ++i) {
        if (i < lead || i >= lead + v) rows[i] = items[i].row;
      }
    }
  }
  if (!bucket) {
    if (v > 0) bdta3_sort_col(env, mem, type, v, items + lead, col, cmp, k.orders[0], flag);
    // Runs to n rather than count, so rows removed as surplus NULLs stay in the list behind the
    // kept ones.
    for (u32 i = 0; i < n; ++i) rows[i] = items[i].row;
  }
  *out_n = count;
  // For what follows the empty strings belong to the values again.
  const u32 lo = last_nulls ? 0 : nulls;
  // The range from lo to hi holds the values without the NULLs. After the example above, with one
  // NULL kept in front, it is 1 to 6.
  const u32 hi = last_nulls ? present : count;
  const u32 vv = hi - lo;
  i32 rc = 0;
  if (last) {
    if (vv < 2) {
      // With fewer than two values only the NULL group can hold a duplicate. Several NULLs here
      // fail the check if an earlier key has a value, except in compatibility modes 4 and 7; rows
      // that are NULL in every key are let through.
      if (mode == BDTA3_DIST_UNIQUE && nulls > 1 && all_null == 0) {
        const i32 cm = qz::dta::compat_mode(env);
        if (cm != 4 && cm != 7) rc = EC_VIOLATE_UNIQUE_CONSTRAINT;
      }
    } else if (mode != BDTA3_DIST_NONE) {
      // The bitmap already tells which neighbours are equal; without it the comparator has to go
      // over the items again.
      if (same != nullptr) {
        rc = distinct_bits(env, rows, count, lo, hi, mode, out_n, some_null, same,
                           last_nulls ? "bdta3_last_col_distinct_process_null_last_with_same_flag"
                                      : "bdta3_last_col_distinct_process_with_same_flag");
      } else if (last_nulls) {
        rc = bdta3_last_col_distinct_process_null_last(env, mem, rows, nullptr, nullptr, count - present, present,
                                                       items, nullptr, cmp, mode, out_n, some_null, flag);
      } else {
        rc = bdta3_last_col_distinct_process(env, mem, rows, nullptr, count, lo, nullptr, items, nullptr, cmp, mode,
                                             out_n, some_null, flag);
      }
    }
    if (rc < 0) qzerr_stk_push(env, rc, name, ERR_LEVEL);
    give_back(env, same_owner, same);
    give_back(env, item_owner, items);
    return rc;
  }
  // The NULL group on the next keys.
  u32 m = last_nulls ? count - present : nulls;
  // Start of the values, which moves down if the NULL group in front of them shrinks.
  u32 v_lo = lo;
  if (m >= 2) {
    const u32 at = last_nulls ? present : 0;
    u32 kept = 0;
    // some_null becomes 1 for the whole group, whereas all_null is handed on, since these rows are
    // NULL in this key too.
    rc = deeper(env, mem, batch, m, rows + at, carried - static_cast<i32>(at), all_null, 1, k, mode, &kept, ctl,
                nullex);
    if (rc < 0) {
      qzerr_stk_push(env, rc, name, ERR_LEVEL);
      give_back(env, same_owner, same);
      give_back(env, item_owner, items);
      return rc;
    }
    if (kept < m) {
      if (!last_nulls) {
        // The values must close the gap before they are walked. With 4 NULLs of which 2 are kept
        // and 6 values, the values move from position 4 to 2 and count becomes 8. With NULLs last
        // the surplus is already at the tail.
        rc = qz::dta::move_behind(env, mem, count, items, rows, m, kept);
        if (rc < 0) {
          give_back(env, same_owner, same);
          give_back(env, item_owner, items);
          return rc;
        }
        v_lo = kept;
      }
      count = vv + kept;
      m = kept;
    }
  }
  if (vv >= 2) {
    // The walk stops at the end of the values; the NULL group is already finished and must not be
    // compared.
    u32 end = v_lo + vv;
    if (same != nullptr) {
      rc = walk_bits(env, mem, batch, same, &count, v_lo, end, mode, k, rows, carried, some_null, ctl, nullex,
                     nullex ? "bdta3_sort_next_key_nullex_with_same_flag" : "bdta3_sort_next_key_with_same_flag");
    } else {
      rc = walk_cmp(env, mem, batch, items, cmp, &count, v_lo, end, mode, k, rows, carried, some_null, ctl, nullex,
                    nullex ? "bdta3_sort_next_key_nullex" : "bdta3_sort_next_key");
    }
  }
  *out_n = count;
  // Released only now, because the walk reads the bitmap or the items between its calls to deeper
  // levels.
  give_back(env, same_owner, same);
  give_back(env, item_owner, items);
  if (rc < 0) qzerr_stk_push(env, rc, name, ERR_LEVEL);
  return rc;
}

// Starts with all_null 1 and some_null 0, as no key has been seen yet. The presence of null places
// selects the nullex form.
i32 entry(qzenv* env, rt_memobj* mem, const bdta3* batch, u32 n, u32* rows, i32 carried, const keys_of& k, i32 mode,
          u32* out_n, i32 ctl) {
  return level(env, mem, batch, n, rows, carried, 1, 0, k, mode, out_n, ctl, k.places != nullptr);
}

}  // namespace

// Puts NULLs first on every key. The caller supplies all_null and some_null, so a sort can be
// started inside a run whose earlier keys were handled elsewhere.
QZ_API i32 bdta3_sort_low(qzenv* env, rt_memobj* mem, const bdta3* batch, u32 n, u32* rows, i32 carried, i32 all_null,
                          i32 some_null, u16 n_keys, const u16* key_cols, const i8* orders, const u16* key_flags,
                          i32 mode, const sort2_cmp_fn* cmps, u32* out_n, i32 ctl) {
  scratch_scope scratch(env, mem);
  const keys_of k{n_keys, key_cols, orders, nullptr, key_flags, cmps, scratch.get(), 0};
  return level(env, mem, batch, n, rows, carried, all_null, some_null, k, mode, out_n, ctl, false);
}

// As bdta3_sort_low, but each key has its own NULL position: a nonzero place puts NULLs last. A
// null array means NULLs first throughout.
QZ_API i32 bdta3_sort_low_nullex(qzenv* env, rt_memobj* mem, const bdta3* batch, u32 n, u32* rows, i32 carried,
                                 i32 all_null, i32 some_null, u16 n_keys, const u16* key_cols, const i8* orders,
                                 const i8* null_places, const u16* key_flags, i32 mode, const sort2_cmp_fn* cmps,
                                 u32* out_n, i32 ctl) {
  scratch_scope scratch(env, mem);
  const keys_of k{n_keys, key_cols, orders, null_places, key_flags, cmps, scratch.get(), 0};
  return level(env, mem, batch, n, rows, carried, all_null, some_null, k, mode, out_n, ctl, true);
}

// Uniqueness takes two passes, one that sorts and checks the leading keys and one that sorts on
// all keys without a check. Other modes need a single pass.
QZ_API i32 bdta3_sort(qzenv* env, rt_memobj* mem, const bdta3* batch, u32 n, u32* rows, i32 carried, u16 n_keys,
                      const u16* key_cols, const i8* orders, const i8* null_places, const u16* key_flags, i32 mode,
                      const sort2_cmp_fn* cmps, u32* out_n, i32 tail) {
  scratch_scope scratch(env, mem);
  const keys_of all{n_keys, key_cols, orders, null_places, key_flags, cmps, scratch.get(), 0};
  if (mode != BDTA3_DIST_UNIQUE) return entry(env, mem, batch, n, rows, carried, all, mode, out_n, 0);
  // Uniqueness on the leading keys only; fewer keys than that test nothing.
  const u16 drop = tail == 1 ? 2 : 1;
  keys_of lead = all;
  // With 4 keys the check covers 2 of them when tail is 1 and 3 otherwise. If no key is left, the
  // first pass returns at once with every row kept.
  lead.n = n_keys > drop ? static_cast<u16>(n_keys - drop) : 0;
  u32 kept = n;
  const i32 rc = entry(env, mem, batch, n, rows, carried, lead, BDTA3_DIST_UNIQUE, &kept, 0);
  if (rc < 0) {
    qzerr_stk_push(env, rc, "bdta3_sort", ERR_LEVEL);
    *out_n = kept;
    return rc;
  }
  // Sorting on all keys starts over from the rows as the first pass left them. Checking here would
  // wrongly include the trailing keys in the comparison.
  return entry(env, mem, batch, kept, rows, carried, all, BDTA3_DIST_NONE, out_n, 0);
}

QZ_API i32 bdta3_sort_with_selector(qzenv* env, rt_memobj* mem, const bdta3* batch, u32 n, u32* rows, i32 carried,
                                    u16 n_keys, const u16* key_cols, const i8* orders, const i8* null_places,
                                    i32 mode, const sort2_cmp_fn* cmps, u32* out_n) {
  const bdta3_sess_para* para = env != nullptr ? env->sort_para : nullptr;
  // The session's value is used if there is one, else the configured one. Bit 0x4 adds the request
  // for the bucket kernel to the selector flag.
  const u32 sort_flag = para != nullptr ? para->sort_flag : static_cast<u32>(ini_get_value2(env, INI_SORT_FLAG));
  const i32 ctl = (sort_flag & 0x4u) != 0 ? BDTA3_SORT_USE_SELECTOR | BDTA3_SORT_USE_BUCKET : BDTA3_SORT_USE_SELECTOR;
  scratch_scope scratch(env, mem);
  const keys_of k{n_keys, key_cols, orders, null_places, nullptr, cmps, scratch.get(), 0};
  return entry(env, mem, batch, n, rows, carried, k, mode, out_n, ctl);
}

// The items must already be sorted on the current key, since only neighbours are compared. The key
// arrays start at that key, not at the next one, and n_keys includes it, so it has to be at least
// 1.
QZ_API i32 bdta3_sort_next_key(qzenv* env, rt_memobj* mem, const bdta3* batch, bdta3_sort_item* items, sort2_cmp_fn cmp,
                               u32* count, u32 start, i32 mode, u16 n_keys, const u16* key_cols, const i8* orders,
                               const u16* key_flags, const sort2_cmp_fn* cmps, u32* rows, i32 carried, i32 some_null,
                               i32 ctl) {
  scratch_scope scratch(env, mem);
  const keys_of k{n_keys, key_cols, orders, nullptr, key_flags, cmps, scratch.get(), 0};
  return walk_cmp(env, mem, batch, items, cmp, count, start, *count, mode, k, rows, carried, some_null, ctl, false,
                  "bdta3_sort_next_key");
}

// Bit 0 of the bitmap belongs to position start, not to position 0 of rows. The key arrays start
// at the key already sorted, as in bdta3_sort_next_key.
QZ_API i32 bdta3_sort_next_key_with_same_flag(qzenv* env, rt_memobj* mem, const bdta3* batch, const u8* same,
                                              u32* count, u32 start, i32 mode, u16 n_keys, const u16* key_cols,
                                              const i8* orders, const u16* key_flags, const sort2_cmp_fn* cmps,
                                              u32* rows, i32 carried, i32 some_null, i32 ctl) {
  scratch_scope scratch(env, mem);
  const keys_of k{n_keys, key_cols, orders, nullptr, key_flags, cmps, scratch.get(), 0};
  return walk_bits(env, mem, batch, same, count, start, *count, mode, k, rows, carried, some_null, ctl, false,
                   "bdta3_sort_next_key_with_same_flag");
}

// The end is given separately because NULL rows may lie between it and *count. They are not
// compared but do move up when a run before them shrinks.
QZ_API i32 bdta3_sort_next_key_nullex(qzenv* env, rt_memobj* mem, const bdta3* batch, bdta3_sort_item* items,
                                      sort2_cmp_fn cmp, u32* count, u32 start, u32 end, i32 mode, u16 n_keys,
                                      const u16* key_cols, const i8* orders, const i8* null_places,
                                      const u16* key_flags, const sort2_cmp_fn* cmps, u32* rows, i32 carried,
                                      i32 some_null, i32 ctl) {
  scratch_scope scratch(env, mem);
  const keys_of k{n_keys, key_cols, orders, null_places, key_flags, cmps, scratch.get(), 0};
  return walk_cmp(env, mem, batch, items, cmp, count, start, end, mode, k, rows, carried, some_null, ctl, true,
                  "bdta3_sort_next_key_nullex");
}

// Bitmap form of the walk above: rows are dropped from the list rather than kept behind *count.
QZ_API i32 bdta3_sort_next_key_nullex_with_same_flag(qzenv* env, rt_memobj* mem, const bdta3* batch, const u8* same,
                                                     u32* count, u32 start, u32 end, i32 mode, u16 n_keys,
                                                     const u16* key_cols, const i8* orders, const i8* null_places,
                                                     const u16* key_flags, const sort2_cmp_fn* cmps, u32* rows,
                                                     i32 carried, i32 some_null, i32 ctl) {
  scratch_scope scratch(env, mem);
  const keys_of k{n_keys, key_cols, orders, null_places, key_flags, cmps, scratch.get(), 0};
  return walk_bits(env, mem, batch, same, count, start, end, mode, k, rows, carried, some_null, ctl, true,
                   "bdta3_sort_next_key_nullex_with_same_flag");
}

// The values reach from start to n, so no NULL rows follow them. *out_n has to hold n on entry, as
// it is written only when rows are removed.
QZ_API i32 bdta3_last_col_distinct_process_with_same_flag(qzenv* env, rt_memobj* /*mem*/, u32* rows, i32 /*carried*/,
                                                          u32 n, u32 start, u32 /*nn*/, i32 mode, u32* out_n,
                                                          i32 some_null, const u8* same) {
  return distinct_bits(env, rows, n, start, n, mode, out_n, some_null, same,
                       "bdta3_last_col_distinct_process_with_same_flag");
}

// The values fill positions 0 to nn - 1 and the NULL rows the rest up to n; bit 0 belongs to
// position 0. *out_n must be preset here as well.
QZ_API i32 bdta3_last_col_distinct_process_null_last_with_same_flag(qzenv* env, rt_memobj* /*mem*/, u32* rows,
                                                                    i32 /*carried*/, u32 n, u32 /*start*/, u32 nn,
                                                                    i32 mode, u32* out_n, i32 some_null,
                                                                    const u8* same) {
  return distinct_bits(env, rows, n, 0, nn, mode, out_n, some_null, same,
                       "bdta3_last_col_distinct_process_null_last_with_same_flag");
}
