/*
 * qz/base.h - base types and declaration macros shared by every public
 * header of libqzdpi.
 *
 * Conventions of the common code, stated once for all of include/qz/:
 *
 *  - Return codes.  Unless a declaration says otherwise, the OS layer
 *    (os_*) returns 1 for success and 0 for failure; every other family
 *    returns 0 for success, a negative code of the error catalogue for an
 *    error and a positive code for a warning (qz/errcodes.h names them all,
 *    for example EC_SERVER_IS_OUT_OF_MEMORY, -503).
 *  - Memory.  Out of memory is a return code (-503 or the code the
 *    declaration names) or a NULL result; the library never ends or unwinds
 *    its host for it.  Memory a call hands out belongs to the heap, pool or
 *    memory object it was taken from, unless the declaration says the
 *    caller frees it.
 *  - Halts.  A few conditions cannot be survived (a mutex that can no
 *    longer be entered or left, corrupt allocator words); the declarations
 *    that can end the process through qz_sys_halt say so with "Halts".
 *  - Threads.  Calls on distinct objects may run on any threads at once;
 *    calls on one object need the caller's serialisation unless the
 *    declaration says the call is thread-safe.
 *  - Text.  char texts are NUL-terminated unless a length travels with
 *    them; lengths are in bytes.
 */
#ifndef QZ_BASE_H
#define QZ_BASE_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

typedef int8_t i8;
typedef uint8_t u8;
typedef int16_t i16;
typedef uint16_t u16;
typedef int32_t i32;
typedef uint32_t u32;
typedef int64_t i64;
typedef uint64_t u64;

#ifdef __cplusplus
#define QZ_BEGIN_DECLS extern "C" {
#define QZ_END_DECLS }
#define QZ_EXTERN_C extern "C"
#else
#define QZ_BEGIN_DECLS
#define QZ_END_DECLS
#define QZ_EXTERN_C extern
#endif

/* Declares (and, on a definition, defines) a function exported under its
 * own C name.  Every name so marked is listed in src/exports.txt. */
#define QZ_API QZ_EXTERN_C __attribute__((visibility("default")))

/* Declares an exported data object.  The definition in the library is
 * written QZ_DATA type name = ...; */
#define QZ_API_DATA QZ_EXTERN_C __attribute__((visibility("default")))
#ifdef __cplusplus
#define QZ_DATA extern "C" __attribute__((visibility("default")))
#endif

#define QZ_NORETURN __attribute__((noreturn))

#endif /* QZ_BASE_H */
