// Every descriptor the library makes is close-on-exec from the call that
// makes it, whatever flags or mode its caller gives: the open gate's files,
// streams and directory streams, the exported opens above it, and the
// sockets, accepted connections, pipes, event counters, shared-memory
// objects and command pipes of the descriptor makers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "os/os_fd.h"
#include "os/os_open.h"
#include "qz/os.h"
#include "support/temp_dir.h"

namespace {

bool cloexec(int fd) {
  const int f = fcntl(fd, F_GETFD);
  return f != -1 && (f & FD_CLOEXEC) != 0;
}

// A connection accepted from a loopback listener: the accepted descriptor
// (the listener and the connecting socket closed), or -1.
int accepted_loopback() {
  const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int fd = -1;
  if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(l, 1) == 0 &&
      ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) fd = os_fd_accept(l, nullptr, nullptr);
    ::close(c);
  }
  ::close(l);
  return fd;
}

}  // namespace

TEST(CloseOnExec, EveryMakerMarksItsDescriptor) {
  TempDir t;
  const std::string file = t / "f";
  const std::string shm_name = "/qzt_cloexec_" + std::to_string(getpid());
  // Each case makes descriptors (-1 for one that failed) and says how to
  // let them go.
  struct made {
    std::vector<int> fds;
    std::function<void()> release;
  };
  const struct {
    const char* what;
    std::function<made()> make;
  } cases[] = {
      {"gate open without O_CLOEXEC",
       [&] {
         const int fd = os_open_gate(file.c_str(), O_WRONLY | O_CREAT, 0600, nullptr);
         return made{{fd}, [fd] { ::close(fd); }};
       }},
      {"exported open",
       [&] {
         const int fd = aq_open_2_inner(file.c_str(), O_RDONLY);
         return made{{fd}, [fd] { ::close(fd); }};
       }},
      {"gate stream without \"e\"",
       [&] {
         FILE* f = os_fopen_gate(file.c_str(), "a+");
         return made{{f != nullptr ? fileno(f) : -1}, [f] {
                       if (f) fclose(f);
                     }};
       }},
      {"exported stream",
       [&] {
         FILE* f = aq_fopen_inner(file.c_str(), "r");
         return made{{f != nullptr ? fileno(f) : -1}, [f] {
                       if (f) fclose(f);
                     }};
       }},
      {"directory stream",
       [&] {
         DIR* d = os_opendir_gate(t.path.c_str());
         return made{{d != nullptr ? dirfd(d) : -1}, [d] {
                       if (d) closedir(d);
                     }};
       }},
      {"TCP socket",
       [] {
         const int fd = os_fd_socket(AF_INET, SOCK_STREAM, 0);
         return made{{fd}, [fd] { ::close(fd); }};
       }},
      {"non-blocking datagram socket",
       [] {
         const int fd = os_fd_socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
         return made{{fd}, [fd] { ::close(fd); }};
       }},
      {"accepted connection",
       [] {
         const int fd = accepted_loopback();
         return made{{fd}, [fd] { ::close(fd); }};
       }},
      {"pipe",
       [] {
         int p[2] = {-1, -1};
         if (os_fd_pipe(p) != 0) return made{{-1}, [] {}};
         return made{{p[0], p[1]}, [p] {
                       ::close(p[0]);
                       ::close(p[1]);
                     }};
       }},
      {"event counter",
       [] {
         const int fd = os_fd_eventfd(0, 0);
         return made{{fd}, [fd] { ::close(fd); }};
       }},
      {"shared-memory object",
       [&] {
         const int fd = os_fd_shm_open(shm_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
         return made{{fd}, [fd, &shm_name] {
                       ::close(fd);
                       ::shm_unlink(shm_name.c_str());
                     }};
       }},
      {"command pipe",
       [] {
         FILE* p = os_fd_popen("exit 0", "r");
         return made{{p != nullptr ? fileno(p) : -1}, [p] {
                       if (p) pclose(p);
                     }};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const made m = c.make();
    for (int fd : m.fds) {
      ASSERT_GE(fd, 0);
      EXPECT_TRUE(cloexec(fd)) << "descriptor " << fd;
    }
    m.release();
  }
  // A mode popen does not know is refused, not passed on.
  errno = 0;
  EXPECT_EQ(os_fd_popen("exit 0", "rw"), nullptr);
  EXPECT_EQ(errno, EINVAL);
}
