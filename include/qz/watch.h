/*
 * qz/watch.h - the watcher's configuration ("qzwatcher.ini"): one group
 * per section, each naming the database instance the watcher looks after
 * (through its parameter file), how it is watched and restarted and the
 * limits it reports on; the reader callbacks (file kind 19 of the
 * sectioned reader), the checks of every key, the validation of the file,
 * and the names of the watcher type, mode and mode-change codes.
 *
 * One record per process and no lock: a host reads the file at start and
 * then reads the record from the thread that owns the watcher
 * configuration.  Group names and key names compare without regard to
 * ASCII case.  Refusals print their message on the console
 * (aq_fprintf_inner) and return the code; group-name refusals also go to
 * the event log as ERROR events.
 */
#ifndef QZ_WATCH_H
#define QZ_WATCH_H

#include "qz/base.h"
#include "qz/nmsg.h"

QZ_BEGIN_DECLS

struct ini_info;
struct arch_cfg_sys_t;
struct qzenv;

#define DW2_GROUP_MAX 8u         /* groups in one file */
#define DW2_GROUP_NAME_MAX 16u   /* characters of a group name */
#define DW2_PATH_MAX 256u
#define DW2_CONN_MAX 128u        /* remote-watcher connections */
#define DW2_ARCH_MAX 8u          /* watched archive destinations */
#define DW2_USR_MAX 128u         /* network-server users */
#define DW2_DEST_INST_MAX 16u    /* instances of one watched destination */

/* Watcher type code: low byte 0 LOCAL, 1 GLOBAL, 0xFF unknown; bits 8..11
 * the archive kind followed (2 REALTIME, 5 TIMELY); bit 12 an MPP node. */
#define DW2_TYPE_LOCAL 0u
#define DW2_TYPE_GLOBAL 1u
#define DW2_TYPE_UNKNOWN 0xFFu
#define DW2_ARCH_REALTIME 2u
#define DW2_ARCH_TIMELY 5u
#define DW2_TYPE_MPP 0x1000u

/* One instance of a watched archive destination, as the MAL file gives
 * it (only the name when watchers meet through the network server). */
typedef struct dw2_dest_inst {
  char name[17];
  char mal_host[65];
  char inst_host[65];
  u16 dw_port;                  /* its MAL_DW_PORT */
} dw2_dest_inst;

/* A watched archive destination: its instances in file order. */
typedef struct dw2_arch_dest {
  u8 inst_num;
  dw2_dest_inst inst[DW2_DEST_INST_MAX];
} dw2_arch_dest;

/* One group (section), zero-filled when created; defaults in the
 * comments. */
typedef struct dw2_group_cfg {
  char name[129];
  char inst_name[129];          /* INSTANCE_NAME of the instance's parameter file */
  u32 dw_port;                  /* its DW_PORT */
  u32 inst_port;                /* its PORT_NUM */
  i32 inst_oguid;               /* -1: not set */
  u16 cfg_type;                 /* DW_TYPE as configured */
  u16 type;                     /* working type code */
  u16 dw_mode;                  /* 0 MANUAL, 1 AUTO */
  u32 inst_auto_restart;
  u16 startup_is_server;        /* the startup command runs the server program */
  char inst_startup_cmd[257];   /* as written */
  char startup_cmd[514];        /* the command to run */
  u32 inst_service_ip_check;
  char service_ip[65];
  u16 inst_error_time;          /* 15 */
  u16 dw_error_time;            /* 16 */
  u32 inst_recover_time;        /* 60 */
  u32 rlog_send_threshold;
  u32 rlog_apply_threshold;
  u16 dw_recover_mode;
  u32 dw_reconnect;             /* 1 */
  u32 dw_failover_force;        /* 1 */
  u32 dw_suspend_check;         /* 1 */
  u32 mal_dw_port;
  char mal_host[65];
  u16 n_conn;
  char conn_host[DW2_CONN_MAX][65];
  u32 conn_port[DW2_CONN_MAX];
  char inst_ini[257];
  char dcr_ini[257];
  char system_path[257];
  char system_path2[257];
  u16 n_arch;
  dw2_arch_dest arch[DW2_ARCH_MAX];
  u32 dcs_port;
  u16 dcs_is_direct;            /* DCS_STARTUP_CMD runs the control service program */
  char dcs_ini[257];
  char dcs_startup_cmd[257];    /* as written */
  char dcs_cmd[514];            /* the command to run */
  u32 dw_log_flag;
  u16 inst_restart_cnt;
  u16 usr_id[DW2_USR_MAX];
  char usr_name[DW2_USR_MAX][129];
  u16 n_usr_id;
  u16 n_usr_name;
  u16 auto_mode_change;         /* mode-change state, 0 OFF */
  u32 mode_change_timeout;      /* 5 */
  u32 dw_open_force_timeout;
  u32 dw_conn_svr_check;
  struct dw2_group_cfg* prev;
  struct dw2_group_cfg* next;
} dw2_group_cfg;

