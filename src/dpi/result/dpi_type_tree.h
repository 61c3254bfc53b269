// Object type trees that follow descriptor records and go out with
// object parameters.  Until the object layer lands, a tree keeps only its
// root node's facts: what the statement commands need of it, no more.
#pragma once

#include "qz/base.h"
#include "qz/wire.h"

struct dpi_con;

// An object type tree: the node's code, precision and scale (scalars),
// its class kind and the first i32 of a collection head (class nodes),
// and its child nodes.
struct dpi_type_node {
  i32 code;
  i32 prec;
  i32 scale;
  i32 class_kind;
  i32 cltn_head0;
  u32 n_children;
  dpi_type_node** children;
};

// Writes a type tree into a request; returns its length.
u32 dpi_type_pack(dpi_con* con, msgbuf* buf, const dpi_type_node* node);
// Builds a type tree from body[*off..len): 70000 with *off moved past it,
// -70101 for a layout fault, -70017 for memory.
i32 dpi_type_unpack(const u8* body, u32 len, u32* off, dpi_type_node** out);
// Frees a tree (NULL: nothing).
void dpi_type_free(dpi_type_node* node);
