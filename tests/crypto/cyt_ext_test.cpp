// External cipher plug-ins built by the tests: registration by name and
// type, the validation of each cipher with its event-log lines, the
// directory search, the refusal of unsafe places, and the plug-in ciphers,
// digests, keys and random generators reached through the layer.
#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <csignal>

#include <string>
#include <vector>

#include "crypto_test_util.h"
#include "support/env_guard.h"
#include "qz/errcodes.h"

namespace {

std::string built(const char* variant) {
  return std::string(QZT_PLUGIN_DIR) + "/libtplug_" + variant + ".so";
}

// Copies plug-in builds into dir under their own (or a given) file name.
void install(const TempDir& dir, const char* variant, const char* as = nullptr) {
  const std::string name = as != nullptr ? as : std::string("libtplug_") + variant + ".so";
  write_file(dir / name, read_file(built(variant)));
}

const u8* iv() { return reinterpret_cast<const u8*>(default_iv_text()); }

// The layer started without any plug-in directory; plug-ins are then
// loaded one by one in a known order.
class Ext : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(dir_.path.c_str()), 0);  // no "external_crypto_libs" here
    ASSERT_EQ(cyt_sys_init(nullptr), 0);
    ASSERT_EQ(qz_external_ciphers.n_plugins, 0u);
  }
  void TearDown() override {
    cyt_set_check_flag(0);
    while (g_cyt_inited != 0) cyt_sys_destroy(nullptr);
  }
  void load(const char* file) {
    cyt_load_one_external_lib(plugins_.path.c_str(), file);
    qz_external_ciphers.loaded = qz_external_ciphers.n_plugins != 0 ? 1 : 0;  // as the scan ends
  }

  TempDir dir_{"qzext_"};
  TempDir plugins_{"qzextp_"};
  CwdGuard cwd_;
  EnvGuard svc_{"QZ_SVC_PATH", dir_.path};
  EnvGuard home_{"QZ_HOME", nullptr};
};

}  // namespace

TEST_F(Ext, CiphersAreValidatedWithTheirEventLines) {
  ElogCapture log;
  for (const char* v : {"good", "bad", "dup", "auth", "noname"}) install(plugins_, v);
  install(plugins_, "good", "libtplug_again.so");
  load("libtplug_good.so");
  load("libtplug_bad.so");
  load("libtplug_dup.so");
  load("libtplug_auth.so");
  load("libtplug_noname.so");
  load("libtplug_again.so");
  load("libtplug_missing.so");
  // Plug-ins by name and type: the same name with another type loads, with
  // the same type it is dropped; one without a name cannot be found.
  EXPECT_EQ(qz_external_ciphers.n_plugins, 5u);
  ASSERT_NE(cyt_find_crypto("TPLUG", 1), nullptr);
  EXPECT_STREQ(cyt_find_crypto("tplug", 1)->file_name, "libtplug_good.so");
  ASSERT_NE(cyt_find_crypto("tplug", 2), nullptr);
  EXPECT_STREQ(cyt_find_crypto("tplug", 2)->file_name, "libtplug_dup.so");
  EXPECT_EQ(cyt_find_crypto("tplug", 3), nullptr);
  EXPECT_EQ(cyt_find_crypto("", 1), nullptr);
  EXPECT_EQ(cyt_find_crypto(nullptr, 1), nullptr);
  EXPECT_EQ(ElogCapture::count("load external crypto 'tplug' in file 'libtplug_again.so' fail, name or id has been used."),
            1);
  EXPECT_EQ(ElogCapture::count("fail to load "), 1);  // the missing file
  // Accepted ciphers.
  const cyt_cipher* x = cyt_find_cipher_by_id(5001);
  ASSERT_NE(x, nullptr);
  EXPECT_STREQ(x->name, "TP_XOR");
  EXPECT_EQ(x->priv_key_size, 99u);
  EXPECT_EQ(x->work_mode, 32u);
  EXPECT_EQ(x->plugin, cyt_find_crypto("tplug", 1));
  ASSERT_NE(cyt_find_cipher_by_id(5002), nullptr);
  EXPECT_EQ(cyt_find_cipher_by_id(5002)->priv_key_size, 0u);  // parameter 2 only for the first
  EXPECT_EQ(cyt_find_cipher_by_name("tp_late"), cyt_find_cipher_by_id(5040));
  EXPECT_NE(cyt_find_cipher_by_id(5021), nullptr);  // work mode 64, block 16
  // Refused ciphers, each with its line.
  EXPECT_EQ(cyt_find_cipher_by_id(4999), nullptr);
  EXPECT_EQ(ElogCapture::count("Load external cipher 'TP_LOW' (id:4999) in file 'libtplug_bad.so' failed. Id has "
                               "been used."),
            1);
  EXPECT_EQ(cyt_find_cipher_by_name("AES128_CBC")->id, 514u);
  EXPECT_EQ(ElogCapture::count("Load external cipher 'aes128_cbc' (id:5010) in file 'libtplug_bad.so' failed. Name "
                               "has been used."),
            1);
  EXPECT_EQ(cyt_find_cipher_by_name("TP_OTHER"), nullptr);
  EXPECT_EQ(ElogCapture::count("Load external cipher 'TP_OTHER' (id:5001) in file 'libtplug_dup.so' failed. Name "
                               "has been used."),
            1);
  EXPECT_EQ(ElogCapture::count("Load external cipher 'TP_EXT' (id:5011) in file 'libtplug_bad.so' failed. "
                               "Extend_size must be less than or equal to 256."),
            1);
  EXPECT_EQ(ElogCapture::count("load external cipher 'TP_BLK24' (id:5020) in work mode(64) in file "
                               "'libtplug_bad.so' fail, blk_size(24) error"),
            1);
  EXPECT_EQ(ElogCapture::count("load external cipher 'TP_BIGHASH' (id:5022) in work mode(0) in file "
                               "'libtplug_bad.so' fail, kh_size(65) error"),
            1);
  EXPECT_EQ(qz_external_ciphers.rejected.count, 6u);
  // The numbered events are errors.
  for (i32 id : {13, 14, 15, 684}) EXPECT_EQ(elog_arr[elog_sel_arr[id]].level, EL_ERROR) << id;
}

