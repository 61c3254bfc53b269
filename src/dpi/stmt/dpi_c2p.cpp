// Constant-to-parameter rewriting.  The cached text is cut into words by
// the client lexer (string bodies decoded); one walk over every word
// copies what stays, turns constants into typed parameters and classifies
// the statement.  What stays as written: numbers after ORDER BY / GROUP BY
// and LIMIT, a comparison of two numbers ("1 = 1"), ROWNUM compared with
// a number, and quoted identifiers.  DATE, TIME, DATETIME, TIMESTAMP and
// INTERVAL literals become parameters of their type.
#include "dpi/stmt/dpi_c2p.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/core/dpi_cnvt.h"
#include "dpi/stmt/dpi_bind.h"
#include "dpi/stmt/dpi_exec_req.h"
#include "dpi/stmt/dpi_sql.h"
#include "dpi/stmt/dpi_stmt_exec.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/result/dpi_val_cnvt.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/msgbuf.h"
#include "qz/charset.h"
#include "qz/clex.h"
#include "qz/mem.h"
#include "qz/xdec.h"

namespace {

constexpr u32 STACK_CONV = 512;
constexpr u32 TYPES_GROW = 2048;
constexpr u32 VALS_GROW = 8194;
constexpr u32 NUM_TEXT_MAX = 512;
constexpr i32 DT_DATE = 14;
constexpr i32 DT_TIME = 15;
constexpr i32 DT_IVYM = 20;
constexpr i32 DT_IVDT = 21;
constexpr i32 DT_TIMESTAMP = 26;

// A lexer heap over a stack area.
struct lex_heap {
  // The heap's memory lies inside this object, so the word list and the words taken from it are
  // valid only while the object lives. Copying is deleted because a copied heap pointer would
  // still refer to the first object's area, and both destructors would free it.
  alignas(8) char area[DPI_LEX_HEAP_AREA];
  mem_heap* heap = nullptr;
  qzenv* env = nullptr;
  lex_heap() {
    env = dpi_mdl_get_env();
    heap = clex_mem_heap_create_fast(env, sizeof area, area);
  }
  ~lex_heap() { clex_mem_heap_free(env, heap); }
  lex_heap(const lex_heap&) = delete;
  lex_heap& operator=(const lex_heap&) = delete;
};

// Case-insensitive match of a type-0 word with an upper-case keyword; the
// length is known at compile time, so most words fail on it at once.
template <size_t N>
bool is_kw(const clex_word* w, const char (&text)[N]) {
  // Punctuation such as "(" or ";" also comes as CLEX_WT_OTHER, so callers test it with this
  // function too. A quoted word of the same spelling has another type and fails here. A null word
  // gives false, which lets callers pass the result of next_nc unchecked.
  if (w == nullptr || w->length != N - 1 || w->type != CLEX_WT_OTHER) return false;
  for (size_t i = 0; i < N - 1; ++i) {
    char c = w->text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != text[i]) return false;
  }
  return true;
}

// Words after which a minus is a sign.
bool before_minus(const clex_word* w) {
  // After any other word the minus is written as text and only the number becomes a parameter: "a
  // = -5" gives one parameter of value -5, while "a - 5" keeps its minus and gives a parameter of
  // value 5.
  return is_kw(w, "(") || is_kw(w, ",") || is_kw(w, "<") || is_kw(w, "=") || is_kw(w, ">") || is_kw(w, "!=") ||
         is_kw(w, ">=") || is_kw(w, "<=") || is_kw(w, "<>") || is_kw(w, "IN") || is_kw(w, "AND") || is_kw(w, "WHERE") ||
         is_kw(w, "BETWEEN");
}

bool is_number(const clex_word* w) {
  return w != nullptr && w->type >= CLEX_WT_INTEGER && w->type <= CLEX_WT_DECIMAL;
}

const clex_word* next_nc(const clex_word* w) {
  return w == nullptr ? nullptr : clex_get_next_noncomment_node(w);
}

const clex_word* prev_nc(const clex_word* w) {
  // The search starts at w->prev, so w itself must not be null, unlike in next_nc. The result is
  // null when only comments stand before w.
  for (w = w->prev; w != nullptr && w->type == CLEX_WT_COMMENT; w = w->prev) {
  }
  return w;
}

// Appends to the rewritten text; the walk's caller writes the terminator.
inline i32 put_text(dpi_c2p_info* c, const char* text, u32 len) {
  // The direct copy is taken only while at least one byte stays free behind the new text, which is
  // where dpi_c2p_rewrite puts the terminator. Tighter cases go to dpi_c2p_add_word.
  if (static_cast<u64>(c->text_len) + len + 1 >= c->text_cap) return dpi_c2p_add_word(c, text, len);
  char* d = c->text_buf + c->text_len;
  if (len == 1)
    d[0] = text[0];
  else
    std::memcpy(d, text, len);
  c->text_len += len;
  return DPI_SUCCESS;
}

// Grows an area to at least need bytes (to need + grow when it must move).
i32 reserve(u8** area, u32* cap, u64 need, u32 grow) {
  // The area may move, so a pointer into it must be computed after this call, as append_param
  // does. On failure the old area and its capacity are left as they were.
  if (need <= *cap) return DPI_SUCCESS;
  const u64 n = need + grow;
  if (n > 0xFFFFFFFFull) return DPI_ERR_OUT_OF_MEMORY;
  auto* p = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, n, "dpi/src/c2p", __LINE__));
  if (p == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  if (*area != nullptr) {
    std::memcpy(p, *area, *cap);
    di_free(&dpi_mem_mgmt, *area);
  }
  *area = p;
  *cap = static_cast<u32>(n);
  return DPI_SUCCESS;
}

