/*
 * qz/ctl.h - the database control files qz.ctl and qztemp.ctl: the control
 * record and its parts, the reader and writer of the binary image with its
 * backups, the process-wide registries of the two files' paths with their
 * read-change-flush protocol, and the operations on a record.
 *
 * `ctx` is the caller's context handle: it is handed on to the date,
 * parameter and storage functions and may be NULL.  Paths hold at most 256
 * bytes, names and texts at most 128.  A record is owned by the caller
 * from its get (or create) until its destroy.  Functions that "halt" end
 * the process through qz_sys_halt (qz/elog.h).
 *
 * Across a fork the host quiesces the two registries' mutexes: the
 * library's fork handler does not take them, so a child forked while
 * another thread held one finds it held for ever.
 */
#ifndef QZ_CTL_H
#define QZ_CTL_H

#include "qz/base.h"
#include "qz/time.h"

QZ_BEGIN_DECLS

struct qzenv;

#define CTL_HEADER_LEN 2048u
#define CTL_BODY_MAX 67108864u /* largest body of a valid image (64 MiB) */
#define CTL_EXT_MAX 148u       /* extension bytes of a tablespace */
#define CTL_TS_ID_COUNTED_MAX 65517u /* ids above it address node copies of tablespace 2 */

/* A data file of a tablespace.  A field "stored in one byte" holds at
 * most 255 and flag 0 or 1 in a record ctl_write_to_file writes: it
 * refuses any other value, which would read back as another. */
typedef struct ctl_fil {
  u32 id;
  char path[257];
  char mirror_path[257]; /* empty: no mirror */
  u32 attr1;             /* stored in one byte */
  u32 attr2;
  u32 attr3;
  qztime crt_time;
  qztime modify_time;
  u32 flag; /* only bit 0 is stored: 0 or 1 */
  u32 attr4;
  struct ctl_fil* next;
} ctl_fil;

/* A huge path of a tablespace. */
typedef struct ctl_huge_path {
  char path[257];
  qztime crt_time;
  qztime modify_time;
  struct ctl_huge_path* next;
} ctl_huge_path;

/* A tablespace; files and huge paths in insertion order.  Fields "stored
 * in one byte" hold at most 255 in a record that is written (see ctl_fil). */
typedef struct ctl_ts {
  u16 id;
  u16 state;
  char name[129];
  char text2[129];
  char ext_text[129]; /* the extension exists when its first byte is not NUL */
  u8 ext_data[148];
  u32 ext_len; /* at most 148 */
  u16 node_key; /* tells the per-node copies of tablespace 2 apart */
  qztime crt_time;
  qztime modify_time;
  u16 attr1;
  u32 attr2;          /* stored in one byte */
  u32 huge_size_flag; /* stored in one byte */
  u16 attr3;
  u16 attr4; /* stored in one byte */
  u32 n_file;
  ctl_fil* file_first;
  ctl_fil* file_last;
  u32 n_huge_path;
  ctl_huge_path* hp_first;
  ctl_huge_path* hp_last;
  struct ctl_ts* next;
} ctl_ts;

/* A huge tablespace: n_path paths in a block of n_slot slots of 257 bytes
 * (paths[i] points at slot i). */
typedef struct ctl_hts {
  char name[129];
  u16 id;
  u16 n_path;
  u32 n_slot;
  char** paths;
  u32 attr; /* stored in one byte: at most 255 in a written record */
  qztime crt_time;
  qztime modify_time;
  u16 dfs_attr1; /* stored only when the first path begins "$/" */
  u32 dfs_attr2;
  struct ctl_hts* next;
} ctl_hts;

/* The control record. */
typedef struct ctl_info {
  char text[129]; /* the header's 128-byte text, carried unchanged */
  u32 svr_mode;   /* 0 to 2 */
  u32 oguid;
  u32 global_version; /* never 0 in a valid image */
  u32 host_val1;
  u32 host_val2;
  u32 db_version; /* never 0 in a valid image */
  u32 pseg_version;
  u32 sguid;
  u16 next_ts_id;
  u16 next_hts_id;
  u32 n_hts;
  ctl_hts* hts_first; /* by id ascending, equal ids in insertion order */
  ctl_hts* hts_last;
  u32 n_ts;
  ctl_ts* ts_first; /* by id ascending */
  ctl_ts* ts_last;
  u32 n_node;
  u16 max_ts_id;  /* set by the reader: highest id not above 65517 */
  u16 max_n_file; /* set by the reader: largest file count */
  u8 crt_modify_time_flag; /* 0xAA once written */
  u8 mdir_flag;            /* 0x1F once written */
  u64 startup_cnt;
  qztime last_startup_time;
  u8 n_copy; /* storage copies of the file read; 1 for a new record */
  u8 db_role;
} ctl_info;

