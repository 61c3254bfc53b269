// Checks and derived defaults of the creation control record, run once
// before the database is created: the database directory and its default
// files, the control files, each node's redo logs and paths, and the
// registry settings of a shared-storage cluster.  Directories the files
// need are created on the way.  Paths never grow past 256 characters: a
// default that would not fit is refused, never cut.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/cluster/init_ctl.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/os.h"
#include "qz/util.h"

namespace {

// Completes and checks the creation record in place: empty fields get defaults, given ones are
// tested, and directories are made along the way. init_ctl_cfg_validate sets the order, and it
// matters: database_dir settles sys_path, from which the data, control, redo and node paths are
// then derived, and the huge path must be known before other paths are tested against it. The
// first error ends the run, while defaults already filled in and directories already created stay.
constexpr i32 FAIL = -1;
constexpr i32 BAD_PATH = EC_INVALID_PATH;  // -7039
// With a path limit of 256 this is 238, which leaves 18 characters for what is appended to the
// database directory, such as "/SYSTEM.DBF" with 11.
constexpr size_t SYS_PATH_MAX = INIT_PATH_MAX - 18;
constexpr u32 PATH_BUF = INIT_PATH_MAX + 1;

using initctl::err;

bool on_dfs(const char* path) { return path[0] != '\0' && os_file_type_via_path(path) == OS_FILE_KIND_DFS; }

// The parts one after another into dst (PATH_BUF bytes); false (dst
// unchanged) when longer than 256 characters.  dst may be one of the parts.
bool join(char* dst, std::initializer_list<const char*> parts) {
  // Assembled aside because database_dir passes sys_path both as target and as first part.
  char t[PATH_BUF];
  size_t len = 0;
  for (const char* p : parts) {
    const size_t l = std::strlen(p);
    if (len + l > INIT_PATH_MAX) return false;
    std::memcpy(t + len, p, l);
    len += l;
  }
  t[len] = '\0';
  std::memcpy(dst, t, len + 1);
  return true;
}
bool join3(char* dst, const char* a, const char* b, const char* c) { return join(dst, {a, b, c}); }

// Fills an empty path with a + b + c; a default that does not fit gives
// "%s is too long.\n" and -1.
i32 default_path(char* dst, const char* a, const char* b, const char* c, char* err_text) {
  // A path that is already set wins and is not examined here.
  if (dst[0] != '\0') return 0;
  if (join3(dst, a, b, c)) return 0;
  err(err_text, "%s%s%s is too long.\n", a, b, c);
  return FAIL;
}

// Creates the directory `dir` itself (through a file named "a" in it).
i32 create_dir(const char* dir, char* err_text) {
  // Room for 256 characters, "/a" and the terminator: 259 bytes.
  char f[PATH_BUF + 2];
  (void)std::snprintf(f, sizeof f, "%s/a", dir);
  return init_cfg_create_parent_dir(f, err_text);
}

// The smallest size of a data file in pages' worth: the page size / 256.
u32 min_size() { return (ini_get_global_page_size() >> 8) & 0xFFFu; }

// A data file: an empty path becomes sys_path + sep + name; a size not
// given becomes `def` (0: the minimum); a given size below the minimum is
// refused with `msg`.
i32 data_file(init_ctl_rec* rec, char* path, u32* size, const char* name, u32 def, const char* msg, char* err_text) {
  if (default_path(path, rec->sys_path, rec->path_sep, name, err_text) != 0) return FAIL;
  // A page size of 8192 gives 8192 / 256 = 32, so a given size of 31 is refused and 32 is kept.
  const u32 m = min_size();
  if (*size == INIT_SIZE_UNSET) {
    *size = def == 0 ? m : def;
  } else if (*size < m) {
    err(err_text, "%s", msg);
    return FAIL;
  }
  return 0;
}

// A data file whose directory is the huge-data path or lies below it.
i32 not_in_huge(const init_ctl_rec* rec, const char* path, const char* msg, char* err_text) {
  // An empty path is normal here: data_files leaves main_path unset when is_dpc_bp_or_bs() is 1.
  if (path[0] == '\0') return 0;
  char dir[UTL_PATH_BUF_SIZE];
  if (utl_cut_path_filename(path, dir) != 1) return 0;
  if (init_path_is_parent(dir, rec->huge_path) != 1) return 0;
  err(err_text, "%s", msg);
  return BAD_PATH;
}

// Uses the given directory, or else the current one. A given directory is refused on DFS storage.
i32 system_path(init_ctl_rec* rec, char* err_text) {
  if (rec->sys_path[0] != '\0') {
    if (on_dfs(rec->sys_path)) {
      err(err_text, "system_path %s cannot be on DFS storage.\n", rec->sys_path);
      return FAIL;
    }
    return 0;
  }
  // The buffer is one byte larger than the limit needs, so a directory of 257 characters still
  // arrives and is caught by the length test; a longer one makes getcwd fail.
  char cwd[PATH_BUF + 1];
  if (getcwd(cwd, sizeof cwd) == nullptr || std::strlen(cwd) > INIT_PATH_MAX) {
    err(err_text, "invalid system_path.\n");
    return FAIL;
  }
  const size_t l = std::strlen(cwd);
  // This concerns the root directory: "/" becomes "", and with the database name DB1 the next step
  // yields "/DB1" rather than "//DB1".
  if (l > 0 && cwd[l - 1] == '/') cwd[l - 1] = '\0';
  std::memcpy(rec->sys_path, cwd, std::strlen(cwd) + 1);
  cl::copy(rec->path_sep, "/", 1);
  return 0;
}

// Turns sys_path from the base directory into the database's own, for example "/data" into
// "/data/DB1", and creates it. A second call on the same record would append the name again while
// append_db_name is 1.
i32 database_dir(init_ctl_rec* rec, char* err_text) {
  if (rec->db_name[0] == '\0') cl::copy(rec->db_name, "VELDOR", INIT_NAME_MAX);
  if (rec->append_db_name == 1 && !join3(rec->sys_path, rec->sys_path, "/", rec->db_name)) {
    err(err_text, "init database path %s is too long, more than 256.\n", rec->sys_path);
    return FAIL;
  }
  if (std::strlen(rec->sys_path) > SYS_PATH_MAX) {
    err(err_text, "%s is too long.\n", rec->sys_path);
    return FAIL;
  }
  return create_dir(rec->sys_path, err_text);
}

i32 data_files(init_ctl_rec* rec, char* err_text) {
  if (data_file(rec, rec->system_path, &rec->system_size, "SYSTEM.DBF", 0, "invalid system_size.\n", err_text) != 0 ||
      data_file(rec, rec->roll_path, &rec->roll_size, "ROLL.DBF", 128, "invalid roll_size.\n", err_text) != 0)
    return FAIL;
  if (is_dpc_bp_or_bs() != 1 &&
      data_file(rec, rec->main_path, &rec->main_size, "MAIN.DBF", 128, "invalid main_size.\n", err_text) != 0)
    return FAIL;
  // Has to come before the three checks below, because an empty huge path is nobody's parent and
  // would let them all pass.
  if (default_path(rec->huge_path, rec->sys_path, "/", "HMAIN", err_text) != 0) return FAIL;
  i32 rc = not_in_huge(rec, rec->main_path, "Invalid MAIN_DBF_PATH, cannot set dbf in huge path\n", err_text);
  if (rc == 0)
    rc = not_in_huge(rec, rec->system_path, "Invalid SYSTEM_DBF_PATH, cannot set dbf path in huge path\n", err_text);
  if (rc == 0)
    rc = not_in_huge(rec, rec->roll_path, "Invalid ROLL_DBF_PATH, cannot set dbf path in huge path\n", err_text);
  return rc;
}

bool node_ok(const init_ctl_node& n) {
  return n.port != 0 && n.mal_host[0] != '\0' && n.mal_port != 0 && n.name[0] != '\0' && n.ini_path[0] != '\0' &&
         n.path[0] != '\0';
}

// Reports and returns true when node i is not in use. The exported per-node functions call it
// before they index nodes, and the slot limit holds even if last_node is too large.
bool bad_index(const init_ctl_rec* rec, u32 i, char* err_text) {
  if (rec != nullptr && rec->last_node >= 0 && i <= static_cast<u32>(rec->last_node) && i < INIT_NODE_SLOTS)
    return false;
  err(err_text, "invalid node %u.\n", i);
  return true;
}

}  // namespace

