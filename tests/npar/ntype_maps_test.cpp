// The type tables both ways: the committed source is what the generator
// makes of tools/ntype_maps.txt, and every cell of the data file is what
// the public functions answer on plain descriptors where the table
// decides.  Then the hand-written edge cases of comparison, CASE, cast and
// cost rules, and the start-up adjustment per setting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/ntype.h"
#include "support/temp_dir.h"

namespace {

using table = std::vector<std::vector<i32>>;

// The data file read independently of the generator.
std::map<std::string, table> read_maps() {
  // A line "table name n kind" opens a table and the lines after it are its rows. name and kind
  // are declared outside the loop because they stay in force until the next such line. Empty lines
  // and lines starting with # are skipped.
  std::map<std::string, table> out;
  std::ifstream in(std::string(QZ_SOURCE_DIR) + "/tools/ntype_maps.txt");
  std::string line, name, kind;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string first;
    ls >> first;
    if (first == "table") {
      int n;
      ls >> name >> n >> kind;
      continue;
    }
    std::vector<i32> row;
    std::string c;
    while (ls >> c) {
      // The kind decides how a cell is written. For "code", "-" stands for 29, which means no
      // common type. For "flag", the number is taken as it is. Otherwise the cell is a cost: "."
      // is 0, "-" is -2 for no conversion, and a number is a power of ten, so 5 becomes 100000.
      if (kind == "code")
        row.push_back(c == "-" ? 29 : std::stoi(c));
      else if (kind == "flag")
        row.push_back(std::stoi(c));
      else
        row.push_back(c == "." ? 0 : c == "-" ? -2 : static_cast<i32>(std::pow(10, std::stoi(c))));
    }
    out[name].push_back(row);
  }
  return out;
}

// Keeps a setting changed for one scope. ntype_priority_adjust turns settings into table contents,
// so a guard has to be declared before that call to have an effect on it. Restoring the setting
// does not undo the tables; saved_maps does that.
struct ini_guard {
  u32 index;
  i32 old;
  ini_guard(u32 i, i32 v) : index(i), old(ini_get_value2(nullptr, i)) { ini_set_value(i, v); }
  ~ini_guard() { ini_set_value(index, old); }
};

// Saves the writable tables and puts them back: ntype_priority_adjust
// changes them for the whole process.
struct saved_maps {
  // The copies below take their size from these arrays, so the dimensions have to equal those of
  // the tables. The cost tables have one more row and column, for code 29.
  i32 cmp[29][29], cas[29][29], cast[29][29], cpt[30][30], cpt2[30][30];
  saved_maps() {
    std::memcpy(cmp, ntype_cmp_map, sizeof cmp);
    std::memcpy(cas, dtype_case_map, sizeof cas);
    std::memcpy(cast, ntype_cast_map, sizeof cast);
    std::memcpy(cpt, ntype_cpt_map, sizeof cpt);
    std::memcpy(cpt2, ntype_cpt_map2, sizeof cpt2);
  }
  ~saved_maps() {
    std::memcpy(ntype_cmp_map, cmp, sizeof cmp);
    std::memcpy(dtype_case_map, cas, sizeof cas);
    std::memcpy(ntype_cast_map, cast, sizeof cast);
    std::memcpy(ntype_cpt_map, cpt, sizeof cpt);
    std::memcpy(ntype_cpt_map2, cpt2, sizeof cpt2);
  }
};

// A plain descriptor: strings of 5 bytes, fixed kinds their own length.
ntype plain(u16 code) {
  ntype t{};
  t.code = code;
  // Indexed by the type code, so code has to be below 30.
  static const u16 LEN[30] = {5, 5, 5, 1, 0, 1, 2, 4, 8, 10, 4, 8, 0, 1, 3, 5, 8, 5, 5, 0,
                              12, 24, 7, 10, 4, 8, 9, 11, 12, 4};
  t.len = LEN[code];
  // An interval scale has three parts: the kind from bit 8 up, then two precisions of four bits
  // each. 0x626 is kind 6 with precisions 2 and 6.
  if (code == NTYPE_INTERVAL_YM) t.scale = 0x126;
  if (code == NTYPE_INTERVAL_DT) t.scale = 0x626;
  return t;
}

// Takes length and scale as given, for the cases where they and not the code decide the result.
ntype desc(u16 code, u16 len, u16 scale = 0) {
  ntype t{};
  t.code = code;
  t.len = len;
  t.scale = scale;
  return t;
}

