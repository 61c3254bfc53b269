// Checks on the symbols of the static archive's objects: no object of the
// library references a throwing or unwinding entry of the C++ runtime, and
// every call (or data reference) from one module into another follows an
// edge of src/layers.txt.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "layers_file.h"
#include "run_lines.h"

// "archive:member: U symbol" lines of nm; a throw helper of the standard
// library (std::__throw_*), the exception machinery or the unwinder's
// resume entry means an object can end or unwind its host.
TEST(ArchiveSymbols, NoObjectReferencesAThrowOrUnwindEntry) {
  const auto lines = run_lines(std::string("nm -A -u '") + QZ_STATIC_LIB + "' 2>/dev/null");
  ASSERT_FALSE(lines.empty());
  const std::regex bad(R"(^[^:]*:([^:]+):\s+U\s+(__cxa_throw|__cxa_rethrow|__cxa_allocate_exception|)"
                       R"(__cxa_begin_catch|_Unwind_Resume|__gxx_personality_v0|_ZSt\d+__throw_\w+)$)");
  for (const auto& l : lines) {
    std::smatch m;
    if (std::regex_match(l, m, bad)) ADD_FAILURE() << m[1] << " references " << m[2];
  }
}

namespace {

namespace fs = std::filesystem;

// Archive member ("utl_path.cpp.o") -> module (the first folder under src/;
// the room for the client's files).
std::map<std::string, std::string> member_modules() {
  std::map<std::string, std::string> m;
  const fs::path src = fs::path(QZ_SOURCE_DIR) / "src";
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const auto ext = e.path().extension();
    if (!e.is_regular_file() || (ext != ".cpp" && ext != ".c")) continue;
    const std::string mod = module_of_path(e.path().lexically_relative(src));
    const std::string member = e.path().filename().string() + ".o";
    EXPECT_TRUE(m.emplace(member, mod).second) << "two sources named " << e.path().filename()
                                               << ": their archive members clash";
  }
  return m;
}

}  // namespace

// An undefined symbol of a module's object that another module defines is a
// use of that module: its edge must be in src/layers.txt.  Strong
// definitions decide; a symbol only weakly defined (inline functions, weak
// hooks) counts for every module that defines it.
TEST(ArchiveSymbols, CallsCrossModulesOnlyAlongListedEdges) {
  const layers_file layers = read_layers_file(fs::path(QZ_SOURCE_DIR) / "src/layers.txt");
  const auto modules = member_modules();
  const std::regex line(R"(^[^:]*:([^:]+):\s*[0-9a-f]*\s+([A-Za-z])\s+(\S+)$)");
  std::map<std::string, std::set<std::string>> strong, weak;  // symbol -> modules
  for (const auto& l : run_lines(std::string("nm -A --defined-only '") + QZ_STATIC_LIB + "' 2>/dev/null")) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    auto mod = modules.find(m[1]);
    if (mod == modules.end()) continue;
    const char t = m[2].str()[0];
    (t == 'T' || t == 'D' || t == 'B' || t == 'R' || t == 'C' ? strong : weak)[m[3]].insert(mod->second);
  }
  ASSERT_FALSE(strong.empty());
  std::map<std::pair<std::string, std::string>, std::set<std::string>> unlisted;  // edge -> examples
  for (const auto& l : run_lines(std::string("nm -A -u '") + QZ_STATIC_LIB + "' 2>/dev/null")) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    auto mod = modules.find(m[1]);
    if (mod == modules.end()) continue;
    const std::set<std::string>* def = nullptr;
    if (auto s = strong.find(m[3]); s != strong.end()) def = &s->second;
    else if (auto w = weak.find(m[3]); w != weak.end()) def = &w->second;
    if (def == nullptr || def->count(mod->second)) continue;
    for (const auto& to : *def)
      if (!layers.allows(mod->second, to)) {
        auto& ex = unlisted[{mod->second, to}];
        if (ex.size() < 4) ex.insert(m[1].str() + " uses " + m[3].str());
      }
  }
  for (const auto& [edge, ex] : unlisted) {
    std::string list;
    for (const auto& e : ex) list += "\n    " + e;
    ADD_FAILURE() << "edge " << edge.first << " -> " << edge.second << " is not in src/layers.txt:" << list;
  }
}