QZ_API i32 init_path_is_parent(const char* path, const char* parent) {
  if (path == nullptr || parent == nullptr) return 0;
  const size_t l = std::strlen(parent);
  if (l == 0 || std::strncmp(path, parent, l) != 0) return 0;
  // A matching prefix is not enough, it must end at a path boundary. Against "/data/huge", the
  // path "/data/huge/x" counts and so does "/data/huge" itself, but "/data/huge2" does not. A
  // parent ending in '/' already carries its boundary.
  return path[l] == '\0' || path[l] == '/' || parent[l - 1] == '/' ? 1 : 0;
}

QZ_API i32 init_cfg_create_parent_dir(const char* path, char* err_text) {
  if (path == nullptr) return FAIL;
  // Paths starting with '+' and those on ASM or DFS storage have no directory created for them
  // here and count as success.
  if (path[0] == '+') return 0;
  const i32 kind = os_file_type_via_path(path);
  if (kind == OS_FILE_KIND_ASM || kind == OS_FILE_KIND_DFS) return 0;
  char dir[UTL_PATH_BUF_SIZE];
  if (utl_cut_path_filename(path, dir) != 1) {
    err(err_text, "create dir '%s' failed\n", path);
    return FAIL;
  }
  if (os_dir_is_exist(dir) == 1 || os_dir_create(dir) == 1) return 0;
  err(err_text, "create dir '%s' failed\n", dir);
  return FAIL;
}

