// The control-file writer, its safety copy and backups, and the pruning of
// old backups.
#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg_dll/cfg_file.h"
#include "cfg_dll/ctl/ctl_image.h"
#include "cfg_dll/ctl/ctl_text.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/os.h"
#include "qz/util.h"

namespace {

const char* base_name(const char* p) {
  if (p == nullptr) return "";
  const char* s = std::strrchr(p, '/');
  return s == nullptr ? p : s + 1;
}

// The parameter's text cut to 256 bytes.
void bak_path_param(qzenv* ctx, char* out) {
  const char* v = ini_get_str_value(ctx, INI_CTL_BAK_PATH);
  ctl_copy_text(out, v, 257);
}

// A backup name made by ctl_backup: "qz_" 14 digits "_" 6 digits ".ctl".
bool is_backup_name(const char* n) {
  if (std::strlen(n) != 28 || std::strncmp(n, "qz_", 3) != 0 || n[17] != '_' || strcasecmp(n + 24, ".ctl") != 0)
    return false;
  for (u32 i = 3; i < 24; ++i) {
    if (i == 17) continue;
    if (n[i] < '0' || n[i] > '9') return false;
  }
  return true;
}

u64 write_full(int fd, const u8* buf, u64 len) {
  u64 done = 0;
  while (done < len) {
    const long n = g_ctl_io.pwrite(fd, buf + done, len - done, static_cast<long>(done));
    if (n <= 0) break;
    done += static_cast<u64>(n);
  }
  return done;
}

u64 read_full(int fd, u8* buf, u64 len) {
  u64 done = 0;
  while (done < len) {
    const long n = g_ctl_io.pread(fd, buf + done, len - done, static_cast<long>(done));
    if (n <= 0) break;
    done += static_cast<u64>(n);
  }
  return done;
}

[[noreturn]] void verify_halt(const char* path) {
  elog_report_ex(EL_ERROR, "ctl_write_to_file check sum failed. path: '%s'", path);
  qz_sys_halt("ctl_write_to_file check sum failed", -1);
}

// The re-read image must carry its checksum and equal what was written.
void verify(const char* path, const u8* img, const u8* back, u32 len) {
  if (ctl_calc_chksum(0, back + CTL_HEADER_LEN, len - CTL_HEADER_LEN) != back[CTL_H_CHKSUM] ||
      std::memcmp(img, back, len) != 0)
    verify_halt(path);
}

// Creates `dir`, the directory of the file at `path`, when it is missing:
// true, or false after the message of a failed create.  An empty
// directory, or one too long to create here, is left to the open.
bool ensure_dir(const char* dir, const char* path) {
  if (dir[0] == '\0' || std::strlen(dir) > 256 || os_dir_is_exist(dir) == 1) return true;
  const i32 r = os_dir_create(dir);
  if (r == 0) elog_report_ex(EL_INFO, "ctl_write_to_file: create directory failed(path: %s)", path);
  return r == 1;
}

bool ensure_dir(const char* path) {
  char dir[257];
  return utl_cut_path_filename(path, dir) != 1 || ensure_dir(dir, path);
}

// An ordinary file: a new file beside it (beside the final target of a
// link), flushed, read back and compared, then renamed over the old one
// and the directory flushed.
i32 write_local(cfg_dest* d, const u8* img, u32 len) {
  const char* path = d->real;
  char dir[PATH_MAX];
  cfg_dest_dir(d, dir);
  if (!ensure_dir(dir, path)) return EC_INVALID_FILE_PATH;
  struct stat st;
  const unsigned mode = stat(path, &st) == 0 ? (st.st_mode & 07777u) : 0644u;
  const int fd = cfg_dest_create_tmp(d, O_RDWR, mode, g_ctl_io.open);
  if (fd < 0) {
    elog_report_ex(EL_INFO, "ctl_write_to_file: os file create failed(path: %s)", path);
    return EC_INVALID_FILE_PATH;
  }
  (void)fchmod(fd, mode);
  i32 rc = 0;
  u8* back = nullptr;
  if (write_full(fd, img, len) != len || g_ctl_io.fdatasync(fd) != 0) {
    elog_report_ex(EL_INFO, "ctl_write_to_file: os_file_write_by_offset_normal failed(path: %s, write_len: %d)", path,
                   static_cast<i32>(len));
    rc = EC_WRITE_FILE_ERROR;
  } else if ((back = ctl_aligned_alloc(len)) == nullptr || read_full(fd, back, len) != len) {
    elog_report_ex(EL_INFO,
                   "ctl_write_to_file: os_file_read_by_offset_normal failed when calculate checksum(path: %s, len: %d)",
                   path, static_cast<i32>(len));
    rc = -1;
  } else {
    verify(path, img, back, len);
  }
  ctl_aligned_free(back);
  if (g_ctl_io.close(fd) != 0 && rc == 0) {
    elog_report_ex(EL_INFO, "ctl_write_to_file: os_file_close_normal failed(path: %s)", path);
    rc = -1;
  }
  if (rc == 0 && g_ctl_io.rename(d->tmp, path) != 0) {
    elog_report_ex(EL_INFO, "ctl_write_to_file: os_file_write_by_offset_normal failed(path: %s, write_len: %d)", path,
                   static_cast<i32>(len));
    rc = EC_WRITE_FILE_ERROR;
  }
  if (rc != 0) {
    (void)g_ctl_io.unlink(d->tmp);
    return rc;
  }
  // The new name is durable once its directory is.
  if (!cfg_dest_sync_dir(d, g_ctl_io.open, g_ctl_io.fsync, g_ctl_io.close))
    elog_report_ex(EL_WARNING, "ctl_write_to_file: directory of %s not flushed", path);
  return 0;
}

// "<dir>/qz_<time>_<pid>.ctl" into out (257 bytes) when dir leaves room
// for the name within 256 characters.  The writer's process id tells a
// copy that a killed writer left (see leftover_owner) from a backup.
bool safety_name(qzenv* ctx, const char* dir, char* out) {
  const size_t n = std::strlen(dir);
  if (n == 0) return false;
  char ts[24];
  const bool slash = dir[n - 1] == '/';
  const int len = std::snprintf(out, 257, "%s%sqz_%s_%d.ctl", dir, slash ? "" : "/", ctl_get_local_time_str(ctx, ts),
                                static_cast<int>(getpid()));
  if (len > 0 && len <= 256) return true;
  out[0] = '\0';
  return false;
}

// The process id of a file a control-file writer makes and removes again:
// a safety copy "qz_<time>_<pid>.ctl" or the temporary of a backup
// "qz_<time>.ctl.qznew.<pid>[.<n>]", the time being 14 digits, "_" and 6
// digits; 0 for any other name (a backup among them).
i32 leftover_owner(const char* n, const void* /*arg*/) {
  if (std::strlen(n) < 25 || std::strncmp(n, "qz_", 3) != 0 || n[17] != '_') return 0;
  for (u32 i = 3; i < 24; ++i)
    if (i != 17 && (n[i] < '0' || n[i] > '9')) return 0;
  const char* rest = n + 24;
  if (std::strncmp(rest, ".ctl.qznew.", 11) == 0) return cfg_owner_of_pid_text(rest + 11);
  if (rest[0] != '_') return 0;
  char pid[16];
  const char* end = std::strstr(rest + 1, ".ctl");
  const size_t k = end == nullptr ? 0 : static_cast<size_t>(end - rest - 1);
  if (k == 0 || k >= sizeof pid || end[4] != '\0') return 0;
  std::memcpy(pid, rest + 1, k);
  pid[k] = '\0';
  return std::strchr(pid, '.') == nullptr ? cfg_owner_of_pid_text(pid) : 0;
}

// Removes what killed writers left: the control file's own temporaries
// beside it, and safety copies and backup temporaries in its directory
// and in the backup directory.  Inside the caller's write scope, before it
// makes anything.
void sweep_leftovers(const cfg_dest* d, const char* dir, const char* bak_dir) {
  if (d != nullptr) (void)cfg_dest_sweep(d);
  if (dir[0] != '\0') (void)cfg_sweep_dir(dir, leftover_owner, nullptr);
  if (bak_dir[0] != '\0' && std::strcmp(bak_dir, dir) != 0) (void)cfg_sweep_dir(bak_dir, leftover_owner, nullptr);
}

// Refuses a record whose image the reader would not give back (a reader's
// rule broken, or a count past its field) before anything is touched.
i32 check_reads_back(const char* path, const ctl_info* info, u32 len) {
  u32 pair[2] = {0, 0};
  const i32 rc = ctl_image_check_record(info, len, pair);
  if (rc == CTL_PARSE_OK) return 0;
  if (rc == CTL_PARSE_NEXT_ID) {
    elog_report_ex(EL_ERROR, "ctl_write_to_file refused: next ts id %d is not above the highest id %d. path: '%s'",
                   static_cast<i32>(pair[0]), static_cast<i32>(pair[1]), path);
  } else {
    elog_report_ex(EL_ERROR, "ctl_write_to_file refused: the record would not read back (%d). path: '%s'", rc, path);
  }
  return EC_INVALID_CONTROL_FILE;
}

// The safety copy of an existing file before it is replaced: beside the
// file, or in the backup directory when the file's directory leaves no
// room for the copy's name; never anywhere else.  0 with the copy's name
// in `safety` (empty when the copy failed, which is not an error), or
// -4552 when neither place can take it (nothing touched).
i32 make_safety_copy(qzenv* ctx, const char* file, const char* dir, const char* bak_dir, const char* src, i32 line,
                     char* safety) {
  safety[0] = '\0';
  if (!safety_name(ctx, dir, safety)) {
    if (!safety_name(ctx, bak_dir, safety)) {
      elog_report_ex(EL_ERROR, "path of backup control file %s is too long", dir);
      return EC_FILE_PATH_NAME_TOO_LONG;
    }
    if (os_dir_is_exist(bak_dir) != 1) (void)os_dir_create(bak_dir);  // as a backup would make it
  }
  if (os_file_copy(file, safety, 1) == 1) {
    elog_st_report(51, 4, file, safety, src, line);
  } else {
    safety[0] = '\0';
  }
  return 0;
}

// ASM, raw-device and DFS files are written in place, flushed and read back.
i32 write_in_place(qzenv* ctx, const char* path, i32 type, const char* src, i32 line, ctl_info* info, const u8* img,
                   u32 len) {
  elog_report_ex(EL_INFO, "ctl_write_to_file file: %s [%s:%d]", path, src, line);
  os_handle h = -1;
  if (type == OS_FILE_KIND_RAW || os_file_is_exist(path) == 1) {
    h = os_file_open_real(path, 4, 0, 0);
    if (h < 0) {
      elog_report_ex(EL_INFO, "ctl_write_to_file: os file open failed(path: %s)", path);
      return EC_INVALID_FILE_PATH;
    }
  } else {
    if (!ensure_dir(path)) return EC_INVALID_FILE_PATH;
    h = os_file_create_with_copy(ctx, path, ctl_info_len_calc(info), 4, 0, info->n_copy, 0, 1, 0);
    if (h < 0) {
      elog_report_ex(EL_INFO, "ctl_write_to_file: os file create failed(path: %s)", path);
      return EC_INVALID_FILE_PATH;
    }
  }
  if (type == OS_FILE_KIND_ASM && os_file_trunc(path, h, len) != 1)
    elog_report_ex(EL_INFO, "ctl_write_to_file: os_file_trunc failed(path: %s, offset: %d)", path,
                   static_cast<i32>(len));
  if (os_file_write_by_offset(h, 0, img, len) != 1) {
    elog_report_ex(EL_INFO, "ctl_write_to_file: os_file_write_by_offset failed(path: %s, write_len: %d)", path,
                   static_cast<i32>(len));
    (void)os_file_close(h);
    return EC_WRITE_FILE_ERROR;
  }
  (void)os_file_flush(h);
  u8* back = ctl_aligned_alloc(len);
  if (back == nullptr || os_file_read_by_offset(h, 0, back, len) != 1) {
    elog_report_ex(EL_INFO,
                   "ctl_write_to_file: os_file_read_by_offset failed when calculate checksum(path: %s, len: %d)", path,
                   static_cast<i32>(len));
    ctl_aligned_free(back);
    (void)os_file_close(h);
    return -1;
  }
  verify(path, img, back, len);
  ctl_aligned_free(back);
  if (os_file_close(h) != 1) {
    elog_report_ex(EL_INFO, "ctl_write_to_file: os_file_close failed(path: %s)", path);
    return -1;
  }
  return 0;
}

}  // namespace

