// Network self-checks of a host program: whether an interface is running
// (from the output of ifconfig), whether the host reaches an address (an
// ICMP echo), and a device on a serial line.
//
// The echo check counts only the echo reply to its own request (type 0,
// its identifier, sequence 1) from exactly the address asked; anything
// else that arrives on the raw socket is read past until the time-out.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "elog/tick.h"
#include "os/os_fd.h"
#include "os/os_open.h"
#include "os/os_thread.h"
#include "comm/comm_internal.h"
#include "qz/os.h"

namespace {

// Runs three separate checks that keep no state between calls. The interface check reads a child
// process's output line by line; the echo check builds one request on the stack, sends it on a raw
// socket and loops over what arrives until is_our_reply accepts a packet. The serial calls share
// only the descriptor that comm_serial_port_init hands out, which the caller passes to send and
// recv and finally to close. The echo check takes its socket and setsockopt calls from
// g_comm_sysfn, so a changed entry there changes this check too.
constexpr u32 ICMP_REQUEST_SIZE = 1032;
constexpr u32 ICMP_RECV_SIZE = 2048;
constexpr u32 LINE_SIZE = 1024;
constexpr u32 FAULT_TEXT_MAX = 128;
constexpr u32 PATH_SHOWN_MAX = 128;

// Appends the formatted text to out (cap bytes) at *used.
void append(char* out, u32 cap, u32* used, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
// *used counts the characters without the terminator and stays below cap, so a later call
// continues on top of the old terminator. Text that does not fit is cut: with cap 10 and *used 7,
// five more characters would make 12, so two are kept and *used becomes 9.
void append(char* out, u32 cap, u32* used, const char* fmt, ...) {
  if (*used >= cap) return;
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(out + *used, cap - *used, fmt, ap);
  va_end(ap);
  if (n > 0) *used = *used + static_cast<u32>(n) < cap ? *used + static_cast<u32>(n) : cap - 1;
}

// True when line holds name followed by a blank.
bool names_interface(const char* line, const char* name, size_t name_len) {
  // The search goes on one character after each hit, so looking for eth1 in a line with "eth10
  // eth1 " passes over the first and finds the second. The name must not be empty: it would match
  // even at the terminator, and p + 1 would then leave the line.
  for (const char* p = std::strstr(line, name); p != nullptr; p = std::strstr(p + 1, name))
    if (p[name_len] == ' ') return true;
  return false;
}

// The cast comes before the multiplication so that the product is computed in 64 bits.
i64 usec_now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<i64>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// The sender's address text and a matching echo reply to our request: true
// when the packet (IP header and ICMP message) is one.
bool is_our_reply(const u8* pkt, u32 n, u16 ident) {
  qz_rd r = qz_rd_make(pkt, n);
  u8 vihl = 0;
  if (!qz_rd_u8(&r, &vihl)) return false;
  // The low four bits give the IP header length in 32-bit words: 0x45 gives 5 * 4 = 20 bytes, the
  // smallest legal header. With IP options the ICMP message starts later, so its place has to be
  // computed for each packet.
  const u32 ihl = static_cast<u32>(vihl & 0x0F) * 4;
  qz_rd m = qz_rd_make(pkt, n);
  const u8* icmp = nullptr;
  if (ihl < 20 || !qz_rd_skip(&m, ihl) || !qz_rd_view(&m, 8, &icmp)) return false;
  // Both fields are compared in the byte order in which the request stored them, so neither side
  // swaps bytes.
  u16 id = 0, seq = 0;
  std::memcpy(&id, icmp + 4, 2);
  std::memcpy(&seq, icmp + 6, 2);
  return icmp[0] == 0 && icmp[1] == 0 && id == ident && seq == 1;
}

}  // namespace

// Returns 1 when the command printed anything; its exit status is not looked at. buf needs room
// for len + 1 bytes, because a full read puts the terminator at buf[len].
i32 nsvr_popen(const char* command, char* buf, u32 len) {
  if (command == nullptr || buf == nullptr) return 0;
  FILE* f = os_fd_popen(command, "r");
  if (f == nullptr) return 0;
  size_t n = std::fread(buf, 1, len, f);
  buf[n] = '\0';
  pclose(f);
  return n > 0 ? 1 : 0;
}

// Returns 1 only for a running interface. A 0 with err_out left empty means that ifconfig worked
// but did not show the interface as running, or that iface was null; a 0 with text means the check
// itself failed. A non-null err_out must hold COMM_NET_CHECK_ERR_SIZE bytes.
i32 comm_net_check(const char* iface, char* err_out) {
  if (err_out != nullptr) err_out[0] = '\0';
  if (iface == nullptr) return 0;
  char err_info[FAULT_TEXT_MAX + 1] = "";
  // Error output is merged into the pipe so that a shell message about a missing ifconfig can be
  // caught below as the reason.
  FILE* f = os_fd_popen("ifconfig 2>&1", "r");
  if (f == nullptr) {
    (void)std::snprintf(err_info, sizeof err_info, "popen execute failed, errno: %d", errno);
  } else {
    const size_t name_len = std::strlen(iface);
    // The two marks belong to one block of output. The name and the word RUNNING may stand on
    // different lines of it, so each is remembered until a blank line ends the block; otherwise
    // one interface's RUNNING could count for the next.
    bool name_mark = false;
    bool run_mark = false;
    bool running = false;
    char line[LINE_SIZE];
    while (!running && std::fgets(line, sizeof line, f) != nullptr) {
      char* p = line;
      while (*p == ' ') p++;
      p[std::strcspn(p, "\r\n")] = '\0';
      if (*p == '\0') {
        name_mark = run_mark = false;
        continue;
      }
      const bool has_running = std::strstr(p, "RUNNING") != nullptr;
      if (name_len > 0 && names_interface(p, iface, name_len)) {
        name_mark = true;
        running = has_running;
      }
      if (has_running) run_mark = true;
      if (name_mark && run_mark) running = true;
      // Only the first line that mentions ifconfig is kept, and it takes precedence over the exit
      // status reported after the loop.
      if (err_info[0] == '\0' && std::strstr(p, "ifconfig") != nullptr)
        (void)std::snprintf(err_info, sizeof err_info, "%.128s", p);
    }
    if (running) {
      // The loop may have stopped before the child finished writing, and closing the pipe can then
      // end it with SIGPIPE. Its status says nothing useful here and is ignored.
      pclose(f);
      return 1;
    }
    int status = pclose(f);
    if (err_info[0] == '\0' && (status == -1 || WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)))
      (void)std::snprintf(err_info, sizeof err_info, "pclose or subprocess exit failed, status = %d.", status);
  }
  if (err_info[0] != '\0' && err_out != nullptr) {
    static const char PREFIX[] = "comm_net_check failed, err_info: ";
    // Sized so that the prefix without its terminator plus this text with its own fill err_out at
    // most exactly.
    char full[COMM_NET_CHECK_ERR_SIZE - sizeof PREFIX + 1];
    u32 used = 0;
    append(full, sizeof full, &used, "%s", err_info);
    const char* path = std::getenv("PATH");
    if (path == nullptr)
      append(full, sizeof full, &used, " PATH not found!");
    else
      append(full, sizeof full, &used, " Current PATH: %.*s%s", static_cast<int>(PATH_SHOWN_MAX), path,
             std::strlen(path) > PATH_SHOWN_MAX ? "..." : "");
    std::memcpy(err_out, PREFIX, sizeof PREFIX - 1);
    std::memcpy(err_out + sizeof PREFIX - 1, full, used + 1);
  }
  return 0;
}

