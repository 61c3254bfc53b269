// Record-field decryption of column values, the validation of decrypted
// stored bytes, and the column-data form (cipher text, digest, fold, key
// id) with its two directions.
//
// Stored bytes come from outside: every length is checked against the
// parts it must hold (key id, digest, locator header) before it is used,
// and stored data never ends the process.
#include <cstring>

#include "dta/tuple4.h"
#include "qz/container.h"
#include "qz/crypto.h"
#include "qz/dop.h"
#include "qz/elog.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/os.h"
#include "qz/row.h"
#include "qz/time.h"
#include "qz/xdec.h"

namespace {

// A digest_id of this value marks a column without a digest; its digest_len is then ignored and
// counted as 0.
constexpr u32 NO_DIGEST = 0xFFFFFFFFu;
// Length reported in place of a real one when decryption fails. nrec_decrypt_it passes no return
// code on, so there it is the only sign of failure in its results.
constexpr u16 FAILED_LEN = 0xFFFE;
// The key id is the last 4 bytes of a stored value of kind 'M', low byte first.
constexpr u32 KEY_ID_LEN = 4;
// Bytes in front of an in-row large object that are stored in clear and copied as they are.
constexpr u32 LOB_INROW_HEAD = 13;
// Full length of an out-of-row locator whose first byte is 2; any other first byte except 1 takes
// the long form.
constexpr u32 LOB_OUT_SHORT = 21;
constexpr u32 LOB_OUT_LONG = 29;
constexpr i32 EVENT_REC_DECRYPT = 607;

// A borrowed key: the bytes belong to the column info or the session key and must outlive this
// reference.
struct key_ref {
  const u8* key;
  u32 len;
  u32 id;
};

// Fetches the key of the current session through a hook. Returns false and leaves k as it was when
// no hook is set or the session has no key.
bool session_key(qzenv* env, key_ref* k) {
  auto get = reinterpret_cast<cyt_session_key_fn>(global_dta_hook.slot[CYT_HOOK_SESSION_KEY]);
  if (get == nullptr) return false;
  const cyt_session_key* sk = get(env, thrd_get_sessid());
  if (sk == nullptr || sk->key == nullptr) return false;
  *k = {sk->key, sk->key_len, sk->key_id};
  return true;
}

// Record-field routines: kind 'M' takes the column's key when it has one.
bool record_key(qzenv* env, const cyt_col_info* info, key_ref* k) {
  // Only a kind 'M' column with a key length of 0 goes on to the session key.
  if (info->kind != 'M' || info->key_len != 0) {
    *k = {info->key, info->key_len, info->key_id};
    return true;
  }
  return session_key(env, k);
}

// Writes byte by byte, so the stored order does not depend on the machine: 0x12345678 becomes 78
// 56 34 12.
void put_le32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

u32 le32(const u8* p) { return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24; }

// Decrypts by one of two roads. With decryption key sets, the column's own settings are gathered
// in a local record and k is not used; otherwise the cipher runs with k.
i32 decrypt_part(qzenv* env, const cyt_col_info* info, const key_ref& k, const u8* src, u32 n, u8* out, u32 cap) {
  if (info->dec_keys != nullptr) {
    cyt_col_enc_info ei;
    std::memset(&ei, 0, sizeof ei);
    ei.cipher_id = info->cipher_id;
    ei.key_flag = info->kind;
    // Copies the whole key field, not just key_len bytes, so info->key must have that many
    // readable bytes.
    std::memcpy(ei.key, info->key, sizeof ei.key);
    ei.key_len = info->key_len;
    ei.hash_id = info->digest_id;
    ei.enc_key_set = static_cast<cyt_key_set*>(info->enc_keys);
    ei.dec_key_set = static_cast<cyt_key_set*>(info->dec_keys);
    return cyt_do_decrypt_ex(&ei, src, n, out, cap);
  }
  return cyt_do_decrypt(env, info->cipher_id, k.key, k.len, src, n, out, cap);
}

// Plain length of the decrypted value, or -1.
i32 decrypt_value(qzenv* env, const cyt_col_info* info, const ntype* type, const key_ref& k, const u8* stored, u32 m,
                  u8* out, u32 cap) {
  const u32 dlen = info->digest_id != NO_DIGEST ? info->digest_len : 0;
  // Without a type the value is treated as plain cipher text, with no large-object head.
  const bool lob = type != nullptr && (type->code == NTYPE_BLOB || type->code == NTYPE_CLOB);
  u32 head = 0;
  if (lob) {
    if (m < 1) return -1;
    // A first byte of 1 means the data is in the row and encrypted. Otherwise the row holds only a
    // locator, which is not encrypted: its 21 or 29 bytes are copied and that length is returned.
    if (stored[0] != 1) {
      const u32 keep = stored[0] == 2 ? LOB_OUT_SHORT : LOB_OUT_LONG;
      if (m < keep || cap < keep) return -1;
      // Nothing is decrypted here, but a column whose cipher or digest id is unknown still fails.
      if (cyt_find_cipher_by_id(info->cipher_id) == nullptr) return -1;
      if (info->digest_id != NO_DIGEST && cyt_find_cipher_by_id(info->digest_id) == nullptr) return -1;
      std::memcpy(out, stored, keep);
      return static_cast<i32>(keep);
    }
    if (m < LOB_INROW_HEAD || cap < LOB_INROW_HEAD) return -1;
    std::memcpy(out, stored, LOB_INROW_HEAD);
    head = LOB_INROW_HEAD;
  }
  // The parts are head, cipher text, digest. With 61 bytes, a head of 13 and a digest of 20, the
  // cipher text is 28. Without this test the unsigned subtraction below would wrap to a huge
  // length.
  if (m < head + dlen) return -1;
  const u32 cipher_len = m - head - dlen;
  const i32 plain = decrypt_part(env, info, k, stored + head, cipher_len, out + head, cap - head);
  if (plain < 0 || static_cast<u32>(plain) > cap - head) return -1;
  // The digest is checked over the decrypted bytes after the head; the head itself is not covered.
  if (dlen != 0 && cyt_hash_check_digest_ex(info->digest_id, k.key, k.len, out + head, static_cast<u32>(plain),
                                            stored + head + cipher_len, dlen) != 1)
    return -1;
  return static_cast<i32>(head) + plain;
}

i32 decrypt_fail(qzenv* env, u16* len) {
  *len = FAILED_LEN;
  qzerr_stk_push(env, EC_MESSAGE_DECRYPT_ERROR, "nrec_decrypt_it_with_length", 5);
  return EC_MESSAGE_DECRYPT_ERROR;
}

// Keeps the error code on the error stack and returns 0, so that cyt_data_validate answers only 1
// or 0.
i32 validate_fail(qzenv* env, i32 rc) {
  qzerr_stk_push(env, rc, "cyt_data_validate", 5);
  return 0;
}

}  // namespace

