// LOB and BFILE replies: lengths, pieces, writes and truncations.  Input:
// u8 settings (bits 6..7 the command, bit 5 a BFILE read), u8 level, reply.
#include "dpi/result/dpi_lob_cmd.h"
#include "fuzz_stmt_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_stmt f;
  // Allocated and zeroed once, then kept for the life of the process. Fields other than con and
  // diag are not reset here between inputs, so they may carry values from an earlier one.
  static dpi_lob_locator* loc = static_cast<dpi_lob_locator*>(std::calloc(1, sizeof(dpi_lob_locator)));
  static dpi_bfile bf;
  if (size < 2) return 0;
  f.begin(data[0], data[1]);
  loc->con = f.con;
  // Both diagnostics are set up for each input, whichever command is chosen, so the release at the
  // end needs no case of its own.
  dpi_init_diag(&loc->diag, 5, loc);
  dpi_init_diag(&bf.diag, 8, &bf);
  i32 n = 0, n2 = 0;
  i64 len = 0;
  u8 end = 0, dst[64];
  switch (data[0] >> 6) {
    case 0:
      dpi_req_get_lob_len(loc, f.buf, 0);
      fuzz_stmt_run(f, 29, data + 2, size - 2, [&] { dpi_resp_get_lob_len(loc, f.buf); });
      break;
    case 1:
      // Bit 5 matters only within this command: 0x60 reads a BFILE, 0x40 a LOB.
      if ((data[0] & 0x20) != 0) {
        // The 64 asked for equals the size of dst, which the parser is given as its limit.
        dpi_req_read_bfile(&bf, f.buf, 0, 64, 0);
        fuzz_stmt_run(f, 32, data + 2, size - 2,
                      [&] { dpi_resp_read_bfile(&bf, f.buf, dst, sizeof dst, &n, &n2, &end); });
      } else {
        dpi_req_read_lob(loc, f.buf, 0, 0);
        fuzz_stmt_run(f, 32, data + 2, size - 2, [&] { dpi_resp_read_lob(loc, f.buf, &n); });
      }
      break;
    case 2:
      dpi_req_lob_write(loc, f.buf, 1, 1, 0, dst, 4, 0);
      fuzz_stmt_run(f, 30, data + 2, size - 2, [&] { dpi_resp_lob_write(loc, f.buf, 4, 4, &n); });
      break;
    default:
      dpi_req_lob_trunc(loc, f.buf, 0, 0);
      fuzz_stmt_run(f, 31, data + 2, size - 2, [&] { dpi_resp_lob_trunc(loc, f.buf, &len); });
      break;
  }
  // Pairs with the two initialisations above; an early return between them would let the next
  // input initialise over diagnostics still in use.
  dpi_deinit_diag(&loc->diag);
  dpi_deinit_diag(&bf.diag);
  f.end();
  return 0;
}
