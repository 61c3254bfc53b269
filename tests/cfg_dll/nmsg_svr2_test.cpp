// Extended server broadcast: the builder against a layout written here from
// the message's table, the reader's round trip, and where the envelope
// offset ends the body.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qz/errcodes.h"
#include "qz/nmsg.h"

namespace {

// The message's fields, in the builder's argument order.
struct bro {
  // The digits in these names are the field numbers that notes further down write as #23 and #24.
  // The type gives the width in the message, except for e15, which goes out as one byte.
  u32 v1, v4, v8, v23;
  u16 v2, v3, v5, v6, v7, v9, v10, v11, v24;
  std::vector<u32> list;
  // These vectors, the strings and v22 run in parallel and share one count, taken from e15.size();
  // a shorter one would be read past its end.
  std::vector<u32> e15, e17;
  std::vector<u64> e16, e18;
  // b19 and b20 are raw bytes of fixed width, 24 and 64, sent without a length. t21 is text and
  // carries a two-byte length.
  std::vector<std::string> b19, b20, t21;
  std::vector<u16> v22;
};

// Oracle: the layout as (width, value) rows appended in order.
struct layout {
  std::vector<u8> b;
  // Appends the low w bytes of v, lowest first: le(0x1234, 2) pushes 0x34, then 0x12. Higher bits
  // are dropped.
  void le(u64 v, int w) {
    for (int i = 0; i < w; ++i) b.push_back(static_cast<u8>(v >> (8 * i)));
  }
  void raw(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
};

// Takes its first 64 bytes from the library's own header routine, so the header is not checked
// independently here; HeaderOffsetsAndNames does that.
std::vector<u8> oracle(const bro& x, u32 value, u16 cmd, const char* name) {
  std::vector<u8> h(64);
  nmsg_udp_fill_msg_header(h.data(), cmd, value, name);
  layout l{h};
  // The fixed fields take 28 bytes after the 64-byte header and the list count two more, so the
  // list starts at offset 94.
  l.le(x.v1, 4), l.le(x.v2, 2), l.le(x.v3, 2), l.le(x.v4, 4), l.le(x.v5, 2), l.le(x.v6, 2), l.le(x.v7, 2);
  l.le(x.v8, 4), l.le(x.v9, 2), l.le(x.v10, 2), l.le(x.v11, 2), l.le(x.list.size(), 2);
  for (u32 v : x.list) l.le(v, 4);
  l.le(x.e15.size(), 2);
  for (size_t i = 0; i < x.e15.size(); ++i) {
    // An entry is 1 + 8 + 4 + 8 + 24 + 64 + 2 = 111 bytes plus its text. Only the low byte of e15
    // is sent: 0x12345678 goes out as 0x78.
    l.le(x.e15[i] & 0xFF, 1), l.le(x.e16[i], 8), l.le(x.e17[i], 4), l.le(x.e18[i], 8);
    l.raw(x.b19[i]), l.raw(x.b20[i]), l.le(x.t21[i].size(), 2), l.raw(x.t21[i]);
  }
  // These follow the whole run of entries and have no count of their own; the entry count covers
  // them.
  for (u16 v : x.v22) l.le(v, 2);
  l.le(x.v23, 4), l.le(x.v24, 2);
  // The total is known only after the last field, so it is patched over the first four header
  // bytes at the end.
  const u32 n = static_cast<u32>(l.b.size());
  std::memcpy(l.b.data(), &n, 4);
  return l.b;
}

// Turns the vectors into the builder's pointer arrays, which borrow from x. No capacity is passed,
// so m must already be large enough: the largest message here, 8 list values and 4 entries with
// 146 text bytes, takes 732.
u32 build(std::vector<u8>& m, const bro& x) {
  std::vector<const u8*> p19, p20;
  std::vector<const char*> p21;
  for (size_t i = 0; i < x.e15.size(); ++i) {
    p19.push_back(reinterpret_cast<const u8*>(x.b19[i].data()));
    p20.push_back(reinterpret_cast<const u8*>(x.b20[i].data()));
    p21.push_back(x.t21[i].c_str());
  }
  return nmsg_upd_fill_svr2_bro_msg(m.data(), 0xA1B2C3D4u, 47, "node", x.v1, x.v2, x.v3, x.v4, x.v5, x.v6, x.v7, x.v8,
                                    x.v9, x.v10, x.v11, static_cast<u16>(x.list.size()), x.list.data(),
                                    static_cast<u16>(x.e15.size()), x.e15.data(), x.e16.data(), x.e17.data(),
                                    x.e18.data(), p19.data(), p20.data(), p21.data(), x.v22.data(), x.v23, x.v24);
}

// Reader outputs, every byte pre-set to 7 so untouched fields show (and a
// refusal can be checked as one compare).
constexpr u32 kU32 = 0x07070707u;
constexpr u16 kU16 = 0x0707;
struct got {
  u32 value, v1, v4, v8, v23;
  u16 cmd, v2, v3, v5, v6, v7, v9, v10, v11, n, m, v24;
  char name[17];
  // The sizes 8 and 4 are the default capacities of read(); raising those alone would let the
  // reader write past these arrays.
  u32 list[8], e15[4], e17[4];
  u64 e16[4], e18[4];
  // Each slot is one byte wider than its field, for the closing zero: 24 + 1, 64 + 1 and, for the
  // longest text, 128 + 1.
  u8 b19[4 * 25], b20[4 * 65];
  char t21[4 * 129];
  u16 v22[4];
  // Fills the padding between members too, which the memcmp of whole objects depends on.
  got() { std::memset(static_cast<void*>(this), 7, sizeof *this); }
};

// avail is separate from m.size(), so a test can claim fewer bytes than the vector holds; a
// capacity can be lowered in the same way.
i32 read(const std::vector<u8>& m, u32 avail, got& g, u32 n_cap = 8, u32 m_cap = 4) {
  return nmsg_upd_get_svr2_bro_msg_safe(m.data(), avail, n_cap, m_cap, &g.value, &g.cmd, g.name, &g.v1, &g.v2, &g.v3,
                                        &g.v4, &g.v5, &g.v6, &g.v7, &g.v8, &g.v9, &g.v10, &g.v11, &g.n, g.list, &g.m,
                                        g.e15, g.e16, g.e17, g.e18, g.b19, g.b20, g.t21, g.v22, &g.v23, &g.v24);
}

// Stores the envelope offset low byte first: 342 becomes 0x56, 0x01. It has two bytes, so e must
// stay below 65536.
void set_env(std::vector<u8>& m, u32 e) {
  m[31] = static_cast<u8>(e);
  m[32] = static_cast<u8>(e >> 8);
}

bro random_bro(std::mt19937_64& rng, size_t n, size_t k, const size_t* text_len) {
  bro x{};
  auto r = [&] { return rng(); };
  x.v1 = static_cast<u32>(r()), x.v4 = static_cast<u32>(r()), x.v8 = static_cast<u32>(r());
  x.v23 = static_cast<u32>(r());
  x.v2 = static_cast<u16>(r()), x.v3 = static_cast<u16>(r()), x.v5 = static_cast<u16>(r());
  x.v6 = static_cast<u16>(r()), x.v7 = static_cast<u16>(r()), x.v9 = static_cast<u16>(r());
  x.v10 = static_cast<u16>(r()), x.v11 = static_cast<u16>(r()), x.v24 = static_cast<u16>(r());
  for (size_t i = 0; i < n; ++i) x.list.push_back(static_cast<u32>(r()));
  for (size_t i = 0; i < k; ++i) {
    x.e15.push_back(static_cast<u32>(r())), x.e16.push_back(r()), x.e17.push_back(static_cast<u32>(r()));
    x.e18.push_back(r());
    // b19 and b20 may contain zero bytes and are therefore compared by length later. The text
    // keeps to a to z, so c_str() shows all of it.
    std::string b19(24, '\0'), b20(64, '\0'), t(text_len[i % 4], 'a');
    for (auto& c : b19) c = static_cast<char>(r());
    for (auto& c : b20) c = static_cast<char>(r());
    for (auto& c : t) c = static_cast<char>('a' + r() % 26);
    x.b19.push_back(b19), x.b20.push_back(b20), x.t21.push_back(t);
    x.v22.push_back(static_cast<u16>(r()));
  }
  return x;
}

}  // namespace

TEST(NmsgSvr2, BuilderMatchesLayoutAndReaderGivesItBack) {
  std::mt19937_64 rng(43);
  const size_t lens[4] = {0, 1, 128, 17};
  for (size_t n : {0u, 1u, 8u})
    for (size_t k : {0u, 1u, 4u}) {
      const bro x = random_bro(rng, n, k, lens);
      std::vector<u8> m(2048, 0xEE);
      const std::vector<u8> want = oracle(x, 0xA1B2C3D4u, 47, "node");
      const u32 len = build(m, x);
      ASSERT_EQ(len, want.size());
      ASSERT_EQ(std::vector<u8>(m.begin(), m.begin() + len), want) << n << " " << k;
      set_env(m, len);  // as if an envelope followed the body
      got g;
      ASSERT_EQ(read(m, len, g), 0);
      EXPECT_EQ(g.value, 0xA1B2C3D4u);
      EXPECT_EQ(g.cmd, 47);
      EXPECT_STREQ(g.name, "node");
      EXPECT_EQ(g.v1, x.v1);
      EXPECT_EQ(g.v2, x.v2);
      EXPECT_EQ(g.v3, x.v3);
      EXPECT_EQ(g.v4, x.v4);
      EXPECT_EQ(g.v5, x.v5);
      EXPECT_EQ(g.v6, x.v6);
      EXPECT_EQ(g.v7, x.v7);
      EXPECT_EQ(g.v8, x.v8);
      EXPECT_EQ(g.v9, x.v9);
      EXPECT_EQ(g.v10, x.v10);
      EXPECT_EQ(g.v11, x.v11);
      EXPECT_EQ(g.v23, x.v23);
      EXPECT_EQ(g.v24, x.v24);
      ASSERT_EQ(g.n, n);
      ASSERT_EQ(g.m, k);
      for (size_t i = 0; i < n; ++i) EXPECT_EQ(g.list[i], x.list[i]);
      for (size_t i = 0; i < k; ++i) {
        EXPECT_EQ(g.e15[i], x.e15[i] & 0xFF);
        EXPECT_EQ(g.e16[i], x.e16[i]);
        EXPECT_EQ(g.e17[i], x.e17[i]);
        EXPECT_EQ(g.e18[i], x.e18[i]);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(g.b19 + i * 25), 24), x.b19[i]);
        EXPECT_EQ(g.b19[i * 25 + 24], 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(g.b20 + i * 65), 64), x.b20[i]);
        EXPECT_EQ(g.b20[i * 65 + 64], 0);
        EXPECT_STREQ(g.t21 + i * 129, x.t21[i].c_str());
        EXPECT_EQ(g.v22[i], x.v22[i]);
      }
    }
}