// Appends a description and a value and writes the marker.
i32 append_param(dpi_c2p_info* c, i32 type, i32 prec, i32 scale, const void* value, u32 n) {
  // The value's length is stored in front of it in two bytes, so 65535 is the longest value that
  // can be described.
  if (n > 0xFFFF) return DPI_ERR_STR_TRUNC;
  if (c->types_cap - c->types_used < DPI_C2P_DESC_LEN &&
      reserve(&c->types, &c->types_cap, static_cast<u64>(c->types_used) + DPI_C2P_DESC_LEN, TYPES_GROW) != DPI_SUCCESS)
    return DPI_ERR_OUT_OF_MEMORY;
  if (reserve(&c->vals, &c->vals_cap, static_cast<u64>(c->vals_used) + n + 2, VALS_GROW) != DPI_SUCCESS)
    return DPI_ERR_OUT_OF_MEMORY;
  // The type, precision and scale stand at offsets 1, 5 and 9 of each description, and
  // dpi_c2p_bind_consts reads the type and the scale back from there. Descriptions and values are
  // kept in the same order, one of each per constant, so the i-th description belongs to the i-th
  // value.
  u8* d = c->types + c->types_used;
  d[0] = 0;
  msg_put_u32(d + 1, static_cast<u32>(type));
  msg_put_u32(d + 5, static_cast<u32>(prec));
  msg_put_u32(d + 9, static_cast<u32>(scale));
  c->types_used += DPI_C2P_DESC_LEN;
  msg_put_u16(c->vals + c->vals_used, static_cast<u16>(n));
  if (n != 0) std::memcpy(c->vals + c->vals_used + 2, value, n);
  // Values are packed without padding. A four-byte integer takes six bytes with its length, so the
  // next value starts six bytes further on.
  c->vals_used += n + 2;
  if (c->fe_mode != 0) {
    // Its place among the parameters of the text, where it is bound.
    if (c->n_params >= c->pos_cap) {
      // The capacity goes 0, 16, 48, 112, so long lists of constants cause few copies.
      const u64 cap = static_cast<u64>(c->pos_cap) * 2 + 16;
      auto* p = static_cast<u32*>(di_malloc(&dpi_mem_mgmt, cap * sizeof(u32), "dpi/src/c2p", __LINE__));
      if (p == nullptr) return DPI_ERR_OUT_OF_MEMORY;
      if (c->n_params != 0) std::memcpy(p, c->pos, sizeof(u32) * c->n_params);
      di_free(&dpi_mem_mgmt, c->pos);
      c->pos = p;
      c->pos_cap = static_cast<u32>(cap);
    }
    // The walk counts an application marker in n_markers when it reaches it, so both counts cover
    // exactly what stands to the left. In "a = ? AND b = 5 AND c = 6" the 5 gets 0 + 1 + 1 = 2 and
    // the 6 gets 1 + 1 + 1 = 3. This must run before n_params is raised.
    c->pos[c->n_params] = c->n_params + c->n_markers + 1;
  }
  c->n_params++;
  // The marker is written last, after the description and the value are in place. The
  // six-character form is what dpi_c2p_rewrite allows for per constant when it sizes the text.
  return c->fe_mode != 0 ? put_text(c, " :<?> ", 6) : put_text(c, "?", 1);
}

// The number text as a C string (with the held minus in front when
// minus is set); false when it is too long.
bool num_text(const char* text, u32 len, bool minus, char (&out)[NUM_TEXT_MAX + 2]) {
  // The output holds NUM_TEXT_MAX digits plus a sign and the terminator, so this one test covers
  // both the signed and the unsigned case.
  if (len > NUM_TEXT_MAX) return false;
  u32 at = 0;
  if (minus) out[at++] = '-';
  std::memcpy(out + at, text, len);
  out[at + len] = '\0';
  return true;
}

i32 add_parsed_decimal(dpi_c2p_info* c, xdec v);

i32 add_decimal(dpi_c2p_info* c, const char* text, u32 len) {
  const bool minus = c->held_minus != 0;
  // In this mode the number travels as its own text, sign included, and is not parsed here.
  // Otherwise it is parsed into an xdec and stored in decimal form, with the sign applied by
  // add_parsed_decimal.
  if (c->fe_mode != 0) {
    char t[NUM_TEXT_MAX + 2];
    if (!num_text(text, len, minus, t)) return DPI_ERR_CONVERT;
    return append_param(c, DPI_DT_VARCHAR, static_cast<i32>(DPI_C2P_VAL_MAX), 0, t, len + (minus ? 1 : 0));
  }
  xdec v;
  if (len > 32767 || xdec_from_char_with_check(&v, text, static_cast<i32>(len)) != 0) return DPI_ERR_CONVERT;
  return add_parsed_decimal(c, v);
}

i32 add_parsed_decimal(dpi_c2p_info* c, xdec v) {
  // The text was parsed without its sign, because the walk took the minus off as a separate word.
  // The sign is applied here, before the value is turned into its stored form.
  if (c->held_minus != 0) {
    xdec n;
    if (xdec_neg(&v, &n) != 0) return DPI_ERR_OUT_OF_RANGE;
    v = n;
  }
  u8 rec[XDEC_MAX_STORED_LEN + 3];
  i32 n = 0;
  xdec_write_to_rec(dpi_mdl_get_env(), &v, rec, &n);
  return append_param(c, DPI_DT_DEC, 0, 0, rec, static_cast<u32>(n));
}

i32 add_integer(dpi_c2p_info* c, const char* text, u32 len) {
  if (c->int_as_dec != 0 && c->fe_mode == 0) return add_decimal(c, text, len);
  char t[NUM_TEXT_MAX + 2];
  // The minus goes into the text before conversion, not onto the result afterwards. This lets
  // -9223372036854775808 through, whose digits alone would overflow a 64-bit signed integer.
  if (!num_text(text, len, c->held_minus != 0, t)) return DPI_ERR_CONVERT;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(t, &end, 10);
  if (errno != 0 || end == t || *end != '\0') return DPI_ERR_CONVERT;
  u8 b[8];
  // The smallest type that holds the value is chosen: -2147483648 becomes a DPI_DT_INT of four
  // bytes, 2147483648 a DPI_DT_BIGINT of eight. A number beyond 64 bits has already been refused
  // with DPI_ERR_CONVERT through errno.
  if (v >= INT32_MIN && v <= INT32_MAX) {
    msg_put_u32(b, static_cast<u32>(static_cast<i32>(v)));
    return append_param(c, DPI_DT_INT, 4, 0, b, 4);
  }
  msg_put_u64(b, static_cast<u64>(v));
  return append_param(c, DPI_DT_BIGINT, 8, 0, b, 8);
}

