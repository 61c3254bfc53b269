// The scanner's initial state: at each position the longest match of the
// initial rules wins, and of equally long matches the rule listed first.
// The rules are grouped by the byte they start with, so that one switch
// on the first byte picks the few rules that can match there and only
// those are compared.  Multi-word keywords (START WITH, PACKAGE BODY, TYPE
// BODY, TOP n, FETCH FIRST n) and the ":NEW."/":OLD." references are one
// word each; numbers go through the integer rule; names through the
// full-width rule of the context's code page.  The getters scan the common
// words (whitespace, plain names, operators, punctuation, line comments,
// short integers, simple strings) in a loop of their own that keeps the
// word list and the heap's block in locals, and hand everything else to
// the rules.
#include <cstring>

#include "qz/charset.h"
#include "qzclientlex/clex_internal.h"

namespace {

constexpr u8 WS = CLEX_C_WS, WORD = CLEX_C_WORD, DIGIT = CLEX_C_DIGIT, ALNUM = CLEX_C_ALNUM, OP = CLEX_C_OP,
             HEX = CLEX_C_HEX;

// Appends s[p..e) as one word, moves the position past it and counts its
// line feeds when it may hold any.
inline __attribute__((always_inline)) i32 emit(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b, u64 p, u64 e, u8 type,
                                             bool lines) {
  sc->tok = b->bytes + p;
  sc->tok_len = e - p;
  if (lines) clex_count_lines(b, p, e);
  b->pos = e;
  i32 rc = clex_add_word(ctx, b->bytes + p, e - p, type, p + 8 <= b->len);
  return rc < 0 ? clex_fatal(sc, rc, "out of memory for a word") : 1;
}

// Enters a collecting state after consuming s[p..e).
i32 enter(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b, u64 p, u64 e, clex_state st, const char* lit) {
  sc->tok = b->bytes + p;
  sc->tok_len = e - p;
  b->pos = e;
  sc->state = st;
  clex_lit_reset(ctx);
  if (lit != nullptr && clex_lit_append(ctx, lit, std::strlen(lit)) < 0)
    return clex_fatal(sc, DPI_ERR_OUT_OF_MEMORY, "out of memory for a literal");
  return 0;
}

// End of a line comment's text from q: the next line feed or return.
inline u64 line_end(const u8* s, u64 q, u64 n) {
  while (q < n && s[q] != '\n' && s[q] != '\r') q++;
  return q;
}

// Line comment: up to, not including, the next line feed or return.
i32 line_comment(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b, u64 p) {
  return emit(sc, ctx, b, p, line_end(b->bytes, p + 2, b->len), CLEX_WT_COMMENT, false);
}

// Operators: one to three operator characters, of which the word keeps the
// two-character forms of the list, "<<=" / ">>=", or one character; the
// rest is put back.
u64 op_length(const u8* s, u64 m) {
  if (m == 1) return 1;
  static const char PAIRS[][3] = {"++", "--", "<=", ">=", "==", "=>", "!=", "<>", "*=",
                                  "/=", "%=", "+=", "|=", "-=", "&=", "^=", "&&", "||"};
  for (const char* pr : PAIRS)
    if (s[0] == static_cast<u8>(pr[0]) && s[1] == static_cast<u8>(pr[1])) return 2;
  if ((s[0] == '<' || s[0] == '>') && s[1] == s[0]) return m == 3 && s[2] == '=' ? 3 : 2;
  return 1;
}

// End of the operator word at p.
inline u64 op_end(const u8* s, u64 p, u64 n) {
  u64 m = 1;
  while (m < 3 && p + m < n && clex_is(s[p + m], OP)) m++;
  return p + op_length(s + p, m);
}

i32 op_rule(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b, u64 p) {
  return emit(sc, ctx, b, p, op_end(b->bytes, p, b->len), CLEX_WT_OTHER, false);
}

// Integer rule on the digits s[p..d): leading zeros dropped (one kept);
// up to 18 digits an integer, 19 an integer unless above the 64-bit
// maximum, 20 to 40 a decimal, more a plain word as written.
i32 integer_rule(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b, u64 p, u64 d) {
  const u8* s = b->bytes;
  u64 z = p;
  while (z + 1 < d && s[z] == '0') z++;
  u64 m = d - z;
  u8 type = CLEX_WT_INTEGER;
  if (m == 19 && std::memcmp(s + z, "9223372036854775807", 19) > 0) type = CLEX_WT_DECIMAL;
  else if (m >= 20 && m <= 40) type = CLEX_WT_DECIMAL;
  sc->tok = s + p;
  sc->tok_len = d - p;
  b->pos = d;
  i32 rc = m > 40 ? clex_add_word(ctx, s + p, d - p, CLEX_WT_OTHER) : clex_add_word(ctx, s + z, m, type);
  return rc < 0 ? clex_fatal(sc, rc, "out of memory for a word") : 1;
}

// Exponent and/or D/F suffix after a number ending at e: the new end, or e.
u64 real_tail(const u8* s, u64 e, u64 n) {
  u64 t = e;
  if (t < n && (s[t] == 'e' || s[t] == 'E')) {
    u64 q = t + 1;
    if (q < n && (s[q] == '+' || s[q] == '-')) q++;
    if (q < n && clex_is(s[q], DIGIT)) t = clex_run(s, q, n, DIGIT);
  }
  if (t < n && (s[t] == 'd' || s[t] == 'D' || s[t] == 'f' || s[t] == 'F')) t++;
  return t;
}

// Numbers: hexadecimal (0x...), integers (also before ".."), decimals
// with a point and reals with an exponent or suffix.  p is at a digit, or
// at a point followed by a digit.
i32 number_rule(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b, u64 p) {
  const u8* s = b->bytes;
  u64 n = b->len;
  if (s[p] == '0' && (s[p + 1] == 'x' || s[p + 1] == 'X') && p + 2 < n && clex_is(s[p + 2], HEX))
    return emit(sc, ctx, b, p, clex_run(s, p + 2, n, HEX), CLEX_WT_HEX, false);
  u64 d = p, base = p;
  bool point = false;
  if (s[p] != '.') {
    d = clex_run(s, p, n, DIGIT);
    if (d + 1 < n && s[d] == '.' && s[d + 1] == '.') return integer_rule(sc, ctx, b, p, d);
    base = d;
    if (d < n && s[d] == '.') {
      point = true;
      base = clex_run(s, d + 1, n, DIGIT);
    }
  } else {
    point = true;
    base = clex_run(s, p + 1, n, DIGIT);
  }
  u64 e = real_tail(s, base, n);
  if (e > base) return emit(sc, ctx, b, p, e, CLEX_WT_REAL, false);
  if (point) return emit(sc, ctx, b, p, base, base - p > 100 ? CLEX_WT_OTHER : CLEX_WT_DECIMAL, false);
  return integer_rule(sc, ctx, b, p, d);
}

// "%" [ws] attribute keyword: one word, or 0 when it does not match.
u64 cursor_attr(const u8* s, u64 p, u64 n) {
  static const char* const KW[] = {"TOOMANYROWS", "ROWCOUNT", "ISOPEN", "FOUND", "NOTFOUND", "TYPE", "ROWTYPE"};
  u64 q = clex_run(s, p + 1, n, WS);
  for (const char* k : KW) {
    u64 l = std::strlen(k);
    if (q + l <= n && clex_ieq(s + q, k, l)) return q + l;
  }
  return 0;
}

// ":NEW" / ":OLD" [ws] "." [ws] name or "name": its end, or 0.
u64 new_old_ref(const u8* s, u64 p, u64 n) {
  if (p + 4 > n || !(clex_ieq(s + p + 1, "NEW", 3) || clex_ieq(s + p + 1, "OLD", 3))) return 0;
  u64 q = clex_run(s, p + 4, n, WS);
  if (q >= n || s[q] != '.') return 0;
  q = clex_run(s, q + 1, n, WS);
  bool quoted = q < n && s[q] == '"';
  if (quoted) q++;
  if (q >= n || !clex_is(s[q], WORD) || clex_is(s[q], DIGIT)) return 0;
  q = clex_run(s, q + 1, n, WORD);
  if (!quoted) return q;
  return q < n && s[q] == '"' ? q + 1 : 0;
}

// kw ws+ kw2 after a word of exactly kw: the end, or 0.
u64 two_words(const u8* s, u64 p, u64 e, u64 n, const char* kw, const char* kw2) {
  u64 l = std::strlen(kw), l2 = std::strlen(kw2);
  if (e - p != l || !clex_ieq(s + p, kw, l)) return 0;
  u64 q = clex_run(s, e, n, WS);
  if (q == e || q + l2 > n || !clex_ieq(s + q, kw2, l2)) return 0;
  return q + l2;
}

// TOP ws+ digits (ws* | ws* "," ws* digits).
u64 top_rule(const u8* s, u64 p, u64 e, u64 n) {
  if (e - p != 3 || !clex_ieq(s + p, "TOP", 3)) return 0;
  u64 q = clex_run(s, e, n, WS);
  u64 r = clex_run(s, q, n, DIGIT);
  if (q == e || r == q) return 0;
  u64 t1 = clex_run(s, r, n, WS), t2 = 0;
  if (t1 < n && s[t1] == ',') {
    u64 v = clex_run(s, t1 + 1, n, WS);
    u64 w = clex_run(s, v, n, DIGIT);
    if (w > v) t2 = w;
  }
  return t2 > t1 ? t2 : t1;
}

// FETCH ws+ FIRST ws+ digits.
u64 fetch_rule(const u8* s, u64 p, u64 e, u64 n) {
  u64 f = two_words(s, p, e, n, "FETCH", "FIRST");
  if (f == 0) return 0;
  u64 q = clex_run(s, f, n, WS);
  u64 r = clex_run(s, q, n, DIGIT);
  return q > f && r > q ? r : 0;
}

// The longest multi-word keyword at a word s[p..e), or 0.
u64 multi_word(const u8* s, u64 p, u64 e, u64 n) {
  switch (clex_upper(s[p])) {
    case 'S':
      return two_words(s, p, e, n, "START", "WITH");
    case 'P':
      return two_words(s, p, e, n, "PACKAGE", "BODY");
    case 'T': {
      u64 t = two_words(s, p, e, n, "TYPE", "BODY");
      return t != 0 ? t : top_rule(s, p, e, n);
    }
    case 'F':
      return fetch_rule(s, p, e, n);
    default:
      return 0;
  }
}

// Width of a full-width character at q (before e) that stands for a space,
// or 0.
u32 fw_space_at(const clex_ctx* ctx, const u8* s, u64 q, u64 e) {
  u32 w = 0;
  u8 ch = 0;
  i32 err = 0;
  if (q >= e || s[q] < 0x80) return 0;
  if (clex_find_fw_char(ctx, s + q, static_cast<u32>(e - q), 1, &w, &ch, &err) != 0 || ch != ' ') return 0;
  return w;
}

// A name s[p..e) in a code page with full-width punctuation: the part
// before the first full-width character is a word and the rest is put
// back; full-width spaces vanish; another full-width character acts as
// its ASCII character.
i32 fw_word(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b, u64 p, u64 e) {
  const u8* s = b->bytes;
  u32 w = 0;
  u8 ch = 0;
  i32 err = 0;
  i32 off = clex_find_fw_char(ctx, s + p, static_cast<u32>(e - p), -1, &w, &ch, &err);
  if (err != 0) return clex_fail(sc, ctx, err, "");
  if (off < 0) return emit(sc, ctx, b, p, e, CLEX_WT_OTHER, false);
  if (off > 0) return emit(sc, ctx, b, p, p + static_cast<u64>(off), CLEX_WT_OTHER, false);
  u64 q = p + w;
  if (ch == ' ') {
    for (u32 k = fw_space_at(ctx, s, q, e); k != 0; k = fw_space_at(ctx, s, q, e)) q += k;
    sc->tok = s + p;
    sc->tok_len = q - p;
    b->pos = q;
    return 0;
  }
  if (ch == '\'') {
    ctx->continued = 0;
    return enter(sc, ctx, b, p, q, CLEX_S_STRING, nullptr);
  }
  if (ch == '"') return enter(sc, ctx, b, p, q, CLEX_S_IDENT, nullptr);
  if (ch == '[') return enter(sc, ctx, b, p, q, CLEX_S_BRACKET, nullptr);
  sc->tok = s + p;
  sc->tok_len = q - p;
  b->pos = q;
  i32 rc = clex_add_word(ctx, &ch, 1, CLEX_WT_OTHER);
  return rc < 0 ? clex_fatal(sc, rc, "out of memory for a word") : 1;
}

// A name: multi-word keywords first (they are longer than the name), then
// the full-width rule.
i32 word_rule(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b, u64 p) {
  const u8* s = b->bytes;
  u64 n = b->len, e = p + 1;
  u8 seen = s[p];  // the bytes' union: its top bit says a byte above 0x7F is in the name
  while (e < n && clex_is(s[e], WORD)) seen |= s[e++];
  u64 m = multi_word(s, p, e, n);
  if (m > e) return emit(sc, ctx, b, p, m, CLEX_WT_OTHER, true);
  if ((seen & 0x80) != 0 && (ctx->charset == PG_UTF8 || ctx->charset == PG_GB18030)) return fw_word(sc, ctx, b, p, e);
  return emit(sc, ctx, b, p, e, CLEX_WT_OTHER, false);
}

// A q-quoted string: q' and a delimiter that is neither whitespace, a
// vertical tab, a letter nor a digit.
bool q_delim(u8 c) { return !clex_is(c, WS) && c != '\v' && !clex_is(c, ALNUM); }

char q_close_of(u8 open) {
  switch (open) {
    case '(':
      return ')';
    case '<':
      return '>';
    case '[':
      return ']';
    case '{':
      return '}';
    default:
      return static_cast<char>(open);
  }
}

// Words starting with B, X or Q: a bit, hex or q-quoted string when a quote
// follows, else a name.
i32 letter_quote(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b, u64 p) {
  const u8* s = b->bytes;
  if (s[p + 1] == '\'') {
    switch (clex_upper(s[p])) {
      case 'B':
        return enter(sc, ctx, b, p, p + 2, CLEX_S_BIT, "B'");
      case 'X':
        return enter(sc, ctx, b, p, p + 2, CLEX_S_HEX, "X'");
      default:
        if (p + 2 < b->len && q_delim(s[p + 2])) {
          ctx->close_delim = q_close_of(s[p + 2]);
          return enter(sc, ctx, b, p, p + 3, CLEX_S_QBODY, nullptr);
        }
    }
  }
  return word_rule(sc, ctx, b, p);
}

// Rules at a point: "..", ".*", a number, or the point alone.
i32 point_rule(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b, u64 p) {
  const u8* s = b->bytes;
  if (s[p + 1] == '.' || s[p + 1] == '*') return emit(sc, ctx, b, p, p + 2, CLEX_WT_OTHER, false);
  if (clex_is(s[p + 1], DIGIT)) return number_rule(sc, ctx, b, p);
  return emit(sc, ctx, b, p, p + 1, CLEX_WT_OTHER, false);
}

// Rules at a colon: ":=", "::", ":NEW."/":OLD." references, the colon.
i32 colon_rule(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b, u64 p) {
  const u8* s = b->bytes;
  if (s[p + 1] == '=' || s[p + 1] == ':') return emit(sc, ctx, b, p, p + 2, CLEX_WT_OTHER, false);
  u64 e = new_old_ref(s, p, b->len);
  if (e != 0) return emit(sc, ctx, b, p, e, CLEX_WT_OTHER, true);
  return emit(sc, ctx, b, p, p + 1, CLEX_WT_OTHER, false);
}

// "@@" name (at most 128 bytes in all), else operators.
i32 at_rule(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b, u64 p) {
  const u8* s = b->bytes;
  u64 n = b->len;
  if (s[p + 1] == '@' && p + 2 < n && clex_is(s[p + 2], WORD) && !clex_is(s[p + 2], DIGIT)) {
    u64 e = clex_run(s, p + 3, n, WORD);
    if (e - p > CLEX_IDENT_MAX) {
      b->pos = e;
      return clex_fail(sc, ctx, CLEX_ERR_IDENT_LENGTH, "Invalid length for identifier");
    }
    return emit(sc, ctx, b, p, e, CLEX_WT_OTHER, false);
  }
  return op_rule(sc, ctx, b, p);
}

i32 percent_rule(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b, u64 p) {
  u64 e = cursor_attr(b->bytes, p, b->len);
  return e != 0 ? emit(sc, ctx, b, p, e, CLEX_WT_OTHER, true) : op_rule(sc, ctx, b, p);
}

i32 minus_rule(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b, u64 p) {
  return b->bytes[p + 1] == '-' ? line_comment(sc, ctx, b, p) : op_rule(sc, ctx, b, p);
}

// "//" comment, "/*+" hint, "/*" comment, else operators.
i32 slash_rule(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b, u64 p) {
  const u8* s = b->bytes;
  if (s[p + 1] == '/') return line_comment(sc, ctx, b, p);
  if (s[p + 1] != '*') return op_rule(sc, ctx, b, p);
  if (p + 2 < b->len && s[p + 2] == '+') return enter(sc, ctx, b, p, p + 3, CLEX_S_HINT, "/*+");
  ctx->comment_depth = 0;
  return enter(sc, ctx, b, p, p + 2, CLEX_S_COMMENT, "/*");
}

}  // namespace

