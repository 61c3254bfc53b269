// OS allocator: block tags, guarded blocks and their fatal check, the
// reservation total and limits, size-class statistics, the limit set-up and
// the huge-page probe.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "os/os_mem.h"
#include "os_test_support.h"

// Blocks the library returns to the system heap pass through here; one
// watched area is examined on its way.
namespace {
// Holds the block start, which for a checked block is the caller's pointer minus 24. The hook
// clears it after one match, so a later block at the same address is not examined.
std::atomic<void*> g_watch_area{nullptr};
u64 g_watch_from, g_watch_len;
// -1 until the watched block comes through, then 1 if the window was all zero and 0 if not. The -1
// keeps "never freed" apart from "freed uncleared".
std::atomic<int> g_watch_zero{-1};
}  // namespace

extern "C" void __real_free(void* p);
// Follows the linker's --wrap=free convention: wrapped calls to free land here and __real_free
// reaches the real one. The window has to be read before that call, because the memory is no
// longer ours afterwards.
extern "C" void __wrap_free(void* p) {
  if (p && p == g_watch_area.load()) {
    const u8* b = static_cast<const u8*>(p) + g_watch_from;
    int zero = 1;
    for (u64 i = 0; i < g_watch_len; i++) zero &= b[i] == 0;
    g_watch_zero = zero;
    g_watch_area = nullptr;
  }
  __real_free(p);
}

namespace {

// Restores the settings, hooks, system-call table and accounting record.
class OsMem : public ::testing::Test {
 protected:
  SysfnGuard guard;
  // Taken while the fixture is constructed, before the test body changes anything. TearDown also
  // runs after a failed ASSERT, so the record is put back on that path too.
  os_mem_info saved_info = global_os_mem_info;
  void TearDown() override { global_os_mem_info = saved_info; }
};

using OsMemDeathTest = OsMem;

// Copies the bytes instead of casting the pointer, since the word may be unaligned: the trailing
// one at p + 100 is not on an 8-byte boundary when p is.
u64 word_at(const void* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

TEST_F(OsMem, PlainBlocksCarryTagZero) {
  // Size 0 must still yield a real block with a tag. The tag is the first byte of the 8-byte
  // header just before the caller's pointer.
  for (u64 n : {0ull, 1ull, 24ull, 4096ull}) {
    u8* p = static_cast<u8*>(os_malloc(n));
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(p[-8], OS_MEM_TAG_PLAIN);
    std::memset(p, 0xAB, n);
    os_free(p);
  }
  os_free(nullptr);
  EXPECT_EQ(os_chk_without_free(nullptr), 1);
  void* p = os_malloc(10);
  EXPECT_EQ(os_chk_without_free(p), 1);
  os_free(p);
}

TEST_F(OsMem, CheckedBlockLayoutAndReservation) {
  global_os_var.mem_check = 1;
  u64 before = os_mem_reserved_size();
  i32 over = -1;
  u8* p = static_cast<u8*>(os_malloc_ex(100, &over));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(over, 0);
  // For n = 100 the area starts at p - 24: address word (8), L (8), header (8), caller bytes
  // (100), then the address word again. L = 108 spans header and caller bytes, so the last word
  // sits at area + 16 + 108 = p + 100. Only L is reserved, not the full 132 bytes.
  u8* header = p - 8;
  u8* area = header - 16;
  EXPECT_EQ(header[0], OS_MEM_TAG_CHECKED);
  EXPECT_EQ(word_at(area), reinterpret_cast<u64>(area));
  EXPECT_EQ(word_at(area + 8), 108u);  // L = n + 8
  EXPECT_EQ(word_at(p + 100), reinterpret_cast<u64>(area));
  EXPECT_EQ(os_mem_reserved_size(), before + 108);
  EXPECT_EQ(os_mem_alloced(), before + 108);
  EXPECT_EQ(os_chk_without_free(p), 1);
  os_free(p);
  EXPECT_EQ(os_mem_reserved_size(), before);
}

TEST_F(OsMem, SecureClearZeroesNewCheckedBlocks) {
  global_os_var.secure_clear = 1;
  // Each round dirties the block before freeing it, so a later round that gets the same memory
  // back sees zeros only if the allocator cleared it. secure_clear alone, without mem_check,
  // already selects the checked layout.
  for (int round = 0; round < 4; round++) {
    u8* p = static_cast<u8*>(os_malloc(256));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[-8], OS_MEM_TAG_CHECKED);
    for (int i = 0; i < 256; i++) ASSERT_EQ(p[i], 0) << i;
    std::memset(p, 0x77, 256);
    os_free(p);
  }
}

TEST_F(OsMem, SecureClearZeroesCheckedBlocksBeforeRelease) {
  global_os_var.secure_clear = 1;
  u8* p = static_cast<u8*>(os_malloc(300));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0x6B, 300);
  // The window is the 8 header bytes plus the 300 caller bytes. It leaves out the address and
  // length words in front and the address word behind.
  g_watch_from = 16;  // from the header: L = 308 bytes
  g_watch_len = 308;
  g_watch_zero = -1;
  g_watch_area = p - 24;
  os_free(p);
  EXPECT_EQ(g_watch_zero.load(), 1);

