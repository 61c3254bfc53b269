// The SQL text steps that read the text through the client lexer: quote
// replacement, and the parameter count of the deferred prepare and of
// dpi_get_param_nums_opt_ex.  Each lexer run takes a heap whose first 8 KB
// block lies on this frame and frees it as a whole.
//
// The parameter walk goes over the non-comment words with one state
// (after a colon): "?" is an unnamed parameter, ":" and a name (a plain
// word, a number of the ":1" form or a non-empty double-quoted name) a
// named one, "[?]" an unnamed one; strings and quoted names are skipped
// whole; any other colon or bracket form is a lexical error.
#include <strings.h>

#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/stmt/dpi_sql.h"
#include "dpi/stmt/dpi_stmt_api.h"
#include "qz/charset.h"
#include "qz/clex.h"
#include "qz/mem.h"

namespace {

// A lexer heap over a stack area.
struct lex_heap {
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

bool is_word(const clex_word* w, const char* text) {
  return w != nullptr && w->length == std::strlen(text) && strncasecmp(w->text, text, w->length) == 0;
}

bool is_delim(const clex_word* w, const char* text) { return w->type == CLEX_WT_DELIM && is_word(w, text); }

// Appends a body with each single quote doubled.
i32 add_doubled(dpi_c2p_info* c, const clex_word* w) {
  u32 from = 0;
  for (u32 i = 0; i < w->length; i++) {
    if (w->text[i] != '\'') continue;
    if (dpi_c2p_add_word(c, w->text + from, i + 1 - from) != DPI_SUCCESS ||
        dpi_c2p_add_word(c, "'", 1) != DPI_SUCCESS)
      return DPI_ERR_OUT_OF_MEMORY;
    from = i + 1;
  }
  return dpi_c2p_add_word(c, w->text + from, w->length - from);
}

// The text the rewritten words make: string bodies as written; a
// double-quoted text that became a string constant gets its single
// quotes doubled, so that it stays one constant.
i32 join_replaced(dpi_c2p_info* c, const clex_word_lst* l) {
  for (const clex_word* w = l->first; w != nullptr; w = w->next) {
    const bool ident_literal = w->type == CLEX_WT_OTHER && w->prev != nullptr && is_delim(w->prev, "'") &&
                               w->next != nullptr && is_delim(w->next, "'");
    const i32 rc = ident_literal ? add_doubled(c, w) : dpi_c2p_add_word(c, w->text, w->length);
    if (rc != DPI_SUCCESS) return rc;
  }
  return DPI_SUCCESS;
}

// One named or unnamed parameter seen by a walk.
struct param_sink {
  virtual ~param_sink() = default;
  virtual i32 unnamed() = 0;
  virtual i32 named(const char* name, u32 len) = 0;
  virtual void returning() {}
};

// Skips a quoted construct that starts with delimiter w: its last word.
const clex_word* skip_quoted(const clex_word* w) {
  const clex_word* body = clex_get_next_noncomment_node(w);
  if (body == nullptr) return w;
  const clex_word* close = clex_get_next_noncomment_node(body);
  return close != nullptr ? close : body;
}

// The name after a colon: 0 with *w on its last word, or -70104.
i32 colon_name(const clex_word** w, param_sink* sink) {
  const clex_word* n = *w;
  if (n->type == CLEX_WT_OTHER || n->type == CLEX_WT_INTEGER) {
    if (is_word(n, "?") || is_word(n, ":")) return DPI_ERR_SQL_LEX;
    return sink->named(n->text, n->length);
  }
  if (n->type != CLEX_WT_DELIM || !is_word(n, "\"")) return DPI_ERR_SQL_LEX;
  const clex_word* body = clex_get_next_noncomment_node(n);
  if (body == nullptr || body->length == 0) return DPI_ERR_SQL_LEX;
  *w = skip_quoted(n);
  return sink->named(body->text, body->length);
}

i32 walk(const clex_word* first, param_sink* sink, bool returning_switch) {
  bool after_colon = false;
  for (const clex_word* w = first; w != nullptr; w = clex_get_next_noncomment_node(w)) {
    i32 rc = DPI_SUCCESS;
    if (after_colon) {
      after_colon = false;
      rc = colon_name(&w, sink);
    } else if (w->type == CLEX_WT_OTHER && is_word(w, "?")) {
      rc = sink->unnamed();
    } else if (w->type == CLEX_WT_OTHER && is_word(w, ":")) {
      after_colon = true;
    } else if (w->type == CLEX_WT_DELIM && is_word(w, "[")) {
      const clex_word* body = clex_get_next_noncomment_node(w);
      if (body == nullptr || !is_word(body, "?")) return DPI_ERR_SQL_LEX;
      rc = sink->unnamed();
      w = skip_quoted(w);
    } else if (w->type == CLEX_WT_DELIM) {
      w = skip_quoted(w);  // string constants and quoted names are never searched
    } else if (returning_switch && w->type == CLEX_WT_OTHER && (is_word(w, "RETURNING") || is_word(w, "RETURN"))) {
      sink->returning();
    }
    if (rc != DPI_SUCCESS) return rc;
  }
  return DPI_SUCCESS;
}

bool is_block(const clex_word* first) { return is_word(first, "BEGIN") || is_word(first, "DECLARE"); }

// The local count of a deferred prepare: names kept in a list that starts
// on the stack and grows on the heap.
struct local_count final : param_sink {
  struct name_ref {
    const char* text;
    u32 len;
  };
  static constexpr u32 STACK_NAMES = 128;
  name_ref inline_names[STACK_NAMES];
  name_ref* names = inline_names;
  u32 cap = STACK_NAMES;
  u32 n = 0;
  bool block = false;
  bool named_seen = false;

