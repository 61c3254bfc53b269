// The two time stamps of a file in the shared ASM storage, read through the
// registered attribute entry of the ASM back-end.
#include "os/os_file_internal.h"
#include "qz/os.h"

i32 os_asm_get_file_create_time(const char* path, i64* create_time, i64* second_time) {
  if (os_asm_conn_is_null() || os_asm_file_attributes_get == nullptr || path == nullptr) return 0;
  os_be_attr attr = {};
  os_asm_err e;
  const i32 r = os_asm_file_attributes_get(global_os_var.asm_conn, path, &attr, e.text, &e.code);
  if (r < 0 || attr.kind != 1) return 0;
  if (create_time != nullptr) *create_time = attr.create_time;
  if (second_time != nullptr) *second_time = attr.modify_time;
  return 1;
}
