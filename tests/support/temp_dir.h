// A scratch directory for one test, removed with all it holds at scope end,
// and small file helpers around it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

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

struct TempDir {
  std::string path;  // "/tmp/<prefix>XXXXXX" made unique; empty when it could not be made

  explicit TempDir(const char* prefix = "qzt") {
    char tmpl[64];
    std::snprintf(tmpl, sizeof tmpl, "/tmp/%.40sXXXXXX", prefix);
    if (mkdtemp(tmpl) != nullptr) path = tmpl;
  }
  ~TempDir() {
    if (!path.empty())
      nftw(path.c_str(), [](const char* f, const struct stat*, int, struct FTW*) { return remove(f); }, 16,
           FTW_DEPTH | FTW_PHYS);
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
