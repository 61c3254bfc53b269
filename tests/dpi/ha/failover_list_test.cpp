// How the failover switch goes over the server list: a server whose login
// fails stops the search unless its code is in RECONNECTERRORS, a server
// of switch level below 3 ends it, and an empty list gives up at once.
#include <string>
#include <vector>

#include "dpi/core_test_util.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_link.h"
#include "dpi/ha/dpi_failover.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_cmd.h"
#include "dpi/wire/dpi_msg.h"
#include "support/temp_dir.h"

struct SwitchList : CoreFixture {
  TempDir dir{"qzswl"};

  dpi_con* c() { return static_cast<dpi_con*>(con); }
  DPIRETURN login_list(const std::vector<int>& ports, const std::string& settings) {
    std::string text = "PEERS=(";
    for (size_t i = 0; i < ports.size(); ++i) text += (i != 0 ? ",127.0.0.1:" : "127.0.0.1:") + std::to_string(ports[i]);
    text += ")\n[PEERS]\nEP_SELECTOR=(1)\nAUTO_RECONNECT=(1)\nSWITCH_INTERVAL=(10)\n" + settings;
    dir.put("qz_svc.conf", text);
    EXPECT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SVC_CONF_DIR, const_cast<char*>(dir.path.c_str()), DSQL_NTS), 0);
    return login("PEERS");
  }
  i32 ping() {
    msgbuf* buf = dpi_alloc_con_msgbuf(c());
    dpi_req_nsimple(buf, DPI_CMD_COMMIT, nullptr);
    const i32 rc = dpi_msg(c(), buf);
    dpi_release_con_msgbuf(c(), buf);
    return rc;
  }
  static int logins(qzp::peer_server& p) {
    int n = 0;
    for (int cmd : CoreFixture::commands(p)) n += cmd == 1;
    return n;
  }
};

// The list is [first, middle, last]; the connection starts on the first,
// which dies.  The middle one decides whether the switch goes on to the
// last (an open normal server, level 0).
TEST_F(SwitchList, TheMiddleServerDecidesWhetherTheSearchGoesOn) {
  struct row {
    const char* what;
    int16_t mode, status;     // of the middle server
    const char* password;     // the middle server's; another refuses the login with -2501
    const char* settings;
    i32 result;
    bool ends_on_middle, last_tried;
  };
  const row rows[] = {
      // Level 1 (a mounted normal server under LOGIN_MODE 4): below 3 ends it.
      {"level 1", 0, 3, "Sysdba_pw_1", "", -70065, true, false},
      // Level 3 (an open primary): the search goes on and the last wins.
      {"level 3", 1, 4, "Sysdba_pw_1", "", -70065, false, true},
      // A login error outside RECONNECTERRORS stops the search.
      {"refused", 0, 4, "other_pw", "", -70066, false, false},
      {"refused, listed", 0, 4, "other_pw", "RECONNECTERRORS=(-2501)\n", -70065, false, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    peers.clear();
    auto& first = start_peer();
    qzp::peer_options mo;
    mo.svr_mode = r.mode;
    mo.svr_status = r.status;
    mo.password = r.password;
    auto& middle = start_peer(mo);
    auto& last = start_peer();
    ASSERT_EQ(login_list({first.port(), middle.port(), last.port()}, r.settings), DSQL_SUCCESS) << text();
    ASSERT_EQ(c()->svr[0].host_port, first.port());
    first.stop();
    EXPECT_EQ(ping(), r.result);
    EXPECT_EQ(logins(middle), 1);
    EXPECT_EQ(logins(last), r.last_tried ? 1 : 0);
    if (r.result == -70065) {
      EXPECT_EQ(c()->svr[0].host_port, r.ends_on_middle ? middle.port() : last.port());
      EXPECT_EQ(ping(), 70000);
    } else {
      EXPECT_EQ(ping(), -70025);
    }
    dpi_logout(con);
  }
}

// With no server in the list the switch gives up at once, with
// SWITCH_TIMES 0 (no limit on the rounds) too.
TEST_F(SwitchList, AnEmptyListGivesUpAtOnce) {
  for (const char* times : {"SWITCH_TIMES=(3)\n", "SWITCH_TIMES=(0)\n"}) {
    SCOPED_TRACE(times);
    peers.clear();
    auto& only = start_peer();
    ASSERT_EQ(login_list({only.port()}, times), DSQL_SUCCESS) << text();
    const u32 kept = c()->svr_lst.count;
    c()->svr_lst.count = 0;
    EXPECT_EQ(dpi_comm_switch(c()), -70066);
    c()->svr_lst.count = kept;
    EXPECT_EQ(logins(only), 1);
    EXPECT_EQ(c()->svr[0].cport, nullptr);  // the ports are dropped
    dpi_logout(con);
  }
}
