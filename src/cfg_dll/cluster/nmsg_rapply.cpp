// Redo-apply statistics: the latest sample of each ring, the block that
// carries one record with its history, the list of such blocks and the two
// redo-log apply blocks.
#include <cstring>

#include "cfg_dll/cluster/nmsg_wr.h"
#include "qz/errcodes.h"

namespace {

using nmsg::out;
using nmsg::wr;

constexpr i32 BAD = EC_INVALID_MESSAGE_LENGTH;
// Size of a block without history values, the u32 history count included. It must change together
// with the fields of nmsg_udp_apply_stat_fill and stat_get.
constexpr u32 STAT_FIXED = 245;
constexpr u32 PAIRS_MAX = 255;  // the parsers read the count as a byte

// The slot the latest sample lies in, or n_sample when there is none: the
// ring is empty, or a next-slot index past the ring would read outside it.
u32 latest_slot(const rapply_stat* s) {
  // Returning n_sample works as "none" because valid slots end at n_sample - 1. A next_slot equal
  // to n_sample is still accepted and means the last slot.
  if (s->n_sample == 0 || s->next_slot > s->n_sample) return s->n_sample;
  // The latest sample is one behind the next slot, wrapping at the start: with n_sample 8, a
  // next_slot of 3 gives slot 2 and a next_slot of 0 gives slot 7.
  return s->next_slot != 0 ? s->next_slot - 1 : s->n_sample - 1;
}
// Gives 0 both for a ring that is not there and for one without a usable sample, so callers cannot
// tell these from a measured 0.
template <typename T>
T sample(const rapply_stat* s, const T* ring) {
  const u32 i = latest_slot(s);
  return ring == nullptr || i >= s->n_sample ? T{0} : ring[i];
}

}  // namespace

// With no samples every output is 0, whatever the record's fields hold. The latest values come
// from the rings, not from res_last32 and res_last64, which stat_get fills from a received block.
QZ_API void rapply_stat_res_time_get(const rapply_stat* s, u64* r1, u64* r2, u64* r3, u64* r4, u32* last32,
                                     u64* last64, u64* r5, u64* r6) {
  const bool on = s->n_sample != 0;
  out(r1, on ? s->r1 : 0);
  out(r2, on ? s->r2 : 0);
  out(r3, on ? s->r3 : 0);
  out(r4, on ? s->r4 : 0);
  out(last32, sample(s, s->res_ring32));
  out(last64, sample(s, s->res_ring64));
  out(r5, on ? s->r5 : 0);
  out(r6, on ? s->r6 : 0);
}

// Follows the same rule as rapply_stat_res_time_get: zeros until there is a sample, and the latest
// value from wait_ring instead of wait_last.
QZ_API void rapply_stat_wait_time_get(const rapply_stat* s, u64* w1, u64* w2, u64* last, u64* w3) {
  const bool on = s->n_sample != 0;
  out(w1, on ? s->w1 : 0);
  out(w2, on ? s->w2 : 0);
  out(last, sample(s, s->wait_ring));
  out(w3, on ? s->w3 : 0);
}

// Here too the values read as 0 without samples. Note that a5 stands before a4 in the parameter
// list and that a5 and a8 are u32.
QZ_API void rapply_stat_apply_time_get(const rapply_stat* s, u64* a1, u64* a2, u64* a3, u32* a5, u64* a4, u32* last32,
                                       u64* last64, u64* a6, u64* a7, u32* a8) {
  const bool on = s->n_sample != 0;
  out(a1, on ? s->a1 : 0);
  out(a2, on ? s->a2 : 0);
  out(a3, on ? s->a3 : 0);
  out(a5, on ? s->a5 : 0u);
  out(a4, on ? s->a4 : 0);
  out(last32, sample(s, s->apply_ring32));
  out(last64, sample(s, s->apply_ring64));
  out(a6, on ? s->a6 : 0);
  out(a7, on ? s->a7 : 0);
  out(a8, on ? s->a8 : 0u);
}

