// LOB row forms of result values: the in-row and out-of-row decoders, the
// fill of a locator handle, and a read through the filled locator: an
// in-row value from its copy, an out-of-row one in GET_LOB_DATA chunks
// that the input answers (the exchange's test seam takes the requests;
// each reply is checked as the exchange checks it, in an exact-size copy).
// Input:
//   u8  settings: bit 0 the row reference, bit 1 protocol level 8 instead
//       of 9, bit 2 CLOB, bit 3 the column's table and column ids, bits 4-5
//       the client's code page (GB18030, UTF-8, UTF-16, GBK), bit 6 the
//       server's (GB18030, UTF-8), bit 7 64-bit LOB lengths
//   u8  read: bits 0-1 the C type (DSQL_C_NCHAR, DSQL_C_CHAR, DSQL_C_WCHAR,
//       DSQL_C_NCHAR of a UTF-16 call; a BLOB reads DSQL_C_BINARY), bits
//       2-4 the buffer's room, bits 5-6 the count, bit 7 the start (1 or 3)
//   u16 little-endian length of the row form, then the row form (cut to
//       what the input holds)
//   the replies, each a u32 little-endian length and that many bytes (a
//       64-byte header and the body); a request past the last gets the
//       link's loss
// A read that returns 0 or 1 has placed at most its room, a text read
// that returns 0 has its terminator after the bytes it placed, and a read
// that returns 100 has placed nothing.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpi/core/dpi_cnvt.h"
#include "dpi/result/dpi_fetch_fill.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/result/dpi_lob_read.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/dpi_validate.h"
#include "fuzz_wire_util.h"

namespace {

constexpr u8 UNTOUCHED = 0xA5;
constexpr i64 ROOMS[8] = {1, 2, 3, 5, 9, 64, 1000, 40000};
constexpr i64 COUNTS[4] = {0, 1, 3, 9000};
constexpr i32 CLIENT_PAGES[4] = {PG_GB18030, PG_UTF8, PG_UTF16, PG_GBK};

// The replies still to give, and the reply given last (an exact-size copy).
const u8* g_next = nullptr;
const u8* g_end = nullptr;
std::vector<u8> g_reply;

u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }

i32 answer(dpi_con* con, msgbuf* buf, i32) {
  if (g_end - g_next < 4 || static_cast<u64>(g_end - g_next - 4) < le32(g_next)) return DPI_ERR_NETWORK;
  const u32 n = le32(g_next);
  g_reply.assign(g_next + 4, g_next + 4 + n);
  g_next += 4 + n;
  buf->recv_buf = g_reply.empty() ? nullptr : g_reply.data();
  buf->recv_heap = MSGBUF_RECV_TAKEN;  // the harness's, never freed by the buffer
  buf->recv_len = n;
  const u16 cmd = static_cast<u16>(msgbuf_hdr(buf)[MSG_HDR_CMD] | msgbuf_hdr(buf)[MSG_HDR_CMD + 1] << 8);
  return dpi_msg_validate(cmd, buf, con);
}

void read_through(dpi_con* con, dpi_lob_locator* loc, u8 how) {
  const bool clob = loc->dtype.type == DPI_DT_CLOB;
  const u8 form = how & 3;
  const i16 ctype = !clob ? DSQL_C_BINARY : form == 1 ? DSQL_C_CHAR : form == 2 ? DSQL_C_WCHAR : DSQL_C_NCHAR;
  const bool wide = clob && form == 3;
  const i64 room = ROOMS[(how >> 2) & 7];
  const i64 count = COUNTS[(how >> 5) & 3];
  const u64 start = (how & 0x80) != 0 ? 3 : 1;
  std::vector<u8> out(static_cast<size_t>(room), UNTOUCHED);
  i64 units = -7, bytes = -7;
  con->exchange_hook = answer;
  const DPIRETURN rc = dpi_lob_read_inner(loc, start, ctype, count, out.data(), room, &units, &bytes, wide);
  con->exchange_hook = nullptr;
  if (rc != 0 && rc != 1 && rc != 100 && rc != -1) std::abort();
  if (rc == 100) {
    for (u8 b : out)
      if (b != UNTOUCHED) std::abort();  // nothing placed
  }
  if (rc != 0 && rc != 1) return;
  if (units < 0 || bytes < 0 || bytes > room) std::abort();
  const bool utf16 = wide || ctype == DSQL_C_WCHAR || con->cnvt.local_code == PG_UTF16;
  const i64 term = !clob || ctype == DSQL_C_CHAR ? 0 : utf16 ? 2 : 1;
  if (rc == 0 && term != 0) {
    if (bytes + term > room) std::abort();
    for (i64 i = 0; i < term; ++i)
      if (out[static_cast<size_t>(bytes + i)] != 0) std::abort();  // the text is terminated
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_wire f;
  static dpi_lob_info* info = static_cast<dpi_lob_info*>(std::calloc(1, sizeof(dpi_lob_info)));
  static dpi_lob_locator* loc = static_cast<dpi_lob_locator*>(std::calloc(1, sizeof(dpi_lob_locator)));
  if (size < 4) return 0;
  const u8 ext = data[0] & 1;
  f.con->proto_level = (data[0] & 2) != 0 ? 8 : 9;
  f.con->svr[0].lob_ids_flag = ext;
  f.con->svr[0].lob64 = (data[0] & 0x80) != 0 ? 1 : 0;
  f.con->cnvt.local_code = CLIENT_PAGES[(data[0] >> 4) & 3];
  f.con->cnvt.svr_code = (data[0] & 0x40) != 0 ? PG_UTF8 : PG_GB18030;
  dpi_cnvt_update_modes(&f.con->cnvt);
  const size_t rf_len = std::min<size_t>(data[2] | data[3] << 8, size - 4);
  const std::vector<u8> rf(data + 4, data + 4 + rf_len);
  g_next = data + 4 + rf_len;
  g_end = data + size;
  const u32 len = static_cast<u32>(rf.size());
  dpi_init_lob_info(info);
  if (len != 0) {
    const i32 off = dpi_lob_rf_kind(rf.data()) == DPI_LOB_KIND_INROW
                        ? dpi_read_inrow_lob_info(f.con, info, rf.data(), len, ext)
                        : dpi_read_outrow_lob_info(f.con, info, rf.data(), len, ext);
    if (off > 0 && (static_cast<u32>(off) > len || static_cast<u64>(info->total_len) > len - static_cast<u32>(off)))
      std::abort();
    dpi_lob_rf_length(f.con, rf.data(), len);
  }
  dpi_init_lob(f.con, loc);
  void* handle = loc;
  dpi_desc_common col{};
  col.dtype = dpi_dtype{static_cast<u16>((data[0] & 4) != 0 ? 19 : 12), 0, 0, nullptr, 0};
  col.lob_flag = (data[0] & 8) != 0 ? 1 : 0;
  col.lob_tab_id = col.lob_flag != 0 ? 1001 : -1;
  col.lob_col_id = col.lob_flag != 0 ? 3 : -1;
  if (len != 0 && dpi_fill_loblctr_info(f.con, &handle, &col, rf.data(), len, 0) == 0) {
    if (loc->info.kind == DPI_LOB_KIND_INROW && static_cast<u32>(loc->info.data_len) > DPI_LOB_DATA_MAX) std::abort();
    read_through(f.con, loc, data[1]);
  }
  dpi_free_con_msgbufs(f.con);
  dpi_deinit_diag(&loc->diag);
  dpi_diag_clear(&f.con->diag);
  return 0;
}
