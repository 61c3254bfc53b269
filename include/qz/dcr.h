/*
 * qz/dcr.h - the cluster registry on shared storage: the disk descriptor
 * and the multi-copy disk map every registry or voting disk starts with,
 * the registry image layout, and the single-copy registry disk.
 *
 * Disks are prepared by the storage tools; this code reads and checks
 * their first blocks and reads and updates the registry image behind
 * them.  Every block is guarded by the kind-4 checksum
 * (os_file_gen_checksum with kind 4) stored as a u32 at the block's end;
 * integers on disk are little-endian and unaligned.
 *
 * Results are 0 or a negative code of the error catalogue: -4601 a read
 * failed, -13217 a checksum mismatch or no valid file entry, -13218 a
 * single-copy version other than 4099/4100, -11009 a header or set block
 * that does not match its set, -11055 a missing or repeated copy number
 * (or a second registry disk beside the opened one).
 *
 * The single-copy registry (dcr_sys_*) is one process-wide record: open
 * and destroy are called once by the host's start and stop; the loads and
 * flushes run under its lock; so do those of the multi-copy registry
 * (dcr3_*) under its own.  Across a fork the host quiesces both locks: the
 * library's fork handler does not take them, so a child forked while
 * another thread held one finds it held for ever.  A registry that cannot
 * be read or written
 * after the open halts the process (qz_sys_halt): a node must not go on
 * with a registry it cannot read.
 */
#ifndef QZ_DCR_H
#define QZ_DCR_H

#include "qz/base.h"
#include "qz/mem.h"
#include "qz/os.h"

QZ_BEGIN_DECLS

/* Single-copy descriptor dcr_disk_desc (512 bytes at disk offset 0). */
#define DCR_DISK_TYPE_REGISTRY 126
#define DCR_DISK_TYPE_VOTING 125
#define DCR_DESC_MAGIC 0x57436591u
#define DCR_DESC_VERSION_OLD 4099
#define DCR_DESC_VERSION_NEW 4100 /* keeps a descriptor copy at 1 MiB; every area 1 MiB further */
#define DCR_DESC_COPY_OFFSET 0x100000u
#define DCR_IMAGE_DISK_OFFSET 0x800000u /* the registry image on a 4099 disk */

/* Multi-copy disk map (dcrv_*). */
#define DCRV_MAGIC 0x21352811u
#define DCRV_VERSION 0x3001
#define DCRV_MAX_COPIES 5
#define DCRV_HDR_CHKSUM_AT 252
#define DCRV_PATH_TABLE_BLOCK 1024 /* path table: AU 1 + 1024 bytes, 5 x 512 */
#define DCRV_PATH_ENTRY 512
#define DCRV_FILE_REG_FIRST 8
#define DCRV_FILE_REG_LAST 12
#define DCRV_FILE_VTD_FIRST 13
#define DCRV_FILE_VTD_LAST 17
#define DCRV_XDESC_SIZE 32

/* Registry image layout. */
#define DCR_IMAGE_SIZE 0x401000u
#define DCR_HDR_SIZE 4096u
#define DCR_GRP_SIZE 4096u
#define DCR_EP_SIZE 65536u
#define DCR_MAX_GROUPS 16
#define DCR_MAX_EPS 16
#define DCR_HDR_SIGNATURE 0x517a4852u
#define DCR_IMAGE_VERSION 261
#define DCR_EP_AREA_CSS 0x101000u
#define DCR_EP_AREA_ASM 0x201000u
#define DCR_EP_AREA_DB 0x301000u
#define DCR_GRP_TYPE_CSS 2
#define DCR_GRP_TYPE_ASM 3
#define DCR_GRP_TYPE_DB 4
/* Bytes of the single-copy mirror: descriptor area, 8 MiB reserved, image. */
#define DCR_MIRROR_SIZE 0xC01000u

/* ---- descriptor and disk map --------------------------------------------------------- */

