// The type names as a host program meets them, from the public header
// alone: a declaration the printer writes, parsed back by the keyword
// parser and the precision rules, gives the descriptor it was printed
// from; and the printers keep to the rooms the header states, also for
// names longer than the room.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qz/ntype.h"
#include "support/fenced_room.h"

namespace {

ntype of(u16 code, u16 len, u16 scale) {
  ntype t{};
  t.code = code;
  t.len = len;
  t.scale = scale;
  return t;
}

// The descriptor a declaration text stands for: its keyword, then the
// numbers in parentheses through the precision rules.
bool parse(const std::string& text, ntype* out) {
  const size_t open = text.find('(');
  std::string keyword = text.substr(0, open);
  const i32 code = ntype_from_name(keyword.c_str());
  if (code < 0) return false;
  *out = of(static_cast<u16>(code), 0, 0);
  i32 nums[2] = {0, 0};
  i32 count = 0;
  if (open != std::string::npos) {
    const char* p = text.c_str() + open + 1;
    while (count < 2 && *p && *p != ')') {
      char* end = nullptr;
      nums[count++] = static_cast<i32>(std::strtol(p, &end, 10));
      p = end;
      while (*p == ',' || *p == ' ') p++;
    }
  }
  char name[32];
  std::snprintf(name, sizeof name, "%s", keyword.c_str());
  return ntype_set_and_check_prec(nullptr, out, name, 0, nums[0], nums[1], count, 0) == 0;
}

}  // namespace

TEST(NtypePublic, PrintedDeclarationsParseBackToTheirDescriptor) {
  const ntype cases[] = {
      of(2, 20, 0),  of(9, 10, 2),  of(9, 38, 0),  of(9, 1, 0),  of(16, 8, 6), of(16, 8, 0),
      of(15, 5, 3),  of(17, 8, 0),  of(7, 4, 0),   of(8, 8, 0), of(11, 8, 0),
      of(14, 3, 0),  of(13, 1, 0),  of(3, 1, 0),
  };
  for (const ntype& t : cases) {
    qz_test::fenced_room buf(NTYPE_NAME_BUF_LEN);
    ASSERT_EQ(ntype_to_typedef_name(nullptr, &t, buf.chars()), 0) << t.code;
    SCOPED_TRACE(buf.chars());
    ntype back{};
    ASSERT_TRUE(parse(buf.chars(), &back));
    EXPECT_EQ(back.code, t.code);
    if (t.code == 2 || t.code == 9 || t.code == 17 || t.code == 16 || t.code == 15) {
      EXPECT_EQ(back.len, t.len);
      EXPECT_EQ(back.scale, t.scale);
    }
  }
}

// Names longer than the room are cut inside it; the fixed texts fit.
TEST(NtypePublic, PrintersKeepToTheirRooms) {
  const std::string long_name(300, 'N');
  ntype_rec_info rec{};
  rec.name = long_name.c_str();
  ntype t = of(NTYPE_RECORD, 0, 0);
  t.cinfo = &rec;
  qz_test::fenced_room para(NTYPE_NAME_BUF_LEN);
  i32 named = 0;
  EXPECT_EQ(ntype_get_para_type_str(nullptr, &t, para.chars(), &named, 0, 0), 0);
  EXPECT_EQ(named, 1);
  EXPECT_EQ(std::strlen(para.chars()), NTYPE_NAME_BUF_LEN - 1u);
  ntype_class_info cls{};
  cls.name = long_name.c_str();
  cls.class_id = NTYPE_CLSID_SDO_GEOMETRY;
  ntype c = of(NTYPE_CLASS, 0, 0);
  c.cinfo = &cls;
  qz_test::fenced_room decl(NTYPE_NAME_BUF_LEN);
  EXPECT_EQ(ntype_to_typedef_name(nullptr, &c, decl.chars()), 0);
  EXPECT_EQ(std::string(decl.chars()).rfind("\"SYSSDO\".\"NNN", 0), 0u) << decl.chars();
  EXPECT_LT(std::strlen(decl.chars()), size_t{NTYPE_NAME_BUF_LEN});
  qz_test::fenced_room org(24);
  EXPECT_EQ(ntype_get_char_org_len(nullptr, 2, 0xFFFF, 0xFFFF, org.chars()), 0);
  EXPECT_STREQ(org.chars(), "VARCHAR(65535)");
  EXPECT_TRUE(para.untouched() && decl.untouched() && org.untouched());
}
