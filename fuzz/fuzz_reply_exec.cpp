// Execute-family replies: every function code's body, result sets, output
// blocks of every level, per-row counts and warnings.  Input: u8
// settings, u8 level, reply.
#include "dpi/stmt/dpi_exec_resp.h"
#include "fuzz_stmt_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_stmt f;
  if (size < 2) return 0;
  f.begin(data[0], data[1]);
  fuzz_stmt_run(f, 13, data + 2, size - 2, [&] { dpi_resp_exec(f.stmt, f.buf); });
  f.end();
  return 0;
}
