// Type names and declarations: keywords to codes and back, the printers in
// each compatibility mode, and the precision and length rules of declared
// types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/ntype.h"

namespace {

// Sets a parameter for one test and puts it back.
struct ini_guard {
  u32 index;
  i32 old;
  // The old value is read in the initialiser list, before the body overwrites it. Guards in one
  // scope are undone in reverse order, so two guards on the same parameter would still end at the
  // first value.
  ini_guard(u32 i, i32 v) : index(i), old(ini_get_value2(nullptr, i)) { ini_set_value(i, v); }
  ~ini_guard() { ini_set_value(index, old); }
};

// Codes are given as raw numbers so that tests can also build descriptors for codes the printers
// refuse. Everything not passed is zero, including cinfo, which class and record types must set
// themselves before printing.
ntype desc(u16 code, u16 len = 0, u16 scale = 0, u16 clen = 0) {
  ntype t{};
  t.code = code;
  t.len = len;
  t.scale = scale;
  t.clen = clen;
  return t;
}

std::string typedef_name(const ntype& t, i32* rc = nullptr) {
  char buf[NTYPE_NAME_BUF_LEN];
  // The buffer starts without any terminator, so the text returned must have been written by the
  // call, ending included. A zeroed buffer would hide a missing terminator.
  std::memset(buf, 'x', sizeof buf);
  i32 r = ntype_to_typedef_name(nullptr, &t, buf);
  if (rc) *rc = r;
  return buf;
}

// Matching ignores case but is otherwise exact: the trailing blank in "varchar " is enough to give
// -1, and a bare INTERVAL without its qualifier is no type. Several keywords share a code, such as
// bfile with the VARCHAR code 2, so the code alone does not give the keyword back.
TEST(NtypeName, KeywordsParseCaseInsensitively) {
  struct {
    const char* name;
    i32 code;
  } cases[] = {
      {"float", 11},          {"binary_float", 10},   {"long", 8},
      {"longvarchar", 19},    {"Double Precision", 11}, {"national character varying", 2},
      {"INTERVAL DAY() TO SECOND", 21}, {"interval year() to month", 20}, {"bfile", 2},
      {"vector", 12},         {"unknown datatype", 54}, {"timestamp with local time zone", 16},
      {"sarr", 122},          {"XML", -1},            {"YEAR", -1},
      {"", -1},               {"CHARS", -1},          {"INTERVAL", -1},
      {"varchar ", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ntype_from_name(c.name), c.code) << c.name;
  EXPECT_EQ(ntype_from_name(nullptr), -1);
}

// Every name a printer writes for a plain code parses back to a code of the
// same family (the printers and the parser must not drift apart).
TEST(NtypeName, PrintedNamesParseBackToTheirFamily) {
  // Codes that differ in storage or precision share printed names, so an exact round trip is
  // impossible. For example, 26 is the timestamp code for more than six fractional digits and
  // prints with the same keyword as 16, which is what the parser returns.
  auto family = [](i32 c) {
    switch (c) {
      case 0: case 1: case 2: return 0;
      case 9: case 24: case 25: return 9;
      case 16: case 26: return 16;
      case 23: case 27: return 23;
      default: return c;
    }
  };
  // The codes missing here need other treatment: 20 and 21 depend on a qualifier and are covered
  // by the loop below, 119 takes its name from cinfo, and 4 prints as "UNKNOWN DATATYPE", which
  // parses to 54.
  const u16 codes[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                       22, 23, 24, 25, 26, 27, 28, 29, 41, 42, 117, 121, 122};
  // The two modes print different words for some codes, such as VARCHAR against VARCHAR2, and the
  // parser has to know both.
  for (i32 mode : {0, 2}) {
    ini_guard g(INI_COMPATIBLE_MODE, mode);
    for (u16 c : codes) {
      ntype t = desc(c);
      const char* n1 = sqltype_to_name(nullptr, c);
      const char* n2 = ntype_to_name(nullptr, &t);
      i32 p1 = ntype_from_name(n1), p2 = ntype_from_name(n2);
      // The parser has no keyword VARBINARY; every other printed name is
      // one of its keywords.
      if (c == NTYPE_VARBINARY) {
        EXPECT_EQ(p1, -1);
        continue;
      }
      EXPECT_EQ(family(p1), family(c)) << c << " " << n1;
      EXPECT_EQ(family(p2), family(c)) << c << " " << n2;
    }
  }
  // The thirteen qualifiers are numbered across both interval types: 0 to 2 belong to code 20 and
  // 3 to 12 to code 21. The printer reads the number from the high byte of scale, hence the shift
  // by 8.
  for (u16 kind = 0; kind < 13; ++kind) {
    ntype t = desc(kind < 3 ? 20 : 21, 0, static_cast<u16>(kind << 8));
    const char* n = ntype_to_name(nullptr, &t);
    EXPECT_EQ(ntype_from_name(n), t.code) << n;
    EXPECT_EQ(ntype_interval_qua_from_name(n), kind) << n;
  }
  ntype bad = desc(21, 0, 13 << 8);
  EXPECT_STREQ(ntype_to_name(nullptr, &bad), "UNKNOWN DATATYPE");
  EXPECT_EQ(ntype_interval_qua_from_name("INTERVAL HOUR() TO SECOND"), 9);
  // 13, one past the last qualifier, is the answer for a name that has none.
  EXPECT_EQ(ntype_interval_qua_from_name("INTERVAL"), 13);
}

// sqltype_to_name sees just the code, while ntype_to_name can look at the other fields too. That
// is why code 11 is FLOAT to one and DOUBLE to the other, and why code 2 can come out as VARCHAR,
// BFILE or CHAR.
TEST(NtypeName, NamesOfDescriptorsAndModes) {
  EXPECT_STREQ(sqltype_to_name(nullptr, 11), "FLOAT");
  ntype dbl = desc(11);
  EXPECT_STREQ(ntype_to_name(nullptr, &dbl), "DOUBLE");
  // Here scale acts as a tag and not as a number of decimals: 6 on code 2 is BFILE and 8 is CHAR,
  // a low byte of 0x15 on code 12 is a vector, 0x1000 on a timestamp adds the local time zone, and
  // 129 on code 9 is a FLOAT kept as a decimal.
  ntype bfile = desc(2, 512, 6), vec = desc(12, 3, 0x315), ltz = desc(26, 9, 0x1007), flt = desc(9, 53, 129),
        fixc = desc(2, 40, 8);
  EXPECT_STREQ(ntype_to_name(nullptr, &bfile), "BFILE");
  EXPECT_STREQ(ntype_to_name(nullptr, &vec), "VECTOR");
  EXPECT_STREQ(ntype_to_name(nullptr, &ltz), "TIMESTAMP WITH LOCAL TIME ZONE");
  EXPECT_STREQ(ntype_to_name(nullptr, &flt), "FLOAT");
  EXPECT_STREQ(ntype_to_name(nullptr, &fixc), "CHAR");
  EXPECT_STREQ(sqltype_to_name(nullptr, 2), "VARCHAR");
  EXPECT_STREQ(sqltype_to_name(nullptr, 24), "DEC");
  EXPECT_STREQ(sqltype_to_name(nullptr, 4), "UNKNOWN DATATYPE");
  {
    ini_guard g(INI_COMPATIBLE_MODE, 2);
    EXPECT_STREQ(sqltype_to_name(nullptr, 2), "VARCHAR2");
    EXPECT_STREQ(sqltype_to_name(nullptr, 25), "NUMBER");
  }
  ntype_class_info cls{};
  // ntype_to_name prints disp_name for a class; the declaration printer tested further down takes
  // name instead.
  cls.disp_name = "MY_OBJ";
  ntype ct = desc(119);
  ct.cinfo = &cls;
  EXPECT_STREQ(ntype_to_name(nullptr, &ct), "MY_OBJ");

  EXPECT_EQ(ntype_name_is_ora_float("double precision"), 1);
  EXPECT_EQ(ntype_name_is_ora_float("DOUBLE"), 0);
  EXPECT_EQ(ntype_name_is_ora_float(nullptr), 0);
  EXPECT_EQ(ntype_from_name_for_sys(nullptr, "real"), 10);
  EXPECT_EQ(ntype_name_is_sqlserver_decimal(nullptr, "numeric"), 0);
  {
    // Number mode turns the floating keywords into decimals, so "real" parses to 9 and FLOAT
    // matches the decimal tagged 129 but no longer the double. DOUBLE still matches code 11. After
    // the block the FLOAT answers are reversed, which also shows that the guard has restored the
    // setting.
    ini_guard g(INI_NUMBER_MODE, 1);
    EXPECT_EQ(ntype_from_name_for_sys(nullptr, "real"), 9);
    EXPECT_EQ(ntype_number_mode_match(nullptr, &flt, "FLOAT"), 1);
    EXPECT_EQ(ntype_number_mode_match(nullptr, &dbl, "FLOAT"), 0);
    EXPECT_EQ(ntype_number_mode_match(nullptr, &dbl, "DOUBLE"), 1);
  }
  EXPECT_EQ(ntype_number_mode_match(nullptr, &flt, "FLOAT"), 0);
  EXPECT_EQ(ntype_number_mode_match(nullptr, &dbl, "FLOAT"), 1);
  {
    // The answer depends on both the mode and the keyword: "numeric" is accepted here but was
    // refused before the guard, and NUMBER is refused even in this mode.
    ini_guard g(INI_COMPATIBLE_MODE, 3);
    EXPECT_EQ(ntype_name_is_sqlserver_decimal(nullptr, "numeric"), 1);
    EXPECT_EQ(ntype_name_is_sqlserver_decimal(nullptr, "NUMBER"), 0);
    EXPECT_EQ(ntype_name_is_sqlserver_decimal(nullptr, nullptr), 0);
  }
  // This is the word in front of the precision, without any time zone suffix, so 22 and 23 give
  // plain TIME and TIMESTAMP.
  EXPECT_STREQ(ntype_get_lt_timestamp_prefix(nullptr, 14), "DATE");
  EXPECT_STREQ(ntype_get_lt_timestamp_prefix(nullptr, 22), "TIME");
  EXPECT_STREQ(ntype_get_lt_timestamp_prefix(nullptr, 23), "TIMESTAMP");
}

// A length or scale of 0 is left out of the text, so DEC(10) has no ", 0". Strings tagged 7 or 8
// print clen and not len: 80 bytes with clen 20 become 20 CHAR. For timestamps the low part of
// scale is the precision and the high bits choose the wording: 0x1006 is precision 6 with local
// time zone, while 0x2006 prints as DATE.
TEST(NtypeName, Declarations) {
  struct {
    ntype t;
    const char* text;
  } cases[] = {
      {desc(0), "CHAR"},
      {desc(0, 10), "CHAR(10)"},
      {desc(1, 600), "CHAR(600)"},
      {desc(2, 512, 6), "BFILE"},
      {desc(2, 80, 7, 20), "VARCHAR(20 CHAR)"},
      {desc(2, 80, 8, 20), "CHAR(20 CHAR)"},
      {desc(2, 30), "VARCHAR(30)"},
      {desc(9, 0), "NUMBER"},
      {desc(9, 10), "DEC(10)"},
      {desc(25, 10, 2), "DEC(10, 2)"},
      {desc(9, 53, 129), "FLOAT(53)"},
      {desc(10), "REAL"},
      {desc(11), "DOUBLE"},
      {desc(12, 0, 0x4000), "JSONB"},
      {desc(12, 0, 0x2000), "JSON"},
      {desc(12, 3, 0x315), "VECTOR"},
      {desc(12), "BLOB"},
      {desc(15, 5, 3), "TIME(3)"},
      {desc(16, 8, 6), "DATETIME(6)"},
      {desc(16, 8, 0x2006), "DATE"},
      {desc(16, 8, 0x1006), "TIMESTAMP(6) WITH LOCAL TIME ZONE"},
      {desc(26, 9, 0x1009), "TIMESTAMP(9) WITH LOCAL TIME ZONE"},
      {desc(17, 4), "BINARY(4)"},
      {desc(18, 8), "VARBINARY(8)"},
      {desc(19, 0, 8), "XMLTYPE"},
      {desc(19), "TEXT"},
      {desc(22, 7, 3), "TIME(3) WITH TIME ZONE"},
      {desc(27, 11, 9), "DATETIME(9) WITH TIME ZONE"},
      {desc(28, 12), "ROWID"},
  };
  for (const auto& c : cases) {
    // Starting at 1 proves that the call reports success itself, since the untouched value would
    // fail the check.
    i32 rc = 1;
    EXPECT_EQ(typedef_name(c.t, &rc), c.text);
    EXPECT_EQ(rc, 0) << c.text;
  }
  {
    ini_guard g(INI_NUMBER_MODE, 1);
    EXPECT_EQ(typedef_name(desc(10)), "BINARY_FLOAT");
  }
  i32 rc = 0;
  // Qualifier 6 with precisions 2 and 3, that is 0x623. The comparison covers just the start of
  // the text, so the way the precisions are printed is not fixed here.
  ntype iv = desc(21, 24, (6 << 8) | (2 << 4) | 3);
  std::string text = typedef_name(iv, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(text.rfind("INTERVAL DAY", 0), 0u) << text;
  // Some of these codes do have a printed name, as the round trip above shows, but they cannot be
  // written as a declared type, so the call reports an error.
  for (u16 c : {4, 29, 54, 117, 121}) {
    EXPECT_EQ(typedef_name(desc(c), &rc), "");
    EXPECT_EQ(rc, EC_UNSUPPORTED_SQL_TYPE) << c;
  }
}

// The schema prefix is chosen by number, not by the class name. An id inside a known range decides
// at once; otherwise base_id is tried, so a derived class is printed under the schema of its base.
// If neither fits, the type has no declaration.
TEST(NtypeName, SpatialClassesAreQualified) {
  ntype_class_info cls{};
  cls.name = "ST_POINT";
  ntype t = desc(119);
  t.cinfo = &cls;
  i32 rc = 0;
  // This id is in the SYSGEO2 range itself, so base_id, still 0, plays no part.
  cls.class_id = 0xE000072;
  EXPECT_EQ(typedef_name(t), "\"SYSGEO2\".\"ST_POINT\"");
  cls.class_id = 0xE0000F0;
  // From here class_id lies outside the known ranges and base_id alone changes the outcome:
  // 0xE000090 selects SYSSDO, 0xE000083 selects SYSGEO2, and 0xE000084, one higher, selects
  // nothing.
  cls.base_id = 0xE000090;  // an SDO base
  EXPECT_EQ(typedef_name(t), "\"SYSSDO\".\"ST_POINT\"");
  cls.base_id = 0xE000083;  // last id of the second family
  EXPECT_EQ(typedef_name(t), "\"SYSGEO2\".\"ST_POINT\"");
  cls.base_id = 0xE000084;
  EXPECT_EQ(typedef_name(t, &rc), "");
  EXPECT_EQ(rc, EC_UNSUPPORTED_SQL_TYPE);
  // A long class name is cut to the buffer, never written past it.
  std::string longname(400, 'N');
  cls.name = longname.c_str();
  cls.class_id = 0xE000071;
  std::string out = typedef_name(t, &rc);
  EXPECT_EQ(rc, 0);
  // One byte is kept for the terminator. The last character is still the closing quote, so it is
  // the name that gets shortened and the quoted text stays well formed.
  EXPECT_EQ(out.size(), NTYPE_NAME_BUF_LEN - 1u);
  EXPECT_EQ(out.back(), '"');
}

// The last argument is the length to print; it overrides the 40 bytes in the descriptor. The named
// output separates user-defined types, which give 1, from built-in ones.
TEST(NtypeName, ParameterTypeText) {
  char buf[NTYPE_NAME_BUF_LEN];
  i32 named = -1;
  ntype v = desc(2, 40);
  EXPECT_EQ(ntype_get_para_type_str(nullptr, &v, buf, &named, 0, 10), 0);
  EXPECT_STREQ(buf, "VARCHAR(10)");
  EXPECT_EQ(named, 0);
  {
    // With lengths counted in characters the 40 bytes are divided by the bytes per character: 40 /
    // 2 = 20 here, and 40 / 4 = 10 once the charset is 1. These are the factors that
    // ntype_length_char2byte multiplies by.
    ini_guard g(INI_LENGTH_IN_CHAR, 1);
    EXPECT_EQ(ntype_get_para_type_str(nullptr, &v, buf, &named, 0, 40), 0);
    EXPECT_STREQ(buf, "VARCHAR(20)");
    ini_guard g2(INI_GLOBAL_CHARSET, 1);
    EXPECT_EQ(ntype_get_char_org_len(nullptr, 2, 40, 40, buf), 0);
    EXPECT_STREQ(buf, "VARCHAR(10)");
  }
  // With the fifth argument at 1 the length is left out altogether, even though 10 is passed.
  EXPECT_EQ(ntype_get_para_type_str(nullptr, &v, buf, &named, 1, 10), 0);
  EXPECT_STREQ(buf, "VARCHAR");
  ntype d = desc(9, 10, 2);
  // Decimals ignore the length argument, 0 here, and print the precision and scale of the
  // descriptor.
  EXPECT_EQ(ntype_get_para_type_str(nullptr, &d, buf, &named, 0, 0), 0);
  EXPECT_STREQ(buf, "DEC(10, 2)");
  ntype n = desc(29);
  EXPECT_EQ(ntype_get_para_type_str(nullptr, &n, buf, &named, 0, 0), EC_UNSUPPORTED_SQL_TYPE);
  ntype_rec_info rec{};
  rec.name = "R1";
  ntype r = desc(121);
  // What cinfo points to depends on the code: a record description for 121 and a class description
  // for 119. The two must be set together.
  r.cinfo = &rec;
  EXPECT_EQ(ntype_get_para_type_str(nullptr, &r, buf, &named, 0, 0), 0);
  EXPECT_STREQ(buf, "R1");
  EXPECT_EQ(named, 1);
  ntype_class_info cls{};
  cls.name = "CUR";
  // Two classes with the same code and name differ by id alone: the low id 2 counts as built in
  // and leaves named at 0, while 0xE000200 is reported as named.
  cls.class_id = 2;
  ntype c = desc(119);
  c.cinfo = &cls;
  EXPECT_EQ(ntype_get_para_type_str(nullptr, &c, buf, &named, 0, 0), 0);
  EXPECT_STREQ(buf, "CUR");
  EXPECT_EQ(named, 0);
  cls.class_id = 0xE000200;
  EXPECT_EQ(ntype_get_para_type_str(nullptr, &c, buf, &named, 0, 0), 0);
  EXPECT_EQ(named, 1);
}

// ---- Precision and length -------------------------------------------------------

struct prec_case {
  u16 code;
  u16 scale_in;
  const char* name;
  // count is how many arguments the declaration has, and star is 1 when the first of them is an
  // asterisk, in which case first is just a filler. NUMBER(*, 2) is therefore 2, 0, 2, 1 and ends
  // as precision 38, scale 2.
  i32 count, first, second, star;
  i32 rc;
  // These are compared for failing rows as well, because some checks store a value before they
  // reject it: DEC(39) leaves 39 in the length, while FLOAT(127) leaves 0.
  u16 code_out, len_out, scale_out;
};

TEST(NtypePrec, Declarations) {
  // Many rows sit on both sides of a limit where the code itself changes. FLOAT(24) on code 11
  // becomes the 4-byte code 10 and FLOAT(25) stays 11; TIMESTAMP(7) moves from 16 to 26 and grows
  // from 8 to 9 bytes; CHAR(501) moves from 0 to 1. For VECTOR the second argument is the element
  // kind, placed above the 0x15 tag: kind 3 gives 0x315. With a count of 0 the numbers are
  // ignored, as the 99s in the last row show.
  const prec_case cases[] = {
      {9, 0, "DEC", 2, 38, 38, 0, 0, 9, 38, 38},
      {9, 0, "DEC", 1, 39, 0, 0, EC_PRECISION_IS_OUT_OF_RANGE, 9, 39, 0},
      {9, 0, "DEC", 2, 5, 6, 0, EC_SCALE_EXCEED_PRECISION, 9, 5, 0},
      {9, 0, "DEC", 2, 0, 0, 0, EC_PRECISION_SHOULD_0, 9, 0, 0},
      {9, 0, "DEC", 1, -1, 0, 0, EC_PRECISION_SHOULD_0, 9, 0, 0},
      {9, 0, "DEC", 2, 39, 2, 0, EC_PRECISION_IS_OUT_OF_RANGE, 9, 39, 0},
      {9, 0, "NUMBER", 2, 0, 2, 1, 0, 9, 38, 2},
      {9, 0, "NUMBER", 1, 0, 0, 1, 0, 9, 38, 0},
      {9, 0, "DEC", 1, 10, 0, 0, 0, 9, 10, 0},
      {9, 0, "FLOAT", 1, 126, 0, 0, 0, 9, 126, 129},
      {9, 0, "FLOAT", 1, 127, 0, 0, EC_PRECISION_IS_OUT_OF_RANGE, 9, 0, 0},
      {9, 0, "REAL", 1, 10, 0, 0, EC_INVALID_DATA_TYPE, 9, 0, 0},
      {9, 0, "FLOAT", 2, 10, 2, 0, EC_INVALID_DATA_TYPE, 9, 0, 0},
      {9, 0, "FLOAT", 2, 0, 2, 1, EC_INVALID_DATA_TYPE, 9, 0, 0},
      {11, 0, "FLOAT", 1, 24, 0, 0, 0, 10, 4, 0},
      {11, 0, "FLOAT", 1, 25, 0, 0, 0, 11, 8, 0},
      {11, 0, "DOUBLE", 1, 10, 0, 0, 0, 11, 8, 0},
      {11, 0, "FLOAT", 1, 127, 0, 0, EC_PRECISION_IS_OUT_OF_RANGE, 11, 0, 0},
      {16, 0, "TIMESTAMP", 1, 7, 0, 0, 0, 26, 9, 7},
      {16, 0, "TIMESTAMP", 1, 6, 0, 0, 0, 16, 8, 6},
      {16, 0, "TIMESTAMP", 1, 0, 0, 0, 0, 16, 8, 0},
      {16, 0, "TIMESTAMP", 1, 10, 0, 0, EC_PRECISION_IS_OUT_OF_RANGE, 16, 0, 0},
      {15, 0, "TIME", 1, 7, 0, 0, EC_PRECISION_IS_OUT_OF_RANGE, 15, 0, 0},
      {15, 0, "TIME", 1, 3, 0, 0, 0, 15, 5, 3},
      {14, 0, "DATE", 1, 3, 0, 0, EC_INVALID_DATA_TYPE, 14, 0, 0},
      {7, 0, "INT", 1, 0, 0, 0, EC_PRECISION_SHOULD_0, 7, 0, 0},
      {7, 0, "INT", 1, 4, 0, 0, EC_INVALID_DATA_TYPE, 7, 0, 0},
      {2, 0, "VARCHAR", 1, 32767, 0, 0, 0, 2, 32767, 0},
      {2, 0, "VARCHAR", 1, 32768, 0, 0, EC_PRECISION_IS_OUT_OF_RANGE, 2, 0, 0},
      {0, 0, "CHAR", 1, 501, 0, 0, 0, 1, 501, 0},
      {0, 0, "CHAR", 1, 500, 0, 0, 0, 0, 500, 0},
      {0, 0, "CHAR", 1, 7, 0, 0, 0, 0, 7, 0},
      {18, 0, "VARBINARY", 1, 100, 0, 0, 0, 18, 100, 0},
      {12, 0, "BLOB", 1, 100, 0, 0, 0, 12, 0, 0},
      {12, 21, "VECTOR", 1, 0, 0, 0, EC_INVALID_VECTOR_TYPE_DEFINITION_INVALID, 12, 0, 21},
      {12, 21, "VECTOR", 1, 65535, 0, 0, 0, 12, 65535, 21},
      {12, 21, "VECTOR", 2, 0, 3, 1, 0, 12, 0, 0x315},
      {12, 21, "VECTOR", 1, 0, 0, 1, EC_INVALID_VECTOR_TYPE_DEFINITION_INVALID, 12, 0, 21},
      {12, 21, "VECTOR", 2, 8, 2, 0, 0, 12, 8, 0x215},
      {12, 21, "VECTOR", 2, 65536, 2, 0, EC_INVALID_VECTOR_TYPE_DEFINITION_INVALID, 12, 0, 21},
      {7, 0, "INT", 2, 0, 0, 1, EC_INVALID_DATA_TYPE, 7, 0, 0},
      {21, 0x603, "INTERVAL DAY TO SECOND", 2, 2, 3, 0, 0, 21, 0, 0x603},
      {7, 0, "INT", 2, 5, 2, 0, EC_INVALID_DATA_TYPE, 7, 0, 0},
      {9, 0, "DEC", 0, 99, 99, 0, 0, 9, 0, 0},
  };
  for (const auto& c : cases) {
    ntype t = desc(c.code, 0, c.scale_in);
    // The name is copied to a writable buffer because the call may rewrite it, as the next test
    // shows for FLOAT.
    char name[32];
    std::snprintf(name, sizeof name, "%s", c.name);
    // The order differs from the table: the two numbers come first, then count and star. All are
    // plain integers, so a swap would compile.
    i32 rc = ntype_set_and_check_prec(nullptr, &t, name, 0, c.first, c.second, c.count, c.star);
    std::string what = std::string(c.name) + "(" + std::to_string(c.first) + "," + std::to_string(c.second) + ")";
    EXPECT_EQ(rc, c.rc) << what;
    EXPECT_EQ(t.code, c.code_out) << what;
    EXPECT_EQ(t.len, c.len_out) << what;
    EXPECT_EQ(t.scale, c.scale_out) << what;
  }
}

TEST(NtypePrec, FloatWrittenBackAsRealAndLobLengths) {
  ntype t = desc(11);
  char name[8] = "float";
  EXPECT_EQ(ntype_set_and_check_prec(nullptr, &t, name, 0, 24, 0, 1, 0), 0);
  // The caller's text is changed along with the code, so the name agrees with the 4-byte type that
  // 24 digits select. The buffer must therefore be writable.
  EXPECT_STREQ(name, "REAL");
  ntype b = desc(19);
  char lob[8] = "CLOB";
  // With the fourth argument at 1 the length written on a CLOB is stored. The BLOB(100) row above
  // passes 0 and ends with length 0.
  EXPECT_EQ(ntype_set_and_check_prec(nullptr, &b, lob, 1, 4000, 0, 1, 0), 0);
  EXPECT_EQ(b.len, 4000);
  ntype ts = desc(22);
  char tz[24] = "TIME WITH TIME ZONE";
  EXPECT_EQ(ntype_set_and_check_prec(nullptr, &ts, tz, 0, 0, 0, 1, 0), EC_INVALID_DATA_TYPE);
  {
    // Fixed CHAR storage switches off the move to code 1 that the table shows from length 501 on.
    ini_guard g(INI_CHAR_FIX_STORAGE, 1);
    ntype c = desc(0);
    char cn[8] = "CHAR";
    EXPECT_EQ(ntype_set_and_check_prec(nullptr, &c, cn, 0, 600, 0, 1, 0), 0);
    EXPECT_EQ(c.code, 0);
  }
}

// A character counts as two or four bytes, depending on both settings. The cap comes slightly
// before the 16-bit limit: with four bytes 8190 gives 32760, but 8191, which would be 32764,
// already gives 0x7FFF. The 0x8001 row guards against overflow, since its product cut to 16 bits
// would be a harmless-looking 4.
TEST(NtypePrec, CharactersToBytes) {
  struct {
    i32 charset, in_char;
    u16 chars, bytes;
  } cases[] = {
      {1, 0, 100, 400},     {1, 0, 8190, 32760},  {1, 0, 8191, 0x7FFF}, {1, 0, 0x8001, 0x7FFF},
      {0, 0, 100, 400},     {0, 1, 100, 200},     {0, 1, 16382, 32764}, {0, 1, 16383, 0x7FFF},
      {2, 0, 100, 200},     {2, 0, 0x3FFE, 0x7FFC}, {2, 0, 0x3FFF, 0x7FFF}, {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    ini_guard g1(INI_GLOBAL_CHARSET, c.charset), g2(INI_LENGTH_IN_CHAR, c.in_char);
    EXPECT_EQ(ntype_length_char2byte(nullptr, c.chars), c.bytes) << c.charset << " " << c.chars;
  }
  // The length exists both as a variable and as a constant, and this keeps the two equal.
  EXPECT_EQ(ntype_non_varchar2_len, NTYPE_NON_VARCHAR2_LEN);
}

}  // namespace
