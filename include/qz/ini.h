/*
 * qz/ini.h - the server parameters: the catalogue of the 1,144 parameters,
 * the parameter record with its current, file and default copies and their
 * accessors, the host hook table of the configuration modules, and the
 * settings derived from the parameters.
 *
 * Conventions of this family:
 *  - A parameter is addressed by its catalogue index (0..1143); the index
 *    operations do not check the range (an index comes from the catalogue
 *    itself or from a successful name look-up).
 *  - Integer values are 32-bit, doubles 64-bit, texts live in fixed-width
 *    slots.  Reads take no lock; the integer setters, the file-value setter
 *    and the typed name look-ups take the parameter mutex.
 *  - Across a fork: the library's fork handler takes the parameter mutex
 *    before the process forks and gives it back on both sides, so a child
 *    never finds it held by a thread it does not have; a thread that holds
 *    it (ini_enter) must not fork.  The tenant copies' mutex is the
 *    host's to quiesce across a fork: the handler does not take it.
 *  - Inside the client library nothing fills the record and no host fills
 *    the hook table: every read gives zero or an empty text, every mode
 *    predicate answers 0, and tenant and session copies are not consulted.
 *  - `env` is the caller's environment record and may be NULL ("no
 *    session").
 */
#ifndef QZ_INI_H
#define QZ_INI_H

#include "qz/base.h"
#include "qz/ini_vm_gen.h"
#include "qz/ini_pha_gen.h"

QZ_BEGIN_DECLS

struct qzenv;
struct rt_memobj; /* a memory object (qz/mem.h) */
struct ini_info; /* the parameter record; opaque, reached through the accessors */

/* ---- Catalogue ----------------------------------------------------------- */

#define INI_KIND_FIXED 0   /* cannot change while the server runs */
#define INI_KIND_STATIC 1  /* changes in the file, effective at the next start */
#define INI_KIND_SYSTEM 2  /* changes at run time for the whole server */
#define INI_KIND_SESSION 4 /* a session may hold its own value (also kind 3) */

#define INI_ITEM_OBSOLETE 0x01u
#define INI_ITEM_HIDDEN 0x02u
#define INI_ITEM_LOCAL 0x04u

/* Value types of the small tables. */
#define INI_TYPE_INT 0
#define INI_TYPE_DOUBLE 1
#define INI_TYPE_TEXT 2

/* Largest message ini_get_mpp_check_build_msg writes (every text at the
 * width of its slot). */
#define INI_MPP_CHECK_MSG_MAX 898

/* One row of the parameter catalogue. */
typedef struct ini_para_desc {
  u8 kind;          /* INI_KIND_* */
  u8 cls;           /* heading group 0..31 */
  u8 item_flags;    /* INI_ITEM_*; bit 2 set at run time */
  u8 sync_flags;    /* bits of the node-synchronisation rule */
  const char* name; /* upper-case name */
  u32 infile;       /* 0 not written, 1 always written, 2 written when not the default */
  void* cur_slot;   /* value in global_ini_info */
  void* file_slot;  /* value in temp_ini_info */
  void* def_slot;   /* value in default_ini_info */
  u32 max;          /* upper bound, compared unsigned (0 for texts) */
  i32 min;          /* lower bound, compared signed (0 for texts) */
  u32 offset;       /* offset of the value in any record copy (long texts: the inline area) */
  const char* desc; /* one-line English description */
  const char* line_fmt; /* printf template of the parameter's line in the file */
} ini_para_desc;

/* A long description in three languages (the Chinese texts are GB18030). */
typedef struct ini_desc_row {
  const char* name;
  const char* desc_cn;
  const char* desc_tw;
  const char* desc_en;
} ini_desc_row;

/* A parameter the database-creation tool takes, with its value type. */
typedef struct ini_option_para {
  u32 index;
  u32 type; /* INI_TYPE_INT or INI_TYPE_TEXT */
} ini_option_para;

/* A parameter whose value must agree between MPP instances. */
typedef struct ini_mpp_check {
  u32 index;
  u32 type; /* INI_TYPE_* */
  i32 code; /* error code of a mismatch; 0: none of its own */
} ini_mpp_check;

/* The catalogue, 1,144 rows by index.  The in-file state and bit 2 of the
 * item flags change at run time; every other column is constant. */
QZ_API_DATA ini_para_desc qzini_alter_array_1[1144];
/* The 130 long descriptions, the 29 creation options and the 64 MPP checks. */
QZ_API_DATA ini_desc_row qzini_desc_array[130];
QZ_API_DATA ini_option_para qzini_option_paras[29];
QZ_API_DATA ini_mpp_check mpp_qzini_check_arr[64];

/* Number of catalogue rows: always 1144. */
QZ_API u32 ini_get_para_num(void);
/* Same as ini_get_para_num. */
QZ_API u32 ini_get_qzini_count(void);
/* The catalogue row of an index (index < 1144 required). */
QZ_API ini_para_desc* ini_get_qzini_alterable_by_index(u32 index);
/* Same as ini_get_qzini_alterable_by_index. */
QZ_API ini_para_desc* ini_get_ini_info_by_index(u32 index);
/* Index of the row whose name equals `name` ignoring ASCII case, the first
 * in index order; -1 when no row matches or name is NULL.  Blanks are not
 * trimmed ("PORT_NUM " is not found).  No lock. */
QZ_API i32 ini_get_qzini_array_index(const char* name);
/* 1 when `name` names an integer row, else 0; the look-up runs inside the
 * parameter mutex (halts when the mutex fails). */
QZ_API i32 ini_para_is_integer_from_name(const char* name);
/* 1 when `name` names a double row, else 0; as above. */
QZ_API i32 ini_para_is_double_from_name(const char* name);
/* Value type of a row: 1 when the row is of that type, else 0.  Twelve rows
 * are doubles, 68 texts, every other row an integer. */
QZ_API i32 ini_para_is_integer(u32 index);
QZ_API i32 ini_para_is_double(u32 index);
QZ_API i32 ini_para_is_string(u32 index);
/* The row's name. */
QZ_API const char* ini_get_para_name(u32 index);
/* Writes the row's min (signed) and max (unsigned); text rows give 0, 0. */
QZ_API void ini_get_integer_min_max_value(u32 index, i32* min, u32* max);
/* 1 when the row's kind is system (2), else 0. */
QZ_API i32 ini_is_sys_para(u32 index);
/* Bits 0 (obsolete), 1 (hidden) and 2 (local) of an item-flags byte: 1 or 0. */
QZ_API i32 ini_item_is_obsolete(u8 flags);
QZ_API i32 ini_item_is_hiden(u8 flags);
QZ_API i32 ini_item_is_local(u8 flags);
/* Sets bit 2 (local) of a row's item flags. */
QZ_API void ini_item_set_local(ini_para_desc* row);
/* 0 for the rows an SP node of a DPC system does not write (CTL_BAK_PATH,
 * CTL_BAK_NUM, BAK_PATH, DFS_PATH, PRIKEY_BAK_PATH), 1 for every other. */
QZ_API i32 ini_index_invalid_for_sp(u32 index);
/* 1 for the four XBOX rows (742, 759, 976, 977), else 0. */
QZ_API i32 ini_is_xbox(u32 index);
/* Name of a heading group; only the low byte of `cls` counts; NULL outside
 * 0..31. */
QZ_API const char* ini_get_class_str(u32 cls);
/* Encodes the current values of the 64 MPP check parameters into `buffer`:
 * u16 entry count, then per entry a u16 index and the value (integer 4
 * bytes, double 8, text with its NUL), little-endian.  Values are read with
 * the tenant-aware getters.  `buffer` must hold INI_MPP_CHECK_MSG_MAX
 * bytes.  Returns the encoded length. */
QZ_API u32 ini_get_mpp_check_build_msg(struct qzenv* env, u8* buffer);
/* The long descriptions: 130 and the table. */
QZ_API u32 ini_get_desc_count(void);
QZ_API ini_desc_row* ini_get_desc_array_info(void);
/* 1 when the index is one of the 29 creation options, else 0. */
QZ_API i32 ini_is_qzinit_option_ini(u32 index);
/* The creation options: the table and 29. */
QZ_API ini_option_para* ini_get_option_paras(void);
QZ_API u32 ini_get_option_paras_count(void);
/* The MPP check list: 64 and the table. */
QZ_API u32 ini_get_mpp_check_cnt(void);
QZ_API ini_mpp_check* ini_get_mpp_check_arr(void);

/* ---- Record copies and lock --------------------------------------------- */

/* The current values, the parameter file's values and the defaults. */
QZ_API_DATA struct ini_info global_ini_info;
QZ_API_DATA struct ini_info temp_ini_info;
QZ_API_DATA struct ini_info default_ini_info;

/* The current record (`env` is not used). */
QZ_API struct ini_info* ini_info_get(struct qzenv* env);
QZ_API struct ini_info* ini_global_ini_info_get(void);
/* The file record. */
QZ_API struct ini_info* ini_global_temp_ini_info_get(void);
/* The default record. */
QZ_API struct ini_info* ini_default_ini_info_get(void);

/* Create and free the parameter mutex.  Free halts when the mutex cannot be
 * destroyed. */
QZ_API void ini_mutex_create(void);
QZ_API void ini_mutex_free(void);
/* Lock the parameter mutex: a dead owner is logged and repaired, any other
 * failure halts.  Requires ini_mutex_create. */
QZ_API void ini_enter(void);
/* Unlock it; a failure is logged and ignored. */
QZ_API void ini_leave(void);

/* ---- Setters (no kind or range check; callers validate first) ------------ */

/* ini_set_value_low(index, value, 1). */
QZ_API void ini_set_value(u32 index, i32 value);
/* Stores a 32-bit value in the current record inside the mutex.  With log 1,
 * a real change of a row in in-file state 1 first writes event 103 ("INI
 * parameter %s changed, ...").  Halts when the mutex fails. */
QZ_API void ini_set_value_low(u32 index, i32 value, i32 log);
/* The same for a double row; the change is logged as a level-2 line. */
QZ_API void ini_set_double_value_low(u32 index, i32 log, double value);
/* Stores a 32-bit value in the file record inside the mutex (no log). */
QZ_API void ini_set_file_value(u32 index, i32 value);
/* Stores into the file record without the mutex: a text row copies the
 * text `value` points to (a text longer than the slot leaves it as it
 * was), a double row the double it points to, an integer row takes `value`
 * itself as a 32-bit number. */
QZ_API void ini_set_tmp_para_value(u32 index, const void* value);
/* Sets CKPT_FLUSH_RATE when 0 < rate <= 100; returns the previous rate. */
QZ_API u32 ini_ckpt_flush_rate_set(u32 rate);
/* CKPT_FLUSH_RATE. */
QZ_API u32 ini_ckpt_flush_rate(void);
/* Store an integer or a double at the row's offset of any record copy. */
QZ_API void ini_set_ini_info_value(struct ini_info* record, u32 index, i32 value);
QZ_API void ini_set_ini_info_value_double(struct ini_info* record, u32 index, double value);
/* Sets a text row of the current record: long-text rows go to
 * ini_set_long_str_value; other rows copy `text` with its NUL (NULL empties
 * the slot).  A text that does not fit the row's slot leaves it as it was.
 * SVR_LOG_FILE_PATH loses a final "/" when longer than one character. */
QZ_API void ini_set_str_value(u32 index, const char* text);
/* As ini_set_str_value but copies exactly `len` bytes and adds no NUL. */
QZ_API void ini_set_str_value_with_len(u32 index, const char* bytes, u32 len);
/* As ini_set_str_value for the file record; long-text rows are ignored. */
QZ_API void ini_set_str_file_value(u32 index, const char* text);
/* Sets one of the five long-text rows (RS_CACHE_TABLES, LOAD_TABLE,
 * LOAD_HTABLE, CLT_CACHE_TABLES, DB_FILE_NAME_CONVERT) in the current
 * record (to_file 0) or the file record: texts below 512 bytes stay in the
 * record's inline area, longer ones move to a heap buffer owned by the
 * record (the two cache rows take at most 32767 bytes and ignore longer
 * texts).  Other indexes are ignored.  When no heap buffer can be had the
 * value stays as it was. */
QZ_API void ini_set_long_str_value(u32 index, i32 to_file, const char* bytes, u32 len);
/* Sets a text row of any record copy: the slot is cleared and the text
 * copied (long-text rows: into the record's inline area).  COMMIT_WRITE
 * is validated first (its mode stored in the record), INVITED_IP and
 * EXCLUDED_IP are parsed into the record's lists; a refused text leaves
 * slot and list and returns the validator's code (-843, -2158, -503).
 * BLOCK_ENCRYPTION_MODE, DW_NAME, UDB_PATH, QZLSNR_UXSOCK_PATHNAME and
 * non-text rows are left unchanged; a text that does not fit leaves the
 * slot as it was.  Returns 0 otherwise. */
QZ_API i32 ini_set_ini_info_value_string(struct qzenv* env, struct ini_info* record, u32 index, const char* text);

/* ---- Getters -------------------------------------------------------------- */

/* Current integer value, tenant-aware: with a session, host hook slot 33
 * answering 1 and DPC_TENANCY on, the tenant's value when it has one. */
QZ_API i32 ini_get_value2(struct qzenv* env, u32 index);
/* Current integer value for a session: the tenant's value on a DPC MP node
 * with tenancy (when `env` is given), the session's own value for session
 * rows (kinds 3 and 4, when `session` is given), else the current slot. */
QZ_API i32 ini_get_value(struct qzenv* env, void* session, u32 index);
/* which 0: current value (tenant-aware); 1 the row's min; 2 its max; any
 * other: the default record's value. */
QZ_API i32 ini_get_value_ex(struct qzenv* env, u32 index, i32 which);
/* Current double and text, tenant-aware on a DPC MP node.  Long-text rows
 * give their text (LOAD_HTABLE its list area).  The text stays valid until
 * the row is set again. */
