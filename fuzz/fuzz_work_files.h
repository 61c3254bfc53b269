// Working files of the fuzz targets that go through real files: a private
// directory in memory (/dev/shm) where there is one, so an input costs no
// disk write-back (a rename over a file on a disk file system starts
// one), else under /tmp, made once (the process aborts when neither can
// be made) and removed with all it holds when the process exits; writing
// an input to a file and reading a file back whole.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

// The folders made so far, removed at exit (libFuzzer ends a timed run
// with exit(), so the handlers run; a crash leaves its folder for study).
struct fuzz_tmpdirs {
  static constexpr int MAX = 8;
  char path[MAX][128];
  int n = 0;
};

inline fuzz_tmpdirs& fuzz_tmpdir_list() {
  static fuzz_tmpdirs list;
  return list;
}

inline void fuzz_remove_tmpdirs() {
  auto rm = [](const char* p, const struct stat*, int, struct FTW*) {
    ::remove(p);
    return 0;
  };
  fuzz_tmpdirs& l = fuzz_tmpdir_list();
  for (int i = 0; i < l.n; i++) ::nftw(l.path[i], rm, 16, FTW_DEPTH | FTW_PHYS);
  l.n = 0;
}

inline std::string fuzz_make_tmpdir(const char* tag) {
  for (const char* base : {"/dev/shm", "/tmp"}) {
    if (::access(base, W_OK | X_OK) != 0) continue;
    char tmpl[128];
    std::snprintf(tmpl, sizeof tmpl, "%s/%sXXXXXX", base, tag);
    if (::mkdtemp(tmpl) == nullptr) continue;
    fuzz_tmpdirs& l = fuzz_tmpdir_list();
    if (l.n == 0) ::atexit(fuzz_remove_tmpdirs);
    if (l.n < fuzz_tmpdirs::MAX) std::snprintf(l.path[l.n++], sizeof l.path[0], "%s", tmpl);
    return tmpl;
  }
  std::abort();
}

inline void fuzz_put_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

inline std::string fuzz_slurp_file(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}
