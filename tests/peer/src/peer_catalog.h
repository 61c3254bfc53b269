// The test peer's catalog: a small fixed set of schemas, tables, views,
// columns, indexes, keys, grants and procedures (or a store's own tables),
// and a reader of the statements a client sends over the system tables
// and views.  The reader knows nothing of how the client writes its texts beyond the
// SQL itself: it cuts the text into words and literals (a quote inside a
// literal is doubled), takes each name predicate (<col> = '<v>',
// <col> LIKE '<v>' ESCAPE '<e>'), finds what it names from the column and
// the derived table it stands in (the alias after its parenthesis), tells
// the statement's kind from its result column names, and answers with
// the catalog rows that satisfy every predicate.  A text it cannot place
// is answered with an error and recorded.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peer_stmt.h"

namespace qzp {

// A user table of a catalog made from outside (a store's own tables).
struct catalog_column {
  std::string name;
  std::string type;           // TYPE_NAME
  int data_type = 12;         // DATA_TYPE
  int size = 0;               // COLUMN_SIZE
  int buffer = 0;             // BUFFER_LENGTH (and CHAR_OCTET_LENGTH of a text)
  std::optional<int> digits;  // DECIMAL_DIGITS; none for a text
  bool nullable = true;
};
struct catalog_table {
  std::string schema, name;
  std::vector<catalog_column> cols;
  std::vector<std::string> key;  // the primary key's columns in order
};

class peer_catalog {
 public:
  // The reply to a statement over the system tables (a whole result in
  // the opening reply, or an error); nullopt for any other text.  From
  // the fixed catalog, or from the given tables (each primary key with
  // its unique index; no grants or procedures) and the system tables.
  std::optional<exec_reply> answer(const std::string& sql);
  std::optional<exec_reply> answer(const std::string& sql, const std::vector<catalog_table>& tables);
  // Texts the reader could not place, with the reason; taking them
  // empties the list.
  std::vector<std::string> take_errors();
  // The kind of the last statement answered ("tables", "columns", ...).
  std::string last_kind();

 private:
  std::optional<exec_reply> answer_from(const std::string& sql, const void* data);
  std::mutex mu_;
  std::vector<std::string> errors_;
  std::string last_kind_;
};

}  // namespace qzp
