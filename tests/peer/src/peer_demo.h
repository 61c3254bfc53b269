// The test peer's demo mode: an in-memory store that answers a small SQL
// subset with the peer's own codec, sharing no code with the library.
//
//   CREATE TABLE t (c type [NOT NULL] [PRIMARY KEY], ... [, PRIMARY KEY (c, ...)])
//                                  types INT, INTEGER, BIGINT, SMALLINT,
//                                  TINYINT, VARCHAR(n), CHAR(n), DEC(p,s),
//                                  DECIMAL(p,s), REAL, DOUBLE, DATE, TIMESTAMP(p),
//                                  CLOB, BLOB, BFILE (kept with an id of
//                                  its own; files read from bfile_dir);
//                                  TIMESTAMP(7..9) in the nanosecond form
//                                  (code 26), above 9 refused (-6121)
//   DROP TABLE t
//   INSERT INTO t [(c, ...)] VALUES (?, ...)   parameter rows
//   INSERT INTO t [(c, ...)] VALUES (lit, ...)[, (...)]   literal rows:
//                                  numbers, 'texts' ('' for a quote) and
//                                  NULL into integer, REAL, DOUBLE, DEC and
//                                  character columns (other types are
//                                  refused)
//   SELECT c, ... | * FROM t [WHERE cond]     rows in insertion order
//   UPDATE t SET c = ? | lit | NULL, ... [WHERE cond | WHERE ROWID=? | WHERE CURRENT OF cur]
//   DELETE FROM t [WHERE cond | WHERE ROWID=? | WHERE CURRENT OF cur]
//                                  (peer_demo_change.cpp); cond is a WHERE
//                                  clause of peer_where.h over the table's
//                                  columns, literals and parameters
//   SELECT ... over SYS. system tables or views (the catalog calls' texts)
//                                  answered by peer_catalog.h from the
//                                  store's tables and their keys
// Table and column names go without regard to case (a "quoted" name as
// written) and may carry the schema (the store has one, SYSDBA).  A text
// the store cannot read is refused with a syntax error, never guessed at,
// and at PREPARE already, as a server compiles a statement there.
//
// Sessions (one per connection, served concurrently) share the store under
// one lock.  With autocommit off a session's inserted, changed and deleted
// rows stay its own until COMMIT (ROLLBACK or a closed connection drops
// them; both also run as SQL, answered with their function codes 16 and
// 17): other sessions read committed rows only, and a row another open
// transaction changed is refused (-6402) rather than waited for.  CREATE
// and DROP commit first.  A primary key refuses NULL and repeated keys.
// A statement whose row fails leaves nothing of itself behind, except an
// INSERT of parameter rows whose EXECUTE ignores batch errors: it keeps
// the good rows and answers code 121 with the failed rows in the per-row
// block (their codes and texts).
//
// WHERE CURRENT OF names a statement's cursor (its default name QZ7CUR and
// the statement id, or the name the client set); the row is the cursor's
// current row as the EXECUTE request gives it.  Asked before the row is
// known, the store answers code 107 and the client executes again with it.
//
// A second server can serve the same store as its standby (serve_standby):
// it reads what the first one committed and refuses every change with
// -710, so the client's read-write separation runs against the pair.
//
// SP_CANCEL_SESSION_OPERATION(n), run from any session of the same
// server, stops the statement that session n is running: it answers
// DEMO_CANCELLED and leaves the store as it was before the statement.  A
// statement takes row_work_us per parameter row (one row without
// parameters) before it touches the store, seeing a cancel between rows.
// The cancel answers 0 when session n runs nothing, and -6411 when no
// session n of that server has spoken to the store (or it has closed).
//
// Values are kept as the bytes the client sent (the columns' stored forms)
// and returned as they came.  LOB values travel in the LOB row form: in the
// row up to inrow_max bytes, else by reference to the store, read back with
// GET_DATA, GET_DATA_ARR, GET_LOB_LEN and GET_LOB_DATA and changed with
// SET_LOB_DATA and LOB_TRUNCATE.  Result descriptions give a LOB column's
// table and column id; a write or a GET_LOB_DATA read through the locator
// of a value kept in its row finds the table and column by them, the row
// by the ROWID the request carries when the row forms carry one (the row
// form's extension, `ext`, with LOGIN byte 43 of the server), else by the
// value's LOB id, and changes or reads the value stored there; long LOB
// parameters arrive in PUT_DATA2 pieces.  Results come in row form, or as
// batch packages with `batch`.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peer_catalog.h"
#include "peer_server.h"
#include "peer_stmt.h"

