// Operating-system authenticated logins ("///" users) against a KDC that
// the test starts: the LOGIN carries the Kerberos token for the server and
// the principal's user part as the user name; without a credential the
// login fails before anything is sent.
#include <string>

#include "dpi/core_test_util.h"
#include "peer_codec.h"
#include "qz/dpicodes.h"
#include "support/env_guard.h"
#include "support/krb_realm.h"

struct OsAuthLogin : CoreFixture {
  static void SetUpTestSuite() { qzt_auth::KrbRealm::SetUpTestSuite(); }
  static void TearDownTestSuite() { qzt_auth::KrbRealm::TearDownTestSuite(); }
  void SetUp() override {
    if (!qzt_auth::KrbRealm::why_not.empty()) GTEST_SKIP() << qzt_auth::KrbRealm::why_not;
    CoreFixture::SetUp();
  }
};

TEST_F(OsAuthLogin, TheTokenAndThePrincipalsUserGoInTheLogin) {
  qzp::peer_options po;
  po.user = "///alice";
  po.password = "";
  po.user_in_clear = 1;  // the name readable in the recorded request
  qzp::peer_server& p = start_peer(po);
  {
    EnvGuard cc("KRB5CCNAME", qzt_auth::KrbRealm::cache("admin"));  // alice/admin@R
    ASSERT_EQ(login(addr(p), "///", ""), DSQL_SUCCESS) << text();
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  }
  bool seen = false;
  for (const qzp::bytes& req : p.requests()) {
    if (qzp::decode_header(req.data()).cmd != 1) continue;
    qzp::login_req l;
    std::string why;
    ASSERT_TRUE(qzp::decode_login_req(req, false, 1, &l, &why)) << why;
    EXPECT_EQ(std::string(l.user.begin(), l.user.end()), "///alice");
    ASSERT_TRUE(l.has_token);
    ASSERT_GT(l.token.size(), 16u);
    EXPECT_EQ(l.token[0], 0x60);
    EXPECT_TRUE(l.pwd.empty());
    seen = true;
  }
  EXPECT_TRUE(seen);
  // No credential: the Kerberos error, and no LOGIN on the wire.
  const size_t before = p.requests().size();
  EnvGuard cc("KRB5CCNAME", "FILE:" + *qzt_auth::KrbRealm::dir / "cc_nobody");
  EXPECT_EQ(login(addr(p), "///", ""), DSQL_ERROR);
  const std::vector<int> c = codes();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.front(), DPI_ERR_KERBEROS);
  for (size_t i = before; i < p.requests().size(); ++i) EXPECT_NE(qzp::decode_header(p.requests()[i].data()).cmd, 1);
}
