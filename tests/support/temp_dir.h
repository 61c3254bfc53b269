// A scratch directory for one test, removed with all it holds at scope end,
// and small file helpers around it.
//
// Every test folder lies below one scratch root, chosen once per process:
//   1. where QZ_TEST_SCRATCH points, when it is set;
//   2. otherwise "test-scratch" beside the test program, in the build tree;
//   3. when the library's path checks refuse that (it lies under a
//      temporary folder, is too long, or has a folder name they refuse),
//      a folder of the user's named after the build tree:
//      $XDG_CACHE_HOME/qzdpi-tests/<id>, else $HOME/qzdpi-tests/<id> (the
//      usual ~/.cache is refused for its leading dot).
// The library refuses paths under the temporary folders (/tmp, /var/tmp and
// $TMPDIR, also through a symbolic link): the root avoids them, so the
// tests pass wherever the clone lives and whatever TMPDIR says.  Tests of
// that refusal ask for a folder under /tmp explicitly (TempDir::SYSTEM_TEMP).
// Each test program works in a folder of its own below the root, removed at
// its exit with anything left in it; the root goes too when empty.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qz/ini.h"
#include "qz/os.h"

// Writes `data` to `path` (created or emptied first).
inline void write_file(const std::string& path, const std::string& data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
}

// The whole content of a file; empty when it cannot be opened.
inline std::string read_file(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

inline bool path_exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

namespace qz_scratch {

// Longest scratch root taken from the build tree or the cache: the tests add
// folder and file names below it and the library's path fields hold 256
// bytes.  (Unix sockets, whose paths the client takes up to 64 characters,
// have TempDir::SOCKETS.)
constexpr size_t ROOT_MAX = 100;

// `path` with its longest existing prefix resolved (links, "..").
inline std::string resolved(const std::string& path) {
  std::string head = path, tail;
  while (!head.empty()) {
    char real[PATH_MAX];
    if (realpath(head.c_str(), real) != nullptr) return real + tail;
    const size_t slash = head.find_last_of('/');
    if (slash == std::string::npos || slash == 0) break;
    tail = head.substr(slash) + tail;
    head.resize(slash);
  }
  return path;
}

// True when `path`, as written or resolved, starts (ignoring case, as the
// library compares) with /tmp, /var/tmp or $TMPDIR, as written or resolved.
inline bool under_temp(const std::string& path) {
  std::vector<std::string> temps = {"/tmp", "/var/tmp"};
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] != '\0') {
    std::string dir = t;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    temps.push_back(dir);
    temps.push_back(resolved(dir));
  }
  for (const std::string& form : {path, resolved(path)})
    for (const std::string& temp : temps)
      if (strncasecmp(form.c_str(), temp.c_str(), temp.size()) == 0) return true;
  return false;
}

// Makes `path` and the folders on the way; true when it is a folder.
inline bool make_dirs(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
  mkdir(path.c_str(), 0755);
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of the running test program (a copied build finds its own).
inline std::string program_dir() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string dir(exe, static_cast<size_t>(n));
  return dir.substr(0, dir.find_last_of('/'));
}

// Sixteen hex digits naming a build tree in the shared cache folder.
inline std::string tree_id(const std::string& dir) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : dir) h = (h ^ c) * 1099511628211ull;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// True when the library's path checks take files below `dir`: a short,
// well-formed name (no folder name starting with a dot or starting or ending
// with a blank, none of <>?|:"*'\) that does not lie under a temporary
// folder.
inline bool accepted(const std::string& dir) {
  const std::string file = dir + "/f";
  return dir.size() <= ROOT_MAX && !under_temp(dir) && is_valid_pathname(file.c_str(), 1) == 1 &&
         ini_path_is_os_tmpdir(file.c_str(), 0) == 0;
}

// Removes `path` with all it holds.
inline void remove_tree(const std::string& path) {
  nftw(path.c_str(), [](const char* f, const struct stat*, int, struct FTW*) { return remove(f); }, 16,
       FTW_DEPTH | FTW_PHYS);
}

// True in the process that a "threadsafe" death test starts: the test
// program run again, its test in a child of the test's process.
inline bool death_test_child() {
  const std::string args = read_file("/proc/self/cmdline");
  return args.find("--gtest_internal_run_death_test") != std::string::npos;
}

// Removes the folders of test processes that have ended: one killed, or
// ended without its destructors, leaves its folder behind.
inline void sweep(const std::string& root) {
  DIR* d = opendir(root.c_str());
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid > 0 && *end == '\0' && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      remove_tree(root + "/" + e->d_name);
  }
  closedir(d);
}

