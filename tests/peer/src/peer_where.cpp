// The demo store's statement words and WHERE clauses (see peer_where.h).
#include "peer_where.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qzp {

namespace {

// Turns SQL text into tokens, parses a WHERE condition into a tree and evaluates that tree for one
// row in three-valued logic. sql_lex feeds where_parse, whose recursive parser resolves column
// names to indexes and ties each parameter to the column it is compared with. where_check_params
// can then test a row of parameter values against those columns, and where_eval walks the tree,
// fetching column values through the row callback. The tree holds indexes, so evaluation needs the
// same column list as parsing. Type conflicts are errors while parsing; values that cannot be read
// give unknown later.
bool ident_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool ident_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80; }

std::string upper(std::string s) {
  // The cast matters because toupper is undefined for negative char values, which bytes from 0x80
  // on can be.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Integer, REAL and DOUBLE columns compare as numbers, CHAR and VARCHAR as
// texts.
char class_of_type(uint32_t type) {
  // DEC (9) is left out of the numbers and falls to X, which check_sides refuses to compare.
  if ((type >= 5 && type <= 8) || type == 10 || type == 11) return 'N';
  if (type == 0 || type == 2) return 'S';
  return 'X';
}

const char* type_word(uint32_t type) {
  switch (type) {
    case 9: return "DEC";
    case 12: return "BLOB";
    case 14: return "DATE";
    case 16: case 26: return "TIMESTAMP";
    case 19: return "CLOB";
    case WHERE_ENCRYPTED: return "encrypted values";
    default: return "this type";
  }
}

// Words of conditions the store does not take: never column names here.
bool keyword(const sql_tok& w) {
  // term() tests this list so that a missing operand, as in C1 = AND, is reported as a syntax
  // error and not as an unknown column.
  static const char* const WORDS[] = {"AND", "OR", "NOT", "IS", "IN", "LIKE", "BETWEEN", "EXISTS", "SELECT", "CASE"};
  for (const char* k : WORDS)
    if (w.word(k)) return true;
  return false;
}

// Recursive descent over the tokens with i as the shared position. n_params and param_cols point
// at the caller's own state and keep what was added even when parsing fails later. where_parse
// fills the members by position, so their order matters.
struct parser {
  const std::vector<sql_tok>& t;
  size_t i;
  const std::vector<where_col>& cols;
  size_t* n_params;
  std::vector<size_t>* param_cols;
  int32_t code = 0;
  std::string why;
  int depth = 0;

  // Returns false so that a rule can record the error and give up in one statement.
  bool fail(int32_t c, std::string w) {
    code = c;
    why = std::move(w);
    return false;
  }
  // A semicolon ends the condition like the end of the tokens. Test this before reading t[i].
  bool at_end() const { return i >= t.size() || t[i].is(";"); }
  bool syntax(const char* what) {
    return fail(-2007, std::string("Syntax error: ") + what +
                           (at_end() ? " at the end" : " before [" + t[i].v + "]"));
  }

  bool term(where_term* x) {
    if (at_end()) return syntax("a value expected");
    const sql_tok& k = t[i];
    // The column and number of a parameter are still open here; check_sides fills them in once the
    // other side is known.
    if (k.kind == sql_tok::PARAM) {
      x->kind = where_term::PARAM;
      ++i;
      return true;
    }
    if (k.kind == sql_tok::STR) {
      x->kind = where_term::STR;
      x->text = k.v;
      ++i;
      return true;
    }
    // The lexer gives a minus as a token of its own, so -5 arrives as two tokens and is joined to
    // the text "-5" here.
    if (k.kind == sql_tok::NUM || (k.is("-") && i + 1 < t.size() && t[i + 1].kind == sql_tok::NUM)) {
      x->kind = where_term::NUM;
      x->text = k.kind == sql_tok::NUM ? k.v : "-" + t[i + 1].v;
      i += k.kind == sql_tok::NUM ? 1 : 2;
      return true;
    }
    if (k.word("NULL")) {
      x->kind = where_term::NUL;
      ++i;
      return true;
    }
    if (k.kind != sql_tok::WORD || keyword(k)) return syntax("a value expected");
    // [schema.][table.]column: the last name is the column.
    size_t last = i;
    while (last + 2 < t.size() && t[last + 1].is(".") && t[last + 2].kind == sql_tok::WORD) last += 2;
    // Schema and table names are skipped without a check: S.T.C1 looks up C1 alone.
    const int c = where_find_col(cols, t[last]);
    if (c < 0) return fail(-2111, "Invalid column name [" + t[last].v + "]");
    x->kind = where_term::COL;
    x->col = static_cast<size_t>(c);
    i = last + 1;
    return true;
  }

  // The sides of a comparison: a parameter takes the other side's column;
  // the two must compare.
  bool check_sides(where_term& a, where_term& b) {
    // Gives the class letter of a side, with '0' for NULL and '?' for a parameter, whose class
    // comes from its column.
    auto cls = [&](const where_term& x) -> char {
      switch (x.kind) {
        case where_term::COL: return class_of_type(cols[x.col].type);
        case where_term::NUM: return 'N';
        case where_term::STR: return 'S';
        case where_term::NUL: return '0';
        default: return '?';
      }
    };
    // Runs before the classes are compared, since a parameter has no column until then. Two
    // parameters facing each other fail here, as neither can lend a type.
    for (where_term* p : {&a, &b}) {
      if (p->kind != where_term::PARAM) continue;
      const where_term& other = p == &a ? b : a;
      if (other.kind != where_term::COL)
        return fail(-2007, "Syntax error: a parameter is compared with a column only");
      if (class_of_type(cols[other.col].type) == 'X')
        return fail(-6116, std::string("Incomparable data type: column [") + cols[other.col].name + "] of " +
                               type_word(cols[other.col].type) + " is not compared here");
      // The column tells value_of how to read the bytes, and the number picks the value from the
      // parameter row. Numbers follow the order of the comparisons in the text.
      p->col = other.col;
      p->param = (*n_params)++;
      param_cols->push_back(other.col);
    }
    const char x = cls(a), y = cls(b);
    // Placed before the check for incomparable columns, so a BLOB column = NULL parses and
    // evaluates to unknown.
    if (x == '0' || y == '0') return true;  // NULL: unknown whatever the other side
    for (const where_term* p : {&a, &b})
      if (p->kind == where_term::COL && class_of_type(cols[p->col].type) == 'X')
        return fail(-6116, std::string("Incomparable data type: column [") + cols[p->col].name + "] of " +
                               type_word(cols[p->col].type) + " is not compared here");
    const char cx = x == '?' ? class_of_type(cols[a.col].type) : x;
    const char cy = y == '?' ? class_of_type(cols[b.col].type) : y;
    if (cx != cy) return fail(-6116, "Incomparable data type: a number and a text");
    return true;
  }

  bool pred(where_node* n) {
    if (!at_end() && t[i].is("(")) {
      // Limits the recursion through cond() to 64 open parentheses. The count drops again after
      // each closing one, so conditions side by side do not add up.
      if (++depth > 64) return fail(-2007, "Syntax error: conditions nested too deep");
      ++i;
      // A parenthesis opens a condition, never a value, so (C1) = 3 is a syntax error at the
      // closing parenthesis.
      if (!cond(n)) return false;
      if (at_end() || !t[i].is(")")) return syntax(") expected");
      ++i;
      --depth;
      return true;
    }
    if (!term(&n->a)) return false;
    if (!at_end() && t[i].word("IS")) {
      ++i;
      bool neg = false;
      if (!at_end() && t[i].word("NOT")) {
        neg = true;
        ++i;
      }
      if (at_end() || !t[i].word("NULL")) return syntax("NULL expected after IS");
      ++i;
      // IS NULL has no second side from which a parameter could take its type.
      if (n->a.kind == where_term::PARAM) return fail(-2007, "Syntax error: a parameter is compared with a column only");
      n->kind = neg ? where_node::IS_NOT_NULL : where_node::IS_NULL;
      return true;
    }
    static const char* const OPS[] = {"=", "<>", "!=", "<", "<=", ">", ">="};
    bool op = false;
    if (!at_end())
      for (const char* o : OPS) op = op || t[i].is(o);
    if (!op) return syntax("a comparison expected");
    n->kind = where_node::CMP;
    // Both spellings of not equal become <>, the one compare() knows.
    n->op = t[i].v == "!=" ? "<>" : t[i].v;
    ++i;
    if (!term(&n->b)) return false;
    return check_sides(n->a, n->b);
  }

  // A chain of `sub` joined by the word; one item stands for itself.
  template <typename F>
  bool chain(where_node* n, const char* word, where_node::kind_t kind, F sub) {
    // The first item is parsed aside, because the node's kind depends on whether the word follows.
    // A = 1 AND B = 2 AND C = 3 becomes one AND node with three kids, while a lone A = 1 gets no
    // wrapper.
    where_node first;
    if (!sub(&first)) return false;
    if (at_end() || !t[i].word(word)) {
      *n = std::move(first);
      return true;
    }
    n->kind = kind;
    n->kids.push_back(std::move(first));
    while (!at_end() && t[i].word(word)) {
      ++i;
      where_node k;
      if (!sub(&k)) return false;
      n->kids.push_back(std::move(k));
    }
    return true;
  }
  bool conj(where_node* n) {
    return chain(n, "AND", where_node::AND, [this](where_node* k) { return pred(k); });
  }
  bool cond(where_node* n) {
    // OR joins chains of AND, so AND binds tighter: a OR b AND c becomes OR(a, AND(b, c)).
    return chain(n, "OR", where_node::OR, [this](where_node* k) { return conj(k); });
  }
};

// ---- values -------------------------------------------------------------

struct num {
  // Tells which of i and d holds the value.
  bool is_int = true;
  int64_t i = 0;
  double d = 0;
};

int64_t le_signed(const bytes& v) {
  uint64_t u = 0;
  for (size_t b = 0; b < v.size(); ++b) u |= static_cast<uint64_t>(v[b]) << (8 * b);
  const unsigned bits = static_cast<unsigned>(8 * v.size());
  // Bytes FE FF give 0xFFFE with the top bit of 16 set, and filling the upper bits makes it -2.
  // Eight bytes need no filling, and a shift by 64 would be undefined. The value must not be
  // empty; stored_num checks the width first.
  if (bits < 64 && (u >> (bits - 1)) != 0) u |= ~uint64_t{0} << bits;  // sign extension
  return static_cast<int64_t>(u);
}

size_t width_of(uint32_t type) { return type == 5 ? 1 : type == 6 ? 2 : type == 7 || type == 10 ? 4 : 8; }

// A stored numeric value of a column type: false when its size is not the type's.
bool stored_num(uint32_t type, const bytes& v, num* out) {
  if (v.size() != width_of(type)) return false;
  if (type == 10) {
    // Assembles the bits from little-endian bytes, so the result does not depend on the byte order
    // of the host.
    uint32_t u = 0;
    for (size_t b = 0; b < 4; ++b) u |= static_cast<uint32_t>(v[b]) << (8 * b);
    float f;
    std::memcpy(&f, &u, 4);
    out->d = f;
    out->is_int = false;
    return true;
  }
  if (type == 11) {
    uint64_t u = 0;
    for (size_t b = 0; b < 8; ++b) u |= static_cast<uint64_t>(v[b]) << (8 * b);
    std::memcpy(&out->d, &u, 8);
    out->is_int = false;
    return true;
  }
  // is_int is not set here, so out must be a fresh num.
  out->i = le_signed(v);
  return true;
}

bool literal_num(const std::string& s, num* out) {
  const bool integral = s.find_first_of(".eE") == std::string::npos;
  char* end = nullptr;
  if (integral) {
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // An integer beyond 64 bits falls through to strtod: 9223372036854775808 is compared as a
    // double.
    if (*end == '\0' && errno != ERANGE) {
      out->i = v;
      return true;
    }
  }
  out->is_int = false;
  out->d = std::strtod(s.c_str(), &end);
  return *end == '\0';
}

int cmp_num(const num& a, const num& b) {
  // Two integers compare exactly; a mixed pair goes through double, which rounds integers beyond
  // 2^53.
  if (a.is_int && b.is_int) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
  const double x = a.is_int ? static_cast<double>(a.i) : a.d;
  const double y = b.is_int ? static_cast<double>(b.i) : b.d;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Texts compare byte by byte; blanks at the end of a CHAR value do not count.
int cmp_text(std::string a, std::string b, bool pad) {
  // Blanks are stripped from both sides when either is a CHAR, so 'ab  ' equals 'ab'.
  if (pad) {
    while (!a.empty() && a.back() == ' ') a.pop_back();
    while (!b.empty() && b.back() == ' ') b.pop_back();
  }
  // memcmp compares bytes as unsigned. With an equal common part the shorter text is the smaller:
  // 'ab' < 'abc'.
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

struct side {
  // Starts as NULL, so value_of can return true at once for a missing value.
  bool null = true;
  bool text = false;
  num n;
  std::string s;
  bool pad = false;  // a CHAR column
};

bool value_of(const where_term& x, const std::vector<where_col>& cols, const where_row& row,
              const std::vector<param_value>* params, side* out) {
  const bytes* v = nullptr;
  uint32_t type = 0;
  switch (x.kind) {
    case where_term::NUL:
      return true;
    case where_term::NUM:
      out->null = false;
      return literal_num(x.text, &out->n);
    case where_term::STR:
      out->null = false;
      out->text = true;
      out->s = x.text;
      return true;
    case where_term::COL:
      v = row(x.col);
      type = cols[x.col].type;
      break;
    case where_term::PARAM: {
      // False means the operand cannot be read, which compare() turns into unknown; a NULL returns
      // true with null still set.
      if (params == nullptr || x.param >= params->size()) return false;
      const param_value& p = (*params)[x.param];
      if (p.kind == param_value::NUL) return true;
      if (p.kind != param_value::VALUE) return false;
      v = &p.v;
      type = cols[x.col].type;
      break;
    }
  }
  if (v == nullptr) return true;
  out->null = false;
  if (class_of_type(type) == 'S') {
    out->text = true;
    out->s.assign(v->begin(), v->end());
    out->pad = type == 0;
    return true;
  }
  return stored_num(type, *v, &out->n);
}

tv compare(const where_node& n, const std::vector<where_col>& cols, const where_row& row,
           const std::vector<param_value>* params) {
  side a, b;
  // A bad operand makes the comparison unknown and does not stop the evaluation.
  if (!value_of(n.a, cols, row, params, &a) || !value_of(n.b, cols, row, params, &b)) return tv::U;
  if (a.null || b.null || a.text != b.text) return tv::U;
  const int c = a.text ? cmp_text(a.s, b.s, a.pad || b.pad) : cmp_num(a.n, b.n);
  bool r = false;
  if (n.op == "=") r = c == 0;
  else if (n.op == "<>") r = c != 0;
  else if (n.op == "<") r = c < 0;
  else if (n.op == "<=") r = c <= 0;
  else if (n.op == ">") r = c > 0;
  else r = c >= 0;
  return r ? tv::T : tv::F;
}

}  // namespace

bool sql_lex(const std::string& sql, std::vector<sql_tok>* out, std::string* why) {
  size_t i = 0;
  const size_t n = sql.size();
  // Reads past the end give NUL, so the lookahead below needs no bounds checks.
  auto at = [&](size_t k) { return static_cast<unsigned char>(k < n ? sql[k] : '\0'); };
  while (i < n) {
    const unsigned char c = at(i);
    sql_tok k;
    if (std::isspace(c)) {
      ++i;
      continue;
    }
    if (c == '\'') {
      k.kind = sql_tok::STR;
      for (++i;; ++i) {
        if (i >= n) return *why = "Syntax error: unterminated text", false;
        if (sql[i] == '\'') {
          // A doubled quote stands for one quote inside the text: 'it''s' gives it's.
          if (at(i + 1) == '\'') {
            k.v += '\'';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        k.v += sql[i];
      }
    } else if (c == '"') {
      const size_t e = sql.find('"', i + 1);
      if (e == std::string::npos) return *why = "Syntax error: unterminated quoted name", false;
      k.kind = sql_tok::WORD;
      k.quoted = true;
      // A quoted name keeps its case, while a plain one is folded to upper case below;
      // where_find_col relies on this difference.
      k.v = sql.substr(i + 1, e - i - 1);
      i = e + 1;
    } else if (ident_start(c)) {
      size_t e = i;
      while (e < n && ident_char(at(e))) ++e;
      k.kind = sql_tok::WORD;
      k.v = upper(sql.substr(i, e - i));
      i = e;
    } else if (std::isdigit(c) || (c == '.' && std::isdigit(at(i + 1)))) {
      size_t e = i;
      while (std::isdigit(at(e))) ++e;
      if (at(e) == '.') {
        ++e;
        while (std::isdigit(at(e))) ++e;
      }
      // The exponent is taken only when a digit follows, so 1e is the number 1 and then the word
      // E.
      if ((at(e) == 'e' || at(e) == 'E') &&
          (std::isdigit(at(e + 1)) || ((at(e + 1) == '+' || at(e + 1) == '-') && std::isdigit(at(e + 2))))) {
        e += 2;
        while (std::isdigit(at(e))) ++e;
      }
      k.kind = sql_tok::NUM;
      k.v = sql.substr(i, e - i);
      i = e;
    } else if (c == '?') {
      k.kind = sql_tok::PARAM;
      k.v = "?";
      ++i;
    } else if (sql.compare(i, 4, ":<?>") == 0) {
      // The spelling :<?> is a parameter too and gets the same token as a plain question mark.
      k.kind = sql_tok::PARAM;
      k.v = "?";
      i += 4;
    } else {
      k.v = std::string(1, static_cast<char>(c));
      const unsigned char d = at(i + 1);
      // Joins <=, <>, >= and != into one token, as pred() matches whole operators. Other
      // characters pass singly, and the parser rejects those it does not expect.
      if ((c == '<' && (d == '=' || d == '>')) || (c == '>' && d == '=') || (c == '!' && d == '=')) k.v += static_cast<char>(d);
      i += k.v.size();
    }
    out->push_back(std::move(k));
  }
  return true;
}

int where_find_col(const std::vector<where_col>& cols, const sql_tok& w) {
  // The first match wins; for an unquoted name the column name is folded too, as the token already
  // is.
  for (size_t j = 0; j < cols.size(); ++j)
    if (w.quoted ? cols[j].name == w.v : upper(cols[j].name) == w.v) return static_cast<int>(j);
  return -1;
}

bool where_parse(const std::vector<sql_tok>& t, size_t* i, const std::vector<where_col>& cols, size_t* n_params,
                 std::vector<size_t>* param_cols, where_node* out, int32_t* code, std::string* why) {
  // The caller's position moves on success only, and tokens after the condition are left for the
  // caller to judge.
  parser p{t, *i, cols, n_params, param_cols, 0, {}, 0};
  if (!p.cond(out)) {
    *code = p.code;
    *why = p.why;
    return false;
  }
  *i = p.i;
  return true;
}

bool where_check_params(const std::vector<where_col>& cols, const std::vector<size_t>& param_cols,
                        const std::vector<param_value>& row, std::string* why) {
  // Compares as many values as both lists have; a differing count is not reported here.
  for (size_t k = 0; k < param_cols.size() && k < row.size(); ++k) {
    const param_value& p = row[k];
    if (p.kind == param_value::NUL || param_cols[k] >= cols.size()) continue;  // NULL, or not a column's (a ROWID)
    const where_col& c = cols[param_cols[k]];
    if (p.kind != param_value::VALUE) return *why = "parameter " + std::to_string(k + 1) + " is not a value", false;
    num n;
    // Numbers must have the exact width of their column type; texts may have any length.
    if (class_of_type(c.type) == 'N' && !stored_num(c.type, p.v, &n))
      return *why = "parameter " + std::to_string(k + 1) + " is not a value of column [" + c.name + "]", false;
  }
  return true;
}

tv where_eval(const where_node& n, const std::vector<where_col>& cols, const where_row& row,
              const std::vector<param_value>* params) {
  switch (n.kind) {
    case where_node::IS_NULL:
    case where_node::IS_NOT_NULL: {
      // IS NULL answers true or false, never unknown; a number or text literal counts as not null.
      const bool null = n.a.kind == where_term::NUL || (n.a.kind == where_term::COL && row(n.a.col) == nullptr);
      return null == (n.kind == where_node::IS_NULL) ? tv::T : tv::F;
    }
    case where_node::CMP:
      return compare(n, cols, row, params);
    case where_node::AND: {
      tv r = tv::T;
      for (const where_node& k : n.kids) {
        const tv v = where_eval(k, cols, row, params);
        // One false settles an AND even after an unknown, so the loop goes on past U: U AND F is
        // F, U AND T is U.
        if (v == tv::F) return tv::F;
        if (v == tv::U) r = tv::U;
      }
      return r;
    }
    case where_node::OR: {
      tv r = tv::F;
      for (const where_node& k : n.kids) {
        const tv v = where_eval(k, cols, row, params);
        // The mirror of AND: one true settles it, and U OR F stays U.
        if (v == tv::T) return tv::T;
        if (v == tv::U) r = tv::U;
      }
      return r;
    }
  }
  return tv::U;
}

}  // namespace qzp
