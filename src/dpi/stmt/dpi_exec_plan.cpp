// The plan of an execution (see dpi_exec_plan.h): which parameters it
// covers, where their row 0 lies and how far a row steps, read once from
// the descriptors as the general path reads them per row (the bind
// offset, the bind type, the indicator bind type, the element length of
// column-wise arrays).  A row is encoded straight into the converted-row
// buffer and committed only when every value of it was covered, so a row
// that falls back leaves nothing behind.
#include "dpi/stmt/dpi_exec_plan.h"

#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/conv/conv_rowaddr.h"
#include "dpi/result/dpi_param_len.h"
#include "dpi/stmt/dpi_bind.h"
#include "dpi/stmt/dpi_rowbuf.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/msgbuf.h"
#include "qz/mem.h"

namespace {

i32 g_plan_on = 1;

const u8* shifted(const void* base, i64 by) { return base == nullptr ? nullptr : static_cast<const u8*>(base) + by; }

// The plan of parameter i, or false when the general path must encode it.
bool plan_one(dpi_stmt* stmt, u32 i, i64 row_off, dpi_plan_param* f) {
  const dpi_con* con = stmt->con;
  dpi_desc* apd = stmt->cur_apd;
  const dpi_ipd_rec* p = dpi_ipd(&stmt->ipd, i);
  const dpi_apd_rec* a = dpi_apd(apd, i);
  if (p == nullptr || a == nullptr || a->bound == 0 || a->data == nullptr || p->encrypted != 0 ||
      p->c.param_mode != 0 || p->view_type == DPI_VIEW_CLASS || a->ctype == DPI_C_DEFAULT)
    return false;
  const bool text = a->ctype == DPI_C_NCHAR;
  if (text && a->char_set == DPI_PG_UTF16) return false;  // UTF-16 text is converted
  dpi_dtype type = p->c.dtype;
  if (p->c.authority != 1 && dpi_param_dtype(&type, a, p) != DPI_SUCCESS) return false;
  if (!dpi_param_same_form(con, a->ctype, type, 1)) return false;
  const i64 off = apd->bind_offset != nullptr ? *apd->bind_offset : 0;
  f->stride = apd->bind_type != 0 ? apd->bind_type : dpi_ad_rec_elem_len(a);
  f->len_stride = apd->ind_bind_type != 0 ? apd->ind_bind_type
                  : apd->bind_type != 0   ? apd->bind_type
                                          : static_cast<i64>(sizeof(i64));
  f->data = shifted(a->data, off + row_off * f->stride);
  f->ind = shifted(a->ind, off + row_off * f->len_stride);
  f->len = shifted(a->len, off + row_off * f->len_stride);
  f->max_len = type.prec < static_cast<i32>(DPI_LEN_MARKER_MIN) ? type.prec : DPI_LEN_MARKER_MIN - 1;
  f->buf_len = a->buf_len;
  f->code = con->cnvt.local_code;
  f->size = text ? 0 : dpi_ctype_fixed_size(a->ctype);
  if (f->ind != nullptr || f->len != nullptr) {
    f->kind = DPI_PLAN_WITH_ARRAYS;
  } else if (text) {
    // Measured within its buffer; a buffer length of 0 or less leaves it
    // NUL-terminated without a bound: the general path's.
    f->kind = DPI_PLAN_TEXT_MEASURED;
    return f->buf_len > 0;
  } else {
    f->kind = f->size == 1   ? DPI_PLAN_FIXED1
              : f->size == 2 ? DPI_PLAN_FIXED2
              : f->size == 4 ? DPI_PLAN_FIXED4
                             : DPI_PLAN_FIXED8;
  }
  return text || f->size == 1 || f->size == 2 || f->size == 4 || f->size == 8;
}

}  // namespace

bool dpi_param_same_form(const dpi_con* con, i16 ctype, const dpi_dtype& type, i64 len) {
  // The application's signed integers and floating point in the database
  // types of their size: DSQL_C_SSHORT 1, DSQL_C_FLOAT 5, DSQL_C_STINYINT 8
  // and the FLOAT type 10 have no names in the wire's lists.
  switch (ctype) {
    case 1: return type.type == DPI_DT_SMALLINT;
    case DPI_C_SLONG: return type.type == DPI_DT_INT;
    case 5: return type.type == 10;
    case DPI_C_DOUBLE: return type.type == DPI_DT_DOUBLE;
    case 8: return type.type == DPI_DT_TINYINT;
    case DPI_C_SBIGINT: return type.type == DPI_DT_BIGINT;
    case DPI_C_NCHAR:
      return dpi_dtype_is_char(type.type) && con->cnvt.send_mode == DPI_CNVT_NONE && len > 0 && len <= type.prec &&
             len < DPI_LEN_MARKER_MIN && con->cnvt.local_code != DPI_PG_UTF16;
    default: return false;
  }
}

dpi_exec_plan* dpi_exec_plan_make(dpi_stmt* stmt, i64 row_off) {
  const u32 all = dpi_get_all_param_count(stmt);
  if (g_plan_on == 0 || stmt->con->col_enc_mode != 0 || all == 0 || all != stmt->ipd.count) return nullptr;
  const u64 size = sizeof(dpi_exec_plan) + static_cast<u64>(all) * sizeof(dpi_plan_param);
  auto* plan = static_cast<dpi_exec_plan*>(di_malloc(&dpi_mem_mgmt, size, __FILE__, __LINE__));
  if (plan == nullptr) return nullptr;
  plan->n = all;
  plan->next = UINT64_MAX;
  plan->p = reinterpret_cast<dpi_plan_param*>(plan + 1);
  // A row must fit the room a flush leaves (DPI_ROWBUF_LOW_WATER bytes).
  u64 row_max = 0;
  for (u32 i = 1; i <= all; ++i) {
    dpi_plan_param& f = plan->p[i - 1];
    if (!plan_one(stmt, i, row_off, &f)) {
      di_free(&dpi_mem_mgmt, plan);
      return nullptr;
    }
    // Measured text may copy its whole (short) buffer before it is cut.
    const i64 text = f.kind == DPI_PLAN_TEXT_MEASURED && f.buf_len > f.max_len ? f.buf_len : f.max_len;
    row_max += 2 + (f.size != 0 ? f.size : static_cast<u64>(text));
  }
  if (row_max < DPI_ROWBUF_LOW_WATER) return plan;
  di_free(&dpi_mem_mgmt, plan);
  return nullptr;
}

void dpi_exec_plan_free(dpi_exec_plan* plan) { di_free(&dpi_mem_mgmt, plan); }

bool dpi_exec_plan_room(dpi_cnvt_rowbuf* rb, dpi_stmt* stmt, msgbuf* buf) {
  dpi_flush_rowbuf(stmt, buf);
  return rb->cap - rb->used >= DPI_ROWBUF_LOW_WATER;
}

void dpi_exec_plan_enable(i32 on) { g_plan_on = on != 0 ? 1 : 0; }

void dpi_exec_plan_seek(dpi_exec_plan* plan, u64 k) {
  for (u32 i = 0; i < plan->n; ++i) {
    dpi_plan_param& f = plan->p[i];
    const i64 len_at = static_cast<i64>(k) * f.len_stride;
    f.at = f.data + static_cast<i64>(k) * f.stride;
    f.ind_at = f.ind != nullptr ? f.ind + len_at : nullptr;
    f.len_at = f.len != nullptr ? f.len + len_at : nullptr;
  }
  plan->next = k;
}
