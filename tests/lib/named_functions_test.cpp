// Functions the library carries under their own names (named_functions.txt,
// beside this file), whether their work is their own or shared with a
// sibling.  An exported one is defined in the static archive as a C name,
// listed in src/exports.txt as a function and exported by the shared
// library; a hidden one (the client's internals) is defined in the archive
// with external linkage, as a C name or a C++ function at namespace scope,
// and neither listed nor exported.  A name dropped, renamed or hidden turns
// this test red.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_lines.h"

namespace {

struct listed {
  std::string name;
  bool exported;
};

std::vector<listed> read_list(const std::string& path) {
  std::vector<listed> out;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::set<std::string> seen;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string name, kind, rest;
    f >> name >> kind >> rest;
    if (name.empty() || (kind != "exported" && kind != "hidden") || !rest.empty()) {
      ADD_FAILURE() << "bad line: " << line;
      continue;
    }
    if (!seen.insert(name).second) ADD_FAILURE() << "listed twice: " << name;
    out.push_back({name, kind == "exported"});
  }
  return out;
}

// src/exports.txt: name -> 1 for a data object, 0 for a function.
std::map<std::string, bool> read_exports() {
  std::map<std::string, bool> out;
  for (const auto& l : run_lines(std::string("grep -E '^[A-Za-z_]' '") + QZ_SOURCE_DIR + "/src/exports.txt'")) {
    const size_t sp = l.find(' ');
    out[l.substr(0, sp)] = sp != std::string::npos && l.compare(sp + 1, std::string::npos, "data") == 0;
  }
  return out;
}

// Global function definitions ("T", "W") that nm lists: C names as they
// stand in c_names, functions of C++ linkage at namespace scope by their
// unmangled name in cxx_names.
void global_functions(const std::string& nm_cmd, std::set<std::string>* c_names, std::set<std::string>* cxx_names) {
  for (const auto& l : run_lines(nm_cmd)) {
    const size_t sym = l.rfind(' ');
    if (sym == std::string::npos || sym < 2) continue;
    const char kind = l[sym - 1];
    if (kind != 'T' && kind != 'W') continue;
    const std::string s = l.substr(sym + 1);
    c_names->insert(s);
    if (s.compare(0, 2, "_Z") != 0) continue;
    size_t i = 2, len = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') len = len * 10 + static_cast<size_t>(s[i++] - '0');
    if (len != 0 && i + len <= s.size()) cxx_names->insert(s.substr(i, len));
  }
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += " " + n;
  return out;
}

}  // namespace

TEST(NamedFunctions, DefinedAndExportedExactlyWhereTheyBelong) {
  const std::vector<listed> names = read_list(std::string(QZ_SOURCE_DIR) + "/tests/lib/named_functions.txt");
  ASSERT_GT(names.size(), 5000u);
  const std::map<std::string, bool> exports = read_exports();
  ASSERT_FALSE(exports.empty());
  std::set<std::string> archive, archive_cxx, dynamic, dynamic_cxx;
  global_functions(std::string("nm --defined-only '") + QZ_STATIC_LIB + "' 2>/dev/null", &archive, &archive_cxx);
  global_functions(std::string("nm -D --defined-only '") + QZ_SHARED_LIB + "' 2>/dev/null", &dynamic, &dynamic_cxx);
  ASSERT_FALSE(archive.empty());
  ASSERT_FALSE(dynamic.empty());
  std::vector<std::string> missing, not_c, not_listed, listed_as_data, not_exported, listed_hidden, exported_hidden;
  for (const listed& n : names) {
    const auto e = exports.find(n.name);
    if (n.exported) {
      if (archive.count(n.name) == 0) (archive_cxx.count(n.name) != 0 ? not_c : missing).push_back(n.name);
      if (e == exports.end()) not_listed.push_back(n.name);
      else if (e->second) listed_as_data.push_back(n.name);
      if (dynamic.count(n.name) == 0) not_exported.push_back(n.name);
    } else {
      if (archive.count(n.name) == 0 && archive_cxx.count(n.name) == 0) missing.push_back(n.name);
      if (e != exports.end()) listed_hidden.push_back(n.name);
      if (dynamic.count(n.name) != 0 || dynamic_cxx.count(n.name) != 0) exported_hidden.push_back(n.name);
    }
  }
  EXPECT_TRUE(missing.empty()) << "not defined in the static archive:" << joined(missing);
  EXPECT_TRUE(not_c.empty()) << "exported but defined with C++ linkage:" << joined(not_c);
  EXPECT_TRUE(not_listed.empty()) << "exported but not in src/exports.txt:" << joined(not_listed);
  EXPECT_TRUE(listed_as_data.empty()) << "listed in src/exports.txt as data:" << joined(listed_as_data);
  EXPECT_TRUE(not_exported.empty()) << "not exported by the shared library:" << joined(not_exported);
  EXPECT_TRUE(listed_hidden.empty()) << "hidden but listed in src/exports.txt:" << joined(listed_hidden);
  EXPECT_TRUE(exported_hidden.empty()) << "hidden but exported by the shared library:" << joined(exported_hidden);
}