// The process's folder <root>/<pid>, which the tests of the process and of
// its death tests' children make theirs in (made after the folders of ended
// processes are swept away).  At the process's exit it is removed with what
// is left in it (the folders of death tests' children, which end without
// destructors), and then the root, when empty, and with it the cache's
// "qzdpi-tests", when that is empty too.
struct Root {
  std::string path, root;
  int drop;     // folders to remove: none (the caller's own), the root, or it and its parent
  pid_t owner;  // the process whose folder it is
  Root(const std::string& r, int d) : root(r), drop(d) {
    sweep(root);
    owner = death_test_child() ? getppid() : getpid();
    path = root + "/" + std::to_string(owner);
    make_dirs(path);
  }
  ~Root() {
    if (getpid() != owner) return;  // a death test's or a forked child's exit
    remove_tree(path);
    if (drop >= 1 && rmdir(root.c_str()) == 0 && drop >= 2) rmdir(root.substr(0, root.find_last_of('/')).c_str());
  }
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
};

// The scratch root as the header's comment says, and the drop of Root.
inline std::pair<std::string, int> choose_root() {
  if (const char* forced = std::getenv("QZ_TEST_SCRATCH"); forced != nullptr && forced[0] != '\0') {
    std::string root = forced;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (!make_dirs(root)) std::fprintf(stderr, "QZ_TEST_SCRATCH=%s cannot be made\n", forced);
    if (!accepted(root))
      std::fprintf(stderr, "QZ_TEST_SCRATCH=%s: the library's path checks refuse files below it\n", forced);
    return {root, 0};
  }
  const std::string prog = program_dir();
  const std::string in_tree = prog + "/test-scratch";
  if (accepted(in_tree) && make_dirs(in_tree)) return {in_tree, 1};
  // Out of the build tree: a folder of the user's own, named after the tree.
  const std::string below = "/qzdpi-tests/" + tree_id(prog);
  std::vector<std::string> bases;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x != nullptr && x[0] == '/') bases.push_back(x);
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') bases.push_back(h);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/')
    bases.push_back(pw->pw_dir);
  for (std::string base : bases) {
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string c = base + below;
    if (accepted(c) && make_dirs(c)) return {c, 2};
  }
  std::fprintf(stderr, "no scratch folder the library's path checks accept; set QZ_TEST_SCRATCH (using %s)\n",
               in_tree.c_str());
  make_dirs(in_tree);
  return {in_tree, 1};
}

}  // namespace qz_scratch

// The folder below which the tests of this process make their own: the
// process's folder in the scratch root.
inline const std::string& test_scratch_root() {
  static const std::pair<std::string, int> root = qz_scratch::choose_root();
  static const qz_scratch::Root own(root.first, root.second);
  return own.path;
}
// Chosen at start, before a test changes TMPDIR, HOME or the working folder.
inline const std::string& qz_scratch_root_at_start = test_scratch_root();

struct TempDir {
  // Where the folder is made: below the scratch root; under /tmp, for the
  // tests of the library's refusal of temporary folders; or for Unix
  // sockets (names up to 16 bytes), below the scratch root when a socket's
  // path fits in the 64 characters the client takes there, else under /tmp
  // (removed at scope end like any other).
  enum Where { SCRATCH, SYSTEM_TEMP, SOCKETS };

  std::string path;  // "<parent>/<prefix>XXXXXX" made unique; empty when it could not be made

  explicit TempDir(const char* prefix = "qzt", Where where = SCRATCH) {
    std::string parent = test_scratch_root();
    if (where == SYSTEM_TEMP || (where == SOCKETS && parent.size() + std::strlen(prefix) + 24 > 64))
      parent = "/tmp";
    std::string tmpl = parent + "/" + std::string(prefix).substr(0, 40) + "XXXXXX";
    // Another test program leaving removes the root when it finds it empty:
    // make it again.
    for (int attempt = 0; attempt < 10 && path.empty(); attempt++) {
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      if (mkdtemp(buf.data()) != nullptr) path = buf.data();
      else if (errno == ENOENT) qz_scratch::make_dirs(parent);
      else break;
    }
  }
  ~TempDir() {
    if (!path.empty()) qz_scratch::remove_tree(path);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string operator/(const std::string& name) const { return path + "/" + name; }

  // Writes `text` to the file `name` below the directory, making the
  // folders on the way; the file's full path.
  std::string put(const std::string& name, const std::string& text) const {
    const std::string full = *this / name;
    for (size_t slash = full.find('/', path.size() + 1); slash != std::string::npos;
         slash = full.find('/', slash + 1))
      mkdir(full.substr(0, slash).c_str(), 0755);
    write_file(full, text);
    return full;
  }
};
