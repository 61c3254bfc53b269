/*
 * qz/mpp.h - the MPP site set: the process-wide record of the sites of an
 * MPP cluster (each also a MAL site, found by instance name), its text file
 * "qzmpp.ini" (file kind 3 of the sectioned reader), its binary control
 * file "qzmpp.ctl", the 10,000-slot hash map that gives each 32-bit hash
 * fold its owning site, the changes of the site set and the cluster state.
 *
 * The record `mpp_cfg_sys` is guarded by `mpp_cfg_sys_spin` (created by
 * mpp_cfg_sys_mutex_create before first use).  Operations that say "no
 * lock" are called with the lock held, after start, or on a private
 * record.  The MAL module's mutex may be taken while this one is held.
 * Across a fork the library's fork handler takes this mutex before the
 * process forks and gives it back on both sides, so a child never finds
 * it held by a thread it does not have; a thread that holds it
 * (mpp_cfg_sys_enter) must not fork.
 */
#ifndef QZ_MPP_H
#define QZ_MPP_H

#include "qz/base.h"
#include "qz/mal.h"
#include "qz/os.h"

QZ_BEGIN_DECLS

struct ini_info;

#define MPP_MAX_SITES 1024u
#define MPP_HASH_SLOTS 10000u
#define MPP_NAME_MAX 128u
#define MPP_SEQNO_FREE 0xFFFFu
#define MPP_CTL_HEADER_SIZE 1024u
/* Bytes of a path buffer of mpp_cfg_get_ctl_path and mpp_cfg_get_ini_path. */
#define MPP_PATH_SIZE 280u

/* Cluster states. */
#define MPP_STATE_OK 0
#define MPP_STATE_ERROR 1
#define MPP_STATE_RECOVERY 2
#define MPP_STATE_CORRUPT 4

/* One site row. */
typedef struct mpp_cfg {
  char name[MPP_NAME_MAX + 1];      /* section name */
  char inst_name[MPP_NAME_MAX + 1]; /* MPP_INST_NAME, upper case */
  u16 seqno;                        /* MPP_SEQ_NO 0..1023; MPP_SEQNO_FREE a free row */
  i32 err;                          /* 1 while an error site */
  mal_cfg* mal;                     /* the MAL row of inst_name */
} mpp_cfg;

typedef struct mpp_cfg_sys_t {
  i32 has_ctl; /* 1 once the control file was read and checked */
  u16 mpp_state;
  u8 flag_2pc;
  u8 failover;
  u16 n_site;
  u16 n_err;
  u16 err_sites[MPP_MAX_SITES]; /* first n_err used, the rest MPP_SEQNO_FREE */
  mpp_cfg sites[MPP_MAX_SITES];
  u16 order[MPP_MAX_SITES]; /* seqnos in the order added; order[0] the master */
  u16 old_hashmap[MPP_HASH_SLOTS];
  u16 hashmap[MPP_HASH_SLOTS];
  mpp_cfg* self;
  u16 read_mode;
  u8 ctl_checksum;
} mpp_cfg_sys_t;

/* The record and its mutex. */
QZ_API_DATA mpp_cfg_sys_t mpp_cfg_sys;
QZ_API_DATA os_mutex2 mpp_cfg_sys_spin;

/* Logins and hash optimisation by state 0..5 (allowed in state 0 only);
 * states from 6 on allow neither. */
QZ_API_DATA const u8 mpp_cfg_login_map[6];
QZ_API_DATA const u8 mpp_cfg_hash_opt_map[6];

/* ---- Lock and start ---------------------------------------------------------------- */

/* Create and free mpp_cfg_sys_spin (halt when the system refuses). */
QZ_API void mpp_cfg_sys_mutex_create(void);
QZ_API void mpp_cfg_sys_mutex_free(void);
/* Lock and unlock by the os_mutex2 enter convention. */
QZ_API void mpp_cfg_sys_enter(void);
QZ_API void mpp_cfg_sys_exit(void);

/* Resets the record (free rows, mode), reads the control file (`path`,
 * cut to 256 characters, or "qzmpp.ctl" in SYSTEM_PATH), and unless mode
 * is 2 validates (mpp_cfg_sys_validate) and adjusts it; sets has_ctl.
 * 0, -2211 no such file, or the reader's or validation's code (has_ctl 0,
 * the record reset: nothing of the file stays).
 * With set_self the own instance's row becomes self. */
