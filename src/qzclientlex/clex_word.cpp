// What the scanner's actions call: the character classes, the literal
// buffer (an inline area in the context, continued in heap buffers that
// grow by 32,767-byte steps), the word list (one heap block per word:
// node, text, NUL), errors, line counting and the decoding of string
// bodies.
#include <cstring>

#include "knl/mem_heap.h"
#include "qz/charset.h"
#include "charset/cs_seq.h"
#include "qz/errcodes.h"
#include "qzclientlex/clex_internal.h"

namespace {

constexpr u32 LIT_STEP = 32767;

// Width of the character at text[r] in the code page, never past len: the
// multi-byte code pages by the converters' sequences, so that a byte that
// cannot continue a lead byte (a quote) is read as the server will read it.
u32 mb_width(i32 cs, const char* text, u32 r, u32 len) {
  const u8* t = reinterpret_cast<const u8*>(text);
  if (t[r] < 0x80) return 1;
  if (::cs::seq_multi_byte(cs)) return ::cs::seq_of(cs, t, r, len).len;
  i32 w = encoding_mblen(cs, t, r);
  u32 uw = w <= 0 ? 1u : static_cast<u32>(w);
  return uw > len - r ? len - r : uw;
}

char escaped(char c) {
  switch (c) {
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case '0':
      return '\0';
    case 'b':
      return '\b';
    default:
      return c;
  }
}

}  // namespace

bool clex_ieq(const u8* s, const char* w, u64 len) {
  for (u64 i = 0; i < len; i++)
    if (clex_upper(s[i]) != static_cast<u8>(w[i])) return false;
  return true;
}

void clex_lit_reset(clex_ctx* ctx) {
  ctx->lit = ctx->lit_inline;
  ctx->lit_len = 0;
  ctx->lit_cap = CLEX_LIT_INLINE;
}

i32 clex_lit_append(clex_ctx* ctx, const void* text, u64 n) {
  if (ctx->lit_len + n >= ctx->lit_cap) {
    u64 cap = static_cast<u64>(ctx->lit_cap) + (n / LIT_STEP) * LIT_STEP + LIT_STEP;
    if (cap > MEM_HEAP_MAX_GROW) return DPI_ERR_OUT_OF_MEMORY;
    char* grown = static_cast<char*>(mem_heap_alloc_low(ctx->env, ctx->heap, static_cast<u32>(cap), 0,
                                                        CLEX_HEAP_FILE, __LINE__));
    if (grown == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    std::memcpy(grown, ctx->lit, ctx->lit_len);
    ctx->lit = grown;  // the old buffer stays with the heap
    ctx->lit_cap = static_cast<u32>(cap);
  }
  std::memcpy(ctx->lit + ctx->lit_len, text, n);
  ctx->lit_len += static_cast<u32>(n);
  return 0;
}

i32 clex_add_wrapped(clex_ctx* ctx, const char* open, u8 delim_type, u8 body_type, const char* close) {
  if (clex_add_word(ctx, open, std::strlen(open), delim_type) < 0) return DPI_ERR_OUT_OF_MEMORY;
  if (clex_add_word(ctx, ctx->lit, ctx->lit_len, body_type) < 0) return DPI_ERR_OUT_OF_MEMORY;
  return clex_add_word(ctx, close, std::strlen(close), delim_type);
}

i32 clex_fail(dcl_scanner* sc, clex_ctx* ctx, i32 code, const char* msg) {
  sc->state = CLEX_S_INITIAL;
  dcl_buffer* b = clex_cur_buffer(sc);
  ctx->error.code = code;
  std::strncpy(ctx->error.msg, msg, CLEX_MSG_SIZE - 1);
  ctx->error.msg[CLEX_MSG_SIZE - 1] = '\0';
  ctx->error.line = b != nullptr ? b->lineno : 0;
  ctx->error.reserved = 0;
  return code;
}

i32 clex_fatal(dcl_scanner* sc, i32 code, const char* msg) {
  sc->state = CLEX_S_INITIAL;
  sc->fatal = code;
  sc->fatal_msg = msg;
  auto* ctx = static_cast<clex_ctx*>(sc->extra);
  if (ctx != nullptr) {
    ctx->error.code = code;
    std::strncpy(ctx->error.msg, msg, CLEX_MSG_SIZE - 1);
    ctx->error.msg[CLEX_MSG_SIZE - 1] = '\0';
    dcl_buffer* b = clex_cur_buffer(sc);
    ctx->error.line = b != nullptr ? b->lineno : 0;
  }
  return code;
}

void clex_count_lines(dcl_buffer* b, u64 p, u64 e) {
  const u8* s = b->bytes;
  while (p < e) {
    const void* nl = std::memchr(s + p, '\n', e - p);
    if (nl == nullptr) return;
    b->lineno++;
    p = static_cast<u64>(static_cast<const u8*>(nl) - s) + 1;
  }
}

u32 clex_decode_string(const clex_ctx* ctx, char* text, u32 len) {
  u32 r = 0, w = 0;
  const i32 cs = ctx->charset;
  while (r < len) {
    char c = text[r];
    u32 width = mb_width(cs, text, r, len);
    if (width > 1) {
      std::memmove(text + w, text + r, width);
      w += width;
      r += width;
    } else if (c == '\'') {
      text[w++] = c;
      r++;
      if (r < len) r += mb_width(cs, text, r, len);
    } else if (c == '\\' && ctx->escape != 0 && r + 1 < len) {
      u32 nw = mb_width(cs, text, r + 1, len);
      if (nw == 1) {
        text[w++] = escaped(text[r + 1]);
      } else {
        std::memmove(text + w, text + r + 1, nw);
        w += nw;
      }
      r += 1 + nw;
    } else {
      text[w++] = c;
      r++;
    }
  }
  return w;
}
