// Life cycle of one file: open, create, flush, close, locks, size,
// extension, truncation, zero-fill and deletion on every storage kind.
#include "os/os_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "os/os_file_internal.h"
#include "os/os_open.h"
#include "os/os_pio.h"

namespace {

// Permission bits given to the open gate; they count only when O_CREAT makes the file, and the
// umask still takes bits away. With umask 022 a new file gets 0644.
constexpr mode_t FILE_MODE = 0664;
constexpr u32 FUSE_MAGIC = 0x65735546;
constexpr u32 VXFS_MAGIC = 0xa501fcf5;
constexpr unsigned long VX_SETEXT = 0x56584627;
// Largest page size accepted for raw devices. os_file_size_in_bytes_low allocates its buffer with
// this size, so its range check on page_size also keeps the header read inside the buffer.
constexpr u32 MAX_PAGE = 32768;
constexpr u32 EXTEND_CHUNK = 32768;
constexpr u32 CLEAR_CHUNK = 1u << 20;
// Byte that os_file_extend_normal writes into new space. Space grown there reads back as 0xFA,
// whereas os_file_extend_fast and os_file_clear write zeros.
constexpr u8 EXTEND_FILL = 0xFA;

// Only the value 1 turns on the per-call trace lines. os_file_delete tests for any nonzero value
// instead, so a setting of 2 traces deletions alone.
bool trace_on() { return global_os_var.file_trace == 1; }

// Aligned scratch buffer released at scope end.
struct aligned_buf {
  // The address malloc returned, and the one that must be freed. The aligned address `p` points
  // into the same block; it stays null when the allocation failed, which is what callers test.
  void* raw = nullptr;
  u8* p = nullptr;
  // `align` must be a power of two, because the rounding is done with a mask. The extra `align`
  // bytes leave room for the shift: raw 0x1010 with align 512 gives p = 0x1200, and `size` bytes
  // from there still lie in the block. The memory is not cleared.
  aligned_buf(size_t size, size_t align) {
    raw = std::malloc(size + align);
    if (raw != nullptr)
      p = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(raw) + align - 1) & ~(uintptr_t)(align - 1));
  }
  ~aligned_buf() { std::free(raw); }
  // A copy would free the same block a second time.
  aligned_buf(const aligned_buf&) = delete;
  aligned_buf& operator=(const aligned_buf&) = delete;
};

// Directory part of a path: the text before its last '/' or '\'.
bool dir_is_dev(const char* path) {
  const char* a = std::strrchr(path, '/');
  const char* b = std::strrchr(path, '\\');
  const char* cut = a > b ? a : b;
  // True only for entries directly in /dev: "/dev/sda" is cut at index 4 and matches,
  // "/dev/mapper/x" is cut at 11 and does not.
  return cut != nullptr && cut - path == 4 && std::strncmp(path, "/dev", 4) == 0;
}

// Asks the host's parameter hook for this session; without a hook the answer is false.
bool asm_init_async(void* sess) {
  return global_os_hook.para_get != nullptr &&
         global_os_hook.para_get(sess, 0, OS_PARA_QZX_FILE_INIT_ASYNC) == 1;
}

// Back-end opens of ASM and DFS paths; `who` names the caller in the lines.
os_handle backend_open(const char* path, const char* who, bool report) {
  os_handle h = OS_HANDLE_INVALID;
  if (os_file_path_is_asm(path)) {
    // Back-end entries are function pointers that may be null, so the connection and the entry are
    // both tested before the call. This refusal writes no log line, even when `report` is set.
    if (os_asm_conn_is_null() || os_asm_file_open == nullptr) return OS_HANDLE_INVALID;
    os_asm_err e;
    i32 code = os_asm_file_open(global_os_var.asm_conn, path, &h, e.text, &e.code);
    if (code < 0) {
      if (report) OS_ELOG(EL_ERROR, "%s->os_asm_file_open: [path: %s]: [CODE:%d] %s", who, path, code, e.text);
      return OS_HANDLE_INVALID;
    }
    return h;
  }
  if (os_dfs_conn_is_null() || os_dfs_file_open == nullptr) return OS_HANDLE_INVALID;
  // The DFS calls get the path without its first character; create and delete below pass path + 1
  // in the same way.
  i32 code = os_dfs_file_open(global_os_var.dfs_conn, path + 1, &h);
  if (code < 0) {
    if (report) OS_ELOG(EL_ERROR, "%s->os_dfs_file_open: [path: %s]: [CODE:%d]", who, path, code);
    return OS_HANDLE_INVALID;
  }
  return h;
}

bool is_backend_path(const char* path) { return os_file_path_is_asm(path) || os_file_path_is_dfs(path); }

// Plain local open, read-write or read-only, that must give a regular file.
// The open does not wait (a FIFO's read-only open would wait for a writer
// for ever); a regular file gets blocking I/O back.
os_handle plain_open(const char* path, bool rw, i32 report, const char* who) {
  const char* fn = rw ? "os_file_open_normal_rw" : "os_file_open_normal_rd";
  int fd = os_open_gate(path, (rw ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK, FILE_MODE, who);
  if (fd < 0) {
    // Logging can change errno, so the code of the failed open is kept here and put back for the
    // caller.
    int e = errno;
    if (report) {
      if (e == EACCES) OS_CONSOLE("%s error! path: '%s', code: %d, desc: %s\n", fn, path, e, strerror(e));
      OS_ELOG(EL_ERROR, "%s error! path: '%s', code: %d, desc: %s", fn, path, e, strerror(e));
    }
    errno = e;
    return OS_HANDLE_INVALID;
  }
  struct stat st;
  if (g_os_sysfn.fstat(fd, &st) != 0) {
    int e = errno;
    OS_CONSOLE("%s stat error! path: '%s', code: %d, desc: %s\n", fn, path, e, strerror(e));
    OS_ELOG(EL_ERROR, "%s error! path: '%s', code: %d, desc: %s", fn, path, e, strerror(e));
    st.st_mode = 0;  // unknown status: not taken for a regular file
  }
  if (!S_ISREG(st.st_mode)) {
    if (report) OS_ELOG(EL_ERROR, "%s error! path: '%s', ISREG(%d)", fn, path, static_cast<i32>(st.st_mode));
    g_os_sysfn.close(fd);
    return OS_HANDLE_INVALID;
  }
  // The current flags are read first so that only O_NONBLOCK is dropped and the other status flags
  // stay. If either call fails the descriptor is closed, since its I/O mode would not be the
  // expected one.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    g_os_sysfn.close(fd);
    return OS_HANDLE_INVALID;
  }
  if (trace_on())
    OS_ELOG(EL_INFO, "%s handle : %d path : %s", rw ? "os_file_open_normal_rw" : "os_file_open_normal_ex", fd, path);
  return fd;
}