i32 add_hex(dpi_c2p_info* c, const char* text, u32 len) {
  u8 b[DPI_C2P_VAL_MAX];
  u32 n = 0;
  // The two-character prefix is taken off and an odd digit count rounded up in one step: "0x1F"
  // gives (4 - 1) / 2 = 1 byte, "0xABC" gives (5 - 1) / 2 = 2 bytes. This keeps the result within
  // the buffer b.
  if (len < 2 || (len - 1) / 2 > DPI_C2P_VAL_MAX) return DPI_ERR_STR_TRUNC;
  if (nbin_from_char_ex2(text, len, 1, b, sizeof b, &n) != 0) return DPI_ERR_CONVERT;
  return append_param(c, DPI_DT_VARBINARY, static_cast<i32>(DPI_C2P_VAL_MAX), 0, b, n);
}

i32 add_real(dpi_c2p_info* c, const char* text, u32 len) {
  double d = 0;
  xdec work;
  // An answer other than 'D' means the number is to be sent as a decimal, and work then holds the
  // parsed value. With fe_mode set the text is used again instead, so both branches end in a
  // DPI_DT_VARCHAR of the number as written.
  if (dpi_c2p_real_node_to_val(text, len, &d, &work) != 'D')
    return c->fe_mode != 0 ? add_decimal(c, text, len) : add_parsed_decimal(c, work);
  if (c->fe_mode != 0) {
    char t[NUM_TEXT_MAX + 2];
    const bool minus = c->held_minus != 0;
    if (!num_text(text, len, minus, t)) return DPI_ERR_CONVERT;
    return append_param(c, DPI_DT_VARCHAR, static_cast<i32>(DPI_C2P_VAL_MAX), 0, t, len + (minus ? 1 : 0));
  }
  if (c->held_minus != 0) d = -d;
  u8 b[8];
  std::memcpy(b, &d, 8);
  return append_param(c, DPI_DT_DOUBLE, 8, 0, b, 8);
}

i32 add_string(dpi_c2p_info* c, const char* text, u32 len) {
  const i32 type = c->char_strings != 0 ? DPI_DT_CHAR : DPI_DT_VARCHAR;
  const i32 prec = c->char_strings != 0 ? 0 : static_cast<i32>(DPI_C2P_VAL_MAX);
  // In this mode the bytes are kept in the statement's character set and only the length is
  // checked. Otherwise the body is first converted from sql_code to svr_code, and the limit
  // applies to the converted length.
  if (c->fe_mode != 0) {
    if (len > DPI_C2P_VAL_MAX) return DPI_ERR_STR_TRUNC;
    return append_param(c, type, prec, 0, text, len);
  }
  const i32 mode = dpi_get_cnvt_mode(c->sql_code, c->svr_code);
  // Room for one byte past the limit tells an overlong result.
  u8 small[STACK_CONV];
  u8* dst = small;
  u32 cap = sizeof small;
  // One source byte is allowed to grow to four. A body of up to 128 bytes therefore fits the
  // 512-byte stack buffer, and from 129 bytes on the conversion uses allocated memory.
  if (static_cast<u64>(len) * 4 > sizeof small) {
    cap = DPI_C2P_VAL_MAX + 1;
    dst = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, cap, "dpi/src/c2p", __LINE__));
    if (dst == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  }
  u32 n = 0;
  const i32 rc = dpi_cnvt_text(mode, c->sql_code, c->svr_code, text, len, dst, cap, &n);
  i32 out;
  if (rc == 101 || n > DPI_C2P_VAL_MAX)
    out = DPI_ERR_STR_TRUNC;
  else if (rc < 0)
    out = c->sql_code == PG_UTF8 ? DPI_ERR_UTF_NOT_INTEGRATED : DPI_ERR_STR_NOT_INTEGRATED;
  else if (rc != 0)
    out = DPI_ERR_CONVERT;
  else
    out = append_param(c, type, prec, 0, dst, n);
  // append_param has copied the bytes into the value area by now, so the conversion buffer can go
  // on success and on failure alike.
  if (dst != small) di_free(&dpi_mem_mgmt, dst);
  return out;
}

i32 add_typed(dpi_c2p_info* c, const char* text, u32 len, i32 type, i32 prec) {
  // The scale comes from lit_scale and not from an argument, so it must be set before the call.
  // literal_param does so for each literal, and dpi_init_c2p_info starts it at 0.
  return append_param(c, type, prec, c->lit_scale, text, len);
}

// ---- typed literals ---------------------------------------------------------

struct literal {
  i32 kind = 0;  // DPI_C2P_* of the parameter
  const clex_word* body = nullptr;
  const clex_word* last = nullptr;  // last word of the literal
  i32 scale = 0;                    // interval type word
  // The longest accepted form is an interval with a sign and two fields, each with a precision
  // such as "(2 CHAR, 3)". That makes 5 + 1 + 6 + 2 + 6 = 20 words, so 24 places are enough.
  const clex_word* words[24];       // the words joined into its text (n_words set)
  u32 n_words = 0;
};

i32 field_of(const clex_word* w) {
  if (is_kw(w, "YEAR")) return 0;
  if (is_kw(w, "MONTH")) return 1;
  if (is_kw(w, "DAY")) return 2;
  if (is_kw(w, "HOUR")) return 3;
  if (is_kw(w, "MINUTE")) return 4;
  if (is_kw(w, "SECOND")) return 5;
  return -1;
}

bool add_word(literal* l, const clex_word* w) {
  if (l->n_words == sizeof l->words / sizeof l->words[0]) return false;
  l->words[l->n_words++] = w;
  return true;
}

