// The client service file qz_svc.conf: its parsed record, the keys it
// knows with their value rules, and the reader that finds, scans and
// refreshes it.
//
// File form: global lines KEY=(VALUE) and service lines NAME=(ADDRESSES),
// then optional sections "[NAME]" holding per-service keys.  Every field
// of the record starts at a sentinel meaning "unset"; an unusable value
// leaves the field as it was.  Records, nodes and texts are plain heap
// memory (malloc/free).
#pragma once

#include "os/os_types.h"

// ---- sentinels ----------------------------------------------------------------
#define CONF_UNSET_I16 0x7FFF
#define CONF_UNSET_I32 0x7FFFFFFF
#define CONF_UNSET_U32 0xFFFFFFFFu
#define CONF_SWITCH_UNSET 2

#define CONF_NAME_MAX 128   // inline short texts and remap sides
#define CONF_PATH_MAX 256   // inline path texts
#define CONF_KEY_MAX 4096   // longest key or section name of a line
#define CONF_SVC_FILE_NAME "qz_svc.conf"
#define CONF_SVC_PATH_SIZE 269  // directory (256), '/', file name, NUL

// Reader flags: which keys a caller wants (bits 0..3 also ask for services).
#define CONF_FLAG_DPI 0x1u
#define CONF_FLAG_OCI 0x2u
#define CONF_FLAG_DCI 0x4u
#define CONF_FLAG_DUMP 0x8u
#define CONF_FLAG_DPC 0x10u
#define CONF_FLAG_CIPHER 0x20u
#define CONF_FLAG_AUTO_LOGIN 0x40u
#define CONF_FLAG_XA 0x80u
#define CONF_FLAG_LOGMNR 0x100u

// Per-service settings; the same fields lead conf_global with the global
// values.  The comment gives the sentinel.
struct conf_svc_conf {
  i16 time_zone;               // 0x7FFF; minutes from UTC
  i32 language;                // 0x7FFFFFFF; 0 CN, 1 EN, 2 CNT_HK
  i32 char_code;               // 0x7FFFFFFF; code-page id
  i32 compress_msg;            // 2
  i32 login_encrypt;           // 2
  i32 user_encrypt;            // 2
  i32 enable_rs_cache;         // 2
  i32 rs_cache_size;           // -1
  i32 rs_refresh_freq;         // -1
  i16 login_mode;              // -1
  u32 ep_selection;            // 0xFFFFFFFF
  i32 auto_reconnect;          // -1
  i64 switch_times;            // -1
  i64 switch_interval;         // -1
  i32 dec2doub;                // 2
  i32 char_chk;                // 2
  i32 rw_separate;             // 2
  i32 rw_percent;              // -1
  i32 protocol_type;           // -1; 0 TCP, 1 UDP, 2 IPC, 3 RDMA
  i32 udp_mode;                // -1
  i32 udp_trace_mode;          // -1
  i32 ipv6_zid_flag;           // 2
  char ipv6_zid[CONF_NAME_MAX + 1];              // ""
  u32 connect_timeout;         // 0xFFFFFFFF
  char* keywords;              // null
  char login_certificate[CONF_PATH_MAX + 1];     // ""
  char shake_crypto[CONF_NAME_MAX + 1];          // ""
  i32 login_qzx_ctrl;          // 2
  i32 tcp_ack_timeout;         // -1
  i32 prepare_optimize;        // 2
  i32* reconnect_errors;       // null; capacity grows in steps of 10
  u32 n_reconnect_errors;      // 0
  i32 varchar_maxsz_desc;      // -1
  i32 c2p_rebuild_mode;        // -1
  i32 msg_validate;            // 2
  i32 ukey_login;              // 2
  i32 tls;                     // 2
  char* server_option;         // null
  i32 oci_mode;                // -1
  i32 batch_errors_adaptive;   // -1
};

struct conf_svc_node {
  char* name;              // in this block
  char* addr;              // the address list as written, in this block
  conf_svc_conf* conf;     // null until a section gives settings
  conf_svc_node* prev;
  conf_svc_node* next;
};

struct conf_svc_list {
  u32 count;
  conf_svc_node* first;
  conf_svc_node* last;
};

struct conf_remap_obj {
  char* from;  // in this block, at most 128 bytes
  char* to;
  conf_remap_obj* prev;
  conf_remap_obj* next;
};

struct conf_remap_list {
  u32 count;
  conf_remap_obj* first;
  conf_remap_obj* last;
};

