// Feeds arbitrary bytes (exact-size buffer) to the system page decoder and
// to the check-code verifier.  The decoder must answer with 0 or -128 and
// keep the crypto name terminated within its field; the verifier runs on a
// copy of the input cut to a valid page size.  Inputs shorter than a page
// are also decoded at the front of a zero-filled page.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_sysinfo.h"
#include "support/qzenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  qzenv env = qz_test::make_env();
  ini_sysinfo info;
  std::memset(&info, 0, sizeof info);
  std::vector<u8> page(data, data + size);
  const i32 rc = ini_fill_sysinfo_bounded(&env, &info, page.data(), page.size(), 0, 0);
  if (rc != 0 && rc != -128) std::abort();
  if (std::memchr(info.ext_crypto_name, 0, sizeof info.ext_crypto_name) == nullptr) std::abort();
  // Short inputs also as the front of a zero-filled page, so the fields
  // are decoded and not only the length refusal.
  if (size < 4096) {
    std::vector<u8> padded(4096, 0);
    std::memcpy(padded.data(), data, size);
    std::memset(&info, 0, sizeof info);
    const i32 prc = ini_fill_sysinfo_bounded(&env, &info, padded.data(), padded.size(), 0, 0);
    if (prc != 0 && prc != -128) std::abort();
    if (std::memchr(info.ext_crypto_name, 0, sizeof info.ext_crypto_name) == nullptr) std::abort();
  }
  for (u32 ps : {32768u, 16384u, 8192u, 4096u}) {
    if (size < ps) continue;
    std::vector<u8> copy(data, data + ps);
    ini_set_value_low(INI_PAGE_CHKSUM_POLICY, data[0] & 1, 0);
    (void)ini_check_code(copy.data(), ps);
    break;
  }
  return 0;
}
