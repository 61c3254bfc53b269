// Seam to the host-side services the parameter accessors consult: session
// values, tenant copies, values kept on a session or connection, the
// control file and the registry-daemon file.  Those modules come with a
// host; until then every service answers "none" (a NULL entry), which is
// also what the client library needs.  Tests install fakes.
#pragma once

#include "os/os_types.h"

struct qzenv;

// A tenant's copy of one parameter; the getters read the field of the
// row's value type (the integer through its low 32 bits).
struct ini_tenant_node {
  i64 ival;
  double dval;
  const char* text;
};

// Values a session or its connection may hold (ini_seam::env_value).
enum ini_env_item : u32 {
  INI_ENV_SESS_STRICT_TABLES = 0,  // the session's MySQL strictness bits
  INI_ENV_CONN_STRICT_TABLES = 1,  // the connection's
  INI_ENV_SESS_PARALLEL_POLICY = 2,
  INI_ENV_CONN_PARALLEL_POLICY = 3,
  INI_ENV_MONITOR_SQL_EXEC = 4,    // the session's MONITOR_SQL_EXEC
  INI_ENV_PRESEARCH_UNUSABLE = 5,  // 1: the connection forbids plan presearch
  INI_ENV_RECORD_VALUES = 6,       // 1: the optimizer block takes CALC_AS_DECIMAL from the record
};

struct ini_seam {
  // 1 and the session's own value of a session row, or 0.
  i32 (*sess_value)(qzenv* env, void* session, u32 index, i32* out);
  // The session's pre-set check switch: non-zero skips host hook 29 when a
  // session value is set by name (absent: the hook runs when it is set).
  i32 (*sess_pre_set_off)(void* session);
  // 1 and the tenant id of the session's tenant context, or 0 when the
  // session carries none.
  i32 (*sess_tenant_id)(void* session, u16* id);
  // 1 and the tenant node of (env, index, copy: 1 file, 2 current), or 0.
  i32 (*tenant_node)(qzenv* env, u32 index, u32 copy, ini_tenant_node* out);
  // 1 and the value the environment holds for the item, or 0.
  i32 (*env_value)(qzenv* env, u32 item, i32* out);
  // Control file: read the database version (0 or a negative code) and
  // store a new one durably (0 or a negative code).
  i32 (*ctl_db_version_get)(qzenv* env, u32* version);
  i32 (*ctl_db_version_set)(qzenv* env, u32 version);
  // Registry-daemon file: read yet, an integer key, a text key.
  i32 (*dcr_cfg_inited)(void);
  i32 (*dcr_cfg_value)(u32 key);
  const char* (*dcr_cfg_str_value)(u32 key);
};

extern ini_seam g_ini_seam;

// Keys of the registry-daemon file read here.
#define QZDCR_KEY_PATH 88u
#define QZDCR_KEY_SEQNO 90u
#define QZDCR_KEY_ASM_PORT 107u

// Reads through the seam (0 when the service is absent).  The tenant read
// asks the environment's tenant copy when no test or host replaced it.
bool ini_seam_env_value(qzenv* env, u32 item, i32* out);
bool ini_seam_tenant_node(qzenv* env, u32 index, u32 copy, ini_tenant_node* out);

// The look-up of a row's node in the environment's tenant copy (kind 1
// file value, else current value); false when there is no copy or node.
bool ini_tenant_env_node(qzenv* env, u32 index, u32 kind, ini_tenant_node* out);
