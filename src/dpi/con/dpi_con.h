// The connection record and its per-server records.
//
// dpi_con_svr: one server of the connection (the primary, and the second
// server of a read-write pair): its transport port, address, credentials,
// what STARTUP agreed (dpi_port_cfg, handed to the port) and what LOGIN
// reported.
//
// dpi_con: the connection handle.  What a thread may touch of it, and the
// order in which it locks, is written here once; no other file adds to it.
//
// Calls.  Every API call on the connection or on a handle that belongs to
// it (its statements and their descriptors, user descriptors, LOB
// locators, BFILEs, object values and object descriptors, and the
// diagnostics of any of them) holds the connection's call lock (`call`,
// core/dpi_call_lock.h) from its start to its return.  A call thus has the
// connection and every handle of it to itself and reads and writes them
// without another lock; calls on other connections run at once.  The
// holder of an entry (dpi_use, stmt/dpi_stmt_use.h) first pins the
// handles the call uses in the live-handle registry (core/dpi_hreg.h),
// which keeps their memory alive, then takes the lock; a handle that a
// call before it freed gives -2.  The free of a handle, under the lock,
// marks it dead, waits for the threads that pin it without waiting for
// anything (a cancel, a call looking up the connection behind it) and
// releases it.  The free of the connection itself finishes after its lock
// is given back (dpi_con_call_leave), so that its memory outlives every
// call that holds or waits for the lock: it waits for the pins of the
// calls that waited for the lock (they find it gone and leave), then for
// every call before it still handing the lock on (the lock's drain, which
// covers a call that pinned only its own handle and freed it).
//
// The environment.  Every API call on an environment (its attributes, its
// diagnostics, the allocation of a connection on it, dpi_end_tran over it,
// its free; the same calls through dpi_alloc_handle and dpi_free_handle)
// pins it in the registry for its whole length, and the free of a
// connection pins the connection's environment too, until the
// connection's record is gone (stmt/dpi_stmt_use.h).  An environment has
// no call lock: its calls run beside one another and beside the calls on
// its connections, its list and diagnostics under its mutex (4 below).
// Its free (con/dpi_hndl.h), under that mutex, is refused while a
// connection remains, else sets the closing mark and marks the handle
// dead in one step (an allocation of a connection that pinned it before
// then finds the mark and gives -2; the calls that start after it give -2
// without reading the record); it then lets the mutex go and, holding no
// lock and no pin but its own, waits until no other thread pins the
// environment, and frees it.  A thread that pins an environment may wait
// for a connection's call lock (dpi_end_tran over it, the free of a
// connection); no holder of a call lock waits for an environment's pins.
// A connection holds its environment by being on its list: a call on the
// connection reads the environment without pinning it.
//
// Beside a call, without its lock, run only these:
//   - dpi_cancel (stmt/dpi_cancel.cpp): it pins its statement, marks the
//     call running on it (stmt/dpi_stmt_use.h) and has the server end the
//     session's operation over a link of its own, reading the connection
//     only through its cancel ticket;
//   - the first step of dpi_kill_con: it shuts the connection's link down
//     (dpi_con_shut_link), so that a call waiting for the server returns
//     -70019 and switches to no other server, and fires the wake-up of a
//     login's connect or pause (wake_fd); then it takes the call lock as
//     any call does.  Under the call lock a step of a call that fails for
//     it meanwhile (dpi_con_note_kill: a login, or an exchange that lost
//     its link) marks kill_hit; the call's entry, as it returns, turns that
//     mark into kill_ended only when the call itself returns -1 (the
//     -70019 of that step; dpi_con_call_result), and the kill's own step
//     reads and clears kill_ended under the lock, so that its answer
//     follows what the call returned, not what one of its steps met;
//   - the liveness thread (ha/dpi_detect.h), which owns the ports handed to
//     it and shuts down the links of dead servers;
//   - a call over the whole environment, between the calls it makes on the
//     environment's connections one at a time.
//
// Locks, taken only in this order (none while a later one is held):
//   1. a connection's call lock.  A thread waits for one only while it
//      holds none, or when it takes two for a call on two handles of two
//      connections (both at once, the lower address first); a cancel that
//      holds its statement's connection takes the lock of its own link,
//      which no other thread waits for while it holds a lock.
//   2. the request mutex (req_mutex, shared with forked children): one
//      exchange on the link, and the connected, alive and generation
//      fields it reads.
//   3. the link lock (link_mutex): the ports a kill shuts down
//      (link_ports, each shuttable once its connect is done), the wake-up
//      a kill fires meanwhile (wake_fd) and the cancel ticket; the kill
//      sets the killed mark under it.  Held only while they are read or
//      changed, never across a wait.
//   4. the environment's mutex: its connection list, its diagnostics and
//      its closing mark.  No wait for an environment's pins (its free)
//      happens with any lock held.
//   5. leaves, under which nothing is taken: the date-format lock, an
//      object descriptor's mutex, the liveness mutex, the result-set,
//      column-key and private-key caches' mutexes, the library's start
//      interlock and module mutex, a shard mutex of the live-handle
//      registry, and the mutex of the released handle records held back
//      (core/dpi_hhead.h).
//
// Fork.  The library's one fork handler (os/os_fork.h) takes, before the
// process forks, every process-wide lock of the library that is held only
// for a short while, and gives them back in the parent and the child
// after it, in this order (its ranks; the client's start interlock comes
// first, then the locks of the host modules, which the client never holds
// while it calls in, then the client's own and those of the modules below
// it):
//   a. the library's start interlock, then the module mutex, the service
//      file's refresh lock (shared), the service mutex and the session
//      pool's mutex (core/dpi_mdl.cpp);
//   b. the multi-copy disks' executor: its copy set's main, free-list,
//      queue and link mutexes, then its completion mutex
//      (vtdsk3_dll/vtd3_exec.cpp);
//   c. the single-copy voting disk's link mutex, then its disk mutex
//      (vtdsk_dll/vtd_disk.cpp);
//   d. the parameters' settings: the SQL-log file lock, the MPP record's
//      mutex, the MAL record's mutex and the mutex that makes it, the
//      parameter mutex (cfg_dll/cfg_fork.h);
//   e. the column-key cache's mutex (con/dpi_con_keys.cpp), then the
//      private-key cache's (result/dpi_fenc.cpp); the child first gives
//      back the pins of cached keys that the parent's other threads held;
//   f. the crypto layer's key-set cache lock and plug-in state word;
//   g. the gate of calls into libcrypto: closed, then waited on until no
//      thread is inside such a call.  No lock of a later step is held
//      across a crypto call, so no thread inside waits for the fork;
//   h. the mutex of the released handle records held back;
//   i. the live-handle registry's shard mutexes, in shard order;
//   j. the transports' local-address list, trusted-proxy and zone-id
//      mutexes;
//   k. the memory family's process-wide lists, the list of open thread
//      caches last (knl/mem_fork.cpp);
//   l. the user-id parser's default-password mutex;
//   m. the event log's mutex.
// Each is a leaf or taken, by every thread, before the later ones.  The
// handler takes no lock of 1 to 4: a call lock or request mutex may be
// held across a wait for the server, and a link lock or environment mutex
// belongs to one connection or environment.  In the child, a connection
// it inherited whose call lock a parent's thread held or waited for is
// refused without a wait (stmt/dpi_stmt_use.cpp), and the free of any
// inherited handle takes no lock at all (core/dpi_hreg.h,
// dpi_hreg_forget); one whose lock was free is the child's to use alone.
// The liveness thread's state belongs to the process that started it
// (ha/dpi_detect.h).  Every process-wide lock of the library and how it
// crosses a fork, these and the ones the host quiesces, stands in
// docs/inventory/locks.md.
#pragma once

