/* A host program of the common code built against the installed headers
 * alone: it includes one family header under qz/ and links the installed
 * library through pkg-config.  Prints two checksums and a version text. */
#include <stdio.h>
#include <string.h>

#include "qz/elog.h"
#include "qz/util.h"

int main(void) {
  const char* nine = "123456789";
  char text[UTL_VERSION_TEXT_SIZE];
  u32 crc = utl_calc_crc32(nine, (u32)strlen(nine));
  u32 number = utl_version_to_number("V8.1.3.62", 0);
  printf("%08x %s\n", (unsigned)crc, utl_number_to_version(number, text));
  return 0;
}
