// The credential wallet reader on hostile files.  First byte: 0 the rest
// is the whole file; 1 the rest is the plain body after the password
// digest, wrapped here into a wallet with valid header, CRCs and cipher
// text, so the inner parts (key, credentials, PEM) are reached; 2 as 1
// with a valid RSA key first, so the credential entries are reached.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpi/core/dpi_mdl.h"
#include "dpi/wallet/dpi_wallet.h"
#include "fuzz_work_files.h"
#include "qz/crypto.h"
#include "qz/elog.h"
#include "qzdpi.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t CIPHER = 2052;  // AES256_CFB: the cipher text is as long as the plain text
constexpr uint32_t DIGEST = 2304;

void put32(bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct setup {
  std::string dir;
  std::string path;
  bytes key_form;
  dhenv henv = nullptr;
  setup() {
    // An environment starts the whole library (the crypto layer with it),
    // as a login that reads the wallet has.
    if (dpi_alloc_env(&henv) != DSQL_SUCCESS) abort();
    // In memory: rewriting a file on a disk file system costs a flush of
    // its blocks each time.
    dir = fuzz_make_tmpdir("qzfuzz-wallet-");
    path = dir + "/qzwallet.prikey";
    // One RSA key in the crypto layer's form, made with its library (1024
    // bits: the password blocks then fail to decipher quickly, the parsing
    // around them is what is fuzzed).
    const cyt_lib_slot* lib = cyt_get_ssl_lib();
    using gen_fn = void* (*)(int, unsigned long, void*, void*);
    using free_fn = void (*)(void*);
    if (lib[CYT_LIB_STATUS].status >= 0 && lib[CYT_LIB_RSA_GENERATE_KEY].fn != nullptr) {
      void* rsa = reinterpret_cast<gen_fn>(lib[CYT_LIB_RSA_GENERATE_KEY].fn)(1024, 65537, nullptr, nullptr);
      if (rsa != nullptr) {
        key_form.resize(4096);
        i32 total = 0;
        if (cyt_rsa_write_private_key(rsa, key_form.data(), 4096, &total) == 1) key_form.resize(static_cast<size_t>(total));
        else key_form.clear();
        reinterpret_cast<free_fn>(lib[CYT_LIB_RSA_FREE].fn)(rsa);
      }
    }
  }
  ~setup() {
    unlink(path.c_str());
    rmdir(dir.c_str());
    dpi_free_env(henv);
  }
};

setup& env() {
  static setup s;
  return s;
}

bytes wrap(const uint8_t* data, size_t size, bool with_key) {
  const uint8_t digest[32] = {7, 1, 7, 2, 7, 3};
  bytes plain;
  put32(plain, 32);
  plain.insert(plain.end(), digest, digest + 32);
  const size_t head = plain.size();
  if (with_key) {
    put32(plain, static_cast<uint32_t>(env().key_form.size()));
    plain.insert(plain.end(), env().key_form.begin(), env().key_form.end());
  }
  plain.insert(plain.end(), data, data + size);
  const uint8_t ktime[12] = {0xE8, 0x07, 5, 17, 9, 30, 15, 0, 0, 0, 0xE8, 0x03};
  uint8_t kin[44];
  std::memcpy(kin, ktime, 12);
  std::memcpy(kin + 12, digest, 32);
  uint8_t key[32];
  if (cyt_hash_gen_digest(DIGEST, kin, sizeof kin, key, sizeof key) != 32) return {};
  bytes stored(plain.begin(), plain.begin() + static_cast<long>(head));
  if (plain.size() > head) {
    bytes rest(plain.size() - head + 64);
    const i32 n = cyt_do_encrypt(nullptr, CIPHER, key, 32, plain.data() + head, static_cast<u32>(plain.size() - head),
                                 rest.data(), static_cast<u32>(rest.size()));
    if (n < 0) return {};
    stored.insert(stored.end(), rest.begin(), rest.begin() + n);
  }
  bytes f(64, 0);
  qzf_build_head(f.data(), QZF_TYPE_WALLET);
  put32(f, 2);
  put32(f, static_cast<uint32_t>(plain.size()));
  f.insert(f.end(), ktime, ktime + 12);
  f.insert(f.end(), ktime, ktime + 12);
  put32(f, CIPHER);
  put32(f, DIGEST);
  put32(f, utl_calc_crc32(plain.data(), static_cast<u32>(plain.size())));
  put32(f, static_cast<uint32_t>(stored.size()));
  put32(f, utl_calc_crc32(stored.data(), static_cast<u32>(stored.size())));
  put32(f, 1);
  f.insert(f.end(), stored.begin(), stored.end());
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  setup& s = env();
  bytes file = data[0] == 0 ? bytes(data + 1, data + size) : wrap(data + 1, size - 1, data[0] == 2);
  FILE* f = std::fopen(s.path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (!file.empty()) std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  chmod(s.path.c_str(), 0600);
  mkstore_ctl_info ctl;
  mkstore_ctl_info_init(dpi_mdl_get_env(), &ctl);
  ctl.check_pwd = 0;
  if (mkstore_parse_cmd_wrl(&ctl, s.dir.c_str()) == 0 && mkstore_ctl_read_from_file(&ctl) == 0) {
    // Everything read must be usable: names and texts are terminated.
    for (mkstore_service* v = ctl.svc_first; v != nullptr; v = v->next)
      if (std::strlen(v->name) > 256 || std::strlen(v->user) > 256 || std::strlen(v->pwd) > 256) abort();
    (void)mkstore_find_service_by_name(&ctl, "svc");
  }
  mkstore_ctl_info_destroy(&ctl);
  return 0;
}
