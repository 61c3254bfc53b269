// User certificates and SM2 against OpenSSL: certificates, keys and
// signatures made by libcrypto in the test (and by the openssl command for
// the SM2 signature), verification results compared with X509_verify_cert,
// keys with OpenSSL's own encodings.
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "crypto_test_util.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "support/env_guard.h"
#include "support/shell_quote.h"

namespace {

// Each of these makers returns a new key that the caller must release with EVP_PKEY_free.
EVP_PKEY* ec_key() { return EVP_EC_gen("P-256"); }
EVP_PKEY* sm2_key() { return EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"); }
EVP_PKEY* rsa_key() { return EVP_RSA_gen(2048); }
// DSA keys take two stages: domain parameters are generated first, then a key is drawn from them
// in a second context. The parameters can be released at the end because the finished key does not
// depend on the caller's reference.
EVP_PKEY* dsa_key() {
  EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
  EVP_PKEY* params = nullptr;
  EVP_PKEY_paramgen_init(pc);
  EVP_PKEY_CTX_set_dsa_paramgen_bits(pc, 1024);
  EVP_PKEY_paramgen(pc, &params);
  EVP_PKEY_CTX_free(pc);
  EVP_PKEY_CTX* kc = EVP_PKEY_CTX_new(params, nullptr);
  EVP_PKEY* k = nullptr;
  EVP_PKEY_keygen_init(kc);
  EVP_PKEY_keygen(kc, &k);
  EVP_PKEY_CTX_free(kc);
  EVP_PKEY_free(params);
  return k;
}

// Signs x with key: SHA-256, or SM3 with a signer id (nullptr: none) for
// SM2 keys.
void sign(X509* x, EVP_PKEY* key, const char* sm2_id) {
  if (!EVP_PKEY_is_a(key, "SM2")) {
    X509_sign(x, key, EVP_sha256());
    return;
  }
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new(key, nullptr);
  // The signer id is hashed together with the public key ahead of the signed data, so it must be
  // in the key context before signing starts. With nullptr the call is skipped and no id is set.
  if (sm2_id != nullptr) EVP_PKEY_CTX_set1_id(pc, sm2_id, std::strlen(sm2_id));
  EVP_MD_CTX_set_pkey_ctx(md, pc);
  EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, key);
  X509_sign_ctx(x, md);
  // A key context attached with EVP_MD_CTX_set_pkey_ctx stays the caller's property. Freeing md
  // does not free it, so pc needs its own release.
  EVP_MD_CTX_free(md);
  EVP_PKEY_CTX_free(pc);
}

// Builds and signs a certificate that the caller must free. The two times are seconds relative to
// now, so -60 and 3600 mean valid from a minute ago for one hour. Without an issuer the subject
// name doubles as issuer name, the basic constraints say CA, and the key signs itself.
X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long from_s, long to_s,
                const char* sm2_id = "1234567812345678") {
  // The counter is static so that the certificates made in one test process get different serial
  // numbers: 500, 501 and so on.
  static long serial = 500;
  X509* x = X509_new();
  // The version field counts from zero, so 2 stands for X.509 v3, the version that may carry the
  // extension added below.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), from_s);
  X509_gmtime_adj(X509_getm_notAfter(x), to_s);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints,
                                            issuer == nullptr ? "critical,CA:TRUE" : "critical,CA:FALSE");
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  // Signing comes last because the signature covers the names, dates, key and extension set above;
  // a change made after it would invalidate the certificate.
  sign(x, issuer_key != nullptr ? issuer_key : key, sm2_id);
  return x;
}

