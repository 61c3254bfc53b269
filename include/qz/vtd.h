/*
 * qz/vtd.h - the parallel copy I/O of the multi-copy disks (voting disk and
 * multi-copy cluster registry).
 *
 * One process-wide copy-set record g_vtd_sys holds at most five copies of
 * one disk set, one I/O thread and one first-in first-out task queue per
 * copy number.  A parallel write succeeds when a majority of the set's
 * copies took it (every copy for initialisation writes); a checked read
 * verifies every 512-byte block of each copy and chooses each block by
 * version.  The quorum always counts every copy of the set, FAILED ones
 * included.
 *
 * Versioned blocks are 512 bytes: u64 version at 0, payload, i32 block kind
 * at 504 (0 ordinary, 16 endpoint timestamp, 17 endpoint command request),
 * u32 kind-4 checksum of bytes 0..507 at 508.
 *
 * The single-copy voting disk (vtd_*) keeps the same records on one disk
 * behind a descriptor of type 125: a 1024-byte header at the area start
 * (vtd_asm_head_size, 8 MiB; 1 MiB further on a version 4100 disk), then
 * per group 0x21000 bytes of group blocks and 8 KiB endpoint blocks.  Reads
 * and writes try 7 times (1, 2, 4, ... 32 ms apart) and then halt.
 *
 * Lock order: the main, free-list, queue and link mutexes are never held
 * together.  Task results, references, I/O start ticks, the running thread
 * count and the own version counter are accessed atomically.
 *
 * Across a fork: the library's fork handler takes the copy set's mutexes,
 * the completion mutex and the single-copy disk's mutexes before the
 * process forks and gives them back on both sides, so a child never finds
 * one held by a thread it does not have; a thread that holds one
 * (vtd_enter) must not fork.  The I/O threads stay in the parent: a child
 * neither uses nor closes the copy set it inherited.
 */
#ifndef QZ_VTD_H
#define QZ_VTD_H

#include "qz/base.h"
#include "qz/os.h"
#include "qz/time.h"

QZ_BEGIN_DECLS

#define VTD3_N_COPY 5
#define VTD3_BLK_SIZE 512
#define VTD3_TSK_INLINE 65536
#define VTD3_FREE_TSK_MAX 160
#define VTD3_PENDING_MAX 65534
#define VTD3_NO_IDX 0xFFFF

/* Task kinds. */
#define VTD3_IO_NONE 0
#define VTD3_IO_EXIT 1
#define VTD3_IO_WRITE 2         /* base + offset, versioned */
#define VTD3_IO_READ 3          /* base + offset, block checksums and agreement */
#define VTD3_IO_WRITE_LOW 4     /* absolute offset */
#define VTD3_IO_READ_LOW 5      /* absolute offset */
#define VTD3_IO_INIT 6          /* base + offset, version 0, every copy */
#define VTD3_IO_READ_NO_CHECK 7 /* base + offset, no checks */

/* Copy states. */
#define VTD3_DCRV_OK 1
#define VTD3_DCRV_UNUSED 2
#define VTD3_DCRV_FAILED 3

/* Block kinds at byte 504 of a versioned block. */
#define VTD3_BLK_KIND_ORDINARY 0
#define VTD3_BLK_KIND_TIMESTAMP 16
#define VTD3_BLK_KIND_CMD 17
#define VTD3_CMD_MOD_DCRV 34

/* A copy slot. */
typedef struct vtd3_io_obj {
  u16 pending;        /* tasks handed out and not finished */
  u16 copy_no;        /* 0..4, also the number of its thread and queue; 0xFFFF empty */
  i32 handle;         /* -1 none */
  i32 spare_handle;   /* replaces a failed handle when pending reaches 0; -1 none */
  u8 state;           /* VTD3_DCRV_* */
  char path[257];
  u64 base;           /* data offset on this copy; all ones unknown */
} vtd3_io_obj;

/* An I/O task. */
typedef struct vtd3_io_tsk {
  u8 kind;
  u16 copy_no;        /* queue and thread; for EXIT the thread number */
  i32 handle;
  u64 offset;
  u8* buf;            /* 512-aligned: inside inline_area, or inside heap */
  void* heap;         /* length + 512 bytes for transfers above 64 KiB */
  u8 inline_area[VTD3_TSK_INLINE + VTD3_BLK_SIZE];
  u32 len;
  i32 result;         /* 2 pending, 1 good, 0 failed (atomic) */
  i32 refs;           /* 2 when handed out (atomic) */
  os_event2 done;
  struct vtd3_io_tsk* prev;
  struct vtd3_io_tsk* next;
} vtd3_io_tsk;

