// The files of the configuration modules: every reader refuses a FIFO or
// a directory where its file should be (without waiting on it), the names
// a writer derives (a link followed, lengths checked, temporaries
// beside the file), the sweep of temporaries that killed writers left,
// and the two whole-file writers killed at each of their calls.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cfg_dll/cfg_file.h"
#include "cfg_dll/ctl/ctl_image.h"
#include "cfg_dll/ctl/ctl_text.h"
#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_svc.h"
#include "ctl_fixture.h"
#include "ini_guard.h"
#include "qz/ctl.h"
#include "qz/dbcfg.h"
#include "qz/dcrcfg.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mal.h"
#include "qz/mem.h"
#include "qz/mpp.h"
#include "qz/netsvr.h"
#include "qz/sqllog.h"
#include "qz/watch.h"
#include "support/qzenv.h"
#include "support/temp_dir.h"

namespace {

// Names in a directory, sorted.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  for (const dirent* e = readdir(d); e != nullptr; e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

size_t temporaries_in(const std::string& dir) {
  size_t n = 0;
  for (const auto& name : names_in(dir)) n += name.find(".qznew.") != std::string::npos ? 1 : 0;
  return n;
}

// Runs `fn` in a child process that is stopped after five seconds: its
// result's sign (0 or 1 for a negative code), or -1 when it did not end.
int in_child(const std::function<i32()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(5);
    const i32 rc = fn();
    _exit(rc < 0 ? 1 : rc == 0 ? 0 : 2);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A pid that no process has: a child that has ended and been reaped.
pid_t gone_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

}  // namespace

// ---- readers ----------------------------------------------------------------------------

// Every configuration reader, given a FIFO or a directory where its file
// should be: a clear refusal at once (a FIFO used to block the reader in
// open for ever; a directory loaded as an empty file).
TEST(CfgFile, EveryReaderRefusesAFifoOrADirectory) {
  IniGuard guard;
  TempDir t("qzcfgf");
  qzenv env = qz_test::make_env();
  struct reader {
    const char* what;
    const char* file;  // the name it reads in the configuration directory
    std::function<i32(const std::string& path)> read;
  };
  static dwmon_cfg_sys dwmon;
  static cssm_cfg_sys cssm;
  const std::vector<reader> readers = {
      {"ini", "qz.ini",
       [&](const std::string& p) { return ini_read_info_for_posix_low(&env, p.c_str(), &temp_ini_info, 0, 0, 1, 0); }},
      {"netsvr", "qznetsvr.ini", [&](const std::string& p) { return netsvr_cfg_sys_init(&env, "U1", p.c_str()); }},
      {"mal", "qzmal.ini", [](const std::string& p) { return mal_cfg_sys_init(nullptr, p.c_str(), 0, nullptr); }},
      {"mpp", "qzmpp.ctl", [](const std::string& p) { return mpp_cfg_sys_init(p.c_str(), 1, 0); }},
      {"dw2", "qzwatcher2.ini", [](const std::string& p) { return dw2_cfg_sys_init(nullptr, p.c_str(), 0); }},
      {"dwmon", "qzmonitor.ini", [&](const std::string& p) { return dwmon_cfg_sys_init(&env, &dwmon, p.c_str()); }},
      {"gmon", "qzgrpmon.ini", [&](const std::string& p) { return gmon_cfg_sys_init(&env, p.c_str()); }},
      {"cssm", "qzcssm.ini", [&](const std::string& p) { return cssm_cfg_sys_init(&env, &cssm, p.c_str()); }},
      {"dfs", "qzdfs.ini", [](const std::string& p) { return dfs_cfg_sys_init(p.c_str()); }},
      {"qzdcr", "qzdcr.ini", [&](const std::string& p) { return qzdcr_cfg_sys_init(&env, p.c_str()); }},
      {"dcrcfg", "qzdcr_cfg.ini", [&](const std::string& p) { return dcr_cfg_init_from_ctl(&env, p.c_str(), nullptr); }},
      {"minit", "qzmal_init.ini", [&](const std::string& p) { return minit_cfg_sys_init(&env, p.c_str()); }},
      {"ctl", "qz.ctl",
       [](const std::string& p) {
         ctl_info* info = nullptr;
         const i32 rc = ctl_read_from_file(nullptr, p.c_str(), &info, 0);
         ctl_info_destory_low(info);
         return rc;
       }},
      {"llog", "qzllog.ini", [](const std::string&) { return llog_sys_load_info(); }},
      {"rep", "qzrep.ini", [](const std::string&) { return rep_sys_load_info(); }},
      {"timer", "qztimer.ini", [](const std::string&) { return ntimer_cfg_sys_init(nullptr, 0); }},
  };
  int n = 0;
  for (const auto& r : readers) {
    for (const bool fifo : {true, false}) {
      const std::string dir = t / std::to_string(n++);
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
      const std::string path = dir + "/" + r.file;
      ASSERT_EQ(fifo ? mkfifo(path.c_str(), 0644) : mkdir(path.c_str(), 0755), 0);
      ini_set_str_value(INI_CONFIG_PATH, dir.c_str());
      EXPECT_EQ(in_child([&] { return r.read(path); }), 1) << r.what << (fifo ? ": FIFO" : ": directory");
    }
  }
}

TEST(CfgFile, OpenForReadingTakesRegularFilesAndWhatTheCallerAllows) {
  TempDir t("qzcfgf");
  const std::string file = t.put("f.ini", "x");
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0644), 0);
  int fd = cfg_open_read(file.c_str(), false, nullptr);
  ASSERT_GE(fd, 3);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);  // blocking reads again
  close(fd);
  struct {
    std::string path;
    int err;
  } const refused[] = {{t / "fifo", EINVAL}, {t.path, EISDIR}, {"/dev/null", EINVAL}, {t / "absent", ENOENT}};
  for (const auto& c : refused) {
    errno = 0;
    EXPECT_EQ(cfg_open_read(c.path.c_str(), true, nullptr), -1) << c.path;
    EXPECT_EQ(errno, c.err) << c.path;
  }
}

