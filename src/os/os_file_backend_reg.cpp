// Back-end entry points and their registration.
#include "os/os_file_backend.h"

// Null means not registered, and callers must test a pointer before calling through it. The
// registered function must accept a call after a failed initialisation, because asm_start_undo
// runs it then too.
os_asm_sys_deinit_fn os_asm_sys_deinit = nullptr;
// os_asm_env_init does not use this pointer: it takes its initialisation functions as arguments,
// so registering one here does not affect that start.
os_asm_sys_init_fn os_asm_sys_init = nullptr;
// Must hand back a record in the layout that os_asm_sys_version selects, since the connection code
// casts it on that basis alone.
os_asm_alloc_con_fn os_asm_alloc_con = nullptr;
// The connection code calls this only with a non-null record, including one whose connect failed,
// so it must cope with a record that was never connected.
os_asm_free_con_fn os_asm_free_con = nullptr;
// A negative result is a failure and leads to the record being freed; zero and positive results
// both count as connected.
os_asm_connect_fn os_asm_connect = nullptr;
os_asm_file_create_fn os_asm_file_create = nullptr;
os_asm_file_open_fn os_asm_file_open = nullptr;
os_asm_file_close_fn os_asm_file_close = nullptr;
os_asm_file_extend_fn os_asm_file_extend = nullptr;
os_asm_file_read_fn os_asm_file_read_by_offset = nullptr;
os_asm_file_disk_info_fn os_asm_file_read_get_disk_info = nullptr;
os_asm_file_write_fn os_asm_file_write_by_offset = nullptr;
os_asm_file_data_init_fn os_asm_file_data_init = nullptr;
os_asm_file_read_normal_fn os_asm_file_read_by_offset_normal = nullptr;
os_asm_file_write_normal_fn os_asm_file_write_by_offset_normal = nullptr;
os_asm_file_async_read_fn os_asm_file_async_read_by_offset = nullptr;
os_asm_file_async_write_fn os_asm_file_async_write_by_offset = nullptr;
// Deleting a file, deleting a directory, the ASM disk test and the existence test share this type,
// so the compiler cannot notice if two of them are exchanged at registration.
os_asm_path_op_fn os_asm_file_delete = nullptr;
os_asm_file_trunc_fn os_asm_file_trunc = nullptr;
os_asm_file_check_overflow_fn os_asm_file_check_overflow = nullptr;
os_asm_file_get_info_fn os_asm_file_get_info = nullptr;
// Copy and rename also share one type; exchanging them would compile and leave the source file in
// the wrong state.
os_asm_path_pair_fn os_asm_file_copy = nullptr;
os_asm_path_pair_fn os_asm_file_rename = nullptr;
os_asm_path_op_fn os_asm_dir_delete = nullptr;
os_asm_dir_create_fn os_asm_dir_create = nullptr;
os_asm_dir_get_first_fn os_asm_dir_get_first = nullptr;
os_asm_dir_get_next_fn os_asm_dir_get_next = nullptr;
os_asm_dir_close_fn os_asm_dir_close = nullptr;
// The same type serves the DFS check further down, so an ASM function would be accepted there
// without complaint.
os_be_dhandle_check_fn os_asm_dhandle_check = nullptr;
os_asm_file_attributes_get_fn os_asm_file_attributes_get = nullptr;
os_asm_path_op_fn os_asm_path_is_asmdisk = nullptr;
os_asm_path_op_fn os_asm_file_is_exist = nullptr;
os_asm_file_flush_fn os_asm_file_flush = nullptr;
// While this is null, os_asm_conn_connected answers 0 even for a record marked as connected.
os_asm_conn_check_fn os_asm_conn_check = nullptr;
os_be_path_is_valid_fn os_asm_path_is_valid = nullptr;
// May stay null: the ASM start then skips the query and leaves asm_sys_info as it was.
os_get_asmapi_sys_info_fn os_get_asmapi_sys_info = nullptr;
// Many entries from here on have the common type os_be_fn, which gives no protection against a
// wrong argument order in the registration calls.
os_be_fn os_asm_disk_info = nullptr;
os_be_fn os_asm_get_n_group = nullptr;
os_be_fn os_asm_get_group_id_arr = nullptr;
os_be_fn os_asm_get_group_info_by_id = nullptr;
os_be_fn os_asm_get_file_num_by_group = nullptr;
os_be_fn os_asm_get_disk_id_arr_by_group = nullptr;
os_be_fn os_asm_get_disk_info = nullptr;
os_be_fn os_asm_get_unused_disk_info = nullptr;
os_be_fn os_asm_get_unused_disk_cnt = nullptr;
os_be_fn os_asm_get_file_id_arr_by_group = nullptr;
os_asm_file_nth_copy_read_fn os_asm_file_nth_copy_read_by_offset = nullptr;
os_be_fn os_asm_get_asmmal_ini = nullptr;
os_be_fn os_asm_get_asmmal_sys = nullptr;
// This pointer and the four after it are set by os_asm3_fun_reg. They stay null if a host calls
// only os_asm_fun_reg.
os_be_fn os_asm_file_au_repair = nullptr;
os_be_fn os_asm_get_file_n_copy = nullptr;
os_be_fn os_asm_get_au_rbl_history = nullptr;
os_be_fn os_asm_io_tsk_create = nullptr;
os_be_fn os_asm_io_tsk_free_real = nullptr;
// Kept as an untyped pointer, so registration checks nothing about its signature and a user has to
// convert it to the right type first.
void* os_buf4_check_code = nullptr;
// Called by os_dfs_env_deinit even without a connection and after any failed start, so the
// function must tolerate a back-end that was not fully initialised.
os_dfs_sys_deinit_fn os_dfs_sys_deinit = nullptr;
// Receives the address of dfs_sys_info to fill in, and the page size by value, so a later change
// of page size does not reach the back-end through this call.
os_dfs_sys_init_fn os_dfs_sys_init = nullptr;
os_dfs_free_con_fn os_dfs_free_con = nullptr;
// Gets the whole server list in one call. If it fails, the connection pointer it may have written
// is not used.
os_dfs_connect_fn os_dfs_connect = nullptr;
os_dfs_file_create_fn os_dfs_file_create = nullptr;
os_dfs_file_open_fn os_dfs_file_open = nullptr;
os_dfs_file_close_fn os_dfs_file_close = nullptr;
os_dfs_file_extend_fn os_dfs_file_extend = nullptr;
// The page read, the normal read and the bulk read have this one type, and the two DFS writes
// likewise share theirs. Their order in os_dfs_fun_reg is all that keeps them apart.
os_dfs_file_read_fn os_dfs_file_read_by_offset = nullptr;
os_dfs_file_write_fn os_dfs_file_write_by_offset = nullptr;
os_dfs_file_read_fn os_dfs_file_read_by_offset_normal = nullptr;
os_dfs_file_write_fn os_dfs_file_write_by_offset_normal = nullptr;
os_be_fn os_dfs_file_async_read_by_offset = nullptr;
os_be_fn os_dfs_file_async_write_by_offset = nullptr;
// Waiting is a separate entry for DFS; the ASM table has no counterpart, so code for asynchronous
// I/O cannot treat both back-ends alike.
os_be_fn os_dfs_file_async_wait = nullptr;
os_dfs_file_delete_fn os_dfs_file_delete = nullptr;
os_dfs_file_trunc_fn os_dfs_file_trunc = nullptr;
os_be_fn os_dfs_file_check_overflow = nullptr;
os_dfs_file_get_info_fn os_dfs_file_get_info = nullptr;
os_be_fn os_dfs_dir_delete = nullptr;
os_dfs_dir_create_fn os_dfs_dir_create = nullptr;
os_dfs_dir_get_first_fn os_dfs_dir_get_first = nullptr;
os_dfs_dir_get_next_fn os_dfs_dir_get_next = nullptr;
// Only DFS has a direct test for an empty directory.
os_dfs_dir_is_empty_fn os_dfs_dir_is_empty = nullptr;
os_dfs_dir_close_fn os_dfs_dir_close = nullptr;
os_be_dhandle_check_fn os_dfs_dhandle_check = nullptr;
os_dfs_file_attributes_get_fn os_dfs_file_attributes_get = nullptr;
os_dfs_file_is_exist_fn os_dfs_file_is_exist = nullptr;
os_be_fn os_dfs_file_flush = nullptr;
os_be_fn os_dfs_conn_check = nullptr;
os_be_path_is_valid_fn os_dfs_path_is_valid = nullptr;
os_be_fn os_get_dfi_sys_info = nullptr;
// DFS has a rename but no copy entry, whereas ASM registers both.
os_dfs_rename_fn os_dfs_rename = nullptr;
os_be_fn os_dfs_file_write_log = nullptr;
os_be_fn os_dfs_get_ep_lsn = nullptr;
os_be_fn os_dfs_add_db = nullptr;
os_be_fn os_dfs_add_dbf_map = nullptr;
os_dfs_file_read_fn os_dfs_file_bulk_read_by_offset = nullptr;
os_be_fn os_dfs_get_ep_no = nullptr;
os_be_fn os_dfs_read_log_from_drs = nullptr;
os_be_fn os_dfs_check_log_from_drs = nullptr;
os_be_fn os_dfs_restore_fun = nullptr;
os_be_fn os_dfs_recover_fun = nullptr;
os_be_fn os_dfs_flush_ep = nullptr;
os_be_fn os_dfs_file_read_for_hfs = nullptr;
os_be_fn os_dfs_file_read_for_multi_page = nullptr;
os_be_fn os_dfs_set_sys_attr = nullptr;
os_be_fn os_dfs_reg_res_info_fun = nullptr;
os_be_fn os_dfs_reset_res_info_fun = nullptr;
os_be_fn os_dfs_file_rlog_write_async = nullptr;
os_be_fn os_dfs_file_rlog_flush_wait = nullptr;
os_be_fn os_dfs_adjust_ep_lsn = nullptr;
// Zero selects the v2 record layout until os_asm_env_init or os_asm_sys_ver_set stores a version.
// Registration leaves it alone, so registering functions of a newer interface does not change how
// records are read.
u32 os_asm_sys_version = 0;

