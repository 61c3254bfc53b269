// The service seam of the parameter-file code, empty until a host (or a
// test) fills it, and the system-page-loaded flag.
#include "cfg_dll/ini_svc.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {
int io_open(const char* path, int flags, unsigned mode) { return open(path, flags, mode); }
long io_write(int fd, const void* buf, unsigned long len) { return write(fd, buf, len); }
}  // namespace

ini_svc g_ini_svc = {};
ini_io g_ini_io = {io_open, io_write, fsync, rename, unlink};
i32 global_sysinfo_load = 0;
