// PREPARE replies (descriptor records and type trees) and statement
// allocation replies.  Input: u8 settings, u8 level, reply.
#include "dpi/stmt/dpi_prepare.h"
#include "fuzz_stmt_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_stmt f;
  if (size < 2) return 0;
  f.begin(data[0], data[1]);
  dpi_req_prepare(f.stmt, f.buf, "SELECT 1", 0);
  fuzz_stmt_run(f, 5, data + 2, size - 2, [&] { dpi_resp_prepare(f.stmt, f.buf); });
  char text[DPI_MSG_TEXT_BUF];
  fuzz_stmt_run(f, 3, data + 2, size - 2, [&] {
    dpi_resp_alloc_stmt(f.stmt, f.buf, text);
    dpi_resp_alloc_stmt_for_rwseparate(f.stmt, f.buf);
  });
  f.end();
  return 0;
}
