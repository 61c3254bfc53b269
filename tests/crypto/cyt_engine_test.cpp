// The engine against OpenSSL's EVP interface as oracle: every DES,
// triple-DES, AES, SM4 and RC4 id, padded or not, at lengths 0 to 100, on
// the EVP path and on the own loops (EVP switch forced off); the IV forms,
// column key records, refused keys, capacities and padding.
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "crypto_test_util.h"

namespace {

// Runs the cipher layer and compares its bytes, lengths and refusals with fixed expectations or
// with a separate OpenSSL computation. The table feeds check_round_trip, which encrypts, compares
// with the oracle and decrypts again for one id and length. The other tests cover keys, IVs,
// output room, padding, prepared key sets and the lower-level calls. The path in use is
// process-wide state: cyt_set_enc_type(1) selects EVP and 0 the own loops, so a test sets it
// before the calls that depend on it.
struct Case {
  u32 id;
  const EVP_CIPHER* (*evp)();
  // Tells only the oracle whether to pad; the layer learns it from the id. Ids 129 and 160 both
  // use EVP_des_ecb, but only 129 pads.
  bool pad;
  bool evp_only;  // CFB1, CFB8 and SM4 have no own loop
};

const Case CASES[] = {
    {129, EVP_des_ecb, true, false},           {130, EVP_des_cbc, true, false},
    {132, EVP_des_cfb64, false, false},        {136, EVP_des_ofb, false, false},
    {160, EVP_des_ecb, false, false},          {144, EVP_des_cbc, false, false},
    {257, EVP_des_ede_ecb, true, false},       {258, EVP_des_ede_cbc, true, false},
    {260, EVP_des_ede_cfb64, false, false},    {264, EVP_des_ede_ofb, false, false},
    {288, EVP_des_ede_ecb, false, false},      {272, EVP_des_ede_cbc, false, false},
    {4865, EVP_des_ede3_ecb, true, false},     {4866, EVP_des_ede3_cbc, true, false},
    {4868, EVP_des_ede3_cfb64, false, false},  {4872, EVP_des_ede3_ofb, false, false},
    {4896, EVP_des_ede3_ecb, false, false},    {4880, EVP_des_ede3_cbc, false, false},
    {513, EVP_aes_128_ecb, true, false},       {514, EVP_aes_128_cbc, true, false},
    {516, EVP_aes_128_cfb128, false, false},   {517, EVP_aes_128_cfb1, false, true},
    {518, EVP_aes_128_cfb8, false, true},      {520, EVP_aes_128_ofb, false, false},
    {544, EVP_aes_128_ecb, false, false},      {528, EVP_aes_128_cbc, false, false},
    {1025, EVP_aes_192_ecb, true, false},      {1026, EVP_aes_192_cbc, true, false},
    {1028, EVP_aes_192_cfb128, false, false},  {1029, EVP_aes_192_cfb1, false, true},
    {1030, EVP_aes_192_cfb8, false, true},     {1032, EVP_aes_192_ofb, false, false},
    {1056, EVP_aes_192_ecb, false, false},     {1040, EVP_aes_192_cbc, false, false},
    {2049, EVP_aes_256_ecb, true, false},      {2050, EVP_aes_256_cbc, true, false},
    {2052, EVP_aes_256_cfb128, false, false},  {2053, EVP_aes_256_cfb1, false, true},
    {2054, EVP_aes_256_cfb8, false, true},     {2056, EVP_aes_256_ofb, false, false},
    {2080, EVP_aes_256_ecb, false, false},     {2064, EVP_aes_256_cbc, false, false},
    {65, EVP_sm4_ecb, true, true},             {66, EVP_sm4_cbc, true, true},
    {68, EVP_sm4_cfb128, false, true},         {72, EVP_sm4_ofb, false, true},
    {96, EVP_sm4_ecb, false, true},            {80, EVP_sm4_cbc, false, true},
    {4096, EVP_rc4, false, false},
};

// The text is 32 bytes long, more than any cipher in the table needs: AES in CBC mode takes the
// first 16, DES the first 8.
const u8* default_iv() { return reinterpret_cast<const u8*>(default_iv_text()); }

// One case at one length on the current path against the oracle.
void check_round_trip(const Case& c, size_t len, bool evp_path) {
  // A failed ASSERT leaves only this helper and the caller's loops go on, so the trace has to name
  // the id, length and path of each failure.
  SCOPED_TRACE(testing::Message() << "id " << c.id << " len " << len << (evp_path ? " evp" : " own"));
  const cyt_cipher* row = cyt_find_cipher_by_id(c.id);
  ASSERT_NE(row, nullptr);
  const bytes key = random_bytes(row->key_size, c.id);
  // The factor 131 is larger than the longest length, 100, so no two pairs of id and length share
  // a value: id 129 at length 5 gives 16904.
  const bytes plain = random_bytes(len, static_cast<u32>(c.id * 131 + len));
  bytes want;
  const bool ok = evp_oracle(true, c.evp(), key.data(), default_iv(), plain, c.pad, &want);
  bytes out(len + 64, 0xCC);
  const i32 n = cyt_do_encrypt(nullptr, c.id, key.data(), static_cast<u32>(key.size()), plain.data(),
                               static_cast<u32>(len), out.data(), static_cast<u32>(out.size()));
  // This comes before the oracle's verdict because EVP can succeed here while the own path has to
  // refuse.
  if (!evp_path && c.evp_only) {
    EXPECT_EQ(n, -1);
    return;
  }
  // Id 528 at length 17 ends here, for example, while length 0 counts as whole blocks and goes on.
  if (!ok) {  // a partial block without padding
    EXPECT_EQ(n, -1);
    return;
  }
  // Has to stop the helper on failure: a result of -1 cast to size_t would ask resize for an
  // enormous buffer.
  ASSERT_EQ(n, static_cast<i32>(want.size()));
  // The size a caller computes beforehand must match what is really written. Id 514 turns 15 bytes
  // into 16, but 16 bytes into 32, since padding adds a whole block to full input.
  EXPECT_EQ(n, cyt_get_cipher_text_size(c.id, static_cast<u32>(len)));
  out.resize(static_cast<size_t>(n));
  EXPECT_EQ(out, want);
  // Decryption wants room for the whole ciphertext, not just the plaintext, so the buffer is sized
  // from out.
  bytes back(out.size() + 16, 0xCC);
  const i32 m = cyt_do_decrypt(nullptr, c.id, key.data(), static_cast<u32>(key.size()), out.data(),
                               static_cast<u32>(out.size()), back.data(), static_cast<u32>(back.size()));
  ASSERT_EQ(m, static_cast<i32>(len));
  back.resize(len);
  EXPECT_EQ(back, plain);
}

class Engine : public CryptoTest {};

}  // namespace

