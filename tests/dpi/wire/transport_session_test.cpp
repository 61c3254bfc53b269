// Whole sessions over every message transport of the loopback peer (TCP,
// a Unix socket, reliable UDP in both modes, System V IPC): an array
// insert read back, a result of many large rows, a LOB written and read
// in pieces, a cancel and a kill (dpi_kill_con) from another thread while
// a call waits for its reply, and a server that dies while the client is
// idle.  What works over one link is tried over all: a
// transport that loses or holds back part of a message shows here as a
// wrong value, a lost connection or a call that stalls.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dpi/core_test_util.h"
#include "dpi/demo_cells.h"
#include "dpi/peer_process.h"
#include "dpi/wire/transport_kind.h"
#include "peer_demo.h"
#include "qz/dpicodes.h"
#include "support/env_guard.h"
#include "support/ipc_leftovers.h"
#include "support/temp_dir.h"

namespace {

using session_clock = std::chrono::steady_clock;

enum class work { ARRAY, LARGE_RESULT, LOB, CANCEL, KILL, KILL_LATE, SERVER_DIES };

const char* name_of(work w) {
  switch (w) {
    case work::ARRAY: return "ArrayInsertReadBack";
    case work::LARGE_RESULT: return "LargeResult";
    case work::LOB: return "LobWriteRead";
    case work::CANCEL: return "Cancel";
    case work::KILL: return "Kill";
    case work::KILL_LATE: return "KillAfterALongWait";
    case work::SERVER_DIES: return "ServerDies";
  }
  return "";
}

// No call of a case comes near this on a loopback (a reliable-UDP
// retransmission alone waits 3 s); it bounds a call that hangs.
constexpr auto CALL_PATIENCE = std::chrono::seconds(20);

struct TransportSession : CoreFixture, ::testing::WithParamInterface<std::tuple<via, work>> {
  TempDir ipc_home{"qzipcses"};
  TempDir sock{"qzsockses", TempDir::SOCKETS};
  EnvGuard home{"QZ_HOME", ipc_home.path};
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;
  via link = std::get<0>(GetParam());

  void TearDown() override {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    stmt = nullptr;
    CoreFixture::TearDown();
    demo.reset();
  }
  std::string stmt_text(dhstmt s = nullptr) { return api_diag_text(DSQL_HANDLE_STMT, s != nullptr ? s : stmt); }

  // The in-process peer with its demo store on the link, logged in to.
  ::testing::AssertionResult open(qzp::demo_options opt = {}) {
    qzp::peer_options po;
    po.threaded = true;  // a cancel comes on a session of its own while a call runs
    po.record_requests = false;
    po.lob64 = 1;  // LOB lengths in 64 bits, as the demo store answers them
    peers.push_back(std::make_unique<qzp::peer_server>(po));
    qzp::peer_server& p = *peers.back();
    if (!start_on(p, link, sock.path)) return ::testing::AssertionFailure() << "the peer did not start";
    demo = std::make_unique<qzp::peer_demo>(p, opt);
    if (login(client_on(con, link, p)) != DSQL_SUCCESS) return ::testing::AssertionFailure() << "login: " << text();
    if (dpi_alloc_stmt(con, &stmt) != DSQL_SUCCESS) return ::testing::AssertionFailure() << "no statement";
    return ::testing::AssertionSuccess();
  }

