// The parameter record: what a client without a host reads, the tenant and
// session copies, the logged integer setter, text and long-text setters,
// record copies and the host hook table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_seam.h"
#include "elog/elog.h"
#include "ini_guard.h"
#include "support/elog_scratch.h"
#include "support/qzenv.h"
#include "support/temp_dir.h"

namespace {

// What the tenant_mode hook answers. A test changes it between two reads, so the effect of the
// hook's answer can be seen with the same record.
i32 g_tenant_mode = 0;
i32 tenant_mode() { return g_tenant_mode; }

// Tenant copies: every row 7000 + index, except PORT_NUM, which has none.
i32 tenant_node(qzenv*, u32 index, u32 copy, ini_tenant_node* out) {
  // A return of 0 means that the row has no tenant node, and the getter then falls back to the
  // ordinary slot.
  if (index == INI_PORT_NUM) return 0;
  // The value names both the row and the copy it came from: index 3 gives 7003 from copy 0 and
  // 107003 from copy 1. A getter that picks the wrong row or copy is therefore caught by the
  // number.
  out->ival = 7000 + index + (copy == 1 ? 100000 : 0);
  out->dval = 0.5;
  out->text = "tenant";
  return 1;
}

// Answers for all rows and ignores the session, so it is up to the getter to decide which rows may
// be shadowed by a session value.
i32 sess_value(qzenv*, void*, u32 index, i32* out) {
  *out = 9000 + static_cast<i32>(index);
  return 1;
}

// Fetches the text pointer stored for a long-text row. The slot addresses in the catalogue point
// into the global records, so the distance from the start of that record is worked out and applied
// to rec. The result is borrowed, and a later set may free it.
char* long_ptr(ini_info* rec, u32 index, bool file = false) {
  const ini_para_desc& r = qzini_alter_array_1[index];
  const u8* base = reinterpret_cast<const u8*>(file ? &temp_ini_info : &global_ini_info);
  const size_t off = static_cast<size_t>(static_cast<const u8*>(file ? r.file_slot : r.cur_slot) - base);
  return *reinterpret_cast<char**>(reinterpret_cast<u8*>(rec) + off);
}

}  // namespace

TEST(IniRecord, ClientWithoutHostReadsZeroAndEmpty) {
  IniGuard guard;
  g_ini_seam.tenant_node = tenant_node;  // copies exist, but nothing selects them
  qzenv env = qz_test::make_env();
  // Walks the catalogue by index and uses the getter that fits the row's kind, as text, double and
  // integer rows are read in different ways.
  for (u32 i = 0; i < 1144; ++i) {
    // Runs with no session and with a real one; the cast gives both list elements the same type.
    for (qzenv* e : {static_cast<qzenv*>(nullptr), &env}) {
      if (ini_para_is_string(i)) {
        EXPECT_STREQ(ini_get_str_value(e, i), "") << i;
        EXPECT_STREQ(ini_get_tmp_ini_str_value(e, i), "") << i;
      } else if (ini_para_is_double(i)) {
        EXPECT_EQ(ini_get_double_value(e, i), 0.0) << i;
      } else {
        EXPECT_EQ(ini_get_value2(e, i), 0) << i;
        EXPECT_EQ(ini_get_value(e, nullptr, i), 0) << i;
        EXPECT_EQ(ini_get_tmp_ini_value(e, i), 0) << i;
        EXPECT_EQ(ini_get_value_ex(e, i, 3), 0) << i;
      }
    }
  }
  // With the mode row at 0 the process is no node of a DPC system, so every role test in the list
  // must say no.
  for (auto pred : {is_dpc_sys, is_dpc_mp, is_dpc_bp, is_dpc_sp, is_dpc_bs, is_dpc_sp_or_bp, is_dpc_sp_or_bs,
                    is_dpc_sp_or_mp, is_dpc_sp_or_mp_or_bs, is_dpc_bp_or_bs, is_dpc_bp_or_mp,
                    is_dpc_bp_or_mp_or_bs, is_dpc_mp_or_bs})
    EXPECT_EQ(pred(), 0);
  EXPECT_EQ(ini_is_mysql_fault_tolerant(&env), 0);
  EXPECT_EQ(ini_enable_oracle_date_fmt(), 0);
  // The exception among the zeros: even on an empty record this gives 1.
  EXPECT_EQ(ini_temp_dbs(), 1u);
  EXPECT_EQ(ini_get_sql_pln_str_val(&env, nullptr), 0);
}

