// Bytes and hexadecimal text into BINARY (padded with zero bytes to the
// declared length), VARBINARY and BLOB columns.  Every member checks that
// what it writes fits dst_cap.
#include "qz/charset.h"
#include "qz/mem.h"

#include "dpi/conv/c2d.h"

namespace {

constexpr u64 HEX_TEXT_MAX = 65534;
constexpr u64 BLOB_STACK_TEXT = 2048;

u64 declared_of(const dpi_dtype* t) {
  return t->prec > 0 ? static_cast<u64>(t->prec) : 0;
}

// Bytes into BINARY (pad) or VARBINARY.
i32 put_bytes(const void* bytes, u64 n, bool pad, u8* dst, u64 cap, const dpi_dtype* dtype, u64* dst_len) {
  const u64 declared = declared_of(dtype);
  if (n > declared) return DPI_ERR_STR_TRUNC;
  const u64 out = pad ? declared : n;
  if (out > cap) return DPI_ERR_STR_TRUNC;
  if (pad) std::memset(dst, 0, declared);
  if (n > 0) std::memcpy(dst, bytes, n);
  *dst_len = out;
  return 0;
}

i32 hex_value(u32 c) {
  if (c >= '0' && c <= '9') return static_cast<i32>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<i32>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<i32>(c - 'A' + 10);
  return -1;
}

// Hexadecimal text of n characters read by at(i): a "0x" prefix counts
// only in a text of 3 characters or more; an odd count of digits reads
// with a leading 0.  hex_digits gives the position of the first digit and
// the digit count, or false for a character that is not a hex digit;
// hex_decode writes (digits + 1) / 2 bytes.
template <typename At>
bool hex_digits(At at, u64 n, u64* first, u64* digits) {
  *first = n >= 3 && at(0) == '0' && (at(1) == 'x' || at(1) == 'X') ? 2 : 0;
  for (u64 i = *first; i < n; ++i)
    if (hex_value(at(i)) < 0) return false;
  *digits = n - *first;
  return true;
}

template <typename At>
void hex_decode(At at, u64 first, u64 digits, u8* out) {
  u64 i = first, k = 0;
  if (digits & 1) out[k++] = static_cast<u8>(hex_value(at(i++)));
  for (; i < first + digits; i += 2) out[k++] = static_cast<u8>(hex_value(at(i)) << 4 | hex_value(at(i + 1)));
}

template <typename At>
i32 hex_into_low(At at, u64 n, bool pad, u8* dst, u64 cap, const dpi_dtype* dtype, u64* out_len) {
  u64 first = 0, digits = 0;
  if (!hex_digits(at, n, &first, &digits)) return DPI_ERR_CONVERT;
  const u64 bytes = (digits + 1) / 2;
  const u64 declared = declared_of(dtype);
  if (bytes > declared) return DPI_ERR_STR_TRUNC;
  const u64 out = pad ? declared : bytes;
  if (out > cap) return DPI_ERR_STR_TRUNC;
  if (pad) std::memset(dst, 0, declared);
  hex_decode(at, first, digits, dst);
  *out_len = out;
  return 0;
}

// Hexadecimal application text into BINARY or VARBINARY.  UTF-16 text is
// read unit by unit (a unit beyond ASCII is no hex digit), after checking
// that it converts into the client code page.
i32 hex_into(bool pad, DPI_C2D_ARGS) {
  const u64 len = static_cast<u64>(src_len);
  const u8* b = static_cast<const u8*>(src);
  u64 out = 0;
  i32 rc;
  if (dpi_ctx_utf16(ctx)) {
    u64 n = 0;
    if (qz_get_utf16_to_local_byte_num(src, len, ctx->code->local_code, &n) != 0 || n > HEX_TEXT_MAX)
      return DPI_ERR_CONVERT;
    rc = hex_into_low([b](u64 i) { return static_cast<u32>(dpi_load<u16>(b + 2 * i)); }, len / 2, pad, dst, dst_cap,
                      dtype, &out);
  } else {
    if (len > HEX_TEXT_MAX) return DPI_ERR_STR_TRUNC;
    rc = hex_into_low([b](u64 i) { return static_cast<u32>(b[i]); }, len, pad, dst, dst_cap, dtype, &out);
  }
  return rc != 0 ? rc : dpi_c2d_done(out, src_len, dst_len, src_used, src_used2);
}

}  // namespace

