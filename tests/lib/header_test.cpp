// Every public header stands alone: included by itself (twice, so its
// guard is exercised) it compiles without a warning as C99 with
// -Wall -Wextra -pedantic and as C++17 with the same warnings.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kInclude = fs::path(QZ_SOURCE_DIR) / "include";

// One compile of a header alone, started: its pipe.
FILE* start_alone(const std::string& compiler, const std::string& flags, const std::string& header) {
  const std::string cmd = "printf '#include \"" + header + "\"\\n#include \"" + header +
                          "\"\\ntypedef int qz_header_probe;\\n' | '" + compiler + "' " + flags + " -Wall -Wextra " +
                          "-pedantic -Werror -fsyntax-only -I'" + kInclude.string() + "' - 2>&1";
  return popen(cmd.c_str(), "r");
}

// The compiler's messages; "exit N" when it failed without a message.
std::string finish(FILE* p) {
  if (p == nullptr) return "cannot run the compiler";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (out.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) out = "exit " + std::to_string(status);
  return out;
}

std::set<std::string> public_headers() {
  std::set<std::string> out{"qzdpi.h"};
  for (const auto& e : fs::directory_iterator(kInclude / "qz"))
    if (e.path().extension() == ".h") out.insert("qz/" + e.path().filename().string());
  return out;
}

}  // namespace

TEST(PublicHeaders, EachCompilesAloneAsC99AndCxx17WithoutWarnings) {
  const auto headers = public_headers();
  ASSERT_GT(headers.size(), 40u);
  // Four compiles at a time.
  struct job {
    std::string what;
    FILE* pipe;
  };
  std::vector<job> jobs;
  auto drain = [&jobs] {
    for (auto& j : jobs) EXPECT_EQ(finish(j.pipe), "") << j.what;
    jobs.clear();
  };
  for (const auto& h : headers) {
    jobs.push_back({h + " as C99", start_alone(QZ_C_COMPILER, "-std=c99 -x c", h)});
    jobs.push_back({h + " as C++17", start_alone(QZ_CXX_COMPILER, "-std=c++17 -x c++", h)});
    if (jobs.size() >= 4) drain();
  }
  drain();
}
