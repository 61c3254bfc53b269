// Column encryption of record fields: round trips for the stored kinds
// with and without digest, key kinds and key sets, the key-id check, LOB
// locators, validation of decrypted bytes, the column-data form, and the
// refusal of stored values too short for their parts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/qzenv.h"
#include "qz/crypto.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/dop.h"
#include "qz/row.h"
#include "qz/time.h"
#include "qz/xdec.h"

namespace {

using Bytes = std::vector<u8>;

// Installs a 16-byte session key for one scope. The constructor fills the static bytes with seed,
// seed + 1 and so on and puts get into the hook slot, and the destructor clears both. The hook is
// a plain function pointer with no object behind it, so the key has to be static. Two instances
// alive at once would therefore share one key, and the first to be destroyed would take the hook
// away from the other.
struct SessionKey {
  static inline cyt_session_key key{};
  static inline u8 bytes[16];
  static const cyt_session_key* get(qzenv*, i64) { return key.key != nullptr ? &key : nullptr; }
  SessionKey(u32 id, u8 seed) {
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<u8>(seed + i);
    // The key holds a pointer to bytes, not a copy, then the length and the id that 'M' values
    // carry at their end.
    key = {bytes, 16, id};
    global_dta_hook.slot[CYT_HOOK_SESSION_KEY] = reinterpret_cast<dta_hook_fn>(&get);
  }
  ~SessionKey() {
    global_dta_hook.slot[CYT_HOOK_SESSION_KEY] = nullptr;
    key = {};
  }
};

// Each test gets a fresh environment with an error stack attached, so after a refused call it can
// read what was pushed in stk. The helpers enc and dec turn the length markers of the record
// functions into empty results.
struct CytTest : ::testing::Test {
  qzenv env = qz_test::make_env();
  int ctx = 0;
  qzerr_stk stk{};
  void SetUp() override {
    ASSERT_EQ(cyt_sys_init(&env), 0);
    ASSERT_EQ(qzerr_sys_init(0, 0), 0);
    env.session = &ctx;
    qzerr_stk_init_ex(&env, &stk, 1);
  }
  // Builds a column description for AES-128 in CBC mode. With own_key the key is 0x30 to 0x3F
  // under id 7; without it key_len and key_id stay 0 and the key has to come from the session
  // hook. No digest is written as id 0xFFFFFFFF with length 0. key_opened stays 0, so a test that
  // decrypts kind 'U' must set it.
  static cyt_col_info info(u8 kind, bool digest, bool own_key = true) {
    cyt_col_info c{};
    c.cipher_id = CYT_AES128_CBC;
    c.kind = kind;
    if (own_key) {
      c.key_len = 16;
      for (int i = 0; i < 16; ++i) c.key[i] = static_cast<u8>(0x30 + i);
      c.key_id = 7;
    }
    c.digest_id = digest ? CYT_SHA256 : 0xFFFFFFFFu;
    c.digest_len = digest ? 32 : 0;
    return c;
  }
  // Encrypts into a buffer with NREC_CIPHER_EXTRA spare bytes and cuts it to the length reported.
  // A length of 0xFFFF means failure and gives an empty result, which looks the same as a stored
  // value of no bytes, so callers must tell the two apart.
  Bytes enc(const cyt_col_info& c, const ntype* t, const Bytes& plain) {
    Bytes out(plain.size() + NREC_CIPHER_EXTRA);
    u16 n = 0;
    nrec_encrypt_it(&env, &c, t, plain.data(), static_cast<u16>(plain.size()), out.data(), &n);
    if (n == 0xFFFF) return {};
    out.resize(n);
    return out;
  }
  // Decrypted bytes, or the code as a one-element marker via *rc.
  Bytes dec(const cyt_col_info& c, const ntype* t, const Bytes& stored, i32* rc, u16 cap = 0xFFFF) {
    // The default cap of 0xFFFF asks for a roomy buffer, 64 bytes more than the stored value. Any
    // other cap, 0 included, is used as the exact buffer size.
    Bytes out(cap == 0xFFFF ? stored.size() + 64 : cap);
    // len goes in as the capacity of out and comes back as the number of decrypted bytes.
    u16 len = cap == 0xFFFF ? static_cast<u16>(out.size()) : cap;
    *rc = nrec_decrypt_it_with_length(&env, &c, t, stored.data(), static_cast<u16>(stored.size()), &len, out.data());
    // A failing call must also leave the marker 0xFFFE in the length, so each refusal tested
    // through dec checks this too.
    if (*rc != 0) {
      EXPECT_EQ(len, 0xFFFE);
      return {};
    }
    out.resize(len);
    return out;
  }
};

ntype type_of(u16 code, u16 len = 0, u16 scale = 0) {
  ntype t{};
  t.code = code;
  t.len = len;
  t.scale = scale;
  return t;
}

// The stored form of a DATE.
Bytes date_form(qzenv* env, i32 y, i32 m, i32 d) {
  dop_datetime node{};
  node.state = 1;
  qztime v;
  // The encoding does no range check, which lets the validation test build the stored form of a
  // day that does not exist, such as 2023-02-29.
  qztime_encode_without_check(&v, y, m, d, 0, 0, 0, 0, 1000);
  std::memcpy(node.value, &v, sizeof v);
  const ntype t = type_of(NTYPE_DATE);
  u8 out[16];
  u16 n = 0;
  EXPECT_EQ(dop_to_rec_fld_inner(env, out, reinterpret_cast<dop_data*>(&node), &t, &n, 0), 0);
  return Bytes(out, out + n);
}

}  // namespace

