// The parameter listing and the parameter sync message: walked item by item
// by a reader of the test's own, every size equal to the bytes written, the
// rows each pair of sync switches selects, and the sync builder's gate.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_svc.h"
#include "ini_guard.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "support/elog_scratch.h"
#include "support/qzenv.h"
#include "support/temp_dir.h"

namespace {

// Reads two bytes, low byte first. Fields follow texts of any length and may be unaligned, so the
// readers put numbers together byte by byte.
u16 rd16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
u32 rd32(const u8* p) { return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 | static_cast<u32>(p[3]) << 24; }
i32 rdi(const u8* p) { return static_cast<i32>(rd32(p)); }

// An item: its name and value bytes.
using items = std::map<std::string, std::vector<u8>>;

// Splits a body of items (u16 name length, name, u32 value length, values);
// false when the framing does not end exactly at `len`.
bool split(const u8* p, size_t len, items* out, std::vector<std::string>* order) {
  // Each check compares with the bytes left, len - at, before anything is read. Since at does not
  // pass len, the difference cannot wrap, whereas at + vlen could with a damaged length.
  size_t at = 0;
  while (at < len) {
    if (len - at < 2) return false;
    const u16 n = rd16(p + at);
    if (len - at < 2u + n + 4u) return false;
    std::string name(reinterpret_cast<const char*>(p + at + 2), n);
    const u32 vlen = rd32(p + at + 2 + n);
    at += 2u + n + 4u;
    if (len - at < vlen) return false;
    (*out)[name] = std::vector<u8>(p + at, p + at + vlen);
    // The map sorts by name, so the order of the message is kept separately.
    order->push_back(name);
    at += vlen;
  }
  return true;
}

// The texts of a value made of u32-length-prefixed texts.
std::vector<std::string> texts(const std::vector<u8>& v) {
  // Stops at the first text that does not fit, without an error; callers check the number of texts
  // returned.
  std::vector<std::string> t;
  size_t at = 0;
  while (at + 4 <= v.size()) {
    const u32 n = rd32(v.data() + at);
    if (v.size() - at - 4 < n) break;
    t.emplace_back(reinterpret_cast<const char*>(v.data() + at + 4), n);
    at += 4 + n;
  }
  return t;
}

// The list that the sync hook below hands out; a test sets it together with its count.
const u32* g_list = nullptr;
u32 g_list_count = 0;
const u32* qzx_list(u32* count) {
  *count = g_list_count;
  return g_list;
}
u32 g_raft = 0;
u32 raft_cnt() { return g_raft; }

// Fixture for the listing and the sync message. Tests write a parameter file with file(), set
// current values, build a message and take it apart with split() and texts(). The current and the
// file value of a row are mostly given different numbers, so that a mix-up of the two shows.
class IniList : public ::testing::Test {
 protected:
  void SetUp() override {
    // A scratch folder: the path checks refuse temporary directories.
    base_ = work_.path;
    std::filesystem::create_directories(base_ + "/sys");
    std::ofstream(base_ + "/sys/qz.ctl") << "ctl";
    std::filesystem::create_directories(std::filesystem::path(logdir_.path) / "log");
    elog_dll_var_init(1, 0, "qzini", "INST", 1, 1);
    ini_set_default_value_low(&default_ini_info, 0, 0);
    ini_set_default_value_low(&global_ini_info, 0, 0);
    // The host-service table is outside IniGuard's snapshot, so the fixture saves it here and
    // TearDown puts it back.
    svc_ = g_ini_svc;
  }
  void TearDown() override {
    g_ini_svc = svc_;
    ini_clear_trash(&temp_ini_info);
    ini_get_exclude_db_name_deinit();
    ini_file_access_directory_deinit();
    ini_set_infile_value();
  }
  // Writes the parameter file the listing re-reads and points the current
  // record at it.
  void file(const std::string& body) {
    // The CTL_PATH line points at the control file made in SetUp, and both fixed lines come before
    // the test's own body.
    const std::string path = base_ + "/sys/qz.ini";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "CTL_PATH = " + base_ + "/sys/qz.ctl\nINSTANCE_NAME = qzsvr\n" + body;
    // memcpy copies no NUL, so the field is zeroed first; that also removes the rest of a longer
    // earlier path.
    std::memset(global_ini_info.ini_file_path, 0, sizeof global_ini_info.ini_file_path);
    std::memcpy(global_ini_info.ini_file_path, path.data(), path.size());
  }

