// Validation of the object type trees that follow descriptor records.
#pragma once

#include "qz/base.h"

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
