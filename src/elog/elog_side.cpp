// Side files of the event log: monthly trace (".trc") lines, binary dumps,
// data and page dumps, and the names and listing of an instance's
// event-log files.
//
// Every path is built into a bounded buffer and checked by the path guard
// (elog_get_real_path) before it is opened; a name given by a caller for a
// data dump must be a plain file name.  Nothing here ever blocks a caller
// on a failure: the line or dump is dropped.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/os_open.h"
#include "os/os_sysfn.h"
#include "qz/elog.h"
#include "qz/os.h"

namespace {

constexpr size_t TRC_FORMAT_BUF = 32768;
// Longest path text, without its terminator, that the listing and path_out handle; buffers for
// such names hold one byte more.
constexpr size_t SIDE_NAME_MAX = 256;

struct side_stamp {
  i32 year, month, day, hour, minute, second, msec;
};

side_stamp side_now() {
  side_stamp t{};
  elog_time_now(&t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second, &t.msec);
  return t;
}

// Returns false for an encoding error, an empty result or a text that was cut, so callers give up
// instead of opening a shortened name. Taking the array by reference keeps sizeof at the full
// buffer size.
template <typename... A>
bool fmt_path(char (&buf)[QZ_PATH_BUF_SIZE], const char* fmt, A... args) {
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  return n > 0 && static_cast<size_t>(n) < sizeof buf;
}

// write() may take fewer bytes than asked, so the loop goes on from where it stopped and retries
// after a signal. On false, the bytes written so far stay in the file.
bool write_all(int fd, const void* data, size_t len) {
  const u8* p = static_cast<const u8*>(data);
  while (len > 0) {
    ssize_t w = ::write(fd, p, len);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    len -= static_cast<size_t>(w);
  }
  return true;
}

// The guard resolves links before this open; O_NOFOLLOW refuses a final component that became a
// link in between. O_APPEND places each write at the current end even when other threads or
// processes write the same file.
int open_append(const char* path) {
  return os_open_gate(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640, nullptr);
}

// <root>/log, created through host slot 0 when the slot is set.
bool create_log_dir(const char* root) {
  char dir[QZ_PATH_BUF_SIZE];
  if (!fmt_path(dir, "%s%s%s", root, "/", "log")) return false;
  // The guard accepts a directory that does not exist yet, but only one level: if /a/b is missing,
  // /a/b/log resolves to /a/b, fails the "log" test and nothing is created.
  if (global_elog_hook.create_dir == nullptr || !elog_get_real_path(dir, 0)) return false;
  global_elog_hook.create_dir(dir);
  return true;
}

// Opens `path` for appending after the path guard accepted it in `mode`;
// -1 when it cannot be opened.
int open_side(char (&path)[QZ_PATH_BUF_SIZE], u32 mode) {
  char p[QZ_PATH_BUF_SIZE];
  // The guard overwrites its argument with the resolved path, so it gets a copy. The caller's text
  // stays as built, for a second try after the directory was created and for reporting the name.
  std::memcpy(p, path, sizeof p);
  if (elog_get_real_path(p, mode)) {
    int fd = open_append(p);
    if (fd >= 0) return fd;
  }
  return -1;
}

void write_dump(const char* name, const void* data, u32 len) { elog_dump_data(name, data, len); }

// A dump replaces its file whole: the bytes go to a temporary beside it
// (".qzdump.<pid>.<seq>"), made durable and then renamed over the name, so
// that a process killed at any point leaves the old file or the new one.
// A dump that succeeds removes the temporaries that processes which no
// longer run left behind.
constexpr const char* DUMP_TMP_HEAD = ".qzdump.";
// Keeps the temporaries of concurrent dumps in one process apart. Relaxed order is enough because
// only the uniqueness of the number matters.
std::atomic<u32> g_dump_seq{0};

// Makes the rename itself durable, which the fsync of the file does not cover. A failure here is
// ignored, since the dump already has its final name.
void sync_dir(const char* dir) {
  int fd = os_open_gate(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, nullptr);
  if (fd < 0) return;
  ::fsync(fd);
  g_os_sysfn.close(fd);
}

// The process id of a dump temporary's name, or 0 for another name.
pid_t dump_temporary_owner(const char* entry) {
  const size_t head = std::strlen(DUMP_TMP_HEAD);
  if (std::strncmp(entry, DUMP_TMP_HEAD, head) != 0) return 0;
  pid_t pid = 0;
  const char* p = entry + head;
  // ".qzdump.4321.7" gives 4321. The bound is tested before each multiplication, so the value
  // cannot overflow an int; a longer run of digits stops on a digit instead of the '.' and gives
  // 0.
  for (; std::isdigit(static_cast<unsigned char>(*p)) && pid < 0x7FFFFFF; ++p) pid = pid * 10 + (*p - '0');
  return *p == '.' ? pid : 0;
}

void sweep_dump_temporaries(const char* dir) {
  DIR* d = os_opendir_gate(dir);
  if (d == nullptr) return;
  const pid_t self = getpid();
  while (struct dirent* e = ::readdir(d)) {
    const pid_t owner = dump_temporary_owner(e->d_name);
    // Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH proves that
    // it is gone; EPERM means it runs under another user. This process's own temporaries are
    // skipped because another thread may still be writing one.
    if (owner <= 0 || owner == self || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    char tmp[QZ_PATH_BUF_SIZE];
    if (fmt_path(tmp, "%s/%s", dir, e->d_name)) g_os_sysfn.unlink(tmp);
  }
  ::closedir(d);
}

// The terminator is not a digit, so a string shorter than n returns false before anything past its
// end is read.
bool all_digits(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

}  // namespace

extern "C" {

QZ_API void elog_report_trc(i32 print, const char* fmt, va_list args) {
  if (global_elog_var.enabled == 0 || fmt == nullptr) return;
  // One clock reading serves both the line's time and the month in the file name, so a line
  // written at the turn of a month lands in the file that matches its stamp.
  const side_stamp t = side_now();
  char* msg = static_cast<char*>(std::malloc(TRC_FORMAT_BUF));
  if (msg == nullptr) return;
  va_list cp;
  // Formatting consumes a va_list; the copy leaves the caller's args untouched.
  va_copy(cp, args);
  if (std::vsnprintf(msg, TRC_FORMAT_BUF, fmt, cp) < 0) msg[0] = '\0';
  va_end(cp);
  size_t mlen = std::strlen(msg);
  if (print) {
    if (mlen > 0 && msg[mlen - 1] == '\n') aq_printf_inner("%s", msg);
    else aq_printf_inner("%s\n", msg);
  }
  // The printed copy above was whole; only the file's copy is limited. mlen follows the cut, so a
  // newline lost with the tail is added again when the line is composed.
  if (mlen > ELOG_MSG_MAX) {
    msg[ELOG_MSG_MAX] = '\0';
    mlen = ELOG_MSG_MAX;
  }
  char line[ELOG_LINE_SIZE];
  int n = std::snprintf(line, sizeof line, "[%04d-%02d-%02d %02d:%02d:%02d.%03d](P%u:T%lld)  %s%s", t.year, t.month,
                        t.day, t.hour, t.minute, t.second, t.msec, global_elog_var.pid,
                        static_cast<long long>(elog_thread_self_id()), msg,
                        mlen > 0 && msg[mlen - 1] == '\n' ? "" : "\n");
  std::free(msg);
  if (n <= 0) return;
  // snprintf returns the length the full text would have had, so for a cut line the length is what
  // the buffer really holds.
  size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;

  const elog_var& v = global_elog_var;
  char path[QZ_PATH_BUF_SIZE];
  if (!fmt_path(path, "%s%s%s%s%s_%s_%04d%02d.%s", v.log_path, "/", "log", "/", "qz", v.inst_name, t.year, t.month,
                "trc"))
    return;
  int fd = open_side(path, 2);
  if (fd < 0) {
    // For instance A in May 2024 the first try is qz_A_202405.trc and the fallback qz_A_00.trc.
    // The result of creating the directory is not needed, because the second open decides.
    create_log_dir(v.log_path);
    if (!fmt_path(path, "%s%s%s%s%s_%s_00.%s", v.log_path, "/", "log", "/", "qz", v.inst_name, "trc")) return;
    fd = open_side(path, 2);
    if (fd < 0) return;
  }
  write_all(fd, line, len);
  g_os_sysfn.close(fd);
}

// The file goes to "../log", relative to the working directory and not to log_path. path_out needs
// SIDE_NAME_MAX + 1 bytes, receives the unresolved relative name, and stays untouched when the log
// is off or no file could be opened.
QZ_API void elog_report_binary(const void* data, u32 len, char* path_out) {
  if (global_elog_var.enabled == 0) return;
  const side_stamp t = side_now();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d%02d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                t.msec);
  char path[QZ_PATH_BUF_SIZE];
  if (!fmt_path(path, "..%s%s%s%s_%s_%s.%s", "/", "log", "/", "qz", "BINARY", stamp, "log")) return;
  int fd = open_side(path, 1);
  if (fd < 0) {
    char dir[QZ_PATH_BUF_SIZE];
    if (global_elog_hook.create_dir == nullptr || !fmt_path(dir, "..%s%s", "/", "log") || !elog_get_real_path(dir, 0))
      return;
    global_elog_hook.create_dir(dir);
    fd = open_side(path, 1);
    if (fd < 0) return;
  }
  write_all(fd, data, len);
  g_os_sysfn.close(fd);
  if (path_out != nullptr) std::snprintf(path_out, SIDE_NAME_MAX + 1, "%s", path);
}

// Returns 1 only once the data stands under its final name, otherwise 0. It does not depend on the
// log being enabled.
QZ_API i32 elog_dump_data(const char* name, const void* data, u32 len) {
  char path[QZ_PATH_BUF_SIZE];
  char dir[QZ_PATH_BUF_SIZE];
  // The name is a plain file name inside LOG_PATH/log.
  if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr) return 0;
  // The guard is applied to the directory alone, as dump names need not have the "qz*.log" form.
  // From here on dir holds the resolved path.
  if (!fmt_path(dir, "%s%s%s", global_elog_var.log_path, "/", "log") || !elog_get_real_path(dir, 0)) return 0;
  if (!fmt_path(path, "%s%s%s", dir, "/", name)) return 0;
  struct stat st;
  if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) return 0;  // a link or other object is left alone
  char tmp[QZ_PATH_BUF_SIZE];
  const u32 seq = g_dump_seq.fetch_add(1, std::memory_order_relaxed);
  // The temporary shares the target's directory because rename replaces a file atomically only
  // within one file system.
  if (!fmt_path(tmp, "%s/%s%u.%u", dir, DUMP_TMP_HEAD, static_cast<u32>(getpid()), seq)) return 0;
  // O_EXCL makes the dump fail rather than write into an existing file, such as one left by an
  // earlier process with the same id.
  int fd = os_open_gate(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640, nullptr);
  if (fd < 0) return 0;
  bool ok = write_all(fd, data, len);
  // The data must reach the disk before the rename; otherwise a system crash could leave the final
  // name on an incomplete file.
  ok = ::fsync(fd) == 0 && ok;
  g_os_sysfn.close(fd);
  if (!ok || ::rename(tmp, path) != 0) {
    g_os_sysfn.unlink(tmp);
    return 0;
  }
  sync_dir(dir);
  sweep_dump_temporaries(dir);
  return 1;
}

