// The DFS and MP files (exact-size images through the reader's kind-23
// and kind-24 callbacks), the DFS packed form and the MP encoded form
// through their bounded readers; what loads is packed or encoded, read
// back and packed or encoded again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cfg_dll/ini_other.h"
#include "qz/dbcfg.h"
#include "support/qzenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  qzenv env = qz_test::make_env();
  std::vector<char> image(data, data + size);
  dfs_cfg_sys_deinit();
  if (ini_other_walk(&env, "qzdfs.ini", image.data(), static_cast<u32>(image.size()), 23, dfs_cfg_sys_get()) >= 0) {
    u8 a[DFS_PACK_MAX], b[DFS_PACK_MAX];
    const u32 n = dfs_cfg_sys_pack(a);
    if (n > DFS_PACK_MAX || (n > 0 && (dfs_cfg_sys_unpack_safe(a, n) != 0 || dfs_cfg_sys_pack(b) != n ||
                                       std::memcmp(a, b, n) != 0)))
      std::abort();
  }
  std::memset(mp_cfg_sys_get(), 0, sizeof(mp_cfg_sys_t));
  mp_cfg_sys_get()->reconn_timeout = MP_RECONN_UNSET;
  if (ini_other_walk(&env, "mp.ini", image.data(), static_cast<u32>(image.size()), 24, mp_cfg_sys_get()) >= 0) {
    static u8 a[MP_ENCODE_MAX], b[MP_ENCODE_MAX];
    static mp_cfg_sys_t back;
    const u32 n = mp_cfg_sys_encode(mp_cfg_sys_get(), a);
    if (n > MP_ENCODE_MAX || mp_cfg_sys_decode_safe(&back, a, n) != 0 || mp_cfg_sys_encode(&back, b) != n ||
        std::memcmp(a, b, n) != 0)
      std::abort();
  }
  // The same bytes received as packed and encoded forms.
  (void)dfs_cfg_sys_unpack_safe(data, static_cast<u32>(size));
  static mp_cfg_sys_t rec;
  (void)mp_cfg_sys_decode_safe(&rec, data, static_cast<u32>(size));
  dfs_cfg_sys_deinit();
  return 0;
}