struct conf_global {
  conf_svc_conf svc;           // global values of the per-service keys
  char* dpi_trace;             // null
  i32 use_con_pool;            // 2
  u32 con_cache_size;          // 0xFFFFFFFF
  i32 udp_max_idle;            // -1
  i32 udp_btu_count;           // -1
  char* ssl_config;            // null
  char wallet_location[CONF_PATH_MAX + 1];  // ""
  conf_remap_list* address_remap;  // null
  conf_remap_list* user_remap;     // null
  i32 dpi_tcp_detect;          // 2
  i32 fnum2char_mode;          // -1
  u32 detect_timeout;          // 0xFFFFFFFF
  char libssl_load_path[CONF_PATH_MAX + 1];  // ""
  char* oci_trace;             // null
  char* oci_err_map;           // null
  i32 oci_errcode_mode;        // -1
  i16 oci_errmsg_mode;         // -1
  i32 oci_version;             // -1
  i32 dummy;                   // 2
  i32 direct;                  // 2
  char* dump_conn_str;         // null
  char* dump_password;         // null
  char* dpc_trace;             // null
  char* cipher_path;           // null
  char* auto_login;            // null
  i32 xa_trace;                // 2
  char* logmnr_trace;          // null
  conf_svc_list svcs;          // services in file order
};

// ---- record and keys ------------------------------------------------------------

// 1 recognised key, 0 key of another driver (line ignored), 2 a service name.
QZ_API i32 conf_is_preset_item_name(const char* key);
QZ_API i32 conf_is_unsupport_preset_item_name(const char* key);
QZ_API i32 conf_read_contains_svc_node(u32 flags);
// kind 2: add service `key` with address text `value`; otherwise set a key.
QZ_API i32 conf_set_global_value(i32 kind, u32 flags, conf_global* conf, const char* key, const char* value,
                                 i32 len);
// 1 when the key is one of fields 1..40 admitted by the flags.
QZ_API i32 conf_set_svc_value(u32 flags, conf_svc_conf* svc_conf, const char* key, const char* value, i32 len);
// Replaces the text in *slot by a copy of len bytes; len -1 stores none.
QZ_API void conf_reg_key_words(char** slot, const char* text, i32 len);
QZ_API i32 conf_str2int64(const char* text, i32 len, i64* value);
// Trims first..last (inclusive) into dst (cap + 1 bytes): 1, 2 when only
// blanks remain, 0 when longer than cap.
QZ_API i32 conf_trim_str(const char* first, const char* last, u32 cap, char* dst);
QZ_API i32 conf_resolve_remap_obj(const char* text, i32 len, char* from, u32 from_cap, char* to, u32 to_cap);
QZ_API conf_remap_obj* conf_rempa_obj_exist(conf_remap_list* list, const char* from);
QZ_API conf_svc_node* conf_svc_node_create(const char* name, const char* text, i32 len);
QZ_API conf_svc_node* conf_add_svc_node(conf_svc_list* list, const char* name, const char* text, i32 len);
QZ_API conf_svc_node* conf_get_svc_node(conf_svc_list* list, const char* name);
QZ_API void conf_svc_node_free(conf_svc_node* node);
QZ_API void conf_destory_svc_conf(conf_svc_conf* svc_conf, i32 free_self);
QZ_API void conf_destroy_global_conf(conf_global* conf);
QZ_API conf_global* conf_init_global_conf(conf_global* conf);
// Presets every field of a settings record to its sentinel (owns nothing after).
void conf_init_svc_conf(conf_svc_conf* svc_conf);

// ---- reader ---------------------------------------------------------------------------

// QZ_SVC_PATH's file, else the one in /etc; buf holds CONF_SVC_PATH_SIZE bytes.
QZ_API char* conf_get_qzsvc_path(char* buf);
QZ_API i64 conf_get_qzsvc_mtime(const char* path);
QZ_API void conf_get_global_conf_value(u32 flags, conf_global* conf);
QZ_API void conf_get_global_conf_value2(u32 flags, conf_global* conf, char* path_buf, i64* mtime);
// -1 when the file cannot be opened, else 0.
QZ_API i32 conf_get_global_conf_value_with_path(u32 flags, const char* path, conf_global* conf);
// 1 once for every change of the file's modification time.
QZ_API i32 conf_svc_node_need_refresh(const char* path, i64* mtime);

// Line scanning over a buffer.  conf_read_line returns the bytes consumed
// (line and line end) and 0 when no line is left.
QZ_API u32 conf_read_line(const char* data, u32 len, const char** line, u32* line_len);
// Length of the line end at p (1 or 2), 0 when none.
QZ_API u32 conf_is_newline(const char* p, u32 left);
QZ_API i32 conf_is_empty_line(const char* line, u32 len);
QZ_API i32 conf_is_svc_name(const char* line, u32 len, const char** name, u32* name_len);
QZ_API i32 conf_decode_line(const char* line, u32 len, const char** key, u32* key_len, const char** value,
                            u32* value_len);
// Everything from the first section header on; the bytes consumed.
QZ_API u32 conf_get_svc_conf_value(u32 flags, const char* section, conf_global* conf, const char* data, u32 len);

// Directory of the fallback service file ("/etc"); tests point it elsewhere.
void conf_svc_set_sys_dir(const char* dir);