// Unlike the three time getters, this one does not look at n_sample: its fields are reported even
// when nothing has been sampled. g5 is not among the outputs; nmsg_apply_stat_fill takes it from
// the record directly.
QZ_API void rapply_stat_get(const rapply_stat* s, char* name, u8* v8, u64* g1, u64* g2, u64* g3, u64* g4, u64* g6,
                            u32* hist_n, u64* hist, u64* t1, u64* t2) {
  // The stored name may use all 16 bytes without a terminator, so its length is searched for
  // within those 16 only. The output needs a 17th byte for the terminator.
  if (name != nullptr) nmsg::out_text(name, reinterpret_cast<const u8*>(s->name), static_cast<u32>(strnlen(s->name, 16)));
  out(v8, s->v8);
  out(g1, s->g1);
  out(g2, s->g2);
  out(g3, s->g3);
  out(g4, s->g4);
  out(g6, s->g6);
  // A count beyond the array is cut to its size, so the copy below stays inside `hist`. The
  // reported count is the cut one.
  const u32 n = s->hist_n > RAPPLY_HIST_MAX ? RAPPLY_HIST_MAX : s->hist_n;
  out(hist_n, n);
  if (hist != nullptr && n != 0) std::memcpy(hist, s->hist, size_t{8} * n);
  out(t1, s->t1);
  out(t2, s->t2);
}

// Gives the exact size nmsg_udp_apply_stat_fill returns for `n` history values: 245 bytes with
// none, 2805 with 320.
QZ_API u32 nmsg_udp_apply_stat_calc(u32 n) { return 8u * n + STAT_FIXED; }

QZ_API u32 nmsg_udp_apply_stat_fill(u8* p, u32 n_sample, u64 r1, u64 r2, u64 a1, u64 a2, u64 r3, u64 w1, u64 a3,
                                    u64 r4, u64 w2, u64 a4, u32 a5, u32 res32, u64 res64, u64 wait64, u64 apply64,
                                    u32 apply32, u32 a8, u64 r5, u64 r6, u64 w3, u64 a7, u64 a6, const char* name,
                                    u8 v8, u64 g1, u64 g2, u64 g3, u64 g4, u32 g5, u64 g6, u32 hist_n,
                                    const u64* hist, u64 t1, u64 t2) {
  // The parser refuses larger counts as well. Nothing has been written yet, so 0 leaves the buffer
  // as it was.
  if (hist_n > RAPPLY_HIST_MAX) return 0;
  wr w(p);
  w.w32(n_sample);
  // The fields go out in this mixed order, not grouped by letter. stat_get lists them in the same
  // sequence, and since all are u64 a mismatch would raise no error and only swap values.
  for (u64 v : {r1, r2, a1, a2, r3, w1, a3, r4, w2, a4}) w.w64(v);
  w.w32(a5);
  w.w32(res32);
  for (u64 v : {res64, wait64, apply64}) w.w64(v);
  w.w32(apply32);
  w.w32(a8);
  // a7 goes before a6 here, and the same holds in stat_get.
  for (u64 v : {r5, r6, w3, a7, a6}) w.w64(v);
  // The name goes as 16 bytes whole: the record keeps it zero-padded.
  if (name != nullptr)
    w.raw(name, 16);
  else
    w.fixed(nullptr, 16);
  w.b(v8);
  for (u64 v : {g1, g2, g3, g4}) w.w64(v);
  w.w32(g5);
  w.w64(g6);
  w.w32(hist_n);
  // `hist` is read only for a nonzero count, so it may be null when hist_n is 0. The values
  // precede t1 and t2, whose position therefore depends on the count.
  for (u32 i = 0; i < hist_n; ++i) w.w64(hist[i]);
  w.w64(t1);
  w.w64(t2);
  return w.pos;
}

