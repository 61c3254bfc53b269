// Lowers the body lengths that fuzz inputs claim in message headers.  A
// header may claim up to COMM_MSG_MAX bytes; the receive then allocates
// that much before the rest arrives, and under the address sanitizer each
// such allocation and release costs hundreds of megabytes of shadow
// writes.  A claim between CLAIM_CAP and the maximum becomes CLAIM_CAP:
// still far above the inline receive area and above what any input
// carries, so the receive takes the same path (grow, then meet the cut
// link) with a smaller buffer.  Claims above the maximum stay as they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qz/comm.h"

constexpr uint32_t FUZZ_CLAIM_CAP = 1u << 20;
static_assert(FUZZ_CLAIM_CAP > COMM_MSG_RECV_CAP, "the receive must still grow its buffer");

// The body length a message header claims (byte 6, little-endian).
inline uint32_t fuzz_body_len(const uint8_t* hdr) {
  return static_cast<uint32_t>(hdr[6]) | (static_cast<uint32_t>(hdr[7]) << 8) |
         (static_cast<uint32_t>(hdr[8]) << 16) | (static_cast<uint32_t>(hdr[9]) << 24);
}

// Walks p[0..n) as messages (64-byte header, then the body) and lowers
// each claim in place.
inline void fuzz_lower_claims(uint8_t* p, size_t n) {
  size_t off = 0;
  while (n - off >= COMM_MSG_HDR_SIZE) {
    uint8_t* h = p + off;
    uint32_t len = fuzz_body_len(h);
    if (len > FUZZ_CLAIM_CAP && len <= COMM_MSG_MAX_BODY) {
      len = FUZZ_CLAIM_CAP;
      for (int i = 0; i < 4; i++) h[6 + i] = static_cast<uint8_t>(len >> (8 * i));
    }
    if (len > n - off - COMM_MSG_HDR_SIZE) return;
    off += COMM_MSG_HDR_SIZE + len;
  }
}
