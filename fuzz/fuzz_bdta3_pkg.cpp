// The batch package reader on arbitrary bytes: the first package in the
// extended and base variants, the stream form with a context, and appends
// of each form to a batch made from a valid first package.  Byte 0 picks
// the road; the rest is the package, copied to a block of exactly its size
// so that any read past it is caught.  Every road must end in a batch or a
// negative code, and every block taken from the memory object must go back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "dta/bdta3_unpack.h"
#include "util/utl_cpr.h"

#include "fuzz_mem_util.h"

namespace {

constexpr u32 MAX_CAPACITY = 4096;  // larger packages are refused early (NULL, code 0)

// A first package of 2 rows: INT, VARCHAR and DEC columns (extended) or
// INT and BIGINT (stream).
std::vector<u8> first_plain(bool extended) {
  std::vector<u8> b = {7, 0, 2, 0, 9, 0};
  if (extended) b.insert(b.end(), 12, 0);
  const u8 ints[] = {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  const u8 strs[] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), ints, ints + sizeof ints);
  b.insert(b.end(), strs, strs + sizeof strs);
  const u8 dec_ext[] = {1, 0, 0, 0, 1, 0, 0, 0, 0x80, 1, 0, 0, 0, 0x80};
  u8 dec_base[4 + 56] = {1, 0, 0, 0};
  dec_base[4 + 5] = 1;
  dec_base[4 + 6] = 0x80;
  dec_base[4 + 28 + 5] = 1;
  dec_base[4 + 28 + 6] = 0x80;
  if (extended)
    b.insert(b.end(), dec_ext, dec_ext + sizeof dec_ext);
  else
    b.insert(b.end(), dec_base, dec_base + sizeof dec_base);
  return b;
}

std::vector<u8> with_header(const std::vector<u8>& body, u32 rows, u16 cols, u8 flags) {
  const u32 total = static_cast<u32>(15 + body.size());
  std::vector<u8> p(15);
  std::memcpy(p.data(), &rows, 4);
  std::memcpy(p.data() + 4, &cols, 2);
  std::memcpy(p.data() + 6, &total, 4);
  std::memcpy(p.data() + 10, &total, 4);
  p[14] = flags;
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int LOADED = (cpr_dll_init(CPR_LOAD_ZLIB), 0);
  (void)LOADED;
  if (size == 0) return 0;
  const u32 road = data[0] % 6;
  std::vector<u8> pkg(data + 1, data + size);
  u32 capacity = 0;
  if (pkg.size() >= 4) {
    u32 rows;
    std::memcpy(&rows, pkg.data(), 4);
    if (rows > MAX_CAPACITY) capacity = MAX_CAPACITY;
  }
  rt_memobj mem{};
  mem.alloc = fz_alloc;
  mem.free = fz_free;
  mem.ctx = &mem;
  mem.kind = RT_MEMOBJ_POOL;
  qzenv env{};
  env.sess_id = -1;
  i32 err = 0;
  bdta3_stream_ctx ctx{};
  bdta3* b = nullptr;
  switch (road) {
    case 0:
    case 1:
      b = bdta3_unpack_low_sized(&env, &mem, pkg.data(), pkg.size(), capacity, road == 0, &err);
      break;
    case 2:
      b = bdta3_unpack_sized(&env, &mem, pkg.data(), pkg.size(), capacity, &err, &ctx);
      break;
    default: {
      const bool stream = road == 5;
      std::vector<u8> first;
      if (stream) {
        const std::vector<u8> body = {7, 8, 3, 1, 0, 0, 0, 2, 0, 0, 0, 3, 5, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
        first = with_header(body, 2, 2, 2);
      } else {
        first = with_header(first_plain(road == 3), 2, 3, 0);
      }
      b = stream ? bdta3_unpack_sized(&env, &mem, first.data(), first.size(), MAX_CAPACITY, &err, &ctx)
                 : bdta3_unpack_low_sized(&env, &mem, first.data(), first.size(), MAX_CAPACITY, road == 3, &err);
      if (b == nullptr) std::abort();
      const u32 rows = b->n_rows;
      const i32 rc = stream ? bdta3_unpack_with_bdta_sized(&env, &mem, b, pkg.data(), pkg.size(), rows, MAX_CAPACITY, &ctx)
                            : bdta3_unpack_with_bdta_low_sized(&env, &mem, b, pkg.data(), pkg.size(), rows,
                                                               MAX_CAPACITY, road == 3);
      if (rc > 0 || (rc < 0 && b->n_rows != rows)) std::abort();
    }
  }
  if (b == nullptr && err > 0) std::abort();
  bdta3_free2(&env, &mem, b);
  bdta3_mem_free(&env, &mem, ctx.buf);
  if (!g_live.empty()) std::abort();  // everything went back
  return 0;
}
