// Loading libcrypto: the machine's library, and stand-in builds for the
// file search, missing entry points, the SHA-2 groups, the EVP switch and
// the 1.0 generation's thread support.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "crypto_test_util.h"
#include "elog/qz_dl.h"
#include "os/os_thread.h"
#include "support/env_guard.h"
#include "qz/errcodes.h"

namespace {

std::vector<std::string> g_asked;  // names the opener was asked for
std::string g_stub;                // stand-in opened for every name, or ""

void* recording_opener(const char* name) {
  g_asked.push_back(name);
  if (g_stub.empty()) return nullptr;
  return qz_dlopen2(g_stub.c_str());
}

void* recording_passthrough(const char* name) {
  g_asked.push_back(name);
  return qz_dlopen2(name);
}

std::string stub(const char* variant) { return std::string(QZT_STUB_CRYPTO_DIR) + "/" + variant + "/libcrypto.so"; }

const char* loaded_variant() {
  auto fn = reinterpret_cast<const char* (*)()>(qz_dlsym(cyt_get_ssl_lib()[CYT_LIB_HANDLE].fn, "stub_variant"));
  return fn != nullptr ? fn() : "";
}

class CytLib : public ::testing::Test {
 protected:
  void TearDown() override {
    while (g_cyt_inited != 0) cyt_sys_destroy(nullptr);
    cyt_ssl_lib_destroy();
    qz_cyt::set_opener(nullptr);
    cyt_set_enc_type(1);
    g_asked.clear();
    g_stub.clear();
  }
  // Loads one stand-in through the seam: the load status.
  static i32 load_stub(const char* variant) {
    g_stub = stub(variant);
    qz_cyt::set_opener(recording_opener);
    return cyt_load_ssl_lib() == 1 ? 0 : cyt_get_ssl_lib()[CYT_LIB_STATUS].status;
  }
};

}  // namespace

TEST_F(CytLib, MachineLibraryLoadsWithTheWholeEvpInterface) {
  ASSERT_EQ(cyt_load_ssl_lib(), 1);
  cyt_lib_slot* lib = cyt_get_ssl_lib();
  EXPECT_EQ(lib[CYT_LIB_STATUS].status, 0);
  EXPECT_EQ(cyt_get_enc_type(), 1);
  // Every named slot holds what the loader gives for its name.
  void* h = lib[CYT_LIB_HANDLE].fn;
  for (int i = 2; i < CYT_LIB_SLOT_COUNT; ++i) {
    const char* name = cyt_slot_infos[i].name;
    if (name == nullptr) {
      EXPECT_EQ(lib[i].fn, nullptr) << i;
      continue;
    }
    void* want = dlsym(h, name);
    if (i == CYT_LIB_EVP_PKEY_ID && want == nullptr) want = dlsym(h, "EVP_PKEY_get_id");
    EXPECT_EQ(lib[i].fn, want) << i << " " << name;
  }
  // The slots other subsystems index by number.
  EXPECT_EQ(lib[CYT_LIB_BIO_NEW_FILE].fn, dlsym(h, "BIO_new_file"));
  EXPECT_EQ(lib[CYT_LIB_EVP_PKEY_DECRYPT].fn, dlsym(h, "EVP_PKEY_decrypt"));
  EXPECT_EQ(lib[CYT_LIB_EVP_PKEY_ID].fn, dlsym(h, "EVP_PKEY_get_id"));  // the 3.x name
  // A second load keeps the table.
  EXPECT_EQ(cyt_load_ssl_lib(), 1);
  EXPECT_EQ(lib[CYT_LIB_HANDLE].fn, h);
  cyt_ssl_lib_destroy();
  for (int i = 0; i < CYT_LIB_SLOT_COUNT; ++i) EXPECT_EQ(lib[i].fn, nullptr) << i;
}

TEST_F(CytLib, NamesAreTriedInOrderAndAbsenceIsLoggedOnce) {
  ElogCapture log;
  qz_cyt::set_opener(recording_opener);
  EXPECT_EQ(cyt_sys_init(nullptr), EC_CAN_NOT_LOAD_DEFAULT_CRYPTO_ENGINE);
  const std::vector<std::string> order = {"./lib/libcrypto.so", "libcrypto-3.so", "libcrypto.so", "libcrypto.so.3",
                                          "libcrypto.so.1.1"};
  EXPECT_EQ(g_asked, order);
  EXPECT_EQ(cyt_get_ssl_lib()[CYT_LIB_STATUS].status, -115);
  EXPECT_EQ(cyt_get_ssl_lib()[CYT_LIB_HANDLE].fn, nullptr);
  EXPECT_EQ(ElogCapture::count("fail to load libcrypto.so, "), 1);
  EXPECT_EQ(g_cyt_inited, 0);
}