QZ_API double ini_get_double_value(struct qzenv* env, u32 index);
QZ_API char* ini_get_str_value(struct qzenv* env, u32 index);
/* The same three reads from the file record. */
QZ_API i32 ini_get_tmp_ini_value(struct qzenv* env, u32 index);
QZ_API double ini_get_tmp_ini_double_value(struct qzenv* env, u32 index);
QZ_API char* ini_get_tmp_ini_str_value(struct qzenv* env, u32 index);
/* The default record's double. */
QZ_API double ini_get_default_double_value(u32 index);
/* Address of the row's slot in the current record. */
QZ_API void* ini_get_addr(struct qzenv* env, u32 index);
/* 0 when SVR_LOG is 0, else SVR_LOG_PLN_STR (both through ini_get_value). */
QZ_API i32 ini_get_sql_pln_str_val(struct qzenv* env, void* session);

/* ---- Versions and module flags -------------------------------------------- */

/* Does nothing; returns 0. */
QZ_API i32 ini_dynamic_version_inc(void);
/* Plain get and set of three process-wide flags. */
QZ_API u32 ini_get_db_version_ddl_lock(void);
QZ_API void ini_set_db_version_ddl_lock(u32 flag);
QZ_API u32 sys_get_pseg_recv_times(void);
QZ_API void sys_set_global_pseg_recv_times(u32 count);
QZ_API u32 ini_get_duplicate_systables_exist(void);
QZ_API void ini_set_duplicate_systables_exist(u32 flag);
/* Stores a new database version in the control file and, when that
 * succeeds, in the current record.  0, or EC_INVALID_CONTROL_FILE when the
 * control file cannot be read or written (logged; the record keeps its
 * version).  Without a host there is no control file. */
QZ_API i32 ini_ctl_update_db_version(struct qzenv* env, u32 version);
/* The legacy ROWID layout (node bits, row bits, largest partition, largest
 * node) from MAX_EP_SITES, MPP_INI and DPC_MODE, computed at the first call
 * and kept.  Returns 0. */
QZ_API i32 ini_get_old_rowid_info(struct qzenv* env, u32* epno_bits, u32* real_bits, u32* max_hpno, u32* max_epno);

/* ---- Host hooks of the configuration modules ----------------------------- */

typedef void (*cfg_hook_fn)(void);
/* A key-unwrapping step of the system page (slots 12 to 15 and 31): given
 * the whole page 4, the key it unwraps from (the server key for the
 * database key, the database key for the others; NULL for the server key)
 * and the caller's two words, writes the key (at most 128 bytes, the HMAC
 * key at most 64) and its length; 0 when the key cannot be unwrapped. */
typedef i32 (*cfg_key_step_fn)(struct qzenv* env, const u8* page, const u8* in_key, u32 in_len, u32 w1, u32 w2,
                               u8* out_key, u32* out_len);

/* A registry endpoint as host hook 37 fills it for the ASM group. */
typedef struct cfg_dcr_ep {
  char host[129];
  i32 port;
} cfg_dcr_ep;

/* Cluster-registry queries (host hooks 36 to 40).  Object kind 4 is a
 * database instance.  Hook 40 (kind, instance name, NULL, out node
 * number, out group) finds an instance; hooks 36 and 39 (group, node
 * count: the array's capacity in, the nodes listed out, node array, work
 * area) list a group's nodes of two kinds; hook 38 (node, work area) gives
 * a node's number; hook 37 (kind 4, node number, record) fills an
 * instance record of at most CFG_DCR_INST_REC_SIZE bytes whose
 * NUL-terminated instance name starts at its fifth byte.  The work area is
 * CFG_DCR_WORK_SIZE bytes the caller lends, zero-filled.  Each returns a
 * negative code on failure. */
#define CFG_DCR_INST_REC_SIZE 1024
#define CFG_DCR_WORK_SIZE 1024
#define CFG_DCR_NODES_MAX 128
typedef i32 (*cfg_dcr_nodes_fn)(void* group, u32* count, void** nodes, void* work);

/* Bytes of the database group record host hook 43 copies out. */
#define CFG_DCR_DB_GROUP_SIZE 1024

/* 51 host callbacks in slot order, all NULL until cfg_dll_hook_init.  Slots
 * are typed by the calls this library makes; the others are stored as
 * given. */
typedef struct cfg_hook {
  void* (*mem_alloc)(struct qzenv* env, u64 size, const char* file, i32 line); /* 0 */
  void (*mem_free)(struct qzenv* env, void* mem);                               /* 1 */
  cfg_hook_fn dt_to_char;        /* 2 */
  cfg_hook_fn dt_unpack;         /* 3 */
  cfg_hook_fn dt_from_char;      /* 4 */
  cfg_hook_fn dt_cmp;            /* 5 */
  cfg_hook_fn dt_validate;       /* 6 */
  i32 (*path_check)(const char* path); /* 7 */
  i32 (*dir_check)(const char* path);  /* 8 */
  cfg_hook_fn unused_9;          /* 9 */
  i32 (*pha_vm_flag)(void);      /* 10 */
  cfg_hook_fn dt_add_minutes;    /* 11 */
  cfg_key_step_fn key_step1;     /* 12: the server key */
  cfg_key_step_fn key_step2;     /* 13: the database key */
  cfg_key_step_fn key_area1;     /* 14: the global block key */
  cfg_key_step_fn key_area2;     /* 15: the global redo-log key */
  cfg_hook_fn rep_off;           /* 16 */
  cfg_hook_fn dbinit_option;     /* 17 */
  cfg_hook_fn dbinit_ctl_rec;    /* 18 */
  void (*hj_buf_global_size)(u32 value);   /* 19 */
  void (*hagr_buf_global_size)(u32 value); /* 20 */
  i32 (*enable_monitor)(struct qzenv* env, i32 dpc_mode); /* 21 */
  i32 (*enable_monitor_bp)(struct qzenv* env); /* 22 (passed as argument 23) */
  cfg_hook_fn timer_check;       /* 23 (passed as argument 22) */
  i32 (*text_to_int)(struct qzenv* env, const char* text, u32 len, i64* out); /* 24 */
  void (*sort_buf_global_size)(u32 value); /* 25 */
  u32 (*page_size)(void);        /* 26 */
  void (*page_size_notice)(u32 value); /* 27: the page size the system page reader uses now */
  cfg_hook_fn qzx_sync_list;     /* 28: called as const u32* (*)(u32* count) */
  /* 29: the host's step before a session value is set by name: (session,
   * 0, name, value word it may rewrite, 0, 0, two out words, -1); a
   * negative result refuses the change. */
  i32 (*sess_para_pre_set)(void* session, i32 zero, const char* name, i64* value, i32 a, i32 b, i32* out1,
                           i32* out2, i32 minus1);
  i32 (*trx_pll_invalid)(struct qzenv* env, void* table); /* 30 */
  cfg_key_step_fn key_final;     /* 31: the global HMAC key */
  i32 (*tmp_tab_mode)(void);     /* 32 */
  i32 (*tenant_mode)(void);      /* 33 */
  void (*monitor_switch)(i32 value); /* 34: ENABLE_MONITOR changed in memory */
  i32 (*is_own_addr)(const char* addr); /* 35 */
  cfg_dcr_nodes_fn dcr_group_eps; /* 36 */
  i32 (*dcr_ep_read)(i32 group_type, i32 seqno, void* record); /* 37: a cfg_dcr_ep, or an instance record */
  i32 (*dcr_ep_group)(void* node, void* work); /* 38 */
  cfg_dcr_nodes_fn dcr_groups;   /* 39 */
  i32 (*dcr_find_group)(i32 kind, const char* name, void* none, i32* node, void** group); /* 40 */
  i32 (*dcr_group_present)(i32 group_type, void* groups); /* 41 */
  void* (*dcr_group_load)(struct qzenv* env, i32 zero, i32 one, const char* empty, u32 max_send_wr,
                          u32 max_recv_wr, u32 cq_mod, u32 max_blk_size, u32 max_inline_data); /* 42 */
  void (*dcr_db_group_copy)(void* group, u8* record); /* 43: CFG_DCR_DB_GROUP_SIZE bytes */
  i32 (*dcr_group_open)(i32 type, i32 seqno, void** group); /* 44 */
  i32 (*dcr_path_check)(const char* path); /* 45 */
  /* 46: (count, handles, image offsets out, 0, 0, registry version in/out,
   * 0, single-copy flag, 0); negative on failure. */
  i32 (*dcr_disk_read)(u32 n, const i32* handles, i64* offsets, void* r1, void* r2, u32* version, void* r3,
                       i32 single, i32 zero);
  i64 (*dcr_disk_version)(u32 version); /* 47: a second image offset to try */
  i32 (*dcr_version)(void);      /* 48 */
  /* 49: opens the registry: (env, path, 0, all ones, error text, code out). */
  i32 (*asm_env_load)(struct qzenv* env, const char* path, i32 zero, i32 minus1, char* err_text, i32* code_out);
  i32 (*special_addr)(const char* addr); /* 50 */
} cfg_hook;

/* The configuration modules' host callbacks; empty in the client library. */
QZ_API_DATA cfg_hook global_cfg_hook;

/* Stores the 51 callbacks: argument k goes to slot k, except arguments 22
 * and 23, which go to slots 23 and 22.  A later call replaces the table. */
QZ_API void cfg_dll_hook_init(
    void* (*mem_alloc)(struct qzenv*, u64, const char*, i32), void (*mem_free)(struct qzenv*, void*),
    cfg_hook_fn dt_to_char, cfg_hook_fn dt_unpack, cfg_hook_fn dt_from_char, cfg_hook_fn dt_cmp,
    cfg_hook_fn dt_validate, i32 (*path_check)(const char*), i32 (*dir_check)(const char*), cfg_hook_fn unused_9,
    i32 (*pha_vm_flag)(void), cfg_hook_fn dt_add_minutes, cfg_key_step_fn key_step1, cfg_key_step_fn key_step2,
    cfg_key_step_fn key_area1, cfg_key_step_fn key_area2, cfg_hook_fn rep_off, cfg_hook_fn dbinit_option,
    cfg_hook_fn dbinit_ctl_rec, void (*hj_buf_global_size)(u32), void (*hagr_buf_global_size)(u32),
    i32 (*enable_monitor)(struct qzenv*, i32), cfg_hook_fn timer_check, i32 (*enable_monitor_bp)(struct qzenv*),
    i32 (*text_to_int)(struct qzenv*, const char*, u32, i64*), void (*sort_buf_global_size)(u32),
    u32 (*page_size)(void), void (*page_size_notice)(u32), cfg_hook_fn qzx_sync_list,
    i32 (*sess_para_pre_set)(void*, i32, const char*, i64*, i32, i32, i32*, i32*, i32),
    i32 (*trx_pll_invalid)(struct qzenv*, void*), cfg_key_step_fn key_final, i32 (*tmp_tab_mode)(void),
    i32 (*tenant_mode)(void), void (*monitor_switch)(i32), i32 (*is_own_addr)(const char*), cfg_dcr_nodes_fn dcr_group_eps,
    i32 (*dcr_ep_read)(i32, i32, void*), i32 (*dcr_ep_group)(void*, void*), cfg_dcr_nodes_fn dcr_groups,
    i32 (*dcr_find_group)(i32, const char*, void*, i32*, void**), i32 (*dcr_group_present)(i32, void*),
    void* (*dcr_group_load)(struct qzenv*, i32, i32, const char*, u32, u32, u32, u32, u32),
    void (*dcr_db_group_copy)(void*, u8*), i32 (*dcr_group_open)(i32, i32, void**),
    i32 (*dcr_path_check)(const char*),
    i32 (*dcr_disk_read)(u32, const i32*, i64*, void*, void*, u32*, void*, i32, i32),
    i64 (*dcr_disk_version)(u32), i32 (*dcr_version)(void),
    i32 (*asm_env_load)(struct qzenv*, const char*, i32, i32, char*, i32*), i32 (*special_addr)(const char*));

/* ---- Derived settings ------------------------------------------------------ */

/* Plain reads of the current record: the parameter named, or the derived
 * value of the record (no lock, no tenant copy). */
QZ_API u32 ini_mem_pool_size(void);            /* MEMORY_POOL */
QZ_API u32 ini_huge_buffer_size(void);         /* HUGE_BUFFER */
QZ_API u32 ini_sys_buffer_size(void);          /* BUFFER */
QZ_API u32 ini_sys_buffer_size_upper(void);    /* MAX_BUFFER */
QZ_API u32 ini_sys_buffer_keep_size(void);     /* KEEP */
QZ_API u32 ini_sys_buffer_recycle_size(void);  /* RECYCLE */
QZ_API u32 ini_sys_buffer_rollseg_size(void);  /* ROLLSEG */
QZ_API u32 ini_temp_dbs(void);                 /* number of temporary databases */
QZ_API char* ini_temp_path(void);              /* TEMP_PATH text */
QZ_API u32 ini_get_ckpt_flush_pages(void);     /* CKPT_FLUSH_PAGES */
QZ_API u32 ini_get_ckpt_interval(void);        /* CKPT_INTERVAL */
QZ_API i32 ini_get_ckpt_rlog_size(void);       /* CKPT_RLOG_SIZE, or -2 when 0 */
QZ_API i32 ini_get_ckpt_dirty_pages(void);     /* CKPT_DIRTY_PAGES, or -2 when 0 */
QZ_API u32 ini_get_global_version(void);       /* four version bytes, first in the high byte */
QZ_API u32 ini_get_db_version(void);
QZ_API u32 ini_get_pseg_version(void);
QZ_API char* ini_get_instance_name(void);      /* INSTANCE_NAME text */
QZ_API u32 ini_get_instance_port(void);        /* PORT_NUM */
QZ_API u32 ini_get_max_data_len(void);         /* longest column data */
QZ_API u32 ini_get_global_page_size(void);     /* GLOBAL_PAGE_SIZE */
QZ_API u32 ini_get_global_page_tail_size(void);  /* PAGE_TAIL_SIZE */
QZ_API u16 ini_get_global_extent_size(void);   /* low 16 bits of GLOBAL_EXTENT_SIZE */
QZ_API u16 ini_get_global_log_page_size(void); /* low 16 bits of GLOBAL_LOG_PAGE_SIZE */
QZ_API i64 ini_get_cur_time(void);
QZ_API u32 ini_get_timer_flag(void);           /* TIMER_INI */
QZ_API u32 ini_get_svr_log_switch_count(void); /* SVR_LOG_SWITCH_COUNT */
QZ_API char* ini_get_svr_log_name(void);       /* SVR_LOG_NAME text */
QZ_API u32 ini_commit_batch_get(void);         /* COMMIT_BATCH */
QZ_API u32 ini_commit_batch_timeout_get(void); /* COMMIT_BATCH_TIMEOUT */
QZ_API u32 ini_get_db_magic(void);
QZ_API u32 ini_get_pmnt_magic(void);
QZ_API u32 ini_get_dpc_mode(void);             /* DPC_MODE: 0 none, 1 MP, 2 BP, 3 SP, 4 BS */
QZ_API u32 ini_get_dpc_magic(void);
QZ_API u8 ini_get_dpc_switch_flag(void);       /* the DPC switch byte of the record */
QZ_API u32 ini_get_dpc_tenancy(void);          /* DPC_TENANCY */
QZ_API u32 ini_get_dpc_log_interval(void);     /* DPC_LOG_INTERVAL */
QZ_API u32 ini_get_compatible_mode(void);      /* COMPATIBLE_MODE */
QZ_API u32 ini_get_utl_file_ora(void);         /* UTL_FILE_ORA */
QZ_API u32 is_raft_shadow(void);               /* RAFT_SHADOW */
QZ_API i32 ini_get_test_mode(void);            /* always 0 */
/* Store GLOBAL_PAGE_SIZE or the DPC magic without the lock. */
QZ_API void ini_set_global_page_size(u32 size);
QZ_API void ini_set_dpc_magic(u32 magic);

