// Code-page ids, their names and the byte width of one character: declared
// in qz/charset.h, which other modules may include directly.
#pragma once

#include "charset/charset.h"
