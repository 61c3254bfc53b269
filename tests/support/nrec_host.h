// The test host of the row readers: record navigation hooks answered by
// the reference record reader (nrec_oracle.h), out-of-row values fetched
// from a table the test fills, and the object-table item offsets.  Install
// one NrecHost for the duration of a test.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "nrec_oracle.h"
#include "qz/row.h"

namespace qz_test {

// Answers the row readers' record hooks from a reference decode, so a reader's result can be
// compared with an independent one. Construction fills the hook slots. Each field hook then
// decodes the whole record afresh through one shared routine, while out-of-row bytes are looked up
// in a table. State is static because the hooks are plain functions with no object to reach.
// Destruction nulls the slots instead of restoring earlier ones, so two hosts must not overlap.
struct NrecHost {
  static inline std::map<std::string, std::vector<u8>> outtext;  // reference bytes -> value
  // Neither constructor nor destructor resets this, so a value set by one test carries over to the
  // next.
  static inline u32 rowinfo_len = 21;
  static inline long calls_from_start = 0, calls_from_prev = 0;

  static const u8* answer(const tuple4_row_desc* d, const u8* rec, u16 field, u16* len, i32* oor, u16* off) {
    // The size comes from the record's own prefix, so the decoder's length check cannot fail here;
    // zero encrypted widths select the plain ones.
    const OracleRec o = oracle_decode(*d, rec, (u32{rec[0] & 0x7Fu} << 8) | rec[1], rowinfo_len,
                                      [](u16) { return 0u; });
    *oor = 0;
    if (!o.error.empty() || field >= o.cols.size()) {
      *len = 0x1234;  // nothing located: not a NULL answer
      return nullptr;
    }
    const OracleField& f = o.cols[field];
    if (!f.stored) {
      const tuple4_col& c = d->cols[field];
      *len = c.default_len;
      return c.default_len == 0xFFFE ? nullptr : c.default_rec;
    }
    if (f.state == 3) {
      *len = 0xFFFE;
      return nullptr;
    }
    *oor = f.state == 1 ? 1 : 0;
    *len = static_cast<u16>(f.bytes.size());
    // Written only for a stored, non-NULL field; defaults and NULLs leave the caller's offset
    // untouched.
    if (off != nullptr) *off = static_cast<u16>(f.offset);
    return rec + f.offset;
  }
  static const u8* fld(qzenv*, const tuple4_row_desc* d, const u8* rec, u16 field, u8*, u16* len, i32* oor) {
    return answer(d, rec, field, len, oor, nullptr);
  }
  static const u8* fld_start(qzenv*, const tuple4_row_desc* d, const u8* rec, u16 field, u8*, u16* off, u16* len,
                             u16* second, i32* oor, i32) {
    ++calls_from_start;
    *second = 0;
    return answer(d, rec, field, len, oor, off);
  }
  // The unnamed position arguments are ignored, so a wrong one from the caller does not change the
  // answer; only the counter tells this path from fld_start.
  static const u8* fld_next(qzenv*, const tuple4_row_desc* d, const u8* rec, u16 field, u8*, u16* len, u16, u16, u16,
                            u16* off, u16* second, i32* oor, i32) {
    ++calls_from_prev;
    *second = 0;
    return answer(d, rec, field, len, oor, off);
  }
  static i32 fetch(qzenv*, u8* scratch, u32 cap, const u8* stored, u16 n, u16* vlen, const cyt_col_info*) {
    const auto it = outtext.find(std::string(reinterpret_cast<const char*>(stored), n));
    // An unknown key or a value larger than cap fails before scratch or vlen is written.
    if (it == outtext.end() || it->second.size() > cap) return -7002;
    std::memcpy(scratch, it->second.data(), it->second.size());
    *vlen = static_cast<u16>(it->second.size());
    return 0;
  }
  static u32 oid_off(const tuple4_row_desc* d, const u8* rec) {
    return trailer_start(d, rec);
  }
  static u32 rowinfo_off(const tuple4_row_desc* d, const u8* rec) {
    return trailer_start(d, rec) + (d->oid_absent ? 0 : 16);
  }
  // Counts back from the record end, and fits only object-table records with the roll-pointer
  // trailer. With a row number, an object id, no extra transaction id and 21 row-info bytes, the
  // trailer is 13+6+21+16 = 56, so a 200-byte record has its id at 144 and row info at 160.
  static u32 trailer_start(const tuple4_row_desc* d, const u8* rec) {
    const u32 len = (u32{rec[0] & 0x7Fu} << 8) | rec[1];
    return len - (13 + (d->no_row_no ? 0 : 6) + (d->extra_trx ? 6 : 0) + rowinfo_len + (d->oid_absent ? 0 : 16));
  }

  NrecHost() {
    set(TUPLE4_HOOK_FLD, &fld);
    set(TUPLE4_HOOK_FLD_LOCATE, &fld_start);
    set(TUPLE4_HOOK_FLD_NEXT, &fld_next);
    set(TUPLE4_HOOK_OUTTEXT, &fetch);
    set(TUPLE4_HOOK_OID_OFF, &oid_off);
    set(TUPLE4_HOOK_ROWINFO_OFF, &rowinfo_off);
    calls_from_start = calls_from_prev = 0;
  }
  ~NrecHost() {
    for (int s : {TUPLE4_HOOK_FLD, TUPLE4_HOOK_FLD_LOCATE, TUPLE4_HOOK_FLD_NEXT, TUPLE4_HOOK_OUTTEXT,
                  TUPLE4_HOOK_OID_OFF, TUPLE4_HOOK_ROWINFO_OFF})
      global_dta_hook.slot[s] = nullptr;
    outtext.clear();
  }
  NrecHost(const NrecHost&) = delete;
  NrecHost& operator=(const NrecHost&) = delete;

 private:
  // The cast drops the signature, so each function must match exactly the type its slot is called
  // through.
  template <class F>
  static void set(int slot, F f) {
    global_dta_hook.slot[slot] = reinterpret_cast<dta_hook_fn>(f);
  }
};

}  // namespace qz_test
