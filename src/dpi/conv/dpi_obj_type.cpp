// Object type trees: node allocation, field lookup, deep copy and release.
#include "dpi/conv/dpi_obj_type.h"

#include <atomic>
#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_types.h"
#include "qz/errcodes.h"
#include "qz/mem.h"

namespace {

// Allocation countdown read by dpi_obj_alloc; 0 means off. Set to 3, two allocations succeed (3 to
// 2, 2 to 1), the third stores 0 and returns null, and later ones succeed again.
std::atomic<i32> g_fail_in{0};

// Zeroing leaves every list and subtree pointer null, so free_node can release a node however
// little of it was filled.
dpi_obj_type* new_node() {
  auto* n = static_cast<dpi_obj_type*>(dpi_obj_alloc(sizeof(dpi_obj_type)));
  if (n == nullptr) return nullptr;
  std::memset(n, 0, sizeof(*n));
  n->schema_id = -1;
  return n;
}

void free_list(dpi_obj_field* f) {
  while (f != nullptr) {
    dpi_obj_field* next = f->next;
    dpi_free_type_desc(&f->type);
    dpi_obj_free(f);
    f = next;
  }
}

// The type picks which members are walked, so it must be the type the node was built for. Recurses
// through dpi_free_type_desc for nested types.
void free_node(const dpi_dtype* type, dpi_obj_type* n) {
  if (n == nullptr) return;
  if (dpi_type_is_cls(type)) {
    if (n->indtab != nullptr) {
      dpi_free_type_desc(&n->indtab->key_type);
      dpi_free_type_desc(&n->indtab->elem_type);
      dpi_obj_free(n->indtab);
    }
    free_list(n->attr_first);
  } else if (type->type == DPI_DT_RECORD) {
    free_list(n->field_first);
  } else {
    dpi_free_type_desc(&n->elem_type);
  }
  dpi_obj_free(n);
}

// Copies a field list into *first/*last/*count: 70000 or the first error
// (the copied part stays on the list for the caller to free).
i32 copy_list(const dpi_obj_field* src, dpi_obj_field** first, dpi_obj_field** last, i32* count) {
  for (; src != nullptr; src = src->next) {
    dpi_obj_field* f = dpi_obj_field_append(first, last, count);
    if (f == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    // The field is already linked here, so if this copy fails, the free_node call in
    // dpi_clone_obj_desc still reaches it.
    const i32 rc = dpi_copy_dtype_with_new_desc(&f->type, &src->type);
    if (rc != DPI_SUCCESS) return rc;
  }
  return DPI_SUCCESS;
}

// On error n stays partly filled and remains the caller's to free.
i32 clone_into(const dpi_dtype* type, const dpi_obj_type* src, dpi_obj_type* n) {
  std::memcpy(n->name, src->name, sizeof(n->name));
  n->name[DPI_OBJ_NAME_MAX] = '\0';
  if (dpi_type_is_cls(type)) {
    n->schema_id = src->schema_id;
    n->cls_kind = src->cls_kind;
    n->cls_word = src->cls_word;
    n->attr_decl = src->attr_decl;
    if (src->indtab != nullptr) {
      n->indtab = static_cast<dpi_indtab_info*>(dpi_obj_alloc(sizeof(dpi_indtab_info)));
      if (n->indtab == nullptr) return DPI_ERR_OUT_OF_MEMORY;
      *n->indtab = *src->indtab;
      // The struct copy brought over the source's tree pointers. They are cleared before any copy
      // can fail; otherwise freeing the partial clone would release subtrees the source still
      // owns.
      n->indtab->key_type.obj_type = nullptr;
      n->indtab->elem_type.obj_type = nullptr;
      i32 rc = DPI_SUCCESS;
      // For other key kinds the key type keeps its plain members but gets no tree.
      if (src->indtab->key_kind == DPI_OBJ_KEY_KEYED)
        rc = dpi_copy_dtype_with_new_desc(&n->indtab->key_type, &src->indtab->key_type);
      if (rc == DPI_SUCCESS) rc = dpi_copy_dtype_with_new_desc(&n->indtab->elem_type, &src->indtab->elem_type);
      return rc;
    }
    return copy_list(src->attr_first, &n->attr_first, &n->attr_last, &n->attr_count);
  }
  if (type->type == DPI_DT_RECORD) {
    n->field_decl = src->field_decl;
    return copy_list(src->field_first, &n->field_first, &n->field_last, &n->field_count);
  }
  n->elem_count = src->elem_count;
  return dpi_copy_dtype_with_new_desc(&n->elem_type, &src->elem_type);
}

// Types that may carry a node: the composites, and a BLOB whose scale is 5.
bool has_node(const dpi_dtype* t) { return dpi_dtype_is_obj_low(t->type) != 0 || (t->type == DPI_DT_BLOB && t->scale == 5); }

}  // namespace

void* dpi_obj_alloc(u64 size) {
  i32 n = g_fail_in.load(std::memory_order_relaxed);
  if (n > 0) {
    g_fail_in.store(n - 1, std::memory_order_relaxed);
    if (n == 1) return nullptr;
  }
  return di_malloc(&dpi_mem_mgmt, size, __FILE__, __LINE__);
}

void dpi_obj_free(void* p) { di_free(&dpi_mem_mgmt, p); }

// The new field is zeroed before linking, so its type has no tree yet and the list can be freed at
// any moment.
dpi_obj_field* dpi_obj_field_append(dpi_obj_field** first, dpi_obj_field** last, i32* count) {
  auto* f = static_cast<dpi_obj_field*>(dpi_obj_alloc(sizeof(dpi_obj_field)));
  if (f == nullptr) return nullptr;
  std::memset(f, 0, sizeof(*f));
  f->prev = *last;
  if (*last != nullptr)
    (*last)->next = f;
  else
    *first = f;
  *last = f;
  ++*count;
  return f;
}

void dpi_obj_alloc_fail_in(i32 n) { g_fail_in.store(n < 0 ? 0 : n, std::memory_order_relaxed); }

// The result points into the type's own tree, or is the type itself, and must not outlive it. A
// type without a node acts as its own field 0; arrays give the element type for any n.
const dpi_dtype* dpi_get_obj_nth_fld_type(const dpi_dtype* type, i32 n) {
  if (type == nullptr) return nullptr;
  const dpi_obj_type* o = dpi_obj_of(type);
  if (!has_node(type)) return n == 0 ? type : nullptr;
  if (o == nullptr) return type->type == DPI_DT_BLOB && n == 0 ? type : nullptr;
  if (type->type == DPI_DT_ARRAY || type->type == DPI_DT_SARRAY) return &o->elem_type;
  if (type->type == DPI_DT_RECORD) {
    if (n < 0 || n >= o->field_decl) return nullptr;
    const dpi_obj_field* f = o->field_first;
    for (i32 i = 0; f != nullptr && i < n; ++i) f = f->next;
    // The list may be shorter than the declared count: with field_decl 3 but two fields linked, n
    // = 2 passes the range check and ends here as null.
    return f != nullptr ? &f->type : nullptr;
  }
  // An index table, like an array, ignores n.
  if (o->indtab != nullptr) return &o->indtab->elem_type;
  if (n < 0 || n >= o->attr_decl) return nullptr;
  const dpi_obj_field* f = o->attr_first;
  for (i32 i = 0; f != nullptr && i < n; ++i) f = f->next;
  return f != nullptr ? &f->type : nullptr;
}

// A null node succeeds with *out null. On failure the partial clone is freed and *out stays null;
// otherwise the caller owns the clone.
i32 dpi_clone_obj_desc(const dpi_dtype* type, const dpi_obj_type* node, dpi_obj_type** out) {
  *out = nullptr;
  if (!has_node(type)) return EC_INVALID_DATA_TYPE;
  if (node == nullptr) return DPI_SUCCESS;
  dpi_obj_type* n = new_node();
  if (n == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  const i32 rc = clone_into(type, node, n);
  if (rc != DPI_SUCCESS) {
    free_node(type, n);
    return rc;
  }
  *out = n;
  return DPI_SUCCESS;
}

// dst is overwritten without being freed, so it must not hold a tree of its own. If cloning fails,
// its obj_type is null and it can still be passed to dpi_free_type_desc.
i32 dpi_copy_dtype_with_new_desc(dpi_dtype* dst, const dpi_dtype* src) {
  *dst = *src;
  dst->obj_type = nullptr;
  if (!has_node(src) || src->obj_type == nullptr) return DPI_SUCCESS;
  dpi_obj_type* n = nullptr;
  const i32 rc = dpi_clone_obj_desc(src, dpi_obj_of(src), &n);
  dst->obj_type = n;
  return rc;
}

// Frees the tree but not the dpi_dtype itself. Clearing the pointer makes a repeated call do
// nothing, though plain copies of the struct would still point at the freed node.
void dpi_free_type_desc(dpi_dtype* type) {
  if (type == nullptr || type->obj_type == nullptr) return;
  free_node(type, dpi_obj_of(type));
  type->obj_type = nullptr;
}

i32 dpi_obj_type_kind(const void* node) { return node == nullptr ? 0 : static_cast<const dpi_obj_type*>(node)->cls_kind; }

// Node allocation shared with the reader.
dpi_obj_type* dpi_obj_new_node() { return new_node(); }