QZ_API i32 dpi_cbin2dbin(DPI_C2D_ARGS) {
  (void)ctx;
  const i32 rc = put_bytes(src, static_cast<u64>(src_len), true, dst, dst_cap, dtype, dst_len);
  return rc != 0 ? rc : dpi_c2d_done(*dst_len, src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cbin2dvbin(DPI_C2D_ARGS) {
  (void)ctx;
  const i32 rc = put_bytes(src, static_cast<u64>(src_len), false, dst, dst_cap, dtype, dst_len);
  return rc != 0 ? rc : dpi_c2d_done(*dst_len, src_len, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cchr2dbin(DPI_C2D_ARGS) {
  return hex_into(true, src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}

QZ_API i32 dpi_cchr2dvbin(DPI_C2D_ARGS) {
  return hex_into(false, src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
}

// Bytes into a BLOB.  A class stored as BLOB (scale 5) takes only a class
// value blob matching the column's type, which the object types check;
// until they exist such a column cannot be written from bytes.
QZ_API i32 dpi_cbin2dblob(DPI_C2D_ARGS) {
  if (dtype->scale == 5) return dpi_cbin2dblob_cls(src, src_len, dst, dst_cap, dtype, ctx, dst_len, src_used, src_used2);
  const u64 n = static_cast<u64>(src_len);
  if (n > dst_cap) return DPI_ERR_STR_TRUNC;
  if (n > 0) std::memcpy(dst, src, n);
  return dpi_c2d_done(n, src_len, dst_len, src_used, src_used2);
}

// Hexadecimal text into a BLOB (dpi_char_to_binary: an optional 0x, an odd
// count with a leading 0); text that is not hex or does not fit dst_cap
// gives -70013.  UTF-16 text is taken in the client code page: up to 2,048
// bytes in a local buffer, beyond that in a block of the client allocator.
QZ_API i32 dpi_cchr2dblob(DPI_C2D_ARGS) {
  (void)dtype;
  const u64 len = static_cast<u64>(src_len);
  const char* text = static_cast<const char*>(src);
  u64 n = len, chars = len;
  char local[BLOB_STACK_TEXT];
  char* heap = nullptr;
  if (dpi_ctx_utf16(ctx)) {
    if (qz_get_utf16_to_local_byte_num(src, len, ctx->code->local_code, &n) != 0) return DPI_ERR_CONVERT;
    char* buf = local;
    if (n > BLOB_STACK_TEXT) {
      buf = heap = static_cast<char*>(di_malloc(&dpi_mem_mgmt, n, __FILE__, __LINE__));
      if (heap == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    }
    u64 used = 0, written = 0;
    if (qz_Utf16ToLocal(src, len, ctx->code->local_code, buf, n, &chars, &used, &written) != 0) {
      if (heap != nullptr) di_free(&dpi_mem_mgmt, heap);
      return DPI_ERR_CONVERT;
    }
    text = buf;
    n = written;
  }
  i64 out = 0;
  const i32 rc = dpi_char_to_binary(text, static_cast<i64>(n), dst, static_cast<i64>(dst_cap), &out);
  if (heap != nullptr) di_free(&dpi_mem_mgmt, heap);
  if (rc != DPI_SUCCESS) return DPI_ERR_CONVERT;
  *dst_len = static_cast<u64>(out);
  *src_used = chars;
  *src_used2 = len;
  return DPI_SUCCESS;
}
