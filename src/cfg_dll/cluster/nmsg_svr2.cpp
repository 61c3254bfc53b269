// Extended server broadcast of the watcher protocol: a fixed part, an
// optional extended part with a list of values and a list of variable-length
// entries, each later part present only when it lies before the envelope.
#include <cstring>

#include "os/qz_rd.h"
#include "qz/errcodes.h"
#include "qz/nmsg.h"

namespace {

// Writes and parses a broadcast whose body grows in stages: fixed fields up to byte 82, then an
// extended part with a value list, an entry list, one u16 per entry and two closing fields. The
// filler lays out all the stages and returns the length. The reader takes the end of the body from
// the header's envelope offset and runs walk twice, first to check and then to store. Both sides
// must keep the same field order, because walk reads sequentially and not by offset.
constexpr u32 ENTRY_FIXED = 111;  // u8, u64, u32, u64, 24 + 64 bytes, u16 text length
constexpr u32 TEXT_MAX = 128;

void put16(u8* m, u32 off, u16 v) {
  m[off] = static_cast<u8>(v);
  m[off + 1] = static_cast<u8>(v >> 8);
}
void put32(u8* m, u32 off, u32 v) {
  for (int i = 0; i < 4; ++i) m[off + i] = static_cast<u8>(v >> (8 * i));
}
void put64(u8* m, u32 off, u64 v) {
  for (int i = 0; i < 8; ++i) m[off + i] = static_cast<u8>(v >> (8 * i));
}
template <typename T>
void out(T* p, T v) {
  if (p != nullptr) *p = v;
}

// Outputs of the reader; `fill` is false on the checking pass.
struct outs {
  // Any pointer may be null to skip that output. The bounded reader requires list13 to have room
  // for n_cap values, and the arrays from e15 to v22 room for m_cap entries.
  u32 *v1, *v4, *v8;
  u16 *v2, *v3, *v5, *v6, *v7, *v9, *v10, *v11, *n, *m;
  u32* list13;
  u32* e15;
  u64* e16;
  u32* e17;
  u64* e18;
  // e19, e20 and e21 are flat buffers with one fixed slot per entry of 25, 65 and 129 bytes, each
  // being the field's largest size plus a terminator. Entry 2 of e21 thus starts at byte 258.
  u8* e19;
  u8* e20;
  char* e21;
  u16* v22;
  u32* v23;
  u16* v24;
};

// One pass over the body [0, e).  With fill false nothing is written, so the
// caller learns whether the message is sound before anything changes.
i32 walk(const u8* msg, u32 e, u32 n_cap, u32 m_cap, const outs& o, bool fill) {
  qz_rd r = qz_rd_make(msg, e);
  u32 v32 = 0;
  u16 v16 = 0;
  u64 v64 = 0;
  // Skips the header, whose fields the caller reads separately.
  if (!qz_rd_skip(&r, 64)) return EC_INVALID_MESSAGE_LENGTH;
  if (!qz_rd_u32(&r, &v32)) return EC_INVALID_MESSAGE_LENGTH;
  if (fill) out(o.v1, v32);
  u16* f16a[2] = {o.v2, o.v3};
  for (u16* p : f16a) {
    if (!qz_rd_u16(&r, &v16)) return EC_INVALID_MESSAGE_LENGTH;
    if (fill) out(p, v16);
  }
  if (!qz_rd_u32(&r, &v32)) return EC_INVALID_MESSAGE_LENGTH;
  if (fill) out(o.v4, v32);
  u16* f16b[3] = {o.v5, o.v6, o.v7};
  for (u16* p : f16b) {
    if (!qz_rd_u16(&r, &v16)) return EC_INVALID_MESSAGE_LENGTH;
    if (fill) out(p, v16);
  }
  // The fixed fields end at 82, so a body of 82 bytes stops here. The four values of the next
  // group get all-ones 16-bit defaults, while n, m and everything after them are left unwritten,
  // so callers should preset those. Once the body reaches 83 the whole group is required: a body
  // ending at 90 fails at v11.
  if (e < 83) {  // no extended part
    if (fill) {
      out(o.v8, 65535u);
      out(o.v9, static_cast<u16>(0xFFFF));
      out(o.v10, static_cast<u16>(0xFFFF));
      out(o.v11, static_cast<u16>(0xFFFF));
    }
    return 0;
  }
  if (!qz_rd_u32(&r, &v32)) return EC_INVALID_MESSAGE_LENGTH;
  if (fill) out(o.v8, v32);
  u16* f16c[3] = {o.v9, o.v10, o.v11};
  for (u16* p : f16c) {
    if (!qz_rd_u16(&r, &v16)) return EC_INVALID_MESSAGE_LENGTH;
    if (fill) out(p, v16);
  }
  u16 n = 0;
  // The count is tested against the caller's capacity before any element is stored, which keeps
  // list13 within bounds.
  if (!qz_rd_u16(&r, &n) || n > n_cap) return EC_INVALID_MESSAGE_LENGTH;
  if (fill) out(o.n, n);
  for (u32 i = 0; i < n; ++i) {
    if (!qz_rd_u32(&r, &v32)) return EC_INVALID_MESSAGE_LENGTH;
    if (fill && o.list13 != nullptr) o.list13[i] = v32;
  }
  // A body may end after the value list. It then counts as having no entries, and v22, v23 and v24
  // stay unwritten.
  if (qz_rd_at_end(&r)) {
    if (fill) out(o.m, static_cast<u16>(0));
    return 0;
  }
  u16 m = 0;
  if (!qz_rd_u16(&r, &m) || m > m_cap) return EC_INVALID_MESSAGE_LENGTH;
  if (fill) out(o.m, m);
  for (u32 i = 0; i < m; ++i) {
    u8 b = 0;
    if (!qz_rd_u8(&r, &b)) return EC_INVALID_MESSAGE_LENGTH;
    // One byte on the wire, widened to a u32 element.
    if (fill && o.e15 != nullptr) o.e15[i] = b;
    if (!qz_rd_u64(&r, &v64)) return EC_INVALID_MESSAGE_LENGTH;
    if (fill && o.e16 != nullptr) o.e16[i] = v64;
    if (!qz_rd_u32(&r, &v32)) return EC_INVALID_MESSAGE_LENGTH;
    if (fill && o.e17 != nullptr) o.e17[i] = v32;
    if (!qz_rd_u64(&r, &v64)) return EC_INVALID_MESSAGE_LENGTH;
    if (fill && o.e18 != nullptr) o.e18[i] = v64;
    const u8* blk = nullptr;
    if (!qz_rd_view(&r, 24, &blk)) return EC_INVALID_MESSAGE_LENGTH;
    if (fill && o.e19 != nullptr) {
      std::memcpy(o.e19 + i * 25u, blk, 24);
      o.e19[i * 25u + 24] = 0;
    }
    if (!qz_rd_view(&r, 64, &blk)) return EC_INVALID_MESSAGE_LENGTH;
    if (fill && o.e20 != nullptr) {
      std::memcpy(o.e20 + i * 65u, blk, 64);
      o.e20[i * 65u + 64] = 0;
    }
    u16 len = 0;
    // The length is tested against TEXT_MAX before the view is taken, so on the storing pass the
    // text and its terminator fit the 129-byte slot.
    if (!qz_rd_u16(&r, &len) || len > TEXT_MAX || !qz_rd_view(&r, len, &blk)) return EC_INVALID_MESSAGE_LENGTH;
    if (fill && o.e21 != nullptr) {
      if (len != 0) std::memcpy(o.e21 + i * 129u, blk, len);
      o.e21[i * 129u + len] = '\0';
    }
  }
  // Ending right after the entries is valid too: each entry's v22 value becomes 0, and v23 and v24
  // are not written.
  if (qz_rd_at_end(&r)) {
    if (fill && o.v22 != nullptr)
      for (u32 i = 0; i < m; ++i) o.v22[i] = 0;
    return 0;
  }
  // With no entries there are no v22 values, so the next bytes belong to v23.
  if (m > 0) {
    for (u32 i = 0; i < m; ++i) {
      if (!qz_rd_u16(&r, &v16)) return EC_INVALID_MESSAGE_LENGTH;
      if (fill && o.v22 != nullptr) o.v22[i] = v16;
    }
    if (qz_rd_at_end(&r)) {
      // 255 is the default for v23 when the body ends after the v22 values; v24 is left unwritten.
      if (fill) out(o.v23, 255u);
      return 0;
    }
  }
  if (!qz_rd_u32(&r, &v32)) return EC_INVALID_MESSAGE_LENGTH;
  if (fill) out(o.v23, v32);
  v16 = 0;
  // v24 is optional and falls back to 0, but a single leftover byte is an error.
  if (!qz_rd_at_end(&r) && !qz_rd_u16(&r, &v16)) return EC_INVALID_MESSAGE_LENGTH;
  if (fill) out(o.v24, v16);
  return 0;
}

}  // namespace

