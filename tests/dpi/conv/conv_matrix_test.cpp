// The three conversion matrices against conv_matrix.txt, a second writing
// of their cells from the tables of the description: every filled cell of
// the shared library holds the converter exported under the expected name,
// every other cell is empty and its pair gives -70008 through the
// dispatcher, and every named converter is exported.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "dpi/conv_fixture.h"
#include "dpi/core/dpi_mdl.h"

namespace {

struct matrices {
  std::map<std::pair<i32, i32>, std::string> d2c, c2d, ex;  // (row or ctype, ctype or row) -> name
  // Holds the names from the "named" lines and those found in cells; the library has to export
  // them all.
  std::set<std::string> named;
};

// Expands a list with inclusive ranges: "1-3,7" gives 1, 2, 3, 7. Negative numbers cannot be
// written, since a leading dash leaves an empty string for stoi, which throws.
std::vector<i32> list_of(const std::string& s) {
  std::vector<i32> v;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) {
    const size_t dash = item.find('-');
    if (dash == std::string::npos) {
      v.push_back(std::stoi(item));
    } else {
      for (i32 k = std::stoi(item.substr(0, dash)); k <= std::stoi(item.substr(dash + 1)); ++k) v.push_back(k);
    }
  }
  return v;
}

// Reads lines of the form "d2c 3,5-6: 0-2=name", which fills nine cells: each of 3, 5 and 6 with
// each of 0, 1 and 2. Blank lines and lines starting with # are skipped.
matrices read_matrices() {
  matrices m;
  std::ifstream f(QZ_CONV_MATRIX_FILE);
  // EXPECT and not ASSERT, because gtest's fatal checks can only be used in functions that return
  // void.
  EXPECT_TRUE(f.good());
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream in(line);
    std::string kind, first;
    in >> kind;
    if (kind == "named") {
      while (in >> first) m.named.insert(first);
      continue;
    }
    in >> first;
    EXPECT_EQ(first.back(), ':') << line;
    first.pop_back();
    // Words other than d2c and c2d all select the third table.
    auto& table = kind == "d2c" ? m.d2c : kind == "c2d" ? m.c2d : m.ex;
    std::string cell;
    while (in >> cell) {
      const size_t eq = cell.find('=');
      const std::string name = cell.substr(eq + 1);
      // emplace refuses a key that is already there, so a cell given twice fails the test instead
      // of being silently dropped.
      for (i32 a : list_of(first))
        for (i32 b : list_of(cell.substr(0, eq))) EXPECT_TRUE(table.emplace(std::make_pair(a, b), name).second) << line;
      m.named.insert(name);
    }
  }
  return m;
}

// Many cells can share one converter, so this counts names and not cells.
std::set<std::string> distinct(const std::map<std::pair<i32, i32>, std::string>& t) {
  std::set<std::string> s;
  for (const auto& [k, v] : t) s.insert(v);
  return s;
}