  ~local_count() override {
    if (names != inline_names) di_free(&dpi_mem_mgmt, names);
  }
  i32 add(const char* text, u32 len) {
    if (n == DPI_PARAM_COUNT_MAX) return DPI_ERR_DESC_INDEX;
    if (n == cap) {
      auto* grown = static_cast<name_ref*>(
          di_malloc(&dpi_mem_mgmt, static_cast<u64>(cap + STACK_NAMES) * sizeof(name_ref), "dpi/src/c2p", __LINE__));
      if (grown == nullptr) return DPI_ERR_OUT_OF_MEMORY;
      std::memcpy(grown, names, cap * sizeof(name_ref));
      if (names != inline_names) di_free(&dpi_mem_mgmt, names);
      names = grown;
      cap += STACK_NAMES;
    }
    names[n++] = name_ref{text, len};
    return DPI_SUCCESS;
  }
  i32 unnamed() override { return add(nullptr, 0); }
  i32 named(const char* text, u32 len) override {
    if (n == DPI_PARAM_COUNT_MAX) return DPI_ERR_DESC_INDEX;
    if (len > DPI_PARAM_NAME_MAX) return DPI_ERR_INVALID_PARAM_VALUE;
    if (block && named_seen)
      for (u32 i = 0; i < n; i++)
        if (names[i].text != nullptr && names[i].len == len && strncasecmp(names[i].text, text, len) == 0)
          return DPI_SUCCESS;
    named_seen = true;
    return add(text, len);
  }
};

// A counted parameter's IPD record: described by the client, input until
// a binding says otherwise, named when it has a name.
void mark_counted(dpi_ipd_rec* r, const char* name, u32 len) {
  r->described = 1;
  r->c.param_mode = 0;
  r->c.authority = 0;
  r->c.dtype = dpi_dtype{};
  std::memcpy(r->c.name, name != nullptr ? name : "", len);
  r->c.name[len] = '\0';
}

i32 store_counted(dpi_stmt* stmt, const local_count& lc) {
  const i32 rc = dpi_set_desc_count(&stmt->ipd, lc.n);
  if (rc != DPI_SUCCESS) return rc;
  for (u32 i = 0; i < lc.n; i++) mark_counted(dpi_ipd(&stmt->ipd, i + 1), lc.names[i].text, lc.names[i].len);
  stmt->c2p.n_params = lc.n;
  return DPI_SUCCESS;
}

// The public count: the caller's counters are added to; named parameters
// after RETURNING (or RETURN) count as output.
struct ex_count final : param_sink {
  dpi_stmt* stmt;
  u32* total;
  u32* input;
  u32* output;
  bool block = false;
  bool out_side = false;
  ex_count(dpi_stmt* s, u32* t, u32* i, u32* o) : stmt(s), total(t), input(i), output(o) {}

