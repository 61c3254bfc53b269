// Files of the OS layer on local, ASM and DFS storage: opening, creating,
// flushing, closing, byte-range locks, size, extension, truncation,
// zero-filling, deletion, and the reads and writes.
//
// Two families: data-file operations (page-structured files; may use
// direct and synchronous I/O; an ASM connection loss and every DFS failure
// stop the process) and plain-file operations (names with "normal";
// failures are logged and returned).  Opens and creates return a handle or
// -1; the other operations 1 for success and 0 for failure unless said.
#pragma once

#include "os/os_file_backend.h"
#include "os/os_io.h"
#include "os/os_types.h"

#define OS_OPEN_DIRECT 0x10u  // open flag: synchronous direct I/O
#define OS_RAW_HDR_PAGES_OFFSET 140  // u32 page count in a raw device's first page

// Codes of the exclusive open.
#define EC_FILE_OPEN_FAIL (-4546)  // "File open failure"
#define EC_FILE_LOCK_FAIL (-6402)  // "Lock fail"

// ---- opening ----------------------------------------------------------------

QZ_API os_handle os_file_open_low_real(const char* path, u32 flags, i32 unused1, i32 read_only, i32 unused2);
QZ_API os_handle os_file_open_low(const char* path, u32 flags, i32 unused1, i32 read_only, i32 unused2);
QZ_API os_handle os_file_open_real(const char* path, u32 flags, i32 unused1, i32 unused2);
QZ_API os_handle os_file_open_readonly_real(const char* path, u32 flags);
QZ_API os_handle os_file_open_normal_rw(const char* path, i32 report);
QZ_API os_handle os_file_open_normal_rd(const char* path, i32 report);
QZ_API os_handle os_file_open_normal_ex(const char* path);
QZ_API os_handle os_file_open_normal_ex_noerr(const char* path);
QZ_API os_handle os_file_open_normal_noerr(const char* path);
// Plain open for writing; never returns descriptor 0, 1 or 2.
QZ_API os_handle os_file_open_normal(const char* path);
QZ_API os_handle os_file_open_exclusive(const char* path, i64 offset, u32 len, i32* code);
QZ_API i32 os_file_close_exclusive(os_handle h, i64 offset, u32 len);

// ---- creating ---------------------------------------------------------------

QZ_API os_handle os_file_create_normal_with_copy(const char* path, u16 n_copy, u8 value8, u16 value16);
QZ_API os_handle os_file_create_normal(const char* path);
QZ_API os_handle os_file_create_with_copy(void* sess, const char* path, i64 size, u32 flags, i32 init, u16 n_copy,
                                          i32 no_direct, u8 value8, u16 value16);
QZ_API os_handle os_file_create_with_init(void* sess, const char* path, i64 size, u32 flags, i32 init);
QZ_API os_handle os_file_create(void* sess, const char* path, i64 size, u32 flags);
QZ_API os_handle os_file_create_with_copy_ex(void* sess, const char* path, i64 size, i32 unused1, i32 unused2,
                                             i32 unused3, u16 n_copy, i32 region_mode, u16 value16, u8 value8);
QZ_API os_handle os_file_create_ex(void* sess, const char* path, i64 size, i32 unused1, i32 unused2, i32 unused3,
                                   u16 value16, u8 value8);
QZ_API os_handle os_file_create_ex1(void* sess, const char* path, i64 size, i32 unused1, i32 unused2, i32 unused3,
                                    u16 n_copy, i32 region_mode, u16 value16, u8 value8);

// ---- flush, close, locks ------------------------------------------------------

// 1, 0, or for an ASM handle the back-end's code.
QZ_API i32 os_file_flush(os_handle h);
QZ_API i32 os_file_close_with_flush_flag(os_handle h, i32 flush);
QZ_API i32 os_file_close(os_handle h);
QZ_API i32 os_file_close_low(i32 fd);
QZ_API i32 os_file_close_real(i32 fd);
QZ_API i32 os_file_close_normal(os_handle h);
QZ_API i32 os_file_close_normal_ex(os_handle h);
// Waiting exclusive / shared POSIX record locks; a failed lock closes fd.
QZ_API i32 os_file_lock_file(os_handle fd, i64 offset, u32 len);
QZ_API i32 os_file_lock_file_share(os_handle fd, i64 offset, u32 len);
QZ_API i32 os_file_unlock_file(os_handle fd, i64 offset, u32 len);
QZ_API i32 os_file_unlock_file_share(os_handle fd, i64 offset, u32 len);

