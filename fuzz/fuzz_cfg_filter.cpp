// Feeds arbitrary text to the configuration-value filter: it must never read
// past the text, and an accepted value holds no command separator.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/utl_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  std::string in(reinterpret_cast<const char*>(data), size);
  in = in.substr(0, in.find('\0'));
  if (utl_validate_and_filter(in.c_str()) == 1) {
    if (in.size() > 1024) std::abort();
    if (in.find_first_of(";|&\n\r`") != std::string::npos) std::abort();
    if (in.find("$(") != std::string::npos) std::abort();
  }
  return 0;
}
