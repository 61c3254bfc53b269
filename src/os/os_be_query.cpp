// Back-end queries: creation times of ASM and DFS files, the ASM-disk test,
// redo-log writes and the end-point LSN of DFS storage; and persistent
// memory through a run-time loaded libpmem.
//
// The persistent-memory entry points are set once by os_pmem_load_lib at a
// host's start and only read afterwards.
#include <cerrno>
#include <cstring>

#include "elog/qz_dl.h"
#include "os/os_file_internal.h"
#include "os/os_types.h"
#include "qz/elog.h"
#include "qz/os.h"

namespace {

using dfs_write_log_fn = i32 (*)(void* conn, i64 v1, i64 v2, i64 min_lsn, i64 max_lsn, i64 v5);
using dfs_rlog4_fn = i32 (*)(void* conn, i64 v1, i64 v2, i64 v3, i64 v4);
using dfs_ep_lsn_fn = i32 (*)(void* conn, i64* lsn, i64* seq);

// Same layout as the published library's entry points.
using pmem_check_version_fn = const char* (*)(unsigned major, unsigned minor);
using pmem_is_pmem_fn = int (*)(const void* addr, size_t len);
using pmem_map_file_fn = void* (*)(const char* path, size_t len, int flags, mode_t mode, size_t* mapped_len,
                                   int* is_pmem);
using pmem_unmap_fn = int (*)(void* addr, size_t len);
using pmem_memcpy_fn = void* (*)(void* dst, const void* src, size_t len);
using pmem_drain_fn = void (*)(void);

// Entry points of the loaded library together with its handle. A handle that is not null means
// that all seven pointers are set, because os_pmem_load_lib assigns the whole structure only after
// checking each one. The functions below therefore test the handle alone.
struct pmem_lib {
  pmem_check_version_fn check_version;
  pmem_is_pmem_fn is_pmem;
  pmem_map_file_fn map_file;
  pmem_unmap_fn unmap;
  pmem_memcpy_fn memcpy_persist;
  pmem_memcpy_fn memcpy_nodrain;
  pmem_drain_fn drain;
  void* handle;
};

pmem_lib g_pmem = {};

const char* without_dollar(const char* path) { return path[0] == '$' ? path + 1 : path; }

template <typename T>
T pmem_sym(void* h, const char* name) {
  // The cast is unchecked, so T must match the symbol's real signature. A null result is not
  // reported here; os_pmem_load_lib tests all of them together.
  return reinterpret_cast<T>(qz_dlsym(h, name));
}

}  // namespace

