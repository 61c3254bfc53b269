// Archive blocks of the watcher protocol (destination entries with their
// sending statistics, in the plain, synchronous, subscriber and extended
// forms), the last-recovery block and the raft block.  Builders check every
// entry before writing; readers walk the input once to check it and once
// to fill the outputs, so a refused input changes nothing.
#include <cstring>

#include "cfg_dll/cluster/nmsg_wr.h"
#include "qz/errcodes.h"

namespace {

using nmsg::out;
using nmsg::wr;

// The walkers return either this code or a byte count, and the public readers tell the two apart
// with rc < 0, so this has to be a negative value.
constexpr i32 BAD = EC_INVALID_MESSAGE_LENGTH;
// The 26 fixed bytes are the instance count (1), the destination name (16), value64 (8) and value8
// (1). Each instance adds a 16-byte name and a status byte, so two instances make 26 + 34 = 60
// bytes.
constexpr u32 DEST_MAX = 26 + 17 * NMSG_ARCH_INST_MAX;  // largest D-part
// The 147 bytes around the text, in stat_put's order: 1 + 4 + 2 (text length) + 4 + 48 + 4 + 4 + 8
// + 24 + 4 + 4 + 40. The getter for a single block also uses 147 to work out the text length.
constexpr u32 STAT_MAX = 147 + NMSG_SEND_TEXT_MAX;      // largest send-statistics block
// Callers hold these texts in rows of 513 bytes, one more than this limit; the row step is written
// out as a number below and must change together with it.
constexpr u32 RECOV_TEXT_MAX = 512;
constexpr u32 RAFT_NAME_MAX = 16;
constexpr u32 RAFT_TEXT_MAX = 64;
// Adds up to 2 + 16 + 12 + 2 + 64 + 4 = 100 bytes, the 12 being a1 to a3 and the last 4 being a4.
constexpr u32 RAFT_ENTRY_MAX = 2 + RAFT_NAME_MAX + 12 + 2 + RAFT_TEXT_MAX + 4;

// dest_put loops up to inst_num over inst_name and inst_stat, so a larger count must be stopped
// before anything is written.
bool dest_ok(const nmsg_arch_dest& d) { return d.inst_num <= NMSG_ARCH_INST_MAX; }
// Looks one byte past the limit, so a text with no terminator in its first NMSG_SEND_TEXT_MAX + 1
// bytes counts as too long and is not cut short.
bool stat_ok(const nmsg_send_stat& s) { return strnlen(s.text, NMSG_SEND_TEXT_MAX + 1) <= NMSG_SEND_TEXT_MAX; }

// Expects an entry that dest_ok accepted. Only the instances in use are written, so the length
// varies with inst_num, and dest_get must read the same fields in the same order.
void dest_put(wr& w, const nmsg_arch_dest& d) {
  w.b(d.inst_num);
  w.fixed(d.dest_name, 16);
  for (u32 i = 0; i < d.inst_num; ++i) {
    w.fixed(d.inst_name[i], 16);
    w.b(d.inst_stat[i]);
  }
  w.w64(d.value64);
  w.b(d.value8);
}

// Reads a D-part; d NULL only checks it.
bool dest_get(qz_rd& r, nmsg_arch_dest* d) {
  u8 k = 0;
  const u8 *name = nullptr, *insts = nullptr;
  u64 v64 = 0;
  u8 v8 = 0;
  // The count is checked before it sizes the view of the instance rows. Everything is read into
  // locals first, so a short or refused entry leaves *d as it was.
  if (!qz_rd_u8(&r, &k) || k > NMSG_ARCH_INST_MAX || !qz_rd_view(&r, 16, &name) || !qz_rd_view(&r, size_t{17} * k, &insts) ||
      !qz_rd_u64(&r, &v64) || !qz_rd_u8(&r, &v8))
    return false;
  // A checking walk stops here with r already behind the entry, ready for the next field.
  if (d == nullptr) return true;
  // Rows of d from k on keep whatever they held before; inst_num tells the caller how many are
  // filled.
  d->inst_num = k;
  nmsg::out_text(d->dest_name, name, 16);
  for (u32 i = 0; i < k; ++i) {
    nmsg::out_text(d->inst_name[i], insts + size_t{17} * i, 16);
    // A row is 17 bytes, the name at 0 to 15 and the status at 16: for i = 2 the name starts at 34
    // and the status is byte 50.
    d->inst_stat[i] = insts[17 * i + 16];
  }
  d->value64 = v64;
  d->value8 = v8;
  return true;
}

// The wire order is not the order of the field numbers: s11 goes right behind the text, ahead of
// s2_7. stat_get and STAT_MAX depend on this exact sequence.
void stat_put(wr& w, const nmsg_send_stat& s) {
  w.b(s.kind);
  w.w32(s.s1);
  w.counted16(s.text, NMSG_SEND_TEXT_MAX);
  w.w32(s.s11);
  for (u64 v : s.s2_7) w.w64(v);
  w.w32(s.s8);
  w.w32(s.s9);
  w.w64(s.s10);
  for (u64 v : s.s12_14) w.w64(v);
  w.w32(s.s15);
  w.w32(s.s16);
  for (u64 v : s.s17_21) w.w64(v);
}

// Reads what stat_put writes; s NULL only checks it. The block is gathered in a local and copied
// out at the end, so *s changes only when every field was read.
bool stat_get(qz_rd& r, nmsg_send_stat* s) {
  nmsg_send_stat t;
  u16 l = 0;
  const u8* text = nullptr;
  // The length is compared with the limit before the view is taken, which keeps the later copy
  // into t.text within NMSG_SEND_TEXT_MAX. Once ok is false, the && chains below skip all further
  // reads.
  bool ok = qz_rd_u8(&r, &t.kind) && qz_rd_u32(&r, &t.s1) && qz_rd_u16(&r, &l) && l <= NMSG_SEND_TEXT_MAX &&
            qz_rd_view(&r, l, &text) && qz_rd_u32(&r, &t.s11);
  for (u64& v : t.s2_7) ok = ok && qz_rd_u64(&r, &v);
  ok = ok && qz_rd_u32(&r, &t.s8) && qz_rd_u32(&r, &t.s9) && qz_rd_u64(&r, &t.s10);
  for (u64& v : t.s12_14) ok = ok && qz_rd_u64(&r, &v);
  ok = ok && qz_rd_u32(&r, &t.s15) && qz_rd_u32(&r, &t.s16);
  for (u64& v : t.s17_21) ok = ok && qz_rd_u64(&r, &v);
  if (!ok) return false;
  if (s != nullptr) {
    nmsg::out_text(t.text, text, l);
    *s = t;
  }
  return true;
}

// The number of bytes consumed so far. Bytes behind the block are not refused; the caller learns
// from this value where the block ended.
i32 pos_of(const qz_rd& r, const u8* p) { return static_cast<i32>(r.pos - p); }

// A NULL input becomes an empty one, so the first read of a walk fails and the caller gets BAD.
qz_rd make(const u8* p, u32 avail) { return qz_rd_make(p, p == nullptr ? 0 : avail); }

}  // namespace

