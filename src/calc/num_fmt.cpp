// Number format models: the element table, the restriction tables and the
// compiler that turns a format text into a num_fmt (a doubly linked list of
// integer groups, one fraction group, the prefix and postfix flags and the
// characters in force).  The compiler reads the text one character at a
// time, looks the token up after each character and dispatches every
// element by parser state: start, prefix, body, postfix, after a hex body.
#include "calc/num_fmt.h"

#include <cstring>

#include "qz/err.h"

// Code 0 pushes nothing, so callers can pass their result on without testing it.
void num_fmt_push(qzenv* env, i32 code, const char* func) {
  if (code != 0) qzerr_stk_push(env, code, func, NUM_FMT_ERR_LEVEL);
}

namespace {

constexpr u32 E0 = NUM_FMT_E_0, E9 = NUM_FMT_E_9, EX = NUM_FMT_E_X, EV = NUM_FMT_E_V, ECOMMA = NUM_FMT_E_COMMA,
              EPOINT = NUM_FMT_E_POINT, EG = NUM_FMT_E_G, ED = NUM_FMT_E_D, EFM = NUM_FMT_E_FM,
              EDOLLAR = NUM_FMT_E_DOLLAR, EB = NUM_FMT_E_B, ES = NUM_FMT_E_S, ETM9 = NUM_FMT_E_TM9,
              ETME = NUM_FMT_E_TME, EEEE = NUM_FMT_E_EEEE, EMI = NUM_FMT_E_MI, EPR = NUM_FMT_E_PR,
              ERN = NUM_FMT_E_RN, ERNL = NUM_FMT_E_RN_LOWER, EC = NUM_FMT_E_C, EL = NUM_FMT_E_L;

constexpr i32 PRE = NUM_FMT_CLS_PREFIX, BODY = NUM_FMT_CLS_BODY, POST = NUM_FMT_CLS_POSTFIX;

inline char up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Runs until both texts have ended; when one is shorter its terminator differs from the other's
// character, so neither is read past its end.
bool same_ci(const char* a, const char* b) {
  for (; *a != 0 || *b != 0; ++a, ++b)
    if (up(*a) != up(*b)) return false;
  return true;
}

// Rows are one-way: only the row of the element being read is looked at, so the order of elements
// in the format matters. An element without a row has no restriction.
i32 table_check(const num_fmt_restrict* rows, i32 n, u32 flag, u32 have) {
  for (i32 i = 0; i < n; ++i)
    if (rows[i].flag == flag && (rows[i].forbidden & have) != 0) return EC_INVALID_NUMBER_FORMAT;
  return 0;
}

void* heap_zalloc(qzenv* env, mem_heap* heap, u32 n) {
  void* p = mem_heap_alloc_low(env, heap, n, 0, __FILE__, __LINE__);
  if (p != nullptr) std::memset(p, 0, n);
  return p;
}

// Appends a group to a list given by its three fields.
void list_append(i32* count, num_fmt_grp** first, num_fmt_grp** last, num_fmt_grp* g) {
  // Overwrites g->next, so a caller walking another list must save that link first, as move_list
  // does.
  g->next = nullptr;
  g->prev = *last;
  if (*last != nullptr)
    (*last)->next = g;
  else
    *first = g;
  *last = g;
  ++*count;
}

// Closes the group being filled: it joins the list being built.
void close_group(num_fmt_ctx* ctx) {
  // With no open group nothing is added, so two separators in a row leave no empty group between
  // them.
  if (ctx->cur == nullptr) return;
  list_append(&ctx->lst_count, &ctx->lst_first, &ctx->lst_last, ctx->cur);
  ctx->cur = nullptr;
}

// Moves the list being built behind the record's integer groups.
void move_list(num_fmt_ctx* ctx, num_fmt* fmt) {
  num_fmt_grp* g = ctx->lst_first;
  while (g != nullptr) {
    num_fmt_grp* next = g->next;
    list_append(&fmt->int_count, &fmt->int_first, &fmt->int_last, g);
    g = next;
  }
  // The groups now belong to the record; clearing the list keeps a later call from linking them
  // twice.
  ctx->lst_first = ctx->lst_last = nullptr;
  ctx->lst_count = 0;
}

// The group is created on its first element, so a null group means that no element has been read
// for it. A full group refuses the format.
i32 add_elem(qzenv* env, num_fmt_ctx* ctx, num_fmt_grp** g, u32 flag) {
  if (*g == nullptr) {
    *g = num_to_char_new_fmt_grp(env, ctx->heap);
    if (*g == nullptr) return EC_OUT_OF_MEMORY;
  }
  if ((*g)->count >= NUM_FMT_ELEM_MAX) return EC_INVALID_NUMBER_FORMAT;
  (*g)->elements[(*g)->count++] = static_cast<i32>(flag);
  return 0;
}

// The reader has already moved pos past the current token, so this holds while the last element is
// being handled.
bool is_last_elem(const num_fmt_ctx* ctx) { return ctx->pos >= ctx->len; }

bool is_hex(const num_fmt* fmt) { return fmt->kind == NUM_FMT_KIND_HEX; }

bool hex_or_scaled(const num_fmt* fmt) {
  return fmt->kind == NUM_FMT_KIND_HEX || fmt->kind == NUM_FMT_KIND_SCALED;
}

}  // namespace

