// The event-log file-name check on arbitrary names: byte 0 picks one of a
// few instance names, the rest is the name, copied to a block of exactly its
// length plus the terminator so that any read past it is caught.  The answer
// is 0 or 1, and 1 only for names that begin with "qz_" and end in ".log"
// (letter case ignored).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "qz/elog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const insts[] = {"INST", "A", "qz", "_2024"};
  if (size < 1) return 0;
  elog_dll_set_inst_name(insts[data[0] % 4]);
  std::vector<char> name(data + 1, data + size);
  name.push_back('\0');
  const size_t n = std::strlen(name.data());
  const i32 r = elog_file_check_inst_name(name.data());
  if (r != 0 && r != 1) abort();
  if (r == 1 && (n < 7 || strncasecmp(name.data(), "qz_", 3) != 0 || strcasecmp(name.data() + n - 4, ".log") != 0))
    abort();
  return 0;
}