#include "dpi/con/dpi_addr.h"
#include "dpi/core/dpi_call_lock.h"
#include "dpi/core/dpi_cnvt.h"
#include "dpi/core/dpi_diag.h"
#include "dpi/core/dpi_hhead.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/wire/dpi_msg.h"
#include "qz/base.h"
#include "qz/os.h"
#include "qz/wire.h"

#define DPI_NAME_MAX 128u
#define DPI_DTFMT_MAX 75u
#define DPI_DH_KEY_LEN 64u
#define DPI_UKEY_BLOCK_MAX 4096u
#define DPI_SVR_OPT_INLINE 128u
#define DPI_SVC_DIR_MAX 244u
#define DPI_DEFAULT_PORT 5236

struct comm_port;
struct comm_zid_adapt;
struct hash_table;
struct dpi_env;
struct dpi_stmt;
struct dpi_desc;
struct dpi_rs_ent;
struct dpi_rs_cache;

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
  comm_port* cport;  // the transport of this server, NULL when none
  char host[DPI_NAME_MAX + 1];
  u16 host_port;
  char user[DPI_NAME_MAX + 1];
  char pwd[DPI_NAME_MAX + 1];
  char new_pwd[DPI_NAME_MAX + 1];  // the answer to a RADIUS challenge
  char ukey_name[DPI_NAME_MAX + 1];
  char ukey_pin[513];
  char ssl_path[257];
  char ssl_pwd[513];
  i32 isolation;
  i32 access_mode;   // 1 read-only
  u8 mpp_login;
  i32 compress;      // COMPRESS_MSG wish: 0 off, 2 on
  // From STARTUP.
  i32 secure_kind;   // TLS mode: 0 none, 3 GM-TLS, 6 TLCP, else TLS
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
  i16 svr_mode;      // 1 primary, 2 standby, other normal; -1 before login
  i16 svr_status;    // 3 mount, 4 open, 5 suspend; -1 before login
  u8 param_rewrite;
  i16 svr_time_zone;
  u8 rw_in_force;
  u8 lob_ids_flag;
  i32 capability;
  i16 pwd_life;
  u8 ctrl_node;
  u8 lob64;
  u8 switch_level;   // the standby flag of the switch levels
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
  dpi_port_cfg port;  // what STARTUP agreed, handed to cport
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

