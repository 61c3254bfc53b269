// Seam to the services of the database configuration, cluster and
// registry modules that the parameter-file code calls: the archive
// configuration's RAFT member count, and the section and key handlers of
// every other configuration file.  Those modules come with a host; until
// one fills the table every entry is NULL, and each caller documents what
// an absent service means (no RAFT member; a file type without handlers is
// refused).  Tests install recording fakes.
#pragma once

#include "os/os_types.h"

struct qzenv;
struct cfg_write_io;

// Handlers of one file type of the sectioned reader.  `target` is the
// caller's record, `path` the file's path; `cur` is the object the last
// section header created (NULL before the first section) and `*out`
// receives the object a section header creates.  Each answers 0 or a
// negative code that ends the read.
struct ini_other_handlers {
  i32 (*section)(qzenv* env, void* target, const char* name, void** out, const char* path);
  i32 (*key)(qzenv* env, void* target, void* cur, const char* key, const char* value, const char* path);
};

// Handlers of the two monitor files: group and instance sections.
struct ini_mon_handlers {
  i32 (*grp_create)(qzenv* env, void* target, const char* name, void** out, const char* path);
  i32 (*grp_add)(qzenv* env, void* target, void* grp, const char* key, const char* value);
  i32 (*inst_create)(qzenv* env, void* target, const char* name, void** out, const char* path);
  i32 (*inst_add)(qzenv* env, void* target, void* inst, const char* key, const char* value);
};

// The network-server file's section creates a server and a user.
struct ini_netsvr_handlers {
  i32 (*create)(qzenv* env, void* target, const char* name, void** server, void** user);
  i32 (*add)(qzenv* env, void* target, void* server, void* user, const char* key, const char* value);
};

#define INI_OTHER_TYPE_MAX 32u

// What the start-up adjustment takes from the control file: its header
// words and the entry of the system file (tablespace 0, file 0).
struct ini_ctl_sys {
  u32 global_version;
  u32 db_version;
  u32 pseg_version;
  u32 n_nodes;
  u32 upgrade_stage;
  u32 ctl_word;
  i32 has_system;   // 0: the control file has no system-file entry
  char path[257];
  char mirror[257];
};

// What the NULL-concatenation rule reads from the server's records.
struct ini_str_null_src {
  // 0: an object (the one given or the session's attached one), 1: no
  // object but the session's environment carries a parameter record, 2:
  // neither (the session's own values apply).
  u32 kind;
  i32 excluded;   // kind 0: an exclusion flag of the object's descriptor is set
  u32 str_null;   // kinds 0 and 1: the record's STR_NULL_OPS_COMPATIBLE
  u32 compat;     // kind 0: the object's own COMPATIBLE_MODE
};

struct ini_svc {
  // Members of the archive configuration's RAFT group (low 16 bits count).
  u32 (*arch_raft_cnt)(void);
  // Archive destinations by type: SYNC, ASYNC, REALTIME, TIMELY.
  u32 (*arch_dest_cnt)(u32 kind);
  // The SQL-log configuration's mask.
  u32 (*sqllog_mask)(void);
  // 1 when an external crypto plug-in of that name provides random
  // generation.
  i32 (*random_crypto)(const char* name);
  // The operating system's release text (uname); NULL: unknown.
  const char* (*os_release)(void);
  // Control files: register the database's and the temporary database's.
  void (*ctl_add_file)(const char* path, i32 flag);
  void (*temp_ctl_add_file)(const char* path);
  // Start-up steps of the configuration modules (each 0 or a negative
  // code) and their teardown.
  i32 (*timer_init)(qzenv* env, i32 flag);
  i32 (*timer_check)(qzenv* env);
  void (*mal_pre_init)(void);
  i32 (*mal_init)(qzenv* env);
  i32 (*thrd_init)(qzenv* env);
  i32 (*arch_init)(qzenv* env, i32 flag);
  void (*mpp_clear)(void);
  i32 (*mpp_init)(void);
  i32 (*mp_init)(qzenv* env);
  void (*arch_destroy)(void);
  void (*timer_destroy)(void);
  void (*mal_destroy)(void);
  // The control-file registry: its paths in order (at most `max`), count.
  u32 (*ctl_paths)(const char** out, u32 max);
  // The control record's header words and system-file entry (0 or a
  // negative code); absent: no control record (-124).
  i32 (*ctl_sys_info)(qzenv* env, ini_ctl_sys* out);
  // The server key from the control file's key store, opened with the key
  // material of a key file (`material`, `len` bytes): 0 and the key in
  // `key` (*key_len: its capacity in, the key's length out), or a negative
  // code; absent: no key store.
  i32 (*ctl_svr_key)(qzenv* env, const u8* material, u32 len, u8* key, u32* key_len);
  // The server's object, session and environment records as the
  // NULL-concatenation rule reads them: 0 with `out` filled, or a negative
  // code; absent: the rule cannot be decided.
  i32 (*str_null_src)(void* object, void* session, ini_str_null_src* out);
  // Handlers of the plain sectioned file types, by file-type code.
  ini_other_handlers other[INI_OTHER_TYPE_MAX];
  ini_mon_handlers monitor;     // qzmonitor.ini
  ini_mon_handlers grpmon;      // qzgrpmon.ini
  ini_netsvr_handlers netsvr;   // qznetsvr.ini
};

// File operations of the whole-file rewrite, POSIX unless a test replaces
// one to fail a step.  Each answers as its POSIX call.
struct ini_io {
  int (*open)(const char* path, int flags, unsigned mode);
  long (*write)(int fd, const void* buf, unsigned long len);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
};

extern ini_svc g_ini_svc;
extern ini_io g_ini_io;

// The calls of a whole-file replacement through g_ini_io, each looked up
// when it is made (so a test's replacement takes effect).
const cfg_write_io& ini_write_io();

// Writes `len` bytes as the new content of `path` through g_ini_io
// (cfg_replace_file: a link followed, a temporary beside the file flushed
// and renamed over it, the directory flushed).  0, `code` with the old
// file untouched and no new file left, or EC_FILE_PATH_NAME_TOO_LONG when a
// name does not fit (nothing opened).
i32 ini_replace_file(const char* path, const char* data, u32 len, i32 code);

// Set once the system page of the database has been loaded into the
// record: the security parameters it keeps then survive a reset of the
// defaults.
extern i32 global_sysinfo_load;
