// The peer's demo store (see peer_demo.h).
#include "peer_demo.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "peer_batch.h"
#include "peer_demo_obj.h"
#include "peer_demo_sql.h"
#include "peer_fenc.h"

namespace qzp {

namespace {

// The row count that result_reply and fetch report while opt_.unknown_total is set and rows are
// still to come. A fetch that reaches the last row reports the true total instead.
constexpr int64_t TOTAL_UNKNOWN = INT64_MAX;

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// bytes from 0x80 up become where char is signed.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The server statement type of COMMIT (function code 16) or ROLLBACK (17)
// run as SQL.
uint16_t trx_end_type(const std::vector<std::string>& t) { return t[0] == "COMMIT" ? 147 : 148; }

// Words and punctuation of a statement; quoted names keep their case.
std::vector<std::string> tokens(const std::string& sql) {
  // Unquoted words come out in upper case and other characters become one token each. Text
  // literals are not recognised here: 'a b' gives the four tokens ', A, B and ', which is why
  // INSERT values are read by values_of from the original text. A quoted name loses its quotes, so
  // later code cannot tell it from a plain word.
  std::vector<std::string> t;
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '"') {
      // A name whose closing quote is missing takes the rest of the statement, and the scan ends
      // there.
      const size_t e = sql.find('"', i + 1);
      t.push_back(sql.substr(i + 1, (e == std::string::npos ? sql.size() : e) - i - 1));
      i = e == std::string::npos ? sql.size() : e + 1;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      size_t e = i;
      // Names go on with letters, digits, '_' and '$' (V$ views).
      while (e < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[e])) || sql[e] == '_' || sql[e] == '$'))
        ++e;
      t.push_back(upper(sql.substr(i, e - i)));
      i = e;
    } else {
      t.push_back(std::string(1, c));
      ++i;
    }
  }
  return t;
}

// A column type from its words: 0, -2207 for a type the store does not
// know, -6121 for a precision out of the type's range.
int32_t type_of(const std::vector<std::string>& t, size_t* i, peer_demo::column* c) {
  // On success *i stands on the token after the type. DEC(10,2) is six tokens, giving a = 10 and b
  // = 2, hence precision 10 and scale 2. The whole column is rebuilt from its name alone, so
  // c->name must be set before the call, and NOT NULL or key marks must be applied after it, as
  // create does.
  constexpr int32_t UNKNOWN = -2207, OUT_OF_RANGE = -6121;
  if (*i >= t.size()) return UNKNOWN;
  const std::string w = t[*i];
  ++*i;
  int32_t a = -1, b = -1;
  if (*i < t.size() && t[*i] == "(") {
    // Two more tokens have to exist, because after the step by two t[*i] is read again to look for
    // a comma or the closing parenthesis. The same holds for the scale below.
    if (*i + 2 >= t.size()) return UNKNOWN;
    a = std::atoi(t[*i + 1].c_str());
    *i += 2;
    if (t[*i] == ",") {
      if (*i + 2 >= t.size()) return UNKNOWN;
      b = std::atoi(t[*i + 1].c_str());
      *i += 2;
    }
    if (t[*i] != ")") return UNKNOWN;
    ++*i;
  }
  c->scale = 0;
  // A fixed-size type is described with its stored width, as a server's
  // type descriptor carries it.
  if (w == "INT" || w == "INTEGER") *c = {c->name, 7, 4, 0};
  else if (w == "BIGINT") *c = {c->name, 8, 8, 0};
  else if (w == "SMALLINT") *c = {c->name, 6, 2, 0};
  else if (w == "TINYINT") *c = {c->name, 5, 1, 0};
  else if (w == "VARCHAR") *c = {c->name, 2, a < 0 ? 8188 : a, 0};
  else if (w == "CHAR") *c = {c->name, 0, a < 0 ? 1 : a, 0};
  else if (w == "DEC" || w == "DECIMAL" || w == "NUMERIC") *c = {c->name, 9, a < 0 ? 0 : a, static_cast<uint32_t>(b < 0 ? 0 : b)};
  else if (w == "DOUBLE") *c = {c->name, 11, 8, 0};
  else if (w == "REAL") *c = {c->name, 10, 4, 0};
  else if (w == "DATE") *c = {c->name, 14, 3, 0};
  else if (w == "TIMESTAMP" || w == "DATETIME") {
    // Up to six fraction digits in the 8-byte form; seven to nine in the
    // 9-byte nanosecond form (code 26), as a server's type check makes them.
    const int32_t p = a < 0 ? 6 : a;
    // Without a precision p is 6. TIMESTAMP(3) gives code 16 with width 8, TIMESTAMP(7) gives code
    // 26 with width 9 and scale 7, and TIMESTAMP(10) is refused here.
    if (p > 9) return OUT_OF_RANGE;
    *c = {c->name, p > 6 ? 26u : 16u, p > 6 ? 9 : 8, static_cast<uint32_t>(p)};
  }
  else if (w == "CLOB" || w == "TEXT") *c = {c->name, 19, 0x7FFFFFFF, 0};
  else if (w == "BLOB") *c = {c->name, 12, 0x7FFFFFFF, 0};
  else if (w == "BFILE") *c = {c->name, 2, 512, 6};
  else if (const ptype* o = demo_type(w)) *c = {c->name, static_cast<uint32_t>(o->code), demo_type_id(w), 0};
  else return UNKNOWN;
  return 0;
}

// The codes are those type_of assigns. A code without a case here is described to the client as
// UNKNOWN, so a new type in type_of needs its name added too.
const char* type_name(uint32_t type) {
  switch (type) {
    case 0: return "CHAR";
    case 2: return "VARCHAR";
    case 5: return "TINYINT";
    case 6: return "SMALLINT";
    case 7: return "INT";
    case 8: return "BIGINT";
    case 9: return "DEC";
    case 10: return "REAL";
    case 11: return "DOUBLE";
    case 12: return "BLOB";
    case 14: return "DATE";
    case 16: case 26: return "TIMESTAMP";
    case 19: return "CLOB";
    default: return "UNKNOWN";
  }
}

// BLOB and CLOB by the codes of type_of. A BFILE column has the VARCHAR code with width 512 and
// scale 6, so it does not count as a LOB and its value stays in the row's cell.
bool is_lob(uint32_t type) { return type == 12 || type == 19; }

// Builds the part of a descriptor that parameters and result columns share. The encryption fields
// are added last and stay untouched for a plain column; the parameter mode and the LOB fields are
// left to param_of, prepare and describe_col.
desc_rec describe(const peer_demo::column& c, const std::string& tab) {
  desc_rec d;
  d.type = c.type;
  d.prec = c.prec;
  d.scale = c.scale;
  d.nullable = c.not_null ? 0 : 1;
  d.name = c.name;
  d.type_name = type_name(c.type);
  d.tab = tab;
  d.sch = "SYSDBA";
  demo_fenc_desc(c, &d);
  return d;
}

// Reads up to the first zero byte or the end of the request. *end is the index of that zero byte;
// when it equals req.size() there was no terminator, which set_cursor_name refuses. execute finds
// its parameters at *end + 1.
std::string sql_text(const bytes& req, size_t from, size_t* end) {
  size_t e = from;
  while (e < req.size() && req[e] != 0) ++e;
  *end = e;
  return std::string(req.begin() + static_cast<long>(from), req.begin() + static_cast<long>(e));
}

bytes plain(int32_t ret = 0) {
  header h;
  h.ret = ret;
  return message(h, {});
}

// The tuples after VALUES: false with a reason for anything else.
bool values_of(const std::string& sql, std::vector<std::vector<literal>>* tuples, std::string* why) {
  // Lexes the statement anew, since tokens loses the quotes of text literals. On success there is
  // at least one tuple and it holds at least one value, which lets prepare read tuples[0]. A ?
  // leaves the literal as it was constructed, so this relies on a default literal being of kind
  // PARAM.
  std::vector<sql_tok> t;
  if (!sql_lex(sql, &t, why)) return *why = "unterminated text or name", false;
  size_t i = 0;
  while (i < t.size() && !t[i].word("VALUES")) ++i;
  if (i == t.size()) return *why = "VALUES expected", false;
  ++i;
  for (;;) {
    if (i >= t.size() || !t[i].is("(")) return *why = "( expected after VALUES", false;
    ++i;
    std::vector<literal> tuple;
    for (;;) {
      literal l;
      if (i < t.size() && t[i].kind == sql_tok::PARAM) {
        ++i;
      } else if (i < t.size() && t[i].word("NULL")) {
        l.kind = literal::NUL;
        ++i;
      } else if (i < t.size() && t[i].kind == sql_tok::STR) {
        l = {literal::TEXT, t[i++].v};
      } else if (i < t.size() && t[i].kind == sql_tok::NUM) {
        l = {literal::NUM, t[i++].v};
      } else if (i + 1 < t.size() && (t[i].is("-") || t[i].is("+")) && t[i + 1].kind == sql_tok::NUM) {
        // A sign and a number are separate tokens and are joined here: "- 5" becomes the number
        // "-5", while a plus sign is dropped.
        l = {literal::NUM, (t[i].v == "-" ? "-" : "") + t[i + 1].v};
        i += 2;
      } else {
        return *why = "a value expected" + (i < t.size() ? " before [" + t[i].v + "]" : std::string(" at the end")),
               false;
      }
      tuple.push_back(l);
      if (i < t.size() && t[i].is(",")) {
        ++i;
        continue;
      }
      if (i < t.size() && t[i].is(")")) {
        ++i;
        break;
      }
      return *why = ", or ) expected", false;
    }
    tuples->push_back(std::move(tuple));
    if (i < t.size() && t[i].is(",")) {
      ++i;
      continue;
    }
    // One closing semicolon is accepted; whatever follows it makes the statement invalid.
    if (i < t.size() && t[i].is(";")) ++i;
    if (i != t.size()) return *why = "unexpected text after VALUES", false;
    return true;
  }
}

// insert uses this count to decide where its rows come from: the parameter rows when it is above
// zero, otherwise the literal tuples.
size_t params_in(const std::vector<std::vector<literal>>& tuples) {
  size_t n = 0;
  for (const auto& t : tuples)
    for (const auto& l : t) n += l.kind == literal::PARAM ? 1 : 0;
  return n;
}

// INSERT, UPDATE and DELETE name their table with or without a schema
// (the demo store has one): the schema goes, and the words of the
// statement are matched without regard to case.
void drop_schema(std::vector<std::string>& t) {
  // at is the index of the table name: 2 after INSERT INTO or DELETE FROM, 1 after UPDATE. INSERT
  // INTO S.T gives the tokens INSERT, INTO, S, . and T; erasing two at index 2 leaves T there,
  // where prepare and insert look for it. The schema name itself is not checked. Other statements
  // return early and keep the case of their quoted names.
  size_t at = 0;
  if (t.size() >= 3 && t[0] == "INSERT") at = 2;
  else if (t.size() >= 3 && t[0] == "DELETE") at = 2;
  else if (t.size() >= 2 && t[0] == "UPDATE") at = 1;
  else return;
  if (at + 2 < t.size() && t[at + 1] == ".") t.erase(t.begin() + static_cast<long>(at), t.begin() + static_cast<long>(at) + 2);
  for (auto& w : t) w = upper(w);
}

// Decides both which statements a standby refuses and which texts go to change_texts_, so a new
// kind of changing statement has to be added here.
bool is_change(const std::vector<std::string>& t) {
  return !t.empty() && (t[0] == "INSERT" || t[0] == "UPDATE" || t[0] == "DELETE");
}

// Reads a little-endian pair of words, the low one at off. Both go through uint32_t first so that
// a low word with its top bit set does not spread into the high half: 0xFFFFFFFF with a high word
// of 0 gives 4294967295, not -1.
int64_t i64_at(const header& h, size_t off) {
  return static_cast<int64_t>(static_cast<uint32_t>(h.get_i32(off)) |
                              (static_cast<uint64_t>(static_cast<uint32_t>(h.get_i32(off + 4))) << 32));
}

