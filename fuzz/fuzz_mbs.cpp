// Multi-byte string library on arbitrary bytes: every operation given a
// length stays inside it (the texts sit in blocks of exactly their size),
// and every search agrees with a plain byte search at character starts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "calc/calc_var.h"
#include "knl/rt_memobj.h"
#include "pub/mbs.h"
#include "pub/qzstr.h"

namespace {

// The condition is evaluated exactly once in every build, unlike assert under NDEBUG, so calls
// that fill outputs used later can sit inside it.
#define CHECK(c) \
  do {           \
    if (!(c)) __builtin_trap(); \
  } while (0)

// The live set makes a double or foreign free trap at once and lets the caller count what a search
// kept. The destructor releases the rest. ctx holds this object's own address, so a copy would
// still report to the original.
struct Obj {
  rt_memobj obj{};
  std::set<void*> live;
  Obj() {
    obj.alloc = [](qzenv*, void* ctx, u64 size, const char*, i32) -> void* {
      void* p = std::malloc(size ? size : 1);
      static_cast<Obj*>(ctx)->live.insert(p);
      return p;
    };
    obj.free = [](qzenv*, void* ctx, void* p) -> i32 {
      CHECK(static_cast<Obj*>(ctx)->live.erase(p) == 1);
      std::free(p);
      return 0;
    };
    obj.ctx = this;
    obj.kind = 2;
  }
  ~Obj() {
    for (void* p : live) std::free(p);
  }
};

// The heap block ends right at the last byte, so under a memory checker an access one past the
// length is caught.
struct Block {
  std::unique_ptr<char[]> p;
  u32 n;
  Block(const u8* d, u32 len) : p(new char[len ? len : 1]), n(len) { std::memcpy(p.get(), d, len); }
  char* get() { return p.get(); }
};

// Byte length the lead byte at pos calls for, which may reach past n; callers must bound the walk
// themselves. With cs 0, 81 40 gives 2 and 81 30 gives 4, while a lead on the last byte gives 2.
// With cs 1, a byte that cannot lead counts as 1.
u32 ref_len(i32 cs, const u8* t, u32 n, u32 pos) {
  u8 b = t[pos];
  if (cs == 0) {
    if (b < 0x81 || b == 0xFF) return 1;
    if (pos + 1 >= n) return 2;
    u8 b2 = t[pos + 1];
    return (b2 >= 0x40 && b2 <= 0xFE && b2 != 0x7F) ? 2 : 4;
  }
  if (cs == 1) return b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
  return b >= 0x81 ? 2 : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  u8 sel = data[0];
  // Bits 0 and 1 are in no flag below, so each cs can meet any flag setting: 0x44 is 68, which
  // gives cs 2 with case_sensitive and case_flag both 1.
  i32 cs = sel % 3;
  global_calc_var.char_code = cs;
  global_calc_var.case_sensitive = (sel >> 2) & 1;
  global_calc_var.case_conversion_enhanced = (sel >> 3) & 1;
  global_calc_var.compatible_mode = (sel >> 4) & 1 ? 2 : 0;
  global_calc_var.oracle_reverse_mode = (sel >> 5) & 1;
  qz_init_mb_char_fun(nullptr);
  qz_init_mb_char_fun_ex();
  i32 case_flag = (sel >> 6) & 1;

  u32 body = static_cast<u32>(size - 2);
  // The pattern length is cut to what is there: with size 10, a second byte of 3 gives m 3 and n
  // 5, and one of 200 gives m 8 and an empty text.
  u32 m = data[1] < body ? data[1] : body;
  Block pat(data + 2, m), text(data + 2 + m, body - m);
  u32 n = text.n;
  char* t = text.get();
  char* p = pat.get();

  // Lengths and walking.
  u32 cut = 0, chars = 0, bytes = 0;
  u32 whole = qz_mbstrlen_end(t, n, &cut);
  CHECK(cut <= n);
  CHECK(qz_mbstrlen_ex(t, n) == whole);
  i32 rc = qz_mbget_valid_chars(t, n, &chars, &bytes);
  CHECK(chars == whole && bytes == n - cut && (rc != 0) == (cut != 0));
  // The extra element keeps data() non-null when the text is empty.
  std::vector<u8> flags(n + 1);
  u32 started = qz_mbstrlen_cflag_arr(t, n, flags.data());
  std::vector<u32> starts(n + 1);
  u32 ns = 0;
  CHECK(qz_mbstrlen_cposition_ex(t, n, starts.data(), &ns) == started && ns == started);
  // A character cut off by the end still counts as a start: with cs 1, 41 E4 B8 marks offsets 0
  // and 1 but not 2.
  std::vector<bool> ref_start(n, false);
  for (u32 pos = 0; pos < n; pos += ref_len(cs, reinterpret_cast<u8*>(t), n, pos)) ref_start[pos] = true;
  for (u32 i = 0; i < n; i++) CHECK((flags[i] != 0) == ref_start[i]);
  // Results dropped here and further down are not compared; these calls only have to stay inside
  // their blocks.
  qz_mbsnccnt(t, n);
  qz_mbget_byte_offset(t, n, whole / 2 + 1);
  qz_mbget_bytelen(t, n, static_cast<i32>(whole));
  u32 rest = 0, acc = 0, idx = 0, end = 0;
  qz_mbsninc_ex(t, n, static_cast<i32>(whole / 2 + 1), &rest);
  qz_mbsninc_count_ex(t, n, static_cast<i32>(whole / 3), 2, &bytes);
  // An empty text would make sel % n divide by zero.
  if (n) {
    u32 off = sel % n;
    i32 hit = qz_char_start(t, n, off, &acc);
    CHECK(hit == (ref_start[off] ? 1 : 0));
    qz_char_start_with_n_ch(t, n, off, &acc, &idx);
    qz_next_char_start_ex(t, n, off, &end);
    CHECK(end <= n);
    u32 r = char_get_alen_reverse(t, n);
    CHECK(r <= n);
    qz_mbsinc_ex(t, n);
  }
  qz_translate_from_str_has_mb(t, n);

  // Comparison and case mapping.
  u32 k = m < n ? m : n;
  qz_mbsncmp_ncs(nullptr, t, p, k);
  qz_mbsncmp_ncs_ex(nullptr, t, p, k);
  qz_mbsncmp_ex(t, n, p, m, k);
  qz_mbsncmp_with_flag_f(nullptr, t, p, k, QZ_MBS_CMP_NCS);
  qz_memrcmp(t, p, m, n);
  // Case mapping works in place, so it gets a copy; the searches below need t unchanged.
  Block up(reinterpret_cast<const u8*>(t), n);
  u32 done = 0;
  qz_mbsupper_low(nullptr, up.get(), n, &done);
  CHECK(done == n - cut);
  qz_mbslower_low(nullptr, up.get(), n, &done);

  // Searches against the plain reference.
  Obj obj;
  if (m > 0 && m <= n) {
    std::vector<u8> ft(t, t + n), fp(p, p + m);
    // Without case_flag the reference folds both sides first. Matches are still tested at
    // ref_start, taken from the unfolded text, so folding must leave character starts where they
    // were.
    if (!case_flag) {
      qz_mbsupper_ex(nullptr, reinterpret_cast<char*>(ft.data()), n);
      qz_mbsupper_ex(nullptr, reinterpret_cast<char*>(fp.data()), m);
    }
    std::vector<i32> want;
    // Positions are 1-based and matches may overlap: "AA" in "AAA" wants 1 and 2.
    for (u32 j = 0; j + m <= n; j++)
      if (ref_start[j] && std::memcmp(ft.data() + j, fp.data(), m) == 0) want.push_back(static_cast<i32>(j + 1));
    i32 pos = 0;
    i32 w = static_cast<i32>(want.size());
    CHECK(qz_strbmncmp(nullptr, &obj.obj, t, n, p, m, &pos, 1, case_flag) == (w > 0));
    if (w > 0) CHECK(pos == want[0]);
    // Asks for the last occurrence, or for the first when there is none, which must then fail.
    CHECK(qz_mbshiftor_ncmp(nullptr, &obj.obj, t, n, p, m, &pos, w > 0 ? w : 1, case_flag) == (w > 0));
    if (w > 0) CHECK(pos == want[w - 1]);
    // One slot more than expected, so a search that finds too many can show it in its count.
    std::vector<i32> all(want.size() + 1);
    CHECK(qz_strbmncmp_arrex(nullptr, &obj.obj, t, n, p, m, all.data(), static_cast<i32>(all.size()), case_flag) == w);
    for (i32 i = 0; i < w; i++) CHECK(all[i] == want[i]);
    std::vector<i32> valid(starts.begin(), starts.begin() + ns);
    qz_mbs_pos_lst l1{}, l2{};
    CHECK(qz_strbmncmp_arr_ret_lst(nullptr, &obj.obj, t, n, p, m, valid.data(), static_cast<i32>(ns), 0, case_flag, 1,
                                   &l1) == 0);
    CHECK(qz_mbshiftor_ncmp_arr_ret_lst(nullptr, &obj.obj, t, n, p, m, valid.data(), static_cast<i32>(ns), 0,
                                        case_flag, 0, &l2) == 0);
    CHECK(l1.count == w);
    if (case_flag) {
      char* first = qz_strstr_mbs(t, n, p, m);
      CHECK(first == (w ? t + want[0] - 1 : nullptr));
    }
    i32 count = 0;
    // This count takes no case flag, so it is comparable only when the global setting agrees with
    // case_flag.
    if (global_calc_var.case_sensitive == case_flag) {
      count = qz_get_occur_num(nullptr, &obj.obj, t, n, p, m);
      CHECK(count == w);
    }
    // Only the list entries may still be allocated, one block each; any scratch memory a search
    // took must be back by now.
    CHECK(obj.live.size() == static_cast<size_t>(l1.count + l2.count));
  }

  // Padding, trimming, blanks.
  qzstr_builder sb{};
  Obj heap;
  qz_get_lpad_str(nullptr, &heap.obj, t, n, sel, sel & 1, sel & 2, p, m, 0, 300, &sb);
  qzstr_builder sb2{};
  qz_get_rpad_str(nullptr, &heap.obj, t, n, data[1], 0, 1, p, m, 0, 200, &sb2);
  const char* tp = t;
  u32 tl = n;
  trim_left(nullptr, p, m, &tp, &tl);
  CHECK(tp + tl == t + n);
  i32 blanks = sel & 7, left = 0;
  // Room for three blanks although up to seven are asked for, so the capacity limit is reached;
  // the _all variant below gets room for every blank.
  std::unique_ptr<char[]> buf(new char[n + 3]);
  rc = 0;
  qz_mbstr_get_valid_chars_with_blank_copy(t, n, blanks, &bytes, &left, &chars, buf.get(), n + 3, 2, &rc);
  CHECK(bytes <= n + 3);
  std::unique_ptr<char[]> buf_all(new char[n + blanks + 1]);
  qz_mbstr_get_valid_chars_with_blank_copy_all(t, n, blanks, &bytes, &chars, buf_all.get(), 0, 2, &rc);
  CHECK(bytes <= n + static_cast<u32>(blanks));
  i32 len = static_cast<i32>(n);
  nls_get_l_currency_with_check(t, &len, sel & 1);
  nls_numeric_character_is_valid(t, static_cast<i32>(n), sel & 1);

  // Copying, substrings, reversal.
  std::unique_ptr<char[]> dst(new char[m ? m : 1]);
  // The signed count runs from -128 to 127, so zero and negative requests are covered too.
  qz_mbcpy_chars(t, n, static_cast<i32>(sel) - 128, dst.get(), m, &bytes, &chars);
  CHECK(bytes <= m);
  std::unique_ptr<char[]> dst2(new char[n ? n : 1]);
  qz_mbgetstr_end(t, n, sel, dst2.get(), &bytes, &cut);
  qz_mbsubstr_end(t, n, sel % 8, data[1], dst2.get(), &bytes, &cut);
  Block rev(reinterpret_cast<const u8*>(t), n);
  qz_mbsrev_with_compatible_mode(nullptr, rev.get(), n);
  return 0;
}
