// Whole devices and scratch files: the raw-device list of a directory, disk
// sizes, a private file mapping and an anonymous temporary file; and the
// thin forwards to special entries of the ASM and DFS back-ends.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "os/os_file_internal.h"
#include "os/os_open.h"
#include "os/os_types.h"
#include "qz/errcodes.h"
#include "qz/os.h"

namespace {

// Limits the joined "dir/name" path in os_dir_get_raw_dev, not just the entry name.
constexpr size_t RAW_NAME_MAX = 256;
constexpr unsigned RAW_CHAR_MAJOR = 162;
constexpr u64 MIB = 1ull << 20;

// Every block device counts. Of character devices, only those of the Linux raw driver do, except
// minor 0, which is the driver's control node and not a disk.
bool is_raw_device(const struct stat& st) {
  if (S_ISBLK(st.st_mode)) return true;
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == RAW_CHAR_MAJOR && minor(st.st_rdev) != 0;
}

using asm_disk_info_fn = i32 (*)(void* conn, const char* path, u64* total, u64* free_bytes, char* text, i32* code);
using dfs_read_hfs_fn = i32 (*)(void* conn, os_handle h, i64 offset, void* buf, u32 len, i32 minus_one);
using dfs_set_attr_fn = i32 (*)(void* conn, i32 attr, i64 value);
using dfs_get_ep_no_fn = i32 (*)(void* conn, u16* ep);
using dfs_flush_ep_fn = i32 (*)(void* conn, u16 ep);
using asm_n_copy_fn = i32 (*)(void* conn, os_handle h, u8* n_copy, u8* flag, char* text, i32* code);

bool local_disk_info(const char* path, u64* total, u64* free_bytes) {
  struct stat st;
  if (g_os_sysfn.stat(path, &st) != 0) return false;
  // statfs on a device node would describe the file system that holds the node, so the size is
  // asked of the device itself. *free_bytes is not set here and keeps the 0 from os_disk_info.
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    int fd = os_open_gate(path, O_RDONLY | O_CLOEXEC, 0, nullptr);
    if (fd < 0) return false;
    u64 size = 0;
    int r = g_os_sysfn.ioctl(fd, BLKGETSIZE64, &size);
    // Keeps the ioctl error across close, because os_disk_info logs errno.
    int e = errno;
    g_os_sysfn.close(fd);
    errno = e;
    if (r != 0) return false;
    *total = size;
    return true;
  }
  struct statfs fs;
  if (::statfs(path, &fs) != 0) return false;
  *total = static_cast<u64>(fs.f_bsize) * fs.f_blocks;
  *free_bytes = static_cast<u64>(fs.f_bsize) * fs.f_bfree;
  return true;
}

}  // namespace

extern "C" {

// Counts devices beyond capacity too: with room for 2 and 3 present, two names are stored, *count
// is 3 and the result is OS_FALSE. The caller can retry with *count slots. A directory that can't
// be opened also gives OS_FALSE, but with *count 0.
QZ_API i32 os_dir_get_raw_dev(const char* dir, char (*names)[257], u32 capacity, u32* count) {
  *count = 0;
  DIR* d = os_opendir_gate(dir);
  if (d == nullptr) return OS_FALSE;
  u32 n = 0;
  char full[RAW_NAME_MAX + 2];
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    int len = std::snprintf(full, sizeof full, "%s/%s", dir, e->d_name);
    // snprintf returns the length the full path would need, so a path that was cut is skipped here
    // instead of being examined under a wrong name.
    if (len < 0 || static_cast<size_t>(len) > RAW_NAME_MAX) continue;
    struct stat st;
    if (g_os_sysfn.stat(full, &st) != 0 || !is_raw_device(st)) continue;
    if (n < capacity) std::snprintf(names[n], 257, "%s", e->d_name);
    ++n;
  }
  ::closedir(d);
  *count = n;
  return n <= capacity ? OS_TRUE : OS_FALSE;
}

QZ_API i32 os_disk_info(const char* path, u64* total, u64* free_bytes) {
  *total = 0;
  *free_bytes = 0;
  if (os_file_path_is_asm(path)) {
    // The entry is held as an untyped pointer, so it is tested for null before the cast and call.
    // A result of 0 or more is success; the error text and code in e are dropped.
    if (os_asm_conn_is_null() || os_asm_disk_info == nullptr) return OS_FALSE;
    os_asm_err e;
    return reinterpret_cast<asm_disk_info_fn>(os_asm_disk_info)(global_os_var.asm_conn, path, total, free_bytes,
                                                               e.text, &e.code) >= 0
               ? OS_TRUE
               : OS_FALSE;
  }
  if (!local_disk_info(path, total, free_bytes)) {
    OS_ELOG(EL_ERROR, "Fail to get disk information. errno is %d", errno);
    return OS_FALSE;
  }
  return OS_TRUE;
}

