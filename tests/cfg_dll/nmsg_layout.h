// The oracle of the watcher message tests: a layout appended field by
// field, (width, value) or raw bytes, as the message tables give them.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "qz/base.h"

struct nmsg_layout {
  std::vector<u8> b;
  nmsg_layout& le(u64 v, int w) {
    for (int i = 0; i < w; ++i) b.push_back(static_cast<u8>(v >> (8 * i)));
    return *this;
  }
  nmsg_layout& raw(const void* p, size_t n) {
    const u8* s = static_cast<const u8*>(p);
    b.insert(b.end(), s, s + n);
    return *this;
  }
  nmsg_layout& str(const std::string& s) { return raw(s.data(), s.size()); }
  // n bytes: the text, zero-padded.
  nmsg_layout& pad(const std::string& s, size_t n) {
    std::string t = s.substr(0, n);
    t.resize(n, '\0');
    return str(t);
  }
  // u16 length, then the bytes.
  nmsg_layout& counted(const std::string& s) { return le(s.size(), 2).str(s); }
};

// Reads back a little-endian value of a built buffer.
inline u64 nmsg_le_at(const u8* p, size_t off, int w) {
  u64 v = 0;
  for (int i = 0; i < w; ++i) v |= static_cast<u64>(p[off + i]) << (8 * i);
  return v;
}
