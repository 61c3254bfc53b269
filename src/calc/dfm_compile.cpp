// The date-format model compiler: turns a format text ("DD-MON-YY
// HH12.MI.SS.FF AM") once into a dfm: the lead literal, then one node per
// element with the literal that follows it, the duplicate and conflict
// check of the reading kinds, the fast shape that selects a fast parser,
// and the final check of the elements against the kind.
//
// Map: compile entries; creators and settings; the walk (dfm_parse,
// dfm_elem_parse, dfm_elem_get); the semantic check; fast shapes; the final
// element check.  A failure is pushed on the session's error stack under
// each function it passes through, innermost first.
#include <cstring>

#include "calc/calc_var.h"
#include "calc/dfm.h"
#include "qz/err.h"
#include "qz/mem.h"

void dfm_push(qzenv* session, i32 code, const char* func) { qzerr_stk_push(session, code, func, DFM_ERR_LEVEL); }

namespace {

// The range test relies on the kind constants from DFM_KIND_DATETIME to DFM_KIND_TIME_TZ being
// consecutive. These kinds get the duplicate and conflict check and may get a fast shape.
bool reading_kind(u16 kind) { return kind == DFM_KIND_DATE || (kind >= DFM_KIND_DATETIME && kind <= DFM_KIND_TIME_TZ); }

// The zero fill gives new objects null links, empty literals and cleared flags, so the creators
// below set only the fields that need something else.
void* heap_zalloc(qzenv* session, mem_heap* heap, u32 n) {
  void* p = mem_heap_alloc_low(session, heap, n, 0, __FILE__, __LINE__);
  if (p != nullptr) std::memset(p, 0, n);
  return p;
}

// Shared body of both entries. Without set_lang the model keeps the defaults of dfm_create,
// English and name charset 0. *out is written on success alone; after a failure the context and
// the partial model stay in the caller's heap until that heap is freed.
i32 compile(qzenv* session, const char* text, u32 len, mem_heap* heap, bool set_lang, i32 lang, i32 name_charset,
            u16 prec_word, char decimal_char, u16 kind, u8 fmt_type, dfm** out) {
  // A precision word above 9 or a text longer than the buffers is refused
  // (the caller's mistake must not stop the process or overrun).
  if ((prec_word != DFM_NO_PREC && (prec_word & 0xFFFu) > 9) || len > DFM_TEXT_MAX || (len > 0 && text == nullptr))
    return EC_INVALID_DATE_FORMAT;
  dfm_ctx* ctx = dfm_ctx_create(session, heap, prec_word, kind);
  if (ctx == nullptr) return EC_OUT_OF_MEMORY;
  // A null text is accepted with length 0, so the copy is skipped in that case.
  if (len > 0) std::memcpy(ctx->text, text, len);
  ctx->len = static_cast<i32>(len);
  ctx->text[len] = '\0';
  dfm* model = dfm_create(session, heap, kind, fmt_type);
  if (model == nullptr) return EC_OUT_OF_MEMORY;
  // Has to be set before dfm_parse, which hands the model's decimal character to every literal
  // split.
  model->decimal_char = decimal_char;
  if (set_lang) dfm_set_lang(model, lang, name_charset);
  const i32 rc = dfm_parse(session, ctx, model);
  if (rc != 0) return rc;
  *out = model;
  return 0;
}

}  // namespace

// ---- Entries ---------------------------------------------------------------------------

i32 parse_date_fmt_with_len(qzenv* session, const char* text, u32 len, mem_heap* heap, u16 prec_word,
                            char decimal_char, u16 kind, u8 fmt_type, dfm** out) {
  const i32 rc = compile(session, text, len, heap, false, 0, 0, prec_word, decimal_char, kind, fmt_type, out);
  if (rc != 0) dfm_push(session, rc, "parse_date_fmt_with_len");
  return rc;
}

i32 parse_date_fmt_lang_with_len(qzenv* session, const char* text, u32 len, mem_heap* heap, i32 lang,
                                 i32 name_charset, u16 prec_word, char decimal_char, u16 kind, u8 fmt_type,
                                 dfm** out) {
  const i32 rc = compile(session, text, len, heap, true, lang, name_charset, prec_word, decimal_char, kind, fmt_type,
                         out);
  if (rc != 0) dfm_push(session, rc, "parse_date_fmt_lang_with_len");
  return rc;
}