// Each row gives a new prefix element and the earlier prefix flags that exclude it. "FM$" passes
// because the row of $ does not name FM, but "$FM" fails because the row of FM names $.
const num_fmt_restrict prefix_fmt_restrict_arr[NUM_FMT_PREFIX_RESTRICT_N] = {
    {EDOLLAR, EL | EC | EDOLLAR},
    {EB, EB},
    {ES, EL | EC | ES | EB | EDOLLAR},
    {ETM9, EL | EC | EB | EDOLLAR},
    {ETME, EL | EC | EB | EDOLLAR},
    {EFM, EL | EC | ETME | ETM9 | EB | EDOLLAR},
    {EC, EL | EC | EDOLLAR},
    {EL, EL | EC | EDOLLAR},
};

// Checked against prefix_flags for an element behind the body: a leading S excludes a trailing S,
// PR or MI. A mask of 0 excludes nothing.
const num_fmt_restrict postfix_fmt_prefix_restrict_arr[NUM_FMT_POSTFIX_PREFIX_RESTRICT_N] = {
    {EEEE, 0},
    {EL, EL | EC | EDOLLAR},
    {EC, EL | EC | EDOLLAR},
    {EDOLLAR, EL | EC | EPR | EMI | EDOLLAR},
    {ERN, 0},
    {ERNL, 0},
    {ES, ES},
    {EPR, ES},
    {EMI, ES},
    {EB, EB},
};

// Checked against the postfix elements already read, which fixes their order: "9EEEEMI" passes,
// since the row of MI does not name EEEE, while "9MIEEEE" fails on the row of EEEE.
const num_fmt_restrict postfix_fmt_postfix_restrict_arr[NUM_FMT_POSTFIX_POSTFIX_RESTRICT_N] = {
    {EEEE, EPR | EMI | EEEE | ES},
    {ES, EPR | EMI | ES},
    {EPR, EPR | EMI | ES},
    {EMI, EPR | EMI | ES},
    {EC, EL | EC | EPR | EMI | EEEE | ES | EDOLLAR},
    {EL, EL | EC | EPR | EMI | EEEE | ES | EDOLLAR},
    {EDOLLAR, EL | EC | EPR | EMI | EEEE | ES | EDOLLAR},
    {EB, EEEE},
};

