// A user descriptor freed on one thread while another thread moves a
// statement that uses it to another descriptor, back to its own, or frees
// the statement: whichever runs first, the statement ends on the
// descriptor the other thread gave it (or is gone), no list keeps a place
// of a statement that left it, and nothing reads the freed descriptor.
// Also built for ThreadSanitizer.
#include <set>
#include <thread>

#include "dpi/result/dpi_desc.h"
#include "dpi/result/desc_use_check.h"
#include "dpi/stmt_fixture.h"

namespace udesc_race {

dpointer ptr(dhdesc d) { return static_cast<dpointer>(d); }
dpi_desc* ds(dhdesc h) { return static_cast<dpi_desc*>(h); }

// What the other thread does to the statement while the descriptor it
// uses is freed.
enum class Move { OTHER_DESC, OWN_DESC, FREE_STMT };

struct Race {
  const char* what;
  sdint4 attr;
  Move move;
};

struct DescUseRace : StmtFixture {};

TEST_F(DescUseRace, AFreedDescriptorAndAStatementLeavingItMeetInEitherOrder) {
  open();
  const Race races[] = {
      {"row role to another descriptor", DSQL_ATTR_APP_ROW_DESC, Move::OTHER_DESC},
      {"parameter role to another descriptor", DSQL_ATTR_APP_PARAM_DESC, Move::OTHER_DESC},
      {"row role back to its own", DSQL_ATTR_APP_ROW_DESC, Move::OWN_DESC},
      {"parameter role back to its own", DSQL_ATTR_APP_PARAM_DESC, Move::OWN_DESC},
      {"the statement freed", DSQL_ATTR_APP_ROW_DESC, Move::FREE_STMT},
  };
  for (const Race& r : races) {
    SCOPED_TRACE(r.what);
    for (int i = 0; i < 200; ++i) {
      dhstmt h = nullptr;
      dhdesc used = nullptr, next = nullptr;
      ASSERT_EQ(dpi_alloc_stmt(con, &h), DSQL_SUCCESS);
      ASSERT_EQ(dpi_alloc_desc(con, &used), DSQL_SUCCESS);
      ASSERT_EQ(dpi_alloc_desc(con, &next), DSQL_SUCCESS);
      ASSERT_EQ(dpi_set_stmt_attr(h, r.attr, ptr(used), 0), DSQL_SUCCESS);
      DPIRETURN freed = DSQL_ERROR;
      std::thread other([&] { freed = dpi_free_desc(used); });
      DPIRETURN moved = DSQL_ERROR;
      if (r.move == Move::OTHER_DESC) moved = dpi_set_stmt_attr(h, r.attr, ptr(next), 0);
      else if (r.move == Move::OWN_DESC) moved = dpi_set_stmt_attr(h, r.attr, nullptr, 0);
      else moved = dpi_free_stmt(h);
      other.join();
      ASSERT_EQ(freed, DSQL_SUCCESS);
      ASSERT_EQ(moved, DSQL_SUCCESS);
      if (r.move != Move::FREE_STMT) {
        dpointer now = nullptr;
        ASSERT_EQ(dpi_get_stmt_attr(h, r.attr, &now, 0, nullptr), DSQL_SUCCESS);
        const dpi_stmt* st = static_cast<dpi_stmt*>(h);
        const dpi_desc* own = r.attr == DSQL_ATTR_APP_ROW_DESC ? &st->ard : &st->apd;
        if (r.move == Move::OTHER_DESC) ASSERT_EQ(now, ptr(next));
        else ASSERT_EQ(now, static_cast<const void*>(own));
        ASSERT_EQ(ds(next)->use_count, r.move == Move::OTHER_DESC ? 1 : 0);
        expect_desc_list_sound(next);
        ASSERT_EQ(dpi_free_stmt(h), DSQL_SUCCESS);
      }
      ASSERT_EQ(ds(next)->use_count, 0);
      ASSERT_EQ(dpi_free_desc(next), DSQL_SUCCESS);
    }
  }
}

}  // namespace udesc_race
