// The base floor's room table: before the api room installs its parts, and
// after the defaults are put back, every part is there to call and answers
// as if its room were absent.
#include <gtest/gtest.h>

#include <cstring>

#include "dpi/core/dpi_rooms.h"
#include "qz/comm.h"

TEST(RoomTable, TheDefaultsSetEveryPartAndAnswerAsIfTheRoomsWereAbsent) {
  const dpi_room_steps* installed = dpi_room_steps_get();
  dpi_room_steps_set(nullptr);
  const dpi_room_steps* r = dpi_room_steps_get();
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r, installed);
  static_assert(sizeof(dpi_room_steps) % sizeof(void*) == 0, "a table of pointers");
  void* parts[sizeof(dpi_room_steps) / sizeof(void*)];
  std::memcpy(parts, r, sizeof parts);
  for (const void* p : parts) EXPECT_NE(p, nullptr);

  EXPECT_EQ(r->fenc_init(), 1);
  EXPECT_EQ(r->rs_cache_create(20, 10), nullptr);
  EXPECT_EQ(dpi_room_comm_switch(nullptr), DPI_ERR_SWITCH_FAILED);
  EXPECT_EQ(dpi_room_socket_timeout_ms(), 0u);
  EXPECT_EQ(dpi_room_exec_own_sql(nullptr, "SELECT 1", 0), -1);
  EXPECT_EQ(dpi_room_query_ini_settings(nullptr), 0);
  EXPECT_EQ(dpi_room_reprepare_for_msg(nullptr), DPI_SUCCESS);
  const dpi_stmt_send_state s = dpi_room_stmt_send_state(nullptr);
  EXPECT_EQ(s.valid, 1);
  EXPECT_EQ(s.second_name_failed, 0);
  comm_port* port = r->port_alloc();
  ASSERT_NE(port, nullptr);
  r->port_free(port);

  dpi_room_steps_set(installed);
  EXPECT_EQ(dpi_room_steps_get(), installed);
}
