/*
 * qz/mal.h - the MAL site configuration ("qzmal.ini"): the process-wide
 * site table of the inter-instance link, its reader callbacks (file kind 1
 * of the sectioned reader), its validation against the own instance's
 * parameters and its look-ups by sequence number, instance name and
 * address.
 *
 * One record per process, guarded by the module's mutex; the record is
 * allocated when the module starts (it is large), and a start that finds
 * no memory answers -503.  A host starts it
 * (mal_cfg_sys_pre_init, then mal_cfg_sys_init or mal_cfg_sys_init_ex),
 * and reads it through the look-ups.  Names and hosts compare without
 * regard to ASCII case.  Rows never move: a returned row names the same
 * site while the table is not shortened.  Lock order: the archive
 * configuration's mutex before this one, never the other way.  Across a
 * fork the library's fork handler takes this mutex before the process
 * forks and gives it back on both sides, so a child never finds it held
 * by a thread it does not have; a thread that holds it
 * (mal_cfg_sys_enter) must not fork.
 */
#ifndef QZ_MAL_H
#define QZ_MAL_H

#include "qz/base.h"
#include "qz/os.h"

QZ_BEGIN_DECLS

struct ini_info;

#define MAL_MAX_SITES 2048u
#define MAL_NAME_MAX 128u     /* site and instance names */
#define MAL_HOST_MAX 64u      /* hosts and MAL_CHECK_IP */
#define MAL_TEMP_PATH_MAX 256u
/* Bytes of a validation message buffer (err_buf): the longest message with
 * four 128-character names and a 256-character file name fits. */
#define MAL_ERR_BUF_SIZE 1024u
/* mal_cfg_get_seqno_by_inst_info when no site has the address. */
#define MAL_SEQNO_NONE 65535u

/* One site row ("qzmal.ini" section). */
typedef struct mal_cfg {
  char mal_name[MAL_NAME_MAX + 1];      /* section name, upper case */
  char mal_host[MAL_HOST_MAX + 1];      /* MAL_HOST */
  u16 mal_port;                         /* MAL_PORT; 0 not set */
  char mal_inst_name[MAL_NAME_MAX + 1]; /* MAL_INST_NAME, upper case */
  char mal_inst_host[MAL_HOST_MAX + 1]; /* MAL_INST_HOST; empty not set */
  u16 mal_inst_port;                    /* MAL_INST_PORT (the instance's PORT_NUM) */
  u16 mal_inst_dw_port;                 /* MAL_INST_DW_PORT (its DW_PORT) */
  u16 mal_dw_port;                      /* MAL_DW_PORT */
  u16 mal_link_magic;                   /* MAL_LINK_MAGIC; 0 none */
  u16 mal_rdma_magic;                   /* MAL_RDMA_MAGIC */
  u16 seqno;                            /* always the row index */
} mal_cfg;

/* The site table and the global keys. */
typedef struct mal_cfg_sys_t {
  i32 config_owner; /* id holding the change claim, 0 nobody */
  mal_cfg* self;    /* the own instance's row or NULL */
  u16 n_site;
  mal_cfg sites[MAL_MAX_SITES];
  i32 check_interval;
  i32 conn_fail_interval;
  i32 login_timeout;
  i32 uthr_flag; /* the parameter MAL_UTHR_FLAG, never the file */
  i32 combin_buf_size;
  i32 send_threshold;
  i32 check_timeout;
  char check_ip[MAL_HOST_MAX + 1];
  i32 sys_buf_size;
  i32 buf_size;
  i32 vpool_size;
  u8 compress_level;
  char temp_path[MAL_TEMP_PATH_MAX + 1];
  i32 leak_check;
  u8 message_check;
  i32 msg_encrypt;
  i32 use_rdma;
  i32 rdma_n_tsk;
  i32 print_flag;
  i32 magic_flag; /* 1 when the sites' MAL_LINK_MAGIC differ */
} mal_cfg_sys_t;

/* ---- Start and stop -------------------------------------------------------------- */

/* Zeroes the record, creates its mutex (halts when the system refuses) and
 * frees the claim.  Called before anything else of the module. */
QZ_API void mal_cfg_sys_pre_init(void);
/* Zeroes the record, sets the defaults from the parameter record `ini`
 * (NULL: the current record), creates the mutex; returns 0. */