/* The registry of a control file's path (opaque). */
typedef struct ctl_sys ctl_sys;

/* ---- Image ------------------------------------------------------------- */

/* Reads and validates the image at `path` (every storage copy, and with a
 * nonzero chk_flag further passes after checksum failures, 50 ms apart)
 * and stores a new record in *out (NULL on failure).  0, -105 when no copy
 * holds a valid image, -2191 when the file cannot be opened.  Halts with
 * chk_flag 1 when the file cannot be opened ("ctl_read_from_file open file
 * failed, halt now!!!") and with a nonzero chk_flag after the fourth pass
 * of checksum failures ("ctl_read_from_file fail: check sum failed"). */
QZ_API i32 ctl_read_from_file(struct qzenv* ctx, const char* path, ctl_info** out, i32 chk_flag);
/* Writes the image of `info` to `path` and verifies it.  The record must
 * be one the reader gives back: at least one tablespace (at most 65,535),
 * global and database versions not 0, svr_mode at most 2, next_ts_id 0 or
 * above every tablespace id not above CTL_TS_ID_COUNTED_MAX, at most 65,535
 * files and 255 huge paths a tablespace and 65,535 huge tablespaces, a
 * body of at most CTL_BODY_MAX bytes, every field stored in one byte at
 * most 255 (a file's attr1, a tablespace's attr2, huge_size_flag and
 * attr4, a huge tablespace's attr), every file's flag 0 or 1 and every
 * ext_len at most 148; the image is also parsed as the reader parses it
 * and must give back the record (its image and every count: a huge
 * tablespace's empty path, which the reader passes over, is refused); any
 * other record is refused with -105 before anything on storage is
 * touched.  An ordinary file gets a
 * new file beside it ("<file>.qznew.<pid>") that is flushed, read back,
 * compared and renamed over the old one; other storage is written in
 * place.  Keeps a safety copy "qz_<time>_<pid>.ctl" of the old file (in
 * its directory, or in CTL_BAK_PATH when that has no room for the name)
 * until the new one is verified, and leaves a timestamped backup in
 * CTL_BAK_PATH (not for "qztemp*" names).  A process killed during a
 * write leaves the old or the new file whole; the safety copy and
 * temporaries it left are removed by a later write once their writer no
 * longer runs.  Sets the two written marks of `info`.  0, -105 (record
 * refused), -503, -4552 (safety-copy path too long), -2191 (neither
 * opened nor created), -4548 (write failed), -1 (read-back or close
 * failed).  Halts when the written image does not read back.  src_file
 * and src_line are only logged. */
QZ_API i32 ctl_write_to_file(struct qzenv* ctx, const char* path, const char* src_file, i32 src_line, ctl_info* info);
/* XOR of seed and len bytes of data; len 0 gives seed. */
QZ_API u8 ctl_calc_chksum(u8 seed, const u8* data, u32 len);
/* Image size of the record, a multiple of 512, never below the written
 * image. */
QZ_API u32 ctl_info_len_calc(const ctl_info* info);
/* An empty record (every field 0, n_copy 1).  Halts with "out of memory"
 * (-503) when memory runs out. */
QZ_API ctl_info* ctl_info_create(void);
/* Frees a record with all its parts; NULL does nothing.  Nothing on
 * storage is deleted. */
QZ_API void ctl_info_destory_low(ctl_info* info);
/* Free a tablespace, a file, a huge path.  del_files / del deletes the
 * data file (and its mirror) from storage; del_dirs / del deletes a huge
 * path's directory tree. */
QZ_API void ctl_ts_destory(ctl_ts* ts, i32 del_files, i32 del_dirs);
QZ_API void ctl_fil_destory(ctl_fil* fil, i32 del);
QZ_API void ctl_huge_path_destory(ctl_huge_path* hp, i32 del);
/* Write the time part / the huge-tablespace path part of `info` into an
 * image buffer from pos; return the position after them.  The buffer must
 * hold ctl_info_len_calc(info) bytes. */
