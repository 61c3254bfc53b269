// Copies to, from and within DFS storage, by chunks through the DFS
// back-end's entries.
//
// Database share files (kinds 3 and 4) keep their own chunking: kind 4 in
// chunks of 0x21000 bytes read from DFS (1 MiB written to it), kind 3 whole.
// Any other file is copied in 1 MiB chunks only when the caller allows any
// kind.  The result is not negative on success, else a catalogue code.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/os_file_internal.h"
#include "os/os_open.h"
#include "os/os_types.h"
#include "qz/errcodes.h"
#include "qz/os.h"

namespace {

constexpr u32 DFS_CHUNK = 1u << 20;
// 135168 bytes, or 132 KiB.
constexpr u32 DFS_SHARE_CHUNK = 0x21000;
constexpr u8 DFS_KIND_WHOLE = 3;
constexpr u8 DFS_KIND_CHUNKED = 4;
constexpr u16 DFS_COPY_HIGH_BIT = 0x8000;
constexpr u32 DFS_PAGE = 8192;

// A DFS handle closed at scope end.
struct dfs_file {
  void* conn;
  os_handle h = -1;
  explicit dfs_file(void* c) : conn(c) {}
  ~dfs_file() {
    if (h != -1) os_dfs_file_close(conn, h);
  }
};

// Closes through the g_os_sysfn table, like the other system calls in these copies.
struct local_file {
  int fd = -1;
  ~local_file() {
    if (fd >= 0) g_os_sysfn.close(fd);
  }
};

struct os_buf {
  u8* p = nullptr;
  ~os_buf() {
    if (p != nullptr) os_free(p);
  }
};

// Tests the entries the copies have in common. The bulk read is left out because only the copy to
// a local file needs it, and that function tests it itself.
bool dfs_ready() {
  return os_dfs_file_is_exist != nullptr && os_dfs_file_open != nullptr && os_dfs_file_create != nullptr &&
         os_dfs_file_close != nullptr && os_dfs_file_get_info != nullptr && os_dfs_file_read_by_offset != nullptr &&
         os_dfs_file_write_by_offset != nullptr && os_dfs_file_trunc != nullptr && os_dfs_file_delete != nullptr;
}

i32 dfs_create(void* conn, const char* path, u16 n_copy, os_handle* h) {
  return os_dfs_file_create(conn, path, 0, n_copy, global_os_var.region_mode, h);
}

// Copies `size` bytes from DFS `src` to DFS `dst` in chunks of `chunk`.
i32 dfs_copy_chunks(void* conn, os_handle src, os_handle dst, i64 size, u32 chunk) {
  os_buf buf;
  // Widening to 64 bits before adding keeps the extra byte from wrapping at the largest chunk.
  buf.p = static_cast<u8*>(os_malloc(u64{chunk} + 1));
  if (buf.p == nullptr) return EC_OUT_OF_MEMORY;
  i32 code = 0;
  // Ends at the first negative code and returns it. A size of 0 skips the loop and gives 0.
  for (i64 off = 0; off < size && code >= 0; off += chunk) {
    // The last chunk takes the rest: 2.5 MiB in 1 MiB chunks goes as 1048576, 1048576 and 524288
    // bytes.
    u32 n = size - off < chunk ? static_cast<u32>(size - off) : chunk;
    code = os_dfs_file_read_by_offset(conn, src, off, buf.p, n, -1);
    if (code >= 0) code = os_dfs_file_write_by_offset(conn, dst, off, n, buf.p, 1);
  }
  return code;
}

}  // namespace

