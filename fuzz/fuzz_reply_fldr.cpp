// Bulk-loader replies: table, index, column, column-function and MPP
// information, LOB puts and intervals, under every receive mode.  Input:
// u8 settings (bits 5..7 the command, bit 0 a UTF-8 client), u8 level,
// reply.
#include "charset/code_page.h"
#include "dpi/stmt/dpi_fldr.h"
#include "fuzz_stmt_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_stmt f;
  static u8 dst[4096];
  if (size < 2) return 0;
  f.begin(data[0], data[1]);
  // Done after begin, which is given the same settings byte, so that this code page is the one in
  // force; the conversion modes must be updated whenever a code page changes.
  if ((data[0] & 1) != 0) {
    f.con->cnvt.local_code = PG_UTF8;
    dpi_cnvt_update_modes(&f.con->cnvt);
  }
  // Runs from 64 to 64 + 255 * 8 = 2104, so the capacity told to the parsers stays below the 4096
  // bytes of dst while small ones are tried as well.
  const u32 cap = 64u + data[1] * 8u;
  u32 len = 0;
  i32 h = 0;
  i16 hdr[5];
  char msg[DPI_MSG_TEXT_BUF];
  u8 loc[29];
  // A first byte of 0xA1 gives 5, the index information, with the UTF-8 client from bit 0. Values
  // 6 and 7 both reach the interval reply.
  switch (data[0] >> 5) {
    case 0:
      fuzz_stmt_run(f, 53, data + 2, size - 2,
                    [&] { dpi_resp_fldr_get_tab_info(f.con, f.buf, &f.con->diag, hdr, dst, cap, &len); });
      break;
    case 1:
      fuzz_stmt_run(f, 120, data + 2, size - 2,
                    [&] { dpi_resp_fldr_get_col_info(f.con, f.buf, &f.con->diag, dst, cap, &len); });
      break;
    case 2:
      // The one parser here that gets neither dst nor cap; its result goes to the 29-byte loc.
      fuzz_stmt_run(f, 63, data + 2, size - 2, [&] { dpi_resp_fldr_lob_put(f.con, f.buf, &f.con->diag, loc); });
      break;
    case 3:
      fuzz_stmt_run(f, 121, data + 2, size - 2,
                    [&] { dpi_resp_fldr_col_fun_info(f.con, f.buf, msg, dst, cap, &len); });
      break;
    case 4:
      fuzz_stmt_run(f, 112, data + 2, size - 2,
                    [&] { dpi_resp_fldr_get_tab_mpp_info(f.con, f.buf, &f.con->diag, dst, cap, &len); });
      break;
    case 5:
      fuzz_stmt_run(f, 122, data + 2, size - 2,
                    [&] { dpi_resp_fldr_get_index_info(f.con, f.buf, &f.con->diag, &h, dst, cap, &len); });
      break;
    default:
      fuzz_stmt_run(f, 64, data + 2, size - 2, [&] { dpi_resp_interval(f.con, f.buf, msg, dst, cap, &len); });
      break;
  }
  f.end();
  return 0;
}
