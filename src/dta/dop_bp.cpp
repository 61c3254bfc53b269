// The bind-parameter copy of a value for the bind-data view: a copy from
// the caller's heap capped at BP_ITEM_MAXSIZE kilobytes, counting what the
// heap already holds; texts and binaries are cut to the room left.
#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "op/nstr.h"
#include "qz/mem.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/nstr.h"

namespace {

constexpr const char* NAME = "dop_data_copy_for_bp";

dop_data* fail(qzenv* env, i32 code, i32* out_code) {
  *out_code = code;
  qzerr_stk_push(env, code, NAME, 5);
  return nullptr;
}

u32 node_bytes(u16 code) {
  const u32 n = code < 30 ? dop_node_size_array[code] : 0;
  return n < 8 ? 8 : n;  // codes 4 and 29 still hold their state word
}

// Copies a text or binary source within `room` bytes.
i32 copy_cut(qzenv* env, rt_memobj* mo, u16 code, nstr* dst, const nstr* src, u32 room) {
  if (DOP_IS_NULL(src->state) || src->state != DOP_STATE_VALUE) {
    dst->state = src->state;
    return 0;
  }
  const u8* p = nstr_bytes(src);
  const u32 len = src->len, blanks = src->n_blank;
  if (code == NTYPE_BINARY || code == NTYPE_VARBINARY)
    return binary_assign_const_ex_no_clear_fl(env, mo, dst, p, len < room ? len : room, __FILE__, __LINE__);
  if (room < len) return nstr_assign_const_ex2_no_clear_fl(env, mo, dst, p, room, 0, __FILE__, __LINE__);
  const u32 b = room - len < blanks ? room - len : blanks;
  return nstr_assign_const_ex2_no_clear_fl(env, mo, dst, p, len, b, __FILE__, __LINE__);
}

}  // namespace

QZ_API dop_data* dop_data_copy_for_bp(qzenv* env, mem_heap* heap, u16 code, const dop_data* src, i32* out_code) {
  rt_memobj mo;
  std::memset(&mo, 0, sizeof mo);
  rt_memobj_init(&mo, RT_MEMOBJ_HEAP, heap);
  const u32 limit = static_cast<u32>(ini_get_value2(env, INI_BP_ITEM_MAXSIZE)) * 1024u;
  const u32 used = static_cast<u32>(mem_heap_get_used(heap));
  *out_code = 0;
  const u32 size = node_bytes(code);
  if (limit < size + used) return fail(env, EC_OUT_OF_MEMORY, out_code);
  dop_data* node = static_cast<dop_data*>(mo.alloc(env, mo.ctx, size, __FILE__, __LINE__));
  if (node == nullptr) return fail(env, EC_OUT_OF_MEMORY, out_code);
  const bool text = code <= NTYPE_VARCHAR, bin = code == NTYPE_BINARY || code == NTYPE_VARBINARY;
  if (!text && !bin) {
    std::memcpy(node, src, size);
    if (code < 123 && ntype_represent_nstr_flag_arr[code] != 0) {
      // A flat LOB copy shares out-of-line bytes; inline ones are its own.
      nstr* s = reinterpret_cast<nstr*>(node);
      if (s->len <= NSTR_INLINE_MAX) s->data = s->buf;
    }
    return node;
  }
  nstr* dst = reinterpret_cast<nstr*>(node);
  std::memset(dst, 0, sizeof *dst);
  dst->data = dst->buf;
  const u32 room = limit - used;
  const i32 rc = copy_cut(env, &mo, code, dst, reinterpret_cast<const nstr*>(src), room);
  if (rc != 0) {
    *out_code = rc;
    qzerr_stk_push(env, rc, NAME, 5);
    if (mo.free != nullptr) mo.free(env, mo.ctx, node);
    return nullptr;
  }
  return node;
}
