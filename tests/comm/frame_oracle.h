// An independent decoder of the message frame, on zlib, snappy and OpenSSL
// directly: the oracle the framing is checked against.
#pragma once

#include <openssl/evp.h>
#include <snappy-c.h>
#include <zlib.h>

#include "comm_test_util.h"
#include "qz/crypto.h"

// What a port is set to for one frame.
struct FrameSetup {
  int cpr = -1;         // -1 none, 0 zlib, 1 snappy (compression mode 1)
  bool cipher = false;  // AES-256-CBC
  bool digest = false;  // SHA-256 after the cipher text
  int integrity = 0;    // 0 check byte, 1 CRC trailer, 2 check byte once then CRC
};

// The layer's default IV (the wire protocol's, shared with the crypto tests).
inline const u8* frame_iv() { return reinterpret_cast<const u8*>("Qv7pLm3xTz9rWb2kHs5nJd8cFg4yNa6e"); }

inline void frame_configure(comm_port* p, const FrameSetup& s, const u8 key[64]) {
  p->cpr_mode = s.cpr < 0 ? COMM_CPR_OFF : COMM_CPR_ALL;
  p->cpr_alg = s.cpr < 0 ? COMM_CPR_NONE : static_cast<u8>(s.cpr);
  p->cipher_id = s.cipher ? static_cast<i32>(CYT_AES256_CBC) : -1;
  p->digest_id = s.digest ? static_cast<i32>(CYT_SHA256) : -1;
  p->digest_len = s.digest ? 32 : 0;
  std::memcpy(p->session_key, key, 64);
  p->integrity_mode = static_cast<u8>(s.integrity);
}

inline u8 xor_check(const u8* m) {
  u8 x = 0;
  for (int i = 0; i < 19; i++) x ^= m[i];
  return x;
}

// Decodes one frame as sent; crc says whether a trailer is expected.
// Returns the message (header + body, the header's length the body's), or
// an empty vector with a reason in *why.
inline bytes frame_decode(const bytes& f, bool crc, const FrameSetup& s, const u8 key[64], std::string* why) {
  if (f.size() < 64) return *why = "short frame", bytes{};
  u32 len = get_u32(f.data() + 6);
  if (f.size() != 64 + len) return *why = "length field", bytes{};
  if (crc) {
    if (len < 4) return *why = "no room for the trailer", bytes{};
    len -= 4;
    uLong c = crc32(0, f.data(), 64 + len);
    if (get_u32(f.data() + 64 + len) != static_cast<u32>(c)) return *why = "CRC", bytes{};
  } else if (f[19] != xor_check(f.data())) {
    return *why = "check byte", bytes{};
  }
  bytes body(f.begin() + 64, f.begin() + 64 + len);
  if (s.cipher && !body.empty()) {
    size_t dl = s.digest ? 32 : 0;
    if (body.size() < dl) return *why = "digest", bytes{};
    bytes plain(body.size() + 32);
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    bool ok = EVP_DecryptInit_ex(c, EVP_aes_256_cbc(), nullptr, key, frame_iv()) == 1 &&
              EVP_DecryptUpdate(c, plain.data(), &n1, body.data(), static_cast<int>(body.size() - dl)) == 1 &&
              EVP_DecryptFinal_ex(c, plain.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(c);
    if (!ok) return *why = "decrypt", bytes{};
    plain.resize(static_cast<size_t>(n1 + n2));
    if (s.digest) {
      u8 md[32];
      unsigned int mdl = 0;
      EVP_Digest(plain.data(), plain.size(), md, &mdl, EVP_sha256(), nullptr);
      if (std::memcmp(md, body.data() + body.size() - 32, 32) != 0) return *why = "digest value", bytes{};
    }
    body = plain;
  }
  if (f[18] == 1) {
    if (body.size() < 4) return *why = "compressed length", bytes{};
    u32 u = get_u32(body.data());
    bytes out(u + 1);
    if (s.cpr == 0) {
      uLongf n = u;
      if (uncompress(out.data(), &n, body.data() + 4, body.size() - 4) != Z_OK || n != u)
        return *why = "inflate", bytes{};
    } else {
      size_t n = u;
      if (snappy_uncompress(reinterpret_cast<const char*>(body.data() + 4), body.size() - 4,
                            reinterpret_cast<char*>(out.data()), &n) != SNAPPY_OK ||
          n != u)
        return *why = "snappy", bytes{};
    }
    out.resize(u);
    body = out;
  }
  bytes m(f.begin(), f.begin() + 64);
  put_u32(m.data() + 6, static_cast<u32>(body.size()));
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// Reads one frame (header, then its length) from a raw descriptor.
inline bytes read_frame(int fd) {
  bytes h = read_raw(fd, 64);
  if (h.size() < 64) return h;
  bytes b = read_raw(fd, get_u32(h.data() + 6));
  h.insert(h.end(), b.begin(), b.end());
  return h;
}

// True when a received message equals the one sent, apart from the
// compressed flag and the check byte.
inline bool same_message(const bytes& sent, const u8* got, u32 got_len, std::string* why) {
  u32 body = get_u32(sent.data() + 6);
  if (got_len != 64 + body) return *why = "length " + std::to_string(got_len), false;
  if (std::memcmp(sent.data(), got, 18) != 0 || std::memcmp(sent.data() + 20, got + 20, 44) != 0)
    return *why = "header", false;
  if (body != 0 && std::memcmp(sent.data() + 64, got + 64, body) != 0) return *why = "body", false;
  return true;
}