  TempDir work_{"ini_list_"};
  std::string base_;
  TempDir logdir_{"qzlist_"};
  // Takes the log folder's path when it is constructed, so logdir_ must be declared before it.
  ElogScratchHost host_{logdir_.path};
  IniGuard guard_;
  ini_svc svc_{};
  qzenv env_ = qz_test::make_env();
};

TEST_F(IniList, ListingWalksWholeAndCarriesThreeValues) {
  file("SORT_BUF_SIZE = 77\nMAX_OS_MEMORY = 200\n");
  // The file says 77 and the current value is 50, so the positions inside the item can be told
  // apart below.
  ini_set_value(INI_SORT_BUF_SIZE, 50);
  std::snprintf(global_ini_info.instance_name, sizeof global_ini_info.instance_name, "%s", "NODE7");
  char* ha = global_ini_info.ha_other_inst_ip;
  // Five slots of 65 bytes. Slots 0, 1 and 4 are filled and 2 and 3 stay empty; the listing must
  // skip the gap and join three addresses.
  std::memset(ha, 0, 5 * 65);
  std::strcpy(ha, "10.0.0.1");
  std::strcpy(ha + 65, "10.0.0.2");
  std::strcpy(ha + 4 * 65, "10.0.0.3");
  static const char* ctl[] = {"/a/qz.ctl", "/b/qz.ctl"};
  // Writes at most max paths but reports both. ctl is static, so the lambda needs no capture and
  // converts to a plain function pointer.
  g_ini_svc.ctl_paths = [](const char** out, u32 max) -> u32 {
    for (u32 i = 0; i < 2 && i < max; i++) out[i] = ctl[i];
    return 2;
  };

  u8* msg = nullptr;
  u32 len = 0;
  // The 8 asks for that many free bytes at the front. The instance name follows with a 2-byte
  // length, so with "NODE7" the items begin at 8 + 2 + 5 = 15.
  ASSERT_EQ(ini_msg_build(&env_, 8, &msg, &len), 0);
  ASSERT_NE(msg, nullptr);
  const u16 name_len = rd16(msg + 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(msg + 10), name_len), "NODE7");
  EXPECT_EQ(len, 8u + 2u + name_len + ini_msg_len_calc(&env_)) << "the size counts what is written";
  items got;
  std::vector<std::string> order;
  ASSERT_TRUE(split(msg + 10 + name_len, len - 10 - name_len, &got, &order));

  // Catalogue order, exactly the listed rows.
  std::vector<std::string> want;
  for (u32 i = 0; i < INI_N_PARAS; i++) {
    const u8 f = qzini_alter_array_1[i].item_flags;
    // The flags are compared as a whole, not bit by bit: a row is left out when its byte equals
    // one of the two constants, not when another bit is set as well.
    if (ini_is_visible(i) && f != INI_ITEM_OBSOLETE && f != INI_ITEM_HIDDEN) want.push_back(qzini_alter_array_1[i].name);
  }
  EXPECT_EQ(order, want);
  for (const std::string& n : order) {
    const i32 i = ini_get_qzini_array_index(n.c_str());
    ASSERT_GE(i, 0) << n;
    EXPECT_EQ(got[n].size(), ini_msg_len_calc_by_index(&env_, static_cast<u32>(i))) << n;
  }

  const std::vector<u8>& sort = got["SORT_BUF_SIZE"];
  // Three 4-byte numbers: the current value, the session's and the file's.
  ASSERT_EQ(sort.size(), 12u);
  EXPECT_EQ(rdi(sort.data()), 50);
  EXPECT_EQ(rdi(sort.data() + 4), 50) << "no session: the current value again";
  EXPECT_EQ(rdi(sort.data() + 8), 77) << "the file value";
  const std::vector<u8>& mem = got["MAX_OS_MEMORY"];
  EXPECT_EQ(rdi(mem.data() + 8), rdi(mem.data())) << "a file value out of bounds shows the current one";

  for (const char* n : {"HA_OTHER_INST_IP", "HA_INST_CHECK_IP"}) {
    if (!got.count(n)) continue;
    const auto t = texts(got[n]);
    ASSERT_EQ(t.size(), 3u) << n;
    EXPECT_EQ(t[0], "10.0.0.1/10.0.0.2/10.0.0.3") << n;
    EXPECT_EQ(t[1], t[0]);
  }
  ASSERT_TRUE(got.count("CTL_PATH"));
  const std::vector<u8>& c = got["CTL_PATH"];
  // This item begins with the number of control files. Three texts follow for each path, current,
  // session and file, hence 2 * 3 = 6.
  ASSERT_EQ(rd32(c.data()), 2u);
  const auto ct = texts(std::vector<u8>(c.begin() + 4, c.end()));
  ASSERT_EQ(ct.size(), 6u);
  EXPECT_EQ(ct[0], "/a/qz.ctl");
  EXPECT_EQ(ct[1], "/a/qz.ctl");
  EXPECT_EQ(ct[2], base_ + "/sys/qz.ctl");
  EXPECT_EQ(ct[3], "/b/qz.ctl");
  // The message belongs to the caller, who frees it with the same environment.
  mem_free(&env_, msg);
}

