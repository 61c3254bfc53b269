// The parameter-file reader's line scanner against the line routines it
// stands for: each line of an image cut with ini_read_line (the limit the
// reader gives: the bytes left when fewer than 4096, else 4095), tested
// with ini_is_empty_line and split with ini_decode_line, the name folded
// to upper case.  Returns an empty text when both agree on every line,
// else what differs.
#pragma once

#include <cstring>
#include <string>

#include "cfg_dll/ini_scan.h"

namespace qz_test {

inline std::string ini_scan_mismatch(const char* image, u32 size) {
  static char line[4096], name[4096], value[4096], got_value[4096];
  u32 pos = 0;
  for (u32 n = 0; pos < size; n++) {
    const u32 left = size - pos;
    u32 next = pos;
    ini_read_line(image, pos, line, left < 4096 ? left : 4095, &next, size);
    const i32 want = ini_is_empty_line(line) ? 0 : ini_decode_line(line, name, value);
    ini_scanned got{};
    const i32 rc = ini_scan_line(image, pos, size, &got, got_value);
    const std::string at = "line " + std::to_string(n) + " at " + std::to_string(pos) + ": ";
    if (got.next != next) return at + "next " + std::to_string(got.next) + " want " + std::to_string(next);
    if (rc != want) return at + "decoded " + std::to_string(rc) + " want " + std::to_string(want);
    if (want == 1) {
      const u32 len = static_cast<u32>(std::strlen(name));
      if (got.name_len != len) return at + "name length " + std::to_string(got.name_len) + " want " + std::to_string(len);
      if (len <= INI_NAME_MAX) {
        char up[INI_NAME_BUF] = {};
        for (u32 i = 0; i < len; i++) up[i] = ini_name_fold(name[i]);
        if (std::strcmp(got.name, up) != 0) return at + "name " + got.name + " want " + up;
        if (got.hash != ini_name_hash(up, len)) return at + "hash of " + up;
      }
      if (std::strcmp(got_value, value) != 0)
        return at + "value '" + std::string(got_value).substr(0, 60) + "' want '" + std::string(value).substr(0, 60) + "'";
    }
    if (next <= pos) return at + "no progress";
    pos = next;
  }
  return "";
}

}  // namespace qz_test
