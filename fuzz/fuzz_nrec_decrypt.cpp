// Decryption of stored record fields: the first bytes choose the column's
// kind, digest, type and the capacity; the rest is the stored value.  The
// decryptor must answer a plain value within the capacity or the decrypt
// code, never read past the stored bytes (the value is copied to a block
// of its own size), write past the capacity or halt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qz/crypto.h"
#include "qz/errcodes.h"
#include "qz/row.h"

namespace {

bool started() {
  static const bool ok = cyt_sys_init(nullptr) == 0;
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || !started()) return 0;
  static const u8 kinds[] = {'M', 'U', 'X'};
  static const u16 codes[] = {NTYPE_INT, NTYPE_VARCHAR, NTYPE_BLOB, NTYPE_CLOB, NTYPE_DATE, NTYPE_DEC, NTYPE_TIME};
  cyt_col_info info{};
  info.cipher_id = (data[0] & 1) != 0 ? CYT_AES128_CBC : CYT_AES128_CFB;
  info.kind = kinds[(data[0] >> 1) % 3];
  info.key_opened = static_cast<u8>((data[0] >> 3) & 1);
  info.key_len = 16;
  for (int i = 0; i < 16; ++i) info.key[i] = static_cast<u8>(i + 1);
  info.key_id = 7;
  const bool digest = (data[0] & 0x10) != 0;
  info.digest_id = digest ? CYT_SHA256 : 0xFFFFFFFFu;
  info.digest_len = digest ? 32 : 0;
  ntype type{};
  type.code = codes[data[1] % (sizeof codes / sizeof codes[0])];
  type.len = 100;
  const bool typed = (data[1] & 0x80) == 0;
  const u16 m = static_cast<u16>(size - 3 > 0xFFFF ? 0xFFFF : size - 3);
  const u16 cap = (data[2] & 0x80) != 0 ? static_cast<u16>(data[2] & 0x3F) : static_cast<u16>(m + 64);
  std::vector<u8> stored(data + 3, data + 3 + m);
  std::vector<u8> out(static_cast<size_t>(cap) + 16, 0xA7);
  u16 len = cap;
  const i32 rc = nrec_decrypt_it_with_length(nullptr, &info, typed ? &type : nullptr, stored.data(), m, &len,
                                             out.data());
  if (rc == 0 && len > cap) abort();
  if (rc != 0 && (rc != EC_MESSAGE_DECRYPT_ERROR || len != 0xFFFE)) abort();
  for (size_t i = cap; i < out.size(); ++i)
    if (out[i] != 0xA7) abort();
  return 0;
}
