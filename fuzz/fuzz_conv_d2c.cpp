// Database values into application types on arbitrary bytes: the stored
// value, its column type (precision, scale, interval word), the target
// type, the destination length and the context's settings all come from the
// input.  Sources and destinations are heap blocks of exactly their size so
// that any overread or overflow is caught; the destination holds at least a
// fixed-size target's size, as the caller's contract asks.  The same value,
// when the batch reader would accept it as a cell, also goes through the
// array conversion into a one-row column-wise array.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_conv_util.h"
#include "qz/batch.h"
#include "qz/mem.h"
#include "qz/xdec.h"

namespace {

using namespace fuzz_conv;

struct params {
  dpi_dtype dtype{};
  dpi_ctype ctype = 0;
  i64 dst_len = 0;
  bool with_dst = true;
  bool with_data = true;  // the array run's data buffer (any target may lack it)
  dpi_cnvt_ctx ctx{};
};

params read_params(const uint8_t* d) {
  params p;
  const size_t n_dt = N_DTYPES, n_ct = N_CTYPES;
  p.dtype.type = DTYPES[d[0] % n_dt];
  p.ctype = CTYPES[d[1] % n_ct];
  p.dtype.prec = d[6] | (d[2] & 0x0F) << 8;
  p.dtype.scale = d[7] | (d[2] >> 4) << 8;
  const u8 f = d[3], g = d[5];
  conns& c = the_conns();
  p.ctx = (f & 1) ? c.lent[(f >> 3) & 1] : c.plain[(f >> 3) & 1];
  if (f & 2) p.ctx.app_code = 12;
  // Only variable-length targets may come without a destination: callers
  // report the fixed length of the others without converting.
  p.with_data = !(f & 4);
  p.with_dst = p.with_data || dpi_get_fix_ctype_len(p.ctype) != 0 || p.ctype == DSQL_C_DEFAULT;
  p.ctx.client_compat = (f >> 4) % 3 == 0 ? 0 : 6 + (f >> 4) % 3;
  p.ctx.fnum2char_mode = (f >> 6) & 1;
  p.ctx.space_trunc = f >> 7;
  p.ctx.char_trunc = g & 1;
  p.ctx.char_check = (g >> 1) & 1;
  p.ctx.nul_term = !((g >> 2) & 1);
  p.ctx.dec_with_zero = (g >> 3) & 1;
  p.ctx.compat_switch = (g >> 4) & 1;
  p.ctx.svr_sel = (g >> 5) & 1 ? 0 : -1;
  p.dst_len = (g >> 6) == 3 ? -1 : static_cast<i64>(d[4]) << ((g >> 6) * 2);
  return p;
}

// Bytes a destination must hold for the target: the length given, and
// never less than the fixed size of the application type it lands in (for
// DSQL_C_DEFAULT the largest application structure: the matrix picks the
// structure by column type).
size_t dst_size(const params& p) {
  const i64 fix = p.ctype == DSQL_C_DEFAULT ? static_cast<i64>(sizeof(dpi_interval_t)) : dpi_get_fix_ctype_len(p.ctype);
  const i64 len = p.dst_len > fix ? p.dst_len : fix;
  return static_cast<size_t>(len > 0 ? len : 0);
}

void single(params& p, const u8* src, u32 len) {
  const size_t cap = dst_size(p);
  std::unique_ptr<u8[]> dst(new u8[cap]);
  i32 used = -1;
  i64 written = -1, full = -1;
  void* out = p.with_dst ? dst.get() : nullptr;
  if (out != nullptr && bfile_handle_pair(p.dtype, p.ctype) && cap >= sizeof(void*)) {
    dpi_bfile* b = the_bfile();
    std::memcpy(out, &b, sizeof b);
  }
  const i32 rc = dpi_dtype2ctype(&p.dtype, src, len, p.ctype, out, p.dst_len, &p.ctx, nullptr, &used, &written, &full);
  if (rc >= 0 && out != nullptr && written > static_cast<i64>(cap)) abort();
}

// The type-word check of the batch reader's interval cells.
bool iv_word_ok(u32 w, bool year_month) {
  const u32 sub = (w >> 8) & 0xFFu;
  if ((w >> 16) != 0 || ((w >> 4) & 0xFu) > 9 || (w & 0xFu) > 9) return false;
  return year_month ? sub <= QZ_IV_MONTH : sub >= QZ_IV_DAY && sub <= QZ_IV_SECOND;
}

// Fills row 0 with what the batch reader would have put there from the
// bytes, or returns false when it would have refused them.
bool fill_cell(rt_memobj* mem, bdta3_col* col, u16 type, const u8* src, u32 len) {
  bdta3_coldata* d = col->data;
  u8* slot = static_cast<u8*>(d->values);
  d->null_flags[0] = 1;
  const size_t cls = static_cast<size_t>(d->cls - g_coldata_funs);
  if (cls == 2) {
    const bool bin = type == 12 || type == 17 || type == 18 || type == 19;
    return (bin ? bdta3_col_assign_bin_for_unpack(nullptr, mem, col, 0, src, len)
                : bdta3_col_assign_str_for_unpack(nullptr, mem, col, 0, src, len, 0)) == 0;
  }
  if (cls == 3) return dpi_load_dec(src, len, reinterpret_cast<xdec*>(slot)) == 0;
  if (len < d->cls->elem_size) return false;
  if (cls == 6) {
    qztime t;
    std::memcpy(&t, src, 13);
    if (qztime_datetime_validate(nullptr, t) != 0 || qztime_tz_validate(t.tz) != 0) return false;
  } else if (cls == 7) {
    interval_ym iv;
    std::memcpy(&iv, src, sizeof iv);
    if (!iv_word_ok(iv.type, true) || interval_ym_validate(&iv, QZ_IV_OWN_TYPE) != 0) return false;
  } else if (cls == 8) {
    interval_dt iv;
    std::memcpy(&iv, src, sizeof iv);
    if (!iv_word_ok(iv.type, false) || interval_dt_validate(&iv, QZ_IV_OWN_TYPE) != 0) return false;
  } else if (cls > 9) {
    return false;
  }
  std::memcpy(slot, src, d->cls->elem_size);
  return true;
}

void array(params& p, const u8* src, u32 len) {
  u16 type = static_cast<u16>(p.dtype.type);
  rt_memobj* mem = rt_memobj_heap_create_ex(nullptr, nullptr, 4096, __FILE__, __LINE__);
  bdta3* batch = bdta3_create_ex(nullptr, mem, 1, &type, __FILE__, __LINE__);
  bdta3_col* col = &batch->cols[0];
  if (bdta3_col_data_create_low_ex(nullptr, mem, col, type, 1, __FILE__, __LINE__) == 0 && col->data != nullptr &&
      col->data->cls != nullptr && fill_cell(mem, col, type, src, len)) {
    const i64 stride = p.dst_len > 0 ? p.dst_len : 0;
    std::unique_ptr<u8[]> data(new u8[static_cast<size_t>(stride)]);
    i64 ind = 0, olen = 0, ocopied = 0, copied = 0;
    i32 src_len = 0;
    u8 flag = 0;
    i16 status = 0;
    dpi_diag diag;
    dpi_init_diag(&diag, 3, nullptr);
    dpi_fill_info fill{p.with_data && stride > 0 ? data.get() : nullptr, 0, &ind, &olen, &ocopied};
    fill.stride = fill.data != nullptr ? stride : 0;
    if (fill.data != nullptr && bfile_handle_pair(p.dtype, p.ctype) && stride >= static_cast<i64>(sizeof(void*))) {
      dpi_bfile* b = the_bfile();
      std::memcpy(fill.data, &b, sizeof b);
    }
    dpi_row_err_info err{&diag, 0, 1, &flag, 1, &status, 0, 0, 1, p.ctx.code->local_code, 0};
    dpi_dtype2ctype_ex(&p.dtype, col, 0, 1, p.ctype, &p.ctx, &src_len, &copied, &fill, &err);
    dpi_deinit_diag(&diag);
  }
  bdta3_free2(nullptr, mem, batch);
  rt_memobj_destroy(nullptr, mem);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t HEAD = 8;
  if (size < HEAD || size - HEAD > 70000) return 0;
  params p = read_params(data);
  const u32 len = static_cast<u32>(size - HEAD);
  std::unique_ptr<u8[]> src(new u8[len]);
  if (len > 0) std::memcpy(src.get(), data + HEAD, len);
  single(p, src.get(), len);
  array(p, src.get(), len);
  return 0;
}
