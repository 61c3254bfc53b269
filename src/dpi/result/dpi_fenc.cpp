// Column encryption: the private-key cache, the column-key round trip, the
// unwrapping of column keys with the owner's private key, and the
// encryption and decryption of values (see dpi_fenc.h).
#include "dpi/result/dpi_fenc.h"

#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_con_keys.h"
#include "dpi/core/dpi_lru_cache.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_cmd.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_link.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "os/os_fork.h"
#include "os/qz_rd.h"
#include "qz/container.h"
#include "qz/crypto.h"
#include "qz/mem.h"
#include "qz/os.h"

namespace {

// Room for a key file's path with its terminator; load_pkey refuses an owner whose path would not
// fit instead of opening a shortened name.
constexpr u32 FILE_NAME_ROOM = 257;
constexpr u32 UNWRAP_ROOM = 1024;  // the largest unwrapped block a private key gives
// Each ciphertext of a searchable frame must be shorter than this, at most 16,383 bytes, so its
// length fits a u16 field. Two of that size make 4 + 2 * 16,383 = 32,770 bytes, more than
// DPI_FENC_VALUE_MAX, so the room given to the second encryption still has to be counted down.
constexpr u16 SEARCH_LEN_MAX = 0x4000;
// Relative, so the keys are looked for under the process's working directory at the moment of the
// load.
constexpr const char* FEMK_DIR = "./femks";

// Searchable ciphers by value type (served by cipher plug-ins).
constexpr u32 SEARCH_INT = 5100, SEARCH_TEXT = 5101, SEARCH_FLOAT = 5102;
constexpr u16 DT_REAL = 10, DT_BINARY = 17;

// Private-key padding: OAEP, set through the generic control call when the
// named setter is missing.
constexpr int RSA_OAEP = 4;
constexpr int PKEY_OP_ANY = -1;
constexpr int PKEY_CTRL_RSA_PADDING = 0x1001;

// One cached private key.
struct dpi_fenc_pkey {
  // The key owner's name, which is the cache key; it is not the login user. Lookups compare it
  // without regard to case.
  char user[DPI_NAME_MAX + 1];
  void* pkey;
  u8 kind;  // 0 RSA, 1 SM2
  // Pins held by callers. A hit raises it under the cache mutex, but dpi_decrypt_feck lowers it
  // without the mutex, hence the interlocked calls.
  i32 use_count;
  dpi_fenc_pkey* hash_next;
  dpi_fenc_pkey* older;
  dpi_fenc_pkey* newer;
};

// The private keys by owner (the column keys are the sessions',
// con/dpi_con_keys.h).
dpi_lru::cache<dpi_fenc_pkey> g_pkeys;

// Must hash as pkey_find does: a different hash in either place would put an entry in a cell where
// the lookup does not search.
u32 pkey_fold(const dpi_fenc_pkey* e) { return qz_hash_get_fold(e->user); }

using fork_steps = dpi_lru::fork_steps<dpi_fenc_pkey, &g_pkeys>;
// Wanted for the call, not the value: static initialisation enrols the cache's fork steps, with no
// call from dpi_fenc_init needed.
[[maybe_unused]] const i32 FORK_STEPS_ENROLLED =
    os_fork_enrol(OS_FORK_DPI_PRIVATE_KEYS, fork_steps::take, fork_steps::give, fork_steps::child);

bool same_name(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Cuts the name at DPI_NAME_MAX bytes and always terminates it, so dst needs DPI_NAME_MAX + 1
// bytes. Owners reach it already checked for length by load_pkey; a login user's name may be cut.
void copy_name(char* dst, const char* src) {
  const size_t n = strnlen(src, DPI_NAME_MAX);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// ---- libcrypto calls --------------------------------------------------------

template <typename F>
F slot(int n) {
  // The table holds untyped pointers, so F must match the libcrypto function's real signature.
  // Nothing here tests for a null entry; callers check ssl_loaded or has_padding_calls first.
  return reinterpret_cast<F>(cyt_get_ssl_lib()[n].fn);
}

// The two entries are read through different members: the handle entry as a pointer, the status
// entry as a number that is negative on failure.
bool ssl_loaded() { return cyt_get_ssl_lib()[CYT_LIB_HANDLE].fn != nullptr && cyt_get_ssl_lib()[CYT_LIB_STATUS].status >= 0; }

// Either call is enough, because pkey_unwrap uses the named setter when present and the generic
// control call otherwise.
bool has_padding_calls() {
  return ssl_loaded() && (cyt_get_ssl_lib()[CYT_LIB_EVP_PKEY_CTX_SET_RSA_PADDING].fn != nullptr ||
                          cyt_get_ssl_lib()[CYT_LIB_RSA_PKEY_CTX_CTRL].fn != nullptr);
}

void pkey_free(void* pkey) {
  if (pkey != nullptr && ssl_loaded()) slot<void (*)(void*)>(CYT_LIB_EVP_PKEY_FREE)(pkey);
}

// Frees a cached private key's entry with its key.
void pkey_entry_free(dpi_fenc_pkey* e) {
  pkey_free(e->pkey);
  di_free(&dpi_mem_mgmt, e);
}

// Passphrase callback: none is given, so a protected key cannot be read
// (libcrypto would otherwise prompt on the terminal).
extern "C" int fenc_no_passphrase(char*, int, int, void*) { return 0; }

// ---- private keys -----------------------------------------------------------

// An owner name is used in a file name: letters, digits, '_', '$', '#' and
// bytes of multi-byte characters only (no separators, no dots).
bool owner_is_safe(const char* owner) {
  // Looking one byte past the limit tells a name of exactly DPI_NAME_MAX bytes from a longer one
  // without scanning further. An empty name is refused too, as it would give the path
  // "./femks/_rsa_private.pem".
  const size_t n = strnlen(owner, DPI_NAME_MAX + 1);
  if (n == 0 || n > DPI_NAME_MAX) return false;
  for (size_t i = 0; i < n; ++i) {
    // Where char is signed, bytes of multi-byte characters are negative and would fail the
    // comparison with 0x80.
    const auto ch = static_cast<unsigned char>(owner[i]);
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                    ch == '$' || ch == '#' || ch >= 0x80;
    if (!ok) return false;
  }
  return true;
}

// Tests existence only: a file that is present but unreadable counts here, and the load then fails
// when it is opened.
bool file_exists(const char* path) { return access(path, F_OK) == 0; }

// Reads the owner's private key: 70000 with *pkey and *kind, or -70108.
i32 load_pkey(const char* owner, void** pkey, u8* kind) {
  if (!owner_is_safe(owner)) return DPI_ERR_FAILED_TO_GET_FEMK;
  char rsa[FILE_NAME_ROOM], sm2[FILE_NAME_ROOM];
  const int n1 = std::snprintf(rsa, sizeof rsa, "%s%s%s_rsa_private.pem", FEMK_DIR, "/", owner);
  const int n2 = std::snprintf(sm2, sizeof sm2, "%s%s%s_sm2_private.pem", FEMK_DIR, "/", owner);
  // snprintf returns the length the whole path needs, so a result equal to or above the room means
  // that the path was cut.
  if (n1 < 0 || n2 < 0 || static_cast<size_t>(n1) >= sizeof rsa || static_cast<size_t>(n2) >= sizeof sm2)
    return DPI_ERR_FAILED_TO_GET_FEMK;
  const bool has_rsa = file_exists(rsa), has_sm2 = file_exists(sm2);
  // Equal flags cover both refusals, no file and two files. Past this line exactly one exists, so
  // has_rsa alone gives the path and the kind.
  if (has_rsa == has_sm2) return DPI_ERR_FAILED_TO_GET_FEMK;
  void* bio = slot<void* (*)(const char*, const char*)>(CYT_LIB_BIO_NEW_FILE)(has_rsa ? rsa : sm2, "r");
  if (bio == nullptr) return DPI_ERR_FAILED_TO_GET_FEMK;
  using pem_cb = int (*)(char*, int, int, void*);
  void* k = slot<void* (*)(void*, void**, pem_cb, void*)>(CYT_LIB_PEM_READ_BIO_PRIVATEKEY)(bio, nullptr,
                                                                                          fenc_no_passphrase, nullptr);
  // Freed before the key is tested, so that a failed read does not leak the BIO; the key does not
  // depend on it.
  slot<int (*)(void*)>(CYT_LIB_BIO_FREE)(bio);
  if (k == nullptr) return DPI_ERR_FAILED_TO_GET_FEMK;
  *pkey = k;
  *kind = has_rsa ? 0 : 1;
  return DPI_SUCCESS;
}

// The caller holds the cache mutex. The entry may be used after the mutex is left only if it was
// pinned before that.
dpi_fenc_pkey* pkey_find(const char* owner) {
  for (dpi_fenc_pkey* e = *dpi_lru::cell_of(&g_pkeys, qz_hash_get_fold(owner)); e != nullptr; e = e->hash_next)
    if (same_name(e->user, owner)) return e;
  return nullptr;
}

// Finds or loads the owner's private key, pinned: 70000 or -70108/-70107.
i32 pkey_get(const char* owner, dpi_fenc_pkey** out) {
  os_mutex2_enter(&g_pkeys.mutex);
  dpi_fenc_pkey* e = pkey_find(owner);
  if (e != nullptr) {
    dpi_lru::lru_touch(&g_pkeys, e);
    // Pinned before the mutex is left; otherwise another thread's insertion could evict and free
    // the entry while this caller uses it.
    os_interlock_inc(&e->use_count);
    os_mutex2_exit(&g_pkeys.mutex);
    *out = e;
    return DPI_SUCCESS;
  }
  // The file is read without the mutex, so two threads can load the same owner's key at once; the
  // second lookup below settles which entry is kept.
  os_mutex2_exit(&g_pkeys.mutex);
  void* pkey = nullptr;
  u8 kind = 0;
  if (const i32 rc = load_pkey(owner, &pkey, &kind); rc != DPI_SUCCESS) return rc;
  auto* n = static_cast<dpi_fenc_pkey*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_fenc_pkey), __FILE__, __LINE__));
  if (n == nullptr) {
    pkey_free(pkey);
    return DPI_ERR_FAILED_TO_GET_FECK;
  }
  std::memset(n, 0, sizeof *n);
  copy_name(n->user, owner);
  n->pkey = pkey;
  n->kind = kind;
  dpi_fenc_pkey* evicted = nullptr;
  os_mutex2_enter(&g_pkeys.mutex);
  // Looks the owner up again, since another thread may have inserted the key during the load. If n
  // is still set afterwards, the cache did not take the new entry and it is freed below; e is the
  // entry to use in either case.
  e = dpi_lru::keep_pinned(&g_pkeys, pkey_find(owner), &n, DPI_FENC_PKEY_CELLS, pkey_fold, &evicted);
  os_mutex2_exit(&g_pkeys.mutex);
  if (n != nullptr) pkey_entry_free(n);
  if (evicted != nullptr) pkey_entry_free(evicted);
  *out = e;
  return DPI_SUCCESS;
}

