// Function codes of server statement types.
#pragma once

#include "qz/base.h"

// Function code (0..99) of a server statement type word (128..275), 0
// outside the map.
i16 dpi_sqlret2fcode(u16 type);
