// Descriptor copies: the checks of dpi_copy_desc, the header and record
// copies by the pair of kinds, and the whole-record copy of an IRD.  A
// copied record owns copies of what its source owns (compiled formats,
// LOB information, column-encryption block, output flags, type tree), so
// resetting or freeing either descriptor leaves the other whole.
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/con/dpi_dtfmt.h"
#include "dpi/conv/conv_ctx.h"
#include "dpi/result/dpi_desc_field.h"
#include "dpi/result/dpi_type_tree.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "dpi/wire/dpi_codes.h"
#include "qz/mem.h"

namespace {

template <class T>
i32 dup_block(T** p) {
  if (*p == nullptr) return DPI_SUCCESS;
  auto* c = static_cast<T*>(dpi_desc_alloc(sizeof(T), __FILE__, __LINE__));
  if (c == nullptr) {
    *p = nullptr;
    return DPI_ERR_OUT_OF_MEMORY;
  }
  std::memcpy(static_cast<void*>(c), *p, sizeof(T));
  *p = c;
  return DPI_SUCCESS;
}

// The common head (names, nullability, direction, type) with its own LOB
// and encryption blocks and type tree.
i32 dup_common(dpi_desc_common* c) {
  i32 rc = dup_block(&c->lob_info);
  if (const i32 r = dup_block(&c->fenc_info); r != DPI_SUCCESS) rc = r;
  if (c->dtype.obj_type != nullptr) {
    const dpi_dtype src = c->dtype;
    if (const i32 r = dpi_copy_dtype_with_new_desc(&c->dtype, &src); r != DPI_SUCCESS) rc = r;
  }
  if (c->lob_info == nullptr) c->lob_flag = 0;
  if (c->fenc_info == nullptr) c->fenc_flag = 0;
  return rc;
}

// The head of a record without the blocks it owns.
void copy_head(dpi_desc_common* dst, const dpi_desc_common& src) {
  dpi_lob_info* lob = dst->lob_info;
  dpi_fenc_info* fenc = dst->fenc_info;
  void* tree = dst->dtype.obj_type;
  const u8 lob_flag = dst->lob_flag;
  const u8 fenc_flag = dst->fenc_flag;
  *dst = src;
  dst->lob_info = lob;
  dst->fenc_info = fenc;
  dst->lob_flag = lob_flag;
  dst->fenc_flag = fenc_flag;
  dst->dtype.obj_type = tree;
  // The target's type tree was released by the reset: the copied type
  // carries its own.
  if (src.dtype.obj_type != nullptr && tree == nullptr) {
    dpi_dtype copy;
    if (dpi_copy_dtype_with_new_desc(&copy, &src.dtype) != DPI_SUCCESS) copy.obj_type = nullptr;
    dst->dtype.obj_type = copy.obj_type;
  }
}

// An application record whole: its formats compiled again from their
// texts.
i32 copy_ad(const dpi_con* con, dpi_ad_rec* dst, const dpi_ad_rec& src) {
  (void)con;
  dpi_deinit_dtfmt(&dst->dt_fmt);
  dpi_deinit_dtfmt(&dst->tz_fmt);
  std::memcpy(static_cast<void*>(dst), &src, sizeof src);
  dpi_init_dtfmt(&dst->dt_fmt);
  dpi_init_dtfmt(&dst->tz_fmt);
  i32 rc = DPI_SUCCESS;
  if (src.dt_fmt.model != nullptr && dpi_parse_dtfmt(dst->dt_fmt_text, &dst->dt_fmt, '.', 2) < 0)
    rc = DPI_ERR_OUT_OF_MEMORY;
  if (src.tz_fmt.model != nullptr && dpi_parse_dtfmt(dst->tz_fmt_text, &dst->tz_fmt, '.', 3) < 0)
    rc = DPI_ERR_OUT_OF_MEMORY;
  return rc;
}

void ipd_to_ad(const dpi_con* con, dpi_ad_rec* a, const dpi_ipd_rec* p) {
  dpi_desc_view v{};
  dpi_ipd_view(con, p, &v);
  const i16 c = static_cast<i16>(dpi_dtype_ctype_mapping(v.concise_type, v.prec));
  const i16 verbose = v.type;
  a->view = v;
  a->view.concise_type = c;
  if (verbose != 50 && verbose != 51) a->view.type = c;
  a->ctype = a->concise_type = c;
  a->buf_len = v.octet_len;
}

void ad_to_ipd(const dpi_con* con, dpi_ipd_rec* p, const dpi_ad_rec& a) {
  dpi_desc_view v = a.view;
  const i16 s = static_cast<i16>(dpi_ctype_dtype_mapping(static_cast<dpi_ctype>(a.view.concise_type)));
  v.concise_type = s;
  if (a.view.type != 50 && a.view.type != 51) v.type = s;
  (void)con;
  dpi_ipd_set_view(p, v);
  p->rederive = 1;  // as the reset left it
}

i32 copy_records(dpi_desc* src, dpi_desc* dst, const dpi_con* con) {
  const bool src_app = src->kind >= DPI_DESC_ARD;
  const bool dst_app = dst->kind >= DPI_DESC_ARD;
  i32 rc = DPI_SUCCESS;
  for (u32 i = 1; i <= src->count; ++i) {
    void* s = dpi_desc_rec(src, i);
    void* t = dpi_desc_rec(dst, i);
    if (src->kind == DPI_DESC_IRD && dst->kind == DPI_DESC_IPD) {
      const auto* r = static_cast<const dpi_ird_rec*>(s);
      auto* p = static_cast<dpi_ipd_rec*>(t);
      copy_head(&p->c, r->c);
      p->unnamed = r->unnamed;
      if (p->rederive != 0) {
        dpi_desc_view v{};
        dpi_con_desc_view(con, &p->c.dtype, &v);
        dpi_ipd_set_view(p, v);
      }
    } else if (src->kind == DPI_DESC_IPD && dst->kind == DPI_DESC_IPD) {
      const auto* q = static_cast<const dpi_ipd_rec*>(s);
      auto* p = static_cast<dpi_ipd_rec*>(t);
      copy_head(&p->c, q->c);
      p->unnamed = q->unnamed;
      p->tb = q->tb;
      p->rederive = q->rederive;
      p->view_type = q->view_type;
      p->described = q->described;
    } else if (src->kind == DPI_DESC_IPD && dst_app) {
      ipd_to_ad(con, static_cast<dpi_ad_rec*>(t), static_cast<const dpi_ipd_rec*>(s));
    } else if (src_app && dst->kind == DPI_DESC_IPD) {
      ad_to_ipd(con, static_cast<dpi_ipd_rec*>(t), *static_cast<const dpi_ad_rec*>(s));
    } else if (src_app && dst_app) {
      if (const i32 r = copy_ad(con, static_cast<dpi_ad_rec*>(t), *static_cast<const dpi_ad_rec*>(s));
          r != DPI_SUCCESS)
        rc = r;
    }
    // IRD into an application descriptor: the records stay as reset.
  }
  return rc;
}

const dpi_con* con_of(const dpi_desc* d) {
  // A descriptor kept apart from any statement (the result-set cache's
  // copies) has no owner: its IPD-to-IPD copies need no connection.
  if (d->owner == nullptr) return nullptr;
  return d->kind == DPI_DESC_USER ? static_cast<const dpi_con*>(d->owner)
                                  : static_cast<const dpi_stmt*>(d->owner)->con;
}

}  // namespace

