// Reading the credential wallet and the client's look-up of one service.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/cyt_lib.h"
#include "dpi/wallet/dpi_wallet.h"
#include "os/os_open.h"
#include "os/qz_rd.h"
#include "qz/charset.h"
#include "qz/crypto.h"
#include "qz/elog.h"
#include "qz/os.h"
#include "qz/time.h"
#include "qz/util.h"

namespace {

// Turns a wallet directory and a service name into a user and password. mkstore_file_find_service
// sets up one mkstore_ctl_info, which then carries the paths, header fields, key, RSA object and
// service list through every later step. The header must be read first, because its lengths,
// checksums, cipher and digest ids decide how the body is read. The body then gives the password
// digest, from which the key is made; the key opens the rest, whose RSA key in turn opens each
// service's password. mkstore_ctl_info_destroy ends the sequence and wipes what was collected.
constexpr i32 E_NO_DIR = -86504;
constexpr i32 E_DIR_LONG = -86505;
constexpr i32 E_NO_FILE = -86506;
constexpr i32 E_NOMEM = -86513;
constexpr i32 E_OPEN = -86516;
constexpr i32 E_DIGEST = -86521;
constexpr i32 E_CHECK_DIGEST = -86522;
constexpr i32 E_DECRYPT = -86524;
constexpr i32 E_DUP = -86527;
constexpr i32 E_CLOSE = -86528;
constexpr i32 E_FILE = -86529;
constexpr i32 E_MODULE = -86530;
constexpr i32 E_LENGTHS = -86539;
constexpr i32 E_VERSION = -86540;
// The longer suffix, /qzwallet.prikey.bak, is 20 bytes, so a directory of 236 bytes gives a path
// of 256 bytes and a NUL.
constexpr u32 DIR_MAX = 236;
constexpr i32 CP_UTF8 = 1;
constexpr i32 CP_GBK = 2;
constexpr i32 CP_GB18030 = 10;
constexpr int RSA_PKCS1 = 1;

// explicit_bzero is used because a plain memset just before a free may be dropped by the
// optimiser. A null pointer or a zero length is a no-op.
void wipe(void* p, size_t n) {
  if (p != nullptr && n != 0) explicit_bzero(p, n);
}

i32 file_check(mkstore_ctl_info* ctl) {
  return mkstore_report_error(ctl, E_FILE, ctl->path);
}

// For a hash entry the table's key_size is taken as the digest length. An unknown id gives 0,
// which the password reader refuses as a length.
u32 digest_size(u32 id) {
  const cyt_cipher* c = cyt_find_cipher_by_id(id);
  return c != nullptr ? c->key_size : 0;
}

// A 12-byte portable datetime that holds a valid value.
bool time_valid(const u8* org) {
  // Bytes 7 to 9 hold the microseconds, low byte first: 3F 42 0F is 999999 and passes, 40 42 0F is
  // 1000000 and is refused before the conversion.
  const u32 micro = static_cast<u32>(org[7]) | static_cast<u32>(org[8]) << 8 | static_cast<u32>(org[9]) << 16;
  if (micro > 999999) return false;
  qztime v;
  qztime_from_org_fmt(org, &v);
  return qztime_datetime_validate(nullptr, v) == 0;
}

// An i32 length and that many bytes, the length within 0..max.
bool read_lv(qz_rd* r, u32 max, const u8** data, u32* n) {
  i32 len = 0;
  // The sign is tested before the cast, since -1 would turn into 4294967295. The view points into
  // the reader's buffer, so callers copy what must outlive it.
  if (!qz_rd_i32(r, &len) || len < 0 || static_cast<u32>(len) > max) return false;
  *n = static_cast<u32>(len);
  return qz_rd_view(r, *n, data);
}

// The RSA entry points of the crypto layer's library.
using rsa_new_fn = void* (*)();
using rsa_free_fn = void (*)(void*);
using rsa_dec_fn = int (*)(int, const unsigned char*, unsigned char*, void*, int);
using rsa_key_fn = void (*)(const void*, const void**, const void**, const void**);

// mkstore_ctl_read_rsa makes this test once. The service decryption calls its slot without testing
// again, so it may only run after that read has succeeded.
bool rsa_ready(const cyt_lib_slot* lib) {
  return lib[CYT_LIB_STATUS].status >= 0 && lib[CYT_LIB_RSA_NEW].fn != nullptr && lib[CYT_LIB_RSA_FREE].fn != nullptr &&
         lib[CYT_LIB_RSA_PRIVATE_DECRYPT].fn != nullptr && lib[CYT_LIB_RSA_GET0_KEY].fn != nullptr;
}

void rsa_free(void* rsa) {
  if (rsa == nullptr) return;
  const cyt_lib_slot* lib = cyt_get_ssl_lib();
  if (lib[CYT_LIB_RSA_FREE].fn != nullptr) reinterpret_cast<rsa_free_fn>(lib[CYT_LIB_RSA_FREE].fn)(rsa);
}

// Returns the bytes written without the NUL, or -1 with an empty string in out. One byte of size
// is held back for the NUL.
i32 cvt(const char* text, u32 len, i32 to_utf8, char* out, u32 size) {
  if (size == 0) return -1;
  u64 chars = 0, used = 0, written = 0;
  const i32 rc =
      to_utf8 != 0 ? LocalToUtf_convert_code_with_map(text, len, CP_GB18030, out, size - 1, &chars, &used, &written, 1)
                   : UtfToLocal_convert_with_map(text, len, CP_GB18030, out, size - 1, &chars, &used, &written, 1);
  // Input converted only in part (used below len) counts as a failure, so a cut name or password
  // is not passed on as a whole one.
  if (rc < 0 || used != len || written >= size) {
    out[0] = '\0';
    return -1;
  }
  out[written] = '\0';
  return static_cast<i32>(written);
}

// Cuts text that does not fit: with size 4 and n 6, three bytes and a NUL are stored. size must be
// at least 1, or size - 1 wraps.
void copy_text(char* out, u32 size, const u8* d, u32 n) {
  const u32 k = n < size - 1 ? n : size - 1;
  std::memcpy(out, d, k);
  out[k] = '\0';
}

}  // namespace

