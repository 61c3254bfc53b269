// Message sending: a message (or a batch of messages back to back) becomes
// one frame in a fixed order (compress, encrypt with its digest, mark with
// the check byte or the CRC-32 trailer) and goes to the port's transport.
//
// A message that needs neither compression nor encryption is sent from
// the caller's buffer without a copy; otherwise the frame is built in the
// port's work buffers, which are reused between messages.
#include "comm/comm_internal.h"
#include "elog/tick.h"
#include "os/qzenv.h"
#include "qz/crypto.h"
#include "qz/util.h"
#include "qz/ipc.h"
#include "qz/vioudp.h"

namespace {

constexpr u32 HDR = COMM_MSG_HDR_SIZE;
constexpr u32 CPR_HDR = HDR + 4;  // the uncompressed length word follows the header

// Writes the check byte of every message of the frame whose bytes lie in it.
void mark_check_bytes(u8* frame, u32 len) {
  u32 off = 0;
  while (len - off >= HDR) {
    u32 body = comm_msg_len(frame + off);
    if (body > len - off - HDR) break;
    frame[off + COMM_HDR_CHECK] = comm_msg_check_byte(frame + off);
    off += HDR + body;
  }
}

// The bytes of a frame that leave: all of them, except on the IPC
// transport, where a frame longer than the segment leaves as its header
// alone (body length -1).  Only those are marked: the caller's claim of a
// longer frame need not be backed by bytes (the client's header-only
// LOGOUT over IPC claims one byte more than the segment).
u32 leaving_len(const comm_port* port, u32 len) {
  if (port->vio.kind != VIO_KIND_IPC || port->ipc == nullptr) return len;
  const i32 size = static_cast<const ipc_info*>(port->ipc)->size;
  return size > 0 && len > static_cast<u32>(size) ? HDR : len;
}

// The compressed frame in the work buffer: header, uncompressed length,
// compressed bytes.
void build_cpr_frame(const u8* msg, u32 total, u8* buf, u32 cpr_len, u8** out_msg, u32* out_total) {
  std::memcpy(buf, msg, HDR);
  buf[COMM_HDR_CPR] = 1;
  comm_msg_set_len(buf, cpr_len + 4);
  comm_wr_u32(buf + HDR, total - HDR);
  *out_msg = buf;
  *out_total = cpr_len + CPR_HDR;
}

// A compressor that failed: mode 2 sends the message as it is, mode 1 fails.
i32 cpr_failed(comm_port* port, u8* msg) {
  if (port->cpr_mode == COMM_CPR_LARGE_REMOTE) {
    msg[COMM_HDR_CPR] = 0;
    return COMM_NOT_COMPRESSED;
  }
  return EC_MESSAGE_COMPRESS_ERROR;
}

inline u32 zlib_capacity(u32 n) { return static_cast<u32>(static_cast<double>(n) * 1.1) + 80; }

// Encrypts the body of the frame into the port's crypt_buf and appends the
// digest of the plain body; the frame then points there.
i32 encrypt_frame(qzenv* env, comm_port* port, u8** frame, u32* len) {
  u32 plain = *len - HDR;
  i32 size = cyt_get_cipher_text_size(static_cast<u32>(port->cipher_id), plain);
  u32 dlen = port->digest_id != -1 ? port->digest_len : 0;
  if (size <= 0 || static_cast<u64>(size) + dlen + HDR > COMM_MSG_MAX) return EC_FAIL_TO_ENCRYPT;
  u32 room = dlen + static_cast<u32>(size);
  u8* buf = comm_alloc_msg_buf(env, &port->crypt_buf, &port->crypt_buf_cap, room + HDR);
  if (buf == nullptr) return EC_FAIL_TO_ENCRYPT;
  std::memcpy(buf, *frame, HDR);
  const u8* key = port->session_key;
  u32 key_len = sizeof port->session_key;
  if (port->crypto_session != nullptr) {
    key = reinterpret_cast<const u8*>(&port->crypto_session);
    key_len = sizeof port->crypto_session;
  }
  i32 n = cyt_do_encrypt(env, static_cast<u32>(port->cipher_id), key, key_len, *frame + HDR, plain, buf + HDR, room);
  if (n < 0) {
    COMM_CONSOLE("encrypt fail!\n");
    return EC_FAIL_TO_ENCRYPT;
  }
  if (port->digest_id != -1) {
    i32 d = cyt_hash_gen_digest(static_cast<u32>(port->digest_id), *frame + HDR, plain, buf + HDR + n, dlen);
    if (d < 0 || static_cast<u32>(d) != dlen) {
      COMM_CONSOLE("gen digest fail!\n");
      return EC_FAIL_TO_ENCRYPT;
    }
  }
  comm_msg_set_len(buf, static_cast<u32>(n) + dlen);
  *frame = buf;
  *len = HDR + static_cast<u32>(n) + dlen;
  return 0;
}

// The transport send of a frame by kind: 1 sent, 0 failed.
i32 transport_send(comm_port* port, const u8* frame, u32 len) {
  switch (port->vio.kind) {
    case VIO_KIND_TCP:
    case VIO_KIND_TLS:
    case VIO_KIND_RDMA:
    case VIO_KIND_UNIX:
    case VIO_KIND_GMTLS: return comm_inet_msg_send(port, frame, len);
    case VIO_KIND_UDP: return vioudp_msg_send(port, frame, len);
    case VIO_KIND_IPC: return comm_ipc_msg_send(port, frame, len);
    default: return 0;
  }
}

inline bool kind_sends(i32 kind) { return kind >= 0 && kind <= VIO_KIND_MAX && kind != VIO_KIND_CLOSED; }

}  // namespace

