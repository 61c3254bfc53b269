// Loading of libcrypto into the table of entry points, the load check that
// tells the library's generation and EVP completeness from what resolves,
// and the EVP helpers that look objects up through the table.
//
// Invariant: the table is all zero, or holds a handle with status 0 and
// every required slot filled; a failed load leaves only the status.
#include <cstring>
#include <initializer_list>

#include "crypto/cyt_internal.h"
#include "crypto/cyt_ossl.h"
#include "elog/elog.h"
#include "elog/qz_dl.h"
#include "qz/errcodes.h"

// Opens libcrypto at run time and fills a table of function pointers, which the wrappers in
// crypto/cyt_ossl.h call through. A load runs in a fixed order: open the first name that works,
// resolve each named slot, judge the result by slot role, and only then publish the handle. The
// same check sets cyt_enc_type, which decides whether ids go through EVP. The later functions map
// cipher ids to getter slots and keep fetched EVP objects in qz_syscips; those objects belong to
// the library, so their cache must be emptied before the table is destroyed.
cyt_lib_slot cyt_lib[CYT_LIB_SLOT_COUNT] = {};
// The value 1 turns the EVP path on; the tests compare with exactly 1, so every other value means
// off. The initial 1 holds only until a load check succeeds and overwrites it.
i32 cyt_enc_type = 1;