// A size of 0 gives NULL, which callers read as out of memory, so a caller with possibly empty
// data has to ask for at least one byte.
void* mkstore_mem_alloc(u64 size) {
  return size == 0 ? nullptr : std::malloc(size);
}
void mkstore_mem_free(void* block) {
  std::free(block);
}

void mkstore_ctl_info_init(void* env, mkstore_ctl_info* ctl) {
  std::memset(static_cast<void*>(ctl), 0, sizeof *ctl);
  ctl->env = env;
  // This default must be replaced before the header is read, because the header step compares it
  // with the wallet's code to set the conversion flags.
  ctl->local_code = CP_UTF8;
  ctl->wallet_code = -1;
  // -1 means not yet known. Later code tests the flags for 1, so an unread header means no
  // conversion.
  ctl->cvt_to_wallet = -1;
  ctl->cvt_to_local = -1;
  // While this is 1, mkstore_parse_cmd_wrl also builds the backup path and the body reader
  // compares the password in ctl->pwd with the stored digest.
  ctl->check_pwd = 1;
  ctl->version = 2;
  ctl->plain_len = ctl->plain_crc = ctl->stored_len = ctl->stored_crc = -1;
  ctl->cipher_id = MKSTORE_DEF_CIPHER;
  // No plug-in digest is named: SHA1 (the header's digest replaces it),
  // without the layer's note on its own default.
  ctl->digest_id = cyt_get_user_passwd_def_hash_id("", MKSTORE_FALLBACK_DIGEST);
}

// Frees one service without touching its neighbours' links, so it suits a service not yet listed
// or a list that is being dropped whole.
void mkstore_ctl_destroy_service(mkstore_service* svc) {
  if (svc == nullptr) return;
  if (svc->block != nullptr) {
    wipe(svc->block, svc->block_len);
    mkstore_mem_free(svc->block);
  }
  // The structure holds the deciphered password, so it is wiped too, but only after block and
  // block_len have been used.
  wipe(svc, sizeof *svc);
  mkstore_mem_free(svc);
}

void mkstore_ctl_destroy_service_lst(mkstore_ctl_info* ctl) {
  mkstore_service* s = ctl->svc_first;
  while (s != nullptr) {
    // The link is saved first because destroying the service wipes and frees it.
    mkstore_service* n = s->next;
    mkstore_ctl_destroy_service(s);
    s = n;
  }
  // With the ends cleared, a second call does nothing and a later read starts a new list.
  ctl->svc_first = ctl->svc_last = nullptr;
  ctl->svc_count = 0;
}

// Works on a ctl filled only in part, since unset pointers are skipped, and may be called twice
// because freed pointers are cleared. The ctl itself stays with the caller.
void mkstore_ctl_info_destroy(mkstore_ctl_info* ctl) {
  mkstore_ctl_destroy_service_lst(ctl);
  rsa_free(ctl->rsa);
  ctl->rsa = nullptr;
  if (ctl->der != nullptr) {
    // These bytes are the private key in the form it was parsed from, so they are wiped like a
    // password.
    wipe(ctl->der, ctl->der_len);
    mkstore_mem_free(ctl->der);
  }
  if (ctl->pem != nullptr) {
    wipe(ctl->pem, ctl->pem_len);
    mkstore_mem_free(ctl->pem);
  }
  ctl->der = nullptr;
  ctl->pem = nullptr;
  wipe(ctl->key, sizeof ctl->key);
  wipe(ctl->pwd, sizeof ctl->pwd);
  wipe(ctl->pwd_digest, sizeof ctl->pwd_digest);
}

