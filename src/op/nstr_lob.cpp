// LOB locators of string values: the two locator forms (in memory, in a
// record) and the moves between them, in-row locators built from bytes,
// and the end-point sequence carried in the top 16 bits of the blob id.
//
// Memory form: kind (1), blob id (8, little-endian), in-row length N (4),
// 8 bytes, the 26-byte extension at 21, in-row data from 47.  Record form:
// kind 1 the 13-byte header and the N data bytes; kind 2 21 bytes; kind 4
// the 21 bytes and the extension's last 8.
#include <cstring>

#include "calc/qzrd.h"
#include "op/nstr.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/nstr.h"

namespace {
constexpr u8 LOB_KIND_NO_TAIL = 4;  // a locator kind without the 8-byte tail
constexpr u32 REC_MAX = 65534;      // longest record field
constexpr u32 EP_SHIFT = 48;

// The fields sit at odd offsets (the in-row length is at 9), so they are read and written by
// memcpy rather than through a cast pointer.
u32 rd32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
u64 rd64(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}
void wr32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
void wr64(u8* p, u64 v) { std::memcpy(p, &v, 8); }

using lob_check_fn = i32 (*)(qzenv*, const u8*, u32, i32);

// Without a hook each locator passes. Callers take a negative result as the error code.
i32 lob_check(qzenv* env, const u8* bytes, u32 len, i32 flag) {
  auto fn = reinterpret_cast<lob_check_fn>(global_dta_hook.slot[DTA_HOOK_LOB_CHECK]);
  return fn == nullptr ? 0 : fn(env, bytes, len, flag);
}

}  // namespace

// The kind byte must be set before this call, because it decides whether the tail is zeroed.
QZ_API void nstr_lob_fill_extend_data_invalid(u8* locator) {
  std::memset(locator + NSTR_LOB_EXT_ID, 0xFF, 4);
  std::memset(locator + NSTR_LOB_EXT_NO, 0xFF, 2);
  qzrd_to_bin(qzrd_undef_create(), locator + NSTR_LOB_EXT_ROWID);
  // For kind 4 the tail is left alone here; dop_lob_data_from_rec() copies it from the record
  // after this call.
  if (locator[NSTR_LOB_KIND] != LOB_KIND_NO_TAIL) std::memset(locator + NSTR_LOB_EXT_TAIL, 0, 8);
}

// Bytes dop_lob_data_to_rec() writes for a full copy: an in-row locator with N = 100 gives 113. An
// unknown kind gives 0.
QZ_API u32 dop_lob_size_calc_to_rec(const u8* locator) {
  switch (locator[0]) {
    case DOP_LOB_IN_ROW: return DOP_LOB_REC_HDR_LEN + rd32(locator + NSTR_LOB_DATA_LEN);
    case DOP_LOB_OUT_ROW: return DOP_LOB_REC_OUT_LEN;
    case DOP_LOB_OUT_ROW_EXT: return DOP_LOB_REC_EXT_LEN;
    default: return 0;
  }
}

// Size of the memory form, or 0 for a record too short for its kind. In-row values grow by 34
// bytes, so a 113-byte record needs 147.
QZ_API u32 dop_lob_size_calc_from_rec(const u8* rec, u32 rec_len) {
  if (rec_len == 0) return 0;
  switch (rec[0]) {
    case DOP_LOB_IN_ROW:
      // The length test comes first: it makes N readable and keeps the subtraction from wrapping.
      // An N smaller than the bytes present is accepted.
      if (rec_len < DOP_LOB_REC_HDR_LEN || rd32(rec + NSTR_LOB_DATA_LEN) > rec_len - DOP_LOB_REC_HDR_LEN) return 0;
      if (rec_len > 0xFFFFFFFFu - (DOP_LOB_MEM_LEN - DOP_LOB_REC_HDR_LEN)) return 0;
      return rec_len + (DOP_LOB_MEM_LEN - DOP_LOB_REC_HDR_LEN);
    case DOP_LOB_OUT_ROW: return rec_len < DOP_LOB_REC_OUT_LEN ? 0 : DOP_LOB_MEM_LEN;
    case DOP_LOB_OUT_ROW_EXT: return rec_len < DOP_LOB_REC_EXT_LEN ? 0 : DOP_LOB_MEM_LEN;
    // An unknown kind still gets a full header, which dop_lob_data_from_rec() fills with just the
    // kind byte and the invalid extension.
    default: return DOP_LOB_MEM_LEN;
  }
}

