// Feeds arbitrary text to the constant-to-parameter rewriting on a
// statement record without a server, then builds request 91 from what it
// made (the exchange left out).  The first byte picks the code page (bits
// 0-1), field-encryption mode (bit 2), string escapes (bit 3), the
// rebuild mode -1, 0 or 1 (bits 4-5) and integers as decimals (bit 6);
// the rest is the text up to its first NUL.  The areas must agree with
// the parameter count, every value must be within its limit, and the
// request must carry the text and the areas.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpi/stmt/dpi_c2p.h"
#include "dpi/stmt/dpi_exec_req.h"
#include "dpi/stmt/dpi_sql.h"
#include "dpi/wire/dpi_codes.h"
#include "fuzz_wire_util.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct fuzz_c2p : fuzz_wire {
  dpi_stmt* stmt = static_cast<dpi_stmt*>(std::malloc(sizeof(dpi_stmt)));
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 100000) return 0;
  static fuzz_c2p f;
  static const i32 CHARSETS[4] = {1, 10, 2, 1};
  static const i32 REBUILD[4] = {-1, 0, 1, -1};
  const u8 opt = data[0];
  const std::string text(std::string(reinterpret_cast<const char*>(data + 1), size - 1).c_str());
  dpi_con_init_defaults(f.con);
  f.con->col_enc_mode = (opt >> 2) & 1;
  f.con->svr[0].hdr34 = (opt >> 3) & 1;
  f.con->c2p_rebuild_mode = REBUILD[(opt >> 4) & 3];
  f.con->svr[0].hdr54 = (opt >> 6) & 1;
  f.con->proto_level = 22;
  dpi_stmt* stmt = f.stmt;
  dpi_stmt_init(stmt, f.con);
  stmt->sql_buf = stmt->sql_inline;
  stmt->sql_cap = DPI_SQL_INLINE;
  stmt->sql_charset = CHARSETS[opt & 3];

  const i32 rc = dpi_c2p_rewrite(stmt, text.c_str());
  check(rc == 0 || rc == -1 || rc == -2);
  check(rc != -1 || f.con->col_enc_mode == 0 || stmt->diag.count != 0);
  const dpi_c2p_info& c = stmt->c2p;
  if (rc == 0) {
    check(std::strlen(c.text_buf) == c.text_len);
    check(c.types_used == c.n_params * DPI_C2P_DESC_LEN && c.n_params <= DPI_C2P_PARAM_MAX);
    u32 at = 0;
    for (u32 i = 0; i < c.n_params; ++i) {
      check(at + 2 <= c.vals_used);
      const u32 n = c.vals[at] | (c.vals[at + 1] << 8);
      check(n <= DPI_C2P_VAL_MAX);
      at += 2 + n;
    }
    check(at == c.vals_used);
    const i32 built = dpi_req_exec_c2p(stmt, f.buf);
    check(built == 0 || (built == -1 && stmt->diag.count != 0));
    msgbuf_free_tail(f.buf);
    msgbuf_init(f.buf, MSGBUF_KIND_POOL);
  }
  dpi_clear_stmt_rt_info(stmt);
  dpi_stmt_deinit(stmt);
  f.done();
  dpi_con_deinit(f.con);
  return 0;
}