typedef struct vtd3_io_queue {
  i32 count;
  vtd3_io_tsk* first;
  vtd3_io_tsk* last;
} vtd3_io_queue;

/* The copy-set record. */
typedef struct vtd3_sys {
  u32 inited;
  os_mutex2 mutex;                    /* copy table and n_copy */
  os_mutex2 free_mutex;
  os_mutex2 queue_mutex[VTD3_N_COPY];
  u64 own_ver;                        /* atomic: version of each ordinary write */
  u16 n_copy;
  u32 generation;
  vtd3_io_obj copies[VTD3_N_COPY];
  u16 n_group_cache;                  /* 0xFFFF not yet read */
  os_semaphore sem[VTD3_N_COPY];
  u32 io_start_tick[VTD3_N_COPY];     /* atomic; 0 while idle */
  u32 n_free;
  vtd3_io_tsk* free_first;
  vtd3_io_tsk* free_last;
  vtd3_io_queue queue[VTD3_N_COPY];
  u16 own_group;
  u16 own_ep;
  u32 au_size;
  u32 disk_version;                   /* 0x3001 multi-copy; 0x1004 single-copy */
  os_event2 remove_event;
  u32 n_running;                      /* atomic */
  u32 io_timeout_ms;
  u32 allow_minority;
  u32 ts_cnt[VTD3_N_COPY];
  u32 ts_limit[VTD3_N_COPY];
  os_mutex2 link_mutex;
  os_thread_t threads[VTD3_N_COPY];   /* the I/O threads, joined at close */
} vtd3_sys;

/* The process's copy-set record. */
QZ_API_DATA vtd3_sys g_vtd_sys;

/* ---- voting-disk records ------------------------------------------------------------ */

#define VTD_HDR_SIZE 1024
#define VTD_HDR_VERSION 257
#define VTD_GROUP_STRIDE 0x21000u
#define VTD_EP_BLK_SIZE 8192u
#define VTD_MAX_GROUPS 20
#define VTD_MAX_EPS 16

/* Endpoint statuses (sys_status) and voting statuses (vtd_status). */
#define VTD_EP_STARTUP 1
#define VTD_EP_SHUTDOWN 6
#define VTD_STATUS_SYSHALT 172

/* An endpoint block in memory. */
typedef struct vtd_blk_info {
  u8 ep_seqno;
  u8 dcr_seqno;
  char inst_name[129];
  u8 work_sta;
  u64 guid;
  qztime write_time;     /* multi-copy form only */
  u32 pid;
  u64 timestamp;
  u32 sys_status;
  u32 vtd_status;
  char status_text[257]; /* multi-copy form only */
  u8 master_ep;
  u8 crash_over;
  u8 link_lost[VTD_MAX_EPS]; /* a stored value above 1 reads as 0 */
  u8 link_lost_value;
  u16 start_value;
} vtd_blk_info;

/* A group in memory. */
typedef struct vtd_group_info {
  u16 type;              /* 2 CSS, 3 ASM, 4 DB */
  u16 group_no;
  u8 status0;
  u8 status1;
  u8 n_ep;
  vtd_blk_info eps[VTD_MAX_EPS];
  u8 eps_byte0;
  u8 eps_byte1;
  u8 eps_bytes[16];
  u8 eps_byte2;
  u64 eps_u64;
} vtd_group_info;

/* Start of the voting area on a single-copy disk (8 MiB). */
QZ_API_DATA u32 vtd_asm_head_size;
/* Held around every read or write attempt of the single-copy disk. */
QZ_API_DATA os_mutex2 g_vtd_spin;

/* ---- single-copy voting disk: management -------------------------------------------- */

/* Opens the disk at path: 0, -14007 already open, -14006 missing, -11055
 * another voting disk beside it, -4546 open failure, or the version step's
 * (and with check 1 the header check's) result.  Texts on the console. */
