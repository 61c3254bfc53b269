// Column encryption against the test peer: parameters bound to encrypted
// columns go out encrypted with the column key (OpenSSL decrypts them with
// the key the peer handed out), encrypted values of fetched rows are
// decrypted, and the key owner's private key file decides whether a column
// key unwraps.  Key pairs are made at test time; the peer wraps column keys
// with OpenSSL's own calls.
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <thread>

#include "crypto/cyt_internal.h"
#include "dpi/result/dpi_fenc.h"
#include "peer_demo.h"
#include "peer_fenc.h"
#include "qz/crypto.h"
#include "dpi/stmt_fixture.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

constexpr const char* OWNER = "KEYOWNER";
constexpr u16 FLAGS_ENC = 0x0010 | 0x0200;
constexpr u16 FLAG_SEARCH = 0x1000;

// Key pairs take a while to make: one of each kind for the whole program.
EVP_PKEY* rsa_key() {
  static EVP_PKEY* k = qzp::fenc_make_rsa(2048);
  return k;
}
EVP_PKEY* rsa_small_key() {
  static EVP_PKEY* k = qzp::fenc_make_rsa(1024);
  return k;
}
EVP_PKEY* sm2_key() {
  static EVP_PKEY* k = qzp::fenc_make_sm2();
  return k;
}

qzp::desc_rec enc(uint32_t type, int32_t prec, int32_t key_id, bool search, const char* name = "C1") {
  qzp::desc_rec d;
  d.type = type;
  d.prec = prec;
  d.flags = static_cast<uint16_t>(FLAGS_ENC | (search ? FLAG_SEARCH : 0));
  d.key_id = key_id;
  d.key_name = OWNER;
  d.search = search ? 1 : 0;
  d.name = name;
  d.mode = 0;  // as a parameter: input
  return d;
}

dpi_fenc_info info_of(u32 key_id, bool search, const char* owner = OWNER) {
  dpi_fenc_info i{};
  i.key_id = key_id;
  std::snprintf(i.key_name, sizeof i.key_name, "%s", owner);
  i.search_flag = search ? 1 : 0;
  return i;
}

const u8* iv() { return qz_default_iv; }

qzp::bytes b(const std::string& s) { return qzp::bytes(s.begin(), s.end()); }

u16 le16(const qzp::bytes& v, size_t at) { return static_cast<u16>(v[at] | (v[at + 1] << 8)); }

// Loads the searchable ciphers' plug-in once the crypto layer is up.
void load_search_plugin() {
  if (cyt_find_cipher_by_id(5100) != nullptr) return;
  cyt_load_one_external_lib(QZT_DPI_PLUGIN_DIR, "libtplug_fenc.so");
  qz_external_ciphers.loaded = qz_external_ciphers.n_plugins != 0 ? 1 : 0;
}

struct Fenc : StmtFixture {
  TempDir dir{"qzfenc_"};
  CwdGuard cwd;
  std::unique_ptr<qzp::fenc_keys> keys;

  void SetUp() override {
    StmtFixture::SetUp();
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    ASSERT_EQ(mkdir("femks", 0700), 0);
    dpi_fenc_deinit();  // empty caches for every test
    ASSERT_EQ(dpi_fenc_init(), 1);
  }

  static void put_pem(const std::string& owner, const char* kind, EVP_PKEY* k, const char* pass = nullptr) {
    std::ofstream("femks/" + owner + "_" + kind + "_private.pem") << qzp::fenc_private_pem(k, pass);
  }

  // Logs in with column encryption on; the peer serves column keys wrapped
  // with the owner's key, which is in its RSA file.
  void open_fe(qzp::engine_options eng = {}, EVP_PKEY* owner = rsa_key()) {
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_FE_MODE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
    open({}, std::move(eng));
    keys = std::make_unique<qzp::fenc_keys>(*peer, owner);
    put_pem(OWNER, owner == sm2_key() ? "sm2" : "rsa", owner);
    load_search_plugin();
  }
};

// In this mode the constants of a statement become parameters the server
// describes; those bound to encrypted columns go out encrypted.
TEST_F(Fenc, ParametersGoOutEncryptedWithTheColumnKey) {
  qzp::engine_options eng;
  eng.params = {enc(2, 20, 7, false), enc(7, 4, 8, true)};
  open_fe(eng);
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO t VALUES('secret value', 16909060)")), DSQL_SUCCESS)
      << ::testing::PrintToString(stmt_codes());
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  EXPECT_EQ(keys->requests(), 2);  // one round trip per key, then the cache
  EXPECT_EQ(dpi_fenc_key_count(), 2u);
  EXPECT_EQ(dpi_fenc_pkey_count(), 1u);

  const auto ex = engine->executes();
  ASSERT_EQ(ex.size(), 2u);
  ASSERT_EQ(ex[0].rows.size(), 1u);
  ASSERT_EQ(ex[0].rows[0].size(), 2u);
  // Not searchable: the ciphertext alone, AES-256-CBC with the default IV.
  EXPECT_EQ(qzp::fenc_aes256cbc(keys->key(7), iv(), ex[0].rows[0][0].v, false), b("secret value"));
  // Searchable: u16 len1, u16 len2, the column cipher's text, the
  // searchable cipher's text (plug-in 5100 for INT).
  const qzp::bytes& f = ex[0].rows[0][1].v;
  ASSERT_GE(f.size(), 4u);
  const u16 len1 = le16(f, 0), len2 = le16(f, 2);
  ASSERT_EQ(f.size(), 4u + len1 + len2);
  const qzp::bytes first(f.begin() + 4, f.begin() + 4 + len1), second(f.begin() + 4 + len1, f.end());
  EXPECT_EQ(qzp::fenc_aes256cbc(keys->key(8), iv(), first, false), (qzp::bytes{4, 3, 2, 1}));
  const qzp::bytes k8 = keys->key(8);
  u8 out[64];
  ASSERT_EQ(cyt_do_decrypt(nullptr, 5100, k8.data(), 32, second.data(), len2, out, sizeof out), 4);
  EXPECT_EQ(qzp::bytes(out, out + 4), (qzp::bytes{4, 3, 2, 1}));
}

TEST_F(Fenc, FetchedValuesAreDecryptedAndAFailingOneFailsOnlyItsRow) {
  qzp::engine_options eng;
  eng.cols = {enc(2, 20, 7, false, "SECRET"), described(7, 4), enc(7, 4, 8, true, "CODE")};
  open_fe(eng);
  const qzp::bytes k7 = keys->key(7), k8 = keys->key(8);
  auto framed = [&](const qzp::bytes& first, uint16_t len1, uint16_t len2) {
    qzp::writer w;
    w.u16(len1).u16(len2).raw(first).raw(std::string("sea"));
    return w.b;
  };
  const qzp::bytes c5 = qzp::fenc_aes256cbc(k8, iv(), {5, 0, 0, 0}, true);
  const u16 n5 = static_cast<u16>(c5.size());
  eng.table = {
      {qzp::fenc_aes256cbc(k7, iv(), b("alpha"), true), qzp::bytes{1, 0, 0, 0}, framed(c5, n5, 3)},
      {qzp::bytes{1, 2, 3, 4, 5}, qzp::bytes{2, 0, 0, 0}, framed(c5, n5, 3)},  // not whole blocks
      {qzp::fenc_aes256cbc(k7, iv(), b("gamma"), true), qzp::bytes{3, 0, 0, 0}, framed(c5, n5, 4)},  // frame past the value
  };
  engine.reset();
  engine = std::make_unique<qzp::peer_engine>(*peer, eng);
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(3), 0), DSQL_SUCCESS);
  u16 status[3] = {};
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_STATUS_PTR, status, 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT secret, id, code FROM t")), DSQL_SUCCESS);
  char names[3][21] = {};
  i32 ids[3] = {}, codes[3] = {};
  slength name_ind[3], id_ind[3], code_ind[3];
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_NCHAR, names, 21, name_ind), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_SLONG, ids, 4, id_ind), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(stmt, 3, DSQL_C_SLONG, codes, 4, code_ind), DSQL_SUCCESS);
  ulength n = 0;
  EXPECT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(names[0], "alpha");
  EXPECT_EQ(codes[0], 5);
  EXPECT_EQ(status[0], DSQL_ROW_SUCCESS);
  // A value that does not decrypt: its code, the row failed, the other
  // columns of the row still filled.
  for (int r : {1, 2}) {
    EXPECT_EQ(status[r], DSQL_ROW_ERROR) << r;
    EXPECT_EQ(ids[r], r + 1) << r;
  }
  EXPECT_EQ(codes[1], 5);
  EXPECT_STREQ(names[2], "gamma");
  const auto got = stmt_codes();
  EXPECT_EQ(std::count(got.begin(), got.end(), DPI_ERR_FAILED_TO_DO_FE_DECRYPTION), 2);
  EXPECT_EQ(keys->requests(), 2);
}

