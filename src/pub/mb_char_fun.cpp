// Multi-byte function set chosen by the character set of the settings: the
// dispatch, how it is filled, and the character lengths and counts of the
// three character sets.
#include <strings.h>

#include "pub/mbs.h"
#include "pub/mbs_settings.h"
#include "pub/mbs_walk.h"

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

i32 mbs::ascii_ncmp(qzenv*, const char* a, const char* b, u32 n) {
  return n == 0 ? 0 : strncasecmp(a, b, n);
}

namespace {

template <class Cs>
u32 count_whole(const char* text, u32 len, u32* cut) {
  u32 n = 0;
  u32 bytes = text ? walk_whole<Cs>(U(text), len, &n) : 0;
  if (cut) *cut = text ? len - bytes : 0;
  return n;
}

// The client library never runs the computation-settings initialisation:
// the dispatch is filled with the settings' defaults when it is loaded,
// before anything else of the library runs (after the settings record is
// attached to the accessor, at priority 101).
__attribute__((constructor(102))) void mbs_fill_at_load() {
  qz_init_mb_char_fun(nullptr);
  qz_init_mb_char_fun_ex();
}

// The length functions of one character set.
struct char_funs {
  qz_mb_char_len_fun len;
  qz_mb_char_len_ex_fun len_ex;
  qz_mbstrlen_end_fun end;
  qz_mbstrlen_ex_fun ex;
  char_get_alen_reverse_fun reverse;
  char_get_alen_reverse2_fun reverse2, reverse3;
};

// By character set: 0 GB18030, 1 UTF-8, any other Korean.
constexpr char_funs CHAR_FUNS[3] = {
    {qz_gb18030_char_len, qz_gb18030_char_len_ex, qz_gb18030_mbstrlen_end, qz_gb18030_mbstrlen_ex,
     char_none_unicode_get_alen_reverse, char_none_unicode_get_alen_reverse2, char_none_unicode_get_alen_reverse3},
    {qz_utf8_char_len, qz_utf8_char_len_ex, qz_utf8_mbstrlen_end, qz_utf8_mbstrlen_ex, char_utf8_get_alen_reverse,
     char_utf8_get_alen_reverse2, char_utf8_get_alen_reverse3},
    {qz_korean_char_len, qz_korean_char_len_ex, qz_korean_mbstrlen_end, qz_korean_mbstrlen_ex,
     char_none_unicode_get_alen_reverse, char_none_unicode_get_alen_reverse2, char_none_unicode_get_alen_reverse3},
};

const char_funs& funs_of(i32 cs) { return CHAR_FUNS[cs == 0 ? 0 : cs == 1 ? 1 : 2]; }

}  // namespace

void qz_init_mb_char_fun(qzenv* env) {
  i32 cs = setting_char_code();
  bool binary = setting_case_sensitive() != 0;
  const char_funs& f = funs_of(cs);
  qz_mb_char_len_f = f.len;
  qz_mbstrlen_end_f = f.end;
  qz_mbstrlen_ex_f = f.ex;
  char_get_alen_reverse_f = f.reverse;
  char_get_alen_reverse2_f = f.reverse2;
  char_get_alen_reverse3_f = f.reverse3;
  if (binary)
    qz_mbsncmp_fun = qz_mbs_memcmp;
  else if (cs == 0)
    qz_mbsncmp_fun = qz_mbsncmp_ncs;
  else
    qz_mbsncmp_fun = setting_case_enhanced(env) == 1 ? qz_mbsncmp_ncs : ascii_ncmp;
  qz_mbs_ncs_map_init();
}

void qz_init_mb_char_fun_ex() {
  qz_mb_char_len_f_ex = funs_of(setting_char_code()).len_ex;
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

u32 qz_utf8_char_len(const char* text) { return UTF8_LEN[U(text)[0]]; }

u32 qz_korean_char_len(const char* text) { return U(text)[0] >= 0x81 ? 2 : 1; }

i32 qz_gb18030_char_len_ex(const char* text, u32 room) { return gb18030_cs::len_ex(U(text), room); }
i32 qz_utf8_char_len_ex(const char* text, u32 room) { return utf8_cs::len_ex(U(text), room); }
i32 qz_korean_char_len_ex(const char* text, u32 room) { return korean_cs::len_ex(U(text), room); }

u32 qz_gb18030_mbstrlen_ex(const char* text, u32 len) { return count_whole<gb18030_cs>(text, len, nullptr); }
u32 qz_utf8_mbstrlen_ex(const char* text, u32 len) { return count_whole<utf8_cs>(text, len, nullptr); }
u32 qz_korean_mbstrlen_ex(const char* text, u32 len) { return count_whole<korean_cs>(text, len, nullptr); }

u32 qz_gb18030_mbstrlen_end(const char* text, u32 len, u32* cut) { return count_whole<gb18030_cs>(text, len, cut); }
u32 qz_utf8_mbstrlen_end(const char* text, u32 len, u32* cut) { return count_whole<utf8_cs>(text, len, cut); }
u32 qz_korean_mbstrlen_end(const char* text, u32 len, u32* cut) { return count_whole<korean_cs>(text, len, cut); }
