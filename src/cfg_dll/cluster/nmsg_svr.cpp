// Server information, server broadcast, public-key and MPP control
// messages of the watcher protocol.  Readers go through the bounded reader;
// their forms without a size take the message's fixed or stated length.
#include <cstring>

#include "os/qz_rd.h"
#include "qz/errcodes.h"
#include "qz/nmsg.h"

namespace {

// Builds and parses fixed-offset messages whose body starts at byte 64, straight after the common
// header, with integers stored low byte first. A filler writes the header, then the body, then the
// total length, which it also returns. A reader first proves through span that the bytes it needs
// are present and only then touches its outputs, so a rejected message leaves them unchanged. The
// forms without a size pass on either a fixed length or the length stored in the message. No state
// is kept between calls.
struct w {
  u8* m;
  void u8at(u32 off, u8 v) { m[off] = v; }
  void u16at(u32 off, u16 v) {
    m[off] = static_cast<u8>(v);
    m[off + 1] = static_cast<u8>(v >> 8);
  }
  void u32at(u32 off, u32 v) {
    for (int i = 0; i < 4; ++i) m[off + i] = static_cast<u8>(v >> (8 * i));
  }
  void u64at(u32 off, u64 v) {
    for (int i = 0; i < 8; ++i) m[off + i] = static_cast<u8>(v >> (8 * i));
  }
};

// Reads of fixed offsets inside a body already checked to be long enough.
u8 r8(const u8* m, u32 off) { return m[off]; }
u16 r16(const u8* m, u32 off) { return static_cast<u16>(m[off] | m[off + 1] << 8); }
// Builds the value from the highest byte down, so the byte at off ends up lowest: bytes 01 02 00
// 00 give 513.
u32 r32(const u8* m, u32 off) {
  u32 v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | m[off + i];
  return v;
}
u64 r64(const u8* m, u32 off) {
  u64 v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | m[off + i];
  return v;
}
// The stored name carries no terminator when it fills its field, so out needs NMSG_NAME_SIZE + 1
// bytes.
void name16(const u8* m, u32 off, char* out) {
  if (out == nullptr) return;
  std::memcpy(out, m + off, NMSG_NAME_SIZE);
  out[NMSG_NAME_SIZE] = '\0';
}
// Makes an output optional: a null pointer skips that field. Both arguments must yield the same T,
// so a narrower value has to be cast by the caller.
template <typename T>
void put(T* out, T v) {
  if (out != nullptr) *out = v;
}

// The message when `need` bytes lie within `avail`, else null.
const u8* span(const u8* msg, u32 avail, u64 need) {
  qz_rd r = qz_rd_make(msg, avail);
  const u8* p = nullptr;
  // need is 64 bits wide and is compared with avail before it is narrowed to size_t, so a huge
  // length read from a message cannot wrap into a small one.
  return msg != nullptr && need <= avail && qz_rd_view(&r, static_cast<size_t>(need), &p) ? p : nullptr;
}

}  // namespace

QZ_API i32 nmsg_udp_get_svr_info_safe(const u8* msg, u32 avail, u16* command, u32* value, char* name, u64* v64,
                                      u64* v72, u64* v80, u64* v88, u64* v117, u64* v96, u8* b104, u8* b105,
                                      u8* b106, u32* w107, u8* b111, u32* w112, u8* b116, char* name125,
                                      u32* w141, char* name145) {
  // 161 is the end of the last field: the name at 145 plus its 16 bytes. One check therefore
  // covers all the fixed-offset reads below.
  const u8* m = span(msg, avail, 161);
  if (m == nullptr) return EC_INVALID_MESSAGE_LENGTH;
  nmsg_udp_get_msg_header(m, command, value, name, nullptr, nullptr);
  put(v64, r64(m, 64));
  put(v72, r64(m, 72));
  put(v80, r64(m, 80));
  put(v88, r64(m, 88));
  put(v117, r64(m, 117));
  put(v96, r64(m, 96));
  put(b104, r8(m, 104));
  put(b105, r8(m, 105));
  put(b106, r8(m, 106));
  put(w107, r32(m, 107));
  put(b111, r8(m, 111));
  put(w112, r32(m, 112));
  put(b116, r8(m, 116));
  name16(m, 125, name125);
  put(w141, r32(m, 141));
  name16(m, 145, name145);
  return 161;
}

QZ_API i32 nmsg_udp_get_svr_info(const u8* msg, u16* command, u32* value, char* name, u64* v64, u64* v72, u64* v80,
                                 u64* v88, u64* v117, u64* v96, u8* b104, u8* b105, u8* b106, u32* w107, u8* b111,
                                 u32* w112, u8* b116, char* name125, u32* w141, char* name145) {
  // Passes 161 as the available size without looking at the message's own length, so the caller
  // must guarantee that many readable bytes.
  return nmsg_udp_get_svr_info_safe(msg, 161, command, value, name, v64, v72, v80, v88, v117, v96, b104, b105, b106,
                                    w107, b111, w112, b116, name125, w141, name145);
}