QZ_API i32 init_cfg_validate_for_rac(init_ctl_rec* rec, char* err_text) {
  (void)err_text;
  if (rec == nullptr) return FAIL;
  // With two or more nodes (last_node of 1 or higher) both settings are required. With a single
  // node they go together: both or neither. The message goes to stderr, not to err_text.
  const bool has_path = rec->dcr_path[0] != '\0', has_seqno = rec->dcr_seqno != INIT_SEQNO_UNSET;
  const bool ok = rec->last_node >= 1 ? has_path && has_seqno : has_path == has_seqno;
  if (ok) return 0;
  cl::say(stderr, "DCR_PATH or DCR_SEQNO is invalid!\n");
  return FAIL;
}

QZ_API i32 init_cfg_ctl_path_validate(init_ctl_rec* rec, char* err_text) {
  if (rec == nullptr) return FAIL;
  if (is_dpc_sp() == 1) return 0;
  // Tested before the count is used to index ctl_path.
  if (rec->n_ctl > INIT_CTL_FILE_MAX) {
    err(err_text, "invalid control file number %u.\n", static_cast<u32>(rec->n_ctl));
    return FAIL;
  }
  if (rec->n_ctl == 0) {
    // default_path keeps any text it finds, so a leftover in the slot is cleared first.
    rec->ctl_path[0][0] = '\0';
    if (default_path(rec->ctl_path[0], rec->sys_path, rec->path_sep, "qz.ctl", err_text) != 0) return FAIL;
    rec->n_ctl = 1;
  }
  for (u32 i = 0; i < rec->n_ctl; ++i)
    if (init_cfg_create_parent_dir(rec->ctl_path[i], err_text) != 0) return FAIL;
  return 0;
}

QZ_API i32 init_cfg_inst_log_path_validate(init_ctl_rec* rec, char* err_text, u32 i) {
  if (bad_index(rec, i, err_text)) return FAIL;
  if (is_dpc_sp() == 1) return 0;
  init_ctl_node& n = rec->nodes[i];
  // Redo logs come in twos or more: none given means two defaults, and exactly one is an error.
  if (n.n_redo == 1) {
    err(err_text, "the log file number must be equal to or more than 2.\n");
    return FAIL;
  }
  if (n.n_redo > INIT_REDO_MAX) {
    err(err_text, "the log file number must not exceed %u.\n", INIT_REDO_MAX);
    return FAIL;
  }
  if (n.n_redo == 0) {
    const char* post = cl::para_text(nullptr, INI_LOG_FILE_POSTFIX_NAME);
    // The 4 stands for "/", the node digit, the file digit and ".". With "/data/DB1", "DB1" and
    // "log", node 0 gets "/data/DB1/DB101.log", which is 9 + 3 + 3 + 4 = 19 characters, and
    // "/data/DB1/DB102.log".
    if (std::strlen(rec->sys_path) + std::strlen(rec->db_name) + std::strlen(post) + 4 > INIT_PATH_MAX) {
      err(err_text, "%s%s%s01.%s is too long, more than 256.\n", rec->sys_path, "/", rec->db_name, post);
      return FAIL;
    }
    const char node[2] = {static_cast<char>('0' + i), '\0'};
    if (!join(n.redo[0], {rec->sys_path, "/", rec->db_name, node, "1.", post}) ||
        !join(n.redo[1], {rec->sys_path, "/", rec->db_name, node, "2.", post}))
      return FAIL;  // not reached: the length was checked
    n.n_redo = 2;
  }
  for (u32 k = 0; k < n.n_redo; ++k)
    if (init_cfg_create_parent_dir(n.redo[k], err_text) != 0) return FAIL;
  return 0;
}

