// The test peer's own encoder and decoder of the client/server messages:
// the 64-byte header, the error record, the STARTUP and LOGIN requests and
// replies, and the message frame (check byte or CRC-32 trailer, zlib or
// snappy, cipher and digest).  Written from the message layouts alone: it
// uses nothing of the library's wire code, so a parser bug cannot be
// mirrored by its twin here.  Ciphers, digests, Diffie-Hellman and
// compression come from OpenSSL, zlib and snappy directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qzp {

using bytes = std::vector<uint8_t>;

// Little-endian appender.
struct writer {
  bytes b;
  writer& u8(uint8_t v);
  writer& u16(uint16_t v);
  writer& u32(uint32_t v);
  writer& u64(uint64_t v);
  writer& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  writer& raw(const void* p, size_t n);
  writer& raw(const std::string& s) { return raw(s.data(), s.size()); }
  writer& raw(const bytes& v) { return raw(v.data(), v.size()); }
  writer& lv32(const std::string& s) { return i32(static_cast<int32_t>(s.size())).raw(s); }
  writer& lv32(const bytes& v) { return i32(static_cast<int32_t>(v.size())).raw(v); }
};

// Little-endian reader that refuses to pass its end.
struct reader {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  bool ok = true;
  reader(const bytes& v, size_t from = 0) : p(v.data()), n(v.size()), at(from) {}
  size_t left() const { return ok && at <= n ? n - at : 0; }
  bool need(size_t k);
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  int32_t i32() { return static_cast<int32_t>(u32()); }
  bytes raw(size_t k);
  std::string text(size_t k);
  std::string lv32();
  bytes lv32_bytes();
};

// Header fields; f holds bytes 20..63 (command fields).
struct header {
  int32_t stmt_id = 0;
  uint16_t cmd = 0;
  uint32_t len = 0;
  int32_t ret = 0;
  int16_t mode = 0;
  uint16_t status = 0;
  uint8_t cpr = 0;
  uint8_t check = 0;
  uint8_t f[44] = {};
  uint8_t& at(size_t off) { return f[off - 20]; }
  uint8_t at(size_t off) const { return f[off - 20]; }
  void put_u16(size_t off, uint16_t v);
  void put_i32(size_t off, int32_t v);
  uint16_t get_u16(size_t off) const;
  int32_t get_i32(size_t off) const;
};

bytes encode_header(const header& h);
header decode_header(const uint8_t* p);
// Header followed by body, with the body length filled in.
bytes message(header h, const bytes& body);

// The error record: three texts and the message, each i32 length + bytes.
void put_err_record(writer& w, const std::string& t1, const std::string& t2, const std::string& t3,
                    const std::string& msg);
bool get_err_record(reader& r, std::string* msg);

// ---- STARTUP ----------------------------------------------------------

struct startup_req {
  header h;
  std::string version;
  uint8_t ukey_state = 0;
  std::string ukey_name;
  bytes ukey_block;
  std::string shake_name;
  bytes key_block;  // DH public value or engine block
  std::vector<uint16_t> suites;
  std::string ext_opt;
};
bool decode_startup_req(const bytes& msg, startup_req* out, std::string* why);

struct startup_reply {
  int32_t ret = 0;
  uint16_t code = 228;
  std::string err_msg;
  int32_t secure = 0;      // @20 (a refusal's code page there instead)
  int32_t code_page = 0;   // @28
  int32_t cpr_mode = 0;    // @32
  int32_t case_sens = 0;   // @36
  uint8_t key_kind = 0;    // @40
  uint8_t protect = 0;     // @41
  uint8_t result_form = 0; // @42
  uint8_t cpr_alg = 0;     // @43
  uint8_t integrity = 0;   // @45
  uint8_t b47 = 0;
  uint16_t level = 22;     // @48
  uint8_t tls_opt = 0;     // @50
  uint8_t b51 = 0;
  uint8_t b52 = 0;
  std::string version = "8.1.0.0";  // sent below level 21
  std::optional<bytes> challenge;   // raw, as it goes on the wire
  int32_t cipher_id = -1;
  int32_t key_len_field = -1;       // -1: the key block's length
  bytes key_block;
  int32_t digest_id = -1;
  std::optional<int64_t> session_id;
  std::optional<int16_t> suite_sel;
  bytes tail;                       // extra bytes at the end
};
bytes encode_startup_reply(const startup_reply& r);