// Mode 0 marks an input parameter. prepare changes it to 1 for the output parameter of a query
// that reads a column into a variable.
desc_rec param_of(const peer_demo::column& c, const std::string& tab) {
  desc_rec d = describe(c, tab);
  d.type_name.clear();
  d.mode = 0;
  return d;
}

// Used where plan_of puts ROWID_PARAM in place of a column index. There is no column behind such a
// parameter, so prepare tests for the mark before it indexes tb.cols.
desc_rec rowid_param() {
  desc_rec d;
  d.type = 28;  // ROWID
  d.prec = 12;
  d.nullable = 0;
  d.name = "ROWID";
  d.mode = 0;
  return d;
}

// The transaction word of an execute reply (bytes 60..63).
void put_trx(bytes* reply, int32_t word) {
  // Patches the word, low byte first, into a reply that is already encoded, so the code that
  // builds a reply need not know the transaction state. A reply shorter than the 64-byte header is
  // left as it is.
  if (reply->size() < 64) return;
  for (size_t b = 0; b < 4; ++b) (*reply)[60 + b] = static_cast<uint8_t>(static_cast<uint32_t>(word) >> (8 * b));
}

}  // namespace

// N stands for integers and binary floating-point numbers, S for texts, X for the rest, which
// includes DEC, dates and LOBs. The key test comes first because the declared type says nothing
// about the bytes of a ciphertext. create admits a primary key column when its class is N or S.
char class_of_col(const peer_demo::column& c) {
  if (c.key_id != 0) return 'X';  // a ciphertext
  if ((c.type >= 5 && c.type <= 8) || c.type == 10 || c.type == 11) return 'N';
  return c.type == 0 || c.type == 2 ? 'S' : 'X';
}

namespace {

// The digits of a decimal literal (an optional sign, digits with an
// optional point, an optional exponent) as its integer and fraction
// digits without leading or trailing zeros; false for another text.
bool dec_digits(const std::string& text, bool* neg, std::string* int_part, std::string* frac) {
  // Gathers the digits without the point and keeps the point as an index into them, so an exponent
  // just moves that index. "12.5e1" gives digits "125" and point 2, moved to 3: integer part
  // "125", empty fraction. Trailing zeros of the fraction stay and are dropped by dec_literal as
  // base-100 pairs.
  size_t i = 0;
  *neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) *neg = text[i++] == '-';
  std::string digits;
  long point = -1;
  for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'); ++i) {
    if (text[i] != '.') {
      digits += text[i];
    } else if (point >= 0) {
      return false;
    } else {
      point = static_cast<long>(digits.size());
    }
  }
  if (digits.empty()) return false;
  if (point < 0) point = static_cast<long>(digits.size());
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    char* end = nullptr;
    // The exponent must have a digit and run to the end of the text. Its limit of 1000 either way
    // also bounds the zeros that the padding below can add.
    const long e = std::strtol(text.c_str() + i + 1, &end, 10);
    if (end == text.c_str() + i + 1 || *end != 0 || e < -1000 || e > 1000) return false;
    point += e;
    i = text.size();
  }
  if (i != text.size()) return false;
  if (point < 0) {
    // A point left of the first digit: "1.5e-3" has digits "15" and point -2, so two zeros go in
    // front and the fraction becomes "0015".
    digits.insert(0, static_cast<size_t>(-point), '0');
    point = 0;
  }
  // A point beyond the last digit: "12e3" has point 5 with two digits, so three zeros are appended
  // and the integer part is "12000".
  if (static_cast<size_t>(point) > digits.size()) digits.append(static_cast<size_t>(point) - digits.size(), '0');
  *int_part = digits.substr(0, static_cast<size_t>(point));
  *frac = digits.substr(static_cast<size_t>(point));
  // For a run of zeros find_first_not_of returns npos, and the min turns that into the whole
  // length. The integer part of 0 is therefore an empty string, not "0".
  int_part->erase(0, std::min(int_part->find_first_not_of('0'), int_part->size()));
  return true;
}

// Adds one unit in the last place of a digit string; true on a carry out.
bool add_one(std::string* digits) {
  // Works in place from the last digit: "199" becomes "200" and returns false, "99" becomes "00"
  // and returns true. An empty string also returns true, so with scale 0 the rounding unit passes
  // straight from the empty fraction to the integer part.
  for (size_t k = digits->size(); k-- > 0;) {
    if ((*digits)[k] != '9') {
      ++(*digits)[k];
      return false;
    }
    (*digits)[k] = '0';
  }
  return true;
}

}  // namespace

// Encodes a decimal as one byte for sign and weight followed by base-100 digits. "12.5" has the
// pairs 12 and 50 at weight 0 and gives 0xC1, 13, 51; "-12.5" gives 0x3E, 89, 51, 102. A precision
// of 0 means none was declared: the value is then neither rounded nor held to a digit count, and
// just the limits of the form apply.
int32_t dec_literal(const std::string& text, int32_t prec, uint32_t scale, bytes* out, std::string* why) {
  bool neg = false;
  std::string ip, fp;
  if (!dec_digits(text, &neg, &ip, &fp)) return *why = "Invalid number [" + text + "]", -6111;
  if (prec > 0 && fp.size() > scale) {  // rounded half away from zero
    // The first dropped digit decides. 2.345 at scale 2 drops a 5, so "34" becomes "35". 9.995 at
    // scale 2 carries through the fraction and the integer part, leaving "00" and "0", and the
    // inserted 1 makes it 10.00.
    const bool up = fp[scale] >= '5';
    fp.resize(scale);
    if (up && add_one(&fp) && add_one(&ip)) ip.insert(0, 1, '1');
    ip.erase(0, std::min(ip.find_first_not_of('0'), ip.size()));
  }
  // Tested after rounding, since a carry can add a digit: DEC(5,2) allows three integer digits,
  // and 999.995 becomes 1000.00 and is refused. The min keeps the unsigned difference from
  // wrapping when the scale exceeds the precision.
  if (prec > 0 && ip.size() > static_cast<size_t>(prec) - std::min(scale, static_cast<uint32_t>(prec)))
    return *why = "Numeric overflow", -6102;
  // Base-100 digits: the integer digits paired from the point leftwards,
  // the fraction digits rightwards; the first pair has weight w.
  if (ip.size() % 2 != 0) ip.insert(0, 1, '0');
  if (fp.size() % 2 != 0) fp.push_back('0');
  // Both parts now have an even length, so a pair does not straddle the point. 12345.6 becomes
  // "012345" and "60", that is the pairs 01, 23, 45, 60 with the first at weight 2.
  const std::string all = ip + fp;
  std::vector<int> d;
  for (size_t k = 0; k < all.size(); k += 2) d.push_back((all[k] - '0') * 10 + (all[k + 1] - '0'));
  int weight = static_cast<int>(ip.size() / 2) - 1;
  // Leading zero pairs are skipped and lower the weight by one apiece: 0.0012 has the pairs 00 and
  // 12 starting at weight -1, so 12 is left at weight -2.
  size_t lead = 0;
  while (lead < d.size() && d[lead] == 0) ++lead, --weight;
  d.erase(d.begin(), d.begin() + static_cast<long>(lead));
  while (!d.empty() && d.back() == 0) d.pop_back();
  out->clear();
  // Zero is the single byte 0x80 whatever its sign, including a value such as -0.001 that rounds
  // to zero at scale 2.
  if (d.empty()) {
    out->push_back(0x80);
    return 0;
  }
  // The limits keep the first byte in its range: a positive value gives 0x81 to 0xFF and a
  // negative one 0x01 to 0x7E, on either side of the 0x80 of zero.
  if (d.size() > 20 || weight < -64 || weight > (neg ? 61 : 62)) return *why = "Numeric overflow", -6102;
  out->push_back(static_cast<uint8_t>(neg ? 0x3E - weight : 0xC1 + weight));
  // Positive digits are stored plus one and negative ones as 101 minus the digit, so comparing the
  // bytes from the left orders the numbers. The closing 102 puts -12 (89, 102) above -12.5 (89,
  // 51, 102); it is left out when twenty digits already fill the 21 bytes.
  for (int v : d) out->push_back(static_cast<uint8_t>(neg ? 101 - v : v + 1));
  if (neg && out->size() < 21) out->push_back(102);
  return 0;
}

// Turns a literal into the bytes a cell holds. It returns 0 with *out filled, or a negative code
// with the reason in *why. insert handles NULL and parameters itself, so the text that arrives
// here is a number or a string.
int32_t literal_value(const literal& l, const peer_demo::column& c, bytes* out, std::string* why) {
  auto le = [&](int64_t v, size_t width) {
    out->clear();
    for (size_t b = 0; b < width; ++b) out->push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * b)));
  };
  if (c.key_id != 0)
    return *why = "Syntax error: column [" + c.name + "] is encrypted, its values come as parameters", -2007;
  switch (c.type) {
    case 5: case 6: case 7: case 8: {
      const size_t width = c.type == 5 ? 1 : c.type == 6 ? 2 : c.type == 7 ? 4 : 8;
      // strtoll sets errno on overflow but does not clear it on success, so a value left from
      // earlier would look like an overflow.
      errno = 0;
      char* end = nullptr;
      const long long v = std::strtoll(l.text.c_str(), &end, 10);
      if (l.text.empty() || *end != 0) return *why = "Invalid number [" + l.text + "]", -6111;
      // The 8-byte case is taken apart because shifting 1LL by 63 would overflow. One byte gives
      // 127 for hi, and -hi - 1 gives the lower limit -128.
      const long long hi = width == 8 ? INT64_MAX : (1LL << (8 * width - 1)) - 1;
      if (errno == ERANGE || v > hi || v < -hi - 1) return *why = "Numeric overflow", -6102;
      le(v, width);
      return 0;
    }
    case 10: {
      // A REAL takes the value rounded to float; one that rounds past the
      // largest float overflows.
      char* end = nullptr;
      const double d = std::strtod(l.text.c_str(), &end);
      if (l.text.empty() || *end != 0) return *why = "Invalid number [" + l.text + "]", -6111;
      const float f = static_cast<float>(d);
      if (std::isinf(f) && !std::isinf(d)) return *why = "Numeric overflow", -6102;
      uint32_t bits;
      // The bits are copied with memcpy, since reading a float through an integer pointer would
      // break the aliasing rules. le then writes them low byte first.
      std::memcpy(&bits, &f, 4);
      le(static_cast<int64_t>(bits), 4);
      return 0;
    }
    case 11: {
      char* end = nullptr;
      const double d = std::strtod(l.text.c_str(), &end);
      if (l.text.empty() || *end != 0) return *why = "Invalid number [" + l.text + "]", -6111;
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      le(static_cast<int64_t>(bits), 8);
      return 0;
    }
    case 9:
      return dec_literal(l.text, c.prec, c.scale, out, why);
    case 0: case 2:
      // The limit counts bytes, not characters. A CHAR value is kept as given, without blanks up
      // to the declared width.
      if (l.text.size() > static_cast<size_t>(c.prec)) return *why = "String too long for column [" + c.name + "]", -6108;
      out->assign(l.text.begin(), l.text.end());
      return 0;
    default:
      return *why = "Syntax error: literal values of column [" + c.name + "] are not supported, use a parameter",
             -2007;
  }
}


// ORs its bits into the flags so that those already set stay, as describe_col does afterwards for
// LOB columns. The key name sent to the client is taken from the column's key_owner.
void demo_fenc_desc(const peer_demo::column& c, desc_rec* d) {
  if (c.key_id == 0) return;
  d->flags = static_cast<uint16_t>(d->flags | 0x0010 | 0x0200 | (c.search ? 0x1000 : 0));
  d->key_id = c.key_id;
  d->key_name = c.key_owner;
  d->search = c.search ? 1 : 0;
}

