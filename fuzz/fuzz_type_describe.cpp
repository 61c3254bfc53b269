// Object type trees read from arbitrary describe forms (copied to a block
// of exactly their size).  A tree that is read must write its parameter
// form and signature, copy into an equal tree with the same bytes, and
// judge the rest of the input as a foreign signature; everything is freed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dpi/conv/dpi_obj_type.h"
#include "dpi/wire/dpi_codes.h"

namespace {

u8* form_of(const dpi_dtype* t, bool sig, u32* len) {
  *len = sig ? dpi_calc_type_desc_len(t) : dpi_type_pack_to(1, t, nullptr, 0);
  u8* b = static_cast<u8*>(std::malloc(*len + 1));
  const u32 n = sig ? dpi_get_type_desc(t, b) : dpi_type_pack_to(1, t, b, *len);
  if (n != *len) __builtin_trap();
  return b;
}

void same_bytes(const dpi_dtype* a, const dpi_dtype* b, bool sig) {
  u32 la, lb;
  u8* x = form_of(a, sig, &la);
  u8* y = form_of(b, sig, &lb);
  if (la != lb || std::memcmp(x, y, la) != 0) __builtin_trap();
  std::free(x);
  std::free(y);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  u8* in = static_cast<u8*>(std::malloc(size == 0 ? 1 : size));
  if (size != 0) std::memcpy(in, data, size);
  dpi_dtype t;
  u32 off = 0;
  const i32 rc = dpi_type_unpack(in, static_cast<u32>(size), &off, &t);
  if (rc != DPI_SUCCESS) {
    if (t.obj_type != nullptr || off != 0) __builtin_trap();
  } else {
    if (off > size) __builtin_trap();
    dpi_dtype copy;
    if (dpi_copy_dtype_with_new_desc(&copy, &t) != DPI_SUCCESS) __builtin_trap();
    if (dpi_type_is_same(&copy, &t) != 1) __builtin_trap();
    same_bytes(&copy, &t, false);
    same_bytes(&copy, &t, true);
    for (i32 n = -1; n < 4; ++n) (void)dpi_get_obj_nth_fld_type(&t, n);
    (void)dpi_can_adjust_obj_data(in + off, static_cast<u32>(size - off), &t, 1);
    u32 len;
    u8* sig = form_of(&t, true, &len);
    (void)dpi_can_adjust_obj_data(sig, len, &copy, 2);
    std::free(sig);
    dpi_free_type_desc(&copy);
    dpi_free_type_desc(&t);
  }
  std::free(in);
  return 0;
}