/* Page and record measures (32-bit unsigned arithmetic):
 * (2 * max data length) / 5; (page - tail - 204) / 2 down to a multiple of
 * 100; page - tail - 102; (page - tail - 102) / 2. */
QZ_API u32 ini_get_max_innr_data_len(void);
QZ_API u32 ini_max_data_len_calc(void);
QZ_API u32 ini_get_page_free_size(void);
QZ_API u32 ini_get_max_rec_len(void);
/* page / PAGE_ENC_SLICE_SIZE * DB_ENC_EXTEND_SIZE + base when both are set,
 * else base. */
QZ_API u32 ini_calc_page_tail_size(u32 base);
/* 1 for 0, 512 and 4096, else 0. */
QZ_API i32 ini_check_global_page_enc_slice_size(u32 size);
/* Writes "V%d.%d.%d.%d" of the global version, at most `len` characters,
 * and a NUL at position `len` (the buffer holds len + 1 bytes). */
QZ_API void ini_get_global_version_str(char* buffer, u32 len);
/* INSTANCE_ADDR when set, else the host's first IPv4 address ("127.0.0.1"
 * when none). */
QZ_API const char* ini_get_instance_addr(void);
/* REDO_UNTIL_LSN as an unsigned number; 0 for an empty text or one with
 * anything but digits (or more than 64 bits). */
QZ_API u64 ini_get_redo_until_lsn(void);
/* mask AND LOG_IN_SHOW_DEBUG. */
QZ_API u32 ini_get_log_in_show_debug(u32 mask);
/* 1 when the caller's stack lies at least the worker stack limit away from
 * stack_base, else 0. */
QZ_API i32 ini_check_work_thrd_stack_overflow(const void* stack_base);
/* "MP" 1, "BP" 2, "SP" 3, "BS" 4 ignoring case; anything else (NULL too) 0. */
QZ_API i32 ini_get_dpc_mode_by_name(const char* name);
/* Keeps the low byte, stores it as DPC_SWITCH_FLAG (ini_set_value) and logs
 * a change.  Halts when the parameter mutex fails. */
QZ_API void ini_set_dpc_switch_flag(u32 flag);

/* DPC role predicates: 1 when DPC_MODE is one of the modes the name gives
 * (sys any non-zero; mp 1, bp 2, sp 3, bs 4), else 0. */
QZ_API i32 is_dpc_sys(void);
QZ_API i32 is_dpc_mp(void);
QZ_API i32 is_dpc_bp(void);
QZ_API i32 is_dpc_sp(void);
QZ_API i32 is_dpc_bs(void);
QZ_API i32 is_dpc_sp_or_bp(void); /* 2, 3 and 4 */
QZ_API i32 is_dpc_sp_or_bs(void);
QZ_API i32 is_dpc_sp_or_mp(void);
QZ_API i32 is_dpc_sp_or_mp_or_bs(void);
QZ_API i32 is_dpc_bp_or_bs(void);
QZ_API i32 is_dpc_bp_or_mp(void);
QZ_API i32 is_dpc_bp_or_mp_or_bs(void);
QZ_API i32 is_dpc_mp_or_bs(void);

/* MySQL strictness: 0 unless COMPATIBLE_MODE is 4; then 1 unless the
 * strictness bit named (1 fault tolerance, 2 illegal varchar digits, 4
 * division by zero, 8 char casts, 16 charn casts) is set in the session's,
 * else the connection's, else the MY_STRICT_TABLES setting. */
QZ_API i32 ini_is_mysql_fault_tolerant(struct qzenv* env);
QZ_API i32 ini_is_mysql_fault_tolerant_tenant(struct qzenv* env);
QZ_API i32 ini_is_mysql_illegal_varchar_cast_digit(struct qzenv* env);
QZ_API i32 ini_is_mysql_div_zero(struct qzenv* env);
QZ_API i32 ini_is_mysql_cast_char_compatible(struct qzenv* env);
QZ_API i32 ini_is_mysql_cast_charn_compatible(struct qzenv* env);
/* 1 when COMPATIBLE_MODE is 2 and ORA_DATE_FMT is 1. */
QZ_API i32 ini_enable_oracle_date_fmt(void);
/* 0 when CHAR_CHECK_INTEGRATED is 0, else ini_mbstr_get_incmp_flag_low. */
QZ_API i32 ini_mbstr_get_incmp_flag(struct qzenv* env);
/* 2 when COMPATIBLE_MODE is 7, else 1. */
QZ_API i32 ini_mbstr_get_incmp_flag_low(void);

/* Monitoring and plan caching switches: 1 or 0. */
QZ_API i32 ini_enable_monitor_bp(void);         /* ENABLE_MONITOR and ENABLE_MONITOR_BP both 1 */
QZ_API i32 ini_enable_monitor_sync_event(void); /* ENABLE_MONITOR is 1 */
QZ_API i32 ini_enable_monitor_time(void);       /* ENABLE_MONITOR is 1 */
QZ_API i32 ini_enable_monitor_sql_exec(struct qzenv* env); /* and the session's MONITOR_SQL_EXEC */
QZ_API i32 ini_dyn_sql_can_cache(void);         /* USE_PLN_POOL and DYN_SQL_CAN_CACHE */
QZ_API i32 ini_vpd_can_cache(void);             /* USE_PLN_POOL and VPD_CAN_CACHE */
QZ_API i32 ini_enable_pln_presearch(struct qzenv* env); /* USE_PLN_POOL and bit 0 of ENABLE_PLN_PRESEARCH */

/* Parallel policy of the session, else of the connection, else
 * PARALLEL_POLICY. */
QZ_API u32 ini_get_parallel_policy_by_env(struct qzenv* env);
/* 1 when the low two bits of the policy are 1 or 2. */
QZ_API i32 is_lpq(u32 policy);
QZ_API i32 is_lpq_by_env(struct qzenv* env);
/* 0 on a DPC node, else bit 2 of the policy. */
QZ_API i32 is_new_lpq(u32 policy);
QZ_API i32 is_new_lpq_by_env(struct qzenv* env);
/* 1 on a DPC node; else 0 when host hook 30 answers 1; else is_new_lpq_by_env. */
QZ_API i32 is_trx_pll_validate_by_env(struct qzenv* env);
/* 0 when bit 0 of HP_DDL_LOCK_MODE is clear or MPP_INI is 1; else 1 for
 * policy 0, else whether the node is a DPC node. */
QZ_API i32 ini_is_hp_ddl_lock_mode_low(struct qzenv* env, u32 policy);
QZ_API i32 ini_is_hp_ddl_lock_mode(struct qzenv* env);
/* Redo thread counts. */
QZ_API u32 ini_get_real_redos_parallel_num(struct qzenv* env);
QZ_API u32 ini_get_real_redos_recv_pll_num(struct qzenv* env);
QZ_API u32 ini_get_max_redos_parallel_num(struct qzenv* env);
QZ_API u32 ini_get_real_redo_recv_pll_num(struct qzenv* env);
/* 1 when the parameter travels between the nodes of this cluster (DPC node:
 * sync bit 0; shared-storage cluster: sync bit 1; fixed rows never), else 0. */
QZ_API i32 ini_get_sync_level(struct qzenv* env, u32 index);
/* pages, or pages / QZX_NODE (512 / QZX_NODE when that is 0) on a
 * shared-storage cluster unless `whole` is set. */
QZ_API u32 ini_max_scan_pages_get(struct qzenv* env, u32 pages, i32 whole);

/* Time-outs in seconds. */
QZ_API u32 ini_rlog_write_timeout_get(struct qzenv* env);
QZ_API u32 ini_calc_suspend_time(struct qzenv* env, i32 for_redo);
QZ_API u32 ini_get_async_suspend_timeout(struct qzenv* env);
/* Brings CONN_HEART_BEAT_INTERVAL and _TIMEOUT into line (a time-out of at
 * least three intervals, both or neither 0) through ini_set_value.
 * Returns 0. */
QZ_API i32 ini_check_heart_beat(struct qzenv* env);
/* EXTERNAL_CIPHER_ID or 2052, EXTERNAL_HASH_ID or 4608 when 0. */
QZ_API u32 ini_get_external_cipher_id_for_backup(struct qzenv* env);
QZ_API u32 ini_get_external_hash_id_for_backup(struct qzenv* env);
/* Returns when SYS_DEBUG_FLAG is below `level`, else halts with the message
 * and code. */
QZ_API void sys_debug_assert_fault_ex(struct qzenv* env, const char* message, i32 code, i32 level);
/* Terminal title with the parameter-file path and port; a title with the
 * host name.  Console output, silent unless enabled. */
QZ_API void ini_show_title_and_port(void);
QZ_API void ini_clear_title_and_port(void);
/* ASM host of a registry group through host hooks 41, 42 and 37: is_asm 0,
 * host empty (at least 129 bytes) and port -1 first; returns 0 or the
 * endpoint read's negative code. */
QZ_API i32 cfg_get_asm_host_from_dcr(struct qzenv* env, const char* name, i32 seqno, i32* is_asm, char* host,
                                     i32* port);
/* Node count and state of the database group of QZDCR_SEQNO through hooks
 * 44 and 43: count 1 and state 0 first; returns 0 or EC_INVALID_EP_ID. */
QZ_API i32 cfg_get_db_from_dcr_by_instname(struct qzenv* env, const char* name, u32* count, u32* state);
/* Fills 13 bytes with a fixed pattern. */
QZ_API void cfg_rand_data(u8* buffer);

/* ---- Defaults --------------------------------------------------------------- */

/* Fills a record copy with the default of every row: the constants of the
 * catalogue, the DPC-dependent values (dpc_mode non-zero: PARALLEL_POLICY 1,
 * LPQ_MOTION_FACTOR 2.0, ENHANCED_BEXP_TRANS_GEN 7, MERGE_OPT_FLAG 0 and
 * QUERY_INFO_BITS 1, which is left alone otherwise), INHERIT_PRIV_MODE 0
 * for the creation tool (tool_switch 1), REDOS_BUF_SIZE 128 with a RAFT
 * member, TEMP_SIZE and PAGE_TAIL_SIZE from the current record's page
 * settings, and the small- and large-table thresholds from the record's
 * BUFFER.  Rows without a default (paths, keys, address lists, ...) keep
 * what the record held; once the system page has been loaded its security
 * parameters keep theirs too.  The long-text rows are emptied.  No lock.
 * Halts as ini_get_def_page_tail_size. */
QZ_API void ini_set_default_value_low(struct ini_info* record, u32 dpc_mode, i32 tool_switch);
/* ini_set_default_value_low(record, DPC_MODE read by ini_get_value2, 0). */
QZ_API void ini_set_default_value(struct qzenv* env, struct ini_info* record);
/* ini_set_default_value into the default record, then the file record. */
QZ_API void ini_set_default_value_for_init(struct qzenv* env);
/* Default page tail bytes: checksum policy 0 or a 4096-byte page: hash + 8;
 * else with n = page / 4096, (n + 2) * 4 for hash 0, else n * hash + 8.  A
 * cipher id of 5000 or more is looked up; its tail is rounded up to the
 * cipher's block when it keeps its key (mode 'A') or SEC_PRIV_MODE is 4.
 * page_size -1 takes all four values from the current record.  Halts
 * ("fail to load external cipher", -2183) when that cipher is unknown. */
QZ_API u32 ini_get_def_page_tail_size(i32 page_size, i32 checksum_policy, i32 hash_size, i32 cipher_id);

/* ---- Configuration-file lines ------------------------------------------------ */

/* 1 for LF, 2 for CR (taken as the first byte of CR LF), else 0. */
QZ_API u32 ini_is_newline(const char* byte);
/* Cuts the next line of a file image (not NUL-terminated, `size` bytes)
 * from `pos` into `line` (limit + 1 bytes): leading blanks and tabs are
 * skipped and count against `limit`.  Returns 1 when a line end ended the
 * line, else 0 (limit reached, or the image ended); `line` always holds the
 * bytes copied, NUL-terminated.  `next` receives where the next call
 * starts: past the line end (CR LF two bytes, a lone CR or LF one), past
 * the rest of an overlong line, or `size`.  Never reads at or past
 * image[size]. */
QZ_API i32 ini_read_line(const char* image, u32 pos, char* line, u32 limit, u32* next, u32 size);
/* 1 when the line holds only blanks or its first other byte is ";" or "#". */
QZ_API i32 ini_is_empty_line(const char* line);
/* Splits "name = value": the name is everything before the first "="
 * less trailing blanks; an unquoted value ends at ";" or "#" and loses
 * trailing blanks; a value opening with ' runs to the next single ' ('' is
 * one quote; the rest of the line is ignored).  Returns 1 with both texts,
 * else 0 (no "=", "=" first, nothing after "=", an unclosed quote).  A
 * value that is empty (a comment right after "=", or a lone ') gives 1.
 * `name` and `value` are emptied first and must hold strlen(line) + 1
 * bytes. */
