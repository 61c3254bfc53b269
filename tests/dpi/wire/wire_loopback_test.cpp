// STARTUP, LOGIN and the messages after them through the library's own
// transport against the test peer, whose encoder and decoder share nothing
// with the library's: every way the two sides can agree on a link (key
// exchange and login-field suites, message cipher and digest, integrity
// marks, compression, protocol levels, secure-transport kinds), refusals
// and warnings, and hundreds of key exchanges in a row.
#include <cstring>

#include "comm/comm_internal.h"
#include "dpi/core_test_util.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_link.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/msgbuf.h"
#include "qz/charset.h"
#include "support/temp_dir.h"

namespace {

constexpr u16 ECHO_CMD = 462;  // a database-link lookup: its reply is taken whole

// A body that spans the inline block and two heap blocks and that
// compresses, different for each salt.
std::vector<u8> body_of(size_t n, int salt) {
  std::vector<u8> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<u8>((i / 5 + salt * 7 + (i % 97 == 0 ? i / 97 : 0)) % 251);
  return b;
}

// The LOGIN requests the peer decoded, in order.
std::vector<qzp::login_req> login_requests(qzp::peer_server& p) {
  std::vector<qzp::login_req> out;
  for (const auto& r : p.requests()) {
    if ((r[4] | (r[5] << 8)) != 1) continue;
    qzp::login_req l;
    std::string why;
    EXPECT_TRUE(qzp::decode_login_req(r, false, 0, &l, &why)) << why;
    out.push_back(l);
  }
  return out;
}

std::string str(const qzp::bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

struct Loopback : CoreFixture {
  TempDir dir{"qzloop"};
  dpi_con* c() { return static_cast<dpi_con*>(con); }
  // Logs in to the peer through a service file of the connection.
  DPIRETURN login_with(const qzp::peer_server& p, const std::string& settings) {
    dir.put("qz_svc.conf", "LOOP=(" + addr(p) + ")\n[LOOP]\n" + settings);
    EXPECT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SVC_CONF_DIR, const_cast<char*>(dir.path.c_str()), DSQL_NTS), 0);
    return login("LOOP");
  }
  // One request whose body the peer sends back; true when the reply
  // carries the same bytes.
  bool echo(size_t n, int salt) {
    const std::vector<u8> body = body_of(n, salt);
    msgbuf* buf = dpi_alloc_con_msgbuf(c());
    dpi_req_nsimple(buf, ECHO_CMD, nullptr);
    msgbuf_write(buf, body.data(), static_cast<u32>(body.size()));
    msgbuf_set_nlen(buf);
    const i32 rc = dpi_msg(c(), buf);
    const bool same = rc == 70000 && buf->recv_len == MSG_HDR_SIZE + n &&
                      (n == 0 || std::memcmp(buf->recv_buf + MSG_HDR_SIZE, body.data(), n) == 0);
    dpi_release_con_msgbuf(c(), buf);
    EXPECT_EQ(rc, 70000);
    return same;
  }
  static void serve_echo(qzp::peer_server& p) {
    p.script(ECHO_CMD, [](qzp::peer_conn&, const qzp::bytes& req) {
      qzp::header h;
      h.cmd = ECHO_CMD;
      return qzp::message(h, qzp::bytes(req.begin() + 64, req.end()));
    });
  }
};

