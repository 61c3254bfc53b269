// Directory walks, tests, creation, deletion, renames and path queries.
#include "os/os_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "os/os_file.h"
#include "os/os_file_internal.h"
#include "os/os_open.h"
#include "os/os_path_env.h"
#include "os/os_path_text.h"

namespace {

// Sends a request about a path to one of three storages: os_file_path_is_asm and
// os_file_path_is_dfs pick out the first two, which are reached through function pointers and the
// connections in global_os_var, and other paths go to POSIX calls. A walk starts with a first call
// that returns an open handle and one name, goes on with next calls given the same handle and
// path, and ends with os_dir_close. Local walks share local_next, while the recursive local
// deletes share each_entry. Results are mainly 1 or 0, so the log holds the reason for many
// failures.
constexpr size_t DIR_PATH_MAX = 256;

// Storage of one ASM directory entry in either layout (same head).
union asm_entry {
  // The union is zeroed and passed by address to the ASM calls, so it has room for the larger
  // layout whichever one gets filled in.
  os_asm_dir_entry_v2 v2;
  os_asm_dir_entry_v3 v3;
};

// Reads through v2 whatever the layout, which works because the kind lies in the head that both
// share.
u8 asm_entry_kind(const asm_entry& e) { return e.v2.kind; }

// The caller's buffer must hold DIR_PATH_MAX + 1 bytes, since up to 256 characters and a
// terminator are written.
void asm_entry_name(const asm_entry& e, char* out) {
  // The field size bounds the search for the terminator, so a name that fills its field is not
  // read past the end; the longer v3 field counts only when the version is above
  // OS_ASM_VERSION_V3.
  size_t cap = os_asm_sys_version > OS_ASM_VERSION_V3 ? sizeof e.v3.name : sizeof e.v2.name;
  size_t n = strnlen(e.v3.name, cap);
  if (n > DIR_PATH_MAX) n = DIR_PATH_MAX;
  std::memcpy(out, e.v3.name, n);
  out[n] = '\0';
}

// directory + "/" + name into a 257-byte buffer; false for an over-long entry.
bool join(char* out, const char* dir, const char* name) {
  size_t a = std::strlen(dir), b = std::strlen(name);
  // The 1 is for the slash. A directory of 200 characters with a name of 55 makes 256 and fits the
  // 257-byte buffer with its terminator; a name of 56 is refused.
  if (a + b + 1 > DIR_PATH_MAX) return false;
  std::memcpy(out, dir, a);
  out[a] = '/';
  // Copying b + 1 bytes brings the terminator of the name along.
  std::memcpy(out + a + 1, name, b + 1);
  return true;
}

bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// A null or empty suffix accepts any name. Otherwise the tails are compared without regard to
// case: "A.LOG" and ".log" have lengths 5 and 4, so the comparison starts at offset 1 and matches.
bool suffix_matches_nocase(const char* name, const char* suffix) {
  if (suffix == nullptr || suffix[0] == '\0') return true;
  size_t n = std::strlen(name), s = std::strlen(suffix);
  // The strict n > s requires something before the suffix, so a file named just ".log" does not
  // match ".log".
  return n > s && strcasecmp(name + n - s, suffix) == 0;
}

// Next local entry of the walk that satisfies `want`; the name goes out.
template <typename F>
bool local_next(DIR* d, const char* dir, char* name, F want) {
  char full[DIR_PATH_MAX + 1];
  // Entries whose path is too long or whose status cannot be read are passed over, not reported,
  // so one bad entry does not end the walk. The stream keeps its position between calls, which is
  // how a next call resumes after the last name.
  while (struct dirent* ent = ::readdir(d)) {
    if (!join(full, dir, ent->d_name)) continue;
    struct stat st;
    // stat follows symbolic links, so a link to a directory or regular file is judged by its
    // target; a dangling link fails here and is skipped.
    if (::stat(full, &st) != 0) continue;
    if (!want(ent->d_name, st)) continue;
    aq_strcpy_inner(name, DIR_PATH_MAX + 1, ent->d_name);
    return true;
  }
  return false;
}

// The test on the first character drops "." and "..", and with them hidden directories.
bool want_sub_dir(const char* n, const struct stat& st) { return S_ISDIR(st.st_mode) && n[0] != '.'; }

// The DFS calls get the path without its first character, so the path must have at least one.
const char* dfs_path(const char* path) { return path + 1; }

// Calls visit(full path, status) for each entry of a local directory but
// "." and ".." (an entry whose path does not fit is passed over; a link's
// own status is given).  False when the directory cannot be opened, an
// entry's status cannot be read (on the console too when `say` is set) or
// visit returns false, which ends the walk.
template <typename F>
bool each_entry(const char* dir, bool say, F visit) {
  DIR* d = os_opendir_gate(dir);
  if (d == nullptr) return false;
  char full[DIR_PATH_MAX + 1];
  bool ok = true;
  while (struct dirent* ent = ::readdir(d)) {
    if (is_dot_or_dotdot(ent->d_name) || !join(full, dir, ent->d_name)) continue;
    struct stat st;
    // lstat does not follow links, which keeps the recursive deletes below from descending through
    // a link into another tree.
    if (::lstat(full, &st) != 0) {
      if (say) aq_printf_inner("err:%d\n", errno);
      ok = false;
    } else {
      ok = visit(full, st);
    }
    // Leaving by break, not by return, lets a failed or stopped walk still reach closedir.
    if (!ok) break;
  }
  ::closedir(d);
  return ok;
}

// Local part of the tree delete: symbolic links are removed, not followed.
i32 delete_tree_local(const char* path) {
  // Depth first: sub-directories are emptied and removed by recursion, because rmdir accepts only
  // an empty directory. The first failure stops the walk and what was deleted before it stays
  // deleted.
  const bool emptied = each_entry(path, true, [](const char* full, const struct stat& st) -> bool {
    if (S_ISDIR(st.st_mode)) return delete_tree_local(full) != 0;
    // ENOENT counts as success, since a link that has already vanished leaves nothing to remove.
    if (S_ISLNK(st.st_mode)) return g_os_sysfn.unlink(full) == 0 || errno == ENOENT;
    return os_file_delete(full) != 0;
  });
  if (!emptied) return 0;
  // An entry that each_entry skipped because its path was too long is still present, so rmdir
  // fails here and the result is 0.
  if (::rmdir(path) != 0) {
    // errno is saved first because the logging calls may change it.
    int e = errno;
    OS_ELOG(EL_ERROR, "os_dir_delete_low rmdir error! path: %s, code: %d, desc: %s", path, e, strerror(e));
    return 0;
  }
  return 1;
}

// Handles the sub-directories first, then the matching files of this level. If a sub-directory
// fails, the files of this level are left untouched. No directory is removed.
i32 delete_suffix_tree(const char* dir, const char* suffix) {
  const bool done = each_entry(dir, true, [suffix](const char* full, const struct stat& st) {
    return !S_ISDIR(st.st_mode) || delete_suffix_tree(full, suffix) != 0;
  });
  return done ? os_file_delete_with_suffix_low(dir, suffix) : 0;
}

// Gives the file system status for a path that may not exist yet, by asking about its parent when
// it is not a directory. For a missing file, "/a/b.dat" asks about "/a", "b.dat" about "." and
// "/b.dat" about "/". Nonzero means failure.
i32 statvfs_dir_of(const char* path, struct statvfs* sv) {
  struct stat st;
  if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return ::statvfs(path, sv);
  char dir[DIR_PATH_MAX + 1];
  const char* cut = std::strrchr(path, '/');
  if (cut == nullptr) return ::statvfs(".", sv);
  size_t n = static_cast<size_t>(cut - path);
  // A slash at offset 0 would leave an empty parent name, so the root is asked for explicitly.
  if (n == 0) return ::statvfs("/", sv);
  if (n > DIR_PATH_MAX) return -1;
  std::memcpy(dir, path, n);
  dir[n] = '\0';
  return ::statvfs(dir, sv);
}

}  // namespace

