// An attacher reading a segment header of either layout from a mapped
// buffer: byte 0 picks the layout (first, second with or without the mutex
// array), the rest is the segment, copied to a block of exactly its size.
// The attacher must answer 0 or -4546 and, on 0, every area it points at
// must lie inside the block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "os/qzshm_common.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

bool inside(const void* p, u64 len, const u8* seg, u64 n) {
  const u8* b = static_cast<const u8*>(p);
  return b >= seg && static_cast<u64>(b - seg) + len <= n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int road = data[0] % 3;
  std::vector<u8> seg(data + 1, data + size);
  u8* s = seg.data();
  const u64 n = seg.size();
  if (road == 0) {
    qzshm2_sys d{};
    d.addr = s;
    i32 r = qzshm2_set_low(&d, 0, n);
    check(r == 0 || r == -4546);
    if (r == 0) {
      check(inside(d.extent_arr, u64{d.extent_arr_size} * 64, s, n));
      check(inside(d.hash_tab, 72 + 16ull * d.hash_hdr.n_cells, s, n));
    }
    return 0;
  }
  const int layout = road == 1 ? 2 : 1;
  qzshm3_sys d{};
  d.addr = s;
  i32 r = qzshm3_set_low(&d, 0, layout, n);
  check(r == 0 || r == -4546);
  if (r == 0) {
    check(inside(d.au_arr, u64{d.au_arr_size} * 64, s, n));
    check(inside(d.event_arr, 228696, s, n));
    check(inside(d.hash_tab, 72 + 16ull * d.hash_hdr.n_cells, s, n));
    if (layout == 2) check(inside(d.mutex_arr, 102 * 56, s, n));
  }
  return 0;
}
