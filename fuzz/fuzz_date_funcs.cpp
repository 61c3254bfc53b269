// The date functions that read outside text or bytes, on arbitrary input:
// the age reader, EXTRACT from text, zone offset text, region names,
// percent-format conversion, PG field names, and the packed getters,
// validators and writers (into buffers of exactly 31 bytes).  Byte 0
// chooses the field code; the rest is the text or the packed bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qz/datefmt.h"
#include "qz/time.h"
#include "qz/types.h"

namespace {

void packed(const uint8_t* p, size_t n) {
  u8 dt[9] = {};
  std::memcpy(dt, p, n < sizeof dt ? n : sizeof dt);
  char* out = static_cast<char*>(std::malloc(31));  // exactly the promised size
  qzdt_to_char(nullptr, dt, out);
  qzdt2_to_char(nullptr, dt, out);
  qz_date_to_char(nullptr, dt, out);
  qz_time_to_char(dt + 3, out);
  std::free(out);
  i32 f[7];
  qzdt_decode(nullptr, dt, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
  qzdt2_decode(nullptr, dt, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
  (void)qzdt_datetime_validate(nullptr, dt);
  (void)qzdt2_datetime_validate(nullptr, dt);
  (void)qzdt_day_of_week(nullptr, dt);
  (void)qzdt_cmp(nullptr, dt, dt);
  (void)qzdt_diff_sec(nullptr, dt, dt);
  if (n >= 2) {
    const u32 first = p[0] % 40;
    u32 count = 1 + p[1] % 32;
    while ((first + count - 1) / 8 - first / 8 >= 4) count--;  // at most four bytes
    (void)qzdt_getbit(dt, first, count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const i32 part = data[0] % 16;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const u32 len = static_cast<u32>(size - 1);

  i32 out = 0;
  double dout = 0;
  (void)qztime_parse_extract_age_str(part, text, len, 0, &out, &dout);
  (void)qztime_parse_extract_str(nullptr, part, text, len, 0, &out);

  const std::string z(text, len);  // NUL-terminated copy for the text readers
  i16 tz = 0;
  if (qztime_check_time_zone(z.c_str(), &tz) == 0) {
    char buf[8];
    if (qztime_tz_to_str(tz, buf) != 0) abort();
  }
  char offset[8];
  if (qztime_time_zone_is_valid(z.c_str(), offset) == 1 && qztime_check_time_zone(offset, &tz) != 0) abort();

  char conv[76 + 8];
  std::memset(conv + 76, 0x5A, 8);
  const i32 n = qztime_convert_fmt(z.c_str(), conv);
  for (int i = 76; i < 84; i++)
    if (conv[i] != 0x5A) abort();
  if (n > 75 || (n >= 0 && std::strlen(conv) != static_cast<size_t>(n))) abort();

  nstr name{};
  name.len = len < 60 ? len : 60;
  std::memcpy(name.buf, text, name.len < sizeof name.buf ? name.len : sizeof name.buf);
  name.data = name.buf;
  (void)qztime_parse_date_part_field_for_pg(&name);

  packed(data + 1, size - 1);
  return 0;
}