// A record-lock request of `type` over len bytes from offset.
struct flock range_request(short type, i64 offset, u32 len) {
  // A length of 0 has a special meaning to fcntl: the range then runs from `offset` to the end of
  // the file, however far the file grows.
  struct flock lk = {};
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = static_cast<off_t>(offset);
  lk.l_len = static_cast<off_t>(len);
  return lk;
}

// Waits until the range is free (F_SETLKW). On failure the descriptor is closed here, so after a 0
// the caller must neither use nor close it again. Handles of the back ends take no lock and report
// success.
i32 lock_range(os_handle fd, i64 offset, u32 len, short type, const char* fn) {
  if (!os_handle_is_local(fd)) return 1;
  struct flock lk = range_request(type, offset, len);
  if (g_os_fio.fcntl_lock(fd, F_SETLKW, &lk) != 0) {
    int e = errno;
    OS_ELOG(EL_ERROR, "%s error! desc: %s, code: %d, handle: %d, offset: %lld, len: %d", fn, strerror(e), e, fd,
            static_cast<long long>(offset), static_cast<i32>(len));
    g_os_sysfn.close(fd);
    errno = e;
    return 0;
  }
  if (trace_on())
    OS_ELOG(EL_INFO, "%s handle : %d offset : %lld len: %d", fn, fd, static_cast<long long>(offset),
            static_cast<i32>(len));
  return 1;
}

// Releasing never has to wait, hence F_SETLK. Unlike lock_range, a failure leaves the descriptor
// open and the caller still owns it.
i32 unlock_range(os_handle fd, i64 offset, u32 len) {
  if (!os_handle_is_local(fd)) return 1;
  struct flock lk = range_request(F_UNLCK, offset, len);
  if (g_os_fio.fcntl_lock(fd, F_SETLK, &lk) != 0) {
    int e = errno;
    OS_ELOG(EL_ERROR, "os_file_unlock_file error! desc: %s, code: %d, handle: %d, offset: %lld, len: %d",
            strerror(e), e, fd, static_cast<long long>(offset), static_cast<i32>(len));
    return 0;
  }
  if (trace_on())
    OS_ELOG(EL_INFO, "os_file_unlock_file handle : %d offset : %lld len: %d", fd, static_cast<long long>(offset),
            static_cast<i32>(len));
  return 1;
}

// Differences between the two data-file creates.
struct create_style {
  bool ex;
  const char* asm_text;
};

// First page of a data file on a raw device: zeros and the page count.
i32 write_raw_header(os_handle fd, i64 size) {
  // The page must be large enough to hold the four count bytes at OS_RAW_HDR_PAGES_OFFSET;
  // otherwise nothing is written and the create fails.
  u32 psize = global_os_var.page_size;
  if (psize < OS_RAW_HDR_PAGES_OFFSET + 4 || psize > MAX_PAGE) return 0;
  aligned_buf b(psize, 512);
  if (b.p == nullptr) return 0;
  std::memset(b.p, 0, psize);
  // Rounds down to whole pages: with 8192-byte pages, a size of 1048676 gives 128 pages and the
  // last 100 bytes are not counted.
  u32 pages = static_cast<u32>(size / psize);
  u8* c = b.p + OS_RAW_HDR_PAGES_OFFSET;
  // Stored lowest byte first whatever the machine's byte order, to match the decoding in
  // os_file_size_in_bytes_low. 300 pages become 2c 01 00 00.
  c[0] = static_cast<u8>(pages);
  c[1] = static_cast<u8>(pages >> 8);
  c[2] = static_cast<u8>(pages >> 16);
  c[3] = static_cast<u8>(pages >> 24);
  return os_file_write_by_offset(fd, 0, b.p, psize);
}

os_handle create_raw(const char* path, i64 size, bool ex, i32 init) {
  const char* fn = ex ? "os_file_create_ex" : "os_file_create_low";
  OS_ELOG(EL_INFO, "%s file: %s is raw", fn, path);
  // There is no O_CREAT: the device node has to exist already.
  int fd = os_open_gate(path, O_RDWR | O_CLOEXEC, FILE_MODE, fn);
  if (fd < 0) {
    int e = errno;
    const char* cfn = ex ? "os_file_create_ex" : "os_file_create";
    if (e == EACCES) OS_CONSOLE("%s error! desc: %s, code: %d, path: %s\n", cfn, strerror(e), e, path);
    OS_ELOG(EL_ERROR, "%s error! desc: %s, code: %d, path: %s", cfn, strerror(e), e, path);
    return OS_HANDLE_INVALID;
  }
  u64 dev_size = 0;
  // A request larger than the device is refused, for example 10 GiB on an 8 GiB disk. When the
  // ioctl itself fails the size is unknown and the check is passed over.
  if (::ioctl(fd, BLKGETSIZE64, &dev_size) == 0 && dev_size < static_cast<u64>(size)) {
    g_os_sysfn.close(fd);
    OS_CONSOLE("%s error! desc: file %s is raw and parameter %lld is bigger than file size %lld\n", fn, path,
               static_cast<long long>(size), static_cast<long long>(dev_size));
    OS_ELOG(EL_ERROR, "%s error! desc: file %s is raw and parameter %lld is bigger than file size %lld", fn, path,
            static_cast<long long>(size), static_cast<long long>(dev_size));
    if (!ex) return OS_HANDLE_INVALID;
    os_file_data_init(fd, 0, size);
    return OS_HANDLE_INVALID;
  }
  if ((ex || init == 1) && os_file_data_init(fd, 0, size) == 0) {
    g_os_sysfn.close(fd);
    return OS_HANDLE_INVALID;
  }
  // A device has no file length of its own, so the header page is what later tells
  // os_file_size_in_bytes how large the data file is. A create without it must fail.
  if (write_raw_header(fd, size) == 0) {
    g_os_sysfn.close(fd);
    return OS_HANDLE_INVALID;
  }
  return fd;
}