// Stricter than dop_lob_size_calc_from_rec(): the record must have exactly the length its kind
// calls for. In-row N = 100 in a 120-byte record passes there but gives 0 here, where 113 is
// required.
QZ_API u32 dop_lob_size_calc_from_rec_for_qzdul(const u8* rec, u32 rec_len) {
  if (rec_len == 0) return 0;
  switch (rec[0]) {
    case DOP_LOB_IN_ROW: {
      if (rec_len < DOP_LOB_REC_HDR_LEN) return 0;
      const u32 n = rd32(rec + NSTR_LOB_DATA_LEN);
      if (n == 0xFFFFFFFFu || static_cast<u64>(n) + DOP_LOB_REC_HDR_LEN != rec_len) return 0;
      return rec_len + (DOP_LOB_MEM_LEN - DOP_LOB_REC_HDR_LEN);
    }
    case DOP_LOB_OUT_ROW: return rec_len == DOP_LOB_REC_OUT_LEN ? DOP_LOB_MEM_LEN : 0;
    case DOP_LOB_OUT_ROW_EXT: return rec_len == DOP_LOB_REC_EXT_LEN ? DOP_LOB_MEM_LEN : 0;
    default: return DOP_LOB_MEM_LEN;
  }
}

// rec needs room for dop_lob_size_calc_to_rec() bytes. header_only shortens the in-row form only;
// the other kinds are written in full.
QZ_API u32 dop_lob_data_to_rec(u8* rec, const u8* locator, i32 header_only) {
  switch (locator[0]) {
    case DOP_LOB_OUT_ROW:
      std::memcpy(rec, locator, DOP_LOB_REC_OUT_LEN);
      return DOP_LOB_REC_OUT_LEN;
    case DOP_LOB_OUT_ROW_EXT:
      std::memcpy(rec, locator, DOP_LOB_REC_OUT_LEN);
      // The tail sits at the end of the 26-byte extension in memory but directly after the first
      // 21 bytes in the record.
      std::memcpy(rec + DOP_LOB_REC_OUT_LEN, locator + NSTR_LOB_EXT_TAIL, 8);
      return DOP_LOB_REC_EXT_LEN;
    case DOP_LOB_IN_ROW: {
      std::memcpy(rec, locator, DOP_LOB_REC_HDR_LEN);
      if (header_only != 0) return DOP_LOB_REC_HDR_LEN;
      const u32 n = rd32(locator + NSTR_LOB_DATA_LEN);
      // The data moves from offset 47 to offset 13, as the record form leaves out the 8 bytes and
      // the extension.
      std::memcpy(rec + DOP_LOB_REC_HDR_LEN, locator + NSTR_LOB_HDR_LEN, n);
      return DOP_LOB_REC_HDR_LEN + n;
    }
    default:
      return 0;
  }
}