// The generator writes into a temporary directory, so the committed source is compared and not
// overwritten.
TEST(NtypeMaps, CommittedSourceMatchesTheDataFile) {
  TempDir dir("qzntypemaps_");
  ASSERT_FALSE(dir.path.empty());
  const std::string src = QZ_SOURCE_DIR;
  const std::string cmd = "python3 '" + src + "/tools/gen_ntype_maps.py' '" + dir.path + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string made = read_file(dir / "ntype_maps_gen.inc");
  // Catches a generator that ends with status 0 but leaves no output.
  ASSERT_FALSE(made.empty());
  // Compared inside EXPECT_TRUE so that a difference prints the hint and not the contents of both
  // files.
  EXPECT_TRUE(made == read_file(src + "/src/npar/ntype_maps_gen.inc")) << "run tools/gen_ntype_maps.py";
}

TEST(NtypeMaps, ExportedTablesHoldTheDataFile) {
  auto maps = read_maps();
  // Looking up an unread name in the map would create an empty table, and the indexing below would
  // run past its end. The count stops the test first when a table was not read.
  ASSERT_EQ(maps.size(), 5u);
  for (u32 a = 0; a < 29; ++a)
    for (u32 b = 0; b < 29; ++b) {
      EXPECT_EQ(ntype_cmp_map[a][b], maps["ntype_cmp_map"][a][b]);
      EXPECT_EQ(dtype_case_map[a][b], maps["dtype_case_map"][a][b]);
      EXPECT_EQ(ntype_cast3_digit_cmp_map[a][b], maps["ntype_cast3_digit_cmp_map"][a][b]);
      EXPECT_EQ(ntype_cast_map[a][b], maps["ntype_cast_map"][a][b]);
    }
  for (u32 a = 0; a < 30; ++a)
    for (u32 b = 0; b < 30; ++b) {
      EXPECT_EQ(ntype_cpt_map[a][b], maps["ntype_cpt_map"][a][b]);
      // The second cost table is zero until ntype_priority_adjust fills it. This holds in any test
      // order only because the tests that call that function keep a saved_maps around it.
      EXPECT_EQ(ntype_cpt_map2[a][b], 0);
    }
}

// a selects the row and b the column. In the cast and cost functions the row is the target and the
// column the source.
TEST(NtypeMaps, EveryCellThroughTheFunctions) {
  auto maps = read_maps();
  const table& cmp = maps["ntype_cmp_map"];
  const table& cas = maps["dtype_case_map"];
  const table& c3 = maps["ntype_cast3_digit_cmp_map"];
  const table& cast = maps["ntype_cast_map"];
  const table& cpt = maps["ntype_cpt_map"];
  for (u16 a = 0; a < 29; ++a)
    for (u16 b = 0; b < 29; ++b) {
      ntype ta = plain(a), tb = plain(b), r;
      if (a != 4 && b != 4) {
        i32 rc = ntype_of_cmp(nullptr, &ta, &tb, &r);
        // Two values of code 19 or two of code 12 get their type from rules outside the table, so
        // their cells are not compared here.
        bool special = (a == 19 && b == 19) || (a == 12 && b == 12);
        // 29 in a cell means that there is no common type, and the function reports an error in
        // its place.
        if (cmp[a][b] == 29 && !special) {
          EXPECT_EQ(rc, EC_DATA_TYPE_MISMATCH) << a << " " << b;
        } else if (!special) {
          ASSERT_EQ(rc, 0) << a << " " << b;
          EXPECT_EQ(r.code, cmp[a][b]) << a << " " << b;
        }
      }
      // Pairs of equal codes are left out: for them the result is not taken from the cell. CASE
      // also has its own error code for a cell of 29, unlike the comparison above.
      if (a != b) {
        i32 rc = ntype_of_case(nullptr, &ta, &tb, 0, &r);
        if (cas[a][b] == 29) {
          EXPECT_EQ(rc, EC_INVALID_DATA_TYPE) << a << " " << b;
        } else {
          ASSERT_EQ(rc, 0) << a << " " << b;
          // A CHAR result longer than 7 bytes is held in variable form.
          i32 want = cas[a][b] == 0 && r.len > 7 ? 1 : cas[a][b];
          EXPECT_EQ(r.code, want) << a << " " << b;
        }
      }
      // The cell names the side to be converted: the answer is 1 exactly when it holds the row's
      // own code.
      EXPECT_EQ(ntype_digit_need_cast3(&ta, &tb), c3[a][b] == a) << a << " " << b;
      // Casts where the table decides: the rules before it do not apply.
      const ntype& t = ta;
      const ntype& s = tb;
      // Lists the pairs that are answered before the table is read: equal types, code 4 on either
      // side, strings into 12 or 19, 19 into strings, 17 and 18 into 12, and 3 or 13 into the
      // codes 20 and 21. A new rule placed ahead of the table needs its pairs added here, or the
      // cell comparison below fails for them.
      bool before_table = ntype_is_same(nullptr, &s, &t) || a == 4 || b == 4 ||
                          (b <= 2 && (a == 12 || a == 19)) || (a <= 2 && b == 19) ||
                          (a == 12 && (b == 17 || b == 18)) || ((b == 3 || b == 13) && (a == 20 || a == 21));
      if (!before_table) {
        // A cell has three meanings: 0 forbids the cast, 1 allows it under both values of the last
        // argument, and another value allows it only when that argument is 0.
        EXPECT_EQ(ntype_check_cast(nullptr, &t, &s, 0), cast[a][b] != 0) << a << " <- " << b;
        EXPECT_EQ(ntype_check_cast(nullptr, &t, &s, 1), cast[a][b] == 1) << a << " <- " << b;
      }
    }
  for (u16 t = 0; t < 30; ++t)
    for (u16 s = 0; s < 30; ++s) {
      ntype tt = plain(t), ts = plain(s);
      // A source of code 29, the null type, costs 0 for any target, whatever the cell says. 'i'
      // selects the first cost table.
      EXPECT_EQ(ntype_get_cpt_value(nullptr, &tt, &ts, 'i'), s == 29 ? 0 : cpt[t][s]) << t << " <- " << s;
    }
}