namespace qzp {

// An encrypted column of the demo store: described with its column key
// id, the key owner and the searchable flag; its values are kept as the
// ciphertexts the client sends and go back as they came (in batch
// packages as strings: VARBINARY for a column of another type).
struct demo_fenc_col {
  std::string table, column;  // upper case
  int32_t key_id = 1;
  std::string owner;
  bool search = false;
};

struct demo_options {
  bool batch = false;             // result form 2 (batch packages) instead of row records
  uint32_t first_rows = 100;      // rows carried by the reply that opens a result
  uint32_t max_reply_rows = 1000; // rows at most per FETCH reply
  bool unknown_total = false;     // totals announced only when the last rows go out
  size_t inrow_max = 1000;        // LOB bytes kept in the row
  bool lob64 = true;              // LOB lengths of LOB replies in 64 bits
  int code_page = 0;              // 0 GB18030, 1 UTF-8 (the server's, for character counts)
  bool ext = false;               // LOB row forms carry table, column and ROWID
  // Results of committed rows that all fit the opening reply carry their
  // table with its modification stamp, which makes them cacheable by the
  // client, and request 71 answers the tables' current stamps.  The stamp
  // grows with each commit that changed the table and each write into a
  // value kept in a row (not with writes through the locator of a value
  // kept out of the row).
  bool rs_cache = false;
  int level = 22;
  std::string bfile_dir;           // BFILE reads: files bfile_dir/alias/name
  uint32_t bfile_over = 0;         // extra bytes in each BFILE reply (a faulty server)
  std::vector<demo_fenc_col> fenc; // encrypted columns of tables created or loaded
  // The key owners' key pair (EVP_PKEY, kept by the caller): when set, the
  // store answers the column-key request (command 80) with column keys
  // wrapped with its public half.
  void* fenc_owner_key = nullptr;
  uint32_t row_work_us = 0;        // time an execution works per parameter row (see above)
  int32_t refuse_cancel = 0;       // not 0: the cancel statement fails with this code
  // Not 0: the longest LOB value, in bytes.  A write that would make a
  // value longer is refused (LOB_TOO_LONG), the value left as it was.
  size_t lob_max = 0;
  // Keeps the texts run, the object queries and the BFILE read counts for
  // the accessors below; a long-running server (qzpeer) keeps none.
  bool record = true;
};

// The code of a LOB write refused by lob_max.
constexpr int32_t LOB_TOO_LONG = -6124;

// The code of a statement that a cancel from another session stopped.
constexpr int32_t DEMO_CANCELLED = -6410;

class fenc_keys;
struct demo_plan;
struct literal;

class peer_demo {
 public:
  peer_demo(peer_server& srv, demo_options opt);
  ~peer_demo();  // stops the servers' close calls into the store (the servers must outlive it)
  // Serves the store on a second server as its standby (see above); the
  // first server's LOGIN reply should name it as the partner.
  void serve_standby(peer_server& standby);
  std::vector<std::string> errors();
  // Requests of a command code seen so far (FETCH counts, for instance).
  int count(uint16_t cmd);
  // The byte counts of the BFILE read requests seen so far.
  std::vector<uint32_t> bfile_counts();
  // Sessions working on a statement now (see row_work_us).
  int working();
  // Changes row_work_us, for the statements working now too (0 ends their
  // work at once).
  void row_work(uint32_t us);
  // Changes lob_max for the writes that follow.
  void lob_limit(size_t bytes);
  // Changes first_rows and max_reply_rows for the results opened and the
  // FETCH replies sent after it.
  void reply_rows(uint32_t first, uint32_t per_fetch);
  // The committed values of a column of a table (names in upper case), in
  // row order, as stored: a LOB kept out of its row by its stored bytes, a
  // NULL value empty.  None for a table or column that is not there.
  std::vector<bytes> stored(const std::string& table, const std::string& col);
  // The INSERT, UPDATE and DELETE texts prepared or run, in order.
  std::vector<std::string> change_texts();
  // The statements run, in order, each with "P " or "S " in front: the
  // primary (first) server's or the standby's.
  std::vector<std::string> run_texts();
  // The SF_DESCRIBE_TYPE and SYSOBJECTS query texts run, in order.
  std::vector<std::string> obj_queries();
  // The stored values of a composite column as the peer's own reader
  // gives them ("!bad" for a value it cannot read).
  std::vector<std::string> obj_values(const std::string& table, const std::string& col);
  // What the store holds now: LOB values kept out of their rows (stored
  // and temporary ones), their bytes, table rows (deleted places too),
  // open statements and sessions with an open transaction.
  struct usage {
    size_t lobs = 0;
    size_t lob_bytes = 0;
    size_t rows = 0;
    size_t stmts = 0;
    size_t txs = 0;
  };
  usage held();

