// Redo-apply statistics: the latest-sample rule, the block against its
// table, the record's block equal to the explicit one, the list parser and
// the redo-log apply blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "nmsg_layout.h"
#include "qz/errcodes.h"
#include "qz/nmsg.h"

namespace {

// The seed is fixed, so a failing run can be repeated with the same values.
std::mt19937_64 rng(104);

// A measuring-side record with rings of 8 slots holding 100 + slot.
struct ringed {
  // The record points into these arrays, so a ringed object must stay where it was built for as
  // long as its record is used.
  u32 r32[8];
  u64 r64[8], w[8], a64[8];
  u32 a32[8];
  std::unique_ptr<rapply_stat> s = std::make_unique<rapply_stat>();
  ringed() {
    // Clears the fields that the constructor does not set, such as next_slot.
    std::memset(s.get(), 0, sizeof(rapply_stat));
    // Each ring has its own hundreds digit, so a value names both its ring and its slot: 302 is
    // slot 2 of the wait ring.
    for (u32 i = 0; i < 8; ++i) r32[i] = 100 + i, r64[i] = 200 + i, w[i] = 300 + i, a64[i] = 400 + i, a32[i] = 500 + i;
    s->n_sample = 8;
    s->res_ring32 = r32, s->res_ring64 = r64, s->wait_ring = w, s->apply_ring32 = a32, s->apply_ring64 = a64;
    std::memcpy(s->name, "standby1", 9);
    // Random values in the u64 fields make a swap of two fields visible in a byte comparison. a5,
    // a8 and g5 are u32 and are set separately.
    u64* vals[] = {&s->r1, &s->r2, &s->r3, &s->r4, &s->r5, &s->r6, &s->w1, &s->w2, &s->w3, &s->a1, &s->a2, &s->a3,
                   &s->a4, &s->a6, &s->a7, &s->g1, &s->g2, &s->g3, &s->g4, &s->g6, &s->t1, &s->t2};
    for (u64* v : vals) *v = rng();
    s->a5 = static_cast<u32>(rng()), s->a8 = static_cast<u32>(rng()), s->g5 = static_cast<u32>(rng());
    s->v8 = 0x5C;
    s->hist_n = 3;
    for (u32 i = 0; i < 3; ++i) s->hist[i] = rng();
  }
};

}  // namespace

TEST(NmsgRapply, LatestSampleRule) {
  struct {
    u32 n, next;
    bool ring;
    u64 wait;  // the latest wait sample expected
  } cases[] = {{8, 0, true, 307}, {8, 3, true, 302}, {8, 8, true, 307}, {8, 9, true, 0}, {8, 3, false, 0}, {0, 3, true, 0}};
  for (const auto& c : cases) {
    ringed r;
    r.s->n_sample = c.n;
    r.s->next_slot = c.next;
    if (!c.ring) r.s->wait_ring = nullptr;
    // Nonzero starting values show that the zeros expected below were really written.
    u64 w1 = 9, w2 = 9, last = 9, w3 = 9;
    rapply_stat_wait_time_get(r.s.get(), &w1, &w2, &last, &w3);
    EXPECT_EQ(last, c.wait) << c.n << "/" << c.next;
    // The totals depend on the sample count alone. A missing ring or a slot out of range zeroes
    // the latest sample but leaves these.
    EXPECT_EQ(w1, c.n == 0 ? 0 : r.s->w1);
    u64 r1, r2, r3, r4, l64, r5, r6;
    u32 l32;
    rapply_stat_res_time_get(r.s.get(), &r1, &r2, &r3, &r4, &l32, &l64, &r5, &r6);
    // The resource ring is present in every case, even where the wait ring is taken away, so the
    // slot rule alone decides here.
    if (c.n != 0 && c.next <= c.n) {
      EXPECT_EQ(l32, (c.next == 0 ? 7 : c.next - 1) + 100u);
    }
    if (c.n == 0) {
      // The OR is 0 only if each output is 0.
      EXPECT_EQ(r1 | r2 | r3 | r4 | l64 | r5 | r6 | l32, 0u);
    }
  }
}

