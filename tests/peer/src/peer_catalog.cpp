// The test peer's catalog and its statement reader (see peer_catalog.h).
#include "peer_catalog.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace qzp {

namespace {

// ---- the catalog --------------------------------------------------------

struct ccol {
  // A column given from outside carries its own type columns (code 0:
  // derived from the type name).
  ccol(std::string n, std::string t, int l, bool null_ok, std::optional<std::string> d, int c = 0, int sz = 0,
       std::optional<int> dg = std::nullopt)
      : name(std::move(n)), type(std::move(t)), len(l), nullable(null_ok), def(std::move(d)), code(c), size(sz),
        digits(dg) {}
  std::string name, type;
  // Sent as BUFFER_LENGTH; for character types it is also the column size when code is 0.
  int len = 4;
  bool nullable = true;
  // The default as SQL text, quotes included, sent as COLUMN_DEF.
  std::optional<std::string> def;
  int code = 0, size = 0;
  // When code is set, an absent value marks a character column: type_cells then sends null digits
  // and radix and fills CHAR_OCTET_LENGTH.
  std::optional<int> digits;
};
// Indexes, constraints and grants refer to a table by schema and name, so that pair must match
// exactly for them to be found.
struct ctab {
  std::string sch, name, sub;  // sub: STAB, UTAB, VIEW, DYN (a dynamic table)
  std::vector<ccol> cols;
};
struct cidx {
  std::string sch, tab, name;
  bool unique;
  // In key order: the place in this list becomes ORDINAL_POSITION.
  std::vector<std::string> keys;
};
struct ccons {
  std::string sch, tab, name;
  char type;  // P, U, F
  // In key order. For a foreign key, entry k pairs with entry k of the referenced table's primary
  // key.
  std::vector<std::string> keys;
  std::string ref_sch, ref_tab;  // F: the table whose primary key it references
};
struct cgrant {
  // An empty col makes this a grant on the whole table; otherwise it is a column grant.
  std::string sch, tab, col, grantor, grantee, priv;
  bool grantable;
  // -1 keeps the grant out of the answers.
  int privid;
};
struct cparam {
  ccol c;
  // Used as an index into the four-entry KIND table in answer_of, so it must stay within 0 to 3.
  int kind;  // 0 in, 1 out, 2 in out, 3 return
};
struct cproc {
  std::string sch, name, sub;
  // Chooses the PROCEDURE_TYPE sent: 1 when true, 2 when false.
  bool info1;
  std::vector<cparam> params;
};

// Everything a catalog holds.
struct cdata {
  // Vector order matters, since answers list their rows in this order apart from foreign keys,
  // which are sorted.
  std::vector<std::string> schemas;
  std::vector<ctab> tables;
  std::vector<cidx> indexes;
  std::vector<ccons> constraints;
  std::vector<cgrant> grants;
  std::vector<cproc> procs;
};

// A_B and AXB differ only where LIKE has its wildcard: the pattern A_B matches both, and with the
// underscore escaped it matches just the first.
const std::vector<std::string>& schemas() {
  static const std::vector<std::string> v = {"SYSDBA", "SYS", "A_B", "AXB", "OTHER"};
  return v;
}

ccol ci(const std::string& n, bool nullable = true) { return {n, "INT", 4, nullable, std::nullopt}; }
ccol cv(const std::string& n, int len, bool nullable = true) { return {n, "VARCHAR", len, nullable, std::nullopt}; }

// T1 exists in four schemas, so an answer that ignored the schema predicate would show extra rows.
const std::vector<ctab>& tables() {
  static const std::vector<ctab> v = {
      {"SYSDBA", "T1", "UTAB", {ci("ID", false), cv("NAME", 50), {"CODE", "CHAR", 10, false, std::string("'X'")}}},
      {"SYSDBA", "T2", "UTAB", {ci("K1", false), ci("K2", false), cv("V", 20)}},
      {"SYSDBA", "T3", "UTAB", {ci("X")}},
      {"SYSDBA", "ORDERS", "UTAB", {ci("OID", false), ci("T1_ID"), cv("NOTE", 10)}},
      {"SYSDBA", "V1", "VIEW", {ci("A")}},
      {"SYS", "SYSOBJECTS", "STAB", {ci("ID", false), cv("NAME", 128, false)}},
      {"A_B", "T1", "UTAB", {ci("C")}},
      {"AXB", "T1", "UTAB", {ci("C")}},
      {"OTHER", "T1", "UTAB", {ci("Z")}},
      {"OTHER", "ITEMS", "UTAB", {ci("IID", false), ci("ORD")}},
      {"SYS", "V$SESSIONS", "DYN", {{"SESS_ID", "BIGINT", 8, false, std::nullopt}}},
  };
  return v;
}

// UK_T2_IDX has two keys and so yields two statistics rows, with positions 1 and 2.
const std::vector<cidx>& indexes() {
  static const std::vector<cidx> v = {
      {"SYSDBA", "T1", "PK_T1_IDX", true, {"ID"}},
      {"SYSDBA", "T1", "UK_T1_IDX", true, {"CODE"}},
      {"SYSDBA", "T1", "IDX_T1_NAME", false, {"NAME"}},
      {"SYSDBA", "T2", "UK_T2_IDX", true, {"K1", "K2"}},
  };
  return v;
}

// FK_ITEMS_ORD points into another schema, which tells the F and P side predicates apart. T2 has a
// unique key but no primary key, so it gives no primary key rows.
const std::vector<ccons>& constraints() {
  static const std::vector<ccons> v = {
      {"SYSDBA", "T1", "PK_T1", 'P', {"ID"}, "", ""},
      {"SYSDBA", "T1", "UK_T1_CODE", 'U', {"CODE"}, "", ""},
      {"SYSDBA", "T2", "UK_T2", 'U', {"K1", "K2"}, "", ""},
      {"SYSDBA", "ORDERS", "PK_ORDERS", 'P', {"OID"}, "", ""},
      {"SYSDBA", "ORDERS", "FK_ORD_T1", 'F', {"T1_ID"}, "SYSDBA", "T1"},
      {"OTHER", "ITEMS", "PK_ITEMS", 'P', {"IID"}, "", ""},
      {"OTHER", "ITEMS", "FK_ITEMS_ORD", 'F', {"ORD"}, "SYSDBA", "ORDERS"},
  };
  return v;
}

// The NONE grant has privid -1 and must not show up in an answer. Table grants and column grants
// share this list and are told apart by the third field.
const std::vector<cgrant>& grants() {
  static const std::vector<cgrant> v = {
      {"SYSDBA", "T1", "", "SYSDBA", "USER1", "SELECT", true, 1},
      {"SYSDBA", "T1", "", "SYSDBA", "USER2", "INSERT", false, 2},
      {"SYSDBA", "T1", "", "SYSDBA", "USER3", "NONE", false, -1},
      {"SYSDBA", "ORDERS", "", "SYSDBA", "USER1", "DELETE", false, 4},
      {"SYSDBA", "T1", "NAME", "SYSDBA", "USER1", "UPDATE", false, 3},
      {"SYSDBA", "T1", "CODE", "SYSDBA", "USER2", "REFERENCES", true, 5},
  };
  return v;
}

// F1 drops out when a statement asks for SUBTYPE$ 'PROC'. P2 has no parameters, so it appears
// among procedures but yields no procedure column rows.
const std::vector<cproc>& procs() {
  static const std::vector<cproc> v = {
      {"SYSDBA", "P1", "PROC", true, {{ci("A"), 0}, {cv("B", 20), 1}}},
      {"SYSDBA", "F1", "FUNC", false, {{ci("X"), 0}}},
      {"OTHER", "P2", "PROC", false, {}},
  };
  return v;
}

// The fixed catalog: user tables of several schemas with keys, indexes,
// grants and procedures, and two system tables.
const cdata& fixed() {
  // Built once on first use and kept for the life of the program, so a pointer to it stays valid.
  static const cdata d{schemas(), tables(), indexes(), constraints(), grants(), procs()};
  return d;
}

// A catalog of given user tables in their schemas: each primary key a
// constraint PK_<table> with its unique index INDEX_PK_<table>; the
// system tables of the fixed catalog; no grants or procedures.
cdata of_tables(const std::vector<catalog_table>& given) {
  cdata d;
  d.schemas = {"SYSDBA", "SYS"};
  for (const catalog_table& t : given) {
    // Several tables may share a schema, which must be listed once or the schema answer would
    // repeat it.
    if (std::find(d.schemas.begin(), d.schemas.end(), t.schema) == d.schemas.end()) d.schemas.push_back(t.schema);
    ctab c{t.schema, t.name, "UTAB", {}};
    for (const catalog_column& k : t.cols)
      c.cols.push_back({k.name, k.type, k.buffer, k.nullable, std::nullopt, k.data_type, k.size, k.digits});
    d.tables.push_back(std::move(c));
    // A table without a key gets neither the constraint nor the index.
    if (!t.key.empty()) {
      d.constraints.push_back({t.schema, t.name, "PK_" + t.name, 'P', t.key, "", ""});
      d.indexes.push_back({t.schema, t.name, "INDEX_PK_" + t.name, true, t.key});
    }
  }
  // Copies the STAB and DYN tables only, so the fixed user tables and views do not mix with the
  // given ones.
  for (const ctab& t : tables())
    if (t.sub != "UTAB" && t.sub != "VIEW") d.tables.push_back(t);
  return d;
}

// An exact, case-sensitive search, -1 when absent. The special columns answer indexes with the
// result, so each key name in the catalog must be a column of its table.
int col_id(const ctab& t, const std::string& c) {
  for (size_t i = 0; i < t.cols.size(); ++i)
    if (t.cols[i].name == c) return static_cast<int>(i);
  return -1;
}

// ---- reading a statement -------------------------------------------------

struct tok {
  char k;  // w word, s string literal, p punctuation
  std::string v;
};

// The dot belongs to a word, so SCHEMAS.NAME is a single token that read splits later. Digits do
// too, which makes the numbers in 1 > 2 word tokens.
bool is_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '.' || c == '#';
}