// On entry len is the room in out, on success the plain length, on failure FAILED_LEN. The key id
// is checked and cut off first, then the rest is decrypted.
QZ_API i32 nrec_decrypt_it_with_length(qzenv* env, const cyt_col_info* info, const ntype* type, const u8* stored,
                                       u16 m, u16* len, u8* out) {
  const u32 cap = *len;
  if (cap == 0) {
    elog_st_report(EVENT_REC_DECRYPT, 0);
    // An empty stored value of a kind without digest or key id is an empty
    // value; anything else cannot fit no room.
    if (m == 0 && info->digest_id == NO_DIGEST && info->kind != 'M') {
      *len = 0;
      return 0;
    }
    return decrypt_fail(env, len);
  }
  key_ref k{info->key, info->key_len, info->key_id};
  u32 n = m;
  if (info->kind == 'M') {
    if (!record_key(env, info, &k) || n < KEY_ID_LEN) return decrypt_fail(env, len);
    // A different id means the value was encrypted under another key, so it is refused before any
    // decryption. Of 36 bytes, the id is 32 to 35 and n becomes 32.
    if (le32(stored + n - KEY_ID_LEN) != k.id) return decrypt_fail(env, len);
    n -= KEY_ID_LEN;
  } else if (info->kind == 'U' && info->key_opened == 0) {
    return decrypt_fail(env, len);
  }
  const i32 plain = decrypt_value(env, info, type, k, stored, n, out, cap);
  if (plain < 0) return decrypt_fail(env, len);
  // Only the verdict is wanted, hence no output node. The narrowing holds because plain is at most
  // cap, which came from 16 bits.
  if (info->kind == 'M' && type != nullptr && cyt_data_validate(env, type, out, static_cast<u16>(plain), nullptr) != 1)
    return decrypt_fail(env, len);
  *len = static_cast<u16>(plain);
  return 0;
}

