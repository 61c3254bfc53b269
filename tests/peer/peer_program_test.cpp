// The qzpeer program's command line: --help lists every option the
// program takes, one line each, and an option it does not take is refused
// with the same list.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/shell_quote.h"

namespace {

// The program's exit status and what it wrote to the stream asked for.
int run(const std::string& args, bool err, std::string* out) {
  // Redirections apply from left to right: stderr is first joined to the pipe and then stdout is
  // dropped; the other way round both would be lost. The path is quoted but args is not, so the
  // shell splits it into separate arguments.
  const std::string cmd = sh_quote(QZPEER_PATH) + " " + args + (err ? " 2>&1 >/dev/null" : " 2>/dev/null");
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  // The pipe has been read to its end by now, so the program was not cut off while writing. The -1
  // for an abnormal end cannot be mistaken for an exit status, which is 0 to 255.
  const int st = ::pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A newline at the end adds no empty line: "a\nb\n" gives two lines. The line count in the help
// test depends on this.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    const size_t e = s.find('\n', at);
    out.push_back(s.substr(at, e == std::string::npos ? std::string::npos : e - at));
    at = e == std::string::npos ? s.size() : e + 1;
  }
  return out;
}

const char* const OPTIONS[] = {"--port",    "--unix",    "--udp",      "--ipc",      "--user",     "--password",
                               "--demo",    "--bfile-dir", "--standby", "--fe-owner", "--fe-column", "--rs-cache",
                               "--ipc-answer-ms", "--row-work-us", "--lob-inrow-max",
                               "--first-rows", "--fetch-rows",
                               "--help"};

}  // namespace

TEST(PeerProgram, HelpListsEveryOptionOnALineOfItsOwn) {
  std::string out;
  ASSERT_EQ(run("--help", false, &out), 0);
  const std::vector<std::string> l = lines(out);
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l[0].rfind("usage: qzpeer", 0), 0u) << l[0];
  for (const char* o : OPTIONS) {
    SCOPED_TRACE(o);
    int found = 0;
    for (const std::string& line : l) {
      const size_t at = line.find_first_not_of(' ');
      // The blank after the name is part of the match, so "--ipc" does not also match the line of
      // "--ipc-answer-ms".
      if (at != std::string::npos && line.compare(at, std::string(o).size() + 1, std::string(o) + " ") == 0) {
        ++found;
        EXPECT_GT(line.size(), 30u) << "no help text: " << line;
      }
    }
    EXPECT_EQ(found, 1);
  }
  // One usage line and 18 options make 19 lines, so a new option needs its entry in OPTIONS too.
  EXPECT_EQ(l.size(), 1 + sizeof OPTIONS / sizeof OPTIONS[0]);  // nothing it does not take
}

TEST(PeerProgram, AnOptionItDoesNotTakeIsRefusedWithTheList) {
  for (const char* args :
       {"--port 0 --nope 1", "--port", "--demo tables --port 0", "--standby 0 --port 0", "--rs-cache 1 --port 0",
        "--lob-inrow-max 1000 --port 0", "--demo rows --lob-inrow-max 32769 --port 0",
        "--demo rows --lob-inrow-max -1 --port 0", "--demo rows --lob-inrow-max 1k --port 0",
        "--first-rows 5 --port 0", "--demo rows --fetch-rows 0 --port 0", "--demo rows --first-rows -1 --port 0",
        "--demo rows --fetch-rows 4x --port 0"}) {
    SCOPED_TRACE(args);
    std::string err;
    EXPECT_EQ(run(args, true, &err), 2);
    EXPECT_NE(err.find("qzpeer:"), std::string::npos) << err;
  }
  std::string err;
  run("--port 0 --nope 1", true, &err);
  // This name is not among the arguments given, so it can only come from the printed list.
  EXPECT_NE(err.find("--bfile-dir"), std::string::npos);
}
