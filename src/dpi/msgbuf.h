// The message buffer: internal twins of the qz/wire.h buffer calls.
// Invariant: total_len = 64 + body bytes written (+ extra_len); the message
// is the used bytes of the blocks in chain order, header first.
#pragma once

#include <cstring>

#include "qz/wire.h"

// Little-endian stores and loads into raw message bytes.
inline void msg_put_u16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
inline void msg_put_u32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
inline void msg_put_u64(u8* p, u64 v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
inline u16 msg_get_u16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
inline u32 msg_get_u32(const u8* p) {
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
         (static_cast<u32>(p[3]) << 24);
}
inline i32 msg_get_i32(const u8* p) { return static_cast<i32>(msg_get_u32(p)); }
inline i16 msg_get_i16(const u8* p) { return static_cast<i16>(msg_get_u16(p)); }

// The header of the request in the buffer.
inline u8* msgbuf_hdr(msgbuf* buf) { return buf->inline_area; }
inline const u8* msgbuf_hdr(const msgbuf* buf) { return buf->inline_area; }
inline u8* msgbuf_recv_area(msgbuf* buf) { return buf->inline_area + MSGBUF_FIRST_BLK_SIZE; }

// Slow path of a fixed-width write: next block, then the value at its start.
void msgbuf_write_value_slow(msgbuf* buf, const u8* bytes, u32 width);

// Fixed-width write: one bounds check and one store in the common case.
inline void msgbuf_write_value(msgbuf* buf, const u8* bytes, u32 width) {
  msgbuf_blk* b = buf->cur_blk;
  if (b->capacity - b->used >= width && buf->failed == 0) {
    std::memcpy(b->data + b->used, bytes, width);
    b->used += width;
    buf->total_len += width;
    return;
  }
  msgbuf_write_value_slow(buf, bytes, width);
}
inline void msgbuf_put_1(msgbuf* buf, u8 v) { msgbuf_write_value(buf, &v, 1); }
inline void msgbuf_put_2(msgbuf* buf, u16 v) {
  u8 b[2];
  msg_put_u16(b, v);
  msgbuf_write_value(buf, b, 2);
}
inline void msgbuf_put_4(msgbuf* buf, u32 v) {
  u8 b[4];
  msg_put_u32(b, v);
  msgbuf_write_value(buf, b, 4);
}
inline void msgbuf_put_8(msgbuf* buf, u64 v) {
  u8 b[8];
  msg_put_u64(b, v);
  msgbuf_write_value(buf, b, 8);
}

// Slow path of msgbuf_write: the data reaches the end of the block.
void msgbuf_write_slow(msgbuf* buf, const u8* data, u32 n);

inline void msgbuf_put(msgbuf* buf, const void* data, u32 n) {
  msgbuf_blk* b = buf->cur_blk;
  if (b->capacity - b->used > n && buf->failed == 0) {
    if (n != 0) std::memcpy(b->data + b->used, data, n);
    b->used += n;
    buf->total_len += n;
    return;
  }
  msgbuf_write_slow(buf, static_cast<const u8*>(data), n);
}

// An i32 length and the bytes.
inline void msgbuf_put_lv(msgbuf* buf, const void* data, u32 n) {
  msgbuf_put_4(buf, n);
  msgbuf_put(buf, data, n);
}

// The message as one run of bytes (see msgbuf_gather's contract): the
// first block in place (*owned 0), or the chain gathered into a block of
// total + 4 bytes from the library's environment memory (*owned 1).  NULL
// for a failed buffer or when memory is short.
u8* msgbuf_gather(msgbuf* buf, u32* len, i32* owned);

// Header-only request (LOGOUT, STMT_FREE, COMMIT, ...): reset, statement,
// command, body length 0.
void dpi_req_nsimple(msgbuf* buf, u16 code, struct dpi_stmt* stmt);
// Writes an i16 at header offset 20 (parameter number of PUT_DATA).
void dpi_put_data_set_head(msgbuf* buf, i16 value);
