// The BFILE handle behind an application's pointer slot, shared by the
// BFILE conversions of both directions.
#pragma once

#include "dpi/conv/dpi_bfile_rec.h"

// The live BFILE handle whose pointer the slot holds, or NULL.
dpi_bfile* dpi_bfile_of_slot(const void* slot);