// Unwraps with a pinned private key into key: 70000 or -70107.
i32 pkey_unwrap(const dpi_fenc_pkey* pk, const u8* wrapped, u32 len, u8* key, i32* key_len) {
  void* ctx = slot<void* (*)(void*, void*)>(CYT_LIB_EVP_PKEY_CTX_NEW)(pk->pkey, nullptr);
  if (ctx == nullptr) return DPI_ERR_FAILED_TO_GET_FECK;
  // Failure is assumed until the key has been copied, so each failing step falls through to the
  // wipe and the release of the context.
  i32 rc = DPI_ERR_FAILED_TO_GET_FECK;
  u8 plain[UNWRAP_ROOM];
  size_t n = 0;
  using decrypt_fn = int (*)(void*, u8*, size_t*, const u8*, size_t);
  const auto decrypt = slot<decrypt_fn>(CYT_LIB_EVP_PKEY_DECRYPT);
  bool ok = slot<int (*)(void*)>(CYT_LIB_EVP_PKEY_DECRYPT_INIT)(ctx) > 0;
  // Only RSA gets a padding setting; an SM2 key goes straight to the decryption.
  if (ok && pk->kind == 0) {
    if (cyt_get_ssl_lib()[CYT_LIB_EVP_PKEY_CTX_SET_RSA_PADDING].fn != nullptr)
      ok = slot<int (*)(void*, int)>(CYT_LIB_EVP_PKEY_CTX_SET_RSA_PADDING)(ctx, RSA_OAEP) > 0;
    else
      ok = slot<int (*)(void*, int, int, int, void*)>(CYT_LIB_RSA_PKEY_CTX_CTRL)(ctx, PKEY_OP_ANY,
                                                                                  PKEY_CTRL_RSA_PADDING, RSA_OAEP,
                                                                                  nullptr) > 0;
  }
  // With no output buffer the call only reports the room needed, which is checked before anything
  // is written to plain. For RSA it is the modulus size: a 2,048-bit key needs 256 bytes and
  // passes, a 16,384-bit key needs 2,048 and is refused.
  if (ok) ok = decrypt(ctx, nullptr, &n, wrapped, len) > 0 && n <= sizeof plain;
  if (ok) ok = decrypt(ctx, plain, &n, wrapped, len) > 0;
  // The second call has replaced n with the real plain length, so the key's limit is tested
  // against that and not against the room reported before. A longer key leaves the caller's buffer
  // untouched.
  if (ok && n <= DPI_FENC_KEY_MAX) {
    std::memcpy(key, plain, n);
    *key_len = static_cast<i32>(n);
    rc = DPI_SUCCESS;
  }
  // Runs after failures too, as a failed decryption may have left bytes behind. Unlike a plain
  // memset, it is not dropped as a write to a dying buffer.
  explicit_bzero(plain, sizeof plain);
  slot<void (*)(void*)>(CYT_LIB_EVP_PKEY_CTX_FREE)(ctx);
  return rc;
}

