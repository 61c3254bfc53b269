// The per-code facts of the type codes: value node size, words, batch row
// bytes, in-memory size, fixed length word, largest stored length, display
// length, and the three exported tables (default lengths, fixed flags,
// string-kind flags).  Each look-up answers 0 outside its own range: node
// sizes and words 0..120, batch bytes 0..54, memory sizes 3..53.
#include "npar/ntype.h"

namespace {

constexpr u16 D = NTYPE_LEN_DECLARED;
constexpr u16 C = NTYPE_CHARS_COMPUTED;

// Source of the per-code rows, evaluated at compile time. A code without a case gets a row of
// zeros, so a new type code needs its own line here as well as in the two flag functions below.
constexpr ntype_facts make(u16 code) {
  // {node, words, batch, mem, length, max, chars}
  switch (code) {
    case 0: case 1: case 2: return {80, 10, 48, 0, 0, D, D};
    case 3: return {8, 1, 1, 4, 1, 1, 1};
    case 4: return {0, 0, 0, 0, 0, 0, 32767};
    case 5: return {8, 1, 1, 4, 1, 1, 4};
    case 6: return {8, 1, 2, 4, 2, 2, 6};
    case 7: return {8, 1, 4, 4, 4, 4, 11};
    case 8: return {16, 2, 8, 8, 8, 8, 20};
    case 9: return {36, 5, 30, 30, 0, 21, C};
    case 10: return {8, 1, 4, 4, 4, 4, 30};
    case 11: return {16, 2, 8, 8, 8, 8, 50};
    case 12: return {80, 10, 48, 0, 0, 32635, 0};
    case 13: return {8, 1, 1, 4, 1, 1, 5};
    // In rows 0 to 29 words is node rounded up to units of 8 bytes: 20 gives 3 and 36 gives 5.
    // Keep the two in step when changing a size; rows 52 to 54 do not follow this.
    case 14: return {20, 3, 13, 13, 3, 3, 10};
    case 15: return {20, 3, 13, 13, 5, 5, 15};
    case 16: return {20, 3, 13, 13, 8, 8, 26};
    case 17: case 18: return {80, 10, 48, 0, 0, D, C};
    case 19: return {80, 10, 48, 0, 0, 32635, 32630};
    case 20: return {16, 2, 12, 12, 12, 12, 46};
    case 21: return {28, 4, 24, 24, 24, 24, 67};
    case 22: return {20, 3, 13, 13, 7, 7, 22};
    case 23: return {20, 3, 13, 13, 10, 10, 33};
    case 24: return {36, 5, 30, 30, 4, 4, C};
    case 25: return {36, 5, 30, 30, 8, 8, C};
    case 26: return {20, 3, 13, 13, 9, 9, 29};
    case 27: return {20, 3, 13, 13, 11, 11, 36};
    case 28: return {24, 3, 12, 16, 12, 12, 18};
    case 29: return {8, 1, 4, 4, 4, 4, 0};
    case 40: return {0, 0, 4, 0, 0, 0, 0};
    case 41: case 42: return {0, 0, 4, 0, 0, 0, 0};
    case 52: return {6, 0, 6, 6, 6, 6, 0};
    case 53: return {32, 0, 0, 32, 0, 0, 0};
    case 54: return {0, 1, 4, 0, 0, 0, 32767};
    case 101: return {8, 1, 0, 0, 0, 0, 0};
    case 117: return {8, 1, 0, 0, 0, 0, 0};
    case 119: return {8, 1, 0, 0, 0, 32635, 32767};
    case 120: return {104, 13, 0, 0, 0, 0, 0};
    default: return {0, 0, 0, 0, 0, 0, 0};
  }
}

constexpr u8 fixed(u16 code) {
  switch (code) {
    // Of the character and binary codes 0 and 17 are fixed, while 1, 2 and 18 are not. Codes 31 to
    // 33 are flagged although make has no row for them.
    case 0: case 3: case 5: case 6: case 7: case 8: case 10: case 11: case 13: case 14: case 15: case 16: case 17:
    case 20: case 21: case 22: case 23: case 24: case 25: case 26: case 27: case 28: case 29: case 31: case 32:
    case 33: case 52: case 53: case 54:
      return 1;
    default:
      return 0;
  }
}

constexpr u8 string_kind(u16 code) {
  // Codes 12 and 19 count as string kinds along with the character and binary codes.
  return code == 0 || code == 1 || code == 2 || code == 12 || code == 17 || code == 18 || code == 19;
}

template <typename T, size_t N, typename F>
constexpr void fill(T (&arr)[N], F f) {
  // The array length is deduced from the argument, so each table is filled to its end whatever
  // NTYPE_N_CODES is.
  for (size_t i = 0; i < N; ++i) arr[i] = f(static_cast<u16>(i));
}

struct tables {
  ntype_facts facts[NTYPE_N_CODES];
  u8 fixed_flags[NTYPE_N_CODES];
  u8 nstr_flags[NTYPE_N_CODES];
};

constexpr tables build() {
  // The braces are needed: a constexpr function may not leave a local variable uninitialised
  // before C++20, and the loops read nothing from it.
  tables t{};
  fill(t.facts, make);
  fill(t.fixed_flags, fixed);
  fill(t.nstr_flags, string_kind);
  return t;
}

// Being constexpr, this makes the exported arrays below constant-initialised, so other static
// initialisers can read them at any time.
constexpr tables TABLES = build();

}  // namespace