QZ_API u32 nmsg_apply_stat_fill(u8* p, const rapply_stat* s) {
  u64 w1, w2, wl, w3, a1, a2, a3, a4, al64, a6, a7, r1, r2, r3, r4, rl64, r5, r6, g1, g2, g3, g4, g6, t1, t2;
  u32 a5, al32, a8, rl32, hn;
  u8 v8;
  char name[17];
  // Has to be tested here, because rapply_stat_get would quietly cut the count and the block would
  // then go out with a shortened history.
  if (s->hist_n > RAPPLY_HIST_MAX) return 0;
  rapply_stat_wait_time_get(s, &w1, &w2, &wl, &w3);
  rapply_stat_apply_time_get(s, &a1, &a2, &a3, &a5, &a4, &al32, &al64, &a6, &a7, &a8);
  rapply_stat_res_time_get(s, &r1, &r2, &r3, &r4, &rl32, &rl64, &r5, &r6);
  // No history is fetched: the null skips the copy, and the values are taken straight from the
  // record below.
  rapply_stat_get(s, name, &v8, &g1, &g2, &g3, &g4, &g6, &hn, nullptr, &t1, &t2);
  // The getter's `name` is defined only up to its terminator, while the builder sends all 16
  // bytes. Copying into a zeroed array keeps leftover stack bytes out of the block.
  char padded[16] = {};
  std::memcpy(padded, name, strnlen(name, 16));
  return nmsg_udp_apply_stat_fill(p, s->n_sample, r1, r2, a1, a2, r3, w1, a3, r4, w2, a4, a5, rl32, rl64, wl, al64,
                                  al32, a8, r5, r6, w3, a7, a6, padded, v8, g1, g2, g3, g4, s->g5, g6, hn, s->hist, t1,
                                  t2);
}

namespace {

// One block into the record's scalar, latest-sample, name, history and
// trailing fields (rec NULL: only checks it).
bool stat_get(qz_rd& r, rapply_stat* rec) {
  // Parsed into a local record first, so `rec` changes only when the whole block is sound. The
  // name and history stay as views into the message until then.
  rapply_stat t;
  const u8* name = nullptr;
  const u8* hist = nullptr;
  // Every later read is guarded by `ok`, so the first failure stops the reader and the remaining
  // steps fall through to the return below.
  bool ok = qz_rd_u32(&r, &t.n_sample);
  for (u64* v : {&t.r1, &t.r2, &t.a1, &t.a2, &t.r3, &t.w1, &t.a3, &t.r4, &t.w2, &t.a4}) ok = ok && qz_rd_u64(&r, v);
  ok = ok && qz_rd_u32(&r, &t.a5) && qz_rd_u32(&r, &t.res_last32) && qz_rd_u64(&r, &t.res_last64) &&
       qz_rd_u64(&r, &t.wait_last) && qz_rd_u64(&r, &t.apply_last64) && qz_rd_u32(&r, &t.apply_last32) &&
       qz_rd_u32(&r, &t.a8);
  for (u64* v : {&t.r5, &t.r6, &t.w3, &t.a7, &t.a6}) ok = ok && qz_rd_u64(&r, v);
  ok = ok && qz_rd_view(&r, 16, &name) && qz_rd_u8(&r, &t.v8);
  for (u64* v : {&t.g1, &t.g2, &t.g3, &t.g4}) ok = ok && qz_rd_u64(&r, v);
  // The count is limited before it is multiplied for the view. The same test keeps the later loop
  // inside the `hist` array of the record.
  ok = ok && qz_rd_u32(&r, &t.g5) && qz_rd_u64(&r, &t.g6) && qz_rd_u32(&r, &t.hist_n) &&
       t.hist_n <= RAPPLY_HIST_MAX && qz_rd_view(&r, size_t{8} * t.hist_n, &hist) && qz_rd_u64(&r, &t.t1) &&
       qz_rd_u64(&r, &t.t2);
  if (!ok || rec == nullptr) return ok;
  // Rings and the next-slot index belong to the measuring side: kept.
  rec->n_sample = t.n_sample;
  nmsg::out_text(rec->name, name, 16);
  rec->v8 = t.v8;
  rec->g1 = t.g1, rec->g2 = t.g2, rec->g3 = t.g3, rec->g4 = t.g4, rec->g5 = t.g5, rec->g6 = t.g6;
  rec->r1 = t.r1, rec->r2 = t.r2, rec->r3 = t.r3, rec->r4 = t.r4, rec->r5 = t.r5, rec->r6 = t.r6;
  rec->w1 = t.w1, rec->w2 = t.w2, rec->w3 = t.w3;
  rec->a1 = t.a1, rec->a2 = t.a2, rec->a3 = t.a3, rec->a4 = t.a4, rec->a5 = t.a5, rec->a6 = t.a6, rec->a7 = t.a7,
  rec->a8 = t.a8;
  rec->res_last32 = t.res_last32, rec->res_last64 = t.res_last64, rec->wait_last = t.wait_last;
  rec->apply_last32 = t.apply_last32, rec->apply_last64 = t.apply_last64;
  rec->hist_n = t.hist_n;
  // The history is decoded value by value through its own reader. The view was taken with exactly
  // this size, so these reads cannot run short and their results are ignored.
  qz_rd h = qz_rd_make(hist, size_t{8} * t.hist_n);
  for (u32 i = 0; i < t.hist_n; ++i) (void)qz_rd_u64(&h, &rec->hist[i]);
  rec->t1 = t.t1, rec->t2 = t.t2;
  return true;
}

}  // namespace