// Replaces the whole set at once: a null argument clears its pointer instead of keeping the
// earlier one. Call it before os_asm_env_init, which otherwise fails with -1 for want of an
// allocator. There is no locking, so no other thread may be using the pointers meanwhile. An open
// connection is not closed, and its record would later go to the new free_con.
void os_asm_fun_reg(
    os_asm_sys_deinit_fn sys_deinit, os_asm_sys_init_fn sys_init, os_asm_alloc_con_fn alloc_con,
    os_asm_free_con_fn free_con, os_asm_connect_fn connect, os_asm_file_create_fn file_create,
    os_asm_file_open_fn file_open, os_asm_file_close_fn file_close, os_asm_file_extend_fn file_extend,
    os_asm_file_read_fn read_by_offset, os_asm_file_disk_info_fn read_get_disk_info,
    os_asm_file_write_fn write_by_offset, os_asm_file_data_init_fn data_init,
    os_asm_file_read_normal_fn read_by_offset_normal, os_asm_file_write_normal_fn write_by_offset_normal,
    os_asm_file_async_read_fn async_read, os_asm_file_async_write_fn async_write, os_asm_path_op_fn file_delete,
    os_asm_file_trunc_fn file_trunc, os_asm_file_check_overflow_fn check_overflow,
    os_asm_file_get_info_fn get_info, os_asm_path_pair_fn file_copy, os_asm_path_pair_fn file_rename,
    os_asm_path_op_fn dir_delete, os_asm_dir_create_fn dir_create, os_asm_dir_get_first_fn dir_get_first,
    os_asm_dir_get_next_fn dir_get_next, os_asm_dir_close_fn dir_close, os_be_dhandle_check_fn dhandle_check,
    os_asm_file_attributes_get_fn attributes_get, os_asm_path_op_fn path_is_asmdisk,
    os_asm_path_op_fn file_is_exist, os_asm_file_flush_fn file_flush, os_asm_conn_check_fn conn_check,
    os_be_path_is_valid_fn path_is_valid, os_get_asmapi_sys_info_fn sys_info, os_be_fn disk_info,
    os_be_fn get_n_group, os_be_fn get_group_id_arr, os_be_fn get_group_info_by_id,
    os_be_fn get_file_num_by_group, os_be_fn get_disk_id_arr_by_group, os_be_fn get_disk_info,
    os_be_fn get_unused_disk_info, os_be_fn get_unused_disk_cnt, os_be_fn get_file_id_arr_by_group,
    os_asm_file_nth_copy_read_fn nth_copy_read, os_be_fn get_asmmal_ini, os_be_fn get_asmmal_sys) {
  // The assignments follow the parameter order. A new entry point needs a definition, a parameter
  // and an assignment; leaving out the assignment would keep the pointer null with no error.
  os_asm_sys_deinit = sys_deinit;
  os_asm_sys_init = sys_init;
  os_asm_alloc_con = alloc_con;
  os_asm_free_con = free_con;
  os_asm_connect = connect;
  os_asm_file_create = file_create;
  os_asm_file_open = file_open;
  os_asm_file_close = file_close;
  os_asm_file_extend = file_extend;
  os_asm_file_read_by_offset = read_by_offset;
  os_asm_file_read_get_disk_info = read_get_disk_info;
  os_asm_file_write_by_offset = write_by_offset;
  os_asm_file_data_init = data_init;
  // The normal variants are stored apart from the page-file ones above, so a host whose functions
  // handle both cases must still pass them in both places.
  os_asm_file_read_by_offset_normal = read_by_offset_normal;
  os_asm_file_write_by_offset_normal = write_by_offset_normal;
  os_asm_file_async_read_by_offset = async_read;
  os_asm_file_async_write_by_offset = async_write;
  os_asm_file_delete = file_delete;
  os_asm_file_trunc = file_trunc;
  os_asm_file_check_overflow = check_overflow;
  os_asm_file_get_info = get_info;
  os_asm_file_copy = file_copy;
  os_asm_file_rename = file_rename;
  os_asm_dir_delete = dir_delete;
  os_asm_dir_create = dir_create;
  os_asm_dir_get_first = dir_get_first;
  os_asm_dir_get_next = dir_get_next;
  os_asm_dir_close = dir_close;
  os_asm_dhandle_check = dhandle_check;
  os_asm_file_attributes_get = attributes_get;
  os_asm_path_is_asmdisk = path_is_asmdisk;
  os_asm_file_is_exist = file_is_exist;
  os_asm_file_flush = file_flush;
  os_asm_conn_check = conn_check;
  os_asm_path_is_valid = path_is_valid;
  os_get_asmapi_sys_info = sys_info;
  os_asm_disk_info = disk_info;
  os_asm_get_n_group = get_n_group;
  os_asm_get_group_id_arr = get_group_id_arr;
  os_asm_get_group_info_by_id = get_group_info_by_id;
  os_asm_get_file_num_by_group = get_file_num_by_group;
  os_asm_get_disk_id_arr_by_group = get_disk_id_arr_by_group;
  os_asm_get_disk_info = get_disk_info;
  os_asm_get_unused_disk_info = get_unused_disk_info;
  os_asm_get_unused_disk_cnt = get_unused_disk_cnt;
  os_asm_get_file_id_arr_by_group = get_file_id_arr_by_group;
  os_asm_file_nth_copy_read_by_offset = nth_copy_read;
  os_asm_get_asmmal_ini = get_asmmal_ini;
  os_asm_get_asmmal_sys = get_asmmal_sys;
}