i32 comm_msg_send_cpr_zip(qzenv* env, comm_port* port, u8* msg, u32 total, u8** out_msg, u32* out_total) {
  u32 cap = zlib_capacity(total);
  for (;;) {
    u8* buf = comm_alloc_msg_buf(env, &port->cpr_buf, &port->cpr_buf_cap, cap);
    if (buf == nullptr) return cpr_failed(port, msg);
    u32 out_len = cap - CPR_HDR;
    i32 r = cpr_compress(buf + CPR_HDR, &out_len, msg + HDR, total - HDR, nullptr);
    if (r == CPR_OK) {
      build_cpr_frame(msg, total, buf, out_len, out_msg, out_total);
      return 0;
    }
    u32 grown = zlib_capacity(out_len);
    // Too small: grow by what the compressor reported, never in a circle.
    if (r != CPR_BUF_TOO_SMALL || grown <= cap || grown > COMM_MSG_MAX) return cpr_failed(port, msg);
    cap = grown;
  }
}

i32 comm_msg_send_cpr_snappy(qzenv* env, comm_port* port, u8* msg, u32 total, u8** out_msg, u32* out_total) {
  i64 bound = cpr_snpy_max_compressed_length(total - HDR);
  if (bound < 0 || bound + CPR_HDR > COMM_MSG_MAX) return cpr_failed(port, msg);
  u32 cap = static_cast<u32>(bound) + CPR_HDR;
  u8* buf = comm_alloc_msg_buf(env, &port->cpr_buf, &port->cpr_buf_cap, cap);
  if (buf == nullptr) return cpr_failed(port, msg);
  u32 out_len = cap - CPR_HDR;
  if (cpr_snpy_compress(msg + HDR, total - HDR, buf + CPR_HDR, &out_len, nullptr) != CPR_OK)
    return cpr_failed(port, msg);
  build_cpr_frame(msg, total, buf, out_len, out_msg, out_total);
  return 0;
}

i32 comm_msg_send_cpr(qzenv* env, comm_port* port, u8* msg, u32 total, u8** out_msg, u32* out_total) {
  switch (port->cpr_alg) {
    case COMM_CPR_ZLIB: return comm_msg_send_cpr_zip(env, port, msg, total, out_msg, out_total);
    case COMM_CPR_SNAPPY: return comm_msg_send_cpr_snappy(env, port, msg, total, out_msg, out_total);
    default: return EC_MESSAGE_COMPRESS_ERROR;
  }
}

