// Storage kinds of paths and handles, and the OS layer's connections to the
// ASM and DFS back-ends.
#include "os/os_file_backend.h"

#include <cstring>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "os/os_file_internal.h"

namespace {

// Default of the login word; a host replaces it with os_asm_set_login_word.
constexpr char DEFAULT_LOGIN_WORD[] = "qzasmos";
// Holds at most 128 characters and the terminator. os_asm_connect gets it for both of its login
// arguments, so a new word takes effect at the next os_asm_env_init.
char g_login_word[129] = "qzasmos";

// Raw-device character devices have this major number.
constexpr unsigned RAW_CHAR_MAJOR = 162;

// Any block device is raw; a character device also needs a non-zero minor number. Character device
// 162:1 is raw, while 162:0 and 1:3 are normal.
i32 kind_of_mode(mode_t mode, dev_t rdev) {
  if (S_ISBLK(mode)) return OS_FILE_KIND_RAW;
  if (S_ISCHR(mode) && major(rdev) == RAW_CHAR_MAJOR && minor(rdev) != 0) return OS_FILE_KIND_RAW;
  return OS_FILE_KIND_NORMAL;
}

// Fields of the back-end's connection record by interface version.
bool asm_rec_connected(void* conn) {
  // The test is strictly greater, so a version equal to OS_ASM_VERSION_V3 still reads the v2
  // layout. The version must not change while a record of the other layout is in use.
  if (os_asm_sys_version > OS_ASM_VERSION_V3) return static_cast<os_asm_conn_v3*>(conn)->connected != 0;
  return static_cast<os_asm_conn_v2*>(conn)->connected != 0;
}

// The host text is not copied: it can be read only until the record is freed.
void asm_rec_peer(void* conn, i32* comm_port, const char** host, i32* port) {
  if (os_asm_sys_version > OS_ASM_VERSION_V3) {
    auto* r = static_cast<os_asm_conn_v3*>(conn);
    *comm_port = r->comm_port;
    *host = r->host;
    *port = r->port;
  } else {
    auto* r = static_cast<os_asm_conn_v2*>(conn);
    *comm_port = r->comm_port;
    *host = r->host;
    *port = r->port;
  }
}

// Releases what a failed start left: the connection record, the back-end's
// process-wide state and the connection variable.
void asm_start_undo(void* conn) {
  // The record goes first, while the back-end's process-wide state still exists. A null conn means
  // the start failed before a record was allocated.
  if (conn != nullptr && os_asm_free_con != nullptr) os_asm_free_con(conn);
  if (os_asm_sys_deinit != nullptr) os_asm_sys_deinit();
  global_os_var.asm_conn = nullptr;
}

void asm_start_failed(const char* step, i32 code, const char* text) {
  OS_CONSOLE("os_asm_env_init->g_os_asm_func.%s: [CODE:%d] %s\n", step, code, text);
  OS_ELOG(EL_ERROR, "os_asm_env_init->g_os_asm_func.%s: [CODE:%d] %s", step, code, text);
}

}  // namespace

// A null or empty word restores the default; a longer word than the buffer holds is cut.
void os_asm_set_login_word(const char* word) {
  const char* w = (word != nullptr && word[0] != '\0') ? word : DEFAULT_LOGIN_WORD;
  aq_strcpy_inner(g_login_word, sizeof g_login_word, w);
}

// ---- kinds -----------------------------------------------------------------

i32 os_file_path_is_asm(const char* path) { return path != nullptr && path[0] == '+'; }

// Reading path[1] stays inside the string, because path[0] is known not to be the terminator.
// "$/a" is a DFS path, "$a" is not.
i32 os_file_path_is_dfs(const char* path) { return path != nullptr && path[0] == '$' && path[1] == '/'; }

// The prefixes are tested first, so back-end paths never reach stat. A null path or one that stat
// cannot find, such as a file yet to be created, counts as normal.
i32 os_file_type_via_path(const char* path) {
  if (os_file_path_is_asm(path)) return OS_FILE_KIND_ASM;
  if (os_file_path_is_dfs(path)) return OS_FILE_KIND_DFS;
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) return OS_FILE_KIND_NORMAL;
  return kind_of_mode(st.st_mode, st.st_rdev);
}

// The order matters: -1 must be caught before the test for negative handles, and those before the
// DFS bit, since -2 (0xFFFFFFFE) has bit 30 set as well.
i32 os_file_type_via_id(os_handle h) {
  if (h == OS_HANDLE_INVALID) return OS_FILE_KIND_NONE;
  if (h < 0) return OS_FILE_KIND_ASM;
  if ((h & OS_DFS_HANDLE_BIT) != 0) return OS_FILE_KIND_DFS;
  struct stat st;
  if (g_os_sysfn.fstat(h, &st) != 0) return OS_FILE_KIND_NORMAL;
  return kind_of_mode(st.st_mode, st.st_rdev);
}

// ---- ASM connection ------------------------------------------------------------

