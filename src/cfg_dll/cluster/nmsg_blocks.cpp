// Small blocks and messages of the watcher protocol: detached instances, the
// shared-storage cluster state, the archive array and the log information.
// Sub-blocks are written at an address inside a message the host frames;
// readers go through the bounded reader and check the whole input before
// writing any output.
#include <cstring>

#include "os/qz_rd.h"
#include "qz/errcodes.h"
#include "qz/nmsg.h"

namespace {

constexpr u16 DETACH_NONE = 255;  // a count that carries no names
constexpr u32 QZX_ROOM = 37;      // what the length calculator promises
constexpr u32 ARCH_ARR_MAX = 8;

// Stores the low byte first, one byte at a time, so p needs no alignment and the host's byte order
// does not matter: 0x0102 becomes 02 01.
void put16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
template <typename T>
void out(T* p, T v) {
  if (p != nullptr) *p = v;
}

}  // namespace

// Three names give 16 * 3 + 2 = 50 bytes, while a count of 255 takes the same 2 bytes as 0. The
// result must stay equal to what nmsg_udp_fill_detach_info returns for the same n.
QZ_API u32 nmsg_udp_detach_info_len_calc(u16 n) {
  return n == DETACH_NONE ? 2u : 16u * n + 2u;
}

QZ_API u32 nmsg_udp_fill_detach_info(u8* p, u16 n, const char* names) {
  put16(p, n);
  if (n == 0 || n == DETACH_NONE) return 2;
  // Names sit in 17-byte slots in memory but take 16 bytes in the block, without the terminator.
  // All 16 are copied whatever the name's length, so each slot must be readable in full.
  for (u32 i = 0; i < n; ++i) std::memcpy(p + 2 + 16 * i, names + 17 * i, 16);
  return 2u + 16u * n;
}

// cap counts names, not bytes, so names needs 17 * cap bytes. The return is the number of bytes
// used, which lets the host go on with what follows the block.
QZ_API i32 nmsg_udp_get_detach_info_safe(const u8* p, u32 avail, u32 cap, u16* n, char* names) {
  qz_rd r = qz_rd_make(p, p == nullptr ? 0 : avail);
  u16 count = 0;
  if (!qz_rd_u16(&r, &count)) return EC_INVALID_MESSAGE_LENGTH;
  const u32 carried = count == DETACH_NONE ? 0u : count;
  const u8* body = nullptr;
  if (carried > cap || !qz_rd_view(&r, 16u * carried, &body)) return EC_INVALID_MESSAGE_LENGTH;
  out(n, count);
  if (names != nullptr)
    for (u32 i = 0; i < carried; ++i) {
      std::memcpy(names + 17 * i, body + 16 * i, 16);
      names[17 * i + 16] = '\0';
    }
  return static_cast<i32>(2 + 16 * carried);
}

QZ_API i32 nmsg_udp_get_detach_info(const u8* p, u16* n, char* names) {
  // No length is known here, so the bound is the most a 16-bit count can ask for, 2 + 16 * 65535 =
  // 1048562. The block's own count decides how much is read, and names must have a slot for each.
  return nmsg_udp_get_detach_info_safe(p, 2u + 16u * 0xFFFFu, 0xFFFF, n, names);
}

QZ_API u32 nmsg_udp_qzx_info_len_calc(void) {
  return QZX_ROOM;
}

QZ_API u32 nmsg_udp_fill_qzx_info(u8* p, u8 v1, u8 v2, u8 v3, u8 l1, const u8* d1, u8 l2, const u8* d2, u8 v8) {
  // The block must fit the room its length calculator gives.
  if (6u + l1 + l2 > QZX_ROOM) return 0;
  p[0] = v1;
  p[1] = v2;
  p[2] = v3;
  p[3] = l1;
  if (l1 != 0) std::memcpy(p + 4, d1, l1);
  p[4 + l1] = l2;
  if (l2 != 0) std::memcpy(p + 5 + l1, d2, l2);
  p[5 + l1 + l2] = v8;
  return 6u + l1 + l2;
}

