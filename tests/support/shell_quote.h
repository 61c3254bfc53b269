// A text as one word of a POSIX shell line, for the test commands that name
// files: the clone, and with it the scratch folders, may lie at a path with
// blanks or quotes in it.
#pragma once

#include <string>

// `s` in single quotes, each single quote of its own written '\''.
inline std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}
