// Registry-daemon messages: a length-prefixed framing of whole messages
// over TCP, and the 14-byte header with its version and CRC-32.
//
// Lengths come from the peer: a message longer than the caller's buffer is
// refused, never read into memory beyond it.
#include <cerrno>

#include "comm/comm_internal.h"

namespace {

constexpr u32 LEN_FIELD = 4;
constexpr u32 DCRS_HDR = 14;
constexpr u32 DCRS_CRC_AT = 10;

void log_failure(comm_port* port) {
  if (port->report_errors == 0 && port->err_code == 2) return;
  elog_report_ex(port->err_code == ECONNRESET ? EL_WARNING : EL_ERROR,
                 "comm_inet_msg_recv_for_ecs got error, port(%d)[%s:%d] %s", static_cast<int>(port->vio.fd),
                 port->vio.peer_ip, static_cast<int>(port->peer_port), port->err_text);
}

// Completes the message that starts at off and ends at end (both within
// cap); false when the rest does not come.
bool complete(qzenv* env, rt_memobj* mem, comm_port* port, u8* buf, u32 cap, u32 held, u32 end) {
  u8* b = buf;
  if (comm_inet_msg_recv_more(env, mem, port, &b, cap, held, end) == 0 || b != buf) {
    elog_report_ex(EL_ERROR, "comm_inet_msg_recv_for_ecs got error, msg_len:%u, real_len:%u", end, held);
    return false;
  }
  return true;
}

i32 recv_whole(qzenv* env, rt_memobj* mem, comm_port* port, u32 min_len, u32* got, u8* buf, u32 cap) {
  *got = 0;
  if (buf == nullptr || cap <= LEN_FIELD) return 0;
  // A message holds at least its length field: shorter ones could not be
  // walked past.
  if (min_len < LEN_FIELD) min_len = LEN_FIELD;
  u32 held = 0;
  while (held < LEN_FIELD) {
    u32 n = 0;
    const u32 want = cap - LEN_FIELD > held ? cap - LEN_FIELD - held : LEN_FIELD - held;
    if (data_recv_inet_once(port, buf + held, &n, want) == 0) {
      log_failure(port);
      return 0;
    }
    held += n;
  }
  u32 len = 0;
  comm_rd_u32_at(buf, held, 0, &len);
  if (len < min_len || len > cap) {
    u16 cmd = 65535;
    if (held >= 6) cmd = comm_rd_u16(buf + 4);
    elog_report_ex(EL_ERROR,
                   "comm_inet_msg_recv_for_ecs get msg with abnormal length. msg_len:%d, cmd:%d, real_len:%d",
                   static_cast<int>(len), static_cast<int>(cmd), static_cast<int>(held));
    return 0;
  }
  if (held <= len) {
    if (held < len && !complete(env, mem, port, buf, cap, held, len)) return 0;
    *got = len;
    return 1;
  }
  // More than one message arrived: keep the whole ones.
  u32 off = len;
  while (off < held) {
    if (held - off < LEN_FIELD) {
      const u32 missing = LEN_FIELD - (held - off);
      if (static_cast<u64>(held) + missing > cap || data_recv_inet(port, buf + held, static_cast<i32>(missing)) == 0) {
        elog_report_ex(EL_ERROR, "comm_inet_msg_recv_for_ecs got error, msg_len:%u, real_len:%u", off + LEN_FIELD,
                       held);
        return 0;
      }
      held += missing;
    }
    u32 next = 0;
    comm_rd_u32_at(buf + off, held - off, 0, &next);
    if (next < min_len) break;  // ends with the messages before it
    const u64 end = static_cast<u64>(off) + next;
    if (end > cap) return 0;
    if (end > held) {
      if (!complete(env, mem, port, buf, cap, held, static_cast<u32>(end))) return 0;
      off = static_cast<u32>(end);
      break;
    }
    off = static_cast<u32>(end);
  }
  *got = off;
  return 1;
}

}  // namespace

i32 comm_inet_msg_recv_for_ecs(qzenv* env, rt_memobj* mem, comm_port* port, u32 min_len, u32* got, u8* buf, u32 cap) {
  if (recv_whole(env, mem, port, min_len, got, buf, cap) == 0) return 0;
  port->recv_count += 1;
  port->recv_bytes += *got;
  return 1;
}

u32 dcrs_msg_calc_crc(const void* data, u32 len) { return utl_calc_crc32(data, len); }

i32 dcrs_msg_send(comm_port* port, u8* msg, u32 len) {
  if (msg == nullptr || len < DCRS_HDR) return 0;
  comm_wr_u32(msg + DCRS_CRC_AT, 0);
  comm_wr_u32(msg + DCRS_CRC_AT, dcrs_msg_calc_crc(msg, len));
  return comm_inet_msg_send(port, msg, len);
}

i32 dcrs_msg_is_valid_version(u16 version) { return version == 1 ? 1 : 0; }

i32 dcrs_msg_is_valid(u8* msg, u32 len) {
  qz_rd r = qz_rd_make(msg, len);
  u32 total = 0;
  u16 version = 0;
  u32 crc = 0;
  qz_rd h = r;
  if (msg == nullptr || len < DCRS_HDR || !qz_rd_u32(&h, &total) || !qz_rd_u16(&h, &version) ||
      !qz_rd_skip(&h, 4) || !qz_rd_u32(&h, &crc))
    return 0;
  if (total != len || dcrs_msg_is_valid_version(version) == 0) return 0;
  comm_wr_u32(msg + DCRS_CRC_AT, 0);
  const u32 calc = dcrs_msg_calc_crc(msg, len);
  comm_wr_u32(msg + DCRS_CRC_AT, crc);
  return calc == crc ? 1 : 0;
}

i32 dcrs_msg_recv(qzenv* env, comm_port* port, u8* buf, u32 cap, u32* got) {
  if (comm_inet_msg_recv_for_ecs(env, nullptr, port, DCRS_HDR, got, buf, cap) == 0) return 0;
  return dcrs_msg_is_valid(buf, *got);
}
