// An instance's own files, as the validations that read them need them: a
// folder per instance below a scratch folder of the build tree, holding the
// parameter file qz.ini (its paths in the folder; MAL_INI, ARCH_INI and
// TIMER_INI on), the MAL file qzmal.ini of the sites A to F, the timer file
// qztimer.ini with the timer T1, the archive file qzarch.ini a test gives,
// and with MPP_INI on the MPP control file qzmpp.ctl of the instance and
// site A.
// Reading qz.ini (ini_read_info) starts the timer, MAL, archive and MPP
// modules from them, the archive file validated; a watcher group's full
// validation reads it through INST_INI.
//
// Such a read replaces the parameter record and starts and stops modules:
// the fixture puts the parameter state (the host hooks with it, among them
// the date services it installs for the timer file), the MPP record and
// the event log's settings back at scope end, and the event log a watcher
// starts writes below the scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "elog/elog.h"
#include "ini_guard.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mpp.h"
#include "support/elog_scratch.h"
#include "support/fake_dates.h"
#include "support/temp_dir.h"

namespace instance_files {

// The sites of the MAL file: instance name, port (its watcher port is
// port + 300).
struct site {
  const char* name;
  int port;
};
inline constexpr site kSites[] = {{"A", 5236}, {"B", 5237}, {"C", 5238}, {"D", 5239}, {"E", 5240}, {"F", 5241}};

inline std::string mal_text() {
  std::string t;
  for (const site& s : kSites) {
    const std::string n = s.name;
    t += "[MAL_" + n + "]\nMAL_INST_NAME = " + n + "\nMAL_HOST = 10.0.0." + std::to_string(s.port - 5200) +
         "\nMAL_PORT = " + std::to_string(s.port + 2000) + "\nMAL_INST_HOST = 192.168.0." +
         std::to_string(s.port - 5200) + "\nMAL_INST_PORT = " + std::to_string(s.port) +
         "\nMAL_DW_PORT = " + std::to_string(s.port + 4000) + "\nMAL_INST_DW_PORT = " + std::to_string(s.port + 300) +
         "\n";
  }
  return t;
}

inline constexpr const char* kTimers =
    "[T1]\nTYPE = 2\nFREQ_MONTH_WEEK_INTERVAL = 1\nFREQ_SUB_INTERVAL = 0\nFREQ_MINUTE_INTERVAL = 0\n"
    "START_TIME = 08:00:00\nDURING_START_DATE = 2024-01-01 00:00:00\nNO_END_DATE_FLAG = 1\n";

class Folder {
 public:
  Folder() : log_(base()) {
    std::filesystem::create_directories(base() + "/log");
    fake_dates::install();  // the timer file's dates, as a host reads them
  }
  ~Folder() {
    // A read of qz.ini that succeeded left its modules started.
    if (started_) ini_destroy();
    // A watcher's validation and ini_destroy free the parameter and MPP
    // mutexes: make them again for the tests that follow.
    ini_mutex_create();
    mpp_cfg_sys_mutex_create();
    mpp_cfg_sys = *mpp_saved_;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  std::string base() const { return work_.path; }
  std::string dir(const std::string& inst) const { return base() + "/" + inst; }
  std::string ini(const std::string& inst) const { return dir(inst) + "/qz.ini"; }

  // Writes the files of instance `inst` (one of kSites) with the archive
  // text `arch`; `mpp` also turns MPP_INI on.  The parameter file's path.
  std::string instance(const std::string& inst, const std::string& arch, bool mpp = false) {
    const std::string d = dir(inst);
    for (const char* sub : {"/arch", "/in", "/bak", "/ctl_bak", "/prikey_bak"}) std::filesystem::create_directories(d + sub);
    int port = 0;
    for (const site& s : kSites)
      if (inst == s.name) port = s.port;
    EXPECT_NE(port, 0) << inst;
    write_file(d + "/qz.ctl", "ctl");
    write_file(d + "/qzmal.ini", mal_text());
    write_file(d + "/qztimer.ini", kTimers);
    write_file(d + "/qzarch.ini", arch);
    write_file(d + "/qz.ini", "CTL_PATH = " + d + "/qz.ctl\nINSTANCE_NAME = " + inst + "\nTEMP_PATH = " + d +
                                  "\nSYSTEM_PATH = " + d + "\nCONFIG_PATH = " + d + "\nPORT_NUM = " +
                                  std::to_string(port) + "\nDW_PORT = " + std::to_string(port + 300) +
                                  "\nARCH_INI = 1\nMAL_INI = 1\nTIMER_INI = 1\n" + (mpp ? "MPP_INI = 1\n" : ""));
    if (mpp) mpp_ctl(d + "/qzmpp.ctl", inst);
    return ini(inst);
  }

  // Reads an instance's parameter file as the server does at start: the
  // timer, MAL, archive (validated) and MPP modules start from its files.
  i32 read(const std::string& inst) {
    if (started_) ini_destroy();
    const i32 rc = ini_read_info(nullptr, ini(inst).c_str(), 0);
    started_ = rc == 0;
    return rc;
  }

 private:
  // A control file of the MPP sites `inst` (seqno 0) and A (seqno 1), the
  // hash slots taken in turn.
  static void mpp_ctl(const std::string& path, const std::string& inst) {
    std::unique_ptr<mpp_cfg_sys_t> r(new mpp_cfg_sys_t);
    std::memset(static_cast<void*>(r.get()), 0, sizeof *r);
    for (mpp_cfg& s : r->sites) mpp_cfg_init(&s, "");
    for (u16 k = 0; k < 2; ++k) {
      mpp_cfg& s = r->sites[k];
      std::strcpy(s.name, k == 0 ? "MPP_A" : "MPP_B");
      std::strcpy(s.inst_name, k == 0 ? inst.c_str() : "A");
      s.seqno = k;
      r->order[k] = k;
    }
    r->n_site = 2;
    for (u32 i = 0; i < MPP_HASH_SLOTS; ++i) r->hashmap[i] = r->old_hashmap[i] = static_cast<u16>(i % 2);
    ASSERT_EQ(mpp_ctl_write_to_file(path.c_str(), r.get()), 0);
  }

  IniGuard guard_;
  TempDir work_{"qzinst_"};
  ElogScratchHost log_;
  std::unique_ptr<mpp_cfg_sys_t> mpp_saved_{new mpp_cfg_sys_t(mpp_cfg_sys)};
  bool started_ = false;
};

}  // namespace instance_files