// Matches the configured names without regard to their case against the table's stored names. When
// several entries name one column, the last one wins. load and create call it once the columns are
// in place, so a table that is dropped and created again gets its marks back.
void peer_demo::mark_encrypted(table& t) const {
  for (column& c : t.cols)
    for (const demo_fenc_col& f : opt_.fenc)
      if (upper(f.table) == t.name && upper(f.column) == c.name) {
        c.key_id = f.key_id;
        c.key_owner = f.owner;
        c.search = f.search;
      }
}

// Hooks the store up to the primary server; the final false passed to serve and on tells them so.
// Command 71 bypasses serve and goes to on with session 0.
peer_demo::peer_demo(peer_server& srv, demo_options opt) : srv_(srv), opt_(opt) {
  row_work_us_ = opt_.row_work_us;
  // serve_standby registers the same list of commands, so a command added here belongs there as
  // well. cmd is captured by value because the handler runs long after the loop variable is gone.
  for (uint16_t cmd : {3, 4, 5, 6, 7, 8, 9, 13, 15, 17, 24, 26, 27, 29, 30, 31, 32, 44, 57, 90, 91})
    srv.script(cmd, [this, cmd](peer_conn& c, const bytes& req) { return serve(cmd, c, req, false); });
  if (opt_.fenc_owner_key != nullptr)
    keys_ = std::make_unique<fenc_keys>(srv, static_cast<EVP_PKEY*>(opt_.fenc_owner_key));
  // session_gone is called before mu_ is taken, whereas session_end works on the shared maps and
  // needs the lock held by its caller.
  srv.on_close([this](peer_conn& c) {
    session_gone(false, c.sid);
    std::lock_guard<std::mutex> g(mu_);
    session_end(c.session);
  });
  if (opt_.rs_cache) srv.script(71, [this](peer_conn&, const bytes& req) { return on(71, req, 0, false); });
}

// Both servers work on one store under one mutex, so a change committed on the primary is visible
// at once on the standby. What differs is the flag true, by which run and answer refuse changes
// with -710.
void peer_demo::serve_standby(peer_server& standby) {
  for (uint16_t cmd : {3, 4, 5, 6, 7, 8, 9, 13, 15, 17, 24, 26, 27, 29, 30, 31, 32, 44, 57, 90, 91})
    standby.script(cmd, [this, cmd](peer_conn& c, const bytes& req) { return serve(cmd, c, req, true); });
  standby.on_close([this](peer_conn& c) {
    session_gone(true, c.sid);
    std::lock_guard<std::mutex> g(mu_);
    session_end(c.session);
  });
  if (opt_.rs_cache) standby.script(71, [this](peer_conn&, const bytes& req) { return on(71, req, 0, true); });
  std::lock_guard<std::mutex> g(mu_);
  standby_ = &standby;
}

// The close handlers capture this, so they are cleared before the members go. Both servers must
// still exist at this point.
peer_demo::~peer_demo() {
  srv_.on_close({});
  if (standby_ != nullptr) standby_->on_close({});
}

// Returns the session's pending rows for a table. Without make a missing entry gives nullptr; with
// make the result is not null. The pointer leads into tx_, so it must not be used after end_tx for
// that session.
peer_demo::tx_table* peer_demo::own_tx(int64_t session, const table& tb, bool make) {
  auto s = tx_.find(session);
  if (s == tx_.end()) {
    if (!make) return nullptr;
    s = tx_.emplace(session, pending_rows{}).first;
  }
  auto t = s->second.find(tb.name);
  if (t != s->second.end() && t->second.table_id != tb.id) {
    // Left from a table of that name dropped since: nothing of it counts.
    s->second.erase(t);
    t = s->second.end();
  }
  if (t == s->second.end()) {
    if (!make) return nullptr;
    t = s->second.emplace(tb.name, tx_table{}).first;
    t->second.table_id = tb.id;
  }
  return &t->second;
}

// Ends a session's transaction either way. changed maps a row position to its new image, where an
// empty image means deleted, and added holds the new rows. A commit moves both into the table, a
// rollback drops them. A session without pending rows is left alone, so an extra call does no
// harm. mu_ must be held.
void peer_demo::end_tx(int64_t session, bool commit) {
  auto it = tx_.find(session);
  if (it == tx_.end()) return;
  for (auto& [name, pend] : it->second) {
    auto t = tables_.find(name);
    if (t == tables_.end() || t->second.id != pend.table_id) continue;  // dropped meanwhile
    table& tb = t->second;
    // result_reply sends this stamp with a result the client may cache, so it has to move whenever
    // committed rows differ.
    if (commit && (!pend.changed.empty() || !pend.added.empty())) ++tb.stamp;
    for (auto& [at, image] : pend.changed) {
      // The lock is released before the commit test because a rollback must free it too, and it
      // goes only if this session is the one holding it.
      auto lock = tb.locks.find(at);
      if (lock != tb.locks.end() && lock->second == session) tb.locks.erase(lock);
      if (!commit) continue;
      // A deleted row stays as an empty row at its position. Locks, open results and other
      // sessions' pending changes refer to rows by position, so erasing from the middle would
      // shift them onto the wrong rows.
      tb.rows[at] = std::move(image);  // an empty image (deleted) keeps no room for cells
    }
    if (commit)
      for (auto& r : pend.added)
        if (!r.empty()) tb.rows.push_back(std::move(r));
  }
  // The tables are gathered while the pending entries still exist, but trimmed after tx_.erase:
  // trim_rows looks through tx_, and this session's own changes would otherwise hold back the rows
  // they have just emptied.
  std::vector<table*> changed;
  for (auto& [name, pend] : it->second) {
    auto t = tables_.find(name);
    if (commit && t != tables_.end() && t->second.id == pend.table_id && !pend.changed.empty())
      changed.push_back(&t->second);
  }
  tx_.erase(it);
  for (table* tb : changed) trim_rows(*tb);
}

// Gives back the empty rows at the end of a table; gaps in the middle stay. An open result on the
// table stops it altogether, and locks and pending changes hold their positions. With ten rows of
// which 7 to 9 are empty and a lock on 8, n goes from 7 to 9 and just the row at position 9 is
// removed.
void peer_demo::trim_rows(table& tb) {
  if (tb.rows.empty() || !tb.rows.back().empty()) return;
  for (const auto& [id, rs] : results_)
    if (rs.t == &tb) return;
  size_t n = tb.rows.size();
  while (n > 0 && tb.rows[n - 1].empty()) --n;
  if (!tb.locks.empty()) n = std::max(n, tb.locks.rbegin()->first + 1);
  for (const auto& [s, pend] : tx_) {
    auto t = pend.find(tb.name);
    if (t != pend.end() && t->second.table_id == tb.id && !t->second.changed.empty())
      n = std::max(n, t->second.changed.rbegin()->first + 1);
  }
  if (n >= tb.rows.size()) return;
  tb.rows.resize(n);
  // Memory is returned when the capacity is well above the need: with 100 rows left, once it
  // exceeds 264.
  if (tb.rows.capacity() > 2 * n + 64) tb.rows.shrink_to_fit();
}

// Clears what is stored under a statement id, so a new map keyed by statement needs its erase
// here. Values sent ahead in pieces are separate and go through drop_temps.
void peer_demo::drop_stmt(int32_t stmt_id) {
  sql_.erase(stmt_id);
  results_.erase(stmt_id);
  stmt_session_.erase(stmt_id);
  cursor_names_.erase(stmt_id);
  held_params_.erase(stmt_id);
  fn_tables_.erase(stmt_id);
}

// Drops values that were sent ahead for parameters. A stmt of 0 matches the session's statements
// altogether, and executed_only spares values still waiting for their execution. The value, its
// character marks and its temps_ entry must go together.
void peer_demo::drop_temps(int64_t session, int32_t stmt, bool executed_only) {
  for (auto it = temps_.begin(); it != temps_.end();) {
    const temp_lob& t = it->second;
    if (t.session == session && (stmt == 0 || t.stmt == stmt) && (!executed_only || t.executed)) {
      lobs_.erase(it->first);
      marks_.erase(it->first);
      it = temps_.erase(it);
    } else {
      ++it;
    }
  }
}

// Rolls back what is pending, then drops the session's values and statements. The ids are
// collected first because drop_stmt erases from the map being walked. Trimming comes last, since
// the session's open results and locks would have held rows until then. The caller holds mu_.
void peer_demo::session_end(int64_t session) {
  end_tx(session, false);
  drop_temps(session, 0, false);
  std::vector<int32_t> stmts;
  for (const auto& [id, owner] : stmt_session_)
    if (owner == session) stmts.push_back(id);
  for (int32_t id : stmts) drop_stmt(id);
  for (auto& [name, tb] : tables_) trim_rows(tb);
}

// Collects the LOB ids that cells still name, in committed rows, pending rows, the rows open
// results hold for themselves and fn_tables_, and erases the values that neither these nor temps_
// mention. A new place that keeps cells must be added to the walk, or its LOBs disappear at the
// next sweep.
void peer_demo::sweep_lobs() {
  std::set<int64_t> named;
  auto take = [&named](const row_t& r) {
    for (const cell& c : r)
      if (c.lob_id >= 0) named.insert(c.lob_id);
  };
  for (const auto& [name, tb] : tables_) {
    bool lob_cols = false;
    // Tables without a LOB column cannot name a value, so their rows need not be scanned.
    for (const column& c : tb.cols) lob_cols = lob_cols || is_lob(c.type);
    if (!lob_cols) continue;
    for (const row_t& r : tb.rows) take(r);
  }
  for (const auto& [s, pend] : tx_)
    for (const auto& [name, t] : pend) {
      for (const auto& [at, image] : t.changed) take(image);
      for (const row_t& r : t.added) take(r);
    }
  for (const auto& [id, rs] : results_) {
    for (const auto& [at, image] : rs.own) take(image);
    for (const row_t& r : rs.mine) take(r);
  }
  for (const auto& [id, tb] : fn_tables_)
    for (const row_t& r : tb.rows) take(r);
  // What survives becomes the baseline that on compares with the amount stored since, which
  // decides when the next sweep runs.
  kept_lobs_ = kept_bytes_ = 0;
  for (auto it = lobs_.begin(); it != lobs_.end();) {
    if (named.count(it->first) != 0 || temps_.count(it->first) != 0) {
      ++kept_lobs_;
      kept_bytes_ += it->second.size();
      ++it;
    } else {
      marks_.erase(it->first);
      it = lobs_.erase(it);
    }
  }
  stored_since_ = stored_bytes_since_ = 0;
}

// The row count takes in the empty rows that deletions leave in a table, but not the rows pending
// in a transaction.
peer_demo::usage peer_demo::held() {
  std::lock_guard<std::mutex> g(mu_);
  usage u;
  u.lobs = lobs_.size();
  for (const auto& [id, v] : lobs_) u.lob_bytes += v.size();
  for (const auto& [name, tb] : tables_) u.rows += tb.rows.size();
  u.stmts = stmt_session_.size();
  u.txs = tx_.size();
  return u;
}

// Returns 1 when the session has rows pending and 0 otherwise. An entry in tx_ whose lists are
// empty counts as no transaction, so looking up the session alone would not do.
int32_t peer_demo::trx_word(int64_t session) const {
  auto it = tx_.find(session);
  if (it == tx_.end()) return 0;
  for (const auto& [name, pend] : it->second)
    if (!pend.added.empty() || !pend.changed.empty()) return 1;
  return 0;
}

// Returns a copy made under the lock, because connections may append to the list while the caller
// reads it. The list fills when opt_.record is set.
std::vector<std::string> peer_demo::change_texts() {
  std::lock_guard<std::mutex> g(mu_);
  return change_texts_;
}

std::vector<std::string> peer_demo::errors() {
  std::lock_guard<std::mutex> g(mu_);
  return errors_;
}

int peer_demo::count(uint16_t cmd) {
  std::lock_guard<std::mutex> g(mu_);
  return counts_[cmd];
}

// Texts in the order they ran, with "S " in front for the standby and "P " for the primary.
std::vector<std::string> peer_demo::run_texts() {
  std::lock_guard<std::mutex> g(mu_);
  return run_texts_;
}

