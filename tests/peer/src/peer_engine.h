// A tiny statement engine for the test peer: it answers the statement
// commands of one table (STMT_ALLOCATE, PREPARE in both forms, EXECUTE,
// EXECUTE2, 91, 93, 90, FETCH, MORE_RESULT, COMMIT, ROLLBACK, EXPLAIN,
// cursor names, isolation, LOB and GET_DATA commands) with its own
// encoder, and records every parameter row it decoded.  A statement whose
// text begins with "SELECT" reads the table; any other statement takes
// parameter rows and counts them as affected.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "peer_server.h"
#include "peer_stmt.h"

namespace qzp {

struct engine_options {
  std::vector<desc_rec> params;  // described for every statement but a query without a marker
  std::vector<desc_rec> cols;    // described for SELECT
  std::vector<std::vector<std::optional<bytes>>> table;
  uint32_t first_rows = 2;       // rows carried by the opening reply
  int level = 22;                // protocol level the rows' ROWIDs are written for
  uint8_t base_flag = 0;
  bool lob64 = true;
  bytes lob;                     // the one LOB the engine serves
  // When set, asked first for every PREPARE with execution: a reply to
  // send instead of the engine's own (an error, a session statement's
  // type), or none to go on as usual.  Called on the connection's thread.
  std::function<std::optional<exec_reply>(const std::string& sql)> answer;
  // Tables (id, modification stamp) a SELECT reads: when given, a result
  // whose rows all fit the opening reply is marked cacheable (the table
  // list after the rows), and request 71 answers the current stamps.
  std::vector<std::pair<int32_t, int64_t>> cache_tables;
};

class peer_engine {
 public:
  peer_engine(peer_server& srv, engine_options opt);
  std::vector<exec_req> executes();
  int commits();
  int rollbacks();
  std::vector<std::string> errors();
  // A change of a table: its stamp grows by one.
  void touch(int32_t table_id);
  // Fails every later request 71 (an error reply) while set.
  void fail_stamps(bool on);
  int stamp_requests();

 private:
  bytes on(uint16_t cmd, const bytes& req);
  bytes alloc();
  bytes prepare(const bytes& req);
  bytes execute(const bytes& req);
  bytes fetch(const bytes& req);
  bytes result_set(int32_t stmt_id);
  bytes lob(uint16_t cmd, const bytes& req);
  bytes stamps(const bytes& req);

  engine_options opt_;
  std::mutex mu_;
  int32_t next_id_ = 100;
  std::vector<std::pair<int32_t, std::string>> sql_;  // statement id -> text
  std::vector<exec_req> execs_;
  std::vector<std::string> errors_;
  int commits_ = 0, rollbacks_ = 0;
  bool fail_stamps_ = false;
  int stamp_requests_ = 0;
};

}  // namespace qzp