// ---- size, extension, truncation, deletion ----------------------------------

// Size in bytes, 0 when it cannot be told; a raw device's from its header.
QZ_API u64 os_file_size_in_bytes(os_handle h);
QZ_API u64 os_file_size_in_bytes_low(os_handle h, u32 page_size);
QZ_API i32 os_file_extend_fast(void* sess, os_handle h, i64 offset, i64 len);
QZ_API i32 os_file_extend(void* sess, os_handle h, i64 offset, i64 len, i32 unused1, i32 unused2);
QZ_API i32 os_file_extend_fast_ex(i32 fd, i64 offset, i64 len);
// Fills offset..offset+len with the byte 0xFA; kind 4 writes with
// os_file_write_by_offset, others with synchronous page writes.
QZ_API i32 os_file_extend_normal(void* sess, os_handle h, i64 offset, i64 len, i32 kind);
QZ_API i32 os_file_qz_fallocate(i32 fd, i64 offset, i64 len, i32* err);
QZ_API i32 os_file_is_s3fs(i32 fd);
QZ_API i32 os_file_data_init(os_handle h, i64 offset, i64 len);
QZ_API i32 os_file_data_init_normal(os_handle h, i64 offset, i64 len);
// Writes zeros from start to end (plain writes when plain is set).
QZ_API i32 os_file_clear(os_handle h, i64 start, i64 end, i32 plain);
QZ_API i32 os_file_trunc(const char* path, os_handle h, i64 len);
QZ_API i32 os_file_trunc_normal(os_handle h, i64 len);
QZ_API i32 os_file_delete(const char* path);

// ---- reads and writes -----------------------------------------------------------

QZ_API i32 os_file_read(void* sess, os_handle h, u64 offset, void* buf, u32 len, u32 flags, os_page_ctl* page,
                        i64 extra);
QZ_API i32 os_file_write(void* sess, os_handle h, u64 offset, void* buf, u32 len, u32 flags, os_page_ctl* page,
                         i64 extra);
QZ_API i32 os_file_read_by_offset(os_handle h, u64 offset, void* buf, u32 len);
QZ_API i32 os_file_read_by_offset_low(void* sess, os_handle h, u64 offset, void* buf, u32 len);
QZ_API i32 os_file_read_by_offset_real(i32 fd, u64 offset, void* buf, u32 len);
QZ_API i32 os_file_bulk_read_by_offset(os_handle h, u64 offset, void* buf, u32 len);
QZ_API i32 os_file_nth_copy_read_by_offset(void* sess, os_handle h, u8 copy, u64 offset, void* buf, u32 len);
QZ_API i32 os_file_read_asm_disk_info(void* sess, os_handle h, i64 offset, u32 len, u16* disk_id, i64* disk_offset,
                                      i32* disk_len);
// Plain positional read: 1 with the bytes read (fewer at end of file, -1
// after a local read error) in n_read when given.
QZ_API i32 os_file_read_by_offset_normal_low(os_handle h, u64 offset, void* buf, u32 len, i64* n_read);
// 1 only when all len bytes were read.
QZ_API i32 os_file_read_by_offset_normal(os_handle h, u64 offset, void* buf, u32 len);
QZ_API i32 os_file_read_by_offset_normal_ex(os_handle h, u64 offset, void* buf, u32 len, i64* n_read);
QZ_API i32 os_file_write_by_offset_low(void* sess, os_handle h, u64 offset, const void* buf, u32 len, i32 report);
QZ_API i32 os_file_write_by_offset(os_handle h, u64 offset, const void* buf, u32 len);
// 0 on success, else an error code (the system error number for local
// descriptors); never stops the process.
QZ_API i32 os_file_write_by_offset_low_no_halt(os_handle h, u64 offset, const void* buf, u32 len, i32 report,
                                               i32 dfs_arg);
QZ_API i32 os_file_write_by_offset_no_halt(os_handle h, u64 offset, const void* buf, u32 len, i32 dfs_arg);
QZ_API i32 os_file_write_by_offset_normal_low(os_handle h, u64 offset, const void* buf, u32 len, i64* n_written);
QZ_API i32 os_file_write_by_offset_normal(os_handle h, u64 offset, const void* buf, u32 len);
// Sequential read and write at the descriptor's position (local files;
// ASM and DFS files are appended at their end by the write).
QZ_API i32 os_file_read_normal(os_handle h, void* buf, u32 size, u32* n_read);
QZ_API i32 os_file_write_normal(os_handle h, const void* buf, u32 len, u32* n_written);
