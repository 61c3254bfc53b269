// Interval text: INTERVAL literals ('-1-2' YEAR(3) TO MONTH) read in their
// own type and cast with rounding to the requested one, plain values
// (1-2, -3 4:05:06.5) read directly, and the three writers (sign before
// the quote, sign inside, bare value) with the type names.
//
// Map: literal frame and qualifiers; plain values; entries; writers.
// Readers take NUL-terminated text and never look past the terminator;
// every writer stays within QZ_IV_TEXT_SIZE bytes whatever the value holds.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "calc/qztime_interval.h"
#include "qz/err.h"
#include "qz/mem.h"
#include "qz/errcodes.h"

namespace {

// Converts interval values from and to text. Reading first tries the literal form: the text is
// copied in upper case, the quoted value is cut out, the qualifier after it becomes a type word,
// and the value is read in that type and cast with rounding to the requested one. If that fails,
// the text is read as a plain value of the requested type. Both ways share one table-driven field
// reader, indexed by subtype. The writers take the sign from the fields, print magnitudes through
// a bounded buffer, and append the type name where the format has one.
constexpr i32 HEAP_FIRST_BLOCK = 512;
constexpr i32 INT_CAP = 2147483647;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline const char* skip_blanks(const char* p) {
  while (*p == ' ') p++;
  return p;
}

}  // namespace

// ---- Small readers ------------------------------------------------------------------

i32 optok(const char* text, i32* sign) {
  // Flips the caller's sign once per minus, so the caller must set it beforehand. Text "- -5"
  // leaves the sign unchanged and returns 3, the offset of the first character that is neither a
  // sign nor a blank.
  i32 i = 0;
  for (; text[i] == ' ' || text[i] == '+' || text[i] == '-'; i++)
    if (text[i] == '-') *sign = -*sign;
  return i;
}

i32 separate_one_from_dtstr(const char* text, i32* value, char c) {
  // Returns the offset where reading stopped, or -1 for anything but digits. An empty field reads
  // as 0. Leading blanks are skipped only when the blank is not itself the separator.
  i32 i = 0;
  while (text[i] == ' ' && c != ' ') i++;
  if (text[i] == '\0' || text[i] == c) {
    *value = 0;
    return i;
  }
  if (!is_digit(text[i])) return -1;
  i64 v = 0;
  // Accumulation stops once the value passes INT_CAP, so a long run of digits can't overflow the
  // 64-bit total. The digits are still consumed, and the result is capped.
  for (; is_digit(text[i]); i++)
    if (v <= INT_CAP) v = v * 10 + (text[i] - '0');
  *value = v > INT_CAP ? INT_CAP : static_cast<i32>(v);
  if (text[i] == '\0' || text[i] == c) return i;
  if (text[i] != ' ') return -1;
  // Blanks after the number may precede the separator or stand in for it. "3  :4" returns the
  // offset of the colon; "3  4" returns that of the last blank, so stepping over one character
  // lands on the next field in both cases.
  i32 last_blank = i;
  while (text[i] == ' ') last_blank = i++;
  return (text[i] == '\0' || text[i] == c) ? i : last_blank;
}

i32 separate_fraction_from_dtstr(const char* text, i32* microsec, char c, i32* next_digit) {
  *next_digit = 0;
  // Returns the number of digits read, which later serves as the source precision for rounding.
  // With at most six digits the value fits an i32.
  i32 i = 0, digits = 0, v = 0;
  for (; digits < 6 && text[i] != '\0' && text[i] != c; i++) {
    if (text[i] == ' ') continue;
    if (!is_digit(text[i])) return -1;
    v = v * 10 + (text[i] - '0');
    digits++;
  }
  // Scales short fractions to microseconds, so "5" becomes 500000.
  for (i32 k = digits; k < 6; k++) v *= 10;
  // The seventh digit is kept for rounding: "1234567" gives 123456 with next digit 7.
  if (digits == 6 && is_digit(text[i])) *next_digit = text[i] - '0';
  *microsec = v;
  return digits;
}

// ---- Plain values ---------------------------------------------------------------------

