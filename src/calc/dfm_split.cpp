// The literal splitter of the date-format compiler: reads the literal text
// before the first element or after an element into a dfm_literal record:
// the text as written (`text`), the compare text that input must show
// (`sep`) and its segments (plain: unquoted punctuation and kept blanks;
// exact: quoted text, or the radix character in front of FF).  It also
// consumes the exact-match switch "FX" and the radix element "X".
//
// Invariant: `text` and `sep` each take at most one byte per byte of the
// format text (the radix character replaces its "X"; the blank accounting
// adds SPACEs only for blanks that went to `text` alone), so both fit the
// 76-byte buffers of a format text of at most DFM_TEXT_MAX bytes.
#include "calc/dfm.h"
#include "qz/mbs.h"

namespace {

struct splitter {
  dfm* model;
  dfm_literal* lit;
  i32* fx;
  u8 cur_kind = DFM_SEG_PLAIN;
  u32 pending = 0;        // bytes of sep in the open segment
  u32 pending_chars = 0;  // characters of sep in the open segment
  u32 blanks_all = 0;     // blanks that went to text only
  u32 blanks_mark = 0;    // ... since the last double quote or X
  bool saw_quote = false;

  void text_byte(char c) { lit->text[lit->text_len++] = c; }
  void sep_bytes(const char* p, u32 n) {
    for (u32 i = 0; i < n; i++) lit->sep[lit->sep_len++] = p[i];
    pending += n;
    pending_chars++;
  }
  void close_segment() {
    if (pending == 0) return;
    dfm_seg& s = lit->segs[lit->seg_count++];
    s.start = static_cast<u8>(lit->sep_len - pending);
    s.len = static_cast<u8>(pending);
    s.chars = static_cast<u8>(pending_chars);
    s.kind = cur_kind;
    if (cur_kind == DFM_SEG_EXACT) lit->quoted = 1;
    lit->sep_chars = static_cast<u8>(lit->sep_chars + pending_chars);
    pending = pending_chars = 0;
  }
  void one_byte_segment(char c, u8 kind) {
    close_segment();
    cur_kind = kind;
    sep_bytes(&c, 1);
    close_segment();
    cur_kind = DFM_SEG_PLAIN;
  }
};

bool oracle_blank_model(const dfm* m) {
  const u16 k = m->kind;
  return (k == DFM_KIND_DATE || (k >= DFM_KIND_DATETIME && k <= DFM_KIND_TIME_TZ)) && m->compat_mode != 7;
}

bool follows_ff(const dfm_ctx* ctx, i32 at) {
  return at + 1 < ctx->len && dfm_upper(static_cast<u8>(ctx->text[at])) == 'F' &&
         dfm_upper(static_cast<u8>(ctx->text[at + 1])) == 'F';
}

// A blank goes to text only in a percent-reading model, or in an
// Oracle-blank model outside a segment without FX (not kind 1 once quoted).
bool blank_text_only(const splitter& s) {
  const dfm* m = s.model;
  if (m->kind == DFM_KIND_PCT_FROM_TEXT) return true;
  return oracle_blank_model(m) && s.pending == 0 && !*s.fx && !(m->kind == DFM_KIND_DATE && s.lit->quoted);
}

// The radix element at ctx->pos.  Returns 1 when the literal ends after it.
i32 radix(dfm_ctx* ctx, splitter& s, char decimal_char, i32* rc) {
  dfm* m = s.model;
  dfm_literal* lit = s.lit;
  if (m->kind == DFM_KIND_DATE || m->kind == DFM_KIND_PCT_FROM_TEXT ||
      (m->compat_mode == 2 && m->kind != DFM_KIND_TO_TEXT && m->radix_seen)) {
    *rc = EC_INVALID_DATE_FORMAT;
    return 1;
  }
  m->radix_seen = 1;
  if (oracle_blank_model(m) && !*s.fx && !lit->quoted) {
    lit->sep_len = lit->seg_count = lit->sep_chars = 0;
    lit->quoted = lit->dot_ff = lit->radix_ff = 0;
    s.pending = s.pending_chars = 0;
  } else {
    s.close_segment();
  }
  ctx->pos++;
  s.blanks_mark = 0;
  const bool ff = follows_ff(ctx, ctx->pos);
  if (ff && m->compat_mode == 2) {
    lit->radix_ff = 1;
    lit->radix_pos = static_cast<i8>(lit->text_len);
  }
  s.text_byte(decimal_char);
  s.one_byte_segment(decimal_char, ff ? DFM_SEG_EXACT : DFM_SEG_PLAIN);
  return ff ? 1 : 0;
}

// The blanks that become a trailing plain segment of SPACEs.
u32 trailing_blanks(const dfm* m, const dfm_literal* lit, const splitter& s) {
  if (m->compat_mode == 2) {
    if (m->kind == DFM_KIND_DATETIME || m->kind == DFM_KIND_DATETIME_TZ) return s.blanks_mark;
    return lit->sep_len == 0 ? s.blanks_all : 0;
  }
  return lit->sep_len == 0 ? s.blanks_all : s.blanks_mark;
}

// Scans the literal; 0 or -6127.
i32 scan(dfm_ctx* ctx, splitter& s, char decimal_char) {
  bool quoted = false;
  while (ctx->pos < ctx->len) {
    const char* p = ctx->text + ctx->pos;
    const u8 c = static_cast<u8>(*p);
    if (s.model->mb_aware && c >= 0x80) {
      const i32 l = qz_mb_char_get_len_ex(p, static_cast<u32>(ctx->len - ctx->pos));
      if (l < 0) return EC_INVALID_DATE_FORMAT;
      if (l >= 2) {
        if (!quoted) return EC_INVALID_DATE_FORMAT;
        for (i32 i = 0; i < l; i++) s.text_byte(p[i]);
        s.sep_bytes(p, static_cast<u32>(l));
        ctx->pos += l;
        continue;
      }
    }
    if (dfm_is_blank(c) && blank_text_only(s)) {
      s.text_byte(static_cast<char>(c));
      s.blanks_all++;
      s.blanks_mark++;
      ctx->pos++;
      continue;
    }
    if (c == '"') {
      s.close_segment();
      quoted = !quoted;
      s.cur_kind = quoted ? DFM_SEG_EXACT : DFM_SEG_PLAIN;
      s.saw_quote = true;
      s.blanks_mark = 0;
      ctx->pos++;
      continue;
    }
    if (quoted || dfm_is_blank(c) || dfm_is_punct(c)) {
      if (!quoted && c == '*' && ctx->pos > 0 && ctx->text[ctx->pos - 1] == '.') return 0;
      s.text_byte(static_cast<char>(c));
      s.sep_bytes(p, 1);
      ctx->pos++;
      continue;
    }
    const u8 uc = dfm_upper(c);
    if (uc == 'F') {
      if (ctx->pos + 1 >= ctx->len || dfm_upper(static_cast<u8>(p[1])) != 'X') return 0;
      *s.fx = 1;
      ctx->pos += 2;
      continue;
    }
    if (uc != 'X') return 0;
    i32 rc = 0;
    if (radix(ctx, s, decimal_char, &rc)) return rc;
  }
  return quoted ? EC_INVALID_DATE_FORMAT : 0;
}

}  // namespace

