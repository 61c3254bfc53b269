// The control-file registries, the read-change-flush protocol, the record
// operations and the crash consistency of the writer (with its safety copy
// and the paths it derives).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include "cfg_dll/ctl/ctl_text.h"
#include "cfg_dll/ini_svc.h"
#include "ctl_fixture.h"
#include "os/os_sysfn.h"
#include "qz/errcodes.h"

using namespace ctl_test;

namespace {

// Tests the control-file code on real files in a directory owned by a CtlEnv. The registry tests
// write an encoded image, register its path and work through get, change, flush and destroy. The
// crash tests skip the registry: they read a record from a path, swap the calls in g_ctl_io for
// wrappers that count and fail by g_plan, and compare the bytes on disk after each write. The
// registries, g_ini_svc, g_ctl_io, g_plan and g_os_sysfn are process-wide, so a replaced table or
// a held registry affects whatever runs next.
std::string registered(CtlEnv& env, const img_def& d, const char* name = "qz.ctl") {
  const std::string path = env.dir.put(name, as_str(encode(d)));
  ctl_sys_add_file(path.c_str(), 0);
  return path;
}

// Names in a directory, without "." and "..".
std::vector<std::string> entries(const std::string& dir) {
  // The list is sorted because readdir gives no fixed order and the tests compare whole lists with
  // ==. A directory that cannot be opened gives an empty list, the same as an empty directory.
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  for (const dirent* e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
  if (d != nullptr) closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// Temporaries a writer left in a directory.
size_t temporaries(const std::string& dir) {
  // Counts names that contain ".qznew." anywhere, so the rest of the temporary's name may vary. A
  // directory that cannot be opened counts as 0.
  size_t n = 0;
  for (const auto& e : entries(dir)) n += e.find(".qznew.") != std::string::npos ? 1 : 0;
  return n;
}

bool read_rc_ok(const std::string& path) {
  ctl_info* info = nullptr;
  const i32 rc = ctl_read_from_file(nullptr, path.c_str(), &info, 0);
  ctl_info_destory_low(info);
  return rc == 0;
}

// Returns a record with the registry still held, so the caller must end it with ctl_info_destory,
// which lets the registry go. The _low form is for records read straight from a path. EXPECT is
// used because ASSERT cannot return from a function that yields a value.
ctl_info* get() {
  ctl_info* info = nullptr;
  EXPECT_EQ(ctl_info_get_low(nullptr, &info, 0), 0);
  return info;
}

}  // namespace

TEST(CtlSys, KeepsTheFirstPathOffered) {
  CtlEnv env;
  const std::string a = env.dir.put("a.ctl", "x");
  const std::string b = env.dir.put("b.ctl", "x");
  // The path is offered before its file exists and is not taken, which leaves the place free for
  // a.ctl. After that b.ctl comes too late, although its file does exist.
  ctl_sys_add_file((env.dir / "missing.ctl").c_str(), 0);
  EXPECT_EQ(ctl_sys_file_exist((env.dir / "missing.ctl").c_str()), 0);
  ctl_sys_add_file(a.c_str(), 0);
  ctl_sys_add_file(b.c_str(), 0);
  EXPECT_EQ(ctl_sys_file_exist(a.c_str()), 1);
  EXPECT_EQ(ctl_sys_file_exist(b.c_str()), 0);
  temp_ctl_sys_add_file((env.dir / "missing.ctl").c_str(), 1);
  EXPECT_EQ(temp_ctl_sys_file_exist((env.dir / "missing.ctl").c_str()), 1);
  // The parameter-file code reaches both registries through its seam.
  ctl_sys_destory();
  // Both registries are emptied and set up again, so the paths found below can only have come
  // through g_ini_svc and not from the direct calls above.
  temp_ctl_sys_destory();
  ctl_sys_init();
  temp_ctl_sys_init();
  ASSERT_NE(g_ini_svc.ctl_add_file, nullptr);
  g_ini_svc.ctl_add_file(a.c_str(), 0);
  g_ini_svc.temp_ctl_add_file("/db/qztemp.ctl");
  const char* paths[4];
  ASSERT_EQ(g_ini_svc.ctl_paths(paths, 4), 1u);
  EXPECT_EQ(std::string(paths[0]), a);
  // The sequence number goes in front of the extension: with 3, "/db/qztemp.ctl" becomes
  // "/db/qztemp3.ctl".
  ini_set_value(INI_QZX_SEQNO, 3);
  temp_ctl_path_adjust_for_qzx(nullptr);
  EXPECT_EQ(temp_ctl_sys_file_exist("/db/qztemp3.ctl"), 1);
  ctl_info* info = nullptr;
  EXPECT_EQ(temp_ctl_info_get_low(nullptr, &info, 0), EC_INVALID_CONTROL_FILE) << "a missing file is not opened";
  temp_ctl_info_destory(nullptr);
}

TEST(CtlSys, AGetHoldsTheRegistryUntilTheRecordIsDestroyed) {
  CtlEnv env;
  registered(env, small());
  ctl_info* info = get();
  ASSERT_NE(info, nullptr);
  std::atomic<int> done{0};
  std::thread other([&] {
    ctl_info* second = get();
    done = 1;
    ctl_info_destory(second);
  });
  // The pause gives the other thread time to reach its get. If it starts late, done is still 0, so
  // a slow machine cannot make the check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(done.load(), 0);
  // The record must go before the join: the other thread waits in its get until the registry is
  // released, and joining first would wait for it forever.
  ctl_info_destory(info);
  other.join();
  EXPECT_EQ(done.load(), 1);
}

TEST(CtlSys, SystemValuesThroughTheParameterSeam) {
  CtlEnv env;
  // small(0) gives the tablespace id 0, and its file is the one the seam reports as the system
  // file. The mirror is set by hand to show that it is passed on too.
  img_def d = small(0);
  d.ts[0].files[0].mirror = "/mirror/system.dbf";
  registered(env, d);
  ini_ctl_sys out;
  ASSERT_EQ(g_ini_svc.ctl_sys_info(nullptr, &out), 0);
  EXPECT_EQ(out.has_system, 1);
  EXPECT_STREQ(out.path, "/db/system.dbf");
  EXPECT_STREQ(out.mirror, "/mirror/system.dbf");
  EXPECT_EQ(out.db_version, d.dbver);
  u32 v = 0;
  ASSERT_EQ(g_ini_seam.ctl_db_version_set(nullptr, 0x7000D), 0);
  ASSERT_EQ(g_ini_seam.ctl_db_version_get(nullptr, &v), 0);
  EXPECT_EQ(v, 0x7000Du);
}

TEST(CtlSys, TablespacesByPublicIdAndNodeKey) {
  ctl_info* info = ctl_info_create();
  // Tablespaces with id 2 are told apart by the next argument, the node key. Their public id is
  // 65534 minus that key: key 0 is 65534, key 4 is 65530 and key 14 is 65520. The lookup of 65525
  // would need key 9, which is never added, so it finds nothing.
  EXPECT_EQ(ctl_add_table_space_low(info, 2, 0, 0, 0, "T0", "", nullptr, nullptr, 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(ctl_add_table_space_low(info, 2, 14, 0, 0, "T14", "", nullptr, nullptr, 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(ctl_add_table_space_low(info, 2, 3, 0, 0, "T3", "", nullptr, nullptr, 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(ctl_add_table_space_low(info, 2, 4, 0, 0, "T4", "", nullptr, nullptr, 0, nullptr, nullptr, 0), 0);
  // The same id and key are refused even under another name.
  EXPECT_EQ(ctl_add_table_space_low(info, 2, 3, 0, 0, "T3b", "", nullptr, nullptr, 0, nullptr, nullptr, 0),
            EC_TABLESPACE_IS_ALREADY_EXIST);
  // An extension length of 149 is refused and adds nothing. That is why the count below is 5: four
  // tablespaces with id 2 and the one with id 1 added next.
  EXPECT_EQ(ctl_add_table_space_low(info, 1, 0, 0, 0, "A", "", "ext", nullptr, 149, nullptr, nullptr, 0), -803);
  EXPECT_EQ(ctl_add_table_space_ex_low(info, 1, 0, 0, 0, "A", "", nullptr, nullptr, 0, nullptr, nullptr, 7, 8, 0), 0);
  EXPECT_STREQ(ctl_find_ts_by_id(info, 65534)->name, "T0");
  EXPECT_STREQ(ctl_find_ts_by_id(info, 65520)->name, "T14");
  EXPECT_STREQ(ctl_find_ts_by_id(info, 65530)->name, "T4");
  EXPECT_EQ(ctl_find_ts_by_id(info, 65525), nullptr);
  EXPECT_EQ(info->ts_first->id, 1) << "kept in id order";
  EXPECT_EQ(info->ts_first->attr1, 7);
  EXPECT_EQ(info->n_ts, 5u);
  // Deletes by public id: 65520 is id 2 with key 14, which the next line looks up in its two-part
  // form.
  ctl_del_table_space(info, 65520);
  EXPECT_EQ(ctl_find_ts_by_id_low(info, 2, 14), nullptr);
  EXPECT_EQ(info->n_ts, 4u);
  EXPECT_EQ(ctl_add_file_low(info, 9, 0, 1, "/f", nullptr, 0, 0, 0, nullptr, nullptr, 0), EC_INVALID_TSID);
  EXPECT_EQ(ctl_ts_add_huge_path_low(info, 9, 0, "/h", 1, nullptr, nullptr), EC_INVALID_TSID);
  ASSERT_EQ(ctl_add_file_low(info, 1, 0, 4, "/data/F.DBF", "/m/F.DBF", 0, 0, 0, nullptr, nullptr, 0), 0);
  // File names are matched without regard to case, so "/DATA/f.dbf" finds "/data/F.DBF".
  EXPECT_EQ(ctl_find_file_by_name(info, 1, 0, "/DATA/f.dbf")->id, 4u);
  ctl_del_file(info, 1, 4, nullptr);
  EXPECT_EQ(ctl_find_file_by_id(info, 1, 4), nullptr);
  // Huge tablespaces: equal ids after the existing ones; the reserved
  // block is used, then grown.
  ASSERT_EQ(ctl_add_huge_table_space_low(info, 4, "H4", "/a", 0, nullptr, nullptr, 0, 0), 0);
  // Unlike ordinary tablespaces, a second huge tablespace with id 4 is accepted. It is linked
  // behind the first, and the next id stays one past the shared id, at 5.
  ASSERT_EQ(ctl_add_huge_table_space_low(info, 4, "H4b", nullptr, 0, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(info->next_hts_id, 5);
  EXPECT_STREQ(info->hts_first->next->name, "H4b");
  EXPECT_EQ(ctl_add_hts_path(info, 4, "/b", 0, nullptr), 0) << "no reserved slot left: the block grows";
  EXPECT_EQ(ctl_add_hts_path(info, 4, "/b", 1, nullptr), 0);
  // Both adds of "/b" answer 0, yet the first tablespace, made with "/a", ends with two paths and
  // not three.
  EXPECT_EQ(info->hts_first->n_path, 2);
  EXPECT_EQ(ctl_add_hts_path(info, 9, "/b", 1, nullptr), EC_INVALID_TSID);
  ctl_info_destory_low(info);
}

TEST(CtlSys, TablespaceIdsAndGapSearch) {
  CtlEnv env;
  img_def d = small(5);
  // Inserted at the front so that the ids stay ascending: 0, then 5 from small(5), then 6 added
  // below. The search for a gap later has to step over 5 and 6.
  d.ts.insert(d.ts.begin(), ts_def{0, 0, "S", "", 0, false, "", 0, 0, 0, 0, 0, 0, {}, {}});
  d.ts.push_back(ts_def{6, 0, "U", "", 0, false, "", 0, 0, 0, 0, 0, 0, {}, {}});
  d.next_ts_id = 600;
  const std::string path = registered(env, d);
  ini_set_value(INI_TS_MAX_ID, 600);
  u16 id = 0;
  // The stored next id 600 is still within the maximum of 600, so it is handed out and the stored
  // value moves to 601. The following call is past the maximum and has to look for a gap instead.
  ASSERT_EQ(ctl_get_next_tsid(nullptr, &id), 0);
  EXPECT_EQ(id, 600);
  ctl_info* info = get();
  EXPECT_EQ(info->next_ts_id, 601);
  ctl_info_destory(info);
  ASSERT_EQ(ctl_get_next_tsid(nullptr, &id), 0);
  EXPECT_EQ(id, 7) << "the first gap from the cursor";
  // With the maximum at 8 the search goes on behind the 7 it gave last and answers 8. The call
  // after that passes the maximum, starts again at 5, skips the used 5 and 6 and gives 7 again,
  // which is still free because no tablespace was created with it.
  ini_set_value(INI_TS_MAX_ID, 8);
  ASSERT_EQ(ctl_get_next_tsid(nullptr, &id), 0);
  EXPECT_EQ(id, 8);
  ASSERT_EQ(ctl_get_next_tsid(nullptr, &id), 0);
  EXPECT_EQ(id, 7) << "one wrap to 5";
  // Adjusting: a higher id moves next past it; a lower used id is refused.
  EXPECT_EQ(ctl_adjust_next_tsid(nullptr, 700), 0);
  EXPECT_EQ(ctl_adjust_next_tsid(nullptr, 6), EC_TABLESPACE_IS_ALREADY_EXIST);
  // 9 is below the next id but unused, so it is accepted and the next id stays at the 701 that
  // adjusting to 700 had set.
  EXPECT_EQ(ctl_adjust_next_tsid(nullptr, 9), 0);
  info = get();
  EXPECT_EQ(info->next_ts_id, 701);
  info->next_ts_id = 32767;
  // The flush comes before the destroy, while the registry is still held, so that the changed next
  // id is stored before the read below. That read does not give the stored 32767 back but answers
  // 65535.
  ctl_info_flush_inner(nullptr, __FILE__, __LINE__, info);
  ctl_info_destory(info);
  EXPECT_EQ(ctl_read_next_tsid(nullptr), 65535);
}

TEST(CtlSys, EveryOneValueChangeIsOnDisk) {
  CtlEnv env;
  img_def d = small(5);
  // The added file has id 3, mixed-case names and a mirror, so one file serves the rename by name,
  // the lookup without regard to case and the disabling of the mirror.
  d.ts[0].files.push_back({3, "/db/Users01.dbf", "/m/Users01.dbf", 0, 0, 0, 0, 0});
  const std::string path = registered(env, d);
  const qztime t = qztime_now(nullptr, 0);
  EXPECT_EQ(ctl_set_svr_mode(nullptr, 2), 0);
  EXPECT_EQ(ctl_set_db_role(nullptr, 7), 0);
  EXPECT_EQ(ctl_set_oguid(nullptr, 4242), 0);
  EXPECT_EQ(ctl_update_ts_state(nullptr, 5, 9, &t), 0);
  EXPECT_EQ(ctl_update_ts_state(nullptr, 77, 9, &t), EC_RESTORE_CONTROL_FILE_ERROR);
  // The file is found by its old path although 65535 is passed and its id is 3. The old path
  // differs in case from the stored one; the new path is stored as given.
  EXPECT_EQ(ctl_rename_file_name(nullptr, 5, 65535, "/DB/USERS01.DBF", "/db/renamed.dbf", &t), 0);
  EXPECT_EQ(ctl_rename_file_name(nullptr, 5, 65535, "/nothing", "/x", &t), EC_INVALID_CONTROL_FILE);
  EXPECT_EQ(ctl_info_disable_mirror_file(nullptr, 5, 3, &t), 0);
  EXPECT_EQ(ctl_get_svr_mode(nullptr), 2u);
  EXPECT_EQ(ctl_get_oguid(nullptr), 4242u);
  u8 role = 0;
  EXPECT_EQ(ctl_info_get_db_role(nullptr, &role), 0);
  EXPECT_EQ(role, 7);
  EXPECT_EQ(ctl_file_exist(nullptr, "/DB/RENAMED.DBF"), 1);
  EXPECT_EQ(ctl_file_exist(nullptr, "/db/Users01.dbf"), 0);
  // Read straight from the file, outside the registry.
  ctl_info* info = nullptr;
  ASSERT_EQ(ctl_read_from_file(nullptr, path.c_str(), &info, 0), 0);
  ctl_ts* ts = ctl_find_ts_by_id(info, 5);
  EXPECT_EQ(ts->state, 9);
  ctl_fil* f = ctl_find_file_by_id(info, 5, 3);
  EXPECT_STREQ(f->path, "/db/renamed.dbf");
  EXPECT_STREQ(f->mirror_path, "");
  EXPECT_EQ(info->oguid, 4242u);
  ctl_info_destory_low(info);
}

TEST(CtlSys, AFlushThatReachesNoPathHalts) {
  CtlEnv env;
  const std::string path = registered(env, small());
  ctl_info* info = get();
  ASSERT_NE(info, nullptr);
  // The record is released here so that each death test can take the registry itself. EXPECT_DEATH
  // runs its block in a child process, so paths changed there do not reach this process or the
  // second block.
  ctl_info_destory(info);
  EXPECT_DEATH(
      {
        ctl_info* held = get();
        ctl_sys_rec(0)->n_path = 0;
        ctl_info_flush_inner(nullptr, __FILE__, __LINE__, held);
      },
      "");
  EXPECT_DEATH(
      {
        ctl_info* held = get();
        std::strcpy(ctl_sys_rec(0)->paths[0], "/dev/null/no/qz.ctl");
        ctl_info_flush_inner(nullptr, __FILE__, __LINE__, held);
      },
      "");
}

TEST(CtlSys, HugePathDirectoryIsPreparedSafely) {
  TempDir dir;
  const std::string fresh = dir / "h1";
  const std::string base = dir.path;
  // A probe file left over from an earlier run must not stop the call, and it must be gone
  // afterwards.
  write_file(base + "/qzhfsdw.tmp", "probe");
  EXPECT_EQ(ctl_path_create_for_hts(fresh.c_str(), base.c_str()), 1);
  EXPECT_FALSE(path_exists(base + "/qzhfsdw.tmp"));
  dir.put("h2/keep.txt", "data");
  EXPECT_EQ(ctl_path_create_for_hts((dir / "h2").c_str(), base.c_str()), 0) << "never deletes a full directory";
  EXPECT_TRUE(path_exists(dir / "h2/keep.txt"));
  // The link points to the path accepted above, yet the call answers 0 for it: a link is not taken
  // as a huge path directory.
  ASSERT_EQ(symlink((dir / "h1").c_str(), (dir / "link").c_str()), 0);
  EXPECT_EQ(ctl_path_create_for_hts((dir / "link").c_str(), base.c_str()), 0);
}

// ---- Crash consistency ----------------------------------------------------------

namespace {

// Controls the wrappers below. A round assigns a new plan, which also clears the counter and both
// sync flags. calls runs over all counted wrappers together, so fail_at names the n-th file call
// of a write whatever its kind.
struct FailPlan {
  int fail_at = 0;  // 1-based call to fail; 0: none
  int calls = 0;
  bool short_writes = false;
  bool synced = false;
  bool synced_before_rename = false;
};
FailPlan g_plan;

// Counts every call, failed or not. The counter is raised before the comparison and so starts at
// 1, which means a fail_at of 0 never matches.
bool fail_now() { return ++g_plan.calls == g_plan.fail_at; }

int f_open(const char* p, int fl, unsigned m) {
  if (fail_now()) {
    errno = EIO;
    return -1;
  }
  return open(p, fl, m);
}
long f_pread(int fd, void* b, unsigned long n, long off) {
  if (fail_now()) return -1;
  return pread(fd, b, n, off);
}
long f_pwrite(int fd, const void* b, unsigned long n, long off) {
  if (fail_now()) return -1;
  // A short write stores at most 512 bytes and reports that number, so the writer must go on from
  // there. A buffer of 5000 bytes written in one piece then takes ten calls: nine of 512 bytes and
  // one of 392.
  return pwrite(fd, b, g_plan.short_writes && n > 512 ? 512 : n, off);
}
int f_fdatasync(int fd) {
  if (fail_now()) return -1;
  g_plan.synced = true;
  return fdatasync(fd);
}
int f_fsync(int fd) { return fail_now() ? -1 : fsync(fd); }
int f_close(int fd) {
  // The descriptor is closed even when a failure is reported. Otherwise the many rounds of a test
  // would each leave one open.
  const int r = close(fd);
  return fail_now() ? -1 : r;
}
int f_rename(const char* a, const char* b) {
  if (fail_now()) return -1;
  // Keeps the state at the moment of the rename, so a flush that comes only afterwards does not
  // count.
  g_plan.synced_before_rename = g_plan.synced;
  return rename(a, b);
}
// Not counted and never failed by the plan, so a writer can always clear away its files after a
// failed call.
int f_unlink(const char* p) { return unlink(p); }

}  // namespace

TEST(CtlCrash, EveryFailedCallLeavesTheWholeOldOrTheWholeNewFile) {
  CtlEnv env;
  const std::string path = env.dir.put("qz.ctl", as_str(encode(small())));
  ctl_info* info = nullptr;
  ASSERT_EQ(ctl_read_from_file(nullptr, path.c_str(), &info, 0), 0);
  // Writing once gives the writer's own image of the old record.
  ASSERT_EQ(ctl_write_to_file(nullptr, path.c_str(), __FILE__, __LINE__, info), 0);
  const std::string old_img = read_file(path);
  info->oguid = 31337;
  // Raised before the tablespaces 100 to 139 are added, because a record whose next id is not
  // above its tablespace ids is refused by the writer.
  info->next_ts_id = 500;
  for (int i = 0; i < 40; ++i) ASSERT_EQ(ctl_add_table_space(nullptr, info, static_cast<u16>(100 + i), 0, "N", "", nullptr, nullptr, 0, 0), 0);
  g_ctl_io = {f_open, f_pread, f_pwrite, f_fdatasync, f_fsync, f_close, rename, f_unlink};
  g_ctl_io.rename = f_rename;
  bool succeeded = false;
  std::string new_img;
  for (int n = 1; n < 200 && !succeeded; ++n) {
    // Each round starts again from the old image, because a round that succeeded has replaced it.
    // Even rounds add short writes to the failure.
    write_file(path, old_img);
    g_plan = FailPlan{n, 0, n % 2 == 0};
    const i32 rc = ctl_write_to_file(nullptr, path.c_str(), __FILE__, __LINE__, info);
    g_plan.fail_at = 0;
    const std::string now = read_file(path);
    // The return code decides which image must be there. Any code but 0 requires the old bytes, so
    // a failure after the rename, when the new file is already in place, must not be reported as
    // an error.
    if (rc == 0) {
      EXPECT_TRUE(now != old_img) << "call " << n;
      new_img = now;
      EXPECT_EQ(read_rc_ok(path), true);
    } else {
      EXPECT_TRUE(now == old_img) << "call " << n << " code " << rc;
    }
    // Fewer calls than n means the planned failure was never reached: the write ran through
    // undisturbed and there is no later call to fail.
    if (g_plan.calls < n) succeeded = true;  // no call was failed: done
  }
  EXPECT_TRUE(succeeded);
  // Short writes alone still give the new image, flushed before the rename.
  g_plan = FailPlan{0, 0, true};
  ASSERT_EQ(ctl_write_to_file(nullptr, path.c_str(), __FILE__, __LINE__, info), 0);
  EXPECT_TRUE(g_plan.synced_before_rename);
  EXPECT_EQ(read_file(path).size(), new_img.size());
  ctl_info_destory_low(info);
  // Nothing of the new file is left beside it.
  EXPECT_EQ(temporaries(env.dir.path), 0u);
}

TEST(CtlCrash, AReaderInAnotherProcessNeverSeesAHalfWrittenFile) {
  CtlEnv env;
  const std::string path = env.dir.put("qz.ctl", as_str(encode(small())));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < 300; ++i) {
      ctl_info* info = nullptr;
      // One failed read ends the child with 1. It leaves through _exit, so neither the destructor
      // of its copy of env nor the exit handlers of the test program run in the child.
      if (ctl_read_from_file(nullptr, path.c_str(), &info, 0) != 0) _exit(1);
      ctl_info_destory_low(info);
    }
    _exit(0);
  }
  ctl_info* info = nullptr;
  ASSERT_EQ(ctl_read_from_file(nullptr, path.c_str(), &info, 0), 0);
  info->next_ts_id = 500;
  for (int i = 0; i < 60; ++i) {
    // Every second round adds a tablespace, with ids 200, 202 and so on up to 258, so the image
    // keeps changing while the child reads. All of them stay below the next id 500.
    if (i % 2 == 0) {
      ASSERT_EQ(ctl_add_table_space(nullptr, info, static_cast<u16>(200 + i), 0, "X", "", nullptr, nullptr, 0, 0), 0);
    }
    ASSERT_EQ(ctl_write_to_file(nullptr, path.c_str(), __FILE__, __LINE__, info), 0);
  }
  ctl_info_destory_low(info);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status is valid only for a child that ended by itself, so that is tested first. A
  // child killed by a signal fails the test as well.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(CtlCrash, TextWritersLeaveTheWholeOldOrTheWholeNewFile) {
  CtlEnv env;
  // The timer, logical-log and replication writers all replace their file
  // through this one step.
  const std::string path = env.dir.put("qztimer.ini", "old content\n");
  const std::string fresh(5000, 'n');
  g_ctl_io = {f_open, f_pread, f_pwrite, f_fdatasync, f_fsync, f_close, f_rename, f_unlink};
  bool succeeded = false;
  for (int n = 1; n < 50 && !succeeded; ++n) {
    write_file(path, "old content\n");
    g_plan = FailPlan{n, 0, n % 2 == 0};
    const i32 rc = ctl_text_replace(path.c_str(), fresh.data(), static_cast<u32>(fresh.size()));
    g_plan.fail_at = 0;
    const std::string now = read_file(path);
    if (rc == 0) {
      EXPECT_TRUE(now == fresh) << "call " << n;
      EXPECT_TRUE(g_plan.synced_before_rename) << "call " << n;
    } else {
      EXPECT_TRUE(now == "old content\n") << "call " << n << " code " << rc;
    }
    // Checked after every round: a text write that failed must also have removed its temporary.
    EXPECT_EQ(temporaries(env.dir.path), 0u) << "call " << n;
    if (g_plan.calls < n) succeeded = true;
  }
  EXPECT_TRUE(succeeded);
}

namespace {

// A path of `total` characters ending in "/qz.ctl" below `root`, its
// directories made.
std::string long_path(const std::string& root, size_t total) {
  // The directory part is the total less the 7 characters of "/qz.ctl": 292 for a path of 299. The
  // root must be shorter than that by at least two, for a slash and a name.
  const size_t dir_len = total - std::strlen("/qz.ctl");
  std::string dir = root;
  while (dir.size() < dir_len) {
    size_t n = std::min<size_t>(dir_len - dir.size() - 1, 200);
    // Names are capped at 200 to stay within what a file system allows for one name. If 201
    // characters are left after the slash, a name of 200 would leave one, enough for a slash but
    // not for a name. With 199 two are left, and the last directory is "/d".
    if (dir_len - dir.size() - 1 - n == 1) --n;  // leave room for "/" and a name
    dir.append(1, '/').append(n, 'd');
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
  }
  return dir + "/qz.ctl";
}

std::string dir_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Refuses (and records) every open for writing the OS layer is asked for
// outside `root`: a safety copy must never be made elsewhere.
struct WritesOutside {
  // The members are static because open_f is stored as a plain function pointer and has no object
  // to reach. Only one guard may therefore exist at a time.
  static inline std::string root;
  static inline std::vector<std::string> seen;
  static int open_f(const char* p, int fl, mode_t m) {
    const bool writes = (fl & (O_WRONLY | O_RDWR | O_CREAT | O_TMPFILE)) != 0;
    if (writes && std::strncmp(p, root.c_str(), root.size()) != 0) {
      seen.push_back(p);
      errno = EACCES;
      return -1;
    }
    return ::open(p, fl, m);
  }
  // Initialised before the constructor body runs, so it holds the table as it was before open is
  // replaced. The destructor puts the whole table back.
  os_sysfn_table saved = g_os_sysfn;
  explicit WritesOutside(const std::string& r) {
    root = r;
    seen.clear();
    g_os_sysfn.open = open_f;
  }
  ~WritesOutside() { g_os_sysfn = saved; }
};

// Fails the step that would put the new file in place, after the safety copy has been made, so a
// test can look at that copy.
int refuse_rename(const char*, const char*) {
  errno = EIO;
  return -1;
}

// Reads without going through the registry, so several records can be held at once. The caller
// frees each with ctl_info_destory_low.
ctl_info* record_of(const std::string& path) {
  ctl_info* info = nullptr;
  EXPECT_EQ(ctl_read_from_file(nullptr, path.c_str(), &info, 0), 0);
  return info;
}

}  // namespace

// A control file whose directory leaves no room for the safety copy's
// name (a 299- or 300-character path) is refused before any file is
// touched when no backup folder is set; with one, the safety copy goes
// there and the write goes through.  (The temporary name once came from a
// 300-byte buffer: the live file itself, or another file, was taken.)
TEST(CtlCrash, ALongPathIsRefusedOrItsSafetyCopyGoesToTheBackupFolder) {
  for (const size_t total : {size_t{299}, size_t{300}}) {
    SCOPED_TRACE(total);
    CtlEnv env;
    const std::string path = long_path(env.dir.path, total);
    ASSERT_EQ(path.size(), total);
    const std::string old_img = as_str(encode(small()));
    write_file(path, old_img);
    ctl_info* info = record_of(path);
    ASSERT_NE(info, nullptr);
    info->oguid = 4242;
    WritesOutside outside(env.dir.path);
    EXPECT_EQ(ctl_write_to_file(nullptr, path.c_str(), __FILE__, __LINE__, info), EC_FILE_PATH_NAME_TOO_LONG);
    EXPECT_EQ(read_file(path), old_img);
    EXPECT_EQ(entries(dir_of(path)), std::vector<std::string>{"qz.ctl"});
    // The test does not create this folder, so the write has to make it before it can put the
    // safety copy there.
    const std::string bak = env.dir / "bak";
    ini_set_str_value(INI_CTL_BAK_PATH, bak.c_str());
    g_ctl_io.rename = refuse_rename;  // the safety copy stays after a failure
    EXPECT_EQ(ctl_write_to_file(nullptr, path.c_str(), __FILE__, __LINE__, info), EC_WRITE_FILE_ERROR);
    // The real calls are put back, so the same record that just failed can be written and read
    // again.
    g_ctl_io = env.saved_io;
    EXPECT_EQ(read_file(path), old_img);
    const auto in_bak = entries(bak);
    ASSERT_EQ(in_bak.size(), 1u);
    EXPECT_EQ(read_file(bak + "/" + in_bak[0]), old_img);
    EXPECT_EQ(ctl_write_to_file(nullptr, path.c_str(), __FILE__, __LINE__, info), 0);
    ctl_info* back = record_of(path);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->oguid, 4242);
    ctl_info_destory_low(back);
    EXPECT_EQ(entries(dir_of(path)), std::vector<std::string>{"qz.ctl"});
    EXPECT_EQ(outside.seen, std::vector<std::string>{});
    ctl_info_destory_low(info);
  }
}

// The safety copy lies beside the file a write replaces: for a link,
// beside the link's target, which gets the new image while the link
// stays a link.
TEST(CtlCrash, SafetyCopyLiesBesideTheFileAndALinkIsKept) {
  CtlEnv env;
  const std::string old_img = as_str(encode(small()));
  const std::string target = env.dir.put("data/qz.ctl", old_img);
  ASSERT_EQ(mkdir((env.dir / "conf").c_str(), 0755), 0);
  const std::string link = env.dir / "conf/qz.ctl";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ctl_info* info = record_of(link);
  ASSERT_NE(info, nullptr);
  info->oguid = 777;
  WritesOutside outside(env.dir.path);
  g_ctl_io.rename = refuse_rename;
  EXPECT_EQ(ctl_write_to_file(nullptr, link.c_str(), __FILE__, __LINE__, info), EC_WRITE_FILE_ERROR);
  g_ctl_io = env.saved_io;
  const auto beside = entries(env.dir / "data");
  ASSERT_EQ(beside.size(), 2u);  // the file and its safety copy
  // The name of the safety copy is not fixed, so it is taken as whichever of the two entries is
  // not "qz.ctl".
  EXPECT_EQ(read_file(env.dir / "data/" + (beside[0] == "qz.ctl" ? beside[1] : beside[0])), old_img);
  EXPECT_EQ(entries(env.dir / "conf"), std::vector<std::string>{"qz.ctl"});
  ASSERT_EQ(ctl_write_to_file(nullptr, link.c_str(), __FILE__, __LINE__, info), 0);
  struct stat st;
  // lstat looks at the link itself; stat would follow it and report the target even if the link
  // were still there.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ctl_info* back = record_of(target);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->oguid, 777);
  ctl_info_destory_low(back);
  // This write's safety copy is gone, and so is the one the failed write
  // left.
  EXPECT_EQ(entries(env.dir / "data"), std::vector<std::string>{"qz.ctl"});
  EXPECT_EQ(outside.seen, std::vector<std::string>{});
  ctl_info_destory_low(info);
}

// A record the reader would refuse, or would read as another, is refused
// before anything on storage is touched: the file, its directory and the
// backup folder stay as they were, and a flush keeps its path registered.
// (Such records were once written with 0, after which every read answered
// -105.)  A stored next id of 0 is the reader's own form and is written.
TEST(CtlWrite, RecordsTheReaderRefusesAreNeverWritten) {
  struct {
    const char* what;
    std::function<void(ctl_info*)> change;
  } const cases[] = {
      {"next id reached by a tablespace",
       [](ctl_info* i) {
         // An id equal to the next id is already too high: the next id is 9 here, so 9 is refused
         // as well as the 16 of the following case.
         ASSERT_EQ(ctl_add_table_space(nullptr, i, i->next_ts_id, 0, "T", "", nullptr, nullptr, 0, 0), 0);
       }},
      {"next id passed by a tablespace",
       [](ctl_info* i) {
         ASSERT_EQ(ctl_add_table_space_low(i, static_cast<u16>(i->next_ts_id + 7), 0, 0, 0, "T", "", nullptr, nullptr,
                                           0, nullptr, nullptr, 0),
                   0);
       }},
      {"no tablespace", [](ctl_info* i) { ctl_del_table_space(i, 5); }},
      {"database version 0", [](ctl_info* i) { i->db_version = 0; }},
      {"global version 0", [](ctl_info* i) { i->global_version = 0; }},
      {"server mode 3", [](ctl_info* i) { i->svr_mode = 3; }},
      {"256 huge paths (a one-byte count)",
       [](ctl_info* i) {
         for (int n = 0; n < 255; ++n)
           ASSERT_EQ(ctl_ts_add_huge_path_low(i, 5, 0, ("/h/" + std::to_string(n)).c_str(), 0, nullptr, nullptr), 0);
         // The 256th as a host links it itself (the add refuses it).
         ctl_ts* ts = ctl_find_ts_by_id(i, 5);
         // The path is linked by hand, so the tail pointer and the count must be updated with it.
         // The count then reaches 256, which one byte would store as 0. The times are copied from
         // the last path so that the count alone is unfit.
         ctl_huge_path* h = ctl_hp_new();
         std::strcpy(h->path, "/h/255");
         h->crt_time = h->modify_time = ts->hp_last->crt_time;
         ts->hp_last->next = h;
         ts->hp_last = h;
         ++ts->n_huge_path;
       }},
      // Fields stored in one byte (a file's flag in bit 0 alone): a value
      // that does not fit read back as another.
      {"file attr1 256", [](ctl_info* i) { ctl_find_file_by_id(i, 5, 0)->attr1 = 256; }},
      {"file flag 2", [](ctl_info* i) { ctl_find_file_by_id(i, 5, 0)->flag = 2; }},
      {"tablespace attr2 256", [](ctl_info* i) { ctl_find_ts_by_id(i, 5)->attr2 = 256; }},
      {"huge-size flag 257", [](ctl_info* i) { ctl_find_ts_by_id(i, 5)->huge_size_flag = 257; }},
      {"tablespace attr4 256", [](ctl_info* i) { ctl_find_ts_by_id(i, 5)->attr4 = 256; }},
      {"extension of 149 bytes",
       [](ctl_info* i) {
         ctl_ts* ts = ctl_find_ts_by_id(i, 5);
         std::strcpy(ts->ext_text, "X");
         ts->ext_len = 149;
       }},
      {"huge tablespace attr 256",
       [](ctl_info* i) {
         ASSERT_EQ(ctl_add_huge_table_space_low(i, 1, "H", "/hts", 256, nullptr, nullptr, 0, 0), 0);
       }},
      // An empty path the reader passes over: the tablespace came back
      // with no path.
      {"huge tablespace with an empty path",
       [](ctl_info* i) { ASSERT_EQ(ctl_add_huge_table_space_low(i, 3, "H", "", 0, nullptr, nullptr, 0, 0), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CtlEnv env;
    const std::string bak = env.dir / "bak";
    ASSERT_EQ(mkdir(bak.c_str(), 0755), 0);
    ini_set_str_value(INI_CTL_BAK_PATH, bak.c_str());
    img_def d = small();
    d.next_ts_id = 9;
    const std::string path = registered(env, d);
    ctl_info* info = record_of(path);
    ASSERT_NE(info, nullptr);
    // Written once before the change, so that good holds the writer's own image and this record is
    // known to be accepted. A refusal below is then due to the change alone.
    ASSERT_EQ(ctl_write_to_file(nullptr, path.c_str(), __FILE__, __LINE__, info), 0);
    const std::string good = read_file(path);
    const auto before = entries(env.dir.path);
    const auto bak_before = entries(bak);
    c.change(info);
    EXPECT_EQ(ctl_write_to_file(nullptr, path.c_str(), __FILE__, __LINE__, info), EC_INVALID_CONTROL_FILE);
    // This record was read from the path and not through get, so the registry is taken by hand
    // around the flush.
    ctl_sys_enter();
    EXPECT_EQ(ctl_info_flush_low(nullptr, __FILE__, __LINE__, info), EC_INVALID_CONTROL_FILE);
    ctl_sys_exit();
    EXPECT_TRUE(read_file(path) == good);
    EXPECT_EQ(entries(env.dir.path), before);
    EXPECT_EQ(entries(bak), bak_before);
    EXPECT_EQ(ctl_sys_file_exist(path.c_str()), 1);
    // A get that succeeds shows that the refused flush left the registry usable, and the 9 shows
    // that the file still holds the old record.
    ctl_info* again = get();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->next_ts_id, 9);
    ctl_info_destory(again);
    ctl_info_destory_low(info);
  }
  CtlEnv env;
  const std::string path = registered(env, small(40));
  ctl_info* info = record_of(path);
  ASSERT_NE(info, nullptr);
  info->next_ts_id = 0;
  // The one-byte fields at their largest are written and read back.
  ctl_fil* f = ctl_find_file_by_id(info, 40, 0);
  ctl_ts* ts = ctl_find_ts_by_id(info, 40);
  f->attr1 = 255;
  f->flag = 1;
  ts->attr2 = ts->huge_size_flag = ts->attr4 = 255;
  ASSERT_EQ(ctl_add_huge_table_space_low(info, 1, "H", "/hts", 255, nullptr, nullptr, 0, 0), 0);
  ASSERT_EQ(ctl_write_to_file(nullptr, path.c_str(), __FILE__, __LINE__, info), 0);
  ctl_info* back = record_of(path);
  ASSERT_NE(back, nullptr);
  // The next id was written as 0, and the reader gives one past the tablespace's id instead: 40 +
  // 1 = 41.
  EXPECT_EQ(back->next_ts_id, 41);
  const ctl_fil* bf = ctl_find_file_by_id(back, 40, 0);
  const ctl_ts* bts = ctl_find_ts_by_id(back, 40);
  ASSERT_NE(bf, nullptr);
  ASSERT_NE(bts, nullptr);
  ASSERT_NE(back->hts_first, nullptr);
  EXPECT_EQ(bf->attr1, 255u);
  EXPECT_EQ(bf->flag, 1u);
  EXPECT_EQ(bts->attr2, 255u);
  EXPECT_EQ(bts->huge_size_flag, 255u);
  EXPECT_EQ(bts->attr4, 255u);
  EXPECT_EQ(back->hts_first->attr, 255u);
  ctl_info_destory_low(back);
  ctl_info_destory_low(info);
}