// Splits the statement into tokens and drops white space. It fails, with *why set, only on a
// literal or quoted name that is not closed.
bool lex(const std::string& q, std::vector<tok>* out, std::string* why) {
  size_t i = 0;
  while (i < q.size()) {
    const char c = q[i];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '\'') {
      std::string v;
      ++i;
      for (;;) {
        if (i >= q.size()) return *why = "literal not closed", false;
        if (q[i] == '\'') {
          // A doubled quote stands for one quote inside the literal: 'it''s' becomes it's.
          if (i + 1 < q.size() && q[i + 1] == '\'') {
            v += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        v += q[i++];
      }
      out->push_back({'s', v});
    } else if (c == '"') {
      const size_t e = q.find('"', i + 1);
      if (e == std::string::npos) return *why = "quoted name not closed", false;
      // A quoted name keeps its case and becomes a word like any other, so later steps cannot tell
      // it from an unquoted one.
      out->push_back({'w', q.substr(i + 1, e - i - 1)});
      i = e + 1;
    } else if (is_word_char(c)) {
      size_t e = i;
      while (e < q.size() && is_word_char(q[e])) ++e;
      std::string w = q.substr(i, e - i);
      // Unquoted words are upper-cased so that the comparisons in read and answer_of can use
      // upper-case names.
      for (auto& ch : w)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      out->push_back({'w', w});
      i = e;
    } else {
      // One character per token: || arrives as two | tokens, and read tests for a single one.
      out->push_back({'p', std::string(1, c)});
      ++i;
    }
  }
  return true;
}

struct group {
  // Index into reading::groups; -1 for group 0, the statement outside any parentheses.
  int parent = -1;
  // The word after the closing parenthesis, past an optional AS. It can be a keyword such as AND,
  // which does no harm because alias_up looks for a fixed set of names.
  std::string alias;
  bool sch = false;  // reads the schemas directly
};

// A name predicate: role s(chema), t(able), c(olumn), p(rocedure); side
// F or P for the two sides of the foreign-key statement.
struct pred {
  char role;
  char side;
  bool like;
  std::string v;
  // 0 when the predicate has no ESCAPE clause.
  char esc;
};

bool like_match(const std::string& s, size_t i, const std::string& p, size_t j, char esc) {
  while (j < p.size()) {
    const char c = p[j];
    // Tested before the wildcards, so an escaped % or _ is compared as a plain character. An
    // escape character that ends the pattern has nothing to escape and falls through to the cases
    // below.
    if (esc != 0 && c == esc && j + 1 < p.size()) {
      if (i >= s.size() || s[i] != p[j + 1]) return false;
      ++i;
      j += 2;
    } else if (c == '%') {
      // Tries each possible length for the %, and k reaches s.size() so that it can also match
      // nothing, as when T1% meets T1.
      for (size_t k = i; k <= s.size(); ++k)
        if (like_match(s, k, p, j + 1, esc)) return true;
      return false;
    } else if (c == '_') {
      if (i >= s.size()) return false;
      ++i;
      ++j;
    } else {
      if (i >= s.size() || s[i] != c) return false;
      ++i;
      ++j;
    }
  }
  // The pattern is used up, so the text must be too; T1 does not match T10.
  return i == s.size();
}

struct reading {
  std::vector<tok> t;
  std::vector<group> groups;
  // Runs parallel to t. An opening and a closing parenthesis both count as part of the group they
  // enclose.
  std::vector<int> at;  // each token's innermost group
  std::vector<pred> preds;
  // A multimap, because one column may be compared with several values, such as SUBTYPE$ with both
  // UTAB and STAB.
  std::multimap<std::string, std::string> flags;  // other predicates: column -> value
  // These override the catalog's own cells when answer_from builds the rows.
  std::map<std::string, std::string> consts;      // 'v' AS NAME in the select lists
  // Word tokens without their position; answer_of recognises the kind of statement by them. String
  // literals are not included.
  std::set<std::string> words;
  bool never = false;  // 1 > 2 or 1 = 0

  bool has(const std::string& w) const { return words.count(w) != 0; }
  bool flag(const std::string& col, const std::string& v) const {
    auto r = flags.equal_range(col);
    for (auto it = r.first; it != r.second; ++it)
      if (it->second == v) return true;
    return false;
  }
  // Every predicate of the role (and side) holds for v.
  bool ok(char role, const std::string& v, char side = 0) const {
    for (const auto& p : preds) {
      // Both role and side must agree, so a call without a side skips predicates marked F or P.
      // With no predicate of the role, any value passes.
      if (p.role != role || p.side != side) continue;
      if (p.like ? !like_match(v, 0, p.v, 0, p.esc) : v != p.v) return false;
    }
    return true;
  }
};

// Walks from group g outward and stops before group 0. The innermost known source alias is
// returned, or an empty string, while *side_alias ends up as the outermost of the two foreign-key
// aliases, if there is one.
std::string alias_up(const reading& r, int g, std::string* side_alias) {
  std::string first;
  for (; g > 0; g = r.groups[static_cast<size_t>(g)].parent) {
    const std::string& a = r.groups[static_cast<size_t>(g)].alias;
    if (a == "T_REF_TAB" || a == "T_REFED_TAB") *side_alias = a;
    if (first.empty() && (a == "SCHEMAS" || a == "TBLS" || a == "COLS" || a == "ARG" || a == "PROCS")) first = a;
  }
  return first;
}

// Result columns a statement may give as literals (the names it was
// asked about).
bool given_name(const std::string& col) {
  // Each of these is a text column, so a literal taken from the statement never has to be turned
  // into a number.
  return col == "TABLE_SCHEM" || col == "TABLE_NAME" || col == "PROCEDURE_SCHEM" || col == "PROCEDURE_NAME" ||
         col == "COLUMN_NAME";
}

// Works in three passes: nest the parentheses into groups, mark the groups that read schemas, then
// collect predicates and constants. The last pass needs the groups and aliases complete, since an
// alias comes after the text it names.
bool read(const std::string& sql, reading* r, std::string* why) {
  if (!lex(sql, &r->t, why)) return false;
  auto& t = r->t;
  r->groups.push_back({});
  r->at.assign(t.size(), 0);
  std::vector<int> stack = {0};
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].k == 'w') r->words.insert(t[i].v);
    if (t[i].k == 'p' && t[i].v == "(") {
      // The alias stays empty until the closing parenthesis is reached.
      r->groups.push_back({stack.back(), "", false});
      stack.push_back(static_cast<int>(r->groups.size() - 1));
    }
    // Set after the push above and before the pop below, which puts both parentheses inside their
    // group.
    r->at[i] = stack.back();
    if (t[i].k == 'p' && t[i].v == ")") {
      // Group 0 has no parenthesis of its own and must stay on the stack.
      if (stack.size() == 1) return *why = "unbalanced parenthesis", false;
      group& g = r->groups[static_cast<size_t>(stack.back())];
      size_t k = i + 1;
      if (k < t.size() && t[k].k == 'w' && t[k].v == "AS") ++k;
      if (k < t.size() && t[k].k == 'w') g.alias = t[k].v;
      stack.pop_back();
    }
  }
  if (stack.size() != 1) return *why = "unbalanced parenthesis", false;
  // A derived table that reads the schemas: its bare NAME is a schema's.
  for (size_t i = 0; i + 2 < t.size(); ++i) {
    // A separate pass, because the select list with its NAME comes before the FROM that shows what
    // the group reads. Group 0 is never marked.
    if (r->at[i] == 0 || t[i].k != 'w') continue;
    if (t[i].v == "SYS.VSYSOBJSCHEMAS" || (t[i].v == "TYPE$" && t[i + 1].v == "=" && t[i + 2].v == "SCH"))
      r->groups[static_cast<size_t>(r->at[i])].sch = true;
  }
  // Looks at three tokens at a time. Writing the bound as i + 2 < size avoids the unsigned wrap
  // that size - 2 would give on a short statement.
  for (size_t i = 0; i + 2 < t.size(); ++i) {
    if (t[i].k == 'w' && t[i].v == "1" && t[i + 1].k == 'p' && t[i + 2].k == 'w' &&
        ((t[i + 1].v == ">" && t[i + 2].v == "2") || (t[i + 1].v == "=" && t[i + 2].v == "0")))
      r->never = true;
    if (t[i].k == 's' && t[i + 1].k == 'w' && t[i + 1].v == "AS" && t[i + 2].k == 'w' && given_name(t[i + 2].v))
      r->consts[t[i + 2].v] = t[i].v;
    // From here on just the shape word, operator, string literal is of interest.
    if (t[i].k != 'w' || t[i + 2].k != 's') continue;
    const bool eq = t[i + 1].k == 'p' && t[i + 1].v == "=";
    const bool lk = t[i + 1].k == 'w' && t[i + 1].v == "LIKE";
    if (!eq && !lk) continue;
    // After a | the name is the tail of a concatenation, so the comparison is not about the name
    // alone.
    if (i > 0 && t[i - 1].k == 'p' && t[i - 1].v == "|") continue;
    const std::string& col = t[i].v;
    // Splits at the last dot: SCHEMAS.NAME gives the qualifier SCHEMAS and the column NAME, and a
    // bare NAME has an empty qualifier.
    const size_t dot = col.rfind('.');
    const std::string last = dot == std::string::npos ? col : col.substr(dot + 1);
    const std::string pre = dot == std::string::npos ? "" : col.substr(0, dot);
    // Any other column is kept by its bare name and value; its qualifier and whether it was = or
    // LIKE are lost.
    if (last != "NAME" && last != "SCHNAME") {
      r->flags.emplace(last, t[i + 2].v);
      continue;
    }
    // The role starts at 0 and is set by the chain below; the one branch that sets none returns an
    // error.
    pred p{0, 0, lk, t[i + 2].v, 0};
    if (i + 4 < t.size() && t[i + 3].k == 'w' && t[i + 3].v == "ESCAPE") {
      if (t[i + 4].k != 's' || t[i + 4].v.size() != 1) return *why = "bad escape clause at " + col, false;
      p.esc = t[i + 4].v[0];
    }
    if (lk && p.v.rfind("%$", 0) == 0) continue;  // the auxiliary tables' suffix test
    std::string side_alias;
    // The group alone may not show the source, so the enclosing aliases are consulted for a bare
    // NAME and for the foreign-key side.
    const std::string up = alias_up(*r, r->at[i], &side_alias);
    // F is the referencing table and P the referenced one; answer_of passes the same letters to
    // ok.
    if (side_alias == "T_REF_TAB") p.side = 'F';
    if (side_alias == "T_REFED_TAB") p.side = 'P';
    // An explicit qualifier decides the role before any alias does.
    if (pre == "SCHEMAS" || pre == "SCH" || last == "SCHNAME") {
      p.role = 's';
    } else if (pre == "COLS" || pre == "ARG") {
      p.role = 'c';
    } else if (pre == "PROCS") {
      p.role = 'p';
    } else if (pre == "TBLS" || pre == "TAB" || pre == "A" || pre == "D") {
      p.role = 't';
    } else if (pre.empty()) {
      const group& g = r->groups[static_cast<size_t>(r->at[i])];
      // For a bare NAME the group's own schema mark goes first, then the nearest known alias, and
      // with neither it counts as a table name.
      if (g.sch || up == "SCHEMAS") {
        p.role = 's';
      } else if (up == "COLS" || up == "ARG") {
        p.role = 'c';
      } else if (up == "PROCS") {
        p.role = 'p';
      } else {
        p.role = 't';
      }
    } else {
      // Failing here keeps an unrecognised name filter from being dropped silently, which would
      // let too many rows through.
      return *why = "a name predicate on an unknown source: " + col, false;
    }
    r->preds.push_back(p);
  }
  return true;
}