QZ_API i32 init_cfg_inst_path_validate_low(init_ctl_rec* rec, char* err_text, u32 i) {
  if (bad_index(rec, i, err_text)) return FAIL;
  init_ctl_node& n = rec->nodes[i];
  if (n.name[0] == '\0') cl::copy(n.name, "QZSERVER", INIT_NAME_MAX);
  if (n.port == 0) n.port = INIT_DEF_PORT;
  if (i == 0 && n.port_marker == INIT_PORT_MARKER_NEW) n.port_marker = 0;
  // The order counts: ini_path here and sqllog_path at the end are built on n.path, so that must
  // be filled first.
  if (default_path(n.path, rec->sys_path, "", "", err_text) != 0 ||
      default_path(n.ini_path, n.path, "/", "qz.ini", err_text) != 0 ||
      default_path(n.temp_path, rec->sys_path, "", "", err_text) != 0)
    return FAIL;
  if (init_path_is_parent(n.temp_path, rec->huge_path) == 1) {
    err(err_text, "Invalid TEMP_DBF_PATH, cannot set dbf path in huge path\n");
    return BAD_PATH;
  }
  return default_path(n.sqllog_path, n.path, "/", "sqllog.ini", err_text);
}

QZ_API i32 init_cfg_inst_path_validate(init_ctl_rec* rec, char* err_text, u32 i) {
  if (init_cfg_inst_log_path_validate(rec, err_text, i) != 0) return FAIL;
  const i32 rc = init_cfg_inst_path_validate_low(rec, err_text, i);
  if (rc != 0) return rc;
  init_ctl_node& n = rec->nodes[i];
  // Only the first node's temp and backup directories are created here; for the others the paths
  // are merely filled in and checked.
  if (i == 0 && create_dir(n.temp_path, err_text) != 0) return FAIL;
  if (is_dpc_sp() == 1) return 0;
  if (n.bak_path[0] == '\0') {
    // The default lies under sys_path, so it is the storage of sys_path that decides; a path given
    // by the user is tested itself below.
    if (on_dfs(rec->sys_path)) {
      err(err_text, "bak_path cannot be on DFS storage: system_path %s is.\n", rec->sys_path);
      return BAD_PATH;
    }
    if (default_path(n.bak_path, rec->sys_path, "/", "bak", err_text) != 0) return FAIL;
  } else if (on_dfs(n.bak_path)) {
    err(err_text, "bak_path %s cannot be on DFS storage.\n", n.bak_path);
    return BAD_PATH;
  }
  if (i == 0 && create_dir(n.bak_path, err_text) != 0) return FAIL;
  return 0;
}

// Returns 0 or the first error. Steps that can yield the bad-path code have their result passed
// on, the others end in -1.
QZ_API i32 init_ctl_cfg_validate(qzenv* env, init_ctl_rec* rec, char* err_text) {
  (void)env;
  if (rec == nullptr) return FAIL;
  if (rec->last_node >= static_cast<i32>(INIT_NODE_MAX)) {
    err(err_text, "EP count of QZX can not exceed %d with current release.\n", static_cast<i32>(INIT_NODE_MAX));
    return FAIL;
  }
  if (system_path(rec, err_text) != 0 || init_cfg_validate_for_rac(rec, err_text) != 0 ||
      database_dir(rec, err_text) != 0)
    return FAIL;
  i32 rc = data_files(rec, err_text);
  if (rc == 0) rc = init_cfg_ctl_path_validate(rec, err_text);
  if (rc != 0) return rc;
  // A record without any section still gets one node, built wholly from defaults.
  if (rec->last_node < 0) rec->last_node = 0;
  for (u32 i = 0; i <= static_cast<u32>(rec->last_node); ++i) {
    rc = init_cfg_inst_path_validate(rec, err_text, i);
    if (rc != 0) return rc;
  }
  // Runs after the defaults, which supply name, port and paths. mal_host and mal_port get no
  // default in these checks, so with several nodes they have to be given for each one.
  if (rec->last_node >= 1)
    for (i32 i = 0; i <= rec->last_node; ++i)
      if (!node_ok(rec->nodes[i])) {
        err(err_text, "inst_name, qzini_path, port, mal_host or mal_port error!\n");
        return FAIL;
      }
  return 0;
}