i32 comm_msg_try_cpr(qzenv* env, comm_port* port, u8* msg, u32 total, u8** out_msg, u32* out_total) {
  *out_msg = msg;
  *out_total = total;
  // A host that switched compression off leaves byte 18 as the caller wrote it.
  if (env != nullptr && (env->flags & COMM_ENV_NO_MSG_CPR) != 0) return COMM_NOT_COMPRESSED;
  bool compress = false;
  if (port->vio.kind != VIO_KIND_IPC) {
    if (port->cpr_mode == COMM_CPR_ALL) compress = total > HDR;
    else if (port->cpr_mode == COMM_CPR_LARGE_REMOTE) compress = port->vio.local == 0 && total > COMM_CPR_LARGE;
  }
  if (!compress) {
    msg[COMM_HDR_CPR] = 0;
    return COMM_NOT_COMPRESSED;
  }
  return comm_msg_send_cpr(env, port, msg, total, out_msg, out_total);
}

i32 comm_msg_send_low(qzenv* env, comm_port* port, u8* msg, u32 total, i32 single) {
  if (!kind_sends(port->vio.kind)) return EC_CONNECTION_EXCEPTION;
  u8* frame = msg;
  u32 len = total;
  i32 r = comm_msg_try_cpr(env, port, msg, total, &frame, &len);
  if (r < 0) return r;
  // The compressed copy in the work buffer is the request in another form
  // (a login's password with it): wiped once the frame has left.
  u8* const packed = frame != msg ? frame : nullptr;
  const u32 packed_len = len;
  if (port->vio.kind != VIO_KIND_IPC && port->cipher_id != -1 && len > HDR) {
    r = encrypt_frame(env, port, &frame, &len);
    if (r < 0) return r;
  }
  bool trailer = false;
  if (port->vio.kind == VIO_KIND_IPC || port->integrity_mode != COMM_CHECK_CRC) {
    mark_check_bytes(frame, leaving_len(port, len));
  } else if (single != 0) {
    comm_msg_set_crc(frame, &len);
    trailer = true;
  }
  // Batches in CRC mode carry no mark at all (a host feature).
  if (port->integrity_mode == COMM_CHECK_BYTE_THEN_CRC) port->integrity_mode = COMM_CHECK_CRC;
  i32 sent = transport_send(port, frame, len);
  // The caller's header gets its body length back (RDMA keeps the frame as sent).
  if (trailer && port->vio.kind != VIO_KIND_RDMA) comm_msg_set_len(frame, len - HDR - COMM_MSG_CRC_LEN);
  if (packed != nullptr && port->vio.kind != VIO_KIND_RDMA) explicit_bzero(packed + HDR, packed_len - HDR);
  return sent == 1 ? 0 : EC_CONNECTION_EXCEPTION;
}

i32 comm_msg_send(qzenv* env, comm_port* port, u8* msg, u32 total) {
  i32 single = total >= HDR && comm_msg_len(msg) == total - HDR ? 1 : 0;
  return comm_msg_send_low(env, port, msg, total, single);
}

i32 comm_inet_msg_send(comm_port* port, const u8* frame, u32 len) {
  i64 t0 = port->stats_on == 1 ? qz_get_usec_tick_count() : 0;
  if (data_send_inet(port, frame, len) == 0) {
    port->send_count += 100;
    return 0;
  }
  port->send_count += 1;
  port->send_bytes += len;
  if (port->stats_on == 1) port->send_usec += qz_get_usec_tick_count() - t0;
  return 1;
}

i32 comm_msg_send_rio(qzenv*, comm_port* port, u8* msg, u32 len, const u8* extra, u32 extra_len) {
  if (!kind_sends(port->vio.kind)) return EC_CONNECTION_EXCEPTION;
  msg[COMM_HDR_CPR] = 0;
  mark_check_bytes(msg, leaving_len(port, len));
  if (transport_send(port, msg, len) != 1) return EC_CONNECTION_EXCEPTION;
  if (extra != nullptr && extra_len > 0 && transport_send(port, extra, extra_len) != 1) return EC_CONNECTION_EXCEPTION;
  return 0;
}

i32 comm_msg_send_simple(comm_port* port, u8* msg, u32 len) {
  if (!kind_sends(port->vio.kind)) return 0;
  mark_check_bytes(msg, leaving_len(port, len));
  return transport_send(port, msg, len);
}
