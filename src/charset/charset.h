// Character sets: code pages and the conversions between them.  Every
// declaration is public (qz/charset.h); code_page.h and utf8_cnvt.h remain
// for the modules that include the module by those names.
#pragma once

#include "os/os_types.h"
#include "qz/charset.h"
