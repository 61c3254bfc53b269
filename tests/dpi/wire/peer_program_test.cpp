// The test peer as a program and on a Unix socket: the library's STARTUP
// and LOGIN requests go to it over a socket and its replies come back
// through the library's validators and parsers.  The test frames the
// messages with the peer's own codec (check byte only); the logins through
// the library's transport are in wire_loopback_test.cpp and
// login_peer_test.cpp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_login.h"
#include "dpi/con/dpi_startup.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/peer_process.h"
#include "peer_server.h"
#include "support/temp_dir.h"
#include "dpi/peer_socket_util.h"
#include "dpi/wire_test_util.h"

namespace {

int connect_unix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct PeerProgram : con_fixture {
  // STARTUP then LOGIN on fd; the LOGIN parser's result.
  i32 login(int fd) {
    qzp::frame_cfg cfg;
    if (dpi_req_startup(con, buf, 0) != 0 || !peer_exchange(fd, buf, cfg)) return -100;
    if (dpi_msg_validate(200, buf, con) != DPI_SUCCESS || dpi_resp_startup(con, buf) != 0) return -101;
    if (dpi_req_login(con, buf, nullptr, 0) != 0 || !peer_exchange(fd, buf, cfg)) return -102;
    if (dpi_msg_validate(1, buf, con) != DPI_SUCCESS) return -103;
    return dpi_resp_login(con, buf);
  }
};

TEST_F(PeerProgram, PrintsItsPortAndServesLoginsUntilSigterm) {
  peer_process peer({"--port", "0", "--user", "APP", "--password", "App_secret_9"});
  const int port = peer.number("port");
  ASSERT_NE(port, 0);
  std::strcpy(con->svr[0].user, "APP");
  std::strcpy(con->svr[0].pwd, "App_secret_9");
  for (int round = 0; round < 3; ++round) {
    int fd = peer_connect_tcp(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(login(fd), 0) << (con->diag.count ? diag_text(con->diag.count) : "");
    EXPECT_EQ(con->svr[0].port.enc_login_fields, 1);  // fields enciphered by the key exchange
    ::close(fd);
  }
  std::strcpy(con->svr[0].pwd, "wrong");
  int fd = peer_connect_tcp(port);
  EXPECT_EQ(login(fd), -1);
  EXPECT_EQ(diag_codes().back(), -2501);
  ::close(fd);
  EXPECT_EQ(peer.stop(), 0);
}

TEST_F(PeerProgram, UnixSocketPlainLoginAndScriptedReplies) {
  TempDir dir("qzt", TempDir::SOCKETS);
  qzp::peer_options opt;
  opt.login_warning = 102;
  qzp::peer_server srv(opt);
  ASSERT_TRUE(srv.start_unix(dir.path));
  con->login_encrypt = 0;
  int fd = connect_unix(srv.path());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(login(fd), 1);  // accepted with warning 102
  EXPECT_EQ(diag_codes().back(), 102);
  // A scripted answer to COMMIT.
  srv.script_reply(8, qzp::encode_error_reply(8, -6402, "deadlock"));
  qzp::frame_cfg cfg;
  dpi_req_nsimple(buf, 8, nullptr);
  ASSERT_TRUE(peer_exchange(fd, buf, cfg));
  ASSERT_EQ(dpi_msg_validate(8, buf, con), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_nsimple(&con->diag, buf, &con->cnvt), -1);
  EXPECT_EQ(diag_text(con->diag.count), "deadlock");
  ::close(fd);
  srv.stop();
  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(msg_get_u16(&reqs[0][4]), 200);
  EXPECT_EQ(msg_get_u16(&reqs[1][4]), 1);
  EXPECT_EQ(msg_get_u16(&reqs[2][4]), 8);
  EXPECT_TRUE(srv.errors().empty());
}