QZ_API i32 mpp_cfg_sys_init(const char* path, i32 set_self, i32 mode);
QZ_API mpp_cfg_sys_t* mpp_cfg_sys_get(void);
QZ_API i32 mpp_cfg_has_mppctl(void);
/* has_ctl := 0 (nothing else). */
QZ_API void mpp_cfg_sys_destroy(void);
/* Every row reset by mpp_cfg_init with an empty name. */
QZ_API void mpp_cfg_sys_clear(void);
/* Zeroes a row, stores the name (at most 128 characters), seqno free. */
QZ_API void mpp_cfg_init(mpp_cfg* row, const char* name);
/* Over rows 0..n_site-1 in file order: 0, -909 no sites, -902 a seqno
 * above 1023, -904 an empty instance name or one no MAL site has, -903 a
 * repeated seqno or instance name, -911 a hash-map entry naming no site.
 * Links each row's MAL row. */
QZ_API i32 mpp_cfg_sys_validate(void);
/* Moves every site to the row of its seqno (self follows). */
QZ_API void mpp_cfg_sys_adjust(void);
/* The paths of the control file (SYSTEM_PATH) and the text file
 * (CONFIG_PATH) into out (MPP_PATH_SIZE bytes); the bare name when the
 * directory is empty.  0, or -803 when the path does not fit. */
QZ_API i32 mpp_cfg_get_ctl_path(char* out);
QZ_API i32 mpp_cfg_get_ini_path(char* out);

/* ---- Text file qzmpp.ini (file kind 3) ------------------------------------------------ */

/* Opens a site section: *site_out NULL first; -840 a NULL, empty or
 * over-128 name ("[subname] is invalid in %s"); under the lock -901 when
 * n_site exceeds MAX_EP_SITES of `ini` (NULL: the current record) or the
 * table is full, -801 a name any row has; else 0 and the new row. */
QZ_API i32 mpp_cfg_create(struct ini_info* ini, const char* name, mpp_cfg** site_out, const char* path);
/* Stores MPP_SEQ_NO (decimal digits, at most 65535) or MPP_INST_NAME into
 * the current row: -803 an empty or over-128 value or a bad number, -802 any
 * other key or a key before the first section, -908 an instance name
 * another site has.  0. */
QZ_API i32 mpp_cfg_add_value(mpp_cfg* site, const char* key, const char* value);
/* Rewrites the existing "qzmpp.ini" (CONFIG_PATH) from every row in use
 * (one with a name), in row order, safely (a new file renamed over it; a
 * process killed meanwhile leaves the old or the new file whole and the
 * next write removes what it left).  An instance name goes quoted where
 * the line reader would change it.  0, -140 no such file, -503, -4548 the
 * write failed (the old file stays), -803 (nothing written) for what the
 * reader would refuse or read otherwise: a name that is over 128
 * characters, holds a bracket or a line end or has a space at an end (the
 * section line keeps tabs), an
 * instance name with a line end, a name or instance name that a row
 * before it has (any case). */
QZ_API i32 mpp_cfg_write_to_file(void);
/* Appends one section to the text in `text` (cap bytes, terminated):
 * 0, or -803 with the text unchanged when it does not fit or its names
 * would not read back (as above). */
QZ_API i32 mpp_cfg_to_buf(char* text, u32 cap, const mpp_cfg* row);

/* ---- Look-ups (no lock unless said) ------------------------------------------------------ */

/* Row `seqno` (seqno below 1024 required). */
QZ_API mpp_cfg* mpp_cfg_get_by_ep_seqno(u16 seqno);
QZ_API mpp_cfg* mpp_cfg_find_by_service(const char* name);     /* any of the 1024 rows */
QZ_API mpp_cfg* mpp_cfg_find_by_service_new(const char* name); /* sites of order */
QZ_API mpp_cfg* mpp_cfg_find_by_inst_name(const char* name);   /* sites of order */
QZ_API mpp_cfg* mpp_cfg_find_by_inst_name_ex(mpp_cfg_sys_t* rec, const char* name);
QZ_API mpp_cfg* mpp_cfg_find_by_inst_name_ex2(const char* name); /* any of the 1024 rows */
QZ_API i32 mpp_cfg_get_self_seqno(void);                        /* -1 without self */
QZ_API void mpp_cfg_sys_set_self(mpp_cfg* row);
QZ_API u16 mpp_cfg_get_master_seqno(void);                      /* order[0] */
/* The MAL seqno of row seqno's MAL site, or -1. */
QZ_API i32 mpp_cfg_get_mal_seqno(u16 seqno);
/* The MPP seqno of the site whose instance owns that MAL site, or 65535. */
QZ_API u16 mpp_cfg_get_ep_seqno_by_mal_site(u16 mal_seqno);
/* 65534 gives the own MAL seqno; any other seqno itself. */
QZ_API i32 mpp_cfg_get_phy_mal_site(i32 seqno);
/* 1 when row seqno holds that site and it is not an error site. */
QZ_API i32 mpp_cfg_get_ep_is_ok(u16 seqno);
/* n_site - n_err, under the lock. */
QZ_API u16 mpp_cfg_get_n_site(void);
QZ_API void mpp_cfg_set_n_site(u16 n);
/* 1 when a site matches: port 0 by instance or site name; else by its MAL
 * site's MAL address or instance address. */