QZ_API i32 vtd_sys_open(const char* path, i32 check);
/* Closes: group cache cleared, path emptied, handle closed, mutexes freed.  0. */
QZ_API i32 vtd_sys_close(void);
QZ_API void vtd_close(void);
/* Reads the descriptor and takes version 4100 when it says so: 0 or the read error. */
QZ_API i32 vtd_set_disk_version(void);
QZ_API i32 vtd_set_disk_version_ex(u32 version);
QZ_API void vtd_asm_head_size_set(u32 start);
/* Checks the descriptor and header (version above 4097 with the magic): 0 or -13217. */
QZ_API i32 vtd_hdr_check_checksum(void);
/* The group count (cached after the first read): 0 or the read error. */
QZ_API i32 vtd_n_group_get(u16* n_out);
/* Writes the complete header with group count n (1..20, else -14008 and
 * nothing written): 0 or the write error. */
QZ_API i32 vtd_n_group_set(u16 n);
/* Writes the complete header from the cached count: 0 or the write error. */
QZ_API i32 vtd_hdr_set_checksum(void);
QZ_API void vtd_enter(void);
QZ_API void vtd_exit(void);
/* As dcr_file_is_dcr_vote, dcr_get_parent_dir and dcr_check_dcr_vtd_is_multi (qz/dcr.h). */
QZ_API i32 vtd_file_is_dcr_vote(const char* path, i32 kind);
QZ_API i32 vtd_get_parent_dir(const char* path, char* out);
QZ_API i32 vtd_check_dcr_vtd_is_multi(const char* path, i32 kind);
/* Reads / writes at disk offset `offset` (+1 MiB on a 4100 disk), 7 attempts; -14001 closed; a persistent failure halts
 * ("[!!!QZX INFO!!!]failed to read voting disk, ..." -14000 / "... write
 * ..." -14003); a failed flush after a write -14003. */
QZ_API i32 vtd_read_buf(u64 offset, void* buf, u32 len);
QZ_API i32 vtd_write_buf(u64 offset, const void* buf, u32 len);

/* ---- single-copy voting disk: blocks (group g, endpoint e) -------------------------- */

/* Each returns 0 or the read or write code; reads fill the outputs given. */
QZ_API i32 vtd_blk_timestamp_read(u16 g, u8 e, u64* timestamp);
QZ_API i32 vtd_blk_timestamp_flush(u16 g, u8 e, u64 timestamp, u32 sys_status, u32 vtd_status);
QZ_API i32 vtd_blk_master_ep_read(u16 g, u8 e, u8* master_ep);
QZ_API i32 vtd_blk_master_ep_flush(u16 g, u8 e, u8 master_ep);
QZ_API i32 vtd_blk_crash_over_read(u16 g, u8 e, u8* crash_over);
QZ_API i32 vtd_blk_crash_over_flush(u16 g, u8 e, u8 crash_over);
QZ_API i32 vtd_blk_req_cmd_read(u16 g, u8 e, u64* cmd_seq, u16* code, u64* arg, u8* byte0, u8* byte1, u8* bytes16);
QZ_API i32 vtd_blk_req_cmd_flush(u16 g, u64 cmd_seq, u8 e, u16 code, u64 arg, u8 byte0, u8 byte1,
                                 const u8* bytes16);
QZ_API i32 vtd_blk_res_cmd_read(u16 g, u8 e, u16* v0, u16* v1, i32* v2, u64* v3);
QZ_API i32 vtd_blk_res_cmd_flush(u16 g, u8 e, u16 v0, u16 v1, i32 v2, u64 v3);
QZ_API i32 vtd_blk_work_sta_flush(u16 g, u8 e, u32 reserved, u8 value);
/* Under the link mutex: n 0xFF clears the 16 flags, else flag n := 1; the value byte := value. */
QZ_API i32 vtd_blk_mal_link_lost_flush(u16 g, u8 e, u8 n, u8 value);
/* The whole endpoint block: the get fills every field; the flush stores
 * every field of the record but the link-lost value (written as 1) and
 * resets the command request and response. */
