// BFILE handles: a directory alias and a file name kept in the server's
// code page, the server's id of a fetched value and the server it came
// from.  Construct fills the names of a fresh value, get-name gives them
// back in the client's code page, read fetches the file's bytes through
// the handle's server in pieces of at most 31,616 bytes.
#include "dpi/result/dpi_bfile.h"
#include "dpi/core/dpi_fail.h"

#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_hhead.h"
#include "dpi/con/dpi_link.h"
#include "dpi/core/dpi_cnvt.h"
#include "dpi/result/dpi_lob_cmd.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/msgbuf.h"
#include "qz/errcodes.h"
#include "qz/mem.h"

namespace {

constexpr u32 DIR_MAX = 128;
constexpr u32 FILE_MAX = 256;
// Room for a name after any conversion (at most four bytes a character).
constexpr u32 CNVT_ROOM = 4 * FILE_MAX + 4;

// One name into its field (max bytes and a terminator) in the server's
// code page: 0, or -70023 for a text that cannot be converted or is too
// long once converted.  A name that is not valid in the client's code page,
// or has a character the server's lacks, would be replaced or copied as it
// is and name another file: it does not convert, whatever CHAR_CHECK says.
i32 put_name(dpi_bfile* bf, const udbyte* text, char* field, u32 max) {
  field[0] = '\0';
  const u64 len = text == nullptr ? 0 : std::strlen(reinterpret_cast<const char*>(text));
  if (len == 0) return 0;
  if (len > CNVT_ROOM) return DPI_ERR_INVALID_PARAM_VALUE;  // too long in any code page
  const dpi_cnvt_info& c = bf->con->cnvt;
  if (dpi_text_converts(c.send_mode, c.local_code, c.svr_code, text, len) == 0) return DPI_ERR_INVALID_PARAM_VALUE;
  char out[CNVT_ROOM];
  u32 n = 0;
  const i32 rc = dpi_cnvt_text(c.send_mode, c.local_code, c.svr_code, text, static_cast<u32>(len), out, sizeof out, &n);
  if (rc != 0 || n > max) return DPI_ERR_INVALID_PARAM_VALUE;
  std::memcpy(field, out, n);
  field[n] = '\0';
  return 0;
}

// One stored name into the application's buffer (cap bytes with the
// terminator): 0, 1 when it was cut or only measured (70004 recorded),
// -1 for a character the server's text cuts off.
i32 get_name(dpi_bfile* bf, const char* field, udbyte* dst, udint4 cap, udint4* out_len) {
  const dpi_cnvt_info& c = bf->con->cnvt;
  const u32 len = static_cast<u32>(std::strlen(field));
  const i32 mode = c.recv_mode;
  char full[CNVT_ROOM];
  u32 full_len = 0;
  i32 rc = dpi_cnvt_text(mode, c.svr_code, c.local_code, field, len, full, sizeof full, &full_len);
  if (rc == EC_STRING_NOT_INTEGRATED && (mode == DPI_CNVT_UTF8_TO_LOCAL || mode == DPI_CNVT_LOCAL_TO_UTF8))
    return dpi_fail(&bf->diag, &bf->con->cnvt, DPI_ERR_STR_NOT_INTEGRATED);
  if (out_len != nullptr) *out_len = full_len;
  if (cap == 0) return dpi_fail_or_warn(&bf->diag, &bf->con->cnvt, DPI_WARN_STR_TRUNCATE);
  u32 n = 0;
  rc = dpi_cnvt_text(mode, c.svr_code, c.local_code, field, len, dst, cap - 1, &n);
  dst[n] = '\0';
  if (rc == EC_WARN_STRING_TRUNCATED || n < full_len)
    return dpi_fail_or_warn(&bf->diag, &bf->con->cnvt, DPI_WARN_STR_TRUNCATE);
  return 0;
}

}  // namespace

i32 dpi_bfile_is_valid(const void* handle) {
  return hhead_magic_valid(handle, DPI_HNDL_BFILE);
}

void dpi_init_bfile(dpi_con* con, dpi_bfile* bfile) {
  std::memset(static_cast<void*>(bfile), 0, sizeof(*bfile));
  bfile->con = con;
  bfile->svr_sel = -1;
  dpi_init_diag(&bfile->diag, DPI_HNDL_BFILE, bfile);
  hhead_set_magic(bfile, DPI_HNDL_BFILE);
}

void dpi_free_bfile_low(dpi_bfile* bfile) {
  dpi_deinit_diag(&bfile->diag);
  hhead_bzero(bfile);
  hhead_release(bfile, DPI_HNDL_BFILE);
}

