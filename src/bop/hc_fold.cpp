// Single-value fold getters: the fold of one typed value node by type, in
// the plain family, the descriptor-folding LOB variant and the FNV-1a
// family, and the three selectors that hand them out.
#include <cstring>

#include "bop/bfd_fold.h"
#include "os/qzenv.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/time.h"
#include "qz/types.h"

namespace {

// The getters take a value node whose first four bytes are its state, clear `*err`, and return the
// fold of the payload behind the state. Absent values are settled first: the plain, string and LOB
// getters give 0, and the fixed-width FNV-1a getters give NF. Only the LOB path allocates and
// calls hooks, so it alone can set an error; 0 may also be a real fold, so callers must look at
// `*err`. The selectors at the end map a type code and the current settings to one getter, or to
// nullptr for a code that has none.
constexpr u32 NF = BFD_FNV1A_NULL_FOLD;
constexpr i64 WINDOW = 32767;

inline u32 state(const void* v) {
  u32 s;
  std::memcpy(&s, v, 4);
  return s;
}
inline bool null_state(u32 s) { return s == DOP_STATE_NULL || s == DOP_STATE_NULL2; }
inline bool marker(u32 s) { return s == DOP_STATE_MIN || s == DOP_STATE_MAX; }
inline const u8* at(const void* v, size_t off) { return static_cast<const u8*>(v) + off; }
inline u32 le32(const u8* p) {
  u32 w;
  std::memcpy(&w, p, 4);
  return w;
}
inline const nstr* str(const void* v) { return static_cast<const nstr*>(v); }
inline const u8* str_bytes(const nstr* s) { return s->len <= NSTR_INLINE_MAX ? s->buf : s->data; }

// The frame of a fixed-width getter: NULL (and, where the getter says so,
// the MIN/MAX markers) give `absent`; else the fold.
template <bool MARKERS_ABSENT, typename F>
inline u32 fixed(const void* v, i32* err, u32 absent, F f) {
  *err = 0;
  const u32 s = state(v);
  // Getters that pass false for MARKERS_ABSENT fold the payload of a MIN or MAX node like that of
  // an ordinary value.
  if (null_state(s) || (MARKERS_ABSENT && marker(s))) return absent;
  return f(v);
}

// Zero is tested as a number so that 0.0 and -0.0 agree; -0.0 would otherwise give 0x80000000. For
// other values the two 32-bit halves are added modulo 2^32: 1.0 is 0x3FF0000000000000 and gives
// 0x3FF00000.
u32 double_fold(const u8* p) {
  double d;
  std::memcpy(&d, p, 8);
  if (d == 0.0) return 0;
  return le32(p) + le32(p + 4);
}

// Packs bytes into bit fields that may overlap, with q[3] used twice and q[1] not read. With q[0]
// = 1, q[2] to q[6] = 2, 3, 4, 5, 6 and q[7] = 0 the parts are 9, 5 << 6, 4 << 12, 3 << 17, 2 <<
// 22 and 1 << 26, together 75907401. Only the low three bits of q[0] and of q[7] reach the result.
u32 datetime_fold(const u8* q) {
  return (static_cast<u32>(q[6]) + q[3]) | (static_cast<u32>(q[5]) << 6) | (static_cast<u32>(q[4]) << 12) |
         (static_cast<u32>(q[3]) << 17) | (static_cast<u32>(q[2]) << 22) | ((static_cast<u32>(q[0]) & 7u) << 26) |
         (static_cast<u32>(q[7]) << 29);
}

// `mask` decides which trailing bytes are dropped: with 0xFF only 0x20 matches, while with 0xDF
// bit 5 is ignored and both 0x20 and 0x00 match. A one-byte value is returned before any trimming,
// and a longer one that trims to nothing gives 1.
u32 varlen_trim(const nstr* s, u32 mask) {
  if (s->len == 0) return 0;
  const u8* b = str_bytes(s);
  if (s->len == 1) return b[0];
  u32 n = s->len;
  while (n > 0 && (b[n - 1] & mask) == (0x20u & mask)) --n;
  return bfd::engine_cs(b, n);
}

enum class lob_fold { CS, NCS, CS_FNV, NCS_FNV };

// Contents are folded as read, trailing blanks included. When nothing was read the plain kinds
// give 1 and the FNV-1a kinds 0.
u32 fold_read(qzenv* env, lob_fold k, const u8* b, u32 m) {
  switch (k) {
    case lob_fold::CS: return m == 1 ? b[0] : bfd::engine_cs(b, m);
    case lob_fold::NCS: return hc_get_varlen_fold_ncs_low(env, b, m);
    case lob_fold::CS_FNV: return m == 0 ? 0 : (m == 1 ? b[0] : (m == 2 ? bfd::u16_of(b) : bfd::fnv1a(b, m)));
    case lob_fold::NCS_FNV: return hc_get_varlen_fold_ncs_low_fnv1a(env, b, m);
  }
  return 0;
}

// The length a LOB descriptor records; a descriptor too short to hold it,
// or a length below -1, reads as unknown (-1).
i64 lob_length(const nstr* s) {
  const u8* d = str_bytes(s);
  i64 len = -1;
  // A first byte of 4 means an 8-byte length at offset 39, hence the 47-byte minimum; otherwise 4
  // bytes at offset 9 need 13. A descriptor that starts with 4 but is shorter does not fall back
  // to the second form and stays at -1.
  if (s->len >= 1 && d[0] == 4) {
    if (s->len >= 47) std::memcpy(&len, d + 39, 8);
  } else if (s->len >= 13) {
    // Read as signed, so that a stored -1 stays -1 when widened to 64 bits.
    i32 l32;
    std::memcpy(&l32, d + 9, 4);
    len = l32;
  }
  return len < -1 ? -1 : len;
}

u32 lob_getter(qzenv* env, const void* v, u32 clob, i32* err, lob_fold k) {
  *err = 0;
  if (null_state(state(v))) return 0;
  const nstr* s = str(v);
  const i64 len = lob_length(s);
  if (len == 0) return 0;
  // The read is sized from the recorded length: 100 asks for 100, while 40000 and an unknown -1
  // both ask for 32767.
  const u32 n = static_cast<u32>(len < 0 || len > WINDOW ? WINDOW : len);
  auto open = reinterpret_cast<bfd_lob_open_fn>(global_dta_hook.slot[BFD_HOOK_LOB_OPEN]);
  auto read = reinterpret_cast<bfd_lob_read_fn>(
      global_dta_hook.slot[(clob & 0xFFu) != 0 ? BFD_HOOK_CLOB_READ : BFD_HOOK_BLOB_READ]);
  // Checked before allocating, so this return has nothing to release.
  if (open == nullptr || read == nullptr) {
    *err = EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
    return 0;
  }
  // Each allocation is tried only if the one before it worked, so testing `mem` alone covers the
  // failure of any of the three.
  u8* buf = static_cast<u8*>(mem_malloc_ex(env, n + 1, "pub/hc", __LINE__));
  mem_heap* heap = buf != nullptr ? mem_heap_create_low(env, nullptr, nullptr, 0, nullptr, "pub/hc", __LINE__, 1)
                                  : nullptr;
  rt_memobj* mem = heap != nullptr ? rt_memobj_create_ex(env, RT_MEMOBJ_HEAP, heap, "pub/hc", __LINE__) : nullptr;
  u32 fold = 0;
  if (mem == nullptr) {
    *err = EC_OUT_OF_MEMORY;
    if (heap != nullptr) mem_heap_free(env, heap);
  } else {
    u8 ctx[64] = {};
    // The open hook reports through `err`, and the read runs only if that is not negative. On
    // either failure `fold` keeps its 0.
    void* h = open(env, mem, str_bytes(s), ctx, err);
    if (*err >= 0) {
      u32 got = 0;
      *err = read(env, s, buf, static_cast<i32>(n), 0, static_cast<i32>(n), &got, h);
      if (*err >= 0) fold = fold_read(env, k, buf, got > n ? n : got);
    }
    // Destroying the memory object also releases the heap, so the heap is freed by hand only on
    // the branch above.
    rt_memobj_destroy(env, mem);
  }
  if (buf != nullptr) mem_free(env, buf);
  return fold;
}

// Descriptor-folding form: in-row values by contents, others by their
// descriptor bytes.
u32 ninv_getter(qzenv* env, const void* v, u32 clob, i32* err, lob_fold k) {
  *err = 0;
  if (null_state(state(v))) return 0;
  const nstr* s = str(v);
  const u8* d = str_bytes(s);
  // Only a descriptor that begins with 1 is read through the hooks. For the rest the fold stands
  // for the descriptor bytes, not the contents, and no blanks are trimmed.
  if (s->len >= 1 && d[0] == 1) return lob_getter(env, v, clob, err, k);
  switch (k) {
    case lob_fold::CS: return bfd::engine_cs(d, s->len);
    case lob_fold::NCS: return hc_get_varlen_fold_ncs_low(env, d, s->len);
    case lob_fold::CS_FNV: return s->len == 0 ? 0 : (s->len == 2 ? bfd::u16_of(d) : bfd::fnv1a(d, s->len));
    case lob_fold::NCS_FNV: return hc_get_varlen_fold_ncs_low_fnv1a(env, d, s->len);
  }
  return 0;
}

}  // namespace