typedef struct dw2_cfg_sys_t {
  char path[257];               /* the file read, stored after validation */
  char dw_name[129];
  u16 self_uid;
  u32 netsvr;                   /* non-zero: watchers meet through the network server */
  u32 n_group;
  dw2_group_cfg* first;
  dw2_group_cfg* last;
} dw2_cfg_sys_t;

/* The reader's section callback: opens a group named `name` (1..16
 * characters, not a reserved word, not used yet) and returns it in *out.
 * 0, -803 (bad or reserved name), -801 (duplicate; the message names
 * `file`) or -503. */
QZ_API i32 dw2_group_cfg_create(const char* name, dw2_group_cfg** out, const char* file);
/* The reader's key callback: checks `value` by the key's rule and stores
 * it in the group.  0, -802 (a key of another file or unknown, a bad
 * DW_TYPE or INST_AUTO_RESTART) or -803 (no group, a value of 129
 * characters or more, non-integer text or a value out of range). */
QZ_API i32 dw2_group_cfg_add_value(dw2_group_cfg* group, const char* key, const char* value);
/* Reads and validates the file at `path` (kind 19); 0, or the reader's or
 * the validation's first code, with the record left empty. */
QZ_API i32 dw2_cfg_sys_init(struct ini_info* ini, const char* path, i32 full_check);
/* Validates every group: -803 without groups, -9422 above 8, the first
 * group's failure, -803 for a second group with DCR_INI. */
QZ_API i32 dw2_cfg_sys_validate(struct ini_info* ini, i32 full_check);
/* Validates one group: its name, then with full_check its INST_OGUID
 * (set, unique), its start commands and its ports.  0 or -803. */
QZ_API i32 dw2_cfg_group_validate(struct ini_info* ini, dw2_group_cfg* group, i32 full_check);
/* Frees every group and clears the record. */
QZ_API void dw2_cfg_sys_destroy(void);
/* The process record (never NULL). */
QZ_API dw2_cfg_sys_t* dw2_cfg_sys_get(void);
/* The group named `name` ignoring case, or NULL. */
QZ_API dw2_group_cfg* dw2_cfg_find_by_name(const char* name);
/* 1 when watchers meet through the network server, else 0. */
QZ_API i32 dw2_cfg_use_netsvr(void);
/* The commands to run: the server program's command ("QZSERVER" followed
 * by the end or a blank, any case; not when it holds "SERVICE") gets a
 * blank and the INST_INI path appended and sets startup_is_server; the
 * same for DCS_STARTUP_CMD with "QZDCS" and DCS_INI.  A path holding
 * anything but letters, digits and "/._-" is appended single-quoted so
 * the shell takes it as one word.  Both return 0. */
QZ_API i32 dw2_cfg_cmd_str_validate(dw2_group_cfg* group);
QZ_API i32 dw2_cfg_dcs_cmd_str_validate(dw2_group_cfg* group);

/* Type codes. */
QZ_API void dw2_cfg_set_arch_type(u16* type, u16 kind);
QZ_API void dw2_type_set_mpp(u16* type, i32 flag);
QZ_API i32 dw2_type_is_local(u16 type);
QZ_API i32 dw2_type_is_global(u16 type);
QZ_API i32 dw2_type_is_unknown(u16 type);
QZ_API i32 dw2_type_is_realtime(u16 type);
QZ_API i32 dw2_type_is_timely(u16 type);
QZ_API i32 dw2_type_is_mpp(u16 type);
/* "GLOBAL", "LOCAL" or "UNKNOWN"; "REALTIME", "TIMELY" or "UNKNOWN" by the
 * archive kind; "MANUAL", "AUTO" or "UNKNOWN". */
QZ_API const char* dw2_cfg_get_type_name(u16 type);
QZ_API const char* dw2_cfg_get_arch_type_name(u16 type);
QZ_API const char* dw2_cfg_get_mode_name(u16 mode);
/* "LOCAL" 0; "GLOBAL", "REALTIME", "MARCH", "TIMELY" 1; else 255. */
QZ_API u16 dw2_cfg_get_type_by_name(const char* name);
/* "AUTO" 1, "MANUAL" 0, else 255. */
QZ_API u16 dw2_cfg_get_dw_mode_by_name(const char* name);
/* Mode-change states 0 OFF .. 7 UPGRADE_FAIL by name: an empty name gives
 * 0xFFFF (-1 in 16 bits), an absent or unknown one 0xFFFF. */
QZ_API u16 dw2_cfg_get_mode_change_by_name(const char* name);
/* The name of states 1..7, "OFF" for any other. */
QZ_API const char* dw2_cfg_get_mode_change_str_by_stat(u16 stat);
/* "[OFF, ON, ..., UPGRADE_SUCC]" into buf (at least 128 bytes); returns
 * buf. */
QZ_API char* dw2_cfg_mode_change_str_make(char* buf);
/* Cuts trailing blanks off `name` in place, then 1 when it is one of the
 * monitor's command words (ignoring case), else 0. */
QZ_API i32 dw2_check_include_key_str(char* name);

/* ---- Writer and online changes ------------------------------------------------------ */