// ---- sub-directory walks -----------------------------------------------------------

void* os_dir_get_first_sub_dir_os(const char* path, char* name) {
  // A handle is returned only along with a name, and the caller must then pass it to os_dir_close.
  // When nothing matches, the stream is closed here and null tells the caller there is nothing to
  // close.
  DIR* d = os_opendir_gate(path);
  if (d == nullptr) return nullptr;
  if (local_next(d, path, name, want_sub_dir)) return d;
  ::closedir(d);
  return nullptr;
}

i32 os_dir_get_next_sub_dir_os(void* dh, const char* path, char* name) {
  return local_next(static_cast<DIR*>(dh), path, name, want_sub_dir) ? 1 : 0;
}

// ASM walk: entries of `kind` from the first call on; the handle stays open
// when one is found.
static void* asm_first(const char* path, const char* suffix, char* name, u8 kind, bool log_first,
                       const char* log_fn) {
  if (os_asm_conn_is_null() || os_asm_dir_get_first == nullptr) return nullptr;
  void* dh = nullptr;
  asm_entry ent = {};
  os_asm_err e;
  // The suffix goes to ASM with this first call alone; the later next calls carry the handle
  // without it.
  i32 r = os_asm_dir_get_first(global_os_var.asm_conn, path, suffix, &dh, &ent, e.text, &e.code);
  if (r < 0) {
    if (log_first)
      OS_ELOG(EL_ERROR, "os_dir_get_first_sub_dir_asm->os_asm_dir_get_first: [path: %s]: [CODE:%d] %s", path, r,
              e.text);
    return nullptr;
  }
  // r is positive with an entry, 0 at the end and negative on error. The first entry may be of the
  // other kind, so the loop moves on: a walk for kind 2 that meets 1, 1, 2 makes two next calls. A
  // missing next function counts as the end.
  while (r > 0 && asm_entry_kind(ent) != kind) {
    r = os_asm_dir_get_next != nullptr ? os_asm_dir_get_next(global_os_var.asm_conn, dh, &ent, e.text, &e.code) : 0;
    if (r < 0)
      OS_ELOG(EL_ERROR, "%s->os_asm_dir_get_next: [path: %s]: [CODE:%d] %s", log_fn, path, r, e.text);
  }
  if (r > 0) {
    asm_entry_name(ent, name);
    return dh;
  }
  // Reached at the end of the list or after a failed next call; no handle goes back to the caller,
  // so it is closed here.
  if (os_asm_dir_close != nullptr) os_asm_dir_close(global_os_var.asm_conn, dh);
  return nullptr;
}