i32 os_asm_env_init(const char* host, u16 port, i32 node, i32 value4, u32 version, i32 value6, i32 value7,
                    os_asm_sys_init_fn init_old, os_asm_sys_init_fn init_new, os_asm_sys_init_ex_fn init_ext,
                    char* text, i32* text_len) {
  static i32 no_len = 0;
  static char no_text[OS_ASM_TEXT_SIZE];
  if (text == nullptr || text_len == nullptr) {
    text = no_text;
    no_len = OS_ASM_TEXT_SIZE - 1;
    text_len = &no_len;
  }
  const i32 text_cap = *text_len;  // the caller's room, before any back-end call changes it
  // A repeated call drops the previous connection before the version below changes, because the
  // version decides how a record is read.
  if (global_os_var.asm_conn != nullptr) {
    if (os_asm_free_con != nullptr) os_asm_free_con(global_os_var.asm_conn);
    global_os_var.asm_conn = nullptr;
  }
  os_asm_sys_version = version;
  if (host == nullptr) host = "";

  i32 code;
  // Only the extended function receives value4 and value7; without it, newer versions fall back to
  // init_new.
  if (version <= OS_ASM_VERSION_V3)
    code = init_old != nullptr ? init_old(text, text_len, node) : -1;
  else if (init_ext != nullptr)
    code = init_ext(node, value4, value7, text, text_len);
  else
    code = init_new != nullptr ? init_new(text, text_len, node) : -1;
  if (code < 0) {
    asm_start_failed("os_asm_sys_init", code, text);
    asm_start_undo(nullptr);
    return code;
  }

  void* conn = nullptr;
  code = os_asm_alloc_con != nullptr ? os_asm_alloc_con(&conn, text, text_len) : -1;
  // A non-negative code without a record becomes -1, so the caller cannot take it for success. A
  // record returned along with an error is still freed.
  if (code < 0 || conn == nullptr) {
    if (code >= 0) code = -1;
    asm_start_failed("os_asm_alloc_con", code, text);
    asm_start_undo(conn);
    return code;
  }

  if (node != -1 && version <= OS_ASM_VERSION_V3) static_cast<os_asm_conn_v2*>(conn)->mode = 2;
  code = os_asm_connect != nullptr
             ? os_asm_connect(conn, g_login_word, g_login_word, host, port, &global_os_var.asm_local, text, text_len)
             : -1;
  if (code < 0) {
    // The caller sees one replacement code and message for both login errors; the event keeps the
    // back-end's own code.
    if (code == EC_INVALID_USERNAME_OR_PASSWORD || code == EC_INVALID_USER_NAME) {
      OS_EVENT(ELOG_EVENT_ASM_REMOTE_REFUSED, 3, EL_ERROR,
               "Connect to qzasmsvr(%s:%d) failed with code %d, target qzasmsvr is nonlocal, please check if dcr "
               "path and dcr seqno configured right.",
               host, static_cast<i32>(port), code);
      // text_cap leaves out the terminator, so 99 gives a size of 100. snprintf returns the uncut
      // length: with n = 150 the reported length is 99. A negative capacity leaves room for the
      // terminator alone.
      i32 cap = text_cap >= 0 ? text_cap + 1 : 1;
      if (cap > OS_ASM_TEXT_SIZE) cap = OS_ASM_TEXT_SIZE;
      i32 n = snprintf(text, static_cast<size_t>(cap),
                       "Connect to qzasmsvr(%s:%d) failed with code %d, target qzasmsvr is nonlocal, please check "
                       "if dcr path and dcr seqno configured right.",
                       host, static_cast<i32>(port), code);
      *text_len = n < cap ? n : cap - 1;
      code = EC_CONNECT_REMOTE_ASMSVR_IS_NOT_ALLOWED;
    } else {
      OS_EVENT(ELOG_EVENT_ASM_CONNECT_FAILED, 4, EL_ERROR, "Connect to qzasmsvr(%s:%d) failed, code:%d, desc:%s.", host,
               static_cast<i32>(port), code, text);
    }
    asm_start_undo(conn);
    return code;
  }

  global_os_var.asm_conn = conn;
  i32 comm_port = 0, peer_port = 0;
  const char* peer_host = "";
  asm_rec_peer(conn, &comm_port, &peer_host, &peer_port);
  OS_ELOG(EL_INFO, "os_asm_env_init success(dest host:%s, dest port:%d), conn info: comm port:%d, host:%s, port:%d",
          host, static_cast<i32>(port), comm_port, peer_host, peer_port);
  // value6 has no effect for versions above V3.
  if (version <= OS_ASM_VERSION_V3) static_cast<os_asm_conn_v2*>(conn)->stored_value = value6;
  // This query is optional and its result is not checked, so it cannot fail the start. Two of its
  // outputs are kept.
  if (os_get_asmapi_sys_info != nullptr) {
    u32 dropped[4] = {};
    os_get_asmapi_sys_info(0, &global_os_var.asm_sys_info[0], &global_os_var.asm_sys_info[1], &dropped[0],
                           &dropped[1], &dropped[2], &dropped[3], 0, 0, text, text_len);
  }
  return 0;
}