QZ_API u32 ctl_write_crt_modify_time_info(u8* buf, u32 pos, const ctl_info* info);
QZ_API u32 ctl_write_mdir_info(u8* buf, u32 pos, const ctl_info* info);
/* Writes len bytes of an image as the backup "qz_<time>.ctl" of `path`
 * into `dir` (nothing for "qztemp*" names or an empty dir); in an ordinary
 * directory through a flushed temporary renamed to that name, so a killed
 * writer leaves no part of a backup.  0 (also when the write failed, which
 * is logged), -4552 when the name would pass 256 bytes, -1 when the
 * directory cannot be made or the file exists or cannot be created. */
QZ_API i32 ctl_backup(struct qzenv* ctx, const char* path, const char* dir, u16 n_copy, const u8* image, u32 len);
/* Writes the local time as "YYYYMMDDhhmmss_uuuuuu" into buf (at least 22
 * bytes) and returns buf. */
QZ_API char* ctl_get_local_time_str(struct qzenv* ctx, char* buf);

/* The backup list: names of the backups of a directory in ascending
 * case-insensitive order. */
typedef struct ctl_bak_file {
  char name[257];
  struct ctl_bak_file* prev;
  struct ctl_bak_file* next;
} ctl_bak_file;
typedef struct ctl_bak_list {
  u32 count;
  ctl_bak_file* first;
  ctl_bak_file* last;
} ctl_bak_list;

/* Fills `list` (which must be empty) with the backups of dir: files named
 * "qz_" + 14 digits + "_" + 6 digits + ".ctl" that read as valid images.
 * 0, 100 when dir does not exist, -503 without memory. */
QZ_API i32 ctl_collect_bak_files(struct qzenv* ctx, const char* dir, ctl_bak_list* list);
/* Deletes the oldest backups of dir while more than CTL_BAK_NUM remain
 * (stopping at the first failed delete); an empty dir does nothing.  0. */
QZ_API i32 ctl_del_bak_files_if_necessary(struct qzenv* ctx, const char* dir);
/* Frees the names of a list and empties it. */
QZ_API void ctl_free_bak_files(ctl_bak_list* list);
/* The module's allocator (process heap); size 0 gives NULL.  A block it
 * gives is the caller's, freed with ctl_mem_free. */
QZ_API void* ctl_mem_alloc(u64 size);
QZ_API void ctl_mem_free(void* p);

/* ---- Registry of qz.ctl ------------------------------------------------ */

/* Creates the registry (nothing in DPC mode 3). */
QZ_API void ctl_sys_init(void);
/* The registry, NULL in DPC mode 3 or before ctl_sys_init; the module
 * owns it (ctl_sys_destory frees it). */
QZ_API ctl_sys* ctl_sys_get(void);
/* Enter / leave the registry mutex.  Enter halts when the mutex fails. */
QZ_API void ctl_sys_enter(void);
QZ_API void ctl_sys_exit(void);
/* 1 when the path is registered (case-sensitive), else 0. */
QZ_API i32 ctl_sys_file_exist(const char* path);
/* Registers the first path offered (later ones are ignored).  A local
 * path must exist unless force is nonzero. */
QZ_API void ctl_sys_add_file(const char* path, i32 force);
/* Frees the registry (nothing in DPC mode 3). */
QZ_API void ctl_sys_destory(void);

/* Enters the registry mutex and reads the registered path into *out.  0
 * with the mutex still held (release with ctl_info_destory), or -105 with
 * it left. */
QZ_API i32 ctl_info_get_low(struct qzenv* ctx, ctl_info** out, i32 chk_flag);
/* ctl_info_get_low up to six times, 500 ms apart; then halts ("ctl_info_get
 * failed! ..."). 0. */
QZ_API i32 ctl_info_get(struct qzenv* ctx, ctl_info** out);
/* The read for a backup: missing files are skipped, up to six passes.  0
 * with the mutex held, or -105 with it left. */
QZ_API i32 ctl_info_get_for_backup(struct qzenv* ctx, ctl_info** out);
/* Stores the start-up values, then writes to every registered path (a
 * failing path leaves the registry).  0 when a write succeeded, else the
 * last failure's code, -105 with no path or for a record
 * ctl_write_to_file refuses (no path then leaves the registry).  The
 * mutex must be held. */
QZ_API i32 ctl_info_flush_low(struct qzenv* ctx, const char* src_file, i32 src_line, ctl_info* info);
/* ctl_info_flush_low; halts on failure ("ctl_info_flush failed! code: %d"). */
QZ_API void ctl_info_flush_inner(struct qzenv* ctx, const char* src_file, i32 src_line, ctl_info* info);
/* Frees the record and leaves the registry mutex; NULL does nothing. */
QZ_API void ctl_info_destory(ctl_info* info);