TEST_F(IniList, ListingOfAnUnreadableFileBuildsNothing) {
  file("");
  // The record still names the path, so the builder fails on reading the file and not on an empty
  // name.
  std::filesystem::remove(base_ + "/sys/qz.ini");
  // A non-null start value shows that the builder itself resets the pointer and the length on
  // failure.
  u8* msg = reinterpret_cast<u8*>(1);
  u32 len = 9;
  EXPECT_LT(ini_msg_build(&env_, 0, &msg, &len), 0);
  EXPECT_EQ(msg, nullptr);
  EXPECT_EQ(len, 0u);
}

TEST_F(IniList, TextItemsAreBounded) {
  file("");
  // The items take their file value from the temporary record, which this call fills from the
  // file.
  ASSERT_EQ(ini_read_tmp_ini_info(&env_), 0);
  const u32 row = INI_INSTANCE_NAME;
  std::snprintf(global_ini_info.instance_name, sizeof global_ini_info.instance_name, "%s", "abc");
  std::vector<u8> buf(64, 0xEE);
  const u32 need = ini_msg_len_calc_by_index(&env_, row);
  // Three length fields of 4 bytes, "abc" for the current and session values, and the file's qzsvr
  // in upper case: 12 + 6 + 5 = 23.
  ASSERT_EQ(need, 12u + 2 * 3 + 5);  // "abc" twice, "QZSVR"
  // Returns the position after the item, 4 + 23 = 27, not its size; 0 means that nothing was
  // built.
  EXPECT_EQ(ini_msg_build_string(&env_, row, 4, 4 + need, "abc", buf.data()), 4 + need);
  EXPECT_EQ(texts(std::vector<u8>(buf.begin() + 4, buf.begin() + 4 + need)),
            (std::vector<std::string>{"abc", "abc", "QZSVR"}));
  std::fill(buf.begin(), buf.end(), 0xEE);
  EXPECT_EQ(ini_msg_build_string(&env_, row, 4, 4 + need - 1, "abc", buf.data()), 0u);
  EXPECT_EQ(buf[4 + need - 1], 0xEE) << "nothing past the capacity";
  EXPECT_EQ(ini_msg_build_string(&env_, INI_SORT_BUF_SIZE, 0, 64, nullptr, buf.data()), 0u) << "not a text row";
}

TEST_F(IniList, SyncSelectionBySwitches) {
  static const u32 list[] = {INI_SORT_BUF_SIZE, INI_INSTANCE_NAME, INI_CTL_PATH};
  g_list = list;
  g_list_count = 3;
  global_cfg_hook.qzx_sync_list = reinterpret_cast<cfg_hook_fn>(qzx_list);
  // The cluster check rows are selected only in DPC mode; the end of the test switches it off and
  // expects size 0.
  ini_set_value(INI_DPC_MODE, 1);
  struct Case {
    i32 shared, second;
  } cases[] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}, {2, 0}};
  for (const Case& c : cases) {
    u32 expected = 0;
    for (u32 i = 0; i < INI_N_PARAS; i++) {
      const ini_para_desc& r = qzini_alter_array_1[i];
      bool want = false;
      // Fixed rows are not sent under any switch pair. Otherwise 0/1 takes sync flag 1, 0/0 the
      // cluster check rows, 1/1 sync flag 2 and 1/0 the hook's list. The pair 2/0 selects nothing.
      if (r.kind != INI_KIND_FIXED) {
        if (c.shared == 0 && c.second == 1) want = (r.sync_flags & 1) != 0;
        if (c.shared == 0 && c.second == 0) want = ini_check_para_need_sync_for_dpc(i) != 0;
        if (c.shared == 1 && c.second == 1) want = (r.sync_flags & 2) != 0;
        if (c.shared == 1 && c.second == 0) want = i == INI_SORT_BUF_SIZE || i == INI_INSTANCE_NAME || i == INI_CTL_PATH;
      }
      EXPECT_EQ(ini_need_sync(&env_, i, c.shared, c.second), want ? 1 : 0) << i << " " << c.shared << c.second;
      expected += want;
    }
    const u32 size = ini_sync_msg_len_calc(&env_, c.shared, c.second);
    // One byte more than the calculated size, to show that an encoder given exactly that capacity
    // stops there.
    std::vector<u8> buf(size + 1, 0xEE);
    u32 out = 0;
    ASSERT_EQ(ini_sync_msg_encode(&env_, size, c.shared, c.second, buf.data(), &out), 0);
    EXPECT_EQ(out, size);
    EXPECT_EQ(buf[size], 0xEE);
    items got;
    std::vector<std::string> order;
    ASSERT_TRUE(split(buf.data(), size, &got, &order));
    EXPECT_EQ(order.size(), expected);
    for (const std::string& n : order)
      EXPECT_EQ(got[n].size(), ini_calc_msg_len_by_index(&env_, static_cast<u32>(ini_get_qzini_array_index(n.c_str()))));
    // With size 0 the unsigned size - 1 would wrap to a huge capacity, so the one-byte-short case
    // needs a nonempty message.
    if (size != 0) {
      EXPECT_EQ(ini_sync_msg_encode(&env_, size - 1, c.shared, c.second, buf.data(), &out), EC_OUT_OF_MEMORY);
      EXPECT_EQ(out, 0u);
    }
  }
  ini_set_value(INI_DPC_MODE, 0);
  EXPECT_EQ(ini_sync_msg_len_calc(&env_, 0, 0), 0u) << "no cluster check rows outside a DPC system";
}

