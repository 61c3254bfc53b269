// ASM information forwards: disk groups, disks and files of the ASM
// back-end, reached through the entries the host registered, and the
// disk-information call adapted to the server's interface version.
#include <cstring>

#include "os/os_types.h"
#include "qz/os.h"

namespace {

using info8_fn = i32 (*)(i64, i64, i64, i64, i64, i64, i64, i64);
using disk_info_fn = i32 (*)(i64 a1, u16 a2, i64 a3, i64 a4, u16 a5, i64 a6, u16 a7, char* a8, i64 a9, char* a10,
                             i64 a11, i32* a12, i32* a13, i64 a15, i64 a16, i64* a17, i64* a18, i64 a19, i64 a20,
                             i64 a21, i64 a22);

// Answers -1 when the host registered no entry. A back-end's own -1 passes through unchanged, so a
// caller cannot tell the two cases apart.
i32 forward(os_be_fn entry, i64 a1, i64 a2, i64 a3, i64 a4, i64 a5, i64 a6, i64 a7, i64 a8) {
  if (entry == nullptr) return -1;
  // The registered pointer has a generic type, so the compiler cannot check this call. The cast
  // fixes the shape as eight 64-bit integers, and a caller with a pointer argument has to pass it
  // as an i64.
  return reinterpret_cast<info8_fn>(entry)(a1, a2, a3, a4, a5, a6, a7, a8);
}

}  // namespace

// The entry is named inside the generated body, so it is read at each call; an entry registered
// later is picked up without further work.
#define OS_QZASM_FORWARD(name, entry)                                                              \
  i32 name(i64 a1, i64 a2, i64 a3, i64 a4, i64 a5, i64 a6, i64 a7, i64 a8) {                        \
    return forward(entry, a1, a2, a3, a4, a5, a6, a7, a8);                                         \
  }

OS_QZASM_FORWARD(os_qzasm_get_asmmal_ini, os_asm_get_asmmal_ini)
OS_QZASM_FORWARD(os_qzasm_get_asmmal_sys, os_asm_get_asmmal_sys)
OS_QZASM_FORWARD(os_qzasm_get_n_group, os_asm_get_n_group)
OS_QZASM_FORWARD(os_qzasm_get_group_id_arr, os_asm_get_group_id_arr)
OS_QZASM_FORWARD(os_qzasm_get_group_info_by_id, os_asm_get_group_info_by_id)
OS_QZASM_FORWARD(os_qzasm_get_file_num_by_group, os_asm_get_file_num_by_group)
OS_QZASM_FORWARD(os_qzasm_get_disk_id_arr_by_group, os_asm_get_disk_id_arr_by_group)
OS_QZASM_FORWARD(os_qzasm_get_unused_disk_info, os_asm_get_unused_disk_info)
OS_QZASM_FORWARD(os_qzasm_get_unused_disk_cnt, os_asm_get_unused_disk_cnt)
OS_QZASM_FORWARD(os_qzasm_get_file_id_arr_by_group, os_asm_get_file_id_arr_by_group)

i32 os_qzasm_get_asmapi_sys_info(i32 zero, u32* value1, u32* value2, u32* out3, u32* out4, u32* out5, u32* out6,
                                 i32 zero2, i32 zero3, char* text, i32* text_len) {
  if (os_get_asmapi_sys_info == nullptr) return -1;
  return os_get_asmapi_sys_info(zero, value1, value2, out3, out4, out5, out6, zero2, zero3, text, text_len);
}

// Takes 22 values while the back-end's entry takes 21: a14 has no place of its own in disk_info_fn
// and is filled in here according to the server version.
i32 os_qzasm_get_disk_info(i64 a1, u16 a2, i64 a3, i64 a4, u16 a5, i64 a6, u16 a7, char* a8, i64 a9, char* a10,
                           i64 a11, i32* a12, i32* a13, i32* a14, i64 a15, i64 a16, i64* a17, i64* a18, i64 a19,
                           i64 a20, i64 a21, i64 a22) {
  if (os_asm_get_disk_info == nullptr) return -1;
  auto entry = reinterpret_cast<disk_info_fn>(os_asm_get_disk_info);
  if (os_asm_sys_version > OS_ASM_VERSION_V3) {
    // a14 is left out of this call, so the fourteenth argument passed is a15.
    i32 rc = entry(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a15, a16, a17, a18, a19, a20, a21, a22);
    if (rc >= 0) {
      // Newer servers do not fill a14, so it repeats a12; both are optional.
      if (a14 != nullptr && a12 != nullptr) *a14 = *a12;
      // These two are cleared after the call, so a value the back-end stored there does not reach
      // the caller.
      if (a17 != nullptr) *a17 = 0;
      if (a18 != nullptr) *a18 = 0;
    }
    return rc;
  }
  // Older servers know neither the state text nor the 11th value, and
  // report in the 13th place what newer ones report in the 14th.
  i32 rc = entry(a1, a2, a3, a4, a5, a6, a7, a8, a9, nullptr, 0, a12, a14, a15, a16, a17, a18, a19, a20, a21, a22);
  if (rc >= 0) {
    // The back-end's 13th output went to a14 in this branch, so a13 gets -1 instead of staying
    // unset.
    if (a13 != nullptr) *a13 = -1;
    // Seven bytes are the six letters and the terminating zero; a10 needs room for them.
    if (a10 != nullptr) std::memcpy(a10, "NORMAL", 7);
    if (a8 != nullptr) a8[0] = 0;
  }
  return rc;
}
