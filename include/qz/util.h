/*
 * qz/util.h - common utilities: the client service file, compression over
 * run-time loaded zlib and snappy, locale and message language with the
 * tools' message tables, path names, random numbers and GUIDs, version
 * texts, BFILE and LOB ids, number and text formatting, address and
 * password checks, the legacy ROWID layout, text checks and editing, and
 * time and host facts.
 *
 * Family conventions (beyond qz/base.h):
 *
 *  - Checks return 1 for true and 0 for false.  Routines that can fail
 *    return 0 or a negative catalogue code (qz/errcodes.h) unless their
 *    comment gives other results; the compression calls have their own
 *    small codes (see there).
 *  - Buffers: paths are at most 256 characters (UTL_PATH_BUF_SIZE-byte
 *    buffers) and names at most 128 (UTL_NAME_SLOT_SIZE-byte slots).  An
 *    output without a size argument has the size its comment names; the
 *    caller provides it.
 *  - Blank means 0x20 only; white space means blank, tab, CR and LF.
 *  - Memory: the service-file records and their nodes, lists and texts are
 *    plain heap memory (malloc/free) owned by the record.  No routine here
 *    keeps memory of the caller's after it returns.
 *  - Threads: routines touch only their arguments unless a comment names
 *    process-wide state; the compression loader, the two-seed random
 *    generator and the sequence counter are process-wide.
 *  - Halts: only mout_init can end the process (qz_sys_halt).
 */
#ifndef QZ_UTIL_H
#define QZ_UTIL_H

#include <stdarg.h>

#include "qz/base.h"

QZ_BEGIN_DECLS

struct hash_table; /* the container library's hash table */
struct timeval;

#define UTL_PATH_BUF_SIZE 257  /* a path of 256 characters and a NUL */
#define UTL_NAME_SLOT_SIZE 129 /* a name of 128 characters and a NUL */

/* Message languages (qz_lang_id). */
#define QZ_LANG_CN 0     /* simplified Chinese */
#define QZ_LANG_EN 1     /* English */
#define QZ_LANG_CNT_HK 2 /* traditional Chinese */

/* Transports of the protocol setting: PROTOCOL_TYPE of the service file
 * (conf_svc_info.protocol_type), INET_TYPE of a user id's options
 * (uid_ext.inet_type) and the client's DSQL_ATTR_INET_TYPE. */
#define QZ_PROTO_TCP 0
#define QZ_PROTO_UDP 1 /* reliable UDP */
#define QZ_PROTO_IPC 2
#define QZ_PROTO_RDMA 3
#define QZ_PROTO_UNIX 4 /* Unix-domain socket */

/* ==== client service file (qz_svc.conf) ===========================================
 *
 * Global lines KEY=(VALUE) and service lines NAME=(ADDRESSES), then
 * optional sections "[NAME]" holding per-service keys.  Every field of a
 * record starts at a sentinel that means "unset"; an unusable value leaves
 * the field as it was.  No routine of the service file reports an error. */

#define CONF_UNSET_I16 0x7FFF
#define CONF_UNSET_I32 0x7FFFFFFF
#define CONF_UNSET_U32 0xFFFFFFFFu
#define CONF_SWITCH_UNSET 2

#define CONF_NAME_MAX 128 /* inline short texts and remap sides */
#define CONF_PATH_MAX 256 /* inline path texts */
#define CONF_KEY_MAX 4096 /* longest key or section name of a line */
#define CONF_SVC_FILE_NAME "qz_svc.conf"
#define CONF_SVC_PATH_SIZE 269 /* directory (256), '/', file name, NUL */

/* Reader flags: which keys a caller wants; bits 0 to 3 also ask for the
 * services and their sections.  0 admits only LANGUAGE, CHAR_CODE,
 * IPV6_ZID_FLAG and IPV6_ZID. */
#define CONF_FLAG_DPI 0x1u
#define CONF_FLAG_OCI 0x2u
#define CONF_FLAG_DCI 0x4u
#define CONF_FLAG_DUMP 0x8u
#define CONF_FLAG_DPC 0x10u
#define CONF_FLAG_CIPHER 0x20u
#define CONF_FLAG_AUTO_LOGIN 0x40u
#define CONF_FLAG_XA 0x80u
#define CONF_FLAG_LOGMNR 0x100u
#define CONF_FLAG_SSL_VERIFY 0x200u

typedef struct conf_svc_conf conf_svc_conf;
typedef struct conf_svc_node conf_svc_node;
typedef struct conf_svc_list conf_svc_list;
typedef struct conf_remap_obj conf_remap_obj;
typedef struct conf_remap_list conf_remap_list;
typedef struct conf_global conf_global;

/* Per-service settings; the same fields lead conf_global with the global
 * values of the same keys.  The comment gives each field's sentinel. */
struct conf_svc_conf {
  i16 time_zone;                             /* 0x7FFF; minutes from UTC */
  i32 language;                              /* 0x7FFFFFFF; 0 CN, 1 EN, 2 CNT_HK */
  i32 char_code;                             /* 0x7FFFFFFF; code-page id */
  i32 compress_msg;                          /* 2 */
  i32 login_encrypt;                         /* 2 */
  i32 user_encrypt;                          /* 2 */
  i32 enable_rs_cache;                       /* 2 */
  i32 rs_cache_size;                         /* -1 */
  i32 rs_refresh_freq;                       /* -1 */
  i16 login_mode;                            /* -1 */
  u32 ep_selection;                          /* 0xFFFFFFFF */
  i32 auto_reconnect;                        /* -1 */
  i64 switch_times;                          /* -1 */
  i64 switch_interval;                       /* -1 */
  i32 dec2doub;                              /* 2 */
  i32 char_chk;                              /* 2 */
  i32 rw_separate;                           /* 2 */
  i32 rw_percent;                            /* -1 */
  i32 protocol_type;                         /* -1; QZ_PROTO_TCP .. QZ_PROTO_RDMA */
  i32 udp_mode;                              /* -1 */
  i32 udp_trace_mode;                        /* -1 */
  i32 ipv6_zid_flag;                         /* 2 */
  char ipv6_zid[CONF_NAME_MAX + 1];          /* "" */
  u32 connect_timeout;                       /* 0xFFFFFFFF */
  char* keywords;                            /* NULL */
  char login_certificate[CONF_PATH_MAX + 1]; /* "" */
  char shake_crypto[CONF_NAME_MAX + 1];      /* "" */
  i32 login_qzx_ctrl;                        /* 2 */
  i32 tcp_ack_timeout;                       /* -1 */
  i32 prepare_optimize;                      /* 2 */
  i32* reconnect_errors;                     /* NULL; capacity grows in steps of 10 */
  u32 n_reconnect_errors;                    /* 0 */
  i32 varchar_maxsz_desc;                    /* -1 */
  i32 c2p_rebuild_mode;                      /* -1 */
  i32 msg_validate;                          /* 2 */
  i32 ukey_login;                            /* 2 */
  i32 tls;                                   /* 2 */
  char* server_option;                       /* NULL */
  i32 oci_mode;                              /* -1 */
  i32 batch_errors_adaptive;                 /* -1 */
};

/* One service: one heap block holding the node, its name and its address
 * text (kept as written between the parentheses). */
struct conf_svc_node {
  char* name;
  char* addr;
  conf_svc_conf* conf; /* NULL until a section gives settings */
  conf_svc_node* prev;
  conf_svc_node* next;
};

/* Services in file order. */
struct conf_svc_list {
  u32 count;
  conf_svc_node* first;
  conf_svc_node* last;
};

/* One ADDRESS_REMAP or USER_REMAP pair: one heap block with both texts
 * (at most CONF_NAME_MAX bytes each). */
struct conf_remap_obj {
  char* from;
  char* to;
  conf_remap_obj* prev;
  conf_remap_obj* next;
};

struct conf_remap_list {
  u32 count;
  conf_remap_obj* first;
  conf_remap_obj* last;
};

/* The whole parsed file. */
struct conf_global {
  conf_svc_conf svc;                        /* global values of the per-service keys */
  char* dpi_trace;                          /* NULL */
  i32 use_con_pool;                         /* 2 */
  u32 con_cache_size;                       /* 0xFFFFFFFF */
  i32 udp_max_idle;                         /* -1 */
  i32 udp_btu_count;                        /* -1 */
  char* ssl_config;                         /* NULL */
  char wallet_location[CONF_PATH_MAX + 1];  /* "" */
  conf_remap_list* address_remap;           /* NULL */
  conf_remap_list* user_remap;              /* NULL */
  i32 dpi_tcp_detect;                       /* 2 */
  i32 fnum2char_mode;                       /* -1 */
  u32 detect_timeout;                       /* 0xFFFFFFFF */
  char libssl_load_path[CONF_PATH_MAX + 1]; /* "" */
  char* oci_trace;                          /* NULL */
  char* oci_err_map;                        /* NULL */
  i32 oci_errcode_mode;                     /* -1 */
  i16 oci_errmsg_mode;                      /* -1 */
  i32 oci_version;                          /* -1 */
  i32 dummy;                                /* 2 */
  i32 direct;                               /* 2 */
  char* dump_conn_str;                      /* NULL */
  char* dump_password;                      /* NULL */
  char* dpc_trace;                          /* NULL */
  char* cipher_path;                        /* NULL */
  char* auto_login;                         /* NULL */
  i32 xa_trace;                             /* 2 */
  char* logmnr_trace;                       /* NULL */
  i32 ssl_verify;                           /* 2; 0 allows TLS kinds that leave the server unverified */
  conf_svc_list svcs;                       /* services in file order */
};

/* ---- record and keys ---- */