// Takes the stored length as the room, so out must hold m bytes. It returns out on failure too;
// callers have to look at len.
QZ_API u8* nrec_decrypt_it(qzenv* env, const cyt_col_info* info, const ntype* type, const u8* stored, u16 m, u16* len,
                           u8* out) {
  *len = m;
  (void)nrec_decrypt_it_with_length(env, info, type, stored, m, len, out);
  return out;
}

// Returns 1 for acceptable bytes, else 0. A given out receives the converted value, but types
// outside the checks below return 1 and leave it untouched.
QZ_API i32 cyt_data_validate(qzenv* env, const ntype* type, const u8* bytes, u16 length, dop_data* out) {
  const u16 code = type->code;
  if (code == NTYPE_DEC) {
    // Decimals vary in length, so they are checked by their own routine and not by the length
    // table.
    const i32 rc = xdec_validate(bytes, length);
    if (rc < 0) return validate_fail(env, rc);
    if (out != nullptr) {
      auto* d = reinterpret_cast<dop_dec*>(out);
      // Converts straight into out, unlike the other types, which reach out only after every
      // check.
      const i32 mv = xdec_move_from_nrec(env, reinterpret_cast<xdec*>(d->value), bytes, length);
      if (mv < 0) return validate_fail(env, mv);
      d->state = DOP_STATE_VALUE;
    }
    return 1;
  }
  u16 need = 0;
  switch (code) {
    case NTYPE_DATE: need = 3; break;
    case NTYPE_TIME: need = 5; break;
    case NTYPE_DATETIME: need = 8; break;
    case NTYPE_DATETIME2: need = 9; break;
    case NTYPE_INTERVAL_YM: need = 12; break;
    case NTYPE_INTERVAL_DT: need = 24; break;
    case NTYPE_ROWID: need = 12; break;
    default: return 1;
  }
  // A wrong length is refused without an entry on the error stack, and before the conversion reads
  // the bytes.
  if (length != need) return 0;
  // Room for whichever node the type needs, zeroed before the conversion.
  union {
    dop_datetime dt;
    dop_ivym ym;
    dop_ivdt ds;
    dop_rowid rid;
  } node;
  std::memset(&node, 0, sizeof node);
  auto* as_node = reinterpret_cast<dop_data*>(&node);
  i32 rc = dop_from_rec_fld(env, nullptr, bytes, length, as_node, type);
  if (rc < 0) return validate_fail(env, rc);
  if (code == NTYPE_INTERVAL_YM || code == NTYPE_INTERVAL_DT) {
    if (code == NTYPE_INTERVAL_YM) {
      interval_ym v;
      // Copied into a typed local, so the node's bytes need no particular alignment.
      std::memcpy(&v, node.ym.value, sizeof v);
      rc = interval_ym_validate(&v, type->scale);
    } else {
      interval_dt v;
      std::memcpy(&v, node.ds.value, sizeof v);
      rc = interval_dt_validate(&v, type->scale);
    }
  } else if (code != NTYPE_ROWID) {
    qztime v;
    std::memcpy(&v, node.dt.value, sizeof v);
    i32 y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ns = 0;
    i16 tz = 0;
    qztime_decode(&v, &y, &mo, &d, &h, &mi, &s, &ns, &tz);
    if (code == NTYPE_DATE)
      rc = qztime_date_validate(env, y, mo, d);
    else if (code == NTYPE_TIME)
      rc = qztime_time_validate(h, mi, s, ns);
    else
      rc = qztime_datetime_validate(env, v);
  }
  if (rc < 0) return validate_fail(env, rc);
  if (out != nullptr) std::memcpy(out, &node, static_cast<u32>(ntype_get_dop_length_by_plsql_type(code)));
  return 1;
}

