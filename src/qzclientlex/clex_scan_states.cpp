// The scanner's collecting states: block comments (nested or not), hints,
// single-quoted strings with their escape state and line continuations,
// double-quoted, back-quoted and bracketed identifiers, bit and hex
// strings, and q-quoted strings with their closing state.  Each collects
// the construct's text in the context's literal buffer and, when the
// construct closes, appends its words and goes back to the initial state.
// A step runs until the construct closes (1) or the text ends (0: the
// caller reports the end of text in the state); runs of ordinary bytes are
// appended whole.
#include <cstring>

#include "qzclientlex/clex_internal.h"

namespace {

constexpr u8 WS = CLEX_C_WS, ALNUM = CLEX_C_ALNUM;

i32 oom(dcl_scanner* sc) { return clex_fatal(sc, DPI_ERR_OUT_OF_MEMORY, "out of memory for a literal"); }

// Appends s[p..e) to the literal, counting its line feeds.
i32 take(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b, u64 p, u64 e) {
  sc->tok = b->bytes + p;
  sc->tok_len = e - p;
  clex_count_lines(b, p, e);
  b->pos = e;
  return clex_lit_append(ctx, b->bytes + p, e - p) < 0 ? oom(sc) : 0;
}

i32 take_text(dcl_scanner* sc, clex_ctx* ctx, const char* text) {
  return clex_lit_append(ctx, text, std::strlen(text)) < 0 ? oom(sc) : 0;
}

// End of a run of bytes other than a, b2 and c (from p, below n).
u64 run_not(const u8* s, u64 p, u64 n, u8 a, u8 b2, u8 c) {
  while (p < n && s[p] != a && s[p] != b2 && s[p] != c) p++;
  return p;
}

// The construct closed: back to the initial state, literal appended.
i32 close_with(dcl_scanner* sc, clex_ctx* ctx, const char* open, u8 delim_type, u8 body_type, const char* close) {
  sc->state = CLEX_S_INITIAL;
  return clex_add_wrapped(ctx, open, delim_type, body_type, close) < 0 ? oom(sc) : 1;
}

i32 close_single(dcl_scanner* sc, clex_ctx* ctx, u8 type) {
  sc->state = CLEX_S_INITIAL;
  return clex_add_word(ctx, ctx->lit, ctx->lit_len, type) < 0 ? oom(sc) : 1;
}

i32 comment(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b) {
  const u8* s = b->bytes;
  const u64 n = b->len;
  while (b->pos < n) {
    u64 p = b->pos;
    i32 rc = 0;
    if (s[p] == '/' && s[p + 1] == '*') {
      // Nested: depth + 1 and "/*"; not nested: the slash alone.
      b->pos = p + (ctx->nested != 0 ? 2 : 1);
      if (ctx->nested != 0) ctx->comment_depth++;
      rc = take_text(sc, ctx, ctx->nested != 0 ? "/*" : "/");
    } else if (s[p] == '*') {
      u64 e = p;
      while (e < n && s[e] == '*') e++;
      if (e >= n || s[e] != '/') {
        rc = take(sc, ctx, b, p, e);
      } else {
        b->pos = e + 1;
        if (take_text(sc, ctx, "*/") < 0) return DPI_ERR_OUT_OF_MEMORY;
        if (ctx->comment_depth == 0 || ctx->nested == 0) return close_single(sc, ctx, CLEX_WT_COMMENT);
        ctx->comment_depth--;
      }
    } else {
      rc = take(sc, ctx, b, p, s[p] == '/' ? p + 1 : run_not(s, p, n, '*', '/', '*'));
    }
    if (rc < 0) return rc;
  }
  return 0;
}

i32 hint(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b) {
  const u8* s = b->bytes;
  const u64 n = b->len;
  while (b->pos < n) {
    u64 p = b->pos, e = p;
    if (s[p] == '*') {
      while (e < n && s[e] == '*') e++;
      if (e < n && s[e] == '/') {
        if (take(sc, ctx, b, p, e + 1) < 0) return DPI_ERR_OUT_OF_MEMORY;
        return close_single(sc, ctx, CLEX_WT_OTHER);
      }
    } else {
      e = s[p] == '/' ? p + 1 : run_not(s, p, n, '*', '/', '*');
    }
    if (take(sc, ctx, b, p, e) < 0) return DPI_ERR_OUT_OF_MEMORY;
  }
  return 0;
}

// The string closed: continued strings are three plain words as written;
// others are decoded under a code page and become delimiter, string body,
// delimiter.
i32 string_closed(dcl_scanner* sc, clex_ctx* ctx) {
  if (ctx->continued != 0) return close_with(sc, ctx, "'", CLEX_WT_OTHER, CLEX_WT_OTHER, "'");
  if (ctx->lit_len != 0 && ctx->charset != 0) ctx->lit_len = clex_decode_string(ctx, ctx->lit, ctx->lit_len);
  return close_with(sc, ctx, "'", CLEX_WT_DELIM, CLEX_WT_STRING, "'");
}

i32 string(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b) {
  const u8* s = b->bytes;
  const u64 n = b->len;
  while (b->pos < n) {
    u64 p = b->pos;
    i32 rc = 0;
    if (sc->state == CLEX_S_ESCAPE) {
      sc->state = CLEX_S_STRING;
      if (take_text(sc, ctx, "\\") < 0) return DPI_ERR_OUT_OF_MEMORY;
      rc = take(sc, ctx, b, p, p + 1);
    } else if (s[p] == '\'') {
      u64 e = clex_continuation(s, p, n);
      if (p + 1 < n && s[p + 1] == '\'') {
        rc = take(sc, ctx, b, p, p + 2);
      } else if (e != 0) {
        ctx->continued = 1;
        rc = take(sc, ctx, b, p, e);
      } else {
        b->pos = p + 1;
        return string_closed(sc, ctx);
      }
    } else if (s[p] == '\\' && ctx->escape == 1) {
      b->pos = p + 1;
      sc->state = CLEX_S_ESCAPE;
    } else {
      rc = take(sc, ctx, b, p, s[p] == '\\' ? p + 1 : run_not(s, p, n, '\'', '\\', '\\'));
    }
    if (rc < 0) return rc;
  }
  return 0;
}

// Double-quoted identifier: between single quotes with its quote pairs
// made single under the no-escape-mark option, else 1 to 128 bytes
// between double quotes.
i32 ident(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b) {
  const u8* s = b->bytes;
  const u64 n = b->len;
  while (b->pos < n) {
    u64 p = b->pos;
    i32 rc = 0;
    if (s[p] == '"' && p + 1 < n && s[p + 1] == '"') {
      b->pos = p + 2;
      rc = take_text(sc, ctx, ctx->no_escape_mark != 0 ? "\"" : "\"\"");
    } else if (s[p] == '"') {
      b->pos = p + 1;
      if (ctx->no_escape_mark != 0) return close_with(sc, ctx, "'", CLEX_WT_DELIM, CLEX_WT_OTHER, "'");
      if (ctx->lit_len < 1 || ctx->lit_len > CLEX_IDENT_MAX)
        return clex_fail(sc, ctx, CLEX_ERR_IDENT_LENGTH, "Invalid length for identifier");
      return close_with(sc, ctx, "\"", CLEX_WT_DELIM, CLEX_WT_OTHER, "\"");
    } else {
      rc = take(sc, ctx, b, p, s[p] == '\\' ? p + 1 : run_not(s, p, n, '"', '\\', '\\'));
    }
    if (rc < 0) return rc;
  }
  return 0;
}

// Back-quoted identifier, written out between double quotes.
i32 bquote(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b) {
  const u8* s = b->bytes;
  const u64 n = b->len;
  while (b->pos < n) {
    u64 p = b->pos;
    i32 rc = 0;
    if (s[p] == '`' && p + 1 < n && s[p + 1] == '`') {
      b->pos = p + 2;
      rc = take_text(sc, ctx, "`");
    } else if (s[p] == '`') {
      b->pos = p + 1;
      if (ctx->lit_len < 1 || ctx->lit_len > CLEX_IDENT_MAX)
        return clex_fail(sc, ctx, CLEX_ERR_IDENT_LENGTH, "Invalid length for identifier");
      return close_with(sc, ctx, "\"", CLEX_WT_DELIM, CLEX_WT_OTHER, "\"");
    } else if (s[p] == '"') {
      b->pos = p + 1;
      rc = take_text(sc, ctx, "\"\"");
    } else {
      rc = take(sc, ctx, b, p, s[p] == '\\' ? p + 1 : run_not(s, p, n, '"', '\\', '`'));
    }
    if (rc < 0) return rc;
  }
  return 0;
}

i32 bracket(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b) {
  const u8* s = b->bytes;
  const u64 n = b->len;
  u64 p = b->pos;
  u64 e = run_not(s, p, n, ']', ']', ']');
  if (take(sc, ctx, b, p, e) < 0) return DPI_ERR_OUT_OF_MEMORY;
  if (e >= n) return 0;
  b->pos = e + 1;
  return close_with(sc, ctx, "[", CLEX_WT_DELIM, CLEX_WT_OTHER, "]");
}

// Bit and hex strings: the whole text from B' or X' to the closing quote
// is one word; continuations are kept as written.
i32 bit_hex(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b) {
  const u8* s = b->bytes;
  const u64 n = b->len;
  while (b->pos < n) {
    u64 p = b->pos;
    if (s[p] != '\'') {
      if (take(sc, ctx, b, p, run_not(s, p, n, '\'', '\'', '\'')) < 0) return DPI_ERR_OUT_OF_MEMORY;
      continue;
    }
    u64 e = clex_continuation(s, p, n);
    if (take(sc, ctx, b, p, e != 0 ? e : p + 1) < 0) return DPI_ERR_OUT_OF_MEMORY;
    if (e == 0) return close_single(sc, ctx, CLEX_WT_OTHER);
  }
  return 0;
}

// The q-quoted string closed.  Its pieces are "q'[" and "]'" whatever the
// delimiters were, unless the body holds "]'": joined back the text would
// then end early, so the string keeps its own delimiters.
i32 q_closed(dcl_scanner* sc, clex_ctx* ctx) {
  bool clash = false;
  for (u32 i = 0; i + 1 < ctx->lit_len && !clash; i++) clash = ctx->lit[i] == ']' && ctx->lit[i + 1] == '\'';
  if (!clash) return close_with(sc, ctx, "q'[", CLEX_WT_DELIM, CLEX_WT_STRING, "]'");
  char close = ctx->close_delim;
  char open = close == ')' ? '(' : close == '>' ? '<' : close == ']' ? '[' : close == '}' ? '{' : close;
  const char o[4] = {'q', '\'', open, '\0'}, c[3] = {close, '\'', '\0'};
  return close_with(sc, ctx, o, CLEX_WT_DELIM, CLEX_WT_STRING, c);
}

// q-close state: the closing delimiter is held; a quote ends the string,
// anything else puts the held delimiter into the body.
i32 q_close(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b) {
  const u8* s = b->bytes;
  const u64 n = b->len;
  u64 p = b->pos;
  u8 c = s[p];
  if (c == '\'') {
    b->pos = p + 1;
    return q_closed(sc, ctx);
  }
  const char held = ctx->close_delim;
  if (clex_lit_append(ctx, &held, 1) < 0) return DPI_ERR_OUT_OF_MEMORY;
  if (c == static_cast<u8>(held)) {
    b->pos = p + 1;
    return 0;
  }
  sc->state = CLEX_S_QBODY;
  return take(sc, ctx, b, p, clex_is(c, ALNUM) ? clex_run(s, p, n, ALNUM) : p + 1);
}

i32 q_body(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b) {
  const u8* s = b->bytes;
  const u64 n = b->len;
  while (b->pos < n) {
    u64 p = b->pos;
    i32 rc = 0;
    if (sc->state == CLEX_S_QCLOSE) {
      rc = q_close(sc, ctx, b);
      if (rc != 0) return rc;
      continue;
    }
    u8 c = s[p];
    if (clex_is(c, ALNUM | WS) || c == '\v') {
      u64 e = p;
      while (e < n && (clex_is(s[e], ALNUM | WS) || s[e] == '\v')) e++;
      rc = take(sc, ctx, b, p, e);
    } else if (c == static_cast<u8>(ctx->close_delim)) {
      b->pos = p + 1;
      sc->state = CLEX_S_QCLOSE;
    } else {
      rc = take(sc, ctx, b, p, p + 1);
    }
    if (rc < 0) return rc;
  }
  return 0;
}

}  // namespace

