// Socket transfer: send everything, receive everything, receive what one
// read brings, peek, and one message-let, all sharing one retry decision.
//
// The rules: an interrupted or would-block transfer waits as long as the
// socket's own time-out of its direction allows (forever when none is
// set) and then reports ETIMEDOUT; ETIMEDOUT itself gets five more chances
// on a receive only when no receive time-out was asked for; a peer close
// (a read of 0) is final; and only the plain socket's operations are
// retried, so a TLS failure (whose own layer already waited) is final.
// A port's receive deadline bounds a whole receive: before each read the
// socket's receive time-out is cut to the time left, and a read that
// would start past the deadline fails with ETIMEDOUT.
#include <cerrno>

#include "comm/comm_internal.h"
#include "elog/tick.h"
#include "os/os_thread.h"

namespace {

constexpr i32 DIR_SEND = 0;
constexpr i32 DIR_RECV = 1;
constexpr u32 ERR_TEXT_MAX = COMM_ERR_TEXT_SIZE - 1;

inline u32 since(u32 tick) { return qz_get_tick_count_interval(tick, qz_get_tick_count()); }

inline bool send_may_retry(const comm_port* port) {
  // Only the RDMA send is never retried: a failed one may have sent some
  // of its chunks already.
  return port->vio.kind != VIO_KIND_RDMA;
}
inline bool recv_may_retry(const comm_port* port) { return port->vio.ops.recv == viosocket_recv; }
inline bool peek_may_retry(const comm_port* port) { return port->vio.ops.peek == viosocket_peek; }

// One call of an operation with errno cleared first, so that a peer close
// (0) leaves error number 0.
inline i32 op_recv(comm_port* port, u8* buf, u32 len) {
  errno = 0;
  return port->vio.ops.recv(&port->vio, buf, len);
}
inline i32 op_peek(comm_port* port, u8* buf, u32 len) {
  errno = 0;
  return port->vio.ops.peek(&port->vio, buf, len);
}
inline i32 op_send(comm_port* port, const u8* buf, u32 len) {
  errno = 0;
  return port->vio.ops.send(&port->vio, buf, len);
}

// Before one read under a receive deadline: false (ETIMEDOUT) once it
// passed; else the socket waits no longer than the time left.
bool within_deadline(comm_port* port) {
  if (port->recv_deadline_usec == 0) return true;
  const i64 left_us = port->recv_deadline_usec - qz_get_usec_tick_count();
  if (left_us <= 0) {
    errno = ETIMEDOUT;
    port->err_code = ETIMEDOUT;
    return false;
  }
  const u64 left_ms = (static_cast<u64>(left_us) + 999) / 1000;
  const u32 ms = left_ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(left_ms);
  if (port->vio.rcv_timeout_ms == 0 || port->vio.rcv_timeout_ms > ms) viosocket_settimeout(&port->vio, 0, ms);
  return true;
}

// The send loop of data_send_inet and data_send_inet_ex2; from_start makes
// the elapsed time count from the call instead of the first failure.
i32 send_all(comm_port* port, const u8* data, u32 len, bool from_start, const char* name) {
  u32 start = from_start ? qz_get_tick_count() : 0;
  bool failed = false;
  u32 retries = 0;
  u32 done = 0;
  while (done < len) {
    i32 n = op_send(port, data + done, len - done);
    if (n > 0) {
      done += static_cast<u32>(n);
      continue;
    }
    if (n == 0) continue;
    if (!failed && !from_start) start = qz_get_tick_count();
    failed = true;
    comm_inet_set_errno(port);
    comm_set_err_text(port, ERR_TEXT_MAX, "Error occurs in %s, code %d", name, port->err_code);
    if (!send_may_retry(port) || socket_err_should_retry(n, port, retries, DIR_SEND, since(start)) == 0) return 0;
    os_thread_sleep(10);
    if (++retries % 8 == 0)
      elog_report_ex(EL_WARNING, "%s retry %d time, data_len:%d, code:%d", name, static_cast<int>(retries),
                     static_cast<int>(len - done), port->err_code);
  }
  return 1;
}

// The receive loop of data_recv_inet and its ex2 form: 1 all in, 0 failed
// (*got: what arrived).
i32 recv_all(comm_port* port, u8* buf, u32 len, u32* got) {
  u32 start = qz_get_tick_count();
  u32 retries = 0;
  *got = 0;
  while (*got < len) {
    if (!within_deadline(port)) return 0;
    i32 n = op_recv(port, buf + *got, len - *got);
    if (n > 0) {
      *got += static_cast<u32>(n);
      continue;
    }
    comm_inet_set_errno(port);
    if (!recv_may_retry(port) || socket_err_should_retry(n, port, retries, DIR_RECV, since(start)) == 0) return 0;
    os_thread_sleep(1);
    retries++;
  }
  return 1;
}

// One read (recv or peek) retried as data_recv_inet_once: 1 with *got, 0.
i32 read_once(comm_port* port, u8* buf, u32* got, u32 len, bool peek, const char* name) {
  u32 first = 0;
  u32 retries = 0;
  bool may_retry = recv_may_retry(port);
  for (;;) {
    if (!within_deadline(port)) {
      comm_set_err_text(port, ERR_TEXT_MAX, "Failure occurs in %s, code(%d) len(%d)", name, port->err_code,
                        static_cast<int>(len));
      return 0;
    }
    i32 n = peek ? op_peek(port, buf, len) : op_recv(port, buf, len);
    if (n > 0 || (n == 0 && len == 0)) {
      *got = static_cast<u32>(n);
      return 1;
    }
    if (retries == 0) first = qz_get_tick_count();
    comm_inet_set_errno(port);
    if (!may_retry || socket_err_should_retry(n, port, retries, DIR_RECV, since(first)) == 0) {
      comm_set_err_text(port, ERR_TEXT_MAX, "Failure occurs in %s, code(%d) len(%d, %d)", name, port->err_code,
                        static_cast<int>(len), n);
      return 0;
    }
    os_thread_sleep(1);
    retries++;
  }
}

}  // namespace