struct dpi_obj_list {
  u32 count;
  void* first;
  void* last;
};

// What the value conversions read of a connection beyond its code pages:
// settings of the client service file and connection attributes.  The
// settings of descriptions (DEC2DOUB, VARCHAR_MAXSZ_DESC) have no copy
// here: descriptions read the connection's own, which a login's service
// section sets (dpi_con_desc_view, conv/conv_ctx.h).
struct dpi_cnvt_cfg {
  u8 char_trunc;          // CHAR_TRUNC: text cut at its last complete character
  u8 char_check;          // CHAR_CHECK: a cut last character refused
  u8 space_trunc;         // DSQL_ATTR_SPACE_TRUNC, default 1
  u8 compat_switch;       // DSQL_ATTR_COMPATIBLE_MODE, default 0
  u8 fnum2char_mode;      // FNUM2CHAR_MODE
  u8 dec_with_zero;       // DSQL_ATTR_DEC_WITH_ZERO, default 0
  u8 tcname_lower;        // DSQL_ATTR_TCNAME_LOWER
  u8 fe_mode;             // DSQL_ATTR_FE_MODE
  i16 db_time_zone;       // database time zone, minutes
};

// What a cancel needs of a server's session to have its operation ended
// over a link of its own (stmt/dpi_cancel.cpp): the session, where and how
// to log in.  Published under the link lock when a session starts on the
// server (login, switch, redirect, the second server's login) and wiped
// when the link is released, so that a cancel beside a call never reads
// the login records the call may be changing.
struct dpi_cancel_svr {
  u8 live;  // a session runs on the server
  i64 session_id;
  char host[DPI_NAME_MAX + 1];
  u16 host_port;
  char user[DPI_NAME_MAX + 1];
  char pwd[DPI_NAME_MAX + 1];
  char ssl_path[257];
  char ssl_pwd[513];
  char ukey_name[DPI_NAME_MAX + 1];
  char ukey_pin[513];
};
struct dpi_cancel_ticket {
  i32 protocol;
  i32 udp_mode;
  dpi_cancel_svr svr[2];  // the primary and the second server
};