#define DW2_MSG_SIZE 512u  /* the message buffer of dw2_cfg_alter */

/* Appends the group's block of the rewritten file to the text in buf
 * (size bytes, terminated); returns the new length, or 0 with buf
 * unchanged when it does not fit or would not read back: a group name the
 * reader refuses (empty, over 16 characters, a word of the monitor's
 * commands, or one a section line does not give back); a type, mode or
 * mode-change code without its name; an integer outside its key's rule (an
 * INST_RECOVER_TIME below 3 reads as 3; an INST_OGUID other than -1, which
 * is left out, must be 0..2147483647); a text over 128 characters or with
 * a line end; a start command the command filter refuses; user names the
 * reader would not split back into the same names (a ',' or a blank at an
 * end in one, their list over 128 characters).  Texts go quoted where the
 * line reader would change them.  The control-service lines are written
 * when they are set, so a rewrite keeps them. */
QZ_API u32 dw2_cfg_to_buf(char* buf, u32 size, const dw2_group_cfg* group);
/* Checks a change: the key (1..127 characters, in the key table: else
 * -803 / -802) and the value, from `text` when given (integer text for an
 * integer key) else `value`, within the key's range; DW_ERROR_TIME needs
 * more than 2; DW_MODE and AUTO_MODE_CHANGE, which the file holds by name,
 * a code with a name (0..1, 0..7).  0 with the key's row and the value to
 * store, else -803 or -802 with -1 and 0. */
QZ_API i32 dw2_cfg_check_alter(const char* key, const char* text, u32 value, i32* row, u32* out);
/* The same for a monitor's request: -802 unless the key is one of
 * INST_AUTO_RESTART, DW_ERROR_TIME, INST_ERROR_TIME,
 * INST_SERVICE_IP_CHECK, INST_RECOVER_TIME, RLOG_SEND_THRESHOLD,
 * RLOG_APPLY_THRESHOLD and DW_RECOVER_MODE. */
QZ_API i32 dw2_cfg_check_alter_for_dwmon(const char* key, const char* text, u32 value, i32* row, u32* out);
/* Changes one value of the group named group_name and rewrites the file
 * at `path` whole (a new file renamed over it, its mode kept), with the
 * "Set qzwatcher parameter(...) from ... to ... success." message in msg
 * (DW2_MSG_SIZE bytes).  The check's code; -803 for an unknown group;
 * -2423 for a path not ending in ".ini", ".txt" or ".log" (nothing
 * written); -104 when the file does not exist; -4548 when it cannot be
 * written (the old file stays whole; a process killed meanwhile leaves the
 * old or the new file whole); -803 (nothing written) when a group would not
 * read back (see dw2_cfg_to_buf) or two groups share a name (case
 * ignored); -503.  On any failure the group
 * keeps its previous value.  A key that is accepted but not changeable
 * changes nothing and counts 0 as its previous value.  Not locked: the
 * host serialises changes. */
QZ_API i32 dw2_cfg_alter(const char* path, const char* group_name, const char* key, u32 value, char* msg,
                         i32 from_monitor);

/* ---- Connections taken from the instance's own files ---------------------------- */

/* The instance step of a group's full validation: reads the instance's
 * parameter file INST_INI with ini_read_info (which starts the MAL,
 * archive and MPP modules it names; the current parameter record is
 * replaced and released again before the return), takes the instance's
 * name, ports and system path, the DW name and net-server flag (first
 * group that sets NETSVR_SHM_KEY), the service address, checks the MAL
 * and archive files agree with the group's type, starts the event log as
 * "qzwatcher" (host callbacks already installed are kept) and fills the
 * connections.  `ini` is not read.  0; -104 (no INST_INI, the file cannot
 * be read, ARCH_INI or MAL_INI/NETSVR_SHM_KEY missing in a GLOBAL group,
 * DW_NAME missing, REMOTE destinations without DCR_INI); -803 (MAL and
 * archive files disagree with the type, the own instance or its
 * MAL_DW_PORT missing, a limit below passed); -9429 (DW_NAME among the
 * group's user names). */
QZ_API i32 dw2_cfg_set_info_by_ini(struct ini_info* ini, dw2_group_cfg* group);
/* Fills the working type's archive kind (REALTIME when `arch` has REALTIME
 * destinations, with the MPP bit from mpp_flag, else TIMELY), the watched
 * destinations of that kind with their instances' MAL hosts, instance
 * hosts and watcher ports, and a connection to every instance of a higher
 * MAL sequence number (the MAL host when both sites share MAL_LINK_MAGIC,
 * else the instance host).  Through the network server only the names are
 * kept and the connection count is the user id count.  `arch` is held by
 * the caller (arch_cfg_sys_get).  0, or -803 (no REALTIME or TIMELY
 * destination, the own instance or a destination's instance not in the
 * MAL file, more than DW2_ARCH_MAX destinations or DW2_CONN_MAX
 * connections: refused, never cut). */
