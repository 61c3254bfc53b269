// Feeds arbitrary bytes to the client SQL lexer.  The first byte picks the
// options (code page 0, 1, 2 or 10, nested comments, escapes, no escape
// mark); the rest is the text, given to every getter and, with its NUL
// bytes, to the scanner directly.  Each list must be well linked, its
// count and constant count must match its words, every word must end in
// NUL, the joined text must be exactly the words' texts, and the joins
// into the back-quote getter's documented buffer must fit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "qz/clex.h"
#include "qzclientlex/clex_internal.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Checks links and counts; returns the words' total length.
uint64_t check_list(const clex_word_lst* l, int32_t n_const) {
  if (l == nullptr) return 0;
  int32_t n = 0, consts = 0;
  uint64_t total = 0;
  const clex_word* prev = nullptr;
  for (const clex_word* w = l->first; w != nullptr; w = w->next) {
    check(w->prev == prev);
    check(w->type <= CLEX_WT_COMMENT);
    check(w->text[w->length] == '\0');
    consts += clex_node_is_const(w);
    total += w->length;
    prev = w;
    n++;
  }
  check(l->last == prev && l->count == n);
  if (n_const >= 0) check(consts == n_const);
  return total;
}

void check_join(const clex_word_lst* l, uint64_t total) {
  std::string buf(total + 1, '\xAA');
  check(clex_get_sql_by_word_lst(l, buf.data()) == 1);
  check(std::strlen(buf.c_str()) <= total && buf[total] == '\0');
  uint64_t off = 0;
  for (const clex_word* w = l->first; w != nullptr; w = w->next) {
    check(std::memcmp(buf.data() + off, w->text, w->length) == 0);
    off += w->length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 70000) return 0;
  static const int32_t CHARSETS[4] = {0, 1, 2, 10};
  const uint8_t opt = data[0];
  const int32_t cs = CHARSETS[opt & 3], nested = (opt >> 2) & 1, escape = (opt >> 3) & 1, nem = (opt >> 4) & 1;
  const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string text(raw.c_str());  // the getters read up to a NUL
  qzenv env{};
  env.sess_id = -1;
  alignas(8) static char area[8192];
  mem_heap* heap = clex_mem_heap_create_fast(&env, sizeof area, area);
  check(heap != nullptr);

  clex_word_lst* l = nullptr;
  int32_t n_const = -1;
  if (clex_get_word_lst(&env, heap, text.c_str(), &l) == 1) check_join(l, check_list(l, -1));
  if (clex_get_word_lst_with_charset(&env, heap, text.c_str(), cs, &l) == 1) check_join(l, check_list(l, -1));
  if (clex_get_word_lst_without_escape_mark(&env, heap, text.c_str(), nem, escape, cs, &l, &n_const) == 1)
    check_join(l, check_list(l, n_const));
  int32_t open = 0, failed = 0, str = 0, bad = 0;
  check_list(clex_get_word_lst_ex2(&env, heap, text.c_str(), &open, &failed, nested, &str, &bad), -1);
  check(open + str + bad <= failed);
  l = clex_get_word_lst_ex(&env, heap, text.c_str(), &open, &failed, nested, &str, &bad);
  check_list(l, -1);
  for (const clex_word* w = failed == 0 && l != nullptr ? l->first : nullptr; w != nullptr; w = w->next)
    check(w->type != CLEX_WT_COMMENT);
  std::string out(2 * text.size() + 1, '\0');
  if (clex_get_word_lst_with_bquote(text.c_str(), out.data()) == 1) check(std::strlen(out.c_str()) < out.size());

  // The getters' loop (plain words in a loop of its own) against the
  // scanner's rules step by step: the same words, counts, code and line.
  {
    auto fast = std::make_unique<clex_ctx>(), step = std::make_unique<clex_ctx>();
    check(clex_init(&env, fast.get(), heap, escape, cs, 1, 0, nem) == 0);
    check(clex_init(&env, step.get(), heap, escape, cs, 1, 0, nem) == 0);
    clex_local_scanner ls;
    dcl_scanner* sc = nullptr;
    if (clex_local_open(&ls, text.c_str(), text.size(), fast.get()) == 0 &&
        clex_scanner_init_len(text.c_str(), text.size(), step.get(), &sc) == 0) {
      int32_t rc_fast = clex_scan_all(&ls.sc), rc_step;
      fast->buffer = nullptr;
      while ((rc_step = dcllex(nullptr, sc)) > 0) {
      }
      clex_scanner_deinit(step.get(), sc);
      check(rc_fast == rc_step && fast->error.code == step->error.code && fast->error.line == step->error.line);
      check(fast->list->count == step->list->count && fast->n_const == step->n_const);
      for (const clex_word *a = fast->list->first, *b = step->list->first; a != nullptr; a = a->next, b = b->next)
        check(b != nullptr && a->type == b->type && a->length == b->length &&
              std::memcmp(a->text, b->text, a->length) == 0);
    }
  }

  // The scanner over the raw bytes, NULs included, reading every match.
  auto ctx = std::make_unique<clex_ctx>();
  check(clex_init(&env, ctx.get(), heap, escape, cs, nested, 1, nem) == 0);
  dcl_scanner* sc = nullptr;
  if (clex_scanner_init_len(raw.data(), raw.size(), ctx.get(), &sc) == 0) {
    int32_t rc;
    while ((rc = dcllex(nullptr, sc)) > 0) check(std::strlen(dclget_text(sc)) <= static_cast<size_t>(dclget_leng(sc)));
    check(rc == 0 || rc == ctx->error.code);
    check_list(ctx->list, ctx->n_const);
    clex_scanner_deinit(ctx.get(), sc);
  }
  clex_mem_heap_free(&env, heap);
  return 0;
}
