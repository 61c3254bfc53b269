/*
 * qz/shm.h - shared-memory segments of a host's server processes: one
 * System V segment per installation in one of two layouts, with a hash
 * table, an extent or allocation-unit (AU) array, a group version and a
 * named lock between the processes.  Nothing in the client library uses it.
 *
 * Conventions of this family (see also qz/os.h):
 *
 *  - Results.  0 or a negative code of the error catalogue: -9728 a segment
 *    that cannot be made, -4546 one that cannot be opened or attached (or
 *    whose header is not a valid layout), -503 no memory or a segment too
 *    small for 10,000 extents or AU entries.
 *  - Layout.  The header is packed, in the machine's byte order; its fields
 *    are reached through the accessors below.  The hash table lies at 4096:
 *    a 72-byte hash_table header (its fields up to group_bytes) and P cells
 *    of 16 bytes, P = qz_hash_find_prime(hash-table size).  Each process
 *    keeps its own copy of that header, with the cell pointer set to its
 *    own mapping.
 *  - Processes.  One descriptor per process, registered by create or open
 *    (global_shm2_sys / global_shm3_sys) and used by one thread at a time.
 *  - Permissions.  Segments, semaphores and shared-memory names are made
 *    with mode 0600.
 *  - Halts.  A named-lock enter or exit the system refuses ends the process
 *    through qz_sys_halt (qz/elog.h).
 */
#ifndef QZ_SHM_H
#define QZ_SHM_H

#include "qz/base.h"
#include "qz/container.h"
#include "qz/os.h"

QZ_BEGIN_DECLS

#define QZSHM_HASH_TAB_OFFSET 4096u  /* the hash table's place in every segment */
#define QZSHM_HASH_HDR_SIZE 72u      /* bytes of the shared hash-table header */
#define QZSHM_ENTRY_SIZE 64u         /* bytes of an extent or AU entry */
#define QZSHM_MIN_ENTRIES 10000u     /* entries a segment must hold at least */
#define QZSHM3_EVENT_SIZE 228696u    /* bytes of the second layout's event area */
#define QZSHM3_EVENT_PART2 2184u     /* offset of the event area's second part */
#define QZSHM3_N_MUTEX 102u          /* mutex-array entries: 101 groups and the global one */
#define QZSHM3_MUTEX_SIZE 56u        /* bytes of a mutex-array entry */
#define QZSHM3_MUTEX_GLOBAL 101u     /* the global mutex */
#define QZSHM3_ALL_GROUPS 0xFFFFFFFFu   /* b of enter/exit: mutexes 0..100 */
#define QZSHM3_GLOBAL 0xFFFFFFFEu       /* b of enter/exit: mutex 101 */

/* ---- first layout -------------------------------------------------------- */

/* The process's descriptor of a first-layout segment. */
typedef struct qzshm2_sys {
  void* addr;              /* where this process attached */
  void* base;              /* the creator's attach address (header) */
  u64 size;
  u32 hash_tab_offset;
  u32 hash_tab_size;       /* entries asked for */
  u32 extent_arr_offset;
  u32 extent_arr_size;     /* extent count */
  i32 key;
  i64 id;
  u64 group_version;       /* this process's copy */
  void* extent_arr;
  void* hash_tab;
  hash_table hash_hdr;     /* local copy; cells point into this process's mapping */
} qzshm2_sys;

/* Cell holding the registered descriptor (NULL before qzshm2_sys_init). */
QZ_API_DATA qzshm2_sys** global_shm2_sys;

/* Allocates the registration cell: 0 (also when it exists), -503. */
QZ_API i32 qzshm2_sys_init(void);
/* Detaches the registered segment, removes it when `remove` is non-zero and
 * frees the cell: 0, or -503 when nothing is registered (nothing done). */
QZ_API i32 qzshm2_sys_deinit(i32 remove);
/* Creates (or takes the existing) segment of key: 0, -9728 with *err. */
QZ_API i32 qzshm2_create(qzshm2_sys* shm, i32 key, u64 size, u32 hash_tab_size, i32 reserved, i32* err);
/* Opens the segment of key (made when missing): 0, -4546 with *err. */
QZ_API i32 qzshm2_open(qzshm2_sys* shm, i32 key, u64 size, i32* err);
/* Attaches and lays out (mode 1, the creator) or reads (any other mode)
 * the segment: 0 or a negative code (the mapping is removed again). */
QZ_API i32 qzshm2_attach(qzshm2_sys* shm, i32 reserved, i32 mode);
/* Lays out or reads an attached segment at shm->addr: 0, -503 (too small),
 * -4546 (an attacher found no valid header). */
