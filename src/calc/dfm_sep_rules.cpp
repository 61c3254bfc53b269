// Separator and segment rules: how the input at the read position is
// checked against a compiled literal while text is read by a model.  Three
// families: the percent-format rule (models of kind 3), the PG rule
// (conversions in mode 7) and the Oracle rule (every other mode); after the
// literal the sign rule decides whether a '+' or '-' belongs to the next
// element.  Also the parse state of one reading, the check of elements
// left when the input ends, and the elements a reading may leave unread.
//
// Every rule reads the input only below its length and moves the position
// forward only, except the sign rule's give-back of one '-' it consumed.
#include "calc/dfm.h"
#include "qz/mbs.h"

// ---- Parse state -----------------------------------------------------------------------

void qztime_parse_info_init(qztime_parse_info* pi, const dfm* model) {
  // A null node later tells the sign rule that no element has been read yet, so init must run
  // before the lead literal is checked. The split arrays keep whatever they held, since only
  // entries below n_split count.
  pi->model = model;
  pi->node = nullptr;
  pi->n_split = 0;
  pi->year_marker = 0;
  pi->ff_sep_missing = 0;
}

void qztime_parse_info_clear_n_split(qztime_parse_info* pi) { pi->n_split = 0; }

void qztime_parse_info_set_dfm_node(qztime_parse_info* pi, const dfm_node* node) { pi->node = node; }

void qztime_parse_info_set_split_check_type(qztime_parse_info* pi, u8 type, u8 sign) {
  // Once DFM_SPLIT_MAX entries are stored, further pairs are dropped without a report, which keeps
  // the two writes below inside the bound.
  if (pi->n_split >= DFM_SPLIT_MAX) return;
  pi->split_check_type[pi->n_split] = type;
  pi->split_sign[pi->n_split] = sign;
  pi->n_split++;
}

// Returns the index of the first non-blank at or after start, or len when only blanks remain. A
// start at or beyond len comes back unchanged.
u32 dfm_split_jump_ignore(const char* text, u32 len, u32 start) {
  while (start < len && dfm_is_blank(static_cast<u8>(text[start]))) start++;
  return start;
}

namespace {

inline void skip_blanks(const char* text, u32 len, u32* pos) { *pos = dfm_split_jump_ignore(text, len, *pos); }

bool has_exact_segment(const dfm_literal* lit) {
  for (u32 i = 0; i < lit->seg_count; i++)
    if (lit->segs[i].kind == DFM_SEG_EXACT) return true;
  return false;
}

// The PG lax form: the host's reading of op 2 / inv 1 in mode 7.
bool pg_loose(const qztime_info* info) {
  return info->op == 2 && info->inv == 1 && info->comp_mode == 7 && info->strict_flag == 0;
}

}  // namespace

// ---- Percent-format rule --------------------------------------------------------------------

i32 dfm_date_check_split_same_for_mysql(const dfm_literal* lit, const char* text, u32 len, u32* pos) {
  // i walks the literal while *pos walks the input. Blanks on either side are passed over
  // separately, so their numbers need not agree: literal " - " accepts "-5" as well as "  -  5".
  u32 i = 0;
  // Input that has already ended passes here whatever the literal holds. If even one blank is
  // left, the loop runs instead and a non-blank literal byte fails: with the literal "-", "2024"
  // passes after the year but "2024 " does not.
  if (lit->sep_len != 0 && *pos < len) {
    for (;;) {
      skip_blanks(text, len, pos);
      if (*pos >= len) {
        for (; i < lit->sep_len; i++)
          if (!dfm_is_blank(static_cast<u8>(lit->sep[i]))) return EC_LITERAL_DOES_NOT_MATCH_FORMAT_STRING;
        break;
      }
      while (i < lit->sep_len && dfm_is_blank(static_cast<u8>(lit->sep[i]))) i++;
      // Only blanks were left in the literal, so it is satisfied and the current input byte stays
      // for the next element.
      if (i >= lit->sep_len) break;
      if (text[*pos] != lit->sep[i]) return EC_LITERAL_DOES_NOT_MATCH_FORMAT_STRING;
      i++;
      (*pos)++;
      // Input that ends right after a matched byte is accepted with the rest of the literal
      // unchecked: "--" is satisfied by a final "-".
      if (i >= lit->sep_len || *pos >= len) break;
    }
  }
  skip_blanks(text, len, pos);
  return 0;
}

// ---- Oracle rule --------------------------------------------------------------------------------

