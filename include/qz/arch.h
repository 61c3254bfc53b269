/*
 * qz/arch.h - the archive configuration ("qzarch.ini"): the destinations to
 * which the server archives its redo log (local directories, instances
 * fed in real time, synchronously, asynchronously or in time, the other
 * nodes of a shared-storage cluster, Raft members and learners, one
 * subscriber), their reading (file kind 2 of the sectioned reader), their
 * validation, look-ups and counts.
 *
 * One process-wide record guarded by its own mutex (level -51).  Lock
 * order: this mutex before the MAL module's, never the other way.  Across
 * a fork the host quiesces the mutex: the library's fork handler does not
 * take it, so a child forked while another thread held it finds it held
 * for ever.  A
 * destination's texts compare without regard to ASCII case unless a
 * function says otherwise.  A SUBSCRIBE destination's text holds a user,
 * password and server: no message shows it, and destinations are zeroed
 * when freed.  Results are 0 or a negative code of the error catalogue.
 */
#ifndef QZ_ARCH_H
#define QZ_ARCH_H

#include "qz/base.h"
#include "qz/os.h"

QZ_BEGIN_DECLS

struct qzenv;

/* Archive types. */
#define ARCH_TYPE_NONE 0
#define ARCH_TYPE_LOCAL 1
#define ARCH_TYPE_REALTIME 2
#define ARCH_TYPE_SYNC 3
#define ARCH_TYPE_ASYNC 4
#define ARCH_TYPE_TIMELY 5
#define ARCH_TYPE_REMOTE 6
#define ARCH_TYPE_RAFT 7
#define ARCH_TYPE_LEARNER 8
#define ARCH_TYPE_SUBSCRIBE 9

#define ARCH_NAME_MAX 129u       /* section names kept */
#define ARCH_INST_MAX 16u        /* instances of one destination */
#define ARCH_INST_NAME_MAX 16u
#define ARCH_INST_DEST_MAX 128u  /* an element of an instance list */
#define ARCH_DEST_MAX 256u
#define ARCH_RECV_PATH_MAX 64u
#define ARCH_IP_MAX 64u
#define ARCH_RUN_STATE_SIZE 2112u
#define ARCH_ARR_ENTRY_SIZE 129u /* entries of arch_cfg_get_arch_arr_by_type and the groups */

/* One destination. */
typedef struct arch_dest_cfg {
  char name[ARCH_NAME_MAX + 1];
  u16 arch_type;
  char inst_names[ARCH_INST_MAX][ARCH_INST_NAME_MAX + 1];
  u8 inst_count;
  char dest[ARCH_DEST_MAX + 1];
  char recv_path[ARCH_DEST_MAX + 1];
  u32 space_limit;
  u32 file_size;
  u16 hang_flag;
  u32 flush_buf_size;
  char timer_name[ARCH_DEST_MAX + 1]; /* REMOTE: the other node's instance */
  u8 subscribe_free;
  i16 ep_seqno;
  char dest_ip[ARCH_IP_MAX + 1];
  u16 dest_port;
  u32 send_delay;
  u16 dest_id;          /* 0xFFFF not set */
  u16 center_id;        /* 0xFFFF not set */
  u32 recover_time_cfg;
  u32 recover_time;
  u32 wait_apply;       /* 255 not set */
  u32 failover;         /* 255 not set */
  u32 subscribe_mode;
  u32 threshold_per_second;
  u8 run_state[ARCH_RUN_STATE_SIZE]; /* the host's */
  u32 standby_apply;
  u32 district_id;      /* 0xFFFFFFFF not set */
  u32 vote_priority;    /* 0xFFFFFFFF not set */
  u32 center_commit;    /* 0xFFFFFFFF not set */
  u64 addr_change_tick;
  struct arch_dest_cfg* prev;
  struct arch_dest_cfg* next;
} arch_dest_cfg;

