// Reading a 10,000-line qznetsvr.ini (200 servers of 9 users, cached by
// the kernel): our start (reader, callbacks, validation) and emptying
// against libinih's ini_parse with a handler that builds the same entries
// (names upper-cased, integers converted, addresses split, ids and names
// in std::unordered_map).
#include <benchmark/benchmark.h>
#include <ini.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qz/netsvr.h"

namespace {

// Times two loads of one generated configuration file. The first benchmark to run has netsvr_file
// write the text and keep its path in g_path; the later one reuses that path, so both parse the
// same bytes. One side calls the library's init and teardown in each iteration, the other lets
// ini_parse feed inih_handler, which fills a fresh inih_model. A load that returns an error aborts
// the process, so no time is reported for it.
std::string g_path;

// The text has 2 global lines, 4 for the NETCFG section and 200 * (4 + 9 * 5) for the servers and
// their users, 9,806 lines in all.
const std::string& netsvr_file() {
  if (!g_path.empty()) return g_path;
  std::string t = "HB_TIMEOUT = 30\nSVR_CELL_NUM = 16\n";
  t += "[NETCFG]\nNETSVR_ID = 0\nNETSVR_NAME = CFG\nNETSVR_ADDR = 127.0.0.1:6000\n";
  int uid = 0;
  for (int s = 1; s <= 200; s++) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "[NETSVR]\nNETSVR_ID = %d\nNETSVR_NAME = SVR%d\nNETSVR_ADDR = 127.0.0.1:%d\n", s, s,
                  7000 + s);
    t += buf;
    // uid runs on across servers, so user ids 0 to 1799 are unique: server 2 starts with user 9 on
    // port 20009.
    for (int u = 0; u < 9; u++, uid++) {
      std::snprintf(buf, sizeof buf,
                    "[NETUSR]\nNETSVR_ID = %d\nNETUSR_ID = %d\nNETUSR_NAME = INST%d\nNETUSR_ADDR = 127.0.0.1:%d\n", s,
                    uid, uid, 20000 + uid);
      t += buf;
    }
  }
  char tmpl[] = "/tmp/bench_netsvr_XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0 || write(fd, t.data(), t.size()) != static_cast<ssize_t>(t.size())) std::abort();
  close(fd);
  g_path = tmpl;
  // g_path was constructed before this registration, so it is destroyed after the handler has run
  // and c_str() is still valid there.
  std::atexit([] { unlink(g_path.c_str()); });
  return g_path;
}

void cfg_load_qz(benchmark::State& st) {
  const std::string& path = netsvr_file();
  for (auto _ : st) {
    const i32 rc = netsvr_cfg_sys_init(nullptr, "INST0", path.c_str());
    if (rc != 0) {
      std::fprintf(stderr, "read failed: %d\n", rc);
      std::abort();
    }
    // Emptying is part of the timed work, as is the destruction of the inih_model at the end of
    // each iteration on the other side.
    netsvr_cfg_sys_destroy_ex(nullptr);
  }
  netsvr_cfg_sys_destroy(nullptr);
}

struct svr_entry {
  int id = -1;
  std::string name;
  std::vector<std::pair<std::string, int>> addrs;
};
struct usr_entry {
  int id = -1, svr_id = -1, port = 0;
  std::string name, addr;
};
// The vectors own the entries through unique_ptr, so an entry keeps its address when a vector
// grows and the raw pointers in the maps stay valid.
struct inih_model {
  std::vector<std::unique_ptr<svr_entry>> svrs;
  std::vector<std::unique_ptr<usr_entry>> usrs;
  std::unordered_map<int, svr_entry*> svr_by_id;
  std::unordered_map<std::string, svr_entry*> svr_by_name;
  std::unordered_map<int, usr_entry*> usr_by_id;
  std::unordered_map<std::string, usr_entry*> usr_by_name;
  std::unordered_map<std::string, long> globals;
  std::string section;
  int lineno = 0;
};

std::string upper(const char* s) {
  std::string u(s);
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF.
  for (char& c : u) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return u;
}

std::pair<std::string, int> split_addr(const std::string& item) {
  const size_t colon = item.rfind(':');
  return {item.substr(0, colon), std::atoi(item.c_str() + colon + 1)};
}

// Keys other than the opening NETSVR_ID write to the last entry, so the file must give that key
// first; back() on an empty vector is undefined.
int inih_handler(void* user, const char* section, const char* name, const char* value) {
  auto* m = static_cast<inih_model*>(user);
  // inih reports a section per key: a new entry begins when a key of its
  // section kind repeats the first key (each entry starts with NETSVR_ID).
  const std::string key = upper(name);
  const std::string sect = upper(section);
  if (key == "NETSVR_ID" && (sect == "NETSVR" || sect == "NETCFG")) {
    m->svrs.emplace_back(new svr_entry);
    m->svrs.back()->id = static_cast<int>(strtoul(value, nullptr, 0));
    m->svr_by_id[m->svrs.back()->id] = m->svrs.back().get();
  } else if (key == "NETSVR_NAME") {
    m->svrs.back()->name = upper(value);
    m->svr_by_name[m->svrs.back()->name] = m->svrs.back().get();
  } else if (key == "NETSVR_ADDR") {
    std::string v(value);
    size_t start = 0;
    // Takes slash-separated items: "a:1/b:2" gives a:1, then b:2. At the last item slash is npos
    // and substr takes the rest.
    for (;;) {
      const size_t slash = v.find('/', start);
      m->svrs.back()->addrs.push_back(split_addr(v.substr(start, slash - start)));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  } else if (key == "NETSVR_ID" && sect == "NETUSR") {
    m->usrs.emplace_back(new usr_entry);
    m->usrs.back()->svr_id = static_cast<int>(strtoul(value, nullptr, 0));
  } else if (key == "NETUSR_ID") {
    m->usrs.back()->id = static_cast<int>(strtoul(value, nullptr, 0));
    m->usr_by_id[m->usrs.back()->id] = m->usrs.back().get();
  } else if (key == "NETUSR_NAME") {
    m->usrs.back()->name = upper(value);
    m->usr_by_name[m->usrs.back()->name] = m->usrs.back().get();
  } else if (key == "NETUSR_ADDR") {
    auto a = split_addr(value);
    m->usrs.back()->addr = a.first;
    m->usrs.back()->port = a.second;
  } else {
    // Reached by HB_TIMEOUT and SVR_CELL_NUM, which stand before the first section.
    m->globals[key] = static_cast<long>(strtoul(value, nullptr, 0));
  }
  // inih takes nonzero as success; returning 0 would make ini_parse report an error.
  return 1;
}

void cfg_load_inih(benchmark::State& st) {
  const std::string& path = netsvr_file();
  for (auto _ : st) {
    inih_model m;
    if (ini_parse(path.c_str(), inih_handler, &m) != 0) std::abort();
    // 200 servers of 9 users must give 1800 distinct ids; a lost or merged user shows up here.
    if (m.usr_by_id.size() != 1800) std::abort();
    benchmark::DoNotOptimize(m);
  }
}

}  // namespace

BENCHMARK(cfg_load_qz)->Name("cfg_load/qz/10000")->Unit(benchmark::kMicrosecond);
BENCHMARK(cfg_load_inih)->Name("cfg_load/inih/10000")->Unit(benchmark::kMicrosecond);