// Writes the 512-byte form. Fields below 161 sit at the offsets the 161-byte reader uses, and the
// additional ones start at 161. The arguments are not in offset order: v1, v3 and v5 go to 64, 72
// and 80, while v2 and v4 go to 168 and 176. Any change here has to be mirrored in
// nmsg_udp_get_svr_info_new_safe.
QZ_API u32 nmsg_udp_fill_svr_info_new(u8* msg, u16 command, u32 value, const char* name, u64 v1, u64 v2, u64 v3,
                                      u64 v4, u64 v5, u8 v6, u8 v7, u8 v8, u32 v9, u8 v10, u8 v11, u8 v12, u32 v13,
                                      const char* text14, u8 v15) {
  nmsg_udp_fill_msg_header(msg, command, value, name);
  // Clears the body before any field is stored, so unused gaps and the tail after byte 252 go out
  // as zeros instead of old buffer contents. It must stay ahead of the writes below.
  std::memset(msg + 64, 0, 512 - 64);
  w o{msg};
  o.u64at(64, v1);
  o.u64at(72, v3);
  o.u64at(80, v5);
  o.u8at(104, v6);
  o.u8at(105, v7);
  o.u8at(111, v8);
  o.u32at(161, v9);
  o.u8at(165, v10);
  o.u8at(166, v11);
  o.u8at(167, v12);
  o.u64at(168, v2);
  o.u64at(176, v4);
  o.u32at(184, v13);
  // Stores at most 64 bytes and no terminator of its own; the zeros from the memset pad a shorter
  // text. A full text ends at 252, exactly where v15 begins.
  if (text14 != nullptr) std::memcpy(msg + 188, text14, strnlen(text14, 64));
  o.u8at(252, v15);
  nmsg_udp_set_len(msg, 512);
  return 512;
}

QZ_API i32 nmsg_udp_get_svr_info_new_safe(const u8* msg, u32 avail, u16* command, u32* value, char* name, u64* v1,
                                          u64* v2, u64* v3, u64* v4, u64* v5, u8* v6, u8* v7, u8* v8, u32* v9,
                                          u8* v10, u8* v11, u8* v12, u32* v13, char* text14, u32* v15) {
  const u8* m = span(msg, avail, 512);
  if (m == nullptr) return EC_INVALID_MESSAGE_LENGTH;
  nmsg_udp_get_msg_header(m, command, value, name, nullptr, nullptr);
  put(v1, r64(m, 64));
  put(v2, r64(m, 168));
  put(v3, r64(m, 72));
  put(v4, r64(m, 176));
  put(v5, r64(m, 80));
  put(v6, r8(m, 104));
  put(v7, r8(m, 105));
  put(v8, r8(m, 111));
  put(v9, r32(m, 161));
  put(v10, r8(m, 165));
  put(v11, r8(m, 166));
  put(v12, r8(m, 167));
  put(v13, r32(m, 184));
  if (text14 != nullptr) {
    // Copies the whole field, so text14 needs 65 bytes whatever the text's real length is.
    std::memcpy(text14, m + 188, 64);
    text14[64] = '\0';
  }
  // One byte on the wire, widened to the u32 output; the cast lets put deduce a single type.
  put(v15, static_cast<u32>(r8(m, 252)));
  return 512;
}

QZ_API i32 nmsg_udp_get_svr_info_new(const u8* msg, u16* command, u32* value, char* name, u64* v1, u64* v2, u64* v3,
                                     u64* v4, u64* v5, u8* v6, u8* v7, u8* v8, u32* v9, u8* v10, u8* v11, u8* v12,
                                     u32* v13, char* text14, u32* v15) {
  return nmsg_udp_get_svr_info_new_safe(msg, 512, command, value, name, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11,
                                        v12, v13, text14, v15);
}

// Takes value before command, the reverse of the other fillers in this file, so check the argument
// order when copying a call.
QZ_API u32 nmsg_upd_fill_svr_bro_msg(u8* msg, u32 value, u16 command, const char* name, u32 v1, u16 v2) {
  nmsg_udp_fill_msg_header(msg, command, value, name);
  w o{msg};
  o.u32at(64, v1);
  o.u16at(68, v2);
  nmsg_udp_set_len(msg, 70);
  return 70;
}