// A quote, a string body and a quote starting at w.
bool quoted(literal* l, const clex_word* w) {
  if (w == nullptr || w->type != CLEX_WT_DELIM || w->length != 1 || w->text[0] != '\'') return false;
  // The three words must follow each other directly, so the plain next link is used here and
  // comments are not skipped. The body is remembered because literal_param must not put blanks
  // around it.
  const clex_word* body = w->next;
  if (body == nullptr || body->type != CLEX_WT_STRING) return false;
  const clex_word* close = body->next;
  if (close == nullptr || close->type != CLEX_WT_DELIM) return false;
  l->body = body;
  l->last = close;
  return add_word(l, w) && add_word(l, body) && add_word(l, close);
}

// An optional precision after w: "(" n [CHAR|BYTE] ")", "(" n "," m ")",
// "(" "*" "," m ")".  *n the first integer (-1 for "*" or none).
const clex_word* precision(literal* l, const clex_word* w, i32* n) {
  *n = -1;
  const clex_word* open = next_nc(w);
  if (!is_kw(open, "(")) return w;
  const clex_word* a = next_nc(open);
  const clex_word* p = nullptr;
  i32 v = -1;
  if (a != nullptr && a->type == CLEX_WT_INTEGER && a->length <= 2) {
    v = 0;
    for (u32 i = 0; i < a->length; ++i) v = v * 10 + (a->text[i] - '0');
    p = next_nc(a);
    if (is_kw(p, "CHAR") || is_kw(p, "BYTE")) p = next_nc(p);
  } else if (!is_kw(a, "*")) {
    return w;
  } else {
    p = next_nc(a);
    if (!is_kw(p, ",")) return w;
  }
  if (is_kw(p, ",")) {
    const clex_word* m = next_nc(p);
    if (m == nullptr || m->type != CLEX_WT_INTEGER) return w;
    p = next_nc(m);
  }
  if (!is_kw(p, ")")) return w;
  // The words are added only after the whole bracket has been recognised, so a form that does not
  // match adds nothing to the literal and the caller goes on from w.
  for (const clex_word* x = open; x != p->next; x = x->next)
    if (x->type != CLEX_WT_COMMENT && !add_word(l, x)) return w;
  *n = v;
  return p;
}

bool interval_qualifier(literal* l, const clex_word* after_quote) {
  const clex_word* f1 = next_nc(after_quote);
  const i32 a = field_of(f1);
  if (a < 0 || !add_word(l, f1)) return false;
  i32 lead = 9;
  i32 frac = 6;
  i32 n = -1;
  const clex_word* at = precision(l, f1, &n);
  if (n >= 0) lead = n;
  // These tables are indexed by field_of: YEAR 0 up to SECOND 5. A single DAY gives kind 3, and
  // YEAR TO MONTH gives kind 1 through the second table. A second field of YEAR or DAY is refused,
  // and the words are then not read as a literal.
  static const i32 SINGLE[] = {0, 2, 3, 7, 10, 12};
  i32 kind = SINGLE[a];
  const clex_word* to = next_nc(at);
  if (is_kw(to, "TO")) {
    const clex_word* f2 = next_nc(to);
    const i32 b = field_of(f2);
    // The kind is decided by the second field alone.
    static const i32 SECOND_FIELD[] = {-1, 1, -1, 4, 5, 6};
    if (b < 0 || SECOND_FIELD[b] < 0 || !add_word(l, to) || !add_word(l, f2)) return false;
    kind = SECOND_FIELD[b];
    at = precision(l, f2, &n);
    if (n >= 0) frac = n;
  }
  l->last = at;
  // The kind lies above bit 8, the leading precision in bits 4 to 7 and the fraction in bits 0 to
  // 3. DAY(3) gives 3, 3 and the default 6, so 0x336; YEAR(4) TO MONTH gives 0x146.
  // dpi_c2p_bind_consts takes the two precisions apart again.
  l->scale = (kind << 8) | (lead << 4) | frac;
  l->kind = kind <= 2 ? DPI_C2P_IVYM : DPI_C2P_IVDT;
  return true;
}

// A typed literal starting at keyword w, or false.
bool read_literal(const clex_word* w, literal* l) {
  l->kind = 0;
  l->body = l->last = nullptr;
  l->scale = 0;
  l->n_words = 0;
  // The keyword is added before it is tested, since the joined text starts with it. A false result
  // leaves l half filled, and the caller must then treat w as an ordinary word, as with a column
  // named DATE that no quoted string follows.
  if (!add_word(l, w)) return false;
  if (is_kw(w, "DATE"))
    l->kind = DPI_C2P_DATE;
  else if (is_kw(w, "TIME"))
    l->kind = DPI_C2P_TIME;
  else if (is_kw(w, "DATETIME") || is_kw(w, "TIMESTAMP"))
    l->kind = DPI_C2P_TIMESTAMP;
  else if (!is_kw(w, "INTERVAL"))
    return false;
  const clex_word* q = next_nc(w);
  // The kind is still 0 only for INTERVAL, whose kind depends on the fields after the string and
  // is set by interval_qualifier. The other literals end at their closing quote.
  if (l->kind != 0) return quoted(l, q);
  if (is_kw(q, "+") || is_kw(q, "-")) {
    if (!add_word(l, q)) return false;
    q = next_nc(q);
  }
  return quoted(l, q) && interval_qualifier(l, l->last);
}

// The walk's state.
struct walk_state {
  dpi_stmt* stmt;
  dpi_c2p_info* c;
  // Goes from 0 to 1 at ORDER or GROUP and to 2 at the BY that follows. It stays 2 until a
  // semicolon, so later numbers and plain strings of that statement are all copied as text.
  i32 order = 0;
  bool limit = false;
  // Starts at 0, which means rewritten. It becomes -2 when a statement starts with a word that
  // first_keyword does not take, and -1 on an error; nothing sets it back to 0.
  i32 result = 0;
};

