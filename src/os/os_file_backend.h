// File handles, storage kinds and the shared-storage back-ends.
//
// One 32-bit handle type serves three kinds of storage:
//   -1                          no file (failed open or create)
//   any other negative value    a handle of the ASM back-end
//   non-negative, bit 30 set    a handle of the DFS back-end
//   any other non-negative      an operating-system descriptor
// A path beginning with '+' is on ASM storage; one beginning with "$/" on
// DFS storage (the DFS back-end receives it without the '$').
//
// The back-ends are a host's: it fills the entry-point variables below
// through the registration calls and connects with os_asm_env_init /
// os_dfs_env_init.  The client library registers nothing, so its ASM and
// DFS connections stay empty and every operation on such a path fails at
// the connection test without calling anything.
//
// Entry-point conventions: the result is a signed 32-bit code, negative on
// failure.  ASM entries take the connection among their first two
// arguments and, where they can fail with a description, end with a text
// buffer of OS_ASM_TEXT_SIZE bytes and a code output; DFS entries take the
// connection first and report only the code.
#pragma once

#include "os/os_types.h"

typedef i32 os_handle;

#define OS_HANDLE_INVALID (-1)
#define OS_DFS_HANDLE_BIT 0x40000000
#define OS_ASM_TEXT_SIZE 520
#define OS_ASM_VERSION_V3 0x3000u  // servers above it use the newer interface
#define OS_DFS_NAME_SIZE 65

// Storage kinds.
enum : i32 {
  OS_FILE_KIND_NONE = 0,    // handle -1
  OS_FILE_KIND_ASM = 1,
  OS_FILE_KIND_RAW = 2,     // block device, or character device 162:n with n != 0
  OS_FILE_KIND_NORMAL = 3,  // ordinary file, missing path, other special file
  OS_FILE_KIND_DFS = 4,
};

// Codes of the back-ends that change the OS layer's behaviour.
#define EC_ASM_CONN_EXCEPTION (-6007)  // "Connection exception"
#define EC_ASM_CONN_LOST (-6010)       // "Connection lost"
#define EC_ASM_NO_SPACE (-11003)
#define EC_ASM_REMOTE_NOT_ALLOWED (-11047)

// ---- records shared with the back-ends -------------------------------------

// ASM connection record heads, as the back-end lays them out for the older
// (version up to 0x3000) and the newer interface.
struct os_asm_conn_v2 {
  u8 connected;        // non-zero while connected
  u8 mode;             // 2: connect with a node number
  u16 port;            // server port
  i32 comm_port;       // communication port of the connection
  i32 stored_value;    // value handed to os_asm_env_init for older servers
  char host[OS_DFS_NAME_SIZE];
};
struct os_asm_conn_v3 {
  i32 comm_port;
  u16 port;
  u8 connected;
  u8 reserved;
  char host[OS_DFS_NAME_SIZE];
};

// File information of the ASM back-end; the size sits in `size` for older
// servers and in `size_v3` for newer ones.
struct os_asm_file_info {
  i64 size;
  i64 reserved[3];
  i64 size_v3;
};

struct os_dfs_file_info {
  i64 size;
  i64 reserved[3];
};

// Attributes of a back-end path: kind 1 file, 2 directory; two time stamps,
// the creation time first.
struct os_be_attr {
  u8 kind;
  u8 reserved[7];
  i64 create_time;
  i64 modify_time;
};

// Directory entries of the ASM back-end (kind 1 file, 2 directory).
struct os_asm_dir_entry_v2 {
  u8 reserved[4];
  u8 kind;
  char name[129];
};
struct os_asm_dir_entry_v3 {
  u8 reserved[4];
  u8 kind;
  char name[257];
};

// ---- entry-point types ------------------------------------------------------

// An entry that the OS layer stores but does not call itself.
typedef void (*os_be_fn)(void);