// The target comes first and the source second in the cast and cost calls, so the two directions
// of a pair are separate cases.
TEST(NtypeMaps, CastAndCostEdgeCases) {
  ntype ch = plain(0), vc = plain(2), in = plain(7), big = plain(8), dec = desc(9, 10, 2), ti = plain(5),
        blob = plain(12), text = plain(19), bin = plain(17), bit = plain(3), nul = plain(29), iday = desc(21, 24, 0x326),
        bfile = desc(2, 512, 6);
  // A cast from INT to this interval is allowed with the last argument 0 and refused with 1.
  EXPECT_EQ(ntype_check_cast(nullptr, &iday, &in, 0), 1);
  EXPECT_EQ(ntype_check_cast(nullptr, &iday, &in, 1), 0);
  EXPECT_EQ(ntype_check_cast(nullptr, &blob, &vc, 1), 1);
  EXPECT_EQ(ntype_check_cast(nullptr, &text, &vc, 1), 1);
  EXPECT_EQ(ntype_check_cast(nullptr, &vc, &text, 1), 1);
  EXPECT_EQ(ntype_check_cast(nullptr, &blob, &bit, 0), 0);
  EXPECT_EQ(ntype_check_cast(nullptr, &bin, &blob, 0), 1);
  // The type with code 2, length 512 and scale 6 shares its code with VARCHAR but does not convert
  // to or from it. It accepts its own type and null.
  EXPECT_EQ(ntype_check_cast(nullptr, &bfile, &vc, 0), 0);
  EXPECT_EQ(ntype_check_cast(nullptr, &bfile, &nul, 0), 1);
  EXPECT_EQ(ntype_check_cast(nullptr, &bfile, &bfile, 0), 1);
  EXPECT_EQ(ntype_check_cast(nullptr, &vc, &bfile, 0), 0);
  // An empty string is refused as a source as well, until COMPATIBLE_MODE is 2.
  ntype empty = desc(2, 0);
  EXPECT_EQ(ntype_check_cast(nullptr, &bfile, &empty, 0), 0);
  {
    ini_guard g(INI_COMPATIBLE_MODE, 2);
    EXPECT_EQ(ntype_check_cast(nullptr, &bfile, &empty, 0), 1);
  }
  EXPECT_EQ(ntype_check_cast_ex(nullptr, &blob, &vc, 0, 1), 0);  // objects only

  // Costs are powers of ten, a lower one marking the closer conversion, and -2 means none. They
  // depend on the direction: a string into code 7 costs 100000, code 7 into a string 1000000.
  struct {
    ntype t, s;
    i32 cost;
  } costs[] = {
      {big, in, 1},         {in, big, 1},       {dec, in, 10},     {in, ch, 100000},
      {ti, ch, 10000000},   {ch, in, 1000000},  {vc, blob, 1000000000}, {in, nul, 0},
      {bfile, vc, -2},      {bfile, nul, 0},    {vc, bfile, -2},   {blob, bit, -2},
  };
  for (const auto& c : costs) EXPECT_EQ(ntype_get_cpt_value(nullptr, &c.t, &c.s, 'i'), c.cost);
  // This form takes bare codes, and these two lie outside the 30 rows of the table: 120 to itself
  // costs nothing, 7 to 119 is not possible.
  EXPECT_EQ(ntype_get_cpt_value_low(120, 120, 'i'), 0);
  EXPECT_EQ(ntype_get_cpt_value_low(119, 7, 'i'), -2);
  // JSON and vectors.
  ntype json = desc(12, 0, 0x2000), jsonb = desc(12, 0, 0x4000), vec = desc(12, 3, 0x115);
  EXPECT_EQ(ntype_get_cpt_value(nullptr, &json, &json, 'i'), 0);
  EXPECT_EQ(ntype_get_cpt_value(nullptr, &jsonb, &json, 'i'), 1000000);
  EXPECT_EQ(ntype_get_cpt_value(nullptr, &vc, &json, 'i'), 1000000);
  EXPECT_EQ(ntype_get_cpt_value(nullptr, &vec, &vec, 'i'), 0);
  EXPECT_EQ(ntype_get_cpt_value(nullptr, &vec, &vc, 'i'), 1000000);
  EXPECT_EQ(ntype_get_cpt_value(nullptr, &vec, &in, 'i'), -2);
  EXPECT_EQ(ntype_check_cast(nullptr, &vec, &in, 0), 0);
  EXPECT_EQ(ntype_check_cast(nullptr, &vec, &text, 0), 1);
  EXPECT_EQ(ntype_check_cast(nullptr, &json, &in, 0), 1);
  ntype rowid = plain(28);
  EXPECT_EQ(ntype_check_cast(nullptr, &json, &rowid, 0), 0);
  EXPECT_EQ(ntype_check_cast(nullptr, &json, &bin, 0), 1);  // binaries to a BLOB first

  EXPECT_EQ(ntype_need_cast2(7, 2), 1);
  EXPECT_EQ(ntype_need_cast2(6, 2), 0);
  // A CHAR target needs a cast when the source length differs, 5 into 10 here; a VARCHAR target
  // does not.
  ntype ch10 = desc(0, 10), ch5 = desc(0, 5);
  EXPECT_EQ(ntype_need_cast_char_for_assign(&ch10, &ch5), 1);
  EXPECT_EQ(ntype_need_cast_char_for_assign(&ch10, &ch10), 0);
  EXPECT_EQ(ntype_need_cast_char_for_assign(&vc, &ch5), 0);
  // The answer depends on the direction: 10 against 5 gives 1, and 5 against 10 gives 0.
  EXPECT_EQ(ntype_cast_is_equ(&ch10, &ch5), 1);
  EXPECT_EQ(ntype_cast_is_equ(&ch5, &ch10), 0);
  EXPECT_EQ(ntype_cast_is_equ(&dec, &ch5), 1);
  EXPECT_EQ(ntype_cast_is_equ(&in, &ch5), 0);
  // The descriptor is changed in place: code 0 with scale 8 becomes code 2 with scale 0. The
  // second call finds nothing left to change and returns 0.
  ntype fix = desc(0, 20, 8);
  EXPECT_EQ(ntype_fix_clen_to_vchar(nullptr, &fix), 1);
  EXPECT_EQ(fix.code, 2);
  EXPECT_EQ(fix.scale, 0);
  EXPECT_EQ(ntype_fix_clen_to_vchar(nullptr, &fix), 0);
}

