// The test peer's own encoder and decoder of the statement commands:
// descriptor records and type trees, PREPARE and execute-family replies,
// parameter values and output blocks, per-row warnings, FETCH replies,
// batch packages (as far as their length words), LOB and GET_DATA reply
// bodies; and the decoder of EXECUTE requests with their parameter rows.
// Written from the message layouts alone, sharing nothing with the
// library's wire code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "peer_codec.h"

namespace qzp {

// One descriptor record.
struct desc_rec {
  uint32_t type = 2;
  int32_t prec = 20;
  uint32_t scale = 0;
  int32_t nullable = 1;
  uint16_t flags = 0;
  int32_t svr_value = 0;
  uint16_t mode = 1;
  std::string name = "C1", type_name, tab, sch;
  std::optional<std::string> base;  // the fifth text (column records, base-name flag)
  int32_t table_id = 0;             // flags 0x0002
  int16_t col_id = 0;
  int32_t key_id = 0;               // flags 0x0200
  std::string key_name;
  uint8_t search = 0;               // flags 0x1000
};
void put_desc(writer& w, const desc_rec& d);

// A scalar type-tree node, and a class node of a kind (4: collection with
// head0 first and one scalar element).
void put_tree_scalar(writer& w, int32_t code, int32_t prec, int32_t scale);
void put_tree_class(writer& w, const std::string& name, int32_t kind, int32_t head0);
// An array node nested depth times around a scalar.
void put_tree_nested(writer& w, int depth);

// A parameter or output value: NULL (nullopt), or the bytes with a plain
// length word (long_form: 0xFFFF and an i32 length).
void put_value(writer& w, const std::optional<bytes>& v, bool long_form = false);

struct prepare_reply {
  int32_t ret = 0;
  int32_t stmt_id = 0;
  uint16_t stmt_type = 160;
  std::vector<desc_rec> params, cols;
  bytes trees;  // after the records
  int32_t trx = 0;
  std::string err;
};
bytes encode_prepare_reply(const prepare_reply& r);

struct exec_reply {
  int32_t ret = 0;
  uint16_t code = 0;          // reply code at 4
  int32_t stmt_id = 0;
  uint16_t stmt_type = 158;   // function code 3
  uint16_t cols = 0;
  int64_t rows = 0;           // 24..31
  uint16_t n_out = 0;
  uint8_t updatable = 0;
  uint32_t rows_in_reply = 0;
  std::string print;
  uint8_t form = 0;           // 43
  uint16_t col_pos = 0;       // 44..45 (form 2)
  int32_t exec_id = 0;
  uint32_t cache_end = 0;
  uint8_t flags = 0;
  int32_t trx = 0;
  bytes part;                 // the function-code part after the print text
  std::string err;
  std::optional<std::vector<uint8_t>> old_rowid;  // bytes 43..50 (below level 9)
};
bytes encode_exec_reply(const exec_reply& r);

// Per-row warning block: entries of (row index, code, text).
struct row_warn {
  uint32_t row;
  int32_t code;
  std::string text;
};
void put_warn_block(writer& w, const std::vector<row_warn>& e);

// A FETCH reply: rows (row form) after `skip` bytes, or packages.
bytes encode_fetch_reply(int32_t ret, int64_t total, uint32_t rows, const bytes& body, uint32_t skip = 0);
// A batch package of n bytes in all (its length word at 6).
bytes make_package(uint32_t n, uint8_t fill = 0x5A);

// Row-form rows: per row a record: u16 record length (0 with
// given_len false: the reader walks the fields), the ROWID (12 bytes, 8
// below protocol level 9; row k gets node 1, partition 2, row
// rowid_base + k), u16 field offsets, then the fields as length words and
// bytes (long_form: every non-NULL field with 0xFFFF and an i32 length).
struct rows_opt {
  int level = 22;
  bool given_len = true;
  bool long_form = false;
  int64_t rowid_base = 1;
};
bytes encode_rows(const std::vector<std::vector<std::optional<bytes>>>& rows, const rows_opt& opt = {});
// The 12-byte big-endian ROWID of node, partition and row.
bytes make_rowid(uint16_t node, uint32_t part, int64_t row);

// A decoded EXECUTE request: head fields, descriptions and rows.
struct param_desc {
  uint8_t mode = 0;
  int32_t type = 0, prec = 0, scale = 0;
  bytes tree;
};
struct param_value {
  enum kind_t { VALUE, NUL, LOCATOR, UNASSIGNED, BLOB_HEAD } kind = VALUE;
  bytes v;
  bool long_form = false;
};
struct exec_req {
  header h;
  std::string sql;  // command 91
  std::vector<param_desc> descs;
  std::vector<std::vector<param_value>> rows;
};
// rows: taken from the head's count (bytes 24..31); mode-1 parameters
// carry no value; tree_lens: the byte length of each object parameter's
// tree (its third word).  proto_level decides the locator's ROWID size.
bool decode_exec_req(const bytes& msg, exec_req* out, std::string* why, int proto_level = 22);

// LOB and GET_DATA reply bodies.
bytes encode_lob_read_reply(uint8_t last, const bytes& data, int16_t w4, int32_t w5, int64_t cur_len, bool lob64,
                            std::optional<int32_t> chars);
bytes encode_get_data_reply(uint8_t end, const bytes& data, int16_t w4, int32_t w5, uint16_t w6);

// Reply codes.  A server answers the requests that run a statement (PREPARE
// with its execute flag and the execute family: 6, 13, 45, 91, 93) with
// the code of the statement's type, and every other request but STARTUP,
// LOGIN and rio (which have codes of their own) with 0.
// The code of a statement type (-1..126; every other type 187).
uint16_t reply_code_of_stmt_type(int type);
// The code of the statement whose type word (bytes 20..21 of a statement
// reply) the peer wrote: the word names a statement type by its code, so
// the code is the word when some type has it, else 187.
uint16_t reply_code_of_type_word(uint16_t word);
bool runs_statement(const bytes& req);
// Fills the reply code of a reply to a request that runs a statement,
// unless its script chose one; other replies keep theirs (0 unless chosen).
void set_reply_code(const bytes& req, bytes& reply);

}  // namespace qzp
