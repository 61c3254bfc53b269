// HDFS files through the run-time loaded HDFS client library: the entry
// table, the connection, the handle table of open files, reads, appending
// writes, listings and whole-tree copies.
//
// The handle table (made by the host at the file-system start) is guarded by
// its mutex, which is held only for table steps and for reopening a read
// stream; every other library call runs outside it.  Invariant: a record
// is in exactly one chain from its open to its close.
#include <cerrno>
#include <cstring>

#include "elog/halt.h"
#include "os/os_file_internal.h"
#include "os/os_io.h"
#include "os/os_mem.h"
#include "qz/container.h"

namespace {

// Open flags of the client library: write-only, append.
constexpr i32 HDFS_O_WRONLY = 1;
constexpr i32 HDFS_O_WRONLY_APPEND = 1025;
// As an i32 this is -1, the failure result of the open calls, so insert skips it when numbering.
constexpr u32 HANDLE_NONE = 0xFFFFFFFFu;

using connect_fn = void* (*)(const char* name_node, u16 port);
using disconnect_fn = i32 (*)(void* fs);
using open_fn = void* (*)(void* fs, const char* path, i32 flags, i32 buffer_size, i16 replication, i32 block_size);
using close_fn = i32 (*)(void* fs, void* file);
using delete_fn = i32 (*)(void* fs, const char* path, i32 recursive);
using pread_fn = i32 (*)(void* fs, void* file, i64 position, void* buf, i32 len);
using hflush_fn = i32 (*)(void* fs, void* file);
using write_fn = i32 (*)(void* fs, void* file, const void* buf, i32 len);
using copy_fn = i32 (*)(void* src_fs, const char* src, void* dst_fs, const char* dst);
using available_fn = i32 (*)(void* fs, void* file);
using list_fn = os_hdfs_file_info* (*)(void* fs, const char* path, i32* n);
using free_info_fn = void (*)(os_hdfs_file_info* info, i32 n);
using exists_fn = i32 (*)(void* fs, const char* path);

// The entry table, in the library's published order.
struct hdfs_func_table {
  // The library handle and the entry points are filled together or not at all; a function that has
  // a connection can therefore call any entry without testing it.
  void* lib;
  connect_fn hdfsConnect;
  disconnect_fn hdfsDisconnect;
  open_fn hdfsOpenFile;
  close_fn hdfsCloseFile;
  delete_fn hdfsDelete;
  pread_fn hdfsPread;
  hflush_fn hdfsHFlush;
  write_fn hdfsWrite;
  copy_fn hdfsCopy;
  available_fn hdfsAvailable;
  list_fn hdfsListDirectory;
  free_info_fn hdfsFreeFileInfo;
  exists_fn hdfsExists;
};

// Filled before the connection is published and cleared after it is withdrawn, so conn() is the
// test for whether it may be used.
hdfs_func_table hdfs_func;

// The acquire load pairs with the release store in os_file_init_share: a thread that sees the
// connection also sees the filled entry table.
void* conn() { return __atomic_load_n(&g_os_sys.hdfs_conn, __ATOMIC_ACQUIRE); }

// The parameter counts units of 1024 * 1024 bytes: 16 gives 16777216. The result fits an i32 up to
// a setting of 2047.
i32 buffer_size(void* sess) { return static_cast<i32>(os_io_para(sess, OS_PARA_HLDR_BUF_SIZE) * 1024 * 1024); }

// The cell must be worked out the same way for insert, search and removal, or a record would be
// sought in the wrong chain. The table must exist; callers make sure of that first.
hash_cell* cell_of(u32 handle) {
  auto* t = static_cast<hash_table*>(g_os_sys.hdfs_table);
  return &t->cells[(handle ^ HASH_CELL_XOR) % t->n_cells];
}

// Under the table mutex: the record of a number, or NULL.
hdfs_share_file* find_locked(i32 handle) {
  // The table is null when the host gave no hook to make one or the file system is not started.
  if (g_os_sys.hdfs_table == nullptr) return nullptr;
  auto h = static_cast<u32>(handle);
  for (auto* r = static_cast<hdfs_share_file*>(cell_of(h)->head); r != nullptr; r = r->next)
    if (r->handle == h) return r;
  return nullptr;
}

// Numbers and inserts a new record; -1 without a table.
i32 insert(hdfs_share_file* rec) {
  os_file_sys* sys = &g_os_sys;
  os_mutex2_enter(&sys->hdfs_mutex);
  // Tested under the mutex; the caller still owns the record and its streams when -1 comes back.
  if (sys->hdfs_table == nullptr) {
    os_mutex2_exit(&sys->hdfs_mutex);
    return -1;
  }
  // The number after 0xFFFFFFFE is 0 (-1 is never a handle), then 1.
  u32 n = sys->hdfs_next_handle;
  if (n == HANDLE_NONE) n = 0;
  sys->hdfs_next_handle = n + 1;
  rec->handle = n;
  hash_cell* c = cell_of(n);
  // New records go to the head of their chain, so inserting needs no walk.
  rec->next = static_cast<hdfs_share_file*>(c->head);
  c->head = rec;
  os_mutex2_exit(&sys->hdfs_mutex);
  // Numbers from 0x80000000 on come back negative, for instance 0x80000000 as -2147483648. Callers
  // must therefore compare with -1 and not test for a value below 0.
  return static_cast<i32>(n);
}

// Keeps the path in the record because reader needs it to open the stream again. It is cut to the
// field's size less one byte for the closing zero.
void copy_path(hdfs_share_file* rec, const char* path) {
  size_t n = std::strlen(path);
  if (n > sizeof rec->path - 1) n = sizeof rec->path - 1;
  std::memcpy(rec->path, path, n);
  rec->path[n] = 0;
}

// False for a missing symbol, which ends the chain of lookups in os_file_init_share at the first
// gap.
template <typename F>
bool lookup(const char* name, F* out) {
  *out = reinterpret_cast<F>(qz_dlsym(hdfs_func.lib, name));
  return *out != nullptr;
}

// Copies between HDFS and the local file system, in the direction given by from_hdfs. The flag is
// only logged and does not change the copy. Returns 1 on success and 0 otherwise.
i32 copy_tree(bool from_hdfs, const char* src, const char* dst, i32 flag) {
  const char* fn = from_hdfs ? "os_dir_copy_from_share" : "os_dir_copy_to_share";
  void* fs = conn();
  if (fs == nullptr || src == nullptr || dst == nullptr) return 0;
  // A null name node selects the local file system. This second connection lasts for the one copy
  // and is closed again on both outcomes.
  void* local = hdfs_func.hdfsConnect(nullptr, 0);
  if (local == nullptr) {
    // Saved at once, since the console and log calls may change errno before it is printed.
    int e = errno;
    OS_CONSOLE("%s", "Failed to connect to local file system!\n");
    OS_ELOG(EL_ERROR, "%s hdfs_func.hdfsConnect error! source: %s, dest: %s, flag: %d, code: %d, desc: %s", fn, src,
            dst, flag, e, strerror(e));
    return 0;
  }
  i32 rc = from_hdfs ? hdfs_func.hdfsCopy(fs, src, local, dst) : hdfs_func.hdfsCopy(local, src, fs, dst);
  if (rc != 0) {
    int e = errno;
    OS_ELOG(EL_ERROR, "%s hdfs_func.hdfsCopy error! source: %s, dest: %s, flag: %d, code: %d, desc: %s", fn, src, dst,
            flag, e, strerror(e));
  }
  hdfs_func.hdfsDisconnect(local);
  return rc == 0 ? 1 : 0;
}

}  // namespace

