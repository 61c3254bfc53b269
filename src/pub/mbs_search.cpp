// Multi-byte search: Boyer-Moore for long patterns, shift-or for patterns of
// up to 32 bytes.  Both work on bytes; a match counts only where it begins
// at a character start, so that a pattern never matches the tail of one
// character and the head of the next.  Case-insensitive searches run on
// upper-cased copies, whose character boundaries are those of the text.
#include <cstring>
#include <type_traits>

#include "pub/mbs.h"
#include "pub/mbs_settings.h"
#include "pub/mbs_walk.h"

using namespace mbs;

namespace {

constexpr u32 SHIFTOR_MAX = 32;
constexpr u32 STACK_GS = 256;        // good-suffix table entries on the stack
constexpr u32 STACK_COPY = 256;      // bytes of a folded copy on the stack
constexpr u32 STACK_FLAGS = 512;     // character-start flags on the stack
constexpr u32 STACK_STR_COPY = 4096; // terminated copies of qz_mbsstr_low
constexpr u64 STOP = ~0ull;

// A block of scratch memory: a stack area when it fits, else one block from
// the caller's memory object, given back by release().
//
// The caller's memory object may be a heap whose owner leaves through
// longjmp when memory runs out; such a jump may cross these frames, so
// every local here is trivially destructible and blocks are given back by
// explicit release() calls, not destructors (a jump leaves them to the
// heap, which owns them).
template <class T, u32 N>
struct scratch {
  qzenv* env;
  rt_memobj* obj;
  T local[N];
  T* heap = nullptr;
  T* ptr = nullptr;

  scratch(qzenv* e, rt_memobj* o) : env(e), obj(o) {}
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  void release() {
    obj_free(env, obj, heap);
    heap = nullptr;
  }

  // count elements; force_obj takes them from the memory object whatever
  // the size.  Null when the memory object cannot give them.
  T* get(u64 count, i32 line, bool force_obj = false) {
    if (!force_obj && count <= N) return ptr = local;
    heap = static_cast<T*>(obj_alloc(env, obj, count * sizeof(T), line));
    return ptr = heap;
  }
};

// Upper-cased copy of n bytes.
inline u8* fold_copy(qzenv* env, u8* dst, const char* src, u32 n) {
  std::memcpy(dst, src, n);
  qz_mbsupper_ex(env, reinterpret_cast<char*>(dst), n);
  return dst;
}

// The Boyer-Moore loop.  on_match(j) is called for every byte match at j
// (0-based) and returns where to go on, or STOP.  With Check every shift
// read on a mismatch must lie in 1..m; false when one does not (on_match
// checks the good-suffix shift it takes after a match itself).
template <bool Check, class OnMatch>
bool bm_loop(const u8* t, u64 n, const u8* p, u32 m, const i32* bc, const i32* gs, OnMatch&& on_match) {
  const i32 im = static_cast<i32>(m);
  u64 j = 0;
  while (j + m <= n) {
    i32 i = im - 1;
    while (i >= 0 && p[i] == t[j + static_cast<u32>(i)]) --i;
    if (i < 0) {
      u64 next = on_match(j);
      if (next == STOP) return true;
      j = next;
      continue;
    }
    i32 g = gs[i];
    i32 b = bc[t[j + static_cast<u32>(i)]];
    if (Check && (g < 1 || g > im || b < 1 || b > im)) return false;
    i32 s = b - im + 1 + i;
    j += static_cast<u64>(s > g ? s : g);
  }
  return true;
}

// The shift-or loop: on_match(e) for every match ending at byte e; it
// returns 0 to stop, 1 to go on, 2 to go on with a fresh state.
template <class OnMatch>
void so_loop(const u8* t, u32 n, const u32* masks, u32 limit, OnMatch&& on_match) {
  u32 s = ~0u;
  for (u32 e = 0; e < n; e++) {
    s = (s << 1) | masks[t[e]];
    if (s < limit) {
      i32 r = on_match(e);
      if (r == 0) return;
      if (r == 2) s = ~0u;
    }
  }
}

// Character starts met in ascending order, found incrementally from the
// last known start: each text byte is walked at most once.
struct start_tracker {
  const char* text;
  u32 n;
  u32 base = 0;  // a known character start at or before every later query

