// The test peer's encoder and decoder; see peer_codec.h.
#include "peer_codec.h"

#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <snappy-c.h>
#include <zlib.h>

#include <cstring>

// The library's login key-exchange group: the one constant the peer takes
// from it.
extern const unsigned char qz_DH_DEF_N[64];

namespace qzp {

namespace {

// The protocol's fixed IV of message ciphers.
const uint8_t WIRE_IV[32] = {'Q', 'v', '7', 'p', 'L', 'm', '3', 'x', 'T', 'z', '9', 'r', 'W', 'b', '2', 'k',
                             'H', 's', '5', 'n', 'J', 'd', '8', 'c', 'F', 'g', '4', 'y', 'N', 'a', '6', 'e'};

// OpenSSL's providers: default, plus legacy for single DES; both unloaded
// again at exit.
void load_providers() {
  // The local static makes the first call load both providers and later calls do nothing. Once a
  // program loads a provider by name, OpenSSL no longer loads the default one on its own, so it is
  // named here beside legacy.
  static struct providers {
    OSSL_PROVIDER* def = OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    ~providers() {
      if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
      if (def != nullptr) OSSL_PROVIDER_unload(def);
    }
  } loaded;
}

// Splits a cipher id into algorithm and mode and reports in *pad whether the mode pads. Unknown
// pairs give nullptr, which callers must test before use.
const EVP_CIPHER* evp_of(int32_t id, bool* pad) {
  load_providers();
  // The low seven bits are the mode, the rest the algorithm. Id 514 is 512 + 2: AES-128 in CBC
  // with padding. Id -1 leaves an algorithm value no case matches.
  const uint32_t alg = static_cast<uint32_t>(id) & ~0x7Fu, mode = static_cast<uint32_t>(id) & 0x7Fu;
  *pad = mode == 1 || mode == 2;
  switch (alg) {
    case 128:
      // Modes 1 and 32 pick the same ECB cipher, and 2 and 16 the same CBC cipher; they differ
      // only in *pad. With 32 or 16 the input must be whole blocks, or the final cipher step
      // fails.
      return mode == 1 || mode == 32 ? EVP_des_ecb() : mode == 2 || mode == 16 ? EVP_des_cbc() : mode == 4 ? EVP_des_cfb64() : nullptr;
    case 512:
      return mode == 1 || mode == 32 ? EVP_aes_128_ecb() : mode == 2 || mode == 16 ? EVP_aes_128_cbc() : mode == 4 ? EVP_aes_128_cfb128() : nullptr;
    case 1024:
      return mode == 1 || mode == 32 ? EVP_aes_192_ecb() : mode == 2 || mode == 16 ? EVP_aes_192_cbc() : mode == 4 ? EVP_aes_192_cfb128() : nullptr;
    case 2048:
      return mode == 1 || mode == 32 ? EVP_aes_256_ecb() : mode == 2 || mode == 16 ? EVP_aes_256_cbc() : mode == 4 ? EVP_aes_256_cfb128() : nullptr;
    default:
      return nullptr;
  }
}

// Digest ids are matched whole; unlike cipher ids they have no mode bits to mask off.
const EVP_MD* md_of(int32_t id) {
  switch (id) {
    case 4352: return EVP_md5();
    case 4608: return EVP_sha1();
    case 2176: return EVP_sha224();
    case 2304: return EVP_sha256();
    case 2432: return EVP_sha384();
    case 2560: return EVP_sha512();
    default: return nullptr;
  }
}

// Shifts instead of copying memory, so the result does not depend on the host's byte order. Bits
// of v above n bytes are dropped: 0x0102 with n = 2 gives 02 01.
void put_le(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t get_le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

writer& writer::u8(uint8_t v) {
  b.push_back(v);
  return *this;
}
writer& writer::u16(uint16_t v) {
  uint8_t t[2];
  put_le(t, v, 2);
  return raw(t, 2);
}
writer& writer::u32(uint32_t v) {
  uint8_t t[4];
  put_le(t, v, 4);
  return raw(t, 4);
}
writer& writer::u64(uint64_t v) {
  uint8_t t[8];
  put_le(t, v, 8);
  return raw(t, 8);
}
writer& writer::raw(const void* p, size_t n) {
  const auto* c = static_cast<const uint8_t*>(p);
  b.insert(b.end(), c, c + n);
  return *this;
}

// Failure sticks: after one short read, later reads give zero or empty values, so a decoder can
// read on and test ok once at the end. Testing at > n first keeps n - at from wrapping, and
// comparing the remainder with k avoids an overflow in at + k.
bool reader::need(size_t k) {
  if (!ok || at > n || n - at < k) ok = false;
  return ok;
}
uint8_t reader::u8() { return need(1) ? p[at++] : 0; }
uint16_t reader::u16() {
  if (!need(2)) return 0;
  at += 2;
  return static_cast<uint16_t>(get_le(p + at - 2, 2));
}
uint32_t reader::u32() {
  if (!need(4)) return 0;
  at += 4;
  return static_cast<uint32_t>(get_le(p + at - 4, 4));
}
uint64_t reader::u64() {
  if (!need(8)) return 0;
  at += 8;
  return get_le(p + at - 8, 8);
}
bytes reader::raw(size_t k) {
  if (!need(k)) return {};
  at += k;
  return bytes(p + at - k, p + at);
}
std::string reader::text(size_t k) {
  bytes v = raw(k);
  return std::string(v.begin(), v.end());
}
std::string reader::lv32() {
  int32_t k = i32();
  // A negative length must be refused before the cast to size_t, which would turn it into a huge
  // count.
  if (k < 0) ok = false;
  return ok ? text(static_cast<size_t>(k)) : std::string();
}
bytes reader::lv32_bytes() {
  int32_t k = i32();
  if (k < 0) ok = false;
  return ok ? raw(static_cast<size_t>(k)) : bytes();
}

// Offsets in these accessors count from the start of the message, so they must lie in 20..63 with
// room for the value. put_i32(28, v) fills f[8] to f[11].
void header::put_u16(size_t off, uint16_t v) { put_le(f + off - 20, v, 2); }
void header::put_i32(size_t off, int32_t v) { put_le(f + off - 20, static_cast<uint32_t>(v), 4); }
uint16_t header::get_u16(size_t off) const { return static_cast<uint16_t>(get_le(f + off - 20, 2)); }
int32_t header::get_i32(size_t off) const { return static_cast<int32_t>(get_le(f + off - 20, 4)); }

// Fields are placed one by one because the layout has no padding: the length at 6 and the return
// code at 10 are not aligned, so a plain struct copy would not match.
bytes encode_header(const header& h) {
  bytes out(64, 0);
  put_le(&out[0], static_cast<uint32_t>(h.stmt_id), 4);
  put_le(&out[4], h.cmd, 2);
  put_le(&out[6], h.len, 4);
  put_le(&out[10], static_cast<uint32_t>(h.ret), 4);
  put_le(&out[14], static_cast<uint16_t>(h.mode), 2);
  put_le(&out[16], h.status, 2);
  out[18] = h.cpr;
  out[19] = h.check;
  std::memcpy(&out[20], h.f, 44);
  return out;
}

// Does no length check; the caller must have made sure that 64 bytes are there.
header decode_header(const uint8_t* p) {
  header h;
  h.stmt_id = static_cast<int32_t>(get_le(p, 4));
  h.cmd = static_cast<uint16_t>(get_le(p + 4, 2));
  h.len = static_cast<uint32_t>(get_le(p + 6, 4));
  h.ret = static_cast<int32_t>(get_le(p + 10, 4));
  h.mode = static_cast<int16_t>(get_le(p + 14, 2));
  h.status = static_cast<uint16_t>(get_le(p + 16, 2));
  h.cpr = p[18];
  h.check = p[19];
  std::memcpy(h.f, p + 20, 44);
  return h;
}

bytes message(header h, const bytes& body) {
  h.len = static_cast<uint32_t>(body.size());
  bytes out = encode_header(h);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void put_err_record(writer& w, const std::string& t1, const std::string& t2, const std::string& t3,
                    const std::string& msg) {
  w.lv32(t1).lv32(t2).lv32(t3).lv32(msg);
}

// Skips the three texts and keeps the message. Lengths outside 0..128 and 0..2048 end the parse at
// once and leave the reader partway through the record; a message cut short sets *msg to an empty
// text and returns false.
bool get_err_record(reader& r, std::string* msg) {
  for (int i = 0; i < 3; ++i) {
    int32_t k = r.i32();
    if (k < 0 || k > 128) return false;
    r.raw(static_cast<size_t>(k));
  }
  int32_t m = r.i32();
  if (m < 0 || m > 2048) return false;
  std::string t = r.text(static_cast<size_t>(m));
  if (msg != nullptr) *msg = t;
  return r.ok;
}

bool decode_startup_req(const bytes& msg, startup_req* out, std::string* why) {
  // The comma expression stores the reason and then yields false, so each refusal fits in one
  // return.
  if (msg.size() < 64) return *why = "short header", false;
  out->h = decode_header(msg.data());
  if (out->h.cmd != 200) return *why = "not STARTUP", false;
  if (out->h.len != msg.size() - 64) return *why = "body length", false;
  reader r(msg, 64);
  out->version = r.lv32();
  out->ukey_state = r.u8();
  if (out->ukey_state != 0) {
    out->ukey_name = r.lv32();
    out->ukey_block = r.lv32_bytes();
  }
  // Header byte 28 decides the shape of the key part: 2 is a name with a 16-bit length and then a
  // block, 1 is a block alone, and other values put nothing in the body.
  const uint8_t kind = out->h.at(28);
  if (kind == 2) {
    uint16_t n = r.u16();
    out->shake_name = r.text(n);
    out->key_block = r.lv32_bytes();
  } else if (kind == 1) {
    out->key_block = r.lv32_bytes();
  }
  uint16_t count = r.u16();
  // Testing r.ok ends the loop soon after a truncated list instead of adding zeros up to count.
  // Suites are appended, so *out should start out fresh.
  for (uint16_t i = 0; i < count && r.ok; ++i) out->suites.push_back(r.u16());
  out->ext_opt = r.lv32();
  if (!r.ok) return *why = "truncated body", false;
  // The body must be used up exactly; a field read with the wrong width would often show up here.
  if (r.left() != 0) return *why = "bytes after the body", false;
  return true;
}

bytes encode_startup_reply(const startup_reply& s) {
  header h;
  h.cmd = s.code;
  h.ret = s.ret;
  h.put_i32(20, s.secure);
  h.put_i32(28, s.code_page);
  h.put_i32(32, s.cpr_mode);
  h.put_i32(36, s.case_sens);
  h.at(40) = s.key_kind;
  h.at(41) = s.protect;
  h.at(42) = s.result_form;
  h.at(43) = s.cpr_alg;
  h.at(45) = s.integrity;
  h.at(47) = s.b47;
  h.put_u16(48, s.level);
  h.at(50) = s.tls_opt;
  h.at(51) = s.b51;
  h.at(52) = s.b52;
  writer w;
  // The error record comes first on success too, with empty texts, so a client can read it before
  // it knows the outcome.
  put_err_record(w, "", "", "", s.err_msg);
  // The optional parts follow only a successful 228 reply. They carry no tags, so their order and
  // conditions must agree with the header bytes set above.
  if (s.ret == 0 && s.code == 228) {
    if (s.level < 21) w.lv32(s.version);
    if (s.challenge) w.raw(*s.challenge);
    if (s.protect != 0) w.i32(s.cipher_id);
    // key_len_field can announce a length other than the real one: with a 64-byte block, -1 writes
    // 64, while 10 writes 10 and still sends all 64 bytes.
    if (s.key_kind == 1 || s.key_kind == 2)
      w.i32(s.key_len_field >= 0 ? s.key_len_field : static_cast<int32_t>(s.key_block.size())).raw(s.key_block);
    if (s.protect == 2) w.i32(s.digest_id);
    if (s.session_id) w.u64(static_cast<uint64_t>(*s.session_id));
    if (s.suite_sel) w.u16(static_cast<uint16_t>(*s.suite_sel));
  }
  // The tail is added on refusals as well, and message() counts it in the body length.
  w.raw(s.tail);
  return message(h, w.b);
}

bool decode_login_req(const bytes& msg, bool ukey_block, int token, login_req* out, std::string* why) {
  if (msg.size() < 64) return *why = "short header", false;
  out->h = decode_header(msg.data());
  if (out->h.cmd != 1) return *why = "not LOGIN", false;
  if (out->h.len != msg.size() - 64) return *why = "body length", false;
  reader r(msg, 64);
  // User, password and application are kept as raw bytes because they may arrive enciphered.
  out->user = r.lv32_bytes();
  out->pwd = r.lv32_bytes();
  out->app = r.lv32_bytes();
  out->os_name = r.lv32();
  out->host_name = r.lv32();
  // The token follows for "///" users when the name travels in clear.
  const bool clear_slashes = out->user.size() >= 3 && std::memcmp(out->user.data(), "///", 3) == 0;
  // An explicit 0 or 1 overrules the look at the user name; only a negative token relies on it.
  // has_token tells an empty token from none at all.
  if (token == 1 || (token < 0 && clear_slashes)) {
    out->has_token = true;
    out->token = r.lv32_bytes();
  }
  if (ukey_block) out->ukey_block = r.lv32_bytes();
  out->second = r.u8();
  out->prop_len = r.u16();
  out->props = r.text(out->prop_len);
  if (!r.ok) return *why = "truncated body", false;
  if (r.left() != 0) return *why = "bytes after the body", false;
  return true;
}

bytes encode_login_reply(const login_reply& s) {
  header h;
  h.cmd = s.code;
  h.ret = s.ret;
  // The raw header bytes go in first so that the partner flag set next is not overwritten.
  std::memcpy(h.f, s.hdr, 44);
  if (s.partner) h.at(42) = 1;
  writer w;
  put_err_record(w, "", "", "", s.err_msg);
  // Any non-negative return code carries the full body here, whereas the STARTUP reply needs
  // exactly 0.
  if (s.ret >= 0 && s.code == 163) {
    w.lv32(s.instance).lv32(s.schema).lv32(s.last_ip).lv32(s.last_dt);
    w.i32(s.failed).i32(s.item6).i32(s.grace).lv32(s.item8).lv32(s.catalog);
    if (s.partner) w.lv32(s.partner_host).i32(s.partner_port).u16(static_cast<uint16_t>(s.partner_value));
    if (s.item11) {
      // Eight zero bytes and the flag come before the five formats. Each format has a one-byte
      // length, so it must stay within 255 bytes; "HH:MI" goes out as 5 and its five characters.
      w.u64(0).u8(s.compat_flag);
      for (const auto& f : s.formats) w.u8(static_cast<uint8_t>(f.size())).raw(f);
      if (s.real_user_given) w.u8(static_cast<uint8_t>(s.real_user.size())).raw(s.real_user);
    }
    // The body grows with the level: 4 to 8 add one byte, 9 and up also three integers.
    if (s.level > 3) {
      w.u8(s.ora_flag);
      if (s.level >= 9) w.i32(s.r[0]).i32(s.r[1]).i32(s.r[2]);
    }
    // The two items travel as a pair, so setting either sends both. Without num_chars the default
    // is 0x2C2E, which goes out as '.' and then ','.
    if (s.num_chars || s.has_list15) {
      w.u16(s.num_chars.value_or(static_cast<uint16_t>('.' | (',' << 8))));
      w.u16(static_cast<uint16_t>(s.list15.size()));
      for (int32_t v : s.list15) w.i32(v);
    }
    // Reads bytes 55..58, which came from s.hdr; a nonzero value there sends the version even
    // below level 21.
    if (s.level >= 21 || h.get_i32(55) != 0) w.lv32(s.version);
    // An empty list still sends a count of 0, while an unset one sends nothing.
    if (s.list17) {
      w.u16(static_cast<uint16_t>(s.list17->size()));
      for (int32_t v : *s.list17) w.i32(v);
    }
  }
  w.raw(s.tail);
  return message(h, w.b);
}

bytes encode_radius(const std::string& challenge) {
  header h;
  h.cmd = 167;
  writer w;
  // The challenge is the whole body; no error record comes before it.
  w.lv32(challenge);
  return message(h, w.b);
}

bytes encode_error_reply(uint16_t code, int32_t ret, const std::string& msg) {
  header h;
  h.cmd = code;
  h.ret = ret;
  writer w;
  put_err_record(w, "", "", "", msg);
  return message(h, w.b);
}

bytes with_status(const bytes& reply, const std::string& text, const std::optional<std::string>& target) {
  header h = decode_header(reply.data());
  bytes body(reply.begin() + 64, reply.end());
  // The old total size is also the offset of the first added byte: a 100-byte reply gets status
  // 100. message() then recounts the length to cover the block. Use this before frame(), since it
  // appends to the plain body.
  h.status = static_cast<uint16_t>(reply.size());
  writer w;
  w.raw(body).lv32(text);
  if (target) w.lv32(*target);
  return message(h, w.b);
}

// ---- frames -------------------------------------------------------------

uint8_t check_byte(const bytes& msg) {
  // Commands 379 to 398 are checked by the byte sum of the body, modulo 256. Other commands use
  // the XOR of header bytes 0..18, which leaves out byte 19, where the result is stored.
  const uint16_t cmd = static_cast<uint16_t>(get_le(&msg[4], 2));
  uint8_t c = 0;
  if (cmd >= 379 && cmd <= 398) {
    const uint32_t len = static_cast<uint32_t>(get_le(&msg[6], 4));
    for (uint32_t i = 0; i < len && 64 + i < msg.size(); ++i) c = static_cast<uint8_t>(c + msg[64 + i]);
    return c;
  }
  for (int i = 0; i < 19; ++i) c ^= msg[i];
  return c;
}

uint32_t crc32_of(const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
}

size_t cipher_key_len(int32_t id) {
  bool pad;
  const EVP_CIPHER* c = evp_of(id, &pad);
  return c == nullptr ? 0 : static_cast<size_t>(EVP_CIPHER_key_length(c));
}

bool cipher_run(int32_t id, bool enc, const uint8_t* key, const bytes& in, bytes* out) {
  bool pad;
  const EVP_CIPHER* c = evp_of(id, &pad);
  if (c == nullptr) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The 64 spare bytes leave room for the padding block, at most 16 bytes for these ciphers.
  out->assign(in.size() + 64, 0);
  int n1 = 0, n2 = 0;
  // A new context and the fixed IV on each call mean no state carries over between messages.
  // OpenSSL takes as much of the IV as the cipher needs: 8 bytes for DES, 16 for AES, none for
  // ECB. key must hold at least cipher_key_len(id) bytes.
  bool ok = EVP_CipherInit_ex(ctx, c, nullptr, key, WIRE_IV, enc ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out->data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out->data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out->resize(ok ? static_cast<size_t>(n1 + n2) : 0);
  return ok;
}

size_t digest_len(int32_t id) {
  const EVP_MD* md = md_of(id);
  return md == nullptr ? 0 : static_cast<size_t>(EVP_MD_size(md));
}

bool digest_run(int32_t id, const bytes& in, bytes* out) {
  const EVP_MD* md = md_of(id);
  if (md == nullptr) return false;
  // Reserves room for the largest digest, then cuts to the real length, such as 32 bytes for id
  // 2304.
  out->assign(EVP_MAX_MD_SIZE, 0);
  unsigned int n = 0;
  if (EVP_Digest(in.data(), in.size(), out->data(), &n, md, nullptr) != 1) return false;
  out->resize(n);
  return true;
}

namespace {

// Replaces the body with its plain length as 32 bits followed by the packed bytes, then sets flag
// byte 18 and the new length. msg is changed only after compression succeeds, so a failure leaves
// it as it was.
bool compress_body(bytes& msg, const frame_cfg& cfg) {
  const bytes body(msg.begin() + 64, msg.end());
  bytes out;
  if (cfg.cpr_alg == 0) {
    uLongf n = compressBound(body.size());
    out.assign(n, 0);
    if (::compress(out.data(), &n, body.data(), body.size()) != Z_OK) return false;
    out.resize(n);
  } else {
    size_t n = snappy_max_compressed_length(body.size());
    out.assign(n, 0);
    if (snappy_compress(reinterpret_cast<const char*>(body.data()), body.size(), reinterpret_cast<char*>(out.data()),
                        &n) != SNAPPY_OK)
      return false;
    out.resize(n);
  }
  msg.resize(64);
  writer w;
  w.u32(static_cast<uint32_t>(body.size())).raw(out);
  msg.insert(msg.end(), w.b.begin(), w.b.end());
  msg[18] = 1;
  put_le(&msg[6], msg.size() - 64, 4);
  return true;
}

bool uncompress_body(bytes& msg, const frame_cfg& cfg) {
  // 68 is the header plus the four bytes of the plain length.
  if (msg.size() < 68) return false;
  const uint32_t u = static_cast<uint32_t>(get_le(&msg[64], 4));
  // Bounds the announced size at 64 MiB before memory is allocated for it.
  if (u > (64u << 20)) return false;
  bytes out(u, 0);
  if (cfg.cpr_alg == 0) {
    uLongf n = u;
    // The unpacked size must equal the announced one exactly; a shorter result is refused too.
    if (::uncompress(out.data(), &n, msg.data() + 68, msg.size() - 68) != Z_OK || n != u) return false;
  } else {
    size_t n = u;
    if (snappy_uncompress(reinterpret_cast<const char*>(msg.data() + 68), msg.size() - 68,
                          reinterpret_cast<char*>(out.data()), &n) != SNAPPY_OK || n != u)
      return false;
  }
  msg.resize(64);
  msg.insert(msg.end(), out.begin(), out.end());
  put_le(&msg[6], u, 4);
  return true;
}

}  // namespace

bytes frame(bytes msg, frame_cfg& cfg) {
  const size_t total = msg.size();
  // Mode 2 compares the whole message, header included, so the smallest body it compresses is 8129
  // bytes (8129 + 64 = 8193).
  const bool cpr = (cfg.cpr_mode == 1 && total > 64) || (cfg.cpr_mode == 2 && total > 8192);
  msg[18] = 0;
  if (cpr) compress_body(msg, cfg);
  if (cfg.cipher_id != -1 && msg.size() > 64) {
    const bytes body(msg.begin() + 64, msg.end());
    bytes ct, dg;
    cipher_run(cfg.cipher_id, true, cfg.key, body, &ct);
    // The digest is taken over the body before encryption, already compressed if that applied, and
    // is appended unenciphered. unframe() must therefore decrypt before it can compare.
    if (cfg.digest_id != -1) digest_run(cfg.digest_id, body, &dg);
    msg.resize(64);
    msg.insert(msg.end(), ct.begin(), ct.end());
    msg.insert(msg.end(), dg.begin(), dg.end());
    put_le(&msg[6], msg.size() - 64, 4);
  }
  if (cfg.integrity == 1) {
    // The length must count the four trailer bytes before the CRC is taken, as the CRC covers the
    // header. A 100-byte message gets length 40, a CRC over 100 bytes and a frame of 104.
    put_le(&msg[6], msg.size() - 60, 4);
    const uint32_t crc = crc32_of(msg.data(), msg.size());
    msg.resize(msg.size() + 4);
    put_le(&msg[msg.size() - 4], crc, 4);
  } else {
    // Comes last because the check covers the length and the compression flag, or the body as
    // sent.
    msg[19] = check_byte(msg);
  }
  // Mode 2 lasts for one message, then becomes CRC. This changes the caller's cfg, so a cfg shared
  // by both directions switches for both.
  if (cfg.integrity == 2) cfg.integrity = 1;
  return msg;
}

// Undoes frame() in reverse: integrity, cipher and digest, then compression. A failure after the
// first check can leave msg partly undone, so the caller should drop it.
bool unframe(bytes& msg, frame_cfg& cfg, std::string* why) {
  if (msg.size() < 64) return *why = "short frame", false;
  if (cfg.integrity == 1) {
    if (msg.size() < 68) return *why = "no CRC trailer", false;
    const uint32_t want = static_cast<uint32_t>(get_le(&msg[msg.size() - 4], 4));
    if (crc32_of(msg.data(), msg.size() - 4) != want) return *why = "CRC", false;
    msg.resize(msg.size() - 4);
    // The sender counted the trailer in the length; this takes it out again.
    put_le(&msg[6], msg.size() - 64, 4);
  } else if (check_byte(msg) != msg[19]) {
    return *why = "check byte", false;
  }
  // Reached only once the check has passed, so a bad frame leaves mode 2 in place.
  if (cfg.integrity == 2) cfg.integrity = 1;
  if (cfg.cipher_id != -1 && msg.size() > 64) {
    const size_t dl = cfg.digest_id != -1 ? digest_len(cfg.digest_id) : 0;
    if (msg.size() < 64 + dl) return *why = "digest", false;
    // The digest is the last dl bytes; what stands between it and the header is ciphertext.
    const bytes ct(msg.begin() + 64, msg.end() - static_cast<long>(dl));
    const bytes dg(msg.end() - static_cast<long>(dl), msg.end());
    bytes pt, mine;
    if (!cipher_run(cfg.cipher_id, false, cfg.key, ct, &pt)) return *why = "decrypt", false;
    if (dl != 0 && (!digest_run(cfg.digest_id, pt, &mine) || mine != dg)) return *why = "digest", false;
    msg.resize(64);
    msg.insert(msg.end(), pt.begin(), pt.end());
    put_le(&msg[6], msg.size() - 64, 4);
  }
  // In mode 2 the original size can no longer be seen from the packed frame, so flag byte 18
  // decides. Mode 1 expects every body to be packed and does not look at the flag.
  const bool cpr = (cfg.cpr_mode == 1 && msg.size() > 64) || (cfg.cpr_mode == 2 && msg[18] != 0);
  if (cpr && !uncompress_body(msg, cfg)) return *why = "decompress", false;
  return true;
}

// ---- Diffie-Hellman ------------------------------------------------------

bool dh_generate(dh_keys* k) {
  DH* dh = DH_new();
  BIGNUM* p = BN_bin2bn(qz_DH_DEF_N, 64, nullptr);
  BIGNUM* g = BN_new();
  BN_set_word(g, 5);
  // The DH object takes ownership of p and g, so DH_free releases them and they must not be freed
  // here.
  DH_set0_pqg(dh, p, nullptr, g);
  bool ok = DH_generate_key(dh) == 1;
  if (ok) {
    const BIGNUM *pub = nullptr, *priv = nullptr;
    // These pointers are borrowed from dh, so both values are copied out before DH_free.
    DH_get0_key(dh, &pub, &priv);
    k->pub.assign(64, 0);
    // Pads on the left to 64 bytes, the fixed size dh_common() requires; the private value keeps
    // its natural length.
    BN_bn2binpad(pub, k->pub.data(), 64);
    k->priv.assign(static_cast<size_t>(BN_num_bytes(priv)), 0);
    BN_bn2bin(priv, k->priv.data());
  }
  DH_free(dh);
  return ok;
}

bool dh_common(const dh_keys& k, const bytes& peer_pub, uint8_t out[64], size_t* secret_len) {
  if (peer_pub.size() != 64) return false;
  DH* dh = DH_new();
  BIGNUM* p = BN_bin2bn(qz_DH_DEF_N, 64, nullptr);
  BIGNUM* g = BN_new();
  BN_set_word(g, 5);
  DH_set0_pqg(dh, p, nullptr, g);
  BIGNUM* priv = BN_bin2bn(k.priv.data(), static_cast<int>(k.priv.size()), nullptr);
  BIGNUM* pub = BN_bin2bn(k.pub.data(), 64, nullptr);
  // pub and priv now belong to dh as well; only peer, which is never handed over, needs its own
  // BN_free.
  DH_set0_key(dh, pub, priv);
  BIGNUM* peer = BN_bin2bn(peer_pub.data(), 64, nullptr);
  // DH_compute_key drops leading zero bytes and writes from the start of out, so clearing first
  // leaves the zeros at the end: a 63-byte secret gives out[63] = 0 and a length of 63.
  std::memset(out, 0, 64);
  const int n = DH_compute_key(out, peer, dh);
  BN_free(peer);
  DH_free(dh);
  if (secret_len != nullptr) *secret_len = n > 0 ? static_cast<size_t>(n) : 0;
  // A failed computation returns -1; the caller then gets false and a secret length of 0.
  return n > 0;
}

}  // namespace qzp
