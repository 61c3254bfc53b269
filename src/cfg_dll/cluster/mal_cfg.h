// Internals of the MAL site configuration: the process-wide record.
#pragma once

#include "qz/mal.h"

// The record, or NULL before anything made it.
mal_cfg_sys_t* mal_sys();
// The record, made zeroed on first need; NULL when memory is short.
mal_cfg_sys_t* mal_sys_make();
// The service-wide values a start gives `r` before the file is read.
void mal_set_defaults(mal_cfg_sys_t* r, ini_info* ini);