// Shared body of both data-file creates; `ex` selects the variant. ASM receives the size in its
// create call and returns at once. DFS, raw and regular files come out of their branches with an
// open handle, and the common tail extends them to `size`.
os_handle create_data(void* sess, const char* path, i64 size, u32 flags, i32 init, u16 n_copy, i32 no_direct,
                      u8 value8, u16 value16, bool ex, i32 region_mode) {
  if (path == nullptr) return OS_HANDLE_INVALID;
  // A copy count of 0 means the global setting. Only the DFS branch uses the result.
  u16 copies = n_copy != 0 ? n_copy : global_os_var.n_copy;
  os_handle h = OS_HANDLE_INVALID;
  if (os_file_path_is_asm(path)) {
    if (os_asm_conn_is_null() || os_asm_file_create == nullptr) return OS_HANDLE_INVALID;
    // With the session's asynchronous initialisation off, the flag is 0 whatever `init` says; with
    // it on, the `ex` form passes 1 and the other form passes the caller's `init`.
    i32 flag = asm_init_async(sess) ? (ex ? 1 : init) : 0;
    os_asm_err e;
    i32 code = os_asm_file_create(global_os_var.asm_conn, 1, path, size, &h, flag, value16, value8, e.text, &e.code);
    if (code < 0) {
      OS_ELOG(EL_ERROR, "%s->os_asm_file_create: [path: %s]: [CODE:%d] %s",
              ex ? "os_file_create_ex" : "os_file_create_with_init", path, code, e.text);
      return OS_HANDLE_INVALID;
    }
    return h;
  }
  if (os_file_path_is_dfs(path)) {
    if (os_dfs_conn_is_null() || os_dfs_file_create == nullptr) return OS_HANDLE_INVALID;
    i32 code = os_dfs_file_create(global_os_var.dfs_conn, path + 1, 0, copies, ex ? region_mode : 0, &h);
    if (code < 0) {
      OS_ELOG(EL_ERROR, "%s->os_dfs_file_create: [path: %s]: [CODE:%d]",
              ex ? "os_file_create_ex" : "os_file_create_with_init", path, code);
      return OS_HANDLE_INVALID;
    }
  } else if (os_file_type_via_path(path) == OS_FILE_KIND_RAW) {
    h = create_raw(path, size, ex, init);
    if (h < 0) return OS_HANDLE_INVALID;
  } else {
    const char* fn = ex ? "os_file_create_ex" : "os_file_create";
    // O_EXCL makes the create fail on an existing name. That also protects the cleanup at the end:
    // a regular file deleted there is one this call made.
    int oflags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;
    // The `ex` form follows the global setting alone. The other form also honours OS_OPEN_DIRECT,
    // and a nonzero no_direct overrides both: with direct_io 1 and no_direct 1 it opens buffered,
    // while `ex` opens direct.
    bool direct = ex ? global_os_var.direct_io != 0
                     : ((flags & OS_OPEN_DIRECT) != 0 || global_os_var.direct_io != 0) && no_direct == 0;
    if (direct) oflags |= O_SYNC | O_DIRECT;
    h = os_open_gate(path, oflags, FILE_MODE, fn);
    if (h < 0) {
      int e = errno;
      if (e == EACCES) OS_CONSOLE("%s error! desc: %s, code: %d, path: %s\n", fn, strerror(e), e, path);
      OS_ELOG(EL_ERROR, "%s error! desc: %s, code: %d, path: %s", fn, strerror(e), e, path);
      return OS_HANDLE_INVALID;
    }
    struct stat st;
    if (g_os_sysfn.fstat(h, &st) != 0 || !S_ISREG(st.st_mode)) {
      OS_ELOG(EL_ERROR, "%s type error! path : %s", fn, path);
      g_os_sysfn.close(h);
      return OS_HANDLE_INVALID;
    }
  }
  if (trace_on()) {
    if (ex) OS_ELOG(EL_INFO, "os_file_create_ex : handle : %d path : %s", h, path);
    else OS_ELOG(EL_INFO, "os_file_create : path: %s, handle: %d", path, h);
  }
  // An empty file needs no space and is returned without a flush.
  if (size == 0) return h;
  if (os_file_extend_fast(sess, h, 0, size) != 0) {
    os_file_flush(h);
    return h;
  }
  // The extension failed, so the file is closed first and then removed; the caller gets no handle
  // and no short file is left under the name if the delete succeeds.
  os_file_close(h);
  os_file_delete(path);
  return OS_HANDLE_INVALID;
}

// Returns 1 only if the close itself succeeded; a failed flush does not change the result.
// Back-end handles go to os_file_close, which flushes them even when `flush` is false.
i32 close_plain(os_handle h, bool flush) {
  if (!os_handle_is_local(h)) {
    if (h == OS_HANDLE_INVALID) return 0;
    return os_file_close(h);
  }
  if (flush) os_file_flush(h);
  const char* fn = flush ? "os_file_close_normal" : "os_file_close_normal_ex";
  if (g_os_sysfn.close(h) != 0) {
    int e = errno;
    os_file_perror("close error in os_file_close_normal!");
    OS_ELOG(EL_ERROR, "%s error! code: %d, handle: %d", fn, e, h);
    return 0;
  }
  if (trace_on()) OS_ELOG(EL_INFO, "%s : handle: %d", fn, h);
  return 1;
}