// Stores a u16 name length at 64, the name at 66 and the block right behind it. A three-letter
// name puts the block at 69 and gives a length of 133. A null key_name is sent as length 0, but
// block must point to NMSG_BLOCK_SIZE bytes.
QZ_API u32 nmsg_udp_fill_pub_key_info(u8* msg, u16 command, u32 value, const char* name, const char* key_name,
                                      const u8* block) {
  nmsg_udp_fill_msg_header(msg, command, value, name);
  const u16 k = key_name == nullptr ? static_cast<u16>(0) : static_cast<u16>(strnlen(key_name, NMSG_NAME_SIZE));
  w o{msg};
  o.u16at(64, k);
  if (k != 0) std::memcpy(msg + 66, key_name, k);
  std::memcpy(msg + 66 + k, block, NMSG_BLOCK_SIZE);
  nmsg_udp_set_len(msg, 130u + k);
  return 130u + k;
}

QZ_API i32 nmsg_udp_get_pub_key_info_safe(const u8* msg, u32 avail, char* key_name, u8* block) {
  const u8* m = span(msg, avail, 66);
  if (m == nullptr) return EC_INVALID_MESSAGE_LENGTH;
  const u16 k = r16(m, 64);
  // The name length comes from the message, so it is capped before it sizes the copy into
  // key_name, which needs NMSG_NAME_SIZE + 1 bytes. The second span then covers name and block
  // together.
  if (k > NMSG_NAME_SIZE || span(msg, avail, 130u + k) == nullptr) return EC_INVALID_MESSAGE_LENGTH;
  if (key_name != nullptr) {
    std::memcpy(key_name, m + 66, k);
    key_name[k] = '\0';
  }
  if (block != nullptr) std::memcpy(block, m + 66 + k, NMSG_BLOCK_SIZE);
  // This is the offset of the block, not the end of the message.
  return 66 + k;
}

QZ_API i32 nmsg_udp_get_pub_key_info(const u8* msg, char* key_name, u8* block) {
  if (msg == nullptr) return EC_INVALID_MESSAGE_LENGTH;
  // The bound is the message's own length field, so the header must be readable and the buffer
  // must really hold that many bytes.
  return nmsg_udp_get_pub_key_info_safe(msg, nmsg_udp_get_len(msg), key_name, block);
}

// Counts data_len bytes from offset 70 in the length but does not write them; the caller has to
// place them there.
QZ_API u32 nmsg_udp_fill_mpp_ctl_info(u8* msg, u16 command, u32 value, const char* name, u32 data_len, u16 v2) {
  nmsg_udp_fill_msg_header(msg, command, value, name);
  w o{msg};
  o.u32at(64, data_len);
  o.u16at(68, v2);
  nmsg_udp_set_len(msg, 70u + data_len);
  return 70u + data_len;
}

QZ_API i32 nmsg_udp_get_mpp_ctl_info_len_safe(const u8* msg, u32 avail, u32* data_len, u16* v2) {
  const u8* m = span(msg, avail, 70);
  // The 64-bit sum matters: in 32 bits, 70 plus a length of 0xFFFFFFFF would wrap to 69 and pass.
  // The first test must come first, since it makes the read at 64 valid.
  if (m == nullptr || span(msg, avail, 70ull + r32(m, 64)) == nullptr) return EC_INVALID_MESSAGE_LENGTH;
  put(data_len, r32(m, 64));
  put(v2, r16(m, 68));
  return 0;
}

QZ_API i32 nmsg_udp_get_mpp_ctl_info_len(const u8* msg, u32* data_len, u16* v2) {
  if (msg == nullptr) return EC_INVALID_MESSAGE_LENGTH;
  return nmsg_udp_get_mpp_ctl_info_len_safe(msg, nmsg_udp_get_len(msg), data_len, v2);
}

QZ_API u32 nmsg_udp_fill_mppctl_update_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1, u32 data_len,
                                           const u8* data) {
  nmsg_udp_fill_msg_header(msg, command, value, name);
  w o{msg};
  o.u32at(64, v1);
  o.u32at(68, data_len);
  // With data_len 0 the copy is skipped, so data may then be null.
  if (data_len != 0) std::memcpy(msg + 72, data, data_len);
  nmsg_udp_set_len(msg, 72u + data_len);
  return 72u + data_len;
}

QZ_API i32 nmsg_udp_get_mppctl_update_msg_safe(const u8* msg, u32 avail, u32* v1, u32* data_len, u32* data_off) {
  const u8* m = span(msg, avail, 72);
  if (m == nullptr || span(msg, avail, 72ull + r32(m, 68)) == nullptr) return EC_INVALID_MESSAGE_LENGTH;
  put(v1, r32(m, 64));
  put(data_len, r32(m, 68));
  // Hands back an offset instead of copying, so the data stays in msg and lives only as long as
  // that buffer.
  put(data_off, 72u);
  return 0;
}

QZ_API i32 nmsg_udp_get_mppctl_update_msg(const u8* msg, u32* v1, u32* data_len, u32* data_off) {
  if (msg == nullptr) return EC_INVALID_MESSAGE_LENGTH;
  return nmsg_udp_get_mppctl_update_msg_safe(msg, nmsg_udp_get_len(msg), v1, data_len, data_off);
}
