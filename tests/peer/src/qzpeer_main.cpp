// qzpeer: the loopback test peer as a program.  "--port 0" listens on an
// ephemeral port of 127.0.0.1 and prints "port N" first; "--unix DIR"
// listens on DIR/qzpeer.sock and prints "path P"; "--udp 0" takes reliable
// UDP connects on an ephemeral port and prints "port N"; "--ipc DIR" is the
// System V IPC listener with its keys under DIR (QZ_HOME) and prints
// "ipc DIR".  "--demo rows" or
// "--demo batch" serves the in-memory demo store, its results in row form
// or as batch packages ("--bfile-dir DIR" serves its BFILE reads from
// DIR/alias/name).  Serves connections concurrently until SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "peer_demo.h"
#include "peer_server.h"

namespace {
std::atomic<bool> g_stop{false};
void on_term(int) { g_stop = true; }
}  // namespace

int main(int argc, char** argv) {
  qzp::peer_options opt;
  std::string unix_dir, demo, bfile_dir, ipc_dir;
  int port = -1;
  bool udp = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0)
      port = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--udp") == 0 && std::strcmp(argv[i + 1], "0") == 0)
      udp = true, port = 0;
    else if (std::strcmp(argv[i], "--ipc") == 0)
      ipc_dir = argv[i + 1];
    else if (std::strcmp(argv[i], "--unix") == 0)
      unix_dir = argv[i + 1];
    else if (std::strcmp(argv[i], "--user") == 0)
      opt.user = argv[i + 1];
    else if (std::strcmp(argv[i], "--password") == 0)
      opt.password = argv[i + 1];
    else if (std::strcmp(argv[i], "--demo") == 0 &&
             (std::strcmp(argv[i + 1], "rows") == 0 || std::strcmp(argv[i + 1], "batch") == 0))
      demo = argv[i + 1];
    else if (std::strcmp(argv[i], "--bfile-dir") == 0)
      bfile_dir = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: qzpeer --port 0 | --unix DIR | --udp 0 | --ipc DIR [--user U] [--password P] [--demo rows|batch] [--bfile-dir DIR]\n");
      return 2;
    }
  }
  if (port != 0 && unix_dir.empty() && ipc_dir.empty()) {
    std::fprintf(stderr, "qzpeer: --port 0, --unix DIR, --udp 0 or --ipc DIR\n");
    return 2;
  }
  opt.threaded = true;  // sessions are served concurrently
  std::signal(SIGTERM, on_term);
  std::signal(SIGINT, on_term);
  if (!demo.empty()) opt.lob64 = 1;  // the demo store's LOB replies carry 64-bit lengths
  qzp::peer_server srv(opt);
  std::unique_ptr<qzp::peer_demo> store;
  if (!demo.empty()) {
    qzp::demo_options d;
    d.batch = demo == "batch";
    d.code_page = opt.code_page;
    d.bfile_dir = bfile_dir;
    store = std::make_unique<qzp::peer_demo>(srv, d);
  }
  if (!ipc_dir.empty()) setenv("QZ_HOME", ipc_dir.c_str(), 1);
  const bool up = !ipc_dir.empty()     ? srv.start_ipc()
                  : !unix_dir.empty() ? srv.start_unix(unix_dir)
                  : udp               ? srv.start_udp()
                                      : srv.start_tcp();
  if (!up) {
    std::fprintf(stderr, "qzpeer: cannot listen\n");
    return 1;
  }
  if (!ipc_dir.empty())
    std::printf("ipc %s\n", ipc_dir.c_str());
  else if (!unix_dir.empty())
    std::printf("path %s\n", srv.path().c_str());
  else
    std::printf("port %d\n", srv.port());
  std::fflush(stdout);
  while (!g_stop) pause();
  srv.stop();
  return 0;
}