// The literal's words joined with single blanks, the quoted body kept
// whole ("INTERVAL '1:2' HOUR TO MINUTE").
i32 literal_param(walk_state* st, const literal& l) {
  dpi_c2p_info* c = st->c;
  char text[1024];
  u32 n = 0;
  for (u32 i = 0; i < l.n_words; ++i) {
    const clex_word* w = l.words[i];
    if (n + w->length + 1 >= sizeof text) return DPI_ERR_CONVERT;
    // No blank goes before the body or the closing quote, because it would become part of the
    // value. The words INTERVAL, quote, 1, quote, DAY join to "INTERVAL '1' DAY".
    if (i != 0 && w != l.body && w != l.body->next) text[n++] = ' ';
    std::memcpy(text + n, w->text, w->length);
    n += w->length;
  }
  static const struct {
    i32 kind, type, prec, scale;
  } TYPES[] = {{DPI_C2P_DATE, DT_DATE, 3, 0},
               {DPI_C2P_TIME, DT_TIME, 5, 6},
               {DPI_C2P_TIMESTAMP, DT_TIMESTAMP, 9, 9},
               {DPI_C2P_IVYM, DT_IVYM, 12, static_cast<i32>(XDEC_IVYM_TYPE)},
               {DPI_C2P_IVDT, DT_IVDT, 24, static_cast<i32>(XDEC_IVDT_TYPE)}};
  for (const auto& t : TYPES) {
    if (t.kind != l.kind) continue;
    const bool iv = t.type == DT_IVYM || t.type == DT_IVDT;
    // An interval carries its own packed type word; the other literals take the fixed scale of the
    // table. Only the description uses this value: the conversion below is given the table's scale
    // for every type.
    c->lit_scale = iv ? l.scale : t.scale;
    // In this mode the whole literal, keyword and quotes included, is the parameter's value.
    // Otherwise dpi_val_c2d turns that text into the stored form first. For dates, times and
    // timestamps the precision is the length of whichever value is sent.
    if (c->fe_mode != 0) return add_typed(c, text, n, t.type, iv ? t.prec : static_cast<i32>(n));
    u8 value[32];
    u32 out = 0;
    dpi_dtype target{t.type, t.prec, t.scale, nullptr, 0};
    const i32 rc = dpi_val_c2d(st->stmt->con, nullptr, -1, text, n, DSQL_C_CHAR, value, sizeof value, &target, &out);
    if (rc < 0) return rc;
    return add_typed(c, reinterpret_cast<const char*>(value), out, t.type, iv ? t.prec : static_cast<i32>(out));
  }
  return DPI_ERR_CONVERT;
}

// Copies the words from first through last as they stand.
i32 copy_span(dpi_c2p_info* c, const clex_word* first, const clex_word* last) {
  // The loop has no test for the end of the list, so last must be first itself or a word after it.
  // Comments between the two are copied as well.
  for (const clex_word* w = first;; w = w->next) {
    const i32 rc = put_text(c, w->text, w->length);
    if (rc != DPI_SUCCESS || w == last) return rc;
  }
}

// A string body with each single quote doubled again.
i32 copy_doubled(dpi_c2p_info* c, const clex_word* body) {
  u32 from = 0;
  for (u32 i = 0; i < body->length; ++i) {
    if (body->text[i] != '\'') continue;
    // The piece written ends with the quote, and the next piece starts at that same quote, so it
    // comes out twice. For a'b the pieces are a' and 'b, which give a''b.
    const i32 rc = put_text(c, body->text + from, i + 1 - from);
    if (rc != DPI_SUCCESS) return rc;
    from = i;
  }
  return put_text(c, body->text + from, body->length - from);
}

i32 held_minus_back(dpi_c2p_info* c) {
  // A held minus has not been written yet. When its number turns out to stay as text, as in "(-1 =
  // 1)", this must run before the number is copied or the sign would be lost.
  if (c->held_minus == 0) return DPI_SUCCESS;
  c->held_minus = 0;
  return put_text(c, "-", 1);
}

void first_keyword(walk_state* st, const clex_word* w) {
  u16 kind = 0;
  if (is_kw(w, "INSERT"))
    kind = 1;
  else if (is_kw(w, "UPDATE"))
    kind = 2;
  else if (is_kw(w, "SELECT"))
    kind = 3;
  else if (is_kw(w, "DELETE"))
    kind = 4;
  else if (is_kw(w, "EXPLAIN"))
    kind = 5;
  else if (is_kw(w, "CALL"))
    kind = 6;
  if (kind == 0) {
    st->result = -2;
    return;
  }
  // The walk comes back here for the next word while the kind is 5, so after EXPLAIN the kind
  // becomes that of the explained statement, while prepare_executes stays 1.
  st->c->kind = kind;
  if (kind == 5) st->c->prepare_executes = 1;
  if (put_text(st->c, w->text, w->length) != DPI_SUCCESS) st->result = -1;
}

// A type-0 word once the kind is known; *w may move to the last word used.
i32 other_word(walk_state* st, const clex_word** wp) {
  dpi_c2p_info* c = st->c;
  const clex_word* w = *wp;
  literal l;
  // Literals are tried before everything else, since DATE or INTERVAL would otherwise be copied as
  // a plain word and its string made a parameter by itself. This test does not look at order or
  // limit.
  if (read_literal(w, &l)) {
    *wp = l.last;
    return literal_param(st, l);
  }
  if (is_kw(w, "LIMIT")) {
    st->limit = true;
    return put_text(c, w->text, w->length);
  }
  if (is_kw(w, ";")) {
    // Kind 0 makes the walk hand the next word to first_keyword, so each statement of a batch is
    // classified by itself. One that is not accepted makes the whole text not rewritable.
    c->kind = 0;
    st->order = 0;
    st->limit = false;
    return put_text(c, w->text, w->length);
  }
  if (is_kw(w, "-") && st->order != 2 && !st->limit) {
    const clex_word* p = prev_nc(w);
    const clex_word* n = next_nc(w);
    if (before_minus(p) && n != nullptr &&
        (n->type == CLEX_WT_INTEGER || n->type == CLEX_WT_REAL || n->type == CLEX_WT_DECIMAL)) {
      // Nothing is written for the minus now. The number that follows either takes it into its
      // value or has it put back by held_minus_back.
      c->held_minus = 1;
      return DPI_SUCCESS;
    }
  }
  if (is_kw(w, "ROWNUM")) {
    const clex_word* last = nullptr;
    if (dpi_opt_deal_val_node_as_normal(w, &last) == 1 && is_number(last)) {
      *wp = last;
      return copy_span(c, w, last);
    }
  }
  if (st->order == 0 && (is_kw(w, "ORDER") || is_kw(w, "GROUP"))) {
    st->order = 1;
  } else if (st->order == 1) {
    if (is_kw(w, "BY"))
      st->order = 2;
    else if (w->length >= 2)
      st->order = 0;
  }
  return put_text(c, w->text, w->length);
}

