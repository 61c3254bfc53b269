// In-place heap sorts of plain integer arrays (with parallel payloads) and
// their sift routines.  Max-heaps give ascending order; the 64-bit form is
// a min-heap, so it sorts descending.  None is stable.
#include <utility>

#include "qz/sort.h"

namespace {

// Sift-down over a max-heap: less(i, j) orders keys, move(to, from) copies
// an element with its payloads, and save/restore keep the sifted one.
template <typename Less, typename Move, typename Save, typename Restore>
void sift(u32 start, u32 last, Less less, Move move, Save save, Restore restore) {
  // Both bounds are inclusive, so a range of one element is already a heap. heap_sort relies on
  // this for its final call with last equal to 0.
  if (start >= last) return;
  save(start);
  u32 i = start;
  for (;;) {
    // The child index is computed in 64 bits: for i = 2147483648 it is 4294967297, which would
    // wrap to 1 in 32 bits and pass the range check.
    const u64 l = 2ull * i + 1;
    if (l > last) break;
    u32 c = static_cast<u32>(l);
    if (l + 1 <= last && less(c, c + 1)) c = c + 1;  // the left child on a tie
    // Equal keys stop the descent too, which saves moves. Indexes are passed to less as i64 so
    // that -1 cannot collide with a real u32 position.
    if (!less(-1, c)) break;                         // -1 names the saved element
    // The child rises into the hole and the hole moves down. Nothing is swapped; the saved element
    // is written once, at the end.
    move(i, c);
    i = c;
  }
  restore(i);
}

// Builds a heap, then repeatedly swaps the root behind the shrinking heap. With a max-heap, 2 3 1
// becomes 3 2 1, the swap gives 1 2 3, sifting the first two gives 2 1 3, and the last swap gives
// 1 2 3.
template <typename Sift, typename Swap>
void heap_sort(u32 n, Sift sift_fn, Swap swap_fn) {
  // Also guards n - 1, which would wrap for n = 0.
  if (n < 2) return;
  // Elements from n / 2 on have no children. Going downwards means both subtrees of s are heaps
  // before s is sifted.
  for (u32 s = n / 2; s-- > 0;) sift_fn(s, n - 1);
  // What lies from last on is final after the swap. The loop ends at 1, so last - 1 never wraps.
  for (u32 last = n - 1; last >= 1; --last) {
    swap_fn(0, last);
    sift_fn(0, last - 1);
  }
}

// Sifts 32-bit keys that carry one payload array along.
template <typename P>
void sift_keyed(u32* keys, P* p, u32 start, u32 last) {
  // The lambdas capture these by reference: save fills them, key reads tk for index -1, and
  // restore writes them back.
  u32 tk = 0;
  P tp = 0;
  auto key = [&](i64 i) { return i < 0 ? tk : keys[i]; };
  sift(
      start, last, [&](i64 i, i64 j) { return key(i) < key(j); },
      [&](u32 to, u32 from) {
        // Key and payload must move in the same step, or a payload would end up beside another
        // key.
        keys[to] = keys[from];
        p[to] = p[from];
      },
      [&](u32 s) {
        tk = keys[s];
        tp = p[s];
      },
      [&](u32 at) {
        keys[at] = tk;
        p[at] = tp;
      });
}

}  // namespace

// Expects both subtrees of start to be heaps already; only the element at start may be out of
// place. Items move whole, so the payload follows its key.
QZ_API void sort2_heap_adjust(sort2_ulint_item* e, u32 start, u32 last) {
  sort2_ulint_item t{};
  auto key = [&](i64 i) { return i < 0 ? t.key : e[i].key; };
  sift(
      start, last, [&](i64 i, i64 j) { return key(i) < key(j); }, [&](u32 to, u32 from) { e[to] = e[from]; },
      [&](u32 s) { t = e[s]; }, [&](u32 at) { e[at] = t; });
}

QZ_API void sort2_heap_adjust_ex2(u32* keys, i32* p, u32 start, u32 last) {
  sift_keyed(keys, p, start, last);
}

