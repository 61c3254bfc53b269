/* A host program of the common code built against the installed headers
 * alone: it includes a family header under qz/ and links the installed
 * library through pkg-config.  Prints the CRC-32 of the check string. */
#include <stdio.h>
#include <string.h>

#include "qz/elog.h"

int main(void) {
  const char* nine = "123456789";
  u32 crc = utl_calc_crc32(nine, (u32)strlen(nine));
  printf("%08x\n", (unsigned)crc);
  return 0;
}