TEST(NtypeMaps, SpatialCasts) {
  // 0xE000072 can be paired with 0xE000071 and with 0xE000081, but not with its neighbour
  // 0xE000073. 0xE00008E goes with itself and not with 0xE000071.
  EXPECT_EQ(ntype_can_cast_spatial_clsid(0xE000072, 0xE000071), 1);
  EXPECT_EQ(ntype_can_cast_spatial_clsid(0xE000072, 0xE000081), 1);
  EXPECT_EQ(ntype_can_cast_spatial_clsid(0xE000072, 0xE000073), 0);
  EXPECT_EQ(ntype_can_cast_spatial_clsid(0xE000081, 0xE000074), 1);
  EXPECT_EQ(ntype_can_cast_spatial_clsid(0xE00008E, 0xE00008E), 1);
  EXPECT_EQ(ntype_can_cast_spatial_clsid(0xE00008E, 0xE000071), 0);
  // The class id is held in two places: a CLASS descriptor reaches it through cinfo, a BLOB with
  // scale 5 carries it in class_id.
  ntype_class_info geom{};
  geom.class_id = 0xE000071;
  ntype cgeom{}, bgeog{}, vc = desc(2, 10), bgeom{};
  cgeom.code = NTYPE_CLASS;
  cgeom.cinfo = &geom;
  bgeog.code = NTYPE_BLOB;
  bgeog.scale = 5;
  bgeog.class_id = 0xE000081;
  bgeom = bgeog;
  bgeom.class_id = 0xE000071;
  EXPECT_EQ(ntype_check_cast(nullptr, &cgeom, &bgeog, 0), 1);
  EXPECT_EQ(ntype_check_cast(nullptr, &cgeom, &vc, 0), 1);
  EXPECT_EQ(ntype_check_cast(nullptr, &vc, &cgeom, 0), 1);
  EXPECT_EQ(ntype_need_cast4(&cgeom, &bgeog), 1);
  // Both sides have the id 0xE000071, yet a cast is needed because one is a CLASS and the other a
  // BLOB. With the same form and the same id, as in the next check, none is needed.
  EXPECT_EQ(ntype_need_cast4(&cgeom, &bgeom), 1);
  EXPECT_EQ(ntype_need_cast4(&bgeom, &bgeom), 0);
  EXPECT_EQ(ntype_need_cast4(&cgeom, &vc), 1);
  ntype in = desc(7, 4);
  EXPECT_EQ(ntype_need_cast4(&in, &vc), 0);
}