// Without a connection nothing is called, so a second call has no effect.
void os_asm_env_deinit(void) {
  if (global_os_var.asm_conn == nullptr) return;
  if (os_asm_free_con != nullptr) os_asm_free_con(global_os_var.asm_conn);
  if (os_asm_sys_deinit != nullptr) os_asm_sys_deinit();
  global_os_var.asm_conn = nullptr;
}

// Does not free the record it replaces. The new one will be freed by os_asm_env_deinit or the next
// os_asm_env_init, and its layout must match os_asm_sys_version.
void os_asm_conn_set(void* conn) { global_os_var.asm_conn = conn; }

// On a 0 return neither output has been written.
i32 os_var_get_asmsvr_info_low(char* host, u32 host_size, u16* port) {
  const void* conn = global_os_var.asm_conn;
  if (conn == nullptr || host == nullptr || host_size == 0 || port == nullptr) return 0;
  const char* text;
  if (os_asm_sys_version > OS_ASM_VERSION_V3) {
    auto* c = static_cast<const os_asm_conn_v3*>(conn);
    text = c->host;
    *port = c->port;
  } else {
    auto* c = static_cast<const os_asm_conn_v2*>(conn);
    text = c->host;
    *port = c->port;
  }
  // The record's field bounds the read as well as the caller's buffer.
  aq_strcpy_inner(host, host_size < OS_DFS_NAME_SIZE ? host_size : OS_DFS_NAME_SIZE, text);
  return 1;
}

// The caller's buffer must hold OS_ASMSVR_HOST_SIZE bytes, as no size is passed.
i32 os_var_get_asmsvr_info(char* host, u16* port) {
  return os_var_get_asmsvr_info_low(host, OS_ASMSVR_HOST_SIZE, port);
}

i32 os_asm_conn_is_null(void) { return global_os_var.asm_conn == nullptr; }

// Having no connection counts as local.
i32 os_asm_con_is_local(void) { return global_os_var.asm_conn == nullptr ? 1 : global_os_var.asm_local; }

// The record's flag alone is not enough: the back-end must confirm it, and without a registered
// check the answer is 0.
i32 os_asm_conn_connected(void) {
  void* conn = global_os_var.asm_conn;
  if (conn == nullptr || !asm_rec_connected(conn)) return 0;
  if (os_asm_conn_check == nullptr) return 0;
  os_asm_err e;
  return os_asm_conn_check(conn, e.text, &e.code, os_asm_sys_version) >= 0;
}

u32 os_asm_sys_ver_get(void) { return os_asm_sys_version; }

void os_asm_sys_ver_set(u32 version) { os_asm_sys_version = version; }

// ---- DFS connection ------------------------------------------------------------

i32 os_dfs_env_init(u16 n_server, const char (*names)[OS_DFS_NAME_SIZE], const u16* ports, u16 n_copy, i64 value5,
                    i64 value6, i64 value7, i64 value8, i64 value9, i64 value10, i64 value11) {
  global_os_var.n_copy = n_copy;
  const char* step = "os_dfs_sys_init";
  i32 code = os_dfs_sys_init != nullptr
                 ? os_dfs_sys_init(value10, value11, value5, value6, value7, value8, &global_os_var.dfs_sys_info,
                                   global_os_var.page_size, value9)
                 : -1;
  if (code >= 0) {
    step = "os_dfs_connect";
    void* conn = nullptr;
    code = os_dfs_connect != nullptr ? os_dfs_connect(&conn, n_server, names, ports, 0) : -1;
    if (code >= 0) {
      global_os_var.dfs_conn = conn;
      return 0;
    }
  }
  // The servers are connected as one list, so a failure is logged once for each of them with the
  // same code.
  for (u16 i = 0; i < n_server && names != nullptr && ports != nullptr; i++)
    OS_ELOG(EL_ERROR, "os_dfs_env_init->g_os_dfs_func.%s(%s,%d): [CODE:%d]", step, names[i],
            static_cast<i32>(ports[i]), code);
  global_os_var.dfs_conn = nullptr;
  if (os_dfs_sys_deinit != nullptr) os_dfs_sys_deinit();
  return code;
}

// Unlike the ASM counterpart, this shuts the back-end down even when no connection exists.
void os_dfs_env_deinit(void) {
  if (global_os_var.dfs_conn != nullptr) {
    if (os_dfs_free_con != nullptr) os_dfs_free_con(global_os_var.dfs_conn);
    global_os_var.dfs_conn = nullptr;
  }
  if (os_dfs_sys_deinit != nullptr) os_dfs_sys_deinit();
}

// Logs an error when the connection is missing, so it is not a silent probe like
// os_asm_conn_is_null.
i32 os_dfs_conn_is_null(void) {
  if (global_os_var.dfs_conn != nullptr) return 0;
  OS_ELOG(EL_ERROR, "VUZE connection not exist, please check startup arguments");
  return 1;
}