// Kinds 'U' and 'X' run with two key sources and 'M' with three, each with and without digest.
// That makes 14 set-ups, and with five values 70 round trips.
TEST_F(CytTest, RoundTripsOverKindsDigestsAndKeys) {
  SessionKey session(9, 0x50);
  // Stored forms of a few types; DATE 2024-02-29 and a decimal validate under 'M'.
  u8 dec_form[21];
  i32 dec_len = 0;
  xdec v;
  ASSERT_EQ(xdec_from_char(&v, "-123.45", 7), 0);
  ASSERT_EQ(xdec_move_to_nrec_fld(&env, dec_form, &v, 10, 2, &dec_len), 0);
  const struct {
    ntype t;
    Bytes plain;
  } values[] = {
      {type_of(NTYPE_INT), {1, 2, 3, 4}},
      {type_of(NTYPE_VARCHAR, 100), Bytes(70, 'q')},
      {type_of(NTYPE_VARCHAR, 10), {}},
      {type_of(NTYPE_DEC, 10, 2), Bytes(dec_form, dec_form + dec_len)},
      {type_of(NTYPE_DATE), date_form(&env, 2024, 2, 29)},
  };
  // The key sets live outside the loops because the column description only points to them; they
  // are prepared again for each pass that uses them.
  cyt_key_set enc_set, dec_set;
  for (u8 kind : {u8{'M'}, u8{'U'}, u8{'X'}})
    for (bool digest : {false, true})
      for (int keys = 0; keys < 3; ++keys) {  // own raw key, prepared key sets, session key ('M')
        if (keys == 2 && kind != 'M') continue;
        // In the session key pass the column has no key of its own, so the hook's key with id 9
        // must be the one used.
        cyt_col_info c = info(kind, digest, keys != 2);
        // Kind 'U' refuses to decrypt while this is 0.
        c.key_opened = 1;
        if (keys == 1) {
          // These two calls report success as 1, unlike the set-up calls that return 0.
          ASSERT_EQ(cyt_encrypt_init(&env, c.cipher_id, c.key, 16, &enc_set, 0), 1);
          ASSERT_EQ(cyt_decrypt_init(&env, c.cipher_id, c.key, 16, &dec_set, 0), 1);
          c.enc_keys = &enc_set;
          c.dec_keys = &dec_set;
        }
        for (const auto& val : values) {
          SCOPED_TRACE(testing::Message() << kind << " digest " << digest << " keys " << keys << " code "
                                          << val.t.code);
          const Bytes stored = enc(c, &val.t, val.plain);
          // Only the empty VARCHAR may give an empty result, since enc also returns empty on
          // failure. The size check below still compares it with the computed size.
          ASSERT_FALSE(stored.empty() && !val.plain.empty());
          // Callers reserve room by this function, so its answer must match the stored length
          // exactly, with digest and key id counted in.
          const u32 body = cyt_get_cipher_hash_col_size(c.cipher_id, c.digest_id, static_cast<u32>(val.plain.size()),
                                                        kind);
          EXPECT_EQ(stored.size(), body);
          if (kind == 'M') {
            const u32 id = keys == 2 ? 9u : 7u;
            // Kind 'M' ends with the key id in four bytes, low byte first: id 9 is stored as 09 00
            // 00 00.
            EXPECT_EQ(Bytes(stored.end() - 4, stored.end()), (Bytes{static_cast<u8>(id), 0, 0, 0}));
          }
          i32 rc = 0;
          EXPECT_EQ(dec(c, &val.t, stored, &rc), val.plain);
          EXPECT_EQ(rc, 0);
        }
      }
}

