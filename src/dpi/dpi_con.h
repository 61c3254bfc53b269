// The connection record and its server entries, as far as the wire
// protocol reads and writes them: settings the STARTUP and LOGIN requests
// carry, and everything their replies leave behind.  The client-core issue
// completes the records (handles, mutexes, statement lists, pools).
//
// dpi_port_cfg holds what STARTUP agrees for the server's communication
// port (compression, integrity, message cipher and digest, key material,
// login-field protection, time-outs); the exchange hands it to the port.
#pragma once

#include "dpi/dpi_cnvt.h"
#include "dpi/dpi_diag.h"
#include "qz/base.h"
#include "qz/os.h"

#define DPI_NAME_MAX 128u
#define DPI_DTFMT_MAX 75u
#define DPI_DH_KEY_LEN 64u
#define DPI_UKEY_BLOCK_MAX 4096u

struct dpi_port_cfg {
  i32 cpr_mode;      // 0 off, 1 on, 2 on with the local test
  u8 cpr_alg;        // 0 zlib, 1 snappy
  u8 local;          // the peer is this host
  u8 integrity_mode; // 0 check byte, 1 CRC-32 trailer, 2 check byte then CRC
  u8 key_kind;       // key exchange run: 0 none, 1 Diffie-Hellman, 2 engine
  i32 cipher_id;     // message cipher, -1 none
  i32 digest_id;     // integrity digest, -1 none
  u32 digest_len;
  u8 dh_priv[DPI_DH_KEY_LEN];
  u8 dh_pub[DPI_DH_KEY_LEN];
  u32 dh_pub_len;
  u8 session_key[DPI_DH_KEY_LEN]; // common key, zero-filled past its length
  u8 key_done;        // session_key comes from a completed exchange
  u8 enc_login_fields;
  u8 user_in_clear;
  i64 session_id;
  u32 recv_timeout_ms; // 0 none
  u32 send_timeout_ms;
  u8 send_timeout_set; // send_timeout_ms was set by LOGIN
  u8 tls_active;       // TLS carries the connection (set by the client core)
  void* engine_ctx;    // key-exchange engine context
};

struct dpi_con_svr {
  char host[DPI_NAME_MAX + 1];
  u16 host_port;
  char user[DPI_NAME_MAX + 1];
  char pwd[DPI_NAME_MAX + 1];
  char new_pwd[DPI_NAME_MAX + 1];
  char ukey_name[DPI_NAME_MAX + 1];
  char ukey_pin[DPI_NAME_MAX + 1];
  i32 isolation;
  i32 access_mode;   // 1 read-only
  u8 mpp_login;
  i32 compress;      // COMPRESS_MSG wish
  // From STARTUP.
  i32 secure_kind;
  i32 cpr_mode;
  u8 case_sensitive;
  char svr_ver[DPI_NAME_MAX + 1];
  u32 svr_ver_num;
  u8 ukey_challenge[DPI_NAME_MAX + 1];
  u16 ukey_challenge_len;
  u8 result_form;
  u8 login_b20_flag;
  u8 tls_option;
  i64 session_id;
  // From LOGIN.
  i32 max_row_size;
  i32 hdr24;
  u8 ddl_autocommit;
  u8 hdr34;
  i16 svr_mode;
  i16 svr_status;
  u8 param_rewrite;
  i16 svr_time_zone;
  u8 rw_in_force;
  u8 lob_ids_flag;
  i32 capability;
  i16 pwd_life;
  u8 ctrl_node;
  u8 lob64;
  u8 switch_level;
  u8 hdr54;
  char instance_name[DPI_NAME_MAX];
  char cur_schema[DPI_NAME_MAX];
  char cur_catalog[DPI_NAME_MAX];
  char last_login_ip[65];
  char last_login_dt[33];
  i32 failed_attempts;
  i32 item6;
  i32 grace_time;
  u8 item8[41];
  u32 item8_len;
  char real_user[DPI_NAME_MAX + 1];
  u8 real_user_flag;
  u8 compat_dtfmt_flag;
  char name_text[DPI_NAME_MAX + 1];  // name set by a function-code-68 reply
  dpi_port_cfg port;
};

// A compiled date format: a private heap (NULL until the first format is
// compiled into the holder), the heap's mark right after its creation,
// and the compiled model (NULL: no format, the default text forms apply).
struct dpi_dtfmt {
  struct mem_heap* heap;
  void* top;
  struct dfm* model;
};

