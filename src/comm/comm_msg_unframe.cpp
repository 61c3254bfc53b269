// Message receiving above the transport: the integrity check of every
// message in a read (with a dump file of a damaged one), the single-reply
// receive, and decryption and decompression.
//
// Invariant: every length taken from a frame is checked against the bytes
// actually held before it is used: a message that walks past the read,
// a CRC body shorter than its trailer, a cipher text shorter than its
// digest, and a compressed body shorter than its length word are refused.
#include <fcntl.h>
#include <unistd.h>

#include "comm/comm_internal.h"
#include "elog/crc.h"
#include "os/os_dir.h"
#include "os/os_open.h"
#include "qz/crypto.h"
#include "qz/mem.h"
#include "qz/util.h"
#include "qz/ipc.h"
#include "qz/vioudp.h"

namespace {

constexpr u32 HDR = COMM_MSG_HDR_SIZE;
constexpr u32 BUF_KEEP_MAX = 65280;     // work buffers above this are returned after a message
constexpr u32 DUMP_MAX = 0x2000000;     // bytes of a message written to a dump file
constexpr u16 CMD_RIO = 65;
constexpr u16 CMD_HEARTBEAT = 269;

// The peer's address for the report of a damaged message.
void report_bad_message(comm_port* port, i32 crc_on) {
  vio_obj* vio = &port->vio;
  const char* ip = vio->proxy_state != 0 && vio->proxy_ip != nullptr ? vio->proxy_ip : vio->peer_ip;
  if (ip_validate(ip) == 0 && ipv6_validate(ip) == 0) {
    ip = vio->peer_ip;
    if (vio->ops.peer_addr != nullptr && vio->ops.peer_addr(vio, vio->peer_ip, &port->peer_port, 0) == 0)
      elog_st_report(692, 1, vio->peer_ip);
    else
      elog_st_report(694, 0);
  }
  char where[256];
  std::snprintf(where, sizeof where, "%s:%d", ip, port->peer_port);
  where[192] = '\0';  // at most 192 characters
  elog_report_ex(EL_ERROR, "comm msg recv msg crc check(%d) failed! client_ip: %s\n", crc_on, where);
}

// The integrity mark of one message of body bytes: 1 valid.
bool message_valid(u8* msg, u32 body, i32 crc_on) {
  if (crc_on != 0 && comm_msg_cmd(msg) != CMD_RIO) {
    if (body < COMM_MSG_CRC_LEN) return false;
    u32 covered = HDR + body - COMM_MSG_CRC_LEN;
    if (utl_calc_crc32(msg, covered) != comm_rd_u32(msg + covered)) return false;
    comm_msg_set_len(msg, body - COMM_MSG_CRC_LEN);
    return true;
  }
  return msg[COMM_HDR_CHECK] == comm_msg_check_byte(msg);
}

inline void release_work_buf(qzenv* env, u8** buf, u32* cap) {
  if (*cap <= BUF_KEEP_MAX) return;
  mem_free(env, *buf);
  *buf = nullptr;
  *cap = 0;
}

// Decrypts the body of the message of *len bytes in place and checks its
// digest; 0 or -6153.
i32 decrypt_in_place(qzenv* env, comm_port* port, u8* msg, u32* len) {
  u32 t = *len;
  u32 dlen = port->digest_id != -1 ? port->digest_len : 0;
  if (t < HDR + dlen) return EC_MESSAGE_DECRYPT_ERROR;
  u32 k = t - dlen - HDR;
  u8* plain = comm_alloc_msg_buf(env, &port->crypt_buf, &port->crypt_buf_cap, k);
  if (plain == nullptr) {
    elog_report_ex(EL_WARNING, "decrypt buf alloc failed!\n");
    return EC_MESSAGE_DECRYPT_ERROR;
  }
  const u8* key = port->session_key;
  u32 key_len = sizeof port->session_key;
  if (port->crypto_session != nullptr) {
    key = reinterpret_cast<const u8*>(&port->crypto_session);
    key_len = sizeof port->crypto_session;
  }
  i32 p = cyt_do_decrypt(env, static_cast<u32>(port->cipher_id), key, key_len, msg + HDR, k, plain, k);
  if (p < 0 || static_cast<u32>(p) > k) {
    COMM_CONSOLE("decrypt fail!\n");
    elog_report_ex(EL_WARNING, "decrypt failed!\n");
    return EC_MESSAGE_DECRYPT_ERROR;
  }
  if (port->digest_id != -1 &&
      cyt_hash_check_digest(static_cast<u32>(port->digest_id), plain, static_cast<u32>(p), msg + t - dlen, dlen) != 1) {
    COMM_CONSOLE("check digest fail!\n");
    elog_report_ex(EL_WARNING, "check digest failed!\n");
    return EC_MESSAGE_DECRYPT_ERROR;
  }
  std::memcpy(msg + HDR, plain, static_cast<size_t>(p));
  comm_msg_set_len(msg, static_cast<u32>(p));
  *len = HDR + static_cast<u32>(p);
  release_work_buf(env, &port->crypt_buf, &port->crypt_buf_cap);
  return 0;
}

bool should_uncompress(const comm_port* port, const u8* msg, u32 len) {
  if (port->vio.kind == VIO_KIND_IPC) return port->cpr_mode == COMM_CPR_LARGE_REMOTE && msg[COMM_HDR_CPR] != 0;
  if (port->cpr_mode == COMM_CPR_ALL) return len > HDR;
  if (port->cpr_mode == COMM_CPR_LARGE_REMOTE) return msg[COMM_HDR_CPR] != 0;
  return false;
}

// Inflates the message of *len bytes in *buf (cap bytes) to its stated
// length: in place through the work buffer, or, when the result fits
// neither what arrived nor the caller's buffer, straight into a new env
// buffer that replaces *buf (the old one freed unless it is first_buf).
// 0 or -6008.
i32 uncompress(qzenv* env, comm_port* port, u32* len, u8** buf, u32 cap, u8* first_buf) {
  u32 t = *len;
  u8* msg = *buf;
  u32 u = 0;
  if (!comm_rd_u32_at(msg, t, HDR, &u) || u > COMM_MSG_MAX_BODY) return EC_MESSAGE_DECOMPRESS_ERROR;
  const bool grow = u + HDR > (t > cap ? t : cap);
  u8* bigger = grow ? static_cast<u8*>(mem_malloc_ex(env, u + HDR, __FILE__, __LINE__)) : nullptr;
  u8* out = grow ? (bigger == nullptr ? nullptr : bigger + HDR)
                 : comm_alloc_msg_buf(env, &port->cpr_buf, &port->cpr_buf_cap, u);
  if (out == nullptr) {
    elog_report_ex(EL_WARNING, "msg uncompress buf alloc failed!\n");
    return EC_MESSAGE_DECOMPRESS_ERROR;
  }
  u32 produced = u;
  i32 r = port->cpr_alg == COMM_CPR_ZLIB ? cpr_uncompress(out, &produced, msg + HDR + 4, t - HDR - 4)
                                         : cpr_snpy_uncompress(msg + HDR + 4, t - HDR - 4, out, &produced);
  if (r != CPR_OK || produced != u) {
    mem_free(env, bigger);
    COMM_CONSOLE("msg uncompress fail!\n");
    elog_report_ex(EL_WARNING, "msg uncompress failed!\n");
    return EC_MESSAGE_DECOMPRESS_ERROR;
  }
  if (grow) {
    std::memcpy(bigger, msg, HDR);
    if (msg != first_buf) mem_free(env, msg);
    *buf = bigger;
    msg = bigger;
  } else {
    std::memcpy(msg + HDR, out, u);
  }
  comm_msg_set_len(msg, u);
  *len = u + HDR;
  release_work_buf(env, &port->cpr_buf, &port->cpr_buf_cap);
  return 0;
}

// Drops command-269 messages in front of the reply: 1 with the reply moved
// to the start, 0 when every message was a 269.
i32 skip_heartbeats(comm_port* port, u8* buf, u32* len, u32* count) {
  u32 tail = comm_msg_tail_len_get(port);
  qz_rd r = qz_rd_make(buf, *len);
  for (;;) {
    u16 cmd = 0;
    qz_rd c = r;
    if (!qz_rd_skip(&c, COMM_HDR_CMD) || !qz_rd_u16(&c, &cmd)) return 0;
    const u8* msg = nullptr;
    u32 body = 0;
    if (!comm_rd_message(&r, &msg, &body, cmd == CMD_RIO ? 0 : tail)) return 0;
    if (cmd != CMD_HEARTBEAT) {
      u32 size = HDR + body + (cmd == CMD_RIO ? 0 : tail);
      if (msg != buf) std::memmove(buf, msg, size);
      *len = size;
      return 1;
    }
    (*count)--;
  }
}

}  // namespace

