// Copy slots and the names of states and task kinds.
#include <cstdio>
#include <cstring>

#include "vtdsk3_dll/vtd3_pll.h"

// Manages the slot that describes one copy of the voting disk, and turns states and task kinds
// into text for logs. An empty slot carries copy number 0xFFFF, handle -1 twice and an all-ones
// base, so searches by number or by open handle pass over it. Deinit closes what a slot holds and
// returns it to that form.
void vtd3_io_obj_init(vtd3_io_obj* obj) {
  if (obj == nullptr) return;
  std::memset(obj, 0, sizeof *obj);
  obj->copy_no = 0xFFFF;
  obj->handle = -1;
  obj->spare_handle = -1;
  obj->state = VTD3_DCRV_UNUSED;
  obj->base = ~0ull;
}

void vtd3_io_obj_deinit(vtd3_io_obj* obj) {
  if (obj == nullptr) return;
  if (obj->handle != -1) os_file_close(obj->handle);
  if (obj->spare_handle != -1) os_file_close(obj->spare_handle);
  // The reset puts both handles back to -1, so a second deinit of the same slot closes nothing.
  vtd3_io_obj_init(obj);
}

void vtd3_io_obj_info_set(vtd3_io_obj* obj, u16 pending, u16 copy_no, i32 handle, i32 spare_handle, u8 state,
                          const char* path, u64 base) {
  if (obj == nullptr) return;
  obj->pending = pending;
  obj->copy_no = copy_no;
  obj->handle = handle;
  obj->spare_handle = spare_handle;
  obj->state = state;
  (void)std::snprintf(obj->path, sizeof obj->path, "%s", path != nullptr ? path : "");
  obj->base = base;
}

void vtd3_io_obj_copy(vtd3_io_obj* dst, const vtd3_io_obj* src) {
  // Handles are copied as plain numbers, so both slots name the same open file until one is reset
  // without closing.
  if (dst != nullptr && src != nullptr && dst != src) std::memcpy(dst, src, sizeof *dst);
}

const char* vtd3_dcrv_status_to_str(u8 state) {
  switch (state) {
    case VTD3_DCRV_OK: return "OK";
    case VTD3_DCRV_UNUSED: return "UNUSED";
    case VTD3_DCRV_FAILED: return "FAILED";
    default: return "UNKNOWN";
  }
}

const char* vtd3_io_type_str_get(u8 kind) {
  static const char* const NAMES[] = {"NONE", "EXIT", "WRITE", "READ", "WRITE_LOW", "READ_LOW", "INIT", "READ_NO_CHECK"};
  return kind < sizeof NAMES / sizeof NAMES[0] ? NAMES[kind] : "UNKNOWN";
}
