// Multi-byte function set chosen by the character set of the settings: the
// dispatch, how it is filled, and the character lengths and counts of the
// three character sets.
#include "calc/calc_var.h"
#include "pub/mbs.h"
#include "pub/mbs_walk.h"
#include "util/utl_str.h"

using namespace mbs;

qz_mb_char_len_fun qz_mb_char_len_f = nullptr;
qz_mb_char_len_ex_fun qz_mb_char_len_f_ex = nullptr;
qz_mbstrlen_end_fun qz_mbstrlen_end_f = nullptr;
qz_mbstrlen_ex_fun qz_mbstrlen_ex_f = nullptr;
char_get_alen_reverse_fun char_get_alen_reverse_f = nullptr;
char_get_alen_reverse2_fun char_get_alen_reverse2_f = nullptr;
char_get_alen_reverse2_fun char_get_alen_reverse3_f = nullptr;
// Until the dispatch is filled the comparison is a plain byte comparison.
qz_mbsncmp_fun_type qz_mbsncmp_fun = qz_mbs_memcmp;

namespace {

// The ASCII case-insensitive comparison, in the dispatch's shape.
i32 mbs_ascii_ncmp(qzenv* env, const char* a, const char* b, u32 n) { return qz_strncmp_ncs(env, a, b, n); }

template <class Cs>
u32 count_whole(const char* text, u32 len, u32* cut) {
  u32 n = 0;
  u32 bytes = text ? walk_whole<Cs>(U(text), len, &n) : 0;
  if (cut) *cut = text ? len - bytes : 0;
  return n;
}

// The client library never runs the computation-settings initialisation:
// the dispatch is filled with the settings' defaults when it is loaded,
// before anything else of the library runs.
__attribute__((constructor(101))) void mbs_fill_at_load() {
  qz_init_mb_char_fun(nullptr);
  qz_init_mb_char_fun_ex();
}

}  // namespace

void qz_init_mb_char_fun(qzenv* env) {
  i32 cs = global_calc_var.char_code;
  bool binary = global_calc_var.case_sensitive != 0;
  if (cs == 0) {
    qz_mb_char_len_f = qz_gb18030_char_len;
    qz_mbstrlen_end_f = qz_gb18030_mbstrlen_end;
    qz_mbstrlen_ex_f = qz_gb18030_mbstrlen_ex;
    char_get_alen_reverse_f = char_none_unicode_get_alen_reverse;
    char_get_alen_reverse2_f = char_none_unicode_get_alen_reverse2;
    char_get_alen_reverse3_f = char_none_unicode_get_alen_reverse3;
    qz_mbsncmp_fun = binary ? qz_mbs_memcmp : qz_mbsncmp_ncs;
  } else {
    if (cs == 1) {
      qz_mb_char_len_f = qz_utf8_char_len;
      qz_mbstrlen_end_f = qz_utf8_mbstrlen_end;
      qz_mbstrlen_ex_f = qz_utf8_mbstrlen_ex;
      char_get_alen_reverse_f = char_utf8_get_alen_reverse;
      char_get_alen_reverse2_f = char_utf8_get_alen_reverse2;
      char_get_alen_reverse3_f = char_utf8_get_alen_reverse3;
    } else {
      qz_mb_char_len_f = qz_korean_char_len;
      qz_mbstrlen_end_f = qz_korean_mbstrlen_end;
      qz_mbstrlen_ex_f = qz_korean_mbstrlen_ex;
      char_get_alen_reverse_f = char_none_unicode_get_alen_reverse;
      char_get_alen_reverse2_f = char_none_unicode_get_alen_reverse2;
      char_get_alen_reverse3_f = char_none_unicode_get_alen_reverse3;
    }
    if (binary)
      qz_mbsncmp_fun = qz_mbs_memcmp;
    else
      qz_mbsncmp_fun = calc_var_get_case_conversion_enhanced(env) == 1 ? qz_mbsncmp_ncs : mbs_ascii_ncmp;
  }
  qz_mbs_ncs_map_init();
}

void qz_init_mb_char_fun_ex() {
  i32 cs = global_calc_var.char_code;
  qz_mb_char_len_f_ex = cs == 0 ? qz_gb18030_char_len_ex : cs == 1 ? qz_utf8_char_len_ex : qz_korean_char_len_ex;
}

// ---------------------------------------------------------------------------
// Per character set
// ---------------------------------------------------------------------------
u32 qz_gb18030_char_len(const char* text) {
  const u8* p = U(text);
  u8 b = p[0];
  if (b < 0x81 || b == 0xFF) return 1;
  u8 b2 = p[1];
  return (b2 >= 0x40 && b2 <= 0xFE && b2 != 0x7F) ? 2 : 4;
}

u32 qz_utf8_char_len(const char* text) { return k_utf8_len[U(text)[0]]; }

u32 qz_korean_char_len(const char* text) { return U(text)[0] >= 0x81 ? 2 : 1; }

i32 qz_gb18030_char_len_ex(const char* text, u32 room) { return Gb18030::len_ex(U(text), room); }
i32 qz_utf8_char_len_ex(const char* text, u32 room) { return Utf8::len_ex(U(text), room); }
i32 qz_korean_char_len_ex(const char* text, u32 room) { return Korean::len_ex(U(text), room); }

u32 qz_gb18030_mbstrlen_ex(const char* text, u32 len) { return count_whole<Gb18030>(text, len, nullptr); }
u32 qz_utf8_mbstrlen_ex(const char* text, u32 len) { return count_whole<Utf8>(text, len, nullptr); }
u32 qz_korean_mbstrlen_ex(const char* text, u32 len) { return count_whole<Korean>(text, len, nullptr); }

u32 qz_gb18030_mbstrlen_end(const char* text, u32 len, u32* cut) { return count_whole<Gb18030>(text, len, cut); }
u32 qz_utf8_mbstrlen_end(const char* text, u32 len, u32* cut) { return count_whole<Utf8>(text, len, cut); }
u32 qz_korean_mbstrlen_end(const char* text, u32 len, u32* cut) { return count_whole<Korean>(text, len, cut); }
