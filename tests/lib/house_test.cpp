// House rules the sources keep: module include edges follow src/layers.txt,
// so do the client's calls up its floors through function pointers, the
// memory subsystem is entered through its entry headers, no code of the
// library can throw into its caller, and the public headers declare exactly
// the exported names of src/exports.txt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "layers_file.h"
#include "room_parts.h"
#include "support/source_text.h"

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = QZ_SOURCE_DIR;

std::vector<fs::path> sources() {
  std::vector<fs::path> v;
  for (const auto& e : fs::recursive_directory_iterator(kRoot / "src")) {
    const auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".inc" || ext == ".c")) v.push_back(e.path());
  }
  return v;
}

std::string module_of(const fs::path& p) { return module_of_path(p.lexically_relative(kRoot / "src")); }

bool is_memory_header(const std::string& inc) {
  return inc.rfind("knl/", 0) == 0;
}

}  // namespace

TEST(House, IncludesCrossModulesOnlyAlongListedEdges) {
  const layers_file layers = read_layers_file(kRoot / "src/layers.txt");
  std::set<std::string> modules;
  for (const auto& e : fs::directory_iterator(kRoot / "src"))
    if (e.is_directory()) modules.insert(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(kRoot / "src/dpi"))
    if (e.is_directory()) modules.insert("dpi/" + e.path().filename().string());
  // A module's own headers ("module/...") and the public headers, whose
  // owner the map names.
  const std::regex inc(R"re(^\s*#\s*include\s*"(([a-z0-9_]+)/[^"]+|qzdpi\.h)")re", std::regex::multiline);
  for (const auto& p : sources()) {
    const std::string from = module_of(p);
    const std::string rel = p.lexically_relative(kRoot / "src").string();
    const std::string text = slurp(p);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), inc); it != std::sregex_iterator(); ++it) {
      const std::string header = (*it)[1];
      std::string to = module_of_path(header);
      if (header == "qzdpi.h" || to == "qz") {
        auto o = layers.owner.find(header);
        if (o == layers.owner.end()) {
          ADD_FAILURE() << rel << " includes " << header << ", which src/layers.txt gives no owner";
          continue;
        }
        to = o->second;
      }
      if (to == from || !modules.count(to)) continue;
      EXPECT_TRUE(layers.allows(from, to)) << rel << " includes " << header << ": edge " << from << " -> "
                                                  << to << " is not in src/layers.txt";
      if (is_memory_header(header) && !is_memory_header(rel)) {
        EXPECT_TRUE(layers.entry.count(header)) << rel << " enters the memory subsystem through " << header;
      }
    }
  }
}

// Every public header has one owning module, and the map names no header
// or module that does not exist.
TEST(House, EveryPublicHeaderHasAnOwner) {
  const layers_file layers = read_layers_file(kRoot / "src/layers.txt");
  std::set<std::string> headers{"qzdpi.h"};
  for (const auto& e : fs::directory_iterator(kRoot / "include/qz")) headers.insert("qz/" + e.path().filename().string());
  for (const auto& h : headers) EXPECT_TRUE(layers.owner.count(h)) << "include/" << h << " has no owner in src/layers.txt";
  for (const auto& [h, mod] : layers.owner) {
    EXPECT_TRUE(headers.count(h)) << "src/layers.txt names include/" << h << ", which does not exist";
    EXPECT_TRUE(fs::is_directory(kRoot / "src" / mod)) << "include/" << h << ": no module " << mod;
  }
  for (const auto& [from, to] : layers.edges) {
    EXPECT_TRUE(fs::is_directory(kRoot / "src" / from)) << "edge from a module that does not exist: " << from;
    EXPECT_TRUE(fs::is_directory(kRoot / "src" / to)) << "edge to a module that does not exist: " << to;
  }
}

// Dependencies run one way: nothing but its own rooms uses the client, and the edges left
// when those marked "cycle:" (whose reason says why the cycle stays) are
// taken out form no cycle.
TEST(House, TheLayerMapRunsOneWay) {
  const layers_file layers = read_layers_file(kRoot / "src/layers.txt");
  std::set<std::pair<std::string, std::string>> plain;
  for (const auto& [from, to] : layers.edges) {
    const bool to_client = to == "dpi" || to.rfind("dpi/", 0) == 0;
    EXPECT_TRUE(!to_client || from.rfind("dpi/", 0) == 0) << from << " -> " << to << ": the client is the top layer";
    if (layers.reason.at({from, to}).rfind("cycle:", 0) != 0) plain.emplace(from, to);
  }
  for (const auto& group : layer_cycles(plain)) {
    std::string names;
    for (const auto& m : group) names += " " + m;
    ADD_FAILURE() << "modules in a cycle that no \"cycle:\" edge explains:" << names;
  }
}

