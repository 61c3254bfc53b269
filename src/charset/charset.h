// Character sets: code pages and the conversions between them.
#pragma once

#include "charset/code_page.h"
#include "charset/gbk_gb18030.h"
#include "charset/utf16_cnvt.h"
#include "charset/utf8_cnvt.h"