TEST_F(Ext, PluginCiphersDigestsAndKeysThroughTheLayer) {
  install(plugins_, "good");
  load("libtplug_good.so");
  const bytes key = random_bytes(16, 1), plain = random_bytes(40, 2), my_iv = random_bytes(16, 3);
  // The engine hands the plug-in the key and the default IV.
  bytes out(40), back(40);
  ASSERT_EQ(cyt_get_cipher_text_size(5001, 40), 40);
  ASSERT_EQ(cyt_do_encrypt(nullptr, 5001, key.data(), 16, plain.data(), 40, out.data(), 40), 40);
  for (size_t i = 0; i < 40; ++i) ASSERT_EQ(out[i], plain[i] ^ key[i % 16] ^ iv()[i % 32]) << i;
  ASSERT_EQ(cyt_do_decrypt(nullptr, 5001, key.data(), 16, out.data(), 40, back.data(), 40), 40);
  EXPECT_EQ(back, plain);
  // The strict form: exact key length, and the caller's IV.
  EXPECT_EQ(cyt_do_encrypt_with_iv2(nullptr, 5001, key.data(), 15, plain.data(), 40, out.data(), 40, my_iv.data(), 16),
            -1);
  ASSERT_EQ(cyt_do_encrypt_with_iv2(nullptr, 5001, key.data(), 16, plain.data(), 40, out.data(), 40, my_iv.data(), 16),
            40);
  for (size_t i = 0; i < 40; ++i) ASSERT_EQ(out[i], plain[i] ^ key[i % 16] ^ my_iv[i % 16]) << i;
  // A column key record: the plain init with the record's key.
  cyt_col_enc_info info{};
  info.cipher_id = 5001;
  info.key_len = 16;
  std::copy(key.begin(), key.end(), info.key);
  ASSERT_EQ(cyt_do_encrypt_ex(&info, plain.data(), 40, out.data(), 40), 40);
  for (size_t i = 0; i < 40; ++i) ASSERT_EQ(out[i], plain[i] ^ key[i % 16]) << i;
  // Digests and keyed digests.
  u8 d[8];
  ASSERT_EQ(cyt_hash_gen_digest(5002, "\x01\x02\x03", 3, d, 8), 4);
  EXPECT_EQ(bytes(d, d + 4), (bytes{0, 0, 0, 6}));
  ASSERT_EQ(cyt_hash_gen_digest_ex(5003, reinterpret_cast<const u8*>("\x10"), 1, "\x01\x02\x03", 3, d, 8), 4);
  EXPECT_EQ(bytes(d, d + 4), (bytes{0, 0, 0, 0x16}));
  EXPECT_EQ(cyt_hash_check_digest_ex(5003, reinterpret_cast<const u8*>("\x10"), 1, "\x01\x02\x03", 3, d, 4), 1);
  EXPECT_EQ(cyt_hash_gen_digest_ex2(5003, reinterpret_cast<const u8*>("\x10"), 1, "\x01\x02\x03", 3, d, 8, 1), 4);
  // The password digest of a plug-in.
  EXPECT_EQ(cyt_get_user_passwd_def_hash_id("tp_pwd", 0), 5005u);
  // Keys: a key id of exactly the key size, or random letters and digits.
  u8 k[32] = {};
  u32 len = 0;
  ASSERT_EQ(cyt_generate_key(nullptr, cyt_find_cipher_by_id(5004), k, 32, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(k), len), "KKKKKKKK");
  ASSERT_EQ(cyt_generate_key(nullptr, cyt_find_cipher_by_id(5001), k, 32, &len), 0);
  EXPECT_EQ(len, 16u);
  for (u32 i = 0; i < len; ++i) EXPECT_TRUE(std::isalnum(k[i])) << i;
  EXPECT_EQ(cyt_free_kid(cyt_find_cipher_by_id(5004), k, 8), 0);
  // Lists with the plug-in.
  EXPECT_EQ(dll_cyt_lst_len(1), 5u);
  EXPECT_EQ(dll_cyt_lst_len(2), 61u);
  EXPECT_EQ(dll_cyt_get_crypto_len(), 1u);
  std::vector<std::vector<char>> buf(70, std::vector<char>(CYT_NAME_BUF_SIZE));
  std::vector<char*> names;
  for (auto& b : buf) names.push_back(b.data());
  u16 n = 0;
  dll_cyt_get_crypto_name(&n, names.data());
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(names[0], "tplug");
  dll_cyt_get_hash_name(&n, names.data(), 1);
  ASSERT_EQ(n, 1);  // TP_SUM; the password digest and the keyed digest are no plain digests
  EXPECT_STREQ(names[0], "TP_SUM");
  dll_cyt_get_cipher_name(&n, names.data(), 1);
  EXPECT_EQ(n, 2);  // TP_XOR, TP_KID
  // The state word.
  EXPECT_EQ(cyt_set_state(5), 1);
  EXPECT_EQ(cyt_set_state(5), 0);
  EXPECT_EQ(cyt_get_state(), 5);
}

