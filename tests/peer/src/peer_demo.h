// The test peer's demo mode: an in-memory store that answers a small SQL
// subset with the peer's own codec, sharing no code with the library.
//
//   CREATE TABLE t (c type, ...)   types INT, INTEGER, BIGINT, SMALLINT,
//                                  TINYINT, VARCHAR(n), CHAR(n), DEC(p,s),
//                                  DECIMAL(p,s), DOUBLE, DATE, TIMESTAMP(p),
//                                  CLOB, BLOB, BFILE (kept with an id of
//                                  its own; files read from bfile_dir)
//   DROP TABLE t
//   INSERT INTO t [(c, ...)] VALUES (?, ...)   parameter rows
//   INSERT INTO t [(c, ...)] VALUES (lit, ...)[, (...)]   literal rows:
//                                  numbers, 'texts' ('' for a quote) and
//                                  NULL into integer, DOUBLE and character
//                                  columns (other types are refused)
//   SELECT c, ... | * FROM t                  rows in insertion order
//   UPDATE [s.]t SET c = ?, ... WHERE ROWID=? | WHERE CURRENT OF cur
//   DELETE FROM [s.]t WHERE ROWID=? | WHERE CURRENT OF cur
//                                  (peer_demo_change.cpp; table and
//                                  column names without regard to case)
//   SELECT ... over SYS. system tables or views (the catalog calls' texts)
//                                  answered from the fixed catalog of
//                                  peer_catalog.h
//
// Sessions (one per connection, served concurrently) share the store under
// one lock.  With autocommit off a session's inserted rows stay its own
// until COMMIT (ROLLBACK or a closed connection drops them): other
// sessions read committed rows only.  CREATE and DROP commit first.
//
// Values are kept as the bytes the client sent (the columns' stored forms)
// and returned as they came.  LOB values travel in the LOB row form: in the
// row up to inrow_max bytes, else by reference to the store, read back with
// GET_DATA, GET_DATA_ARR, GET_LOB_LEN and GET_LOB_DATA and changed with
// SET_LOB_DATA and LOB_TRUNCATE; long LOB parameters arrive in PUT_DATA2
// pieces.  Results come in row form, or as batch packages with `batch`.
#pragma once

#include <map>
#include <memory>
#include <mutex>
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
  int level = 22;
  std::string bfile_dir;           // BFILE reads: files bfile_dir/alias/name
  uint32_t bfile_over = 0;         // extra bytes in each BFILE reply (a faulty server)
  std::vector<demo_fenc_col> fenc; // encrypted columns of tables created or loaded
  // The key owners' key pair (EVP_PKEY, kept by the caller): when set, the
  // store answers the column-key request (command 80) with column keys
  // wrapped with its public half.
  void* fenc_owner_key = nullptr;
};

class fenc_keys;

class peer_demo {
 public:
  peer_demo(peer_server& srv, demo_options opt);
  ~peer_demo();  // stops the server's close calls into the store (the server must outlive it)
  std::vector<std::string> errors();
  // Requests of a command code seen so far (FETCH counts, for instance).
  int count(uint16_t cmd);
  // The byte counts of the BFILE read requests seen so far.
  std::vector<uint32_t> bfile_counts();
  // The INSERT, UPDATE and DELETE texts prepared or run, in order.
  std::vector<std::string> change_texts();
  // The SF_DESCRIBE_TYPE and SYSOBJECTS query texts run, in order.
  std::vector<std::string> obj_queries();
  // The stored values of a composite column as the peer's own reader
  // gives them ("!bad" for a value it cannot read).
  std::vector<std::string> obj_values(const std::string& table, const std::string& col);