// Checks the directory and derives the file paths from it. dir_set is raised only at the end, so a
// refused directory can be followed by another attempt, while a second one after success is
// reported as a duplicate.
i32 mkstore_parse_cmd_wrl(mkstore_ctl_info* ctl, const char* dir) {
  if (ctl->dir_set != 0) return mkstore_report_error(ctl, E_DUP, "-wrl");
  const size_t n = dir != nullptr ? std::strlen(dir) : 0;
  if (n == 0 || n > MKSTORE_NAME_MAX) return mkstore_report_error(ctl, E_DIR_LONG, dir != nullptr ? dir : "");
  // A relative directory has to pass the first test only; an absolute one has to pass both.
  if (is_valid_pathname(dir, 0) == 0 || (is_absolute_dir(dir) != 0 && is_valid_absolute_path(dir) == 0))
    return mkstore_report_error(ctl, E_NO_DIR, dir);
  if (n > DIR_MAX) return mkstore_report_error(ctl, E_DIR_LONG, dir);
  std::memcpy(ctl->dir, dir, n + 1);
  cut_path_end_dir(ctl->dir);
  // 236 bytes of directory leave room for both names.
  const int k = std::snprintf(ctl->path, sizeof ctl->path, "%s/qzwallet.prikey", ctl->dir);
  if (k < 0 || static_cast<size_t>(k) >= sizeof ctl->path) return mkstore_report_error(ctl, E_DIR_LONG, dir);
  if (ctl->check_pwd != 0) {
    const int b = std::snprintf(ctl->bak_path, sizeof ctl->bak_path, "%s/qzwallet.prikey.bak", ctl->dir);
    if (b < 0 || static_cast<size_t>(b) >= sizeof ctl->bak_path) return mkstore_report_error(ctl, E_DIR_LONG, dir);
  }
  ctl->dir_set = 1;
  return 0;
}

// buf must hold MKSTORE_HEAD_END bytes. The fields go into locals first and reach ctl only when
// all checks have passed, so a refused header leaves ctl as it was.
i32 mkstore_ctl_read_header(mkstore_ctl_info* ctl, const u8* buf, u32* off) {
  if (qzf_file_is_valid(buf, QZF_TYPE_WALLET) == 0) return file_check(ctl);
  qz_rd r = qz_rd_make(buf + QZF_HEAD_SIZE, MKSTORE_HEAD_END - QZF_HEAD_SIZE);
  u32 version = 0, plain = 0, cipher = 0, digest = 0, pcrc = 0, slen = 0, scrc = 0, code = 0;
  const u8 *ct = nullptr, *kt = nullptr;
  // The order of these reads is the file layout: two u32, two 12-byte times and six u32, 56 bytes
  // after the common head.
  if (!qz_rd_u32(&r, &version) || !qz_rd_u32(&r, &plain) || !qz_rd_view(&r, 12, &ct) || !qz_rd_view(&r, 12, &kt) ||
      !qz_rd_u32(&r, &cipher) || !qz_rd_u32(&r, &digest) || !qz_rd_u32(&r, &pcrc) || !qz_rd_u32(&r, &slen) ||
      !qz_rd_u32(&r, &scrc) || !qz_rd_u32(&r, &code))
    return file_check(ctl);
  if (version > 2) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "%u", version);
    return mkstore_report_error(ctl, E_VERSION, text);
  }
  if (!time_valid(ct) || !time_valid(kt)) return file_check(ctl);
  const cyt_cipher* c = cyt_find_cipher_by_id(cipher);
  const cyt_cipher* d = cyt_find_cipher_by_id(digest);
  // Both ids come from the same table, so each must also be of the right kind: a hash id in the
  // cipher field is refused.
  if (c == nullptr || d == nullptr || cyt_cipher_is_encrypt(c) == 0 || cyt_cipher_is_hash(d) == 0)
    return mkstore_report_error(ctl, E_MODULE, nullptr);
  ctl->version = version;
  ctl->plain_len = plain;
  std::memcpy(ctl->create_time, ct, 12);
  std::memcpy(ctl->key_time, kt, 12);
  ctl->cipher_id = cipher;
  ctl->digest_id = digest;
  ctl->plain_crc = pcrc;
  ctl->stored_len = slen;
  ctl->stored_crc = scrc;
  ctl->wallet_code = static_cast<i32>(code);
  // Equal codes need no conversion. With a local code of 1 and a wallet code of 10, both flags
  // become 1.
  if (ctl->wallet_code == ctl->local_code) {
    ctl->cvt_to_wallet = ctl->cvt_to_local = 0;
  } else {
    ctl->cvt_to_wallet = ctl->cvt_to_local = 1;
  }
  // Set although the body is still unread; mkstore_ctl_read_from_file clears it again if the body
  // fails.
  ctl->head_read = 1;
  *off = MKSTORE_HEAD_END;
  return 0;
}

