// The demo store's reading of SELECT, UPDATE and DELETE (inside the store
// only; see peer_demo.h for the statements it takes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peer_demo.h"
#include "peer_where.h"

namespace qzp {

// One item of a VALUES list or a SET.
struct literal {
  enum kind_t { PARAM, NUL, NUM, TEXT } kind = PARAM;
  std::string text;
};

// How a column compares: 'N' a number (integer types and DOUBLE), 'S' a
// text (CHAR and VARCHAR), 'X' neither (other types, encrypted columns).
// A key column must compare, as must a column a condition compares.
char class_of_col(const peer_demo::column& c);

// A literal as the stored bytes a client would send for the column, or an
// error code and text.
int32_t literal_value(const literal& l, const peer_demo::column& c, bytes* out, std::string* why);

// A decimal literal as the stored form of a DEC(prec, scale) column (prec
// 0: none declared, the value kept as written): rounded half away from
// zero to the scale; -6102 when its integer digits pass prec - scale or
// the form cannot hold it, -6111 for a text that is not a number.  The
// stored form: 0x80 for zero; else an exponent byte (0xC1 + w, or 0x3E - w
// when negative) for the weight w of the first base-100 digit, the
// digits without leading or trailing zeros (d + 1, or 101 - d when
// negative), and 102 after a negative form shorter than 21 bytes.
int32_t dec_literal(const std::string& text, int32_t prec, uint32_t scale, bytes* out, std::string* why);

// Statement types of UPDATE and DELETE on a cursor (WHERE CURRENT OF):
// their replies carry the cursor's statement id.
constexpr uint16_t STMT_UPDATE_CURRENT = 200;
constexpr uint16_t STMT_DELETE_CURRENT = 201;

// A parameter that stands for the ROWID (WHERE ROWID=?).
constexpr size_t ROWID_PARAM = static_cast<size_t>(-1);

struct demo_plan {
  enum kind_t { SELECT, UPDATE, DELETE } kind = SELECT;
  std::string table;                 // the store's name of the table
  std::vector<size_t> cols;          // SELECT: the columns shown, in order
  struct set_item {
    size_t col = 0;
    literal value;                   // PARAM: the parameter below
    size_t param = 0;
  };
  std::vector<set_item> sets;        // UPDATE
  enum where_t { ALL, COND, ROWID, CURRENT } where = ALL;
  where_node cond;                   // COND
  sql_tok cursor;                    // CURRENT: the cursor's name
  std::vector<where_col> wcols;      // the table's columns as a condition sees them
  std::vector<size_t> param_cols;    // the column each parameter stands for (ROWID_PARAM: the ROWID)
};

}  // namespace qzp
