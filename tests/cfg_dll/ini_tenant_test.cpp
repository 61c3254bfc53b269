// Tenant parameter copies: the cache and its copies, node look-up by owner,
// pool exhaustion, the environment attachment and the accessors reading a
// tenant's value on a DPC MP node with tenancy.
#include <gtest/gtest.h>

#include <cstring>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_tenant.h"
#include "ini_guard.h"
#include "qz/errcodes.h"
#include "support/qzenv.h"

namespace {

// Sets up the tenant cache before each test and takes it down afterwards. TearDown runs before the
// members are destroyed, so the cache is gone while env_ and guard_ still exist.
class Tenant : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ini_tenant_sys_init(&env_), 0); }
  void TearDown() override { ini_tenant_sys_deinit(&env_); }
  // Both parameters have to be 1 before ini_qzenv_attr_set_sess_ex attaches a tenant; a test that
  // needs the attachment calls this first.
  static void tenancy_on() {
    ini_set_value_low(INI_DPC_MODE, 1, 0);
    ini_set_value_low(INI_DPC_TENANCY, 1, 0);
  }
  IniGuard guard_;
  qzenv env_ = qz_test::make_env();
};

// One slot for the saved allocator, so two PoolExhausted objects must not overlap: the second
// would save refuse_alloc as the real function and leave the pool failing for good.
rt_memobj_alloc_fn g_real_alloc = nullptr;
void* refuse_alloc(qzenv*, void*, uint64_t, const char*, int32_t) { return nullptr; }

// Exhausts the cache's pool until the guard goes.
struct PoolExhausted {
  // Read when the guard is built, before the constructor body uses it, so the cache must already
  // be initialised.
  rt_memobj* pool = ini_tenant_sys_get()->pool;
  PoolExhausted() {
    g_real_alloc = pool->alloc;
    pool->alloc = refuse_alloc;
  }
  ~PoolExhausted() { pool->alloc = g_real_alloc; }
};

TEST_F(Tenant, CopiesAreFoundByIdAndFreedWithTheCache) {
  i32 code = -1;
  // code starts at -1 so that the 0 seen below proves the call wrote it.
  ini_tenant_t* a = ini_find_tenant_ini_with_alloc(&env_, 7, &code);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ini_find_tenant_ini_with_alloc(&env_, 7, &code), a);  // no second copy
  // Ids that share a hash cell (4096 entries: a prime cell count) stay apart.
  const u32 cells = ini_tenant_sys_get()->table->n_cells;
  // With 7 and 7 + cells in one cell, a look-up has to compare the ids and not just take the first
  // entry of the cell.
  ini_tenant_t* b = ini_find_tenant_ini_with_alloc(&env_, static_cast<u16>(7 + cells), &code);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ini_find_tenant_ini(7), a);
  EXPECT_EQ(ini_find_tenant_ini(static_cast<u16>(7 + cells)), b);
  EXPECT_EQ(ini_find_tenant_ini(8), nullptr);
  EXPECT_EQ(ini_tenant_sys_get()->count, 2u);
  // With 0 as last argument the copy also leaves the cache. Its neighbour in the same cell must
  // stay reachable, so unlinking may take out just the one entry.
  ini_tenant_ini_free(&env_, a, 0);
  EXPECT_EQ(ini_find_tenant_ini(7), nullptr);
  EXPECT_EQ(ini_find_tenant_ini(static_cast<u16>(7 + cells)), b);
  ini_tenant_sys_deinit(&env_);
  EXPECT_EQ(ini_find_tenant_ini(static_cast<u16>(7 + cells)), nullptr);
  // After the cache is taken down the allocating look-up returns null and does not build a copy.
  // TearDown then calls ini_tenant_sys_deinit a second time, so that call has to tolerate a cache
  // that is already down.
  EXPECT_EQ(ini_find_tenant_ini_with_alloc(&env_, 9, &code), nullptr);
}