// The Internet checksum, summed over 16-bit words in host order; the result is right on either
// byte order as long as it is stored back with memcpy. The checksum field itself must be zero
// during the sum. On a little-endian host the words 0x0008, 0x1234 and 0x0001 add up to 0x123D,
// which gives 0xEDC2.
u16 comm_icmp_checksum(const void* data, u32 len) {
  const u8* p = static_cast<const u8*>(data);
  u32 sum = 0;
  u32 i = 0;
  for (; i + 1 < len; i += 2) {
    u16 w;
    std::memcpy(&w, p + i, 2);
    sum += w;
  }
  if (i < len) {
    u16 w = 0;
    std::memcpy(&w, p + i, 1);  // the odd byte as the low-addressed byte of a final word
    sum += w;
  }
  // Two folds are needed because the first can carry again: 0x1FFFF becomes 0x10000, then 0x10001,
  // whose low half 0x0001 is the folded sum.
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<u16>(~sum);
}

// Returns 1 when the matching reply came, but also when the check could not be made: no address, a
// failed lookup, no raw socket or no receive time-out. A 0 means that the send failed or that no
// matching reply was accepted.
i32 comm_self_link_check(u32 timeout_ms, const char* address) {
  if (address == nullptr || address[0] == '\0') return 1;
  // Taken before the name lookup, so a slow lookup uses up part of timeout_ms.
  const i64 start = timeout_ms != 0 ? usec_now() : 0;
  struct hostent he {};
  struct hostent* res = nullptr;
  // The addresses that res points to live in this buffer, so it must last until the destination
  // has been copied out.
  char work[1024];
  int herr = 0;
  if (gethostbyname_r(address, &he, work, sizeof work, &res, &herr) != 0 || res == nullptr ||
      res->h_addrtype != AF_INET || res->h_addr_list[0] == nullptr) {
    elog_report_ex(EL_WARNING, "comm_self_link_check gethostbyname failed, errno:%d, desc:%s", herr, hstrerror(herr));
    return 1;
  }
  int fd = g_comm_sysfn.socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) {
    elog_report_ex(EL_WARNING, "comm_self_link_check create socket failed, errno:%d, desc:%s", errno,
                   std::strerror(errno));
    return 1;
  }
  // Wakes the receive every second so that the loop can look at the clock. A silent peer with
  // timeout_ms 500 is therefore given up after about one second, not half.
  struct timeval tv {1, 0};
  if (g_comm_sysfn.setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    elog_report_ex(EL_WARNING, "comm_self_link_check setsockopt failed, errno:%d, desc:%s", errno,
                   std::strerror(errno));
    ::close(fd);
    return 1;
  }
  u8 req[ICMP_REQUEST_SIZE] = {};
  // The low 16 bits of the thread id tell apart checks that run at the same time, since a raw ICMP
  // socket also sees replies meant for others. Thread 70000 uses 4464.
  const u16 ident = static_cast<u16>(os_thread_self_id());
  const u16 seq = 1;
  req[0] = 8;
  std::memcpy(req + 4, &ident, 2);
  std::memcpy(req + 6, &seq, 2);
  // Computed while bytes 2 and 3 are still zero and stored only afterwards; any later change to
  // the request would make it invalid.
  const u16 sum = comm_icmp_checksum(req, sizeof req);
  std::memcpy(req + 2, &sum, 2);
  struct sockaddr_in to {};
  to.sin_family = AF_INET;
  std::memcpy(&to.sin_addr, res->h_addr_list[0], 4);
  char want[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &to.sin_addr, want, sizeof want);
  if (sendto(fd, req, sizeof req, 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to) < 0) {
    elog_report_ex(EL_ERROR, "comm_self_link_check send msg failed, errno:%d, desc:%s", errno, std::strerror(errno));
    ::close(fd);
    return 0;
  }
  u8 pkt[ICMP_RECV_SIZE];
  i32 answer = 0;
  for (;;) {
    struct sockaddr_in from {};
    socklen_t flen = sizeof from;
    ssize_t n = recvfrom(fd, pkt, sizeof pkt, 0, reinterpret_cast<struct sockaddr*>(&from), &flen);
    const i64 used = timeout_ms != 0 ? usec_now() - start : 0;
    // Tested before the packet is looked at, so even a matching reply that arrives too late counts
    // as a time-out.
    if (timeout_ms != 0 && used > static_cast<i64>(timeout_ms) * 1000) {
      elog_report_ex(EL_INFO, "comm_self_link_check timeout, used %lld microseconds.", static_cast<long long>(used));
      break;
    }
    if (n < 0) {
      const int e = errno;
      // With timeout_ms 0 there is no deadline, so the first second without a packet ends the wait
      // with answer 0.
      if ((e == EAGAIN || e == EWOULDBLOCK || e == EINTR) && timeout_ms != 0) continue;
      elog_report_ex(EL_ERROR, "comm_self_link_check recv msg failed, errno:%d, desc:%s", e, std::strerror(e));
      break;
    }
    // On a loopback address the socket also receives our own request, which has type 8 and is
    // passed over here.
    if (!is_our_reply(pkt, static_cast<u32>(n), ident)) continue;
    char got[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, got, sizeof got);
    if (strcasecmp(got, want) != 0) {
      elog_report_ex(EL_ERROR, "comm_self_link_check fail, check_ip is %s but recv_ip is %s", want, got);
      continue;
    }
    answer = 1;
    break;
  }
  ::close(fd);
  return answer;
}

