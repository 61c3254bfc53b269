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
// once, whatever they allow; a link shut down (comm_ipc_shut) ends it
// within a slice.  True when the reply is there; false with the port's
// error set.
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
    // A link shut down by the time the reply is taken reads nothing more:
    // the kill that shut it ends the wait, as it ends a socket's.
    if (ipc_sema_p_timed(&info->rd, slice, 0) == 1)
      return shut(port) ? recv_failed(port, ECONNRESET, ", the link was shut down,") : true;
    if (errno != EAGAIN) return recv_failed(port, errno, "");
    if (ipc_info_peer_gone(info) != 0) return recv_failed(port, ECONNRESET, ", the server is gone,");
    if (shut(port)) return recv_failed(port, ECONNRESET, ", the link was shut down,");
  }
}

// The listener's read semaphore counts what a client holding the
// listener's mutex has to collect: the listener gives one with each
// answer, and a client that asked and will not take its answer adds one,
// a mark that tells the next holder to take that answer first (so that it
// never takes another client's answer for its own) and to give back the
// connection it names.  A client arms the mark with an undo before it
// asks, so that its process's end places it too, before the mutex goes
// back: the system takes back a process's undo steps newest set first,
// and the mark's set gets its first step of the process after the mutex's.
// The request and the mark are on two semaphore sets, which no one
// operation spans: armed first, a process that ends between the two
// leaves a mark without a request (which the next holder passes over),
// never a request without a mark.
constexpr ipc_sema_step ARM[] = {{1, false}, {-1, true}};
constexpr ipc_sema_step DISARM[] = {{1, true}, {-1, false}};
constexpr ipc_sema_step TAKE_ARMED[] = {{-1, false}, {1, true}, {-1, false}};  // the answer, the mark disarmed
constexpr ipc_sema_step TAKE[] = {{-1, false}};
constexpr ipc_sema_step PLACE_ARMED[] = {{1, true}};
constexpr ipc_sema_step PLACE[] = {{1, false}};
constexpr ipc_sema_step TAKE_LEFT[] = {{-2, false}};  // a mark and its answer

// A set of steps and their count.
struct steps_of {
  const ipc_sema_step* steps;
  u32 n;
};
template <u32 N>
constexpr steps_of op_of(const ipc_sema_step (&s)[N]) {
  return {s, N};
}

// The listener's objects as a connect uses them.
struct lsnr_objs {
  ipc_mutex mutex{-1, -1};
  ipc_info seg{};
  ipc_sema wr{-1, -1};        // a request is there
  ipc_sema rd{-1, -1};        // an answer (or a mark) is there
  ipc_lsnr_server server{};  // who serves it, as ipc_lsnr_gone learns it
};