TEST_F(CytTest, KeyIdAndKindChecksComeBeforeDecryption) {
  const ntype t = type_of(NTYPE_INT);
  cyt_col_info c = info('M', false, false);
  // Created on the heap so that it can be destroyed before the next session key is installed. The
  // two share static state, and a late destructor would clear the second key.
  SessionKey* s = new SessionKey(7, 0x10);
  const Bytes stored = enc(c, &t, {1, 2, 3, 4});
  ASSERT_FALSE(stored.empty());
  delete s;
  SessionKey other(8, 0x10);  // same key bytes, another id
  i32 rc = 0;
  // The key bytes are the same as at encryption, so only the comparison of the stored id 7 with
  // the session's id 8 can refuse the value.
  EXPECT_TRUE(dec(c, &t, stored, &rc).empty());
  EXPECT_EQ(rc, EC_MESSAGE_DECRYPT_ERROR);
  // The newest stack entry must name the decrypt function as the place of the error.
  ASSERT_GE(stk.n, 1);
  EXPECT_STREQ(stk.entries[stk.n - 1].func, "nrec_decrypt_it_with_length");
  // 'U' decrypts only while its key is opened.
  cyt_col_info u = info('U', false);
  u.key_opened = 1;
  const Bytes su = enc(u, &t, {5, 6, 7, 8});
  // The key is closed only after encryption, so the refusal comes from the decrypt side.
  u.key_opened = 0;
  EXPECT_TRUE(dec(u, &t, su, &rc).empty());
  EXPECT_EQ(rc, EC_MESSAGE_DECRYPT_ERROR);
  // A wrong record key with a digest is refused by the digest.
  cyt_col_info d = info('X', true);
  const Bytes sd = enc(d, &t, {1, 1, 1, 1});
  // One flipped bit, 0x30 to 0x31 in the first key byte, is enough. The key id does not change.
  d.key[0] ^= 1;
  EXPECT_TRUE(dec(d, &t, sd, &rc).empty());
}

TEST_F(CytTest, StoredValuesTooShortForTheirPartsAreRefused) {
  const ntype t = type_of(NTYPE_INT);
  const ntype lob = type_of(NTYPE_BLOB);
  // For BLOB cases the first stored byte selects the locator form: 1 has a 13-byte header, 2 takes
  // 21 bytes and 3 takes 29. A cap of 0xFFFF lets dec size the buffer.
  struct Case {
    u8 kind;
    bool digest;
    const ntype* type;
    Bytes stored;
    u16 cap;
  } cases[] = {
      {'M', false, &t, {7, 0, 0}, 0xFFFF},             // shorter than the key id
      {'X', true, &t, Bytes(20, 1), 0xFFFF},           // shorter than the digest
      {'X', false, &lob, {1, 2, 3}, 0xFFFF},           // in-row locator without its header
      {'X', false, &lob, {2, 0, 0}, 0xFFFF},           // out-of-row locator cut short
      {'X', false, &lob, Bytes(29, 3), 10},            // no room for the locator
      {'X', false, &lob, {}, 0xFFFF},                  // nothing at all
      {'X', false, &t, Bytes(16, 1), 0},               // capacity 0 with stored bytes
      {'X', true, &t, {}, 0},                          // capacity 0 with a digest
      {'M', false, &t, {}, 0},                         // capacity 0 with a key id
  };
  for (const Case& c : cases) {
    i32 rc = 0;
    EXPECT_TRUE(dec(info(c.kind, c.digest), c.type, c.stored, &rc, c.cap).empty());
    EXPECT_EQ(rc, EC_MESSAGE_DECRYPT_ERROR) << c.stored.size();
  }
  // Capacity 0 for an empty value without digest or key id: an empty value, no halt.
  const cyt_col_info plain_kind = info('X', false);
  // Zero is the capacity here. The one-byte array serves as both input and output, as no byte of
  // it is needed.
  u16 len = 0;
  u8 out[1];
  EXPECT_EQ(nrec_decrypt_it_with_length(&env, &plain_kind, &t, out, 0, &len, out), 0);
  EXPECT_EQ(len, 0);
  // This variant returns a pointer instead of a code, and the length still reports the empty
  // value.
  EXPECT_EQ(nrec_decrypt_it(&env, &plain_kind, &t, out, 0, &len, out), out);
  EXPECT_EQ(len, 0);
}