TEST_F(Engine, EveryCipherMatchesEvpOnBothPaths) {
  for (int evp_path : {1, 0}) {
    cyt_set_enc_type(evp_path);
    for (const Case& c : CASES) {
      // With EVP off the lookup finds no SM4 row, and check_round_trip would fail on its null
      // check, so these ids are tested for absence instead.
      if (!evp_path && (c.id == 65 || c.id == 66 || c.id == 68 || c.id == 72 || c.id == 96 || c.id == 80)) {
        EXPECT_EQ(cyt_find_cipher_by_id(c.id), nullptr);  // no SM4 without EVP
        continue;
      }
      for (size_t len = 0; len <= 100; ++len) check_round_trip(c, len, evp_path == 1);
    }
  }
}

TEST_F(Engine, Goldens) {
  const bytes key = random_bytes(32, 1), plain = random_bytes(16, 2);
  u8 out[64], back[64];
  for (int evp_path : {1, 0}) {
    cyt_set_enc_type(evp_path);
    // 16 bytes already fill a block, so padding adds another and the result is 32; decryption
    // strips it back to 16.
    ASSERT_EQ(cyt_do_encrypt(nullptr, CYT_AES256_CBC, key.data(), 32, plain.data(), 16, out, sizeof out), 32);
    ASSERT_EQ(cyt_do_decrypt(nullptr, CYT_AES256_CBC, key.data(), 32, out, 32, back, sizeof back), 16);
    EXPECT_EQ(bytes(back, back + 16), plain);
    EXPECT_EQ(cyt_do_encrypt(nullptr, CYT_AES256_CBC_NOPAD, key.data(), 32, plain.data(), 15, out, sizeof out), -1);
    // CFB works as a stream, so 5 bytes stay 5 although the DES block is 8.
    EXPECT_EQ(cyt_do_encrypt(nullptr, CYT_DES_CFB, key.data(), 8, plain.data(), 5, out, sizeof out), 5);
  }
  cyt_set_enc_type(1);
  EXPECT_EQ(cyt_do_encrypt(nullptr, CYT_AES128_CFB8, key.data(), 16, plain.data(), 5, out, sizeof out), 5);
  cyt_set_enc_type(0);
  EXPECT_EQ(cyt_do_encrypt(nullptr, CYT_AES128_CFB8, key.data(), 16, plain.data(), 5, out, sizeof out), -1);
}