// The connection's protocol setting (DSQL_ATTR_INET_TYPE, PROTOCOL_TYPE of
// the settings): the transport its logins use, by the setting's values.
enum : i32 {
  DPI_PROTO_TCP = QZ_PROTO_TCP,
  DPI_PROTO_UDP = QZ_PROTO_UDP,
  DPI_PROTO_IPC = QZ_PROTO_IPC,
  DPI_PROTO_RDMA = QZ_PROTO_RDMA,
  DPI_PROTO_UNIX = QZ_PROTO_UNIX
};

// A connection's text settings, as they are declared in dpi_con.
using dpi_svc_path = char[257];
using dpi_svc_name = char[DPI_NAME_MAX + 1];

// Every setting of a connection that a login may change for itself: each
// that a service's section lays over it, and those the login sets (the
// port of each server it tries and its address suffix, the server code
// page of a STARTUP reply).
// One list, so that a section cannot set what a failed login does not
// take back.  Two kinds of entry:
//   KEPT(type, name, place, rule): con->place, of that type, is kept under
//     `name` in dpi_svc_before when a login begins (dpi_svc_conf_save) and
//     put back when it fails (dpi_svc_conf_take_back); rule(con->place,
//     section, con) lays the section's value over it (dpi_set_svc_conf, in
//     this order; the rules are in con/dpi_con.cpp);
//   LIBRARY(name): a list of the section's that the connection owns and
//     the application cannot set (RECONNECTERRORS, SERVER_OPTION): a
//     failed login frees it and borrows the library-wide one again.
#define DPI_SVC_SETTINGS(KEPT, LIBRARY)                                                   \
  KEPT(i16, time_zone, time_zone, minutes)                                                \
  KEPT(dpi_cnvt_info, cnvt, cnvt, code_page) /* LANGUAGE, CHAR_CODE; STARTUP's */         \
  KEPT(comm_zid_adapt*, zid, zid, zone_ids)                                               \
  KEPT(i32, compress, svr[0].compress, compress_mode)                                     \
  KEPT(u8, login_encrypt, login_encrypt, flag<&conf_svc_conf::login_encrypt>)             \
  KEPT(u8, user_encrypt, user_encrypt, flag<&conf_svc_conf::user_encrypt>)                \
  KEPT(u16, login_mode, login_mode, number<&conf_svc_conf::login_mode>)                   \
  KEPT(i32, ep_selector, ep_selector, number<&conf_svc_conf::ep_selection>)               \
  KEPT(i32, auto_reconnect, auto_reconnect, number<&conf_svc_conf::auto_reconnect>)       \
  KEPT(i32, switch_times, switch_times, count<&conf_svc_conf::switch_times>)              \
  KEPT(i32, switch_interval, switch_interval, count<&conf_svc_conf::switch_interval>)     \
  KEPT(u8, dec2doub, dec2doub, flag<&conf_svc_conf::dec2doub>)                            \
  KEPT(u8, chr_chk, chr_chk, flag<&conf_svc_conf::char_chk>)                              \
  KEPT(u8, char_check, cnvt_cfg.char_check, flag<&conf_svc_conf::char_chk>)               \
  KEPT(u8, rw_separate, rw_separate, flag<&conf_svc_conf::rw_separate>)                   \
  KEPT(u8, rw_percent, rw_percent, number<&conf_svc_conf::rw_percent>)                    \
  KEPT(i32, udp_mode, udp_mode, number<&conf_svc_conf::udp_mode>)                         \
  KEPT(i32, protocol, protocol, number<&conf_svc_conf::protocol_type>)                    \
  KEPT(i32, udp_trace_mode, udp_trace_mode, number<&conf_svc_conf::udp_trace_mode>)       \
  KEPT(u32, connect_timeout, connect_timeout, number<&conf_svc_conf::connect_timeout>)    \
  KEPT(dpi_svc_path, login_cert, login_cert, text<&conf_svc_conf::login_certificate>)     \
  KEPT(dpi_svc_name, shake_crypto, shake_crypto, text<&conf_svc_conf::shake_crypto>)      \
  KEPT(u8, login_qzx_ctrl, login_qzx_ctrl, flag<&conf_svc_conf::login_qzx_ctrl>)          \
  KEPT(i32, tcp_ack_timeout, tcp_ack_timeout, number<&conf_svc_conf::tcp_ack_timeout>)    \
  LIBRARY(reconnect_errors)                                                               \
  KEPT(u8, prepare_opt, prepare_opt, flag<&conf_svc_conf::prepare_optimize>)              \
  KEPT(u8, msg_validate, msg_validate, flag<&conf_svc_conf::msg_validate>)                \
  KEPT(i32, vchr_mxsz_desc, vchr_mxsz_desc, number<&conf_svc_conf::varchar_maxsz_desc>)   \
  KEPT(i32, c2p_rebuild_mode, c2p_rebuild_mode, number<&conf_svc_conf::c2p_rebuild_mode>) \
  KEPT(u8, ukey_login, ukey_login, flag<&conf_svc_conf::ukey_login>)                      \
  KEPT(u8, tls_setting, tls_setting, flag<&conf_svc_conf::tls>)                           \
  LIBRARY(server_option)                                                                  \
  KEPT(u16, host_port, svr[0].host_port, login_sets)           /* DSQL_ATTR_LOGIN_PORT */ \
  KEPT(dpi_svc_name, ext_login_opt, ext_login_opt, login_sets) /* a server's "/suffix" */