QZ_API i32 vtd_blk_info_get(u16 g, u8 e, vtd_blk_info* info);
QZ_API i32 vtd_blk_info_flush(u16 g, u8 e, const vtd_blk_info* info);
/* Starts endpoint e: -14009 when the block's ep_seqno is not e. */
QZ_API i32 vtd_blk_info_init(u16 g, u8 e, u64* guid_out, u32 sys_status, u32 start_mode, u16 start_value);
QZ_API i32 vtd_group_eps_read(u16 g, u8* byte0, u8* byte1, u8* bytes16, u8* byte2, u64* value);
QZ_API i32 vtd_group_eps_flush(u16 g, u8 byte0, u8 byte1, const u8* bytes16, u8 byte2, u64 value);
QZ_API i32 vtd_group_stas_read(u16 g, u8* status0, u8* status1);
QZ_API i32 vtd_group_stas_flush(u16 g, u8 status0, u8 status1);
/* -14009 (event 609) for a type outside 2..4 or a count outside 1..16. */
QZ_API i32 vtd_group_binfo_read(u16 g, u16* type, u8* n_ep);
QZ_API i32 vtd_group_binfo_flush(u16 g, u16 type, u8 n_ep);
QZ_API i32 vtd_group_hdr_flush(const vtd_group_info* info);
QZ_API i32 vtd_group_info_get(u16 g, vtd_group_info* info);
/* Halts ("vtd_group_init check group seq failed, ...", -14009) when g is
 * not below the group count, and with strict 1 when the group cannot be read. */
QZ_API i32 vtd_group_init(u16 g, vtd_group_info* info, i32 strict);
/* A new guid (neither 0 nor old) from the random source and the tick. */
QZ_API void vtd_guid_ts_gen(u64 old, u64* out);

/* Names; vtd_cmd_str_get writes at least 25 bytes. */
QZ_API void vtd_cmd_str_get(u16 code, char* out);
QZ_API const char* vtd_ep_status_to_str(u32 status);
QZ_API const char* vtd_status_str_get(u32 status);
QZ_API const char* vtd_type_str_get(u16 type);

/* ---- copy slots and names ----------------------------------------------------------- */

/* Empty slot: pending 0, copy number 0xFFFF, UNUSED, empty path, handles -1, base all ones. */
QZ_API void vtd3_io_obj_init(vtd3_io_obj* obj);
/* Closes the handle and the spare handle that are not -1, then empties the slot. */
QZ_API void vtd3_io_obj_deinit(vtd3_io_obj* obj);
QZ_API void vtd3_io_obj_info_set(vtd3_io_obj* obj, u16 pending, u16 copy_no, i32 handle, i32 spare_handle, u8 state,
                                 const char* path, u64 base);
QZ_API void vtd3_io_obj_copy(vtd3_io_obj* dst, const vtd3_io_obj* src);
/* "OK", "UNUSED", "FAILED", else "UNKNOWN". */
QZ_API const char* vtd3_dcrv_status_to_str(u8 state);
/* "NONE", "EXIT", "WRITE", "READ", "WRITE_LOW", "READ_LOW", "INIT", "READ_NO_CHECK", else "UNKNOWN". */
QZ_API const char* vtd3_io_type_str_get(u8 kind);

/* ---- tasks and queues --------------------------------------------------------------- */

/* A zeroed task (no reference yet) with its inline buffer and done event:
 * vtd3_pll_io_prepare hands tasks out with their references and
 * vtd3_io_tsk_free drops each.  Halts with "vtd create io tsk out of
 * memory." when memory is short. */
QZ_API vtd3_io_tsk* vtd3_io_tsk_create(void);
/* Drops one reference (NULL ignored); the last one frees a heap buffer and
 * puts the task on the free list (or destroys it beyond 160). */
QZ_API void vtd3_io_tsk_free(vtd3_io_tsk* tsk);
/* Appends to the queue of the task's copy number and signals its thread. */
QZ_API void vtd3_sys_io_tsk_enqueue(vtd3_io_tsk* tsk);
/* Waits until queue `thr_no` holds a task and unlinks the first; the
 * caller holds the queue's reference and drops it with vtd3_io_tsk_free
 * once the task is done. */
QZ_API vtd3_io_tsk* vtd3_sys_io_tsk_check(u16 thr_no);
/* Binds five tasks (EXIT: one per thread) or one per usable copy of the
 * set (NULL entries for the others) into tasks[5]; *count gets 5 or
 * n_copy.  Halts with "vtd3 IO alloc buf out of memory." when a transfer
 * above 64 KiB cannot get its buffer. */
QZ_API void vtd3_pll_io_prepare(u8 kind, u32 len, u16* count, vtd3_io_tsk** tasks);
/* Body of I/O thread thr_no (0..4): serves its queue until an EXIT task. */
QZ_API void vtd3_pll_io_thread(u16 thr_no);
/* Accounts one finished task of copy thr_no: pending, FAILED, spare handle,
 * removal event. */