i32 comm_inet_set_errno(comm_port* port) {
  port->err_code = errno;
  return port->err_code;
}

i32 socket_err_should_retry(i32 result, comm_port* port, u32 retries, i32 direction, u32 elapsed_ms) {
  if (port->vio.kind == VIO_KIND_CLOSED || result >= 0) return 0;
  i32 e = port->err_code;
  if (e == EINTR || e == EAGAIN) {
    if (direction == DIR_RECV || direction == DIR_SEND) {
      u32 t = direction == DIR_RECV ? port->vio.rcv_timeout_ms : port->vio.snd_timeout_ms;
      if (t == 0 || elapsed_ms < t) return 1;
    }
    port->err_code = ETIMEDOUT;
    elog_report_ex(EL_INFO, "socket_err_should_retry false errno:%d, adjust to %d", e, ETIMEDOUT);
    return 0;
  }
  if (e == ETIMEDOUT) {
    if ((direction == DIR_RECV && port->vio.rcv_timeout_ms != 0) ||
        (direction == DIR_SEND && port->vio.snd_timeout_ms != 0))
      return 0;
    if (direction == DIR_RECV && retries <= 4) {
      elog_report_ex(EL_INFO, "socket_err_should_retry true errno:%d", e);
      return 1;
    }
    elog_report_ex(EL_INFO, "socket_err_should_retry false errno:%d", e);
    return 0;
  }
  if (e == 0 || e == ENOENT) return 0;
  elog_report_ex(EL_INFO, "socket_err_should_retry false errno:%d", e);
  return 0;
}

i32 data_send_inet(comm_port* port, const u8* data, u32 len) {
  return send_all(port, data, len, false, "data_send_inet");
}

