// Opening configuration files for reading and naming the files of a
// configuration writer (see cfg_file.h).
#include "cfg_dll/cfg_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "os/os_open.h"
#include "os/os_prcs.h"
#include "qz/elog.h"
#include "qz/errcodes.h"

namespace {

// tmp_name writes this mark and tmp_owner looks for it, so both must use the same text;
// temporaries left under a changed mark would no longer be swept.
constexpr char TMP_MARK[] = ".qznew.";
constexpr size_t TMP_MARK_LEN = sizeof TMP_MARK - 1;
// The loop in cfg_dest_create_tmp runs n from 0 to 16 inclusive, so 17 names are tried in all.
constexpr int TMP_SUFFIXES = 16;  // names tried after the plain one

int gate_open(const char* path, int flags, unsigned mode) {
  return os_open_gate(path, flags, static_cast<mode_t>(mode), nullptr);
}

// "<real>.qznew.<pid>", or with ".<n>" for n > 0: false when it does not fit
// the buffer or its last component does not fit the name limit.
bool tmp_name(cfg_dest* d, int n) {
  const int pid = static_cast<int>(getpid());
  const int len = n == 0 ? std::snprintf(d->tmp, sizeof d->tmp, "%s%s%d", d->real, TMP_MARK, pid)
                         : std::snprintf(d->tmp, sizeof d->tmp, "%s%s%d.%d", d->real, TMP_MARK, pid, n);
  // base_at must already be set, since the length of the last component is len - base_at. For
  // "/etc/a.ini" and process 42, base_at is 5 and the name is 19 characters long, so 14 are held
  // against NAME_MAX.
  return len > 0 && static_cast<size_t>(len) < sizeof d->tmp && static_cast<size_t>(len) - d->base_at <= NAME_MAX;
}

// Writes of this process in flight (see cfg_write_scope).
std::atomic<u32> g_in_flight{0};

// A child of fork has none of its parent's writes in flight.
void forget_writes_in_child() { g_in_flight.store(0, std::memory_order_relaxed); }
__attribute__((constructor)) void register_fork_handler() {
  (void)pthread_atfork(nullptr, nullptr, forget_writes_in_child);
}

// A writer that no longer runs.  This process's own files are stale only
// while no other write of it is in flight; the count is read after the
// name was seen, and a writer counts itself before it makes a file, so a
// file it made is never taken for a stale one.
bool owner_gone(i32 owner) {
  // The sweeping write counts itself, hence 1 and not 0 as the limit.
  if (owner == static_cast<i32>(getpid())) return g_in_flight.load() <= 1;
  return os_prcs_gone(owner);
}

// `base` points into the caller's cfg_dest, which must outlive the sweep; `n` is its length
// without the NUL.
struct dest_match {
  const char* base;
  size_t n;
};

i32 tmp_owner(const char* name, const void* arg) {
  const auto* m = static_cast<const dest_match*>(arg);
  // A name shorter than the base already differs at its NUL, so the second compare never starts
  // beyond the end of the name.
  if (std::strncmp(name, m->base, m->n) != 0 || std::strncmp(name + m->n, TMP_MARK, TMP_MARK_LEN) != 0) return 0;
  return cfg_owner_of_pid_text(name + m->n + TMP_MARK_LEN);
}

}  // namespace

int cfg_open_read(const char* path, bool allow_block, cfg_open_fn open_fn) {
  if (open_fn == nullptr) open_fn = gate_open;
  const int fd = open_fn(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return -1;
  struct stat st;
  int err = 0;
  // The check is made on the open descriptor and not on the path, so what is judged is exactly
  // what will be read.
  if (fstat(fd, &st) != 0) err = errno;
  else if (S_ISDIR(st.st_mode)) err = EISDIR;
  else if (!S_ISREG(st.st_mode) && !(allow_block && S_ISBLK(st.st_mode))) err = EINVAL;
  if (err == 0) {
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) err = errno;
  }
  if (err == 0) return fd;
  (void)close(fd);
  // close may change errno, so the saved cause is put back after it.
  errno = err;
  return -1;
}

