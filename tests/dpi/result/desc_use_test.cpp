// User descriptors installed as a statement's row or parameter descriptor:
// only a descriptor of the statement's own connection is taken, and no
// release of a statement or of a descriptor, in whatever order and by
// whatever call, leaves the other pointing at freed memory.
#include <set>
#include <string>
#include <tuple>

#include "dpi/con/dpi_con.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/result/dpi_desc_use.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/stmt/dpi_stmt_alloc.h"
#include "dpi/result/desc_use_check.h"
#include "dpi/stmt_fixture.h"

namespace udesc_use {

dpointer ptr(dhdesc d) { return static_cast<dpointer>(d); }

struct DescUse : StmtFixture {
  void open_table() {
    qzp::engine_options eng;
    eng.cols = {described(7, 4)};
    eng.table = {{qzp::bytes{7, 0, 0, 0}}};
    open({}, eng);
  }
  // The statement fetches its one row into a bound column.
  void fetches(dhstmt h) {
    i32 v = 0;
    slength ind = 0;
    ASSERT_EQ(dpi_exec_direct(h, sb("SELECT id FROM t")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_col(h, 1, DSQL_C_SLONG, &v, 4, &ind), DSQL_SUCCESS);
    ASSERT_EQ(dpi_fetch(h, nullptr), DSQL_SUCCESS);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(dpi_close_cursor(h), DSQL_SUCCESS);
  }
};

dpi_stmt* st(dhstmt h) { return static_cast<dpi_stmt*>(h); }
dpi_desc* ds(dhdesc h) { return static_cast<dpi_desc*>(h); }

TEST_F(DescUse, ADescriptorOfAnotherConnectionIsRefusedInBothRoles) {
  open_table();
  dhcon con2 = nullptr;
  dhdesc d2 = nullptr;
  ASSERT_EQ(dpi_alloc_con(env, &con2), DSQL_SUCCESS);
  // A peer of its own: a peer serves one connection at a time.
  ASSERT_EQ(dpi_login(con2, sb(addr(start_peer()).c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_desc(con2, &d2), DSQL_SUCCESS);
  for (sdint4 attr : {DSQL_ATTR_APP_ROW_DESC, DSQL_ATTR_APP_PARAM_DESC}) {
    SCOPED_TRACE(attr);
    EXPECT_EQ(dpi_set_stmt_attr(stmt, attr, ptr(d2), 0), DSQL_ERROR);
    EXPECT_EQ(stmt_codes(), std::vector<int>{-70053});
  }
  EXPECT_EQ(s()->cur_ard, &s()->ard);
  EXPECT_EQ(s()->cur_apd, &s()->apd);
  EXPECT_EQ(ds(d2)->use_count, 0);
  // Whatever frees a descriptor detaches every statement using it, even
  // one the attribute would not have let take it.
  dpi_stmt_use_app_desc(s(), DPI_ROLE_ROW, ds(d2));
  dpi_stmt_use_app_desc(s(), DPI_ROLE_PARAM, ds(d2));
  ASSERT_EQ(dpi_logout(con2), DSQL_SUCCESS);
  EXPECT_EQ(s()->cur_ard, &s()->ard);
  EXPECT_EQ(s()->cur_apd, &s()->apd);
  fetches(stmt);
  EXPECT_EQ(dpi_free_con(con2), DSQL_SUCCESS);
}

// How the second statement goes, and then the descriptors.
enum class Way {
  FullPoolFreeStmt,    // released at once, descriptors by dpi_free_desc
  FullPoolFreeHandle,  // the same through dpi_free_handle
  FullPoolLogout,      // released at once, descriptors by the logout
  Pooled,              // kept in the pool, descriptors by dpi_free_desc
  ForcedDrop,          // after dpi_kill_con, descriptors by dpi_free_desc
  Logout,              // everything left to the logout
};
// Which descriptor the second statement uses as ARD and as APD (1 or 2);
// the first statement uses descriptor 1 in the first role the second
// statement gives it.
struct Roles {
  int ard, apd;
};

struct DescRelease : DescUse, ::testing::WithParamInterface<std::tuple<Roles, Way>> {};

TEST_P(DescRelease, EveryRoleLeavesItsDescriptorWhicheverWayTheStatementGoes) {
  const Roles roles = std::get<0>(GetParam());
  const Way way = std::get<1>(GetParam());
  open_table();
  dhstmt s2 = nullptr;
  dhdesc d[3] = {};
  ASSERT_EQ(dpi_alloc_stmt(con, &s2), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_desc(con, &d[1]), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_desc(con, &d[2]), DSQL_SUCCESS);
  const sdint4 s1_role = roles.ard == 1 ? DSQL_ATTR_APP_ROW_DESC : DSQL_ATTR_APP_PARAM_DESC;
  ASSERT_EQ(dpi_set_stmt_attr(stmt, s1_role, ptr(d[1]), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_stmt_attr(s2, DSQL_ATTR_APP_ROW_DESC, ptr(d[roles.ard]), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_set_stmt_attr(s2, DSQL_ATTR_APP_PARAM_DESC, ptr(d[roles.apd]), 0), DSQL_SUCCESS);
  EXPECT_EQ(ds(d[1])->use_count, 2);
  EXPECT_EQ(ds(d[2])->use_count, roles.ard == 2 || roles.apd == 2 ? 1 : 0);
  expect_desc_list_sound(d[1]);
  expect_desc_list_sound(d[2]);

  if (way != Way::Pooled && way != Way::ForcedDrop && way != Way::Logout) {
    // Fifteen statements in the pool fill it: the next one freed is released.
    dhstmt extra[15] = {};
    for (auto& h : extra) ASSERT_EQ(dpi_alloc_stmt(con, &h), DSQL_SUCCESS);
    for (auto& h : extra) ASSERT_EQ(dpi_free_stmt(h), DSQL_SUCCESS);
    ASSERT_EQ(dpi_stmt_pool_is_full(c()), 1);
  }
  if (way == Way::ForcedDrop) {
    ASSERT_EQ(dpi_kill_con(con), DSQL_SUCCESS);
  }
  if (way == Way::FullPoolFreeHandle) {
    ASSERT_EQ(dpi_free_handle(DSQL_HANDLE_STMT, s2), DSQL_SUCCESS);
  } else if (way != Way::Logout) {
    ASSERT_EQ(dpi_free_stmt(s2), DSQL_SUCCESS);
  }
  if (way == Way::Pooled) {
    EXPECT_EQ(c()->stmt_pool.count, 1u);
  }
  if (way != Way::Logout) {
    EXPECT_EQ(ds(d[1])->use_count, 1);
    EXPECT_EQ(ds(d[2])->use_count, 0);
    expect_desc_list_sound(d[1]);
    expect_desc_list_sound(d[2]);
  }

  if (way == Way::FullPoolLogout || way == Way::Logout) {
    ASSERT_EQ(dpi_logout(con), DSQL_SUCCESS);
    stmt = nullptr;  // freed with its connection
    return;
  }
  for (int i : {1, 2}) {
    if (way == Way::FullPoolFreeHandle) {
      ASSERT_EQ(dpi_free_handle(DSQL_HANDLE_DESC, d[i]), DSQL_SUCCESS);
    } else {
      ASSERT_EQ(dpi_free_desc(d[i]), DSQL_SUCCESS);
    }
  }
  EXPECT_EQ(s()->cur_ard, &s()->ard);
  EXPECT_EQ(s()->cur_apd, &s()->apd);
  if (way == Way::ForcedDrop) return;
  fetches(stmt);
  // The pooled statement comes back with its own descriptors.
  dhstmt again = nullptr;
  ASSERT_EQ(dpi_alloc_stmt(con, &again), DSQL_SUCCESS);
  EXPECT_EQ(st(again)->cur_ard, &st(again)->ard);
  EXPECT_EQ(st(again)->cur_apd, &st(again)->apd);
  fetches(again);
  EXPECT_EQ(dpi_free_stmt(again), DSQL_SUCCESS);
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<Roles, Way>>& info) {
  static const char* const ways[] = {"FullPoolFreeStmt", "FullPoolFreeHandle", "FullPoolLogout",
                                     "Pooled",           "ForcedDrop",         "Logout"};
  const Roles r = std::get<0>(info.param);
  return "Ard" + std::to_string(r.ard) + "Apd" + std::to_string(r.apd) + "_" +
         ways[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(RolesAndWays, DescRelease,
                         ::testing::Combine(::testing::Values(Roles{1, 2}, Roles{2, 1}, Roles{1, 1}),
                                            ::testing::Values(Way::FullPoolFreeStmt, Way::FullPoolFreeHandle,
                                                              Way::FullPoolLogout, Way::Pooled, Way::ForcedDrop,
                                                              Way::Logout)),
                         case_name);

}  // namespace udesc_use
