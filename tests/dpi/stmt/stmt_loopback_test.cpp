// One statement flow over a socket to the test peer's statement engine:
// allocate, prepare, execute three parameter sets, open a result set,
// fetch to the end of rows, commit.  The peer decodes the parameter rows
// with its own decoder; the library's requests and parsers run unchanged.
// Until the transport lands the test frames messages with the peer's
// codec (check byte only).
#include <arpa/inet.h>
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/con/dpi_link.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dpi/stmt/dpi_exec_req.h"
#include "dpi/stmt/dpi_exec_resp.h"
#include "dpi/result/dpi_fetch.h"
#include "dpi/con/dpi_login.h"
#include "dpi/con/dpi_trx.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/con/dpi_startup.h"
#include "dpi/stmt/dpi_stmt_misc.h"
#include "dpi/wire/dpi_types.h"
#include "peer_engine.h"
#include "dpi/peer_socket_util.h"
#include "dpi/stmt_test_util.h"

namespace {

int g_fd = -1;
qzp::frame_cfg g_cfg;

// The exchange the library calls through its service table.
i32 socket_exchange(dpi_con*, msgbuf* buf, i32) {
  if (buf->svr_sel < 0) buf->svr_sel = 0;
  return peer_exchange(g_fd, buf, g_cfg) ? DPI_SUCCESS : DPI_ERR_NETWORK;
}

qzp::desc_rec param(u32 type, i32 prec) {
  qzp::desc_rec d;
  d.type = type;
  d.prec = prec;
  d.mode = 0;
  return d;
}

}  // namespace

struct StmtLoopback : stmt_fixture {
  i32 send(u16 cmd) {
    const i32 rc = dpi_msg(con, buf);
    return rc != DPI_SUCCESS ? rc : dpi_msg_validate(cmd, buf, con);
  }
};

TEST_F(StmtLoopback, AllocatePrepareExecuteFetchCommit) {
  qzp::peer_server srv;
  qzp::engine_options eo;
  eo.params = {param(7, 4), param(8, 8), param(0, 20), param(11, 8)};
  eo.cols = {param(7, 4)};
  for (u8 i = 1; i <= 5; ++i) eo.table.push_back({bytes{i, 0, 0, 0}});
  eo.first_rows = 2;
  qzp::peer_engine engine(srv, eo);
  ASSERT_TRUE(srv.start_tcp());
  g_fd = peer_connect_tcp(srv.port());
  ASSERT_GE(g_fd, 0);
  g_cfg = {};
  con->exchange_hook = socket_exchange;
  // Session.
  ASSERT_EQ(dpi_req_startup(con, buf, 0), 0);
  ASSERT_EQ(send(200), DPI_SUCCESS);
  ASSERT_EQ(dpi_resp_startup(con, buf), 0);
  ASSERT_EQ(dpi_req_login(con, buf, nullptr, 0), 0);
  ASSERT_EQ(send(1), DPI_SUCCESS);
  ASSERT_GE(dpi_resp_login(con, buf), 0);
  // Allocate and prepare the insert.
  char text[DPI_MSG_TEXT_BUF];
  dpi_req_alloc_stmt(buf);
  ASSERT_EQ(send(3), DPI_SUCCESS);
  ASSERT_EQ(dpi_resp_alloc_stmt(stmt, buf, text), DPI_SUCCESS);
  EXPECT_EQ(stmt->svr_stmt_id[0], 100);
  stmt->sql = "INSERT INTO T VALUES(?,?,?,?)";
  ASSERT_EQ(dpi_req_prepare(stmt, buf, stmt->sql, 0), 0);
  ASSERT_EQ(send(5), DPI_SUCCESS);
  ASSERT_EQ(dpi_resp_prepare(stmt, buf), 0);
  ASSERT_EQ(stmt->ipd.count, 4u);
  // Three parameter sets bound with their own C types.
  i32 ints[3] = {1, 2, 3};
  i64 bigs[3] = {10, 20, 30};
  char chars[3][20];
  double dbls[3] = {0.5, 1.5, 2.5};
  i64 char_len[3];
  for (int k = 0; k < 3; ++k) char_len[k] = std::snprintf(chars[k], 20, "row-%d", k);
  ASSERT_EQ(dpi_set_desc_count(&stmt->apd, 4), DPI_SUCCESS);
  stmt->apd.array_size = 3;
  const struct {
    i16 ctype;
    void* data;
    i64 len;
    i64* lens;
  } binds[4] = {{DPI_C_SLONG, ints, 4, nullptr}, {DPI_C_SBIGINT, bigs, 8, nullptr},
                {DPI_C_NCHAR, chars, 20, char_len}, {DPI_C_DOUBLE, dbls, 8, nullptr}};
  for (u32 i = 0; i < 4; ++i) {
    dpi_apd_rec* a = dpi_apd(&stmt->apd, i + 1);
    a->bound = 1;
    a->ctype = binds[i].ctype;
    a->data = binds[i].data;
    a->buf_len = binds[i].len;
    a->len = binds[i].lens;
  }
  ASSERT_EQ(dpi_req_exec(stmt, buf, 0), 0);
  ASSERT_EQ(dpi_req_exec_final(stmt, buf), 0);
  ASSERT_EQ(send(13), DPI_SUCCESS);
  ASSERT_EQ(dpi_resp_exec(stmt, buf), 0);
  EXPECT_EQ(stmt->diag.row_count, 3);
  const auto execs = engine.executes();
  ASSERT_EQ(execs.size(), 1u);
  ASSERT_EQ(execs[0].rows.size(), 3u);
  EXPECT_EQ(execs[0].rows[2][0].v, (bytes{3, 0, 0, 0}));
  EXPECT_EQ(std::string(execs[0].rows[1][2].v.begin(), execs[0].rows[1][2].v.end()), "row-1");
  double d;
  std::memcpy(&d, execs[0].rows[2][3].v.data(), 8);
  EXPECT_EQ(d, 2.5);
  // A query: the opening reply carries two rows, FETCH the rest, then the end.
  ASSERT_EQ(dpi_req_prepare(stmt, buf, "SELECT C1 FROM T", 1), 0);
  ASSERT_EQ(send(5), DPI_SUCCESS);
  ASSERT_EQ(dpi_resp_exec(stmt, buf), 0);
  ASSERT_NE(stmt->cursor, nullptr);
  EXPECT_EQ(stmt->cursor->total_rows, 5);
  EXPECT_EQ(stmt->cursor->rows_held, 2);
  i64 pos = 3, n = 0;
  i32 rc;
  for (;;) {
    dpi_req_fetch(stmt, pos, 2, buf);
    ASSERT_EQ(send(7), DPI_SUCCESS);
    rc = dpi_resp_fetch(stmt, 0, buf, &n);
    if (rc != 0) break;
    pos += n;
  }
  EXPECT_EQ(rc, 100);
  EXPECT_EQ(pos, 6);
  EXPECT_EQ(stmt->cursor->total_rows, 5);
  dpi_req_nsimple(buf, DPI_CMD_COMMIT, nullptr);
  ASSERT_EQ(send(8), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_commit(con, buf), 0);
  EXPECT_EQ(engine.commits(), 1);
  EXPECT_TRUE(engine.errors().empty());
  ::close(g_fd);
  srv.stop();
}
