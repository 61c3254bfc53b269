// A server on the System V IPC transport (protocol 2) killed while a
// thread of the client inserts 1.5 MB BLOBs in a loop: the call in flight
// ends within a few seconds with -70019, whether the liveness settings are
// off, on without DETECT_TIMEOUT or on with it; later calls give -70025,
// and the connection logs out and frees with its segment detached.  The
// server is the qzpeer program in a child process, its keys under a
// QZ_HOME of the test's own.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/core_test_util.h"
#include "dpi/ha/dpi_detect.h"
#include "dpi/peer_process.h"
#include "dpi/wire/dpi_codes.h"
#include "qz/ipc.h"
#include "support/env_guard.h"
#include "support/ipc_leftovers.h"
#include "support/temp_dir.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The liveness settings for one case, put back (and the thread restarted
// with them) at scope end.
struct liveness {
  u8 saved_on = dpi_mdl_get_tcp_detect();
  u32 saved_limit = dpi_mdl_get_detect_timeout();
  liveness(u8 on, u32 limit_s) {
    dpi_destroy_tcp_detect_thread();
    dpi_mdl_set_tcp_detect(on);
    dpi_mdl_set_detect_timeout(limit_s);
    if (on != 0) dpi_create_tcp_detect_thread();
  }
  ~liveness() {
    dpi_destroy_tcp_detect_thread();
    dpi_mdl_set_tcp_detect(saved_on);
    dpi_mdl_set_detect_timeout(saved_limit);
    if (saved_on != 0) dpi_create_tcp_detect_thread();
  }
};

struct IpcDeath : CoreFixture {};

}  // namespace

TEST_F(IpcDeath, ACallEndsWhenTheServerIsKilled) {
  const struct {
    u8 detect;
    u32 limit_s;
  } cases[] = {{0, 0}, {1, 0}, {1, 2}};
  const std::string blob(1500000, '\x5a');
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.detect) + "/" + std::to_string(k.limit_s));
    TempDir home("qzipcdeath");
    EnvGuard qz_home("QZ_HOME", home.path);
    liveness live(k.detect, k.limit_s);
    peer_process server({"--ipc", home.path.c_str(), "--demo", "rows"});
    ASSERT_EQ(server.lines().size(), 1u);
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_INET_TYPE, reinterpret_cast<void*>(2), 0), DSQL_SUCCESS);
    ASSERT_EQ(login("localhost"), DSQL_SUCCESS) << text();
    const auto* info = static_cast<const ipc_info*>(static_cast<dpi_con*>(con)->svr[0].cport->ipc);
    const int seg = info->seg_id;
    dhstmt stmt = nullptr;
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE B (id INT, b BLOB)")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO B VALUES (?, ?)")), DSQL_SUCCESS);
    i32 id = 0;
    slength len = static_cast<slength>(blob.size());
    ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 4, nullptr), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_BINARY, DSQL_BLOB, 0, 0, const_cast<char*>(blob.data()),
                             len, &len),
              DSQL_SUCCESS);

    std::atomic<int> inserted{0};
    std::atomic<bool> done{false};
    DPIRETURN last = DSQL_SUCCESS;
    std::thread loop([&] {
      for (int i = 0; i < 100000; ++i) {
        id = i + 1;
        last = dpi_exec(stmt);
        if (last != DSQL_SUCCESS) break;
        ++inserted;
      }
      done = true;
    });
    while (inserted.load() < 2 && !done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(::kill(server.pid(), SIGKILL), 0);
    const auto t0 = clock_type::now();
    while (!done.load() && clock_type::now() - t0 < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto took = clock_type::now() - t0;
    const bool ended = done.load();
    if (!ended) remove_ipc_objects(home.path);  // ends the wait that did not end by itself
    loop.join();
    EXPECT_TRUE(ended);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(last, DSQL_ERROR);
    EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt), std::vector<int>{DPI_ERR_NETWORK});

    // The link is down: later calls give -70025, and the session ends.
    dhstmt other = nullptr;
    EXPECT_EQ(dpi_alloc_stmt(con, &other), DSQL_ERROR);
    EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_CON_NOT_OPENED});
    EXPECT_EQ(dpi_free_stmt(stmt), DSQL_SUCCESS);
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
    // The client keeps nothing of the link: its segment is detached.
    struct shmid_ds ds {};
    if (shmctl(seg, IPC_STAT, &ds) == 0) {
      EXPECT_EQ(ds.shm_nattch, 0u);
    }
    remove_ipc_objects(home.path);
  }
}
