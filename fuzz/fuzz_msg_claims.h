// The body length a message header claims (byte 6, little-endian), as
// the fuzz targets that play a peer read it.
#pragma once

#include <cstdint>

inline uint32_t fuzz_body_len(const uint8_t* hdr) {
  return static_cast<uint32_t>(hdr[6]) | (static_cast<uint32_t>(hdr[7]) << 8) |
         (static_cast<uint32_t>(hdr[8]) << 16) | (static_cast<uint32_t>(hdr[9]) << 24);
}
