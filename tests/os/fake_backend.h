// An in-memory storage back-end registered the way a host registers its
// ASM and DFS back-ends, for tests of the file layer's shared-storage paths.
// Every call is counted by entry name; `fail[name]` makes that entry return
// the given code.  FakeBackend::install registers and connects it; the
// destructor clears every entry point and connection again.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "os/os_file_backend.h"
#include "os/os_var.h"

// Emulates ASM and DFS storage in memory, with one set of maps behind two tables of static entry
// functions. The entries are plain function pointers without a user argument, so they reach the
// live object through the static `cur`. A typical entry records the call with hit(), returns a
// forced negative code if there is one, and only then changes the maps. Opening or creating a file
// hands out a number that maps to a path, and reads and writes go from handle to path to bytes.
// Registration must come before connecting, and the object must outlive every call into the file
// layer.
struct FakeBackend {
  // Shared by ASM and DFS. A file needs no entry in `dirs` for its parent directory.
  std::map<std::string, std::vector<u8>> files;  // by back-end path
  // Full paths without a trailing slash, because walk() appends the slash itself.
  std::set<std::string> dirs;
  // Holds the path and not the data, so a handle stops resolving once its file is deleted or
  // renamed.
  std::map<os_handle, std::string> open;
  std::map<std::string, int> calls;
  // Most entries act only on negative codes. Those that return hit() directly pass on whatever
  // value is set here.
  std::map<std::string, int> fail;
  std::vector<std::string> paths;  // every path handed to the back-end
  std::map<std::string, u8> kinds;  // DFS file kind by path (0 when not set)
  std::vector<u32> read_lens;       // lengths of the DFS reads, in order
  std::string account, password;
  // Copied to the caller during a_connect, so a test must change it before connecting.
  i32 local = 1;
  i32 last_init = -1;  // initialise flag of the last ASM create or extend
  u16 last_copies = 0;
  i32 last_region = -1;
  // ASM handles count down: -2, -3, -4. The value -1 is left out because it stands for a failed
  // open.
  i32 next_asm = -2;
  // DFS handles count up from the marker bit, so the bit stays set in the handles given out and
  // tells them from ordinary descriptors.
  i32 next_dfs = OS_DFS_HANDLE_BIT;
  // One buffer backs both connections: ASM uses the start, DFS the address 64 bytes in. The
  // alignment lets it be viewed as a connection record struct.
  alignas(8) u8 conn_rec[128] = {};

  // Entries dereference this without a check. A second object would take it over, so only one may
  // be alive at a time.
  static inline FakeBackend* cur = nullptr;

  // A directory listing taken once, when the walk starts. Files added or removed later do not
  // change it, and `pos` is the next entry to hand out.
  struct Walk {
    std::vector<std::pair<std::string, u8>> entries;  // name, kind (1 file, 2 dir)
    size_t pos = 0;
    // Tells the two handle checks which back-end started the walk.
    bool dfs = false;
  };
  // Owns the walks still open. A directory handle is the Walk pointer itself, so membership here
  // is what proves a handle valid.
  std::set<Walk*> walks;

  FakeBackend() { cur = this; }
  // Frees walks that were never closed, then unregisters the entries while `cur` is still set, so
  // none stays registered with a null `cur`.
  ~FakeBackend() {
    for (Walk* w : walks) delete w;
    uninstall();
    cur = nullptr;
  }