// Same scheme as sift_keyed, written out because two payload arrays travel with each key.
QZ_API void sort2_heap_adjust_ex3(u32* keys, i32* p, i32* q, u32 start, u32 last) {
  u32 tk = 0;
  i32 tp = 0;
  i32 tq = 0;
  auto key = [&](i64 i) { return i < 0 ? tk : keys[i]; };
  sift(
      start, last, [&](i64 i, i64 j) { return key(i) < key(j); },
      [&](u32 to, u32 from) {
        keys[to] = keys[from];
        p[to] = p[from];
        q[to] = q[from];
      },
      [&](u32 s) {
        tk = keys[s];
        tp = p[s];
        tq = q[s];
      },
      [&](u32 at) {
        keys[at] = tk;
        p[at] = tp;
        q[at] = tq;
      });
}

QZ_API void sort2_heap_adjust_ex5(u32* keys, u16* p, u32 start, u32 last) {
  sift_keyed(keys, p, start, last);
}

// The values are their own keys, with no payload to carry.
QZ_API void sort2_heap_adjust_usint(u16* v, u32 start, u32 last) {
  u16 t = 0;
  auto key = [&](i64 i) { return i < 0 ? t : v[i]; };
  sift(
      start, last, [&](i64 i, i64 j) { return key(i) < key(j); }, [&](u32 to, u32 from) { v[to] = v[from]; },
      [&](u32 s) { t = v[s]; }, [&](u32 at) { v[at] = t; });
}

// Min-heap: "less" is reversed, so the smaller child rises.
QZ_API void sort2_heap_down_lint64(i64* v, u32 start, u32 last) {
  i64 t = 0;
  auto key = [&](i64 i) { return i < 0 ? t : v[i]; };
  sift(
      start, last, [&](i64 i, i64 j) { return key(i) > key(j); }, [&](u32 to, u32 from) { v[to] = v[from]; },
      [&](u32 s) { t = v[s]; }, [&](u32 at) { v[at] = t; });
}

// Only builds the min-heap, leaving the smallest value in v[0]. After the root is replaced,
// sort2_heap_down_lint64(v, 0, n - 1) restores the order.
QZ_API void sort2_build_heap(u32 n, i64* v) {
  if (n < 2) return;
  for (u32 s = n / 2; s-- > 0;) sort2_heap_down_lint64(v, s, n - 1);
}

QZ_API void sort2_heap_ulint(u32 n, sort2_ulint_item* e) {
  heap_sort(
      n, [e](u32 s, u32 l) { sort2_heap_adjust(e, s, l); }, [e](u32 a, u32 b) { std::swap(e[a], e[b]); });
}

// The swap must exchange the payload as well as the key, matching what the sift moves.
QZ_API void sort2_heap_ulint_ex2(u32 n, u32* keys, i32* p) {
  heap_sort(
      n, [=](u32 s, u32 l) { sort2_heap_adjust_ex2(keys, p, s, l); },
      [=](u32 a, u32 b) {
        std::swap(keys[a], keys[b]);
        std::swap(p[a], p[b]);
      });
}

QZ_API void sort2_heap_ulint_ex3(u32 n, u32* keys, i32* p, i32* q) {
  heap_sort(
      n, [=](u32 s, u32 l) { sort2_heap_adjust_ex3(keys, p, q, s, l); },
      [=](u32 a, u32 b) {
        std::swap(keys[a], keys[b]);
        std::swap(p[a], p[b]);
        std::swap(q[a], q[b]);
      });
}

QZ_API void sort2_heap_ulint_ex5(u32 n, u32* keys, u16* p) {
  heap_sort(
      n, [=](u32 s, u32 l) { sort2_heap_adjust_ex5(keys, p, s, l); },
      [=](u32 a, u32 b) {
        std::swap(keys[a], keys[b]);
        std::swap(p[a], p[b]);
      });
}

// The smallest value goes to the end on each pass: 1 3 2 is already a min-heap, the first swap
// gives 2 3 1, and the second gives 3 2 1.
QZ_API void sort2_heap_lint64(u32 n, i64* v) {
  heap_sort(
      n, [v](u32 s, u32 l) { sort2_heap_down_lint64(v, s, l); }, [v](u32 a, u32 b) { std::swap(v[a], v[b]); });
}

QZ_API void sort2_heap_usint(u32 n, u16* v) {
  heap_sort(
      n, [v](u32 s, u32 l) { sort2_heap_adjust_usint(v, s, l); }, [v](u32 a, u32 b) { std::swap(v[a], v[b]); });
}