TEST(ConvMatrices, CellsAgainstTheSecondWriting) {
  const matrices m = read_matrices();
  // Fixed counts catch a matrix file that was cut short or misread, which would otherwise show up
  // only as a confusing set of wrong cells.
  EXPECT_EQ(m.d2c.size(), 388u);
  EXPECT_EQ(m.c2d.size(), 386u);
  EXPECT_EQ(distinct(m.c2d).size(), 295u);
  EXPECT_EQ(m.ex.size(), 331u);
  // RTLD_NOW resolves the library's undefined functions at load, so a missing one is reported here
  // and not at a later call.
  void* h = dlopen(QZ_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  for (const auto& name : m.named) EXPECT_NE(dlsym(h, name.c_str()), nullptr) << name << " is not exported";
  EXPECT_NE(dlsym(h, "dpi_cushott2dtext"), nullptr);
  EXPECT_NE(dlsym(h, "dpi_cnum2dbit"), nullptr);
  struct table {
    const char* name;
    const std::map<std::pair<i32, i32>, std::string>* want;
    i32 rows, cols;
  };
  const table tables[] = {{"d2c_map", &m.d2c, DPI_CLIENT_DTYPE_COUNT, DPI_CTYPE_COUNT},
                          {"c2d_map", &m.c2d, DPI_CTYPE_COUNT, DPI_CLIENT_DTYPE_COUNT},
                          {"d2c_map_ex", &m.ex, DPI_CLIENT_DTYPE_COUNT, DPI_CTYPE_COUNT}};
  for (const auto& t : tables) {
    // Each exported matrix is read as a flat array of pointers, row after row. This depends on the
    // row and column counts above matching the library's, since the index is a * cols + b.
    auto* cells = static_cast<void* const*>(dlsym(h, t.name));
    ASSERT_NE(cells, nullptr) << t.name;
    for (i32 a = 0; a < t.rows; ++a) {
      for (i32 b = 0; b < t.cols; ++b) {
        void* got = cells[a * t.cols + b];
        auto it = t.want->find({a, b});
        if (it == t.want->end()) {
          EXPECT_EQ(got, nullptr) << t.name << " [" << a << "][" << b << "] should be empty";
        } else {
          // If the name were not exported, dlsym would give null and an empty cell would seem to
          // match; the loop over the names above reports that case.
          EXPECT_EQ(got, dlsym(h, it->second.c_str())) << t.name << " [" << a << "][" << b << "] is not " << it->second;
        }
      }
    }
  }
  dlclose(h);
}

// A type code of each matrix row.
i32 type_of_row(i32 row) {
  switch (row) {
    case 24:
      return 119;
    case 25:
      return 121;
    case 26:
      return 117;
    case 27:
      return 122;
    default:
      return row;
  }
}

TEST(ConvMatrices, EmptyCellsGiveMinus70008ThroughTheDispatchers) {
  const matrices m = read_matrices();
  conv_ctx c;
  // Set to a known value so that a setting left by an earlier test cannot influence the
  // conversions below.
  dpi_mdl_get()->dec2doub = 0;
  u8 src[64];
  std::memset(src, '1', sizeof src);
  for (i32 row = 0; row < DPI_CLIENT_DTYPE_COUNT; ++row) {
    const dpi_dtype t = dtype_of(type_of_row(row), 10, 0);
    for (i32 ct = 0; ct < DPI_CTYPE_COUNT; ++ct) {
      // Only empty cells are called. The filled ones are checked by address in the test above.
      if (!m.d2c.count({row, ct})) {
        u8 dst[64];
        i32 used;
        i64 w, f;
        EXPECT_EQ(dpi_dtype2ctype(&t, src, 1, static_cast<dpi_ctype>(ct), dst, 64, c, nullptr, &used, &w, &f),
                  DPI_ERR_DTYPE_CNVT)
            << "d2c " << row << "/" << ct;
      }
      if (!m.c2d.count({ct, row})) {
        EXPECT_EQ(c2d(c, t, src, 32, static_cast<dpi_ctype>(ct)).rc, DPI_ERR_DTYPE_CNVT) << "c2d " << ct << "/" << row;
      }
      if (!m.ex.count({row, ct})) {
        // A column of the row's storage class (an INT column for the rows
        // that have none in batches).
        const bool no_class = row == 4 || row == 12 || row == 13 || row == 19 || (row >= 24 && row <= 27);
        // Only the storage falls back to INT. The call still gets t, so the refusal is tested for
        // the row's own type.
        test_col col(static_cast<u16>(no_class ? 7 : t.type), 2);
        test_run run(1, 64);
        EXPECT_EQ(
            dpi_dtype2ctype_ex(&t, col.col, 0, 1, static_cast<dpi_ctype>(ct), c, nullptr, nullptr, &run.fill, &run.err),
            DPI_ERR_DTYPE_CNVT)
            << "ex " << row << "/" << ct;
      }
    }
  }
}

}  // namespace
