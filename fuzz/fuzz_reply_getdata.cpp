// GET_DATA, GET_DATA_ARR and PUT_DATA2 replies.  Input: u8 settings (bits
// 6..7 the command), u8 level, reply.
#include "dpi/result/dpi_getdata.h"
#include "fuzz_stmt_util.h"
#include "qz/mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_stmt f;
  if (size < 2) return 0;
  f.begin(data[0], data[1]);
  // Zeroed anew for each input, so no reference carries over from an earlier reply; the four
  // entries match the count of 4 given to the array request.
  dpi_lob_ref refs[4] = {};
  u8 dst[64], loc[29];
  i32 n = 0;
  // The top two bits choose, and both 2 and 3 lead to the PUT_DATA2 reply.
  switch (data[0] >> 6) {
    case 0:
      dpi_req_get_data(f.buf, refs, f.stmt, 2, 64);
      fuzz_stmt_run(f, 15, data + 2, size - 2,
                    [&] { dpi_resp_get_data(&f.stmt->diag, refs, f.buf, dst, sizeof dst, &n, &f.con->cnvt); });
      break;
    case 1:
      f.stmt->cursor = static_cast<dpi_cursor*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_cursor), __FILE__, __LINE__));
      // The cursor is zeroed before the request and the parser get the statement, so they start
      // from null pointers and zero counts.
      std::memset(f.stmt->cursor, 0, sizeof(dpi_cursor));
      dpi_req_get_data_arr(f.buf, 4, refs, f.stmt, 100);
      fuzz_stmt_run(f, 24, data + 2, size - 2, [&] { dpi_resp_get_data_arr(f.buf, f.stmt, refs); });
      break;
    default:
      dpi_req_put_data(f.buf, f.stmt, dst, 4, 4, 1);
      fuzz_stmt_run(f, 26, data + 2, size - 2, [&] { dpi_resp_put_data2(&f.stmt->diag, f.buf, &f.con->cnvt, loc); });
      break;
  }
  f.end();
  return 0;
}