  bool is_start(u32 j) {
    if (j < base) return false;  // between a rejected match and the next start
    if (j == base) return true;
    if (qz_char_start(text + base, n - base, j - base, &base)) {
      base = j;
      return true;
    }
    return false;
  }
};

// Membership in an ascending valid-start list, for ascending queries.
struct valid_list {
  const i32* list;
  i32 count;
  i32 at = 0;

  bool has(i64 v) {
    if (list == nullptr) return true;
    while (at < count && list[at] < v) at++;
    return at < count && list[at] == v;
  }
};

i32 lst_append(qzenv* env, rt_memobj* obj, qz_mbs_pos_lst* lst, i64 pos) {
  auto* node = static_cast<qz_mbs_pos_node*>(obj_alloc(env, obj, sizeof(qz_mbs_pos_node), __LINE__));
  if (node == nullptr) return EC_OUT_OF_MEMORY;
  node->pos = pos;
  node->reserved = 0;
  node->prev = lst->last;
  node->next = nullptr;
  if (lst->last)
    lst->last->next = node;
  else
    lst->first = node;
  lst->last = node;
  lst->count++;
  return 0;
}

// Text and pattern to search: the caller's bytes, or with case_flag 0
// upper-cased copies in scratch memory (N 1: always from the memory object).
// t and p are null when the copies could not be had.
template <u32 N>
struct search_input {
  scratch<u8, N> tcopy, pcopy;
  const u8* t;
  const u8* p;

  search_input(qzenv* env, rt_memobj* obj, const char* text, u32 n, const char* pattern, u32 m, i32 case_flag)
      : tcopy(env, obj), pcopy(env, obj), t(U(text)), p(U(pattern)) {
    if (case_flag != 0) return;
    u8* tc = tcopy.get(n, __LINE__, N == 1);
    u8* pc = pcopy.get(m, __LINE__, N == 1);
    if (tc == nullptr || pc == nullptr) {
      t = p = nullptr;
      return;
    }
    t = fold_copy(env, tc, text, n);
    p = fold_copy(env, pc, pattern, m);
  }
  bool ok() const { return t != nullptr; }
  void release() {
    tcopy.release();
    pcopy.release();
  }
};
static_assert(std::is_trivially_destructible_v<search_input<1>>);

}  // namespace

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------
void preprocess_bmbc(const char* pattern, i32 m, i32* table) {
  for (u32 c = 0; c < 256; c++) table[c] = m;
  for (i32 i = 0; i < m - 1; i++) table[U(pattern)[i]] = m - 1 - i;
}

void preprocess_bm_suffix(const char* pattern, i32 m, i32* suff) {
  if (m <= 0) return;
  const u8* x = U(pattern);
  suff[m - 1] = m;
  i32 g = m - 1, f = m - 1;
  for (i32 i = m - 2; i >= 0; --i) {
    if (i > g && suff[i + m - 1 - f] < i - g) {
      suff[i] = suff[i + m - 1 - f];
    } else {
      if (i < g) g = i;
      f = i;
      while (g >= 0 && x[g] == x[g + m - 1 - f]) --g;
      suff[i] = f - g;
    }
  }
}

i32 preprocess_bmgs(qzenv* env, rt_memobj* obj, const char* pattern, i32 m, i32* table) {
  if (m <= 0) return 0;
  scratch<i32, STACK_GS> suff_buf(env, obj);
  i32* suff = suff_buf.get(static_cast<u32>(m), __LINE__);
  if (suff == nullptr) return EC_OUT_OF_MEMORY;
  preprocess_bm_suffix(pattern, m, suff);
  for (i32 i = 0; i < m; i++) table[i] = m;
  i32 j = 0;
  for (i32 i = m - 1; i >= 0; --i)
    if (suff[i] == i + 1)
      for (; j < m - 1 - i; ++j)
        if (table[j] == m) table[j] = m - 1 - i;
  for (i32 i = 0; i <= m - 2; ++i) table[m - 1 - suff[i]] = m - 1 - i;
  suff_buf.release();
  return 0;
}

