// Descriptor lifecycle: initialisation, growth in appended chunks (a
// record never moves), reset and release, per kind of record.
#include "dpi/dpi_desc.h"

#include <cstring>

#include "dpi/dpi_codes.h"
#include "dpi/dpi_con.h"
#include "dpi/dpi_init.h"
#include "dpi/dpi_stmt.h"
#include "qz/mem.h"

namespace {

constexpr i16 TYPE_UNKNOWN = 54;
constexpr i16 C_DEFAULT = 30;

size_t rec_size(i32 kind) {
  switch (kind) {
    case DPI_DESC_IRD: return sizeof(dpi_ird_rec);
    case DPI_DESC_IPD: return sizeof(dpi_ipd_rec);
    default: return sizeof(dpi_ad_rec);
  }
}

// Fixed byte size of an application type and its datetime-interval code
// (the conversion layer's tables give the same values).
i64 fix_ctype_len(i16 t) {
  switch (t) {
    case 1: case 2: return 2;
    case 3: case 4: case 5: return 4;
    case 6: case 10: case 11: return 8;
    case 7: case 8: case 9: return 1;
    case 13: case 14: return 6;
    case 15: return 16;
    case 16: return 19;
    default: return t >= 17 && t <= 29 ? 28 : 0;
  }
}

i16 interval_code(i16 t) {
  if (t >= 13 && t <= 15) return static_cast<i16>(t - 12);
  if (t >= 17 && t <= 29) return static_cast<i16>(t - 16);
  return 0;
}

void init_dtype(dpi_rec_dtype* d) {
  d->type = TYPE_UNKNOWN;
  d->prec = 0x7FFF;
  d->scale = 0;
  d->obj = nullptr;
  d->char_len = 0;
}

void init_view(dpi_rec_view* v) {
  std::memset(v, 0, sizeof *v);
  v->type = TYPE_UNKNOWN;
  v->concise_type = TYPE_UNKNOWN;
  v->int_prec = 9;
}

void init_ipd(dpi_ipd_rec* r) {
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  r->bind_param_type = 1;
  r->unnamed = 1;
  init_dtype(&r->dtype);
  r->view_derived = 1;
  init_view(&r->view);
}

void free_rec_blocks(i32 kind, void* rec) {
  if (kind == DPI_DESC_IRD) {
    auto* r = static_cast<dpi_ird_rec*>(rec);
    di_free(&dpi_mem_mgmt, r->lob_info);
    di_free(&dpi_mem_mgmt, r->fenc_info);
    r->lob_info = r->fenc_info = nullptr;
  } else if (kind == DPI_DESC_IPD) {
    auto* r = static_cast<dpi_ipd_rec*>(rec);
    di_free(&dpi_mem_mgmt, r->lob_info);
    di_free(&dpi_mem_mgmt, r->fenc_info);
    r->lob_info = r->fenc_info = nullptr;
  }
}

void init_recs(dpi_desc* desc, u8* first, u32 n) {
  const size_t size = rec_size(desc->kind);
  for (u32 i = 0; i < n; ++i) {
    void* rec = first + i * size;
    if (desc->kind == DPI_DESC_IRD) {
      auto* r = static_cast<dpi_ird_rec*>(rec);
      r->is_lob = 0;
      r->lob_info = nullptr;
      r->dtype.obj = nullptr;
      r->is_encrypted = 0;
      r->fenc_info = nullptr;
      r->getdata_offset = 0;
    } else if (desc->kind == DPI_DESC_IPD) {
      init_ipd(static_cast<dpi_ipd_rec*>(rec));
    } else {
      dpi_init_ad_rec(desc, static_cast<dpi_ad_rec*>(rec));
    }
  }
}

void reset_recs(dpi_desc* desc, u8* first, u32 n) {
  if (desc->kind != DPI_DESC_IPD) {
    init_recs(desc, first, n);
    return;
  }
  for (u32 i = 0; i < n; ++i) dpi_reset_ipd_rec(reinterpret_cast<dpi_ipd_rec*>(first + i * sizeof(dpi_ipd_rec)));
}

}  // namespace