QZ_API i32 ini_decode_line(const char* line, char* name, char* value);
/* The smallest prime not below n for n above 3, n itself for n up to 3;
 * 0 above the largest 32-bit prime. */
QZ_API u32 ini_find_prime(u32 n);
/* Copies into `dest` the path from its last "/" on (the slash kept), or
 * the whole path; returns 0.  `dest` must hold strlen(path) + 1 bytes. */
QZ_API i32 ini_path_get_name(const char* path, char* dest);

/* ---- Other sectioned configuration files ------------------------------------ */

#define OTHER_INI_N_KEYS 336

/* One key of the other configuration files. */
typedef struct other_ini_desc {
  const char* name;     /* upper case */
  u64 type;             /* 0 integer, 1 text */
  u64 max;
  u64 min;
  const char* line_fmt; /* printf template of the key's line in its file */
} other_ini_desc;

/* The keys of every other configuration file, grouped by file. */
QZ_API_DATA other_ini_desc other_ini_alter_array[OTHER_INI_N_KEYS];

/* Row of the key named `key` ignoring ASCII case (the first row when two
 * match); -1 for NULL, an empty or an unknown key. */
QZ_API i32 ini_get_other_ini_array_index(const char* key);
/* The row of an index (index < OTHER_INI_N_KEYS required). */
QZ_API other_ini_desc* ini_get_other_ini_info_by_index(u32 index);
/* Reads a sectioned configuration file and hands every section header and
 * key line to the handlers of the module owning file type `type` (1 link,
 * 2 archive, 3 MPP, 4 and 5 any file (ignored), 6 timer, 9 and 10 the
 * creation tool, 18 monitor, 19 watcher, 20 and 21 registry, 22 cluster
 * services monitor, 23 DFS, 24 MP, 25 threads, 26 group monitor, 27
 * RADIUS, 28 assistant, 29 network server, 30 and 31 the callbacks of
 * `target`).  `target` is handed to the handlers.  Returns 0, or -140 (the
 * file cannot be opened: "Can not open ini file %s!"), -503, -4601 (read
 * error), -803 (a bad or refused section name, a type without handlers or
 * an unknown type), -802 (a monitor key out of place) or a handler's
 * negative code; a failure after loading is reported with its line
 * ("Read ini file(%s) error in line %d, code(%d)", lines counted from 1).
 * Pushes its errors on the session's stack. */
QZ_API i32 ini_read_other_info_for_posix_low(struct qzenv* env, const char* path, u32 type, void* target);
/* The same with no target. */
QZ_API i32 ini_read_other_info_for_posix(struct qzenv* env, const char* path, u32 type);
/* 1 and the name (`name` holds strlen(line) + 1 bytes) when the line is a
 * section header "[name]" followed by nothing but blanks and an optional
 * ";" or "#" comment, the name's outer spaces removed; an empty name or
 * one over 128 characters is returned empty with 1.  Else 0. */
QZ_API i32 ini_decode_subname(const char* line, char* name);
/* Timer-file line: 1 with the key (before the first "=", trailing blanks
 * and tabs cut) and the value (after "=" and blanks, up to "#", trailing
 * blanks and tabs cut; ";" and quotes are plain bytes), else 0.  Buffers
 * hold strlen(line) + 1 bytes. */
QZ_API i32 ini_decode_line_ex(const char* line, char* key, char* value);
/* Splits `count` blank-separated words into words[i] (128 bytes each).
 * Fewer words are accepted when exactly three were read or LLOG_INI is 2;
 * after the last word only blanks and a ";" or "#" comment may follow.
 * 0, or -803 (also for a word of 128 characters or more), pushed on the
 * session's stack. */
QZ_API i32 ini_decode_line_to_str_array(struct qzenv* env, const char* text, u32 count, char** words);
/* The same for one word (128 bytes); an empty text gives an empty word. */
QZ_API i32 ini_decode_line_to_str(struct qzenv* env, const char* text, char* word);
/* 1 when the text, trailing spaces removed in place, is decimal digits,
 * optionally after "0x" or "0X"; else 0. */
QZ_API i32 ini_is_integer(char* text);

/* ---- Address allow and deny lists ------------------------------------------- */

/* One address or network of INVITED_IP / EXCLUDED_IP (32 bytes). */
typedef struct ini_ip_entry {
  u64 address;     /* IPv4: the four bytes in network order as a 32-bit value;
                      IPv6: pointer to a 16-byte block (network order) the entry owns */
  u64 prefix_kind; /* low bits the prefix length (0: a single address); bit 24 set for IPv6 */
  struct ini_ip_entry* prev;
  struct ini_ip_entry* next;
} ini_ip_entry;

/* A list in the order of its text. */
typedef struct ini_ip_lst {
  u32 count;
  ini_ip_entry* head;
  ini_ip_entry* tail;
} ini_ip_lst;

#define INI_IP_ENTRY_IPV6 (1u << 24)

/* A list of names (tables to preload, file-name patterns, databases to
 * exclude, directories open to file access) in the order they were read. */
typedef struct ini_name_node {
  char* name;  /* heap copy; NULL in the "set but unusable" directory node */
  u64 len;     /* 0, or (u64)-1 in that node */
  struct ini_name_node* prev;
  struct ini_name_node* next;
} ini_name_node;

typedef struct ini_name_lst {
  u32 count;
  ini_name_node* head;
  ini_name_node* tail;
} ini_name_lst;

/* Parses a list text: entries separated by "," (one trailing "," allowed),
 * each an IPv4 or IPv6 address, optionally "/" and a prefix (1..30 for
 * IPv4, 1..127 for IPv6; the address must be the network's); spaces around
 * an entry are ignored, leading zeros of dotted groups dropped, an IPv6
 * zone ("%...") ignored.  On success builds a new list into `list` (the old
 * one is destroyed) and copies the text into `slot` (129 bytes or more);
 * either may be NULL.  An empty text empties both.  Returns 0, -2158 (a bad
 * or empty entry, an entry or accepted text over 128 bytes) or -503; on
 * failure slot and list are unchanged.  Errors are pushed on the session's
 * stack. */
QZ_API i32 ini_invited_excluded_ip_validate(struct qzenv* env, const char* text, char* slot, ini_ip_lst* list);
/* Splits one entry of `len` bytes into the normalised address (as above)
 * and the prefix text (empty without "/"); both buffers hold len + 1 bytes.
 * 0, or -2158 for an empty address part. */
QZ_API i32 ini_ip_cidr_split(struct qzenv* env, const char* entry, u32 len, char* address, char* prefix);
/* Parses an address and prefix text and, when entry is given, fills its
 * address and prefix fields (allocating the IPv6 block).  0, -2158 or -503. */
QZ_API i32 ini_ip_tobytes(struct qzenv* env, const char* address, const char* prefix, ini_ip_entry* entry);
/* Deep copy of source into target (whose old entries are destroyed) on
 * success; 0, or -503 with target unchanged. */
QZ_API i32 ini_ip_lst_copy(struct qzenv* env, const ini_ip_lst* source, ini_ip_lst* target);
/* Frees every entry and empties the list; NULL does nothing. */
QZ_API void ini_ip_lst_destroy(ini_ip_lst* list);

/* ---- Validation ------------------------------------------------------------------ */

/* One row of the slot-overlap check (ini_check_ini_info_t). */
typedef struct ini_info_check_entry {
  u32 index;
  const char* name;
  u32 offset;
} ini_info_check_entry;

/* Bytes of the message buffer of the password checks. */
#define INI_PWD_MSG_SIZE 512

/* Start-up cross-checks of the current record: illegal NLS date and time
 * formats are emptied (a console and event-log warning, never a failure);
 * UTHR_FLAG 1 lowers TASK_THREADS and WORKER_THREADS to 64; SVR_LOG 2
 * needs SVR_LOG_FILE_NUM 2 or more (else 5); HASH_ACTIVE_TRX_VIEW below 10
 * becomes 0; DFS_INI forces its companions and needs a DFS path; MAX_SEND_WR
 * is brought below MAX_RECV_WR and CQ_MOD below MAX_SEND_WR.  Returns 0, or
 * -803 (pushed, with a console message) for an INSTANCE_NAME not of 1 to 16
 * bytes, DW_PORT with DCR_PATH, a remote archive or MPP_INI without MAL_INI,
 * or a bad DFS_PATH; the checks stop at the first failure. */
QZ_API i32 ini_info_valid(struct qzenv* env);
/* Compiles a non-empty format of kind 0 date, 1 time, 2 timestamp, 3
 * timestamp with zone, 4 time with zone; an illegal one is reported
 * ("ERROR: %s value : %s is illegal!") and the slot emptied. */
QZ_API void ini_info_valid_for_nls_format(struct qzenv* env, i32 kind, char* slot, const char* name);
/* 1 when two catalogue slots overlap (offsets 1 to 3 bytes apart), each
 * pair printed and written as event 644; else 0. */
QZ_API i32 ini_check_ini_info_t(struct qzenv* env);
/* qsort order of ini_info_check_entry by offset: -1 when a's is smaller,
 * else 1. */
QZ_API i32 ini_info_check_compare(const void* a, const void* b);
/* 1 when value is 0 and the row takes a 0 outside its range (RESULT_SET_LIMIT,
 * SESSION_RESULT_SET_LIMIT, TS_SAFE_FREE_EXTENTS, AUDIT_SPACE_LIMIT, DW_PORT,
 * HA_INST_CHECK_PORT, ARCH_SPACE_FREE_THRESHOLD, ELOG_ARCH_TIMEOUT); else 0. */
QZ_API i32 ini_maybe_zero(u32 index, i64 value);
/* Checks a text value for a change of the row: a line feed is refused,
 * then the row's rule (lengths, names, addresses, ciphers, versions).  0 or
 * -838 (pushed, except for LISTEN_IP, SQLTUNE_CATEGORY, DPSVR_INST_NAME,
 * BLOCK_ENCRYPTION_MODE, NLS_NUMERIC_CHARACTERS and RANDOM_CRYPTO). */
QZ_API i32 ini_str_para_is_valid(struct qzenv* env, u32 index, const char* text);
/* The rules of a change by name without storing, under the parameter
 * mutex.  `value` is the integer for integer rows, else a pointer (to the
 * double, or to the text) converted to an integer.  `*scope` (0 memory, 1
 * memory and file, 2 file) is lowered to 0 for a row not in the file; a
 * text change of such a row in the file sets *flag to 1.  An accepted
 * NLS_NUMERIC_CHARACTERS text is cut after its second byte (in place).
 * Returns 0, or (pushed) -3503 scope above 2, -3952 SVR_LOG while SQL logs
 * are forbidden, -839 a static row outside the file, -836 a fixed row
 * outside memory, -838 a bad value. */
QZ_API i32 ini_set_para_value_check_valid(struct qzenv* env, u32* scope, u32 index, i64 value, i32* flag);
/* 1 when the double lies within the row's [min, max]; else event 79 and 0. */
QZ_API i32 ini_check_value(u32 index, double value);
/* -839 (pushed) for a static row changed with a scope other than 2; else 0. */
QZ_API i32 ini_check_memonly(struct qzenv* env, u32 index, u32 scope);
/* Commit-write text: 4 to 128 bytes, one of IMMEDIATE, BATCH, WAIT, NOWAIT,
 * NOTIFY, or IMMEDIATE|BATCH "," WAIT|NOWAIT|NOTIFY (blanks around parts
 * and case ignored).  Writes the mode (0 NOWAIT, 2 NOTIFY, else 1) when
 * mode is given.  0 or -843 (pushed). */
QZ_API i32 ini_commit_write_str_validate(struct qzenv* env, const char* text, i32* mode);
/* Validates, then stores the text in COMMIT_WRITE and its mode in the
 * current record.  0 or -843. */
QZ_API i32 ini_set_commit_write_value(struct qzenv* env, const char* text);
/* The current commit-write mode, derived from COMMIT_WRITE when not yet. */
QZ_API i32 ini_get_commit_write_value(struct qzenv* env);
/* Bit numbers of a mask kind: 31 for kind 1 (SQL_TRACE_MASK), else 13. */
QZ_API u32 ini_get_mask_num(i32 kind);
/* 1 when the text (1 to 128 bytes) is a colon-separated list of distinct
 * bit numbers in 1..limit (the last may be 0 for kinds other than 1;
 * entries before the last have at most two digits); else 0. */
QZ_API i32 ini_check_sql_log_mask(const char* text, i32 kind);
/* The mask of such a list (number n sets bit n - 1), or 1 as soon as an
 * entry is longer than two characters or out of range. */
QZ_API u32 ini_convert_sql_log_mask(const char* text, i32 kind);
/* The SQL-log configuration's mask when SVR_LOG is not 0, else 0 (0
 * without a host). */
QZ_API u32 ini_get_sql_log_mask(void);
/* ALLOWED_CLIENT_VERSIONS: empty, or up to ten comma-separated versions
 * ("V8.1.2.3"); 0, or -838 (pushed; event 639 "Invalid" or "Too many"). */
QZ_API i32 ini_check_allowed_clt_ver(struct qzenv* env, const char* text);
/* One version element of `len` bytes (at most 13): 0 with its packed
 * number in *version and *count raised, else -838. */
QZ_API i32 ini_check_allowed_clt_ver_low(const char* element, u32 len, u32* version, u32* count);
/* Complexity of the system users' passwords given to the creation tool of
 * creation type `type`: two users (SYSDBA, SYSAUDITOR), or for types 5 and 8
 * three (and SYSSSO) or, with GLOBAL_PRIV_FLAG 1, four (and SYSDBO).  0 all
 * valid; the password check's code with *outcome 2, the user's name in
 * `user` (16 bytes) and the message; -11519/-11520/-11521 with *outcome 1
 * when a password is missing; -1 with *outcome 1 when SEC_PRIV_MODE is 2
 * and no block cipher is set.  `msg` holds INI_PWD_MSG_SIZE bytes. */