QZ_API void elog_report_validate_page_error(u64 a, u64 b, u32 c, u32 d, const void* data, i32 len) {
  const side_stamp t = side_now();
  char name[SIDE_NAME_MAX + 1];
  // With a to d as 5, 6, 7, 8 at 2024-03-09 14:05:06.042 the name is 20240309140506000042_5_6_7_8.
  std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d%06d_%llu_%llu_%u_%u", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.msec, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b), c,
                d);
  // The sign is tested before the cast, which would turn a negative length into a huge one.
  if (len > 0) write_dump(name, data, static_cast<u32>(len));
}

QZ_API void elog_report_read_extra_validate_error(void* reserved, u32 a, u64 b, u64 c, u32 d, u64 e,
                                                  const void* data, i32 len) {
  (void)reserved;
  const side_stamp t = side_now();
  char name[SIDE_NAME_MAX + 1];
  std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d%06d_extra_chk(%u,%llu)%llu_(%u,%llu)", t.year, t.month,
                t.day, t.hour, t.minute, t.second, t.msec, a, static_cast<unsigned long long>(b),
                static_cast<unsigned long long>(c), d, static_cast<unsigned long long>(e));
  if (len > 0) write_dump(name, data, static_cast<u32>(len));
}

// A part given as -1 is left out: instance A with 2024, 5, 9, 13, -1 gives qz_A_20240509_13.log.
// buf must hold QZ_PATH_BUF_SIZE bytes.
QZ_API void elog_dll_gen_file_name(char* buf, i32 year, i32 month, i32 day, i32 hour, i32 minute) {
  const elog_var& v = global_elog_var;
  char tail[64] = "";
  size_t n = 0;
  if (year != -1 && month != -1) n += std::snprintf(tail + n, sizeof tail - n, "_%04d%02d", year, month);
  if (day != -1) n += std::snprintf(tail + n, sizeof tail - n, "%02d", day);
  if (hour != -1) n += std::snprintf(tail + n, sizeof tail - n, "_%02d", hour);
  if (minute != -1) std::snprintf(tail + n, sizeof tail - n, "_%02d", minute);
  int n2 = std::snprintf(buf, QZ_PATH_BUF_SIZE, "%s%s%s%s%s_%s%s.%s", v.log_path, "/", "log", "/", "qz", v.inst_name,
                         tail, "log");
  if (n2 < 0 || n2 >= static_cast<int>(QZ_PATH_BUF_SIZE)) buf[0] = '\0';  // no cut name: none
}