QZ_API i32 nmsg_udp_get_qzx_info_safe(const u8* p, u32 avail, u8* v1, u8* v2, u8* v3, u8* l1, u8* d1, u8* l2, u8* d2,
                                      u8* v8) {
  qz_rd r = qz_rd_make(p, p == nullptr ? 0 : avail);
  const u8 *head = nullptr, *a = nullptr, *b = nullptr;
  u8 la = 0, lb = 0, last = 0;
  // The order of this chain matters: la and lb must be read before they size their views, and the
  // first failure stops the rest. The limit is avail rather than QZX_ROOM, so d1 and d2 may each
  // receive up to 255 bytes.
  if (!qz_rd_view(&r, 3, &head) || !qz_rd_u8(&r, &la) || !qz_rd_view(&r, la, &a) || !qz_rd_u8(&r, &lb) ||
      !qz_rd_view(&r, lb, &b) || !qz_rd_u8(&r, &last))
    return EC_INVALID_MESSAGE_LENGTH;
  out(v1, head[0]);
  out(v2, head[1]);
  out(v3, head[2]);
  out(l1, la);
  if (d1 != nullptr && la != 0) std::memcpy(d1, a, la);
  out(l2, lb);
  if (d2 != nullptr && lb != 0) std::memcpy(d2, b, lb);
  out(v8, last);
  return 6 + la + lb;
}

QZ_API i32 nmsg_udp_get_qzx_info(const u8* p, u8* v1, u8* v2, u8* v3, u8* l1, u8* d1, u8* l2, u8* d2, u8* v8) {
  return nmsg_udp_get_qzx_info_safe(p, QZX_ROOM, v1, v2, v3, l1, d1, l2, d2, v8);
}

// The caller provides 4 + l bytes, at most 259, which is also the bound the plain reader uses.
QZ_API u32 nmsg_udp_fill_primary_qzx_info(u8* p, u8 v1, u8 v2, u8 v3, u8 l, const u8* d) {
  p[0] = v1;
  p[1] = v2;
  p[2] = v3;
  p[3] = l;
  if (l != 0) std::memcpy(p + 4, d, l);
  return 4u + l;
}

QZ_API i32 nmsg_udp_get_primary_qzx_info_safe(const u8* p, u32 avail, u8* v1, u8* v2, u8* v3, u8* l, u8* d) {
  qz_rd r = qz_rd_make(p, p == nullptr ? 0 : avail);
  const u8 *head = nullptr, *a = nullptr;
  u8 la = 0;
  if (!qz_rd_view(&r, 3, &head) || !qz_rd_u8(&r, &la) || !qz_rd_view(&r, la, &a)) return EC_INVALID_MESSAGE_LENGTH;
  out(v1, head[0]);
  out(v2, head[1]);
  out(v3, head[2]);
  out(l, la);
  if (d != nullptr && la != 0) std::memcpy(d, a, la);
  return 4 + la;
}

QZ_API i32 nmsg_udp_get_primary_qzx_info(const u8* p, u8* v1, u8* v2, u8* v3, u8* l, u8* d) {
  return nmsg_udp_get_primary_qzx_info_safe(p, 4u + 255u, v1, v2, v3, l, d);
}

QZ_API i32 nmsg_udp_get_arch_arr_info_safe(const u8* msg, u32 avail, u16* command, u16* count, char* names, u8* a,
                                           u8* b) {
  u16 cmd = 0;
  if (msg == nullptr || nmsg_udp_get_msg_header_safe(msg, avail, &cmd, nullptr, nullptr, nullptr, nullptr) != 0)
    return EC_INVALID_MESSAGE_LENGTH;
  // The stated total length (its low 16 bits) ends the message.
  u32 t = nmsg_udp_get_len(msg) & 0xFFFFu;
  // The stated length may shorten the readable range but not extend it: 300 stated with 120
  // available gives 120.
  if (t > avail) t = avail;
  qz_rd r = qz_rd_make(msg, t);
  u8 n = 0;
  if (!qz_rd_skip(&r, 64) || !qz_rd_u8(&r, &n) || n > ARCH_ARR_MAX) return EC_INVALID_MESSAGE_LENGTH;
  // Checking pass: every entry starts before the end and fits in it.
  const qz_rd start = r;
  for (u32 i = 0; i < n; ++i) {
    u8 k = 0;
    const u8* name = nullptr;
    // An entry is a length byte, one byte for each of a and b that is given, then the name. The
    // pointers therefore describe the layout as well as the outputs: with both given and k = 3 an
    // entry is 6 bytes, with neither it is 4.
    if (!qz_rd_u8(&r, &k) || k > 16 ||
        !qz_rd_skip(&r, static_cast<size_t>(a != nullptr) + static_cast<size_t>(b != nullptr)) ||
        !qz_rd_view(&r, k, &name))
      return EC_INVALID_MESSAGE_LENGTH;
  }
  out(command, cmd);
  out(count, static_cast<u16>(n));
  // The second pass repeats the same reads from the saved position under the same conditions, so
  // their results can be dropped.
  r = start;
  for (u32 i = 0; i < n; ++i) {
    u8 k = 0;
    const u8* name = nullptr;
    (void)qz_rd_u8(&r, &k);
    if (a != nullptr) (void)qz_rd_u8(&r, &a[i]);
    if (b != nullptr) (void)qz_rd_u8(&r, &b[i]);
    (void)qz_rd_view(&r, k, &name);
    if (names != nullptr) {
      if (k != 0) std::memcpy(names + 17 * i, name, k);
      names[17 * i + k] = '\0';
    }
  }
  return 0;
}

