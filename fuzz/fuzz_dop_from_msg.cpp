// Message-field decoding on arbitrary bytes: byte 0 picks the type code
// (every code 0..122), bytes 1..2 the declared length, byte 3 the scale,
// byte 4 the empty-is-NULL flag; the rest is the field, copied to a block
// of exactly its size.  Every input must end in a value or a negative
// code, a decoded value must print, and string buffers must all go back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qz/dop.h"
#include "qz/mem.h"
#include "qz/nstr.h"

#include "fuzz_mem_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  static rt_memobj mo = [] {
    rt_memobj m{};
    m.alloc = fz_alloc;
    m.free = fz_free;
    m.ctx = &m;
    return m;
  }();
  ntype t{};
  t.code = static_cast<u16>(data[0] % 123);
  t.len = static_cast<u16>(data[1] | data[2] << 8);
  t.scale = data[3];
  const i32 empty_is_null = data[4] & 1;
  const size_t n = size - 5;
  u8* field = static_cast<u8*>(std::malloc(n == 0 ? 1 : n));
  if (n != 0) std::memcpy(field, data + 5, n);
  alignas(8) u8 node[96] = {};
  reinterpret_cast<nstr*>(node)->data = reinterpret_cast<nstr*>(node)->buf;
  dop_data* d = reinterpret_cast<dop_data*>(node);
  if (dop_from_msg(nullptr, &mo, field, static_cast<u32>(n), d, &t, empty_is_null) == 0) {
    char text[256];
    dop_value_to_str(nullptr, t.code, d, text, sizeof text);
  }
  // REF (42) values are held as strings too.
  if (ntype_represent_nstr_flag_arr[t.code] != 0 || t.code == NTYPE_REF)
    nstr_clear(nullptr, &mo, reinterpret_cast<nstr*>(node));
  std::free(field);
  if (!g_live.empty()) std::abort();
  return 0;
}