/* The process-wide record. */
typedef struct arch_cfg_sys_t {
  u32 has_init;         /* the host's start mark (atomic) */
  u32 loaded;
  os_mutex2 mutex;
  u32 dest_count;
  arch_dest_cfg* dest_first;
  arch_dest_cfg* dest_last;
  u32 wait_apply;       /* 255 not set */
  u16 cfg_changing;
  char xmal_ip[66];
  u16 xmal_port;
  u32 xmal_hb_interval;   /* 0xFFFFFFFF not set */
  u32 raft_hb_interval;   /* 0 not set */
  u32 raft_vote_interval; /* 0xFFFFFFFF not set */
  u32 raft_self_id;       /* 0xFFFF not set */
  u16 self_center_id;     /* 0xFFFF not set */
  u32 raft_pkg_interval;
  u32 raft_cnt;           /* atomic; the low 16 bits count */
  u32 raft_learner;       /* atomic */
  u32 reserve_time;       /* 0xFFFFFFFF not set */
  u32 local_share;        /* 255 not set */
  u32 local_share_check;  /* 255 not set */
  u8 asm_mirror;          /* 255 not set */
  u16 asm_striping;       /* 0xFFFF not set */
  u32 send_policy;
  u32 self_district_id;   /* 0xFFFFFFFF not set */
  u32 self_vote_priority; /* 0xFFFFFFFF not set */
  u32 self_center_commit; /* 0xFFFFFFFF not set */
} arch_cfg_sys_t;

/* ---- types ---- */

/* The code of a type text (any case; "MARCH" is REALTIME), 0 for others. */
QZ_API u16 arch_cfg_get_arch_type_by_name(const char* name);
/* The text of a code; "NONE" outside 1..9. */
QZ_API const char* arch_cfg_get_arch_name_by_type(u32 type);

/* ---- start and stop ---- */

/* arch_cfg_sys_init_with_check (env, path, check_timers, 1, asm_as_dir, 1). */
QZ_API i32 arch_cfg_sys_init(struct qzenv* env, const char* path, i32 check_timers, i32 asm_as_dir);
/* Reads and checks the file (path NULL: CONFIG_PATH/qzarch.ini, made empty
 * when missing, -140 when it cannot be made).  validate_mode 0 none, 1
 * unless NETSVR_SHM_KEY is set, 2 always.  first 1: the record is reset
 * first and destroyed on failure; 0 (a re-read): Raft destinations found
 * are removed and -2073 returned.  0 when ARCH_INI is 0. */
QZ_API i32 arch_cfg_sys_init_with_check(struct qzenv* env, const char* path, i32 check_timers, i32 validate_mode,
                                        i32 asm_as_dir, i32 first);
/* Empties the record and sets its defaults (the mutex stays usable). */
QZ_API void arch_cfg_sys_init_env(void);
/* Frees every destination; loaded and raft_cnt 0 (destroy), the global
 * values kept (reset, under the mutex). */
QZ_API void arch_cfg_sys_destroy(void);
QZ_API void arch_cfg_sys_reset(void);
/* The per-destination release step: 0. */
QZ_API i32 arch_cfg_destroy(arch_dest_cfg* dest);
/* Under the mutex: unlinks and frees one destination / the first one of a
 * node number. */
QZ_API void arch_cfg_destroy_for_drs(arch_dest_cfg* dest);
QZ_API void arch_cfg_sys_destroy_one_ep(i16 ep_seqno);
QZ_API u32 arch_cfg_sys_get_hasinit(void);
QZ_API u32 rarch_sys_ok_get(void);
QZ_API void rarch_sys_ok_set(u32 value);

/* ---- reader callbacks (cfg NULL: the process record, under its mutex) ---- */

/* A section: 0 and the new destination; -803 a name containing
 * "STANDBY_ARCHIVE" (with case); -801 a name in use (any case); -503. */
QZ_API i32 arch_cfg_create(arch_cfg_sys_t* cfg, const char* name, arch_dest_cfg** out);
/* A key line for dest (NULL before the first section): 0 or a code. */
QZ_API i32 arch_cfg_add_value(struct qzenv* env, arch_cfg_sys_t* cfg, arch_dest_cfg* dest, const char* key,
                              const char* value);

/* ---- lock ---- */

QZ_API void arch_cfg_sys_enter(void);
QZ_API void arch_cfg_sys_exit(void);
/* Locks and returns the record; arch_cfg_sys_release unlocks it. */
QZ_API arch_cfg_sys_t* arch_cfg_sys_get(void);
QZ_API void arch_cfg_sys_release(void);

/* ---- look-ups and counts (the has_, find_by_dest_low, find_subscribe,
 * get_arr, collect, get_info and self_center_id calls lock) ---- */

