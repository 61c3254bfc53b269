// STARTUP: golden requests, the reply parser and validator, the key
// exchange against the test peer's own Diffie-Hellman, and the login
// certificate against OpenSSL.
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "qz/charset.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_login.h"
#include "dpi/con/dpi_startup.h"
#include "dpi/wire/dpi_validate.h"
#include "support/temp_dir.h"
#include "test_engine.h"
#include "dpi/wire_test_util.h"

// Checks the client's startup exchange against an independent peer codec. build() has the client
// encode a request into the shared buffer and decode() reads it back with the peer's decoder.
// answer() puts a peer-encoded reply into the same buffer, then validates it and parses it. What
// the client learns ends up in con, which is where the cases look, along with the diagnostics
// recorded for failures. A case whose reply completes a Diffie-Hellman exchange has to build a
// request first, since that fills in the client's half of the keys.
struct Startup : con_fixture {
  // For requests that must succeed; cases expecting a failure call dpi_req_startup directly. On an
  // unexpected failure the first diagnostic record, if there is one, becomes the test message.
  bytes build(i32 second = 0) {
    EXPECT_EQ(dpi_req_startup(con, buf, second), 0) << (con->diag.count ? diag_text(1) : "");
    return request_bytes(buf);
  }
  qzp::startup_req decode(const bytes& b) {
    qzp::startup_req r;
    std::string why;
    EXPECT_TRUE(qzp::decode_startup_req(b, &r, &why)) << why;
    return r;
  }
  // Validates and parses a reply; the parser's result (validation failure: 1000).
  i32 answer(const bytes& reply) {
    put_reply(buf, reply);
    // A reply that fails here never reaches the parser. 1000 stays distinct from the 0 and -1 that
    // the cases expect of the parser itself.
    if (dpi_msg_validate(200, buf, con) != DPI_SUCCESS) return 1000;
    return dpi_resp_startup(con, buf);
  }
};

TEST_F(Startup, GoldenRequestWithoutCompressionOrKeyExchange) {
  // Turns the key exchange off, so the body holds no key block and every byte of the request is
  // predictable.
  con->login_encrypt = 0;
  std::strcpy(con->ext_login_opt, "opt");
  const bytes b = build();
  char ver[64];
  dpi_client_version_text(ver, sizeof ver);
  const std::string v = ver;
  EXPECT_EQ(v, "1.0.0.0");
  bytes want(64, 0);
  want[4] = 200;
  want[30] = 2;
  want[31] = 255;
  want[34] = 1;
  want[35] = 22;
  want[37] = 1;
  want[39] = 1;
  qzp::writer w;
  // After the version text and a zero byte comes a counted list: 2 entries, suites 1 and 0, which
  // decode() returns below as {1, 0}. The login option text closes the body.
  w.lv32(v).u8(0).u16(2).u16(1).u16(0).lv32(std::string("opt"));
  want.insert(want.end(), w.b.begin(), w.b.end());
  // The body length is a four-byte field at offset 6, low byte first. This body is far below 256
  // bytes, so setting one byte is enough.
  want[6] = static_cast<u8>(w.b.size());
  EXPECT_EQ(b, want);
  const auto r = decode(b);
  EXPECT_EQ(r.suites, (std::vector<uint16_t>{1, 0}));
}

