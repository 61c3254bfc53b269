// Per-session error stack: the common code reports each error it meets,
// with the reporting function's name.  Pushing records nothing until the
// error-message catalogue is loaded (never, in the client library).
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"

// Source type of errors pushed by the database's own code.
#define QZERR_TYPE_QZ 5

QZ_API void qzerr_stk_push(qzenv* env, i32 code, const char* func, i32 level);
