// The creation control record's shared helper: messages for the tool.
#pragma once

#include "qz/dbcfg.h"

namespace initctl {

// Formats a message into err_text (INIT_ERR_TEXT_SIZE bytes); NULL: dropped.
void err(char* err_text, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace initctl
