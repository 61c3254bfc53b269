// Internals of the client SQL lexer: the scanner object and its buffers,
// the start states, the character classes the rules test, and the
// routines the rule actions call (literal buffer, word list, errors).
//
// Invariant: a buffer's text is followed by a NUL byte (buffers the
// scanner makes add a second one), and no rule reads past that NUL: a rule
// looks at most one byte past its position without a bounds test, and
// that position is inside the text, or two bytes after a byte it has seen
// to be inside the text; every longer look or run is bounded by the
// text's length.  No rule writes into the text.
#pragma once

#include <cstdio>
#include <cstring>

#include "knl/mem_heap.h"
#include "qz/clex.h"

// The source file name heap allocations are recorded under.
#define CLEX_HEAP_FILE "qzclientlex/src/clex_heap"

// Start states of the scanner.
enum clex_state : u8 {
  CLEX_S_INITIAL,
  CLEX_S_COMMENT,
  CLEX_S_HINT,
  CLEX_S_STRING,
  CLEX_S_ESCAPE,
  CLEX_S_IDENT,
  CLEX_S_BQUOTE,
  CLEX_S_BRACKET,
  CLEX_S_BIT,
  CLEX_S_HEX,
  CLEX_S_QBODY,
  CLEX_S_QCLOSE,
};

// One input buffer.
struct dcl_buffer {
  u8* bytes;     // text, then two NULs
  u64 len;       // bytes of text
  u64 cap;       // bytes allocated for text (stream buffers)
  u64 pos;       // next byte to scan
  FILE* file;    // stream of a stream buffer, else NULL
  i32 lineno;
  i32 column;
  u8 ours;       // the scanner allocated bytes
  u8 loaded;     // a stream buffer has read its stream
};

#define CLEX_TOKEN_INLINE 2048u
#define CLEX_STACK_STEP 8u
#define CLEX_STREAM_SIZE 16384

struct dcl_scanner {
  void* extra;
  dcl_buffer** stack;
  u64 stack_top;  // index of the current buffer
  u64 stack_max;
  FILE* in;
  FILE* out;
  void* lval;
  i32 debug;
  clex_state state;
  i32 fatal;              // pending fatal code, 0 none
  const char* fatal_msg;  // its message, kept for the trace
  const u8* tok;          // last match
  u64 tok_len;
  u64 tok_need;           // token area the text asks for (its length + 10)
  char* tok_area;         // allocated token area, or NULL
  u64 tok_area_cap;
  char tok_inline[CLEX_TOKEN_INLINE];
};

// Character classes.
enum : u8 {
  CLEX_C_WS = 1,      // space, tab, line feed, form feed, carriage return
  CLEX_C_WORD = 2,    // letter, digit, _ # $, 0x80..0xFF
  CLEX_C_DIGIT = 4,
  CLEX_C_ALNUM = 8,   // ASCII letter or digit
  CLEX_C_OP = 16,     // ! % & * + - / < = > ? @ ^ |
  CLEX_C_HEX = 32,
};
constexpr u8 clex_class_of(u32 c) {
  u8 k = 0;
  if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') k |= CLEX_C_WS;
  bool digit = c >= '0' && c <= '9';
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (digit) k |= CLEX_C_DIGIT;
  if (digit || letter) k |= CLEX_C_ALNUM;
  if (digit || letter || c == '_' || c == '#' || c == '$' || c >= 0x80) k |= CLEX_C_WORD;
  if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) k |= CLEX_C_HEX;
  const char* ops = "!%&*+-/<=>?@^|";
  for (u32 i = 0; ops[i] != '\0'; i++)
    if (c == static_cast<u32>(ops[i])) k |= CLEX_C_OP;
  return k;
}
struct clex_class_table {
  u8 v[256];
  constexpr clex_class_table() : v() {
    for (u32 c = 0; c < 256; c++) v[c] = clex_class_of(c);
  }
};
inline constexpr clex_class_table CLEX_CLASSES{};

inline bool clex_is(u8 c, u8 cls) { return (CLEX_CLASSES.v[c] & cls) != 0; }
// First position at or after p (below n) whose byte is not of cls.
inline u64 clex_run(const u8* s, u64 p, u64 n, u8 cls) {
  while (p < n && clex_is(s[p], cls)) p++;
  return p;
}
// At a quote: optional blanks, a line break, any whitespace and a quote
// (a string continues on the next line): the end, or 0.
inline u64 clex_continuation(const u8* s, u64 p, u64 n) {
  u64 q = p + 1;
  while (q < n && (s[q] == ' ' || s[q] == '\t' || s[q] == '\f')) q++;
  if (q >= n || (s[q] != '\n' && s[q] != '\r')) return 0;
  q = clex_run(s, q + 1, n, CLEX_C_WS);
  return q < n && s[q] == '\'' ? q + 1 : 0;
}
inline u8 clex_upper(u8 c) { return c >= 'a' && c <= 'z' ? static_cast<u8>(c - 32) : c; }
// 1 when s[0..len) equals the upper-case word w ignoring ASCII case.
bool clex_ieq(const u8* s, const char* w, u64 len);