// Twelve groups of ten plus three give 123 entries, codes 0 to 122. Raising NTYPE_N_CODES without
// extending this list would leave the added rows zero.
const ntype_facts ntype_facts_arr[NTYPE_N_CODES] = {
#define F(i) TABLES.facts[i]
#define F10(i) F(i), F(i + 1), F(i + 2), F(i + 3), F(i + 4), F(i + 5), F(i + 6), F(i + 7), F(i + 8), F(i + 9)
    F10(0), F10(10), F10(20), F10(30), F10(40), F10(50), F10(60), F10(70), F10(80), F10(90), F10(100), F10(110),
    F(120), F(121), F(122)};
#undef F10
#undef F

const u16 ntype_non_varchar2_len = NTYPE_NON_VARCHAR2_LEN;

// Covers codes 0 to 28 only, so check the code before indexing. The values are independent of the
// length column in make: code 3 has 32767 here and 1 there.
const u16 ntype_default_len_arr[29] = {32767, 32767, 32767, 32767, 32767, 1, 2,  4,     8,     0,
                                       4,     8,     32767, 1,     3,     5, 8,  32767, 32767, 32767,
                                       12,    24,    7,     8,     0,     0, 12, 0,     0};

#define B(i) TABLES.fixed_flags[i]
// B is expanded where B10 is used, not where it is defined.
#define B10(i) B(i), B(i + 1), B(i + 2), B(i + 3), B(i + 4), B(i + 5), B(i + 6), B(i + 7), B(i + 8), B(i + 9)
const u8 ntype_represent_fixed_flag_arr[123] = {B10(0),  B10(10), B10(20), B10(30), B10(40), B10(50), B10(60),
                                                B10(70), B10(80), B10(90), B10(100), B10(110), B(120), B(121),
                                                B(122)};
#undef B
// Redefining B alone redirects B10 to the string-kind flags, so B10 must stay defined until after
// the second array.
#define B(i) TABLES.nstr_flags[i]
const u8 ntype_represent_nstr_flag_arr[123] = {B10(0),  B10(10), B10(20), B10(30), B10(40), B10(50), B10(60),
                                               B10(70), B10(80), B10(90), B10(100), B10(110), B(120), B(121),
                                               B(122)};
#undef B10
#undef B

// The limit also keeps foreign codes from indexing past the array. It hides nothing, as rows 121
// and 122 are all zero.
QZ_API i32 ntype_get_dop_length_by_plsql_type(u16 code) { return code <= 120 ? ntype_facts_arr[code].node : 0; }
QZ_API i32 ntype_get_length_low(u16 code) { return code <= 120 ? ntype_facts_arr[code].words : 0; }
QZ_API i32 ntype_get_pop_size_by_plsql_type(u16 code) {
  // NTYPE_NULL is forced to 0 whatever its row says; other codes use the word count.
  return code == NTYPE_NULL ? 0 : ntype_get_length_low(code);
}
QZ_API i32 ntype_get_bdta_len_low(u16 code) { return code <= 54 ? ntype_facts_arr[code].batch : 0; }
// The rows outside 3 to 53 have a zero mem column anyway, so the range test serves as the index
// guard.
QZ_API i32 ntype_get_mem_len_low(u16 code) { return code >= 3 && code <= 53 ? ntype_facts_arr[code].mem : 0; }
// type is dereferenced unchecked and must not be null; the same holds for the next function.
QZ_API i32 ntype_get_length(const ntype* type) { return ntype_get_length_low(type->code); }
QZ_API i32 ntype_get_bdta_len(const ntype* type) { return ntype_get_bdta_len_low(type->code); }
