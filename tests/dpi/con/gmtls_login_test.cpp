// A login and a query over GM-TLS (secure-transport kind 3): the peer names
// kind 3 in its STARTUP reply and turns the link to TLS; the client takes
// the stand-in libgmssl from ./lib of its working directory and its
// certificates from SSL_PATH or from ./client_gmssl/<user>.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dpi/core_test_util.h"
#include "peer_stmt.h"
#include "dpi/con/dpi_con.h"
#include "qz/comm.h"
#include "qz/gmssl.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

struct GmTlsLogin : CoreFixture {
  TempDir work{"qzt_gml_"};
  CwdGuard cwd;
  TempDir certs{"qzcert"};
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_EQ(chdir(work.path.c_str()), 0);
    mkdir((work / "lib").c_str(), 0755);
    const std::string lib = std::string(QZT_GMSSL_STUB_DIR) + "/full/libgmssl.so";
    ASSERT_EQ(symlink(lib.c_str(), (work / "lib/libgmssl.so").c_str()), 0);
    // The library start found no libgmssl; a start-up with one in place.
    ASSERT_EQ(vio_gmssl_client_init(), 1);
    ASSERT_TRUE(make_certs(certs.path, "ca"));
  }
  void TearDown() override {
    CoreFixture::TearDown();
    vio_gmssl_client_destroy();
  }
  // The client files under dir (made when missing).
  void client_dir(const std::string& dir) {
    mkdir(dir.c_str(), 0755);
    write_file(dir + "/rootcacert.pem", read_file(certs / "client/ca-cert.pem"));
    write_file(dir + "/clientcert.pem", read_file(certs / "client/client-cert.pem"));
    write_file(dir + "/clientkey.pem", read_file(certs / "client/client-key.pem"));
  }
  qzp::peer_server& gm_peer() {
    qzp::peer_options o;
    o.tls_kind = 3;
    o.tls_dir = certs / "server";
    return start_peer(o);
  }
  void set(int attr, const std::string& v) {
    ASSERT_EQ(dpi_set_con_attr(con, attr, const_cast<char*>(v.c_str()), DSQL_NTS), DSQL_SUCCESS);
  }
};

TEST_F(GmTlsLogin, LoginAndQueryOverTheGmTlsLink) {
  auto& p = gm_peer();
  // The statement's reply: an UPDATE that changed nothing.
  p.script(5, [](qzp::peer_conn&, const qzp::bytes&) { return qzp::encode_exec_reply(qzp::exec_reply{}); });
  client_dir(work / "mine");
  set(DSQL_ATTR_SSL_PATH, work / "mine");
  set(DSQL_ATTR_SSL_PWD, "kpw");
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  EXPECT_EQ(static_cast<dpi_con*>(con)->svr[0].cport->vio.kind, VIO_KIND_GMTLS);
  dhstmt st = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &st), DSQL_SUCCESS);
  EXPECT_TRUE(DSQL_SUCCEEDED(dpi_exec_direct(st, sb("SELECT 1")))) << api_diag_text(DSQL_HANDLE_STMT, st, 1);
  dpi_free_stmt(st);
  EXPECT_TRUE(p.errors().empty());
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
}

TEST_F(GmTlsLogin, TheUsersDirectoryAndTheClientErrors) {
  auto& p = gm_peer();
  // No key password: the context is refused before any file.
  EXPECT_EQ(login(addr(p)), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70070});
  // The login's user name picks ./client_gmssl/SYSDBA.
  mkdir((work / "client_gmssl").c_str(), 0755);
  client_dir(work / "client_gmssl/SYSDBA");
  set(DSQL_ATTR_SSL_PWD, "kpw");
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  // A server certificate of another authority: the handshake fails.
  TempDir other("qzcert");
  ASSERT_TRUE(make_certs(other.path, "other"));
  qzp::peer_options o;
  o.tls_kind = 3;
  o.tls_dir = other / "server";
  auto& q = start_peer(o);
  set(DSQL_ATTR_SSL_PWD, "kpw");
  EXPECT_EQ(login(addr(q)), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-70019});
}
