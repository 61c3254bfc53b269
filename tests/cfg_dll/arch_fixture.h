// The archive configuration's test fixture: a scratch folder as CONFIG_PATH,
// the instance's own parameters, a MAL file of three sites, and loading a
// text as qzarch.ini.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cfg_dll/ini_catalogue.h"
#include "ini_guard.h"
#include "qz/arch.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/mal.h"
#include "support/temp_dir.h"

namespace arch_test {

inline void set_int(u32 index, i32 v) { ini_slot_set_int(ini_rec_slot(&global_ini_info, index), v); }
inline void set_text(u32 index, const char* v) {
  std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, index)), v);
}

inline i32 own_addr(const char* a) { return std::strcmp(a, "10.0.0.9") == 0 || std::strcmp(a, "localhost") == 0; }

// prefix followed by a number (built without operator+ on a literal, which
// gcc 12 misreads at -O2).
inline std::string num(const char* prefix, int i) { return std::string(prefix).append(std::to_string(i)); }

inline std::string dest(const std::string& name, const std::string& type, const std::string& d, const std::string& extra = "") {
  return "[" + name + "]\nARCH_TYPE = " + type + "\n" + (d.empty() ? "" : "ARCH_DEST = " + d + "\n") + extra;
}

class ArchCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    // Local destinations may not lie under the temporary directory: the
    // scratch root never does.
    ASSERT_FALSE(work_.path.empty());
    dir_ = work_.path;
    set_text(INI_INSTANCE_NAME, "INST1");
    set_int(INI_PORT_NUM, 5236);
    set_text(INI_CONFIG_PATH, dir_.c_str());
    set_text(INI_LISTEN_IP, "");
    set_text(INI_LOG_FILE_POSTFIX_NAME, "log");
    set_int(INI_MAL_INI, 1);
    set_int(INI_ARCH_INI, 1);
    set_int(INI_MPP_INI, 0);
    set_int(INI_NETSVR_SHM_KEY, 0);
    set_int(INI_DW_PORT, 0);
    set_int(INI_MAIL_BUF_SIZE, 100);
    set_int(INI_MAIL_VPOOL_SIZE, 200);
    global_cfg_hook.special_addr = nullptr;
    global_cfg_hook.is_own_addr = own_addr;
    mal_cfg_sys_pre_init();
    write_file(dir_ + "/qzmal.ini",
               "[A]\nMAL_INST_NAME = INST1\nMAL_HOST = h1\nMAL_PORT = 7001\n"
               "[B]\nMAL_INST_NAME = INST2\nMAL_HOST = h2\nMAL_PORT = 7002\nMAL_INST_HOST = i2\nMAL_INST_PORT = 5237\n"
               "[C]\nMAL_INST_NAME = INST3\nMAL_HOST = h3\nMAL_PORT = 7003\n");
    char buf[MAL_ERR_BUF_SIZE] = {};
    ASSERT_EQ(mal_cfg_sys_init(nullptr, nullptr, 1, buf), 0) << buf;
    local_ = dir_ + "/arch";
  }
  void TearDown() override {
    arch_cfg_sys_destroy();
    mal_cfg_sys_destroy();
  }

  // Reads without validation (mode 0) or with the whole check (mode 2).
  i32 load(const std::string& text, i32 mode = 0, i32 check_timers = 0) {
    write_file(dir_ + "/qzarch.ini", text);
    return arch_cfg_sys_init_with_check(nullptr, nullptr, check_timers, mode, 0, 1);
  }
  std::string load_msg(const std::string& text, i32* rc, i32 mode = 0) {
    aq_enable_print();
    ::testing::internal::CaptureStderr();
    *rc = load(text, mode);
    return ::testing::internal::GetCapturedStderr();
  }
  std::string local() { return dest("ARCHIVE_LOCAL1", "LOCAL", local_); }

  IniGuard guard_;
  TempDir work_{"qzarch_test_"};
  std::string dir_;
  std::string local_;
};

}  // namespace arch_test