TEST_F(Ext, RandomBytesFromTypeOnePluginsOnly) {
  install(plugins_, "good");
  install(plugins_, "auth");
  load("libtplug_good.so");
  load("libtplug_auth.so");
  u8 buf[32];
  ASSERT_EQ(cyt_rand_bytes("TPLUG", buf, 32), 1);
  EXPECT_EQ(bytes(buf, buf + 32), bytes(32, 0xA5));
  ASSERT_EQ(cyt_rand_bytes("tauth", buf, 32), 1);  // a type-2 plug-in: libcrypto's generator
  EXPECT_NE(bytes(buf, buf + 32), bytes(32, 0x77));
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(cyt_rand_bytes(nullptr, buf, 0), 0);
  EXPECT_EQ(cyt_rand_bytes(nullptr, buf, -1), 0);
  EXPECT_EQ(bytes(buf, buf + 32), bytes(32, 0xEE));
}

TEST_F(Ext, UnsafePlacesAreSkipped) {
  ElogCapture log;
  install(plugins_, "good");
  ASSERT_EQ(chmod((plugins_ / "libtplug_good.so").c_str(), 0666), 0);
  load("libtplug_good.so");
  EXPECT_EQ(qz_external_ciphers.n_plugins, 0u);
  ASSERT_EQ(chmod((plugins_ / "libtplug_good.so").c_str(), 0644), 0);
  ASSERT_EQ(chmod(plugins_.path.c_str(), 0777), 0);
  load("libtplug_good.so");
  EXPECT_EQ(qz_external_ciphers.n_plugins, 0u);
  EXPECT_EQ(ElogCapture::count("load external crypto file '" + (plugins_ / "libtplug_good.so") + "' skipped"), 2);
  ASSERT_EQ(chmod(plugins_.path.c_str(), 0755), 0);
  load("libtplug_good.so");
  EXPECT_EQ(qz_external_ciphers.n_plugins, 1u);
}