u32 preshiftorprocess(const char* pattern, i32 m, u32* masks) {
  for (u32 c = 0; c < 256; c++) masks[c] = ~0u;
  for (i32 i = 0; i < m && i < 32; i++) masks[U(pattern)[i]] &= ~(1u << i);
  if (m <= 1) return ~0u;
  u32 ones = m >= 32 ? ~0u : ((1u << m) - 1);
  return ~(ones >> 1);
}

// ---------------------------------------------------------------------------
// Boyer-Moore searches
// ---------------------------------------------------------------------------
namespace {

// Finds the k-th match at a character start with the given tables; a match
// off a start resumes at the next start.  1 with the position, 0 when none;
// a table value outside 1..m gives 0 and err -6865 with Check.
template <bool Check>
i32 bm_kth(const char* text, const u8* t, u32 n, const u8* p, u32 m, i32 k, i32* pos, const i32* bc,
           const i32* gs, i32* err) {
  start_tracker starts{text, n};
  i32 found = 0;
  bool hit = false, bad = false;
  bool ok = bm_loop<Check>(t, n, p, m, bc, gs, [&](u64 j) -> u64 {
    u32 at = static_cast<u32>(j);
    if (!starts.is_start(at)) return starts.base >= n ? STOP : starts.base;
    if (++found == k) {
      *pos = static_cast<i32>(at + 1);
      hit = true;
      return STOP;
    }
    if (Check && (gs[0] < 1 || static_cast<u32>(gs[0]) > m)) {
      bad = true;
      return STOP;
    }
    return j + static_cast<u64>(gs[0]);
  });
  if (!ok || bad) {
    if (err) *err = EC_THE_GOOD_SUFFIX_OR_BAD_CHARACTER_ERROR;
    return 0;
  }
  return hit ? 1 : 0;
}

// Boyer-Moore tables of a pattern: bad characters, and good suffixes in
// scratch memory.  gs is null when memory ran out.
struct bm_tables {
  i32 bc[256];
  scratch<i32, STACK_GS> gs_buf;
  i32* gs = nullptr;

  bm_tables(qzenv* env, rt_memobj* obj, const u8* p, u32 m) : gs_buf(env, obj) {
    i32* g = gs_buf.get(m, __LINE__);
    if (g == nullptr) return;
    preprocess_bmbc(C(p), static_cast<i32>(m), bc);
    if (preprocess_bmgs(env, obj, C(p), static_cast<i32>(m), g) != 0) return;
    gs = g;
  }
  bool ok() const { return gs != nullptr; }
  void release() { gs_buf.release(); }
};
static_assert(std::is_trivially_destructible_v<bm_tables>);

}  // namespace

i32 qz_strbmncmp(qzenv* env, rt_memobj* obj, const char* text, u32 n, const char* pattern, u32 m, i32* pos,
                 i32 k, i32 case_flag) {
  if (text == nullptr || pattern == nullptr || m == 0 || m > n || k < 1) return 0;
  search_input<STACK_COPY> in(env, obj, text, n, pattern, m, case_flag);
  if (!in.ok()) {
    in.release();
    return 0;
  }
  bm_tables bm(env, obj, in.p, m);
  const i32 rc = bm.ok() ? bm_kth<false>(text, in.t, n, in.p, m, k, pos, bm.bc, bm.gs, nullptr) : 0;
  bm.release();
  in.release();
  return rc;
}

i32 qz_strbmncmp_arr_ex(const char* text, u32 n, const char* pattern, u32 m, i32 k, i32* pos, const i32* bc,
                        const i32* gs, i32* err) {
  if (err) *err = 0;
  if (text == nullptr || pattern == nullptr || m == 0 || m > n || k < 1) return 0;
  return bm_kth<true>(text, U(text), n, U(pattern), m, k, pos, bc, gs, err);
}

