// The committed catalogue sources are what the generator makes of the data
// file: regenerate into a scratch folder and compare byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

TEST(IniGenerator, CommittedSourcesMatchTheDataFile) {
  TempDir dir("qzinigen_");
  ASSERT_FALSE(dir.path.empty());
  const std::string src = QZ_SOURCE_DIR;
  const std::string cmd = "python3 '" + src + "/tools/gen_ini_catalogue.py' '" + dir.path + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  for (const char* f : {"ini_catalogue_gen.h", "ini_catalogue_gen.cpp"}) {
    const std::string made = read_file(dir / f);
    ASSERT_FALSE(made.empty()) << f;
    EXPECT_TRUE(made == read_file(src + "/src/cfg_dll/" + f)) << f << " differs: run tools/gen_ini_catalogue.py";
  }
}