QZ_API u32 arch_cfg_get_cnt_by_type(u32 type);
QZ_API u32 arch_cfg_get_local_cnt(void);
QZ_API u32 arch_cfg_get_remote_cnt(void);
QZ_API u32 arch_cfg_get_sync_cnt(void);
QZ_API u32 arch_cfg_get_async_cnt(void);
QZ_API u32 arch_cfg_get_timely_cnt(void);
QZ_API u32 arch_cfg_get_realtime_cnt(void);
QZ_API u32 arch_cfg_get_raft_cnt(void);
QZ_API i32 arch_cfg_has_local_or_sync(void);
QZ_API i32 arch_cfg_has_qzx_arch_dest(void);
QZ_API u32 arch_cfg_get_wait_apply(void);
QZ_API u32 arch_cfg_get_send_policy(void);
QZ_API void arch_cfg_get_asm_mirror_striping(u8* mirror, u16* striping);
QZ_API u32 arch_cfg_check_self_is_learner(void);
/* The first destination of cfg (NULL: the process record) whose
 * destination is the text (LOCAL, RAFT, LEARNER: dest; REMOTE: the remote
 * instance; REALTIME..TIMELY: any instance), or NULL. */
QZ_API arch_dest_cfg* arch_cfg_find_by_dest_low_without_enter(arch_cfg_sys_t* cfg, const char* text);
QZ_API arch_dest_cfg* arch_cfg_find_by_dest_low(const char* text);
/* subscribe 1: the SUBSCRIBE destination; else by text, or by a list of
 * 2..16 names that all find the same destination. */
QZ_API arch_dest_cfg* arch_cfg_find_by_dest(const char* text, i32 subscribe);
QZ_API arch_dest_cfg* arch_cfg_find_subscribe(void);
QZ_API arch_dest_cfg* arch_cfg_find_subscribe_without_enter(void);
QZ_API arch_dest_cfg* arch_cfg_find_remote_by_inst_name(const char* name);
QZ_API arch_dest_cfg* arch_cfg_find_remote_by_mal_seqno(u32 seqno);
/* raft_self_id for the own instance, else the dest_id of the first RAFT or
 * LEARNER destination of that name, else 0xFFFF. */
QZ_API u16 arch_cfg_find_dest_id_by_name(const char* name);
/* The dest_id of the first destination at that address, or 0xFFFFFFFF. */
QZ_API u32 arch_cfg_get_dest_id_by_ip_port(struct qzenv* env, const char* ip, u16 port);
QZ_API u16 arch_cfg_get_self_center_id(void);
/* A new unique name of the type into out (ARCH_NAME_MAX + 1 bytes):
 * prefix and one more than the largest number in use.  0 (nothing
 * written for type 0 or a type without a prefix). */
QZ_API i32 arch_cfg_get_name(u32 type, char* out);
/* "VALID", "INVALID", "ASYNC_SEND" or "UNKNOWN" by the low 8 bits. */
QZ_API const char* arch_cfg_get_stat_str(u32 state);
QZ_API const char* arch_get_name_by_status(u32 state);
/* 1 when two destinations agree in name, type, instance count, dest,
 * space limit, hang flag, timer, node number and send delay (with case). */
QZ_API i32 arch_cfg_cmp(const arch_dest_cfg* a, const arch_dest_cfg* b);
/* dest = text, cut to 256 characters. */
QZ_API void arch_cfg_set_dest(arch_dest_cfg* dest, const char* text);
/* The dest of every destination of the type into ARCH_ARR_ENTRY_SIZE-byte
 * entries (at most 128 characters each); *count their number.  The array
 * needs room for every destination of the type. */
QZ_API void arch_cfg_get_arch_arr_by_type(u32 type, char* out, u32* count);
/* For every destination that is not LOCAL, fills the group at *pos (a u16
 * count then ARCH_ARR_ENTRY_SIZE-byte names) and advances *pos.  Each
 * group holds 2 + ARCH_INST_MAX x ARCH_ARR_ENTRY_SIZE bytes. */
QZ_API void arch_cfg_collect_inst_name(u8* groups, u32* pos);
#define ARCH_GROUP_SIZE (2u + ARCH_INST_MAX * ARCH_ARR_ENTRY_SIZE)
/* *inited 0 when the host has not started the archive system; else 1 and
 * the record's values (xmal_ip: 65 bytes). */
QZ_API void arch_cfg_sys_get_info(u32* inited, u16* dest_count, u32* wait_apply, u16* cfg_changing,
                                  u8* raft_self_id, char* xmal_ip, u16* xmal_port, u32* xmal_hb_interval,
                                  u32* raft_hb_interval, u32* raft_vote_interval, u16* raft_cnt, u32* reserve_time,
                                  u32* local_share, u32* local_share_check, u32* raft_learner, u8* asm_mirror,
                                  u16* asm_striping, u16* self_center_id, u32* self_district_id,
                                  u32* self_vote_priority, u32* self_center_commit);

