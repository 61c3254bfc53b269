// Object values (handle kind 6): one value of a composite type, its slots
// and states, and its byte form (the run of bytes a composite value
// travels as between client and server).
//
// State 1 slots are application cells (C type, the application's data
// pointer and length: the data are referenced, not copied); state 2 slots
// are server values (owned copies of the database bytes, sub-objects for
// nested composite values, key-element entries for keyed index tables).
#pragma once

#include <cstddef>

#include "dpi/core/dpi_diag.h"
#include "dpi/core/dpi_hhead.h"
#include "dpi/conv/dpi_obj_type.h"
#include "os/qz_rd.h"
#include "qz/os.h"

struct dpi_obj;
struct dpi_obj_desc;

#define DPI_OBJ_EMPTY 0
#define DPI_OBJ_APP 1
#define DPI_OBJ_SVR 2
// The BOOLEAN type code (its field has a NULL form of its own).
#define DPI_OBJ_DT_BOOLEAN 13
// First word of a class value stored as BLOB.
#define DPI_OBJ_BLOB_MAGIC 78111999

// One slot's value.  State 1: ctype, data, len.  State 2: bytes/blen of a
// scalar, sub of a composite field, and for a keyed index-table entry the
// key (key text with a terminator and key_len, or key_num with key_len -1)
// and elem (NULL: a NULL element).
// A slot holds one state's value, so data/bytes and len/blen share their
// words.  Slots that need only the first three words are made that short
// (DPI_OBJ_SHORT_SLOT bytes): application cells, and server values of plain
// scalar elements of a collection (their bytes behind); the fields past
// them are read only for slots that have them (composite values,
// index-table entries).
struct dpi_obj_slot {
  i16 ctype;
  u8 is_entry;
  i32 key_len;
  union {
    const void* data;
    u8* bytes;
  };
  union {
    i64 len;
    i64 blen;
  };
  dpi_obj* sub;
  char* key;
  dpi_obj_slot* elem;
  i32 key_num;
};
#define DPI_OBJ_SHORT_SLOT offsetof(dpi_obj_slot, sub)

// A node of a keyed index table set by the application.  An integer key
// travels in the key pointer argument itself.
struct dpi_obj_node {
  i16 key_ctype;
  const void* key;
  i64 key_len;
  i16 elem_ctype;
  const void* elem;
  i64 elem_len;
  dpi_obj_node* prev;
  dpi_obj_node* next;
};

// A block of server values: slots, their bytes and key copies of one
// object are carved from a short list of these and go with it.
struct dpi_obj_chunk {
  dpi_obj_chunk* next;
  u64 used;
  u64 cap;
};

struct dpi_obj {
  dpi_hhead hhead;
  dpi_diag diag;
  os_mutex2 mutex;
  u8 has_mutex;
  dpi_obj_desc* desc;
  const dpi_dtype* type;
  u8 is_sub;
  u16 state;
  void* owner;       // the dpi_con, or the parent object of a sub-object
  i32 svr_sel;
  i32 slot_count;
  dpi_obj_slot** slots;
  u8 shared;         // slot contents belong to another instance of the value
  dpi_obj_chunk* arena;  // state 2: where the slots and their bytes live
  i32 node_count;
  dpi_obj_node* node_first;
  dpi_obj_node* node_last;
  dpi_obj* prev;
  dpi_obj* next;
  dpi_obj* desc_prev;
  dpi_obj* desc_next;
  i32 slot_cap;          // room of the slot array (an emptied array keeps it)
  dpi_obj_slot* spare;   // state 1: application slots set NULL, for reuse
};

// 1 for a live object handle.
i32 dpi_obj_is_valid(const void* handle);
// 1 for a live object descriptor.
i32 dpi_obj_desc_is_valid(const void* handle);
// Tags obj (kind 6) and sets it up: no slots, no descriptor, svr_sel the
// parent's for a sub-object, else -1.
void dpi_init_obj(void* owner, u8 is_sub, const dpi_dtype* type, dpi_obj* obj, u16 state);
// Allocates the slots for obj->type: 70000 or -70017.
i32 dpi_gen_obj_val_fld(dpi_obj* obj);
// Releases the slot contents (unless shared), frees the slot array of an
// array or index table, state 0, shared 0.
void dpi_clear_obj_val(dpi_obj* obj);
// Releases the slot contents and the slot array.
void dpi_free_obj_val(dpi_obj* obj);
// Clears the tag and frees the values and the diagnostic area (the
// descriptor link is the descriptor layer's).
void dpi_deinit_obj(dpi_obj* obj);
// n bytes (8-aligned) from obj's value blocks, NULL when memory is short;
// they go when the values are released.
void* dpi_obj_arena_alloc(dpi_obj* obj, u64 n);
// Grows the slot array by n NULL slots: 70000 or -70017.
i32 dpi_obj_grow_slots(dpi_obj* obj, i32 n);
// Makes slot i (below slot_count) the application cell (ctype, data, len),
// or NULL for len -1; the slot comes from obj's value blocks.  70000 or
// -70017.  The caller sets the state.
i32 dpi_obj_set_cell(dpi_obj* obj, i32 i, i16 ctype, const void* data, i64 len);

// ---- byte form ----------------------------------------------------------

// Writes the byte form of obj at buf[*pos..cap) and advances *pos:
// 70000; 70002 when it does not fit; -70004 for a composite cell or key of
// the wrong C type; a conversion's error.  Nothing is written for a
// non-composite type.
i32 dpi_comp_data_to_byte(u8* buf, u64 cap, dpi_cnvt_ctx* ctx, const dpi_obj* obj, u64* pos);
// Adds the estimated size of obj's byte form to *len: 70000 or -70004.
i32 dpi_calc_comp_data_pack_len(const dpi_obj* obj, u64* len);

