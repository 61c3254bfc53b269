/*
 * qz/netsvr.h - the network-server configuration ("qznetsvr.ini"): one
 * configuration node (NETCFG), the network servers (NETSVR, up to four
 * listening addresses each) and the instances that use them (NETUSR, each
 * attached to one server), plus the service-wide tuning values.
 *
 * One record per process, guarded by its own mutex and indexed by four
 * chained hash tables (servers and users by id and by name).  A host starts
 * it with netsvr_cfg_sys_init (the sectioned reader with file kind 29, then
 * validation, which attaches users to their servers and finds the node's
 * own entry) and reads it through the look-ups.  A function whose name ends
 * in _low takes no lock (the caller holds the mutex) and answers "not
 * found" while the record is not started; its twin without _low takes the
 * mutex for its whole run.  Entry pointers stay valid until the model is
 * changed by a received configuration or destroyed.  The mutex is not
 * recursive: never start or destroy while holding it.  Across a fork the
 * host quiesces it: the library's fork handler does not take it, so a
 * child forked while another thread held it finds it held for ever.
 *
 * Results are 0 or a negative code of the error catalogue: -803 invalid
 * value, -802 key of another file, -503 out of memory, -11203 server id or
 * name repeated, -11205 user id or name repeated, -11204 no such server,
 * -11206 no such user, -11211 not started, -9728 file cannot be written,
 * -2158 own address not local, -2129 bad port, -140 file cannot be opened.
 */
#ifndef QZ_NETSVR_H
#define QZ_NETSVR_H

#include "qz/base.h"
#include "qz/container.h"
#include "qz/os.h"

QZ_BEGIN_DECLS

struct qzenv;

#define NETSVR_MAX_SVR 1024u    /* server entries in one file */
#define NETSVR_MAX_ADDR 4u      /* addresses of one server */
#define NETSVR_MAX_USR 16u      /* users of one server */
#define NETSVR_ID_LIMIT 864u    /* server ids are below this */
#define NETUSR_ID_LIMIT 16224u  /* user ids are below this */
#define NETSVR_ID_NONE 0xFFFFu  /* an id not set, or not found */
#define NETSVR_NAME_MAX 128u
#define NETSVR_HOST_MAX 64u
#define NETSVR_PATH_MAX 256u
#define NETSVR_SVR_NAME_MAX 16u /* server names pass validation up to this */

struct netusr_cfg;

/* One NETCFG or NETSVR entry. */
typedef struct netsvr_cfg {
  u16 id;                                           /* NETSVR_ID; NETSVR_ID_NONE not set */
  char sect_name[NETSVR_NAME_MAX + 1];              /* "NETCFG" or "NETSVR" */
  char name[NETSVR_NAME_MAX + 1];                   /* NETSVR_NAME, upper case; empty not set */
  u32 n_addr;                                       /* 0..4 */
  char addr[NETSVR_MAX_ADDR][NETSVR_HOST_MAX + 1];  /* host parts, IPv6 without brackets */
  u16 port[NETSVR_MAX_ADDR];
  u32 n_distinct_port;                              /* filled by validation */
  u16 distinct_port[NETSVR_MAX_ADDR];
  u32 n_usr;                                        /* attached users */
  struct netusr_cfg* usr_first;
  struct netusr_cfg* usr_last;
  struct netsvr_cfg* id_next;                       /* chain in svr_id_hash */
  struct netsvr_cfg* name_next;                     /* chain in svr_name_hash */
  struct netsvr_cfg* prev;                          /* server list */
  struct netsvr_cfg* next;
} netsvr_cfg;

/* One NETUSR entry. */
typedef struct netusr_cfg {
  u16 id;                              /* NETUSR_ID; NETSVR_ID_NONE not set */
  char sect_name[NETSVR_NAME_MAX + 1]; /* "NETUSR" */
  char name[NETSVR_NAME_MAX + 1];      /* NETUSR_NAME, upper case */
  char addr[NETSVR_HOST_MAX + 1];      /* NETUSR_ADDR host part; empty not set */
  u16 port;
  u16 svr_id;                          /* NETSVR_ID of the user; NETSVR_ID_NONE not set */
  netsvr_cfg* svr;                     /* set when validation attaches the user */
  struct netusr_cfg* id_next;          /* chain in usr_id_hash */
  struct netusr_cfg* name_next;        /* chain in usr_name_hash */
  struct netusr_cfg* prev;             /* unattached list or its server's list */
  struct netusr_cfg* next;
} netusr_cfg;

