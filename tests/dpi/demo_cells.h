// Cells of the test peer's demo store, as the fetch tests fill their tables.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "peer_demo.h"

namespace {

// A 4-byte integer, in host order as the store keeps it.
inline qzp::peer_demo::cell int_cell(int32_t v) {
  qzp::peer_demo::cell c;
  c.null = false;
  c.v.resize(4);
  std::memcpy(c.v.data(), &v, 4);
  return c;
}

inline qzp::peer_demo::cell text_cell(const std::string& s) {
  qzp::peer_demo::cell c;
  c.null = false;
  c.v.assign(s.begin(), s.end());
  return c;
}

inline qzp::peer_demo::cell null_cell() { return {}; }

}  // namespace