// locator must hold dop_lob_size_calc_from_rec() bytes. A result of 0 means the record was refused
// and locator was not written.
QZ_API u32 dop_lob_data_from_rec(u8* locator, const u8* rec, u32 rec_len) {
  const u32 size = dop_lob_size_calc_from_rec(rec, rec_len);
  if (size == 0) return 0;
  switch (rec[0]) {
    case DOP_LOB_IN_ROW:
      std::memcpy(locator, rec, DOP_LOB_REC_HDR_LEN);
      // The record has no counterpart for these 8 bytes, so they are cleared rather than left
      // undefined.
      std::memset(locator + DOP_LOB_REC_HDR_LEN, 0, 8);
      nstr_lob_fill_extend_data_invalid(locator);
      // Copies what is left of the record rather than N bytes, in line with the returned size.
      std::memcpy(locator + NSTR_LOB_HDR_LEN, rec + DOP_LOB_REC_HDR_LEN, rec_len - DOP_LOB_REC_HDR_LEN);
      return size;
    case DOP_LOB_OUT_ROW:
    case DOP_LOB_OUT_ROW_EXT:
      std::memcpy(locator, rec, DOP_LOB_REC_OUT_LEN);
      nstr_lob_fill_extend_data_invalid(locator);
      // Has to follow the fill, which leaves the kind 4 tail unset.
      if (rec[0] == DOP_LOB_OUT_ROW_EXT) std::memcpy(locator + NSTR_LOB_EXT_TAIL, rec + DOP_LOB_REC_OUT_LEN, 8);
      return size;
    default:
      std::memset(locator, 0, DOP_LOB_MEM_LEN);
      locator[0] = rec[0];
      nstr_lob_fill_extend_data_invalid(locator);
      return size;
  }
}

// Does nothing outside a DPC system, without the hook, or when the hook answers -1.
QZ_API void nblob_blobid_append_ep_seq(u8* locator) {
  if (!is_dpc_sys()) return;
  auto fn = reinterpret_cast<dta_ep_seq_fn>(global_dta_hook.slot[DTA_HOOK_EP_SEQ]);
  if (fn == nullptr) return;
  const i32 seq = fn();
  if (seq == -1) return;
  // The cast to u16 stops a negative number from spreading over the id. Sequence 3 and id 5 give
  // 0x0003000000000005. The bits are ORed in, so an all-ones id stays all ones.
  const u64 id = rd64(locator + NSTR_LOB_ID) | static_cast<u64>(static_cast<u16>(seq)) << EP_SHIFT;
  wr64(locator + NSTR_LOB_ID, id);
}

// Keeps the low 48 bits whether or not this is a DPC system, so an all-ones id comes back as
// 0x0000FFFFFFFFFFFF.
QZ_API void nblob_blobid_remove_ep_seq(u8* locator) {
  const u64 id = rd64(locator + NSTR_LOB_ID) & ((static_cast<u64>(1) << EP_SHIFT) - 1);
  wr64(locator + NSTR_LOB_ID, id);
}

// The target is cleared before bytes is read, so bytes must not lie in the target's own buffer.
QZ_API i32 nblob_assign_const_with_blank_fl(qzenv* env, rt_memobj* mo, nstr* dst, const u8* bytes, u32 n,
                                            u32 blanks, const char* file, i32 line) {
  const u64 total = static_cast<u64>(n) + blanks;
  const u64 size = total + NSTR_LOB_HDR_LEN;
  nstr_clear(env, mo, dst);
  u8* p = dst->buf;
  // The header alone takes 47 bytes, so only a value of at most one byte stays inline.
  if (size > NSTR_INLINE_MAX) {
    p = size > 0xFFFFFFFFu ? nullptr : static_cast<u8*>(nstr_data_alloc_ex(env, mo, size, file, line));
    if (p == nullptr) {
      dst->state = DOP_STATE_NULL;
      qzerr_stk_push(env, EC_OUT_OF_MEMORY, "nblob_assign_const_with_blank_fl", 5);
      return EC_OUT_OF_MEMORY;
    }
  }
  std::memset(p, 0, NSTR_LOB_HDR_LEN);
  // Set before the extension is filled, since that step reads the kind.
  p[NSTR_LOB_KIND] = DOP_LOB_IN_ROW;
  wr64(p + NSTR_LOB_ID, ~static_cast<u64>(0));
  wr32(p + NSTR_LOB_DATA_LEN, static_cast<u32>(total));
  nstr_lob_fill_extend_data_invalid(p);
  if (n != 0) std::memcpy(p + NSTR_LOB_HDR_LEN, bytes, n);
  if (blanks != 0) std::memset(p + NSTR_LOB_HDR_LEN + n, ' ', blanks);
  dst->data = p;
  dst->state = DOP_STATE_VALUE;
  dst->len = static_cast<u32>(size);
  dst->n_blank = 0;
  dst->memobj = nullptr;
  return 0;
}

