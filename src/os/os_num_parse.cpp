// Text-to-number conversions with error-catalogue codes.
#include "os/os_num_parse.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// Callers may pass a null code when they do not need the result.
void put(i32* code, i32 v) {
  if (code) *code = v;
}

}  // namespace

i64 qz_atoi_with_code(const char* text, i32* code) {
  // The 64-bit form without its range error.
  i32 c;
  // The local c lets the range error be hidden: 99999999999999999999 returns LLONG_MAX with code
  // 0.
  const i64 v = qz_atoi64_with_code(text, &c);
  put(code, c == EC_DATA_OVERFLOW ? 0 : c);
  return v;
}

i64 qz_atoi64_with_code(const char* text, i32* code) {
  if (text == nullptr) {
    put(code, EC_INVALID_NUMBER);
    return 0;
  }
  char* end = nullptr;
  // strtoll leaves errno alone on success, so an old ERANGE must be cleared first.
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  // Trailing text is tested before range: "12x" returns 12 with EC_INVALID_NUMBER.
  if (*end != '\0')
    put(code, EC_INVALID_NUMBER);
  else if (errno == ERANGE && (v == LLONG_MAX || v == LLONG_MIN))
    put(code, EC_DATA_OVERFLOW);
  else
    put(code, 0);
  return static_cast<i64>(v);
}

double qz_atof_with_code(const char* text, i32* code) {
  if (text == nullptr) {
    put(code, EC_INVALID_NUMBER);
    return 0.0;
  }
  char* end = nullptr;
  errno = 0;
  // Overflow to infinity and underflow to zero both count as range errors, but a tiny nonzero
  // result is accepted even if strtod sets ERANGE.
  double v = std::strtod(text, &end);
  if (*end != '\0')
    put(code, EC_INVALID_NUMBER);
  else if (errno == ERANGE && (std::fabs(v) > DBL_MAX || v == 0.0))
    put(code, EC_DATA_OVERFLOW);
  else
    put(code, 0);
  return v;
}