TEST_F(Tenant, NodesByKindOwnerModifyClearAndCopy) {
  i32 code = 0;
  ini_tenant_t* t = ini_find_tenant_ini_with_alloc(&env_, 3, &code);
  ASSERT_NE(t, nullptr);
  const i64 v = 4096;
  // The arguments after the parameter are the value type (0 for i64, 1 for double, 2 for text) and
  // the table: 2 lands in current, 1 in file. The result is a duplicate that the caller must free;
  // the node in the table stays.
  ini_tenant_node_t* dup = ini_tenant_mod_ini_mem(&env_, INI_SORT_BUF_SIZE, 0, 2, &v, t);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->ival, 4096);
  ini_tenant_ini_node_free(&env_, t, dup);
  const i64 w = 5000;
  ini_tenant_ini_node_free(&env_, t, ini_tenant_mod_ini_mem(&env_, INI_SORT_BUF_SIZE, 0, 2, &w, t));
  EXPECT_EQ(t->current.count, 1u);  // overwritten, not added
  EXPECT_EQ(ini_find_tenant_ini_node(&env_, INI_SORT_BUF_SIZE, 2, t)->ival, 5000);
  EXPECT_EQ(ini_find_tenant_ini_node(&env_, INI_SORT_BUF_SIZE, 1, t), nullptr);  // other kind
  const char* text = "ABC";
  ini_tenant_ini_node_free(&env_, t, ini_tenant_mod_ini_mem(&env_, INI_SQLTUNE_CATEGORY, 2, 1, text, t));
  EXPECT_STREQ(ini_find_tenant_ini_node(&env_, INI_SQLTUNE_CATEGORY, 1, t)->text, "ABC");

  // A node of another owner in this copy's table is never returned.
  const i64 x = 1;
  // Built for owner 4 and linked straight into tenant 3's table, since ini_tenant_mod_ini_mem
  // would give it the owner of the copy.
  ini_tenant_node_t* alien = ini_tenant_ini_node_allc(&env_, INI_HJ_BUF_SIZE, 0, 2, &x, 4);
  ASSERT_NE(alien, nullptr);
  ini_tenant_ini_node_add_low(t, alien);
  EXPECT_EQ(ini_find_tenant_ini_node(&env_, INI_HJ_BUF_SIZE, 2, t), nullptr);

  ini_tenant_t* c = ini_tenant_ini_cpy(&env_, t);
  ASSERT_NE(c, nullptr);
  // Two nodes: the sort buffer value and the one of owner 4, which is copied along although
  // look-ups skip it. The single file node is the text "ABC".
  EXPECT_EQ(c->current.count, 2u);
  EXPECT_EQ(c->file.count, 1u);
  EXPECT_EQ(ini_find_tenant_ini_node(&env_, INI_SORT_BUF_SIZE, 2, c)->ival, 5000);
  EXPECT_EQ(ini_find_tenant_ini(3), t);  // the duplicate is not in the cache

  EXPECT_EQ(ini_tenant_clear_ini_mem(&env_, INI_MAX_OS_MEMORY, 2, t), nullptr);  // never changed
  // Clearing hands back the removed value, 5000, which the caller frees. The earlier copy c keeps
  // its own node, so it still reads 5000 afterwards.
  ini_tenant_node_t* gone = ini_tenant_clear_ini_mem(&env_, INI_SORT_BUF_SIZE, 2, t);
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->ival, 5000);
  ini_tenant_ini_node_free(&env_, t, gone);
  EXPECT_EQ(ini_find_tenant_ini_node(&env_, INI_SORT_BUF_SIZE, 2, t), nullptr);
  EXPECT_EQ(ini_find_tenant_ini_node(&env_, INI_SORT_BUF_SIZE, 2, c)->ival, 5000);
  ini_tenant_ini_free(&env_, c, 1);
}

TEST_F(Tenant, PoolExhaustionLeavesTheCopyUnchanged) {
  i32 code = 0;
  ini_tenant_t* t = ini_find_tenant_ini_with_alloc(&env_, 5, &code);
  ASSERT_NE(t, nullptr);
  const i64 v = 100;
  // The value 100 has to be stored while the pool still works; it is what the failed calls below
  // must leave in place.
  ini_tenant_ini_node_free(&env_, t, ini_tenant_mod_ini_mem(&env_, INI_SORT_BUF_SIZE, 0, 2, &v, t));
  {
    // Lives in its own block so that the real allocator is back before TearDown frees the cache.
    PoolExhausted dry;
    const i64 w = 200;
    // Even overwriting an existing node needs memory, for the duplicate it returns. Without it the
    // change is refused as a whole and 100 stays.
    EXPECT_EQ(ini_tenant_mod_ini_mem(&env_, INI_SORT_BUF_SIZE, 0, 2, &w, t), nullptr);  // update
    EXPECT_EQ(ini_tenant_mod_ini_mem(&env_, INI_HJ_BUF_SIZE, 0, 2, &w, t), nullptr);    // new node
    EXPECT_EQ(t->current.count, 1u);
    EXPECT_EQ(ini_find_tenant_ini_node(&env_, INI_SORT_BUF_SIZE, 2, t)->ival, 100);
    EXPECT_EQ(ini_tenant_ini_cpy(&env_, t), nullptr);
    EXPECT_EQ(ini_find_tenant_ini_with_alloc(&env_, 6, &code), nullptr);
    EXPECT_EQ(code, EC_OUT_OF_MEMORY);
    ini_qzenv_attr_set_tenant_ini(&env_, 6);
    EXPECT_EQ(env_.tenant, nullptr);
    // Null here means the duplicate could not be made, while for a parameter without a node it
    // means there was nothing to clear. The count tells the two apart.
    EXPECT_EQ(ini_tenant_clear_ini_mem(&env_, INI_SORT_BUF_SIZE, 2, t), nullptr);  // no duplicate: kept
    EXPECT_EQ(t->current.count, 1u);
  }
}

