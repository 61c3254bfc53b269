/*
 * qz/dcrcfg.h - the registry initialisation file "qzdcr_cfg.ini" and its
 * model: a header (voting-disk path, oguid, mode) and the groups of the
 * cluster (CSS, ASM, DB) with their endpoints, read by the sectioned-file
 * reader (file kind 20) and validated before a registry image is written
 * from it.
 *
 * The model dcr_cfg_sys is one per process.  Its lock serialises the
 * section and key handlers; the look-ups, copies and destroys take no lock
 * and belong to the thread that read the file.  Across a fork the host
 * quiesces the lock: the library's fork handler does not take it, so a
 * child forked while another thread held it finds it held for ever.
 * Messages about refused
 * settings go to the console channel (aq_fprintf_inner).
 */
#ifndef QZ_DCRCFG_H
#define QZ_DCRCFG_H

#include "qz/base.h"
#include "qz/os.h"

QZ_BEGIN_DECLS

#define DCR_CFG_MAX_GRP_REC 48
#define DCR_CFG_EP_KIND 5
#define DCR_CFG_DSKCHK_DEFAULT 60

struct dcr_cfg_grp;

/* An endpoint. */
typedef struct dcr_cfg_ep {
  u32 rec_tag;              /* marks an endpoint record */
  u16 kind;                 /* 5 from a section; the group type when read from an image */
  char name[129];
  u16 slot;                 /* place in the group, 0-based */
  u16 seqno;                /* the slot, or DCR_EP_SEQNO (DB groups) */
  char host[129];
  u16 port;
  u32 shm_key;
  u32 shm_size;
  char asm_load_path[257];
  char crs_bak_path[257];
  u32 checksum;
  char vip[129];
  char vip_netmask[129];
  u16 check_port;
  i64 counter;
  struct dcr_cfg_grp* grp;
  struct dcr_cfg_ep* prev;
  struct dcr_cfg_ep* next;
} dcr_cfg_ep;

/* A group. */
typedef struct dcr_cfg_grp {
  u32 rec_tag;              /* marks a group record */
  u16 type;                 /* 2 CSS, 3 ASM, 4 DB */
  char name[129];
  u16 index;                /* 1, 2, ... in section order; the block number when read from an image */
  u8 n_ep;
  u8 ep_arr[16];
  u8 n_err_ep;
  u8 err_ep_arr[16];
  u32 dskchk_cnt;           /* 60 when not given */
  u32 checksum;
  i64 counter;
  u32 n_ep_rec;
  dcr_cfg_ep* ep_first;
  dcr_cfg_ep* ep_last;
  struct dcr_cfg_grp* prev;
  struct dcr_cfg_grp* next;
} dcr_cfg_grp;

/* The model. */
typedef struct dcr_cfg {
  os_mutex2 lock;
  u32 lock_made;
  u16 n_grp;
  char vtd_path[257];
  u32 sig;
  u16 ver;
  u32 checksum;
  i64 oguid;
  u16 mode;
  u32 n_grp_rec;
  dcr_cfg_grp* grp_first;
  dcr_cfg_grp* grp_last;
} dcr_cfg;

/* The process's model. */
QZ_API_DATA dcr_cfg dcr_cfg_sys;

/* ---- reading -------------------------------------------------------------------------- */

/* Section handler: "GRP" (any case) opens a new group (at most 48; -1),
 * any other label a new endpoint of the group of that name (-1 when there
 * is none or it holds its DCR_GRP_N_EP endpoints already).  *out gets the
 * new record or NULL.  0, -840 label missing, empty or over 128
 * characters, -1, -503. */
QZ_API i32 dcr_obj_create(const char* label, void** out);
/* Key handler: stores one key of the current record (NULL: none) or of the
 * model's header.  0, or -802 unknown key, -803 bad value (empty, over 128
 * characters, not an integer, a count above 16 or a sequence number above
 * 15, a bad slot list), -902, -904, -2129, -2174, -2176, -4552, -13213,
 * -13214 endpoint key without an endpoint, -13215 group key without a group. */
QZ_API i32 dcr_cfg_add_value(void* cur, const char* name, const char* value);
/* Zeroes the model and reads the file (kind 20).  0 with the model filled
 * (and deep-copied into *copy when given), or the reader's code with the
 * model destroyed. */
QZ_API i32 dcr_cfg_init_from_ctl(struct qzenv* env, const char* path, dcr_cfg* copy);
/* Reads and validates for the registry version: 0 with the model kept;
 * -802 (mode not 0, or invalid), -1502 (invalid endpoint count), or the
 * reader's code; on failure the model is destroyed. */