// The position of a row is its slot number, so a row inserted or removed in the middle shifts
// every later entry point. Some code also relies on neighbouring rows: each SHA-2 Init is followed
// by its Update and Final, and each AES key size has six getters in the order that aes_getter adds
// up. Rows with a null name are skipped by the resolver.
const cyt_slot_info cyt_slot_infos[CYT_LIB_SLOT_COUNT] = {
    {nullptr, CYT_SLOT_NONE},  // 0
    {nullptr, CYT_SLOT_NONE},  // 1
    {"DES_set_key_unchecked", CYT_SLOT_REQ},  // 2
    {"DES_ecb_encrypt", CYT_SLOT_REQ},  // 3
    {"AES_set_encrypt_key", CYT_SLOT_REQ},  // 4
    {"AES_set_decrypt_key", CYT_SLOT_REQ},  // 5
    {"AES_ecb_encrypt", CYT_SLOT_REQ},  // 6
    {"MD5_Init", CYT_SLOT_REQ},  // 7
    {"MD5_Update", CYT_SLOT_REQ},  // 8
    {"MD5_Final", CYT_SLOT_REQ},  // 9
    {"SHA1_Init", CYT_SLOT_REQ},  // 10
    {"SHA1_Update", CYT_SLOT_REQ},  // 11
    {"SHA1_Final", CYT_SLOT_REQ},  // 12
    {"SHA224_Init", CYT_SLOT_GRP},  // 13
    {"SHA224_Update", CYT_SLOT_GRP},  // 14
    {"SHA224_Final", CYT_SLOT_GRP},  // 15
    {"SHA256_Init", CYT_SLOT_GRP},  // 16
    {"SHA256_Update", CYT_SLOT_GRP},  // 17
    {"SHA256_Final", CYT_SLOT_GRP},  // 18
    {"SHA384_Init", CYT_SLOT_GRP},  // 19
    {"SHA384_Update", CYT_SLOT_GRP},  // 20
    {"SHA384_Final", CYT_SLOT_GRP},  // 21
    {"SHA512_Init", CYT_SLOT_GRP},  // 22
    {"SHA512_Update", CYT_SLOT_GRP},  // 23
    {"SHA512_Final", CYT_SLOT_GRP},  // 24
    {"RC4_set_key", CYT_SLOT_REQ},  // 25
    {"RC4", CYT_SLOT_REQ},  // 26
    {"RSA_new", CYT_SLOT_REQ},  // 27
    {"RSA_generate_key", CYT_SLOT_REQ},  // 28
    {"RSA_public_encrypt", CYT_SLOT_REQ},  // 29
    {"RSA_private_decrypt", CYT_SLOT_REQ},  // 30
    {"RSA_free", CYT_SLOT_REQ},  // 31
    {"RSAPublicKey_dup", CYT_SLOT_REQ},  // 32
    {"RSA_pkey_ctx_ctrl", CYT_SLOT_OPT},  // 33
    {"RSA_set0_key", CYT_SLOT_GRP},  // 34
    {"RSA_set0_factors", CYT_SLOT_GRP},  // 35
    {"RSA_set0_crt_params", CYT_SLOT_GRP},  // 36
    {"RSA_get0_key", CYT_SLOT_GRP},  // 37
    {"RSA_get0_factors", CYT_SLOT_GRP},  // 38
    {"RSA_get0_crt_params", CYT_SLOT_GRP},  // 39
    {"BIO_new", CYT_SLOT_REQ},  // 40
    {"BIO_s_file", CYT_SLOT_REQ},  // 41
    {"BIO_ctrl", CYT_SLOT_REQ},  // 42
    {"BIO_read", CYT_SLOT_REQ},  // 43
    {"BIO_free", CYT_SLOT_REQ},  // 44
    {"BIO_free_all", CYT_SLOT_OPT},  // 45
    {"BIO_new_file", CYT_SLOT_REQ},  // 46
    {"BIO_s_mem", CYT_SLOT_REQ},  // 47
    {"BIO_new_mem_buf", CYT_SLOT_REQ},  // 48
    {"PEM_read_bio_X509", CYT_SLOT_REQ},  // 49
    {"PEM_read_bio_RSA_PUBKEY", CYT_SLOT_REQ},  // 50
    {"PEM_read_bio_RSAPrivateKey", CYT_SLOT_REQ},  // 51
    {"PEM_read_bio_PrivateKey", CYT_SLOT_REQ},  // 52
    {"PEM_read_bio_PUBKEY", CYT_SLOT_GRP},  // 53
    {"PEM_write_bio_RSA_PUBKEY", CYT_SLOT_REQ},  // 54
    {"PEM_write_bio_RSAPrivateKey", CYT_SLOT_REQ},  // 55
    {"PEM_write_bio_PUBKEY", CYT_SLOT_GRP},  // 56
    {"PEM_write_bio_PKCS8PrivateKey", CYT_SLOT_REQ},  // 57
    {"d2i_X509", CYT_SLOT_REQ},  // 58
    {"d2i_X509_bio", CYT_SLOT_REQ},  // 59
    {"i2d_RSAPublicKey", CYT_SLOT_OPT},  // 60
    {"ASN1_STRING_get0_data", CYT_SLOT_OPT},  // 61
    {"ASN1_STRING_length", CYT_SLOT_REQ},  // 62
    {"X509_get_pubkey", CYT_SLOT_OPT},  // 63
    {"X509_get0_pubkey_bitstr", CYT_SLOT_REQ},  // 64
    {nullptr, CYT_SLOT_NONE},  // 65
    {"X509_verify_cert", CYT_SLOT_REQ},  // 66
    {"X509_verify_cert_error_string", CYT_SLOT_REQ},  // 67
    {"X509_STORE_CTX_get_error", CYT_SLOT_REQ},  // 68
    {"X509_STORE_new", CYT_SLOT_REQ},  // 69
    {"X509_STORE_CTX_new", CYT_SLOT_REQ},  // 70
    {"X509_STORE_add_cert", CYT_SLOT_OPT},  // 71
    {"X509_STORE_CTX_init", CYT_SLOT_REQ},  // 72
    {"X509_STORE_CTX_cleanup", CYT_SLOT_REQ},  // 73
    {"X509_STORE_CTX_free", CYT_SLOT_REQ},  // 74
    {"X509_STORE_free", CYT_SLOT_REQ},  // 75
    {"X509_STORE_add_lookup", CYT_SLOT_REQ},  // 76
    {"X509_LOOKUP_hash_dir", CYT_SLOT_REQ},  // 77
    {"X509_LOOKUP_ctrl", CYT_SLOT_REQ},  // 78
    {"X509_LOOKUP_file", CYT_SLOT_REQ},  // 79
    {"X509_get_subject_name", CYT_SLOT_REQ},  // 80
    {"X509_NAME_get_text_by_NID", CYT_SLOT_REQ},  // 81
    {"X509_free", CYT_SLOT_REQ},  // 82
    {"X509_get0_pubkey", CYT_SLOT_OPT},  // 83
    {"BN_new", CYT_SLOT_REQ},  // 84
    {"BN_bin2bn", CYT_SLOT_REQ},  // 85
    {"BN_bn2bin", CYT_SLOT_REQ},  // 86
    {"BN_num_bits", CYT_SLOT_REQ},  // 87
    {"BN_free", CYT_SLOT_REQ},  // 88
    {"BN_set_word", CYT_SLOT_REQ},  // 89
    {"DH_generate_key", CYT_SLOT_REQ},  // 90
    {"DH_compute_key", CYT_SLOT_REQ},  // 91
    {"DH_check", CYT_SLOT_REQ},  // 92
    {"DH_new", CYT_SLOT_REQ},  // 93
    {"DH_free", CYT_SLOT_REQ},  // 94
    {"DH_set0_pqg", CYT_SLOT_GRP},  // 95
    {"DH_set0_key", CYT_SLOT_GRP},  // 96
    {"DH_get0_key", CYT_SLOT_GRP},  // 97
    {"RAND_seed", CYT_SLOT_REQ},  // 98
    {"RAND_add", CYT_SLOT_REQ},  // 99
    {"RAND_bytes", CYT_SLOT_REQ},  // 100
    {"RAND_cleanup", CYT_SLOT_OPT},  // 101
    {"CRYPTO_set_locking_callback", CYT_SLOT_OPT},  // 102
    {"CRYPTO_num_locks", CYT_SLOT_OPT},  // 103
    {"CRYPTO_set_id_callback", CYT_SLOT_OPT},  // 104
    {"CRYPTO_THREADID_set_callback", CYT_SLOT_OPT},  // 105
    {"CRYPTO_THREADID_set_numeric", CYT_SLOT_OPT},  // 106
    {"CRYPTO_free", CYT_SLOT_REQ},  // 107
    {"EC_KEY_free", CYT_SLOT_GRP},  // 108
    {"EC_KEY_get0_public_key", CYT_SLOT_REQ},  // 109
    {"EC_KEY_get0_group", CYT_SLOT_REQ},  // 110
    {"EC_POINT_point2hex", CYT_SLOT_REQ},  // 111
    {"EVP_PKEY_CTX_new", CYT_SLOT_GRP},  // 112
    {"EVP_PKEY_CTX_new_id", CYT_SLOT_GRP},  // 113
    {"EVP_PKEY_CTX_set_rsa_padding", CYT_SLOT_GRP},  // 114
    {"EVP_PKEY_CTX_free", CYT_SLOT_GRP},  // 115
    {"EVP_PKEY_get1_RSA", CYT_SLOT_OPT},  // 116
    {"EVP_PKEY_id", CYT_SLOT_OPT},  // 117
    {"EVP_PKEY_get0_RSA", CYT_SLOT_OPT},  // 118
    {"EVP_PKEY_free", CYT_SLOT_OPT},  // 119
    {"EVP_PKEY_get1_EC_KEY", CYT_SLOT_REQ},  // 120
    {"EVP_PKEY_keygen_init", CYT_SLOT_GRP},  // 121
    {"EVP_PKEY_keygen", CYT_SLOT_GRP},  // 122
    {"EVP_PKEY_encrypt_init", CYT_SLOT_GRP},  // 123
    {"EVP_PKEY_decrypt_init", CYT_SLOT_GRP},  // 124
    {"EVP_PKEY_encrypt", CYT_SLOT_GRP},  // 125
    {"EVP_PKEY_decrypt", CYT_SLOT_GRP},  // 126
    {"EVP_PKEY_is_a", CYT_SLOT_OPT},  // 127
    {"EVP_PKEY_CTX_set1_id", CYT_SLOT_EVP},  // 128
    {"EVP_MD_CTX_new", CYT_SLOT_EVP},  // 129
    {"EVP_MD_CTX_free", CYT_SLOT_EVP},  // 130
    {"EVP_DigestInit_ex", CYT_SLOT_EVP},  // 131
    {"EVP_DigestUpdate", CYT_SLOT_EVP},  // 132
    {"EVP_DigestFinal_ex", CYT_SLOT_EVP},  // 133
    {"EVP_DigestVerifyInit", CYT_SLOT_EVP},  // 134
    {"EVP_DigestVerifyUpdate", CYT_SLOT_OPT},  // 135
    {"EVP_DigestVerifyFinal", CYT_SLOT_OPT},  // 136
    {"EVP_CIPHER_CTX_new", CYT_SLOT_EVP},  // 137
    {"EVP_CIPHER_CTX_set_padding", CYT_SLOT_EVP},  // 138
    {"EVP_CIPHER_CTX_free", CYT_SLOT_EVP},  // 139
    {"EVP_EncryptInit_ex", CYT_SLOT_EVP},  // 140
    {"EVP_EncryptUpdate", CYT_SLOT_EVP},  // 141
    {"EVP_EncryptFinal_ex", CYT_SLOT_EVP},  // 142
    {"EVP_DecryptInit_ex", CYT_SLOT_EVP},  // 143
    {"EVP_DecryptUpdate", CYT_SLOT_EVP},  // 144
    {"EVP_DecryptFinal_ex", CYT_SLOT_EVP},  // 145
    {"EVP_sm4_ecb", CYT_SLOT_EVP},  // 146
    {"EVP_sm4_cbc", CYT_SLOT_EVP},  // 147
    {"EVP_sm4_cfb128", CYT_SLOT_EVP},  // 148
    {"EVP_sm4_ofb", CYT_SLOT_EVP},  // 149
    {"EVP_sm3", CYT_SLOT_EVP},  // 150
    {nullptr, CYT_SLOT_NONE},  // 151
    {"EVP_aes_256_ecb", CYT_SLOT_EVP},  // 152
    {"EVP_aes_256_cbc", CYT_SLOT_EVP},  // 153
    {"EVP_aes_256_cfb1", CYT_SLOT_EVP},  // 154
    {"EVP_aes_256_cfb8", CYT_SLOT_EVP},  // 155
    {"EVP_aes_256_cfb128", CYT_SLOT_EVP},  // 156
    {"EVP_aes_256_ofb", CYT_SLOT_EVP},  // 157
    {"EVP_aes_192_ecb", CYT_SLOT_EVP},  // 158
    {"EVP_aes_192_cbc", CYT_SLOT_EVP},  // 159
    {"EVP_aes_192_cfb1", CYT_SLOT_EVP},  // 160
    {"EVP_aes_192_cfb8", CYT_SLOT_EVP},  // 161
    {"EVP_aes_192_cfb128", CYT_SLOT_EVP},  // 162
    {"EVP_aes_192_ofb", CYT_SLOT_EVP},  // 163
    {"EVP_aes_128_ecb", CYT_SLOT_EVP},  // 164
    {"EVP_aes_128_cbc", CYT_SLOT_EVP},  // 165
    {"EVP_aes_128_cfb1", CYT_SLOT_EVP},  // 166
    {"EVP_aes_128_cfb8", CYT_SLOT_EVP},  // 167
    {"EVP_aes_128_cfb128", CYT_SLOT_EVP},  // 168
    {"EVP_aes_128_ofb", CYT_SLOT_EVP},  // 169
    {nullptr, CYT_SLOT_NONE},  // 170
    {nullptr, CYT_SLOT_NONE},  // 171
    {nullptr, CYT_SLOT_NONE},  // 172
    {nullptr, CYT_SLOT_NONE},  // 173
    {"EVP_des_ede", CYT_SLOT_EVP},  // 174
    {"EVP_des_ede_ecb", CYT_SLOT_EVP},  // 175
    {"EVP_des_ede_cfb64", CYT_SLOT_EVP},  // 176
    {"EVP_des_ede_ofb", CYT_SLOT_EVP},  // 177
    {"EVP_des_ede_cbc", CYT_SLOT_EVP},  // 178
    {"EVP_des_ede3", CYT_SLOT_EVP},  // 179
    {"EVP_des_ede3_ecb", CYT_SLOT_EVP},  // 180
    {"EVP_des_ede3_cfb64", CYT_SLOT_EVP},  // 181
    {"EVP_des_ede3_ofb", CYT_SLOT_EVP},  // 182
    {"EVP_des_ede3_cbc", CYT_SLOT_EVP},  // 183
    {"EVP_md5", CYT_SLOT_EVP},  // 184
    {"EVP_md5_sha1", CYT_SLOT_EVP},  // 185
    {"EVP_sha1", CYT_SLOT_EVP},  // 186
    {"EVP_sha224", CYT_SLOT_EVP},  // 187
    {"EVP_sha256", CYT_SLOT_EVP},  // 188
    {"EVP_sha384", CYT_SLOT_EVP},  // 189
    {"EVP_sha512", CYT_SLOT_EVP},  // 190
    {"EVP_sha512_224", CYT_SLOT_EVP},  // 191
    {"EVP_sha512_256", CYT_SLOT_EVP},  // 192
    {"EVP_MD_CTX_set_pkey_ctx", CYT_SLOT_EVP},  // 193
    {"EVP_CIPHER_fetch", CYT_SLOT_EVP},  // 194
    {"EVP_CIPHER_free", CYT_SLOT_EVP},  // 195
    {"EVP_MD_fetch", CYT_SLOT_EVP},  // 196
    {"EVP_MD_free", CYT_SLOT_EVP},  // 197
    {"ERR_print_errors", CYT_SLOT_REQ},  // 198
};

