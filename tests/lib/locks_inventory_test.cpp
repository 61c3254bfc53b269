// The inventory of process-wide locks is complete and each of its locks
// crosses a fork by rule: every variable that tools/list_locks.py lists
// stands in a row of docs/inventory/locks.md, and that row's "across a
// fork" cell names a rank of the fork handler (src/os/os_fork.h) or a
// header or source whose text speaks of forks (where the host is told to
// quiesce it).  A lock added without its row, or with a row that neither
// enrols it nor states it, turns this test red.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_lines.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '|') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += row[i];
    }
  }
  return out;
}

// The table rows of the inventory: the lock cell and the "across a fork" cell.
struct row {
  std::string locks, fork;
};

std::vector<row> rows_of(const std::string& doc) {
  std::vector<row> out;
  std::istringstream in(doc);
  std::string line;
  int fork_col = -1;
  while (std::getline(in, line)) {
    if (line.rfind("|", 0) != 0) {
      fork_col = -1;
      continue;
    }
    const std::vector<std::string> c = cells(line);
    if (fork_col < 0) {
      for (size_t i = 0; i < c.size(); ++i)
        if (c[i].find("across a fork") != std::string::npos) fork_col = static_cast<int>(i);
      continue;
    }
    if (line.rfind("|---", 0) == 0 || static_cast<size_t>(fork_col) >= c.size()) continue;
    out.push_back({c[0], c[static_cast<size_t>(fork_col)]});
  }
  return out;
}

// Why `cell` is a rule a fork keeps, or empty when it is none.
std::string rule_of(const std::string& cell, const std::string& src, const std::string& ranks) {
  std::smatch m;
  if (std::regex_search(cell, m, std::regex("OS_FORK_[A-Z0-9_]+")))
    return has_word(ranks, m.str()) ? "rank " + m.str() : std::string();
  if (std::regex_search(cell, m, std::regex("(qz/[a-z0-9_]+\\.h)|([a-z0-9_]+/[a-z0-9_/]+\\.(h|cpp))"))) {
    const std::string path = m[1].matched ? src + "/include/" + m.str() : src + "/src/" + m.str();
    const std::string text = read_file(path);
    return std::regex_search(text, std::regex("[Ff]ork")) ? "stated in " + m.str() : std::string();
  }
  return {};
}

}  // namespace

TEST(LocksInventory, EveryProcessWideLockCrossesAForkByRule) {
  const std::string src = QZ_SOURCE_DIR;
  const std::string doc = read_file(src + "/docs/inventory/locks.md");
  ASSERT_FALSE(doc.empty()) << "cannot read docs/inventory/locks.md";
  const std::string fork_h = read_file(src + "/src/os/os_fork.h");
  const size_t enum_at = fork_h.find("enum os_fork_rank");
  ASSERT_NE(enum_at, std::string::npos);
  const std::string ranks = fork_h.substr(enum_at, fork_h.find("};", enum_at) - enum_at);
  const std::vector<row> rows = rows_of(doc);

  const std::string cmd = "python3 '" + src + "/tools/list_locks.py' '" + src + "'";
  int status = 0;
  std::vector<std::string> lines = run_lines(cmd, &status);
  ASSERT_EQ(status, 0) << cmd;
  std::erase(lines, std::string());
  // The tool finds what it is for: the parameter mutex and a registry shard table.
  bool saw_ini = false, saw_shards = false;
  for (const std::string& l : lines) {
    std::istringstream f(l);
    std::string source, name, rest;
    f >> source >> name >> rest;
    if (name.empty() || !rest.empty()) {
      ADD_FAILURE() << "tools/list_locks.py printed an odd line: " << l;
      continue;
    }
    saw_ini = saw_ini || name == "ini_mutex";
    saw_shards = saw_shards || name == "g_shards";
    const row* found = nullptr;
    for (const row& r : rows)
      if (has_word(r.locks, name)) found = &r;
    if (found == nullptr) {
      ADD_FAILURE() << name << " (" << source
                    << ") stands in no row of docs/inventory/locks.md: enrol it in the fork handler and give it "
                       "its row, or state in its family's header that the host quiesces it across a fork";
      continue;
    }
    EXPECT_FALSE(rule_of(found->fork, src, ranks).empty())
        << name << " (" << source << "): its row's \"across a fork\" cell (" << found->fork
        << ") names neither a rank of src/os/os_fork.h nor a header or source that speaks of forks";
  }
  EXPECT_TRUE(saw_ini) << "tools/list_locks.py did not list ini_mutex";
  EXPECT_TRUE(saw_shards) << "tools/list_locks.py did not list g_shards";
}