/* Classifies a key (case-insensitive): 1 a recognised key, 0 a key of
 * another driver (its line is skipped), 2 anything else, which names a
 * service (an empty or NULL key too). */
QZ_API i32 conf_is_preset_item_name(const char* key);

/* 1 when key is one of the other drivers' keys that a line may carry and
 * the reader skips, else 0. */
QZ_API i32 conf_is_unsupport_preset_item_name(const char* key);

/* 1 when flags ask for services and sections (flags & 0xF), else 0. */
QZ_API i32 conf_read_contains_svc_node(u32 flags);

/* kind 2: adds the service key with the address text value[0..len) when
 * the flags ask for services (a service of that name is replaced).  Any
 * other kind: sets the key (a per-service key in conf->svc, else a
 * global-only key) when the flags admit it; an unusable value leaves the
 * field as it was.  Returns 1.  A failed allocation leaves the node or
 * text out. */
QZ_API i32 conf_set_global_value(i32 kind, u32 flags, conf_global* conf, const char* key, const char* value, i32 len);

/* Sets one per-service field of svc_conf from value[0..len).  Returns 1
 * when the key is a per-service key the flags admit (whether or not the
 * value was usable), else 0.  len -1 clears a heap text. */
QZ_API i32 conf_set_svc_value(u32 flags, conf_svc_conf* svc_conf, const char* key, const char* value, i32 len);

/* Frees the text in *slot and stores a fresh NUL-terminated copy of
 * text[0..len); len -1 (or a failed allocation) stores NULL. */
QZ_API void conf_reg_key_words(char** slot, const char* text, i32 len);

/* Reads text[0..len) as a signed 64-bit decimal integer (blanks and tabs
 * around it, an optional sign, at least one digit, nothing else).  Returns
 * 1 and writes *value, or 0 (value unchanged) for any other text or a
 * number out of range. */
QZ_API i32 conf_str2int64(const char* text, i32 len, i64* value);

/* Copies first..last (last inclusive) without the blanks and tabs at both
 * ends into dst with a NUL.  Returns 1; 2 when nothing but blanks remains;
 * 0 when the trimmed text is longer than cap (dst empty then).  Requires
 * dst to hold cap + 1 bytes. */
QZ_API i32 conf_trim_str(const char* first, const char* last, u32 cap, char* dst);

/* Splits text[0..len) at its first comma into FROM and TO, each trimmed
 * by conf_trim_str with its cap.  Returns 1 when both sides are non-empty
 * and fit, else 0.  Requires from and to to hold their cap + 1 bytes. */
QZ_API i32 conf_resolve_remap_obj(const char* text, i32 len, char* from, u32 from_cap, char* to, u32 to_cap);

/* The first pair of list whose "from" equals from (case-insensitive), or
 * NULL (also for a NULL list). */
QZ_API conf_remap_obj* conf_rempa_obj_exist(conf_remap_list* list, const char* from);

/* A new node with the name (NULL: empty) and the address text
 * text[0..len), no settings; NULL when memory runs out.  The caller frees
 * it with conf_svc_node_free unless a list takes it. */
QZ_API conf_svc_node* conf_svc_node_create(const char* name, const char* text, i32 len);

/* Appends a new service to list, first unlinking and freeing a service of
 * the same name (case-insensitive) with its settings.  Returns the node,
 * or NULL when memory runs out (the old node is gone then too). */
QZ_API conf_svc_node* conf_add_svc_node(conf_svc_list* list, const char* name, const char* text, i32 len);

/* The first service of list named name (case-insensitive), or NULL. */
QZ_API conf_svc_node* conf_get_svc_node(conf_svc_list* list, const char* name);

/* Frees a node and its settings; NULL does nothing. */
QZ_API void conf_svc_node_free(conf_svc_node* node);

/* Frees the heap texts and arrays of svc_conf, and the record itself when
 * free_self is not 0.  NULL does nothing. */
QZ_API void conf_destory_svc_conf(conf_svc_conf* svc_conf, i32 free_self);

/* Frees everything conf owns (texts, arrays, remap lists, service nodes
 * with their settings) without resetting the pointers: preset the record
 * again with conf_init_global_conf before reusing it. */
QZ_API void conf_destroy_global_conf(conf_global* conf);

/* Presets every field of conf to its sentinel and empties its lists; frees
 * nothing, so conf must be fresh or emptied by conf_destroy_global_conf.
 * Returns conf. */
QZ_API conf_global* conf_init_global_conf(conf_global* conf);

/* ---- reader ---- */

/* The path of the service file to read into buf (CONF_SVC_PATH_SIZE
 * bytes): QZ_SVC_PATH's directory when the file exists there, else the
 * system directory's file.  Returns buf, or NULL (buf emptied) when neither
 * exists or buf is NULL. */
QZ_API char* conf_get_qzsvc_path(char* buf);

/* The file's modification time in whole seconds, or 0 when it cannot be
 * examined. */
QZ_API i64 conf_get_qzsvc_mtime(const char* path);

/* Presets conf and reads the service file (conf_get_qzsvc_path) into it,
 * taking the keys the flags admit.  Without a file conf stays preset. */
QZ_API void conf_get_global_conf_value(u32 flags, conf_global* conf);

/* As conf_get_global_conf_value, also writing the path used into path_buf
 * (CONF_SVC_PATH_SIZE bytes; emptied without a file) and its modification
 * time into *mtime (0 without a file).  path_buf and mtime may be NULL. */
QZ_API void conf_get_global_conf_value2(u32 flags, conf_global* conf, char* path_buf, i64* mtime);

/* Presets conf and reads the file at path into it.  Returns -1 when the
 * file cannot be opened (or path or conf is NULL), else 0; an empty or
 * unreadable file, or a failed allocation, leaves conf preset. */
QZ_API i32 conf_get_global_conf_value_with_path(u32 flags, const char* path, conf_global* conf);

/* Compares the file's modification time now with *mtime: 0 when equal;
 * otherwise stores the new time and returns 1 (a vanished file counts as
 * time 0).  1 when mtime is NULL. */
QZ_API i32 conf_svc_node_need_refresh(const char* path, i64* mtime);

/* ---- line scanning over the bytes of a file (never past len) ---- */

/* The next line of data[0..len) after line ends, blanks and tabs: *line
 * and *line_len receive it (without its line end).  Returns the bytes
 * consumed, line end included, or 0 (line NULL) when no line is left. */
QZ_API u32 conf_read_line(const char* data, u32 len, const char** line, u32* line_len);

/* The length of the line end at p (LF 1, CR 1, CRLF 2) within left bytes,
 * 0 when p holds none. */
QZ_API u32 conf_is_newline(const char* p, u32 left);

/* 1 when line[0..len) is blank or a comment ("#" or ";" first), else 0. */
QZ_API i32 conf_is_empty_line(const char* line, u32 len);

/* 1 when line[0..len) is a section header "[name]" (blanks and a comment
 * may follow); *name and *name_len then receive the name (a name of
 * CONF_KEY_MAX + 1 bytes or more reads as empty).  Else 0. */
QZ_API i32 conf_is_svc_name(const char* line, u32 len, const char** name, u32* name_len);

/* 1 when line[0..len) is a key line KEY=(VALUE) with a key of 1 to
 * CONF_KEY_MAX bytes and a non-empty value; the trimmed key and value are
 * handed back as spans of the line.  Else 0. */
QZ_API i32 conf_decode_line(const char* line, u32 len, const char** key, u32* key_len, const char** value,
                            u32* value_len);

/* Reads the sections of data[0..len), the first of which is named section
 * (its header already read), into conf; the services they configure must
 * already be in conf.  Returns the bytes consumed (len), 0 for len 0 or a
 * NULL conf or data. */
QZ_API u32 conf_get_svc_conf_value(u32 flags, const char* section, conf_global* conf, const char* data, u32 len);

/* ==== compression over run-time loaded zlib and snappy ============================
 *
 * Neither library is linked: cpr_dll_init opens them, and every operation
 * answers -1 ("not loaded") while its library is missing.  Results of the
 * one-shot calls: 0 success, -1 not loaded, -2 the library reported an
 * error, -3 output buffer too small (cpr_compress only).  In/out "len"
 * arguments take the buffer's capacity and return the bytes produced.
 * After start the table is read-only and the one-shot calls may run on any
 * thread; a stream record belongs to one thread at a time. */

#define CPR_LOAD_ZLIB 1u
#define CPR_LOAD_SNAPPY 2u

/* Results of the one-shot calls (the compression layer's own codes, not
 * catalogue codes). */
#define CPR_OK 0
#define CPR_NOT_LOADED (-1)
#define CPR_LIB_ERROR (-2)
#define CPR_BUF_TOO_SMALL (-3)

/* zlib's stream record (its 64-bit layout, 112 bytes), owned by the
 * caller. */
typedef struct cpr_zstream cpr_zstream;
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

/* The process-wide table of loaded entry points.  A library's entries are
 * used only while its handle is set. */
typedef struct cpr_func cpr_func;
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

/* The table (read it only after cpr_dll_init) and the count of
 * cpr_dll_init calls not yet matched by cpr_dll_deinit. */
QZ_API_DATA cpr_func g_cpr_func;
QZ_API_DATA u32 cpr_dll_init_cnt;

/* &g_cpr_func. */
QZ_API cpr_func* g_cpr_func_get(void);

/* Loads zlib and the accelerated zlib (CPR_LOAD_ZLIB) and snappy
 * (CPR_LOAD_SNAPPY) unless already loaded; failures are logged, not
 * returned.  Every call counts once.  The result carries no meaning: ask
 * cpr_zlib_loaded and cpr_snap_loaded.  Not thread-safe: call at start,
 * before other threads compress. */