i32 dpi_copy_desc_low(dpi_desc* src, dpi_desc* dst) {
  dpi_reset_desc(dst);
  if (const i32 rc = dpi_set_desc_count(dst, src->count); rc != DPI_SUCCESS) return rc;
  dst->array_size = src->array_size;
  dst->status_ptr = src->status_ptr;
  dst->bind_offset = src->bind_offset;
  dst->bind_type = src->bind_type;
  dst->ind_bind_type = src->ind_bind_type;
  dst->processed_ptr = src->processed_ptr;
  dst->affect_rows_ptr = src->affect_rows_ptr;
  dst->bookmark = src->bookmark;
  const i32 rc = copy_records(src, dst, con_of(src));
  if (rc != DPI_SUCCESS) dpi_reset_desc(dst);
  return rc;
}

i32 dpi_copy_ird(dpi_desc* src, dpi_desc* dst) {
  dpi_reset_desc(dst);
  if (const i32 rc = dpi_set_desc_count(dst, src->count); rc != DPI_SUCCESS) return rc;
  i32 rc = DPI_SUCCESS;
  for (u32 i = 1; i <= src->count; ++i) {
    auto* t = dpi_ird(dst, i);
    *t = *dpi_ird(src, i);
    if (const i32 r = dup_common(&t->c); r != DPI_SUCCESS) rc = r;
  }
  if (rc != DPI_SUCCESS) dpi_reset_desc(dst);
  return rc;
}

i16 dpi_copy_desc_inner(dhdesc src_handle, dhdesc dst_handle) {
  auto* src = static_cast<dpi_desc*>(src_handle);
  if (src == nullptr || hhead_magic_valid(src, DPI_HNDL_DESC) == 0) return DSQL_INVALID_HANDLE;
  auto* dst = static_cast<dpi_desc*>(dst_handle);
  if (dst == nullptr || hhead_magic_valid(dst, DPI_HNDL_DESC) == 0) return DSQL_INVALID_HANDLE;
  dpi_desc_call call{};
  call.d = dst;
  call.con = const_cast<dpi_con*>(con_of(dst));
  call.stmt = dst->kind == DPI_DESC_USER ? nullptr : static_cast<dpi_stmt*>(dst->owner);
  dpi_diag_clear(&dst->diag);
  if (dst->kind == DPI_DESC_IRD) return dpi_desc_diag(call, DPI_ERR_CANNOT_MODIFY_DESCRIPTOR);
  if (src->kind == DPI_DESC_IRD && dpi_desc_stmt_ready(static_cast<const dpi_stmt*>(src->owner)) == 0)
    return dpi_desc_diag(call, DPI_ERR_ASSOCIATED_STATEMENT_IS_NOT);
  if (src == dst) return DSQL_SUCCESS;
  if (const i32 rc = dpi_copy_desc_low(src, dst); rc != DPI_SUCCESS) return dpi_desc_diag(call, rc);
  return DSQL_SUCCESS;
}
