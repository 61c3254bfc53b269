// Compression over run-time loaded zlib and snappy.
#include "util/utl_cpr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "elog/elog.h"
#include "elog/qz_dl.h"
#include "os/os_path_env.h"
#include "qz/errcodes.h"
#include "util/utl_cpr_internal.h"

cpr_func g_cpr_func = {};
u32 cpr_dll_init_cnt = 0;

namespace {

// zlib's own results and flush modes.
constexpr i32 ZLIB_OK = 0;
constexpr i32 ZLIB_STREAM_END = 1;
constexpr i32 ZLIB_DATA_ERROR = -3;
constexpr i32 ZLIB_MEM_ERROR = -4;
constexpr i32 ZLIB_BUF_ERROR = -5;
constexpr i32 ZLIB_NO_FLUSH = 0;
constexpr i32 ZLIB_FINISH = 4;

constexpr const char* ZLIB_VERSION_TEXT = "1.2.11";
constexpr size_t KAE_PATH_MAX = 4096;

// The names the libraries are looked for under: the development names
// first, then the run-time names, so that a machine with only the
// run-time packages installed compresses too.
constexpr const char* ZLIB_NAMES[] = {"libz.so", "libz.so.1"};
constexpr const char* SNAPPY_NAMES[] = {"libsnappy.so", "libsnappy.so.1"};

qz_cpr::open_fn g_opener = nullptr;

void* open_lib(const char* name) { return g_opener ? g_opener(name) : qz_dlopen2(name); }

template <size_t N>
void* open_first(const char* const (&names)[N]) {
  for (const char* n : names) {
    if (void* h = open_lib(n)) return h;
  }
  return nullptr;
}

template <typename Fn>
bool find(void* handle, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(qz_dlsym(handle, name));
  return out != nullptr;
}

// The accelerated zlib from QZ_KAEZIP_PATH, when that names a directory
// whose libz.so is a working build with devices behind it.
void load_kae(cpr_func& t) {
  char dir[QZ_PATH_BUF_SIZE];
  if (!get_env_path("QZ_KAEZIP_PATH", dir)) return;
  char path[KAE_PATH_MAX + 1];
  const int n = std::snprintf(path, sizeof path, "%s%s%s", dir, "/", "libz.so");
  if (n < 0 || static_cast<size_t>(n) > KAE_PATH_MAX) return;
  void* h = open_lib(path);
  if (h == nullptr) {
    elog_st_report(CPR_EVENT_KAE_NOT_LOADED, 0);
    return;
  }
  if (!find(h, "kz_get_devices", t.kz_get_devices)) {
    qz_dlclose(h);
    elog_st_report(CPR_EVENT_KAE_NOT_KAE, 0);
    return;
  }
  if (t.kz_get_devices() == 0) {
    qz_dlclose(h);
    elog_st_report(CPR_EVENT_KAE_NO_DEVICE, 0);
    return;
  }
  const char* missing = nullptr;
  if (!find(h, "compress2", t.kae_compress2)) {
    missing = "compress2";
  } else if (!find(h, "uncompress", t.kae_uncompress)) {
    missing = "uncompress";
  }
  if (missing != nullptr) {
    qz_dlclose(h);
    elog_st_report(CPR_EVENT_KAE_FUNC_MISSING, 1, missing);
    return;
  }
  t.kae_handle = h;
  elog_st_report(CPR_EVENT_KAE_LOADED, 0);
}

void load_zlib(cpr_func& t) {
  void* h = open_first(ZLIB_NAMES);
  if (h == nullptr) {
    elog_report_dlerror("libz");
    return;
  }
  if (!find(h, "compress", t.compress)) {
    qz_dlclose(h);
    elog_report_ex(EL_WARNING, "fail to load libz function compress.\n");
    return;
  }
  if (!find(h, "compress2", t.compress2)) {
    qz_dlclose(h);
    elog_report_ex(EL_WARNING, "fail to load libz function compress2.\n");
    return;
  }
  if (!find(h, "uncompress", t.uncompress)) {
    qz_dlclose(h);
    elog_report_ex(EL_WARNING, "fail to load libz function uncompress.\n");
    return;
  }
  if (!find(h, "deflateInit2_", t.deflate_init2)) elog_report_ex(EL_WARNING, "fail to load zlib function deflateInit2_.\n");
  if (!find(h, "inflateInit2_", t.inflate_init2)) elog_report_ex(EL_WARNING, "fail to load zlib function inflateInit2_.\n");
  if (!find(h, "deflate", t.deflate)) elog_report_ex(EL_WARNING, "fail to load zlib function deflate.\n");
  if (!find(h, "inflate", t.inflate)) elog_report_ex(EL_WARNING, "fail to load zlib function inflate.\n");
  if (!find(h, "deflateEnd", t.deflate_end)) elog_report_ex(EL_WARNING, "fail to load zlib function deflateEnd.\n");
  if (!find(h, "inflateEnd", t.inflate_end)) elog_report_ex(EL_WARNING, "fail to load zlib function inflateEnd.\n");
  t.zlib_handle = h;
}

void load_snappy(cpr_func& t) {
  void* h = open_first(SNAPPY_NAMES);
  if (h == nullptr) {
    elog_report_dlerror("libsnappy");
    return;
  }
  if (!find(h, "snappy_compress", t.snappy_compress) || !find(h, "snappy_uncompress", t.snappy_uncompress) ||
      !find(h, "snappy_max_compressed_length", t.snappy_max_compressed_length) ||
      !find(h, "snappy_uncompressed_length", t.snappy_uncompressed_length)) {
    qz_dlclose(h);
    return;
  }
  t.snappy_handle = h;
}

void close_lib(void*& h) {
  if (h != nullptr) qz_dlclose(h);
  h = nullptr;
}

bool zlib_on() { return g_cpr_func.zlib_handle != nullptr; }
bool snappy_on() { return g_cpr_func.snappy_handle != nullptr; }
bool kae_on() { return g_cpr_func.kae_handle != nullptr; }

}  // namespace

