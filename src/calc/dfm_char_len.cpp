// The widest text of a date-format model, and the writer entries that
// compile their format text themselves (date_to_char, date_to_char_with_nls,
// dfm_char_get_len) in a heap whose first 8096-byte block is on the stack.
//
// Element widths are exact upper bounds of what the writer produces: the
// longest English or national name, every digit a field can have (the
// spelled year is 35 bytes with its sign, the spelled Julian day 78), and
// for FF without a precision the nine digits the writer then writes.
#include "calc/dfm.h"
#include "qz/mem.h"

namespace {

constexpr i32 STACK_HEAP_SIZE = 8096;

// The fixed part counts 19 bytes, and the three marks starting at DFM_NAT_MARK add their own
// lengths. A mark sits in a 4-byte slot and has no NUL when it fills all four bytes, so the inner
// loop also stops at 4; the result lies between 19 and 31.
i32 dl_width(i32 name_charset) {
  const u8* tab = dfm_names_table(name_charset);
  i32 w = 19;
  for (i32 k = 0; k < 3; k++) {
    const char* mark = reinterpret_cast<const char*>(tab) + DFM_NAT_MARK + 4 * k;
    for (i32 i = 0; i < 4 && mark[i] != '\0'; i++) w++;
  }
  return w;
}

// Widths of the percent-only elements (the writer's real widths).
i32 percent_width(u16 id) {
  switch (id) {
    case E_D2: return 1;
    case E_DD4: return 4;
    case E_Y2: case E_Y3: return 5;
    case E_MON2: case E_MONTH2: return 9;
    case E_DY2: case E_DAY2: return 10;
    default: return 2;  // W1..W4, MM2, DD3, HHK, HHL
  }
}

}  // namespace

// The flag all decides whether percent-only elements count: the model bound passes true, while the
// length query passes false and gets 0 for them. The widths have to agree with those in
// make_widths, so a change in one needs the same change in the other.
i32 dfm_elem_width(u16 id, i32 name_charset, i32 frac_prec, bool all) {
  if (qztime_is_mysql_fmt(id)) return all ? percent_width(id) : 0;
  // These ids are built as 11 + precision in dfm_elem_match_new, so id 14 is three digits wide.
  if (dfm_is_ffn(id)) return id - 11;
  switch (id) {
    case E_STAR: return 1;
    case E_D: case E_DD: case E_HH: case E_HH24: case E_HH12: case E_IY: case E_MI: case E_MM: case E_Q: case E_RR:
    case E_SS: case E_YY: case E_TZM:
      return 2;
    case E_DDD: case E_IW: case E_I: case E_IYY: case E_YYY: case E_Y: case E_TZH: return 3;
    case E_CC: case E_SCC: case E_IYYY: case E_RRRR: case E_WW: case E_W: case E_YYYY: case E_DDTH: return 4;
    case E_SSSSS: case E_SYYYY: return 5;
    case E_AM: case E_AM_DOT: case E_PM: case E_PM_DOT: case E_Y_YYY: case E_J: return 7;
    case E_MONTH: case E_MON: return 9;
    case E_AD: case E_AD_DOT: case E_BC: case E_BC_DOT: case E_DAY: case E_DY: case E_DS: return 10;
    case E_YEAR: case E_SYEAR: return 35;
    case E_JSP_LOWER: case E_JSP_CAP: case E_JSP_UPPER: return 78;
    case E_FF: return (frac_prec >= 0 && frac_prec <= 9) ? frac_prec : 9;
    case E_DL: return dl_width(name_charset);
    default: return 0;  // FF0, FM, FX
  }
}

namespace {

// E_DL and a bare E_FF get no entry and stay 0, because their widths depend on the model's name
// charset and precision; dfm_node_text_max_slow works them out from the model.
constexpr width_table make_widths() {
  width_table t{};
  const u8 two[] = {E_D, E_DD, E_HH, E_HH24, E_HH12, E_IY, E_MI, E_MM, E_Q, E_RR, E_SS, E_YY, E_TZM, E_W1, E_W2,
                    E_MM2, E_DD3, E_HHK, E_HHL, E_W3, E_W4};
  const u8 three[] = {E_DDD, E_IW, E_I, E_IYY, E_YYY, E_Y, E_TZH};
  const u8 four[] = {E_CC, E_SCC, E_IYYY, E_RRRR, E_WW, E_W, E_YYYY, E_DDTH, E_DD4};
  const u8 five[] = {E_SSSSS, E_SYYYY, E_Y2, E_Y3};
  const u8 seven[] = {E_AM, E_AM_DOT, E_PM, E_PM_DOT, E_Y_YYY, E_J};
  const u8 nine[] = {E_MONTH, E_MON, E_MON2, E_MONTH2};
  const u8 ten[] = {E_AD, E_AD_DOT, E_BC, E_BC_DOT, E_DAY, E_DY, E_DS, E_DY2, E_DAY2};
  for (u8 id : two) t.w[id] = 2;
  for (u8 id : three) t.w[id] = 3;
  for (u8 id : four) t.w[id] = 4;
  for (u8 id : five) t.w[id] = 5;
  for (u8 id : seven) t.w[id] = 7;
  for (u8 id : nine) t.w[id] = 9;
  for (u8 id : ten) t.w[id] = 10;
  for (u8 id = E_FF1; id <= E_FF9; id++) t.w[id] = static_cast<u8>(id - 11);
  t.w[E_STAR] = 1;
  t.w[E_D2] = 1;
  t.w[E_YEAR] = t.w[E_SYEAR] = 35;
  t.w[E_JSP_LOWER] = t.w[E_JSP_CAP] = t.w[E_JSP_UPPER] = 78;
  return t;
}

}  // namespace