i32 comm_msg_dump(const u8* data, u32 len) {
  i32 y, mo, d, h, mi, s, ms;
  elog_time_now(&y, &mo, &d, &h, &mi, &s, &ms);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%03d", y, mo, d, h, mi, s, ms);
  char path[300];
  int n = std::snprintf(path, sizeof path, "..%s%s%scomm_msg_%s.dmp", "/", "log", "/", stamp);
  if (n < 0 || n > 256 || is_valid_pathname(path, 1) == 0) return EC_INVALID_PATH;
  // Frames can hold session data: the file is the owner's only, and never
  // reached through a symbolic link.
  int fd = os_open_gate(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600, nullptr);
  if (fd < 0) return EC_FILE_OPEN_FAILURE;
  u32 left = len > DUMP_MAX ? DUMP_MAX : len;
  while (left > 0) {
    ssize_t w = ::write(fd, data, left);
    if (w <= 0) break;
    data += w;
    left -= static_cast<u32>(w);
  }
  ::fsync(fd);
  ::close(fd);
  return 0;
}

i32 comm_msg_recv_check_crc(u8* data, u32 n, i32 crc_on, comm_port* port, u32* count) {
  qz_rd r = qz_rd_make(data, n);
  while (!qz_rd_at_end(&r)) {
    const u8* msg = nullptr;
    u32 body = 0;
    bool whole = comm_rd_message(&r, &msg, &body);
    // The reader only hands out bytes of data: the message is writable.
    u8* m = data + (whole ? msg - data : r.pos - data);
    if (!whole || !message_valid(m, body, crc_on)) {
      report_bad_message(port, crc_on);
      comm_msg_dump(m, whole ? HDR + body : static_cast<u32>(qz_rd_left(&r)));
      return 0;
    }
    if (count != nullptr) (*count)++;
  }
  return 1;
}

