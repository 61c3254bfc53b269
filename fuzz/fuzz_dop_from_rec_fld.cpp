// Record-field decoding on arbitrary bytes: byte 0 picks the type code,
// bytes 1..2 the declared length, byte 3 the scale; the rest is the field,
// copied to a block of exactly its size.  Every code must end in a value or
// a negative code, and string buffers must all go back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "dta/dop_data.h"
#include "qz/dop.h"
#include "qz/mem.h"
#include "qz/nstr.h"

#include "fuzz_mem_util.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static rt_memobj mo = [] {
    rt_memobj m{};
    m.alloc = fz_alloc;
    m.free = fz_free;
    m.ctx = &m;
    return m;
  }();
  ntype t{};
  t.code = static_cast<u16>(data[0] % 30);
  t.len = static_cast<u16>(data[1] | data[2] << 8);
  t.scale = data[3];
  const size_t n = size - 4;
  u8* field = static_cast<u8*>(std::malloc(n == 0 ? 1 : n));
  if (n != 0) std::memcpy(field, data + 4, n);
  alignas(8) u8 node[96] = {};
  reinterpret_cast<nstr*>(node)->data = reinterpret_cast<nstr*>(node)->buf;
  dop_data* d = reinterpret_cast<dop_data*>(node);
  if (dop_from_rec_fld(nullptr, &mo, field, static_cast<u32>(n), d, &t) == 0 && !DOP_IS_NULL(d->state)) {
    static u8 out[70000];
    u16 len = 0;
    dop_to_rec_fld_inner(nullptr, out, d, &t, &len, 1);
  }
  if (t.code < 123 && ntype_represent_nstr_flag_arr[t.code] != 0) nstr_clear(nullptr, &mo, reinterpret_cast<nstr*>(node));
  std::free(field);
  if (!g_live.empty()) std::abort();
  return 0;
}