QZ_API void vtd3_pll_io_finish(u16 thr_no, i32 success);
/* One write (DFS handles: 512-byte pieces): 1 written, 0 failed. */
QZ_API i32 vtd3_file_write_by_offset(os_handle handle, u64 offset, const void* buf, u32 len);
/* Stops the five I/O threads (waits for each behind its queued I/O). */
QZ_API void vtd3_pll_io_exit(void);

/* ---- parallel operations ------------------------------------------------------------ */

/* Writes len bytes (a multiple of 512) to every usable copy: 1 when a
 * majority of the set (INIT: every copy) took it, else 0. */
QZ_API i32 vtd3_pll_write_exec(u8 kind, u64 offset, const void* src, u32 len);
/* Reads len bytes from the copies and assembles dst block by block: 0
 * failed (dst and versions untouched), 1 read, 2 read but the copies
 * disagree (kind READ).  versions[i] gets copy i's first u64 (0 for a failed
 * copy) when versions is given. */
QZ_API i32 vtd3_pll_read_exec(u8 kind, u64 offset, void* dst, u32 len, i32 dump, u64* versions);
/* The copy chosen for the block at offset b of the task buffers by the
 * majority rule (timestamp blocks and command 34 requests: the newest), or
 * 0xFFFF. */
QZ_API u16 vtd3_pll_read_get_most_ver_idx(u16 n, vtd3_io_tsk* const* tasks, u32 b, const u8* results);
/* The first good copy with the highest version at b, or 0xFFFF. */
QZ_API u16 vtd3_pll_read_get_max_ver_idx(u16 n, vtd3_io_tsk* const* tasks, u32 b, const u8* results);
/* Reads len bytes at the absolute offset from every usable copy into
 * bufs[i] (flags[i] := 1 for each copy read); *count gets the copy count.
 * Returns the number of copies read. */
QZ_API i32 vtd3_pll_read_exec_ex(u64 offset, u8** bufs, u32 len, u8* flags, u16* count);

/* ---- versioned blocks of the voting area -------------------------------------------- */

/* One checked read (READ, or READ_NO_CHECK with no_check): 0, 100 when the
 * copies disagree, -14001 set not open, -14000 no majority read (halts
 * with "vtd3 read buf low fail." unless the allow-minority flag is set). */
QZ_API i32 vtd3_read_buf_low(u64 offset, void* buf, u32 len, i32 no_check, i32 dump, u64* versions);
/* Reads until the copies agree (allow-minority: once): 0 or a code; at the
 * I/O time-out repairs the range block by block and reads once more; still
 * disagreeing: event 622 and halt "vtd3 read timeout.". */
QZ_API i32 vtd3_read_buf(u64 offset, void* buf, u32 len);
/* Stamps every 512-byte block of buf (in place) with a new version (0 for
 * init) and its checksum and writes it to the copies: 0, -14001, -14003
 * (init only; an ordinary write that misses a majority halts).  The
 * version goes to *version_out when given. */
QZ_API i32 vtd3_write_buf(u64 offset, void* buf, u32 len, i32 init, u64* version_out);
/* Rewrites one block (len 512) on every copy from the newest valid copy,
 * when the valid copies that answered meet every majority of the set: 0,
 * -4601 (too few valid answers: nothing written) or -4602 (the rewrite
 * missed a majority).  work: 512 bytes. */
QZ_API i32 vtd3_pll_recover_exec(u64 offset, u32 len, void* work);

/* ---- multi-copy voting file: accessors --------------------------------------------- */

/* Units of 4096 bytes from the copies' base: 0 header, 17 g + 1 group g
 * (0..2), 17 g + 2 + e endpoint e, 52 the failure versions.  Each accessor
 * with a single-copy twin calls it while the single-copy disk is open.
 * Results: 0 or a negative code; -14008 for a group number from 3, -14009
 * for an endpoint from 16; reads and writes fail and halt as
 * vtd3_read_buf, vtd3_read_buf_low and vtd3_write_buf do. */
/* One checked read (no_check: unchecked); the timestamp is the block's version. */
QZ_API i32 vtd3_blk_timestamp_read(u16 g, u8 e, u64* timestamp, i32 no_check);
/* Ordinary write of kind 16: the new version is the timestamp (to
 * *version_out); the text is 256 bytes or NULL.  The timestamp argument is
 * written only on the single-copy disk. */
QZ_API i32 vtd3_blk_timestamp_flush(u16 g, u8 e, u64 timestamp, u32 sys_status, u32 vtd_status, const char* text,
                                    u64* version_out);