  struct column {
    std::string name;
    uint32_t type = 7;
    int32_t prec = 4;
    uint32_t scale = 0;
    int32_t key_id = 0;       // encrypted column: its column key (0: plain)
    std::string key_owner = {};
    bool search = false;
    bool not_null = false;
    int key_seq = 0;          // its place in the primary key (from 1), 0 none
  };
  struct cell {
    bool null = true;
    bytes v;               // the stored value; a LOB's content
    int64_t lob_id = -1;   // LOB kept out of the row
  };
  struct table {
    std::string name;
    std::vector<column> cols;
    // Committed rows; an emptied row was deleted (the others keep their
    // places, which are their ROWIDs).
    std::vector<std::vector<cell>> rows;
    uint64_t id = 0;                  // tells the table from a later one of the same name
    int64_t stamp = 1;                // modification stamp: grows with every committed change
    std::map<size_t, int64_t> locks;  // rows an open transaction changed: its session
  };
  // The column keys handed out (command 80), or NULL without an owner key.
  fenc_keys* keys() { return keys_.get(); }
  // Loads rows straight into a table (for benchmarks): created when absent.
  void load(const std::string& name, const std::vector<column>& cols, std::vector<std::vector<cell>> rows);

 private:
  using row_t = std::vector<cell>;
  // A session's open transaction on one table.
  struct tx_table {
    uint64_t table_id = 0;
    std::vector<row_t> added;          // rows inserted; an emptied one was deleted again
    std::map<size_t, row_t> changed;   // committed rows changed: the new image (empty: deleted)
  };
  using pending_rows = std::map<std::string, tx_table>;
  struct result {
    const table* t = nullptr;
    std::vector<size_t> cols;   // selected columns
    int64_t sent = 0;           // rows delivered so far
    int64_t committed = 0;      // rows of the table in the result
    // The table rows of the result (empty: the first `committed` rows).
    std::vector<size_t> live;
    std::map<size_t, row_t> own;  // the session's own images of table rows it changed
    std::vector<row_t> mine;      // then the session's own added rows
    std::vector<size_t> mine_at;  // their places among its added rows
    row_t blank;                  // a row deleted since the result opened reads as NULLs
    int64_t total() const { return committed + static_cast<int64_t>(mine.size()); }
    size_t table_row(int64_t k) const { return live.empty() ? static_cast<size_t>(k) : live[static_cast<size_t>(k)]; }
    const row_t& row(int64_t k) const {
      if (k >= committed) return mine[static_cast<size_t>(k - committed)];
      const size_t at = table_row(k);
      if (!own.empty()) {
        auto it = own.find(at);
        if (it != own.end()) return it->second;
      }
      return t->rows[at].empty() ? blank : t->rows[at];
    }
    // The row's ROWID row number: its place in the table + 1, or
    // OWN_ROWID_BASE + its place among the session's added rows + 1.
    int64_t rowid(int64_t k) const {
      if (k >= committed) return OWN_ROWID_BASE + static_cast<int64_t>(mine_at[static_cast<size_t>(k - committed)]) + 1;
      return static_cast<int64_t>(table_row(k)) + 1;
    }
  };
  // ROWIDs of rows a session added in its open transaction start here.
  static constexpr int64_t OWN_ROWID_BASE = int64_t{1} << 40;
  // The LOB id of a value kept in its row: this base + its row's ROWID row
  // number (above every id of a stored LOB).
  static constexpr int64_t INROW_LOB_BASE = int64_t{1} << 48;