namespace {

u32 text_len(const char* text) { return text == nullptr ? 0 : static_cast<u32>(strnlen(text, DFM_TEXT_MAX + 1)); }

}  // namespace

// Derives the kind from the data type; a type not listed is compiled as DFM_KIND_DATE. The scale
// does double duty: it is also passed on as the precision word.
i32 parse_date_fmt(qzenv* session, const char* text, mem_heap* heap, u16 dtype, u16 scale, u8 fmt_type, dfm** out) {
  u16 kind = DFM_KIND_DATE;
  switch (dtype) {
    case QZ_DT_TIME: kind = DFM_KIND_TIME; break;
    case QZ_DT_TIME_TZ: kind = DFM_KIND_TIME_TZ; break;
    case QZ_DT_DATETIME_TZ: kind = DFM_KIND_DATETIME_TZ; break;
    case QZ_DT_DATETIME:
      // DFM_NO_PREC is ruled out first so that its own bits are not read as the no-fraction flag.
      kind = (scale != DFM_NO_PREC && (scale & QZ_DT_NO_FRAC_FLAG)) ? DFM_KIND_DATE : DFM_KIND_DATETIME;
      break;
    default: break;
  }
  return parse_date_fmt_with_len(session, text, text_len(text), heap, scale, '.', kind, fmt_type, out);
}

i32 parse_date_fmt_prec_lang(qzenv* session, const char* text, mem_heap* heap, dfm** out, i32 lang, i32 name_charset,
                             u16 prec_word, char decimal_char, u16 kind, u8 fmt_type) {
  return parse_date_fmt_lang_with_len(session, text, text_len(text), heap, lang, name_charset, prec_word,
                                      decimal_char, kind, fmt_type, out);
}

// ---- Creators and settings -------------------------------------------------------------

dfm_ctx* dfm_ctx_create(qzenv* session, mem_heap* heap, u16 prec_word, u16 kind) {
  auto* ctx = static_cast<dfm_ctx*>(heap_zalloc(session, heap, sizeof(dfm_ctx)));
  if (ctx == nullptr) return nullptr;
  ctx->heap = heap;
  // Keeps DFM_NO_PREC whole and otherwise stores the low 12 bits, which compile has already
  // limited to 0 to 9.
  ctx->frac_prec = prec_word == DFM_NO_PREC ? DFM_NO_PREC : static_cast<u16>(prec_word & 0xFFFu);
  ctx->kind = kind;
  return ctx;
}

dfm* dfm_create(qzenv* session, mem_heap* heap, u16 kind, u8 fmt_type) {
  auto* m = static_cast<dfm*>(heap_zalloc(session, heap, sizeof(dfm)));
  if (m == nullptr) return nullptr;
  // Zero-filled memory would leave 0 here; -1 is the value for no fast shape, the same one
  // shape_of_three returns when nothing matches.
  m->fast_shape = -1;
  m->lang = DFM_LANG_ENGLISH;
  m->frac_prec = -1;
  m->decimal_char = '.';
  // Taken from the session once, so the fast-shape choice and the final check work from the same
  // mode.
  m->compat_mode = calc_var_get_compatible_mode(session);
  m->kind = kind;
  m->fmt_type = fmt_type;
  m->mb_aware = (fmt_type == 1 || fmt_type == 2) ? 1 : 0;
  return m;
}

dfm_node* dfm_node_create(qzenv* session, mem_heap* heap) {
  return static_cast<dfm_node*>(heap_zalloc(session, heap, sizeof(dfm_node)));
}

// Language 2 is stored as 0, so code that reads the model meets one value for both.
void dfm_set_lang(dfm* model, i32 lang, i32 name_charset) {
  model->lang = lang == 2 ? 0 : lang;
  model->name_charset = name_charset;
}

// Matters for an E_FF that was compiled without a precision: dfm_node_text_max_slow takes its
// width from this field. With a precision word the node already has a resolved id.
void dfm_set_msec(dfm* model, i16 frac_prec) { model->frac_prec = frac_prec; }

// ---- The walk ---------------------------------------------------------------------------

namespace {

void try_fast_shape(dfm* model);
i32 final_check(qzenv* session, const dfm* model);

}  // namespace