  // Counts first and looks up the forced code afterwards, so a call that is made to fail is
  // counted too.
  int hit(const char* name) {
    calls[name]++;
    auto it = fail.find(name);
    return it == fail.end() ? 0 : it->second;
  }
  int count(const char* name) const {
    // Uses find() instead of [], so asking about an entry that was never called does not add it to
    // the map.
    auto it = calls.find(name);
    return it == calls.end() ? 0 : it->second;
  }
  int total_calls() const {
    int n = 0;
    for (auto& kv : calls) n += kv.second;
    return n;
  }
  // Resolves in two steps and gives null when the handle is unknown or its path no longer has a
  // file. The pointer stays good until that file is erased, but a resize may move the bytes.
  std::vector<u8>* file_of(os_handle h) {
    auto it = open.find(h);
    if (it == open.end()) return nullptr;
    auto f = files.find(it->second);
    return f == files.end() ? nullptr : &f->second;
  }
  // Lists direct children only. For "+DATA" the prefix is "+DATA/": "+DATA/a.dbf" gives "a.dbf",
  // while "+DATA/d/x" is dropped for its second slash. Selector 0 gives files only, 1 gives
  // directories only, and other values give both, directories first. The suffix filters files but
  // not directories.
  Walk* walk(const std::string& dir, const char* suffix, int selector) {
    auto* w = new Walk;
    std::string pre = dir + "/";
    for (auto& d : dirs)
      if (d.rfind(pre, 0) == 0 && d.find('/', pre.size()) == std::string::npos && selector != 0)
        w->entries.push_back({d.substr(pre.size()), 2});
    for (auto& f : files) {
      if (f.first.rfind(pre, 0) != 0 || f.first.find('/', pre.size()) != std::string::npos) continue;
      std::string n = f.first.substr(pre.size());
      // The length test must come first, since the subtraction would wrap around for a name
      // shorter than the suffix. For "a.dbf" and ".dbf" the comparison starts at 5 - 4 = 1.
      if (suffix && *suffix && (n.size() < strlen(suffix) || n.compare(n.size() - strlen(suffix), strlen(suffix), suffix)))
        continue;
      if (selector != 1) w->entries.push_back({n, 1});
    }
    walks.insert(w);
    return w;
  }

