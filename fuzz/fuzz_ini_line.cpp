// Feeds arbitrary bytes as a configuration-file image to the line cutter
// with the reader's limits (exact-size buffer, no terminator) and every
// line to the empty-line test and the name/value splitter; checks that
// positions always advance and stay inside the image and that the
// outputs fit their buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qz/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<char> image(data, data + size);
  const u32 n = static_cast<u32>(size);
  char line[4096], name[4096], value[4096];
  u32 pos = 0;
  while (pos < n) {
    const u32 left = n - pos;
    u32 next = 0;
    ini_read_line(image.data(), pos, line, left < 4096 ? left : 4095, &next, n);
    if (next <= pos || next > n) std::abort();
    const size_t len = strlen(line);
    if (len > 4095) std::abort();
    pos = next;
    if (ini_is_empty_line(line)) continue;
    if (ini_decode_line(line, name, value) == 1 && (strlen(name) > len || strlen(value) > len)) std::abort();
  }
  return 0;
}