QZ_API i32 dw2_set_tcp_conn_info(struct arch_cfg_sys_t* arch, dw2_group_cfg* group, u32 mpp_flag);
/* The MAL host (into ip, 65 bytes) and MAL_DW_PORT of instance `name`:
 * 0, or -803 when the MAL file lacks it or, for a group that is not
 * LOCAL, its MAL_DW_PORT is 0. */
QZ_API i32 dw2_cfg_get_ip_port(const dw2_group_cfg* group, const char* name, char* ip, u16* port);
/* Resolves every group's user names into network-server user ids, in
 * list order, stopping at the first failure: 0 without groups, else the
 * last group's result. */
QZ_API i32 dw2_cfg_set_dw_usr_id_arr(void);
/* One group: looks up the DW name (its result is returned when the group
 * has no user names), then each user name: the look-up's code when it
 * fails, -9429 when it names the own watcher; 0. */
QZ_API i32 dw2_cfg_set_dw_usr_id_arr_low(dw2_group_cfg* group);
/* Appends usr_id to the group's user ids unless it is there: 0, or -803
 * with nothing changed when DW2_USR_MAX ids are held. */
QZ_API i32 dw2_group_cfg_add_dw_usr_if_necessary(dw2_group_cfg* group, u16 usr_id);
/* Stores the own user id and, for each group with INST_SERVICE_IP_CHECK
 * 1, copies the network-server address of the DW name's user into the
 * service address. */
QZ_API void dw2_cfg_set_self_uid(u16 usr_id);

/* ---- The monitor's sections ------------------------------------------------------- */

/* Prints on stdout the section of the monitor file ("qzmonitor.ini") that
 * watches `group`: its name, MON_INST_OGUID and the MON_DW_IP lines (MAL
 * hosts and watcher ports of the instance, its shared-storage peers and
 * each archive destination's instances) or, through the network server,
 * the MON_DW_NAME lines.  Reads the instance's parameter file as
 * dw2_cfg_set_info_by_ini does and releases it.  0; -104 (the file cannot
 * be read, ARCH_INI or MAL_INI missing in a GLOBAL group); -803 (no MAL
 * sites or no REALTIME destination with MPP_INI 1 in a GLOBAL group, an
 * instance missing in the MAL file); -503. */
QZ_API i32 dw2_cfg_group_show_mon_conf(struct ini_info* ini, dw2_group_cfg* group);
/* The same for every group in list order, results ignored. */
QZ_API void dw2_cfg_sys_show_mon_conf(struct ini_info* ini);

/* ---- The monitor's file ("qzmonitor.ini") ----------------------------------------- */

/* Global MON_ keys, then one section per watched group and, when several
 * monitors cooperate, one per monitor instance; a section's kind is
 * decided by its first group key (MON_INST_OGUID, MON_DW_IP) or instance
 * key (MON_INST_ID, MON_HOST, MON_PORT, MON_VOTE_PRIORITY).  The record
 * is the caller's: no global state and no lock. */
#define DWMON_NAME_MAX 16u       /* group, instance and monitor names */
#define DWMON_GRP_MAX 128u       /* groups in one file */
#define DWMON_DW_MAX 33u         /* MON_DW_IP / MON_DW_NAME lines of a group */
#define DWMON_ADDR_MAX 16u       /* addresses or names of one line */
#define DWMON_NET_ADDR_MAX 4u    /* MON_NETCFG_ADDR, MON_NETSVR_ADDR items used */
#define DWMON_ITEM_SIZE 257u     /* slots of dwmon_cfg_get_ip_port_str */

/* One MON_DW_IP (hosts and ports) or MON_DW_NAME (names, user ids) line. */
typedef struct dwmon_dw {
  u32 count;
  char host[DWMON_ADDR_MAX][65];
  u16 port[DWMON_ADDR_MAX];
  u32 priority;                 /* takeover priority 1..8, 8 when not given */
  u32 usr_id[DWMON_ADDR_MAX];   /* dwmon_cfg_conn_uid_check */
  char name[DWMON_ADDR_MAX][129];
} dwmon_dw;

typedef struct dwmon_grp {
  char name[DWMON_NAME_MAX + 1];
  u32 oguid;                    /* MON_INST_OGUID */
  u32 n_dw;
  dwmon_dw dw[DWMON_DW_MAX];
  struct dwmon_grp* prev;
  struct dwmon_grp* next;
} dwmon_grp;

typedef struct dwmon_inst {
  char name[DWMON_NAME_MAX + 1];
  u32 id;                       /* MON_INST_ID */
  char host[65];                /* MON_HOST */
  u16 port;                     /* MON_PORT */
  u32 vote_priority;            /* MON_VOTE_PRIORITY, 1 when created */
  u32 host_too_long;            /* MON_HOST was over 64 characters */
  struct dwmon_inst* prev;
  struct dwmon_inst* next;
} dwmon_inst;