std::string pem_of(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  // BIO_get_mem_data hands out a pointer into the BIO's own memory, so the text is copied before
  // BIO_free.
  std::string s(p, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

std::string der_of(X509* x) {
  unsigned char* p = nullptr;
  // Given a null pointer, i2d_X509 allocates the output itself, which is why the buffer goes back
  // through OPENSSL_free after the copy.
  int n = i2d_X509(x, &p);
  std::string s(reinterpret_cast<char*>(p), static_cast<size_t>(n));
  OPENSSL_free(p);
  return s;
}

std::string pubkey_pem(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(b, k);
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

// The uncompressed point of an EC or SM2 key, as OpenSSL encodes it.
bytes ec_point(EVP_PKEY* k) {
  unsigned char* p = nullptr;
  // The get1 call returns a fresh buffer owned by this function, released once its bytes are
  // copied.
  size_t n = EVP_PKEY_get1_encoded_public_key(k, &p);
  bytes b(p, p + n);
  OPENSSL_free(p);
  return b;
}

bytes rsa_der(EVP_PKEY* k) {
  unsigned char* p = nullptr;
  // This encodes the bare RSAPublicKey structure of modulus and exponent, without the algorithm
  // header that pubkey_pem's format carries. The RSA object from get0 is borrowed and must not be
  // freed.
  int n = i2d_RSAPublicKey(EVP_PKEY_get0_RSA(k), &p);
  bytes b(p, p + n);
  OPENSSL_free(p);
  return b;
}

// OpenSSL's verdict on x under the CA certificate ca: its error code.
long oracle_verify(X509* x, X509* ca) {
  X509_STORE* st = X509_STORE_new();
  // The store takes its own reference to the CA certificate, so freeing the store leaves the
  // caller's ca usable. An accepted certificate yields X509_V_OK, which is 0.
  X509_STORE_add_cert(st, ca);
  X509_STORE_CTX* c = X509_STORE_CTX_new();
  X509_STORE_CTX_init(c, st, x, nullptr);
  X509_verify_cert(c);
  long e = X509_STORE_CTX_get_error(c);
  X509_STORE_CTX_free(c);
  X509_STORE_free(st);
  return e;
}

// The crypto layer started, a scratch working directory holding the CA
// files, and a trusted CA plus a foreign one.
class CytCert : public CryptoTest {
 protected:
  // Declaration order matters here. Members are built from top to bottom, so each key must stand
  // above the certificate made from it, and cwd, destroyed in reverse order, goes before dir.
  TempDir dir{"qzcert_"};
  CwdGuard cwd;
  EVP_PKEY* ca_key = ec_key();
  X509* ca = make_cert(ca_key, "QZ Test CA", nullptr, nullptr, -3600, 86400);
  EVP_PKEY* other_key = ec_key();
  X509* other = make_cert(other_key, "Foreign CA", nullptr, nullptr, -3600, 86400);
  ElogCapture log;

  void SetUp() override {
    CryptoTest::SetUp();
    // The CA files are put under dir and looked up by relative path, so the process has to work
    // from there before a test calls the verifier.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
  }
  ~CytCert() override {
    X509_free(ca);
    X509_free(other);
    EVP_PKEY_free(ca_key);
    EVP_PKEY_free(other_key);
  }
  // Writes c as the CA file of one search directory, replacing what an earlier call put there;
  // tests use this to switch the trusted CA midway.
  void trust(const std::string& sub, X509* c) { dir.put(sub + "/ca-cert.pem", pem_of(c)); }

  // cyt_cert_get_info with a caller buffer of cap bytes; the key bytes.
  i32 info(const std::string& data, u32 cap, bytes* key, std::string* cn = nullptr, bool* moved = nullptr) {
    u8 buf[512] = {};
    u8* k = buf;
    // len carries the capacity in and the key length out. The capacity passed by a test must not
    // exceed the 512 bytes of buf.
    u32 len = cap;
    char name[129] = "x";
    i32 r = cyt_cert_get_info(nullptr, data.data(), static_cast<u32>(data.size()), name, &k, &len);
    if (r == 0) key->assign(k, k + len);
    if (cn != nullptr) *cn = name;
    if (moved != nullptr) *moved = k != buf;
    // When the key did not fit, the callee points k at memory of its own, and ownership passes to
    // the caller. Comparing k with buf tells the two cases apart and keeps the stack buffer out of
    // mem_free.
    if (k != buf) mem_free(nullptr, k);
    return r;
  }
};

// The line is 27 bytes long: five dashes, 17 characters of text, five dashes. A length of 26 fails
// although the memory holds the whole line, so the given length decides.
TEST(CytCertPem, BeginLineNeedsAllTwentySevenBytesInAnyCase) {
  const std::string line = "-----BEGIN CERTIFICATE-----";
  EXPECT_EQ(cyt_cert_is_pem(line.data(), 26), 0);
  EXPECT_EQ(cyt_cert_is_pem("-----begin certificate-----", 27), 1);
  EXPECT_EQ(cyt_cert_is_pem((line + "\nMII").data(), 31), 1);
  EXPECT_EQ(cyt_cert_is_pem("-----BEGIN PUBLIC KEY-------", 28), 0);
  EXPECT_EQ(cyt_cert_is_pem(nullptr, 100), 0);
}

TEST_F(CytCert, CaFileIsSearchedInItsThreeDirectoriesInOrder) {
  EVP_PKEY* k = ec_key();
  X509* leaf = make_cert(k, "alice", ca, ca_key, -60, 3600);
  // Without any CA file nothing is read at all, not even the certificate.
  EXPECT_EQ(cyt_verify_cert(nullptr, nullptr), EC_FAILED_TO_LOAD_CA_CERTIFICATE);
  EXPECT_EQ(cyt_verify_cert(nullptr, leaf), EC_FAILED_TO_LOAD_CA_CERTIFICATE);
  // The trusting CA last in order, the foreign ones before it win.
  trust("server_ssl", ca);
  EXPECT_EQ(cyt_verify_cert(nullptr, leaf), 0);
  trust("server_ukey", other);
  // The first CA file found settles the matter. The trusting CA still lies in server_ssl, yet the
  // foreign one in server_ukey is used and the leaf is refused.
  EXPECT_EQ(cyt_verify_cert(nullptr, leaf), EC_USER_CERTIFICATE_VERIFICATION_FAILED);
  trust("server_ukey/openssl", ca);
  EXPECT_EQ(cyt_verify_cert(nullptr, leaf), 0);
  // A CA file that does not load.
  dir.put("server_ukey/openssl/ca-cert.pem", "not a certificate\n");
  // A broken file in the first directory ends the search with a load error; the usable CA still
  // present in server_ssl is not tried.
  EXPECT_EQ(cyt_verify_cert(nullptr, leaf), EC_FAILED_TO_LOAD_CA_CERTIFICATE);
  X509_free(leaf);
  EVP_PKEY_free(k);
}

TEST_F(CytCert, RefusalsCarryOpenSslsReasonInEvent676) {
  trust("server_ssl", ca);
  EVP_PKEY* k = ec_key();
  struct Case {
    const char* what;
    X509* cert;
  } cases[] = {
      {"foreign issuer", make_cert(k, "bob", other, other_key, -60, 3600)},
      {"expired", make_cert(k, "bob", ca, ca_key, -7200, -3600)},
      {"not yet valid", make_cert(k, "bob", ca, ca_key, 3600, 7200)},
  };
  for (const auto& c : cases) {
    const long why = oracle_verify(c.cert, ca);
    ASSERT_NE(why, X509_V_OK) << c.what;
    // The expected text comes from OpenSSL's own verdict on the same pair, so the check does not
    // depend on the wording of the installed library.
    const std::string reason = X509_verify_cert_error_string(why);
    // Matching events are counted before and after, since only the difference of one shows that
    // this refusal was logged exactly once.
    const int before = ElogCapture::count("verify cert failed " + reason);
    bytes key;
    EXPECT_EQ(info(pem_of(c.cert), 512, &key), EC_USER_CERTIFICATE_VERIFICATION_FAILED) << c.what;
    EXPECT_EQ(ElogCapture::count("verify cert failed " + reason), before + 1) << c.what << ": " << reason;
    X509_free(c.cert);
  }
  EVP_PKEY_free(k);
}

TEST_F(CytCert, KeysComeOutInOpenSslsEncodings) {
  trust("server_ssl", ca);
  EVP_PKEY* rsa = rsa_key();
  EVP_PKEY* ec = ec_key();
  X509* rsa_cert = make_cert(rsa, "rsa user", ca, ca_key, -60, 3600);
  X509* ec_cert = make_cert(ec, "ec user", ca, ca_key, -60, 3600);
  bytes key;
  std::string cn;
  bool moved = false;
  // RSA, PEM and DER alike; a small buffer is replaced by an exact one.
  ASSERT_EQ(info(pem_of(rsa_cert), 512, &key, &cn, &moved), 0);
  EXPECT_EQ(key, rsa_der(rsa));
  EXPECT_EQ(cn, "rsa user");
  EXPECT_FALSE(moved);
  ASSERT_EQ(info(der_of(rsa_cert), 16, &key, nullptr, &moved), 0);
  EXPECT_EQ(key, rsa_der(rsa));
  EXPECT_TRUE(moved);
  // EC P-256: the 65-byte point, moved out of a 64-byte buffer, copied
  // into a 65-byte one.
  const bytes point = ec_point(ec);
  // The size is one format byte plus two coordinates of 32 bytes. The capacities 64 and 65 used
  // below therefore sit on either side of the limit.
  ASSERT_EQ(point.size(), 65u);
  ASSERT_EQ(info(pem_of(ec_cert), 64, &key, &cn, &moved), 0);
  EXPECT_EQ(key, point);
  EXPECT_TRUE(moved);
  EXPECT_EQ(cn, "ec user");
  ASSERT_EQ(info(pem_of(ec_cert), 65, &key, nullptr, &moved), 0);
  EXPECT_EQ(key, point);
  EXPECT_FALSE(moved);
  X509_free(rsa_cert);
  X509_free(ec_cert);
  EVP_PKEY_free(rsa);
  EVP_PKEY_free(ec);
}

TEST_F(CytCert, Sm2CertificatesUnderAnSm2CaWithEitherSignerId) {
  EVP_PKEY* sm2_ca_key = sm2_key();
  ASSERT_NE(sm2_ca_key, nullptr) << "the machine's OpenSSL has SM2";
  X509* sm2_ca = make_cert(sm2_ca_key, "SM2 CA", nullptr, nullptr, -3600, 86400);
  trust("server_ssl", sm2_ca);
  EVP_PKEY* k = sm2_key();
  const bytes point = ec_point(k);
  // One leaf is signed with the 16-digit id and one with no id set. Passing nullptr explicitly
  // replaces make_cert's default argument, and both leaves must verify under the same CA.
  for (const char* id : {"1234567812345678", static_cast<const char*>(nullptr)}) {
    X509* leaf = make_cert(k, "sm2 user", sm2_ca, sm2_ca_key, -60, 3600, id);
    bytes key;
    std::string cn;
    ASSERT_EQ(info(pem_of(leaf), 64, &key, &cn), 0) << (id != nullptr ? id : "no id");
    EXPECT_EQ(key, point);
    EXPECT_EQ(cn, "sm2 user");
    X509_free(leaf);
  }
  // Signed with another id: the signature does not verify.
  X509* odd = make_cert(k, "sm2 user", sm2_ca, sm2_ca_key, -60, 3600, "someone else");
  bytes key;
  EXPECT_EQ(info(pem_of(odd), 64, &key), EC_USER_CERTIFICATE_VERIFICATION_FAILED);
  X509_free(odd);
  X509_free(sm2_ca);
  EVP_PKEY_free(k);
  EVP_PKEY_free(sm2_ca_key);
}

TEST_F(CytCert, OtherKeyTypesAndGarbageAreInvalid) {
  trust("server_ssl", ca);
  EVP_PKEY* dsa = dsa_key();
  ASSERT_NE(dsa, nullptr);
  X509* dsa_cert = make_cert(dsa, "dsa user", ca, ca_key, -60, 3600);
  bytes key;
  // The certificate verifies under the trusted CA and is refused for its key type alone, hence a
  // different code from the foreign one below, which does not get that far.
  EXPECT_EQ(info(pem_of(dsa_cert), 512, &key), EC_INVALID_USER_CERTIFICATE);
  // A DSA certificate of a foreign issuer fails at verification first.
  X509* dsa_foreign = make_cert(dsa, "dsa user", other, other_key, -60, 3600);
  EXPECT_EQ(info(pem_of(dsa_foreign), 512, &key), EC_USER_CERTIFICATE_VERIFICATION_FAILED);
  // Garbage, in PEM dress and bare, and a cut DER certificate.
  const std::string der = der_of(dsa_cert);
  for (const std::string& junk : {std::string("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
                                  std::string("\x30\x82\x01", 3), der.substr(0, der.size() / 2)}) {
    const int before = ElogCapture::count("Read cert failed ");
    EXPECT_EQ(info(junk, 512, &key), EC_INVALID_USER_CERTIFICATE);
    EXPECT_EQ(ElogCapture::count("Read cert failed "), before + 1);
  }
  X509_free(dsa_cert);
  X509_free(dsa_foreign);
  EVP_PKEY_free(dsa);
}

// SM2 signatures of the openssl command, with the signer id "qzserver".
TEST_F(CytCert, Sm2SignatureFromTheOpensslCommand) {
  EVP_PKEY* k = sm2_key();
  const std::string key_path = dir / "sm2.pem";
  FILE* f = std::fopen(key_path.c_str(), "w");
  // No cipher and no passphrase are given, so the key is written unencrypted and the command can
  // read it without prompting.
  PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  const std::string data = "transfer 100 to account 7";
  write_file(dir / "data", data);
  // Signs the data file with the given signer id and returns the signature bytes. The id goes
  // unquoted into the command line and into the file name, so it has to be a plain word.
  auto sign_with = [&](const char* distid) {
    const std::string sig = dir / (std::string("sig_") + distid);
    const std::string cmd = "openssl dgst -sm3 -sign " + sh_quote(key_path) + " -sigopt distid:" + distid +
                            " -out " + sh_quote(sig) + " " + sh_quote(dir / "data") + " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file(sig);
  };
  const std::string pub = pubkey_pem(k);
  const std::string good = sign_with("qzserver");
  ASSERT_FALSE(good.empty()) << "the openssl command signs with SM2";
  auto verify = [&](const std::string& key, const std::string& msg, const std::string& sig) {
    return cyt_sm2_verify(key.data(), static_cast<u32>(key.size()), msg.data(), static_cast<u32>(msg.size()),
                          sig.data(), static_cast<u32>(sig.size()));
  };
  EXPECT_EQ(verify(pub, data, good), 1);
  EXPECT_EQ(verify(pub, data, sign_with("another")), 0);
  std::string flipped = good;
  // The flipped bit either changes one of the signature's two numbers or damages its encoding; the
  // expected result is 0 in both cases.
  flipped[flipped.size() / 2] ^= 0x01;
  EXPECT_EQ(verify(pub, data, flipped), 0);
  EXPECT_EQ(verify(pub, data + ".", good), 0);
  EVP_PKEY* rsa = rsa_key();
  // A key of the wrong type and a truncated PEM text give the same 0 as a bad signature, so
  // callers get no separate error code for them.
  EXPECT_EQ(verify(pubkey_pem(rsa), data, good), 0);
  EXPECT_EQ(verify("-----BEGIN PUBLIC KEY-----\nAA\n", data, good), 0);
  EVP_PKEY_free(rsa);
  EVP_PKEY_free(k);
}

}  // namespace