i32 mkstore_check_wallet_pwd(mkstore_ctl_info* ctl) {
  char text[97];
  const char* pwd = ctl->pwd;
  u32 len = static_cast<u32>(std::strlen(ctl->pwd));
  // The stored digest was taken over the password in the wallet's code, so the password is
  // converted before it is hashed. The buffer takes 96 bytes and a NUL.
  if (ctl->cvt_to_wallet == 1) {
    const i32 n = mkstore_ctl_data_cvt(ctl, ctl->pwd, len, 1, text, sizeof text);
    if (n < 0) return mkstore_report_error(ctl, -86531, nullptr);
    pwd = text;
    len = static_cast<u32>(n);
  }
  u8 d[64];
  const i32 n = cyt_hash_gen_digest(ctl->digest_id, pwd, len, d, sizeof d);
  wipe(text, sizeof text);
  // The lengths are compared first, so memcmp runs only over bytes the hash has really produced.
  if (n <= 0 || static_cast<u32>(n) != ctl->pwd_digest_len || std::memcmp(d, ctl->pwd_digest, ctl->pwd_digest_len) != 0)
    return mkstore_report_error(ctl, -86531, nullptr);
  return 0;
}

// Reads the length and digest at the front of the body, which are stored in the clear. With a
// 20-byte digest, off moves on by 24. The header must have set digest_id before this.
i32 mkstore_ctl_read_wallet_pwd(mkstore_ctl_info* ctl, const u8* buf, u32 len, u32* off) {
  qz_rd r = qz_rd_make(buf + *off, len - *off);
  const u8* d = nullptr;
  u32 n = 0;
  const u32 want = digest_size(ctl->digest_id);
  // The length must match the header's digest exactly. The test for 0 matters because digest_size
  // also gives 0 for an unknown id.
  if (!read_lv(&r, sizeof ctl->pwd_digest, &d, &n) || n != want || n == 0) return file_check(ctl);
  std::memcpy(ctl->pwd_digest, d, n);
  ctl->pwd_digest_len = n;
  *off += 4 + n;
  if (ctl->check_pwd != 0) return mkstore_check_wallet_pwd(ctl);
  return 0;
}

// The key is a digest over the 12-byte key time followed by the password digest, so pwd_digest
// must be filled first. With renew 0 the key time from the header is kept and the same key
// results; any other value stamps a new time and so gives a new key.
i32 mkstore_create_encrypt_key(void*, mkstore_ctl_info* ctl, i32 renew) {
  if (renew != 0) {
    qztime now;
    std::memset(&now, 0, sizeof now);
    struct timeval tv;
    utl_gettimeofday(&tv, nullptr);
    const time_t secs = tv.tv_sec;
    struct tm lt;
    localtime_r(&secs, &lt);
    // struct tm counts years from 1900 and months from 0, hence the two additions.
    qztime_org_construct(ctl->key_time, lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec,
                         static_cast<i32>(tv.tv_usec), 1000);
  }
  u8 in[12 + 64];
  std::memcpy(in, ctl->key_time, 12);
  std::memcpy(in + 12, ctl->pwd_digest, ctl->pwd_digest_len);
  const i32 n = cyt_hash_gen_digest(MKSTORE_KEY_DIGEST, in, 12 + ctl->pwd_digest_len, ctl->key, sizeof ctl->key);
  wipe(in, sizeof in);
  // Anything but a full 32 bytes is an error, so a key filled only in part is not used.
  if (n != 32) return mkstore_report_error(ctl, E_DIGEST, nullptr);
  return 0;
}