typedef i32 (*os_asm_sys_deinit_fn)(void);
typedef i32 (*os_asm_sys_init_fn)(char* text, i32* text_len, i32 node);
typedef i32 (*os_asm_sys_init_ex_fn)(i32 node, i32 value4, i32 value7, char* text, i32* text_len);
typedef i32 (*os_asm_alloc_con_fn)(void** conn, char* text, i32* text_len);
typedef i32 (*os_asm_free_con_fn)(void* conn);
typedef i32 (*os_asm_connect_fn)(void* conn, const char* account, const char* password, const char* host, u16 port,
                                 i32* local, char* text, i32* text_len);
typedef i32 (*os_asm_file_create_fn)(void* conn, i32 one, const char* path, i64 size, os_handle* h, i32 init,
                                     u16 value16, u8 value8, char* text, i32* code);
typedef i32 (*os_asm_file_open_fn)(void* conn, const char* path, os_handle* h, char* text, i32* code);
typedef i32 (*os_asm_file_close_fn)(void* conn, os_handle h);
typedef i32 (*os_asm_file_extend_fn)(void* conn, os_handle h, i64 offset, i64 len, i32 init, char* text, i32* code);
typedef i32 (*os_asm_file_read_fn)(void* sess, void* conn, os_handle h, i64 offset, void* buf, u32 len, char* text,
                                   i32* code);
typedef i32 (*os_asm_file_write_fn)(void* sess, void* conn, os_handle h, i64 offset, const void* buf, u32 len,
                                    char* text, i32* code);
typedef i32 (*os_asm_file_disk_info_fn)(void* sess, void* conn, os_handle h, i64 offset, u32 len, u16* disk_id,
                                        i64* disk_offset, i32* disk_len, char* text, i32* code);
typedef i32 (*os_asm_file_data_init_fn)(void* conn, os_handle h, i64 offset, i64 len, char* text, i32* code);
typedef i32 (*os_asm_file_read_normal_fn)(void* conn, os_handle h, i64 offset, void* buf, u32 len, char* text,
                                          i32* code);
typedef i32 (*os_asm_file_write_normal_fn)(void* conn, os_handle h, i64 offset, const void* buf, u32 len,
                                           char* text, i32* code);
typedef i32 (*os_asm_file_async_read_fn)(void* sess, void* conn, os_handle h, void* task, i64 offset, void* buf,
                                         u32 len, u32* done, i32 zero, i32 read_mode, i32* last_err, char* text,
                                         i32* code);
typedef i32 (*os_asm_file_async_write_fn)(void* sess, void* conn, os_handle h, void* task, i64 offset,
                                          const void* buf, u32 len, u32* done, i32 zero, i32* last_err, char* text,
                                          i32* code);
typedef i32 (*os_asm_path_op_fn)(void* conn, const char* path, char* text, i32* code);
typedef i32 (*os_asm_file_trunc_fn)(void* conn, os_handle h, i64 len, i64* out, char* text, i32* code);
typedef i32 (*os_asm_file_check_overflow_fn)(void* conn, const char* path, u8 flag, i64 size, char* text,
                                             i32* code);
typedef i32 (*os_asm_file_get_info_fn)(void* conn, os_handle h, os_asm_file_info* info, char* text, i32* code);
typedef i32 (*os_asm_path_pair_fn)(void* conn, const char* from, const char* to, char* text, i32* code);
typedef i32 (*os_asm_dir_create_fn)(void* conn, const char* path, i32 recursive, char* text, i32* code);
// First entry of a walk: a negative code on failure; otherwise *dh holds the
// walk and the result is 1 with an entry, 0 without.
typedef i32 (*os_asm_dir_get_first_fn)(void* conn, const char* path, const char* suffix, void** dh, void* entry,
                                       char* text, i32* code);
// Next entry: 1 with an entry, 0 at the end, negative on failure.
typedef i32 (*os_asm_dir_get_next_fn)(void* conn, void* dh, void* entry, char* text, i32* code);
typedef i32 (*os_asm_dir_close_fn)(void* conn, void* dh);
typedef i32 (*os_be_dhandle_check_fn)(void* dh);  // non-zero: the walk is this back-end's
typedef i32 (*os_asm_file_attributes_get_fn)(void* conn, const char* path, os_be_attr* attr, char* text,
                                             i32* code);