typedef struct dwmon_cfg_sys {
  u32 confirm;                  /* MON_DW_CONFIRM */
  u32 message_check;            /* MON_MESSAGE_CHECK */
  u32 takeover_shutdown;        /* MON_TAKEOVER_SHUTDOWN */
  char log_path[257];           /* MON_LOG_PATH */
  u32 log_interval;             /* MON_LOG_INTERVAL, 1 */
  u32 log_file_size;            /* MON_LOG_FILE_SIZE, 64 */
  u32 log_space_limit;          /* MON_LOG_SPACE_LIMIT */
  u32 log_flag;                 /* MON_LOG_FLAG */
  u16 hb_interval;              /* MON_HB_INTERVAL */
  u16 bro_interval;             /* MON_BRO_INTERVAL */
  u32 vote_interval;            /* MON_VOTE_INTERVAL (up to 3600000) */
  u16 inst_num;                 /* MON_INST_NUM */
  u32 mon_id;                   /* MON_ID */
  u32 mid;                      /* MON_MID */
  char wallet_location[257];    /* MON_WALLET_LOCATION */
  char mon_name[129];           /* MON_NAME, at most 16 characters */
  u32 n_netcfg;                 /* MON_NETCFG_ADDR */
  char netcfg_host[DWMON_NET_ADDR_MAX][65];
  u16 netcfg_port[DWMON_NET_ADDR_MAX];
  u32 n_netsvr;                 /* MON_NETSVR_ADDR */
  char netsvr_host[DWMON_NET_ADDR_MAX][65];
  u16 netsvr_port[DWMON_NET_ADDR_MAX];
  u32 use_rdma;                 /* MON_USE_RDMA */
  u32 max_send_wr;              /* MON_MAX_SEND_WR, settled to 128 */
  u32 max_recv_wr;              /* MON_MAX_RECV_WR, 512 */
  u32 cq_mod;                   /* MON_CQ_MOD, 100 */
  u32 max_blk_size;             /* MON_MAX_BLK_SIZE, 29696 */
  u32 max_inline_data;          /* MON_MAX_INLINE_DATA */
  u32 n_grp;
  dwmon_grp* grp_first;
  dwmon_grp* grp_last;
  u32 n_inst;
  dwmon_inst* inst_first;
  dwmon_inst* inst_last;
} dwmon_cfg_sys;

/* Reads the file at `path` (kind 18 of the sectioned reader) into `sys`
 * (zero-filled, defaults set) and validates it.  0; -7039 without a path;
 * the reader's codes (-140, -503); -801, -802, -803, -2129 from a line;
 * -803 from validation.  A failure leaves `sys` destroyed. */
QZ_API i32 dwmon_cfg_sys_init(struct qzenv* env, dwmon_cfg_sys* sys, const char* path);
/* The same from `len` bytes of text received in a message: lines of at
 * most 4095 characters; a section name of 1..16 characters; every other
 * line must be a key line (-803 "Invalid config para."); a group or
 * instance key out of place is skipped.  A failure prints the line and
 * code, destroys `sys` and returns the code. */
QZ_API i32 dwmon_cfg_sys_init_by_msg(struct qzenv* env, dwmon_cfg_sys* sys, const char* text, u32 len);
/* Checks the whole record and settles derived values (the default
 * instance "MON0", intervals, RDMA values): 0 or -803 (-503 when MON0
 * cannot be allocated). */
QZ_API i32 dwmon_cfg_sys_validate(dwmon_cfg_sys* sys);
/* Frees every group and instance; both lists end empty. */
QZ_API void dwmon_cfg_sys_destroy(dwmon_cfg_sys* sys);
/* The group, else the instance, named `name` ignoring case (the object
 * itself, NULL when absent). */
QZ_API void* dwmon_cfg_find_by_name(dwmon_cfg_sys* sys, const char* name);
/* Append a group / instance named `name` (1..16 characters; a group name
 * not a monitor command word; not used by a group or instance): 0, -803,
 * -801 (the message names `file`, which may be NULL) or -503. */
QZ_API i32 dwmon_cfg_grp_create(dwmon_cfg_sys* sys, const char* name, dwmon_grp** out, const char* file);
QZ_API i32 dwmon_cfg_inst_create(dwmon_cfg_sys* sys, const char* name, dwmon_inst** out, const char* file);
/* Stores a global key or, with `grp`, a group key: 0, -802 (unknown or not
 * allowed here), -803 (bad value, a value over 256 characters, a group
 * key without a group, a repeated address, more than DWMON_DW_MAX lines
 * or DWMON_ADDR_MAX addresses or names: refused, never cut), -2129 (bad
 * port). */
QZ_API i32 dwmon_cfg_grp_add_value(dwmon_cfg_sys* sys, dwmon_grp* grp, const char* key, const char* value);
/* Stores an instance key: 0, -802 or -803. */
QZ_API i32 dwmon_cfg_inst_add_value(dwmon_cfg_sys* sys, dwmon_inst* inst, const char* key, const char* value);
/* Splits "(p,LIST)" (p 1..8) or a bare list (priority 8) into `list`
 * (strlen(text) + 1 bytes) and *priority: 0 or -803. */
QZ_API i32 dwmon_cfg_get_takeover_priority(const char* text, char* list, u32* priority);
/* 1 when a MON_DW_IP address of any group has this host (any case) and
 * port, else 0. */
