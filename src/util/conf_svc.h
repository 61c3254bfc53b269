// The client service file qz_svc.conf (declared in qz/util.h): the
// internals the reader and the tests share.
#pragma once

#include "os/os_types.h"
#include "qz/util.h"

// Presets every field of a settings record to its sentinel (owns nothing after).
void conf_init_svc_conf(conf_svc_conf* svc_conf);

// Directory of the fallback service file ("/etc"); tests point it elsewhere.
void conf_svc_set_sys_dir(const char* dir);
