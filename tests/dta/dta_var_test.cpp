// The data layer's settings and hooks: defaults of the client library, the
// initialisers' field and slot placement, and the tenant rule of the
// getters.
#include <gtest/gtest.h>

#include "cfg_dll/ini_catalogue_gen.h"
#include "cfg_dll/ini_seam.h"
#include "dta/dta_var.h"
#include "qz/ini.h"
#include "support/qzenv.h"

namespace {

// Copies the four global structures when constructed and puts them back when destroyed, even if an
// assertion ends the test early. Declare it before the first change to any of them.
struct DtaGuard {
  dta_var var = global_dta_var;
  dta_hook hook = global_dta_hook;
  ini_seam seam = g_ini_seam;
  cfg_hook cfg = global_cfg_hook;
  ~DtaGuard() {
    global_dta_var = var;
    global_dta_hook = hook;
    g_ini_seam = seam;
    global_cfg_hook = cfg;
    // The settings have no saved copy and simply go back to 0. A test that changes another setting
    // must reset it here as well.
    ini_set_value(INI_DPC_MODE, 0);
    ini_set_value(INI_DPC_TENANCY, 0);
    ini_set_value(INI_BDTA_SIZE, 0);
  }
};

// A non-null address to put into hook slots. The tests only look at whether a slot is filled and
// do not call it.
void marker() {}
dta_hook_fn m() { return marker; }

}  // namespace

// Reads the globals as they stand at start-up, so it relies on the other tests restoring them. A
// null environment and a real one must give the same answers.
TEST(DtaVar, ClientDefaults) {
  qzenv env = qz_test::make_env();
  for (qzenv* e : {static_cast<qzenv*>(nullptr), &env}) {
    EXPECT_EQ(dta_var_get_bdta_size(e), 1000);
    EXPECT_EQ(dta_var_get_space_compare_mode(e), 0);
    EXPECT_EQ(dta_var_get_compatible_mode(e), 0);
    EXPECT_EQ(dta_var_get_colbdta_pool_size(e), 0);
    EXPECT_EQ(dta_var_get_double_mode(e), 0);
    EXPECT_EQ(dta_var_get_float_mode(e), 0);
    EXPECT_EQ(dta_var_get_my_fault_tolerant(e), 0);
  }
  EXPECT_EQ(global_dta_var.host_value, 8912);
  EXPECT_EQ(global_dta_var.inrow_len_limit, 1024);
  EXPECT_EQ(global_dta_var.str_len_limit, 1024);
  EXPECT_EQ(global_dta_var.case_sensitive, 1);
  for (dta_hook_fn f : global_dta_hook.slot) EXPECT_EQ(f, nullptr);
}

TEST(DtaVar, InitStoresFieldsAndCapsTheStringLimit) {
  DtaGuard guard;
  dta_dll_var_init(500, 1, 1, 9000, 0, 1, 64, -480, 4, 1, 1, 1, 1);
  EXPECT_EQ(global_dta_var.bdta_size, 500);
  EXPECT_EQ(global_dta_var.inrow_len_limit, 9000);
  // The string limit is capped at 8187 while the in-row limit keeps the full 9000. The calls below
  // show that 8187 itself and smaller values pass unchanged.
  EXPECT_EQ(global_dta_var.str_len_limit, 8187);
  EXPECT_EQ(global_dta_var.fnv1a_hash, 1);
  EXPECT_EQ(global_dta_var.db_time_zone, -480);
  EXPECT_EQ(global_dta_var.float_mode, 1);
  EXPECT_EQ(dta_var_get_my_fault_tolerant(nullptr), 1);
  dta_dll_var_init(500, 1, 1, 8187, 0, 1, 64, -480, 4, 1, 1, 1, 1);
  EXPECT_EQ(global_dta_var.str_len_limit, 8187);
  dta_dll_var_init(500, 1, 1, 100, 0, 1, 64, -480, 4, 1, 1, 1, 1);
  EXPECT_EQ(global_dta_var.str_len_limit, 100);
}

TEST(DtaVar, HookInitialisersFillTheirSlots) {
  DtaGuard guard;
  global_dta_hook = {};
  dta_dll_hook_init(m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(),
                    m(), m(), m(), m());
  for (u32 s = 0; s < DTA_HOOK_SLOTS; ++s) {
    // The 23 arguments land in 14 + 4 + 1 + 4 slots, and the gaps between these ranges must stay
    // null.
    const bool set = s <= 13 || (s >= 15 && s <= 18) || s == 22 || (s >= 27 && s <= 30);
    EXPECT_EQ(global_dta_hook.slot[s] != nullptr, set) << s;
  }
  global_dta_hook = {};
  // Filled by hand before the call and expected to be still set afterwards. The single null
  // argument accounts for the empty slot 0.
  global_dta_hook.slot[27] = marker;
  dta_dll_hook_init_for_exe(nullptr, m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(),
                            m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(), m(),
                            m(), m(), m(), m(), m(), m(), m(), m(), m());
  for (u32 s = 0; s < DTA_HOOK_SLOTS; ++s) EXPECT_EQ(global_dta_hook.slot[s] != nullptr, s != 0) << s;
}

TEST(DtaVar, TenantValuesOnTheMpNode) {
  DtaGuard guard;
  qzenv env = qz_test::make_env();
  // The three sources give different sizes, 64 for the tenant, 256 for the setting and 1000 for
  // the client default, so each result below shows which one was used.
  g_ini_seam.tenant_node = [](qzenv*, u32 index, u32, ini_tenant_node* out) {
    out->ival = index == INI_BDTA_SIZE ? 64 : 1;
    return 1;
  };
  ini_set_value(INI_BDTA_SIZE, 256);
  ini_set_value(INI_DPC_MODE, 1);
  EXPECT_EQ(dta_var_get_bdta_size(&env), 1000);  // tenancy off
  ini_set_value(INI_DPC_TENANCY, 1);
  EXPECT_EQ(dta_var_get_bdta_size(&env), 256);  // ini_get_value2: no tenant hook
  global_cfg_hook.tenant_mode = [] { return 1; };
  EXPECT_EQ(dta_var_get_bdta_size(&env), 64);
  // Without an environment the default comes back even with all tenant switches on.
  EXPECT_EQ(dta_var_get_bdta_size(nullptr), 1000);
}

TEST(DtaVar, FaultToleranceFollowsTheSession) {
  DtaGuard guard;
  qzenv env = qz_test::make_env();
  // Set to 1 so that the 0 expected further down can only come from the session rule.
  global_dta_var.my_fault_tolerant = 1;
  EXPECT_EQ(dta_var_get_my_fault_tolerant(&env), 1);  // no session state: the process value
  // The session answers just the strict-tables item, with value 0; the return value 0 means that
  // it has no answer for an item.
  g_ini_seam.env_value = [](qzenv*, u32 item, i32* out) {
    *out = 0;
    return item == INI_ENV_SESS_STRICT_TABLES ? 1 : 0;
  };
  EXPECT_EQ(dta_var_get_my_fault_tolerant(&env), 0);  // not MySQL
  // In mode 4 the session's strict-tables value counts, and 0 there means faults are tolerated.
  global_dta_var.compatible_mode = 4;
  EXPECT_EQ(dta_var_get_my_fault_tolerant(&env), 1);
}
