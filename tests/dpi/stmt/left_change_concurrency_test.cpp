// Changes the connection makes to its statements while another thread
// holds one (a rollback's cursor reset, a lost link's or a rebuild's
// usability, a new code page) are left for that statement, and apply
// only to state older than the change, whenever they are applied.
//  - A rollback that came before the exchange that opened a cursor leaves
//    that cursor open; one that came after closes it.
//  - Of two changes of one part left in turn, the later decides: a
//    statement rebuilt after a lost link is usable, whichever thread held
//    it meanwhile.
//  - A connection's new code page reaches a held statement once it is
//    free, unless the statement set its own later.
// The thread that holds the statement stands for a call that is between
// its entry and its exchange.  Also built for ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "dpi/con/dpi_hndl.h"
#include "dpi/ha/dpi_failover.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "dpi/stmt_fixture.h"
#include "qz/charset.h"

namespace {

using namespace std::chrono_literals;

// A thread that holds a call on the statement and runs the steps it is
// handed inside that call, one at a time.
class Holder {
 public:
  explicit Holder(dpi_stmt* s) : t([this, s] { run(s); }) {
    while (!in.load()) std::this_thread::sleep_for(1ms);
  }
  ~Holder() {
    quit.store(true);
    t.join();
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  // Runs f on the holding thread and waits for it.
  template <typename F>
  void inside(F f) {
    step = f;
    ready.store(true);
    while (ready.load()) std::this_thread::sleep_for(1ms);
  }

 private:
  void run(dpi_stmt* s) {
    EXPECT_EQ(dpi_stmt_enter(s), 1);
    in.store(true);
    while (!quit.load()) {
      if (ready.load()) {
        step();
        ready.store(false);
      }
      std::this_thread::sleep_for(1ms);
    }
    dpi_stmt_leave(s);
  }
  std::atomic<bool> in{false}, ready{false}, quit{false};
  std::function<void()> step;
  std::thread t;
};

struct LeftChange : StmtFixture {
  void open_table() {
    qzp::engine_options eng;
    eng.cols = {described(2, 10)};
    eng.table = {{qzp::bytes{'a'}}, {qzp::bytes{'b'}}, {qzp::bytes{'c'}}};
    open({}, eng);
  }
};

TEST_F(LeftChange, ARollbackClosesOnlyACursorAnEarlierExchangeOpened) {
  const struct {
    const char* name;
    bool rollback_first;  // the rollback runs before the execution's exchange
  } cases[] = {{"rollback, then the execution", true}, {"execution, then the rollback", false}};
  open_table();
  c()->cursor_rollback = 1;  // a rollback closes the cursors (set before a login)
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(dpi_free_stmt(stmt), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    {
      Holder h(s());
      const auto exec = [&] { EXPECT_EQ(dpi_exec_direct(stmt, sb("SELECT c FROM t")), DSQL_SUCCESS); };
      if (!k.rollback_first) h.inside(exec);
      ASSERT_EQ(dpi_rollback(con), DSQL_SUCCESS);
      if (k.rollback_first) h.inside(exec);
      EXPECT_EQ(s()->cursor_open, 1);  // the held statement is not written
    }
    ulength n = 0;
    const DPIRETURN rc = dpi_fetch(stmt, &n);
    EXPECT_EQ(s()->cursor_open, k.rollback_first ? 1 : 0);
    EXPECT_EQ(rc == DSQL_SUCCESS, k.rollback_first) << rc;
  }
}

// Changes of one part left in turn while the statement is held: the later
// one is what the statement has once it is free, and a change older than
// what the statement set itself is not applied.
TEST_F(LeftChange, TheLaterOfTwoLeftChangesDecides) {
  open_table();
  struct Change {
    u8 part;
    i32 value;
  };
  const struct {
    const char* name;
    Change first, second;
    bool set_between;  // the holder sets the part itself between the two
    u8 valid;
    i32 charset;
  } cases[] = {
      {"unusable, then usable again", {DPI_STMT_PART_VALID, 0}, {DPI_STMT_PART_VALID, 1}, false, 1, -1},
      {"usable, then unusable", {DPI_STMT_PART_VALID, 1}, {DPI_STMT_PART_VALID, 0}, false, 0, -1},
      {"two code pages", {DPI_STMT_PART_CHARSET, PG_GB18030}, {DPI_STMT_PART_CHARSET, PG_UTF8}, false, 1, PG_UTF8},
      {"a code page older than the statement's own", {DPI_STMT_PART_CHARSET, PG_UTF8}, {DPI_STMT_PART_CHARSET, PG_UTF8},
       true, 1, PG_GB18030},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    s()->valid = 1;
    s()->sql_charset = PG_GB18030;
    {
      Holder h(s());
      dpi_stmt_reset_or_leave(s(), k.first.part, k.first.value, dpi_con_stamp_next(c()));
      if (k.set_between) {
        h.inside([&] {
          s()->sql_charset = PG_GB18030;
          dpi_stmt_part_set(s(), DPI_STMT_PART_CHARSET, dpi_con_stamp_next(c()));
        });
      } else {
        dpi_stmt_reset_or_leave(s(), k.second.part, k.second.value, dpi_con_stamp_next(c()));
      }
      EXPECT_EQ(s()->valid, 1);
      EXPECT_EQ(s()->sql_charset, PG_GB18030);
    }
    ASSERT_EQ(dpi_stmt_try_claim(s()), 1);
    dpi_stmt_unclaim(s());
    EXPECT_EQ(s()->valid, k.valid);
    if (k.charset >= 0) {
      EXPECT_EQ(s()->sql_charset, k.charset);
    }
  }
}

// The lost link marks the held statement unusable, the rebuild on the
// server it moved to makes it usable again: both are left, and the
// statement is usable once it is free.
TEST_F(LeftChange, AStatementRebuiltAfterALostLinkIsUsableAgain) {
  open_table();
  {
    Holder h(s());
    dpi_unable_stmts(c());
    EXPECT_EQ(dpi_rebuild_stmt(c()), DPI_SUCCESS);
    EXPECT_EQ(s()->valid, 1);
  }
  EXPECT_EQ(dpi_exec_direct(stmt, sb("SELECT c FROM t")), DSQL_SUCCESS) << stmt_codes().size();
  EXPECT_EQ(s()->valid, 1);
}

// The connection's code page is not written into a statement another
// thread holds; the statement takes it when free, and a code page it set
// itself after the connection's stays.
TEST_F(LeftChange, ANewCodePageReachesAHeldStatementWhenItIsFree) {
  open_table();
  for (const bool own_later : {false, true}) {
    SCOPED_TRACE(own_later ? "its own set later" : "none of its own");
    ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_SQL_CHARSET, reinterpret_cast<dpointer>(PG_GB18030), 0), DSQL_SUCCESS);
    {
      Holder h(s());
      ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<dpointer>(PG_UTF8), 0), DSQL_SUCCESS);
      EXPECT_EQ(s()->sql_charset, PG_GB18030);
      if (own_later)
        h.inside([&] {
          EXPECT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_SQL_CHARSET, reinterpret_cast<dpointer>(PG_GB18030), 0),
                    DSQL_SUCCESS);
        });
    }
    sdint4 got = 0;
    ASSERT_EQ(dpi_get_stmt_attr(stmt, DSQL_ATTR_SQL_CHARSET, &got, sizeof got, nullptr), DSQL_SUCCESS);
    EXPECT_EQ(got, own_later ? PG_GB18030 : PG_UTF8);
  }
}

}  // namespace