QZ_API i32 ini_check_eval_validate(struct qzenv* env, i32 type, const char* sysdba, const char* sysauditor,
                                   const char* syssso, const char* sysdbo, char* user, i32* outcome, char* msg);
/* The "please set ..." message for 2, 3 or 4 users; *outcome 1; returns
 * -11519, -11520 or -11521. */
QZ_API i32 ini_pwd_not_set_help(u32 users, const char* rule, i32* outcome, char* msg);
/* 1 when the path (or with dir_part its directory) lies in /tmp, /var/tmp
 * or $TMPDIR (compared without case, as a prefix) after resolving the
 * nearest symbolic link on its way; 0 otherwise (also for a path without
 * "/"). */
QZ_API i32 ini_path_is_os_tmpdir(const char* path, i32 dir_part);

/* ---- Reading the parameter file ---------------------------------------------------- */

/* Reads the parameter file `path` (at most 256 bytes) into `record`, which
 * must be the current copy with file_copy 0 or the file copy with
 * file_copy 1.  With local 1 (or any record but the current copy) the
 * record is first filled with the defaults for dpc_mode and `security`
 * (the creation-tool switch), CONFIG_PATH is set from the file's directory
 * and every row read is marked local; with local 0 rows already marked
 * local are passed over.  Unknown names are passed over; illegal or
 * out-of-range integers take the default, max or min ("Global parameter
 * value of %s is illegal, use %s value!"); doubles are clamped; rows of
 * the file copy not normally in the file are marked until the next read.
 * After the lines: derived values, and for the current copy the path checks
 * and repairs (DPC_MODE becomes dpc_mode).  Returns 0, or (pushed) -6108
 * path too long, -140 cannot open, -104 empty or nothing recognised, -503,
 * -4601, -9401 bad INSTANCE_NAME, -9424 INSTANCE_ADDR over 128 bytes,
 * -3503 bad ISOLATION_LEVEL or DB_FILE_NAME_CONVERT, -915 odd
 * DB_FILE_NAME_CONVERT, -803 a path check.  Key rows are never read. */
QZ_API i32 ini_read_info_for_posix_low(struct qzenv* env, const char* path, struct ini_info* record, i32 file_copy,
                                       i32 dpc_mode, i32 local, i32 security);
/* The same with local 1; a failure also frees the excluded-database and
 * file-access lists. */
QZ_API i32 ini_read_info_for_posix(struct qzenv* env, const char* path, struct ini_info* record, i32 file_copy,
                                   i32 dpc_mode, i32 security);
/* Into the current copy with every switch given. */
QZ_API i32 ini_read_info_for_posix_ex(struct qzenv* env, const char* path, i32 file_copy, i32 dpc_mode, i32 local,
                                      i32 security);
/* Clears the current copy, creates the parameter mutex, fills the default
 * copy and reads the file into the current copy (DPC mode 0, local 1). */
QZ_API i32 ini_read_info_low(struct qzenv* env, const char* path);
/* The start-up road: ini_read_info_low, then the timer, MAL, thread, archive,
 * MPP (-9501 when MPP_INI is on without MAL_INI) and MP files as their
 * parameters ask (through the host's modules), then ini_info_valid.  0 or
 * the first failure, pushed. */
QZ_API i32 ini_read_info(struct qzenv* env, const char* path, i32 flag);
/* Takes a start-up argument "path=<file>" (any prefix of "path" without
 * case before "=", else -103) or "<file>", runs ini_read_info and, with
 * TIMER_INI on, the timer file's check. */
QZ_API i32 qz_ini_path_process(struct qzenv* env, const char* arg, i32 flag);
/* Re-reads the current record's parameter file into the file copy. */
QZ_API i32 ini_read_tmp_ini_info(struct qzenv* env);
/* Copies the current record's parameter-file path (257 bytes). */
QZ_API void ini_get_ini_path(char* buffer);
/* "%s/##qz_<tag>_<seconds>.ini" under CONFIG_PATH, or without a directory
 * when that is empty; `buffer` holds 513 bytes. */
QZ_API void ini_gen_tmp_ini_path(char* buffer, const char* tag);
/* Undoes the in-file marking of the last file-copy read. */
QZ_API void ini_set_infile_value(void);
/* 1 for a fixed or obsolete row. */
QZ_API i32 ini_can_not_modify(const ini_para_desc* row);
/* 1 for the security rows the system page keeps. */
QZ_API i32 ini_is_secini(u32 index);
/* Frees the record's lists and long-text heap buffers (for the current copy
 * those of the file copy too). */
QZ_API void ini_clear_trash(struct ini_info* record);
/* Clear the current record under the mutex, then free the mutex;
 * ini_destroy also tears down the archive, timer and MAL configurations. */
QZ_API void ini_destroy_only_ini(void);
QZ_API void ini_destroy(void);

/* ---- Per-parameter lists and rules --------------------------------------------------- */

/* Appends a copy of a LOAD_HTABLE value to the record's load list: 0 or
 * -503.  ini_load_htab_destroy empties the list. */
QZ_API i32 ini_load_htab_insert(const char* name, struct ini_info* record);
QZ_API void ini_load_htab_destroy(struct ini_info* record);
/* Parses a DB_FILE_NAME_CONVERT value (an even number of comma-separated
 * patterns, each trimmed and at most 256 bytes) onto the list: 0, -3503 (a
 * final comma, a pattern too long: the list is destroyed), -915 (an odd
 * number of patterns) or -503; pushed. */
QZ_API i32 ini_file_name_convert_insert(struct qzenv* env, const char* text, ini_name_lst* list);
QZ_API void ini_file_name_convert_lst_destroy(ini_name_lst* list);
/* The excluded databases: rebuilt from a comma-separated text (pieces of
 * at most 128 bytes, not trimmed); the list; its release; 1 when a name is
 * in it (exact with GLOBAL_STR_CASE_SENSITIVE 1, else without case). */
QZ_API void ini_exclude_db_name_calc(const char* text);
QZ_API ini_name_lst* ini_get_exclude_db_name(void);
QZ_API void ini_get_exclude_db_name_deinit(void);
QZ_API i32 is_exclude_db_name(const char* name);
/* The directories open to file access: built once from a comma-separated
 * text (absolute, valid, not symbolic links; "/" appended; event 687 for
 * each refused piece; a single unnamed node of length -1 when none is
 * usable): 0 or -503 (the list freed).  The _low form adds one piece (1
 * when refused). */
QZ_API i32 ini_file_access_directory_init(const char* text);
QZ_API i32 ini_file_access_directory_init_low(const char* path, u32 len);
QZ_API void ini_file_access_directory_deinit(void);
QZ_API ini_name_lst* ini_get_file_access_directory(void);
/* The five 65-byte cluster check addresses: set the first free one (100
 * when the text is NULL, over 64 bytes or all are taken), read entry k (65
 * bytes out), join the non-empty ones with "/" (out holds 330 bytes). */
QZ_API i32 ini_ha_inst_check_ip_set(struct ini_info* record, const char* text);
QZ_API void ini_ha_inst_check_ip_get(u32 k, char* out);
QZ_API void ini_ha_inst_check_ip_to_str(char* out);
/* Pseudo-column names: stored unless empty, over 128 bytes, ROWID, ROWNUM,
 * SYS_HIDE_COL_TABID or the other pseudo name (without case); 0 or -838. */
QZ_API i32 ini_set_pseudo_trxid_name(struct qzenv* env, struct ini_info* record, const char* name);
QZ_API i32 ini_set_pseudo_phyrowid_name(struct qzenv* env, struct ini_info* record, const char* name);
/* TRACE_PATH = SYSTEM_PATH (CONFIG_PATH for ASM and DFS) "/trace". */
QZ_API void ini_set_trace_default_path(struct qzenv* env);
/* ELOG_ERR_ARR: up to ten comma-separated error codes (75 characters at
 * most) become the event log's error list.  0, a code of the host's
 * converter, or -843 (pushed). */
QZ_API i32 ini_elog_err_arr_init(struct qzenv* env, const char* text);
/* Debug display switches 1..4: switches 1, 2 and 4 take 0 or 1, switch 3
 * a value at most 127 and below MAX_PARALLEL_DEGREE (the session's when
 * `env` has one); another value is -3503 (pushed).  Other switch numbers:
 * nothing, 0. */
QZ_API i32 ini_set_global_dbg_show_info(struct qzenv* env, u32 which, u32 value);
/* The switch's word for 1..4, else 0. */
QZ_API u32 ini_get_global_dbg_show_info(u32 which);
/* Keeps the host's list of rows a shared-storage cluster forbids (the
 * array stays the caller's); ini_rac_forbid_ini: 1 when the row is in it. */
QZ_API void ini_rac_forbid_set(u16 count, const u32* rows);
QZ_API i32 ini_rac_forbid_ini(u32 index);
/* Stores MEMORY_LEAK_CHECK's current value (one aligned store; callable
 * with the parameter mutex held): 0 to 1 switches heap registration on
 * first (mem_heap_info_reinit), 1 to 0 switches it off after the store.
 * Returns 0. */
QZ_API i32 ini_set_mem_leak_check(struct qzenv* env, u32 index, i32 value);
/* Parallel policy of a record: bit value 4 of PARALLEL_POLICY is cleared
 * when ENABLE_ECS, MPP_INI, MPP_FILE_INI or DFS_INI is set or DPC_MODE is
 * not 0; a remaining bit 4 outside a DPC system sets LPQ_MOTION_FACTOR 2.0;
 * outside a DPC system SQC_GI_NUM_PER_TAB is at least 2.  Returns 0. */
QZ_API i32 ini_adjust_parallel_policy_value(struct ini_info* record);
/* PTX_ROLLBACK values the reader takes as read although above the row's
 * maximum (a band its consumer gives a meaning). */
#define INI_PTX_ROLLBACK_BAND_LO 100000u
#define INI_PTX_ROLLBACK_BAND_HI 101000u

/* ---- Change by name and whole-file rewrite ------------------------------------------ */

/* The text of a generated parameter file (os_malloc buffer, `len` bytes,
 * not terminated); the caller frees `data` with os_free. */
typedef struct ini_text {
  char* data;
  u32 len;
  u32 cap;
} ini_text;

/* Appends the whole parameter-file text generated from the file copy to
 * `out` (start with {NULL, 0, 0}): the header, then the rows marked local,
 * in the file and not obsolete, class by class in index order, each through
 * its line template (rows of in-file state 2 equal to their default left
 * out; a CTL_PATH line per registered control file).  A text goes quoted
 * ('' for a quote) where the reader's line decoder would change it (a
 * comment sign ';' or '#', blanks at an end, an opening quote), so that it
 * reads back as it is.  `mem` is not used.  0, -503 (pushed), or -803
 * (pushed) for a text no line gives back: one holding a line end, or whose
 * line would pass the 4,095 characters the reader takes. */
QZ_API i32 ini_gen_ini_cache_in_mem(struct qzenv* env, void* mem, ini_text* out);
/* Rewrites the existing file at `path` with the generated text (file copy
 * refreshed first), safely: a new file beside it is written, flushed and
 * renamed over it.  0, or (pushed) -140 no such file, a file-copy read
 * error, -503, -803 a text no line gives back (as ini_gen_ini_cache_in_mem;
 * nothing written), the code of the reader or -803 of the start's checks
 * when the text would not start (see ini_set_para_value; nothing written),
 * -4548 the new file could not be written (the old stays). */
QZ_API i32 ini_gen_tmp_ini_file(const char* path);
/* Changes a parameter by name with scope 0 (memory), 1 (memory and file)
 * or 2 (file only); `value` is the integer, or a pointer to the double or
 * the text converted to an integer.  The rules of
 * ini_set_para_value_check_valid apply (SVR_LOG while SQL logs are
 * forbidden: 0, nothing changed).  Scopes 1 and 2 rewrite the parameter
 * file safely after writing "qz.ini.qzbak" beside it the same way; a
 * failed write leaves the old file byte for byte and no new file.  Returns
 * 0, or (pushed) -3503, -837 unknown name, -836, -838, -839, -503, -523 (the
 * backup or the file could not be written), -803 (a text of the file copy
 * no line gives back, see ini_gen_ini_cache_in_mem; nothing written), a
 * file-copy read error or a host hook's error.  Before anything is
 * written the new text is read as a start reads the file, with the
 * start's checks on the record (an instance name of 1 to 16 characters,
 * settings that exclude each other), and the changed value must read back
 * as set (the instance name in any case): else the reader's code (-9401 an
 * instance name it refuses, -915 / -3503 a DB_FILE_NAME_CONVERT list it
 * refuses) or -803, the file and its backup kept byte for byte.  Holds the
 * parameter mutex. */
QZ_API i32 ini_set_para_value(struct qzenv* env, u32 scope, const char* name, i64 value);
/* Get by name: source 1 the file copy (re-read first; a row not in the file
 * is -3503 except the security rows), other sources the current copy.  0,
 * or (pushed) -837 unknown, -3503 another type.  Hold the parameter mutex. */
QZ_API i32 ini_get_para_value(struct qzenv* env, const char* name, i32 source, i32* out);
QZ_API i32 ini_get_para_double_value(struct qzenv* env, const char* name, i32 source, double* out);
/* Texts: source 1 the file copy's text when the row is in the file, else
 * the current text; source 2 the current text; other sources -3503.  The
 * key rows (GLOBAL_SVR_KEY, GLOBAL_DB_KEY, DB_BLOCK_ENC_KEY, RLOG_ENC_KEY,
 * GLOBAL_HMAC_KEY) are refused with -3503, as is a text over 32,766 bytes.
 * `dest` holds 32,767 bytes. */
QZ_API i32 ini_get_para_string_value(struct qzenv* env, const char* name, i32 source, char* dest);

/* ---- Session parameter values ----------------------------------------------------- */

/* A session block has the layout of the parameter record; it belongs to
 * its session and is written without a lock.  The index setters store at
 * the row's offset only for session-level rows of the matching type (other
 * rows: nothing); with `file_flag` 0 they store into the file record too
 * (the caller holds the parameter mutex).  SQLTUNE_CATEGORY and
 * BLOCK_ENCRYPTION_MODE are 129-byte inline areas (128 bytes and a NUL). */
