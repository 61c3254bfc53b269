// The library-wide settings record: start state, identity, every
// process-wide setting of the client service file (or of the environment
// attribute call before the first environment), and the lists that
// connections share: keyword lists, result-set cache entries, IPv6 zone-id
// adaptations, service-status elements, the service list, address and
// user remapping, the SSL user table.
//
// Locks: the module mutex guards the modify switch and the settings the
// environment attribute call writes; the service mutex guards the
// service-status elements and the address seed; the refresh lock guards
// the service list and the per-service lists against a re-read of the
// file.  Scalar settings are read without a lock: after start they change
// only while the modify switch is 1.
#pragma once

#include "qz/base.h"
#include "qz/container.h"
#include "qz/os.h"
#include "qz/util.h"
#include "qz/vioudp.h"

struct qzenv;
struct dpi_con;
struct dpi_svr_lst;
struct dpi_svr_addr;
struct comm_zid_adapt;
struct dpi_rs_ent;

#define DPI_KW_MAX 32u
#define DPI_SSL_USERS 64u
#define DPI_MDL_PATH_MAX 512u

// The per-connection service record: the service taken from the
// connection's own client service file and what its section built.
struct dpi_con_svc {
  conf_svc_node* node;
  hash_table* kw;
  dpi_rs_ent* rs;
  comm_zid_adapt* zid;
};

// One keyword of a list: chained in its hash cell.
struct dpi_kw_node {
  dpi_kw_node* next;
  char* text;  // points at upper
  char upper[DPI_KW_MAX + 1];
};

// A keyword list: the library-wide one (name NULL, always first) or a
// service's.
struct dpi_kw_ent {
  char* name;
  hash_table* hash;  // 500 entries' cells of dpi_kw_node chains
  dpi_kw_ent* prev;
  dpi_kw_ent* next;
};

// A result-set cache setting: the library-wide one (name NULL, first) or a
// service's.  The cache itself belongs to the statement layer.
struct dpi_rs_ent {
  char* name;
  i32 size_mb;
  i32 refresh_freq;
  void* cache;
  dpi_rs_ent* prev;
  dpi_rs_ent* next;
};

struct dpi_zid_ent {
  char* name;
  comm_zid_adapt* adapt;
  dpi_zid_ent* prev;
  dpi_zid_ent* next;
};

// A service-status element: a copy of a service's server list with the
// status bytes, stamped with its creation time.
struct dpi_svc_ele {
  i64 ctime;
  char name[129];
  u32 count;
  u32 capacity;
  u8 inline_addr[2 * 198];
  u8 inline_stat[2];
  dpi_svr_addr* addrs;
  u8* stat;
  dpi_svc_ele* prev;
  dpi_svc_ele* next;
  dpi_svc_ele* chain;
};

// The session pool's list of cached sessions: kept for its shape, never
// filled (pooling never runs).
struct dpi_sess_pool {
  u32 count;
  void* first;
  void* last;
};

// The reliable-UDP state of the process: the keep-alive list and thread
// (sys, made at start when sys_ready).
struct dpi_udp_info {
  i32 role;
  i32 detect_state;
  vioudp_sys sys;
  u8 sys_ready;
};

