// String column folds: the case-insensitive members, the four with-blank
// twins that fold a value with its counted trailing blanks written out,
// the exchange of a member for its twin, and the case-insensitive FNV-1a
// raw-byte fold.
#include <cstring>

#include "bop/bfd_fold.h"
#include "os/qzenv.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/mem.h"

namespace {

// Two row frames drive these members. plain_frame drops trailing blanks and gives 0 for NULL;
// with_blank_frame rebuilds a value with its counted blanks and gives BFD_FNV1A_NULL_FOLD for NULL
// in both families. The rebuilt value goes into an area of this many bytes shared by the rows of
// the call, or into a block when it is longer, and only that frame reports failure, when no block
// can be had. bfd_varlen_adjust_with_blank swaps a member of the first sort for its twin of the
// second.
constexpr u32 BLANK_AREA = 2048;

inline const bdta3_str_cell* str_at(const bdta3_coldata* d, u32 r) {
  return static_cast<const bdta3_str_cell*>(d->values) + r;
}

inline bool present(const bdta3_col* col, u32 r) { return col->all_present != 0 || col->data->null_flags[r] == 1; }

// The blank-insensitive frame (no same-row shortcut).
template <typename Fold>
i32 plain_frame(bdta3_col* col, u32 n, u32* out, Fold fold) {
  const u16* sel = col->selector;
  for (u32 i = 0; i < n; ++i) {
    const u32 r = sel != nullptr ? sel[i] : i;
    out[i] = present(col, r) ? fold(str_at(col->data, r)) : 0;
  }
  return 0;
}

// An empty value gives 0, but one made of blanks trims to length 0 and gives 1, the low fold's
// answer for no bytes.
u32 ncs_trimmed(qzenv* env, const bdta3_str_cell* c) {
  if (c->data == nullptr || c->len == 0) return 0;
  return hc_get_varlen_fold_ncs_low(env, c->data, bfd::trim_blanks(c->data, c->len));
}

// Here a value of blanks gives 0, the same as an empty one.
u32 ncs_fnv1a_trimmed(qzenv* env, const bdta3_str_cell* c) {
  if (c->data == nullptr || c->len == 0) return 0;
  return hc_get_varlen_fold_ncs_low_fnv1a(env, c->data, bfd::trim_blanks(c->data, c->len));
}

// One byte is returned before trimming, so a single blank gives 0x20 while two blanks trim to
// nothing and give 1.
u32 cs_trimmed(const bdta3_str_cell* c) {
  if (c->data == nullptr || c->len == 0) return 0;
  if (c->len == 1) return c->data[0];
  return bfd::engine_cs(c->data, bfd::trim_blanks(c->data, c->len));
}

enum class fold_kind { CS, CS_FNV, NCS, NCS_FNV };

// Fold of a present cell without counted blanks (as the blank-insensitive
// member of the same case and family), and of an expanded value.
u32 fold_plain(qzenv* env, fold_kind k, const bdta3_str_cell* c) {
  switch (k) {
    case fold_kind::CS: return cs_trimmed(c);
    case fold_kind::CS_FNV: return c->data == nullptr ? 0 : bfd::fnv1a_str(c->data, c->len);
    case fold_kind::NCS: return ncs_trimmed(env, c);
    case fold_kind::NCS_FNV: return ncs_fnv1a_trimmed(env, c);
  }
  return 0;
}

// Nothing is trimmed here, which is why CS_FNV avoids bfd::fnv1a_str: that would strip the blanks
// just written. The caller passes at least two bytes; "a" with one counted blank arrives as 61 20
// and gives 0x2061.
u32 fold_whole(qzenv* env, fold_kind k, const u8* v, u32 t) {
  switch (k) {
    case fold_kind::CS: return bfd::engine_cs(v, t);
    case fold_kind::CS_FNV: return t == 2 ? bfd::u16_of(v) : bfd::fnv1a(v, t);
    case fold_kind::NCS: return hc_get_varlen_fold_ncs_low(env, v, t);
    case fold_kind::NCS_FNV: return hc_get_varlen_fold_ncs_low_fnv1a(env, v, t);
  }
  return 0;
}

// One row of a with-blank member.  False when a block could not be had.
bool with_blank_row(qzenv* env, fold_kind k, const bdta3_str_cell* c, u8* area, u32* fold) {
  if (c->n_blank == 0) {
    *fold = fold_plain(env, k, c);
    return true;
  }
  // With the bit set, three or more blanks give 0x2020 just as two do; a null env counts as the
  // bit being clear.
  if (c->len == 0) {
    // Counted blanks only: the empty string's fold, or with the session's
    // bit the one- and two-byte rules of a run of blanks.
    if (env == nullptr || (env->flags & BFD_SESS_FLAG_BLANKS) == 0) {
      *fold = 0;
      return true;
    }
    *fold = c->n_blank == 1 ? 0x20u : 0x2020u;
    return true;
  }
  if (c->data == nullptr) {
    *fold = 0;
    return true;
  }
  // The length is widened before adding because 0xFFFFFFFF + 1 would come out as 0 in 32 bits and
  // pass the size test below.
  const u64 t = static_cast<u64>(c->len) + c->n_blank;
  u8* v = area;
  if (t > BLANK_AREA) {
    // A length past 32 bits cannot be built: refused as out of memory.
    v = t > 0xFFFFFFFFull ? nullptr : static_cast<u8*>(mem_malloc_ex(env, static_cast<u32>(t), "bop/bfd", __LINE__));
    if (v == nullptr) {
      *fold = 0;
      return false;
    }
  }
  std::memcpy(v, c->data, c->len);
  std::memset(v + c->len, 0x20, c->n_blank);
  *fold = fold_whole(env, k, v, static_cast<u32>(t));
  // Only a block is freed; the area belongs to the frame and is reused by the next row.
  if (v != area) mem_free(env, v);
  return true;
}

i32 with_blank_frame(qzenv* env, bdta3_col* col, u32 n, u32* out, fold_kind k, bool shortcut, const char* name) {
  u8 area[BLANK_AREA];
  const u16* sel = col->selector;
  if (shortcut && sel != nullptr && n >= 2) {
    bool same = true;
    for (u32 i = 1; i < n && same; ++i) same = sel[i] == sel[0];
    if (same) {
      u32 f = BFD_FNV1A_NULL_FOLD;
      if (present(col, sel[0]) && !with_blank_row(env, k, str_at(col->data, sel[0]), area, &f)) {
        // On this failure only out[0] is written; the remaining entries keep what they held.
        out[0] = 0;
        qzerr_stk_push(env, EC_OUT_OF_MEMORY, name, 5);
        return EC_OUT_OF_MEMORY;
      }
      for (u32 i = 0; i < n; ++i) out[i] = f;
      return 0;
    }
  }
  for (u32 i = 0; i < n; ++i) {
    const u32 r = sel != nullptr ? sel[i] : i;
    if (!present(col, r)) {
      out[i] = BFD_FNV1A_NULL_FOLD;
      continue;
    }
    // The rows before a failing one keep their folds, the failing row gets 0, and the rows after
    // it are not written.
    if (!with_blank_row(env, k, str_at(col->data, r), area, &out[i])) {
      qzerr_stk_push(env, EC_OUT_OF_MEMORY, name, 5);
      return EC_OUT_OF_MEMORY;
    }
  }
  return 0;
}

}  // namespace