// ---- writer names ---------------------------------------------------------------------

TEST(CfgFile, WriterNamesFollowALinkAndAreCheckedForLength) {
  TempDir t("qzcfgf");
  const std::string target = t.put("real/qz.ini", "old");
  ASSERT_EQ(symlink((t.path + "/real/qz.ini").c_str(), (t / "link.ini").c_str()), 0);
  auto d = std::make_unique<cfg_dest>();
  ASSERT_EQ(cfg_dest_of((t / "link.ini").c_str(), d.get(), -77), 0);
  char real[PATH_MAX];
  ASSERT_NE(realpath(target.c_str(), real), nullptr);
  EXPECT_STREQ(d->real, real);
  EXPECT_EQ(std::string(d->tmp), std::string(real) + ".qznew." + std::to_string(getpid()));
  char dir[PATH_MAX];
  cfg_dest_dir(d.get(), dir);
  EXPECT_EQ(std::string(dir) + "/qz.ini", real);
  // A bare name lives in ".", a file of the root in "/".
  ASSERT_EQ(cfg_dest_of("qz.ini", d.get(), -77), 0);
  cfg_dest_dir(d.get(), dir);
  EXPECT_STREQ(dir, ".");
  ASSERT_EQ(cfg_dest_of("/qz.ini", d.get(), -77), 0);
  cfg_dest_dir(d.get(), dir);
  EXPECT_STREQ(dir, "/");
  // A link to nothing, an empty path and a directory path are unresolved.
  ASSERT_EQ(symlink((t / "nothing").c_str(), (t / "dangling").c_str()), 0);
  EXPECT_EQ(cfg_dest_of((t / "dangling").c_str(), d.get(), -77), -77);
  EXPECT_EQ(cfg_dest_of("", d.get(), -77), -77);
  EXPECT_EQ(cfg_dest_of((t.path + "/").c_str(), d.get(), -77), -77);
  // Too long: the path itself, or a temporary name over the name limit.
  const std::string huge = "/" + std::string(PATH_MAX, 'p');
  EXPECT_EQ(cfg_dest_of(huge.c_str(), d.get(), -77), EC_FILE_PATH_NAME_TOO_LONG);
  const std::string long_name = t / std::string(NAME_MAX - 4, 'n');
  EXPECT_EQ(cfg_dest_of(long_name.c_str(), d.get(), -77), EC_FILE_PATH_NAME_TOO_LONG);
  // A temporary of this process's id left by an earlier process is kept;
  // the new temporary takes the next name.
  ASSERT_EQ(cfg_dest_of(target.c_str(), d.get(), -77), 0);
  const std::string first = d->tmp;
  write_file(first, "left behind");
  const int fd = cfg_dest_create_tmp(d.get(), O_WRONLY, 0600, [](const char* p, int f, unsigned m) { return open(p, f, m); });
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(std::string(d->tmp), first + ".1");
  EXPECT_EQ(read_file(first), "left behind");
}

