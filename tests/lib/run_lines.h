// The output lines of a shell command (nm, readelf, grep) for the checks
// on the built library, without their line ends.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

inline std::vector<std::string> run_lines(const std::string& cmd) {
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out.push_back(s);
  }
  pclose(p);
  return out;
}
