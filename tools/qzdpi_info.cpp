// qzdpi-info: prints what the library knows about itself and this machine.
#include <cstdio>

#include <unistd.h>

#include "elog/crc.h"
#include "qzdpi.h"

int main() {
  std::printf("qzdpi client library %s\n", QZ_VERSION_TEXT);
  std::printf("processors: %ld\n", sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("page size:  %ld\n", sysconf(_SC_PAGESIZE));
  // Check values of "123456789": CRC-32 cbf43926, CRC-32C e3069283.
  const u32 c32 = utl_calc_crc32("123456789", 9);
  const u32 c32c = utl_calc_crc32c_fast("123456789", 9);
  const bool crc_ok = c32 == 0xCBF43926u && c32c == 0xE3069283u;
  std::printf("crc check:  crc32 %08x crc32c %08x %s\n", c32, c32c, crc_ok ? "ok" : "FAILED");
  return crc_ok ? 0 : 1;
}