QZ_API i32 qzshm2_set(qzshm2_sys* shm, i32 mode);
/* shmdt and shmctl(IPC_RMID): the system's result. */
QZ_API i32 qzshm2_detach(qzshm2_sys* shm);
QZ_API i32 qzshm2_remove(qzshm2_sys* shm);
/* Writes the whole header (base = hdr, group version 1). */
QZ_API void qzshm2_init_hdr_info(void* hdr, i64 id, u64 size, i32 key, u32 hash_tab_offset, u32 hash_tab_size,
                                 u32 extent_arr_offset, u32 extent_arr_size);
/* Copies the header's fields into the descriptor. */
QZ_API void qzshm2_get_hdr_info(qzshm2_sys* shm);
/* One header field each. */
QZ_API void qzshm2_set_hdr_size(void* hdr, u64 value);
QZ_API u64 qzshm2_get_hdr_size(const void* hdr);
QZ_API void qzshm2_set_hdr_id(void* hdr, i64 value);
QZ_API i64 qzshm2_get_hdr_id(const void* hdr);
QZ_API void qzshm2_set_hdr_key(void* hdr, i32 value);
QZ_API i32 qzshm2_get_hdr_key(const void* hdr);
QZ_API void qzshm2_set_hdr_hash_tab_offset(void* hdr, u32 value);
QZ_API u32 qzshm2_get_hdr_hash_tab_offset(const void* hdr);
QZ_API void qzshm2_set_hdr_hash_tab_size(void* hdr, u32 value);
QZ_API u32 qzshm2_get_hdr_hash_tab_size(const void* hdr);
QZ_API void qzshm2_set_hdr_extent_arr_offset(void* hdr, u32 value);
QZ_API u32 qzshm2_get_hdr_extent_arr_offset(const void* hdr);
QZ_API void qzshm2_set_hdr_extent_arr_size(void* hdr, u32 value);
QZ_API u32 qzshm2_get_hdr_extent_arr_size(const void* hdr);
QZ_API void qzshm2_set_hdr_base(void* hdr, void* value);
QZ_API void* qzshm2_get_hdr_base(const void* hdr);
QZ_API void qzshm2_set_hdr_group_version(void* hdr, u64 value);
QZ_API u64 qzshm2_get_hdr_group_version(const void* hdr);
/* The registered descriptor's group version copy (0 when none); the
 * increment adds 1 to the copy and writes it to the header (the caller
 * holds the named lock). */
QZ_API u64 qzshm2_get_group_version(void);
QZ_API void qzshm2_inc_group_version(void);

/* The named lock: key = value XOR os_sema2_key_get(name, 0). */
QZ_API u32 qzshm2_sema_key_get(const char* name, u32 value);
/* Create or open the lock of (name, value) in the current family: 1 or 0
 * with *err.  Free releases it. */
QZ_API i32 qzshm2_mutex_create(os_sema2* rec, const char* name, u32 value, i32* err);
QZ_API i32 qzshm2_mutex_open(os_sema2* rec, const char* name, u32 value, i32* err);
QZ_API i32 qzshm2_mutex_free(os_sema2* rec);
/* 1; 0 for a record that holds no lock.  Halts when the system refuses;
 * a holder that died inside leaves the lock free for the next enter. */
QZ_API i32 qzshm2_mutex_enter(os_sema2* rec);
QZ_API i32 qzshm2_mutex_exit(os_sema2* rec);
/* 0: System V semaphores (the default); any other: robust mutexes in named
 * shared memory. */
QZ_API void qzshm2_ipc_control_fun_set(i32 flag);

/* ---- second layout ------------------------------------------------------- */

typedef struct qzshm3_sys {
  void* addr;
  void* base;
  u64 size;
  u32 hash_tab_offset;
  u32 hash_tab_size;
  u32 event_arr_offset;
  u32 mutex_arr_offset;    /* 0: no mutex array */
  u32 au_arr_offset;
  u32 au_arr_size;         /* AU count */
  i32 key;
  i64 id;
  u64 group_version;
  void* event_arr;
  void* event_arr2;        /* event area + 2184 */
  void* mutex_arr;         /* layout 2 */
  void* au_arr;
  void* hash_tab;
  void* event_arr_att;     /* filled by an attacher: same values */
  void* event_arr2_att;
  void* mutex_arr_att;
  hash_table hash_hdr;
} qzshm3_sys;

QZ_API_DATA qzshm3_sys** global_shm3_sys;

/* As the first layout; create answers -503 when the system lacks memory. */
QZ_API i32 qzshm3_sys_init(void);
QZ_API i32 qzshm3_sys_deinit(i32 remove);
QZ_API i32 qzshm3_create(qzshm3_sys* shm, i32 key, u64 size, u32 hash_tab_size, i32 reserved, i32* err);
QZ_API i32 qzshm3_open(qzshm3_sys* shm, i32 key, u64 size, i32* err);
/* layout 2 has the mutex array; an attacher takes the offsets from the
 * header and the mutex-array address only in layout 2.  The creator (mode
 * 1) of layout 2 makes the array's 102 mutexes process-shared and robust
 * (-9728 when the system refuses one), so that a holder's death never
 * blocks the next enter. */
