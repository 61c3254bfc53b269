// Per-session error stack (declared in qz/err.h) and the bounded decoder
// of its wire form that the library and the fuzz target call.
#pragma once

#include "err/qzerr.h"

// Pushes the entries of the wire form buf[0..len) onto the context's stack
// when flag is not 0, as qzerr_stk_push_ex; a count or length that runs
// past len stops at the last whole entry, and nothing is read past len.
void qzerr_stk_push_ex_low(qzenv* env, const u8* buf, u32 len, i32 flag);
