// Lengths of bound parameter values as the application gives them: the
// default application type and fixed size of a type, a row's indicator
// and length, the length of unmeasured text.  The execute request encodes
// values with them, and the result-set cache keys a statement by them.
#pragma once

#include "dpi/result/dpi_desc.h"
#include "qz/base.h"

struct dpi_con;

// The length words of values in parameter rows and out-parameter replies.
#define DPI_LEN_LONG 0xFFFFu
#define DPI_LEN_NULL 0xFFFEu
#define DPI_LEN_NO_VALUE 0xFFFDu
#define DPI_LEN_LOCATOR 0xFFFBu
#define DPI_LEN_UNASSIGNED 0xFFFAu
// The lowest marker word (0xFFF9: a LOB's blob head follows): a value
// this long or longer takes the long form.
#define DPI_LEN_MARKER_MIN 0xFFF9u

// Default application type of a database type (0 when it has none).
i16 dpi_dtype_ctype(u16 t);
// Octet size of a fixed-size application type; 0 for variable data.
u32 dpi_ctype_fixed_size(i16 c);
// The indicator (*ind) and octet length (*len) of row ad of binding a.
void dpi_row_lengths(const dpi_apd_rec* a, const dpi_row_ad& ad, i64* ind, i64* len);
// The length of text bound with neither a length nor an indicator: up to
// its terminator (a zero byte, or a zero unit in UTF-16) within buf_len,
// else buf_len; DPI_NTS when buf_len is 0 or less.
i64 dpi_unmeasured_text_len(const void* data, i64 buf_len, bool utf16);
// The length execute takes for the row `ad` of the binding (a, p): the
// application's length or indicator (DPI_NULL_DATA for NULL, and the
// data-at-execution marks as given), the length of text bound with neither
// (up to its terminator within the buffer length) or given as DSQL_NTS, the
// buffer length of other variable data.
i64 dpi_param_value_len(const dpi_con* con, const dpi_apd_rec* a, const dpi_ipd_rec* p, const dpi_row_ad& ad);
