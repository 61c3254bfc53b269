// Compression over run-time loaded zlib and snappy.
//
// Neither library is linked: both are opened when the library starts
// (cpr_dll_init) and every operation answers "not loaded" (-1) while its
// library is missing, so the system works without them.  A hardware
// accelerated zlib build can be loaded beside the ordinary one from the
// directory named by QZ_KAEZIP_PATH.
//
// Results of the one-shot operations: 0 success, -1 library not loaded,
// -2 the library reported an error, -3 output buffer too small
// (cpr_compress only).  The gzip stream wrappers and the checks answer with
// catalogue codes (-4751 data error, -503 out of memory, -4752 and -4753
// stream set-up and tear-down, -4754 stream functions missing, -8021 zlib
// not loaded).
#pragma once

#include "os/os_types.h"

#define CPR_LOAD_ZLIB 1u
#define CPR_LOAD_SNAPPY 2u

#define EC_CPR_DATA_ERROR (-4751)
#define EC_CPR_INIT_FAILED (-4752)
#define EC_CPR_DEINIT_FAILED (-4753)
#define EC_CPR_ZLIB_MISMATCH (-4754)
#define EC_CPR_NOT_LOADED (-8021)

// zlib's stream record (its 64-bit layout, 112 bytes); owned by the caller.
struct cpr_zstream {
  const u8* next_in;
  u32 avail_in;
  unsigned long total_in;
  u8* next_out;
  u32 avail_out;
  unsigned long total_out;
  const char* msg;
  void* state;
  void* (*zalloc)(void* opaque, u32 items, u32 size);
  void (*zfree)(void* opaque, void* address);
  void* opaque;
  i32 data_type;
  unsigned long adler;
  unsigned long reserved;
};
static_assert(sizeof(cpr_zstream) == 112, "zlib stream record is 112 bytes");

typedef i32 (*cpr_zcompress_fn)(u8* dst, unsigned long* dst_len, const u8* src, unsigned long src_len);
typedef i32 (*cpr_zcompress2_fn)(u8* dst, unsigned long* dst_len, const u8* src, unsigned long src_len, i32 level);
typedef i32 (*cpr_zuncompress_fn)(u8* dst, unsigned long* dst_len, const u8* src, unsigned long src_len);
typedef i32 (*cpr_deflate_init2_fn)(cpr_zstream* strm, i32 level, i32 method, i32 window_bits, i32 mem_level,
                                    i32 strategy, const char* version, i32 stream_size);
typedef i32 (*cpr_inflate_init2_fn)(cpr_zstream* strm, i32 window_bits, const char* version, i32 stream_size);
typedef i32 (*cpr_zstep_fn)(cpr_zstream* strm, i32 flush);
typedef i32 (*cpr_zend_fn)(cpr_zstream* strm);
typedef i32 (*cpr_snpy_compress_fn)(const char* src, size_t src_len, char* dst, size_t* dst_len);
typedef i32 (*cpr_snpy_uncompress_fn)(const char* src, size_t src_len, char* dst, size_t* dst_len);
typedef size_t (*cpr_snpy_max_len_fn)(size_t src_len);
typedef i32 (*cpr_snpy_uncompressed_len_fn)(const char* src, size_t src_len, size_t* result);
typedef i32 (*cpr_kz_get_devices_fn)(void);

// The process-wide table of loaded entry points.  A library's entries are
// used only while its handle is set.
struct cpr_func {
  void* zlib_handle;
  void* snappy_handle;
  void* kae_handle;
  cpr_zcompress_fn compress;
  cpr_zcompress2_fn compress2;
  cpr_zuncompress_fn uncompress;
  cpr_deflate_init2_fn deflate_init2;
  cpr_inflate_init2_fn inflate_init2;
  cpr_zstep_fn deflate;
  cpr_zstep_fn inflate;
  cpr_zend_fn deflate_end;
  cpr_zend_fn inflate_end;
  cpr_snpy_compress_fn snappy_compress;
  cpr_snpy_uncompress_fn snappy_uncompress;
  cpr_snpy_max_len_fn snappy_max_compressed_length;
  cpr_snpy_uncompressed_len_fn snappy_uncompressed_length;
  cpr_zcompress2_fn kae_compress2;
  cpr_zuncompress_fn kae_uncompress;
  cpr_kz_get_devices_fn kz_get_devices;
};
QZ_API cpr_func g_cpr_func;
QZ_API u32 cpr_dll_init_cnt;
QZ_API cpr_func* g_cpr_func_get(void);

