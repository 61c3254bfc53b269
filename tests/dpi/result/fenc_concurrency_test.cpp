// Column-key cache under two threads: both miss the same new key, both may
// fetch it, one entry stays; pins are counted with interlocked operations;
// a session that ends beside the release of its key's last pin wipes the
// key once.
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "dpi/result/dpi_fenc.h"
#include "peer_fenc.h"
#include "qz/mem.h"
#include "dpi/stmt_fixture.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

struct FencThreads : StmtFixture {
  TempDir dir{"qzfenct_"};
  CwdGuard cwd;
};

TEST_F(FencThreads, TwoThreadsMissingOneKeyLeaveOneEntry) {
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  ASSERT_EQ(mkdir("femks", 0700), 0);
  EVP_PKEY* owner = qzp::fenc_make_rsa(1024);
  std::ofstream("femks/KEYOWNER_rsa_private.pem") << qzp::fenc_private_pem(owner);
  dpi_fenc_deinit();
  ASSERT_EQ(dpi_fenc_init(), 1);
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_FE_MODE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  open();
  qzp::fenc_keys keys(*peer, owner);
  dhstmt other = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &other), DSQL_SUCCESS);
  constexpr u32 ROUNDS = 8;
  for (u32 id = 1; id <= ROUNDS; ++id) {
    dpi_fenc_info info{};
    info.key_id = id;
    std::snprintf(info.key_name, sizeof info.key_name, "KEYOWNER");
    std::atomic<int> ready{0};
    auto run = [&](dhstmt h, i32* rc) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      u8 out[64];
      i32 n = 0;
      *rc = dpi_fenc_encrypt(static_cast<dpi_stmt*>(h), reinterpret_cast<const u8*>("value"), 5, &info, 2, out, &n);
    };
    i32 rc1 = 0, rc2 = 0;
    std::thread t1(run, stmt, &rc1), t2(run, other, &rc2);
    t1.join();
    t2.join();
    EXPECT_EQ(rc1, DPI_SUCCESS);
    EXPECT_EQ(rc2, DPI_SUCCESS);
    EXPECT_EQ(dpi_fenc_key_count(), id);
  }
  EXPECT_GE(keys.requests(), static_cast<int>(ROUNDS));
  EXPECT_EQ(dpi_fenc_pkey_count(), 1u);
  dpi_free_stmt(other);
  EVP_PKEY_free(owner);
}

// The end of a session beside the release of the last pin of its key: the
// key is freed once, by the one or the other, and nothing is left.  Runs
// until both orders were seen.
TEST_F(FencThreads, ASessionEndBesideTheLastReleaseFreesTheKeyOnce) {
  dpi_fenc_deinit();
  ASSERT_EQ(dpi_fenc_init(), 1);
  auto* c = static_cast<dpi_con*>(con);
  bool seen_pinned = false, seen_free = false;
  for (i64 gen = 1; !(seen_pinned && seen_free) && gen < 1000000; ++gen) {
    auto* k = static_cast<dpi_fenc_key*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_fenc_key), __FILE__, __LINE__));
    ASSERT_NE(k, nullptr);
    std::memset(k, 0, sizeof *k);
    k->key_id = 1;
    k->login_gen = gen;
    k->key_len = 32;
    dpi_fenc_key* pinned = dpi_con_keys_put(c, k);
    ASSERT_EQ(pinned, k);
    std::atomic<int> ready{0};
    std::thread holder([&] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      dpi_con_keys_release(pinned);
    });
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    dpi_con_drop_session_keys(c);
    (dpi_con_keys_ended_count() != 0 ? seen_pinned : seen_free) = true;
    holder.join();
    ASSERT_EQ(dpi_con_keys_count(), 0u);
    ASSERT_EQ(dpi_con_keys_ended_count(), 0u);
  }
  EXPECT_TRUE(seen_pinned && seen_free);
}

}  // namespace