// With all four counts at 65535 the sum is 4095 * 65535 + 12 = 268365837, so the u32 result cannot
// wrap.
QZ_API u32 nmsg_udp_arch_info_len_calc(u16 a, u16 b, u16 c, u16 d) {
  return 960u * a + 959u * b + 958u * c + 1218u * d + 12u;
}

// The 6 bytes are the three u16 fields that nmsg_udp_fill_arch_info_ex writes first. An entry of
// that form with 16 instances takes 1 + 26 + 17 * 16 + 2 = 301 bytes. The plain extended reader
// uses this as its input bound.
QZ_API u32 nmsg_udp_arch_info_len_calc_ex(u16 n) { return 301u * n + 6u; }

QZ_API u32 nmsg_udp_arch_send_info_fill(u8* p, u8 kind, u32 s1, const char* text, u32 s11, u64 s2, u64 s3, u64 s4,
                                        u64 s5, u64 s6, u64 s7, u32 s8, u32 s9, u64 s10, u64 s12, u64 s13, u64 s14,
                                        u32 s15, u32 s16, u64 s17, u64 s18, u64 s19, u64 s20, u64 s21) {
  // Refuses a text that is too long before p is touched. A written block has at least 147 bytes,
  // so a return of 0 can only mean refusal; a NULL text is sent as an empty one.
  if (text != nullptr && strnlen(text, NMSG_SEND_TEXT_MAX + 1) > NMSG_SEND_TEXT_MAX) return 0;
  nmsg_send_stat s{};
  s.kind = kind;
  s.s1 = s1;
  nmsg::out_text(s.text, reinterpret_cast<const u8*>(text),
                 text == nullptr ? 0u : static_cast<u32>(strnlen(text, NMSG_SEND_TEXT_MAX)));
  s.s11 = s11;
  // Gathers the separate arguments in the order of the array field. The copy takes its size from
  // the local array, so the number of values listed must match the field; the same holds for the
  // two arrays below.
  const u64 a[] = {s2, s3, s4, s5, s6, s7};
  std::memcpy(s.s2_7, a, sizeof a);
  s.s8 = s8;
  s.s9 = s9;
  s.s10 = s10;
  const u64 b[] = {s12, s13, s14};
  std::memcpy(s.s12_14, b, sizeof b);
  s.s15 = s15;
  s.s16 = s16;
  const u64 c[] = {s17, s18, s19, s20, s21};
  std::memcpy(s.s17_21, c, sizeof c);
  wr w(p);
  stat_put(w, s);
  return w.pos;
}

