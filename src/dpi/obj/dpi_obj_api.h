// The workers of the object value calls (the API entry points in
// dpi_obj_api.cpp call them; logout releases the connection's objects).
#pragma once

#include "dpi/conv/dpi_obj.h"
#include "qzdpi.h"

struct dpi_con;
struct dpi_obj_desc;

DPIRETURN dpi_alloc_obj_inner(dpi_con* con, dpi_obj** out);
DPIRETURN dpi_free_obj_inner(dpi_obj* obj);
DPIRETURN dpi_bind_obj_desc_inner(dpi_obj* obj, dpi_obj_desc* desc);
DPIRETURN dpi_unbind_obj_desc_inner(dpi_obj* obj);
DPIRETURN dpi_set_obj_val_inner(dpi_obj* obj, u32 n, u16 ctype, void* data, i64 len);
DPIRETURN dpi_set_indtab_node_inner(dpi_obj* obj, u16 key_ctype, void* key, i64 key_len, u16 elem_ctype, void* elem,
                                    i64 elem_len);
DPIRETURN dpi_get_obj_val_inner(dpi_obj* obj, u32 n, u16 ctype, void* buf, u32 buf_len, i64* len);
DPIRETURN dpi_get_obj_attr_inner(dpi_obj* obj, u16 id, void* buf, i64* len);
// Unbinds obj from its descriptor and releases it (the record stays; the
// caller unlinks it from its connection and frees it).
void dpi_release_obj(dpi_obj* obj);