TEST(NmsgSvr2, EnvelopeOffsetEndsTheBody) {
  std::mt19937_64 rng(7);
  const size_t lens[4] = {3, 3, 3, 3};
  const bro x = random_bro(rng, 2, 2, lens);
  std::vector<u8> m(1024, 0);
  const u32 len = build(m, x);
  // With two list values and two 3-byte texts these are 102, 102 + 2 + 228 = 332 and 336, and the
  // whole message is 342 bytes.
  const u32 list_end = 94 + 8, entries_end = list_end + 2 + 2 * (111 + 3), v22_end = entries_end + 4;
  ASSERT_EQ(len, v22_end + 6);

  got g;  // offset 0: a message sent without envelope
  set_env(m, 0);
  ASSERT_EQ(nmsg_upd_get_svr2_bro_msg(m.data(), &g.value, &g.cmd, g.name, &g.v1, &g.v2, &g.v3, &g.v4, &g.v5, &g.v6,
                                      &g.v7, &g.v8, &g.v9, &g.v10, &g.v11, &g.n, g.list, &g.m, g.e15, g.e16, g.e17,
                                      g.e18, g.b19, g.b20, g.t21, g.v22, &g.v23, &g.v24),
            0);
  EXPECT_EQ(g.v7, x.v7);
  // Without an offset the reader stops after #7. Fields #8 to #11 get 65535, even the four-byte
  // #8, while the counts and later outputs keep their fill.
  EXPECT_EQ(g.v8, 65535u);
  EXPECT_EQ(g.v9, 0xFFFF);
  EXPECT_EQ(g.v10, 0xFFFF);
  EXPECT_EQ(g.v11, 0xFFFF);
  EXPECT_EQ(g.n, kU16);
  EXPECT_EQ(g.m, kU16);
  EXPECT_EQ(g.v23, kU32);

  got a;  // the list ends the body: M = 0
  set_env(m, list_end);
  ASSERT_EQ(read(m, len, a), 0);
  EXPECT_EQ(a.n, 2);
  EXPECT_EQ(a.m, 0);
  EXPECT_EQ(a.v23, kU32);

  got b;  // the entries end it: every v22 value 0, #23 and #24 unset
  set_env(m, entries_end);
  ASSERT_EQ(read(m, len, b), 0);
  EXPECT_EQ(b.m, 2);
  EXPECT_EQ(b.v22[0], 0);
  EXPECT_EQ(b.v22[1], 0);
  // Slot 2 lies past the two entries, so the zeros stop at the entry count.
  EXPECT_EQ(b.v22[2], kU16);
  EXPECT_EQ(b.v23, kU32);
  EXPECT_EQ(b.v24, kU16);
  EXPECT_STREQ(b.t21 + 129, x.t21[1].c_str());

  got c;  // the v22 values end it: #23 = 255
  set_env(m, v22_end);
  ASSERT_EQ(read(m, len, c), 0);
  EXPECT_EQ(c.v22[1], x.v22[1]);
  EXPECT_EQ(c.v23, 255u);
  EXPECT_EQ(c.v24, kU16);

  got d;  // #23 ends it: #24 = 0
  set_env(m, v22_end + 4);
  ASSERT_EQ(read(m, len, d), 0);
  EXPECT_EQ(d.v23, x.v23);
  EXPECT_EQ(d.v24, 0);

  // N = 0 and M = 0: 102 bytes.
  bro z = random_bro(rng, 0, 0, lens);
  EXPECT_EQ(build(m, z), 102u);
}