/* The process-wide record. */
typedef struct netsvr_cfg_sys_t {
  os_mutex2 mutex;                      /* level -51; stays usable after a destroy */
  char file_path[NETSVR_PATH_MAX + 1];  /* empty: the default path was read */
  u16 self_usr_id;                      /* set by the host; NETSVR_ID_NONE until then */
  u16 self_svr_id;
  char self_name[NETSVR_NAME_MAX + 1];
  netsvr_cfg* self;                     /* own server entry (outside the list) or NULL */
  netsvr_cfg* netcfg;                   /* the NETCFG entry (never in the list) or NULL */
  u32 n_svr;
  netsvr_cfg* svr_first;
  netsvr_cfg* svr_last;
  u32 n_usr;                            /* users not attached yet */
  netusr_cfg* usr_first;
  netusr_cfg* usr_last;
  hash_table* usr_id_hash;
  hash_table* usr_name_hash;
  hash_table* svr_id_hash;              /* NETCFG included */
  hash_table* svr_name_hash;            /* NETCFG included */
  u8 inited;
  i32 svr_cell_num;
  i32 client_cell_num;
  i32 resvd_let_per_cell;
  i32 recv_threads;
  i32 task_threads;
  i32 mlnk_per_ecard;
  i16 conn_times;
  i32 hb_timeout;
  i32 listen_ipv6;
  i32 check_self_ip;
  i64 tiny_size;
  i64 small_size;
  i64 big_size;
  char wallet_location[NETSVR_PATH_MAX + 1];
  u32 msg_compress_type;
  u8 aux_u8;                            /* the host's: 255 at start */
  u16 aux_u16;                          /* the host's: 1 at start */
  char comm_encrypt_name[NETSVR_NAME_MAX + 1]; /* empty: messages not encrypted */
  i32 aux_i32;                          /* the host's: -1 at start */
  u32 enable_encrypt;
  i32 use_rdma;
  i32 max_send_wr;
  i32 max_recv_wr;
  i32 cq_mod;
  i32 max_blk_size;
  i32 max_inline_data;
} netsvr_cfg_sys_t;

/* Host callbacks: svr_removed (context, server id) when a received
 * configuration drops a server (must be set on a node whose own server id
 * lies in 992..1023); svrs_changed (0) after a received configuration
 * changed anything (may be NULL). */
typedef struct netsvr_cfg_hook_t {
  void (*svr_removed)(struct qzenv* env, u16 svr_id);
  void (*svrs_changed)(i32 zero);
} netsvr_cfg_hook_t;

QZ_API_DATA netsvr_cfg_hook_t global_netsvr_cfg_hook;

/* One node of a caller's list for netsvr_cfg_get_all_udb_usr. */
typedef struct netsvr_udb_node {
  const char* name;
  u32 value;
  struct netsvr_udb_node* next;
} netsvr_udb_node;

/* ---- start, stop and state ---- */

/* Stores the two host callbacks. */
QZ_API void netsvr_cfg_hook_init(void (*svr_removed)(struct qzenv*, u16), void (*svrs_changed)(i32));
/* Starts the record (when not started), reads `path` (at most 256
 * characters; NULL: CONFIG_PATH/qznetsvr.ini, file_path left empty) as
 * file kind 29 and validates it with self_name.  0; the reader's code
 * unchanged (the model stays as far as it was read); a validation failure
 * destroys the record and returns its code; -803 for a path over 256
 * characters; -503 when the record cannot be started. */
QZ_API i32 netsvr_cfg_sys_init(struct qzenv* env, const char* self_name, const char* path);
/* Prepares the record once (ids 0xFFFF, self name, mutex level, four
 * indexes, every service-wide value 0 or empty, host values): 0, or -503
 * when an index cannot be made. */
QZ_API i32 netsvr_cfg_sys_init_raw(struct qzenv* env, const char* self_name);
/* Checks the read model under the mutex, attaches users to servers, fills
 * distinct ports and finds the own entry: 0 or -803 (the events 428..439). */
QZ_API i32 netsvr_cfg_sys_validate(struct qzenv* env, const char* self_name);
/* Full destroy: every entry (the own one too) and the indexes; not
 * started afterwards.  _ex: under the mutex, every entry only (the record
 * stays started and can be read again).  _low: the worker, no mutex
 * (full 1 or 0); nothing when not started. */
QZ_API void netsvr_cfg_sys_destroy(struct qzenv* env);
QZ_API void netsvr_cfg_sys_destroy_ex(struct qzenv* env);
QZ_API void netsvr_cfg_sys_destroy_low(struct qzenv* env, i32 full);
QZ_API i32 netsvr_cfg_sys_inited(void);
/* 0; does nothing. */
QZ_API i32 netsvr_cfg_sys_refresh(void);
/* The mutex by the module-mutex conventions (a dead owner is logged and
 * recovered; any other failure halts). */