// Returns the message length, or 0 if a text exceeds TEXT_MAX. The arrays must hold n or m
// elements; only e21 and its elements may be null, which sends an empty text. With n = 2, m = 1
// and a 5-byte text, the values end at 102, the count at 104, the entry at 220, v22 at 222 and the
// message at 228. The envelope offset stays 0 here, so the reader sees the extended part only
// after nmsg_udp_envelope is given the returned length as offset.
QZ_API u32 nmsg_upd_fill_svr2_bro_msg(u8* msg, u32 value, u16 command, const char* name, u32 v1, u16 v2, u16 v3, u32 v4,
                                      u16 v5, u16 v6, u16 v7, u32 v8, u16 v9, u16 v10, u16 v11, u16 n,
                                      const u32* list13, u16 m, const u32* e15, const u64* e16, const u32* e17,
                                      const u64* e18, const u8* const* e19, const u8* const* e20,
                                      const char* const* e21, const u16* v22, u32 v23, u16 v24) {
  // A text the receiver cannot hold is refused before anything is written.
  for (u32 i = 0; i < m; ++i)
    if (e21 != nullptr && e21[i] != nullptr && strnlen(e21[i], TEXT_MAX + 1) > TEXT_MAX) return 0;
  nmsg_udp_fill_msg_header(msg, command, value, name);
  put32(msg, 64, v1);
  put16(msg, 68, v2);
  put16(msg, 70, v3);
  put32(msg, 72, v4);
  put16(msg, 76, v5);
  put16(msg, 78, v6);
  put16(msg, 80, v7);
  put32(msg, 82, v8);
  put16(msg, 86, v9);
  put16(msg, 88, v10);
  put16(msg, 90, v11);
  put16(msg, 92, n);
  u32 p = 94;
  for (u32 i = 0; i < n; ++i, p += 4) put32(msg, p, list13[i]);
  put16(msg, p, m);
  p += 2;
  for (u32 i = 0; i < m; ++i) {
    msg[p] = static_cast<u8>(e15[i]);
    put64(msg, p + 1, e16[i]);
    put32(msg, p + 9, e17[i]);
    put64(msg, p + 13, e18[i]);
    std::memcpy(msg + p + 21, e19[i], 24);
    std::memcpy(msg + p + 45, e20[i], 64);
    // strlen is bounded here, because the loop at the top has already refused texts longer than
    // TEXT_MAX.
    const u16 len = e21 == nullptr || e21[i] == nullptr ? static_cast<u16>(0) : static_cast<u16>(strlen(e21[i]));
    put16(msg, p + 109, len);
    if (len != 0) std::memcpy(msg + p + ENTRY_FIXED, e21[i], len);
    p += ENTRY_FIXED + len;
  }
  for (u32 i = 0; i < m; ++i, p += 2) put16(msg, p, v22[i]);
  put32(msg, p, v23);
  put16(msg, p + 4, v24);
  p += 6;
  nmsg_udp_set_len(msg, p);
  return p;
}