/* ---- destination helpers ---- */

/* The creation values of a destination (zeroed first) with that name. */
QZ_API void arch_init(arch_dest_cfg* dest, const char* name);
/* The check of a destination text for a type against cfg (NULL: the
 * process record; the caller holds its mutex): -951 over 256 characters
 * (LOCAL, REMOTE, untyped) or 128 (others), -952 the own instance, -806 in
 * use, -958 not a valid path (LOCAL, REMOTE); else 0. */
QZ_API i32 arch_cfg_check_dest_validate(arch_cfg_sys_t* cfg, const char* text, u32 type);
/* Fills dest's instance list from "A/B/..." (each name checked as above,
 * at most 16 characters (-808) and 16 names (-961)); one name is also
 * copied to dest, several empty it.  0 or a code; dest unchanged on
 * failure. */
QZ_API i32 arch_cfg_inst_dests_validate(arch_cfg_sys_t* cfg, arch_dest_cfg* dest, const char* text);
/* The next element of an instance list "A/B/...": the characters from
 * text + *pos up to the next '/' or the end, copied with a NUL into elem
 * (ARCH_INST_DEST_MAX + 1 bytes); *pos moves past them and their '/'.
 * 1 when another element follows, 0 after the last one;
 * EC_THE_LENGTH_OF_ARCHIVE_DESTINATION_IS_TOO over ARCH_INST_DEST_MAX
 * characters, EC_INVALID_ARCHIVE_CONFIG_DESTINATION for an empty element
 * (or a NULL argument); elem and *pos unchanged on failure. */
QZ_API i32 arch_cfg_calc_next_inst_dest(const char* text, u32* pos, char* elem);
/* A subscriber's connect string (user, password, server as host:port,
 * "localhost" or a service name of the client service file): 0, -808
 * (empty or an unknown service), -803 (syntax), -838 (port), -952 (this
 * instance).  The text is never shown. */
QZ_API i32 arch_cfg_check_subscb_dest(struct qzenv* env, const char* text);
/* The service-name part of that check. */
QZ_API i32 arch_cfg_check_subscb_svc(struct qzenv* env, const char* name);
QZ_API u32 arch_cfg_sys_get_raft_hb_interval(void);

/* ---- validation ---- */

/* The whole configuration under the mutex (the MAL mutex inside). */
QZ_API i32 arch_cfg_sys_validate(struct qzenv* env, i32 check_timers, i32 asm_as_dir);
/* One destination (NULL valid); no lock. */
QZ_API i32 arch_cfg_validate(struct qzenv* env, arch_dest_cfg* dest, i32 check_timers, i32 asm_as_dir);
QZ_API i32 arch_cfg_inst_check_in_mal(struct qzenv* env, arch_dest_cfg* dest, u32 type);
QZ_API i32 arch_cfg_inst_check_in_netsvr(struct qzenv* env, arch_dest_cfg* dest);
/* 1 when the directory is usable (made when missing, a probe file written
 * and removed, up to 31 tries 100 ms apart), else 0. */
QZ_API i32 arch_cfg_local_dest_check(struct qzenv* env, const char* path, i32 asm_as_dir);
QZ_API i32 arch_cfg_check_local_path_validate(const char* path, i32 asm_as_dir);
/* Logs the MAL sites no destination names: 0, or -9501 without MAL_INI. */
QZ_API i32 mal_cfg_inst_check_in_arch(struct qzenv* env);
/* -807 for a SYNC destination without REALTIME or TIMELY on a standby
 * (mode 2), else 0. */
QZ_API i32 arch_cfg_sys_check_low(i32 db_mode);
QZ_API i32 arch_cfg_check_standby_wait(i32 flag);

/* ---- the file writer and backups ---- */

/* The whole text of a configuration that validation accepts (at most some
 * 90 destinations) fits in ARCH_TEXT_MAX bytes with its NUL; one key line
 * in ARCH_LINE_MAX. */
#define ARCH_TEXT_MAX 160000u
#define ARCH_LINE_MAX 512u