// Chooses the cipher of the second ciphertext only; the first uses the column's own. 0 marks a
// type that a searchable column cannot take.
u32 search_cipher(u16 type) {
  switch (type) {
    case DPI_DT_INT: case DPI_DT_BIGINT: return SEARCH_INT;
    case DT_REAL: case DPI_DT_DOUBLE: return SEARCH_FLOAT;
    case DPI_DT_CHAR: case DPI_DT_VARCHAR2: case DPI_DT_VARCHAR: case DT_BINARY: case DPI_DT_VARBINARY:
    case DPI_DT_ROWID: return SEARCH_TEXT;
    default: return 0;
  }
}

// A REAL or DOUBLE value in stored form that is infinite or NaN.
bool not_finite(const u8* v, u32 len, u16 type) {
  // The value may be unaligned, so it is copied out before use. One shorter than its type is not
  // judged here and gives false.
  if (type == DT_REAL && len >= sizeof(float)) {
    float f;
    std::memcpy(&f, v, sizeof f);
    return !std::isfinite(static_cast<double>(f));
  }
  if (type == DPI_DT_DOUBLE && len >= sizeof(double)) {
    double d;
    std::memcpy(&d, v, sizeof d);
    return !std::isfinite(d);
  }
  return false;
}

// The first ciphertext of a searchable value's frame (u16 len1, u16 len2,
// both texts): false when the lengths pass the value.
bool first_cipher_text(const u8* value, u32 len, const u8** text, u32* n) {
  // On success *text points into value, not at a copy. With lengths 16 and 20 the value needs at
  // least 4 + 16 + 20 = 40 bytes, and the result is value + 4 with *n 16.
  qz_rd r = qz_rd_make(value, len);
  u16 len1 = 0, len2 = 0;
  if (!qz_rd_u16(&r, &len1) || !qz_rd_u16(&r, &len2) || !qz_rd_view(&r, len1, text) || !qz_rd_skip(&r, len2))
    return false;
  *n = len1;
  return true;
}

