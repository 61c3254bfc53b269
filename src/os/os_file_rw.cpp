// Reads and writes of files on every storage kind: page transfers through
// os_io, positional data-file and plain-file reads and writes, the write
// that never stops the process, mirrored-copy reads and sequential I/O.
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "os/os_file.h"
#include "os/os_file_internal.h"
#include "os/os_pio.h"

namespace {


// Logs a failed or short local write. errno is saved on entry because the logging and strerror
// calls may change it, and put back at the end so that the os_file_perror call that follows in the
// callers still prints the cause of the write error.
void log_local_write_error(const char* fn, os_handle fd, u64 offset, u32 len, i64 written) {
  int e = errno;
  OS_ELOG(EL_ERROR, "%s [pwrite] error! handle: %d, offset: %lld, bytes_to_write: %u, bytes_writen:%lld, code: %d, desc: %s",
          fn, fd, static_cast<long long>(offset), len, static_cast<long long>(written), e, strerror(e));
  errno = e;
}

}  // namespace

// ---- page transfers ---------------------------------------------------------------

i32 os_file_read(void* sess, os_handle h, u64 offset, void* buf, u32 len, u32 flags, os_page_ctl* page, i64 extra) {
  // With no I/O threads running the caller's flags are dropped altogether and the request becomes
  // a plain synchronous read. Otherwise the flags are kept and only the read bit is added, so a
  // caller can't count on its own flags being honoured in both cases.
  u32 f = os_io_n_threads_running() != 0 ? flags | OS_IO_READ : OS_IO_READ | OS_IO_SYNC;
  return os_io(sess, h, offset, buf, len, f, page, extra);
}

i32 os_file_write(void* sess, os_handle h, u64 offset, void* buf, u32 len, u32 flags, os_page_ctl* page,
                  i64 extra) {
  // The same choice as in os_file_read: the caller's flags reach os_io only while I/O threads are
  // running, otherwise the write is forced to be synchronous.
  u32 f = os_io_n_threads_running() != 0 ? flags | OS_IO_WRITE : OS_IO_WRITE | OS_IO_SYNC;
  return os_io(sess, h, offset, buf, len, f, page, extra);
}

// ---- data-file positional reads ------------------------------------------------------

i32 os_file_read_by_offset_real(i32 fd, u64 offset, void* buf, u32 len) {
  i64 r = os_pread(fd, buf, len, static_cast<i64>(offset));
  // Only the full length counts as success. If 100 of 8192 bytes arrive, for instance at the end
  // of the file, the read is reported as an error and 0 is returned.
  if (r == static_cast<i64>(len)) return 1;
  int e = errno;
  // Lack of memory is logged as a warning rather than an error, but the read still fails with 0.
  i32 level = e == ENOMEM ? EL_WARNING : EL_ERROR;
  OS_ELOG(level,
          "os_file_read_by_offset [pread] error! handle: %d, offset: %lld, bytes_to_read: [%u], bytes_read: %lld, "
          "buffer:%p, code: %d, desc: %s",
          fd, static_cast<long long>(offset), len, static_cast<long long>(r), buf, e, strerror(e));
  if (e != ENOMEM && e == EIO)
    OS_ELOG(EL_ERROR,
            "os_file_read_by_offset [pread] error! handle: %d, disk may be not mounted, suggest to check shared "
            "storage",
            fd);
  // The log calls above may have changed errno, and os_file_perror takes its system text from it.
  errno = e;
  os_file_perror("read error in os_file_read_by_offset!");
  return 0;
}