num_fmt* num_to_char_fmt_create(qzenv* env, mem_heap* heap) {
  auto* f = static_cast<num_fmt*>(heap_zalloc(env, heap, sizeof(num_fmt)));
  if (f == nullptr) return nullptr;
  // -1 means the kind is still open; the body parser and the step after the body test for it. It
  // cannot be left at the 0 of the cleared memory.
  f->kind = -1;
  f->group_char = ',';
  f->decimal_char = '.';
  std::memcpy(f->local_currency, local_currency, sizeof(local_currency));
  std::memcpy(f->iso_currency, "CNY", 4);
  return f;
}

num_fmt_ctx* num_to_char_fmt_ctx_create(qzenv* env, mem_heap* heap) {
  auto* c = static_cast<num_fmt_ctx*>(heap_zalloc(env, heap, sizeof(num_fmt_ctx)));
  if (c == nullptr) return nullptr;
  // The states are 1 start, 2 prefix, 3 body, 4 postfix and 5 after a hex body.
  c->state = 1;
  c->heap = heap;
  return c;
}

num_fmt_grp* num_to_char_new_fmt_grp(qzenv* env, mem_heap* heap) {
  // Only elements[0..count) are ever read: the header is cleared, the
  // element slots are written as elements are appended.
  auto* g = static_cast<num_fmt_grp*>(mem_heap_alloc_low(env, heap, sizeof(num_fmt_grp), 0, __FILE__, __LINE__));
  if (g == nullptr) return nullptr;
  g->count = 0;
  g->prev = g->next = nullptr;
  return g;
}

// Returns 1 only for a complete name. Partial names give 0, so the reader can add a character and
// ask again: "T", "TM", then "TM9". This needs no name to be the beginning of a longer one, a rule
// to keep when adding elements.
i32 fun_get_fmt_element_flag(const char* token, u32* flag, i32* cls) {
  *flag = 0;
  *cls = 0;
  if (token == nullptr || token[0] == 0) return 0;
  // One- and two-character names by their first character; the longer
  // ones compared in full.
  const char c0 = up(token[0]);
  const bool one = token[1] == 0;
  u32 f = 0;
  i32 k = 0;
  if (one) {
    switch (c0) {
      case '0': f = E0, k = BODY; break;
      case '9': f = E9, k = BODY; break;
      case 'X': f = EX, k = BODY; break;
      case 'V': f = EV, k = BODY; break;
      case ',': f = ECOMMA, k = BODY; break;
      case '.': f = EPOINT, k = BODY; break;
      case 'G': f = EG, k = BODY; break;
      case 'D': f = ED, k = BODY; break;
      // Elements with both classes are placed by the parser state, not here.
      case '$': f = EDOLLAR, k = PRE | POST; break;
      case 'B': f = EB, k = PRE | POST; break;
      case 'S': f = ES, k = PRE | POST; break;
      case 'C': f = EC, k = PRE | POST; break;
      case 'L': f = EL, k = PRE | POST; break;
      default: return 0;
    }
  } else if (token[2] == 0) {
    // Case matters for RN alone, and only in its first letter: "Rn" gives ERN, "rN" gives ERNL.
    const char c1 = up(token[1]);
    if (c0 == 'F' && c1 == 'M')
      f = EFM, k = PRE;
    else if (c0 == 'M' && c1 == 'I')
      f = EMI, k = POST;
    else if (c0 == 'P' && c1 == 'R')
      f = EPR, k = POST;
    else if (c0 == 'R' && c1 == 'N')
      f = token[0] == 'R' ? ERN : ERNL, k = PRE;
    else
      return 0;
  } else {
    if (same_ci(token, "TM9"))
      f = ETM9, k = PRE;
    else if (same_ci(token, "TME"))
      f = ETME, k = PRE;
    else if (same_ci(token, "EEEE"))
      f = EEEE, k = POST;
    else
      return 0;
  }
  *flag = f;
  *cls = k;
  return 1;
}

i32 num_to_char_prefix_fmt_restrict_check(u32 flag, u32 prefix_flags) {
  return table_check(prefix_fmt_restrict_arr, NUM_FMT_PREFIX_RESTRICT_N, flag, prefix_flags);
}