/* 1 when the row's kind is 3 or 4 (session-level), else 0. */
QZ_API i32 ini_is_sess_para(u32 index);
QZ_API void ini_set_sess_value_ex(struct qzenv* env, struct ini_info* block, u32 index, i32 value, i32 file_flag);
/* ini_set_sess_value_ex with file flag 1 (the block only). */
QZ_API void ini_set_sess_value(struct qzenv* env, struct ini_info* block, u32 index, i32 value);
QZ_API void ini_set_sess_value_double_ex(struct qzenv* env, struct ini_info* block, u32 index, i32 file_flag,
                                         double value);
QZ_API void ini_set_sess_value_double(struct qzenv* env, struct ini_info* block, u32 index, double value);
/* The two inline rows: the area is cleared and at most 128 bytes of `text`
 * copied (NULL copies nothing); another session text row stores the text
 * pointer itself. */
QZ_API void ini_set_sess_value_string_ex(struct ini_info* block, u32 index, const char* text, i32 file_flag);
QZ_API void ini_set_sess_value_string(struct ini_info* block, u32 index, const char* text);
/* The block's value at the row's offset (index < 1144 required). */
QZ_API i32 ini_get_sess_value(struct ini_info* block, u32 index);
QZ_API double ini_get_sess_value_double(struct ini_info* block, u32 index);
/* The block's inline text for the two inline rows; for any other row the
 * current record's text (not a session value). */
QZ_API char* ini_get_sess_value_string(struct ini_info* block, u32 index);
/* Writes the current DDL_AUTO_COMMIT under the parameter mutex. */
QZ_API void ini_set_sess_para_value(i32* out);
/* By name: each takes the parameter mutex around the look-up and the copy
 * and pushes its failure under its own name; a failure changes nothing.
 * The integer setter first runs host hook 29 (unless the session's pre-set
 * switch is on), which may rewrite the value; its negative result is
 * returned, otherwise its result is the call's.  Then: -837 unknown name,
 * -842 not session-level, -838 not an integer row or outside [min, max]
 * (0 passes for the rows ini_maybe_zero names). */
QZ_API i32 ini_set_sess_ini_para_value(struct qzenv* env, void* session, struct ini_info* block, const char* name,
                                       i64 value, i32 file_flag);
/* Texts: -837, -842, -838 for a non-text row or a text over 128 bytes. */
QZ_API i32 ini_set_sess_ini_para_value_string(struct qzenv* env, struct ini_info* block, const char* name,
                                              const char* text, i32 file_flag);
/* Doubles: -837, -6803 not a double row, -842, -843 outside [min, max]. */
QZ_API i32 ini_set_sess_ini_para_value_double(struct qzenv* env, struct ini_info* block, const char* name,
                                              i32 file_flag, double value);
/* Getters: -837, -842, -838 when the row is of another value type.  The
 * text getter copies at most 128 bytes and a NUL into `out` (129 bytes). */
QZ_API i32 ini_get_sess_ini_para_value(struct qzenv* env, struct ini_info* block, const char* name, i32* out);
QZ_API i32 ini_get_sess_ini_para_value_double(struct qzenv* env, struct ini_info* block, const char* name,
                                              double* out);
QZ_API i32 ini_get_sess_ini_para_value_string(struct qzenv* env, struct ini_info* block, const char* name,
                                              char* out);
/* Sets the block's value to the environment's current value (the tenant's
 * when it has one): -837, -842. */
QZ_API i32 ini_reset_sess_ini_para_value(struct qzenv* env, struct ini_info* block, const char* name);

/* ---- Tenant parameter copies --------------------------------------------------------- */

/* The process-wide tenant cache holds one copy per tenant id (0 is never
 * an id); a copy holds the parameters its tenant overrides as value nodes
 * (kind 1 file value, any other kind current value), per kind in a list
 * (insertion order) and a hash table by row index.  Copies and nodes come
 * from the cache's pool "INI_TENANT CACHE".  Lock order: the cache mutex
 * before a copy's mutex.  `_low` forms take no lock.  A missing cache or
 * copy is not an error: the accessors then read the process-wide record. */
struct ini_tenant_cache;
struct ini_tenant_t;
struct ini_tenant_node_t;

/* Once: the pool, the hash table of copies (4096 entries) and the cache
 * mutex; -503 (and a console line) when the pool cannot be made; later
 * calls return 0. */
QZ_API i32 ini_tenant_sys_init(struct qzenv* env);
/* Frees every copy, the table, the mutex and the pool; afterwards every
 * find answers NULL. */
QZ_API void ini_tenant_sys_deinit(struct qzenv* env);
QZ_API struct ini_tenant_cache* ini_tenant_sys_get(void);
/* Lock and unlock the cache mutex, or a copy's (a dead owner is logged and
 * repaired; another lock failure halts; an unlock failure is logged). */
QZ_API void ini_tenant_sys_enter(void);
QZ_API void ini_tenant_sys_leave(void);
QZ_API void ini_tenant_enter(struct ini_tenant_t* tenant);
QZ_API void ini_tenant_leave(struct ini_tenant_t* tenant);
QZ_API void ini_tenant_mutex_create(struct ini_tenant_t* tenant);
QZ_API void ini_tenant_mutex_free(struct ini_tenant_t* tenant);
/* The copy of a tenant id, or NULL (also before init); the second form
 * under the cache mutex. */
QZ_API struct ini_tenant_t* ini_find_tenant_ini_low(u16 id);
QZ_API struct ini_tenant_t* ini_find_tenant_ini(u16 id);
/* A new empty copy, not yet in the cache; NULL when the pool is exhausted
 * (or before init). */
QZ_API struct ini_tenant_t* ini_tenant_ini_allc(struct qzenv* env, u16 id);
/* Under the cache mutex: append to the cache list and its hash chain, or
 * unlink from both.  Return 0. */
QZ_API i32 ini_tenant_ini_add(struct ini_tenant_t* tenant);
QZ_API i32 ini_tenant_ini_remove(struct ini_tenant_t* tenant);
/* The existing copy, else a new one added to the cache; NULL before init.
 * `*code` gets 0, or -503 (NULL) when the copy cannot be made. */
QZ_API struct ini_tenant_t* ini_find_tenant_ini_with_alloc(struct qzenv* env, u16 id, i32* code);
/* A duplicate of every node of both lists (under the source's mutex, in
 * list order) in a new copy that is not in the cache; NULL when the pool
 * is exhausted (nothing is left behind). */
QZ_API struct ini_tenant_t* ini_tenant_ini_cpy(struct qzenv* env, struct ini_tenant_t* tenant);
/* keep_in_cache 0: unlinks from the cache first.  Frees the nodes, the
 * tables, the mutex and the copy.  NULL: nothing. */
QZ_API void ini_tenant_ini_free(struct qzenv* env, struct ini_tenant_t* tenant, i32 keep_in_cache);
/* The node of a row and kind whose owner id equals the copy's id (a node
 * of another owner is never returned), or NULL; the second form under the
 * copy's mutex. */
QZ_API struct ini_tenant_node_t* ini_find_tenant_ini_node_low(struct qzenv* env, u32 index, u32 kind,
                                                              struct ini_tenant_t* tenant);
QZ_API struct ini_tenant_node_t* ini_find_tenant_ini_node(struct qzenv* env, u32 index, u32 kind,
                                                          struct ini_tenant_t* tenant);
/* A node from the pool; the value read from `src` by type (0 an i64, 1 a
 * double, 2 a text of at most 256 characters).  NULL when exhausted. */
QZ_API struct ini_tenant_node_t* ini_tenant_ini_node_allc(struct qzenv* env, u32 index, i16 type, u32 kind,
                                                          const void* src, i16 owner);
/* A new node with the fields and values of `node`, links cleared. */
QZ_API struct ini_tenant_node_t* ini_tenant_ini_node_cpy_with_allc(struct qzenv* env,
                                                                   const struct ini_tenant_node_t* node);
/* Append to the list of the node's kind and push on its hash chain (0);
 * unlink from both, freeing the node when free_flag is 1 (0). */
QZ_API i32 ini_tenant_ini_node_add_low(struct ini_tenant_t* tenant, struct ini_tenant_node_t* node);
QZ_API i32 ini_tenant_ini_node_remove_low(struct qzenv* env, struct ini_tenant_t* tenant,
                                          struct ini_tenant_node_t* node, i32 free_flag);
/* Give a node back to the pool (NULL: nothing); the second form under the
 * copy's mutex when a copy is given. */
QZ_API void ini_tenant_ini_node_free_low(struct qzenv* env, struct ini_tenant_node_t* node);
QZ_API void ini_tenant_ini_node_free(struct qzenv* env, struct ini_tenant_t* tenant, struct ini_tenant_node_t* node);
/* Under the copy's mutex: sets the row's value of that kind (a new node,
 * or the existing node's value of the type; types other than 0..2 change
 * nothing) and returns a duplicate the caller frees with
 * ini_tenant_ini_node_free.  NULL with the copy unchanged and -503 pushed
 * when the pool is exhausted; NULL for a NULL copy. */
QZ_API struct ini_tenant_node_t* ini_tenant_mod_ini_mem(struct qzenv* env, u32 index, i16 type, u32 kind,
                                                        const void* src, struct ini_tenant_t* tenant);
/* Under the copy's mutex: removes the row's node of that kind and returns
 * a duplicate of it; NULL when there is none (or no room for the
 * duplicate, the node then stays). */
QZ_API struct ini_tenant_node_t* ini_tenant_clear_ini_mem(struct qzenv* env, u32 index, u32 kind,
                                                          struct ini_tenant_t* tenant);
/* The environment's tenant copy (qzenv.tenant). */
QZ_API struct ini_tenant_t* ini_qzenv_attr_get_tenant_ini(struct qzenv* env);
/* id 0 detaches; the id already attached: nothing; else the tenant's copy
 * (made when missing) is attached, or NULL when it cannot be had. */
QZ_API void ini_qzenv_attr_set_tenant_ini(struct qzenv* env, u16 id);
/* The node of the environment's copy, NULL without a copy. */
QZ_API struct ini_tenant_node_t* ini_qzenv_attr_get_tenant_ini_node(struct qzenv* env, u32 index, u32 kind);
/* Sets the environment's session; on a DPC MP node with DPC_TENANCY on
 * also attaches the tenant of the session's tenant context (none, or a
 * NULL session: detaches).  Elsewhere the tenant copy stays as it was. */
QZ_API void ini_qzenv_attr_set_sess_ex(struct qzenv* env, void* session);
/* Session and tenant copy become NULL. */
QZ_API void ini_qzenv_attr_reset_sess(struct qzenv* env);
/* 1 when a tenant may not override the row (security rows, creation-tool
 * options and 66 further rows), else 0. */
QZ_API i32 ini_is_dpc_tenant_forbid_ini(u32 index);

/* ---- System page of a database ---------------------------------------------------- */

/* The system information decoded from page 4 of the system file.  The key
 * fields hold key material; wipe a record before its memory is reused. */
typedef struct ini_sysinfo {
  u32 case_sensitive;
  u8 charset;
  u32 usbkey_flag;
  u32 ext_cipher_id;
  u32 ext_hash_id;
  char ext_crypto_name[132]; /* at most 131 bytes and a NUL */
  u32 priv_flag;
  u8 page_check;             /* ENABLE_PAGE_CHECK of the page (byte 516) */
  u32 blank_pad_mode;
  u32 char_fix_storage;
  u32 sql_log_forbid;
  u32 secur_flag;
  i32 page_check_id;
  u16 db_enc_extend_size;
  u16 page_check_hash_size;
  u16 page_tail_size;
  u32 pers_magic;
  u32 db_magic;
  u8 svr_key[128];
  u32 svr_key_len;
  u8 db_key[128];
  u32 db_key_len;
  u8 rlog_key[128];
  u32 rlog_key_len;
  u32 rlog_enc_id;
  u8 block_key[128];
  u32 block_key_len;
  u32 block_enc_id;
  u32 page_enc_slice_size;
  u32 opaque1;
  u32 opaque2;
  u8 opaque_text[128];
  u32 opaque3;
  i16 time_zone;
  u32 restrict_dba;
  u32 length_in_char;
  u32 use_new_hash;
  u8 env_label;
  u8 enable_audit;
  u8 huge_with_delta;
  u8 rlog_gen_for_huge;
  u8 pseg_version;
  u8 page_check_with_enc;
  u8 pwd_policy;
  u8 pwd_min_len;
  u8 enable_obj_reuse;
  u8 enable_remote_osauth;
  u8 unused_byte;
  u8 enable_strict_check;
  u8 mac_label_option;
  u8 auto_encrypt;
  u8 enable_external_call;
  u8 enable_ddl_any_priv;
  u8 sec_priv_mode;
  u8 dpc_mode;
  u32 cluster_magic;
  u8 enable_svi;
  u32 raft_shadow;
  u32 password_verification;
  u8 hmac_key[64];
  u32 hmac_key_len;
  u8 enable_mac;
  u8 restrict_localhost;
  u8 dpc_tenancy;
  u16 chksum_policy;
  u8 lockid_mode;
  u16 opaque4;
  u8 opaque_byte;
} ini_sysinfo;

/* Page size, extent size and log page size of page 0. */
typedef struct ini_sysinfo_sizes {
  u32 page_size;
  u16 extent_size;
  u16 log_page_size;
} ini_sysinfo_sizes;

/* Layout version of page 4 (byte 2373). */
#define INI_SYSINFO_VERSION 17u

/* Check codes of a page under PAGE_CHKSUM_POLICY of the current record (0:
 * the CRC-32 at offset 24 of the page less its last 8 bytes, offset 24
 * counted as zeros, a stored 0 verifying; 1 and pages above 4096 bytes:
 * per 4096-byte block, the blocks' own last words saved in the last
 * block); with DFS_INI 1 every page verifies.  ini_check_code: 1 when the
 * code verifies (a verified per-block page has its saved words back),
 * else 0.  The page must hold page_size bytes (4096..32768). */
QZ_API i32 ini_check_code(u8* page, u32 page_size);
QZ_API void ini_set_check_code(u8* page, u32 page_size);
/* The page size of a system file (u32 at 132 of page 0): 0, -124 missing,
 * -122 unreadable or not 4096, 8192, 16384 or 32768. */