QZ_API i32 cpr_dll_init(u32 flags);

/* Undoes one cpr_dll_init; the last one closes every library.  A call
 * without a matching cpr_dll_init does nothing.  Not thread-safe. */
QZ_API void cpr_dll_deinit(void);

/* 1 when zlib (snappy) is loaded, else 0. */
QZ_API i32 cpr_zlib_loaded(void);
QZ_API i32 cpr_snap_loaded(void);

/* 0 when zlib and its six stream functions are loaded;
 * EC_FAIL_TO_LOAD_COMPRESSION_COMPONENT (-8021) without zlib;
 * EC_ZLIB_VERSION_OF_THE_THIRD_PARTY_LIBRARY (-4754) when a stream
 * function is missing. */
QZ_API i32 cpr_zlib_pkg_func_loaded(void);

/* zlib compress into dst (*dst_len: capacity in, bytes out).  CPR_OK,
 * CPR_BUF_TOO_SMALL for zlib's buffer error, CPR_LIB_ERROR for another
 * error, CPR_NOT_LOADED.  *zcode, when zcode
 * is not NULL, receives zlib's own result (0 when zlib is missing). */
QZ_API i32 cpr_compress(u8* dst, u32* dst_len, const u8* src, u32 src_len, i32* zcode);

/* zlib compress2 at level; 0, -2 any error, -1 not loaded; zcode as
 * cpr_compress. */
QZ_API i32 cpr_compress2(u8* dst, u32* dst_len, const u8* src, u32 src_len, i32 level, i32* zcode);

/* zlib uncompress; 0, -2, -1. */
QZ_API i32 cpr_uncompress(u8* dst, u32* dst_len, const u8* src, u32 src_len);

/* snappy compress into dst; *dst_len changes only on success.  0, -2, -1;
 * *scode, when scode is not NULL, receives snappy's status. */
QZ_API i32 cpr_snpy_compress(const u8* src, u32 src_len, u8* dst, u32* dst_len, i32* scode);

/* snappy uncompress; *dst_len changes only on success.  0, -2, -1. */
QZ_API i32 cpr_snpy_uncompress(const u8* src, u32 src_len, u8* dst, u32* dst_len);

/* The worst-case compressed size of n bytes, or -1 without snappy. */
QZ_API i64 cpr_snpy_max_compressed_length(u32 n);

/* The uncompressed size of a snappy block into *len.  0, -2, -1. */
QZ_API i32 cpr_snpy_uncompressed_length(const u8* src, u32 src_len, u32* len);

/* compress2 and uncompress of the accelerated zlib; 0, -2, -1 when it is
 * not loaded. */
QZ_API i32 cpr_compress2_with_kae(u8* dst, u32* dst_len, const u8* src, u32 src_len, i32 level);
QZ_API i32 cpr_uncompress_with_kae(u8* dst, u32* dst_len, const u8* src, u32 src_len);

/* gzip streams.  None checks that zlib is loaded: call
 * cpr_zlib_pkg_func_loaded first.  Level not 0 prepares gzip compression
 * at that level, level 0 decompression.  0, or
 * EC_FAILED_TO_INITIALIZE_COMPRESSION_OR (-4752) when zlib refuses. */
QZ_API i32 gzip_compress_init(cpr_zstream* strm, i32 level);

/* One step each: *in_len takes the input offered (unless *state is 2,
 * which keeps the pending input) and returns the input left over;
 * *produced receives the output bytes of this step; *state drives the
 * stream across steps (1 streaming, 2 input pending, 3/4 draining,
 * 5 finishing, 6 unfinished, 7 stream end).  0, or the code of gzip_t_check
 * for zlib's data and memory errors. */
QZ_API i32 gzip_compress(cpr_zstream* strm, const u8* in, u32* in_len, u8* out, u32 out_cap, u32* produced, i32* state,
                         i32 finish);
QZ_API i32 gzip_uncompress(cpr_zstream* strm, const u8* in, u32* in_len, u8* out, u32 out_cap, u32* produced,
                           i32* state, i32 finish);

/* Ends a compressing (compressing not 0) or decompressing stream; when
 * zlib fails and *err is 0, *err becomes
 * EC_FAILED_TO_DEINITIALIZE_COMPRESSION_OR (-4753). */
QZ_API void gzip_compress_deinit(cpr_zstream* strm, i32 compressing, i32* err);

/* EC_A_DATA_ERROR_OCCURRED_DURING_COMPRESSION (-4751) for zlib's data
 * error (-3), EC_OUT_OF_MEMORY for its memory error (-4), else 0. */
QZ_API i32 gzip_t_check(i32 zcode);

/* ==== locale, message language and the tools' message tables ======================
 *
 * Code pages (qz_char_code): 1 UTF-8, 2 GBK, 3 BIG5, 4 ISO-8859-9,
 * 10 GB18030, ...  Detection reads the locale (the first of LC_ALL,
 * LC_CTYPE and LANG that is set and not empty) or, without one, the LANG
 * line of the system's locale file "/etc/sysconfig/i18n", then CHAR_CODE
 * and LANGUAGE of the service file.  A locale name of the detection's table
 * gives its code page and language; any other name whose codeset is UTF-8
 * ("C.UTF-8", "de_DE.utf8") gives UTF-8 with English; every other gap ends
 * in GB18030 with English.  It never fails and may run on any thread. */

/* The code page and language of the operating-system locale into *code
 * and *lang (both required). */
QZ_API void mout_get_os_code_ex(i32* code, i32* lang);

/* As mout_get_os_code_ex with GBK reported as GB18030; either output may
 * be NULL.  Returns the code page. */
QZ_API i32 mout_get_os_code(i32* code, i32* lang);

/* The client's code page and language at library start: the locale, then
 * the service file; a code page other than UTF-8, GBK, BIG5 and GB18030
 * means English.  Both outputs required. */
QZ_API void mout_get_local_code_ex(i32* code, i32* lang);

/* The same for the error catalogue: GBK counts as GB18030, and Chinese
 * stays only with a code page that can show it.  Either output may be
 * NULL. */
QZ_API void mout_get_local_code(i32* code, i32* lang);

#define MOUT_BUF_SIZE 1024
#define MOUT_HELP_WORK_SIZE (32 * 1024) /* a help text shown by mout_show_help_info_with_local */

/* One message of a tool; a tool hands a table of these to mout_init, which
 * fills the last six fields.  Texts are GB18030 or ASCII printf formats. */
typedef struct mout_msg mout_msg;
struct mout_msg {
  u32 no;
  u32 n_args;     /* printf arguments of its format */
  const char* cn; /* simplified Chinese */
  const char* tw; /* traditional Chinese */
  const char* en; /* English */
  mout_msg* next; /* hash chain */
  char buf1[MOUT_BUF_SIZE];
  char buf2[MOUT_BUF_SIZE];
  char buf3[MOUT_BUF_SIZE];
  const char* cn_shown;
  const char* tw_shown;
};

/* One keyword of a tool's help (GB18030 texts, NUL-terminated). */
typedef struct mout_keyword mout_keyword;
struct mout_keyword {
  char name[32];
  char instruction[1024];
  char dflt[256];
  char required[64];
};

/* Builds a message table over the count entries (utf8 1: Chinese shown in
 * UTF-8; otherwise simplified as stored and traditional in BIG5) into
 * *table; the entries must outlive it.  Halts ("mout init failed, system
 * halt!") when the table cannot be allocated. */
QZ_API void mout_init(struct hash_table** table, mout_msg* entries, u32 count, i32 utf8);

/* Frees a table of mout_init; NULL does nothing. */
QZ_API void mout_deinit(struct hash_table* table);

/* The text of message no, else of fallback, as shown in lang (0 and 2
 * Chinese, else English); an "unknown error" text of the language when
 * neither is known.  The text belongs to the table or is constant. */
QZ_API const char* mout_lookup_str(struct hash_table* table, u32 no, u32 fallback, i32 lang);

/* The argument count of message no; 0 when unknown. */
QZ_API u32 mout_lookup_inf_count(struct hash_table* table, u32 no);

/* Formats the text of mout_lookup_str with the arguments into buf and
 * returns its length.  Requires buf to hold the result. */
QZ_API i32 mout_lookup(char* buf, struct hash_table* table, u32 no, u32 fallback, i32 lang, ...);

/* Help texts, appended to the NUL-terminated text in buf; each returns the
 * bytes it appended.  The labels are in lang.  Requires buf to hold the
 * result.  examples and notes are arrays of count 256-byte texts (notes
 * may be NULL). */
QZ_API i32 mout_build_format_help_info(char* buf, const char* command, const char* syntax, const char* note, i32 lang);
QZ_API i32 mout_build_example_help_info(char* buf, const char* command, const char (*examples)[256],
                                        const char (*notes)[256], u32 count, i32 lang);
QZ_API i32 mout_build_format_and_example_help_info(char* buf, const char* command, const char* syntax, const char* note,
                                                   const char (*examples)[256], const char (*notes)[256], u32 count,
                                                   i32 lang);
/* A four-column table of the keywords (their names upper-cased in place). */
QZ_API i32 mout_build_keyword_help_info(char* buf, mout_keyword* entries, u32 count, i32 lang);

/* A GB18030 help text converted for output in code page code (1 UTF-8,
 * 3 BIG5 through a MOUT_HELP_WORK_SIZE work buffer, other: copied) into
 * dst of cap bytes, cut to fit and NUL-terminated.  Returns its length;
 * 0 (dst empty) when the work buffer cannot be allocated. */
QZ_API i32 mout_build_help_info_with_local(const char* text, char* dst, u32 cap, i32 code);

