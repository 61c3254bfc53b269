// The value conversions' side of a connection (conv_ctx.cpp): filling a
// conversion context from the connection (dpi_init_zone_info, qz/conv.h,
// is the exported form), lending the connection's date formats to a
// context for the conversions of one call, the connection's name
// lower-casing and the descriptor view of a type under the connection's
// settings.
#pragma once

#include "dpi/conv/conv.h"
#include "dpi/conv/dpi_ad_rec.h"
#include "dpi/con/dpi_con.h"

// Fills ctx from the connection (no model lent, session zone 0, server
// selector -1, NUL-terminated text, no object descriptor).
void dpi_init_zone_info_low(dpi_cnvt_ctx* ctx, const dpi_con* con);
// Takes the connection's date-format lock shared and keeps it; lends the
// connection's models (the record's own timestamp formats first, when rec
// is given and has them), the session zone and the number characters.
void dpi_set_dynamic_zone_info(dpi_cnvt_ctx* ctx, dpi_con* con, const dpi_ad_rec* rec);
// Releases the lock and takes the models back (session zone 0).
void dpi_release_dynamic_zone_info(dpi_cnvt_ctx* ctx, dpi_con* con);
// The descriptor view of a column type (dpi_dtype_2_desc_type) under the
// connection's own DEC2DOUB and VARCHAR_MAXSZ_DESC settings, as a login's
// service section left them.  Every description of a result column, a
// parameter or an object member takes its view here, so that none reads
// a copy of the settings that a login does not set.
void dpi_con_desc_view(const dpi_con* con, const dpi_dtype* dtype, dpi_desc_view* view);
// Lower-cases the ASCII letters of a NUL-terminated text, stepping over the
// multi-byte characters of the connection's client code page.
void dpi_lower_case(const dpi_con* con, char* text);