// A tenant copy is used when there is a session, the hook says yes, DPC_TENANCY is on and the row
// has a node. The checks below take away one condition at a time and expect the ordinary value of
// 256 or 5236.
TEST(IniRecord, TenantCopiesThroughHookSlot33) {
  IniGuard guard;
  qzenv env = qz_test::make_env();
  g_ini_seam.tenant_node = tenant_node;
  global_cfg_hook.tenant_mode = tenant_mode;
  ini_set_value(INI_BDTA_SIZE, 256);
  ini_set_value(INI_PORT_NUM, 5236);
  ini_set_value(INI_DPC_TENANCY, 1);
  g_tenant_mode = 1;
  EXPECT_EQ(ini_get_value2(&env, INI_BDTA_SIZE), static_cast<i32>(7000 + INI_BDTA_SIZE));
  EXPECT_EQ(ini_get_value2(nullptr, INI_BDTA_SIZE), 256);  // no session: the current slot
  EXPECT_EQ(ini_get_value2(&env, INI_PORT_NUM), 5236);     // no node for the row
  g_tenant_mode = 0;
  EXPECT_EQ(ini_get_value2(&env, INI_BDTA_SIZE), 256);  // the hook says no
  g_tenant_mode = 1;
  ini_set_value(INI_DPC_TENANCY, 0);
  EXPECT_EQ(ini_get_value2(&env, INI_BDTA_SIZE), 256);  // tenancy off
  // The other getters ask whether this is the MP node of a DPC system.
  ini_set_value(INI_DPC_TENANCY, 1);
  // The tenancy switch and the hook are on here too, yet these getters stay with the plain record
  // until DPC_MODE is set.
  EXPECT_EQ(ini_get_tmp_ini_value(&env, INI_BDTA_SIZE), 0);
  EXPECT_STREQ(ini_get_str_value(&env, INI_INSTANCE_NAME), "");
  ini_set_value(INI_DPC_MODE, 1);
  // The 107000 shows that the file getter asks for copy 1, while the getter for current values
  // further down gets 7000 plus the index from copy 0.
  EXPECT_EQ(ini_get_tmp_ini_value(&env, INI_BDTA_SIZE), static_cast<i32>(107000 + INI_BDTA_SIZE));
  EXPECT_STREQ(ini_get_str_value(&env, INI_INSTANCE_NAME), "tenant");
  EXPECT_EQ(ini_get_double_value(&env, INI_UNDO_RETENTION), 0.5);
  EXPECT_EQ(ini_get_value(&env, nullptr, INI_BDTA_SIZE), static_cast<i32>(7000 + INI_BDTA_SIZE));
}

TEST(IniRecord, SessionValuesShadowOnlySessionRows) {
  IniGuard guard;
  qzenv env = qz_test::make_env();
  // Just an address that is not null. The stub never looks behind it, so no real session is
  // needed.
  int session = 0;
  g_ini_seam.sess_value = sess_value;
  ini_set_value(INI_SORT_BUF_SIZE, 20);  // session row
  ini_set_value(INI_BDTA_SIZE, 256);     // static row
  // A session row takes the session's value when a session is given, and the global 20 when it is
  // null.
  EXPECT_EQ(ini_get_value(&env, &session, INI_SORT_BUF_SIZE), static_cast<i32>(9000 + INI_SORT_BUF_SIZE));
  EXPECT_EQ(ini_get_value(&env, nullptr, INI_SORT_BUF_SIZE), 20);
  // The stub would answer for this row as well; the getter must not use it, since a static row has
  // no value per session.
  EXPECT_EQ(ini_get_value(&env, &session, INI_BDTA_SIZE), 256);
  ini_set_value(INI_SVR_LOG, 1);
  EXPECT_EQ(ini_get_sql_pln_str_val(&env, &session), static_cast<i32>(9000 + INI_SVR_LOG_PLN_STR));
}