/* Converts a help text as mout_build_help_info_with_local (at most
 * MOUT_HELP_WORK_SIZE - 1 bytes), prints it through the console printer
 * (silent unless a host enabled printing) and flushes standard output.
 * Prints nothing when its buffer cannot be allocated. */
QZ_API void mout_show_help_info_with_local(const char* text, i32 code);

/* ==== path names ==================================================================
 *
 * Unix paths with '/', drive paths with '\' (a letter, ':' and '\'), and
 * storage-volume paths that begin with '+' (ASM) or '$' (DFS).  Output path
 * buffers hold UTL_PATH_BUF_SIZE bytes unless a length is given. */

#define UTL_PATH_TOO_LONG 0xFFFFFFFFu

/* The directory part of path (before the last '/' or '\'); without a
 * separator "+" or "$" for a volume path, else the working directory
 * without its trailing separator.  Returns 1, or 0 for NULL, an unreadable
 * working directory or a directory part over 256 characters. */
QZ_API i32 utl_cut_path_filename(const char* path, char* out);

/* The file-name part of path (after the last '/' or '\'), or the whole
 * path.  Returns 1, or 0 for NULL or a part over 256 characters. */
QZ_API i32 utl_cut_path(const char* path, char* out);

/* The text before the last '/' (the path itself, at most 256 characters,
 * when it has none) into out, which holds out_len + 1 bytes (and 257 for a
 * path without '/').  Returns 0, or EC_STRING_TRUNCATED when the part is
 * longer than out_len. */
QZ_API i32 utl_path_get_dir(const char* path, char* out, u32 out_len);

/* Copies path into out and removes its last component count times,
 * stopping at a root or when no separator is left.  Returns 1, or 0 (out
 * empty) for NULL or a path over 256 characters. */
QZ_API i32 utl_get_parent_dir(const char* path, u32 count, char* out);

/* Path tests (NULL is false): a root ("/", "+" alone, or "$/"); starting
 * with '/'; a drive ("X:" alone or followed by '\'); absolute (starting
 * with '+', '$' or '/'); absolute or a drive path. */
QZ_API i32 is_root_dir(const char* path);
QZ_API i32 utl_is_absolute_unix_dir(const char* path);
QZ_API i32 utl_is_absolute_win_dir(const char* path);
QZ_API i32 is_absolute_dir(const char* path);
QZ_API i32 utl_is_absolute_dir_ex(const char* path);

/* An absolute path without its first character, any other path
 * unchanged, into out.  Returns 1. */
QZ_API i32 utl_cut_path_root(const char* path, char* out);

/* 0 for a one-character path or one whose characters after the first are
 * all '/' or '.' (a root in any spelling), else 1 (NULL and "" too). */
QZ_API i32 is_valid_absolute_path(const char* path);

/* 1 when the path holds ".." as a component between '/' separators (also
 * first or last), else 0. */
QZ_API i32 utl_path_has_parent_ref(const char* path);

/* 1 when child[0..child_len) lies strictly below parent[0..parent_len)
 * (parent under 256 bytes, child at most 256) with a letter, digit or '_'
 * in the rest, else 0. */
QZ_API i32 utl_is_sub_dir(const char* parent, u32 parent_len, const char* child, u32 child_len);

/* 1 when the file name of path2 is that of path1 with "_" and a digit 1
 * to 9 inserted before its first '.', else 0. */
QZ_API i32 utl_is_relate_path(const char* path1, const char* path2);

/* 1 when c may stand in a path component: a byte of 0x80 or above, or a
 * printable ASCII character other than < > ? | : " * ' / and \. */
QZ_API i32 is_id_char(char c);

/* 1 when path is a valid path name of components separated by sep (no
 * blank after a separator, no blank around an inner component, inner
 * components starting with '.' only "." or ".."); with strict 1 also a
 * non-empty path whose last component is a valid file name (no reserved
 * device name).  The fourth argument is not read. */
QZ_API i32 is_valid_raw_pathname(const char* path, i32 strict, char sep, i32 reserved);

/* 1 for a path of 1 to 256 characters that starts with '+' or '$', or has
 * no ';' and passes is_valid_raw_pathname with '/'. */
QZ_API i32 is_valid_pathname_raw(const char* path, i32 strict);

/* 1 for a path of 1 to 256 characters that passes is_valid_raw_pathname
 * with '/' (Unix) or, after an optional drive, with '\' (drive paths). */
QZ_API i32 utl_is_valid_unix_pathname(const char* path, i32 strict);
QZ_API i32 utl_is_valid_win_pathname(const char* path, i32 strict);

/* Splits path into dir and file (both UTL_PATH_BUF_SIZE bytes) at the last
 * '/', '\' or ':'.  Returns 1, or 0 for NULL, empty or over 256 characters
 * and, with check 1, a path that fails is_valid_pathname_raw. */
QZ_API i32 split_file_path_with_valid_check(const char* path, char* dir, char* file, i32 check);
QZ_API i32 split_file_path(const char* path, char* dir, char* file);

/* Joins rel to base with the separator sep ("./" dropped, "../" removes a
 * component of base; a rel starting with sep is taken as it is) into out.
 * Returns 0, or EC_INVALID_DATA_FILE_NAME when ".." passes the root or the
 * result would exceed 256 characters. */
QZ_API i32 utl_fil_path_append_low(const char* base, const char* rel, char sep, char* out);

/* utl_fil_path_append_low with '/'. */
QZ_API i32 utl_fil_path_append(const char* base, const char* rel, char* out);

/* In place: every separator becomes the path's own kind ('\' for a drive
 * path, else '/'), runs collapse to one, a trailing one is removed.
 * Returns 1, or 0 (path unchanged) for NULL, "" or over 256 characters. */
QZ_API i32 utl_file_path_dirchar_convert(char* path);

/* In place in a UTL_PATH_BUF_SIZE buffer: "." dropped, ".." applied, the
 * result in absolute form.  Returns the new length; UTL_PATH_TOO_LONG (path
 * unchanged) when the result would exceed 256 characters or memory for its
 * work copy runs out; 0 for NULL. */
QZ_API u32 utl_get_simplified_path(char* path);

/* Splits a list of paths at sep (white space at both ends cut, blanks after
 * each separator skipped) into slots; *out_count receives the parts.
 * Returns 0, EC_INVALID_PROCEDURE_PARAMETER for a part over 256
 * characters, or EC_MISMATCH_OF_PARAMETERS_AND_VALUES for more than
 * max_count parts or, with exact set, a count other than max_count.
 * Requires max_count slots. */
QZ_API i32 utl_path_arg_decode(const char* list, char sep, u32 max_count, i32 exact, u32* out_count,
                               char (*slots)[UTL_PATH_BUF_SIZE]);

/* ==== random numbers, GUIDs and random names (none fit for secrets) =============== */

/* PCG32 state (variant XSH RR); inc is always odd. */
typedef struct utl_pcg32 utl_pcg32;
struct utl_pcg32 {
  u64 state;
  u64 inc;
};

/* Flag of utl_pcg32_ctx.flags: the state has been seeded. */
#define UTL_PCG32_SEEDED 2u

/* The part of a caller's record (a connection, a thread) that the PCG32
 * routines use; a context is used by one thread at a time. */
typedef struct utl_pcg32_ctx utl_pcg32_ctx;
struct utl_pcg32_ctx {
  u32 flags;
  utl_pcg32 pcg;
};

/* Seeds rng with the reference procedure; returns the output of its last
 * step. */
QZ_API u32 utl_pcg32_srand_r(utl_pcg32* rng, u64 init_state, u64 init_seq);

/* The next 32-bit output of rng. */
QZ_API u32 utl_pcg32_rand_r(utl_pcg32* rng);

/* The context's state, seeded on first use from the microsecond tick and
 * the thread's CPU time. */
QZ_API utl_pcg32* utl_pcg32_rand_get(utl_pcg32_ctx* ctx);

/* Reseeds the context with seed as both initial state and sequence. */
QZ_API void qz_srand_r(utl_pcg32_ctx* ctx, u32 seed);

/* The next output of the context (seeded on first use). */
QZ_API u32 qz_rand_r(utl_pcg32_ctx* ctx);

/* The next value of the process-wide two-seed generator, in [0, 1).  The
 * seeds are unlocked: concurrent callers may receive equal values. */
QZ_API double utl_rand(void);

/* Seeds the C library's generator with x truncated to an unsigned integer;
 * returns its next value / 2147483647.0.  Process-wide. */
QZ_API double utl_rand_seed(double x);

/* A 64-bit value of the C library's generator (reseeded on the way). */
QZ_API u64 utl_rand_ulint64(void);

#define UTL_GUID_TEXT_SIZE 33

/* 32 upper-case hexadecimal digits and a NUL into buf (UTL_GUID_TEXT_SIZE
 * bytes); returns 32. */
QZ_API i32 utl_guid_create(char* buf);

/* A random name of len characters of the 64-character name alphabet after
 * the prefix into out (len bytes; no NUL is written).  With a prefix of len
 * characters or more: its first len characters and a NUL (len + 1 bytes).
 * Without a prefix the name never starts with a digit. */
QZ_API void utl_rand_name(char* out, u32 len, const char* prefix);

/* The low 32 bits of the current time in seconds. */
QZ_API u32 utl_get_site_magic(void);

/* ==== version numbers and the build text ==========================================
 *
 * A version travels as "V" a "." b "." c "." d "-" and the rest of a
 * release text, and is compared as one packed number: a in bits 31..24,
 * b 23..16, c 15..8, d 7..0 (0: no valid version). */