QZ_API i32 qzshm3_attach(qzshm3_sys* shm, i32 reserved, i32 mode, i32 layout);
QZ_API i32 qzshm3_set(qzshm3_sys* shm, i32 mode, i32 layout);
QZ_API i32 qzshm3_detach(qzshm3_sys* shm);
QZ_API i32 qzshm3_remove(qzshm3_sys* shm);
QZ_API void qzshm3_init_hdr_info(void* hdr, i64 id, u64 size, i32 key, u32 hash_tab_offset, u32 hash_tab_size,
                                 u32 event_arr_offset, u32 mutex_arr_offset, u32 au_arr_offset, u32 au_arr_size);
QZ_API void qzshm3_get_hdr_info(qzshm3_sys* shm);
QZ_API void qzshm3_set_hdr_size(void* hdr, u64 value);
QZ_API u64 qzshm3_get_hdr_size(const void* hdr);
QZ_API void qzshm3_set_hdr_id(void* hdr, i64 value);
QZ_API i64 qzshm3_get_hdr_id(const void* hdr);
QZ_API void qzshm3_set_hdr_key(void* hdr, i32 value);
QZ_API i32 qzshm3_get_hdr_key(const void* hdr);
QZ_API void qzshm3_set_hdr_hash_tab_offset(void* hdr, u32 value);
QZ_API u32 qzshm3_get_hdr_hash_tab_offset(const void* hdr);
QZ_API void qzshm3_set_hdr_hash_tab_size(void* hdr, u32 value);
QZ_API u32 qzshm3_get_hdr_hash_tab_size(const void* hdr);
QZ_API void qzshm3_set_hdr_au_arr_offset(void* hdr, u32 value);
QZ_API u32 qzshm3_get_hdr_au_arr_offset(const void* hdr);
QZ_API void qzshm3_set_hdr_au_arr_size(void* hdr, u32 value);
QZ_API u32 qzshm3_get_hdr_au_arr_size(const void* hdr);
QZ_API void qzshm3_set_hdr_base(void* hdr, void* value);
QZ_API void* qzshm3_get_hdr_base(const void* hdr);
QZ_API void qzshm3_set_hdr_group_version(void* hdr, u64 value);
QZ_API u64 qzshm3_get_hdr_group_version(const void* hdr);
QZ_API void qzshm3_set_event_arr_offset(void* hdr, u32 value);
QZ_API u32 qzshm3_get_hdr_event_arr_offset(const void* hdr);
QZ_API void qzshm3_set_mutex_arr_offset(void* hdr, u32 value);
QZ_API u32 qzshm3_get_hdr_mutex_arr_offset(const void* hdr);
QZ_API u64 qzshm3_get_group_version(void);
QZ_API void qzshm3_inc_group_version(void);
QZ_API u32 qzshm3_sema_key_get(const char* name, u32 value);
/* Families 0 and 1 only (0 in family 2). */
QZ_API i32 qzshm3_mutex_create(os_sema2* rec, const char* name, u32 value, i32* err);
QZ_API i32 qzshm3_mutex_open(os_sema2* rec, const char* name, u32 value, i32* err);
QZ_API i32 qzshm3_mutex_free(os_sema2* rec);
/* Enter or leave the lock of the current family: families 0 and 1 the
 * single lock (a and b ignored); family 2 the segment's mutex array: b
 * QZSHM3_ALL_GROUPS takes mutexes 0..100 in ascending order, QZSHM3_GLOBAL
 * mutex 101, any other b mutex (((b / 4) + a * 65536) ^ 0x62946a4f) % 101.
 * 1; 0 before a family with its lock was selected.  Halts when an enter
 * fails (a dead owner is made consistent). */
QZ_API i32 qzshm3_mutex_enter(u32 a, u32 b);
QZ_API i32 qzshm3_mutex_exit(u32 a, u32 b);
QZ_API i32 qzshm3_mutex_enter_ex2(u32 a, u32 b);
QZ_API i32 qzshm3_mutex_exit_ex2(u32 a, u32 b);
/* Selects the family (0 System V, 1 robust mutex, 2 mutex array) with its
 * single lock record or mutex-array address; another number changes
 * nothing. */
QZ_API void qzshm3_ipc_control_fun_set(i32 family, os_sema2* lock, void* mutex_arr);
/* Bits 0, 1 and 2 of flag into the three outputs; returns flag & 0xFF. */
QZ_API u8 shm3_au_flag_decode(u32 flag, u8* bit0, u8* bit1, u8* bit2);

QZ_END_DECLS

#endif /* QZ_SHM_H */
