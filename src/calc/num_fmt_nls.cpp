// NLS parameter strings of the number format models and of datetime
// formatting: the name and value tokenisers, the territory-to-currency
// table, and the application of NLS_NUMERIC_CHARACTERS, NLS_CURRENCY and
// NLS_ISO_CURRENCY to a compiled-format record.
#include <cstring>

#include "calc/calc_var.h"
#include "calc/num_fmt.h"
#include "qz/calc.h"
#include "qz/datefmt.h"
#include "qz/mbs.h"

namespace {

constexpr i32 NAME_SIZE = 32;       // names shorter than 32 characters
constexpr i32 DATE_NAME_SIZE = 33;  // the datetime variant allows 32
constexpr i32 VALUE_SIZE = NUM_FMT_NLS_MAX + 1;

inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns an index into t, not a count, and returns len when only blanks remain, so callers test
// the result against len before reading.
i32 skip_blanks(const char* t, i32 len, i32 i) {
  while (i < len && blank(t[i])) ++i;
  return i;
}

// Only name is folded to upper case, so want must be given in upper case. The loop runs until both
// strings end; a name that is merely a prefix of want fails when its NUL meets the next letter.
bool name_is(const char* name, const char* want) {
  for (; *name != 0 || *want != 0; ++name, ++want) {
    char a = *name;
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (a != *want) return false;
  }
  return true;
}

struct territory {
  const char* name;
  const char* code;
};

// Names stand in upper case because ndec_get_currency folds its input only, not the table.
constexpr territory TERRITORIES[] = {
    {"CHINA", "CNY"},  {"TAIWAN", "TWD"},   {"AMERICA", "USD"}, {"UNITED KINGDOM", "GBP"}, {"CANADA", "CAD"},
    {"FRANCE", "EUR"}, {"GERMANY", "EUR"},  {"ITALY", "EUR"},   {"PORTUGAL", "EUR"},       {"SPAIN", "EUR"},
    {"JAPAN", "JPY"},  {"KOREA", "KRW"},    {"BRAZIL", "BRL"},
};

// Walks the pairs of an NLS string; on_pair(name, value, value_len) returns
// 0 or -4038.
template <class F>
i32 walk_pairs(const char* text, i32 len, i32 name_size, F on_pair) {
  // Sized for the larger of the two name_size values that callers pass.
  char name[DATE_NAME_SIZE];
  char value[VALUE_SIZE];
  i32 i = 0;
  for (;;) {
    i = skip_blanks(text, len, i);
    // The end is accepted only between pairs, so an empty or all-blank string succeeds without
    // calling on_pair, while a name without a value part fails in the tokeniser.
    if (i >= len) return 0;
    i32 n = nls_get_name_tok(text + i, len - i, name, name_size);
    if (n < 0) return EC_INVALID_NLS_PARAMETER_STRING;
    i += n;
    n = nls_get_val_tok(text + i, len - i, value, VALUE_SIZE);
    if (n < 0) return EC_INVALID_NLS_PARAMETER_STRING;
    i += n;
    i32 rc = on_pair(name, value, static_cast<i32>(std::strlen(value)));
    if (rc != 0) return rc;
  }
}

}  // namespace

// Returns the offset just past '=', or -1. Blanks around the name are cut but blanks inside it
// stay. For "  AB = 'x'" the name starts at 2, '=' is at 5, the end moves back to 4, out gets "AB"
// and 6 is returned.
i32 nls_get_name_tok(const char* text, i32 len, char* out, i32 size) {
  out[0] = 0;
  i32 s = skip_blanks(text, len, 0);
  i32 eq = s;
  while (eq < len && text[eq] != '=') ++eq;
  if (eq >= len || eq == s) return -1;
  i32 e = eq;
  while (e > s && blank(text[e - 1])) --e;
  // size counts the NUL, so the longest accepted name has size - 1 characters.
  if (e - s >= size) return -1;
  std::memcpy(out, text + s, static_cast<size_t>(e - s));
  out[e - s] = 0;
  return eq + 1;
}

// Returns the characters consumed, both outer quotes included. A doubled quote stands for one:
// 'a''b' yields a'b and returns 6.
i32 nls_get_val_tok_with_quote(const char* text, i32 len, char* out, i32 size) {
  // text[0] is the opening quote.
  i32 n = 0;
  i32 i = 1;
  for (;;) {
    if (i >= len) return -1;  // unterminated
    if (text[i] == '\'') {
      if (i + 1 < len && text[i + 1] == '\'') {
        if (n >= size - 1) return -1;
        out[n++] = '\'';
        i += 2;
        continue;
      }
      ++i;
      break;
    }
    if (n >= size - 1) return -1;
    out[n++] = text[i++];
  }
  out[n] = 0;
  return i;
}

