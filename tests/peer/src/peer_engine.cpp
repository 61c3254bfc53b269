// The peer's statement engine (see peer_engine.h).
#include "peer_engine.h"

#include <algorithm>

namespace qzp {

namespace {

// Every call here leaves code at 0, so the commands that need no data share one answer: a header
// with an empty body.
bytes plain_reply(uint16_t code = 0) {
  header h;
  h.cmd = code;
  return message(h, {});
}

// The text starts right after the 64-byte header and ends at the first zero byte, or at the end of
// the request when there is none. The request must hold at least 64 bytes.
std::string sql_of(const bytes& req) {
  size_t end = 64;
  while (end < req.size() && req[end] != 0) ++end;
  return std::string(req.begin() + 64, req.begin() + static_cast<long>(end));
}

// The test is case-sensitive and looks only at the first character on: "select 1" or a leading
// blank makes the text count as a statement that is no query.
bool is_select(const std::string& sql) { return sql.rfind("SELECT", 0) == 0; }

}  // namespace

// One handler serves all the commands. It captures cmd by value, since the loop variable is gone
// when a request arrives, and this, so the engine must outlive the server's use of its handlers.
peer_engine::peer_engine(peer_server& srv, engine_options opt) : opt_(std::move(opt)) {
  for (uint16_t cmd : {3, 5, 6, 7, 8, 9, 13, 15, 21, 24, 27, 29, 32, 44, 52, 71, 90, 91, 93})
    srv.script(cmd, [this, cmd](peer_conn&, const bytes& req) { return on(cmd, req); });
}

// Returns a copy, because handlers may append to execs_ as soon as the lock is released.
std::vector<exec_req> peer_engine::executes() {
  std::lock_guard<std::mutex> g(mu_);
  return execs_;
}
int peer_engine::commits() {
  std::lock_guard<std::mutex> g(mu_);
  return commits_;
}
void peer_engine::touch(int32_t table_id) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& t : opt_.cache_tables)
    if (t.first == table_id) ++t.second;
}
void peer_engine::fail_stamps(bool on) {
  std::lock_guard<std::mutex> g(mu_);
  fail_stamps_ = on;
}
int peer_engine::stamp_requests() {
  std::lock_guard<std::mutex> g(mu_);
  return stamp_requests_;
}
int peer_engine::rollbacks() {
  std::lock_guard<std::mutex> g(mu_);
  return rollbacks_;
}
std::vector<std::string> peer_engine::errors() {
  std::lock_guard<std::mutex> g(mu_);
  return errors_;
}

// Holds mu_ for the whole command, so the helpers below read and change the state without locking
// and must not lock it again. The same holds for opt_.answer, which runs inside prepare: a
// callback that calls commits() or touch() would deadlock. Commands 27, 52 and 90 have no case and
// take the default.
bytes peer_engine::on(uint16_t cmd, const bytes& req) {
  std::lock_guard<std::mutex> g(mu_);
  switch (cmd) {
    case 3:
      return alloc();
    case 5:
      return prepare(req);
    case 6:
    case 13:
    case 91:
    case 93:
      return execute(req);
    case 7:
      return fetch(req);
    case 8:
      ++commits_;
      return plain_reply();
    case 9:
      ++rollbacks_;
      return plain_reply();
    case 21: {
      exec_reply r;
      r.stmt_type = 149;
      writer w;
      w.u32(4).raw("PLAN");
      header h;
      h.put_u16(20, 149);
      return message(h, w.b);
    }
    case 44: {
      header h;
      h.ret = 111;
      return message(h, {});
    }
    case 15:
    case 24:
    case 29:
    case 32:
      return lob(cmd, req);
    case 71:
      return stamps(req);
    default:
      return plain_reply();
  }
}

// Ids count up from next_id_ and are not handed out twice, so a text kept in sql_ cannot pass to
// another statement by a reused id.
bytes peer_engine::alloc() {
  header h;
  h.stmt_id = next_id_++;
  h.at(20) = opt_.base_flag;
  return message(h, {});
}