typedef i32 (*os_asm_file_flush_fn)(void* conn, os_handle h, char* text, i32* code);
typedef i32 (*os_asm_conn_check_fn)(void* conn, char* text, i32* code, u32 version);
typedef i32 (*os_be_path_is_valid_fn)(const char* path);  // non-zero: valid
typedef i32 (*os_get_asmapi_sys_info_fn)(i32 zero, u32* value1, u32* value2, u32* out3, u32* out4, u32* out5,
                                         u32* out6, i32 zero2, i32 zero3, char* text, i32* text_len);
typedef i32 (*os_asm_file_nth_copy_read_fn)(void* sess, void* conn, os_handle h, u8 copy, i64 offset, void* buf,
                                            u32 len, char* text, i32* code);

typedef i32 (*os_dfs_sys_deinit_fn)(void);
typedef i32 (*os_dfs_sys_init_fn)(i64 value10, i64 value11, i64 value5, i64 value6, i64 value7, i64 value8,
                                  void* sys_info, u32 page_size, i64 value9);
typedef i32 (*os_dfs_free_con_fn)(void* conn);
typedef i32 (*os_dfs_connect_fn)(void** conn, u16 n_server, const char (*names)[OS_DFS_NAME_SIZE], const u16* ports,
                                 i32 zero);
typedef i32 (*os_dfs_file_create_fn)(void* conn, const char* path, i32 zero, u16 n_copy, i32 region_mode,
                                     os_handle* h);
typedef i32 (*os_dfs_file_open_fn)(void* conn, const char* path, os_handle* h);
typedef i32 (*os_dfs_file_close_fn)(void* conn, os_handle h);
typedef i32 (*os_dfs_file_extend_fn)(void* conn, os_handle h, i64 end);
typedef i32 (*os_dfs_file_read_fn)(void* conn, os_handle h, i64 offset, void* buf, u32 len, i32 minus_one);
// Length before buffer, unlike the reads.
typedef i32 (*os_dfs_file_write_fn)(void* conn, os_handle h, i64 offset, u32 len, const void* buf, i32 arg);
typedef i32 (*os_dfs_file_delete_fn)(void* conn, const char* option, const char* path);
typedef i32 (*os_dfs_file_trunc_fn)(void* conn, os_handle h, i64 len);
typedef i32 (*os_dfs_file_get_info_fn)(void* conn, os_handle h, os_dfs_file_info* info);
typedef i32 (*os_dfs_dir_create_fn)(void* conn, const char* path);
// Selector 1 walks sub-directories, 0 files (with the suffix filter).  The
// first call leaves (void*)-1 in *dh when there is no entry.
typedef i32 (*os_dfs_dir_get_first_fn)(void* conn, const char* path, i32 selector, const char* suffix, void** dh,
                                       char* name);
// 1 with an entry, 0 at the end, negative on failure.
typedef i32 (*os_dfs_dir_get_next_fn)(void* conn, void* dh, i32 selector, const char* suffix, char* name);
// 1 empty, 0 not empty, negative on failure.
typedef i32 (*os_dfs_dir_is_empty_fn)(void* conn, const char* path);
typedef i32 (*os_dfs_dir_close_fn)(void* conn, void* dh);
typedef i32 (*os_dfs_file_attributes_get_fn)(void* conn, const char* path, os_be_attr* attr);
typedef i32 (*os_dfs_file_is_exist_fn)(void* conn, const char* path);  // non-zero: exists
typedef i32 (*os_dfs_rename_fn)(void* conn, const char* from, const char* to);

// ---- entry-point variables (null until registered) --------------------------

#define QZ_API_VAR extern "C" __attribute__((visibility("default")))