i32 comm_msg_recv_with_memobj(qzenv* env, rt_memobj* mem, comm_port* port, u32* len, u8** buf, u32 cap, u32* count) {
  if (count != nullptr) *count = 0;
  i32 kind = port->vio.kind;
  if (kind < 0 || kind > VIO_KIND_MAX) return -1;
  if (kind == VIO_KIND_CLOSED) return EC_CONNECTION_EXCEPTION;
  if (kind == VIO_KIND_IPC) {
    // One copy out of the segment; a longer message in a new block.  A
    // message the peer could not fit left only its header, marked: the
    // segment is still in turn, the link usable.
    *len = 0;
    if (comm_ipc_msg_recv(env, mem, port, len, buf, cap) == 0)
      return *len == IPC_BODY_TOO_LONG ? EC_INVALID_MESSAGE_LENGTH : EC_CONNECTION_EXCEPTION;
  } else if (kind == VIO_KIND_UDP) {
    // A whole message per receive; a longer one comes in memory of env.
    u8* given = *buf;
    if (vioudp_msg_recv(env, port, len, buf, cap) == 0) return EC_CONNECTION_EXCEPTION;
    if (*buf != given && mem != nullptr && mem->alloc != nullptr) {
      // The caller releases a grown buffer through its memory object.
      auto* own = static_cast<u8*>(mem->alloc(env, mem->ctx, *len, __FILE__, __LINE__));
      if (own != nullptr) std::memcpy(own, *buf, *len);
      mem_free(env, *buf);
      *buf = own != nullptr ? own : given;
      if (own == nullptr) {
        port->err_code = COMM_ERR_OUT_OF_MEMORY;
        return EC_CONNECTION_EXCEPTION;
      }
    }
  } else if (comm_inet_msg_recv(env, mem, port, len, buf, cap, COMM_HDR_LEN, HDR) == 0) {
    return EC_CONNECTION_EXCEPTION;
  }
  if (cap == 0) return 0;
  i32 crc_on = kind != VIO_KIND_IPC && port->integrity_mode == COMM_CHECK_CRC ? 1 : 0;
  if (comm_msg_recv_check_crc(*buf, *len, crc_on, port, count) == 0) return EC_CONNECTION_EXCEPTION;
  return 0;
}

i32 comm_msg_decrypt_and_uncpr(qzenv* env, comm_port* port, u32* len, u8** buf, u32 cap, u8* first_buf) {
  if (port->cipher_id != -1 && *len > HDR) {
    i32 r = decrypt_in_place(env, port, *buf, len);
    if (r != 0) return r;
  }
  if (!should_uncompress(port, *buf, *len)) return 0;
  return uncompress(env, port, len, buf, cap, first_buf);
}

i32 comm_msg_recv_low(qzenv* env, comm_port* port, u32* len, u8** buf, u32 cap, i32 skip_269) {
  u8* first = *buf;
  u32 count = 0;
  for (;;) {
    i32 r = comm_msg_recv_with_memobj(env, nullptr, port, len, buf, cap, &count);
    if (r != 0 || cap == 0) return r;
    if (skip_269 != 1 || port->server_timeout_s == 0 || skip_heartbeats(port, *buf, len, &count) != 0) break;
    // Only heartbeats: a grown buffer goes, and the next read starts over.
    if (*buf != first) {
      mem_free(env, *buf);
      *buf = first;
    }
  }
  if (count > 1) {
    elog_report_ex(EL_ERROR, "comm msg recv empty msg! length %d\n", static_cast<int>(*len));
    return EC_CONNECTION_EXCEPTION;
  }
  // The trailer stays behind the body (the rio command never has one).
  if (comm_msg_tail_len_get(port) != 0 && comm_msg_cmd(*buf) != CMD_RIO) *len -= COMM_MSG_CRC_LEN;
  return comm_msg_decrypt_and_uncpr(env, port, len, buf, cap, first);
}

i32 comm_msg_recv(qzenv* env, comm_port* port, u32* len, u8** buf, u32 cap) {
  return comm_msg_recv_low(env, port, len, buf, cap, 0);
}

i32 comm_msg_mutil_recv(qzenv* env, comm_port* port, u32* len, u8** buf, u32 cap) {
  u32 count = 0;
  return comm_msg_recv_with_memobj(env, nullptr, port, len, buf, cap, &count);
}