// Reads the lead literal, then one element with its trailing literal per round until the text is
// used up. Duplicates and conflicts are checked for reading kinds alone, so a writing format may
// repeat an element. The fast shape comes after that check, and lanes are computed only for a
// model that passed everything.
i32 dfm_parse(qzenv* session, dfm_ctx* ctx, dfm* model) {
  i32 rc = dfm_split_parse_low(ctx, model, &model->lead, &model->lead_fx, model->decimal_char);
  // The lead literal reports its FX mark to the model; copying it to the context lets dfm_elem_get
  // mark the nodes that follow.
  if (rc == 0 && model->lead_fx) ctx->fx = 1;
  while (rc == 0 && ctx->pos < ctx->len) rc = dfm_elem_parse(session, ctx, model);
  if (rc == 0 && reading_kind(model->kind)) {
    rc = dfm_semantic_check(ctx, model);
    if (rc == 0) try_fast_shape(model);
  }
  if (rc != 0) {
    dfm_push(session, rc, "dfm_parse");
    return rc;
  }
  rc = final_check(session, model);
  if (rc == 0) model->lanes = dfm_lanes_of(model);
  return rc;
}

// Moves the position past the matched text and returns the id to use, or 0 when nothing matches.
// *raw_id gets the id after the HH switch but before a precision is applied to FF.
u16 dfm_elem_match_new(qzenv* session, dfm_ctx* ctx, u16* raw_id) {
  i32 consumed = 1;
  u16 id = dfm_elem_match_low(ctx->text + ctx->pos, ctx->len - ctx->pos, &consumed);
  ctx->pos += consumed;
  if (id == E_HH && calc_var_get_qz6_todate_fmt(session) != 0) id = E_HH24;
  *raw_id = id;
  // A bare FF takes the precision of the context: 3 gives id 14, which is E_FF with three digits,
  // and 0 gives E_FF0. Without a precision it stays E_FF.
  if (id == E_FF && ctx->frac_prec != DFM_NO_PREC)
    id = ctx->frac_prec == 0 ? static_cast<u16>(E_FF0) : static_cast<u16>(11 + ctx->frac_prec);
  return id;
}

i32 dfm_elem_parse(qzenv* session, dfm_ctx* ctx, dfm* model) {
  u16 raw_id = 0;
  u16 id = dfm_elem_match_new(session, ctx, &raw_id);
  const bool pct = model->kind == DFM_KIND_PCT_TO_TEXT || model->kind == DFM_KIND_PCT_FROM_TEXT;
  if (id == 0 || (!pct && qztime_is_mysql_fmt(id))) {
    dfm_push(session, EC_INVALID_DATE_FORMAT, "dfm_elem_parse");
    return EC_INVALID_DATE_FORMAT;
  }
  // A reading model treats the spelled Julian day as plain E_J, so J and a spelled form in one
  // format count as duplicates; raw_id still tells which was written.
  if (reading_kind(model->kind) && id >= E_JSP_LOWER && id <= E_JSP_UPPER) id = E_J;
  return dfm_elem_get(session, ctx, model, id, raw_id);
}

// The FX mark goes to the context here, not to the node, so it carries over to later elements.
i32 dfm_split_parse(dfm_ctx* ctx, dfm* model, dfm_node* node, char decimal_char) {
  return dfm_split_parse_low(ctx, model, &node->lit, &ctx->fx, decimal_char);
}

// Creates the node and reads its literal before linking it, so a failure leaves the list and
// node_count untouched. The flags then pass from node to node: in FMDD-MON the FM node sets fm,
// and DD and MON copy it from their predecessors.
i32 dfm_elem_get(qzenv* session, dfm_ctx* ctx, dfm* model, u16 id, u16 raw_id) {
  dfm_node* node = dfm_node_create(session, ctx->heap);
  i32 rc = node == nullptr ? EC_OUT_OF_MEMORY : 0;
  if (rc == 0) {
    node->id = id;
    node->raw_id = raw_id;
    rc = dfm_split_parse(ctx, model, node, model->decimal_char);
  }
  if (rc != 0) {
    dfm_push(session, rc, "dfm_elem_get");
    return rc;
  }
  // Has to follow the literal split, which may have just set the mark.
  if (ctx->fx) node->fx_after = 1;
  dfm_node* prev = model->last;
  model->node_count++;
  node->prev = prev;
  if (prev == nullptr) model->first = node;
  else prev->next = node;
  model->last = node;
  // FM stays in the list as a node of its own and leaves here, before the RR and fx_before flags
  // are worked out.
  if (id == E_FM) {
    node->fm = 1;
    return 0;
  }
  // In RRMM the RR node gets rr_no_sep because its literal is empty, and rr_followed once MM is
  // linked behind it.
  if (id == E_RR && node->lit.sep_len == 0) node->rr_no_sep = 1;
  if (prev == nullptr) {
    node->fm = 0;
    node->fx_before = model->lead_fx;
  } else {
    if (prev->id == E_RR) prev->rr_followed = 1;
    node->fm = prev->fm;
    // Once a node has FX before or after it, every later element other than FM inherits fx_before.
    node->fx_before = (prev->fx_before || prev->fx_after) ? 1 : 0;
  }
  return 0;
}

