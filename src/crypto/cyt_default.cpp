// The layer's fixed values: the default IV, which message encryption uses
// on the wire, and the setting that replaced the built-in key.
#include <cstring>

#include "crypto/cyt_internal.h"

const u8 qz_default_iv[CYT_DEFAULT_IV_LEN] = {'Q', 'v', '7', 'p', 'L', 'm', '3', 'x', 'T', 'z', '9',
                                              'r', 'W', 'b', '2', 'k', 'H', 's', '5', 'n', 'J', 'd',
                                              '8', 'c', 'F', 'g', '4', 'y', 'N', 'a', '6', 'e'};

namespace {

// Historical built-in key, kept only as the default of the setting: older
// stored records may have been written with it, and a host passes it
// explicitly to read them.  No call of this layer uses it by itself.
u8 g_default_key[CYT_DEFAULT_KEY_LEN] = {0x5e, 0x1a, 0x9c, 0x3f, 0x7b, 0x2d, 0x08, 0x46, 0xe9, 0xf1, 0xa7,
                                         0xc3, 0x5b, 0x0d, 0x2e, 0x84, 0x61, 0xf9, 0xa3, 0xc7, 0xe5, 0xb1,
                                         0xd0, 0x28, 0x4a, 0x6f, 0x9c, 0x3e, 0x7b, 0x5d, 0x1a, 0x08};

}  // namespace

const u8* cyt_get_global_default_key(void) { return g_default_key; }

i32 cyt_set_global_default_key(const u8* key, u32 key_len) {
  if (key == nullptr || key_len != CYT_DEFAULT_KEY_LEN) return 0;
  std::memcpy(g_default_key, key, CYT_DEFAULT_KEY_LEN);
  return 1;
}
