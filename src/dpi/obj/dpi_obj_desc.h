// Object descriptors (handle kind 7): the handle through which an
// application learns the shape of a composite type, asks for descriptors of
// its composite fields and binds object values.  The record, its origins
// and ownership: conv/dpi_obj_desc_rec.h.
#pragma once

#include "dpi/conv/dpi_obj_desc_rec.h"
#include "qzdpi.h"

struct dpi_con;

// The connection of a descriptor (a child's is its top descriptor's).
dpi_con* dpi_obj_desc_con(const dpi_obj_desc* desc);

// Sets desc up: with con, origin 0 with own_type of code 54; without,
// origin 1 under parent with no type.  1, or 0 when the mutex could not be
// made (recorded in diag).
i32 dpi_init_obj_desc(dpi_con* con, dpi_obj_desc* parent, dpi_obj_desc* desc, dpi_diag* diag, i32 lang,
                      i32 code_page);
// Clears the tag, frees the owned tree and every child, the mutex and the
// diagnostic area.  Objects still bound are unbound first.
void dpi_deinit_obj_desc(dpi_obj_desc* desc);

// A new descriptor on con whose tree is a deep copy of type (a class
// stored as BLOB becomes a CLASS root), appended to the connection's list:
// 0, or -1 with -70017 in diag.
i32 dpi_get_obj_desc_with_new_desc(dpi_diag* diag, dpi_con* con, const dpi_dtype* type, dpi_obj_desc** out);
// dpi_get_obj_desc (qzdpi.h): the same sharing the given tree (borrowed).

// Describes a type by name on the server (schema and package may be NULL
// or empty): 0 or 1 with *out a new descriptor; -1 with the reason in the
// connection's diagnostics.
i32 dpi_desc_obj_low(dpi_con* con, const char* schema, const char* package, const char* name, dpi_obj_desc** out);
// The describe query of the names (already checked for length) into sql
// (cap bytes): its length, or -1 when it does not fit.
i32 dpi_desc_obj_sql(const char* schema, const char* package, const char* name, char* sql, u32 cap);

// Binding bookkeeping of object values (under the descriptor's mutex).
void dpi_obj_desc_link(dpi_obj_desc* desc, dpi_obj* obj);
void dpi_obj_desc_unlink(dpi_obj_desc* desc, dpi_obj* obj);

DPIRETURN dpi_desc_obj_inner(dpi_con* con, const char* schema, const char* name, dpi_obj_desc** out);
DPIRETURN dpi_desc_obj2_inner(dpi_con* con, const char* schema, const char* package, const char* name,
                              dpi_obj_desc** out);
DPIRETURN dpi_get_obj_desc_attr_inner(dpi_obj_desc* desc, u32 n, u16 id, void* buf, u32 buf_len, i64* len);
DPIRETURN dpi_free_obj_desc_inner(dpi_obj_desc* desc);