// The first head bytes, the password digest and its length, are copied as they are and only the
// rest is deciphered. With a 20-byte digest, head is 24; for stored_len 120 and plain_len 110, 96
// bytes are deciphered and must give exactly 86.
i32 mkstore_ctl_decrypt_buf(mkstore_ctl_info* ctl, const u8* stored, u32 stored_len, u8* plain, u32 cap) {
  const u32 head = 4 + ctl->pwd_digest_len;
  const u32 plain_len = static_cast<u32>(ctl->plain_len);
  // Without this test the subtractions below would wrap for a body shorter than its own digest
  // block.
  if (stored_len < head || plain_len < head) return file_check(ctl);
  std::memcpy(plain, stored, head);
  const i32 n = stored_len == head
                    ? 0
                    : cyt_do_decrypt(static_cast<qzenv*>(ctl->env), ctl->cipher_id, ctl->key, sizeof ctl->key,
                                     stored + head, stored_len - head, plain + head, cap - head);
  if (n < 0 || static_cast<u32>(n) != plain_len - head) return mkstore_report_error(ctl, E_DECRYPT, nullptr);
  // The checksum covers the whole plain text including the clear front, so plain must be complete
  // before this point.
  if (utl_calc_crc32(plain, plain_len) != static_cast<u32>(ctl->plain_crc)) return file_check(ctl);
  return 0;
}

// Keeps the DER bytes and the parsed key in ctl as soon as each exists, so after a failure
// mkstore_ctl_info_destroy still releases them.
i32 mkstore_ctl_read_rsa(mkstore_ctl_info* ctl, const u8* buf, u32 len, u32* off) {
  qz_rd r = qz_rd_make(buf + *off, len - *off);
  const u8* d = nullptr;
  u32 n = 0;
  if (!read_lv(&r, len, &d, &n)) return file_check(ctl);
  const cyt_lib_slot* lib = cyt_get_ssl_lib();
  if (!rsa_ready(lib)) return mkstore_report_error(ctl, E_MODULE, nullptr);
  // An empty key still asks for one byte, as the allocator returns NULL for 0; the parser then
  // decides on the empty input.
  ctl->der = static_cast<u8*>(mkstore_mem_alloc(n == 0 ? 1 : n));
  if (ctl->der == nullptr) return mkstore_report_error(ctl, E_NOMEM, nullptr);
  if (n != 0) std::memcpy(ctl->der, d, n);
  ctl->der_len = n;
  ctl->rsa = reinterpret_cast<rsa_new_fn>(lib[CYT_LIB_RSA_NEW].fn)();
  if (ctl->rsa == nullptr) return mkstore_report_error(ctl, E_MODULE, nullptr);
  if (cyt_rsa_read_private_key(ctl->rsa, ctl->der, static_cast<i32>(n)) != 1) {
    // The crypto library queues its errors per thread; clearing them keeps this failure from
    // showing up in a later, unrelated call.
    cyt_ssl_clear_errors();
    return mkstore_report_error(ctl, E_MODULE, nullptr);
  }
  // The password blocks are 256 bytes: a key with a longer modulus could
  // not have made them (and would write past the 256-byte plain area).
  const void *mod = nullptr, *e = nullptr, *dd = nullptr;
  reinterpret_cast<rsa_key_fn>(lib[CYT_LIB_RSA_GET0_KEY].fn)(ctl->rsa, &mod, &e, &dd);
  if (mod == nullptr || cyt_BN_num_bytes(mod) > static_cast<i32>(MKSTORE_RSA_BLOCK))
    return mkstore_report_error(ctl, E_MODULE, nullptr);
  *off += 4 + n;
  return 0;
}

// The block is 256 enciphered bytes followed by the digest of the plain password. The caller must
// already have checked its length, which also keeps the subtraction for dsize from wrapping: 276 -
// 256 leaves a 20-byte digest.
i32 mkstore_ctl_rsa_decrypt_service_pwd(mkstore_ctl_info* ctl, mkstore_service* svc) {
  const cyt_lib_slot* lib = cyt_get_ssl_lib();
  u8 out[MKSTORE_RSA_BLOCK];
  const int n = reinterpret_cast<rsa_dec_fn>(lib[CYT_LIB_RSA_PRIVATE_DECRYPT].fn)(static_cast<int>(MKSTORE_RSA_BLOCK),
                                                                                  svc->block, out, ctl->rsa, RSA_PKCS1);
  if (n < 0 || n > static_cast<int>(MKSTORE_RSA_BLOCK)) {
    wipe(out, sizeof out);
    cyt_ssl_clear_errors();  // the library's entries are not the caller's
    return mkstore_report_error(ctl, E_DECRYPT, nullptr);
  }
  const u32 dsize = svc->block_len - MKSTORE_RSA_BLOCK;
  const i32 same =
      cyt_hash_check_digest(ctl->digest_id, out, static_cast<u32>(n), svc->block + MKSTORE_RSA_BLOCK, dsize);
  // The password field holds 256 bytes and a NUL.
  std::memcpy(svc->pwd, out, static_cast<size_t>(n));
  svc->pwd[n] = '\0';
  wipe(out, sizeof out);
  // The password is already in svc by now; on this error the credential reader destroys svc, which
  // wipes it.
  if (same != 1) return mkstore_report_error(ctl, E_CHECK_DIGEST, nullptr);
  return 0;
}

