// Reading the parameter file: our reader of the file the rewriter writes
// with every row local, against libinih's ini_parse with a handler that
// cuts "#" comments, finds the name in a std::unordered_map and converts
// the value into the same slots; and the catalogue's name look-up (every
// name in lower case) against a std::unordered_map of the folded names.
#include <benchmark/benchmark.h>
#include <ini.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "support/qzenv.h"

namespace {

// Compares two ways of loading one generated parameter file and two ways of finding a parameter by
// name. The file is written on first use, and its path, kept here, is reused by both loaders. Both
// loaders fill the same global record, overwriting it on each iteration.
std::string g_path;

// The file the rewriter writes from the defaults with every row local.
const std::string& ini_file() {
  // A path is stored only after the write succeeded, so a non-empty one means the file is
  // complete.
  if (!g_path.empty()) return g_path;
  ini_set_default_value_low(&default_ini_info, 0, 0);
  ini_set_default_value_low(&temp_ini_info, 0, 0);
  std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&temp_ini_info, INI_INSTANCE_NAME)), "QZSVR");
  for (u32 i = 0; i < INI_N_PARAS; i++) ini_item_set_local(&qzini_alter_array_1[i]);
  for (u32 i = 0; i < INI_N_PARAS; i++)
    if (qzini_alter_array_1[i].infile == 2) qzini_alter_array_1[i].infile = 1;  // every row written
  ini_text text = {nullptr, 0, 0};
  // Fills text with a buffer that is released below with os_free, once it has been written out.
  if (ini_gen_ini_cache_in_mem(nullptr, nullptr, &text) != 0) std::abort();
  // mkstemp replaces the X characters in place, so tmpl holds the real name afterwards.
  char tmpl[] = "/tmp/bench_ini_XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0 || write(fd, text.data, text.len) != static_cast<ssize_t>(text.len)) std::abort();
  close(fd);
  os_free(text.data);
  g_path = tmpl;
  std::atexit([] { unlink(g_path.c_str()); });
  return g_path;
}

void iniload_qz(benchmark::State& st) {
  const std::string& path = ini_file();
  qzenv env = qz_test::make_env();
  for (auto _ : st) {
    const i32 rc = ini_read_info_for_posix_low(&env, path.c_str(), &temp_ini_info, 0, 0, 1, 0);
    if (rc != 0) {
      std::fprintf(stderr, "read failed: %d\n", rc);
      std::abort();
    }
    benchmark::ClobberMemory();
  }
  ini_clear_trash(&temp_ini_info);
}

struct inih_ctx {
  std::unordered_map<std::string, u32> names;
  ini_info* rec;
};

// Returns 1 even for an unknown name, since inih takes 0 as an error. Values are cut at the first
// # and then trimmed at the end: "8 # note" becomes "8".
int inih_handler(void* user, const char*, const char* name, const char* value) {
  inih_ctx* c = static_cast<inih_ctx*>(user);
  auto it = c->names.find(name);
  if (it == c->names.end()) return 1;
  const u32 i = it->second;
  std::string v(value);
  const size_t hash = v.find('#');
  if (hash != std::string::npos) v.erase(hash);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  u8* slot = ini_rec_slot(c->rec, i);
  if (ini_para_is_string(i)) {
    const u32 w = ini_para_width_arr[i];
    // The strict comparison leaves room for the terminator: width 8 takes at most 7 characters. A
    // longer string, or one for a long-text row, leaves the slot unchanged.
    if (w != 0 && v.size() < w && !ini_is_long_text(i)) std::memcpy(slot, v.c_str(), v.size() + 1);
  } else if (ini_para_is_double(i)) {
    const double d = strtod(v.c_str(), nullptr);
    std::memcpy(slot, &d, 8);
  } else {
    // Base 0 accepts prefixes, so 0x10 gives 16. A value of -1 wraps in strtoul and becomes -1
    // again in the cast.
    const i32 n = static_cast<i32>(strtoul(v.c_str(), nullptr, 0));
    std::memcpy(slot, &n, 4);
  }
  return 1;
}

void iniload_inih(benchmark::State& st) {
  const std::string& path = ini_file();
  inih_ctx c;
  for (u32 i = 0; i < INI_N_PARAS; i++) c.names.emplace(qzini_alter_array_1[i].name, i);
  c.rec = &temp_ini_info;
  for (auto _ : st) {
    // Only negative results abort, such as a file that cannot be opened; inih reports a parse
    // error as a positive line number.
    if (ini_parse(path.c_str(), inih_handler, &c) < 0) std::abort();
    benchmark::ClobberMemory();
  }
}

// Lower-casing is done up front, so neither look-up benchmark times it.
std::vector<std::string> lower_names() {
  std::vector<std::string> out;
  for (u32 i = 0; i < INI_N_PARAS; i++) {
    std::string s = qzini_alter_array_1[i].name;
    for (char& ch : s) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    out.push_back(s);
  }
  return out;
}

void ininame_qz(benchmark::State& st) {
  const auto names = lower_names();
  for (auto _ : st)
    for (const auto& n : names) benchmark::DoNotOptimize(ini_get_qzini_array_index(n.c_str()));
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * INI_N_PARAS);
}

void ininame_map(benchmark::State& st) {
  const auto names = lower_names();
  std::unordered_map<std::string, u32> map;
  for (u32 i = 0; i < INI_N_PARAS; i++) map.emplace(qzini_alter_array_1[i].name, i);
  // Declared outside the loop so that its buffer is reused between look-ups.
  std::string key;
  for (auto _ : st)
    for (const auto& n : names) {
      key = n;
      // Folding the case is timed, as it is part of finding a name given in lower case.
      for (char& ch : key) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      auto it = map.find(key);
      benchmark::DoNotOptimize(it);
    }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * INI_N_PARAS);
}

}  // namespace

BENCHMARK(iniload_qz)->Name("iniload/qz/full");
BENCHMARK(iniload_inih)->Name("iniload/inih/full");
// The number in the name is fixed text; the item count comes from INI_N_PARAS.
BENCHMARK(ininame_qz)->Name("ininame/qz/1144");
BENCHMARK(ininame_map)->Name("ininame/unordered_map/1144");