#define DPI_SVC_KEPT_DECL(type, name, place, rule) type name;
#define DPI_SVC_NO_LIBRARY(name)

// The settings of DPI_SVC_SETTINGS as they stood when a login began.
struct dpi_svc_before {
  DPI_SVC_SETTINGS(DPI_SVC_KEPT_DECL, DPI_SVC_NO_LIBRARY)
};

struct dpi_con {
  dpi_hhead tag;
  dpi_env* env;
  dpi_call_lock call;          // held by every call on the connection or its handles
  os_shared_mutex req_mutex;   // every exchange; connected, alive, generation
  os_mutex2 link_mutex;        // link_ports, wake_fd, ticket, killed (the lock order above)
  u8 mutexes_made;             // bit 0 request, 1 link, 3 formats
  u8 ended;                    // freed by the call that holds it: released when its lock goes
  u8 killed;                   // dpi_kill_con shut the link down (atomic operations only)
  u8 kill_hit;                 // a step of the running call failed for a kill (under the call lock)
  u8 kill_ended;               // a call returned -1 for a kill, not yet reported (under the call lock)
  u8 call_failed;              // the last call but a kill's step returned -1: a kill keeps its records (under the call lock)
  comm_port* link_ports[2];    // the ports of svr[0] and svr[1] as a kill shuts them down
  i32 wake_fd;                 // a login's connect or pause waits on it, the kill fires it; 0 none
  dpi_cancel_ticket ticket;    // what a cancel needs of the session (dpi_con_read_ticket)
  // Links in the environment's connection list.
  dpi_con* prev;
  dpi_con* next;
  // Login state.
  u8 connected;
  u8 alive;
  // The session now logged on (dpi_con_count_login): unique in the
  // process, so it names one login of one connection to one server and no
  // other, before or after; 0 before the first.
  i64 login_gen;
  // The session (a login_gen) whose column keys are cached, 0 when none
  // are: its end drops them (dpi_con_drop_session_keys).  Set and cleared
  // under the column-key cache's mutex, read atomically.
  i64 fenc_gen;
  // The transaction flags.
  u8 autocommit;
  u8 trx_idle;         // 1: no transaction open on the server
  // The session's open transaction may hold changes of its own (a write
  // executed with autocommit off, from its reply until commit, rollback
  // or a new session; see dpi_trx_note_exec).  Read and written only
  // through con/dpi_trx.h, atomically.
  u8 uncommitted;
  u8 trx_open;         // an execute reply said a transaction is open
  u8 trx_ended;        // an execute reply ended the transaction
  i64 trx_cnt[2];      // transactions ended on the primary and second server (interlocked)
  u8 lang2;            // second message-language value
  u8 xa_active;
  u8 async_pending;
  // The requests sent on the connection that may change a stored value
  // (every one but those dpi_cmd_leaves_values names), counted by the
  // exchange as each is sent (atomic operations only).  What a LOB locator
  // knows of its value holds only while the count stands
  // (dpi_lob_sees_value, result/dpi_lob.h).
  u64 data_epoch;
  u8 relogin;          // a RADIUS challenge is pending
  i32 challenge_svr;   // server list index of the challenge server
  u8 osauth_type;
  i32 protocol;        // DPI_PROTO_*: the transport of new logins (DSQL_ATTR_INET_TYPE)
  i32 svr_sel;         // 0 primary, 1 second (atomic)
  u8 rw_active;        // read-write separation in effect
  i32 primary_share;
  i32 rw_word;         // atomic word of read-write balancing
  u8 svr2_used;        // the second server record is in use
  dpi_con_svr svr[2];
  dpi_svr_lst svr_lst;
  char svc_dir[DPI_SVC_DIR_MAX + 1];
  dpi_con_svc* own_svc;
  char chg_pwd[DPI_NAME_MAX + 1];   // new password of dpi_login2
  char ext_login_opt[DPI_NAME_MAX + 1];  // address suffix (STARTUP)
  // The connection's server-option text (KEY=value items of LOGIN).
  const char* ext_prop;
  u32 ext_prop_len;
  char* svr_opt_buf;
  u32 svr_opt_cap;
  char svr_opt_inline[DPI_SVR_OPT_INLINE];
  char app_name[DPI_NAME_MAX + 1];
  char os_name[DPI_NAME_MAX + 1];
  char host_name[DPI_NAME_MAX + 1];
  char server_text[257];
  u16 proto_level;
  i16 cipher_suite_sel;
  u32 rowid_max_hpno;
  u32 rowid_bits_epno;
  u32 rowid_bits_real;
  u32 rowid_max_epno;
  i32 compat_mode_ini;
  i32 ini_words[3];
  i32 catalog_priv_mode;
  i32 catalog_priv_second;
  i32 catalog_priv_third;
  i32 ukey_state;      // the UKEY kind STARTUP found
  void* ukey_ctx[2];
  u8 col_enc_mode;     // DSQL_ATTR_FE_MODE
  i32 env_attr_88888;
  // Service settings (the library-wide values, or the section's).
  i16 time_zone;
  u32 connect_timeout;
  comm_zid_adapt* zid;
  u8 login_encrypt;
  u8 user_encrypt;
  u16 login_mode;
  i32 ep_selector;
  i32 auto_reconnect;
  i32 switch_times;
  i32 switch_interval;
  u8 dec2doub;
  u8 chr_chk;
  u8 chr_trunc;
  u8 login_qzx_ctrl;
  i32 tcp_ack_timeout;
  i32 vchr_mxsz_desc;
  i32 c2p_rebuild_mode;
  u8 msg_validate;
  u8 prepare_opt;
  u8 ukey_login;
  i32* reconnect_errors;
  u32 n_reconnect_errors;
  u8 reconnect_errors_borrowed;
  u8 rw_separate;
  u8 rw_percent;
  i32 udp_mode;
  i32 udp_trace_mode;
  dpi_svc_path login_cert;
  dpi_svc_name shake_crypto;
  u8 tls_setting;
  char* server_option;  // SERVER_OPTION (never NULL)
  u8 server_option_borrowed;
  char server_option_none[1];
  dpi_svc_before svc_before;  // taken when a login begins (not when it answers a challenge)
  // Attributes.
  i64 query_timeout;
  i64 max_rows;
  i32 login_timeout;
  u8 login_timeout_set;  // the application set DSQL_ATTR_LOGIN_TIMEOUT
  i32 conn_timeout;
  u8 compat_mode;
  u8 stmt_pool_on;
  i32 cursor_rollback;
  u8 space_trunc;
  u8 tcname_lower;
  u8 quote_replace;
  u8 dec_with_zero;
  i32 fetch_pkg_size;
  u8 fnum2char_mode;
  // Date formats.
  char dtfmt_text[5][DPI_DTFMT_MAX + 1];
  dpi_dtfmt dtfmt[5];
  os_rwlock dtfmt_lock;  // shared while conversions borrow the formats, exclusive to set one
  dpi_cnvt_cfg cnvt_cfg;
  u8 dtfmt_source;
  char dec_char;
  u8 dec_char_flag;
  char num_chars[3];
  // Partner (second server) the LOGIN reply named.
  char partner_host[65];
  u16 partner_port;
  i16 partner_value;
  // Exchange.
  u8 switching;        // the call found the link lost or a move asked: it switches (dpi_link.cpp)
  dpi_held_move held_move;
  u8 redirect_asked;
  char redirect_target[65];
  u8 redirect_running;
  // A reconnect left the statements unusable: the next call on one of
  // them rebuilds them on the new session (stmt/dpi_stmt_rebuild.h).
  u8 rebuild_asked;
  u8 moved;
  dpi_svr_addr moved_target;
  // When set, dpi_msg and dpi_msg_without_rw_switch hand each request to
  // this function instead of the link (see dpi_msg.h).
  dpi_exchange_hook exchange_hook;
  // Session replays queued for the other server of a read-write pair
  // (ha/dpi_rw_sync.h), and the thread replaying them (-1 none).
  struct dpi_sync_tsk* sync_first;
  struct dpi_sync_tsk* sync_last;
  u32 sync_count;
  i32 sync_owner;
  // The result-set cache this connection's results go to (chosen at
  // login: its own service's, its service name's or the library-wide
  // one), NULL none.
  struct dpi_rs_cache* rs_cache;
  // Changes of this session were committed since its last look-up in the
  // cache (set by the transaction bookkeeping, taken atomically by the
  // look-up), and the cache generation below which a result must be
  // validated with the server before this session uses it (under the
  // cache's mutex).
  u8 rs_recheck;
  u64 rs_floor;
  // Lists.  The statement list is the one execute replies walk (head and
  // prev/next links of the statements).
  struct dpi_stmt* stmts;
  u32 stmt_count;
  dpi_obj_list stmt_pool;
  dpi_obj_list udescs;
  dpi_obj_list lobs;
  dpi_obj_list bfiles;
  dpi_obj_list objs;       // object values (dpi_obj)
  dpi_obj_list obj_descs;  // object descriptors made on the connection
  msgbuf* buf_free_first;
  msgbuf* buf_free_last;
  u32 buf_free_count;
  msgbuf* buf_used_first;
  msgbuf* buf_used_last;
  u32 buf_used_count;
  dpi_cnvt_info cnvt;
  dpi_diag diag;
  msgbuf embedded_buf;  // the buffer every connection starts with
};