// Byte by byte, so the order does not depend on the host: 300 (0x012C) is written as 2C 01. Higher
// bits are dropped, so the caller bounds v first.
void put_u16_le(u8* at, u32 v) {
  at[0] = static_cast<u8>(v);
  at[1] = static_cast<u8>(v >> 8);
}

// The key reply's layout (offsets from the reply's first byte): body i32
// cipher id, u16 n (at most DPI_FECK_MAX), n bytes.
i32 key_reply_err(const msgbuf* buf, const dpi_cnvt_info* cnvt, char* msg) {
  // The text is read first: an error record that cannot be read makes the reply itself invalid,
  // and the server's code is then not passed on.
  if (dpi_reply_err_msg(buf, cnvt, msg) < 0) return DPI_ERR_INVALID_COMM_MSG;
  return dpi_reply_ret(buf);
}

}  // namespace

i32 dpi_fenc_init(void) {
  if (dpi_con_keys_start() == 0) return 0;
  if (!dpi_lru::init(&g_pkeys, DPI_FENC_PKEY_CELLS)) {
    // The column-key cache is already running, so it is stopped again to let a failed start leave
    // nothing.
    dpi_con_keys_stop();
    return 0;
  }
  return 1;
}

void dpi_fenc_deinit(void) {
  dpi_con_keys_stop();
  // Private keys are freed through libcrypto's table, so this has to run while the library is
  // still loaded; pkey_free skips the key otherwise.
  dpi_lru::deinit(&g_pkeys, pkey_entry_free);
}

