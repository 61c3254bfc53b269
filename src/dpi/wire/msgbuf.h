// The message buffer: internal twins of the qz/wire.h buffer calls.
// Invariant: total_len = 64 + body bytes written (+ extra_len); the message
// is the used bytes of the blocks in chain order, header first.
#pragma once

#include <cstring>

#include "qz/wire.h"

// Little-endian stores and loads into raw message bytes (one store each on
// a little-endian machine).
template <typename T>
inline void msg_put_le(u8* p, T v) {
  if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
    if constexpr (sizeof(T) == 2) v = static_cast<T>(__builtin_bswap16(v));
    if constexpr (sizeof(T) == 4) v = static_cast<T>(__builtin_bswap32(v));
    if constexpr (sizeof(T) == 8) v = static_cast<T>(__builtin_bswap64(v));
  }
  std::memcpy(p, &v, sizeof(T));
}
inline void msg_put_u16(u8* p, u16 v) { msg_put_le(p, v); }
inline void msg_put_u32(u8* p, u32 v) { msg_put_le(p, v); }
inline void msg_put_u64(u8* p, u64 v) { msg_put_le(p, v); }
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

// A heap reply buffer made by the receive can be taken by the client (a
// cursor keeps its rows there instead of copying them); the buffer keeps
// pointing at it, readable, until its next receive or reset, and no longer
// frees it.  Returns the buffer when [data, data + len) lies in such a
// reply, else NULL; the taker frees it with mem_free on the library's
// environment memory.
#define MSGBUF_RECV_HEAP 1u
#define MSGBUF_RECV_TAKEN 2u
inline u8* msgbuf_take_recv(msgbuf* buf, const u8* data, u64 len) {
  u8* p = buf->recv_buf;
  if (buf->recv_heap != MSGBUF_RECV_HEAP || p == nullptr || p == msgbuf_recv_area(buf)) return nullptr;
  if (data < p || len > buf->recv_len || static_cast<u64>(data - p) > buf->recv_len - len) return nullptr;
  buf->recv_heap = MSGBUF_RECV_TAKEN;
  return p;
}
// Gives back a buffer msgbuf_take_recv took and that is still the reply's.
inline void msgbuf_untake_recv(msgbuf* buf, const u8* taken) {
  if (buf->recv_heap == MSGBUF_RECV_TAKEN && buf->recv_buf == taken) buf->recv_heap = MSGBUF_RECV_HEAP;
}

// Slow path of a fixed-width write: next block, then the value at its start.
void msgbuf_write_value_slow(msgbuf* buf, const u8* bytes, u32 width);
// Slow path of msgbuf_write: the data reaches the end of the block.
void msgbuf_write_slow(msgbuf* buf, const u8* data, u32 n);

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

// A write cursor over the current block, for builders that write many
// values in a row: the position and the block's end live in the caller's
// registers, and each value is one bounds check and one store.  The bytes
// land exactly where the msgbuf_put_* calls would put them; at a block's
// end the cursor hands over to the buffer's own path.  Commit before any
// other call on the buffer.
struct msgbuf_cursor {
  msgbuf* buf;
  u8* start;
  u8* p;
  u8* end;
};

inline msgbuf_cursor msgbuf_cursor_begin(msgbuf* buf) {
  msgbuf_blk* b = buf->cur_blk;
  u8* p = b->data + b->used;
  return msgbuf_cursor{buf, p, p, buf->failed != 0 ? p : b->data + b->capacity};
}

inline void msgbuf_cursor_commit(msgbuf_cursor* c) {
  const u32 n = static_cast<u32>(c->p - c->start);
  c->buf->cur_blk->used += n;
  c->buf->total_len += n;
  c->start = c->p;
}

template <typename T>
inline void msgbuf_cursor_put(msgbuf_cursor* c, T v) {
  if (static_cast<size_t>(c->end - c->p) >= sizeof(T)) {
    msg_put_le(c->p, v);
    c->p += sizeof(T);
    return;
  }
  msgbuf_cursor_commit(c);
  u8 b[sizeof(T)];
  msg_put_le(b, v);
  msgbuf_write_value_slow(c->buf, b, sizeof(T));
  *c = msgbuf_cursor_begin(c->buf);
}

inline void msgbuf_cursor_write(msgbuf_cursor* c, const void* data, u32 n) {
  if (static_cast<size_t>(c->end - c->p) > n) {
    std::memcpy(c->p, data, n);
    c->p += n;
    return;
  }
  msgbuf_cursor_commit(c);
  msgbuf_write_slow(c->buf, static_cast<const u8*>(data), n);
  *c = msgbuf_cursor_begin(c->buf);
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

// Writes an i16 at header offset 20 (parameter number of PUT_DATA).
void dpi_put_data_set_head(msgbuf* buf, i16 value);
