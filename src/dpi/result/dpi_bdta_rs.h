// Decoding the batch packages of a result (the batch result set's side of
// the service table): a paged memory object per cursor, the first package
// into a new batch, further packages appended, a batch released.
#pragma once

#include "qz/base.h"

// A pool of 64 KB pages; NULL when memory is short.
void* dpi_bdta_mem_create(void);
void dpi_bdta_mem_destroy(void* mem);
// The package pkg (len bytes, which must be its stored length) into a new
// batch of capacity rows: the batch, or NULL with *err -70101 (a length
// that does not match), -70017 or -70001 (a package the decoder refuses).
void* dpi_bdta_unpack(void* mem, const u8* pkg, u32 len, u32 capacity, i32* err);
// Appends the package's rows after the batch's rows: 70000 or a code as above.
i32 dpi_bdta_append(void* mem, void* batch, const u8* pkg, u32 len, u32 capacity);
void dpi_bdta_free(void* mem, void* batch);