QZ_API i32 dcr_cfg_sys_init_from_ctl(struct qzenv* env, const char* path, u32 version);
/* Deep copy of a model into a zeroed record (texts cut to 128 characters;
 * the copy has no lock): 0, or -503 (the partial copy freed).  The
 * caller frees the copy's records with dcr_cfg_sys_destroy_low (out). */
QZ_API i32 dcr_cfg_copy(dcr_cfg* out, const dcr_cfg* model);
/* Frees the lock and every record of the process model / of a model /
 * the endpoint list of one group. */
QZ_API void dcr_cfg_sys_destroy(void);
QZ_API void dcr_cfg_sys_destroy_low(dcr_cfg* model);
QZ_API void dcr_cfg_lst_free(dcr_cfg_grp* grp);
QZ_API void dcr_cfg_sys_enter(void);
QZ_API void dcr_cfg_sys_exit(void);
QZ_API dcr_cfg* dcr_cfg_sys_get(void);

/* Slot lists "{a, b, ...}": count 0 zeroes the 16 slots; no text gives
 * 0..count-1; else blanks and tabs are removed from text in place and each
 * element (decimal, at most 2 digits, 0..15, once) goes to the next slot.
 * 0, -803 (no braces, element count other than count, count above 16) or
 * -902 (a bad element). */
QZ_API i32 dcr_cfg_encode_to_byte_array(u8 count, u8* slots, char* text);
/* Writes the first count slots as "a,b,c" (count 0: empty).  text holds
 * 64 bytes.  `reserved` is not read. */
QZ_API void dcr_cfg_decode_from_byte_array(char* text, void* reserved, u8 count, const u8* slots);
/* 2 "CSS", 3 "ASM", 4 "DB" (any case), else a console line and 0xFFFF. */
QZ_API u16 dcr_cfg_type_by_label(const char* label);
/* "CSS", "ASM", "DB" or "UNKNOWN". */
QZ_API const char* dcr_get_type_str_by_id(u16 type);

/* Look-ups in the process model (or the given one); NULL when none. */
QZ_API dcr_cfg_grp* dcr_grp_find_by_name(const char* name);
QZ_API dcr_cfg_grp* dcr_grp_find_by_type(u16 type);
QZ_API dcr_cfg_grp* dcr_grp_find_by_type_low(const dcr_cfg* model, u16 type);
QZ_API dcr_cfg_grp* dcr_grp_find_by_seqno(u16 index);
QZ_API dcr_cfg_ep* dcr_cfg_find_by_inst_name(const dcr_cfg_grp* grp, const char* name);
QZ_API dcr_cfg_ep* dcr_cfg_find_by_dcr_seqno(const dcr_cfg_grp* grp, u16 slot);
/* Sum of the endpoint counts of the process model's groups of the type. */
QZ_API u32 dcr_cfg_get_n_ep(u16 type);

/* ---- validation ------------------------------------------------------------------------- */

/* 1 valid, 0 invalid (one console message for the first fault).  version
 * above 0x3000 means the multi-copy form.  *flag_out (when given) is set
 * only when a group check failed: 1 for an endpoint count outside 1..8,
 * else 0.  Rewrites slot tables and fills empty DB netmasks. */
QZ_API i32 dcr_cfg_sys_validate(void* reserved, u32 version, i32* flag_out);
QZ_API i32 dcr_cfg_sys_validate_low(dcr_cfg* model, void* reserved, u32 version, i32* flag_out);
/* 0, -1 or -1502 (endpoint count). */
QZ_API i32 dcr_grp_validate(dcr_cfg* model, dcr_cfg_grp* grp, u32 version);
/* 0 or -1. */
QZ_API i32 dcr_css_grp_validate(dcr_cfg_grp* grp);
QZ_API i32 dcr_asm_grp_validate(dcr_cfg* model, dcr_cfg_grp* grp, u32 version);
QZ_API i32 dcr_db_grp_validate(dcr_cfg* model, dcr_cfg_grp* grp);
/* 1 when 1024 <= port <= 65534. */
QZ_API i32 dcr_port_is_valid(u32 port);
/* 1 when the IPv4 texts a and b lie in one subnet of the netmask text. */
QZ_API i32 dcr_cfg_check_ip_netseg(const char* a, const char* b, const char* netmask);

/* ---- the registry image from the model and back -------------------------------------- */