QZ_API void netsvr_cfg_sys_enter(void);
QZ_API void netsvr_cfg_sys_exit(void);
/* The record, own entry and NETCFG entry (no mutex). */
QZ_API netsvr_cfg_sys_t* netsvr_cfg_sys_get(void);
QZ_API netsvr_cfg* netsvr_cfg_get_self(void);
QZ_API netsvr_cfg* netsvr_cfg_get_netcfg(void);
/* 1 when COMM_ENCRYPT_NAME is set; 1 when the own entry is the NETCFG;
 * the NETCFG entry's id or 0xFFFF. */
QZ_API i32 netsvr_cfg_sys_is_encrypted(void);
QZ_API i32 netsvr_cfg_self_is_netcfg(void);
QZ_API u16 netsvr_cfg_get_netcfg_site_id(void);
QZ_API void netsvr_cfg_set_self_usr_id(u16 usr_id, u16 svr_id);
QZ_API void netsvr_cfg_get_self_usr_id(u16* usr_id, u16* svr_id);
/* Finds the own entry by name: a server entry is taken out of the server
 * list and becomes `self`; a user name or an empty server list leaves
 * `self` NULL (0); else -803 (event 428).  No mutex. */
QZ_API i32 netsvr_cfg_set_self_cfg_for_netsvr_low(const char* name);

/* ---- reader callbacks (file kind 29; rec NULL: the process record) ---- */

/* A section line: NETCFG (one), NETSVR or NETUSR in any case; both outs
 * are set (NULL first).  0, -803 or -503. */
QZ_API i32 netsvr_cfg_create(const char* name, netsvr_cfg** svr_out, netusr_cfg** usr_out);
/* A key line for the current entry (server, user, or both NULL before the
 * first section).  0 or a negative code. */
QZ_API i32 netsvr_cfg_add_value(netsvr_cfg_sys_t* rec, netsvr_cfg* svr, netusr_cfg* usr, const char* key,
                                const char* value);

/* ---- look-ups ---- */

QZ_API netsvr_cfg* netsvr_cfg_find_by_id_low(u16 id);
QZ_API netsvr_cfg* netsvr_cfg_find_by_id(u16 id);
QZ_API netsvr_cfg* netsvr_cfg_find_by_name_low(const char* name);
QZ_API netsvr_cfg* netsvr_cfg_find_by_name(const char* name);
/* The server's id, or 0xFFFF. */
QZ_API u16 netsvr_cfg_find_id_by_name_low(const char* name);
QZ_API u16 netsvr_cfg_find_id_by_name(const char* name);
/* Users by id (the netusr_ pair are other names of the same look-ups). */
QZ_API netusr_cfg* netsvr_cfg_find_usr_by_id_low(u16 id);
QZ_API netusr_cfg* netsvr_cfg_find_usr_by_id(u16 id);
QZ_API netusr_cfg* netusr_cfg_find_by_id_low(u16 id);
QZ_API netusr_cfg* netusr_cfg_find_by_id(u16 id);
/* The user with that id in the server's list, or NULL; no mutex. */
QZ_API netusr_cfg* netsvr_cfg_find_usr_by_id_low_ex(netsvr_cfg* svr, u16 id);
QZ_API netusr_cfg* netsvr_cfg_find_usr_by_name_low(const char* name);
QZ_API netusr_cfg* netsvr_cfg_find_usr_by_name(const char* name);
/* The user's id or 0xFFFF; *svr_id (may be NULL) 0xFFFF first, the user's
 * svr_id when found. */
QZ_API u16 netusr_cfg_find_id_by_name_low(const char* name, u16* svr_id);
QZ_API u16 netusr_cfg_find_id_by_name(const char* name, u16* svr_id);
/* 0 with both ids; -11211 not started, -11206 no such user (both 0xFFFF). */
QZ_API i32 netsvr_cfg_find_usr_id_by_name(const char* name, u16* usr_id, u16* svr_id);
/* 0 with the name copied into out (NETSVR_NAME_MAX + 1 bytes, emptied
 * first), or -11206. */
QZ_API i32 netusr_find_name_by_id(u16 usr_id, char* out);
/* The name of that user in that server's list (points into the entry), or
 * NULL. */