TEST_F(Startup, KeyExchangeKindsAndCompressionWish) {
  con->svr[0].compress = 1;
  dpi_mdl_get()->msgcpr_fun_id = 1;
  bytes b = build();
  // The module settings are shared beyond this connection, so the compression function is reset as
  // soon as the request is built.
  dpi_mdl_get()->msgcpr_fun_id = 0;
  auto r = decode(b);
  EXPECT_EQ(r.h.get_i32(24), 1);
  EXPECT_EQ(r.h.at(31), 1);
  EXPECT_EQ(r.h.at(28), 1);
  EXPECT_EQ(r.h.at(29), 2);
  EXPECT_EQ(r.h.at(38), 1);  // USER_ENCRYPT 0 with kind 1
  EXPECT_EQ(r.key_block.size(), 64u);
  // The block sent is the client's own public value, which stays in the port for when the reply
  // arrives.
  EXPECT_EQ(0, std::memcmp(r.key_block.data(), con->svr[0].port.dh_pub, 64));
  con->user_encrypt = 1;
  r = decode(build());
  EXPECT_EQ(r.h.at(38), 0);
  // While this scope lives, the test engine answers to TESTKEY. Naming it moves the exchange from
  // kind 1 with a 64-byte public value to kind 2 with the engine's 16-byte block.
  test_engine::scope eng;
  std::strcpy(con->shake_crypto, "TESTKEY");
  r = decode(build());
  EXPECT_EQ(r.h.at(28), 2);
  EXPECT_EQ(r.h.at(29), 3);
  EXPECT_EQ(r.shake_name, "TESTKEY");
  EXPECT_EQ(r.key_block, bytes(16, 0xE1));
  // An engine that cannot be found makes the request fail; it does not fall back to
  // Diffie-Hellman.
  std::strcpy(con->shake_crypto, "NOSUCH");
  EXPECT_EQ(dpi_req_startup(con, buf, 0), -1);
  EXPECT_EQ(diag_codes().back(), DPI_ERR_COMM_ENGINE);
}

TEST_F(Startup, UkeyStatesAndTheirFailures) {
  test_engine::scope eng;
  con->login_encrypt = 0;
  std::strcpy(con->svr[0].ukey_name, "TESTKEY");
  std::strcpy(con->svr[0].ukey_pin, "1234");
  auto r = decode(build());
  // Building the request also records the key's state in con, and the reply validator later uses
  // that to tell which form of challenge to expect.
  EXPECT_EQ(con->ukey_state, 1);
  EXPECT_EQ(r.ukey_state, 1);
  EXPECT_EQ(r.ukey_name, "TESTKEY");
  EXPECT_EQ(std::string(r.ukey_block.begin(), r.ukey_block.end()), "CERT-BLOCK");
  EXPECT_EQ(r.h.at(39), 7);
  EXPECT_EQ(test_engine::st().last_pin, "1234");
  // State 1 sends the certificate block; state 2 sends a signature over the login name instead.
  test_engine::st().ukey_state = 2;
  r = decode(build());
  EXPECT_EQ(r.ukey_state, 2);
  EXPECT_EQ(std::string(r.ukey_block.begin(), r.ukey_block.end()), "SIG(SYSDBA)");
  EXPECT_EQ(r.h.at(39), 1);
  struct row {
    const char* name;
    i32 state;
    bool login, sign;
    i32 code;
  } rows[] = {{"NOSUCH", 1, true, true, DPI_ERR_UKEY_NAME},
              {"TESTKEY", 3, true, true, DPI_ERR_UKEY_NAME},
              {"TESTKEY", 1, false, true, DPI_ERR_UKEY_PIN},
              {"TESTKEY", 2, true, false, DPI_ERR_UKEY_NAME}};
  for (const auto& x : rows) {
    std::strcpy(con->svr[0].ukey_name, x.name);
    test_engine::st().ukey_state = x.state;
    test_engine::st().login_ok = x.login;
    test_engine::st().sign_ok = x.sign;
    EXPECT_EQ(dpi_req_startup(con, buf, 0), -1);
    EXPECT_EQ(diag_codes().back(), x.code) << x.name << x.state;
  }
  con->svr[0].ukey_name[0] = '\0';
  // Asking for a UKEY login with an empty key name is a configuration error, reported apart from a
  // name that is not found.
  con->ukey_login = 1;
  EXPECT_EQ(dpi_req_startup(con, buf, 0), -1);
  EXPECT_EQ(diag_codes().back(), DPI_ERR_UKEY_NOT_CONFIGURED);
}