// Replaces a table of the same name. The new id makes own_tx and end_tx ignore what sessions still
// had pending on the old rows. The table name is stored in upper case, the column names as given.
// It takes mu_ itself, so the caller must not hold it.
void peer_demo::load(const std::string& name, const std::vector<column>& cols, std::vector<std::vector<cell>> rows) {
  std::lock_guard<std::mutex> g(mu_);
  table& t = tables_[upper(name)];
  t.name = upper(name);
  t.cols = cols;
  t.rows = std::move(rows);
  t.locks.clear();
  t.id = next_table_id_++;
  mark_encrypted(t);
}

// A refusal takes the form of an execute reply for other commands too, and it leaves the
// transaction word to run.
bytes peer_demo::error(int32_t code, const std::string& msg) {
  exec_reply r;
  r.ret = code;
  r.err = msg;
  return encode_exec_reply(r);
}

// The entry for a request once its session is known. It holds mu_ for the whole answer, so the
// methods below it must not lock again: the mutex is not recursive. reply_max_ and cur_session_
// are set for this request and read deeper down, by room_after and the LOB commands.
bytes peer_demo::on(uint16_t cmd, const bytes& req, int64_t session, bool standby, uint32_t reply_max) {
  std::lock_guard<std::mutex> g(mu_);
  reply_max_ = reply_max;
  cur_session_ = session;
  ++counts_[cmd];
  bytes reply = answer(cmd, req, session, standby);
  // Sweeping waits until more was stored than the last sweep kept plus a margin of 16 values or 64
  // MiB, so its cost stays in proportion. With 100 values kept, the 117th stored since triggers
  // it. It runs after the answer, when no reference into lobs_ is in use.
  if (stored_since_ > kept_lobs_ + 16 || stored_bytes_since_ > kept_bytes_ + (size_t{64} << 20)) sweep_lobs();
  return reply;
}

bytes peer_demo::answer(uint16_t cmd, const bytes& req, int64_t session, bool standby) {
  const header h = decode_header(req.data());
  switch (cmd) {
    case 3: {
      header a;
      a.stmt_id = next_stmt_++;
      // The owner is recorded so that session_end can drop the statement and cursor_of can keep
      // sessions apart.
      stmt_session_[a.stmt_id] = session;
      return message(a, {});
    }
    case 4:
      drop_stmt(h.stmt_id);
      drop_temps(session, h.stmt_id, false);
      return plain();
    case 5:
      // Values sent for the statement's former text do not carry over to the new one.
      drop_temps(session, h.stmt_id, false);
      return prepare(req, session, standby);
    case 6:
    case 13:
    case 91: {
      bytes reply = execute(req, session, standby);
      // The values it read may go when the next round of pieces starts
      // (an execution answered 107 comes again with them).
      if (reply.size() >= 64 && decode_header(reply.data()).ret != 107)
        for (auto& [id, t] : temps_)
          if (t.session == session && t.stmt == h.stmt_id) t.executed = true;
      return reply;
    }
    case 8:
    case 9:
      // Command 8 commits and 9 rolls back.
      end_tx(session, cmd == 8);
      return plain();
    case 7:
      return fetch(req);
    case 17:
      results_.erase(h.stmt_id);
      // An open result keeps trim_rows from shortening its table, so closing one is a moment when
      // rows may be given back.
      for (auto& [name, tb] : tables_) trim_rows(tb);
      return plain();
    case 26:
      return put_data2(req);
    case 27:
      return set_cursor_name(req, session);
    case 44: {
      header a;
      a.ret = 111;
      return message(a, {});
    }
    case 71:
      return stamps(req);
    case 30:
    case 31:
      if (standby) return error(-710, "Try to modify user database at standby mode");
      // These two handle a value kept inside its row. An empty optional means that the request is
      // not such a case, and lob_cmd then works on lobs_.
      if (std::optional<bytes> a = cmd == 30 ? write_in_row(req, session) : truncate_in_row(req, session)) return *a;
      return lob_cmd(cmd, req);
    case 15:
    case 24:
    case 29:
    case 32:
      return lob_cmd(cmd, req);
    default:  // PRE_EXEC, CLEAR_BLOB
      return plain();
  }
}

// Gives a statement a cursor name in place of its default one. The statement must belong to the
// calling session, and the name must be non-empty and end with a zero byte inside the request.
bytes peer_demo::set_cursor_name(const bytes& req, int64_t session) {
  const header h = decode_header(req.data());
  size_t end = 0;
  const std::string name = sql_text(req, 64, &end);
  auto s = stmt_session_.find(h.stmt_id);
  if (s == stmt_session_.end() || s->second != session) return error(-6001, "no such statement");
  if (name.empty() || end == req.size()) return error(-6001, "bad SET_CUR_NAME");
  cursor_names_[h.stmt_id] = name;
  return plain();
}

// Has three outcomes: *stmt_id 0 means no such cursor, an id with nullptr means the statement has
// no open result, and otherwise the result is returned. Statement 12 without a name of its own is
// QZ7CUR12. An unquoted name has to arrive in upper case, since the cursor's own name is
// upper-cased for the comparison.
peer_demo::result* peer_demo::cursor_of(const std::string& name, bool quoted, int64_t session, int32_t* stmt_id) {
  for (const auto& [id, owner] : stmt_session_) {
    if (owner != session) continue;
    auto n = cursor_names_.find(id);
    const std::string own = n != cursor_names_.end() ? n->second : "QZ7CUR" + std::to_string(id);
    if (quoted ? own != name : upper(own) != name) continue;
    *stmt_id = id;
    auto r = results_.find(id);
    return r == results_.end() ? nullptr : &r->second;
  }
  *stmt_id = 0;
  return nullptr;
}

// Keeps the text for a later execute and describes the parameters and result columns. When header
// byte 21 is 1 the statement is run at once instead, with no parameter rows and no cursor
// position, and the reply is that of an execution.
bytes peer_demo::prepare(const bytes& req, int64_t session, bool standby) {
  const header h = decode_header(req.data());
  size_t end = 0;
  const std::string sql = sql_text(req, 64, &end);
  sql_[h.stmt_id] = sql;
  if (h.at(21) == 1) {
    // Statements over the system tables: the catalog's rows of the store.
    if (auto c = catalog_.answer(sql, catalog_tables())) {
      c->stmt_id = h.stmt_id;
      return encode_exec_reply(*c);
    }
  }
  std::vector<std::string> t = tokens(sql);
  drop_schema(t);
  // Recorded when the text arrives, before it is checked. Executing the prepared statement later
  // does not add it again; execute records just texts that come with the execution.
  if (is_change(t) && opt_.record) change_texts_.push_back(sql);
  if (h.at(21) == 1) return run(h.stmt_id, sql, nullptr, session, (h.at(20) & 1) != 0, standby, -1);
  prepare_reply p;
  p.stmt_id = h.stmt_id;
  p.stmt_type = 128;
  p.trx = trx_word(session);
  int32_t obj_id = 0;
  if (sysobjects_query(sql, &obj_id)) {  // one output parameter
    desc_rec d;
    d.type = 2;
    d.prec = 128;
    d.mode = 1;
    p.params.push_back(d);
    p.stmt_type = 158;
    return encode_prepare_reply(p);
  }
  std::string into_col, into_tab;
  if (into_query(sql, &into_col, &into_tab)) {  // the column's value as an output parameter
    auto it = tables_.find(into_tab);
    if (it != tables_.end())
      for (const column& c : it->second.cols)
        if (c.name == into_col) {
          desc_rec d = param_of(c, it->second.name);
          d.mode = 1;
          p.params.push_back(d);
        }
    if (p.params.empty()) {
      p.err = "no column " + into_col + " in " + into_tab;
      return encode_prepare_reply(p);
    }
    p.stmt_type = 158;
    return encode_prepare_reply(p);
  }
  if (!t.empty() && (t[0] == "SELECT" || t[0] == "UPDATE" || t[0] == "DELETE")) {
    demo_plan plan;
    std::string why;
    // plan_of writes its error code directly into p.ret, so a refused statement needs the message
    // alone.
    if (!plan_of(sql, &plan, &p.ret, &why)) {
      p.err = why;
      return encode_prepare_reply(p);
    }
    const table& tb = tables_.at(plan.table);
    std::vector<const column*> described;
    for (size_t c : plan.param_cols) {
      if (c == ROWID_PARAM) {
        p.params.push_back(rowid_param());
        continue;
      }
      p.params.push_back(param_of(tb.cols[c], tb.name));
      described.push_back(&tb.cols[c]);
    }
    if (plan.kind == demo_plan::SELECT) {
      std::vector<const column*> shown;
      for (size_t j : plan.cols) {
        p.cols.push_back(describe_col(tb, j));
        shown.push_back(&tb.cols[j]);
      }
      // For a SELECT the trees belong to the output columns, for a change to its parameters. ROWID
      // parameters are left out because no column stands behind them.
      p.trees = trees_of(shown);
      p.stmt_type = 160;
      return encode_prepare_reply(p);
    }
    p.trees = trees_of(described);
    p.stmt_type = plan.kind == demo_plan::UPDATE ? 159 : 158;
    if (plan.where == demo_plan::CURRENT) {
      // A statement on another statement's cursor: that statement's id
      // stands in the reply.
      int32_t cur = 0;
      // Only the id matters here, so a named statement without an open result still passes; the
      // returned pointer is not needed.
      cursor_of(plan.cursor.v, plan.cursor.quoted, session, &cur);
      if (cur == 0) {
        p.ret = -2007;
        p.err = "Syntax error: no cursor [" + plan.cursor.v + "]";
        p.params.clear();
        return encode_prepare_reply(p);
      }
      p.stmt_id = cur;
      p.stmt_type = plan.kind == demo_plan::UPDATE ? STMT_UPDATE_CURRENT : STMT_DELETE_CURRENT;
    }
  } else if (t.size() >= 3 && t[0] == "INSERT") {
    auto it = tables_.find(t[2]);
    if (it == tables_.end()) {
      p.ret = -2106;
      p.err = "Invalid table or view name [" + t[2] + "]";
      return encode_prepare_reply(p);
    }
    std::vector<std::string> names;
    size_t i = 3;
    if (i < t.size() && t[i] == "(")
      for (++i; i < t.size() && t[i] != ")"; ++i)
        if (t[i] != ",") names.push_back(t[i]);
    std::vector<const column*> target;
    for (const auto& n : names)
      for (const auto& c : it->second.cols)
        if (c.name == n) target.push_back(&c);
    if (names.empty())
      for (const auto& c : it->second.cols) target.push_back(&c);
    // Parameters are the ? of the VALUES list, in order.
    std::vector<std::vector<literal>> tuples;
    std::string why;
    // values_of must come first in the condition, because tuples[0] exists when it succeeded.
    // Describing the first tuple is enough: insert refuses parameters when there is more than one
    // tuple.
    if (!values_of(sql, &tuples, &why) || tuples[0].size() != target.size()) {
      p.ret = -2007;
      p.err = "Syntax error" + (why.empty() ? std::string() : ": " + why);
      return encode_prepare_reply(p);
    }
    std::vector<const column*> described;
    // Literals and NULL need no descriptor: VALUES (1, ?, NULL, ?) describes the second and the
    // fourth target column.
    for (size_t k = 0; k < target.size(); ++k)
      if (tuples[0][k].kind == literal::PARAM) {
        desc_rec d = describe(*target[k], it->second.name);
        d.mode = 0;
        p.params.push_back(d);
        described.push_back(target[k]);
      }
    p.trees = trees_of(described);
    p.stmt_type = 157;
  } else {
    refuse_unreadable(sql, t, &p);
  }
  return encode_prepare_reply(p);
}