// ---- answering -------------------------------------------------------------

using cell = std::optional<std::string>;
using row = std::map<std::string, cell>;

struct out_col {
  std::string name;
  // Decides both the column description and the encoding of its cells, which must agree.
  char kind;  // V varchar, S smallint, I int
};

// Cuts the last two characters off each entry: KEY_SEQ:S gives the name KEY_SEQ and the kind S.
// Entries must be separated by exactly one blank, as an empty entry has no kind to read.
std::vector<out_col> cols_of(const std::string& list) {
  // "NAME:K NAME:K ..."
  std::vector<out_col> v;
  size_t i = 0;
  while (i < list.size()) {
    size_t e = list.find(' ', i);
    // The last entry has no blank after it; i then moves past the end and the loop stops.
    if (e == std::string::npos) e = list.size();
    const std::string w = list.substr(i, e - i);
    v.push_back({w.substr(0, w.size() - 2), w.back()});
    i = e + 1;
  }
  return v;
}

// The order of names in these lists is the order of the result columns.
const char* TABLES = "TABLE_CAT:V TABLE_SCHEM:V TABLE_NAME:V TABLE_TYPE:V REMARKS:V";
// Adjacent literals are joined, so each piece but the last must end with a blank or two entries
// would run together.
const char* COLUMNS =
    "TABLE_CAT:V TABLE_SCHEM:V TABLE_NAME:V COLUMN_NAME:V DATA_TYPE:S TYPE_NAME:V COLUMN_SIZE:I BUFFER_LENGTH:I "
    "DECIMAL_DIGITS:S NUM_PREC_RADIX:S NULLABLE:S REMARKS:V COLUMN_DEF:V SQL_DATA_TYPE:S SQL_DATETIME_SUB:S "
    "CHAR_OCTET_LENGTH:I ORDINAL_POSITION:I IS_NULLABLE:V";