QZ_API char* ctl_get_local_time_str(qzenv* ctx, char* buf) {
  const qztime t = qztime_now(ctx, 6);
  char text[96];
  (void)std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d_%06u", static_cast<i32>(t.year), t.month, t.day, t.hour,
                t.minute, t.second, qztime_get_msec(&t) / 1000u % 1000000u);
  ctl_copy_text(buf, text, 22);
  return buf;
}

QZ_API i32 ctl_backup(qzenv* ctx, const char* path, const char* dir, u16 n_copy, const u8* image, u32 len) {
  if (strncasecmp(base_name(path), "qztemp", 6) == 0) return 0;
  // No backup directory configured: no backup (it would land in "/").
  if (dir == nullptr || dir[0] == '\0') return 0;
  char ts[24];
  char name[64];
  (void)std::snprintf(name, sizeof name, "qz_%s.ctl", ctl_get_local_time_str(ctx, ts));
  if (std::strlen(dir) + std::strlen(name) + 1 > 256) {
    elog_report_ex(EL_ERROR, "path of backup control file %s is too long", dir);
    return EC_FILE_PATH_NAME_TOO_LONG;
  }
  char target[400];
  (void)std::snprintf(target, sizeof target, "%s%s%s", dir, "/", name);
  if (os_dir_is_exist(dir) != 1 && os_dir_create(dir) != 1) return -1;
  bool written = false;
  if (os_file_type_via_path(target) == OS_FILE_KIND_NORMAL) {
    // A new file of its own, never a half-written backup: the image goes
    // into a temporary beside it that is renamed once flushed.
    if (os_file_is_exist(target) == 1) return -1;
    const i32 rc = cfg_replace_file(target, image, len, ctl_write_io(), -1, EC_WRITE_FILE_ERROR);
    if (rc == -1 || rc == EC_FILE_PATH_NAME_TOO_LONG) return -1;
    written = rc == 0;
  } else {
    const os_handle h = os_file_create_normal_with_copy(target, n_copy, 1, 0);
    if (h < 0) return -1;
    const i32 w = os_file_write_by_offset_normal(h, 0, image, len);
    written = os_file_close_normal(h) == 1 && w == 1;
  }
  if (written) {
    elog_st_report(52, 2, path, target);
  } else {
    elog_report_ex(EL_INFO, "backup control file %s to file %s failed", path, target);
  }
  return 0;
}