namespace {

enum field_id : u8 { F_Y, F_MO, F_D, F_H, F_MI, F_S };

struct layout {
  u8 n;          // number of integer fields
  u8 fields[4];  // field ids in order
  char seps[4];  // separator after each field ('\0': last)
  bool frac;     // a fraction follows the last field after '.'
};

// Indexed by subtype, so the order of the rows must follow the subtype codes 0..12. Where a
// fraction is allowed, the last separator is '.'.
const layout LAYOUTS[13] = {
    {1, {F_Y}, {'\0'}, false},
    {2, {F_Y, F_MO}, {'-', '\0'}, false},
    {1, {F_MO}, {'\0'}, false},
    {1, {F_D}, {'\0'}, false},
    {2, {F_D, F_H}, {' ', '\0'}, false},
    {3, {F_D, F_H, F_MI}, {' ', ':', '\0'}, false},
    {4, {F_D, F_H, F_MI, F_S}, {' ', ':', ':', '.'}, true},
    {1, {F_H}, {'\0'}, false},
    {2, {F_H, F_MI}, {':', '\0'}, false},
    {3, {F_H, F_MI, F_S}, {':', ':', '.'}, true},
    {1, {F_MI}, {'\0'}, false},
    {2, {F_MI, F_S}, {':', '.'}, true},
    {1, {F_S}, {'.'}, true},
};

// Fields read from text: y, mo, d, h, mi, s and the fraction.
struct read_fields {
  // Indexed by field_id. Fields that the layout lacks, or that the text leaves out, stay 0.
  i32 f[6];
  i32 frac;
  i32 frac_digits;
  i32 next_digit;
};

// Range check of a trailing field; the leading field is bounded by lead.
i32 check_field(u8 id, bool leading, i32 v, i32 lead, bool strict_minute) {
  // Values arrive without a sign, so only upper limits are tested. The leading field may exceed
  // the usual range of its unit, as in 100 hours, up to the largest value of its precision.
  // strict_minute changes only the error code for a minute above 59.
  if (leading) return v > lead ? EC_INVALID_INTERVAL_DATA : 0;
  switch (id) {
    case F_MO: return v > 11 ? EC_INTERVAL_MONTH_MUST_BE_BETWEEN_0_AND_11 : 0;
    case F_H: return v > 23 ? EC_HOUR_MUST_BE_BETWEEN_0_23 : 0;
    case F_MI: return v > 59 ? (strict_minute ? EC_INVALID_INTERVAL_DATA : EC_MINUTE_MUST_BE_BETWEEN_0_59) : 0;
    case F_S: return v > 59 ? EC_SECOND_MUST_BE_BETWEEN_0_59 : 0;
    default: return 0;
  }
}

// Reads the layout of `subtype` from text (after the signs).
i32 read_layout(const char* text, u32 subtype, i32 lead, bool strict_minute, read_fields* r) {
  // The subtype must already be known to lie in 0..12, since it indexes the table directly. In DAY
  // TO SECOND, "3 4:05:06.5" reads 3, 4, 5 and 6, then a fraction of 500000 with one digit.
  const layout& l = LAYOUTS[subtype];
  std::memset(r, 0, sizeof *r);
  const char* p = text;
  for (u8 k = 0; k < l.n; k++) {
    i32 v = 0;
    const i32 idx = separate_one_from_dtstr(p, &v, l.seps[k]);
    if (idx < 0) return EC_INVALID_INTERVAL_DATA;
    const i32 rc = check_field(l.fields[k], k == 0, v, lead, strict_minute);
    if (rc != 0) return rc;
    r->f[l.fields[k]] = v;
    p += idx;
    // Text may end after any field: "3" read as DAY TO SECOND is three days with the other fields
    // 0.
    if (*p == '\0' || l.seps[k] == '\0') return 0;
    const bool last = k + 1 == l.n;
    // The fraction is optional, so a last field that is not followed by '.' finishes the value
    // here.
    if (last && !(l.frac && *p == '.')) return 0;
    p++;  // the separator, or a blank standing in for it
    if (l.seps[k] == ' ') p = skip_blanks(p);
  }
  if (!l.frac) return 0;
  r->frac_digits = separate_fraction_from_dtstr(p, &r->frac, '\0', &r->next_digit);
  return r->frac_digits < 0 ? EC_INVALID_INTERVAL_DATA : 0;
}

inline i32 lead_of(u32 type) {
  const u32 p = interval_lead_prec(type);
  // The clamp keeps a four-bit precision of 10..15 inside the indices 0..9.
  return max_lead[p > 9 ? 9 : p];
}

i32 ym_from_text(const char* text, u32 type, interval_ym* out, i32* sign, bool strict) {
  // The sign comes in and goes out through the pointer. A minus before the quote of a literal and
  // one inside it therefore cancel.
  const i32 start = optok(text, sign);
  if (text[start] == '\0') return EC_INVALID_INTERVAL_DATA;
  const u32 st = interval_subtype(type);
  // Strict callers get an error for a type of the other family, while the others get a zero value
  // carrying that type. Subtype 13 is refused in both modes.
  if (st == 13 || (strict && !interval_is_ym_subtype(st))) return EC_INVALID_INTERVAL_DATA;
  if (!interval_is_ym_subtype(st)) {
    *out = {0, 0, type};
    return 0;
  }
  read_fields r;
  const i32 rc = read_layout(text + start, st, lead_of(type), false, &r);
  if (rc != 0) return rc;
  *out = {*sign * r.f[F_Y], *sign * r.f[F_MO], type};
  return 0;
}

i32 dt_from_text(const char* text, u32 type, interval_dt* out, i32* sign, bool strict) {
  const i32 start = optok(text, sign);
  if (text[start] == '\0') return EC_INVALID_INTERVAL_DATA;
  const u32 st = interval_subtype(type);
  if (st == 13 || (strict && (st > 12 || interval_is_ym_subtype(st)))) return EC_INVALID_INTERVAL_DATA;
  if (st > 12 || interval_is_ym_subtype(st)) {
    *out = {0, 0, 0, 0, 0, type};
    return 0;
  }
  read_fields r;
  i32 rc = read_layout(text + start, st, lead_of(type), strict && st == QZ_IV_HOUR_TO_SECOND, &r);
  if (rc != 0) return rc;
  i32 d = r.f[F_D], h = r.f[F_H], mi = r.f[F_MI], s = r.f[F_S], f = r.frac;
  // Rounding runs on the unsigned fields and the sign is applied afterwards, so negative values
  // round away from zero. "-5.1234567" as SECOND with six digits rounds 123456 up to 123457 and
  // then becomes negative.
  if (LAYOUTS[st].frac) {
    rc = qz_interval_round(&d, &h, &mi, &s, &f, static_cast<u32>(r.frac_digits), r.next_digit,
                           interval_frac_prec(type), lead_of(type), st);
    if (rc != 0) return rc;
  }
  *out = {*sign * d, *sign * h, *sign * mi, *sign * s, *sign * f, type};
  return 0;
}

}  // namespace

