// Chunked string builder: text grows by a chain of chunks taken from a
// memory object, so appending never moves what is already there.  All
// memory of a builder (header, chunk records, texts) comes from one memory
// object and goes back through that object's free operation, when it has
// one (heap objects release everything with their heap).
#pragma once

#include <cstring>

#include "os/os_types.h"
#include "os/qzenv.h"

struct rt_memobj;

struct qzstr_chunk {
  char* text;
  u64 capacity;
  qzstr_chunk* prev;
  qzstr_chunk* next;
};

// Chunks before the current one are full (their whole capacity is text, no
// terminator); the current one holds fill characters and a terminator, or
// is exactly full when it was made by qzstr_node_append; chunks after it
// are spare and are reused by later appends.
struct qzstr_builder {
  i32 length;            // characters held
  i32 n_chunks;
  qzstr_chunk* first;
  qzstr_chunk* last;
  qzstr_chunk* current;  // null: the builder has no chunk
  u32 fill;              // characters used in the current chunk
};

// Making and emptying.
QZ_API qzstr_builder* qzstr_create(qzenv* env, rt_memobj* obj, u32 n);
QZ_API qzstr_builder* qzstr_create_empty(qzenv* env, rt_memobj* obj);
QZ_API void qzstr_init(qzstr_builder* sb);

// Appending: 0, or -503 when memory is short (or the builder would pass
// 2^31 - 1 characters).  A null text or length 0 is ignored.  The _ex forms
// grow by chunks of the current chunk's capacity.
//
// The common case (room in the current chunk) is inline: builders are
// filled piece by piece on the hot paths.  The library also exports it.
i32 qzstr_append_slow(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* text, u32 length);

// Copies n bytes; short copies stay clear of a library call.
inline void qzstr_copy(char* d, const char* s, u32 n) {
  if (n > 32) {
    std::memcpy(d, s, n);
  } else if (n >= 16) {
    u64 a[2], b[2];
    std::memcpy(a, s, 16);
    std::memcpy(b, s + n - 16, 16);
    std::memcpy(d, a, 16);
    std::memcpy(d + n - 16, b, 16);
  } else if (n >= 8) {
    u64 a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    u32 a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

QZ_API inline i32 qzstr_append_with_length(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* text,
                                           u32 length) {
  qzstr_chunk* cur = sb->current;
  if (QZ_LIKELY(cur != nullptr && text != nullptr)) {
    u64 end = static_cast<u64>(sb->fill) + length;
    if (QZ_LIKELY(end < cur->capacity && static_cast<u64>(static_cast<u32>(sb->length)) + length <= 0x7FFFFFFFull)) {
      char* dst = cur->text + sb->fill;
      qzstr_copy(dst, text, length);
      dst[length] = '\0';
      sb->fill = static_cast<u32>(end);
      sb->length += static_cast<i32>(length);
      return 0;
    }
  }
  return qzstr_append_slow(env, obj, sb, text, length);
}
QZ_API i32 qzstr_append(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* text);
QZ_API i32 qzstr_append_with_length_ex(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* text,
                                       u32 length);
QZ_API i32 qzstr_append_ex(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* text);
QZ_API i32 qzstr_append_n_const_char(qzenv* env, rt_memobj* obj, qzstr_builder* sb, char byte, u32 count);
QZ_API i32 qzstr_append_n_const_char_ex(qzenv* env, rt_memobj* obj, qzstr_builder* sb, char byte, u32 count);
// Appends the text with every single quote doubled.
QZ_API i32 qzstr_append_with_process_single_quotes(qzenv* env, rt_memobj* obj, qzstr_builder* sb,
                                                   const char* text);

// Reading.  qzstr_getstr joins the chunks into one and returns its text
// (null when memory is short or the builder has no chunk).
QZ_API char* qzstr_getstr(qzenv* env, rt_memobj* obj, qzstr_builder* sb);
QZ_API char* qzstr_getstr_with_prefix(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* prefix,
                                      u32 prefix_len);
// dst holds at least length + 1 bytes.
QZ_API void qzstr_getstr_without_memobj(qzenv* env, char* dst, rt_memobj* obj, qzstr_builder* sb);
QZ_API char* qzstr_dup_chr(qzenv* env, rt_memobj* obj, qzstr_builder* sb, char ch, u32* out_len);

// Cutting.  Asking for more characters than the builder holds empties it.
QZ_API void qzstr_trunc(qzstr_builder* sb, u32 n);
// First n characters of a one-chunk builder; other builders are left as
// they are.
QZ_API void qzstr_ltrunc(qzstr_builder* sb, u32 n);

// Releasing.
QZ_API void qzstr_free_node(qzenv* env, rt_memobj* obj, qzstr_builder* sb);
QZ_API void qzstr_free(qzenv* env, rt_memobj* obj, qzstr_builder* sb);

// Exactly sized chunks and the serialised form:
//   u32 total bytes (header included) | u32 chunk count |
//   per chunk: u32 byte count, the bytes
// in the machine's byte order.
QZ_API i32 qzstr_node_append(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* bytes, u32 length, u32 pad);
QZ_API qzstr_chunk* qzstr_get_first_node(qzstr_builder* sb);
QZ_API void qzstr_free_data_node(qzenv* env, rt_memobj* obj, qzstr_chunk* chunk);
QZ_API u32 qzstr_enet_msg_encode_len(qzenv* env, qzstr_builder* sb);
QZ_API void qzstr_enet_msg_encode(qzenv* env, u8* buffer, u32* offset, qzstr_builder* sb);
// Reads one serialised item at buffer + *offset; 0, -503 when memory is
// short, or -6803 when the item's counts do not fit in its own total.
// *sb null: a new builder is made and handed out on success.
QZ_API i32 qzstr_enet_msg_decode(qzenv* env, rt_memobj* obj, const u8* buffer, u32* offset, qzstr_builder** sb);
