// Number, hex and ROWID text parsers on arbitrary bytes, and the shortest
// double text read back to the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calc/fp_text.h"
#include "calc/nbin.h"
#include "calc/qzrd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char dec_char = (data[0] & 1) ? ',' : '.';
  const char* text = reinterpret_cast<const char*>(data + 1);
  const u32 len = static_cast<u32>(size - 1);
  // Exactly len bytes are readable: copy to a heap block of that size so
  // that any overread is caught.
  std::vector<char> exact(text, text + len);
  const char* t = exact.empty() ? "" : exact.data();

  double d = 0;
  const i32 rc = qz_double_from_char_with_nls(t, len, &d, data[0] >> 7, dec_char);
  if (rc != 0 && rc != 109 && rc != -6128 && rc != -6102) abort();
  qz_double_special_from_str(1, t, len, &d);

  std::vector<u8> out(len / 2 + 8);
  u32 n = 0;
  nbin_from_char_ex(t, len, out.data(), static_cast<u32>(out.size()), data[0] & 2);
  nbin_from_char_ex2(t, len, data[0] & 2, out.data(), static_cast<u32>(out.size()), &n);
  if (len > 0) nbin_from_char_low_with_len(t, len, out.data(), static_cast<u32>(out.size()), &n);
  i64 v = 0;
  nbin_to_lint64(reinterpret_cast<const u8*>(t), len, &v);

  u8 bin[QZRD_BIN_LEN];
  if (qzrd_base64_to_qzrd_bin(t, len, bin, sizeof bin) == QZRD_BIN_LEN) {
    char back[QZRD_TEXT_LEN];
    if (qzrd_base64_from_qzrd_bin(bin, sizeof bin, back, sizeof back) != QZRD_TEXT_LEN) abort();
    if (std::memcmp(back, t, QZRD_TEXT_LEN) != 0) abort();
  }

  if (len >= 8) {
    double x;
    std::memcpy(&x, t, sizeof x);
    // Buffers of exactly the documented sizes: a longer text is an overflow.
    char buf[QZ_DOUBLE_SHORTEST_BUF_LEN];
    qz_double_to_shortest_decimal_buf('.', buf, x);
    if (std::isfinite(x) && std::strtod(buf, nullptr) != x) abort();
    char fixed[QZ_DOU2CHAR_BUF_LEN];
    if (qz_dou2char(1, fixed, x) < 0) abort();
    float f;
    std::memcpy(&f, t, sizeof f);
    char fbuf[QZ_FLOAT_SHORTEST_BUF_LEN];
    qz_float_to_shortest_decimal_buf('.', fbuf, f);
    if (std::isfinite(f) && std::strtof(fbuf, nullptr) != f) abort();
  }
  return 0;
}