i32 num_to_char_postfix_fmt_prefix_restrict_check(u32 flag, u32 prefix_flags) {
  return table_check(postfix_fmt_prefix_restrict_arr, NUM_FMT_POSTFIX_PREFIX_RESTRICT_N, flag, prefix_flags);
}

i32 num_to_char_postfix_fmt_postfix_restrict_check(u32 flag, u32 postfix_flags) {
  return table_check(postfix_fmt_postfix_restrict_arr, NUM_FMT_POSTFIX_POSTFIX_RESTRICT_N, flag, postfix_flags);
}

i32 num_to_char_postfix_fmt_body_restrict_check(const num_fmt* fmt) {
  return is_hex(fmt) ? EC_INVALID_NUMBER_FORMAT : 0;
}

i32 num_to_char_x_fmt_check_body_and_prefix(const num_fmt_ctx* ctx, const num_fmt* fmt) {
  // Only zeros may stand before the first X: "0X" passes, "9X" does not.
  if (ctx->cur != nullptr)
    for (i32 i = 0; i < ctx->cur->count; ++i)
      if (static_cast<u32>(ctx->cur->elements[i]) != E0) return EC_INVALID_NUMBER_FORMAT;
  // With a prefix other than FM, the element just before X must be 0 or FM: "$0X" passes and "$X"
  // is refused. seq does not hold X itself yet, because the reader records an element after its
  // dispatch.
  if ((fmt->prefix_flags & ~EFM) != 0) {
    if (ctx->seq_count == 0) return EC_INVALID_NUMBER_FORMAT;
    const u32 before = static_cast<u32>(ctx->seq[ctx->seq_count - 1]);
    if (before != E0 && before != EFM) return EC_INVALID_NUMBER_FORMAT;
  }
  return 0;
}

i32 num_to_char_fmt_prefix_parse(qzenv*, num_fmt_ctx* ctx, num_fmt* fmt) {
  const u32 f = ctx->flag;
  // RN has no row in the prefix table, so its rule stands here: only FM and S may come before it.
  if ((f == ERN || f == ERNL) && (fmt->prefix_flags & ~(EFM | ES)) != 0) return EC_INVALID_NUMBER_FORMAT;
  i32 rc = num_to_char_prefix_fmt_restrict_check(f, fmt->prefix_flags);
  if (rc != 0) return rc;
  // These elements are a whole format by themselves, so they must end the text and they settle the
  // kind without a body.
  if (f == ETM9 || f == ETME || f == ERN || f == ERNL) {
    if (!is_last_elem(ctx)) return EC_INVALID_NUMBER_FORMAT;
    fmt->kind = (f == ERN) ? NUM_FMT_KIND_RN : (f == ERNL) ? NUM_FMT_KIND_RN_LOWER : NUM_FMT_KIND_TM;
  }
  fmt->prefix_flags |= f;
  return 0;
}