// Loads the library, resolves its entry points and connects, in that order. Returns 1 when a
// connection exists, also one made earlier. Each failure unloads the library and clears the table,
// so a later call starts from nothing.
i32 os_file_init_share(void) {
  if (conn() != nullptr) return 1;
  hdfs_func = {};
  hdfs_func.lib = qz_dlopen2("libhdfs.so");
  if (hdfs_func.lib == nullptr) return 0;
  // A library without one of the entry points is not used.
  bool all = lookup("hdfsConnect", &hdfs_func.hdfsConnect) && lookup("hdfsDisconnect", &hdfs_func.hdfsDisconnect) &&
             lookup("hdfsOpenFile", &hdfs_func.hdfsOpenFile) && lookup("hdfsCloseFile", &hdfs_func.hdfsCloseFile) &&
             lookup("hdfsDelete", &hdfs_func.hdfsDelete) && lookup("hdfsPread", &hdfs_func.hdfsPread) &&
             lookup("hdfsHFlush", &hdfs_func.hdfsHFlush) && lookup("hdfsWrite", &hdfs_func.hdfsWrite) &&
             lookup("hdfsCopy", &hdfs_func.hdfsCopy) && lookup("hdfsAvailable", &hdfs_func.hdfsAvailable) &&
             lookup("hdfsListDirectory", &hdfs_func.hdfsListDirectory) &&
             lookup("hdfsFreeFileInfo", &hdfs_func.hdfsFreeFileInfo) && lookup("hdfsExists", &hdfs_func.hdfsExists);
  if (!all) {
    OS_ELOG(EL_WARNING, "%s", "os_file_init_share: libhdfs.so lacks an entry point, HDFS is not used");
    qz_dlclose(hdfs_func.lib);
    hdfs_func = {};
    return 0;
  }
  // The name "default" makes the library take the name node from its own configuration.
  void* fs = hdfs_func.hdfsConnect("default", 0);
  if (fs == nullptr) {
    OS_CONSOLE("%s", "connect hdfs fail.\n");
    qz_dlclose(hdfs_func.lib);
    hdfs_func = {};
    return 0;
  }
  // Published last, because other threads begin to use the entry table as soon as they see a
  // connection.
  __atomic_store_n(&g_os_sys.hdfs_conn, fs, __ATOMIC_RELEASE);
  return 1;
}

