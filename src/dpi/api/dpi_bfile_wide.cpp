// The UTF-16 BFILE calls: the directory alias (at most 128 bytes) and file
// name (at most 256 bytes) converted directly between UTF-16 and the
// server's code page, with no local text in between.
#include <cstring>

#include "dpi/api/dpi_wide.h"
#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_cnvt.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/core/dpi_text_zero.h"
#include "dpi/result/dpi_bfile.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/wire/dpi_codes.h"
#include "qz/charset.h"
#include "qz/errcodes.h"
#include "qz/util.h"

namespace {

constexpr u32 DIR_MAX = 128;
constexpr u32 FILE_MAX = 256;

// One UTF-16 name into its field: 0, -70047 when a zero unit lies inside
// its given length (the field ends at its first NUL), or -70023 when it
// cannot be converted or is too long once converted.
i32 put_name(const dpi_bfile* bf, const udbyte* text, i64 len, char* field, u32 max) {
  field[0] = '\0';
  if (text == nullptr) return 0;
  u64 n = len == -3 ? qz_mb_len(text, 1) : static_cast<u64>(len < 0 ? 0 : len);
  n &= ~static_cast<u64>(1);
  if (n == 0) return 0;
  if (dpi_text_has_zero(text, n, 2) != 0) return DPI_ERR_INVALID_STR_LEN;
  u64 size = 0;
  const i32 cp = bf->con->cnvt.svr_code;
  // An unpaired surrogate or a character the server's code page lacks
  // would be replaced: the name does not convert.
  if (dpi_utf16_converts(text, n, cp) == 0) return DPI_ERR_INVALID_PARAM_VALUE;
  if (qz_get_utf16_to_local_byte_num(text, n, cp, &size) != 0 || size > max) return DPI_ERR_INVALID_PARAM_VALUE;
  u64 chars = 0, used = 0, written = 0;
  if (qz_Utf16ToLocal(text, n, cp, field, max, &chars, &used, &written) != 0) return DPI_ERR_INVALID_PARAM_VALUE;
  field[written] = '\0';
  return 0;
}

}  // namespace

DPIRETURN dpi_bfile_constructW(dhbfile bfile, udbyte* dir, sdint4 dir_len, udbyte* file, sdint4 file_len) {
  const dpi_use use(bfile, DPI_HNDL_BFILE);
  auto* bf = static_cast<dpi_bfile*>(bfile);
  if (!dpi_bfile_is_valid(bf)) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&bf->diag);
  bf->dir[0] = '\0';
  bf->file[0] = '\0';
  if (bf->file_id != 0) return use.done(dpi_fail_or_warn(&bf->diag, &bf->con->cnvt, DPI_ERR_HANDLE_STATUS));
  i32 rc = put_name(bf, dir, dir_len, bf->dir, DIR_MAX);
  if (rc == 0) rc = put_name(bf, file, file_len, bf->file, FILE_MAX);
  if (rc != 0) {
    bf->dir[0] = '\0';
    bf->file[0] = '\0';
    return use.done(dpi_fail_or_warn(&bf->diag, &bf->con->cnvt, rc));
  }
  bf->file_id = 0;
  return use.done(DSQL_SUCCESS);
}

DPIRETURN dpi_bfile_get_nameW(dhbfile bfile, udbyte* dir, udint4 dir_cap, udint4* dir_len, udbyte* file,
                              udint4 file_cap, udint4* file_len) {
  const dpi_use use(bfile, DPI_HNDL_BFILE);
  auto* bf = static_cast<dpi_bfile*>(bfile);
  if (!dpi_bfile_is_valid(bf)) return use.done(DSQL_INVALID_HANDLE);
  dpi_diag_clear(&bf->diag);
  if (dir == nullptr || file == nullptr || dir_cap < 2 || file_cap < 2)
    return use.done(dpi_fail_or_warn(&bf->diag, &bf->con->cnvt, DPI_ERR_INVALID_PARAM_VALUE));
  const i32 cp = bf->con->cnvt.svr_code;
  const char* names[2] = {bf->dir, bf->file};
  u64 sizes[2] = {0, 0};
  for (int i = 0; i < 2; ++i)
    if (qz_get_local_to_utf16_byte_num(names[i], std::strlen(names[i]), cp, &sizes[i]) != 0)
      return use.done(dpi_fail_or_warn(&bf->diag, &bf->con->cnvt, DPI_ERR_STR_NOT_INTEGRATED));
  if (dir_len != nullptr) *dir_len = static_cast<udint4>(sizes[0]);
  if (file_len != nullptr) *file_len = static_cast<udint4>(sizes[1]);
  udbyte* bufs[2] = {dir, file};
  const udint4 caps[2] = {dir_cap, file_cap};
  bool cut = false;
  for (int i = 0; i < 2; ++i) {
    u64 wlen = 0;
    if (dpi_wide_to_utf16(names[i], std::strlen(names[i]), cp, bufs[i], caps[i], &wlen) == 0) continue;
    dpi_fail_or_warn(&bf->diag, &bf->con->cnvt, DPI_WARN_STR_TRUNCATE);
    cut = true;
  }
  return use.done(cut ? DSQL_SUCCESS_WITH_INFO : DSQL_SUCCESS);
}