/* 1 when `path` carries a single-copy descriptor of the asked kind (1:
 * registry, type 126; 2: voting disk, type 125; other: either), else 0:
 * an ASM path, a plain file shorter than 1024 bytes, a failed open or read,
 * or another magic.  The checksum is not tested.  Never fails. */
QZ_API i32 dcr_file_is_dcr_vote(const char* path, i32 kind);

/* Copies `path` into `out` (room for strlen(path) + 1 bytes) cut before its
 * last separator ('/' or '\', whichever comes later).  1 when cut, 0 (out
 * empty) when the path has no separator or names a root directory. */
QZ_API i32 dcr_get_parent_dir(const char* path, char* out);

/* 1 when the directory of `path` holds another disk of the same kind
 * (dcr_file_is_dcr_vote): raw devices for a directory beginning "/dev",
 * else files ending ".asm".  `mem` is the pool of the listing (NULL: the
 * library's own).  0 otherwise, also on no memory.  Never fails. */
QZ_API i32 dcr_check_dcr_vtd_is_multi(mem2_pool* mem, const char* path, i32 kind);

/* 1 when `path` is a disk of a multi-copy set (magic 0x21352811, 126 at
 * 16, AU size not 0; a plain file must hold at least 32 MiB); writes the
 * disk-set id and the set's copy count when asked.  0 otherwise (a read
 * failure prints "read file [%s] error\n").  Never fails. */
QZ_API i32 dcr3_dll_is_dcrv_asmdisk(const char* path, u32* set_id_out, u16* copies_out);

/* Validates a single-copy registry descriptor (512 bytes): -13218 for a
 * version other than 4099/4100, -13217 for a checksum mismatch or a type
 * other than 126; else stores the version (when asked), offsets_out[0] =
 * 8 MiB plus the version's shift, and returns 100 (single-copy form). */
QZ_API i32 dcr3_old_dcr_check_and_get(const void* desc, i64* offsets_out, i32* version_out);

/* 1 when the kind-4 checksum of block bytes 0..n-1 equals the u32 stored
 * at n (the block holds n + 4 bytes), else 0. */
QZ_API i32 dcr3_check_chksum(const void* block, u32 n);

/* Reads the 512-byte sector holding the extent descriptor of AU n into
 * `buffer` (512 bytes, 512-aligned) and points *desc_out at it.  -4601
 * when the read fails or au_bytes is below 32; -13217 (logged) when the
 * stored check is not the low 16 bits of checksum + 0x1111; else 0. */
QZ_API i32 dcr3_read_xdesc_on_disk(os_handle handle, u32 n, void* buffer, u8** desc_out, u32 au_bytes);

/* 1 when the two paths are byte-equal, else 0 (NULL equals only NULL). */
QZ_API i32 dcr3_path_cmp(const char* a, const char* b);

/* The area shift of a single-copy disk of `version`: 0x100000 for 4100,
 * else 0. */
QZ_API i64 dcr3_get_old_disk_offset(i32 version);

/* ---- single-copy registry ------------------------------------------------------------ */

/* Opens the single-copy registry on `path` and loads its whole mirrored
 * region; a second call while open returns 0 at once.  `mem` is the pool
 * of the image buffer (NULL: the library's own).  On failure writes the
 * text into `msg` (optional, at least 512 bytes) and its length into
 * *msglen_out (when given with msg): -11055 another registry disk in the
 * directory, -503, -13307 empty path, -4546 open failure, -4601, -13217,
 * -13218, -11033 image version above 261, -13306 bad signature.  The
 * descriptor version goes to *version_out (when given). */
QZ_API i32 dcr_sys_init(mem2_pool* mem, const char* path, i32* version_out, char* msg, i32* msglen_out);
/* Closes the disk, frees the buffer and the lock and releases the zone-id
 * adaptation record; nothing when not open. */
