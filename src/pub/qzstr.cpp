// Chunked string builder: appending, joining, cutting, exactly sized chunks
// and the serialised form.
#include "pub/qzstr.h"

#include <climits>
#include <cstring>
#include <type_traits>

#include "os/qz_rd.h"
#include "qz/errcodes.h"
#include "qz/mem.h"

namespace {

constexpr u64 CHUNK_EXTRA = 1024;
constexpr u64 ITEM_HEAD = 8;  // serialised item: u32 total, u32 chunk count
constexpr const char* SOURCE_FILE = "pub/qzstr";

inline void* obj_alloc(qzenv* env, rt_memobj* obj, u64 size, i32 line) {
  if (obj == nullptr || obj->alloc == nullptr) return nullptr;
  return obj->alloc(env, obj->ctx, size, SOURCE_FILE, line);
}

// Heap objects have no single free: their memory goes with the heap.
inline void obj_free(qzenv* env, rt_memobj* obj, void* p) {
  if (p && obj && obj->free && obj->ctx) obj->free(env, obj->ctx, p);
}

// A chunk record and its text, not linked anywhere yet.
qzstr_chunk* chunk_new(qzenv* env, rt_memobj* obj, u64 capacity) {
  auto* c = static_cast<qzstr_chunk*>(obj_alloc(env, obj, sizeof(qzstr_chunk), __LINE__));
  if (c == nullptr) return nullptr;
  c->text = static_cast<char*>(obj_alloc(env, obj, capacity, __LINE__));
  if (c->text == nullptr) {
    obj_free(env, obj, c);
    return nullptr;
  }
  c->capacity = capacity;
  c->prev = c->next = nullptr;
  return c;
}

void chunk_release(qzenv* env, rt_memobj* obj, qzstr_chunk* c) {
  obj_free(env, obj, c->text);
  obj_free(env, obj, c);
}

void link_last(qzstr_builder* sb, qzstr_chunk* c) {
  c->next = nullptr;
  c->prev = sb->last;
  if (sb->last)
    sb->last->next = c;
  else
    sb->first = c;
  sb->last = c;
  sb->n_chunks++;
}

void unlink(qzstr_builder* sb, qzstr_chunk* c) {
  if (c->prev)
    c->prev->next = c->next;
  else
    sb->first = c->next;
  if (c->next)
    c->next->prev = c->prev;
  else
    sb->last = c->prev;
  c->prev = c->next = nullptr;
  sb->n_chunks--;
}

// A builder whose current chunk went away keeps only spare chunks: the
// first of them becomes current again, empty.
inline bool ensure_current(qzstr_builder* sb) {
  if (sb->current) return true;
  if (sb->first == nullptr) return false;
  sb->current = sb->first;
  sb->fill = 0;
  sb->current->text[0] = '\0';
  return true;
}

// Where appended bytes come from: a text, or one byte repeated.
struct source {
  const char* text;
  char byte;
  inline void put(char* dst, u64 from, u64 n) const {
    if (text)
      std::memcpy(dst, text + from, n);
    else
      std::memset(dst, byte, n);
  }
};
// A heap memory object may leave an append through its owner's error
// target (longjmp): the frames on the way hold nothing to destroy.
static_assert(std::is_trivially_destructible_v<source>, "no destructor may be skipped by a heap's jump");

// Slow path of every append: the bytes do not fit the current chunk.  The
// chunks the rest needs are made first, so a failure leaves the text as it
// was (chunks already made stay behind as spare chunks).
i32 append_spill(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const source& src, u32 length, bool fixed) {
  qzstr_chunk* cur = sb->current;
  u64 head = cur->capacity - sb->fill;
  u64 r = static_cast<u64>(sb->fill) + length - cur->capacity;
  u64 need = r;
  for (qzstr_chunk* c = cur->next; c; c = c->next) {
    if (need < c->capacity) {
      need = 0;
      goto copy;
    }
    need -= c->capacity;
  }
  if (!fixed) {
    qzstr_chunk* c = chunk_new(env, obj, need + CHUNK_EXTRA);
    if (c == nullptr) return EC_OUT_OF_MEMORY;
    link_last(sb, c);
  } else {
    u64 cap = sb->last->capacity;
    for (u64 k = need / cap + 1; k > 0; k--) {
      qzstr_chunk* c = chunk_new(env, obj, cap);
      if (c == nullptr) return EC_OUT_OF_MEMORY;
      link_last(sb, c);
    }
  }
copy:
  src.put(cur->text + sb->fill, 0, head);
  u64 done = head;
  for (qzstr_chunk* c = cur->next;; c = c->next) {
    if (r < c->capacity) {
      src.put(c->text, done, r);
      c->text[r] = '\0';
      sb->current = c;
      sb->fill = static_cast<u32>(r);
      break;
    }
    src.put(c->text, done, c->capacity);
    done += c->capacity;
    r -= c->capacity;
  }
  sb->length += static_cast<i32>(length);
  return 0;
}

// Appends length bytes.  A builder without any chunk gets one of
// length + 1024 bytes unless `fixed`, in which case it answers no_chunk_rc.
inline i32 append_low(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const source& src, u32 length, bool fixed,
                      i32 no_chunk_rc) {
  if (QZ_UNLIKELY(static_cast<u64>(static_cast<u32>(sb->length)) + length > INT_MAX)) return EC_OUT_OF_MEMORY;
  qzstr_chunk* cur = sb->current;
  if (QZ_UNLIKELY(cur == nullptr)) {
    if (!ensure_current(sb)) {
      if (fixed) return no_chunk_rc;
      qzstr_chunk* c = chunk_new(env, obj, static_cast<u64>(length) + CHUNK_EXTRA);
      if (c == nullptr) return EC_OUT_OF_MEMORY;
      link_last(sb, c);
      sb->current = c;
      sb->fill = 0;
    }
    cur = sb->current;
  }
  u64 end = static_cast<u64>(sb->fill) + length;
  if (QZ_LIKELY(end < cur->capacity)) {
    src.put(cur->text + sb->fill, 0, length);
    cur->text[end] = '\0';
    sb->fill = static_cast<u32>(end);
    sb->length += static_cast<i32>(length);
    return 0;
  }
  return append_spill(env, obj, sb, src, length, fixed);
}

// Copies the builder's text (no terminator) to dst; returns the bytes.
u64 copy_text(const qzstr_builder* sb, char* dst) {
  if (sb->current == nullptr) return 0;
  u64 n = 0;
  for (qzstr_chunk* c = sb->first; c != sb->current; c = c->next) {
    std::memcpy(dst + n, c->text, c->capacity);
    n += c->capacity;
  }
  std::memcpy(dst + n, sb->current->text, sb->fill);
  return n + sb->fill;
}

// Characters a chunk holds: all of it before the current chunk, fill in
// the current one, none in a spare one.
inline u64 held(const qzstr_builder* sb, const qzstr_chunk* c, bool before_current) {
  if (c == sb->current) return sb->fill;
  return before_current ? c->capacity : 0;
}

inline void put_u32(u8* p, u32 v) { std::memcpy(p, &v, 4); }

// The serialised form is in the machine's byte order.
inline bool rd_u32_native(qz_rd* r, u32* v) { return qz_rd_bytes(r, v, 4); }

// Copies len bytes of text to out with every ch doubled; returns the bytes
// written (out holds 2 x len).
u32 copy_doubling(const char* text, u32 len, char* out, char ch) {
  u32 n = 0;
  for (u32 i = 0; i < len; i++) {
    out[n++] = text[i];
    if (text[i] == ch) out[n++] = ch;
  }
  return n;
}

// An empty current chunk of one byte (its terminator) for a builder
// without a chunk; false when memory is short.
bool give_empty_chunk(qzenv* env, rt_memobj* obj, qzstr_builder* sb) {
  qzstr_chunk* c = chunk_new(env, obj, 1);
  if (c == nullptr) return false;
  link_last(sb, c);
  c->text[0] = '\0';
  sb->current = c;
  sb->fill = 0;
  return true;
}

}  // namespace