TEST_F(CytLib, PrivateCopyUnderTheWorkingDirectoryWins) {
  TempDir dir("qzcytlib_");
  mkdir((dir / "lib").c_str(), 0755);
  write_file(dir / "lib/libcrypto.so", read_file(stub("nofetch")));
  CwdGuard cwd;
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  EnvGuard home("QZ_HOME", dir.path);
  qz_cyt::set_opener(recording_passthrough);
  ASSERT_EQ(cyt_load_ssl_lib(), 1);
  EXPECT_EQ(g_asked, std::vector<std::string>{"./lib/libcrypto.so"});
  EXPECT_STREQ(loaded_variant(), "nofetch");
}

TEST_F(CytLib, StandInsDecideStatusAndEvpSwitch) {
  struct Case {
    const char* variant;
    i32 status;
    i32 enc_type;  // -1: not loaded
  } cases[] = {
      {"full", 0, 1},
      {"noreq", EC_INITIAL_DEFAULT_CRYPTO_ENGINE_FAIL, -1},   // a required name missing
      {"nosha384", 0, 1},                                     // a whole SHA-2 group missing
      {"sha384nofinal", EC_INITIAL_DEFAULT_CRYPTO_ENGINE_FAIL, -1},  // SHA384_Init without SHA384_Final
      {"nofetch", 0, 0},                                      // 1.1 style: no fetch functions
      {"v10", 0, 0},                                          // 1.0 style
  };
  for (const Case& c : cases) {
    cyt_set_enc_type(1);
    EXPECT_EQ(load_stub(c.variant), c.status) << c.variant;
    const bool loaded = cyt_get_ssl_lib()[CYT_LIB_HANDLE].fn != nullptr;
    EXPECT_EQ(loaded, c.enc_type >= 0) << c.variant;
    if (loaded) {
      EXPECT_EQ(cyt_get_enc_type(), c.enc_type) << c.variant;
      EXPECT_STREQ(loaded_variant(), c.variant);
    } else {
      for (int i = 2; i < CYT_LIB_SLOT_COUNT; ++i) EXPECT_EQ(cyt_get_ssl_lib()[i].fn, nullptr) << c.variant;
    }
    cyt_ssl_lib_destroy();
  }
}

TEST_F(CytLib, SuccessfulLoadClearsAnEarlierFailure) {
  EXPECT_EQ(load_stub("noreq"), -116);
  EXPECT_EQ(load_stub("full"), 0);
  EXPECT_EQ(cyt_get_ssl_lib()[CYT_LIB_STATUS].status, 0);
}

TEST_F(CytLib, OldGenerationGetsLockCallbacksThatComeAndGo) {
  g_stub = stub("v10");
  qz_cyt::set_opener(recording_opener);
  ASSERT_EQ(cyt_sys_init(nullptr), 0);
  void* h = cyt_get_ssl_lib()[CYT_LIB_HANDLE].fn;
  auto lock_cb = reinterpret_cast<void* (*)()>(qz_dlsym(h, "stub_locking_callback"));
  auto id_cb = reinterpret_cast<void* (*)()>(qz_dlsym(h, "stub_threadid_callback"));
  auto id_value = reinterpret_cast<unsigned long (*)(void*)>(qz_dlsym(h, "stub_threadid_value"));
  ASSERT_TRUE(lock_cb && id_cb && id_value);
  EXPECT_EQ(lock_cb(), reinterpret_cast<void*>(&cyt_set_locking_fun_callback));
  EXPECT_EQ(id_cb(), reinterpret_cast<void*>(&cyt_threadid_fun_callback));
  EXPECT_EQ(id_value(nullptr), static_cast<u32>(os_thread_self_id()));
  // The locks work: take and release each of the library's four.
  for (int n = 0; n < 4; ++n) {
    cyt_set_locking_fun_callback(1 | 8, n, __FILE__, __LINE__);
    cyt_set_locking_fun_callback(2 | 8, n, __FILE__, __LINE__);
  }
  dlopen(stub("v10").c_str(), RTLD_NOW | RTLD_NOLOAD);  // keep the stand-in while asking it afterwards
  cyt_sys_destroy(nullptr);
  EXPECT_EQ(lock_cb(), nullptr);
  EXPECT_EQ(id_cb(), nullptr);
}

