// A read-write pair of loopback peers for the tests: a primary naming
// its standby, both with the statement engine; the standby can refuse the
// session statement SET_TZ a given number of times, refuse INSERTs, and
// take its time over the session statement.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dpi/core_test_util.h"
#include "dpi/con/dpi_con.h"
#include "dpi/wire/dpi_cmd.h"
#include "peer_engine.h"
#include "peer_stmt.h"
#include "support/temp_dir.h"

namespace rwt {

inline std::string sql_of(const qzp::bytes& req) {
  size_t end = 64;
  while (end < req.size() && req[end] != 0) ++end;
  return std::string(req.begin() + 64, req.begin() + static_cast<long>(end));
}

// The statement texts a peer was asked to prepare, in order.
inline std::vector<std::string> prepared(qzp::peer_server& p) {
  std::vector<std::string> out;
  for (const auto& r : p.requests())
    if ((r[4] | (r[5] << 8)) == DPI_CMD_PREPARE) out.push_back(sql_of(r));
  return out;
}

inline long count_of(const std::vector<std::string>& v, const std::string& s) { return std::count(v.begin(), v.end(), s); }

inline const char* const SET_TZ = "SET TIME ZONE '+08:00'";

// A session statement's reply: statement type 165 (time zone) and the
// zone in minutes.
inline qzp::exec_reply time_zone_reply() {
  qzp::exec_reply r;
  r.stmt_type = 165;
  r.part = {0xE0, 0x01};  // 480
  return r;
}

inline qzp::exec_reply refusal(int32_t code) {
  qzp::exec_reply r;
  r.ret = code;
  r.err = "refused";
  return r;
}

}  // namespace rwt

struct RwPair : CoreFixture {
  TempDir dir{"qzrw"};
  std::vector<std::unique_ptr<qzp::peer_engine>> engines;
  qzp::peer_server* prim = nullptr;
  qzp::peer_server* standby = nullptr;
  // Refusals the standby still gives to the session statement.
  std::atomic<int> tz_refusals{0};
  std::atomic<int> insert_code{0};  // non-zero: the standby refuses INSERTs with it
  std::atomic<int> tz_delay_ms{0};  // the standby's delay before answering SET_TZ
  // The text both servers answer as the time-zone statement (as they
  // receive it); set before the pair starts.
  std::string tz_sql = rwt::SET_TZ;

  dpi_con* c() { return static_cast<dpi_con*>(con); }

  void start_pair() {
    qzp::peer_options so;
    so.svr_mode = 2;
    standby = &start_peer(so);
    qzp::engine_options se;
    se.answer = [this](const std::string& sql) -> std::optional<qzp::exec_reply> {
      if (sql == tz_sql) {
        if (tz_delay_ms.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(tz_delay_ms.load()));
        if (tz_refusals.load() > 0) {
          --tz_refusals;
          return rwt::refusal(-2207);
        }
        return rwt::time_zone_reply();
      }
      if (sql.rfind("INSERT", 0) == 0 && insert_code.load() != 0) return rwt::refusal(insert_code.load());
      return std::nullopt;
    };
    engines.push_back(std::make_unique<qzp::peer_engine>(*standby, se));
    qzp::peer_options po;
    po.svr_mode = 1;
    po.partner_host = "127.0.0.1";
    po.partner_port = standby->port();
    prim = &start_peer(po);
    qzp::engine_options pe;
    pe.answer = [this](const std::string& sql) -> std::optional<qzp::exec_reply> {
      if (sql == tz_sql) return rwt::time_zone_reply();
      return std::nullopt;
    };
    engines.push_back(std::make_unique<qzp::peer_engine>(*prim, pe));
  }
  DPIRETURN login_pair(int share) {
    start_pair();
    dir.put("qz_svc.conf", "PAIR=(127.0.0.1:" + std::to_string(prim->port()) + ")\n[PAIR]\nRW_SEPARATE=(1)\nRW_PERCENT=(" +
                               std::to_string(share) + ")\n");
    EXPECT_EQ(dpi_set_con_attr(con, DSQL_ATTR_SVC_CONF_DIR, const_cast<char*>(dir.path.c_str()), DSQL_NTS), 0);
    return login("PAIR");
  }
  dhstmt stmt() {
    dhstmt s = nullptr;
    EXPECT_EQ(dpi_alloc_stmt(con, &s), DSQL_SUCCESS) << text();
    return s;
  }
  static DPIRETURN run(dhstmt s, const char* sql) { return dpi_exec_direct(s, sb(sql)); }
  static std::vector<int> stmt_codes(dhstmt s) { return api_diag_codes(DSQL_HANDLE_STMT, s); }
};

