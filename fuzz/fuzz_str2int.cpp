// The text-to-integer parsers on arbitrary bytes: codes from their lists,
// a value of 0 with every error, and the one-pass parser in agreement with
// the decimal parser on every text it accepts with up to 38 digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "calc/xdec.h"
#include "calc/xdec_cnvt.h"
#include "qz/errcodes.h"
#include "qz/types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char dec_char = (data[0] & 1) ? ',' : '.';
  std::vector<char> exact(data + 1, data + size);  // exactly len readable bytes
  const char* t = exact.empty() ? "" : exact.data();
  const u32 len = static_cast<u32>(exact.size());

  i64 v = 7;
  const i32 low = str2int64_low(t, len, dec_char, &v);
  if (low != 0 && v != 0) abort();
  if (low != 0 && low != STR2INT_EXPONENT && low != EC_DATA_OVERFLOW && low != EC_INVALID_NUMBER) abort();
  // The decimal parser keeps 38 significant digits: longer texts may round
  // differently there (4.4999...9 with 40 nines is 4.5 to it).
  u32 digits = 0;
  for (u32 i = 0; i < len; ++i) digits += t[i] >= '0' && t[i] <= '9';
  if (low == 0 && digits > 0 && digits <= 38) {
    xdec x;
    i64 slow;
    if (xdec_from_char_with_nls(&x, t, static_cast<i32>(len), dec_char) < 0) abort();
    if (xdec_get_int64(&x, &slow) != 0 || slow != v) abort();
  }
  i32 rc = str2int64_with_blank(t, len, dec_char, &v);
  if (rc != 0 && v != 0) abort();
  rc = str2int64(nullptr, t, len, &v);
  if (rc < 0 && v != 0) abort();
  char sign = '?';
  rc = str2int64_directly(nullptr, t, len, dec_char, &v, &sign);
  if ((rc < 0 && v != 0) || (sign != '+' && sign != '-')) abort();
  i32 code;
  const i64 w = nstr_to_lint64(nullptr, t, len, &code);
  if (code < 0 && w != 0) abort();
  nstr_to_lint64_for_cmp(t, len, dec_char, &code);
  double d;
  nstr_to_digit(t, len, &d);
  return 0;
}
