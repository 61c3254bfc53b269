// The System V IPC transport of a client: the connect through the server's
// IPC listener and the message send and receive over the private segment.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "comm/comm_ipc.h"
#include "comm/comm_internal.h"
#include "comm/comm_wake.h"
#include "comm/ipc_obj.h"
#include "qz/ipc.h"
#include "qz/mem.h"
#include "qz/os.h"

namespace {

constexpr u32 HDR = COMM_MSG_HDR_SIZE;

void connect_failed(comm_port* port, const char* step, int number) {
  port->err_code = COMM_ERR_CONNECT;
  comm_set_err_text(port, COMM_ERR_TEXT_SIZE - 1, "Can't connect to QZ server by IPC: %s errno(%d)", step, number);
}

ipc_info* port_info(comm_port* port) { return static_cast<ipc_info*>(port->ipc); }

// The listener's answer: word 0 and the three project ids.
bool read_answer(const ipc_info* lsnr, i32 words[4]) {
  qz_rd r = qz_rd_make(lsnr->addr, static_cast<size_t>(lsnr->size));
  for (int i = 0; i < 4; ++i) {
    const u8* p = nullptr;
    if (!qz_rd_view(&r, sizeof(i32), &p)) return false;
    std::memcpy(&words[i], p, sizeof(i32));
  }
  return true;
}

// Opens and attaches the private objects the answer names.
bool open_private(ipc_info* info, const i32 words[4]) {
  if (ipc_info_open(info, words[1], IPC_SEG_SIZE) != 0) return false;
  if (ipc_info_trusted(info) == 0) return false;
  if (ipc_sema_open(&info->wr, words[2]) == 0 || ipc_sema_open(&info->rd, words[3]) == 0) return false;
  return ipc_info_attach(info) == 0;
}

bool shut(comm_port* port) { return __atomic_load_n(&static_cast<comm_ipc_rec*>(port->ipc)->shut, __ATOMIC_ACQUIRE) != 0; }

// A wait for the reply is cut into slices; between two the receive looks
// whether the server can still answer.
constexpr u32 WAIT_SLICE_MS = 100;

bool recv_failed(comm_port* port, int number, const char* why) {
  port->err_code = number;
  comm_set_err_text(port, COMM_ERR_TEXT_SIZE - 1, "ipc receive failed%s errno(%d)", why, number);
  return false;
}

// Waits on the private read semaphore for the reply, no longer than the
// port's receive time-out and its receive deadline allow (none when 0).  A
// server that is gone (killed, or its objects removed) ends the wait at
// once, whatever they allow.  True when the reply is there; false with
// the port's error set.
bool wait_reply(comm_port* port, ipc_info* info) {
  i64 end = 0;
  if (port->vio.rcv_timeout_ms != 0)
    end = qz_get_usec_tick_count() + static_cast<i64>(port->vio.rcv_timeout_ms) * 1000;
  if (port->recv_deadline_usec != 0 && (end == 0 || port->recv_deadline_usec < end)) end = port->recv_deadline_usec;
  for (;;) {
    u32 slice = WAIT_SLICE_MS;
    if (end != 0) {
      const i64 left_us = end - qz_get_usec_tick_count();
      if (left_us <= 0) return recv_failed(port, ETIMEDOUT, "");
      if (left_us < static_cast<i64>(slice) * 1000) slice = static_cast<u32>((left_us + 999) / 1000);
    }
    if (ipc_sema_p_timed(&info->rd, slice, 0) == 1) return true;
    if (errno != EAGAIN) return recv_failed(port, errno, "");
    if (ipc_info_peer_gone(info) != 0) return recv_failed(port, ECONNRESET, ", the server is gone,");
    if (shut(port)) return recv_failed(port, ECONNRESET, ", the link was shut down,");
  }
}

// Takes a semaphore of the listener (mutex 1: its mutex, with SEM_UNDO)
// before the connect's deadline (comm_connect_deadline, 0: none).  A
// semaphore cannot be polled: the wait goes in slices, between which the
// port's wake-up ends it and a listener that can no longer answer (its
// server gone: a server stopped and then killed never gives its
// semaphores back) fails it, with or without a deadline.  1 taken; 0 not,
// with errno EAGAIN when the time passed, ECANCELED when woken,
// ECONNRESET when the listener is gone, or the semaphore's failure.
i32 wait_listener(const comm_port* port, const ipc_info* lsnr, ipc_sema* sema, i64 end, i32 mutex) {
  const i32 left = comm_connect_left_ms(end);
  if (left == 0) {
    errno = EAGAIN;
    return 0;
  }
  auto take = [&](u32 slice) -> i32 {
    if (ipc_sema_p_timed(sema, slice, mutex) == 1) return 1;
    if (errno != EAGAIN) return -1;
    if (ipc_lsnr_gone(lsnr) != 0) {
      errno = ECONNRESET;
      return -1;
    }
    return 0;
  };
  return comm_wait_in_slices(port, left < 0 ? 0u : static_cast<u32>(left), take) == 1 ? 1 : 0;
}

// What a failed wait for the listener says.
const char* listener_wait_failure(const char* otherwise, int number) {
  return number == ECONNRESET ? "the listener is gone" : otherwise;
}

}  // namespace