QZ_API i32 nmsg_udp_arch_send_info_get_fun_safe(const u8* p, u32 avail, u8* kind, u32* s1, char* text, u32* s11,
                                                u64* s2, u64* s3, u64* s4, u64* s5, u64* s6, u64* s7, u32* s8,
                                                u32* s9, u64* s10, u64* s12, u64* s13, u64* s14, u32* s15, u32* s16,
                                                u64* s17, u64* s18, u64* s19, u64* s20, u64* s21) {
  qz_rd r = make(p, avail);
  nmsg_send_stat s;
  // Decodes the whole block into s first, so a refused input leaves every output as it was.
  if (!stat_get(r, &s)) return BAD;
  out(kind, s.kind);
  out(s1, s.s1);
  const i32 end = pos_of(r, p);
  // stat_get does not hand back the text length, so it is taken from the end position: a block of
  // 152 bytes has a text of 152 - 147 = 5, and 6 bytes are copied, the one behind the text
  // included. The caller's buffer needs room for NMSG_SEND_TEXT_MAX + 1 bytes.
  if (text != nullptr) std::memcpy(text, s.text, static_cast<u32>(end) - 147u + 1u);
  out(s11, s.s11);
  u64* o2[] = {s2, s3, s4, s5, s6, s7};
  for (u32 i = 0; i < 6; ++i) out(o2[i], s.s2_7[i]);
  out(s8, s.s8);
  out(s9, s.s9);
  out(s10, s.s10);
  u64* o12[] = {s12, s13, s14};
  for (u32 i = 0; i < 3; ++i) out(o12[i], s.s12_14[i]);
  out(s15, s.s15);
  out(s16, s.s16);
  u64* o17[] = {s17, s18, s19, s20, s21};
  for (u32 i = 0; i < 5; ++i) out(o17[i], s.s17_21[i]);
  return end;
}

QZ_API i32 nmsg_udp_arch_send_info_get_fun(const u8* p, u8* kind, u32* s1, char* text, u32* s11, u64* s2, u64* s3,
                                           u64* s4, u64* s5, u64* s6, u64* s7, u32* s8, u32* s9, u64* s10, u64* s12,
                                           u64* s13, u64* s14, u32* s15, u32* s16, u64* s17, u64* s18, u64* s19,
                                           u64* s20, u64* s21) {
  // This form has no input length, so it passes the largest block as the bound. The caller must
  // make sure that p holds a complete block.
  return nmsg_udp_arch_send_info_get_fun_safe(p, STAT_MAX, kind, s1, text, s11, s2, s3, s4, s5, s6, s7, s8, s9, s10,
                                              s12, s13, s14, s15, s16, s17, s18, s19, s20, s21);
}

// ---- Archive information ------------------------------------------------------------

QZ_API u32 nmsg_udp_fill_arch_info(u8* p, u16 v1, u16 n, const u8* bytes3, const nmsg_arch_dest* dest4,
                                   const nmsg_send_stat* stat5, u16 m, const nmsg_arch_dest* dest7,
                                   const nmsg_send_stat* stat8) {
  // Both lists are checked before the first byte goes out, so a bad entry in the second one also
  // leaves p unwritten. Even two empty lists give 6 bytes, which keeps 0 free to mean refusal.
  for (u32 i = 0; i < n; ++i)
    if (!dest_ok(dest4[i]) || !stat_ok(stat5[i])) return 0;
  for (u32 i = 0; i < m; ++i)
    if (!dest_ok(dest7[i]) || !stat_ok(stat8[i])) return 0;
  wr w(p);
  w.w16(v1);
  w.w16(n);
  for (u32 i = 0; i < n; ++i) {
    // Entries of the first list carry a leading byte from bytes3; those of the second list have
    // none.
    w.b(bytes3[i]);
    dest_put(w, dest4[i]);
    stat_put(w, stat5[i]);
  }
  w.w16(m);
  for (u32 i = 0; i < m; ++i) {
    dest_put(w, dest7[i]);
    stat_put(w, stat8[i]);
  }
  return w.pos;
}

