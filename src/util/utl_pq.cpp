// Bounded priority queue: a binary min-heap of fixed-size cells in the
// caller's array.  Invariant: for every cell n in 2..count,
// compare(cell n / 2, cell n) is below 1.
#include "util/utl_pq.h"

#include <cstring>

namespace {

inline char* cell(utl_pq* pq, i32 n) {
  return static_cast<char*>(pq->cells) + static_cast<size_t>(n - 1) * static_cast<size_t>(pq->cell_size);
}

template <class T>
inline void swap_as(char* a, char* b) {
  T t;
  std::memcpy(&t, a, sizeof t);
  std::memcpy(a, b, sizeof t);
  std::memcpy(b, &t, sizeof t);
}

inline bool greater(utl_pq* pq, const void* a, const void* b) {
  return pq->compare(a, b) > 0;
}

// The moves of one element along its path with a hole instead of a swap at
// every step: the cells end exactly as the swaps would leave them.  CELL is
// the cell size when known at compile time, else 0.
template <size_t CELL>
struct mover {
  utl_pq* pq;
  size_t size() const { return CELL ? CELL : static_cast<size_t>(pq->cell_size); }
  void copy(void* d, const void* s) const { std::memcpy(d, s, size()); }

  // Cell n moves up.
  void up(i32 n, char* tmp) const {
    copy(tmp, cell(pq, n));
    i32 hole = n;
    while (hole > 1) {
      i32 p = hole / 2;
      if (!greater(pq, cell(pq, p), tmp)) break;
      copy(cell(pq, hole), cell(pq, p));
      hole = p;
    }
    if (hole != n) copy(cell(pq, hole), tmp);
  }

  // The element in tmp, standing in cell n, moves down; it is written back.
  void down_from(i32 n, const char* tmp) const {
    i32 hole = n;
    for (i32 c = 2 * hole; c <= pq->count; c = 2 * hole) {
      if (c < pq->count && greater(pq, cell(pq, c), cell(pq, c + 1))) ++c;
      if (!greater(pq, tmp, cell(pq, c))) break;
      copy(cell(pq, hole), cell(pq, c));
      hole = c;
    }
    copy(cell(pq, hole), tmp);
  }

  void down(i32 n, char* tmp) const {
    copy(tmp, cell(pq, n));
    down_from(n, tmp);
  }

  // A removal: cell 1 goes to cell count, count drops, and the old last
  // cell moves down from 1.  The hole first runs down the path of smaller
  // children to a leaf (one compare a level), then the element climbs back
  // while its parent is not below it.  The path's values never decrease, so
  // the element stops exactly where descending while it compares greater
  // than the smaller child would leave it, at half the compares (the
  // removed last cell usually belongs near the bottom).
  void dequeue(char* tmp) const {
    copy(tmp, cell(pq, pq->count));
    copy(cell(pq, pq->count), cell(pq, 1));
    pq->count--;
    i32 hole = 1;
    for (i32 c = 2; c <= pq->count; c = 2 * hole) {
      if (c < pq->count && greater(pq, cell(pq, c), cell(pq, c + 1))) ++c;
      copy(cell(pq, hole), cell(pq, c));
      hole = c;
    }
    while (hole > 1) {
      i32 p = hole / 2;
      if (greater(pq, tmp, cell(pq, p))) break;
      copy(cell(pq, hole), cell(pq, p));
      hole = p;
    }
    copy(cell(pq, hole), tmp);
  }
};

constexpr size_t HOLE_MAX = 256;  // larger cells move by swaps

template <class Fn>
void with_mover(utl_pq* pq, Fn fn) {
  alignas(16) char tmp[HOLE_MAX];
  switch (pq->cell_size) {
    case 4:
      fn(mover<4>{pq}, tmp);
      return;
    case 8:
      fn(mover<8>{pq}, tmp);
      return;
    case 16:
      fn(mover<16>{pq}, tmp);
      return;
    default:
      fn(mover<0>{pq}, tmp);
      return;
  }
}

bool small_cells(const utl_pq* pq) {
  return pq->cell_size > 0 && static_cast<size_t>(pq->cell_size) <= HOLE_MAX;
}

void up_by_swaps(utl_pq* pq, i32 n) {
  while (n > 1) {
    i32 p = n / 2;
    if (!greater(pq, cell(pq, p), cell(pq, n))) return;
    utl_pq_swap(pq, p, n);
    n = p;
  }
}

void down_by_swaps(utl_pq* pq, i32 n) {
  for (i32 c = 2 * n; c <= pq->count; c = 2 * n) {
    if (c < pq->count && greater(pq, cell(pq, c), cell(pq, c + 1))) ++c;
    if (!greater(pq, cell(pq, n), cell(pq, c))) return;
    utl_pq_swap(pq, n, c);
    n = c;
  }
}

}  // namespace

void utl_pq_init(utl_pq* pq, i32 capacity, i32 cell_size, utl_pq_cmp_fn compare, void* cells) {
  pq->count = 0;
  pq->capacity = capacity;
  pq->cell_size = cell_size;
  pq->compare = compare;
  pq->cells = cells;
}

void* utl_pq_nth_cell(utl_pq* pq, i32 n) {
  return cell(pq, n);
}

void utl_pq_swap(utl_pq* pq, i32 i, i32 j) {
  char* a = cell(pq, i);
  char* b = cell(pq, j);
  switch (pq->cell_size) {
    case 4:
      swap_as<u32>(a, b);
      return;
    case 8:
      swap_as<u64>(a, b);
      return;
    default:
      break;
  }
  // Through the swap buffer, a piece at a time for cells larger than it.
  char buf[UTL_PQ_SWAP_BUF];
  size_t left = static_cast<size_t>(pq->cell_size);
  while (left > 0) {
    size_t n = left < sizeof buf ? left : sizeof buf;
    std::memcpy(buf, a, n);
    std::memcpy(a, b, n);
    std::memcpy(b, buf, n);
    a += n;
    b += n;
    left -= n;
  }
}

void utl_pq_precolate_up(utl_pq* pq, i32 n) {
  if (!small_cells(pq)) {
    up_by_swaps(pq, n);
    return;
  }
  with_mover(pq, [n](auto m, char* tmp) { m.up(n, tmp); });
}

void utl_pq_precolate_down(utl_pq* pq, i32 n) {
  if (!small_cells(pq)) {
    down_by_swaps(pq, n);
    return;
  }
  with_mover(pq, [n](auto m, char* tmp) { m.down(n, tmp); });
}

void utl_pq_dequeue_min(utl_pq* pq) {
  if (pq->count <= 0) return;
  if (pq->count == 1) {
    pq->count = 0;
    return;
  }
  if (!small_cells(pq)) {
    utl_pq_swap(pq, 1, pq->count);
    pq->count--;
    down_by_swaps(pq, 1);
    return;
  }
  with_mover(pq, [](auto m, char* tmp) { m.dequeue(tmp); });
}

i32 utl_pq_enqueue(utl_pq* pq, const void* element) {
  if (pq->count >= pq->capacity) {
    if (pq->capacity <= 0 || !greater(pq, element, cell(pq, 1))) return pq->count;
    utl_pq_dequeue_min(pq);
  }
  std::memcpy(cell(pq, pq->count + 1), element, static_cast<size_t>(pq->cell_size));
  pq->count++;
  utl_pq_precolate_up(pq, pq->count);
  return pq->count;
}

void utl_pq_sort(utl_pq* pq) {
  while (pq->count > 0) utl_pq_dequeue_min(pq);
}