// Truncation shared by the data-file and plain forms.
i32 trunc_file(os_handle h, i64 len, bool plain) {
  const char* fn = plain ? "os_file_trunc_normal" : "os_file_trunc";
  if (os_handle_is_asm(h)) {
    if (os_asm_conn_is_null() || os_asm_file_trunc == nullptr) return 0;
    os_asm_err e;
    i64 out = 0;
    i32 code = os_asm_file_trunc(global_os_var.asm_conn, h, len, &out, e.text, &e.code);
    if (code >= 0) return 1;
    OS_ELOG(EL_ERROR, "%s->os_asm_file_trunc error.handle: 0x%x, [CODE:%d] %s", fn, static_cast<u32>(h), code,
            e.text);
    // Only a lost ASM connection stops the process; other ASM errors are logged and returned as 0.
    // On the DFS branch below every failed truncation goes to os_halt.
    if (os_asm_conn_lost(code)) {
      char msg[96];
      snprintf(msg, sizeof msg, "%s->os_asm_file_trunc error!", fn);
      os_halt(msg, code);
    }
    return 0;
  }
  if (os_handle_is_dfs(h)) {
    if (os_dfs_conn_is_null() || os_dfs_file_trunc == nullptr) return 0;
    i32 code = os_dfs_file_trunc(global_os_var.dfs_conn, h, len);
    if (code >= 0) return 1;
    char msg[128];
    snprintf(msg, sizeof msg, "%s->os_dfs_file_trunc error.handle: 0x%x, [CODE:%d]", fn, static_cast<u32>(h), code);
    OS_ELOG(EL_ERROR, "%s", msg);
    os_halt(msg, code);
  }
  // A raw device cannot be cut, so the request is refused.
  if (h < 0 || os_file_type_via_id(h) == OS_FILE_KIND_RAW) return 0;
  if (global_os_var.secure_clear != 0) {
    // Only shortening needs the zero-fill. Cutting 24576 bytes down to 8192 first overwrites bytes
    // 8192 to 24575 and then truncates; growing a file skips it.
    u64 cur = os_file_size_in_bytes(h);
    // The freed blocks must not keep the old content: without the
    // zero-fill the truncation does not happen.
    if (static_cast<u64>(len) < cur && os_file_clear(h, len, static_cast<i64>(cur), plain ? 1 : 0) == 0) return 0;
  }
  if (g_os_sysfn.ftruncate(h, static_cast<off_t>(len)) != 0) {
    int e = errno;
    if (plain)
      OS_ELOG(EL_ERROR, "os_file_trunc_normal [SetEndOfFile] error! handle: %d, offset: %lld, code: %d, desc: %s", h,
              static_cast<long long>(len), e, strerror(e));
    else
      OS_ELOG(EL_ERROR, "os_file_trunc [ftruncate] error! handle: %d, offset: %lld, code: %d, desc: %s", h,
              static_cast<long long>(len), e, strerror(e));
    // The log call may have changed errno, so the code of ftruncate is put back before
    // os_file_perror runs.
    errno = e;
    os_file_perror(plain ? "lseek error in os_file_trunc_normal" : "lseek error in os_file_trunc");
    return 0;
  }
  os_file_flush(h);
  // Plain files are done here. The file-system step below is for data files only, and its failures
  // are just warnings, because the truncation has already taken place.
  if (plain) return 1;
  struct statfs sf;
  if (::fstatfs(h, &sf) != 0) {
    int e = errno;
    OS_ELOG(EL_WARNING, "os_file_trunc [fstatfs] error! handle: %d, code: %d, desc: %s", h, e, strerror(e));
  } else if (static_cast<u32>(sf.f_type) == VXFS_MAGIC) {
    struct {
      i64 extent_size;
      i64 reserve;
      i32 flags;
    } ext = {0, 0, 0};
    if (::ioctl(h, VX_SETEXT, &ext) != 0) {
      int e = errno;
      OS_ELOG(EL_WARNING, "os_file_trunc [vx_ioctl] error! handle: %d, code: %d, desc: %s", h, e, strerror(e));
    }
  }
  return 1;
}

}  // namespace

// ---- opening ----------------------------------------------------------------

os_handle os_file_open_low_real(const char* path, u32 flags, i32, i32 read_only, i32) {
  if (path == nullptr) return OS_HANDLE_INVALID;
  int oflags = (read_only != 0 ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  // A raw device is opened with O_SYNC and O_DIRECT whatever the flags and the setting say.
  // O_DIRECT in general needs aligned memory, which is why the I/O buffers in this code come from
  // aligned_buf.
  if ((flags & OS_OPEN_DIRECT) != 0 || global_os_var.direct_io != 0 ||
      os_file_type_via_path(path) == OS_FILE_KIND_RAW)
    oflags |= O_SYNC | O_DIRECT;
  int fd = os_open_gate(path, oflags, FILE_MODE, "os_file_open_low_real");
  if (fd < 0) {
    int e = errno;
    // Failures on entries directly in /dev are not logged; the caller still gets them through
    // errno.
    if (!dir_is_dev(path)) {
      if (e == EACCES)
        OS_CONSOLE("os_file_open_low_real error! desc: %s, path: %s, code: %d\n", strerror(e), path, e);
      OS_ELOG(EL_ERROR, "os_file_open_low_real error! desc: %s, path: %s, code: %d", strerror(e), path, e);
    }
    errno = e;
    return OS_HANDLE_INVALID;
  }
  struct stat st;
  // lstat looks at the name itself, so a symbolic link is refused even when its target is a usable
  // file. The mask drops the top type bit: directories (0x4000) and sockets (0xC000) both give
  // 0x4000, while regular files give 0 and block devices 0x6000, and those pass.
  if (::lstat(path, &st) == 0 && ((st.st_mode & 0x7000) == 0x4000 || S_ISLNK(st.st_mode))) {
    OS_ELOG(EL_ERROR, "os_file_open_low_real type error! path : %s", path);
    g_os_sysfn.close(fd);
    return OS_HANDLE_INVALID;
  }
  if (trace_on()) OS_ELOG(EL_INFO, "os_file_open_low_real handle : %d path : %s", fd, path);
  return fd;
}

// Sorts by path: ASM and DFS names go to the back end, which sees neither `flags` nor `read_only`;
// everything else is a local open.
os_handle os_file_open_low(const char* path, u32 flags, i32 reserved1, i32 read_only, i32 reserved2) {
  if (path == nullptr) return OS_HANDLE_INVALID;
  if (is_backend_path(path)) return backend_open(path, "os_file_open_low", true);
  return os_file_open_low_real(path, flags, reserved1, read_only, reserved2);
}

// Tries read-write and then read-only. The caller is not told which one succeeded, and the failed
// first attempt may already have left an error line in the log.
os_handle os_file_open_real(const char* path, u32 flags, i32, i32) {
  os_handle h = os_file_open_low(path, flags, 0, 0, 0);
  if (h == OS_HANDLE_INVALID) h = os_file_open_low(path, flags, 0, 1, 0);
  return h;
}

os_handle os_file_open_readonly_real(const char* path, u32 flags) { return os_file_open_low(path, flags, 0, 1, 0); }

// Opens local files only. The read-only form below also recognises ASM and DFS paths, so
// os_file_open_normal_noerr reaches the back ends only through its second attempt.
os_handle os_file_open_normal_rw(const char* path, i32 report) {
  if (path == nullptr) return OS_HANDLE_INVALID;
  return plain_open(path, true, report, "os_file_open_normal_rw");
}

os_handle os_file_open_normal_rd(const char* path, i32 report) {
  if (path == nullptr) return OS_HANDLE_INVALID;
  if (is_backend_path(path)) return backend_open(path, "os_file_open_low", report != 0);
  return plain_open(path, false, report, "os_file_open_normal_rd");
}

os_handle os_file_open_normal_ex(const char* path) { return os_file_open_normal_rd(path, 1); }

os_handle os_file_open_normal_ex_noerr(const char* path) { return os_file_open_normal_rd(path, 0); }

os_handle os_file_open_normal_noerr(const char* path) {
  os_handle h = os_file_open_normal_rw(path, 0);
  if (h == OS_HANDLE_INVALID) h = os_file_open_normal_rd(path, 0);
  return h;
}

os_handle os_file_open_normal(const char* path) {
  if (path == nullptr) return OS_HANDLE_INVALID;
  if (is_backend_path(path)) return backend_open(path, "os_file_open_normal", true);
  // Through the open gate: never one of the standard descriptors.
  os_handle h = plain_open(path, true, 1, "os_file_open_normal");
  // Both attempts report, so a file that can only be read leaves the error of the read-write
  // attempt in the log although the open succeeds.
  return h != OS_HANDLE_INVALID ? h : plain_open(path, false, 1, "os_file_open_normal");
}

// Opens the file and locks the range, waiting for other holders. `code` receives 0,
// EC_FILE_OPEN_FAILURE or EC_LOCK_FAIL. Close the handle with os_file_close_exclusive and the same
// range.
os_handle os_file_open_exclusive(const char* path, i64 offset, u32 len, i32* code) {
  i32 dummy;
  // Lets a caller pass null for `code`; the stores below then need no test.
  if (code == nullptr) code = &dummy;
  *code = 0;
  os_handle h = os_file_open_normal(path);
  if (h == OS_HANDLE_INVALID) {
    *code = EC_FILE_OPEN_FAILURE;
    return OS_HANDLE_INVALID;
  }
  if (os_file_lock_file(h, offset, len) == 0) {  // the descriptor is closed already
    *code = EC_LOCK_FAIL;
    return OS_HANDLE_INVALID;
  }
  return h;
}

i32 os_file_close_exclusive(os_handle h, i64 offset, u32 len) {
  if (h == OS_HANDLE_INVALID) return 0;
  // The unlock needs the open descriptor, so it comes before the close. Its result is not used:
  // closing a file drops the process's record locks on it anyway.
  os_file_unlock_file(h, offset, len);
  return os_file_close_normal(h);
}

// ---- creating ---------------------------------------------------------------

os_handle os_file_create_normal_with_copy(const char* path, u16 n_copy, u8 value8, u16 value16) {
  if (path == nullptr) return OS_HANDLE_INVALID;
  os_handle h = OS_HANDLE_INVALID;
  if (os_file_path_is_asm(path)) {
    if (os_asm_conn_is_null() || os_asm_file_create == nullptr) return OS_HANDLE_INVALID;
    os_asm_err e;
    i32 code = os_asm_file_create(global_os_var.asm_conn, 1, path, 0, &h, 1, value16, value8, e.text, &e.code);
    if (code < 0) {
      OS_ELOG(EL_ERROR, "os_file_create_normal->os_asm_file_create: [path: %s]: [CODE:%d] %s", path, code, e.text);
      return OS_HANDLE_INVALID;
    }
    return h;
  }
  if (os_file_path_is_dfs(path)) {
    if (os_dfs_conn_is_null() || os_dfs_file_create == nullptr) return OS_HANDLE_INVALID;
    // Here n_copy goes to DFS as given; a 0 is not replaced by the global setting as it is in
    // create_data.
    i32 code = os_dfs_file_create(global_os_var.dfs_conn, path + 1, 0, n_copy, 0, &h);
    if (code < 0) {
      OS_ELOG(EL_ERROR, "os_file_create_normal->os_dfs_file_create: [path: %s]: [CODE:%d]", path, code);
      return OS_HANDLE_INVALID;
    }
    return h;
  }
  // Through the open gate: a low descriptor is replaced by a reopening of
  // the file just created.
  h = os_open_gate(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, FILE_MODE, "os_file_create_normal_with_copy");
  if (h < 0) {
    int e = errno;
    if (e == EACCES) OS_CONSOLE("os_file_create_normal error! desc: %s, code: %d, path: %s\n", strerror(e), e, path);
    OS_ELOG(EL_ERROR, "os_file_create_normal error! desc: %s, code: %d, path: %s", strerror(e), e, path);
    return OS_HANDLE_INVALID;
  }
  // Cleared so that the message below prints ISREG(0) when stat fails.
  struct stat st = {};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    os_file_perror("open error in os_file_create_normal!");
    g_os_sysfn.close(h);
    OS_ELOG(EL_ERROR, "os_file_create_normal error! path: '%s', ISREG(%d)", path, static_cast<i32>(st.st_mode));
    return OS_HANDLE_INVALID;
  }
  if (trace_on())
    OS_ELOG(EL_INFO, "os_file_create_normal : handle : 0x%x, path: %s", static_cast<u32>(h), path);
  return h;
}

