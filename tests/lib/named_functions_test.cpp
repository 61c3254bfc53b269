// Functions the library carries under their own names, whether their work
// is their own or shared with a sibling: each is defined in the static
// archive, and it is listed in src/exports.txt and exported exactly when
// it belongs to the common code offered to host programs.  The client's
// internals among them stay hidden.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "run_lines.h"

namespace {

// Names of the defined text symbols ("T", "t", "W") that nm lists.
std::set<std::string> defined_functions(const std::string& nm_cmd) {
  std::set<std::string> out;
  for (const auto& l : run_lines(nm_cmd)) {
    const size_t sym = l.rfind(' ');
    if (sym == std::string::npos || sym < 2) continue;
    const char kind = l[sym - 1];
    if (kind == 'T' || kind == 't' || kind == 'W') out.insert(l.substr(sym + 1));
  }
  return out;
}

// A C name as it stands, or a global C++ function of that name (mangled
// with its length in front).
bool has(const std::set<std::string>& syms, const std::string& name) {
  if (syms.count(name) != 0) return true;
  const std::string cxx = "_Z" + std::to_string(name.size()) + name;
  const auto it = syms.lower_bound(cxx);
  return it != syms.end() && it->compare(0, cxx.size(), cxx) == 0;
}

struct named {
  const char* name;
  bool exported;
};

constexpr named NAMES[] = {
    // Package reader: the column decoders of the plain and stream bodies.
    {"bdta3_unpack_col", true},
    {"bdta3_unpack_col_xdec", true},
    {"bdta3_unpack_col_xdec_ex", true},
    {"bdta3_unpack_col_date", true},
    {"bdta3_unpack_col_ivdt", true},
    {"bdta3_unpack_col_ivdt_ex", true},
    {"bdta3_unpack_col_optimize", true},
    {"bdta3_unpack_col_str_optimize", true},
    {"bdta3_unpack_col_int_optimize", true},
    {"bdta3_unpack_col_int64_optimize", true},
    // Package writer: the decimal and day-time interval members.
    {"bdat3_pack_coldata_xdec", true},
    {"bdat3_pack_coldata_xdec_ex", true},
    {"bdat3_pack_coldata_ivdt", true},
    {"bdat3_pack_coldata_ivdt_ex", true},
    // Stored records, archive instance lists, the registry's reload reads.
    {"bdta3_get_header_size_for_nrec_cluster", true},
    {"arch_cfg_calc_next_inst_dest", true},
    {"dcr3_dll_get_grp_info_ex", true},
    {"dcr3_dll_get_ep_info_by_type_ex", true},
    // The client's wallet messages and result-set cache.
    {"mkstore_set_info", false},
    {"mkstore_print", false},
    {"dpi_free_cached_rs", false},
    {"dpi_cr_bind_params_is_same", false},
};

}  // namespace

TEST(NamedFunctions, DefinedAndExportedExactlyWhereTheyBelong) {
  std::set<std::string> listed;
  for (const auto& l : run_lines(std::string("grep -E '^[A-Za-z_]' '") + QZ_SOURCE_DIR + "/src/exports.txt'"))
    listed.insert(l.substr(0, l.find(' ')));
  ASSERT_FALSE(listed.empty());
  const std::set<std::string> archive =
      defined_functions(std::string("nm --defined-only '") + QZ_STATIC_LIB + "' 2>/dev/null");
  ASSERT_FALSE(archive.empty());
  const std::set<std::string> dynamic =
      defined_functions(std::string("nm -D --defined-only '") + QZ_SHARED_LIB + "' 2>/dev/null");
  ASSERT_FALSE(dynamic.empty());
  for (const named& n : NAMES) {
    SCOPED_TRACE(n.name);
    EXPECT_TRUE(has(archive, n.name)) << "missing from the archive";
    if (n.exported) {
      EXPECT_TRUE(archive.count(n.name) != 0) << "not defined as a C name";
      EXPECT_TRUE(listed.count(n.name) != 0) << "hidden but must be exported: not in src/exports.txt";
      EXPECT_TRUE(dynamic.count(n.name) != 0) << "not exported by the shared library";
    } else {
      EXPECT_FALSE(listed.count(n.name) != 0) << "listed for export but must stay hidden";
      EXPECT_FALSE(has(dynamic, n.name)) << "exported but must stay hidden";
    }
  }
}