  // The counter-case shows that the watcher does report leftover bytes, so the 1 above is not a
  // result it would give for any block. The window settings still hold because the size is again
  // 300.
  global_os_var.secure_clear = 0;  // without the switch the bytes stay
  global_os_var.mem_check = 1;
  p = static_cast<u8*>(os_malloc(300));
  std::memset(p, 0x6B, 300);
  g_watch_zero = -1;
  g_watch_area = p - 24;
  os_free(p);
  EXPECT_EQ(g_watch_zero.load(), 0);
}

TEST_F(OsMem, HugeMappingIsClearedUnmappedAndUnreserved) {
  // Two views of one shared file: os_free unmaps the first, the second shows
  // what was written before the unmapping.
  long page = sysconf(_SC_PAGESIZE);
  int fd = memfd_create("qz_huge", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 2 * page), 0);
  u8* view = static_cast<u8*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  u8* mapping = static_cast<u8*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(view, MAP_FAILED);
  ASSERT_NE(mapping, MAP_FAILED);
  u64 len = 2 * page;
  // Builds a huge block by hand: the tag in byte 0 and the low 56 bits of the length in bytes 1 to
  // 7, lowest first. With 4096-byte pages len is 8192 = 0x2000, so byte 1 is 0x00 and byte 2 is
  // 0x20.
  mapping[0] = OS_MEM_TAG_HUGE;
  for (int i = 1; i < 8; i++) mapping[i] = static_cast<u8>(len >> (8 * (i - 1)));
  std::memset(mapping + 8, 0x5C, len - 8);
  // The hand-made block was never counted, and os_free will subtract len. Reserving it first keeps
  // the unsigned total from dropping below its starting value.
  os_mem_reserve(len);
  u64 before = os_mem_reserved_size();
  global_os_var.secure_clear = 1;

  os_free(mapping + 8);
  EXPECT_EQ(os_mem_reserved_size(), before - len);
  for (u64 i = 0; i < len; i++) ASSERT_EQ(view[i], 0) << i;
  unsigned char vec[2];
  // mincore fails with ENOMEM when the range holds unmapped pages, which tells a real unmapping
  // from a mere clearing. vec needs one byte for each of the two pages.
  EXPECT_EQ(mincore(mapping, len, vec), -1);  // no longer mapped
  EXPECT_EQ(errno, ENOMEM);
  munmap(view, len);
  close(fd);
}

TEST_F(OsMemDeathTest, OverrunOfCheckedBlockHaltsOnFree) {
  use_printing_halt();
  global_os_var.mem_check = 1;
  u8* p = static_cast<u8*>(os_malloc(32));
  ASSERT_NE(p, nullptr);
  // With n = 32 this is the lowest-addressed byte of the trailing address word, so a one-byte
  // overrun already breaks the check.
  p[32] ^= 1;  // first byte past the caller's area
  EXPECT_DEATH(os_free(p), "halt\\(-1\\): mem2 magic check failed in os_free_with_check, system halt!");
  EXPECT_DEATH(os_chk_without_free(p), "mem2 magic check failed in os_free_with_check");
  // EXPECT_DEATH ran the calls in child processes, so this process still owns the block. Flipping
  // the same bit again restores the byte, and the final os_free must then pass the check.
  p[32] ^= 1;
  // Damage to the leading address word is caught the same way.
  p[-24] ^= 0x10;
  EXPECT_DEATH(os_free(p), "mem2 magic check failed in os_free_with_check");
  p[-24] ^= 0x10;
  os_free(p);
}