const char* STATS =
    "TABLE_CAT:V TABLE_SCHEM:V TABLE_NAME:V NON_UNIQUE:S INDEX_QUALIFIER:V INDEX_NAME:V TYPE:S ORDINAL_POSITION:S "
    "COLUMN_NAME:V ASC_OR_DESC:V CARDINALITY:I PAGES:I FILTER_CONDITION:V";
const char* SPECIAL =
    "SCOPE:S COLUMN_NAME:V DATA_TYPE:S TYPE_NAME:V COLUMN_SIZE:I BUFFER_LENGTH:I DECIMAL_DIGITS:S PSEUDO_COLUMN:S";
const char* PKEYS = "TABLE_CAT:V TABLE_SCHEM:V TABLE_NAME:V COLUMN_NAME:V KEY_SEQ:S PK_NAME:V";
const char* FKEYS =
    "PKTABLE_CAT:V PKTABLE_SCHEM:V PKTABLE_NAME:V PKCOLUMN_NAME:V FKTABLE_CAT:V FKTABLE_SCHEM:V FKTABLE_NAME:V "
    "FKCOLUMN_NAME:V KEY_SEQ:S UPDATE_RULE:S DELETE_RULE:S FK_NAME:V PK_NAME:V DEFERRABILITY:S";
const char* TABPRIVS = "TABLE_CAT:V TABLE_SCHEM:V TABLE_NAME:V GRANTOR:V GRANTEE:V PRIVILEGE:V IS_GRANTABLE:V";
const char* COLPRIVS =
    "TABLE_CAT:V TABLE_SCHEM:V TABLE_NAME:V COLUMN_NAME:V GRANTOR:V GRANTEE:V PRIVILEGE:V IS_GRANTABLE:V";