// Deals with statements prepare has no description for. Those run can execute leave the reply as a
// success; the rest become a syntax error.
void peer_demo::refuse_unreadable(const std::string& sql, const std::vector<std::string>& t, prepare_reply* p) {
  std::vector<std::string> parts;
  if (t.size() >= 3 && t[0] == "DROP" && t[1] == "TABLE") return;
  if (t.size() == 1 && (t[0] == "COMMIT" || t[0] == "ROLLBACK")) {
    p->stmt_type = trx_end_type(t);
    return;
  }
  if (describe_type_query(sql, &parts)) return;
  if (t.size() >= 3 && t[0] == "CREATE" && t[1] == "TABLE") {
    // A dry run of create checks the statement without making the table. An empty result means
    // accepted; otherwise the code and message are taken out of the encoded error, whose record
    // starts after the 64-byte header.
    const bytes refused = create(p->stmt_id, t, true);
    if (refused.empty()) return;
    reader r(refused, 64);
    p->ret = decode_header(refused.data()).ret;
    get_err_record(r, &p->err);
    return;
  }
  p->ret = -2007;
  p->err = "Syntax error";
}

// Serves both the execution of a prepared text and command 91, which brings its text along. After
// the text come the parameter descriptions and then the rows of values. The reader must end
// exactly at the end of the request, so a misread width shows up as an error rather than as wrong
// data.
bytes peer_demo::execute(const bytes& req, int64_t session, bool standby) {
  const header h = decode_header(req.data());
  reader r(req, 64);
  std::string sql;
  if (h.cmd == 91) {
    size_t end = 0;
    sql = sql_text(req, 64, &end);
    r.at = end + 1;
    sql_[h.stmt_id] = sql;
    std::vector<std::string> t = tokens(sql);
    drop_schema(t);
    if (is_change(t) && opt_.record) change_texts_.push_back(sql);
  } else {
    auto it = sql_.find(h.stmt_id);
    if (it == sql_.end()) return error(-6001, "statement not prepared");
    sql = it->second;
  }
  const uint16_t n = h.get_u16(21);
  std::vector<uint8_t> modes;
  for (uint16_t i = 0; i < n; ++i) {
    modes.push_back(r.u8());
    const int32_t type = r.i32();
    r.i32();
    const int32_t scale = r.i32();
    // For these types the third word is the length of further descriptor bytes, which have to be
    // skipped to reach the next parameter.
    if (type == 117 || type == 119 || type == 121 || type == 122) r.raw(static_cast<size_t>(scale));
  }
  const uint64_t nrows = static_cast<uint64_t>(i64_at(h, 24));
  std::vector<std::vector<param_value>> rows;
  for (uint64_t k = 0; k < nrows && r.ok; ++k) {
    std::vector<param_value> row;
    for (uint16_t i = 0; i < n; ++i) {
      // An output parameter has a description but no value, so a row here holds just the other
      // values and its indexes differ from those of modes.
      if (modes[i] == 1) continue;
      param_value v;
      // The word is either a length or a marker. 5 means five bytes follow; 0xFFFF means a 32-bit
      // length follows, as needed for 70000 bytes; the other markers stand for NULL and the two
      // locator forms.
      const uint16_t w = r.u16();
      if (w == 0xFFFE || w == 0xFFFA) {
        v.kind = param_value::NUL;
      } else if (w == 0xFFF9) {  // a LOB sent before in PUT_DATA2 pieces: its short locator
        v.kind = param_value::LOCATOR;
        // The kind byte is looked at without being consumed, since it is part of the locator
        // itself. put_data2 reads its locator the same way.
        const uint8_t kind = r.left() > 0 ? r.p[r.at] : 0;
        v.v = r.raw(kind == 4 ? 29 : 21);
      } else if (w == 0xFFFB) {
        v.kind = param_value::LOCATOR;
        // The long locator has the layout lob_form writes with opt_.ext: 27 bytes up to the column
        // number, a row id of 8 or 12 bytes by level, and 8 closing bytes.
        v.v = r.raw(27 + static_cast<size_t>(opt_.level < 9 ? 8 : 12) + 8);
      } else if (w == 0xFFFF) {
        v.v = r.raw(r.u32());
      } else {
        v.v = r.raw(w);
      }
      row.push_back(v);
    }
    rows.push_back(std::move(row));
  }
  if (!r.ok || r.at != req.size()) {
    errors_.push_back("EXECUTE: parameter rows do not fill the request");
    return error(-6001, "bad EXECUTE");
  }
  // The cursor position a positioned statement acts on: 0 from an EXECUTE
  // that gives none; from the prepare-and-execute request, none yet (-1).
  int64_t pos = i64_at(h, 32);
  if (h.cmd == 91 && pos == 0) pos = -1;
  // Bit 0x80 marks a request sent again with the flag; the value is below.
  ign_bp_err_ = (h.at(49) & 0x7F) != 0;
  bytes reply = run(h.stmt_id, sql, &rows, session, (h.at(20) & 1) != 0, standby, pos);
  // insert reads this flag, so it is cleared to keep it from reaching a later request that does
  // not pass through execute.
  ign_bp_err_ = false;
  return reply;
}

// Every way of executing a statement ends here. A statement answered by obj_query returns before
// it is recorded and without the transaction word; for the others the lambda gathers the many
// returns so that put_trx sees whichever reply was made.
bytes peer_demo::run(int32_t stmt_id, const std::string& sql, const std::vector<std::vector<param_value>>* rows,
                     int64_t session, bool autocommit, bool standby, int64_t cursor_pos) {
  const bytes oq = obj_query(stmt_id, sql);
  if (!oq.empty()) return oq;
  std::vector<std::string> t = tokens(sql);
  drop_schema(t);
  if (opt_.record) run_texts_.push_back((standby ? "S " : "P ") + sql);
  // Every reply, a refusal too, tells whether the session's transaction
  // is open: a read-write pair keeps an open transaction on one server.
  bytes reply = [&]() -> bytes {
    // DDL is refused on a standby first. On the primary it ends the transaction before the
    // statement itself is checked, so a CREATE that fails still leaves the session's earlier
    // changes committed.
    const bool ddl = !t.empty() && (t[0] == "CREATE" || t[0] == "DROP");
    if (standby && (ddl || is_change(t))) return error(-710, "Try to modify user database at standby mode");
    if (t.size() == 1 && (t[0] == "COMMIT" || t[0] == "ROLLBACK")) {
      end_tx(session, t[0] == "COMMIT");
      exec_reply r;
      r.stmt_id = stmt_id;
      r.stmt_type = trx_end_type(t);
      return encode_exec_reply(r);
    }
    if (ddl) end_tx(session, true);  // DDL commits first
    if (t.size() >= 3 && t[0] == "CREATE" && t[1] == "TABLE") return create(stmt_id, t);
    if (t.size() >= 3 && t[0] == "DROP" && t[1] == "TABLE") {
      auto dt = tables_.find(t[2]);
      if (dt == tables_.end()) return error(-2106, "Invalid table or view name [" + t[2] + "]");
      // A result points at its table, so it has to be erased first or the pointer would dangle.
      // Rows other sessions have pending may stay: their table id no longer matches, and end_tx
      // skips them.
      for (auto rit = results_.begin(); rit != results_.end();)  // open results of the table end with it
        rit = rit->second.t == &dt->second ? results_.erase(rit) : std::next(rit);
      tables_.erase(dt);
      sweep_lobs();  // the table's values go with it
      exec_reply r;
      r.stmt_id = stmt_id;
      r.stmt_type = 129;
      return encode_exec_reply(r);
    }
    if (t.size() >= 3 && t[0] == "INSERT") return insert(stmt_id, t, sql, rows, session, autocommit);
    if (!t.empty() && (t[0] == "SELECT" || t[0] == "UPDATE" || t[0] == "DELETE")) {
      demo_plan plan;
      int32_t code = 0;
      std::string why;
      if (!plan_of(sql, &plan, &code, &why)) return error(code, why);
      return plan.kind == demo_plan::SELECT ? select(stmt_id, plan, rows, session)
                                            : change(stmt_id, plan, rows, session, autocommit, cursor_pos);
    }
    return error(-2007, "Syntax error");
  }();
  put_trx(&reply, trx_word(session));
  return reply;
}

// Parses the column list into a local table and stores it at the very end, so a refusal leaves
// nothing behind. An entry is either a column with its constraints or a PRIMARY KEY list.
bytes peer_demo::create(int32_t stmt_id, const std::vector<std::string>& t, bool dry) {
  if (tables_.count(t[2]) != 0) return error(-2124, "Duplicate object name [" + t[2] + "]");
  table tb;
  tb.name = t[2];
  if (t.size() < 4 || t[3] != "(") return error(-2007, "Syntax error: ( expected after the table name");
  size_t i = 4;
  int key_cols = 0;
  for (;;) {
    // The names are looked up among the columns read so far, so the list has to follow the columns
    // it names. key_seq counts from 1 in the order given: PRIMARY KEY (B, A) makes B 1 and A 2.
    if (i + 2 < t.size() && t[i] == "PRIMARY" && t[i + 1] == "KEY" && t[i + 2] == "(") {
      // PRIMARY KEY (c, ...): the table's key.
      if (key_cols != 0) return error(-2007, "Syntax error: a second primary key");
      for (i += 3; i < t.size() && t[i] != ")"; ++i) {
        if (t[i] == ",") continue;
        size_t j = 0;
        while (j < tb.cols.size() && tb.cols[j].name != t[i]) ++j;
        if (j == tb.cols.size()) return error(-2111, "Invalid column name [" + t[i] + "]");
        if (tb.cols[j].key_seq != 0) return error(-2007, "Syntax error: column [" + t[i] + "] twice in the key");
        tb.cols[j].key_seq = ++key_cols;
        tb.cols[j].not_null = true;
      }
      if (i >= t.size() || key_cols == 0) return error(-2007, "Syntax error: key columns expected");
      ++i;
    } else {
      column c;
      if (i >= t.size()) return error(-2007, "Syntax error: a column expected");
      c.name = t[i++];
      const int32_t type_code = type_of(t, &i, &c);
      if (type_code == -6121) return error(type_code, "Precision is out of range for column [" + c.name + "]");
      if (type_code != 0) return error(type_code, "Unknown type of column [" + c.name + "]");
      // The constraints may come in any order and repeat. PRIMARY KEY on a column implies NOT
      // NULL.
      for (;;) {
        if (i + 1 < t.size() && t[i] == "NOT" && t[i + 1] == "NULL") {
          c.not_null = true;
          i += 2;
        } else if (i < t.size() && t[i] == "NULL") {
          ++i;
        } else if (i + 1 < t.size() && t[i] == "PRIMARY" && t[i + 1] == "KEY") {
          if (key_cols != 0) return error(-2007, "Syntax error: a second primary key");
          c.key_seq = ++key_cols;
          c.not_null = true;
          i += 2;
        } else {
          break;
        }
      }
      for (const column& o : tb.cols)
        if (o.name == c.name) return error(-2124, "Duplicate column name [" + c.name + "]");
      tb.cols.push_back(c);
    }
    if (i < t.size() && t[i] == ",") {
      ++i;
      continue;
    }
    if (i < t.size() && t[i] == ")") {
      ++i;
      break;
    }
    return error(-2007, "Syntax error: , or ) expected in the column list");
  }
  if (i < t.size() && t[i] == ";") ++i;
  if (i != t.size() || tb.cols.empty()) return error(-2007, "Syntax error: unexpected text after the column list");
  if (key_cols != 0)
    for (const column& c : tb.cols)
      if (c.key_seq != 0 && class_of_col(c) == 'X')
        return error(-2007, "Syntax error: key column [" + c.name + "] must be a number or a text");
  // The statement is valid. The empty answer is what refuse_unreadable takes as accepted, and it
  // comes before an id is used up or the table is stored.
  if (dry) return {};
  tb.id = next_table_id_++;
  mark_encrypted(tb);
  tables_[tb.name] = tb;
  exec_reply r;
  r.stmt_id = stmt_id;
  r.stmt_type = 128;
  return encode_exec_reply(r);
}

