// Single-command replies: table timestamps, the fast-insert check, XA,
// links, log subscription, column keys and rio.  Input: u8 settings (bits
// 5..7 the command), u8 level (the XA operation, the capacity), reply.
#include "dpi/stmt/dpi_single.h"
#include "dpi/result/dpi_fenc.h"
#include "fuzz_stmt_util.h"
#include "qz/os.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_stmt f;
  static u8 dst[4096];
  if (size < 2) return 0;
  f.begin(data[0], data[1]);
  // At most 64 + 255 * 8 = 2104, within dst. The same byte also picks the XA operation, so the two
  // vary together.
  const u32 cap = 64u + data[1] * 8u;
  char msg[DPI_MSG_TEXT_BUF], n1[129], n2[129];
  u32 len = cap;
  switch (data[0] >> 5) {
    case 0: {
      // Four ids are asked for, and vals below has one slot for each.
      const i32 ids[4] = {1, 2, 3, 4};
      dpi_req_table_ts(f.buf, f.stmt, 4, ids);
      u16 k;
      i64 vals[4];
      fuzz_stmt_run(f, 71, data + 2, size - 2, [&] { dpi_resp_table_ts(f.buf, &k, vals); });
      break;
    }
    case 1: {
      i32 flag;
      // The 8 slots of vals are passed to the parser as its last argument; the two must change
      // together.
      i16 j, vals[8];
      fuzz_stmt_run(f, 23, data + 2, size - 2,
                    [&] { dpi_resp_check_tab_fast_ins(f.buf, &flag, n1, n2, &j, vals, 8); });
      break;
    }
    case 2: {
      dpi_xid xid{};
      // The request and the parser must get the same operation; a level byte of 13 gives 5 to
      // both.
      const i32 op = data[1] % 8;
      dpi_req_xa(f.buf, op, 0, &xid);
      i32 result, k;
      dpi_xid* xids = nullptr;
      fuzz_stmt_run(f, 60, data + 2, size - 2, [&] {
        dpi_resp_xa(f.buf, &f.con->cnvt, msg, &result, op, &k, &xids);
        // The parser hands over a list that the caller frees with os_free. Freeing and clearing it
        // inside the lambda keeps a repeated run from leaking the list or freeing it twice.
        if (xids != nullptr) os_free(xids);
        xids = nullptr;
      });
      break;
    }
    case 3:
      fuzz_stmt_run(f, 462, data + 2, size - 2,
                    [&] { dpi_resp_link_get_tv(f.buf, dst, cap, &len, &f.con->cnvt, msg); });
      break;
    case 4: {
      i64 vals[7];
      u8 flag;
      dpi_log_time t1, t2;
      fuzz_stmt_run(f, 132, data + 2, size - 2, [&] {
        // The parser gets len by address and may change it, so the full capacity is put back at
        // the start of each run.
        len = cap;
        dpi_resp_get_subscribe_log(&f.stmt->diag, f.buf, &f.con->cnvt, dst, &len, vals, &flag, &t1, &t2);
      });
      break;
    }
    case 5: {
      i32 cipher;
      u16 n;
      fuzz_stmt_run(f, 80, data + 2, size - 2, [&] { dpi_resp_fe_get_feck(f.buf, &f.con->cnvt, msg, &cipher, &n, dst); });
      break;
    }
    // Values 6 and 7 both end here.
    default:
      fuzz_stmt_run(f, 65, data + 2, size - 2, [&] { dpi_resp_rio(f.con, f.buf, &f.con->cnvt, dst, cap); });
      break;
  }
  f.end();
  return 0;
}
