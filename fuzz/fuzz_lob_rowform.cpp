// LOB row forms of result values: the in-row and out-of-row decoders and
// the fill of a locator handle.  Input: u8 settings (bit 0 the row
// reference, bit 1 protocol level 8 instead of 9, bit 2 CLOB), then the
// row form, kept in an exact-size heap copy.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpi/result/dpi_fetch_fill.h"
#include "dpi/result/dpi_lob.h"
#include "fuzz_wire_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_wire f;
  static dpi_lob_info* info = static_cast<dpi_lob_info*>(std::calloc(1, sizeof(dpi_lob_info)));
  static dpi_lob_locator* loc = static_cast<dpi_lob_locator*>(std::calloc(1, sizeof(dpi_lob_locator)));
  if (size < 2) return 0;
  const u8 ext = data[0] & 1;
  f.con->proto_level = (data[0] & 2) != 0 ? 8 : 9;
  f.con->svr[0].lob_ids_flag = ext;
  const std::vector<u8> rf(data + 1, data + size);
  const u32 len = static_cast<u32>(rf.size());
  dpi_init_lob_info(info);
  const i32 off = dpi_lob_rf_kind(rf.data()) == DPI_LOB_KIND_INROW
                      ? dpi_read_inrow_lob_info(f.con, info, rf.data(), len, ext)
                      : dpi_read_outrow_lob_info(f.con, info, rf.data(), len, ext);
  if (off > 0 && (static_cast<u32>(off) > len || static_cast<u64>(info->total_len) > len - static_cast<u32>(off)))
    std::abort();
  dpi_lob_rf_length(f.con, rf.data(), len);
  dpi_init_lob(f.con, loc);
  void* handle = loc;
  dpi_desc_common col{};
  col.dtype = dpi_dtype{static_cast<u16>((data[0] & 4) != 0 ? 19 : 12), 0, 0, nullptr, 0};
  col.lob_flag = (data[0] & 8) != 0 ? 1 : 0;
  col.lob_tab_id = col.lob_flag != 0 ? 1001 : -1;
  col.lob_col_id = col.lob_flag != 0 ? 3 : -1;
  if (dpi_fill_loblctr_info(f.con, &handle, &col, rf.data(), len, 0) == 0 && loc->info.kind == DPI_LOB_KIND_INROW &&
      static_cast<u32>(loc->info.data_len) > DPI_LOB_DATA_MAX)
    std::abort();
  dpi_deinit_diag(&loc->diag);
  return 0;
}