QZ_API i32 mal_cfg_sys_init_ex(struct ini_info* ini);
/* Sets the global keys' defaults from `ini` (NULL: the current record):
 * MAL_CHECK_INTERVAL 30, MAL_CONN_FAIL_INTERVAL 10, MAL_LOGIN_TIMEOUT 15,
 * MAL_SEND_THRESHOLD 2048, MAL_RDMA_N_TSK 10, MAL_BUF_SIZE, MAL_VPOOL_SIZE
 * and MAL_LEAK_CHECK from MAIL_BUF_SIZE, MAIL_VPOOL_SIZE and
 * MAL_LEAK_CHECK, `uthr_flag` from MAL_UTHR_FLAG, the rest 0 or empty. */
QZ_API void mal_cfg_sys_set_def_ini(struct ini_info* ini);
/* Reads "qzmal.ini" (`path`, cut to 256 characters, or the file in
 * CONFIG_PATH) when MAL_INI is set or the file exists, then validates
 * with `check_self` (mal_cfg_sys_validate).  0; -994 when the read fails
 * (the table emptied and the values back at their defaults: nothing of
 * the file stays); a failed validation does the same, prints
 * "Read %s error." and returns the validation's code when `err_buf`
 * (MAL_ERR_BUF_SIZE bytes, receives the message) is given, else -994. */
QZ_API i32 mal_cfg_sys_init(struct ini_info* ini, const char* path, i32 check_self, char* err_buf);
/* n_site 0 and self NULL, without the lock. */
QZ_API void mal_cfg_sys_clear(void);
/* Under the lock n_site 0 and self NULL; then frees the mutex (halts when
 * the system refuses).  mal_cfg_sys_pre_init starts again. */
QZ_API void mal_cfg_sys_destroy(void);
/* Lock and unlock the record by the os_mutex2 enter convention (halts on
 * an enter failure other than a dead owner). */
QZ_API void mal_cfg_sys_enter(void);
QZ_API void mal_cfg_sys_exit(void);
/* The process-wide record (made on first need, as the module's start
 * does); NULL only when memory is short. */
QZ_API mal_cfg_sys_t* mal_cfg_sys_get(void);

/* ---- Reader callbacks (file kind 1) --------------------------------------------- */

/* Opens a site section in `rec` (NULL: the process record, under its lock):
 * *site_out is NULL first; 0 with *site_out the new row (name upper-cased,
 * seqno its index); -840 for a NULL, empty or over-128 name ("[subname] is
 * error in %s."), -801 for a name present ("[%s] is duplicated in %s."),
 * -860 when the table holds 2048 rows.  `path` only names the file in
 * messages. */
QZ_API i32 mal_cfg_create(const char* name, mal_cfg** site_out, mal_cfg_sys_t* rec, const char* path);
/* Stores one key line into `rec` (NULL: the process record, under its
 * lock) and `site` (NULL before the first section).  0, or: -104 a site
 * key before any section; -803 an empty or over-128 value, a non-integer
 * or out-of-range integer, a host over 64 characters; -802 a key that is
 * not a MAL key; -801 an instance name another row has.  Integers are
 * decimal, "0x" hexadecimal or, with a leading 0, octal. */
QZ_API i32 mal_cfg_add_value(mal_cfg_sys_t* rec, mal_cfg* site, const char* key, const char* value,
                             const char* path);

/* ---- Validation ------------------------------------------------------------------ */

/* Checks and normalises the whole table of the process record against the
 * parameter record `ini` (NULL: the current record): forbidden addresses
 * (host hook 50; without a host no address is special), the own site when
 * check_self is 1, ports within and across sites, duplicate names.  It
 * renumbers the rows, fills a missing MAL_INST_HOST from MAL_HOST, aligns
 * the own watcher port with DW_PORT (and may set DW_PORT), raises
 * MAL_SYS_BUF_SIZE to MAL_BUF_SIZE and creates MAL_TEMP_PATH (cleared when
 * it cannot be made).  0, -9501 (no sites while required, own site missing
 * or without MAL_HOST/MAL_PORT), -2158 (special address) or -803.
 * `file_name` names the file in messages; `err_buf` (MAL_ERR_BUF_SIZE
 * bytes, may be NULL) receives the message.  The caller holds the lock or
 * is the start-up road. */
QZ_API i32 mal_cfg_sys_validate(struct ini_info* ini, i32 check_self, const char* file_name, char* err_buf);
/* The port check of one site (within the site and against DW_PORT for the
 * own site); 0 or -803 with its message on the console. */