extern "C" {

QZ_API i32 os_dfs_get_file_create_time(const char* path, i64* create_time, i64* modify_time) {
  if (os_dfs_conn_is_null() || os_dfs_file_attributes_get == nullptr) return OS_FALSE;
  os_be_attr attr = {};
  // A file of kind 2 is refused like a failed lookup, and in both cases the outputs stay
  // untouched. Either output pointer may be null.
  if (os_dfs_file_attributes_get(global_os_var.dfs_conn, without_dollar(path), &attr) < 0 || attr.kind == 2)
    return OS_FALSE;
  if (create_time != nullptr) *create_time = attr.create_time;
  if (modify_time != nullptr) *modify_time = attr.modify_time;
  return OS_TRUE;
}

// Any answer other than 0, negative ones included, is returned as it came, so callers should not
// treat every nonzero value as yes.
QZ_API i32 os_file_path_is_asmdisk(const char* path) {
  if (os_asm_conn_is_null() || os_asm_path_is_asmdisk == nullptr) return 0;
  os_asm_err e;
  i32 r = os_asm_path_is_asmdisk(global_os_var.asm_conn, path, e.text, &e.code);
  if (r != 0) return r;
  // An answer of 0 can mean "no" or a problem; a text that is not empty marks the second. It is
  // only logged, and the caller still sees 0.
  if (e.text[0] != '\0') OS_ELOG(EL_ERROR, "os_file_path_is_asmdisk error! path: %s, desc :%s", path, e.text);
  return 0;
}

// Has three outcomes: 0 when there is no DFS connection or entry and nothing was written, OS_TRUE
// after a write, and a halt when the back-end reports an error. A caller has to check for 0 to
// notice that the log went nowhere.
QZ_API i32 os_file_rlog_write(i64 value1, i64 value2, i64 min_lsn, i64 max_lsn, i64 value5) {
  if (os_dfs_conn_is_null() || os_dfs_file_write_log == nullptr) return 0;
  i32 code = reinterpret_cast<dfs_write_log_fn>(os_dfs_file_write_log)(global_os_var.dfs_conn, value1, value2,
                                                                       min_lsn, max_lsn, value5);
  if (code < 0) {
    char text[160];
    std::snprintf(text, sizeof text, "os_dfs_rlog_write error! min_lsn: %lld, max_lsn: %lld, [CODE: %d]",
                  static_cast<long long>(min_lsn), static_cast<long long>(max_lsn), code);
    os_halt(text, code);
  }
  return OS_TRUE;
}

// In contrast to os_file_rlog_write, an error is returned and does not halt, and a missing
// connection is an error code and not 0.
QZ_API i32 os_file_rlog_write_async(i64 value1, i64 value2, i64 value3, i64 value4) {
  if (os_dfs_conn_is_null() || os_dfs_file_rlog_write_async == nullptr) return EC_FAIL_TO_GET_VALID_HANDLE;
  return reinterpret_cast<dfs_rlog4_fn>(os_dfs_file_rlog_write_async)(global_os_var.dfs_conn, value1, value2, value3,
                                                                     value4);
}

// Shares the four-value signature of the asynchronous write, but has its own entry, which may be
// absent independently.
QZ_API i32 os_file_rlog_flush_wait(i64 value1, i64 value2, i64 value3, i64 value4) {
  if (os_dfs_conn_is_null() || os_dfs_file_rlog_flush_wait == nullptr) return EC_FAIL_TO_GET_VALID_HANDLE;
  return reinterpret_cast<dfs_rlog4_fn>(os_dfs_file_rlog_flush_wait)(global_os_var.dfs_conn, value1, value2, value3,
                                                                    value4);
}

QZ_API i32 os_file_get_dfs_ep_lsn(i64* lsn, i64* seq) {
  // Starting with the error code sends a missing connection or entry into the same halt as a
  // failed call.
  i32 code = EC_FAIL_TO_GET_VALID_HANDLE;
  if (!os_dfs_conn_is_null() && os_dfs_adjust_ep_lsn != nullptr)
    code = reinterpret_cast<dfs_ep_lsn_fn>(os_dfs_adjust_ep_lsn)(global_os_var.dfs_conn, lsn, seq);
  if (code < 0) {
    char text[64];
    std::snprintf(text, sizeof text, "os_dfs_get_cur_ep_lsn error! [CODE: %d]", code);
    os_halt(text, code);
  }
  // Both values are read for the message, so neither lsn nor seq may be null.
  OS_ELOG(EL_INFO, "os_file_get_dfs_ep_lsn success. lsn[%lld] seq[%lld]", static_cast<long long>(*lsn),
          static_cast<long long>(*seq));
  return code;
}

// Loads the library once; a repeated call returns at the first test. A failure leaves g_pmem
// empty, so a later call tries again from the start.
QZ_API i32 os_pmem_load_lib(void) {
  if (g_pmem.handle != nullptr) return OS_TRUE;
  const char* name = "libpmem.so";
  void* h = qz_dlopen2(name);
  if (h == nullptr) {
    // The unversioned name is often present only with development packages, so the versioned one
    // is tried next. The variable keeps the last name tried for the warnings below.
    name = "libpmem.so.1";
    h = qz_dlopen2(name);
  }
  if (h == nullptr) {
    OS_ELOG(EL_WARNING, "fail to load %s, %s", name, qz_dlerror());
    return OS_FALSE;
  }
  // Filled in a local copy, so a library with a missing symbol or a refused version never becomes
  // visible through g_pmem.
  pmem_lib lib = {};
  lib.check_version = pmem_sym<pmem_check_version_fn>(h, "pmem_check_version");
  lib.is_pmem = pmem_sym<pmem_is_pmem_fn>(h, "pmem_is_pmem");
  lib.map_file = pmem_sym<pmem_map_file_fn>(h, "pmem_map_file");
  lib.unmap = pmem_sym<pmem_unmap_fn>(h, "pmem_unmap");
  lib.memcpy_persist = pmem_sym<pmem_memcpy_fn>(h, "pmem_memcpy_persist");
  lib.memcpy_nodrain = pmem_sym<pmem_memcpy_fn>(h, "pmem_memcpy_nodrain");
  lib.drain = pmem_sym<pmem_drain_fn>(h, "pmem_drain");
  if (lib.check_version == nullptr || lib.is_pmem == nullptr || lib.map_file == nullptr || lib.unmap == nullptr ||
      lib.memcpy_persist == nullptr || lib.memcpy_nodrain == nullptr || lib.drain == nullptr) {
    OS_ELOG(EL_WARNING, "fail to load %s, %s", name, "an entry point is missing");
    qz_dlclose(h);
    return OS_FALSE;
  }
  // libpmem returns null when it can serve the requested version, else a message. The message is
  // logged before qz_dlclose, since its memory may belong to the library.
  const char* err = lib.check_version(1, 1);
  if (err != nullptr) {
    OS_ELOG(EL_WARNING, "pmem_check_version is failed, error is %s ", err);
    qz_dlclose(h);
    return OS_FALSE;
  }
  lib.handle = h;
  g_pmem = lib;
  return OS_TRUE;
}

QZ_API void os_pmem_lib_deinit(void) {
  if (g_pmem.handle != nullptr) qz_dlclose(g_pmem.handle);
  // Clearing the table resets the handle too, so mapping then returns null, a flush does nothing,
  // and os_pmem_load_lib can load anew.
  g_pmem = pmem_lib{};
}

QZ_API void* os_pmem_map_file(const char* path, u64* mapped_len) {
  if (g_pmem.handle == nullptr) return nullptr;
  size_t len = 0;
  int is_pmem = 0;
  // Length 0 without creation flags maps an existing file in full; the real size comes back in
  // len.
  void* addr = g_pmem.map_file(path, 0, 0, 0, &len, &is_pmem);
  if (addr == nullptr) return nullptr;
  // libpmem can also map a file on ordinary storage. Such a mapping is undone and refused, so
  // callers receive persistent memory or null.
  if (is_pmem == 0) {
    g_pmem.unmap(addr, len);
    return nullptr;
  }
  if (mapped_len != nullptr) *mapped_len = len;
  return addr;
}

QZ_API i32 os_pmem_unmap(void* addr, u64 len) {
  // Returns only on success; a library that is not loaded ends in the same halt as a failed unmap.
  if (g_pmem.handle != nullptr && g_pmem.unmap(addr, len) == 0) return 0;
  OS_ELOG(EL_ERROR, "pmem_unmap is failed %d", errno);
  os_halt("pmem_unmap", -1);
}

QZ_API i32 os_pmem_read_by_offset(const void* base, u64 offset, void* dst, u64 len) {
  // Reading needs no library call, as the mapping is ordinary addressable memory. The caller keeps
  // offset + len inside the mapped length.
  std::memcpy(dst, static_cast<const u8*>(base) + offset, len);
  return OS_TRUE;
}

QZ_API i32 os_pmem_write_by_offset(void* base, u64 offset, const void* src, u64 len) {
  // The nodrain copy does not wait for the data to reach the medium. Several writes can share one
  // wait, but they count as durable only after os_pmem_flush. The library must be loaded, since
  // the pointer is used without a test.
  g_pmem.memcpy_nodrain(static_cast<u8*>(base) + offset, src, len);
  return OS_TRUE;
}

QZ_API i32 os_pmem_flush(void) {
  // Completes the earlier nodrain copies by waiting for their flushes.
  if (g_pmem.handle != nullptr) g_pmem.drain();
  return OS_TRUE;
}

}  // extern "C"