qzstr_builder* qzstr_create(qzenv* env, rt_memobj* obj, u32 n) {
  // A chunk of no bytes could not even hold the terminator.
  if (n == 0) return nullptr;
  auto* sb = static_cast<qzstr_builder*>(obj_alloc(env, obj, sizeof(qzstr_builder), __LINE__));
  if (sb == nullptr) return nullptr;
  std::memset(sb, 0, sizeof(*sb));
  qzstr_chunk* c = chunk_new(env, obj, n);
  if (c == nullptr) {
    obj_free(env, obj, sb);
    return nullptr;
  }
  link_last(sb, c);
  c->text[0] = '\0';
  sb->current = c;
  return sb;
}

qzstr_builder* qzstr_create_empty(qzenv* env, rt_memobj* obj) {
  auto* sb = static_cast<qzstr_builder*>(obj_alloc(env, obj, sizeof(qzstr_builder), __LINE__));
  if (sb) std::memset(sb, 0, sizeof(*sb));
  return sb;
}

void qzstr_init(qzstr_builder* sb) {
  sb->length = 0;
  sb->fill = 0;
  sb->current = sb->first;
  if (sb->first) sb->first->text[0] = '\0';
}

i32 qzstr_append_with_length(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* text, u32 length) {
  return qzstr_append_inline(env, obj, sb, text, length);
}

