// Accessors of the scanner object: extra data, line and column of the
// current buffer, streams, the last match's length and text, the debug
// flag and the value slot.
#include <cstring>

#include "qzclientlex/clex_internal.h"

QZ_API void* dclget_extra(dcl_scanner* sc) { return sc != nullptr ? sc->extra : nullptr; }
QZ_API void dclset_extra(void* extra, dcl_scanner* sc) {
  if (sc != nullptr) sc->extra = extra;
}

QZ_API int32_t dclget_lineno(dcl_scanner* sc) {
  dcl_buffer* b = sc != nullptr ? clex_cur_buffer(sc) : nullptr;
  return b != nullptr ? b->lineno : 0;
}

QZ_API void dclset_lineno(int32_t line, dcl_scanner* sc) {
  if (sc == nullptr) return;
  dcl_buffer* b = clex_cur_buffer(sc);
  if (b == nullptr) {
    clex_fatal(sc, DPI_ERR_SQL_LEX, "dclset_lineno called with no buffer");
    return;
  }
  b->lineno = line;
}

QZ_API int32_t dclget_column(dcl_scanner* sc) {
  dcl_buffer* b = sc != nullptr ? clex_cur_buffer(sc) : nullptr;
  return b != nullptr ? b->column : 0;
}

QZ_API void dclset_column(int32_t column, dcl_scanner* sc) {
  if (sc == nullptr) return;
  dcl_buffer* b = clex_cur_buffer(sc);
  if (b == nullptr) {
    clex_fatal(sc, DPI_ERR_SQL_LEX, "dclset_column called with no buffer");
    return;
  }
  b->column = column;
}

QZ_API FILE* dclget_in(dcl_scanner* sc) { return sc != nullptr ? sc->in : nullptr; }
QZ_API void dclset_in(FILE* in, dcl_scanner* sc) {
  if (sc != nullptr) sc->in = in;
}
QZ_API FILE* dclget_out(dcl_scanner* sc) { return sc != nullptr ? sc->out : nullptr; }
QZ_API void dclset_out(FILE* out, dcl_scanner* sc) {
  if (sc != nullptr) sc->out = out;
}

QZ_API int32_t dclget_leng(dcl_scanner* sc) { return sc != nullptr ? static_cast<int32_t>(sc->tok_len) : 0; }

// The last match, NUL-terminated in the token area (the inline one, or the
// area of the text's length + 10 taken at the first call that needs it;
// without memory the text is cut to the inline area).
QZ_API char* dclget_text(dcl_scanner* sc) {
  if (sc == nullptr) return nullptr;
  char* area = sc->tok_inline;
  u64 cap = CLEX_TOKEN_INLINE;
  if (sc->tok_len >= CLEX_TOKEN_INLINE) {
    if (sc->tok_area_cap <= sc->tok_len) {
      u64 need = sc->tok_need > sc->tok_len + 10 ? sc->tok_need : sc->tok_len + 10;
      auto* grown = static_cast<char*>(dclrealloc(sc->tok_area, need, sc));
      if (grown != nullptr) {
        sc->tok_area = grown;
        sc->tok_area_cap = need;
      }
    }
    if (sc->tok_area_cap > sc->tok_len) {
      area = sc->tok_area;
      cap = sc->tok_area_cap;
    }
  }
  u64 n = sc->tok_len < cap ? sc->tok_len : cap - 1;
  if (n != 0) std::memcpy(area, sc->tok, n);
  area[n] = '\0';
  return area;
}

QZ_API int32_t dclget_debug(dcl_scanner* sc) { return sc != nullptr ? sc->debug : 0; }
QZ_API void dclset_debug(int32_t flag, dcl_scanner* sc) {
  if (sc != nullptr) sc->debug = flag;
}
QZ_API void* dclget_lval(dcl_scanner* sc) { return sc != nullptr ? sc->lval : nullptr; }
QZ_API void dclset_lval(void* lval, dcl_scanner* sc) {
  if (sc != nullptr) sc->lval = lval;
}