// Leaves the line in raw mode at 9600 baud with 8 data bits and no parity; stop bits stay as the
// device had them. fd_out must not be null, and it holds -1 after any failure.
i32 comm_serial_port_init(const char* path, i32* fd_out) {
  *fd_out = -1;
  if (path == nullptr) return 0;
  int fd = os_open_gate(path, O_RDWR | O_NOCTTY | O_NONBLOCK, 0, nullptr);
  if (fd < 0) return 0;
  struct termios t;
  if (tcgetattr(fd, &t) != 0) {
    ::close(fd);
    return 0;
  }
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  if (cfsetispeed(&t, B9600) != 0 || cfsetospeed(&t, B9600) != 0 || tcsetattr(fd, TCSANOW, &t) != 0) {
    ::close(fd);
    return 0;
  }
  *fd_out = fd;
  return 1;
}

i32 comm_serial_port_send(i32 fd, const void* data, u32 len) {
  return ::write(fd, data, len) < 0 ? 0 : 1;
}

// Reads one line a byte at a time, drops the newline and adds no terminator. It also returns 1
// when buf is full, and the next call goes on within the same line: with cap 4, "HELLO" arrives as
// "HELL" and then "O". A carriage return is kept as data.
i32 comm_serial_port_recv(i32 fd, u8* buf, u32 cap, u32* got) {
  *got = 0;
  while (*got < cap) {
    u8 c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') return 1;
      buf[(*got)++] = c;
      continue;
    }
    // The port was opened non-blocking, so an idle line gives EAGAIN and the loop keeps asking;
    // the call has no time-out of its own.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return 0;
  }
  return 1;
}

void comm_serial_port_close(i32 fd) {
  // The -1 left by a failed init may be passed here and is ignored.
  if (fd != -1) os_file_close_normal(static_cast<os_handle>(fd));
}