i32 cfg_dest_of(const char* path, cfg_dest* d, i32 unresolved) {
  d->real[0] = '\0';
  d->tmp[0] = '\0';
  d->base_at = 0;
  if (path == nullptr || path[0] == '\0') return unresolved;
  if (std::strlen(path) >= sizeof d->real) return EC_FILE_PATH_NAME_TOO_LONG;
  struct stat st;
  // Only a link in the last component is resolved. When lstat fails, as for a file that does not
  // exist yet, the path is taken as given; a link to a missing target fails in realpath and gives
  // `unresolved`.
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (realpath(path, d->real) == nullptr) return errno == ENAMETOOLONG ? EC_FILE_PATH_NAME_TOO_LONG : unresolved;
  } else {
    std::memcpy(d->real, path, std::strlen(path) + 1);
  }
  const char* slash = std::strrchr(d->real, '/');
  d->base_at = slash == nullptr ? 0 : static_cast<u32>(slash + 1 - d->real);
  if (d->real[d->base_at] == '\0') return unresolved;  // a directory, not a file
  return tmp_name(d, 0) ? 0 : EC_FILE_PATH_NAME_TOO_LONG;
}

void cfg_dest_dir(const cfg_dest* d, char* out) {
  if (d->base_at == 0) {
    std::memcpy(out, ".", 2);
  } else if (d->base_at == 1) {
    std::memcpy(out, "/", 2);
  } else {
    // For "/etc/a.ini" base_at is 5, so the 4 bytes "/etc" are copied without the slash.
    std::memcpy(out, d->real, d->base_at - 1);
    out[d->base_at - 1] = '\0';
  }
}