TEST_F(Startup, CodePagesOfAcceptedAndRefusedReplies) {
  con->login_encrypt = 0;
  con->cnvt.local_code = PG_UTF8;
  // Pairs of code page sent and server code expected, where -1 means the code must stay as it was.
  // Resetting to ISO 8859-1 in each round makes "unchanged" visible.
  const i32 accepted[][2] = {{0, PG_GB18030}, {1, PG_UTF8}, {2, PG_EUC_KR}, {3, -1}, {-4, -1}};
  for (const auto& a : accepted) {
    con->cnvt.svr_code = PG_ISO_8859_1;
    qzp::startup_reply s;
    s.code_page = a[0];
    ASSERT_EQ(answer(qzp::encode_startup_reply(s)), 0);
    EXPECT_EQ(con->cnvt.svr_code, a[1] < 0 ? PG_ISO_8859_1 : a[1]);
    // The local side is UTF-8, so a UTF-8 server gives mode 0 and any other code gives 2. Page 0,
    // for example, selects GB18030 and therefore mode 2.
    EXPECT_EQ(con->cnvt.recv_mode, con->cnvt.svr_code == PG_UTF8 ? 0 : 2);
  }
  // A refusal carries the code page in the secure field, one higher than in an accepted reply:
  // UTF-8 is 2 here but 1 above. That leaves 0 to mean no page given.
  const i32 refused[][2] = {{1, PG_GB18030}, {2, PG_UTF8}, {3, PG_EUC_KR}, {0, -1}, {4, -1}};
  for (const auto& a : refused) {
    con->cnvt.svr_code = PG_ISO_8859_1;
    qzp::startup_reply s;
    s.code = 187;
    s.ret = -6001;
    s.secure = a[0];
    s.err_msg = "go away";
    ASSERT_EQ(answer(qzp::encode_startup_reply(s)), -1);
    EXPECT_EQ(con->cnvt.svr_code, a[1] < 0 ? PG_ISO_8859_1 : a[1]);
    EXPECT_EQ(diag_codes().back(), -6001);
    EXPECT_EQ(diag_text(con->diag.count), "go away");
  }
  qzp::startup_reply pos;
  // A positive return code fails the startup as well, and is recorded unchanged.
  pos.ret = 5;
  EXPECT_EQ(answer(qzp::encode_startup_reply(pos)), -1);
  EXPECT_EQ(diag_codes().back(), 5);
  // Skips the validator to test the parser alone. With code 0 and no text to pass on, it still
  // fails and supplies its own error.
  put_reply(buf, qzp::encode_error_reply(163, 0, ""));
  EXPECT_EQ(dpi_resp_startup(con, buf), -1);
  EXPECT_EQ(diag_codes().back(), DPI_ERR_CREATE_SOCKET);
}

TEST_F(Startup, VersionCipherDigestAndSuiteSelector) {
  con->login_encrypt = 0;
  qzp::startup_reply s;
  s.level = 20;
  s.version = "8.1.2.3";
  ASSERT_EQ(answer(qzp::encode_startup_reply(s)), 0);
  EXPECT_STREQ(con->svr[0].svr_ver, "8.1.2.3");
  EXPECT_EQ(con->svr[0].svr_ver_num, 0x08010203u);
  s.version = "6.9.9.9";
  EXPECT_EQ(answer(qzp::encode_startup_reply(s)), -1);
  EXPECT_EQ(diag_codes().back(), DPI_ERR_SVR_VERSION);
  s.level = 22;  // no version text at 21 and above
  s.protect = 2;
  s.cipher_id = 2050;
  s.digest_id = 2304;
  ASSERT_EQ(answer(qzp::encode_startup_reply(s)), 0);
  EXPECT_EQ(con->svr[0].port.cipher_id, 2050);
  EXPECT_EQ(con->svr[0].port.digest_len, 32u);
  s.cipher_id = 12345;
  EXPECT_EQ(answer(qzp::encode_startup_reply(s)), -1);
  EXPECT_EQ(diag_codes().back(), DPI_ERR_MSG_DECRYPT);
  // A valid cipher again, so that the failure below can only come from the digest.
  s.cipher_id = 2050;
  s.digest_id = 2304 + 5000;  // unknown digest
  EXPECT_EQ(answer(qzp::encode_startup_reply(s)), -1);
  EXPECT_EQ(diag_codes().back(), DPI_ERR_MSG_DECRYPT);
  for (u16 level : {14, 15, 16, 17, 18}) {
    qzp::startup_reply t;
    t.level = level;
    // 9 is a marker that neither outcome produces. Without a selector in the reply, the level
    // decides: 16 gives 1, 18 gives 0. An explicit selector of 0 then overrides the level, as the
    // second reply shows.
    con->cipher_suite_sel = 9;
    ASSERT_EQ(answer(qzp::encode_startup_reply(t)), 0);
    EXPECT_EQ(con->cipher_suite_sel, (level >= 15 && level <= 17) ? 1 : 0) << level;
    t.session_id = 77;
    t.suite_sel = 0;
    ASSERT_EQ(answer(qzp::encode_startup_reply(t)), 0);
    EXPECT_EQ(con->cipher_suite_sel, 0);
    EXPECT_EQ(con->svr[0].session_id, 77);
  }
}

