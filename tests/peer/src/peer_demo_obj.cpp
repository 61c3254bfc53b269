// The demo store's composite types (see peer_demo_obj.h).
#include "peer_demo_obj.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>

// GCC 12 reports short std::string assignments at -O2 as overlapping
// copies of impossible sizes (a known false positive of -Wrestrict).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace qzp {

namespace {

// The keys of types() are in upper case, so each lookup by name passes through here. The cast to
// unsigned char is needed because toupper is undefined for a negative char.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Built once, on first use, and never changed, so the pointers that demo_type and demo_type_of
// return stay valid. A type's id is its place in the map's name order, counted from 1: QZ_INTARR
// 1, QZ_MAP 2, QZ_POINT 3, QZ_REC2 4, QZ_WIDE 5. A new name that sorts before others shifts their
// ids, and columns that keep an id as their precision would then name another type.
const std::map<std::string, ptype>& types() {
  static const std::map<std::string, ptype> all = [] {
    std::map<std::string, ptype> m;
    ptype a = pt_scalar(7, 4), b = pt_scalar(2, 20);
    a.name = "A";
    b.name = "B";
    m["QZ_REC2"] = pt_record("QZ_REC2", {a, b});
    m["QZ_INTARR"] = pt_array("QZ_INTARR", pt_scalar(7, 4));
    ptype x = pt_scalar(7, 4), y = pt_scalar(7, 4);
    x.name = "X";
    y.name = "Y";
    m["QZ_POINT"] = pt_class("QZ_POINT", {x, y});
    const ptype key = pt_scalar(2, 10);
    m["QZ_MAP"] = pt_indtab("QZ_MAP", 3, &key, pt_scalar(7, 4));
    std::vector<ptype> wide;
    for (int i = 1; i <= 60; ++i) {
      wide.push_back(pt_scalar(7, 4));
      wide.back().name = "F" + std::to_string(i);
    }
    m["QZ_WIDE"] = pt_record("QZ_WIDE", wide);
    return m;
  }();
  return all;
}

// Turns a stored value into text by walking its type tree and its bytes together. There are two
// failure flags: r.ok belongs to the byte reader, while ok drops when the bytes are there but do
// not fit the type. A value counts as good only when both hold.
struct value_reader {
  reader r;
  bool ok = true;
  explicit value_reader(const bytes& v) : r(v) {}

  // An INT is read low byte first, so 2C 01 00 00 gives 300. Text is put between quotes as it is,
  // with no doubling of quotes inside it. Another type code, or an INT not four bytes long, yields
  // "?" and clears ok.
  std::string scalar(const ptype& t, const bytes& v) {
    if (t.code == 7 && v.size() == 4) {
      int32_t n = 0;
      for (int i = 0; i < 4; ++i) n |= static_cast<int32_t>(v[static_cast<size_t>(i)]) << (8 * i);
      return std::to_string(n);
    }
    if (t.code == 0 || t.code == 2) {
      std::string q = "'";
      q.append(v.begin(), v.end());
      return q + "'";
    }
    ok = false;
    return "?";
  }
  // One field: u8 0, then u8 0 NULL / u8 1 and the value.
  std::string field(const ptype& t) {
    if (r.u8() != 0) ok = false;
    if (r.u8() == 0) return "NULL";
    // Composite fields carry no length here and recurse into container, which checks their own
    // total; a scalar has a u16 length before its bytes.
    if (t.code == 117 || t.code == 119 || t.code == 121 || t.code == 122) return container(t);
    return scalar(t, r.raw(r.u16()));
  }
  // With kids given, element i takes the type kids[i], so n must not exceed their number; with no
  // kids, every element is of type each. The loop stops once either flag drops, so a damaged count
  // does not keep it running. A count of zero or less gives just the brackets.
  std::string list(const std::vector<ptype>& kids, const ptype& each, int32_t n, char open, char close) {
    std::string s(1, open);
    for (int32_t i = 0; i < n && r.ok && ok; ++i) {
      if (i != 0) s += ',';
      s += field(kids.empty() ? each : kids[static_cast<size_t>(i)]);
    }
    return s + close;
  }
  std::string container(const ptype& t) {
    // A class's total counts its instance flag too.
    const size_t from = r.at;
    std::string s;
    if (t.code == 119) {
      if (r.u8() != 0) ok = false;  // the client writes fresh instances only
    }
    const int32_t total = r.i32();
    if (t.code == 121) {
      s = list(t.kids, t, static_cast<int32_t>(t.kids.size()), '{', '}');
    } else if (t.code == 117) {
      const int32_t n = r.i32();
      r.i32();
      // Both of these words must be zero for the array to be accepted; the word read before them
      // is skipped unchecked.
      const int32_t a = r.i32(), b = r.i32();
      if (a != 0 || b != 0) ok = false;
      s = list({}, t.kids.at(0), n, '[', ']');
    } else if (t.code == 122) {
      s = list({}, t.kids.at(0), r.i32(), '[', ']');
    } else if (t.cls_kind == 4) {
      // Keyed table: each entry is a key followed by a field. Only kind 3 with a text key type has
      // a u32 length and text as its key; other keys are read as an i32. One entry with key a and
      // value 5 prints as {'a':5}.
      const uint16_t kind = r.u16();
      r.u16();  // element type code
      const int32_t n = r.i32();
      s = "{";
      for (int32_t i = 0; i < n && r.ok && ok; ++i) {
        std::string key;
        if (kind == 3 && (t.kids.at(0).code == 0 || t.kids.at(0).code == 2)) {
          key = "'";
          key += r.text(r.u32());
          key += "'";
        } else {
          key = std::to_string(r.i32());
        }
        if (i != 0) s += ',';
        s += key;
        s += ':';
        s += field(t.kids.back());
      }
      s += "}";
    } else {
      s = list(t.kids, t, static_cast<int32_t>(t.kids.size()), '{', '}');
    }
    // The total counts from the start of the container, its own four bytes included. A QZ_POINT of
    // 1 and 2 takes 1 flag byte, 4 for the total and 8 for each field (two marker bytes, a u16
    // length, four of value), so its total must be 21.
    if (static_cast<size_t>(total) != r.at - from) ok = false;
    return s;
  }
};

// The parts of a quoted name "a"."b" ("" inside a part is one quote).
bool split_quoted(const std::string& s, std::vector<std::string>* parts) {
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '"') return false;
    std::string p;
    for (++i;; ++i) {
      if (i >= s.size()) return false;
      // A doubled quote adds one quote and the part goes on; a single one closes it. Thus
      // "a""b"."c" gives the parts a"b and c. Running out of text before the closing quote refuses
      // the name.
      if (s[i] == '"') {
        if (i + 1 < s.size() && s[i + 1] == '"') {
          p += '"';
          ++i;
          continue;
        }
        ++i;
        break;
      }
      p += s[i];
    }
    parts->push_back(p);
    // Only a dot may follow a closed part; the test also steps over it.
    if (i < s.size() && s[i++] != '.') return false;
  }
  return !parts->empty();
}

}  // namespace