// ---- Plain family ------------------------------------------------------------------

QZ_API u32 hc_get_l4_fold(qzenv*, const void* v, i32* err) {
  return fixed<true>(v, err, 0, [](const void* x) { return le32(at(x, 4)); });
}
QZ_API u32 hc_get_int_fold(qzenv*, const void* v, i32* err) {
  return fixed<true>(v, err, 0, [](const void* x) { return le32(at(x, 4)); });
}
// Only the first four bytes of the payload count, so on a little-endian host 1 and 2^32 + 1 both
// give 1.
QZ_API u32 hc_get_int64_fold(qzenv*, const void* v, i32* err) {
  return fixed<true>(v, err, 0, [](const void* x) { return le32(at(x, 8)); });
}
QZ_API u32 hc_get_dec_fold(qzenv*, const void* v, i32* err) {
  return fixed<true>(v, err, 0, [](const void* x) { return bfd::dec_fold(reinterpret_cast<const xdec*>(at(x, 4))); });
}
QZ_API u32 hc_get_double_fold(qzenv*, const void* v, i32* err) {
  return fixed<false>(v, err, 0, [](const void* x) { return double_fold(at(x, 8)); });
}
QZ_API u32 hc_get_datetime_fold(qzenv*, const void* v, i32* err) {
  return fixed<true>(v, err, 0, [](const void* x) { return datetime_fold(at(x, 4)); });
}
QZ_API u32 hc_get_time_fold(qzenv*, const void* v, i32* err) {
  return fixed<false>(v, err, 0, [](const void* x) { return le32(at(x, 8)); });
}
QZ_API u32 hc_get_time_with_tz_fold(qzenv*, const void* v, i32* err) {
  return fixed<false>(v, err, 0, [](const void* x) {
    return qztime_time_tz_get_hash_fold(reinterpret_cast<const qztime*>(at(x, 4)));
  });
}
QZ_API u32 hc_get_datetime_with_tz_fold(qzenv* env, const void* v, i32* err) {
  return fixed<false>(v, err, 0, [env](const void* x) {
    return qztime_datetime_tz_get_hash_fold(reinterpret_cast<const qztime*>(at(x, 4)), dta_var_get_compatible_mode(env));
  });
}
// The word at offset 4 is shifted past the one at offset 8: 2 and 3 give 3 | 32 = 35.
QZ_API u32 hc_get_ivym_fold(qzenv*, const void* v, i32* err) {
  return fixed<false>(v, err, 0, [](const void* x) { return le32(at(x, 8)) | (le32(at(x, 4)) << 4); });
}
// Four words are packed 6 bits apart, the last one lowest: 1, 2, 3, 4 from offset 4 on give 4 +
// 192 + 8192 + 262144 = 270532.
QZ_API u32 hc_get_ivdt_fold(qzenv*, const void* v, i32* err) {
  return fixed<false>(v, err, 0, [](const void* x) {
    return le32(at(x, 16)) | (le32(at(x, 12)) << 6) | (le32(at(x, 8)) << 12) | (le32(at(x, 4)) << 18);
  });
}
// Only the four bytes at offset 16 enter, where the FNV-1a form takes node, partition and row.
QZ_API u32 hc_get_rowid_fold(qzenv*, const void* v, i32* err) {
  return fixed<false>(v, err, 0, [](const void* x) { return le32(at(x, 16)); });
}

