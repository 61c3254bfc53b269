// Reliable UDP: datagram formats, the connect handshake, the round-trip
// estimator and retry rule, the trace log, error recording, and the port's
// set-up, release and message entry points.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>

#include "comm/comm_wake.h"
#include "comm/comm_zid.h"
#include "comm/vioudp.h"
#include "knl/mem2.h"
#include "os/os_open.h"
#include "qz/mem.h"

// Carries a reliable-UDP link from set-up to release. vioudp_udp_create stores the proposed mode,
// idle limit and window; the connect sends them in a request and overwrites them with the reply's
// values, and the resulting mode then picks the single or multi path for each message. Failures
// travel in errno, so the code saves it around calls that may change it and clears it where a wait
// merely timed out. This variable is the length of one unit in milliseconds, the base of the
// handshake waits, the round-trip estimate and the idle limit.
u32 g_vioudp_unit_ms = 1000;

namespace {

constexpr u32 LOG_LIMIT = 0x200000;  // a trace log past 2 MiB starts again

void wr_u32(u8* p, u32 v) { comm_wr_u32(p, v); }

}  // namespace

// ---- formats ------------------------------------------------------------------------

u32 vioudp_init_hdr(u8* buf, u8 type, u32 seq, u32 tc) {
  // The type is byte 0, seq bytes 1 to 4 and tc bytes 5 to 8. The length at byte 9 is not written
  // here; vioudp_batch_add sets it separately for DATA.
  buf[0] = type;
  wr_u32(buf + 1, seq);
  wr_u32(buf + 5, tc);
  return VIOUDP_CTL_SIZE;
}

// Rewrites only seq and the payload, so type, tc and length must already be in dgram. An empty
// block copies nothing and returns the bare header size.
u32 vioudp_init_send(const u8* block, u32 blen, u32 seq, u8* dgram) {
  wr_u32(dgram + 1, seq);
  if (blen != 0) std::memcpy(dgram + VIOUDP_HDR_SIZE, block, blen);
  return VIOUDP_HDR_SIZE + blen;
}

// Seq and tc stay zero: the detect thread closes its port on this type without comparing seq.
u32 vioudp_init_disconn(u8* buf) {
  std::memset(buf, 0, VIOUDP_CTL_SIZE);
  buf[0] = VIOUDP_DISCONN;
  return VIOUDP_CTL_SIZE;
}

void vioudp_hdr_set_type(u8* buf, u8 type) { buf[0] = type; }
u8 vioudp_hdr_get_type(const u8* buf) { return buf[0]; }
void vioudp_hdr_set_seq(u8* buf, u32 seq) { wr_u32(buf + 1, seq); }
u32 vioudp_hdr_get_seq(const u8* buf) { return comm_rd_u32(buf + 1); }
void vioudp_hdr_set_tc(u8* buf, u32 tc) { wr_u32(buf + 5, tc); }
u32 vioudp_hdr_get_tc(const u8* buf) { return comm_rd_u32(buf + 5); }
// The length follows the fields that vioudp_init_hdr writes, so buf must hold at least 13 bytes.
void vioudp_hdr_set_len(u8* buf, u32 len) { wr_u32(buf + 9, len); }
u32 vioudp_hdr_get_len(const u8* buf) { return comm_rd_u32(buf + 9); }

const char* vioudp_get_msg_type(u32 type) {
  // Indexed by the datagram's type number, so the order here must follow the VIOUDP_ type values;
  // a type of 7 or more takes the fallback.
  static const char* const NAMES[] = {"#DATA",       "#ACK",   "#DETECT",   "#ACK_DETECT",
                                      "#DISCONN",    "#RESET", "#ACK_RESET"};
  return type < 7 ? NAMES[type] : "#UNKNOWN";
}