QZ_API void dcr_sys_destroy(mem2_pool* mem);
/* os_file_open_real(path, 4): the handle or -1. */
QZ_API os_handle dcr_open_dcr_file(const char* path);
/* Closes the open registry's disk when open; its handle becomes -1. */
QZ_API void dcr_close_dcr_file(void);
/* Takes / leaves the registry lock (halts as os_mutex2_enter). */
QZ_API void dcr_sys_enter(void);
QZ_API void dcr_sys_exit(void);
/* Reads `length` image bytes at image offset `offset` into `buffer`
 * (pieces of at most 0x7FFF bytes on a DFS handle).  Halts when the read
 * fails.  Requires an open registry. */
QZ_API void dcr_load_from_disk(void* buffer, u32 offset, u32 length);
/* Writes the image range [offset, offset + length), widened to 512-byte
 * bounds, from the in-memory image to the disk and makes it durable.
 * Halts when the write fails.  Requires an open registry. */
QZ_API void dcr_flush_to_disk(u32 offset, u32 length);
/* 0x100000 when the open disk has version 4100, else 0. */
QZ_API i64 dcr_get_disk_offset(void);
/* The registry mode held in memory; the setter changes only memory. */
QZ_API u16 dcr_get_dcr_mode(void);
QZ_API void dcr_set_dcr_mode(u16 mode);
/* 261, the image version written and understood. */
QZ_API i32 dcr_dll_get_version(void);

/* ---- registry queries (single-copy form) -------------------------------------------- */

/* The header as read by dcr_dll_get_hdr_info. */
typedef struct dcr_hdr_info {
  i32 signature;
  u16 version;
  u32 checksum;          /* the stored header checksum */
  u16 n_group;
  char vtd_path[257];    /* voting-disk path from the header */
  char dcr_path[257];    /* the path the registry was opened with */
  i64 oguid;
  u16 mode;              /* 0 when the version is 259 or below */
  u8 pwd_blob[48];       /* the stored password blob, as it is */
} dcr_hdr_info;

/* A group block. */
typedef struct dcr_grp_info {
  u16 type;              /* 2 CSS, 3 ASM, 4 DB */
  char name[130];
  u16 index;             /* the group's block number g */
  u8 n_ep;               /* endpoint count, at most 16 */
  u8 slot_tab[16];       /* slot of sequence number i */
  u8 seq_by_slot[16];    /* sequence number of slot s; 0xFF for slots without an endpoint */
  u8 n_err;              /* error endpoint count, at most 16 */
  u8 err_slots[16];      /* slots marked in error, in marking order */
  u32 dskchk_cnt;        /* disk-check error count */
  i64 counter;           /* update counter (multi-copy form) */
} dcr_grp_info;

/* An endpoint block. */
typedef struct dcr_ep_info {
  u16 slot;
  u16 seqno;
  char name[129];
  char host[129];        /* brackets of an IPv6 address removed */
  u16 port;
  u32 shm_key;
  u32 shm_size;
  char asm_load_path[257];
  char crs_bak_path[257];
  char host_text[129];   /* the host's own; not filled here */
  char vip_netmask[129]; /* "255.255.255.0" when a virtual IP is set and the netmask is empty or the version is 260 or below */
  char vip[129];
  u16 check_port;
} dcr_ep_info;

/* Fills *info from the header in memory: 0, or -13217 when the version is
 * 259 or above and the stored checksum differs (the record is filled). */
QZ_API i32 dcr_dll_get_hdr_info(dcr_hdr_info* info);
/* Copies the voting-disk path (257 bytes room) and returns its length. */
QZ_API i32 dcr_dll_get_vtd_path(char* text);
/* Reads group block g from the disk (up to 6 tries, 1 s apart, while its
 * checksum fails; a stored 0 passes) and fills *info: 0, -13217, or -13203
 * for g above 255.  Halts when the disk cannot be read. */
QZ_API i32 dcr_dll_get_grp_info(u16 g, dcr_grp_info* info);
/* Rewrites group block g from *info (update counter 0) and writes it to
 * the disk: 0, or -13203 for g above 255, -803 (nothing written) for
 * counts above 16 or a name over 127 characters, which the block's field
 * could not give back with its NUL.  Halts when the disk cannot be
 * written. */