QZ_API i32 nblob_assign_const(qzenv* env, rt_memobj* mo, nstr* dst, const u8* bytes, u32 n) {
  return nblob_assign_const_with_blank_fl(env, mo, dst, bytes, n, 0, "op/nstr_lob", __LINE__);
}

QZ_API i32 nstr_lob_assign_const_ex_fl(qzenv* env, rt_memobj* mo, nstr* dst, const u8* rec, u32 len,
                                       const char* file, i32 line) {
  nstr_clear(env, mo, dst);
  // Flag 1 goes with the record form; nstr_lob_to_rec_fld() passes 0 for the memory form.
  const i32 rc = lob_check(env, rec, len, 1);
  if (rc < 0) {
    qzerr_stk_push(env, rc, "nstr_lob_assign_const_ex_fl", 5);
    return rc;
  }
  const u32 size = dop_lob_size_calc_from_rec(rec, len);
  // The target has already been cleared, so it is left as NULL.
  if (size == 0) return -1;
  u8* p = dst->buf;
  if (size > NSTR_INLINE_MAX) {
    p = static_cast<u8*>(nstr_data_alloc_ex(env, mo, size, file, line));
    if (p == nullptr) {
      dst->state = DOP_STATE_NULL;
      qzerr_stk_push(env, EC_OUT_OF_MEMORY, "nstr_lob_assign_const_ex_fl", 5);
      return EC_OUT_OF_MEMORY;
    }
  }
  dop_lob_data_from_rec(p, rec, len);
  dst->data = p;
  dst->state = DOP_STATE_VALUE;
  dst->len = size;
  dst->n_blank = 0;
  dst->memobj = nullptr;
  // Works on the finished copy, so the caller's record keeps its id as it was.
  nblob_blobid_append_ep_seq(p);
  return 0;
}

QZ_API u32 nstr_lob_calc_rec_len(const u8* locator) { return dop_lob_size_calc_to_rec(locator); }

// Returns the record length, 0xFFFF when the locator is refused and REC_MAX when the record is too
// long; *code tells these apart from a normal length. dest needs room for nstr_lob_calc_rec_len()
// bytes even in the too-long case.
QZ_API u32 nstr_lob_to_rec_fld(qzenv* env, const nstr* value, u8* dest, i32* code) {
  *code = 0;
  const u8* loc = nstr_bytes(value);
  i32 rc = lob_check(env, loc, value->len, 0);
  // The minimum length is tested first, so the header can be read and the subtraction cannot wrap.
  // N must fit in what follows the 47-byte header.
  if (rc >= 0 && (value->len < DOP_LOB_MEM_LEN ||
                  (loc[0] == DOP_LOB_IN_ROW &&
                   rd32(loc + NSTR_LOB_DATA_LEN) > value->len - DOP_LOB_MEM_LEN)))
    rc = EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  if (rc < 0) {
    *code = rc;
    qzerr_stk_push(env, rc, "nstr_lob_to_rec_fld", 5);
    return 0xFFFF;
  }
  const u32 n = dop_lob_data_to_rec(dest, loc, 0);
  // The sequence is taken off the record copy only, not the value. For an unknown kind n is 0 and
  // dest is unwritten, so there is no id to change.
  if (n != 0) nblob_blobid_remove_ep_seq(dest);
  if (n > REC_MAX) {
    *code = EC_TOO_LONG_STRING;
    qzerr_stk_push(env, EC_TOO_LONG_STRING, "nstr_lob_to_rec_fld", 5);
    return REC_MAX;
  }
  return n;
}

// Gives 13 bytes for an in-row locator and the whole 21 or 29 bytes for the out-of-row kinds.
QZ_API u32 nstr_lob_hdr_to_rec_fld(const u8* locator, u8* dest) {
  const u32 n = dop_lob_data_to_rec(dest, locator, 1);
  if (n != 0) nblob_blobid_remove_ep_seq(dest);
  return n;
}