QZ_API i32 nmsg_udp_apply_stat_get_safe(const u8* p, u32 avail, u32* n_sample, u64* r1, u64* r2, u64* a1, u64* a2,
                                        u64* r3, u64* w1, u64* a3, u64* r4, u64* w2, u64* a4, u32* a5, u32* res32,
                                        u64* res64, u64* wait64, u64* apply64, u32* apply32, u32* a8, u64* r5,
                                        u64* r6, u64* w3, u64* a7, u64* a6, char* name, u8* v8, u64* g1, u64* g2,
                                        u64* g3, u64* g4, u32* g5, u64* g6, u32* hist_n, u64* hist, u64* t1,
                                        u64* t2) {
  qz_rd r = qz_rd_make(p, p == nullptr ? 0 : avail);
  // The record is large (its history holds 320 values); one per call is
  // well within the stack budget.
  rapply_stat t;
  // stat_get leaves the rings and next_slot of this local record unset, so nothing below may use
  // them or call the time getters on it.
  if (!stat_get(r, &t)) return BAD;
  out(n_sample, t.n_sample);
  out(r1, t.r1), out(r2, t.r2), out(a1, t.a1), out(a2, t.a2), out(r3, t.r3), out(w1, t.w1), out(a3, t.a3);
  out(r4, t.r4), out(w2, t.w2), out(a4, t.a4), out(a5, t.a5);
  out(res32, t.res_last32), out(res64, t.res_last64), out(wait64, t.wait_last), out(apply64, t.apply_last64);
  out(apply32, t.apply_last32), out(a8, t.a8);
  out(r5, t.r5), out(r6, t.r6), out(w3, t.w3), out(a7, t.a7), out(a6, t.a6);
  // Copies the terminator along with the 16 name bytes, so the caller's buffer must hold 17.
  if (name != nullptr) std::memcpy(name, t.name, 17);
  out(v8, t.v8), out(g1, t.g1), out(g2, t.g2), out(g3, t.g3), out(g4, t.g4), out(g5, t.g5), out(g6, t.g6);
  out(hist_n, t.hist_n);
  if (hist != nullptr && t.hist_n != 0) std::memcpy(hist, t.hist, size_t{8} * t.hist_n);
  out(t1, t.t1), out(t2, t.t2);
  // The bytes consumed, 245 + 8 * hist_n, which lets a caller step to whatever follows the block.
  return static_cast<i32>(r.pos - p);
}

QZ_API i32 nmsg_udp_apply_stat_get(const u8* p, u32* n_sample, u64* r1, u64* r2, u64* a1, u64* a2, u64* r3, u64* w1,
                                   u64* a3, u64* r4, u64* w2, u64* a4, u32* a5, u32* res32, u64* res64, u64* wait64,
                                   u64* apply64, u32* apply32, u32* a8, u64* r5, u64* r6, u64* w3, u64* a7, u64* a6,
                                   char* name, u8* v8, u64* g1, u64* g2, u64* g3, u64* g4, u32* g5, u64* g6,
                                   u32* hist_n, u64* hist, u64* t1, u64* t2) {
  // Assumes the largest block, 2805 bytes, as the readable size. A `hist` output has no capacity
  // parameter and must have room for RAPPLY_HIST_MAX values.
  return nmsg_udp_apply_stat_get_safe(p, nmsg_udp_apply_stat_calc(RAPPLY_HIST_MAX), n_sample, r1, r2, a1, a2, r3, w1,
                                      a3, r4, w2, a4, a5, res32, res64, wait64, apply64, apply32, a8, r5, r6, w3, a7,
                                      a6, name, v8, g1, g2, g3, g4, g5, g6, hist_n, hist, t1, t2);
}