const char* PROCS =
    "PROCEDURE_CAT:V PROCEDURE_SCHEM:V PROCEDURE_NAME:V NUM_INPUT_PARAMS:I NUM_OUTPUT_PARAMS:I NUM_RESULT_SETS:I "
    "REMARKS:V PROCEDURE_TYPE:S";
const char* PROCCOLS =
    "PROCEDURE_CAT:V PROCEDURE_SCHEM:V PROCEDURE_NAME:V COLUMN_NAME:V COLUMN_TYPE:S DATA_TYPE:S TYPE_NAME:V "
    "COLUMN_SIZE:I BUFFER_LENGTH:I DECIMAL_DIGITS:S NUM_PREC_RADIX:S NULLABLE:S REMARKS:V COLUMN_DEF:V "
    "SQL_DATA_TYPE:S SQL_DATETIME_SUB:S CHAR_OCTET_LENGTH:I ORDINAL_POSITION:I IS_NULLABLE:V";

// Cells are held as text; cell_bytes turns the numeric ones back into integers.
std::string num(long v) { return std::to_string(v); }

// The type columns of a column, as the server's functions give them.
void type_cells(const ccol& c, row* r) {
  // A column given from outside sends its own code, size and digits, with nothing worked out from
  // the type name.
  if (c.code != 0) {
    const bool chr = !c.digits.has_value();
    (*r)["DATA_TYPE"] = num(c.code);
    (*r)["SQL_DATA_TYPE"] = num(c.code);
    (*r)["TYPE_NAME"] = c.type;
    (*r)["COLUMN_SIZE"] = num(c.size);
    (*r)["BUFFER_LENGTH"] = num(c.len);
    (*r)["DECIMAL_DIGITS"] = chr ? cell() : cell(num(*c.digits));
    (*r)["NUM_PREC_RADIX"] = chr ? cell() : cell("10");
    (*r)["CHAR_OCTET_LENGTH"] = chr ? cell(num(c.len)) : cell();
    (*r)["COLUMN_DEF"] = c.def;
    return;
  }
  const bool chr = c.type == "VARCHAR" || c.type == "CHAR";
  // A name other than INT, BIGINT or CHAR gets 12, the code for VARCHAR. The sizes below follow
  // the same split: 10 digits for INT, 19 for BIGINT, the length for character types.
  const int code = c.type == "INT" ? 4 : c.type == "BIGINT" ? -5 : c.type == "CHAR" ? 1 : 12;
  (*r)["DATA_TYPE"] = num(code);
  (*r)["SQL_DATA_TYPE"] = num(code);
  (*r)["TYPE_NAME"] = c.type;
  (*r)["COLUMN_SIZE"] = num(chr ? c.len : c.type == "INT" ? 10 : 19);
  (*r)["BUFFER_LENGTH"] = num(c.len);
  (*r)["DECIMAL_DIGITS"] = chr ? cell() : cell("0");
  (*r)["NUM_PREC_RADIX"] = chr ? cell() : cell("10");
  (*r)["CHAR_OCTET_LENGTH"] = chr ? cell(num(c.len)) : cell();
  (*r)["COLUMN_DEF"] = c.def;
}

struct answer_rows {
  std::string kind;
  // One of the constant lists above, so it outlives the answer.
  const char* cols;
  // A row may leave out columns of the list, which go out as null, or hold extra ones, which are
  // not sent.
  std::vector<row> rows;
};

