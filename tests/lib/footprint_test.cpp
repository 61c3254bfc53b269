// What loading the library costs a process that never calls it: a small
// .bss (host-only tables and lookup indexes are allocated when first
// used) and little resident memory.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/shell_quote.h"

namespace {

// Size of one section of an ELF64 file, or -1.
long long section_size(const char* path, const char* name) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as empty, so it also ends here with -1.
  if (file.size() < sizeof(Elf64_Ehdr)) return -1;
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  // The whole section table must lie inside the file, and the name table's index inside the
  // section table, before shdr copies any entry.
  if (eh.e_shoff == 0 || eh.e_shstrndx >= eh.e_shnum ||
      eh.e_shoff + static_cast<unsigned long long>(eh.e_shnum) * sizeof(Elf64_Shdr) > file.size()) {
    return -1;
  }
  auto shdr = [&](int i) {
    Elf64_Shdr s;
    std::memcpy(&s, file.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof s);
    return s;
  };
  const Elf64_Shdr names = shdr(eh.e_shstrndx);
  for (int i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr s = shdr(i);
    if (names.sh_offset + s.sh_name >= file.size()) continue;
    // For .bss the size exists only in this header field, since the section takes up no bytes in
    // the file.
    if (std::strcmp(file.data() + names.sh_offset + s.sh_name, name) == 0) return static_cast<long long>(s.sh_size);
  }
  return -1;
}

}  // namespace

TEST(Footprint, BssStaysUnderOneMegabyte) {
  const long long bss = section_size(QZ_SHARED_LIB, ".bss");
  // A missing section or unreadable library gives -1 and fails here, instead of passing the upper
  // bound below.
  ASSERT_GE(bss, 0);
  std::printf("libqzdpi.so .bss: %lld bytes\n", bss);
  EXPECT_LT(bss, 1LL << 20);
}

TEST(Footprint, LoadingAddsUnderFourMegabytesResident) {
#ifdef QZ_SANITIZED_BUILD
  GTEST_SKIP() << "sanitizer shadow memory dominates the figures";
#endif
  const std::string cmd = sh_quote(QZT_LOAD_PROBE) + " " + sh_quote(QZ_SHARED_LIB);
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  long before = -1, after = -1;
  const int got = std::fscanf(p, "%ld %ld", &before, &after);
  // The pipe is closed before the count is checked, so a failed parse still reaps the probe; its
  // output must be read first.
  ASSERT_EQ(pclose(p), 0);
  ASSERT_EQ(got, 2);
  std::printf("resident: %ld KB before, %ld KB after loading (+%ld KB)\n", before, after, after - before);
  // Both figures are in KB, so the limit is 4096: growth of 4095 passes, 4096 fails.
  EXPECT_LT(after - before, 4 * 1024);
}
