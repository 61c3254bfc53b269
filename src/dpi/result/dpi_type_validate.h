// Validation of the object type trees that follow descriptor records.
#pragma once

#include "qz/base.h"

// Node offsets: from the node's start, and for named nodes from the end
// of the name (code, u16 length at 4, the name from 6).
#define DPI_TNODE_CODE_AT 0u        // i32: type code
#define DPI_TNODE_PREC_AT 4u        // i32: a scalar's precision
#define DPI_TNODE_SCALE_AT 8u       // i32: a scalar's scale
#define DPI_TNODE_SCALAR_LEN 12u
#define DPI_TNODE_NAME_LEN_AT 4u    // u16: the name's length
#define DPI_TNODE_NAME_AT 6u
#define DPI_TNODE_CLASS_KIND_AT 8u  // i32 after the name: the class kind (4 a collection)
#define DPI_TNODE_COUNT_AT 16u      // u16 after the name: attributes or fields
#define DPI_TNODE_CLTN_HEAD_AT 16u  // after the name: a collection's head
#define DPI_TNODE_CLTN_KIND_AT 10u  // i16 in the collection head (3 an index table)
#define DPI_TNODE_CLTN_HEAD_LEN 16u // the head and the 4 bytes before its nodes

// One tree node at body + *off (len bytes of body): 70000 with *off past
// it, or -70101.  The per-kind helpers take the node's offset.
i32 dpi_validate_type_unpack(const u8* body, u32* off, u32 len);
i32 dpi_validate_type_node(const u8* body, u32* off, u32 len, i32 depth);
i32 dpi_validate_type_array_unpack(const u8* body, u32* off, u32 len, i32 depth);
i32 dpi_validate_type_sarray_unpack(const u8* body, u32* off, u32 len, i32 depth);
i32 dpi_validate_type_record_unpack(const u8* body, u32* off, u32 len, i32 depth);
i32 dpi_validate_type_class_unpack(const u8* body, u32* off, u32 len, i32 depth);
i32 dpi_validate_type_cltn_unpack(const u8* body, u32* off, u32 len, i32 depth);
i32 dpi_validate_type_indtab_unpack(const u8* body, u32* off, u32 len, i32 depth);
i32 dpi_validate_type_nsttab_unpack(const u8* body, u32* off, u32 len, i32 depth);