const width_table DFM_ELEM_WIDTHS = make_widths();

u32 dfm_node_text_max_slow(const dfm* model, const dfm_node* node) {
  return static_cast<u32>(dfm_elem_width(node->id, model->name_charset, model->frac_prec, true));
}

// Adds the lead literal, then each element with the literal after it. For DD-MON-YY with one-byte
// literals the sum is 2 + 1 + 9 + 1 + 2 = 15.
u32 dfm_model_text_max(const dfm* model) {
  u32 n = model->lead.text_len;
  for (const dfm_node* p = model->first; p != nullptr; p = p->next) n += dfm_node_text_max(model, p) + p->lit.text_len;
  return n;
}

// Adds to *len instead of setting it, so the caller has to give it a start value, as
// dfm_char_get_len does with the lead literal.
i32 dfm_get_len_by_dfm_elem(i32, i32 name_charset, u16 frac_prec, void*, const dfm_node* node, i32* len) {
  // DFM_NO_PREC is tested before the mask, which would otherwise reduce it to its low 12 bits; the
  // -1 gives a bare FF its nine digits.
  const i32 p = frac_prec == DFM_NO_PREC ? -1 : static_cast<i32>(frac_prec & 0xFFFu);
  *len += dfm_elem_width(node->id, name_charset, p, false) + node->lit.text_len;
  return 0;
}

namespace {

// The heap works inside the caller's array, so it has to be freed before that array goes out of
// scope, and no pointer into the block may outlive the call.
mem_heap* stack_heap(qzenv* session, void* block) {
  return mem_heap_create_low2(session, nullptr, nullptr, STACK_HEAP_SIZE, block, __FILE__, __LINE__, 1, 0);
}

// Looking one byte past DFM_TEXT_MAX gives an overlong text a length that compile refuses, where a
// plain cap would cut it silently. A null text counts as empty.
u32 fmt_len(const char* fmt) { return fmt == nullptr ? 0 : static_cast<u32>(strnlen(fmt, DFM_TEXT_MAX + 1)); }

u16 prec_word(i32 frac_prec) { return frac_prec < 0 ? static_cast<u16>(DFM_NO_PREC) : static_cast<u16>(frac_prec); }

}  // namespace

// *len is cleared first and stored only after the whole sum is done, so a failure leaves 0.
i32 dfm_char_get_len(qzenv* session, i32 lang, i32 name_charset, u16 frac_prec, char decimal_char, const char* fmt,
                     i32* len) {
  *len = 0;
  alignas(8) u8 block[STACK_HEAP_SIZE];
  mem_heap* heap = stack_heap(session, block);
  i32 rc = heap == nullptr ? EC_OUT_OF_MEMORY : 0;
  dfm* model = nullptr;
  if (rc == 0)
    rc = parse_date_fmt_lang_with_len(session, fmt, fmt_len(fmt), heap, lang, name_charset, frac_prec, decimal_char,
                                      DFM_KIND_TO_TEXT, 1, &model);
  if (rc == 0) {
    i32 n = model->lead.text_len;
    for (const dfm_node* p = model->first; p != nullptr; p = p->next)
      dfm_get_len_by_dfm_elem(lang, name_charset, frac_prec, nullptr, p, &n);
    *len = n;
  } else {
    dfm_push(session, rc, "dfm_char_get_len");
  }
  // The model lives in this heap, so its last use has to come before the free. Both the success
  // and the failure path pass through here.
  if (heap != nullptr) mem_heap_free(session, heap);
  return rc;
}

i32 date_to_char_with_nls(qzenv* session, const qztime_info* info, i32 lang, i32 name_charset, const qztime* v,
                          const char* fmt, i32 frac_prec, char decimal_char, u16 kind, u8 fmt_type, char* buf) {
  // Puts an empty string in place before anything can fail, so a compile error leaves buf
  // terminated.
  buf[0] = '\0';
  alignas(8) u8 block[STACK_HEAP_SIZE];
  mem_heap* heap = stack_heap(session, block);
  i32 rc = heap == nullptr ? EC_OUT_OF_MEMORY : 0;
  dfm* model = nullptr;
  if (rc == 0)
    rc = parse_date_fmt_lang_with_len(session, fmt, fmt_len(fmt), heap, lang, name_charset, prec_word(frac_prec),
                                      decimal_char, kind, fmt_type, &model);
  if (rc == 0) rc = dfm_char_get(session, info, v, model, buf);
  if (rc != 0) dfm_push(session, rc, "date_to_char_with_nls");
  if (heap != nullptr) mem_heap_free(session, heap);
  return rc;
}

// Fixes '.' as the decimal character and the plain writing kind, under which dfm_elem_parse
// refuses percent-only elements.
i32 date_to_char(qzenv* session, const qztime_info* info, i32 lang, i32 name_charset, const qztime* v,
                 const char* fmt, i32 frac_prec, u8 fmt_type, char* buf) {
  return date_to_char_with_nls(session, info, lang, name_charset, v, fmt, frac_prec, '.', DFM_KIND_TO_TEXT, fmt_type,
                               buf);
}
