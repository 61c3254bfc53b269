// Event-log writers.  Minimal form: the log is off until a host enables it.
#include "elog/elog.h"

i32 g_elog_enabled = 0;

void elog_report_ex(i32, const char*, ...) {}
void elog_report_ex2(i32, const char*, ...) {}
void elog_report_ex3(i32, const char*, const char*, ...) {}
void elog_report_ex4(i32, const char*, ...) {}
void elog_report_print(i32, const char*, ...) {}
void elog_st_report(i32, i32, ...) {}
void elog_st_report_print(i32, i32, ...) {}
void elog_st_report_func_ex(i32, const char*, i32, ...) {}
void elog_report_dlerror(const char*) {}