i32 qz_get_ym_from_str(const char* text, u32* type, interval_ym* out, i32* sign) {
  // sign must hold 1 or -1 on entry; it is multiplied by the signs in the text. The type is only
  // read.
  if (text == nullptr) return EC_INVALID_INTERVAL_DATA;
  return ym_from_text(text, *type, out, sign, false);
}

i32 qz_get_dt_from_str(const char* text, u32* type, interval_dt* out, i32* sign) {
  if (text == nullptr) return EC_INVALID_INTERVAL_DATA;
  return dt_from_text(text, *type, out, sign, false);
}

i32 qz_ym_from_char_ex(const char* text, interval_ym* out, u32 type) {
  i32 sign = 1;
  // The strict form: the sign starts at plus, and a type outside the year-month family is an error
  // instead of a zero value.
  if (text == nullptr) return EC_INVALID_INTERVAL_DATA;
  return ym_from_text(text, type, out, &sign, true);
}

i32 qz_dt_from_char_ex(const char* text, interval_dt* out, u32 type) {
  i32 sign = 1;
  if (text == nullptr) return EC_INVALID_INTERVAL_DATA;
  return dt_from_text(text, type, out, &sign, true);
}

// ---- Literal frame and qualifiers ------------------------------------------------------------

i32 qz_process_sub_cast_string(const char* pos, const char* keyword, const char** after) {
  // Matches only when the keyword is the first thing after blanks and ends at a delimiter:
  // "YEAR(3)" matches and leaves the rest at "(3)", "YEARS" does not. The comparison is
  // case-sensitive, so the text must already be in upper case. The rest pointer is set only on a
  // match.
  const char* at = std::strstr(pos, keyword);
  if (at == nullptr) return 0;
  for (const char* p = pos; p < at; p++)
    if (*p != ' ') return 0;
  const char* end = at + std::strlen(keyword);
  if (*end != '(' && *end != '\'' && *end != ' ' && *end != '\0') return 0;
  *after = end;
  return 1;
}

namespace {

// Digits between blanks in [b, e): false for anything else or a value
// above max; an empty or blank range reads 0.
bool read_number(const char* b, const char* e, u32 max, u32* out) {
  while (b < e && *b == ' ') b++;
  while (e > b && e[-1] == ' ') e--;
  u64 v = 0;
  for (; b < e; b++) {
    if (!is_digit(*b)) return false;
    v = v * 10 + static_cast<u64>(*b - '0');
    // Testing after each digit keeps the value small however many digits follow.
    if (v > max) return false;
  }
  *out = static_cast<u32>(v);
  return true;
}

bool only_blanks(const char* b, const char* e) {
  for (; b < e; b++)
    if (*b != ' ') return false;
  return true;
}

}  // namespace

