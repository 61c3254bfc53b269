// Row-like data for compression tests and benchmarks: repeated records
// with a counter and some text, cut to the size asked for.
#pragma once

#include <cstdio>
#include <vector>

#include "os/os_types.h"

inline std::vector<u8> row_data(size_t n) {
  std::vector<u8> v;
  v.reserve(n + 80);
  for (u32 i = 0; v.size() < n; ++i) {
    char line[80];
    const int k = std::snprintf(line, sizeof line, "%08u|customer-%u|%u.%02u|2024-01-%02u;", i, i % 97, i * 7,
                                i % 100, 1 + i % 28);
    v.insert(v.end(), line, line + k);
  }
  v.resize(n);
  return v;
}