i32 vioudp_parse_req_conn(const u8* req, u32 len, u8* out_mode, u8* out_idle, u8* out_window) {
  qz_rd r = qz_rd_make(req, len);
  qz_rd f = r;
  u32 tag = 0;
  u8 mode = 0, idle = 0, window = 0;
  // The reads land on the tag at byte 6, mode at 10, window at 18 and idle at 19, the places
  // try_host fills. Here window comes before idle; in the reply the two are the other way round.
  bool have = qz_rd_skip(&f, 6) && qz_rd_u32(&f, &tag) && qz_rd_u8(&f, &mode) && qz_rd_skip(&f, 7) &&
              qz_rd_u8(&f, &window) && qz_rd_u8(&f, &idle);
  // The outputs are set before the values are judged, so a request refused below for a bad tag or
  // range still reports what it asked for. One too short to hold the fields leaves them untouched.
  if (have) {
    *out_mode = mode;
    *out_idle = idle;
    *out_window = window;
  }
  if (!have || len < VIOUDP_REQ_SIZE || tag != VIOUDP_CONN_TAG || mode == 0) return -1;
  if (idle < VIOUDP_IDLE_MIN || idle > VIOUDP_IDLE_MAX || window < VIOUDP_WINDOW_MIN || window > VIOUDP_WINDOW_MAX)
    return -1;
  return 0;
}

// Returns 0 and writes nothing when the buffer is too small. A negative result tells the client it
// was refused; zero or more lets it go on to check the three values.
u32 vioudp_build_res_conn(u8* buf, u32 len, u8 mode, u8 idle, u8 window, i32 result) {
  if (len < VIOUDP_RES_SIZE) return 0;
  std::memset(buf, 0, VIOUDP_RES_SIZE);
  wr_u32(buf + 10, static_cast<u32>(result));
  buf[64] = mode;
  buf[65] = idle;
  buf[66] = window;
  return VIOUDP_RES_SIZE;
}

i32 vioudp_parse_res_conn(const u8* reply, u32 len, u8* out_mode, u8* out_idle, u8* out_window) {
  qz_rd r = qz_rd_make(reply, len);
  i32 result = 0;
  u8 mode = 0, idle = 0, window = 0;
  // Skipping 10, reading 4 and skipping 50 puts the reader at byte 64, where vioudp_build_res_conn
  // stores mode, idle and window.
  if (len < VIOUDP_RES_SIZE || !qz_rd_skip(&r, 10) || !qz_rd_i32(&r, &result) || !qz_rd_skip(&r, 50) ||
      !qz_rd_u8(&r, &mode) || !qz_rd_u8(&r, &idle) || !qz_rd_u8(&r, &window))
    return -1;
  // The server's own negative code is passed on, so a result of -1 looks the same to the caller as
  // a malformed reply. The outputs are written only on success.
  if (result < 0) return result;
  if (mode == 0 || idle < VIOUDP_IDLE_MIN || idle > VIOUDP_IDLE_MAX || window < VIOUDP_WINDOW_MIN ||
      window > VIOUDP_WINDOW_MAX)
    return -1;
  *out_mode = mode;
  *out_idle = idle;
  *out_window = window;
  return 0;
}

// ---- round-trip estimator and retry rule ----------------------------------------------

double rtt_minmax(double x) {
  // Bounds are in units, not milliseconds: with a unit of 1000 a timeout lies between 3 and 10
  // seconds.
  if (x < 3) return 3;
  if (x > 10) return 10;
  return x;
}

// The starting values agree with the formula in rtt_stop: 0 + 4 * 0.75 gives the 3.0 of rto.
void rtt_init(vioudp_rtt* rtt) {
  rtt->rtt = 0;
  rtt->srtt = 0;
  rtt->rttvar = 0.75;
  rtt->rto = 3.0;
}

// Gives the timeout in whole units, as vioudp_wait_left takes its wait; an rto of 4.4 gives 4.
i32 rtt_start(vioudp_rtt* rtt) {
  rtt->rto = rtt_minmax(rtt->rto);
  return static_cast<i32>(std::lround(rtt->rto));  // rto is 3..10: the same as truncating rto + 0.5
}

// Takes a sample in units and folds it into the smoothed time and its deviation. From the initial
// state, a sample of 8 gives srtt 1, rttvar 0.75 + 7.25 / 4 = 2.5625 and an rto of 11.25, held to
// 10; a sample of 0.4 gives 2.7, raised to 3.
void rtt_stop(vioudp_rtt* rtt, u32 send_tc) {
  rtt->rtt = static_cast<double>(qz_get_tick_count_interval(send_tc, qz_get_tick_count())) / g_vioudp_unit_ms;
  // Must be taken before srtt moves, since the deviation below is measured against the old
  // average.
  double delta = rtt->rtt - rtt->srtt;
  rtt->srtt += delta / 8;
  rtt->rttvar += ((delta < 0 ? -delta : delta) - rtt->rttvar) / 4;
  rtt->rto = rtt_minmax(rtt->srtt + 4 * rtt->rttvar);
}