namespace {

// Bundles the caller's outputs so that the checking and the filling walk take the same arguments.
// The array pointers may be NULL, and those parts are then checked but not delivered.
struct arch_outs {
  u16 *v1, *n, *m;
  u8* bytes3;
  nmsg_arch_dest *dest4, *dest7;
  nmsg_send_stat *stat5, *stat8;
};

// One function does both walks, so the check and the fill cannot disagree about the layout. It
// returns the bytes consumed, or BAD.
i32 arch_walk(const u8* p, u32 avail, u32 n_cap, u32 m_cap, const arch_outs& o, bool fill) {
  qz_rd r = make(p, avail);
  u16 v1 = 0, n = 0, m = 0;
  // n_cap is the number of elements in the caller's first arrays. Refusing a larger count here is
  // what keeps the indexing below in bounds.
  if (!qz_rd_u16(&r, &v1) || !qz_rd_u16(&r, &n) || n > n_cap) return BAD;
  if (fill) {
    out(o.v1, v1);
    out(o.n, n);
  }
  for (u32 i = 0; i < n; ++i) {
    u8 b = 0;
    if (!qz_rd_u8(&r, &b) || !dest_get(r, fill && o.dest4 != nullptr ? &o.dest4[i] : nullptr) ||
        !stat_get(r, fill && o.stat5 != nullptr ? &o.stat5[i] : nullptr))
      return BAD;
    if (fill && o.bytes3 != nullptr) o.bytes3[i] = b;
  }
  // The second count stands behind the first list, whose entries vary in length, so it can be
  // found only after all of those have been read.
  if (!qz_rd_u16(&r, &m) || m > m_cap) return BAD;
  if (fill) out(o.m, m);
  for (u32 i = 0; i < m; ++i)
    if (!dest_get(r, fill && o.dest7 != nullptr ? &o.dest7[i] : nullptr) ||
        !stat_get(r, fill && o.stat8 != nullptr ? &o.stat8[i] : nullptr))
      return BAD;
  return pos_of(r, p);
}

}  // namespace

QZ_API i32 nmsg_udp_get_arch_info_safe(const u8* p, u32 avail, u32 n_cap, u32 m_cap, u16* v1, u16* n, u8* bytes3,
                                       nmsg_arch_dest* dest4, nmsg_send_stat* stat5, u16* m, nmsg_arch_dest* dest7,
                                       nmsg_send_stat* stat8) {
  const arch_outs o{v1, n, m, bytes3, dest4, dest7, stat5, stat8};
  // Nothing is stored until this walk has passed over the whole block. The input must stay
  // unchanged until the second walk ends, as that one stores entries while it reads.
  const i32 rc = arch_walk(p, avail, n_cap, m_cap, o, false);
  return rc < 0 ? rc : arch_walk(p, avail, n_cap, m_cap, o, true);
}

QZ_API i32 nmsg_udp_get_arch_info(const u8* p, u16* v1, u16* n, u8* bytes3, nmsg_arch_dest* dest4,
                                  nmsg_send_stat* stat5, u16* m, nmsg_arch_dest* dest7, nmsg_send_stat* stat8) {
  // The 6 bytes are v1 and the two counts; then come 65535 entries of the largest size per list,
  // the first list with its leading byte. As both capacities are 65535, the caller's arrays must
  // hold as many entries as the block announces.
  constexpr u32 MOST = 6 + 0xFFFFu * (1 + DEST_MAX + STAT_MAX) + 0xFFFFu * (DEST_MAX + STAT_MAX);
  return nmsg_udp_get_arch_info_safe(p, MOST, 0xFFFF, 0xFFFF, v1, n, bytes3, dest4, stat5, m, dest7, stat8);
}

// ---- Synchronous archive ---------------------------------------------------------------

QZ_API u32 nmsg_udp_fill_sync_arch_info(u8* p, u16 n, const u8* bytes2, const nmsg_arch_dest* dest3,
                                        const nmsg_send_stat* stat4) {
  for (u32 i = 0; i < n; ++i)
    if (!dest_ok(dest3[i]) || !stat_ok(stat4[i])) return 0;
  wr w(p);
  w.w16(n);
  for (u32 i = 0; i < n; ++i) {
    w.b(bytes2[i]);
    dest_put(w, dest3[i]);
    stat_put(w, stat4[i]);
  }
  return w.pos;
}