  // reply_max: the longest reply the session's link carries.
  bytes on(uint16_t cmd, const bytes& req, int64_t session, bool standby, uint32_t reply_max = PEER_MSG_MAX);
  bytes answer(uint16_t cmd, const bytes& req, int64_t session, bool standby);
  // Every command of a connection comes here first (peer_demo_cancel.cpp):
  // the cancel statement and an execution's work run without the store's
  // lock, so that a cancel reaches a session while its statement works;
  // the rest goes to on().
  bytes serve(uint16_t cmd, peer_conn& c, const bytes& req, bool standby);
  // The answer to SP_CANCEL_SESSION_OPERATION(n), or none for any other
  // request.
  std::optional<bytes> cancel_stmt(uint16_t cmd, const bytes& req, bool standby);
  // Works `rows` rows for the session; false when a cancel stopped it.
  bool work(bool standby, int64_t sid, uint64_t rows);
  void session_gone(bool standby, int64_t sid);
  // The sessions of both servers (standby flag, STARTUP session id) and
  // whether each is working on a statement and was asked to stop it;
  // under run_mu_, never under mu_.
  struct session_run {
    bool working = false;
    bool cancelled = false;
  };
  std::mutex run_mu_;
  std::map<std::pair<bool, int64_t>, session_run> runs_;
  std::atomic<uint32_t> row_work_us_{0};
  void end_tx(int64_t session, bool commit);
  // A closed connection: its transaction rolled back, its statements and
  // temporary LOBs dropped.
  void session_end(int64_t session);
  // Everything the store keeps for a statement id (not its temporary
  // LOBs).
  void drop_stmt(int32_t stmt_id);
  // Temporary LOBs: values written in PUT_DATA2 pieces or through a
  // locator of no stored value, read by the executions that name them.
  // Those of a statement go when it is freed or prepared again, and when
  // a new round of pieces starts after an execution of it; all of a
  // session's when it ends.
  struct temp_lob {
    int64_t session = 0;
    int32_t stmt = 0;
    bool executed = false;  // an execution of its statement came after it
  };
  std::map<int64_t, temp_lob> temps_;
  void drop_temps(int64_t session, int32_t stmt, bool executed_only);
  // Stored LOBs that no row, transaction, result or temporary value names
  // any more are freed in a sweep over the tables with LOB columns, made
  // when the values stored since the last one outnumber (or outweigh) the
  // ones it kept, so that its cost is shared among the values it frees.
  void note_stored(size_t n) {
    ++stored_since_;
    stored_bytes_since_ += n;
  }
  void sweep_lobs();
  size_t stored_since_ = 0, stored_bytes_since_ = 0, kept_lobs_ = 0, kept_bytes_ = 0;
  // Deleted places at the end of a table are given back (ROWIDs past the
  // last row are then used again) when no open result reads the table and
  // no transaction holds one of them.
  void trim_rows(table& tb);
  // Character boundaries known in a stored CLOB (or BLOB) value: where
  // the last read ended, and the start of every MARK_STEP-th character
  // that a scan passed.  A read goes on from the nearest one before it,
  // which keeps a read of a value piece by piece, forward or a little
  // back, linear in its length.  Forgotten when the value changes.
  struct char_mark {
    size_t byte = 0;
    int64_t chars = 0;
  };
  static constexpr int64_t MARK_STEP = 4096;
  struct lob_marks {
    char_mark at;               // where the last read ended
    std::vector<size_t> every;  // every[i]: the byte where character (i + 1) * MARK_STEP starts
    int64_t total = -1;         // the value's characters (-1 not counted yet)
  };
  std::map<int64_t, lob_marks> marks_;
  static char_mark mark_before_chars(const lob_marks& m, int64_t chars);
  static char_mark mark_before_byte(const lob_marks& m, size_t byte);
  // A scan reached character `chars` at `byte` (of a value of `size`).
  static void note_mark(lob_marks& m, size_t byte, int64_t chars, size_t size) {
    if (byte <= size && chars % MARK_STEP == 0 && chars / MARK_STEP == static_cast<int64_t>(m.every.size()) + 1)
      m.every.push_back(byte);
  }
  int64_t cur_session_ = 0;  // of the request on() answers (under mu_)
  // The session's open transaction on the table (created when `make`), or
  // NULL.
  tx_table* own_tx(int64_t session, const table& tb, bool make);
  // The row `at` as the session sees it (its own image over a committed
  // row), or NULL when there is none (deleted).  `at` is a table row, or
  // OWN_ROWID_BASE + a place among the session's added rows.
  const row_t* visible(const table& tb, const tx_table* tx, int64_t at) const;
  // CREATE TABLE; dry: only read, nothing created (an empty reply when
  // the statement would run, else its refusal).
  bytes create(int32_t stmt_id, const std::vector<std::string>& t, bool dry = false);
  bytes insert(int32_t stmt_id, const std::vector<std::string>& t, const std::string& sql,
               const std::vector<std::vector<param_value>>* rows, int64_t session, bool autocommit);
  bytes prepare(const bytes& req, int64_t session, bool standby);
  // A statement PREPARE describes nothing of (CREATE and DROP TABLE, the
  // object queries): p is left as it is when the store can read it, else
  // it gets the refusal (a syntax error, or what CREATE TABLE would
  // answer).
  void refuse_unreadable(const std::string& sql, const std::vector<std::string>& t, prepare_reply* p);
  // SELECT, UPDATE and DELETE (peer_demo_query.cpp, peer_demo_change.cpp):
  // the statement read against the store (false with a code and reason),
  // a SELECT's result, and an UPDATE or DELETE run; cursor_pos is the
  // position the EXECUTE gave (0 none; -1 a request without one).
  bool plan_of(const std::string& sql, demo_plan* p, int32_t* code, std::string* why);
  bytes select(int32_t stmt_id, const demo_plan& p, const std::vector<std::vector<param_value>>* rows,
               int64_t session);
  bytes change(int32_t stmt_id, const demo_plan& p, const std::vector<std::vector<param_value>>* rows,
               int64_t session, bool autocommit, int64_t cursor_pos);
  // What a statement changed in its session's transaction, to put back
  // when a later row of it fails.
  struct undo_log {
    std::map<size_t, std::optional<row_t>> changed;  // the image before (none: unchanged)
    std::map<size_t, row_t> added;                   // added rows before
    std::vector<size_t> locked;                      // locks the statement took
  };
  void undo(table& tb, tx_table& tx, undo_log& log);
  // One row changed by a session: image NULL deletes it.  0, or -6402
  // when another open transaction changed the row.
  int32_t change_row(table& tb, tx_table& tx, int64_t at, int64_t session, const row_t* image, undo_log* log,
                     std::string* why);
  // The keys of a table as a session must keep them unique: its own
  // images over the committed rows and its added rows, and the changed
  // and added rows of the other open transactions.
  class key_set {
   public:
    key_set(const peer_demo& d, const table& tb, int64_t session);
    // The NOT NULL columns and the key take the row, which replaces `old`
    // (NULL: a new row): 0, or the code and reason.
    int32_t admit(const row_t& row, const row_t* old, std::string* why);

