// The handle tag that begins every API handle: one fixed 64-bit value per
// handle kind.  A handle is valid only while it is in the live-handle
// registry under its kind and its tag matches the kind; allocation writes
// the tag last and release clears it first, and the two enter and leave
// the registry with it.  The check asks the registry first, so a freed or
// foreign pointer is refused without its memory being read.
#pragma once

#include "dpi/core/dpi_hreg.h"
#include "qz/base.h"

#define DPI_HNDL_ENV 1
#define DPI_HNDL_CON 2
#define DPI_HNDL_STMT 3
#define DPI_HNDL_DESC 4
#define DPI_HNDL_LOB 5
#define DPI_HNDL_OBJ 6
#define DPI_HNDL_OBJDESC 7
#define DPI_HNDL_BFILE 8

#define DPI_TAG_ENV 0x6ec730a9589cf1daull
#define DPI_TAG_CON 0x3165c89acb408217ull
#define DPI_TAG_STMT 0xcf88291d720a4403ull
#define DPI_TAG_DESC 0x812ca6d8b12963b6ull
#define DPI_TAG_LOB 0x7dcf59201ba85c72ull
#define DPI_TAG_OBJ 0x4c149d3f4a513ef2ull
#define DPI_TAG_OBJDESC 0x3b5f27683c902341ull
#define DPI_TAG_BFILE 0x4cff3a792388eca2ull

typedef u64 dpi_hhead;

// The tag of a kind, 0 for a kind outside 1..8.
inline u64 hhead_tag_of(i32 kind) {
  static constexpr u64 TAGS[9] = {0,           DPI_TAG_ENV, DPI_TAG_CON,     DPI_TAG_STMT, DPI_TAG_DESC,
                                  DPI_TAG_LOB, DPI_TAG_OBJ, DPI_TAG_OBJDESC, DPI_TAG_BFILE};
  return kind >= 1 && kind <= 8 ? TAGS[kind] : 0;
}

// The kind of a tag, 0 for none.
inline i32 hhead_kind_of(u64 tag) {
  for (i32 k = 1; k <= 8; ++k)
    if (hhead_tag_of(k) == tag) return k;
  return 0;
}

// Writes the kind's tag and enters the handle in the registry (other
// kinds: no change).
void hhead_set_magic(void* handle, i32 kind);

// Clears the tag of a handle the library still owns and takes it out of
// the registry, once no call of another thread pins it (dpi_hreg_retire:
// the caller holds no lock such a call may wait for).
void hhead_bzero(void* handle);

// 1 when a non-NULL handle is live in the registry under the kind and
// carries its tag (0 for kinds outside 1..8); the tag is read only after
// the registry has the handle.
i32 hhead_magic_valid(const void* handle, i32 kind);

// The memory of released handle records.  A handle's value is its
// record's address, and the allocator gives a freed block out again at
// once, so a record freed outright would make the next handle of its kind
// carry the freed handle's value, and a copy of the old value would reach
// the new handle.  Instead each kind holds its last HHEAD_HOLD_DEPTH
// released records back, in release order, and gives the oldest to the
// allocator only when one more is released: a freed handle's value does
// not come back as a handle of its kind before that many later releases
// of the kind.  A held record is dead and out of the registry: only the
// registry says whether a handle is live.  The memory held stays bounded
// (the depth times the record sizes of each kind: under 1 MB, most of it
// connections).  The application's header (qzdpi.h) states the depth.
#define HHEAD_HOLD_DEPTH 8
// Releases the memory (from dpi_mem_mgmt) of a record of the kind, whose
// handle was taken out of the registry (hhead_bzero) and is read by no
// call any more: held back, the oldest of the kind freed in its place.
// A kind outside 1..8 frees the record at once.
void hhead_release(void* rec, i32 kind);
// Frees every record held back (at the library's stop).
void hhead_release_held(void);
// Records of the kind held back (for tests).
u32 hhead_held_count(i32 kind);