TEST_F(Engine, DefaultIvIsTheWireValue) {
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(qz_default_iv), 32), default_iv_text());
  // Compared with a literal because an encrypt and decrypt pair would still agree with each other
  // if the built-in bytes changed.
  EXPECT_EQ(to_hex(cyt_get_global_default_key(), 32),
            "5e1a9c3f7b2d0846e9f1a7c35b0d2e8461f9a3c7e5b1d0284a6f9c3e7b5d1a08");
}

TEST_F(Engine, NoKeyNoOperation) {
  const bytes plain = random_bytes(16, 3);
  u8 out[64];
  for (int evp_path : {1, 0}) {
    cyt_set_enc_type(evp_path);
    for (u32 id : {CYT_AES256_CBC, CYT_DES_CBC, CYT_RC4, CYT_DESEDE_CBC}) {
      // A null key is refused even with a plausible length, and the next call refuses a real
      // pointer with length 0; neither falls back to a default key.
      EXPECT_EQ(cyt_do_encrypt(nullptr, id, nullptr, 32, plain.data(), 16, out, sizeof out), -1) << id;
      EXPECT_EQ(cyt_do_encrypt(nullptr, id, plain.data(), 0, plain.data(), 16, out, sizeof out), -1) << id;
      EXPECT_EQ(cyt_do_decrypt(nullptr, id, nullptr, 0, out, 16, out, sizeof out), -1) << id;
      const bytes big(257, 1);
      // 257 bytes are refused outright, whereas a 40-byte key for a 32-byte cipher is merely cut.
      EXPECT_EQ(cyt_do_encrypt(nullptr, id, big.data(), 257, plain.data(), 16, out, sizeof out), -1) << id;
    }
  }
  // Unknown, digest and unsupported ids.
  EXPECT_EQ(cyt_do_encrypt(nullptr, 0, plain.data(), 16, plain.data(), 16, out, sizeof out), -1);
  EXPECT_EQ(cyt_do_encrypt(nullptr, CYT_SHA256, plain.data(), 16, plain.data(), 16, out, sizeof out), -1);
  cyt_set_enc_type(0);
  EXPECT_EQ(cyt_do_encrypt(nullptr, CYT_SM4_ECB, plain.data(), 16, plain.data(), 16, out, sizeof out), -1);
}