  struct column {
    std::string name;
    uint32_t type = 7;
    int32_t prec = 4;
    uint32_t scale = 0;
    int32_t key_id = 0;       // encrypted column: its column key (0: plain)
    std::string key_owner = {};
    bool search = false;
  };
  struct cell {
    bool null = true;
    bytes v;               // the stored value; a LOB's content
    int64_t lob_id = -1;   // LOB kept out of the row
  };
  struct table {
    std::string name;
    std::vector<column> cols;
    std::vector<std::vector<cell>> rows;
  };
  // The column keys handed out (command 80), or NULL without an owner key.
  fenc_keys* keys() { return keys_.get(); }
  // Loads rows straight into a table (for benchmarks): created when absent.
  void load(const std::string& name, const std::vector<column>& cols, std::vector<std::vector<cell>> rows);

 private:
  struct result {
    const table* t = nullptr;
    std::vector<size_t> cols;   // selected columns
    int64_t sent = 0;           // rows delivered so far
    int64_t committed = 0;      // the table's committed rows when the result opened
    std::vector<std::vector<cell>> mine;  // then the session's own uncommitted rows
    // The table rows of the result when some were deleted (empty: all).
    std::vector<size_t> live;
    int64_t total() const { return committed + static_cast<int64_t>(mine.size()); }
    const std::vector<cell>& row(int64_t k) const {
      if (k >= committed) return mine[static_cast<size_t>(k - committed)];
      return t->rows[live.empty() ? static_cast<size_t>(k) : live[static_cast<size_t>(k)]];
    }
    // The row's ROWID row number: its place in the table + 1.
    int64_t rowid(int64_t k) const {
      return k < committed && !live.empty() ? static_cast<int64_t>(live[static_cast<size_t>(k)]) + 1 : k + 1;
    }
  };
  // A session's uncommitted rows by table.
  using pending_rows = std::map<std::string, std::vector<std::vector<cell>>>;
  bytes on(uint16_t cmd, const bytes& req, int64_t session);
  void end_tx(int64_t session, bool commit);
  bytes insert(int32_t stmt_id, const std::vector<std::string>& t, const std::string& sql,
               const std::vector<std::vector<param_value>>* rows, int64_t session, bool autocommit);
  bytes prepare(const bytes& req, int64_t session);
  // UPDATE and DELETE (peer_demo_change.cpp): the parameters a prepare
  // describes, and the run.  A deleted row stays as an empty row, so the
  // ROWIDs of the others keep their numbers.
  bool change_params(const std::vector<std::string>& t, std::vector<desc_rec>* params, std::string* why);
  bytes change(int32_t stmt_id, const std::vector<std::string>& t, const std::vector<std::vector<param_value>>* rows);
  bytes execute(const bytes& req, int64_t session);
  bytes run(int32_t stmt_id, const std::string& sql, const std::vector<std::vector<param_value>>* rows,
            int64_t session, bool autocommit);
  bytes fetch(const bytes& req);
  bytes put_data2(const bytes& req);
  bytes lob_cmd(uint16_t cmd, const bytes& req);
  bytes bfile_read(const bytes& req);
  // The object queries of the demo store (peer_demo_obj.cpp); an empty
  // reply for any other text.
  bytes obj_query(int32_t stmt_id, const std::string& sql);
  static bytes trees_of(const std::vector<const column*>& cols);
  static bytes bfile_with_id(const bytes& v, int32_t id);
  bytes error(int32_t code, const std::string& msg);
  bytes result_reply(int32_t stmt_id, result& rs);
  bool rows_part(result& rs, int64_t first, int64_t n, writer& w, std::string* why);
  bytes lob_form(const result& rs, size_t col, size_t row, const cell& c);
  int64_t chars_of(const bytes& v, size_t from, size_t to) const;
  size_t byte_of_char(const bytes& v, int64_t chars) const;

  peer_server& srv_;
  demo_options opt_;
  std::mutex mu_;
  int32_t next_stmt_ = 1000;
  int64_t next_lob_ = 1;
  std::map<int32_t, std::string> sql_;
  std::map<int32_t, result> results_;
  std::map<std::string, table> tables_;
  std::map<int64_t, pending_rows> tx_;
  std::map<int64_t, bytes> lobs_;
  std::map<uint16_t, int> counts_;
  std::vector<std::string> errors_;
  std::vector<uint32_t> bfile_counts_;
  std::vector<std::string> change_texts_;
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