void dpi_init_bookmark(dpi_bookmark* bm) { std::memset(static_cast<void*>(bm), 0, sizeof *bm); }

void dpi_init_desc(dpi_desc* desc, void* owner, i32 kind) {
  desc->owner = owner;
  desc->kind = kind;
  desc->array_size = 1;
  desc->array_status_ptr = nullptr;
  desc->bind_offset_ptr = nullptr;
  desc->rows_processed_ptr = nullptr;
  desc->param_affect_rows_ptr = nullptr;
  desc->bind_type = 0;
  desc->ind_bind_type = 0;
  desc->count = 0;
  desc->capacity = 0;
  desc->chunks = nullptr;
  dpi_init_bookmark(&desc->bookmark);
  dpi_init_diag(&desc->diag, DPI_HNDL_DESC, desc);
  hhead_set_magic(desc, DPI_HNDL_DESC);
}

i32 dpi_init_desc_u(dpi_desc* desc, dpi_con* con, dpi_diag* diag, i32 lang, i32 code) {
  std::memset(static_cast<void*>(desc), 0, sizeof *desc);
  dpi_init_desc(desc, con, DPI_DESC_USER);
  desc->use_count = 0;
  desc->stmt_first = desc->stmt_last = nullptr;
  return dpi_create_mutex_low(&desc->mutex, diag, lang, code);
}

void dpi_deinit_desc(dpi_desc* desc) {
  dpi_free_desc_recs_ary(desc);
  dpi_deinit_diag(&desc->diag);
  hhead_bzero(desc);
}

void dpi_deinit_desc_u(dpi_desc* desc) {
  dpi_deinit_desc(desc);
  di_free_mutex_with_desc(&dpi_mem_mgmt, &desc->mutex, nullptr);
}

void* dpi_get_desc_rec(dpi_desc* desc, u32 n) {
  if (n == 0 || n > desc->capacity) return nullptr;
  dpi_desc_chunk* c = desc->chunks;
  while (c != nullptr && n > c->n) {
    n -= c->n;
    c = c->next;
  }
  return c == nullptr ? nullptr : static_cast<u8*>(c->recs) + (n - 1) * rec_size(desc->kind);
}

