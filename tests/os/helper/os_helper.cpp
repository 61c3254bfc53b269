// A second process for the OS-layer tests, started by exec:
//   exit <code>             ends with that status
//   sleep                   sleeps until killed
//   echo <base> <n>         opens pipe <base> as client, receives n bytes,
//                           checks their pattern, sends them back
//   split <base> <a> <b>    sends a pattern bytes, waits 100 ms, sends b more
//   hang <base>             opens pipe <base> as client, then sleeps
//   shm2 <key>              attaches segment <key> (first layout) as an
//                           attacher, checks its table copy, increments the
//                           group version and detaches
// Exit status 0 on success, 1-9 for the step that failed.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "qz/os.h"
#include "qz/shm.h"

namespace {

unsigned char pattern(unsigned i) { return static_cast<unsigned char>(i * 7 + 3); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 9;
  const char* mode = argv[1];
  if (!strcmp(mode, "exit") && argc == 3) return atoi(argv[2]);
  if (!strcmp(mode, "sleep")) {
    for (;;) pause();
  }
  if (!strcmp(mode, "shm2") && argc == 3) {
    if (qzshm2_sys_init() != 0) return 2;
    qzshm2_sys shm{};
    i32 err = 0;
    if (qzshm2_open(&shm, static_cast<i32>(strtol(argv[2], nullptr, 0)), 0, &err) != 0) return 3;
    if (qzshm2_attach(&shm, 0, 0) != 0) return 4;
    unsigned char* table = static_cast<unsigned char*>(shm.addr) + 4096;
    if (shm.hash_tab != table) return 5;
    if (reinterpret_cast<unsigned char*>(shm.hash_hdr.cells) != table + 72) return 6;
    if (qzshm2_get_group_version() != 1) return 7;
    qzshm2_inc_group_version();
    if (qzshm2_get_hdr_group_version(shm.addr) != 2) return 8;
    return qzshm2_sys_deinit(0) == 0 ? 0 : 9;
  }
  os_pipe p;
  if (argc < 3 || !os_pipe_open_client(argv[2], &p, 5000)) return 2;
  if (!strcmp(mode, "hang")) {
    for (;;) pause();
  }
  if (!strcmp(mode, "echo") && argc == 4) {
    unsigned n = static_cast<unsigned>(atoi(argv[3]));
    std::vector<unsigned char> buf(n);
    if (!os_pipe_recv(&p, buf.data(), n, 5000)) return 3;
    for (unsigned i = 0; i < n; ++i)
      if (buf[i] != pattern(i)) return 4;
    if (!os_pipe_send(&p, buf.data(), n)) return 5;
    os_pipe_close_client(&p);
    return 0;
  }
  if (!strcmp(mode, "split") && argc == 5) {
    unsigned a = static_cast<unsigned>(atoi(argv[3]));
    unsigned b = static_cast<unsigned>(atoi(argv[4]));
    std::vector<unsigned char> buf(a + b);
    for (unsigned i = 0; i < a + b; ++i) buf[i] = pattern(i);
    if (!os_pipe_send(&p, buf.data(), a)) return 3;
    usleep(100 * 1000);
    if (!os_pipe_send(&p, buf.data() + a, b)) return 4;
    usleep(500 * 1000);  // keep the FIFO open until the server has read
    os_pipe_close_client(&p);
    return 0;
  }
  return 9;
}