QZ_API i32 dwmon_check_ip_port_exist(const dwmon_cfg_sys* sys, const char* host, u16 port);
/* Resolves `count` names into network-server user ids: 0, or the first
 * failing look-up's code after "MON_DW_NAME %s is not found!". */
QZ_API i32 dwmon_cfg_conn_uid_check(char (*names)[129], u32 count, u32* ids);
/* Settles the RDMA values (defaults when off or unset, receive above
 * send above moderation); always 0. */
QZ_API i32 dwmon_cfg_rdma_check(dwmon_cfg_sys* sys);
/* Splits "host:port" or "[v6]:port" at the last ':' into host (65 bytes;
 * brackets kept off) and *port: 0, or -803 (no ':' or ':' first, a bad
 * bracketed host, a host over 64 characters, a port not decimal or
 * 65535). */
QZ_API i32 dwmon_cfg_split_ip_port(const char* text, char* host, u16* port);
/* Splits `text` at every '/' into slots of DWMON_ITEM_SIZE bytes (the
 * caller's array holds every item; an item is cut to 256 characters) and
 * gives their number (0 for NULL or empty text). */
QZ_API i32 dwmon_cfg_get_ip_port_str(const char* text, u32* count, char (*slots)[DWMON_ITEM_SIZE]);

/* ---- The group monitor's file ("qzgrpmon.ini") ------------------------------------ */

/* Global GMON_ and shared MON_ keys, one section per supervised group and
 * one per group-monitor instance; a section's kind is decided by its first
 * group key (MON_INST_OGUID, MON_DW_IP, MON_LOG_PATH, MON_MID,
 * MON_RAFT_PORT, MON_STARTUP_CMD, MON_RAFT_PRIORITY) or instance key
 * (MON_INST_ID, MON_HOST, MON_VOTE_PRIORITY, GMON_INST_PORT); misplaced
 * group or instance keys are skipped.  One process-wide record, not
 * locked: the host serialises reading, validation and run-time changes. */
#define GMON_DW_ADDR_MAX 8u      /* addresses of one MON_DW_IP line */
#define GMON_RAFT_MAX 9u         /* MON_RAFT_PORT / MON_RAFT_PRIORITY items */
#define GMON_INST_MAX 9u         /* slots of gmon_cfg_inst_ip_arr_get */
#define GMON_ERR_SIZE 256u       /* bytes of an err_text */
#define GMON_CMD_MAX 256u

typedef struct gmon_dw {
  u32 count;
  char host[GMON_DW_ADDR_MAX][65];
  u16 port[GMON_DW_ADDR_MAX];
  u32 priority;                 /* takeover priority 1..8, 8 when not given */
  u32 ipv6[GMON_DW_ADDR_MAX];   /* 1: the host was written in brackets */
} gmon_dw;

typedef struct gmon_grp {
  char name[DWMON_NAME_MAX + 1];
  u32 oguid;                    /* MON_INST_OGUID */
  u32 n_dw;
  gmon_dw dw[DWMON_DW_MAX];
  char startup_cmd[GMON_CMD_MAX + 1]; /* MON_STARTUP_CMD */
  char run_cmd[512];            /* settled by validation */
  u8 run_is_monitor;            /* the run command starts the monitor tool */
  char log_path[257];           /* MON_LOG_PATH */
  u32 mid;                      /* MON_MID */
  u16 n_raft_port;
  u16 n_raft_prio;
  u16 raft_port[GMON_RAFT_MAX];
  u32 raft_prio[GMON_RAFT_MAX];
  struct gmon_grp* prev;
  struct gmon_grp* next;
} gmon_grp;

typedef struct gmon_inst {
  char name[DWMON_NAME_MAX + 1];
  u32 id;                       /* MON_INST_ID */
  char host[65];                /* MON_HOST */
  u16 port;                     /* GMON_INST_PORT */
  u32 vote_priority;            /* MON_VOTE_PRIORITY, 1 when created */
  u32 host_too_long;            /* MON_HOST was over 64 characters */
  struct gmon_inst* prev;
  struct gmon_inst* next;
} gmon_inst;

typedef struct gmon_cfg_sys {
  char gmon_log_path[257];      /* GMON_LOG_PATH */
  char startup_cmd[GMON_CMD_MAX + 1]; /* GMON_STARTUP_CMD */
  u32 restart_interval;         /* GMON_RESTART_INTERVAL, 60 */
  u32 gmon_log_flag;            /* GMON_LOG_FLAG */
  u32 confirm;                  /* MON_DW_CONFIRM, 1 */
  u32 message_check;            /* MON_MESSAGE_CHECK */
  u32 takeover_shutdown;        /* MON_TAKEOVER_SHUTDOWN */
  u16 hb_interval;              /* MON_HB_INTERVAL */
  u16 bro_interval;             /* MON_BRO_INTERVAL */
  u32 vote_interval;            /* MON_VOTE_INTERVAL (up to 3600000) */
  char wallet_location[257];    /* MON_WALLET_LOCATION */
  u32 log_interval;             /* MON_LOG_INTERVAL, 1 */
  u32 log_flag;                 /* MON_LOG_FLAG */
  u32 n_grp;
  gmon_grp* grp_first;
  gmon_grp* grp_last;
  u16 port;                     /* GMON_PORT, or the own instance's port */
  u16 inst_num;                 /* MON_INST_NUM */
  u32 self_id;                  /* MON_ID */
  char mon_name[DWMON_NAME_MAX + 1]; /* MON_NAME */
  u32 log_file_size;            /* MON_LOG_FILE_SIZE, 64 */
  u32 log_space_limit;          /* MON_LOG_SPACE_LIMIT */
  u32 n_inst;
  gmon_inst* inst_first;
  gmon_inst* inst_last;
} gmon_cfg_sys;

