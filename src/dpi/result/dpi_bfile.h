// BFILE handles: constructing a value from a directory alias and a file
// name, giving the names back in the client's code page, and reading the
// file's bytes through the server in GET_LOB_DATA pieces.
#pragma once

#include "dpi/result/dpi_lob.h"
#include "qzdpi.h"

// Bytes at most of one BFILE read request.
#define DPI_BFILE_PIECE 31616u

// 1 for a live BFILE handle.
i32 dpi_bfile_is_valid(const void* handle);
// A fresh BFILE of the connection at bfile: no directory or file, no
// server selector (-1), its diagnostics set up and its tag written.
void dpi_init_bfile(dpi_con* con, dpi_bfile* bfile);
// Releases a BFILE of the client allocator that is off its connection's
// list: its diagnostics, its tag and registry entry, its memory.
void dpi_free_bfile_low(dpi_bfile* bfile);

DPIRETURN dpi_bfile_construct_inner(dpi_bfile* bf, const udbyte* dir, const udbyte* file);
DPIRETURN dpi_bfile_get_name_inner(dpi_bfile* bf, udbyte* dir, udint4 dir_cap, udint4* dir_len, udbyte* file,
                                   udint4 file_cap, udint4* file_len);
DPIRETURN dpi_bfile_read_inner(dpi_bfile* bf, udint8 offset, sdint2 ctype, slength count, dpointer buf, slength buf_len,
                               slength* read_len);
