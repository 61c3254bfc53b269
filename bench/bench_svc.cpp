// Reading a client service file of 1,000 services, as every login does:
// read/qz/1000 fills the record with the library's reader; read/getline/1000
// reads the same bytes and splits them into lines with std::getline,
// tokenising each line into key and value with std::string_view.  Releasing
// the filled record is not part of the read; cycle/qz/1000 times read and
// release together.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "util/conf_svc.h"

namespace {

// The file is written on the first call; later calls return the same path and ignore n. The three
// benchmarks below register 1000, so they read the same bytes and the setup stays out of their
// timed loops.
const std::string& svc_file(int n) {
  static std::string path;
  if (!path.empty()) return path;
  char dir[] = "/tmp/qzbenchXXXXXX";
  const char* made = mkdtemp(dir);
  if (made == nullptr) std::abort();
  static std::string folder;
  folder = made;
  // An exit handler takes no arguments, so the folder name has to be static. Being constructed
  // before the handler is registered, it is still alive when the handler runs.
  std::atexit([] { std::filesystem::remove_all(folder); });
  path = folder + "/qz_svc.conf";
  std::ostringstream o;
  o << "# client service file\nTIME_ZONE=(480)\nLANGUAGE=(EN)\nCHAR_CODE=(PG_UTF8)\nSWITCH_TIMES=(3)\n"
       "SWITCH_INTERVAL=(200)\nCONNECT_TIMEOUT=(5000)\nRECONNECTERRORS=(-70019,-70028)\n\n";
  // The division and remainder by 250 keep the octets in range: service 999 gets 3 as its third
  // octet and 249 as its last.
  for (int i = 0; i < n; i++)
    o << "svc_" << i << "=(192.168." << (i / 250) << "." << (i % 250) << ":5236,192.168.9." << (i % 250)
      << ":5237)\n";
  // Every tenth service also gets a section of its own, 100 sections of three settings for 1,000
  // services.
  for (int i = 0; i < n; i += 10)
    o << "\n[svc_" << i << "]\nLOGIN_MODE=(1)\nRW_SEPARATE=(1)\nRW_PERCENT=(25)\n";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a reader sees the path.
  std::ofstream(path) << o.str();
  return path;
}

// Sizes the string from the end offset, then reads with pread at offset 0, so the position moved
// by lseek does not matter. A failed open gives an empty string, and a short read cuts the string
// to the bytes received.
std::string slurp(const std::string& path) {
  std::string s;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  off_t size = lseek(fd, 0, SEEK_END);
  s.resize(static_cast<size_t>(size));
  ssize_t got = pread(fd, s.data(), s.size(), 0);
  s.resize(got > 0 ? static_cast<size_t>(got) : 0);
  close(fd);
  return s;
}

// The result points into the caller's text and copies nothing. A carriage return is dropped at the
// back alone, for lines ending in CR LF.
std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  return v;
}

void read_qz(benchmark::State& st) {
  const std::string& path = svc_file(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    conf_global g;
    conf_get_global_conf_value_with_path(CONF_FLAG_DPI, path.c_str(), &g);
    benchmark::DoNotOptimize(g.svcs.count);
    st.PauseTiming();
    conf_destroy_global_conf(&g);
    st.ResumeTiming();
  }
}

void read_getline(benchmark::State& st) {
  const std::string& path = svc_file(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    // The file is opened and read again in each iteration, inside the timing, because the
    // library's reader is also given just a path.
    std::istringstream in(slurp(path));
    std::string line;
    size_t pairs = 0;
    while (std::getline(in, line)) {
      std::string_view v = trim(line);
      // Section headers are skipped without being remembered, so settings below them count as
      // ordinary pairs: 7 global settings, 1,000 services and 300 section settings make 1,307.
      if (v.empty() || v[0] == '#' || v[0] == ';' || v[0] == '[') continue;
      size_t eq = v.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view key = trim(v.substr(0, eq));
      std::string_view rest = trim(v.substr(eq + 1));
      if (rest.empty() || rest[0] != '(') continue;
      size_t close = rest.find(')');
      if (close == std::string_view::npos) continue;
      // The closing bracket's index counts the opening one, hence the minus one: in "(480)" it is
      // 4, so three characters are taken from index 1.
      std::string_view value = trim(rest.substr(1, close - 1));
      benchmark::DoNotOptimize(key.data());
      benchmark::DoNotOptimize(value.data());
      pairs++;
    }
    benchmark::DoNotOptimize(pairs);
  }
}

void cycle_qz(benchmark::State& st) {
  const std::string& path = svc_file(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    conf_global g;
    conf_get_global_conf_value_with_path(CONF_FLAG_DPI, path.c_str(), &g);
    benchmark::DoNotOptimize(g.svcs.count);
    conf_destroy_global_conf(&g);
  }
}

}  // namespace

BENCHMARK(read_qz)->Name("read/qz")->Arg(1000);
BENCHMARK(read_getline)->Name("read/getline")->Arg(1000);
BENCHMARK(cycle_qz)->Name("cycle/qz")->Arg(1000);
