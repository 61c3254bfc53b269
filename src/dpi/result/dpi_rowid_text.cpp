// ROWIDs an application handles itself: the 12-byte binary form built from
// node, partition and row, its 18-character text and the way back.  The
// zero and the undefined ROWID have the empty text.
#include "dpi/result/dpi_rowid_text.h"

#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/wire/dpi_codes.h"
#include "qz/xdec.h"
#include "qzdpi.h"

namespace {

// Packs node, partition and row into 12 big-endian bytes and converts that form to and from 18
// base64 characters. Each entry first passes its handle through enter, which clears the old
// diagnostics, then checks its arguments and only then writes to the caller's buffer. The two
// conversions also answer a length query when the output buffer is NULL, and out_len is required
// only then.
constexpr u32 BIN_LEN = 12;
constexpr u32 TEXT_LEN = 18;
constexpr u64 ROW_MAX = (1ull << 48) - 1;

// -2 for a handle that is no connection; else the diagnostics cleared.
dpi_con* enter(dhcon handle) {
  auto* con = static_cast<dpi_con*>(handle);
  if (con == nullptr || hhead_magic_valid(con, DPI_HNDL_CON) == 0) return nullptr;
  dpi_diag_clear(&con->diag);
  return con;
}

bool is_empty_rowid(const u8* b) {
  static const u8 ZERO[BIN_LEN] = {};
  static const u8 UNDEFINED[BIN_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return std::memcmp(b, ZERO, BIN_LEN) == 0 || std::memcmp(b, UNDEFINED, BIN_LEN) == 0;
}

}  // namespace

i16 dpi_build_rowid_inner(dhcon handle, i32 node, i64 partition, u64 row, void* buf, u32 buf_len, u32* out_len) {
  dpi_con* con = enter(handle);
  if (con == nullptr) return DSQL_INVALID_HANDLE;
  // With row at least 1 and partition at most 65534, a built ROWID can be neither all zero nor all
  // 0xFF, the two forms is_empty_rowid treats as empty.
  if (node < -1 || node > 65535 || partition < -1 || partition > 65534 || row < 1 || row > ROW_MAX ||
      buf == nullptr || buf_len < BIN_LEN || out_len == nullptr)
    return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_ARG);
  // -1 is stored as 0, so node -1 and node 0 give the same bytes; the same holds for the
  // partition.
  const u32 n = node < 0 ? 0u : static_cast<u32>(node);
  const u32 p = partition < 0 ? 0u : static_cast<u32>(partition);
  u8* b = static_cast<u8*>(buf);
  // High byte first: node 258 is stored as 01 02, and partition 65534 below as 00 00 FF FE.
  b[0] = static_cast<u8>(n >> 8);
  b[1] = static_cast<u8>(n);
  for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<u8>(p >> (24 - 8 * i));
  for (int i = 0; i < 6; ++i) b[6 + i] = static_cast<u8>(row >> (40 - 8 * i));
  *out_len = BIN_LEN;
  return DSQL_SUCCESS;
}

i16 dpi_rowid_to_char_inner(dhcon handle, const void* rowid, u32 rowid_len, char* buf, u32 buf_len, u32* out_len) {
  dpi_con* con = enter(handle);
  if (con == nullptr) return DSQL_INVALID_HANDLE;
  if (rowid == nullptr || rowid_len != BIN_LEN) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_ARG);
  const u8* b = static_cast<const u8*>(rowid);
  const u32 n = is_empty_rowid(b) ? 0 : TEXT_LEN;
  if (buf == nullptr) {
    // The length reported leaves out the terminator, so the caller must allocate one byte more
    // than it.
    if (out_len == nullptr) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_IND_PTR);
    *out_len = n;
    return DSQL_SUCCESS;
  }
  // The buffer must hold 19 bytes even for an empty ROWID, which writes only the terminator.
  if (buf_len < TEXT_LEN + 1) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_STR_LEN);
  if (n != 0 && qzrd_base64_from_qzrd_bin(b, BIN_LEN, buf, buf_len) != static_cast<i32>(TEXT_LEN))
    return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_ARG);
  buf[n] = '\0';
  if (out_len != nullptr) *out_len = n;
  return DSQL_SUCCESS;
}

i16 dpi_char_to_rowid_inner(dhcon handle, const char* text, u32 text_len, void* buf, u32 buf_len, u32* out_len) {
  dpi_con* con = enter(handle);
  if (con == nullptr) return DSQL_INVALID_HANDLE;
  // Only 18 characters are accepted, so the empty text of a zero or undefined ROWID does not
  // convert back.
  if (text == nullptr || text_len != TEXT_LEN) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_ARG);
  if (buf == nullptr) {
    // A length query does not decode the text, so it succeeds even for characters that the
    // conversion would reject.
    if (out_len == nullptr) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_IND_PTR);
    *out_len = BIN_LEN;
    return DSQL_SUCCESS;
  }
  if (buf_len < BIN_LEN) return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_ARG);
  // Decoding goes to a local array so that a failed conversion leaves the caller's buffer as it
  // was.
  u8 bin[BIN_LEN];
  if (qzrd_base64_to_qzrd_bin(text, text_len, bin, BIN_LEN) != static_cast<i32>(BIN_LEN))
    return dpi_fail(&con->diag, &con->cnvt, DPI_ERR_INVALID_CVT_STR);
  std::memcpy(buf, bin, BIN_LEN);
  if (out_len != nullptr) *out_len = BIN_LEN;
  return DSQL_SUCCESS;
}
