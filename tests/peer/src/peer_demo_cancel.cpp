// The demo store's cancel: SP_CANCEL_SESSION_OPERATION(n) from one
// session stops the statement session n is working on.  Sessions are
// served on threads of their own; an execution first works its rows here,
// outside the store's lock (so that the cancel statement, run on another
// connection, is answered meanwhile), then runs against the store.  A
// stopped execution never reaches the store.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "peer_demo.h"

namespace qzp {

namespace {

constexpr int32_t NO_SUCH_SESSION = -6411;
constexpr uint16_t STMT_CALL = 162;
constexpr const char* CANCEL_CALL = "SP_CANCEL_SESSION_OPERATION(";

// The statement text of a PREPARE that executes (command 5, byte 21 set),
// or empty.
std::string executed_text(uint16_t cmd, const bytes& req) {
  if (cmd != 5 || req.size() <= 64 || decode_header(req.data()).at(21) != 1) return {};
  size_t end = 64;
  while (end < req.size() && req[end] != 0) ++end;
  return std::string(req.begin() + 64, req.begin() + static_cast<long>(end));
}

// Parameter rows an execution works: those of an execute request, one for
// a statement executed with its PREPARE; 0 for any other command.
uint64_t rows_to_work(uint16_t cmd, const bytes& req) {
  if (cmd == 5) return executed_text(cmd, req).empty() ? 0 : 1;
  if (cmd != 6 && cmd != 13 && cmd != 91) return 0;
  const header h = decode_header(req.data());
  const uint64_t n = static_cast<uint32_t>(h.get_i32(24)) | (static_cast<uint64_t>(static_cast<uint32_t>(h.get_i32(28))) << 32);
  return n == 0 ? 1 : n;
}

bytes refusal(int32_t code, const std::string& msg) {
  exec_reply r;
  r.ret = code;
  r.err = msg;
  return encode_exec_reply(r);
}

}  // namespace

bytes peer_demo::serve(uint16_t cmd, peer_conn& c, const bytes& req, bool standby) {
  {
    std::lock_guard<std::mutex> g(run_mu_);
    runs_.emplace(std::make_pair(standby, c.sid), session_run{});
  }
  if (auto r = cancel_stmt(cmd, req, standby)) return *r;
  const uint64_t rows = row_work_us_ != 0 ? rows_to_work(cmd, req) : 0;
  if (rows != 0 && !work(standby, c.sid, rows)) {
    bytes reply = refusal(DEMO_CANCELLED, "Operation cancelled");
    std::lock_guard<std::mutex> g(mu_);
    const int32_t trx = trx_word(c.session);
    for (size_t b = 0; b < 4 && reply.size() >= 64; ++b)
      reply[60 + b] = static_cast<uint8_t>(static_cast<uint32_t>(trx) >> (8 * b));
    return reply;
  }
  return on(cmd, req, c.session, standby, c.reply_max);
}

std::optional<bytes> peer_demo::cancel_stmt(uint16_t cmd, const bytes& req, bool standby) {
  const std::string sql = executed_text(cmd, req);
  if (sql.rfind(CANCEL_CALL, 0) != 0) return std::nullopt;
  char* end = nullptr;
  const char* num = sql.c_str() + std::string(CANCEL_CALL).size();
  const long long sid = std::strtoll(num, &end, 10);
  if (end == num || std::string(end) != ")") return refusal(-2007, "Syntax error");
  if (opt_.refuse_cancel != 0) return refusal(opt_.refuse_cancel, "Cancel refused");
  {
    std::lock_guard<std::mutex> g(run_mu_);
    auto it = runs_.find(std::make_pair(standby, static_cast<int64_t>(sid)));
    if (it == runs_.end()) return refusal(NO_SUCH_SESSION, "Invalid session [" + std::to_string(sid) + "]");
    if (it->second.working) it->second.cancelled = true;
  }
  exec_reply r;
  r.stmt_id = decode_header(req.data()).stmt_id;
  r.stmt_type = STMT_CALL;
  return encode_exec_reply(r);
}

bool peer_demo::work(bool standby, int64_t sid, uint64_t rows) {
  const auto key = std::make_pair(standby, sid);
  auto set_working = [&](bool on) {
    std::lock_guard<std::mutex> g(run_mu_);
    session_run& s = runs_[key];
    s.working = on;
    const bool stopped = s.cancelled;
    s.cancelled = false;
    return !stopped;
  };
  set_working(true);
  // In slices of at most a millisecond, each ending with a look at the
  // session's cancel flag; the time per row is read again each slice.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto done =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    const uint64_t total_us = rows * row_work_us_;
    if (static_cast<uint64_t>(done) >= total_us) break;
    {
      std::lock_guard<std::mutex> g(run_mu_);
      if (runs_[key].cancelled) break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::min<uint64_t>(1000, total_us - static_cast<uint64_t>(done))));
  }
  return set_working(false);
}

void peer_demo::row_work(uint32_t us) { row_work_us_ = us; }

int peer_demo::working() {
  std::lock_guard<std::mutex> g(run_mu_);
  int n = 0;
  for (const auto& r : runs_) n += r.second.working ? 1 : 0;
  return n;
}

void peer_demo::session_gone(bool standby, int64_t sid) {
  std::lock_guard<std::mutex> g(run_mu_);
  runs_.erase(std::make_pair(standby, sid));
}

}  // namespace qzp
