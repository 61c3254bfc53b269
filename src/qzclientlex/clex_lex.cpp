// The scanner's main loop (dcllex), the loading of stream buffers, and the
// set-up and release of a scanner for one text of the clex_ layer.
//
// A stream buffer reads its whole stream the first time it is scanned, so
// that every rule sees the complete text (longest matches never straddle a
// refill).
#include <cstddef>
#include <cstring>

#include "qz/errcodes.h"
#include "qzclientlex/clex_internal.h"

namespace {

constexpr u64 MAX_TEXT = 0x7FFFFF9Cull;  // a text's length + 10 may not pass this

bool fail(dcl_scanner* sc, i32 code, const char* msg) {
  clex_fatal(sc, code, msg);
  return false;
}

// Reads the rest of the buffer's stream into it; false without memory or
// when the stream fails.
bool load_stream(dcl_scanner* sc, dcl_buffer* b) {
  b->loaded = 1;
  if (b->file == nullptr) return true;
  if (!b->ours) {  // a caller's area cannot grow: continue in our own
    b->bytes = nullptr;
    b->cap = 0;
    b->ours = 1;
  }
  for (;;) {
    if (b->bytes == nullptr || b->len == b->cap) {
      u64 cap = b->cap == 0 ? CLEX_STREAM_SIZE : b->cap * 2;
      if (cap > MAX_TEXT) return fail(sc, DPI_ERR_SQL_LEX, "fatal error - scanner input buffer overflow");
      auto* grown = static_cast<u8*>(dclrealloc(b->bytes, cap + 2, sc));
      if (grown == nullptr) return fail(sc, DPI_ERR_OUT_OF_MEMORY, "out of dynamic memory in yy_get_next_buffer()");
      b->bytes = grown;
      b->cap = cap;
    }
    size_t got = std::fread(b->bytes + b->len, 1, b->cap - b->len, b->file);
    b->len += got;
    b->bytes[b->len] = b->bytes[b->len + 1] = 0;
    if (got == 0) break;
  }
  if (std::ferror(b->file)) return fail(sc, DPI_ERR_SQL_LEX, "input in flex scanner failed");
  return true;
}

// The current buffer, made from the input stream when there is none.
dcl_buffer* current(dcl_scanner* sc) {
  dcl_buffer* b = clex_cur_buffer(sc);
  if (b == nullptr) {
    b = dcl_create_buffer(sc->in != nullptr ? sc->in : stdin, CLEX_STREAM_SIZE, sc);
    if (b == nullptr) return nullptr;
    dcl_switch_to_buffer(b, sc);
    if (clex_cur_buffer(sc) != b) {
      dcl_delete_buffer(b, sc);
      return nullptr;
    }
  }
  if (!b->loaded && !load_stream(sc, b)) return nullptr;
  return b;
}

}  // namespace

QZ_API int32_t dcllex(void* lval, dcl_scanner* sc) {
  if (sc == nullptr) return DPI_ERR_SQL_LEX;
  sc->lval = lval;
  if (sc->fatal != 0) return sc->fatal;
  auto* ctx = static_cast<clex_ctx*>(sc->extra);
  if (ctx == nullptr) return clex_fatal(sc, DPI_ERR_SQL_LEX, "fatal flex scanner internal error--no action found");
  dcl_buffer* b = current(sc);
  if (b == nullptr) return sc->fatal != 0 ? sc->fatal : DPI_ERR_SQL_LEX;
  for (;;) {
    if (b->pos >= b->len) return clex_state_eof(sc, ctx);
    i32 rc = sc->state == CLEX_S_INITIAL ? clex_scan_initial(sc, ctx, b) : clex_scan_construct(sc, ctx, b);
    if (rc != 0) return rc;
  }
}

i32 clex_scan_all(dcl_scanner* sc) {
  auto* ctx = static_cast<clex_ctx*>(sc->extra);
  dcl_buffer* b = clex_cur_buffer(sc);
  for (;;) {
    if (b->pos >= b->len) return clex_state_eof(sc, ctx);
    i32 rc;
    if (sc->state == CLEX_S_INITIAL) {
      rc = clex_scan_plain(sc, ctx, b);
      if (rc < 0) return rc;
      if (b->pos >= b->len) continue;
      rc = clex_scan_initial(sc, ctx, b);
    } else {
      rc = clex_scan_construct(sc, ctx, b);
    }
    if (rc < 0) return rc;
  }
}

i32 clex_local_open(clex_local_scanner* ls, const char* text, u64 len, clex_ctx* ctx) {
  if (len + 10 > MAX_TEXT) return EC_STRING_FOR_LEXICAL_ANALYSIS_IS_TOO_LONG;
  dcl_scanner* sc = &ls->sc;
  std::memset(sc, 0, offsetof(dcl_scanner, tok_inline));
  sc->extra = ctx;
  sc->state = CLEX_S_INITIAL;
  std::memset(&ls->buf, 0, sizeof ls->buf);
  ls->buf.bytes = reinterpret_cast<u8*>(const_cast<char*>(text));
  ls->buf.len = ls->buf.cap = len;
  ls->buf.lineno = 1;
  ls->buf.loaded = 1;
  ls->stack[0] = &ls->buf;
  sc->stack = ls->stack;
  sc->stack_max = 1;
  clex_lit_reset(ctx);
  ctx->buffer = &ls->buf;
  return 0;
}

i32 clex_scanner_init_len(const char* text, u64 len, clex_ctx* ctx, dcl_scanner** out) {
  if (len + 10 > MAX_TEXT) return EC_STRING_FOR_LEXICAL_ANALYSIS_IS_TOO_LONG;
  dcl_scanner* sc = nullptr;
  if (dcllex_init_extra(ctx, &sc) != 0) return DPI_ERR_OUT_OF_MEMORY;
  // The token area: the inline one, or the text's length + 10 (taken when
  // a match's text is first asked for).
  sc->tok_need = len > CLEX_TOKEN_INLINE - 11 ? len + 10 : 0;
  clex_lit_reset(ctx);
  // The rules never look past the text's terminating NUL and never write
  // into the text, so the caller's NUL-terminated text is scanned where
  // it lies (no copy of a long script).
  dcl_buffer* b = clex_borrow_bytes(text, len, sc);
  if (b == nullptr) {
    dcllex_destroy(sc);
    return DPI_ERR_OUT_OF_MEMORY;
  }
  b->lineno = 1;
  ctx->buffer = b;
  *out = sc;
  return 0;
}

QZ_API int32_t clex_scanner_init(const char* text, clex_ctx* ctx, dcl_scanner** out) {
  if (text == nullptr || ctx == nullptr || out == nullptr) return DPI_ERR_SQL_LEX;
  return clex_scanner_init_len(text, std::strlen(text), ctx, out);
}

QZ_API void clex_scanner_deinit(clex_ctx* ctx, dcl_scanner* sc) {
  if (ctx != nullptr) ctx->buffer = nullptr;
  dcllex_destroy(sc);
}
