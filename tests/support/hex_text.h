// Bytes written as two hex digits each, spaced: for messages that name a
// byte sequence a test used.
#pragma once

#include <string>

inline std::string spaced_hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}