DPIRETURN dpi_bfile_construct_inner(dpi_bfile* bf, const udbyte* dir, const udbyte* file) {
  if (!dpi_bfile_is_valid(bf)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&bf->diag);
  if (bf->file_id != 0) return dpi_fail(&bf->diag, &bf->con->cnvt, DPI_ERR_HANDLE_STATUS);
  bf->dir[0] = '\0';
  bf->file[0] = '\0';
  i32 rc = put_name(bf, dir, bf->dir, DIR_MAX);
  if (rc == 0) rc = put_name(bf, file, bf->file, FILE_MAX);
  if (rc != 0) return dpi_fail(&bf->diag, &bf->con->cnvt, rc);
  bf->file_id = 0;
  return DSQL_SUCCESS;
}

DPIRETURN dpi_bfile_get_name_inner(dpi_bfile* bf, udbyte* dir, udint4 dir_cap, udint4* dir_len, udbyte* file,
                                   udint4 file_cap, udint4* file_len) {
  if (!dpi_bfile_is_valid(bf)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&bf->diag);
  if ((dir == nullptr && dir_cap != 0) || (file == nullptr && file_cap != 0))
    return dpi_fail(&bf->diag, &bf->con->cnvt, DPI_ERR_INVALID_PARAM_VALUE);
  const i32 a = get_name(bf, bf->dir, dir, dir_cap, dir_len);
  if (a < 0) return DSQL_ERROR;
  const i32 b = get_name(bf, bf->file, file, file_cap, file_len);
  if (b < 0) return DSQL_ERROR;
  return a == 1 || b == 1 ? DSQL_SUCCESS_WITH_INFO : DSQL_SUCCESS;
}

DPIRETURN dpi_bfile_read_inner(dpi_bfile* bf, udint8 offset, sdint2 ctype, slength count, dpointer buf, slength buf_len,
                               slength* read_len) {
  if (!dpi_bfile_is_valid(bf)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&bf->diag);
  if (offset == 0) return dpi_fail(&bf->diag, &bf->con->cnvt, DPI_ERR_DESC_INDEX);
  if (buf == nullptr || buf_len <= 0) return dpi_fail(&bf->diag, &bf->con->cnvt, DPI_ERR_INVALID_DATA_BUF);
  if (ctype != DSQL_C_BINARY) return dpi_fail(&bf->diag, &bf->con->cnvt, DPI_ERR_INVALID_CTYPE);
  if (bf->file_id == 0) return dpi_fail(&bf->diag, &bf->con->cnvt, DPI_ERR_HANDLE_STATUS);
  if (count < 0) return dpi_fail(&bf->diag, &bf->con->cnvt, DPI_ERR_INVALID_PARAM_VALUE);
  msgbuf* m = dpi_alloc_con_msgbuf(bf->con);
  if (m == nullptr) return dpi_fail(&bf->diag, &bf->con->cnvt, DPI_ERR_OUT_OF_MEMORY);
  u8* dst = static_cast<u8*>(buf);
  const i64 wanted = count == 0 ? buf_len : count;
  i64 got = 0;
  bool end = false, eof_reply = false;
  i32 rc = 0;
  for (;;) {
    i64 n = wanted - got;
    if (n > DPI_BFILE_PIECE) n = DPI_BFILE_PIECE;
    if (n > buf_len - got) n = buf_len - got;
    rc = dpi_req_read_bfile(bf, m, static_cast<i64>(offset - 1) + got, static_cast<i32>(n), 0);
    if (rc >= 0) {
      if (bf->svr_sel >= 0) m->svr_sel = bf->svr_sel;
      rc = dpi_msg(bf->con, m);
    }
    if (rc < 0) {
      rc = dpi_fail(&bf->diag, &bf->con->cnvt, rc);
      break;
    }
    i32 len = 0, len2 = 0;
    u8 last = 0;
    const i64 room = buf_len - got;
    rc = dpi_resp_read_bfile(bf, m, dst + got, room > UINT32_MAX ? UINT32_MAX : static_cast<u32>(room), &len, &len2,
                             &last);
    if (rc == 100) {
      end = eof_reply = true;
      break;
    }
    if (rc != 0 && rc != 1) break;
    got += len;
    eof_reply = false;
    if (last != 0) end = true;
    // An empty piece that does not end the file ends the loop too (a
    // server repeating it would otherwise be asked forever).
    if (end || got >= wanted || got >= buf_len || len == 0) break;
  }
  dpi_release_con_msgbuf(bf->con, m);
  if (read_len != nullptr) *read_len = got;
  if (rc < 0) return DSQL_ERROR;
  if (end) return eof_reply ? DSQL_NO_DATA : DSQL_SUCCESS;
  dpi_fail_or_warn(&bf->diag, &bf->con->cnvt, DPI_WARN_STR_TRUNCATE);
  return DSQL_SUCCESS_WITH_INFO;
}
