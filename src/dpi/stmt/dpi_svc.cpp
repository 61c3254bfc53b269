// Stand-ins of the services other layers own, installed until those
// layers replace them: the cursor keeps row-form rows as
// received, type trees keep their root node's facts, batch packages are
// decoded by the batch library, and nothing is encrypted.
#include "dpi/stmt/dpi_svc.h"

#include <cstring>

#include "dpi/result/dpi_bdta_rs.h"
#include "dpi/stmt/dpi_bind.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/result/dpi_cursor.h"
#include "dpi/result/dpi_desc_resp.h"
#include "dpi/stmt/dpi_dyn.h"
#include "dpi/result/dpi_fetch.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/msgbuf.h"
#include "qz/mem.h"

i32 dpi_more_results_low(dpi_stmt* stmt, i32 mode);
i32 dpi_derive_dtype(dpi_dtype* out, const dpi_apd_rec* apd, const dpi_ipd_rec* ipd);

namespace {

// The parameter's type: from the binding's type block when a binding
// wrote one, else the application type's default database type.
i32 bound_dtype(dpi_dtype* out, const dpi_apd_rec* apd, const dpi_ipd_rec* ipd) {
  return ipd->tb.type != 0 ? dpi_set_dtype_info(out, apd, ipd) : dpi_derive_dtype(out, apd, ipd);
}

u32 pack_root(dpi_con*, msgbuf* buf, const dpi_type_node* node) {
  msgbuf_put_4(buf, static_cast<u32>(node->code));
  msgbuf_put_4(buf, static_cast<u32>(node->prec));
  msgbuf_put_4(buf, static_cast<u32>(node->scale));
  return 12;
}

i32 unpack_root(const u8* body, u32 len, u32* off, dpi_type_node** out) {
  const u32 at = *off;
  u32 end = at;
  if (dpi_validate_type_unpack(body, &end, len) != DPI_SUCCESS) return DPI_ERR_INVALID_COMM_MSG;
  auto* n = static_cast<dpi_type_node*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_type_node), __FILE__, __LINE__));
  if (n == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  std::memset(n, 0, sizeof(*n));
  n->code = msg_get_i32(body + at);
  if (n->code == DPI_DT_CLASS) {
    const u32 ne = at + 6 + msg_get_u16(body + at + 4);
    n->class_kind = msg_get_i32(body + ne + 8);
    if (n->class_kind == 4) n->cltn_head0 = msg_get_i32(body + ne + 16);
  } else if (!dpi_dtype_is_obj_low(static_cast<u32>(n->code))) {
    n->prec = msg_get_i32(body + at + 4);
    n->scale = msg_get_i32(body + at + 8);
  }
  *off = end;
  *out = n;
  return DPI_SUCCESS;
}

void free_node(dpi_type_node* n) { di_free(&dpi_mem_mgmt, n); }

i32 no_fenc(dpi_stmt*, const u8*, u32, const dpi_fenc_info*, u16, u8*, u32) { return DPI_ERR_GENERAL; }

i16 view_of(u16 type) {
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

// The conversions' list of column and parameter types.
i32 supported(u16 type, i32) { return dpi_is_support_dtype(type); }

void no_task(dpi_con*, i32, i32, u64, const char*) {}
void no_cursor_rule(dpi_con*, i32) {}

i32 keep_locator_kind(void* locator, u32 len, u16 type, const u8* data, u8, i32 svr) {
  auto* loc = static_cast<dpi_lob_locator*>(locator);
  if (len == 0) return DPI_ERR_INVALID_DATA_BUF;
  loc->assigned = 1;
  loc->info.is_null = 0;
  loc->info.kind = data[0];
  loc->dtype.type = type;
  loc->svr_sel = svr;
  return 0;
}

// The value's bytes as they came, cut to the buffer with 70004.
i32 copy_lob_data(dpi_stmt*, dpi_ipd_rec*, const u8* value, u32 len, void* dst, i64 cap, i64* copied, i64* full) {
  const u64 k = cap < 0 ? 0 : (len <= static_cast<u64>(cap) ? len : static_cast<u64>(cap));
  if (k != 0 && dst != nullptr) std::memcpy(dst, value, k);
  *copied = static_cast<i64>(k);
  *full = len;
  return k == len ? DPI_SUCCESS : DPI_WARN_STR_TRUNCATE;
}



i32 no_rs_cache(dpi_con*) { return 0; }
void drop_cr_node(dpi_stmt*, dpi_cr_node* node) { dpi_free_cr_node(node); }

const dpi_svc DEFAULTS = {
    dpi_fill_cursor, pack_root,  unpack_root,
    free_node,       dpi_bdta_mem_create, dpi_bdta_mem_destroy, dpi_bdta_unpack, dpi_bdta_append, dpi_bdta_free,
    no_fenc,         view_of,       supported,       dpi_msg,       dpi_msg_without_rw_switch,  no_task,
    no_cursor_rule,  dpi_more_results_low, keep_locator_kind, copy_lob_data, dpi_bind_lob_inrow_to_out, bound_dtype,
    no_rs_cache,
    drop_cr_node,
};

dpi_svc g_svc = DEFAULTS;

}  // namespace

dpi_svc* dpi_svc_get(void) { return &g_svc; }
const dpi_svc* dpi_svc_defaults(void) { return &DEFAULTS; }