namespace {

// The file names tried in order: a private copy under the working
// directory first, the specified names, then the run-time package names so
// that a machine without the development package loads too.
constexpr const char* LIB_NAMES[] = {"./lib/libcrypto.so", "libcrypto-3.so", "libcrypto.so", "libcrypto.so.3",
                                     "libcrypto.so.1.1"};

qz_cyt::open_fn g_opener = nullptr;
// ERR_clear_error of the loaded library (not a slot: the slot numbers are
// fixed); set and cleared with the table.
void (*g_err_clear)() = nullptr;

// The handle goes on to qz_dlsym and qz_dlclose whichever opener produced it, so a replacement has
// to return one that both accept.
void* open_lib(const char* name) { return g_opener != nullptr ? g_opener(name) : qz_dlopen2(name); }

// Zeroes the handle and the status along with the entry points, so cyt_lib_loaded is false
// afterwards and an error status has to be written after this call, not before. The error-clearing
// pointer leads into the library as well and must not outlive it.
void clear_slots() {
  std::memset(cyt_lib, 0, sizeof cyt_lib);
  g_err_clear = nullptr;
}

// Stores whatever the lookup gives without judging it; cyt_load_ssl_lib_check_funaddr does that
// afterwards from the slot roles. The second lookup has to follow the loop, since it runs only if
// the first name left the slot empty. That slot is optional, so a load succeeds even when neither
// name resolves.
void resolve_all(void* handle) {
  for (int i = 0; i < CYT_LIB_SLOT_COUNT; ++i) {
    const char* name = cyt_slot_infos[i].name;
    if (name != nullptr) cyt_lib[i].fn = qz_dlsym(handle, name);
  }
  // The 3.x name of the key-type query.
  if (!cyt_lib_has(CYT_LIB_EVP_PKEY_ID)) cyt_lib[CYT_LIB_EVP_PKEY_ID].fn = qz_dlsym(handle, "EVP_PKEY_get_id");
}

bool all_of(std::initializer_list<int> slots) {
  for (int s : slots)
    if (!cyt_lib_has(s)) return false;
  return true;
}

// One empty slot of the role is enough for false. For example, EVP_CIPHER_fetch first appeared in
// OpenSSL 3.0, so a 1.1 library fails the CYT_SLOT_EVP test however many of the other getters it
// has.
bool all_with_role(cyt_slot_role role) {
  for (int i = 0; i < CYT_LIB_SLOT_COUNT; ++i)
    if (cyt_slot_infos[i].role == role && !cyt_lib_has(i)) return false;
  return true;
}

// The groups: each present key entry needs its companions.
bool groups_complete() {
  // Uses the adjacency of the slots: SHA224_Init is 13, so 14 and 15 must be filled too. A digest
  // whose Init is absent is accepted as simply not available.
  for (int init : {CYT_LIB_SHA224_INIT, CYT_LIB_SHA256_INIT, CYT_LIB_SHA384_INIT, CYT_LIB_SHA512_INIT})
    if (cyt_lib_has(init) && !all_of({init + 1, init + 2})) return false;
  // The getter of the key stands for the whole accessor family. A 1.0 library exports none of
  // these functions and passes, while one that has the getter must have all six, because RSA
  // objects are opaque there.
  if (cyt_lib_has(CYT_LIB_RSA_GET0_KEY) &&
      !all_of({CYT_LIB_RSA_SET0_KEY, CYT_LIB_RSA_SET0_FACTORS, CYT_LIB_RSA_SET0_CRT_PARAMS, CYT_LIB_RSA_GET0_KEY,
               CYT_LIB_RSA_GET0_FACTORS, CYT_LIB_RSA_GET0_CRT_PARAMS}))
    return false;
  if (cyt_lib_has(CYT_LIB_DH_SET0_PQG) && !all_of({CYT_LIB_DH_SET0_KEY, CYT_LIB_DH_GET0_KEY})) return false;
  // Before 3.0 this name is a macro in libcrypto's headers and not an exported function, so older
  // libraries skip both lists below, even though they export several of the functions named there.
  if (cyt_lib_has(CYT_LIB_EVP_PKEY_CTX_SET_RSA_PADDING)) {
    if (!all_of({CYT_LIB_EVP_PKEY_CTX_NEW, CYT_LIB_EVP_PKEY_CTX_FREE, CYT_LIB_EC_KEY_FREE,
                 CYT_LIB_EVP_PKEY_ENCRYPT_INIT, CYT_LIB_EVP_PKEY_DECRYPT_INIT, CYT_LIB_EVP_PKEY_ENCRYPT,
                 CYT_LIB_EVP_PKEY_DECRYPT}))
      return false;
    if (!all_of({CYT_LIB_PEM_READ_BIO_PUBKEY, CYT_LIB_EVP_PKEY_CTX_NEW_ID, CYT_LIB_EVP_PKEY_KEYGEN_INIT,
                 CYT_LIB_EVP_PKEY_KEYGEN, CYT_LIB_PEM_WRITE_BIO_PUBKEY}))
      return false;
  }
  return true;
}

}  // namespace