i32 number_word(walk_state* st, const clex_word** wp) {
  dpi_c2p_info* c = st->c;
  const clex_word* w = *wp;
  if (st->order == 2 || st->limit) {
    const i32 rc = held_minus_back(c);
    return rc != DPI_SUCCESS ? rc : put_text(c, w->text, w->length);
  }
  const clex_word* last = nullptr;
  if (dpi_opt_deal_val_node_as_normal(w, &last) == 1 && is_number(last)) {
    const i32 rc = held_minus_back(c);
    *wp = last;
    return rc != DPI_SUCCESS ? rc : copy_span(c, w, last);
  }
  // The lexer's word type is passed as the kind, so this relies on the number kinds of
  // dpi_c2p_add_val having the same values as the lexer's number types. The minus is cleared only
  // afterwards, because the conversions read it.
  const i32 rc = dpi_c2p_add_val(c, w->text, w->length, w->type);
  c->held_minus = 0;
  return rc;
}

// A quote or bracket and its body and closing delimiter.
i32 delim_group(walk_state* st, const clex_word** wp) {
  dpi_c2p_info* c = st->c;
  const clex_word* open = *wp;
  const clex_word* body = open->next;
  const clex_word* close = body != nullptr ? body->next : nullptr;
  // Without a complete group only the opening delimiter is written and the position does not move,
  // so the walk handles the body as the next word.
  if (body == nullptr || close == nullptr || close->type != CLEX_WT_DELIM) return put_text(c, open->text, open->length);
  *wp = close;
  const bool constant = body->type == CLEX_WT_STRING;
  if (st->order == 2 || st->limit || !constant) {
    i32 rc = put_text(c, open->text, open->length);
    if (rc == DPI_SUCCESS)
      rc = constant && open->length == 1 ? copy_doubled(c, body) : put_text(c, body->text, body->length);
    return rc != DPI_SUCCESS ? rc : put_text(c, close->text, close->length);
  }
  // The quotes are dropped together with the body, and one marker takes the place of all three
  // words.
  return dpi_c2p_add_val(c, body->text, body->length, DPI_C2P_STR);
}

i32 walk(walk_state* st, const clex_word_lst* list) {
  dpi_c2p_info* c = st->c;
  const bool blanks = c->rebuild_mode == 1;
  // The handlers move w to the last word they used, so the step to w->next continues behind a
  // whole literal, comparison or quoted group.
  for (const clex_word* w = list->first; w != nullptr; w = w->next) {
    i32 rc = DPI_SUCCESS;
    if (w->type == CLEX_WT_OTHER && w->length == 1 && w->text[0] == '?') ++c->n_markers;
    if (w->type == CLEX_WT_COMMENT) {
      if (!blanks) rc = put_text(c, w->text, w->length);
    } else if (w->type == CLEX_WT_OTHER && (c->kind == 0 || c->kind == 5)) {
      first_keyword(st, w);
    } else if (st->result == -2) {
      // Not rewritable: the rest of the walk only finishes the list.
    } else if (w->type == CLEX_WT_OTHER) {
      rc = other_word(st, &w);
    } else if (is_number(w)) {
      rc = number_word(st, &w);
    } else if (w->type == CLEX_WT_DELIM) {
      rc = delim_group(st, &w);
    } else {
      rc = put_text(c, w->text, w->length);
    }
    if (rc != DPI_SUCCESS) st->result = -1;
    if (st->result == -1 || c->n_params > DPI_C2P_PARAM_MAX) return -1;
    // A blank after each word keeps neighbours apart when comments are dropped. While a minus is
    // held nothing has been written for it, so no blank is added either.
    if (blanks && w->type != CLEX_WT_COMMENT && c->held_minus == 0 && put_text(c, " ", 1) != DPI_SUCCESS) return -1;
  }
  return st->result;
}

i32 fe_fail(dpi_stmt* stmt, i32 code) {
  dpi_stmt_diag(stmt, code, -1, -1);
  return -1;
}

}  // namespace

i32 dpi_init_c2p_info(dpi_stmt* stmt) {
  dpi_c2p_info* c = &stmt->c2p;
  dpi_c2p_prepare(stmt);
  dpi_con* con = stmt->con;
  c->kind = 0;
  c->held_minus = 0;
  c->n_markers = 0;
  c->prepare_executes = 0;
  c->sql_code = stmt->sql_charset;
  c->svr_code = con->cnvt.svr_code;
  c->str_escape = con->svr[0].hdr34;
  c->int_as_dec = con->svr[0].hdr54;
  c->fe_mode = con->col_enc_mode != 0 ? 1 : 0;
  c->rebuild_mode = con->c2p_rebuild_mode;
  c->char_strings = con->compat_mode_ini == 1 ? 1 : 0;
  c->lit_scale = 0;
  return DPI_SUCCESS;
}

void dpi_free_c2p_ptrs(dpi_c2p_info* c) {
  // dpi_c2p_bind_consts hands out addresses inside vals and inds, so its bindings must not be used
  // after this. Since text_buf is null from here on, dpi_c2p_ready answers false even though text
  // is not cleared.
  di_free(&dpi_mem_mgmt, c->text_buf);
  di_free(&dpi_mem_mgmt, c->vals);
  di_free(&dpi_mem_mgmt, c->types);
  di_free(&dpi_mem_mgmt, c->inds);
  di_free(&dpi_mem_mgmt, c->pos);
  c->pos = nullptr;
  c->pos_cap = 0;
  c->n_inds = 0;
  c->text_buf = nullptr;
  c->vals = c->types = nullptr;
  c->inds = nullptr;
  c->text_cap = c->text_len = c->n_params = 0;
  c->vals_used = c->vals_cap = c->types_used = c->types_cap = 0;
}