/* The image writers refuse, with -803 and before anything is opened or
 * written, a model whose text its field cannot hold with the field's NUL:
 * a group, endpoint, host, virtual IP or netmask text over 127
 * characters, a path over 255 (the initialisation file takes 128 and 256).
 *
 * Writes the image to every path (at most 5): the header from `model`
 * (signature, version 261, DCR_N_GRP, oguid, voting-disk path, mode;
 * bytes 264..265 and the stored blob kept as read from the first disk),
 * the groups and endpoints from the process model dcr_cfg_sys (callers
 * pass it), whose update counters rise by 1 (stored back in the records).
 * Host hook 46 gives each disk's image offset and the registry version.
 * The image is written copy after copy, blocks first and header last,
 * each copy made durable before the next.  0, -803, -2191 (a path missing
 * or not opened, more than 5 paths, hook 46 absent or failing), -4601 the
 * header read (also for no path), -4602 a write (later copies untouched),
 * -503.  Every disk is closed. */
QZ_API i32 dcr_ctl_write_to_file(u32 n_path, const char* const* paths, const dcr_cfg* model);
/* The same through one open handle at image_off, multi-copy form (version
 * 0x3001: endpoint blocks carry the voting-disk path as load path), from
 * `model` alone; the endpoint area of a group type the model lacks is left
 * as it is.  0, -803, -4601, -4602, -503. */
QZ_API i32 dcr_ctl_write_to_file_low(os_handle handle, u64 image_off, dcr_cfg* model);
/* Writes buffer at offsets[i] + image_off on each of count handles: 1 when
 * every write succeeded (also for count 0), 0 at the first failure. */
QZ_API i32 dcr_ctl_write(u32 count, const os_handle* handles, const i64* offsets, u64 image_off, const void* buffer,
                         u32 length);
/* The model's group blocks in list order from image offset start (4096
 * apart), counters raised; buffer 4096 bytes, 512-aligned (NULL: own).
 * 0, -4602, -503. */
QZ_API i32 dcr_ctl_write_grp_infos(dcr_cfg* model, u32 count, const os_handle* handles, const i64* offsets, u64 start,
                                   void* buffer);
/* The endpoints from `first` in list order at area + k x 65536, then zero
 * blocks up to slot 15; version above 0x3000 stores dcr_cfg_sys's
 * voting-disk path as load path.  buffer 65536 bytes, 512-aligned (NULL:
 * own).  0, -803, -4602, -503. */
QZ_API i32 dcr_ctl_write_ep_infos(u32 count, const os_handle* handles, const i64* offsets, u64 area, dcr_cfg_ep* first,
                                  void* buffer, u32 version);
/* The 48-byte stored blob of the header at hdr_off: the writer puts it at
 * byte 274 and reseals the header; the reader (1 MiB further when host
 * hook 48 answers 4100) copies it out.  Its content is never read nor
 * logged; the header buffer is wiped.  0, or -2191 (path missing or not
 * opened), -4601, -4602, -503, with the code's catalogue text (the path
 * for -2191) in text (QZERR_DESC_SIZE bytes, optional) and its length in
 * *text_len (optional). */
QZ_API i32 dcr_ctl_write_enc_passwd(const char* path, u64 hdr_off, const u8* blob, char* text, u32* text_len);
QZ_API i32 dcr_ctl_read_enc_passwd(const char* path, u64 hdr_off, u8* blob, char* text, u32* text_len);
/* Fills the process model from the image on the disk at path (host hook
 * 46 with one handle and flag 1 gives the offset; without a signature
 * there, hook 47 a second one).  Version above 258: the model must pass
 * dcr_cfg_sys_validate for `version`.  0, or -2191, the hook's code,
 * -4601, -503, -13210 (group count 0 or above 16, a header checksum above
 * version 257, a group or endpoint checksum, a count or slot above 16),
 * -1502, -802; the model destroyed on failure.  The disk is closed. */
QZ_API i32 dcr_cfg_sys_init_from_dcr(u32 version, const char* path);
/* Fills `model` (zeroed first, no lock) from a multi-copy disk: the first
 * registry file extent of the first AU gives the image offset (written to
 * *image_off_out when given).  0, -11009 (AU below 288 bytes or no
 * registry file), -4601, -503, -13210, -1502, -802; records freed on
 * failure. */