QZ_API_DATA gmon_cfg_sys g_gmon_cfg_sys;

/* Reads the file at `path` (kind 26) into g_gmon_cfg_sys (zero-filled,
 * defaults set; an earlier configuration must have been destroyed) and
 * validates it.  0; -7039 without a path; the reader's codes; -801, -802,
 * -803 from a line or the validation.  A failure leaves it destroyed. */
QZ_API i32 gmon_cfg_sys_init(struct qzenv* env, const char* path);
QZ_API gmon_cfg_sys* gmon_cfg_sys_get(void);
/* MON_ID of the process record. */
QZ_API u32 gmon_cfg_get_self_id(void);
/* one_group 0: the whole record (messages on the console); one_group 1:
 * the new, unlinked `grp` only (message into err_text, GMON_ERR_SIZE
 * bytes).  Settles the group-monitor port, the run commands and the
 * instance order.  0 or -803. */
QZ_API i32 gmon_cfg_sys_validate(gmon_cfg_sys* sys, gmon_grp* grp, i32 one_group, char* err_text);
/* Frees every group and instance; both lists end empty. */
QZ_API void gmon_cfg_sys_destroy(gmon_cfg_sys* sys);
/* The group, else the instance, of that name ignoring case, or NULL. */
QZ_API void* gmon_cfg_find_by_name(gmon_cfg_sys* sys, const char* name);
/* Trims `name` in place; 1 when it is "state" or "global" (any case). */
QZ_API i32 gmon_cfg_include_key_str(char* name);
/* A group named `name`: 0, -803, -801 or -503; linked only when one_group
 * is 0 (messages then on the console, else into err_text). */
QZ_API i32 gmon_cfg_grp_create(gmon_cfg_sys* sys, const char* name, gmon_grp** out, const char* file, char* err_text,
                               i32 one_group);
/* An instance named `name`, appended: 0, -803, -801 or -503. */
QZ_API i32 gmon_cfg_inst_create(gmon_cfg_sys* sys, const char* name, gmon_inst** out, const char* file);
/* A global key or, with `grp`, a group key (only group keys when
 * one_group is 1); key and value are trimmed.  0, -802, -803 (bad value,
 * over 256 characters, more than DWMON_DW_MAX lines or GMON_DW_ADDR_MAX
 * addresses: refused, never cut). */
QZ_API i32 gmon_cfg_grp_add_value(gmon_cfg_sys* sys, gmon_grp* grp, const char* key, const char* value,
                                  char* err_text, i32 one_group);
/* An instance key: 0, -802 or -803. */
QZ_API i32 gmon_cfg_inst_add_value(gmon_cfg_sys* sys, gmon_inst* inst, const char* key, const char* value);
/* As dwmon_cfg_get_takeover_priority. */
QZ_API i32 gmon_cfg_get_takeover_priority(const char* text, char* list, u32* priority);
/* Splits at '/' into at most 16 slots of DWMON_ITEM_SIZE bytes; text
 * after the 16th '/' is dropped. */
QZ_API i32 gmon_cfg_get_ip_port_str(const char* text, u32* count, char (*slots)[DWMON_ITEM_SIZE]);
/* As dwmon_cfg_split_ip_port, but an unbracketed host must be an IPv4
 * address; *ipv6 is 1 for a bracketed host.  0 or -803. */
QZ_API i32 gmon_cfg_split_ip_port(const char* text, char* host, u16* port, u32* ipv6);
/* ':'-separated lists of 1..9 ports (1024..65534) / priorities (1..9):
 * 0 with the count and items, or -803. */
QZ_API i32 gmon_cfg_split_port_str(const char* text, u16* count, u16* ports);
QZ_API i32 gmon_cfg_split_priority_str(const char* text, u16* count, u32* values);
/* 1 when a linked group / this group holds that host (any case) and port. */
QZ_API i32 gmon_check_ip_port_exist(const gmon_cfg_sys* sys, const char* host, u16 port);
QZ_API i32 gmon_check_grp_ip_port_exist(const gmon_grp* grp, const char* host, u16 port);
/* Each instance's host (65-byte slots) and port in list order, at most
 * GMON_INST_MAX, and their number. */
QZ_API void gmon_cfg_inst_ip_arr_get(const gmon_cfg_sys* sys, u32* count, u16* ports, char (*hosts)[65]);
/* Settles the group's run command from its or the process record's start
 * command: 0, or -803 when neither is set. */
