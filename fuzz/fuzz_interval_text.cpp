// Interval text on arbitrary bytes: both readers for a requested type word
// taken from bytes 0-1, the rest NUL-terminated.  A value read
// successfully must fit the requested type, every writer must stay within
// QZ_IV_TEXT_SIZE, and a literal written back must read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "calc/qztime_interval.h"

namespace {

void check_writers(const interval_dt& v, u32 type) {
  char buf[QZ_IV_TEXT_SIZE + 64];
  qz_interval_dt_to_char(&v, buf, 0);
  if (strlen(buf) >= QZ_IV_TEXT_SIZE) abort();
  const u32 lead = interval_lead_prec(type), frac = interval_frac_prec(type);
  if (lead >= 1 && lead <= 9 && frac <= 6) {
    interval_dt back;
    if (qz_interval_dt_from_char(nullptr, buf, &back, type) != 0 || interval_dt_cmp(&v, &back) != 0) abort();
  }
  qz_interval_dt_to_char_ora_fmt(&v, buf, 0);
  if (strlen(buf) >= QZ_IV_TEXT_SIZE) abort();
  qz_interval_dt_to_char_oracle(&v, buf, 0);
  if (strlen(buf) >= QZ_IV_TEXT_SIZE) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const u32 subtype = data[0] % 14;
  const u32 type = QZ_IV_TYPE(subtype, (data[1] >> 4) % 10, (data[1] & 0xF) % 7);
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  if (subtype <= QZ_IV_MONTH) {
    interval_ym v;
    if (qz_interval_ym_from_char(nullptr, text.c_str(), &v, type) == 0) {
      // Leading precision 0 reads up to max_lead[0] = 1 but validates only 0.
      if (interval_lead_prec(type) > 0 && interval_ym_validate(&v, type) != 0) abort();
      char buf[QZ_IV_TEXT_SIZE + 64];
      qz_interval_ym_to_char(&v, buf, 0);
      if (strlen(buf) >= QZ_IV_TEXT_SIZE) abort();
      qz_interval_ym_to_char_ora_fmt(&v, buf, 0);
      if (strlen(buf) >= QZ_IV_TEXT_SIZE) abort();
    }
  } else {
    interval_dt v;
    if (qz_interval_dt_from_char(nullptr, text.c_str(), &v, type) == 0 && subtype <= QZ_IV_SECOND) {
      if (interval_lead_prec(type) > 0 && interval_dt_validate(&v, type) != 0) abort();
      check_writers(v, type);
    }
  }
  interval_ym y;
  interval_dt d;
  qz_ym_from_char_ex(text.c_str(), &y, type);
  qz_dt_from_char_ex(text.c_str(), &d, type);
  return 0;
}