/* ---- Lookups (no lock, no change) -------------------------------------- */
/* Each returns a part of `info` (NULL when there is none), owned by the
 * record: valid until that part is deleted or the record destroyed. */

/* The first tablespace with that id (and, for id 2, that node key). */
QZ_API ctl_ts* ctl_find_ts_by_id_low(ctl_info* info, u16 id, u16 key);
/* By public id: above 65517 the copy of tablespace 2 with key
 * (-id - 2) mod 65536, else that id with key 0. */
QZ_API ctl_ts* ctl_find_ts_by_id(ctl_info* info, u16 id);
QZ_API ctl_fil* ctl_ts_find_file_by_id_low(ctl_ts* ts, u32 file_id);
QZ_API ctl_fil* ctl_find_file_by_id_low(ctl_info* info, u16 ts_id, u16 key, u32 file_id);
QZ_API ctl_fil* ctl_find_file_by_id(ctl_info* info, u16 ts_id, u32 file_id);
/* The first file of the tablespace whose path equals name (case ignored). */
QZ_API ctl_fil* ctl_find_file_by_name(ctl_info* info, u16 ts_id, u16 key, const char* name);
/* Tablespaces holding a huge path; 0 for NULL. */
QZ_API u32 ctl_calc_ts_with_huge_path(const ctl_info* info);

/* ---- Changes to a held record (no lock, no write) ---------------------- */
/* Texts are cut to their fields; ext_len is at most 148 (more: -803 and
 * nothing changes); times NULL take the current time.  Operations on an
 * absent tablespace return -4564 where they return a code and change
 * nothing.  -503 when memory runs out. */

/* Insert a tablespace by id; -3401 when (id, key for id 2) exists. */
QZ_API i32 ctl_add_table_space_low(ctl_info* info, u16 id, u16 key, u16 attr3, u16 state, const char* name,
                                   const char* text2, const char* ext_text, const u8* ext_data, u32 ext_len,
                                   const qztime* t_crt, const qztime* t_mod, u16 attr4);
QZ_API i32 ctl_add_table_space(struct qzenv* ctx, ctl_info* info, u16 id, u16 state, const char* name,
                               const char* text2, const char* ext_text, const u8* ext_data, u32 ext_len, u16 attr4);
QZ_API i32 ctl_add_table_space_ex_low(ctl_info* info, u16 id, u16 key, u16 attr3, u16 state, const char* name,
                                      const char* text2, const char* ext_text, const u8* ext_data, u32 ext_len,
                                      const qztime* t_crt, const qztime* t_mod, u16 attr1, u32 attr2, u16 attr4);
QZ_API i32 ctl_add_table_space_ex(struct qzenv* ctx, ctl_info* info, u16 id, u16 state, const char* name,
                                  const char* text2, const char* ext_text, const u8* ext_data, u32 ext_len,
                                  u16 attr1, u32 attr2, u16 attr4);
/* Overwrite the fields of one tablespace (the extension only when ext_len
 * is not 0, cleared otherwise).  0 or -803. */
QZ_API i32 ctl_reset_ts(ctl_ts* ts, u16 attr3, u16 state, const char* name, const char* text2, const char* ext_text,
                        const u8* ext_data, u32 ext_len, const qztime* t_mod, u16 attr4);
QZ_API i32 ctl_reset_ts_ex(ctl_ts* ts, u16 attr3, u16 state, const char* name, const char* text2,
                           const char* ext_text, const u8* ext_data, u32 ext_len, u16 attr1, u32 attr2,
                           const qztime* t_mod, u16 attr4);
/* New name and modify time; -105 when the tablespace is absent. */
QZ_API i32 ctl_rename_ts_name_low(ctl_info* info, u16 id, u16 key, const char* name, const qztime* t_mod);
QZ_API i32 ctl_rename_ts_name(ctl_info* info, u16 id, const char* name, const qztime* t_mod);
/* Unlink and free a tablespace (deleting its files / huge-path trees from
 * storage when asked); nothing when absent. */
