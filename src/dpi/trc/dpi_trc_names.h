// The trace's name tables: each maps a numeric id of an API argument to
// its constant name, or to the table's fallback text ("NOT IMP",
// "UNKNOWN" or "UKNOWN").  Codes count as 16-bit values (unsigned for the
// column attributes, signed for the others) except in the three attribute
// tables, which take the whole id.
#pragma once

#include "qz/base.h"

const char* dpi_trc_get_hndl_type(i32 code);
const char* dpi_trc_get_type(i32 code);
const char* dpi_trc_get_identifiertype_type(i32 code);
const char* dpi_trc_get_cmd(i32 code);
const char* dpi_trc_get_env_attr(i32 code);
const char* dpi_trc_get_con_attr(i32 code);
const char* dpi_trc_get_stmt_attr(i32 code);
const char* dpi_trc_get_obj_desc_attr_id(i32 code);
const char* dpi_trc_get_obj_attr_id(i32 code);
const char* dpi_trc_get_diag_id(i32 code);
const char* dpi_trc_get_desc_field_id(i32 code);
const char* dpi_trc_get_param_type(i32 code);
const char* dpi_trc_get_c_type(i32 code);
const char* dpi_trc_get_d_type(i32 code);
const char* dpi_trc_get_col_attr_id(i32 code);
const char* dpi_trc_get_bulk_op(i32 code);
const char* dpi_trc_get_fetch_type(i32 code);
const char* dpi_trc_get_setpos_op(i32 code);
const char* dpi_trc_get_setpos_locktype(i32 code);