QZ_API i32 ini_get_sys_page_size(struct qzenv* env, const char* path, u32* page_size);
/* Opens the file (-124 missing, -122 unopenable) and, when `mirror` is not
 * empty, its mirror (a failure leaves *mirror_fd -1), both read-write and
 * close-on-exec.  Handles start -1. */
QZ_API i32 ini_sysinfo_open_file(struct qzenv* env, const char* path, const char* mirror, i32* fd, i32* mirror_fd);
/* Positioned reads of the same range of both copies: 0 when one read
 * succeeded (its ok flag 1), else -122. */
QZ_API i32 ini_page_read(struct qzenv* env, i32 fd, i32 mirror_fd, u32 len, u64 offset, u8* buf, u8* mirror_buf,
                         i32* ok, i32* mirror_ok);
/* Page 4 of both copies; the first that verifies wins (*which 0 file, 1
 * mirror), PAGE_CHKSUM_POLICY being set from each copy's byte 3313 before
 * its check.  -122 no read, -8136 no copy verifies. */
QZ_API i32 ini_sysinfo_page_read(struct qzenv* env, i32 fd, i32 mirror_fd, u32 page_size, i32* which, u8* buf,
                                 u8* mirror_buf);
/* -1 (logged) when `version` <= 0x7000a and byte 981 is 1, else 0. */
QZ_API i32 ini_pre_check_db_first_startup(struct qzenv* env, const u8* page, u32 version);
/* Clears bytes 51..371 of an old page whose byte 51 is 0x22 or byte 52 is
 * 0x64.  Returns 0. */
QZ_API i32 ini_sysinfo_modify_if_neccessary(struct qzenv* env, i32 fd, i32 mirror_fd, u8* page, u32 page_size);
/* Upgrade stages 0..3 of a page below layout 17: on a cluster node other
 * than 0 waits (100 ms polls of the accepted copy) until node 0 wrote 17
 * (-122 on a failed read); else moves the relocated text (a length above
 * 148 is -128), clears the retired areas and sets 17 in memory.  0. */
QZ_API i32 ini_sysinfo_modify_for_rpkg_upgrade(struct qzenv* env, i32 fd, i32 mirror_fd, u8* page, u32 page_size,
                                               i32 stage, i32 which);
/* When byte 2379 is 0, writes the current values of the eleven security
 * parameters into bytes 2378..2418.  Returns 0. */
QZ_API i32 ini_sysinfo_modify_for_secini(struct qzenv* env, i32 fd, i32 mirror_fd, u8* page, u32 page_size);
/* Decodes page 4 (at least 4096 bytes) into `info`, sets EXTERNAL_CIPHER_ID,
 * EXTERNAL_HASH_ID, EXTERNAL_CRYPTO_NAME, DPC_TENANCY and the cluster
 * switch flag; wrapped keys through host slots 12..15 and 31 (an absent or
 * failing step: events 327 and 401, console lines, -128); a plain block
 * key is the 32 bytes at 340.  -128 (pushed) also for a page check id
 * without page check 2, or a name (1247) over 131 or opaque text (380)
 * over 128 bytes.  0 otherwise. */
QZ_API i32 ini_fill_sysinfo2_low(struct qzenv* env, ini_sysinfo* info, const u8* page, u32 w1, u32 w2);
QZ_API i32 ini_fill_sysinfo2(struct qzenv* env, ini_sysinfo* info, const u8* page);
/* The whole read: probes page 0 of the file and its mirror under policy 1
 * then 0 (-122 unreadable, -128 no copy verifies), reads page 4 (-8136 when
 * its policy differs), and with `write_back` runs the first-start check,
 * the repairs, the upgrade and the security block, counts the start and
 * writes page 4 to the file and the mirror (-4548).  Nothing is written
 * before every check passed; an unchanged page is not written.  Both
 * handles are closed on every exit. */
QZ_API i32 ini_sysinfo_read(struct qzenv* env, const char* path, const char* mirror, ini_sysinfo_sizes* sizes,
                            ini_sysinfo* info, i32 write_back, i32 stage, u32 version);
/* Does nothing. */
QZ_API void ini_set_sysinfo_load(u32 a, u32 b);

/* ---- System information at start-up ------------------------------------------------ */

/* The control file's header words and system-file entry, as the host's
 * control-file service gives them (internal layout). */
struct ini_ctl_sys;

/* The system file's path and mirror path (each 257 bytes) from `ctl`, or
 * from the host's control-file service when `ctl` is NULL; both empty on
 * an SP node (DPC_MODE 3).  -124 (logged, pushed) without a control record
 * or without a system-file entry. */
QZ_API i32 ini_sysinfo_get_system_path(struct qzenv* env, struct ini_ctl_sys* ctl, char* path, char* mirror);
/* Recomputes from GLOBAL_PAGE_SIZE, the page tail and GLOBAL_EXTENT_SIZE:
 * GLOBAL_PAGE_TAIL_POS, GLOBAL_PAGE_SIZE_MASK, the longest column data,
 * GLOBAL_INODE_N, GLOBAL_EXTENT_N, GLOBAL_PAGE_N and GLOBAL_CPU_N.  0. */
QZ_API i32 ini_other_init_after_sysinfo_read(struct qzenv* env);
/* Makes the current record agree with the database's system information:
 * page, key, version, character, cluster, security and dependent values,
 * and TEMP_SIZE's range ((page / 256) % 4096 to page / 1024 * 2^31-1 /
 * 1024), a current value outside it moved in with its message.  Halts
 * (-1) for a page-check-with-encryption database of the old kind.  0. */
QZ_API i32 ini_sysinfo_adjust_global_ini(struct qzenv* env, const ini_sysinfo_sizes* sizes, const ini_sysinfo* info,
                                         u32 global_version, u32 db_version, u32 pseg_version, u32 n_nodes,
                                         u32 ctl_word, u32 stage, i32 write_back);
/* The start-up road: the control record's words and system file, then
 * ini_sysinfo_read and ini_sysinfo_adjust_global_ini.  `out` may be NULL
 * (a local record is used and wiped).  0 or a negative code (pushed);
 * -124 without a control record. */
QZ_API i32 ini_sysinfo_read_and_check(struct qzenv* env, i32 write_back, ini_sysinfo* out);
/* Writes the record's values into page 4 where they differ; with no change
 * the page is left alone, else its check code is recomputed when byte 516
 * is set and it is written to the file and the mirror (-4548).  0. */
QZ_API i32 ini_sysinfo_modify_para(i32 fd, i32 mirror_fd, u8* page, u32 page_size, const ini_sysinfo* info);
/* Page 0's sizes from the file's copy, else the mirror's: 0, -122, -128
 * (an invalid page size). */
QZ_API i32 ini_sysinfo_bp_size_read(struct qzenv* env, const char* path, const char* mirror, u32* page_size,
                                    u16* extent, u16* log_page);
/* From the copy of page 4 that verifies: the magic values, the creation
 * cluster mode and three flags; sets the cluster magic, RAFT_SHADOW and
 * DPC_TENANCY and clears the cluster switch flag.  0, -122, -8136. */
QZ_API i32 ini_sysinfo_bp_magic_read(struct qzenv* env, const char* path, const char* mirror, u32 page_size,
                                     u32* pers_magic, u32* db_magic, u8* dpc_mode, u8* huge_with_delta,
                                     u8* rlog_gen_for_huge, u8* page_check);
/* On a BP node (else 0, nothing done): opens the system file found through
 * the control record, reads page 4, counts the start in it as
 * ini_sysinfo_read does and rewrites it from `info` with
 * ini_sysinfo_modify_para; both copies are closed.  0 or a negative code
 * (pushed): the control record's, -128 an invalid page size, -503, -4548. */
QZ_API i32 ini_sysinfo_modify_bp_from_mp(struct qzenv* env, const ini_sysinfo* info, u32 page_size);
/* On a BP node (else 0, nothing written): the system file's paths from the
 * control record, then ini_sysinfo_bp_size_read and
 * ini_sysinfo_bp_magic_read into the outputs.  In mode 1 a size read that
 * finds no page size returns 0 with the six magic outputs cleared. */
QZ_API i32 ini_sysinfo_read_for_bp(struct qzenv* env, u32* page_size, u16* extent, u16* log_page, u32* pers_magic,
                                   u32* db_magic, u8* dpc_mode, u8* huge_with_delta, u8* rlog_gen_for_huge,
                                   u8* page_check, i32 mode);
/* The server key of a node without its own system page: with USBKEY_FLAG
 * set an empty key (*key_len 0); otherwise the key file's material
 * (qz_external.config when EXTERNAL_CRYPTO_NAME is set, else
 * qz_service.prikey) opens the server key in the control file's key store
 * into `key` (*key_len: capacity in, length out).  0, or -128 (event 365,
 * pushed) when a file or the key store fails; -503.  Key material is wiped
 * and never logged. */
QZ_API i32 ini_sysinfo_get_svrkey_file_for_sbpc(struct qzenv* env, u8* key, u32* key_len);
/* Takes a security value inside the row's range: a changed current value
 * is logged and stored; the file copy takes it either way. */
QZ_API void ini_set_secini(u32 index, i32 value);

/* ---- Parameter messages between nodes ---------------------------------------------- */

/* Encoded parameter index: u32 row, the name with its NUL, and a type tag
 * byte unless `tag` is 255; an index past the catalogue's 1,144 rows
 * travels with an empty name (its receiver finds no row).  Size and writer
 * (returns the bytes, the size; buf holds them). */
QZ_API u32 ini_index_encode_len(u32 index, u8 tag);
QZ_API u32 ini_index_encode(u32 index, u8 tag, u8* buf);
/* Decodes an index (tagged: a tag byte follows the name): the receiver's
 * row by name when the sender's row is above 1140 or named otherwise (-1
 * and event 75 for an unknown name), the type (255 when the tag differs
 * from the row's type, event 77).  Returns the bytes consumed.  `p` must
 * hold a whole index. */
QZ_API u32 ini_index_decode_ex(struct qzenv* env, const u8* p, u8 tagged, const char* caller, i32* out_row,
                               u8* out_type);
/* Cluster check message: u16 count 65, then per check row and ELOG_ERR_ARR
 * an item (u16 item length, tagged index, value: i32, f64 or text with its
 * NUL, tenant-aware current values).  Size and writer (returns the bytes,
 * equal to the size). */
QZ_API u32 ini_dpc_encode_len(struct qzenv* env);
QZ_API u32 ini_dpc_encode(struct qzenv* env, u8* buf);
/* Applies a check body to the current record (unknown names skipped; a
 * value out of range or of another type halts with code 801), then
 * ini_dpc_adjust_related_param_value.  Returns the bytes consumed; 0 (and
 * -543 pushed, nothing applied) when the item lengths do not frame. */
QZ_API u32 ini_dpc_decode(struct qzenv* env, const u8* body);
/* Compares a check body with the local values; a difference halts (801),
 * except DPC_2PC received equal to the low three bits of the local value.
 * Returns the bytes consumed (0 for broken framing). */
QZ_API u32 ini_dpc_decode_and_check(struct qzenv* env, const u8* body);
/* DDL_AUTO_COMMIT 1 and the compatibility corrections after applying. */
QZ_API void ini_dpc_adjust_related_param_value(struct qzenv* env);
/* Every session-level row below 1141 in catalogue order, in an array of
 * 1141 i32 from `obj`; NULL when it cannot be allocated. */
QZ_API i32* ini_esess_arr_init(struct qzenv* env, struct rt_memobj* obj, u32* count);
/* Session message: u32 total length, i32 form (1 full, 0 differences), u32
 * item count, items (full: u16 length, tagged index, value from the block
 * or, without one, the current values; differences: u16 length, u32 row,
 * value, only rows whose block value differs from the current one).  Size,
 * and writer at *pos (advanced by the size).  Returns 0. */
QZ_API u32 ini_esess_alloc_msg_encode_len(struct qzenv* env, struct ini_info* block, const i32* rows, u32 count,
                                          i32 full);
QZ_API i32 ini_esess_alloc_msg_encode(struct qzenv* env, u8* buf, u32* pos, struct ini_info* block, const i32* rows,
                                      u32 count, i32 full);
/* Copies the session region of the default record into the block. */
QZ_API void ini_esess_alloc_msg_decode_reinit(struct qzenv* env, struct ini_info* block);
/* Applies the message at *pos (the block is reset from the defaults
 * first): full-form items into the block (out-of-range or mistyped items
 * skipped) or, without a block, into the current record (halts as
 * ini_dpc_decode); difference-form items (a block required) into the
 * receiver's session rows whose type the value length matches.  -3923
 * (pushed) for a difference-form message when `accept_diff` is 0; *pos
 * moves past the message in every case.  0 otherwise. */
QZ_API i32 ini_esess_alloc_msg_decode(struct qzenv* env, const u8* buf, u32* pos, struct ini_info* block,
                                      i32 accept_diff);

/* Parameter listing, for a node that shows another node's parameters.
 * Body: u16 instance-name length and the name, then per listed row (visible,
 * item flags neither exactly 1 nor exactly 2, CTL_PATH not in DPC SP mode)
 * in catalogue order: u16 name length, name, u32 value length, values.
 * Integer rows: current (tenant-aware), session (the host session's value
 * of a session row, else current), file (the file copy's value when inside
 * the row's bounds compared unsigned, else current): 12 bytes.  Doubles the
 * same as f64: 24 bytes.  Texts: three u32-length-prefixed texts, current
 * (HA_OTHER_INST_IP and HA_INST_CHECK_IP: the addresses joined with '/'),
 * session (the current text again) and file.  CTL_PATH: u32 copy count,
 * then per control-file copy its path twice and the file value.
 *  - ini_msg_len_calc: the items' bytes (the body less the instance name);
 *    ini_msg_len_calc_by_index: one item's value bytes (0: no such row).
 *  - ini_msg_build_string: the three texts of text row `index` at `pos` of
 *    `buf` (`capacity` bytes), `text` the current text or NULL to read it;
 *    returns the next position, 0 when the row is no text or they do not
 *    fit (nothing is written past `capacity`).
 *  - ini_msg_build: under the parameter lock re-reads the file copy
 *    (ini_read_tmp_ini_info; a negative result is returned and nothing
 *    built), allocates header_len + the body with mem_malloc_ex (the caller
 *    frees it with mem_free), writes the body after header_len bytes left
 *    to the caller; *out_len = header_len + body.  Returns the read's
 *    result, or -503 (pushed, *out NULL) when memory runs out.  Never
 *    halts. */
