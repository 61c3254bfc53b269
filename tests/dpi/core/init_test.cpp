// Library start and stop: reference counting, a failed start that the next
// environment allocation tries again, and the message-compression choice.
#include "dpi/core_restart.h"
#include "dpi/core/dpi_init.h"

namespace {

// The 0 it returns makes the run-time part of the start fail: with it installed dpi_init still
// succeeds, but dpi_alloc_env returns DSQL_ERROR.
i32 fail_start(void) { return 0; }

}  // namespace

TEST(LibraryStart, ManualStartCountsAndOneStopLeavesItRunning) {
  ASSERT_EQ(dpi_mdl_get_initialized(), 1);  // started at load
  // The count is read first and compared relatively, since earlier tests in the process may have
  // left more than one reference.
  const i32 n = dpi_mdl_get()->n_fix;
  dpi_init();
  EXPECT_EQ(dpi_mdl_get()->n_fix, n + 1);
  dpi_deinit();
  EXPECT_EQ(dpi_mdl_get()->n_fix, n);
  EXPECT_EQ(dpi_mdl_get_initialized(), 1);
}

TEST(LibraryStart, TheLastStopStopsAndAStopWhenStoppedDoesNothing) {
  stop_library();
  EXPECT_EQ(dpi_mdl_get()->n_fix, 0);
  // One stop too many must leave the count at 0; at -1 the next start would only bring it back to
  // 0.
  dpi_deinit();
  EXPECT_EQ(dpi_mdl_get()->n_fix, 0);
  EXPECT_EQ(dpi_mdl_get_initialized(), 0);
  start_library();
}

TEST(LibraryStart, AFailedStartLeavesNoReferenceAndTheNextEnvironmentStartsIt) {
  stop_library();
  dpi_set_fenc_hooks(fail_start, nullptr);
  dpi_init();  // the part at load: no run-time library yet
  EXPECT_EQ(dpi_mdl_get_initialized(), 1);
  EXPECT_EQ(dpi_mdl_get()->libs_loaded, 0);
  dhenv env = nullptr;
  EXPECT_EQ(dpi_alloc_env(&env), DSQL_ERROR);  // the rest fails: the whole start is undone
  EXPECT_EQ(dpi_mdl_get_initialized(), 0);
  EXPECT_EQ(dpi_mdl_get()->n_fix, 0);
  dpi_deinit();
  EXPECT_EQ(dpi_mdl_get()->n_fix, 0);
  // With the failing hook gone, the same dpi_alloc_env call runs the whole start again, and the
  // single reference counted below is the one it took.
  dpi_set_fenc_hooks(nullptr, nullptr);
  ASSERT_EQ(dpi_alloc_env(&env), DSQL_SUCCESS);
  EXPECT_EQ(dpi_mdl_get_initialized(), 1);
  EXPECT_EQ(dpi_mdl_get()->libs_loaded, 1);
  EXPECT_EQ(dpi_mdl_get()->n_fix, 1);
  EXPECT_EQ(dpi_free_env(env), DSQL_SUCCESS);
}

TEST(LibraryStart, CompressionIsSnappyWithBothLibrariesAndOffWithoutZlib) {
  struct row {
    i32 zlib, snappy;
    u8 fun_id, compress;
  } rows[] = {{1, 1, 1, 1}, {1, 0, 0, 1}, {0, 1, 255, 0}, {0, 0, 255, 0}};
  for (const row& r : rows) {
    // Both settings are preset before each row so that no result carries over: 255 must change to
    // 1 or 0 when zlib is present, and the switch must change from 1 to 0 when it is not.
    dpi_mdl_set_msgcpr_fun_id(255);
    dpi_mdl_set_compress_msg(1);
    dpi_mdl_choose_msgcpr(r.zlib, r.snappy);
    EXPECT_EQ(dpi_mdl_get_msgcpr_fun_id(), r.fun_id) << r.zlib << r.snappy;
    EXPECT_EQ(dpi_mdl_get_compress_msg(), r.compress) << r.zlib << r.snappy;
  }
  start_library();  // the process's own choice again
}

TEST(LibraryStart, WithoutAServiceFileTheDefaultsStand) {
  restart_with_file lib("");
  EXPECT_EQ(dpi_mdl_get_login_mode(), 4);
  EXPECT_EQ(dpi_mdl_get_switch_time(), 1);
  EXPECT_EQ(dpi_mdl_get_switch_intv(), 200);
  EXPECT_EQ(dpi_mdl_get_connect_timeout(), 5000u);
  // The default zone is the machine's own, so it is compared with utl_get_local_tz and not with a
  // fixed number.
  EXPECT_EQ(dpi_mdl_get_tz(), utl_get_local_tz());
  EXPECT_EQ(dpi_mdl_get_can_modify(), 1);
}