u32 dpi_fenc_key_count(void) { return dpi_con_keys_count(); }

u32 dpi_fenc_pkey_count(void) { return dpi_lru::count_of(&g_pkeys); }

// Always returns success; a buffer that could not grow shows in buf->failed, which dpi_fe_get_feck
// tests before sending.
i32 dpi_req_fe_get_feck(msgbuf* buf, i32 key_id) {
  dpi_req_begin(buf, DPI_CMD_FE_GET_FECK, nullptr);
  msgbuf_put_4(buf, static_cast<u32>(key_id));
  msgbuf_set_nlen(buf);
  return DPI_SUCCESS;
}

i32 dpi_resp_fe_get_feck(msgbuf* buf, const dpi_cnvt_info* cnvt, char* msg, i32* cipher_id, u16* n, u8* dst) {
  msg[0] = '\0';
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_reply_ret(buf) < 0) return key_reply_err(buf, cnvt, msg);
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  i32 id;
  u16 len;
  // The length is tested before the copy, since dst holds only DPI_FECK_MAX bytes. The cipher id
  // and length are handed out only once the whole body has been read.
  if (!qz_rd_i32(&r, &id) || !qz_rd_u16(&r, &len) || len > DPI_FECK_MAX || !qz_rd_bytes(&r, dst, len))
    return DPI_ERR_INVALID_COMM_MSG;
  *cipher_id = id;
  *n = len;
  return DPI_SUCCESS;
}

i32 dpi_validate_fe_get_feck(const msgbuf* buf) {
  if (buf->recv_len < MSG_HDR_SIZE) return DPI_ERR_INVALID_COMM_MSG;
  if (dpi_reply_ret(buf) < 0) return dpi_validate_nsimple(buf);
  qz_rd r = dpi_reply_rd(buf, MSG_HDR_SIZE);
  u16 n;
  // Walks the same layout without copying and also requires the reply to end there: a 256-byte
  // wrapped key makes a body of exactly 4 + 2 + 256 = 262 bytes.
  return qz_rd_skip(&r, 4) && qz_rd_u16(&r, &n) && n <= DPI_FECK_MAX && qz_rd_skip(&r, n) &&
                 dpi_validate_ends_at(buf, dpi_rd_off(&r, buf->recv_buf)) != 0
             ? DPI_SUCCESS
             : DPI_ERR_INVALID_COMM_MSG;
}