  // ---- ASM entries ----
  static i32 a_sys_deinit() { return cur->hit("asm_sys_deinit"); }
  // Hands out the embedded buffer and allocates nothing, which is why a_free_con has only to count
  // the call.
  static i32 a_alloc_con(void** conn, char*, i32*) {
    int c = cur->hit("asm_alloc_con");
    if (c < 0) return c;
    *conn = cur->conn_rec;
    return 0;
  }
  static i32 a_free_con(void*) { return cur->hit("asm_free_con"); }
  static i32 a_connect(void* conn, const char* acc, const char* pwd, const char* host, u16 port, i32* local,
                       char* text, i32* len) {
    // Stored before the forced failure is applied, so a test can also inspect the login of a
    // refused connection.
    cur->account = acc;
    cur->password = pwd;
    int c = cur->hit("asm_connect");
    if (c < 0) {
      *len = snprintf(text, 520, "refused");
      return c;
    }
    *local = cur->local;
    // A generic lambda, because the two record versions are separate structs that share these
    // field names. Fields not set here, such as `mode`, keep what the caller put there.
    auto fill_rec = [&](auto* r) {
      r->connected = 1;
      r->port = port;
      r->comm_port = 7000;
      snprintf(r->host, sizeof r->host, "%s", host);
    };
    // The layout follows the global version at this moment, so the version has to be set before
    // the connect call.
    if (os_asm_sys_version > OS_ASM_VERSION_V3) fill_rec(static_cast<os_asm_conn_v3*>(conn));
    else fill_rec(static_cast<os_asm_conn_v2*>(conn));
    return 0;
  }
  static i32 a_create(void*, i32, const char* path, i64 size, os_handle* h, i32 init, u16, u8, char*, i32*) {
    cur->paths.push_back(path);
    cur->last_init = init;
    int c = cur->hit("asm_file_create");
    if (c < 0) return c;
    // Creating an existing path fails and leaves its bytes alone.
    if (cur->files.count(path)) return -1;
    // New space is zeroed whatever the `init` flag says; the flag is only remembered in
    // `last_init`.
    cur->files[path].assign(static_cast<size_t>(size), 0);
    *h = cur->next_asm--;
    cur->open[*h] = path;
    return 0;
  }
  // Each open gets a handle of its own, so one file can be open several times. A forced code takes
  // precedence over the -1 for a missing file, and both cases fill in the error text.
  static i32 a_open(void*, const char* path, os_handle* h, char* text, i32*) {
    cur->paths.push_back(path);
    int c = cur->hit("asm_file_open");
    if (c < 0 || !cur->files.count(path)) {
      snprintf(text, 520, "no such file");
      return c < 0 ? c : -1;
    }
    *h = cur->next_asm--;
    cur->open[*h] = path;
    return 0;
  }
  static i32 a_close(void*, os_handle h) {
    // The handle is dropped even when the close is made to report failure.
    cur->open.erase(h);
    return cur->hit("asm_file_close");
  }
  // Takes a start and a length: offset 8192 with length 8192 asks for a size of 16384. The file is
  // only ever grown here, with zero bytes, and an unknown handle still gives success.
  static i32 a_extend(void*, os_handle h, i64 off, i64 len, i32 init, char*, i32*) {
    cur->last_init = init;
    int c = cur->hit("asm_file_extend");
    if (c < 0) return c;
    auto* f = cur->file_of(h);
    if (f && f->size() < static_cast<size_t>(off + len)) f->resize(static_cast<size_t>(off + len));
    return 0;
  }
  // Writing past the end grows the file and zeroes the gap. Four bytes at offset 10 of an empty
  // file make it 14 bytes long.
  static i32 put(os_handle h, i64 off, const void* src, u32 len) {
    auto* f = cur->file_of(h);
    if (!f) return -1;
    if (f->size() < static_cast<size_t>(off) + len) f->resize(static_cast<size_t>(off) + len);
    memcpy(f->data() + off, src, len);
    return 0;
  }
  // All or nothing, with no short reads. In a 10-byte file, 2 bytes at offset 8 succeed, while 3
  // bytes give -1 and leave the buffer untouched.
  static i32 get(os_handle h, i64 off, void* buf, u32 len) {
    auto* f = cur->file_of(h);
    if (!f || static_cast<size_t>(off) + len > f->size()) return -1;
    memcpy(buf, f->data() + off, len);
    return 0;
  }
  static i32 a_read(void*, void*, os_handle h, i64 off, void* buf, u32 len, char*, i32*) {
    int c = cur->hit("asm_read");
    return c < 0 ? c : get(h, off, buf, len);
  }
  static i32 a_write(void*, void*, os_handle h, i64 off, const void* buf, u32 len, char*, i32*) {
    int c = cur->hit("asm_write");
    return c < 0 ? c : put(h, off, buf, len);
  }
  // Same data path as a_read under another counter name, so a test can tell which of the two
  // entries the file layer picked.
  static i32 a_read_n(void*, os_handle h, i64 off, void* buf, u32 len, char*, i32*) {
    int c = cur->hit("asm_read_normal");
    return c < 0 ? c : get(h, off, buf, len);
  }
  static i32 a_write_n(void*, os_handle h, i64 off, const void* buf, u32 len, char*, i32*) {
    int c = cur->hit("asm_write_normal");
    return c < 0 ? c : put(h, off, buf, len);
  }
  // Completes before returning, so `done` is either the full length or 0. A forced failure returns
  // earlier and leaves `done` unset.
  static i32 a_async_read(void*, void*, os_handle h, void*, i64 off, void* buf, u32 len, u32* done, i32, i32, i32*,
                          char*, i32*) {
    int c = cur->hit("asm_async_read");
    if (c < 0) return c;
    i32 r = get(h, off, buf, len);
    *done = r == 0 ? len : 0;
    return r;
  }
  static i32 a_async_write(void*, void*, os_handle h, void*, i64 off, const void* buf, u32 len, u32* done, i32,
                           i32*, char*, i32*) {
    int c = cur->hit("asm_async_write");
    if (c < 0) return c;
    i32 r = put(h, off, buf, len);
    *done = r == 0 ? len : 0;
    return r;
  }
  // Handles still open on the path stay in `open`, but file_of() finds nothing for them until the
  // path is created again.
  static i32 a_delete(void*, const char* path, char*, i32*) {
    cur->paths.push_back(path);
    int c = cur->hit("asm_file_delete");
    if (c < 0) return c;
    return cur->files.erase(path) ? 0 : -1;
  }
  static i32 a_trunc(void*, os_handle h, i64 len, i64*, char*, i32*) {
    int c = cur->hit("asm_file_trunc");
    if (c < 0) return c;
    // Resizing works both ways: a length beyond the current end extends the file with zeros.
    if (auto* f = cur->file_of(h)) f->resize(static_cast<size_t>(len));
    return 0;
  }
  static i32 a_get_info(void*, os_handle h, os_asm_file_info* info, char*, i32*) {
    int c = cur->hit("asm_get_info");
    if (c < 0) return c;
    auto* f = cur->file_of(h);
    if (!f) return -1;
    // The size goes into a different field for newer servers, so a reader that uses the wrong
    // layout would not see it.
    if (os_asm_sys_version > OS_ASM_VERSION_V3) info->size_v3 = static_cast<i64>(f->size());
    else info->size = static_cast<i64>(f->size());
    return 0;
  }
  // Directories are tried first. Renaming one moves only its own name; files and directories below
  // it keep their old full paths.
  static i32 a_rename(void*, const char* from, const char* to, char*, i32*) {
    int c = cur->hit("asm_rename");
    if (c < 0) return c;
    if (cur->dirs.erase(from)) {
      cur->dirs.insert(to);
      return 0;
    }
    auto it = cur->files.find(from);
    if (it == cur->files.end()) return -1;
    // Replaces a file already present at the target. Handles opened under the old path do not
    // follow the move.
    cur->files[to] = it->second;
    cur->files.erase(from);
    return 0;
  }
  static i32 a_dir_delete(void*, const char* path, char*, i32*) {
    int c = cur->hit("asm_dir_delete");
    // Does not look for children, so a directory that still has files can be removed and its files
    // remain.
    return c < 0 ? c : (cur->dirs.erase(path) ? 0 : -1);
  }
  static i32 a_dir_create(void*, const char* path, i32, char*, i32*) {
    int c = cur->hit("asm_dir_create");
    if (c < 0) return c;
    cur->dirs.insert(path);
    return 0;
  }
  static void fill(void* entry, const std::pair<std::string, u8>& e) {
    auto* ent = static_cast<os_asm_dir_entry_v3*>(entry);
    ent->kind = e.second;
    // Names longer than the entry's field are cut and still terminated.
    snprintf(ent->name, sizeof ent->name, "%s", e.first.c_str());
  }
  // Returns 1 with an entry and 0 for an empty listing. The handle is set in both cases, so the
  // caller has to close it even after a 0.
  static i32 a_dir_first(void*, const char* path, const char* suffix, void** dh, void* entry, char*, i32*) {
    int c = cur->hit("asm_dir_first");
    if (c < 0) return c;
    Walk* w = cur->walk(path, suffix, 2);
    *dh = w;
    if (w->entries.empty()) return 0;
    fill(entry, w->entries[w->pos++]);
    return 1;
  }
  // Returns 0 at the end of the listing and keeps doing so on further calls, since `pos` no longer
  // moves.
  static i32 a_dir_next(void*, void* dh, void* entry, char*, i32*) {
    int c = cur->hit("asm_dir_next");
    if (c < 0) return c;
    auto* w = static_cast<Walk*>(dh);
    if (w->pos >= w->entries.size()) return 0;
    fill(entry, w->entries[w->pos++]);
    return 1;
  }
  static i32 dir_close_any(void* dh) {
    auto* w = static_cast<Walk*>(dh);
    // Compares the pointer value only, so a handle that was closed before or never issued gives -1
    // without being dereferenced or deleted twice.
    if (!cur->walks.erase(w)) return -1;
    delete w;
    return 0;
  }
  static i32 a_dir_close(void*, void* dh) {
    // The forced code is ignored, so the walk is released in any case.
    cur->hit("asm_dir_close");
    return dir_close_any(dh);
  }
  static i32 a_dhandle_check(void* dh) {
    auto* w = static_cast<Walk*>(dh);
    // The set lookup must come first, because reading `dfs` through an unknown handle would touch
    // freed memory.
    return cur->walks.count(w) && !w->dfs;
  }
  // A path that is both a directory and a file reports as a directory. The times are fixed,
  // distinct values, so swapped fields would show up in a test.
  static i32 attr(const std::string& p, os_be_attr* a) {
    if (cur->dirs.count(p)) a->kind = 2;
    else if (cur->files.count(p)) a->kind = 1;
    else return -1;
    a->create_time = 11;
    a->modify_time = 22;
    return 0;
  }
  static i32 a_attr(void*, const char* path, os_be_attr* a, char*, i32*) {
    // Forced codes have no effect here; the answer depends only on the maps.
    cur->hit("asm_attr");
    return attr(path, a);
  }
  static i32 a_is_exist(void*, const char* path, char*, i32*) {
    cur->hit("asm_is_exist");
    return cur->files.count(path) || cur->dirs.count(path);
  }
  static i32 a_flush(void*, os_handle, char*, i32*) { return cur->hit("asm_flush"); }
  static i32 a_conn_check(void*, char*, i32*, u32) { return cur->hit("asm_conn_check"); }
  // Fills just the first two outputs, with different values so that their order can be checked.
  static i32 a_sys_info(i32, u32* v1, u32* v2, u32*, u32*, u32*, u32*, i32, i32, char*, i32*) {
    cur->hit("asm_sys_info");
    *v1 = 4;
    *v2 = 2;
    return 0;
  }
  // Two counters for the two initialisation functions show which one a server version led to.
  static i32 a_init_old(char*, i32*, i32) { return cur->hit("asm_init_old"); }
  static i32 a_init_new(char*, i32*, i32) { return cur->hit("asm_init_new"); }

