// Positional I/O with retries and realignment, the file layer's system-call
// table, and the I/O statistics.
#include "os/os_pio.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "os/os_file_internal.h"
#include "os/os_io.h"
#include "os/os_mem.h"
#include "os/os_thread.h"

namespace {

// Reads and writes at given file offsets, carrying on after partial transfers, and keeps totals
// and recent samples of I/O requests. The positional calls reach the system through the
// replaceable table g_os_fio; os_pread and os_pwrite repeat the low functions after a pause when
// those fail. The statistics live in one block with its own lock, usable between os_iostat_init
// and os_iostat_deinit. Recording adds a request to a total and to a ring, and the recent figures
// are summed from the ring.
void sleep_ms(u32 ms) { os_thread_sleep_low(ms); }
// posix_fallocate returns the error number itself and does not set errno, so a caller of this
// entry must test for a nonzero result.
int fallocate_sys(int fd, off_t off, off_t len) { return ::posix_fallocate(fd, off, len); }
int fcntl_lock_sys(int fd, int cmd, struct flock* lk) { return ::fcntl(fd, cmd, lk); }

const os_fio_table FIO_DEFAULT = {::pread, ::pwrite, fallocate_sys, ::fdatasync, fcntl_lock_sys, sleep_ms,
                                    ::read,  ::write};

constexpr u32 SECTOR = 512;
constexpr i32 RETRIES = 100;
constexpr u32 RETRY_PAUSE_MS = 3;

const char INDENT[] = "                                       ";  // 39 blanks

void log_part(const char* what, i64 ret, i32 fd, i64 offset, const void* buf, u32 count) {
  OS_ELOG(EL_INFO,
          "%s\n%sret    : %lld\n%sfd     : %d\n%soffset : %lld\n%sbuf    : %p\n%scount  : %u",
          what, INDENT, static_cast<long long>(ret), INDENT, fd, INDENT, static_cast<long long>(offset),
          INDENT, buf, INDENT, count);
}

os_iostat g_iostat;
// True from init to deinit; the statistics functions test it before they take the lock, which
// exists only in between.
bool g_iostat_live = false;

}  // namespace

// A writable copy of the defaults: replacing an entry redirects the I/O here, and os_fio_default
// gives the values to put back.
os_fio_table g_os_fio = FIO_DEFAULT;

const os_fio_table& os_fio_default() { return FIO_DEFAULT; }

void os_file_perror(const char* what) {
  int e = errno;
  OS_CONSOLE("%s: %s\n", what, strerror(e));
  errno = e;
}

// ---- positional primitives -----------------------------------------------------

i64 os_pread_low(i32 fd, void* buf, u32 n, i64 offset) {
  u8* p = static_cast<u8*>(buf);
  u32 left = n;
  while (true) {
    ssize_t r = g_os_fio.pread(fd, p, left, static_cast<off_t>(offset));
    if (r < 0) return r;
    if (static_cast<u64>(r) == left) return n;
    // End of file: if 60 of 100 bytes came and then 0, left is 40 and the result is 60.
    if (r == 0) return n - left;
    if (static_cast<u64>(r) > left) return r;  // cannot happen with a sane system; stop rather than overrun
    p += r;
    offset += r;
    left -= static_cast<u32>(r);
  }
}

i64 os_pread(i32 fd, void* buf, u32 n, i64 offset) {
  i64 r = os_pread_low(fd, buf, n, offset);
  // Only failures are repeated, up to 100 times with 3 ms pauses and from the first byte again; a
  // short count at end of file is returned at once.
  for (i32 i = 0; r < 0 && i < RETRIES; i++) {
    g_os_fio.sleep_ms(RETRY_PAUSE_MS);
    r = os_pread_low(fd, buf, n, offset);
  }
  return r;
}

i64 os_pread_err(i32 fd, void* buf, u32 n, i64 offset) {
  u8* p = static_cast<u8*>(buf);
  u32 left = n;
  while (true) {
    ssize_t r = g_os_fio.pread(fd, p, left, static_cast<off_t>(offset));
    if (r < 0 || static_cast<u64>(r) > left) {
      int e = errno;
      OS_ELOG(EL_ERROR, "pread error! err no: %d, ret: %lld, fd: %d, offset: %lld, buf: %p, count: %u", e,
              static_cast<long long>(r), fd, static_cast<long long>(offset), static_cast<void*>(p), left);
      errno = e;
      return r;
    }
    if (static_cast<u64>(r) == left) return n;
    if (r == 0) return n - left;
    // A whole-sector request goes on from a sector boundary, as direct I/O needs aligned
    // positions: 1000 of 4096 bytes count as 512, and the next read asks for 3584.
    if (left % SECTOR == 0 && r % SECTOR != 0) {
      log_part("pread part!", r, fd, offset, p, left);
      r -= r % SECTOR;
    }
    p += r;
    offset += r;
    left -= static_cast<u32>(r);
  }
}