i32 clex_scan_initial(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b) {
  const u8* s = b->bytes;
  u64 p = b->pos;
  u8 c = s[p];
  switch (c) {
    case ' ': case '\t': case '\f': case '\r':
      return emit(sc, ctx, b, p, p + 1, CLEX_WT_COMMENT, false);
    case '\n':
      b->lineno++;
      return emit(sc, ctx, b, p, p + 1, CLEX_WT_COMMENT, false);
    case '-':
      return minus_rule(sc, ctx, b, p);
    case '/':
      return slash_rule(sc, ctx, b, p);
    case 'B': case 'b': case 'X': case 'x': case 'Q': case 'q':
      return letter_quote(sc, ctx, b, p);
    case '\'':
      ctx->continued = 0;
      return enter(sc, ctx, b, p, p + 1, CLEX_S_STRING, nullptr);
    case '"':
      return enter(sc, ctx, b, p, p + 1, CLEX_S_IDENT, nullptr);
    case '`':
      if (ctx->bquote == 1) return enter(sc, ctx, b, p, p + 1, CLEX_S_BQUOTE, nullptr);
      return emit(sc, ctx, b, p, p + 1, CLEX_WT_OTHER, false);
    case '[':
      return enter(sc, ctx, b, p, p + 1, CLEX_S_BRACKET, nullptr);
    case '.':
      return point_rule(sc, ctx, b, p);
    case ':':
      return colon_rule(sc, ctx, b, p);
    case '@':
      return at_rule(sc, ctx, b, p);
    case '%':
      return percent_rule(sc, ctx, b, p);
    default:
      break;
  }
  if (clex_is(c, DIGIT)) return number_rule(sc, ctx, b, p);
  if (clex_is(c, WORD)) return word_rule(sc, ctx, b, p);
  if (clex_is(c, OP)) return op_rule(sc, ctx, b, p);
  // ( ) , ; ] { } ~ and every other single character.
  return emit(sc, ctx, b, p, p + 1, CLEX_WT_OTHER, false);
}

