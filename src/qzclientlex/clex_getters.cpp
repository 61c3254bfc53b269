// The lexer's public getters: set up a context with a getter's options,
// scan the whole text and hand out the word list; the word-list helpers
// (join, constant and comment tests, walks over non-comment words) and the
// context set-up.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "qz/charset.h"
#include "qz/errcodes.h"
#include "qzclientlex/clex_internal.h"

namespace {

// The list getters share one path: clex_init prepares a context on the stack, scan_all runs a
// local scanner over the text, and the words collect in a doubly linked list. List header and
// words live in the heap, so they outlast the context and stay valid until that heap is released.
// Getters built on get_list hand out a list only after a clean scan, while the ex variants also
// return the words found before an error and report its kind through flags. The joining and
// walking helpers then work on the finished list.
struct options {
  i32 escape;
  i32 charset;
  i32 nested;
  i32 bquote;
  i32 no_escape_mark;
};

// Scans sql through ctx to its end: 0, the set-up code or the first
// error code.  The scanner lives on this frame and borrows the text.
i32 scan_all(clex_ctx* ctx, const char* sql) {
  clex_local_scanner ls;
  i32 rc = clex_local_open(&ls, sql, std::strlen(sql), ctx);
  if (rc != 0) return rc;
  rc = clex_scan_all(&ls.sc);
  // The scanner and its buffer end with this frame, so the context must not keep a pointer to
  // them.
  ctx->buffer = nullptr;
  return rc;
}

// Returns 1 or 0 without saying why it failed, and leaves *out and *n_const untouched on failure;
// words already added stay in the heap.
i32 get_list(qzenv* env, mem_heap* heap, const char* sql, const options& o, clex_word_lst** out, i32* n_const) {
  if (heap == nullptr || sql == nullptr || out == nullptr) return 0;
  clex_ctx ctx;
  if (clex_init(env, &ctx, heap, o.escape, o.charset, o.nested, o.bquote, o.no_escape_mark) != 0) return 0;
  if (scan_all(&ctx, sql) != 0) return 0;
  *out = ctx.list;
  if (n_const != nullptr) *n_const = ctx.n_const;
  return 1;
}

void set_flag(i32* flag, i32 v) {
  if (flag != nullptr) *flag = v;
}

void drop_comments(clex_word_lst* l) {
  for (clex_word* w = l->first; w != nullptr;) {
    // Unlinking touches only the neighbours and the list ends; the node's memory stays with the
    // heap. For a, comment, b the links become a to b and b to a, and count drops from 3 to 2.
    clex_word* next = w->next;
    if (w->type == CLEX_WT_COMMENT) {
      if (w->prev != nullptr) w->prev->next = next;
      else l->first = next;
      if (next != nullptr) next->prev = w->prev;
      else l->last = w->prev;
      l->count--;
    }
    w = next;
  }
}

}  // namespace

QZ_API void clex_error_init(clex_error* err) {
  err->code = 0;
  err->msg[0] = '\0';
  err->line = 0;
  err->reserved = 0;
}