QZ_API i32 nmsg_upd_get_svr2_bro_msg_safe(const u8* msg, u32 avail, u32 n_cap, u32 m_cap, u32* value, u16* command,
                                          char* name, u32* v1, u16* v2, u16* v3, u32* v4, u16* v5, u16* v6, u16* v7,
                                          u32* v8, u16* v9, u16* v10, u16* v11, u16* n, u32* list13, u16* m, u32* e15,
                                          u64* e16, u32* e17, u64* e18, u8* e19, u8* e20, char* e21, u16* v22, u32* v23,
                                          u16* v24) {
  u16 env_off = 0;
  // Only the envelope offset is fetched at this point; the caller's header outputs wait until the
  // body has passed.
  if (msg == nullptr || nmsg_udp_get_msg_header_safe(msg, avail, nullptr, nullptr, nullptr, nullptr, &env_off) != 0)
    return EC_INVALID_MESSAGE_LENGTH;
  // The fixed part is read whatever the envelope offset says; the later
  // parts end at the envelope, and an offset below 83 leaves them out.
  const u32 body_end = env_off < 83 ? 82u : env_off;
  if (body_end > avail) return EC_INVALID_MESSAGE_LENGTH;
  const outs o{v1, v4,     v8,  v2,  v3,  v5,  v6,  v7,  v9,  v10, v11, n,
               m,  list13, e15, e16, e17, e18, e19, e20, e21, v22, v23, v24};
  // The checking pass and the storing pass make the same tests, so the second succeeds if the
  // first did. That holds only while msg stays unchanged, so no output may overlap it.
  const i32 rc = walk(msg, body_end, n_cap, m_cap, o, false);
  if (rc != 0) return rc;
  nmsg_udp_get_msg_header(msg, command, value, name, nullptr, nullptr);
  return walk(msg, body_end, n_cap, m_cap, o, true);
}

QZ_API i32 nmsg_upd_get_svr2_bro_msg(const u8* msg, u32* value, u16* command, char* name, u32* v1, u16* v2, u16* v3,
                                     u32* v4, u16* v5, u16* v6, u16* v7, u32* v8, u16* v9, u16* v10, u16* v11, u16* n,
                                     u32* list13, u16* m, u32* e15, u64* e16, u32* e17, u64* e18, u8* e19, u8* e20,
                                     char* e21, u16* v22, u32* v23, u16* v24) {
  if (msg == nullptr) return EC_INVALID_MESSAGE_LENGTH;
  // A cap of 0xFFFF never rejects a u16 count, so the caller's arrays must be large enough for
  // whatever counts the message carries.
  return nmsg_upd_get_svr2_bro_msg_safe(msg, nmsg_udp_get_len(msg), 0xFFFF, 0xFFFF, value, command, name, v1, v2, v3,
                                        v4, v5, v6, v7, v8, v9, v10, v11, n, list13, m, e15, e16, e17, e18, e19, e20,
                                        e21, v22, v23, v24);
}
