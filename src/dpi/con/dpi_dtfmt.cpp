// Date formats of a connection: the five holders with their compiled
// models, set from the texts the server sends at login and after the
// statements that change them.  Lock: a format is set under the
// connection's date-format lock taken exclusively; conversions read the
// models under it taken shared (conv_ctx.cpp).
#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_dtfmt.h"
#include "dpi/core/dpi_mdl.h"
#include "qz/datefmt.h"
#include "qz/mem.h"

void dpi_init_dtfmt(dpi_dtfmt* fmt) {
  fmt->heap = nullptr;
  fmt->top = nullptr;
  fmt->model = nullptr;
}

// Rewinds the heap to the mark taken when it was created, which drops the model's memory, so the
// model pointer must go too.
void dpi_clear_dtfmt(dpi_dtfmt* fmt) {
  if (fmt->top != nullptr) mem_heap_free_heap_top(dpi_mdl_get_env(), fmt->heap, fmt->top);
  fmt->model = nullptr;
}

// Freeing the heap takes the model with it; the reset pointers make a second call harmless.
void dpi_deinit_dtfmt(dpi_dtfmt* fmt) {
  if (fmt->heap != nullptr) mem_heap_free(dpi_mdl_get_env(), fmt->heap);
  dpi_init_dtfmt(fmt);
}

// Callers clear the holder first: a new model is allocated on top of whatever the heap still
// holds.
i32 dpi_parse_dtfmt(const char* text, dpi_dtfmt* fmt, char dec_char, i32 kind) {
  const size_t n = std::strlen(text);
  if (n == 0) return 0;
  if (fmt->heap == nullptr) {
    fmt->heap = mem_heap_create_low(dpi_mdl_get_env(), nullptr, nullptr, 0, nullptr, __FILE__, __LINE__, 0);
    if (fmt->heap == nullptr) return DPI_ERR_INVALID_DATE_STR;
    // Marked before anything is allocated, so a later clear empties the heap completely.
    fmt->top = mem_heap_get_heap_top(fmt->heap);
  }
  dfm* model = nullptr;
  const i32 rc = parse_date_fmt_with_len(dpi_mdl_get_env(), text, static_cast<u32>(n), fmt->heap, DFM_NO_PREC,
                                         dec_char, qztime_get_fun_type_by_idx(kind), 6, &model);
  if (rc != 0) {
    // Gives back whatever the failed parse had already taken from the heap.
    dpi_clear_dtfmt(fmt);
    return DPI_ERR_INVALID_DATE_STR;
  }
  fmt->model = model;
  return DPI_SUCCESS;
}

i32 dpi_set_dtfmt_str(i32 kind, dpi_con* con, const char* text, u32 len, char dec_char) {
  if (kind < 0 || kind > 4) return 0;
  if (len > DPI_DTFMT_MAX) return DPI_ERR_INVALID_DATE_STR;  // the slot's format stays
  os_rwlock_x_lock(&con->dtfmt_lock);
  // Must come before the parse, which returns early on an empty text and would leave the old model
  // in force.
  dpi_clear_dtfmt(&con->dtfmt[kind]);
  std::memcpy(con->dtfmt_text[kind], text, len);
  // The text comes with a length, but the parser measures with strlen; a text of 75 bytes puts its
  // NUL at index 75. The text stays in the slot even if compiling fails, so dpi_set_dtfmt tries it
  // again.
  con->dtfmt_text[kind][len] = '\0';
  const i32 rc = dpi_parse_dtfmt(con->dtfmt_text[kind], &con->dtfmt[kind], dec_char, kind);
  os_rwlock_x_unlock(&con->dtfmt_lock);
  return rc;
}

i32 dpi_set_dtfmt(dpi_con* con) {
  i32 first = 0;
  os_rwlock_x_lock(&con->dtfmt_lock);
  for (i32 kind = 0; kind < 5; ++kind) {
    if (con->dtfmt_text[kind][0] == '\0') continue;
    dpi_clear_dtfmt(&con->dtfmt[kind]);
    const i32 rc = dpi_parse_dtfmt(con->dtfmt_text[kind], &con->dtfmt[kind], con->dec_char, kind);
    // Success is the positive 70000, so only negative codes count; the remaining kinds are still
    // compiled.
    if (rc < 0 && first == 0) first = rc;
  }
  os_rwlock_x_unlock(&con->dtfmt_lock);
  return first;
}

i32 dpi_cvt_dtfmt_str(dpi_diag* diag, dpi_con* con, const u8* text, u32 n, char* dst, u32* out_n) {
  // GB18030 extends GBK, so these bytes can be taken unconverted.
  i32 mode = con->cnvt.recv_mode == DPI_CNVT_GBK_TO_GB18030 ? DPI_CNVT_NONE : con->cnvt.recv_mode;
  u32 out = 0;
  i32 rc = dpi_cnvt_text(mode, con->cnvt.svr_code, con->cnvt.local_code, text, n, dst, DPI_DTFMT_MAX, &out);
  // The limit passed above excludes the NUL, so dst needs DPI_DTFMT_MAX + 1 bytes.
  dst[out] = '\0';
  *out_n = out;
  if (rc == 0) return 0;
  dpi_diag_add_rec(diag, DPI_WARN_DTFMT_TOO_LONG, -1, -1, nullptr, con->cnvt.lang, con->cnvt.local_code);
  return 1;
}