// Reports whether there is a connection; it does not try to make one.
i32 os_file_check_init_share(void) { return conn() != nullptr ? 1 : 0; }

void os_file_destroy_share(void) {
  // The exchange hands the connection to one caller, so two calls at once cannot both disconnect
  // and unload. Later calls find null and return.
  void* fs = __atomic_exchange_n(&g_os_sys.hdfs_conn, nullptr, __ATOMIC_ACQ_REL);
  if (fs == nullptr) return;
  hdfs_func.hdfsDisconnect(fs);
  // Unloaded after the disconnect, which is itself a function of the library.
  qz_dlclose(hdfs_func.lib);
  hdfs_func = {};
}

// Opens a write stream and files it under a new handle; an existing file at the path is
// overwritten. Returns -1 on failure.
i32 os_file_create_share(const char* path) {
  void* fs = conn();
  if (fs == nullptr || path == nullptr) return -1;
  void* w = hdfs_func.hdfsOpenFile(fs, path, HDFS_O_WRONLY, 0, 0, 0);
  if (w == nullptr) return -1;
  auto* rec = static_cast<hdfs_share_file*>(os_malloc(sizeof(hdfs_share_file)));
  i32 h = -1;
  if (rec != nullptr) {
    // Leaves read_stream null, which makes reader open one at the first read or size query.
    std::memset(rec, 0, sizeof *rec);
    rec->write_stream = w;
    copy_path(rec, path);
    h = insert(rec);
  }
  if (h == -1) {
    // Nowhere to keep it: the new file goes again.
    hdfs_func.hdfsCloseFile(fs, w);
    hdfs_func.hdfsDelete(fs, path, 1);
    if (rec != nullptr) os_free(rec);
    return -1;
  }
  return h;
}

// Opens two streams on the path, one for reading and one for appending, and keeps both under one
// handle. If a step fails, whatever was opened before it is closed and -1 is returned. The unnamed
// argument is ignored; file and line serve the log messages.
i32 os_file_open_real_share(void* sess, const char* path, i32, const char* file, i32 line) {
  void* fs = conn();
  if (fs == nullptr || path == nullptr) return -1;
  const char* fn = file != nullptr ? file : "";
  i32 buf = buffer_size(sess);
  void* r = hdfs_func.hdfsOpenFile(fs, path, 0, buf, 0, 0);
  if (r == nullptr) {
    int e = errno;
    OS_ELOG(EL_ERROR,
            "os_file_open_real_share hdfs_func.hdfsOpenFile[1] error! path : %s, file_name: %s, file_line: %d, "
            "code: %d, desc: %s",
            path, fn, line, e, strerror(e));
    return -1;
  }
  void* w = hdfs_func.hdfsOpenFile(fs, path, HDFS_O_WRONLY_APPEND, buf, 0, 0);
  if (w == nullptr) {
    // Taken before the read stream is closed, as that call may overwrite errno.
    int e = errno;
    hdfs_func.hdfsCloseFile(fs, r);
    OS_ELOG(EL_ERROR,
            "os_file_open_real_share hdfs_func.hdfsOpenFile[2] error! path : %s, file_name: %s, file_line: %d, "
            "code: %d, desc: %s",
            path, fn, line, e, strerror(e));
    return -1;
  }
  auto* rec = static_cast<hdfs_share_file*>(os_malloc(sizeof(hdfs_share_file)));
  i32 h = -1;
  if (rec != nullptr) {
    std::memset(rec, 0, sizeof *rec);
    rec->read_stream = r;
    rec->write_stream = w;
    copy_path(rec, path);
    h = insert(rec);
  }
  if (h == -1) {
    // No library call failed here, so the code is chosen by hand: ENOMEM when the record could not
    // be allocated, EINVAL when insert had no table.
    int e = rec == nullptr ? ENOMEM : EINVAL;
    hdfs_func.hdfsCloseFile(fs, r);
    hdfs_func.hdfsCloseFile(fs, w);
    if (rec != nullptr) os_free(rec);
    OS_ELOG(EL_ERROR,
            "os_file_open_real_share os_malloc error! path : %s, file_name: %s, file_line: %d, code: %d, desc: %s",
            path, fn, line, e, strerror(e));
    return -1;
  }
  OS_ELOG(EL_INFO, "os_file_open_real_share at (%s: %d) success! path: %s handle: %d", fn, line, path, h);
  return h;
}