/* The whole "qzarch.ini" text of the process record into buffer
 * (ARCH_TEXT_MAX bytes, NUL-terminated): the header, the global keys that
 * are set, then one section per destination of type 1..9.  Texts go
 * quoted ('' for a quote) where the reader would otherwise change them (a
 * comment sign ';' or '#', a blank at an end, a leading quote), so that
 * the reader gives back every field.  0; -803 (the buffer untouched) for
 * what the reader would not give back: a destination name that is empty,
 * over 128 characters, holds a bracket or a line end or has a space at an
 * end (the section line keeps tabs); a text with a line end; a text over the reader's length (ARCH_DEST
 * and the other texts 256 characters in a LOCAL or REMOTE section, 128
 * elsewhere, an instance list too; XMAL_IP, ARCH_DEST_IP and
 * ARCH_RECV_PATH 64); an integer written that the reader refuses (outside
 * its key's range, a subscribe mode of 2, an ASM striping other than 0 or
 * a power of two 8..256); -6124 when it would not fit (the buffer
 * untouched); -503.  The caller holds the mutex. */
QZ_API i32 arch_cfg_sys_write_to_rec(char* buffer);
/* Append one part of that text to the NUL-terminated buffer (ARCH_TEXT_MAX
 * bytes), each line formatted in work (ARCH_LINE_MAX bytes) first: the
 * global keys; one destination's section (the local, raft and subscribe
 * forms alike; NULL or a type outside 1..9 appends nothing); every LOCAL
 * section.  0, or -6124 at the first line that does not fit (the lines
 * before it stay); -803 as arch_cfg_sys_write_to_rec (the lines before
 * the refused one stay). */
QZ_API i32 arch_cfg_write_global_ini(char* buffer, char* work);
QZ_API i32 arch_cfg_write_local_ini(char* buffer, char* work, const arch_dest_cfg* dest);
QZ_API i32 arch_cfg_write_all_local_ini(char* buffer, char* work);
QZ_API i32 arch_cfg_write_raft_ini(char* buffer, char* work, const arch_dest_cfg* dest);
QZ_API i32 arch_cfg_write_subscribe_ini(char* buffer, char* work, const arch_dest_cfg* dest);
/* Builds the text and replaces CONFIG_PATH/qzarch.ini with it (a new file
 * beside it, flushed and renamed over it, the mode kept; a process killed
 * meanwhile leaves the old or the new file whole, and the next write
 * removes what it left).  0; -140 when the file does not exist (it is not
 * made); -4548 when the replacement fails (the old file stays whole);
 * -803, -6124 (nothing written), -503.  The text is first read as the
 * reader reads the file (without validation) into a scratch record, which
 * must write the very text again: a text the reader refuses is refused
 * with the reader's code (-808 for a destination it does not take, as a
 * RAFT, LEARNER or SUBSCRIBE destination an ARCH_INCOMING_PATH line
 * replaced while read), one it reads otherwise with -803; nothing is
 * written.  Takes no lock: the caller holds the mutex. */
QZ_API i32 arch_cfg_sys_write_to_file(void);
/* Replaces the file with a given text the same way, once the text reads
 * as the reader reads the file (file kind 2, into a record of the check's
 * own: the process record is not touched; the validation, which needs the
 * instance's other files, is not made); lock 1 holds the mutex meanwhile.
 * 0, -140 or -4548; -803 for a text the reader refuses (the reader's line
 * message is logged; nothing written, the old file stays); -503. */
QZ_API i32 arch_cfg_sys_write_by_rec(const char* text, i32 lock);
/* Copies the file to CONFIG_PATH/qzarch_bak_<n>.log with the file's mode:
 * 0, or -1 (logged) when it cannot be made or already exists (left
 * unchanged). */
QZ_API i32 arch_file_gen_bak(i64 n);
/* Deletes that backup: 0, or -1 (logged). */
QZ_API i32 arch_file_delete_bak(i64 n);

/* ---- run-time changes ---- */

/* The longest DEST text of a statement; its buffer holds one more byte. */
#define ARCH_SQL_DEST_MAX 272u

/* Parses a statement's "KEY=value, ..." text (changed in place) into rec
 * (first set to the creation values with an empty name), DEST into dest
 * (ARCH_SQL_DEST_MAX + 1 bytes) and RAFT_VOTE_INTERVAL into *vote_interval
 * (first 0xFFFFFFFF); or-s the given keys into *keys (the caller clears
 * it): 0x0001 FILE_SIZE, 0x0002 SPACE_LIMIT, 0x0004 RAFT_VOTE_INTERVAL,
 * 0x0008 ARCH_RECOVER_TIME, 0x0010 ARCH_FAILOVER, 0x0020
 * ARCH_SUBSCRIBE_MODE, 0x0040 ARCH_THRESHOLD_PER_SECOND, 0x0080
 * ARCH_SEND_DELAY, 0x0100 INCOMING_PATH, ARCH_FLUSH_BUF_SIZE, HANG_FLAG,
 * ARCH_TIMER_NAME, WAIT_APPLY (and with 0x0080 unless the record is
 * SUBSCRIBE).  INCOMING_PATH and ARCH_TIMER_NAME go to timer_name.
 * Numbers are decimal, octal after 0 or hex after 0x, a leading '+'
 * allowed where the key takes it, and must fit their field.  0, or -804
 * (empty text, an item without key, '=' or value), -807 (type), -816
 * (key), -818 (no number), -951 (DEST over 272 or INCOMING_PATH over 256
 * characters), -954 (timer over 127), -957 (HANG_FLAG not one digit),
 * -998 (ARCH_DEST_IP over 64), -2129 (port above 65534), -4702 (a number
 * out of its range); rec is then partly filled. */