// ---- loading -------------------------------------------------------------------
// Bit 0 (CPR_LOAD_ZLIB) loads zlib and the accelerated zlib, bit 1
// (CPR_LOAD_SNAPPY) snappy; a library already loaded is kept.  Every call
// counts once; ask cpr_zlib_loaded / cpr_snap_loaded for the outcome.
QZ_API i32 cpr_dll_init(u32 flags);
// Undoes one cpr_dll_init; the last one closes every library.  A call
// without a matching cpr_dll_init does nothing.
QZ_API void cpr_dll_deinit(void);
QZ_API i32 cpr_zlib_loaded(void);
QZ_API i32 cpr_snap_loaded(void);
// -8021 zlib not loaded, -4754 a stream function is missing, else 0.
QZ_API i32 cpr_zlib_pkg_func_loaded(void);

// ---- one-shot operations ("len" arguments: capacity in, bytes produced out) ----
// zcode, when given, receives zlib's own result (0 when zlib is missing).
QZ_API i32 cpr_compress(u8* dst, u32* dst_len, const u8* src, u32 src_len, i32* zcode);
QZ_API i32 cpr_compress2(u8* dst, u32* dst_len, const u8* src, u32 src_len, i32 level, i32* zcode);
QZ_API i32 cpr_uncompress(u8* dst, u32* dst_len, const u8* src, u32 src_len);
// dst_len changes only on success; scode, when given, receives snappy's status.
QZ_API i32 cpr_snpy_compress(const u8* src, u32 src_len, u8* dst, u32* dst_len, i32* scode);
QZ_API i32 cpr_snpy_uncompress(const u8* src, u32 src_len, u8* dst, u32* dst_len);
// The worst-case compressed size of n bytes, or -1 when snappy is missing.
QZ_API i64 cpr_snpy_max_compressed_length(u32 n);
QZ_API i32 cpr_snpy_uncompressed_length(const u8* src, u32 src_len, u32* len);
QZ_API i32 cpr_compress2_with_kae(u8* dst, u32* dst_len, const u8* src, u32 src_len, i32 level);
QZ_API i32 cpr_uncompress_with_kae(u8* dst, u32* dst_len, const u8* src, u32 src_len);

// ---- gzip streams (check cpr_zlib_pkg_func_loaded first; without the stream
// functions set-up answers -4752, a step -8021 and an end -4753) ------------------
// Level not 0 prepares gzip compression at that level; level 0 prepares
// decompression.
QZ_API i32 gzip_compress_init(cpr_zstream* strm, i32 level);
// One step each.  in_len: input offered in, input left over out; produced:
// output bytes of this step.  state drives the stream across steps
// (1 streaming, 2 input pending, 3/4 draining, 5 finishing, 6 unfinished,
// 7 stream end).
QZ_API i32 gzip_compress(cpr_zstream* strm, const u8* in, u32* in_len, u8* out, u32 out_cap, u32* produced,
                         i32* state, i32 finish);
QZ_API i32 gzip_uncompress(cpr_zstream* strm, const u8* in, u32* in_len, u8* out, u32 out_cap, u32* produced,
                           i32* state, i32 finish);
// Ends the stream; a failure sets err to -4753 unless it already holds an error.
QZ_API void gzip_compress_deinit(cpr_zstream* strm, i32 compressing, i32* err);
// -4751 for zlib's data error, -503 for its memory error, else 0.
QZ_API i32 gzip_t_check(i32 zcode);
