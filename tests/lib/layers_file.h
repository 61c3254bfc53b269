// Reading src/layers.txt, the module map of the library: which module owns
// each public header, which module may use which (one edge a line, with
// its reason), and the entry headers of the memory subsystem.  The client
// (src/dpi) is split by room: a file under src/dpi/<room>/ belongs to the
// module "dpi/<room>", and an edge "dpi -> X" to a module outside the
// client holds for every room.  The map also gives the rooms' floors,
// lowest first, and the upward parts: the calls up the floors that run
// through a function pointer (a room table's member or a hook), each with
// the room that calls it and the room whose function fills it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/source_text.h"

// One upward part: "up <part>: <caller> -> <owner>: <why>".
struct upward_part {
  std::string part;    // "dpi_room_steps.free_stmt", or a hook's setter
  std::string caller;  // the room that calls through it
  std::string owner;   // the room whose function fills it
  std::string why;
};

struct layers_file {
  std::set<std::pair<std::string, std::string>> edges;
  std::map<std::pair<std::string, std::string>, std::string> reason;
  std::map<std::string, std::string> owner;  // "qz/os.h" -> "os"
  std::set<std::string> entry;
  std::vector<std::string> floors;  // the client's rooms, lowest first
  std::vector<upward_part> parts;

  // A room's floor (0 the lowest), -1 for a name the floors do not hold.
  int floor_of(const std::string& room) const {
    for (size_t i = 0; i < floors.size(); ++i)
      if (floors[i] == room) return static_cast<int>(i);
    return -1;
  }

  // Whether module "from" may use module "to".
  bool allows(const std::string& from, const std::string& to) const {
    if (edges.count({from, to})) return true;
    return from.rfind("dpi/", 0) == 0 && to != "dpi" && to.rfind("dpi/", 0) != 0 && edges.count({"dpi", to});
  }
};

// The module of a path relative to src/ ("os/qz_rd.h" -> "os",
// "dpi/wire/msgbuf.h" -> "dpi/wire"); an include names its header the same way.
inline std::string module_of_path(const std::filesystem::path& rel) {
  auto it = rel.begin();
  if (it == rel.end()) return {};
  const std::string first = it->string();
  if (first != "dpi" || std::distance(rel.begin(), rel.end()) < 3) return first;
  return first + "/" + (++it)->string();
}

inline layers_file read_layers_file(const std::filesystem::path& path) {
  layers_file l;
  std::istringstream in(slurp(path));
  const std::regex edge(R"(^([a-z0-9_/]+)\s*->\s*([a-z0-9_/]+)\s*:\s*(\S.*)$)");
  const std::regex owner(R"(^include/(\S+\.h)\s*:\s*([a-z0-9_/]+)\s*$)");
  const std::regex up(R"(^up\s+([A-Za-z0-9_.]+)\s*:\s*([a-z0-9_/]+)\s*->\s*([a-z0-9_/]+)\s*:\s*(\S.*)$)");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("memory-entry:", 0) == 0) {
      std::istringstream w(line.substr(13));
      std::string h;
      while (w >> h) l.entry.insert(h);
    } else if (line.rfind("floors:", 0) == 0) {
      std::istringstream w(line.substr(7));
      std::string room;
      while (w >> room) l.floors.push_back(room);
    } else if (std::regex_match(line, m, up)) {
      l.parts.push_back({m[1], m[2], m[3], m[4]});
    } else if (std::regex_match(line, m, edge)) {
      EXPECT_TRUE(l.edges.emplace(m[1], m[2]).second) << "src/layers.txt: edge listed twice: " << line;
      l.reason[{m[1], m[2]}] = m[3];
    } else if (std::regex_match(line, m, owner)) {
      EXPECT_TRUE(l.owner.emplace(m[1], m[2]).second) << "src/layers.txt: header listed twice: " << line;
    } else {
      ADD_FAILURE() << "src/layers.txt: bad line: " << line;
    }
  }
  return l;
}

// The modules in cycles of the edge list: the strongly connected groups of
// more than one module.
inline std::set<std::set<std::string>> layer_cycles(const std::set<std::pair<std::string, std::string>>& edges) {
  std::map<std::string, std::set<std::string>> reach;
  for (const auto& [a, b] : edges) reach[a].insert(b), reach[b];
  bool grew = true;
  while (grew) {  // transitive closure; the graph has a few dozen nodes
    grew = false;
    for (auto& [a, to] : reach) {
      std::set<std::string> add;
      for (const auto& b : to)
        for (const auto& c : reach[b])
          if (!to.count(c)) add.insert(c);
      if (!add.empty()) to.insert(add.begin(), add.end()), grew = true;
    }
  }
  std::set<std::set<std::string>> groups;
  for (const auto& [a, to] : reach) {
    std::set<std::string> g{a};
    for (const auto& b : to)
      if (reach[b].count(a)) g.insert(b);
    if (g.size() > 1) groups.insert(g);
  }
  return groups;
}
