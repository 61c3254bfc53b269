// Object type trees: the nodes below the object pointer of a composite
// dpi_dtype (ARRAY 117, CLASS 119, RECORD 121, SARRAY 122, and a class
// stored as BLOB: type 12 with scale 5), and everything that works on whole
// trees: building one from the server's describe form, writing the
// parameter form and the type signature, field lookup, shape comparison,
// the signature adjust check, deep copy and release.
//
// One node record serves every kind; the code of the dpi_dtype pointing to
// it says which fields mean something.
#pragma once

#include "qz/base.h"
#include "qz/conv.h"

struct dpi_con;
struct msgbuf;
struct qz_rd;

#define DPI_OBJ_NAME_MAX 128     // bytes of a type or schema name
#define DPI_OBJ_DEPTH_MAX 64     // nesting accepted from outside bytes
#define DPI_OBJ_CLS_INDTAB 4     // class kind of an index table
#define DPI_OBJ_KEY_KEYED 3      // key kind of a table indexed by keys

struct dpi_obj_field;

// Index-table information of a class of kind 4.
struct dpi_indtab_info {
  i32 it_w1;
  i32 it_w2;
  u16 it_w3;
  u16 key_kind;        // 3: indexed by keys of key_type; 1, 2: by position
  i32 it_w4;           // also part of the type signature
  dpi_dtype key_type;  // meaningful when key_kind is 3
  dpi_dtype elem_type;
};

struct dpi_obj_type {
  char name[DPI_OBJ_NAME_MAX + 1];
  // class (119, or BLOB with scale 5)
  i32 schema_id;       // -1 until described
  i32 cls_kind;        // 4: index table; others: object class
  i32 cls_word;
  i32 attr_decl;       // attribute count as described
  dpi_indtab_info* indtab;
  i32 attr_count;      // nodes in the attribute list
  dpi_obj_field* attr_first;
  dpi_obj_field* attr_last;
  char schema_name[DPI_OBJ_NAME_MAX + 1];  // empty until asked for
  // record (121)
  u16 field_decl;
  i32 field_count;
  dpi_obj_field* field_first;
  dpi_obj_field* field_last;
  // array (117) and static array (122)
  i32 elem_count;      // fixed count of a static array, 0 for an array
  dpi_dtype elem_type;
};

// An attribute of a class or a field of a record.
struct dpi_obj_field {
  dpi_dtype type;
  dpi_obj_field* prev;
  dpi_obj_field* next;
};

inline dpi_obj_type* dpi_obj_of(const dpi_dtype* t) { return static_cast<dpi_obj_type*>(t->obj_type); }
// 1 for a class node: CLASS, or a class stored as BLOB with its node.
inline bool dpi_type_is_cls(const dpi_dtype* t) {
  return t->type == 119 || (t->type == 12 && t->scale == 5 && t->obj_type != nullptr);
}
inline bool dpi_type_is_indtab(const dpi_dtype* t) {
  return dpi_type_is_cls(t) && t->obj_type != nullptr && dpi_obj_of(t)->cls_kind == DPI_OBJ_CLS_INDTAB &&
         dpi_obj_of(t)->indtab != nullptr;
}

// Builds a tree from the describe form at bytes[*off..len) into *type
// (cleared first) and moves *off past it: 70000; -70099 for a scalar code
// the client does not handle; -70101 for a form that leaves its bytes, a
// name over 128 bytes or nesting over 64 levels; -70017 for memory.  On
// failure *type holds no tree and *off is unchanged.
i32 dpi_type_unpack(const u8* bytes, u32 len, u32* off, dpi_dtype* type);

// Writes the parameter form of *type; returns the bytes written.  A DEC
// with scale 129 goes out as (20, 0) below protocol level 2 (con NULL:
// level 2 and above).
u32 dpi_type_pack(const dpi_con* con, msgbuf* buf, const dpi_dtype* type);
// The same form appended to a plain buffer when out is not NULL (cap
// bytes): the byte count needed either way.
u32 dpi_type_pack_to(u16 proto_level, const dpi_dtype* type, u8* out, u32 cap);

// The type signature: its length, and the signature written into buf
// (which holds dpi_calc_type_desc_len bytes); returns the length.
u32 dpi_calc_type_desc_len(const dpi_dtype* type);
u32 dpi_get_type_desc(const dpi_dtype* type, u8* buf);

// The type of field n (0-based), or NULL.
const dpi_dtype* dpi_get_obj_nth_fld_type(const dpi_dtype* type, i32 n);

// Shape equality, 1 or 0: names, precisions and scales are not compared.
i32 dpi_type_is_same(const dpi_dtype* a, const dpi_dtype* b);
i32 dpi_field_is_same(const dpi_obj_field* a, i32 na, const dpi_obj_field* b, i32 nb);
i32 dpi_cls_is_same(const dpi_obj_type* a, const dpi_obj_type* b);

// 1 when the signature sig[0..len) may be read as *type's (code page 1:
// UTF-8); a signature that ends early is refused.  The low form reads
// through r and leaves it past what it read.
i32 dpi_can_adjust_obj_data(const u8* sig, u32 len, const dpi_dtype* type, i32 code_page);
i32 dpi_can_adjust_obj_data_low(qz_rd* r, const dpi_dtype* type, i32 code_page, i32 depth);

// Copies *src into *dst; a composite type (or a class stored as BLOB) gets
// a tree of its own: 70000, or -70017 with dst holding no tree.
i32 dpi_copy_dtype_with_new_desc(dpi_dtype* dst, const dpi_dtype* src);
// A deep copy of node under type's code: 70000, -70017 for memory (what
// was built is freed), -6119 for a code without a node.
i32 dpi_clone_obj_desc(const dpi_dtype* type, const dpi_obj_type* node, dpi_obj_type** out);
// Frees the tree below *type and clears its object pointer.
void dpi_free_type_desc(dpi_dtype* type);

// Allocation of tree nodes.  Tests may make the n-th next allocation fail
// (dpi_obj_alloc_fail_in: 0 off, n > 0 the n-th call from now).
void* dpi_obj_alloc(u64 size);
// Class kind of a node (conv.h declares it for the type views).
i32 dpi_obj_type_kind(const void* node);
// A cleared node (schema id -1), or NULL.
dpi_obj_type* dpi_obj_new_node();
// A cleared field appended to the list *first..*last (*count counts it),
// or NULL with the list unchanged.
dpi_obj_field* dpi_obj_field_append(dpi_obj_field** first, dpi_obj_field** last, i32* count);
void dpi_obj_free(void* p);
void dpi_obj_alloc_fail_in(i32 n);