// Takes effect at the next load that really opens a library; while one is loaded, cyt_load_ssl_lib
// returns before it reaches the opener.
void qz_cyt::set_opener(open_fn fn) { g_opener = fn; }

// Reads only the table, so resolve_all must have run first. Returns 1 for a usable library and 0
// otherwise, in which case cyt_enc_type keeps its old value.
i32 cyt_load_ssl_lib_check_funaddr(void) {
  if (!all_with_role(CYT_SLOT_REQ) || !groups_complete()) return 0;
  // A missing EVP entry does not fail the load, it only switches to the own path. This assignment
  // also replaces a value set earlier with cyt_set_enc_type, so an override has to come after the
  // load.
  cyt_enc_type = all_with_role(CYT_SLOT_EVP) ? 1 : 0;
  return 1;
}

// Returns 1 when a library is loaded, also if it was loaded before, and then leaves the table and
// cyt_enc_type untouched. On 0 the reason is in the status slot and the handle slot stays null, so
// a later call starts again from the first name.
i32 cyt_load_ssl_lib(void) {
  if (cyt_lib_loaded()) return 1;
  void* handle = nullptr;
  // The first name that opens decides: if that library then fails the check, the load fails and
  // the remaining names are not tried.
  for (const char* name : LIB_NAMES) {
    handle = open_lib(name);
    if (handle != nullptr) break;
  }
  if (handle == nullptr) {
    elog_report_dlerror("libcrypto.so");
    // No clearing is needed here: the handle slot was null on entry, so at most an older failure
    // status is overwritten.
    cyt_lib[CYT_LIB_STATUS].status = EC_CAN_NOT_LOAD_DEFAULT_CRYPTO_ENGINE;
    return 0;
  }
  // Removes the status that an earlier failed load may have left.
  clear_slots();
  resolve_all(handle);
  if (cyt_load_ssl_lib_check_funaddr() == 0) {
    qz_dlclose(handle);
    // The resolved slots point into the library just closed, so they have to go before anyone
    // tests them with cyt_lib_has.
    clear_slots();
    cyt_lib[CYT_LIB_STATUS].status = EC_INITIAL_DEFAULT_CRYPTO_ENGINE_FAIL;
    return 0;
  }
  // Written only after the check has passed, because a non-null handle is what cyt_lib_loaded
  // takes as proof of a complete table.
  cyt_lib[CYT_LIB_HANDLE].fn = handle;
  cyt_lib[CYT_LIB_STATUS].status = 0;
  // Not part of the check: without this symbol the load still succeeds and cyt_ssl_clear_errors
  // does nothing.
  g_err_clear = reinterpret_cast<void (*)()>(qz_dlsym(handle, "ERR_clear_error"));
  return 1;
}

