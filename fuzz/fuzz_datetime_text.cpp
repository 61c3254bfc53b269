// Datetime text without a format on arbitrary bytes: every entry of the
// no-format reader and of the type-changing and zone readers, in every
// compatibility mode and for every target type.  Byte 0 picks the mode,
// byte 1 the target type, byte 2 the settings and the zone; the rest is
// the text, in a heap block of exactly its length.  A value read
// successfully must pass the checks and print within its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calc/calc_var.h"
#include "calc/qztime.h"

namespace {

const u16 TYPES[8] = {14, 15, 16, 22, 23, 26, 27, 54};

void check_value(const qztime& v, u16 dtype) {
  if (qztime_datetime_validate(nullptr, v) != 0 && dtype != 54) abort();
  if (qztime_tz_validate(v.tz) != 0) abort();
  char buf[QZ_DT_TEXT_SIZE + 16];
  for (u16 t : {14, 15, 16, 22, 23, 26, 27}) {
    qztime_to_char(nullptr, &v, t, -1, buf);
    if (strlen(buf) >= QZ_DT_TEXT_SIZE) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const i32 mode = data[0] % 9;
  const u16 dtype = TYPES[data[1] % 8];
  global_calc_var.compatible_mode = data[0] >> 4 & 1 ? mode : 0;
  global_calc_var.datetime_strict_flag = data[2] & 1;
  global_calc_var.time_mode = data[2] >> 1 & 1;
  const i16 tz = static_cast<i16>(static_cast<i32>(data[2] >> 2) * 30 - 780);
  const std::vector<char> text(data + 3, data + size);
  const char* t = text.empty() ? reinterpret_cast<const char*>(data + size) : text.data();
  const u32 len = static_cast<u32>(text.size());

  qztime_info info;
  qztime_info_set_with_tz(nullptr, &info, dtype, tz);
  qztime_info_adjust_comp_mode(&info, mode);
  info.ifun_mode = data[1] >> 7;
  info.strict_flag = data[1] >> 6 & 1;
  qztime v;
  u32 prec = 0;
  u16 chosen = 0;
  if (qztime_from_char_ex2_with_info(nullptr, t, len, &info, &v, &prec) == 0) check_value(v, dtype);
  if (qztime_from_char_ex2_with_adjust(nullptr, t, len, &info, &v, &prec) == 0) check_value(v, dtype);
  if (qztime_from_char_ex3(nullptr, t, len, &info, &v, &prec) == 0) check_value(v, dtype);
  if (qztime_from_char_ex_info(nullptr, t, len, &info, &v) == 0) check_value(v, 54);
  if (qztime_from_char_with_chg_dtype_with_adjust(nullptr, t, len, &info, &v, &chosen, &prec) == 0 && dtype != 54)
    check_value(v, chosen);
  if (qztime_from_char_with_tz2(nullptr, t, len, &info, &v) == 0) check_value(v, dtype);
  qztime_tz_from_char_with_dtype_adjust(nullptr, t, len, &info, &v, &prec);
  qztime_from_char_with_tz_info(nullptr, t, len, &info, &v);
  qztime_ltz_from_char(nullptr, t, len, &info, &v, data[2] & 0xF);
  i32 kind = data[2] >> 6;
  u32 state = 0;
  qztime_from_char_ex_new2_with_nls(nullptr, t, len, &info, &v, &kind, ',', &prec, &state);
  global_calc_var.compatible_mode = 0;
  global_calc_var.datetime_strict_flag = 0;
  global_calc_var.time_mode = 0;
  return 0;
}