QZ_API i32 mal_cfg_check_has_same_port(struct ini_info* ini, const mal_cfg* site, const char* file_name);

/* ---- Look-ups --------------------------------------------------------------------- */

/* Before anything made the process record (a host that never started the
 * module), every look-up below finds nothing and gives its not-found
 * answer; none of them makes the record. */

/* Row `seqno` when below n_site (the lock held only to read n_site), else
 * NULL; its instance name or NULL. */
QZ_API mal_cfg* mal_cfg_get_by_seqno(u32 seqno);
QZ_API char* mal_cfg_get_inst_name_by_site(u32 seqno);
/* Under the lock: the first row of that instance name (NULL), its seqno
 * (-1). */
QZ_API mal_cfg* mal_cfg_get_by_inst_name(const char* name);
QZ_API i32 mal_cfg_get_seqno_by_inst_name(const char* name);
/* Under the lock: the first row with that MAL_HOST and MAL_PORT (NULL), its
 * seqno (-1). */
QZ_API mal_cfg* mal_cfg_get_by_host_name(const char* host, u16 port);
QZ_API i32 mal_cfg_get_seqno_by_mal_info(const char* host, u16 port);
/* Under the lock: seqno of the first row with that MAL_INST_HOST and
 * MAL_INST_PORT, or MAL_SEQNO_NONE. */
QZ_API u16 mal_cfg_get_seqno_by_inst_info(const char* host, u16 port);
/* Without a lock (callers that need a stable table hold it): the row of
 * that site name / instance name in `rec` (NULL: the process record; a
 * NULL name finds nothing), of that MAL address (a NULL host finds
 * nothing), of that instance address (empty host with port 0 finds
 * nothing); NULL when absent. */
QZ_API mal_cfg* mal_cfg_sys_find_mal(mal_cfg_sys_t* rec, const char* name);
QZ_API mal_cfg* mal_cfg_sys_find_inst(mal_cfg_sys_t* rec, const char* name);
QZ_API mal_cfg* mal_cfg_sys_find_host_port(const char* host, u16 port);
QZ_API mal_cfg* mal_cfg_sys_find_inst_host_port(const char* host, u16 port);

/* The own row (NULL), its seqno (-1), its instance name (NULL), its
 * MAL_INST_DW_PORT (0). */
QZ_API mal_cfg* mal_cfg_get_self(void);
QZ_API i32 mal_cfg_get_self_seqno(void);
QZ_API char* mal_cfg_get_self_inst_name(void);
QZ_API u16 mal_cfg_inst_dw_port_get(void);
/* 1 when the row's instance name is the parameter INSTANCE_NAME ("monitor"
 * when that is empty), else 0. */
QZ_API i32 mal_cfg_is_self(const mal_cfg* site);

/* ---- Site lists and comparisons ---------------------------------------------------- */

QZ_API u16 mal_cfg_get_n_site(void);
/* Writes into `seqnos` (capacity entries) the seqno of every row, without
 * the own row when include_self is 0, only rows with MAL_HOST and a
 * non-zero MAL_PORT when only_complete is 1; *n_out the count.  0, or
 * -523 when n_site exceeds capacity.  No lock. */
QZ_API i32 mal_cfg_get_site_arr(i32 only_complete, i32 include_self, u32 capacity, u16* n_out, u16* seqnos);
/* Under the lock: clears the outputs (hosts of 65 bytes), then copies
 * MAL_PORT, MAL_HOST, MAL_INST_HOST, MAL_LINK_MAGIC and MAL_RDMA_MAGIC of
 * row seqno when it exists with MAL_HOST and MAL_PORT. */
QZ_API void mal_cfg_get_info_by_seqno(u32 seqno, u16* port, char* host, char* inst_host, u16* link_magic,
                                      u16* rdma_magic);
/* 1 when both rows exist and share MAL_HOST. */
QZ_API i32 mal_cfg_on_one_site(u32 seqno1, u32 seqno2);
/* 1 when two rows agree in every field but MAL_RDMA_MAGIC. */
QZ_API i32 mal_cfg_cmp(const mal_cfg* a, const mal_cfg* b);
/* 1 when port is one of the row's four ports. */
QZ_API i32 mal_cfg_has_same_port_in_cfg(u16 port, const mal_cfg* site);
/* First position of seqno among n entries, or 65535. */
QZ_API u16 mal_cfg_find_pos_by_site(u32 n, const u16* seqnos, u16 seqno);
/* Trims blanks from `name` in place; 1 when the rest is non-empty and
 * holds neither "[" nor "]". */