// The value ends at the first blank or at the end of the text. An empty value is no error here; it
// returns 0 with an empty out, and the on_pair callback decides whether that is acceptable.
i32 nls_get_val_tok_without_quote(const char* text, i32 len, char* out, i32 size) {
  i32 i = 0;
  while (i < len && !blank(text[i])) {
    if (text[i] == '\'' || i >= size - 1) return -1;
    out[i] = text[i];
    ++i;
  }
  out[i] = 0;
  return i;
}

i32 nls_get_val_tok(const char* text, i32 len, char* out, i32 size) {
  out[0] = 0;
  i32 s = skip_blanks(text, len, 0);
  i32 n = (s < len && text[s] == '\'') ? nls_get_val_tok_with_quote(text + s, len - s, out, size)
                                        : nls_get_val_tok_without_quote(text + s, len - s, out, size);
  if (n < 0) return -1;
  // Trailing blanks are consumed too, and the offset is relative to text, so the caller can add it
  // directly to its position.
  return skip_blanks(text, len, s + n);
}

// Compares without regard to ASCII case and needs the whole length to match. The result points
// into the static table, or is nullptr for an unknown, null or empty name.
const char* ndec_get_currency(const char* territory_name, i32 len) {
  if (territory_name == nullptr || len <= 0) return nullptr;
  for (const territory& t : TERRITORIES) {
    const i32 n = static_cast<i32>(std::strlen(t.name));
    // Equal length is checked first, so the loop below never reads beyond len characters of
    // territory_name, which need not end with a NUL.
    if (n != len) continue;
    bool same = true;
    for (i32 i = 0; i < n && same; ++i) {
      char c = territory_name[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      same = c == t.name[i];
    }
    if (same) return t.code;
  }
  return nullptr;
}

// Fields of fmt are written as each pair is accepted, so an error in a later pair leaves the
// earlier ones already changed. Each parameter may occur once; a repeat or an unknown name is an
// error.
i32 num_to_char_nls_str_parse(const char* text, i32 len, num_fmt* fmt, i32 for_output) {
  if (len < 0 || len > NUM_FMT_NLS_MAX || (text == nullptr && len != 0)) return EC_INVALID_NLS_PARAMETER_STRING;
  const i32 any = for_output ? 1 : 0;
  bool seen_num = false, seen_cur = false, seen_iso = false;
  return walk_pairs(text, len, NAME_SIZE, [&](const char* name, const char* value, i32 vlen) -> i32 {
    if (name_is(name, "NLS_NUMERIC_CHARACTERS")) {
      if (seen_num || !nls_numeric_character_is_valid(value, vlen, any)) return EC_INVALID_NLS_PARAMETER_STRING;
      seen_num = true;
      fmt->decimal_char = value[0];
      fmt->group_char = value[1];
      return 0;
    }
    if (name_is(name, "NLS_CURRENCY")) {
      i32 n = vlen;
      // The check receives n by address, so the length is tested again afterwards; it must leave
      // room for the NUL in local_currency.
      if (seen_cur || n == 0 || !nls_get_l_currency_with_check(value, &n, any) || n <= 0 ||
          n >= NUM_FMT_CURRENCY)
        return EC_INVALID_NLS_PARAMETER_STRING;
      seen_cur = true;
      std::memcpy(fmt->local_currency, value, static_cast<size_t>(n));
      fmt->local_currency[n] = 0;
      return 0;
    }
    if (name_is(name, "NLS_ISO_CURRENCY")) {
      const char* code = ndec_get_currency(value, vlen);
      if (seen_iso || code == nullptr) return EC_INVALID_NLS_PARAMETER_STRING;
      seen_iso = true;
      std::memcpy(fmt->iso_currency, code, std::strlen(code) + 1);
      return 0;
    }
    return EC_INVALID_NLS_PARAMETER_STRING;
  });
}

// Unlike the number variant, a repeated name is accepted and the last value wins. lang and
// dec_char may be null; the value is then still checked but not stored.
i32 to_char_nls_parse(qzenv* env, const char* text, i32 len, i32 for_output, i32* lang, char* dec_char) {
  if (len < 0 || len > NUM_FMT_NLS_MAX || (text == nullptr && len != 0)) return EC_INVALID_NLS_PARAMETER_STRING;
  const i32 any = for_output ? 1 : 0;
  const i32 mode = calc_var_get_compatible_mode(env);
  return walk_pairs(text, len, DATE_NAME_SIZE, [&](const char* name, const char* value, i32 vlen) -> i32 {
    if (name_is(name, "NLS_NUMERIC_CHARACTERS")) {
      if (!nls_numeric_character_is_valid(value, vlen, any)) return EC_INVALID_NLS_PARAMETER_STRING;
      if (dec_char != nullptr) *dec_char = value[0];
      return 0;
    }
    if (name_is(name, "NLS_DATE_LANGUAGE")) {
      const i32 id = qztime_get_date_langid_by_nls_val(mode, value, static_cast<u32>(vlen), 0);
      if (id < 0) return EC_INVALID_NLS_PARAMETER_STRING;
      if (lang != nullptr) *lang = id;
      return 0;
    }
    return EC_INVALID_NLS_PARAMETER_STRING;
  });
}
