// The control-file reader: every storage copy of the file, and further
// passes after checksum failures.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cfg_dll/cfg_file.h"
#include "cfg_dll/ctl/ctl_image.h"
#include "os/os_open.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/os.h"

namespace {

// Adapts os_open_gate to the signature held in g_ctl_io. The reader opens, reads and closes local
// files through that table, so replacing an entry changes what it calls.
int io_open(const char* path, int flags, unsigned mode) { return os_open_gate(path, flags, static_cast<mode_t>(mode), nullptr); }
long io_pread(int fd, void* buf, unsigned long len, long off) { return pread(fd, buf, len, off); }
long io_pwrite(int fd, const void* buf, unsigned long len, long off) { return pwrite(fd, buf, len, off); }

// Reads len bytes at off, continuing short reads; the bytes read.
u64 read_full(int fd, u8* buf, u64 len, u64 off) {
  // Continues after short reads: if 4096 bytes are wanted and 1000 arrive, the next call asks for
  // 3096 at off + 1000. End of file and errors both end the loop, so callers must compare the
  // result with len.
  u64 done = 0;
  while (done < len) {
    const long n = g_ctl_io.pread(fd, buf + done, len - done, static_cast<long>(off + done));
    if (n <= 0) break;
    done += static_cast<u64>(n);
  }
  return done;
}

// The outcome steers the caller: ATT_OPEN ends the whole read, ATT_CHKSUM permits another pass,
// and ATT_FAIL by itself allows no more than moving on to the next copy.
enum attempt_rc { ATT_OK, ATT_FAIL, ATT_CHKSUM, ATT_OPEN };

// An open file of one attempt: a local descriptor or a storage handle.
struct ctl_src {
  // Decides which of fd and h is in use; the other stays at -1, which also marks a closed one.
  bool local;
  int fd;
  os_handle h;
};

// Resets the descriptor or handle to -1, so a second call does nothing. one_attempt relies on
// this, closing early on success and again during cleanup.
void src_close(ctl_src* f) {
  if (f->local) {
    if (f->fd >= 0) (void)g_ctl_io.close(f->fd);
    f->fd = -1;
  } else {
    if (f->h >= 0) (void)os_file_close(f->h);
    f->h = -1;
  }
}

// Reads and parses copy k once. *n_copy is written only when the storage reports more than one
// copy, so the caller's starting value of 1 holds otherwise. A local file has no copies and
// ignores k.
attempt_rc one_attempt(qzenv* ctx, const char* path, ctl_info** out, i32 chk_flag, u8 k, u8* n_copy) {
  const qztime now = qztime_now(ctx, 0);
  ctl_src f{os_file_type_via_path(path) == OS_FILE_KIND_NORMAL, -1, -1};
  if (f.local) {
    f.fd = cfg_open_read(path, false, g_ctl_io.open);
    if (f.fd < 0) return ATT_OPEN;
  } else {
    f.h = os_file_open_real(path, 4, 0, 0);
    if (f.h < 0) return ATT_OPEN;
    u8 n = 0;
    u8 flag = 0;
    if (os_asm3_get_file_n_copy(f.h, &n, &flag) == 0 && n > 1) *n_copy = n;
  }
  const bool dfs = os_file_path_is_dfs(path) == 1;
  u8 hdr[CTL_HEADER_LEN];
  u8* img = nullptr;
  u32 body_len = 0;
  attempt_rc rc = ATT_FAIL;
  // Runs once; each break leads to the common cleanup below, with rc still at ATT_FAIL unless it
  // was set.
  do {
    if (dfs) {
      const u64 size = os_file_size_in_bytes(f.h);
      // The lower bound makes sure a full header is present before it is checked. The upper one
      // limits the allocation and leaves 512 KiB of room beyond the largest body.
      if (size < CTL_HEADER_LEN || size > CTL_HEADER_LEN + static_cast<u64>(CTL_BODY_MAX) + static_cast<u64>(512u * 1024u)) {
        elog_report_ex(EL_ERROR, "ctl_read_from_file fail: read header fail. path: '%s'", path);
        break;
      }
      img = ctl_aligned_alloc(size);
      if (img == nullptr || os_file_read_by_offset(f.h, 0, img, static_cast<u32>(size)) != 1) {
        elog_report_ex(EL_ERROR, "ctl_read_from_file fail: read header fail. path: '%s'", path);
        break;
      }
      // The file may be longer than header and body together, but not shorter.
      if (ctl_image_check_header(img, &body_len) != CTL_PARSE_OK || size < CTL_HEADER_LEN + static_cast<u64>(body_len)) {
        elog_report_ex(EL_ERROR, "ctl_read_from_file fail: length invalid. path: '%s' len: %d", path,
                       static_cast<i32>(body_len));
        break;
      }
    } else {
      const bool hdr_ok = f.local ? read_full(f.fd, hdr, CTL_HEADER_LEN, 0) == CTL_HEADER_LEN
                                  : os_file_nth_copy_read_by_offset(ctx, f.h, k, 0, hdr, CTL_HEADER_LEN) == 1;
      if (!hdr_ok) {
        elog_report_ex(EL_ERROR, "ctl_read_from_file fail: read header fail. path: '%s'", path);
        break;
      }
      if (ctl_image_check_header(hdr, &body_len) != CTL_PARSE_OK) {
        elog_report_ex(EL_ERROR, "ctl_read_from_file fail: length invalid. path: '%s' len: %d", path,
                       static_cast<i32>(body_len));
        break;
      }
      // The size comes from the header, which is why the header is read and checked on its own
      // first.
      img = ctl_aligned_alloc(CTL_HEADER_LEN + static_cast<u64>(body_len));
      if (img == nullptr) {
        elog_report_ex(EL_ERROR, "ctl_read_from_file fail: out of memory. path: '%s'", path);
        break;
      }
      // Puts the header in front of the body, as the parser takes one contiguous image.
      std::memcpy(img, hdr, CTL_HEADER_LEN);
      u64 got = 0;
      bool body_ok = false;
      if (f.local) {
        got = read_full(f.fd, img + CTL_HEADER_LEN, body_len, CTL_HEADER_LEN);
        body_ok = got == body_len;
      } else {
        body_ok = os_file_nth_copy_read_by_offset(ctx, f.h, k, CTL_HEADER_LEN, img + CTL_HEADER_LEN, body_len) == 1;
        // The storage call reports success or failure without a byte count, so the log shows
        // either the full length or 0.
        got = body_ok ? body_len : 0;
      }
      if (!body_ok) {
        elog_report_ex(EL_ERROR, "ctl_read_from_file '%s' failed, ret = %d, len_read = %d, len = %d", path, 0,
                       static_cast<i32>(got), static_cast<i32>(body_len));
        break;
      }
    }
    src_close(&f);
    u8 calc = 0;
    u8 stored = 0;
    u32 pair[2] = {0, 0};
    // The length is taken from the header, so extra bytes read from a longer file are not passed
    // as part of the image.
    const i32 prc = ctl_image_parse(img, CTL_HEADER_LEN + static_cast<u64>(body_len), &now, out, &calc, &stored, pair);
    switch (prc) {
      case CTL_PARSE_OK:
        (*out)->n_copy = *n_copy;
        rc = ATT_OK;
        break;
      case CTL_PARSE_HEADER:
        // The logged numbers are put together low byte first: the bytes 2 and 1 give 258.
        elog_report_ex(EL_ERROR, "ctl_read_from_file fail: header invalid. path: '%s' data: (%d, %d, %d, %d)", path,
                       static_cast<i32>(img[CTL_H_N_TS] | (img[CTL_H_N_TS + 1] << 8)),
                       static_cast<i32>(img[CTL_H_GLOBAL_VER] | (img[CTL_H_GLOBAL_VER + 1] << 8) |
                                        (img[CTL_H_GLOBAL_VER + 2] << 16) | (img[CTL_H_GLOBAL_VER + 3] << 24)),
                       static_cast<i32>(img[CTL_H_DB_VER] | (img[CTL_H_DB_VER + 1] << 8) |
                                        (img[CTL_H_DB_VER + 2] << 16) | (img[CTL_H_DB_VER + 3] << 24)),
                       static_cast<i32>(img[CTL_H_SVR_MODE] | (img[CTL_H_SVR_MODE + 1] << 8) |
                                        (img[CTL_H_SVR_MODE + 2] << 16) | (img[CTL_H_SVR_MODE + 3] << 24)));
        break;
      case CTL_PARSE_CHKSUM:
        // Both sums are printed as signed bytes, so 200 appears as -56.
        elog_report_ex(EL_ERROR, "ctl_read_from_file fail: chksum_calc[%d] != chksum[%d]. path: '%s'",
                       static_cast<i32>(static_cast<i8>(calc)), static_cast<i32>(static_cast<i8>(stored)), path);
        // With chk_flag 0 a mismatch still fails the attempt, but as ATT_FAIL, so it does not
        // cause another pass.
        if (chk_flag != 0) {
          elog_report_ex(EL_ERROR, "ctl_read_from_file fail: check sum fail. path: '%s'", path);
          rc = ATT_CHKSUM;
        }
        break;
      case CTL_PARSE_NOMEM:
        elog_report_ex(EL_ERROR, "ctl_read_from_file fail: out of memory. path: '%s'", path);
        break;
      case CTL_PARSE_NEXT_ID:
        elog_report_ex(EL_ERROR, "ctl_read_from_file fail: invalid next ts id. path: '%s', id: (%d, %d)", path,
                       static_cast<i32>(pair[0]), static_cast<i32>(pair[1]));
        break;
      default:
        break;
    }
  } while (false);
  src_close(&f);
  // img is still null if the attempt failed before allocating, so ctl_aligned_free has to accept
  // null.
  ctl_aligned_free(img);
  return rc;
}

}  // namespace