void dpi_destroy_c2p_info(dpi_c2p_info* c) {
  dpi_free_c2p_ptrs(c);
  c->kind = 0;
  c->made = 0;
}

i32 dpi_c2p_add_val(dpi_c2p_info* c, const char* text, u32 len, i32 kind) {
  // Returns DPI_SUCCESS or an error code. The number kinds read held_minus but leave it set, so
  // the caller has to clear it.
  switch (kind) {
    case DPI_C2P_INT:
      return add_integer(c, text, len);
    case DPI_C2P_HEX:
      return add_hex(c, text, len);
    case DPI_C2P_REAL:
      return add_real(c, text, len);
    case DPI_C2P_DEC:
      return add_decimal(c, text, len);
    case DPI_C2P_STR:
      return add_string(c, text, len);
    case DPI_C2P_IVYM:
      return add_typed(c, text, len, DT_IVYM, 12);
    case DPI_C2P_IVDT:
      return add_typed(c, text, len, DT_IVDT, 24);
    case DPI_C2P_TIMESTAMP:
      return add_typed(c, text, len, DT_TIMESTAMP, static_cast<i32>(len));
    case DPI_C2P_DATE:
      return add_typed(c, text, len, DT_DATE, static_cast<i32>(len));
    case DPI_C2P_TIME:
      return add_typed(c, text, len, DT_TIME, static_cast<i32>(len));
    default:
      return DPI_ERR_CONVERT;
  }
}

i32 dpi_c2p_real_node_to_val(const char* text, u32 len, double* out, xdec* work) {
  *out = 0;
  if (len == 0) return 'X';
  const char last = text[len - 1];
  const bool suffix = last == 'D' || last == 'd' || last == 'F' || last == 'f';
  // A number without a suffix is a decimal whenever the decimal parser accepts it, so "1.5e3"
  // gives 'X' with its value in work. "2.5F" skips this test, loses its last character and gives
  // 'D' with 2.5 in out. A number the parser refuses is also read as a double.
  if (!suffix && len <= 32767 && xdec_from_char_with_check(work, text, static_cast<i32>(len)) == 0) return 'X';
  char t[NUM_TEXT_MAX + 2];
  if (!num_text(text, suffix ? len - 1 : len, false, t)) return 'X';
  *out = std::strtod(t, nullptr);
  return 'D';
}

i32 dpi_opt_deal_val_node_as_normal(const clex_word* w, const clex_word** out) {
  const clex_word* op = next_nc(w);
  if (op == nullptr || !dpi_opt_node_is_op(op->text, op->length, op->type)) return 0;
  const clex_word* v = next_nc(op);
  // Strings are accepted here as well as numbers, so callers that want a number test the word they
  // get back. When the answer is 0, the out word is not set.
  if (v == nullptr || v->type < CLEX_WT_INTEGER || v->type > CLEX_WT_STRING) return 0;
  *out = v;
  return 1;
}

bool dpi_opt_node_is_op(const char* text, u32 len, u8 type) {
  if (type != CLEX_WT_OTHER || len == 0 || len > 2) return false;
  static const char* const OPS[] = {"<", "=", ">", "!=", ">=", "<=", "<>"};
  for (const char* op : OPS)
    if (std::strlen(op) == len && std::memcmp(op, text, len) == 0) return true;
  return false;
}

// Cuts sql into words, walks them and publishes the result in stmt->c2p. It answers 0 when the
// text was rewritten, -2 when it has to run as written and -1 on failure. Only with fe_mode set
// does a failure also leave a diagnostic on the statement.
i32 dpi_c2p_rewrite(dpi_stmt* stmt, const char* sql) {
  dpi_init_c2p_info(stmt);
  dpi_c2p_info* c = &stmt->c2p;
  const bool fe = c->fe_mode != 0;
  lex_heap lh;
  if (lh.heap == nullptr) return fe ? fe_fail(stmt, DPI_ERR_OUT_OF_MEMORY) : -1;
  clex_word_lst* l = nullptr;
  i32 n_const = 0;
  if (clex_get_word_lst_without_escape_mark(lh.env, lh.heap, sql, 0, c->str_escape, c->sql_code, &l, &n_const) != 1)
    return fe ? fe_fail(stmt, DPI_ERR_SQL_LEX) : -1;
  // Without constants there is nothing to rewrite and the walk is skipped. EXPLAIN has to be
  // noticed here, because first_keyword, which otherwise sets these two fields, does not run.
  if (n_const <= 0) {
    const clex_word* first = clex_get_first_noncomment_node(l);
    if (is_kw(first, "EXPLAIN") && (c->kind == 0 || c->kind == 5)) {
      c->kind = 5;
      c->prepare_executes = 1;
    }
    return -2;
  }
  const u64 n = static_cast<u64>(n_const);
  // Every constant may turn into a six-character marker. An earlier buffer is used again only if
  // more than 1024 bytes remain beyond this estimate; text that still outgrows it goes through
  // dpi_c2p_add_word.
  const u64 text_need = std::strlen(sql) + 6 * n;
  if (c->text_buf != nullptr && c->text_cap > text_need + 1024) {
    c->text_len = 0;
    c->text_buf[0] = '\0';
  } else if (dpi_c2p_alloc_text(c, text_need) != DPI_SUCCESS) {
    return fe ? fe_fail(stmt, DPI_ERR_SQL_LEX) : -1;
  }
  // These sizes are first estimates that spare most reallocations. append_param grows either area
  // when a value is longer than expected.
  if (reserve(&c->types, &c->types_cap, DPI_C2P_DESC_LEN * n, 0) != DPI_SUCCESS ||
      reserve(&c->vals, &c->vals_cap, 300 * n, 0) != DPI_SUCCESS)
    return fe ? fe_fail(stmt, DPI_ERR_SQL_LEX) : -1;
  walk_state st{stmt, c};
  const i32 rc = walk(&st, l);
  c->text_buf[c->text_len] = '\0';
  if (rc != 0) return fe && rc != -2 ? fe_fail(stmt, DPI_ERR_SQL_LEX) : rc;
  // The fields the execution reads are set only after the whole walk has succeeded. Setting text
  // to text_buf is also what dpi_c2p_ready tests for.
  c->text = c->text_buf;
  c->len = c->text_len;
  c->n_consts = c->n_params;
  c->desc = c->types;
  c->desc_len = c->types_used;
  c->row = c->vals;
  c->row_len = c->vals_used;
  c->code = c->sql_code;
  return 0;
}