// The transaction flags.
inline u8 dpi_con_autocommit(dpi_con* con) { return con->autocommit; }
inline void dpi_con_set_trx_idle(dpi_con* con, u8 idle) { con->trx_idle = idle; }
// The server ran a request of the transaction in the autocommit mode
// given (-1: the setting's): with autocommit off a transaction is open.  An
// asynchronous request sent before a change of the setting still opens
// one when its reply comes, which the next commit then sends.
inline void dpi_con_trx_ran(dpi_con* con, i32 autocommit) {
  if ((autocommit < 0 ? con->autocommit : autocommit) == 0) con->trx_idle = 0;
}

// The login time-out in milliseconds: the application's once it set one,
// else the connection's CONNECT_TIMEOUT (which a service's section lays
// over the library-wide value when a login finds it).
inline i32 dpi_con_login_timeout(const dpi_con* con) {
  return con->login_timeout_set != 0 ? con->login_timeout : static_cast<i32>(con->connect_timeout);
}

// 1 from the first step of a dpi_kill_con (dpi_con_shut_link) to the end
// of its step under the call lock: no exchange starts or switches.
// Sequentially consistent with the mark's store and with the port's
// shuttable mark (a login marks its port shuttable, then looks here; a
// kill sets this, then looks whether the port is shuttable): one of the
// two always sees the other.
inline i32 dpi_con_killed(const dpi_con* con) { return __atomic_load_n(&con->killed, __ATOMIC_SEQ_CST); }