i32 qzstr_append_slow(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* text, u32 length) {
  if (text == nullptr || length == 0) return 0;
  return append_low(env, obj, sb, source{text, 0}, length, false, 0);
}

i32 qzstr_append(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* text) {
  if (text == nullptr) return 0;
  size_t n = std::strlen(text);
  if (n > UINT_MAX) return EC_OUT_OF_MEMORY;
  return qzstr_append_inline(env, obj, sb, text, static_cast<u32>(n));
}

i32 qzstr_append_with_length_ex(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* text, u32 length) {
  if (text == nullptr || length == 0) return 0;
  return append_low(env, obj, sb, source{text, 0}, length, true, 0);
}

i32 qzstr_append_ex(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* text) {
  if (text == nullptr) return 0;
  size_t n = std::strlen(text);
  if (n > UINT_MAX) return EC_OUT_OF_MEMORY;
  return qzstr_append_with_length_ex(env, obj, sb, text, static_cast<u32>(n));
}

i32 qzstr_append_n_const_char(qzenv* env, rt_memobj* obj, qzstr_builder* sb, char byte, u32 count) {
  if (count == 0) return 0;
  return append_low(env, obj, sb, source{nullptr, byte}, count, false, 0);
}

i32 qzstr_append_n_const_char_ex(qzenv* env, rt_memobj* obj, qzstr_builder* sb, char byte, u32 count) {
  if (count == 0) return 0;
  return append_low(env, obj, sb, source{nullptr, byte}, count, true, EC_OUT_OF_MEMORY);
}

i32 qzstr_append_with_process_single_quotes(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  for (const char* q; (q = std::strchr(p, '\'')) != nullptr; p = q + 1) {
    i32 rc = qzstr_append_inline(env, obj, sb, p, static_cast<u32>(q - p + 1));
    if (rc < 0) return rc;
    rc = qzstr_append_inline(env, obj, sb, "'", 1);
    if (rc < 0) return rc;
  }
  return qzstr_append(env, obj, sb, p);
}

char* qzstr_getstr(qzenv* env, rt_memobj* obj, qzstr_builder* sb) {
  if (!ensure_current(sb)) return nullptr;
  qzstr_chunk* cur = sb->current;
  // One chunk with its terminator: the text is already whole.  An exactly
  // full chunk has no room for the terminator and is joined like the rest.
  if (sb->n_chunks == 1 && sb->fill < cur->capacity) return cur->text;
  u64 len = static_cast<u32>(sb->length);
  qzstr_chunk* whole = chunk_new(env, obj, len + 1);
  if (whole == nullptr) return nullptr;
  u64 n = copy_text(sb, whole->text);
  whole->text[n] = '\0';
  for (qzstr_chunk* c = sb->first; c;) {
    qzstr_chunk* next = c->next;
    chunk_release(env, obj, c);
    c = next;
  }
  sb->first = sb->last = sb->current = whole;
  sb->n_chunks = 1;
  sb->fill = static_cast<u32>(n);
  sb->length = static_cast<i32>(n);
  return whole->text;
}

char* qzstr_getstr_with_prefix(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* prefix, u32 prefix_len) {
  u64 len = sb->current ? static_cast<u32>(sb->length) : 0;
  auto* out = static_cast<char*>(obj_alloc(env, obj, prefix_len + len + 1, __LINE__));
  if (out == nullptr) return nullptr;
  if (prefix_len) std::memcpy(out, prefix, prefix_len);
  u64 n = copy_text(sb, out + prefix_len);
  out[prefix_len + n] = '\0';
  return out;
}