  // ---- DFS entries ----
  static i32 d_sys_deinit() { return cur->hit("dfs_sys_deinit"); }
  static i32 d_sys_init(i64, i64, i64, i64, i64, i64, void*, u32, i64) { return cur->hit("dfs_sys_init"); }
  static i32 d_free_con(void*) { return cur->hit("dfs_free_con"); }
  static i32 d_connect(void** conn, u16, const char (*)[OS_DFS_NAME_SIZE], const u16*, i32) {
    int c = cur->hit("dfs_connect");
    if (c < 0) return c;
    *conn = cur->conn_rec + 64;
    return 0;
  }
  // Takes no size: the file starts empty and grows through d_extend or writes. The copy count and
  // region are kept even if the call then fails.
  static i32 d_create(void*, const char* path, i32, u16 copies, i32 region, os_handle* h) {
    cur->paths.push_back(path);
    cur->last_copies = copies;
    cur->last_region = region;
    int c = cur->hit("dfs_file_create");
    if (c < 0) return c;
    if (cur->files.count(path)) return -1;
    cur->files[path];
    *h = cur->next_dfs++;
    cur->open[*h] = path;
    return 0;
  }
  static i32 d_open(void*, const char* path, os_handle* h) {
    cur->paths.push_back(path);
    int c = cur->hit("dfs_file_open");
    if (c < 0 || !cur->files.count(path)) return c < 0 ? c : -1;
    *h = cur->next_dfs++;
    cur->open[*h] = path;
    return 0;
  }
  static i32 d_close(void*, os_handle h) {
    cur->open.erase(h);
    return cur->hit("dfs_file_close");
  }
  // Takes the wanted end of the file, unlike a_extend with its offset and length. An end below the
  // current size changes nothing.
  static i32 d_extend(void*, os_handle h, i64 end) {
    int c = cur->hit("dfs_file_extend");
    if (c < 0) return c;
    if (auto* f = cur->file_of(h); f && f->size() < static_cast<size_t>(end)) f->resize(static_cast<size_t>(end));
    return 0;
  }
  static i32 d_read(void*, os_handle h, i64 off, void* buf, u32 len, i32) {
    // Recorded before the failure check, so lengths of failed reads are in the list too.
    cur->read_lens.push_back(len);
    int c = cur->hit("dfs_read");
    return c < 0 ? c : get(h, off, buf, len);
  }
  // The length comes before the buffer here, the reverse of the ASM write entries.
  static i32 d_write(void*, os_handle h, i64 off, u32 len, const void* buf, i32) {
    int c = cur->hit("dfs_write");
    return c < 0 ? c : put(h, off, buf, len);
  }
  static i32 d_delete(void*, const char* opt, const char* path) {
    cur->paths.push_back(path);
    // The recursive form has its own counter and forced code but removes the same single map
    // entry, leaving any children in place.
    int c = cur->hit(opt && std::string(opt) == "-r" ? "dfs_delete_r" : "dfs_file_delete");
    if (c < 0) return c;
    if (cur->dirs.erase(path)) return 0;
    return cur->files.erase(path) ? 0 : -1;
  }
  static i32 d_trunc(void*, os_handle h, i64 len) {
    int c = cur->hit("dfs_file_trunc");
    if (c < 0) return c;
    if (auto* f = cur->file_of(h)) f->resize(static_cast<size_t>(len));
    return 0;
  }
  static i32 d_get_info(void*, os_handle h, os_dfs_file_info* info) {
    int c = cur->hit("dfs_get_info");
    if (c < 0) return c;
    auto* f = cur->file_of(h);
    if (!f) return -1;
    info->size = static_cast<i64>(f->size());
    // file_of() has already found this handle, so [] cannot insert a new entry.
    auto k = cur->kinds.find(cur->open[h]);
    info->kind = k == cur->kinds.end() ? 0 : k->second;
    return 0;
  }
  static i32 d_dir_create(void*, const char* path) {
    cur->paths.push_back(path);
    int c = cur->hit("dfs_dir_create");
    if (c < 0) return c;
    cur->dirs.insert(path);
    return 0;
  }
  // Returns 0 whether or not anything was found; an empty listing is signalled by a handle of -1.
  // The name buffer must hold 257 bytes.
  static i32 d_dir_first(void*, const char* path, i32 sel, const char* suffix, void** dh, char* name) {
    cur->paths.push_back(path);
    int c = cur->hit("dfs_dir_first");
    if (c < 0) return c;
    Walk* w = cur->walk(path, suffix, sel);
    w->dfs = true;
    if (w->entries.empty()) {
      // The caller receives no usable handle to close, so the walk has to be released here.
      dir_close_any(w);
      *dh = reinterpret_cast<void*>(-1);
      return 0;
    }
    snprintf(name, 257, "%s", w->entries[w->pos++].first.c_str());
    *dh = w;
    return 0;
  }
  // Selector and suffix are not needed again, because the listing was filtered when the walk
  // began.
  static i32 d_dir_next(void*, void* dh, i32, const char*, char* name) {
    int c = cur->hit("dfs_dir_next");
    if (c < 0) return c;
    auto* w = static_cast<Walk*>(dh);
    if (w->pos >= w->entries.size()) return 0;
    snprintf(name, 257, "%s", w->entries[w->pos++].first.c_str());
    return 1;
  }
  static i32 d_dir_is_empty(void*, const char* path) {
    int c = cur->hit("dfs_dir_is_empty");
    if (c < 0) return c;
    // Uses a temporary walk over files and directories. A directory that does not exist has no
    // children either and so counts as empty.
    Walk* w = cur->walk(path, nullptr, 2);
    bool empty = w->entries.empty();
    dir_close_any(w);
    return empty;
  }
  static i32 d_dir_close(void*, void* dh) {
    cur->hit("dfs_dir_close");
    return dir_close_any(dh);
  }
  static i32 d_dhandle_check(void* dh) {
    auto* w = static_cast<Walk*>(dh);
    return cur->walks.count(w) && w->dfs;
  }
  static i32 d_attr(void*, const char* path, os_be_attr* a) {
    cur->paths.push_back(path);
    cur->hit("dfs_attr");
    return attr(path, a);
  }
  static i32 d_is_exist(void*, const char* path) {
    cur->paths.push_back(path);
    cur->hit("dfs_is_exist");
    return cur->files.count(path) || cur->dirs.count(path);
  }
  static i32 d_rename(void*, const char* from, const char* to) {
    cur->paths.push_back(from);
    int c = cur->hit("dfs_rename");
    if (c < 0) return c;
    // Shares the ASM code, so one DFS rename also counts as "asm_rename" and obeys a failure
    // forced under that name.
    return a_rename(nullptr, from, to, nullptr, nullptr);
  }