QZ_API i32 nmsg_udp_get_arch_arr_info(const u8* msg, u16* command, u16* count, char* names, u8* a, u8* b) {
  if (msg == nullptr) return EC_INVALID_MESSAGE_LENGTH;
  return nmsg_udp_get_arch_arr_info_safe(msg, nmsg_udp_get_len(msg) & 0xFFFFu, command, count, names, a, b);
}

QZ_API u32 nmsg_udp_fill_log_info(u8* msg, u16 command, u32 value, const char* name, const char* log_name,
                                  const char* text) {
  // Scanning stops one past the limit, enough to tell 65535, which fits, from anything longer,
  // which returns 0 before msg is touched.
  const size_t l = text == nullptr ? 0 : strnlen(text, 0x10000);
  if (l > 0xFFFF) return 0;  // the length field holds 16 bits
  nmsg_udp_fill_msg_header(msg, command, value, name);
  // A long log name is cut to NMSG_NAME_SIZE, whereas a long text is refused.
  const u16 k = log_name == nullptr ? static_cast<u16>(0) : static_cast<u16>(strnlen(log_name, NMSG_NAME_SIZE));
  put16(msg + 64, k);
  if (k != 0) std::memcpy(msg + 66, log_name, k);
  put16(msg + 66 + k, static_cast<u16>(l));
  if (l != 0) std::memcpy(msg + 68 + k, text, l);
  const u32 total = 68u + k + static_cast<u32>(l);
  nmsg_udp_set_len(msg, total);
  return total;
}

QZ_API i32 nmsg_udp_get_log_info_safe(const u8* msg, u32 avail, u32 text_cap, char* log_name, u16* text_len,
                                      char* text) {
  qz_rd r = qz_rd_make(msg, msg == nullptr ? 0 : avail);
  u16 k = 0, l = 0;
  const u8 *nm = nullptr, *tx = nullptr;
  // The terminator needs a byte too, hence >= in the last test: a text_cap of 100 admits 99 bytes.
  // It applies only when text is wanted, so a call with a null text can fetch the length first.
  if (!qz_rd_skip(&r, 64) || !qz_rd_u16(&r, &k) || k > NMSG_NAME_SIZE || !qz_rd_view(&r, k, &nm) ||
      !qz_rd_u16(&r, &l) || !qz_rd_view(&r, l, &tx) || (text != nullptr && l >= text_cap))
    return EC_INVALID_MESSAGE_LENGTH;
  if (log_name != nullptr) {
    if (k != 0) std::memcpy(log_name, nm, k);
    log_name[k] = '\0';
  }
  out(text_len, l);
  if (text != nullptr) {
    if (l != 0) std::memcpy(text, tx, l);
    text[l] = '\0';
  }
  return 0;
}

QZ_API i32 nmsg_udp_get_log_info(const u8* msg, char* log_name, u16* text_len, char* text) {
  if (msg == nullptr) return EC_INVALID_MESSAGE_LENGTH;
  const u32 t = nmsg_udp_get_len(msg);
  if (t < NMSG_HEADER_SIZE) return EC_INVALID_MESSAGE_LENGTH;
  return nmsg_udp_get_log_info_safe(msg, t, NMSG_TEXT_ROOM, log_name, text_len, text);
}