i32 qz_process_precison_cast_string(qzenv*, const char* pos, const char** after, u32* prec, u32 def, u32 max,
                                    mem_heap*) {
  // Both searches cover all the remaining text, not just the next word. For " TO SECOND(3)" a
  // parenthesis is found with more than blanks before it, so the call fails instead of falling
  // back to the default.
  const char* open = std::strchr(pos, '(');
  const char* close = std::strchr(pos, ')');
  // Without a group the default applies and the position does not move; lead_group relies on that
  // to tell whether a precision was written.
  if (open == nullptr && close == nullptr) {
    *prec = def;
    *after = pos;
    return 1;
  }
  if (open == nullptr || close == nullptr || close < open || !only_blanks(pos, open)) return 0;
  u32 v = 0;
  // A default of 9 marks a leading precision, where 0 is refused; a fraction precision may be 0.
  // An empty group reads as 0 and follows the same rule.
  if (!read_number(open + 1, close, max, &v) || (v == 0 && def == 9)) return 0;
  *prec = v;
  *after = close + 1;
  return 1;
}

i32 qz_process_precison_second_cast_string(qzenv* session, const char* pos, const char** after, u32* lead,
                                           u32 lead_def, u32 lead_max, u32* frac, u32 frac_def, u32 frac_max,
                                           mem_heap* heap) {
  // Without a comma the group can hold only the leading precision, so the single-number reader
  // takes over and the fraction gets its default. With one, both numbers must parse before any
  // output is set.
  const char* comma = std::strchr(pos, ',');
  if (comma == nullptr) {
    *frac = frac_def;
    return qz_process_precison_cast_string(session, pos, after, lead, lead_def, lead_max, heap);
  }
  const char* open = std::strchr(pos, '(');
  const char* close = std::strchr(pos, ')');
  if (open == nullptr || close == nullptr || !(open < comma && comma < close) || !only_blanks(pos, open)) return 0;
  u32 l = 0, f = 0;
  if (!read_number(open + 1, comma, lead_max, &l) || !read_number(comma + 1, close, frac_max, &f)) return 0;
  *lead = l;
  *frac = f;
  *after = close + 1;
  return 1;
}

i32 qz_interval_cast_str_low(qzenv* session, const char* text, char** copy, char** value_text, u32* pos, u32* end,
                             i32* sign, mem_heap* heap) {
  const size_t n = std::strlen(text);
  // Both buffers belong to the caller's heap and live until it is freed. A length that would wrap
  // the 32-bit size is refused below, before anything is written.
  char* c = static_cast<char*>(mem_heap_alloc_low(session, heap, static_cast<u32>(n + 1), 0, __FILE__, __LINE__));
  char* val = static_cast<char*>(mem_heap_alloc_low(session, heap, static_cast<u32>(n + 1), 0, __FILE__, __LINE__));
  if (c == nullptr || val == nullptr || n >= UINT32_MAX) return 0;
  size_t len = n;
  for (size_t i = 0; i < n; i++) c[i] = upper(text[i]);
  while (len > 0 && c[len - 1] == ' ') len--;
  // Trailing blanks go, so the terminator directly follows the last qualifier character and *end
  // is the trimmed length.
  c[len] = '\0';
  *copy = c;
  *value_text = val;
  if (len == 1) return 0;
  const char* p = nullptr;
  if (!qz_process_sub_cast_string(c, "INTERVAL", &p)) return 0;
  *sign = 1;
  // Signs between the keyword and the quote are collected here. Those inside the quotes stay in
  // the value text for its reader.
  for (; *p == ' ' || *p == '+' || *p == '-'; p++)
    if (*p == '-') *sign = -*sign;
  if (*p != '\'') return 0;
  const char* close = std::strchr(p + 1, '\'');
  if (close == nullptr) return 0;
  const size_t vlen = static_cast<size_t>(close - (p + 1));
  // The value lies inside the copied text, so it is shorter than the buffer and leaves room for
  // the terminator.
  std::memcpy(val, p + 1, vlen);
  val[vlen] = '\0';
  const char* q = skip_blanks(close + 1);
  *pos = static_cast<u32>(q - c);
  *end = static_cast<u32>(len);
  // Succeeds only when a qualifier follows the closing quote, because the literal's type comes
  // from there.
  return *q != '\0' ? 1 : 0;
}