os_handle os_file_create_normal(const char* path) {
  return os_file_create_normal_with_copy(path, global_os_var.n_copy, 1, 0);
}

os_handle os_file_create_with_copy(void* sess, const char* path, i64 size, u32 flags, i32 init, u16 n_copy,
                                   i32 no_direct, u8 value8, u16 value16) {
  return create_data(sess, path, size, flags, init, n_copy, no_direct, value8, value16, false, 0);
}

os_handle os_file_create_with_init(void* sess, const char* path, i64 size, u32 flags, i32 init) {
  // The copy count 0 makes create_data take the global setting.
  return os_file_create_with_copy(sess, path, size, flags, init, 0, 0, 1, 0);
}

os_handle os_file_create(void* sess, const char* path, i64 size, u32 flags) {
  return os_file_create_with_init(sess, path, size, flags, 1);
}

os_handle os_file_create_with_copy_ex(void* sess, const char* path, i64 size, i32, i32, i32, u16 n_copy,
                                      i32 region_mode, u16 value16, u8 value8) {
  // create_data takes value8 before value16, the reverse of this signature. The two integer types
  // convert silently, so a swapped pair would still compile.
  return create_data(sess, path, size, 0, 1, n_copy, 0, value8, value16, true, region_mode);
}

os_handle os_file_create_ex(void* sess, const char* path, i64 size, i32 reserved1, i32 reserved2, i32 reserved3,
                            u16 value16, u8 value8) {
  return os_file_create_with_copy_ex(sess, path, size, reserved1, reserved2, reserved3, global_os_var.n_copy,
                                     global_os_var.region_mode, value16, value8);
}

os_handle os_file_create_ex1(void* sess, const char* path, i64 size, i32 reserved1, i32 reserved2, i32 reserved3,
                             u16 n_copy, i32 region_mode, u16 value16, u8 value8) {
  return os_file_create_with_copy_ex(sess, path, size, reserved1, reserved2, reserved3, n_copy, region_mode, value16,
                                     value8);
}

// ---- flush and close -----------------------------------------------------------