namespace {

// The layout of arch_walk's first list behind a single count: each entry is a leading byte, a
// D-part and a statistics block.
i32 sync_walk(const u8* p, u32 avail, u32 cap, u16* n, u8* bytes2, nmsg_arch_dest* dest3, nmsg_send_stat* stat4,
              bool fill) {
  qz_rd r = make(p, avail);
  u16 c = 0;
  if (!qz_rd_u16(&r, &c) || c > cap) return BAD;
  if (fill) out(n, c);
  for (u32 i = 0; i < c; ++i) {
    u8 b = 0;
    if (!qz_rd_u8(&r, &b) || !dest_get(r, fill && dest3 != nullptr ? &dest3[i] : nullptr) ||
        !stat_get(r, fill && stat4 != nullptr ? &stat4[i] : nullptr))
      return BAD;
    if (fill && bytes2 != nullptr) bytes2[i] = b;
  }
  return pos_of(r, p);
}

}  // namespace

QZ_API i32 nmsg_udp_get_sync_arch_info_safe(const u8* p, u32 avail, u32 cap, u16* n, u8* bytes2,
                                            nmsg_arch_dest* dest3, nmsg_send_stat* stat4) {
  const i32 rc = sync_walk(p, avail, cap, n, bytes2, dest3, stat4, false);
  return rc < 0 ? rc : sync_walk(p, avail, cap, n, bytes2, dest3, stat4, true);
}

QZ_API i32 nmsg_udp_get_sync_arch_info(const u8* p, u16* n, u8* bytes2, nmsg_arch_dest* dest3, nmsg_send_stat* stat4) {
  // The bound allows 2 bytes for the count and 65535 of the largest entries. The block itself must
  // be complete and the arrays large enough for its count.
  return nmsg_udp_get_sync_arch_info_safe(p, 2 + 0xFFFFu * (1 + DEST_MAX + STAT_MAX), 0xFFFF, n, bytes2, dest3, stat4);
}

// ---- Subscriber archive -----------------------------------------------------------------

QZ_API u32 nmsg_udp_fill_subscb_arch_info(u8* p, u16 n, const nmsg_arch_dest* dest2, const nmsg_send_stat* stat3,
                                          u16 v4, u16 pairs, const u64* first6, const u64* second7) {
  for (u32 i = 0; i < n; ++i)
    if (!dest_ok(dest2[i]) || !stat_ok(stat3[i])) return 0;
  wr w(p);
  w.w16(n);
  for (u32 i = 0; i < n; ++i) {
    dest_put(w, dest2[i]);
    stat_put(w, stat3[i]);
    // v4 and the whole pair list are repeated behind every entry: with 3 pairs each entry grows by
    // 2 + 2 + 48 = 52 bytes. With n = 0 neither is sent at all.
    w.w16(v4);
    w.w16(pairs);
    for (u32 j = 0; j < pairs; ++j) {
      w.w64(first6[j]);
      w.w64(second7[j]);
    }
  }
  return w.pos;
}

namespace {

struct subscb_outs {
  u16* n;
  nmsg_arch_dest* dest2;
  nmsg_send_stat* stat3;
  u16 *v4, *pairs;
  u64 *first6, *second7;
};

// pair_cap is applied to the pair count of every entry, although only the last entry's pairs are
// delivered.
i32 subscb_walk(const u8* p, u32 avail, u32 cap, u32 pair_cap, const subscb_outs& o, bool fill) {
  qz_rd r = make(p, avail);
  u16 c = 0;
  if (!qz_rd_u16(&r, &c) || c > cap) return BAD;
  if (fill) out(o.n, c);
  for (u32 i = 0; i < c; ++i) {
    u16 v = 0, np = 0;
    if (!dest_get(r, fill && o.dest2 != nullptr ? &o.dest2[i] : nullptr) ||
        !stat_get(r, fill && o.stat3 != nullptr ? &o.stat3[i] : nullptr) || !qz_rd_u16(&r, &v) ||
        !qz_rd_u16(&r, &np) || np > pair_cap)
      return BAD;
    // Keeps the position of the pairs, so that the skip can check all 16 * np bytes at once. The
    // reads from the copy then stay inside a range known to exist, which is why their results are
    // ignored.
    const qz_rd pairs_at = r;
    if (!qz_rd_skip(&r, size_t{16} * np)) return BAD;
    // For an empty list this is never reached, so v4, pairs and both arrays keep their old
    // contents and the caller has to look at n first.
    if (fill && i + 1 == c) {  // what the last entry carries
      out(o.v4, v);
      out(o.pairs, np);
      qz_rd q = pairs_at;
      for (u32 j = 0; j < np; ++j) {
        u64 a = 0, b = 0;
        (void)qz_rd_u64(&q, &a);
        (void)qz_rd_u64(&q, &b);
        if (o.first6 != nullptr) o.first6[j] = a;
        if (o.second7 != nullptr) o.second7[j] = b;
      }
    }
  }
  return pos_of(r, p);
}

}  // namespace