// Returns 1 with a name, or 0 both at the end and on failure. A caller that must tell these two
// apart reads *code, which holds the last raw ASM result: 0 at the end, negative on error.
static i32 asm_next(void* dh, const char* path, char* name, i32* code, u8 kind, const char* log_fn) {
  i32 dummy;
  if (code == nullptr) code = &dummy;
  *code = 0;
  if (os_asm_conn_is_null() || os_asm_dir_get_next == nullptr) return 0;
  asm_entry ent = {};
  os_asm_err e;
  while (true) {
    i32 r = os_asm_dir_get_next(global_os_var.asm_conn, dh, &ent, e.text, &e.code);
    *code = r;
    if (r < 0) {
      OS_ELOG(EL_ERROR, "%s->os_asm_dir_get_next: [path: %s]: [CODE:%d] %s", log_fn, path, r, e.text);
      return 0;
    }
    if (r == 0) return 0;
    // Entries of the other kind are consumed and dropped, so one call may step over several of
    // them.
    if (asm_entry_kind(ent) == kind) {
      asm_entry_name(ent, name);
      return 1;
    }
  }
}

void* os_dir_get_first_sub_dir_asm(const char* path, char* name) {
  // Kind 2 selects directories, the same value that os_dir_is_exist_asm tests for; the file walks
  // pass 1.
  return asm_first(path, nullptr, name, 2, true, "os_dir_get_first_sub_dir_asm");
}

i32 os_dir_get_next_sub_dir_asm(void* dh, const char* path, char* name, i32* code) {
  return asm_next(dh, path, name, code, 2, "os_dir_get_next_sub_dir_asm");
}

void* os_dir_get_first_sub_dir_dfs(const char* path, char* name) {
  if (os_dfs_conn_is_null() || os_dfs_dir_get_first == nullptr) return nullptr;
  // The handle starts as -1 so that a call which succeeds but leaves it unset can be recognised
  // below as "no sub-directory". Null would not do for that test unless both places changed
  // together.
  void* dh = reinterpret_cast<void*>(-1);
  // The 1 asks for sub-directories and goes with a null suffix; the file walk passes 0 there with
  // its suffix.
  i32 code = os_dfs_dir_get_first(global_os_var.dfs_conn, dfs_path(path), 1, nullptr, &dh, name);
  if (code < 0) {
    OS_ELOG(EL_ERROR, "os_dir_get_first_sub_dir_dfs->os_dfs_dir_get_first: [path: %s]: [CODE:%d]", path, code);
    name[0] = '\0';
    return nullptr;
  }
  if (dh == reinterpret_cast<void*>(-1)) {
    name[0] = '\0';
    return nullptr;
  }
  return dh;
}

i32 os_dir_get_next_sub_dir_dfs(void* dh, const char* path, char* name) {
  if (os_dfs_conn_is_null() || os_dfs_dir_get_next == nullptr) return 0;
  i32 code = os_dfs_dir_get_next(global_os_var.dfs_conn, dh, 1, nullptr, name);
  if (code < 0) {
    OS_ELOG(EL_ERROR, "os_dir_get_next_sub_dir_dfs->os_dfs_dir_get_next: [path: %s]: [CODE:%d]", path, code);
    name[0] = '\0';
    return 0;
  }
  return code > 0;
}

// The name is cleared before the path is examined, so a caller who gave a buffer finds an empty
// string after a null path or a missing connection. A non-null result is an open handle that
// belongs to the caller.
void* os_dir_get_first_sub_dir(const char* path, char* name) {
  if (name == nullptr) return nullptr;
  name[0] = '\0';
  if (path == nullptr) return nullptr;
  if (os_file_path_is_asm(path)) return os_dir_get_first_sub_dir_asm(path, name);
  if (os_file_path_is_dfs(path)) return os_dir_get_first_sub_dir_dfs(path, name);
  return os_dir_get_first_sub_dir_os(path, name);
}

// The path must be the one the walk began with: it decides how dh is interpreted, and local walks
// join it with each name to read the status. *code can become nonzero on ASM paths only; for DFS
// and local paths it stays 0, even after an error.
i32 os_dir_get_next_sub_dir(void* dh, const char* path, char* name, i32* code) {
  if (code != nullptr) *code = 0;
  if (name == nullptr) return 0;
  name[0] = '\0';
  if (dh == nullptr || path == nullptr) return 0;
  if (os_file_path_is_asm(path)) return os_dir_get_next_sub_dir_asm(dh, path, name, code);
  if (os_file_path_is_dfs(path)) return os_dir_get_next_sub_dir_dfs(dh, path, name);
  return os_dir_get_next_sub_dir_os(dh, path, name);
}

// ---- file walks --------------------------------------------------------------------

void* os_dir_get_first_file_os(const char* path, const char* suffix, char* name) {
  DIR* d = os_opendir_gate(path);
  if (d == nullptr) return nullptr;
  // Only regular files pass, judged after following links, and the suffix comparison ignores case.
  auto want = [suffix](const char* n, const struct stat& st) {
    return S_ISREG(st.st_mode) && suffix_matches_nocase(n, suffix);
  };
  if (local_next(d, path, name, want)) return d;
  ::closedir(d);
  return nullptr;
}

