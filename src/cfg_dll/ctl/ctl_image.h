// Internals of the control-file image: the bounded parser that the reader
// and the fuzz target share, the image builder, the I/O seam of the
// ordinary-file reader and writer, and the record helpers.
#pragma once

#include "os/os_types.h"
#include "qz/ctl.h"

struct qzenv;

// Header offsets of the image.
#define CTL_H_BODY_LEN 0u
#define CTL_H_TEXT 4u
#define CTL_H_N_TS 132u
#define CTL_H_CHKSUM 134u
#define CTL_H_SVR_MODE 135u
#define CTL_H_OGUID 139u
#define CTL_H_GLOBAL_VER 143u
#define CTL_H_DB_VER 147u
#define CTL_H_SGUID 151u
#define CTL_H_NEXT_TS_ID 155u
#define CTL_H_N_NODE 157u
#define CTL_H_TIME_MARK 161u
#define CTL_H_TIME_OFF 162u
#define CTL_H_PSEG_VER 166u
#define CTL_H_STARTUP_CNT 170u
#define CTL_H_STARTUP_TIME 178u
#define CTL_H_HOST_VAL1 190u
#define CTL_H_HOST_VAL2 194u
#define CTL_H_DB_ROLE 198u
#define CTL_H_CRC 200u      // CRC-32C of the whole image, these 4 bytes as 0
#define CTL_H_CRC_MARK 204u // 1 when the CRC is present
#define CTL_H_N_HTS 256u
#define CTL_H_HTS_OFF 258u
#define CTL_H_NEXT_HTS_ID 262u
#define CTL_H_HTS_ATTR 264u
#define CTL_H_PATH_MARK 265u
#define CTL_H_PATH_OFF 266u

#define CTL_TIME_MARK 0xAAu
#define CTL_PATH_MARK 0x1Fu
#define CTL_TS_FIXED 288u
#define CTL_FIL_REC 284u
#define CTL_HP_REC 268u
#define CTL_HTS_RESERVE 127u

// Why a parse failed (the reader logs and counts them differently).
enum ctl_parse_rc : i32 {
  CTL_PARSE_OK = 0,
  CTL_PARSE_HEADER = 1,  // header invalid (counts, versions, mode)
  CTL_PARSE_LENGTH = 2,  // body length invalid or larger than the buffer
  CTL_PARSE_CHKSUM = 3,  // XOR or CRC mismatch
  CTL_PARSE_NOMEM = 4,
  CTL_PARSE_NEXT_ID = 5, // next ts id not above the highest
  CTL_PARSE_BAD = 6,     // an offset, count or length outside the body
};

// Parses a whole image (header + body, `len` bytes).  `now` stands in for
// the times an image without its time part lacks.  On success *out gets a
// new record; on failure *out is NULL and no partial record survives.
// `calc`/`stored` receive the two XOR sums; `next_pair` the next id and
// the highest id when CTL_PARSE_NEXT_ID.
i32 ctl_image_parse(const u8* img, u64 len, const qztime* now, ctl_info** out, u8* calc, u8* stored,
                    u32* next_pair);
// Header checks alone (the first 2048 bytes): CTL_PARSE_OK, _LENGTH or
// _HEADER; *body_len receives the stored body length.
i32 ctl_image_check_header(const u8* hdr, u32* body_len);
// Builds the image of info into buf (zeroed, ctl_info_len_calc bytes);
// returns its length L (a multiple of 512).  Sets the two marks of info.
u32 ctl_image_build(ctl_info* info, u8* buf);
// The reader's rules, one place for the parser and the writer: a header
// it takes (tablespaces, versions, server mode), and a next tablespace id
// above the highest counted id (0 reads as that id + 1).
bool ctl_header_valid(u32 n_ts, u32 global_version, u32 db_version, u32 svr_mode);
bool ctl_next_id_valid(u32 next_ts_id, u32 max_ts_id);
// Whether the reader gives back the record whose image of `len` bytes was
// built: CTL_PARSE_OK, or the code the parse of that image would give
// (CTL_PARSE_HEADER, _LENGTH, _NEXT_ID with next_pair as there), or
// CTL_PARSE_BAD for a count past its field (65,535 tablespaces, files of
// a tablespace or huge tablespaces, 255 huge paths of a tablespace), a
// value past a one-byte field (above 255; a file's flag above 1, an
// extension length above 148), which the reader would read as another
// record.
i32 ctl_image_check_record(const ctl_info* info, u32 len, u32* next_pair);

// Aligned blocks of the reader and writer (512 bytes).
u8* ctl_aligned_alloc(u64 size);
void ctl_aligned_free(u8* p);

// Record helpers.
ctl_ts* ctl_ts_new(void);
ctl_fil* ctl_fil_new(void);
ctl_huge_path* ctl_hp_new(void);
ctl_hts* ctl_hts_new(u32 n_slot);
void ctl_hts_free(ctl_hts* h);
// Copies at most cap - 1 bytes of src and terminates.
void ctl_copy_text(char* dst, const char* src, u32 cap);
// The current time at whole seconds, or *t when given.
qztime ctl_time_or_now(struct qzenv* ctx, const qztime* t);
// Reads a number word of a text file as base-10 strtoll reads it; false when
// the value overflows or lies outside [lo, hi] (it would not be written back
// as read once narrowed to its field).
bool ctl_num_word(const char* word, i64 lo, i64 hi, i64* out);

// System calls of the ordinary-file reader and writer; POSIX unless a test
// replaces one to fail or shorten a step.  Each answers as its POSIX call.
struct ctl_io {
  int (*open)(const char* path, int flags, unsigned mode);
  long (*pread)(int fd, void* buf, unsigned long len, long off);
  long (*pwrite)(int fd, const void* buf, unsigned long len, long off);
  int (*fdatasync)(int fd);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
};
extern ctl_io g_ctl_io;