// Byte 21 of the header selects the form. With 1 the statement is also executed, and the reply
// comes from opt_.answer, from result_set or from a bare type 158; otherwise only the description
// goes back.
bytes peer_engine::prepare(const bytes& req) {
  const header rh = decode_header(req.data());
  const std::string sql = sql_of(req);
  // Kept before any reply is chosen, so a later EXECUTE finds the text even when opt_.answer
  // supplies the reply.
  sql_.emplace_back(rh.stmt_id, sql);
  if (rh.at(21) == 1 && opt_.answer) {
    if (auto a = opt_.answer(sql)) {
      // The callback sees only the text, so the request's statement id replaces whatever id it
      // left in the reply.
      a->stmt_id = rh.stmt_id;
      return encode_exec_reply(*a);
    }
  }
  if (rh.at(21) == 1) {
    if (is_select(sql)) return result_set(rh.stmt_id);
    exec_reply r;
    r.stmt_type = 158;
    return encode_exec_reply(r);
  }
  prepare_reply p;
  p.stmt_id = rh.stmt_id;
  if (is_select(sql)) {
    p.stmt_type = 160;
    p.cols = opt_.cols;
    // A query's markers are described as any statement's are.
    if (sql.find('?') != std::string::npos) p.params = opt_.params;
  } else {
    p.stmt_type = 158;
    p.params = opt_.params;
  }
  return encode_prepare_reply(p);
}

// Builds the opening reply of a query for both prepare and execute: column descriptions, then the
// first rows, then perhaps the table list. With 5 rows in the table and first_rows 2, rows is 5
// and rows_in_reply is 2, and the client fetches on from row 3.
bytes peer_engine::result_set(int32_t stmt_id) {
  exec_reply r;
  r.stmt_id = stmt_id;
  r.stmt_type = 160;
  r.cols = static_cast<uint16_t>(opt_.cols.size());
  r.rows = static_cast<int64_t>(opt_.table.size());
  const size_t n = std::min<size_t>(opt_.first_rows, opt_.table.size());
  r.rows_in_reply = static_cast<uint32_t>(n);
  writer w;
  for (const auto& c : opt_.cols) put_desc(w, c);
  std::vector<std::vector<std::optional<bytes>>> first(opt_.table.begin(), opt_.table.begin() + static_cast<long>(n));
  rows_opt ro;
  ro.level = opt_.level;
  w.raw(encode_rows(first, ro));
  // The list is added only when the reply holds the whole result: 3 rows with first_rows 2 get
  // none, 2 rows do.
  if (!opt_.cache_tables.empty() && n == opt_.table.size()) {
    // Must be computed before the list is written, as it is the list's offset in the message: 64
    // header bytes, the print bytes and what w holds so far. With no print and 100 bytes written
    // it is 164.
    r.cache_end = static_cast<uint32_t>(64 + r.print.size() + w.b.size());
    w.u16(static_cast<uint16_t>(opt_.cache_tables.size()));
    for (const auto& t : opt_.cache_tables) w.i32(t.first).u64(static_cast<uint64_t>(t.second));
  }
  r.part = w.b;
  return encode_exec_reply(r);
}

// Request 71: a u16 count at 20, then the i32 table ids; the reply gives
// the count at 20 and an i64 stamp per table (0 for an unknown one).
bytes peer_engine::stamps(const bytes& req) {
  // Counted before the refusal below, so stamp_requests() includes the requests that failed.
  ++stamp_requests_;
  if (fail_stamps_) return encode_error_reply(0, -6001, "stamps refused");
  const header h = decode_header(req.data());
  const uint16_t n = h.get_u16(20);
  // Checked before the loop reads the ids: 3 ids need 64 + 12 = 76 bytes.
  if (req.size() < 64u + 4u * n) return encode_error_reply(0, -6001, "bad 71");
  header out;
  out.put_u16(20, n);
  writer w;
  for (uint16_t i = 0; i < n; ++i) {
    int32_t id = 0;
    // The id arrives with its low byte first: 2C 01 00 00 gives 44 + 256 = 300.
    for (int k = 0; k < 4; ++k) id |= static_cast<int32_t>(req[64 + 4u * i + k]) << (8 * k);
    int64_t ts = 0;
    for (const auto& t : opt_.cache_tables)
      if (t.first == id) ts = t.second;
    w.u64(static_cast<uint64_t>(ts));
  }
  return message(out, w.b);
}