QZ_API i32 dcr_cfg_init_from_dcrv(os_handle handle, u32 au_bytes, dcr_cfg* model, u64* image_off_out);
/* The group and endpoint readers: groups 0..n_grp-1 (record index = block
 * number), the endpoints of the group of that index by its slot table;
 * checksum cover 65532 bytes for a disk version above 0x3000, else 4092; a
 * stored 0 passes.  The first two use the process model and the image
 * offset of the last dcr_cfg_sys_init_from_dcr.  buffer 4096 / 65536
 * bytes, 512-aligned (NULL: own).  0, -1 (no such group), -4601, -503,
 * -13210. */
QZ_API i32 dcr_cfg_get_grp_info(os_handle handle);
QZ_API i32 dcr_cfg_get_grp_info_low(os_handle handle, u64 image_off, dcr_cfg* model, void* buffer);
QZ_API i32 dcr_cfg_get_ep_info(os_handle handle, u16 grp_index, u16 hdr_version);
QZ_API i32 dcr_cfg_get_ep_info_low(os_handle handle, u64 image_off, u32 disk_version, dcr_cfg* model, u16 grp_index,
                                   void* buffer, u16 hdr_version);

/* ---- the registry daemon's file "qzdcr.ini" ---------------------------------------------- */

/* A hidden ASM trace level accepted besides 1..5. */
#define QZDCR_ASM_TRACE_HIDDEN 99u

/* The registry daemon's settings; each field holds its unset value until
 * its key is read (see qzdcr_cfg_sys_init). */
typedef struct qzdcr_cfg {
  char file_path[257];
  char dcr_path[257];             /* QZDCR_PATH */
  u8 mal_path_given;
  char mal_path[257];             /* QZDCR_MAL_PATH */
  u8 link_check_ip_given;
  char link_check_ip[65];         /* QZDCR_LINK_CHECK_IP, first 64 characters */
  u8 seqno;                       /* QZDCR_SEQNO, 255 unset */
  u32 auto_open_check;            /* all ones unset */
  u32 asm_restart_type;           /* 0, 1 or 2 (qzdcr_get_restart_type) */
  i32 asm_restart_interval;       /* -1 unset; 0 without an ASM start command */
  u8 asm_startup_cmd_given;
  char asm_startup_cmd[513];
  i32 asm_max_file_open;          /* -1 unset */
  u32 db_restart_type;
  i32 db_restart_interval;        /* -1 unset; 0 without a database start command */
  u8 db_startup_cmd_given;
  char db_startup_cmd[513];
  i32 message_check;              /* 255 unset */
  i32 ipc_control;                /* -1 unset */
  i32 asm_trace_level;            /* 0 unset */
  i32 db_nread_check;             /* 255 unset */
  i32 need_pre_load;              /* 255 unset */
  u16 au_pre_load_num;            /* all ones unset */
  i32 qzstub_key;                 /* -1 unset */
  i32 auto_rbl_time;              /* -1 unset */
  u16 css_port;                   /* 0 unset */
  u16 asm_port;                   /* 0 unset */
  i32 asm_trim;                   /* -1 unset */
  i32 check_css_active;           /* 255 unset */
  i32 crash_check_opt_count;      /* -1 unset */
  i32 relocate_maxtime;           /* -1 unset */
  i32 restart_maxtime;            /* -1 unset */
  i32 max_rbl_power;              /* -1 unset */
} qzdcr_cfg;

/* The process's record: read at start, then only read (the host serialises
 * qzdcr_db_restart_itvl_set). */
QZ_API_DATA qzdcr_cfg qzdcr_cfg_sys;

/* Reads the file (file kind 21, no sections) into qzdcr_cfg_sys: 0, the
 * reader's or a key's code, -104 without QZDCR_PATH or QZDCR_SEQNO, -803
 * a start command of restart type 0.  On failure the record is emptied. */
QZ_API i32 qzdcr_cfg_sys_init(struct qzenv* env, const char* path);
/* Stores one key: 0, -802 (not a key of this file), -803 (a value over 256
 * characters other than a start command, over 512 for one, not an integer,
 * out of its row's range, a start command refused by the command filter,
 * a registry path refused by host hook 45).  Integers take an automatic
 * base into 32 bits; a text over 10 characters, or of 10 above
 * "4294967294" / "0xFFFFFFFE", reads as all ones.  QZDCR_DB_NREAD_CHECK
 * takes any integer; QZDCR_ASM_TRACE_LEVEL also QZDCR_ASM_TRACE_HIDDEN. */
QZ_API i32 qzdcr_cfg_add_value(const char* key, const char* value);
/* The integer of key-table row 88..113 with the file's defaults; all ones
 * for any other row or a text key. */
