// Thin forwards to the special entries of the DFS and ASM back-ends that
// server modules reach through the OS layer: database registration, the
// end-point LSN, log reads for recovery, restore and recover, resource
// information and the ASM allocation-unit services.  Each passes the
// registered connection first and returns the back-end's answer unchanged
// unless said otherwise; without a connection or the entry the DFS forwards
// answer -4590 and the ASM forwards -11005.
#include <cstdio>

#include "os/os_file_internal.h"
#include "os/os_types.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/os.h"

namespace {

using dfs_add_db_fn = i32 (*)(void* conn, u16 db_id, const char* db_name, u32 page_size, u32 extent_size, u16 n_copy,
                              i32 flag);
using dfs_add_dbf_map_fn = i32 (*)(void* conn, u16 db_id, u16 group_id, u32 file_id, const char* path);
using dfs_get_ep_lsn_fn = i32 (*)(void* conn, u64* lsn, u64* seq, u16* ep_no, u16* n_ep, u32* value5, u32* value6,
                                  u32* value7);
using dfs_read_log_fn = i32 (*)(void* conn, u16 ep, u64 start_lsn, u64 end_lsn, void* buf, u32 buf_len,
                                u32* data_len);
using dfs_check_log_fn = i32 (*)(void* conn, u16 ep, u64 start_lsn, u64 end_lsn);
using dfs_restore_fn = i32 (*)(void* conn, const char* backup_path, u64 lsn, i32 flag);
using dfs_recover_fn = i32 (*)(void* conn, u64 until_lsn, i32 flag);
using dfs_reg_res_fn = i32 (*)(void* conn, u16 res_type, const char* res_name, u8* state);
using dfs_reset_res_fn = i32 (*)(void* conn, u16 res_type, u16 n_copy, const char* res_name);
using asm_au_repair_fn = i32 (*)(void* conn, os_handle handle, u32 au_no, char* text, i32* code);
using asm_au_rbl_history_fn = i32 (*)(void* conn, u16 group_id, void* buf, u32 buf_len, u32* n_rec);

// Drops one leading '$', so "$/a/b" becomes "/a/b" and "/a/b" stays as it is. The result points
// into the caller's string, so nothing is to be freed and it lives only as long as that string.
// The path must not be null.
const char* without_dollar(const char* path) { return path[0] == '$' ? path + 1 : path; }

// Each DFS forward asks this before its cast, since calling through a null entry would crash.
bool dfs_ready(os_be_fn entry) { return !os_dfs_conn_is_null() && entry != nullptr; }

// Besides the connection and the entry, a nonzero server version is required; version 0 counts as
// not initialized even when a connection is present.
bool asm_ready(os_be_fn entry) { return os_asm_sys_version != 0 && !os_asm_conn_is_null() && entry != nullptr; }

}  // namespace

