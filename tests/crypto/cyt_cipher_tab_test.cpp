// The cipher table: its 56 rows, the lookups by id and name with and
// without the EVP switch, the classification, the name checks, the AES
// name mapping, the lists and the size arithmetic.
#include <string>
#include <vector>

#include "crypto_test_util.h"
#include "qz/errcodes.h"

namespace {

// One expected table row. For digests (kind 4) key holds the digest length and block is 0. ext
// equals the block size in the padded ECB and CBC modes and is 0 elsewhere; it is the most that
// padding can add. Several rows share one lib name, because the variants without padding use the
// same library cipher.
struct Row {
  u32 id;
  const char* name;
  u32 kind, block, key, ext, mode;
  const char* lib;
};

// The table as the interface specifies it, row by row.
const Row ROWS[56] = {
    {65, "SM4_ECB", 1, 16, 16, 16, 1, "SM4-ECB"},
    {66, "SM4_CBC", 1, 16, 16, 16, 2, "SM4-CBC"},
    {68, "SM4_CFB", 1, 16, 16, 0, 4, "SM4-CFB"},
    {72, "SM4_OFB", 1, 16, 16, 0, 8, "SM4-OFB"},
    {96, "SM4_ECB_NOPAD", 1, 16, 16, 0, 32, "SM4-ECB"},
    {80, "SM4_CBC_NOPAD", 1, 16, 16, 0, 16, "SM4-CBC"},
    {129, "DES_ECB", 1, 8, 8, 8, 1, "DES-ECB"},
    {130, "DES_CBC", 1, 8, 8, 8, 2, "DES-CBC"},
    {132, "DES_CFB", 1, 8, 8, 0, 4, "DES-CFB"},
    {136, "DES_OFB", 1, 8, 8, 0, 8, "DES-OFB"},
    {257, "DESEDE_ECB", 1, 8, 16, 8, 1, "DES-EDE-ECB"},
    {258, "DESEDE_CBC", 1, 8, 16, 8, 2, "DES-EDE-CBC"},
    {260, "DESEDE_CFB", 1, 8, 16, 0, 4, "DES-EDE-CFB"},
    {264, "DESEDE_OFB", 1, 8, 16, 0, 8, "DES-EDE-OFB"},
    {4865, "DESEDE_3KEY_ECB", 1, 8, 24, 8, 1, "DES-EDE3-ECB"},
    {4866, "DESEDE_3KEY_CBC", 1, 8, 24, 8, 2, "DES-EDE3-CBC"},
    {4868, "DESEDE_3KEY_CFB", 1, 8, 24, 0, 4, "DES-EDE3-CFB"},
    {4872, "DESEDE_3KEY_OFB", 1, 8, 24, 0, 8, "DES-EDE3-OFB"},
    {513, "AES128_ECB", 1, 16, 16, 16, 1, "AES-128-ECB"},
    {514, "AES128_CBC", 1, 16, 16, 16, 2, "AES-128-CBC"},
    {516, "AES128_CFB", 1, 16, 16, 0, 4, "AES-128-CFB"},
    {517, "AES128_CFB1", 1, 16, 16, 0, 5, "AES-128-CFB1"},
    {518, "AES128_CFB8", 1, 16, 16, 0, 6, "AES-128-CFB8"},
    {520, "AES128_OFB", 1, 16, 16, 0, 8, "AES-128-OFB"},
    {1025, "AES192_ECB", 1, 16, 24, 16, 1, "AES-192-ECB"},
    {1026, "AES192_CBC", 1, 16, 24, 16, 2, "AES-192-CBC"},
    {1028, "AES192_CFB", 1, 16, 24, 0, 4, "AES-192-CFB"},
    {1029, "AES192_CFB1", 1, 16, 24, 0, 5, "AES-192-CFB1"},
    {1030, "AES192_CFB8", 1, 16, 24, 0, 6, "AES-192-CFB8"},
    {1032, "AES192_OFB", 1, 16, 24, 0, 8, "AES-192-OFB"},
    {2049, "AES256_ECB", 1, 16, 32, 16, 1, "AES-256-ECB"},
    {2050, "AES256_CBC", 1, 16, 32, 16, 2, "AES-256-CBC"},
    {2052, "AES256_CFB", 1, 16, 32, 0, 4, "AES-256-CFB"},
    {2053, "AES256_CFB1", 1, 16, 32, 0, 5, "AES-256-CFB1"},
    {2054, "AES256_CFB8", 1, 16, 32, 0, 6, "AES-256-CFB8"},
    {2056, "AES256_OFB", 1, 16, 32, 0, 8, "AES-256-OFB"},
    {4096, "RC4", 2, 0, 16, 0, 0, "RC4"},
    {4352, "MD5", 4, 0, 16, 0, 0, "MD5"},
    {4608, "SHA1", 4, 0, 20, 0, 0, "SHA1"},
    {2176, "SHA224", 4, 0, 28, 0, 0, "SHA224"},
    {2304, "SHA256", 4, 0, 32, 0, 0, "SHA256"},
    {2432, "SHA384", 4, 0, 48, 0, 0, "SHA384"},
    {2560, "SHA512", 4, 0, 64, 0, 0, "SHA512"},
    {160, "DES_ECB_NOPAD", 1, 8, 8, 0, 32, "DES-ECB"},
    {144, "DES_CBC_NOPAD", 1, 8, 8, 0, 16, "DES-CBC"},
    {288, "DESEDE_ECB_NOPAD", 1, 8, 16, 0, 32, "DES-EDE-ECB"},
    {272, "DESEDE_CBC_NOPAD", 1, 8, 16, 0, 16, "DES-EDE-CBC"},
    {4896, "DESEDE_3KEY_ECB_NOPAD", 1, 8, 24, 0, 32, "DES-EDE3-ECB"},
    {4880, "DESEDE_3KEY_CBC_NOPAD", 1, 8, 24, 0, 16, "DES-EDE3-CBC"},
    {544, "AES128_ECB_NOPAD", 1, 16, 16, 0, 32, "AES-128-ECB"},
    {528, "AES128_CBC_NOPAD", 1, 16, 16, 0, 16, "AES-128-CBC"},
    {1056, "AES192_ECB_NOPAD", 1, 16, 24, 0, 32, "AES-192-ECB"},
    {1040, "AES192_CBC_NOPAD", 1, 16, 24, 0, 16, "AES-192-CBC"},
    {2080, "AES256_ECB_NOPAD", 1, 16, 32, 0, 32, "AES-256-ECB"},
    {2064, "AES256_CBC_NOPAD", 1, 16, 32, 0, 16, "AES-256-CBC"},
    {2688, "SM3", 4, 0, 32, 0, 0, "SM3"},
};

class CipherTab : public ::testing::Test {
 protected:
  // The EVP switch is global and outlives a test. Setting it back to 1 keeps a test that turned it
  // off from hiding the SM4 and SM3 rows from the next one.
  void TearDown() override { cyt_set_enc_type(1); }
};

}  // namespace