QZ_API i32 dcr_dll_set_grp_info(u16 g, dcr_grp_info* info);
/* Reads the endpoint block of slot s of the group type's area (2, 3, 4)
 * from the disk and fills *info: 0, -13217 (checksum; a stored 0 passes),
 * -13203 for another type or a slot above 15.  Halts when the disk cannot
 * be read. */
QZ_API i32 dcr_dll_get_ep_info_by_type(u16 type, u16 slot, dcr_ep_info* info);
/* The endpoint named `name` (case ignored) of the first group of the type:
 * 0 with *info filled, or -13209. */
QZ_API i32 dcr_dll_get_ep_info_by_name(u16 type, const char* name, dcr_ep_info* info);
/* Index of the first group of the type whose first endpoint-count slot
 * table entries hold `slot`; 0xFFFF when none. */
QZ_API u16 dcr_dll_find_group_seqno(u16 type, u16 slot);
/* The first group of the type (type 4 with a name: the first DB group with
 * that endpoint, whose slot and sequence number are written): 0 with
 * *index_out, or -13203 (*index_out -1), or an endpoint read's code. */
QZ_API i32 dcr_dll_get_group_seq_by_type(u16 type, const char* name, u16* slot_out, u16* seq_out, i32* index_out);
/* Index of the first group named `name` (case ignored): 0, or -13211. */
QZ_API i32 dcr_dll_get_group_seq_by_name(const char* name, u8* index_out);
/* Number of groups of the type. */
QZ_API u16 dcr_dll_get_n_group(u16 type);
/* Usable endpoints of group g: the slot table's first endpoint-count
 * entries not marked in error, in table order (16 bytes each output;
 * any output may be NULL).  0 or the group read's code. */
QZ_API i32 dcr_dll_group_get_ok_ep_arr_ex(u16 g, u8* n_ep_out, u8* n_ok_out, u8* ok_slots, u8* slot_tab, u8* map,
                                          void* reserved);
QZ_API i32 dcr_dll_group_get_ok_ep_arr(u16 g, u8* n_ok_out, u8* ok_slots, u8* map);
/* The error slots of group g (copied only when the count is not 0) and its
 * sequence-by-slot map: 0 or the group read's code. */
QZ_API i32 dcr_dll_group_get_err_ep_arr(u16 g, u8* n_err_out, u8* err_slots, u8* map);
/* Mark / unmark the endpoint of sequence number `seqno` of group g in
 * error; clear every mark.  The group block is read and written back under
 * the registry lock and a record lock of its range, so that processes of
 * one host take turns.  0 (also when nothing had to change), -13203 for a
 * sequence number above 15, or the group read's code.  Halt as the group
 * read and write do. */
QZ_API i32 dcr_dll_group_append_err_ep(u16 g, u16 seqno);
QZ_API i32 dcr_dll_group_remove_err_ep(u16 g, u16 seqno);
QZ_API i32 dcr_dll_group_err_ep_clear(u16 g);
/* Disk-check error count of group g in the image in memory (0 above 255). */
QZ_API u32 dcr_dll_get_disk_err_cnt(u16 g);
/* table[n] / map[n] (16 entries); 0xFF for n above 15. */
QZ_API u8 dcr_dll_get_dcr_seqno_by_ep_seqno(u16 n, const u8* table);
QZ_API u8 dcr_dll_get_ep_seqno_by_dcr_seqno(u16 n, const u8* map);

/* ---- image block accessors ----------------------------------------------------------- */

/* One field of a header (4096 bytes), group (4096) or endpoint block
 * (65536) at its place in the image layout; integers little-endian.
 * Requires the whole block.  Text getters copy the field's whole width
 * (256 bytes for the paths, 128 for names, hosts and addresses) and a NUL
 * after it: out holds width + 1 bytes.  Text setters store at most
 * width - 1 characters and zero the rest of the field; slot-table getters
 * and setters move all 16 entries.  None of them checks a checksum. */
