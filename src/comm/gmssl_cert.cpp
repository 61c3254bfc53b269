// The user certificate of a key device: checked against the installation's
// CA certificates, its common name and its SM2 public key in DER form.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/gmssl_lib.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/os.h"

namespace {

constexpr size_t PATH_SIZE = 257;
constexpr size_t SUBJECT_SIZE = 4096;
constexpr size_t DER_MAX = 1024;
constexpr size_t NAME_ROOM = 4096;

// The first CA file that resolves, into path; false when none does.
bool find_ca(char* path) {
  struct cand {
    const char* dir;
    const char* file;
  } const cands[] = {{"./server_ukey/gmssl", "ca-cert.pem"}, {"./server_ukey", "ca-cert.pem"},
                     {"./server_gmssl", "cacert.pem"}};
  for (const cand& c : cands) {
    char name[PATH_SIZE];
    (void)std::snprintf(name, sizeof name, "%s%s%s", c.dir, "/", c.file);
    char resolved[QZ_PATH_BUF_SIZE];
    if (qz_get_valid_file_name(name, resolved) == 1 && std::strlen(resolved) < PATH_SIZE) {
      std::memcpy(path, resolved, std::strlen(resolved) + 1);
      return true;
    }
  }
  return false;
}

struct work_area {
  u8 subject[SUBJECT_SIZE];
  u8 der[DER_MAX];
};

i32 cert_info(qzenv* env, void* key, const u8* cert, u32 cert_len, char* name, u8** key_buf, i32* key_len) {
  gmssl_func_lib& g = gmssl_func_lib_tab;
  char ca[PATH_SIZE];
  if (!find_ca(ca)) return EC_FAILED_TO_LOAD_CA_CERTIFICATE;
  u8* roots = nullptr;
  size_t roots_len = 0;
  if (g.x509_certs_new_from_file(&roots, &roots_len, ca) != 1) {
    std::free(roots);
    return EC_FAILED_TO_LOAD_CA_CERTIFICATE;
  }
  int verdict = 0;
  const int ok = g.x509_certs_verify(cert, cert_len, 1, roots, roots_len, GMSSL_CERT_VERIFY_DEPTH, &verdict);
  std::free(roots);
  if (ok != 1) return EC_USER_CERTIFICATE_VERIFICATION_FAILED;
  // The subject and DER buffers are too large for the stack rule together.
  auto* w = static_cast<work_area*>(mem_malloc_ex(env, sizeof(work_area), __FILE__, __LINE__));
  if (w == nullptr) return EC_OUT_OF_MEMORY;
  i32 rc = EC_INVALID_USER_CERTIFICATE;
  const u8* subject = nullptr;
  size_t subject_len = 0;
  const u8* cn = nullptr;
  size_t cn_len = 0;
  u8* out = w->der;
  size_t der_len = 0;
  if (g.x509_cert_get_subject(cert, cert_len, &subject, &subject_len) == 1 && subject != nullptr &&
      subject_len <= SUBJECT_SIZE) {
    std::memcpy(w->subject, subject, subject_len);
    if (g.x509_name_get_common_name(w->subject, subject_len, &cn, &cn_len) == 1 && cn != nullptr &&
        cn_len < NAME_ROOM && g.x509_cert_get_subject_public_key(cert, cert_len, key) == 1 &&
        g.sm2_public_key_to_der != nullptr) {
      // The DER writer is bounded by its own size: the key is 97 bytes, so
      // a sound library writes far less than the buffer; a longer result
      // is refused rather than trusted.
      if (g.sm2_public_key_to_der(key, &out, &der_len) == 1 && der_len <= DER_MAX) {
        std::memcpy(name, cn, cn_len);
        name[cn_len] = '\0';
        rc = 0;
      }
    }
  }
  if (rc == 0) {
    if (der_len <= GMSSL_KEY_BUF_SIZE) {
      std::memcpy(*key_buf, w->der, der_len);
    } else {
      auto* big = static_cast<u8*>(mem_malloc_ex(env, static_cast<u32>(der_len), __FILE__, __LINE__));
      if (big == nullptr) {
        rc = EC_OUT_OF_MEMORY;
      } else {
        std::memcpy(big, w->der, der_len);
        *key_buf = big;
      }
    }
    if (rc == 0) *key_len = static_cast<i32>(der_len);
  }
  mem_free(env, w);
  return rc;
}

}  // namespace

i32 vio_cert_get_info(qzenv* env, const u8* cert, u32 cert_len, char* name, u8** key_buf, i32* key_len) {
  if (vio_load_gmssl_lib() == 0) return EC_EXTERNAL_FUNCTION_LIB_LOAD_FAILURE_ERR;
  if (cert == nullptr || name == nullptr || key_buf == nullptr || *key_buf == nullptr || key_len == nullptr)
    return EC_INVALID_USER_CERTIFICATE;
  void* key = mem_malloc_ex(env, GMSSL_SM2_KEY_SIZE, __FILE__, __LINE__);
  if (key == nullptr) return EC_OUT_OF_MEMORY;
  std::memset(key, 0, GMSSL_SM2_KEY_SIZE);
  const i32 rc = cert_info(env, key, cert, cert_len, name, key_buf, key_len);
  mem_free(env, key);
  return rc;
}