QZ_API void ctl_free_bak_files(ctl_bak_list* list) {
  if (list == nullptr) return;
  for (ctl_bak_file* f = list->first; f != nullptr;) {
    ctl_bak_file* next = f->next;
    ctl_mem_free(f);
    f = next;
  }
  list->first = nullptr;
  list->last = nullptr;
  list->count = 0;
}

QZ_API i32 ctl_collect_bak_files(qzenv* ctx, const char* dir, ctl_bak_list* list) {
  if (os_dir_is_exist(dir) != 1) return 100;
  char name[QZ_PATH_BUF_SIZE];
  void* dh = os_dir_get_first_file(dir, ".ctl", name);
  i32 rc = 0;
  for (bool more = dh != nullptr; more; more = os_dir_get_next_file(dh, dir, ".ctl", name) == 1) {
    // Only names the writer makes count: another ".ctl" in the directory
    // (the database's own qz.ctl when both directories are one) is never
    // a backup.
    if (!is_backup_name(name)) continue;
    char full[600];
    (void)std::snprintf(full, sizeof full, "%s%s%s", dir, "/", name);
    ctl_info* info = nullptr;
    if (ctl_read_from_file(ctx, full, &info, 0) != 0) continue;
    ctl_info_destory_low(info);
    auto* f = static_cast<ctl_bak_file*>(ctl_mem_alloc(sizeof(ctl_bak_file)));
    if (f == nullptr) {
      rc = -503;
      break;
    }
    ctl_copy_text(f->name, name, sizeof f->name);
    ctl_bak_file* at = list->first;
    while (at != nullptr && strcasecmp(at->name, f->name) <= 0) at = at->next;
    f->next = at;
    f->prev = at == nullptr ? list->last : at->prev;
    if (f->prev == nullptr) {
      list->first = f;
    } else {
      f->prev->next = f;
    }
    if (at == nullptr) {
      list->last = f;
    } else {
      at->prev = f;
    }
    ++list->count;
  }
  os_dir_close(dh);
  return rc;
}