// The suffix is not remembered in the handle, so the caller must repeat it on each call of a local
// walk.
i32 os_dir_get_next_file_os(void* dh, const char* path, const char* suffix, char* name) {
  auto want = [suffix](const char* n, const struct stat& st) {
    return S_ISREG(st.st_mode) && suffix_matches_nocase(n, suffix);
  };
  return local_next(static_cast<DIR*>(dh), path, name, want) ? 1 : 0;
}

void* os_dir_get_first_file_asm(const char* path, const char* suffix, char* name) {
  return asm_first(path, suffix, name, 1, false, "os_dir_get_first_file_asm");
}

// The suffix parameter is unnamed because ASM received it when the walk was opened.
i32 os_dir_get_next_file_asm(void* dh, const char* path, const char*, char* name, i32* code) {
  return asm_next(dh, path, name, code, 1, "os_dir_get_next_file_asm");
}

void* os_dir_get_first_file_dfs(const char* path, const char* suffix, char* name) {
  if (os_dfs_conn_is_null() || os_dfs_dir_get_first == nullptr) return nullptr;
  void* dh = reinterpret_cast<void*>(-1);
  i32 code = os_dfs_dir_get_first(global_os_var.dfs_conn, dfs_path(path), 0, suffix, &dh, name);
  // An error and an untouched handle give the same answer here, an empty name and null, and
  // neither is logged.
  if (code < 0 || dh == reinterpret_cast<void*>(-1)) {
    name[0] = '\0';
    return nullptr;
  }
  return dh;
}

i32 os_dir_get_next_file_dfs(void* dh, const char* path, const char* suffix, char* name) {
  if (os_dfs_conn_is_null() || os_dfs_dir_get_next == nullptr) return 0;
  i32 code = os_dfs_dir_get_next(global_os_var.dfs_conn, dh, 0, suffix, name);
  if (code < 0) {
    OS_ELOG(EL_ERROR, "os_dir_get_next_file_dfs->os_dfs_dir_get_next: [path: %s]: [CODE:%d]", path, code);
    name[0] = '\0';
    return 0;
  }
  return code > 0;
}

void* os_dir_get_first_file(const char* path, const char* suffix, char* name) {
  if (name == nullptr) return nullptr;
  name[0] = '\0';
  if (path == nullptr) return nullptr;
  if (os_file_path_is_asm(path)) return os_dir_get_first_file_asm(path, suffix, name);
  if (os_file_path_is_dfs(path)) return os_dir_get_first_file_dfs(path, suffix, name);
  return os_dir_get_first_file_os(path, suffix, name);
}

i32 os_dir_get_next_file_with_code(void* dh, const char* path, const char* suffix, char* name, i32* code) {
  if (code != nullptr) *code = 0;
  if (name == nullptr) return 0;
  name[0] = '\0';
  if (dh == nullptr || path == nullptr) return 0;
  if (os_file_path_is_asm(path)) return os_dir_get_next_file_asm(dh, path, suffix, name, code);
  if (os_file_path_is_dfs(path)) return os_dir_get_next_file_dfs(dh, path, suffix, name);
  return os_dir_get_next_file_os(dh, path, suffix, name);
}

// For callers that do not need to tell the end of a walk from an ASM error.
i32 os_dir_get_next_file(void* dh, const char* path, const char* suffix, char* name) {
  return os_dir_get_next_file_with_code(dh, path, suffix, name, nullptr);
}

// No path is given, so the ASM and DFS layers are asked in turn whether the handle is theirs.
// These checks must come before closedir, which is valid only for a stream from the local walk.
void os_dir_close(void* dh) {
  if (dh == nullptr) return;
  if (os_asm_dhandle_check != nullptr && os_asm_dhandle_check(dh) != 0) {
    // A recognised handle ends the function even when no close function is loaded, so it cannot
    // fall through to closedir.
    if (os_asm_dir_close != nullptr) os_asm_dir_close(global_os_var.asm_conn, dh);
    return;
  }
  if (os_dfs_dhandle_check != nullptr && os_dfs_dhandle_check(dh) != 0) {
    if (os_dfs_dir_close != nullptr) os_dfs_dir_close(global_os_var.dfs_conn, dh);
    return;
  }
  ::closedir(static_cast<DIR*>(dh));
}

// ---- tests -----------------------------------------------------------------------

i32 os_dir_is_exist_asm(const char* path) {
  if (os_asm_conn_is_null() || os_asm_file_attributes_get == nullptr) return 0;
  os_be_attr attr = {};
  os_asm_err e;
  // Existing is not enough: the entry must also be of kind 2, so a file of that name gives 0.
  return os_asm_file_attributes_get(global_os_var.asm_conn, path, &attr, e.text, &e.code) >= 0 && attr.kind == 2;
}

i32 os_dir_is_exist_dfs(const char* path) {
  if (os_dfs_conn_is_null() || os_dfs_file_attributes_get == nullptr) return 0;
  os_be_attr attr = {};
  return os_dfs_file_attributes_get(global_os_var.dfs_conn, dfs_path(path), &attr) >= 0 && attr.kind == 2;
}