TEST_F(Startup, ValidatorBoundsTheTailAndTheKeyLength) {
  con->login_encrypt = 0;
  // Nine bytes would be the 8-byte session id plus half of the 2-byte selector. The other sizes
  // end on a field boundary or run past the selector.
  for (size_t tail : {0, 8, 9, 10, 11, 30}) {
    qzp::startup_reply s;
    s.tail = bytes(tail, 0);
    EXPECT_EQ(answer(qzp::encode_startup_reply(s)) == 1000, tail == 9) << tail;
  }
  qzp::startup_reply s;
  s.key_kind = 1;
  s.key_block = bytes(63, 1);
  EXPECT_EQ(answer(qzp::encode_startup_reply(s)), 1000);
  s.key_block = bytes(64, 1);
  // The block has its proper 64 bytes this time; the length field claiming 65 is what gets
  // refused.
  s.key_len_field = 65;
  EXPECT_EQ(answer(qzp::encode_startup_reply(s)), 1000);
  // Clears the key block and the false length, so the overlong version text alone causes the
  // refusal.
  s = {};
  s.level = 20;
  s.version = std::string(129, '8');
  EXPECT_EQ(answer(qzp::encode_startup_reply(s)), 1000);
  // A UKEY challenge: u16-counted in state 2, else 16 bytes.
  con->ukey_state = 2;
  s = {};
  qzp::writer c;
  c.u16(4).raw(std::string("abcd"));
  s.challenge = c.b;
  EXPECT_EQ(answer(qzp::encode_startup_reply(s)), 0);
  // The two count bytes are consumed, not stored: six bytes on the wire leave a challenge of 4.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(con->svr[0].ukey_challenge), con->svr[0].ukey_challenge_len), "abcd");
  con->ukey_state = 1;
  s.challenge = bytes(16, 'z');
  EXPECT_EQ(answer(qzp::encode_startup_reply(s)), 0);
  EXPECT_EQ(con->svr[0].ukey_challenge_len, 16u);
  s.challenge = bytes(15, 'z');
  EXPECT_EQ(answer(qzp::encode_startup_reply(s)), 1000);
  // Refusals: only 187 with a negative code and a sound record.
  EXPECT_EQ(answer(qzp::encode_error_reply(163, -5, "x")), 1000);
  bytes bad = qzp::encode_error_reply(187, -5, "x");
  // Spoils the first byte after the 64-byte header, where the error record begins.
  bad[64] = 200;
  EXPECT_EQ(answer(bad), 1000);
}

// The 94-byte body of a Diffie-Hellman reply at protocol level 22: the
// empty error record (16), the public value (4 + 64), the session id (8)
// and the suite selector (2).  Servers that send no session id, or no
// selector, end the body at 84 or 92 bytes; what follows the selector is
// left for later servers.  Any other cut is refused.
TEST_F(Startup, TheSessionIdAndTheSelectorMayBeLeftOutAndLaterBytesFollow) {
  // The peer's public value can only be combined with a client key pair that already exists, and
  // building a request creates it.
  build();
  qzp::dh_keys peer;
  ASSERT_TRUE(qzp::dh_generate(&peer));
  qzp::startup_reply s;
  s.key_kind = 1;
  s.key_block = peer.pub;
  s.session_id = 77;
  s.suite_sel = 1;
  s.tail = bytes(16, 0xEE);
  const bytes full = qzp::encode_startup_reply(s);
  ASSERT_EQ(full.size(), 64u + 94 + 16);
  struct row {
    u32 body;
    bool valid;
    i64 session;  // 5: left as it was
    i16 sel;      // 0: from the protocol level
  } rows[] = {
      {84, true, 5, 0},  {85, false, 5, 0}, {91, false, 5, 0}, {92, true, 77, 0},
      {93, false, 5, 0}, {94, true, 77, 1}, {95, true, 77, 1},  {110, true, 77, 1},
  };
  for (const auto& r : rows) {
    bytes reply(full.begin(), full.begin() + 64 + r.body);
    // The header's body length must match the cut, or the reply would be refused for that instead.
    // For body 92 the message is 156 bytes: the session id is read, and the missing selector falls
    // back to the level's 0.
    std::memcpy(reply.data() + 6, &r.body, 4);
    con->svr[0].session_id = 5;
    con->cipher_suite_sel = 9;
    if (!r.valid) {
      EXPECT_EQ(answer(reply), 1000) << r.body;
      continue;
    }
    ASSERT_EQ(answer(reply), 0) << r.body;
    EXPECT_EQ(con->svr[0].session_id, r.session) << r.body;
    EXPECT_EQ(con->cipher_suite_sel, r.sel) << r.body;
  }
}