QZ_API i32 gmon_cfg_cmd_str_validate(gmon_grp* grp);
/* The steps of gmon_cfg_sys_validate: group checks, instance checks and
 * the port plan of one group; 0 or -803. */
QZ_API i32 gmon_cfg_group_validate(gmon_cfg_sys* sys, gmon_grp* grp, i32 one_group, char* err_text);
QZ_API i32 gmon_cfg_inst_validate(gmon_cfg_sys* sys);
QZ_API i32 gmon_cfg_port_check_conflict(gmon_cfg_sys* sys, gmon_grp* grp, u32 n, const u16* ports,
                                        char (*hosts)[65], char* err_text);

/* Writes the whole process record as the file's text into `text`, which
 * must hold it (see the sized form): global keys (those at their defaults
 * left out), groups, instances; texts quoted where the line reader would
 * change them.  0, -503, or -803 (nothing written) for a record the reader
 * would not give back: a group or instance name that is empty, over 128
 * characters, holds a bracket or a line end or has a space at an end (the
 * section line keeps tabs), a text with a line end, or a written value the reader's key rules refuse
 * (each value is taken by the reader's own key functions on a scratch
 * record first: a range, an even MON_INST_NUM, a command the command
 * filter refuses, ...). */
QZ_API i32 gmon_cfg_sys_write_to_rec(char* text);
/* The same into `size` bytes: 0, -6124 when the text does not fit
 * (nothing written), -803, -503. */
QZ_API i32 gmon_cfg_sys_write_to_rec_safe(char* text, u32 size);
/* Takes the first "KEY = value" pair off `text` (trimmed in place): key
 * (129 bytes), value (513 bytes; a value followed by another pair holds no
 * blank) and *rest (the next pair, NULL after the last).  0; -1 for an
 * empty text; -840 without '=' or a key of 0 or over 128 characters (the
 * blanks around it not counted); -803 for a missing value or one over 512
 * characters. */
QZ_API i32 gmon_cfg_parse_key_value_str(char* text, char* key, char* value, char** rest);
/* Adds the group described by "GROUP_NAME = g KEY = value ..." (group
 * keys only) to the process record once it passes the checks of one new
 * group.  0 with *out; else the code with the message in err_text
 * (GMON_ERR_SIZE bytes) and nothing linked.  `name` (17 bytes, may be
 * NULL) receives the name for the caller's messages, a long one cut to 13
 * characters and "...". */
QZ_API i32 gmon_cfg_add_grp(gmon_grp** out, const char* text, const char* file, char* err_text, char* name);
/* Unlinks the group from the process record when it is linked and frees
 * it; 0. */
QZ_API i32 gmon_cfg_grp_free(gmon_grp* grp);

/* ---- The cluster-services monitor's file ("qzcssm.ini") --------------------------- */

#define CSSM_CSS_MAX 16u         /* CSSM_CSS_IP endpoints */

/* A flat list of CSSM_ keys (kind 22 of the sectioned reader, no
 * sections); the record is the caller's and holds no allocations. */
typedef struct cssm_cfg_sys {
  i64 oguid;                    /* CSSM_OGUID */
  char log_path[257];           /* CSSM_LOG_PATH */
  u32 log_interval;             /* CSSM_LOG_INTERVAL, 1 */
  u32 log_file_size;            /* CSSM_LOG_FILE_SIZE, 64 */
  u32 log_space_limit;          /* CSSM_LOG_SPACE_LIMIT */
  u32 n_css;                    /* CSSM_CSS_IP lines */
  char css_host[CSSM_CSS_MAX][65];
  u32 css_port[CSSM_CSS_MAX];
  u32 message_check;            /* CSSM_MESSAGE_CHECK */
} cssm_cfg_sys;

/* Reads the file at `path` into a fresh record (zero-filled, defaults
 * set), validates it and only then stores it in `sys`: 0, -7039 without a
 * path, the reader's code (a section line -803), or the validation's; on
 * failure `sys` is as it was. */
QZ_API i32 cssm_cfg_sys_init(struct qzenv* env, cssm_cfg_sys* sys, const char* path);
/* One key line: 0; -802 (unknown key, named on the console; a key of
 * another file); -803 (a value over 128 characters, non-integer text, out
 * of range, a bad address, a 17th endpoint). */
QZ_API i32 cssm_cfg_sys_add_value(cssm_cfg_sys* sys, const char* key, const char* value);
/* 1..16 endpoints, no two with the same host (any case) and port: 0 or
 * -803. */
QZ_API i32 cssm_cfg_sys_validate(cssm_cfg_sys* sys);
/* "host:port" or "[v6]:port" at the last ':' into host (65 bytes) and
 * *port (the leading digits kept to 16 bits, none giving 0): 0, or -803
 * (no ':' or ':' first, a bad bracketed host, a host over 64 characters,
 * port 65535). */
QZ_API i32 cssm_cfg_split_ip_port(const char* text, char* host, u16* port);

QZ_END_DECLS

#endif /* QZ_WATCH_H */