TEST(NmsgSvr2, RefusalsWriteNothing) {
  std::mt19937_64 rng(9);
  const size_t lens[4] = {128, 5, 5, 5};
  bro x = random_bro(rng, 3, 2, lens);
  std::vector<u8> m(2048, 0);
  const u32 len = build(m, x);
  ASSERT_GT(len, 0u);
  set_env(m, len);
  const got fresh;
  struct {
    const char* what;
    // env is the offset stored in the header. The cut at 94 + 12 + 2 + 50 = 158 lies 50 bytes into
    // the first entry, which starts at 108; 95 lies one byte into the list.
    u32 avail, n_cap, m_cap, env;
  } cases[] = {
      {"envelope past the bytes", len - 1, 8, 4, len}, {"body cut inside an entry", len, 8, 4, 94 + 12 + 2 + 50},
      {"body cut inside the list", len, 8, 4, 95},     {"list over capacity", len, 2, 4, len},
      {"entries over capacity", len, 8, 1, len},       {"header only", 63, 8, 4, 0},
  };
  for (const auto& t : cases) {
    set_env(m, t.env);
    got g;
    EXPECT_EQ(read(m, t.avail, g, t.n_cap, t.m_cap), EC_INVALID_MESSAGE_LENGTH) << t.what;
    EXPECT_EQ(std::memcmp(&g, &fresh, sizeof g), 0) << t.what;
  }
  // A 129-byte text: the reader refuses it, the builder will not write it.
  set_env(m, len);
  // The text length sits 1 + 8 + 4 + 8 + 24 + 64 = 109 bytes into the entry, here at offset 217.
  const u32 l0 = 94 + 12 + 2 + 109;
  m[l0] = 129;  // the first entry's text now claims one byte more
  got g;
  EXPECT_EQ(read(m, len, g), EC_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(std::memcmp(&g, &fresh, sizeof g), 0);
  x.t21[1] = std::string(129, 'x');
  std::vector<u8> clean(2048, 0x5A);
  // The long text is in the second entry, yet not even the header is stored, so the builder has to
  // refuse before its first write.
  EXPECT_EQ(build(clean, x), 0u);
  EXPECT_EQ(clean, std::vector<u8>(2048, 0x5A));
}
