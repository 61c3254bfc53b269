// Decimal conversions with machine integers, floating point, the 160-bit
// nibble form, binary column forms, the extended sequence form and
// intervals.  Declared in include/qz/xdec.h; this header brings the
// interval records they fill.
#pragma once

#include "calc/qztime_interval.h"
#include "calc/xdec.h"
