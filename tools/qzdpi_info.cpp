// qzdpi-info: prints what the library knows about itself and this machine.
#include <cstdio>

#include <unistd.h>

#include "qzdpi.h"

int main() {
  std::printf("qzdpi client library %s\n", QZ_VERSION_TEXT);
  std::printf("processors: %ld\n", sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("page size:  %ld\n", sysconf(_SC_PAGESIZE));
  return 0;
}