QZ_API u32 dcr_ctl_hdr_get_sig(const void* blk);
QZ_API u16 dcr_ctl_hdr_get_ver(const void* blk);
QZ_API u32 dcr_ctl_hdr_get_checksum(const void* blk);
QZ_API u16 dcr_ctl_hdr_get_n_group(const void* blk);
QZ_API i64 dcr_ctl_hdr_get_oguid(const void* blk);
QZ_API u16 dcr_ctl_hdr_get_dcr_mode(const void* blk);
QZ_API void dcr_hdr_get_vtd_path(const void* blk, char* out);
QZ_API u16 dcr_grp_get_group_type(const void* blk);
QZ_API void dcr_grp_set_group_type(void* blk, u16 value);
QZ_API u8 dcr_grp_get_n_ep(const void* blk);
QZ_API void dcr_grp_set_n_ep(void* blk, u8 value);
QZ_API void dcr_grp_get_ep_arr(const void* blk, u8* out);
QZ_API void dcr_grp_set_ep_arr(void* blk, const u8* slots);
QZ_API u8 dcr_grp_get_err_n_ep(const void* blk);
QZ_API void dcr_grp_set_err_n_ep(void* blk, u8 value);
QZ_API void dcr_grp_get_err_ep_arr(const void* blk, u8* out);
QZ_API void dcr_grp_set_err_ep_arr(void* blk, const u8* slots);
QZ_API u32 dcr_grp_get_disk_check_err_count(const void* blk);
QZ_API void dcr_grp_set_disk_check_err_count(void* blk, u32 value);
QZ_API void dcr_grp_get_grp_name(const void* blk, char* out);
QZ_API void dcr_grp_set_grp_name(void* blk, const char* text);
QZ_API u32 dcr_grp_get_checksum(const void* blk);
QZ_API void dcr_grp_set_checksum(void* blk, u32 value);
QZ_API u16 dcr_ep_get_ep_seqno(const void* blk);
QZ_API void dcr_ep_get_ep_name(const void* blk, char* out);
QZ_API void dcr_ep_get_ep_hostname(const void* blk, char* out);
QZ_API u16 dcr_ep_get_ep_lsnr_port(const void* blk);
QZ_API void dcr_ep_get_ep_vip(const void* blk, char* out);
QZ_API u16 dcr_ep_get_ep_check_port(const void* blk);
QZ_API void dcr_ep_get_ep_vip_netmask(const void* blk, char* out);
QZ_API u32 dcr_ep_get_ep_shm_key(const void* blk);
QZ_API u32 dcr_ep_get_ep_shm_size(const void* blk);
QZ_API void dcr_ep_get_asm_load_path(const void* blk, char* out);
QZ_API void dcr_ep_get_dcr_bak_path(const void* blk, char* out);
QZ_API u32 dcr_ep_get_ep_checksum(const void* blk);

/* ---- multi-copy registry: discovery and checks ------------------------------------- */

/* 1 when a registry path list is usable: a text that is neither a
 * directory nor holds a comma is taken as it stands; otherwise at most 8
 * comma-separated entries, each (one trailing '/' cut) non-empty, a
 * directory and different from the others (case ignored).  Else 0. */
QZ_API i32 dcr3_check_multipath_validate(const char* text);
/* Opens one candidate disk and keeps it when it belongs to the newest set
 * seen so far (best id and generation in/out; handles and paths, 5 and
 * 5 x 257, by copy number; the copy count in/out).  1 go on (the disk was
 * kept or skipped), 0 conflict: two disks claim one copy of the best set
 * or disagree on its copy count; then every held handle is closed. */
QZ_API i32 dcr3_dll_load_disk(const char* path, u32* best_id, u32* best_gen, os_handle* handles, char (*paths)[257],
                              u16* copy_count);
/* Searches a directory list for the newest registry set.  With handles
 * (5): the copies present in the path table packed to the front in
 * copy-number order (handle -1 for a copy not found), their copy numbers
 * in copy_nos (5, optional; 0xFFFF unused) and *opened_out the number
 * opened.  Without handles every disk is closed again and *opened_out is
 * the number of copies listed.  Returns 0, -11002 bad list, -11055 a
 * conflict, -4601 no set found, -503, -11061 too few copies or a table that
 * does not match the copy count (nothing left open). */
