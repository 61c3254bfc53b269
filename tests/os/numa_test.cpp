// NUMA placement: off unless the machine is dedicated; on the stand-in
// library (4 scripted nodes, calls recorded) the node choice, the block
// header and the bind mask; a stand-in missing an entry point or answering
// "unavailable" leaves NUMA off; the system's libnuma either way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <dlfcn.h>

#include "os_test_support.h"
#include "qz/os.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

u64 header_of(void* p) {
  u64 h;
  std::memcpy(&h, static_cast<u8*>(p) - 8, 8);
  return h;
}

// A working directory holding one stand-in build as "libnuma.so".
class Numa : public ::testing::Test {
 protected:
  void use(const char* build) {
    fs::copy_file(fs::path(QZ_NUMA_STANDIN_DIR) / build / "libnuma.so", fs::path(dir_.path) / "libnuma.so",
                  fs::copy_options::overwrite_existing);
    fs::current_path(dir_.path);
  }
  std::string record() {
    // Finds the library only if it is already loaded, so a test can also prove that it was never
    // opened.
    void* h = dlopen((fs::current_path() / "libnuma.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return "<not loaded>";
    auto rec = reinterpret_cast<const char* (*)()>(dlsym(h, "numa_standin_record"));
    std::string out = rec();
    reinterpret_cast<void (*)()>(dlsym(h, "numa_standin_clear"))();
    dlclose(h);
    return out;
  }
  void TearDown() override {
    // Also runs after tests that left NUMA off or have already shut it down, so it has to accept
    // both.
    os_numa_deinit();
    unsetenv("NUMA_STANDIN_AVAILABLE");
    unsetenv("NUMA_STANDIN_NODES");
  }
  SysfnGuard guard_;
  TempDir dir_{"qznuma_"};
  CwdGuard cwd_;
};

TEST_F(Numa, OffUnlessTheMachineIsDedicated) {
  use("whole");
  // Anything that asks for placement still has to work in this state, falling back to ordinary
  // memory.
  global_os_var.cpu_percent = 50;
  os_numa_init();
  EXPECT_EQ(os_numa_supported(), 0);
  EXPECT_EQ(record(), "<not loaded>");
  void* p = os_numa_alloc_onnode(100, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(header_of(p), 0xC800000000000000ull) << "tag only: from os_malloc";
  os_numa_free(p);
}

TEST_F(Numa, StandInPlacesBlocksAndBinds) {
  use("whole");
  global_os_var.cpu_percent = 100;
  os_numa_init();
  ASSERT_EQ(os_numa_supported(), 1);
  EXPECT_EQ(global_os_var.numa_nodes, 4);
  EXPECT_EQ(record(), "localalloc;");

  // Node 5 wraps to 5 % 4 = 1, and the size grows by the header: 100 + 8 = 108. Both show up in
  // the recorded call.
  void* p = os_numa_alloc_onnode(100, 5);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(header_of(p), 0xC800000000000000ull | 108);
  // The mask is the complement of the tag 0xC8 in the top byte, so it leaves just the size.
  EXPECT_EQ(header_of(p) & 0x37FFFFFFFFFFFFFFull, 108u);
  std::memset(p, 1, 100);
  os_numa_free(p);
  // os_numa_free is given no size, so the 108 passed on to the library must come from the header.
  EXPECT_EQ(record(), "onnode 108 1;free 108;");
  // Unlike node 5, these values are not wrapped: 300 % 4 would be 0, yet the block comes from
  // os_malloc.
  for (int node : {300, -1}) {
    void* q = os_numa_alloc_onnode(10, node);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(header_of(q), 0xC800000000000000ull);
    os_numa_free(q);
  }
  EXPECT_EQ(record(), "") << "nodes -1 and 300 never reach the library";
  void* l = os_numa_alloc(1);
  void* i = os_numa_alloc_interleaved(2);
  os_numa_free(l);
  os_numa_free(i);
  EXPECT_EQ(record(), "local 9;interleaved 10;free 9;free 10;");
  // Node 6 wraps to 6 % 4 = 2, and the mask has bit 2 set: 1 << 2 = 4. The size of 4 is the node
  // count.
  os_numa_bind(6);
  EXPECT_EQ(record(), "run 2;membind size 4 mask 4;");
  os_numa_bind(-1);
  EXPECT_EQ(record(), "");
}

TEST_F(Numa, StandInThatCannotServeLeavesNumaOff) {
  struct Case {
    const char* build;
    const char* available;
    // Each case breaks one condition only: a missing numa_alloc, an availability answer of -1, or
    // zero nodes.
    const char* nodes;
  } cases[] = {{"partial", "0", "4"}, {"whole", "-1", "4"}, {"whole", "0", "0"}};
  global_os_var.cpu_percent = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.build) + " " + c.available + " " + c.nodes);
    use(c.build);
    setenv("NUMA_STANDIN_AVAILABLE", c.available, 1);
    setenv("NUMA_STANDIN_NODES", c.nodes, 1);
    os_numa_init();
    EXPECT_EQ(os_numa_supported(), 0);
    EXPECT_EQ(global_os_var.numa_nodes, 0);
    void* p = os_numa_alloc(5);
    EXPECT_EQ(header_of(p), 0xC800000000000000ull);
    os_numa_free(p);
    // Ends this round before the next build is copied over the same file name.
    os_numa_deinit();
  }
}

TEST_F(Numa, SystemLibraryDecidesByItsOwnAnswer) {
#if defined(__SANITIZE_ADDRESS__)
  // The leak checker of this tool chain crashes at exit walking the dynamic
  // thread storage that libnuma leaves behind; the Release run covers this.
  GTEST_SKIP() << "not under AddressSanitizer";
#endif
  fs::current_path(dir_.path);  // no stand-in here
  void* h = dlopen("libnuma.so.1", RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) GTEST_SKIP() << "libnuma1 is not installed";
  auto available = reinterpret_cast<int (*)()>(dlsym(h, "numa_available"));
  auto nodes = reinterpret_cast<int (*)()>(dlsym(h, "numa_num_configured_nodes"));
  // libnuma reports -1 when it cannot be used, and its other functions may not be called then, so
  // the node count is asked for only after that check.
  const bool on = available() != -1 && nodes() > 0;
  global_os_var.cpu_percent = 100;
  os_numa_init();
  EXPECT_EQ(os_numa_supported(), on ? 1 : 0);
  void* p = os_numa_alloc_onnode(4096, 0);
  ASSERT_NE(p, nullptr);
  std::memset(p, 7, 4096);
  // With NUMA on, the size is 4096 + 8 = 4104; with it off, the header holds the tag alone and the
  // masked value is 0.
  EXPECT_EQ(header_of(p) & 0x37FFFFFFFFFFFFFFull, on ? 4104u : 0u);
  os_numa_free(p);
  os_numa_bind(0);
  dlclose(h);
}

}  // namespace