// Takes the column names from the tokens and the values from the text. The rows are built
// completely and checked by admit_rows before the transaction is touched, so a refused statement
// adds no rows.
bytes peer_demo::insert(int32_t stmt_id, const std::vector<std::string>& t, const std::string& sql,
                        const std::vector<std::vector<param_value>>* rows, int64_t session, bool autocommit) {
  auto it = tables_.find(t[2]);
  if (it == tables_.end()) return error(-2106, "Invalid table or view name [" + t[2] + "]");
  table& tb = it->second;
  std::vector<size_t> target;
  size_t i = 3;
  if (i < t.size() && t[i] == "(") {
    // target maps a place in the tuple to a column: for a table A, B, C the list (B, A) gives 1,
    // 0. C is then not filled and stays NULL.
    for (++i; i < t.size() && t[i] != ")"; ++i) {
      if (t[i] == ",") continue;
      size_t j = 0;
      while (j < tb.cols.size() && tb.cols[j].name != t[i]) ++j;
      if (j == tb.cols.size()) return error(-2111, "Invalid column name [" + t[i] + "]");
      target.push_back(j);
    }
  } else {
    for (size_t j = 0; j < tb.cols.size(); ++j) target.push_back(j);
  }
  std::vector<std::vector<literal>> tuples;
  std::string why;
  if (!values_of(sql, &tuples, &why)) return error(-2007, "Syntax error: " + why);
  for (const auto& tu : tuples)
    if (tu.size() != target.size()) return error(-2007, "Syntax error: the values do not match the columns");
  const size_t n_params = params_in(tuples);
  if (n_params > 0 && tuples.size() != 1) return error(-2007, "Syntax error: parameters in more than one row");
  // Rows to add: one per parameter row, or one per tuple of literals.
  std::vector<std::vector<cell>> added_rows;
  const std::vector<std::vector<param_value>> none;
  const auto& prows = rows != nullptr ? *rows : none;
  // VALUES (?, ?) with three parameter rows adds three rows, and VALUES (1), (2) adds two. With
  // parameters the single tuple serves as the pattern for each row.
  const size_t n_rows = n_params > 0 ? prows.size() : tuples.size();
  for (size_t r = 0; r < n_rows; ++r) {
    const std::vector<literal>& tu = tuples[n_params > 0 ? 0 : r];
    if (n_params > 0 && prows[r].size() != n_params)
      return error(-6001, "parameter count differs from the columns");
    // Cells start as NULL, so columns not named and NULL literals need no action. Whether NULL is
    // allowed is left to admit_rows.
    std::vector<cell> row(tb.cols.size());
    size_t next_param = 0;
    for (size_t k = 0; k < tu.size(); ++k) {
      cell& c = row[target[k]];
      const column& cd = tb.cols[target[k]];
      if (tu[k].kind == literal::NUL) continue;
      if (tu[k].kind != literal::PARAM) {
        const int32_t code = literal_value(tu[k], cd, &c.v, &why);
        if (code != 0) return error(code, why);
        c.null = false;
        continue;
      }
      // next_param moves on for a ? alone; in VALUES (1, ?) the first parameter belongs to the
      // second column.
      const param_value& v = prows[r][next_param++];
      if (v.kind == param_value::NUL) continue;
      c.null = false;
      if (v.kind == param_value::LOCATOR) {
        int64_t id = 0;
        // The id follows the kind byte of the locator, low byte first, as put_data2 and lob_form
        // write it.
        for (int b = 0; b < 8; ++b) id |= static_cast<int64_t>(v.v.at(1 + b)) << (8 * b);
        auto lit = lobs_.find(id);
        if (lit == lobs_.end()) return error(-6001, "unknown LOB in a parameter");
        // The bytes are copied, because the value sent ahead is dropped once the statement goes on
        // to other values, while the row has to keep its own.
        c.v = lit->second;
      } else {
        c.v = v.v;
      }
      // A BFILE value is kept with an id of its own (the alias, the file
      // name and ten characters of id), as fetched values carry one.
      if (cd.type == 2 && cd.prec == 512 && cd.scale == 6) c.v = bfile_with_id(c.v, next_bfile_id_++);
      // A LOB above inrow_max also gets an id in lobs_, under which the client reads it; the cell
      // keeps the bytes as well. note_stored feeds the counters by which on decides to sweep.
      if (is_lob(cd.type) && c.v.size() > opt_.inrow_max) {
        c.lob_id = next_lob_++;
        lobs_[c.lob_id] = c.v;
        note_stored(c.v.size());
      }
    }
    added_rows.push_back(std::move(row));
  }
  // The keys and NOT NULL columns take every row, then the rows join the
  // session's transaction (committed at once with autocommit).
  key_set keys(*this, tb, session);
  std::vector<row_warn> refused;
  // Refused rows are gathered only for parameter rows sent with the flag that execute reads. In
  // the other cases the first refused row fails the statement and no row is added.
  const int32_t code = admit_rows(keys, &added_rows, n_params > 0 && ign_bp_err_ ? &refused : nullptr, &why);
  if (code != 0) return error(code, why);
  tx_table& tx = *own_tx(session, tb, true);
  const int64_t added = static_cast<int64_t>(added_rows.size());
  for (auto& r : added_rows) tx.added.push_back(std::move(r));
  // An uncommitted row gets a provisional ROWID above OWN_ROWID_BASE. With autocommit the final
  // one is its position counted from 1, which has to be worked out before end_tx empties the list:
  // 10 rows in the table and 3 pending, one of them empty, give 12.
  int64_t last = OWN_ROWID_BASE + static_cast<int64_t>(tx.added.size());
  if (autocommit) {
    last = static_cast<int64_t>(tb.rows.size());
    for (const auto& r : tx.added) last += r.empty() ? 0 : 1;
    end_tx(session, true);
  }
  exec_reply r;
  r.stmt_id = stmt_id;
  r.stmt_type = 157;
  r.rows = added;
  r.part = make_rowid(1, 2, last);
  add_refused(&r, refused);
  return encode_exec_reply(r);
}

// Passes the rows through the key check in order and keeps the admitted ones. With a refused list,
// k is the row's index in the request as sent, not among those kept. On an error return some rows
// have already been moved out, so the caller must discard the whole list.
int32_t peer_demo::admit_rows(key_set& keys, std::vector<row_t>* rows, std::vector<row_warn>* refused,
                              std::string* why) {
  std::vector<row_t> kept;
  for (size_t k = 0; k < rows->size(); ++k) {
    const int32_t code = keys.admit((*rows)[k], nullptr, why);
    if (code == 0) {
      kept.push_back(std::move((*rows)[k]));
      continue;
    }
    if (refused == nullptr) return code;
    refused->push_back(row_warn{static_cast<uint32_t>(k), code, why->substr(0, 512)});
  }
  *rows = std::move(kept);
  return 0;
}

// Appends the warning block behind the row id already in r->part, so it must be called after that
// is set. Without refused rows the reply is unchanged.
void peer_demo::add_refused(exec_reply* r, const std::vector<row_warn>& refused) {
  if (refused.empty()) return;
  r->ret = 121;
  writer w;
  put_warn_block(w, refused);
  r->part.insert(r->part.end(), w.b.begin(), w.b.end());
}

// A LOB column also carries its table id and its number counted from 1, the values by which a
// later request can name a LOB that is kept inside its row.
desc_rec peer_demo::describe_col(const table& tb, size_t j) {
  desc_rec d = describe(tb.cols[j], tb.name);
  if (is_lob(d.type)) {
    d.flags = static_cast<uint16_t>(d.flags | 0x0002);
    d.table_id = table_id_of(tb);
    d.col_id = static_cast<int16_t>(j + 1);
  }
  return d;
}

// Writes the locator of a LOB cell: kind, id and length, then the optional fields, and for a value
// in its row the bytes themselves. Kind 2 refers to lobs_ by id; kind 1 has an id made from
// INROW_LOB_BASE and the row id, which is not a key of lobs_.
bytes peer_demo::lob_form(const result& rs, size_t col, size_t row, const cell& c) {
  const column& cd = rs.t->cols[col];
  const bool out = c.lob_id >= 0;
  const bytes& v = c.v;
  writer w;
  const int64_t id = out ? c.lob_id : INROW_LOB_BASE + rs.rowid(static_cast<int64_t>(row));
  w.u8(out ? 2 : 1).u64(static_cast<uint64_t>(id));
  // The length counts characters for a CLOB stored outside its row and bytes otherwise; for a
  // value in its row it has to match the bytes that follow.
  const int64_t len = out && cd.type == 19 ? chars_of(v, 0, v.size()) : static_cast<int64_t>(v.size());
  w.u32(static_cast<uint32_t>(len));
  if (out || opt_.ext) w.u16(0).u16(0).i32(0);
  if (opt_.ext) {
    w.i32(table_id_of(*rs.t)).u16(static_cast<uint16_t>(col + 1));
    const int64_t rowid = rs.rowid(static_cast<int64_t>(row));
    if (opt_.level < 9)
      w.u64(static_cast<uint64_t>(rowid));
    else
      w.raw(make_rowid(1, 2, rowid));
    w.u64(0);
  }
  if (!out) w.raw(v);
  return w.b;
}

// Encodes n rows from the 0-based index first, either row by row or as a column package when
// opt_.batch is set. Only the package can fail, with the reason in *why.
bool peer_demo::rows_part(result& rs, int64_t first, int64_t n, writer& w, std::string* why) {
  std::vector<std::vector<std::optional<bytes>>> out;
  for (int64_t k = first; k < first + n; ++k) {
    std::vector<std::optional<bytes>> row;
    for (size_t j : rs.cols) {
      const cell& c = rs.row(k)[j];
      if (c.null)
        row.push_back(std::nullopt);
      else if (is_lob(rs.t->cols[j].type))
        row.push_back(lob_form(rs, j, static_cast<size_t>(k), c));
      else
        row.push_back(c.v);
    }
    out.push_back(std::move(row));
  }
  if (!opt_.batch) {
    rows_opt ro;
    ro.level = opt_.level;
    ro.rowid_base = first + 1;
    // Committed rows without gaps have consecutive ROWIDs, so one encoding with a single base is
    // enough; the rows from index 0 start at ROWID 1.
    if (rs.live.empty() && first + n <= rs.committed) {
      w.raw(encode_rows(out, ro));
      return true;
    }
    for (size_t k = 0; k < out.size(); ++k) {  // ROWIDs with gaps where rows were deleted, the session's own rows
      ro.rowid_base = rs.rowid(first + static_cast<int64_t>(k));
      w.raw(encode_rows({out[k]}, ro));
    }
    return true;
  }
  std::vector<uint16_t> types;
  for (size_t j : rs.cols) {
    const column& c = rs.t->cols[j];
    const bool str = c.type <= 2 || c.type == 17 || c.type == 18;
    // A ciphertext is a string of bytes: columns of other types carry it
    // as VARBINARY.
    types.push_back(static_cast<uint16_t>(c.key_id != 0 && !str ? 18 : c.type));
  }
  bytes pkg;
  if (!encode_package(types, out, &pkg, why)) return false;
  w.raw(pkg);
  return true;
}