   private:
    std::string key_of(const row_t& r) const;
    void add(const row_t& r);
    const table& tb_;
    bool keyed_ = false;
    std::map<std::string, int> counts_;
  };
  // The rows an INSERT adds, as the keys and NOT NULL columns take them.
  // Without `refused` the first failure ends the statement: its code (and
  // *why).  With it (an EXECUTE that ignores batch errors) each failing
  // row is dropped from *rows and listed in *refused by its place among
  // the request's rows, the others go on, and the answer is 0.
  int32_t admit_rows(key_set& keys, std::vector<row_t>* rows, std::vector<row_warn>* refused, std::string* why);
  // The reply of a change that kept its good rows: code 121 and the
  // per-row block after the function-code part (nothing when no row
  // failed).
  static void add_refused(exec_reply* r, const std::vector<row_warn>& refused);
  bytes execute(const bytes& req, int64_t session, bool standby);
  bytes run(int32_t stmt_id, const std::string& sql, const std::vector<std::vector<param_value>>* rows,
            int64_t session, bool autocommit, bool standby, int64_t cursor_pos);
  bytes fetch(const bytes& req);
  bytes put_data2(const bytes& req);
  bytes lob_cmd(uint16_t cmd, const bytes& req);
  // A write or a truncation through the locator of a value kept in its
  // row (peer_demo_lob.cpp): the reply, or none when the request names a
  // stored LOB or carries no row reference (lob_cmd's then).
  std::optional<bytes> write_in_row(const bytes& req, int64_t session);
  std::optional<bytes> truncate_in_row(const bytes& req, int64_t session);
  // The cell a row reference names (table id, column id from 1, the ROWID,
  // or the row the in-row LOB id names) in the row the session writes,
  // with its table and row number; or the refusal.
  struct in_row_ref {
    table* tb;
    cell* c;
    int64_t number;
  };
  std::optional<bytes> in_row_cell(int32_t tab, int16_t col, const bytes& rid, int64_t id, int64_t session,
                                   in_row_ref* at);
  // The row at a ROWID's place that a write of the session changes, or
  // NULL when there is none.
  row_t* row_for_write(table& tb, int64_t session, int64_t at);
  // The table's id as replies name it (LOB row references, the tables of
  // a cacheable result), from 1000 on.
  static int32_t table_id_of(const table& tb);
  // The description of result column j of the table: a LOB column's
  // carries the table id and its column id (j + 1), which the locators of
  // its values name the value by.
  static desc_rec describe_col(const table& tb, size_t j);
  // Request 71: the current stamps of the tables it names (0 for a table
  // the store no longer has).
  bytes stamps(const bytes& req);
  bytes bfile_read(const bytes& req);
  // SET_CUR_NAME: the statement's cursor takes the name.
  bytes set_cursor_name(const bytes& req, int64_t session);
  // The open result of the cursor a name gives in the session, or NULL.
  result* cursor_of(const std::string& name, bool quoted, int64_t session, int32_t* stmt_id);
  // The object queries of the demo store (peer_demo_obj.cpp); an empty
  // reply for any other text.
  bytes obj_query(int32_t stmt_id, const std::string& sql);
  static bytes trees_of(const std::vector<const column*>& cols);
  static bytes bfile_with_id(const bytes& v, int32_t id);
  bytes error(int32_t code, const std::string& msg);
  bytes result_reply(int32_t stmt_id, result& rs);
  bool rows_part(result& rs, int64_t first, int64_t n, writer& w, std::string* why);
  // The rows from first on, at most n, that fit a reply already holding
  // `used` bytes (at least `least` rows: a FETCH answers its first row
  // even when it does not fit, and the link then carries only the mark of
  // a reply too long): appended to w, their count in *sent.
  bool rows_that_fit(result& rs, int64_t first, int64_t n, size_t used, int64_t least, writer& w, int64_t* sent,
                     std::string* why);
  // Bytes of rows or values a reply still carries after `used` bytes.
  size_t room_after(size_t used) const;
  bytes lob_form(const result& rs, size_t col, size_t row, const cell& c);
  size_t char_width(const bytes& v, size_t i, size_t end) const;
  int64_t chars_of(const bytes& v, size_t from, size_t to) const;
  size_t byte_of_char(const bytes& v, int64_t chars) const;
  // SET_LOB_DATA's write of data into v at unit pos (0-based; characters
  // of a CLOB, bytes of a BLOB): as many old units as data holds are
  // replaced and those after them stay.  A position past the end of the
  // value is refused (nothing says what would fill the units between the
  // end and the position), and so is a value that would grow past
  // lob_max: the error reply, v unchanged; none when written.
  std::optional<bytes> write_units(bytes& v, bool clob, int64_t pos, const bytes& data);
  // The error reply to a write past the end.
  bytes offset_error();
  // The transaction word of a reply to the session: 1 while it has an
  // open transaction, else 0.
  int32_t trx_word(int64_t session) const;
  // The store's tables as the catalog shows them.
  std::vector<catalog_table> catalog_tables() const;

