// The light decompressors on arbitrary bytes: byte 0 picks the decoder
// (6-bit text, dictionary text, bitmap information, binary image, decimal
// short form) and the output room; the rest is the input, copied to a
// block of exactly its size, and the output is a block of exactly the room
// given, so that any read or write past either is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qz/dta_cpr.h"
#include "qz/util.h"
#include "support/qzenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    qzenv env = qz_test::make_env();
    cpr_dll_init(CPR_LOAD_ZLIB);
    return dta_cpr_words_create(&env, 97) == 0;
  }();
  if (!ready || size < 2 || size > 70000) return 0;
  const u32 room = static_cast<u32>(data[1]) * 16 + (data[0] >> 3) % 3;
  const u32 n = static_cast<u32>(size - 2);
  u8* in = static_cast<u8*>(std::malloc(n == 0 ? 1 : n));
  if (n != 0) std::memcpy(in, data + 2, n);
  const u32 cap = data[0] % 5 == 2 ? 2048 + room : room;
  u8* out = static_cast<u8*>(std::malloc(cap == 0 ? 1 : cap));
  u32 got = 0;
  switch (data[0] % 5) {
    case 0:
    case 1:
      if (dta_decompress_low(in, n, out, cap, &got, data[0] % 5 == 0 ? 1 : 0) == 0 && got > cap) std::abort();
      break;
    case 2: {
      const u8* res = nullptr;
      if (n <= 0xFFFF) dta_decompress_bmj_bitmap_info(in, static_cast<u16>(n), out, cap, &got, &res);
      break;
    }
    case 3:
      if (n <= 0xFFFF) dta_decompress_binary(in, static_cast<u16>(n), out, cap, &got, 1);
      break;
    default:
      if (n >= 1 && cap >= (static_cast<u32>(in[0]) + 3) / 2)
        dta_decompress_dec(0xC1, in[0], in + 1, n - 1, out, &got);
      break;
  }
  std::free(out);
  std::free(in);
  return 0;
}