// Adds a captured log to the record tests, so that the event for a changed parameter can be
// counted. The log folder has to exist before the logger starts.
class IniEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(std::filesystem::path(dir_.path) / "log");
    elog_dll_var_init(1, 0, "qzini", "INST", 1, 1);
  }
  static u32 changed_lines() {
    u32 n = 0;
    // Adds 1 for a message that holds the words and 0 otherwise, so the result counts messages and
    // not repeats inside one.
    for (const auto& m : ElogScratchHost::history()) n += m.find("INI parameter") != std::string::npos;
    return n;
  }
  TempDir dir_{"qzini_"};
  // Takes its folder from dir_, so dir_ must stay declared first.
  ElogScratchHost host_{dir_.path};
  IniGuard guard_;
};

// Event 103 only for a real change of a row the file always carries.
TEST_F(IniEvents, ChangeOfAnAlwaysWrittenRowIsLogged) {
  // The logging rule depends on infile being 1. The rows further down with 0 and 2 are the
  // counterexamples, and these checks keep the test honest if the catalogue changes.
  ASSERT_EQ(qzini_alter_array_1[INI_PORT_NUM].infile, 1u);
  ini_set_value(INI_PORT_NUM, 5236);
  ASSERT_EQ(changed_lines(), 1u);
  EXPECT_NE(ElogScratchHost::history().back().find("INI parameter PORT_NUM changed, the original value 0, new value 5236"),
            std::string::npos);
  ini_set_value(INI_PORT_NUM, 5236);  // no change
  ini_set_value_low(INI_PORT_NUM, 5237, 0);  // not asked to log
  ASSERT_EQ(qzini_alter_array_1[INI_BUFFER_FAST_RELEASE].infile, 0u);
  ini_set_value(INI_BUFFER_FAST_RELEASE, 1);
  ASSERT_EQ(qzini_alter_array_1[INI_MAX_OS_MEMORY].infile, 2u);
  ini_set_value(INI_MAX_OS_MEMORY, 90);
  EXPECT_EQ(changed_lines(), 1u);
  // The setter with logging off has still stored its value; just the event was left out.
  EXPECT_EQ(ini_get_value2(nullptr, INI_PORT_NUM), 5237);
  // Here the flag that asks for the event comes before the value, the reverse of the integer
  // setter, where it comes last.
  ini_set_double_value_low(INI_UNDO_RETENTION, 1, 90.0);
  EXPECT_EQ(changed_lines(), 2u);
  EXPECT_EQ(ini_get_double_value(nullptr, INI_UNDO_RETENTION), 90.0);
}