  peer_server& srv_;
  peer_server* standby_ = nullptr;
  demo_options opt_;
  std::mutex mu_;
  uint32_t reply_max_ = PEER_MSG_MAX;  // of the request on() answers (under mu_)
  int32_t next_stmt_ = 1000;
  int64_t next_lob_ = 1;
  uint64_t next_table_id_ = 1;
  std::map<int32_t, std::string> sql_;
  std::map<int32_t, result> results_;
  std::map<int32_t, int64_t> stmt_session_;    // statement id -> the session it belongs to
  std::map<int32_t, std::string> cursor_names_;  // names set by the client
  std::map<int32_t, std::vector<std::vector<param_value>>> held_params_;  // until the re-execution after 107
  // The EXECUTE being answered asks to ignore batch errors (head byte 49):
  // a parameter row that fails is reported by itself and the others kept.
  bool ign_bp_err_ = false;
  std::map<std::string, table> tables_;
  std::map<int64_t, pending_rows> tx_;
  std::map<int64_t, bytes> lobs_;
  std::map<uint16_t, int> counts_;
  std::vector<std::string> errors_;
  std::vector<uint32_t> bfile_counts_;
  std::vector<std::string> change_texts_;
  std::vector<std::string> run_texts_;
  int32_t next_bfile_id_ = 1;
  std::vector<std::string> obj_queries_;
  std::map<int32_t, table> fn_tables_;  // one-row results of the object queries
  peer_catalog catalog_;  // answers the statements over the system tables
  std::unique_ptr<fenc_keys> keys_;
  // Marks the columns of t the options declare encrypted.
  void mark_encrypted(table& t) const;
};

// The column-encryption part of a column's description (flags, key id,
// owner, searchable byte); nothing for a plain column.
void demo_fenc_desc(const peer_demo::column& c, desc_rec* d);

}  // namespace qzp
