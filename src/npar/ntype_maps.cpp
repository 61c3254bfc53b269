// The type tables (comparison, CASE, narrower numeric comparison, cast and
// the two cost tables) and their one-time adjustment to a host's settings.
// Invariant: the tables are written only by ntype_priority_adjust, before
// other threads read them.
#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "npar/ntype.h"
#include "qz/ini.h"
#include "qz/ntype.h"

#include "npar/ntype_maps_gen.inc"

i32 ntype_cmp_map[29][29] = NTYPE_MAPS_NTYPE_CMP_MAP;
i32 dtype_case_map[29][29] = NTYPE_MAPS_DTYPE_CASE_MAP;
i32 ntype_cast3_digit_cmp_map[29][29] = NTYPE_MAPS_NTYPE_CAST3_DIGIT_CMP_MAP;
i32 ntype_cast_map[29][29] = NTYPE_MAPS_NTYPE_CAST_MAP;
i32 ntype_cpt_map[30][30] = NTYPE_MAPS_NTYPE_CPT_MAP;
i32 ntype_cpt_map2[30][30] = {};

namespace {

// The cost marker of a conversion that cannot be made (not an error code).
enum : i32 { NOT_CONVERTIBLE = -2 };
constexpr i32 NO_TYPE = 29;

const u16 DECIMALS[] = {NTYPE_DEC, NTYPE_DEC_INT, NTYPE_DEC_INT64};
const u16 BINARIES[] = {NTYPE_BINARY, NTYPE_VARBINARY};
const u16 CHARS[] = {NTYPE_CHAR, NTYPE_VARCHAR2, NTYPE_VARCHAR};

}  // namespace

QZ_API void ntype_priority_adjust(qzenv* env) {
  // 1. Binaries to the LOB kinds.
  bool to_lob = ini_get_value2(env, INI_BINARY_TO_LOB_FLAG) != 0;
  for (u16 b : BINARIES) {
    ntype_cpt_map[NTYPE_BLOB][b] = to_lob ? 1000000 : 10000000;
    ntype_cpt_map[NTYPE_CLOB][b] = to_lob ? 10000000 : 1000000;
  }
  // 2. Decimals to binaries.
  if (ini_get_value2(env, INI_DEC_BIN_CVT_MODE) == 0) {
    for (u16 b : BINARIES)
      for (u16 d : DECIMALS) {
        ntype_cpt_map[b][d] = NOT_CONVERTIBLE;
        ntype_cast_map[b][d] = 0;
        dtype_case_map[b][d] = NO_TYPE;
      }
    dtype_case_map[NTYPE_DEC][NTYPE_BINARY] = NO_TYPE;
  }
  i32 mode = ini_get_value2(env, INI_COMPATIBLE_MODE);
  // 3. MySQL: numbers do not become binaries; BOOLEAN compares as the other
  // side.
  if (mode == 4) {
    const u16 numbers[] = {5, 6, 7, 8, 9, 10, 11, 24, 25};
    for (u16 b : BINARIES)
      for (u16 n : numbers) ntype_cpt_map[b][n] = NOT_CONVERTIBLE;
    const u16 as_char[] = {NTYPE_CHAR, NTYPE_VARCHAR2, NTYPE_BIT};
    for (u16 c : as_char) ntype_cmp_map[NTYPE_BOOLEAN][c] = ntype_cmp_map[c][NTYPE_BOOLEAN] = NTYPE_CHAR;
    ntype_cmp_map[NTYPE_BOOLEAN][NTYPE_VARCHAR] = ntype_cmp_map[NTYPE_VARCHAR][NTYPE_BOOLEAN] = NTYPE_VARCHAR;
    for (u16 n : numbers) ntype_cmp_map[NTYPE_BOOLEAN][n] = ntype_cmp_map[n][NTYPE_BOOLEAN] = n;
  }
  // 4. CASE of strings and TEXT.
  if (ini_get_value2(env, INI_CASE_TYPE_MODE) == 0)
    for (u16 c : CHARS) dtype_case_map[c][NTYPE_CLOB] = dtype_case_map[NTYPE_CLOB][c] = NTYPE_VARCHAR;
  // 5. The second cost table, narrowed in Oracle compatibility.
  std::memcpy(ntype_cpt_map2, ntype_cpt_map, sizeof ntype_cpt_map2);
  if (mode == 2) {
    for (u16 c : CHARS) {
      ntype_cpt_map2[c][NTYPE_BLOB] = NOT_CONVERTIBLE;
      ntype_cpt_map2[NTYPE_BLOB][c] = NOT_CONVERTIBLE;
    }
    ntype_cpt_map2[NTYPE_BLOB][NTYPE_CLOB] = NOT_CONVERTIBLE;
    for (u16 b : BINARIES) {
      ntype_cpt_map2[b][NTYPE_CLOB] = NOT_CONVERTIBLE;
      ntype_cpt_map2[NTYPE_CLOB][b] = NOT_CONVERTIBLE;
    }
    ntype_cpt_map2[NTYPE_CLOB][NTYPE_BLOB] = NOT_CONVERTIBLE;
  }
}