// Called by the holder of the call lock where a step of a call fails (a
// login, or an exchange of any call): when the kill's mark stands, the
// failure is the kill's.  1 when it was.  The step's failure is only a
// candidate: the call may still succeed (a login whose session stood
// before its settings query failed, a statement's free that drops its
// server statement as best it can); dpi_con_call_result decides, and
// clears the mark, as the entry's guard returns.  Only a guarded call
// meets a kill: the locks held without a guard are a cancel's on an idle
// statement's connection, over which it sends nothing, and on its own
// connection, which no kill can name; a whole-environment end of
// transaction hands each result on itself.
inline i32 dpi_con_note_kill(dpi_con* con) {
  if (dpi_con_killed(con) == 0) return 0;
  con->kill_hit = 1;
  return 1;
}

// Called by the holder of the call lock with the result a call's entry
// returns (dpi_use::done): a call that returns -1 after one of its steps
// failed for a kill is a call the kill ended, which the kill's step then
// reports; any other result leaves no such mark.  Whether the call
// returned -1 is kept too (own 1): a kill's step that follows leaves its
// records (the application reads them after the call returned, while the
// kill may run).  A kill's own step (own 0) keeps that mark as it found
// it, so that the kills after it keep those records as well.
inline void dpi_con_call_result(dpi_con* con, i64 rc, i32 own) {
  if (own != 0) con->call_failed = rc == -1 ? 1 : 0;
  if (con->kill_hit == 0) return;
  con->kill_hit = 0;
  if (rc == -1) con->kill_ended = 1;
}

