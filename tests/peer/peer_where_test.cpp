// The demo store's WHERE clauses on their own: how statement text is cut
// into words, which conditions are read and which refused (with their
// codes), and SQL's three-valued answers over stored values and
// parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "peer_where.h"

using qzp::bytes;
using qzp::sql_tok;
using qzp::tv;
using qzp::where_col;
using qzp::where_node;

namespace {

// Columns: ID INT, NAME VARCHAR, C CHAR, D DOUBLE, B BIGINT, S SMALLINT,
// X DEC, E an encrypted column.
const std::vector<where_col> COLS = {{"ID", 7},  {"NAME", 2}, {"C", 0}, {"D", 11},
                                     {"B", 8},   {"S", 6},    {"X", 9}, {"E", qzp::WHERE_ENCRYPTED}};

bytes le(int64_t v, size_t width) {
  bytes b;
  for (size_t i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
  return b;
}
bytes dbl(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return le(static_cast<int64_t>(u), 8);
}
bytes txt(const std::string& s) { return bytes(s.begin(), s.end()); }

using row = std::vector<std::optional<bytes>>;

row make(int32_t id, std::optional<std::string> name, std::optional<std::string> c, double d, int64_t b, int16_t s) {
  return {le(id, 4), name ? std::optional<bytes>(txt(*name)) : std::nullopt,
          c ? std::optional<bytes>(txt(*c)) : std::nullopt, dbl(d), le(b, 8), le(s, 2), bytes{1, 2, 3}, bytes{9, 9}};
}

const std::vector<row> ROWS = {
    make(1, "a", "p  ", 1.5, 10000000000LL, -1),
    make(2, "b", std::nullopt, 2.5, -5, 2),
    make(3, std::nullopt, "q", -0.5, 0, 300),
};

struct parsed {
  bool ok = false;
  int32_t code = 0;
  std::string why;
  where_node n;
  std::vector<size_t> param_cols;
  size_t end = 0;  // the token after the condition
  size_t tokens = 0;
};

parsed parse(const std::string& cond) {
  parsed p;
  std::vector<sql_tok> t;
  if (!qzp::sql_lex(cond, &t, &p.why)) return p;
  size_t i = 0, n = 0;
  p.ok = qzp::where_parse(t, &i, COLS, &n, &p.param_cols, &p.n, &p.code, &p.why);
  p.end = i;
  p.tokens = t.size();
  return p;
}

// The ids (1-based rows) a condition selects.
std::vector<int> selected(const parsed& p, const std::vector<qzp::param_value>* params = nullptr) {
  std::vector<int> out;
  for (size_t k = 0; k < ROWS.size(); ++k) {
    const row& r = ROWS[k];
    const qzp::where_row value = [&r](size_t c) -> const bytes* { return r[c] ? &*r[c] : nullptr; };
    if (qzp::where_eval(p.n, COLS, value, params) == tv::T) out.push_back(static_cast<int>(k + 1));
  }
  return out;
}

}  // namespace

TEST(PeerWhere, WordsTextsNumbersAndOperators) {
  std::vector<sql_tok> t;
  std::string why;
  ASSERT_TRUE(qzp::sql_lex(R"(select "Mixed", x1 FROM s.t WHERE a<=-1.5e3 AND b<>'it''s' OR c!=? AND :<?> >= .5;)", &t,
                           &why));
  std::vector<std::string> got;
  for (const auto& k : t) got.push_back(std::to_string(k.kind) + (k.quoted ? "q" : "") + ":" + k.v);
  const std::vector<std::string> want = {"0:SELECT", "0q:Mixed", "4:,", "0:X1", "0:FROM", "0:S", "4:.", "0:T",
                                         "0:WHERE", "0:A", "4:<=", "4:-", "1:1.5e3", "0:AND", "0:B", "4:<>",
                                         "2:it's", "0:OR", "0:C", "4:!=", "3:?", "0:AND", "3:?", "4:>=", "1:.5", "4:;"};
  EXPECT_EQ(got, want);
  for (const char* bad : {"a = 'open", "\"open"}) {
    t.clear();
    EXPECT_FALSE(qzp::sql_lex(bad, &t, &why)) << bad;
  }
}

TEST(PeerWhere, ConditionsChooseTheirRows) {
  const struct {
    const char* cond;
    std::vector<int> ids;
  } cases[] = {
      {"ID = 2", {2}},
      {"id <> 2", {1, 3}},
      {"2 = id", {2}},
      {"ID < 2 OR ID > 2", {1, 3}},
      {"ID >= 2 AND (NAME IS NULL OR D > 2)", {2, 3}},
      {"((ID = 1))", {1}},
      {"NAME = 'b'", {2}},
      {"NAME < 'b'", {1}},
      {"NAME IS NOT NULL AND C IS NULL", {2}},
      {"C = 'p'", {1}},         // CHAR: blanks at the end do not count
      {"NAME = 'b '", {}},      // VARCHAR: they do
      {"D < 0", {3}},
      {"D = 1.5", {1}},
      {"B > 9999999999", {1}},  // 64-bit integers compare exactly
      {"B = -5 AND S = 2", {2}},
      {"S > ID", {3}},
      {"D <= ID", {3}},
      {"T.ID = 3", {3}},
      {"NAME = NULL", {}},      // unknown: no row
      {"NAME <> 'a'", {2}},     // a NULL name is neither
      {"NAME = 'a' OR NAME IS NULL", {1, 3}},
      {"X IS NULL OR E IS NOT NULL", {1, 2, 3}},
      {"1 = 1", {1, 2, 3}},
      {"1 > 2", {}},
      {"'a' < 'b' AND ID = 1", {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cond);
    const parsed p = parse(c.cond);
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_EQ(p.end, p.tokens);
    EXPECT_EQ(selected(p), c.ids);
  }
}

TEST(PeerWhere, ConditionsThatCannotBeReadAreRefused) {
  const struct {
    const char* cond;
    int32_t code;
  } cases[] = {
      {"ID =", -2007},
      {"ID", -2007},
      {"(ID = 1", -2007},
      {"ID = 1 AND", -2007},
      {"ID LIKE 'a%'", -2007},
      {"NOT ID = 1", -2007},
      {"ID + 1 = 2", -2007},
      {"? = ?", -2007},
      {"? = 1", -2007},
      {"? IS NULL", -2007},
      {"NOPE = 1", -2111},
      {"ID = 'a'", -6116},
      {"NAME = 1", -6116},
      {"ID = NAME", -6116},
      {"X = 1", -6116},
      {"X = ?", -6116},
      {"E = ?", -6116},
      {"X = X", -6116},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cond);
    const parsed p = parse(c.cond);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.code, c.code) << p.why;
  }
  // Nesting is bounded.
  const parsed deep = parse(std::string(200, '(') + "ID = 1" + std::string(200, ')'));
  EXPECT_FALSE(deep.ok);
  EXPECT_EQ(deep.code, -2007);
  // A condition ends where its text does not go on: the statement's
  // reader refuses what follows.
  const parsed more = parse("ID = 1 ORDER BY ID");
  ASSERT_TRUE(more.ok);
  EXPECT_EQ(more.end, 3u);
}

