// Pool statistics and dumps: extension counters, the peak reset, the block
// walkers against the pool's own accounting, and the dump texts byte for
// byte (console gate off and on, standard error always).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "knl/mem2.h"
#include "knl/mem2_limit.h"
#include "knl/mem2_pool.h"
#include "os/os_print.h"
#include "support/qzenv.h"

namespace {

using qz_test::make_env;

constexpr u64 kKiB = 1024;
constexpr u64 kMiB = 1024 * 1024;

// The format attribute has the compiler check each caller's arguments against the format string,
// which matters here because many of the values are 64 bits wide.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  // vsnprintf cuts at 511 characters plus the terminator and nothing checks for it, so a longer
  // expected text would come back shortened. Long texts are therefore joined from several calls.
  char buf[512];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search restarts one character after the last hit, so overlapping matches count too: "aa"
  // is found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

class PoolStat : public ::testing::Test {
 protected:
  qzenv env = make_env();
  std::vector<mem2_pool*> made;

  void TearDown() override {
    // Pools go in reverse order of creation and before the share pools, because a pool may still
    // hold a dedicated block taken from a share pool.
    for (auto it = made.rbegin(); it != made.rend(); ++it) mem2_pool_destroy(&env, *it);
    mem2_share_bak_pools_destroy(&env);
    // Limit items are addressed by number alone and belong to no pool or environment, so a budget
    // set by one test would still bind the next.
    for (u16 t = 1; t <= 3; t++) mem2_limit_item_deinit(t);
  }
  mem2_pool* make(const char* name, u64 size, u64 ext = 0) {
    mem2_pool* p = mem2_pool_create_low(&env, name, size, ext, 0, 0, 0, 0, nullptr, nullptr, __FILE__, __LINE__);
    // A failed creation is not recorded, so TearDown has only real pools to destroy. A test that
    // destroys a pool from here itself must also take it off the list.
    if (p) made.push_back(p);
    return p;
  }
  // The file name is fixed and the line is chosen by the test, so the site printed in a dump can
  // be foretold exactly.
  void* get(mem2_pool* pool, u64 n, i32 line) { return mem2_malloc_ex(&env, pool, n, 0, "stat_test.cpp", line); }