namespace {

// The read stream of a number, reopened first when a write came after its
// open.  NULL for a number not open (or a reader that cannot be reopened).
void* reader(void* sess, i32 handle, bool* found) {
  void* fs = conn();
  os_mutex2_enter(&g_os_sys.hdfs_mutex);
  hdfs_share_file* rec = find_locked(handle);
  *found = rec != nullptr;
  void* r = nullptr;
  if (rec != nullptr) {
    // A null stream is either a file just created or an earlier reopening that failed; both are
    // handled like a stream made stale by a write.
    if (rec->reopen != 0 || rec->read_stream == nullptr) {
      if (rec->read_stream != nullptr) hdfs_func.hdfsCloseFile(fs, rec->read_stream);
      // Done under the mutex so that two threads cannot both replace the stream of one record.
      rec->read_stream = hdfs_func.hdfsOpenFile(fs, rec->path, 0, buffer_size(sess), 0, 0);
      // Cleared even when the open failed: the null stream then makes the next call try again.
      rec->reopen = 0;
    }
    r = rec->read_stream;
  }
  os_mutex2_exit(&g_os_sys.hdfs_mutex);
  return r;
}

}  // namespace

// Gives the count that the library reports as available on the read stream. Going through reader
// gets a fresh stream after a write. Returns -1 if the handle is not open.
i64 os_file_size_in_bytes_share(void* sess, i32 handle) {
  if (conn() == nullptr) return -1;
  bool found = false;
  void* r = reader(sess, handle, &found);
  if (r == nullptr) return -1;
  return hdfs_func.hdfsAvailable(conn(), r);
}

// Reads at the given offset without moving the stream's position. The library's result is passed
// on as it is, so the caller must be ready for fewer bytes than len.
i64 os_file_read_share(void* sess, i32 handle, i64 offset, void* buf, u32 len) {
  if (conn() == nullptr) return -1;
  bool found = false;
  void* r = reader(sess, handle, &found);
  if (r == nullptr) return -1;
  return hdfs_func.hdfsPread(conn(), r, offset, buf, static_cast<i32>(len));
}

// Appends at the end of the write stream; the unnamed offset argument has no effect. Returns the
// library's result, or -1 without a connection or an open write stream.
i64 os_file_write_share(i32 handle, i64, const void* buf, u32 len) {
  void* fs = conn();
  if (fs == nullptr) return -1;
  os_mutex2_enter(&g_os_sys.hdfs_mutex);
  hdfs_share_file* rec = find_locked(handle);
  void* w = rec != nullptr ? rec->write_stream : nullptr;
  os_mutex2_exit(&g_os_sys.hdfs_mutex);
  if (w == nullptr) return -1;
  OS_ELOG(EL_INFO, "os_file_write_share  success! handle: %d", handle);
  i32 n = hdfs_func.hdfsWrite(fs, w, buf, static_cast<i32>(len));
  // Pushes the bytes out before the record is marked below, so that a read stream opened after the
  // mark can see them.
  hdfs_func.hdfsHFlush(fs, w);
  os_mutex2_enter(&g_os_sys.hdfs_mutex);
  // Looked up again because the mutex was given up during the write, and the handle may have been
  // closed and its record freed since.
  rec = find_locked(handle);
  if (rec != nullptr) rec->reopen = 1;
  os_mutex2_exit(&g_os_sys.hdfs_mutex);
  OS_ELOG(EL_INFO, "os_file_write_share  success! hdfs_file: %p length: %u write_size %d", w, len, n);
  return n;
}

// Works on a stream, not on a handle; os_file_flush_share finds the stream and calls this outside
// the mutex.
i32 os_file_flush_inner_share(void* stream) {
  void* fs = conn();
  if (fs == nullptr || stream == nullptr) return 0;
  return hdfs_func.hdfsHFlush(fs, stream) == 0 ? 1 : 0;
}