// ---- Semantic check ------------------------------------------------------------------------

i32 dfm_semantic_check(dfm_ctx*, dfm* model) {
  // Ids index this array directly, hence the size of DFM_ELEM_MAX + 1 and the bound test before
  // each access. FM has its own node, so a second FM in a reading format is refused as well.
  bool seen[DFM_ELEM_MAX + 1] = {};
  for (const dfm_node* n = model->first; n != nullptr; n = n->next) {
    if (n->id > DFM_ELEM_MAX || seen[n->id]) return EC_INVALID_DATE_FORMAT;
    seen[n->id] = true;
  }
  // A second pass, because seen has to be complete: a conflict is then found whichever of the two
  // elements comes first. Each table row ends at a 0, which is no element id.
  for (const dfm_node* n = model->first; n != nullptr; n = n->next) {
    for (i32 other : global_dfm_conflict_elem_arr[n->id]) {
      if (other == 0) break;
      if (seen[other]) return dfm_semantic_conflict(n->id, static_cast<u16>(other));
    }
  }
  return 0;
}

// ---- Fast shapes ---------------------------------------------------------------------------

namespace {

bool lit_sep(const dfm_literal& l) {
  return l.sep_len == 1 && (l.sep[0] == '-' || l.sep[0] == '.' || l.sep[0] == '/' || l.sep[0] == ':');
}

// Wider than lit_sep: a single blank also passes, and a literal of another length passes if
// dfm_lit_blank accepts it.
bool lit_gap(const dfm_literal& l) {
  if (l.sep_len == 1) return lit_sep(l) || dfm_is_blank(static_cast<u8>(l.sep[0]));
  return dfm_lit_blank(&l);
}

bool is_year4(u16 id) { return id == E_YYYY || id == E_SYYYY; }
bool is_hour(u16 id) { return id == E_HH || id == E_HH24 || id == E_HH12; }

// Returns 1 to 6 for the date orders, 7 and 8 for the two time orders, 11 for year, month, day
// without separators, and -1 for the rest. DD-MM-YYYY matches the fifth row, index 4, and gives
// shape 5.
i16 shape_of_three(const u16* id, bool with_sep) {
  if (!with_sep) return (is_year4(id[0]) && id[1] == E_MM && id[2] == E_DD) ? 11 : -1;
  static const struct {
    u16 a, b, c;
  } DATES[6] = {{E_YYYY, E_MM, E_DD}, {E_YYYY, E_DD, E_MM}, {E_MM, E_DD, E_YYYY},
                {E_MM, E_YYYY, E_DD}, {E_DD, E_MM, E_YYYY}, {E_DD, E_YYYY, E_MM}};
  for (i16 s = 0; s < 6; s++) {
    const u16 want[3] = {DATES[s].a, DATES[s].b, DATES[s].c};
    bool ok = true;
    // E_YYYY in the table stands for either four-digit year, so SYYYY-MM-DD also gives shape 1.
    for (i32 i = 0; i < 3; i++) ok = ok && (want[i] == E_YYYY ? is_year4(id[i]) : id[i] == want[i]);
    if (ok) return static_cast<i16>(s + 1);
  }
  if (is_hour(id[0]) && id[1] == E_MI && id[2] == E_SS) return 7;
  if (id[0] == E_SS && id[1] == E_MI && is_hour(id[2])) return 8;
  return -1;
}

bool datetime_ids(const u16* id) {
  return is_year4(id[0]) && id[1] == E_MM && id[2] == E_DD && is_hour(id[3]) && id[4] == E_MI && id[5] == E_SS;
}

// Sets fast_shape when the whole format fits a known pattern and otherwise leaves it at -1. Text
// before the first element or after the last one rules a shape out, and so does FM, since it takes
// up a node that no pattern contains.
void try_fast_shape(dfm* model) {
  if (model->compat_mode != 2 || model->lead.sep_len != 0) return;
  const i32 n = model->node_count;
  // This test also bounds the two arrays below: the loop that fills them relies on node_count
  // matching the length of the list.
  if (n != 3 && n != 6 && n != 7) return;
  u16 id[7];
  const dfm_literal* lit[7];
  i32 i = 0;
  for (const dfm_node* p = model->first; p != nullptr; p = p->next, i++) {
    id[i] = p->id;
    lit[i] = &p->lit;
  }
  if (lit[n - 1]->sep_len != 0) return;
  if (n == 3) {
    const bool s0 = lit_sep(*lit[0]), s1 = lit_sep(*lit[1]);
    const bool e0 = lit[0]->sep_len == 0, e1 = lit[1]->sep_len == 0;
    // The two literals have to be both separators or both empty; YYYY-MMDD mixes them and gets no
    // shape.
    if ((s0 && s1) || (e0 && e1)) model->fast_shape = shape_of_three(id, s0);
    return;
  }
  if (n == 6) {
    const bool both_sep = lit_sep(*lit[0]) && lit_sep(*lit[1]);
    const bool both_empty = lit[0]->sep_len == 0 && lit[1]->sep_len == 0;
    // YYYY-MM-DD HH24:MI:SS gives shape 9 and YYYYMMDD HH24:MI:SS gives shape 12. The time part
    // needs real separators in both forms.
    if (!(both_sep || both_empty) || !lit_gap(*lit[2]) || !lit_sep(*lit[3]) || !lit_sep(*lit[4])) return;
    if (datetime_ids(id)) model->fast_shape = both_sep ? 9 : 12;
    return;
  }
  // Seven elements are a date and time with a fraction; here blanks may stand in for separators in
  // any of the six gaps.
  for (i = 0; i < 6; i++)
    if (!lit_gap(*lit[i])) return;
  if (datetime_ids(id) && (dfm_is_ffn(id[6]) || id[6] == E_STAR)) model->fast_shape = 10;
}

// ---- Final element check ---------------------------------------------------------------------

bool time_kind_allows(u16 id) {
  // The range from E_FF1 to E_HH12 follows the numeric order of the ids, so an id inserted between
  // them would be allowed for time kinds too.
  return (id >= E_FF1 && id <= E_HH12) || id == E_MI || dfm_is_meridian(id) || id == E_SS || id == E_FF;
}

// Zone elements need a zone kind, and every other element of a time kind has to pass
// time_kind_allows. HH24:MI TZH is therefore refused for DFM_KIND_TIME and passes for
// DFM_KIND_TIME_TZ. Writing kinds skip the check, as does fmt_type 1 outside compatible mode 2.
i32 final_check(qzenv* session, const dfm* model) {
  const u16 kind = model->kind;
  if (kind == DFM_KIND_TO_TEXT || kind == DFM_KIND_PCT_TO_TEXT) return 0;
  if (model->compat_mode != 2 && model->fmt_type == 1) return 0;
  const bool no_frac =
      model->compat_mode == 2 && kind == DFM_KIND_DATE && calc_var_get_oracle_date_fmt(session) == 1;
  const bool zone_kind = kind == DFM_KIND_DATETIME_TZ || kind == DFM_KIND_TIME_TZ;
  const bool time_kind = kind == DFM_KIND_TIME || kind == DFM_KIND_TIME_TZ;
  for (const dfm_node* n = model->first; n != nullptr; n = n->next) {
    const u16 id = n->id;
    if (id == E_TZH || id == E_TZM) {
      if (!zone_kind) return EC_INVALID_DATE_FORMAT;
    } else if (time_kind && !time_kind_allows(id)) {
      return EC_INVALID_DATE_FORMAT;
    }
    // Stands apart from the chain above, so a fraction can still be refused for a date after the
    // kind rules have accepted it.
    if (no_frac && (id == E_FF || dfm_is_ffn(id))) return EC_INVALID_DATE_FORMAT;
  }
  return 0;
}

}  // namespace