  // The block lines of a chunk, built from the walkers' answers.
  static std::string block_lines(void* chunk) {
    std::string out;
    for (void* b = mem2_oblk_first_block(chunk); b; b = mem2_eblk_next_block(b)) {
      i32 used;
      u64 size;
      const char* file;
      u32 line;
      mem2_eblk_block_info(b, &used, &size, &file, &line);
      // File and line are used only for blocks in use; a free block prints the words FREE BLOCK in
      // their place.
      if (used)
        out += fmt("BLOCK: addr(%p), is_used(T), size(%" PRId64 "), file(%s), line(%d)\n", b, static_cast<i64>(size),
                   file, static_cast<i32>(line));
      else
        out += fmt("BLOCK: addr(%p), is_used(F), size(%" PRId64 "), FREE BLOCK\n", b, static_cast<i64>(size));
    }
    return out;
  }
};

TEST_F(PoolStat, WalkersAgreeWithThePoolsAccounting) {
  mem2_pool* p = make("WALK", 200 * kKiB);
  ASSERT_NE(p, nullptr);
  // This is the area the pool was created with; extension chunks are reached through
  // mem2_get_next_eblk instead.
  void* org = mem3_tlsf_init_eblk_get(p->tlsf);
  u64 size0, used0;
  u32 n0, nu0;
  // The untouched area is one free block. Its size is the baseline for the header arithmetic
  // below.
  mem2_oblk_info(org, &size0, &used0, &n0, &nu0);
  EXPECT_EQ(n0, 1u);
  EXPECT_EQ(nu0, 0u);
  EXPECT_EQ(used0, 0u);

  void* a = get(p, 1000, 11);
  void* b = get(p, 3000, 22);
  void* c = get(p, 50, 33);
  // The freed block lies between two blocks still in use, so it cannot merge with a neighbour and
  // stays a hole of its own.
  mem2_free(&env, b);
  u64 size, used;
  u32 n, nu;
  mem2_oblk_info(org, &size, &used, &n, &nu);
  EXPECT_EQ(nu, 2u);
  EXPECT_EQ(n, 4u);  // a, the freed hole, c, the remainder
  // Every block costs 40 header bytes beyond its data; the chunk's total
  // is unchanged by splitting.
  EXPECT_EQ(size + (n - 1) * 40ull, size0);
  // The two used blocks hold at least what was asked, with at most one
  // unsplit remainder each.
  EXPECT_GE(used, 1050u);
  // With 1000 and 50 bytes asked for, the accepted range is 1050 up to but not including 1306.
  EXPECT_LT(used, 1050u + 2 * 128);
  // The used blocks carry their site.
  std::vector<u32> lines;
  // The walk goes through the area from its start, so the sites must appear in the order the
  // blocks were laid out: 11, then 33, with the hole and the remainder skipped.
  for (void* blk = mem2_oblk_first_block(org); blk; blk = mem2_eblk_next_block(blk)) {
    i32 u;
    const char* file;
    u32 line;
    mem2_eblk_block_info(blk, &u, nullptr, &file, &line);
    if (u) {
      EXPECT_STREQ(file, "stat_test.cpp");
      lines.push_back(line);
    }
  }
  EXPECT_EQ(lines, (std::vector<u32>{11, 33}));
  mem2_free(&env, a);
  mem2_free(&env, c);
  // With everything freed the neighbours merge again. The three extra headers, 120 bytes, turn
  // back into data, and the size returns exactly to the baseline.
  mem2_oblk_info(org, &size, &used, &n, &nu);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(size, size0);
}

TEST_F(PoolStat, ExtensionsCountedAndDedicatedBlocksReportedWhole) {
  // Extensions come from the OS, 4 MiB at least; an extension past the
  // sort budget becomes a dedicated block.
  mem2_pool* p = make("EXT", 1000);
  ASSERT_NE(p, nullptr);
  // Both outputs start at 1, so the zeros checked below must have been written by the call.
  u64 bytes = 1;
  u32 count = 1;
  EXPECT_EQ(mem2_pool_extended(&env, p, &bytes, &count), 0);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(count, 0u);
  // A null record asks for the first extension and a null answer ends the walk, so a pool without
  // extensions ends it at once.
  EXPECT_EQ(mem2_get_next_eblk(p, nullptr), nullptr);

  // 70000 bytes do not fit the pool's own 64 KiB, which forces the first extension. It must come
  // before the budget is set, or it would be refused as well.
  void* a = get(p, 70000, 1);
  ASSERT_EQ(p->extend_list_len, 1u);
  // The budget of 1 MiB is below the 4 MiB minimum of an extension, so the 5 MiB request, too big
  // for the existing chunk, has to become a dedicated block.
  mem2_limit_item_init(3, 1 * kMiB);
  mem2_pool_init_limit_type(p, 3);
  void* d = get(p, 5 * kMiB, 2);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(mem2_blk_get(d)->dedicated, 1u);
  EXPECT_EQ(mem2_pool_extend_num(p), 2u);
  EXPECT_EQ(mem2_pool_extended(&env, p, &bytes, &count), 0);
  EXPECT_EQ(count, 2u);
  // The list holds exactly two records here, so head plus tail is the whole sum.
  EXPECT_EQ(bytes, p->extend_head->size + p->extend_tail->size);

  mem2_eblk* chunk = mem2_get_next_eblk(p, nullptr);
  mem2_eblk* ded = mem2_get_next_eblk(p, chunk);
  EXPECT_EQ(mem2_get_next_eblk(p, ded), nullptr);
  ASSERT_EQ(chunk->kind, 0);
  ASSERT_EQ(ded->kind, 1);
  u64 size, used;
  u32 n, nu;
  // A dedicated block has no inner blocks to walk, so it reports itself as a single used block
  // with its full size in both figures.
  mem2_eblk_info(ded, &size, &used, &n, &nu);
  EXPECT_EQ(size, ded->size);
  EXPECT_EQ(used, ded->size);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(nu, 1u);
  mem2_eblk_info(chunk, &size, &used, &n, &nu);
  EXPECT_EQ(nu, 1u);
  // The chunk area handed to block_lines below starts 56 bytes into the record, while its first
  // block is addressed 8 bytes earlier, at 48.
  EXPECT_EQ(mem2_eblk_first_block(chunk), static_cast<u8*>(static_cast<void*>(chunk)) + 48);

  // The dump: the own area, then record 0 with its blocks, then record 1
  // (dedicated) without block lines.
  testing::internal::CaptureStderr();
  mem2_vv_debug_pool(p);
  std::string got = testing::internal::GetCapturedStderr();
  std::string want = "\n\n--------------------- .....\n\nnumber of extend blocks: 2\n";
  void* org = mem3_tlsf_init_eblk_get(p->tlsf);
  mem2_oblk_info(org, &size, &used, &n, &nu);
  // Sizes are printed in whole KiB, rounded down: 70000 bytes would show as 68K.
  want += fmt("ORG EBLK info:size(%" PRIu64 "K), used_size(%" PRIu64 "K), n_blks(%u), n_used_blks(%u)\n", size >> 10,
              used >> 10, n, nu);
  want += block_lines(org);
  mem2_eblk_info(chunk, &size, &used, &n, &nu);
  want += fmt("0TH EBLK info:size(%" PRIu64 "K), used_size(%" PRIu64 "K), n_blks(%u), n_used_blks(%u)\n", size >> 10,
              used >> 10, n, nu);
  want += block_lines(static_cast<u8*>(static_cast<void*>(chunk)) + 56);
  want += fmt("1TH EBLK info:size(%" PRIu64 "K), used_size(%" PRIu64 "K), n_blks(1), n_used_blks(1)\n",
              ded->size >> 10, ded->size >> 10);
  EXPECT_EQ(got, want);
  // The expected text was built with the same walkers the dump relies on, so this literal checks
  // one block's site independently of them.
  EXPECT_NE(got.find(", file(stat_test.cpp), line(1)\n"), std::string::npos);

  testing::internal::CaptureStderr();
  // Dumping the record of a dedicated block on its own prints nothing, which matches the missing
  // block lines in the full dump.
  mem2_vv_eblk_debug(ded);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  mem2_free(&env, a);
  mem2_free(&env, d);
}

TEST_F(PoolStat, PoolWithoutExtensionPrintsItsOwnAreaOnly) {
  mem2_pool* p = make("PLAIN", 100 * kKiB);
  void* a = get(p, 64, 7);
  testing::internal::CaptureStderr();
  mem2_vv_debug_pool(p);
  std::string got = testing::internal::GetCapturedStderr();
  // This shorter text occurs in the headers of the own area and of extensions alike. One hit here
  // and one for the ORG form below together rule out an extension header.
  EXPECT_EQ(count_of(got, "EBLK info"), 1u);
  EXPECT_EQ(count_of(got, "ORG EBLK info:size("), 1u);
  EXPECT_EQ(count_of(got, "BLOCK: addr("), 2u);  // the block and the remainder
  EXPECT_NE(got.find("number of extend blocks: 0\n"), std::string::npos);
  mem2_free(&env, a);
}

TEST_F(PoolStat, PeakResetFollowsTotalSize) {
  // Pools are listed once the pool system is started (share pools exist).
  ASSERT_EQ(mem2_share_pool_create_2(&env, 64, 1, 0, 1), 0);
  mem2_pool* p = make("PEAK", 1000);
  void* a = get(p, 70000, 1);
  mem2_free(&env, a);
  // One peak is put below its pool's total and the other above it, so the reset is shown to raise
  // as well as to lower. The first pool keeps its extension after the free, so the two totals
  // differ.
  p->peak_size = 1;
  mem2_pool* q = make("PEAK2", 1000);
  q->peak_size = q->total_size * 3;
  // The argument equals neither pool's total; each peak must take its own pool's total_size.
  EXPECT_EQ(mem2_pool_reset_peak_size(12345), 0);
  EXPECT_EQ(p->peak_size, p->total_size);
  EXPECT_EQ(q->peak_size, q->total_size);
}

TEST_F(PoolStat, PoolPrintTextsAndConsoleGate) {
  mem2_pool* p = make("PRINTED", 100 * kKiB);
  std::string want =
      fmt("mem2_pool information: (0x%llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p))) +
      fmt("buf = 0x%llx, buf_org = 0x0\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p->buf))) +
      fmt("is_shared = 0, magic_checked = %d, leak_checked = %d\n", p->magic_checked, p->leak_checked) +
      fmt("org_size       = 0x%llx\n", static_cast<unsigned long long>(p->org_size)) +
      fmt("total_size     = 0x%llx\n", static_cast<unsigned long long>(p->total_size)) +
      fmt("reserved       = 0x%llx\n", static_cast<unsigned long long>(p->reserved)) +
      fmt("extend_size    = 0x%llx\n", static_cast<unsigned long long>(p->extend_size)) + "size_target    = 0x0\n" +
      "free_list =====> \n" + "extend_list_len = 0\n";
  // The gate belongs to the process and is not closed again here, so the silent half runs only if
  // nothing has opened it before.
  if (!aq_print_is_enable()) {
    testing::internal::CaptureStdout();
    mem2_pool_print(p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    aq_enable_print();
  }
  testing::internal::CaptureStdout();
  mem2_pool_print(p);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
}

TEST_F(PoolStat, PoolsPrintTakesTheFirst512LargestFirst) {
  aq_enable_print();
  ASSERT_EQ(mem2_share_pool_create_2(&env, 64, 1, 0, 1), 0);
  // Sizes rise with creation, so the last pool of the list is the largest
  // and is the one left out.
  u32 before = g_mem2_pool_lst.count > 0 ? static_cast<u32>(g_mem2_pool_lst.count) : 0;
  ASSERT_LT(before, 512u);
  // This brings the list to 513 pools, one more than is printed: with one pool already listed, 512
  // are made. The assertion above keeps the unsigned subtraction from wrapping.
  u32 mine = 513 - before;
  for (u32 i = 0; i < mine; i++) {
    char name[32];
    std::snprintf(name, sizeof name, "P%03u", i);
    // Each pool is 8 KiB larger than the one before, so no two tie. Even the 512th has only 64 +
    // 511 * 8 = 4152 KiB, far below the share pool.
    ASSERT_NE(make(name, 64 * kKiB + i * 8 * kKiB), nullptr);
  }
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  mem2_pools_print();
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // A backward search limited to position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(err.rfind(std::string(99, '-') + "\n", 0), 0u);
  EXPECT_EQ(count_of(out, "pool["), 512u);
  // The summary lines go to standard output and the block dumps to standard error, so each stream
  // must show 512 pools by itself.
  EXPECT_EQ(count_of(err, "\n\n--------------------- .....\n\n"), 512u);
  // The share pool (64 MiB) is the largest and comes first.
  EXPECT_EQ(out.rfind(fmt("pool[%20s]", g_share_pool->name), 0), 0u);
  mem2_pool* left_out = made.back();
  // The last pool made is left out, so the one before it is the largest of the test's pools that
  // still gets printed.
  mem2_pool* first = made[made.size() - 2];
  std::string line = fmt("pool[%20s]:  total_size[%12" PRIu64 "] reserved[%12" PRIu64
                         "] extend_list[%4d] leak_list[%4d] n_alloc[%10d] n_free[%10d], diff[%8d]\n",
                         first->name, first->total_size, first->reserved, 0, 0, 0, 0, 0);
  // The share pool's line is skipped; the next line belongs to the test's largest printed pool.
  size_t second = out.find('\n') + 1;
  EXPECT_EQ(out.compare(second, line.size(), line), 0) << out.substr(0, 300);
  EXPECT_EQ(out.find(fmt("pool[%20s]", left_out->name)), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 3), "]\n\n");
  // Largest first.
  u64 last = UINT64_MAX;
  for (size_t at = out.find("total_size["); at != std::string::npos; at = out.find("total_size[", at + 1)) {
    // The offset 11 is the length of "total_size[". The number is padded to 12 columns, and
    // strtoull skips the leading blanks.
    u64 v = std::strtoull(out.c_str() + at + 11, nullptr, 10);
    EXPECT_LE(v, last);
    last = v;
  }
}

TEST_F(PoolStat, SharePoolDumpWalksEverySharePool) {
  // The first dump below expects a count of zero, which cannot hold if share pools are already
  // there.
  if (g_n_share_pools != 0) GTEST_SKIP() << "share pools exist in this process";
  testing::internal::CaptureStderr();
  mem2_vv_debug();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "n_global_share_pools: 0\n");

  ASSERT_EQ(mem2_share_pool_create_2(&env, 64, 1, 0, 2), 0);
  ASSERT_EQ(g_n_share_pools, 2);
  testing::internal::CaptureStderr();
  mem2_vv_debug();
  std::string got = testing::internal::GetCapturedStderr();
  // The text is already captured, so the pools can go before it is examined. TearDown makes the
  // same call again with none left.
  mem2_share_bak_pools_destroy(&env);
  EXPECT_EQ(got.rfind("n_global_share_pools: 2\n\n\nthe 0TH share pool info .....\n\nnumber of extend blocks: 0\n", 0),
            0u);
  EXPECT_NE(got.find("\n\nthe 1TH share pool info .....\n\n"), std::string::npos);
  EXPECT_EQ(count_of(got, "ORG EBLK info:size("), 2u);
}

}  // namespace
