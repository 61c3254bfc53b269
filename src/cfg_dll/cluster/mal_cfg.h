// Internals of the MAL site configuration: the process-wide record.
#pragma once

#include "qz/mal.h"

extern mal_cfg_sys_t mal_cfg_sys;