TEST(NtypeMaps, ComparisonTypes) {
  // Rows give two inputs, the return code and the expected type. Decimals (10,2) and (12,4) give
  // (12,4), while (38,0) with (10,5) would need 38 + 5 = 43 digits and gives the unbounded (0,0).
  // Two intervals 0x623 and 0x626 give 1686, which is 0x696: the larger last precision and a
  // middle one raised to 9. A VARCHAR of length 0 beside a null gets 0x7FFF.
  struct {
    ntype a, b;
    i32 rc;
    u16 code, len, scale;
  } cases[] = {
      {desc(0, 5), desc(7, 4), 0, 7, 4, 0},
      {desc(0, 5), desc(9, 10, 2), 0, 9, 0, 0},
      {desc(2, 10), desc(19, 0), 0, 2, 10, 0},
      {desc(19, 0), desc(19, 0), 0, 19, 0, 0},
      {desc(29, 4), desc(29, 4), 0, 7, 0, 0},
      {desc(29, 4), desc(0, 0), 0, 0, 0, 0},
      {desc(29, 4), desc(2, 0), 0, 2, 0x7FFF, 0},
      {desc(29, 4), desc(2, 10), 0, 2, 10, 0},
      {desc(29, 4), desc(121, 0), EC_DATA_TYPE_MISMATCH, 0, 0, 0},
      {desc(9, 10, 2), desc(9, 12, 4), 0, 9, 12, 4},
      {desc(9, 38, 0), desc(9, 10, 5), 0, 9, 0, 0},
      {desc(16, 8, 3), desc(16, 8, 0x1006), 0, 16, 8, 0x1006},
      {desc(16, 8, 0x2003), desc(16, 8, 0x2006), 0, 16, 8, 0x2006},
      {desc(23, 10, 0x0003), desc(16, 8, 0x1006), 0, 23, 10, 6},
      {desc(12, 0), desc(12, 0), 0, 12, 0x8000, 0},
      {desc(12, 0), desc(7, 4), EC_DATA_TYPE_MISMATCH, 0, 0, 0},
      {desc(0, 5), desc(2, 20), 0, 2, 20, 0},
      {desc(0, 0), desc(2, 20), 0, 2, 0x7FFF, 0},
      {desc(0, 5), desc(0, 20), 0, 1, 20, 0},
      {desc(0, 5), desc(0, 0), 0, 0, 0, 0},
      {desc(18, 10, 0x1000), desc(18, 20, 0x1000), 0, 18, 20, 0x1000},
      {desc(18, 10, 0x1000), desc(17, 20), 0, 18, 20, 0},
      {desc(21, 24, 0x623), desc(21, 24, 0x626), 0, 21, 24, 1686},
      {desc(2, 512, 6), desc(2, 10), EC_DATA_TYPE_MISMATCH, 0, 0, 0},
      {desc(54, 0), desc(7, 4), 0, 54, 0, 0},
      {desc(12, 0, 0x4000), desc(12, 3, 0x115), EC_DATA_TYPE_MISMATCH, 0, 0, 0},
      {desc(12, 3, 0x1115), desc(12, 3, 0x115), EC_INCOMPARABLE_DATA_TYPE, 0, 0, 0},
      {desc(12, 3, 0x015), desc(2, 10), 0, 12, 0x8000, 0x015},
      {desc(12, 0), desc(12, 3, 0x115), EC_DATA_TYPE_MISMATCH, 0, 0, 0},
  };
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    ntype r;
    i32 rc = ntype_of_cmp(nullptr, &cases[k].a, &cases[k].b, &r);
    ASSERT_EQ(rc, cases[k].rc) << k;
    // After an error the result is not looked at, so the zeros in those rows are fillers.
    if (rc) continue;
    EXPECT_EQ(r.code, cases[k].code) << k;
    EXPECT_EQ(r.len, cases[k].len) << k;
    EXPECT_EQ(r.scale, cases[k].scale) << k;
  }
  ntype r;
  ntype c20 = desc(0, 20), v = desc(2, 30), in = desc(7, 4), b8 = desc(8, 8);
  {
    // The setting counts in units of 1024: 16 gives a length of 16384.
    ini_guard g(INI_CLOB_MAX_CALC_LEN, 16);
    ntype t = desc(19, 0);
    ASSERT_EQ(ntype_of_cmp(nullptr, &t, &t, &r), 0);
    EXPECT_EQ(r.len, 16384);
  }
  {
    ini_guard g(INI_CMP_AS_DECIMAL, 2);
    ASSERT_EQ(ntype_of_cmp(nullptr, &v, &in, &r), 0);
    EXPECT_EQ(r.code, 9);
  }
  {
    // Setting 1 depends on the string length: CHAR of 20 against code 8 is compared as decimal,
    // CHAR of 5 still as code 8. Setting 2, above, makes it decimal for a VARCHAR of 30 against
    // code 7.
    ini_guard g(INI_CMP_AS_DECIMAL, 1);
    ASSERT_EQ(ntype_of_cmp(nullptr, &c20, &b8, &r), 0);
    EXPECT_EQ(r.code, 9);
    ntype c5 = desc(0, 5);
    ASSERT_EQ(ntype_of_cmp(nullptr, &c5, &b8, &r), 0);
    EXPECT_EQ(r.code, 8);
  }
  ntype json = desc(12, 0, 0x2000), jsonb = desc(12, 0, 0x4000);
  {
    // In mode 1 the two JSON forms cannot be compared with each other, but jsonb can with itself
    // and keeps its scale. In mode 2, below, a string beside jsonb is compared as jsonb.
    ini_guard g(INI_JSON_MODE, 1);
    EXPECT_EQ(ntype_of_cmp(nullptr, &jsonb, &json, &r), EC_INCOMPARABLE_DATA_TYPE);
    ASSERT_EQ(ntype_of_cmp(nullptr, &jsonb, &jsonb, &r), 0);
    EXPECT_EQ(r.scale, 0x4000);
  }
  {
    ini_guard g(INI_JSON_MODE, 2);
    ASSERT_EQ(ntype_of_cmp(nullptr, &jsonb, &v, &r), 0);
    EXPECT_EQ(r.code, 12);
    EXPECT_EQ(r.scale, 0x4000);
  }
  // The type is given with the code of the other side. A return of 1 comes with the type in out
  // and the changed flag; in the reverse case the result is 0, and the flag pointer may be null.
  ntype small = desc(5, 1);
  ntype out{};
  i32 changed = 0;
  EXPECT_EQ(ntype_of_digit_cmp(&small, 7, &out, &changed), 1);
  EXPECT_EQ(out.code, 5);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(ntype_of_digit_cmp(&in, 5, &out, nullptr), 0);
  // The types are null in both calls, so it is the operator character that makes the difference.
  EXPECT_EQ(ntype_can_compare_vector(nullptr, nullptr, '='), 1);
  EXPECT_EQ(ntype_can_compare_vector(nullptr, nullptr, '+'), 0);
}