TEST_F(OsMem, ReservationAgainstBothLimits) {
  global_os_mem_info.reserved = 1000;
  global_os_mem_info.pct_limit = 0;
  global_os_mem_info.abs_limit = 0;
  EXPECT_EQ(os_mem_reserve_check(1ull << 40), 1);  // no limits: anything goes
  EXPECT_EQ(os_mem_is_overflow(), 0);

  global_os_mem_info.abs_limit = 2000;
  // 1000 + 1000 reaches the limit exactly and is allowed; only a total above the limit is refused.
  EXPECT_EQ(os_mem_reserve_check(1000), 1);
  EXPECT_EQ(os_mem_reserve_check(1001), 0);
  EXPECT_EQ(os_mem_reserved_size(), 1000u);  // checks change nothing
  EXPECT_EQ(os_mem_reserve(1000), 1);
  // os_mem_reserve adds first and judges the new total, so even a refused call has to be paid
  // back. The release of 1001 covers the accepted 1000 and the refused 1.
  EXPECT_EQ(os_mem_reserve(1), 0);
  EXPECT_EQ(os_mem_reserved_size(), 2001u);  // the addition stays
  os_mem_release(1001);
  EXPECT_EQ(os_mem_reserved_size(), 1000u);

  global_os_mem_info.pct_limit = 1500;
  EXPECT_EQ(os_mem_reserve_check(500), 1);
  EXPECT_EQ(os_mem_reserve_check(501), 0);  // the smaller limit rules
  EXPECT_EQ(os_mem_is_overflow(), 0);
  global_os_mem_info.reserved = 1501;
  EXPECT_EQ(os_mem_is_overflow(), 1);
  EXPECT_EQ(global_os_mem_info_get(), &global_os_mem_info);
}

TEST_F(OsMem, AbsoluteLimitRefusesWithoutLeavingTheReservation) {
  global_os_var.mem_check = 1;
  global_os_mem_info.abs_limit = 1ull << 30;
  global_os_mem_info.reserved = (1ull << 30) - 100;
  // L = 208 does not fit into the 100 bytes left. os_malloc must take its own addition back before
  // returning null, or each refusal would eat into the limit.
  EXPECT_EQ(os_malloc(200), nullptr);
  EXPECT_EQ(os_mem_reserved_size(), (1ull << 30) - 100);
  void* p = os_malloc(50);  // L = 58 stays within
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(os_mem_reserved_size(), (1ull << 30) - 42);
  os_free(p);
  EXPECT_EQ(os_mem_reserved_size(), (1ull << 30) - 100);

  // os_malloc_ex only reports; os_malloc_ex2 refuses.
  i32 over = 0;
  p = os_malloc_ex(200, &over);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(over, 1);
  os_free(p);
  EXPECT_EQ(os_malloc_ex2(200), nullptr);
  EXPECT_EQ(os_mem_reserved_size(), (1ull << 30) - 100);

  // A host whose state is not 4 does not enforce the limit.
  global_os_hook.host_state_get = [] { return 3; };
  p = os_malloc(200);
  EXPECT_NE(p, nullptr);
  os_free(p);
  global_os_hook.host_state_get = [] { return 4; };
  EXPECT_EQ(os_malloc(200), nullptr);
}

TEST_F(OsMem, OversizedRequestsFail) {
  // With the 8 header bytes this size becomes 2^63, and ~0ull + 8 wraps to 7. A wrapped size must
  // not reach the system heap, which would gladly return a tiny block.
  EXPECT_EQ(os_malloc(0x7FFFFFFFFFFFFFF8ull), nullptr);
  EXPECT_EQ(os_malloc(~0ull), nullptr);
  global_os_var.mem_check = 1;
  u64 before = os_mem_reserved_size();
  // Checked blocks add 32 bytes: this size again reaches 2^63, and ~0ull - 10 wraps to 21. The
  // reservation must be unchanged after both failures.
  EXPECT_EQ(os_malloc(0x7FFFFFFFFFFFFFE0ull), nullptr);
  EXPECT_EQ(os_malloc(~0ull - 10), nullptr);
  EXPECT_EQ(os_mem_reserved_size(), before);
}