i32 dfm_date_check_split_same_for_ora(const char* seg, u32 seg_len, const char* text, u32 len, u32* pos) {
  // An exhausted input gets its own error code, distinct from a mismatch. In both failures *pos is
  // left where it was.
  if (*pos >= len) return EC_INPUT_VALUE_NOT_LONG_ENOUGH_FOR_DATE;
  // The length test must come first, because the comparison reads seg_len bytes from the input.
  if (len - *pos < seg_len || !dfm_caseeq(text + *pos, seg, seg_len)) return EC_LITERAL_DOES_NOT_MATCH_FORMAT_STRING;
  *pos += seg_len;
  return 0;
}

i32 dfm_date_check_split_lax_for_ora(const qztime_info* info, i32 mb_aware, const char* text, u32 len, u32 n,
                                     u32* pos) {
  // In this form n counts whole characters, and anything except a digit is taken, letters
  // included. The other form below counts bytes and takes blanks and punctuation only.
  if (mb_aware && pg_loose(info)) {
    u32 taken = 0;
    while (taken < n && *pos < len && !dfm_is_digit(static_cast<u8>(text[*pos]))) {
      const i32 l = qz_mb_char_get_len_ex(text + *pos, len - *pos);
      // A character whose length cannot be determined ends the run without an error, and also
      // keeps the loop from standing still.
      if (l <= 0) break;
      *pos += static_cast<u32>(l);
      taken++;
    }
    // Extra spaces are passed only after the full count was taken. With n = 1, "/ 05" loses the
    // slash and then the space, leaving the position on the 0.
    if (taken == n)
      while (*pos < len && text[*pos] == ' ') (*pos)++;
    return 0;
  }
  // n is an upper limit, not a requirement. For the literal "-" and the input "05" nothing is
  // taken and the check still succeeds, so separators may be absent.
  for (u32 taken = 0; taken < n && *pos < len; taken++) {
    const u8 c = static_cast<u8>(text[*pos]);
    if (!dfm_is_blank(c) && !dfm_is_punct(c)) break;
    (*pos)++;
  }
  return 0;
}

i32 dfm_date_check_split_lax_for_pg(const qztime_info* info, i32 mb_aware, const char* text, u32 len, u32 n,
                                    u32* pos) {
  return dfm_date_check_split_lax_for_ora(info, mb_aware, text, len, n, pos);
}

i32 dfm_date_str_split_jump_prefix_ignore_for_ora(const qztime_info* info, const dfm* model,
                                                  const dfm_literal* lit) {
  // Leading blanks are kept only for kind DATE in mode 2 when the literal is empty or starts with
  // a non-blank. There a blank counts toward the segment instead of being skipped for free.
  if (model->kind == DFM_KIND_DATE && info->comp_mode == 2 &&
      (lit->text_len == 0 || !dfm_is_blank(static_cast<u8>(lit->text[0]))))
    return 0;
  return 1;
}

i32 dfm_split_one_seg_reg_prefix_ignore_for_ora(const dfm* model, const dfm_literal* lit) {
  // In a quoted DATE literal, blanks are part of the text to compare, so they must not be skipped
  // before a segment.
  return (model->kind == DFM_KIND_DATE && lit->quoted) ? 0 : 1;
}

i32 dfm_split_one_seg_need_same_for_ora(const dfm* model, const dfm_literal* lit, u32 seg) {
  // One quoted part makes the whole DATE literal strict: its plain segments are compared exactly
  // too.
  if (model->kind == DFM_KIND_DATE && lit->quoted) return 1;
  return (seg < lit->seg_count && lit->segs[seg].kind == DFM_SEG_EXACT) ? 1 : 0;
}

i32 dfm_split_one_seg_normal_need_cmp_for_ora(const dfm* model, const dfm_literal* lit, u32 seg) {
  // Outside kind DATE, a plain segment directly before an exact one consumes no punctuation. The
  // exact segment is then compared right after any blanks.
  if (model->kind != DFM_KIND_DATE && seg + 1 < lit->seg_count && lit->segs[seg + 1].kind == DFM_SEG_EXACT) return 0;
  return 1;
}

i32 dfm_date_check_split_one_seg_for_ora(const qztime_info* info, const dfm* model, const dfm_literal* lit, u32 seg,
                                         const char* text, u32 len, u32* pos) {
  // The skip comes before the choice of comparison, so it applies even to a segment that is then
  // not compared at all.
  if (dfm_split_one_seg_reg_prefix_ignore_for_ora(model, lit)) skip_blanks(text, len, pos);
  const dfm_seg& s = lit->segs[seg];
  if (dfm_split_one_seg_need_same_for_ora(model, lit, seg))
    return dfm_date_check_split_same_for_ora(lit->sep + s.start, s.len, text, len, pos);
  if (!dfm_split_one_seg_normal_need_cmp_for_ora(model, lit, seg)) return 0;
  return dfm_date_check_split_lax_for_ora(info, model->mb_aware, text, len, s.len, pos);
}