TEST(NtypeMaps, CaseTypes) {
  ntype r;
  ntype c5 = desc(0, 5), v10 = desc(2, 10), text = desc(19, 0), date = desc(14, 3), in = desc(7, 4);
  ASSERT_EQ(ntype_of_case(nullptr, &c5, &v10, 0, &r), 0);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.len, 10);
  EXPECT_EQ(ntype_of_case(nullptr, &date, &in, 0, &r), EC_INVALID_DATA_TYPE);
  // On failure the result is still written, with code 29.
  EXPECT_EQ(r.code, 29);
  ASSERT_EQ(ntype_of_case(nullptr, &c5, &text, 0, &r), 0);
  EXPECT_EQ(r.code, 19);
  EXPECT_EQ(r.len, 0x8000);
  {
    // The answer for a CHAR with code 19 comes from a cell that the adjustment rewrites: 19 before
    // it, 2 after it. With CASE_TYPE_MODE 1 set before the call, the cell keeps 19.
    saved_maps keep;
    ntype_priority_adjust(nullptr);
    ASSERT_EQ(ntype_of_case(nullptr, &c5, &text, 0, &r), 0);
    EXPECT_EQ(r.code, 2);
  }
  {
    saved_maps keep;
    ini_guard g(INI_CASE_TYPE_MODE, 1);
    ntype_priority_adjust(nullptr);
    ASSERT_EQ(ntype_of_case(nullptr, &c5, &text, 0, &r), 0);
    EXPECT_EQ(r.code, 19);
  }
  // Written out, these are 0x623 and 0x840. The result 0x643 has kind 6 and the larger of each
  // precision: 4 from 2 and 4, 3 from 3 and 0.
  ntype ids = desc(21, 24, (6 << 8) | (2 << 4) | 3), ihm = desc(21, 24, (8 << 8) | (4 << 4) | 0);
  ASSERT_EQ(ntype_of_case(nullptr, &ids, &ihm, 0, &r), 0);
  EXPECT_EQ(r.scale, (6 << 8) | (4 << 4) | 3);
  // CHAR with CHAR of another length under the mode flag.
  ntype c9 = desc(0, 6);
  // With the flag 1, lengths 5 and 6 give a VARCHAR; with 0 the result stays CHAR and takes the
  // larger length.
  ASSERT_EQ(ntype_of_case(nullptr, &c5, &c9, 1, &r), 0);
  EXPECT_EQ(r.code, 2);
  ASSERT_EQ(ntype_of_case(nullptr, &c5, &c9, 0, &r), 0);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.len, 6);
  ntype nul = desc(29, 4);
  ntype c20 = desc(0, 20);
  ASSERT_EQ(ntype_of_case(nullptr, &nul, &c20, 0, &r), 0);
  // Code 1 and not 0, because the CHAR of 20 is longer than 7.
  EXPECT_EQ(r.code, 1);
  // Timestamps: the larger fraction, the local-zone bit kept.
  ntype t3 = desc(16, 8, 3), t6l = desc(16, 8, 0x1006);
  ASSERT_EQ(ntype_of_case(nullptr, &t3, &t6l, 0, &r), 0);
  EXPECT_EQ(r.scale, 0x1006);
  ntype b10 = desc(17, 10), i2 = desc(6, 2);
  ASSERT_EQ(ntype_of_case(nullptr, &b10, &i2, 0, &r), 0);
  EXPECT_EQ(r.code, 18);
  EXPECT_EQ(r.len, 10);
  ASSERT_EQ(ntype_of_case(nullptr, &b10, &v10, 0, &r), 0);
  EXPECT_EQ(r.code, 2);
  // Beside a string the binary counts double: 10 bytes become a length of 20.
  EXPECT_EQ(r.len, 20);
  EXPECT_EQ(ntype_adjust_interval_prec(0x623, 0x623, 6), 0x623);
}

