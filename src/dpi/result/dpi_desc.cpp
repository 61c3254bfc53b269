// Descriptors: records in a chain of chunks that is only appended (a
// record never moves while the descriptor lives), growth with three spare
// records, resets that keep the chunks, the fetch and unbind resets of the
// get-data and output state, and the character length rule of a wire
// type.
#include "dpi/result/dpi_desc.h"

#include <atomic>
#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/core/dpi_init.h"
#include "dpi/result/dpi_desc_field.h"
#include "dpi/result/dpi_type_tree.h"
#include "dpi/con/dpi_dtfmt.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "dpi/wire/dpi_types.h"
#include "qz/mem.h"

namespace {

// The result is the stride by which records are addressed inside a chunk. The three application
// kinds share one record layout and take the default branch.
u32 rec_size(u16 kind) {
  switch (kind) {
    case DPI_DESC_IPD:
      return sizeof(dpi_ipd_rec);
    case DPI_DESC_IRD:
      return sizeof(dpi_ird_rec);
    default:
      return sizeof(dpi_apd_rec);
  }
}

bool is_app(u16 kind) { return kind == DPI_DESC_ARD || kind == DPI_DESC_APD || kind == DPI_DESC_USER; }

// Clears each pointer after freeing it, because dpi_desc_deinit visits every allocated record,
// including those dpi_reset_desc has already been through.
void free_common(dpi_desc_common* c) {
  dpi_free_type_desc(&c->dtype);
  c->dtype.obj_type = nullptr;
  di_free(&dpi_mem_mgmt, c->lob_info);
  di_free(&dpi_mem_mgmt, c->fenc_info);
  c->lob_info = nullptr;
  c->fenc_info = nullptr;
  c->lob_flag = 0;
  c->lob_tab_id = -1;
  c->lob_col_id = -1;
  c->fenc_flag = 0;
}

void free_no_value(dpi_ipd_rec* p) {
  di_free(&dpi_mem_mgmt, p->no_value);
  p->no_value = nullptr;
  p->no_value_cap = 0;
}

// The unknown type a parameter starts with: 54, precision 0x7FFF.
void unknown_dtype(dpi_dtype* t) { *t = dpi_dtype{DPI_DT_UNKNOWN, 0x7FFF, 0, nullptr, 0}; }

// Zeroes the whole record without freeing no_value, so it suits fresh memory. A used record goes
// through dpi_reset_ipd_rec, which frees that block and honours rederive.
void init_ipd(dpi_ipd_rec* p) {
  std::memset(static_cast<void*>(p), 0, sizeof(*p));
  unknown_dtype(&p->c.dtype);
  p->c.lob_tab_id = -1;
  p->c.lob_col_id = -1;
  p->rederive = 1;
  p->view_type = DPI_DT_UNKNOWN;
  p->unnamed = 1;
}

// Sets only these fields. A new chunk is zeroed beforehand, but after a reset the names and other
// scalars keep their earlier values until overwritten.
void init_ird(dpi_ird_rec* r) {
  r->c.lob_flag = 0;
  r->c.lob_info = nullptr;
  r->c.lob_tab_id = -1;
  r->c.lob_col_id = -1;
  r->c.dtype.obj_type = nullptr;
  r->c.fenc_flag = 0;
  r->c.fenc_info = nullptr;
  r->getdata_offset = 0;
}

// Resets min(count, chunk size) records of each chunk until `count` are done.
void reset_recs(dpi_desc* d, u32 count) {
  // The count is spread over the chain: with two chunks of 4 records and a count of 5, the first
  // chunk resets 4 and the second 1.
  for (dpi_desc_chunk* c = d->chunks; c != nullptr && count != 0; c = c->next) {
    const u32 k = count < c->n ? count : c->n;
    for (u32 i = 0; i < k; ++i) {
      void* rec = c->first + static_cast<u64>(i) * d->rec_size;
      if (d->kind == DPI_DESC_IPD)
        dpi_reset_ipd_rec(static_cast<dpi_ipd_rec*>(rec));
      else
        dpi_init_desc_recs(d, rec, 1);
    }
    count -= k;
  }
}

}  // namespace