// Picks the backend by handle kind and returns 1 on success, 0 on failure. The kinds differ in how
// hard they fail: a DFS error stops the process, an ASM error does so only when the connection is
// lost, and a local error is just logged and returned.
i32 os_file_read_by_offset_low(void* sess, os_handle h, u64 offset, void* buf, u32 len) {
  if (os_handle_is_asm(h)) {
    os_asm_err e;
    // An ASM entry point that isn't loaded is treated as code -1, so it goes through the same
    // logging as a real failure, with e.text still empty. A non-negative code is taken to mean
    // that all len bytes were read.
    i32 code = os_asm_file_read_by_offset != nullptr
                   ? os_asm_file_read_by_offset(sess, global_os_var.asm_conn, h, static_cast<i64>(offset), buf, len,
                                                e.text, &e.code)
                   : -1;
    if (code >= 0) return 1;
    OS_ELOG(EL_ERROR, "os_file_read_by_offset->os_asm_file_read_by_offset error! handle: 0x%x, [CODE: %d]: %s",
            static_cast<u32>(h), code, e.text);
    if (os_asm_conn_lost(code)) os_halt("os_file_read_by_offset->os_asm_file_read_by_offset error!", 0);
    return 0;
  }
  if (os_handle_is_dfs(h)) {
    i32 code = os_dfs_file_read_by_offset != nullptr
                   ? os_dfs_file_read_by_offset(global_os_var.dfs_conn, h, static_cast<i64>(offset), buf, len, -1)
                   : -1;
    if (code >= 0) return 1;
    OS_ELOG(EL_ERROR, "os_file_read_by_offset->os_dfs_file_read_by_offset error! handle: 0x%x, offset: %lld, %u, [CODE: %d]",
            static_cast<u32>(h), static_cast<long long>(offset), len, code);
    // There is no return after this, so the code relies on os_halt not coming back. If it did, the
    // DFS handle would fall through to the local read below.
    os_halt("os_file_read_by_offset failed", code);
  }
  // A negative handle fails quietly: nothing is logged and buf is left untouched.
  if (h < 0) return 0;
  return os_file_read_by_offset_real(h, offset, buf, len);
}

i32 os_file_read_by_offset(os_handle h, u64 offset, void* buf, u32 len) {
  return os_file_read_by_offset_low(nullptr, h, offset, buf, len);
}

// Differs from os_file_read_by_offset only for DFS handles, which use the bulk entry point. As
// there, a DFS failure or an entry point that isn't loaded stops the process instead of returning
// 0.
i32 os_file_bulk_read_by_offset(os_handle h, u64 offset, void* buf, u32 len) {
  if (!os_handle_is_dfs(h)) return os_file_read_by_offset(h, offset, buf, len);
  i32 code = os_dfs_file_bulk_read_by_offset != nullptr
                 ? os_dfs_file_bulk_read_by_offset(global_os_var.dfs_conn, h, static_cast<i64>(offset), buf, len, -1)
                 : -1;
  if (code >= 0) return 1;
  OS_ELOG(EL_ERROR,
          "os_file_bulk_read_by_offset->os_dfs_file_bulk_read_by_offset error! handle: 0x%x, offset: %lld, %u, [CODE: %d]",
          static_cast<u32>(h), static_cast<long long>(offset), len, code);
  os_halt("os_file_bulk_read_by_offset failed", code);
}

i32 os_file_nth_copy_read_by_offset(void* sess, os_handle h, u8 copy, u64 offset, void* buf, u32 len) {
  // Without the ASM entry point the copy number and the session are ignored and an ordinary read
  // is done, so success then says nothing about which copy was read.
  if (os_asm_file_nth_copy_read_by_offset == nullptr) return os_file_read_by_offset(h, offset, buf, len);
  os_asm_err e;
  i32 code = os_asm_file_nth_copy_read_by_offset(sess, global_os_var.asm_conn, h, copy, static_cast<i64>(offset), buf,
                                                 len, e.text, &e.code);
  if (code >= 0) return 1;
  // A failure is not logged here. The caller sees only 0, unless the lost connection stops the
  // process.
  if (os_asm_conn_lost(code)) os_halt("os_file_nth_copy_read_by_offset error!", 0);
  return 0;
}

i32 os_file_read_asm_disk_info(void* sess, os_handle h, i64 offset, u32 len, u16* disk_id, i64* disk_offset,
                               i32* disk_len) {
  u16 d0;
  i64 d1;
  i32 d2;
  if (disk_id == nullptr) disk_id = &d0;
  if (disk_offset == nullptr) disk_offset = &d1;
  if (disk_len == nullptr) disk_len = &d2;
  *disk_id = 0xFFFF;
  *disk_offset = -1;
  *disk_len = -1;
  // Other storage kinds succeed with the defaults set above, so a caller must check for 0xFFFF and
  // -1 rather than take a return of 1 as proof that a disk was found.
  if (!os_handle_is_asm(h)) return 1;
  os_asm_err e;
  i32 code = os_asm_file_read_get_disk_info != nullptr
                 ? os_asm_file_read_get_disk_info(sess, global_os_var.asm_conn, h, offset, len, disk_id, disk_offset,
                                                  disk_len, e.text, &e.code)
                 : -1;
  if (code >= 0) return 1;
  OS_ELOG(EL_ERROR,
          "os_file_read_by_get_asm_disk_info->os_asm_file_read_get_disk_info error! handle: 0x%x, [CODE: %d]: %s",
          static_cast<u32>(h), code, e.text);
  if (os_asm_conn_lost(code)) os_halt("os_file_read_by_get_asm_disk_info->os_asm_file_read_get_disk_info error!", 0);
  return 0;
}

