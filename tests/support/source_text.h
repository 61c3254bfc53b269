// Reading the library's sources as text, for the checks that hold the code
// to its house rules (layers, gates, names).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text with comments and string and character literals blanked (line
// breaks kept, so positions stay on their lines).
inline std::string code_only(const std::string& s) {
  std::string out = s;
  enum { CODE, LINE, BLOCK, STR, CHR } st = CODE;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i], n = i + 1 < out.size() ? out[i + 1] : '\0';
    switch (st) {
      case CODE:
        if (c == '/' && n == '/') st = LINE, out[i] = ' ';
        else if (c == '/' && n == '*') st = BLOCK, out[i] = ' ';
        else if (c == '"') st = STR;
        else if (c == '\'') st = CHR;
        break;
      case LINE:
        if (c == '\n') st = CODE;
        else out[i] = ' ';
        break;
      case BLOCK:
        if (c == '*' && n == '/') out[i] = out[i + 1] = ' ', ++i, st = CODE;
        else if (c != '\n') out[i] = ' ';
        break;
      case STR:
      case CHR:
        if (c == '\\') out[i] = ' ', out[i + 1] = ' ', ++i;
        else if ((st == STR && c == '"') || (st == CHR && c == '\'')) st = CODE;
        else if (c != '\n') out[i] = ' ';
        break;
    }
  }
  return out;
}
