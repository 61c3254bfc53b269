// Validation of the object type trees that follow descriptor records:
// every node's code, name, fixed bytes and children must lie within the
// body, depth-first in wire order.  Nodes:
//   scalar   i32 code, i32 precision, i32 scale
//   117      code, u16 n, name, 20 bytes, element node
//   122      code, u16 n, name, 16 bytes, i32 count, element node
//   121      code, u16 n, name, 16 bytes, u16 k, k field nodes
//   119      code, u16 n, name, i32, 4 bytes, i32 kind, i32; kind 4: a
//            collection head (i32, i32, i16, i16 kind, i32) then a key
//            node for an index table (kind 3) and the element node; other
//            kinds: u16 k and k attribute nodes
// Recursion is bounded: a tree deeper than 64 levels is refused.
#include "dpi/wire/dpi_codes.h"
#include "dpi/result/dpi_desc_resp.h"
#include "dpi/result/dpi_type_validate.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/msgbuf.h"

namespace {

// A field of a node at `at` of the body's len bytes: 0 when it does not
// lie inside (the walk checks every length first).
template <typename T>
T field(const u8* body, u32 len, u64 at) {
  T v = 0;
  dpi_rd_at(body, len, at, &v);
  return v;
}

bool has(u32 len, u64 off, u64 n) { return off + n <= len; }

// The name after a node's code: sets *name_end, false when it leaves the body.
bool name_end_of(const u8* body, u32 node, u32 len, u64* name_end) {
  if (!has(len, node + 4ull, 2)) return false;
  *name_end = node + static_cast<u64>(DPI_TNODE_NAME_AT) + field<u16>(body, len, node + DPI_TNODE_NAME_LEN_AT);
  return *name_end <= len;
}

i32 children(const u8* body, u64 at, u32 n, u32* off, u32 len, i32 depth) {
  if (at > len) return DPI_ERR_INVALID_COMM_MSG;
  u32 o = static_cast<u32>(at);
  for (u32 i = 0; i < n; ++i)
    if (dpi_validate_type_node(body, &o, len, depth + 1) != DPI_SUCCESS) return DPI_ERR_INVALID_COMM_MSG;
  *off = o;
  return DPI_SUCCESS;
}

}  // namespace

i32 dpi_validate_type_array_unpack(const u8* body, u32* off, u32 len, i32 depth) {
  u64 ne;
  if (!name_end_of(body, *off, len, &ne)) return DPI_ERR_INVALID_COMM_MSG;
  return children(body, ne + 20, 1, off, len, depth);
}

i32 dpi_validate_type_sarray_unpack(const u8* body, u32* off, u32 len, i32 depth) {
  u64 ne;
  if (!name_end_of(body, *off, len, &ne) || !has(len, ne, 20)) return DPI_ERR_INVALID_COMM_MSG;
  return children(body, ne + 20, 1, off, len, depth);
}

i32 dpi_validate_type_record_unpack(const u8* body, u32* off, u32 len, i32 depth) {
  u64 ne;
  if (!name_end_of(body, *off, len, &ne) || !has(len, ne, 18)) return DPI_ERR_INVALID_COMM_MSG;
  return children(body, ne + DPI_TNODE_COUNT_AT + 2, field<u16>(body, len, ne + DPI_TNODE_COUNT_AT), off, len, depth);
}

i32 dpi_validate_type_indtab_unpack(const u8* body, u32* off, u32 len, i32 depth) {
  return children(body, *off, 2, off, len, depth);
}

i32 dpi_validate_type_nsttab_unpack(const u8* body, u32* off, u32 len, i32 depth) {
  return children(body, *off, 1, off, len, depth);
}

// The collection head at *off: 12 bytes, collection kind i16 at head + 10,
// its node(s) 4 bytes after the head.
i32 dpi_validate_type_cltn_unpack(const u8* body, u32* off, u32 len, i32 depth) {
  const u64 head = *off;
  if (!has(len, head, 12) || head + DPI_TNODE_CLTN_HEAD_LEN > len) return DPI_ERR_INVALID_COMM_MSG;
  const i16 kind = field<i16>(body, len, head + DPI_TNODE_CLTN_KIND_AT);
  u32 at = static_cast<u32>(head + DPI_TNODE_CLTN_HEAD_LEN);
  i32 rc = kind == 3 ? dpi_validate_type_indtab_unpack(body, &at, len, depth)
                     : dpi_validate_type_nsttab_unpack(body, &at, len, depth);
  if (rc == DPI_SUCCESS) *off = at;
  return rc;
}

i32 dpi_validate_type_class_unpack(const u8* body, u32* off, u32 len, i32 depth) {
  u64 ne;
  if (!name_end_of(body, *off, len, &ne) || !has(len, ne, 16)) return DPI_ERR_INVALID_COMM_MSG;
  if (field<i32>(body, len, ne + DPI_TNODE_CLASS_KIND_AT) == 4) {
    u32 at = static_cast<u32>(ne + DPI_TNODE_CLTN_HEAD_AT);
    i32 rc = dpi_validate_type_cltn_unpack(body, &at, len, depth);
    if (rc == DPI_SUCCESS) *off = at;
    return rc;
  }
  if (!has(len, ne + DPI_TNODE_COUNT_AT, 2)) return DPI_ERR_INVALID_COMM_MSG;
  return children(body, ne + DPI_TNODE_COUNT_AT + 2, field<u16>(body, len, ne + DPI_TNODE_COUNT_AT), off, len, depth);
}

i32 dpi_validate_type_node(const u8* body, u32* off, u32 len, i32 depth) {
  if (depth >= DPI_TYPE_TREE_DEPTH_MAX || !has(len, *off, 4)) return DPI_ERR_INVALID_COMM_MSG;
  u32 at = *off;
  i32 rc;
  switch (field<i32>(body, len, at + DPI_TNODE_CODE_AT)) {
    case DPI_DT_ARRAY:
      rc = dpi_validate_type_array_unpack(body, &at, len, depth);
      break;
    case DPI_DT_SARRAY:
      rc = dpi_validate_type_sarray_unpack(body, &at, len, depth);
      break;
    case DPI_DT_RECORD:
      rc = dpi_validate_type_record_unpack(body, &at, len, depth);
      break;
    case DPI_DT_CLASS:
      rc = dpi_validate_type_class_unpack(body, &at, len, depth);
      break;
    default:
      rc = has(len, at, DPI_TNODE_SCALAR_LEN) ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG;
      at += DPI_TNODE_SCALAR_LEN;
      break;
  }
  if (rc == DPI_SUCCESS) *off = at;
  return rc;
}

i32 dpi_validate_type_unpack(const u8* body, u32* off, u32 len) { return dpi_validate_type_node(body, off, len, 0); }
