// Object type trees, root node only: the tree is validated whole, the
// root's code, precision and scale (or class kind) kept.
#include "dpi/result/dpi_type_tree.h"

#include <cstring>

#include "dpi/result/dpi_type_validate.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/msgbuf.h"
#include "qz/mem.h"

u32 dpi_type_pack(dpi_con*, msgbuf* buf, const dpi_type_node* node) {
  msgbuf_put_4(buf, static_cast<u32>(node->code));
  msgbuf_put_4(buf, static_cast<u32>(node->prec));
  msgbuf_put_4(buf, static_cast<u32>(node->scale));
  return 12;
}

i32 dpi_type_unpack(const u8* body, u32 len, u32* off, dpi_type_node** out) {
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

void dpi_type_free(dpi_type_node* node) { di_free(&dpi_mem_mgmt, node); }
