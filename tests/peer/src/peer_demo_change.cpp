// The demo store's UPDATE and DELETE (see peer_demo.h):
//   UPDATE t SET c = ?, ... WHERE ROWID=?
//   UPDATE t SET c = ?, ... WHERE CURRENT OF cur
//   DELETE FROM t WHERE ROWID=?
//   DELETE FROM t WHERE CURRENT OF cur
// The words come without the schema and in upper case.  A ROWID names the
// table row by its place (row number = place + 1).  The store cannot tell
// which row a cursor stands on, so a WHERE CURRENT OF statement is kept
// in the list of texts and answered as one row changed, the table left as
// it is.  Changes go to the table at once, whatever the transaction mode.
#include <cstring>

#include "peer_demo.h"

namespace qzp {

namespace {

// Where the words of an UPDATE or DELETE stand.
struct change_shape {
  std::string table;
  std::vector<std::string> set_cols;  // UPDATE: the SET columns in order
  bool by_rowid = false;              // WHERE ROWID=? (else WHERE CURRENT OF)
};

bool shape_of(const std::vector<std::string>& t, change_shape* s, std::string* why) {
  size_t i = 0;
  if (t[0] == "UPDATE") {
    if (t.size() < 3 || t[2] != "SET") return *why = "Syntax error: SET expected", false;
    s->table = t[1];
    i = 3;
    while (i < t.size() && t[i] != "WHERE") {
      if (i + 2 >= t.size() || t[i + 1] != "=" || t[i + 2] != "?")
        return *why = "Syntax error: column = ? expected", false;
      s->set_cols.push_back(t[i]);
      i += 3;
      if (i < t.size() && t[i] == ",") ++i;
    }
    if (s->set_cols.empty()) return *why = "Syntax error: no column to set", false;
  } else {
    if (t.size() < 3 || t[1] != "FROM") return *why = "Syntax error: FROM expected", false;
    s->table = t[2];
    i = 3;
  }
  const bool where = t.size() == i + 4 && t[i] == "WHERE";
  if (where && t[i + 1] == "ROWID" && t[i + 2] == "=" && t[i + 3] == "?") {
    s->by_rowid = true;
    return true;
  }
  if (where && t[i + 1] == "CURRENT" && t[i + 2] == "OF") return true;
  return *why = "Syntax error: WHERE ROWID=? or WHERE CURRENT OF expected", false;
}

desc_rec param_of(const peer_demo::column& c, const std::string& tab) {
  desc_rec d;
  d.type = c.type;
  d.prec = c.prec;
  d.scale = c.scale;
  d.nullable = 1;
  d.name = c.name;
  d.tab = tab;
  d.sch = "SYSDBA";
  d.mode = 0;
  demo_fenc_desc(c, &d);
  return d;
}

// The table row a ROWID value names: false when it names none.
bool row_of(const param_value& v, size_t rows, size_t* k) {
  if (v.kind != param_value::VALUE) return false;
  int64_t n = 0;
  if (v.v.size() == 12) {
    for (size_t b = 6; b < 12; ++b) n = (n << 8) | v.v[b];
  } else if (v.v.size() == 8) {
    uint64_t u = 0;
    for (size_t b = 0; b < 8; ++b) u |= static_cast<uint64_t>(v.v[b]) << (8 * b);
    n = static_cast<int64_t>(u);
  } else {
    return false;
  }
  if (n < 1 || static_cast<uint64_t>(n) > rows) return false;
  *k = static_cast<size_t>(n - 1);
  return true;
}

}  // namespace

bool peer_demo::change_params(const std::vector<std::string>& t, std::vector<desc_rec>* params, std::string* why) {
  change_shape s;
  if (!shape_of(t, &s, why)) return false;
  auto it = tables_.find(s.table);
  if (it == tables_.end()) return *why = "Invalid table or view name [" + s.table + "]", false;
  for (const auto& n : s.set_cols) {
    const column* c = nullptr;
    for (const auto& cd : it->second.cols)
      if (cd.name == n) c = &cd;
    if (c == nullptr) return *why = "Invalid column name [" + n + "]", false;
    params->push_back(param_of(*c, it->second.name));
  }
  if (s.by_rowid) {
    desc_rec d;
    d.type = 28;  // ROWID
    d.prec = 12;
    d.nullable = 0;
    d.name = "ROWID";
    d.mode = 0;
    params->push_back(d);
  }
  return true;
}

bytes peer_demo::change(int32_t stmt_id, const std::vector<std::string>& t,
                        const std::vector<std::vector<param_value>>* rows) {
  std::vector<desc_rec> params;
  std::string why;
  if (!change_params(t, &params, &why))
    return error(why.rfind("Invalid table", 0) == 0 ? -2106 : why.rfind("Invalid column", 0) == 0 ? -2111 : -2007,
                 why);
  change_shape s;
  shape_of(t, &s, &why);
  table& tb = tables_[s.table];
  std::vector<size_t> cols;
  for (const auto& n : s.set_cols)
    for (size_t j = 0; j < tb.cols.size(); ++j)
      if (tb.cols[j].name == n) cols.push_back(j);
  const std::vector<std::vector<param_value>> none(params.empty() ? 1 : 0);
  const auto& prows = rows != nullptr && !rows->empty() ? *rows : none;
  int64_t changed = 0;
  int64_t last = 0;  // the ROWID row of the last row changed
  for (const auto& pr : prows) {
    if (pr.size() != params.size()) return error(-6001, "parameter count differs from the statement");
    if (!s.by_rowid) {  // the cursor's row is not known here
      ++changed;
      continue;
    }
    size_t k = 0;
    if (!row_of(pr.back(), tb.rows.size(), &k) || tb.rows[k].empty()) return error(-7035, "Invalid ROWID");
    last = static_cast<int64_t>(k) + 1;
    if (t[0] == "DELETE") {
      tb.rows[k].clear();
      ++changed;
      continue;
    }
    std::vector<cell>& row = tb.rows[k];
    for (size_t c = 0; c < cols.size(); ++c) {
      const column& cd = tb.cols[cols[c]];
      const param_value& v = pr[c];
      if (v.kind != param_value::VALUE && v.kind != param_value::NUL)
        return error(-2007, "Syntax error: LOB values are not supported here");
      if ((cd.type == 0 || cd.type == 2) && v.v.size() > static_cast<size_t>(cd.prec))
        return error(-6108, "String too long for column [" + cd.name + "]");
    }
    for (size_t c = 0; c < cols.size(); ++c) {
      cell& cl = row[cols[c]];
      cl.null = pr[c].kind == param_value::NUL;
      cl.v = cl.null ? bytes{} : pr[c].v;
      cl.lob_id = -1;
    }
    ++changed;
  }
  exec_reply r;
  r.stmt_id = stmt_id;
  r.stmt_type = t[0] == "UPDATE" ? 159 : 158;
  r.rows = changed;
  if (t[0] == "UPDATE") r.part = make_rowid(1, 2, last);  // an UPDATE reply carries the last ROWID
  return encode_exec_reply(r);
}

}  // namespace qzp