QZ_API u32 ini_msg_len_calc(struct qzenv* env);
QZ_API u32 ini_msg_len_calc_by_index(struct qzenv* env, u32 index);
QZ_API u32 ini_msg_build_string(struct qzenv* env, u32 index, u32 pos, u32 capacity, const char* text, u8* buf);
QZ_API i32 ini_msg_build(struct qzenv* env, u32 header_len, u8** out, u32* out_len);
/* Parameter sync message: per selected row in catalogue order u16 name
 * length, name, u32 value length, then current and file value (i32 or f64;
 * the file value inside the row's bounds, else current) or, for a text,
 * u32 length and current text, u32 length and file text.
 *  - ini_need_sync: 1 when the row travels (never a fixed row): second
 *    cluster 1 and shared storage 0: sync flag bit 0; both 0: in a DPC
 *    system, the cluster check rows; both 1: sync flag bit 1; shared
 *    storage 1 and second cluster 0: the host's list; else 0.
 *  - ini_is_necessary_for_qzx: 1 when the row is in the list host hook 28
 *    returns (called as `const u32* list(u32* count)`).
 *  - ini_check_para_need_sync_for_dpc: 1 for a row of mpp_qzini_check_arr.
 *  - ini_calc_msg_len_by_index: one item's value bytes (8, 16, or 8 and
 *    both texts); ini_sync_msg_len_calc: the whole message.
 *  - ini_sync_msg_encode: writes at most `size` bytes of items into `buf`,
 *    *out_len the bytes written; 0, or -503 (pushed, *out_len 0) when they
 *    do not fit.
 *  - ini_sync_msg_build_low: sizes, allocates with mem_malloc_ex (freed by
 *    the caller with mem_free) and encodes; no selected row: 0 and *out
 *    NULL; -503 (pushed) when memory runs out.  Never halts.
 *  - ini_sync_msg_build: only when the file copy has ARCH_INI set and
 *    either MAL_INI set, a raft archive destination or a current
 *    NETSVR_SHM_KEY (else logged, status 100, 0); then
 *    ini_sync_msg_build_low under the parameter lock.  *status 0 when a
 *    message was built, 100 when not. */
QZ_API i32 ini_need_sync(struct qzenv* env, u32 index, i32 shared_storage, i32 second_cluster);
QZ_API i32 ini_is_necessary_for_qzx(struct qzenv* env, u32 index);
QZ_API i32 ini_check_para_need_sync_for_dpc(u32 index);
QZ_API u32 ini_calc_msg_len_by_index(struct qzenv* env, u32 index);
QZ_API u32 ini_sync_msg_len_calc(struct qzenv* env, i32 shared_storage, i32 second_cluster);
QZ_API i32 ini_sync_msg_encode(struct qzenv* env, u32 size, i32 shared_storage, i32 second_cluster, u8* buf,
                               u32* out_len);
QZ_API i32 ini_sync_msg_build_low(struct qzenv* env, i32 shared_storage, i32 second_cluster, u32* out_len, u8** out);
QZ_API i32 ini_sync_msg_build(struct qzenv* env, i32 second_cluster, i32 shared_storage, u8** out, u32* out_len,
                              i32* status);

/* ---- VM parameter block and statement hints ----------------------------------------- */

/* The VM parameter block: a flat copy of the parameters a statement
 * executor reads (fields generated from tools/ini_vm_fields.txt).
 * DETERMIN_CACHE_SIZE's field holds bytes. */
typedef struct ini_vm_ini {
  INI_VM_FIELDS
} ini_vm_ini;

/* The part of a host's VM record used here. */
typedef struct ini_vm {
  u64 sysini_ver; /* system-part version the block was filled at */
  ini_vm_ini ini;
} ini_vm;

/* A statement hint (row, value) in a list; a restore list has the same
 * shape and holds the values before the hints. */
typedef struct ini_vm_hint {
  u32 index;
  i32 value;
  struct ini_vm_hint* prev;
  struct ini_vm_hint* next;
} ini_vm_hint;
typedef struct ini_vm_hint_lst {
  i32 count;
  ini_vm_hint* first;
  ini_vm_hint* last;
} ini_vm_hint_lst;

/* Fills the whole block: session part from `record` (NULL: the current
 * record), system part, special part, HAGR_OPT_FLAG and HAGR_BATCH_NUM
 * again, then ini_adjust_vm_para_value. */
QZ_API void ini_init_vm_para_value(struct qzenv* env, struct ini_info* record, ini_vm* vm, i32 mode);
/* The session fields from `record`; USE_DHASH_FLAG 1 is stored as 2. */
QZ_API void ini_init_vm_sess_ini(struct ini_info* record, ini_vm* vm);
/* MY_STRICT_TABLES and ENABLE_MONITOR always; the other system fields when
 * the VM's version differs from the process-wide one (then taken). */
QZ_API void ini_init_vm_sys_ini(struct qzenv* env, ini_vm* vm);
/* ENABLE_AUDIT from host slot 10 (0 without it), ENABLE_STRICT_CHECK 1,
 * ENABLE_TMP_TAB_ROLLBACK 0 in mode 2 else current, TIMEOUT and INS_MODE 0. */
QZ_API void ini_init_vm_special_ini(struct qzenv* env, ini_vm* vm, i32 mode);
/* The process-wide system-part version: add 1 (atomic), read. */
QZ_API void ini_inc_global_vm_sysini_ver(void);
QZ_API u64 ini_get_global_vm_sysini_ver(void);
/* 1 for the rows the block carries (all fields but DPRTSK_PARALLEL_NUM,
 * DPRTSK_EXTENT_MERGE, DPR_EXTENT_OFF_RETRY and REGEXP_COMPILE_CACHE, plus
 * IDLE_MEM_THRESHOLD and IDLE_DISK_THRESHOLD), else 0. */
QZ_API i32 ini_is_vm_ini(u32 index);
/* Stores a changed parameter into the block (NULL: nothing): a double row
 * only UNDO_RETENTION; an integer row with a field at its width
 * (USE_DHASH_FLAG 1 as 2, ENABLE_TMP_TAB_ROLLBACK 0 when host slot 32
 * answers 2), then ini_adjust_vm_para_value. */
QZ_API void ini_set_vm_ini_value(ini_vm_ini* block, u32 index, i32 value, double dvalue);
/* 1 for the 55 rows a statement hint may set. */
QZ_API i32 ini_is_vm_hint(u32 index);
/* For a hint field and a value inside the row's range: *old (when given)
 * gets its value and the new one is stored (no correction); other rows
 * and values change nothing. */
QZ_API void ini_set_vm_ini_hint_value(ini_vm_ini* block, u32 index, i32 value, i32* old);
/* Applies a hint list in order; with `restore` appends (row, previous
 * value) nodes from `obj`; with `remove` unlinks each applied hint and
 * gives its node back to `obj`; then ini_adjust_vm_para_value. */
QZ_API void ini_set_vm_ini_value_from_hint_lst_with_set_org(struct qzenv* env, ini_vm* vm, struct rt_memobj* obj,
                                                           ini_vm_hint_lst* hints, ini_vm_hint_lst* restore,
                                                           i32 remove);
/* The block's consistency rules (hash join, hash aggregation and sort
 * buffers; MAX_SQL_LEVEL at most 128 in a DPC system). */
QZ_API void ini_adjust_vm_para_value(ini_vm_ini* block);

/* ---- Optimizer parameter block ------------------------------------------------------- */

/* The settings the host's query optimizer reads, refilled before every
 * planning (fields generated from tools/ini_pha_fields.txt). */
typedef struct ini_pha_para {
  INI_PHA_FIELDS
} ini_pha_para;
/* Fills the block from `record` (the session's values) and the current
 * values, with the derived words: the join-method word, the parallel
 * degree, the subquery conversion word, QUERY_INFO_BITS (0 outside a DPC
 * system), OPTIMIZER_MODE (1 with NEW_MOTION or an MPP system without
 * query-info bit 64), CALC_AS_DECIMAL (the record's when the environment
 * asks for record values, else current), MERGE_OPT_FLAG (written only
 * without MPP_INI) and the VM flag byte (host hook 10, not written without
 * it); then ini_reset_pha_ini_for_dpc.  Reads only; no lock. */
QZ_API void ini_init_pha_para_value(struct qzenv* env, struct ini_info* record, ini_pha_para* block);
/* Cluster corrections of a filled block: outside a DPC system without the
 * new local parallel mode (PARALLEL_POLICY bit 4) only DPC_OPT_FLAG 0;
 * otherwise NEW_MOTION 0, OPTIMIZER_MODE 1, HASH_PLL_OPT_FLAG bit 64 and
 * HASH_CMP_OPT_FLAG and USE_MD_STAT cleared, CNNTB_OPT_FLAG bit 128 set and,
 * in a DPC system, MERGE_OPT_FLAG bit 8 added to bit 1. */
QZ_API void ini_reset_pha_ini_for_dpc(ini_pha_para* block);
/* 1 when ENABLE_ECS, MPP_INI, MPP_FILE_INI or DFS_INI is set or the system
 * is a DPC system (current values), else 0. */
QZ_API i32 ini_parallel_policy_need_adjust(void);

/* ---- Small parameter services ---------------------------------------------------- */

/* 0 for the rows that never travel in synchronisation messages (the SQL
 * log settings, TIMEOUT, the keys and their lengths, ...), else 1. */
QZ_API i32 ini_is_visible(u32 index);
/* A compared row of two parameter files: its value text as read (at most
 * 15 bytes and a NUL) and a state (0 not named, 1 named, 2 value longer
 * than 15 bytes). */
typedef struct ini_diff_entry {
  char text[16];
  u32 state;
} ini_diff_entry;
/* 1 for the compared rows: the non-text rows 86..268. */
QZ_API i32 ini_diff_ini_concerned(u32 index);
/* Writes the default of a compared row into the entry's text ("%.6f" for
 * doubles, "%u" for integers, cut to 15 bytes); -2 (pushed) for other
 * rows. */
QZ_API i32 ini_get_concerned_ini_default_value_2str(struct qzenv* env, ini_diff_entry* entry, u32 index);

/* Entries of a comparison: one per catalogue row below 1143. */
#define INI_DIFF_ROWS 1143u
/* Reads one parameter file for comparison into `entries` (INI_DIFF_ROWS,
 * all cleared first): for every line naming a compared row, at most 15
 * bytes of its value and state 1, or 2 when the value is longer (a later
 * line wins).  0, or (pushed) -8078 a path over 256 bytes or not ending in
 * ".ini" (any case), -140 cannot open, -7119 larger than 102,400 bytes,
 * -4601 read failed, -503. */
QZ_API i32 ini_read_info_for_diff_ini_low(struct qzenv* env, const char* path, ini_diff_entry* entries);
/* Both files, the first failure pushed again and returned. */
QZ_API i32 ini_read_info_for_diff_ini(struct qzenv* env, const char* path1, const char* path2,
                                      ini_diff_entry* entries1, ini_diff_entry* entries2);
/* Compares the query-tuning rows of two parameter files: a row that one
 * file leaves out (or names empty) compares with its default text; every
 * row whose texts differ appends "%s(%s) " (name, the first file's text;
 * "%s() " when that was longer than 15 bytes), in row order.  `out` holds
 * out_len bytes and a NUL; longer output is cut.  `obj` is not used.  0,
 * or the first file error (pushed). */
QZ_API i32 ini_diff_ini_file(struct qzenv* env, struct rt_memobj* obj, const char* path1, const char* path2,
                             char* out, u32 out_len);
/* Marks local (the rows the generator writes for a user database) every
 * row not obsolete when `visibility` is not 2; with 2 only the rows of
 * classes 0 and 1 and PORT_NUM, AP_PORT_NUM, NETSVR_SHM_KEY, QZLSNR_PORT.
 * Returns 0. */
QZ_API i32 ini_udb_set_visable_in_mem(struct qzenv* env, i32 visibility);
/* 1 when adding a text to a NULL gives NULL, else 0.  The server's
 * records decide, read through the host's service: an object (the one
 * given, else the session's attached one) answers 0 when its descriptor
 * excludes it, else by its own STR_NULL_OPS_COMPATIBLE and COMPATIBLE_MODE;
 * without an object the environment's parameter record's
 * STR_NULL_OPS_COMPATIBLE, else the session's, with the session's
 * COMPATIBLE_MODE.  STR_NULL_OPS_COMPATIBLE 1 gives 1, 2 gives 0, other
 * values 1 only for COMPATIBLE_MODE 3, 4 or 7.  Without the host's service
 * -128 (test the result against 1), or the service's negative code.
 * Writes nothing. */
QZ_API i32 ini_get_str_add_as_null(void* object, void* session);
/* Key files in SYSTEM_PATH ("%s/%s" at most 256 bytes).  The service
 * private key "qz_service.prikey", read whole when *len is at least its
 * size (a regular file; a symbolic link is not followed); the external
 * cipher configuration "qz_external.config", a u32 length at byte 1024
 * (at most 8187 and *len) and its bytes from byte 1028.  1 with the bytes
 * in `buf` and *len updated, else 0 (missing, unreadable, too long).  The
 * copy arguments of the first are not used on local storage. */
QZ_API i32 ini_get_dbctrl_svr_key_file_cipher(struct qzenv* env, u8* buf, u32* len, void* copy_info, u32 copy_no);
QZ_API i32 ini_get_dbctrl_svr_key_external_cipher(struct qzenv* env, u8* buf, u32* len);
/* Reads three texts, each a u32 length and its bytes, from `src` at `pos`
 * into the three buffers (each NUL-terminated); returns the position after
 * the third.  Requires a whole triple and buffers that hold each text and
 * its NUL. */
QZ_API u32 ini_msg_parse_string(const u8* src, u32 pos, char* first, char* second, char* third);

QZ_END_DECLS

#endif /* QZ_INI_H */