QZ_API i32 dcr3_dll_load_disks(const char* list, os_handle* handles, char (*paths)[257], u16* copy_nos,
                               u16* opened_out, u16* copy_count_out, u32* generation_out);
/* Checks n open disks as one registry set: 0 (every offsets[i] := the
 * registry image offset; with compare the images read and a majority of
 * them byte-equal, the chosen position in *chosen_out), 100 for one
 * single-copy disk (its offset and version), or -4601, -13217 (also no
 * majority of equal images), -13218, -11009, -11055, -503.  The last disk's
 * copy number, the version (0x3001), AU bytes and generation are written
 * when asked; a non-zero *version_io of 4100 also checks the descriptor
 * copy of a single-copy disk. */
QZ_API i32 dcr3_dcrv_check_and_get(u16 n, const os_handle* handles, i64* offsets, u16* copy_no_out, u32* generation_out,
                                   u32* version_io, u32* au_bytes_out, i32 compare, u16* chosen_out);

/* ---- multi-copy registry: the front ---------------------------------------------------- */

/* Opens the registry: a path that is neither a directory nor holds a comma
 * is a single-copy disk (dcr_sys_init); otherwise a directory list of a
 * multi-copy set whose opened copies must hold equal images by majority.
 * group_type 0 opens only; another type makes its first group the own
 * group, whose disk-check error count x 1000 becomes the load time-out in
 * ms.  0 (also when already open) or a code with the text in msg (512
 * bytes, optional) and its length: -13307, the discovery's code, -503,
 * the set check's code, -11033, -4601, -13217, -13306, or the group
 * look-up's code.  mem: the image buffer's pool (NULL: the library's). */
QZ_API i32 dcr3_sys_init(mem2_pool* mem, const char* path, u16 group_type, u16 own_seq, char* msg, i32* msglen_out);
/* Closes every copy and frees the image; nothing when not open. */
QZ_API void dcr3_sys_destroy(mem2_pool* mem);
/* The front's lock (halts as os_mutex2_enter). */
QZ_API void dcr3_sys_enter(void);
QZ_API void dcr3_sys_exit(void);
/* Loads `length` (at most 65536) image bytes at `offset` into dst by a
 * vote of the copies.  kind 0 takes the first readable copy; kind 1 (group
 * block, counter at 176) and 2 (endpoint block, counter at 774): a
 * majority of byte-equal copies, else a majority of valid copies sharing a
 * counter; copies torn or behind the chosen block are rewritten from it
 * one at a time (a copy ahead is left: its writer is in flight).  Without
 * the command flag the vote is repeated until it agrees; at the load
 * time-out the newest valid block wins and the others are repaired.
 * Returns 1 agreed, 0 not agreed (command flag only; also for a range
 * outside the image or above 64 KiB, nothing read).  Halts with
 * "dcr_load_from_disk fail.\n" when no majority of copies can be read
 * (command flag: none), and with "dcr_load_from_disk timeout." when no
 * valid block is found by the time-out.  Requires the front's lock
 * (dcr3_sys_enter) on a multi-copy set: the work buffers are the front's. */
QZ_API i32 dcr3_load_from_disk(void* dst, u32 offset, u32 length, i32 kind);
/* One vote over the work buffers (5 x length bytes, 512-aligned; NULL:
 * the front's own).  Returns 1 agreed, 0 not; halts as above. */
QZ_API i32 dcr3_load_from_disk_low(void* dst, u32 offset, u32 length, i32 kind, u8** work);
/* Writes the image range [offset, offset + length), widened to 512-byte
 * bounds, to the copies one after another (write, make durable, next), so
 * that a crash tears at most one copy; while the voting-disk engine runs,
 * as one parallel low write.  A copy that fails is closed.  Halts when no
 * majority of the copies took it. */
QZ_API void dcr3_flush_to_disk(u32 offset, u32 length);
/* Opens path and checks it alone as a disk of the open set (its
 * generation must be the set's): the handle, or -1. */