// Follows the same file_mode choice as the line writer, so the name is that of the file lines
// currently go to.
QZ_API void elog_dll_gen_cur_file_name(char* buf, i32 year, i32 month) {
  if (global_elog_var.file_mode != 0) elog_dll_gen_file_name(buf, -1, -1, -1, -1, -1);
  else elog_dll_gen_file_name(buf, year, month, -1, -1, -1);
}

// Accepts names such as qz_A.log, qz_A_202405.log and qz_A_20240509_13_45.log for instance A.
// "qz_" and ".log" match in either case, the instance name exactly. qz_AB.log fails for A, since
// the remaining "B" does not start with '_'.
QZ_API i32 elog_file_check_inst_name(const char* name) {
  const char* inst = global_elog_var.inst_name;
  const size_t ilen = std::strlen(inst);
  const size_t nlen = std::strlen(name);
  if (ilen == 0 || std::strstr(name, inst) == nullptr) return 0;
  if (nlen < 4 || strcasecmp(name + nlen - 4, ".log") != 0) return 0;
  if (strncasecmp(name, "qz_", 3) != 0 || std::strncmp(name + 3, inst, ilen) != 0) return 0;
  const char* rest = name + 3 + ilen;
  // The end: the ".log", or the "(" of a "(...)" copy mark.
  const char* end = name + nlen - 4;
  // In qz_A_202405(1).log the end moves back to the "(", leaving "_202405" to check.
  const char* open = std::strchr(rest, '(');
  if (open != nullptr && std::strchr(rest, ')') != nullptr) end = open;
  // An instance name that itself ends in ".log" can reach past end; this must be caught before the
  // difference becomes unsigned.
  if (end < rest) return 0;
  size_t rlen = static_cast<size_t>(end - rest);
  if (rlen == 0) return 1;
  if (rest[0] != '_' || rlen < 7 || !all_digits(rest + 1, 6)) return 0;
  const char* p = rest + 7;
  // After the six digits of year and month come an optional two-digit day and up to two "_NN"
  // groups for hour and minute. Anything left over makes the final comparison fail.
  if (p + 2 <= end && all_digits(p, 2)) p += 2;
  for (int i = 0; i < 2 && p < end; ++i) {
    if (p + 3 > end || *p != '_' || !all_digits(p + 1, 2)) return 0;
    p += 3;
  }
  return p == end ? 1 : 0;
}

