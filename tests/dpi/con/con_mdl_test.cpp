// The settings record's per-service lists as one connection sees them: its
// own service file's entry, else its service's, else the library-wide one
// (no library-wide zone-id adaptation).
#include <cstdlib>
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/core_restart.h"

namespace {

struct con_record {
  dpi_con* con = static_cast<dpi_con*>(std::calloc(1, sizeof(dpi_con)));
  explicit con_record(const char* svc) {
    dpi_con_init_defaults(con);
    std::strcpy(con->svr_lst.name, svc);
  }
  ~con_record() {
    con->own_svc = nullptr;
    dpi_con_deinit(con);
    std::free(con);
  }
};

void* library_cache() {
  dpi_rs_ent* e = dpi_mdl_get()->rs_first;
  return e != nullptr && e->name == nullptr ? e->cache : nullptr;
}

}  // namespace

TEST(ConSettings, ResultSetCacheAndZoneIdsByTheConnectionsService) {
  restart_with_file lib(
      "ENABLE_RS_CACHE=(1)\nRS_CACHE_SIZE=(2)\nS1=(127.0.0.1:1)\nS2=(127.0.0.1:2)\nS3=(127.0.0.1:3)\n"
      "[S1]\nENABLE_RS_CACHE=(0)\n[S2]\nIPV6_ZID=(lo)\n");
  ASSERT_NE(library_cache(), nullptr);
  dpi_rs_cache* rs = nullptr;
  {
    con_record s1("s1");  // the service's own entry turns the cache off
    rs = reinterpret_cast<dpi_rs_cache*>(1);
    EXPECT_EQ(dpi_mdl_get_enable_rs_cache(s1.con, &rs), 0);
    EXPECT_EQ(rs, nullptr);
    EXPECT_EQ(dpi_mdl_get_zid_adapt(s1.con), nullptr);
    // With a service file of its own that sets no cache, the connection
    // takes the library-wide one, not its service's entry.
    dpi_con_svc own{};
    s1.con->own_svc = &own;
    ASSERT_EQ(dpi_mdl_get_enable_rs_cache(s1.con, &rs), 1);
    EXPECT_EQ(static_cast<void*>(rs), library_cache());
  }
  {
    con_record s2("S2");
    ASSERT_EQ(dpi_mdl_get_enable_rs_cache(s2.con, &rs), 1);
    EXPECT_EQ(static_cast<void*>(rs), library_cache());
    EXPECT_NE(dpi_mdl_get_zid_adapt(s2.con), nullptr);
  }
  con_record other("S4");
  ASSERT_EQ(dpi_mdl_get_enable_rs_cache(other.con, &rs), 1);
  EXPECT_EQ(static_cast<void*>(rs), library_cache());
  EXPECT_EQ(dpi_mdl_get_zid_adapt(other.con), nullptr);
}

TEST(ConSettings, NoLibraryWideCacheMeansNone) {
  restart_with_file lib("S1=(127.0.0.1:1)\n[S1]\nENABLE_RS_CACHE=(1)\nRS_CACHE_SIZE=(1)\n");
  dpi_rs_cache* rs = nullptr;
  con_record s1("S1"), s2("S2");
  ASSERT_EQ(dpi_mdl_get_enable_rs_cache(s1.con, &rs), 1);
  EXPECT_NE(rs, nullptr);
  EXPECT_EQ(dpi_mdl_get_enable_rs_cache(s2.con, &rs), 0);
  EXPECT_EQ(rs, nullptr);
}