TEST_F(Engine, ShortAndLongKeysAreZeroExtendedOrCut) {
  const bytes key = random_bytes(40, 4), plain = random_bytes(20, 5);
  for (int evp_path : {1, 0}) {
    cyt_set_enc_type(evp_path);
    bytes full(32, 0), a(64), b(64);
    // Builds by hand what the layer should make of a 10-byte key: those 10 bytes followed by 22
    // zeros.
    std::copy(key.begin(), key.begin() + 10, full.begin());
    ASSERT_EQ(cyt_do_encrypt(nullptr, CYT_AES256_CBC, key.data(), 10, plain.data(), 20, a.data(), 64), 32);
    ASSERT_EQ(cyt_do_encrypt(nullptr, CYT_AES256_CBC, full.data(), 32, plain.data(), 20, b.data(), 64), 32);
    // Compares all 64 bytes, so the 32 after the ciphertext must match too.
    EXPECT_EQ(a, b);
    // Bytes 33 to 40 of the key must have no effect: the result has to equal that of the first 32
    // alone.
    ASSERT_EQ(cyt_do_encrypt(nullptr, CYT_AES256_CBC, key.data(), 40, plain.data(), 20, a.data(), 64), 32);
    ASSERT_EQ(cyt_do_encrypt(nullptr, CYT_AES256_CBC, key.data(), 32, plain.data(), 20, b.data(), 64), 32);
    EXPECT_EQ(a, b);
  }
}

TEST_F(Engine, CapacityIsCheckedOnBothPathsAndNothingIsWrittenPastIt) {
  const bytes key = random_bytes(32, 6), plain = random_bytes(32, 7);
  bytes ct(64);
  ASSERT_EQ(cyt_do_encrypt(nullptr, CYT_AES256_CBC, key.data(), 32, plain.data(), 32, ct.data(), 64), 48);
  for (int evp_path : {1, 0}) {
    cyt_set_enc_type(evp_path);
    for (u32 id : {CYT_AES256_CBC, CYT_AES256_ECB, CYT_AES256_CFB, CYT_AES256_OFB, CYT_DES_CBC, CYT_RC4}) {
      // One byte less than this must fail. For 32 bytes of input it is 48 with AES256_CBC, 40 with
      // DES_CBC and 32 with RC4.
      const i32 need = cyt_get_cipher_text_size(id, 32);
      bytes out(64, 0xCC);
      EXPECT_EQ(cyt_do_encrypt(nullptr, id, key.data(), 32, plain.data(), 32, out.data(), static_cast<u32>(need - 1)),
                -1)
          << id;
      // The filler must survive in the whole buffer, so a refused call may not leave partial
      // output even inside the room it was given.
      EXPECT_EQ(out, bytes(64, 0xCC)) << id;
    }
    bytes back(64, 0xCC);
    // The 32 bytes of plaintext would fit in 47, but the call asks for room for all 48 bytes of
    // ciphertext.
    EXPECT_EQ(cyt_do_decrypt(nullptr, CYT_AES256_CBC, key.data(), 32, ct.data(), 48, back.data(), 47), -1);
    EXPECT_EQ(back, bytes(64, 0xCC));
  }
}

TEST_F(Engine, PaddingMustBeValidToDecrypt) {
  const bytes key = random_bytes(16, 8);
  struct Case {
    // Two ids for the same cipher and mode: raw encrypts a chosen block without padding, and
    // padded then has to judge that block as padding.
    u32 raw, padded;
    bytes last;  // the last decrypted block
  } cases[] = {
      {CYT_AES128_ECB_NOPAD, CYT_AES128_ECB, bytes{0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41,
                                                   1, 2, 3, 4, 5}},  // last byte 5, others differ
      {CYT_AES128_CBC_NOPAD, CYT_AES128_CBC, bytes(15, 0x41)},       // 200 below
      {CYT_AES128_ECB_NOPAD, CYT_AES128_ECB, bytes(16, 0)},          // pad 0
      {CYT_AES128_CBC_NOPAD, CYT_AES128_CBC, bytes(16, 17)},         // pad above the block
  };
  // Completes the 16-byte block with a pad value of 200, far above the block size.
  cases[1].last.push_back(200);
  for (int evp_path : {1, 0}) {
    cyt_set_enc_type(evp_path);
    for (const Case& c : cases) {
      u8 ct[16], out[32];
      // Input of exactly one block passes through the unpadded id unchanged in length, so
      // decryption sees precisely the bytes in last.
      ASSERT_EQ(cyt_do_encrypt(nullptr, c.raw, key.data(), 16, c.last.data(), 16, ct, 16), 16);
      EXPECT_EQ(cyt_do_decrypt(nullptr, c.padded, key.data(), 16, ct, 16, out, sizeof out), -1)
          << c.padded << (evp_path ? " evp" : " own");
    }
    // Valid padding of every length decrypts.
    for (u32 n = 0; n < 16; ++n) {
      const bytes p = random_bytes(n, n);
      u8 ct[32], out[32];
      // Lengths 0 to 15 need 16 down to 1 bytes of padding, so the result is always a single
      // block; for n = 0 it is padding alone.
      ASSERT_EQ(cyt_do_encrypt(nullptr, CYT_AES128_ECB, key.data(), 16, p.data(), n, ct, 32), 16);
      EXPECT_EQ(cyt_do_decrypt(nullptr, CYT_AES128_ECB, key.data(), 16, ct, 16, out, 32), static_cast<i32>(n));
    }
  }
}