// The first matching test wins, so the order counts. A foreign key statement also has KEY_SEQ and
// PK_NAME, and a procedure column statement has IS_NULLABLE; each is caught before the more
// general test. A recognised statement that matches nothing still returns true, with no rows.
bool answer_of(const cdata& d, const reading& r, answer_rows* a, std::string* why) {
  const bool vm = r.has("SYS.VSYSOBJECTS") || r.has("SYS.VSYSOBJSCHEMAS") || r.has("SYS.VSYSOBJTABLES") ||
                  r.has("SYS.VSYSOBJPROCS") || r.has("SYS.VSYSCOLUMNS") || r.has("SYS.VSYSGRANTS");
  bool sys = false;
  // The prefix catches names such as SYS.SYSOBJECTS but not SYS.VSYSOBJECTS or
  // SYS.V$DYNAMIC_TABLES. SYS.SYSDUAL may go with either family.
  for (const auto& w : r.words)
    if (w.rfind("SYS.SYS", 0) == 0 && w != "SYS.SYSDUAL") sys = true;
  if (vm && sys) return *why = "system tables and system views in one statement", false;
  auto user_or_sys = [](const ctab& t) { return t.sub == "UTAB" || t.sub == "STAB"; };
  if (r.has("PKTABLE_NAME")) {
    a->kind = "foreignkeys";
    a->cols = FKEYS;
    for (const auto& fk : d.constraints) {
      if (fk.type != 'F' || !r.ok('s', fk.sch, 'F') || !r.ok('t', fk.tab, 'F')) continue;
      if (!r.ok('s', fk.ref_sch, 'P') || !r.ok('t', fk.ref_tab, 'P')) continue;
      const ccons* pk = nullptr;
      for (const auto& c : d.constraints)
        if (c.type == 'P' && c.sch == fk.ref_sch && c.tab == fk.ref_tab) pk = &c;
      // A reference to a table without a primary key gives no rows, as there are no key columns to
      // pair.
      if (pk == nullptr) continue;
      // Stops at the shorter key list, so neither index runs past its end.
      for (size_t k = 0; k < fk.keys.size() && k < pk->keys.size(); ++k) {
        row x{{"PKTABLE_CAT", ""}, {"PKTABLE_SCHEM", pk->sch}, {"PKTABLE_NAME", pk->tab}, {"PKCOLUMN_NAME", pk->keys[k]},
              {"FKTABLE_CAT", ""}, {"FKTABLE_SCHEM", fk.sch}, {"FKTABLE_NAME", fk.tab}, {"FKCOLUMN_NAME", fk.keys[k]},
              {"KEY_SEQ", num(static_cast<long>(k + 1))}, {"UPDATE_RULE", "1"}, {"DELETE_RULE", "1"},
              {"FK_NAME", fk.name}, {"PK_NAME", pk->name}, {"DEFERRABILITY", "0"}};
        a->rows.push_back(x);
      }
    }
    // Orders by referencing schema, table and key position. The sort is stable, so two foreign
    // keys of one table keep their catalog order at equal positions. The three cells must be
    // present and not null, since they are dereferenced.
    std::stable_sort(a->rows.begin(), a->rows.end(), [](const row& x, const row& y) {
      return std::tie(*x.at("FKTABLE_SCHEM"), *x.at("FKTABLE_NAME"), *x.at("KEY_SEQ")) <
             std::tie(*y.at("FKTABLE_SCHEM"), *y.at("FKTABLE_NAME"), *y.at("KEY_SEQ"));
    });
    return true;
  }
  if (r.has("COLUMN_TYPE") && r.has("PROCEDURE_NAME")) {
    a->kind = "procedurecolumns";
    a->cols = PROCCOLS;
    for (const auto& p : d.procs) {
      if (!r.ok('s', p.sch) || !r.ok('p', p.name)) continue;
      // The position counts every parameter, filtered or not: asking for B of P1 alone still gives
      // ORDINAL_POSITION 2.
      for (size_t k = 0; k < p.params.size(); ++k) {
        const ccol& c = p.params[k].c;
        if (!r.ok('c', c.name)) continue;
        // Maps in, out, in out and return to the ODBC parameter codes 1, 4, 2 and 5.
        static const int KIND[4] = {1, 4, 2, 5};
        row x{{"PROCEDURE_CAT", ""}, {"PROCEDURE_SCHEM", p.sch}, {"PROCEDURE_NAME", p.name}, {"COLUMN_NAME", c.name},
              {"COLUMN_TYPE", num(KIND[p.params[k].kind])}, {"NULLABLE", "1"}, {"REMARKS", cell()},
              {"SQL_DATETIME_SUB", cell()}, {"ORDINAL_POSITION", num(static_cast<long>(k + 1))},
              {"IS_NULLABLE", "YES"}};
        type_cells(c, &x);
        a->rows.push_back(x);
      }
    }
    return true;
  }
  if (r.has("PROCEDURE_TYPE")) {
    a->kind = "procedures";
    a->cols = PROCS;
    // Without this predicate functions are listed as well.
    const bool only_proc = r.flag("SUBTYPE$", "PROC");
    for (const auto& p : d.procs) {
      if (only_proc && p.sub != "PROC") continue;
      if (!r.ok('s', p.sch) || !r.ok('p', p.name)) continue;
      a->rows.push_back({{"PROCEDURE_CAT", ""}, {"PROCEDURE_SCHEM", p.sch}, {"PROCEDURE_NAME", p.name},
                         {"NUM_INPUT_PARAMS", "-1"}, {"NUM_OUTPUT_PARAMS", "-1"}, {"NUM_RESULT_SETS", "-1"},
                         {"REMARKS", cell()}, {"PROCEDURE_TYPE", p.info1 ? "1" : "2"}});
    }
    return true;
  }
  if (r.has("PSEUDO_COLUMN")) {
    const bool pk = r.flag("TYPE$", "P");
    // The two flags are equal when the statement names both key kinds or neither, and in both
    // cases the kind is unclear.
    if (pk == r.flag("TYPE$", "U")) return *why = "special columns without one key kind", false;
    a->kind = pk ? "special_pk" : "special_uk";
    a->cols = SPECIAL;
    // The kind and columns are already set, so the reply is an empty result rather than an error.
    if (r.never) return true;
    for (const auto& t : d.tables) {
      if (t.sub != "UTAB" || !r.ok('s', t.sch) || !r.ok('t', t.name)) continue;
      // Gathers the keys of every matching constraint of the table; for T1 and U that is CODE,
      // index 2.
      std::vector<int> ids;
      for (const auto& c : d.constraints)
        if (c.sch == t.sch && c.tab == t.name && c.type == (pk ? 'P' : 'U'))
          for (const auto& k : c.keys) ids.push_back(col_id(t, k));
      // Rows come in table column order, not key order.
      std::sort(ids.begin(), ids.end());
      for (int id : ids) {
        const ccol& c = t.cols[static_cast<size_t>(id)];
        // Drops nullable columns only when the statement itself asks for NULLABLE$ 'N'.
        if (r.flag("NULLABLE$", "N") && c.nullable) continue;
        row x{{"SCOPE", "0"}, {"COLUMN_NAME", c.name}, {"PSEUDO_COLUMN", "1"}};
        type_cells(c, &x);
        a->rows.push_back(x);
      }
    }
    return true;
  }
  if (r.has("NON_UNIQUE")) {
    a->kind = "statistics";
    a->cols = STATS;
    // One TYPE 0 row for the table itself goes first, however many tables match. This test looks
    // at the table name alone.
    bool any = false;
    for (const auto& t : d.tables)
      if (user_or_sys(t) && r.ok('t', t.name)) any = true;
    if (any)
      a->rows.push_back({{"TABLE_CAT", ""}, {"NON_UNIQUE", cell()}, {"INDEX_NAME", cell()}, {"TYPE", "0"},
                         {"ORDINAL_POSITION", cell()}, {"COLUMN_NAME", cell()}, {"ASC_OR_DESC", cell()}});
    for (const auto& x : d.indexes) {
      if (!r.ok('s', x.sch) || !r.ok('t', x.tab)) continue;
      if (r.flag("ISUNIQUE", "Y") && !x.unique) continue;
      // TABLE_SCHEM and TABLE_NAME are not set here; they come from the literals in the
      // statement's select list and are null without them.
      for (size_t k = 0; k < x.keys.size(); ++k)
        a->rows.push_back({{"TABLE_CAT", ""}, {"NON_UNIQUE", x.unique ? "0" : "1"}, {"INDEX_NAME", x.name},
                           {"TYPE", "1"}, {"ORDINAL_POSITION", num(static_cast<long>(k + 1))},
                           {"COLUMN_NAME", x.keys[k]}, {"ASC_OR_DESC", "A"}});
    }
    return true;
  }
  if (r.has("KEY_SEQ") && r.has("PK_NAME")) {
    a->kind = "primarykeys";
    a->cols = PKEYS;
    for (const auto& c : d.constraints) {
      if (c.type != 'P' || !r.ok('s', c.sch) || !r.ok('t', c.tab)) continue;
      for (size_t k = 0; k < c.keys.size(); ++k)
        a->rows.push_back({{"TABLE_CAT", ""}, {"COLUMN_NAME", c.keys[k]}, {"KEY_SEQ", num(static_cast<long>(k + 1))},
                           {"PK_NAME", c.name}});
    }
    return true;
  }
  if (r.has("IS_GRANTABLE")) {
    // Column and table privileges share their result names, so the grant source COLGRANTS tells
    // them apart.
    const bool col = r.has("COLGRANTS");
    a->kind = col ? "columnprivileges" : "tableprivileges";
    a->cols = col ? COLPRIVS : TABPRIVS;
    for (const auto& g : d.grants) {
      // The second test skips table grants in a column statement and column grants in a table
      // statement.
      if (g.privid == -1 || g.col.empty() == col) continue;
      if (!r.ok('s', g.sch) || !r.ok('t', g.tab) || (col && !r.ok('c', g.col))) continue;
      // COLUMN_NAME is filled in both cases; the table privilege list does not name it, so it is
      // not sent there.
      a->rows.push_back({{"TABLE_CAT", ""}, {"TABLE_SCHEM", g.sch}, {"TABLE_NAME", g.tab}, {"COLUMN_NAME", g.col},
                         {"GRANTOR", g.grantor}, {"GRANTEE", g.grantee}, {"PRIVILEGE", g.priv},
                         {"IS_GRANTABLE", g.grantable ? "YES" : "NO"}});
    }
    return true;
  }
  if (r.has("IS_NULLABLE") && r.has("TABLE_SCHEM")) {
    a->kind = "columns";
    a->cols = COLUMNS;
    // Dynamic tables have a source of their own and show up only when the statement reads it.
    const bool dyn = r.has("SYS.V$DYNAMIC_TABLES");
    for (const auto& t : d.tables) {
      if ((t.sub == "DYN" && !dyn) || !r.ok('s', t.sch) || !r.ok('t', t.name)) continue;
      // As with parameters, the position is the place in the table, so a column filter does not
      // renumber the rest.
      for (size_t k = 0; k < t.cols.size(); ++k) {
        const ccol& c = t.cols[k];
        if (!r.ok('c', c.name)) continue;
        row x{{"TABLE_CAT", ""},
              {"TABLE_SCHEM", t.sch},
              {"TABLE_NAME", t.name},
              {"COLUMN_NAME", c.name},
              {"NULLABLE", c.nullable ? "1" : "0"},
              {"REMARKS", ""},
              {"SQL_DATETIME_SUB", cell()},
              {"ORDINAL_POSITION", num(static_cast<long>(k + 1))},
              {"IS_NULLABLE", c.nullable ? "YES" : "NO"}};
        type_cells(c, &x);
        a->rows.push_back(x);
      }
    }
    return true;
  }
  if (r.has("TABLE_TYPE")) {
    a->cols = TABLES;
    // Table types, schemas and tables share one column list. The word SYS.SYSDUAL marks the first
    // and DISTINCT the second, and both answers ignore name predicates.
    if (r.has("SYS.SYSDUAL")) {
      a->kind = "table_types";
      for (const char* k : {"SYSTEM TABLE", "TABLE", "VIEW"})
        a->rows.push_back({{"TABLE_CAT", cell()}, {"TABLE_SCHEM", cell()}, {"TABLE_NAME", cell()}, {"TABLE_TYPE", k},
                           {"REMARKS", cell()}});
      return true;
    }
    if (r.has("DISTINCT")) {
      a->kind = "schemas";
      for (const auto& s : d.schemas)
        a->rows.push_back({{"TABLE_CAT", cell()}, {"TABLE_SCHEM", s}, {"TABLE_NAME", cell()}, {"TABLE_TYPE", cell()},
                           {"REMARKS", cell()}});
      return true;
    }
    a->kind = "tables";
    const bool dyn = r.has("SYS.V$DYNAMIC_TABLES");
    for (const auto& t : d.tables) {
      if (!r.ok('s', t.sch) || !r.ok('t', t.name)) continue;
      const char* type = t.sub == "UTAB" ? "TABLE" : t.sub == "VIEW" ? "VIEW" : "SYSTEM TABLE";
      // For a dynamic table just the source counts. Any other table needs its subtype among the
      // SUBTYPE$ values, and a condition such as 1 > 2 removes them all while dynamic tables can
      // remain.
      if (t.sub == "DYN" ? !dyn : r.never || !r.flag("SUBTYPE$", t.sub)) continue;
      a->rows.push_back(
          {{"TABLE_CAT", ""}, {"TABLE_SCHEM", t.sch}, {"TABLE_NAME", t.name}, {"TABLE_TYPE", type}, {"REMARKS", ""}});
    }
    return true;
  }
  *why = "no catalog statement kind";
  return false;
}