// Records the decoded request and answers by the statement's text. A request that does not decode
// leaves its reason in errors_ and is not added to execs_.
bytes peer_engine::execute(const bytes& req) {
  exec_req e;
  std::string why;
  if (!decode_exec_req(req, &e, &why)) {
    errors_.push_back("EXECUTE: " + why);
    return encode_error_reply(0, -6001, "bad EXECUTE");
  }
  std::string sql = e.sql;
  // A text kept by PREPARE takes precedence over the one in the request. The loop runs to the end
  // on purpose: an id prepared twice has two entries, and the later one must win.
  for (const auto& s : sql_)
    if (s.first == e.h.stmt_id) sql = s.second;
  execs_.push_back(e);
  if (is_select(sql)) return result_set(e.h.stmt_id);
  exec_reply r;
  r.stmt_type = 158;
  r.rows = static_cast<int64_t>(e.rows.size());
  return encode_exec_reply(r);
}

// Serves rows by position alone and keeps no cursor state, so the same range can be fetched again.
bytes peer_engine::fetch(const bytes& req) {
  const header h = decode_header(req.data());
  // Each 64-bit value comes as a low and a high half. The low one is made unsigned first, or a set
  // top bit would spread over the high half: low FFFFFFFF with high 0 must give 4294967295, not
  // -1.
  const int64_t first = static_cast<uint32_t>(h.get_i32(20)) | (static_cast<int64_t>(h.get_i32(24)) << 32);
  const int64_t count = static_cast<uint32_t>(h.get_i32(28)) | (static_cast<int64_t>(h.get_i32(32)) << 32);
  const int64_t total = static_cast<int64_t>(opt_.table.size());
  // Positions count from 1, so on an empty table each position is out of range.
  if (first < 1 || first > total) return encode_fetch_reply(-7036, total, 0, {});
  // Cuts the count at the table's end: with 5 rows, first 4 and count 10, n is 2 and the rows at
  // indexes 3 and 4 are sent.
  const int64_t n = std::min<int64_t>(count, total - first + 1);
  std::vector<std::vector<std::optional<bytes>>> rows(opt_.table.begin() + (first - 1),
                                                      opt_.table.begin() + (first - 1 + n));
  rows_opt ro;
  ro.level = opt_.level;
  return encode_fetch_reply(0, total, static_cast<uint32_t>(n), encode_rows(rows, ro));
}

// Works on the single opt_.lob whatever LOB the request names. opt_.lob64 sets the width of
// lengths and offsets and has to match what the client expects, in the request as in the reply.
bytes peer_engine::lob(uint16_t cmd, const bytes& req) {
  header h;
  writer w;
  switch (cmd) {
    case 29:
      if (opt_.lob64)
        w.u64(opt_.lob.size());
      else
        w.u32(static_cast<uint32_t>(opt_.lob.size()));
      return message(h, w.b);
    case 32: {
      // Offset after flag, table, column, id, w1..w5 and the current length.
      reader r(req, 64 + 1 + 4 + 2 + 8 + 2 + 2 + 4 + 2 + 4 + (opt_.lob64 ? 8 : 4));
      const uint64_t off = opt_.lob64 ? r.u64() : r.u32();
      const uint32_t want = r.u32();
      // Also keeps the subtraction below from wrapping. An empty LOB ends here at any offset.
      if (off >= opt_.lob.size()) {
        h.ret = 100;
        return message(h, {});
      }
      // A read may ask for more than is left: with 10 bytes, offset 8 and want 5, n is 2, and the
      // end flag is set because 8 + 2 reaches the size.
      const size_t n = std::min<size_t>(want, opt_.lob.size() - off);
      bytes piece(opt_.lob.begin() + static_cast<long>(off), opt_.lob.begin() + static_cast<long>(off + n));
      return encode_lob_read_reply(off + n == opt_.lob.size(), piece, 0, 0,
                                   static_cast<int64_t>(opt_.lob.size()), opt_.lob64, std::nullopt);
    }
    case 15:
      return encode_get_data_reply(1, opt_.lob, 0, 0, 0);
    default: {  // 24: every reference gets the LOB
      const header rh = decode_header(req.data());
      const uint16_t k = rh.get_u16(24);
      h.put_u16(20, k);
      for (uint16_t i = 0; i < k; ++i) w.lv32(opt_.lob);
      return message(h, w.b);
    }
  }
}

}  // namespace qzp
