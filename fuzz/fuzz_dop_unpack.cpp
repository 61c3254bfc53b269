// The bounded readers of the value pack forms on arbitrary bytes: byte 0
// picks the general or the simple form and byte 1 the simple form's type
// code; the rest is the form, copied to a block of exactly its size.
// Every read must end in a value or a negative code, and every block
// taken from the memory object must go back.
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

bool is_str(u16 c) { return c <= 2 || c == 12 || c == 17 || c == 18 || c == 19; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static rt_memobj mo = [] {
    rt_memobj m{};
    m.alloc = fz_alloc;
    m.free = fz_free;
    m.ctx = &m;
    return m;
  }();
  const u32 n = static_cast<u32>(size - 2);
  u8* in = static_cast<u8*>(std::malloc(n == 0 ? 1 : n));
  if (n != 0) std::memcpy(in, data + 2, n);
  i32 code = 0;
  if (data[0] % 2 == 0) {
    dop_data* node = nullptr;
    const u32 used = dop_data_unpack_low(nullptr, &mo, in, n, &node, &code);
    if (used > n) std::abort();
    if (node != nullptr) {
      if (is_str(static_cast<u16>(code))) nstr_clear(nullptr, &mo, reinterpret_cast<nstr*>(node));
      if (code == NTYPE_CLASS) nstr_clear(nullptr, &mo, reinterpret_cast<nstr*>(reinterpret_cast<u8*>(node) + 8));
      fz_free(nullptr, nullptr, node);
    }
  } else {
    const u16 c = static_cast<u16>(data[1] % 30);
    alignas(8) u8 node[96] = {};
    reinterpret_cast<nstr*>(node)->data = reinterpret_cast<nstr*>(node)->buf;
    const u32 used = dop_data_unpack_simple_low(nullptr, &mo, in, n, c, reinterpret_cast<dop_data*>(node), &code);
    if (used > n) std::abort();
    if (is_str(c)) {
      reinterpret_cast<nstr*>(node)->state = 1;
      nstr_clear(nullptr, &mo, reinterpret_cast<nstr*>(node));
    }
  }
  std::free(in);
  if (!g_live.empty()) std::abort();
  return 0;
}