void qz_cpr::set_opener(open_fn fn) { g_opener = fn; }

cpr_func* g_cpr_func_get(void) { return &g_cpr_func; }

// ---- loading -------------------------------------------------------------------

i32 cpr_dll_init(u32 flags) {
  cpr_func t = {};
  const bool want_zlib = (flags & CPR_LOAD_ZLIB) != 0 && !zlib_on();
  const bool want_snappy = (flags & CPR_LOAD_SNAPPY) != 0 && !snappy_on();
  if (want_zlib) {
    if (!kae_on()) load_kae(t);
    load_zlib(t);
  }
  if (want_snappy) load_snappy(t);

  cpr_func& g = g_cpr_func;
  if (t.kae_handle != nullptr) {
    g.kae_handle = t.kae_handle;
    g.kae_compress2 = t.kae_compress2;
    g.kae_uncompress = t.kae_uncompress;
    g.kz_get_devices = t.kz_get_devices;
  }
  if (t.zlib_handle != nullptr) {
    g.zlib_handle = t.zlib_handle;
    g.compress = t.compress;
    g.compress2 = t.compress2;
    g.uncompress = t.uncompress;
    g.deflate_init2 = t.deflate_init2;
    g.inflate_init2 = t.inflate_init2;
    g.deflate = t.deflate;
    g.inflate = t.inflate;
    g.deflate_end = t.deflate_end;
    g.inflate_end = t.inflate_end;
  }
  if (t.snappy_handle != nullptr) {
    g.snappy_handle = t.snappy_handle;
    g.snappy_compress = t.snappy_compress;
    g.snappy_uncompress = t.snappy_uncompress;
    g.snappy_max_compressed_length = t.snappy_max_compressed_length;
    g.snappy_uncompressed_length = t.snappy_uncompressed_length;
  }
  ++cpr_dll_init_cnt;
  return 0;
}

void cpr_dll_deinit(void) {
  if (cpr_dll_init_cnt == 0) return;
  if (--cpr_dll_init_cnt != 0) return;
  cpr_func& g = g_cpr_func;
  close_lib(g.zlib_handle);
  close_lib(g.snappy_handle);
  close_lib(g.kae_handle);
  g = {};
}

i32 cpr_zlib_loaded(void) { return zlib_on() ? 1 : 0; }

i32 cpr_snap_loaded(void) { return snappy_on() ? 1 : 0; }

i32 cpr_zlib_pkg_func_loaded(void) {
  if (!zlib_on()) return EC_FAIL_TO_LOAD_COMPRESSION_COMPONENT;
  const cpr_func& g = g_cpr_func;
  if (g.deflate_init2 && g.inflate_init2 && g.deflate && g.inflate && g.deflate_end && g.inflate_end) return 0;
  return EC_ZLIB_VERSION_OF_THE_THIRD_PARTY_LIBRARY;
}

