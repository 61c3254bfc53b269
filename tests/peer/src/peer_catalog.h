// The test peer's catalog: a small fixed set of schemas, tables, views,
// columns, indexes, keys, grants and procedures, and a reader of the
// statements a client sends over the system tables and views.  The
// reader knows nothing of how the client writes its texts beyond the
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

class peer_catalog {
 public:
  // The reply to a statement over the system tables (a whole result in
  // the opening reply, or an error); nullopt for any other text.
  std::optional<exec_reply> answer(const std::string& sql);
  // Texts the reader could not place, with the reason; taking them
  // empties the list.
  std::vector<std::string> take_errors();
  // The kind of the last statement answered ("tables", "columns", ...).
  std::string last_kind();

 private:
  std::mutex mu_;
  std::vector<std::string> errors_;
  std::string last_kind_;
};

}  // namespace qzp