QZ_API u32 hc_get_varlen_cs_fold(qzenv*, const void* v, i32* err) {
  *err = 0;
  return null_state(state(v)) ? 0 : varlen_trim(str(v), 0xFFu);
}
QZ_API u32 hc_get_binary_fold_in_sqlserver_mode(qzenv*, const void* v, i32* err) {
  *err = 0;
  return null_state(state(v)) ? 0 : varlen_trim(str(v), 0xDFu);
}
QZ_API u32 hc_get_varlen_ncs_fold(qzenv* env, const void* v, i32* err) {
  *err = 0;
  // An empty string gives 0 here; one of blanks goes on with length 0 and gives 1.
  if (null_state(state(v)) || str(v)->len == 0) return 0;
  const u8* b = str_bytes(str(v));
  return hc_get_varlen_fold_ncs_low(env, b, bfd::trim_blanks(b, str(v)->len));
}
QZ_API u32 hc_get_varlen_cs_fold_fnv1a(qzenv*, const void* v, i32* err) {
  *err = 0;
  return null_state(state(v)) ? 0 : bfd::fnv1a_str(str_bytes(str(v)), str(v)->len);
}
QZ_API u32 hc_get_varlen_ncs_fold_fnv1a(qzenv* env, const void* v, i32* err) {
  *err = 0;
  if (null_state(state(v)) || str(v)->len == 0) return 0;
  const u8* b = str_bytes(str(v));
  return hc_get_varlen_fold_ncs_low_fnv1a(env, b, bfd::trim_blanks(b, str(v)->len));
}