// Doubles the timeout after a loss: 3, 6, then 10 instead of 12. The averages stay as they are, so
// the next rtt_stop computes rto afresh without the doubling.
void rtt_backup(vioudp_rtt* rtt) {
  if (rtt->rto < 10) rtt->rto = rtt_minmax(2 * rtt->rto);
}

i32 vioudp_err_need_retry(vioudp_port* uport, i32 tries, u32 idle_tc) {
  // errno is 0 for a wait that timed out (the callers clear it).
  int e = errno;
  // Any other errno is a hard failure and ends the retries at once, whatever tries or time remain.
  if (e != 0 && e != ETIMEDOUT && e != EINTR && e != EAGAIN) return 0;
  // Without a tick to measure from, the count decides: tries 0 to 3 allow another wait and 4
  // refuses it. With a tick, tries is ignored and only the peer's silence counts.
  if (idle_tc == VIOUDP_NO_TC) return tries <= 3 ? 1 : 0;
  u32 now = qz_get_tick_count();
  // The limit is inclusive: with an idle limit of 10 and a unit of 1000, a silence of exactly
  // 10000 ms still retries.
  if (qz_get_tick_count_interval(idle_tc, now) <= static_cast<u32>(uport->max_idle_s) * g_vioudp_unit_ms) return 1;
  VIOUDP_TRACE(uport, "MAX_SECOND: cur_tc: %u, last_detect_tc: %u\n", now, idle_tc);
  return 0;
}

i32 vioudp_wait_left(const comm_port* port, u32 began, i32 wait) {
  // A wait of zero or less gives a limit of 0, and so nothing left.
  const u32 limit = wait > 0 ? static_cast<u32>(wait) * g_vioudp_unit_ms : 0;
  const u32 spent = qz_get_tick_count_interval(began, qz_get_tick_count());
  u32 left = spent < limit ? limit - spent : 0;
  if (port->recv_deadline_usec != 0) {
    const i64 us = port->recv_deadline_usec - qz_get_usec_tick_count();
    // Rounded up, so 1 microsecond left still gives 1 ms; rounding down would report the deadline
    // as reached too early. The comparison with left is made in 64 bits before narrowing.
    const u64 ms = us <= 0 ? 0 : (static_cast<u64>(us) + 999) / 1000;
    if (ms < left) left = static_cast<u32>(ms);
  }
  return static_cast<i32>(left);
}

// ---- errors and trace --------------------------------------------------------------------

i32 vioudp_set_last_err(comm_port* port, const char* file, i32 line, i32 code) {
  // A code of 0 means the reason is in errno, so nothing may overwrite errno between the failure
  // and this call. The result is 0 in both cases, which lets a failing function return it
  // directly.
  if (code != 0) {
    port->err_code = code;
    comm_set_err_text(port, COMM_ERR_TEXT_SIZE - 1, "qz err_code: %d\n", code);
  } else {
    port->err_code = errno;
    comm_set_err_text(port, COMM_ERR_TEXT_SIZE - 1, "socket err_code: %d\n", port->err_code);
  }
  vioudp_port* uport = vioudp_of(port);
  // A port without reliable-UDP state still gets its code and text; only the trace line is left
  // out.
  if (uport != nullptr) VIOUDP_TRACE(uport, "%s: %d, %s\n", file, line, port->err_text);
  return 0;
}

void vioudp_print(i32 log_fd, const char* format, ...) {
  if (log_fd < 0) return;
  char line[1024];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n <= 0) return;
  // vsnprintf returns the full length even when it cut the text: a line of 1500 characters is
  // written as its first 1023 bytes.
  size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  ssize_t w = write(log_fd, line, len);
  (void)w;
}

// Returns the port in host byte order, or 0 for a family other than IPv4 and IPv6.
u16 vioudp_get_port(const void* sockaddr) {
  const auto* sa = static_cast<const struct sockaddr*>(sockaddr);
  if (sa->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(sockaddr)->sin_port);
  if (sa->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(sockaddr)->sin6_port);
  return 0;
}

