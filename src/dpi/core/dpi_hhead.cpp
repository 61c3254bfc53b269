// Handle tags: writing, clearing and checking the tag that begins every
// handle, together with the handle's entry in the live-handle registry.
// The tag is written before the registry entry is made (the entry is made
// under its shard's mutex, which a lookup takes too, so whoever finds the
// handle sees its tag) and cleared after the entry is retired, so a handle
// the registry has always carries its tag while it is live, and no call
// that pinned it still runs when the tag goes.  A record the library
// reuses at the same address (a pooled statement) is thus never read by a
// call holding its old pointer while it is being made live again.
#include "dpi/core/dpi_hhead.h"

void hhead_set_magic(void* handle, i32 kind) {
  const u64 tag = hhead_tag_of(kind);
  if (tag == 0) return;
  *static_cast<dpi_hhead*>(handle) = tag;
  dpi_hreg_add(handle, kind);
}

void hhead_bzero(void* handle) {
  auto* t = static_cast<dpi_hhead*>(handle);
  const i32 kind = hhead_kind_of(*t);
  if (kind != 0) dpi_hreg_retire(handle, kind);
  *t = 0;
}

i32 hhead_magic_valid(const void* handle, i32 kind) {
  const u64 tag = hhead_tag_of(kind);
  return handle != nullptr && tag != 0 && dpi_hreg_has(handle, kind) != 0 &&
                 *static_cast<const dpi_hhead*>(handle) == tag
             ? 1
             : 0;
}