TEST(IniRecord, TextSlotsKeepTheirWidth) {
  IniGuard guard;
  // A path loses its trailing separator, except when it is the root, where nothing would be left.
  ini_set_str_value(INI_SVR_LOG_FILE_PATH, "/var/log/");
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_SVR_LOG_FILE_PATH), "/var/log");
  ini_set_str_value(INI_SVR_LOG_FILE_PATH, "/");
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_SVR_LOG_FILE_PATH), "/");
  // The slot has 3 bytes with the ending zero, so two characters are the most it can take. A
  // longer text is refused whole and not cut, and the old one stays.
  ini_set_str_value(INI_NLS_NUMERIC_CHARACTERS, ".,");
  ini_set_str_value(INI_NLS_NUMERIC_CHARACTERS, ".,;");  // 4 bytes into 3: refused
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_NLS_NUMERIC_CHARACTERS), ".,");
  // The length counts the ending zero: 3 bytes fit exactly, while the 4 bytes of "abcd" do not and
  // leave the slot unchanged.
  ini_set_str_value_with_len(INI_NLS_NUMERIC_CHARACTERS, ",.\0", 3);
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_NLS_NUMERIC_CHARACTERS), ",.");
  ini_set_str_value_with_len(INI_NLS_NUMERIC_CHARACTERS, "abcd", 4);
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_NLS_NUMERIC_CHARACTERS), ",.");
  // A null text empties the slot instead of being an error.
  ini_set_str_value(INI_INSTANCE_NAME, nullptr);
  EXPECT_STREQ(ini_get_instance_name(), "");
  ini_set_str_file_value(INI_INSTANCE_NAME, "QZSVR");
  EXPECT_STREQ(ini_get_tmp_ini_str_value(nullptr, INI_INSTANCE_NAME), "QZSVR");
  // The plain file setter does not serve this long-text row, so the call has no effect; the file
  // copy of such a row goes through ini_set_long_str_value.
  ini_set_str_file_value(INI_LOAD_TABLE, "ignored");
  EXPECT_STREQ(ini_get_tmp_ini_str_value(nullptr, INI_LOAD_TABLE), "");
  // An integer setter leaves a text slot alone.
  ini_set_value(INI_NLS_NUMERIC_CHARACTERS, 0x41414141);
  // 0x41 is the letter A, so an integer written over the text would show up as A's here.
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_NLS_NUMERIC_CHARACTERS), ",.");
}

// Follows the storage of a long text. A text too big for the slot moves to a heap buffer, a
// shorter one later reuses that buffer, and a bigger one replaces it. Pointers held by callers are
// therefore good only until the next set.
TEST(IniRecord, LongTextsMoveToTheHeapAndBack) {
  IniGuard guard;
  const std::string t600(600, 'a'), t100(100, 'b'), t700(700, 'c'), t40000(40000, 'd');
  ini_set_long_str_value(INI_LOAD_TABLE, 0, t600.data(), 600);
  char* heap600 = long_ptr(&global_ini_info, INI_LOAD_TABLE);
  // A pointer that differs from the slot's own address shows that the text no longer sits inside
  // the record.
  EXPECT_NE(heap600, reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_LOAD_TABLE)));
  EXPECT_EQ(std::string(ini_get_str_value(nullptr, INI_LOAD_TABLE)), t600);
  ini_set_long_str_value(INI_LOAD_TABLE, 0, t100.data(), 100);
  // 100 bytes fit in the existing buffer of the 600-byte text, so the address must not change.
  EXPECT_EQ(long_ptr(&global_ini_info, INI_LOAD_TABLE), heap600);
  EXPECT_EQ(std::string(ini_get_str_value(nullptr, INI_LOAD_TABLE)), t100);
  ini_set_long_str_value(INI_LOAD_TABLE, 0, t700.data(), 700);  // frees the 600-byte buffer
  // Only the content is compared, as an allocator may hand out the freed address again.
  EXPECT_EQ(std::string(ini_get_str_value(nullptr, INI_LOAD_TABLE)), t700);

  ini_set_str_value(INI_RS_CACHE_TABLES, t600.c_str());
  char* cache = long_ptr(&global_ini_info, INI_RS_CACHE_TABLES);
  // A text over the limit is ignored as a whole: the 600 characters stay, with no cut version of
  // the 40000.
  ini_set_str_value(INI_RS_CACHE_TABLES, t40000.c_str());  // beyond 32767: ignored
  EXPECT_EQ(std::string(ini_get_str_value(nullptr, INI_RS_CACHE_TABLES)), t600);
  ini_set_str_value(INI_RS_CACHE_TABLES, "T1");
  EXPECT_EQ(long_ptr(&global_ini_info, INI_RS_CACHE_TABLES), cache);  // the 32 KiB buffer stays
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_RS_CACHE_TABLES), "T1");

  // The flag 1 sends the text to the file copy, and the current copy must stay empty.
  ini_set_long_str_value(INI_CLT_CACHE_TABLES, 1, t700.data(), 700);
  EXPECT_EQ(std::string(ini_get_tmp_ini_str_value(nullptr, INI_CLT_CACHE_TABLES)), t700);
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_CLT_CACHE_TABLES), "");
  ini_set_long_str_value(INI_PORT_NUM, 0, "x", 1);  // not a long-text row
  EXPECT_EQ(ini_get_value2(nullptr, INI_PORT_NUM), 0);
}