// Each row: what the peer's STARTUP reply agrees to and the connection's
// settings; the login must pass, the password reach the peer's check, and
// bodies over 64 KiB go both ways intact under what was agreed.
TEST_F(Loopback, EveryLinkAgreementCarriesTheLoginAndLargeMessages) {
  struct Row {
    const char* name;
    const char* settings;
    int suite, cipher, digest, integrity, cpr_mode, cpr_alg, level;
    uint8_t user_in_clear;
  };
  const Row rows[] = {
      {"plain", "LOGIN_ENCRYPT=(0)\n", 0, -1, -1, 0, 0, 0, 22, 0},
      {"DH, suite 0", "", 0, -1, -1, 0, 0, 0, 22, 0},
      {"DH, suite 1", "", 1, -1, -1, 0, 0, 0, 22, 0},
      {"DH, user name in clear", "", 1, -1, -1, 0, 0, 0, 22, 1},
      {"cipher 2050, digest 2304", "", 0, 2050, 2304, 0, 0, 0, 22, 0},
      {"cipher 2050 alone", "", 0, 2050, -1, 0, 0, 0, 22, 0},
      {"CRC marks", "", 0, -1, -1, 1, 0, 0, 22, 0},
      {"check byte once, then CRC", "", 0, -1, -1, 2, 0, 0, 22, 0},
      {"zlib", "COMPRESS_MSG=(1)\n", 0, -1, -1, 0, 1, 0, 22, 0},
      {"snappy", "COMPRESS_MSG=(1)\n", 0, -1, -1, 0, 1, 1, 22, 0},
      {"level 20", "", 0, -1, -1, 0, 0, 0, 20, 0},
      {"all at once", "COMPRESS_MSG=(1)\n", 1, 2050, 2304, 2, 1, 1, 20, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    qzp::peer_options o;
    o.suite_sel = static_cast<int16_t>(r.suite);
    o.cipher_id = r.cipher;
    o.digest_id = r.digest;
    o.integrity = r.integrity;
    o.cpr_mode = r.cpr_mode;
    o.cpr_alg = r.cpr_alg;
    o.level = static_cast<uint16_t>(r.level);
    o.user_in_clear = r.user_in_clear;
    auto& p = start_peer(o);
    serve_echo(p);
    ASSERT_EQ(login_with(p, r.settings), DSQL_SUCCESS) << text();
    const dpi_port_cfg& cfg = c()->svr[0].port;
    const bool dh = std::strncmp(r.settings, "LOGIN_ENCRYPT=(0)", 17) != 0;
    EXPECT_EQ(cfg.key_done, dh ? 1 : 0);
    EXPECT_EQ(cfg.cipher_id, r.cipher);
    EXPECT_EQ(cfg.digest_id, r.digest);
    EXPECT_EQ(c()->proto_level, r.level);
    if (r.level < 21) {
      EXPECT_STREQ(c()->svr[0].svr_ver, "8.1.0.0");
    }
    EXPECT_EQ(c()->cipher_suite_sel, r.suite);
    // The login fields: enciphered by the key exchange unless a message
    // cipher protects the whole body, the user name as the peer said.
    const auto logins = login_requests(p);
    ASSERT_EQ(logins.size(), 1u);
    const bool fields_enc = dh && r.cipher == -1;
    EXPECT_EQ(str(logins[0].pwd) == "Sysdba_pw_1", !fields_enc);
    EXPECT_EQ(str(logins[0].user) == "SYSDBA", !fields_enc || r.user_in_clear != 0);
    // Large bodies both ways, twice: integrity mode 2 changes its mark
    // after the first message.
    EXPECT_TRUE(echo(100000, 1));
    EXPECT_TRUE(echo(70000, 2));
    EXPECT_TRUE(echo(0, 3));
    EXPECT_EQ(p.compressed_requests() > 0, r.cpr_mode != 0);
    EXPECT_TRUE(p.errors().empty()) << p.errors()[0];
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  }
}

// A refusal of STARTUP or LOGIN reaches the application with the server's
// code and its text, converted from the code page the refusal names.
TEST_F(Loopback, RefusalsCarryTheServersCodeAndText) {
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<void*>(static_cast<intptr_t>(PG_UTF8)), 0),
            0);
  auto& p = start_peer();
  qzp::bytes refusal = qzp::encode_error_reply(187, -2515, "\xBE\xDC\xBE\xF8\xB5\xC7\xC2\xBC");
  refusal[20] = 1;  // GB18030
  p.script_reply(200, refusal);
  EXPECT_EQ(login(addr(p)), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-2515});
  EXPECT_EQ(text(), "拒绝登录");
  EXPECT_EQ(commands(p), std::vector<int>{200});  // no LOGIN after a refused STARTUP

  auto& q = start_peer();
  q.script_reply(1, qzp::encode_error_reply(187, -2504, "too many sessions"));
  EXPECT_EQ(login(addr(q)), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-2504});
  EXPECT_EQ(text(), "too many sessions");
}

// The warnings of an accepted login come back as success with information;
// other positive codes are a plain success.
TEST_F(Loopback, LoginWarnings) {
  for (int code : {102, 117, 119, 125, 128, 121}) {
    qzp::peer_options o;
    o.login_warning = code;
    auto& p = start_peer(o);
    const bool warns = code != 121;
    EXPECT_EQ(login(addr(p)), warns ? DSQL_SUCCESS_WITH_INFO : DSQL_SUCCESS) << code;
    EXPECT_EQ(codes(), warns ? std::vector<int>{code} : std::vector<int>{}) << code;
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  }
}