i32 os_file_flush(os_handle h) {
  // Returns 1 for success on local files. DFS handles need nothing here and count as flushed, as
  // do ASM handles when direct I/O is on and the ASM version is above OS_ASM_VERSION_V3.
  if (os_handle_is_asm(h)) {
    if (global_os_var.direct_io != 0 && os_asm_sys_version > OS_ASM_VERSION_V3) return 1;
    if (os_asm_conn_is_null() || os_asm_file_flush == nullptr) return 0;
    os_asm_err e;
    return os_asm_file_flush(global_os_var.asm_conn, h, e.text, &e.code);
  }
  if (os_handle_is_dfs(h)) return 1;
  if (h < 0) return 0;
  // fdatasync writes the data and the metadata needed to read it back, such as a new file size,
  // but may leave out timestamps.
  i32 r = g_os_fio.fdatasync(h);
  if (r == 0) return 1;
  int e = errno;
  // A raw device that rejects the sync still counts as flushed. The kind is looked up only after a
  // failure, and errno was saved first because the lookup may change it.
  if (os_file_type_via_id(h) == OS_FILE_KIND_RAW) return 1;
  OS_ELOG(EL_ERROR, "os_file_flush error! handle: %d, ret: %d, code: %d, desc: %s", h, r, e, strerror(e));
  OS_CONSOLE("os_file_flush error! handle: %d, ret: %d, code: %d, desc: %s\n", h, r, e, strerror(e));
  return 0;
}

i32 os_file_close_with_flush_flag(os_handle h, i32 flush) {
  if (h == OS_HANDLE_INVALID) return 0;
  // Must come before the close, while the handle is still valid. A failed flush does not stop the
  // close or alter its result.
  if (flush != 0) os_file_flush(h);
  if (os_handle_is_asm(h)) {
    if (os_asm_conn_is_null() || os_asm_file_close == nullptr) return 0;
    return os_asm_file_close(global_os_var.asm_conn, h) >= 0;
  }
  if (os_handle_is_dfs(h)) {
    if (os_dfs_conn_is_null() || os_dfs_file_close == nullptr) return 0;
    i32 code = os_dfs_file_close(global_os_var.dfs_conn, h);
    if (code < 0) {
      OS_ELOG(EL_ERROR, "os_dfs_file_close [CODE:%d]", code);
      return 0;
    }
    return 1;
  }
  return os_file_close_low(h);
}

i32 os_file_close(os_handle h) { return os_file_close_with_flush_flag(h, 1); }

// On Linux the descriptor is released even when close reports an error, so a 0 from here must not
// lead to a second attempt: the number may already belong to another file.
i32 os_file_close_low(i32 fd) {
  if (g_os_sysfn.close(fd) != 0) {
    OS_ELOG(EL_ERROR, "os_file_close error! code: %d, handle: %d", errno, fd);
    return 0;
  }
  if (trace_on()) OS_ELOG(EL_INFO, "os_file_close : handle: %d", fd);
  return 1;
}

i32 os_file_close_real(i32 fd) {
  // -1 skips the flush but still reaches the close, which fails, logs the error and returns 0.
  if (fd != -1) os_file_flush(fd);
  return os_file_close_low(fd);
}

i32 os_file_close_normal(os_handle h) { return close_plain(h, true); }

i32 os_file_close_normal_ex(os_handle h) { return close_plain(h, false); }

// ---- locks ------------------------------------------------------------------

i32 os_file_lock_file(os_handle fd, i64 offset, u32 len) {
  // fcntl grants a write lock only on a descriptor open for writing, so a local file opened
  // read-only cannot be locked this way. The shared form below needs read access.
  return lock_range(fd, offset, len, F_WRLCK, "os_file_lock_file");
}

i32 os_file_lock_file_share(os_handle fd, i64 offset, u32 len) {
  return lock_range(fd, offset, len, F_RDLCK, "os_file_lock_file_share");
}

i32 os_file_unlock_file(os_handle fd, i64 offset, u32 len) { return unlock_range(fd, offset, len); }

// Same as the exclusive form, since F_UNLCK releases read and write locks alike.
i32 os_file_unlock_file_share(os_handle fd, i64 offset, u32 len) { return unlock_range(fd, offset, len); }

// ---- size -------------------------------------------------------------------

u64 os_file_size_in_bytes_low(os_handle h, u32 page_size) {
  // A result of 0 stands for an empty file and for a failure alike. A lost ASM connection and any
  // DFS error go to os_halt instead of being passed back quietly.
  if (os_handle_is_asm(h)) {
    if (os_asm_conn_is_null() || os_asm_file_get_info == nullptr) return 0;
    os_asm_file_info info = {};
    os_asm_err e;
    i32 code = os_asm_file_get_info(global_os_var.asm_conn, h, &info, e.text, &e.code);
    if (code < 0) {
      OS_ELOG(EL_ERROR, "os_file_size_in_bytes->os_asm_file_get_info error,handle: 0x%x, [CODE:%d] %s",
              static_cast<u32>(h), code, e.text);
      if (os_asm_conn_lost(code)) os_halt("os_file_size_in_bytes->os_asm_file_get_info error!", code);
      return 0;
    }
    // The ASM version decides which field of the reply holds the size; negative values are turned
    // into 0.
    i64 size = os_asm_sys_version > OS_ASM_VERSION_V3 ? info.size_v3 : info.size;
    return size > 0 ? static_cast<u64>(size) : 0;
  }
  if (os_handle_is_dfs(h)) {
    if (os_dfs_conn_is_null() || os_dfs_file_get_info == nullptr) return 0;
    os_dfs_file_info info = {};
    i32 code = os_dfs_file_get_info(global_os_var.dfs_conn, h, &info);
    if (code < 0) {
      OS_ELOG(EL_ERROR, "os_file_size_in_bytes->os_dfs_file_get_info error,handle: 0x%x, [CODE:%d]",
              static_cast<u32>(h), code);
      os_halt("os_file_size_in_bytes->os_dfs_file_get_info error! code=-6007, qz_sys_halt!!!", code);
    }
    return info.size > 0 ? static_cast<u64>(info.size) : 0;
  }
  if (h < 0) return 0;
  struct stat st;
  if (g_os_sysfn.fstat(h, &st) != 0) return 0;
  // For a raw device st_size is of no use, so the size is rebuilt from the page count that
  // write_raw_header stored. page_size must be the one used at creation, or both the
  // multiplication and the size come out wrong.
  if (os_file_type_via_id(h) == OS_FILE_KIND_RAW) {
    if (page_size < OS_RAW_HDR_PAGES_OFFSET + 4 || page_size > MAX_PAGE) return 0;
    aligned_buf b(MAX_PAGE, 512);
    if (b.p == nullptr || os_file_read_by_offset(h, 0, b.p, page_size) == 0) return 0;
    const u8* c = b.p + OS_RAW_HDR_PAGES_OFFSET;
    // Bytes 2c 01 00 00 give 300 pages, which at 8192 bytes each is 2457600.
    u32 pages = static_cast<u32>(c[0]) | static_cast<u32>(c[1]) << 8 | static_cast<u32>(c[2]) << 16 |
                static_cast<u32>(c[3]) << 24;
    // Widened before multiplying: 600000 pages of 8192 bytes are 4915200000 bytes, more than 32
    // bits can hold.
    return static_cast<u64>(pages) * page_size;
  }
  return static_cast<u64>(st.st_size);
}