QZ_API u32 qzdcr_cfg_get_value(u32 row);
/* The text of rows 88, 89, 94, 95, 105; NULL for other rows. */
QZ_API const char* qzdcr_cfg_get_str_value(u32 row);
/* 1 after a successful qzdcr_cfg_sys_init, else 0. */
QZ_API i32 qzdcr_cfg_sys_is_inited(void);
QZ_API qzdcr_cfg* qzdcr_cfg_sys_get(void);
/* Zero-fills the record. */
QZ_API void qzdcr_cfg_sys_destroy(void);
/* Restart type of a start command: 0 none or naming both server programs,
 * 1 a server program followed by a blank, 2 a service or anything else. */
QZ_API u32 qzdcr_get_restart_type(const char* command);
/* Stores both commands' restart types (0 on an unset interval without its
 * command): 0, or -803 for a given command of type 0. */
QZ_API i32 qzdcr_check_startup_arg(void);
/* Raises the database restart interval to seconds + 5 when it is below
 * seconds and returns it; else returns seconds and changes nothing. */
QZ_API i32 qzdcr_db_restart_itvl_set(i32 seconds);
/* Bytes that hold the longest text of the record with its NUL. */
#define QZDCR_TEXT_MAX 8192u
/* The file's text, NUL-terminated, into text_out (QZDCR_TEXT_MAX bytes
 * hold any record's): the comment header, then one line per set key from
 * the key table's line template, texts quoted where the line reader would
 * change them, integers as unsigned decimals.  0; -803 (nothing written)
 * for a record the reader would refuse or read otherwise: a text with a
 * line end, which would not come back as one value; no QZDCR_PATH, or a
 * QZDCR_SEQNO outside 0..15; a set integer outside what its key takes (as
 * qzdcr_cfg_add_value; a database restart interval raised past 86400 by
 * qzdcr_db_restart_itvl_set among them); a start command the command
 * filter refuses or of restart type 0.  The sized form: -6124 when it
 * does not fit in size bytes (text_out then holds a cut text). */
QZ_API i32 qzdcr_cfg_sys_write_to_rec(char* text_out);
QZ_API i32 qzdcr_cfg_sys_write_to_rec_ex(char* text_out, u32 size);
/* The real paths of a ','-separated list (at most 8 paths of at most 256
 * characters) joined by ',' into out (size bytes): 0, -3503 / -5402 from
 * the list split, -11061 no path, -2401 a path that does not resolve
 * (logged), -6124 out too small. */
QZ_API i32 qzdcr_cvt_dcr_real_path(const char* paths, u32 size, char* out);
/* The server's semaphore path into out (size bytes).  path NULL: SYSTEM_PATH.
 * kind 2: 0 when QZX_NODE is below 2, else 1.  Kind 0: a local path as
 * it is, an ASM path ('+') as "path:port" (port all ones: PORT_NUM).  Kind
 * 1: "path/" and the registry paths (NULL: QZDCR_PATH), as given or as
 * real paths.  0, -4552 (path does not fit), -6124, or the real-path code. */
QZ_API i32 qzdcr_get_svr_sema_path(struct qzenv* env, const char* path, u32 port, u32 kind,
                                   const char* registry_paths, i32 as_given, u32 size, char* out);
/* The caller's connection settings handed unchanged to os_asm_env_init. */
typedef struct qzdcr_asm_conn {
  i32 node;
  i32 value4;
  i32 value6;
  i32 value7;
  os_asm_sys_init_fn init_old;
  os_asm_sys_init_fn init_new;
  os_asm_sys_init_ex_fn init_ext;
} qzdcr_asm_conn;
/* Reads the file (failure: the code in *code_out and its catalogue text in
 * err_text, QZERR_DESC_SIZE bytes), stage 1: host hook 49 opens the
 * registry and cfg_get_asm_host_from_dcr finds this node's ASM server (100
 * when it has none), stage 2: os_asm_env_init with the version of host
 * hook 48; above 0x3000 trace_callback gets QZDCR_ASM_TRACE_LEVEL.  0,
 * 100, or a negative code.  stage_out, code_out, err_text and
 * trace_callback are optional. */
QZ_API i32 qzdcr_asm_env_init(struct qzenv* env, const char* path, const qzdcr_asm_conn* conn,
                              void (*trace_callback)(u32 level), u32* stage_out, i32* code_out, char* err_text);

QZ_END_DECLS

#endif /* QZ_DCRCFG_H */
