// Watcher sub-blocks: each bounded reader over the exact input size, with
// small capacities so counts past them are refused; the apply-statistics
// block read and written again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "qz/nmsg.h"

namespace {

// Offers one input to every block reader in turn, with a single static set of output arrays as the
// target. Most results are ignored, so those calls only look for faults inside the reader. The
// apply-statistics block goes further: its fields are passed to the matching writer, and the bytes
// written must equal the start of the input.
constexpr u32 CAP = 4;

// Each array is sized for the capacity passed along with it, so the two must change together. The
// one instance is static and not cleared between inputs, so old contents may still be there when a
// reader starts.
struct outs {
  char names[64 * 17];
  // The lengths that go with these come back in u8 variables, so they can state at most 255 bytes
  // and 256 is enough.
  u8 d1[256], d2[256];
  nmsg_arch_dest dest[2][CAP];
  nmsg_send_stat stat[2][CAP];
  u8 lead[CAP];
  u64 q[2][256];
  u32 w[4][CAP];
  char texts[CAP * 513];
  char rtexts[CAP * 65];
  rapply_stat recs[CAP];
  char t1[64], t2[64];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const u32 n = static_cast<u32>(size);
  static outs o;
  u16 count = 0, c2 = 0, v16 = 0, v16b = 0;
  nmsg_udp_get_detach_info_safe(data, n, 64, &count, o.names);
  u8 v[4], l1 = 0, l2 = 0;
  nmsg_udp_get_qzx_info_safe(data, n, &v[0], &v[1], &v[2], &l1, o.d1, &l2, o.d2, &v[3]);
  nmsg_udp_get_primary_qzx_info_safe(data, n, &v[0], &v[1], &v[2], &l1, o.d1);

  // Archive blocks.
  nmsg_send_stat& s = o.stat[0][0];
  // Short names for the array fields of s, so that one call can fill a whole record in place.
  // Later calls get o.stat[0] as well and may overwrite it.
  u64* a = s.s2_7;
  u64* b = s.s12_14;
  u64* c = s.s17_21;
  nmsg_udp_arch_send_info_get_fun_safe(data, n, &s.kind, &s.s1, s.text, &s.s11, &a[0], &a[1], &a[2], &a[3], &a[4],
                                       &a[5], &s.s8, &s.s9, &s.s10, &b[0], &b[1], &b[2], &s.s15, &s.s16, &c[0], &c[1],
                                       &c[2], &c[3], &c[4]);
  // The two capacities cover two separate groups: count with dest[0] and stat[0], and c2 with
  // dest[1] and stat[1].
  nmsg_udp_get_arch_info_safe(data, n, CAP, CAP, &v16, &count, o.lead, o.dest[0], o.stat[0], &c2, o.dest[1],
                              o.stat[1]);
  nmsg_udp_get_sync_arch_info_safe(data, n, CAP, &count, o.lead, o.dest[0], o.stat[0]);
  nmsg_udp_get_subscb_arch_info_safe(data, n, CAP, 256, &count, o.dest[0], o.stat[0], &v16, &c2, o.q[0], o.q[1]);
  for (u32 mode : {0u, 1u})
    nmsg_udp_get_arch_info_ex_safe(data, n, CAP, &v16, &count, &c2, o.lead, o.dest[0], mode);
  nmsg_udp_get_last_recov_info_safe(data, n, CAP, &count, 0, o.q[0], o.w[0], o.w[1], o.w[2], o.texts);
  u32 r1 = 0, r2 = 0, rn = 0;
  u8 r3 = 0;
  nmsg_udp_get_mraft_info_safe(data, n, CAP, o.names, o.rtexts, o.w[0], o.w[1], o.w[2], o.w[3], &r1, &r2, &rn, &r3);

  // Redo-apply statistics.
  nmsg_rapply_stat_parse_safe(data, n, CAP, &count, o.recs);
  u32 x32 = 0;
  u8 x8 = 0, y8 = 0;
  nmsg_rlog_apply_info_parse_safe(data, n, 255, &x32, &r1, &x8, &r2, &y8, o.q[0], o.q[1]);
  nmsg_primary_rlog_apply_info_parse_safe(data, n, 255, &x8, &r1, &y8, o.q[0], o.q[1]);
  // One apply-statistics block: whatever the reader takes, written again
  // from the fields it gave, is the same bytes.
  static u64 f[27], hist[RAPPLY_HIST_MAX];
  static u32 g[8];
  // The writer is given no capacity, so this must hold the longest block: 8 bytes for each of
  // RAPPLY_HIST_MAX history entries, plus 245 for the rest.
  static u8 again[245 + 8 * RAPPLY_HIST_MAX];
  char name[17];
  u8 v8 = 0;
  const i32 got = nmsg_udp_apply_stat_get_safe(
      data, n, &g[0], &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &g[1], &g[2], &f[10],
      &f[11], &f[12], &g[3], &g[4], &f[13], &f[14], &f[15], &f[16], &f[17], name, &v8, &f[18], &f[19], &f[20], &f[21],
      &g[5], &f[22], &g[6], hist, &f[23], &f[24]);
  // A positive result is the length of the block in bytes; otherwise the fields may be unset and
  // must not be written out.
  if (got > 0) {
    // Fields go back in the same order and under the same indexes as they were read. A change to
    // one argument list needs the same change in the other, or the comparison aborts.
    const u32 len = nmsg_udp_apply_stat_fill(again, g[0], f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9],
                                             g[1], g[2], f[10], f[11], f[12], g[3], g[4], f[13], f[14], f[15], f[16],
                                             f[17], name, v8, f[18], f[19], f[20], f[21], g[5], f[22], g[6], hist,
                                             f[23], f[24]);
    // Only the block is compared, so trailing input is allowed: with 300 bytes of input and got at
    // 260, the last 40 are ignored. The length test comes first so that memcmp runs only on a
    // matching length.
    if (len != static_cast<u32>(got) || std::memcmp(again, data, len) != 0) std::abort();
  }

  // Status sub-blocks.
  u64 q[4];
  u8 bb[6];
  u32 d[4];
  nmsg_udp_get_primary_global_msg_safe(data, n, sizeof o.t1, &d[0], o.t1, &bb[0], &v16, &v16b, &c2);
  // The one text capacity is the size of t1, so t2 must not be made smaller than t1.
  nmsg_udp_get_watch_ep_msg_safe(data, n, sizeof o.t1, o.t1, &bb[0], &bb[1], &bb[2], &d[0], &bb[3], &bb[4], &bb[5],
                                 &q[0], &q[1], &q[2], &q[3], &d[1], &d[2], &d[3], o.t2);
  nmsg_udp_get_primary_ep_msg_safe(data, n, sizeof o.t1, o.t1, &bb[0], &bb[1], &bb[2], &bb[3], &q[0], &q[1], &q[2],
                                   &q[3]);
  return 0;
}