// Independent of os_asm_fun_reg: neither call touches the other's pointers, so they may come in
// either order. All five arguments have the same type, so only their order tells them apart.
void os_asm3_fun_reg(os_be_fn au_repair, os_be_fn get_file_n_copy, os_be_fn get_au_rbl_history,
                     os_be_fn io_tsk_create, os_be_fn io_tsk_free_real) {
  os_asm_file_au_repair = au_repair;
  os_asm_get_file_n_copy = get_file_n_copy;
  os_asm_get_au_rbl_history = get_au_rbl_history;
  os_asm_io_tsk_create = io_tsk_create;
  os_asm_io_tsk_free_real = io_tsk_free_real;
}

// Passing null removes the registration.
void os_buf_check_fun_reg(void* buf4_check_code) { os_buf4_check_code = buf4_check_code; }

// Works like os_asm_fun_reg, with null clearing an entry, and must precede os_dfs_env_init. The
// parameter named ignored is stored nowhere but holds its place between get_info and dir_delete; a
// caller must still pass something there, or the arguments after it shift by one.
void os_dfs_fun_reg(
    os_dfs_sys_deinit_fn sys_deinit, os_dfs_sys_init_fn sys_init, os_dfs_free_con_fn free_con,
    os_dfs_connect_fn connect, os_dfs_file_create_fn file_create, os_dfs_file_open_fn file_open,
    os_dfs_file_close_fn file_close, os_dfs_file_extend_fn file_extend, os_dfs_file_read_fn read_by_offset,
    os_dfs_file_write_fn write_by_offset, os_dfs_file_read_fn read_by_offset_normal,
    os_dfs_file_write_fn write_by_offset_normal, os_be_fn async_read, os_be_fn async_write, os_be_fn async_wait,
    os_dfs_file_delete_fn file_delete, os_dfs_file_trunc_fn file_trunc, os_be_fn check_overflow,
    os_dfs_file_get_info_fn get_info, os_be_fn ignored, os_be_fn dir_delete, os_dfs_dir_create_fn dir_create,
    os_dfs_dir_get_first_fn dir_get_first, os_dfs_dir_get_next_fn dir_get_next, os_dfs_dir_is_empty_fn dir_is_empty,
    os_dfs_dir_close_fn dir_close, os_be_dhandle_check_fn dhandle_check,
    os_dfs_file_attributes_get_fn attributes_get, os_dfs_file_is_exist_fn file_is_exist, os_be_fn file_flush,
    os_be_fn conn_check, os_be_path_is_valid_fn path_is_valid, os_be_fn sys_info, os_dfs_rename_fn rename,
    os_be_fn write_log, os_be_fn get_ep_lsn, os_be_fn add_db, os_be_fn add_dbf_map,
    os_dfs_file_read_fn bulk_read_by_offset, os_be_fn get_ep_no, os_be_fn read_log_from_drs,
    os_be_fn check_log_from_drs, os_be_fn restore_fun, os_be_fn recover_fun, os_be_fn flush_ep,
    os_be_fn read_for_hfs, os_be_fn read_for_multi_page, os_be_fn set_sys_attr, os_be_fn reg_res_info_fun,
    os_be_fn reset_res_info_fun, os_be_fn rlog_write_async, os_be_fn rlog_flush_wait, os_be_fn adjust_ep_lsn) {
  os_dfs_sys_deinit = sys_deinit;
  os_dfs_sys_init = sys_init;
  os_dfs_free_con = free_con;
  os_dfs_connect = connect;
  os_dfs_file_create = file_create;
  os_dfs_file_open = file_open;
  os_dfs_file_close = file_close;
  os_dfs_file_extend = file_extend;
  os_dfs_file_read_by_offset = read_by_offset;
  os_dfs_file_write_by_offset = write_by_offset;
  os_dfs_file_read_by_offset_normal = read_by_offset_normal;
  os_dfs_file_write_by_offset_normal = write_by_offset_normal;
  // Asynchronous read, write and wait have one type, so a mix-up here would only show at run time.
  os_dfs_file_async_read_by_offset = async_read;
  os_dfs_file_async_write_by_offset = async_write;
  os_dfs_file_async_wait = async_wait;
  os_dfs_file_delete = file_delete;
  os_dfs_file_trunc = file_trunc;
  os_dfs_file_check_overflow = check_overflow;
  os_dfs_file_get_info = get_info;
  (void)ignored;
  os_dfs_dir_delete = dir_delete;
  os_dfs_dir_create = dir_create;
  os_dfs_dir_get_first = dir_get_first;
  os_dfs_dir_get_next = dir_get_next;
  os_dfs_dir_is_empty = dir_is_empty;
  os_dfs_dir_close = dir_close;
  os_dfs_dhandle_check = dhandle_check;
  os_dfs_file_attributes_get = attributes_get;
  os_dfs_file_is_exist = file_is_exist;
  os_dfs_file_flush = file_flush;
  os_dfs_conn_check = conn_check;
  os_dfs_path_is_valid = path_is_valid;
  os_get_dfi_sys_info = sys_info;
  os_dfs_rename = rename;
  // From here to the end every entry except the bulk read is an os_be_fn, so a caller's arguments
  // have to be checked against the parameter list by hand.
  os_dfs_file_write_log = write_log;
  os_dfs_get_ep_lsn = get_ep_lsn;
  os_dfs_add_db = add_db;
  os_dfs_add_dbf_map = add_dbf_map;
  os_dfs_file_bulk_read_by_offset = bulk_read_by_offset;
  os_dfs_get_ep_no = get_ep_no;
  os_dfs_read_log_from_drs = read_log_from_drs;
  os_dfs_check_log_from_drs = check_log_from_drs;
  os_dfs_restore_fun = restore_fun;
  os_dfs_recover_fun = recover_fun;
  os_dfs_flush_ep = flush_ep;
  os_dfs_file_read_for_hfs = read_for_hfs;
  os_dfs_file_read_for_multi_page = read_for_multi_page;
  os_dfs_set_sys_attr = set_sys_attr;
  os_dfs_reg_res_info_fun = reg_res_info_fun;
  os_dfs_reset_res_info_fun = reset_res_info_fun;
  os_dfs_file_rlog_write_async = rlog_write_async;
  os_dfs_file_rlog_flush_wait = rlog_flush_wait;
  os_dfs_adjust_ep_lsn = adjust_ep_lsn;
}