struct dpi_module {
  // Start state.
  u8 initialized;
  u8 libs_loaded;  // the second part of the start ran (run-time libraries)
  i32 init_lock;
  i32 n_fix;
  // Environment memory handed to the transport and reply buffers (NULL:
  // the memory facade's default).
  struct qzenv* env;
  char qzsvc_path[DPI_MDL_PATH_MAX + 1];
  i64 qzsvc_mtime;
  char app_name[129];
  char os_name[129];
  u8 can_modify;
  // Session pool (pooling never runs).
  u8 use_sess_pool;
  i32 sess_cache_num;
  i32 sess_cache_cnt;
  dpi_sess_pool sess_pool;
  os_mutex2 sess_mutex;
  // Scalar settings.
  i32 langid;
  i32 local_coding;
  i16 tz;
  u8 compress_msg;
  i64 switch_time;
  i64 switch_intv;
  u32 ep_selection;
  i32 auto_reconnect;
  u8 dec2doub;
  u8 chr_chk;
  u8 chr_trunc;
  u16 login_mode;
  u8 login_encrypt;
  u8 user_encrypt;
  u8 rw_sep;
  i32 rw_sep_percent;
  i32 enable_udp;
  i32 inet_type;
  i32 udp_trace_mode;
  u32 connect_timeout;
  i32 ipv6_zid_flag;
  u8 login_qzx_ctrl;
  u8 msg_validate;  // MSG_VALIDATE
  u8 prepare_opt;
  i32 tcp_ack_timeout;
  i32 vchr_mxsz_desc;
  i32 c2p_rebuild_mode;
  u8 ukey_login;
  u8 tls;
  u8 tcp_detect;
  u8 fnum2char_mode;
  u32 detect_timeout;
  u32 udp_max_idle;
  u32 udp_btu_count;
  u8 msgcpr_fun_id;  // 255 none, 0 zlib, 1 snappy
  dpi_udp_info udp;
  char login_cert[257];
  char shake_crypto[129];
  char wallet_dir[257];
  char libssl_path[257];
  i32* reconnect_errors;
  u32 n_reconnect_errors;
  char* server_option;
  // Lists.
  u32 rs_count;
  dpi_rs_ent* rs_first;
  dpi_rs_ent* rs_last;
  u8 key_mark[256];
  u32 kw_count;
  dpi_kw_ent* kw_first;
  dpi_kw_ent* kw_last;
  u32 zid_count;
  dpi_zid_ent* zid_first;
  dpi_zid_ent* zid_last;
  os_mutex2 svc_mutex;
  hash_table* svc_hash;
  u32 svc_count;
  dpi_svc_ele* svc_first;
  dpi_svc_ele* svc_last;
  os_rwlock refresh_lock;
  conf_svc_list svc_list;
  u32 svc_ip_seed;
  conf_remap_list* address_remap;
  conf_remap_list* user_remap;
  u32 ssl_count;
  char ssl_user[DPI_SSL_USERS][129];
  char ssl_path[DPI_SSL_USERS][257];
  char ssl_pwd[DPI_SSL_USERS][129];
  os_mutex2 module_mutex;
  u32 login_fail_sleep_ms;  // the pause before a login reports no server (1000)
  u8 mutexes_made;  // bit 0 svc, 1 sess, 2 module, 3 refresh lock
};

// The process-wide record.
dpi_module* dpi_mdl_get(void);

// Scalar accessors: one setter (checks nothing) and one getter per
// setting, defined in dpi_mdl_get.cpp.
#define DPI_MDL_SCALARS(X)  \
  X(i32, langid)            \
  X(i32, local_coding)      \
  X(i16, tz)                \
  X(u8, compress_msg)       \
  X(i64, switch_time)       \
  X(i64, switch_intv)       \
  X(u32, ep_selection)      \
  X(i32, auto_reconnect)    \
  X(u8, dec2doub)           \
  X(u8, chr_chk)            \
  X(u8, chr_trunc)          \
  X(u16, login_mode)        \
  X(u8, login_encrypt)      \
  X(u8, user_encrypt)       \
  X(u8, rw_sep)             \
  X(i32, rw_sep_percent)    \
  X(i32, enable_udp)        \
  X(i32, inet_type)         \
  X(i32, udp_trace_mode)    \
  X(u32, connect_timeout)   \
  X(i32, ipv6_zid_flag)     \
  X(u8, login_qzx_ctrl)     \
  X(u8, prepare_opt)        \
  X(i32, tcp_ack_timeout)   \
  X(i32, vchr_mxsz_desc)    \
  X(i32, c2p_rebuild_mode)  \
  X(u8, ukey_login)         \
  X(u8, tls)                \
  X(u8, tcp_detect)         \
  X(u8, fnum2char_mode)     \
  X(u32, detect_timeout)    \
  X(u32, udp_max_idle)      \
  X(u32, udp_btu_count)     \
  X(u8, msgcpr_fun_id)
#define DPI_MDL_SCALAR_DECL(type, name) \
  void dpi_mdl_set_##name(type v);      \
  type dpi_mdl_get_##name(void);