TEST_F(Engine, CallerIvForms) {
  const bytes key = random_bytes(32, 9), plain = random_bytes(40, 10), long_iv = random_bytes(40, 11);
  for (int evp_path : {1, 0}) {
    cyt_set_enc_type(evp_path);
    bytes out(64), want;
    // _with_iv: a long IV is cut, a short one zero-extended.
    ASSERT_EQ(cyt_do_encrypt_with_iv(nullptr, CYT_AES256_CBC, key.data(), 32, plain.data(), 40, out.data(), 64,
                                     long_iv.data(), 40),
              48);
    // AES reads 16 bytes of IV, so passing the 40-byte buffer gives the oracle the same cut the
    // layer should make.
    ASSERT_TRUE(evp_oracle(true, EVP_aes_256_cbc(), key.data(), long_iv.data(), plain, true, &want));
    EXPECT_EQ(bytes(out.begin(), out.begin() + 48), want);
    bytes short_iv(16, 0);
    // The expected form of a 5-byte IV is those 5 bytes followed by 11 zeros.
    std::copy(long_iv.begin(), long_iv.begin() + 5, short_iv.begin());
    ASSERT_EQ(cyt_do_encrypt_with_iv(nullptr, CYT_AES256_CBC, key.data(), 32, plain.data(), 40, out.data(), 64,
                                     long_iv.data(), 5),
              48);
    ASSERT_TRUE(evp_oracle(true, EVP_aes_256_cbc(), key.data(), short_iv.data(), plain, true, &want));
    EXPECT_EQ(bytes(out.begin(), out.begin() + 48), want);
    bytes back(64);
    EXPECT_EQ(cyt_do_decrypt_with_iv(nullptr, CYT_AES256_CBC, key.data(), 32, out.data(), 48, back.data(), 64,
                                     long_iv.data(), 5),
              40);
    EXPECT_EQ(bytes(back.begin(), back.begin() + 40), plain);
    // _iv2 is strict about key and IV lengths.
    EXPECT_EQ(cyt_do_encrypt_with_iv2(nullptr, CYT_AES256_CBC, key.data(), 16, plain.data(), 16, out.data(), 64,
                                      long_iv.data(), 16),
              -1);
    EXPECT_EQ(cyt_do_encrypt_with_iv2(nullptr, CYT_AES256_CBC, key.data(), 32, plain.data(), 16, out.data(), 64,
                                      long_iv.data(), 15),
              -1);
    EXPECT_EQ(cyt_do_encrypt_with_iv2(nullptr, CYT_AES256_CBC, key.data(), 32, plain.data(), 16, out.data(), 64,
                                      long_iv.data(), 16),
              32);
    // ECB uses no IV, so the strict form accepts null with length 0.
    EXPECT_EQ(cyt_do_encrypt_with_iv2(nullptr, CYT_AES256_ECB, key.data(), 32, plain.data(), 16, out.data(), 64,
                                      nullptr, 0),
              32);
  }
  bytes sink(16);
  EXPECT_EQ(cyt_do_encrypt_with_iv(nullptr, 5001, key.data(), 16, plain.data(), 16, sink.data(), 16, nullptr, 0), -1);
}