i32 dfm_date_check_split_jump_ff_for_ora(const qztime_info* info, qztime_parse_info* pi, const dfm_literal* lit,
                                         const char* text, u32 len, u32* pos) {
  const dfm* model = pi->model;
  const u32 nseg = lit->seg_count;
  if (nseg == 0) return 0;
  // All segments but the last go through the normal check. The last is the separator in front of
  // the fraction and is handled below, where its absence is not an error.
  if (nseg > 1) {
    if (dfm_date_str_split_jump_prefix_ignore_for_ora(info, model, lit)) skip_blanks(text, len, pos);
    for (u32 i = 0; i + 1 < nseg; i++) {
      const i32 rc = dfm_date_check_split_one_seg_for_ora(info, model, lit, i, text, len, pos);
      if (rc != 0) return rc;
    }
  }
  // p keeps the place where the earlier segments ended, and the match is tried on the copy q, so a
  // failed attempt leaves nothing to undo.
  const u32 p = *pos;
  u32 q = dfm_split_jump_ignore(text, len, p);
  const dfm_seg& last = lit->segs[nseg - 1];
  if (dfm_date_check_split_same_for_ora(lit->sep + last.start, last.len, text, len, &q) == 0) {
    *pos = dfm_split_jump_ignore(text, len, q);
    return 0;
  }
  // The sign rule reads this flag: it then takes no sign and looks one element further on for the
  // give-back.
  pi->ff_sep_missing = 1;
  // The separator counts as missing: stay in front of the digits when the
  // format had a blank before it, else where the segments ended.
  i32 before = -1;
  // Finds the format byte just before the separator, with -1 for none. A lone segment uses the
  // first byte of the written text; otherwise the byte in front of the radix position is used.
  if (nseg == 1) before = lit->text_len > 0 ? static_cast<u8>(lit->text[0]) : -1;
  else if (lit->radix_pos > 0) before = static_cast<u8>(lit->text[lit->radix_pos - 1]);
  // For "SS.FF" in mode 2 and the input "30 5", p is 2 and the probe finds 5 instead of the dot.
  // Because dot_ff is set, the position moves to 3, onto the fraction digit.
  if (lit->dot_ff || (before >= 0 && dfm_is_blank(static_cast<u8>(before))))
    *pos = dfm_split_jump_ignore(text, len, p);
  else
    *pos = p;
  return 0;
}

i32 dfm_date_check_split_for_ora(const qztime_info* info, qztime_parse_info* pi, const dfm_literal* lit, i32 fx,
                                 const char* text, u32 len, u32* pos) {
  // Under FX the whole literal is compared as one piece and no blanks are skipped, before or after
  // it. An empty literal leaves the position alone.
  if (fx) {
    if (lit->sep_len == 0) return 0;
    return dfm_date_check_split_same_for_ora(lit->sep, lit->sep_len, text, len, pos);
  }
  if (lit->sep_len == 0) {
    skip_blanks(text, len, pos);
    return 0;
  }
  // This must precede the ordinary segment loop, which would reject a missing exact radix
  // character instead of recording it in ff_sep_missing.
  if (lit->dot_ff || lit->radix_ff) return dfm_date_check_split_jump_ff_for_ora(info, pi, lit, text, len, pos);
  const dfm* model = pi->model;
  if (dfm_date_str_split_jump_prefix_ignore_for_ora(info, model, lit)) skip_blanks(text, len, pos);
  for (u32 i = 0; i < lit->seg_count; i++) {
    const i32 rc = dfm_date_check_split_one_seg_for_ora(info, model, lit, i, text, len, pos);
    if (rc != 0) return rc;
  }
  skip_blanks(text, len, pos);
  return 0;
}

// ---- PG rule -----------------------------------------------------------------------------------------

i32 dfm_date_check_split_same_for_pg(i32 mb_aware, u32 bytes, u32 chars, const char* text, u32 len, u32* pos) {
  // The literal's text is not compared here, only its length is stepped over, which is why no text
  // parameter for it exists. The subtraction needs *pos to be at most len, or it wraps.
  if (len - *pos < chars) {
    *pos = len;
    return 0;
  }
  if (!mb_aware) {
    *pos = (len - *pos < bytes) ? len : *pos + bytes;
    return 0;
  }
  // Steps by characters, not bytes: a literal of one two-byte character passes over just the x in
  // "x5", while the byte form above would pass over both.
  for (u32 i = 0; i < chars && *pos < len; i++) {
    const i32 l = qz_mb_char_get_len_ex(text + *pos, len - *pos);
    if (l <= 0) return EC_LITERAL_DOES_NOT_MATCH_FORMAT_STRING;
    *pos += static_cast<u32>(l);
  }
  return 0;
}