QZ_API i32 vtd3_blk_master_ep_read(u16 g, u8 e, u8* master_ep);
QZ_API i32 vtd3_blk_master_ep_flush(u16 g, u8 e, u8 master_ep);
QZ_API i32 vtd3_blk_crash_over_read(u16 g, u8 e, u8* crash_over);
QZ_API i32 vtd3_blk_crash_over_flush(u16 g, u8 e, u8 crash_over);
/* One checked read: 100 when the copies disagreed (the fields are filled
 * from the newest copy); text: 257 bytes. */
QZ_API i32 vtd3_blk_req_cmd_read(u16 g, u8 e, u64* cmd_seq, u16* code, u64* arg, u8* byte0, u8* byte1, u8* bytes16,
                                 char* text);
QZ_API i32 vtd3_blk_req_cmd_flush(u16 g, u64 cmd_seq, u8 e, u16 code, u64 arg, u8 byte0, u8 byte1,
                                  const u8* bytes16, const char* text);
QZ_API i32 vtd3_blk_res_cmd_read(u16 g, u8 e, u16* v0, u16* v1, i32* v2, u64* v3);
QZ_API i32 vtd3_blk_res_cmd_flush(u16 g, u8 e, u16 v0, u16 v1, i32 v2, u64 v3);
QZ_API i32 vtd3_blk_work_sta_flush(u16 g, u8 e, u32 reserved, u8 value);
/* Under the set's link mutex. */
QZ_API i32 vtd3_blk_mal_link_lost_flush(u16 g, u8 e, u8 n, u8 value);
QZ_API i32 vtd3_blk_info_get(u16 g, u8 e, vtd_blk_info* info);
/* Writes a whole endpoint unit from *info (its write time as given),
 * every field but the link-lost value (written as 1), the status text
 * (written empty) and the timestamp (the block's new version), the command
 * request and response reset; init 1: an initialisation write (version 0,
 * every copy). */
QZ_API i32 vtd3_blk_info_flush_low(u16 g, u8 e, const vtd_blk_info* info, i32 init);
QZ_API i32 vtd3_blk_info_flush(u16 g, u8 e, const vtd_blk_info* info);
/* As vtd_guid_ts_gen. */
QZ_API void vtd3_guid_ts_gen(u64 old, u64* out);
/* Starts endpoint e of group g: *guid_out := all ones, then the stored
 * identity (ep_seqno and dcr_seqno e, the instance name, at most 128
 * bytes) is checked: a mismatch gives event 677 and -14009; copies that
 * disagree about it start the record afresh.  A new guid (to *guid_out and
 * the record's timestamp), the process id, sys_status and start_value;
 * master 0xFF, work status 0, link-lost flags 0, crash-over 1 (0 for start
 * mode 4), the write time from qztime_now(session, 0); then an ordinary
 * write of the unit.  Sleeps 2000 ms first when the stored status is
 * SYSHALT (or the copies disagree about it), or in start mode 2 when the
 * stored work status is 1.  0 or the read's or write's negative code. */
QZ_API i32 vtd3_blk_info_init(struct qzenv* session, u16 g, u8 e, u64* guid_out, u32 sys_status, u32 start_mode,
                              u16 start_value, const char* inst_name);
QZ_API i32 vtd3_group_eps_read(u16 g, u8* byte0, u8* byte1, u8* bytes16, u8* byte2, u64* value);
QZ_API i32 vtd3_group_eps_flush(u16 g, u8 byte0, u8 byte1, const u8* bytes16, u8 byte2, u64 value);
QZ_API i32 vtd3_group_eps_flush_low(u16 g, u8 byte0, u8 byte1, const u8* bytes16, u8 byte2, u64 value, i32 init);
QZ_API i32 vtd3_group_stas_read(u16 g, u8* status0, u8* status1);
QZ_API i32 vtd3_group_stas_flush(u16 g, u8 status0, u8 status1);
QZ_API i32 vtd3_group_stas_flush_low(u16 g, u8 status0, u8 status1, i32 init);
/* Type and count checked (event 609): -14009; strict 1 retries six times
 * 200 ms apart and then halts. */
QZ_API i32 vtd3_group_binfo_read(u16 g, u16* type, u8* n_ep, i32 strict);
QZ_API i32 vtd3_group_binfo_flush(u16 g, u16 type, u8 n_ep);
/* Initialisation write of group info->group_no's whole unit (the three
 * group blocks, the rest zero): 0, -14008 for a group from 3, -14003. */