// ---- one-shot operations -------------------------------------------------------------

i32 cpr_compress(u8* dst, u32* dst_len, const u8* src, u32 src_len, i32* zcode) {
  if (zcode) *zcode = 0;
  if (!zlib_on()) return CPR_NOT_LOADED;
  unsigned long n = *dst_len;
  const i32 rc = g_cpr_func.compress(dst, &n, src, src_len);
  *dst_len = static_cast<u32>(n);
  if (zcode) *zcode = rc;
  if (rc == ZLIB_OK) return 0;
  return rc == ZLIB_BUF_ERROR ? CPR_BUF_TOO_SMALL : CPR_LIB_ERROR;
}

i32 cpr_compress2(u8* dst, u32* dst_len, const u8* src, u32 src_len, i32 level, i32* zcode) {
  if (zcode) *zcode = 0;
  if (!zlib_on()) return CPR_NOT_LOADED;
  unsigned long n = *dst_len;
  const i32 rc = g_cpr_func.compress2(dst, &n, src, src_len, level);
  *dst_len = static_cast<u32>(n);
  if (zcode) *zcode = rc;
  return rc == ZLIB_OK ? 0 : CPR_LIB_ERROR;
}

i32 cpr_uncompress(u8* dst, u32* dst_len, const u8* src, u32 src_len) {
  if (!zlib_on()) return CPR_NOT_LOADED;
  unsigned long n = *dst_len;
  const i32 rc = g_cpr_func.uncompress(dst, &n, src, src_len);
  *dst_len = static_cast<u32>(n);
  return rc == ZLIB_OK ? 0 : CPR_LIB_ERROR;
}

i32 cpr_snpy_compress(const u8* src, u32 src_len, u8* dst, u32* dst_len, i32* scode) {
  if (!snappy_on()) return CPR_NOT_LOADED;
  size_t n = *dst_len;
  const i32 rc = g_cpr_func.snappy_compress(reinterpret_cast<const char*>(src), src_len,
                                            reinterpret_cast<char*>(dst), &n);
  if (scode) *scode = rc;
  if (rc != 0) return CPR_LIB_ERROR;
  *dst_len = static_cast<u32>(n);
  return 0;
}

i32 cpr_snpy_uncompress(const u8* src, u32 src_len, u8* dst, u32* dst_len) {
  if (!snappy_on()) return CPR_NOT_LOADED;
  size_t n = *dst_len;
  const i32 rc = g_cpr_func.snappy_uncompress(reinterpret_cast<const char*>(src), src_len,
                                              reinterpret_cast<char*>(dst), &n);
  if (rc != 0) return CPR_LIB_ERROR;
  *dst_len = static_cast<u32>(n);
  return 0;
}

i64 cpr_snpy_max_compressed_length(u32 n) {
  if (!snappy_on()) return CPR_NOT_LOADED;
  return static_cast<i64>(g_cpr_func.snappy_max_compressed_length(n));
}

i32 cpr_snpy_uncompressed_length(const u8* src, u32 src_len, u32* len) {
  if (!snappy_on()) return CPR_NOT_LOADED;
  size_t n = 0;
  if (g_cpr_func.snappy_uncompressed_length(reinterpret_cast<const char*>(src), src_len, &n) != 0) return CPR_LIB_ERROR;
  // A stated length beyond 32 bits cannot be a buffer of ours.
  if (n > 0xFFFFFFFFu) return CPR_LIB_ERROR;
  *len = static_cast<u32>(n);
  return 0;
}

i32 cpr_compress2_with_kae(u8* dst, u32* dst_len, const u8* src, u32 src_len, i32 level) {
  if (!kae_on()) return CPR_NOT_LOADED;
  unsigned long n = *dst_len;
  const i32 rc = g_cpr_func.kae_compress2(dst, &n, src, src_len, level);
  *dst_len = static_cast<u32>(n);
  return rc == ZLIB_OK ? 0 : CPR_LIB_ERROR;
}

i32 cpr_uncompress_with_kae(u8* dst, u32* dst_len, const u8* src, u32 src_len) {
  if (!kae_on()) return CPR_NOT_LOADED;
  unsigned long n = *dst_len;
  const i32 rc = g_cpr_func.kae_uncompress(dst, &n, src, src_len);
  *dst_len = static_cast<u32>(n);
  return rc == ZLIB_OK ? 0 : CPR_LIB_ERROR;
}