namespace {

struct qualifier_rd {
  qzenv* session;
  mem_heap* heap;
  // The unread rest of the qualifier. The helpers below advance it only when their piece matched.
  const char* p;
};

bool word(qualifier_rd* q, const char* keyword) {
  const char* after = nullptr;
  if (!qz_process_sub_cast_string(q->p, keyword, &after)) return false;
  q->p = after;
  return true;
}

bool lead_group(qualifier_rd* q, u32* lead, bool* given) {
  const char* before = q->p;
  // given reports whether a group was written, judged by whether the position moved; second_tail
  // needs to know that.
  if (!qz_process_precison_cast_string(q->session, q->p, &q->p, lead, 9, 9, q->heap)) return false;
  *given = q->p != before;
  return true;
}

bool at_end(const qualifier_rd* q) { return *skip_blanks(q->p) == '\0'; }

// "X [ (p) ] TO SECOND [ (f) ]" tail after "TO": the (f) group only when
// (p) was given.
bool second_tail(qualifier_rd* q, bool lead_given, u32* frac) {
  if (!word(q, "SECOND")) return false;
  *frac = 6;
  // Without a leading group no fraction group is read here, and one left in the text makes at_end
  // fail.
  if (lead_given && !qz_process_precison_cast_string(q->session, q->p, &q->p, frac, 6, 6, q->heap)) return false;
  return at_end(q);
}

// Year-month qualifiers; false when the text is not one.
bool ym_qualifier(qualifier_rd* q, u32* type) {
  u32 lead = 9;
  bool given = false;
  // The first letter picks the branch and word() then checks the whole keyword. The caller has
  // already skipped the blanks before it. These types have no fraction, and their fraction
  // precision is set to 6.
  if (*q->p == 'Y') {
    if (!word(q, "YEAR") || !lead_group(q, &lead, &given)) return false;
    if (at_end(q)) return *type = QZ_IV_TYPE(QZ_IV_YEAR, lead, 6), true;
    if (!word(q, "TO") || !word(q, "MONTH") || !at_end(q)) return false;
    return *type = QZ_IV_TYPE(QZ_IV_YEAR_TO_MONTH, lead, 6), true;
  }
  if (*q->p == 'M') {
    if (!word(q, "MONTH") || !lead_group(q, &lead, &given) || !at_end(q)) return false;
    return *type = QZ_IV_TYPE(QZ_IV_MONTH, lead, 6), true;
  }
  return false;
}

// "DAY", "HOUR" or "MINUTE" led qualifiers: the single field, or TO and
// one of the later fields.
bool dt_led_qualifier(qualifier_rd* q, const char* lead_word, u32 base, u32* type) {
  u32 lead = 9, frac = 6;
  bool given = false;
  if (!word(q, lead_word) || !lead_group(q, &lead, &given)) return false;
  if (at_end(q)) return *type = QZ_IV_TYPE(base, lead, 6), true;
  if (!word(q, "TO")) return false;
  // The first letter after TO picks the target field, and the base rules out fields that are not
  // smaller. "DAY(3) TO SECOND(2)" yields subtype 6 with precisions 3 and 2, the word 0x632.
  const char* rest = skip_blanks(q->p);
  u32 st;
  if (base == QZ_IV_DAY && *rest == 'H') {
    st = QZ_IV_DAY_TO_HOUR;
    if (!word(q, "HOUR") || !at_end(q)) return false;
  } else if (base != QZ_IV_MINUTE && *rest == 'M') {
    st = base == QZ_IV_DAY ? QZ_IV_DAY_TO_MINUTE : QZ_IV_HOUR_TO_MINUTE;
    if (!word(q, "MINUTE") || !at_end(q)) return false;
  } else if (*rest == 'S') {
    st = base == QZ_IV_DAY ? QZ_IV_DAY_TO_SECOND : base == QZ_IV_HOUR ? QZ_IV_HOUR_TO_SECOND : QZ_IV_MINUTE_TO_SECOND;
    if (!second_tail(q, given, &frac)) return false;
  } else {
    return false;
  }
  *type = QZ_IV_TYPE(st, lead, frac);
  return true;
}

bool dt_qualifier(qualifier_rd* q, u32* type) {
  switch (*q->p) {
    case 'D': return dt_led_qualifier(q, "DAY", QZ_IV_DAY, type);
    case 'H': return dt_led_qualifier(q, "HOUR", QZ_IV_HOUR, type);
    case 'M': return dt_led_qualifier(q, "MINUTE", QZ_IV_MINUTE, type);
    case 'S': {
      u32 lead = 9, frac = 6;
      // SECOND is both leading and last field, so its two precisions share one group, as in
      // SECOND(3,2).
      if (!word(q, "SECOND") ||
          !qz_process_precison_second_cast_string(q->session, q->p, &q->p, &lead, 9, 9, &frac, 6, 6, q->heap) ||
          !at_end(q))
        return false;
      *type = QZ_IV_TYPE(QZ_IV_SECOND, lead, frac);
      return true;
    }
    default: return false;
  }
}

}  // namespace

