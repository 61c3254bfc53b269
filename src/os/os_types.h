// Base types and build macros shared by every module of the library.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int8_t i8;
typedef uint8_t u8;
typedef int16_t i16;
typedef uint16_t u16;
typedef int32_t i32;
typedef uint32_t u32;
typedef int64_t i64;
typedef uint64_t u64;

// A function named by the interface: exported from libqzdpi.so with C linkage.
// Everything not marked with QZ_API stays hidden in the shared library.
#define QZ_API extern "C" __attribute__((visibility("default")))

// Branch hints for the hot paths (log switches, checks that almost never fail).
#define QZ_LIKELY(x) __builtin_expect(!!(x), 1)
#define QZ_UNLIKELY(x) __builtin_expect(!!(x), 0)

// Results of the OS layer: 1 success, 0 failure.
#define OS_TRUE 1
#define OS_FALSE 0

#define QZ_NORETURN __attribute__((noreturn))