// Secure transport kinds offered by the peer's STARTUP reply: 5 checks the
// server against the CA of the client's directory; 4 and 2 do not protect
// the session, so they go on only when the client's settings consent; no
// LOGIN leaves a link that did not go secure.
struct SecureLoopback : Loopback {
  TempDir certs{"qzcerts"};
  TempDir ca_only{"qzca"};
  void SetUp() override {
    Loopback::SetUp();
    ASSERT_TRUE(make_certs(certs.path, "ca"));
    ca_only.put("ca-cert.pem", read_file(certs / "client/ca-cert.pem"));
  }
  static std::string read_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    std::string s;
    char b[4096];
    for (size_t n; f != nullptr && (n = std::fread(b, 1, sizeof b, f)) > 0;) s.append(b, n);
    if (f != nullptr) std::fclose(f);
    return s;
  }
  qzp::peer_server& tls_peer(int kind, const std::string& server_dir) {
    qzp::peer_options o;
    o.tls_kind = kind;
    o.tls_dir = server_dir;
    auto& p = start_peer(o);
    serve_echo(p);
    return p;
  }
  DPIRETURN login_from(const std::string& ssl_dir, const qzp::peer_server& p) {
    EXPECT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SSL_PATH, const_cast<char*>(ssl_dir.c_str()), DSQL_NTS), 0);
    return login(addr(p));
  }
  struct verify_off {
    i32 saved = g_vio_ssl_verify;
    verify_off() { g_vio_ssl_verify = 0; }
    ~verify_off() { g_vio_ssl_verify = saved; }
  };
};

TEST_F(SecureLoopback, KindFiveVerifiesTheServerAgainstTheClientsCa) {
  auto& p = tls_peer(5, certs / "server");
  ASSERT_EQ(login_from(ca_only.path, p), DSQL_SUCCESS) << text();
  EXPECT_EQ(c()->svr[0].port.tls_active, 1);
  EXPECT_TRUE(echo(100000, 4));
  EXPECT_TRUE(p.errors().empty()) << p.errors()[0];
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);

  TempDir other("qzcerts");
  ASSERT_TRUE(make_certs(other.path, "other"));  // the server's certificate from another CA
  auto& q = tls_peer(5, other / "server");
  EXPECT_EQ(login_from(ca_only.path, q), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70019});
  EXPECT_EQ(commands(q), std::vector<int>{200});
}

TEST_F(SecureLoopback, UnprotectedKindsGoOnOnlyWithTheClientsConsent) {
  for (int kind : {4, 2}) {
    SCOPED_TRACE(kind);
    auto& p = tls_peer(kind, certs / "server");
    EXPECT_EQ(login_from(certs / "client", p), DSQL_ERROR);
    EXPECT_EQ(commands(p), std::vector<int>{200});
    verify_off consent;
    ASSERT_EQ(login_from(certs / "client", p), DSQL_SUCCESS) << text();
    EXPECT_EQ(c()->svr[0].cport->vio.kind, kind == 2 ? VIO_KIND_TCP : VIO_KIND_TLS);
    EXPECT_TRUE(echo(100000, kind));
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  }
}

// A certificate of the right authority for another host is refused by the
// kinds that verify the server, before any LOGIN; without verification the
// name is not checked either.
TEST_F(SecureLoopback, TheServersCertificateMustNameTheHostDialled) {
  TempDir elsewhere("qzcerts");
  ASSERT_TRUE(make_certs(elsewhere.path, "ca", "not-the-host.example"));
  for (int kind : {1, 5}) {
    SCOPED_TRACE(kind);
    auto& p = tls_peer(kind, elsewhere / "server");
    const std::string dir = elsewhere / "client";  // kind 5 takes only its ca-cert.pem
    EXPECT_EQ(login_from(dir, p), DSQL_ERROR);
    EXPECT_EQ(codes(), std::vector<int>{-70019});
    EXPECT_EQ(commands(p), std::vector<int>{200});
    verify_off consent;
    ASSERT_EQ(login_from(dir, p), DSQL_SUCCESS) << text();
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  }
  // The loopback names of the usual certificate pass by IP address.
  auto& q = tls_peer(5, certs / "server");
  ASSERT_EQ(login_from(ca_only.path, q), DSQL_SUCCESS) << text();
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
}

// A handshake that leaves the link in clear (kind 2) protects nothing, and a
// kind the protocol does not define is refused whatever the settings: with
// protected logins asked for and no key exchange, no LOGIN goes out.
TEST_F(SecureLoopback, NoPasswordOverAHandshakeOnlyLinkOrAnUndefinedKind) {
  verify_off consent;
  for (int kind : {2, 7, -1}) {
    SCOPED_TRACE(kind);
    qzp::startup_reply r;
    r.session_id = 1;
    r.suite_sel = 0;
    r.secure = kind;
    auto& p = kind == 2 ? tls_peer(2, certs / "server") : start_peer();
    p.script_reply(200, qzp::encode_startup_reply(r));
    EXPECT_EQ(login_from(certs / "client", p), DSQL_ERROR);
    EXPECT_EQ(commands(p), std::vector<int>{200});
    EXPECT_EQ(c()->svr[0].port.tls_active, 0);
  }
}