// Every descriptor of the library is close-on-exec from the call that makes
// it, so only the two places that add the flag may call the system's
// makers of descriptors: the open gate (files, directories, streams) and
// the OS layer's makers of the rest.  Any other object that references one
// makes a descriptor a program the host execs would inherit.
TEST(ArchiveSymbols, OnlyTheCloseOnExecMakersMakeDescriptors) {
  const std::set<std::string> makers = {
      "open",      "open64",       "__open_2",     "__open64_2",  "openat",         "openat64",
      "__openat_2", "__openat64_2", "creat",       "creat64",     "fopen",          "fopen64",
      "freopen",   "freopen64",    "popen",        "pipe",        "pipe2",          "socket",
      "socketpair", "accept",      "accept4",      "eventfd",     "epoll_create",   "epoll_create1",
      "timerfd_create", "signalfd", "memfd_create", "dup",        "dup2",           "dup3",
      "inotify_init", "inotify_init1", "mkstemp",  "mkstemp64",   "mkostemp",       "mkostemp64",
      "mkstemps",  "mkostemps",    "tmpfile",      "tmpfile64",   "shm_open",       "opendir",
      "posix_openpt", "fanotify_init", "userfaultfd"};
  const std::set<std::string> allowed = {"os_open.cpp.o", "os_fd.cpp.o"};
  const std::regex line(R"(^[^:]*:([^:]+):\s+U\s+([^@\s]+)(@.*)?$)");
  std::set<std::string> seen_allowed;
  for (const auto& l : run_lines(std::string("nm -A -u '") + QZ_STATIC_LIB + "' 2>/dev/null")) {
    std::smatch m;
    if (!std::regex_match(l, m, line) || makers.count(m[2]) == 0) continue;
    if (allowed.count(m[1])) seen_allowed.insert(m[1]);
    else ADD_FAILURE() << m[1] << " calls " << m[2] << " itself: use os_open_gate, os_fopen_gate or os/os_fd.h";
  }
  // The check reads what it thinks it reads: the makers themselves are seen.
  EXPECT_EQ(seen_allowed, allowed);
}

// The value conversions' public headers are named after the sources that
// define their names: what src/exports.txt lists under qz/conv.h is
// defined in a conv_*.cpp, under qz/d2c.h in a d2c_*.cpp, and so on.
TEST(ArchiveSymbols, ConversionHeadersAreNamedAfterTheirSources) {
  std::map<std::string, std::string> stem_of;  // exported name -> "conv"
  {
    FILE* f = std::fopen(QZ_SOURCE_DIR "/src/exports.txt", "r");
    ASSERT_NE(f, nullptr);
    const std::regex section(R"(^\[qz/(conv|d2c|c2d|d2cex)\.h\]$)");
    char buf[512];
    std::string stem;
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
      std::string l(buf);
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      std::smatch m;
      if (!l.empty() && l[0] == '[') stem = std::regex_match(l, m, section) ? m[1].str() : "";
      else if (!stem.empty() && !l.empty() && l[0] != '#') stem_of[l.substr(0, l.find(' '))] = stem;
    }
    std::fclose(f);
  }
  ASSERT_GT(stem_of.size(), 800u);
  std::map<std::string, std::string> member_of;  // defined name -> "d2c_num.cpp.o"
  const std::regex def(R"(^[^:]*:([^:]+):[0-9a-f]+\s+[TDRB]\s+(\S+)$)");
  for (const auto& l : run_lines(std::string("nm -A --defined-only '") + QZ_STATIC_LIB + "' 2>/dev/null")) {
    std::smatch m;
    if (std::regex_match(l, m, def)) member_of.emplace(m[2], m[1]);
  }
  for (const auto& [name, stem] : stem_of) {
    const auto it = member_of.find(name);
    if (it == member_of.end()) {
      ADD_FAILURE() << name << " is not defined in the archive";
      continue;
    }
    EXPECT_EQ(it->second.rfind(stem + "_", 0), 0u) << name << " (qz/" << stem << ".h) is defined in " << it->second;
  }
}
