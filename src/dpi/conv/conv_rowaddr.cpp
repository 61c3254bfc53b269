// Row n of an application's bound arrays: element addresses and the length
// value of the row.  Data arrays step by the bind type (row-wise binding),
// else by the element length; indicator, length and copied-length arrays
// step by the indicator bind type, else by the bind type, else by their
// 8-byte elements.
#include "qz/util.h"

#include "dpi/conv/dpi_ad_rec.h"
#include "dpi/conv/conv_rowaddr.h"

namespace {

i64 len_stride(i64 bind_type, i64 ind_bind_type) {
  if (ind_bind_type != 0) return ind_bind_type;
  return bind_type != 0 ? bind_type : static_cast<i64>(sizeof(i64));
}

i64* nth(i64* base, i64 n, i64 stride, i64 offset) {
  if (base == nullptr) return nullptr;
  return reinterpret_cast<i64*>(reinterpret_cast<u8*>(base) + offset + n * stride);
}

void* nth_data(const dpi_ad_rec* rec, i64 bind_type, i64 n, i64 offset) {
  if (rec->data == nullptr) return nullptr;
  const i64 step = bind_type != 0 ? bind_type : dpi_ad_rec_elem_len(rec);
  return static_cast<u8*>(rec->data) + offset + n * step;
}

}  // namespace

i64 dpi_ctype_elem_len(i16 ctype, i64 buf_len) {
  const i32 fixed = dpi_get_fix_ctype_len(static_cast<dpi_ctype>(ctype));
  return fixed != 0 ? fixed : buf_len;
}

i64 dpi_ad_rec_elem_len(const dpi_ad_rec* rec) { return dpi_ctype_elem_len(rec->ctype, rec->buf_len); }

void dpi_get_nth_row_ad_data_ptr(const dpi_ad_rec* rec, i64 bind_type, i64 ind_bind_type, i64 n, i64 bind_offset,
                                 void** data, i64* buf_len, i64** ind, i64** octet_len, i64** copied_len) {
  const i64 stride = len_stride(bind_type, ind_bind_type);
  *data = nth_data(rec, bind_type, n, bind_offset);
  *buf_len = rec->data == nullptr ? 0 : rec->buf_len;
  *ind = nth(rec->ind, n, stride, bind_offset);
  *octet_len = nth(rec->len, n, stride, bind_offset);
  *copied_len = nth(rec->len2, n, stride, bind_offset);
}

void dpi_get_nth_row_ad_data(const dpi_ad_rec* rec, i64 bind_type, i64 ind_bind_type, i64 n, i64 bind_offset,
                             void** data, i64* length) {
  void* d = nullptr;
  i64 buf_len = 0;
  i64 *ind = nullptr, *olen = nullptr, *copied = nullptr;
  dpi_get_nth_row_ad_data_ptr(rec, bind_type, ind_bind_type, n, bind_offset, &d, &buf_len, &ind, &olen, &copied);
  *data = d;
  if (ind != nullptr && ind == olen)
    *length = *ind;
  else if (ind != nullptr && *ind == -1)
    *length = -1;
  else if (olen != nullptr)
    *length = *olen;
  else if (d != nullptr && rec->view.concise_type == DSQL_C_BINARY)
    *length = qz_mb_len(d, 0);
  else if (d != nullptr && rec->view.concise_type == DSQL_C_NCHAR)
    *length = qz_mb_len(d, rec->char_set == 12 ? 1 : 0);
  else
    *length = 0;
}