void qzstr_getstr_without_memobj(qzenv*, char* dst, rt_memobj*, qzstr_builder* sb) {
  u64 n = copy_text(sb, dst);
  dst[n] = '\0';
}

char* qzstr_dup_chr(qzenv* env, rt_memobj* obj, qzstr_builder* sb, char ch, u32* out_len) {
  char* text = qzstr_getstr(env, obj, sb);
  if (text == nullptr) return nullptr;
  u32 len = static_cast<u32>(sb->length);
  // Always a block of its own, also when nothing doubles: the caller gives
  // the result back the same way whatever the text held.
  u64 size = std::memchr(text, ch, len) == nullptr ? static_cast<u64>(len) + 1 : 2 * static_cast<u64>(len) + 1;
  auto* out = static_cast<char*>(obj_alloc(env, obj, size, __LINE__));
  if (out == nullptr) return nullptr;
  u32 n = copy_doubling(text, len, out, ch);
  out[n] = '\0';
  if (out_len) *out_len = n;
  return out;
}

void qzstr_trunc(qzstr_builder* sb, u32 n) {
  if (n == 0 || sb->current == nullptr) return;
  if (n >= static_cast<u32>(sb->length)) {
    qzstr_init(sb);
    return;
  }
  sb->length -= static_cast<i32>(n);
  if (n <= sb->fill) {
    sb->fill -= n;
    sb->current->text[sb->fill] = '\0';
    return;
  }
  u64 d = n - sb->fill;
  for (qzstr_chunk* c = sb->current->prev; c; c = c->prev) {
    if (c->capacity >= d) {
      sb->current = c;
      sb->fill = static_cast<u32>(c->capacity - d);
      c->text[sb->fill] = '\0';
      return;
    }
    d -= c->capacity;
  }
}

void qzstr_ltrunc(qzstr_builder* sb, u32 n) {
  if (n == 0 || sb->current == nullptr || sb->n_chunks != 1) return;
  if (n > sb->fill) n = sb->fill;
  char* t = sb->current->text;
  std::memmove(t, t + n, sb->fill - n);
  sb->fill -= n;
  t[sb->fill] = '\0';
  sb->length -= static_cast<i32>(n);
}

void qzstr_free_node(qzenv* env, rt_memobj* obj, qzstr_builder* sb) {
  for (qzstr_chunk* c = sb->first; c;) {
    qzstr_chunk* next = c->next;
    chunk_release(env, obj, c);
    c = next;
  }
  std::memset(sb, 0, sizeof(*sb));
}

void qzstr_free(qzenv* env, rt_memobj* obj, qzstr_builder* sb) {
  if (sb == nullptr) return;
  qzstr_free_node(env, obj, sb);
  obj_free(env, obj, sb);
}

i32 qzstr_node_append(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* bytes, u32 length, u32 pad) {
  u64 total = static_cast<u64>(length) + pad;
  if (total == 0) return 0;
  if (static_cast<u32>(sb->length) + total > INT_MAX) return EC_OUT_OF_MEMORY;
  qzstr_chunk* c = chunk_new(env, obj, total);
  if (c == nullptr) return EC_OUT_OF_MEMORY;
  // Every chunk before the new one must be full: spare chunks go, an empty
  // current chunk goes, and a partly filled one is cut to what it holds.
  if (sb->current) {
    while (sb->last != sb->current) {
      qzstr_chunk* spare = sb->last;
      unlink(sb, spare);
      chunk_release(env, obj, spare);
    }
    if (sb->fill == 0) {
      unlink(sb, sb->current);
      chunk_release(env, obj, sb->current);
    } else {
      sb->current->capacity = sb->fill;
    }
  } else {
    while (sb->first) {
      qzstr_chunk* spare = sb->first;
      unlink(sb, spare);
      chunk_release(env, obj, spare);
    }
  }
  if (length) std::memcpy(c->text, bytes, length);
  if (pad) std::memset(c->text + length, ' ', pad);
  link_last(sb, c);
  sb->current = c;
  sb->fill = static_cast<u32>(total);
  sb->length += static_cast<i32>(total);
  return 0;
}

qzstr_chunk* qzstr_get_first_node(qzstr_builder* sb) {
  qzstr_chunk* c = sb->first;
  if (c == nullptr) return nullptr;
  sb->length -= static_cast<i32>(held(sb, c, sb->current != nullptr));
  if (c == sb->current) {
    sb->current = nullptr;
    sb->fill = 0;
  }
  unlink(sb, c);
  return c;
}

