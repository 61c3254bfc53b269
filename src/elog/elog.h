// Event log (declared in qz/elog.h): the operational log of every program
// built on the common code, and the inline first test of its writers.
//
// The log is off until a host configures it with elog_dll_var_init.  The
// client library never does: there every writer returns after one flag
// test, which the macros below make inline, so a report while the log is
// off is one predictable branch and its arguments are not even evaluated.
#pragma once

#include <cstdarg>

#include "os/os_types.h"
#include "qz/elog.h"
#include "qz/errcodes.h"

// Numbered events the library writes itself (rows of elog_arr).
#define ELOG_EVENT_CALL_FAILED_NAMES 58   // "%s failed! src_name: %s, dest_name: %s, err_code[%d]%s"
#define ELOG_EVENT_ASM_REMOTE_REFUSED 101 // "Connect to qzasmsvr(%s:%d) failed with code %d, target ... nonlocal ..."
#define ELOG_EVENT_ASM_CONNECT_FAILED 102 // "Connect to qzasmsvr(%s:%d) failed, code:%d, desc:%s."
#define ELOG_EVENT_QZX_INFO 151           // "[!!!QZX INFO!!!]%s%s"
#define ELOG_EVENT_CALL_FAILED 289        // "%s failed! code = %d"
#define ELOG_EVENT_SHUTDOWN_ABORT 316     // "[for zel]SYSTEM SHUTDOWN ABORT."
#define ELOG_EVENT_THREAD_CREATE_FAILED 318  // "Fail to create thread %s errno:%d"
#define ELOG_EVENT_IO_HALT 377            // "%s %s error! cause sys halt. errno: %d, ..."
#define ELOG_EVENT_HALT_CODE 617          // "code = %d, qz_sys_halt now!!!"
#define ELOG_EVENT_ASM_IO_FAILED 623      // "os_asm_io_low %s error! handle: 0x%x, ..."
#define ELOG_EVENT_ASM_OUT_OF_SPACE 624   // "ASM disk may be out of space, please check and try again."
#define ELOG_EVENT_IO_BUFFER 630          // "cannot allocate buffer for IO"
#define ELOG_EVENT_CALL_ERRNO 679         // "failed to invoke function[%s], errno[%d]"

// The writers' own first test, inline at every call: with the log off
// nothing else runs.  (A function name in parentheses, or taken without a
// call, reaches the function itself.)
#define QZ_ELOG_ON() QZ_UNLIKELY(global_elog_var.enabled != 0)
#define elog_report_ex(...) (QZ_ELOG_ON() ? elog_report_ex(__VA_ARGS__) : (void)0)
#define elog_report_ex2(...) (QZ_ELOG_ON() ? elog_report_ex2(__VA_ARGS__) : (void)0)
#define elog_report_ex3(...) (QZ_ELOG_ON() ? elog_report_ex3(__VA_ARGS__) : (void)0)
#define elog_report_ex4(...) (QZ_ELOG_ON() ? elog_report_ex4(__VA_ARGS__) : (void)0)
#define elog_report_print(...) (QZ_ELOG_ON() ? elog_report_print(__VA_ARGS__) : (void)0)
#define elog_st_report(...) (QZ_ELOG_ON() ? elog_st_report(__VA_ARGS__) : (void)0)
#define elog_st_report_print(...) (QZ_ELOG_ON() ? elog_st_report_print(__VA_ARGS__) : (void)0)
#define elog_st_report_func_ex(...) (QZ_ELOG_ON() ? elog_st_report_func_ex(__VA_ARGS__) : (void)0)
#define elog_st_report_cn(...) (QZ_ELOG_ON() ? elog_st_report_cn(__VA_ARGS__) : (void)0)
#define elog_info_report(...) (QZ_ELOG_ON() ? elog_info_report(__VA_ARGS__) : (void)0)
#define elog_report_for_qzx(...) (QZ_ELOG_ON() ? elog_report_for_qzx(__VA_ARGS__) : (void)0)
#define elog_report_dlerror(...) (QZ_ELOG_ON() ? elog_report_dlerror(__VA_ARGS__) : (void)0)