void vioudp_logfile_create(vioudp_port* uport) {
  uport->log_fd = -1;
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  const char* who = uport->sys != nullptr && uport->sys->role == 1 ? "qzclient" : "qzserver";
  // The tick count and the state's address are added because two ports may be created within the
  // same second.
  int n = std::snprintf(uport->log_name, sizeof uport->log_name, "%s_udp_%04d%02d%02d_%02d%02d%02d_%u_%p.log", who,
                        t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                        qz_get_tick_count(), static_cast<void*>(uport));
  // A name that did not fit is dropped rather than used cut short; the descriptor is still -1,
  // which vioudp_print ignores.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof uport->log_name) {
    uport->log_name[0] = '\0';
    return;
  }
  // Only a new file: an existing one (or a link in its place) leaves the
  // port without a log.
  int fd = os_open_gate(uport->log_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, nullptr);
  if (fd < 0) {
    uport->log_name[0] = '\0';
    return;
  }
  uport->log_fd = fd;
}

void vioudp_logfile_flush(vioudp_port* uport, i32 sending) {
  if (uport->log_fd < 0 || uport->sys == nullptr) return;
  // A client flushes when it sends, a server when it receives.
  if ((uport->sys->role == 1) != (sending != 0)) return;
  fdatasync(uport->log_fd);
  struct stat st;
  if (fstat(uport->log_fd, &st) != 0 || st.st_size <= static_cast<off_t>(LOG_LIMIT)) return;
  if (ftruncate(uport->log_fd, 0) != 0) return;
  // The first descriptor was opened without O_APPEND, so its offset would still be past the limit
  // and the next write would leave a hole. The reopened one appends from the new end at 0. It does
  // not create the file, so if the name is gone logging stops.
  close(uport->log_fd);
  uport->log_fd = os_open_gate(uport->log_name, O_WRONLY | O_NOFOLLOW | O_APPEND, 0, nullptr);
}

void vioudp_logfile_close(vioudp_port* uport) {
  if (uport->log_fd >= 0) close(uport->log_fd);
  // With -1 a second close does nothing.
  uport->log_fd = -1;
}

// Writes both ends of the connection to the trace. vioudp_connect_server calls it only when
// tracing is on, and then treats a 0 from it as a failed connect.
i32 vioudp_addr_info(comm_port* port) {
  vioudp_port* uport = vioudp_of(port);
  struct sockaddr_storage self;
  socklen_t slen = sizeof self;
  if (g_comm_sysfn.getsockname(static_cast<int>(port->vio.fd), reinterpret_cast<struct sockaddr*>(&self), &slen) !=
      0) {
    COMM_CONSOLE("UDP getsockname failed, errno: %d.\n", errno);
    return 0;
  }
  char ip[COMM_PEER_IP_SIZE] = "";
  u16 peer = 0;
  if (port->vio.ops.peer_addr(&port->vio, ip, &peer, 0) != 0) return 0;
  VIOUDP_TRACE(uport, "UDP socket: %d, ai_family: %d, self_port: %d, peer_ip: %s, peer_port: %d\n\n",
               static_cast<int>(port->vio.fd), static_cast<int>(self.ss_family),
               static_cast<int>(vioudp_get_port(&self)), ip, static_cast<int>(peer));
  return 1;
}

// ---- polling and small sends -----------------------------------------------------------

bool vioudp_send_dgram(vio_obj* vio, const u8* buf, u32 n) {
  // A send that took fewer bytes than asked counts as failed, since a partial datagram is of no
  // use to the peer.
  return vio->ops.send(vio, buf, n) == static_cast<i32>(n);
}

// Returns 0 with a datagram, 1 when none came in time, -1 when the read failed with its errno, and
// -2 when the poll failed or the read gave no bytes.
i32 vioudp_do_poll(vio_obj* vio, i32 seconds, i32 ms, u8* buf, u32* out_len) {
  errno = 0;
  i32 r = viosocket_poll(vio, seconds, ms);
  if (r == 100) {
    // vioudp_err_need_retry reads an errno of 0 as a timeout.
    errno = 0;
    return 1;
  }
  if (r != 0) return -2;
  ssize_t n = g_comm_sysfn.recv(static_cast<int>(vio->fd), buf, VIOUDP_DGRAM_MAX, 0);
  if (n < 0) return -1;
  if (n == 0) return -2;
  *out_len = static_cast<u32>(n);
  return 0;
}