TEST_F(Fenc, GetDataDecryptsToo) {
  qzp::engine_options eng;
  eng.cols = {enc(2, 20, 7, false, "SECRET")};
  open_fe(eng);
  eng.table = {{qzp::fenc_aes256cbc(keys->key(7), iv(), b("alpha"), true)}, {qzp::bytes{9, 9, 9}}};
  engine.reset();
  engine = std::make_unique<qzp::peer_engine>(*peer, eng);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT secret FROM t")), DSQL_SUCCESS);
  ulength n = 0;
  char text[8] = {};
  slength len = 0;
  ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
  ASSERT_EQ(dpi_get_data(stmt, 1, DSQL_C_NCHAR, text, 3, &len), DSQL_SUCCESS_WITH_INFO);  // in pieces
  EXPECT_STREQ(text, "al");
  EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_NCHAR, text, sizeof text, &len), DSQL_SUCCESS);
  EXPECT_STREQ(text, "pha");
  ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
  EXPECT_EQ(dpi_get_data(stmt, 1, DSQL_C_NCHAR, text, sizeof text, &len), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_FAILED_TO_DO_FE_DECRYPTION});
}

// The owner's files decide: exactly one of the two key files, readable
// without a passphrase, and a name that can be part of a file name.
TEST_F(Fenc, TheOwnersPrivateKeyFile) {
  const qzp::bytes key(32, 0x42);
  const struct {
    const char* owner;
    EVP_PKEY* rsa;   // written as the RSA file, or none
    EVP_PKEY* sm2;   // as the SM2 file, or none
    const char* pass;
    EVP_PKEY* wrap;  // the key the column key is wrapped with
    i32 rc;
  } cases[] = {
      {"ONLYRSA", rsa_key(), nullptr, nullptr, rsa_key(), DPI_SUCCESS},
      {"ONLYSM2", nullptr, sm2_key(), nullptr, sm2_key(), DPI_SUCCESS},  // no padding setting for SM2
      {"BOTH", rsa_key(), sm2_key(), nullptr, rsa_key(), DPI_ERR_FAILED_TO_GET_FEMK},
      {"NONE", nullptr, nullptr, nullptr, rsa_key(), DPI_ERR_FAILED_TO_GET_FEMK},
      {"LOCKED", rsa_key(), nullptr, "pass phrase", rsa_key(), DPI_ERR_FAILED_TO_GET_FEMK},
      {"OTHER", rsa_small_key(), nullptr, nullptr, rsa_key(), DPI_ERR_FAILED_TO_GET_FECK},  // does not unwrap
      {"../femks/ONLYRSA", nullptr, nullptr, nullptr, rsa_key(), DPI_ERR_FAILED_TO_GET_FEMK},
      {"femks/ONLYRSA", nullptr, nullptr, nullptr, rsa_key(), DPI_ERR_FAILED_TO_GET_FEMK},
      {"A.B", rsa_key(), nullptr, nullptr, rsa_key(), DPI_ERR_FAILED_TO_GET_FEMK},
  };
  for (const auto& c : cases) {
    if (c.rsa != nullptr) put_pem(c.owner, "rsa", c.rsa, c.pass);
    if (c.sm2 != nullptr) put_pem(c.owner, "sm2", c.sm2, c.pass);
    const qzp::bytes w = qzp::fenc_wrap(c.wrap, key);
    ASSERT_FALSE(w.empty());
    u8 out[DPI_FENC_KEY_MAX] = {};
    i32 n = -1;
    EXPECT_EQ(dpi_decrypt_feck(c.owner, w.data(), static_cast<u32>(w.size()), out, &n), c.rc) << c.owner;
    if (c.rc == DPI_SUCCESS) {
      EXPECT_EQ(n, 32) << c.owner;
      EXPECT_EQ(qzp::bytes(out, out + 32), key) << c.owner;
    }
  }
  // Owners are cached ignoring case; failed loads leave nothing behind.
  EXPECT_EQ(dpi_fenc_pkey_count(), 3u);  // ONLYRSA, ONLYSM2, OTHER
  const qzp::bytes w = qzp::fenc_wrap(rsa_key(), key);
  remove("femks/ONLYRSA_rsa_private.pem");
  u8 out[DPI_FENC_KEY_MAX];
  i32 n = 0;
  EXPECT_EQ(dpi_decrypt_feck("onlyrsa", w.data(), static_cast<u32>(w.size()), out, &n), DPI_SUCCESS);
  // A key longer than a column key can be is refused.
  const qzp::bytes long_key = qzp::fenc_wrap(rsa_key(), qzp::bytes(129, 1));
  EXPECT_EQ(dpi_decrypt_feck("ONLYRSA", long_key.data(), static_cast<u32>(long_key.size()), out, &n),
            DPI_ERR_FAILED_TO_GET_FECK);
}

TEST_F(Fenc, PaddingThroughTheGenericControlCallAndNeitherCall) {
  open_fe();
  cyt_lib_slot* lib = cyt_get_ssl_lib();
  void* const setter = lib[CYT_LIB_EVP_PKEY_CTX_SET_RSA_PADDING].fn;
  void* const ctrl = lib[CYT_LIB_RSA_PKEY_CTX_CTRL].fn;
  ASSERT_NE(ctrl, nullptr);
  lib[CYT_LIB_EVP_PKEY_CTX_SET_RSA_PADDING].fn = nullptr;
  const dpi_fenc_info info = info_of(7, false);
  u8 out[DPI_FENC_VALUE_MAX];
  i32 n = 0;
  const u8 v[] = {'a', 'b', 'c'};
  EXPECT_EQ(dpi_fenc_encrypt(s(), v, 3, &info, 2, out, &n), DPI_SUCCESS);
  EXPECT_EQ(qzp::fenc_aes256cbc(keys->key(7), iv(), qzp::bytes(out, out + n), false), b("abc"));
  lib[CYT_LIB_RSA_PKEY_CTX_CTRL].fn = nullptr;
  const dpi_fenc_info other = info_of(9, false);
  EXPECT_EQ(dpi_fenc_encrypt(s(), v, 3, &other, 2, out, &n), DPI_ERR_FAILED_TO_DO_FE_ENCRYPTION);
  EXPECT_EQ(dpi_fenc_decrypt(s(), out, 16, &other, out, &n), DPI_ERR_FAILED_TO_DO_FE_DECRYPTION);
  lib[CYT_LIB_EVP_PKEY_CTX_SET_RSA_PADDING].fn = setter;
  lib[CYT_LIB_RSA_PKEY_CTX_CTRL].fn = ctrl;
  EXPECT_EQ(keys->requests(), 1);
}

TEST_F(Fenc, SearchableValues) {
  open_fe();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const double one = 1.5;
  u8 d_nan[8], d_one[8], f_inf[4];
  std::memcpy(d_nan, &nan, 8);
  std::memcpy(d_one, &one, 8);
  std::memcpy(f_inf, &inf, 4);
  const u8 date[3] = {0xE9, 0x07, 0x01};
  const dpi_fenc_info info = info_of(11, true);
  const struct {
    const u8* v;
    u32 len;
    u16 type;
    i32 rc;
  } cases[] = {
      {d_nan, 8, 11, DPI_ERR_FE_OVERFLOW}, {f_inf, 4, 10, DPI_ERR_FE_OVERFLOW},
      {date, 3, 14, DPI_ERR_FAILED_TO_DO_FE_ENCRYPTION}, {d_one, 8, 11, DPI_SUCCESS},
      {reinterpret_cast<const u8*>("some text"), 9, 2, DPI_SUCCESS},
  };
  u8 out[DPI_FENC_VALUE_MAX], plain[DPI_FENC_VALUE_MAX];
  for (const auto& c : cases) {
    i32 n = 0;
    ASSERT_EQ(dpi_fenc_encrypt(s(), c.v, c.len, &info, c.type, out, &n), c.rc) << c.type;
    if (c.rc != DPI_SUCCESS) continue;
    // 4 + len1 + len2 bytes; decrypting the frame gives the value back.
    EXPECT_EQ(static_cast<u32>(n), 4u + (out[0] | out[1] << 8) + (out[2] | out[3] << 8));
    i32 m = 0;
    ASSERT_EQ(dpi_fenc_decrypt(s(), out, static_cast<u32>(n), &info, plain, &m), DPI_SUCCESS);
    EXPECT_EQ(qzp::bytes(plain, plain + m), qzp::bytes(c.v, c.v + c.len));
    // Frames whose lengths pass the value.
    i32 k = 0;
    for (u32 cut : {0u, 3u, static_cast<u32>(n) - 1})
      EXPECT_EQ(dpi_fenc_decrypt(s(), out, cut, &info, plain, &k), DPI_ERR_FAILED_TO_DO_FE_DECRYPTION) << cut;
  }
  // The refused values never fetched (or pinned) the key: one round trip.
  EXPECT_EQ(keys->requests(), 1);
}