bytes cell_bytes(const std::string& v, char kind) {
  writer w;
  if (kind == 'V') return bytes(v.begin(), v.end());
  const long n = std::stol(v);
  if (kind == 'S') {
    w.u16(static_cast<uint16_t>(n));
  } else {
    w.i32(static_cast<int32_t>(n));
  }
  return w.b;
}

}  // namespace

std::optional<exec_reply> peer_catalog::answer(const std::string& sql) { return answer_from(sql, &fixed()); }

std::optional<exec_reply> peer_catalog::answer(const std::string& sql, const std::vector<catalog_table>& tables) {
  // Tested here as well as in answer_from, so that an ordinary statement does not pay for building
  // a catalog.
  if (sql.find("SYS.") == std::string::npos) return std::nullopt;
  // Lives on the stack until answer_from returns; the reply holds encoded bytes and keeps no
  // pointer into it.
  const cdata d = of_tables(tables);
  return answer_from(sql, &d);
}

// The pointer must refer to a cdata, a type private to this source, which is why it is passed as
// void. An empty result means the text does not mention SYS. and is not a catalog statement; one
// that does but cannot be read gets an error reply.
std::optional<exec_reply> peer_catalog::answer_from(const std::string& sql, const void* data) {
  const cdata& d = *static_cast<const cdata*>(data);
  if (sql.find("SYS.") == std::string::npos) return std::nullopt;
  reading r;
  std::string why;
  answer_rows a;
  if (!read(sql, &r, &why) || !answer_of(d, r, &a, &why)) {
    // The lock covers just the shared error list and last kind; reading and answering work on
    // local data.
    std::lock_guard<std::mutex> g(mu_);
    // Keeps the precise reason with the first 200 characters of the statement for take_errors; the
    // reply carries only a general message.
    errors_.push_back(why + ": " + sql.substr(0, 200));
    exec_reply e;
    e.ret = -6001;
    e.err = "unknown catalog statement";
    return e;
  }
  const std::vector<out_col> cols = cols_of(a.cols);
  exec_reply e;
  e.stmt_type = 160;
  e.cols = static_cast<uint16_t>(cols.size());
  // Both row counts are the full number, as the whole result goes in one reply.
  e.rows = static_cast<int64_t>(a.rows.size());
  e.rows_in_reply = static_cast<uint32_t>(a.rows.size());
  writer w;
  for (const auto& c : cols) {
    desc_rec d;
    d.name = c.name;
    // The codes must fit what cell_bytes writes: 2 for text, 6 for a 2-byte integer, 7 for a
    // 4-byte one.
    d.type = c.kind == 'V' ? 2 : c.kind == 'S' ? 6 : 7;
    d.prec = c.kind == 'V' ? 128 : c.kind == 'S' ? 5 : 10;
    put_desc(w, d);
  }
  std::vector<std::vector<std::optional<bytes>>> rows;
  for (const auto& x : a.rows) {
    std::vector<std::optional<bytes>> out;
    for (const auto& c : cols) {
      cell v;
      // A literal from the select list wins over the catalog's cell of the same name.
      auto k = r.consts.find(c.name);
      if (k != r.consts.end()) {
        v = k->second;
      } else {
        auto f = x.find(c.name);
        // A column missing from the row leaves v empty and so becomes null, the same as a cell set
        // to null.
        if (f != x.end()) v = f->second;
      }
      out.push_back(v ? std::optional<bytes>(cell_bytes(*v, c.kind)) : std::nullopt);
    }
    rows.push_back(out);
  }
  // The rows follow the column descriptions in the same buffer.
  w.raw(encode_rows(rows));
  e.part = w.b;
  std::lock_guard<std::mutex> g(mu_);
  // Set on success only, so after a failed statement the previous kind remains.
  last_kind_ = a.kind;
  return e;
}

std::vector<std::string> peer_catalog::take_errors() {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<std::string> out;
  // The swap empties the shared list, so each error is handed out once.
  out.swap(errors_);
  return out;
}

std::string peer_catalog::last_kind() {
  // The lock is held while the string is copied for the caller, since another thread may be
  // answering.
  std::lock_guard<std::mutex> g(mu_);
  return last_kind_;
}

}  // namespace qzp