// Fills svc, which still belongs to the caller when this fails. off moves only after the password
// has been deciphered and checked.
i32 mkstore_ctl_read_service(mkstore_ctl_info* ctl, const u8* buf, u32 len, u32* off, mkstore_service* svc) {
  qz_rd r = qz_rd_make(buf + *off, len - *off);
  const u8 *name = nullptr, *user = nullptr, *block = nullptr;
  u32 nn = 0, un = 0, bn = 0;
  // A name or user longer than the reader's room is a damaged wallet.
  if (!qz_rd_i32(&r, &svc->id) || !read_lv(&r, MKSTORE_NAME_MAX, &name, &nn) ||
      !read_lv(&r, MKSTORE_NAME_MAX, &user, &un) || !read_lv(&r, len, &block, &bn))
    return file_check(ctl);
  // An exact length is required because the decryption reads 256 bytes without a further test and
  // takes the remainder as the digest.
  if (bn != MKSTORE_RSA_BLOCK + digest_size(ctl->digest_id)) return file_check(ctl);
  copy_text(svc->name, sizeof svc->name, name, nn);
  copy_text(svc->user, sizeof svc->user, user, un);
  svc->block = static_cast<u8*>(mkstore_mem_alloc(bn));
  if (svc->block == nullptr) return mkstore_report_error(ctl, E_NOMEM, nullptr);
  // A copy is needed since the plain body is wiped and freed once read_body ends.
  std::memcpy(svc->block, block, bn);
  svc->block_len = bn;
  const i32 rc = mkstore_ctl_rsa_decrypt_service_pwd(ctl, svc);
  if (rc != 0) return rc;
  *off = static_cast<u32>(r.pos - buf);
  return 0;
}

i32 mkstore_ctl_read_credential(mkstore_ctl_info* ctl, const u8* buf, u32 len, u32* off) {
  qz_rd r = qz_rd_make(buf + *off, len - *off);
  i32 count = 0;
  // A count that is too large needs no limit of its own: nothing is allocated from it, and the
  // loop ends with an error when a service runs past the buffer.
  if (!qz_rd_i32(&r, &count) || count < 0) return file_check(ctl);
  *off += 4;
  for (i32 i = 0; i < count; ++i) {
    auto* svc = static_cast<mkstore_service*>(mkstore_mem_alloc(sizeof(mkstore_service)));
    if (svc == nullptr) return mkstore_report_error(ctl, E_NOMEM, nullptr);
    std::memset(static_cast<void*>(svc), 0, sizeof *svc);
    const i32 rc = mkstore_ctl_read_service(ctl, buf, len, off, svc);
    if (rc != 0) {
      // The failed service is not in the list yet, so it is freed here. Those read before it stay
      // listed and are dropped by mkstore_ctl_read_from_file.
      mkstore_ctl_destroy_service(svc);
      return rc;
    }
    // Appending at the tail keeps the file's order, which decides the match when two names are
    // equal.
    if (ctl->svc_last != nullptr)
      ctl->svc_last->next = svc;
    else
      ctl->svc_first = svc;
    ctl->svc_last = svc;
    ctl->svc_count++;
  }
  return 0;
}

i32 mkstore_ctl_read_rsa_pem(mkstore_ctl_info* ctl, const u8* buf, u32 len, u32* off) {
  qz_rd r = qz_rd_make(buf + *off, len - *off);
  const u8* d = nullptr;
  u32 n = 0;
  if (!read_lv(&r, len, &d, &n)) return file_check(ctl);
  // The sum is made in 64 bits so that adding the NUL cannot wrap. pem_len leaves the NUL out.
  ctl->pem = static_cast<char*>(mkstore_mem_alloc(static_cast<u64>(n) + 1));
  if (ctl->pem == nullptr) return mkstore_report_error(ctl, E_NOMEM, nullptr);
  std::memcpy(ctl->pem, d, n);
  ctl->pem[n] = '\0';
  ctl->pem_len = n;
  *off += 4 + n;
  return 0;
}