// A second server with a column key 1 of its own for the same user, its
// statement engine and a connection to it.
struct FencTwoServers : Fenc {
  std::unique_ptr<qzp::peer_engine> other_engine;
  std::unique_ptr<qzp::fenc_keys> other_keys;
  qzp::peer_server* other = nullptr;
  dhcon con_b = nullptr;
  dhstmt stmt_b = nullptr;

  void SetUp() override {
    Fenc::SetUp();
    open_fe();
    qzp::peer_options po;
    po.threaded = true;  // both connections at once
    other = &start_peer(po);
    other_engine = std::make_unique<qzp::peer_engine>(*other, qzp::engine_options{});
    other_keys = std::make_unique<qzp::fenc_keys>(*other, rsa_key());
    ASSERT_EQ(dpi_alloc_con(env, &con_b), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_con_attr(con_b, DSQL_ATTR_FE_MODE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_login(con_b, sb(addr(*other).c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con_b, &stmt_b), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt_b != nullptr) dpi_free_stmt(stmt_b);
    if (con_b != nullptr) {
      dpi_logout(con_b);
      dpi_free_con(con_b);
    }
    Fenc::TearDown();
  }

  // "value" encrypted with column key 1 on statement h, then decrypted
  // with the key given: "value" when h used that key.
  std::string sealed_for(dhstmt h, const qzp::bytes& key) {
    const dpi_fenc_info info = info_of(1, false);
    u8 out[DPI_FENC_VALUE_MAX];
    i32 n = 0;
    if (dpi_fenc_encrypt(static_cast<dpi_stmt*>(h), reinterpret_cast<const u8*>("value"), 5, &info, 2, out, &n) !=
        DPI_SUCCESS)
      return "not encrypted";
    const qzp::bytes plain = qzp::fenc_aes256cbc(key, iv(), qzp::bytes(out, out + n), false);
    return std::string(plain.begin(), plain.end());
  }
  // A value encrypted with the key given, decrypted on statement h.
  std::string opened_on(dhstmt h, const qzp::bytes& key) {
    const dpi_fenc_info info = info_of(1, false);
    const qzp::bytes ct = qzp::fenc_aes256cbc(key, iv(), b("stored"), true);
    u8 out[DPI_FENC_VALUE_MAX];
    i32 n = 0;
    if (dpi_fenc_decrypt(static_cast<dpi_stmt*>(h), ct.data(), static_cast<u32>(ct.size()), &info, out, &n) !=
        DPI_SUCCESS)
      return "not decrypted";
    return std::string(out, out + n);
  }
};

// Each server's key 1 serves the sessions on that server alone: a second
// connection to the other server, and this connection once it logged on
// there, fetch that server's key instead of taking the cached one; a
// session keeps its own key without asking again.
TEST_F(FencTwoServers, AColumnKeyServesOnlyTheSessionThatFetchedIt) {
  const qzp::bytes ka = keys->key(1), kb = other_keys->key(1);
  ASSERT_NE(ka, kb);
  EXPECT_EQ(opened_on(stmt, ka), "stored");
  EXPECT_EQ(sealed_for(stmt, ka), "value");
  EXPECT_EQ(opened_on(stmt_b, kb), "stored");
  EXPECT_EQ(sealed_for(stmt_b, kb), "value");
  EXPECT_EQ(sealed_for(stmt, ka), "value");
  EXPECT_EQ(keys->requests(), 1);
  EXPECT_EQ(other_keys->requests(), 1);

  // This connection on the other server, then back on the first: each
  // login fetches the key of the server it is on.
  for (const bool on_other : {true, false}) {
    SCOPED_TRACE(on_other ? "logged on to the other server" : "back on the first");
    ASSERT_EQ(dpi_free_stmt(stmt), DSQL_SUCCESS);
    stmt = nullptr;
    ASSERT_EQ(dpi_logout(con), DSQL_SUCCESS);
    ASSERT_EQ(login(addr(on_other ? *other : *peer)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    EXPECT_EQ(opened_on(stmt, on_other ? kb : ka), "stored");
    EXPECT_EQ(sealed_for(stmt, on_other ? kb : ka), "value");
  }
  EXPECT_EQ(keys->requests(), 2);
  EXPECT_EQ(other_keys->requests(), 2);
}

// A reply asks this connection to move to a third server, whose column
// key 1 is another again, while the other server's key is cached for the
// connection to it: the next execution, its value already encrypted for
// the old session, is not sent there (-70065, as a request lost in a
// switch); the one after it encrypts with the third server's own key.
TEST_F(FencTwoServers, ValuesEncryptedForOneSessionAreNotMovedToAnother) {
  qzp::engine_options eng;
  eng.params = {enc(2, 20, 1, false)};
  engine = std::make_unique<qzp::peer_engine>(*peer, eng);
  qzp::peer_server& z = start_peer();
  qzp::peer_engine z_engine(z, eng);
  qzp::fenc_keys z_keys(z, rsa_key());
  ASSERT_NE(keys->key(1), z_keys.key(1));
  ASSERT_NE(other_keys->key(1), z_keys.key(1));
  EXPECT_EQ(sealed_for(stmt_b, other_keys->key(1)), "value");
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO t VALUES(?)")), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
  char value[21] = "secret value";
  slength len = DSQL_NTS;
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, value, 21, &len),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
  // The next execution's reply asks for the move.
  const std::string target = "127.0.0.1:" + std::to_string(z.port());
  peer->on_reply([&target, armed = std::make_shared<bool>(true)](const qzp::bytes&, qzp::bytes& reply) {
    if (*armed) reply = qzp::with_status(reply, "switch", target);
    *armed = false;
  });
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
  peer->on_reply(nullptr);
  EXPECT_EQ(engine->executes().size(), 2u);
  EXPECT_EQ(dpi_exec(stmt), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_SWITCHED});
  EXPECT_EQ(z_engine.executes().size(), 0u);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
  const auto ex = z_engine.executes();
  ASSERT_EQ(ex.size(), 1u);
  ASSERT_EQ(ex[0].rows.size(), 1u);
  EXPECT_EQ(qzp::fenc_aes256cbc(z_keys.key(1), iv(), ex[0].rows[0][0].v, false), b("secret value"));
  EXPECT_EQ(z_keys.requests(), 1);
}

// A redirect refuses only an execution whose values were encrypted for
// the old session: a prepared statement whose constant is a plain column's
// carries nothing encrypted and runs on the server the connection moved
// to, also when the redirect names the server it is already on.
TEST_F(FencTwoServers, ARedirectMovesAnExecutionThatCarriesNothingEncrypted) {
  qzp::engine_options eng;
  eng.params = {described(7, 4)};
  engine = std::make_unique<qzp::peer_engine>(*peer, eng);
  qzp::peer_server& z = start_peer();
  qzp::peer_engine z_engine(z, eng);
  ASSERT_EQ(dpi_prepare(stmt, sb("UPDATE T SET C = 2")), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
  const std::string target = "127.0.0.1:" + std::to_string(z.port());
  for (const char* where : {"another server", "the server it is on"}) {
    SCOPED_TRACE(where);
    const size_t before = z_engine.executes().size();
    qzp::peer_server& from = std::strcmp(where, "another server") == 0 ? *peer : z;
    from.on_reply([&target, armed = std::make_shared<bool>(true)](const qzp::bytes&, qzp::bytes& reply) {
      if (*armed) reply = qzp::with_status(reply, "switch", target);
      *armed = false;
    });
    ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
    from.on_reply(nullptr);
    EXPECT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
    EXPECT_EQ(z_engine.executes().size(), before + (&from == &z ? 2u : 1u));
  }
}

// A session's end takes the column keys it cached out of the cache, and
// no other session's: a connection to the other server caches its key 1
// beside this connection's, its session ends one way or another, and the
// cache holds this connection's key alone.  A session that a redirect
// replaced on the same server fetches the key again.
TEST_F(FencTwoServers, AnEndedSessionsColumnKeysLeaveTheCache) {
  const qzp::bytes kb = other_keys->key(1);
  ASSERT_EQ(opened_on(stmt, keys->key(1)), "stored");
  // The other server's next reply, edited.
  auto next_reply = [this](std::function<void(qzp::bytes&)> edit) {
    other->on_reply([edit, armed = std::make_shared<std::atomic<bool>>(true)](const qzp::bytes&, qzp::bytes& reply) {
      if (armed->exchange(false)) edit(reply);
    });
  };
  const std::string target = addr(*other);
  const struct {
    const char* how;
    std::function<void(dhcon, dhstmt)> end;
  } rows[] = {
      {"logout", [](dhcon c, dhstmt) { EXPECT_EQ(dpi_logout(c), DSQL_SUCCESS); }},
      {"kill", [](dhcon c, dhstmt) { EXPECT_EQ(dpi_kill_con(c), DSQL_SUCCESS); }},
      {"a refused reply",
       [&](dhcon, dhstmt h) {
         next_reply([](qzp::bytes& r) {  // a byte after its status block
           r = qzp::with_status(r, "PRIMARY", std::nullopt);
           r.push_back(0);
           const u32 body = static_cast<u32>(r.size() - 64);
           std::memcpy(r.data() + 6, &body, 4);
         });
         EXPECT_EQ(dpi_exec_direct(h, sb("UPDATE T SET C = 1")), DSQL_ERROR);
       }},
      {"a redirect",
       [&](dhcon c, dhstmt h) {
         next_reply([&target](qzp::bytes& r) { r = qzp::with_status(r, "switch", target); });
         EXPECT_EQ(dpi_exec_direct(h, sb("UPDATE T SET C = 1")), DSQL_SUCCESS);
         dhstmt next = nullptr;  // its request moves first
         EXPECT_GE(dpi_alloc_stmt(c, &next), DSQL_SUCCESS);
         dpi_free_stmt(next);
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.how);
    dhcon c = nullptr;
    dhstmt h = nullptr;
    ASSERT_EQ(dpi_alloc_con(env, &c), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_con_attr(c, DSQL_ATTR_FE_MODE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_login(c, sb(target.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(c, &h), DSQL_SUCCESS);
    const int asked = other_keys->requests();
    EXPECT_EQ(opened_on(h, kb), "stored");
    EXPECT_EQ(dpi_fenc_key_count(), 2u);
    r.end(c, h);
    other->on_reply(nullptr);
    EXPECT_EQ(dpi_fenc_key_count(), 1u);
    if (std::strcmp(r.how, "a redirect") == 0) {
      EXPECT_EQ(opened_on(h, kb), "stored");
      EXPECT_EQ(other_keys->requests(), asked + 2);
    }
    dpi_free_stmt(h);
    dpi_logout(c);
    EXPECT_EQ(dpi_free_con(c), DSQL_SUCCESS);
    EXPECT_EQ(dpi_fenc_key_count(), 1u);
  }
  EXPECT_EQ(opened_on(stmt, keys->key(1)), "stored");
  EXPECT_EQ(keys->requests(), 1);  // this connection's key stayed

  // A key in use when its session ends leaves the cache at once, and is
  // wiped when its last user lets go: not before (it is not freed under
  // its users), not later (no eviction needed).
  const dpi_fenc_info info = info_of(1, false);
  dpi_fenc_key* k[2] = {};
  for (dpi_fenc_key*& pin : k) ASSERT_EQ(dpi_fenc_key_get(static_cast<dpi_stmt*>(stmt_b), &info, 0, &pin), DPI_SUCCESS);
  ASSERT_EQ(k[0], k[1]);
  const qzp::bytes kb1 = other_keys->key(1);
  ASSERT_EQ(qzp::bytes(k[0]->key, k[0]->key + k[0]->key_len), kb1);
  ASSERT_EQ(dpi_logout(con_b), DSQL_SUCCESS);
  EXPECT_EQ(dpi_fenc_key_count(), 1u);
  EXPECT_EQ(dpi_con_keys_ended_count(), 1u);
  dpi_fenc_key_release(k[0]);
  EXPECT_EQ(qzp::bytes(k[1]->key, k[1]->key + k[1]->key_len), kb1);  // still in use
  EXPECT_EQ(dpi_con_keys_ended_count(), 1u);
  dpi_fenc_key_release(k[1]);
  EXPECT_EQ(dpi_con_keys_ended_count(), 0u);
}

// A forked child that gives up a connection it inherited drops that
// session's column keys from its own cache, also one a thread of the
// parent held at the fork (no thread of the child gives that pin back);
// the parent's cache stays as it was.
TEST_F(FencTwoServers, AForkedChildDropsTheKeysOfAConnectionItGivesUp) {
  ASSERT_EQ(opened_on(stmt, keys->key(1)), "stored");
  ASSERT_EQ(opened_on(stmt_b, other_keys->key(1)), "stored");
  std::atomic<int> step{0};
  std::thread holder([&] {
    const dpi_fenc_info info = info_of(1, false);
    dpi_fenc_key* k = nullptr;
    EXPECT_EQ(dpi_fenc_key_get(s(), &info, 0, &k), DPI_SUCCESS);
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    dpi_fenc_key_release(k);
  });
  while (step.load() != 1) std::this_thread::yield();
  const pid_t pid = ::fork();
  if (pid == 0) {
    alarm(20);
    const bool dropped = dpi_fenc_key_count() == 2 && dpi_free_stmt(stmt) == DSQL_SUCCESS &&
                         dpi_free_con(con) == DSQL_SUCCESS && dpi_fenc_key_count() == 1;
    _exit(dropped ? 0 : 1);
  }
  step = 2;
  holder.join();
  ASSERT_GT(pid, 0);
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ(dpi_fenc_key_count(), 2u);
}

// A key whose session ended while another thread held it is wiped in a
// forked child at once: the holder's pin stays behind in the parent.
TEST_F(FencTwoServers, AForkedChildWipesTheEndedKeysTheParentsThreadsHeld) {
  ASSERT_EQ(opened_on(stmt_b, other_keys->key(1)), "stored");
  const dpi_fenc_info info = info_of(1, false);
  dpi_fenc_key* k = nullptr;
  ASSERT_EQ(dpi_fenc_key_get(static_cast<dpi_stmt*>(stmt_b), &info, 0, &k), DPI_SUCCESS);
  ASSERT_EQ(dpi_logout(con_b), DSQL_SUCCESS);
  ASSERT_EQ(dpi_con_keys_ended_count(), 1u);
  const pid_t pid = ::fork();
  if (pid == 0) _exit(dpi_con_keys_ended_count() == 0 ? 0 : 1);
  ASSERT_GT(pid, 0);
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ(dpi_con_keys_ended_count(), 1u);
  dpi_fenc_key_release(k);
  EXPECT_EQ(dpi_con_keys_ended_count(), 0u);
}

TEST_F(Fenc, AKeyTheServerRefusesIsNotCached) {
  open_fe();
  keys->fail_with(-7001);
  const dpi_fenc_info info = info_of(5, false);
  u8 out[DPI_FENC_VALUE_MAX];
  i32 n = 0;
  EXPECT_EQ(dpi_fenc_encrypt(s(), reinterpret_cast<const u8*>("x"), 1, &info, 2, out, &n),
            DPI_ERR_FAILED_TO_GET_FECK);
  EXPECT_EQ(dpi_fenc_key_count(), 0u);
  const auto got = stmt_codes();
  EXPECT_NE(std::find(got.begin(), got.end(), -7001), got.end());  // the server's own error, recorded
  keys->fail_with(0);
  EXPECT_EQ(dpi_fenc_encrypt(s(), reinterpret_cast<const u8*>("x"), 1, &info, 2, out, &n), DPI_SUCCESS);
  EXPECT_EQ(dpi_fenc_key_count(), 1u);
  EXPECT_EQ(keys->requests(), 2);
}

// The 1,001st key evicts the oldest one unless it is in use.
TEST_F(Fenc, TheOldestUnusedKeyMakesRoom) {
  open_fe({}, rsa_small_key());
  auto get = [&](u32 id) {
    const dpi_fenc_info info = info_of(id, false);
    dpi_fenc_key* k = nullptr;
    EXPECT_EQ(dpi_fenc_key_get(s(), &info, 0, &k), DPI_SUCCESS) << id;
    return k;
  };
  for (u32 id = 1; id <= 1001; ++id) dpi_fenc_key_release(get(id));
  EXPECT_EQ(dpi_fenc_key_count(), 1000u);
  EXPECT_EQ(keys->requests(), 1001);
  dpi_fenc_key_release(get(2));  // kept
  EXPECT_EQ(keys->requests(), 1001);
  dpi_fenc_key_release(get(1));  // evicted: fetched again (evicting key 3)
  EXPECT_EQ(keys->requests(), 1002);

  dpi_fenc_deinit();
  ASSERT_EQ(dpi_fenc_init(), 1);
  dpi_fenc_key* pinned = get(1);
  for (u32 id = 2; id <= 1001; ++id) dpi_fenc_key_release(get(id));
  EXPECT_EQ(dpi_fenc_key_count(), 1001u);  // the oldest is in use
  dpi_fenc_key_release(pinned);
  dpi_fenc_key_release(get(1002));
  EXPECT_EQ(dpi_fenc_key_count(), 1001u);  // key 1 went, one eviction per insertion
  const int before = keys->requests();
  dpi_fenc_key_release(get(1));
  EXPECT_EQ(keys->requests(), before + 1);
}


// Batch-form results of the demo store with encrypted columns: an INT and
// a DOUBLE column (fixed size) travel as VARBINARY strings, a VARCHAR
// column as a string whose trailing 0x20 bytes go as a blank count.
// Values come back exact; with another column key the encrypted values
// fail their rows alone.
struct FencBatch : Fenc {
  std::unique_ptr<qzp::peer_demo> demo;
  const qzp::bytes k7 = qzp::bytes(32, 0x17), k8 = qzp::bytes(32, 0x28), k9 = qzp::bytes(32, 0x39);

  // SELECT SECRET, CODE, AMOUNT FROM T with the three columns bound.
  struct t_row {
    char secret[41] = {};
    i32 code = 0;
    double amount = 0;
    slength ind[3] = {};
  };
  void select_t(t_row* r) {
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT SECRET, CODE, AMOUNT FROM T")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_NCHAR, r->secret, 41, &r->ind[0]), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_SLONG, &r->code, 4, &r->ind[1]), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(stmt, 3, DSQL_C_DOUBLE, &r->amount, 8, &r->ind[2]), DSQL_SUCCESS);
  }

  void start(uint32_t first_rows, std::vector<qzp::demo_fenc_col> fenc = {{"T", "SECRET", 7, OWNER, false},
                                                                          {"T", "CODE", 8, OWNER, true},
                                                                          {"T", "AMOUNT", 9, OWNER, false}},
             bool batch = true) {
    qzp::peer_options po;
    po.lob64 = 1;
    qzp::peer_server& p = start_peer(po);
    qzp::demo_options d;
    d.batch = batch;
    d.first_rows = first_rows;
    d.max_reply_rows = 2;
    d.fenc = std::move(fenc);
    d.fenc_owner_key = rsa_key();
    demo = std::make_unique<qzp::peer_demo>(p, d);
    demo->keys()->set(7, k7);
    demo->keys()->set(8, k8);
    demo->keys()->set(9, k9);
    put_pem(OWNER, "rsa", rsa_key());
    load_search_plugin();
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_FE_MODE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }
  void TearDown() override {
    Fenc::TearDown();  // the statement and session go while the store still answers
    demo.reset();
  }
};

TEST_F(FencBatch, EncryptedCellsOfBatchesAreDecryptedFixedAndVariableSize) {
  ASSERT_NO_FATAL_FAILURE(start(2));
  // A text whose ciphertext ends in a blank byte: the package carries that
  // byte as a blank count, the value must get it back.
  std::string blank_tail;
  for (int i = 0; blank_tail.empty(); ++i) {
    const std::string t = "text " + std::to_string(i);
    if (qzp::fenc_aes256cbc(k7, iv(), b(t), true).back() == ' ') blank_tail = t;
  }
  struct row {
    i32 n;
    std::string secret;
    i32 code;
    double amount;
  };
  const std::vector<row> rows = {{1, "alpha", 16909060, 2.5},
                                 {2, blank_tail, -7, -1e300},
                                 {3, "", 0, 0.0},
                                 {4, std::string(37, 'z'), INT32_MIN, 123456.789}};
  // The store holds what a client in this mode sends: ciphertexts, the
  // searchable column framed (u16 len1, u16 len2, both ciphertexts).
  auto le = [](const void* p, size_t n) {
    const auto* c = static_cast<const uint8_t*>(p);
    return qzp::bytes(c, c + n);
  };
  std::vector<std::vector<qzp::peer_demo::cell>> cells;
  for (const row& r : rows) {
    const qzp::bytes first = qzp::fenc_aes256cbc(k8, iv(), le(&r.code, 4), true);
    qzp::writer framed;
    framed.u16(static_cast<uint16_t>(first.size())).u16(3).raw(first).raw(std::string("sea"));
    cells.push_back({{false, le(&r.n, 4)},
                     {false, qzp::fenc_aes256cbc(k7, iv(), b(r.secret), true)},
                     {false, framed.b},
                     {false, qzp::fenc_aes256cbc(k9, iv(), le(&r.amount, 8), true)}});
  }
  cells.push_back({{true, {}}, {true, {}}, {true, {}}, {true, {}}});  // NULL stays NULL
  demo->load("T", {{"N", 7, 10, 0}, {"SECRET", 2, 40, 0}, {"CODE", 7, 10, 0}, {"AMOUNT", 11, 53, 0}},
             std::move(cells));

  // Column-wise and row-wise binding, each over the opening reply's rows
  // and FETCH replies of two rows.
  constexpr size_t N = 5;
  for (const bool by_row : {false, true}) {
    SCOPED_TRACE(by_row ? "row-wise" : "column-wise");
    struct out_row {
      i32 n;
      slength n_ind;
      char secret[41];
      slength secret_ind;
      i32 code;
      slength code_ind;
      double amount;
      slength amount_ind;
    } out[N] = {};
    u16 status[N] = {};
    i32 ns[N] = {}, codes[N] = {};
    char secrets[N][41] = {};
    double amounts[N] = {};
    slength inds[4][N] = {};
    dpi_close_cursor(stmt);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<dpointer>(N), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_STATUS_PTR, status, 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_BIND_TYPE,
                                reinterpret_cast<dpointer>(by_row ? sizeof(out_row) : DSQL_BIND_BY_COLUMN), 0),
              DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT N, SECRET, CODE, AMOUNT FROM T")), DSQL_SUCCESS)
        << ::testing::PrintToString(stmt_codes());
    if (by_row) {
      ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, &out[0].n, 4, &out[0].n_ind), DSQL_SUCCESS);
      ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_NCHAR, out[0].secret, 41, &out[0].secret_ind), DSQL_SUCCESS);
      ASSERT_EQ(dpi_bind_col(stmt, 3, DSQL_C_SLONG, &out[0].code, 4, &out[0].code_ind), DSQL_SUCCESS);
      ASSERT_EQ(dpi_bind_col(stmt, 4, DSQL_C_DOUBLE, &out[0].amount, 8, &out[0].amount_ind), DSQL_SUCCESS);
    } else {
      ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, ns, 4, inds[0]), DSQL_SUCCESS);
      ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_NCHAR, secrets, 41, inds[1]), DSQL_SUCCESS);
      ASSERT_EQ(dpi_bind_col(stmt, 3, DSQL_C_SLONG, codes, 4, inds[2]), DSQL_SUCCESS);
      ASSERT_EQ(dpi_bind_col(stmt, 4, DSQL_C_DOUBLE, amounts, 8, inds[3]), DSQL_SUCCESS);
    }
    ulength got = 0;
    ASSERT_EQ(dpi_fetch(stmt, &got), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
    ASSERT_EQ(got, N);
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(status[i], DSQL_ROW_SUCCESS);
      EXPECT_EQ(by_row ? out[i].n : ns[i], rows[i].n);
      EXPECT_EQ(std::string(by_row ? out[i].secret : secrets[i]), rows[i].secret);
      EXPECT_EQ(by_row ? out[i].secret_ind : inds[1][i], static_cast<slength>(rows[i].secret.size()));
      EXPECT_EQ(by_row ? out[i].code : codes[i], rows[i].code);
      EXPECT_EQ(by_row ? out[i].amount : amounts[i], rows[i].amount);
    }
    for (slength ind : {by_row ? out[4].secret_ind : inds[1][4], by_row ? out[4].code_ind : inds[2][4],
                        by_row ? out[4].amount_ind : inds[3][4]})
      EXPECT_EQ(ind, -1);
  }
  EXPECT_EQ(demo->keys()->requests(), 3);  // one round trip per column key

  // Another column key (cache emptied): each encrypted value fails its row
  // alone with -70110, the plain column is still filled.
  dpi_fenc_deinit();
  ASSERT_EQ(dpi_fenc_init(), 1);
  demo->keys()->set(8, qzp::bytes(32, 0x82));
  ASSERT_EQ(dpi_close_cursor(stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<dpointer>(DSQL_BIND_BY_COLUMN), 0),
            DSQL_SUCCESS);
  u16 status[N] = {};
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ROW_STATUS_PTR, status, 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT CODE, N FROM T")), DSQL_SUCCESS);
  i32 ns[N] = {}, codes[N] = {-1, -1, -1, -1, -1};
  slength n_ind[N], code_ind[N];
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, codes, 4, code_ind), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(stmt, 2, DSQL_C_SLONG, ns, 4, n_ind), DSQL_SUCCESS);
  ulength got = 0;
  EXPECT_EQ(dpi_fetch(stmt, &got), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(got, N);
  const auto diag = stmt_codes();
  EXPECT_EQ(std::count(diag.begin(), diag.end(), DPI_ERR_FAILED_TO_DO_FE_DECRYPTION), 4)
      << ::testing::PrintToString(diag);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(status[i], DSQL_ROW_ERROR) << i;
    EXPECT_EQ(ns[i], rows[i].n) << i;  // filled after the column that failed
    EXPECT_EQ(codes[i], -1) << i;
  }
  EXPECT_EQ(status[4], DSQL_ROW_SUCCESS);
}