QZ_API i32 arch_cfg_parse_sql(char* text, arch_dest_cfg* rec, char* dest, u16* keys, u32* vote_interval);
/* Checks a parsed record n that replaces the destination e (keys as
 * parsed, dest_text the statement's DEST or NULL) and fills from e what
 * the statement left out (incoming path, timer, the subscriber's delay,
 * mode and threshold).  The caller holds the mutex.  0 (also for n NULL)
 * or the code of the first failing rule. */
QZ_API i32 arch_cfg_validate_for_modify(struct qzenv* env, arch_dest_cfg* n, arch_dest_cfg* e, u16 keys,
                                        const char* dest_text);
/* Additions, each under the mutex: *out NULL first (not for subscribe),
 * the rules of the type and the limits of the whole configuration, the
 * destination check; then a new destination named with the type's prefix
 * is appended, returned in *out, and the file rewritten: the writer's
 * code (the destination stays listed when only the rewrite failed).  A
 * failed check leaves the list unchanged.  The record-based forms name
 * and check the caller's record (its type set to the addition's), then
 * list a copy; the caller keeps its record.  A file size above 65535 is
 * -4702. */
QZ_API i32 arch_cfg_add_local(struct qzenv* env, const char* path, u32 space_limit, u32 file_size, u16 hang_flag,
                              u32 flush_buf_size, arch_dest_cfg** out);
QZ_API i32 arch_cfg_add_remote(struct qzenv* env, const char* incoming_path, const char* remote_inst, u32 space_limit,
                               u32 file_size, u16 hang_flag, u32 flush_buf_size, arch_dest_cfg** out);
QZ_API i32 arch_cfg_add_march(struct qzenv* env, arch_dest_cfg* rec, arch_dest_cfg** out);
QZ_API i32 arch_cfg_add_timely(struct qzenv* env, arch_dest_cfg* rec, arch_dest_cfg** out);
/* db_mode 2 (standby) without a REALTIME or TIMELY destination: -807. */
QZ_API i32 arch_cfg_add_sync(struct qzenv* env, arch_dest_cfg* rec, i32 db_mode, arch_dest_cfg** out);
QZ_API i32 arch_cfg_add_timer(struct qzenv* env, arch_dest_cfg* rec, arch_dest_cfg** out);
QZ_API i32 arch_cfg_add_subscribe(struct qzenv* env, arch_dest_cfg* rec, const char* connect, arch_dest_cfg** out);
/* Removes the destination the text finds (arch_cfg_find_by_dest (text,
 * 0)) / that destination if still listed, and rewrites the file: the
 * writer's code, or -953 when there is none. */
QZ_API i32 arch_cfg_drop(const char* text);
QZ_API i32 arch_cfg_drop_low(arch_dest_cfg* dest);
/* Change-in-progress flags: node 0..7 (a cluster node) or 255 (the whole
 * instance).  Set: -517 (logged) when a whole-instance change runs, or
 * for 255 when any change runs; -4702 for another node; else 0.  Reset
 * clears the node (all when none is left; 255 clears all). */
QZ_API i32 arch_set_cfg_changing(u32 node);
QZ_API void arch_reset_cfg_changing(u32 node);

/* ---- Raft and learner membership ----
 * Text buffers hold ARCH_TEXT_MAX bytes (NULL: no text); each is emptied
 * first and receives the whole file text of the changed record, which the
 * host writes with arch_cfg_sys_write_by_rec.  Names arrays hold
 * ARCH_ARR_ENTRY_SIZE-byte entries.  raft_cnt, raft_learner and
 * raft_vote_interval are stored atomically. */

#define ARCH_RAFT_ID_COUNT 32u /* member ids 0..31 */

