// Row areas of result replies as the row buffer indexes them.  Input: u8
// protocol level, u8 column count (1..16), u8 row count (1..8), then the
// row area, kept in an exact-size heap copy.  Every indexed field must lie
// inside its record and every record inside the area.
#include <cstdlib>
#include <cstring>

#include "dpi/result/dpi_cursor.h"
#include "fuzz_wire_util.h"
#include "qz/mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_wire f;
  if (size < 3 || size - 3 > 0xFFFFFF) return 0;
  f.con->proto_level = data[0];
  const u32 cols = 1u + data[1] % 16;
  const i64 rows = 1 + data[2] % 8;
  const u32 len = static_cast<u32>(size - 3);
  dpi_cursor cur{};
  cur.rb.bytes = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, len == 0 ? 1 : len, __FILE__, __LINE__));
  if (len != 0) std::memcpy(cur.rb.bytes, data + 3, len);
  cur.rb.len = cur.rb.cap = len;
  if (dpi_get_rowbuf_rec_arr(f.con, &cur.rb, rows, cols) == 70000) {
    const u8* end = cur.rb.bytes + len;
    for (i64 r = 0; r < rows; ++r) {
      if (cur.rb.recs[r] < cur.rb.bytes || cur.rb.recs[r] >= end) std::abort();
      for (u32 j = 0; j < cols; ++j) {
        const u8* at = cur.rb.recs[r] + cur.rb.offs[r][j];
        const u32 n = cur.rb.lens[r][j] == DPI_FLD_NULL ? 0 : cur.rb.lens[r][j];
        if (at < cur.rb.bytes || at > end || n > static_cast<u64>(end - at)) std::abort();
      }
      u8 rid[12];
      dpi_get_rowid(f.con, cur.rb.recs[r], rid);
    }
  }
  cur.valid = 1;
  dpi_deinit_cursor(&cur, DPI_FORM_ROWS);
  return 0;
}