// ---- LOB getters -----------------------------------------------------------------------

QZ_API u32 hc_get_lob_cs_fold(qzenv* env, const void* v, u32 clob, i32* err) {
  return lob_getter(env, v, clob, err, lob_fold::CS);
}
QZ_API u32 hc_get_lob_ncs_fold(qzenv* env, const void* v, u32 clob, i32* err) {
  return lob_getter(env, v, clob, err, lob_fold::NCS);
}
QZ_API u32 hc_get_lob_cs_fold_fnv1a(qzenv* env, const void* v, u32 clob, i32* err) {
  return lob_getter(env, v, clob, err, lob_fold::CS_FNV);
}
QZ_API u32 hc_get_lob_ncs_fold_fnv1a(qzenv* env, const void* v, u32 clob, i32* err) {
  return lob_getter(env, v, clob, err, lob_fold::NCS_FNV);
}
QZ_API u32 hc_get_ninv_lob_cs_fold(qzenv* env, const void* v, u32 clob, i32* err) {
  return ninv_getter(env, v, clob, err, lob_fold::CS);
}
QZ_API u32 hc_get_ninv_lob_ncs_fold(qzenv* env, const void* v, u32 clob, i32* err) {
  return ninv_getter(env, v, clob, err, lob_fold::NCS);
}
QZ_API u32 hc_get_ninv_lob_cs_fold_fnv1a(qzenv* env, const void* v, u32 clob, i32* err) {
  return ninv_getter(env, v, clob, err, lob_fold::CS_FNV);
}
QZ_API u32 hc_get_ninv_lob_ncs_fold_fnv1a(qzenv* env, const void* v, u32 clob, i32* err) {
  return ninv_getter(env, v, clob, err, lob_fold::NCS_FNV);
}