/* Adds a RAFT (7) or LEARNER (8) destination "ARCHIVE_<inst>" for the
 * instance: -808 (event 632) for an invalid instance name; -850 / -853
 * over the member limits (8 RAFT and 9 LEARNER, the other way round when
 * this instance is a learner); the new-member check; -2158 for an ip over
 * 64 characters; the destination check; -6124 when the text would not fit
 * (the addition undone); -503.  0 with the destination in *out.  raft_cnt
 * is not changed.  Takes the mutex. */
QZ_API i32 arch_cfg_add_learner_or_raft(struct qzenv* env, const char* inst, const char* ip, u16 port, u16 dest_id,
                                        u16 center_id, u32 district_id, u32 center_commit, u32 vote_priority,
                                        u32 type, arch_dest_cfg** out, char* text);
/* A new member against the record (the caller holds the mutex): -951 (name
 * over 128), -952 (own instance), -803 (the own or a member's ip and port,
 * the own or a member's id, a destination other than LOCAL, RAFT or
 * LEARNER), -801 (section name in use), -806 (instance already a member);
 * 0.  Failures are logged. */
QZ_API i32 arch_cfg_validate_raft_info(const char* name, const char* inst, const char* ip, u16 port, u16 dest_id);
/* The instance is a member of that type (0: RAFT or LEARNER): 0, -3872
 * (name over 128), -953, -3873 / -3874 / -3875 (type).  Logged.  Takes the
 * mutex. */
QZ_API i32 arch_cfg_check_raft_dest_validate(const char* inst, u32 type);
/* Promotes the named learners to RAFT (the own name clears raft_learner),
 * appending their ids to out_ids (ARCH_RAFT_ID_COUNT entries) and
 * counting them in *out_count: 0, -953 at the first unknown name (the
 * promotions before it stay), -6124. */
QZ_API i32 arch_cfg_change_learner_to_raft(u32 count, const char* names, char* text, u32* out_count, u16* out_ids);
/* Keeps only the RAFT destinations named; raft_cnt = count - 1.  0 or
 * -6124. */
QZ_API i32 arch_cfg_change_to_new(u32 count, const char* names, char* text);
/* Removes the instance's first LEARNER (text given) / RAFT destination:
 * 0 also when there is none (or -6124 for the text). */
QZ_API i32 arch_cfg_delete_learner(const char* inst, char* text);
QZ_API i32 arch_cfg_delete_raft(const char* inst);
/* Clears the own Raft settings (raft_cnt 0, XMAL_IP "", the intervals,
 * ids and SELF_ values unset): 0.  arch_delete_raft_info also removes every
 * RAFT and LEARNER destination and rewrites the file: the writer's
 * code. */
QZ_API i32 arch_cfg_sys_delete_raft_info(void);
QZ_API i32 arch_delete_raft_info(void);
/* raft_cnt = the number of RAFT destinations. */
QZ_API void arch_cfg_set_raft_cnt(void);
/* Stores the own Raft settings, then validates the whole configuration:
 * 0, or its code with every Raft setting cleared; -2158 (logged, nothing
 * stored) for an XMAL_IP over 64 characters, which the file and
 * arch_cfg_sys_get_info could not give back. */
QZ_API i32 arch_cfg_sys_update_raft_info(struct qzenv* env, u32 raft_hb_interval, u32 raft_vote_interval,
                                         u32 xmal_hb_interval, const char* xmal_ip, u16 xmal_port, u32 raft_self_id,
                                         u16 self_center_id);
QZ_API void arch_cfg_sys_set_raft_vote_interval(u32 value);
/* New address of the own instance (XMAL_IP, XMAL_PORT) or of a member
 * (its addr_change_tick set when it changed), under the mutex; the file
 * is not rewritten.  0. */
QZ_API i32 arch_cfg_update_raft_info(const char* inst, const char* ip, u16 port);
/* centers[id] (ARCH_RAFT_ID_COUNT entries) = the committed center of the
 * own instance and of every RAFT member; other entries left. */
QZ_API void arch_cfg_get_raft_center_arr(u16* centers);
/* Stores the set values (0xFFFF / 0xFFFFFFFF unset) for the own instance
 * or the instance's first destination (-968 when none), then rewrites the
 * file: the writer's code. */
QZ_API i32 arch_cfg_update_raft_center_info(struct qzenv* env, const char* inst, u16 center_id, u32 district_id,
                                            u32 center_commit, u32 vote_priority);
/* Sets the commit flag of the own instance and every member in that
 * center: -3936 when none is; the writer's code when a value changed,
 * else 0. */
QZ_API i32 arch_cfg_update_raft_center_commit(u16 center_id, u32 commit);