// ---- plain positional reads ---------------------------------------------------------------

i32 os_file_read_by_offset_normal_low(os_handle h, u64 offset, void* buf, u32 len, i64* n_read) {
  i64 got;
  if (os_handle_is_asm(h)) {
    // A null connection or an entry point that isn't loaded returns 0 without a log line or a
    // halt, and leaves *n_read unset.
    if (os_asm_conn_is_null() || os_asm_file_read_by_offset_normal == nullptr) return 0;
    os_asm_err e;
    i32 code = os_asm_file_read_by_offset_normal(global_os_var.asm_conn, h, static_cast<i64>(offset), buf, len,
                                                 e.text, &e.code);
    if (code < 0) {
      OS_ELOG(EL_ERROR,
              "os_file_read_by_offset_normal->os_asm_file_read_by_offset error! handle: 0x%x, offset: %lld, [CODE: %d]: %s",
              static_cast<u32>(h), static_cast<long long>(offset), code, e.text);
      if (os_asm_conn_lost(code)) os_halt("os_file_read_by_offset_normal->os_asm_file_read_by_offset error!", code);
      return 0;
    }
    // The backend returns a status and no byte count, so success is reported as the whole length.
    // The DFS branch does the same.
    got = len;
  } else if (os_handle_is_dfs(h)) {
    if (os_dfs_conn_is_null() || os_dfs_file_read_by_offset_normal == nullptr) return 0;
    i32 code =
        os_dfs_file_read_by_offset_normal(global_os_var.dfs_conn, h, static_cast<i64>(offset), buf, len, -1);
    if (code < 0) {
      OS_ELOG(EL_ERROR,
              "os_file_read_by_offset_normal->os_dfs_file_read_by_offset error! handle: 0x%x, offset: %lld, [CODE: %d]",
              static_cast<u32>(h), static_cast<long long>(offset), code);
      os_halt("os_file_read_by_offset_normal->os_dfs_file_read_by_offset error! code=-6007, qz_sys_halt!!!", code);
    }
    got = len;
  } else {
    if (h < 0) return 0;
    // The result is not checked here. A short count or a negative result still ends in a return of
    // 1, with the outcome visible only in *n_read.
    got = os_pread(h, buf, len, static_cast<i64>(offset));
  }
  if (n_read != nullptr) *n_read = got;
  return 1;
}

i32 os_file_read_by_offset_normal(os_handle h, u64 offset, void* buf, u32 len) {
  i64 got = -1;
  // Both tests are needed, because the low function returns 1 for short local reads. If it yields
  // got = 100 for len = 8192, this function returns 0.
  if (os_file_read_by_offset_normal_low(h, offset, buf, len, &got) != 0 && got == static_cast<i64>(len)) return 1;
  int e = errno;
  OS_ELOG(EL_ERROR, "os_file_read_by_offset_normal error! handle: %d, code: %d, offset: %lld", h, e,
          static_cast<long long>(offset));
  os_file_perror("read error in os_file_read_by_offset_normal!");
  return 0;
}

// For callers that accept short reads: a return of 1 means only that the read was attempted, and
// *n_read must be compared with len.
i32 os_file_read_by_offset_normal_ex(os_handle h, u64 offset, void* buf, u32 len, i64* n_read) {
  return os_file_read_by_offset_normal_low(h, offset, buf, len, n_read);
}

// ---- data-file positional writes --------------------------------------------------------

