// The shared library's link contract: it needs only the system runtime
// (libc, pthread, dl, m, rt) and exports C names only.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "run_lines.h"

// The names come from the NEEDED entries of the dynamic section, so libraries that those pull in
// themselves are not looked at.
TEST(SharedLibrary, NeedsOnlyTheSystemRuntime) {
#ifdef QZ_SANITIZED_BUILD
  GTEST_SKIP() << "sanitizer runtimes are linked in this build";
#endif
  const std::set<std::string> allowed = {"libc.so.6", "libpthread.so.0", "libdl.so.2", "libm.so.6",
                                         "librt.so.1", "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"};
  auto lines = run_lines(std::string("readelf -d '") + QZ_SHARED_LIB + "' | grep NEEDED");
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) {
    auto a = l.find('['), b = l.find(']');
    ASSERT_NE(a, std::string::npos) << l;
    // readelf puts the name in brackets: from "[libm.so.6]" this takes "libm.so.6".
    std::string lib = l.substr(a + 1, b - a - 1);
    EXPECT_TRUE(allowed.count(lib)) << "unexpected dependency " << lib;
  }
}

TEST(SharedLibrary, ExportsOnlyCNames) {
  auto syms = run_lines(std::string("nm -D --defined-only '") + QZ_SHARED_LIB + "' | awk '{print $3}'");
  ASSERT_FALSE(syms.empty());
  for (const auto& s : syms) {
    // Searching backwards from position 0 can match only at the start, so the result is 0 just for
    // names that begin with the C++ mangling prefix.
    EXPECT_NE(s.rfind("_Z", 0), 0u) << "C++ symbol exported: " << s;
  }
}

// The dynamic symbol table is exactly the export list.
TEST(SharedLibrary, ExportsExactlyTheExportList) {
  std::set<std::string> listed;
  for (const auto& l : run_lines(std::string("grep -E '^[A-Za-z_]' '") + QZ_SOURCE_DIR + "/src/exports.txt'")) {
    // A line without a space is taken whole, since find then gives npos.
    listed.insert(l.substr(0, l.find(' ')));
  }
  ASSERT_FALSE(listed.empty());
  std::set<std::string> exported;
  for (const auto& s : run_lines(std::string("nm -D --defined-only '") + QZ_SHARED_LIB + "' | awk '{print $3}'")) {
    exported.insert(s);
  }
  // Checked both ways, so an unlisted export and a listed name with no symbol are each reported by
  // name.
  for (const auto& s : exported) EXPECT_TRUE(listed.count(s)) << "exported but not listed: " << s;
  for (const auto& s : listed) EXPECT_TRUE(exported.count(s)) << "listed but not exported: " << s;
}

TEST(SharedLibrary, LoadsAndResolvesTheFatalStop) {
  // RTLD_NOW binds undefined functions during the load, so one that cannot be resolved fails here
  // and not at its first call.
  void* h = dlopen(QZ_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  EXPECT_NE(dlsym(h, "qz_sys_halt"), nullptr);
  dlclose(h);
}