// The macros below write getters with the three-parameter shape the selectors hand out, fixing the
// `clob` argument that the shared workers take.
#define QZ_LOB_PAIR(name, worker)                                                                          \
  QZ_API u32 hc_get_blob_##name(qzenv* env, const void* v, i32* err) { return worker(env, v, 0, err); }    \
  QZ_API u32 hc_get_clob_##name(qzenv* env, const void* v, i32* err) { return worker(env, v, 1, err); }
QZ_LOB_PAIR(cs_fold, hc_get_lob_cs_fold)
QZ_LOB_PAIR(ncs_fold, hc_get_lob_ncs_fold)
QZ_LOB_PAIR(cs_fold_fnv1a, hc_get_lob_cs_fold_fnv1a)
QZ_LOB_PAIR(ncs_fold_fnv1a, hc_get_lob_ncs_fold_fnv1a)
#undef QZ_LOB_PAIR
#define QZ_NINV_PAIR(name, worker)                                                                              \
  QZ_API u32 hc_get_ninv_blob_##name(qzenv* env, const void* v, i32* err) { return worker(env, v, 0, err); }    \
  QZ_API u32 hc_get_ninv_clob_##name(qzenv* env, const void* v, i32* err) { return worker(env, v, 1, err); }
QZ_NINV_PAIR(cs_fold, hc_get_ninv_lob_cs_fold)
QZ_NINV_PAIR(ncs_fold, hc_get_ninv_lob_ncs_fold)
QZ_NINV_PAIR(cs_fold_fnv1a, hc_get_ninv_lob_cs_fold_fnv1a)
QZ_NINV_PAIR(ncs_fold_fnv1a, hc_get_ninv_lob_ncs_fold_fnv1a)
#undef QZ_NINV_PAIR

// ---- FNV-1a family ---------------------------------------------------------------------