i32 os_file_write_by_offset_low(void* sess, os_handle h, u64 offset, const void* buf, u32 len, i32 report) {
  // The report argument silences logging for ASM and local handles only. A DFS failure is logged
  // regardless, and neither kind of halt depends on it.
  if (os_handle_is_asm(h)) {
    os_asm_err e;
    i32 code = os_asm_file_write_by_offset != nullptr
                   ? os_asm_file_write_by_offset(sess, global_os_var.asm_conn, h, static_cast<i64>(offset), buf, len,
                                                 e.text, &e.code)
                   : -1;
    if (code >= 0) return 1;
    if (report == 1)
      OS_ELOG(EL_ERROR, "os_file_write_by_offset->os_asm_file_write_by_offset error! handle: 0x%x, [CODE: %d]: %s",
              static_cast<u32>(h), code, e.text);
    if (os_asm_conn_lost(code)) os_halt("os_file_write_by_offset->os_asm_file_write_by_offset error!", 0);
    return 0;
  }
  if (os_handle_is_dfs(h)) {
    i32 code = os_dfs_file_write_by_offset != nullptr
                   ? os_dfs_file_write_by_offset(global_os_var.dfs_conn, h, static_cast<i64>(offset), len, buf, 1)
                   : -1;
    if (code >= 0) return 1;
    // The text is built once because both the log line and os_halt need it.
    char msg[160];
    snprintf(msg, sizeof msg,
             "os_file_write_by_offset->os_dfs_file_write_by_offset error! handle: 0x%x, offset: %lld, [CODE: %d]",
             static_cast<u32>(h), static_cast<long long>(offset), code);
    OS_ELOG(EL_ERROR, "%s", msg);
    os_halt(msg, code);
  }
  // A negative handle returns 0 without a log line, even when report is 1.
  if (h < 0) return 0;
  i64 r = os_pwrite(h, buf, len, static_cast<i64>(offset), 0);
  if (r == static_cast<i64>(len)) return 1;
  if (report == 1) {
    log_local_write_error("os_file_write_by_offset", h, offset, len, r);
    os_file_perror("write error in os_file_write_by_offset!");
  }
  return 0;
}

i32 os_file_write_by_offset(os_handle h, u64 offset, const void* buf, u32 len) {
  return os_file_write_by_offset_low(nullptr, h, offset, buf, len, 1);
}

// The return value is the reverse of the other write functions: 0 means success. A failure gives
// the backend's negative code for ASM and DFS, or a positive errno value for a local file. Callers
// must not test it as a boolean success.
i32 os_file_write_by_offset_low_no_halt(os_handle h, u64 offset, const void* buf, u32 len, i32 report,
                                        i32 dfs_arg) {
  if (os_handle_is_asm(h)) {
    os_asm_err e;
    i32 code = os_asm_file_write_by_offset != nullptr
                   ? os_asm_file_write_by_offset(nullptr, global_os_var.asm_conn, h, static_cast<i64>(offset), buf,
                                                 len, e.text, &e.code)
                   : -1;
    if (code >= 0) return 0;
    if (report == 1)
      OS_ELOG(EL_ERROR, "os_file_write_by_offset->os_asm_file_write_by_offset error! handle: 0x%x, [CODE: %d]: %s",
              static_cast<u32>(h), code, e.text);
    // The code goes back to the caller even when the connection is lost, where
    // os_file_write_by_offset_low would halt.
    return code;
  }
  if (os_handle_is_dfs(h)) {
    i32 code = os_dfs_file_write_by_offset != nullptr
                   ? os_dfs_file_write_by_offset(global_os_var.dfs_conn, h, static_cast<i64>(offset), len, buf,
                                                 dfs_arg)
                   : -1;
    // DFS failures are not logged here, whatever report says. The code returned is the only trace
    // of them.
    return code < 0 ? code : 0;
  }
  // Cleared first so that a value left by an earlier call can't pass for the cause of a short
  // write. If 4096 of 8192 bytes are written and errno stays 0, the function returns EIO.
  errno = 0;
  ssize_t r = h < 0 ? -1 : g_os_fio.pwrite(h, buf, len, static_cast<off_t>(offset));
  if (h < 0) errno = EBADF;
  if (r == static_cast<ssize_t>(len)) return 0;
  // A short write that set no error number still failed.
  if (errno == 0) errno = EIO;
  // Taken before logging, since this is also the return value.
  int e = errno;
  if (report == 1) {
    log_local_write_error("os_file_write_by_offset", h, offset, len, r);
    os_file_perror("write error in os_file_write_by_offset!");
  }
  return e;
}

i32 os_file_write_by_offset_no_halt(os_handle h, u64 offset, const void* buf, u32 len, i32 dfs_arg) {
  return os_file_write_by_offset_low_no_halt(h, offset, buf, len, 1, dfs_arg);
}

// ---- plain positional writes ---------------------------------------------------------------

