// Message transports over loopback: a message to a test server and a
// 64-byte reply per iteration.  Reliable UDP (multi mode, windows 32 and
// 8) against loopback TCP doing the same exchange.  System V IPC round
// trips (send, echo, receive) against a Unix socketpair echo; both servers
// copy the message out and back.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "comm/ipc_listener.h"
#include "qz/comm.h"
#include "qz/ipc.h"
#include "qz/mem.h"
#include "qz/vioudp.h"
#include "support/qzenv.h"
#include "support/udp_pair.h"

namespace {

constexpr u32 REPLY = 64;


// One end of the reliable UDP exchange, with an environment and port of its own, so that client
// and server can run in different threads. Both ends are built with the same window.
struct UdpEnd {
  qzenv env = qz_test::make_env();
  comm_port port{};
  UdpEnd(int fd, u8 window) {
    comm_port_init_low(&port, VIO_KIND_UDP);
    vioudp_udp_create(&env, &port.vio, nullptr, 0, VIOUDP_MODE_MULTI, 15, window);
    qz_vio_setsocket(&port.vio, fd);
  }
  ~UdpEnd() {
    port.vio.ops.close(&port.vio);
    comm_port_deinit(&env, &port);
  }
  // Offers the caller's vector as the receive buffer. If the pointer comes back changed, the
  // message lies in a block taken from env, which is freed here; the contents are not needed, just
  // the fact that a message arrived.
  bool recv(std::vector<u8>& into) {
    u8* buf = into.data();
    u32 len = 0;
    if (vioudp_msg_recv(&env, &port, &len, &buf, static_cast<u32>(into.size())) != 1) return false;
    if (buf != into.data()) mem_free(&env, buf);
    return true;
  }
};

void udp_msg(benchmark::State& state, u8 window) {
  const u32 size = static_cast<u32>(state.range(0));
  int fds[2];
  if (!qz_test::udp_pair(fds)) {
    state.SkipWithError("no loopback UDP");
    return;
  }
  UdpEnd client(fds[0], window);
  UdpEnd server(fds[1], window);
  std::atomic<bool> stop{false};
  std::thread srv([&] {
    std::vector<u8> in(size + 1);
    std::vector<u8> out(REPLY, 7);
    // Three things end the loop: the stop flag, a failed receive and a failed send.
    while (!stop && server.recv(in))
      if (vioudp_msg_send(&server.port, out.data(), REPLY) != 1) break;
  });
  std::vector<u8> msg(size, 0x5a);
  std::vector<u8> reply(REPLY);
  for (auto _ : state) {
    if (vioudp_msg_send(&client.port, msg.data(), size) != 1 || !client.recv(reply)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  // Set before the close, so a server that is between messages also leaves its loop instead of
  // starting another receive.
  stop = true;
  client.port.vio.ops.close(&client.port.vio);  // the server's receive sees DISCONN
  srv.join();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// Moves exactly n bytes, looping because a stream socket may take or deliver fewer per call; a 1
// MiB message usually needs several reads. End of stream and errors both return false, and n of 0
// returns true without a system call.
bool full_io(int fd, u8* p, size_t n, bool rd) {
  while (n > 0) {
    ssize_t k = rd ? read(fd, p, n) : write(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

void tcp_msg(benchmark::State& state) {
  const u32 size = static_cast<u32>(state.range(0));
  int lsn = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t sl = sizeof sa;
  // Port 0 lets the kernel choose; getsockname fetches the choice for the connect below.
  bind(lsn, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  getsockname(lsn, reinterpret_cast<sockaddr*>(&sa), &sl);
  listen(lsn, 1);
  int c = socket(AF_INET, SOCK_STREAM, 0);
  // Connecting before accepting in the same thread works because the kernel completes the
  // connection in the listen queue.
  connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  int s = accept(lsn, nullptr, nullptr);
  int one = 1;
  // Without this, Nagle's algorithm could hold back a small segment, such as the 64-byte reply,
  // until earlier data is acknowledged, and the delay would be measured instead of the transport.
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::thread srv([&] {
    std::vector<u8> in(size + 4);
    std::vector<u8> out(REPLY, 7);
    for (;;) {
      u32 len = 0;
      // The length is read in native byte order, which is enough as both ends are in one process.
      // The reply has a fixed size and carries no length word.
      if (!full_io(s, reinterpret_cast<u8*>(&len), 4, true) || !full_io(s, in.data(), len, true)) break;
      if (!full_io(s, out.data(), REPLY, false)) break;
    }
  });
  // Length word and body share one buffer and go out together: for 65,536 bytes of message, 65,540
  // are written.
  std::vector<u8> msg(size + 4, 0x5a);
  std::memcpy(msg.data(), &size, 4);
  std::vector<u8> reply(REPLY);
  for (auto _ : state) {
    if (!full_io(c, msg.data(), msg.size(), false) || !full_io(c, reply.data(), REPLY, true)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  // Makes the server's blocked read return end of stream, so its loop ends and the join can
  // finish. The descriptors are closed after that, when the thread no longer uses them.
  shutdown(c, SHUT_RDWR);
  srv.join();
  close(c);
  close(s);
  close(lsn);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// A round trip over the IPC transport: the listener's connection thread
// copies each message out of the segment and back in.
void ipc_rtt(benchmark::State& state) {
  const u32 size = static_cast<u32>(state.range(0));
  char tmpl[] = "/tmp/qz_bench_ipc_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("no directory");
    return;
  }
  // Set before the listener and the port are created, and unset after both are gone.
  setenv("QZ_HOME", tmpl, 1);
  {
    // As large as the segment, so a message that fits there fits here. The handler holds it by
    // reference, so it is declared before the listener and outlives it.
    std::vector<u8> copy(IPC_SEG_SIZE);
    IpcListener l([&copy](u8* seg, u32 body) {
      const u32 total = body + COMM_MSG_HDR_SIZE;
      std::memcpy(copy.data(), seg, total);
      std::memcpy(seg, copy.data(), total);
      return true;
    });
    qzenv env = qz_test::make_env();
    comm_port port{};
    comm_port_init_low(&port, VIO_KIND_IPC);
    static_cast<ipc_info*>(port.ipc)->role = IPC_ROLE_CLIENT;
    if (!l.ok || comm_server_connect_port(&env, &port, "", 0) != 1) {
      state.SkipWithError("no IPC connection");
    } else {
      std::vector<u8> msg(size, 0x5a);
      // The header carries the body length without the header itself, as four bytes at offset 6;
      // the listener's handler adds the header size back. The size must not be below
      // COMM_MSG_HDR_SIZE, or the unsigned subtraction wraps; the smallest registered is 64.
      const u32 body = size - COMM_MSG_HDR_SIZE;
      std::memcpy(msg.data() + 6, &body, 4);
      std::vector<u8> in(size);
      for (auto _ : state) {
        u8* buf = in.data();
        u32 len = 0;
        // Comparing the length confirms that the whole message came back, not merely that
        // something did.
        if (comm_ipc_msg_send(&port, msg.data(), size) != 1 ||
            comm_ipc_msg_recv(&env, nullptr, &port, &len, &buf, size) != 1 || len != size) {
          state.SkipWithError("exchange failed");
          break;
        }
      }
    }
    comm_port_deinit(&env, &port);
  }
  unsetenv("QZ_HOME");
  // rmdir removes an empty directory only, so this comes after the block above has destroyed the
  // listener and released the port.
  rmdir(tmpl);
  // The message is counted once, though it travels both ways; unix_rtt counts the same way, so the
  // two rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// The same round trip over a Unix socketpair: a length word and the
// message, read out by the server and written back.
void unix_rtt(benchmark::State& state) {
  const u32 size = static_cast<u32>(state.range(0));
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("no socketpair");
    return;
  }
  std::thread srv([&] {
    std::vector<u8> in(size + 4);
    for (;;) {
      u32 len = 0;
      if (!full_io(fds[1], reinterpret_cast<u8*>(&len), 4, true) || !full_io(fds[1], in.data(), len, true)) break;
      // Sends back the length word just read and then the body, so the client gets the same size +
      // 4 bytes it sent.
      if (!full_io(fds[1], reinterpret_cast<u8*>(&len), 4, false) || !full_io(fds[1], in.data(), len, false)) break;
    }
  });
  std::vector<u8> msg(size + 4, 0x5a);
  std::memcpy(msg.data(), &size, 4);
  std::vector<u8> back(size + 4);
  for (auto _ : state) {
    if (!full_io(fds[0], msg.data(), msg.size(), false) || !full_io(fds[0], back.data(), back.size(), true)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  // Ends the server's read, as in tcp_msg, before the join.
  shutdown(fds[0], SHUT_RDWR);
  srv.join();
  close(fds[0]);
  close(fds[1]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

}  // namespace

BENCHMARK(ipc_rtt)->Name("ipc_rtt/qz")->Arg(64)->Arg(65536)->Arg(1048576)->UseRealTime();
BENCHMARK(unix_rtt)->Name("ipc_rtt/unix")->Arg(64)->Arg(65536)->Arg(1048576)->UseRealTime();
// The captured value is the window given to both ends, 32 here and 8 in the next line; the message
// size still comes from Arg.
BENCHMARK_CAPTURE(udp_msg, qz, 32)->Name("udp_msg/qz")->Arg(65536)->Arg(1048576)->UseRealTime();
BENCHMARK_CAPTURE(udp_msg, qz_w8, 8)->Name("udp_msg_w8/qz")->Arg(65536)->Arg(1048576)->UseRealTime();
BENCHMARK(tcp_msg)->Name("udp_msg/tcp")->Arg(65536)->Arg(1048576)->UseRealTime();
