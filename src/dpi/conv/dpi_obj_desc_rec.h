// The record of an object descriptor (handle kind 7), which the object
// room (obj/dpi_obj_desc) makes and frees; the rooms that read a bound
// descriptor's type tree include this record alone.
//
// A descriptor made on a connection (origin 0) owns its type tree in
// own_type and sits on the connection's descriptor list; a child made for a
// composite field (origin 1) points into its top descriptor's tree, sits on
// that descriptor's child list and dies with it.
#pragma once

#include "dpi/core/dpi_diag.h"
#include "dpi/core/dpi_hhead.h"
#include "dpi/conv/dpi_obj.h"
#include "qz/os.h"

#define DPI_OBJ_DESC_CON 0
#define DPI_OBJ_DESC_CHILD 1

struct dpi_obj_desc {
  dpi_hhead hhead;
  dpi_diag diag;
  os_mutex2 mutex;          // the child list and the bound-object list
  u8 origin;
  void* owner;              // the dpi_con (origin 0) or the top descriptor
  dpi_dtype* type;
  i32 type_borrowed;        // 1: the tree below type belongs to someone else
  dpi_obj_desc* prev;
  dpi_obj_desc* next;
  i32 child_count;
  dpi_obj_desc* child_first;
  dpi_obj_desc* child_last;
  i32 bound_count;
  dpi_obj* bound_first;
  dpi_obj* bound_last;
  dpi_dtype own_type;       // origin 0 only
};
