// The converted-row buffer of a statement: parameter rows are encoded
// into it and move into the message in blocks of complete rows, so a
// large batch becomes several messages without copying rows twice.
#pragma once

#include "dpi/stmt/dpi_stmt.h"
#include "qz/base.h"

struct dpi_stmt;
struct dpi_cnvt_rowbuf;
struct msgbuf;

#define DPI_ROWBUF_FIRST 49152u
#define DPI_ROWBUF_SECOND 98304u
#define DPI_ROWBUF_MAX 0x20008000ull
#define DPI_ROWBUF_LOW_WATER 32770u

// Gives the statement its buffer: 70000 or -70017.
i32 dpi_alloc_cnvt_rowbuf(dpi_stmt* stmt);
// Write position; *free_bytes the room after it.
u8* dpi_get_cnvt_rowbuf(dpi_cnvt_rowbuf* rb, u64* free_bytes);
// used += n.
void dpi_add_cnvt_rowbuf(dpi_cnvt_rowbuf* rb, u64 n);
// Grows the buffer to the first of 0x18000, 0x408000, 0x4008000,
// 0x10008000 and 0x20008000 bytes above its capacity + extra: 70000;
// -70060 when that passes 0x20007FFF and -70017 without memory, the
// buffer kept either way.
i32 dpi_inc_cnvt_rowbuf(dpi_cnvt_rowbuf* rb, u64 extra);
// The capacity dpi_inc_cnvt_rowbuf grows to, or 0 for -70060.
u64 dpi_cnvt_rowbuf_next_cap(u64 cap, u64 extra);
// 1 when fewer than 32,770 bytes are free.
i32 dpi_cnvt_rowbuf_nearly_full(const dpi_cnvt_rowbuf* rb);
// Marks the row just written complete (row end = used).
void dpi_set_cnvt_rowbuf_row_off(dpi_cnvt_rowbuf* rb);
// Drops a partly written row (used = row end).
void dpi_reset_cnvt_buf_used_bytes(dpi_cnvt_rowbuf* rb);
// After the complete rows were moved out: used -= row end, row end 0.
void dpi_reset_cnvt_rowbuf(dpi_cnvt_rowbuf* rb);
// Appends the complete rows to the message and keeps the partial row at
// the front of the buffer.
void dpi_flush_rowbuf(dpi_stmt* stmt, msgbuf* buf);
