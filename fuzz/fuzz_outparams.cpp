// Streamed output parameters read through get data from a kept output
// block: every output row of both parameters (an output BIGINT and an
// input-output VARCHAR) read in 5-byte pieces, as text and as the bound
// C type.  Input: u8 settings, u8 protocol level, u8 function code,
// then the block.
#include <cstring>

#include "dpi/stmt/dpi_getdata_out.h"
#include "fuzz_stmt_util.h"
#include "qz/mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_stmt f;
  if (size < 3 || size > (1u << 20)) return 0;
  f.begin(static_cast<u8>(data[0] | 0x20), data[1]);
  dpi_stmt* stmt = f.stmt;
  stmt->fcode = data[2];
  stmt->out_streamed = 1;
  stmt->no_more_results = 1;
  stmt->out_raw_len = static_cast<u32>(size - 3);
  stmt->out_raw = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, stmt->out_raw_len + 1, __FILE__, __LINE__));
  if (stmt->out_raw != nullptr) {
    std::memcpy(stmt->out_raw, data + 3, stmt->out_raw_len);
    stmt->max_out_values = 4;
    for (u32 k = 1; k <= 2; ++k) dpi_ipd(&stmt->ipd, k)->n_values = 4;
    alignas(8) char buf[16];  // fixed-size C types ignore the length: room for any
    while (dpi_next_out_row(stmt) == DSQL_PARAM_DATA_AVAILABLE)
      for (u16 p = 1; p <= 3; ++p)
        for (i16 ctype : {static_cast<i16>(DSQL_C_NCHAR), static_cast<i16>(DSQL_C_SBIGINT)}) {
          dpi_ipd(&stmt->ipd, p <= 2 ? p : 1)->getdata_offset = 0;
          slength ind = 0, copied = 0;
          for (int piece = 0; piece < 64; ++piece) {
            const DPIRETURN rc = dpi_get_output_data_low(stmt, p, ctype, buf, 5, &ind, &copied);
            dpi_diag_clear(&stmt->diag);
            if (rc != DSQL_SUCCESS_WITH_INFO) break;
          }
        }
  }
  f.end();
  return 0;
}