QZ_API i32 mal_cfg_mal_check_name(char* name);
/* Zeroes the row and stores the name upper-cased (at most 128 characters). */
QZ_API void mal_cfg_init(mal_cfg* site, const char* name);

/* ---- Global keys (read without the lock) ------------------------------------------- */

QZ_API i32 mal_cfg_get_check_interval(void);
QZ_API i32 mal_cfg_get_conn_fail_interval(void);
QZ_API i32 mal_cfg_get_login_timeout(void);
QZ_API i32 mal_cfg_get_combin_buf_size(void);
QZ_API i32 mal_cfg_get_send_threshold(void);
QZ_API u8 mal_cfg_get_compress_level(void);
QZ_API i32 mal_cfg_get_buf_size(void);
QZ_API i32 mal_cfg_get_sys_buf_size(void);
QZ_API i32 mal_cfg_get_vpool_size(void);
QZ_API u8 mal_cfg_get_message_check(void);
QZ_API i32 mal_cfg_get_mal_msg_encrypt(void);
QZ_API i32 mal_cfg_get_check_timeout(void);
/* Copies MAL_CHECK_IP into dst (65 bytes). */
QZ_API void mal_cfg_get_check_ip(char* dst);
/* The address of MAL_TEMP_PATH. */
QZ_API char* mal_cfg_get_tmp_path(void);
QZ_API i32 mal_cfg_get_leak_check(void);
QZ_API void mal_cfg_set_leak_check(i32 value);
QZ_API i32 mal_cfg_use_rdma(void);
QZ_API void mal_cfg_set_rdma_flag(i32 value);
QZ_API i32 mal_cfg_rdma_n_tsk(void);
QZ_API void mal_cfg_set_rdma_n_tsk(i32 value);
QZ_API i32 mal_cfg_get_print_flag(void);
QZ_API void mal_cfg_set_print_flag(i32 value);
QZ_API i32 mal_cfg_sys_get_magic_flag(void);
/* Under the lock, copies the globals in this order (texts into 257- and
 * 65-byte buffers; send_threshold and combin_buf_size twice). */
QZ_API void mal_cfg_sys_info_get(i32* check_interval, i32* conn_fail_interval, u8* compress_level, i32* buf_size,
                                 i32* sys_buf_size, i32* vpool_size, i32* combin_buf_size, i32* send_threshold,
                                 char* temp_path, i32* check_timeout, char* check_ip, i32* send_threshold2,
                                 i32* leak_check, i32* login_timeout, i32* combin_buf_size2, u8* message_check,
                                 i32* msg_encrypt, i32* use_rdma);

/* ---- Run-time changes (the change claim) ------------------------------------------ */

/* Claims the configuration for `owner` under the lock: 0, or -861 when it
 * is claimed already. */
QZ_API i32 mal_cfg_try_config(i32 owner);
/* Frees the claim: 0 at once when free; else under the lock -9564 when
 * another owner holds it, or 0. */
QZ_API i32 mal_cfg_reset_config(i32 owner);
/* 1 when `owner` holds the claim (no lock). */
QZ_API i32 mal_cfg_in_config_low(i32 owner);
/* 1 when owner 1 holds the claim (under the lock). */
QZ_API i32 mal_cfg_in_config(void);

/* Adds a site under the lock with owner 1 and the file rewrite on
 * (mal_cfg_sys_add_low). */
QZ_API i32 mal_cfg_sys_add(struct ini_info* ini, char* mal_name, char* inst_name, char* mal_host, i32 mal_port,
                           char* inst_host, i32 inst_port, const char* dir, i32 dw_port, i32 link_magic,
                           i32 inst_dw_port, char* err_buf);
/* Appends one site (no lock of its own: the caller holds it), validates
 * the table and, with write_file, rewrites "qzmal.ini" in dir (NULL:
 * CONFIG_PATH).  The names and hosts lose their outer blanks in place and
 * mal_name is upper-cased.  0, or with the message in err_buf
 * (MAL_ERR_BUF_SIZE bytes, may be NULL): -862 "Mal not in config status"
 * (owner does not hold the claim), -803 a bad argument or the own instance
 * already configured, -860 a full table, the validation's code, or the
 * writer's code.  Every failure leaves the table's rows and count and the
 * file as they were (validation's normalisations of other rows stay). */
