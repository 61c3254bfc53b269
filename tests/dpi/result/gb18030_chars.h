// Character counting of GB18030 text as a GB18030 server counts it, for the
// LOB tests that compare a value's length with the bytes it stores.
#pragma once

#include <string>

#include "qz/base.h"

// GB18030 characters of stored bytes: a lead byte 0x81-0xFE starts two
// bytes when a two-byte code's second byte (0x40-0xFE but 0x7F) follows
// it, else four; any other byte is one; a character that the end cuts is
// one.
inline i64 gb18030_chars(const std::string& s) {
  i64 n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    const auto c = static_cast<u8>(s[i]);
    size_t w = 1;
    if (c >= 0x81 && c <= 0xFE) {
      const u8 d = i + 1 < s.size() ? static_cast<u8>(s[i + 1]) : 0x40;
      w = d >= 0x40 && d <= 0xFE && d != 0x7F ? 2 : 4;
    }
    i += w;
  }
  return n;
}