void qzstr_free_data_node(qzenv* env, rt_memobj* obj, qzstr_chunk* chunk) {
  if (chunk == nullptr) return;
  chunk_release(env, obj, chunk);
}

u32 qzstr_enet_msg_encode_len(qzenv*, qzstr_builder* sb) {
  u64 total = 8;
  if (sb && sb->current) {
    for (qzstr_chunk* c = sb->first;; c = c->next) {
      total += 4 + held(sb, c, true);
      if (c == sb->current) break;
    }
  }
  return static_cast<u32>(total);
}

void qzstr_enet_msg_encode(qzenv* env, u8* buffer, u32* offset, qzstr_builder* sb) {
  u8* p = buffer + *offset;
  u32 total = qzstr_enet_msg_encode_len(env, sb);
  u32 count = 0;
  u64 pos = 8;
  // Only the characters each chunk holds are written (never the unused
  // tail of the current chunk), and spare chunks are left out.
  if (sb && sb->current) {
    for (qzstr_chunk* c = sb->first;; c = c->next) {
      u64 n = held(sb, c, true);
      put_u32(p + pos, static_cast<u32>(n));
      std::memcpy(p + pos + 4, c->text, n);
      pos += 4 + n;
      count++;
      if (c == sb->current) break;
    }
  }
  put_u32(p, total);
  put_u32(p + 4, count);
  *offset += total;
}

i32 qzstr_enet_msg_decode_low(qzenv* env, rt_memobj* obj, const u8* buffer, u64 len, u32* offset,
                              qzstr_builder** sb) {
  if (buffer == nullptr || *offset > len) return EC_INVALID_PARAMETER_VALUE;
  qz_rd r = qz_rd_make(buffer + *offset, len - *offset);
  u32 total = 0, count = 0;
  if (!rd_u32_native(&r, &total) || !rd_u32_native(&r, &count)) return EC_INVALID_PARAMETER_VALUE;
  // The item's own total bounds every count; it must lie within the input.
  *offset += total;
  if (total < ITEM_HEAD || total - ITEM_HEAD > qz_rd_left(&r)) return EC_INVALID_PARAMETER_VALUE;
  qz_rd item = qz_rd_make(r.pos, total - ITEM_HEAD);
  // Every count is checked before anything is appended.
  qz_rd walk = item;
  for (u32 i = 0; i < count; i++) {
    u32 n = 0;
    if (!rd_u32_native(&walk, &n) || !qz_rd_skip(&walk, n)) return EC_INVALID_PARAMETER_VALUE;
  }
  if (count == 0 || sb == nullptr) return 0;
  qzstr_builder* b = *sb;
  bool made = false;
  if (b == nullptr) {
    b = qzstr_create_empty(env, obj);
    if (b == nullptr) return EC_OUT_OF_MEMORY;
    made = true;
  }
  for (u32 i = 0; i < count; i++) {
    u32 n = 0;
    const u8* bytes = nullptr;
    (void)rd_u32_native(&item, &n);  // checked by the walk above
    (void)qz_rd_view(&item, n, &bytes);
    i32 rc = qzstr_node_append(env, obj, b, reinterpret_cast<const char*>(bytes), n, 0);
    if (rc < 0) {
      if (made) qzstr_free(env, obj, b);
      return rc;
    }
  }
  // Chunks that hold no byte still make an empty text, not a builder
  // without one (that is the form with no chunk).
  if (b->current == nullptr && !give_empty_chunk(env, obj, b)) {
    if (made) qzstr_free(env, obj, b);
    return EC_OUT_OF_MEMORY;
  }
  *sb = b;
  return 0;
}

i32 qzstr_enet_msg_decode(qzenv* env, rt_memobj* obj, const u8* buffer, u32* offset, qzstr_builder** sb) {
  // No length travels with the buffer: the item's own total is taken as
  // the bytes there (at least its 8-byte header).
  u32 total;
  std::memcpy(&total, buffer + *offset, 4);
  u64 len = static_cast<u64>(*offset) + (total < ITEM_HEAD ? ITEM_HEAD : total);
  return qzstr_enet_msg_decode_low(env, obj, buffer, len, offset, sb);
}