i32 dpi_fe_get_feck(dpi_stmt* stmt, i32 key_id, u8* out, u32* out_len, u32* cipher_id) {
  dpi_con* con = stmt->con;
  auto* buf = static_cast<msgbuf*>(di_malloc(&dpi_mem_mgmt, sizeof(msgbuf), __FILE__, __LINE__));
  if (buf == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  msgbuf_init(buf, MSGBUF_KIND_POOL);
  dpi_req_fe_get_feck(buf, key_id);
  i32 rc = buf->failed != 0 ? DPI_ERR_OUT_OF_MEMORY : dpi_msg(con, buf);
  if (rc == DPI_SUCCESS) rc = dpi_msg_validate(DPI_CMD_FE_GET_FECK, buf, con);
  bool recorded = false;
  // Two results are kept apart: rc tells whether the exchange worked, the reply's own code whether
  // the server granted the key. The server's error goes on the statement here, and recorded stops
  // the line below from adding a second entry for it.
  if (rc == DPI_SUCCESS && dpi_reply_ret(buf) < 0) {
    dpi_reply_error(&stmt->diag, con, buf);  // the server's code and text
    rc = dpi_reply_ret(buf);
    recorded = true;
  } else if (rc == DPI_SUCCESS) {
    char msg[DPI_MSG_TEXT_BUF];
    i32 id = 0;
    u16 n = 0;
    rc = dpi_resp_fe_get_feck(buf, &con->cnvt, msg, &id, &n, out);
    if (rc == DPI_SUCCESS) {
      *out_len = n;
      *cipher_id = static_cast<u32>(id);
    }
  }
  if (rc < 0 && !recorded) dpi_stmt_diag(stmt, rc, -1, -1);
  // Reached on success and failure alike; the server's code has been copied to rc by now, so
  // nothing still reads the buffer.
  dpi_free_own_msgbuf(con, buf);
  return rc;
}

i32 dpi_decrypt_feck(const char* owner, const u8* wrapped, u32 len, u8* key, i32* key_len) {
  if (!ssl_loaded() || !g_pkeys.live) return DPI_ERR_FAILED_TO_GET_FECK;
  dpi_fenc_pkey* pk = nullptr;
  if (const i32 rc = pkey_get(owner, &pk); rc != DPI_SUCCESS) return rc;
  const i32 rc = pkey_unwrap(pk, wrapped, len, key, key_len);
  // The pin is held across the unwrapping, which runs without the cache mutex; from here on the
  // entry may be evicted.
  os_interlock_dec(&pk->use_count);
  return rc;
}

i32 dpi_fenc_key_get(dpi_stmt* stmt, const dpi_fenc_info* info, i32 encrypt, dpi_fenc_key** out) {
  // Tested before the lookup, so even a cached key is not given out without these calls. The
  // direction only selects the error code.
  if (!has_padding_calls()) return encrypt != 0 ? DPI_ERR_FAILED_TO_DO_FE_ENCRYPTION : DPI_ERR_FAILED_TO_DO_FE_DECRYPTION;
  if (info == nullptr) return DPI_ERR_FAILED_TO_GET_FECK;
  // The login user identifies the column key in the sessions' cache, while info->key_name, further
  // down, names the owner whose private key unwraps it.
  const char* user = stmt->con->svr[0].user;
  // A key serves the session whose server handed it out, and no other:
  // two servers may each have a key of this id for this user, and nothing
  // a server tells at login (its names, its session numbers, its address)
  // sets it apart from every other for sure.
  if (dpi_fenc_key* e = dpi_con_keys_find(info->key_id, user, stmt->con->login_gen); e != nullptr) {
    *out = e;
    return DPI_SUCCESS;
  }
  // Checked before the request so that no round trip is spent on a key that could not be kept.
  if (!dpi_con_keys_live()) return DPI_ERR_FAILED_TO_GET_FECK;

  auto* n = static_cast<dpi_fenc_key*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_fenc_key), __FILE__, __LINE__));
  if (n == nullptr) return DPI_ERR_FAILED_TO_GET_FECK;
  std::memset(n, 0, sizeof *n);
  n->key_id = info->key_id;
  copy_name(n->user, user);
  u8 wrapped[DPI_FECK_MAX];
  u32 wrapped_len = 0;
  i32 rc = dpi_fe_get_feck(stmt, static_cast<i32>(info->key_id), wrapped, &wrapped_len, &n->cipher_id);
  if (rc == DPI_SUCCESS) rc = dpi_decrypt_feck(info->key_name, wrapped, wrapped_len, n->key, &n->key_len);
  if (rc != DPI_SUCCESS) {
    // Freed through the key cache's own call, because the entry may already hold key bytes that
    // have to be wiped.
    dpi_con_keys_free(n);
    // Only a missing private key keeps its own code; an exchange, server or memory failure becomes
    // DPI_ERR_FAILED_TO_GET_FECK, with the detail of a failed round trip on the statement.
    return rc == DPI_ERR_FAILED_TO_GET_FEMK ? rc : DPI_ERR_FAILED_TO_GET_FECK;
  }
  // The session that answered: a redirect before the request went may
  // have logged the connection on elsewhere.
  n->login_gen = stmt->con->login_gen;
  *out = dpi_con_keys_put(stmt->con, n);
  return DPI_SUCCESS;
}

void dpi_fenc_key_release(dpi_fenc_key* key) { dpi_con_keys_release(key); }