// Writes cipher text, digest if any, fold of the plain text, then the key id for kind 'M'. With 32
// cipher bytes and a digest of 20, the fold is at 52, the key id at 56 and the total is 60. The
// caller must provide that room, as no capacity is passed. out_len stays -1 on failure.
QZ_API void cyt_col_data_encrypt_it(qzenv* env, const cyt_col_info* info, void* reserved, const u8* plain, u32 n,
                                    u8* out, i32* out_len) {
  (void)reserved;
  *out_len = -1;
  key_ref k{info->key, info->key_len, info->key_id};
  // Kind 'M' takes the session key here even when the column has its own, unlike record_key; the
  // decrypting side does the same.
  if (info->kind == 'M' && !session_key(env, &k)) return;
  const i32 c = cyt_get_cipher_text_size(info->cipher_id, n);
  if (c < 0) return;
  if (cyt_do_encrypt(env, info->cipher_id, k.key, k.len, plain, n, out, static_cast<u32>(c)) != c) return;
  u32 total = static_cast<u32>(c);
  if (info->digest_id != NO_DIGEST) {
    u8 digest[64];
    const i32 d = cyt_hash_gen_digest_ex2(info->digest_id, k.key, k.len, plain, n, digest, sizeof digest, 0);
    if (d <= 0 || static_cast<u32>(d) != info->digest_len) return;  // the reader takes digest_len bytes
    std::memcpy(out + total, digest, static_cast<u32>(d));
    total += static_cast<u32>(d);
  }
  put_le32(out + total, hash_get_fold_ex(plain, n));
  total += 4;
  if (info->kind == 'M') {
    put_le32(out + total, k.id);
    total += 4;
  }
  *out_len = static_cast<i32>(total);
}

// Takes the parts off from the end, in the reverse of the order they were written. On failure out
// may already hold decrypted bytes, so only out_len tells whether they count.
QZ_API void cyt_col_data_decrypt_it(qzenv* env, const cyt_col_info* info, void* reserved, const u8* stored, u32 m,
                                    i32* out_len, u8* out) {
  (void)reserved;
  *out_len = -1;
  key_ref k{info->key, info->key_len, info->key_id};
  if (info->kind == 'M') {
    if (!session_key(env, &k) || m < KEY_ID_LEN) return;
    if (le32(stored + m - KEY_ID_LEN) != k.id) return;
    m -= KEY_ID_LEN;
  } else if (info->kind == 'U' && info->key_opened == 0) {
    *out_len = FAILED_LEN;
    return;
  }
  const u32 dlen = info->digest_id != NO_DIGEST ? info->digest_len : 0;
  // Makes sure the fold and digest fit, so that cipher_len cannot wrap. In the 60-byte example m
  // is now 56 and cipher_len 32.
  if (m < 4 + dlen) return;
  const u32 fold = le32(stored + m - 4);
  const u32 cipher_len = m - 4 - dlen;
  // The room given is m - 4, so out must hold the cipher text plus the digest length.
  const i32 plain = cyt_do_decrypt(env, info->cipher_id, k.key, k.len, stored, cipher_len, out, m - 4);
  if (plain < 0) return;
  if (dlen != 0 &&
      cyt_hash_check_digest_ex(info->digest_id, k.key, k.len, out, static_cast<u32>(plain), stored + cipher_len, dlen) != 1)
    return;
  // Fold and digest both come from the plain text; for a column without a digest this is the only
  // check of the decrypted content.
  if (hash_get_fold_ex(out, static_cast<u32>(plain)) != fold) return;
  *out_len = plain;
}