DPI_MDL_SCALARS(DPI_MDL_SCALAR_DECL)
#undef DPI_MDL_SCALAR_DECL
// Read before the interlock is taken, so read and written atomically.
void dpi_mdl_set_initialized(u8 v);
u8 dpi_mdl_get_initialized(void);
// Read first without the service mutex, so read and written atomically.
void dpi_mdl_set_can_modify(u8 v);
u8 dpi_mdl_get_can_modify(void);

// The MSG_VALIDATE switch (reply validation).
void dpi_mdl_set_msg_chk(u8 v);
u8 dpi_mdl_get_msg_chk(void);
// Setting the pool switch to 1 also sets the cache limit to 20; the
// cache limit is stored only while the switch is 1; pooling never runs, so
// the switch's getter answers 0.
void dpi_mdl_set_use_sess_pool(u8 v);
u8 dpi_mdl_get_use_sess_pool(void);
void dpi_mdl_set_sess_cache_num(i32 v);
i32 dpi_mdl_get_sess_cache_num(void);

// The library's environment memory (NULL: the facade's default).
struct qzenv* dpi_mdl_get_env(void);
// Text settings: copied, cut to their size, NULL taken as empty.
void dpi_mdl_set_login_cert(const char* text);
void dpi_mdl_set_shake_crypto(const char* text);
void dpi_mdl_set_wallet_dir(const char* text);
void dpi_mdl_set_libssl_path(const char* text);
const char* dpi_mdl_get_login_cert(void);
const char* dpi_mdl_get_shake_crypto(void);
const char* dpi_mdl_get_libssl_path(void);
// Copies the wallet directory into buf (257 bytes).
void dpi_mdl_get_wallet_dir(char* buf);
// Takes ownership of a heap array (freed with os_free) / heap text.
void dpi_mdl_set_reconnect_errors(i32* codes, u32 n);
void dpi_mdl_get_reconnect_errors(i32** codes, u32* n);
void dpi_mdl_set_server_option(char* text);
const char* dpi_mdl_get_server_option(void);
// Program and operating-system names, filled at start.
const char* dpi_mdl_get_app_name(void);
const char* dpi_mdl_get_os(void);
void dpi_mdl_set_qzsvc_infos(const char* path, i64 mtime);
void dpi_mdl_get_qzsvc_infos(char* path, i64* mtime);
void dpi_mdl_init_udp_info(void);
// The keep-alive state of the reliable-UDP ports (NULL before the start);
// its stop, at the library's stop.
vioudp_sys* dpi_mdl_get_udp_sys(void);
void dpi_mdl_deinit_udp_info(void);
dpi_udp_info* dpi_mdl_get_udp_info(void);
// The 256 key marks of the SQL text scan (1 word, 2 single quote, 3 double
// quote, 0 other).
const u8* dpi_mdl_get_key_mark_array(void);
hash_table* dpi_mdl_get_svc_hash(void);
// Takes over the list's nodes (the source is emptied).
void dpi_mdl_set_svc_name_lst(conf_svc_list* lst);
conf_svc_list* dpi_mdl_get_svc_name_lst(void);
void dpi_mdl_set_address_remap_lst(conf_remap_list* lst);
void dpi_mdl_set_user_remap_lst(conf_remap_list* lst);
conf_remap_obj* dpi_mdl_get_address_remap_node(const char* name);
conf_remap_obj* dpi_mdl_get_user_remap_node(const char* name);

// Session pool mutex and counters (the pool never runs).
void dpi_mdl_sess_pool_enter(void);
void dpi_mdl_sess_pool_leave(void);
// The pool list (always empty) and the count of cached sessions.
dpi_sess_pool* dpi_mdl_get_sess_pool(void);
i32 dpi_mdl_get_sess_cache_cnt(void);
void dpi_mdl_inc_sess_cache_cnt(void);
void dpi_mdl_dec_sess_cache_cnt(void);

// Module and service mutexes (the mutex convention of the OS layer).
void dpi_module_svc_mutex_enter(void);
void dpi_module_svc_mutex_exit(void);
void dpi_mdl_svc_enter(void);
void dpi_mdl_svc_exit(void);