i32 qz_strbmncmp_arrex(qzenv* env, rt_memobj* obj, const char* text, u32 n, const char* pattern, u32 m,
                       i32* positions, i32 room, i32 case_flag) {
  if (text == nullptr || pattern == nullptr || m == 0 || room <= 0) return 0;
  if (m > n) {
    positions[0] = 0;
    return 0;
  }
  search_input<1> in(env, obj, text, n, pattern, m, case_flag);
  scratch<u8, STACK_FLAGS> flag_buf(env, obj);
  u8* flags = in.ok() ? flag_buf.get(n, __LINE__) : nullptr;
  i32 count = EC_OUT_OF_MEMORY;
  if (flags != nullptr) {
    bm_tables bm(env, obj, in.p, m);
    if (bm.ok()) {
      const i32* gs = bm.gs;
      qz_mbstrlen_cflag_arr(text, n, flags);
      count = 0;
      bm_loop<false>(in.t, n, in.p, m, bm.bc, gs, [&](u64 j) -> u64 {
        if (flags[j]) {
          positions[count++] = static_cast<i32>(j + 1);
          if (count == room) return STOP;
        }
        return j + static_cast<u64>(gs[0]);
      });
      if (count < room) positions[count] = 0;
    }
    bm.release();
  }
  flag_buf.release();
  in.release();
  return count;
}

i32 qz_strbmncmp_arrex2(qzenv* env, rt_memobj* obj, const char* text, u32 n, const char* pattern, u32 m,
                        i32* positions, i32* count, const i32* bc, const i32* gs) {
  *count = 0;
  if (text == nullptr || pattern == nullptr || m == 0 || m > n) return 0;
  scratch<u8, STACK_FLAGS> flag_buf(env, obj);
  u8* flags = flag_buf.get(n, __LINE__);
  if (flags == nullptr) return EC_OUT_OF_MEMORY;
  qz_mbstrlen_cflag_arr(text, n, flags);
  i32 c = 0;
  bool bad = false;
  bool ok = bm_loop<true>(U(text), n, U(pattern), m, bc, gs, [&](u64 j) -> u64 {
    if (flags[j]) positions[c++] = static_cast<i32>(j + 1);
    if (gs[0] < 1 || static_cast<u32>(gs[0]) > m) {
      bad = true;
      return STOP;
    }
    return j + static_cast<u64>(gs[0]);
  });
  flag_buf.release();
  *count = c;
  return (ok && !bad) ? 0 : EC_THE_GOOD_SUFFIX_OR_BAD_CHARACTER_ERROR;
}

i32 qz_strbmncmp_arr_ret_lst(qzenv* env, rt_memobj* obj, const char* text, u32 n, const char* pattern, u32 m,
                             const i32* valid, i32 n_valid, i32 max, i32 case_flag, i32 overlap,
                             qz_mbs_pos_lst* lst) {
  if (text == nullptr || pattern == nullptr || m == 0 || m > n) return 0;
  search_input<STACK_COPY> in(env, obj, text, n, pattern, m, case_flag);
  i32 rc = EC_OUT_OF_MEMORY;
  if (in.ok()) {
    bm_tables bm(env, obj, in.p, m);
    if (bm.ok()) {
      const i32* gs = bm.gs;
      valid_list vl{valid, n_valid};
      i32 found = 0;
      rc = 0;
      bm_loop<false>(in.t, n, in.p, m, bm.bc, gs, [&](u64 j) -> u64 {
        if (!vl.has(static_cast<i64>(j) + 1)) return j + static_cast<u64>(gs[0]);
        rc = lst_append(env, obj, lst, static_cast<i64>(j) + 1);
        if (rc != 0 || (max > 0 && ++found == max)) return STOP;
        return j + (overlap ? static_cast<u64>(gs[0]) : m);
      });
    }
    bm.release();
  }
  in.release();
  return rc;
}

