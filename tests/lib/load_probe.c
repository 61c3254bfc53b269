/* Loads a shared library and prints the resident memory, in KB, before
 * and after: "<before> <after>".  Used by tests/lib to measure what
 * loading libqzdpi.so alone costs a process. */
#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

static long resident_kb(void) {
  long pages_total = 0, pages_resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == NULL) return -1;
  if (fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = -1;
  fclose(f);
  return pages_resident < 0 ? -1 : pages_resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  long before = resident_kb();
  void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (h == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  long after = resident_kb();
  printf("%ld %ld\n", before, after);
  return 0;
}