#define UTL_VERSION_TEXT_SIZE 17 /* "V255.255.255.255" and a NUL */
#define UTL_BUILD_DATE_SIZE 11   /* "YYYY.MM.DD" and a NUL */
#define UTL_COMPILE_SSN_SIZE 128 /* the compile text of the library's release */

/* The packed number of a version text, or 0 (NULL too).  The second
 * argument is not read. */
QZ_API u32 utl_version_to_number(const char* text, u32 reserved);

/* "V%d.%d.%d.%d" of the four bytes, high to low, into buf
 * (UTL_VERSION_TEXT_SIZE bytes); returns buf. */
QZ_API char* utl_number_to_version(u32 number, char* buf);

/* The packed number of the library's own release text. */
QZ_API u32 utl_global_version_to_number(void);

/* The (at most) 10 characters after "(" of a release text into out
 * (UTL_BUILD_DATE_SIZE bytes).  Returns 1, or 0 (nothing written) when the
 * text lacks "(" followed somewhere by "-". */
QZ_API i32 utl_get_build_date(const char* release, char* out);

/* The build number (between the first "-" after "(" and the next "-" or
 * ")") into out, which holds as many bytes as the release text.  Returns 1,
 * or 0 (nothing written). */
QZ_API i32 utl_get_build_svn(const char* release, char* out);

/* "%02d%d-%s%s%s-%s-%s" of kind, the packed version, the year, month and
 * day of the build date, the build number and the suffix (NULL: "") into
 * out; returns its length.  Requires release not NULL and out to hold the
 * result: 40 bytes more than the lengths of the release text and the
 * suffix always do. */
QZ_API i32 utl_get_compile_ssn_ex(i32 kind, const char* release, const char* suffix, char* out);

/* utl_get_compile_ssn_ex with kind 3, the library's release text and the
 * suffix "20228" into out (UTL_COMPILE_SSN_SIZE bytes). */
QZ_API i32 utl_get_compile_ssn(char* out);

/* Prints "version: <compile text>" through the console printer (silent
 * unless a host enabled printing); returns 0. */
QZ_API i32 utl_tool_print_version(void);

/* Fixed version tests of two peers: 1 when code is 120 and version is
 * 0x0701081A (bug657435), or code is 116 and version is not 0x0701080C
 * (bug675638); else 0. */
QZ_API i32 qz_version_check_bug657435(u16 code, u32 version);
QZ_API i32 qz_version_check_bug675638(u16 code, u32 version);

/* ==== BFILE texts and LOB data references =========================================
 *
 * A BFILE text: directory object (1 to 128 characters), ":", file name (1 to
 * 256 characters); the stored form adds ":" and an id of exactly 10 digits or
 * blanks.  A LOB data reference: path ":" offset ":" length, or in the DB2
 * form path "." offset "." length "/". */

/* 1 when text[0..*len) is an application BFILE text, else 0.  Trailing
 * blanks are cut and the cut length written back; *empty becomes 1 when
 * the directory or the file name is empty. */
QZ_API i32 utl_is_valid_bfile_str(const char* text, u32* len, i32* empty);

/* Splits text[0..len) into dir (UTL_NAME_SLOT_SIZE bytes), file
 * (UTL_PATH_BUF_SIZE bytes) and the id of its stored form (0 when absent or
 * not 10 digits or blanks); outputs start empty and 0.  Reports nothing. */
QZ_API void utl_get_bfile_info(const char* text, u32 len, char* dir, char* file, i32* id);

/* Cuts the id off a stored BFILE text by shortening *len. */
QZ_API void utl_trunc_bfile_id(const char* text, u16* len);

/* As utl_trunc_bfile_id, checking the parts: 0, or EC_INVALID_BFILE_DATA
 * (the length may already be cut then). */
QZ_API i32 utl_trunc_bfile_id_ex(const char* text, u16* len);

/* Parses path ":" offset ":" length: the path into path
 * (UTL_PATH_BUF_SIZE bytes).  Returns 0, or EC_INVALID_LOB_DATA_FORMAT,
 * EC_INVALID_BLOB_DATA_FILE_PATH, EC_INVALID_LOB_DATA_OFFSET or
 * EC_INVALID_LOB_DATA_LEN, tested in that order of parts. */
QZ_API i32 utl_lob_get_info(const char* text, char* path, u64* offset, i64* length);

/* Parses path "." offset "." length "/" (the "/" and the two "." are
 * overwritten by NULs); the length is tested first, then the offset, then
 * the path.  Same results as utl_lob_get_info. */
QZ_API i32 utl_lob_get_info_db2(char* text, char* path, u64* offset, i64* length);

/* ==== number and text formatting ================================================== */

#define UTL_SECONDS_TEXT_SIZE 16    /* "hhhhhhh:mm:ss" and a NUL */
#define UTL_LOCAL_TIME_TEXT_SIZE 20 /* "yyyy-mm-dd hh:mm:ss" and a NUL */

/* Bounded formatting, as snprintf; the text is always NUL-terminated when
 * size > 0.  Returns the characters stored: the formatted length, or
 * size - 1 when cut; size 0 (or a NULL buf) writes nothing and returns 0.
 * qz_vsnprintf works on a copy of ap, which stays usable. */