i32 num_to_char_fmt_body_parse(qzenv* env, num_fmt_ctx* ctx, num_fmt* fmt) {
  const u32 f = ctx->flag;
  if (f == E9 || f == E0) {  // digits: the common case, without the jump table
    if (is_hex(fmt)) return EC_INVALID_NUMBER_FORMAT;
    num_fmt_grp* g = ctx->cur;
    // A missing or full group goes to add_elem, which creates the first and refuses the second.
    if (g != nullptr && g->count < NUM_FMT_ELEM_MAX) {
      g->elements[g->count++] = static_cast<i32>(f);
      return 0;
    }
    return add_elem(env, ctx, &ctx->cur, f);
  }
  i32 rc;
  switch (f) {
    case EX: {
      // X can open the body or follow another X; once a separator, point or V has set the kind, it
      // is refused.
      if (fmt->kind != -1 && fmt->kind != NUM_FMT_KIND_HEX) return EC_INVALID_NUMBER_FORMAT;
      const bool upper = ctx->token[0] == 'X';
      if (fmt->kind == -1) {
        rc = num_to_char_x_fmt_check_body_and_prefix(ctx, fmt);
        if (rc != 0) return rc;
        fmt->int_first = ctx->cur;  // the leading "0" group, or none
        ctx->cur = nullptr;
        // For a hex format int_count is no count but the letter case: 1 while every X is upper
        // case, 0 after any lower-case one. "XXx" and "xX" both end with 0.
        fmt->int_count = upper ? 1 : 0;
        fmt->kind = NUM_FMT_KIND_HEX;
      } else if (!upper) {
        fmt->int_count = 0;
      }
      return add_elem(env, ctx, &ctx->cur, f);
    }
    case ECOMMA:
    case EG: {
      if (hex_or_scaled(fmt) || fmt->point_state != 0) return EC_INVALID_NUMBER_FORMAT;
      const i32 mine = f == ECOMMA ? 1 : 2;
      if (fmt->group_state != 0 && fmt->group_state != mine) return EC_INVALID_NUMBER_FORMAT;
      // A separator cannot open the body, so ",9" fails. In "9,,9" the second comma also finds no
      // open group but passes, because group_state already holds its kind.
      if (ctx->cur == nullptr && fmt->group_state != mine) return EC_INVALID_NUMBER_FORMAT;
      // A literal comma overrides the character in force, while G keeps the one set from num_chars
      // or the nls text.
      if (f == ECOMMA) fmt->group_char = ',';
      fmt->group_state = mine;
      fmt->kind = NUM_FMT_KIND_NUMBER;
      // The separator gets a group of its own, so "99,9" becomes the groups 99, comma and 9; the
      // digits before it must be closed first to keep that order.
      close_group(ctx);
      num_fmt_grp* g = nullptr;
      rc = add_elem(env, ctx, &g, f);
      if (rc != 0) return rc;
      list_append(&ctx->lst_count, &ctx->lst_first, &ctx->lst_last, g);
      return 0;
    }
    case EPOINT:
    case ED:
      if (hex_or_scaled(fmt) || fmt->point_state != 0) return EC_INVALID_NUMBER_FORMAT;
      // The two styles do not mix: '.' is refused after G, and D after a comma. Without any
      // separator either one will do.
      if (fmt->group_state == (f == EPOINT ? 2 : 1)) return EC_INVALID_NUMBER_FORMAT;
      if (f == EPOINT) fmt->decimal_char = '.';
      fmt->point_state = f == EPOINT ? 1 : 2;
      fmt->kind = NUM_FMT_KIND_NUMBER;
      close_group(ctx);
      // The integer part is complete here. The digits that follow open a new group, which becomes
      // the fraction: "99,9.99" gives three integer groups and the fraction 99.
      move_list(ctx, fmt);
      return 0;
    case EV:
      if (hex_or_scaled(fmt) || fmt->point_state != 0) return EC_INVALID_NUMBER_FORMAT;
      // V splits the digits as a point does, and this kind then refuses any later separator, point
      // or second V.
      fmt->kind = NUM_FMT_KIND_SCALED;
      close_group(ctx);
      move_list(ctx, fmt);
      return 0;
    default:
      return EC_INVALID_NUMBER_FORMAT;
  }
}

// Hands the open group to its place in the record. It runs once per body, either at the last body
// element or at the first postfix element.
i32 num_to_char_fmt_after_body_parse(qzenv*, num_fmt_ctx* ctx, num_fmt* fmt) {
  switch (fmt->kind) {
    case NUM_FMT_KIND_NUMBER:
      // After a point the open group is the fraction, or null for "9."; without one it is the last
      // integer group.
      if (fmt->point_state != 0) {
        fmt->frac = ctx->cur;
      } else {
        close_group(ctx);
        move_list(ctx, fmt);
      }
      break;
    case NUM_FMT_KIND_SCALED:
      fmt->frac = ctx->cur;
      break;
    case NUM_FMT_KIND_HEX:
      // The X group goes in int_last and the leading zeros stay in int_first; the two are not
      // linked to each other. State 4 means a postfix element brought us here, which a hex body
      // does not allow.
      fmt->int_last = ctx->cur;
      ctx->cur = nullptr;
      if (!is_last_elem(ctx) || ctx->state == 4) return EC_INVALID_NUMBER_FORMAT;
      ctx->state = 5;
      return 0;
    // Digits alone never set a kind, so a format such as "999" becomes a plain number only here.
    case -1:
      fmt->kind = NUM_FMT_KIND_NUMBER;
      close_group(ctx);
      move_list(ctx, fmt);
      break;
    default:
      break;
  }
  ctx->cur = nullptr;
  return 0;
}