namespace {

// What the plain-word loop does at a byte in the initial state.
enum plain_kind : u8 {
  PK_OTHER,   // any other rule: the loop stops
  PK_SPACE,   // one whitespace word
  PK_LF,      // a line feed word
  PK_NAME,    // a name
  PK_NAME_Q,  // a name unless a quote follows (B, X, Q)
  PK_NAME_M,  // a name that may start a multi-word keyword (S, P, T, F)
  PK_SINGLE,  // a one-character word: ( ) , ; ] { } ~ and other bytes without a rule
  PK_OP,      // operator characters without a rule of their own
  PK_DIGIT,   // an integer of up to 18 digits without a leading zero
  PK_MINUS,   // a line comment or operators
  PK_SLASH,   // a line comment or operators (a block comment or hint stops)
  PK_POINT,   // "..", ".*" or the point (a number stops)
  PK_QUOTE,   // a string without quote pairs, escapes, line breaks or continuation
  PK_DQUOTE,  // a quoted name without quote pairs or line breaks
};

constexpr u8 plain_kind_of(u32 c) {
  if (c == ' ' || c == '\t' || c == '\f' || c == '\r') return PK_SPACE;
  if (c == '\n') return PK_LF;
  u8 k = clex_class_of(c);
  if ((k & DIGIT) != 0) return c == '0' ? PK_OTHER : PK_DIGIT;
  if ((k & WORD) != 0) {
    switch (c) {
      case 'B': case 'b': case 'X': case 'x': case 'Q': case 'q':
        return PK_NAME_Q;
      case 'S': case 's': case 'P': case 'p': case 'T': case 't': case 'F': case 'f':
        return PK_NAME_M;
      default:
        return PK_NAME;
    }
  }
  switch (c) {
    case '-':
      return PK_MINUS;
    case '/':
      return PK_SLASH;
    case '.':
      return PK_POINT;
    case '\'':
      return PK_QUOTE;
    case '"':
      return PK_DQUOTE;
    case '`': case '[': case ':': case '@': case '%':
      return PK_OTHER;
    default:
      return (k & OP) != 0 ? PK_OP : PK_SINGLE;
  }
}

struct plain_kind_table {
  u8 v[256];
  constexpr plain_kind_table() : v() {
    for (u32 c = 0; c < 256; c++) v[c] = plain_kind_of(c);
  }
};
constexpr plain_kind_table PLAIN_KINDS{};

// Longest word the loop appends itself; longer ones take the rule's path.
constexpr u64 PLAIN_MAX = 4096;

// The word list and the heap's current block held in locals while the
// loop runs: stored back before anything else may look at them.
struct plain_sink {
  clex_ctx* ctx;
  mem_heap* heap;
  mem_heap* cur;
  u64 top;
  u64 size;
  clex_word* last;
  i32 count;