QZ_API u32 hc_get_int_fnv1_fold_low(i32 value) {
  // Takes a bare integer, so NULL does not arise. bfd::fnv1a_str strips trailing 0x20 bytes of the
  // image: on a little-endian host 0x20200041 is 41 00 20 20 and folds as two bytes to 0x0041. The
  // node getter goes through the same call, which keeps the two in agreement.
  u8 b[4];
  std::memcpy(b, &value, 4);
  return bfd::fnv1a_str(b, 4);
}
QZ_API u32 hc_get_int64_fnv1_fold_low(i64 value) {
  u8 b[8];
  std::memcpy(b, &value, 8);
  return bfd::fnv1a_str(b, 8);
}
QZ_API u32 hc_get_int_fnv1_fold(qzenv*, const void* v, i32* err) {
  return fixed<true>(v, err, NF, [](const void* x) { return bfd::fnv1a_str(at(x, 4), 4); });
}
QZ_API u32 hc_get_int64_fnv1_fold(qzenv*, const void* v, i32* err) {
  return fixed<true>(v, err, NF, [](const void* x) { return bfd::fnv1a_str(at(x, 8), 8); });
}
QZ_API u32 hc_get_dec_fnv1_fold(qzenv*, const void* v, i32* err) {
  return fixed<true>(v, err, NF, [](const void* x) {
    const xdec* d = reinterpret_cast<const xdec*>(at(x, 4));
    // Starts at the exponent byte, which bfd::dec_fold leaves out, and limits the length to
    // XDEC_MAX_STORED_LEN.
    return bfd::fnv1a_str(d->value, d->len > XDEC_MAX_STORED_LEN ? XDEC_MAX_STORED_LEN : d->len);
  });
}
QZ_API u32 hc_get_double_fnv1_fold(qzenv*, const void* v, i32* err) {
  return fixed<false>(v, err, NF, [](const void* x) {
    double d;
    std::memcpy(&d, at(x, 8), 8);
    // -0.0 compares equal to 0.0, so this assignment clears its sign bit before the bytes are
    // hashed.
    if (d == 0.0) d = 0.0;
    u8 b[8];
    std::memcpy(b, &d, 8);
    return bfd::fnv1a_str(b, 8);
  });
}
QZ_API u32 hc_get_datetime_fnv1_fold(qzenv*, const void* v, i32* err) {
  return fixed<true>(v, err, NF, [](const void* x) { return bfd::fnv1a_str(at(x, 4), 10); });
}
QZ_API u32 hc_get_time_fnv1_fold(qzenv*, const void* v, i32* err) {
  return fixed<false>(v, err, NF, [](const void* x) { return bfd::fnv1a_str(at(x, 8), 6); });
}
QZ_API u32 hc_get_ivym_fnv1_fold(qzenv*, const void* v, i32* err) {
  return fixed<false>(v, err, NF, [](const void* x) {
    // The words are hashed in the order of offsets 8, 12 and 4, so the image is built by hand;
    // that order is part of the fold's value.
    u8 b[12];
    std::memcpy(b, at(x, 8), 4);      // month
    std::memcpy(b + 4, at(x, 12), 4); // type word
    std::memcpy(b + 8, at(x, 4), 4);  // year
    return bfd::fnv1a_str(b, 12);
  });
}
QZ_API u32 hc_get_ivdt_fnv1_fold(qzenv*, const void* v, i32* err) {
  return fixed<false>(v, err, NF, [](const void* x) { return bfd::fnv1a_str(at(x, 4), 24); });
}
QZ_API u32 hc_get_time_with_tz_fnv1_fold(qzenv*, const void* v, i32* err) {
  return fixed<false>(v, err, NF, [](const void* x) {
    return qztime_time_tz_get_hash_fold_fnv1a(reinterpret_cast<const qztime*>(at(x, 4)));
  });
}
QZ_API u32 hc_get_datetime_with_tz_fnv1_fold(qzenv* env, const void* v, i32* err) {
  return fixed<false>(v, err, NF, [env](const void* x) {
    return qztime_datetime_tz_get_hash_fold_fnv1a(reinterpret_cast<const qztime*>(at(x, 4)),
                                                  dta_var_get_compatible_mode(env));
  });
}
QZ_API u32 hc_get_rowid_fnv1_fold(qzenv*, const void* v, i32* err) {
  return fixed<false>(v, err, NF, [](const void* x) {
    // The image is written byte by byte, high byte first: 2 bytes of node, 4 of partition and the
    // low 6 of row, 12 in all. Padding in the struct and the host's byte order therefore do not
    // show in the fold.
    qzrd rd;
    std::memcpy(&rd, at(x, 8), sizeof rd);
    u8 img[12];
    img[0] = static_cast<u8>(rd.node >> 8);
    img[1] = static_cast<u8>(rd.node);
    for (int i = 0; i < 4; ++i) img[2 + i] = static_cast<u8>(rd.partition >> (24 - 8 * i));
    const u64 row = static_cast<u64>(rd.row);
    for (int i = 0; i < 6; ++i) img[6 + i] = static_cast<u8>(row >> (40 - 8 * i));
    // bfd::fnv1a is called directly, so a last byte of 0x20, as with row 32, is not trimmed.
    return bfd::fnv1a(img, 12);
  });
}

// ---- Selectors -------------------------------------------------------------------------