i32 dfm_date_check_split_one_seg_for_pg(const qztime_info* info, const dfm* model, const dfm_literal* lit, u32 seg,
                                        const char* text, u32 len, u32* pos) {
  const dfm_seg& s = lit->segs[seg];
  // Quoted text is stepped over by count only when it must be. In the loose form it is treated
  // like punctuation unless it starts with a digit, since the lax rule stops at digits and could
  // never pass it.
  if (s.kind != DFM_SEG_EXACT || (pg_loose(info) && !dfm_is_digit(static_cast<u8>(lit->sep[s.start]))))
    return dfm_date_check_split_lax_for_pg(info, model->mb_aware, text, len, s.len, pos);
  return dfm_date_check_split_same_for_pg(model->mb_aware, s.len, s.chars, text, len, pos);
}

i32 dfm_date_check_split_for_pg(const qztime_info* info, qztime_parse_info* pi, const dfm_literal* lit, i32 fx,
                                const char* text, u32 len, u32* pos) {
  const dfm* model = pi->model;
  if (fx) {
    if (lit->sep_len == 0) return 0;
    return dfm_date_check_split_same_for_pg(model->mb_aware, lit->sep_len, lit->sep_chars, text, len, pos);
  }
  if (lit->sep_len == 0) {
    skip_blanks(text, len, pos);
    return 0;
  }
  // With an exact segment or in the loose form, leading blanks count toward the segments' lengths,
  // so skipping them first would shift what each segment covers.
  if (!has_exact_segment(lit) && !(info->op == 2 && info->inv == 1 && info->strict_flag == 0))
    skip_blanks(text, len, pos);
  for (u32 i = 0; i < lit->seg_count; i++) {
    const i32 rc = dfm_date_check_split_one_seg_for_pg(info, model, lit, i, text, len, pos);
    if (rc != 0) return rc;
  }
  skip_blanks(text, len, pos);
  return 0;
}

// ---- Sign rule ---------------------------------------------------------------------------------

i32 dfm_date_check_split_before_next_node(const qztime_info* info, const qztime_parse_info* pi,
                                          const dfm_literal* lit, i32 fx, const char* text, u32 len,
                                          const dfm_node* next, u32 start, u32* pos, i32* sign) {
  const dfm* model = pi->model;
  if (model->kind == DFM_KIND_PCT_FROM_TEXT) return 0;
  bool seen = false;
  if (*pos < len && (text[*pos] == '+' || text[*pos] == '-')) {
    seen = true;
    // A sign is taken only before a numeric element that has no FX in front and no missing
    // fraction separator.
    const bool may_take = !next->fx_before && pi->ff_sep_missing == 0 && dfm_elem_is_need_digit_param(next->id);
    // A '-' is consumed only before TZM. In front of other elements it stays in the input, and
    // *sign is not written.
    if (may_take && (text[*pos] == '+' || next->id == E_TZM)) {
      (*pos)++;
      if (sign != nullptr) *sign = 1;
    }
  }
  if (fx || seen) return 0;
  // Counts everything the literal check moved over, skipped blanks included, so it can exceed the
  // literal's own length.
  const u32 consumed = *pos - start;
  if (lit->sep_len == 0 || consumed < lit->sep_len || consumed == 0 || text[*pos - 1] != '-') return 0;
  // With the fraction separator missing, next is the fraction element itself, so the one that
  // could own the '-' follows it.
  const dfm_node* elem = pi->ff_sep_missing == 1 ? next->next : next;
  if (elem == nullptr || (elem->id != E_SYYYY && elem->id != E_TZH)) return 0;
  const dfm_seg& last = lit->segs[lit->seg_count > 0 ? lit->seg_count - 1 : 0];
  if (info->comp_mode == 7) {
    // A '-' covered by an exact segment belongs to the literal and is never returned as a sign.
    if (lit->seg_count > 0 && last.kind == DFM_SEG_EXACT) return 0;
    if (consumed > lit->sep_len) {
      (*pos)--;
      return 0;
    }
    // In mode 7, a '-' that fits the literal's length is a separator for TZH: in "30-05" read by
    // "MI-TZH" it is not a sign.
    if (elem->id == E_TZH) return 0;
  } else {
    if (lit->seg_count > 0 && dfm_split_one_seg_need_same_for_ora(model, lit, lit->seg_count - 1)) return 0;
    // For a one-blank literal before TZH and the input "30 -05", the blank is skipped and the '-'
    // is then taken as the segment. Two bytes were consumed for a length of one, so the '-' goes
    // back and the zone reads as negative.
    if (consumed > lit->sep_len) {
      (*pos)--;
      return 0;
    }
  }
  // Exactly the literal's length consumed: only the lead literal in front
  // of the first element gives the '-' back, in timestamp models whose
  // literal ends in a blank.
  if (pi->node != nullptr || next != model->first) return 0;
  // With the lead literal "/ " and the input "/-2024", the two-byte segment takes both "/" and
  // "-". Returning the '-' lets SYYYY see its sign.
  const bool ends_blank = dfm_is_blank(static_cast<u8>(lit->sep[lit->sep_len - 1]));
  if (ends_blank && !dfm_lit_blank(lit) &&
      (model->kind == DFM_KIND_DATETIME || model->kind == DFM_KIND_DATETIME_TZ))
    (*pos)--;
  return 0;
}