// Rows are compared by index, so the order of the table is checked along with its content. The
// private key size and the plug-in pointer have no column in Row, as they are 0 and null for each
// built-in cipher.
TEST_F(CipherTab, BuiltInRowsFieldByField) {
  u32 n = 0;
  const cyt_cipher* t = cyt_get_syscips(&n);
  ASSERT_EQ(n, 56u);
  EXPECT_EQ(cyt_get_syscips(nullptr), t);
  EXPECT_EQ(cyt_get_syscips_length(), 56u);
  for (u32 i = 0; i < n; ++i) {
    const Row& r = ROWS[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(t[i].id, r.id);
    EXPECT_STREQ(t[i].name, r.name);
    EXPECT_EQ(t[i].kind, r.kind);
    EXPECT_EQ(t[i].block_size, r.block);
    EXPECT_EQ(t[i].key_size, r.key);
    EXPECT_EQ(t[i].priv_key_size, 0u);
    EXPECT_EQ(t[i].ext_len, r.ext);
    EXPECT_EQ(t[i].work_mode, r.mode);
    EXPECT_STREQ(t[i].lib_name, r.lib);
    EXPECT_EQ(t[i].plugin, nullptr);
    // The id's own halves agree with the row.
    if (r.kind != 4) {
      // The low seven bits of an id hold its mode: 514 is 512 + 2, which is CBC. SM4 ids start at
      // 64 instead, so 80 gives 80 - 64 = 16, CBC without padding.
      EXPECT_EQ(r.id < 128 ? r.id - 64 : r.id & 0x7F, r.mode);  // SM4: 64 + mode
    }
    if (r.kind == 1 && r.id >= 128) {
      // The mask clears the mode bits and leaves the algorithm part, 2050 becoming 2048. SM4 ids
      // are below 128 and would become 0, which is why the condition above leaves them out.
      EXPECT_EQ(cyt_get_block_size(r.id & 0x1FFFFF80), r.block);
      EXPECT_EQ(cyt_get_key_size(r.id), r.key);
    }
  }
}

TEST_F(CipherTab, LookupsFollowTheEvpSwitch) {
  cyt_set_enc_type(1);
  ASSERT_NE(cyt_find_cipher_by_id(65), nullptr);
  EXPECT_STREQ(cyt_find_cipher_by_id(65)->name, "SM4_ECB");
  EXPECT_EQ(cyt_find_cipher_by_name("sm3"), cyt_find_cipher_by_id(2688));
  // The comparison before this one would also hold if both lookups returned null, so the result is
  // checked on its own.
  ASSERT_NE(cyt_find_cipher_by_name("sm3"), nullptr);
  cyt_set_enc_type(0);
  // These are the six SM4 ids and SM3. They can be found only with the switch on, while an AES id
  // such as 2050 is found either way.
  for (u32 id : {65u, 66u, 68u, 72u, 96u, 80u, 2688u}) {
    EXPECT_EQ(cyt_find_cipher_by_id(id), nullptr) << id;
    EXPECT_EQ(cyt_cipher_is_supported(id), 0) << id;
  }
  EXPECT_EQ(cyt_find_cipher_by_name("SM3"), nullptr);
  EXPECT_EQ(cyt_find_cipher_by_name("sm4_cbc"), nullptr);
  EXPECT_NE(cyt_find_cipher_by_id(2050), nullptr);
  EXPECT_EQ(cyt_cipher_is_supported(2050), 1);
  // Names compare with name, never lib_name, in any case.
  cyt_set_enc_type(1);
  ASSERT_NE(cyt_find_cipher_by_name("aes128_cbc"), nullptr);
  EXPECT_EQ(cyt_find_cipher_by_name("aes128_cbc")->id, 514u);
  EXPECT_EQ(cyt_find_cipher_by_name("AES-128-CBC"), nullptr);
  EXPECT_EQ(cyt_find_cipher_by_name(nullptr), nullptr);
  // No plug-ins registered: the plug-in range finds nothing; 4999 never
  // reaches the plug-ins (see the plug-in tests for the registered case).
  EXPECT_EQ(cyt_find_cipher_by_id(5000), nullptr);
  EXPECT_EQ(cyt_find_cipher_by_id(4999), nullptr);
  EXPECT_EQ(cyt_find_cipher_by_id(0), nullptr);
}

TEST_F(CipherTab, EvpPathIsEverythingButSingleDesAndRc4) {
  for (const Row& r : ROWS) {
    // Clearing the low seven bits turns each single DES id, from 129 to 160, into 128, whereas
    // two-key triple DES turns into 256. RC4 is the one other cipher expected to stay off the EVP
    // path.
    const bool own = (r.id & 0x1FFFFF80) == 128 || r.id == 4096;
    EXPECT_EQ(cyt_cipher_is_evp(r.id), own ? 0 : 1) << r.name;
  }
}

TEST_F(CipherTab, Classification) {
  // Everything but kind and mode stays zero, so the answers below can rest on these two fields
  // alone.
  cyt_cipher c{};
  struct Case {
    u32 kind, mode;
    i32 encrypt, block, hash, hash_auth, hmac, nopad, ecb, iv, ext, store, trans, zbmm;
  } cases[] = {
      {1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},  {1, 2, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
      {1, 16, 1, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0}, {1, 32, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0},
      {1, 5, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},  {1, 64, 1, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0},
      {2, 65, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, {3, 66, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
      {4, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},  {4, 68, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
      {5, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},  {1, 70, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
  };
  // The single c is reused, with both fields overwritten on each pass. The trace names the pair,
  // so a failure under 1/64 points to its row in the list.
  for (const Case& k : cases) {
    c.kind = k.kind;
    c.work_mode = k.mode;
    SCOPED_TRACE(testing::Message() << k.kind << "/" << k.mode);
    EXPECT_EQ(cyt_cipher_is_encrypt(&c), k.encrypt);
    EXPECT_EQ(cyt_cipher_is_sym_block_encrypt(&c), k.block);
    EXPECT_EQ(cyt_cipher_is_hash(&c), k.hash);
    EXPECT_EQ(cyt_cipher_is_hash_auth(&c), k.hash_auth);
    EXPECT_EQ(cyt_cipher_is_hmac(&c), k.hmac);
    EXPECT_EQ(cyt_cipher_is_nopad(&c), k.nopad);
    EXPECT_EQ(cyt_cipher_is_ECB(&c), k.ecb);
    EXPECT_EQ(cyt_cipher_need_iv(&c), k.iv);
    EXPECT_EQ(cyt_cipher_is_extkey(&c), k.ext);
    EXPECT_EQ(cyt_cipher_is_storekey(&c), k.store);
    EXPECT_EQ(cyt_cipher_is_trans(&c), k.trans);
    EXPECT_EQ(cyt_cipher_is_zbmm(&c), k.zbmm);
    // The second argument is a filter: 1 accepts only modes without padding, 2 only the others,
    // and 0 accepts both. Kind 1 with mode 16 therefore answers 1, 0 and 1.
    EXPECT_EQ(cyt_is_valid_on_pad(&c, 1), k.nopad);
    EXPECT_EQ(cyt_is_valid_on_pad(&c, 2), 1 - k.nopad);
    EXPECT_EQ(cyt_is_valid_on_pad(&c, 0), 1);
  }
  // A null cipher is answered with 0 instead of being dereferenced.
  EXPECT_EQ(cyt_cipher_is_encrypt(nullptr), 0);
  EXPECT_EQ(cyt_cipherid_is_zbmm(2050), 0);
}

TEST_F(CipherTab, NameChecks) {
  u32 id = 0, ext = 0, size = 0;
  // Surrounding blanks and letter case do not matter. On success the id and the extra length for
  // padding are written, here 16, one AES block.
  EXPECT_EQ(cyt_check_encrypt_name_low("  aes256_cbc  ", 32, &id, &ext, 0), 1);
  EXPECT_EQ(id, 2050u);
  EXPECT_EQ(ext, 16u);
  EXPECT_EQ(cyt_check_encrypt_name("AES256_CBC", 16, &id), 0);        // key over max_key
  EXPECT_EQ(cyt_check_encrypt_name("AES256_CBC_NOPAD", 32, &id), 0);  // must pad
  // With the last argument set to 1 the variant without padding is accepted, and its extra length
  // comes back as 0.
  EXPECT_EQ(cyt_check_encrypt_name_low("AES256_CBC_NOPAD", 32, &id, &ext, 1), 1);
  EXPECT_EQ(id, 2064u);
  EXPECT_EQ(ext, 0u);
  EXPECT_EQ(cyt_check_encrypt_name("SHA256", 32, &id), 0);  // a digest
  EXPECT_EQ(cyt_check_external_encrypt_name("RC4", 16, &id), 1);
  EXPECT_EQ(id, 4096u);
  // For digests the limit applies to the digest length: 48 bytes of SHA384 fit into 64, while the
  // 64 bytes of SHA512 below do not fit into 48.
  EXPECT_EQ(cyt_check_hash_name(" sha384 ", 64, &id, &size), 1);
  EXPECT_EQ(id, 2432u);
  EXPECT_EQ(size, 48u);
  EXPECT_EQ(cyt_check_hash_name("SHA512", 48, &id, &size), 0);
  EXPECT_EQ(cyt_check_hash_name("DES_CBC", 64, &id, &size), 0);
  // Refused texts: 256 bytes or more, empty after trimming, a name over 128.
  id = 7;
  EXPECT_EQ(cyt_check_encrypt_name(std::string(255, ' ').append("x").c_str(), 32, &id), 0);
  EXPECT_EQ(cyt_check_encrypt_name("   ", 32, &id), 0);
  EXPECT_EQ(cyt_check_encrypt_name(std::string(129, 'A').c_str(), 32, &id), 0);
  EXPECT_EQ(cyt_check_encrypt_name(nullptr, 32, &id), 0);
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(cyt_is_hash_inner("inner"), 1);
  EXPECT_EQ(cyt_is_hash_inner("INNERX"), 0);
  EXPECT_EQ(cyt_is_hash_inner(nullptr), 0);
}

TEST_F(CipherTab, AesNameMapping) {
  struct Case {
    const char* text;
    i32 id;
  } cases[] = {
      {"aes-128-ecb", 513},   {"AES-192-CFB1", 1029}, {"AES-256-cfb128", 2052}, {"aes-256-cfb", 2052},
      {"aes-128-cbc", 514},   {"Aes-192-Cfb8", 1030}, {"aes-256-ofb", 2056},    {"aes-256-cfb2", -1},
      {"aes_128_ecb", -1},    {"aes-512-ecb", -1},    {"aes-128-", -1},         {"aes-128", -1},
      {"aes-128-ecbx", -1},   {"des-128-ecb", -1},    {"", -1},                 {nullptr, -1},
  };
  // The result -1 means no match. The mode has to match as a whole: cfb and cfb128 both give 2052,
  // but cfb2 and ecbx are refused. The null text is replaced for the message, because streaming a
  // null character pointer is undefined.
  for (const Case& c : cases) EXPECT_EQ(cyt_get_aes_cipher(c.text), c.id) << (c.text ? c.text : "null");
}

TEST_F(CipherTab, Lists) {
  EXPECT_EQ(dll_cyt_lst_len(0), 56u);
  EXPECT_EQ(dll_cyt_lst_len(1), 0u);
  EXPECT_EQ(dll_cyt_lst_len(2), 56u);
  EXPECT_EQ(dll_cyt_lst_len(3), 0u);
  // One flag word carries two values, the list choice in the low half and the padding filter in
  // the high half. 0x00010002 thus splits into list 2 and filter 1.
  EXPECT_EQ(cyt_get_list_flag(0x00010002u), 2u);
  EXPECT_EQ(cyt_get_pad_flag(0x00010002u), 1u);
  // The list functions write into buffers supplied by the caller, and 64 of them are enough for 56
  // rows. names keeps raw pointers into buf, so buf must not be resized afterwards.
  std::vector<std::vector<char>> buf(64, std::vector<char>(CYT_NAME_BUF_SIZE));
  std::vector<char*> names;
  for (auto& b : buf) names.push_back(b.data());
  auto listed = [&](u16 n) { return std::vector<std::string>(names.begin(), names.begin() + n); };
  u16 n = 0;
  dll_cyt_get_cipher_name(&n, names.data(), 0);
  // That leaves 49 names, with RC4 among them, since it encrypts although it is no block cipher.
  EXPECT_EQ(n, 56 - 7);  // all but the seven digests
  dll_cyt_get_cipher_name(&n, names.data(), 1u << 16);  // without padding only
  for (const std::string& s : listed(n)) {
    const cyt_cipher* c = cyt_find_cipher_by_name(s.c_str());
    ASSERT_NE(c, nullptr) << s;
    EXPECT_TRUE(c->work_mode == 16 || c->work_mode == 32) << s;
  }
  // Seven algorithms have one ECB and one CBC form without padding: SM4, DES, both triple DES
  // variants and the three AES sizes.
  EXPECT_EQ(n, 14);
  dll_cyt_get_hash_name(&n, names.data(), 0);
  // The digests come out in table order, which puts SM3 last.
  EXPECT_EQ(listed(n), (std::vector<std::string>{"MD5", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "SM3"}));
  dll_cyt_get_hash_name(&n, names.data(), 1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(dll_cyt_get_crypto_len(), 0u);
}

TEST_F(CipherTab, CipherTextSizes) {
  struct Case {
    u32 id, len;
    i32 size;
  } cases[] = {
      {514, 16, 32}, {514, 15, 16},  {516, 15, 15},   {528, 15, 15},  {65, 0, 16},      {66, 17, 32},
      {68, 5, 5},    {96, 32, 32},   {67, 5, -1},     {4096, 7, 7},   {2304, 5, -1},    {129, 8, 16},
      {130, 7, 8},   {4866, 23, 24}, {2054, 3, 3},    {2050, 0, 16},  {0, 5, -1},       {4097, 5, -1},
      {515, 5, -1},  {5000, 5, -1},  {2050, 0xFFFFFFFFu, -1},
  };
  // Padded modes grow to the next multiple of the block, by a full block if the length already is
  // one: 15 gives 16 and 16 gives 32. Stream modes and those without padding keep the length, even
  // an uneven 15 for id 528. Digests, unknown ids and a length whose result would overflow give
  // -1.
  for (const Case& c : cases) EXPECT_EQ(cyt_get_cipher_text_size(c.id, c.len), c.size) << c.id << "/" << c.len;
}

TEST_F(CipherTab, StoredSizes) {
  // The 16 bytes become 32 with padding, SHA256 adds 32 and the 'M' flag adds 4, which makes 68.
  // In the next call the hash id with all bits set means no hash, leaving 32.
  EXPECT_EQ(cyt_get_cipher_hash_col_size(514, 2304, 16, 'M'), 68u);
  EXPECT_EQ(cyt_get_cipher_hash_col_size(514, 0xFFFFFFFFu, 16, 0), 32u);
  EXPECT_EQ(cyt_get_cipher_hash_col_size(9999, 2304, 16, 'M'), 0u);
  // RC4 keeps the 10 bytes, so only the digest is added: 16 for MD5 gives 26, and 20 for SHA1
  // gives 30.
  EXPECT_EQ(cyt_get_cipher_hash_col_size(4096, 4352, 10, 0), 26u);
  EXPECT_EQ(cyt_get_cipher_hash_col_size(4096, 4608, 10, 0), 30u);
  const u8 enc[1] = {1}, plain[1] = {2};
  // A first byte of 1 marks an encrypted value with a 13-byte header. Of the 29 bytes, 16 are
  // content and are sized as above to 68, then the header is added back for 81.
  EXPECT_EQ(cyt_get_lob_size(514, 2304, 13 + 16, enc, 'M'), 68u + 13);
  // With a first byte of 2 the cipher and hash play no part: the length stays 100, and the 'M'
  // flag adds its 4 bytes.
  EXPECT_EQ(cyt_get_lob_size(514, 2304, 100, plain, 'M'), 104u);
  EXPECT_EQ(cyt_get_lob_size(514, 2304, 100, plain, 0), 100u);
  EXPECT_EQ(cyt_get_lob_size(514, 2304, 12, enc, 0), 0u);  // shorter than its own header
}

TEST_F(CipherTab, PluginFitnessChecks) {
  cyt_cipher c{};
  c.name = "X";
  c.kind = 4;
  // 64 bytes is the longest digest accepted from a plug-in; 65 is the first length refused.
  c.key_size = 64;
  EXPECT_EQ(cyt_check_external_hash_algrorithm(nullptr, &c), 0);
  c.key_size = 65;
  EXPECT_EQ(cyt_check_external_hash_algrorithm(nullptr, &c), EC_INVALID_EXTERNAL_HASH_ALGORITHM_HASH);
  c.kind = 1;
  // A block of 32 bytes is refused for kind 1 and 16 is accepted. The limit does not apply to kind
  // 3, which passes below with 64.
  c.block_size = 32;
  EXPECT_EQ(cyt_check_external_encryption_algrorithm(nullptr, &c), EC_INVALID_EXTERNAL_ENCRYPTION_ALGORITHM);
  c.block_size = 16;
  EXPECT_EQ(cyt_check_external_encryption_algrorithm(nullptr, &c), 0);
  c.kind = 3;
  c.block_size = 64;
  EXPECT_EQ(cyt_check_external_encryption_algrorithm(nullptr, &c), 0);
}

TEST_F(CipherTab, LoginSuites) {
  // Suite 0 selects DES_CFB and suite 1 AES256_CFB. Other numbers give 0, an id that no table row
  // uses.
  EXPECT_EQ(cyt_get_login_cipher_suite_id(0), 132u);
  EXPECT_EQ(cyt_get_login_cipher_suite_id(1), 2052u);
  EXPECT_EQ(cyt_get_login_cipher_suite_id(2), 0u);
  EXPECT_EQ(cyt_get_login_cipher_suite_id(3), 0u);
}
