// Every routine of the platform helpers and common utilities is exported
// from the shared library under its own C name.
#include <gtest/gtest.h>

#include "support/exports.h"

// Passes the expected names to expect_exported as plain strings, so the check is about how a
// routine is published and not about what it returns. A C++ build normally mangles function names,
// and a name listed here can be found by its bare spelling only when the routine has C linkage and
// is visible outside the library. No header declaring these routines is included, so the compiler
// can't notice a renamed or removed one; the mismatch appears only when the test runs. Renaming a
// routine therefore means changing its string here as well, and callers that look it up by name
// depend on the same spelling.
TEST(Exports, EveryUtilityNameResolves) {
  // The names are kept in ASCII order, five to a row, which makes a duplicate or a gap easy to
  // spot. In that order digits come before the underscore and the underscore before lower-case
  // letters, so dup_chr2 stands ahead of dup_chr_ex, and qz_vsnprintf ahead of qzlower. Put a new
  // name at its sorted place. The size-taking list writers that the formatting tests call, such as
  // utl_get_int_arr_str_low, are not in this list, while their forms without a size, such as
  // utl_get_int_arr_str, are.
  expect_exported({
      "add_path_end_dir", "aq_enable_print", "aq_execv_inner", "aq_fopen_inner", "aq_fprintf_inner",
      "aq_fseek64_inner", "aq_ftell64_inner", "aq_memcpy_inner", "aq_memcpy_large_inner", "aq_memmove_inner",
      "aq_memset_inner", "aq_mkdir_inner", "aq_open_2_inner", "aq_open_3_inner", "aq_opendir_inner",
      "aq_print_is_enable", "aq_printf_inner", "aq_realpath_inner", "aq_rename_inner", "aq_sprintf_inner",
      "aq_strcat_inner", "aq_strcpy_inner", "aq_strncat_inner", "aq_strrchr_inner", "aq_system_inner",
      "aq_unlink_inner", "cut_path_end_dir", "dup_chr", "dup_chr2", "dup_chr_ex",
      "dup_chr_with_length", "err_none_ex", "get_current_dir", "get_current_exec_dir", "get_env_path",
      "get_env_qzhome", "get_env_qzsvc_path", "ip_get_first_local_ip", "is_absolute_dir", "is_id_char",
      "is_root_dir", "is_valid_absolute_path", "is_valid_pathname_raw", "is_valid_raw_pathname", "passwd_policy_check",
      "passwd_policy_check_for_zb", "path_is_root_dir", "qz_atof_with_code", "qz_atoi64_with_code", "qz_atoi_with_code",
      "qz_check_passwd_policy", "qz_fflush", "qz_get_msec_tick_count_sys", "qz_get_nsec_tick_count", "qz_get_os",
      "qz_get_sec_tick_count", "qz_get_tick_count", "qz_get_tick_count_interval", "qz_get_tick_count_interval64", "qz_get_usec_tick_count",
      "qz_get_usec_tick_count_interval", "qz_get_usec_tick_count_sys", "qz_is_timeout", "qz_is_timeout_ex", "qz_itoa_with_len",
      "qz_local_time_str", "qz_mb_len", "qz_mb_set_end", "qz_mb_strcmp", "qz_mb_strcpy",
      "qz_mb_stricmp", "qz_mb_strnicmp", "qz_snprintf", "qz_strncmp_ncs", "qz_strupr",
      "qz_tc_is_overlap", "qz_tc_is_overlap_ex", "qz_vsnprintf", "qzlower", "qzupper",
      "split_file_path", "split_file_path_with_valid_check", "str_from_int", "utl_bin_to_char", "utl_bool_to_string",
      "utl_check_domain", "utl_check_email", "utl_check_line_break", "utl_check_string_suffix", "utl_cpu_time_get",
      "utl_cut_path", "utl_cut_path_filename", "utl_cut_path_root", "utl_fil_path_append", "utl_fil_path_append_low",
      "utl_file_path_dirchar_convert", "utl_format_seconds", "utl_get_byte_arr_str", "utl_get_chr_count", "utl_get_file_size",
      "utl_get_global_ts", "utl_get_int64_arr_str", "utl_get_int_arr_str", "utl_get_ip", "utl_get_lint64_len",
      "utl_get_local_endian_win64", "utl_get_local_tz", "utl_get_name_arr_str", "utl_get_num_arr_str", "utl_get_os_login_name",
      "utl_get_parent_dir", "utl_get_seq_in_arr", "utl_get_simplified_path", "utl_get_ulint64_len", "utl_gettimeofday",
      "utl_global_ts_inc", "utl_ip_is_valid", "utl_is_absolute_dir_ex", "utl_is_absolute_unix_dir", "utl_is_absolute_win_dir",
      "utl_is_id_in", "utl_is_id_in_ex", "utl_is_id_in_ulint", "utl_is_integer", "utl_is_relate_path",
      "utl_is_same_subnet", "utl_is_str_in_arr", "utl_is_sub_dir", "utl_is_valid_db_or_ins_name", "utl_is_valid_domain_name",
      "utl_is_valid_ulint", "utl_is_valid_ulint64", "utl_is_valid_unix_pathname", "utl_is_valid_usint", "utl_is_valid_win_pathname",
      "utl_judge_file_postfix_name", "utl_path_arg_decode", "utl_path_get_dir", "utl_path_has_parent_ref", "utl_process_space",
      "utl_process_string_using_quote", "utl_process_string_with_double_quotes", "utl_process_string_with_single_quotes", "utl_str_is_digit", "utl_str_is_digit_ex",
      "utl_str_is_digit_include", "utl_str_is_digit_include_and_sign", "utl_str_split_with_pos_arr", "utl_str_to_name_arr", "utl_str_to_num_arr",
      "utl_str_to_ulint64", "utl_strerror", "utl_strerror_free", "utl_string_is_sub_string", "utl_string_to_bool",
      "utl_trim_lr_space", "utl_trim_space_left", "utl_trim_space_left_2", "utl_trim_space_right", "utl_trim_username",
      "utl_trunc_str", "utl_trunc_str_ex",
  });
}