// A locator's header must stay readable without a key. In the in-row form only the data after the
// 13-byte header is encrypted, while the two longer forms are stored as they are.
TEST_F(CytTest, LobLocatorsKeepTheirHeaders) {
  const ntype lob = type_of(NTYPE_BLOB);
  for (u8 kind : {u8{'X'}, u8{'M'}}) {
    const cyt_col_info c = info(kind, false);
    // Room for the key id, which kind 'M' appends even when nothing is encrypted.
    const u32 id = kind == 'M' ? 4 : 0;
    Bytes in_row(13 + 20, 0xAB);
    in_row[0] = 1;
    Bytes s = enc(c, &lob, in_row);
    EXPECT_EQ(Bytes(s.begin(), s.begin() + 13), Bytes(in_row.begin(), in_row.begin() + 13));
    EXPECT_EQ(s.size(), 13 + cyt_get_cipher_hash_col_size(c.cipher_id, c.digest_id, 20, kind));
    i32 rc = 0;
    EXPECT_EQ(dec(c, &lob, s, &rc), in_row);
    for (u8 first : {u8{2}, u8{3}}) {
      // With kind 'M' these forms grow to 21 + 4 = 25 and 29 + 4 = 33 bytes.
      const u32 keep = first == 2 ? 21 : 29;
      Bytes loc(keep, 0x11);
      loc[0] = first;
      s = enc(c, &lob, loc);
      ASSERT_EQ(s.size(), keep + id);
      EXPECT_EQ(Bytes(s.begin(), s.begin() + keep), loc);
      EXPECT_EQ(dec(c, &lob, s, &rc), loc);
    }
  }
}

