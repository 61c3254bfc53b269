// Chunked string builder: appending.
#include "pub/qzstr.h"

#include <cstring>

#include "op/rt_memobj.h"

namespace {

constexpr i32 EC_OUT_OF_MEMORY = -503;
constexpr u64 CHUNK_EXTRA = 1024;

// A new chunk of the given capacity linked at the end of the chain.
qzstr_chunk* chunk_add(qzenv* env, rt_memobj* obj, qzstr_builder* sb, u64 capacity) {
  if (obj == nullptr || obj->alloc == nullptr) return nullptr;
  auto* c = static_cast<qzstr_chunk*>(obj->alloc(env, obj->ctx, sizeof(qzstr_chunk), "pub/qzstr", __LINE__));
  if (c == nullptr) return nullptr;
  c->text = static_cast<char*>(obj->alloc(env, obj->ctx, capacity, "pub/qzstr", __LINE__));
  if (c->text == nullptr) {
    if (obj->ctx && obj->free) obj->free(env, obj->ctx, c);
    return nullptr;
  }
  c->capacity = capacity;
  c->next = nullptr;
  c->prev = sb->last;
  if (sb->last)
    sb->last->next = c;
  else
    sb->first = c;
  sb->last = c;
  sb->n_chunks++;
  return c;
}

}  // namespace

i32 qzstr_append_with_length(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* text, u32 length) {
  if (text == nullptr || length == 0) return 0;
  if (sb->current == nullptr) {
    qzstr_chunk* c = chunk_add(env, obj, sb, length + CHUNK_EXTRA);
    if (c == nullptr) return EC_OUT_OF_MEMORY;
    sb->current = c;
    sb->fill = 0;
  }
  qzstr_chunk* cur = sb->current;
  if (sb->fill + static_cast<u64>(length) < cur->capacity) {
    std::memcpy(cur->text + sb->fill, text, length);
    sb->fill += length;
    cur->text[sb->fill] = '\0';
    sb->length += static_cast<i32>(length);
    return 0;
  }
  // Fill the current chunk, then the spare chunks after it, then a new one.
  u64 head = cur->capacity - sb->fill;
  std::memcpy(cur->text + sb->fill, text, head);
  const char* rest = text + head;
  u64 r = length - head;
  for (qzstr_chunk* c = cur->next;; c = c->next) {
    if (c == nullptr) {
      c = chunk_add(env, obj, sb, r + CHUNK_EXTRA);
      if (c == nullptr) {
        // What was copied stays: the builder ends on the last full chunk.
        sb->current = cur;
        sb->fill = static_cast<u32>(cur->capacity);
        sb->length += static_cast<i32>(length - r);
        return EC_OUT_OF_MEMORY;
      }
    }
    if (r < c->capacity) {
      std::memcpy(c->text, rest, r);
      c->text[r] = '\0';
      sb->current = c;
      sb->fill = static_cast<u32>(r);
      break;
    }
    std::memcpy(c->text, rest, c->capacity);
    rest += c->capacity;
    r -= c->capacity;
    cur = c;
  }
  sb->length += static_cast<i32>(length);
  return 0;
}
