// The reader of the serialised RSA private key on arbitrary bytes: it must
// refuse or read without touching a byte past the input; a key it reads
// writes back to a form it reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qz/crypto.h"

namespace {

using new_fn = void* (*)();
using free_fn = void (*)(void*);

bool started() {
  static const bool ok = cyt_sys_init(nullptr) == 0;
  return ok;
}

template <typename F>
F slot(int n) {
  return reinterpret_cast<F>(cyt_get_ssl_lib()[n].fn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!started() || size > 0x7FFFFFFF) return 0;
  // Exactly size readable bytes.
  std::vector<u8> in(data, data + size);
  void* nums[8] = {};
  if (cyt_rsa_read_private_key_low(&nums[0], &nums[1], &nums[2], &nums[3], &nums[4], &nums[5], &nums[6], &nums[7],
                                   in.data(), static_cast<i32>(size)) == 1) {
    std::vector<u8> out(size + 64);
    i32 total = 0;
    if (cyt_rsa_write_private_key_low(0, nums[0], nums[1], nums[2], nums[3], nums[4], nums[5], nums[6], nums[7],
                                      out.data(), static_cast<u32>(out.size()), &total) != 1 ||
        static_cast<size_t>(total) > size)
      abort();
    void* again[8] = {};
    if (cyt_rsa_read_private_key_low(&again[0], &again[1], &again[2], &again[3], &again[4], &again[5], &again[6],
                                     &again[7], out.data(), total) != 1)
      abort();
    for (void* n : again)
      if (n != nullptr) slot<free_fn>(CYT_LIB_BN_FREE)(n);
  }
  for (void* n : nums)
    if (n != nullptr) slot<free_fn>(CYT_LIB_BN_FREE)(n);
  void* rsa = slot<new_fn>(CYT_LIB_RSA_NEW)();
  cyt_rsa_read_private_key(rsa, in.data(), static_cast<i32>(size));
  slot<free_fn>(CYT_LIB_RSA_FREE)(rsa);
  return 0;
}