TEST(PeerWhere, ParametersTakeTheTypeOfTheColumnTheyMeet) {
  const parsed p = parse("ID > ? AND ? = NAME OR D < ?");
  ASSERT_TRUE(p.ok) << p.why;
  EXPECT_EQ(p.param_cols, (std::vector<size_t>{0, 1, 3}));
  auto value = [](bytes b) {
    qzp::param_value v;
    v.v = std::move(b);
    return v;
  };
  qzp::param_value null;
  null.kind = qzp::param_value::NUL;
  std::vector<qzp::param_value> params = {value(le(1, 4)), value(txt("b")), value(dbl(0))};
  EXPECT_EQ(selected(p, &params), (std::vector<int>{2, 3}));
  params[2] = null;  // unknown OR: the AND side alone decides
  EXPECT_EQ(selected(p, &params), (std::vector<int>{2}));
  params[0] = null;
  EXPECT_TRUE(selected(p, &params).empty());
  // A parameter value that cannot be of its column's type is refused
  // before any row is looked at.
  std::string why;
  EXPECT_TRUE(qzp::where_check_params(COLS, p.param_cols, params, &why));
  params[0] = value(le(1, 2));
  EXPECT_FALSE(qzp::where_check_params(COLS, p.param_cols, params, &why));
  EXPECT_NE(why.find("ID"), std::string::npos);
  // A parameter of no column (the ROWID of WHERE ROWID=?) is left alone.
  EXPECT_TRUE(qzp::where_check_params(COLS, {static_cast<size_t>(-1)}, {value(bytes(12, 0))}, &why));
}
