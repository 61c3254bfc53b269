// Zero-free text: decoding arbitrary bytes stays within the capacity it was
// given, packing any input round-trips and leaves no zero byte, and in-place
// coding equals coding into another buffer.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qz/crypto.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const u32 n = static_cast<u32>(size);
  const u32 want = 7 * n / 8;
  std::vector<u8> out(want + 1, 0xA5);
  u32 w = 0;
  check(cyt_decode_str(nullptr, data, n, out.data(), want, &w) == 1 && w == want && out[want] == 0xA5);
  if (n > 0) check(cyt_decode_str(nullptr, data, n, out.data(), want - (want > 0), &w) == (want == 0 ? 1 : 0));

  const u32 packed_len = static_cast<u32>(cyt_calc_encode_size(static_cast<i32>(n)));
  std::vector<u8> packed(packed_len + 1, 0xA5), back(n + 1, 0xA5);
  check(cyt_encode_str(nullptr, data, n, packed.data(), packed_len, &w) == 1 && w == packed_len);
  check(packed[packed_len] == 0xA5 && cyt_str_need_encode(packed.data(), packed_len) == 0);
  check(cyt_decode_str(nullptr, packed.data(), packed_len, back.data(), n, &w) == 1 && w == n);
  check(std::memcmp(back.data(), data, n) == 0 && back[n] == 0xA5);

  std::vector<u8> inplace(packed_len + 1);
  if (n > 0) std::memcpy(inplace.data(), data, n);
  check(cyt_encode_str(nullptr, inplace.data(), n, inplace.data(), packed_len, &w) == 1);
  check(std::memcmp(inplace.data(), packed.data(), packed_len) == 0);
  return 0;
}
