// Chunked string builder: text grows by a chain of chunks taken from a
// memory object, so appending never moves what is already there.  All
// memory of a builder (header, chunk records, texts) comes from one memory
// object and goes back through that object's free operation, when it has
// one (heap objects release everything with their heap).  The exported
// calls and the builder records are declared in qz/container.h; this
// header adds the inline append and the bounded decoder.
#pragma once

#include <cstring>

#include "os/os_types.h"
#include "os/qzenv.h"
#include "qz/container.h"

// Appending.  The common case (room in the current chunk) is inline:
// builders are filled piece by piece on the hot paths, whose callers use
// qzstr_append_inline; the exported qzstr_append_with_length is the same
// call out of line.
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

inline i32 qzstr_append_inline(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* text, u32 length) {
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

// The bounded reader of one serialised item (see qzstr_enet_msg_decode):
// buffer holds len bytes, of which the item starts at *offset.  An item
// whose header or total does not lie within the len bytes, a total below 8
// or a count past the total gives EC_INVALID_PARAMETER_VALUE; *offset
// advances by the total once the header was read.  Returns 0,
// EC_INVALID_PARAMETER_VALUE or EC_OUT_OF_MEMORY.
i32 qzstr_enet_msg_decode_low(qzenv* env, rt_memobj* obj, const u8* buffer, u64 len, u32* offset,
                              qzstr_builder** sb);