i32 dpi_realloc_desc_recs(dpi_desc* desc, u32 capacity) {
  const u32 n = capacity - desc->capacity;
  const size_t size = sizeof(dpi_desc_chunk) + static_cast<size_t>(n) * rec_size(desc->kind);
  auto* c = static_cast<dpi_desc_chunk*>(di_malloc(&dpi_mem_mgmt, size, "dpi/src/desc", __LINE__));
  if (c == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  std::memset(static_cast<void*>(c), 0, size);
  c->n = static_cast<u16>(n);
  c->recs = c + 1;
  init_recs(desc, static_cast<u8*>(c->recs), n);
  desc->capacity = static_cast<u16>(capacity);
  dpi_desc_chunk** at = &desc->chunks;
  while (*at != nullptr) at = &(*at)->next;
  *at = c;
  return DPI_SUCCESS;
}

i32 dpi_set_desc_count(dpi_desc* desc, u32 n) {
  if (n > DPI_DESC_MAX_COUNT) return DPI_ERR_TOO_MANY_PARAMS;
  if (n > desc->capacity) {
    const u32 want = n + 3 > DPI_DESC_MAX_COUNT ? DPI_DESC_MAX_COUNT : n + 3;
    const i32 rc = dpi_realloc_desc_recs(desc, want);
    if (rc != DPI_SUCCESS) return rc;
  }
  desc->count = static_cast<u16>(n);
  return DPI_SUCCESS;
}

void dpi_reset_ipd_rec(dpi_ipd_rec* r) {
  r->bound = 0;
  r->is_lob = 0;
  r->name[0] = r->base_column_name[0] = r->type_name[0] = r->table_name[0] = r->schema_name[0] = '\0';
  r->nullable = 0;
  r->param_kind = 0;
  r->unnamed = 1;
  r->is_encrypted = 0;
  init_dtype(&r->dtype);
  r->lob_info = nullptr;
  r->fenc_info = nullptr;
  r->getdata_offset = 0;
  r->out_count = 0;
  di_free(&dpi_mem_mgmt, r->row_null_flags);
  r->row_null_flags = nullptr;
  if (r->view_derived == 1) {
    r->bind_param_type = 1;
    init_view(&r->view);
  }
}

void dpi_reset_desc(dpi_desc* desc) {
  u32 left = desc->count;
  if (desc->kind == DPI_DESC_IPD || desc->kind == DPI_DESC_IRD) {
    for (u32 i = 1; i <= left; ++i) free_rec_blocks(desc->kind, dpi_get_desc_rec(desc, i));
  } else {
    dpi_init_bookmark(&desc->bookmark);
  }
  for (dpi_desc_chunk* c = desc->chunks; c != nullptr && left != 0; c = c->next) {
    const u32 k = left < c->n ? left : c->n;
    reset_recs(desc, static_cast<u8*>(c->recs), k);
    left -= k;
  }
  desc->count = 0;
}

void dpi_free_desc_recs_ary(dpi_desc* desc) {
  for (u32 i = 1; i <= desc->count; ++i) {
    void* rec = dpi_get_desc_rec(desc, i);
    free_rec_blocks(desc->kind, rec);
    if (desc->kind == DPI_DESC_IPD) {
      auto* r = static_cast<dpi_ipd_rec*>(rec);
      di_free(&dpi_mem_mgmt, r->row_null_flags);
      r->row_null_flags = nullptr;
    }
  }
  dpi_desc_chunk* c = desc->chunks;
  while (c != nullptr) {
    dpi_desc_chunk* next = c->next;
    di_free(&dpi_mem_mgmt, c);
    c = next;
  }
  desc->chunks = nullptr;
  desc->capacity = 0;
  desc->count = 0;
}

void dpi_set_ad_rec_type_info(dpi_ad_rec* r, i16 t) {
  dpi_rec_view* v = &r->view;
  v->type = t;
  v->concise_type = t;
  v->dt_code = 0;
  v->int_prec = 0;
  v->prec = 0;
  v->scale = 0;
  if (t == 0 || t == 12 || t == C_DEFAULT) {
    v->length = 1;
  } else if (t >= 1 && t <= 11) {
    v->length = fix_ctype_len(t);
  } else if (t == 13 || t == 14 || t == 15) {
    v->type = 50;
    v->length = fix_ctype_len(t);
    v->dt_code = interval_code(t);
    if (t == 15) v->prec = v->scale = 6;
  } else if (t == 16) {
    v->prec = 38;
    v->length = 38;
  } else if (t >= 17 && t <= 29) {
    v->type = 51;
    v->length = fix_ctype_len(t);
    v->int_prec = 2;
    v->dt_code = interval_code(t);
    if (t == 22 || t == 26 || t == 28 || t == 29) v->prec = v->scale = 6;
  } else if (t == -1000) {
    v->length = 0;
    v->octet_len = 0;
  } else {
    v->length = 8;
  }
}

void dpi_init_ad_rec(dpi_desc* desc, dpi_ad_rec* r) {
  dpi_set_ad_rec_type_info(r, C_DEFAULT);
  r->bound = 0;
  r->data_ptr = nullptr;
  r->ind_ptr = nullptr;
  r->octet_len_ptr = nullptr;
  r->copied_len_ptr = nullptr;
  r->dt_fmt_text[0] = '\0';
  r->tz_fmt_text[0] = '\0';
  const dpi_con* con = desc->kind == DPI_DESC_USER ? static_cast<const dpi_con*>(desc->owner)
                                                   : (desc->owner != nullptr ? static_cast<const dpi_stmt*>(desc->owner)->con : nullptr);
  r->ctx_code = con != nullptr ? con->cnvt.local_code : 0;
  r->ctx_obj = nullptr;
}

u32 dpi_get_param_count(dpi_desc* ipd) {
  u32 n = 0;
  for (u32 i = 1; i <= ipd->count; ++i)
    if (static_cast<dpi_ipd_rec*>(dpi_get_desc_rec(ipd, i))->bound == 1) ++n;
  return n;
}