QZ_API void ctl_del_table_space_low(ctl_info* info, u16 id, u16 key, i32 del_files, i32 del_dirs);
QZ_API void ctl_del_table_space(ctl_info* info, u16 id);
/* Append a file (mirror NULL or empty: none).  0, -4564, -503. */
QZ_API i32 ctl_add_file_low(ctl_info* info, u16 ts_id, u16 key, u32 file_id, const char* path, const char* mirror,
                            u32 attr1, u32 attr2, u32 attr3, const qztime* t_crt, const qztime* t_mod, u32 flag);
/* ctl_add_file_low with key QZX_SEQNO. */
QZ_API i32 ctl_add_file(struct qzenv* ctx, ctl_info* info, u16 ts_id, u32 file_id, const char* path,
                        const char* mirror, u32 attr1, u32 attr2, u32 attr3, u32 flag);
/* Overwrite a file's path and attributes (a non-empty mirror replaces the
 * mirror path).  0 or -4564. */
QZ_API i32 ctl_reset_file(ctl_info* info, u16 ts_id, ctl_fil* fil, const char* path, const char* mirror, u32 attr1,
                          u32 attr2, u32 attr3, const qztime* t_mod);
/* Unlink and free the first file with that id; t_mod (when given) becomes
 * the tablespace's modify time. */
QZ_API void ctl_del_file_low(ctl_info* info, u16 ts_id, u16 key, u32 file_id, i32 del, const qztime* t_mod);
QZ_API void ctl_del_file(ctl_info* info, u16 ts_id, u32 file_id, const qztime* t_mod);
/* Append a huge path.  0, -4564, -503. */
QZ_API i32 ctl_ts_add_huge_path_low(ctl_info* info, u16 ts_id, u16 key, const char* path, u32 size_flag,
                                    const qztime* t_crt, const qztime* t_mod);
QZ_API i32 ctl_ts_add_huge_path(struct qzenv* ctx, ctl_info* info, u16 ts_id, const char* path, u32 size_flag);
/* Replace every huge path by `count` new ones (times t).  0 or -503 (the
 * tablespace then keeps its old paths). */
QZ_API i32 ctl_ts_reset_huge_path(ctl_ts* ts, const char* const* paths, u32 count, u32 size_flag, const qztime* t);
/* Frees the huge paths of tablespace (ts_id, QZX_SEQNO) (directories kept)
 * and clears its flag.  1. */
QZ_API i32 ctl_drop_ts_huge_path(struct qzenv* ctx, ctl_info* info, u16 ts_id);
/* Compare or fetch (*flag_io -1) the huge-size flag; 1 or 0 (0 also for an
 * absent tablespace). */
QZ_API i32 ctl_check_huge_size_flag(struct qzenv* ctx, ctl_info* info, u16 ts_id, u16 key, i32* flag_io);
/* Insert a huge tablespace by id (after equal ids); without a path it
 * holds none and reserves 127 slots.  0, -803, -503. */
QZ_API i32 ctl_add_huge_table_space_low(ctl_info* info, u16 id, const char* name, const char* path, u32 attr,
                                        const qztime* t_crt, const qztime* t_mod, u16 dfs_attr1, u32 dfs_attr2);
/* Add a path to the first entry with that id (a path it holds changes
 * nothing); the block grows when grow is set or no slot is left.  0, -4564,
 * -503. */
QZ_API i32 ctl_add_hts_path(ctl_info* info, u16 id, const char* path, i32 grow, const qztime* t_mod);
/* Prepares the directory of a huge tablespace: an empty or missing
 * directory is (re)created and the probe "<base>/qzhfsdw.tmp" deleted:
 * 1.  A non-empty directory, a symbolic link or a directory that cannot
 * be created prints "HMAIN path %s is invalid.\n": 0. */
QZ_API i32 ctl_path_create_for_hts(const char* path, const char* base);

/* ---- One-value operations on the file (get, read or change, flush,
 * release; the gets halt rather than fail) ------------------------------ */

QZ_API u32 ctl_get_svr_mode(struct qzenv* ctx);
QZ_API u32 ctl_get_oguid(struct qzenv* ctx);
QZ_API u32 ctl_get_sguid(struct qzenv* ctx);
QZ_API u8 ctl_get_n_copy(struct qzenv* ctx);
/* *out = db_role; 0. */
QZ_API i32 ctl_info_get_db_role(struct qzenv* ctx, u8* out);
/* next_ts_id; a stored 32767 reads 65535. */
QZ_API u16 ctl_read_next_tsid(struct qzenv* ctx);
/* 1 when some data file has that path (case ignored), else 0. */
QZ_API i32 ctl_file_exist(struct qzenv* ctx, const char* name);
/* Store and flush; 0. */
QZ_API i32 ctl_set_svr_mode(struct qzenv* ctx, u32 mode);
QZ_API i32 ctl_set_db_role(struct qzenv* ctx, u8 role);
QZ_API i32 ctl_set_oguid(struct qzenv* ctx, u32 oguid);
/* State and modify time of a tablespace by public id, flush; 0 or -8250. */
QZ_API i32 ctl_update_ts_state(struct qzenv* ctx, u16 ts_id, u16 state, const qztime* t_mod);
/* Rename a file found by id, or by old_path (case ignored) when file_id is
 * 65535; flush.  0 or -105. */