TEST(NmsgRapply, BlockFromRecordAndBack) {
  ringed r;
  // Makes slot 2 the latest, hence 102, 202, 302, 402 and 502 in the expected block.
  r.s->next_slot = 3;
  const rapply_stat& s = *r.s;
  nmsg_layout want;
  // The block mixes the r, a and w groups, so its order cannot be taken from the order of the
  // record's fields.
  want.le(8, 4).le(s.r1, 8).le(s.r2, 8).le(s.a1, 8).le(s.a2, 8).le(s.r3, 8).le(s.w1, 8).le(s.a3, 8).le(s.r4, 8);
  want.le(s.w2, 8).le(s.a4, 8).le(s.a5, 4).le(102, 4).le(202, 8).le(302, 8).le(402, 8).le(502, 4).le(s.a8, 4);
  want.le(s.r5, 8).le(s.r6, 8).le(s.w3, 8).le(s.a7, 8).le(s.a6, 8).pad("standby1", 16).le(s.v8, 1);
  want.le(s.g1, 8).le(s.g2, 8).le(s.g3, 8).le(s.g4, 8).le(s.g5, 4).le(s.g6, 8).le(3, 4);
  for (u32 i = 0; i < 3; ++i) want.le(s.hist[i], 8);
  want.le(s.t1, 8).le(s.t2, 8);
  std::vector<u8> b(4096);
  // 245 fixed bytes and 3 history values of 8 bytes.
  ASSERT_EQ(nmsg_apply_stat_fill(b.data(), &s), 269u);
  ASSERT_EQ(std::vector<u8>(b.begin(), b.begin() + 269), want.b);
  EXPECT_EQ(nmsg_udp_apply_stat_calc(3), 269u);

  // The list parser gives the receiving side its latest samples.
  std::vector<u8> list(2 + 2 * 269);
  // Sets the low byte of the u16 count; the high byte is already 0. The blocks follow without
  // gaps.
  list[0] = 2;
  std::memcpy(list.data() + 2, b.data(), 269);
  std::memcpy(list.data() + 2 + 269, b.data(), 269);
  auto recs = std::make_unique<rapply_stat[]>(2);
  u16 n = 0;
  ASSERT_EQ(nmsg_rapply_stat_parse(list.data(), &n, recs.get()), static_cast<i32>(list.size()));
  EXPECT_EQ(n, 2);
  // The receiving record has no rings. The latest samples arrive as plain values, and they are
  // checked in the second record to show that the parser stepped over the first block correctly.
  EXPECT_EQ(recs[1].wait_last, 302u);
  EXPECT_EQ(recs[1].apply_last32, 502u);
  EXPECT_STREQ(recs[1].name, "standby1");
  EXPECT_EQ(recs[1].hist_n, 3u);
  EXPECT_EQ(recs[1].hist[2], s.hist[2]);
  EXPECT_EQ(recs[1].t2, s.t2);
  EXPECT_EQ(recs[0].a6, s.a6);
  // Its block again equals the sender's (latest samples as plain fields).
  recs[1].res_ring32 = nullptr, recs[1].res_ring64 = nullptr, recs[1].wait_ring = nullptr;
  u64 w1, w2, wl, w3;
  rapply_stat_wait_time_get(&recs[1], &w1, &w2, &wl, &w3);
  EXPECT_EQ(w3, s.w3);

  // Refusals: short list, a count above the room, a history past 320.
  n = 7;
  EXPECT_EQ(nmsg_rapply_stat_parse_safe(list.data(), static_cast<u32>(list.size()) - 1, 2, &n, recs.get()),
            EC_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(nmsg_rapply_stat_parse_safe(list.data(), static_cast<u32>(list.size()), 1, &n, recs.get()),
            EC_INVALID_MESSAGE_LENGTH);
  // Neither refusal stored the count.
  EXPECT_EQ(n, 7);
  std::vector<u8> empty = {0, 0};
  // With a count of 0 no record is touched, so the array may be null, and just the 2 count bytes
  // are consumed.
  EXPECT_EQ(nmsg_rapply_stat_parse(empty.data(), &n, nullptr), 2);
  EXPECT_EQ(n, 0);
  // The count is little-endian at offset 225: 0x41 + 0x01 * 256 = 321, one over the limit.
  b[225] = 0x41, b[226] = 0x01;  // history count 321
  u32 hn = 0;
  EXPECT_EQ(nmsg_udp_apply_stat_get(b.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, &hn, nullptr, nullptr, nullptr),
            EC_INVALID_MESSAGE_LENGTH);
  // The builder keeps the same limit and reports it by returning 0.
  r.s->hist_n = 321;
  EXPECT_EQ(nmsg_apply_stat_fill(b.data(), r.s.get()), 0u);
}

TEST(NmsgRapply, EmptyRecordAndEmptyHistory) {
  ringed r;
  r.s->n_sample = 0;
  r.s->hist_n = 0;
  std::vector<u8> b(512);
  ASSERT_EQ(nmsg_apply_stat_fill(b.data(), r.s.get()), 245u);
  // Without samples the r, a and w groups are sent as 0, although the record holds random values
  // in them. The fields from 164 on, starting with the name, are still taken from the record.
  for (u32 off = 4; off < 164; ++off) ASSERT_EQ(b[off], 0) << off;  // groups and samples all 0
  EXPECT_EQ(nmsg_le_at(b.data(), 181, 8), r.s->g1);
  EXPECT_EQ(nmsg_le_at(b.data(), 213, 4), r.s->g5);
  // With no history, this value follows the history count at 225 directly.
  EXPECT_EQ(nmsg_le_at(b.data(), 229, 8), r.s->t1);
  EXPECT_EQ(nmsg_le_at(b.data(), 237, 8), r.s->t2);
}

TEST(NmsgRapply, RedoLogApplyBlocks) {
  const u64 f[3] = {rng(), rng(), rng()}, g[3] = {rng(), rng(), rng()};
  std::vector<u8> b(8192, 0xEE);
  // With no pairs the block ends after the count, 4 + 4 + 2 bytes, and the two values behind it
  // are left out.
  ASSERT_EQ(nmsg_rlog_apply_info_fill(b.data(), 1, 2, 0, 3, 4, f, g), 10u);
  EXPECT_EQ(b[10], 0xEE);
  EXPECT_EQ(nmsg_rlog_apply_info_calc(0), 10u);
  // 10 + 4 + 2 bytes and two pairs of 16 make 48. The pairs are interleaved from f and g.
  ASSERT_EQ(nmsg_rlog_apply_info_fill(b.data(), 1, 2, 2, 3, 0x1FF, f, g), 48u);
  nmsg_layout w;
  w.le(1, 4).le(2, 4).le(2, 2).le(3, 4).le(0x1FF, 2).le(f[0], 8).le(g[0], 8).le(f[1], 8).le(g[1], 8);
  ASSERT_EQ(std::vector<u8>(b.begin(), b.begin() + 48), w.b);
  u32 v1 = 0, v2 = 0, v4 = 0;
  u8 n = 0, v5 = 0;
  u64 of[3] = {}, og[3] = {};
  ASSERT_EQ(nmsg_rlog_apply_info_parse(b.data(), &v1, &v2, &n, &v4, &v5, of, og), 48);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(v5, 0xFF);  // the low byte
  EXPECT_EQ(og[1], g[1]);
  EXPECT_EQ(nmsg_rlog_apply_info_parse_safe(b.data(), 47, 255, &v1, &v2, &n, &v4, &v5, of, og),
            EC_INVALID_MESSAGE_LENGTH);
  // 256 pairs cannot be read back: refused by the builder and the parser.
  std::vector<u64> many(256);
  // The parser returns the count in a u8, so 255 is the most it can report.
  EXPECT_EQ(nmsg_rlog_apply_info_fill(b.data(), 1, 2, 256, 3, 4, many.data(), many.data()), 0u);
  // Sets the u16 count at offset 8 to 256, whose low byte alone would read as 0.
  b[8] = 0, b[9] = 1;
  EXPECT_EQ(nmsg_rlog_apply_info_parse(b.data(), &v1, &v2, &n, &v4, &v5, of, og), EC_INVALID_MESSAGE_LENGTH);

  // Without pairs this block is its 2-byte count; otherwise 8 bytes come before the pairs, so
  // three pairs give 8 + 3 * 16 = 56.
  EXPECT_EQ(nmsg_primary_rlog_apply_info_fill(b.data(), 0, 1, 2, f, g), 2u);
  EXPECT_EQ(nmsg_primary_rlog_apply_info_calc(3), 56u);
  ASSERT_EQ(nmsg_primary_rlog_apply_info_fill(b.data(), 3, 7, 8, f, g), 56u);
  ASSERT_EQ(nmsg_primary_rlog_apply_info_parse(b.data(), &n, &v2, &v5, of, og), 56);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(v2, 7u);
  EXPECT_EQ(of[2], f[2]);
  // The length is complete, but three pairs do not fit a room for two.
  EXPECT_EQ(nmsg_primary_rlog_apply_info_parse_safe(b.data(), 56, 2, &n, &v2, &v5, of, og), EC_INVALID_MESSAGE_LENGTH);
}