// A UKEY or key-exchange engine, as the wire protocol calls it; every
// entry may be missing.  Results: non-zero success.
struct dpi_engine {
  i32 (*login)(void** ctx, const char* pin);
  i32 (*get_state)(void* ctx, i32* state);
  i32 (*read_cert)(void* ctx, u8* out, u32 cap, u32* len);
  i32 (*get_cert_type)(void* ctx, u8* kind);
  i32 (*sign)(void* ctx, const u8* data, u32 len, u8* out, u32 cap, u32* out_len);
  i32 (*sign2)(void* ctx, const u8* data, u32 len, const u8* data2, u32 len2, u8* out, u32 cap, u32* out_len);
  i32 (*encrypt)(void* ctx, const u8* data, u32 len, u8* out, u32 cap, u32* out_len);
  i32 (*decrypt)(void* ctx, const u8* data, u32 len, u8* out, u32 cap, u32* out_len);
  i32 (*gen_key)(void** ctx, u8* pub, u32 cap, u32* len);
  i32 (*gen_common_key)(void* ctx, const u8* peer, u32 len, u8* key, u32 cap, u32* key_len);
};

// Finds an engine by name and kind (1 key exchange, 2 UKEY); NULL when
// none.  The client core installs the plug-in lookup; tests install theirs.
typedef const dpi_engine* (*dpi_engine_finder)(const char* name, i32 kind);
void dpi_set_engine_finder(dpi_engine_finder finder);
const dpi_engine* dpi_find_engine(const char* name, i32 kind);

// What the value conversions read of a connection beyond its code pages:
// settings of the client service file and connection attributes.
struct dpi_cnvt_cfg {
  u8 char_trunc;          // CHAR_TRUNC: text cut at its last complete character
  u8 char_check;          // CHAR_CHECK: a cut last character refused
  u8 space_trunc;         // DSQL_ATTR_SPACE_TRUNC, default 1
  u8 compat_switch;       // DSQL_ATTR_COMPATIBLE_MODE, default 0
  u8 fnum2char_mode;      // FNUM2CHAR_MODE
  u8 dec_with_zero;       // DSQL_ATTR_DEC_WITH_ZERO, default 0
  u8 dec2doub;            // DEC2DOUB
  u8 tcname_lower;        // DSQL_ATTR_TCNAME_LOWER
  u8 fe_mode;             // DSQL_ATTR_FE_MODE
  i32 varchar_maxsz_desc; // VARCHAR_MAXSZ_DESC, -1: none
  i16 db_time_zone;       // database time zone, minutes
};

struct dpi_con {
  dpi_con_svr svr[2];
  dpi_cnvt_info cnvt;
  u8 msg_validate;
  u8 login_encrypt;
  u8 user_encrypt;
  char shake_crypto[DPI_NAME_MAX + 1];
  char login_cert[257];
  u8 ukey_login;
  u8 tls_setting;
  char server_option[257];
  i32 ukey_state;
  void* ukey_ctx[2];
  u8 relogin;
  u16 proto_level;
  i16 cipher_suite_sel;
  i16 time_zone;
  i32 conn_timeout;
  u8 rw_separate;
  u8 rw_percent;
  u8 osauth_type;
  char partner_host[65];
  u16 partner_port;
  i16 partner_value;
  u16 login_mode;
  i32 ep_selector;
  i32 auto_reconnect;
  i32 switch_times;
  i32 switch_interval;
  char app_name[DPI_NAME_MAX + 1];
  char os_name[DPI_NAME_MAX + 1];
  char host_name[DPI_NAME_MAX + 1];
  char server_text[257];
  const char* ext_prop;
  u32 ext_prop_len;
  char ext_login_opt[DPI_NAME_MAX + 1];
  char dtfmt_text[5][DPI_DTFMT_MAX + 1];
  dpi_dtfmt dtfmt[5];
  os_rwlock dtfmt_lock;  // shared while conversions borrow the formats, exclusive to set one
  dpi_cnvt_cfg cnvt_cfg;
  u8 dtfmt_source;
  char dec_char;
  u8 dec_char_flag;
  char num_chars[3];
  u32 rowid_max_hpno;
  u32 rowid_bits_epno;
  u32 rowid_bits_real;
  u32 rowid_max_epno;
  i32 compat_mode_ini;
  i32 catalog_priv_mode;
  i32 catalog_priv_second;
  i32 catalog_priv_third;
  u8 col_enc_mode;
  i32 env_attr_88888;
  u64 login_gen;
  // Transactions and read-write balancing (statement replies).
  u8 autocommit;
  u8 trx_open;
  u8 trx_ended;
  u8 rw_active;       // read-write separation in force
  i64 trx_cnt[2];     // transactions ended on the primary and second server (interlocked)
  u8 to_second;       // next statement to the second server (interlocked)
  u8 lang2;           // second message-language value
  struct dpi_stmt* stmts;  // the connection's statements
  dpi_diag diag;
};

// Sets a connection record to its defaults: nothing configured, both code
// pages GB18030, English messages, MSG_VALIDATE and LOGIN_ENCRYPT from the
// settings record, read-write percentage 25, no ports' settings, the
// conversion settings' defaults; creates the date-format lock.
void dpi_con_init_defaults(dpi_con* con);
// Frees what the record holds (its diagnostics, the date-format lock).
void dpi_con_deinit(dpi_con* con);