QZ_API i32 vtd3_group_hdr_flush(const vtd_group_info* info);
/* One checked read of group g's unit and its endpoints' units (the count
 * is info->n_ep, at most 16, else -14009): 0, or 100 when the copies
 * disagree (both fill the group blocks, every endpoint record and
 * info->group_no; type and n_ep stay), -503 out of memory, or the read's
 * negative code. */
QZ_API i32 vtd3_group_info_get(u16 g, vtd_group_info* info);
/* With *refresh 1, first reads type and count into *info (unchecked reads
 * give -14009, the record unchanged and *refresh still 1) and clears
 * *refresh.  Then as vtd3_group_info_get, except that 100 (copies
 * disagree) leaves *info as it was. */
QZ_API i32 vtd3_group_info_get_ex(u16 g, vtd_group_info* info, i32* refresh);
/* As vtd_group_init over the multi-copy file: the record zeroed, then the
 * defaults and the stored type and count (vtd3_group_binfo_read, strict
 * passed on).  Halts ("vtd3_group_init check group seq failed, ...",
 * -14009) when g is not below the group count, and ("vtd3_group_init check
 * group info failed, ...", -14009) with strict 1 when the group cannot be
 * read.  0, or -14009 for a null record. */
QZ_API i32 vtd3_group_init(u16 g, vtd_group_info* info, i32 strict);
QZ_API i32 vtd3_n_group_get(u16* n_out);
/* The complete header with count n (1..3, else -14008), written on every copy. */
QZ_API i32 vtd3_n_group_set(u16 n);
QZ_API i32 vtd3_hdr_set_checksum(void);
QZ_API i32 vtd3_hdr_check_checksum(void);
/* Zeroes both failure-version blocks on every copy. */
QZ_API i32 vtd3_other_info_init(void);
/* Group g's failure version / previous failure version (-1 when unreadable). */
QZ_API i32 vtd3_grp_fail_ver_get(u16 g);
QZ_API i32 vtd3_grp_pre_fail_ver_get(u16 g);
/* Read-modify-write of the group's value under the link mutex. */
QZ_API i32 vtd3_grp_fail_ver_set(u16 g, i32 value);
QZ_API i32 vtd3_grp_pre_fail_ver_set(u16 g, i32 value);
/* The names of qz/vtd.h's single-copy tables (also 18 "PRE SUSPEND" and 36 "SELF_LINK_CHECK"). */
QZ_API void vtd3_cmd_str_get(u16 code, char* out);
QZ_API const char* vtd3_ep_status_to_str(u32 status);
QZ_API const char* vtd3_status_str_get(u32 status);

/* ---- liveness ---------------------------------------------------------------------- */

/* Beat check, called once a second: swaps *prev_ts and *cur_ts, reads the
 * endpoint's timestamp into *cur_ts (multi-copy: without block checks);
 * a moving timestamp clears *miss; with check set a frozen one counts
 * *miss up (a line every 10) and gives 0 once it passes limit; else 1. */
QZ_API i32 vtd_check_css_active(u16 g, u8 e, u64* prev_ts, u64* cur_ts, i32 check, u16* miss, u16 limit);
QZ_API i32 vtd3_check_css_active(u16 g, u8 e, u64* prev_ts, u64* cur_ts, i32 check, u16* miss, u16 limit);
/* 1 when the endpoint's timestamp moves within about 3 s (another
 * incarnation runs), else 0; a failed read gives 0 with its code. */
QZ_API i32 vtd_check_self_started(u8 e, u16 g, i32* code_out);
QZ_API i32 vtd3_check_self_started(u8 e, u16 g, i32* code_out);
/* 1 when the disk holds this process's last timestamp write (or the copies
 * disagree, or the single-copy disk is open), 0 after three mismatches. */
QZ_API i32 vtd3_blk_timestamp_check(u16 g, u8 e, u64 timestamp, u32 sys_status, u32 vtd_status);

/* ---- the set ------------------------------------------------------------------------ */

QZ_API u32 vtd3_sys_inited(void);
QZ_API vtd3_sys* vtd3_sys_get(void);
/* 1 when a copy of the set has exactly this path. */
QZ_API i32 vtd3_dcrv_is_exist(const char* path);
QZ_API u32 vtd3_sys_get_au_size(void);
QZ_API u32 vtd3_sys_get_version(void);
/* Checks n disks as one multi-copy set holding the voting file (13..17):
 * 0 with base[i] := data offset and the given outputs filled, or -4601,
 * -13217 (also a single-copy disk), -11009, -11055. */