// The client's calls up its floors through function pointers (the parts
// of its tables and its hooks) are each listed in src/layers.txt with the
// room that calls them and the room whose function fills them, and each
// listed one is in the code and runs up the floors.
TEST(House, UpwardPartsAreListedWithTheirRooms) {
  const layers_file layers = read_layers_file(kRoot / "src/layers.txt");
  std::set<std::string> rooms;
  for (const auto& e : fs::directory_iterator(kRoot / "src/dpi"))
    if (e.is_directory()) rooms.insert("dpi/" + e.path().filename().string());
  EXPECT_EQ(std::set<std::string>(layers.floors.begin(), layers.floors.end()), rooms)
      << "src/layers.txt: the floors name every room of the client once";
  EXPECT_EQ(layers.floors.size(), rooms.size()) << "src/layers.txt: a room on two floors";

  // Between rooms, an edge that is no cycle runs down the floors.
  for (const auto& [from, to] : layers.edges) {
    const bool rooms_edge = layers.floor_of(from) >= 0 && layers.floor_of(to) >= 0;
    if (rooms_edge && layers.reason.at({from, to}).rfind("cycle:", 0) != 0) {
      EXPECT_GT(layers.floor_of(from), layers.floor_of(to)) << from << " -> " << to << " runs up the floors";
    }
  }

  const std::vector<room_parts::source> code = room_parts::client_sources(kRoot / "src");
  std::vector<std::string> problems;
  std::set<room_parts::found_part> found = room_parts::all_table_parts(code, &problems);
  found.merge(room_parts::hooks(code));
  for (const auto& problem : problems) ADD_FAILURE() << problem;
  std::set<room_parts::found_part> listed;
  for (const auto& up : layers.parts) {
    EXPECT_TRUE(listed.emplace(up.part, up.caller, up.owner).second)
        << "src/layers.txt lists up " << up.part << ": " << up.caller << " -> " << up.owner << " twice";
    EXPECT_LT(layers.floor_of(up.caller), layers.floor_of(up.owner))
        << "src/layers.txt: up " << up.part << ": " << up.caller << " -> " << up.owner << " does not run up the floors";
    EXPECT_GE(layers.floor_of(up.caller), 0) << up.part << ": " << up.caller << " is on no floor";
  }
  for (const auto& [part, caller, owner] : found)
    EXPECT_TRUE(listed.count({part, caller, owner}))
        << caller << " calls " << owner << " through " << part << ", which src/layers.txt does not list as \"up "
        << part << ": " << caller << " -> " << owner << ": <why>\"";
  for (const auto& [part, caller, owner] : listed)
    EXPECT_TRUE(found.count({part, caller, owner}))
        << "src/layers.txt lists up " << part << ": " << caller << " -> " << owner << ", which the code does not have";
}

// Allocation that throws (std containers and strings, plain new) and
// exceptions themselves: out of memory must come back as a code.
TEST(House, NoCodeOfTheLibraryCanThrowIntoItsCaller) {
  const std::regex bad(
      R"(\bstd::(string|wstring|vector|map|multimap|set|multiset|unordered_\w+|list|deque|function|)"
      R"(make_unique|make_shared|unique_ptr|shared_ptr|\w*stringstream|to_string)\b|\bnew\s+[A-Za-z_:]|)"
      R"(\bthrow\b|\btry\s*\{|\bcatch\s*\()");
  for (const auto& p : sources()) {
    const std::string rel = p.lexically_relative(kRoot / "src").string();
    const std::string text = code_only(slurp(p));
    std::smatch m;
    EXPECT_FALSE(std::regex_search(text, m, bad)) << rel << ": " << m.str();
  }
}