// The current buffer, or NULL.
inline dcl_buffer* clex_cur_buffer(dcl_scanner* sc) {
  return sc->stack != nullptr && sc->stack_top < sc->stack_max ? sc->stack[sc->stack_top] : nullptr;
}

// Literal buffer: back to the inline area; append n bytes (0 or
// DPI_ERR_OUT_OF_MEMORY).
void clex_lit_reset(clex_ctx* ctx);
i32 clex_lit_append(clex_ctx* ctx, const void* text, u64 n);

// Appends a word (one heap block of node, text and NUL) to the list;
// 0 or DPI_ERR_OUT_OF_MEMORY.  Inline: it runs once for every word.  With
// wide, the 8 bytes at text are readable, and a word of up to 8 bytes is
// copied in one move (its block has room for 8 text bytes).
inline i32 clex_add_word(clex_ctx* ctx, const void* text, u64 len, u8 type, bool wide = false) {
  if (QZ_UNLIKELY(len > MEM_HEAP_MAX_GROW)) return DPI_ERR_OUT_OF_MEMORY;
  u32 size = static_cast<u32>(sizeof(clex_word) + len + 1);
  auto* w = static_cast<clex_word*>(mem_heap_alloc_inline(ctx->env, ctx->heap, size, CLEX_HEAP_FILE, __LINE__));
  if (QZ_UNLIKELY(w == nullptr)) return DPI_ERR_OUT_OF_MEMORY;
  char* t = reinterpret_cast<char*>(w + 1);
  const char* src = static_cast<const char*>(text);
  if (len <= 8 && wide) {
    std::memcpy(t, src, 8);
  } else if (len <= 8) {
    for (u64 i = 0; i < len; i++) t[i] = src[i];
  } else {
    std::memcpy(t, src, len);
  }
  t[len] = '\0';
  w->text = t;
  w->length = static_cast<u32>(len);
  w->type = type;
  clex_word_lst* l = ctx->list;
  w->prev = l->last;
  w->next = nullptr;
  if (l->last != nullptr) l->last->next = w;
  else l->first = w;
  l->last = w;
  l->count++;
  ctx->n_const += type >= CLEX_WT_INTEGER && type <= CLEX_WT_STRING;
  return 0;
}
// Appends delimiter, body and delimiter as three words.
i32 clex_add_wrapped(clex_ctx* ctx, const char* open, u8 delim_type, u8 body_type, const char* close);

// Records a lexer error in the context and returns code; the state goes
// back to initial.
i32 clex_fail(dcl_scanner* sc, clex_ctx* ctx, i32 code, const char* msg);
// Records a fatal condition (memory or scanner) and returns its code.
i32 clex_fatal(dcl_scanner* sc, i32 code, const char* msg);

// Counts line feeds in s[p..e) into the buffer's line number.
void clex_count_lines(dcl_buffer* b, u64 p, u64 e);

// One step of the scanner in the initial state / in a construct state:
// 1 when words were appended, 0 to go on, a negative code on error.
i32 clex_scan_initial(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b);
i32 clex_scan_construct(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b);
// The getters' fast steps in the initial state: appends whitespace, names,
// operators, one-character words, line comments, plain integers, and
// strings and quoted names of one run, exactly as the rules would, and
// stops before anything else (and 8 bytes before the text's end), the
// position and line number moved on.  0, or the fatal code when a word
// finds no memory.  Heaps with guard words are left to the rules.
i32 clex_scan_plain(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b);
// The error code and message of the end of text in a state.
i32 clex_state_eof(dcl_scanner* sc, clex_ctx* ctx);

// Decodes a string body in place (quote pairs, backslash escapes) under
// the context's code page; returns the new length.
u32 clex_decode_string(const clex_ctx* ctx, char* text, u32 len);

// Scans on to the end of the text without returning after each word
// (the getters' loop): 0 at the end, else the error or fatal code.
i32 clex_scan_all(dcl_scanner* sc);

// A scanner in the caller's memory over a borrowed text, for the getters:
// no allocation; released by letting it go (it owns nothing).
struct clex_local_scanner {
  dcl_scanner sc;
  dcl_buffer buf;
  dcl_buffer* stack[1];
};
// Sets it up over text[0..len) (NUL-terminated) with ctx as extra data:
// 0, or EC_STRING_FOR_LEXICAL_ANALYSIS_IS_TOO_LONG.
i32 clex_local_open(clex_local_scanner* ls, const char* text, u64 len, clex_ctx* ctx);

// Bounded twin of clex_scanner_init for a text of len bytes.
i32 clex_scanner_init_len(const char* text, u64 len, clex_ctx* ctx, dcl_scanner** out);
// A current buffer over text[0..len), which must be followed by a NUL
// and stay unchanged while it is scanned (not copied).
dcl_buffer* clex_borrow_bytes(const char* text, u64 len, dcl_scanner* sc);
// Bounded twin of dcl_scan_bytes.
dcl_buffer* clex_scan_bytes(const char* bytes, u64 len, dcl_scanner* sc);
// Joins the words into buf of cap bytes; the length written (NUL not
// counted), or -1 when they do not fit.
i64 clex_join_words(const clex_word_lst* list, char* buf, u64 cap);
