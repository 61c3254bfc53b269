// The demo store's reading of SELECT, UPDATE and DELETE, SELECT's results
// and the store's tables as the catalog shows them (see peer_demo.h).
#include <algorithm>
#include <utility>

#include "peer_demo.h"
#include "peer_demo_sql.h"

namespace qzp {

namespace {

// The type columns of the catalog for a column of the store.
catalog_column catalog_col(const peer_demo::column& c) {
  catalog_column k;
  k.name = c.name;
  k.nullable = !c.not_null;
  const int32_t p = c.prec;
  auto set = [&](const char* type, int code, int size, int buffer, std::optional<int> digits) {
    k.type = type;
    k.data_type = code;
    k.size = size;
    k.buffer = buffer;
    k.digits = digits;
  };
  switch (c.type) {
    case 0: set("CHAR", 1, p, p, std::nullopt); break;
    case 2:
      // A BFILE column is stored as type 2 with precision 512 and scale 6; the same precision with
      // another scale stays a VARCHAR.
      if (p == 512 && c.scale == 6) set("BFILE", 12, p, p, std::nullopt);
      else set("VARCHAR", 12, p, p, std::nullopt);
      break;
    case 5: set("TINYINT", -6, 3, 1, 0); break;
    case 6: set("SMALLINT", 5, 5, 2, 0); break;
    case 7: set("INT", 4, 10, 4, 0); break;
    case 8: set("BIGINT", -5, 19, 8, 0); break;
    // The buffer leaves two more characters than the digits, for a sign and a decimal point:
    // DEC(10,2) gets 12.
    case 9: set("DEC", 3, p, p + 2, static_cast<int>(c.scale)); break;
    case 10: set("REAL", 7, 24, 4, 0); break;
    case 11: set("DOUBLE", 8, 53, 8, 0); break;
    case 12: set("BLOB", -4, 0x7FFFFFFF, 0x7FFFFFFF, std::nullopt); break;
    case 14: set("DATE", 91, 10, 6, 0); break;
    case 16: case 26: set("TIMESTAMP", 93, 26, 16, static_cast<int>(c.scale)); break;
    case 19: set("CLOB", -1, 0x7FFFFFFF, 0x7FFFFFFF, std::nullopt); break;
    default: set("CLASS", 1111, p, p, std::nullopt); break;
  }
  return k;
}

}  // namespace

// The id clients see, so a table with id 1 is known as 1000. Ids that arrive in requests must be
// compared with this value and not with tb.id, as stamps and in_row_cell do.
int32_t peer_demo::table_id_of(const table& tb) { return static_cast<int32_t>(999 + tb.id); }

// Request 71: a u16 count at 20, then the i32 table ids; the reply gives
// the count at 20 and an i64 stamp per table.
bytes peer_demo::stamps(const bytes& req) {
  const header h = decode_header(req.data());
  const uint16_t n = h.get_u16(20);
  reader r(req, 64);
  header a;
  a.put_u16(20, n);
  writer w;
  for (uint16_t i = 0; i < n; ++i) {
    const int32_t id = r.i32();
    if (!r.ok) return error(-6001, "bad table list");
    // An id that matches no table keeps the stamp 0 and is no error, so the reply still has one
    // stamp per id, in the order asked.
    int64_t stamp = 0;
    for (const auto& [name, tb] : tables_)
      if (table_id_of(tb) == id) stamp = tb.stamp;
    w.u64(static_cast<uint64_t>(stamp));
  }
  return message(a, w.b);
}

std::vector<catalog_table> peer_demo::catalog_tables() const {
  std::vector<catalog_table> out;
  for (const auto& [name, tb] : tables_) {
    catalog_table t;
    t.schema = "SYSDBA";
    t.name = name;
    std::vector<std::pair<int, std::string>> key;
    for (const column& c : tb.cols) {
      t.cols.push_back(catalog_col(c));
      if (c.key_seq != 0) key.emplace_back(c.key_seq, c.name);
    }
    // The key is listed by key_seq, not by column order: columns A with 2 and B with 1 give B, A.
    std::sort(key.begin(), key.end());
    for (auto& k : key) t.key.push_back(k.second);
    out.push_back(std::move(t));
  }
  return out;
}

// Gives the row at a place as one session sees it, or null when it is gone or never was. Places
// from OWN_ROWID_BASE up index the rows the session added; lower ones are table rows. tx may be
// null for a session with no changes to the table. The pointer leads into the live table or
// transaction, so change() copies the row before it stores a new image.
const peer_demo::row_t* peer_demo::visible(const table& tb, const tx_table* tx, int64_t at) const {
  if (at >= OWN_ROWID_BASE) {
    const size_t j = static_cast<size_t>(at - OWN_ROWID_BASE);
    if (tx == nullptr || j >= tx->added.size() || tx->added[j].empty()) return nullptr;
    return &tx->added[j];
  }
  // The test for negatives matters: a row number of 0 reaches here as place -1.
  if (at < 0 || static_cast<size_t>(at) >= tb.rows.size()) return nullptr;
  if (tx != nullptr) {
    auto it = tx->changed.find(static_cast<size_t>(at));
    // The session's image hides the stored row. An empty image means the session deleted it, so
    // the stored row must not show through.
    if (it != tx->changed.end()) return it->second.empty() ? nullptr : &it->second;
  }
  const row_t& r = tb.rows[static_cast<size_t>(at)];
  return r.empty() ? nullptr : &r;
}

// Parses one statement from left to right, with i at the next token. The lists in p are appended
// to, so p must come in fresh; after a failure it may be partly filled and is not to be used.
bool peer_demo::plan_of(const std::string& sql, demo_plan* p, int32_t* code, std::string* why) {
  std::vector<sql_tok> t;
  // Returns false in every case, so a parsing step can fail and return in one expression. w is
  // taken by value because the lexer's failure passes *why itself, which is then assigned.
  auto fail = [&](int32_t c, std::string w) {
    *code = c;
    *why = std::move(w);
    return false;
  };
  if (!sql_lex(sql, &t, why)) return fail(-2007, *why);
  size_t i = 0;
  auto end = [&] { return i >= t.size() || t[i].is(";"); };
  auto expect_word = [&](const char* w) {
    if (i < t.size() && t[i].word(w)) {
      ++i;
      return true;
    }
    return fail(-2007, std::string("Syntax error: ") + w + " expected" + (i < t.size() ? " before [" + t[i].v + "]" : ""));
  };
  // [schema.]table: the store has one schema and takes the table's name.
  const table* tb = nullptr;
  // Must run before any column is looked up, since it fills wcols. These stand in the same order
  // as the table's columns, so an index found in wcols is also a column index. A schema before the
  // table is skipped without a check, and encrypted columns get WHERE_ENCRYPTED in place of their
  // own type.
  auto table_name = [&] {
    if (i >= t.size() || t[i].kind != sql_tok::WORD) return fail(-2007, "Syntax error: a table name expected");
    if (i + 2 < t.size() && t[i + 1].is(".") && t[i + 2].kind == sql_tok::WORD) i += 2;
    auto it = tables_.find(t[i].v);
    if (it == tables_.end()) return fail(-2106, "Invalid table or view name [" + t[i].v + "]");
    ++i;
    tb = &it->second;
    p->table = it->first;
    for (const column& c : tb->cols) p->wcols.push_back({c.name, c.key_id != 0 ? WHERE_ENCRYPTED : c.type});
    return true;
  };
  if (t.empty()) return fail(-2007, "Syntax error");
  // One counter runs through SET and WHERE, so parameters are numbered as they stand in the text.
  // UPDATE t SET A=?, B=? WHERE C=? gives A 0 and B 1, and where_parse starts at 2.
  size_t n_params = 0;
  if (t[0].word("SELECT")) {
    p->kind = demo_plan::SELECT;
    i = 1;
    // The select list comes before the table is known, so only token places are noted; they are
    // resolved after FROM.
    std::vector<size_t> names;  // token places of the columns asked for; none for *
    bool star = false;
    if (i < t.size() && t[i].is("*")) {
      star = true;
      ++i;
    } else {
      for (;;) {
        if (i >= t.size() || t[i].kind != sql_tok::WORD || t[i].word("FROM"))
          return fail(-2007, "Syntax error: a column expected");
        while (i + 2 < t.size() && t[i + 1].is(".") && t[i + 2].kind == sql_tok::WORD) i += 2;
        names.push_back(i++);
        if (i < t.size() && t[i].is(",")) {
          ++i;
          continue;
        }
        break;
      }
    }
    if (!expect_word("FROM") || !table_name()) return false;
    if (star)
      for (size_t j = 0; j < tb->cols.size(); ++j) p->cols.push_back(j);
    for (size_t at : names) {
      const int c = where_find_col(p->wcols, t[at]);
      if (c < 0) return fail(-2111, "Invalid column name [" + t[at].v + "]");
      p->cols.push_back(static_cast<size_t>(c));
    }
  } else if (t[0].word("UPDATE")) {
    p->kind = demo_plan::UPDATE;
    i = 1;
    if (!table_name() || !expect_word("SET")) return false;
    for (;;) {
      if (i >= t.size() || t[i].kind != sql_tok::WORD) return fail(-2007, "Syntax error: a column to set expected");
      const int c = where_find_col(p->wcols, t[i]);
      if (c < 0) return fail(-2111, "Invalid column name [" + t[i].v + "]");
      ++i;
      if (i >= t.size() || !t[i].is("=")) return fail(-2007, "Syntax error: = expected after a column to set");
      ++i;
      demo_plan::set_item s;
      s.col = static_cast<size_t>(c);
      if (i < t.size() && t[i].kind == sql_tok::PARAM) {
        s.value.kind = literal::PARAM;
        s.param = n_params++;
        p->param_cols.push_back(s.col);
        ++i;
      } else if (i < t.size() && t[i].word("NULL")) {
        s.value.kind = literal::NUL;
        ++i;
      } else if (i < t.size() && t[i].kind == sql_tok::STR) {
        s.value = {literal::TEXT, t[i++].v};
      } else if (i < t.size() && t[i].kind == sql_tok::NUM) {
        s.value = {literal::NUM, t[i++].v};
      } else if (i + 1 < t.size() && t[i].is("-") && t[i + 1].kind == sql_tok::NUM) {
        // The lexer gives the minus as a token of its own, so it is joined to the number here.
        s.value = {literal::NUM, "-" + t[i + 1].v};
        i += 2;
      } else {
        return fail(-2007, "Syntax error: a value to set expected");
      }
      // Setting a column twice is refused even when both values are equal.
      for (const auto& o : p->sets)
        if (o.col == s.col) return fail(-2007, "Syntax error: column [" + tb->cols[s.col].name + "] set twice");
      p->sets.push_back(std::move(s));
      if (i < t.size() && t[i].is(",")) {
        ++i;
        continue;
      }
      break;
    }
  } else if (t[0].word("DELETE")) {
    p->kind = demo_plan::DELETE;
    i = 1;
    if (!expect_word("FROM") || !table_name()) return false;
  } else {
    return fail(-2007, "Syntax error");
  }
  if (!end()) {
    if (!expect_word("WHERE")) return false;
    const bool change = p->kind != demo_plan::SELECT;
    // CURRENT OF and ROWID=? are known only to UPDATE and DELETE. In a SELECT the same words go to
    // where_parse as an ordinary condition.
    if (change && i + 2 < t.size() && t[i].word("CURRENT") && t[i + 1].word("OF") && t[i + 2].kind == sql_tok::WORD) {
      p->where = demo_plan::CURRENT;
      p->cursor = t[i + 2];
      i += 3;
    } else if (change && i + 2 < t.size() && t[i].word("ROWID") && t[i + 1].is("=") &&
               t[i + 2].kind == sql_tok::PARAM) {
      p->where = demo_plan::ROWID;
      // ROWID_PARAM holds the place of a parameter that belongs to no column. It always comes
      // last, after those of SET, and change() relies on that when it takes the ROWID from
      // pr.back().
      p->param_cols.push_back(ROWID_PARAM);
      i += 3;
    } else {
      p->where = demo_plan::COND;
      if (!where_parse(t, &i, p->wcols, &n_params, &p->param_cols, &p->cond, code, why)) return false;
    }
  }
  // One closing semicolon is allowed; a token after it makes the statement fail, so two statements
  // cannot come in one text.
  if (i < t.size() && t[i].is(";")) ++i;
  if (i != t.size()) return fail(-2007, "Syntax error: unexpected text at [" + t[i].v + "]");
  return true;
}

bytes peer_demo::select(int32_t stmt_id, const demo_plan& p, const std::vector<std::vector<param_value>>* rows,
                        int64_t session) {
  table& tb = tables_.at(p.table);
  // Only the first parameter row is used, however many the request brings; its size must match the
  // statement's parameters exactly.
  const std::vector<param_value>* params = nullptr;
  if (!p.param_cols.empty()) {
    if (rows == nullptr || rows->empty() || (*rows)[0].size() != p.param_cols.size())
      return error(-6001, "parameter count differs from the statement");
    std::string why;
    if (!where_check_params(p.wcols, p.param_cols, (*rows)[0], &why)) return error(-6001, why);
    params = &(*rows)[0];
  }
  result rs;
  rs.t = &tb;
  rs.cols = p.cols;
  rs.blank.assign(tb.cols.size(), cell{});
  const tx_table* tx = own_tx(session, tb, false);
  // A NULL cell is handed over as a null pointer. Only a condition that comes out true picks the
  // row, so one that is unknown leaves it out just as a false one does.
  auto picked = [&](const row_t& r) {
    if (p.where != demo_plan::COND) return true;
    const where_row value = [&r](size_t c) -> const bytes* { return c < r.size() && !r[c].null ? &r[c].v : nullptr; };
    return where_eval(p.cond, p.wcols, value, params) == tv::T;
  };
  // The short way: with no condition, no images of the session and no emptied row in the table,
  // result row k is table row k, and neither a list nor copies are needed.
  bool all = p.where == demo_plan::ALL && (tx == nullptr || tx->changed.empty());
  for (size_t k = 0; all && k < tb.rows.size(); ++k) all = !tb.rows[k].empty();
  if (all) {
    rs.committed = static_cast<int64_t>(tb.rows.size());
  } else {
    // prefix holds while the chosen rows are 0, 1, 2 and so on without a gap. Rows 0 and 1 of five
    // leave it true, so the list is dropped and committed is 2. With rows 0 and 2, live has one
    // entry when k is 2, so prefix turns false and the list {0, 2} stays.
    bool prefix = true;
    for (size_t k = 0; k < tb.rows.size(); ++k) {
      const row_t* r = visible(tb, tx, static_cast<int64_t>(k));
      if (r == nullptr || !picked(*r)) continue;
      prefix = prefix && k == rs.live.size();
      rs.live.push_back(k);
      // Keyed by the table row, not by the place in the result. The image is copied, so the result
      // does not depend on the transaction's map later.
      if (tx != nullptr && tx->changed.count(k) != 0) rs.own[k] = *r;
    }
    rs.committed = static_cast<int64_t>(rs.live.size());
    if (prefix) rs.live.clear();  // the first rows of the table: no list needed
  }
  // The session's added rows come after the committed ones. mine_at runs parallel to mine and
  // keeps each row's place in tx->added, which differs once rows are skipped: if row 0 was deleted
  // and row 1 is picked, mine_at is {1}. change() needs that place to find the row for WHERE
  // CURRENT OF.
  if (tx != nullptr)
    for (size_t j = 0; j < tx->added.size(); ++j) {
      const row_t& r = tx->added[j];
      if (r.empty() || !picked(r)) continue;
      rs.mine.push_back(r);
      rs.mine_at.push_back(j);
    }
  // Replaces any earlier result of this statement. The reply is made from the stored result
  // because rs has been moved from.
  results_[stmt_id] = std::move(rs);
  return result_reply(stmt_id, results_[stmt_id]);
}

}  // namespace qzp