namespace {

// Walks a u16 count and that many blocks of varying size. The position of a block is known only
// after the one before it has been parsed, so the history counts steer the walk.
i32 list_walk(const u8* p, u32 avail, u32 cap, u16* n, rapply_stat* recs, bool fill) {
  qz_rd r = qz_rd_make(p, p == nullptr ? 0 : avail);
  u16 c = 0;
  if (!qz_rd_u16(&r, &c) || c > cap) return BAD;
  // stat_get protects a single record, but a bad third block would come after two records had been
  // stored. The checking walk therefore passes null for all of them, and so does a filling walk
  // without `recs`.
  for (u32 i = 0; i < c; ++i)
    if (!stat_get(r, fill && recs != nullptr ? &recs[i] : nullptr)) return BAD;
  if (fill) out(n, c);
  return static_cast<i32>(r.pos - p);
}

}  // namespace

QZ_API i32 nmsg_rapply_stat_parse_safe(const u8* p, u32 avail, u32 cap, u16* n, rapply_stat* recs) {
  const i32 rc = list_walk(p, avail, cap, n, recs, false);
  // Runs over the bytes a second time only after every block has passed. An empty list is valid
  // and returns 2, the size of its count.
  return rc < 0 ? rc : list_walk(p, avail, cap, n, recs, true);
}

QZ_API i32 nmsg_rapply_stat_parse(const u8* p, u16* n, rapply_stat* recs) {
  // The bound is for 65535 blocks of the largest size, 2 + 65535 * 2805 = 183825677, which still
  // fits a u32. `recs` must have room for as many records as the message announces.
  return nmsg_rapply_stat_parse_safe(p, 2 + 0xFFFFu * nmsg_udp_apply_stat_calc(RAPPLY_HIST_MAX), 0xFFFF, n, recs);
}

// ---- Redo-log apply blocks -------------------------------------------------------------

QZ_API u32 nmsg_rlog_apply_info_calc(u16 n) { return n == 0 ? 10u : (n + 1u) * 16u; }

QZ_API u32 nmsg_rlog_apply_info_fill(u8* p, u32 v1, u32 v2, u16 n, u32 v4, u16 v5, const u64* first6,
                                     const u64* second7) {
  // Refused before any write; the 0 cannot be confused with a size, since the smallest block is 10
  // bytes.
  if (n > PAIRS_MAX) return 0;
  wr w(p);
  w.w32(v1);
  w.w32(v2);
  w.w16(n);
  // An empty block ends right behind the count: v4 and v5 are not sent, and the size is 4 + 4 + 2
  // = 10. The pair arrays are not read either, so they may be null.
  if (n == 0) return w.pos;
  w.w32(v4);
  w.w16(v5);
  // The two arrays are interleaved, one value of each per pair. With three pairs the size is 10 +
  // 6 + 48 = 64, which agrees with (3 + 1) * 16.
  for (u32 i = 0; i < n; ++i) {
    w.w64(first6[i]);
    w.w64(second7[i]);
  }
  return w.pos;
}

// The same tail without the two leading u32 values: 2 + 4 + 2 bytes ahead of the pairs, so three
// pairs make 56 bytes, and an empty block is only its count.
QZ_API u32 nmsg_primary_rlog_apply_info_calc(u16 n) { return n == 0 ? 2u : 16u * n + 8u; }

QZ_API u32 nmsg_primary_rlog_apply_info_fill(u8* p, u16 n, u32 v2, u16 v3, const u64* first4, const u64* second5) {
  if (n > PAIRS_MAX) return 0;
  wr w(p);
  w.w16(n);
  // Must match the n == 0 case of the size function and of pairs_walk, which expect nothing after
  // a zero count.
  if (n == 0) return w.pos;
  w.w32(v2);
  w.w16(v3);
  for (u32 i = 0; i < n; ++i) {
    w.w64(first4[i]);
    w.w64(second5[i]);
  }
  return w.pos;
}