// ---- gzip streams ---------------------------------------------------------------------

i32 gzip_t_check(i32 zcode) {
  if (zcode == ZLIB_DATA_ERROR) return EC_A_DATA_ERROR_OCCURRED_DURING_COMPRESSION;
  if (zcode == ZLIB_MEM_ERROR) return EC_OUT_OF_MEMORY;
  return 0;
}

i32 gzip_compress_init(cpr_zstream* strm, i32 level) {
  strm->zalloc = nullptr;
  strm->zfree = nullptr;
  strm->opaque = nullptr;
  // A stream without its zlib functions fails like a failed set-up instead
  // of calling through an empty entry.
  if (level != 0 ? g_cpr_func.deflate_init2 == nullptr : g_cpr_func.inflate_init2 == nullptr) {
    return EC_FAILED_TO_INITIALIZE_COMPRESSION_OR;
  }
  const i32 size = static_cast<i32>(sizeof(cpr_zstream));
  const i32 rc = level != 0 ? g_cpr_func.deflate_init2(strm, level, 8, 31, 8, 0, ZLIB_VERSION_TEXT, size)
                            : g_cpr_func.inflate_init2(strm, 31, ZLIB_VERSION_TEXT, size);
  return rc != ZLIB_OK ? EC_FAILED_TO_INITIALIZE_COMPRESSION_OR : 0;
}

i32 gzip_compress(cpr_zstream* strm, const u8* in, u32* in_len, u8* out, u32 out_cap, u32* produced, i32* state,
                  i32 finish) {
  if (g_cpr_func.deflate == nullptr) return EC_FAIL_TO_LOAD_COMPRESSION_COMPONENT;
  strm->next_out = out;
  strm->avail_out = out_cap;
  if (*state != 2) {
    strm->next_in = in;
    strm->avail_in = *in_len;
  }
  const i32 rc = g_cpr_func.deflate(strm, finish != 0 ? ZLIB_FINISH : ZLIB_NO_FLUSH);
  *in_len = strm->avail_in;
  *produced = out_cap - strm->avail_out;
  if (const i32 err = gzip_t_check(rc)) return err;
  if (*state == 1 || *state == 2) {
    *state = (rc == ZLIB_BUF_ERROR || (rc == ZLIB_OK && *in_len != 0)) ? 2 : 1;
  } else if (*state == 5 && rc != ZLIB_STREAM_END) {
    *state = 6;
  }
  return 0;
}

i32 gzip_uncompress(cpr_zstream* strm, const u8* in, u32* in_len, u8* out, u32 out_cap, u32* produced, i32* state,
                    i32 finish) {
  if (g_cpr_func.inflate == nullptr) return EC_FAIL_TO_LOAD_COMPRESSION_COMPONENT;
  const i32 before = *state;
  if (before != 4) {
    strm->next_out = out;
    strm->avail_out = out_cap;
  }
  if (before != 2) {
    strm->next_in = in;
    strm->avail_in = *in_len;
  }
  const i32 rc = g_cpr_func.inflate(strm, (before == 5 && finish == 1) ? ZLIB_FINISH : ZLIB_NO_FLUSH);
  *in_len = strm->avail_in;
  *produced = out_cap - strm->avail_out;
  if (const i32 err = gzip_t_check(rc)) return err;
  switch (before) {
    case 1:
    case 2:
      if (rc == ZLIB_OK && *in_len != 0) {
        *state = 2;
      } else if (rc == ZLIB_STREAM_END && *in_len == 0) {
        *state = 7;
      } else {
        *state = 1;
      }
      break;
    case 3:
    case 4:
      if (rc == ZLIB_OK) {
        *state = (*produced == out_cap || finish != 0) ? 3 : 4;
      } else if (finish != 0) {
        *state = 3;
      } else {
        *state = rc == ZLIB_STREAM_END ? 7 : 4;
      }
      break;
    case 5:
      if (rc != ZLIB_STREAM_END) *state = 6;
      break;
    default:
      break;
  }
  return 0;
}

void gzip_compress_deinit(cpr_zstream* strm, i32 compressing, i32* err) {
  const cpr_zend_fn end = compressing != 0 ? g_cpr_func.deflate_end : g_cpr_func.inflate_end;
  const i32 rc = end != nullptr ? end(strm) : -1;
  if (rc != ZLIB_OK && err != nullptr && *err == 0) *err = EC_FAILED_TO_DEINITIALIZE_COMPRESSION_OR;
}