// The writer of a byte form (dpi_obj_pack.cpp): the buffer and its
// capacity, the write position, the conversion context of application
// cells, the nesting depth (a value holding itself stops at
// DPI_OBJ_DEPTH_MAX) and a scratch area for conversions near the end of
// the buffer (made at first use; dpi_comp_data_to_byte frees it).
struct dpi_obj_wr {
  u8* buf;
  u64 cap;
  u64 pos;
  dpi_cnvt_ctx* ctx;
  i32 depth;
  u8* scratch;
  bool room(u64 n) const { return pos + n <= cap; }
  void u8v(u8 v) { buf[pos++] = v; }
  void put16(u64 at, u16 v) {
    buf[at] = static_cast<u8>(v);
    buf[at + 1] = static_cast<u8>(v >> 8);
  }
  void put32(u64 at, u32 v) {
    for (int i = 0; i < 4; ++i) buf[at + i] = static_cast<u8>(v >> (8 * i));
  }
};
// The members of dpi_comp_data_to_byte, results as it gives them: one
// field of type t from slot s of obj (NULL slot: a NULL field; a server
// value as it came, an application cell converted); a RECORD (i32 total,
// the fields); an ARRAY (i32 total, count, three zero words, the
// elements); a SARRAY (i32 total, count, the elements); a CLASS (flag 0,
// i32 total, the attributes or the index table); an index table's body
// after the class head (key kind, then element code, count and the
// entries of key kinds 1 to 3); the elements of an array, a static array
// or an index table by position, each a field of type elem.
i32 dpi_obj_fld_data_to_byte(dpi_obj_wr* o, const dpi_dtype* t, const dpi_obj* obj, const dpi_obj_slot* s);
i32 dpi_record_to_byte(dpi_obj_wr* o, const dpi_obj* obj);
i32 dpi_array_to_byte(dpi_obj_wr* o, const dpi_obj* obj);
i32 dpi_sarray_to_byte(dpi_obj_wr* o, const dpi_obj* obj);
i32 dpi_cls_to_byte(dpi_obj_wr* o, const dpi_obj* obj);
i32 dpi_indtab_to_byte(dpi_obj_wr* o, const dpi_obj_type* node, const dpi_obj* obj);
i32 dpi_nsttab_varr_to_byte(dpi_obj_wr* o, const dpi_dtype* elem, const dpi_obj* obj);
// The members of dpi_calc_comp_data_pack_len by container, nested
// containers counted at depth + 1: 70000, -70004 or -70001.
i32 dpi_calc_record_to_byte_len(const dpi_obj* obj, u64* len, i32 depth);
i32 dpi_calc_array_to_byte_len(const dpi_obj* obj, u64* len, i32 depth);
i32 dpi_calc_sarray_to_byte_len(const dpi_obj* obj, u64* len, i32 depth);
i32 dpi_calc_cls_to_byte_len(const dpi_obj* obj, u64* len, i32 depth);
// The reader of a byte form (dpi_obj_unpack.cpp): the class instances met
// so far by number (a hash of 1,000 cells, made with the first instance;
// the next number to give) and the nesting depth.  Every read goes
// through the bounded reader; a failure leaves what was read in the slots
// for the caller to clear.
struct dpi_obj_inst;
struct dpi_obj_rd {
  dpi_obj_inst** cells;
  i32 next_no;
  i32 depth;
};
// Frees the instance registry (not the objects).
void dpi_obj_rd_free(dpi_obj_rd* c);
// The members of dpi_comp_data_from_byte, each reading at r and moving
// it past what it read, results as it gives them: one field of type t
// into *out (NULL for a NULL value) in parent's blocks; a RECORD's fields;
// a SARRAY's elements into its existing slots; an ARRAY's elements into
// new slots; a CLASS instance (fresh, or sharing an earlier instance's
// slots); count elements of type elem into new slots after the object's
// last (arrays and index tables by position).
i32 dpi_obj_fld_data_from_byte(dpi_obj_rd* c, qz_rd* r, const dpi_dtype* t, dpi_obj* parent, dpi_obj_slot** out);
i32 dpi_record_from_byte(dpi_obj_rd* c, qz_rd* r, dpi_obj* obj);
i32 dpi_sarray_from_byte(dpi_obj_rd* c, qz_rd* r, dpi_obj* obj);
i32 dpi_array_from_byte(dpi_obj_rd* c, qz_rd* r, dpi_obj* obj);
i32 dpi_cls_from_byte(dpi_obj_rd* c, qz_rd* r, dpi_obj* obj);
i32 dpi_varr_from_byte(dpi_obj_rd* c, qz_rd* r, dpi_obj* obj, i32 count, const dpi_dtype* elem);
// Fills obj (bound, emptied, state 2) from bytes[0..len): 70000; -70013
// for bytes that do not make a value of obj's type (every read is
// bounded); -70003 for class kinds 6 to 8; -70017.  On failure the caller
// clears the object.
i32 dpi_comp_data_from_byte(const u8* bytes, u64 len, dpi_obj* obj);
// The class value blob check: 1 header with the type's signature (*sig
// the bytes' own, *sig_len n), 2 header with another signature, 0 no
// header; for 0 and 2 *sig is the type's signature, allocated for the
// caller (dpi_obj_free); -70017 when that allocation fails.
i32 dpi_is_valid_cls_data(const u8* bytes, u64 len, const dpi_dtype* type, u8** sig, u32* sig_len);
// 1 for the C types allowed as index-table keys.
i32 dpi_indtab_valid_key_type(i16 ctype);
