// Loading a configuration file whole into memory: one open (a regular
// file only, never waiting on a FIFO), one size query, reads until the
// size is reached.
#include "cfg_dll/ini_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cfg_dll/cfg_file.h"
#include "os/os_mem.h"
#include "qz/errcodes.h"

i32 ini_file_load(const char* path, char** image, u32* size) {
  *image = nullptr;
  *size = 0;
  const int fd = cfg_open_read(path, false, nullptr);
  if (fd < 0) return EC_CAN_NOT_ACCESS_INI_FILE;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return EC_CAN_NOT_ACCESS_INI_FILE;
  }
  if (st.st_size < 0 || st.st_size > 0x7FFFFFFF) {
    close(fd);
    return EC_READ_ERROR;
  }
  const u32 n = static_cast<u32>(st.st_size);
  if (n == 0) {
    close(fd);
    return 0;
  }
  char* buf = static_cast<char*>(os_malloc(n));
  if (buf == nullptr) {
    close(fd);
    return EC_OUT_OF_MEMORY;
  }
  u32 got = 0;
  while (got < n) {
    const ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      close(fd);
      os_free(buf);
      return EC_READ_ERROR;
    }
    got += static_cast<u32>(r);
  }
  close(fd);
  *image = buf;
  *size = n;
  return 0;
}
