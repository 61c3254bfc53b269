// Shared by the record reader targets: the input after its first byte as
// one record, its two-byte length header written over its first two bytes
// so the readers see a record whose header agrees with its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> fuzz_nrec_record(const uint8_t* data, size_t size) {
  std::vector<uint8_t> rec(data + 1, data + size);
  rec[0] = static_cast<uint8_t>((rec.size() >> 8) & 0x7F);
  rec[1] = static_cast<uint8_t>(rec.size());
  return rec;
}