// The demo store end to end: a client in this mode sends the constants of
// an INSERT as parameters, encrypted for the encrypted columns; the store
// keeps the ciphertexts and a batch-form SELECT gives the values back.
TEST_F(FencBatch, ValuesInsertedThroughTheClientReadBackInBatchForm) {
  ASSERT_NO_FATAL_FAILURE(start(1));
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE T (SECRET VARCHAR(40), CODE INT, AMOUNT DOUBLE)")), DSQL_SUCCESS);
  for (const char* sql : {"INSERT INTO T VALUES('alpha', -16909060, 2.5)", "INSERT INTO T VALUES('beta', 7, -0.125)"}) {
    ASSERT_EQ(dpi_prepare(stmt, sb(sql)), DSQL_SUCCESS) << sql << ::testing::PrintToString(stmt_codes());
    ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << sql << ::testing::PrintToString(stmt_codes());
  }
  t_row row;
  ASSERT_NO_FATAL_FAILURE(select_t(&row));
  char* const secret = row.secret;
  i32& code = row.code;
  double& amount = row.amount;
  ulength got = 0;
  ASSERT_EQ(dpi_fetch(stmt, &got), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
  EXPECT_STREQ(secret, "alpha");
  EXPECT_EQ(code, -16909060);
  EXPECT_EQ(amount, 2.5);
  ASSERT_EQ(dpi_fetch(stmt, &got), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());  // a FETCH reply
  EXPECT_STREQ(secret, "beta");
  EXPECT_EQ(code, 7);
  EXPECT_EQ(amount, -0.125);
}

// Constants for plain and encrypted columns in one statement: the reply
// numbers each kind in its own run, and a constant goes to the run of its
// column (here the plain one sits between two encrypted ones).  A later
// statement with markers of its own does not inherit the constants.
TEST_F(FencBatch, ConstantsForPlainAndEncryptedColumnsTogether) {
  ASSERT_NO_FATAL_FAILURE(start(1, {{"T", "SECRET", 7, OWNER, false}, {"T", "AMOUNT", 9, OWNER, false}}));
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE T (SECRET VARCHAR(40), CODE INT, AMOUNT DOUBLE)")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE U (N INT)")), DSQL_SUCCESS);
  for (const char* sql : {"INSERT INTO T VALUES('alpha', -16909060, 2.5)", "INSERT INTO U VALUES(5)"}) {
    ASSERT_EQ(dpi_prepare(stmt, sb(sql)), DSQL_SUCCESS) << sql << ::testing::PrintToString(stmt_codes());
    ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << sql << ::testing::PrintToString(stmt_codes());
  }
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO U VALUES(?)")), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
  EXPECT_EQ(dpi_exec(stmt), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), (std::vector<i32>{-70039}));

  t_row row;
  ASSERT_NO_FATAL_FAILURE(select_t(&row));
  char* const secret = row.secret;
  i32& code = row.code;
  double& amount = row.amount;
  ulength got = 0;
  ASSERT_EQ(dpi_fetch(stmt, &got), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
  EXPECT_STREQ(secret, "alpha");
  EXPECT_EQ(code, -16909060);
  EXPECT_EQ(amount, 2.5);
  EXPECT_EQ(dpi_fetch(stmt, &got), DSQL_NO_DATA);
  ASSERT_EQ(dpi_close_cursor(stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT N FROM U")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_SLONG, &code, 4, &row.ind[0]), DSQL_SUCCESS);
  ASSERT_EQ(dpi_fetch(stmt, &got), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
  EXPECT_EQ(code, 5);
  EXPECT_EQ(dpi_fetch(stmt, &got), DSQL_NO_DATA);
}

// Every way a value reaches an encrypted column leaves the client
// encrypted: bound whole (the reference), given at execution in three
// pieces, and written as a literal under each execution form (prepared,
// direct, direct with wide text, beside a bound marker, in an UPDATE).
// The store holds the ciphertext of the same stored form whichever way
// the value came, never the value, and it reads back as the value bound
// whole does, on both result forms.
struct FencBindPaths : FencBatch, ::testing::WithParamInterface<bool> {
  enum path { WHOLE, AT_EXEC, LIT_PREPARED, LIT_DIRECT, LIT_DIRECT_W, LIT_BESIDE_MARKER, MARKER_BESIDE_LIT, LIT_UPDATE };
  static constexpr int PATHS = LIT_UPDATE + 1;
  struct bind_case {
    const char* col;
    i16 ctype;
    std::string value;    // the application's bytes (UTF-16 for DSQL_C_WCHAR)
    const char* literal;  // the value as a literal, or none
  };

  static i16 sql_type_of(const std::string& col) {
    if (col == "C") return DSQL_CLOB;
    if (col == "L") return DSQL_BLOB;
    return DSQL_VARCHAR;
  }

  std::vector<int> codes;  // of the last insert's statement

  // Runs one path for case c as row `id`: the API code of the last call.
  DPIRETURN insert(path how, const bind_case& c, i32 id) {
    dhstmt h = nullptr;
    if (dpi_alloc_stmt(con, &h) != DSQL_SUCCESS) return DSQL_INVALID_HANDLE;
    const std::string col = c.col, lit = c.literal != nullptr ? c.literal : "";
    const std::string ids = std::to_string(id);
    std::string value = c.value;
    slength id_len = 0, val_len = static_cast<slength>(value.size());
    auto bind_id = [&](udint2 n) {
      return dpi_bind_param(h, n, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 0, &id_len);
    };
    auto bind_val = [&](udint2 n, bool at_exec) {
      if (at_exec) val_len = DSQL_DATA_AT_EXEC;
      return dpi_bind_param(h, n, DSQL_PARAM_INPUT, c.ctype, sql_type_of(col), 40, 0,
                            at_exec ? reinterpret_cast<dpointer>(n) : value.data(),
                            static_cast<slength>(value.size()), &val_len);
    };
    DPIRETURN rc = DSQL_ERROR;
    const std::string values = "INSERT INTO T (ID, " + col + ") VALUES (";
    switch (how) {
      case WHOLE:
      case AT_EXEC:
        if (dpi_prepare(h, sb((values + "?, ?)").c_str())) < 0 || bind_id(1) < 0 || bind_val(2, how == AT_EXEC) < 0)
          break;
        rc = dpi_exec(h);
        if (how == AT_EXEC && rc == DSQL_NEED_DATA) {
          dpointer token = nullptr;
          rc = dpi_param_data(h, &token);
          // Three pieces (whole UTF-16 units), or one empty one.
          const size_t unit = c.ctype == DSQL_C_WCHAR ? 2 : 1, units = value.size() / unit;
          for (size_t k = 0, at = 0; rc == DSQL_NEED_DATA && k < 3 && (k == 0 || at < value.size()); ++k) {
            const size_t end = k == 2 ? value.size() : (units * (k + 1) / 3) * unit;
            if (dpi_put_data(h, value.data() + at, static_cast<slength>(end - at)) < 0) rc = DSQL_ERROR;
            at = end;
          }
          if (rc == DSQL_NEED_DATA) rc = dpi_param_data(h, &token);
        }
        break;
      case LIT_PREPARED:
        if (dpi_prepare(h, sb((values + ids + ", " + lit + ")").c_str())) >= 0) rc = dpi_exec(h);
        break;
      case LIT_DIRECT:
        rc = dpi_exec_direct(h, sb((values + ids + ", " + lit + ")").c_str()));
        break;
      case LIT_DIRECT_W: {
        std::string wide;
        for (char ch : values + ids + ", " + lit + ")") wide += std::string{ch, '\0'};
        wide += std::string(2, '\0');
        rc = dpi_exec_directW(h, reinterpret_cast<sdbyte*>(wide.data()), DSQL_NTS);
        break;
      }
      case LIT_BESIDE_MARKER:
        if (bind_id(1) >= 0) rc = dpi_exec_direct(h, sb((values + "?, " + lit + ")").c_str()));
        break;
      case MARKER_BESIDE_LIT:
        if (dpi_prepare(h, sb((values + ids + ", ?)").c_str())) >= 0 && bind_val(1, false) >= 0) rc = dpi_exec(h);
        break;
      case LIT_UPDATE:
        if (dpi_exec_direct(h, sb(("INSERT INTO T (ID) VALUES (" + ids + ")").c_str())) >= 0)
          rc = dpi_exec_direct(h, sb(("UPDATE T SET " + col + " = " + lit + " WHERE ID = " + ids).c_str()));
        break;
    }
    codes = api_diag_codes(DSQL_HANDLE_STMT, h);
    dpi_free_stmt(h);
    return rc;
  }

  // The values of a column read back as text by ID ("!" and the codes for
  // a row that failed).
  std::map<i32, std::string> read_back(const std::string& col) {
    std::map<i32, std::string> out;
    dhstmt h = nullptr;
    if (dpi_alloc_stmt(con, &h) != DSQL_SUCCESS) return out;
    i32 id = 0;
    char text[64] = {};
    slength ind[2] = {};
    if (dpi_exec_direct(h, sb(("SELECT ID, " + col + " FROM T").c_str())) == DSQL_SUCCESS &&
        dpi_bind_col(h, 1, DSQL_C_SLONG, &id, 4, &ind[0]) == DSQL_SUCCESS &&
        dpi_bind_col(h, 2, DSQL_C_NCHAR, text, sizeof text, &ind[1]) == DSQL_SUCCESS) {
      ulength got = 0;
      for (DPIRETURN rc; (rc = dpi_fetch(h, &got)) != DSQL_NO_DATA && rc != DSQL_INVALID_HANDLE;) {
        if (rc == DSQL_ERROR && got == 0) break;
        out[id] = rc == DSQL_ERROR ? "!" + ::testing::PrintToString(api_diag_codes(DSQL_HANDLE_STMT, h))
                  : ind[1] == DSQL_NULL_DATA ? "NULL"
                                             : std::string(text);
      }
    }
    dpi_free_stmt(h);
    return out;
  }
};

TEST_P(FencBindPaths, NoBindPathSendsAnEncryptedColumnsValueInTheClear) {
  const std::vector<qzp::demo_fenc_col> enc = {{"T", "V", 1, OWNER, false}, {"T", "TS", 2, OWNER, false},
                                               {"T", "I", 3, OWNER, false}, {"T", "B", 4, OWNER, false},
                                               {"T", "D", 5, OWNER, false}, {"T", "N", 6, OWNER, false},
                                               {"T", "C", 7, OWNER, false}, {"T", "L", 8, OWNER, false}};
  ASSERT_NO_FATAL_FAILURE(start(100, enc, GetParam()));
  auto key = [](int32_t k) { return qzp::bytes(32, static_cast<uint8_t>(0x10 + k)); };
  for (const auto& e : enc) demo->keys()->set(e.key_id, key(e.key_id));
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE T (ID INT, V VARCHAR(40), TS TIMESTAMP(3), I INT, B BIGINT, "
                                     "D DOUBLE, N DEC(10,2), C CLOB, L BLOB)")),
            DSQL_SUCCESS)
      << ::testing::PrintToString(stmt_codes());
  const std::string secret = "secret text";
  std::string wide;
  for (char ch : secret) wide += std::string{ch, '\0'};
  const std::vector<bind_case> cases = {
      {"V", DSQL_C_NCHAR, secret, "'secret text'"},
      {"V", DSQL_C_CHAR, secret, nullptr},
      {"V", DSQL_C_WCHAR, wide, nullptr},
      {"V", DSQL_C_BINARY, secret, nullptr},
      {"V", DSQL_C_NCHAR, "", nullptr},
      {"TS", DSQL_C_NCHAR, "2024-06-15 12:34:56.5", "'2024-06-15 12:34:56.5'"},
      {"I", DSQL_C_NCHAR, "-12345", "-12345"},
      {"B", DSQL_C_NCHAR, "1234567890123", "1234567890123"},
      {"D", DSQL_C_NCHAR, "2.5", "2.5"},
      {"N", DSQL_C_NCHAR, "12.5", "12.5"},
      {"C", DSQL_C_NCHAR, "the body of a clob", "'the body of a clob'"},
      {"L", DSQL_C_BINARY, std::string("\x01\x02 blob \x00\xff", 10), nullptr},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    for (int how = WHOLE; how < PATHS; ++how) {
      if (how > AT_EXEC && cases[i].literal == nullptr) continue;
      EXPECT_GE(insert(static_cast<path>(how), cases[i], static_cast<i32>(i * PATHS + how)), DSQL_SUCCESS)
          << "case " << i << ", path " << how << ": " << ::testing::PrintToString(codes);
    }
  // A value too long for a ciphertext fails its execution with its
  // record, bound whole or given at execution, and nothing is stored.
  const bind_case too_long{"C", DSQL_C_NCHAR, std::string(40000, 'x'), nullptr};
  for (const path how : {WHOLE, AT_EXEC}) {
    EXPECT_EQ(insert(how, too_long, 9000 + how), DSQL_ERROR) << how;
    EXPECT_EQ(codes, std::vector<int>{DPI_ERR_FAILED_TO_DO_FE_ENCRYPTION}) << how;
  }

  const std::vector<qzp::bytes> ids = demo->stored("T", "ID");
  for (size_t i = 0; i < cases.size(); ++i) {
    const bind_case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << " (" << c.col << ")");
    const int32_t k = std::find_if(enc.begin(), enc.end(), [&](const auto& e) { return e.column == c.col; })->key_id;
    const std::vector<qzp::bytes> held = demo->stored("T", c.col);
    std::map<int, qzp::bytes> by_path;
    for (size_t r = 0; r < ids.size() && r < held.size(); ++r) {
      i32 id = 0;
      std::memcpy(&id, ids[r].data(), 4);
      EXPECT_LT(id, 9000);
      if (id / PATHS == static_cast<i32>(i)) by_path[id % PATHS] = held[r];
    }
    ASSERT_EQ(by_path.count(WHOLE), 1u);
    const qzp::bytes plain = qzp::fenc_aes256cbc(key(k), iv(), by_path[WHOLE], false);
    for (const auto& [how, v] : by_path) {
      SCOPED_TRACE(testing::Message() << "path " << how);
      // A ciphertext (whole blocks), of the value's stored form.
      EXPECT_TRUE(!v.empty() && v.size() % 16 == 0) << v.size();
      EXPECT_NE(v, b(c.value));
      EXPECT_EQ(qzp::fenc_aes256cbc(key(k), iv(), v, false), plain);
    }
    if (std::string(c.col) == "C" || std::string(c.col) == "L") continue;  // LOB reads are not this test's
    const std::map<i32, std::string> read = read_back(c.col);
    const i32 whole = static_cast<i32>(i * PATHS);
    ASSERT_EQ(read.count(whole), 1u);
    EXPECT_NE(read.at(whole)[0], '!') << read.at(whole);
    for (const auto& [how, v] : by_path) EXPECT_EQ(read.at(whole + how), read.at(whole)) << "path " << how;
  }
}

INSTANTIATE_TEST_SUITE_P(RowAndBatchResults, FencBindPaths, ::testing::Bool());

// qzpeer as a program: its options declare the demo store's encrypted
// columns and the key owner, whose key file it makes (mode 0600) where a
// client finds it; a client in this mode then stores and reads values.
pid_t spawn_peer(std::vector<std::string> args, int* out_fd) {
  args.insert(args.begin(), QZPEER_PATH);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  pid_t pid = -1;
  if (posix_spawn(&pid, QZPEER_PATH, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  *out_fd = out[0];
  return pid;
}

// The port the program prints on its first line, read from fd (which is
// closed): 0 when it did not start; the line itself in *line.
int read_port(int fd, std::string* line) {
  char c = 0;
  line->clear();
  while (line->size() < 63 && ::read(fd, &c, 1) == 1 && c != '\n') line->push_back(c);
  ::close(fd);
  int port = 0;
  return std::sscanf(line->c_str(), "port %d", &port) == 1 ? port : 0;
}

int exit_code(pid_t pid) {
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(Fenc, PeerProgramDeclaresEncryptedColumns) {
  // Forms it refuses (usage, status 2).
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--port", "0", "--demo", "rows", "--fe-column", "T.C=7"},
        {"--port", "0", "--demo", "rows", "--fe-owner", "K=k.pem"},
        {"--port", "0", "--fe-owner", "K=k.pem", "--fe-column", "T.C=7"},
        {"--port", "0", "--demo", "rows", "--fe-owner", "K=k.pem", "--fe-column", "T.C=x"},
        {"--port", "0", "--demo", "rows", "--fe-owner", "K=k.pem", "--fe-column", "TC=7"},
        {"--port", "0", "--demo", "rows", "--fe-owner", "K=k.pem", "--fe-column", "T.C=7:find"}}) {
    int fd = -1;
    const pid_t pid = spawn_peer(bad, &fd);
    ASSERT_GT(pid, 0);
    ::close(fd);
    EXPECT_EQ(exit_code(pid), 2) << ::testing::PrintToString(bad);
  }
  const std::string pem = std::string("femks/") + OWNER + "_rsa_private.pem";
  int fd = -1;
  const pid_t pid = spawn_peer({"--port", "0", "--demo", "batch", "--fe-owner", std::string(OWNER) + "=" + pem,
                                "--fe-column", "t.secret=7", "--fe-column", "T.CODE=8:search"},
                               &fd);
  ASSERT_GT(pid, 0);
  std::string line;
  const int port = read_port(fd, &line);
  const bool up = port != 0;
  struct stat st {};
  const bool key_file = ::stat(pem.c_str(), &st) == 0;
  if (up) {
    load_search_plugin();
    EXPECT_TRUE(key_file);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_FE_MODE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
    ASSERT_EQ(login("127.0.0.1:" + std::to_string(port)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    EXPECT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE T (SECRET VARCHAR(20), CODE INT)")), DSQL_SUCCESS);
    EXPECT_EQ(dpi_prepare(stmt, sb("INSERT INTO T VALUES('gamma ', 99)")), DSQL_SUCCESS);
    EXPECT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
    EXPECT_EQ(dpi_exec_direct(stmt, sb("SELECT SECRET, CODE FROM T")), DSQL_SUCCESS);
    char secret[21] = {};
    i32 code = 0;
    slength ind[2];
    EXPECT_EQ(dpi_bind_col(stmt, 1, DSQL_C_NCHAR, secret, 21, &ind[0]), DSQL_SUCCESS);
    EXPECT_EQ(dpi_bind_col(stmt, 2, DSQL_C_SLONG, &code, 4, &ind[1]), DSQL_SUCCESS);
    ulength got = 0;
    EXPECT_EQ(dpi_fetch(stmt, &got), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
    EXPECT_STREQ(secret, "gamma ");
    EXPECT_EQ(code, 99);
    EXPECT_EQ(dpi_fenc_key_count(), 2u);  // both column keys came and unwrapped
  }
  if (stmt != nullptr) dpi_free_stmt(stmt);
  stmt = nullptr;
  dpi_logout(con);  // before the program goes
  ::kill(pid, SIGTERM);
  EXPECT_EQ(exit_code(pid), 0);
  ASSERT_TRUE(up) << line;
}

// An application binds the markers of an INSERT into encrypted columns as
// any other: the client encrypts their values, the peer keeps the
// ciphertexts, and the values read back.  An encrypted marker before plain
// ones keeps its own binding and so do they.  A session without the mode
// reads the stored ciphertext and is refused such an insert (-70112).
TEST_F(Fenc, ApplicationMarkersOfEncryptedColumns) {
  const std::string pem = std::string("femks/") + OWNER + "_rsa_private.pem";
  int fd = -1;
  const pid_t pid = spawn_peer({"--port", "0", "--demo", "rows", "--fe-owner", std::string(OWNER) + "=" + pem,
                                "--fe-column", "NC_ENC.SECRET=1", "--fe-column", "NC_REV.SECRET=2"},
                               &fd);
  ASSERT_GT(pid, 0);
  std::string line;
  const int port = read_port(fd, &line);
  const bool up = port != 0;
  const std::string server = "127.0.0.1:" + std::to_string(port);
  // The session without the mode and the program go on every way out.
  struct finish {
    Fenc* t;
    pid_t pid;
    dhcon con = nullptr;
    dhstmt stmt = nullptr;
    ~finish() {
      if (stmt != nullptr) dpi_free_stmt(stmt);
      if (con != nullptr) {
        dpi_logout(con);
        dpi_free_con(con);
      }
      if (t->stmt != nullptr) dpi_free_stmt(t->stmt);
      t->stmt = nullptr;
      dpi_logout(t->con);
      ::kill(pid, SIGTERM);
      EXPECT_EQ(exit_code(pid), 0);
    }
  } end{this, pid};
  dhcon& plain_con = end.con;
  dhstmt& plain = end.stmt;
  ASSERT_TRUE(up) << line;
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_FE_MODE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
  ASSERT_EQ(login(server), DSQL_SUCCESS) << text();
  ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE NC_ENC (ID INT, SECRET VARCHAR(20))")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE NC_REV (SECRET VARCHAR(20), ID INT, NOTE VARCHAR(20))")),
            DSQL_SUCCESS);
  i32 id = 0;
  char secret[21] = {}, note[21] = {};
  slength secret_len = DSQL_NTS, note_len = DSQL_NTS;
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO NC_ENC VALUES (?, ?)")), DSQL_SUCCESS)
      << ::testing::PrintToString(stmt_codes());
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 0, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, secret, 21, &secret_len),
            DSQL_SUCCESS);
  for (const auto& row : {std::pair<i32, const char*>{1, "alpha"}, {2, "beta"}}) {
    id = row.first;
    std::snprintf(secret, sizeof secret, "%s", row.second);
    EXPECT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
  }
  dpi_unbind_params(stmt);
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO NC_REV VALUES (?, ?, ?)")), DSQL_SUCCESS)
      << ::testing::PrintToString(stmt_codes());
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, secret, 21, &secret_len),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 0, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 3, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, note, 21, &note_len),
            DSQL_SUCCESS);
  id = 7;
  std::snprintf(secret, sizeof secret, "%s", "gamma");
  std::snprintf(note, sizeof note, "%s", "in the clear");
  EXPECT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
  dpi_unbind_params(stmt);

  auto rows = [&](dhstmt st, const char* sql, int cols) {
    std::vector<std::string> out;
    dpi_close_cursor(st);
    if (dpi_exec_direct(st, sb(sql)) != DSQL_SUCCESS) return out;
    char buf[3][64];
    slength ind[3];
    for (int c = 0; c < cols; ++c)
      dpi_bind_col(st, static_cast<udint2>(c + 1), DSQL_C_NCHAR, buf[c], sizeof buf[c], &ind[c]);
    ulength got = 0;
    while (dpi_fetch(st, &got) == DSQL_SUCCESS) {
      std::string r;
      for (int c = 0; c < cols; ++c) {
        if (c != 0) r.push_back('|');
        r.append(buf[c]);
      }
      out.push_back(r);
    }
    dpi_unbind_columns(st);
    dpi_close_cursor(st);
    return out;
  };
  EXPECT_EQ(rows(stmt, "SELECT ID, SECRET FROM NC_ENC", 2), (std::vector<std::string>{"1|alpha", "2|beta"}));
  EXPECT_EQ(rows(stmt, "SELECT SECRET, ID, NOTE FROM NC_REV", 3),
            (std::vector<std::string>{"gamma|7|in the clear"}));

  // Without the mode: the stored ciphertext (as hexadecimal text), and
  // the insert refused before anything is sent.
  ASSERT_EQ(dpi_alloc_con(env, &plain_con), DSQL_SUCCESS);
  ASSERT_EQ(dpi_login(plain_con, sb(server.c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_stmt(plain_con, &plain), DSQL_SUCCESS);
  const std::vector<std::string> stored = rows(plain, "SELECT ID, SECRET FROM NC_ENC", 2);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].find("alpha"), std::string::npos) << stored[0];
  EXPECT_NE(stored[0], "1|");
  ASSERT_EQ(dpi_prepare(plain, sb("INSERT INTO NC_ENC VALUES (?, ?)")), DSQL_SUCCESS)
      << ::testing::PrintToString(api_diag_codes(DSQL_HANDLE_STMT, plain));
  ASSERT_EQ(dpi_bind_param(plain, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 0, nullptr), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(plain, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, secret, 21, &secret_len),
            DSQL_SUCCESS);
  EXPECT_EQ(dpi_exec(plain), DSQL_ERROR);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, plain), std::vector<int>{DPI_ERR_FE_MODE});
  EXPECT_EQ(rows(stmt, "SELECT ID FROM NC_ENC", 1), (std::vector<std::string>{"1", "2"}));
}

}  // namespace