QZ_API i32 mpp_cfg_chk_svr(const char* name, u16 port);
/* 1 when two sites of order have MAL sites on one MAL_HOST. */
QZ_API i32 mpp_cfg_have_in_one_site(void);

/* ---- Lists ----------------------------------------------------------------------------- */

/* The first OK site after seqno in cyclic order: -1 for seqno 1024 and
 * above, 65535 when row seqno does not hold that site or none is OK. */
QZ_API i32 mpp_cfg_get_next_ok_ep(i32 seqno);
/* Seqnos of the sites in row order (OK sites only with only_ok): 0, -900
 * (read mode 0: own site missing or in error), -523 capacity too small,
 * -913 nothing to list. */
QZ_API i32 mpp_cfg_get_eq_seqno_arr(u32 capacity, u16* n_out, u16* seqnos, i32 only_ok);
/* MAL seqnos of the other sites in row order, without `exclude`: 0, -900,
 * -523, -9501 a site without MAL row (*n_out the number written). */
QZ_API i32 mpp_cfg_get_mal_site_arr(u32 capacity, u16* n_out, u16* mal_seqnos, u16 exclude, i32 only_ok);

/* ---- State and guards ------------------------------------------------------------------- */

QZ_API i32 mpp_cfg_sys_get_state(u16* state); /* under the lock; 0 */
QZ_API i32 mpp_cfg_sys_set_state(u16 state);  /* under the lock; 0 */
QZ_API u8 mpp_cfg_sys_get_2pc_flag(void);     /* under the lock */
QZ_API u8 mpp_cfg_sys_get_failover_flag(void);
QZ_API void mpp_cfg_sys_set_failover_flag(u8 flag);
/* 0 when the control file was read and the state allows logins, else
 * -607.  Under the lock. */
QZ_API i32 mpp_cfg_check_can_login(void);
/* -5009 in state CORRUPT, else 0. */
QZ_API i32 mpp_cfg_check_can_ddl(void);
/* 1 when the state allows hash optimisation, else 0. */
QZ_API i32 mpp_cfg_check_can_hash_opt(void);
/* "OK", "ERROR", "RECOVERY", "CORRUPT", else "UNKNOWN". */
QZ_API const char* mpp_cfg_get_status_name(u16 state);

/* ---- Control file qzmpp.ctl ------------------------------------------------------------------- */

/* Fills mpp_cfg_sys (freshly reset) from the file, under the lock: 0,
 * -2191 the file does not open, -503, or what the reader checks, in this
 * order:
 *   -133  the file is shorter than the 1024-byte header, or the header's
 *         body length (bytes 0..1) is 0;
 *   -902  the site count (bytes 5..6) is outside 1..1024;
 *   -133  byte 9 is not the XOR of bytes 0..8, the file ends before the
 *         body length does, the error count (bytes 7..8) passes 1024, or
 *         the body length is below 2 x errors + 258 x sites + 40,000;
 *   per site in file order: -801 an empty site name or one an earlier
 *         site has, -908 the same for the instance name (case ignored),
 *         -538 (read mode 0) a seqno not below MAX_EP_SITES.
 * That is all: the body carries no check of its own, so a changed byte in
 * it reads as another site set (another name, seqno, error site or map
 * entry) unless it trips one of the checks above; header bytes 11..1023,
 * body bytes past the two maps and bytes past the body are not read.
 * What the file does not keep: the state (written as 0), failover (read
 * as 0), each site's err (set from the error list), the order of addition
 * (order is the file's row order, ascending seqno once written from an
 * adjusted record); instance names are read upper-cased.
 * mpp_cfg_sys_init adds its validation. */