QZ_API i32 nmsg_udp_get_subscb_arch_info_safe(const u8* p, u32 avail, u32 cap, u32 pair_cap, u16* n,
                                              nmsg_arch_dest* dest2, nmsg_send_stat* stat3, u16* v4, u16* pairs,
                                              u64* first6, u64* second7) {
  const subscb_outs o{n, dest2, stat3, v4, pairs, first6, second7};
  const i32 rc = subscb_walk(p, avail, cap, pair_cap, o, false);
  return rc < 0 ? rc : subscb_walk(p, avail, cap, pair_cap, o, true);
}

QZ_API i32 nmsg_udp_get_subscb_arch_info(const u8* p, u16* n, nmsg_arch_dest* dest2, nmsg_send_stat* stat3, u16* v4,
                                         u16* pairs, u64* first6, u64* second7) {
  // Every entry of the plain form may carry as many pairs as a u16 counts;
  // the whole block stays inside what the caller's u16 counts allow.
  constexpr u64 MOST = 2 + 0xFFFFull * (DEST_MAX + STAT_MAX + 4 + 16ull * 0xFFFF);
  // The pairs alone can add up to about 68.7 billion bytes, so the bound becomes 0x7FFFFFFF, the
  // largest position that the i32 return value can express.
  return nmsg_udp_get_subscb_arch_info_safe(p, MOST > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<u32>(MOST), 0xFFFF,
                                            0xFFFF, n, dest2, stat3, v4, pairs, first6, second7);
}

// ---- Extended archive ---------------------------------------------------------------------

namespace {
// In mode 1 an empty first count hands over to the second: p1 = 0, p2 = 3 gives 3 entries, while
// p1 = 2, p2 = 3 gives 2. In any other mode p1 = 0 means no entries, whatever p2 is.
u32 ext_count(u32 mode, u16 p1, u16 p2) { return mode == 1 && p1 == 0 ? p2 : p1; }
}  // namespace

QZ_API u32 nmsg_udp_fill_arch_info_ex(u8* p, u16 v1, u16 p1, u16 p2, const u8* bytes4, const nmsg_arch_dest* dest5,
                                      u32 mode) {
  // Both counts are sent but the mode is not, so the reader must be called with the same mode or
  // it will look for a different number of entries.
  const u32 c = ext_count(mode, p1, p2);
  for (u32 i = 0; i < c; ++i)
    if (!dest_ok(dest5[i])) return 0;
  wr w(p);
  w.w16(v1);
  w.w16(p1);
  w.w16(p2);
  for (u32 i = 0; i < c; ++i) {
    w.b(bytes4[i]);
    dest_put(w, dest5[i]);
    w.b(dest5[i].ex_value8);
    // ex_value32 takes one byte on the wire: 0x1FF is sent as 0xFF and read back as 255.
    w.b(static_cast<u8>(dest5[i].ex_value32));
  }
  return w.pos;
}

namespace {

i32 ext_walk(const u8* p, u32 avail, u32 cap, u16* v1, u16* p1, u16* p2, u8* bytes4, nmsg_arch_dest* dest5, u32 mode,
             bool fill) {
  qz_rd r = make(p, avail);
  u16 a = 0, b = 0, c = 0;
  if (!qz_rd_u16(&r, &a) || !qz_rd_u16(&r, &b) || !qz_rd_u16(&r, &c)) return BAD;
  const u32 count = ext_count(mode, b, c);
  // The capacity is compared with the count the mode selects, not with p1 or p2 separately.
  if (count > cap) return BAD;
  if (fill) {
    out(v1, a);
    out(p1, b);
    out(p2, c);
  }
  for (u32 i = 0; i < count; ++i) {
    u8 lead = 0, x8 = 0, x32 = 0;
    // NULL in the checking walk and when the caller wants no entries; dest_get then only moves on,
    // and the two extra bytes are read but not stored.
    nmsg_arch_dest* d = fill && dest5 != nullptr ? &dest5[i] : nullptr;
    if (!qz_rd_u8(&r, &lead) || !dest_get(r, d) || !qz_rd_u8(&r, &x8) || !qz_rd_u8(&r, &x32)) return BAD;
    if (fill && bytes4 != nullptr) bytes4[i] = lead;
    if (d != nullptr) {
      d->ex_value8 = x8;
      d->ex_value32 = x32;
    }
  }
  return pos_of(r, p);
}

}  // namespace

