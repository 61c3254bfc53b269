// The process-wide record of the single-copy registry and the header
// check shared by its open and its queries.
#pragma once

#include "qz/dcr.h"

struct dcr_sys_rec {
  os_mutex2 lock;       // guards the image buffer
  i32 lock_made;
  mem2_pool* mem;       // pool of the raw buffer (NULL: the library's own)
  void* raw;            // DCR_MIRROR_SIZE + 512 bytes
  u8* mirror;           // raw rounded up to 512: disk bytes [shift, shift + DCR_MIRROR_SIZE)
  u8* image;            // mirror + 8 MiB: the registry image
  i32 version;          // descriptor version, 4099 or 4100
  char path[QZ_PATH_BUF_SIZE];
  os_handle handle;     // -1 when closed
  u16 n_group;
  i32 open;
  u16 mode;
};

extern dcr_sys_rec global_dcr_sys;

// Header fields the open and the queries use.
struct dcr_hdr_view {
  u32 signature;
  u16 version;
  u16 n_group;
  u32 checksum;
  u16 mode;  // 0 when the version is 259 or below
};

// Reads a 4096-byte header: -13217 when the version is 259 or above and
// the stored checksum differs, else 0.
i32 dcr_hdr_parse(const u8* hdr, dcr_hdr_view* out);

namespace qz::dcr {

// Room of a failure text handed back to the caller.
constexpr u32 DCR_MSG_ROOM = 512;

// Writes the failure text (at most DCR_MSG_ROOM - 1 bytes, its length to
// *msglen) when msg is given, and returns `code`.
i32 fail_msg(char* msg, i32* msglen, i32 code, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

}  // namespace qz::dcr
