// Error stack.
#include "err/qzerr_stk.h"

void qzerr_stk_push(qzenv*, i32, const char*, i32) {}
