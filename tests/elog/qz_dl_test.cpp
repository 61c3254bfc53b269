// Library loader: the search order (working directory, its dependencies
// folder, QZ_HOME/bin, QZ_HOME/bin/dependencies, then the system), the
// composed paths, the names that skip the search and the error text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include "elog/qz_dl.h"
#include "os/os_print.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLib = "libqzt_probe.so";

// A scratch working directory and product home, the previous working
// directory and QZ_HOME restored afterwards (QZ_HOME unset meanwhile).
class DlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "home");
    fs::current_path(root_ / "work");
  }
  void TearDown() override {
    for (void* h : handles_) qz_dlclose(h);
  }

  // Puts build v of the probe library at dir/kLib.
  void place(int v, const fs::path& dir) {
    fs::create_directories(dir);
    fs::copy_file(fs::path(QZT_PROBE_DIR) / ("v" + std::to_string(v)) / kLib, dir / kLib,
                  fs::copy_options::overwrite_existing);
  }

  void* keep(void* h) {
    if (h) handles_.push_back(h);
    return h;
  }

  // Which build a handle is (0 for none) and the path it was loaded from.
  static int which(void* h) {
    if (!h) return 0;
    auto f = reinterpret_cast<int (*)()>(qz_dlsym(h, "qzt_probe_id"));
    return f ? f() : -1;
  }
  static std::string loaded_path(void* h) {
    Dl_info info{};
    void* sym = qz_dlsym(h, "qzt_probe_id");
    return sym && dladdr(sym, &info) && info.dli_fname ? info.dli_fname : "";
  }

  fs::path work() const { return fs::canonical(root_ / "work"); }
  fs::path home() const { return fs::canonical(root_ / "home"); }

  TempDir dir_{"qzdl_"};
  const fs::path root_ = dir_.path;
  CwdGuard cwd_;
  EnvGuard home_{"QZ_HOME", nullptr};
  std::vector<void*> handles_;
};

TEST_F(DlTest, SearchOrderTakesTheFirstPlaceThatHasTheLibrary) {
  setenv("QZ_HOME", home().c_str(), 1);
  place(1, work());
  place(2, work() / "dependencies");
  place(3, home() / "bin");
  place(4, home() / "bin" / "dependencies");
  const std::string expect[] = {
      work().string() + "/" + kLib,
      work().string() + "/dependencies/" + kLib,
      home().string() + "/bin/" + kLib,
      home().string() + "/bin/dependencies/" + kLib,
  };
  for (int v = 1; v <= 4; ++v) {
    SCOPED_TRACE(v);
    void* h = keep(qz_dlopen2(kLib));
    EXPECT_EQ(which(h), v);
    EXPECT_EQ(loaded_path(h), expect[v - 1]);
    qz_dlclose(h);
    handles_.pop_back();
    fs::remove(expect[v - 1]);
  }
  // Nowhere left, and not on the system's search path either.
  EXPECT_EQ(qz_dlopen2(kLib), nullptr);
  EXPECT_EQ(qz_dlopen(kLib), nullptr);
}

TEST_F(DlTest, HomeEndingInSlashGivesNoDoubledSeparator) {
  place(4, home() / "bin" / "dependencies");
  setenv("QZ_HOME", (home().string() + "/").c_str(), 1);
  void* h = keep(qz_dlopen2(kLib));
  EXPECT_EQ(which(h), 4);
  EXPECT_EQ(loaded_path(h), home().string() + "/bin/dependencies/" + kLib);
  EXPECT_EQ(qz_dlopen_from_qzhome(kLib), nullptr);
}

TEST_F(DlTest, DotAndAbsoluteNamesSkipTheSearch) {
  setenv("QZ_HOME", home().c_str(), 1);
  place(3, home() / "bin");
  // "./" goes straight to the system loader, relative to the working
  // directory: the copy in the home is not searched.
  EXPECT_EQ(qz_dlopen2((std::string("./") + kLib).c_str()), nullptr);
  place(1, work());
  EXPECT_EQ(which(keep(qz_dlopen2((std::string("./") + kLib).c_str()))), 1);
  // An absolute name loads only from that path, even when the working
  // directory has a library of the same name.
  EXPECT_EQ(qz_dlopen2((root_ / "missing" / kLib).c_str()), nullptr);
  EXPECT_EQ(which(keep(qz_dlopen2((home() / "bin" / kLib).c_str()))), 3);
  // The single working-directory step drops a leading "./".
  EXPECT_EQ(which(keep(qz_dlopen_curr_path((std::string("./") + kLib).c_str()))), 1);
}

TEST_F(DlTest, ExFormSearchesNoDependenciesFolderAndNoSystemPath) {
  // Only the system search finds the C library.
  EXPECT_NE(keep(qz_dlopen2("libc.so.6")), nullptr);
  EXPECT_EQ(qz_dlopen2_ex("libc.so.6"), nullptr);

  setenv("QZ_HOME", home().c_str(), 1);
  place(2, work() / "dependencies");
  place(4, home() / "bin" / "dependencies");
  EXPECT_EQ(qz_dlopen2_ex(kLib), nullptr);
  place(3, home() / "bin");
  EXPECT_EQ(which(keep(qz_dlopen2_ex((std::string("./") + kLib).c_str()))), 3);
  place(1, work());
  EXPECT_EQ(which(keep(qz_dlopen2_ex(kLib))), 1);
}

TEST_F(DlTest, LengthLimits) {
  place(1, work());
  // Steps refuse names over 256 characters; the _ex form refuses composed
  // paths over 512 characters.
  std::string longname = std::string(300, 'a');
  EXPECT_EQ(qz_dlopen_curr_path(longname.c_str()), nullptr);
  EXPECT_EQ(qz_dlopen_curr_path_dll(longname.c_str()), nullptr);
  const std::string dots = "./" + std::string(600, '/') + kLib;  // a path the system would accept
  EXPECT_EQ(qz_dlopen_curr_path_ex(dots.c_str()), nullptr);
  std::string padded = std::string(200, '/') + "." + std::string(50, '/') + kLib;  // 270 characters
  EXPECT_EQ(qz_dlopen_curr_path(padded.c_str()), nullptr);
  EXPECT_EQ(which(keep(qz_dlopen_curr_path_ex(padded.c_str()))), 1);
  EXPECT_EQ(qz_dlopen2(""), nullptr);
  EXPECT_EQ(qz_dlopen2(nullptr), nullptr);
}

TEST_F(DlTest, ErrorTextAndSymbols) {
  EXPECT_EQ(qz_dlopen2("libqzt_no_such_library.so"), nullptr);
  const char* text = qz_dlerror();
  EXPECT_NE(std::string(text).find("libqzt_no_such_library.so"), std::string::npos) << text;
  qz_dlmsg_free(text);
  // The loader's text is read once; afterwards there is none.
  EXPECT_STREQ(qz_dlerror(), "Unknown error code");

  place(1, work());
  void* h = qz_dlopen2(kLib);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(qz_dlsym(h, "no_such_symbol"), nullptr);
  EXPECT_STRNE(qz_dlerror(), "Unknown error code");
  EXPECT_NE(qz_dlsym(h, "qzt_probe_id"), nullptr);
  EXPECT_EQ(qz_dlclose(h), 0);
}

TEST(DlAsmDeathTest, AsmNameIsRefusedWithAMessageOnlyWhenConsoleIsOn) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(qz_dlopen2("+DATA/libz.so"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EXIT(
      {
        aq_enable_print();
        std::exit(qz_dlopen2("+DATA/libz.so") == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Failed to load dynamic library from ASM filesystem");
}

}  // namespace