i32 clex_scan_construct(dcl_scanner* sc, clex_ctx* ctx, dcl_buffer* b) {
  switch (sc->state) {
    case CLEX_S_COMMENT:
      return comment(sc, ctx, b);
    case CLEX_S_HINT:
      return hint(sc, ctx, b);
    case CLEX_S_STRING:
    case CLEX_S_ESCAPE:
      return string(sc, ctx, b);
    case CLEX_S_IDENT:
      return ident(sc, ctx, b);
    case CLEX_S_BQUOTE:
      return bquote(sc, ctx, b);
    case CLEX_S_BRACKET:
      return bracket(sc, ctx, b);
    case CLEX_S_BIT:
    case CLEX_S_HEX:
      return bit_hex(sc, ctx, b);
    case CLEX_S_QBODY:
    case CLEX_S_QCLOSE:
      return q_body(sc, ctx, b);
    default:
      return clex_scan_initial(sc, ctx, b);
  }
}

i32 clex_state_eof(dcl_scanner* sc, clex_ctx* ctx) {
  switch (sc->state) {
    case CLEX_S_COMMENT:
    case CLEX_S_HINT:
      return clex_fail(sc, ctx, CLEX_ERR_COMMENT, "Comment not terminated properly");
    case CLEX_S_STRING:
    case CLEX_S_ESCAPE:
    case CLEX_S_QBODY:
    case CLEX_S_QCLOSE:
      return clex_fail(sc, ctx, CLEX_ERR_STRING, "String  not terminated properly");
    case CLEX_S_IDENT:
    case CLEX_S_BQUOTE:
    case CLEX_S_BRACKET:
      return clex_fail(sc, ctx, CLEX_ERR_IDENT, "Identifier not terminated properly");
    case CLEX_S_BIT:
      return clex_fail(sc, ctx, CLEX_ERR_BIT_STRING, "Bit string not terminated properly");
    case CLEX_S_HEX:
      return clex_fail(sc, ctx, CLEX_ERR_HEX_STRING, "Hexadecimal integer not terminated properly");
    default:
      return 0;
  }
}