  void load() {
    cur = heap->current;
    top = cur->top;
    size = cur->size;
    last = ctx->list->last;
    count = ctx->list->count;
  }
  void store() const {
    cur->top = static_cast<u32>(top);
    ctx->list->last = last;
    ctx->list->count = count;
  }

  // Appends s[0..len) (the 8 bytes at s readable) as a word of type.
  __attribute__((always_inline)) i32 add(const u8* s, u64 len, u8 type) {
    u64 need = (sizeof(clex_word) + len + 8) & ~7ull;
    if (QZ_UNLIKELY(top + need > size)) return add_slow(s, len, type);
    auto* w = reinterpret_cast<clex_word*>(reinterpret_cast<u8*>(cur) + top);
    top += need;
    char* t = reinterpret_cast<char*>(w + 1);
    if (len <= 8)
      std::memcpy(t, s, 8);  // the block has room for 8 text bytes
    else
      std::memcpy(t, s, len);
    t[len] = '\0';
    w->text = t;
    w->length = static_cast<u32>(len);
    w->type = type;
    w->prev = last;
    w->next = nullptr;
    if (last != nullptr) last->next = w;
    else ctx->list->first = w;
    last = w;
    count++;
    ctx->n_const += type >= CLEX_WT_INTEGER && type <= CLEX_WT_STRING;
    return 0;
  }