// A process that ended but is not yet reaped (a zombie) runs no more:
// its temporaries go too.  One of this process's id goes once no other
// write of this process is in flight (an earlier process with this id
// left it).
TEST(CfgFile, SweepRemovesOnlyTemporariesOfProcessesThatNoLongerRun) {
  TempDir t("qzcfgf");
  const std::string file = t.put("qz.ini", "x");
  const std::string dead = std::to_string(gone_pid());
  const pid_t zombie = fork();
  ASSERT_GE(zombie, 0);
  if (zombie == 0) _exit(0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);  // left unreaped
  write_file(t / ("qz.ini.qznew." + std::to_string(zombie)), "t");
  const std::string alive = std::to_string(getppid());
  const std::string self = std::to_string(getpid());
  for (const std::string& name : std::vector<std::string>{"qz.ini.qznew." + dead, "qz.ini.qznew." + dead + ".3", "qz.ini.qznew." + alive, "qz.ini.qznew." + self,
        "qz.ini.qznew." + dead + "x", "qz.ini.qznew.", "qz.ini.qznew." + dead + ".", "other.ini.qznew." + dead,
        "qz.ini.qzbak"})
    write_file(t / name, "t");
  auto d = std::make_unique<cfg_dest>();
  ASSERT_EQ(cfg_dest_of(file.c_str(), d.get(), -77), 0);
  {
    const cfg_write_scope other_write;
    const cfg_write_scope this_write;
    EXPECT_EQ(cfg_dest_sweep(d.get()), 3u);
  }
  EXPECT_EQ(waitpid(zombie, nullptr, 0), zombie);
  std::vector<std::string> left = {"other.ini.qznew." + dead, "qz.ini", "qz.ini.qzbak", "qz.ini.qznew.",
                                   "qz.ini.qznew." + dead + ".", "qz.ini.qznew." + dead + "x",
                                   "qz.ini.qznew." + alive, "qz.ini.qznew." + self};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names_in(t.path), left);
  const cfg_write_scope this_write;
  EXPECT_EQ(cfg_dest_sweep(d.get()), 1u);
  EXPECT_FALSE(path_exists(t / ("qz.ini.qznew." + self)));
}

// ---- writers -------------------------------------------------------------------------------