i32 os_file_write_by_offset_normal_low(os_handle h, u64 offset, const void* buf, u32 len, i64* n_written) {
  if (os_handle_is_asm(h)) {
    if (os_asm_conn_is_null() || os_asm_file_write_by_offset_normal == nullptr) return 0;
    os_asm_err e;
    i32 code = os_asm_file_write_by_offset_normal(global_os_var.asm_conn, h, static_cast<i64>(offset), buf, len,
                                                  e.text, &e.code);
    if (code >= 0) {
      // The backend gives no count, so success stands for all len bytes. On an ASM or DFS failure
      // *n_written is left as the caller set it.
      if (n_written != nullptr) *n_written = len;
      return 1;
    }
    OS_ELOG(EL_ERROR,
            "os_file_write_by_offset_normal->os_asm_file_write_by_offset error! handle: 0x%x, offset: %lld, [CODE: %d]: %s",
            static_cast<u32>(h), static_cast<long long>(offset), code, e.text);
    if (os_asm_conn_lost(code)) os_halt("os_file_write_by_offset_normal->os_asm_file_write_by_offset error!", 0);
    return 0;
  }
  if (os_handle_is_dfs(h)) {
    if (os_dfs_conn_is_null() || os_dfs_file_write_by_offset_normal == nullptr) return 0;
    i32 code =
        os_dfs_file_write_by_offset_normal(global_os_var.dfs_conn, h, static_cast<i64>(offset), len, buf, 1);
    if (code >= 0) {
      if (n_written != nullptr) *n_written = len;
      return 1;
    }
    char msg[176];
    snprintf(msg, sizeof msg,
             "os_file_write_by_offset_normal->os_dfs_file_write_by_offset error! handle: 0x%x, offset: %lld, [CODE: %d]",
             static_cast<u32>(h), static_cast<long long>(offset), code);
    OS_ELOG(EL_ERROR, "%s", msg);
    os_halt(msg, code);
  }
  if (h < 0) return 0;
  i64 r = os_pwrite(h, buf, len, static_cast<i64>(offset), 1);
  // Stored before the length check, so after a failed local write the caller can still see how
  // much was written, or the negative result.
  if (n_written != nullptr) *n_written = r;
  if (r == static_cast<i64>(len)) return 1;
  int e = errno;
  OS_ELOG(EL_ERROR,
          "os_file_write_by_offset_normal [pwrite] error! handle: %d, offset: %lld, bytes_to_write: %u, bytes_written: "
          "%lld, code: %d, desc: %s",
          h, static_cast<long long>(offset), len, static_cast<long long>(r), e, strerror(e));
  errno = e;
  os_file_perror("write error in os_file_write_by_offset_normal!");
  return 0;
}

i32 os_file_write_by_offset_normal(os_handle h, u64 offset, const void* buf, u32 len) {
  return os_file_write_by_offset_normal_low(h, offset, buf, len, nullptr);
}

// ---- sequential I/O ------------------------------------------------------------------

i32 os_file_read_normal(os_handle h, void* buf, u32 size, u32* n_read) {
  u32 dummy;
  if (n_read == nullptr) n_read = &dummy;
  *n_read = 0;
  // Only local files can be read this way, because the read starts at the descriptor's own
  // position. Other handles return 0 with *n_read already set to 0.
  if (!os_handle_is_local(h)) return 0;
  ssize_t r;
  // A read interrupted by a signal before any data arrived is simply started again.
  do {
    r = g_os_fio.read(h, buf, size);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    int e = errno;
    OS_ELOG(EL_ERROR, "os_file_read_normal error! handle: %d, code: %d, desc: %s", h, e, strerror(e));
    return 0;
  }
  *n_read = static_cast<u32>(r);
  // A short count is a success here, and at the end of the file the function returns 1 with
  // *n_read at 0. Loops must therefore stop on the count, not on the return value.
  return 1;
}

i32 os_file_write_normal(os_handle h, const void* buf, u32 len, u32* n_written) {
  u32 dummy;
  if (n_written == nullptr) n_written = &dummy;
  *n_written = 0;
  if (os_handle_is_asm(h) || os_handle_is_dfs(h)) {
    // An empty write fails for ASM and DFS handles, while for a local file it is passed on to
    // write.
    if (len == 0) return 0;
    i64 done = 0;
    // These handles are written by offset, so a sequential write becomes an append at the current
    // size: with 8192 bytes in the file, 100 new bytes go to offset 8192.
    i32 r = os_file_write_by_offset_normal_low(h, os_file_size_in_bytes(h), buf, len, &done);
    if (r != 0) *n_written = static_cast<u32>(done);
    return r;
  }
  if (h < 0) return 0;
  // One call with no loop for the remainder. A short write returns 1, so the caller has to compare
  // *n_written with len.
  ssize_t r = g_os_fio.write(h, buf, len);
  if (r < 0) {
    int e = errno;
    OS_ELOG(EL_ERROR, "os_file_write_normal error! handle: %d, code: %d, desc: %s", h, e, strerror(e));
    return 0;
  }
  *n_written = static_cast<u32>(r);
  return 1;
}