TEST_F(Engine, Rc4UsesSixteenKeyBytesExceptWithTheIvForm) {
  const bytes key = random_bytes(40, 12), plain = random_bytes(30, 13);
  bytes out(30), want;
  // All 40 key bytes are passed, but the result must equal RC4 keyed with the first 16, the
  // default key length of EVP_rc4.
  ASSERT_EQ(cyt_do_encrypt(nullptr, CYT_RC4, key.data(), 40, plain.data(), 30, out.data(), 30), 30);
  ASSERT_TRUE(evp_oracle(true, EVP_rc4(), key.data(), nullptr, plain, false, &want));  // 16-byte key
  EXPECT_EQ(out, want);
  ASSERT_EQ(cyt_do_encrypt_with_iv(nullptr, CYT_RC4, key.data(), 40, plain.data(), 30, out.data(), 30, nullptr, 0),
            30);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The cipher is chosen first without a key, then the length is set, then the key is given. With
  // the key supplied first, the schedule would be built from 16 bytes.
  ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_rc4(), nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_set_key_length(ctx, 40), 1);
  ASSERT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nullptr), 1);
  int n = 0;
  bytes whole(30);
  ASSERT_EQ(EVP_EncryptUpdate(ctx, whole.data(), &n, plain.data(), 30), 1);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(out, whole);
}

TEST_F(Engine, ColumnKeyRecords) {
  const bytes key = random_bytes(16, 14), plain = random_bytes(25, 15);
  cyt_key_set enc_ks, dec_ks;
  cyt_col_enc_info info{};
  info.cipher_id = CYT_RC4;
  ASSERT_EQ(cyt_encrypt_init(nullptr, CYT_RC4, key.data(), 16, &enc_ks, 0), 1);
  // RC4 applies the same keystream in both directions, so one key set can serve for both.
  info.enc_key_set = info.dec_key_set = &enc_ks;
  bytes a(25), b(25), back(25);
  ASSERT_EQ(cyt_do_encrypt_ex(&info, plain.data(), 25, a.data(), 25), 25);
  ASSERT_EQ(cyt_do_encrypt_ex(&info, plain.data(), 25, b.data(), 25), 25);
  EXPECT_EQ(a, b);  // the stored RC4 state never advances
  ASSERT_EQ(cyt_do_decrypt_ex(&info, a.data(), 25, back.data(), 25), 25);
  EXPECT_EQ(back, plain);
  // A block cipher runs on its two prepared key sets.
  info.cipher_id = CYT_AES128_CBC;
  ASSERT_EQ(cyt_encrypt_init(nullptr, CYT_AES128_CBC, key.data(), 16, &enc_ks, 0), 1);
  // Block decryption needs its own prepared schedule, so the record now gets a separate set for
  // each direction. Encryption keeps using enc_ks, which the init above has refilled.
  ASSERT_EQ(cyt_decrypt_init(nullptr, CYT_AES128_CBC, key.data(), 16, &dec_ks, 0), 1);
  info.dec_key_set = &dec_ks;
  bytes ct(32), out(32);
  ASSERT_EQ(cyt_do_encrypt_ex(&info, plain.data(), 25, ct.data(), 32), 32);
  EXPECT_EQ(cyt_do_decrypt_ex(&info, ct.data(), 32, out.data(), 25), -1);  // room for the input is needed
  ASSERT_EQ(cyt_do_decrypt_ex(&info, ct.data(), 32, out.data(), 32), 25);
  EXPECT_EQ(bytes(out.begin(), out.begin() + 25), plain);
  // Released: no key sets, and a manual key is wiped.
  info.key_flag = 'M';
  info.key_len = 16;
  std::copy(key.begin(), key.end(), info.key);
  cyt_clear_cache_info(&info);
  EXPECT_EQ(info.enc_key_set, nullptr);
  EXPECT_EQ(info.dec_key_set, nullptr);
  EXPECT_EQ(info.key_len, 0);
  EXPECT_EQ(bytes(info.key, info.key + 16), bytes(16, 0));
  // With both key set pointers gone, the record can't be used again until new ones are attached.
  EXPECT_EQ(cyt_do_encrypt_ex(&info, plain.data(), 25, ct.data(), 32), -1);
}

