// Local code pages to and from UTF-8: declared in qz/charset.h, which other
// modules may include directly.
#pragma once

#include "charset/charset.h"