  i32 grow() {
    ++*total;
    if (stmt->ipd.count >= *total) return DPI_SUCCESS;
    const i32 rc = dpi_set_desc_count(&stmt->ipd, *total);
    if (rc == DPI_SUCCESS) mark_counted(dpi_ipd(&stmt->ipd, *total), nullptr, 0);
    return rc;
  }
  i32 unnamed() override { return *total >= DPI_PARAM_COUNT_MAX ? DPI_ERR_DESC_INDEX : grow(); }
  i32 named(const char* text, u32 len) override {
    if (*total >= DPI_PARAM_COUNT_MAX) return DPI_ERR_DESC_INDEX;
    if (len > DPI_PARAM_NAME_MAX) return DPI_ERR_INVALID_PARAM_VALUE;
    ++*(out_side ? output : input);
    if (block)
      for (u32 i = 1; i <= *total && i <= stmt->ipd.count; i++) {
        const char* have = dpi_ipd(&stmt->ipd, i)->c.name;
        if (std::strlen(have) == len && strncasecmp(have, text, len) == 0) return DPI_SUCCESS;
      }
    const i32 rc = grow();
    if (rc != DPI_SUCCESS) return rc;
    dpi_ipd_rec* r = dpi_ipd(&stmt->ipd, *total);
    std::memcpy(r->c.name, text, len);
    r->c.name[len] = '\0';
    return DPI_SUCCESS;
  }
  void returning() override { out_side = true; }
};

}  // namespace

void dpi_set_fcode_by_local_prepare(u16* fcode, const clex_word* first) {
  static const struct {
    const char* word;
    u16 code;
  } CODES[] = {{"INSERT", 2}, {"SELECT", 1}, {"DELETE", 3}, {"UPDATE", 4}, {"CALL", 28}};
  *fcode = 0;
  for (const auto& c : CODES)
    if (is_word(first, c.word)) *fcode = c.code;
}

i32 dpi_sql_quote_replace(dpi_stmt* stmt, const char* sql) {
  if (stmt->c2p.made == 0 && dpi_c2p_prepare(stmt) != DPI_SUCCESS) {
    dpi_stmt_diag(stmt, DPI_ERR_OUT_OF_MEMORY, -1, -1);
    return -1;
  }
  lex_heap lh;
  clex_word_lst* l = nullptr;
  i32 rc = DPI_SUCCESS;
  if (lh.heap != nullptr && clex_get_word_lst_without_escape_mark(lh.env, lh.heap, sql, 1, 0, 0, &l, nullptr) != 1)
    rc = DPI_ERR_SQL_LEX;
  else if (lh.heap == nullptr || dpi_c2p_alloc_text(&stmt->c2p, std::strlen(sql)) != DPI_SUCCESS)
    rc = DPI_ERR_OUT_OF_MEMORY;
  else
    rc = join_replaced(&stmt->c2p, l);
  if (rc == DPI_SUCCESS) return 0;
  dpi_stmt_diag(stmt, rc, -1, -1);
  return -1;
}

i32 dpi_get_param_nums_opt(dpi_stmt* stmt, const char* sql) {
  lex_heap lh;
  if (lh.heap == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  clex_word_lst* l = nullptr;
  if (clex_get_word_lst_with_charset(lh.env, lh.heap, sql, stmt->sql_charset, &l) != 1) return DPI_ERR_SQL_LEX;
  const clex_word* first = clex_get_first_noncomment_node(l);
  if (first == nullptr) return DPI_SUCCESS;
  u16 fcode = 0;
  dpi_set_fcode_by_local_prepare(&fcode, first);
  stmt->fcode = static_cast<i16>(fcode);
  local_count lc;
  lc.block = is_block(first);
  const i32 walked = walk(first, &lc, false);
  const i32 stored = store_counted(stmt, lc);
  return walked != DPI_SUCCESS ? walked : stored;
}

i32 dpi_get_param_nums_by_parse(dpi_stmt* stmt, const char* sql) {
  const bool marker = std::strpbrk(sql, "?:") != nullptr || std::strstr(sql, "\xA3\xBF") != nullptr ||
                      std::strstr(sql, "\xA3\xBA") != nullptr;
  if (!marker) return 0;
  if (dpi_c2p_prepare(stmt) != DPI_SUCCESS) return DPI_ERR_OUT_OF_MEMORY;
  const i32 rc = dpi_get_param_nums_opt(stmt, sql);
  return rc < 0 ? rc : DPI_SUCCESS;
}

DPIRETURN dpi_get_param_nums_opt_ex_inner(dpi_stmt* stmt, udint4* total, udint4* input, udint4* output) {
  if (dpi_stmt_usable(stmt) == 0) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (stmt->sql == nullptr || stmt->sql[0] == '\0' || total == nullptr || input == nullptr || output == nullptr)
    return DSQL_SUCCESS;
  lex_heap lh;
  if (lh.heap == nullptr) {
    dpi_stmt_diag(stmt, DPI_ERR_OUT_OF_MEMORY, -1, -1);
    return DSQL_ERROR;
  }
  clex_word_lst* l = nullptr;
  if (clex_get_word_lst(lh.env, lh.heap, stmt->sql, &l) != 1) return DSQL_SUCCESS;
  const clex_word* first = clex_get_first_noncomment_node(l);
  if (first == nullptr) return DSQL_SUCCESS;
  u16 fcode = 0;
  dpi_set_fcode_by_local_prepare(&fcode, first);
  stmt->fcode = static_cast<i16>(fcode);
  ex_count ec(stmt, total, input, output);
  ec.block = is_block(first);
  const i32 rc = walk(first, &ec, true);
  if (rc == DPI_SUCCESS) return DSQL_SUCCESS;
  dpi_stmt_diag(stmt, rc, -1, -1);
  return DSQL_ERROR;
}