QZ_API_VAR os_asm_sys_deinit_fn os_asm_sys_deinit;
QZ_API_VAR os_asm_sys_init_fn os_asm_sys_init;
QZ_API_VAR os_asm_alloc_con_fn os_asm_alloc_con;
QZ_API_VAR os_asm_free_con_fn os_asm_free_con;
QZ_API_VAR os_asm_connect_fn os_asm_connect;
QZ_API_VAR os_asm_file_create_fn os_asm_file_create;
QZ_API_VAR os_asm_file_open_fn os_asm_file_open;
QZ_API_VAR os_asm_file_close_fn os_asm_file_close;
QZ_API_VAR os_asm_file_extend_fn os_asm_file_extend;
QZ_API_VAR os_asm_file_read_fn os_asm_file_read_by_offset;
QZ_API_VAR os_asm_file_disk_info_fn os_asm_file_read_get_disk_info;
QZ_API_VAR os_asm_file_write_fn os_asm_file_write_by_offset;
QZ_API_VAR os_asm_file_data_init_fn os_asm_file_data_init;
QZ_API_VAR os_asm_file_read_normal_fn os_asm_file_read_by_offset_normal;
QZ_API_VAR os_asm_file_write_normal_fn os_asm_file_write_by_offset_normal;
QZ_API_VAR os_asm_file_async_read_fn os_asm_file_async_read_by_offset;
QZ_API_VAR os_asm_file_async_write_fn os_asm_file_async_write_by_offset;
QZ_API_VAR os_asm_path_op_fn os_asm_file_delete;
QZ_API_VAR os_asm_file_trunc_fn os_asm_file_trunc;
QZ_API_VAR os_asm_file_check_overflow_fn os_asm_file_check_overflow;
QZ_API_VAR os_asm_file_get_info_fn os_asm_file_get_info;
QZ_API_VAR os_asm_path_pair_fn os_asm_file_copy;
QZ_API_VAR os_asm_path_pair_fn os_asm_file_rename;
QZ_API_VAR os_asm_path_op_fn os_asm_dir_delete;
QZ_API_VAR os_asm_dir_create_fn os_asm_dir_create;
QZ_API_VAR os_asm_dir_get_first_fn os_asm_dir_get_first;
QZ_API_VAR os_asm_dir_get_next_fn os_asm_dir_get_next;
QZ_API_VAR os_asm_dir_close_fn os_asm_dir_close;
QZ_API_VAR os_be_dhandle_check_fn os_asm_dhandle_check;
QZ_API_VAR os_asm_file_attributes_get_fn os_asm_file_attributes_get;
QZ_API_VAR os_asm_path_op_fn os_asm_path_is_asmdisk;
QZ_API_VAR os_asm_path_op_fn os_asm_file_is_exist;
QZ_API_VAR os_asm_file_flush_fn os_asm_file_flush;
QZ_API_VAR os_asm_conn_check_fn os_asm_conn_check;
QZ_API_VAR os_be_path_is_valid_fn os_asm_path_is_valid;
QZ_API_VAR os_get_asmapi_sys_info_fn os_get_asmapi_sys_info;
QZ_API_VAR os_be_fn os_asm_disk_info;
QZ_API_VAR os_be_fn os_asm_get_n_group;
QZ_API_VAR os_be_fn os_asm_get_group_id_arr;
QZ_API_VAR os_be_fn os_asm_get_group_info_by_id;
QZ_API_VAR os_be_fn os_asm_get_file_num_by_group;
QZ_API_VAR os_be_fn os_asm_get_disk_id_arr_by_group;
QZ_API_VAR os_be_fn os_asm_get_disk_info;
QZ_API_VAR os_be_fn os_asm_get_unused_disk_info;
QZ_API_VAR os_be_fn os_asm_get_unused_disk_cnt;
QZ_API_VAR os_be_fn os_asm_get_file_id_arr_by_group;
QZ_API_VAR os_asm_file_nth_copy_read_fn os_asm_file_nth_copy_read_by_offset;
QZ_API_VAR os_be_fn os_asm_get_asmmal_ini;
QZ_API_VAR os_be_fn os_asm_get_asmmal_sys;