QZ_API i32 mal_cfg_sys_add_low(struct ini_info* ini, char* mal_name, char* inst_name, char* mal_host, i32 mal_port,
                               char* inst_host, i32 inst_port, const char* dir, i32 dw_port, i32 link_magic,
                               i32 inst_dw_port, i32 owner, i32 write_file, char* err_buf);
/* Appends a bare site (no validation, no rewrite) under the lock: 0, -803,
 * -860, -863 name, -864 instance name, -865 MAL address already present.
 * The instance name is stored as given. */
QZ_API i32 mal_cfg_sys_add_ex(const char* mal_name, const char* inst_name, const char* mal_host, u16 mal_port);
/* Drops the site holding both names, which must be the last row (rows are
 * numbered by index), and rewrites the file in dir: 0, -803 bad arguments
 * or the site is not the last row or holds only one of the names, -867 no
 * site of that name, -868 none of that instance, or the writer's code (the
 * site is then kept). */
QZ_API i32 mal_cfg_sys_del(const char* mal_name, const char* inst_name, const char* dir);
/* Changes MAL_INST_PORT (row 9), MAL_DW_PORT (18) or MAL_INST_DW_PORT (22),
 * or MAL_INST_HOST (8), of the site of an instance, validates the table and
 * rewrites the file in CONFIG_PATH after the lock is released: 0, -868, a
 * setter's code, the validation's code or the writer's code; every failure
 * puts the old value back. */
QZ_API i32 mal_cfg_modify_int(struct ini_info* ini, const char* inst_name, u32 key_row, i32 value);
QZ_API i32 mal_cfg_modify_str(struct ini_info* ini, const char* inst_name, u32 key_row, const char* value);
/* The field setters: mode 1 sets a field still 0 (else -836); MAL_INST_PORT
 * of the own instance must equal PORT_NUM (-2206); MAL_INST_DW_PORT of the
 * own instance needs DW_PORT 0 (-836); a value outside 0..65535 is -803.
 * Mode 0 restores (a restored own MAL_INST_DW_PORT of 0 also sets DW_PORT
 * to 0).  Other rows: -836.  *old_out (may be NULL) gets the old value. */
QZ_API i32 mal_cfg_set_by_index_int(struct ini_info* ini, mal_cfg* site, u32 key_row, i32 value, i32 mode,
                                    i32* old_out);
/* MAL_INST_HOST only (else -836): old_out (65 bytes, may be NULL) gets the
 * old text; mode 1 needs an empty field (-836); brackets of an IPv6 address
 * are removed; a host over 64 characters is -803. */
QZ_API i32 mal_cfg_set_by_index_str(struct ini_info* ini, mal_cfg* site, u32 key_row, const char* value, i32 mode,
                                    char* old_out);

/* ---- Writer ------------------------------------------------------------------------ */

/* Rewrites "qzmal.ini" in dir (NULL: CONFIG_PATH) from the record, safely
 * (a new file renamed over the old, its mode kept; a process killed
 * meanwhile leaves the old or the new file whole and the next write
 * removes what it left): the header, the ten main global lines, every
 * other global key in range and not at its default, then the site
 * sections.  Names, hosts and paths go quoted ('' for a quote) where the
 * line reader would change them (a comment sign, a blank at an end, a
 * leading quote).  A missing file is created.  0, -503, -7014 the missing
 * file could not be created, -4548 the write failed (the old file stays),
 * -803 (nothing written) for what the reader would not give back: a site
 * name that is empty, over 128 characters, holds a bracket or a line end
 * or has a space at an end (the section line keeps tabs), a text with a
 * line end, MAL_TEMP_PATH over 128
 * characters.  No lock of its own. */
QZ_API i32 mal_cfg_write_to_file(const char* dir);
/* Header and site sections only, into the existing file at path: 0, -140
 * no such file, -503, -4548, -803 as above. */
QZ_API i32 mal_cfg_write_to_file_with_name(const char* path);
/* Appends one site section to the text in `text` (cap bytes, terminated):
 * 0, or -803 with the text unchanged when it does not fit or the site
 * would not read back (as above). */
QZ_API i32 mal_cfg_to_buf(char* text, u32 cap, const mal_cfg* site);

QZ_END_DECLS

#endif /* QZ_MAL_H */