u64 os_file_size_in_bytes(os_handle h) { return os_file_size_in_bytes_low(h, global_os_var.page_size); }

// ---- extension ----------------------------------------------------------------

i32 os_file_qz_fallocate(i32 fd, i64 offset, i64 len, i32* err) {
  // The hook returns the error number itself, as posix_fallocate does, so errno is not consulted.
  int e = g_os_fio.fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(len));
  if (e == 0) return 1;
  if (err != nullptr) *err = e;
  OS_ELOG(EL_ERROR, "os_file_qz_fallocate error! handle: %d, offset: %lld, len: %lld, code: %d, desc: %s", fd,
          static_cast<long long>(offset), static_cast<long long>(len), e, strerror(e));
  if (e == ENOSPC) {
    // Gives back the part that was allocated before the disk filled up. `offset` is taken as the
    // old end of the file; content beyond it is cut off.
    if (g_os_sysfn.ftruncate(fd, static_cast<off_t>(offset)) != 0) { /* the message below still tells the cause */ }
    OS_CONSOLE("No space left on device!\n");
  }
  return 0;
}

i32 os_file_is_s3fs(i32 fd) {
  struct statfs sf;
  if (::fstatfs(fd, &sf) != 0) {
    int e = errno;
    OS_ELOG(EL_WARNING, "os_file_is_s3fs [fstatfs] error! handle: %d, code: %d, desc: %s", fd, e, strerror(e));
    return 0;
  }
  // Tests for FUSE in general, so every FUSE file system answers 1. If fstatfs fails the answer is
  // 0, and os_file_extend_fast goes on to try fallocate.
  return static_cast<u32>(sf.f_type) == FUSE_MAGIC;
}

i32 os_file_extend_fast(void* sess, os_handle h, i64 offset, i64 len) {
  if (os_handle_is_asm(h)) {
    if (os_asm_conn_is_null() || os_asm_file_extend == nullptr) return 0;
    os_asm_err e;
    i32 code = os_asm_file_extend(global_os_var.asm_conn, h, offset, len, asm_init_async(sess) ? 1 : 0, e.text,
                                  &e.code);
    if (code >= 0) return 1;
    OS_ELOG(EL_ERROR, "os_file_extend_fast->os_asm_file_extend len:%lld [CODE:%d] %s", static_cast<long long>(len),
            code, e.text);
    if (os_asm_conn_lost(code)) os_halt("os_file_extend_fast->os_asm_file_extend error!", code);
    return 0;
  }
  if (os_handle_is_dfs(h)) {
    if (os_dfs_conn_is_null() || os_dfs_file_extend == nullptr) return 0;
    // DFS wants the new total size, not a range: growing by 65536 at offset 1048576 passes
    // 1114112.
    i32 code = os_dfs_file_extend(global_os_var.dfs_conn, h, offset + len);
    if (code >= 0) return 1;
    OS_ELOG_PRINT(EL_ERROR, "os_file_extend_fast->os_dfs_file_extend: [CODE:%d]\n", code);
    return 0;
  }
  if (h < 0) return 0;
  if (os_file_type_via_id(h) == OS_FILE_KIND_RAW) return 1;
  if (global_os_var.fast_extend == 1 && !os_file_is_s3fs(h)) {
    i32 err = 0;
    if (os_file_qz_fallocate(h, offset, len, &err) != 0) return 1;
    // These two codes mean that the file system cannot allocate this way, so the code falls
    // through to the write below. Other errors, a full disk among them, end the extension.
    if (err != EOPNOTSUPP && err != EINVAL) {
      OS_ELOG(EL_ERROR, "os_file_extend error! handle: %d, offset: %lld, code: %d, desc: %s", h,
              static_cast<long long>(offset), err, strerror(err));
      return 0;
    }
  }
  constexpr u32 TAIL = 8192;
  aligned_buf b(TAIL, 512);
  if (b.p == nullptr) return 0;
  std::memset(b.p, 0, TAIL);
  i64 end = offset + len;
  // One write that ends at the new end is enough to set the file's length; for a new file of
  // 1048576 bytes it starts at 1040384. The space before it is not written and reads as zeros. If
  // the end lies below 8192 the write starts at 0.
  i64 at = end >= TAIL ? end - TAIL : 0;
  if (os_pwrite(h, b.p, TAIL, at, 0) != TAIL) {
    int e = errno;
    OS_ELOG(EL_ERROR, "os_file_extend error! handle: %d, offset: %lld, code: %d, desc: %s", h,
            static_cast<long long>(end >= TAIL ? end : TAIL), e, strerror(e));
    return 0;
  }
  return 1;
}

i32 os_file_extend(void* sess, os_handle h, i64 offset, i64 len, i32, i32) {
  return os_file_extend_fast(sess, h, offset, len);
}

i32 os_file_extend_fast_ex(i32 fd, i64 offset, i64 len) {
  if (len <= 0) return 1;
  // Writes at most the last 512 bytes and never starts before `offset`: 4096 bytes at 8192 lead to
  // one write of 512 at 11776, and 100 bytes are written whole.
  u32 n = len < 512 ? static_cast<u32>(len) : 512;
  aligned_buf b(512, 512);
  if (b.p == nullptr) return 0;
  std::memset(b.p, 0, 512);
  if (os_pwrite(fd, b.p, n, offset + len - n, 0) != static_cast<i64>(n)) {
    int e = errno;
    OS_ELOG(EL_ERROR, "os_file_extend [pwrite] error! handle: %d, offset: %lld, code: %d, desc: %s", fd,
            static_cast<long long>(offset + len), e, strerror(e));
    os_file_perror("write error in os_file_extend!");
    return 0;
  }
  return 1;
}