// The message language and code page of the connection's diagnostics.
inline void dpi_con_add_diag(dpi_con* con, i32 code, const char* text) {
  dpi_diag_add_rec(&con->diag, code, -1, -1, text, con->cnvt.lang, con->cnvt.local_code);
}

// Sets a connection record to its defaults without the handle's mutexes,
// events and tag (the wire tests' record): nothing configured, both code
// pages GB18030, English messages, the settings record's values.
void dpi_con_init_defaults(dpi_con* con);
// Frees what dpi_con_init_defaults set up (its diagnostics).
void dpi_con_deinit(dpi_con* con);
// The record of the current server selector.
inline dpi_con_svr* dpi_con_cur_svr(dpi_con* con) { return &con->svr[con->svr_sel == 1 ? 1 : 0]; }

// The settings record's lists as they apply to a connection: its own
// service file's entry when the connection has one, else its service
// name's, else the library-wide one (dpi_con_mdl.cpp).
// The keyword-replacement set: 1 with *out the hash, 0 with NULL.
i32 dpi_mdl_get_enable_keyword_replace(dpi_con* con, hash_table** out);
// The result-set cache: 1 with *out the cache, 0 with NULL when the
// connection's entry has no cache (size 0) or there is no entry.
i32 dpi_mdl_get_enable_rs_cache(dpi_con* con, dpi_rs_cache** out);
// The IPv6 zone-id adaptation (no library-wide one): NULL for none.
comm_zid_adapt* dpi_mdl_get_zid_adapt(dpi_con* con);
