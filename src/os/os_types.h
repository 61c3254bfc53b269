// Base types and build macros shared by every module of the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qz/base.h"

// Branch hints for the hot paths (log switches, checks that almost never fail).
#define QZ_LIKELY(x) __builtin_expect(!!(x), 1)
#define QZ_UNLIKELY(x) __builtin_expect(!!(x), 0)

// Results of the OS layer: 1 success, 0 failure.
#define OS_TRUE 1
#define OS_FALSE 0