TEST_F(Startup, HundredsOfKeyExchangesAgreeWithThePeer) {
  int leading_zero = 0;
  // Runs at least 300 rounds, then goes on, up to 3000, until a shared value with a zero top byte
  // has turned up. Such a value is shorter as a number, yet both sides must still keep it at the
  // full 64 bytes.
  for (int i = 0; i < 3000 && (i < 300 || leading_zero == 0); ++i) {
    // build() reports the first diagnostic on failure, so records from earlier rounds must not
    // linger.
    dpi_diag_clear(&con->diag);
    const bytes req = build();
    qzp::startup_req r = decode(req);
    qzp::dh_keys peer;
    ASSERT_TRUE(qzp::dh_generate(&peer));
    u8 common[64];
    ASSERT_TRUE(qzp::dh_common(peer, r.key_block, common));
    qzp::startup_reply s;
    s.key_kind = 1;
    s.key_block = peer.pub;
    ASSERT_EQ(answer(qzp::encode_startup_reply(s)), 0);
    ASSERT_EQ(0, std::memcmp(common, con->svr[0].port.session_key, 64)) << "round " << i;
    EXPECT_EQ(con->svr[0].port.enc_login_fields, 1);
    // The shared value is held low byte first, which puts its leading byte at index 63.
    if (common[63] == 0) ++leading_zero;
  }
  EXPECT_GT(leading_zero, 0);
}

TEST_F(Startup, LoginCertificateEncryptsWhatThePeerDecrypts) {
  TempDir dir;
  RSA* rsa = RSA_new();
  BIGNUM* e = BN_new();
  BN_set_word(e, RSA_F4);
  ASSERT_EQ(RSA_generate_key_ex(rsa, 2048, e, nullptr), 1);
  const std::string path = dir.path + "/login.pem";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Writes just the public half, as a plain PEM public key. The private half stays in memory for
  // the peer's decryption.
  PEM_write_RSA_PUBKEY(f, rsa);
  std::fclose(f);
  std::strcpy(con->login_cert, path.c_str());
  u8 out[256];
  u32 n = 0;
  ASSERT_EQ(dpi_enc_with_login_cert(con, "SYSDBA", out, &n), 0);
  // RSA output is as long as the modulus: 2048 bits make 256 bytes, however short the text.
  EXPECT_EQ(n, 256u);
  u8 plain[256];
  int k = RSA_private_decrypt(256, out, plain, rsa, RSA_PKCS1_PADDING);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), static_cast<size_t>(k)), "SYSDBA");
  ASSERT_EQ(dpi_enc_with_login_cert(con, nullptr, out, &n), 0);
  // A null text is encrypted as an empty one. OpenSSL returns the plaintext length, so 0 is a
  // successful decryption, whereas a failure gives -1.
  EXPECT_EQ(RSA_private_decrypt(256, out, plain, rsa, RSA_PKCS1_PADDING), 0);
  std::strcpy(con->login_cert, (dir.path + "/missing.pem").c_str());
  EXPECT_EQ(dpi_enc_with_login_cert(con, "x", out, &n), -1);
  EXPECT_EQ(diag_codes().back(), DPI_ERR_MSG_ENCRYPT);
  RSA_free(rsa);
  // Key generation copies the exponent, so the key does not own e and both need freeing.
  BN_free(e);
}