QZ_API int32_t clex_init(qzenv* env, clex_ctx* ctx, mem_heap* heap, int32_t escape, int32_t charset,
                         int32_t nested, int32_t bquote, int32_t no_escape_mark) {
  ctx->env = env;
  clex_error_init(&ctx->error);
  clex_lit_reset(ctx);
  ctx->heap = heap;
  ctx->comment_depth = 0;
  ctx->continued = 0;
  ctx->close_delim = '\0';
  ctx->escape = escape;
  ctx->nested = nested;
  ctx->bquote = bquote;
  ctx->no_escape_mark = no_escape_mark;
  ctx->charset = charset;
  ctx->buffer = nullptr;
  ctx->n_const = 0;
  // Taken from the heap rather than from the context, because getters return this pointer after
  // their context is gone.
  ctx->list = static_cast<clex_word_lst*>(mem_heap_alloc_low(env, heap, sizeof(clex_word_lst), 0, CLEX_HEAP_FILE,
                                                             __LINE__));
  if (ctx->list == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  ctx->list->count = 0;
  ctx->list->first = ctx->list->last = nullptr;
  return 0;
}

QZ_API int32_t clex_get_word_lst(qzenv* env, mem_heap* heap, const char* sql, clex_word_lst** out) {
  // The values follow the field order of options, so only nested is switched on here.
  return get_list(env, heap, sql, options{0, 0, 1, 0, 0}, out, nullptr);
}

QZ_API int32_t clex_get_word_lst_with_charset(qzenv* env, mem_heap* heap, const char* sql, int32_t charset,
                                              clex_word_lst** out) {
  // GBK is scanned as GB18030, since clex_find_fw_char finds full-width characters only under
  // PG_UTF8 and PG_GB18030.
  return get_list(env, heap, sql, options{0, charset == PG_GBK ? PG_GB18030 : charset, 1, 0, 0}, out, nullptr);
}

QZ_API int32_t clex_get_word_lst_without_escape_mark(qzenv* env, mem_heap* heap, const char* sql,
                                                     int32_t no_escape_mark, int32_t escape, int32_t charset,
                                                     clex_word_lst** out, int32_t* n_const) {
  return get_list(env, heap, sql, options{escape, charset, 1, 0, no_escape_mark}, out, n_const);
}

QZ_API int32_t clex_get_word_lst_with_bquote(const char* sql, char* out) {
  if (sql == nullptr || out == nullptr) return 0;
  qzenv env{};
  env.sess_id = -1;
  std::srand(static_cast<unsigned>(std::time(nullptr) ^ reinterpret_cast<uintptr_t>(&env)));
  mem_heap* heap = clex_mem_heap_create(&env);
  i32 ok = 0;
  if (heap != nullptr) {
    clex_word_lst* list = nullptr;
    ok = get_list(&env, heap, sql, options{0, 0, 0, 1, 0}, &list, nullptr);
    // out must have room for twice the text's length plus the NUL: 10 bytes of sql allow 20
    // characters. Joining has to happen before the heap goes, as the words live in it.
    if (ok == 1) ok = clex_join_words(list, out, 2 * std::strlen(sql) + 1) >= 0 ? 1 : 0;
    clex_mem_heap_free(&env, heap);
  }
  os_env_res_deinit(&env);
  return ok;
}

QZ_API clex_word_lst* clex_get_word_lst_ex2(qzenv* env, mem_heap* heap, const char* sql, int32_t* comment_open,
                                            int32_t* failed, int32_t nested, int32_t* string_open,
                                            int32_t* bad_ident_len) {
  set_flag(comment_open, 0);
  set_flag(string_open, 0);
  set_flag(bad_ident_len, 0);
  // Preset to 1 so that the early returns below report failure without setting it again.
  set_flag(failed, 1);
  clex_ctx ctx;
  if (heap == nullptr || sql == nullptr || clex_init(env, &ctx, heap, 0, 0, nested, 0, 0) != 0) return nullptr;
  i32 rc = scan_all(&ctx, sql);
  if (rc == EC_STRING_FOR_LEXICAL_ANALYSIS_IS_TOO_LONG) return ctx.list;  // could not even start
  // Only a negative code counts as failure; the flags after it tell an open comment, an open
  // string and a bad identifier length apart.
  set_flag(failed, rc < 0 ? 1 : 0);
  set_flag(comment_open, rc == CLEX_ERR_COMMENT ? 1 : 0);
  set_flag(string_open, rc == CLEX_ERR_STRING ? 1 : 0);
  set_flag(bad_ident_len, rc == CLEX_ERR_IDENT_LENGTH ? 1 : 0);
  return ctx.list;
}

QZ_API clex_word_lst* clex_get_word_lst_ex(qzenv* env, mem_heap* heap, const char* sql, int32_t* comment_open,
                                           int32_t* failed, int32_t nested, int32_t* string_open,
                                           int32_t* bad_ident_len) {
  // The result is kept in a local because failed may be NULL, yet it decides whether comments are
  // dropped. After a failed scan they stay in the list.
  i32 bad = 0;
  clex_word_lst* l = clex_get_word_lst_ex2(env, heap, sql, comment_open, &bad, nested, string_open, bad_ident_len);
  set_flag(failed, bad);
  if (l != nullptr && bad == 0) drop_comments(l);
  return l;
}

i64 clex_join_words(const clex_word_lst* list, char* buf, u64 cap) {
  if (list == nullptr || buf == nullptr || cap == 0) return -1;
  u64 n = 0;
  for (const clex_word* w = list->first; w != nullptr; w = w->next) {
    // n stays below cap, so the subtraction cannot wrap, and the >= keeps one byte for the NUL.
    // With cap 6, words of 3 and 2 bytes fit, but a second word of 3 is refused (3 >= 3). After
    // -1, buf may hold earlier words without a closing NUL.
    if (w->length >= cap - n) return -1;
    std::memcpy(buf + n, w->text, w->length);
    n += w->length;
  }
  buf[n] = '\0';
  return static_cast<i64>(n);
}

QZ_API int32_t clex_get_sql_by_word_lst(const clex_word_lst* list, char* buf) {
  if (list == nullptr || buf == nullptr) return 0;
  // The huge cap switches the length check off, so buf must hold the sum of all word lengths plus
  // one.
  return clex_join_words(list, buf, UINT64_MAX) >= 0 ? 1 : 0;
}

QZ_API int32_t clex_node_is_const(const clex_word* w) {
  // Relies on the constant types being numbered together from CLEX_WT_INTEGER to CLEX_WT_STRING;
  // clex_add_word counts n_const by the same range, so the two must change together.
  return w != nullptr && w->type >= CLEX_WT_INTEGER && w->type <= CLEX_WT_STRING ? 1 : 0;
}

QZ_API int32_t clex_node_is_comment(const clex_word* w) { return w != nullptr && w->type == CLEX_WT_COMMENT ? 1 : 0; }

QZ_API clex_word* clex_get_first_noncomment_node(const clex_word_lst* list) {
  clex_word* w = list != nullptr ? list->first : nullptr;
  while (w != nullptr && w->type == CLEX_WT_COMMENT) w = w->next;
  return w;
}

QZ_API clex_word* clex_get_next_noncomment_node(const clex_word* word) {
  // Starts at the neighbour, so word itself may be a comment; NULL means no other word follows.
  clex_word* w = word != nullptr ? word->next : nullptr;
  while (w != nullptr && w->type == CLEX_WT_COMMENT) w = w->next;
  return w;
}

QZ_API clex_word* clex_get_prev_noncomment_node(const clex_word* word) {
  clex_word* w = word != nullptr ? word->prev : nullptr;
  while (w != nullptr && w->type == CLEX_WT_COMMENT) w = w->prev;
  return w;
}
