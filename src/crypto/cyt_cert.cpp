// User certificates and SM2: the PEM test, verification against the CA file
// kept beside the server, the subject's common name and public key, and the
// SM2 signature check with SM3.
//
// Trust comes from "ca-cert.pem" alone: no default hash directory is added
// to the store, and a certificate whose key type the loaded library cannot
// verify is refused (-2426), never returned unverified.  Certificates signed
// by an SM2 CA are verified with the standard signer id set on them first,
// then with the library's own default, since library generations differ in
// the id they assume.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <initializer_list>

#include "crypto/cyt_internal.h"
#include "crypto/cyt_ossl.h"
#include "elog/elog.h"
#include "os/os_dir.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/xdec.h"

namespace {

// Reads the common name and public key out of a user certificate in PEM or DER, and checks SM2
// signatures, through library functions fetched by slot number from a table filled at run time.
// cyt_cert_get_info parses the bytes and hands the result to cert_info, which reads the name, has
// cyt_verify_cert check the certificate against the CA file, and exports the key only after that
// check succeeds. The exported functions that use the table test their required slots with has_all
// first, because slot does not test for null. Key bytes end up in the caller's buffer or in a
// block from env that the caller then owns.
constexpr const char PEM_BEGIN[] = "-----BEGIN CERTIFICATE-----";
constexpr u32 PEM_BEGIN_LEN = sizeof PEM_BEGIN - 1;  // 27
// Searched in this order, and the first directory holding a regular file wins, so a CA file in a
// later directory is ignored once an earlier one has its own. The paths are relative.
constexpr const char* CA_DIRS[] = {"./server_ukey/openssl", "./server_ukey", "./server_ssl"};
// Room for 256 characters and the terminator. Buffers handed to find_ca_file must have this size,
// since it receives only the pointer.
constexpr u32 CA_PATH_SIZE = 257;
// The numbers from here to V_ERR_SIGNATURE_FAILURE are the library's own and go through plain
// integer parameters, so a wrong value would compile and only misbehave at run time.
constexpr int NID_COMMON_NAME = 13;
constexpr int PKEY_RSA = 6;
constexpr int PKEY_EC = 408;
constexpr int PKEY_SM2 = 1172;
constexpr int LOOKUP_FILE_LOAD = 1;
constexpr int FILETYPE_PEM = 1;
constexpr int BIO_CTRL_INFO = 3;
constexpr int POINT_UNCOMPRESSED = 4;
constexpr long V_ERR_SIGNATURE_FAILURE = 7;
// Signer id for cyt_sm2_verify. SM2 hashes the id ahead of the message, so a signature made under
// another id fails even with the right key and data. Certificates use the standard id below; the
// two are not interchangeable.
constexpr const char SM2_SIGNER_ID[] = "qzserver";
constexpr const char SM2_STANDARD_ID[] = "1234567812345678";

// Typed calls through the table (slots of cyt_lib.h).
template <typename F>
F slot(int s) {
  // F has to match the library function's real signature, because the cast hides a mismatch. An
  // empty slot would be called through null, so each slot must be tested before it is used.
  return reinterpret_cast<F>(cyt_lib[s].fn);
}
// Also false when the library is not loaded at all, so callers need no separate test for that.
bool has_all(std::initializer_list<int> slots) {
  if (!cyt_lib_loaded()) return false;
  for (int s : slots)
    if (!cyt_lib_has(s)) return false;
  return true;
}

// The BIO reads the caller's memory in place, so data must outlive it. A length above 0x7FFFFFFF
// would turn negative in the cast, and the library takes a negative length to mean a terminated
// string; callers refuse such lengths first.
void* bio_mem_over(const void* data, u32 len) {
  return slot<void* (*)(const void*, int)>(CYT_LIB_BIO_NEW_MEM_BUF)(data, static_cast<int>(len));
}
void bio_free(void* bio) {
  if (bio != nullptr) slot<int (*)(void*)>(CYT_LIB_BIO_FREE)(bio);
}
void x509_free(void* x) {
  if (x != nullptr) slot<void (*)(void*)>(CYT_LIB_X509_FREE)(x);
}
// Tests its own slot because cert_info does not require it beforehand; with the slot empty the
// call does nothing.
void pkey_free(void* k) {
  if (k != nullptr && cyt_lib_has(CYT_LIB_EVP_PKEY_FREE)) slot<void (*)(void*)>(CYT_LIB_EVP_PKEY_FREE)(k);
}
int pkey_id(void* k) { return slot<int (*)(const void*)>(CYT_LIB_EVP_PKEY_ID)(k); }
// False means either another key type or a library without the query. Where the difference
// matters, as in cert_info, the slot is tested separately.
bool pkey_is_a(void* k, const char* name) {
  return cyt_lib_has(CYT_LIB_EVP_PKEY_IS_A) && slot<int (*)(const void*, const char*)>(CYT_LIB_EVP_PKEY_IS_A)(k, name) == 1;
}

// Delivers n key bytes under the key output convention: into *key when
// *key_len holds them, else into a block of exactly n bytes from env that
// replaces *key.  0 or -503.
i32 deliver(qzenv* env, const u8* src, u32 n, u8** key, u32* key_len) {
  // On entry *key_len is the capacity of *key, on return the number of bytes delivered. An exact
  // fit still uses the caller's buffer.
  if (*key != nullptr && *key_len >= n) {
    std::memcpy(*key, src, n);
    *key_len = n;
    return 0;
  }
  // A buffer that is too small is neither freed nor written; only the pointer is replaced, so a
  // caller who allocated it must keep its own copy of the address. Both outputs stay unchanged
  // when the allocation fails.
  auto* p = static_cast<u8*>(mem_malloc_ex(env, n == 0 ? 1 : n, __FILE__, __LINE__));
  if (p == nullptr) return EC_OUT_OF_MEMORY;
  std::memcpy(p, src, n);
  *key = p;
  *key_len = n;
  return 0;
}

// The CA file of the first directory that has one (the name itself, else
// under the product home's "bin"); false when none exists.
bool find_ca_file(char* out) {
  // On a false return, out may still hold the last path tried, so it means something only after
  // true.
  for (const char* dir : CA_DIRS) {
    int n = std::snprintf(out, CA_PATH_SIZE, "%s%sca-cert.pem", dir, "/");
    // A path that would be cut off is skipped instead of tested, since the shortened name could
    // belong to a different file.
    if (n < 0 || static_cast<u32>(n) >= CA_PATH_SIZE) continue;
    // Rewrites the path in place, so the test below and the later load by the caller both use the
    // resolved name.
    qz_get_valid_file_name(out, out);
    struct stat st;
    // A directory or device of that name does not count, and the search moves on to the next
    // entry.
    if (::stat(out, &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

// The signer-id setters of certificates (3.x); all null on older
// generations, which never verify SM2 signatures.
struct dist_id_fns {
  // Takes over ownership of id and frees the one set before; verify_with_ids relies on both.
  void (*set0)(void* x, void* id) = nullptr;
  // Returns a pointer still owned by the certificate, or null when no id is set.
  void* (*get0)(const void* x) = nullptr;
  void* (*str_new)() = nullptr;
  int (*str_set)(void* s, const void* data, int len) = nullptr;
  void (*str_free)(void* s) = nullptr;
  // All or nothing: with only some of the functions an id could be created but not attached or
  // released.
  bool ok() const { return set0 != nullptr && get0 != nullptr && str_new != nullptr && str_set != nullptr && str_free != nullptr; }
};

// Looks the functions up by name on each call. Without a library handle the result keeps its null
// defaults, and ok() then reports false.
dist_id_fns dist_id_lookup() {
  dist_id_fns f;
  void* h = cyt_lib[CYT_LIB_HANDLE].fn;
  if (h == nullptr) return f;
  f.set0 = reinterpret_cast<void (*)(void*, void*)>(qz_dlsym(h, "X509_set0_distinguishing_id"));
  f.get0 = reinterpret_cast<void* (*)(const void*)>(qz_dlsym(h, "X509_get0_distinguishing_id"));
  f.str_new = reinterpret_cast<void* (*)()>(qz_dlsym(h, "ASN1_OCTET_STRING_new"));
  f.str_set = reinterpret_cast<int (*)(void*, const void*, int)>(qz_dlsym(h, "ASN1_OCTET_STRING_set"));
  f.str_free = reinterpret_cast<void (*)(void*)>(qz_dlsym(h, "ASN1_OCTET_STRING_free"));
  return f;
}

// One verification of cert in a store holding the CA file: 1 verified, 0
// not (with the store context's error in *err), -1 when the store context
// cannot be set up.
int verify_once(void* store, void* cert, long* err) {
  // Each attempt gets a fresh context, so nothing from a failed first try carries over into the
  // second.
  void* sctx = slot<void* (*)()>(CYT_LIB_X509_STORE_CTX_NEW)();
  if (sctx == nullptr) return -1;
  int r = -1;
  // The last argument is the list of extra untrusted certificates. None is passed, so any
  // intermediate CA has to be in the CA file itself.
  if (slot<int (*)(void*, void*, void*, void*)>(CYT_LIB_X509_STORE_CTX_INIT)(sctx, store, cert, nullptr) == 1) {
    // The library may also return a negative value for an internal error; anything but 1 counts as
    // not verified.
    r = slot<int (*)(void*)>(CYT_LIB_X509_VERIFY_CERT)(sctx) == 1 ? 1 : 0;
    *err = slot<int (*)(void*)>(CYT_LIB_X509_STORE_CTX_GET_ERROR)(sctx);
  }
  // Also reached when the initialisation failed, so the context is released on every path after
  // its creation.
  slot<void (*)(void*)>(CYT_LIB_X509_STORE_CTX_CLEANUP)(sctx);
  slot<void (*)(void*)>(CYT_LIB_X509_STORE_CTX_FREE)(sctx);
  return r;
}

// Verification with the standard SM2 signer id on the certificate, then
// (when the signature failed) with the library's default.  A certificate
// that already carries an id is verified as it is.
int verify_with_ids(void* store, void* cert, long* err) {
  dist_id_fns f = dist_id_lookup();
  // Without the setters, or with an id already present, one plain attempt decides. Replacing an
  // existing id would free it and change the caller's certificate.
  if (!f.ok() || f.get0(cert) != nullptr) return verify_once(store, cert, err);
  void* id = f.str_new();
  if (id == nullptr) return verify_once(store, cert, err);
  // The length leaves out the terminator: 16 bytes. A 17th zero byte would be hashed as part of
  // the id and make valid signatures fail.
  if (f.str_set(id, SM2_STANDARD_ID, static_cast<int>(sizeof SM2_STANDARD_ID - 1)) != 1) {
    // Until set0 succeeds in taking it, the id belongs to this function and has to be freed here.
    f.str_free(id);
    return verify_once(store, cert, err);
  }
  f.set0(cert, id);  // the certificate owns it now
  int r = verify_once(store, cert, err);
  // Clearing the id makes the second attempt use the library's default, and hands the certificate
  // back without an id, as it came.
  f.set0(cert, nullptr);  // frees it
  // Only a signature failure can depend on the signer id. Error 7 leads to a second try, while an
  // expired certificate, for example, is refused at once with its own error kept in *err.
  if (r == 0 && *err == V_ERR_SIGNATURE_FAILURE) r = verify_once(store, cert, err);
  return r;
}

// The library's error queue as text into buf (cap bytes).
void error_queue_text(char* buf, u32 cap) {
  // Set first so that an early return leaves a valid empty string. cap must be at least 1.
  buf[0] = '\0';
  void* mem = slot<void* (*)(const void*)>(CYT_LIB_BIO_NEW)(slot<const void* (*)()>(CYT_LIB_BIO_S_MEM)());
  if (mem == nullptr) return;
  // Printing also empties the queue, so these errors do not show up again in a later report.
  slot<void (*)(void*)>(CYT_LIB_ERR_PRINT_ERRORS)(mem);
  char* p = nullptr;
  // p is pointed into the BIO's own storage, which has no terminator and dies with the BIO; hence
  // the copy before bio_free.
  long n = slot<long (*)(void*, int, long, void*)>(CYT_LIB_BIO_CTRL)(mem, BIO_CTRL_INFO, 0, &p);
  if (p != nullptr && n > 0) {
    // Keeps one byte for the terminator: with cap 512 at most 511 characters are copied and the
    // rest is dropped.
    u32 m = static_cast<u32>(n) < cap - 1 ? static_cast<u32>(n) : cap - 1;
    std::memcpy(buf, p, m);
    buf[m] = '\0';
  }
  bio_free(mem);
}

// The RSA key of pkey as DER RSAPublicKey under the key output convention.
i32 rsa_public_der(qzenv* env, void* pkey, u8** key, u32* key_len) {
  void* rsa = nullptr;
  bool release = false;
  // The get0 call lends the key and the get1 call returns a counted reference. The second path
  // therefore also requires RSA_FREE, and release records that the reference must be given back.
  if (cyt_lib_has(CYT_LIB_EVP_PKEY_GET0_RSA)) {
    rsa = slot<void* (*)(const void*)>(CYT_LIB_EVP_PKEY_GET0_RSA)(pkey);
  } else if (cyt_lib_has(CYT_LIB_EVP_PKEY_GET1_RSA) && cyt_lib_has(CYT_LIB_RSA_FREE)) {
    rsa = slot<void* (*)(void*)>(CYT_LIB_EVP_PKEY_GET1_RSA)(pkey);
    release = true;
  } else {
    return EC_EXTERNAL_FUNCTION_LIB_LOAD_FAILURE_ERR;
  }
  if (rsa == nullptr) return EC_INVALID_USER_CERTIFICATE;
  // From here on errors go into code instead of returning, so that the release at the end is not
  // bypassed.
  i32 code = 0;
  if (!cyt_lib_has(CYT_LIB_I2D_RSAPUBLICKEY)) {
    code = EC_EXTERNAL_FUNCTION_LIB_LOAD_FAILURE_ERR;
  } else {
    auto i2d = slot<int (*)(const void*, u8**)>(CYT_LIB_I2D_RSAPUBLICKEY);
    // With a null output pointer the encoder only reports the length, which sizes the block for
    // the second call.
    int n = i2d(rsa, nullptr);
    if (n <= 0) {
      code = EC_INVALID_USER_CERTIFICATE;
    } else {
      auto* der = static_cast<u8*>(mem_malloc_ex(env, static_cast<u32>(n), __FILE__, __LINE__));
      if (der == nullptr) {
        code = EC_OUT_OF_MEMORY;
      } else {
        // The encoder moves w past the bytes it writes; der keeps the start of the block for the
        // copy, the hand-over or the free.
        u8* w = der;
        int m = i2d(rsa, &w);
        if (m != n) {
          code = EC_INVALID_USER_CERTIFICATE;
          mem_free(env, der);
        } else if (*key != nullptr && *key_len >= static_cast<u32>(n)) {
          // The caller's buffer was large enough, so the temporary block is given back. In the
          // branch below the block itself becomes the caller's key and must not be freed here.
          std::memcpy(*key, der, static_cast<size_t>(n));
          *key_len = static_cast<u32>(n);
          mem_free(env, der);
        } else {
          *key = der;
          *key_len = static_cast<u32>(n);
        }
      }
    }
  }
  if (release) slot<void (*)(void*)>(CYT_LIB_RSA_FREE)(rsa);
  return code;
}

// The certificate information of a parsed certificate: its subject's
// common name and its public key (RSA, EC or SM2) in the layer's form.
i32 cert_info(qzenv* env, void* cert, char* cn, u8** key, u32* key_len) {
  // The name is read before the verification, so cn may be filled even when an error is returned;
  // callers must not rely on it without checking the code.
  void* subject = slot<void* (*)(const void*)>(CYT_LIB_X509_GET_SUBJECT_NAME)(cert);
  if (subject == nullptr) return EC_INVALID_USER_CERTIFICATE;
  if (cn != nullptr) {
    // The library leaves the buffer alone when the subject has no common name, so this makes that
    // case an empty string instead of old contents.
    cn[0] = '\0';
    // cn must have room for 129 bytes, 128 characters and the terminator; longer names are cut.
    slot<int (*)(void*, int, char*, int)>(CYT_LIB_X509_NAME_GET_TEXT_BY_NID)(subject, NID_COMMON_NAME, cn, 129);
  }
  void* pkey = nullptr;
  bool release = false;
  // As with the RSA key, get0 lends the public key and get_PUBKEY returns a reference that has to
  // be released at the end.
  if (cyt_lib_has(CYT_LIB_X509_GET0_PUBKEY)) {
    pkey = slot<void* (*)(const void*)>(CYT_LIB_X509_GET0_PUBKEY)(cert);
  } else if (cyt_lib_has(CYT_LIB_X509_GET_PUBKEY)) {
    pkey = slot<void* (*)(void*)>(CYT_LIB_X509_GET_PUBKEY)(cert);
    release = true;
  } else {
    return EC_EXTERNAL_FUNCTION_LIB_LOAD_FAILURE_ERR;
  }
  if (pkey == nullptr) return EC_INVALID_USER_CERTIFICATE;
  i32 code = 0;
  if (!cyt_lib_has(CYT_LIB_EVP_PKEY_ID)) {
    code = EC_EXTERNAL_FUNCTION_LIB_LOAD_FAILURE_ERR;
  } else {
    // Can be -1 for a key held by a library provider, which has no classic type number. Such a key
    // is identified by name further down.
    const int type = pkey_id(pkey);
    // A library without the key-type query cannot verify EC or SM2
    // signatures: such certificates are refused, never passed unverified.
    if ((type == PKEY_EC || type == PKEY_SM2) && !cyt_lib_has(CYT_LIB_EVP_PKEY_IS_A))
      code = EC_USER_CERTIFICATE_VERIFICATION_FAILED;
    else
      code = cyt_verify_cert(env, cert);
    // The key is exported only past this point, so a refused certificate leaves *key and *key_len
    // as they were.
    if (code >= 0) {
      if (type == PKEY_EC || type == PKEY_SM2)
        code = cyt_sm2_cert_get_pubkey(env, pkey, key, key_len);
      else if (type == PKEY_RSA)
        code = rsa_public_der(env, pkey, key, key_len);
      else if (type == -1 && pkey_is_a(pkey, "SM2") && cyt_lib_has(CYT_LIB_ASN1_STRING_GET0_DATA))
        code = cyt_sm2_cert_get_pubkey_for_KEYMGMT(env, cert, key, key_len);
      else
        code = EC_INVALID_USER_CERTIFICATE;
    }
  }
  // Every branch after the key was obtained arrives here, so a counted reference is dropped on
  // errors too.
  if (release) pkey_free(pkey);
  return code;
}

}  // namespace

// The marker must stand at the very first byte, in any letter case. Input with leading text or
// blanks gives 0, and cyt_cert_get_info then parses it as DER. Fewer than 27 bytes cannot hold the
// marker and are not compared, which keeps the read inside the input.
i32 cyt_cert_is_pem(const void* data, u32 len) {
  if (data == nullptr || len <= PEM_BEGIN_LEN - 1) return 0;
  return strncasecmp(static_cast<const char*>(data), PEM_BEGIN, PEM_BEGIN_LEN) == 0 ? 1 : 0;
}

// Builds a store for this one call, loads the CA file into it and verifies against it. The file is
// looked for first, so a missing CA file is reported even for a null certificate.
i32 cyt_verify_cert(qzenv*, void* cert) {
  char ca[CA_PATH_SIZE];
  if (!find_ca_file(ca)) return EC_FAILED_TO_LOAD_CA_CERTIFICATE;
  if (cert == nullptr) return EC_USER_CERTIFICATE_VERIFICATION_FAILED;
  if (!has_all({CYT_LIB_X509_STORE_NEW, CYT_LIB_X509_STORE_FREE, CYT_LIB_X509_STORE_ADD_LOOKUP,
                CYT_LIB_X509_LOOKUP_FILE, CYT_LIB_X509_LOOKUP_CTRL, CYT_LIB_X509_STORE_CTX_NEW,
                CYT_LIB_X509_STORE_CTX_INIT, CYT_LIB_X509_VERIFY_CERT, CYT_LIB_X509_STORE_CTX_GET_ERROR,
                CYT_LIB_X509_STORE_CTX_CLEANUP, CYT_LIB_X509_STORE_CTX_FREE,
                CYT_LIB_X509_VERIFY_CERT_ERROR_STRING}))
    return EC_FAILED_TO_LOAD_CA_CERTIFICATE;
  void* store = slot<void* (*)()>(CYT_LIB_X509_STORE_NEW)();
  if (store == nullptr) return EC_FAILED_TO_LOAD_CA_CERTIFICATE;
  // Stands unless the file was actually loaded, so an unreadable or empty CA file is told apart
  // from a certificate that failed verification.
  i32 code = EC_FAILED_TO_LOAD_CA_CERTIFICATE;
  void* lookup = slot<void* (*)(void*, const void*)>(CYT_LIB_X509_STORE_ADD_LOOKUP)(
      store, slot<const void* (*)()>(CYT_LIB_X509_LOOKUP_FILE)());
  // The control call returns the number of certificates loaded, so at least one must have been
  // read. Only PEM content is accepted.
  if (lookup != nullptr &&
      slot<int (*)(void*, int, const char*, long, char**)>(CYT_LIB_X509_LOOKUP_CTRL)(lookup, LOOKUP_FILE_LOAD, ca,
                                                                                    FILETYPE_PEM, nullptr) > 0) {
    long err = 0;
    int r = verify_with_ids(store, cert, &err);
    if (r == 1) {
      code = 0;
    } else {
      code = EC_USER_CERTIFICATE_VERIFICATION_FAILED;
      // err is filled only when a verification ran. After -1 there is no reason to look up, so
      // nothing is reported.
      if (r == 0) elog_st_report(676, 1, slot<const char* (*)(long)>(CYT_LIB_X509_VERIFY_CERT_ERROR_STRING)(err));
    }
  }
  // The lookup belongs to the store and is freed with it.
  slot<void (*)(void*)>(CYT_LIB_X509_STORE_FREE)(store);
  return code;
}

// Accepts a null cn when the name is not wanted, while key and key_len are required. *key may be
// null to ask for an allocated block.
i32 cyt_cert_get_info(qzenv* env, const void* data, u32 len, char* cn, u8** key, u32* key_len) {
  if (!has_all({CYT_LIB_BIO_NEW_MEM_BUF, CYT_LIB_BIO_FREE, CYT_LIB_BIO_NEW, CYT_LIB_BIO_S_MEM, CYT_LIB_BIO_CTRL,
                CYT_LIB_PEM_READ_BIO_X509, CYT_LIB_D2I_X509_BIO, CYT_LIB_ERR_PRINT_ERRORS,
                CYT_LIB_X509_GET_SUBJECT_NAME, CYT_LIB_X509_NAME_GET_TEXT_BY_NID, CYT_LIB_X509_FREE}))
    return EC_EXTERNAL_FUNCTION_LIB_LOAD_FAILURE_ERR;
  // The upper limit keeps the length positive when bio_mem_over casts it to int.
  if (data == nullptr || len == 0 || len > 0x7FFFFFFFu || key == nullptr || key_len == nullptr)
    return EC_INVALID_USER_CERTIFICATE;
  void* bio = bio_mem_over(data, len);
  if (bio == nullptr) return EC_OUT_OF_MEMORY;
  void* cert = cyt_cert_is_pem(data, len) != 0
                   ? slot<void* (*)(void*, void**, void*, void*)>(CYT_LIB_PEM_READ_BIO_X509)(bio, nullptr, nullptr, nullptr)
                   : slot<void* (*)(void*, void**)>(CYT_LIB_D2I_X509_BIO)(bio, nullptr);
  i32 code;
  if (cert == nullptr) {
    char text[512];
    error_queue_text(text, sizeof text);
    // Reports the parser's reason; the caller sees only the general error code.
    elog_st_report(682, 1, text);
    code = EC_INVALID_USER_CERTIFICATE;
  } else {
    code = cert_info(env, cert, cn, key, key_len);
  }
  bio_free(bio);
  // Does nothing after a failed parse, since x509_free accepts null.
  x509_free(cert);
  return code;
}

// Exports the point in uncompressed form by way of the library's hex text. On a 256-bit curve that
// is a leading 04 and two 32-byte coordinates: 65 bytes, or 130 hex digits.
i32 cyt_sm2_cert_get_pubkey(qzenv* env, void* pkey, u8** key, u32* key_len) {
  if (!has_all({CYT_LIB_EVP_PKEY_GET1_EC_KEY, CYT_LIB_EC_KEY_GET0_PUBLIC_KEY, CYT_LIB_EC_KEY_GET0_GROUP,
                CYT_LIB_EC_POINT_POINT2HEX, CYT_LIB_EC_KEY_FREE, CYT_LIB_CRYPTO_FREE}))
    return EC_EXTERNAL_FUNCTION_LIB_LOAD_FAILURE_ERR;
  if (pkey == nullptr || key == nullptr || key_len == nullptr) return EC_INVALID_USER_CERTIFICATE;
  // A counted reference, released at the end. The point and group read from it are only lent, so
  // they must not be freed or used after that release.
  void* ec = slot<void* (*)(void*)>(CYT_LIB_EVP_PKEY_GET1_EC_KEY)(pkey);
  if (ec == nullptr) return EC_INVALID_USER_CERTIFICATE;
  const void* point = slot<const void* (*)(const void*)>(CYT_LIB_EC_KEY_GET0_PUBLIC_KEY)(ec);
  const void* group = slot<const void* (*)(const void*)>(CYT_LIB_EC_KEY_GET0_GROUP)(ec);
  char* hex = nullptr;
  if (point != nullptr && group != nullptr)
    hex = slot<char* (*)(const void*, const void*, int, void*)>(CYT_LIB_EC_POINT_POINT2HEX)(group, point,
                                                                                           POINT_UNCOMPRESSED, nullptr);
  i32 code = EC_INVALID_USER_CERTIFICATE;
  if (hex != nullptr) {
    const u32 hex_len = static_cast<u32>(std::strlen(hex));
    // One byte per hex digit is more than the decoded key needs. n, not the block size, is the
    // length handed to the caller.
    auto* bin = static_cast<u8*>(mem_malloc_ex(env, hex_len == 0 ? 1 : hex_len, __FILE__, __LINE__));
    if (bin == nullptr) {
      code = EC_OUT_OF_MEMORY;
    } else {
      std::memset(bin, 0, hex_len == 0 ? 1 : hex_len);
      u32 n = 0;
      code = nbin_from_char_low(hex, bin, hex_len, &n);
      if (code == 0 && *key != nullptr && *key_len >= n) {
        std::memcpy(*key, bin, n);
        *key_len = n;
        mem_free(env, bin);
      } else if (code == 0) {
        *key = bin;
        *key_len = n;
      } else {
        mem_free(env, bin);
      }
    }
    // The text was allocated by the library and has to go back through its own free function, not
    // mem_free.
    slot<void (*)(void*, const char*, int)>(CYT_LIB_CRYPTO_FREE)(hex, __FILE__, __LINE__);
  }
  slot<void (*)(void*)>(CYT_LIB_EC_KEY_FREE)(ec);
  return code;
}

// Takes the key straight from the certificate's bit string, for provider keys that cert_info
// recognises by name. The bytes are passed on as the certificate encodes them, without the
// conversion done in cyt_sm2_cert_get_pubkey.
i32 cyt_sm2_cert_get_pubkey_for_KEYMGMT(qzenv* env, void* cert, u8** key, u32* key_len) {
  if (!has_all({CYT_LIB_X509_GET0_PUBKEY_BITSTR, CYT_LIB_ASN1_STRING_GET0_DATA, CYT_LIB_ASN1_STRING_LENGTH}))
    return EC_INVALID_USER_CERTIFICATE;
  if (cert == nullptr || key == nullptr || key_len == nullptr) return EC_INVALID_USER_CERTIFICATE;
  // Owned by the certificate, as are the bytes read from it; deliver copies them, so the key
  // outlives the certificate.
  void* bits = slot<void* (*)(const void*)>(CYT_LIB_X509_GET0_PUBKEY_BITSTR)(cert);
  if (bits == nullptr) return EC_INVALID_USER_CERTIFICATE;
  const u8* p = slot<const u8* (*)(const void*)>(CYT_LIB_ASN1_STRING_GET0_DATA)(bits);
  int n = slot<int (*)(const void*)>(CYT_LIB_ASN1_STRING_LENGTH)(bits);
  if (p == nullptr || n <= 0) return EC_INVALID_USER_CERTIFICATE;
  return deliver(env, p, static_cast<u32>(n), key, key_len);
}

// pem is a PEM public key, not a certificate. The result is 1 only when every step succeeds; a
// missing slot, a bad key, a library error and a wrong signature all give 0 and cannot be told
// apart.
i32 cyt_sm2_verify(const void* pem, u32 len, const void* data, u32 data_len, const void* sig, u32 sig_len) {
  if (!has_all({CYT_LIB_BIO_NEW_MEM_BUF, CYT_LIB_BIO_FREE, CYT_LIB_PEM_READ_BIO_PUBKEY, CYT_LIB_EVP_PKEY_IS_A,
                CYT_LIB_EVP_PKEY_FREE, CYT_LIB_EVP_MD_CTX_NEW, CYT_LIB_EVP_MD_CTX_FREE, CYT_LIB_EVP_PKEY_CTX_NEW,
                CYT_LIB_EVP_PKEY_CTX_FREE, CYT_LIB_EVP_PKEY_CTX_SET1_ID, CYT_LIB_EVP_MD_CTX_SET_PKEY_CTX,
                CYT_LIB_EVP_DIGESTVERIFYINIT, CYT_LIB_EVP_DIGESTVERIFYUPDATE, CYT_LIB_EVP_DIGESTVERIFYFINAL,
                CYT_LIB_EVP_SM3}))
    return 0;
  if (pem == nullptr || len == 0 || len > 0x7FFFFFFFu || (data == nullptr && data_len != 0) || sig == nullptr ||
      sig_len == 0)
    return 0;
  void* bio = bio_mem_over(pem, len);
  if (bio == nullptr) return 0;
  void* pkey = slot<void* (*)(void*, void**, void*, void*)>(CYT_LIB_PEM_READ_BIO_PUBKEY)(bio, nullptr, nullptr, nullptr);
  bio_free(bio);
  if (pkey == nullptr) return 0;
  i32 result = 0;
  void* md = nullptr;
  void* pctx = nullptr;
  // Any other key type leaves both contexts null and the result 0.
  if (pkey_is_a(pkey, "SM2")) {
    md = ossl::EVP_MD_CTX_new();
    pctx = slot<void* (*)(void*, void*)>(CYT_LIB_EVP_PKEY_CTX_NEW)(pkey, nullptr);
    // The id must be set before the digest is initialised, because it enters the hash ahead of the
    // data.
    if (md != nullptr && pctx != nullptr &&
        slot<int (*)(void*, const void*, int)>(CYT_LIB_EVP_PKEY_CTX_SET1_ID)(pctx, SM2_SIGNER_ID,
                                                                            sizeof SM2_SIGNER_ID - 1) > 0) {
      // The digest context only refers to pctx and does not own it, so both are freed separately
      // below, the digest context first.
      slot<void (*)(void*, void*)>(CYT_LIB_EVP_MD_CTX_SET_PKEY_CTX)(md, pctx);
      const void* sm3 = slot<const void* (*)()>(CYT_LIB_EVP_SM3)();
      // Gives the update call a valid address when data is null and data_len is 0; no byte of it
      // is read.
      static const u8 NONE[1] = {0};
      // The calls can return negative values on errors, so each is compared with > 0; a plain
      // truth test would take an error for a match.
      if (sm3 != nullptr &&
          slot<int (*)(void*, void**, const void*, void*, void*)>(CYT_LIB_EVP_DIGESTVERIFYINIT)(md, nullptr, sm3,
                                                                                              nullptr, pkey) > 0 &&
          slot<int (*)(void*, const void*, size_t)>(CYT_LIB_EVP_DIGESTVERIFYUPDATE)(
              md, data_len == 0 ? NONE : data, data_len) > 0 &&
          slot<int (*)(void*, const u8*, size_t)>(CYT_LIB_EVP_DIGESTVERIFYFINAL)(md, static_cast<const u8*>(sig),
                                                                                 sig_len) > 0)
        result = 1;
    }
  }
  if (md != nullptr) ossl::EVP_MD_CTX_free(md);
  if (pctx != nullptr) slot<void (*)(void*)>(CYT_LIB_EVP_PKEY_CTX_FREE)(pctx);
  pkey_free(pkey);
  return result;
}
