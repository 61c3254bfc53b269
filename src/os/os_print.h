// Console output gate and the aq_ family of runtime wrappers (declared in
// qz/os.h).
//
// A library living inside an application must not write to the
// application's standard output or standard error on its own: every console
// message of the system goes through aq_printf_inner / aq_fprintf_inner,
// which stay silent on those two streams until a host calls aq_enable_print.
#pragma once

#include <cstdarg>
#include <cstdio>

#include <dirent.h>
#include <sys/types.h>

#include "os/os_types.h"
#include "qz/os.h"

// Bounded twin of aq_realpath_inner: resolves `path` into `buf` of
// `buf_size` bytes; null (errno ENAMETOOLONG) when the resolved path does
// not fit, null with errno set when it cannot be resolved.
char* aq_realpath_low(const char* path, char* buf, u32 buf_size);