i32 os_dir_is_exist(const char* path) {
  if (path == nullptr) return 0;
  if (os_file_path_is_asm(path)) return os_dir_is_exist_asm(path);
  if (os_file_path_is_dfs(path)) return os_dir_is_exist_dfs(path);
  struct stat st;
  // A symbolic link to a directory counts as a directory, because stat looks at the target.
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

i32 os_path_is_dir(const char* path) { return os_dir_is_exist(path); }

// On local paths whatever stat can reach counts, directories and devices included. A missing
// connection gives 0, the same as a missing file.
i32 os_file_is_exist(const char* path) {
  if (path == nullptr) return 0;
  if (os_file_path_is_asm(path)) {
    if (os_asm_conn_is_null() || os_asm_file_is_exist == nullptr) return 0;
    os_asm_err e;
    return os_asm_file_is_exist(global_os_var.asm_conn, path, e.text, &e.code) > 0;
  }
  if (os_file_path_is_dfs(path)) {
    if (os_dfs_conn_is_null() || os_dfs_file_is_exist == nullptr) return 0;
    return os_dfs_file_is_exist(global_os_var.dfs_conn, dfs_path(path)) > 0;
  }
  struct stat st;
  return ::stat(path, &st) == 0;
}

i32 os_file_handle_is_exist(i32 fd) {
  if (fd == -1) return 0;
  struct stat st;
  // An open file that has been unlinked still answers fstat but has a link count of 0, so this
  // asks whether the file still has a name, not merely whether fd is open.
  return g_os_sysfn.fstat(fd, &st) == 0 && st.st_nlink >= 1;
}

i32 os_file_is_valid(const char* path) {
  if (path == nullptr) return 0;
  // ASM and DFS paths are accepted on their form, without asking whether the file exists.
  if (os_file_path_is_asm(path) || os_file_path_is_dfs(path)) return 1;
  struct stat st;
  if (::stat(path, &st) != 0) return 0;
  return S_ISREG(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
}

i32 os_file_is_using(const char*) { return 0; }

// A directory with no contents still lists "." and "..", so exactly two entries mean empty.
// Counting stops at 3, which keeps the test short on large directories. A directory that cannot be
// opened gives 1.
i32 os_dir_is_empty_os(const char* path) {
  DIR* d = os_opendir_gate(path);
  if (d == nullptr) return 1;
  i32 n = 0;
  while (::readdir(d) != nullptr && n <= 2) n++;
  ::closedir(d);
  return n == 2;
}

i32 os_dir_is_empty_asm(const char* path) {
  if (os_asm_conn_is_null() || os_asm_dir_get_first == nullptr) return 0;
  void* dh = nullptr;
  asm_entry ent = {};
  os_asm_err e;
  i32 r = os_asm_dir_get_first(global_os_var.asm_conn, path, nullptr, &dh, &ent, e.text, &e.code);
  // A failed listing is answered with 1 here, while the DFS form below answers its failures with
  // 0.
  if (r < 0) {
    OS_ELOG(EL_INFO, "os_dir_is_empty_asm->os_asm_dir_get_first: [path: %s]: [code:%d] %s", path, r, e.text);
    return 1;
  }
  // One entry settles the question, so the handle is closed at once and the sign of r gives the
  // answer.
  if (os_asm_dir_close != nullptr) os_asm_dir_close(global_os_var.asm_conn, dh);
  return r == 0;
}

i32 os_dir_is_empty_dfs(const char* path) {
  if (os_dfs_conn_is_null() || os_dfs_dir_is_empty == nullptr) return 0;
  i32 r = os_dfs_dir_is_empty(global_os_var.dfs_conn, dfs_path(path));
  if (r < 0) {
    OS_ELOG(EL_ERROR, "os_dir_is_empty_dfs->dfs_dir_is_empty: [path: %s]: [CODE:%d]", path, r);
    return 0;
  }
  return r > 0;
}

i32 os_dir_is_empty(const char* path) {
  if (path == nullptr) return 0;
  if (os_file_path_is_asm(path)) return os_dir_is_empty_asm(path);
  if (os_file_path_is_dfs(path)) return os_dir_is_empty_dfs(path);
  return os_dir_is_empty_os(path);
}

// Bit 1 asks for read and bit 2 for write permission, so flags 3 needs both. With neither bit set
// the result is 1 without a look at the path, and ASM and DFS paths also give 1.
i32 os_dir_is_accessible(const char* path, u32 flags) {
  if (path == nullptr) return 0;
  if (os_file_path_is_asm(path) || os_file_path_is_dfs(path)) return 1;
  if ((flags & 1) != 0 && ::access(path, R_OK) != 0) return 0;
  if ((flags & 2) != 0 && ::access(path, W_OK) != 0) return 0;
  return 1;
}

// ---- creation ---------------------------------------------------------------------

i32 os_dir_create_low(const char* path, i32 log) {
  // The process umask may take bits away from mode 0775.
  if (::mkdir(path, 0775) == 0) return 1;
  int e = errno;
  // Something of that name is already there, perhaps made by another process a moment ago. That is
  // success if it is a directory, and failure without a log line if it is a file.
  if (e == EEXIST) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  }
  if (log != 0) OS_ELOG(EL_ERROR, "os_dir_create_low failed! path: %s, code: %d, desc: %s", path, e, strerror(e));
  return 0;
}

// Creates the directory and, on local storage, its missing parents; ASM and DFS get a single call.
// Parents made before a failure are left in place. `log` governs the local calls alone.
i32 os_dir_create_low2(const char* path, i32 log) {
  if (path == nullptr || path[0] == '\0') return 0;
  if (os_file_path_is_asm(path)) {
    if (os_asm_conn_is_null() || os_asm_dir_create == nullptr) return 0;
    os_asm_err e;
    i32 code = os_asm_dir_create(global_os_var.asm_conn, path, 1, e.text, &e.code);
    if (code < 0) {
      OS_ELOG(EL_ERROR, "os_dir_create_low2->os_asm_dir_create: [path: %s]: [CODE:%d] %s", path, code, e.text);
      return 0;
    }
    return 1;
  }
  if (os_file_path_is_dfs(path)) {
    if (os_dfs_conn_is_null() || os_dfs_dir_create == nullptr) return 0;
    i32 code = os_dfs_dir_create(global_os_var.dfs_conn, dfs_path(path));
    if (code < 0) {
      OS_ELOG(EL_ERROR, "os_dir_create_low2->os_dfs_dir_create: [path: %s]: [CODE:%d]", path, code);
      return 0;
    }
    return 1;
  }
  size_t len = std::strlen(path);
  if (len > DIR_PATH_MAX) return 0;
  char prefix[DIR_PATH_MAX + 1];
  // Starting at 1 skips the leading slash of an absolute path. For "/a/b/c" the slashes at 2 and 4
  // give the prefixes "/a" and "/a/b", and the call after the loop makes "/a/b/c" itself.
  for (size_t i = 1; i < len; i++) {
    if (path[i] != '/') continue;
    std::memcpy(prefix, path, i);
    prefix[i] = '\0';
    // Testing first avoids a mkdir on parents that exist, which could fail for lack of permission
    // or on a read-only file system.
    if (os_dir_is_exist(prefix)) continue;
    cut_path_end_dir(prefix);
    if (os_dir_create_low(prefix, log) == 0) return 0;
  }
  return os_dir_create_low(path, log);
}

i32 os_dir_create(const char* path) { return os_dir_create_low2(path, 1); }

i32 os_dir_create_without_log(const char* path) { return os_dir_create_low2(path, 0); }

// An existing directory is acceptable only when it is empty; otherwise the result is that of a
// normal creation.
i32 os_dir_create_ex(const char* path) {
  if (os_dir_is_exist(path)) return os_dir_is_empty(path);
  return os_dir_create(path);
}

// ---- deletion ---------------------------------------------------------------------

i32 os_dir_delete_asm(const char* path) {
  if (os_asm_conn_is_null() || os_asm_dir_delete == nullptr) return 0;
  os_asm_err e;
  i32 code = os_asm_dir_delete(global_os_var.asm_conn, path, e.text, &e.code);
  if (code < 0) {
    OS_ELOG(EL_ERROR, "os_dir_delete->os_asm_dir_delete error.path:%s, [CODE:%d] %s", path, code, e.text);
    return 0;
  }
  return 1;
}

i32 os_dir_delete_dfs(const char* path) {
  if (os_dfs_conn_is_null() || os_dfs_file_delete == nullptr) return 0;
  // DFS deletes directories through its file delete call, and "-r" is the option passed to it.
  i32 code = os_dfs_file_delete(global_os_var.dfs_conn, "-r", dfs_path(path));
  if (code < 0) {
    OS_ELOG(EL_ERROR, "os_dir_delete->os_dfs_dir_delete error.path:%s, [CODE:%d]", path, code);
    return 0;
  }
  return 1;
}

i32 os_dir_delete_low(const char* path) {
  // A longer path could not be joined with any entry name, so it is refused before anything is
  // deleted.
  if (path == nullptr || std::strlen(path) > DIR_PATH_MAX) return 0;
  return delete_tree_local(path);
}

i32 os_dir_delete_ex(const char* path) {
  // Also covers a null path, for which os_dir_is_exist gives 0, so the branches below need no test
  // of their own. A missing directory is reported as 0, not as already deleted.
  if (!os_dir_is_exist(path)) return 0;
  if (os_file_path_is_asm(path)) return os_dir_delete_asm(path);
  if (os_file_path_is_dfs(path)) return os_dir_delete_dfs(path);
  return os_dir_delete_low(path);
}

// Works on one level without descending; os_file_delete_with_suffix adds the recursion. Unlike the
// file walks, the suffix comparison is case-sensitive.
i32 os_file_delete_with_suffix_low(const char* dir, const char* suffix) {
  if (dir == nullptr) return 0;
  if (suffix == nullptr) suffix = "";
  const size_t s = std::strlen(suffix);
  return each_entry(dir, false, [suffix, s](const char* full, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return true;
    const size_t n = std::strlen(full);
    // True means carry on, so a file that does not match passes and a match passes only if its
    // delete works. With ".dbf" and "/d/a.dbf", n is 8 and s is 4, so bytes 4 to 7 are compared.
    // The n < s test must come first to keep the offset from wrapping.
    return n < s || std::memcmp(full + n - s, suffix, s) != 0 || os_file_delete(full) != 0;
  });
}

i32 os_file_delete_with_suffix(const char* dir, const char* suffix) {
  if (dir == nullptr || std::strlen(dir) > DIR_PATH_MAX) return 0;
  return delete_suffix_tree(dir, suffix == nullptr ? "" : suffix);
}

// ---- renames ---------------------------------------------------------------------

i32 os_file_rename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return 0;
  // 1 stands for ASM, 4 for DFS and 3 for local. Both names must be of the same kind, since each
  // branch hands the pair to a single storage.
  i32 kind_from = os_file_path_is_asm(from) ? 1 : os_file_path_is_dfs(from) ? 4 : 3;
  i32 kind_to = os_file_path_is_asm(to) ? 1 : os_file_path_is_dfs(to) ? 4 : 3;
  i32 code;
  const char* desc = " ";
  if (kind_from != kind_to) {
    code = EC_INVALID_PARAMETER_VALUE_2206;
    desc = "different path type";
  } else if (kind_from == 4) {
    // A missing connection or function returns at once; other failures fall through to the event
    // at the end with their code.
    if (os_dfs_conn_is_null() || os_dfs_rename == nullptr) return 0;
    code = os_dfs_rename(global_os_var.dfs_conn, dfs_path(from), dfs_path(to));
    if (code >= 0) return 1;
  } else if (kind_from == 1) {
    if (os_asm_conn_is_null() || os_asm_file_rename == nullptr) return 0;
    os_asm_err e;
    code = os_asm_file_rename(global_os_var.asm_conn, from, to, e.text, &e.code);
    if (code >= 0) return 1;
  } else {
    if (::rename(from, to) == 0) return 1;
    code = errno;
    desc = strerror(code);
  }
  OS_EVENT_PRINT(ELOG_EVENT_CALL_FAILED_NAMES, 5, EL_ERROR, "%s failed! src_name: %s, dest_name: %s, err_code[%d]%s", "os_file_rename", from,
                 to, code, desc);
  return 0;
}