void cyt_ssl_clear_errors(void) {
  if (g_err_clear != nullptr) g_err_clear();
}

// Hands out the live table, not a copy. The address stays the same across destroy and reload, but
// the contents change.
cyt_lib_slot* cyt_get_ssl_lib(void) { return cyt_lib; }

// The handle is read from the table, so closing comes before clearing. A call with nothing loaded
// just resets the status. Run cyt_global_evp_cache_deinit first: once the handle is gone it
// returns early and the rows of qz_syscips would keep pointers into the closed library.
void cyt_ssl_lib_destroy(void) {
  if (cyt_lib_loaded()) qz_dlclose(cyt_lib[CYT_LIB_HANDLE].fn);
  clear_slots();
}

i32 cyt_get_enc_type(void) { return cyt_enc_type; }

void cyt_set_enc_type(i32 enc_type) { cyt_enc_type = enc_type; }

// ---- EVP objects ----------------------------------------------------------------------

namespace {

// Getter slot of an AES or triple-DES id by mode, or -1.
int aes_getter(int base, u32 mode) {
  // Adds the mode's offset to the ECB slot of the key size: AES-192 starts at 158, so CFB gives
  // 158 + 4 = 162, EVP_aes_192_cfb128. The variants without padding share a getter, since padding
  // is set on the cipher context and is no property of the cipher.
  switch (mode) {
    case CYT_MODE_ECB:
    case CYT_MODE_ECB_NOPAD: return base;
    case CYT_MODE_CBC:
    case CYT_MODE_CBC_NOPAD: return base + 1;
    case CYT_MODE_CFB1: return base + 2;
    case CYT_MODE_CFB8: return base + 3;
    case CYT_MODE_CFB: return base + 4;
    case CYT_MODE_OFB: return base + 5;
    default: return -1;
  }
}

// Takes each slot separately because the triple-DES rows stand in the order ECB, CFB64, OFB, CBC,
// which the AES offsets would misread. CFB1 and CFB8 give -1, as the table has no triple-DES
// getters for them.
int des3_getter(int ecb, int cbc, int cfb, int ofb, u32 mode) {
  switch (mode) {
    case CYT_MODE_ECB:
    case CYT_MODE_ECB_NOPAD: return ecb;
    case CYT_MODE_CBC:
    case CYT_MODE_CBC_NOPAD: return cbc;
    case CYT_MODE_CFB: return cfb;
    case CYT_MODE_OFB: return ofb;
    default: return -1;
  }
}

// Compares the complete id, not just its mode, so an SM4 id outside this list gives -1.
int sm4_getter(u32 id) {
  switch (id) {
    case CYT_SM4_ECB:
    case CYT_SM4_ECB_NOPAD: return CYT_LIB_EVP_SM4_ECB;
    case CYT_SM4_CBC:
    case CYT_SM4_CBC_NOPAD: return CYT_LIB_EVP_SM4_CBC;
    case CYT_SM4_CFB: return CYT_LIB_EVP_SM4_CFB128;
    case CYT_SM4_OFB: return CYT_LIB_EVP_SM4_OFB;
    default: return -1;
  }
}

// Algorithms without a case give -1, single DES among them, which cyt_id_is_evp keeps off the EVP
// path as well.
int getter_slot(u32 id) {
  const u32 mode = cyt_mode(id);
  switch (cyt_alg(id)) {
    case CYT_ALG_SM4: return sm4_getter(id);
    case CYT_ALG_DESEDE:
      return des3_getter(CYT_LIB_EVP_DES_EDE_ECB, CYT_LIB_EVP_DES_EDE_CBC, CYT_LIB_EVP_DES_EDE_CFB64,
                         CYT_LIB_EVP_DES_EDE_OFB, mode);
    case CYT_ALG_DESEDE_3KEY:
      return des3_getter(CYT_LIB_EVP_DES_EDE3_ECB, CYT_LIB_EVP_DES_EDE3_CBC, CYT_LIB_EVP_DES_EDE3_CFB64,
                         CYT_LIB_EVP_DES_EDE3_OFB, mode);
    case CYT_ALG_AES128: return aes_getter(CYT_LIB_EVP_AES_128_ECB, mode);
    case CYT_ALG_AES192: return aes_getter(CYT_LIB_EVP_AES_192_ECB, mode);
    case CYT_ALG_AES256: return aes_getter(CYT_LIB_EVP_AES_256_ECB, mode);
    default: return -1;
  }
}

}  // namespace