i32 qz_interval_cast_ym_string(qzenv* session, const char* text, u32* lit_type, interval_ym* out, mem_heap* heap) {
  char *copy = nullptr, *value = nullptr;
  u32 pos = 0, end = 0;
  i32 sign = 1;
  // The sign found before the quote is passed on to the value reader, which multiplies in the one
  // inside. "INTERVAL '-1-2' YEAR(3) TO MONTH" gives year -1 and month -2. Any reader error turns
  // into 0, and its code is not passed on.
  if (!qz_interval_cast_str_low(session, text, &copy, &value, &pos, &end, &sign, heap)) return 0;
  qualifier_rd q{session, heap, copy + pos};
  if (!ym_qualifier(&q, lit_type)) return 0;
  return qz_get_ym_from_str(value, lit_type, out, &sign) == 0 ? 1 : 0;
}

i32 qz_interval_cast_dt_string(qzenv* session, const char* text, u32* lit_type, interval_dt* out, mem_heap* heap) {
  char *copy = nullptr, *value = nullptr;
  u32 pos = 0, end = 0;
  i32 sign = 1;
  // Works like the year-month form: frame, qualifier, then the value read in the literal's own
  // type. The strings live in the heap that the caller passes and frees.
  if (!qz_interval_cast_str_low(session, text, &copy, &value, &pos, &end, &sign, heap)) return 0;
  qualifier_rd q{session, heap, copy + pos};
  if (!dt_qualifier(&q, lit_type)) return 0;
  return qz_get_dt_from_str(value, lit_type, out, &sign) == 0 ? 1 : 0;
}

// ---- Entries --------------------------------------------------------------------------------

i32 qz_interval_cast_string(qzenv* session, const char* text, u32 type, interval_ym* ym_out, interval_dt* dt_out,
                            i32 hour_only) {
  // One output selects the family; if both are given, the year-month one is used.
  if (text == nullptr || (ym_out == nullptr && dt_out == nullptr)) return 0;
  // The heap starts in this stack block, so it must be freed before the function returns.
  alignas(8) u8 first_block[HEAP_FIRST_BLOCK];
  mem_heap* heap = mem_heap_create_low2(session, nullptr, nullptr, HEAP_FIRST_BLOCK, first_block, __FILE__,
                                        __LINE__, 1, 0);
  if (heap == nullptr) return 0;
  i32 ok = 0;
  u32 lit_type = 0;
  if (ym_out != nullptr) {
    interval_ym lit;
    if (qz_interval_cast_ym_string(session, text, &lit_type, &lit, heap)) {
      // The cast reads the requested type from its target, so it is stored first. A failed cast
      // can leave the output changed.
      ym_out->type = type;
      ok = cast_interval_ym(ym_out, &lit, 1) == 0;
    }
  } else {
    interval_dt lit;
    if (qz_interval_cast_dt_string(session, text, &lit_type, &lit, heap)) {
      const u32 st = interval_subtype(lit_type);
      // With hour_only set, only HOUR and HOUR TO MINUTE literals are accepted. The test looks at
      // the literal's own type, not at the requested one.
      if (!hour_only || st == QZ_IV_HOUR || st == QZ_IV_HOUR_TO_MINUTE) {
        dt_out->type = type;
        ok = cast_interval_dt(dt_out, &lit, 1) == 0;
      }
    }
  }
  // Freed on success and failure alike; the result holds only numbers, so nothing points into the
  // heap afterwards.
  mem_heap_free(session, heap);
  return ok;
}

i32 qz_interval_ym_from_char(qzenv* session, const char* text, interval_ym* out, u32 type) {
  // The literal form is tried first, and the plain reader then gets the same text. For a
  // year-month type a bad literal fails there on the letter I, so the caller sees the invalid-data
  // code and not the reason the literal was refused.
  if (qz_interval_cast_string(session, text, type, out, nullptr, 0) == 1) return 0;
  i32 sign = 1;
  const i32 rc = qz_get_ym_from_str(text, &type, out, &sign);
  if (rc < 0) qzerr_stk_push(session, rc, "qz_interval_ym_from_char", 5);
  return rc;
}

i32 qz_interval_dt_from_char(qzenv* session, const char* text, interval_dt* out, u32 type) {
  if (qz_interval_cast_string(session, text, type, nullptr, out, 0) == 1) return 0;
  i32 sign = 1;
  const i32 rc = qz_get_dt_from_str(text, &type, out, &sign);
  // Only negative codes are pushed on the session's error stack; the code is returned either way.
  if (rc < 0) qzerr_stk_push(session, rc, "qz_interval_dt_from_char", 5);
  return rc;
}