i32 comm_ipc_server_connect(comm_port* port) {
  ipc_info* info = port_info(port);
  if (info == nullptr) {
    port->err_code = COMM_ERR_OUT_OF_MEMORY;
    comm_set_err_text(port, COMM_ERR_TEXT_SIZE - 1, "ipc record missing");
    return 0;
  }
  ipc_mutex mutex{-1, -1};
  if (ipc_mutex_open(&mutex, IPC_LSNR_MUTEX_PROJ) == 0) {
    connect_failed(port, "no listener", errno);
    return 0;
  }
  ipc_info lsnr;
  ipc_info_init(&lsnr);
  if (ipc_info_open(&lsnr, IPC_LSNR_SEG_PROJ, IPC_LSNR_SEG_SIZE) != 0) {
    connect_failed(port, "no listener segment", errno);
    return 0;
  }
  if (ipc_info_trusted(&lsnr) == 0) {
    connect_failed(port, "listener segment of another owner or open to others", EPERM);
    return 0;
  }
  if (ipc_info_attach(&lsnr) != 0) {
    connect_failed(port, "listener segment not attached", errno);
    return 0;
  }
  ipc_sema lwr{-1, -1};
  ipc_sema lrd{-1, -1};
  if (ipc_sema_open(&lwr, IPC_LSNR_WRITE_PROJ) == 0 || ipc_sema_open(&lrd, IPC_LSNR_READ_PROJ) == 0) {
    connect_failed(port, "no listener semaphores", errno);
    ipc_info_close_handle(&lsnr);
    return 0;
  }
  // The mutex and the answer share the connect's one deadline.
  const i64 end = comm_connect_deadline(port);
  if (wait_listener(port, &lsnr, &mutex, end, 1) == 0) {
    const int e = errno;
    connect_failed(port, listener_wait_failure("listener busy", e), e);
    ipc_info_close_handle(&lsnr);
    return 0;
  }
  i32 words[4] = {-1, 0, 0, 0};
  const i32 pid = static_cast<i32>(getpid());
  bool asked = ipc_sema_set_val(&lrd, 0) == 1;
  if (asked) {
    std::memcpy(lsnr.addr, &pid, sizeof pid);
    asked = ipc_sema_v(&lwr) == 1 && wait_listener(port, &lsnr, &lrd, end, 0) == 1;
  }
  const int wait_errno = errno;
  const bool answered = asked && read_answer(&lsnr, words);
  ipc_mutex_exit(&mutex);
  if (!answered) {
    connect_failed(port, listener_wait_failure("no answer from the listener", wait_errno), wait_errno);
    ipc_info_close_handle(&lsnr);
    return 0;
  }
  info->peer_answer = words[0];
  if (words[0] == IPC_ANSWER_REFUSED) {
    connect_failed(port, "refused by the listener", 0);
    ipc_info_close_handle(&lsnr);
    return 0;
  }
  if (!open_private(info, words)) {
    connect_failed(port, "private segment or semaphores not opened", errno);
    ipc_info_close_handle(&lsnr);
    ipc_info_close_handle(info);
    const u8 role = info->role;
    const i32 answer = info->peer_answer;
    ipc_info_init(info);
    info->role = role;
    info->peer_answer = answer;
    return 0;
  }
  ipc_info_close_handle(&lsnr);
  return 1;
}