// Returns null when the id has no getter or the loaded library lacks it. Otherwise the result is
// libcrypto's own constant object, which the caller must neither change nor free.
void* cyt_evp_get_cipher(u32 cipher_id) {
  const int slot = getter_slot(cipher_id);
  // The sign test must come first, since -1 would index before the start of the table.
  if (slot < 0 || !cyt_lib_has(slot)) return nullptr;
  // The getter is called straight from the table and not through a wrapper, so the gate that the
  // wrappers hold has to be taken here.
  const os_lib_call gate;
  return const_cast<void*>(reinterpret_cast<ossl::getter_fn>(cyt_lib[slot].fn)());
}

// Returns 0 in every case, so the result says nothing about what was fetched. A row whose fetch
// gave null stays empty and is tried again by the next call.
i32 cyt_global_evp_cache_init(void) {
  // When the load check set the switch to 1, it found every EVP slot filled, including the fetch
  // functions called below.
  if (cyt_enc_type != 1 || !cyt_lib_loaded()) return 0;
  for (cyt_cipher& row : qz_syscips) {
    // A filled row already owns a fetched object; fetching again would lose the only pointer to
    // it.
    if (row.lib_cipher != nullptr) continue;
    // The null context means libcrypto's default one, and the property string accepts only
    // implementations from its default provider.
    row.lib_cipher = row.kind == CYT_KIND_HASH ? ossl::EVP_MD_fetch(nullptr, row.lib_name, "provider=default")
                                               : ossl::EVP_CIPHER_fetch(nullptr, row.lib_name, "provider=default");
  }
  return 0;
}