QZ_API const char* netsvr_cfg_get_name_by_id(u16 svr_id, u16 usr_id);
/* 0 when the server exists and the user (0xFFFF: none asked) belongs to
 * it; -11204 no such server; -11206 otherwise. */
QZ_API i32 netsvr_cfg_check_addr(u16 svr_id, u16 usr_id);
/* All addresses (NETSVR_HOST_MAX + 1-byte slots, NETSVR_MAX_ADDR of them)
 * and ports of a server; *count 0 when not found. */
QZ_API void netsvr_cfg_get_site_info(u16 svr_id, u32* count, char addrs[][NETSVR_HOST_MAX + 1], u16* ports);
/* Ids of the server list in order (room for NETSVR_MAX_SVR). */
QZ_API void netsvr_cfg_get_site_id_arr(u32* count, u16* ids);
/* User ids of the own entry / of a server (room for NETSVR_MAX_USR);
 * count 0 when there is none. */
QZ_API void netsvr_cfg_get_self_svr_uid_arr(u32* count, u16* ids);
QZ_API void netsvr_cfg_get_uid_arr_by_site_id(u16 svr_id, u32* count, u16* ids);
/* The own entry's id, addresses, distinct-port count and ports (addrs may
 * be NULL in the short form); id 0xFFFF and count 0 without one. */
QZ_API void netsvr_cfg_get_self_info_ex(u16* id, char addrs[][NETSVR_HOST_MAX + 1], u32* n_port, u16* ports,
                                        void* reserved);
QZ_API void netsvr_cfg_get_self_info(u16* id, u32* n_port, u16* ports);
/* For each node whose name is a user name: ids[*count] = the user id,
 * values[*count] = the node's value, ++*count (not reset first).  The
 * arrays need room for every match. */
QZ_API void netsvr_cfg_get_all_udb_usr(const netsvr_udb_node* list, u32* count, u16* ids, u32* values);
/* The first user id of a server other than skip_usr_id, or 0xFFFF. */
QZ_API u16 netsvsr_cfg_get_one_local_usr(u16 svr_id, u16 skip_usr_id);
/* The first listed server other than the own one with users: its id and
 * its first user's id; both 0xFFFF when there is none. */
QZ_API void netsvsr_cfg_get_one_far_usr(u16* usr_id, u16* svr_id);
/* 0 when the own entry exists and host slot 35 accepts each of its
 * addresses (without the slot: loopback hosts only); -2158 otherwise. */
QZ_API i32 netsvr_cfg_chk_self_ip(void);
/* The first listed server with an address of that host (ignoring case)
 * and a user other than self_usr_id: 0 and both ids; else -11206 and both
 * 0xFFFF. */
QZ_API i32 netusr_id_get_by_addr(const char* host, u16* svr_id, u16* usr_id);

/* ---- file writer ---- */

/* Rewrites the file (file_path, or the default path when it is empty)
 * from the record under the mutex, through a new file renamed over the
 * old one (its mode kept).  Written: every service-wide integer that is
 * not 0, the text values (quoted where the line reader would change
 * them), the NETCFG entry, the own server entry, then the server list;
 * servers of ids from NETSVR_ID_LIMIT on and users of ids from
 * NETUSR_ID_LIMIT on are left out of the file.  Only a record the reader
 * and validation give back as it is gets written; anything else is -803
 * with the old file untouched (the reason printed and logged): an
 * integer outside its key's range; a wallet location is_valid_pathname
 * refuses or longer than 255 characters with a trailing separator; a
 * text holding a line break; no NETCFG entry, or users on it; a section
 * name other than the entry's kind (NETCFG, NETSVR, NETUSR, any case); a
 * name not upper case or not a valid instance name (a server's at most
 * NETSVR_SVR_NAME_MAX characters); a server without an address, or whose
 * "host:port" items ("[host]:port" for IPv6) the reader does not split
 * back into the same hosts and ports, two on one host or one port among
 * them; a user whose svr_id is not its server's, with a port but no
 * address, or whose address does not split back; more than
 * NETSVR_MAX_USR users on a server; a server id or name, a user id or
 * name given twice (a server may share the NETCFG entry's id: it is
 * written before the NETCFG section, without users); a loopback host
 * beside a NETCFG entry not on "127.0.0.1" or "localhost", or beside a
 * host that slot 35 finds not local; an own name that no written entry
 * has while servers are written, or a NETCFG node without servers or
 * users.  0, -803, or -9728 (the old file untouched).  rec may be NULL
 * (the process record). */
QZ_API i32 netsvr_cfg_sys_write_to_file(void* reserved, netsvr_cfg_sys_t* rec);