// ---------------------------------------------------------------------------
// Shift-or searches
// ---------------------------------------------------------------------------
i32 qz_mbshiftor_ncmp(qzenv* env, rt_memobj* obj, const char* text, u32 n, const char* pattern, u32 m, i32* pos,
                      i32 k, i32 case_flag) {
  if (m > SHIFTOR_MAX) return qz_strbmncmp(env, obj, text, n, pattern, m, pos, k, case_flag);
  if (text == nullptr || pattern == nullptr || m == 0 || m > n || k < 1) return 0;
  search_input<1> in(env, obj, text, n, pattern, m, case_flag);
  i32 hit = 0;
  if (in.ok()) {
    u32 masks[256];
    u32 limit = preshiftorprocess(C(in.p), static_cast<i32>(m), masks);
    start_tracker starts{text, n};
    i32 found = 0;
    so_loop(in.t, n, masks, limit, [&](u32 e) -> i32 {
      u32 j = e + 1 - m;
      if (!starts.is_start(j)) return 1;
      if (++found < k) return 1;
      *pos = static_cast<i32>(j + 1);
      hit = 1;
      return 0;
    });
  }
  in.release();
  return hit;
}

i32 qz_mbshiftor_ncmp_arr_ex(const char* text, u32 n, const char*, u32 m, const i32* valid, i32 n_valid, i32 k,
                             i32* pos, const u32* masks, u32 limit, i32 base) {
  if (text == nullptr || m == 0 || m > SHIFTOR_MAX || m > n || k < 1) return 0;
  valid_list vl{valid, n_valid};
  i32 found = 0, hit = 0;
  so_loop(U(text), n, masks, limit, [&](u32 e) -> i32 {
    i64 start = static_cast<i64>(e) + 2 - m;  // 1-based
    if (!vl.has(start + base)) return 1;
    if (++found < k) return 1;
    *pos = static_cast<i32>(start);
    hit = 1;
    return 0;
  });
  return hit;
}

i32 qz_mbshiftor_ncmp_arr_ret_lst(qzenv* env, rt_memobj* obj, const char* text, u32 n, const char* pattern,
                                  u32 m, const i32* valid, i32 n_valid, i32 max, i32 case_flag, i32 overlap,
                                  qz_mbs_pos_lst* lst) {
  if (m > SHIFTOR_MAX)
    return qz_strbmncmp_arr_ret_lst(env, obj, text, n, pattern, m, valid, n_valid, max, case_flag, overlap, lst);
  if (text == nullptr || pattern == nullptr || m == 0 || m > n) return 0;
  search_input<1> in(env, obj, text, n, pattern, m, case_flag);
  i32 rc = EC_OUT_OF_MEMORY;
  if (in.ok()) {
    u32 masks[256];
    u32 limit = preshiftorprocess(C(in.p), static_cast<i32>(m), masks);
    valid_list vl{valid, n_valid};
    i32 found = 0;
    rc = 0;
    so_loop(in.t, n, masks, limit, [&](u32 e) -> i32 {
      i64 start = static_cast<i64>(e) + 2 - m;
      if (!vl.has(start)) return 1;
      rc = lst_append(env, obj, lst, start);
      if (rc != 0 || (max > 0 && ++found == max)) return 0;
      return overlap ? 1 : 2;
    });
  }
  in.release();
  return rc;
}

// ---------------------------------------------------------------------------
// Other searches
// ---------------------------------------------------------------------------
i32 qz_findnumber(i32 value, const i32* list, i32 count) {
  for (i32 i = 0; i < count; i++) {
    if (list[i] == value) return 1;
    if (list[i] > value) return 0;
  }
  return 0;
}

i32 qz_get_occur_num(qzenv* env, rt_memobj* obj, const char* text, u32 n, const char* pattern, u32 m) {
  if (text == nullptr || pattern == nullptr || n == 0 || m == 0 || m > n) return 0;
  search_input<1> in(env, obj, text, n, pattern, m, setting_case_sensitive());
  // Every occurrence, overlapping ones included, that begins at a character
  // start of the whole text.
  scratch<u8, STACK_FLAGS> flag_buf(env, obj);
  u8* flags = in.ok() ? flag_buf.get(n, __LINE__) : nullptr;
  i32 count = EC_OUT_OF_MEMORY;
  if (flags != nullptr && m < SHIFTOR_MAX) {
    qz_mbstrlen_cflag_arr(text, n, flags);
    count = 0;
    u32 masks[256];
    u32 limit = preshiftorprocess(C(in.p), static_cast<i32>(m), masks);
    so_loop(in.t, n, masks, limit, [&](u32 e) -> i32 {
      count += flags[e + 1 - m];
      return 1;
    });
  } else if (flags != nullptr) {
    bm_tables bm(env, obj, in.p, m);
    if (bm.ok()) {
      qz_mbstrlen_cflag_arr(text, n, flags);
      count = 0;
      const i32* gs = bm.gs;
      bm_loop<false>(in.t, n, in.p, m, bm.bc, gs, [&](u64 j) -> u64 {
        count += flags[j];
        return j + static_cast<u64>(gs[0]);
      });
    }
    bm.release();
  }
  flag_buf.release();
  in.release();
  return count;
}