// Keyword lists.
void dpi_mdl_set_key_words(const char* svc, const char* words, i32 replace);
void dpi_mdl_set_key_words_low(hash_table* hash, const char* words);
i32 dpi_mdl_free_key_words_hash(const char* svc, i32 replace);
void dpi_mdl_free_key_words_hash_low(hash_table* hash);
void dpi_mdl_free_key_words_hash_all(void);
// 1 when the word (any case, at most 32 characters) is in the hash.
i32 dpi_mdl_key_word_exists(hash_table* hash, const char* word, u32 len);
// The keyword-replacement set of a connection whose own service record is
// own (NULL none) and whose service name is svc_name: its own file's set,
// else (without an own file) the named service's, else the library-wide
// one.  1 with *out set, 0 none.
i32 dpi_mdl_keyword_replace_of(const dpi_con_svc* own, const char* svc_name, hash_table** out);

// Result-set cache settings (the cache itself is the statement layer's).
// Frees the item of the service (NULL: the library-wide one) when replace
// is 1: 1 when there is none or it was freed, 0 when it exists and stays.
i32 dpi_free_cached_rs(const char* svc, i32 replace);
// dpi_free_cached_rs, then, unless an item stays, a new item for the
// service with a cache of size_mb MB (0: none; below 0: 20) refreshed
// every freq (below 0: 10).
void dpi_mdl_set_enable_rs_cache(const char* svc, i32 size_mb, i32 freq, i32 replace);
// The result-set cache item of a connection, chosen like its keyword set:
// 1 when the item has a cache, 0 when not (*out the item or NULL).
i32 dpi_mdl_rs_cache_of(const dpi_con_svc* own, const char* svc_name, dpi_rs_ent** out);
void dpi_free_cached_rs_all(void);

// Zone-id adaptations.
void dpi_mdl_set_zid_adapt(const char* svc, const char* text, i32 flag, i32 replace);
// Looks up a service's zone-id entry: with replace 1 a found entry is
// unlinked and freed (*out NULL, the caller makes it anew), otherwise *out
// is the found entry (the caller updates it in place); 1 found, 0 not.
i32 dpi_free_zid_adapt(const char* svc, dpi_zid_ent** out, i32 replace);
void dpi_free_zid_adapt_all(void);
// The zone-id adaptation of a connection: its own file's, else the named
// service's; NULL none.
comm_zid_adapt* dpi_mdl_zid_adapt_of(const dpi_con_svc* own, const char* svc_name);

// Service-status elements (all under the service mutex).
void dpi_mdl_add_svc_ele(const char* name, const dpi_svr_lst* lst);
void dpi_mdl_destory_svc_ele(dpi_svc_ele* ele, u32 fold);
void dpi_mdl_reset_svc_ele_stat(const char* name);
void dpi_mdl_svc_set_stat(const dpi_svr_lst* lst, u32 start, const dpi_svr_addr* addr, u8 status);
// The element named like name (any case), or NULL; the caller holds the
// service mutex.
dpi_svc_ele* dpi_mdl_find_svc_ele(const char* name, u32* fold);
void dpi_free_global_svc_ele(dpi_svc_ele* ele);
void dpi_free_g_svc(void);
// The next service address seed.
u32 dpi_mdl_get_svc_ip_seed(void);

// SSL users of SSL_CONFIG.
void dpi_mdl_set_ssl(const char* text);
i32 dpi_mdl_get_ssl_user(const char* user, char* pwd, char* path);

// Re-reads the service file when it changed; returns holding the refresh
// lock shared.
void dpi_refresh_cfg_val(void);

// Defaults and mutexes: 1 ready, 0 when a mutex was not created.
i32 dpi_init_module_ele(void);
void dpi_deinit_module_ele(void);
void dpi_destroy_qzsvc_nodes(void);
// The message-compression choice at start: snappy (1) when zlib and snappy
// are loaded, zlib (0) with zlib alone; without zlib compression is off
// (COMPRESS_MSG 0) whatever the file said.
void dpi_mdl_choose_msgcpr(i32 zlib_loaded, i32 snappy_loaded);
// Applies a parsed client service file to the record (start).
void dpi_mdl_apply_conf(conf_global* conf);

// Program name (from /proc, empty when that fails) and host name.
void dpi_get_app_name(char* buf, u32 len);
void dpi_get_app_name_org(char* buf, u32 len);
void dpi_get_host_name(char* buf, u32 len);
