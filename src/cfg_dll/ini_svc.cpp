// The service seam of the parameter-file code, empty until a host (or a
// test) fills it, and the system-page-loaded flag.
#include "cfg_dll/ini_svc.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "cfg_dll/cfg_file.h"
#include "os/os_open.h"

namespace {
// Gives whole-file replacement a call table whose entries, apart from close, go through g_ini_io
// at the moment of each call, and fills g_ini_io with defaults backed by POSIX calls.
int io_open(const char* path, int flags, unsigned mode) { return os_open_gate(path, flags, static_cast<mode_t>(mode), nullptr); }
long io_write(int fd, const void* buf, unsigned long len) { return write(fd, buf, len); }

int seam_open(const char* path, int flags, unsigned mode) { return g_ini_io.open(path, flags, mode); }
long seam_write(int fd, const void* buf, unsigned long len, long) { return g_ini_io.write(fd, buf, len); }
int seam_fsync(int fd) { return g_ini_io.fsync(fd); }
int seam_rename(const char* from, const char* to) { return g_ini_io.rename(from, to); }
int seam_unlink(const char* path) { return g_ini_io.unlink(path); }
}  // namespace

const cfg_write_io& ini_write_io() {
  // close goes in directly because ini_io has no entry for it. seam_fsync fills two slots, so one
  // replaced fsync covers both.
  static const cfg_write_io INI_IO = {seam_open, seam_write, seam_fsync, close, seam_rename, seam_unlink, seam_fsync};
  return INI_IO;
}

ini_svc g_ini_svc = {};
ini_io g_ini_io = {io_open, io_write, fsync, rename, unlink};
i32 global_sysinfo_load = 0;