char* qz_mbsstr(qzenv* env, rt_memobj* obj, const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  return qz_mbsstr_low(env, obj, text, qz_mbstrlen(text), pattern, qz_mbstrlen(pattern));
}

char* qz_mbsstr_low(qzenv* env, rt_memobj* obj, const char* text, u32 text_chars, const char* pattern,
                    u32 pattern_chars) {
  if (text == nullptr) return nullptr;
  if (pattern_chars == 0) return C(text);
  if (pattern == nullptr || pattern_chars > text_chars) return nullptr;
  const char* t = text;
  const char* p = pattern;
  scratch<char, STACK_STR_COPY> copy(env, obj);
  if (setting_case_sensitive() == 0) {
    u32 tb = static_cast<u32>(qz_mbsninc(text, static_cast<i32>(text_chars)) - text);
    u32 pb = static_cast<u32>(qz_mbsninc(pattern, static_cast<i32>(pattern_chars)) - pattern);
    char* buf = copy.get(static_cast<u64>(tb) + pb + 2, __LINE__);
    if (buf == nullptr) return nullptr;  // nothing taken: no release needed
    std::memcpy(buf, text, tb);
    buf[tb] = '\0';
    std::memcpy(buf + tb + 1, pattern, pb);
    buf[tb + 1 + pb] = '\0';
    t = qz_mbsupr(env, buf);
    p = qz_mbsupr(env, buf + tb + 1);
  }
  char* found = with_charset([&](auto cs) -> char* {
    using Cs = decltype(cs);
    const u8* x = U(t);
    u32 off = 0;
    for (u32 i = 0; i + pattern_chars <= text_chars && x[off] != 0; i++) {
      if (qz_mbsncmp(t + off, p, pattern_chars) == 0) return C(text + off);
      off += term_len<Cs>(x + off);
    }
    return nullptr;
  });
  copy.release();
  return found;
}

char* qz_mbsrstr_low(const char* text, u32 text_chars, const char* pattern, u32 pattern_chars) {
  if (text == nullptr || pattern_chars > text_chars) return nullptr;
  // The last character of the text for an empty pattern.
  if (pattern_chars == 0) return text_chars == 0 ? C(text) : qz_mbsninc(text, static_cast<i32>(text_chars - 1));
  if (pattern == nullptr) return nullptr;
  return with_charset([&](auto cs) -> char* {
    using Cs = decltype(cs);
    const u8* x = U(text);
    const char* last = nullptr;
    u32 off = 0;
    for (u32 i = 0; i + pattern_chars <= text_chars && x[off] != 0; i++) {
      if (qz_mbsncmp(text + off, pattern, pattern_chars) == 0) last = text + off;
      off += term_len<Cs>(x + off);
    }
    return C(last);
  });
}

char* qz_strstr_mbs(const char* text, u32 n, const char* pattern, u32 m) {
  if (text == nullptr) return nullptr;
  if (m == 0) return C(text);
  if (pattern == nullptr || m > n) return nullptr;
  const u8* t = U(text);
  const u8* p = U(pattern);
  start_tracker starts{text, n};
  u32 pos = 0;
  while (pos + m <= n) {
    const void* hit = std::memchr(t + pos, p[0], n - m + 1 - pos);
    if (hit == nullptr) return nullptr;
    u32 j = static_cast<u32>(static_cast<const u8*>(hit) - t);
    if (std::memcmp(t + j + 1, p + 1, m - 1) != 0) {
      pos = j + 1;
      continue;
    }
    if (starts.is_start(j)) return C(text + j);
    pos = starts.base;  // inside a character: on at the next start
  }
  return nullptr;
}
