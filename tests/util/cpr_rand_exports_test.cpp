// The compression, random, version and BFILE routines are exported from the
// shared library under their own C names.
#include <gtest/gtest.h>

#include "support/exports.h"

// Passes expect_exported the names that have to resolve, so a symbol that is renamed, hidden or
// given C++ mangling is meant to fail here. The list mixes functions with data, such as the
// counter cpr_dll_init_cnt. It is kept by hand: a new export is covered only once its name is
// added, and a deliberate removal has to be made here too.
TEST(Exports, CompressionRandomVersionAndBfileNamesResolve) {
  expect_exported({
      "g_cpr_func", "cpr_dll_init_cnt", "g_cpr_func_get", "cpr_dll_init", "cpr_dll_deinit", "cpr_zlib_loaded",
      "cpr_snap_loaded", "cpr_zlib_pkg_func_loaded", "cpr_compress", "cpr_compress2", "cpr_uncompress",
      "cpr_snpy_compress", "cpr_snpy_uncompress", "cpr_snpy_max_compressed_length", "cpr_snpy_uncompressed_length",
      "cpr_compress2_with_kae", "cpr_uncompress_with_kae", "gzip_compress_init", "gzip_compress", "gzip_uncompress",
      "gzip_compress_deinit", "gzip_t_check",
      "utl_pcg32_srand_r", "utl_pcg32_rand_r", "utl_pcg32_rand_get", "qz_srand_r", "qz_rand_r", "utl_rand",
      "utl_rand_seed", "utl_rand_ulint64", "utl_guid_create", "utl_rand_name", "utl_get_site_magic",
      "utl_version_to_number", "utl_number_to_version", "utl_global_version_to_number", "utl_get_build_date",
      "utl_get_build_svn", "utl_get_compile_ssn_ex", "utl_get_compile_ssn", "utl_tool_print_version",
      "qz_version_check_bug657435", "qz_version_check_bug675638",
      "utl_is_valid_bfile_str", "utl_get_bfile_info", "utl_trunc_bfile_id", "utl_trunc_bfile_id_ex",
      "utl_lob_get_info", "utl_lob_get_info_db2",
  });
}