TEST_F(IniList, SyncItemValues) {
  file("SORT_BUF_SIZE = 77\n");
  ASSERT_EQ(ini_read_tmp_ini_info(&env_), 0);
  ini_set_value(INI_SORT_BUF_SIZE, 60);
  static const u32 list[] = {INI_SORT_BUF_SIZE, INI_INSTANCE_NAME};
  g_list = list;
  g_list_count = 2;
  global_cfg_hook.qzx_sync_list = reinterpret_cast<cfg_hook_fn>(qzx_list);
  u8* msg = nullptr;
  u32 len = 0;
  ASSERT_EQ(ini_sync_msg_build_low(&env_, 1, 0, &len, &msg), 0);
  items got;
  std::vector<std::string> order;
  ASSERT_TRUE(split(msg, len, &got, &order));
  ASSERT_EQ(order.size(), 2u);
  // A sync item carries two values, current and file; the session value of the listing is absent.
  ASSERT_EQ(got["SORT_BUF_SIZE"].size(), 8u);
  EXPECT_EQ(rdi(got["SORT_BUF_SIZE"].data()), 60);
  EXPECT_EQ(rdi(got["SORT_BUF_SIZE"].data() + 4), 77);
  EXPECT_EQ(texts(got["INSTANCE_NAME"]), (std::vector<std::string>{ini_get_instance_name(), "QZSVR"}));
  mem_free(&env_, msg);
  g_list_count = 0;
  // Selecting nothing counts as success, so the null pointer is what tells the caller that there
  // is no message.
  msg = reinterpret_cast<u8*>(1);
  EXPECT_EQ(ini_sync_msg_build_low(&env_, 1, 0, &len, &msg), 0);
  EXPECT_EQ(msg, nullptr) << "nothing selected, nothing built";
}

TEST_F(IniList, SyncBuilderGate) {
  static const u32 list[] = {INI_SORT_BUF_SIZE};
  g_list = list;
  g_list_count = 1;
  global_cfg_hook.qzx_sync_list = reinterpret_cast<cfg_hook_fn>(qzx_list);
  g_ini_svc.arch_raft_cnt = raft_cnt;
  struct Case {
    i32 arch, mal;
    u32 raft;
    i32 shm_key, status;
  } cases[] = {{0, 1, 1, 1, 100}, {1, 0, 0, 0, 100}, {1, 1, 0, 0, 0}, {1, 0, 2, 0, 0}, {1, 0, 0, 5, 0}};
  for (const Case& c : cases) {
    // The first two switches are set in the file slots, while the shared-memory key is a current
    // value.
    ini_slot_set_int(qzini_alter_array_1[INI_ARCH_INI].file_slot, c.arch);
    ini_slot_set_int(qzini_alter_array_1[INI_MAL_INI].file_slot, c.mal);
    g_raft = c.raft;
    ini_set_value(INI_NETSVR_SHM_KEY, c.shm_key);
    u8* msg = nullptr;
    u32 len = 0;
    i32 status = -1;
    // A closed gate is no error: the call returns 0 and status tells the outcome, so callers must
    // look at both.
    EXPECT_EQ(ini_sync_msg_build(&env_, 0, 1, &msg, &len, &status), 0);
    EXPECT_EQ(status, c.status) << c.arch << c.mal << c.raft << c.shm_key;
    EXPECT_EQ(msg != nullptr, c.status == 0);
    if (msg != nullptr) {
      // The message has the size of the selection for shared 1 and second 0, whose rows come from
      // the hook's list.
      EXPECT_EQ(len, ini_sync_msg_len_calc(&env_, 1, 0));
      mem_free(&env_, msg);
    }
  }
}

}  // namespace