i32 num_to_char_fmt_postfix_parse(qzenv*, num_fmt_ctx* ctx, num_fmt* fmt) {
  const u32 f = ctx->flag;
  i32 rc = num_to_char_postfix_fmt_prefix_restrict_check(f, fmt->prefix_flags);
  if (rc == 0) rc = num_to_char_postfix_fmt_postfix_restrict_check(f, fmt->postfix_flags);
  if (rc == 0) rc = num_to_char_postfix_fmt_body_restrict_check(fmt);
  if (rc != 0) return rc;
  // $ and B count as prefix flags wherever they stand, so one place records them and later checks
  // see them.
  if (f == EDOLLAR || f == EB)
    fmt->prefix_flags |= f;
  else
    fmt->postfix_flags |= f;
  return 0;
}

i32 num_to_char_fmt_str_parse_low(qzenv* env, num_fmt_ctx* ctx, num_fmt* fmt) {
  const i32 cls = ctx->cls;
  const u32 f = ctx->flag;
  i32 rc;
  switch (ctx->state) {
    case 1:
    case 2:
      // Prefix is tested first, so an element of both classes counts as a prefix until the body
      // has begun.
      if (cls & PRE) {
        ctx->state = 2;
        return num_to_char_fmt_prefix_parse(env, ctx, fmt);
      }
      if (cls & BODY) {
        ctx->state = 3;
        break;
      }
      return EC_INVALID_NUMBER_FORMAT;
    case 3:
      if (cls & BODY) break;
      if (!(cls & POST)) return EC_INVALID_NUMBER_FORMAT;
      // Inside the body $ and B only set their flag when more text follows: the state and the open
      // group stay, so "9$9" yields one group of two digits. At the very end they are handled as
      // postfix elements.
      if ((f == EDOLLAR || f == EB) && !is_last_elem(ctx)) {
        rc = num_to_char_prefix_fmt_restrict_check(f, fmt->prefix_flags);
        if (rc != 0) return rc;
        fmt->prefix_flags |= f;
        return 0;
      }
      ctx->state = 4;
      // Must come before the postfix parse, which checks the kind that this call settles.
      rc = num_to_char_fmt_after_body_parse(env, ctx, fmt);
      if (rc != 0) return rc;
      return num_to_char_fmt_postfix_parse(env, ctx, fmt);
    case 4:
      if (cls & POST) return num_to_char_fmt_postfix_parse(env, ctx, fmt);
      return EC_INVALID_NUMBER_FORMAT;
    default:
      return EC_INVALID_NUMBER_FORMAT;
  }
  rc = num_to_char_fmt_body_parse(env, ctx, fmt);
  // No postfix element will follow, so the body is finished here.
  if (rc == 0 && is_last_elem(ctx)) rc = num_to_char_fmt_after_body_parse(env, ctx, fmt);
  return rc;
}