// One naming rule: constants are UPPER_CASE, types lower_case.
TEST(House, ConstantsAreUpperCaseAndTypesLowerCase) {
  const std::regex constant(R"(\bconstexpr\s+(?:static\s+)?(?:const\s+)?[\w:<>]+\s*\*?\s*(?:const\s+)?([A-Za-z_]\w*)\s*(\[[^\]]*\])*\s*[={])");
  const std::regex type(R"(\b(?:struct|class|union|enum(?:\s+class)?)\s+([A-Za-z_]\w*)\s*(?::[^;{]*)?\{)");
  const std::regex upper("^[A-Z][A-Z0-9_]*$"), lower("^[a-z_][a-z0-9_]*$");
  for (const auto& p : sources()) {
    const std::string rel = p.lexically_relative(kRoot / "src").string();
    const std::string text = code_only(slurp(p));
    for (auto it = std::sregex_iterator(text.begin(), text.end(), constant); it != std::sregex_iterator(); ++it)
      EXPECT_TRUE(std::regex_match((*it)[1].str(), upper)) << rel << ": constant " << (*it)[1];
    for (auto it = std::sregex_iterator(text.begin(), text.end(), type); it != std::sregex_iterator(); ++it)
      EXPECT_TRUE(std::regex_match((*it)[1].str(), lower)) << rel << ": type " << (*it)[1];
  }
}

namespace {

struct ExportList {
  std::map<std::string, std::string> header_of;  // name -> "qz/os.h"
  std::set<std::string> data;
};

ExportList read_exports() {
  ExportList l;
  std::istringstream in(slurp(kRoot / "src/exports.txt"));
  std::string line, header;
  const std::regex entry(R"(^([A-Za-z_]\w*)( data)?$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      header = line.substr(1, line.size() - 2);
    } else if (std::regex_match(line, m, entry)) {
      EXPECT_TRUE(l.header_of.emplace(m[1], header).second) << "listed twice: " << m[1];
      if (m[2].matched) l.data.insert(m[1]);
    } else {
      ADD_FAILURE() << "src/exports.txt: bad line: " << line;
    }
  }
  return l;
}

// Names declared with QZ_API / QZ_API_DATA in one public header.
std::map<std::string, bool> declared_in(const fs::path& header) {
  std::map<std::string, bool> names;  // name -> is data
  // Macro definitions (qz/base.h defines QZ_API itself) are not declarations.
  const std::string text = std::regex_replace(code_only(slurp(header)), std::regex(R"(#\s*define[^\n]*)"), "");
  const std::regex decl(R"(\bQZ_API(_DATA)?\b([^;{]*))");
  const std::regex fn_name(R"(([A-Za-z_]\w*)\s*\()");
  const std::regex data_name(R"(([A-Za-z_]\w*)\s*(\[[^\]]*\]\s*)*$)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), decl); it != std::sregex_iterator(); ++it) {
    const std::string body = (*it)[2];
    std::smatch m;
    if ((*it)[1].matched) {
      if (std::regex_search(body, m, data_name)) names[m[1]] = true;
    } else if (std::regex_search(body, m, fn_name)) {
      names[m[1]] = false;
    }
  }
  return names;
}

}  // namespace

// Every name a public header declares is listed under that header, as a
// function or as data, and every listed name of a header that exists is
// declared there.
TEST(House, PublicHeadersDeclareExactlyTheExportList) {
  const ExportList list = read_exports();
  std::set<std::string> headers;
  for (const auto& [name, header] : list.header_of) headers.insert(header);
  for (const auto& e : fs::directory_iterator(kRoot / "include/qz")) headers.insert("qz/" + e.path().filename().string());
  for (const std::string& h : headers) {
    const fs::path path = kRoot / "include" / h;
    if (!fs::exists(path)) continue;  // a family not converted yet
    const auto declared = declared_in(path);
    for (const auto& [name, is_data] : declared) {
      auto it = list.header_of.find(name);
      if (it == list.header_of.end()) {
        ADD_FAILURE() << h << " declares " << name << ", which src/exports.txt does not list";
        continue;
      }
      EXPECT_EQ(it->second, h) << name << " is declared in " << h << " but listed under " << it->second;
      EXPECT_EQ(is_data, list.data.count(name) == 1) << name << ": function/data mismatch with the list";
    }
    for (const auto& [name, header] : list.header_of)
      if (header == h) {
        EXPECT_TRUE(declared.count(name)) << name << " is listed under " << h << " but not declared there";
      }
  }
}