// Swaps two names with three renames through a temporary one: a to tmp, b to a, tmp to b. The swap
// is not atomic, so for a moment one of the names is absent. path_a must contain a slash.
i32 os_dir_exchange_name(const char* path_a, const char* path_b) {
  if (path_a == nullptr || path_b == nullptr) return 0;
  const char* cut = std::strrchr(path_a, '/');
  if (cut == nullptr) return 0;
  char a[513], b[513], tmp[513];
  if (strnlen(path_a, 513) > 512 || strnlen(path_b, 513) > 512) return 0;
  std::strcpy(a, path_a);
  std::strcpy(b, path_b);
  // Includes the slash, so the temporary name lies beside path_a: for "/d/x" the length is 3 and
  // the first candidate begins "/d/tmp". The first rename therefore stays within one directory.
  size_t dir_len = static_cast<size_t>(cut - path_a) + 1;
  bool found = false;
  for (i32 n = 0; n < 100000; n++) {
    i32 w = snprintf(tmp, sizeof tmp, "%.*stmpABCDEFGXYZPQfilename%d", static_cast<int>(dir_len), path_a, n);
    // snprintf returns the length it needed, so a value of 513 or more means the name was cut and
    // must not be used.
    if (w < 0 || static_cast<size_t>(w) >= sizeof tmp) return 0;
    if (!os_dir_is_exist(tmp)) {
      found = true;
      break;
    }
  }
  if (!found) return 0;
  auto fail = [](const char* s, const char* d) {
    OS_ELOG(EL_ERROR, "huge exchange dir name failed! src_path: [%s];  dst_path: [%s]", s, d);
  };
  if (!os_file_rename(a, tmp)) {
    fail(a, tmp);
    return 0;
  }
  if (!os_file_rename(b, a)) {
    fail(b, a);
    // Only the first step has been done, so one rename puts path_a back.
    os_file_rename(tmp, a);
    return 0;
  }
  if (!os_file_rename(tmp, b)) {
    fail(tmp, b);
    // Undo runs in reverse: a holds what was b and must move away before tmp can return to a. The
    // result is 0 whether or not these renames succeed.
    os_file_rename(a, b);
    os_file_rename(tmp, a);
    return 0;
  }
  return 1;
}

