// The front doors to plug-in services: asymmetric keys, encryption and
// signatures, key update, user checks by key object and the random check,
// through the "tasym" test plug-in.
#include "cyt_plugin_fixture.h"
#include "qz/errcodes.h"

namespace {

constexpr u32 ASYM = 5060;  // kind 3: public key 32 bytes, private key 48

class Asym : public PluginLayer {
 protected:
  void SetUp() override {
    PluginLayer::SetUp();
    u32 pub_len = sizeof pub_, priv_len = sizeof priv_;
    ASSERT_EQ(cyt_asym_create_key_pair(ASYM, pub_, &pub_len, priv_, &priv_len), 0);
    ASSERT_EQ(pub_len, 32u);
    ASSERT_EQ(priv_len, 48u);
  }
  u8 pub_[64] = {};
  u8 priv_[64] = {};
};

TEST_F(Asym, KeyPairEncryptionAndTheirRefusals) {
  u32 small = 8, priv_len = sizeof priv_;
  EXPECT_EQ(cyt_asym_create_key_pair(ASYM, pub_, &small, priv_, &priv_len), -1);  // the plug-in refuses
  EXPECT_EQ(cyt_asym_create_key_pair(5061, pub_, &small, priv_, &priv_len), -1);  // not kind 3
  EXPECT_EQ(cyt_asym_create_key_pair(CYT_AES256_CBC, pub_, &small, priv_, &priv_len), -1);

  // The init with IV refuses this cipher; the plain init takes over.
  const u8 msg[] = "page key";
  u8 enc[32] = {}, dec[32] = {};
  ASSERT_EQ(cyt_asym_encrypt(nullptr, ASYM, pub_, 32, msg, 8, enc, sizeof enc), 8);
  EXPECT_NE(std::memcmp(enc, msg, 8), 0);
  ASSERT_EQ(cyt_asym_decrypt(nullptr, ASYM, priv_, 48, enc, 8, dec, sizeof dec), 8);
  EXPECT_EQ(std::memcmp(dec, msg, 8), 0);

  // Key lengths against key_size (public) and priv_key_size (private);
  // built-in ids and ciphers of other kinds never reach an entry.
  EXPECT_EQ(cyt_asym_encrypt(nullptr, ASYM, priv_, 48, msg, 8, enc, sizeof enc), -1);
  EXPECT_EQ(cyt_asym_decrypt(nullptr, ASYM, pub_, 32, enc, 8, dec, sizeof dec), -1);
  EXPECT_EQ(cyt_asym_encrypt(nullptr, CYT_AES256_CBC, pub_, 32, msg, 8, enc, sizeof enc), -1);
  EXPECT_EQ(cyt_asym_encrypt(nullptr, 5061, pub_, 8, msg, 8, enc, sizeof enc), -1);
  EXPECT_EQ(cyt_asym_encrypt(nullptr, 5999, pub_, 32, msg, 8, enc, sizeof enc), -1);
  // A plug-in result above the capacity is refused, not handed on.
  EXPECT_EQ(cyt_asym_encrypt(nullptr, ASYM, pub_, 32, reinterpret_cast<const u8*>("BIG"), 3, enc, 4), -1);
}

TEST_F(Asym, SignaturesAndTheVerdictUnchanged) {
  const u8 data[] = "ledger";
  u8 sig[16] = {};
  ASSERT_EQ(cyt_asym_sign(nullptr, ASYM, priv_, 48, data, 6, sig, sizeof sig), 4);
  EXPECT_EQ(cyt_asym_verify(nullptr, ASYM, pub_, 32, data, 6, sig, 4), 1);
  sig[1] ^= 1;
  EXPECT_EQ(cyt_asym_verify(nullptr, ASYM, pub_, 32, data, 6, sig, 4), 0);
  EXPECT_EQ(cyt_asym_verify(nullptr, ASYM, pub_, 32, data, 6, reinterpret_cast<const u8*>("????"), 4), 7);
  // A key of the public length is no private key, and the reverse.
  EXPECT_EQ(cyt_asym_sign(nullptr, ASYM, pub_, 32, data, 6, sig, sizeof sig), -1);
  EXPECT_EQ(cyt_asym_verify(nullptr, ASYM, priv_, 48, data, 6, sig, 4), -1);
  EXPECT_EQ(cyt_asym_sign(nullptr, CYT_AES256_CBC, priv_, 48, data, 6, sig, sizeof sig), -1);
  EXPECT_EQ(cyt_asym_sign(nullptr, ASYM, priv_, 48, data, 6, sig, 3), -1);  // the plug-in refuses
  EXPECT_EQ(cyt_asym_sign(nullptr, ASYM, priv_, 48, reinterpret_cast<const u8*>("BIG"), 3, sig, 8), -1);
}

TEST_F(Asym, KeyUpdateResults) {
  using open_fn = int (*)(void);
  const auto open = reinterpret_cast<open_fn>(asym_symbol("tp_update_handles_open"));
  ASSERT_NE(open, nullptr);
  const u8 key[9] = {1}, fresh[9] = {2};
  struct Case {
    u8 first;
    u32 len;
    const u8* new_key;
    i32 want;
  } cases[] = {
      {0, 1, fresh, 0}, {1, 1, fresh, 1}, {2, 1, fresh, -1},  // only 0 and 1 are results
      {0, 0, fresh, -1},                                      // the update's own failure
      {0, 1, nullptr, -1},                                    // init below 0
  };
  for (const Case& c : cases) {
    u8 data[4] = {c.first};
    EXPECT_EQ(cyt_do_update(nullptr, 5062, key, 9, c.new_key, c.new_key == nullptr ? 0 : 9, data, c.len,
                            sizeof data),
              c.want)
        << int(c.first) << " " << c.len;
  }
  EXPECT_EQ(open(), 0);  // every handle released, the refused ones too
  u8 data[4] = {1};
  EXPECT_EQ(cyt_do_update(nullptr, CYT_AES128_CBC, key, 9, fresh, 9, data, 1, 4), -1);
  EXPECT_EQ(cyt_do_update(nullptr, 5001, key, 9, fresh, 9, data, 1, 4), -1);  // no update entries
}

TEST_F(Asym, UserCheckAndRelease) {
  int obj = 1;
  EXPECT_EQ(cyt_enc_obj_user_check(ASYM, "alice", "secret", &obj), 0);
  EXPECT_EQ(cyt_enc_obj_user_check(ASYM, "alice", "guess", &obj), EC_INVALID_USERNAME_OR_PASSWORD);
  EXPECT_EQ(cyt_enc_obj_user_check(ASYM, nullptr, nullptr, &obj), -200);
  EXPECT_EQ(cyt_enc_obj_user_check(CYT_AES128_CBC, "alice", "secret", &obj), -200);
  EXPECT_EQ(cyt_enc_obj_user_check(5999, "alice", "secret", &obj), -200);
  EXPECT_EQ(cyt_enc_obj_user_free(CYT_AES128_CBC, &obj), 0);
  EXPECT_EQ(obj, 1);
  EXPECT_EQ(cyt_enc_obj_user_free(ASYM, &obj), 0);
  EXPECT_EQ(obj, -1);
}

TEST_F(Asym, RandomCheckAndStartedFlag) {
  EXPECT_EQ(cyt_check_random_crypto("tplug"), 1);
  EXPECT_EQ(cyt_check_random_crypto("TPLUG"), 1);
  EXPECT_EQ(cyt_check_random_crypto("tasym"), 0);  // no generator
  EXPECT_EQ(cyt_check_random_crypto("nothing"), 0);
  EXPECT_EQ(cyt_check_random_crypto(""), 0);
  EXPECT_EQ(cyt_check_random_crypto(nullptr), 0);
  EXPECT_EQ(cyt_get_g_cyt_inited(), 1);
  cyt_sys_destroy(nullptr);
  EXPECT_EQ(cyt_get_g_cyt_inited(), 0);
  EXPECT_EQ(cyt_check_random_crypto("tplug"), 0);
  EXPECT_EQ(cyt_asym_encrypt(nullptr, ASYM, pub_, 32, pub_, 4, priv_, 8), -1);  // nothing registered
}

}  // namespace
