// The system-call table of the transport and its default contents.
#include <sys/ioctl.h>
#include <unistd.h>

#include "comm/comm_internal.h"
#include "os/os_fd.h"

namespace {

// Routes system calls through a table whose entries can be replaced: g_comm_sysfn starts as a copy
// of the constant DEFAULT_TABLE, and comm_sysfn_default gives the originals back for restoring.
// The small wrappers give ioctl, which is variadic, and recvmmsg a fixed signature.
int sys_ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int sys_recvmmsg(int fd, struct mmsghdr* msgs, unsigned int n, int flags, struct timespec* timeout) {
  return ::recvmmsg(fd, msgs, n, flags, timeout);
}

// Filled by position, so the order must follow the fields of comm_sysfn_table.
const comm_sysfn_table DEFAULT_TABLE = {
    ::read,        ::write,       ::recv,   os_fd_socket,      ::connect,         ::close,
    ::shutdown,    ::setsockopt,  ::getpeername, ::getsockname, ::poll, ::getaddrinfo,
    sys_ioctl,     ::getifaddrs,  ::freeifaddrs, "/proc/net/arp", ::sendmmsg, sys_recvmmsg,
};

}  // namespace

comm_sysfn_table g_comm_sysfn = DEFAULT_TABLE;

const comm_sysfn_table& comm_sysfn_default() { return DEFAULT_TABLE; }