i32 dpi_fenc_encrypt_with(u32 cipher_id, const u8* key, u32 key_len, const u8* value, u32 len, u8 search, u16 type,
                          u8* out, i32* out_len) {
  if (search == 0) {
    const i32 n = cyt_do_encrypt(nullptr, cipher_id, key, key_len, value, len, out, DPI_FENC_VALUE_MAX);
    if (n < 0) return DPI_ERR_FAILED_TO_DO_FE_ENCRYPTION;
    *out_len = n;
    return DPI_SUCCESS;
  }
  const u32 second = search_cipher(type);
  if (second == 0) return DPI_ERR_FAILED_TO_DO_FE_ENCRYPTION;
  if (not_finite(value, len, type)) return DPI_ERR_FE_OVERFLOW;
  // The sizes are worked out first because both lengths stand ahead of the texts. With 32 and 48
  // the frame starts 20 00 30 00, the texts begin at offsets 4 and 36, and the total is 84.
  const i32 s1 = cyt_get_cipher_text_size(cipher_id, len), s2 = cyt_get_cipher_text_size(second, len);
  if (s1 < 0 || s2 < 0 || s1 >= SEARCH_LEN_MAX || s2 >= SEARCH_LEN_MAX) return DPI_ERR_FAILED_TO_DO_FE_ENCRYPTION;
  put_u16_le(out, static_cast<u32>(s1));
  put_u16_le(out + 2, static_cast<u32>(s2));
  const i32 n1 = cyt_do_encrypt(nullptr, cipher_id, key, key_len, value, len, out + 4, DPI_FENC_VALUE_MAX - 4);
  // The length is already in the frame, so a different result would make the reader split the
  // texts in the wrong place. A negative error code fails the same test.
  if (n1 != s1) return DPI_ERR_FAILED_TO_DO_FE_ENCRYPTION;
  // The room left cannot wrap below zero, as n1 equals s1 and is under SEARCH_LEN_MAX.
  const i32 n2 = cyt_do_encrypt(nullptr, second, key, key_len, value, len, out + 4 + n1,
                                DPI_FENC_VALUE_MAX - 4 - static_cast<u32>(n1));
  if (n2 != s2) return DPI_ERR_FAILED_TO_DO_FE_ENCRYPTION;
  *out_len = 4 + n1 + n2;
  return DPI_SUCCESS;
}

i32 dpi_fenc_decrypt_with(u32 cipher_id, const u8* key, u32 key_len, const u8* value, u32 len, u8 search, u8* out,
                          i32* out_len) {
  const u8* src = value;
  u32 n = len;
  // For a searchable column src and n are narrowed to the first ciphertext; the second is only
  // checked to lie within the value.
  if (search != 0 && !first_cipher_text(value, len, &src, &n)) return DPI_ERR_FAILED_TO_DO_FE_DECRYPTION;
  const i32 got = cyt_do_decrypt(nullptr, cipher_id, key, key_len, src, n, out, DPI_FENC_VALUE_MAX);
  if (got < 0) return DPI_ERR_FAILED_TO_DO_FE_DECRYPTION;
  *out_len = got;
  return DPI_SUCCESS;
}

i32 dpi_fenc_encrypt(dpi_stmt* stmt, const u8* value, u32 len, const dpi_fenc_info* info, u16 type, u8* out,
                     i32* out_len) {
  // A null info counts as not searchable here and is refused by dpi_fenc_key_get.
  const u8 search = info != nullptr && info->search_flag != 0 ? 1 : 0;
  // Values a searchable column cannot take are refused before the key is
  // looked up (and pinned).
  if (search != 0 && search_cipher(type) == 0) return DPI_ERR_FAILED_TO_DO_FE_ENCRYPTION;
  if (search != 0 && not_finite(value, len, type)) return DPI_ERR_FE_OVERFLOW;
  dpi_fenc_key* k = nullptr;
  if (const i32 rc = dpi_fenc_key_get(stmt, info, 1, &k); rc != DPI_SUCCESS) return rc;
  const i32 rc = dpi_fenc_encrypt_with(k->cipher_id, k->key, static_cast<u32>(k->key_len), value, len, search, type,
                                       out, out_len);
  // The key stays pinned while its bytes are in use and is released whether or not the encryption
  // worked.
  dpi_fenc_key_release(k);
  return rc;
}

i32 dpi_fenc_decrypt(dpi_stmt* stmt, const u8* value, u32 len, const dpi_fenc_info* info, u8* out, i32* out_len) {
  const u8 search = info != nullptr && info->search_flag != 0 ? 1 : 0;
  const u8* src = nullptr;
  u32 n = 0;
  // Only the frame's lengths matter here, so that a broken value costs no key lookup or round
  // trip; src and n are dropped, and dpi_fenc_decrypt_with takes the frame apart again.
  if (search != 0 && !first_cipher_text(value, len, &src, &n)) return DPI_ERR_FAILED_TO_DO_FE_DECRYPTION;
  dpi_fenc_key* k = nullptr;
  if (const i32 rc = dpi_fenc_key_get(stmt, info, 0, &k); rc != DPI_SUCCESS) return rc;
  const i32 rc =
      dpi_fenc_decrypt_with(k->cipher_id, k->key, static_cast<u32>(k->key_len), value, len, search, out, out_len);
  dpi_fenc_key_release(k);
  return rc;
}