TEST(IniRecord, RecordCopiesAndFileValues) {
  IniGuard guard;
  // Value-initialised on the heap and separate from the global records, so the setters below have
  // to work from the row's place in the record and not from the catalogue's global addresses.
  auto rec = std::make_unique<ini_info>();
  ini_set_ini_info_value(rec.get(), INI_PORT_NUM, 5236);
  EXPECT_EQ(ini_slot_get_int(ini_rec_slot(rec.get(), INI_PORT_NUM)), 5236);
  ini_set_ini_info_value_double(rec.get(), INI_UNDO_RETENTION, 12.5);
  EXPECT_EQ(ini_slot_get_double(ini_rec_slot(rec.get(), INI_UNDO_RETENTION)), 12.5);
  qzenv env = qz_test::make_env();
  EXPECT_EQ(ini_set_ini_info_value_string(&env, rec.get(), INI_INSTANCE_NAME, "A1"), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(ini_rec_slot(rec.get(), INI_INSTANCE_NAME)), "A1");
  ini_set_ini_info_value_string(&env, rec.get(), INI_LOAD_TABLE, "T.X");
  EXPECT_STREQ(reinterpret_cast<char*>(ini_rec_slot(rec.get(), INI_LOAD_TABLE)), "T.X");
  // These five rows are not stored by this setter, so their slots keep the empty text.
  for (u32 i : {INI_COMMIT_WRITE, INI_INVITED_IP, INI_EXCLUDED_IP, INI_DW_NAME, INI_UDB_PATH}) {
    ini_set_ini_info_value_string(&env, rec.get(), i, "x");
    EXPECT_STREQ(reinterpret_cast<char*>(ini_rec_slot(rec.get(), i)), "") << i;
  }
  const std::string too_long(129, 'n');
  ini_set_ini_info_value_string(&env, rec.get(), INI_INSTANCE_NAME, too_long.c_str());
  // The name of 129 characters does not fit, and the earlier A1 remains instead of a shortened
  // name.
  EXPECT_STREQ(reinterpret_cast<char*>(ini_rec_slot(rec.get(), INI_INSTANCE_NAME)), "A1");

  ini_set_file_value(INI_PORT_NUM, 6000);
  EXPECT_EQ(ini_get_tmp_ini_value(nullptr, INI_PORT_NUM), 6000);
  // One untyped argument serves three kinds of row: an integer is carried in the pointer value
  // itself, a double is passed by address, and a text is the pointer to its characters.
  ini_set_tmp_para_value(INI_BDTA_SIZE, reinterpret_cast<const void*>(static_cast<intptr_t>(512)));
  const double d = 7.25;
  ini_set_tmp_para_value(INI_UNDO_RETENTION, &d);
  ini_set_tmp_para_value(INI_INSTANCE_NAME, "FILEINST");
  EXPECT_EQ(ini_get_tmp_ini_value(nullptr, INI_BDTA_SIZE), 512);
  EXPECT_EQ(ini_get_tmp_ini_double_value(nullptr, INI_UNDO_RETENTION), 7.25);
  EXPECT_STREQ(ini_get_tmp_ini_str_value(nullptr, INI_INSTANCE_NAME), "FILEINST");
  // Setting the file copy must not leak into the values in force.
  EXPECT_EQ(ini_get_value2(nullptr, INI_BDTA_SIZE), 0);

  // The return value is the rate that was in force before the call, here 0. Both 101 and 0 are out
  // of range: they return 50 and leave it in place.
  EXPECT_EQ(ini_ckpt_flush_rate_set(50), 0u);
  EXPECT_EQ(ini_ckpt_flush_rate_set(101), 50u);
  EXPECT_EQ(ini_ckpt_flush_rate_set(0), 50u);
  EXPECT_EQ(ini_ckpt_flush_rate(), 50u);
  EXPECT_EQ(ini_get_addr(&env, INI_PORT_NUM), qzini_alter_array_1[INI_PORT_NUM].cur_slot);
  EXPECT_EQ(ini_info_get(&env), &global_ini_info);
  EXPECT_EQ(ini_global_temp_ini_info_get(), &temp_ini_info);
  EXPECT_EQ(ini_default_ini_info_get(), &default_ini_info);
}

