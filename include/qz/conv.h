/*
 * qz/conv.h - the three conversion matrices of the client's value
 * conversions (the converters and their signatures are in qzdpi.h).
 *
 *  - d2c_map: database value to application type, one value; cell
 *    row * DPI_CTYPE_COUNT + ctype, row the column's dpi_client_dtype.
 *  - c2d_map: application value to database value; cell
 *    ctype * DPI_CLIENT_DTYPE_COUNT + row.
 *  - d2c_map_ex: a run of a batch column to application arrays; cell
 *    row * DPI_CTYPE_COUNT + ctype.
 *
 * An empty cell (NULL) is a pair that cannot be converted.  The tables are
 * constant and may be read from any thread.
 */
#ifndef QZ_CONV_H
#define QZ_CONV_H

#include "qz/base.h"
#include "qzdpi.h"

QZ_BEGIN_DECLS

QZ_API_DATA const dpi_d2c_fn d2c_map[DPI_CLIENT_DTYPE_COUNT * DPI_CTYPE_COUNT];
QZ_API_DATA const dpi_c2d_fn c2d_map[DPI_CTYPE_COUNT * DPI_CLIENT_DTYPE_COUNT];
QZ_API_DATA const dpi_d2c_ex_fn d2c_map_ex[DPI_CLIENT_DTYPE_COUNT * DPI_CTYPE_COUNT];

QZ_END_DECLS

#endif /* QZ_CONV_H */
