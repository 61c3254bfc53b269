// Helpers for tests that drive the common code as a host program does,
// through the public headers alone: parameters set by name and put back, a
// caller's room that ends at a page nobody may touch, a writer killed
// before each of its file calls, and the texts a line-oriented file finds
// hard to keep.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "qz/ini.h"
#include "support/fenced_room.h"
#include "support/kill_points.h"

namespace host_check {

// Parameters set by name for one test and put back at scope end (text
// parameters through ini_set_str_value, the others through ini_set_value).
class Params {
 public:
  Params() = default;
  Params(const Params&) = delete;
  Params& operator=(const Params&) = delete;
  ~Params() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->is_text)
        ini_set_str_value(it->index, it->text.c_str());
      else
        ini_set_value(it->index, it->num);
    }
  }
  void text(const char* name, const std::string& value) {
    const u32 i = index(name);
    const char* old = ini_get_str_value(nullptr, i);
    saved_.push_back({i, true, old == nullptr ? "" : old, 0});
    ini_set_str_value(i, value.c_str());
  }
  void num(const char* name, i32 value) {
    const u32 i = index(name);
    saved_.push_back({i, false, "", ini_get_value2(nullptr, i)});
    ini_set_value(i, value);
  }

 private:
  static u32 index(const char* name) {
    const i32 i = ini_get_qzini_array_index(name);
    EXPECT_GE(i, 0) << name;
    return i < 0 ? 0 : static_cast<u32>(i);
  }
  struct saved {
    u32 index;
    bool is_text;
    std::string text;
    i32 num;
  };
  std::vector<saved> saved_;
};

// `size` bytes, filled with `fill`, that end where a page the process may
// not touch begins: a function that writes (or reads) past the room it was
// given stops the test program there, in every build.
class Room : public qz_test::fenced_room {
 public:
  explicit Room(size_t size, int fill = 0x5A) : fenced_room(size) { std::memset(bytes(), fill, size); }
  char* get() const { return chars(); }
};

// Runs `write` (0 for success) in a child that the kernel stops before
// each of its file-changing system calls (open, write, sync, rename,
// unlink, close, ...).  Round n kills the child before its n-th such call
// and then calls `after_kill(n)`; the rounds go on until the child runs
// to its end without being killed, which must be with `write` giving 0.
// Returns the number of rounds that killed the child, or -1 when this
// system does not let a process trace its child (the caller skips).
inline int kill_before_each_file_call(const std::function<int()>& write,
                                      const std::function<void(int round)>& after_kill) {
  for (int round = 1; round < 400; ++round) {
    const int r = qz_test::run_killed_at(round, [&] { _exit(write() == 0 ? 0 : 1); });
    if (r == qz_test::KILL_UNTRACEABLE) return -1;
    if (r == qz_test::KILL_FINISHED) return round - 1;
    if (r != qz_test::KILL_KILLED) {
      ADD_FAILURE() << "the writer failed unkilled, round " << round;
      return 0;
    }
    after_kill(round);
  }
  ADD_FAILURE() << "the writer never finished";
  return 0;
}

// Names in a folder that a killed writer's temporary would have.
inline std::vector<std::string> temporaries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  for (const dirent* e = readdir(d); e != nullptr; e = readdir(d))
    if (std::strstr(e->d_name, ".qznew.") != nullptr) out.emplace_back(e->d_name);
  closedir(d);
  return out;
}

// The writer killed before each of its file calls while `file` holds
// `old_text` (put back after each kill): every kill leaves the old or the
// new text whole, and some killed writer leaves a temporary in `dir` for
// the next write to remove.  The number of rounds killed, or -1 when this
// system does not let a process trace its child.
inline int kills_leave_old_or_new(const std::string& dir, const std::string& file, const std::string& old_text,
                                  const std::string& new_text, const std::function<int()>& write) {
  bool left = false;
  const int rounds = kill_before_each_file_call(write, [&](int round) {
    std::string now;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) now.append(buf, n);
      std::fclose(f);
    }
    EXPECT_TRUE(now == old_text || now == new_text) << "killed before file call " << round;
    left = left || !temporaries(dir).empty();
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
      std::fwrite(old_text.data(), 1, old_text.size(), f);
      std::fclose(f);
    }
  });
  if (rounds > 0) {
    EXPECT_TRUE(left) << "no killed writer left a temporary";
  }
  return rounds;
}

// Texts that a key line keeps only quoted, or that a section line cannot
// hold: comment signs, blanks at an end, quotes, '=', brackets, an inner
// tab.
inline const char* const kHardTexts[] = {"a#b", "a;b", " lead", "trail ", "'q", "x'y", "k=v", "[br]", "a]b", "x\ty"};
inline std::string hard_text(std::mt19937& rng) {
  return kHardTexts[std::uniform_int_distribution<size_t>(0, sizeof kHardTexts / sizeof kHardTexts[0] - 1)(rng)];
}

// A text as a quoted value of a key line ('' for a quote), the form a file
// uses to hold blanks at its ends and comment signs.
inline std::string quoted(const std::string& v) {
  std::string q = "'";
  for (const char c : v) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

}  // namespace host_check