void dpi_desc_init(dpi_desc* desc, dpi_desc_kind kind) {
  // Chunk pointers are overwritten unseen, so a descriptor that still holds records must go
  // through dpi_desc_deinit first.
  std::memset(static_cast<void*>(desc), 0, sizeof(*desc));
  desc->kind = kind;
  desc->rec_size = rec_size(kind);
  desc->array_size = 1;
}

void dpi_init_desc(dpi_desc* desc, void* owner, dpi_desc_kind kind) {
  // Must come first: it zeroes the whole structure, which would wipe the owner, diagnostics and
  // tag set below.
  dpi_desc_init(desc, kind);
  desc->owner = owner;
  dpi_init_diag(&desc->diag, DPI_HNDL_DESC, desc);
  hhead_set_magic(desc, DPI_HNDL_DESC);
}

i32 dpi_init_desc_u(dpi_desc* desc, dpi_con* con, dpi_diag* diag, i32 lang, i32 code) {
  dpi_init_desc(desc, con, DPI_DESC_USER);
  desc->use_count = 0;
  desc->use_first = desc->use_last = nullptr;
  (void)diag;
  (void)lang;
  (void)code;
  return 1;
}

void dpi_deinit_desc(dpi_desc* desc) {
  hhead_bzero(desc);
  dpi_desc_deinit(desc);
  dpi_deinit_diag(&desc->diag);
}

void dpi_deinit_desc_u(dpi_desc* desc) { dpi_deinit_desc(desc); }

void dpi_init_bookmark(dpi_bookmark_rec* bm) { std::memset(bm, 0, sizeof(*bm)); }

// The record must be zeroed or already initialised, since its format fields are released before
// the memset erases them.
void dpi_init_ad_rec(dpi_desc* desc, dpi_ad_rec* rec) {
  (void)desc;
  // The record's own compiled formats go with it (a fresh record is zeroed).
  dpi_deinit_dtfmt(&rec->dt_fmt);
  dpi_deinit_dtfmt(&rec->tz_fmt);
  std::memset(static_cast<void*>(rec), 0, sizeof(*rec));
  dpi_set_ad_rec_type_info(rec, 30);  // DSQL_C_DEFAULT
  rec->char_flag = 1;
}

// Steps by rec_size through contiguous memory, so the n records must lie in one chunk and rec_size
// must already be set.
void dpi_init_desc_recs(dpi_desc* desc, void* first, u32 n) {
  auto* p = static_cast<u8*>(first);
  for (u32 i = 0; i < n; ++i, p += desc->rec_size) {
    if (desc->kind == DPI_DESC_IRD)
      init_ird(reinterpret_cast<dpi_ird_rec*>(p));
    else if (desc->kind == DPI_DESC_IPD)
      init_ipd(reinterpret_cast<dpi_ipd_rec*>(p));
    else
      dpi_init_ad_rec(desc, reinterpret_cast<dpi_ad_rec*>(p));
  }
}

void dpi_reset_ipd_rec(dpi_ipd_rec* p) {
  p->described = 0;
  p->encrypted = 0;
  p->param_kind = 0;
  dpi_desc_common& c = p->c;
  c.lob_flag = 0;
  c.lob_tab_id = -1;
  c.lob_col_id = -1;
  c.fenc_flag = 0;
  // The pointers are dropped here, not freed, as is the type tree below. dpi_reset_desc runs
  // free_common on the record beforehand; any other caller has to do the same.
  c.lob_info = nullptr;
  c.fenc_info = nullptr;
  c.name[0] = c.base_name[0] = c.type_name[0] = c.tab_name[0] = c.sch_name[0] = '\0';
  c.nullable = 0;
  c.param_mode = 0;
  c.authority = 0;
  unknown_dtype(&c.dtype);
  p->getdata_offset = 0;
  p->n_values = 0;
  free_no_value(p);
  p->unnamed = 1;
  // With rederive 0 the view type, type block and preset direction stay as they were; rederive
  // itself is left unchanged.
  if (p->rederive != 0) {
    p->view_type = DPI_DT_UNKNOWN;
    std::memset(&p->tb, 0, sizeof(p->tb));
    p->bind_ptype = 0;
  }
}