i64 os_pwrite_low(i32 fd, const void* buf, u32 n, i64 offset, i32 no_align) {
  const u8* p = static_cast<const u8*>(buf);
  u32 left = n;
  while (true) {
    ssize_t r = g_os_fio.pwrite(fd, p, left, static_cast<off_t>(offset));
    if (r < 0 || static_cast<u64>(r) > left) {
      int e = errno;
      OS_ELOG(EL_ERROR, "pwrite error! err no: %d, ret: %lld, fd: %d, offset: %lld, buf: %p, count: %u, desc: %s", e,
              static_cast<long long>(r), fd, static_cast<long long>(offset), static_cast<const void*>(p), left,
              strerror(e));
      errno = e;
      return r;
    }
    if (static_cast<u64>(r) == left) return n;
    // The same step back as in os_pread_err, unless no_align is set; the bytes past the boundary
    // are written again with the same content.
    if (no_align == 0 && left % SECTOR == 0 && r % SECTOR != 0) {
      log_part("pwrite part!", r, fd, offset, p, left);
      r -= r % SECTOR;
    }
    p += r;
    offset += r;
    left -= static_cast<u32>(r);
  }
}

i64 os_pwrite(i32 fd, const void* buf, u32 n, i64 offset, i32 plain) {
  i64 r = os_pwrite_low(fd, buf, n, offset, plain);
  if (r != static_cast<i64>(n)) {
    // With plain 1 a full disk is reported at once; otherwise it is retried like other failures.
    if (plain == 1 && errno == ENOSPC) return r;
    // Each retry writes the whole buffer again from the original offset, whatever an earlier try
    // had written.
    for (i32 i = 0; i < RETRIES && r != static_cast<i64>(n); i++) {
      g_os_fio.sleep_ms(RETRY_PAUSE_MS);
      r = os_pwrite_low(fd, buf, n, offset, plain);
    }
    if (r < 0 && errno == EIO) {
      int e = errno;
      OS_ELOG(EL_ERROR,
              "pwrite error! fd: %d, offset: %lld, buf: %p, count: %u, disk may be not mounted, suggest to check "
              "shared storage",
              fd, static_cast<long long>(offset), buf, n);
      errno = e;
    }
  }
  return r;
}

// ---- I/O statistics ------------------------------------------------------------

os_iostat* os_iostat_block(void) { return &g_iostat; }

void os_iostat_init(void* sess) {
  // A repeated init first releases the old lock and rings, since the memset would lose the ring
  // pointers.
  if (g_iostat_live) os_iostat_deinit();
  std::memset(static_cast<void*>(&g_iostat), 0, sizeof g_iostat);
  os_mutex2_create(&g_iostat.lock);
  // Must come before os_iostat_set_recent_count, which does nothing while this is false.
  g_iostat_live = true;
  i32 count = 1000;
  if (global_os_hook.para_get != nullptr)
    count = static_cast<i32>(global_os_hook.para_get(sess, 0, OS_PARA_QZX_IOSPEED_RECENT_COUNT));
  if (count < 1) count = 1;  // the ring index is taken modulo this count
  os_iostat_set_recent_count(count);
}

void os_iostat_deinit(void) {
  if (!g_iostat_live) return;
  os_mutex2_free(&g_iostat.lock);
  g_iostat_live = false;
  if (g_iostat.read_ring != nullptr) {
    // Both rings are one allocation starting at read_ring, so one free releases them and
    // write_ring is only cleared.
    os_free(g_iostat.read_ring);
    g_iostat.read_ring = nullptr;
    g_iostat.write_ring = nullptr;
  }
}