i32 data_send_inet_ex(comm_port* port, const u8* data, u32 len) {
  port->vio.ops.settimeout(&port->vio, 1, port->xfer_send_timeout_ms);
  i32 n = op_send(port, data, len);
  if (n == static_cast<i32>(len)) return 1;
  comm_inet_set_errno(port);
  comm_set_err_text(port, ERR_TEXT_MAX, "Error occurs in data_send_inet_ex, code %d", port->err_code);
  return 0;
}

i32 data_send_inet_ex2(void*, comm_port* port, const u8* data, u32 len) {
  if (send_all(port, data, len, true, "data_send_inet_ex2") != 0) return 0;
  comm_set_err_text(port, ERR_TEXT_MAX, "Error occurs in data_send_inet_ex2, code %d", port->err_code);
  return port->err_code == ETIMEDOUT ? EC_COMMUNICATION_TIMED_OUT : EC_CONNECTION_EXCEPTION;
}

i32 data_recv_inet(comm_port* port, u8* buf, i32 len) {
  if (len <= 0) return 1;
  u32 got = 0;
  if (recv_all(port, buf, static_cast<u32>(len), &got) != 0) return 1;
  comm_set_err_text(port, ERR_TEXT_MAX, "Error occurs in data_recv_inet, code %d", port->err_code);
  return 0;
}

i32 data_recv_inet_ex2(void*, comm_port* port, u8* buf, u32 len, u32* got) {
  if (recv_all(port, buf, len, got) != 0) return 0;
  if (port->err_code == 0) return 0;
  comm_set_err_text(port, ERR_TEXT_MAX, "Error occurs in data_recv_inet, code %d", port->err_code);
  return port->err_code == ETIMEDOUT ? EC_COMMUNICATION_TIMED_OUT : EC_CONNECTION_EXCEPTION;
}

i32 data_recv_inet_ex(comm_port* port, u8* buf, i32 len) {
  if (len < 1) return 0;
  port->vio.ops.settimeout(&port->vio, 0, port->xfer_recv_timeout_ms);
  u32 start = qz_get_tick_count();
  u32 retries = 0;
  for (;;) {
    i32 n = op_recv(port, buf, static_cast<u32>(len));
    if (n > 0) {
      buf[n] = 0;
      return 1;
    }
    comm_inet_set_errno(port);
    if (!recv_may_retry(port) || socket_err_should_retry(n, port, retries, DIR_RECV, since(start)) == 0) {
      comm_set_err_text(port, ERR_TEXT_MAX, "Error occurs in data_recv_inet_ex, code %d", port->err_code);
      return 0;
    }
    os_thread_sleep(1);
    retries++;
  }
}

i32 data_recv_inet_once(comm_port* port, u8* buf, u32* got, u32 len) {
  return read_once(port, buf, got, len, false, "data_recv_inet_once");
}

i32 data_peek_inet_once(comm_port* port, u8* buf, u32* got, u32 len) {
  return read_once(port, buf, got, len, true, "data_peek_inet_once");
}

i32 data_recv_inet_once_try(comm_port* port, u8* buf, u32* got, u32 len) {
  u32 start = qz_get_tick_count();
  i32 n = op_recv(port, buf, len);
  if (n > 0 || (n == 0 && len == 0)) {
    *got = static_cast<u32>(n);
    return 1;
  }
  *got = 0;
  comm_inet_set_errno(port);
  if ((recv_may_retry(port) && socket_err_should_retry(n, port, 0, DIR_RECV, since(start)) != 0) || n == 0 ||
      port->err_code == ETIMEDOUT)
    return 100;
  comm_set_err_text(port, ERR_TEXT_MAX, "Failure occurs in data_recv_inet_once, code(%d) len(%d, %d)", port->err_code,
                    static_cast<int>(len), n);
  return 0;
}

i32 comm_inet_msg_recv_fixed(comm_port* port, u8* buf, u32 len) {
  if (len == 0) {
    u32 got = 0;
    return data_recv_inet_once(port, buf, &got, 0);
  }
  if (len > 0x7FFFFFFFu) return 0;
  return data_recv_inet(port, buf, static_cast<i32>(len));
}