// Seq and tc must be those of the probe being answered: the peer accepts the answer only for its
// current seq, and takes tc as the time this side was last heard.
i32 vioudp_resp_detect(comm_port* port, u32 seq, u32 tc) {
  u8 d[VIOUDP_CTL_SIZE];
  vioudp_init_hdr(d, VIOUDP_ACK_DETECT, seq, tc);
  if (vioudp_send_dgram(&port->vio, d, sizeof d)) return 1;
  return VIOUDP_ERR(port, 0);
}

// ---- port set-up and release -------------------------------------------------------------

i32 vioudp_udp_create(qzenv* env, vio_obj* vio, vioudp_sys* sys, u32 trace, u8 mode, u8 max_idle_s, u8 btu_count) {
  // One block holds the port's state, its datagram area and the I/O part, so they share one
  // lifetime.
  auto* uport = static_cast<vioudp_port*>(
      MEM_MALLOC(env, sizeof(vioudp_port) + static_cast<size_t>(VIOUDP_AREA_SIZE) + VIOUDP_IO_SIZE));
  if (uport == nullptr) {
    comm_port* port = vioudp_port_of(vio);
    port->err_code = COMM_ERR_OUT_OF_MEMORY;
    comm_set_err_text(port, COMM_ERR_TEXT_SIZE - 1, "qz err_code: %d\n", COMM_ERR_OUT_OF_MEMORY);
    return 0;
  }
  // Clears only the leading struct; the area and I/O part behind it keep whatever the allocation
  // held, which is why segment and the inbox are set explicitly.
  std::memset(uport, 0, sizeof *uport);
  uport->area = reinterpret_cast<u8*>(uport + 1);
  // 0 means not yet tried; flush_segmented turns it to 1 once a segmented send works, or -1 to
  // stop trying.
  vioudp_io_of(uport)->segment = 0;
  vioudp_inbox_clear(uport);
  uport->sys = sys;
  uport->trace = trace;
  uport->vio = vio;
  uport->mode = mode;
  uport->max_idle_s = max_idle_s;
  uport->btu_count = btu_count;
  uport->log_fd = -1;
  uport->detect_send_tc = VIOUDP_NO_TC;
  uport->detect_ack_tc = VIOUDP_NO_TC;
  rtt_init(&uport->rtt);
  vio->udp = uport;
  // Must come after sys is set, because the log's name depends on the role.
  if (trace != 0) vioudp_logfile_create(uport);
  return 1;
}

// A lock of 0 means the caller already holds the list mutex, as the detect thread does while
// closing a port; otherwise the unlisting takes it. The state block is not freed here and vio->udp
// keeps pointing to it.
void vioudp_udp_destroy(vio_obj* vio, i32 lock) {
  auto* uport = static_cast<vioudp_port*>(vio->udp);
  if (uport == nullptr) return;
  if (vio->fd > 0) {
    // Tells the peer while the socket is still open. The result is ignored, since the release goes
    // on either way.
    u8 d[VIOUDP_CTL_SIZE];
    vioudp_init_disconn(d);
    vioudp_send_dgram(vio, d, sizeof d);
  }
  // Unlisting may write a trace line, so the log is closed only afterwards.
  if (uport->sys != nullptr) vioudp_remove_detect(vio, lock);
  if (uport->trace != 0) vioudp_logfile_close(uport);
}

// These three leave the socket alone: the options concern streams, and idle peers are probed by
// the detect thread instead.
i32 vioudp_setkeepalive(vio_obj*, i32) { return 0; }
i32 vioudp_setnodelay(vio_obj*) { return 0; }
i32 vioudp_reset_linger(vio_obj*) { return 0; }

// ---- connect -----------------------------------------------------------------------------

