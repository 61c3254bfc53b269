// Reads of server replies: one thin typed layer over the bounded reader.
//
// A reply is a 64-byte head (the common fields at the MSG_HDR_* offsets of
// qz/wire.h, a command's own fields at 20..63, named beside each command's
// layout) and a body.  Head reads are bounded by the head: once the
// exchange has received a reply (at least 64 bytes) they cannot leave it,
// and a read past byte 63 yields 0.  Body reads go through a qz_rd over
// the bytes received (dpi_reply_rd: those before a trailing status
// block); the *_at forms read one value at an offset counted
// from the reply's first byte and fail, reading nothing, when it does not
// lie inside [0, len).
#pragma once

#include "dpi/wire/dpi_validate.h"
#include "os/qz_rd.h"
#include "qz/wire.h"

namespace dpi_rd_detail {
inline bool get(qz_rd* r, u8* v) { return qz_rd_u8(r, v); }
inline bool get(qz_rd* r, u16* v) { return qz_rd_u16(r, v); }
inline bool get(qz_rd* r, u32* v) { return qz_rd_u32(r, v); }
inline bool get(qz_rd* r, u64* v) { return qz_rd_u64(r, v); }
inline bool get(qz_rd* r, i8* v) { return qz_rd_i8(r, v); }
inline bool get(qz_rd* r, i16* v) { return qz_rd_i16(r, v); }
inline bool get(qz_rd* r, i32* v) { return qz_rd_i32(r, v); }
inline bool get(qz_rd* r, i64* v) { return qz_rd_i64(r, v); }
}  // namespace dpi_rd_detail

// One value at offset `at` of bytes [p, p + len); false (nothing written)
// when it does not lie inside.
template <typename T>
inline bool dpi_rd_at(const u8* p, size_t len, size_t at, T* v) {
  qz_rd r = qz_rd_make(p, len);
  return qz_rd_skip(&r, at) && dpi_rd_detail::get(&r, v);
}

// The next value of a reader, typed by the destination.
template <typename T>
inline bool dpi_rd(qz_rd* r, T* v) {
  return dpi_rd_detail::get(r, v);
}

// A head field of a received reply or of a request being built: `head`
// points at its 64 head bytes.
template <typename T>
inline T dpi_head(const u8* head, u32 at) {
  T v = 0;
  if (!dpi_rd_at(head, MSG_HDR_SIZE, at, &v)) return 0;
  return v;
}
inline u8 dpi_head_u8(const u8* head, u32 at) { return dpi_head<u8>(head, at); }
inline u16 dpi_head_u16(const u8* head, u32 at) { return dpi_head<u16>(head, at); }
inline i16 dpi_head_i16(const u8* head, u32 at) { return dpi_head<i16>(head, at); }
inline u32 dpi_head_u32(const u8* head, u32 at) { return dpi_head<u32>(head, at); }
inline i32 dpi_head_i32(const u8* head, u32 at) { return dpi_head<i32>(head, at); }
inline i64 dpi_head_i64(const u8* head, u32 at) { return dpi_head<i64>(head, at); }

// The reply in a buffer (recv_buf, recv_len) as a reader over its own
// bytes, positioned at `at` (the reader is empty when they are fewer): it
// ends where the reply's layout does, before a status block that follows
// it (dpi_reply_end), so no parser takes that block for its data.
inline qz_rd dpi_reply_rd(const msgbuf* buf, u32 at) {
  u32 end;
  (void)dpi_reply_end(buf, &end);
  qz_rd r = qz_rd_make(buf->recv_buf, end);
  if (!qz_rd_skip(&r, at)) r.pos = r.end;
  return r;
}

// The body of a reply whose data runs to the end of its own bytes, as
// dpi_reply_rd(buf, 64) gives it: false when a status block after the data
// does not end the reply, so that where the data ends is not known.
inline bool dpi_reply_body(const msgbuf* buf, qz_rd* r) {
  u32 end;
  const bool whole = dpi_reply_end(buf, &end) != 0;
  *r = qz_rd_make(buf->recv_buf, end);
  if (!qz_rd_skip(r, MSG_HDR_SIZE)) r->pos = r->end;
  return whole;
}

// The offset of a reader's position in the reply that starts at `base`.
inline u32 dpi_rd_off(const qz_rd* r, const u8* base) { return static_cast<u32>(r->pos - base); }

// A head field of a reply of len bytes (of its first 64): 0 when the
// reply is too short to hold it.
template <typename T>
inline T dpi_reply_head(const u8* reply, size_t len, u32 at) {
  T v = 0;
  if (!dpi_rd_at(reply, len < MSG_HDR_SIZE ? len : MSG_HDR_SIZE, at, &v)) return 0;
  return v;
}
// The same for the reply in a buffer (recv_buf, recv_len).
template <typename T>
inline T dpi_buf_head(const msgbuf* buf, u32 at) {
  return dpi_reply_head<T>(buf->recv_buf, buf->recv_len, at);
}