i32 comm_rdma_msg_recv_once(comm_port* port, u8* buf, u32* len) {
  u32 got = 0;
  i32 r = data_recv_inet_once(port, buf, &got, *len);
  *len = r == 1 ? got : 0;
  return r;
}

i32 comm_inet_msg_peek(comm_port* port, u32* got, u8* buf, u32 len) {
  i32 n = op_peek(port, buf, len);
  if (n > 0) {
    *got = static_cast<u32>(n);
    return 1;
  }
  comm_inet_set_errno(port);
  comm_set_err_text(port, ERR_TEXT_MAX, "Error occurs when msg peek, code %d", port->err_code);
  *got = 0;
  return port->err_code == EAGAIN || port->err_code == EINTR ? 1 : 0;
}

i32 comm_inet_msg_peek_retry(comm_port* port, u32* got, u8* buf, u32 len) {
  u32 first = 0;
  u32 retries = 0;
  for (;;) {
    i32 n = op_peek(port, buf, len);
    if (n > 0) {
      *got = static_cast<u32>(n);
      return 1;
    }
    if (retries == 0) first = qz_get_tick_count();
    comm_inet_set_errno(port);
    if (!peek_may_retry(port) || socket_err_should_retry(n, port, retries, DIR_RECV, since(first)) == 0) {
      comm_set_err_text(port, ERR_TEXT_MAX, "Error occurs when msg peek, code %d", port->err_code);
      *got = 0;
      return 0;
    }
    os_thread_sleep(1);
    retries++;
  }
}

i32 comm_msg_peek(comm_port* port, u32* got, u8* buf, u32 len, i32 retry) {
  i32 kind = port->vio.kind;
  if (kind == VIO_KIND_IPC || kind < 0 || kind > VIO_KIND_MAX) return -1;
  if (kind == VIO_KIND_CLOSED) return EC_CONNECTION_EXCEPTION;
  i32 r = retry == 1 ? comm_inet_msg_peek_retry(port, got, buf, len) : comm_inet_msg_peek(port, got, buf, len);
  return r == 1 ? 0 : EC_CONNECTION_EXCEPTION;
}

namespace {

// The first read of a message-let with first set: no waiting.  1 data, 100
// nothing there, 0 failed.
i32 mlet_first_read(comm_port* port, u8* buf, u32 want, u32* held) {
  u32 n = 0;
  i32 r = data_recv_inet_once_try(port, buf, &n, want);
  port->vio.ops.settimeout(&port->vio, 0, 0);
  port->xfer_recv_timeout_ms = 0;
  if (r == 1) *held += n;
  return r;
}

}  // namespace

i32 comm_inet_msg_recv_one_mlet(comm_port* port, u8* buf, u32 cap, u32 head, i32 first, u32* got) {
  *got = 0;
  if (head < 4 || head > cap) return 0;
  bool rdma = port->vio.kind == VIO_KIND_RDMA;
  if (first != 0) {
    port->vio.ops.settimeout(&port->vio, 0, 1000);
    port->xfer_recv_timeout_ms = 1000;
  }
  u32 held = 0;
  bool first_read = first != 0;
  while (held < head) {
    u32 want = rdma ? cap - held : head - held;
    if (first_read) {
      first_read = false;
      i32 r = mlet_first_read(port, buf + held, want, &held);
      if (r == 0) return 0;
      if (r == 100) return 1;
      continue;
    }
    u32 n = 0;
    if (data_recv_inet_once(port, buf + held, &n, want) == 0) return 0;
    held += n;
  }
  u32 total = comm_rd_u32(buf);
  if (total > cap) {
    comm_inet_set_oversize_error(port, total);
    return 0;
  }
  if (held > total) return 0;
  if (held < total && data_recv_inet(port, buf + held, static_cast<i32>(total - held)) == 0) return 0;
  *got = total;
  return 1;
}

void comm_inet_set_oversize_error(comm_port* port, u32 len) {
  port->err_code = COMM_ERR_MSG_TOO_LONG;
  comm_set_err_text(port, ERR_TEXT_MAX, "msg too long to %u", len);
}