QZ_API i32 ctl_rename_file_name_low(struct qzenv* ctx, u16 ts_id, u16 key, u32 file_id, const char* old_path,
                                    const char* new_path, const qztime* t_mod);
QZ_API i32 ctl_rename_file_name(struct qzenv* ctx, u16 ts_id, u32 file_id, const char* old_path,
                                const char* new_path, const qztime* t_mod);
/* Empties a file's mirror path and flushes when both exist; 0. */
QZ_API i32 ctl_info_disable_mirror_file(struct qzenv* ctx, u16 ts_id, u32 file_id, const qztime* t_mod);

/* Hands out the next tablespace id into *out and stores the next one:
 * 0, the read's code, or -4564 (no id left). */
QZ_API i32 ctl_get_next_tsid(struct qzenv* ctx, u16* out);
/* The gap search from the registry's cursor (wraps to 5 once); TS_MAX_ID
 * + 1 when no id is free.  The mutex must be held. */
QZ_API u32 ctl_get_next_tsid_with_check(struct qzenv* ctx, ctl_info* info);
/* Moves next_ts_id past tsid; 0, -3401 (a lower id in use) or the read's
 * code. */
QZ_API i32 ctl_adjust_next_tsid(struct qzenv* ctx, u16 tsid);

/* The process-wide start-up counter and time of the record last flushed. */
QZ_API void ctl_set_database_startup_info(u64 cnt, const qztime* time);
QZ_API void ctl_get_database_startup_info(u64* out_cnt, qztime* out_time);

/* ---- Registry of qztemp.ctl --------------------------------------------- */
/* As their ctl_sys_ counterparts, on the second registry (not affected by
 * the DPC mode). */
QZ_API void temp_ctl_sys_init(void);
QZ_API ctl_sys* temp_ctl_sys_get(void);
QZ_API void temp_ctl_sys_enter(void);
QZ_API void temp_ctl_sys_exit(void);
QZ_API i32 temp_ctl_sys_file_exist(const char* path);
QZ_API void temp_ctl_sys_add_file(const char* path, i32 force);
QZ_API void temp_ctl_sys_destory(void);
/* Enters the mutex and reads (chk_flag 0 skips missing files).  0 with the
 * mutex held, or -105 with it left. */
QZ_API i32 temp_ctl_info_get_low(struct qzenv* ctx, ctl_info** out, i32 chk_flag);
/* Up to six tries 500 ms apart, then halts ("temp_ctl_info_get failed!
 * ..."). 0. */
QZ_API i32 temp_ctl_info_get(struct qzenv* ctx, ctl_info** out);
/* Writes to every registered path; halts ("temp_ctl_info_flush_low
 * failed!") when none took it (a record ctl_write_to_file refuses
 * removes no path).  0. */
QZ_API i32 temp_ctl_info_flush_low(struct qzenv* ctx, ctl_info* info);
/* Frees the record and leaves the mutex; NULL does nothing. */
QZ_API void temp_ctl_info_destory(ctl_info* info);
/* 1 when some data file of the record has that path (case ignored). */
QZ_API i32 temp_ctl_file_exist(const char* name, ctl_info* info);
/* ctl_add_file_low that also stores attr4. */
QZ_API i32 temp_ctl_add_file_low(ctl_info* info, u16 ts_id, u16 key, u32 file_id, const char* path,
                                 const char* mirror, u32 attr1, u32 attr2, u32 attr3, const qztime* t_crt,
                                 const qztime* t_mod, u32 flag, u32 attr4);
/* Renames every registered path to "<dir>/qztemp<QZX_SEQNO>.ctl". */
QZ_API void temp_ctl_path_adjust_for_qzx(struct qzenv* ctx);

QZ_END_DECLS

#endif /* QZ_CTL_H */