QZ_API void elog_file_lst_free(elog_file_lst* lst) {
  elog_file_node* n = lst->first;
  while (n != nullptr) {
    // The link is read before its node is freed. The fields are reset afterwards, so freeing the
    // list again does nothing.
    elog_file_node* next = n->next;
    os_free(n);
    n = next;
  }
  lst->count = 0;
  lst->first = nullptr;
  lst->last = nullptr;
}

// The old contents are overwritten, not freed, so a filled list must go through elog_file_lst_free
// first. Entries keep the order readdir gives, and the caller owns the nodes.
QZ_API void elog_file_lst_build(elog_file_lst* lst) {
  lst->count = 0;
  lst->first = nullptr;
  lst->last = nullptr;
  char dir[QZ_PATH_BUF_SIZE];
  if (!fmt_path(dir, "%s%s%s", global_elog_var.log_path, "/", "log")) return;
  DIR* d = os_opendir_gate(dir);
  if (d == nullptr) return;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!elog_file_check_inst_name(e->d_name)) continue;
    char path[QZ_PATH_BUF_SIZE];
    int n = std::snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
    // A path too long for the limit is skipped whole, since a cut one would name another file.
    if (n <= 0 || static_cast<size_t>(n) > SIDE_NAME_MAX) continue;
    auto* node = static_cast<elog_file_node*>(os_malloc(sizeof(elog_file_node)));
    // Without memory the listing ends early and keeps the nodes already linked.
    if (node == nullptr) break;
    std::memset(node, 0, sizeof *node);
    std::memcpy(node->path, path, static_cast<size_t>(n) + 1);
    node->prev = lst->last;
    if (lst->last != nullptr) lst->last->next = node;
    else lst->first = node;
    lst->last = node;
    ++lst->count;
  }
  ::closedir(d);
}

}  // extern "C"
