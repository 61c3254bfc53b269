// Object type trees, root node only: the tree is validated whole, the
// root's code, precision and scale (or class kind) kept.
#include "dpi/result/dpi_type_tree.h"

#include <cstring>

#include "dpi/result/dpi_type_validate.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/msgbuf.h"
#include "qz/mem.h"

namespace {

// A field of a node at `at` of the body's len bytes: 0 when it does not
// lie inside (the walk checks every length first).
template <typename T>
T field(const u8* body, u32 len, u64 at) {
  T v = 0;
  dpi_rd_at(body, len, at, &v);
  return v;
}

}  // namespace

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
  n->code = field<i32>(body, len, at + DPI_TNODE_CODE_AT);
  if (n->code == DPI_DT_CLASS) {
    const u32 ne = at + DPI_TNODE_NAME_AT + field<u16>(body, len, at + DPI_TNODE_NAME_LEN_AT);
    n->class_kind = field<i32>(body, len, ne + DPI_TNODE_CLASS_KIND_AT);
    if (n->class_kind == 4) n->cltn_head0 = field<i32>(body, len, ne + DPI_TNODE_CLTN_HEAD_AT);
  } else if (!dpi_dtype_is_obj_low(static_cast<u32>(n->code))) {
    n->prec = field<i32>(body, len, at + DPI_TNODE_PREC_AT);
    n->scale = field<i32>(body, len, at + DPI_TNODE_SCALE_AT);
  }
  *off = end;
  *out = n;
  return DPI_SUCCESS;
}

void dpi_type_free(dpi_type_node* node) { di_free(&dpi_mem_mgmt, node); }