extern "C" {

QZ_API i32 os_file_copy_dfs_to_dfs(void* conn, const char* source, const char* dest, u16 n_copy, i32 replace) {
  if (!dfs_ready()) return EC_FAIL_TO_GET_VALID_HANDLE;
  if (!os_dfs_file_is_exist(conn, source)) return EC_THE_FILE_NOT_FOUND;
  // Both handles are closed on every return below, src first, as destructors run in reverse order.
  dfs_file dst(conn), src(conn);
  i32 code;
  if (os_dfs_file_is_exist(conn, dest)) {
    if (!replace) return EC_FILE_EXISTS;
    code = os_dfs_file_open(conn, dest, &dst.h);
    // An existing destination is emptied and reused, so n_copy takes effect only for a newly
    // created file.
    if (code >= 0) code = os_dfs_file_trunc(conn, dst.h, 0);
  } else {
    code = dfs_create(conn, dest, n_copy, &dst.h);
  }
  if (code < 0) return code;
  code = os_dfs_file_open(conn, source, &src.h);
  if (code < 0) return code;
  os_dfs_file_info info = {};
  code = os_dfs_file_get_info(conn, src.h, &info);
  if (code < 0) return code;
  return dfs_copy_chunks(conn, src.h, dst.h, info.size, DFS_CHUNK);
}

QZ_API i32 os_file_copy_dfs_to_local(void* conn, const char* source, const char* dest, u16 n_copy, i32 replace,
                                     i32 any_kind) {
  if (!dfs_ready() || os_dfs_file_bulk_read_by_offset == nullptr) return EC_FAIL_TO_GET_VALID_HANDLE;
  if (!is_valid_pathname(dest, 1)) return EC_INVALID_DIRECTORY_NAME;
  if (!os_dfs_file_is_exist(conn, source)) return EC_THE_FILE_NOT_FOUND;
  dfs_file src(conn);
  i32 code = os_dfs_file_open(conn, source, &src.h);
  if (code < 0) return code;
  os_dfs_file_info info = {};
  code = os_dfs_file_get_info(conn, src.h, &info);
  if (code < 0) return code;
  u64 chunk;
  if (info.kind == DFS_KIND_CHUNKED) chunk = DFS_SHARE_CHUNK;
  else if (info.kind == DFS_KIND_WHOLE) chunk = static_cast<u64>(info.size);
  else if (any_kind) chunk = DFS_CHUNK;
  else return EC_ONLY_DATABASE_SHARE_FILE_SUPPORTS_THE;
  // An empty kind 3 file would give a chunk of 0; 1 keeps the sizes below valid, and the loop does
  // not run.
  if (chunk == 0) chunk = 1;
  // Chunk lengths are passed as u32, so a file copied whole must stay below 4 GiB.
  if (chunk > 0xFFFFFFFFu) return EC_OUT_OF_MEMORY;

  struct stat st;
  bool exists = g_os_sysfn.stat(dest, &st) == 0;
  if (exists && !replace) return EC_FILE_EXISTS;
  local_file dst;
  // With O_EXCL a file that appears after the stat makes the open fail and is not overwritten. An
  // existing file is not truncated here; its surplus is cut after the copy.
  dst.fd = os_open_gate(dest, O_WRONLY | O_CLOEXEC | (exists ? 0 : O_CREAT | O_EXCL), 0664, nullptr);
  if (dst.fd < 0) return EC_FILE_OPEN_FAILURE;
  os_buf buf;
  buf.p = static_cast<u8*>(os_malloc(chunk + 1));
  if (buf.p == nullptr) return EC_OUT_OF_MEMORY;
  i64 off = 0;
  while (off < info.size) {
    u32 n = static_cast<u64>(info.size - off) < chunk ? static_cast<u32>(info.size - off) : static_cast<u32>(chunk);
    code = os_dfs_file_bulk_read_by_offset(conn, src.h, off, buf.p, n, n_copy);
    if (code < 0) return code;
    // A short write counts as failure, so off advances only past bytes written in full.
    if (os_pwrite(dst.fd, buf.p, n, off, 1) != n) return EC_FILE_OPEN_FAILURE;
    off += n;
  }
  // The old file may have been longer: 3 MiB copied over 10 MiB would otherwise leave 7 MiB of old
  // data at the end.
  if (exists && g_os_sysfn.ftruncate(dst.fd, off) != 0) return EC_FILE_OPEN_FAILURE;
  return 0;
}

QZ_API i32 os_file_copy_local_to_dfs(void* conn, const char* source, const char* dest, u16 n_copy, i32 replace,
                                     i32 any_kind) {
  if (!dfs_ready()) return EC_FAIL_TO_GET_VALID_HANDLE;
  if (!is_valid_pathname(dest, 1)) return EC_INVALID_DIRECTORY_NAME;
  struct stat st;
  if (g_os_sysfn.stat(source, &st) != 0) return EC_THE_FILE_NOT_FOUND;
  local_file src;
  src.fd = os_open_gate(source, O_RDONLY | O_CLOEXEC, 0, nullptr);
  if (src.fd < 0) return EC_FILE_OPEN_FAILURE;
  // Takes the size from the opened descriptor, so it belongs to the file being read even if the
  // path was replaced since the stat.
  if (g_os_sysfn.fstat(src.fd, &st) != 0) return EC_FILE_OPEN_FAILURE;
  const i64 size = st.st_size;

  dfs_file dst(conn);
  u64 chunk = DFS_CHUNK;
  i32 code;
  bool exists = os_dfs_file_is_exist(conn, dest) != 0;
  u8 kind = 0;
  if (exists) {
    code = os_dfs_file_open(conn, dest, &dst.h);
    if (code < 0) return code;
    os_dfs_file_info info = {};
    code = os_dfs_file_get_info(conn, dst.h, &info);
    if (code < 0) return code;
    kind = info.kind;
  }
  // An existing share file is written in place, and neither replace, any_kind nor n_copy is looked
  // at. Kind 4 keeps the 1 MiB chunk set above.
  if (exists && (kind == DFS_KIND_WHOLE || kind == DFS_KIND_CHUNKED)) {
    if (kind == DFS_KIND_WHOLE) chunk = size > 0 ? static_cast<u64>(size) : 1;
    if (chunk > 0xFFFFFFFFu) return EC_OUT_OF_MEMORY;
  } else {
    if (!any_kind) return EC_ONLY_DATABASE_SHARE_FILE_SUPPORTS_THE;
    // Other files must be whole pages: 16384 bytes pass, 20000 leave a rest of 3616 and are
    // refused. The test comes before the delete, so a refused source leaves the destination alone.
    if (size % DFS_PAGE != 0) return EC_FILE_TYPE_MISMATCH;
    if (exists) {
      if (!replace) return EC_FILE_EXISTS;
      os_dfs_file_close(conn, dst.h);
      // Marks the handle as closed, so a return after a failed delete does not close it again.
      dst.h = -1;
      code = os_dfs_file_delete(conn, nullptr, dest);
      if (code < 0) return code;
    }
    // 0xFFFF stands for the configured number of copies.
    code = dfs_create(conn, dest, n_copy == 0xFFFF ? global_os_var.n_copy : n_copy, &dst.h);
    if (code < 0) return code;
  }
  os_buf buf;
  buf.p = static_cast<u8*>(os_malloc(chunk + 1));
  if (buf.p == nullptr) return EC_OUT_OF_MEMORY;
  code = 0;
  for (i64 off = 0; off < size; off += static_cast<i64>(chunk)) {
    u32 n = static_cast<u64>(size - off) < chunk ? static_cast<u32>(size - off) : static_cast<u32>(chunk);
    // Fewer bytes than asked for, for instance because the file shrank meanwhile, end the copy
    // with an error.
    if (os_pread(src.fd, buf.p, n, off) != n) return EC_READ_ERROR;
    code = os_dfs_file_write_by_offset(conn, dst.h, off, n, buf.p, 1);
    if (code < 0) return code;
  }
  return code;
}

// Picks the copy by the leading '$' of each path and strips it before the call. Both paths must be
// non-null, and a copy between two local files is refused.
QZ_API i32 os_dfs_file_copy(void* conn, const char* source, const char* dest, u16 n_copy, i32 replace) {
  const bool src_dfs = source[0] == '$';
  if (dest[0] == '$') {
    // Tested only for a DFS destination. It also refuses 0xFFFF, so the configured default in
    // os_file_copy_local_to_dfs is reached only by calling that function directly.
    if (n_copy & DFS_COPY_HIGH_BIT) return EC_INTEGRATED_SYNTAX_ITEM;
    if (src_dfs) return os_file_copy_dfs_to_dfs(conn, source + 1, dest + 1, n_copy, replace);
    return os_file_copy_local_to_dfs(conn, source, dest + 1, n_copy, replace, 1);
  }
  // Here n_copy does not create anything; it is handed to the bulk read of the source.
  if (src_dfs) return os_file_copy_dfs_to_local(conn, source + 1, dest, n_copy, replace, 1);
  return EC_UNSUPPORTED_SQL_TYPE;
}

}  // extern "C"