// d must have been filled by cfg_dest_of. On success d->tmp holds the name that was really
// created, which the caller must rename or unlink. Unlike in cfg_open_read, `open_fn` has no
// default here.
int cfg_dest_create_tmp(cfg_dest* d, int flags, unsigned mode, cfg_open_fn open_fn) {
  const int all = flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int n = 0; n <= TMP_SUFFIXES; ++n) {
    if (!tmp_name(d, n)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    const int fd = open_fn(d->tmp, all, mode);
    // Only a name clash moves on to the next suffix; any other error ends the search with its
    // errno intact.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool cfg_dest_sync_dir(const cfg_dest* d, cfg_open_fn open_fn, int (*fsync_fn)(int), int (*close_fn)(int)) {
  char dir[PATH_MAX];
  cfg_dest_dir(d, dir);
  const int fd = open_fn(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = fsync_fn(fd) == 0;
  (void)close_fn(fd);
  return ok;
}

cfg_write_scope::cfg_write_scope() { g_in_flight.fetch_add(1); }
cfg_write_scope::~cfg_write_scope() { g_in_flight.fetch_sub(1); }

i32 cfg_owner_of_pid_text(const char* text) {
  long pid = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    pid = pid * 10 + (*p - '0');
    // Checked after each digit, so the value stays small enough for the next multiplication and
    // for the cast to i32.
    if (pid > INT_MAX) return 0;
  }
  if (p == text) return 0;
  if (*p == '.') {
    const char* s = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    // A dot needs digits after it: "12.3" gives 12, while "12." and "12.3x" give 0.
    if (p == s) return 0;
  }
  return *p == '\0' ? static_cast<i32>(pid) : 0;
}

u32 cfg_sweep_dir(const char* dir, cfg_owner_fn owner_of, const void* arg) {
  DIR* dh = os_opendir_gate(dir);
  if (dh == nullptr) return 0;
  u32 removed = 0;
  for (const dirent* e = readdir(dh); e != nullptr; e = readdir(dh)) {
    const i32 owner = owner_of(e->d_name, arg);
    if (owner <= 0 || !owner_gone(owner)) continue;
    // Removal goes through the open directory's descriptor, so it acts on the directory being
    // listed; a file that cannot be removed is simply not counted.
    if (unlinkat(dirfd(dh), e->d_name, 0) == 0) ++removed;
  }
  (void)closedir(dh);
  return removed;
}

u32 cfg_dest_sweep(const cfg_dest* d) {
  char dir[PATH_MAX];
  cfg_dest_dir(d, dir);
  const dest_match m{d->real + d->base_at, std::strlen(d->real + d->base_at)};
  return cfg_sweep_dir(dir, tmp_owner, &m);
}

i32 cfg_replace_file(const char* path, const void* data, u32 len, const cfg_write_io& io, i32 open_code,
                     i32 write_code) {
  cfg_dest d;
  const i32 named = cfg_dest_of(path, &d, open_code);
  if (named != 0) return named;
  // Must come before the sweep, which relies on this write being counted, and lasts until return,
  // when the temporary has been renamed or unlinked.
  const cfg_write_scope in_flight;
  (void)cfg_dest_sweep(&d);
  struct stat st;
  const bool had = stat(d.real, &st) == 0;
  const unsigned mode = had ? (st.st_mode & 07777u) : 0644u;
  const int fd = cfg_dest_create_tmp(&d, O_WRONLY, mode, io.open);
  if (fd < 0) return open_code;
  if (had) (void)fchmod(fd, mode);  // the old mode whatever the umask
  bool ok = true;
  const auto* p = static_cast<const u8*>(data);
  // Short writes are continued: with len 10 and a first write of 4, the next call asks for 6 bytes
  // at offset 4. A result of 0 counts as failure, or the loop might never end. With len 0 nothing
  // is written and the file becomes empty.
  for (u32 done = 0; ok && done < len;) {
    const long n = io.write(fd, p + done, len - done, static_cast<long>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<u32>(n);
  }
  // The content is flushed before the rename, so the final name does not come to stand for data
  // that has not reached the disk.
  ok = ok && io.sync(fd) == 0;
  // close is on the left of && so that the descriptor is closed even after an earlier failure.
  ok = io.close(fd) == 0 && ok;
  ok = ok && io.rename(d.tmp, d.real) == 0;
  if (!ok) {
    (void)io.unlink(d.tmp);
    return write_code;
  }
  (void)cfg_dest_sync_dir(&d, io.open, io.dir_sync, io.close);
  // A failed directory flush still answers 0, because the new content is already in place by then.
  return 0;
}

// Fits cfg_replace_file to the store step; `arg` and its `io` are used without a null check.
i32 cfg_store_replace(const char* path, const void* data, u32 len, void* arg) {
  const auto* a = static_cast<const cfg_replace_args*>(arg);
  return cfg_replace_file(path, data, len, *a->io, a->open_code, a->write_code);
}

i32 cfg_verified_replace(const char* path, const void* data, u32 len, const cfg_readback& rb, cfg_store_fn store,
                         void* store_arg) {
  i32 rc = rb.read(data, len, rb.arg);
  const bool read_back = rc == 0;
  if (read_back && rb.same != nullptr) rc = rb.same(rb.arg);
  // Runs after a failed read too, so `drop` must cope with a record that was never made. The
  // scratch record is gone before the store begins.
  if (rb.drop != nullptr) rb.drop(rb.arg);
  if (rc != 0) {
    // Running out of memory says nothing about the text, so it is returned without a refusal in
    // the log.
    if (rc != EC_OUT_OF_MEMORY)
      elog_report_ex(EL_ERROR, "%s refused: its reader %s what it would write (%d); %s kept", rb.writer,
                     read_back ? "reads otherwise" : "refuses", rc, path == nullptr ? "the file" : path);
    return rc;
  }
  return store(path, data, len, store_arg);
}