QZ_API i32 qz_snprintf(char* buf, u32 size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
QZ_API i32 qz_vsnprintf(char* buf, u32 size, const char* fmt, va_list ap) __attribute__((format(printf, 3, 0)));

/* The decimal text of value into dst (no NUL) within width characters
 * (capped at 11); *out_len, when not NULL, receives its length.  Returns 0,
 * or EC_DATA_LOSE (nothing written) when it does not fit. */
QZ_API i32 str_from_int(i32 value, u32 width, char* dst, u32* out_len);

/* Exactly width (1 to 5) digits of value with leading zeros and a NUL
 * into dst; other widths write nothing; digits above the width are
 * dropped. */
QZ_API void qz_itoa_with_len(char* dst, u32 value, u32 width);

/* The number of decimal digits of value's magnitude (0 has 1). */
QZ_API u32 utl_get_lint64_len(i64 value);
QZ_API u32 utl_get_ulint64_len(u64 value);

/* Two upper-case hexadecimal digits per byte and a NUL into out
 * (2 x len + 1 bytes); returns 0. */
QZ_API i32 utl_bin_to_char(const u8* bytes, u32 len, char* out);

/* "%02u:%02u:%02u" (hours unlimited) into buf (UTL_SECONDS_TEXT_SIZE
 * bytes); returns the length. */
QZ_API u32 utl_format_seconds(u32 seconds, char* buf);

/* The current local time "yyyy-mm-dd hh:mm:ss" into buf
 * (UTL_LOCAL_TIME_TEXT_SIZE bytes); returns buf. */
QZ_API char* qz_local_time_str(char* buf);

/* Bracketed lists for messages: "[a, b, c]" of the count values, "(NULL)"
 * for count 0, into buf; return buf.  buf must hold the size that the
 * matching macro gives for count, which bounds any list of count values. */
#define UTL_INT_ARR_STR_SIZE(count) (13u * (u64)(count) + 7u)
#define UTL_INT64_ARR_STR_SIZE(count) (22u * (u64)(count) + 7u)
#define UTL_BYTE_ARR_STR_SIZE(count) (5u * (u64)(count) + 7u)
#define UTL_NUM_ARR_STR_SIZE(count) (13u * (u64)(count) + 7u)
#define UTL_NAME_ARR_STR_SIZE(count) (130u * (u64)(count) + 7u)
QZ_API char* utl_get_int_arr_str(char* buf, u32 count, const i32* vals);
QZ_API char* utl_get_int64_arr_str(char* buf, u32 count, const i64* vals);
/* Each byte as an unsigned number. */
QZ_API char* utl_get_byte_arr_str(char* buf, u32 count, const u8* vals);
/* u16 values when elem_width is 2, else i32 values. */
QZ_API char* utl_get_num_arr_str(char* buf, u32 count, const void* vals, u32 elem_width);
/* Names in UTL_NAME_SLOT_SIZE-byte slots (at most 128 characters of each
 * are shown).  The second argument is not read. */
QZ_API char* utl_get_name_arr_str(char* buf, u32 reserved, u32 count, const char (*names)[UTL_NAME_SLOT_SIZE]);

/* The boolean of text[0..len) without its blanks at both ends: 1 true,
 * 0 false, 2 not a boolean ("1" "y" "t" "on" "yes" "true" / "0" "n" "f" "no"
 * "off" "false", any case).  compat_mode 4 reads "1" (after leading zeros)
 * as true and anything else as false. */
QZ_API i32 utl_string_to_bool(i32 compat_mode, const char* text, u32 len);

/* "1"/"0" in compat_mode 4, else "TRUE"/"FALSE", for value 1 / any other
 * value: a constant text; *out_len, when not NULL, receives its length. */
QZ_API const char* utl_bool_to_string(i32 compat_mode, i32 value, u32* out_len);

/* ==== address, domain and password checks ========================================= */

/* Password policy bits (the error a broken rule gives). */
#define PWD_POLICY_NOT_USER 1   /* differs from the user name: -2160 */
#define PWD_POLICY_MIN_LEN 2    /* at least the minimum length: -2504 */
#define PWD_POLICY_MIXED_CASE 4 /* a lower- and an upper-case letter: -2502 */
#define PWD_POLICY_DIGIT 8      /* a digit: -2502 */
#define PWD_POLICY_SPECIAL 16   /* a special character: -2502 */
#define PWD_MAX_LEN 48

#define UTL_IP_TEXT_SIZE 64

/* "localhost" (any case) or a dotted IPv4 address; NULL is false. */
QZ_API i32 utl_ip_is_valid(const char* text);

/* The loose host or domain rule (letters, digits, '-', '_', '.'; not
 * starting with '.' or '-'; no '.' before '.' or '-'); NULL and "" are
 * true. */
QZ_API i32 utl_is_valid_domain_name(const char* text);

/* The strict domain rule: at most 128 characters, labels of at most 63, at
 * least one '.', a last label of two letters or more.  text not NULL. */
QZ_API i32 utl_check_domain(const char* text);

/* An e-mail address: 1 to 128 characters, one '@', a local part of
 * letters, digits and "%-+_.", a domain under the strict rule. */
QZ_API i32 utl_check_email(const char* text);

/* 1 when the part of addr1 before its last '.' is a case-insensitive
 * prefix of addr2, or that '.' is addr1's first character. */
QZ_API i32 utl_is_same_subnet(const char* addr1, const char* addr2);

/* "127.0.0.1", or the first IPv4 address of the host's own name, into out
 * (UTL_IP_TEXT_SIZE bytes); returns out. */
QZ_API char* ip_get_first_local_ip(char* out);

/* Writes an empty text into out (one byte).  The other arguments are not
 * read. */
QZ_API void utl_get_ip(const char* reserved, char* out, u32 reserved_size);

/* 0, or the code of the first broken rule: a password over PWD_MAX_LEN
 * characters gives EC_PASSWORD_LENGTH_INVALID whatever the policy; then
 * the policy bits in order (see above).  With a policy other than 0 pwd is
 * required. */
QZ_API i32 passwd_policy_check(const char* user, const char* pwd, u32 policy, u32 min_len);

/* 0 for a password of 12 to 48 characters holding two of the classes
 * letter, digit and special character; EC_PASSWORD_LENGTH_INVALID for
 * another length; else EC_PASSWORD_NOT_ACCORD_WITH_COMPLEXITY_RULE. */
QZ_API i32 passwd_policy_check_for_zb(const char* pwd);

/* 1 for the policies 15 and 31, else 0. */
QZ_API i32 qz_check_passwd_policy(u32 policy);

/* ==== legacy ROWID layout =========================================================
 *
 * From the cluster settings MPP_INI (mpp), MAX_EP_SITES (sites) and
 * DPC_MODE (dpc). */

/* Node bits E: 0 when mpp and dpc are both 0; else the smallest E with
 * 2^E >= sites (0 for 0 or 1 site). */
QZ_API u32 utl_rowid_get_n_bits_for_epno_org(u32 sites, i32 mpp, i32 dpc);

/* The largest node number: 2^E - 1 when mpp or dpc is set, else 0. */
QZ_API u32 utl_rowid_get_max_epno_org(u16 e, i32 mpp, i32 dpc);

/* The largest partition number: 0xFFFE when mpp and dpc are both 0; else
 * 2^(20 - E) - 1 with dpc set, 2^(16 - E) - 1 without. */
QZ_API u32 utl_rowid_get_max_hpno_org(u32 sites, i32 mpp, i32 dpc);

/* Row bits: 44 with dpc set, else 48. */
QZ_API u32 utl_rowid_get_n_bits_for_real_org(u32 sites, i32 mpp, i32 dpc);

/* ==== text and number checks ====================================================== */

/* Every byte of buf[0..len) is a digit (true for len 0). */
QZ_API i32 utl_str_is_digit(const char* buf, u32 len);
/* Every character of text is a digit (true for ""). */
QZ_API i32 utl_str_is_digit_ex(const char* text);
/* Digits with at most one '.' (true for ""). */
QZ_API i32 utl_str_is_digit_include(const char* text);
/* An optional leading '+' or '-', then digits with at most one '.'. */
QZ_API i32 utl_str_is_digit_include_and_sign(const char* text);
/* 0 when buf[0..len) holds a newline, else 1. */
QZ_API i32 utl_check_line_break(const char* buf, u32 len);

/* An optionally signed decimal or "0x"-prefixed hexadecimal integer text.
 * Trailing blanks are cut from text in place.  NULL is false. */
QZ_API i32 utl_is_integer(char* text);

/* Unsigned integer texts of at most 65534, 4294967294 and
 * 9223372036854775807 ("0xFFFE", "0xFFFFFFFE", "0x7FFFFFFFFFFFFFFF");
 * trailing blanks are cut as by utl_is_integer. */
QZ_API i32 utl_is_valid_usint(char* text);
QZ_API i32 utl_is_valid_ulint(char* text);
QZ_API i32 utl_is_valid_ulint64(char* text);

/* The value of a text that passes utl_is_valid_ulint64 (hexadecimal after
 * "0x") with *ok = 1; otherwise 0 with *ok = 0.  ok may be NULL. */
QZ_API u64 utl_str_to_ulint64(char* text, i32* ok);

/* A database or instance name: an ASCII letter, '_' or '$' first, then
 * letters, digits, '_' or '$'. */
QZ_API i32 utl_is_valid_db_or_ins_name(const char* name);

/* id among the first count entries of ids. */
QZ_API i32 utl_is_id_in(u16 count, const i16* ids, i16 id);
QZ_API i32 utl_is_id_in_ulint(u16 count, const i32* ids, i32 id);
QZ_API i32 utl_is_id_in_ex(u16 count, const i32* ids, i32 id);

/* The index of the first entry equal to id, or 0xFFFF. */
QZ_API u16 utl_get_seq_in_arr(u16 count, const i16* ids, i16 id);

/* A case-insensitive match of text among the first count names; the search
 * stops at a NULL entry. */
QZ_API i32 utl_is_str_in_arr(const char* text, const char* const* names, u32 count);

/* Where part first occurs in text, or NULL (also for an empty text or
 * part). */
QZ_API const char* utl_string_is_sub_string(const char* text, const char* part);

/* How many bytes of buf[0..len) equal ch. */
QZ_API u32 utl_get_chr_count(const char* buf, u32 len, char ch);

/* Both non-empty, at most 256 characters each, and text ends with suffix. */
QZ_API i32 utl_check_string_suffix(const char* text, const char* suffix);

/* name ends with suffix (an empty suffix always matches); both required. */
QZ_API i32 utl_judge_file_postfix_name(const char* name, const char* suffix);

/* ==== text editing, case mapping and splitting ====================================
 *
 * UTF-16 text: 16-bit units in machine order ended by one zero unit
 * (lengths in bytes; buffers need not be aligned). */

/* ASCII case mapping; other bytes unchanged. */
QZ_API char qzupper(char c);
QZ_API char qzlower(char c);

/* Upper-cases the ASCII letters of text in place; returns text (NULL gives
 * NULL). */
QZ_API char* qz_strupr(char* text);

/* Case-insensitive comparison of len bytes (0 for len 0), as strncasecmp.
 * The first argument is not read. */
QZ_API i32 qz_strncmp_ncs(const void* reserved, const char* s1, const char* s2, u32 len);

/* The byte length of 8-bit or UTF-16 text up to its terminator; 0 for
 * NULL. */
QZ_API u32 qz_mb_len(const void* text, i32 utf16);

/* Writes the terminator at byte len (two zero bytes for UTF-16); buf holds
 * len + 1 (len + 2) bytes. */
QZ_API void qz_mb_set_end(void* buf, u32 len, i32 utf16);

/* Copies src with its terminator into dst (qz_mb_len(src) plus the
 * terminator); returns dst. */
QZ_API void* qz_mb_strcpy(void* dst, const void* src, i32 utf16);

/* Comparisons of 8-bit (as strcmp / strcasecmp / strncasecmp) or UTF-16
 * text (units compared, 'A'..'Z' folded for the case-insensitive forms; the
 * shorter text is smaller); qz_mb_strnicmp over byte_len bytes only.
 * Negative, 0 or positive. */
QZ_API i32 qz_mb_strcmp(const void* s1, const void* s2, i32 utf16);
QZ_API i32 qz_mb_stricmp(const void* s1, const void* s2, i32 utf16);
QZ_API i32 qz_mb_strnicmp(const void* s1, const void* s2, u32 byte_len, i32 utf16);

/* A copy of text (of its first len bytes for the _ex form) without its
 * blanks at both ends, NUL-terminated, into out (the input length + 1
 * bytes); *out_len, when not NULL, receives its length. */
QZ_API void utl_trunc_str(const char* text, char* out, u32* out_len);
QZ_API void utl_trunc_str_ex(const char* text, char* out, u32 len, u32* out_len);

/* Writes a NUL after the last character of start..last that is not white
 * space (at start when all are). */
QZ_API void utl_trim_space_right(char* start, char* last);

/* The first of the len characters of text that is not white space, or
 * text + len. */
QZ_API char* utl_trim_space_left(char* text, u32 len);

/* The first character of text that is not white space. */
QZ_API char* utl_trim_space_left_2(char* text);

/* Moves *text past its leading white space and ends the text after its
 * last other character. */
QZ_API void utl_trim_lr_space(char** text);

/* Cuts trailing blanks in place; 0 when text is NULL, empty or only
 * blanks, else 1. */
QZ_API i32 utl_trim_username(char* text);

/* In place: blanks at both ends removed and every inner run of blanks
 * reduced to one. */
QZ_API void utl_process_space(char* text);

/* A copy of text with every ch doubled (dup_chr, dup_chr2) or preceded by
 * esc (dup_chr_ex), NUL-terminated, into out (2 x the text's length + 1
 * bytes); returns the new length.  dup_chr_with_length doubles ch in
 * buf[0..len) and writes no NUL.  The argument named reserved is not
 * read. */
QZ_API u32 dup_chr(const char* text, char* out, char ch);
QZ_API u32 dup_chr2(const char* text, char* out, u32 reserved, char ch);
QZ_API u32 dup_chr_ex(const char* text, char* out, u32 reserved, char ch, char esc);
QZ_API u32 dup_chr_with_length(const char* buf, u32 len, char* out, u32 reserved, char ch);

/* In place: every quote of text is doubled (the buffer holds twice the
 * text's length + 1 bytes); text holding no quote, and NULL, are left
 * alone.  The two forms double "'" and '"'. */
QZ_API void utl_process_string_using_quote(char* text, char quote);
QZ_API void utl_process_string_with_single_quotes(char* text);
QZ_API void utl_process_string_with_double_quotes(char* text);

/* Splits the comma list in text (its commas become NULs) into at most
 * max_count base-10 numbers of 0 or more, stopping at the first item that
 * is not one; returns how many were stored. */
QZ_API u32 utl_str_to_num_arr(char* text, u32 max_count, i32* arr);

/* Copies the non-empty items of the comma list in text (its commas become
 * NULs) into at most max_count name slots; returns how many were stored. */
QZ_API u32 utl_str_to_name_arr(char* text, u32 max_count, char (*names)[UTL_NAME_SLOT_SIZE]);

/* Records the start offset of every token (a run of non-sep characters)
 * of text in pos; *out_count receives their number.  Returns 0,
 * EC_INVALID_LENGTH_OF_OBJECT_S_NAME for a token longer than max_len
 * (*out_count: the tokens before it), or EC_TOO_MANY_OBJECTS for more than
 * max_count tokens (*out_count: max_count).  Requires max_count slots. */
QZ_API i32 utl_str_split_with_pos_arr(char* text, char sep, u32 max_len, u32 max_count, u32* pos, u32* out_count);

/* ==== user ids ===================================================================
 *
 * A user id is the one-line login text of the tools and configuration
 * files:
 *   {<username>[/<password>] | /}[@<connect_identifier>][<option>] [<os_auth>]
 * with <option> ::= #{<extend_option>=<value>[,...]} and
 * <os_auth> ::= AS { SYSDBA | SYSSSO | SYSAUDITOR | USERS | AUTO }.
 * Pure text processing: nothing here connects, logs or allocates.  User,
 * password and server outputs are UTL_NAME_SLOT_SIZE-byte buffers.
 * Secrets (password, SSL_PWD, UKEY_PIN, USER_NEW_PWD) are never logged, and
 * working copies of them are wiped before return. */

#define UTL_UID_OTHER_ITEMS_SIZE 32767 /* other_items: not NUL-terminated */
#define UTL_UID_DEFAULT_SERVER "LOCALHOST:5236"

/* Parser states, as reported in last_state. */
#define UTL_UID_STATE_USER 0
#define UTL_UID_STATE_PASSWORD 1
#define UTL_UID_STATE_SERVER 2
#define UTL_UID_STATE_PORT 3
#define UTL_UID_STATE_QUALIFIER 4
#define UTL_UID_STATE_OPTIONS 5
#define UTL_UID_STATE_END 6

/* Item ids of the two item tables. */
#define UTL_UID_MPP_TYPE 0
#define UTL_UID_INET_TYPE 1
#define UTL_UID_SSL_PATH 2
#define UTL_UID_SSL_PWD 3
#define UTL_UID_UKEY_NAME 4
#define UTL_UID_UKEY_PIN 5
#define UTL_UID_USER_NEW_PWD 6
#define UTL_UID_SHAKE_CRYPTO 7
#define UTL_UID_FE_MODE 8
#define UTL_UID_SVR_URL 1000
#define UTL_UID_SVR_PROXY_CLIENT 1001
#define UTL_UID_SVR_GWDSN 1002
#define UTL_UID_SVR_U 1003
#define UTL_UID_SVR_PARSE_TYPE 1004
#define UTL_UID_SVR_SCHEMA 1005
#define UTL_UID_SVR_CMINI 1006

/* The extension options a user id carries.  i16 fields are -1 when not
 * given: mpp_type 0 GLOBAL, 1 LOCAL; inet_type QZ_PROTO_TCP .. QZ_PROTO_UNIX
 * (TCP, UDP, IPC, RDMA, UNIXSOCKET); os_auth_type 1 SYSDBA, 2 SYSSSO, 3 SYSAUDITOR, 4 AUTO,
 * 5 USERS.  other_items holds every item whose key is not a client item,
 * as written, joined by ","; other_items_len is its length. */
typedef struct uid_ext {
  i16 mpp_type;
  i16 inet_type;
  i16 os_auth_type;
  char ssl_path[257];
  char ssl_pwd[513];
  char ukey_name[129];
  char ukey_pin[513];
  char shake_crypto[129];
  char user_new_pwd[129];
  u8 fe_mode;
  char reserved_text[129]; /* cleared by the reset, never filled */
  char qualifier[129];
  char other_items[UTL_UID_OTHER_ITEMS_SIZE];
  u32 other_items_len;
} uid_ext;

/* One row of an item table. */
typedef struct uid_ext_item {
  const char* key;
  u32 key_len;
  u32 item_id;
} uid_ext_item;

/* Server-side options. */
typedef struct uid_esvr {
  char proxy_client[129];
  char u[129];
  char parse_type[129];
  char schema[129];
  char url[8189];
  char cmini[129];
} uid_esvr;

/* The client items (MPP_TYPE .. FE_MODE, ids 0..8) and the server items
 * (PROXY_CLIENT 1001, GWDSN 1002, U 1003, PARSE_TYPE 1004, SCHEMA 1005,
 * URL 1000, CMINI 1006), in search order. */
#define UTL_UID_CLT_ITEM_COUNT 9
#define UTL_UID_SVR_ITEM_COUNT 7
QZ_API_DATA const uid_ext_item uid_clt_ext_item_arr[UTL_UID_CLT_ITEM_COUNT];
QZ_API_DATA const uid_ext_item uid_svr_ext_item_arr[UTL_UID_SVR_ITEM_COUNT];

/* Clears every field of ext whole (secrets included), then sets the three
 * i16 fields to -1. */
QZ_API void utl_init_uid_ext(uid_ext* ext);

/* Empties proxy_client, u, schema and url (parse_type and cmini are left). */
QZ_API void utl_init_esvr(uid_esvr* esvr);

/* The first row whose key has exactly len characters and equals key over
 * them case-insensitively, or NULL. */
QZ_API const uid_ext_item* utl_find_clt_uid_ext_item(const char* key, u32 len);
QZ_API const uid_ext_item* utl_find_svr_uid_ext_item(const char* key, u32 len);

/* The password filled in for a user name followed by a separator and no
 * password ("U/", "U@H").  A host setting with no built-in value: while it
 * is unset (NULL or empty) such a text answers 3 as a user name alone does.
 * Longer than 128 characters is refused (-1); else 0.  Thread-safe. */
QZ_API i32 utl_set_userid_default_pwd(const char* pwd);

/* The full parse.  text is modified during the call and restored before
 * return, except that blanks after its first unquoted blank stay cut off
 * when nothing else follows them.  allow_key: a leading "USERID=" is
 * skipped; allow_as: a trailing AS clause is taken off into
 * ext->os_auth_type.  ext is reset first.  *password_defaulted (may be
 * NULL) is 1, or 0 when the default password was filled in.  An empty
 * server becomes UTL_UID_DEFAULT_SERVER.  Returns 0, 1 syntax error (also an
 * empty user name with a password), 2 a part too long or an option value
 * outside its words, 3 a user name alone (no password).  Outputs filled
 * before a failure keep their content. */
QZ_API i32 utl_resolve_userid(char* text, i32 allow_key, i32 allow_as, char* user, char* pwd, char* server,
                              uid_ext* ext, i32* password_defaulted);

/* The separator-driven parse (no AS clause, no defaults): user, pwd and
 * server start empty; ext is written, not reset.  *last_state receives the
 * state of the last word read.  text is not modified.  Returns 0, 1 or 2
 * as utl_resolve_userid. */
QZ_API i32 utl_resolve_userid_low(char* text, char* user, char* pwd, char* server, uid_ext* ext, u8* last_state);

/* Finds and takes off a trailing AS clause: the first blank outside double
 * quotes becomes a NUL.  Returns 0 with *cut at that NUL and *os_auth_type
 * set for a recognised clause; 0 with *cut NULL when there is no blank or
 * only blanks follow it (those stay cut off); 1 for anything else (text
 * restored). */
QZ_API i32 utl_resolve_userid_osauth_type(char* text, char** cut, i16* os_auth_type);

/* The AS decision on two words: *os_auth_type = -1, then 0 when word1 is
 * not "AS" or word2 names a role (type set), else 2. */
QZ_API i32 utl_resolve_osauth_type(const char* word1, const char* word2, i16* os_auth_type);

/* Scanner pieces.  utl_is_uid_sep: 1 when *p ends a word under *mode (0:
 * "/", "@", ":" separate; 1: they belong to the word, the first ":" outside
 * brackets switching to 0) and *bracket ("[" .. "]": nothing separates);
 * "#" and the NUL always separate.  It updates both flags.
 * utl_get_userid_word: the length of the word at text under mode into
 * *word_len (a quoted word runs to its closing quote, quotes included);
 * 0, or 1 for an unclosed quote or a closing quote not followed by a
 * separator.  utl_get_uid_cmd: the state after state when sep ends its
 * word (sep NUL for the end) into *next; 0, or 1 when not allowed.
 * utl_userid_remove_filter: copies len bytes of in to out with every
 * doubled double quote made one; returns the length written (no NUL). */
QZ_API i32 utl_is_uid_sep(const char* p, u8* mode, u8* bracket);
QZ_API i32 utl_get_userid_word(const char* text, u8 mode, u32* word_len);
QZ_API i32 utl_get_uid_cmd(u8 state, char sep, u8* next);
QZ_API u32 utl_userid_remove_filter(const char* in, u32 len, char* out);

/* An options block "{item,item...}" of len bytes into ext: 0, 1 (not a
 * braced block with content, an item without "=", a known item with an
 * empty value, other_items full) or 2 (a value too long or outside its
 * words).  utl_resolve_single_ext parses one item the same way.
 * utl_get_one_ext_item: the length up to the first "," outside braces, or
 * len. */
QZ_API i32 utl_resolve_uid_ext(const char* text, u32 len, uid_ext* ext);
QZ_API i32 utl_resolve_single_ext(const char* item, u32 len, uid_ext* ext);
QZ_API u32 utl_get_one_ext_item(const char* text, u32 len);

/* A server-side option list (no braces) of len bytes: esvr is reset, every
 * item is parsed; 0, or 128 when any item failed.  One item: 0, or
 * EC_INVALID_PARAMETER_VALUE_2206 for no "=", an empty or unknown key, an
 * empty value or a value longer than its field (URL 8188, others 128).
 * GWDSN is accepted and ignored. */
QZ_API i32 utl_resolve_esvr_option(const char* text, u32 len, uid_esvr* esvr);
QZ_API i32 utl_resolve_single_esvr(const char* item, u32 len, uid_esvr* esvr);

/* The usage text of the user id in language lang (QZ_LANG_CN, QZ_LANG_EN,
 * QZ_LANG_CNT_HK; the Chinese texts in GB18030) into out
 * (UTL_USERID_DESC_SIZE bytes), every line after the first prefixed by
 * indent blanks (at most 256).  Lines end with a newline but the last.
 * Another language writes nothing.  The _new form's example password mixes
 * cases, digits and a special character.  reserved is not read.
 * Returns 0. */
#define UTL_USERID_DESC_SIZE 4096
QZ_API i32 utl_get_userid_desc(char* out, void* reserved, u32 indent, i32 lang);
QZ_API i32 utl_get_userid_desc_new(char* out, void* reserved, u32 indent, i32 lang);

/* ==== parameter and argument analysis ============================================
 *
 * The command-line front end of the server and its tools: a program
 * describes its parameters in a table; defaults are applied, every
 * argument is decoded into a key and a value, looked up, tested against
 * its type and range and stored in its target.  The first problem is
 * reported as a message text (cut at the caller's buffer). */

#define UTL_PARA_KEY_SIZE 128        /* a key of 127 characters and a NUL */
#define UTL_PARA_VALUE_MAX 131072    /* characters of a decoded value */

/* Parameter types (0 is taken as 4). */
#define UTL_PARA_U32 1
#define UTL_PARA_U64 2
#define UTL_PARA_BOOL 3  /* i32 target */
#define UTL_PARA_TEXT 4
#define UTL_PARA_U16 5
#define UTL_PARA_U64_CHECKED 6

typedef struct utl_para_desc {
  const char* name;          /* matched case-insensitively */
  u32 type;
  u64 max;                   /* largest value, or a text's longest length */
  u64 min;
  void* target;
  const char* default_value; /* applied first; NULL or empty: none */
  char reserved[512];
  u32 is_set;                /* 1 once a value was stored */
} utl_para_desc;

/* Applies the defaults (without range tests; type 6 gets none), then every
 * argument after argv[0].  An argument "-id" prints "QZ Database 64 %s %s\n"
 * (the release's major version and the compile text) on the gated standard
 * error and is replaced by the last argument.  Returns 0, or
 * EC_INVALID_PROCEDURE_PARAMETER with the message (a message holding "%"
 * becomes "Parameter cannot contain %.\n"), or EC_OUT_OF_MEMORY. */
QZ_API i32 utl_analyse_para_fun(utl_para_desc* table, u32 n_rows, i32 argc, char** argv, char* msg,
                                u32 msg_size);

/* Sets one parameter: 0, 100 (already set and repeat_mode 2: unchanged),
 * EC_INVALID_PROCEDURE_PARAMETER with the message (repeat_mode 0 refuses a
 * repeat, 1 stores again), or EC_OUT_OF_MEMORY. */
QZ_API i32 utl_analyse_para_value(utl_para_desc* table, u32 n_rows, const char* name, const char* value,
                                  i32 repeat_mode, char* msg, u32 msg_size);

/* Decodes one argument into key (UTL_PARA_KEY_SIZE bytes) and value
 * (UTL_PARA_VALUE_MAX + 1 bytes): "KEY=value", the bare words HELP,
 * -NOCONSOLE, MOUNT and ENABLE_MAC (value "1"), or a bare path to the
 * parameter file or a tool's configuration file (key PATH or INI_PATH by
 * the program name).  Returns 1, or 0. */
QZ_API i32 utl_decode_argv(const char* arg, char* key, char* value, const char* prog);

/* ==== priority queue ==============================================================
 *
 * A bounded min-heap of fixed-size cells in the caller's array: when full,
 * a new element replaces the smallest only when it is larger, so the queue
 * keeps the largest elements seen (top-N).  Cells are numbered from 1; the
 * children of cell n are 2n and 2n + 1.  No lock: one owner at a time. */

#define UTL_PQ_SWAP_BUF 10240 /* cells larger than this are swapped in pieces */

/* compare (a, b): above 0 when a is greater than b. */
typedef i32 (*utl_pq_cmp_fn)(const void* a, const void* b);

typedef struct utl_pq {
  i32 count;
  i32 capacity;
  i32 cell_size;
  utl_pq_cmp_fn compare;
  void* cells;
} utl_pq;

/* Empties pq over the caller's array of capacity cells of cell_size bytes. */
QZ_API void utl_pq_init(utl_pq* pq, i32 capacity, i32 cell_size, utl_pq_cmp_fn compare, void* cells);

/* The address of cell n. */
QZ_API void* utl_pq_nth_cell(utl_pq* pq, i32 n);

/* Exchanges cells i and j. */
QZ_API void utl_pq_swap(utl_pq* pq, i32 i, i32 j);

/* Moves cell n up while its parent compares greater / down while it
 * compares greater than its smaller child (ties keep the left child). */
QZ_API void utl_pq_precolate_up(utl_pq* pq, i32 n);
QZ_API void utl_pq_precolate_down(utl_pq* pq, i32 n);

/* Copies element (cell_size bytes) in; when full, only an element greater
 * than the smallest goes in, in place of it.  Returns the new count. */
QZ_API i32 utl_pq_enqueue(utl_pq* pq, const void* element);

/* Removes the smallest element (left in the cell just after those in
 * use); nothing when empty. */
QZ_API void utl_pq_dequeue_min(utl_pq* pq);

/* Removes the minimum count times: the array ends sorted from the largest
 * (cell 1) to the smallest, and count is 0. */
QZ_API void utl_pq_sort(utl_pq* pq);

/* ==== configuration-value filter ================================================== */

/* 1 when text may be stored as a value that a daemon later runs as a
 * command, 0 when it is refused: longer than 1024 characters, or (after
 * its blanks are normalised as by utl_process_space and one blank is put on
 * each side) holding one of " rm -rf ", " shutdown ", " mkfs ", " reboot ",
 * " halt ", " format ", " dd if=", " del /f ", " rd /s " (case-sensitive),
 * or any of ";", "|", "&", a newline, a carriage return, "`" or "$(".
 * NULL is refused. */
QZ_API i32 utl_validate_and_filter(const char* text);

/* ==== time, process and host facts ================================================ */

#define UTL_OS_NAME_SIZE 6         /* "Linux" and a NUL */
#define UTL_OS_LOGIN_NAME_SIZE 257 /* a login name of 256 bytes and a NUL */

/* The local time's offset from UTC in force now, in minutes (east
 * positive, rounded to the nearest minute), daylight saving of any size
 * or sign included, for the zone the TZ environment variable names at
 * the call; 0 when the current time has no local time.  Never fails. */
QZ_API i32 utl_get_local_tz(void);

/* With a zone: the system's gettimeofday and its result; without: the
 * real-time clock and 0. */
QZ_API i32 utl_gettimeofday(struct timeval* tv, void* zone);

/* end - start; across a wrap end + (2^64 - 1 - start). */
QZ_API u64 qz_get_tick_count_interval64(u64 start, u64 end);

/* User plus system CPU time in microseconds of the calling thread (who is
 * 't') or of the process; 0 when it cannot be read. */
QZ_API i64 utl_cpu_time_get(char who);

/* "Linux" into buf (UTL_OS_NAME_SIZE bytes; NULL writes nothing); returns
 * buf. */
QZ_API char* qz_get_os(char* buf);

/* Flushes stdout (bit 1), stderr (bit 2) and stdin (bit 4); returns 0. */
QZ_API i32 qz_fflush(i32 flags);

/* The login name of the real user into out (UTL_OS_LOGIN_NAME_SIZE bytes);
 * an empty text when it cannot be found, is longer, or memory for the
 * lookup runs out.  NULL writes nothing. */
QZ_API void utl_get_os_login_name(char* out);

/* The size of the file in bytes, or -1 when its status cannot be read. */
QZ_API i64 utl_get_file_size(const char* path);

/* Writes 1 into both outputs that are not NULL. */
QZ_API void utl_get_local_endian_win64(i8* a, i8* b);

/* The process-wide sequence counter (1 at load): increments it and
 * returns the new value (concurrent callers get distinct values), or reads
 * it. */
QZ_API u32 utl_global_ts_inc(void);
QZ_API u32 utl_get_global_ts(void);

QZ_END_DECLS

#endif /* QZ_UTIL_H */