// Applies steps to a semaphore of the listener (the mutex, with undo,
// or its read semaphore) before the connect's deadline
// (comm_connect_deadline, 0: none).  A semaphore cannot be polled: the
// wait goes in slices, between which the port's wake-up ends it and a
// listener that can no longer answer fails it, with or without a
// deadline.  With idle set, a listener that waits for a request with none
// pending ends the wait too: it has given every answer it had.  1 done;
// 0 not, with errno EAGAIN when the time passed, ECANCELED when woken,
// ECONNRESET when the listener is gone, ENOMSG when it is idle, or the
// semaphore's failure.
i32 wait_listener(const comm_port* port, lsnr_objs* l, ipc_sema* sema, steps_of op, i64 end, bool idle = false) {
  const i32 left = comm_connect_left_ms(end);
  if (left == 0) {
    errno = EAGAIN;
    return 0;
  }
  auto take = [&](u32 slice) -> i32 {
    if (ipc_sema_steps(sema, op.steps, op.n, static_cast<i32>(slice)) == 1) return 1;
    if (errno != EAGAIN) return -1;
    if (ipc_lsnr_gone(&l->seg, &l->wr, &l->server) != 0) {
      errno = ECONNRESET;
      return -1;
    }
    if (idle && ipc_sema_get_val(&l->wr) == 0 && ipc_sema_waiters(&l->wr) > 0) {
      // An answer given just before the listener turned to wait is there.
      if (ipc_sema_steps(sema, op.steps, op.n, 0) == 1) return 1;
      errno = ENOMSG;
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

// Gives back the connection an answer made for a client that no longer
// wants it: its private segment mapped and unmapped, which tells the
// server that its client has come and gone.
void give_back(const i32 words[4]) {
  if (words[0] == IPC_ANSWER_REFUSED) return;
  ipc_info c;
  ipc_info_init(&c);
  if (ipc_info_open(&c, words[1], IPC_SEG_SIZE) == 0 && ipc_info_trusted(&c) != 0 && ipc_info_attach(&c) == 0)
    ipc_info_close_handle(&c);
}

// Before a holder of the mutex asks, it takes an answer that a client
// before it asked for and left with a mark: it waits for that answer and
// gives its connection back.  A mark whose answer will not come (its
// client ended between arming it and giving its request) ends the wait
// once the listener is idle.  Then the semaphore starts from 0.  1, or 0
// with errno as wait_listener's.
i32 take_leftover(const comm_port* port, lsnr_objs* l, i64 end) {
  if (ipc_sema_get_val(&l->rd) > 0) {
    if (wait_listener(port, l, &l->rd, op_of(TAKE_LEFT), end, true) == 1) {
      i32 words[4] = {IPC_ANSWER_REFUSED, 0, 0, 0};
      if (read_answer(&l->seg, words)) give_back(words);
    } else if (errno != ENOMSG) {
      return 0;
    }
  }
  return ipc_sema_set_val(&l->rd, 0);
}

// Applies steps that never wait (none takes more than the steps before
// it gave), keeping errno.
void apply_keeping_errno(ipc_sema* sema, steps_of op) {
  const int e = errno;
  ipc_sema_steps(sema, op.steps, op.n, -1);
  errno = e;
}

// Asks the listener under its mutex, the listener's segment attached: the
// answer's words, 1; or 0 with errno as wait_listener's.  A request once
// given is answered to its client or left marked for the next.  Before it
// asks, it looks whether the listener can answer, which also tells it who
// took the last request: its own request hides that from the write
// semaphore until the server takes it.
i32 ask_listener(const comm_port* port, lsnr_objs* l, i64 end, i32 words[4]) {
  if (take_leftover(port, l, end) == 0) return 0;
  if (ipc_lsnr_gone(&l->seg, &l->wr, &l->server) != 0) {
    errno = ECONNRESET;
    return 0;
  }
  const i32 pid = static_cast<i32>(getpid());
  std::memcpy(l->seg.addr, &pid, sizeof pid);
  const steps_of arm = op_of(ARM);
  const bool armed = ipc_sema_steps(&l->rd, arm.steps, arm.n, -1) == 1;
  if (ipc_sema_v(&l->wr) == 0) {
    if (armed) apply_keeping_errno(&l->rd, op_of(DISARM));
    return 0;
  }
  if (g_comm_ipc_asked_hook != nullptr) g_comm_ipc_asked_hook();
  if (wait_listener(port, l, &l->rd, armed ? op_of(TAKE_ARMED) : op_of(TAKE), end) == 1)
    return read_answer(&l->seg, words) ? 1 : 0;
  apply_keeping_errno(&l->rd, armed ? op_of(PLACE_ARMED) : op_of(PLACE));
  return 0;
}

}  // namespace

void (*g_comm_ipc_asked_hook)() = nullptr;

i32 comm_ipc_server_connect(comm_port* port) {
  ipc_info* info = port_info(port);
  if (info == nullptr) {
    port->err_code = COMM_ERR_OUT_OF_MEMORY;
    comm_set_err_text(port, COMM_ERR_TEXT_SIZE - 1, "ipc record missing");
    return 0;
  }
  lsnr_objs l;
  if (ipc_mutex_open(&l.mutex, IPC_LSNR_MUTEX_PROJ) == 0) {
    connect_failed(port, "no listener", errno);
    return 0;
  }
  ipc_info_init(&l.seg);
  if (ipc_info_open(&l.seg, IPC_LSNR_SEG_PROJ, IPC_LSNR_SEG_SIZE) != 0) {
    connect_failed(port, "no listener segment", errno);
    return 0;
  }
  if (ipc_info_trusted(&l.seg) == 0) {
    connect_failed(port, "listener segment of another owner or open to others", EPERM);
    return 0;
  }
  if (ipc_sema_open(&l.wr, IPC_LSNR_WRITE_PROJ) == 0 || ipc_sema_open(&l.rd, IPC_LSNR_READ_PROJ) == 0) {
    connect_failed(port, "no listener semaphores", errno);
    return 0;
  }
  // The mutex, an answer left for this client to take and its own answer
  // share the connect's one deadline.  The segment is mapped only under
  // the mutex (see ipc_lsnr_gone).
  const i64 end = comm_connect_deadline(port);
  constexpr ipc_sema_step ENTER[] = {{-1, true}};
  if (wait_listener(port, &l, &l.mutex, op_of(ENTER), end) == 0) {
    const int e = errno;
    connect_failed(port, listener_wait_failure("listener busy", e), e);
    return 0;
  }
  i32 words[4] = {-1, 0, 0, 0};
  int wait_errno = 0;
  const bool attached = ipc_info_attach_unforked(&l.seg) == 0;
  const bool answered = attached && ask_listener(port, &l, end, words) == 1;
  if (!answered) wait_errno = errno;
  ipc_info_close_handle(&l.seg);
  ipc_mutex_exit(&l.mutex);
  if (!attached) {
    connect_failed(port, "listener segment not attached", wait_errno);
    return 0;
  }
  if (!answered) {
    connect_failed(port, listener_wait_failure("no answer from the listener", wait_errno), wait_errno);
    return 0;
  }
  info->peer_answer = words[0];
  if (words[0] == IPC_ANSWER_REFUSED) {
    connect_failed(port, "refused by the listener", 0);
    return 0;
  }
  if (!open_private(info, words)) {
    connect_failed(port, "private segment or semaphores not opened", errno);
    ipc_info_close_handle(info);
    const u8 role = info->role;
    const i32 answer = info->peer_answer;
    ipc_info_init(info);
    info->role = role;
    info->peer_answer = answer;
    return 0;
  }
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
      // The reply stays in the segment, whose turn is the client's again:
      // it is dropped whole, and the next request overwrites it.
      port->err_code = COMM_ERR_MSG_DROPPED;
      comm_set_err_text(port, COMM_ERR_TEXT_SIZE - 1, "comm_inet_msg_recv_more msg mem alloc failed to %d",
                        static_cast<i32>(total));
      return 0;
    }
    *buf = static_cast<u8*>(block);
  }
  std::memcpy(*buf, info->addr, total);
  return 1;
}
