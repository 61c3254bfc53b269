// In-memory LOB locators of string values: the absent markers of the
// locator's extension.
#include <cstring>

#include "calc/qzrd.h"
#include "op/nstr.h"

namespace {
constexpr u8 LOB_KIND_NO_TAIL = 4;  // a locator kind without the 8-byte tail
}  // namespace

QZ_API void nstr_lob_fill_extend_data_invalid(u8* locator) {
  std::memset(locator + NSTR_LOB_EXT_ID, 0xFF, 4);
  std::memset(locator + NSTR_LOB_EXT_NO, 0xFF, 2);
  qzrd_to_bin(qzrd_undef_create(), locator + NSTR_LOB_EXT_ROWID);
  if (locator[NSTR_LOB_KIND] != LOB_KIND_NO_TAIL) std::memset(locator + NSTR_LOB_EXT_TAIL, 0, 8);
}