// ---- The check of one literal ---------------------------------------------------------------------

i32 dfm_check_split_general(const qztime_info* info, qztime_parse_info* pi, const dfm_literal* lit, i32 fx,
                            const char* text, u32 len, const dfm_node* next, u32* pos, i32* sign) {
  // Must be saved before the rule moves *pos, as the sign rule measures the consumed length from
  // it.
  const u32 start = *pos;
  i32 rc;
  if (pi->model->kind == DFM_KIND_PCT_FROM_TEXT) rc = dfm_date_check_split_same_for_mysql(lit, text, len, pos);
  else if (info->comp_mode == 7) rc = dfm_date_check_split_for_pg(info, pi, lit, fx, text, len, pos);
  else rc = dfm_date_check_split_for_ora(info, pi, lit, fx, text, len, pos);
  if (rc < 0) return rc;
  // After the last element there is nothing to own a sign, so callers pass null and the sign rule
  // is skipped.
  if (next != nullptr) {
    rc = dfm_date_check_split_before_next_node(info, pi, lit, fx, text, len, next, start, pos, sign);
    if (rc < 0) return rc;
  }
  return 0;
}

i32 dfm_date_check_split(const qztime_info* info, qztime_parse_info* pi, const dfm_literal* lit, i32 fx,
                         const char* text, u32 len, const dfm_node* next, u32* pos, i32* sign) {
  return dfm_check_split(info, pi, lit, fx, text, len, next, pos, sign);
}

// ---- Elements left at the end of the input ----------------------------------------------------------

i32 dfm_node_can_ignore(const dfm_node* node) {
  const u16 id = node->id;
  switch (id) {
    case E_AD: case E_AD_DOT: case E_BC: case E_BC_DOT: case E_D: case E_DAY: case E_DD: case E_DDD: case E_DY:
    case E_MM: case E_MONTH: case E_MON: case E_RR: case E_RRRR: case E_Y_YYY: case E_YYYY: case E_SYYYY:
    case E_YYY: case E_YY: case E_Y: case E_DS: case E_DL: case E_DDTH: case E_J: case E_MM2: case E_DD3:
    case E_DD4:
      return 0;
    case E_MI: case E_AM: case E_AM_DOT: case E_PM: case E_PM_DOT: case E_SS: case E_SSSSS: case E_TZH: case E_TZM:
      return node->fx_before ? 0 : 1;
    default:
      // This range test depends on the numeric order of the element ids; an id placed between
      // E_FF1 and E_HH12 falls under it.
      if (id >= E_FF1 && id <= E_HH12) return node->fx_before ? 0 : 1;
      // Elements not named above may be left unread even with FX in front.
      return 1;
  }
}

i32 dfm_date_check_remain_node(const dfm_node* node, const qztime_info* info) {
  // Outside mode 2, for other operations and for pure time types, leftover elements are accepted
  // without a look.
  if (info->comp_mode != 2 || (info->op != 1 && info->op != 2) || info->dtype == QZ_DT_TIME ||
      info->dtype == QZ_DT_TIME_TZ)
    return 0;
  // Expects the first unread element, and null passes. Input ending before "MI:SS" is accepted if
  // no FX precedes them, while an unread DD fails.
  for (; node != nullptr; node = node->next)
    if (!dfm_node_can_ignore(node)) return EC_INPUT_VALUE_NOT_LONG_ENOUGH_FOR_DATE;
  return 0;
}
