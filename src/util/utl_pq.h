// Bounded priority queue (declared in qz/util.h).
#pragma once

#include "os/os_types.h"
#include "qz/util.h"

// utl_pq_enqueue with the common case of a long top-N run inline: a full
// queue drops an element not greater than its smallest without a call.
inline i32 utl_pq_enqueue_inline(utl_pq* pq, const void* element) {
  if (pq->count >= pq->capacity && pq->capacity > 0 && pq->compare(element, pq->cells) <= 0) return pq->count;
  return utl_pq_enqueue(pq, element);
}
