// Text to number by format: random text under random models, NLS strings
// and numeric characters, in compatibility modes 0, 2 and 7.
//
// Input: byte 0 the mode and flags, bytes 1-2 the numeric characters, then
// the format, 0xFF, the text, and optionally 0xFF and the NLS string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calc/num_fmt.h"
#include "qz/calc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const i32 MODES[3] = {0, 2, 7};
  global_calc_var.compatible_mode = MODES[data[0] % 3];
  const char num_chars[2] = {static_cast<char>(data[1]), static_cast<char>(data[2])};
  const char* p = reinterpret_cast<const char*>(data + 3);
  const char* end = reinterpret_cast<const char*>(data + size);
  const char* fields[3] = {p, nullptr, nullptr};
  size_t lens[3] = {0, 0, 0};
  int nf = 0;
  for (const char* q = p;; ++q) {
    if (q == end || static_cast<unsigned char>(*q) == 0xFF) {
      lens[nf] = static_cast<size_t>(q - fields[nf]);
      if (q == end || nf == 2) break;
      fields[++nf] = q + 1;
    }
  }
  std::vector<char> fmt(fields[0], fields[0] + lens[0]);
  std::vector<char> text(fields[1] ? fields[1] : p, fields[1] ? fields[1] + lens[1] : p);
  std::vector<char> nls(fields[2] ? fields[2] : p, fields[2] ? fields[2] + lens[2] : p);
  xdec out;
  const i32 rc = char_to_dec_with_fmt_nls(
      nullptr, text.empty() ? "" : text.data(), static_cast<i32>(text.size()), fmt.empty() ? "" : fmt.data(),
      static_cast<i32>(fmt.size()), fields[2] ? (nls.empty() ? "" : nls.data()) : nullptr,
      static_cast<i32>(nls.size()), (data[0] & 0x80) ? num_chars : nullptr, &out);
  if (rc != 0 && rc != EC_INVALID_NUMBER && rc != EC_INVALID_NUMBER_FORMAT && rc != EC_INVALID_NLS_PARAMETER_STRING &&
      rc != EC_DATA_OVERFLOW)
    abort();
  if (rc == 0) {
    char back[NUM_FMT_OUT_SIZE];
    xdec_to_char_with_fmt(nullptr, &out, back, fmt.empty() ? "" : fmt.data(), static_cast<i32>(fmt.size()), nullptr);
  }
  return 0;
}
