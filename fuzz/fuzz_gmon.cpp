// qzgrpmon.ini text (exact-size image) through the reader's kind-26
// callbacks into the group-monitor record and its validation; then, when
// a configuration loaded (and no log path would change when read back), its
// text is written, read and written again to the same text, and the
// input's first line is tried as a run-time group key line ("KEY = value")
// of one new group with its own validation.  The whole input is also read
// as the run-time pairs of a group, one pair at a time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cfg_dll/ini_other.h"
#include "os/os_mem.h"
#include "qz/ini.h"
#include "qz/watch.h"
#include "support/qzenv.h"

namespace {

// Whether the reader changes a stored path again when it reads it back:
// it removes blanks around a value and then one trailing separator, so a
// path ending in a separator ("$////" read as "$///") or in a blank left
// by that cut ("$/a b /" read as "$/a b ") shortens once more.
bool read_again_differs(const char* path) {
  const size_t n = std::strlen(path);
  return n > 0 && std::strchr("/\\ \t", path[n - 1]) != nullptr;
}

// Only a configuration whose log paths read back unchanged is written,
// read and written again to the same text.
bool paths_settled(const gmon_cfg_sys* s) {
  if (read_again_differs(s->gmon_log_path)) return false;
  for (const gmon_grp* g = s->grp_first; g != nullptr; g = g->next)
    if (read_again_differs(g->log_path)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  qzenv env = qz_test::make_env();
  gmon_cfg_sys* s = gmon_cfg_sys_get();
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->confirm = 1;
  s->restart_interval = 60;
  s->log_interval = 1;
  s->log_file_size = 64;
  std::vector<char> image(data, data + size);
  if (ini_other_walk(&env, "qzgrpmon.ini", image.data(), static_cast<u32>(image.size()), 26, s) >= 0 &&
      gmon_cfg_sys_validate(s, nullptr, 0, nullptr) == 0) {
    static std::vector<char> first(1u << 20), second(1u << 20);
    if (paths_settled(s) && gmon_cfg_sys_write_to_rec_safe(first.data(), static_cast<u32>(first.size())) == 0) {
      gmon_cfg_sys saved = *s;
      std::memset(static_cast<void*>(s), 0, sizeof *s);
      s->confirm = 1;
      s->restart_interval = 60;
      s->log_interval = 1;
      s->log_file_size = 64;
      const u32 len = static_cast<u32>(std::strlen(first.data()));
      if (ini_other_walk(&env, "qzgrpmon.ini", first.data(), len, 26, s) < 0 ||
          gmon_cfg_sys_validate(s, nullptr, 0, nullptr) != 0 ||
          gmon_cfg_sys_write_to_rec_safe(second.data(), static_cast<u32>(second.size())) != 0 ||
          std::strcmp(first.data(), second.data()) != 0) {
        std::fprintf(stderr, "written:\n%s\nread back and written:\n%s\n", first.data(), second.data());
        std::abort();
      }
      gmon_cfg_sys_destroy(s);
      *s = saved;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string line = text.substr(0, text.find('\n'));
    std::vector<char> key(line.size() + 1), value(line.size() + 1);
    char err[GMON_ERR_SIZE];
    gmon_grp* g = nullptr;
    if (ini_decode_line(line.c_str(), key.data(), value.data()) == 1 &&
        gmon_cfg_grp_create(s, "NEWGRP", &g, nullptr, err, 1) == 0) {
      (void)gmon_cfg_grp_add_value(s, g, "MON_INST_OGUID", "77", err, 1);
      if (gmon_cfg_grp_add_value(s, g, key.data(), value.data(), err, 1) == 0)
        (void)gmon_cfg_sys_validate(s, g, 1, err);
      os_free(g);
    }
  }
  gmon_cfg_sys_destroy(s);
  // The input as the run-time text of a group ("KEY = value KEY = value"),
  // its pairs taken off one by one into buffers of exactly the sizes the
  // reader is given: a key of 1 to 128 characters, a value of at most 512,
  // and each next pair further on inside the text.
  std::vector<char> pairs(data, data + size);
  pairs.push_back('\0');
  std::vector<char> pair_key(129), pair_value(513);
  for (char* rest = pairs.data(); rest != nullptr && *rest != '\0';) {
    char* next = nullptr;
    if (gmon_cfg_parse_key_value_str(rest, pair_key.data(), pair_value.data(), &next) != 0) break;
    const size_t kl = std::strlen(pair_key.data());
    if (kl == 0 || kl > 128 || std::strlen(pair_value.data()) > 512 ||
        (next != nullptr && (next <= rest || next > pairs.data() + size)))
      std::abort();
    rest = next;
  }
  return 0;
}
