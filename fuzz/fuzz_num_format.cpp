// Number format models: random format, NLS and numeric-character bytes
// compiled for writing and for reading; every model the writer accepts
// writes extreme and 40-digit values into a buffer of exactly the
// documented size.
//
// Input: byte 0 flags, bytes 1-2 the numeric characters, then the format
// text, an optional 0xFF and the NLS string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calc/num_fmt.h"

namespace {

// Splits the input into a format, an optional NLS string and numeric characters, then tests them
// in two independent passes. The first compiles the format for reading and for writing on a heap
// over a fixed block. The second hands the format text itself to the writer for each number in
// this table. Any return code outside the expected set aborts. Each entry must parse as a number,
// since a failed parse aborts too.
const char* const VALUES[] = {"0",
                              "1",
                              "-1",
                              "0.5",
                              "-0.001",
                              "1234.5",
                              "9.995",
                              "1e125",
                              "-1e122",
                              "1e-128",
                              "-9.999999999999999999999999999999999999999e-64",
                              "1234567890123456789012345678901234567890",
                              "-0.1234567890123456789012345678901234567890",
                              "340282366920938463463374607431768211456",
                              "3999",
                              "-2147483649"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Also keeps size - 3 from wrapping to a huge length.
  if (size < 3) return 0;
  const char num_chars[2] = {static_cast<char>(data[1]), static_cast<char>(data[2])};
  const char* rest = reinterpret_cast<const char*>(data + 3);
  const size_t n = size - 3;
  const void* sep = std::memchr(rest, 0xFF, n);
  // Only the first 0xFF separates. For the four bytes 9, 9, 0xFF, x, n is 4, flen is 2 and nlen is
  // 4 - 2 - 1 = 1. Without a separator the whole rest is format.
  const size_t flen = sep ? static_cast<size_t>(static_cast<const char*>(sep) - rest) : n;
  const size_t nlen = sep ? n - flen - 1 : 0;
  // Exact-size copies, so that any overread is caught.
  std::vector<char> fmt(rest, rest + flen);
  std::vector<char> nls(sep ? rest + flen + 1 : rest, sep ? rest + n : rest);
  // An empty vector may return a null pointer from data(), so an empty format is passed as ""
  // instead.
  const char* f = fmt.empty() ? "" : fmt.data();
  // Null means that no separator was found, which is different from an empty NLS string; the
  // writer is chosen by this below.
  const char* s = sep ? (nls.empty() ? "" : nls.data()) : nullptr;
  const char* nc = (data[0] & 1) ? num_chars : nullptr;

  for (i32 for_output = 0; for_output <= 1; ++for_output) {
    // Overlong text skips only the compile pass; the loop over the values still passes it to the
    // writer.
    if (flen > NUM_FMT_TEXT_MAX || nlen > NUM_FMT_NLS_MAX) break;
    alignas(8) static unsigned char block[NUM_FMT_HEAP_SIZE];
    mem_heap* heap = mem_heap_create_low2(nullptr, nullptr, nullptr, sizeof(block), block, __FILE__, __LINE__, 0, 0);
    num_fmt* m = nullptr;
    num_fmt_ctx* ctx = nullptr;
    const i32 rc = num_fmt_compile(nullptr, heap, f, static_cast<i32>(flen), nc, s, static_cast<i32>(nlen), for_output,
                                   &m, &ctx, nullptr);
    if (rc != 0 && rc != EC_INVALID_NUMBER_FORMAT && rc != EC_INVALID_NLS_PARAMETER_STRING) abort();
    // The model is looked at only on success, and before the heap it was compiled on is freed.
    if (rc == 0 && (m->kind < 1 || m->kind > 6)) abort();
    mem_heap_free(nullptr, heap);
  }

  std::vector<char> out(NUM_FMT_OUT_SIZE);
  for (const char* vt : VALUES) {
    xdec v;
    if (xdec_from_char(&v, vt, static_cast<i32>(std::strlen(vt))) != 0) abort();
    const i32 rc = s == nullptr ? xdec_to_char_with_fmt(nullptr, &v, out.data(), f, static_cast<i32>(flen), nc)
                                : xdec_to_char_with_nls(nullptr, &v, out.data(), f, static_cast<i32>(flen), s,
                                                        static_cast<i32>(nlen), nc);
    // These codes reject the format or the NLS string, which are the same for every value, so the
    // rest are not tried.
    if (rc == EC_INVALID_NUMBER_FORMAT || rc == EC_INVALID_NLS_PARAMETER_STRING) break;
    if (rc == 0 && std::memchr(out.data(), 0, out.size()) == nullptr) abort();
    // A value may still fail on its own as invalid or overflowing; the loop then goes on to the
    // next one.
    if (rc != 0 && rc != EC_INVALID_NUMBER && rc != EC_DATA_OVERFLOW) abort();
  }
  return 0;
}