// Pins where two neighbouring arguments land. Counted from zero, argument 22 is a and ends in slot
// 23, while argument 23 is b and ends in enable_monitor_bp. Callers rely on this mapping, so
// reordering the assignments would connect the wrong functions.
TEST(IniRecord, HookArguments22And23AreSwapped) {
  IniGuard guard;
  // The cast serves only to compare addresses; the function is never called through this type.
  cfg_hook_fn a = reinterpret_cast<cfg_hook_fn>(&tenant_mode);
  i32 (*b)(qzenv*) = [](qzenv*) { return 5; };
  cfg_dll_hook_init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    a, b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, tenant_mode,
                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  const cfg_hook_fn* slots = reinterpret_cast<const cfg_hook_fn*>(&global_cfg_hook);
  // Viewing the table as an array needs it to consist of pointers alone. A field of another size
  // would shift the slots, and this stops the build.
  static_assert(sizeof(cfg_hook) == 51 * sizeof(void*), "51 slots");
  EXPECT_EQ(slots[23], a);
  EXPECT_EQ(reinterpret_cast<void*>(global_cfg_hook.enable_monitor_bp), reinterpret_cast<void*>(b));
  // Argument 33, counted from zero, lands in the member that the tenant test sets by hand.
  EXPECT_EQ(global_cfg_hook.tenant_mode, &tenant_mode);
}

TEST(IniRecord, FlagsVersionsAndRowidLayout) {
  IniGuard guard;
  ini_set_db_version_ddl_lock(1);
  EXPECT_EQ(ini_get_db_version_ddl_lock(), 1u);
  sys_set_global_pseg_recv_times(3);
  EXPECT_EQ(sys_get_pseg_recv_times(), 3u);
  ini_set_duplicate_systables_exist(1);
  EXPECT_EQ(ini_get_duplicate_systables_exist(), 1u);
  ini_set_duplicate_systables_exist(0);
  EXPECT_EQ(ini_dynamic_version_inc(), 0);
  // No control file without a host.
  EXPECT_EQ(ini_ctl_update_db_version(nullptr, 0x7000B), EC_INVALID_CONTROL_FILE);
  EXPECT_EQ(ini_get_db_version(), 0u);
  g_ini_seam.ctl_db_version_get = [](qzenv*, u32* v) { *v = 0x70000; return 0; };
  g_ini_seam.ctl_db_version_set = [](qzenv*, u32) { return 0; };
  EXPECT_EQ(ini_ctl_update_db_version(nullptr, 0x7000B), 0);
  // The new version reaches the record after the control file has taken it; the earlier call
  // without a control file left the version at 0.
  EXPECT_EQ(ini_get_db_version(), 0x7000Bu);
  // The lock flag set to 1 at the top of this test is cleared by the successful update.
  EXPECT_EQ(ini_get_db_version_ddl_lock(), 0u);
  // With the version at 0, the old row-id layout is read from its fixed numbers and not from
  // values of a running database.
  global_ini_info.db_version = 0;
  u32 e, r, hp, ep;
  EXPECT_EQ(ini_get_old_rowid_info(nullptr, &e, &r, &hp, &ep), 0);
  EXPECT_EQ(e, 0u);
  EXPECT_EQ(r, 48u);
  EXPECT_EQ(hp, 0xFFFEu);
  EXPECT_EQ(ep, 0u);
}