bool dfm_lit_blank(const dfm_literal* l) {
  if (l->sep_len == 0) return false;
  for (u32 i = 0; i < l->sep_len; i++)
    if (!dfm_is_blank(static_cast<u8>(l->sep[i]))) return false;
  return true;
}

bool dfm_lit_quoted_digit(const dfm_literal* l) {
  return l->quoted && l->seg_count > 0 && l->segs[0].kind == DFM_SEG_EXACT &&
         dfm_is_digit(static_cast<u8>(l->sep[l->segs[0].start]));
}

i32 dfm_split_parse_low(dfm_ctx* ctx, dfm* model, dfm_literal* lit, i32* fx, char decimal_char) {
  lit->text_len = lit->sep_len = lit->sep_chars = lit->seg_count = 0;
  lit->quoted = lit->dot_ff = lit->radix_ff = 0;
  splitter s{model, lit, fx};
  const i32 rc = scan(ctx, s, decimal_char);
  if (rc != 0) return rc;
  const bool had_pending = s.pending > 0;
  s.close_segment();
  const u32 sep_before = lit->sep_len;
  if (model->compat_mode != 7 && !had_pending) {
    const u32 n = trailing_blanks(model, lit, s);
    if (n > 0) {
      s.cur_kind = DFM_SEG_PLAIN;
      for (u32 i = 0; i < n; i++) s.sep_bytes(" ", 1);
      s.close_segment();
    }
  }
  if (model->compat_mode != 7 && sep_before > 0 && model->kind == DFM_KIND_DATE && s.saw_quote) lit->quoted = 1;
  lit->text[lit->text_len] = '\0';
  lit->sep[lit->sep_len] = '\0';
  if (model->compat_mode == 2 && !lit->radix_ff && lit->seg_count > 0) {
    const dfm_seg& last = lit->segs[lit->seg_count - 1];
    if (last.len == 1 && lit->sep[last.start] == '.' && follows_ff(ctx, ctx->pos)) lit->dot_ff = 1;
  }
  return 0;
}