QZ_API i32 vtdsk3_dcrv_check_and_get(u16 n, const os_handle* handles, u64* base, u16* copy_nos, u32* generation,
                                     u32* version, u32* au_size);
/* As dcr3_check_chksum (qz/dcr.h). */
QZ_API i32 vtdsk3_check_chksum(const void* block, u32 n);
/* As dcr3_read_xdesc_on_disk (qz/dcr.h). */
QZ_API i32 vtdsk3_read_xdesc_on_disk(os_handle handle, u32 n, void* buffer, u8** desc_out, u32 au_bytes);

/* ---- opening, closing and changing the set ----------------------------------------- */

/* Opens the voting disk.  A path that is not a directory and holds no ','
 * opens the single-copy disk (disk version 0x1004; vtd_sys_open's result).
 * Otherwise the path is a comma-separated list of at most 8 directories
 * searched for the disks of the newest multi-copy set; its copies (a
 * majority must open, the others are FAILED) are checked together, the
 * engine starts with the time-out in seconds (0: 60) and, with an own group
 * other than 0xFFFF, the own endpoint's timestamp is written twice so that
 * the version counter stands 10000 above the timestamp found.  With check 1
 * the header is checked.  Returns 0, -14007 already open, -4601, -4546,
 * -13217, -13218, -11002, -11007, -11009, -11089, -11090, -11061, -503, or
 * a read or check code; on any failure the set is left closed.  Halts as
 * the checked reads and writes do. */
QZ_API i32 vtd3_sys_open(const char* path, i32 check, u16 own_group, u16 own_ep, u32 timeout_s, i32 allow_minority);
/* Fills the copy table of the closed record from a directory list (see
 * vtd3_sys_open): 0, -4601 nothing loaded, -11002 bad list entry, -11090,
 * -11061 missing copies or no majority with a handle, -503, -14007 while
 * open, or utl_path_arg_decode's code.  Failures of single candidates are
 * logged (event 110) and skipped.  On failure every slot is closed. */
QZ_API i32 vtd3_sys_load_disks(const char* list);
/* Loads one candidate disk into the copy table, keeping the best disk-set
 * id and generation seen: 0 loaded, 100 skipped (not a set disk, an older
 * generation), or -4546, -4601, -13217, -13218, -11009, -11007, -11089,
 * -11090 (every slot closed), -14007 while open.  The candidate's handle is
 * closed unless a slot took it. */
QZ_API i32 vtd3_sys_load_disk(const char* path, u32* best_id, u32* best_gen);
/* Closes either form: stops the engine and closes every copy.  0. */
QZ_API i32 vtd3_sys_close(void);
/* kind 0 adds the disk at path as the next copy; any other kind removes the
 * copy with that path (the last copy takes its slot, the generation rises
 * by 1, and the call waits, without time-out, until the removed copy's
 * tasks finished).  *before_out and *after_out get n_copy before and after,
 * both 0 unless the change happened.  Returns 0, -11013 no such copy,
 * -6108 path over 256 characters, -11055 already a copy / a sixth copy /
 * an older generation, -4546, -13218 another disk version, -14001 not open,
 * or the disk check's code; a failure changes nothing. */
QZ_API i32 vtd3_sys_mod_disk(u8 kind, const char* path, u16* before_out, u16* after_out);
/* Marks the copy with this number FAILED when it has a handle (closed later
 * by the engine or the close).  0. */
QZ_API i32 vtd3_sys_close_handle(u16 copy_no);
/* The state of the copy with this number (0xFFFF: none asked), else 2;
 * states (5 bytes, optional) get 2 and then the state of each slot visited,
 * by copy number. */
QZ_API i32 vtd3_get_dcrv_stat(u8* states, u16 copy_no);
/* Copies the path of every slot below n_copy into paths (257 bytes each);
 * returns n_copy (0 while closed). */
QZ_API u16 vtd3_get_dcrv_path(char (*paths)[257]);
/* "ADD_DCRV" (0), "DEL_DCRV" (1), else "UNKNOWN". */
QZ_API const char* vtd3_mdcrv_type_str_get(u8 kind);

QZ_END_DECLS

#endif /* QZ_VTD_H */