// The mapping is private: writes stay in this process and don't reach the file. The file must
// already cover size_mib MiB, since touching a page past its end raises SIGBUS. The mapping
// outlives fd, and the caller has to unmap it with the same length.
QZ_API void* os_create_mem_map_file(i32 fd, u16 size_mib, i32* code) {
  if (fd == -1) {
    *code = EC_FAIL_TO_GET_VALID_HANDLE;
    return nullptr;
  }
  if (size_mib == 0) {
    *code = EC_INVALID_PARAMETER_VALUE_2206;
    return nullptr;
  }
  // MIB is 64 bits wide, so the product can't overflow: the largest size, 65535, gives 68718428160
  // bytes.
  void* p = g_os_sysfn.mmap(nullptr, size_mib * MIB, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    *code = EC_FAIL_TO_GET_VALID_HANDLE;
    return nullptr;
  }
  *code = 0;
  return p;
}

// O_TMPFILE creates a file without a name, so there is nothing to unlink: its space is released
// once the last descriptor and mapping are gone. The file is extended to its full size before it
// is handed out, and the caller owns the descriptor.
QZ_API i32 os_linux_tmp_file_create(void* sess, u16 size_mib) {
  const char* dir = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset.
  if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
  int fd = os_open_gate(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600, nullptr);
  if (fd < 0) return -1;
  if (!os_file_extend_fast(sess, fd, 0, static_cast<i64>(size_mib * MIB))) {
    g_os_sysfn.close(fd);
    return -1;
  }
  return fd;
}

// Returns 0 on success on both paths. For DFS a missing region is reported as 100, so callers can
// tell it from a read error; other DFS codes pass unchanged. The local read yields just success or
// failure, hence the single EC_READ_ERROR.
QZ_API i32 os_hfs_file_read(os_handle handle, i64 offset, void* buf, u32 len) {
  if (os_handle_is_dfs(handle)) {
    if (os_dfs_conn_is_null() || os_dfs_file_read_for_hfs == nullptr) return EC_READ_ERROR;
    i32 code = reinterpret_cast<dfs_read_hfs_fn>(os_dfs_file_read_for_hfs)(global_os_var.dfs_conn, handle, offset,
                                                                          buf, len, -1);
    return code == EC_REGION_DOES_NOT_EXIST ? 100 : code;
  }
  return os_file_read_by_offset(handle, static_cast<u64>(offset), buf, len) ? 0 : EC_READ_ERROR;
}

// Shares one back-end entry with os_dfs_set_dfi_read_extra_check_flag; the attribute number
// selects the setting, 0 here and 1 there.
QZ_API i32 os_dfs_set_dfi_page_size(u32 page_size) {
  if (os_dfs_conn_is_null() || os_dfs_set_sys_attr == nullptr) return EC_FAIL_TO_GET_VALID_HANDLE;
  return reinterpret_cast<dfs_set_attr_fn>(os_dfs_set_sys_attr)(global_os_var.dfs_conn, 0, page_size);
}

QZ_API i32 os_dfs_set_dfi_read_extra_check_flag(i32 flag) {
  if (os_dfs_conn_is_null() || os_dfs_set_sys_attr == nullptr) return EC_FAIL_TO_GET_VALID_HANDLE;
  return reinterpret_cast<dfs_set_attr_fn>(os_dfs_set_sys_attr)(global_os_var.dfs_conn, 1, flag);
}

QZ_API i32 os_dfs_ep_flush(u16 ep) {
  if (os_dfs_conn_is_null() || os_dfs_flush_ep == nullptr) return EC_FAIL_TO_GET_VALID_HANDLE;
  // 0xFFFF asks the back-end for the number, which overwrites ep before the flush. A negative code
  // from that lookup is returned and nothing is flushed.
  if (ep == 0xFFFF) {
    if (os_dfs_get_ep_no == nullptr) return EC_FAIL_TO_GET_VALID_HANDLE;
    i32 code = reinterpret_cast<dfs_get_ep_no_fn>(os_dfs_get_ep_no)(global_os_var.dfs_conn, &ep);
    if (code < 0) return code;
  }
  return reinterpret_cast<dfs_flush_ep_fn>(os_dfs_flush_ep)(global_os_var.dfs_conn, ep);
}

QZ_API i32 os_asm3_get_file_n_copy(os_handle handle, u8* n_copy, u8* flag) {
  *n_copy = 0;
  *flag = 1;
  // Handles of 0 and above are not ASM files, so they succeed with the defaults, *n_copy 0 and
  // *flag 1, even without a connection.
  if (handle >= 0) return 0;
  if (os_asm_sys_version == 0 || os_asm_get_file_n_copy == nullptr || os_asm_conn_is_null())
    return EC_ASM_SYSTEM_DOES_NOT_INITIALIZED;
  // Versions below 0x3001 are not asked and report the same defaults as success. Version 0 was
  // already refused above as not initialized.
  if (os_asm_sys_version < 0x3001) return 0;
  os_asm_err e;
  return reinterpret_cast<asm_n_copy_fn>(os_asm_get_file_n_copy)(global_os_var.asm_conn, handle, n_copy, flag, e.text,
                                                                 &e.code);
}

}  // extern "C"