QZ_API i32 nmsg_udp_get_arch_info_ex_safe(const u8* p, u32 avail, u32 cap, u16* v1, u16* p1, u16* p2, u8* bytes4,
                                          nmsg_arch_dest* dest5, u32 mode) {
  const i32 rc = ext_walk(p, avail, cap, v1, p1, p2, bytes4, dest5, mode, false);
  return rc < 0 ? rc : ext_walk(p, avail, cap, v1, p1, p2, bytes4, dest5, mode, true);
}

QZ_API i32 nmsg_udp_get_arch_info_ex(const u8* p, u16* v1, u16* p1, u16* p2, u8* bytes4, nmsg_arch_dest* dest5,
                                     u32 mode) {
  // The bound is that of 65535 entries with 16 instances each, 301 * 65535 + 6 = 19726041 bytes.
  return nmsg_udp_get_arch_info_ex_safe(p, nmsg_udp_arch_info_len_calc_ex(0xFFFF), 0xFFFF, v1, p1, p2, bytes4, dest5,
                                        mode);
}

// ---- Last recovery --------------------------------------------------------------------------

QZ_API u32 nmsg_udp_fill_last_recov_info(u8* p, u16 n, u32 reserved, const u64* v64, const u32* a, const u32* b,
                                         const u32* c, const char* texts) {
  (void)reserved;
  wr w(p);
  w.w16(n);
  for (u32 i = 0; i < n; ++i) {
    // Each entry starts with a 16-bit zero; recov_walk reads it to keep its place and does not
    // look at the value.
    w.w16(0);
    w.w64(v64[i]);
    w.w32(a[i]);
    w.w32(b[i]);
    w.w32(c[i]);
    // texts is one flat array with 513 bytes per entry, so entry 2 starts at offset 1026. It may
    // be NULL, while v64, a, b and c must hold n values.
    w.counted16(texts == nullptr ? nullptr : texts + size_t{513} * i, RECOV_TEXT_MAX);
  }
  return w.pos;
}

namespace {

i32 recov_walk(const u8* p, u32 avail, u32 cap, u16* n, u64* v64, u32* a, u32* b, u32* c, char* texts, bool fill) {
  qz_rd r = make(p, avail);
  u16 count = 0;
  if (!qz_rd_u16(&r, &count) || count > cap) return BAD;
  if (fill) out(n, count);
  for (u32 i = 0; i < count; ++i) {
    u16 zero = 0, l = 0;
    u64 x = 0;
    u32 y[3] = {};
    const u8* t = nullptr;
    // The text length is checked against 512 before the view, so a stored text fits its 513-byte
    // row with a byte to spare.
    if (!qz_rd_u16(&r, &zero) || !qz_rd_u64(&r, &x) || !qz_rd_u32(&r, &y[0]) || !qz_rd_u32(&r, &y[1]) ||
        !qz_rd_u32(&r, &y[2]) || !qz_rd_u16(&r, &l) || l > RECOV_TEXT_MAX || !qz_rd_view(&r, l, &t))
      return BAD;
    // The checking walk needs only the reads above; the filling walk goes on to store the parts
    // whose arrays were given.
    if (!fill) continue;
    if (v64 != nullptr) v64[i] = x;
    if (a != nullptr) a[i] = y[0];
    if (b != nullptr) b[i] = y[1];
    if (c != nullptr) c[i] = y[2];
    if (texts != nullptr) nmsg::out_text(texts + size_t{513} * i, t, l);
  }
  return pos_of(r, p);
}

}  // namespace

QZ_API i32 nmsg_udp_get_last_recov_info_safe(const u8* p, u32 avail, u32 cap, u16* n, u32 reserved, u64* v64, u32* a,
                                             u32* b, u32* c, char* texts) {
  (void)reserved;
  const i32 rc = recov_walk(p, avail, cap, n, v64, a, b, c, texts, false);
  return rc < 0 ? rc : recov_walk(p, avail, cap, n, v64, a, b, c, texts, true);
}

QZ_API i32 nmsg_udp_get_last_recov_info(const u8* p, u16* n, u32 reserved, u64* v64, u32* a, u32* b, u32* c,
                                        char* texts) {
  // An entry has 24 bytes beside its text: 2 + 8 + 3 * 4 + 2. The bound is therefore 2 + 65535 *
  // 536 = 35126762 bytes.
  return nmsg_udp_get_last_recov_info_safe(p, 2 + 0xFFFFu * (24 + RECOV_TEXT_MAX), 0xFFFF, n, reserved, v64, a, b, c,
                                           texts);
}

// ---- Raft members ------------------------------------------------------------------------------