namespace {

// The host texts to try: either single alone, or base joined with each of the zone names in turn.
struct udp_candidates {
  char base[COMM_NAME_SIZE];
  char names[COMM_ZID_MAX][COMM_NAME_SIZE];
  i32 n_names;  // 0: the single candidate
  char single[COMM_NAME_SIZE];
};

// Compares addresses only, not ports; different families never match.
bool same_ip(const struct sockaddr* a, const struct sockaddr* b) {
  if (a->sa_family != b->sa_family) return false;
  if (a->sa_family == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
  if (a->sa_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(struct in6_addr)) == 0;
  return false;
}

// Keeps the new socket off descriptors 0 to 2. Low ones are held open until a higher one comes,
// since closing one at once would hand out the same number again: with 0 and 2 free it gets 0, 2,
// then perhaps 5, and closes the first two.
int socket_above_std(int family, int type, int protocol) {
  int held[3];
  int n = 0;
  int fd = g_comm_sysfn.socket(family, type, protocol);
  while (fd >= 0 && fd <= 2 && n < 3) {
    held[n++] = fd;
    fd = g_comm_sysfn.socket(family, type, protocol);
  }
  // Closing the held descriptors could change errno, which the caller needs if the last socket
  // call failed.
  int e = errno;
  for (int i = 0; i < n; i++) g_comm_sysfn.close(held[i]);
  errno = e;
  return fd;
}

// UDP_NO_ANSWER lets the connect go on to the next candidate, while UDP_FATAL ends it.
enum udp_attempt { UDP_OK, UDP_NO_ANSWER, UDP_FATAL };

// One wait of the handshake for a datagram: 0 one is there, 100 none
// came in ms, -1 the port's wake-up ended the connect (errno ECANCELED),
// else the socket failed.
i32 await_dgram(comm_port* port, i32 ms) {
  const i32 w = comm_connect_wait(port, static_cast<i32>(port->vio.fd), POLLIN | POLLERR, ms);
  if (w == 0) return 100;
  if (w < 0) return w == -1 ? -1 : EC_CONNECTION_EXCEPTION;
  // Tested before POLLIN, so a pending socket error wins over a datagram that is also waiting.
  if ((w & POLLERR) != 0) return EC_CONNECTION_EXCEPTION;
  return (w & POLLIN) != 0 ? 0 : 100;
}

// Waits for the reply to a sent request; UDP_OK with the reply's values
// applied and the socket connected to its sender.  Each wait lasts one
// unit, however many datagrams from elsewhere come meanwhile, and none
// goes past the connect's deadline (end, 0: none; then UDP_NO_ANSWER with
// errno ETIMEDOUT); the port's wake-up ends the connect at once
// (UDP_FATAL, errno ECANCELED).
udp_attempt await_reply(comm_port* port, vioudp_port* uport, const struct sockaddr* asked, i64 end) {
  i32 tries = 0;
  u32 began = qz_get_tick_count();
  for (;;) {
    errno = 0;
    const i32 left = comm_connect_left_ms(end);
    if (left == 0) {
      errno = ETIMEDOUT;
      return UDP_NO_ANSWER;
    }
    const u32 spent = qz_get_tick_count_interval(began, qz_get_tick_count());
    i32 unit_left = spent < g_vioudp_unit_ms ? static_cast<i32>(g_vioudp_unit_ms - spent) : 0;
    if (left > 0 && left < unit_left) unit_left = left;
    i32 pr = unit_left > 0 ? await_dgram(port, unit_left) : 100;
    if (pr == -1) return UDP_FATAL;
    // The wait may have been cut to the deadline, so that is checked before the timeout is counted
    // as a try.
    if (pr == 100 && comm_connect_left_ms(end) == 0) {
      errno = ETIMEDOUT;
      return UDP_NO_ANSWER;
    }
    if (pr == 100) {
      errno = 0;
      // With tries starting at 0 and allowed up to 3, silence ends after five waits of one unit,
      // about 5 seconds at the default. The request is not sent again between them.
      if (vioudp_err_need_retry(uport, tries, VIOUDP_NO_TC) == 0) {
        errno = ETIMEDOUT;
        return UDP_NO_ANSWER;
      }
      tries++;
      began = qz_get_tick_count();
      continue;
    }
    if (pr != 0) return UDP_NO_ANSWER;
    u8 reply[1024];
    struct sockaddr_storage from;
    socklen_t flen = sizeof from;
    ssize_t n = recvfrom(static_cast<int>(port->vio.fd), reply, sizeof reply, 0,
                         reinterpret_cast<struct sockaddr*>(&from), &flen);
    if (n == 0) return UDP_NO_ANSWER;
    if (n < 0) {
      if (vioudp_err_need_retry(uport, tries, VIOUDP_NO_TC) == 0) return UDP_NO_ANSWER;
      tries++;
      began = qz_get_tick_count();
      continue;
    }
    // Only the address the request went to may answer (its port may differ):
    // anyone else's datagram is ignored.
    if (!same_ip(reinterpret_cast<struct sockaddr*>(&from), asked)) continue;
    u8 mode = 0, idle = 0, window = 0;
    i32 r = vioudp_parse_res_conn(reply, static_cast<u32>(n), &mode, &idle, &window);
    if (r != 0) {
      // A server code below -1 becomes errno with its sign turned, so -111 gives 111; -1 becomes
      // ECONNREFUSED.
      errno = r < -1 ? -r : ECONNREFUSED;
      return UDP_FATAL;
    }
    uport->mode = mode;
    uport->max_idle_s = idle;
    uport->btu_count = window;
    // Connects to the address the reply came from, not the one asked, because the server may
    // answer from another port. From then on the socket takes datagrams from that peer only.
    if (g_comm_sysfn.connect(static_cast<int>(port->vio.fd), reinterpret_cast<struct sockaddr*>(&from), flen) != 0)
      return UDP_FATAL;
    std::memcpy(port->vio.peer_sa.bytes, &from, flen <= sizeof port->vio.peer_sa.bytes ? flen : sizeof from);
    return UDP_OK;
  }
}

// One candidate host text: socket, request, reply.
udp_attempt try_host(comm_port* port, vioudp_port* uport, const char* cand, u16 port_no, i64 end) {
  std::strcpy(port->peer_host, cand);
  char service[8];
  (void)std::snprintf(service, sizeof service, "%d", port_no);
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_flags = AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  struct addrinfo* res = nullptr;
  // getaddrinfo reports failure through its result, so errno is set by hand for the caller.
  if (g_comm_sysfn.getaddrinfo(cand, service, &hints, &res) != 0 || res == nullptr) {
    COMM_CONSOLE("Can not get the address information, servername is %s, port is %s.\n", cand, service);
    errno = EHOSTUNREACH;
    return UDP_FATAL;
  }
  int fd = socket_above_std(res->ai_family, res->ai_socktype, res->ai_protocol);
  if (fd < 0) {
    freeaddrinfo(res);
    return UDP_FATAL;
  }
  // The port owns the socket from here, so later failures leave it for drop_socket or the port's
  // close.
  qz_vio_setsocket(&port->vio, fd);
  u8 req[VIOUDP_REQ_SIZE];
  std::memset(req, 0, sizeof req);
  wr_u32(req + 6, VIOUDP_CONN_TAG);
  req[10] = uport->mode;
  req[18] = uport->btu_count;
  req[19] = uport->max_idle_s;
  udp_attempt r = UDP_NO_ANSWER;
  // A failed or partial send keeps UDP_NO_ANSWER, so the next candidate gets its turn.
  if (sendto(fd, req, sizeof req, 0, res->ai_addr, res->ai_addrlen) == static_cast<ssize_t>(sizeof req))
    r = await_reply(port, uport, res->ai_addr, end);
  int e = errno;
  freeaddrinfo(res);
  errno = e;
  return r;
}

// Closes the socket of a failed attempt without the port's close (the
// reliable-UDP state stays for the next attempt).
void drop_socket(comm_port* port) {
  // A descriptor of 0 stands for no socket, so it is not closed.
  if (port->vio.fd > 0) g_comm_sysfn.close(static_cast<int>(port->vio.fd));
  qz_vio_setsocket(&port->vio, 0);
}

}  // namespace

i32 vioudp_connect_server(qzenv* env, comm_port* port, const char* host, u16 port_no, comm_zid_adapt* zid) {
  vioudp_port* uport = vioudp_of(port);
  if (uport == nullptr) {
    errno = EINVAL;
    return VIOUDP_ERR(port, 0);
  }
  if (host == nullptr || host[0] == '\0') host = "127.0.0.1";
  if (port_no == 0) port_no = VIOUDP_DEFAULT_PORT;
  port->peer_port = port_no;
  udp_candidates c;
  c.n_names = 0;
  // Checked before the copies below, whose buffers hold COMM_NAME_SIZE bytes including the ending
  // zero.
  if (std::strlen(host) >= COMM_NAME_SIZE) {
    errno = ENAMETOOLONG;
    return VIOUDP_ERR(port, 0);
  }
  std::strcpy(c.base, host);
  std::strcpy(c.single, host);
  // A link-local address is ambiguous without its interface. When the host names no zone and the
  // search returns 0, each known zone is tried, for example fe80::1%eth0.
  if (zid != nullptr && qz_vio_is_ipv6_link_local(host) != 0 && std::strchr(host, '%') == nullptr &&
      comm_zid_adapt_get_names(zid, 0, nullptr) >= 1 && comm_search_zid_from_lst(zid, c.single, host) == 0)
    c.n_names = comm_zid_adapt_snapshot(zid, c.names);
  i32 n = c.n_names == 0 ? 1 : c.n_names;
  // Every candidate's handshake within the one deadline of the connect.
  const i64 end = comm_connect_deadline(port);
  udp_attempt r = UDP_NO_ANSWER;
  i32 j = 0;
  for (; j < n; j++) {
    char cand[COMM_NAME_SIZE];
    if (c.n_names == 0) {
      std::strcpy(cand, c.single);
    } else {
      int w = std::snprintf(cand, sizeof cand, "%s%%%s", c.base, c.names[j]);
      // A name too long with its zone is skipped and the result of the earlier attempt stands.
      if (w <= 0 || w >= static_cast<int>(sizeof cand)) continue;
    }
    r = try_host(port, uport, cand, port_no, end);
    // The last candidate's socket is not dropped here, so that the failure path below can close it
    // through the port.
    if (r != UDP_NO_ANSWER || j + 1 == n) break;
    drop_socket(port);
  }
  // The loop broke at the candidate that answered, so j still names its zone.
  if (r == UDP_OK && c.n_names > 0) comm_add_ipv6_zid_lst(env, c.base, c.names[j], zid);
  if (r == UDP_OK && uport->trace != 0 && vioudp_addr_info(port) == 0) r = UDP_FATAL;
  if (r != UDP_OK) {
    int e = errno;
    // Some failures, such as an empty datagram, leave errno at 0. The error is recorded before the
    // close, which could change errno.
    errno = e != 0 ? e : ECONNREFUSED;
    VIOUDP_ERR(port, 0);
    if (port->vio.fd > 0) {
      port->vio.ops.close(&port->vio);
    }
    return 0;
  }
  qz_net_init(port);
  VIOUDP_TRACE(uport, "##############ENABLE_UDP=%d, UDP_MAX_IDLE=%d, UDP_BTU_COUNT=%d##############\n\n",
               static_cast<int>(uport->mode), static_cast<int>(uport->max_idle_s), static_cast<int>(uport->btu_count));
  return 1;
}

// ---- messages ------------------------------------------------------------------------------

i32 vioudp_msg_send(comm_port* port, const u8* buf, u32 len) {
  vioudp_port* uport = vioudp_of(port);
  if (uport == nullptr) {
    errno = ENOTCONN;
    return VIOUDP_ERR(port, 0);
  }
  // Mode is the one the reply set; any value other than single takes the multi path, here and in
  // vioudp_msg_recv, so both directions agree.
  return uport->mode == VIOUDP_MODE_SINGLE ? vioudp_send_single(port, buf, len) : vioudp_send_multi(port, buf, len);
}

i32 vioudp_msg_recv(qzenv* env, comm_port* port, u32* out_len, u8** inout_buf, u32 cap) {
  vioudp_port* uport = vioudp_of(port);
  if (uport == nullptr) {
    errno = ENOTCONN;
    return VIOUDP_ERR(port, 0);
  }
  return uport->mode == VIOUDP_MODE_SINGLE ? vioudp_recv_single(env, port, out_len, inout_buf, cap)
                                           : vioudp_recv_multi(env, port, out_len, inout_buf, cap);
}