namespace {

// The body of the open file (closed here): its lengths checked against
// the header, the stored bytes read and their CRC checked, the wallet
// password and key taken, the rest deciphered and its RSA key and
// credentials read to the last byte; 0 or a wallet code.
i32 read_body(mkstore_ctl_info* ctl, int fd, u64 file_size) {
  const i64 slen = ctl->stored_len;
  // The file must end exactly where the header says: with a stored length of 1000, its size is
  // MKSTORE_HEAD_END + 1000. Longer and shorter files are both refused.
  if (slen < 1 || slen > static_cast<i64>(MKSTORE_BODY_MAX) || file_size != MKSTORE_HEAD_END + static_cast<u64>(slen)) {
    ::close(fd);
    mkstore_report_error(ctl, E_LENGTHS, nullptr);
    return file_check(ctl);
  }
  // Plain texts never grow when enciphered by the ciphers of the table.
  if (ctl->plain_len < 0 || ctl->plain_len > slen) {
    ::close(fd);
    return file_check(ctl);
  }
  const u32 stored_len = static_cast<u32>(slen);
  auto* stored = static_cast<u8*>(mkstore_mem_alloc(stored_len));
  if (stored == nullptr) {
    ::close(fd);
    return mkstore_report_error(ctl, E_NOMEM, nullptr);
  }
  u32 got = 0;
  while (got < stored_len) {
    const ssize_t n = ::read(fd, stored + got, stored_len - got);
    // End of file and a read error both stop the loop; the short count is then reported as a
    // damaged file.
    if (n <= 0) break;
    got += static_cast<u32>(n);
  }
  const int closed = ::close(fd);
  i32 rc = 0;
  const bool whole = got == stored_len;
  if (whole && closed != 0)
    rc = mkstore_report_error(ctl, E_CLOSE, ctl->path);
  else if (!whole || utl_calc_crc32(stored, stored_len) != static_cast<u32>(ctl->stored_crc))
    rc = file_check(ctl);
  // One offset serves both buffers. It is set while reading stored and goes on in plain, which
  // works because mkstore_ctl_decrypt_buf puts the clear front at the same place.
  u32 off = 0;
  if (rc == 0) rc = mkstore_ctl_read_wallet_pwd(ctl, stored, stored_len, &off);
  if (rc == 0) rc = mkstore_create_encrypt_key(ctl->env, ctl, 0);
  const u32 plain_len = static_cast<u32>(ctl->plain_len);
  // The decipher call gets 256 bytes of room beyond the expected text, though its result must
  // still have the exact length.
  const u32 cap = plain_len + 256;
  u8* plain = nullptr;
  if (rc == 0) {
    plain = static_cast<u8*>(mkstore_mem_alloc(cap));
    if (plain == nullptr) rc = mkstore_report_error(ctl, E_NOMEM, nullptr);
  }
  if (rc == 0) rc = mkstore_ctl_decrypt_buf(ctl, stored, stored_len, plain, cap);
  if (rc == 0) rc = mkstore_ctl_read_rsa(ctl, plain, plain_len, &off);
  if (rc == 0) rc = mkstore_ctl_read_credential(ctl, plain, plain_len, &off);
  // Wallets of version 0 and 1 end after the credentials; version 2 has one more block.
  if (rc == 0 && ctl->version >= 2) rc = mkstore_ctl_read_rsa_pem(ctl, plain, plain_len, &off);
  // Bytes left over mean that the fields and the header disagree, even if each field was readable
  // by itself.
  if (rc == 0 && off != plain_len) rc = file_check(ctl);
  wipe(stored, stored_len);
  mkstore_mem_free(stored);
  if (plain != nullptr) {
    wipe(plain, cap);
    mkstore_mem_free(plain);
  }
  // Nothing after the body needs the symmetric key, so it is wiped on success and failure alike.
  wipe(ctl->key, sizeof ctl->key);
  return rc;
}

}  // namespace

// After a success further calls return 0 at once. After a failure head_read is 0 and the service
// list is empty, so no half-read credentials can be found.
i32 mkstore_ctl_read_from_file(mkstore_ctl_info* ctl) {
  if (ctl->head_read != 0) return 0;
  struct stat st;
  if (::stat(ctl->dir, &st) != 0 || !S_ISDIR(st.st_mode)) return mkstore_report_error(ctl, E_NO_DIR, ctl->dir);
  // lstat does not follow a link, so a link counts as present here and is then refused by
  // O_NOFOLLOW with the open error.
  if (::lstat(ctl->path, &st) != 0) return mkstore_report_error(ctl, E_NO_FILE, ctl->path);
  const int fd = os_open_gate(ctl->path, O_RDONLY | O_NOFOLLOW, 0, nullptr);
  if (fd < 0) return mkstore_report_error(ctl, E_OPEN, ctl->path);
  // The passwords are as safe as the file: only the user's own regular
  // file that nobody else may read is taken.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    return mkstore_report_error(ctl, E_OPEN, ctl->path);
  }
  const u64 size = static_cast<u64>(st.st_size);
  // Equality is refused too, because a body has at least one byte.
  if (size <= MKSTORE_HEAD_END) {
    ::close(fd);
    return file_check(ctl);
  }
  alignas(512) u8 head[512];
  u32 got = 0;
  while (got < MKSTORE_HEAD_END) {
    const ssize_t n = ::read(fd, head + got, MKSTORE_HEAD_END - got);
    if (n <= 0) break;
    got += static_cast<u32>(n);
  }
  if (got != MKSTORE_HEAD_END) {
    ::close(fd);
    return file_check(ctl);
  }
  u32 off = 0;
  const i32 rc = mkstore_ctl_read_header(ctl, head, &off);
  if (rc != 0) {
    ::close(fd);
    ctl->head_read = 0;
    return rc;
  }
  const i32 body = read_body(ctl, fd, size);
  if (body != 0) {
    mkstore_ctl_destroy_service_lst(ctl);
    ctl->head_read = 0;
  }
  return body;
}