QZ_API os_handle dcr3_sys_reopen_disk(const char* path);
/* remove != 0 takes the copy with this path out (later copies move down,
 * the generation rises by 1); 0 adds the disk as the next copy (its
 * generation must not be below the set's, at most 5 copies; the set takes
 * its generation).  *before_out / *after_out get the copy counts (0 on
 * failure).  0, -11013, -6108, -11055, -4546, -13218, or the check's code. */
QZ_API i32 dcr3_sys_mod_disk(i32 remove, const char* path, u16* before_out, u16* after_out);
/* Closes the handle of the copy with this number (kept in the set). 0. */
QZ_API i32 dcr3_sys_close_handle(u16 copy_no);
/* Reopens the voting set's failed copies and those whose I/O hangs longer
 * than the set's time-out + 60 s; each reopened disk must pass both set
 * checks and carry the set's generation.  Paths given back (5 x 257,
 * optional).  The number of copies given back to the set. */
QZ_API i32 dcr3_dcrv_disk_auto_open(char (*paths)[257]);
/* The copies' paths and their count, under the lock.  0. */
QZ_API i32 dcr3_dll_get_disk_path(char (*paths)[257], u16* count_out);
/* The open registry's version (4099, 4100 or 0x3001), else 0. */
QZ_API i32 dcr3_sys_get_ver(void);
/* Non-zero marks a tool: one load try, any readable copy suffices. */
QZ_API void dcr3_sys_set_cmd_flag(u32 flag);
/* The registry mode (single-copy: dcr_get_dcr_mode / dcr_set_dcr_mode). */
QZ_API u16 dcr3_get_dcr_mode(void);
QZ_API void dcr3_set_dcr_mode(u16 mode);
/* -1 when not open; the image offset of a multi-copy set; else 0x800000. */
QZ_API i64 dcr3_sys_get_dcr_offset(void);
/* Update counters of group g (at 176) and of the endpoint block at image
 * offset off (at 774), from the image in memory; the setter changes memory. */
QZ_API u64 dcr3_grp_get_timestamp(u16 g);
QZ_API void dcr3_grp_set_timestamp(u16 g, u64 value);
QZ_API u64 dcr3_ep_get_timestamp(u32 off);

/* The registry queries on the open front: on a multi-copy set as their
 * dcr_dll_ twins, with blocks loaded by the copies' vote and group writes
 * raising the block's update counter; otherwise the dcr_dll_ twin itself.
 * On a multi-copy set the group and endpoint reads take the block as it
 * stands in the image in memory with load 0 (dcr3_dll_get_grp_info and
 * dcr3_dll_get_ep_info_by_type are the _ex forms with load 0) and from the
 * copies by their vote (dcr3_load_from_disk, which may halt) before each
 * check with load non-zero; the checks and results are the twins'. */
QZ_API i32 dcr3_dll_get_hdr_info(dcr_hdr_info* info);
QZ_API i32 dcr3_dll_get_vtd_path(char* text);
QZ_API i32 dcr3_dll_get_grp_info(u16 g, dcr_grp_info* info);
QZ_API i32 dcr3_dll_get_grp_info_ex(u16 g, dcr_grp_info* info, i32 load);
QZ_API i32 dcr3_dll_set_grp_info(u16 g, dcr_grp_info* info);
QZ_API i32 dcr3_dll_get_ep_info_by_type(u16 type, u16 slot, dcr_ep_info* info);
QZ_API i32 dcr3_dll_get_ep_info_by_type_ex(u16 type, u16 slot, dcr_ep_info* info, i32 load);
QZ_API i32 dcr3_dll_get_ep_info_by_name(u16 type, const char* name, dcr_ep_info* info);
QZ_API u16 dcr3_dll_find_group_seqno(u16 type, u16 slot);
QZ_API i32 dcr3_dll_get_group_seq_by_type(u16 type, const char* name, u16* slot_out, u16* seq_out, i32* index_out);
QZ_API i32 dcr3_dll_get_group_seq_by_name(const char* name, u8* index_out);
QZ_API u16 dcr3_dll_get_n_group(u16 type);
QZ_API i32 dcr3_dll_group_get_ok_ep_arr_ex(u16 g, u8* n_ep_out, u8* n_ok_out, u8* ok_slots, u8* slot_tab, u8* map, void* reserved);
QZ_API i32 dcr3_dll_group_get_ok_ep_arr(u16 g, u8* n_ok_out, u8* ok_slots, u8* map);
QZ_API i32 dcr3_dll_group_get_err_ep_arr(u16 g, u8* n_err_out, u8* err_slots, u8* map);
QZ_API i32 dcr3_dll_group_append_err_ep(u16 g, u16 seqno);
QZ_API i32 dcr3_dll_group_remove_err_ep(u16 g, u16 seqno);
QZ_API i32 dcr3_dll_group_err_ep_clear(u16 g);
QZ_API u32 dcr3_dll_get_disk_err_cnt(u16 g);