// A result of 1 accepts the bytes and 0 refuses them. A wrong length is refused silently, while a
// date or decimal with bad content also pushes one error, which the pushes field records.
TEST_F(CytTest, ValidationOfDecryptedBytes) {
  struct Case {
    ntype t;
    Bytes bytes;
    i32 want;
    bool pushes;
  } cases[] = {
      {type_of(NTYPE_DATE), date_form(&env, 2024, 2, 29), 1, false},
      {type_of(NTYPE_DATE), date_form(&env, 2023, 2, 29), 0, true},  // no such day
      {type_of(NTYPE_DATE), {0xE8, 0x0F}, 0, false},           // wrong length
      {type_of(NTYPE_TIME), {0, 0, 0, 0}, 0, false},           // TIME needs 5 bytes
      {type_of(NTYPE_DATETIME), Bytes(7, 0), 0, false},
      {type_of(NTYPE_DATETIME2), Bytes(8, 0), 0, false},
      {type_of(NTYPE_INTERVAL_YM), Bytes(11, 0), 0, false},
      {type_of(NTYPE_INTERVAL_DT), Bytes(23, 0), 0, false},
      {type_of(NTYPE_ROWID), Bytes(12, 0xFF), 1, false},
      {type_of(NTYPE_ROWID), Bytes(11, 0xFF), 0, false},
      {type_of(NTYPE_VARCHAR, 5), {'a'}, 1, false},
      {type_of(NTYPE_DEC, 10, 2), {0xFF, 0xFF, 0xFF}, 0, true},  // a bad decimal
  };
  for (const Case& c : cases) {
    // Emptying the stack by its count lets each case count only its own errors.
    stk.n = 0;
    EXPECT_EQ(cyt_data_validate(&env, &c.t, c.bytes.data(), static_cast<u16>(c.bytes.size()), nullptr), c.want)
        << c.t.code << "/" << c.bytes.size();
    EXPECT_EQ(stk.n, c.pushes ? 1 : 0) << c.t.code;
    if (c.pushes && c.t.code == NTYPE_DEC) {
      EXPECT_EQ(stk.entries[0].code, EC_INVALID_DECIMAL);
    }
  }
  // With an output node the check also hands over the decoded value. The node starts at state 0,
  // so state 1 afterwards shows that the call filled it.
  dop_dec out{};
  u8 form[21];
  i32 n = 0;
  xdec v;
  ASSERT_EQ(xdec_from_char(&v, "42", 2), 0);
  ASSERT_EQ(xdec_move_to_nrec_fld(&env, form, &v, 10, 0, &n), 0);
  const ntype dt = type_of(NTYPE_DEC, 10, 0);
  EXPECT_EQ(cyt_data_validate(&env, &dt, form, static_cast<u16>(n), reinterpret_cast<dop_data*>(&out)), 1);
  EXPECT_EQ(out.state, 1u);
}

// The column-data functions report through a signed length: the number of bytes on success and -1
// when encryption has no key or decryption meets a wrong one.
TEST_F(CytTest, ColumnDataFormAndItsFold) {
  const Bytes plain = {'c', 'o', 'l', 'u', 'm', 'n'};
  for (bool digest : {false, true}) {
    // Built anew in each pass, so the key spoiled at the end of one pass does not reach the next.
    cyt_col_info c = info('X', digest);
    Bytes out(plain.size() + 128);
    i32 n = 0;
    cyt_col_data_encrypt_it(&env, &c, nullptr, plain.data(), static_cast<u32>(plain.size()), out.data(), &n);
    ASSERT_GT(n, 0);
    out.resize(static_cast<size_t>(n));
    Bytes back(out.size());
    i32 m = 0;
    cyt_col_data_decrypt_it(&env, &c, nullptr, out.data(), static_cast<u32>(out.size()), &m, back.data());
    ASSERT_EQ(m, static_cast<i32>(plain.size()));
    EXPECT_EQ(Bytes(back.begin(), back.begin() + m), plain);
    c.key[3] ^= 0x40;  // a wrong key: refused by the digest or the fold
    cyt_col_data_decrypt_it(&env, &c, nullptr, out.data(), static_cast<u32>(out.size()), &m, back.data());
    EXPECT_EQ(m, -1);
  }
  // This description has its own key with id 7, yet it does not stand in for the missing session
  // key.
  cyt_col_info m_kind = info('M', false);
  i32 n = 0;
  Bytes out(64);
  cyt_col_data_encrypt_it(&env, &m_kind, nullptr, plain.data(), 6, out.data(), &n);
  EXPECT_EQ(n, -1);  // the manual kind needs the session key
  SessionKey s(3, 0x22);
  cyt_col_data_encrypt_it(&env, &m_kind, nullptr, plain.data(), 6, out.data(), &n);
  ASSERT_GT(n, 4);
  // The low byte of the trailing four-byte id is 3, from the session and not from the column's own
  // id 7.
  EXPECT_EQ(out[static_cast<size_t>(n) - 4], 3);
  Bytes back(64);
  i32 m = 0;
  cyt_col_data_decrypt_it(&env, &m_kind, nullptr, out.data(), static_cast<u32>(n), &m, back.data());
  EXPECT_EQ(m, 6);
  cyt_col_info u = info('U', false);
  // The key of u is not opened, and that refusal is reported as 0xFFFE, not as the -1 of a wrong
  // key.
  cyt_col_data_decrypt_it(&env, &u, nullptr, out.data(), static_cast<u32>(n), &m, back.data());
  EXPECT_EQ(m, 0xFFFE);
}
