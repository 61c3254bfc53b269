// The output lines of a shell command (nm, readelf, grep, a tool of
// tools/) for the checks on the built library and the source tree, without
// their line ends; and whether a word stands whole in a text.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The lines; *status (when given) receives the command's pclose status, -1
// when it could not be started.
inline std::vector<std::string> run_lines(const std::string& cmd, int* status = nullptr) {
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (status != nullptr) *status = -1;
  if (!p) return out;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out.push_back(s);
  }
  const int st = pclose(p);
  if (status != nullptr) *status = st;
  return out;
}

inline bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `word` stands in `text` with no word character on either side.
inline bool has_word(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !word_char(text[at - 1])) && (end == text.size() || !word_char(text[end]))) return true;
  }
  return false;
}