i32 comm_ipc_msg_send(comm_port* port, const u8* msg, u32 len) {
  ipc_info* info = port_info(port);
  if (info == nullptr || info->addr == nullptr || len < HDR) {
    port->err_code = EBADF;
    comm_set_err_text(port, COMM_ERR_TEXT_SIZE - 1, "ipc port not connected");
    return 0;
  }
  auto* seg = static_cast<u8*>(info->addr);
  if (len <= static_cast<u32>(info->size)) {
    std::memcpy(seg, msg, len);
    return ipc_sema_v(&info->wr);
  }
  // Too long: the peer sees only the header, its body length -1.
  std::memcpy(seg, msg, HDR);
  comm_msg_set_len(seg, IPC_BODY_TOO_LONG);
  ipc_sema_v(&info->wr);
  port->err_code = COMM_ERR_MSG_TOO_LONG;
  comm_set_err_text(port, COMM_ERR_TEXT_SIZE - 1, "msg too long to %u", len);
  return 0;
}

void comm_ipc_shut(comm_port* port) {
  if (port->ipc != nullptr) __atomic_store_n(&static_cast<comm_ipc_rec*>(port->ipc)->shut, 1u, __ATOMIC_RELEASE);
}

i32 comm_ipc_msg_ready(comm_port* port) {
  ipc_info* info = port_info(port);
  if (info == nullptr || info->addr == nullptr || port->vio.kind == VIO_KIND_CLOSED) return EC_CONNECTION_EXCEPTION;
  // The server gives the read semaphore when the reply is in the segment;
  // its value is read, not taken, so the receive still finds it.
  const i32 given = ipc_sema_get_val(&info->rd);
  if (given > 0) return 0;
  if (given < 0 || ipc_info_peer_gone(info) != 0) return EC_CONNECTION_EXCEPTION;
  return 100;
}

i32 comm_ipc_msg_recv(qzenv* env, rt_memobj* mem, comm_port* port, u32* len, u8** buf, u32 cap) {
  ipc_info* info = port_info(port);
  if (info == nullptr || info->addr == nullptr) {
    port->err_code = EBADF;
    comm_set_err_text(port, COMM_ERR_TEXT_SIZE - 1, "ipc port not connected");
    return 0;
  }
  if (!wait_reply(port, info)) return 0;
  if (port->vio.kind == VIO_KIND_CLOSED) {
    port->vio.kind = VIO_KIND_IPC;
    return 0;
  }
  // The segment is the peer's: its body length is read once and bounded.
  const auto size = static_cast<u32>(info->size);
  qz_rd r = qz_rd_make(info->addr, size);
  u32 body = 0;
  if (!qz_rd_skip(&r, COMM_HDR_LEN) || !qz_rd_u32(&r, &body)) return 0;
  if (body == IPC_BODY_TOO_LONG) {
    *len = IPC_BODY_TOO_LONG;
    return 0;
  }
  if (size < HDR || body > size - HDR) {
    port->err_code = COMM_ERR_MSG_TOO_LONG;
    comm_set_err_text(port, COMM_ERR_TEXT_SIZE - 1, "msg too long to %u", body);
    return 0;
  }
  const u32 total = body + HDR;
  *len = total;
  if (total > cap) {
    void* block = mem != nullptr && mem->alloc != nullptr ? mem->alloc(env, mem->ctx, total, __FILE__, __LINE__)
                                 : mem_malloc_ex(env, total, __FILE__, __LINE__);
    if (block == nullptr) {
      port->err_code = COMM_ERR_OUT_OF_MEMORY;
      comm_set_err_text(port, COMM_ERR_TEXT_SIZE - 1, "comm_inet_msg_recv_more msg mem alloc failed to %d",
                        static_cast<i32>(total));
      return 0;
    }
    *buf = static_cast<u8*>(block);
  }
  std::memcpy(*buf, info->addr, total);
  return 1;
}
