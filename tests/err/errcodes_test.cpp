// The named code list (include/qz/errcodes.h) agrees with the catalogue:
// every code with an English text has exactly one name, every name is such
// a code, and no module of the library defines a catalogue code again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "err/qzerr.h"

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::map<std::string, int> header_names() {
  std::map<std::string, int> names;
  const std::string text = slurp(std::filesystem::path(QZ_SOURCE_DIR) / "include/qz/errcodes.h");
  const std::regex def(R"(#define\s+(EC_[A-Z0-9_]+)\s+\(?(-?\d+)\)?)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), def); it != std::sregex_iterator(); ++it) {
    EXPECT_EQ(names.count((*it)[1]), 0u) << "named twice: " << (*it)[1];
    names[(*it)[1]] = std::stoi((*it)[2]);
  }
  return names;
}

// Codes of the catalogue that carry an English text.
std::set<int> catalogue_codes() {
  std::set<int> codes;
  for (const qzerr_inf& r : qzerr_inf_array_0)
    if (r.en != nullptr && r.en[0] != '\0') codes.insert(r.code);
  for (const qzerr_inf& r : qzerr_inf_array_1)
    if (r.en != nullptr && r.en[0] != '\0') codes.insert(r.code);
  return codes;
}

}  // namespace

TEST(ErrCodes, HeaderAndCatalogueAgree) {
  const auto names = header_names();
  const auto codes = catalogue_codes();
  ASSERT_FALSE(codes.empty());
  std::map<int, std::string> by_code;
  for (const auto& [name, code] : names) {
    EXPECT_TRUE(codes.count(code)) << name << " = " << code << " has no catalogue text";
    EXPECT_TRUE(by_code.emplace(code, name).second) << "code " << code << " has two names";
  }
  for (int c : codes) EXPECT_TRUE(by_code.count(c)) << "code " << c << " has no name; run tools/gen_errcodes.py";
}

// A catalogue code written as a macro or constant of its own anywhere in the
// library ("#define EC_X (-6108)", "constexpr i32 kX = -6108;").
TEST(ErrCodes, NoModuleDefinesACatalogueCodeAgain) {
  const auto codes = catalogue_codes();
  const std::regex def(R"((#define\s+\w+\s+\(?(-?\d+)\)?\s*(//.*)?$)|(constexpr\s+\w+\s+\w+\s*=\s*(-?\d+)\s*;))",
                       std::regex::multiline);
  const std::filesystem::path src = std::filesystem::path(QZ_SOURCE_DIR) / "src";
  for (const auto& e : std::filesystem::recursive_directory_iterator(src)) {
    const auto ext = e.path().extension();
    if (ext != ".h" && ext != ".cpp" && ext != ".inc") continue;
    const std::string text = slurp(e.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), def); it != std::sregex_iterator(); ++it) {
      const std::string name_line = (*it)[0];
      const std::string value = (*it)[2].matched ? (*it)[2].str() : (*it)[5].str();
      const int v = std::stoi(value);
      // Negative values are codes; a positive one counts when its name says
      // it is a code (EC_, ERR, WARN).
      static const std::regex code_name_re(R"((^|[\s_])(EC|ERR|WARN)_)");
      const bool code_name = std::regex_search(name_line, code_name_re);
      if (v == 0 || v == -1 || v == 1 || (v > 0 && !code_name)) continue;
      EXPECT_FALSE(codes.count(v)) << e.path().lexically_relative(src) << ": " << name_line;
    }
  }
}
