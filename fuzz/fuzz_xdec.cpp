// Decimal parsers on arbitrary bytes: number text in every mode, and stored
// forms as they come from records and server replies.  Whatever parses
// must be a valid stored form whose texts read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calc/xdec.h"
#include "calc/xdec_cnvt.h"

namespace {

void check_value(const xdec& v) {
  if (xdec_validate(v.value, v.len) != 0) abort();
  char buf[256];
  i32 len = 0;
  if (xdec_to_char2(&v, buf, 250, &len) != 0) abort();
  xdec back;
  if (xdec_from_char(&back, buf, len) != 0) abort();
  if (back.len != v.len || std::memcmp(back.value, v.value, v.len) != 0) abort();
  char e[XDEC_EXP_TEXT_MAX + 1];
  if (xdec_to_char(&v, e, XDEC_EXP_TEXT_MAX, &len) != 0) abort();
  if (xdec_from_char(&back, e, len) != 0 || std::memcmp(back.value, v.value, v.len) != 0) abort();
  // Text at a declared scale: "0", or exactly scale fraction characters,
  // reading back to the value rounded at that scale.
  for (i32 scale : {1, 4, 17, 38}) {
    char z[128];
    if (xdec_to_char_with_zero(nullptr, &v, z, 120, 38, scale, '.', &len) != 0) continue;
    const char* dot = static_cast<const char*>(std::memchr(z, '.', static_cast<size_t>(len)));
    if (dot == nullptr ? std::strcmp(z, "0") != 0 : z + len - dot - 1 != scale) abort();
    xdec rounded;
    if (xdec_round(&v, 0, scale, &rounded) != 0 || xdec_from_char(&back, z, len) != 0) abort();
    if (xdec_cmp(&back, &rounded) != 0) abort();
  }
  i64 x;
  xdec_get_int64(&v, &x);
  i32 code;
  xdec_get_double(nullptr, &v, &code, 1);
}

// A computed value: valid as above, its counts those its stored form gives,
// and the zero byte after the stored form.
void check_result(const xdec& v) {
  check_value(v);
  xdec t = v;
  xdec_set_len_prec(&t);
  if (t.ndigits != v.ndigits || t.rscale != v.rscale || v.value[v.len] != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const i32 mode = data[0] % 3;
  const char dc = (data[0] & 4) ? ',' : '.';
  // Exactly size - 1 readable bytes, so that any overread is caught.
  std::vector<char> text(data + 1, data + size);
  const char* t = text.empty() ? "" : text.data();
  xdec v;
  i32 rc = xdec_from_char_with_nls_low(&v, t, static_cast<i32>(text.size()), dc, mode);
  if (rc == 0 || rc == 109) check_value(v);

  // The same bytes as a stored form.
  std::vector<u8> bytes(data + 1, data + size);
  if (xdec_validate(bytes.data(), static_cast<i32>(bytes.size())) == 0) {
    if (xdec_move_from_nrec(nullptr, &v, bytes.data(), static_cast<i32>(bytes.size())) != 0) abort();
    check_value(v);
    xdec r, s;
    if (xdec_mul(&v, &v, &r) == 0) {
      check_result(r);
      // Operands of different weights and lengths, both signs.
      if (xdec_add(&v, &r, &s) == 0) check_result(s);
      if (xdec_sub(&v, &r, &s) == 0) check_result(s);
      if (xdec_mul(&v, &r, &s) == 0) check_result(s);
    }
    if (xdec_add(&v, &v, &r) == 0) check_result(r);
    if (xdec_div(&v, &v, &r) == 0) check_value(r);
  }
  return 0;
}