  // Registers every entry; connect() then makes the connections.
  void register_all() {
    // Arguments are matched by position, so entries that are not provided still need their
    // nullptr.
    os_asm_fun_reg(a_sys_deinit, nullptr, a_alloc_con, a_free_con, a_connect, a_create, a_open, a_close, a_extend,
                   a_read, nullptr, a_write, nullptr, a_read_n, a_write_n, a_async_read, a_async_write, a_delete,
                   a_trunc, nullptr, a_get_info, nullptr, a_rename, a_dir_delete, a_dir_create, a_dir_first,
                   a_dir_next, a_dir_close, a_dhandle_check, a_attr, nullptr, a_is_exist, a_flush, a_conn_check,
                   nullptr, a_sys_info, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr);
    // d_read fills three slots and d_write two, so calls through any of them add up under one
    // counter name.
    os_dfs_fun_reg(d_sys_deinit, d_sys_init, d_free_con, d_connect, d_create, d_open, d_close, d_extend, d_read,
                   d_write, d_read, d_write, nullptr, nullptr, nullptr, d_delete, d_trunc, nullptr, d_get_info,
                   nullptr, nullptr, d_dir_create, d_dir_first, d_dir_next, d_dir_is_empty, d_dir_close,
                   d_dhandle_check, d_attr, d_is_exist, nullptr, nullptr, nullptr, nullptr, d_rename, nullptr,
                   nullptr, nullptr, nullptr, d_read, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // Registers and connects both back-ends (ASM server of the newer interface).
  void install() {
    register_all();
    char text[520];
    i32 len = 519;
    int rc = os_asm_env_init("asmhost", 5000, -1, 0, 0x3001, 0, 0, a_init_old, a_init_new, nullptr, text, &len);
    char names[1][OS_DFS_NAME_SIZE] = {"dfs0"};
    u16 ports[1] = {7000};
    int rd = os_dfs_env_init(1, names, ports, 2, 0, 0, 0, 0, 0, 0, 0);
    // Drops the calls made while connecting, so a test's counts start from zero after install().
    calls.clear();
    (void)rc;
    (void)rd;
  }
  static void uninstall() {
    // Clears the connections directly instead of using the deinit functions, so tearing down calls
    // no back-end entry.
    global_os_var.asm_conn = nullptr;
    global_os_var.dfs_conn = nullptr;
    os_asm_sys_version = 0;
    os_asm_fun_reg(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr);
    os_dfs_fun_reg(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Keeps a login word set by one test from reaching the next.
    os_asm_set_login_word(nullptr);
  }
};