  // An array of 2,000 rows (an integer and a text of up to 40 bytes) in
  // one execution, split into messages by the client, then read back.
  void array_insert() {
    ASSERT_TRUE(open());
    ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE A (ID INT, S VARCHAR(40))")), DSQL_SUCCESS) << stmt_text();
    constexpr size_t ROWS = 2000, W = 41;
    std::vector<sdint4> ids(ROWS);
    std::vector<char> texts(ROWS * W, '\0');
    std::vector<slength> lens(ROWS);
    for (size_t i = 0; i < ROWS; ++i) {
      ids[i] = static_cast<sdint4>(i * 7);
      const std::string t = "row-" + std::string(i % 30, static_cast<char>('a' + i % 26)) + std::to_string(i);
      std::memcpy(&texts[i * W], t.data(), t.size());
      lens[i] = static_cast<slength>(t.size());
    }
    ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO A VALUES (?, ?)")), DSQL_SUCCESS) << stmt_text();
    dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(ROWS), 0);
    dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, ids.data(), 4, nullptr);
    dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 40, 0, texts.data(), W, lens.data());
    ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << stmt_text();
    dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(1), 0);
    dpi_unbind_params(stmt);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT ID, S FROM A")), DSQL_SUCCESS) << stmt_text();
    sdint4 id = 0;
    char s[W] = {};
    slength id_ind = 0, s_ind = 0;
    dpi_bind_col(stmt, 1, DSQL_C_SLONG, &id, 4, &id_ind);
    dpi_bind_col(stmt, 2, DSQL_C_NCHAR, s, W, &s_ind);
    size_t n = 0;
    ulength got = 0;
    while (dpi_fetch(stmt, &got) == DSQL_SUCCESS) {
      ASSERT_LT(n, ROWS);
      ASSERT_EQ(id, ids[n]) << n;
      ASSERT_EQ(std::string(s, static_cast<size_t>(s_ind)), std::string(&texts[n * W], static_cast<size_t>(lens[n])));
      ++n;
    }
    EXPECT_EQ(n, ROWS) << stmt_text();
  }

  // 400 rows of (INT, VARCHAR 8,000 bytes), about 3 MB, read back with
  // SELECT * in rowsets of 10: far more than one message of every link.
  void large_result() {
    ASSERT_TRUE(open());
    constexpr int ROWS = 400, LEN = 8000;
    auto text_of = [](int i) { return std::string(LEN, static_cast<char>('A' + i % 26)); };
    std::vector<std::vector<qzp::peer_demo::cell>> rows;
    for (int i = 0; i < ROWS; ++i) rows.push_back({int_cell(i), text_cell(text_of(i))});
    demo->load("BIG", {{"ID", 7, 4, 0}, {"S", 2, LEN, 0}}, rows);
    constexpr ulength SET = 10;
    dpi_set_stmt_attr(stmt, DSQL_ATTR_ROWSET_SIZE, reinterpret_cast<dpointer>(SET), 0);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT * FROM BIG")), DSQL_SUCCESS) << stmt_text();
    std::vector<sdint4> ids(SET);
    std::vector<char> texts(SET * (LEN + 1));
    std::vector<slength> id_ind(SET), s_ind(SET);
    dpi_bind_col(stmt, 1, DSQL_C_SLONG, ids.data(), 4, id_ind.data());
    dpi_bind_col(stmt, 2, DSQL_C_NCHAR, texts.data(), LEN + 1, s_ind.data());
    int n = 0;
    ulength got = 0;
    DPIRETURN rc;
    while ((rc = dpi_fetch(stmt, &got)) == DSQL_SUCCESS) {
      for (ulength k = 0; k < got; ++k, ++n) {
        ASSERT_EQ(ids[k], n);
        ASSERT_EQ(s_ind[k], LEN) << n;
        ASSERT_EQ(std::string(&texts[k * (LEN + 1)], LEN), text_of(n)) << n;
      }
    }
    EXPECT_EQ(rc, DSQL_NO_DATA) << stmt_text();
    EXPECT_EQ(n, ROWS);
  }

  // A CLOB of 300,002 characters: two stored as a parameter, the rest
  // appended through its locator in pieces of 100,000, read back in pieces
  // of 64 KB.
  void lob() {
    ASSERT_TRUE(open());
    ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE L (ID INT, C CLOB)")), DSQL_SUCCESS) << stmt_text();
    char head[] = "ab";
    slength head_len = 2;
    ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO L VALUES (1, ?)")), DSQL_SUCCESS) << stmt_text();
    dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0, head, head_len, &head_len);
    ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS) << stmt_text();
    dpi_unbind_params(stmt);
    dhloblctr loc = nullptr;
    ASSERT_EQ(dpi_alloc_lob_locator(stmt, &loc), DSQL_SUCCESS);
    ulength rows = 0;
    slength ind = 0;
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT C FROM L WHERE ID = 1")), DSQL_SUCCESS) << stmt_text();
    ASSERT_EQ(dpi_fetch(stmt, &rows), DSQL_SUCCESS) << stmt_text();
    ASSERT_EQ(dpi_get_data(stmt, 1, DSQL_C_LOB_HANDLE, &loc, sizeof loc, &ind), DSQL_SUCCESS) << stmt_text();
    dpi_close_cursor(stmt);
    constexpr size_t TOTAL = 300000, PIECE = 100000;
    std::string value = "ab";
    for (size_t i = 0; i < TOTAL; ++i) value += static_cast<char>('a' + (i * 7 + i / 499) % 26);
    for (size_t at = 2; at < value.size(); at += PIECE) {
      ulength wrote = 0;
      ASSERT_EQ(dpi_lob_write(loc, at + 1, DSQL_C_NCHAR, &value[at], PIECE, &wrote), DSQL_SUCCESS)
          << at << ": " << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, loc);
      ASSERT_EQ(wrote, PIECE);
    }
    slength len = 0;
    ASSERT_EQ(dpi_lob_get_length(loc, &len), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, loc);
    EXPECT_EQ(len, static_cast<slength>(value.size()));
    std::string back;
    std::vector<char> buf(65537);
    while (back.size() < value.size()) {
      slength read = 0;
      const DPIRETURN rc = dpi_lob_read(loc, back.size() + 1, DSQL_C_NCHAR, 0, buf.data(),
                                        static_cast<slength>(buf.size()), &read);
      ASSERT_TRUE(DSQL_SUCCEEDED(rc)) << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, loc);
      ASSERT_GT(read, 0);
      back.append(buf.data(), static_cast<size_t>(read));
    }
    EXPECT_TRUE(back == value);
    dpi_free_lob_locator(loc);
  }

  // An array insert on which the server works 1 ms a row, cancelled from
  // this thread once the server works on it: the call ends with the
  // server's code long before the work would have ended.
  // A call waiting for its reply (an insert of 10,000 rows that the store
  // works on for 10 s), and what stop, called from this thread once the
  // store works on it, made of it: its result, its records and how long
  // the call ran.
  struct stopped_call {
    DPIRETURN rc = DSQL_SUCCESS;
    std::vector<int> codes;
    session_clock::duration took{};
  };
  stopped_call long_insert_stopped_by(const std::function<void()>& stop) {
    stopped_call out;
    qzp::demo_options opt;
    opt.row_work_us = 1000;
    EXPECT_TRUE(open(opt));
    EXPECT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE C (N INT)")), DSQL_SUCCESS) << stmt_text();
    constexpr size_t ROWS = 10000;
    std::vector<sdint4> vals(ROWS, 5);
    EXPECT_EQ(dpi_prepare(stmt, sb("INSERT INTO C VALUES (?)")), DSQL_SUCCESS) << stmt_text();
    dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(ROWS), 0);
    dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, vals.data(), 4, nullptr);
    const auto t0 = session_clock::now();
    std::thread runner([&] {
      out.rc = dpi_exec(stmt);
      out.took = session_clock::now() - t0;
      out.codes = api_diag_codes(DSQL_HANDLE_STMT, stmt);
    });
    const auto give_up = t0 + CALL_PATIENCE;
    while (demo->working() == 0 && session_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(demo->working(), 1) << "the insert never reached the store";
    stop();
    runner.join();
    dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(1), 0);
    dpi_unbind_params(stmt);
    demo->row_work(0);
    return out;
  }

  void cancel() {
    const stopped_call c = long_insert_stopped_by([this] { EXPECT_EQ(dpi_cancel(stmt), DSQL_SUCCESS) << stmt_text(); });
    EXPECT_LT(c.took, std::chrono::seconds(8)) << "the cancel did not stop the call";
    EXPECT_EQ(c.rc, DSQL_ERROR);
    ASSERT_FALSE(c.codes.empty());
    EXPECT_TRUE(c.codes[0] == qzp::DEMO_CANCELLED || c.codes[0] == DPI_ERR_GENERAL) << c.codes[0];
    // The session goes on.
    EXPECT_EQ(dpi_exec_direct(stmt, sb("SELECT N FROM C")), DSQL_SUCCESS) << stmt_text();
  }

  // The kill shuts the link down beside the call: the call ends at once
  // with -70019, the kill returns after it, and the connection logs out.
  void kill() {
    session_clock::duration kill_took{};
    const stopped_call c = long_insert_stopped_by([&] {
      const auto t0 = session_clock::now();
      EXPECT_EQ(dpi_kill_con(con), DSQL_SUCCESS_WITH_INFO) << text();
      kill_took = session_clock::now() - t0;
    });
    EXPECT_LT(kill_took, std::chrono::seconds(2)) << "the kill waited for the call";
    EXPECT_LT(c.took, std::chrono::seconds(3)) << "the kill did not end the call";
    EXPECT_EQ(c.rc, DSQL_ERROR);
    EXPECT_EQ(c.codes, std::vector<int>{DPI_ERR_NETWORK});
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS) << text();
  }

  // The same after the call has waited for seconds (over reliable UDP its
  // wait for the reply has grown past a second by then): the kill still
  // ends it at once.
  void kill_late() {
    session_clock::duration after_kill{};
    const stopped_call c = long_insert_stopped_by([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      const auto t0 = session_clock::now();
      EXPECT_EQ(dpi_kill_con(con), DSQL_SUCCESS_WITH_INFO) << text();
      after_kill = session_clock::now() - t0;
    });
    EXPECT_LT(after_kill, std::chrono::seconds(1)) << "the kill waited for the call's next retry";
    EXPECT_EQ(c.rc, DSQL_ERROR);
    EXPECT_EQ(c.codes, std::vector<int>{DPI_ERR_NETWORK});
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS) << text();
  }

  // The qzpeer program on the link, killed while the client is idle: the
  // next call fails at once (within its patience) and so does the one
  // after it; the connection logs out and frees.
  void server_dies() {
    std::vector<const char*> args;
    switch (link) {
      case via::TCP: args = {"--port", "0"}; break;
      case via::UNIX: args = {"--unix", sock.path.c_str()}; break;
      case via::IPC: args = {"--ipc", ipc_home.path.c_str()}; break;
      default: args = {"--udp", "0"}; break;
    }
    args.push_back("--demo");
    args.push_back("rows");
    peer_process server(args);
    ASSERT_EQ(server.lines().size(), 1u);
    const std::string& said = server.lines()[0];  // "path P" over a Unix socket
    protocol_on(con, link);
    ASSERT_EQ(login(server_text(link, server.number("port"), said.substr(said.find(' ') + 1))), DSQL_SUCCESS)
        << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE D (N INT)")), DSQL_SUCCESS) << stmt_text();
    ASSERT_EQ(::kill(server.pid(), SIGKILL), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto t0 = session_clock::now();
    EXPECT_EQ(dpi_exec_direct(stmt, sb("INSERT INTO D VALUES (1)")), DSQL_ERROR);
    EXPECT_LT(session_clock::now() - t0, CALL_PATIENCE);
    EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt), std::vector<int>{DPI_ERR_NETWORK});
    // The link is down: a later call is refused at once.
    dhstmt other = nullptr;
    EXPECT_EQ(dpi_alloc_stmt(con, &other), DSQL_ERROR);
    EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_CON_NOT_OPENED});
    EXPECT_EQ(dpi_free_stmt(stmt), DSQL_SUCCESS);
    stmt = nullptr;
    EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);
    server.stop();
    if (link == via::IPC) remove_ipc_objects(ipc_home.path);
  }
};

}  // namespace

TEST_P(TransportSession, Runs) {
  switch (std::get<1>(GetParam())) {
    case work::ARRAY: array_insert(); break;
    case work::LARGE_RESULT: large_result(); break;
    case work::LOB: lob(); break;
    case work::CANCEL: cancel(); break;
    case work::KILL: kill(); break;
    case work::KILL_LATE: kill_late(); break;
    case work::SERVER_DIES: server_dies(); break;
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, TransportSession,
                         ::testing::Combine(::testing::Values(via::TCP, via::UNIX, via::UDP_SINGLE, via::UDP_MULTI,
                                                              via::IPC),
                                            ::testing::Values(work::ARRAY, work::LARGE_RESULT, work::LOB,
                                                              work::CANCEL, work::KILL, work::KILL_LATE,
                                                              work::SERVER_DIES)),
                         [](const ::testing::TestParamInfo<std::tuple<via, work>>& i) {
                           return std::string(name_of(std::get<0>(i.param))) + "_" + name_of(std::get<1>(i.param));
                         });