namespace {

// The tail both redo-log blocks share: count, and when it is not 0 a u32,
// a u16 whose low byte is returned, and the pairs.  A count above 255 is
// one no builder writes: refused, since its low byte would misplace every
// field behind it.
i32 pairs_walk(qz_rd r, const u8* p, u32 cap, u8* n, u32* v, u8* w, u64* first, u64* second, bool fill) {
  // The reader is passed by value, so this walk moves its own copy and a second walk can start
  // from the same place.
  u16 c = 0, x16 = 0;
  u32 x32 = 0;
  const u8* pairs = nullptr;
  if (!qz_rd_u16(&r, &c) || c > PAIRS_MAX || c > cap) return BAD;
  // The view takes in all pairs at once, so after this line no read can fail.
  if (c != 0 && (!qz_rd_u32(&r, &x32) || !qz_rd_u16(&r, &x16) || !qz_rd_view(&r, size_t{16} * c, &pairs))) return BAD;
  if (fill) {
    // Loses nothing, as the count has been limited to 255 above.
    out(n, static_cast<u8>(c));
    // With a zero count `v`, `w` and the arrays keep their old content; callers have to look at
    // the count first.
    if (c != 0) {
      out(v, x32);
      // Only the low byte is handed out: 0x0102 arrives as 2.
      out(w, static_cast<u8>(x16));
      qz_rd q = qz_rd_make(pairs, size_t{16} * c);
      for (u32 i = 0; i < c; ++i) {
        u64 a = 0, b = 0;
        (void)qz_rd_u64(&q, &a);
        (void)qz_rd_u64(&q, &b);
        if (first != nullptr) first[i] = a;
        if (second != nullptr) second[i] = b;
      }
    }
  }
  // Measured from `p`, the start of the block, not from where this reader began, so leading fields
  // read by the caller are included.
  return static_cast<i32>(r.pos - p);
}

i32 pairs_end(qz_rd r, const u8* p, u32 cap, u8* n, u32* v, u8* w, u64* first, u64* second) {
  // The checking walk gets no outputs at all; the second one receives the real pointers once the
  // tail is known to fit.
  const i32 rc = pairs_walk(r, p, cap, nullptr, nullptr, nullptr, nullptr, nullptr, false);
  return rc < 0 ? rc : pairs_walk(r, p, cap, n, v, w, first, second, true);
}

}  // namespace

QZ_API i32 nmsg_rlog_apply_info_parse_safe(const u8* p, u32 avail, u32 cap, u32* v1, u32* v2, u8* n, u32* v4, u8* v5,
                                           u64* first6, u64* second7) {
  qz_rd r = qz_rd_make(p, p == nullptr ? 0 : avail);
  u32 a = 0, b = 0;
  // These two are held back in locals, because the tail behind them can still turn out to be bad.
  if (!qz_rd_u32(&r, &a) || !qz_rd_u32(&r, &b)) return BAD;
  const i32 rc = pairs_end(r, p, cap, n, v4, v5, first6, second7);
  if (rc < 0) return rc;
  out(v1, a);
  out(v2, b);
  return rc;
}

QZ_API i32 nmsg_rlog_apply_info_parse(const u8* p, u32* v1, u32* v2, u8* n, u32* v4, u8* v5, u64* first6,
                                      u64* second7) {
  // The largest block is (255 + 1) * 16 = 4096 bytes, which is taken as readable. Both arrays need
  // room for 255 values.
  return nmsg_rlog_apply_info_parse_safe(p, nmsg_rlog_apply_info_calc(PAIRS_MAX), PAIRS_MAX, v1, v2, n, v4, v5, first6,
                                         second7);
}

QZ_API i32 nmsg_primary_rlog_apply_info_parse_safe(const u8* p, u32 avail, u32 cap, u8* n, u32* v2, u8* v3,
                                                   u64* first4, u64* second5) {
  // This block starts directly with the shared tail, so there is nothing to read first. A null `p`
  // gives an empty reader and ends in BAD.
  return pairs_end(qz_rd_make(p, p == nullptr ? 0 : avail), p, cap, n, v2, v3, first4, second5);
}

QZ_API i32 nmsg_primary_rlog_apply_info_parse(const u8* p, u8* n, u32* v2, u8* v3, u64* first4, u64* second5) {
  // Works like the other unsized parser, with 16 * 255 + 8 = 4088 bytes taken as readable and up
  // to 255 values stored per array.
  return nmsg_primary_rlog_apply_info_parse_safe(p, nmsg_primary_rlog_apply_info_calc(PAIRS_MAX), PAIRS_MAX, n, v2, v3,
                                                 first4, second5);
}