QZ_API i32 ctl_del_bak_files_if_necessary(qzenv* ctx, const char* dir) {
  if (dir == nullptr || dir[0] == '\0') return 0;
  i32 n = ini_get_value2(ctx, INI_CTL_BAK_NUM);
  if (n < 1) n = 1;
  if (n > 100) n = 100;
  ctl_bak_list list{0, nullptr, nullptr};
  if (ctl_collect_bak_files(ctx, dir, &list) == 100) return 0;
  while (list.count > static_cast<u32>(n)) {
    char full[600];
    (void)std::snprintf(full, sizeof full, "%s%s%s", dir, "/", list.first->name);
    if (os_file_delete(full) != 1) break;
    ctl_bak_file* f = list.first;
    list.first = f->next;
    if (list.first != nullptr) list.first->prev = nullptr;
    if (list.first == nullptr) list.last = nullptr;
    ctl_mem_free(f);
    --list.count;
  }
  ctl_free_bak_files(&list);
  return 0;
}

namespace {

// The read-back of an image before it is stored: the reader's rules on the
// record, its parse of the image into a scratch record, and that record's
// image, which must be the very one.
struct ctl_readback {
  qzenv* ctx;
  const char* path;
  const ctl_info* info;
  const u8* img;
  u32 len;
  ctl_info* scratch;
};

i32 rb_read(const void* data, u32 len, void* arg) {
  auto* c = static_cast<ctl_readback*>(arg);
  if (check_reads_back(c->path, c->info, len) != 0) return EC_INVALID_CONTROL_FILE;
  const qztime now = ctl_time_or_now(c->ctx, nullptr);
  u8 calc = 0;
  u8 stored = 0;
  u32 pair[2] = {0, 0};
  const i32 rc = ctl_image_parse(static_cast<const u8*>(data), len, &now, &c->scratch, &calc, &stored, pair);
  if (rc == CTL_PARSE_OK) return 0;
  return rc == CTL_PARSE_NOMEM ? -503 : EC_INVALID_CONTROL_FILE;
}

// The counts of the two records, which the image can hold alike (a huge
// tablespace with one empty path and one with none): every list of the
// same length, element by element.
bool same_counts(const ctl_info* a, const ctl_info* b) {
  if (a->n_ts != b->n_ts || a->n_hts != b->n_hts) return false;
  const ctl_ts* x = a->ts_first;
  const ctl_ts* y = b->ts_first;
  for (; x != nullptr && y != nullptr; x = x->next, y = y->next)
    if (x->n_file != y->n_file || x->n_huge_path != y->n_huge_path) return false;
  if (x != nullptr || y != nullptr) return false;
  const ctl_hts* h = a->hts_first;
  const ctl_hts* k = b->hts_first;
  for (; h != nullptr && k != nullptr; h = h->next, k = k->next)
    if (h->n_path != k->n_path) return false;
  return h == nullptr && k == nullptr;
}

i32 rb_same(void* arg) {
  auto* c = static_cast<ctl_readback*>(arg);
  if (!same_counts(c->info, c->scratch)) return EC_INVALID_CONTROL_FILE;
  // A next tablespace id of 0 is written as 0 and read as the highest id
  // + 1: the image of the record asked for holds the 0.
  if (c->info->next_ts_id == 0) c->scratch->next_ts_id = 0;
  // Zeroed as the builder needs it; calloc spares the clearing of fresh
  // pages, and the image is only compared, never written.
  const u32 cap = ctl_info_len_calc(c->scratch) + 1024u;
  auto* again = static_cast<u8*>(std::calloc(cap, 1));
  if (again == nullptr) return -503;
  const u32 n = ctl_image_build(c->scratch, again);
  const bool same = n == c->len && std::memcmp(again, c->img, n) == 0;
  std::free(again);
  return same ? 0 : EC_INVALID_CONTROL_FILE;
}

void rb_drop(void* arg) {
  auto* c = static_cast<ctl_readback*>(arg);
  if (c->scratch != nullptr) ctl_info_destory_low(c->scratch);
  c->scratch = nullptr;
}

struct ctl_store {
  qzenv* ctx;
  const char* src_file;
  i32 src_line;
  ctl_info* info;
};

// Puts a checked image in place: the old backups pruned, an ordinary file
// replaced beside its final target under names checked before anything is
// touched (a safety copy of the old file kept until the new one stands),
// other kinds written in place; a backup of the new image.
i32 store_image(const char* path, const void* data, u32 len, void* arg) {
  const auto* a = static_cast<const ctl_store*>(arg);
  qzenv* ctx = a->ctx;
  const auto* img = static_cast<const u8*>(data);
  char bak_dir[257];
  bak_path_param(ctx, bak_dir);
  (void)ctl_del_bak_files_if_necessary(ctx, bak_dir);
  const char* src = base_name(a->src_file);
  const i32 type = os_file_type_via_path(path);
  cfg_dest* dest = nullptr;
  if (type == OS_FILE_KIND_NORMAL) {
    dest = static_cast<cfg_dest*>(ctl_mem_alloc(sizeof(cfg_dest)));
    const i32 named = dest == nullptr ? -503 : cfg_dest_of(path, dest, EC_INVALID_FILE_PATH);
    if (named != 0) {
      ctl_mem_free(dest);
      return named;
    }
  }
  const char* file = dest != nullptr ? dest->real : path;
  char dir[PATH_MAX];
  if (dest != nullptr) cfg_dest_dir(dest, dir);
  else if (utl_cut_path_filename(path, dir) != 1) dir[0] = '\0';
  const cfg_write_scope in_flight;
  if (dest != nullptr) sweep_leftovers(dest, dir, bak_dir);
  char safety[257];
  safety[0] = '\0';
  i32 rc = 0;
  if ((type == OS_FILE_KIND_ASM || type == OS_FILE_KIND_NORMAL) && os_file_is_exist(file) == 1)
    rc = make_safety_copy(ctx, file, dir, bak_dir, src, a->src_line, safety);
  if (rc == 0) {
    rc = dest != nullptr ? write_local(dest, img, len)
                         : write_in_place(ctx, path, type, src, a->src_line, a->info, img, len);
    if (rc == EC_INVALID_FILE_PATH && safety[0] != '\0') (void)os_file_delete(safety);
  }
  if (rc == 0) {
    if (a->info->db_version != 0 && a->info->n_ts != 0) (void)ctl_backup(ctx, path, bak_dir, a->info->n_copy, img, len);
    if (safety[0] != '\0') (void)os_file_delete(safety);
  }
  ctl_mem_free(dest);
  return rc;
}

}  // namespace

QZ_API i32 ctl_write_to_file(qzenv* ctx, const char* path, const char* src_file, i32 src_line, ctl_info* info) {
  // The image first: one the reader would not give back as the record is
  // refused before anything on storage is touched.
  const u32 cap = ctl_info_len_calc(info) + 1024u;
  u8* img = ctl_aligned_alloc(cap);
  if (img == nullptr) return -503;
  std::memset(img, 0, cap);
  const u32 len = ctl_image_build(info, img);
  ctl_readback c{ctx, path, info, img, len, nullptr};
  const cfg_readback rb{"ctl_write_to_file", rb_read, rb_same, rb_drop, &c};
  ctl_store st{ctx, src_file, src_line, info};
  const i32 rc = cfg_verified_replace(path, img, len, rb, store_image, &st);
  ctl_aligned_free(img);
  return rc;
}
