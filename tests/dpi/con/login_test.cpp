// LOGIN: the request's header, body order and property text, protection of
// the credentials (checked by the test peer's own deciphering), the reply
// items, warnings, RADIUS challenge, refusal and password change.
#include <iconv.h>

#include "qz/charset.h"
#include "dpi/con/dpi_logon.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_login.h"
#include "dpi/con/dpi_startup.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "test_engine.h"
#include "qz/util.h"
#include "dpi/wire_test_util.h"

namespace {

std::string str(const bytes& b) { return std::string(b.begin(), b.end()); }

// Text in code page `from` as `to` (iconv names).
std::string iconv_to(const std::string& text, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<iconv>";
  // Room for four output bytes per input byte plus eight. iconv lowers out_left by what it writes,
  // so the difference is the result's length: 11 Chinese characters are 22 bytes in GB18030, the
  // buffer is 96, the UTF-8 text takes 33, out_left ends at 63 and the string is cut to 33.
  std::string out(text.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size(), out_left = out.size();
  char* o = out.data();
  const size_t r = iconv(cd, &in, &in_left, &o, &out_left);
  iconv_close(cd);
  // The descriptor is closed before this check, so a failed conversion releases it too. The marker
  // text then fails the caller's comparison.
  if (r == static_cast<size_t>(-1)) return "<iconv>";
  out.resize(out.size() - out_left);
  return out;
}

// The app, OS and host names, switchTimes and switchInterval repeat what Login::SetUp sets; a
// change there must be made here as well.
const char* const URL_TAIL =
    "?appName=app&osName=Linux&hostName=box&loginMode=0&epSelector=0&autoReconnect=0&switchTimes=3"
    "&switchInterval=1000&charCode=10&rwSeparate=0&rwPercent=25";

}  // namespace

// Fixture for both directions of LOGIN: build() has the client write a request and the peer codec
// read it back, reply() makes a reply that agrees with the connection, and answer() passes an
// encoded reply through the validator and then the login handler.
struct Login : con_fixture {
  void SetUp() override {
    con_fixture::SetUp();
    // With protection off, build() can compare user and password as plain text; the tests of
    // protection switch it on themselves.
    con->login_encrypt = 0;
    con->proto_level = 22;
    std::strcpy(con->app_name, "app");
    std::strcpy(con->os_name, "Linux");
    std::strcpy(con->host_name, "box");
    con->switch_times = 3;
    con->switch_interval = 1000;
  }
  qzp::login_req build(const dpi_os_token* token = nullptr, bool ukey = false) {
    // EXPECT and not ASSERT, since a fatal assertion returns void and this method returns a value.
    // After a failure the decoding below still runs and adds its own reason.
    EXPECT_EQ(dpi_req_login(con, buf, token, 0), 0) << (con->diag.count ? diag_text(con->diag.count) : "");
    qzp::login_req r;
    std::string why;
    EXPECT_TRUE(qzp::decode_login_req(request_bytes(buf), ukey, -1, &r, &why)) << why;
    return r;
  }
  i32 answer(const bytes& reply) {
    put_reply(buf, reply);
    // 1000 marks a refusal by the validator, apart from the -1, 0, 1 and 99 that the tests expect
    // of dpi_resp_login. A test can so tell which of the two stages rejected a reply.
    if (dpi_msg_validate(1, buf, con) != DPI_SUCCESS) return 1000;
    return dpi_resp_login(con, buf);
  }
  qzp::login_reply reply() {
    qzp::login_reply r;
    r.level = con->proto_level;
    // hdr begins at message offset 20, so index 9 is the byte at offset 29. It repeats the
    // connection's isolation because a differing value adds DPI_WARN_CON_ATTR_CHANGED, which would
    // upset tests that expect no record.
    r.hdr[29 - 20] = static_cast<u8>(con->svr[0].isolation);
    return r;
  }
};

TEST_F(Login, HeaderAndBodyInOrder) {
  con->svr[0].isolation = 2;
  con->svr[0].access_mode = 1;
  con->svr[0].mpp_login = 1;
  con->cnvt.lang = 0;
  con->time_zone = -480;
  con->conn_timeout = 9;
  con->rw_separate = 1;
  con->osauth_type = 0;
  auto r = build();
  EXPECT_EQ(r.h.get_i32(20), 1);
  EXPECT_EQ(r.h.get_i32(24), 2);
  EXPECT_EQ(r.h.get_i32(28), 0);
  EXPECT_EQ(r.h.at(32), 1);
  // The two bytes are read unsigned, so -480 arrives as 65056; the cast to i16 restores the sign.
  EXPECT_EQ(static_cast<i16>(r.h.get_u16(33)), -480);
  EXPECT_EQ(r.h.get_i32(35), 9);
  EXPECT_EQ(r.h.at(39), 1);
  EXPECT_EQ(r.h.at(40), 1);
  EXPECT_EQ(r.h.at(41), 1);
  EXPECT_EQ(r.h.at(42), 0);
  EXPECT_EQ(r.h.at(43), 1);
  EXPECT_EQ(r.h.at(44), 1);
  // The rest of the 64-byte header must stay zero; the body starts at offset 64.
  for (size_t off = 45; off < 64; ++off) EXPECT_EQ(r.h.at(off), 0) << off;
  EXPECT_EQ(str(r.user), "SYSDBA");
  EXPECT_EQ(str(r.pwd), "Sysdba_pw_1");
  EXPECT_EQ(str(r.app), "app");
  EXPECT_EQ(r.os_name, "Linux");
  EXPECT_EQ(r.host_name, "box");
  EXPECT_FALSE(r.has_token);
  EXPECT_EQ(r.second, 0);
  con->svr[0].login_b20_flag = 1;
  con->env_attr_88888 = 7;
  // With the flag and the attribute set, the field at offset 20 carries the attribute's 7 in place
  // of the 1 checked above.
  EXPECT_EQ(build().h.get_i32(20), 7);
}

// Extension text, option and URL are joined by commas, and an empty part leaves no stray comma
// behind. A server text replaces the default address, in which host and port stand together
// without a colon.
TEST_F(Login, PropertyTextVerbatimWithItsTotal) {
  struct row {
    const char* ext;
    const char* option;
    const char* server;
    std::string want;
  } rows[] = {
      {"", "", "", std::string("URL=sql3:qz//127.0.0.15236") + URL_TAIL},
      {"", "opt=1", "", std::string("opt=1,URL=sql3:qz//127.0.0.15236") + URL_TAIL},
      {"ext=2", "opt=1", "svc", std::string("ext=2,opt=1,URL=sql3:qz//svc") + URL_TAIL},
      {"ext=2", "", "", std::string("ext=2,URL=sql3:qz//127.0.0.15236") + URL_TAIL},
  };
  for (const auto& x : rows) {
    con->ext_prop = x.ext;
    con->ext_prop_len = static_cast<u32>(std::strlen(x.ext));
    std::strcpy(con->server_option, x.option);
    std::strcpy(con->server_text, x.server);
    auto r = build();
    EXPECT_EQ(r.props, x.want);
    // The length sent covers the whole joined text, not just the extension whose length is set
    // above.
    EXPECT_EQ(r.prop_len, x.want.size());
  }
}

TEST_F(Login, OsAuthenticationTokenAndEmptyPassword) {
  std::strcpy(con->svr[0].user, "///");
  con->osauth_type = 2;
  const u8 tok[] = {9, 8, 7};
  dpi_os_token token{3, tok};
  auto r = build(&token);
  EXPECT_TRUE(r.has_token);
  EXPECT_EQ(r.token, bytes(tok, tok + 3));
  // The connection still holds the fixture's password, but a login by token must not send it.
  EXPECT_TRUE(r.pwd.empty());
  EXPECT_EQ(r.h.at(42), 2);
}

TEST_F(Login, NoClearPasswordWhenProtectionWasAskedFor) {
  con->login_encrypt = 1;
  // Protection is wanted but no key was agreed, so the request is refused rather than sent
  // readable. The buffer falls back to its bare 64-byte header, with no credentials left in it.
  EXPECT_EQ(dpi_req_login(con, buf, nullptr, 0), -1);
  EXPECT_EQ(diag_codes().back(), DPI_ERR_MSG_ENCRYPT);
  EXPECT_EQ(buf->total_len, 64u);  // nothing left to send
  // A message cipher agreed without a key exchange has an all-zero key.
  con->svr[0].port.cipher_id = 2050;
  // The cipher id alone does not lift the refusal; key_done must be set too. The password then
  // stands unchanged in the body, as the message cipher is what covers it.
  EXPECT_EQ(dpi_req_login(con, buf, nullptr, 0), -1);
  con->svr[0].port.key_done = 1;
  EXPECT_EQ(str(build().pwd), "Sysdba_pw_1");
  con->svr[0].port.cipher_id = -1;
  con->svr[0].port.key_done = 0;
  for (i32 kind : {2, 5, 7}) {  // a kind the server named, with no TLS link carrying the messages
    con->svr[0].secure_kind = kind;
    EXPECT_EQ(dpi_req_login(con, buf, nullptr, 0), -1) << kind;
  }
  con->svr[0].port.tls_active = 1;  // the handshake done: TLS carries the body
  EXPECT_EQ(str(build().pwd), "Sysdba_pw_1");
  con->svr[0].port.tls_active = 0;
  con->svr[0].secure_kind = 0;
  con->osauth_type = 1;  // no password goes out
  // Protection is still asked for, but with no password to protect the login is built without a
  // key.
  EXPECT_TRUE(build().pwd.empty());
}

// Each round runs a whole startup exchange with a new peer key pair, so every suite is tried under
// 20 different secrets. The startup reply must be handled before the login is built, because that
// is where the client gets its key.
TEST_F(Login, ProtectedFieldsDecipherAtThePeerUnderBothSuites) {
  con->login_encrypt = 1;
  for (i16 suite : {0, 1}) {
    for (int round = 0; round < 20; ++round) {
      ASSERT_EQ(dpi_req_startup(con, buf, 0), 0);
      qzp::startup_req sr;
      std::string why;
      ASSERT_TRUE(qzp::decode_startup_req(request_bytes(buf), &sr, &why)) << why;
      qzp::dh_keys peer;
      ASSERT_TRUE(qzp::dh_generate(&peer));
      u8 common[64];
      // The peer combines its own private key with the client's block; the client does the same
      // with peer.pub from the reply. Both reach the same secret, which itself is not in either
      // message.
      ASSERT_TRUE(qzp::dh_common(peer, sr.key_block, common));
      qzp::startup_reply s;
      s.key_kind = 1;
      s.key_block = peer.pub;
      s.session_id = 1;
      s.suite_sel = suite;
      put_reply(buf, qzp::encode_startup_reply(s));
      ASSERT_EQ(dpi_msg_validate(200, buf, con), DPI_SUCCESS);
      ASSERT_EQ(dpi_resp_startup(con, buf), 0);
      ASSERT_EQ(dpi_req_login(con, buf, nullptr, 0), 0);
      qzp::login_req l;
      ASSERT_TRUE(qzp::decode_login_req(request_bytes(buf), false, 0, &l, &why)) << why;
      // The suite chosen in the startup reply decides the cipher: 1 gives 2052, 0 gives 132. The
      // client must make the same choice or the fields do not decipher.
      const int32_t id = suite == 1 ? 2052 : 132;
      bytes user, pwd;
      ASSERT_TRUE(qzp::cipher_run(id, false, common, l.user, &user));
      ASSERT_TRUE(qzp::cipher_run(id, false, common, l.pwd, &pwd));
      EXPECT_EQ(str(user), "SYSDBA");
      EXPECT_EQ(str(pwd), "Sysdba_pw_1");
      EXPECT_NE(str(l.pwd), "Sysdba_pw_1");
    }
  }
  // The keys of the last round are still in force, so a readable user name here comes from this
  // flag and not from missing protection.
  con->svr[0].port.user_in_clear = 1;
  ASSERT_EQ(dpi_req_login(con, buf, nullptr, 0), 0);
  qzp::login_req l;
  std::string why;
  ASSERT_TRUE(qzp::decode_login_req(request_bytes(buf), false, 0, &l, &why));
  EXPECT_EQ(str(l.user), "SYSDBA");
}

TEST_F(Login, UkeyBlocks) {
  test_engine::scope eng;
  std::strcpy(con->svr[0].ukey_name, "TESTKEY");
  std::memcpy(con->svr[0].ukey_challenge, "CHAL", 4);
  // The challenge is copied without a terminator, so its length has to be set beside it.
  con->svr[0].ukey_challenge_len = 4;
  con->ukey_state = 1;
  auto r = build(nullptr, true);
  EXPECT_EQ(str(r.ukey_block), "SIG(CHAL)");
  // State 1 sends the signed challenge. State 2 moves the password into the block, joined to the
  // challenge by a bar, and leaves the password field empty.
  con->ukey_state = 2;
  std::strcpy(con->svr[0].pwd, "Sysdba_pw_12");  // 12 to 48 bytes
  r = build(nullptr, true);
  EXPECT_TRUE(r.pwd.empty());
  EXPECT_EQ(str(r.ukey_block), "Sysdba_pw_12|CHAL");
  std::strcpy(con->svr[0].pwd, "short");
  EXPECT_EQ(dpi_req_login(con, buf, nullptr, 0), -1);
  EXPECT_EQ(diag_codes().back(), DPI_ERR_USER_OR_PWD);
  std::strcpy(con->svr[0].pwd, std::string(49, 'p').c_str());
  EXPECT_EQ(dpi_req_login(con, buf, nullptr, 0), -1);
  EXPECT_EQ(diag_codes().back(), DPI_ERR_USER_OR_PWD);
  // A password of valid length again, so that the failure below can come from the signing alone.
  // The fixture's own password has 11 bytes, one too few for this state.
  std::strcpy(con->svr[0].pwd, "Sysdba_pw_12");
  test_engine::st().sign_ok = false;
  EXPECT_EQ(dpi_req_login(con, buf, nullptr, 0), -1);
  EXPECT_EQ(diag_codes().back(), DPI_ERR_UKEY_CERT);
}

TEST_F(Login, AcceptedReplyItems) {
  con->svr[0].isolation = 1;
  con->proto_level = 9;
  auto a = reply();
  a.hdr[20 - 20] = 0x10;  // max row size
  a.hdr[35 - 20] = 2;     // server mode
  // The server sends seconds and the port keeps milliseconds: 30 becomes 30000.
  a.hdr[53 - 20] = 30;    // receive time-out
  a.instance = "INST1";
  a.schema = "";
  a.catalog = "CAT";
  a.last_ip = "10.0.0.9";
  a.item8 = bytes(40, 0x31);
  a.partner = true;
  a.partner_host = "standby";
  // The value exceeds 16 bits and is kept modulo 65536: 75237 is stored as 9701.
  a.partner_port = 70000 + 5237;
  a.real_user = "joe";
  a.r[0] = 0;
  a.r[1] = 1;
  a.r[2] = 0;
  // Two characters packed in 16 bits, the decimal character in the low byte: ',' and '.' give
  // 0x2E2C, and dec_char takes 0x2C.
  a.num_chars = static_cast<uint16_t>(',' | ('.' << 8));
  a.list15 = {4};
  // The last three values are taken from the end backwards, so 5, 4 and 3 land in mode, second and
  // third.
  a.list17 = std::vector<int32_t>{1, 2, 3, 4, 5};
  ASSERT_EQ(answer(qzp::encode_login_reply(a)), 0);
  const dpi_con_svr& s = con->svr[0];
  EXPECT_EQ(s.max_row_size, 0x10);
  EXPECT_EQ(s.svr_mode, 2);
  EXPECT_EQ(s.port.recv_timeout_ms, 30000u);
  EXPECT_STREQ(s.instance_name, "INST1");
  EXPECT_STREQ(s.cur_schema, "JOE");  // the real user name, upper-cased
  EXPECT_STREQ(s.cur_catalog, "CAT");
  EXPECT_STREQ(s.last_login_ip, "10.0.0.9");
  EXPECT_EQ(s.item8_len, 40u);
  EXPECT_STREQ(con->partner_host, "standby");
  EXPECT_EQ(con->partner_port, static_cast<u16>(75237));
  EXPECT_EQ(con->dec_char, ',');
  EXPECT_EQ(con->compat_mode_ini, 4);
  EXPECT_EQ(con->catalog_priv_mode, 5);  // k = 5: the last three kept
  EXPECT_EQ(con->catalog_priv_second, 4);
  EXPECT_EQ(con->catalog_priv_third, 3);
  EXPECT_EQ(con->rowid_max_hpno, utl_rowid_get_max_hpno_org(1, 0, 0));
  EXPECT_EQ(con->rowid_bits_epno, utl_rowid_get_n_bits_for_epno_org(1, 0, 0));
  EXPECT_TRUE(con->diag.count == 0) << diag_text(1);
  // Without a real user name (a reply that ends after the formats) the
  // login name is the schema.
  std::strcpy(con->svr[0].user, "sysdba_x1");
  con->proto_level = 3;
  con->svr[0].real_user_flag = 0;
  a = reply();
  a.real_user_given = false;
  a.has_list15 = false;
  ASSERT_EQ(answer(qzp::encode_login_reply(a)), 0);
  EXPECT_STREQ(con->svr[0].cur_schema, "SYSDBA_X1");
  // A server version below 7 in item 16.
  con->proto_level = 22;
  a = reply();
  a.version = "6.0.0.0";
  EXPECT_EQ(answer(qzp::encode_login_reply(a)), -1);
  EXPECT_EQ(diag_codes().back(), DPI_ERR_SVR_VERSION);
}

TEST_F(Login, DateFormatsOfItem11) {
  auto a = reply();
  ASSERT_EQ(answer(qzp::encode_login_reply(a)), 0);
  EXPECT_STREQ(con->dtfmt_text[0], "");  // nothing sent: unchanged
  // The flag alone fills all five formats with the expected defaults and marks their source as 1.
  // A format sent by itself later replaces just its own slot and sets the source to 2.
  a.compat_flag = 1;
  ASSERT_EQ(answer(qzp::encode_login_reply(a)), 0);
  const char* const want[5] = {"DD-MON-YY", "HH12.MI.SS.FF AM", "DD-MON-YY HH12.MI.SS.FF AM",
                               "DD-MON-YY HH12.MI.SS.FF AM TZH:TZM", "HH12.MI.SS.FF AM TZH:TZM"};
  for (int k = 0; k < 5; ++k) EXPECT_STREQ(con->dtfmt_text[k], want[k]);
  EXPECT_EQ(con->dtfmt_source, 1);
  a.compat_flag = 0;
  a.formats[2] = "YYYY-MM-DD HH24:MI:SS";
  ASSERT_EQ(answer(qzp::encode_login_reply(a)), 0);
  EXPECT_STREQ(con->dtfmt_text[2], "YYYY-MM-DD HH24:MI:SS");
  EXPECT_STREQ(con->dtfmt_text[0], "DD-MON-YY");
  EXPECT_EQ(con->dtfmt_source, 2);
  // A format that does not fit 75 bytes after transcoding: kept, 70017.
  con->cnvt.local_code = PG_UTF8;
  dpi_cnvt_update_modes(&con->cnvt);
  a.formats[2] = "";
  // Forty two-byte characters are 80 bytes as sent and 120 in UTF-8, beyond the 75 allowed. The
  // login still succeeds, with a warning, and the earlier format stays.
  for (int i = 0; i < 40; ++i) a.formats[2] += "\xD6\xD0";
  EXPECT_EQ(answer(qzp::encode_login_reply(a)), 1);
  EXPECT_EQ(diag_codes().back(), DPI_WARN_DTFMT_TOO_LONG);
  EXPECT_STREQ(con->dtfmt_text[2], "YYYY-MM-DD HH24:MI:SS");
}

TEST_F(Login, WarningsIsolationAndRefusal) {
  for (i32 code : {102, 117, 119, 125, 126, 127, 128, 121, 100}) {
    // Records add up on the connection, and the check below compares the whole list, so it must
    // start empty.
    dpi_diag_clear(&con->diag);
    auto a = reply();
    a.ret = code;
    const bool warns = code != 121 && code != 100;
    EXPECT_EQ(answer(qzp::encode_login_reply(a)), warns ? 1 : 0) << code;
    EXPECT_EQ(diag_codes(), warns ? std::vector<i32>{code} : std::vector<i32>{}) << code;
  }
  dpi_diag_clear(&con->diag);
  con->svr[0].isolation = 1;
  auto a = reply();
  // Isolation 3 against the connection's 1: the connection takes over the server's value and
  // records a warning, yet the result stays 0, unlike the warning codes above, which give 1.
  a.hdr[29 - 20] = 3;
  EXPECT_EQ(answer(qzp::encode_login_reply(a)), 0);
  EXPECT_EQ(diag_codes(), std::vector<i32>{DPI_WARN_CON_ATTR_CHANGED});
  EXPECT_EQ(con->svr[0].isolation, 3);
  EXPECT_EQ(answer(qzp::encode_error_reply(187, -2501, "bad password")), -1);
  EXPECT_EQ(diag_codes().back(), -2501);
  EXPECT_EQ(diag_text(con->diag.count), "bad password");
  // An error reply under code 187 is accepted as an answer to LOGIN; under 163 the validator turns
  // it away before the handler sees it.
  EXPECT_EQ(answer(qzp::encode_error_reply(163, -2501, "x")), 1000);
}

TEST_F(Login, RadiusChallengeThenLoginAgainOnTheSameConnection) {
  std::strcpy(con->svr[0].new_pwd, "answer-123");
  EXPECT_EQ(answer(qzp::encode_radius("Enter the code")), 99);
  EXPECT_EQ(con->relogin, 1);
  EXPECT_EQ(diag_codes().back(), DPI_WARN_RADIUS_CHALLENGE);
  EXPECT_EQ(diag_text(con->diag.count), "Enter the code");
  // While relogin is set, the password field carries new_pwd, the user's answer to the challenge;
  // an accepted login clears relogin.
  EXPECT_EQ(str(build().pwd), "answer-123");
  EXPECT_EQ(answer(qzp::encode_login_reply(reply())), 0);
  EXPECT_EQ(con->relogin, 0);
  // 512 bytes is the longest challenge accepted, though the record keeps 511 of them. At 513 the
  // handler itself refuses, hence -1 and not 1000.
  EXPECT_EQ(answer(qzp::encode_radius(std::string(512, 'c'))), 99);
  EXPECT_EQ(diag_text(con->diag.count).size(), 511u);
  EXPECT_EQ(answer(qzp::encode_radius(std::string(513, 'c'))), -1);
  EXPECT_EQ(diag_codes().back(), DPI_ERR_INVALID_COMM_MSG);
}

TEST_F(Login, ValidatorBounds) {
  // Each case starts from a fresh reply() so that a single field is at fault. Item 8, for example,
  // has 41 bytes here, while 40 pass in AcceptedReplyItems.
  auto a = reply();
  a.instance = std::string(129, 'i');
  EXPECT_EQ(answer(qzp::encode_login_reply(a)), 1000);
  a = reply();
  a.last_ip = std::string(65, '1');
  EXPECT_EQ(answer(qzp::encode_login_reply(a)), 1000);
  a = reply();
  a.item8 = bytes(41, 1);
  EXPECT_EQ(answer(qzp::encode_login_reply(a)), 1000);
  a = reply();
  a.partner = true;
  a.partner_host = std::string(129, 'h');
  EXPECT_EQ(answer(qzp::encode_login_reply(a)), 1000);
  a = reply();
  a.version = std::string(129, '9');
  EXPECT_EQ(answer(qzp::encode_login_reply(a)), 1000);
  a = reply();
  a.tail = bytes(1, 0);  // item 17 cut short
  EXPECT_EQ(answer(qzp::encode_login_reply(a)), 1000);
  con->proto_level = 9;  // item 13 needs 13 bytes
  a = reply();
  a.level = 8;
  EXPECT_EQ(answer(qzp::encode_login_reply(a)), 1000);
  // With the check off a lying reply still never reads past its end.
  con->msg_validate = 0;
  a = reply();
  a.level = 9;
  bytes cut = qzp::encode_login_reply(a);
  // Leaves the 64-byte header and 36 bytes of body. With the validator off, the handler's own
  // bounds check has to stop the reading, so the result is -1.
  cut.resize(64 + 16 + 20);
  EXPECT_EQ(answer(cut), -1);
  EXPECT_EQ(diag_codes().back(), DPI_ERR_INVALID_COMM_MSG);
}

TEST_F(Login, UkeySigningLoginDeciphersTheReplyAndThePasswordChange) {
  test_engine::scope eng;
  std::strcpy(con->svr[0].ukey_name, "TESTKEY");
  con->ukey_state = 2;
  bytes plain = qzp::encode_login_reply(reply());
  bytes enc = plain;
  // The test engine deciphers by the same XOR with 0x5A. The header stays readable; just the body
  // from offset 64 is enciphered.
  for (size_t i = 64; i < enc.size(); ++i) enc[i] ^= 0x5A;
  EXPECT_EQ(answer(enc), 0);
  EXPECT_STREQ(con->svr[0].instance_name, "QZSERVER");
  bytes bad = plain;  // deciphers into an invalid body
  // 0x25 on the wire, which deciphers to 0x7F as the first body byte. The result is -1 and not
  // 1000, so the fault is found after deciphering, past the first validation.
  bad[64] = 0x5A ^ 0x7F;
  for (size_t i = 65; i < bad.size(); ++i) bad[i] ^= 0x5A;
  EXPECT_EQ(answer(bad), -1);
  EXPECT_EQ(diag_codes().back(), DPI_ERR_INVALID_COMM_MSG);
  test_engine::st().decrypt_ok = false;
  EXPECT_EQ(answer(enc), -1);
  EXPECT_EQ(diag_codes().back(), DPI_ERR_CRYPTO_DEVICE);
  // Password change.
  dpi_req_passwd_chg(buf, reinterpret_cast<const u8*>("NEWPW"), 5);
  const bytes req = request_bytes(buf);
  // The body is a four-byte length and the five password bytes, 9 in all. Numbers are
  // little-endian, so setting the low byte of each field is enough.
  bytes want(64 + 9, 0);
  want[4] = 25;
  want[6] = 9;
  want[64] = 5;
  std::memcpy(&want[68], "NEWPW", 5);
  EXPECT_EQ(req, want);
  qzp::header h;
  h.cmd = 25;
  put_reply(buf, qzp::message(h, bytes(100, 1)));
  EXPECT_EQ(dpi_resp_nsimple_for_zb(con, buf), -1);
  EXPECT_EQ(diag_codes().back(), DPI_ERR_CRYPTO_DEVICE);
  test_engine::st().decrypt_ok = true;
  EXPECT_EQ(dpi_resp_nsimple_for_zb(con, buf), 0);
  // Deciphering now yields 100 + 32605 = 32705 bytes, one more than the 32704 that fit a
  // 32768-byte message after its 64-byte header.
  test_engine::st().decrypt_extra = 32704 - 100 + 1;
  EXPECT_EQ(dpi_resp_nsimple_for_zb(con, buf), -1);
  EXPECT_EQ(diag_codes().back(), DPI_ERR_INVALID_COMM_MSG);
  // decrypt_extra is still set, yet the server's own text comes through: an error reply is read as
  // it stands, without deciphering.
  put_reply(buf, qzp::encode_error_reply(25, -2504, "weak"));
  EXPECT_EQ(dpi_resp_nsimple_for_zb(con, buf), -1);
  EXPECT_EQ(diag_text(con->diag.count), "weak");
}

// The login's own messages take the connection's language and code page:
// Chinese columns (GB18030) converted, English copied, cut whole.
TEST_F(Login, MessagesInTheConnectionsLanguageAndCodePage) {
  const char *zh, *tw, *en;
  dpi_login_msg_cols(0, &zh, &tw, &en);
  const std::string zh8 = iconv_to(zh, "GB18030", "UTF-8"), tw8 = iconv_to(tw, "GB18030", "UTF-8");
  ASSERT_EQ(zh8, "没有匹配的可登陆服务器");
  const struct {
    i32 lang, code;
    u32 cap;
    std::string want;
  } rows[] = {
      {1, PG_UTF8, 64, en},
      {1, PG_GB18030, 8, std::string(en, 7)},
      {0, PG_UTF8, 64, zh8},
      {0, PG_UTF8, 8, zh8.substr(0, 6)},  // two whole characters and the terminator
      {0, PG_GB18030, 64, zh},
      {2, PG_UTF8, 64, tw8},
      {2, PG_GB18030, 64, iconv_to(tw8, "UTF-8", "BIG5-HKSCS")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.lang) + "/" + std::to_string(r.code) + "/" + std::to_string(r.cap));
    con->cnvt.lang = r.lang;
    con->cnvt.local_code = r.code;
    char out[64];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(dpi_error_msg_build(con, zh, tw, en, out, r.cap), 0);
    EXPECT_EQ(std::string(out), r.want);
  }
}
