// Application values towards the database on arbitrary bytes: the value,
// its application type and length (exact, NUL-terminated or another
// negative length), the column type (precision, scale, interval word), the
// room for the stored value and the context's settings all come from the
// input.  The source block holds exactly the bytes given (and never less
// than a fixed-size type's size, as the caller's contract asks); the
// destination block is exactly dst_cap bytes, so any overread or overflow
// is caught, and a stored value longer than dst_cap is a failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_conv_util.h"

namespace {

using namespace fuzz_conv;

// Lengths besides the exact one: NUL-terminated (-3) and two the callers
// never pass.
constexpr i64 NEG_LENS[] = {-3, -1, -5};
constexpr size_t DEFAULT_ROOM = sizeof(dpi_interval_t);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t HEAD = 8;
  if (size < HEAD || size - HEAD > 70000) return 0;
  const size_t n_dt = N_DTYPES, n_ct = N_CTYPES;
  const dpi_ctype ctype = CTYPES[data[0] % n_ct];
  dpi_dtype dtype{};
  dtype.type = DTYPES[data[1] % n_dt];
  dtype.prec = data[6] | (data[2] & 0x0F) << 8;
  dtype.scale = data[7] | (data[2] >> 4) << 8;
  const u8 f = data[3], g = data[5];
  conns& c = the_conns();
  dpi_cnvt_ctx ctx = (f & 1) ? c.lent[(f >> 1) & 1] : c.plain[(f >> 1) & 1];
  if (f & 4) ctx.app_code = 12;
  ctx.client_compat = (f >> 3) % 3 == 0 ? 0 : 6 + (f >> 3) % 3;
  ctx.char_trunc = (f >> 5) & 1;
  ctx.char_check = (f >> 6) & 1;
  ctx.space_trunc = f >> 7;
  ctx.compat_switch = g & 1;
  const u64 dst_cap = static_cast<u64>(data[4]) << (((g >> 1) & 3) * 2);

  // The source: the bytes given, three zero bytes after them (a terminator
  // of either width) when the length says NUL-terminated, zero-filled up
  // to a fixed-size type's size (DSQL_C_DEFAULT: the largest application
  // structure, since the matrix picks the structure by column type).
  const size_t len = size - HEAD;
  const u32 mode = (g >> 3) & 3;
  const i64 src_len = mode < 3 ? static_cast<i64>(len) : NEG_LENS[(g >> 5) % 3];
  size_t room = len + (src_len == -3 ? 3 : 0);
  const size_t fix = ctype == DSQL_C_DEFAULT ? DEFAULT_ROOM : static_cast<size_t>(dpi_get_fix_ctype_len(ctype));
  if (room < fix) room = fix;
  std::unique_ptr<u8[]> src(new u8[room]);
  std::memset(src.get(), 0, room);
  if (len > 0) std::memcpy(src.get(), data + HEAD, len);
  if (bfile_handle_pair(dtype, ctype) && room >= sizeof(void*)) {
    dpi_bfile* b = the_bfile();
    std::memcpy(src.get(), &b, sizeof b);
  }

  std::unique_ptr<u8[]> dst(new u8[dst_cap]);
  u64 dst_len = 0, used = 0, used2 = 0;
  const i32 rc = dpi_ctype2dtype(src.get(), src_len, ctype, dst.get(), dst_cap, &dtype, &ctx, &dst_len, &used, &used2);
  if (rc >= 0 && dst_len > dst_cap) abort();
  return 0;
}
