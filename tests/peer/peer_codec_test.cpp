// The test peer's own codec, pinned by hand-written bytes: the library's
// wire tests compare against it, so its layouts must be right on their own.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "peer_codec.h"

using qzp::bytes;

namespace {

// Reads two digits at a time and skips blanks between groups, so each group needs an even number
// of digits: "3412 04" gives the bytes 34, 12 and 04. A single digit left at the end is dropped
// without an error.
bytes hex(const char* h) {
  bytes b;
  for (size_t i = 0; h[i] != '\0' && h[i + 1] != '\0';) {
    if (h[i] == ' ') {
      ++i;
      continue;
    }
    b.push_back(static_cast<uint8_t>(std::stoul(std::string(h + i, 2), nullptr, 16)));
    i += 2;
  }
  return b;
}

}  // namespace

TEST(PeerCodec, HeaderFieldsSitAtTheirOffsetsLittleEndian) {
  qzp::header h;
  h.stmt_id = -1;
  h.cmd = 0x1234;
  h.len = 0x01020304;
  // A negative value shows the two's complement form: -70101 is 0xFFFEEE2B, stored as 2b ee fe ff.
  h.ret = -70101;
  h.mode = 7;
  h.status = 0x0A0B;
  h.cpr = 1;
  h.check = 0xEE;
  // Bytes without a named field are set by offset: 20 is the first after the check byte, 63 the
  // last of the header.
  h.at(20) = 0x55;
  h.at(63) = 0x66;
  const bytes b = qzp::encode_header(h);
  ASSERT_EQ(b.size(), 64u);
  const bytes want = hex(
      "ffffffff 3412 04030201 2beefeff 0700 0b0a 01 ee 55 00000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000 66");
  EXPECT_EQ(b, want);
  const qzp::header back = qzp::decode_header(b.data());
  EXPECT_EQ(back.ret, -70101);
  EXPECT_EQ(back.status, 0x0A0Bu);
}

TEST(PeerCodec, ErrorRecordIsFourLengthPrefixedTexts) {
  qzp::writer w;
  qzp::put_err_record(w, "", "a", "", "xy");
  EXPECT_EQ(w.b, hex("00000000 01000000 61 00000000 02000000 7879"));
  // Zero bytes take the header's place, because the reader starts at offset 64.
  qzp::bytes msg(64, 0);
  msg.insert(msg.end(), w.b.begin(), w.b.end());
  qzp::reader r(msg, 64);
  std::string text;
  ASSERT_TRUE(qzp::get_err_record(r, &text));
  EXPECT_EQ(text, "xy");
}

TEST(PeerCodec, StartupReplyBodyOrder) {
  qzp::startup_reply s;
  s.level = 20;
  s.version = "8.1";
  s.protect = 2;
  s.cipher_id = 2050;
  s.key_kind = 1;
  s.key_block.assign(64, 0xAB);
  s.digest_id = 2304;
  s.session_id = 9;
  s.suite_sel = 1;
  const bytes m = qzp::encode_startup_reply(s);
  // error record 16, version 4+3, cipher 4, key 4+64, digest 4, sid 8, sel 2
  ASSERT_EQ(m.size(), 64u + 16 + 7 + 4 + 68 + 4 + 8 + 2);
  // The command and the level are in the header, at bytes 4 and 48; the body starts at 64.
  EXPECT_EQ(m[4], 228);
  EXPECT_EQ(m[48], 20);
  EXPECT_EQ(bytes(m.begin() + 80, m.begin() + 87), hex("03000000 382e31"));
  EXPECT_EQ(bytes(m.begin() + 87, m.begin() + 91), hex("02080000"));
  EXPECT_EQ(bytes(m.begin() + 91, m.begin() + 95), hex("40000000"));
  // The key block fills bytes 95 to 158, so the digest id follows at 159: 2304 is 0x0900, stored
  // as 00 09 00 00.
  EXPECT_EQ(bytes(m.begin() + 159, m.begin() + 163), hex("00090000"));
  EXPECT_EQ(bytes(m.end() - 2, m.end()), hex("0100"));
}