QZ_API i32 mpp_cfg_read_from_ctl(const char* path, i32 set_self);
/* The bounded reader behind it: the file's `len` bytes. */
QZ_API i32 mpp_cfg_read_from_ctl_image(const u8* image, u64 len, i32 set_self, const char* path);
/* Builds the whole file from `rec` (NULL: mpp_cfg_sys) and writes it
 * safely (a new file renamed over the old, created when missing; a process
 * killed meanwhile leaves the old or the new file whole): 0, -503, -2191
 * the write failed (the old file stays), or, with nothing written, what
 * the reader or mpp_cfg_sys_validate would refuse: -902 no site, rows in
 * use other than n_site, a seqno not below 1024 or a body past 65,535
 * bytes, -903 two rows with one seqno, -801 / -908 a site name / instance
 * name that is empty or that another site has (any case), -911 a map
 * entry naming no site in use. */
QZ_API i32 mpp_ctl_write_to_file(const char* path, mpp_cfg_sys_t* rec);
/* Writes mpp_cfg_sys to "qzmpp.ctl" in dir (NULL: SYSTEM_PATH). */
QZ_API i32 mpp_ctl_flush_to_file(const char* dir);

/* ---- Hash map ---------------------------------------------------------------------------------- */

QZ_API u16 mpp_cfg_get_ep_seqno_by_hash_fold(u32 fold, i32 use_old);
/* MAL seqnos of the owners of count folds; then with modulus 1 all 0, with
 * another non-zero modulus each result mod modulus. */
QZ_API void mpp_cfg_get_mal_site_arr_by_hash_map(u32 modulus, u32 count, const u32* folds, u16* mal_seqnos,
                                                 i32 use_old);
QZ_API i32 mpp_cfg_hashmap_is_same(void);
QZ_API void mpp_cfg_sync_hashmap_old_hashmap(void);
QZ_API void mpp_cfg_recv_hashmap_old_hashmap(mpp_cfg_sys_t* rec);
/* work[i] := seqnos[i mod n] (seqnos[i] when n is 0) for count entries,
 * copied into map; 0. */
QZ_API i32 mpp_cfg_hash_map_init(u32 n, const u16* seqnos, u32 count, u16* work, u16* map);
/* A new site takes slots n, 2n+1, 3n+2, ... up to 9999. */
QZ_API void mpp_cfg_hashmap_add_one_site(u16 seqno, u32 n, u16* map);
/* c new sites take the first c slots of each block of n + c from slot n. */
QZ_API void mpp_cfg_hashmap_add_multi_sites(u32 c, const u16* seqnos, u32 n, u16* map);
/* The slots of seqno (of any of the n_del sites) go round-robin to ok[]. */
QZ_API void mpp_cfg_hashmap_delete_one_site_low(u16 seqno, u32 n_ok, const u16* ok, u16* map);
QZ_API void mpp_cfg_hashmap_delete_multi_sites_low(u32 n_del, const u16* del, u32 n_ok, const u16* ok, u16* map);
/* The record's (NULL: mpp_cfg_sys) slots of seqno go to its OK sites. */
QZ_API void mpp_cfg_hashmap_delete_one_site(mpp_cfg_sys_t* rec, u16 seqno);
/* hashmap := old_hashmap with the error sites' slots handed out. */
QZ_API void mpp_cfg_hashmap_delete_err_sites(mpp_cfg_sys_t* rec);
/* hashmap rebuilt from old_hashmap as if the error sites failed one by
 * one in the order of err_sites. */
QZ_API void mpp_cfg_recv_fast_hashmap_ex(void);

/* ---- Error sites and the site set --------------------------------------------------------- */

/* No lock: -1 when listed (or the list is full), else appended; 0. */
QZ_API i32 mpp_cfg_add_err_site(mpp_cfg_sys_t* rec, u16 seqno);
/* No lock: removes seqno from the error list, its row's err := 0; 0. */
QZ_API i32 mpp_cfg_remove_err_site(u16 seqno);
/* Makes a site an error site and hands out its slots, then rewrites the
 * control file in SYSTEM_PATH: 0 or the writer's code. */
QZ_API i32 mpp_cfg_del_err_site(u16 seqno);
/* Adds a site (it takes every (n+1)-th slot) at the lowest seqno below
 * 1024 that no row holds, in the row of that seqno when it is free, else
 * in the first free row (rows read from qzmpp.ini stand in file order),
 * and rewrites the control file in dir under the lock: 0 with *seqno_out,
 * -803, -866 not a MAL instance, -901 table full or no seqno free, -907
 * duplicate name, -908 duplicate instance; a failed write undoes the
 * addition and is returned. */
QZ_API i32 mpp_cfg_sys_add(const char* name, const char* inst_name, const char* dir, u16* seqno_out);
/* Removes the site of an instance (not the own one: -904) and rewrites the
 * control file in SYSTEM_PATH: 0 or the writer's code. */
