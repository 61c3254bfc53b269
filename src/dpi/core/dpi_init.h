// Library start and stop (reference counted, serialised by one spin
// interlock), and the thin mutex and reader-writer lock wrappers the
// client core uses.  Mutex failures follow the OS layer's convention: a
// dead owner is noted and the mutex made consistent; any other failure to
// enter halts.
#pragma once

#include "qz/base.h"
#include "qz/os.h"

struct dpi_diag;

// Public start and stop (declared in qzdpi.h): dpi_init, dpi_deinit.
void dpi_init_low(void);
void dpi_deinit_low(void);
void dpi_init_enter(void);
void dpi_init_leave(void);
i32 dpi_init_n_fix_inc(void);
i32 dpi_init_n_fix_dec(void);
// Start on demand: 0 when the library runs (no reference taken when it
// already did), -1 when it cannot be started.
i32 dpi_module_init(void);
i32 dpi_module_deinit(void);
// IPV6_ZID_FLAG and IPV6_ZID of the client service file.
void dpi_read_cfg_ipv6_zid_flag(i32* flag, char* zid);

// Create a process-private / process-shared mutex through the allocation
// tracking: 1, or 0 after adding -70106 with the system's text to diag
// (when given).
i32 dpi_create_mutex_low(os_mutex2* mutex, dpi_diag* diag, i32 lang, i32 code);
i32 dpi_create_shared_mutex_low(os_shared_mutex* mutex, dpi_diag* diag, i32 lang, i32 code);
inline void dpi_mutex_enter(os_mutex2* mutex) { os_mutex2_enter(mutex); }
inline void dpi_mutex_exit(os_mutex2* mutex) { os_mutex2_exit(mutex); }
// Enter and leave a process-shared mutex by the same convention.
void dpi_shared_mutex_enter(os_shared_mutex* mutex);
void dpi_shared_mutex_exit(os_shared_mutex* mutex);

void dpi_init_rw_lock(os_rwlock* lock);
// The same lock with its writers served first: readers that come while a
// writer waits wait behind it, so that a writer never starves behind
// readers that keep coming (the system's default lets them in).  Only for
// a lock that no thread takes shared twice (a second shared take behind a
// waiting writer would wait for ever).
void dpi_init_rw_lock_writer_first(os_rwlock* lock);
void dpi_deinit_rw_lock(os_rwlock* lock);
void dpi_rw_lock_r(os_rwlock* lock);
void dpi_rw_unlock_r(os_rwlock* lock);
void dpi_rw_lock_w(os_rwlock* lock);
void dpi_rw_unlock_w(os_rwlock* lock);

// The column-encryption caches' start and stop (the room table's unless
// replaced; NULL restores them): a start that answers 0 makes the library
// start fail.  A seam for the start tests.
typedef i32 (*dpi_fenc_init_fn)(void);
typedef void (*dpi_fenc_deinit_fn)(void);
void dpi_set_fenc_hooks(dpi_fenc_init_fn init, dpi_fenc_deinit_fn deinit);