/* ---- archive paths across a shared-storage cluster ----
 * Encoded path list (little-endian): u32 body length, then per LOCAL and
 * REMOTE destination in list order a u16 length and the path (REMOTE: the
 * incoming path), with names also a u16 length and the instance (LOCAL:
 * the own instance, REMOTE: the remote one).  These calls read the list
 * without the mutex (the caller holds it or accepts an unlocked read),
 * except arch_cfg_sys_get_path_by_type.  Lists and arrays are allocated
 * from the context env (mem_malloc_ex) and belong to the caller: a list is
 * freed with arch_path_lst_free, an array with mem_free (env). */

#define ARCH_PATH_NAME_MAX 128u
#define ARCH_PATH_ENTRY_SIZE 257u /* one path of a path array */
#define ARCH_PATH_ARR_STEP 16u

typedef struct arch_path_node {
  char path[ARCH_DEST_MAX + 1];
  char name[ARCH_PATH_NAME_MAX + 1]; /* "" without names */
  struct arch_path_node* prev;
  struct arch_path_node* next;
} arch_path_node;

typedef struct arch_path_lst {
  u32 count;
  arch_path_node* first;
  arch_path_node* last;
} arch_path_lst;

/* Frees every node of the list (one block each) and empties it. */
QZ_API void arch_path_lst_free(struct qzenv* env, arch_path_lst* list);
/* The bytes arch_cfg_info_encode writes. */
QZ_API u32 arch_cfg_info_len_calc(i32 with_names);
/* Writes the list at buffer + offset (arch_cfg_info_len_calc bytes
 * there): the bytes written. */
QZ_API u32 arch_cfg_info_encode(u8* buffer, u32 offset, i32 with_names);
/* Reads a received body (after its length field, len bytes) and checks it
 * against the own paths from node number node: 0; -974 (an entry past the
 * body, a path over 256 or a name over 128 characters; without names on a
 * cluster of more than one node; with names a missing REMOTE entry, no
 * own LOCAL entry received, or an entry count that does not fit the
 * cluster); -1521 (without names: a received path equals an own one);
 * -503.  Nothing is read outside the body. */
QZ_API i32 arch_cfg_info_decode_and_check(struct qzenv* env, const u8* body, u32 len, u32 node, i32 with_names);
/* Empty the list, then one node per REMOTE destination (incoming path,
 * remote instance) / per REMOTE and LOCAL destination (first_local_only 1:
 * the first LOCAL only), names when asked.  0, or -503 with the list
 * empty. */
QZ_API i32 arch_cfg_get_all_remote_dest(struct qzenv* env, arch_path_lst* list);
QZ_API i32 arch_cfg_get_all_local_and_remote_dest(struct qzenv* env, arch_path_lst* list, i32 with_names,
                                                  i32 first_local_only);
/* Appends a path (cut to 256 characters) to the array of *count entries,
 * growing it by ARCH_PATH_ARR_STEP entries when *count reaches *capacity
 * (the old array freed).  0, or -503 with the array unchanged. */
QZ_API i32 rarch_cfg_arch_path_arr_fill(struct qzenv* env, u32* capacity, u32* count, char** array, const char* path);
/* A new array of every REMOTE path and the first LOCAL one: 0, -503, or
 * -715 (logged) when there is none (*array NULL). */
QZ_API i32 rarch_cfg_arch_path_get(struct qzenv* env, u32* count, char** array);
/* *count = 0, then under the mutex the non-empty dest of every destination
 * of the type: 0 or the first failure. */
QZ_API i32 arch_cfg_sys_get_path_by_type(struct qzenv* env, u32 type, u32* capacity, u32* count, char** array);
/* On a shared-storage cluster (QZX_NODE 2 or more, DFS_INI not 1): every
 * other node of the own instance's registry group (hooks 40, 39 and 36,
 * 38 and 37 of global_cfg_hook) must have a REMOTE destination for its
 * instance.  0 (also when there is nothing to check); -8219 for the first
 * node without one; a hook's negative code; -543 when a hook the check
 * needs is not set.  With `buf` (QZERR_DESC_SIZE bytes) the code's text
 * in language `lang` ("...QZX EP[%s]" with the node number) and its length
 * in *len (may be NULL).  Reads the destination list as it stands: the
 * caller holds the mutex or accepts an unlocked read. */
QZ_API i32 arch_cfg_remote_all_other_ep_check(struct qzenv* env, i32 lang, u32* len, char* buf);

QZ_END_DECLS

#endif /* QZ_ARCH_H */