namespace {
std::atomic<i32> g_desc_fail_in{0};
}  // namespace

void dpi_desc_alloc_fail_in(i32 n) { g_desc_fail_in.store(n < 0 ? 0 : n, std::memory_order_relaxed); }

void* dpi_desc_alloc(u64 bytes, const char* file, i32 line) {
  const i32 n = g_desc_fail_in.load(std::memory_order_relaxed);
  // The counter runs down once per call: set to 3, two calls allocate, the third finds 1, stores 0
  // and returns NULL, and later calls allocate again.
  if (n > 0) {
    g_desc_fail_in.store(n - 1, std::memory_order_relaxed);
    if (n == 1) return nullptr;
  }
  return di_malloc(&dpi_mem_mgmt, bytes, file, line);
}

i32 dpi_realloc_desc_recs(dpi_desc* desc, u32 cap) {
  // The new capacity must exceed the current one, or this unsigned difference is zero or wraps. It
  // must also fit the chunk's u16 record count.
  const u32 n = cap - desc->cap;
  const u64 bytes = sizeof(dpi_desc_chunk) + static_cast<u64>(n) * desc->rec_size;
  auto* c = static_cast<dpi_desc_chunk*>(dpi_desc_alloc(bytes, __FILE__, __LINE__));
  if (c == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  // Zeroing has to precede dpi_init_desc_recs: init_ird leaves many fields alone, and
  // dpi_init_ad_rec releases formats it finds in the record.
  std::memset(static_cast<void*>(c), 0, bytes);
  c->n = static_cast<u16>(n);
  c->first = reinterpret_cast<u8*>(c + 1);
  c->next = nullptr;
  dpi_init_desc_recs(desc, c->first, n);
  desc->cap = cap;
  if (desc->last_chunk != nullptr)
    desc->last_chunk->next = c;
  else
    desc->chunks = c;
  desc->last_chunk = c;
  return DPI_SUCCESS;
}

u32 dpi_get_desc_count(const dpi_desc* desc) { return desc->count; }

i32 dpi_set_desc_count(dpi_desc* desc, u32 n) {
  if (n > DPI_DESC_COUNT_MAX) return DPI_ERR_TOO_MANY_PARAMS;
  // A stride of 0 would size the chunk without room for records and place them all at one address.
  if (desc->rec_size == 0) desc->rec_size = rec_size(desc->kind);
  if (n > desc->cap) {
    // Asking for 5 records at capacity 4 gives capacity 8, a new chunk of 4. Asking for 65,534
    // would give 65,537 and is cut to 65,535.
    const u32 cap = n + DPI_DESC_GROWTH_SPARE > DPI_DESC_COUNT_MAX ? DPI_DESC_COUNT_MAX : n + DPI_DESC_GROWTH_SPARE;
    const i32 rc = dpi_realloc_desc_recs(desc, cap);
    if (rc != DPI_SUCCESS) return rc;
  }
  // Records brought back into use within the capacity are not initialised again, so one dropped by
  // a lower count returns with its old contents.
  desc->count = n;
  return DPI_SUCCESS;
}

void dpi_reset_desc(dpi_desc* desc) {
  // Owned blocks are freed before reset_recs, which only clears the pointers. Application records
  // need no pass here because dpi_init_ad_rec releases their formats.
  for (u32 i = 1; i <= desc->count; ++i) {
    if (desc->kind == DPI_DESC_IPD)
      free_common(&dpi_ipd(desc, i)->c);
    else if (desc->kind == DPI_DESC_IRD)
      free_common(&dpi_ird(desc, i)->c);
  }
  if (is_app(desc->kind)) dpi_init_bookmark(&desc->bookmark);
  reset_recs(desc, desc->count);
  desc->count = 0;
}

void dpi_desc_deinit(dpi_desc* desc) {
  // Every allocated record: records beyond a lowered count may still own
  // blocks.
  for (u32 i = 1; i <= desc->cap; ++i) {
    if (desc->kind == DPI_DESC_IPD) {
      free_common(&dpi_ipd(desc, i)->c);
      free_no_value(dpi_ipd(desc, i));
    } else if (desc->kind == DPI_DESC_IRD) {
      free_common(&dpi_ird(desc, i)->c);
    } else {
      dpi_ad_rec* a = static_cast<dpi_ad_rec*>(dpi_desc_rec(desc, i));
      dpi_deinit_dtfmt(&a->dt_fmt);
      dpi_deinit_dtfmt(&a->tz_fmt);
    }
  }
  for (dpi_desc_chunk* c = desc->chunks; c != nullptr;) {
    // The link is read before the chunk that contains it is freed.
    dpi_desc_chunk* next = c->next;
    di_free(&dpi_mem_mgmt, c);
    c = next;
  }
  // With the chain empty and the capacity 0, a repeated call finds nothing to free, and
  // dpi_set_desc_count can grow the descriptor anew.
  desc->chunks = desc->last_chunk = nullptr;
  desc->cap = desc->count = 0;
}

void dpi_free_desc_recs_ary(dpi_desc* desc) { dpi_desc_deinit(desc); }

// Returning an offset to 0 also lifts the -2 mark of a value already read to its end. LOB blocks
// stay allocated with only their state reset, and application records are not touched.
void dpi_reset_desc_ids_for_fetch(dpi_desc* desc) {
  desc->bookmark.getdata_offset = 0;
  for (u32 i = 1; i <= desc->count; ++i) {
    if (desc->kind == DPI_DESC_IRD) {
      dpi_ird_rec* r = dpi_ird(desc, i);
      r->getdata_offset = 0;
      if (r->c.lob_info != nullptr) dpi_reset_lob_info(r->c.lob_info);
    } else if (desc->kind == DPI_DESC_IPD) {
      dpi_ipd_rec* p = dpi_ipd(desc, i);
      p->getdata_offset = 0;
      p->n_values = 0;
      free_no_value(p);
      if (p->c.lob_info != nullptr) dpi_reset_lob_info(p->c.lob_info);
    }
  }
}

// Casts every record to the IPD layout without checking the kind, so it may be called on an IPD
// only.
void dpi_reset_ipd_for_unbind(dpi_desc* desc) {
  desc->bookmark.getdata_offset = 0;
  for (u32 i = 1; i <= desc->count; ++i) {
    dpi_ipd_rec* p = dpi_ipd(desc, i);
    // Tested before param_kind is cleared below. A record that was not bound keeps its view type
    // for now, though rederive 1 lets the next dpi_reset_ipd_rec clear it.
    if (p->param_kind != 0) {
      p->getdata_offset = 0;
      p->n_values = 0;
      free_no_value(p);
      p->view_type = dpi_dtype_2_view(p->c.dtype.type);
    }
    p->rederive = 1;
    p->param_kind = 0;
    p->bind_ptype = 0;
  }
}

// Gaps are skipped: with parameters 1 and 3 bound and a record count of 3, the result is 2.
u32 dpi_get_param_count(const dpi_desc* ipd) {
  u32 n = 0;
  for (u32 i = 1; i <= ipd->count; ++i)
    if (static_cast<const dpi_ipd_rec*>(dpi_desc_rec(ipd, i))->param_kind != 0) ++n;
  return n;
}

i32 dpi_desc_char_len(u32 type, i32 prec, u32 wire_scale) {
  if (!dpi_dtype_is_char(type)) return 0;
  // The low half must be 0, 7 or 8, otherwise the result is 0. A nonzero high half is the length
  // itself: 0x000A0000 gives 10, while 0x00000007 with precision 50 gives 50.
  const u32 low = wire_scale & 0xFFFF;
  if (low != 0 && low != 7 && low != 8) return 0;
  const u32 high = wire_scale >> 16;
  return high != 0 ? static_cast<i32>(high) : prec;
}

// CLASS and CURSOR share one view, so the database type cannot be recovered from the result.
i16 dpi_dtype_2_view(u16 type) {
  switch (type) {
    case DPI_DT_CLASS:
    case DPI_DT_CURSOR:
      return DPI_VIEW_CLASS;
    case DPI_DT_RECORD:
      return 25;
    case DPI_DT_ARRAY:
      return 26;
    case DPI_DT_SARRAY:
      return 27;
    default:
      return static_cast<i16>(type);
  }
}
