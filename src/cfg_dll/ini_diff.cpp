// Comparison of the query-tuning parameters of two parameter files, the
// marking of rows written for a user database, the readers of the two key
// files kept beside the database and the parser of a length-prefixed
// string triple.
//
// Key material read here is only handed to the caller: it is never logged,
// and every scratch copy is wiped before it is freed.
#include "cfg_dll/ini_diff.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cfg_dll/cfg_file.h"
#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_msg.h"
#include "os/os_mem.h"
#include "os/os_open.h"
#include "os/qz_rd.h"
#include "qz/err.h"
#include "qz/os.h"

namespace {

// Opens a key file without following a link.
int open_no_link(const char* path, int flags, unsigned mode) {
  return os_open_gate(path, flags | O_NOFOLLOW, static_cast<mode_t>(mode), nullptr);
}

constexpr i32 EC_DIFF_BAD_PATH = -8078;
constexpr i32 EC_DIFF_FILE_TOO_LARGE = -7119;
constexpr u32 DIFF_FILE_MAX = 102400;
constexpr size_t LINE_BUF = 4096;
constexpr u32 TEXT_MAX = 15;
constexpr u32 PATH_MAX_LEN = 256;
constexpr u32 EXT_LEN_OFFSET = 1024;
constexpr u32 EXT_DATA_OFFSET = 1028;
constexpr u32 EXT_DATA_MAX = 8187;
constexpr u32 ASM_KEY_BLOCK = 8192;

const ini_para_desc& row(u32 index) { return qzini_alter_array_1[index]; }

i32 push(qzenv* env, i32 code, const char* func) {
  qzerr_stk_push(env, code, func, QZERR_TYPE_QZ);
  return code;
}

bool ends_with_ini(const char* path, size_t len) { return len >= 4 && strcasecmp(path + len - 4, ".ini") == 0; }

// Reads all of `len` bytes at `off`; false on an error or an early end.
bool read_at(int fd, u8* buf, size_t len, off_t off) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = pread(fd, buf + done, len - done, off + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Scratch of the comparison reader: the line, name and value buffers.
struct line_bufs {
  char* line;
  char* name;
  char* value;
};

void scan_lines(const char* image, u32 size, const line_bufs& b, ini_diff_entry* entries) {
  std::memset(entries, 0, sizeof(ini_diff_entry) * INI_DIFF_ROWS);
  u32 pos = 0;
  while (pos < size) {
    const u32 left = size - pos;
    const u32 limit = left < LINE_BUF ? left : static_cast<u32>(LINE_BUF - 1);
    u32 next = size;
    ini_read_line(image, pos, b.line, limit, &next, size);
    if (next <= pos) break;  // no progress: never loop on one spot
    pos = next;
    if (ini_is_empty_line(b.line) != 0 || ini_decode_line(b.line, b.name, b.value) == 0) continue;
    const i32 found = ini_get_qzini_array_index(b.name);
    if (found < 0 || static_cast<u32>(found) >= INI_DIFF_ROWS || ini_diff_ini_concerned(static_cast<u32>(found)) == 0)
      continue;
    ini_diff_entry& e = entries[found];
    const size_t n = std::strlen(b.value);
    const size_t keep = n > TEXT_MAX ? TEXT_MAX : n;
    std::memcpy(e.text, b.value, keep);
    e.text[keep] = '\0';
    e.state = n > TEXT_MAX ? 2 : 1;
  }
}

// Appends to the caller's output, cut at its length.
struct out_text {
  char* p;
  u32 cap;
  u32 len;
  void add(const char* name, const char* text) {
    if (len >= cap) return;
    const int n = std::snprintf(p + len, cap - len + 1, "%s(%s) ", name, text);
    if (n > 0) len += static_cast<u32>(n) > cap - len ? cap - len : static_cast<u32>(n);
  }
};

// The path of a key file in SYSTEM_PATH; false when it does not fit.
bool key_path(const char* file, char* out) {
  const char* dir = static_cast<const char*>(row(INI_SYSTEM_PATH).cur_slot);
  const int n = std::snprintf(out, PATH_MAX_LEN + 1, "%s%s%s", dir, "/", file);
  return n > 0 && static_cast<u32>(n) <= PATH_MAX_LEN;
}

// A key file opened on local, ASM or DFS storage.  The shared-storage kinds
// go through the back-end the host registered with the OS layer, on its
// current connection; without a connection or an entry the file counts as
// missing.
struct key_file {
  enum kind_t { LOCAL, ASM, DFS };
  kind_t kind = LOCAL;
  int fd = -1;
  os_handle h = OS_HANDLE_INVALID;
  bool is_open = false;

  key_file() = default;
  key_file(const key_file&) = delete;
  key_file& operator=(const key_file&) = delete;
  ~key_file() { close_file(); }

  bool open_file(const char* file) {
    char path[PATH_MAX_LEN + 1];
    if (!key_path(file, path)) return false;
    if (os_file_path_is_asm(path) != 0) {
      kind = ASM;
      if (os_asm_conn_is_null() != 0 || os_asm_file_open == nullptr || os_asm_file_get_info == nullptr) return false;
      char text[OS_ASM_TEXT_SIZE] = {};
      i32 code = 0;
      is_open = os_asm_file_open(global_os_var.asm_conn, path, &h, text, &code) >= 0;
    } else if (os_file_path_is_dfs(path) != 0) {
      kind = DFS;
      if (os_dfs_conn_is_null() != 0 || os_dfs_file_open == nullptr || os_dfs_file_get_info == nullptr) return false;
      is_open = os_dfs_file_open(global_os_var.dfs_conn, path + 1, &h) >= 0;  // the back-end's path has no '$'
    } else {
      fd = cfg_open_read(path, false, open_no_link);
      is_open = fd >= 0;
    }
    return is_open;
  }

  // The size of a regular file; false when it cannot be taken.
  bool size(u64* out) const {
    if (kind == ASM) {
      os_asm_file_info info = {};
      char text[OS_ASM_TEXT_SIZE] = {};
      i32 code = 0;
      if (os_asm_file_get_info(global_os_var.asm_conn, h, &info, text, &code) < 0) return false;
      const i64 n = os_asm_sys_version > OS_ASM_VERSION_V3 ? info.size_v3 : info.size;
      *out = static_cast<u64>(n);
      return n >= 0;
    }
    if (kind == DFS) {
      os_dfs_file_info info = {};
      if (os_dfs_file_get_info(global_os_var.dfs_conn, h, &info) < 0 || info.size < 0) return false;
      *out = static_cast<u64>(info.size);
      return true;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *out = static_cast<u64>(st.st_size);
    return true;
  }

  // Reads all of `len` bytes at `off`.
  bool read(u8* buf, u32 len, u32 off) const {
    if (kind == ASM) {
      if (os_asm_file_read_by_offset_normal == nullptr) return false;
      char text[OS_ASM_TEXT_SIZE] = {};
      i32 code = 0;
      return os_asm_file_read_by_offset_normal(global_os_var.asm_conn, h, off, buf, len, text, &code) >= 0;
    }
    if (kind == DFS)
      return os_dfs_file_read_by_offset != nullptr &&
             os_dfs_file_read_by_offset(global_os_var.dfs_conn, h, off, buf, len, -1) >= 0;
    return read_at(fd, buf, len, off);
  }

  // One copy of a mirrored ASM file, read in one block at the start.
  bool read_copy(u8* block, u32 block_len, u32 copy_no) const {
    if (os_asm_file_nth_copy_read_by_offset == nullptr) return false;
    char text[OS_ASM_TEXT_SIZE] = {};
    i32 code = 0;
    return os_asm_file_nth_copy_read_by_offset(nullptr, global_os_var.asm_conn, h, static_cast<u8>(copy_no), 0, block,
                                               block_len, text, &code) >= 0;
  }

  void close_file() {
    if (!is_open) return;
    is_open = false;
    if (kind == ASM) {
      if (os_asm_file_close != nullptr) os_asm_file_close(global_os_var.asm_conn, h);
    } else if (kind == DFS) {
      if (os_dfs_file_close != nullptr) os_dfs_file_close(global_os_var.dfs_conn, h);
    } else {
      close(fd);
    }
  }
};

}  // namespace

// ---- comparison ------------------------------------------------------------------------

QZ_API i32 ini_read_info_for_diff_ini_low(qzenv* env, const char* path, ini_diff_entry* entries) {
  static const char* const FUNC = "ini_read_info_for_diff_ini_low";
  const size_t plen = strnlen(path, PATH_MAX_LEN + 1);
  if (plen > PATH_MAX_LEN || !ends_with_ini(path, plen)) return push(env, EC_DIFF_BAD_PATH, FUNC);
  const int fd = cfg_open_read(path, false, nullptr);
  if (fd < 0) return push(env, EC_CAN_NOT_ACCESS_INI_FILE, FUNC);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return push(env, EC_READ_ERROR, FUNC);
  }
  if (st.st_size > static_cast<off_t>(DIFF_FILE_MAX)) {
    close(fd);
    return push(env, EC_DIFF_FILE_TOO_LARGE, FUNC);
  }
  const u32 size = static_cast<u32>(st.st_size);
  char* image = static_cast<char*>(os_malloc(size + 3 * LINE_BUF));
  if (image == nullptr) {
    close(fd);
    return push(env, EC_OUT_OF_MEMORY, FUNC);
  }
  const bool ok = read_at(fd, reinterpret_cast<u8*>(image), size, 0);
  close(fd);
  if (!ok) {
    os_free(image);
    return push(env, EC_READ_ERROR, FUNC);
  }
  scan_lines(image, size, line_bufs{image + size, image + size + LINE_BUF, image + size + 2 * LINE_BUF}, entries);
  os_free(image);
  return 0;
}

QZ_API i32 ini_read_info_for_diff_ini(qzenv* env, const char* path1, const char* path2, ini_diff_entry* entries1,
                                      ini_diff_entry* entries2) {
  static const char* const FUNC = "ini_read_info_for_diff_ini";
  i32 rc = ini_read_info_for_diff_ini_low(env, path1, entries1);
  if (rc == 0) rc = ini_read_info_for_diff_ini_low(env, path2, entries2);
  return rc == 0 ? 0 : push(env, rc, FUNC);
}

QZ_API i32 ini_diff_ini_file(qzenv* env, rt_memobj*, const char* path1, const char* path2, char* out, u32 out_len) {
  static const char* const FUNC = "ini_diff_ini_file";
  out[0] = '\0';
  auto* e = static_cast<ini_diff_entry*>(os_malloc(2 * sizeof(ini_diff_entry) * INI_DIFF_ROWS));
  if (e == nullptr) return push(env, EC_OUT_OF_MEMORY, FUNC);
  ini_diff_entry* e1 = e;
  ini_diff_entry* e2 = e + INI_DIFF_ROWS;
  const i32 rc = ini_read_info_for_diff_ini(env, path1, path2, e1, e2);
  if (rc != 0) {
    os_free(e);
    return push(env, rc, FUNC);
  }
  out_text o{out, out_len, 0};
  for (u32 i = 0; i < INI_DIFF_ROWS; i++) {
    if (ini_diff_ini_concerned(i) == 0 || (e1[i].state == 0 && e2[i].state == 0)) continue;
    ini_diff_entry* both[2] = {&e1[i], &e2[i]};
    for (ini_diff_entry* x : both)
      if (x->state == 0 || (x->state == 1 && x->text[0] == '\0')) ini_get_concerned_ini_default_value_2str(env, x, i);
    if (std::strcmp(e1[i].text, e2[i].text) != 0) o.add(row(i).name, e1[i].state == 2 ? "" : e1[i].text);
  }
  out[o.len] = '\0';
  os_free(e);
  return 0;
}

// ---- user-database rows ------------------------------------------------------------------

QZ_API i32 ini_udb_set_visable_in_mem(qzenv*, i32 visibility) {
  for (u32 i = 0; i < INI_N_PARAS; i++) {
    ini_para_desc& r = qzini_alter_array_1[i];
    if ((r.item_flags & INI_ITEM_OBSOLETE) != 0) continue;
    if (visibility != 2 || r.cls == 0 || r.cls == 1 || i == INI_PORT_NUM || i == INI_AP_PORT_NUM ||
        i == INI_NETSVR_SHM_KEY || i == INI_QZLSNR_PORT)
      r.item_flags = static_cast<u8>(r.item_flags | INI_ITEM_LOCAL);
  }
  return 0;
}

// ---- key files ------------------------------------------------------------------------------

QZ_API i32 ini_get_dbctrl_svr_key_file_cipher(qzenv*, u8* buf, u32* len, void*, u32 copy_no) {
  key_file f;
  u64 size = 0;
  if (!f.open_file("qz_service.prikey") || !f.size(&size) || size > *len) return 0;
  const u32 n = static_cast<u32>(size);
  if (f.kind != key_file::ASM) {
    if (!f.read(buf, n, 0)) return 0;
    *len = n;
    return 1;
  }
  // ASM storage: the chosen copy is read in one block; a key that does not
  // fit in it cannot be read whole, and the block never spills into the
  // caller's buffer beyond the key.
  if (n > ASM_KEY_BLOCK) return 0;
  u8 block[ASM_KEY_BLOCK];
  const bool ok = f.read_copy(block, ASM_KEY_BLOCK, copy_no);
  if (ok) {
    std::memcpy(buf, block, n);
    *len = n;
  }
  explicit_bzero(block, sizeof block);  // key material
  return ok ? 1 : 0;
}

QZ_API i32 ini_get_dbctrl_svr_key_external_cipher(qzenv*, u8* buf, u32* len) {
  key_file f;
  if (!f.open_file("qz_external.config")) return 0;
  u8 raw[4];
  if (!f.read(raw, 4, EXT_LEN_OFFSET)) return 0;
  u32 n;
  std::memcpy(&n, raw, 4);
  if (n > EXT_DATA_MAX || n > *len || !f.read(buf, n, EXT_DATA_OFFSET)) return 0;
  *len = n;
  return 1;
}

// ---- string triple ------------------------------------------------------------------------

bool ini_msg_parse_string_low(const u8* src, size_t len, u32* pos, char* out[3], const u32 cap[3]) {
  if (*pos > len) return false;
  qz_rd r = qz_rd_make(src + *pos, len - *pos);
  for (u32 k = 0; k < 3; k++) {
    u32 n = 0;
    if (!qz_rd_u32(&r, &n) || n >= cap[k] || !qz_rd_bytes(&r, out[k], n)) return false;
    out[k][n] = '\0';
  }
  *pos = static_cast<u32>(len - qz_rd_left(&r));
  return true;
}

QZ_API u32 ini_msg_parse_string(const u8* src, u32 pos, char* first, char* second, char* third) {
  // The exported form trusts its caller: the triple is as long as its
  // lengths say and every buffer holds its text and a NUL.
  char* out[3] = {first, second, third};
  for (u32 k = 0; k < 3; k++) {
    u32 n;
    std::memcpy(&n, src + pos, 4);
    std::memcpy(out[k], src + pos + 4, n);
    out[k][n] = '\0';
    pos += 4 + n;
  }
  return pos;
}

bool ini_diff_scan_image(const char* image, u32 size, ini_diff_entry* entries) {
  char* scratch = static_cast<char*>(os_malloc(3 * LINE_BUF));
  if (scratch == nullptr) return false;
  scan_lines(image, size, line_bufs{scratch, scratch + LINE_BUF, scratch + 2 * LINE_BUF}, entries);
  os_free(scratch);
  return true;
}