TEST(NtypeMaps, PriorityAdjustPerSetting) {
  ntype bin = desc(17, 4), blob = desc(12, 0), text = desc(19, 0), dec = desc(9, 10), vc = desc(2, 10),
        boolean = desc(13, 1), in = desc(7, 4), ch = desc(0, 5);
  {
    // The blocks share one pattern: saved_maps, then the guards, then the adjustment. Locals are
    // destroyed in reverse order, so both settings and tables are back before the next block,
    // which has to start from the unadjusted tables because the adjustment edits them in place.
    saved_maps keep;
    ntype_priority_adjust(nullptr);
    // By default a binary is closer to code 19 than to a BLOB. BINARY_TO_LOB_FLAG 1, in the next
    // block, swaps the two costs.
    EXPECT_EQ(ntype_get_cpt_value(nullptr, &blob, &bin, 'i'), 10000000);
    EXPECT_EQ(ntype_get_cpt_value(nullptr, &text, &bin, 'i'), 1000000);
    // Without DEC_BIN_CVT_MODE the pair is closed in the cost, cast and CASE tables alike. With
    // it, in the next block, the cost is 10000000 and the cast is allowed.
    EXPECT_EQ(ntype_get_cpt_value(nullptr, &bin, &dec, 'i'), -2);
    EXPECT_EQ(ntype_check_cast(nullptr, &bin, &dec, 0), 0);
    EXPECT_EQ(dtype_case_map[9][17], 29);
    // The second table is the first one copied.
    EXPECT_EQ(ntype_get_cpt_value(nullptr, &vc, &blob, 'x'), 1000000000);
    EXPECT_EQ(ntype_get_cpt_value(nullptr, &in, &ch, 'x'), 100000);
  }
  {
    saved_maps keep;
    ini_guard g1(INI_BINARY_TO_LOB_FLAG, 1), g2(INI_DEC_BIN_CVT_MODE, 1);
    ntype_priority_adjust(nullptr);
    EXPECT_EQ(ntype_get_cpt_value(nullptr, &blob, &bin, 'i'), 1000000);
    EXPECT_EQ(ntype_get_cpt_value(nullptr, &text, &bin, 'i'), 10000000);
    EXPECT_EQ(ntype_get_cpt_value(nullptr, &bin, &dec, 'i'), 10000000);
    EXPECT_EQ(ntype_check_cast(nullptr, &bin, &dec, 0), 1);
  }
  {
    saved_maps keep;
    ini_guard g1(INI_COMPATIBLE_MODE, 4), g2(INI_DEC_BIN_CVT_MODE, 1);
    ntype_priority_adjust(nullptr);
    // COMPATIBLE_MODE 4 keeps numbers out of binaries even though DEC_BIN_CVT_MODE is 1.
    EXPECT_EQ(ntype_get_cpt_value(nullptr, &bin, &in, 'i'), -2);
    ntype r;
    // In this mode a boolean gives way in a comparison: the result takes the code of the other
    // side, 0, 7 or 2, whichever side the boolean stands on.
    ASSERT_EQ(ntype_of_cmp(nullptr, &boolean, &ch, &r), 0);
    EXPECT_EQ(r.code, 0);
    ASSERT_EQ(ntype_of_cmp(nullptr, &in, &boolean, &r), 0);
    EXPECT_EQ(r.code, 7);
    ASSERT_EQ(ntype_of_cmp(nullptr, &boolean, &vc, &r), 0);
    EXPECT_EQ(r.code, 2);
  }
  {
    saved_maps keep;
    ini_guard g(INI_COMPATIBLE_MODE, 2);
    ntype_priority_adjust(nullptr);
    // Mode 2 closes the large-object pairs in the second table only: the same pair still costs
    // 1000000000 under 'i' and is -2 under 'x'. The ordinary pair at the end keeps the cost copied
    // from the first table.
    EXPECT_EQ(ntype_get_cpt_value(nullptr, &vc, &blob, 'i'), 1000000000);
    EXPECT_EQ(ntype_get_cpt_value(nullptr, &vc, &blob, 'x'), -2);
    EXPECT_EQ(ntype_get_cpt_value(nullptr, &blob, &text, 'x'), -2);
    EXPECT_EQ(ntype_get_cpt_value(nullptr, &text, &bin, 'x'), -2);
    EXPECT_EQ(ntype_get_cpt_value(nullptr, &bin, &text, 'x'), -2);
    EXPECT_EQ(ntype_get_cpt_value(nullptr, &in, &ch, 'x'), 100000);
  }
}

}  // namespace