TEST_F(Engine, OneShotEvpCalls) {
  const bytes key = random_bytes(32, 16), plain = random_bytes(20, 17);
  bytes out(32), back(32), want;
  // The key length given is 0, yet the output matches the oracle under the full 32-byte key, so
  // the pointer must lead to a whole key. There is no capacity argument either: out must have room
  // for the padded 32 bytes.
  ASSERT_EQ(cyt_do_encrypt_evp(nullptr, CYT_AES256_CBC, key.data(), 0, plain.data(), 20, out.data()), 32);
  ASSERT_TRUE(evp_oracle(true, EVP_aes_256_cbc(), key.data(), default_iv(), plain, true, &want));
  EXPECT_EQ(out, want);
  ASSERT_EQ(cyt_do_decrypt_evp(nullptr, CYT_AES256_CBC, key.data(), 0, out.data(), 32, back.data()), 20);
  EXPECT_EQ(bytes(back.begin(), back.begin() + 20), plain);
  EXPECT_EQ(cyt_do_encrypt_evp(nullptr, CYT_SHA256, key.data(), 0, plain.data(), 20, out.data()), -1);
  EXPECT_EQ(cyt_do_encrypt_evp(nullptr, CYT_AES256_CBC, nullptr, 0, plain.data(), 20, out.data()), -1);
}

TEST_F(Engine, OwnLoopsDirectly) {
  // The mode loops of the own path on a prepared key set: OFB decryption is
  // its encryption, and the low call reports its length through the word.
  cyt_set_enc_type(0);
  const bytes key = random_bytes(8, 18), plain = random_bytes(13, 19);
  cyt_key_set ks;
  // The calls in this test report success as 1 and failure as 0, not as a byte count or -1.
  ASSERT_EQ(cyt_gen_key_set(nullptr, CYT_DES_OFB, key.data(), 8, &ks, 1, 0), 1);
  u8 a[13], b[13];
  // 13 bytes make one full DES block and a tail of 5, so the loop's partial last block is covered
  // too.
  ASSERT_EQ(cyt_ofb_encrypt(CYT_ALG_DES, plain.data(), 13, a, &ks, default_iv()), 1);
  ASSERT_EQ(cyt_ofb_decrypt(CYT_ALG_DES, a, 13, b, &ks, default_iv()), 1);
  EXPECT_EQ(bytes(b, b + 13), plain);
  // The word carries the room available on the way in and the length written on the way out.
  u32 word = 13;
  ASSERT_EQ(cyt_encrypt_low(CYT_DES_CFB, plain.data(), 13, a, &word, &ks, nullptr), 1);
  EXPECT_EQ(word, 13u);
  // One byte short of the 13 needed, so the call has to fail.
  word = 12;
  EXPECT_EQ(cyt_encrypt_low(CYT_DES_CFB, plain.data(), 13, a, &word, &ks, nullptr), 0);
  // Padded decryption of nothing fails; unpadded modes take 0 bytes.
  word = 16;
  EXPECT_EQ(cyt_ecb_decrypt(CYT_ALG_DES, plain.data(), 0, a, &word, &ks), 0);
  word = 16;
  EXPECT_EQ(cyt_ecb_decrypt_nopad(CYT_ALG_DES, plain.data(), 0, a, &word, &ks), 1);
  EXPECT_EQ(word, 0u);
  // With the EVP switch off there is no SM4 to prepare a key set for; the null key on the next
  // line fails even for DES.
  EXPECT_EQ(cyt_gen_key_set(nullptr, CYT_SM4_ECB, key.data(), 8, &ks, 1, 0), 0);
  EXPECT_EQ(cyt_gen_key_set(nullptr, CYT_DES_ECB, nullptr, 8, &ks, 1, 0), 0);
}