// Grows the file by writing every byte of the new range, so the space is really filled, unlike
// os_file_extend_fast. Running out of memory goes to os_halt; a failed write returns 0 and leaves
// the earlier chunks in place.
i32 os_file_extend_normal(void* sess, os_handle h, i64 offset, i64 len, i32 kind) {
  // Also the alignment of the buffer, so it has to be a power of two.
  u32 psize = global_os_var.page_size != 0 ? global_os_var.page_size : 8192;
  aligned_buf b(EXTEND_CHUNK, psize);
  if (b.p == nullptr) os_halt("out of memory", EC_OUT_OF_MEMORY);
  std::memset(b.p, EXTEND_FILL, EXTEND_CHUNK);
  bool is_asm = os_handle_is_asm(h);
  u64 au = 0;
  if (is_asm) {
    // The result is not looked at; the writes below decide what is returned.
    if (os_asm_file_extend != nullptr && global_os_var.asm_conn != nullptr)
      os_asm_file_extend(global_os_var.asm_conn, h, offset, len, 0, nullptr, nullptr);
    if (kind == 8) {
      if (os_asm_sys_version > OS_ASM_VERSION_V3)
        au = (static_cast<u64>(1) << 20 << ((static_cast<u32>(h) >> 17) & 7)) * global_os_var.asm_sys_info[1];
      else
        au = static_cast<u64>(global_os_var.asm_sys_info[0]) * global_os_var.asm_sys_info[1];
    }
  }
  i64 end = offset + len;
  for (i64 pos = offset; pos < end;) {
    // Each write ends at the next multiple of EXTEND_CHUNK, so only the first and last can be
    // short and none exceeds the buffer. From 40000 the first write ends at 65536 and has 25536
    // bytes.
    i64 stop = (pos / EXTEND_CHUNK + 1) * EXTEND_CHUNK;
    if (stop > end) stop = end;
    if (au != 0) {
      // No write may cross a multiple of `au`. With au = 49152 and pos = 32768, the stop at 65536
      // is pulled back to 49152.
      i64 au_end = static_cast<i64>((static_cast<u64>(pos) / au + 1) * au);
      if (au_end < stop) stop = au_end;
    }
    u32 n = static_cast<u32>(stop - pos);
    i32 ok = kind == 4 ? os_file_write_by_offset(h, static_cast<u64>(pos), b.p, n)
                       : os_file_write(sess, h, static_cast<u64>(pos), b.p, n, OS_IO_SYNC, nullptr, 0);
    if (ok == 0) return 0;
    pos = stop;
  }
  os_file_flush(h);
  return 1;
}

i32 os_file_data_init(os_handle h, i64 offset, i64 len) {
  // Only a 512-aligned range on a local ASM newer than V3 is initialised. All other cases return 1
  // as nothing to do, so a 1 does not prove that the range was zeroed; 0 means that the back end
  // tried and failed.
  if (offset % 512 != 0 || len % 512 != 0 || !os_handle_is_asm(h) || !os_asm_con_is_local() ||
      os_asm_sys_version <= OS_ASM_VERSION_V3 || os_asm_file_data_init == nullptr || os_asm_conn_is_null())
    return 1;
  os_asm_err e;
  i32 code = os_asm_file_data_init(global_os_var.asm_conn, h, offset, len, e.text, &e.code);
  if (code < 0) {
    OS_ELOG(EL_WARNING, "os_file_data_init error! handle: 0x%x, [CODE: %d]: %s", static_cast<u32>(h), code, e.text);
    return 0;
  }
  return 1;
}

i32 os_file_data_init_normal(os_handle, i64, i64) { return 1; }

// Zeroes from `start` up to but not including `end`; an empty range succeeds. 2621440 bytes take
// two writes of 1048576 and one of 524288. It stops at the first failed write, with the earlier
// chunks already overwritten.
i32 os_file_clear(os_handle h, i64 start, i64 end, i32 plain) {
  if (start >= end) return 1;
  aligned_buf b(CLEAR_CHUNK, 512);
  if (b.p == nullptr) return 0;
  std::memset(b.p, 0, CLEAR_CHUNK);
  i32 r = 1;
  for (i64 pos = start; pos < end && r != 0;) {
    u32 n = end - pos < CLEAR_CHUNK ? static_cast<u32>(end - pos) : CLEAR_CHUNK;
    r = plain != 0 ? os_file_write_by_offset_normal(h, static_cast<u64>(pos), b.p, n)
                   : os_file_write_by_offset(h, static_cast<u64>(pos), b.p, n);
    pos += n;
  }
  return r;
}

// ---- truncation and deletion ----------------------------------------------------------

i32 os_file_trunc(const char*, os_handle h, i64 len) { return trunc_file(h, len, false); }

i32 os_file_trunc_normal(os_handle h, i64 len) { return trunc_file(h, len, true); }

i32 os_file_delete(const char* path) {
  if (path == nullptr) return 0;
  if (os_file_path_is_asm(path)) {
    if (os_asm_conn_is_null() || os_asm_file_delete == nullptr) return 0;
    os_asm_err e;
    i32 code = os_asm_file_delete(global_os_var.asm_conn, path, e.text, &e.code);
    if (code < 0) {
      OS_ELOG(EL_ERROR, "os_file_delete->os_asm_file_delete error.path: %s, [CODE:%d] %s", path, code, e.text);
      return 0;
    }
    return 1;
  }
  if (os_file_path_is_dfs(path)) {
    if (os_dfs_conn_is_null() || os_dfs_file_delete == nullptr) return 0;
    // As in the other DFS calls, the first character of the path is left out.
    i32 code = os_dfs_file_delete(global_os_var.dfs_conn, nullptr, path + 1);
    if (code < 0) {
      OS_ELOG(EL_ERROR, "os_file_delete->os_dfs_file_delete error.path: %s, [CODE:%d]", path, code);
      return 0;
    }
    return 1;
  }
  // The content is overwritten before the name goes away. If the file cannot be opened or zeroed
  // it is kept and 0 is returned, so in this mode a missing file is a failure.
  if (global_os_var.secure_clear != 0) {
    os_handle h = os_file_open_normal(path);
    if (h == OS_HANDLE_INVALID) return 0;
    u64 size = os_file_size_in_bytes(h);
    if (os_file_clear(h, 0, static_cast<i64>(size), 0) == 0) {
      os_file_close_normal(h);
      return 0;
    }
    // This close flushes, so the zeros are sent to the disk before the unlink.
    os_file_close_normal(h);
  }
  // A device node is not a file to remove: it stays in place and the call reports success.
  if (os_file_type_via_path(path) == OS_FILE_KIND_RAW) {
    OS_ELOG(EL_INFO, "os_file_delete file: %s is raw", path);
    return 1;
  }
  // A file that is already gone counts as deleted.
  if (g_os_sysfn.unlink(path) != 0 && errno != ENOENT) {
    int e = errno;
    OS_ELOG(EL_ERROR, "os_file_delete file error! name: %s, code: %d, desc: %s", path, e, strerror(e));
    os_file_perror("os_file_delete");
    return 0;
  }
  if (global_os_var.file_trace != 0) OS_ELOG(EL_INFO, "os_file_delete file: %s", path);
  return 1;
}
