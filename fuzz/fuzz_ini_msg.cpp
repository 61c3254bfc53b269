// Feeds arbitrary bytes (exact-size buffer) to the session message decoder
// with a session block (items it cannot take are skipped, never fatal), to
// the encoded-index decoder and to the string-triple parser.  The inline
// session texts must stay terminated within their 129 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_msg.h"
#include "support/qzenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ini_info* block = static_cast<ini_info*>(calloc(1, sizeof(ini_info)));
  if (size > (1u << 16)) return 0;
  qzenv env = qz_test::make_env();
  std::vector<u8> buf(data, data + size);
  u32 pos = 0;
  for (int k = 0; k < 4 && pos < buf.size(); k++) {
    const u32 before = pos;
    const i32 rc = ini_esess_alloc_msg_decode_low(&env, buf.data(), buf.size(), &pos, block, 1);
    if (rc != 0 && rc != -543 && rc != -3923) std::abort();
    if (pos < before || pos > buf.size()) std::abort();
    if (pos == before) break;
  }
  for (u32 i : {INI_SQLTUNE_CATEGORY, INI_BLOCK_ENCRYPTION_MODE})
    if (std::memchr(ini_rec_slot(block, i), 0, 129) == nullptr) std::abort();
  i32 row = 0;
  u8 type = 0;
  size_t used = 0;
  if (ini_index_decode_low(&env, buf.data(), buf.size(), size > 0 && (data[0] & 1), "fuzz", &row, &type, &used) &&
      used > size)
    std::abort();
  char t0[64], t1[64], t2[64];
  char* texts[3] = {t0, t1, t2};
  const u32 caps[3] = {64, 64, 64};
  u32 at = 0;
  if (ini_msg_parse_string_low(buf.data(), buf.size(), &at, texts, caps) &&
      (at > size || std::strlen(t0) >= 64 || std::strlen(t1) >= 64 || std::strlen(t2) >= 64))
    std::abort();
  return 0;
}