i32 os_file_flush_share(i32 handle) {
  if (conn() == nullptr) return 0;
  os_mutex2_enter(&g_os_sys.hdfs_mutex);
  hdfs_share_file* rec = find_locked(handle);
  void* w = rec != nullptr ? rec->write_stream : nullptr;
  os_mutex2_exit(&g_os_sys.hdfs_mutex);
  return w != nullptr ? os_file_flush_inner_share(w) : 0;
}

i32 os_file_close_normal_share(i32 handle) {
  void* fs = conn();
  if (fs == nullptr) return 0;
  // Taken out of the table first, so no other thread reaches the streams
  // while they are being closed.
  os_mutex2_enter(&g_os_sys.hdfs_mutex);
  hdfs_share_file* rec = find_locked(handle);
  if (rec != nullptr) {
    hash_cell* c = cell_of(rec->handle);
    // Treats the chain's head as just another next pointer, so removing the first record needs no
    // case of its own. The walk must end, as the record was found in this chain under the same
    // mutex.
    auto** link = reinterpret_cast<hdfs_share_file**>(&c->head);
    while (*link != rec) link = &(*link)->next;
    *link = rec->next;
  }
  os_mutex2_exit(&g_os_sys.hdfs_mutex);
  if (rec == nullptr) return 0;
  OS_ELOG(EL_INFO, "os_file_close_normal_share success! handle: %d", handle);
  // With both streams open, the result of closing the write stream decides what is returned.
  i32 rc = 0;
  if (rec->read_stream != nullptr) rc = hdfs_func.hdfsCloseFile(fs, rec->read_stream);
  if (rec->write_stream != nullptr) rc = hdfs_func.hdfsCloseFile(fs, rec->write_stream);
  os_free(rec);
  return rc == 0 ? 1 : 0;
}

// Flushes before closing, but returns the result of the close alone.
i32 os_file_close_share(i32 handle) {
  if (handle != -1) os_file_flush_share(handle);
  return os_file_close_normal_share(handle);
}

i32 os_file_delete_share(const char* path) {
  void* fs = conn();
  if (fs == nullptr || path == nullptr) return 0;
  // The 1 asks for a recursive delete, which os_dir_delete_share relies on for directories that
  // are not empty.
  return hdfs_func.hdfsDelete(fs, path, 1) == 0 ? 1 : 0;
}

i32 os_dir_delete_share(const char* path) { return os_file_delete_share(path); }

i32 os_file_is_exist_share(const char* path) {
  void* fs = conn();
  if (fs == nullptr || path == nullptr) return 0;
  // The library answers 0 for a path that exists; any other answer, an error included, counts as
  // absent.
  return hdfs_func.hdfsExists(fs, path) == 0 ? 1 : 0;
}

// The list belongs to the library and goes back through os_dir_free_list_share with the same
// count. A null result comes with a count of 0.
os_hdfs_file_info* os_dir_get_list_share(const char* path, i32* n) {
  *n = 0;
  void* fs = conn();
  if (fs == nullptr || path == nullptr) return nullptr;
  os_hdfs_file_info* list = hdfs_func.hdfsListDirectory(fs, path, n);
  if (list == nullptr) *n = 0;
  return list;
}

// Copies one entry's name and kind out of a listing; either target may be null. The caller must
// keep idx below the list's count, which is not known here.
void os_dir_file_info_share(const os_hdfs_file_info* list, i32 idx, char* name, u8* kind) {
  if (list == nullptr || idx < 0) return;
  const os_hdfs_file_info* e = &list[idx];
  if (name != nullptr) {
    size_t n = e->name != nullptr ? std::strlen(e->name) : 0;
    // The name buffer needs 257 bytes: up to 256 of the name and the closing zero.
    if (n > 256) n = 256;
    if (n > 0) std::memcpy(name, e->name, n);
    name[n] = 0;
  }
  if (kind != nullptr) *kind = static_cast<u8>(e->kind);
}

void os_dir_free_list_share(os_hdfs_file_info* list, i32 n) {
  // The entry point is null while no library is loaded.
  if (list != nullptr && hdfs_func.hdfsFreeFileInfo != nullptr) hdfs_func.hdfsFreeFileInfo(list, n);
}

i32 os_dir_copy_from_share(const char* src, const char* dst, i32 flag) { return copy_tree(true, src, dst, flag); }

i32 os_dir_copy_to_share(const char* src, const char* dst, i32 flag) { return copy_tree(false, src, dst, flag); }