  // The heap grows (or reports its failure) through the common path.
  [[gnu::noinline]] i32 add_slow(const u8* s, u64 len, u8 type) {
    store();
    i32 rc = clex_add_word(ctx, s, len, type, true);
    load();
    return rc;
  }
};

}  // namespace

i32 clex_scan_plain(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b) {
  if (ctx->heap->guard) return 0;
  const u8* s = b->bytes;
  const u64 n = b->len;
  // Every word the loop takes starts more than 8 bytes before the text's
  // end, so the 8-byte copy of a short word stays inside the text.
  if (n < 8) return 0;
  const u64 stop = n - 8;
  const bool mb_names = ctx->charset == PG_UTF8 || ctx->charset == PG_GB18030;
  plain_sink out{ctx, ctx->heap, nullptr, 0, 0, nullptr, 0};
  out.load();
  u64 p = b->pos, last_p = p, e = p;
  i32 lineno = b->lineno, rc = 0;
  const char* oom_msg = "out of memory for a word";
  while (p < stop) {
    u8 c = s[p];
    u8 type = CLEX_WT_OTHER;
    switch (PLAIN_KINDS.v[c]) {
      case PK_MINUS:
        if (s[p + 1] == '-') {
          e = line_end(s, p + 2, n);
          type = CLEX_WT_COMMENT;
          break;
        }
        e = op_end(s, p, n);
        break;
      case PK_SLASH:
        if (s[p + 1] == '/') {
          e = line_end(s, p + 2, n);
          type = CLEX_WT_COMMENT;
          break;
        }
        if (s[p + 1] == '*') goto done;
        e = op_end(s, p, n);
        break;
      case PK_POINT:
        if (clex_is(s[p + 1], DIGIT)) goto done;
        e = s[p + 1] == '.' || s[p + 1] == '*' ? p + 2 : p + 1;
        break;
      case PK_QUOTE:
      case PK_DQUOTE: {
        // The body as the collecting state would take it: one run, closed
        // by a quote that starts no pair (nor, for strings, a
        // continuation); a string body the code page may decode stops.
        u8 seen = 0;
        e = p + 1;
        while (e < n && s[e] != c && s[e] != '\\' && s[e] != '\n' && s[e] != '\r') seen |= s[e++];
        u64 len = e - p - 1;
        if (e >= n || s[e] != c || s[e + 1] == c || len >= PLAIN_MAX) goto done;
        u8 body_type = CLEX_WT_STRING;
        if (c == '\'') {
          if (clex_continuation(s, e, n) != 0 || ((seen & 0x80) != 0 && len != 0 && ctx->charset != 0)) goto done;
          ctx->continued = 0;
        } else {
          if (ctx->no_escape_mark != 0 || len < 1 || len > CLEX_IDENT_MAX) goto done;
          body_type = CLEX_WT_OTHER;
        }
        static const char CLOSE[2][8] = {{'\''}, {'"'}};
        const u8* open = s + p;
        last_p = e;
        p = e + 1;
        if ((rc = out.add(open, 1, CLEX_WT_DELIM)) < 0 || (rc = out.add(open + 1, len, body_type)) < 0 ||
            (rc = out.add(reinterpret_cast<const u8*>(CLOSE[c == '"']), 1, CLEX_WT_DELIM)) < 0) {
          oom_msg = "out of memory for a literal";
          goto done;
        }
        continue;
      }
      case PK_LF:
        lineno++;
        [[fallthrough]];
      case PK_SPACE:
        e = p + 1;
        type = CLEX_WT_COMMENT;
        break;
      case PK_NAME_Q:
        if (s[p + 1] == '\'') goto done;
        [[fallthrough]];
      case PK_NAME:
      case PK_NAME_M: {
        u8 seen = c;
        e = p + 1;
        while (e < n && clex_is(s[e], WORD)) seen |= s[e++];
        if (e - p > PLAIN_MAX) goto done;
        if ((seen & 0x80) != 0 && mb_names) goto done;
        if (PLAIN_KINDS.v[c] == PK_NAME_M && multi_word(s, p, e, n) > e) goto done;
        break;
      }
      case PK_SINGLE:
        e = p + 1;
        break;
      case PK_DIGIT: {
        // Anything that makes it a range, decimal, real or a longer number
        // goes to the number rule.
        e = clex_run(s, p + 1, n, DIGIT);
        u8 after = s[e];
        if (e - p > 18 || after == '.' || after == 'e' || after == 'E' || after == 'd' || after == 'D' ||
            after == 'f' || after == 'F')
          goto done;
        type = CLEX_WT_INTEGER;
        break;
      }
      case PK_OP:
        e = op_end(s, p, n);
        break;
      default:
        goto done;
    }
    rc = out.add(s + p, e - p, type);
    last_p = p;
    p = e;
    if (QZ_UNLIKELY(rc < 0)) break;
  }
done:
  out.store();
  b->lineno = lineno;
  if (p != b->pos) {
    sc->tok = s + last_p;
    sc->tok_len = p - last_p;
    b->pos = p;
  }
  return rc < 0 ? clex_fatal(sc, rc, oom_msg) : 0;
}