i32 num_to_char_fmt_str_parse(qzenv* env, num_fmt_ctx* ctx, num_fmt* fmt) {
  ctx->token_len = 0;
  ctx->token[0] = 0;
  while (ctx->pos < ctx->len) {
    const char c = ctx->text[ctx->pos++];
    ctx->token[ctx->token_len++] = c;
    ctx->token[ctx->token_len] = 0;
    bool found;
    // Gives the same flag and class as the lookup would, without the call.
    if (ctx->token_len == 1 && (c == '9' || c == '0' || c == ',' || c == '.')) {  // the common digits and marks
      ctx->flag = c == '9' ? E9 : c == '0' ? E0 : c == ',' ? ECOMMA : EPOINT;
      ctx->cls = BODY;
      found = true;
    } else {
      found = fun_get_fmt_element_flag(ctx->token, &ctx->flag, &ctx->cls) != 0;
    }
    if (found) {
      i32 rc = num_to_char_fmt_str_parse_low(env, ctx, fmt);
      if (rc != 0) return rc;
      // Recorded only after dispatch, so that during dispatch the last entry of seq is the element
      // before the current one.
      if (ctx->seq_count >= NUM_FMT_ELEM_MAX) return EC_INVALID_NUMBER_FORMAT;
      ctx->seq[ctx->seq_count++] = static_cast<i32>(ctx->flag);
      ctx->token_len = 0;
      ctx->token[0] = 0;
    } else if (ctx->token_len >= 4) {
      // No name has more than four characters, so four without a match can never become one.
      return EC_INVALID_NUMBER_FORMAT;
    }
  }
  // Refuses an unfinished name at the end, such as the M of "9M", and an empty text.
  if (ctx->token_len != 0 || ctx->seq_count == 0) return EC_INVALID_NUMBER_FORMAT;
  return 0;
}

// Later settings win: defaults, then num_chars, then the nls text, and last a literal comma or
// point in the format. Both outputs are set before parsing, so they are filled even when the
// format is refused, but not when memory runs out.
i32 num_fmt_compile(qzenv* env, mem_heap* heap, const char* text, i32 len, const char* num_chars, const char* nls,
                    i32 nls_len, i32 for_output, num_fmt** out_fmt, num_fmt_ctx** out_ctx, char* group_before) {
  num_fmt_ctx* ctx = num_to_char_fmt_ctx_create(env, heap);
  num_fmt* fmt = ctx == nullptr ? nullptr : num_to_char_fmt_create(env, heap);
  if (fmt == nullptr) return EC_OUT_OF_MEMORY;
  *out_fmt = fmt;
  *out_ctx = ctx;
  // The length is not checked here; the caller must keep it from 0 to what ctx->text can hold.
  std::memcpy(ctx->text, text, static_cast<size_t>(len));
  ctx->len = len;
  if (num_chars != nullptr && num_chars[0] != 0) {
    fmt->decimal_char = num_chars[0];
    fmt->group_char = num_chars[1];
  }
  if (nls != nullptr) {
    i32 rc = num_to_char_nls_str_parse(nls, nls_len, fmt, for_output);
    if (rc != 0) return rc;
  }
  // Taken before parsing, because a comma in the format may replace the character.
  if (group_before != nullptr) *group_before = fmt->group_char;
  i32 rc = num_to_char_fmt_str_parse(env, ctx, fmt);
  if (rc != 0) return rc;
  // Prefix elements alone, such as "FM", parse without error but leave the kind at -1; they are
  // refused here.
  if (fmt->kind < NUM_FMT_KIND_NUMBER || fmt->kind > NUM_FMT_KIND_RN_LOWER) return EC_INVALID_NUMBER_FORMAT;
  return 0;
}

i32 xdec_to_char_fmt_parse(qzenv* env, const char* text, i32 len, num_fmt** out_fmt, num_fmt_ctx** out_ctx,
                           mem_heap* heap, const char* num_chars) {
  i32 rc;
  if (text == nullptr || len < 0 || len > NUM_FMT_TEXT_MAX)
    rc = EC_INVALID_NUMBER_FORMAT;
  else
    rc = num_fmt_compile(env, heap, text, len, num_chars, nullptr, 0, 1, out_fmt, out_ctx, nullptr);
  num_fmt_push(env, rc, "xdec_to_char_fmt_parse");
  return rc;
}
