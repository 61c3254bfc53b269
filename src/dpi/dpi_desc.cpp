// Descriptors: a counted array of one record kind that grows on demand
// and keeps its records (and what they own) across resets, the character
// length rule of a wire type, and the row addresses of an application
// binding.
#include "dpi/dpi_desc.h"

#include <cstring>

#include "dpi/dpi_codes.h"
#include "dpi/dpi_init.h"
#include "dpi/dpi_svc.h"
#include "dpi/dpi_types.h"
#include "qz/mem.h"

namespace {

// Keeps descriptor records in one array whose element size depends on the descriptor kind; kinds
// other than IPD and IRD share the application record layout. Count is the number of records in
// use and cap the number allocated, and resetting lowers only the count. Records past the count
// therefore still own their trees and infos until the descriptor is torn down.
size_t rec_size(u16 kind) {
  switch (kind) {
    case DPI_DESC_IPD:
      return sizeof(dpi_ipd_rec);
    case DPI_DESC_IRD:
      return sizeof(dpi_ird_rec);
    default:
      return sizeof(dpi_apd_rec);
  }
}

void free_common(dpi_desc_common* c) {
  if (c->dtype.obj != nullptr) dpi_svc_get()->type_free(c->dtype.obj);
  di_free(&dpi_mem_mgmt, c->lob_info);
  di_free(&dpi_mem_mgmt, c->fenc_info);
}

}  // namespace

void dpi_desc_init(dpi_desc* desc, dpi_desc_kind kind) {
  std::memset(static_cast<void*>(desc), 0, sizeof(*desc));
  desc->kind = kind;
  desc->array_size = 1;
}

void dpi_init_desc(dpi_desc* desc, void* owner, dpi_desc_kind kind) {
  dpi_desc_init(desc, kind);
  desc->owner = owner;
  dpi_init_diag(&desc->diag, DPI_HNDL_DESC, desc);
  hhead_set_magic(desc, DPI_HNDL_DESC);
}

i32 dpi_init_desc_u(dpi_desc* desc, dpi_con* con, dpi_diag* diag, i32 lang, i32 code) {
  dpi_init_desc(desc, con, DPI_DESC_USER);
  desc->use_count = 0;
  desc->stmt_first = desc->stmt_last = nullptr;
  // The rest of the descriptor is already initialised when the mutex is created, so a 0 result
  // still leaves records and diagnostics in a defined state.
  return dpi_create_mutex_low(&desc->mutex, diag, lang, code);
}

void dpi_deinit_desc(dpi_desc* desc) {
  hhead_bzero(desc);
  dpi_desc_deinit(desc);
  dpi_deinit_diag(&desc->diag);
}

void dpi_deinit_desc_u(dpi_desc* desc) {
  dpi_deinit_desc(desc);
  di_free_mutex_with_desc(&dpi_mem_mgmt, &desc->mutex, nullptr);
}

void dpi_desc_deinit(dpi_desc* desc) {
  // Runs to cap, not count, because records left behind by a reset or a smaller count may still
  // own memory. Application records own nothing that is freed here.
  for (u32 i = 1; i <= desc->cap; ++i) {
    if (desc->kind == DPI_DESC_IPD) {
      free_common(&dpi_ipd(desc, i)->c);
      di_free(&dpi_mem_mgmt, dpi_ipd(desc, i)->no_value);
    } else if (desc->kind == DPI_DESC_IRD) {
      free_common(&dpi_ird(desc, i)->c);
    }
  }
  di_free(&dpi_mem_mgmt, desc->recs);
  desc->recs = nullptr;
  desc->cap = desc->count = 0;
}

i32 dpi_set_desc_count(dpi_desc* desc, u32 n) {
  if (n > DPI_DESC_COUNT_MAX) return DPI_ERR_TOO_MANY_PARAMS;
  if (n > desc->cap) {
    // Three spare records beyond the request, at most the limit.
    const u32 cap = n + 3 > DPI_DESC_COUNT_MAX ? DPI_DESC_COUNT_MAX : n + 3;
    const size_t sz = rec_size(desc->kind);
    auto* recs = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, static_cast<u64>(cap) * sz, __FILE__, __LINE__));
    if (recs == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    // The byte copy moves ownership of the nested pointers to the new array, so the old array is
    // freed without freeing what its records point to.
    if (desc->cap != 0) std::memcpy(recs, desc->recs, desc->cap * sz);
    std::memset(recs + desc->cap * sz, 0, (cap - desc->cap) * sz);
    di_free(&dpi_mem_mgmt, desc->recs);
    desc->recs = recs;
    desc->cap = cap;
  }
  // Records that come back into use within cap are not cleared and keep their earlier contents.
  desc->count = n;
  return DPI_SUCCESS;
}

void dpi_reset_desc(dpi_desc* desc) { desc->count = 0; }

// Takes the length from the high half of the scale word if it is set, otherwise from the
// precision. For a character type, 0x000A0000 gives 10 and 0 gives prec, while a low half other
// than 0, 7 or 8 gives 0.
i32 dpi_desc_char_len(u32 type, i32 prec, u32 wire_scale) {
  if (!dpi_dtype_is_char(type)) return 0;
  const u32 low = wire_scale & 0xFFFF;
  if (low != 0 && low != 7 && low != 8) return 0;
  const u32 high = wire_scale >> 16;
  return high != 0 ? static_cast<i32>(high) : prec;
}