// Answers a SELECT with the column descriptions and as many first rows as opt_.first_rows and the
// reply size permit. rs.sent remembers how far the client has been served.
bytes peer_demo::result_reply(int32_t stmt_id, result& rs) {
  const int64_t total = rs.total();
  int64_t n = std::min<int64_t>(opt_.first_rows, total);
  exec_reply r;
  r.stmt_id = stmt_id;
  r.stmt_type = 160;
  r.updatable = 1;  // a SELECT of one table
  r.cols = static_cast<uint16_t>(rs.cols.size());
  r.rows = opt_.unknown_total && n < total ? TOTAL_UNKNOWN : total;
  r.rows_in_reply = static_cast<uint32_t>(n);
  r.form = opt_.batch ? 2 : 0;
  r.col_pos = 0xFFFF;
  writer w;
  std::vector<const column*> shown;
  for (size_t j : rs.cols) {
    put_desc(w, describe_col(*rs.t, j));
    shown.push_back(&rs.t->cols[j]);
  }
  w.raw(trees_of(shown));
  std::string why;
  int64_t sent = 0;
  // No row at all when the first does not fit: the client fetches it.
  if (n > 0 && !rows_that_fit(rs, 0, n, 64 + r.print.size() + w.b.size() + 64, 0, w, &sent, &why))
    return error(-6001, why);
  // Fewer rows fitted than planned, so the counts set above are corrected; a result that was to go
  // out whole may now have an unknown total.
  if (sent < n) {
    r.rows = opt_.unknown_total ? TOTAL_UNKNOWN : total;
    r.rows_in_reply = static_cast<uint32_t>(sent);
  }
  n = sent;
  rs.sent = n;
  // A whole result of committed rows can be answered from the client's
  // cache until its table changes.
  if (opt_.rs_cache && n == total && rs.mine.empty() && rs.own.empty()) {
    // Taken before the cache block is written, so it is the offset in the reply at which the rows
    // end and the block begins.
    r.cache_end = static_cast<uint32_t>(64 + r.print.size() + w.b.size());
    w.u16(1).i32(table_id_of(*rs.t)).u64(static_cast<uint64_t>(rs.t->stamp));
  }
  r.part = w.b;
  return encode_exec_reply(r);
}

// Tests before subtracting because the sizes are unsigned and would wrap. A limit of 32768 with
// 128 bytes used leaves 31616.
size_t peer_demo::room_after(size_t used) const {
  // A status block a decorated reply may add after the rows.
  constexpr size_t TAIL = 1024;
  return reply_max_ > used + TAIL ? reply_max_ - used - TAIL : 0;
}

// Encodes the rows, measures them and tries again with fewer until they fit. least is the number
// sent even if they do not fit: fetch passes 1 so that it makes progress, result_reply passes 0.
// With 100 rows taking 60000 bytes and room for 30000 the next try is 50. n drops by at least one
// per pass until it reaches least, so the loop ends.
bool peer_demo::rows_that_fit(result& rs, int64_t first, int64_t n, size_t used, int64_t least, writer& w,
                              int64_t* sent, std::string* why) {
  const size_t room = room_after(used);
  for (;;) {
    if (n == 0) {
      *sent = 0;
      return true;
    }
    writer part;
    if (!rows_part(rs, first, n, part, why)) return false;
    if (part.b.size() <= room || n <= least) {
      w.raw(part.b);
      *sent = n;
      return true;
    }
    // Fewer rows, by the share of them that fits (at least one fewer).
    const int64_t fewer = static_cast<int64_t>(static_cast<double>(n) * static_cast<double>(room) /
                                               static_cast<double>(part.b.size()));
    n = std::max<int64_t>(least, std::min(fewer, n - 1));
  }
}

// Positions in the request count from 1. A start outside the result, which covers an empty result,
// is answered with -7036 and the total. Asking for 50 rows from 91 of 100 gives 10, before the
// limits per reply. rs.sent keeps the furthest row delivered and does not move back.
bytes peer_demo::fetch(const bytes& req) {
  const header h = decode_header(req.data());
  auto it = results_.find(h.stmt_id);
  if (it == results_.end()) return error(-6001, "no open result");
  result& rs = it->second;
  const int64_t first = i64_at(h, 20);
  const int64_t count = i64_at(h, 28);
  const int64_t total = rs.total();
  if (first < 1 || first > total || count < 1) return encode_fetch_reply(-7036, total, 0, {});
  int64_t n = std::min<int64_t>({count, total - first + 1, static_cast<int64_t>(opt_.max_reply_rows)});
  writer w;
  std::string why;
  if (!rows_that_fit(rs, first - 1, n, 64, 1, w, &n, &why)) return error(-6001, why);
  rs.sent = std::max<int64_t>(rs.sent, first - 1 + n);
  const int64_t shown = opt_.unknown_total && first - 1 + n < total ? TOTAL_UNKNOWN : total;
  return encode_fetch_reply(0, shown, static_cast<uint32_t>(n), w.b);
}

// Appends one piece to a value sent ahead of its statement. An id of -1 or an unknown one starts a
// new value, and the returned locator carries the id to send with the next piece. In it byte 0 is
// the kind, bytes 1 to 8 the id and bytes 9 to 12 the length so far.
bytes peer_demo::put_data2(const bytes& req) {
  reader r(req, 64);
  const uint8_t kind = r.left() > 0 ? r.p[r.at] : 0;
  bytes loc = r.raw(kind == 4 ? 29 : 21);
  const uint32_t n = r.u32();
  r.u32();
  bytes data = r.raw(n);
  if (!r.ok) return error(-6001, "bad PUT_DATA2");
  int64_t id = 0;
  for (int b = 0; b < 8; ++b) id |= static_cast<int64_t>(loc[1 + b]) << (8 * b);
  if (id == -1 || lobs_.count(id) == 0) {
    const int32_t stmt = decode_header(req.data()).stmt_id;
    // The first piece of a new value is the point where values the statement has already used may
    // go; those still waiting for an execution stay.
    drop_temps(cur_session_, stmt, true);
    id = next_lob_++;
    lobs_[id] = {};
    temps_[id] = temp_lob{cur_session_, stmt, false};
  }
  bytes& v = lobs_[id];
  v.insert(v.end(), data.begin(), data.end());
  // The character total counted for the shorter value no longer holds.
  marks_.erase(id);
  loc[0] = 2;
  for (int b = 0; b < 8; ++b) loc[1 + b] = static_cast<uint8_t>(static_cast<uint64_t>(id) >> (8 * b));
  for (int b = 0; b < 4; ++b) loc[9 + b] = static_cast<uint8_t>(v.size() >> (8 * b));
  for (int b = 13; b < 21; ++b) loc[b] = 0;
  header a;
  return message(a, loc);
}

// The bytes of the character at v[i] (i < end) in the store's code page,
// as the server counts its characters: in GB18030 a lead byte 0x81-0xFE
// starts two bytes when the byte after it is 0x40-0xFE other than 0x7F
// (a two-byte code's second byte), else four (a four-byte code's second
// byte is a digit; any other byte is taken alike), and every other byte
// (0x80 and 0xFF too) is one; in UTF-8 the lead byte gives the width.  A
// character that end cuts is counted whole, as the bytes it starts.
size_t peer_demo::char_width(const bytes& v, size_t i, size_t end) const {
  const uint8_t c = v[i];
  if (opt_.code_page == 1) return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (c < 0x81 || c == 0xFF) return 1;
  if (i + 1 >= end) return 2;
  const uint8_t d = v[i + 1];
  return d >= 0x40 && d <= 0xFE && d != 0x7F ? 2 : 4;
}

// from must be a character boundary, or the widths are read from the middle of a character. A last
// character cut by to still counts as one.
int64_t peer_demo::chars_of(const bytes& v, size_t from, size_t to) const {
  int64_t n = 0;
  for (size_t i = from; i < to; ++n) i += char_width(v, i, to);
  return n;
}

// Finds the nearest known boundary at or before a character offset, so that a read need not count
// from the start. every[k] is the byte where character (k + 1) * MARK_STEP begins: an offset of
// two and a half steps uses every[1]. The place where the last read stopped is taken if it is
// closer.
peer_demo::char_mark peer_demo::mark_before_chars(const lob_marks& m, int64_t chars) {
  char_mark best;
  const size_t n = chars <= 0 ? 0 : std::min(static_cast<size_t>(chars / MARK_STEP), m.every.size());
  if (n > 0) best = char_mark{m.every[n - 1], static_cast<int64_t>(n) * MARK_STEP};
  if (m.at.chars <= chars && m.at.chars > best.chars) best = m.at;
  return best;
}

// The same search by byte. every is in ascending order, so upper_bound gives the number of marks
// at or before the byte.
peer_demo::char_mark peer_demo::mark_before_byte(const lob_marks& m, size_t byte) {
  char_mark best;
  const size_t n = static_cast<size_t>(std::upper_bound(m.every.begin(), m.every.end(), byte) - m.every.begin());
  if (n > 0) best = char_mark{m.every[n - 1], static_cast<int64_t>(n) * MARK_STEP};
  if (m.at.byte <= byte && m.at.byte > best.byte) best = m.at;
  return best;
}

// Stops at the end of the value when it has fewer characters. The min is needed because a
// character cut at the end is counted at full width and would step past it.
size_t peer_demo::byte_of_char(const bytes& v, int64_t chars) const {
  size_t i = 0;
  for (int64_t k = 0; k < chars && i < v.size(); ++k) i += char_width(v, i, v.size());
  return std::min(i, v.size());
}

// Overwrites as many units as the data holds, characters for a CLOB and bytes otherwise. Five
// bytes at position 8 of a 10-byte BLOB replace two and make it 13 long. Erase and insert are used
// because the old and new characters may differ in width. An empty optional means success; on an
// error v is unchanged.
std::optional<bytes> peer_demo::write_units(bytes& v, bool clob, int64_t pos, const bytes& data) {
  const int64_t len = clob ? chars_of(v, 0, v.size()) : static_cast<int64_t>(v.size());
  if (pos < 0 || pos > len) return offset_error();
  const size_t at = clob ? byte_of_char(v, pos) : static_cast<size_t>(pos);
  const size_t end = clob ? byte_of_char(v, pos + chars_of(data, 0, data.size()))
                          : std::min(v.size(), at + data.size());
  // Compares the size after the write, that is without the replaced part. A lob_max of 0 means no
  // limit.
  if (opt_.lob_max != 0 && v.size() - (end - at) + data.size() > opt_.lob_max)
    return error(LOB_TOO_LONG, "Too long string");
  v.erase(v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(end));
  v.insert(v.begin() + static_cast<long>(at), data.begin(), data.end());
  return std::nullopt;
}

void peer_demo::lob_limit(size_t bytes) {
  std::lock_guard<std::mutex> g(mu_);
  opt_.lob_max = bytes;
}

// Both limits can change while connections are open. They apply from the next request, since
// requests hold the same lock.
void peer_demo::reply_rows(uint32_t first, uint32_t per_fetch) {
  std::lock_guard<std::mutex> g(mu_);
  opt_.first_rows = first;
  opt_.max_reply_rows = per_fetch;
}

bytes peer_demo::offset_error() { return error(-9110, "invalid lob data offset"); }

// Cuts the value at its second colon before adding the id, so a value that already has one gets it
// replaced. "dir:a.txt" with id 7 becomes "dir:a.txt:" followed by 7 right-aligned in ten places.
bytes peer_demo::bfile_with_id(const bytes& v, int32_t id) {
  std::string t(v.begin(), v.end());
  const size_t colon = t.find(':');
  if (colon != std::string::npos) {
    const size_t second = t.find(':', colon + 1);
    if (second != std::string::npos) t.resize(second);
  }
  char idt[16];
  std::snprintf(idt, sizeof idt, ":%10d", id);
  t += idt;
  return bytes(t.begin(), t.end());
}

