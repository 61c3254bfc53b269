// Text-to-number conversions that report trailing characters and range
// errors as error-catalogue codes.  The code out may be null; the
// conversion result is returned in every case.
#pragma once

#include "os/os_types.h"

#define EC_INVALID_NUMBER (-6128)  // "Invalid number"
#define EC_DATA_OVERFLOW (-6102)   // "Data overflow"

// Base 10, leading white space and a sign accepted.  -6128 when any
// character follows the number; out-of-range values saturate silently.
QZ_API i64 qz_atoi_with_code(const char* text, i32* code);
// As qz_atoi_with_code, and -6102 when the value is out of range.
QZ_API i64 qz_atoi64_with_code(const char* text, i32* code);
// -6128 for trailing characters; -6102 on overflow beyond the largest
// finite double or underflow to 0.
QZ_API double qz_atof_with_code(const char* text, i32* code);