// ---- path names and space -----------------------------------------------------------------

i32 is_valid_pathname(const char* path, i32 strict) {
  if (path == nullptr) return 0;
  // Without a loaded validator the path is accepted. `strict` matters for local paths alone.
  if (os_file_path_is_asm(path)) return os_asm_path_is_valid == nullptr || os_asm_path_is_valid(path) != 0;
  if (os_file_path_is_dfs(path))
    return os_dfs_path_is_valid == nullptr || os_dfs_path_is_valid(dfs_path(path)) != 0;
  return os_path_valid_name(path, strict);
}

// Returns 1 for equal paths, unlike strcmp; 0 means different, null, invalid or not convertible.
// The parameters are not const because the caller's own buffers go to os_path_dirchar_convert.
i32 os_fil_path_cmp(char* path_a, char* path_b, i32 strict) {
  if (path_a == nullptr || path_b == nullptr) return 0;
  if (!is_valid_pathname(path_a, strict) || !is_valid_pathname(path_b, strict)) return 0;
  if (!os_path_dirchar_convert(path_a) || !os_path_dirchar_convert(path_b)) return 0;
  return std::strcmp(path_a, path_b) == 0;
}

// Returns 1 when `size` bytes would not fit. A 0 means that they fit or that no answer could be
// had, so it is no promise of space; on ASM paths a nonzero *err_code shows that the check itself
// failed.
i32 os_file_check_overflow_with_error(const char* path, i32 flag, i64 size, char* err_text, i32* err_code) {
  if (err_text != nullptr) err_text[0] = '\0';
  if (err_code != nullptr) *err_code = 0;
  if (path == nullptr) return 0;
  if (os_file_path_is_asm(path)) {
    if (os_asm_conn_is_null() || os_asm_file_check_overflow == nullptr) return 0;
    os_asm_err e;
    i32 r = os_asm_file_check_overflow(global_os_var.asm_conn, path, static_cast<u8>(flag), size, e.text, &e.code);
    if (r < 0) {
      OS_ELOG(EL_ERROR, "os_file_check_overflow->os_asm_file_check_overflow error. path:%s, [CODE:%d] %s", path, r,
              e.text);
      if (err_text != nullptr) {
        // The full text array is copied, so err_text must be at least as large as e.text; the last
        // byte is then forced to be a terminator.
        std::memcpy(err_text, e.text, sizeof e.text);
        err_text[sizeof e.text - 1] = '\0';
      }
      if (err_code != nullptr) *err_code = r;
      return 0;
    }
    return r > 0;
  }
  if (os_file_path_is_dfs(path)) return 0;
  if (os_file_type_via_path(path) == OS_FILE_KIND_RAW) {
    OS_ELOG(EL_ERROR, "os_file_check_overflow error! file: %s is raw", path);
    return 0;
  }
  struct statvfs sv;
  if (statvfs_dir_of(path, &sv) != 0) return 0;
  // The all-ones block count is treated as unknown, as is zero free blocks together with a zero
  // file system id below, so neither is reported as a full disk.
  if (sv.f_bavail == static_cast<fsblkcnt_t>(-1)) return 0;
  if (sv.f_bavail == 0 && sv.f_fsid == 0) return 0;
  // With 1000 free blocks of 4096 bytes, 4096000 bytes fit and 4096001 overflow. Testing size > 0
  // first keeps a negative size from turning into a huge unsigned one.
  return size > 0 && static_cast<u64>(size) > static_cast<u64>(sv.f_bavail) * sv.f_frsize;
}