TEST(PeerCodec, LoginRequestDecodesEveryField) {
  qzp::writer w;
  w.lv32(std::string("///")).lv32(std::string("")).lv32(std::string("app")).lv32(std::string("os"));
  w.lv32(std::string("host")).lv32(std::string("TOK")).u8(1).u16(3).raw(std::string("p=1"));
  qzp::header h;
  h.cmd = 1;
  const bytes msg = qzp::message(h, w.b);
  qzp::login_req l;
  std::string why;
  ASSERT_TRUE(qzp::decode_login_req(msg, false, -1, &l, &why)) << why;
  EXPECT_TRUE(l.has_token);
  EXPECT_EQ(std::string(l.token.begin(), l.token.end()), "TOK");
  EXPECT_EQ(l.second, 1);
  EXPECT_EQ(l.props, "p=1");
  bytes cut = msg;
  cut.pop_back();
  // The header's length goes down with the body, from 45 to 44, so the two still agree. The
  // refusal has to come from the last text, which announces 3 bytes and has 2 left.
  cut[6]--;
  EXPECT_FALSE(qzp::decode_login_req(cut, false, -1, &l, &why));
}

TEST(PeerCodec, FramesCarryCheckByteOrCrcAndRoundTrip) {
  qzp::header h;
  h.cmd = 8;
  const bytes msg = qzp::message(h, {1, 2, 3});
  qzp::frame_cfg plain;
  bytes f = qzp::frame(msg, plain);
  // The command 8 and the length 3 are what is left of the XOR, so the byte is 11.
  EXPECT_EQ(f[19], 8 ^ 3);  // XOR of bytes 0..18
  qzp::frame_cfg crc;
  crc.integrity = 1;
  f = qzp::frame(msg, crc);
  ASSERT_EQ(f.size(), msg.size() + 4);
  EXPECT_EQ(f[6], 7);  // body + trailer
  std::string why;
  EXPECT_TRUE(qzp::unframe(f, crc, &why)) << why;
  EXPECT_EQ(f, msg);
  f = qzp::frame(msg, crc);
  // The frame is 64 + 3 + 4 = 71 bytes long, so byte 70 is the last one of the CRC itself.
  f[70] ^= 1;
  EXPECT_FALSE(qzp::unframe(f, crc, &why));
  EXPECT_EQ(why, "CRC");
  for (int alg = 0; alg < 2; ++alg)
    for (int32_t cipher : {-1, 2050, 132}) {
      qzp::frame_cfg c;
      c.cpr_mode = 1;
      c.cpr_alg = alg;
      c.cipher_id = cipher;
      c.digest_id = cipher == -1 ? -1 : 2304;
      std::memset(c.key, 0x42, 64);
      // One repeated byte compresses so well that the frame stays smaller than the message even
      // with encryption and a digest added.
      bytes body(5000, 'z');
      const bytes m = qzp::message(h, body);
      bytes g = qzp::frame(m, c);
      EXPECT_LT(g.size(), m.size());
      EXPECT_TRUE(qzp::unframe(g, c, &why)) << why << " alg " << alg << " cipher " << cipher;
      g[18] = g[19] = 0;  // the frame's flag and mark stay in the header
      EXPECT_EQ(g, m);
    }
}

TEST(PeerCodec, KeyExchangeAgreesBetweenTwoPairs) {
  for (int i = 0; i < 20; ++i) {
    qzp::dh_keys a, b;
    ASSERT_TRUE(qzp::dh_generate(&a));
    ASSERT_TRUE(qzp::dh_generate(&b));
    // The buffers start uninitialised and are compared over all 64 bytes, so each call must fill
    // its buffer completely, also when the common value is shorter.
    uint8_t ka[64], kb[64];
    ASSERT_TRUE(qzp::dh_common(a, b.pub, ka));
    ASSERT_TRUE(qzp::dh_common(b, a.pub, kb));
    EXPECT_EQ(0, std::memcmp(ka, kb, 64));
  }
}