TEST_F(OsMem, SizeClassesAndStatistics) {
  struct {
    u64 n;
    u32 k;
  } cases[] = {{0, 3}, {1, 4}, {8, 4}, {9, 5}, {24, 5}, {25, 6}, {1000, 10}, {1ull << 40, 41}};
  // The expected classes equal 1 plus the bit length of (n + 7) / 2. For n = 24 that is 31 / 2 =
  // 15, four bits, class 5; for n = 25 it is 16, five bits, class 6.
  for (auto& c : cases) EXPECT_EQ(os_mem_size_class(c.n), c.k) << c.n;
  EXPECT_EQ(os_mem_size_class(~0ull - 6), 1u);  // (n + 7) / 2 wraps to 0

  global_os_var.mem_stat = 1;
  global_os_var.mem_check = 1;
  os_mem_info_ini();
  void* a = os_malloc(9);
  void* b = os_malloc(24);
  void* c = os_malloc(1);
  EXPECT_EQ(global_os_mem_info.n_alloc[5], 2u);
  EXPECT_EQ(global_os_mem_info.n_alloc[4], 1u);
  // Frees count under the requested size, not under L: for b, L = 32 would fall into class 6 and
  // the two counts would not match.
  os_free(a);
  os_free(b);
  EXPECT_EQ(global_os_mem_info.n_free[5], 2u);
  EXPECT_EQ(global_os_mem_info.n_free[4], 0u);
  os_free(c);
  EXPECT_EQ(global_os_mem_info.n_free[4], 1u);
  os_mem_info_ini();
  EXPECT_EQ(global_os_mem_info.n_alloc[5], 0u);
  EXPECT_EQ(global_os_mem_info.n_free[5], 0u);
}

TEST_F(OsMem, InitSetsLimitsAndChecking) {
  u64 total, used, free_bytes, swap_total, swap_free;
  os_mem_info_get(&total, &used, &free_bytes, &swap_total, &swap_free);
  u64 machine = total + swap_total;
  // The 1 GiB limit set further down is accepted only if the machine has more than that.
  ASSERT_GT(machine, 1ull << 30);

  os_mem_init(100, 0);  // nothing asked
  EXPECT_EQ(global_os_mem_info.pct_limit, 0u);
  EXPECT_EQ(global_os_mem_info.abs_limit, 0u);
  EXPECT_EQ(global_os_var.mem_check, 0);

  global_os_mem_info.n_alloc[7] = 5;
  os_mem_init(50, 0);
  // Divides before multiplying, because the comparison is exact and another order of the
  // floating-point steps could round differently.
  EXPECT_EQ(global_os_mem_info.pct_limit, static_cast<u64>(static_cast<double>(machine) / 100.0 * 50));
  EXPECT_EQ(global_os_mem_info.abs_limit, 0u);
  EXPECT_EQ(global_os_var.mem_check, 1);
  EXPECT_EQ(global_os_mem_info.n_alloc[7], 0u);

  global_os_var.mem_check = 0;
  os_mem_init(100, 1);
  EXPECT_EQ(global_os_mem_info.pct_limit, 0u);
  EXPECT_EQ(global_os_mem_info.abs_limit, 1ull << 30);
  EXPECT_EQ(global_os_var.mem_check, 1);

  // More than the machine has: no limit at all, checking untouched.
  global_os_var.mem_check = 0;
  // The second argument counts GiB, so 1 << 20 asks for 2^50 bytes.
  os_mem_init(100, 1u << 20);
  EXPECT_EQ(global_os_mem_info.abs_limit, 0u);
  EXPECT_EQ(global_os_var.mem_check, 0);

  // With secure_clear on, blocks are checked already: the switch stays off.
  global_os_var.secure_clear = 1;
  os_mem_init(80, 0);
  EXPECT_NE(global_os_mem_info.pct_limit, 0u);
  EXPECT_EQ(global_os_var.mem_check, 0);

  os_mem_deinit();
  EXPECT_EQ(global_os_mem_info.pct_limit, 0u);
  EXPECT_EQ(global_os_mem_info.reserved, 0u);
  EXPECT_EQ(global_os_var.secure_clear, 0);
  EXPECT_EQ(global_os_var.mem_check, 0);
}

TEST_F(OsMem, HugePagesUnavailableClearsTheThreshold) {
  g_os_sysfn.mmap = [](void*, size_t, int, int, int, off_t) -> void* {
    errno = ENOMEM;
    return MAP_FAILED;
  };
  os_mem_set_hugeage_threshold(1 << 21);
  EXPECT_EQ(global_os_mem_info.huge_threshold, 0u);
  EXPECT_EQ(os_mem_hugepage_size, 1);
}

TEST_F(OsMem, MarkNoCoreCoversWholePagesOnly) {
  long page = sysconf(_SC_PAGESIZE);
  u8* m = static_cast<u8*>(mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(m, MAP_FAILED);
  // The start is rounded up to m + page and the end, m + 1 + 3 * page, down to m + 3 * page. In
  // the second call the end rounds down to m, below the start, so the range is empty.
  os_mem_mark_no_core(m + 1, 3 * page, page);  // pages 1 and 2
  os_mem_mark_no_core(m + 1, 10, page);        // no whole page: nothing
  munmap(m, 4 * page);
}
