// Login against the loopback test peer: transports, server selection by
// switch level, failures, time-outs, the RADIUS challenge, the second
// server the LOGIN reply names and the address probe.
#include "core_test_util.h"

TEST_F(CoreFixture, TcpLoginLogoutAndLoginAgain) {
  auto& p = start_peer();
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
  ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
  EXPECT_EQ(commands(p), (std::vector<int>{200, 1, 200, 1}));
}