// ---- Writers ------------------------------------------------------------------------------------

namespace {

// Indexed by subtype. Rows with two %d must be the subtypes for which interval_ntype_to_name
// passes two numbers, since the compiler cannot check these formats.
const char* const TYPE_NAMES[13] = {
    "INTERVAL YEAR(%d)",         "INTERVAL YEAR(%d) TO MONTH",        "INTERVAL MONTH(%d)",
    "INTERVAL DAY(%d)",          "INTERVAL DAY(%d) TO HOUR",          "INTERVAL DAY(%d) TO MINUTE",
    "INTERVAL DAY(%d) TO SECOND(%d)", "INTERVAL HOUR(%d)",             "INTERVAL HOUR(%d) TO MINUTE",
    "INTERVAL HOUR(%d) TO SECOND(%d)", "INTERVAL MINUTE(%d)",          "INTERVAL MINUTE(%d) TO SECOND(%d)",
    "INTERVAL SECOND(%d, %d)",
};

constexpr size_t NAME_ROOM = 40;  // the longest name has 33 characters

struct text_buf {
  char* p;
  // Stays at 1 or more, so there is room for a terminator at p.
  size_t room;  // bytes left, terminator included
};

__attribute__((format(printf, 2, 3))) void put(text_buf* b, const char* fmt, ...) {
  if (b->room <= 1) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(b->p, b->room, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it wanted, which may exceed the room. Clipping it to room - 1
  // keeps p on the terminator, and later calls then return at once.
  const size_t used = n < 0 ? 0 : (static_cast<size_t>(n) >= b->room ? b->room - 1 : static_cast<size_t>(n));
  b->p += used;
  b->room -= used;
}

// Magnitudes of a day-time value (negated in 64 bits) and its sign.
struct dt_abs {
  i64 f[5];  // day, hour, minute, second, fraction
  bool neg;
};

dt_abs dt_magnitude(const interval_dt* v) {
  dt_abs a{{v->day, v->hour, v->minute, v->second, v->fraction}, false};
  // One negative field marks the whole value negative and flips all five, so the fields are
  // expected to share a sign. In 64 bits even the smallest i32 can be negated.
  for (i64 x : a.f) a.neg |= x < 0;
  if (a.neg)
    for (i64& x : a.f) x = -x;
  return a;
}

void put_fraction(text_buf* b, i64 us, u32 prec) {
  if (prec == 0) return;
  char digits[24];
  std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(us));
  // The six digits are cut, not rounded: 567000 with precision 2 prints as .56.
  const size_t n = prec < 6 ? prec : 6;
  put(b, ".%.*s", static_cast<int>(n), digits);
}

// Fields of the subtype in literal layout: "d h:m:s", "h:m", ...
void put_dt_fields(text_buf* b, const dt_abs& a, u32 st, u32 frac_prec) {
  // First and last index into dt_abs::f for each subtype. HOUR TO SECOND is row 9 and runs from 1
  // to 3, so it prints h:m:s. The subtype must be at most 12.
  static const u8 FIRST[13] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 3};
  static const u8 LAST[13] = {0, 0, 0, 0, 1, 2, 3, 1, 2, 3, 2, 3, 3};
  for (u8 k = FIRST[st]; k <= LAST[st]; k++) {
    // Index 1 is the hour, which follows a day after a blank; later fields follow a colon.
    if (k > FIRST[st]) put(b, "%c", k == 1 ? ' ' : ':');
    put(b, "%lld", static_cast<long long>(a.f[k]));
  }
  if (interval_has_seconds(st)) put_fraction(b, a.f[4], frac_prec);
}

void put_name_tail(text_buf* b, u32 type) {
  char name[NAME_ROOM];
  // For a subtype above 12 the name function returns the type word and leaves the buffer unset, so
  // a positive result alone does not prove that there is a name.
  if (interval_ntype_to_name(type, name) <= 0 || interval_subtype(type) > 12) return;
  put(b, "%s", name + 9);  // without "INTERVAL "
}