// dir 1 converts towards the wallet and 0 back to the local page. For a local GB18030, dir 1 gives
// UTF-8; for a local UTF-8, dir 1 gives GB18030. Call it only when the two codes differ.
i32 mkstore_ctl_data_cvt(mkstore_ctl_info* ctl, const char* text, u32 len, i32 dir, char* out, u32 size) {
  // A GB18030 local page converts to and from UTF-8; any other local page
  // stands for UTF-8 against a GB18030 wallet.
  const i32 to_utf8 = dir == 1 ? (ctl->local_code == CP_GB18030 ? 1 : 0) : (ctl->local_code == CP_GB18030 ? 0 : 1);
  return cvt(text, len, to_utf8, out, size);
}

// name must already be in the wallet's code. Case is ignored and the first match in file order
// wins; the result belongs to ctl and ends with it.
mkstore_service* mkstore_find_service_by_name(mkstore_ctl_info* ctl, const char* name) {
  for (mkstore_service* s = ctl->svc_first; s != nullptr; s = s->next)
    if (strcasecmp(s->name, name) == 0) return s;
  return nullptr;
}

// user and pwd must each have room for 257 bytes. The result 1 says that the wallet was read and
// the name could be converted, not that the service exists: without a match both strings stay
// empty.
i32 mkstore_file_find_service(void* env, i32 local_code, const char* dir, const char* service, char* user, char* pwd) {
  user[0] = '\0';
  pwd[0] = '\0';
  mkstore_ctl_info ctl;
  mkstore_ctl_info_init(env, &ctl);
  i32 found = 0;
  if (mkstore_parse_cmd_wrl(&ctl, dir) == 0) {
    // GBK is treated as GB18030, the only one of the two that the conversion knows. This has to
    // come before the read, which compares the codes.
    ctl.local_code = local_code == CP_GBK ? CP_GB18030 : local_code;
    // The look-up has no typed password to compare, so the stored digest is only read for making
    // the key.
    ctl.check_pwd = 0;
    if (mkstore_ctl_read_from_file(&ctl) == 0) {
      char name[MKSTORE_NAME_MAX + 1];
      const u32 n = static_cast<u32>(strnlen(service != nullptr ? service : "", MKSTORE_NAME_MAX));
      i32 ok = 1;
      if (ctl.cvt_to_wallet == 1) {
        ok = mkstore_ctl_data_cvt(&ctl, service, n, 1, name, sizeof name) >= 0 ? 1 : 0;
      } else {
        std::memcpy(name, service != nullptr ? service : "", n);
        name[n] = '\0';
      }
      if (ok != 0) {
        found = 1;
        if (const mkstore_service* s = mkstore_find_service_by_name(&ctl, name)) {
          if (ctl.cvt_to_local == 1) {
            if (mkstore_ctl_data_cvt(&ctl, s->user, static_cast<u32>(std::strlen(s->user)), 0, user, 257) < 0 ||
                mkstore_ctl_data_cvt(&ctl, s->pwd, static_cast<u32>(std::strlen(s->pwd)), 0, pwd, 257) < 0) {
              // If either conversion fails both results are cleared, so the caller does not get a
              // user without its password.
              explicit_bzero(user, 257);
              explicit_bzero(pwd, 257);
            }
          } else {
            (void)std::snprintf(user, 257, "%s", s->user);
            (void)std::snprintf(pwd, 257, "%s", s->pwd);
          }
        }
      }
    }
  }
  // Reached on every path, also after a refused directory; user and pwd are the caller's own
  // copies by then.
  mkstore_ctl_info_destroy(&ctl);
  return found;
}