QZ_API_VAR os_be_fn os_asm_file_au_repair;
QZ_API_VAR os_be_fn os_asm_get_file_n_copy;
QZ_API_VAR os_be_fn os_asm_get_au_rbl_history;
QZ_API_VAR os_be_fn os_asm_io_tsk_create;
QZ_API_VAR os_be_fn os_asm_io_tsk_free_real;
QZ_API_VAR void* os_buf4_check_code;

QZ_API_VAR os_dfs_sys_deinit_fn os_dfs_sys_deinit;
QZ_API_VAR os_dfs_sys_init_fn os_dfs_sys_init;
QZ_API_VAR os_dfs_free_con_fn os_dfs_free_con;
QZ_API_VAR os_dfs_connect_fn os_dfs_connect;
QZ_API_VAR os_dfs_file_create_fn os_dfs_file_create;
QZ_API_VAR os_dfs_file_open_fn os_dfs_file_open;
QZ_API_VAR os_dfs_file_close_fn os_dfs_file_close;
QZ_API_VAR os_dfs_file_extend_fn os_dfs_file_extend;
QZ_API_VAR os_dfs_file_read_fn os_dfs_file_read_by_offset;
QZ_API_VAR os_dfs_file_write_fn os_dfs_file_write_by_offset;
QZ_API_VAR os_dfs_file_read_fn os_dfs_file_read_by_offset_normal;
QZ_API_VAR os_dfs_file_write_fn os_dfs_file_write_by_offset_normal;
QZ_API_VAR os_be_fn os_dfs_file_async_read_by_offset;
QZ_API_VAR os_be_fn os_dfs_file_async_write_by_offset;
QZ_API_VAR os_be_fn os_dfs_file_async_wait;
QZ_API_VAR os_dfs_file_delete_fn os_dfs_file_delete;
QZ_API_VAR os_dfs_file_trunc_fn os_dfs_file_trunc;
QZ_API_VAR os_be_fn os_dfs_file_check_overflow;
QZ_API_VAR os_dfs_file_get_info_fn os_dfs_file_get_info;
QZ_API_VAR os_be_fn os_dfs_dir_delete;
QZ_API_VAR os_dfs_dir_create_fn os_dfs_dir_create;
QZ_API_VAR os_dfs_dir_get_first_fn os_dfs_dir_get_first;
QZ_API_VAR os_dfs_dir_get_next_fn os_dfs_dir_get_next;
QZ_API_VAR os_dfs_dir_is_empty_fn os_dfs_dir_is_empty;
QZ_API_VAR os_dfs_dir_close_fn os_dfs_dir_close;
QZ_API_VAR os_be_dhandle_check_fn os_dfs_dhandle_check;
QZ_API_VAR os_dfs_file_attributes_get_fn os_dfs_file_attributes_get;
QZ_API_VAR os_dfs_file_is_exist_fn os_dfs_file_is_exist;
QZ_API_VAR os_be_fn os_dfs_file_flush;
QZ_API_VAR os_be_fn os_dfs_conn_check;
QZ_API_VAR os_be_path_is_valid_fn os_dfs_path_is_valid;
QZ_API_VAR os_be_fn os_get_dfi_sys_info;
QZ_API_VAR os_dfs_rename_fn os_dfs_rename;
QZ_API_VAR os_be_fn os_dfs_file_write_log;
QZ_API_VAR os_be_fn os_dfs_get_ep_lsn;
QZ_API_VAR os_be_fn os_dfs_add_db;
QZ_API_VAR os_be_fn os_dfs_add_dbf_map;
QZ_API_VAR os_dfs_file_read_fn os_dfs_file_bulk_read_by_offset;
QZ_API_VAR os_be_fn os_dfs_get_ep_no;
QZ_API_VAR os_be_fn os_dfs_read_log_from_drs;
QZ_API_VAR os_be_fn os_dfs_check_log_from_drs;
QZ_API_VAR os_be_fn os_dfs_restore_fun;
QZ_API_VAR os_be_fn os_dfs_recover_fun;
QZ_API_VAR os_be_fn os_dfs_flush_ep;
QZ_API_VAR os_be_fn os_dfs_file_read_for_hfs;
QZ_API_VAR os_be_fn os_dfs_file_read_for_multi_page;
QZ_API_VAR os_be_fn os_dfs_set_sys_attr;
QZ_API_VAR os_be_fn os_dfs_reg_res_info_fun;
QZ_API_VAR os_be_fn os_dfs_reset_res_info_fun;
QZ_API_VAR os_be_fn os_dfs_file_rlog_write_async;
QZ_API_VAR os_be_fn os_dfs_file_rlog_flush_wait;
QZ_API_VAR os_be_fn os_dfs_adjust_ep_lsn;