extern "C" {

QZ_API i32 os_dfs_add_database(u16 db_id, const char* db_name, u32 page_size, u32 extent_size, u16 n_copy, i32 flag) {
  if (!dfs_ready(os_dfs_add_db)) return EC_FAIL_TO_GET_VALID_HANDLE;
  // The parameter order of the cast type must match the registered entry exactly, because os_be_fn
  // carries no argument types and a mismatch would go unnoticed by the compiler.
  return reinterpret_cast<dfs_add_db_fn>(os_dfs_add_db)(global_os_var.dfs_conn, db_id, db_name, page_size, extent_size,
                                                        n_copy, flag);
}

QZ_API i32 os_dfs_add_db_file_map(u16 db_id, u16 group_id, u32 file_id, const char* path) {
  if (!dfs_ready(os_dfs_add_dbf_map)) return EC_FAIL_TO_GET_VALID_HANDLE;
  // The back-end gets the path without its '$' mark, so callers may pass either form.
  return reinterpret_cast<dfs_add_dbf_map_fn>(os_dfs_add_dbf_map)(global_os_var.dfs_conn, db_id, group_id, file_id,
                                                                  without_dollar(path));
}

// Collects the seven values in locals first. That lets a caller pass null for those it does not
// want, and leaves the caller's variables untouched when the back-end fails.
QZ_API i32 os_get_dfs_ep_lsn(u64* lsn, u64* seq, u16* ep_no, u16* n_ep, u32* value5, u32* value6, u32* value7) {
  if (!dfs_ready(os_dfs_get_ep_lsn)) return EC_FAIL_TO_GET_VALID_HANDLE;
  u64 l = 0, s = 0;
  u16 e = 0, n = 0;
  u32 v5 = 0, v6 = 0, v7 = 0;
  i32 code = reinterpret_cast<dfs_get_ep_lsn_fn>(os_dfs_get_ep_lsn)(global_os_var.dfs_conn, &l, &s, &e, &n, &v5, &v6,
                                                                     &v7);
  // Only a negative code is an error; a positive one is not passed on, because the success path
  // ends with a plain 0.
  if (code < 0) return code;
  if (lsn != nullptr) *lsn = l;
  if (seq != nullptr) *seq = s;
  if (ep_no != nullptr) *ep_no = e;
  if (n_ep != nullptr) *n_ep = n;
  if (value5 != nullptr) *value5 = v5;
  if (value6 != nullptr) *value6 = v6;
  if (value7 != nullptr) *value7 = v7;
  return 0;
}

// Opens nothing itself: it normalizes copy_code and hands over to os_file_create_with_copy. A null
// path or one that is not of the DFS kind gives -1 instead of a catalogue code, because the result
// is a handle.
QZ_API os_handle os_dfs_file_open_with_format(void* sess, const char* path, i64 size, u32 flags, i32 init,
                                              i32 copy_code, i32 no_direct, u8 value8, u16 value16) {
  if (path == nullptr || os_file_type_via_path(path) != OS_FILE_KIND_DFS) return -1;
  // The back-end knows two format families; each has an old and a new code.
  if (copy_code == -3 || copy_code == -6) copy_code = -6;
  else if (copy_code == -4 || copy_code == -7) copy_code = -7;
  // The cast keeps the low 16 bits: copy_code -3 has become -6 and arrives as 0xFFFA, and -4 has
  // become -7 and arrives as 0xFFF9. Other values are narrowed the same way, so 2 stays 2.
  return os_file_create_with_copy(sess, path, size, flags, init, static_cast<u16>(copy_code), no_direct, value8,
                                  value16);
}

// Unlike os_get_dfs_ep_lsn, this hands the caller's pointers straight to the back-end. What
// data_len holds after a failure is therefore up to the back-end, and it is not touched at all
// when the entry is absent.
QZ_API i32 os_dfs_read_log(u16 ep, u64 start_lsn, u64 end_lsn, void* buf, u32 buf_len, u32* data_len) {
  if (!dfs_ready(os_dfs_read_log_from_drs)) return EC_FAIL_TO_GET_VALID_HANDLE;
  return reinterpret_cast<dfs_read_log_fn>(os_dfs_read_log_from_drs)(global_os_var.dfs_conn, ep, start_lsn, end_lsn,
                                                                      buf, buf_len, data_len);
}

QZ_API i32 os_dfs_check_log(u16 ep, u64 start_lsn, u64 end_lsn) {
  // The readiness test looks at this call's own entry, so log checking can be unavailable while
  // os_dfs_read_log works.
  if (!dfs_ready(os_dfs_check_log_from_drs)) return EC_FAIL_TO_GET_VALID_HANDLE;
  return reinterpret_cast<dfs_check_log_fn>(os_dfs_check_log_from_drs)(global_os_var.dfs_conn, ep, start_lsn,
                                                                        end_lsn);
}

// The backup path is passed as given; no '$' is removed here, unlike in os_dfs_add_db_file_map.
QZ_API i32 os_dfs_restore(const char* backup_path, u64 lsn, i32 flag) {
  if (!dfs_ready(os_dfs_restore_fun)) return EC_FAIL_TO_GET_VALID_HANDLE;
  return reinterpret_cast<dfs_restore_fn>(os_dfs_restore_fun)(global_os_var.dfs_conn, backup_path, lsn, flag);
}

// Restore and recover are separate entries, each tested on its own, and nothing here enforces an
// order between them; the caller has to keep it.
QZ_API i32 os_dfs_recover(u64 until_lsn, i32 flag) {
  if (!dfs_ready(os_dfs_recover_fun)) return EC_FAIL_TO_GET_VALID_HANDLE;
  return reinterpret_cast<dfs_recover_fn>(os_dfs_recover_fun)(global_os_var.dfs_conn, until_lsn, flag);
}

QZ_API i32 os_dfs_reg_res_info(u16 res_type, const char* res_name, u8* state) {
  if (!dfs_ready(os_dfs_reg_res_info_fun)) return EC_FAIL_TO_GET_VALID_HANDLE;
  // Starts at 0 so that state gets a defined value even when the back-end writes nothing.
  u8 got = 0;
  i32 code = reinterpret_cast<dfs_reg_res_fn>(os_dfs_reg_res_info_fun)(global_os_var.dfs_conn, res_type, res_name,
                                                                        &got);
  // The state is stored whatever the code says, so the caller must look at the returned code
  // before relying on it. When no connection or entry exists the function has already returned and
  // state is unchanged.
  if (state != nullptr) *state = got;
  return code;
}

QZ_API i32 os_dfs_reset_res_info(u16 res_type, const char* res_name) {
  if (!dfs_ready(os_dfs_reset_res_info_fun)) return EC_FAIL_TO_GET_VALID_HANDLE;
  // The copy count is not a parameter of this function: the configured global_os_var.n_copy is
  // inserted between the type and the name, as the entry's signature wants.
  return reinterpret_cast<dfs_reset_res_fn>(os_dfs_reset_res_info_fun)(global_os_var.dfs_conn, res_type,
                                                                        global_os_var.n_copy, res_name);
}

// Passes the back-end's code on in every case. A failure is logged here as well, because the error
// text lives in a local and is lost on return.
QZ_API i32 os_asm3_file_au_repair(os_handle handle, u32 au_no) {
  if (!asm_ready(os_asm_file_au_repair)) return EC_ASM_SYSTEM_DOES_NOT_INITIALIZED;
  os_asm_err e;
  i32 code = reinterpret_cast<asm_au_repair_fn>(os_asm_file_au_repair)(global_os_var.asm_conn, handle, au_no, e.text,
                                                                        &e.code);
  if (code < 0) {
    // The text is printed with %s below, so its last byte is forced to zero in case the back-end
    // filled the whole buffer.
    e.text[sizeof e.text - 1] = '\0';
    OS_ELOG(EL_ERROR, "os_asm3_file_au_repair error! handle: %d, au: %u, [CODE:%d] %s", handle, au_no, e.code,
            e.text);
  }
  return code;
}

QZ_API i32 os_asm3_get_au_rbl_history(u16 group_id, void* buf, u32 buf_len, u32* n_rec) {
  if (!asm_ready(os_asm_get_au_rbl_history)) return EC_ASM_SYSTEM_DOES_NOT_INITIALIZED;
  // No error text is requested by this entry, so a failure is not logged here and shows only in
  // the returned code.
  return reinterpret_cast<asm_au_rbl_history_fn>(os_asm_get_au_rbl_history)(global_os_var.asm_conn, group_id, buf,
                                                                            buf_len, n_rec);
}

}  // extern "C"
