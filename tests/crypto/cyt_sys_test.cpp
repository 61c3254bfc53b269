// Start and stop of the layer: the reference count, a start while libcrypto
// is missing, the plug-in scan done once per full start, and the random
// numbers of the layer.
#include <string>

#include "crypto_test_util.h"
#include "elog/qz_dl.h"
#include "support/env_guard.h"
#include "qz/errcodes.h"

namespace {

// A null handle for whatever name is asked for makes each load attempt fail, so the layer sees a
// machine without libcrypto.
void* no_library(const char*) { return nullptr; }

class Sys : public ::testing::Test {
 protected:
  // The opener and the start count outlive a single test. A failed assertion can leave either of
  // them changed, so both are put back here before the next test runs.
  void TearDown() override {
    qz_cyt::set_opener(nullptr);
    while (g_cyt_inited != 0) cyt_sys_destroy(nullptr);
  }
};

}  // namespace

TEST_F(Sys, ReferenceCount) {
  EXPECT_EQ(cyt_sys_init(nullptr), 0);
  EXPECT_EQ(cyt_sys_init(nullptr), 0);
  EXPECT_EQ(g_cyt_inited, 2);
  cyt_sys_destroy(nullptr);
  EXPECT_EQ(g_cyt_inited, 1);
  // One start is still outstanding, so the handle slot must stay filled; only the stop that takes
  // the count from 1 to 0 empties it.
  EXPECT_NE(cyt_get_ssl_lib()[CYT_LIB_HANDLE].fn, nullptr);
  cyt_sys_destroy(nullptr);
  EXPECT_EQ(g_cyt_inited, 0);
  EXPECT_EQ(cyt_get_ssl_lib()[CYT_LIB_HANDLE].fn, nullptr);
  cyt_sys_destroy(nullptr);  // a stop without a start does nothing
  EXPECT_EQ(g_cyt_inited, 0);
}

TEST_F(Sys, MissingLibraryLeavesTheCountAtZeroAndALaterStartLoads) {
  qz_cyt::set_opener(no_library);
  EXPECT_EQ(cyt_sys_init(nullptr), EC_CAN_NOT_LOAD_DEFAULT_CRYPTO_ENGINE);
  EXPECT_EQ(g_cyt_inited, 0);
  u8 buf[8];
  // After the failed start these calls must report -1 instead of calling through entry points that
  // were not loaded.
  EXPECT_EQ(cyt_do_encrypt(nullptr, CYT_AES128_CBC, buf, 8, buf, 8, buf, 8), -1);
  EXPECT_EQ(cyt_hash_gen_digest(CYT_SHA256, buf, 8, buf, 8), -1);
  qz_cyt::set_opener(nullptr);
  EXPECT_EQ(cyt_sys_init(nullptr), 0);
  EXPECT_EQ(g_cyt_inited, 1);
}

TEST_F(Sys, PluginAddedAfterTheFirstStartNeedsAFullRestart) {
  TempDir work("qzsys_");
  CwdGuard cwd;
  ASSERT_EQ(chdir(work.path.c_str()), 0);
  EnvGuard svc("QZ_SVC_PATH", work.path);
  EnvGuard home("QZ_HOME", nullptr);
  mkdir((work / "external_crypto_libs").c_str(), 0755);
  ASSERT_EQ(cyt_sys_init(nullptr), 0);
  // 5040 is the one cipher id that the nameless plug-in offers, so finding it tells whether the
  // directory was scanned after the copy below.
  EXPECT_EQ(cyt_find_cipher_by_id(5040), nullptr);
  write_file(work / "external_crypto_libs/libtplug_noname.so",
             read_file(std::string(QZT_PLUGIN_DIR) + "/libtplug_noname.so"));
  ASSERT_EQ(cyt_sys_init(nullptr), 0);  // only counted
  EXPECT_EQ(cyt_find_cipher_by_id(5040), nullptr);
  // Both starts must be undone, 2 to 1 to 0, because only a start from zero scans the directory
  // again.
  cyt_sys_destroy(nullptr);
  cyt_sys_destroy(nullptr);
  ASSERT_EQ(cyt_sys_init(nullptr), 0);
  EXPECT_NE(cyt_find_cipher_by_id(5040), nullptr);
  // Two starts and one stop keep the plug-ins.
  ASSERT_EQ(cyt_sys_init(nullptr), 0);
  cyt_sys_destroy(nullptr);
  EXPECT_NE(cyt_find_cipher_by_id(5040), nullptr);
  cyt_sys_destroy(nullptr);
  EXPECT_EQ(qz_external_ciphers.n_plugins, 0u);
  EXPECT_EQ(qz_external_ciphers.loaded, 0u);
}

TEST_F(Sys, RandomTextAndKeys) {
  ASSERT_EQ(cyt_sys_init(nullptr), 0);
  char text[20];
  std::memset(text, '#', sizeof text);
  // Sixteen of twenty bytes are asked for. The '#' at index 16 must survive, which shows that no
  // terminator is added.
  cyt_gen_rand_str(nullptr, text, 16);
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(text[i]))) << i;
  EXPECT_EQ(text[16], '#');
  // With length 0 the first byte is still looked at: a zero there becomes 1, while the 'x' below
  // stays as it is.
  text[0] = '\0';
  cyt_gen_rand_str(nullptr, text, 0);
  EXPECT_EQ(text[0], 1);
  text[0] = 'x';
  cyt_gen_rand_str(nullptr, text, 0);
  EXPECT_EQ(text[0], 'x');
  cyt_cipher row{};
  row.key_size = 24;
  u8 key[24];
  u32 len = 0;
  EXPECT_EQ(cyt_generate_rand_key(nullptr, &row, key, 24, &len), 0);
  EXPECT_EQ(len, 24u);
  EXPECT_EQ(cyt_rand_seed("seed", 4), 1);
  EXPECT_EQ(cyt_rand_add("seed", 4, 0.0), 1);
  // A failed generator leaves no key behind.
  cyt_sys_destroy(nullptr);
  std::memset(text, '#', sizeof text);
  cyt_gen_rand_str(nullptr, text, 16);
  // The explicit length makes the comparison cover all sixteen zero bytes; a plain C string would
  // end at the first.
  EXPECT_EQ(std::string(text, 16), std::string(16, '\0'));
  EXPECT_EQ(text[16], '#');
  std::memset(key, 'k', sizeof key);
  // The 'k' filling shows that the failing call itself clears the key, and the length left at 24
  // by the earlier success must drop to 0.
  EXPECT_EQ(cyt_generate_rand_key(nullptr, &row, key, 24, &len), EC_FAILED_TO_GENERATE_KEY);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(bytes(key, key + 24), bytes(24, 0));
  EXPECT_EQ(cyt_rand_add("seed", 4, 0.0), -1);
}