/* The image block accessors on the multi-copy front: as their dcr_ twins
 * (the layout is the same). */
QZ_API u32 dcr3_ctl_hdr_get_sig(const void* blk);
QZ_API u16 dcr3_ctl_hdr_get_ver(const void* blk);
QZ_API u32 dcr3_ctl_hdr_get_checksum(const void* blk);
QZ_API u16 dcr3_ctl_hdr_get_n_group(const void* blk);
QZ_API i64 dcr3_ctl_hdr_get_oguid(const void* blk);
QZ_API u16 dcr3_ctl_hdr_get_dcr_mode(const void* blk);
QZ_API void dcr3_hdr_get_vtd_path(const void* blk, char* out);
QZ_API u16 dcr3_grp_get_group_type(const void* blk);
QZ_API void dcr3_grp_set_group_type(void* blk, u16 value);
QZ_API u8 dcr3_grp_get_n_ep(const void* blk);
QZ_API void dcr3_grp_set_n_ep(void* blk, u8 value);
QZ_API void dcr3_grp_get_ep_arr(const void* blk, u8* out);
QZ_API void dcr3_grp_set_ep_arr(void* blk, const u8* slots);
QZ_API u8 dcr3_grp_get_err_n_ep(const void* blk);
QZ_API void dcr3_grp_set_err_n_ep(void* blk, u8 value);
QZ_API void dcr3_grp_get_err_ep_arr(const void* blk, u8* out);
QZ_API void dcr3_grp_set_err_ep_arr(void* blk, const u8* slots);
QZ_API u32 dcr3_grp_get_disk_check_err_count(const void* blk);
QZ_API void dcr3_grp_set_disk_check_err_count(void* blk, u32 value);
QZ_API void dcr3_grp_get_grp_name(const void* blk, char* out);
QZ_API void dcr3_grp_set_grp_name(void* blk, const char* text);
QZ_API u32 dcr3_grp_get_checksum(const void* blk);
QZ_API void dcr3_grp_set_checksum(void* blk, u32 value);
QZ_API u16 dcr3_ep_get_ep_seqno(const void* blk);
QZ_API void dcr3_ep_get_ep_name(const void* blk, char* out);
QZ_API void dcr3_ep_get_ep_hostname(const void* blk, char* out);
QZ_API u16 dcr3_ep_get_ep_lsnr_port(const void* blk);
QZ_API void dcr3_ep_get_ep_vip(const void* blk, char* out);
QZ_API u16 dcr3_ep_get_ep_check_port(const void* blk);
QZ_API void dcr3_ep_get_ep_vip_netmask(const void* blk, char* out);
QZ_API u32 dcr3_ep_get_ep_shm_key(const void* blk);
QZ_API u32 dcr3_ep_get_ep_shm_size(const void* blk);
QZ_API void dcr3_ep_get_asm_load_path(const void* blk, char* out);
QZ_API void dcr3_ep_get_dcr_bak_path(const void* blk, char* out);
QZ_API u32 dcr3_ep_get_ep_checksum(const void* blk);

QZ_END_DECLS

#endif /* QZ_DCR_H */