namespace {

// One whole-file writer and its seam.
struct writer {
  const char* what;
  std::function<i32(const std::string& path, const std::string& text)> write;
};

const writer kWriters[] = {
    {"ini", [](const std::string& p, const std::string& s) {
       return ini_replace_file(p.c_str(), s.data(), static_cast<u32>(s.size()), -999);
     }},
    {"ctl text", [](const std::string& p, const std::string& s) {
       return ctl_text_replace(p.c_str(), s.data(), static_cast<u32>(s.size()));
     }},
};

// The seams with every call counted; the call numbered `g_kill_at` kills
// the process (a write call first writes half of its bytes).
int g_calls = 0;
int g_kill_at = 0;
void step() {
  if (++g_calls == g_kill_at) raise(SIGKILL);
}
bool dies_now() { return g_calls + 1 == g_kill_at; }

void kill_in_seams() {
  g_ini_io.open = [](const char* p, int f, unsigned m) { return step(), open(p, f, m); };
  g_ini_io.write = [](int fd, const void* b, unsigned long n) -> long {
    if (dies_now() && n > 1) (void)write(fd, b, n / 2);
    return step(), write(fd, b, n);
  };
  g_ini_io.fsync = [](int fd) { return step(), fsync(fd); };
  g_ini_io.rename = [](const char* a, const char* b) { return step(), rename(a, b); };
  g_ini_io.unlink = [](const char* p) { return step(), unlink(p); };
  g_ctl_io.open = [](const char* p, int f, unsigned m) { return step(), open(p, f, m); };
  g_ctl_io.pwrite = [](int fd, const void* b, unsigned long n, long off) -> long {
    if (dies_now() && n > 1) (void)pwrite(fd, b, n / 2, off);
    return step(), pwrite(fd, b, n, off);
  };
  g_ctl_io.pread = [](int fd, void* b, unsigned long n, long off) -> long { return step(), pread(fd, b, n, off); };
  g_ctl_io.fdatasync = [](int fd) { return step(), fdatasync(fd); };
  g_ctl_io.fsync = [](int fd) { return step(), fsync(fd); };
  g_ctl_io.close = [](int fd) { return step(), close(fd); };
  g_ctl_io.rename = [](const char* a, const char* b) { return step(), rename(a, b); };
  g_ctl_io.unlink = [](const char* p) { return step(), unlink(p); };
}

}  // namespace