// The initialisers are matched by position, so their order must follow the members of ctl_io.
ctl_io g_ctl_io = {io_open, io_pread, io_pwrite, fdatasync, fsync, close, rename, unlink};

// Tries copy after copy, and repeats the whole round if a checksum failed in it. c starts at 1 and
// is raised by one_attempt once the storage has reported its number of copies.
QZ_API i32 ctl_read_from_file(qzenv* ctx, const char* path, ctl_info** out, i32 chk_flag) {
  u8 k = 0;
  u8 c = 1;
  i32 r = 0;
  bool chk_retry = false;
  *out = nullptr;
  for (;;) {
    const attempt_rc rc = one_attempt(ctx, path, out, chk_flag, k, &c);
    if (rc == ATT_OK) return 0;
    if (rc == ATT_OPEN) {
      // Only the value 1 halts on a failed open; other nonzero values still turn on the checksum
      // retries.
      if (chk_flag == 1) {
        elog_st_report(363, 1, path);
        qz_sys_halt("ctl_read_from_file open file failed, halt now!!!", EC_FILE_OPEN_FAILURE);
      }
      if (path[0] == '+') {
        (void)aq_fprintf_inner(stderr,
                         "ctl file:[%s] is on asm file system, please check the dcr_ini parameter is correct or "
                         "qzasmsvr is active, then try again.\n",
                         path);
        elog_report_ex(EL_ERROR,
                       "ctl file:[%s] is on asm file system, please check the dcr_ini parameter is correct or "
                       "qzasmsvr is active, then try again.",
                       path);
      }
      return EC_INVALID_FILE_PATH;
    }
    // Remembered for the whole round, so one checksum failure is enough even if the last copy
    // fails in another way.
    if (rc == ATT_CHKSUM) chk_retry = true;
    ++k;
    // With three copies, k becomes 1 and then 2 and the loop goes on; at 3 the round is over. With
    // a single copy the round ends after one attempt.
    if (c > 1 && k < c) {
      elog_report_ex(EL_INFO, "Try to read qz.ctl from [%d]th copy.", static_cast<i32>(k));
      continue;
    }
    if (!chk_retry) return EC_INVALID_CONTROL_FILE;
    // Tested before r is raised, so r values 0, 1 and 2 each allow a wait and a new round. The
    // halt comes after the fourth round with a checksum failure.
    if (r > 2) qz_sys_halt("ctl_read_from_file fail: check sum failed", -1);
    os_thread_sleep(50);
    ++r;
    // Each round must earn its own retry, so the mark is cleared before starting again at copy 0.
    chk_retry = false;
    k = 0;
  }
}
