// FETCH replies in every result form, MORE_RESULT, EXPLAIN and
// transaction-end replies.  Input: u8 settings (bits 6..7 choose the
// command, bit 0..1 of the level byte the result form), u8 level, reply.
#include "dpi/result/dpi_fetch.h"
#include "dpi/con/dpi_trx.h"
#include "dpi/stmt/dpi_stmt_misc.h"
#include "fuzz_stmt_util.h"
#include "qz/mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_stmt f;
  if (size < 2) return 0;
  f.begin(data[0], data[1]);
  const u8 form = data[1] % 3;
  f.stmt->cursor = static_cast<dpi_cursor*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_cursor), __FILE__, __LINE__));
  std::memset(f.stmt->cursor, 0, sizeof(dpi_cursor));
  dpi_init_cursor(f.stmt->cursor, form);
  f.stmt->result_form = form;
  i64 rows = 0;
  switch (data[0] >> 6) {
    case 0:
      dpi_req_fetch(f.stmt, 1, 100, f.buf);
      fuzz_stmt_run(f, 7, data + 2, size - 2, [&] {
        if (form == 0)
          dpi_resp_fetch(f.stmt, 0, f.buf, &rows);
        else
          dpi_resp_fetch_bdta(f.stmt, f.buf);
      });
      break;
    case 1:
      dpi_req_more_result(f.buf, f.stmt, 0);
      fuzz_stmt_run(f, 44, data + 2, size - 2, [&] { dpi_resp_more_result(f.stmt, f.buf); });
      break;
    case 2:
      fuzz_stmt_run(f, 21, data + 2, size - 2, [&] { dpi_resp_get_explain(f.stmt, f.buf); });
      break;
    default:
      fuzz_stmt_run(f, 8, data + 2, size - 2, [&] { dpi_resp_commit(f.con, f.buf); });
      break;
  }
  f.end();
  return 0;
}