// Has the same guard as the init, so it must run while the library is still loaded and the switch
// is still 1; otherwise the cached objects stay in their rows.
i32 cyt_global_evp_cache_deinit(void) {
  if (cyt_enc_type != 1 || !cyt_lib_loaded()) return 0;
  for (cyt_cipher& row : qz_syscips) {
    if (row.lib_cipher == nullptr) continue;
    // The kind picks the free function by the same test that picked the fetch, since digests and
    // ciphers are different object types.
    if (row.kind == CYT_KIND_HASH) ossl::EVP_MD_free(row.lib_cipher);
    else ossl::EVP_CIPHER_free(row.lib_cipher);
    // Prevents a second free on a repeated call and lets a later init fetch the row anew.
    row.lib_cipher = nullptr;
  }
  return 0;
}

// Passes on libcrypto's own result, 1 for success and 0 for failure, unlike cyt_hash_final_evp,
// which reports failure as -1.
i32 cyt_hash_update_evp(void* md_ctx, const void* data, u32 len) {
  return ossl::EVP_DigestUpdate(md_ctx, data, len);
}

// Returns the number of digest bytes written, or -1. The context is not freed here and stays with
// the caller.
i32 cyt_hash_final_evp(u32 hash_id, void* md_ctx, u8* out, u32 out_cap) {
  const u32 need = cyt_digest_size(hash_id);
  // EVP_DigestFinal_ex is not told the size of the buffer, so the room must be checked beforehand:
  // with a 32-byte digest, an out_cap of 31 gives -1 before the context or the buffer is touched.
  // A digest size of 0 is refused too.
  if (need == 0 || out_cap < need || md_ctx == nullptr || out == nullptr) return -1;
  unsigned n = 0;
  if (ossl::EVP_DigestFinal_ex(md_ctx, out, &n) != 1) return -1;
  return static_cast<i32>(n);
}