// ASM server protocol version given at connection.
QZ_API_VAR u32 os_asm_sys_version;

// ---- registration (host start, before any file operation) ------------------

QZ_API void os_asm_fun_reg(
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
    os_asm_file_nth_copy_read_fn nth_copy_read, os_be_fn get_asmmal_ini, os_be_fn get_asmmal_sys);
QZ_API void os_asm3_fun_reg(os_be_fn au_repair, os_be_fn get_file_n_copy, os_be_fn get_au_rbl_history,
                            os_be_fn io_tsk_create, os_be_fn io_tsk_free_real);
QZ_API void os_buf_check_fun_reg(void* buf4_check_code);
QZ_API void os_dfs_fun_reg(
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
    os_be_fn reset_res_info_fun, os_be_fn rlog_write_async, os_be_fn rlog_flush_wait, os_be_fn adjust_ep_lsn);

// The account and password word the OS layer presents to the ASM server.
// A host setting; its default is the word the back-end is built with.  The
// word is never written to a log.
QZ_API void os_asm_set_login_word(const char* word);

// ---- connections ---------------------------------------------------------

// 0, or the failing code (-11047 for a refused remote connection) with the
// description in text (at most *text_len + 1 bytes; the length written back).
QZ_API i32 os_asm_env_init(const char* host, u16 port, i32 node, i32 value4, u32 version, i32 value6, i32 value7,
                           os_asm_sys_init_fn init_old, os_asm_sys_init_fn init_new,
                           os_asm_sys_init_ex_fn init_ext, char* text, i32* text_len);
QZ_API void os_asm_env_deinit(void);
QZ_API void os_asm_conn_set(void* conn);
// Address text and port of the ASM server of the current connection, read
// from the record layout of the server's protocol version.  The text is cut
// to host_size - 1 characters and terminated.  1 on success, 0 without a
// connection or with a null output.
QZ_API i32 os_var_get_asmsvr_info(char* host, u32 host_size, u16* port);
QZ_API i32 os_asm_conn_is_null(void);
QZ_API i32 os_asm_con_is_local(void);
QZ_API i32 os_asm_conn_connected(void);
QZ_API u32 os_asm_sys_ver_get(void);
QZ_API void os_asm_sys_ver_set(u32 version);

QZ_API i32 os_dfs_env_init(u16 n_server, const char (*names)[OS_DFS_NAME_SIZE], const u16* ports, u16 n_copy,
                           i64 value5, i64 value6, i64 value7, i64 value8, i64 value9, i64 value10, i64 value11);
QZ_API void os_dfs_env_deinit(void);
QZ_API i32 os_dfs_conn_is_null(void);

// ---- kinds ---------------------------------------------------------------

QZ_API i32 os_file_path_is_asm(const char* path);
QZ_API i32 os_file_path_is_dfs(const char* path);
QZ_API i32 os_file_type_via_path(const char* path);
QZ_API i32 os_file_type_via_id(os_handle h);

inline bool os_handle_is_asm(os_handle h) { return h < -1; }
inline bool os_handle_is_dfs(os_handle h) { return h >= 0 && (h & OS_DFS_HANDLE_BIT) != 0; }
inline bool os_handle_is_local(os_handle h) { return h >= 0 && (h & OS_DFS_HANDLE_BIT) == 0; }