// In this mode the constant of "CALL p(1, ?)" becomes parameter 1 and the
// application's marker 1 is parameter 2: the output value the server sends
// for parameter 2 lands in the marker's buffer.
TEST_F(Fenc, AnOutputMarkerAfterARewrittenConstant) {
  qzp::engine_options eng;
  eng.params = {described(7, 4, 0), described(7, 4, 1)};
  open_fe(eng);
  for (uint16_t cmd : {6, 13, 91, 93})
    peer->script(cmd, [](qzp::peer_conn&, const qzp::bytes&) {
      qzp::writer w;
      w.u32(1);
      const int32_t v = 77;
      qzp::put_value(w, qzp::bytes(reinterpret_cast<const u8*>(&v), reinterpret_cast<const u8*>(&v) + 4));
      qzp::exec_reply r;
      r.stmt_type = 162;
      r.n_out = 1;
      r.part = w.b;
      return qzp::encode_exec_reply(r);
    });
  ASSERT_EQ(dpi_prepare(stmt, sb("CALL p(1, ?)")), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
  i32 out = 0;
  slength len = 0;
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_OUTPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &out, 4, &len), DSQL_SUCCESS);
  EXPECT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << ::testing::PrintToString(stmt_codes());
  EXPECT_EQ(out, 77);
  EXPECT_EQ(len, 4);
}
