// The catalogue, error-stack and locale routines are exported from the
// shared library under their own C names.
#include <gtest/gtest.h>

#include "support/exports.h"

// A list of names is handed to the shared export check, covering the catalogue tables as well as
// the functions for lookup, error stacks, text conversion and help messages.
TEST(Exports, CatalogueStackAndLocaleNamesResolve) {
  // The names are plain strings, so the compiler does not notice when a function is renamed;
  // change the entry here too. Odd spellings such as qzerr_adjsut_retry_errcode are part of the
  // exported name and must stay letter for letter.
  expect_exported({
      "qzerr_inf_array_0", "qzerr_inf_array_1", "qzerr_cvt_array", "g_ucvt_space", "g_ucvt", "qzerr_sys_init",
      "qzerr_sys_deinit", "qzerr_sys_is_inited", "qzerr_get_unicode_flag", "qzerr_lookup", "qzerr_get_err_desc",
      "qzerr_get_err_desc_with_langage", "qzerr_cvt_lookup", "qzerr_get_code_count", "qzerr_get_code_array_info",
      "qzerr_is_dft_ecpt", "qzerr_adjsut_retry_errcode", "qzerr_set_int", "qzerr_set_ulint", "qzerr_set_ulint64",
      "qzerr_set_x", "local_to_ucvt", "other_to_ucvt", "ucvt_to_other", "ucvt_to_local",
      "qzerr_get_type_str", "qzerr_stk_init_ex", "qzerr_stk_set_locale", "qzerr_stk_get_lang", "qzerr_stk_clear",
      "qzerr_stk_push", "qzerr_report_ex", "qzerr_report_int_ex", "qzerr_report_ulint_ex", "qzerr_stk_push_ex2",
      "qzerr_stk_encode", "qzerr_stk_push_ex", "qzerr_stk_get_err_desc", "qzerr_stk_dump", "qzerr_stk_format",
      "mout_get_os_code_ex", "mout_get_os_code", "mout_get_local_code_ex", "mout_get_local_code", "mout_init",
      "mout_deinit", "mout_lookup_str", "mout_lookup_inf_count", "mout_lookup", "mout_build_format_help_info",
      "mout_build_example_help_info", "mout_build_format_and_example_help_info", "mout_build_keyword_help_info",
      "mout_build_help_info_with_local", "mout_show_help_info_with_local",
  });
}