namespace {

inline bool fnv_on() { return global_dta_var.fnv1a_hash == 1; }
inline bool cs() { return global_dta_var.case_sensitive != 0; }

// Fixed-width types get the plain getter from hc_get_fold_fun even when the FNV-1a setting is on;
// of the selectors only hc_get_fold_fnv1_fun hands out their FNV-1a forms.
hc_fold_fn fixed_plain(u16 t) {
  switch (t) {
    case 3: case 5: case 6: case 13: case 29: return hc_get_l4_fold;
    case 7: case 10: return hc_get_int_fold;
    case 8: return hc_get_int64_fold;
    case 9: case 24: case 25: return hc_get_dec_fold;
    case 11: return hc_get_double_fold;
    case 14: case 16: case 26: return hc_get_datetime_fold;
    case 15: return hc_get_time_fold;
    case 20: return hc_get_ivym_fold;
    case 21: return hc_get_ivdt_fold;
    case 22: return hc_get_time_with_tz_fold;
    case 23: case 27: return hc_get_datetime_with_tz_fold;
    case 28: return hc_get_rowid_fold;
    default: return nullptr;
  }
}

hc_fold_fn strings(bool fnv) {
  if (fnv) return cs() ? hc_get_varlen_cs_fold_fnv1a : hc_get_varlen_ncs_fold_fnv1a;
  return cs() ? hc_get_varlen_cs_fold : hc_get_varlen_ncs_fold;
}
hc_fold_fn blobs(bool fnv) {
  if (fnv) return cs() ? hc_get_blob_cs_fold_fnv1a : hc_get_blob_ncs_fold_fnv1a;
  return cs() ? hc_get_blob_cs_fold : hc_get_blob_ncs_fold;
}
hc_fold_fn clobs(bool fnv) {
  if (fnv) return cs() ? hc_get_clob_cs_fold_fnv1a : hc_get_clob_ncs_fold_fnv1a;
  return cs() ? hc_get_clob_cs_fold : hc_get_clob_ncs_fold;
}
hc_fold_fn binaries(qzenv* env, bool fnv) {
  // Mode 3 is tested first, so the same getter answers for both families.
  if (dta_var_get_compatible_mode(env) == 3) return hc_get_binary_fold_in_sqlserver_mode;
  return fnv ? hc_get_varlen_cs_fold_fnv1a : hc_get_varlen_cs_fold;
}

}  // namespace

QZ_API hc_fold_fn hc_get_fold_fun(qzenv* env, u32 type) {
  // Only the low 16 bits of `type` select: 0x1000C is treated as 12.
  const u16 t = static_cast<u16>(type);
  switch (t) {
    case 0: case 1: case 2: return strings(fnv_on());
    case 12: return blobs(fnv_on());
    case 17: case 18: return binaries(env, fnv_on());
    case 19: return clobs(fnv_on());
    default: return fixed_plain(t);
  }
}

QZ_API hc_fold_fn hc_get_ninv_fold_fun(qzenv* env, u32 type) {
  const u16 t = static_cast<u16>(type);
  if (t == 12) {
    if (fnv_on()) return cs() ? hc_get_ninv_blob_cs_fold_fnv1a : hc_get_ninv_blob_ncs_fold_fnv1a;
    return cs() ? hc_get_ninv_blob_cs_fold : hc_get_ninv_blob_ncs_fold;
  }
  if (t == 19) {
    if (fnv_on()) return cs() ? hc_get_ninv_clob_cs_fold_fnv1a : hc_get_ninv_clob_ncs_fold_fnv1a;
    return cs() ? hc_get_ninv_clob_cs_fold : hc_get_ninv_clob_ncs_fold;
  }
  // Types other than 12 and 19 have no descriptor form and take the ordinary choice.
  return hc_get_fold_fun(env, type);
}

QZ_API hc_fold_fn hc_get_fold_fnv1_fun(qzenv* env, u32 type) {
  // The FNV-1a setting is not read here: the family is fixed, while case sensitivity still follows
  // the process setting.
  const u16 t = static_cast<u16>(type);
  switch (t) {
    case 0: case 1: case 2: return strings(true);
    case 3: case 5: case 6: case 7: case 10: case 13: case 29: return hc_get_int_fnv1_fold;
    case 8: return hc_get_int64_fnv1_fold;
    case 9: case 24: case 25: return hc_get_dec_fnv1_fold;
    case 11: return hc_get_double_fnv1_fold;
    case 12: return blobs(true);
    case 14: case 16: case 26: return hc_get_datetime_fnv1_fold;
    case 15: return hc_get_time_fnv1_fold;
    case 17: case 18: return binaries(env, true);
    case 19: return clobs(true);
    case 20: return hc_get_ivym_fnv1_fold;
    case 21: return hc_get_ivdt_fnv1_fold;
    case 22: return hc_get_time_with_tz_fnv1_fold;
    case 23: case 27: return hc_get_datetime_with_tz_fnv1_fold;
    case 28: return hc_get_rowid_fnv1_fold;
    default: return nullptr;
  }
}