// ---- LOGIN ------------------------------------------------------------

struct login_req {
  header h;
  bytes user, pwd, app;
  std::string os_name, host_name;
  bytes token;
  bool has_token = false;
  bytes ukey_block;
  uint8_t second = 0;
  uint16_t prop_len = 0;
  std::string props;
};
// ukey_block: whether a UKEY block follows (the peer knows from STARTUP);
// token: 1 a token follows, 0 none, -1 when the user name in clear begins
// with "///" (an enciphered name hides it: the caller decides).
bool decode_login_req(const bytes& msg, bool ukey_block, int token, login_req* out, std::string* why);

struct login_reply {
  int32_t ret = 0;
  uint16_t code = 163;
  std::string err_msg;
  uint8_t hdr[44] = {};     // bytes 20..63 as sent
  std::string instance = "QZSERVER";
  std::string schema;
  std::string last_ip = "127.0.0.1";
  std::string last_dt = "2026-01-01 00:00:00";
  int32_t failed = 0, item6 = 0, grace = 0;
  bytes item8;
  std::string catalog;
  bool partner = false;     // header byte 42
  std::string partner_host;
  int32_t partner_port = 0;
  int16_t partner_value = 0;
  bool item11 = true;
  uint8_t compat_flag = 0;
  std::string formats[5];
  bool real_user_given = true;
  std::string real_user;
  uint16_t level = 22;      // decides item 13
  uint8_t ora_flag = 0;
  int32_t r[3] = {0, 0, 0};
  std::optional<uint16_t> num_chars;
  std::vector<int32_t> list15;
  bool has_list15 = true;
  std::string version = "8.1.0.0";  // item 16 (level >= 21 or header 55)
  std::optional<std::vector<int32_t>> list17;
  bytes tail;
};
bytes encode_login_reply(const login_reply& r);
bytes encode_radius(const std::string& challenge);
// A refusal with reply code 187 or any code and a negative return code.
bytes encode_error_reply(uint16_t code, int32_t ret, const std::string& msg);
// The reply with a status block after its body: the header's offset
// (bytes 16..17) names it, i32 length and the text; with a target (a
// "SWITCH" block) i32 length and the host:port text follow.
bytes with_status(const bytes& reply, const std::string& text, const std::optional<std::string>& target);

// ---- frames -----------------------------------------------------------

struct frame_cfg {
  int integrity = 0;     // 0 check byte, 1 CRC trailer, 2 check byte once then CRC
  int cpr_mode = 0;      // 0 off, 1 every body, 2 above 8192 bytes
  int cpr_alg = 0;       // 0 zlib, 1 snappy
  int32_t cipher_id = -1;
  int32_t digest_id = -1;
  uint8_t key[64] = {};
};

uint8_t check_byte(const bytes& msg);
uint32_t crc32_of(const uint8_t* p, size_t n);
// The frame of one message as the sender writes it.
bytes frame(bytes msg, frame_cfg& cfg);
// Undoes a received frame in place; false with a reason.
bool unframe(bytes& msg, frame_cfg& cfg, std::string* why);

// Symmetric cipher and digest of the ids the peer knows (DES and AES in
// ECB, CBC and CFB, SHA-1/SHA-256 digests); false for others.
bool cipher_run(int32_t id, bool enc, const uint8_t* key, const bytes& in, bytes* out);
bool digest_run(int32_t id, const bytes& in, bytes* out);
size_t digest_len(int32_t id);
// Key bytes of a cipher id (0 for unknown ids).
size_t cipher_key_len(int32_t id);

// ---- Diffie-Hellman --------------------------------------------------

struct dh_keys {
  bytes priv;
  bytes pub;  // 64 bytes, left-padded
};
bool dh_generate(dh_keys* k);
// The common key as the library derives it: the shared secret without
// leading zero bytes, zero-filled to 64 bytes; *secret_len (when given)
// gets the secret's length without them.
bool dh_common(const dh_keys& k, const bytes& peer_pub, uint8_t out[64], size_t* secret_len = nullptr);

}  // namespace qzp
