// Named FIFO pairs between two processes of one machine: names, creation,
// opening with a time-out, and blocking exchange of byte blocks.
//
// The server reads "<base>_RD" and writes "<base>_WR"; the client opens the
// same FIFOs the other way round.  Both ends open each FIFO read-write, so an
// open never waits for the peer and a dead peer shows as silence (the reader
// times out) rather than as end of file.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/os_open.h"
#include "os/os_types.h"
#include "qz/elog.h"
#include "qz/os.h"

namespace {

// This text starts with PIPE_MARK, so generated names pass pipe_names_valid. A caller that picks
// its own base must put the mark in it as well, or os_pipe_open_server and os_pipe_get_name refuse
// the pipe.
constexpr char PIPE_PREFIX[] = "QZ_PIPE_NUMBER_";
constexpr char PIPE_MARK[] = "QZ_PIPE";
// FIFOs are readable and writable by their owner only.
constexpr mode_t PIPE_MODE = 0600;

// Raised atomically, so two threads that build a name in the same tick still get different ones.
// Relaxed order is enough because nothing but the number itself is shared.
i32 g_pipe_num = 0;

u32 elapsed_ms(u32 start_tick) { return qz_get_tick_count_interval(start_tick, qz_get_tick_count()); }

// strnlen looks one byte past the limit: a base of exactly OS_PIPE_BASE_MAX characters passes, and
// a longer one is refused without being scanned to its end.
bool pipe_names_set(os_pipe* p, const char* base) {
  size_t n = strnlen(base, OS_PIPE_BASE_MAX + 1);
  if (n > OS_PIPE_BASE_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::snprintf(p->name_rd, sizeof p->name_rd, "%s_RD", base);
  std::snprintf(p->name_wr, sizeof p->name_wr, "%s_WR", base);
  return true;
}

bool pipe_names_valid(const os_pipe* p) {
  return std::strstr(p->name_rd, PIPE_MARK) != nullptr && std::strstr(p->name_wr, PIPE_MARK) != nullptr;
}

// Storing -1 makes a second call on the same field harmless.
void close_fd(i32* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// Opens `rd_name` into p->rd and `wr_name` into p->wr, read-write and
// non-blocking, until both are open or the time-out passes; then makes both
// blocking.
i32 pipe_open_pair(os_pipe* p, const char* rd_name, const char* wr_name, u32 timeout_ms) {
  p->rd = -1;
  p->wr = -1;
  u32 start = qz_get_tick_count();
  for (;;) {
    // A descriptor gained in an earlier round is kept, and just the missing one is tried again.
    if (p->rd < 0) p->rd = os_open_gate(rd_name, O_RDWR | O_NONBLOCK | O_CLOEXEC, 0, nullptr);
    if (p->wr < 0) p->wr = os_open_gate(wr_name, O_RDWR | O_NONBLOCK | O_CLOEXEC, 0, nullptr);
    if (p->rd >= 0 && p->wr >= 0) break;
    // Tested after the attempt, so a time-out of 0 still tries both FIFOs once. Any open error is
    // retried until then, not just a missing FIFO. errno is saved because close may overwrite it.
    if (elapsed_ms(start) >= timeout_ms) {
      int e = errno;
      close_fd(&p->rd);
      close_fd(&p->wr);
      errno = e;
      return OS_FALSE;
    }
    os_thread_sleep(1);
  }
  // With the flag cleared, a write waits for room in the FIFO instead of failing with EAGAIN.
  // os_pipe_send needs that, since it gives up on a failed or short write.
  if (!clr_os_pipe_flag(p, O_NONBLOCK)) {
    int e = errno;
    close_fd(&p->rd);
    close_fd(&p->wr);
    errno = e;
    return OS_FALSE;
  }
  return OS_TRUE;
}

// F_SETFL replaces the status flags as a whole, so the current ones are read first and just the
// given bits change.
bool pipe_flag_change(i32 fd, i32 flags, bool set) {
  int cur = ::fcntl(fd, F_GETFL);
  if (cur < 0) return false;
  cur = set ? (cur | flags) : (cur & ~flags);
  return ::fcntl(fd, F_SETFL, cur) == 0;
}

}  // namespace

extern "C" {

// buf must hold OS_PIPE_NAME_SIZE bytes. The first call for pid 1234 at tick 5000 gives
// "QZ_PIPE_NUMBER_1_p1234_5000"; with no directory part, the FIFOs land in the working directory.
QZ_API i32 os_pipe_gen_name_with_pid(i32 pid, char* buf) {
  i32 seq = __atomic_add_fetch(&g_pipe_num, 1, __ATOMIC_RELAXED);
  std::snprintf(buf, OS_PIPE_NAME_SIZE, "%s%d_p%d_%lld", PIPE_PREFIX, seq, pid,
                static_cast<long long>(qz_get_tick_count()));
  return OS_TRUE;
}

// Makes the two FIFOs but leaves both descriptors at -1 until os_pipe_open_server. *exists
// separates a name collision, which a new name can cure, from other failures.
QZ_API i32 os_pipe_create_server_low(os_pipe* pipe, const char* base, i32* exists) {
  if (exists != nullptr) *exists = 0;
  pipe->rd = -1;
  pipe->wr = -1;
  if (!pipe_names_set(pipe, base)) return OS_FALSE;
  // Only a name this call made is removed on failure: a FIFO that already
  // existed belongs to someone else.
  if (::mkfifo(pipe->name_rd, PIPE_MODE) != 0) {
    int e = errno;
    if (exists != nullptr && e == EEXIST) *exists = 1;
    errno = e;
    return OS_FALSE;
  }
  if (::mkfifo(pipe->name_wr, PIPE_MODE) != 0) {
    int e = errno;
    if (exists != nullptr && e == EEXIST) *exists = 1;
    ::unlink(pipe->name_rd);
    errno = e;
    return OS_FALSE;
  }
  return OS_TRUE;
}

QZ_API i32 os_pipe_create_server(i32 pid, os_pipe* pipe) {
  char base[OS_PIPE_NAME_SIZE];
  i32 ok = OS_FALSE;
  // Only a collision is worth another round: each round takes a new sequence number and so a new
  // name.
  for (int attempt = 0; attempt < 3; ++attempt) {
    i32 exists = 0;
    os_pipe_gen_name_with_pid(pid, base);
    ok = os_pipe_create_server_low(pipe, base, &exists);
    if (ok || !exists) break;
    os_thread_sleep(10);
  }
  return ok;
}

QZ_API i32 os_pipe_open_server(os_pipe* pipe, u32 timeout_ms) {
  if (!pipe_names_valid(pipe)) {
    errno = EINVAL;
    return OS_FALSE;
  }
  return pipe_open_pair(pipe, pipe->name_rd, pipe->name_wr, timeout_ms);
}

QZ_API i32 os_pipe_open_client(const char* base, os_pipe* pipe, u32 timeout_ms) {
  pipe->rd = -1;
  pipe->wr = -1;
  if (!pipe_names_set(pipe, base)) return OS_FALSE;
  // The struct keeps the server's view of the names and just the opening is crossed, so a client's
  // rd is open on "<base>_WR".
  return pipe_open_pair(pipe, pipe->name_wr, pipe->name_rd, timeout_ms);
}

// Drops the three characters of "_RD": "QZ_PIPE_A_RD" gives back "QZ_PIPE_A", the base a client
// passes to os_pipe_open_client.
QZ_API i32 os_pipe_get_name(char* buf, const os_pipe* pipe) {
  if (!pipe_names_valid(pipe)) return OS_FALSE;
  size_t n = strnlen(pipe->name_rd, OS_PIPE_NAME_SIZE - 1);
  if (n < 3) return OS_FALSE;
  std::memcpy(buf, pipe->name_rd, n - 3);
  buf[n - 3] = '\0';
  return OS_TRUE;
}

QZ_API i32 set_os_pipe_flag(os_pipe* pipe, i32 flags) {
  bool a = pipe_flag_change(pipe->rd, flags, true);
  bool b = pipe_flag_change(pipe->wr, flags, true);
  return a && b ? OS_TRUE : OS_FALSE;
}

QZ_API i32 clr_os_pipe_flag(os_pipe* pipe, i32 flags) {
  bool a = pipe_flag_change(pipe->rd, flags, false);
  bool b = pipe_flag_change(pipe->wr, flags, false);
  return a && b ? OS_TRUE : OS_FALSE;
}

// The limit counts from start_tick, so a wait broken by a signal resumes with the rest: of 1000
// ms, 700 remain after 300. A time-out of 0 fails with ETIME without polling, even if data is
// ready.
QZ_API i32 waitfdtimed(i32 fd, u32 start_tick, u32 timeout_ms) {
  if (fd < 0) {
    errno = EBADF;
    return OS_FALSE;
  }
  for (;;) {
    u32 spent = elapsed_ms(start_tick);
    if (spent >= timeout_ms) {
      errno = ETIME;
      return OS_FALSE;
    }
    struct pollfd pfd = {fd, POLLIN, 0};
    // poll takes a signed int and waits without limit on a negative one, so larger remainders are
    // capped.
    int r = ::poll(&pfd, 1, static_cast<int>(timeout_ms - spent > 0x7FFFFFFFu ? 0x7FFFFFFFu : timeout_ms - spent));
    if (r < 0) {
      if (errno == EINTR) continue;
      return OS_FALSE;
    }
    if (r == 0) {
      errno = ETIME;
      return OS_FALSE;
    }
    // Tested before the error bits, so data still in the FIFO is delivered even when a hang-up is
    // reported with it.
    if (pfd.revents & POLLIN) return OS_TRUE;
    if (pfd.revents & POLLERR) aq_printf_inner("fifo: error\n");
    else if (pfd.revents & POLLHUP) aq_printf_inner("fifo: hang up\n");
    else if (pfd.revents & POLLNVAL) aq_printf_inner("fifo: fp not open\n");
    errno = EIO;
    return OS_FALSE;
  }
}

QZ_API i64 r_read(i32 fd, void* buf, u32 n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

QZ_API i64 readtimed(i32 fd, void* buf, u32 n, u32 timeout_ms) {
  if (!waitfdtimed(fd, qz_get_tick_count(), timeout_ms)) return -1;
  return r_read(fd, buf, n);
}

QZ_API i32 os_pipe_read(os_pipe* pipe, void* buf, u32 n, i32* count, u32 timeout_ms) {
  i64 r = readtimed(pipe->rd, buf, n, timeout_ms);
  *count = static_cast<i32>(r);
  return r == -1 ? OS_FALSE : OS_TRUE;
}

QZ_API i32 os_pipe_write(os_pipe* pipe, const void* data, u32 n, i32* count) {
  ssize_t r = ::write(pipe->wr, data, n);
  *count = static_cast<i32>(r);
  return r == -1 ? OS_FALSE : OS_TRUE;
}

// Sends pieces of at most OS_PIPE_PIECE bytes; a short write counts as failure and is not resumed.
// With n of 0 the loop still issues one empty write.
QZ_API i32 os_pipe_send(os_pipe* pipe, const void* data, u32 n) {
  const u8* p = static_cast<const u8*>(data);
  u32 done = 0;
  do {
    u32 piece = n - done > OS_PIPE_PIECE ? OS_PIPE_PIECE : n - done;
    i32 count = 0;
    if (!os_pipe_write(pipe, p + done, piece, &count) || static_cast<u32>(count) != piece) return OS_FALSE;
    done += piece;
  } while (done < n);
  return OS_TRUE;
}

QZ_API i32 os_pipe_recv(os_pipe* pipe, void* buf, u32 n, u32 timeout_ms) {
  u8* p = static_cast<u8*>(buf);
  // A block that fits one piece must arrive whole in a single read, which matches the single write
  // of os_pipe_send. Fewer bytes count as failure, and those already read are lost to the caller.
  if (n <= OS_PIPE_PIECE) {
    i64 r = readtimed(pipe->rd, p, n, timeout_ms);
    return r == static_cast<i64>(n) ? OS_TRUE : OS_FALSE;
  }
  u32 done = 0;
  while (done < n) {
    // Each read gets the full time-out again, so a long block may take longer than timeout_ms in
    // total.
    i64 r = readtimed(pipe->rd, p + done, n - done, timeout_ms);
    if (r <= 0) return OS_FALSE;
    done += static_cast<u32>(r);
  }
  return OS_TRUE;
}

QZ_API i32 os_pipe_close_client(os_pipe* pipe) {
  close_fd(&pipe->rd);
  close_fd(&pipe->wr);
  return OS_TRUE;
}

// Unlike os_pipe_close_client, this reports failure when either end was already closed. The FIFO
// names stay until os_pipe_destroy.
QZ_API i32 os_pipe_disconnect(os_pipe* pipe) {
  int a = pipe->rd >= 0 ? ::close(pipe->rd) : -1;
  int b = pipe->wr >= 0 ? ::close(pipe->wr) : -1;
  pipe->rd = -1;
  pipe->wr = -1;
  return a == 0 && b == 0 ? OS_TRUE : OS_FALSE;
}

QZ_API i32 os_pipe_destroy(os_pipe* pipe) {
  int a = ::unlink(pipe->name_rd);
  int b = ::unlink(pipe->name_wr);
  return a == 0 && b == 0 ? OS_TRUE : OS_FALSE;
}

}  // extern "C"
