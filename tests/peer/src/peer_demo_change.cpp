// The demo store's UPDATE and DELETE (see peer_demo.h):
//   UPDATE t SET c = ? | lit | NULL, ... [WHERE cond | WHERE ROWID=? | WHERE CURRENT OF cur]
//   DELETE FROM t [WHERE cond | WHERE ROWID=? | WHERE CURRENT OF cur]
// The rows are chosen as the session sees them, then changed in its
// transaction (committed at once with autocommit); a statement whose row
// fails leaves nothing of itself behind.  A ROWID names a table row by its
// place (row number = place + 1), or a row the session added in its open
// transaction.  WHERE CURRENT OF acts on the current row of the named
// cursor that the EXECUTE gives; asked in a request without one, the
// store answers code 107 so that the client executes again with it.
#include <cstdint>

#include "peer_demo.h"
#include "peer_demo_sql.h"

namespace qzp {

namespace {

// The row number a ROWID value gives, or 0.
int64_t rowid_number(const param_value& v) {
  if (v.kind != param_value::VALUE) return 0;
  if (v.v.size() == 12) {
    int64_t n = 0;
    for (size_t b = 6; b < 12; ++b) n = (n << 8) | v.v[b];
    return n;
  }
  if (v.v.size() == 8) {
    uint64_t u = 0;
    for (size_t b = 0; b < 8; ++b) u |= static_cast<uint64_t>(v.v[b]) << (8 * b);
    return u > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(u);
  }
  return 0;
}

constexpr int32_t LOCK_FAIL = -6402;
constexpr int32_t NOT_NULL_FAIL = -6610;
constexpr int32_t UNIQUE_FAIL = -6612;

}  // namespace

// ---- keys -----------------------------------------------------------------

peer_demo::key_set::key_set(const peer_demo& d, const table& tb, int64_t session) : tb_(tb) {
  for (const column& c : tb.cols) keyed_ = keyed_ || c.key_seq != 0;
  if (!keyed_) return;
  const tx_table* own = nullptr;
  for (const auto& [s, pend] : d.tx_) {
    auto t = pend.find(tb.name);
    if (t == pend.end() || t->second.table_id != tb.id) continue;
    if (s == session) {
      own = &t->second;
      continue;
    }
    for (const auto& [at, image] : t->second.changed)
      if (!image.empty()) add(image);
    for (const row_t& r : t->second.added)
      if (!r.empty()) add(r);
  }
  for (size_t k = 0; k < tb.rows.size(); ++k) {
    const row_t* r = d.visible(tb, own, static_cast<int64_t>(k));
    if (r != nullptr) add(*r);
  }
  if (own != nullptr)
    for (const row_t& r : own->added)
      if (!r.empty()) add(r);
}

std::string peer_demo::key_set::key_of(const row_t& r) const {
  std::string k;
  for (size_t c = 0; c < tb_.cols.size() && c < r.size(); ++c) {
    if (tb_.cols[c].key_seq == 0) continue;
    const uint32_t n = static_cast<uint32_t>(r[c].v.size());
    k.append(reinterpret_cast<const char*>(&n), sizeof n);
    k.append(r[c].v.begin(), r[c].v.end());
  }
  return k;
}

void peer_demo::key_set::add(const row_t& r) { ++counts_[key_of(r)]; }

int32_t peer_demo::key_set::admit(const row_t& row, const row_t* old, std::string* why) {
  for (size_t c = 0; c < tb_.cols.size() && c < row.size(); ++c)
    if (tb_.cols[c].not_null && row[c].null)
      return *why = "Column [" + tb_.cols[c].name + "] cannot be NULL", NOT_NULL_FAIL;
  if (!keyed_) return 0;
  const std::string k = key_of(row);
  if (old != nullptr) {
    const std::string was = key_of(*old);
    if (was == k) return 0;
    auto it = counts_.find(was);
    if (it != counts_.end() && --it->second == 0) counts_.erase(it);
  }
  if (counts_.count(k) != 0) {
    if (old != nullptr) add(*old);
    return *why = "Violate unique constraint on [" + tb_.name + "]", UNIQUE_FAIL;
  }
  ++counts_[k];
  return 0;
}

// ---- changing rows ----------------------------------------------------------

int32_t peer_demo::change_row(table& tb, tx_table& tx, int64_t at, int64_t session, const row_t* image,
                              undo_log* log, std::string* why) {
  if (at >= OWN_ROWID_BASE) {
    const size_t j = static_cast<size_t>(at - OWN_ROWID_BASE);
    log->added.emplace(j, tx.added[j]);  // the first image before this statement stays
    tx.added[j] = image != nullptr ? *image : row_t{};
    return 0;
  }
  const size_t k = static_cast<size_t>(at);
  auto lock = tb.locks.find(k);
  if (lock != tb.locks.end() && lock->second != session)
    return *why = "Lock fail: the row is changed by another open transaction", LOCK_FAIL;
  if (log->changed.count(k) == 0) {
    auto was = tx.changed.find(k);
    log->changed.emplace(k, was != tx.changed.end() ? std::optional<row_t>(was->second) : std::nullopt);
  }
  if (lock == tb.locks.end()) {
    tb.locks[k] = session;
    log->locked.push_back(k);
  }
  tx.changed[k] = image != nullptr ? *image : row_t{};
  return 0;
}

void peer_demo::undo(table& tb, tx_table& tx, undo_log& log) {
  for (auto& [k, was] : log.changed) {
    if (was) tx.changed[k] = std::move(*was);
    else tx.changed.erase(k);
  }
  for (auto& [j, was] : log.added) tx.added[j] = std::move(was);
  for (size_t k : log.locked) tb.locks.erase(k);
}

bytes peer_demo::change(int32_t stmt_id, const demo_plan& p, const std::vector<std::vector<param_value>>* rows,
                        int64_t session, bool autocommit, int64_t cursor_pos) {
  table& tb = tables_.at(p.table);
  const bool update = p.kind == demo_plan::UPDATE;
  const uint16_t cursor_type = update ? STMT_UPDATE_CURRENT : STMT_DELETE_CURRENT;
  int32_t cursor_stmt = 0;
  result* cursor = nullptr;
  if (p.where == demo_plan::CURRENT) {
    cursor = cursor_of(p.cursor.v, p.cursor.quoted, session, &cursor_stmt);
    if (cursor_stmt == 0) return error(-2007, "Syntax error: no cursor [" + p.cursor.v + "]");
    if (cursor_pos < 0) {
      // The row is not known yet: the client executes again with its
      // cursor's position (the values of this request are kept for it).
      held_params_[stmt_id] = rows != nullptr ? *rows : std::vector<std::vector<param_value>>{};
      exec_reply r;
      r.ret = 107;
      r.stmt_id = cursor_stmt;
      r.stmt_type = cursor_type;
      return encode_exec_reply(r);
    }
  }
  // Parameter rows: a statement without parameters runs once; a
  // re-execution on a cursor without rows takes those held for it.
  std::vector<std::vector<param_value>> held;
  if (auto h = held_params_.find(stmt_id); h != held_params_.end()) {
    held = std::move(h->second);
    held_params_.erase(h);
  }
  const size_t np = p.param_cols.size();
  std::vector<std::vector<param_value>> prows = rows != nullptr ? *rows : std::vector<std::vector<param_value>>{};
  if (prows.empty()) prows = std::move(held);
  if (np == 0) prows.assign(1, {});
  if (prows.empty()) return error(-6001, "parameter values missing");
  std::string why;
  for (const auto& pr : prows) {
    if (pr.size() != np) return error(-6001, "parameter count differs from the statement");
    if (!where_check_params(p.wcols, p.param_cols, pr, &why)) return error(-6001, why);
  }
  tx_table& tx = *own_tx(session, tb, true);
  undo_log log;
  key_set keys(*this, tb, session);
  int64_t changed = 0;
  int64_t last = 0;  // the ROWID row of the last row changed
  auto fail = [&](int32_t code, const std::string& msg) {
    undo(tb, tx, log);
    return error(code, msg);
  };
  for (const auto& pr : prows) {
    // The rows this parameter row names, chosen before any of them changes.
    std::vector<int64_t> targets;
    switch (p.where) {
      case demo_plan::ALL:
      case demo_plan::COND: {
        auto picked = [&](const row_t& r) {
          if (p.where == demo_plan::ALL) return true;
          const where_row value = [&r](size_t c) -> const bytes* {
            return c < r.size() && !r[c].null ? &r[c].v : nullptr;
          };
          return where_eval(p.cond, p.wcols, value, &pr) == tv::T;
        };
        for (size_t k = 0; k < tb.rows.size(); ++k) {
          const row_t* r = visible(tb, &tx, static_cast<int64_t>(k));
          if (r != nullptr && picked(*r)) targets.push_back(static_cast<int64_t>(k));
        }
        for (size_t j = 0; j < tx.added.size(); ++j)
          if (!tx.added[j].empty() && picked(tx.added[j])) targets.push_back(OWN_ROWID_BASE + static_cast<int64_t>(j));
        break;
      }
      case demo_plan::ROWID: {
        const int64_t n = rowid_number(pr.back());
        if (n < 1 || visible(tb, &tx, n - 1) == nullptr) return fail(-7035, "Invalid ROWID");
        targets.push_back(n - 1);
        break;
      }
      case demo_plan::CURRENT: {
        if (cursor == nullptr) return fail(-2007, "Cursor [" + p.cursor.v + "] is not open");
        const int64_t k = cursor_pos - 1;
        if (cursor->t != &tb) return fail(-2007, "Cursor [" + p.cursor.v + "] is not on table [" + tb.name + "]");
        if (k < 0 || k >= cursor->total()) return fail(-2007, "Cursor [" + p.cursor.v + "] is not on a row");
        const int64_t at = k < cursor->committed
                               ? static_cast<int64_t>(cursor->table_row(k))
                               : OWN_ROWID_BASE + static_cast<int64_t>(cursor->mine_at[static_cast<size_t>(k - cursor->committed)]);
        if (visible(tb, &tx, at) == nullptr) return fail(-2007, "The row under cursor [" + p.cursor.v + "] is gone");
        targets.push_back(at);
        break;
      }
    }
    for (const int64_t at : targets) {
      const row_t* cur = visible(tb, &tx, at);
      int32_t code = 0;
      if (!update) {
        code = change_row(tb, tx, at, session, nullptr, &log, &why);
      } else {
        row_t image = *cur;
        for (const auto& s : p.sets) {
          cell& c = image[s.col];
          const column& cd = tb.cols[s.col];
          c = cell{};
          if (s.value.kind == literal::NUL) continue;
          if (s.value.kind != literal::PARAM) {
            code = literal_value(s.value, cd, &c.v, &why);
            if (code != 0) return fail(code, why);
          } else {
            const param_value& v = pr[s.param];
            if (v.kind == param_value::NUL) continue;
            if (v.kind != param_value::VALUE) return fail(-2007, "Syntax error: LOB values are not supported here");
            if ((cd.type == 0 || cd.type == 2) && cd.key_id == 0 && v.v.size() > static_cast<size_t>(cd.prec))
              return fail(-6108, "String too long for column [" + cd.name + "]");
            c.v = v.v;
          }
          c.null = false;
          if ((cd.type == 12 || cd.type == 19) && c.v.size() > opt_.inrow_max) {
            c.lob_id = next_lob_++;
            lobs_[c.lob_id] = c.v;
            note_stored(c.v.size());
          }
        }
        code = keys.admit(image, cur, &why);
        if (code == 0) code = change_row(tb, tx, at, session, &image, &log, &why);
      }
      if (code != 0) return fail(code, why);
      ++changed;
      last = at + 1;
    }
  }
  if (autocommit) end_tx(session, true);
  exec_reply r;
  r.stmt_id = p.where == demo_plan::CURRENT ? cursor_stmt : stmt_id;
  r.stmt_type = p.where == demo_plan::CURRENT ? cursor_type : update ? 159 : 158;
  r.rows = changed;
  if (update) r.part = make_rowid(1, 2, last);  // an UPDATE reply carries the last ROWID
  return encode_exec_reply(r);
}

}  // namespace qzp
