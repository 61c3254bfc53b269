// The service seam of the parameter-file code, empty until a host (or a
// test) fills it, and the system-page-loaded flag.
#include "cfg_dll/ini_svc.h"

ini_svc g_ini_svc = {};
i32 global_sysinfo_load = 0;