QZ_API i32 mpp_cfg_remove_site(const char* inst_name);

/* ---- Site-set encodings ------------------------------------------------------------------ */

/* Largest full form (every site with names of 128 bytes and the MAL part)
 * and largest simple form; the decoders without a size read at most these. */
#define MPP_FULL_FORM_MAX (8u + 2u * MPP_MAX_SITES + MPP_MAX_SITES * (10u + 256u + 138u + 256u) + 40000u)
#define MPP_SIMPLE_FORM_MAX (8u + 2u * MPP_MAX_SITES + MPP_MAX_SITES * (10u + 256u) + 20000u)

/* Bytes the full form of mpp_cfg_sys needs at most (with_mal: with the MAL
 * part): 1032 + 2 n_err + 40,000 + per site the names' lengths + 10
 * (+ the MAL names' lengths + 138). */
QZ_API u32 mpp_cfg_calc_encode_space(i32 with_mal);
/* Appends the full form of mpp_cfg_sys at buf + *len and advances *len:
 * 0, or (nothing written) -904 when with_mal is 1 and a site has no MAL
 * row, -803 when the rows in use are not n_site, a seqno is not below 1024
 * or two rows share one (a decoder would refuse the form or put those
 * sites on one row).  The decoders give the sites in row order as order. */
QZ_API i32 mpp_cfg_ep_info_encode(u8* buf, u32* len, i32 with_mal);
/* Reads a full form without MAL part into mpp_cfg_sys (rows by seqno,
 * self and MAL rows linked, order kept): 0, or -803 (nothing changed) for
 * a form that passes `avail` bytes, counts above 1024, a seqno above 1023
 * or a name over 128 bytes.  The form without a size reads at most
 * MPP_FULL_FORM_MAX bytes. */
QZ_API i32 mpp_cfg_ep_info_decode(const u8* buf);
QZ_API i32 mpp_cfg_ep_info_decode_safe(const u8* buf, u32 avail);
/* The same into `rec` (order filled; the own row becomes self of
 * mpp_cfg_sys only when rec is mpp_cfg_sys); with_mal 1
 * overwrites row k of the MAL table with the k-th site's MAL fields. */
QZ_API i32 mpp_cfg_ep_info_decode_ex(const u8* buf, mpp_cfg_sys_t* rec, i32 with_mal);
QZ_API i32 mpp_cfg_ep_info_decode_ex_safe(const u8* buf, u32 avail, mpp_cfg_sys_t* rec, i32 with_mal);
/* Size of the simple form of rec: 8 + 2 n_err + per site (names of rec's
 * rows + 10) + 2 for one site, else 2 n (n - 1). */
QZ_API u32 mpp_cfg_sys_calc_simple_len(const mpp_cfg_sys_t* rec);
/* Writes the simple form of rec at buf (mpp_cfg_sys_calc_simple_len (rec)
 * bytes), *len its size.  The form carries the first n (n - 1) entries of
 * the map (one for one site) and the receiver repeats them, so it carries
 * only a map that repeats with that period, as one made by
 * mpp_cfg_hash_map_init or grown site by site up to four sites; the old
 * map is not carried, nor any entry without sites (the receiver keeps its
 * own map then).  0, or with nothing written: -803 for more than 100
 * sites (the map period would pass 10,000 entries) or rows as the full
 * form refuses them, -911 for a map of another period (send the full form
 * then). */
QZ_API i32 mpp_cfg_sys_encode_simple(const mpp_cfg_sys_t* rec, u8* buf, u32* len);
/* Reads a simple form into rec (map repeated to 10,000 entries, old map :=
 * map; self as the full decoder): 0 or -803 as the full decoder, also for
 * more than 100 sites; `second` is not consulted. */
QZ_API i32 mpp_cfg_sys_decode_simple(const u8* buf, i32 second, mpp_cfg_sys_t* rec);
QZ_API i32 mpp_cfg_sys_decode_simple_safe(const u8* buf, u32 avail, mpp_cfg_sys_t* rec);
/* 1 when two rows have the same instance and site names (and err with
 * with_err). */
QZ_API i32 mpp_cfg_is_equal(const mpp_cfg* a, const mpp_cfg* b, i32 with_err);
/* 1 when two records describe the same site set (full: error lists too). */
QZ_API i32 mpp_cfg_sys_is_same(const mpp_cfg_sys_t* r1, const mpp_cfg_sys_t* r2, i32 full);

QZ_END_DECLS

#endif /* QZ_MPP_H */