/* ---- configuration message ----
 * The whole configuration as one block of little-endian fields without
 * gaps; texts are length-prefixed, without terminator.  Block: u32 record
 * count, u32 path length, path, then the server records (the NETCFG entry
 * first, the own entry when it is another, then the server list in order).
 * Server record: u16 id, u16 + section name, u16 + name, u32 address count
 * with (u16 + host, u16 port) each, u32 port count with u16 each, u16 user
 * count and the user records.  User record: u16 id, u16 + section name,
 * u16 + name, u16 server id, u8 + address, u16 port. */
#define NETSVR_MSG_USR_MAX (11u + 2u * NETSVR_NAME_MAX + NETSVR_HOST_MAX)
#define NETSVR_MSG_SVR_MAX \
  (16u + 2u * NETSVR_NAME_MAX + NETSVR_MAX_ADDR * (4u + NETSVR_HOST_MAX) + 2u * NETSVR_MAX_ADDR + \
   NETSVR_MAX_USR * NETSVR_MSG_USR_MAX)
/* The largest block a valid model gives. */
#define NETSVR_MSG_MAX (8u + NETSVR_PATH_MAX + NETSVR_MAX_SVR * NETSVR_MSG_SVR_MAX)

/* Packed sizes of a user record, of a server record with its users, and
 * of the whole block (_low: no mutex; the other takes the mutex). */
QZ_API u32 netusr_cfg_len_calc(const netusr_cfg* usr);
QZ_API u32 netsvr_cfg_len_calc(const netsvr_cfg* svr);
QZ_API u32 netsvr_cfg_sys_len_calc_low(void);
QZ_API u32 netsvr_cfg_sys_len_calc(void);
/* Write one record at buf (room for its len_calc size): bytes written. */
QZ_API u32 netusr_cfg_pack(u8* buf, const netusr_cfg* usr);
QZ_API u32 netsvr_cfg_pack(u8* buf, const netsvr_cfg* svr);
/* Writes the block at buf + *pos and advances *pos past it: 0.  buf needs
 * room for netsvr_cfg_sys_len_calc_low() bytes there.  No mutex: the
 * caller holds it from measuring to packing. */
QZ_API i32 netsvr_cfg_sys_pack(u8* buf, u32* pos);
/* Merges a received block into the started model under the mutex: new
 * entries added, present ones updated, listed servers and users the block
 * does not carry removed (svr_removed (env, id) first on a node whose own
 * server id lies in 992..1023), svrs_changed (0) when anything changed,
 * then the own entry found again by name.  *changed (may be NULL) 0, then
 * 1 at the first change.  The block is read up to NETSVR_MSG_MAX bytes at
 * most, as far as its fields say; a field past its limit, a NUL in a text,
 * an id 0xFFFF, a repeated server or user id, or a NETCFG record not
 * first, repeated, or on the id of another entry gives -803 with the model
 * unchanged; -503 (model unchanged) when new entries cannot be allocated;
 * -11211 not started; else 0 or the own-entry look-up's code (-803, after
 * the merge).  Callbacks run under the mutex: they must not call the
 * locking functions of this header. */
QZ_API i32 netsvr_cfg_sys_unpack(struct qzenv* env, void* reserved, const u8* block, i32* changed);
/* One server record with its users (the caller holds the mutex; the
 * record is checked whole first): bytes read, or -803 for a bad record,
 * -503 when a new server entry cannot be allocated (nothing changed).  An
 * unallocatable user stops the record's merge: *code -503 and the bytes
 * read so far.  *svr_id the record's id; *code 0 else. */
QZ_API i32 netsvr_cfg_unpack(struct qzenv* env, const u8* rec, u16* svr_id, i32* code, i32* changed);
/* One user record into that server's users (caller holds the mutex):
 * bytes read, or -803 for a bad record; *code 0 or -503 (nothing read). */
QZ_API i32 netusr_cfg_unpack(struct qzenv* env, netsvr_cfg* svr, const u8* rec, u16* usr_id, i32* code,
                             i32* changed);
/* Remove the server's users / the listed servers whose ids are not among
 * ids[0..count) (caller holds the mutex; NETCFG and the own entry are
 * never removed): 0. */
QZ_API i32 netsvr_remove_usrs_if_necessary(struct qzenv* env, netsvr_cfg* svr, u32 count, const u16* ids,
                                           i32* changed);
QZ_API i32 netsvr_remove_svrs_if_necessary(struct qzenv* env, u32 count, const u16* ids, i32* changed);

QZ_END_DECLS

#endif /* QZ_NETSVR_H */
