// The demo store's statement words and its WHERE clauses.
//
// sql_lex cuts a statement into words (upper case; a "quoted" name keeps
// its case), numbers, 'texts' ('' for a quote), parameters (? and the
// :<?> of a constant the client sends as a parameter) and symbols (the
// comparison operators as one symbol each).
//
// where_parse reads a condition over the columns of one table:
//   cond  := and { OR and }
//   and   := pred { AND pred }
//   pred  := ( cond ) | term IS [NOT] NULL | term op term
//   op    := = | <> | != | < | <= | > | >=
//   term  := column | [schema.][table.]column | number | -number | 'text'
//            | NULL | ?
// A comparison needs comparable sides: numbers with integer and DOUBLE
// columns, texts with CHAR and VARCHAR columns; a parameter stands for a
// value of the column it is compared with (that is how it is described
// to the client) and so needs a column on the other side.  Columns of
// other types take part in IS [NOT] NULL only.  Anything else is refused
// with a code and a reason.
//
// where_eval answers with SQL's three values: a comparison with a NULL
// side is unknown, AND and OR combine as SQL does, and a row is selected
// only when the condition is true.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "peer_codec.h"
#include "peer_stmt.h"

namespace qzp {

struct sql_tok {
  enum kind_t { WORD, NUM, STR, PARAM, SYM } kind = SYM;
  std::string v;        // WORD: upper case unless quoted; NUM, STR: the text; SYM: the symbol
  bool quoted = false;  // WORD: a "quoted" name
  bool is(const char* sym) const { return kind == SYM && v == sym; }
  bool word(const char* w) const { return kind == WORD && !quoted && v == w; }
};

// false with a reason for an unterminated text or quoted name.
bool sql_lex(const std::string& sql, std::vector<sql_tok>* out, std::string* why);

// A column a condition may name: its name as stored and its type code
// (WHERE_ENCRYPTED for a column whose values are ciphertexts).
constexpr uint32_t WHERE_ENCRYPTED = 0xFFFF;
struct where_col {
  std::string name;
  uint32_t type = 0;
};

// The column of a word (a quoted word matches as written, a bare one
// without regard to case), or -1.
int where_find_col(const std::vector<where_col>& cols, const sql_tok& w);

struct where_term {
  enum kind_t { COL, NUM, STR, NUL, PARAM } kind = NUL;
  size_t col = 0;    // COL: the column; PARAM: the column that types it
  size_t param = 0;  // PARAM: its place among the statement's parameters
  std::string text;  // NUM, STR
};

struct where_node {
  enum kind_t { AND, OR, CMP, IS_NULL, IS_NOT_NULL } kind = AND;
  std::string op;  // CMP
  where_term a, b;
  std::vector<where_node> kids;  // AND, OR
};

// Parses the condition from t[*i] on (up to the end or a ';'), moving *i
// past it.  Parameters are numbered from *n_params on; param_cols gets
// the column of each one in turn.  false with *code (-2007 syntax, -2111
// unknown column, -6116 sides that do not compare) and a reason.
bool where_parse(const std::vector<sql_tok>& t, size_t* i, const std::vector<where_col>& cols, size_t* n_params,
                 std::vector<size_t>* param_cols, where_node* out, int32_t* code, std::string* why);

// A value the parameters of an execution give for the column types they
// stand for: false with a reason when one cannot be one (a NULL is fine;
// a parameter whose column is past cols, such as a ROWID, is not checked).
bool where_check_params(const std::vector<where_col>& cols, const std::vector<size_t>& param_cols,
                        const std::vector<param_value>& row, std::string* why);

enum class tv : uint8_t { F, T, U };

// The stored value of a column of the row, or nullptr for NULL.
using where_row = std::function<const bytes*(size_t col)>;

tv where_eval(const where_node& n, const std::vector<where_col>& cols, const where_row& row,
              const std::vector<param_value>* params);

}  // namespace qzp