const ptype* demo_type(const std::string& name) {
  auto it = types().find(upper(name));
  return it == types().end() ? nullptr : &it->second;
}

int32_t demo_type_id(const std::string& name) {
  int32_t id = 1;
  for (const auto& [n, t] : types()) {
    if (n == upper(name)) return id;
    ++id;
  }
  return 0;
}

// The code must match the type at that id, which is how callers tell composite columns from plain
// ones. A VARCHAR(4) column asks with code 2 and id 4; id 4 is QZ_REC2, whose code is not 2, so
// the answer is null.
const ptype* demo_type_of(uint32_t code, int32_t id) {
  int32_t k = 1;
  for (const auto& [n, t] : types())
    if (k++ == id) return static_cast<uint32_t>(t.code) == code ? &t : nullptr;
  return nullptr;
}

bool describe_type_query(const std::string& sql, std::vector<std::string>* parts) {
  const std::string head = "SELECT SF_DESCRIBE_TYPE('";
  // The length test comes before the look at the tail, so size() - 2 cannot wrap and the head and
  // tail cannot overlap.
  if (sql.compare(0, head.size(), head) != 0 || sql.size() < head.size() + 2 || sql.compare(sql.size() - 2, 2, "')") != 0)
    return false;
  std::string lit;
  const std::string body = sql.substr(head.size(), sql.size() - head.size() - 2);
  for (size_t i = 0; i < body.size(); ++i) {
    // Inside the SQL literal a quote must be doubled and stands for one. A lone quote would end
    // the literal early, so the query is refused.
    if (body[i] == '\'') {
      if (i + 1 >= body.size() || body[i + 1] != '\'') return false;
      ++i;
    }
    lit += body[i];
  }
  return split_quoted(lit, parts);
}

bool sysobjects_query(const std::string& sql, int32_t* id) {
  const std::string head = "SELECT NAME INTO ? FROM SYSOBJECTS WHERE ID=";
  if (sql.compare(0, head.size(), head) != 0) return false;
  *id = std::atoi(sql.c_str() + head.size());
  return true;
}

// Takes exactly six words parted by white space, with the keywords in upper case. A seventh word
// refuses the query, so the SYSOBJECTS query with its WHERE falls through to sysobjects_query even
// though obj_query tries this one first. col and tab may be overwritten even when the result is
// false.
bool into_query(const std::string& sql, std::string* col, std::string* tab) {
  std::istringstream in(sql);
  std::string sel, into, mark, from, rest;
  if (!(in >> sel >> *col >> into >> mark >> from >> *tab) || (in >> rest)) return false;
  return sel == "SELECT" && into == "INTO" && mark == "?" && from == "FROM";
}

std::string value_text(const ptype& t, const bytes& v, bool* ok) {
  value_reader vr(v);
  // Starts at the container itself, without the two marker bytes a nested field has. Bytes left
  // over after it make the value bad too.
  std::string s = vr.container(t);
  *ok = vr.ok && vr.r.ok && vr.r.at == v.size();
  return s;
}

}  // namespace qzp