QZ_API u32 nmsg_udp_fill_mraft_info(u8* p, const char* names, const char* texts, const u32* a1, const u32* a2,
                                    const u32* a3, const u32* a4, u32 r1, u32 r2, u32 n, u8 r3) {
  wr w(p);
  w.w32(n);
  for (u32 i = 0; i < n; ++i) {
    // Names lie in rows of 17 bytes and texts in rows of 65, each one byte more than its limit.
    // raft_walk fills its outputs with the same steps.
    w.counted16(names + size_t{17} * i, RAFT_NAME_MAX);
    w.w32(a1[i]);
    w.w32(a2[i]);
    w.w32(a3[i]);
    w.counted16(texts + size_t{65} * i, RAFT_TEXT_MAX);
    w.w32(a4[i]);
  }
  w.w32(r1);
  w.w32(r2);
  w.b(r3);
  return w.pos;
}

namespace {

// The outputs of raft_walk, grouped so that both walks take the same set. Arrays for the entries
// may be NULL; names and texts need rows of 17 and 65 bytes.
struct raft_outs {
  char *names, *texts;
  u32 *a1, *a2, *a3, *a4, *r1, *r2, *n;
  u8* r3;
};

// Reads R1, R2 and R3 behind the entries whatever the count, as the
// builder writes them (an empty list too).
i32 raft_walk(const u8* p, u32 avail, u32 cap, const raft_outs& o, bool fill) {
  qz_rd r = make(p, avail);
  u32 count = 0;
  // The count is 32 bits wide here, unlike the 16-bit counts of the other blocks, so cap is what
  // limits the loop and the row offsets.
  if (!qz_rd_u32(&r, &count) || count > cap) return BAD;
  for (u32 i = 0; i < count; ++i) {
    u16 l1 = 0, l2 = 0;
    const u8 *nm = nullptr, *tx = nullptr;
    u32 v[4] = {};
    if (!qz_rd_u16(&r, &l1) || l1 > RAFT_NAME_MAX || !qz_rd_view(&r, l1, &nm) || !qz_rd_u32(&r, &v[0]) ||
        !qz_rd_u32(&r, &v[1]) || !qz_rd_u32(&r, &v[2]) || !qz_rd_u16(&r, &l2) || l2 > RAFT_TEXT_MAX ||
        !qz_rd_view(&r, l2, &tx) || !qz_rd_u32(&r, &v[3]))
      return BAD;
    if (!fill) continue;
    if (o.names != nullptr) nmsg::out_text(o.names + size_t{17} * i, nm, l1);
    if (o.texts != nullptr) nmsg::out_text(o.texts + size_t{65} * i, tx, l2);
    u32* arr[4] = {o.a1, o.a2, o.a3, o.a4};
    for (u32 k = 0; k < 4; ++k)
      if (arr[k] != nullptr) arr[k][i] = v[k];
  }
  u32 x1 = 0, x2 = 0;
  u8 x3 = 0;
  // A block cut off in these last 9 bytes is refused as a whole. The checking walk finds that out
  // before any entry has been stored.
  if (!qz_rd_u32(&r, &x1) || !qz_rd_u32(&r, &x2) || !qz_rd_u8(&r, &x3)) return BAD;
  if (fill) {
    out(o.r1, x1);
    out(o.r2, x2);
    out(o.n, count);
    out(o.r3, x3);
  }
  return pos_of(r, p);
}

}  // namespace

QZ_API i32 nmsg_udp_get_mraft_info_safe(const u8* p, u32 avail, u32 cap, char* names, char* texts, u32* a1, u32* a2,
                                        u32* a3, u32* a4, u32* r1, u32* r2, u32* n, u8* r3) {
  const raft_outs o{names, texts, a1, a2, a3, a4, r1, r2, n, r3};
  const i32 rc = raft_walk(p, avail, cap, o, false);
  return rc < 0 ? rc : raft_walk(p, avail, cap, o, true);
}

QZ_API i32 nmsg_udp_get_mraft_info(const u8* p, char* names, char* texts, u32* a1, u32* a2, u32* a3, u32* a4, u32* r1,
                                   u32* r2, u32* n, u8* r3) {
  // The 13 bytes are the count, r1, r2 and r3 (4 + 4 + 4 + 1), which makes the bound 13 + 65535 *
  // 100 = 6553513. A block that announces more than 65535 entries is refused by this form,
  // although the builder takes any u32 count.
  return nmsg_udp_get_mraft_info_safe(p, 13 + 0xFFFFu * RAFT_ENTRY_MAX, 0xFFFF, names, texts, a1, a2, a3, a4, r1, r2,
                                      n, r3);
}
