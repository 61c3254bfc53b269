// Type codes the wire protocol reads in descriptor records and parameter
// descriptions, the application's C types it meets when it encodes
// parameter values, and the kinds of parameter a binding declares.  The
// numbers are the protocol's and the interface's; the type-system and
// conversion layers own their meaning.
#pragma once

#include "qz/base.h"

// Database type codes (u16 in records, i32 in descriptions and trees).
enum : u16 {
  DPI_DT_CHAR = 0,
  DPI_DT_VARCHAR2 = 1,
  DPI_DT_VARCHAR = 2,
  DPI_DT_TINYINT = 5,
  DPI_DT_SMALLINT = 6,
  DPI_DT_INT = 7,
  DPI_DT_BIGINT = 8,
  DPI_DT_DEC = 9,
  DPI_DT_DOUBLE = 11,
  DPI_DT_BLOB = 12,
  DPI_DT_BINARY = 17,
  DPI_DT_VARBINARY = 18,
  DPI_DT_CLOB = 19,
  DPI_DT_ROWID = 28,
  DPI_DT_UNKNOWN = 54,
  DPI_DT_ARRAY = 117,
  DPI_DT_CLASS = 119,
  DPI_DT_CURSOR = 120,
  DPI_DT_RECORD = 121,
  DPI_DT_SARRAY = 122,
};

// Descriptor view of a CLASS-typed parameter (the interface's DSQL_CLASS).
#define DPI_VIEW_CLASS 24

// Application C types.
enum : i16 {
  DPI_C_NCHAR = 0,
  DPI_C_SLONG = 3,
  DPI_C_DOUBLE = 6,
  DPI_C_SBIGINT = 10,
  DPI_C_BINARY = 12,
  DPI_C_DEFAULT = 30,
  DPI_C_LOB_HANDLE = 999,
  DPI_C_RSET = 1000,
  DPI_C_CHAR_LOCAL = 1003,
};

// Lengths and indicators of an application binding (the interface's
// markers, not result codes).
enum : i64 {
  DPI_NULL_DATA = -1,
  DPI_DATA_AT_EXEC = -2,
  DPI_NTS = -3,
  DPI_DEFAULT_PARAM = -5,
  DPI_LEN_DATA_AT_EXEC_OFFSET = -100,
};

// Parameter kinds a binding declares.
#define DPI_PARAM_INPUT 1
#define DPI_PARAM_INPUT_OUTPUT 2
#define DPI_PARAM_OUTPUT 4
#define DPI_PARAM_INPUT_OUTPUT_STREAM 8
#define DPI_PARAM_OUTPUT_STREAM 16

// Parameter status values of the status array.
#define DPI_PARAM_SUCCESS 0
#define DPI_PARAM_ERROR 5
#define DPI_PARAM_UNUSED 7

// Code page id of UTF-16 text.
#define DPI_PG_UTF16 12

// The most bytes one character takes in a server's code page (UTF-8 and
// GB18030 reach 4): what a length in characters may come to in bytes.
#define DPI_CHAR_BYTES_MAX 4u

// 1 for the character types 0..2 whose scale word says the length is in
// characters (scale 0, 7 or 8).
inline bool dpi_dtype_is_char(u32 type) { return type <= DPI_DT_VARCHAR; }
inline bool dpi_dtype_is_lob(u32 type) { return type == DPI_DT_BLOB || type == DPI_DT_CLOB; }
inline bool dpi_dtype_is_obj_low(u32 type) {
  return type == DPI_DT_ARRAY || type == DPI_DT_CLASS || type == DPI_DT_RECORD || type == DPI_DT_SARRAY;
}
// dpi_is_need_data_len (qzdpi.h): 1 when a length of a binding asks for
// data at execution time.