TEST_F(CytLib, EvpObjectsByCipherId) {
  ASSERT_EQ(cyt_load_ssl_lib(), 1);
  struct Case {
    u32 id;
    const EVP_CIPHER* (*want)();
  } cases[] = {
      {65, EVP_sm4_ecb},           {96, EVP_sm4_ecb},           {66, EVP_sm4_cbc},          {80, EVP_sm4_cbc},
      {68, EVP_sm4_cfb128},        {72, EVP_sm4_ofb},           {257, EVP_des_ede_ecb},     {288, EVP_des_ede_ecb},
      {258, EVP_des_ede_cbc},      {272, EVP_des_ede_cbc},      {260, EVP_des_ede_cfb64},   {264, EVP_des_ede_ofb},
      {4865, EVP_des_ede3_ecb},    {4896, EVP_des_ede3_ecb},    {4866, EVP_des_ede3_cbc},   {4880, EVP_des_ede3_cbc},
      {4868, EVP_des_ede3_cfb64},  {4872, EVP_des_ede3_ofb},    {513, EVP_aes_128_ecb},     {544, EVP_aes_128_ecb},
      {514, EVP_aes_128_cbc},      {528, EVP_aes_128_cbc},      {516, EVP_aes_128_cfb128},  {517, EVP_aes_128_cfb1},
      {518, EVP_aes_128_cfb8},     {520, EVP_aes_128_ofb},      {1025, EVP_aes_192_ecb},    {1026, EVP_aes_192_cbc},
      {1028, EVP_aes_192_cfb128},  {1029, EVP_aes_192_cfb1},    {1030, EVP_aes_192_cfb8},   {1032, EVP_aes_192_ofb},
      {2049, EVP_aes_256_ecb},     {2080, EVP_aes_256_ecb},     {2050, EVP_aes_256_cbc},    {2064, EVP_aes_256_cbc},
      {2052, EVP_aes_256_cfb128},  {2053, EVP_aes_256_cfb1},    {2054, EVP_aes_256_cfb8},   {2056, EVP_aes_256_ofb},
  };
  for (const Case& c : cases) EXPECT_EQ(cyt_evp_get_cipher(c.id), c.want()) << c.id;
  for (u32 id : {129u, 130u, 132u, 136u, 160u, 144u, 4096u, 2304u, 2688u, 0u, 67u, 261u, 2051u, 5000u})
    EXPECT_EQ(cyt_evp_get_cipher(id), nullptr) << id;
}

TEST_F(CytLib, FetchedObjectsComeAndGo) {
  ASSERT_EQ(cyt_load_ssl_lib(), 1);
  EXPECT_EQ(cyt_global_evp_cache_init(), 0);
  u32 n = 0;
  const cyt_cipher* rows = cyt_get_syscips(&n);
  EXPECT_NE(rows[31].lib_cipher, nullptr);  // AES256_CBC
  EXPECT_NE(rows[40].lib_cipher, nullptr);  // SHA256
  EXPECT_EQ(EVP_CIPHER_get_nid(static_cast<const EVP_CIPHER*>(rows[31].lib_cipher)), NID_aes_256_cbc);
  EXPECT_EQ(cyt_global_evp_cache_deinit(), 0);
  for (u32 i = 0; i < n; ++i) EXPECT_EQ(rows[i].lib_cipher, nullptr) << i;
}

TEST_F(CytLib, EvpDigestFinalNeedsTheWholeDigest) {
  ASSERT_EQ(cyt_load_ssl_lib(), 1);
  void* ctx = nullptr;
  ASSERT_EQ(cyt_hash_init_evp(CYT_SHA256, &ctx), 1);
  EXPECT_EQ(cyt_hash_update_evp(ctx, "abc", 3), 1);
  u8 out[32];
  EXPECT_EQ(cyt_hash_final_evp(CYT_SHA256, ctx, out, 31), -1);
  EXPECT_EQ(cyt_hash_final_evp(CYT_SHA256, ctx, out, 32), 32);  // the context was left untouched
  EXPECT_EQ(to_hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(cyt_hash_final_evp(4096, ctx, out, 32), -1);
  cyt_cleanup(CYT_SHA256, ctx);
}