// GET_LOB_DATA of a BFILE: kind, 0-based offset, count, alias and file
// name (16-bit lengths), id.  The file is bfile_dir/alias/name; the reply
// is the end flag, the length and the bytes (ret 100 past the end), with
// bfile_over extra bytes when asked to misbehave.
bytes peer_demo::bfile_read(const bytes& req) {
  reader r(req, 64);
  r.u8();
  const uint64_t off = r.u64();
  const uint32_t want = r.u32();
  const bytes dir = r.raw(r.u16());
  const bytes file = r.raw(r.u16());
  r.u32();
  const std::string d(dir.begin(), dir.end()), f(file.begin(), file.end());
  if (opt_.record) bfile_counts_.push_back(want);  // under the store's lock, as every request
  // An alias or name that is empty or contains a slash or two dots is refused, so the path built
  // below names a file directly inside the alias directory. The answer is the same as for a file
  // that does not exist.
  if (opt_.bfile_dir.empty() || d.empty() || f.empty() || d.find("..") != std::string::npos ||
      f.find("..") != std::string::npos || d.find('/') != std::string::npos || f.find('/') != std::string::npos)
    return error(-7009, "no such file");
  std::FILE* fp = std::fopen((opt_.bfile_dir + "/" + d + "/" + f).c_str(), "rb");
  if (fp == nullptr) return error(-7009, "no such file");
  bytes content;
  uint8_t chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, fp)) > 0) content.insert(content.end(), chunk, chunk + got);
  std::fclose(fp);
  header a;
  // Tested first so that the range below starts inside the content. An empty file gives 100
  // already at offset 0.
  if (off >= content.size()) {
    a.ret = 100;
    return message(a, {});
  }
  // With 100 bytes, offset 90 and 20 wanted, to is 100: ten bytes go out and the end flag is 1.
  const size_t to = std::min<size_t>(content.size(), static_cast<size_t>(off) + want);
  bytes piece(content.begin() + static_cast<long>(off), content.begin() + static_cast<long>(to));
  piece.insert(piece.end(), opt_.bfile_over, 'x');
  writer w;
  w.u8(to == content.size() ? 1 : 0).i32(static_cast<int32_t>(piece.size())).raw(piece);
  return message(a, w.b);
}

std::vector<uint32_t> peer_demo::bfile_counts() {
  std::lock_guard<std::mutex> g(mu_);
  return bfile_counts_;
}

// Serves the commands on values in lobs_. The reader goes through the request by position, so
// fields that are not used must still be read, in their order and with their width. Positions and
// lengths count characters when the CLOB flag is set and bytes otherwise.
bytes peer_demo::lob_cmd(uint16_t cmd, const bytes& req) {
  const header h = decode_header(req.data());
  reader r(req, 64);
  header a;
  writer w;
  // Lengths take 8 bytes with opt_.lob64 and 4 without; the same option sets the width of offsets
  // and lengths read from the requests.
  auto len_out = [&](int64_t v) {
    if (opt_.lob64)
      w.u64(static_cast<uint64_t>(v));
    else
      w.u32(static_cast<uint32_t>(v));
  };
  if (cmd == 32 && h.at(20) == 1) return bfile_read(req);
  switch (cmd) {
    case 29: {  // GET_LOB_LEN: CLOB flag, id, start words
      const uint8_t clob = r.u8();
      const int64_t id = static_cast<int64_t>(r.u64());
      auto it = lobs_.find(id);
      if (it == lobs_.end()) return error(-6001, "unknown LOB");
      const bytes& v = it->second;
      if (!clob) {
        len_out(static_cast<int64_t>(v.size()));
        return message(a, w.b);
      }
      // Counted once (from the last boundary known), kept until it changes.
      lob_marks& m = marks_[id];
      // A negative total means not counted yet. Erasing the value's marks_ entry on a change is
      // what brings the counting back.
      if (m.total < 0) {
        const char_mark from = mark_before_byte(m, v.size());
        m.total = from.chars + chars_of(v, from.byte, v.size());
      }
      len_out(m.total);
      return message(a, w.b);
    }
    case 32: {  // GET_LOB_DATA: CLOB flag, table, column, id, words, length, offset, amount, ROWID
      const uint8_t clob = r.u8();
      const int32_t tab = r.i32();
      const int16_t col = static_cast<int16_t>(r.u16());
      const int64_t id = static_cast<int64_t>(r.u64());
      r.raw(2 + 2 + 4 + 2 + 4);
      if (opt_.lob64) r.u64(); else r.u32();
      const int64_t off = opt_.lob64 ? static_cast<int64_t>(r.u64()) : r.u32();
      const uint32_t want = r.u32();
      const bytes rid = opt_.ext ? r.raw(opt_.level < 9 ? 8 : 12) : bytes{};
      auto it = lobs_.find(id);
      // A value kept in its row is found by its row reference, as a write
      // into it finds it: the value the session sees there now.
      lob_marks in_row_marks;
      const bytes* found = it != lobs_.end() ? &it->second : nullptr;
      if (found == nullptr && tab != -1) {
        in_row_ref at{};
        if (auto refused = in_row_cell(tab, col, rid, id, cur_session_, &at)) return *refused;
        // A cell with an id that is still stored is read from lobs_; otherwise the bytes in the
        // cell serve.
        auto stored = at.c->lob_id >= 0 ? lobs_.find(at.c->lob_id) : lobs_.end();
        found = stored != lobs_.end() ? &stored->second : &at.c->v;
      }
      if (found == nullptr) return error(-6001, "unknown LOB");
      const bytes& v = *found;
      if (!clob) {
        const size_t from = std::min<size_t>(static_cast<size_t>(off), v.size());
        if (from >= v.size()) {
          a.ret = 100;
          return message(a, {});
        }
        // The piece may be shorter than asked when the reply has no room for more. The end flag
        // then stays off, as to is below the size.
        const size_t to = std::min<size_t>({from + want, v.size(), from + room_after(64 + 64)});
        bytes piece(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to));
        return encode_lob_read_reply(to == v.size(), piece, 0, static_cast<int32_t>(to), off, opt_.lob64,
                                     std::nullopt);
      }
      // Characters from the last boundary known at or before the offset.
      lob_marks& lm = it != lobs_.end() ? marks_[id] : in_row_marks;
      // Values from lobs_ keep their marks for later reads, while those of a value in its row last
      // for this request.
      const char_mark m = mark_before_chars(lm, off);
      size_t from = m.byte;
      int64_t k = m.chars;
      // Walks character by character from the mark to the offset and notes boundaries on the way,
      // so the next read further on starts closer.
      while (k < off && from < v.size()) {
        from += char_width(v, from, v.size());
        note_mark(lm, from, ++k, v.size());
      }
      if (from >= v.size()) {
        a.ret = 100;
        return message(a, {});
      }
      // Whole characters, as many as asked and the link carries.
      const size_t cap = std::min(v.size(), from + room_after(64 + 64));
      const int64_t first = k;
      size_t to = from;
      while (k < off + static_cast<int64_t>(want) && to < v.size()) {
        // next is the end of the whole character. If it lies beyond cap the piece ends before it,
        // so no character is split between two replies. The min lets a last character that the
        // value itself cuts go out as it is.
        const size_t next = std::min(v.size(), to + char_width(v, to, v.size()));
        if (next > cap) break;
        to = next;
        note_mark(lm, to, ++k, v.size());
      }
      const int64_t got = k - first;
      // Reading a value in order thus goes on from here rather than from an earlier mark.
      lm.at = char_mark{to, k};
      bytes piece(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to));
      return encode_lob_read_reply(to == v.size(), piece, 0, static_cast<int32_t>(to), off, opt_.lob64,
                                   std::optional<int32_t>(static_cast<int32_t>(got)));
    }
    case 15: {  // GET_DATA: kind, table, column, id, start words, resume words, wanted
      r.u8();
      r.u32();
      r.u16();
      const int64_t id = static_cast<int64_t>(r.u64());
      r.raw(8);
      r.u16();
      const int32_t at = r.i32();
      r.u16();
      const uint32_t want = r.u32();
      auto it = lobs_.find(id);
      if (it == lobs_.end() || at < 0) return error(-6001, "unknown LOB");
      const bytes& v = it->second;
      // This command resumes by byte offset and counts the wanted amount in bytes, unlike the CLOB
      // branch of command 32.
      const size_t from = std::min<size_t>(static_cast<size_t>(at), v.size());
      size_t to = std::min<size_t>({from + want, v.size(), from + room_after(64 + 64)});
      if (to > from && to < v.size()) {
        // Back to the last character boundary at or before it, found
        // from the last one known.
        lob_marks& lm = marks_[id];
        const char_mark m = mark_before_byte(lm, to);
        size_t i = m.byte;
        int64_t k = m.chars;
        for (;;) {
          const size_t next = i + char_width(v, i, v.size());
          if (next > to) break;
          i = next;
          note_mark(lm, i, ++k, v.size());
        }
        lm.at = char_mark{i, k};
        // The boundary found may lie before from when not even one character fits. The max then
        // makes the piece empty instead of giving it an end before its start.
        to = std::max(i, from);
      }
      bytes piece(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to));
      return encode_get_data_reply(to == v.size(), piece, 0, static_cast<int32_t>(to), 0);
    }
    case 24: {  // GET_DATA_ARR: per entry CLOB flag, table, column, id, start words
      // The values asked, as many of them as the link carries.
      const uint16_t k = h.get_u16(24);
      uint16_t given = 0;
      for (uint16_t i = 0; i < k; ++i) {
        r.u8();
        r.u32();
        r.u16();
        const int64_t id = static_cast<int64_t>(r.u64());
        r.raw(8);
        auto it = lobs_.find(id);
        const bytes& v = it == lobs_.end() ? bytes{} : it->second;
        // Stops at the first value that does not fit, counting the 4 bytes of its length; the
        // number actually given goes into the header below. An unknown id is sent as an empty
        // value so that the entries keep their order.
        if (w.b.size() + 4 + v.size() > room_after(64)) break;
        w.lv32(v);
        ++given;
      }
      a.put_u16(20, given);
      return message(a, w.b);
    }
    case 30: {  // SET_LOB_DATA: CLOB flag, first/last, id, words, position, data
      const uint8_t clob = r.u8();
      r.u8();
      const int64_t id = static_cast<int64_t>(r.u64());
      r.raw(2 + 2 + 4 + 2 + 4);
      if (opt_.lob64) r.u64(); else r.u32();
      r.u32();
      r.u16();
      r.raw(opt_.level < 9 ? 8 : 12);
      const int64_t pos = opt_.lob64 ? static_cast<int64_t>(r.u64()) : r.u32();
      const bytes data = r.lv32_bytes();
      auto it = lobs_.find(id);
      int64_t lid = id;
      // An unknown id starts a new value, and a new value is empty, so position 0 is the one place
      // to write.
      if (it == lobs_.end() && pos != 0) return offset_error();
      if (it == lobs_.end()) {
        lid = next_lob_++;
        it = lobs_.emplace(lid, bytes{}).first;
        // The entry in temps_ keeps sweep_lobs from removing a value that no row names yet, and
        // ties it to the statement and session.
        temps_[lid] = temp_lob{cur_session_, h.stmt_id, false};
      }
      // The write can shift the characters behind it, so known boundaries and the total are
      // discarded before it.
      marks_.erase(lid);
      if (auto refused = write_units(it->second, clob != 0, pos, data)) return *refused;
      const int64_t units = clob ? chars_of(data, 0, data.size()) : static_cast<int64_t>(data.size());
      w.i32(static_cast<int32_t>(units)).u64(static_cast<uint64_t>(lid)).u16(0).u16(0).i32(0).u16(0).i32(0);
      // The last field is the position just after the written data, in the same units as pos.
      len_out(pos + units);
      return message(a, w.b);
    }
    case 31: {  // LOB_TRUNCATE: CLOB flag, id, words, row reference, new length
      const uint8_t clob = r.u8();
      const int64_t id = static_cast<int64_t>(r.u64());
      r.raw(8);
      r.u32();
      r.u16();
      r.raw(opt_.level < 9 ? 8 : 12);
      const int64_t nl = opt_.lob64 ? static_cast<int64_t>(r.u64()) : r.u32();
      auto it = lobs_.find(id);
      if (it == lobs_.end()) return error(-6001, "unknown LOB");
      bytes& v = it->second;
      marks_.erase(id);
      // The new length is in characters for a CLOB. A length beyond the end leaves the value as it
      // is, since both branches stop at its size.
      const size_t at = clob ? byte_of_char(v, nl) : std::min<size_t>(static_cast<size_t>(nl), v.size());
      v.resize(std::min(at, v.size()));
      len_out(clob ? chars_of(v, 0, v.size()) : static_cast<int64_t>(v.size()));
      w.u64(static_cast<uint64_t>(id));
      return message(a, w.b);
    }
    default:
      return plain();
  }
}

}  // namespace qzp