i32 os_file_check_overflow(const char* path, i32, i64 size) {
  return os_file_check_overflow_with_error(path, 1, size, nullptr, nullptr);
}

// Asks about `dir` itself, with no fallback to the parent, so a directory that does not exist yet
// gives 0.
i32 os_dir_check_overflow(const char* dir, i64 size) {
  if (dir == nullptr || os_file_path_is_asm(dir) || os_file_path_is_dfs(dir)) return 0;
  if (os_file_type_via_path(dir) == OS_FILE_KIND_RAW) {
    OS_ELOG(EL_ERROR, "os_file_check_overflow error! file: %s is raw", dir);
    return 0;
  }
  struct statvfs sv;
  if (::statvfs(dir, &sv) != 0) return 0;
  return size > 0 && static_cast<u64>(sv.f_bavail) * sv.f_frsize < static_cast<u64>(size);
}

i32 os_file_get_page_size(void) { return 4096; }

// Tries the name as given, then under bin in the home directory, and writes the path that exists
// to `out`, which must hold 257 bytes. With home "/opt/q" or "/opt/q/", "x.ini" becomes
// "/opt/q/bin/x.ini". On failure `out` is left unchanged.
i32 qz_get_valid_file_name(const char* name, char* out) {
  if (name == nullptr || out == nullptr) return 0;
  if (os_file_is_exist(name)) {
    // Callers may pass the same buffer for both, in which case there is nothing to copy.
    if (out != name) aq_strcpy_inner(out, DIR_PATH_MAX + 1, name);
    return 1;
  }
  char home[QZ_PATH_BUF_SIZE];
  if (!get_env_qzhome(home)) return 0;
  char cand[600];
  size_t hl = std::strlen(home);
  i32 n = hl > 0 && home[hl - 1] == '/' ? snprintf(cand, sizeof cand, "%sbin%s%s", home, "/", name)
                                          : snprintf(cand, sizeof cand, "%s%sbin%s%s", home, "/", "/", name);
  // n is the length the whole text needs, so this one test rejects both a path too long for `out`
  // and one cut at the 600 bytes of `cand`.
  if (n < 0 || static_cast<size_t>(n) > DIR_PATH_MAX) return 0;
  if (!os_file_is_exist(cand)) return 0;
  std::memcpy(out, cand, static_cast<size_t>(n) + 1);
  return 1;
}

i32 os_file_check_postfix(const char* name) {
  if (name == nullptr) return 0;
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return 0;
  // Only the text from the last dot counts, and case matters: "a.log" passes, while "a.log.1" and
  // "A.LOG" do not.
  return std::strcmp(dot, ".txt") == 0 || std::strcmp(dot, ".log") == 0 || std::strcmp(dot, ".ini") == 0;
}