TEST_F(Ext, CheckModeHaltsWhenAPluginOverruns) {
  install(plugins_, "overrun");
  load("libtplug_overrun.so");
  TempDir logs("qzextlog_");
  mkdir((logs / "log").c_str(), 0755);
  const bytes key(16, 1), plain(16, 2);
  bytes out(64);
  cyt_set_check_flag(1);
  // A failing call never stops the process.
  EXPECT_EQ(cyt_do_encrypt(nullptr, CYT_AES128_CBC, nullptr, 0, plain.data(), 16, out.data(), 64), -1);
  EXPECT_EQ(cyt_do_encrypt(nullptr, CYT_AES128_CBC, key.data(), 16, plain.data(), 16, out.data(), 32), 32);
  EXPECT_EXIT(
      {
        ElogScratchHost host(logs.path);
        elog_dll_var_init(1, 0, "qzcyt", "INST", 1, 0);
        cyt_do_encrypt(nullptr, 5030, key.data(), 16, plain.data(), 16, out.data(), 16);
      },
      ::testing::KilledBySignal(SIGABRT), "");
  std::string text;
  DIR* d = opendir((logs / "log").c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') text += read_file(logs / ("log/" + std::string(e->d_name)));
  closedir(d);
  EXPECT_NE(text.find("ENCRYPT ERROR!"), std::string::npos) << text;
}

// The directory search: CIPHER_PATH of the client service file, else
// "external_crypto_libs" in the working directory, else the one under
// $QZ_HOME/bin; a CIPHER_PATH that does not exist falls through to QZ_HOME.
TEST(ExtSearch, DirectoryOrder) {
  TempDir work("qzexts_"), conf("qzextc_"), cipher("qzextd_"), home("qzexth_");
  CwdGuard cwd;
  ASSERT_EQ(chdir(work.path.c_str()), 0);
  EnvGuard svc("QZ_SVC_PATH", conf.path);
  EnvGuard qzhome("QZ_HOME", home.path);
  mkdir((work / "external_crypto_libs").c_str(), 0755);
  mkdir((home / "bin").c_str(), 0755);
  mkdir((home / "bin/external_crypto_libs").c_str(), 0755);
  write_file(cipher / "libtplug_noname.so", read_file(built("noname")));                      // TP_LATE
  write_file(work / "external_crypto_libs/libtplug_good.so", read_file(built("good")));       // TP_XOR
  write_file(home / "bin/external_crypto_libs/libtplug_auth.so", read_file(built("auth")));  // "tauth"
  auto scanned = [] {
    EXPECT_EQ(cyt_sys_init(nullptr), 0);
    std::string which = cyt_find_cipher_by_id(5040) != nullptr ? "cipher_path"
                        : cyt_find_cipher_by_id(5001) != nullptr ? "work"
                        : cyt_find_crypto("tauth", 2) != nullptr ? "home"
                                                                  : "none";
    cyt_sys_destroy(nullptr);
    return which;
  };
  write_file(conf / "qz_svc.conf", "CIPHER_PATH=(" + cipher.path + "/)\n");
  EXPECT_EQ(scanned(), "cipher_path");
  write_file(conf / "qz_svc.conf", "CIPHER_PATH=(" + cipher.path + "/nowhere)\n");
  EXPECT_EQ(scanned(), "home");
  write_file(conf / "qz_svc.conf", "\n");
  EXPECT_EQ(scanned(), "work");
  ASSERT_EQ(rename((work / "external_crypto_libs").c_str(), (work / "other").c_str()), 0);
  EXPECT_EQ(scanned(), "home");
  std::string home_slash = home.path + "/";
  EnvGuard qzhome2("QZ_HOME", home_slash);
  EXPECT_EQ(scanned(), "home");
  unsetenv("QZ_HOME");
  EXPECT_EQ(scanned(), "none");
}