i32 ym_literal(const interval_ym* v, char* buf, u32 type, bool sign_inside) {
  // A type argument of 0 means the value's own type. The buffer must hold QZ_IV_TEXT_SIZE bytes.
  const u32 w = type != 0 ? type : v->type;
  const u32 st = interval_subtype(w);
  text_buf b{buf, QZ_IV_TEXT_SIZE};
  i64 y = v->year, m = v->month;
  const bool neg = y < 0 || m < 0;
  if (neg) {
    y = -y;
    m = -m;
  }
  // For year -1 and month -2 this starts either INTERVAL -'1-2' or INTERVAL '-1-2', depending on
  // sign_inside. A subtype outside the year-month family leaves the quotes empty.
  put(&b, "INTERVAL %s'%s", (neg && !sign_inside) ? "-" : "", (neg && sign_inside) ? "-" : "");
  if (st == QZ_IV_YEAR_TO_MONTH) put(&b, "%lld-%lld", static_cast<long long>(y), static_cast<long long>(m));
  else if (st == QZ_IV_YEAR) put(&b, "%lld", static_cast<long long>(y));
  else if (st == QZ_IV_MONTH) put(&b, "%lld", static_cast<long long>(m));
  put(&b, "' ");
  put_name_tail(&b, w);
  return 1;
}

i32 dt_literal(const interval_dt* v, char* buf, u32 type, bool sign_inside) {
  const u32 w = type != 0 ? type : v->type;
  const u32 st = interval_subtype(w);
  text_buf b{buf, QZ_IV_TEXT_SIZE};
  const dt_abs a = dt_magnitude(v);
  put(&b, "INTERVAL %s'%s", (a.neg && !sign_inside) ? "-" : "", (a.neg && sign_inside) ? "-" : "");
  // The range test protects the tables in put_dt_fields, which a type from the caller could
  // otherwise index out of bounds.
  if (st >= QZ_IV_DAY && st <= QZ_IV_SECOND) put_dt_fields(&b, a, st, interval_frac_prec(w));
  put(&b, "' ");
  put_name_tail(&b, w);
  return 1;
}

}  // namespace

i32 interval_ntype_to_name(u32 type, char* buf) {
  const u32 st = interval_subtype(type);
  // An unknown subtype returns the type word itself and writes nothing; otherwise the result is
  // the length of the name. The buffer needs NAME_ROOM bytes.
  if (st > 12) return static_cast<i32>(type);
  const int p = static_cast<int>(interval_lead_prec(type)), f = static_cast<int>(interval_frac_prec(type));
  const bool two = st == QZ_IV_DAY_TO_SECOND || st == QZ_IV_HOUR_TO_SECOND || st == QZ_IV_MINUTE_TO_SECOND ||
                   st == QZ_IV_SECOND;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = two ? std::snprintf(buf, NAME_ROOM, TYPE_NAMES[st], p, f) : std::snprintf(buf, NAME_ROOM, TYPE_NAMES[st], p);
#pragma GCC diagnostic pop
  return n;
}

i32 qz_interval_ym_to_char(const interval_ym* v, char* buf, u32 type) { return ym_literal(v, buf, type, false); }
i32 qz_interval_dt_to_char(const interval_dt* v, char* buf, u32 type) { return dt_literal(v, buf, type, false); }
// Differs from the plain writer only in putting the minus after the opening quote.
i32 qz_interval_ym_to_char_ora_fmt(const interval_ym* v, char* buf, u32 type) {
  return ym_literal(v, buf, type, true);
}
i32 qz_interval_dt_to_char_ora_fmt(const interval_dt* v, char* buf, u32 type) {
  return dt_literal(v, buf, type, true);
}

i32 qz_interval_dt_to_char_oracle(const interval_dt* v, char* buf, u32 type) {
  const u32 w = type != 0 ? type : v->type;
  const u32 st = interval_subtype(w);
  text_buf b{buf, QZ_IV_TEXT_SIZE};
  const dt_abs a = dt_magnitude(v);
  // This form prints a sign in both cases and has neither quotes nor a type name. 3 4:05:06.5 as
  // DAY(3) TO SECOND(2) gives +003 04:05:06.50.
  put(&b, "%c", a.neg ? '-' : '+');
  // A type outside the day-time family leaves just the sign and never reaches the tables.
  if (st < QZ_IV_DAY || st > QZ_IV_SECOND) return 1;
  static const u8 FIRST[13] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 3};
  static const u8 LAST[13] = {0, 0, 0, 0, 1, 2, 3, 1, 2, 3, 2, 3, 3};
  const int p = static_cast<int>(interval_lead_prec(w));
  for (u8 k = FIRST[st]; k <= LAST[st]; k++) {
    // The leading field is zero-padded to its precision and later ones to two digits. A value
    // wider than the padding is printed in full.
    if (k == FIRST[st])
      put(&b, "%0*lld", p, static_cast<long long>(a.f[k]));
    else
      put(&b, "%c%02lld", k == 1 ? ' ' : ':', static_cast<long long>(a.f[k]));
  }
  if (interval_has_seconds(st)) put_fraction(&b, a.f[4], interval_frac_prec(w));
  return 1;
}