// Each writer reached through a link writes the link's target and keeps
// the link; a long name is refused before anything is made.
TEST(CfgFile, WritersKeepTheLinkAndRefuseLongNames) {
  TempDir t("qzcfgf");
  for (const auto& w : kWriters) {
    SCOPED_TRACE(w.what);
    const std::string target = t.put(std::string("real/") + w.what + ".ini", "old");
    const std::string link = t / (std::string(w.what) + ".link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(w.write(link, "new"), 0);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(temporaries_in(t / "real"), 0u);
    const std::string long_name = t / std::string(NAME_MAX - 4, 'n');
    EXPECT_EQ(w.write(long_name, "x"), EC_FILE_PATH_NAME_TOO_LONG);
    EXPECT_FALSE(path_exists(long_name));
  }
  EXPECT_EQ(names_in(t.path).size(), 3u);  // real and the two links
}

namespace {

// A writer to kill: its file's old and new content and the write of the
// new content.
struct kill_case {
  const char* what;
  std::string old_content;
  std::string new_content;
  std::function<i32(const std::string& path)> write_new;
};

void expect_killed_writer_is_safe(const TempDir& t, const kill_case& c) {
  SCOPED_TRACE(c.what);
  const std::string dir = t / c.what;
  const std::string file = t.put(std::string(c.what) + "/qz.file", c.old_content);
  bool finished = false;
  size_t left = 0;  // temporaries before the first whole write
  for (int n = 1; n < 80 && !finished; ++n) {
    write_file(file, c.old_content);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      g_calls = 0;
      g_kill_at = n;
      kill_in_seams();
      _exit(c.write_new(file) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string now = read_file(file);
    EXPECT_TRUE(now == c.old_content || now == c.new_content) << "killed at call " << n;
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << n;
      finished = true;
    } else {
      EXPECT_EQ(WTERMSIG(status), SIGKILL) << n;
      left = std::max(left, temporaries_in(dir));
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(left, 0u);  // killed writers left temporaries
  ASSERT_EQ(c.write_new(file), 0);
  EXPECT_EQ(read_file(file), c.new_content);
  // Nothing a killed writer made stays: no temporary, no safety copy.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"qz.file"});
}

// A model of sqllog.ini and the text its writer gives it.
struct sqllog_model {
  sqllog_ini* ini = static_cast<sqllog_ini*>(mem_malloc_ex(nullptr, sizeof(sqllog_ini), __FILE__, __LINE__));
  std::string text;
  explicit sqllog_model(const TempDir& t) {
    std::memset(ini, 0, sizeof *ini);
    const std::string in = "BUF_SIZE = 60\n[M1]\nFILE_NUM = 5\nUSERS = A:B\n";
    EXPECT_EQ(slog_decode_sqllog_ini_inner(nullptr, ini, in.data(), static_cast<u32>(in.size()), 0, nullptr, nullptr), 0);
    const std::string scratch = t / "scratch.sqllog";
    EXPECT_EQ(slog_write_sqllog_ini(nullptr, scratch.c_str(), ini), 0);
    text = read_file(scratch);
  }
  ~sqllog_model() { slog_sqllog_ini_free(nullptr, ini); }
  sqllog_model(const sqllog_model&) = delete;
  sqllog_model& operator=(const sqllog_model&) = delete;
};

}  // namespace

// Each whole-file writer killed before each of its calls (a write call
// cut in half first): the file holds the whole old or the whole new
// content, and the next successful write removes every temporary the
// killed writers left.
TEST(CfgFile, KilledWritersLeaveTheWholeOldOrNewFileAndTheNextWriteSweeps) {
  ctl_test::CtlEnv env;
  const std::string text_old(3000, 'o');
  const std::string text_new(5000, 'n');
  // The control file: the writer's own images of two records.
  ctl_info* info = nullptr;
  const std::string scratch = env.dir.put("scratch.ctl", ctl_test::as_str(ctl_test::encode(ctl_test::small())));
  ASSERT_EQ(ctl_read_from_file(nullptr, scratch.c_str(), &info, 0), 0);
  ASSERT_EQ(ctl_write_to_file(nullptr, scratch.c_str(), __FILE__, __LINE__, info), 0);
  const std::string ctl_old = read_file(scratch);
  info->oguid = 31337;
  ASSERT_EQ(ctl_write_to_file(nullptr, scratch.c_str(), __FILE__, __LINE__, info), 0);
  const std::string ctl_new = read_file(scratch);
  ASSERT_NE(ctl_old, ctl_new);
  const sqllog_model sqllog(env.dir);
  const kill_case cases[] = {
      {"ini", text_old, text_new,
       [&](const std::string& p) {
         return ini_replace_file(p.c_str(), text_new.data(), static_cast<u32>(text_new.size()), -999);
       }},
      {"ctl_text", text_old, text_new,
       [&](const std::string& p) {
         return ctl_text_replace(p.c_str(), text_new.data(), static_cast<u32>(text_new.size()));
       }},
      {"ctl", ctl_old, ctl_new,
       [&](const std::string& p) { return ctl_write_to_file(nullptr, p.c_str(), __FILE__, __LINE__, info); }},
      {"sqllog", text_old, sqllog.text,
       [&](const std::string& p) { return slog_write_sqllog_ini(nullptr, p.c_str(), sqllog.ini); }},
  };
  // The control file's backups go to a folder of their own: killed
  // writers leave no part of a backup there either.
  const std::string bak = env.dir / "bak";
  ini_set_str_value(INI_CTL_BAK_PATH, bak.c_str());
  ini_set_value(INI_CTL_BAK_NUM, 1);  // few backups to read when pruning
  for (const auto& c : cases) expect_killed_writer_is_safe(env.dir, c);
  const auto backups = names_in(bak);
  EXPECT_FALSE(backups.empty());
  for (const auto& name : backups) {
    ctl_info* back = nullptr;
    EXPECT_EQ(ctl_read_from_file(nullptr, (bak + "/" + name).c_str(), &back, 0), 0) << name;
    ctl_info_destory_low(back);
  }
  ctl_info_destory_low(info);
}

// What an earlier process with this process's id left (a server restarted
// under the same id, as in a container) goes with the next write: the
// temporaries of every whole-file writer, seventeen of them (which once
// took every name a new temporary could have), and the control file's
// safety copy.
TEST(CfgFile, LeftoversOfAnEarlierProcessWithThisIdGoWithTheNextWrite) {
  ctl_test::CtlEnv env;
  ctl_info* info = nullptr;
  const std::string scratch = env.dir.put("scratch.ctl", ctl_test::as_str(ctl_test::encode(ctl_test::small())));
  ASSERT_EQ(ctl_read_from_file(nullptr, scratch.c_str(), &info, 0), 0);
  const sqllog_model sqllog(env.dir);
  const std::string text = "new content";
  const writer all[] = {
      kWriters[0],
      kWriters[1],
      {"sqllog", [&](const std::string& p, const std::string&) { return slog_write_sqllog_ini(nullptr, p.c_str(), sqllog.ini); }},
      {"ctl", [&](const std::string& p, const std::string&) {
         return ctl_write_to_file(nullptr, p.c_str(), __FILE__, __LINE__, info);
       }},
  };
  const std::string self = std::to_string(getpid());
  for (const auto& w : all) {
    SCOPED_TRACE(w.what);
    const std::string dir = env.dir / w.what;
    const std::string file = env.dir.put(std::string(w.what) + "/qz.file", ctl_test::as_str(ctl_test::encode(ctl_test::small())));
    write_file(dir + "/qz.file.qznew." + self, "left");
    for (int n = 1; n <= 16; ++n) write_file(dir + "/qz.file.qznew." + self + "." + std::to_string(n), "left");
    write_file(dir + "/qz_20200101000000_000001_" + self + ".ctl", "left");
    write_file(dir + "/qz_20200101000000_000001.ctl", "a backup's name: kept");
    ASSERT_EQ(w.write(file, text), 0);
    // A backup's name is never taken; only the control-file writer knows
    // its safety copies.
    std::vector<std::string> want = {"qz.file", "qz_20200101000000_000001.ctl"};
    if (std::string(w.what) != "ctl") want.push_back("qz_20200101000000_000001_" + self + ".ctl");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(dir), want);
  }
  ctl_info_destory_low(info);
}

// The one read-back every whole-file writer goes through: a text its
// reader refuses or reads otherwise is never stored (the reader's or the
// compare's code, the old file byte for byte), the scratch record is
// released whatever happened, and only a text that reads back as asked
// reaches the store.
namespace {

struct fake_reader {
  i32 read_rc;  // what the reader answers
  i32 same_rc;  // what the compare answers
  int reads = 0, compares = 0, drops = 0, stores = 0;
};

i32 fake_read(const void*, u32, void* arg) {
  auto* f = static_cast<fake_reader*>(arg);
  f->reads++;
  return f->read_rc;
}
i32 fake_same(void* arg) {
  auto* f = static_cast<fake_reader*>(arg);
  f->compares++;
  return f->same_rc;
}
void fake_drop(void* arg) { static_cast<fake_reader*>(arg)->drops++; }

}  // namespace

TEST(CfgReadBack, OnlyWhatReadsBackAsAskedIsStored) {
  TempDir dir{"qzcfgrb"};
  const std::string path = dir / "f.ini";
  const std::string old_text = "OLD = 1\n";
  const struct {
    const char* what;
    i32 read_rc, same_rc, want;
    int compares;
    bool stored;
  } cases[] = {
      {"the reader refuses", -808, 0, -808, 0, false},
      {"the reader reads otherwise", 0, -803, -803, 1, false},
      {"out of memory for the scratch record", -503, 0, -503, 0, false},
      {"reads back as asked", 0, 0, 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, old_text);
    fake_reader f{c.read_rc, c.same_rc};
    const cfg_readback rb{"test writer", fake_read, fake_same, fake_drop, &f};
    cfg_replace_args a{&ini_write_io(), -140, -4548};
    EXPECT_EQ(cfg_verified_replace(path.c_str(), "NEW = 2\n", 8, rb, cfg_store_replace, &a), c.want);
    EXPECT_EQ(f.reads, 1);
    EXPECT_EQ(f.compares, c.compares);
    EXPECT_EQ(f.drops, 1);
    EXPECT_EQ(read_file(path), c.stored ? "NEW = 2\n" : old_text);
    EXPECT_EQ(names_in(dir.path).size(), 1u);  // no temporary left
  }
}
