// A move to another server that a reply asks for belongs to the call that
// read the reply: the move one call accepted is taken, whatever a call of
// another thread on the same connection reads next.  Against the test
// peer's demo store, two threads fetch at once on one connection, each on
// a statement of its own; the first FETCH reply carries a "SWITCH" to
// another server, the second a "SWITCH" in a reply the client refuses (a
// byte after the block).  The next request must then go to the other
// server (it refuses the login, so the move ends there).  When the
// connection kept one slot of held moves for all its threads, the refused
// reply's move replaced the accepted one and was dropped with it, and the
// connection stayed where it was.
// Also built for ThreadSanitizer.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "dpi/core_test_util.h"
#include "peer_demo.h"

namespace {

using qzp::bytes;

u16 code_of(const bytes& m) { return static_cast<u16>(m[4] | (m[5] << 8)); }

constexpr u16 CMD_FETCH = 7;
constexpr int ROWS = 40;

// A reply with a "SWITCH" block and one byte after it, counted in the
// body: the client refuses it.
bytes refused_switch(const bytes& reply, const std::string& target) {
  bytes r = qzp::with_status(reply, "SWITCH", target);
  r.push_back(0);
  const u32 body = static_cast<u32>(r.size() - 64);
  std::memcpy(r.data() + 6, &body, 4);
  return r;
}

struct HeldMove : CoreFixture {
  std::unique_ptr<qzp::peer_demo> demo;
  qzp::peer_server* p = nullptr;

  void TearDown() override {
    if (p != nullptr) p->on_reply(nullptr);
    CoreFixture::TearDown();
  }
};

TEST_F(HeldMove, AMoveOneCallAcceptedIsTakenWhateverAnotherCallRefuses) {
  qzp::peer_options po;
  po.threaded = true;
  p = &start_peer(po);
  qzp::demo_options d;
  // The opening reply carries one row; a FETCH reply ten, which its
  // statement keeps for the calls after the one that read them.
  d.first_rows = 1;
  d.max_reply_rows = 10;
  demo = std::make_unique<qzp::peer_demo>(*p, d);
  qzp::peer_options other;
  other.password = "Other_pw_1";
  qzp::peer_server& to = start_peer(other);
  const std::string target = addr(to);
  ASSERT_EQ(login(addr(*p)), DSQL_SUCCESS) << text();
  {
    dhstmt s = nullptr;
    ASSERT_EQ(dpi_alloc_stmt(con, &s), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(s, sb("CREATE TABLE T (n INT)")), DSQL_SUCCESS);
    std::string rows = "INSERT INTO T VALUES (1)";
    for (int i = 2; i <= ROWS; ++i) rows += ", (" + std::to_string(i) + ")";
    ASSERT_EQ(dpi_exec_direct(s, sb(rows.c_str())), DSQL_SUCCESS);
    ASSERT_EQ(dpi_free_stmt(s), DSQL_SUCCESS);
  }
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      dpi_logout(con);
      ASSERT_EQ(login(addr(*p)), DSQL_SUCCESS) << text();
    }
    dhstmt s[2] = {nullptr, nullptr};
    for (dhstmt& x : s) {
      ASSERT_EQ(dpi_alloc_stmt(con, &x), DSQL_SUCCESS);
      ASSERT_EQ(dpi_exec_direct(x, sb("SELECT n FROM T")), DSQL_SUCCESS);
      ASSERT_EQ(dpi_fetch(x, nullptr), DSQL_SUCCESS);  // the row the opening reply carried
    }
    const size_t tried = commands(to).size();
    std::atomic<int> fetches{0};
    p->on_reply([&](const bytes& req, bytes& reply) {
      if (code_of(req) != CMD_FETCH) return;
      const int n = ++fetches;
      if (n == 1) reply = qzp::with_status(reply, "SWITCH", target);
      else if (n == 2) reply = refused_switch(reply, target);
    });
    std::atomic<int> ready{0};
    auto fetcher = [&](dhstmt x) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      for (int i = 0; i < 3; ++i)
        if (!DSQL_SUCCEEDED(dpi_fetch(x, nullptr))) break;
    };
    std::thread a(fetcher, s[0]), b(fetcher, s[1]);
    a.join();
    b.join();
    p->on_reply(nullptr);
    // Whichever call read the accepted reply, the connection was asked to
    // move: this request (or one of the fetches after it) went there.
    (void)dpi_exec_direct(s[0], sb("SELECT n FROM T"));
    EXPECT_GT(commands(to).size(), tried);
    for (dhstmt x : s) dpi_free_stmt(x);
    if (HasFailure()) return;
  }
}

}  // namespace