void os_iostat_set_recent_count(i32 count) {
  if (count < 1 || !g_iostat_live) return;
  u64 bytes = 2 * static_cast<u64>(count) * sizeof(os_iostat_counter);
  // Allocated before the lock is taken, so recording does not wait for it, and a failure leaves
  // the old rings in use.
  auto* rings = static_cast<os_iostat_counter*>(os_malloc(bytes));
  if (rings == nullptr) return;
  std::memset(static_cast<void*>(rings), 0, bytes);
  os_mutex2_enter(&g_iostat.lock);
  os_iostat_counter* old = g_iostat.read_ring;
  g_iostat.recent_count = count;
  g_iostat.read_index = 0;
  g_iostat.write_index = 0;
  g_iostat.read_ring = rings;
  g_iostat.write_ring = rings + count;
  os_mutex2_exit(&g_iostat.lock);
  if (old != nullptr) os_free(old);
}

void os_iostat_record(os_io_req* req) {
  if (req == nullptr || req->start_tick == 0 || !g_iostat_live) return;
  i64 usec = req->end_tick - req->start_tick;
  if (usec < 0) usec = 0;
  u32 page = global_os_var.page_size;
  bool single = req->length == page;
  // Rounds down, and a page size of 0 gives 0 pages instead of a division by zero: 65536 bytes in
  // 8192-byte pages count as 8.
  i64 pages = single ? 1 : (page == 0 ? 0 : req->length / page);
  bool read = (req->flags & OS_IO_READ) != 0;
  os_mutex2_enter(&g_iostat.lock);
  os_iostat_counter* c = read ? (single ? &g_iostat.sp_read : &g_iostat.mp_read)
                              : (single ? &g_iostat.sp_write : &g_iostat.mp_write);
  c->n_req += 1;
  c->n_pages += pages;
  c->usec += usec;
  u32* index = read ? &g_iostat.read_index : &g_iostat.write_index;
  os_iostat_counter* ring = read ? g_iostat.read_ring : g_iostat.write_ring;
  // The index keeps growing and its remainder picks the slot: with a count of 1000, index 1500
  // overwrites slot 500.
  if (ring != nullptr) ring[*index % static_cast<u32>(g_iostat.recent_count)] = {1, pages, usec};
  *index += 1;
  os_mutex2_exit(&g_iostat.lock);
}

void os_iostat_record_merge(os_io_req* list) { os_iostat_record(list); }

void os_iostat_get(i64* n_req, i64* n_pages, i64* usec, i64* recent_req, i64* recent_pages, i64* recent_usec) {
  i64 out[6] = {};
  if (g_iostat_live) {
    os_mutex2_enter(&g_iostat.lock);
    out[0] = g_iostat.sp_read.n_req + g_iostat.mp_read.n_req;
    out[1] = g_iostat.sp_read.n_pages + g_iostat.mp_read.n_pages;
    out[2] = g_iostat.sp_read.usec + g_iostat.mp_read.usec;
    u32 m = g_iostat.read_index;
    // Sums only the slots filled so far: 300 for 300 reads, 1000 for 1500 reads with a count of
    // 1000.
    if (static_cast<u32>(g_iostat.recent_count) < m) m = static_cast<u32>(g_iostat.recent_count);
    for (u32 i = 0; i < m && g_iostat.read_ring != nullptr; i++) {
      out[3] += g_iostat.read_ring[i].n_req;
      out[4] += g_iostat.read_ring[i].n_pages;
      out[5] += g_iostat.read_ring[i].usec;
    }
    os_mutex2_exit(&g_iostat.lock);
  }
  i64* dst[6] = {n_req, n_pages, usec, recent_req, recent_pages, recent_usec};
  for (int i = 0; i < 6; i++)
    if (dst[i] != nullptr) *dst[i] = out[i];
}

void os_iostat_get_ex(os_iostat* dst) {
  if (dst == nullptr || !g_iostat_live) return;
  os_mutex2_enter(&g_iostat.lock);
  // Copies the ring pointers but not the samples; the block still owns the rings.
  std::memcpy(static_cast<void*>(dst), static_cast<const void*>(&g_iostat), sizeof g_iostat);
  os_mutex2_exit(&g_iostat.lock);
}

void os_iostat_clear(void) {
  if (!g_iostat_live) return;
  os_mutex2_enter(&g_iostat.lock);
  // Only the totals are reset; the rings and their indexes stay, so the recent figures survive a
  // clear.
  g_iostat.sp_read = {};
  g_iostat.sp_write = {};
  g_iostat.mp_read = {};
  g_iostat.mp_write = {};
  os_mutex2_exit(&g_iostat.lock);
}