// Hundreds of key exchanges in a row all agree on the key: the peer
// deciphers each password with its own side's key.  Shared secrets that
// begin with a zero byte (about one in 256) must be among them.
TEST_F(Loopback, HundredsOfKeyExchangesAllAgree) {
  qzp::peer_options o;
  o.record_requests = false;
  auto& p = start_peer(o);
  int n = 0, failed = 0;
  for (; n < 300 || (p.short_secrets() < 2 && n < 4000); ++n) {
    if (login(addr(p)) != DSQL_SUCCESS || c()->svr[0].port.key_done != 1) ++failed;
    dpi_logout(con);
  }
  EXPECT_EQ(failed, 0) << "of " << n;
  EXPECT_GE(p.short_secrets(), 2) << "of " << n;
  EXPECT_TRUE(p.errors().empty()) << p.errors()[0];
}

// A peer that misbehaves at STARTUP: the login fails with a diagnostic
// (never a crash, a hang past the time-out or a success on bad bytes);
// replies that are only slow or cut into pieces pass.
TEST_F(Loopback, FaultsOfThePeerDuringTheLogin) {
  auto huge = [] {
    qzp::header h;
    h.cmd = 228;
    qzp::bytes b = qzp::encode_header(h);
    b[6] = b[7] = b[8] = 0xFF;
    b[9] = 0x7F;  // a body of 2 GiB announced
    return b;
  };
  auto short_body = [] {
    qzp::header h;
    h.cmd = 228;
    qzp::bytes b = qzp::message(h, qzp::bytes(40, 0));
    b.resize(b.size() - 20);  // 20 bytes never come
    return b;
  };
  struct Row {
    const char* name;
    qzp::peer_faults f;
    DPIRETURN want;
  };
  std::vector<Row> rows;
  auto row = [&](const char* name, DPIRETURN want, auto set) {
    Row r{name, {}, want};
    set(r.f);
    rows.push_back(r);
  };
  row("closed on accept", DSQL_ERROR, [](qzp::peer_faults& f) { f.close_on_accept = true; });
  row("closed after STARTUP", DSQL_ERROR, [](qzp::peer_faults& f) { f.close_after = 1; });
  row("closed mid-reply", DSQL_ERROR, [](qzp::peer_faults& f) { f.close_mid_reply = true; });
  row("bad check byte", DSQL_ERROR, [](qzp::peer_faults& f) { f.bad_check = true; });
  row("reply sent twice in one write", DSQL_ERROR, [](qzp::peer_faults& f) { f.two_in_one = true; });
  row("2 GiB announced", DSQL_ERROR, [&](qzp::peer_faults& f) { f.raw_reply = huge(); });
  row("body cut short", DSQL_ERROR, [&](qzp::peer_faults& f) { f.raw_reply = short_body(); });
  row("slow replies", DSQL_SUCCESS, [](qzp::peer_faults& f) { f.stall_ms = 50; });
  row("replies in 7-byte pieces", DSQL_SUCCESS, [](qzp::peer_faults& f) { f.split_writes = true; });
  ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<void*>(1000), 0), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    qzp::peer_options o;
    o.faults = r.f;
    auto& p = start_peer(o);
    EXPECT_EQ(login(addr(p)), r.want) << text();
    if (r.want == DSQL_ERROR) {
      EXPECT_EQ(codes(), std::vector<int>{-70019});
    }
    dpi_logout(con);
  }
}

// A server that drops the key exchange from its STARTUP answer (or agrees
// a message cipher without one: an all-zero key) while the connection
// asked for protected logins gets no LOGIN and so no password.
TEST_F(Loopback, NoPasswordToAServerThatSkipsTheKeyExchange) {
  for (int32_t cipher : {-1, 2050}) {
    SCOPED_TRACE(cipher);
    qzp::startup_reply r;
    r.session_id = 1;
    r.suite_sel = 0;
    if (cipher != -1) {
      r.protect = 1;
      r.cipher_id = cipher;
    }
    auto& p = start_peer();
    p.script_reply(200, qzp::encode_startup_reply(r));
    EXPECT_EQ(login(addr(p)), DSQL_ERROR);
    EXPECT_EQ(codes(), std::vector<int>{-70082});
    EXPECT_EQ(commands(p), std::vector<int>{200});
  }
}