QZ_API i32 bfd_varlen_ncs(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return plain_frame(col, n, out, [env](const bdta3_str_cell* c) { return ncs_trimmed(env, c); });
}

QZ_API i32 bfd_varlen_ncs_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return plain_frame(col, n, out, [env](const bdta3_str_cell* c) { return ncs_fnv1a_trimmed(env, c); });
}

QZ_API i32 bfd_varlen_with_blank_cs(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return with_blank_frame(env, col, n, out, fold_kind::CS, true, "bfd_varlen_with_blank_cs");
}

QZ_API i32 bfd_varlen_cs_with_blank_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return with_blank_frame(env, col, n, out, fold_kind::CS_FNV, true, "bfd_varlen_cs_with_blank_fnv1a");
}

// The case-insensitive twins pass false for the shortcut, so a repeated row is folded again at
// each position.
QZ_API i32 bfd_varlen_with_blank_ncs(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return with_blank_frame(env, col, n, out, fold_kind::NCS, false, "bfd_varlen_with_blank_ncs");
}

QZ_API i32 bfd_varlen_ncs_with_blank_fnv1a(qzenv* env, bdta3_col* col, u32 n, u32* out) {
  return with_blank_frame(env, col, n, out, fold_kind::NCS_FNV, false, "bfd_varlen_ncs_with_blank_fnv1a");
}

// Members are matched by address; a pointer that is none of the four, nullptr included, comes back
// unchanged, so a second call on the result changes nothing.
QZ_API bfd_fold_fn bfd_varlen_adjust_with_blank(bfd_fold_fn fold) {
  if (fold == bfd_varlen_cs) return bfd_varlen_with_blank_cs;
  if (fold == bfd_varlen_ncs) return bfd_varlen_with_blank_ncs;
  if (fold == bfd_varlen_cs_fnv1a) return bfd_varlen_cs_with_blank_fnv1a;
  if (fold == bfd_varlen_ncs_fnv1a) return bfd_varlen_ncs_with_blank_fnv1a;
  return fold;
}

QZ_API u32 bfd_varlen_low_ncs_for_qzhash2(qzenv* env, const u8* bytes, u32 len) {
  if (bytes == nullptr || len == 0) return 0;
  // Blanks are dropped before folding, so a value of blanks gives 0 like an empty one.
  const u32 n = bfd::trim_blanks(bytes, len);
  return hc_get_varlen_fold_ncs_low_fnv1a(env, bytes, n);
}