i32 g_sess_tenant = 0;
// Stands in for the session hook. It ignores the session pointer, which is why the test can pass
// the address of a plain int. For id 0 it returns 0 and leaves *id unwritten.
i32 sess_tenant(void*, u16* id) {
  if (g_sess_tenant == 0) return 0;
  *id = static_cast<u16>(g_sess_tenant);
  return 1;
}
i32 tenant_mode_on() { return 1; }

TEST_F(Tenant, AttachmentAndTheAccessors) {
  int session = 0;
  g_ini_seam.sess_tenant_id = sess_tenant;
  g_sess_tenant = 12;
  // Tenancy off: the session is set, the copy stays as it was.
  ini_qzenv_attr_set_sess_ex(&env_, &session);
  EXPECT_EQ(env_.session, &session);
  EXPECT_EQ(env_.tenant, nullptr);

  tenancy_on();
  // Same call as above, now with tenancy on: the hook reports 12 and the copy for that id is
  // created in the cache and attached.
  ini_qzenv_attr_set_sess_ex(&env_, &session);
  ini_tenant_t* t = ini_qzenv_attr_get_tenant_ini(&env_);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ini_find_tenant_ini(12), t);

  const i64 v = 777;
  const double d = 0.75;
  ini_tenant_ini_node_free(&env_, t, ini_tenant_mod_ini_mem(&env_, INI_SORT_BUF_SIZE, 0, 2, &v, t));
  ini_tenant_ini_node_free(&env_, t, ini_tenant_mod_ini_mem(&env_, INI_SEL_RATE_EQU, 1, 1, &d, t));
  EXPECT_EQ(ini_get_value(&env_, nullptr, INI_SORT_BUF_SIZE), 777);
  // 0.75 is exact in binary, so comparing doubles for equality is sound here.
  EXPECT_EQ(ini_get_tmp_ini_double_value(&env_, INI_SEL_RATE_EQU), 0.75);
  EXPECT_NE(ini_get_value(nullptr, nullptr, INI_SORT_BUF_SIZE), 777);  // no environment: the record
  global_cfg_hook.tenant_mode = tenant_mode_on;
  EXPECT_EQ(ini_get_value2(&env_, INI_SORT_BUF_SIZE), 777);
  ASSERT_NE(ini_qzenv_attr_get_tenant_ini_node(&env_, INI_SORT_BUF_SIZE, 2), nullptr);

  // A session without a tenant context detaches; id 0 detaches too.
  g_sess_tenant = 0;
  ini_qzenv_attr_set_sess_ex(&env_, &session);
  EXPECT_EQ(env_.tenant, nullptr);
  // Once detached, the same accessor that returned 777 falls back to the value of the record.
  EXPECT_EQ(ini_get_value(&env_, nullptr, INI_SORT_BUF_SIZE), ini_cur_int(INI_SORT_BUF_SIZE));
  ini_qzenv_attr_set_tenant_ini(&env_, 12);
  // The same pointer as before: detaching leaves the copy and its values in the cache.
  EXPECT_EQ(env_.tenant, t);
  ini_qzenv_attr_set_tenant_ini(&env_, 0);
  EXPECT_EQ(env_.tenant, nullptr);
  ini_qzenv_attr_set_tenant_ini(&env_, 12);
  ini_qzenv_attr_reset_sess(&env_);
  EXPECT_EQ(env_.session, nullptr);
  EXPECT_EQ(env_.tenant, nullptr);
}

TEST(TenantForbid, RowsATenantMayNotOverride) {
  u32 n = 0;
  // Each call adds 0 or 1, so n counts distinct rows, here 14 + 29 + 66 - 3 = 106. A row that sits
  // in two groups counts once.
  for (u32 i = 0; i < INI_N_PARAS; i++) n += static_cast<u32>(ini_is_dpc_tenant_forbid_ini(i));
  for (u32 i : {INI_PWD_POLICY, INI_CTL_PATH, INI_MEMORY_TARGET, INI_ENABLE_BRCFG, INI_NO_USE_0})
    EXPECT_EQ(ini_is_dpc_tenant_forbid_ini(i), 1) << i;
  EXPECT_EQ(ini_is_dpc_tenant_forbid_ini(INI_SORT_BUF_SIZE), 0);
  // 14 security rows, 29 options and 66 rows; ENABLE_MAC is both a
  // security row and an option, MPP_INI and ARCH_INI both options and
  // listed rows.
  EXPECT_EQ(n, 14u + 29u + 66u - 3u);
}

}  // namespace