// ---- the store's side ---------------------------------------------------------

#include "peer_demo.h"

namespace qzp {

// The reply of an execution whose one output parameter is `v` (NULL when
// empty).
static bytes one_out_value(int32_t stmt_id, const std::optional<bytes>& v) {
  exec_reply r;
  r.stmt_id = stmt_id;
  r.stmt_type = 158;
  r.n_out = 1;
  writer w;
  w.u32(1);
  put_value(w, v);
  r.part = w.b;
  return encode_exec_reply(r);
}

// Appends the describe forms in column order; a plain column adds nothing.
bytes peer_demo::trees_of(const std::vector<const column*>& cols) {
  bytes out;
  for (const column* c : cols)
    if (const ptype* t = demo_type_of(c->type, c->prec)) {
      const bytes b = describe_form(*t);
      out.insert(out.end(), b.begin(), b.end());
    }
  return out;
}

// Answers the three query forms it knows and returns empty bytes for any other text. The type and
// SYSOBJECTS queries are logged in obj_queries_ before they are checked, so refused ones show
// there as well.
bytes peer_demo::obj_query(int32_t stmt_id, const std::string& sql) {
  std::vector<std::string> parts;
  int32_t id = 0;
  if (describe_type_query(sql, &parts)) {
    obj_queries_.push_back(sql);
    const ptype* t = demo_type(parts.back());
    if (t == nullptr || (parts.size() > 1 && parts[0] != "SYSDBA"))
      return error(-2106, "Invalid type name [" + parts.back() + "]");
    // The result keeps a pointer to its table, so the one-row table has to outlive this call; it
    // is kept per statement and reset on each run.
    table& tb = fn_tables_[stmt_id];
    tb = table{};
    tb.name = "SF_DESCRIBE_TYPE";
    tb.cols.push_back({"SF_DESCRIBE_TYPE", 18, 8188, 0});
    cell c;
    c.null = false;
    c.v = describe_form(*t);
    tb.rows.push_back({c});
    result rs;
    rs.t = &tb;
    rs.committed = 1;
    rs.cols = {0};
    results_[stmt_id] = rs;
    return result_reply(stmt_id, results_[stmt_id]);
  }
  std::string col_name, tab_name;
  if (into_query(sql, &col_name, &tab_name)) {
    // The first row's value of the column, as stored (an encrypted
    // column's ciphertext), as the one output parameter; a LOB's as the
    // row form a result row carries.
    auto t = tables_.find(tab_name);
    if (t == tables_.end() || t->second.rows.empty()) return error(-2106, "Invalid table name [" + tab_name + "]");
    size_t j = 0;
    while (j < t->second.cols.size() && t->second.cols[j].name != col_name) ++j;
    if (j == t->second.cols.size()) return error(-2111, "Invalid column name [" + col_name + "]");
    const cell& c = t->second.rows[0][j];
    if (c.null) return one_out_value(stmt_id, std::nullopt);
    if (t->second.cols[j].type != 12 && t->second.cols[j].type != 19) return one_out_value(stmt_id, c.v);
    // lob_form works on a result, so a passing one is built around the table; it is not put in
    // results_.
    result rs;
    rs.t = &t->second;
    rs.committed = static_cast<int64_t>(t->second.rows.size());
    rs.cols = {j};
    return one_out_value(stmt_id, lob_form(rs, j, 0, c));
  }
  if (sysobjects_query(sql, &id)) {
    obj_queries_.push_back(sql);
    if (id != 150) return error(-2106, "Invalid object id");
    return one_out_value(stmt_id, bytes{'S', 'Y', 'S', 'D', 'B', 'A'});
  }
  return {};
}

std::vector<std::string> peer_demo::obj_queries() {
  std::lock_guard<std::mutex> g(mu_);
  return obj_queries_;
}

// Reads only the table's own rows, not images pending in a transaction. Like obj_queries it locks
// mu_, a plain mutex, so code already holding it must not call either.
std::vector<std::string> peer_demo::obj_values(const std::string& table_name, const std::string& col) {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<std::string> out;
  auto it = tables_.find(table_name);
  if (it == tables_.end()) return out;
  size_t j = 0;
  while (j < it->second.cols.size() && it->second.cols[j].name != col) ++j;
  if (j == it->second.cols.size()) return out;
  const ptype* t = demo_type_of(it->second.cols[j].type, it->second.cols[j].prec);
  for (const auto& row : it->second.rows) {
    if (row.empty()) continue;
    // NULL is told first, whatever the column's type. "!bad" marks a column of no composite type
    // here, and below a value whose bytes do not decode.
    if (row[j].null || t == nullptr) {
      out.push_back(row[j].null ? "NULL" : "!bad");
      continue;
    }
    bool ok = false;
    const std::string s = value_text(*t, row[j].v, &ok);
    out.push_back(ok ? s : "!bad");
  }
  return out;
}

}  // namespace qzp