i32 dpi_exec_c2p_opt(dpi_stmt* stmt, const char* sql) {
  const i32 rc = dpi_c2p_rewrite(stmt, sql);
  // With fe_mode set nothing is sent from here: a result of 0 means that the rewritten text is
  // ready and its constants still have to be bound by dpi_c2p_bind_consts.
  if (rc != 0 || stmt->c2p.fe_mode != 0) return rc;
  dpi_con* con = stmt->con;
  msgbuf* buf = dpi_alloc_con_msgbuf(con);
  if (buf == nullptr) return -1;
  const u8 ign = stmt->ign_bp_err;
  // The flag is off only while this request is built and sent. Both branches must reach the line
  // that restores it, so no return may be added in between.
  stmt->ign_bp_err = 0;
  i32 out;
  if (dpi_req_exec_c2p(stmt, buf) < 0) {
    dpi_release_con_msgbuf(con, buf);
    out = -1;
  } else {
    out = dpi_exec_send(stmt, buf, 0);
  }
  stmt->ign_bp_err = ign;
  return out;
}

bool dpi_c2p_ready(const dpi_stmt* stmt) {
  return stmt->con->col_enc_mode != 0 && stmt->c2p.text != nullptr && stmt->c2p.text == stmt->c2p.text_buf;
}

void dpi_c2p_unbind_consts(dpi_stmt* stmt) {
  dpi_desc* consts = &stmt->helper_apd;
  // Records are numbered from 1 here, and record 0 is not touched. The bound marks are cleared
  // before the count is reset, since the count tells how far to go.
  for (u32 i = 1; i <= consts->count; ++i) dpi_apd(consts, i)->bound = 0;
  consts->count = 0;
}

i32 dpi_c2p_bind_consts(dpi_stmt* stmt) {
  dpi_c2p_info* c = &stmt->c2p;
  dpi_c2p_unbind_consts(stmt);
  di_free(&dpi_mem_mgmt, c->inds);
  c->inds = nullptr;
  c->n_inds = 0;
  if (c->n_params == 0) return 0;
  // One indicator per constant is allocated at once, because the address of each is passed to the
  // bind call below and the array must not move afterwards.
  c->inds = static_cast<i64*>(di_malloc(&dpi_mem_mgmt, sizeof(i64) * c->n_params, "dpi/src/c2p", __LINE__));
  if (c->inds == nullptr) return fe_fail(stmt, DPI_ERR_OUT_OF_MEMORY);
  c->n_inds = c->n_params;
  // Constant i is bound in the helper APD at its place among the text's
  // parameters, beside the application's markers (dpi_param_apd); the
  // execution finds its description in the run of its kind.
  u32 at = 0;
  for (u32 i = 0; i < c->n_params; ++i) {
    const u8* d = c->types + static_cast<size_t>(DPI_C2P_DESC_LEN) * i;
    i32 type;
    i32 word;
    // The fields start at offsets 1 and 9 and are not aligned, so they are copied out and not read
    // through a pointer.
    std::memcpy(&type, d + 1, 4);
    std::memcpy(&word, d + 9, 4);
    const u16 len = static_cast<u16>(c->vals[at] | (c->vals[at + 1] << 8));
    u8* value = c->vals + at + 2;
    // Each value starts behind its two length bytes. With a first value of 4 bytes, value 0 starts
    // at offset 2 and the length of the next stands at offset 6.
    at += 2u + len;
    i16 ctype;
    u64 prec = len;
    i16 scale = static_cast<i16>(word);
    if (type == DT_IVYM || type == DT_IVDT) {
      ctype = DSQL_C_NCHAR;
      // Undoes the packing of interval_qualifier: 0x336 gives precision 3 and scale 6. The value
      // itself is bound as the literal's text.
      prec = (static_cast<u32>(word) >> 4) & 0xF;
      scale = static_cast<i16>(word & 0xF);
    } else if (type == DT_DATE || type == DT_TIME || type == 16 || type == DT_TIMESTAMP) {
      // The literal's text: a timestamp too, whose value here is text.
      ctype = DSQL_C_NCHAR;
    } else {
      ctype = static_cast<i16>(dpi_dtype_ctype_mapping(type, word));
    }
    const i16 sqltype = static_cast<i16>(dpi_ctype_dtype_mapping(static_cast<dpi_ctype>(ctype)));
    c->inds[i] = len;
    // Parameter numbers are passed as 16 bits, so a place above 65535 is refused here, before the
    // cast would shorten it.
    if (c->pos == nullptr || c->pos[i] > 0xFFFF) return fe_fail(stmt, DPI_ERR_SQL_LEX);
    // The same indicator is given for the length and for the null mark, and it holds the value's
    // length, so a constant is never null. If a bind fails, the earlier ones stay bound until
    // dpi_c2p_unbind_consts runs, which the next call does first.
    const DPIRETURN rc = dpi_bind_param_low(stmt, static_cast<u16>(c->pos[i]), DSQL_PARAM_INPUT, ctype, sqltype,
                                              prec, scale, value, static_cast<i64>(len), &c->inds[i], &c->inds[i], 1);
    if (rc < 0) return -1;
  }
  return 0;
}
