// Internal helpers shared by the catalogue and the error stack (not exported).
#pragma once

#include "err/qzerr.h"

namespace qz_err {

// The language the catalogue was loaded for (English before loading).
i32 process_lang();
// A row whose texts are still to come counts as having no row of its own.
bool row_has_text(const qzerr_inf* row);
// The row of the code itself, without falling back to -2; null when none
// or before loading.
qzerr_inf* own_row(i32 code);

}  // namespace qz_err
