// File handles, storage kinds and the shared-storage back-ends (declared in
// qz/os.h), and the handle tests the file layer uses inline.
//
// One 32-bit handle type serves three kinds of storage:
//   -1                          no file (failed open or create)
//   any other negative value    a handle of the ASM back-end
//   non-negative, bit 30 set    a handle of the DFS back-end
//   any other non-negative      an operating-system descriptor
// The back-ends are a host's; the client library registers nothing, so its
// ASM and DFS connections stay empty and every operation on such a path
// fails at the connection test without calling anything.
#pragma once

#include "os/os_types.h"
#include "qz/errcodes.h"
#include "qz/os.h"

inline bool os_handle_is_asm(os_handle h) { return h < -1; }
inline bool os_handle_is_dfs(os_handle h) { return h >= 0 && (h & OS_DFS_HANDLE_BIT) != 0; }
inline bool os_handle_is_local(os_handle h) { return h >= 0 && (h & OS_DFS_HANDLE_BIT) == 0; }

// An ASM code that says the connection to the server is gone.
inline bool os_asm_conn_lost(i32 code) { return code == EC_CONNECTION_EXCEPTION || code == EC_CONNECTION_LOST; }

// Bounded twin of os_var_get_asmsvr_info: the host text is cut to
// host_size - 1 characters (and to the record's field) and terminated.
i32 os_var_get_asmsvr_info_low(char* host, u32 host_size, u16* port);
